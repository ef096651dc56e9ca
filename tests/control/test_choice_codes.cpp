// The named choices against the section parsers: each model-file word sets
// the code its enum names, so a stage comparing a record through the enum
// takes the branch the word asks for.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "control/firstpass_sections.h"
#include "control/reader.h"
#include "control/secondpass.h"
#include "control/sections.h"
#include "core/choices.h"
#include "core/fstr.h"
#include "core/records.h"
#include "labelled_run.h"
#include "model/irt_model.h"
#include "section_run.h"
#include "stored_run.h"

namespace {

using vt_test::Stmts;
using namespace vt;

// One row of a choice table. The parse callable is deferred work: building a table runs no parser,
// and expect_cases later calls parse once per row, so each section runs on the records of its own
// run object and a code left by one word cannot pass for the result of the next.
struct Case {
  // Printed when a check fails; it has to tell the rows apart, since they share the same two
  // expectations.
  std::string what;
  std::function<int32_t()> parse;  // runs the section and returns the record's code
  int32_t want;
};

// Scoped enums do not convert to integers by themselves, so both the expected values and a record
// set by hand go through this cast. The comparison is then between plain int32_t codes, whichever
// enum the row names.
template <class E>
constexpr int32_t code(E e) { return static_cast<int32_t>(e); }

// Both checks are EXPECT, not ASSERT, so a wrong row is reported and the remaining rows still run.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.parse(), c.want) << c.what;
    // Read after parse on purpose: error is a global record, so it still holds the parser's
    // outcome although the run object inside parse is already gone. A matching code alone would
    // not show that the section was accepted, above all where a row expects the value that stands
    // when the word is absent.
    EXPECT_EQ(error.KILL, 0) << c.what;
  }
}

// Stored sections read by the second pass.
int32_t model(const Stmts& s, const std::function<int32_t()>& read) {
  // Three selected items, ITEM1 to ITEM3, give a statement such as GR=ALL something to apply to.
  // The run must be built first, because its constructor resets the records that submod then
  // fills.
  vt_test::LabelledRun r(3);
  // Statements travel as one packed string plus lengths. ESTIMATION=LATENT; with CLASS=2; gives a
  // count of 2, lengths 18 and 8, and 26 characters of text, so the text can only be split by the
  // lengths.
  submod(s.n(), s.len.data(), s.text.data(), r.labels.data());
  return read();
}
int32_t setup_section(const Stmts& s, const std::function<int32_t()>& read) {
  vt_test::LabelledRun r(3);
  // Only an argument for subspe; its value is not looked at afterwards.
  double fi = 0.0;
  subspe(s.n(), s.len.data(), s.text.data(), fi, false, false, 3, r.labels.data());
  return read();
}
// An empty list gives a Stmts with count 0, which is how the row for an empty section gets the
// code that stands when no statement chooses a matrix.
int32_t factor(const Stmts& s) {
  vt_test::StoredRun r;
  subfac(s.n(), s.len.data(), s.text.data(), 0, "");
  return facinf.JMTYPE;
}
int32_t dif(const Stmts& s) {
  vt_test::StoredRun r;
  // These settings come after the run object, whose constructor resets the records; set earlier,
  // they would be lost.
  datraw.NRAWVR = 3;
  mulgrp.NGRP = 2;
  std::string labels;
  // The label table is built by hand here because StoredRun has none: each name is padded to 32
  // characters, so V2 starts at offset 32 and the table is 96 characters long.
  for (const char* l : {"V1", "V2", "V3"}) labels += fstr<32>(l).str();
  subdif(s.n(), s.len.data(), s.text.data(), labels.data());
  return irtdif.IDIFTS;
}
int32_t simulation(const Stmts& s) {
  vt_test::StoredRun r;
  // Set after the reset in the constructor and before the parser, so simsyn sees raw data as the
  // data kind.
  pspe.MATTYP = code(DataKind::raw);
  simsyn(s.n(), s.len.data(), s.text.data(), "");
  return simuli.POPULATION;
}
// Sections parsed from the model file as they are read.
int32_t read_section(const std::string& text, void (*parser)(), const std::function<int32_t()>& read) {
  vt_test::SectionRun r(text);
  // parse first reads up to the section header and then calls the parser, which takes its own
  // lines from the model unit. The text therefore needs the header line first, and a following
  // header to end the section.
  r.parse(parser);
  return read();
}

// The getters read global records and capture nothing; the row lambdas copy them, so a row can be
// called at any time. Which getter a row takes matters: BI=ALL alone is checked through IMODEL,
// while BI=ALL with PA=1PL is checked through the type stored for the item.
TEST(ChoiceCodes, ModelSection) {
  auto estmt = [] { return irtspe.IESTMT; };
  auto score = [] { return irtspe.ISCORE; };
  auto family = [] { return irtspe.IFAMLY; };
  // Item 1 stands for all three, as the rows that use this getter assign their type with ALL.
  auto type1 = [] { return irtpa2.JPTYPE(1); };
  auto imodel = [] { return irtspe.IMODEL; };
  auto rot = [] { return facinf.IROTAT; };
  auto density = [] { return irtrc.IBSORD; };
  expect_cases({
      {"ESTIMATION=MML", [=] { return model({"ESTIMATION=MML;"}, estmt); }, code(EstimationMethod::mml)},
      {"ESTIMATION=MCEM", [=] { return model({"ESTIMATION=MCEM;"}, estmt); }, code(EstimationMethod::mcem)},
      {"ESTIMATION=MCMC", [=] { return model({"ESTIMATION=MCMC;"}, estmt); }, code(EstimationMethod::mcmc)},
      {"ESTIMATION=MOKKEN", [=] { return model({"ESTIMATION=MOKKEN;"}, estmt); }, code(EstimationMethod::mokken)},
      {"ESTIMATION=LATENT", [=] { return model({"ESTIMATION=LATENT;", "CLASS=2;"}, estmt); },
       code(EstimationMethod::latent_classes)},
      {"TRAIT=ML", [=] { return model({"TRAIT=ML;"}, score); }, code(ScoringMethod::ml)},
      {"TRAIT=EAP", [=] { return model({"TRAIT=EAP;"}, score); }, code(ScoringMethod::eap)},
      {"TRAIT=MAP", [=] { return model({"TRAIT=MAP;"}, score); }, code(ScoringMethod::map)},
      {"TRAIT=MCMC", [=] { return model({"TRAIT=MCMC;"}, score); }, code(ScoringMethod::mc)},
      {"PA=1PL", [=] { return model({"PA=1PL;"}, family); }, code(ItemFamily::one_pl)},
      {"PA=2PL", [=] { return model({"PA=2PL;"}, family); }, code(ItemFamily::two_pl)},
      {"PA=3PL", [=] { return model({"PA=3PL;"}, family); }, code(ItemFamily::three_pl)},
      {"PA=RASCH", [=] { return model({"PA=RASCH;"}, family); }, code(ItemFamily::rasch)},
      {"no PA, no binary item", [=] { return model({"GR=ALL;"}, family); }, code(ItemFamily::unset)},
      // A binary item stores the kind of its family as its type code.
      {"BI=ALL PA=1PL", [=] { return model({"BI=ALL;", "PA=1PL;"}, type1); }, code(ItemKind::one_pl)},
      {"BI=ALL PA=3PL", [=] { return model({"BI=ALL;", "PA=3PL;"}, type1); },
       code(ItemKind::three_pl)},
      {"BI=ALL PA=RASCH", [=] { return model({"BI=ALL;", "PA=RASCH;"}, type1); },
       code(ItemKind::rasch)},
      {"BI=ALL", [=] { return model({"BI=ALL;"}, imodel); }, code(ItemKind::binary)},
      {"GP=ALL", [=] { return model({"GP=ALL;"}, type1); }, code(ItemKind::partial_credit)},
      {"RS=ALL", [=] { return model({"RS=ALL;"}, imodel); }, code(ItemKind::rating_scale)},
      {"GR=ALL", [=] { return model({"GR=ALL;"}, type1); }, code(ItemKind::graded)},
      {"NR=ALL", [=] { return model({"NR=ALL;"}, type1); }, code(ItemKind::nominal)},
      {"RO=VARIMAX", [=] { return model({"ROTATION=VARIMAX;"}, rot); }, code(Rotation::varimax)},
      {"RO=OBLIMIN", [=] { return model({"RO=OBLIMIN;"}, rot); }, code(Rotation::oblisim)},
      {"RO=PP", [=] { return model({"RO=PP;"}, rot); }, code(Rotation::primary_product)},
      {"no BS", [=] { return model({"PA=2PL;"}, density); }, code(LatentDensity::normal)},
      {"BS=2", [=] { return model({"BS=2;"}, density); }, code(LatentDensity::quadratic_spline)},
      {"BS=3", [=] { return model({"BS=3;"}, density); }, code(LatentDensity::cubic_spline)},
  });
}

// Only the setup rows pass a getter, because that section fills several records; factor, dif and
// simulation each return one fixed record. Some words share a code: MISSING=ML and MISSING=ME both
// expect MissingMode::ml.
TEST(ChoiceCodes, SpecificationFactorDifAndSimulation) {
  auto mattyp = [] { return pspe.MATTYP; };
  auto mistyp = [] { return cpmode.MISTYP; };
  // MU and HK rows read this same record, so the two keywords are checked against one enum.
  auto mlmode = [] { return mlevel.MLMODE; };
  auto ifmt = [] { return pspe.IFMT; };
  expect_cases({
      {"MA=RAW", [=] { return setup_section({"MA=RAW;"}, mattyp); }, code(DataKind::raw)},
      {"MA=COV", [=] { return setup_section({"MA=COV;"}, mattyp); }, code(DataKind::covariances)},
      {"MA=COR", [=] { return setup_section({"MA=COR;"}, mattyp); }, code(DataKind::correlations)},
      {"MA=MOM", [=] { return setup_section({"MA=MOM;"}, mattyp); }, code(DataKind::moments)},
      {"MISSING=CO", [=] { return setup_section({"MISSING=CO;"}, mistyp); }, code(MissingMode::complete_cases)},
      {"MISSING=PA", [=] { return setup_section({"MISSING=PA;"}, mistyp); }, code(MissingMode::pairwise)},
      {"MISSING=ML", [=] { return setup_section({"MISSING=ML;"}, mistyp); }, code(MissingMode::ml)},
      {"MISSING=ME", [=] { return setup_section({"MISSING=ME;"}, mistyp); }, code(MissingMode::ml)},
      {"MISSING=SK", [=] { return setup_section({"MISSING=SK;"}, mistyp); }, code(MissingMode::keep_cases)},
      {"MU=ML", [=] { return setup_section({"MU=ML;"}, mlmode); }, code(ClusterMode::multilevel)},
      {"MU=MU", [=] { return setup_section({"MU=MU;"}, mlmode); }, code(ClusterMode::multigroup)},
      {"HK=H", [=] { return setup_section({"HK=H;"}, mlmode); }, code(ClusterMode::clustered)},
      {"no MU", [=] { return setup_section({"MA=RAW;"}, mlmode); }, code(ClusterMode::none)},
      {"no FORMAT", [=] { return setup_section({"MA=RAW;"}, ifmt); }, code(DataFormat::free)},
      {"FORMAT", [=] { return setup_section({"FORMAT=(3F1.0);"}, ifmt); }, code(DataFormat::formatted)},
      {"FACTOR empty", [] { return factor({}); }, code(FactorMatrix::correlations)},
      {"MATRIX=FIML", [] { return factor({"MATRIX=FIML;"}); }, code(FactorMatrix::full_information)},
      {"MATRIX=PA", [] { return factor({"MATRIX=PA;"}); }, code(FactorMatrix::pairwise)},
      {"DIF empty", [] { return dif({}); }, code(DifTest::lagrange)},
      {"TE=SI", [] { return dif({"TE=SI;"}); }, code(DifTest::item)},
      {"TE=MH", [] { return dif({"TE=MH;"}); }, code(DifTest::mantel_haenszel)},
      {"TYPE=DIRECT", [] { return simulation({"TYPE=DIRECT;"}); }, code(Population::generated)},
      {"TYPE=BOOT", [] { return simulation({"TYPE=BOOT(200);"}); }, code(Population::bootstrap)},
      {"TYPE=SAMPLE", [] { return simulation({"TYPE=SAMPLE;"}); }, code(Population::jackknife)},
      {"no TYPE", [] { return simulation({"NORMAL=YES;"}); }, code(Population::none)},
  });
}

TEST(ChoiceCodes, TechnicalAndSave) {
  // Returns a callable for the table instead of running the section. For LD=CH; the model file
  // holds /TECHNICAL, LD=CH; and /END on three lines. The capture by value copies the getter, so
  // the callable does not depend on the argument's lifetime; line is copied as a pointer, which
  // holds because the callers pass string literals.
  auto tech_run = [](const char* line, const std::function<int32_t()>& read) {
    return [=] { return read_section(std::string("/TECHNICAL\n") + line + "\n/END\n", hitech, read); };
  };
  // Puts a FILE statement ahead of the tested one on the same line, so each row also has the
  // parser go on to a second statement within a line.
  auto save_run = [](const char* line, const std::function<int32_t()>& read) {
    return [=] { return read_section(std::string("/SAVE\nFILE='p.txt'; ") + line + "\n/END\n", savsyn, read); };
  };
  auto ld = [] { return tech2.LDINDX; };
  auto conv = [] { return tech2.ICONVT; };
  auto opt = [] { return tech.NEWTON; };
  auto content = [] { return savflg.ISAVE; };
  auto layout = [] { return savflg.ISVTYP; };
  // The rows for an absent LD or CM use OPT=3; as filler: the section is not empty, yet nothing in
  // it names the record being read.
  expect_cases({
      {"LD=CH", tech_run("LD=CH;", ld), code(LdIndex::chi_square)},
      {"LD=PH", tech_run("LD=PH;", ld), code(LdIndex::phi)},
      {"LD=Q3", tech_run("LD=Q3;", ld), code(LdIndex::q3)},
      {"no LD", tech_run("OPT=3;", ld), code(LdIndex::none)},
      {"CM=C1", tech_run("CM=C1;", conv), code(CriterionType::parameter_change)},
      {"no CM", tech_run("OPT=3;", conv), code(CriterionType::loglik_change)},
      {"CM=X3", tech_run("CM=X3;", conv), code(CriterionType::gradient_norm)},
      {"OPT=1", tech_run("OPT=1;", opt), code(Optimizer::lbfgsb)},
      {"OPT=2", tech_run("OPT=2;", opt), code(Optimizer::em)},
      {"OPT=3", tech_run("OPT=3;", opt), code(Optimizer::uncmin)},
      {"OPT=7", tech_run("OPT=7;", opt), code(Optimizer::psqp)},
      {"CONTENT=NO", save_run("CONTENT=NO;", content), code(SaveContent::none)},
      {"CONTENT=RA", save_run("CONTENT=RA;", content), code(SaveContent::raw)},
      {"CONTENT=PA", save_run("CONTENT=PA;", content), code(SaveContent::parameters)},
      {"CONTENT=HE", save_run("CONTENT=HE;", content), code(SaveContent::hessian)},
      {"TYPE=TEXT", save_run("TYPE=TEXT;", layout), code(SaveFormat::text)},
      {"TYPE=PVB", save_run("TYPE=PVB;", layout), code(SaveFormat::binary)},
  });
}

}  // namespace
