// The TECHNICAL section and the quadrature grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control/firstpass_sections.h"
#include "control/reader.h"
#include "control/sections.h"
#include "core/records.h"
#include "section_run.h"
#include "support/stops.h"

namespace {

using vt_test::SectionRun;
using Lines = std::vector<std::string>;

const std::string NO_EQUAL = "          ERROR: KEYWORD PROBABLY IS NOT FOLLOWED BY A \"=\"";
const std::string BAD_KEY = "          ERROR: INVALID KEYWORD, CHECK FIRST TWO CHARACTERS";
const std::string BAD_NQ =
    "          ERROR: THE NUMBER OF QUADRATURE POINTS MUST BE AT LEAST 2 AND AT MOST 150";

// Parses one TECHNICAL section holding the given lines.
struct Tech : SectionRun {
  explicit Tech(const std::string& lines) : SectionRun("/TECHNICAL\n" + lines + "\n/END\n") {
    parse(vt::hitech);
  }
};

// Reference grids, computed independently (double arithmetic, the divisor
// being the single-precision square root of 2 pi).
constexpr double W11_OF_21 = 0.15957691214232742;
constexpr double SUM_OF_21 = 0.9999763932269011;
constexpr double W8_OF_15 = 0.227967017346182;
constexpr double SUM_OF_15 = 0.9999859263238926;

double weight_sum() {
  double s = 0.0;
  for (int k = 1; k <= vt::irtspe.NQW; ++k) s += vt::intgra.WQ(k);
  return s;
}

void expect_default_grid() {
  EXPECT_EQ(vt::irtspe.NQ, 15);
  EXPECT_EQ(vt::irtspe.NQW, 15);
  EXPECT_EQ(vt::irtspe.QBOUND, 4.0);
  EXPECT_EQ(vt::intgra.XQ(1), -4.0);
  EXPECT_NEAR(vt::intgra.XQ(15), 4.0, 1e-15);
  EXPECT_NEAR(vt::intgra.XQ(2) - vt::intgra.XQ(1), 8.0 / 14.0, 1e-15);
  EXPECT_NEAR(vt::intgra.WQ(8), W8_OF_15, 1e-15);
  EXPECT_NEAR(weight_sum(), SUM_OF_15, 1e-15);
}

TEST(Quadrature, TwentyOnePointGrid) {
  Tech t("Q=(4,21);");
  EXPECT_EQ(vt::irtspe.NQ, 21);
  EXPECT_EQ(vt::irtspe.NQW, 21);
  EXPECT_EQ(vt::irtspe.QBOUND, 4.0);
  EXPECT_EQ(vt::intgra.XQ(11), 0.0);
  EXPECT_NEAR(vt::intgra.WQ(11), W11_OF_21, 1e-15);
  EXPECT_NEAR(weight_sum(), SUM_OF_21, 1e-15);
  // Every weight is the step times the normal density at its node, up to the
  // single-precision divisor (relative 1e-8).
  for (int k = 1; k <= 21; ++k) {
    const double x = -4.0 + 0.4 * (k - 1);
    EXPECT_NEAR(vt::intgra.XQ(k), x, 1e-14) << k;
    const double phi = 0.4 * std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI);
    EXPECT_NEAR(vt::intgra.WQ(k) / phi, 1.0, 1e-8) << k;
  }
  EXPECT_TRUE(t.messages().empty());
}

TEST(Quadrature, DefaultGridWithAndWithoutTechnical) {
  {
    Tech t("I=50;");  // no Q keyword
    expect_default_grid();
  }
  {
    // A first pass over a model file without TECHNICAL builds no grid; the
    // run's default grid is built after it.
    SectionRun r("/TITLE\nno technical\n/MODEL\nX=1;\n/END\n");
    std::vector<int32_t> store(20000, 0);
    vt::pspe.NGRDEF = 1;
    vt::prirt(store.data(), static_cast<int32_t>(store.size()), vt::CGSIZE);
    EXPECT_EQ(vt::irtspe.NQW, 0);
    vt::defgrid();
    expect_default_grid();
  }
  {
    // A grid that TECHNICAL built is kept.
    Tech t("Q=(3,31);");
    vt::defgrid();
    EXPECT_EQ(vt::irtspe.NQW, 31);
    EXPECT_EQ(vt::intgra.XQ(1), -3.0);
  }
}

TEST(Quadrature, BoundAndPointCountAndTheirLimits) {
  const struct {
    const char* line;
    int32_t nq;
    double bound;
    Lines errors;
  } cases[] = {
      {"Q=(2.5,11);", 11, 2.5, {}},
      {"Q=(4,150);", 150, 4.0, {}},
      {"Q=(4,21.7);", 21, 4.0, {}},  // the fraction is dropped without a note
      {"Q=4;", 15, 4.0, {}},         // no parenthesis: ignored
      {"Q=(4,151);", 15, 4.0, {BAD_NQ}},
      {"Q=(4,1);", 15, 4.0, {BAD_NQ}},
      {"Q=(4,21);I=7;", 21, 4.0, {}},  // an item may follow on the line
  };
  for (const auto& c : cases) {
    Tech t(c.line);
    EXPECT_EQ(vt::irtspe.NQ, c.nq) << c.line;
    EXPECT_EQ(vt::irtspe.QBOUND, c.bound) << c.line;
    EXPECT_EQ(vt::error.KILL, c.errors.empty() ? 0 : 1) << c.line;
    EXPECT_EQ(t.messages(), c.errors) << c.line;
    EXPECT_EQ(vt::intgra.XQ(1), -c.bound) << c.line;
    EXPECT_NEAR(vt::intgra.XQ(c.nq), c.bound, 1e-13) << c.line;
  }
  Tech t("Q=(4,21);I=7;");
  EXPECT_EQ(vt::tech.ITENOR, 7);
}

TEST(Quadrature, MissingCommaIsAFatalStop) {
  // The ')' cannot end the bound (a syntax error), and without a ',' the point
  // count cannot be read: the run ends at once on the input error (exit status
  // 2), with the listing's closing lines.
  SectionRun r("/TECHNICAL\nQ=(4);\nI=5;\n/END\n");
  EXPECT_EXIT(vt_test::as_run([&] { r.parse(vt::hitech); }), testing::ExitedWithCode(2), "");
  const Lines m = r.messages();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(Lines(m.begin(), m.begin() + 3), (Lines{"          4);", "               ERROR: SYNTAX ERROR IN THE LINE ABOVE.",
                                                     " QUADRATURE SYNTAX ERROR"}));
  EXPECT_EQ(m.back().rfind("  CPU time = ", 0), 0u) << m.back();
}

TEST(Technical, KeywordsAndValues) {
  const struct {
    const char* line;
    int32_t vt::tech_rec::*tfield;
    int32_t want;
  } cases[] = {
      {"ITERATIONS=500;", &vt::tech_rec::ITENOR, 500},
      {"IX=500;", &vt::tech_rec::ITENOR, 500},
      {"BURNIN=20;", &vt::tech_rec::ITRELP, 20},
      {"SE=YES;", &vt::tech_rec::ARBADF, 1},
      {"SE=YES,NO;", &vt::tech_rec::ARBADF, 1},  // the first value decides
      {"OPT=3;", &vt::tech_rec::NEWTON, 3},
      {"OPT=A0;", &vt::tech_rec::NEWTON, 0},
      {"OPT=1,7;", &vt::tech_rec::NEWTON, 7},     // the last value wins
      {"AD=YES,NO;", &vt::tech_rec::IADAPT, 0},   // each value in turn
      {"GRADIENT=YES;", &vt::tech_rec::IGRADN, 1},
      {"G=Y", &vt::tech_rec::IGRADN, 0},          // one character at the line's end: not read
      {"I=9;G=Y", &vt::tech_rec::IGRADN, 0},
  };
  for (const auto& c : cases) {
    Tech t(c.line);
    EXPECT_EQ(vt::tech.*(c.tfield), c.want) << c.line;
    EXPECT_EQ(vt::error.KILL, 0) << c.line;
  }
  const struct {
    const char* line;
    int32_t vt::tech2_rec::*field;
    int32_t want;
  } cases2[] = {
      {"LD=Q3;", &vt::tech2_rec::LDINDX, 3}, {"LD=CH;", &vt::tech2_rec::LDINDX, 1},
      {"LD=PH;", &vt::tech2_rec::LDINDX, 2}, {"LD=Q3;LD=XX;", &vt::tech2_rec::LDINDX, 0},
      {"CM=C1;", &vt::tech2_rec::ICONVT, 1}, {"CM=X3;", &vt::tech2_rec::ICONVT, 3},
      {"CM=1;", &vt::tech2_rec::ICONVT, 2},
  };
  for (const auto& c : cases2) {
    Tech t(c.line);
    EXPECT_EQ(vt::tech2.*(c.field), c.want) << c.line;
  }

  Tech t("I=20;B=5;C=0.01;D=4;SU=YES;ST=YES;K=ANY,THING;SL=2;TOL=0.0001;");
  EXPECT_EQ(vt::tech.ITENOR, 20);
  EXPECT_EQ(vt::tech.ITRELP, 5);
  EXPECT_EQ(vt::tech.CONVCR, 0.01f);
  EXPECT_EQ(vt::print.JDIGIT, 4);
  EXPECT_EQ(vt::irtsta.ISUPTH, 1);
  EXPECT_EQ(vt::irtsta.IQUINT, 1);
  EXPECT_EQ(vt::irtspe.ISLVAL, 2);
  EXPECT_EQ(vt::tech.TOL, 0.0001f);
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_TRUE(t.messages().empty());
}

// A value of OPT= that is not a lone digit is read as the note says, never
// changing the optimiser in silence: a number in exponent or decimal form by
// its value, another code by its last digit, anything else ignored.
TEST(Technical, OptimizerValuesOtherThanADigitAreNamed) {
  const struct {
    const char* line;
    int32_t want;
    const char* note;  // empty: no note
  } cases[] = {
      {"OPT=7;", 7, ""},
      {"OPT=2E0;", 2, " *** NOTE *** OPT=2E0 IS READ AS OPT=2 (ITS VALUE); THE OPTIMIZER CODES ARE 1, 2, 3 AND 7."},
      {"OPT=7.0;", 7, " *** NOTE *** OPT=7.0 IS READ AS OPT=7 (ITS VALUE); THE OPTIMIZER CODES ARE 1, 2, 3 AND 7."},
      {"OPT=13;", 3, " *** NOTE *** OPT=13 IS READ AS OPT=3 (ITS LAST DIGIT); THE OPTIMIZER CODES ARE 1, 2, 3 AND 7."},
      {"OPT=A0;", 0, " *** NOTE *** OPT=A0 NAMES NO OPTIMIZER (1, 2, 3 OR 7); THE VALUE IS IGNORED."},
  };
  for (const auto& c : cases) {
    Tech t(c.line);
    EXPECT_EQ(vt::tech.NEWTON, c.want) << c.line;
    EXPECT_EQ(vt::error.KILL, 0) << c.line;
    const auto m = t.messages();
    if (*c.note == '\0') {
      EXPECT_TRUE(m.empty()) << c.line;
    } else {
      ASSERT_EQ(m.size(), 1u) << c.line;
      EXPECT_EQ(m[0], c.note);
    }
  }
}

TEST(Technical, CodeTableText) {
  Tech t("TR='ABC';I=3;");
  EXPECT_EQ(vt::cspe.TRTEXT.trim(), "ABC");
  EXPECT_EQ(vt::tech2.TRLEN, 3);
  EXPECT_EQ(vt::tech2.TRFLAG, 1);
  EXPECT_EQ(vt::tech.ITENOR, 3);
}

TEST(Technical, SettingsResetByALaterSection) {
  SectionRun r("/TECHNICAL\nSE=YES;LD=Q3;CM=C3;TR='X';I=7;\n/TITLE\nt\n/TECHNICAL\nOPT=2;\n/END\n");
  r.parse(vt::hitech);
  EXPECT_EQ(vt::tech.ARBADF, 1);
  EXPECT_EQ(vt::tech2.LDINDX, 3);
  EXPECT_EQ(vt::tech2.ICONVT, 3);
  EXPECT_EQ(vt::tech2.TRFLAG, 1);
  EXPECT_EQ(vt::nlist1.ISECT, vt::S_TITLE);
  vt::skip();
  r.again(vt::hitech);
  EXPECT_EQ(vt::tech.ARBADF, 0);
  EXPECT_EQ(vt::tech2.LDINDX, 0);
  EXPECT_EQ(vt::tech2.ICONVT, 2);
  EXPECT_EQ(vt::tech2.TRFLAG, 0);
  EXPECT_EQ(vt::tech2.TRLEN, 0);
  EXPECT_EQ(vt::tech.ITENOR, 7);  // not reset
  EXPECT_EQ(vt::tech.NEWTON, 2);
  EXPECT_EQ(vt::nlist1.ISECT, vt::S_END);
}

TEST(Technical, ErrorsAndTheirMessages) {
  const struct {
    const char* line;
    Lines messages;
  } cases[] = {
      {"XX=10;", {BAD_KEY, NO_EQUAL}},
      {"XX=1;", {BAD_KEY}},
      {"IT;", {NO_EQUAL}},
      {"TOL=2;",
       {"          2;", "               ERROR: A FRACTION BETWEEN ZERO AND ONE WAS EXPECTED",
        "                      BUT NOT FOUND."}},
      {"I=-5;",
       {"          -5;", "               ERROR: A NON-NEGATIVE NUMBER WAS EXPECTED BUT NOT FOUND."}},
  };
  for (const auto& c : cases) {
    Tech t(c.line);
    EXPECT_EQ(t.messages(), c.messages) << c.line;
    EXPECT_EQ(vt::error.KILL, 1) << c.line;
  }
  Tech t("XX=10;");
  EXPECT_EQ(vt::nlist1.NLINES, 3 + 2);  // three lines read, two messages
}

TEST(Technical, DebugEcho) {
  {
    Tech t("I=5;");
    EXPECT_TRUE(t.messages().empty());
  }
  SectionRun r("/TECHNICAL\nI=250;OPT=3;SE=YES;CONV=0.0005;\n/END\n");
  vt::print.IDEBUG = 2;
  r.parse(vt::hitech);
  EXPECT_EQ(r.messages(), (Lines{" ITENOR= 250 ITRELP=   0 IGRADN=   0 NEWTON=   3 ARBADF=   1",
                                 " TOL=   0.00000 CONVCR=   0.00050"}));
}

}  // namespace

namespace {

TEST(FirstPassSections, ParsedWhileTheModelFileIsRead) {
  vt_test::SectionRun r(
      "/TITLE\nt\n/TECHNICAL\nQ=(4,21);\n/PRINT\nRJ;\n/SAVE\nFI='p.txt';CO=PA;\n/OUTPUT\nPA;\n"
      "/MODEL\nX=1;\n/END\n");
  std::vector<int32_t> store(20000, 0);
  vt::pspe.NGRDEF = 1;
  vt::prirt(store.data(), static_cast<int32_t>(store.size()), vt::CGSIZE);
  vt::defgrid();
  EXPECT_EQ(vt::error.KILL, 0);
  EXPECT_EQ(vt::irtspe.NQW, 21);
  EXPECT_EQ(vt::rjmwrt.KEEPSF, vt::LTRUE);
  EXPECT_EQ(vt::savflg.ISAVE, 2);
  EXPECT_EQ(vt::savchr.SAVFIL(1).trim(), r.dir.path() + "/p.txt");
  EXPECT_EQ(vt::tecinf.IOUTPR, 1);
  EXPECT_EQ(vt::tecinf.IOUTPA, 1);
  // MODEL, after them, is stored as usual.
  vt::StmtStore st{store.data() + 0, static_cast<int32_t>(store.size())};
  EXPECT_EQ(vt::section_of(st, vt::SL_MODEL).nstmt, 1);
}

}  // namespace
