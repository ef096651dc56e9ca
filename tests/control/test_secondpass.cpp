// The second pass: sections parsed in order on a real model file, the data file
// identified, group codes, the full-information defaults, the grid listing, the
// model limits and the stop after input errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/reader.h"
#include "control/secondpass.h"
#include "core/fstr.h"
#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/stops.h"
#include "support/test_support.h"

namespace {

using vt_test::spit;
using Ints = std::vector<int32_t>;
using Lines = std::vector<std::string>;

// Both passes over a model file, as the run driver makes them, without the
// stages after them.
struct TwoPass {
  // Declared first because model and listing are initialised from it, and members are built in
  // declaration order. It is also destroyed last, after the destructor body has closed the files
  // inside the folder.
  vt_test::TempDir dir;
  std::string model = dir.file("m.inp");
  std::string listing = dir.file("run.out");
  std::vector<int32_t> ig;
  // Fixed work areas handed to save1 as bare pointers, so no length travels with them. Their sizes
  // have to be kept right here.
  std::vector<int32_t> con1 = std::vector<int32_t>(1000, 0);
  std::vector<float> con2 = std::vector<float>(400, 0.0f);

  // The reset comes first, since it would otherwise wipe the records set below. The model text has
  // to be on disk before its unit is opened with status Old.
  explicit TwoPass(const std::string& text) {
    vt_test::reset_run();
    spit(model, text);
    vt::uopen(vt::nlist1.INUNIT, model, vt::OpenStatus::Old);
    vt::uopen(vt::listing_unit(), listing, vt::OpenStatus::Unknown);
    vt::pschar.TABCHR = '\t';
    vt::echofl.ECHOON = vt::LTRUE;
    // The folder is stored with its closing slash. Models name their files without a folder, and
    // the tests expect 'd.dat' to come out as the path inside this test folder.
    vt::testfl.CRTFIL = dir.path() + "/";
    vt::testfl.INFILE = model;
  }
  // Closes whatever a pass left open, so that the next TwoPass can use the same unit numbers. A
  // unit number of zero or below, or one not open, is skipped.
  ~TwoPass() {
    for (int u : {vt::listing_unit(), vt::nlist1.INUNIT, vt::pspe.IDUNIT})
      if (u > 0 && vt::uopened(u)) vt::uclose(u);
  }
  // Must be called before run(), because the second pass opens the data file.
  void data(const std::string& name, const std::string& text) { spit(dir.file(name), text); }
  // Runs the first pass, then hands its stored statements and the label area to the second. A
  // failed ASSERT in here returns from run() alone, so the calling test still goes on to its own
  // checks.
  void run() {
    // One work area with two uses: the last tenth, 100,000 numbers from offset 900,000, holds the
    // statement store, and the part before it is left for other work.
    const int32_t lenig = 1000000, size = lenig / 10;
    ig.assign(lenig, 0);
    vt::pspe.NGRDEF = 1;
    vt::prirt(ig.data() + (lenig - size), size, vt::CGSIZE);
    // The second pass is made only on a model the first pass accepted; a failure shows the listing
    // so the cause can be read.
    ASSERT_EQ(vt::error.KILL, 0) << text();
    vt::StmtStore st{ig.data() + (lenig - size), size};
    // Labels start a tenth beyond LBLPOS, in integer arithmetic: 1005 would give 1005 + 100 =
    // 1105.
    const int32_t lpos = vt::pspe.LBLPOS + vt::pspe.LBLPOS / 10;
    char* labels = &vt::CG(lpos);
    // Counts the whole 32-character labels that fit from lpos to CGSIZE, both ends included. With
    // 70 characters left the result is 2.
    const int32_t room = (vt::CGSIZE + 1 - lpos) / 32;
    // Default names must be in place before save1, because models here refer to names such as
    // ITEM2 that no LABELS section defines.
    if (vt::pspe.IFMT == 2) vt::itemlb(labels, vt::pspe.IVB);
    bool finali = false;
    // The number after the store works out to 1,000,000 - 100,000 - 1,404 = 898,596, which stays
    // below offset 900,000 where the store begins.
    vt::save1(con1.data(), con2.data(), st, lenig - size - 1404, labels, room, finali);
  }
  // The listing unit is still open while a test reads it, so buffered lines are flushed to disk
  // before the file is read back.
  std::string text() {
    vt::uflush(vt::listing_unit());
    return vt_test::slurp(listing);
  }
  // True when the wanted lines stand one directly after another somewhere in the listing. Whole
  // lines are compared, so leading blanks count and an empty string asks for a blank line.
  bool has_lines(const Lines& want) {
    const auto v = vt_test::lines_of(text());
    return std::search(v.begin(), v.end(), want.begin(), want.end()) != v.end();
  }
};

const std::string TERMINATED = "  PROGRAM TERMINATED BECAUSE OF SYNTAX ERRORS";

TEST(Itemlb, DefaultLabels) {
  // Room for 13 labels while only 12 are asked for. The '#' filling shows that labels are padded
  // with blanks to 32 characters and that the thirteenth slot stays untouched.
  std::string area(32 * 13, '#');
  vt::itemlb(area.data(), 12);
  EXPECT_EQ(area.substr(0, 32), vt::fstr<32>("ITEM1").str());
  EXPECT_EQ(area.substr(32 * 9, 32), vt::fstr<32>("ITEM10").str());
  EXPECT_EQ(area.substr(32 * 11, 32), vt::fstr<32>("ITEM12").str());
  EXPECT_EQ(area.substr(32 * 12), std::string(32, '#'));
}

TEST(SecondPass, GroupCodesInAscendingOrder) {
  TwoPass t("/SPECIFICATION\nVARIABLES=2; CASES=6; DATA='d.dat'; FORMAT=(F1.0,F3.1);\n"
            "USE=ITEM1-ITEM2; GROUP=ITEM2;\n/END\n");
  // Codes 3, 1, 3, 2.7 (counted as 2), a missing code, and 1 again.
  t.data("d.dat", "13.0\n11.0\n03.0\n12.7\n1***\n01.0\n");
  t.run();
  EXPECT_EQ(vt::error.KILL, 0) << t.text();
  EXPECT_EQ(vt::datraw.DATYPE, 2);
  EXPECT_TRUE(t.has_lines({"    OPEN TEXT DATA FILE " + t.dir.file("d.dat")})) << t.text();
  EXPECT_EQ(vt::mulgrp.GINDEX, 2);
  EXPECT_EQ(vt::mulgrp.NGRP, 3);
  // The fourth entry must stay 0: neither the missing code nor the repeated 3 and 1 may add a
  // group.
  EXPECT_EQ(Ints({vt::mulgrp.GCODE(1), vt::mulgrp.GCODE(2), vt::mulgrp.GCODE(3), vt::mulgrp.GCODE(4)}),
            (Ints{1, 2, 3, 0}));
  EXPECT_EQ(vt::pspe.IVB, 1);  // the grouping variable is no item
}

TEST(SecondPass, FullInformationDefaults) {
  const std::string spe_head = "/SPECIFICATION\nVA=3; CA=2; DATA='d.dat'; FORMAT=(3F1.0);\n";
  {
    // There is no MODEL or TECHNICAL section, so the estimation settings checked below have to
    // follow from MATRIX=FIML alone.
    TwoPass t(spe_head + "/FACTOR\nMATRIX=FIML; FACTORS=2;\n/END\n");
    t.data("d.dat", "101\n011\n");
    t.run();
    EXPECT_EQ(vt::error.KILL, 0) << t.text();
    EXPECT_EQ(vt::irtspe.IESTMT, 1);
    EXPECT_EQ(vt::irtspe.IFAMLY, 2);
    EXPECT_EQ(vt::tech.ITENOR, 300);
    EXPECT_EQ(vt::tech.NEWTON, 2);
    EXPECT_EQ(vt::irtspe.NQ, 15);
    EXPECT_EQ(vt::irtspe.NQW, 15);
    EXPECT_EQ(vt::intgra.XQ(1), -4.0);
    EXPECT_EQ(vt::intgra.XQ(15), 4.0);
    EXPECT_EQ(Ints({vt::irtpa2.JPTYPE(1), vt::irtpa2.JPTYPE(2), vt::irtpa2.JPTYPE(3)}), (Ints{4, 4, 4}));
    EXPECT_EQ(Ints({vt::irtpat.ICRCOD(1), vt::irtpat.ICRCOD(3)}), (Ints{-1, -1}));
    EXPECT_TRUE(t.has_lines({"    ITEM QUADRATURES ARE:"}));
  }
  {
    // Values given in TECHNICAL must survive the defaults: 500 iterations instead of 300, and 3
    // instead of 2 for NEWTON.
    TwoPass t(spe_head + "/FACTOR\nMATRIX=FIML; FACTORS=2;\n/TECHNICAL\nITERATIONS=500; OPT=3;\n/END\n");
    t.data("d.dat", "101\n011\n");
    t.run();
    EXPECT_EQ(vt::tech.ITENOR, 500);
    EXPECT_EQ(vt::tech.NEWTON, 3);
  }
}

TEST(SecondPass, GridListingLayout) {
  // No Q= is given, so the grid is the default one: 15 nodes from -4 to 4, a step of 8/14.
  TwoPass t("/SPECIFICATION\nVA=3; CA=2; DATA='d.dat'; FORMAT=(3F1.0);\n/MODEL\nGR=ALL;\n/END\n");
  t.data("d.dat", "101\n011\n");
  t.run();
  // Nodes -4 + (k-1) 8/14 and weights (8/14) exp(-x^2/2) / 2.5066282749176025,
  // written out independently.
  EXPECT_TRUE(t.has_lines({
      "", "", "    ITEM QUADRATURES ARE:",
      "      -0.4000E+01  -0.3429E+01  -0.2857E+01  -0.2286E+01  -0.1714E+01",
      "      -0.1143E+01  -0.5714E+00   0.0000E+00   0.5714E+00   0.1143E+01",
      "       0.1714E+01   0.2286E+01   0.2857E+01   0.3429E+01   0.4000E+01",
      "", "", "    ITEM WEIGHTS ARE:",
      "       0.7647E-04   0.6387E-03   0.3848E-02   0.1673E-01   0.5245E-01",
      "       0.1186E+00   0.1936E+00   0.2280E+00   0.1936E+00   0.1186E+00",
      "       0.5245E-01   0.1673E-01   0.3848E-02   0.6387E-03   0.7647E-04"}))
      << t.text();
  // The listing shows four digits only, so the stored weight is checked separately. Node 8 is -4 +
  // 7 * 8/14 = 0, where the weight is (8/14) / 2.50663 = 0.22797.
  EXPECT_NEAR(vt::intgra.WQ(8), 0.22796701734618202, 1e-15);
}

TEST(SecondPass, ModelLimitsStopTheProgram) {
  const struct {
    const char* model;
    const char* line;
  } cases[] = {
      {"NR=ALL; FA=2;", " NRM CAN ONLY BE  APPLIED TO UNIDIMENSIONAL MODEL"},
      {"GR=ALL; FA=2; BS=2;", " NON-NORMAL MODEL ESTIMATION CAN ONLY BE  APPLIED TO UNIDIMENSIONAL MODEL"},
      {"GR=ALL; FA=2; TH=B0;", " MULTILEVEL ESTIMATION CAN ONLY BE  APPLIED TO UNIDIMENSIONAL MODEL"},
  };
  for (const auto& c : cases) {
    TwoPass t(std::string("/SPECIFICATION\nVA=3; CA=2; DATA='d.dat'; FORMAT=(3F1.0);\n/MODEL\n") + c.model +
              "\n/END\n");
    t.data("d.dat", "101\n011\n");
    // The pass runs in a child process, and what it stores in the records is lost to this one. The
    // exit code and the listing on disk are what can be checked.
    EXPECT_EXIT(vt_test::as_run([&] { t.run(); }), testing::ExitedWithCode(2), "") << c.model;
    EXPECT_TRUE(t.has_lines({c.line, "", "", TERMINATED})) << c.model << "\n" << t.text();
  }
  // One factor is no conflict.
  TwoPass t("/SPECIFICATION\nVA=3; CA=2; DATA='d.dat'; FORMAT=(3F1.0);\n/MODEL\nNR=ALL; BS=2;\n/END\n");
  t.data("d.dat", "101\n011\n");
  t.run();
  EXPECT_EQ(vt::error.KILL, 0);
  // NR=ALL and BS=2 were each refused with two factors above; with one factor they pass even
  // together.
  EXPECT_EQ(t.text().find(TERMINATED), std::string::npos);
}

TEST(SecondPass, InputErrorsEndThePass) {
  {
    // A second-pass error of SPECIFICATION: no later section is parsed.
    TwoPass t("/SPECIFICATION\nVA=3; DATA='d.dat'; FORMAT=(3F1.0); WT=ITEM2; CR=2,3;\n"
              "/MODEL\nPL='never.txt';\n/END\n");
    t.data("d.dat", "101\n");
    EXPECT_EXIT(vt_test::as_run([&] { t.run(); }), testing::ExitedWithCode(2), "");
    // The error and the termination stand with only two blank lines between them, so nothing from
    // the MODEL section was listed after the error.
    EXPECT_TRUE(t.has_lines({"               ERROR: CASE ROBUST WEIGHTS AND CASE WEIGHTS CANNOT BOTH BE USED.",
                             "", "", TERMINATED}))
        << t.text();
  }
  {
    // A MODEL error without a SPECIFICATION section: the note, then the stop.
    TwoPass t("/MODEL\nES;\n/END\n");
    // No data file is created here, and the expected lines don't mention one: the stop comes from
    // the ES statement.
    EXPECT_EXIT(vt_test::as_run([&] { t.run(); }), testing::ExitedWithCode(2), "");
    EXPECT_TRUE(t.has_lines({"", " *** NOTE *** THE SPECIFICATION SECTION IS EMPTY OR NOT PRESENT.", "", "",
                             TERMINATED}))
        << t.text();
  }
  {
    // A data file that cannot be opened.
    TwoPass t("/SPECIFICATION\nVA=3; DATA='nope.dat'; FORMAT=(3F1.0);\n/END\n");
    EXPECT_EXIT(vt_test::as_run([&] { t.run(); }), testing::ExitedWithCode(2), "");
    const std::string out = t.text();
    EXPECT_NE(out.find(" *** ERROR *** THE DATA FILE CANNOT BE OPENED: " + t.dir.file("nope.dat") +
                       "\n               No such file or directory.\n"),
              std::string::npos)
        << out;
    // This stop has its own wording and not the one for syntax errors, so TERMINATED can't be
    // used.
    EXPECT_NE(out.find("  PROGRAM TERMINATED BECAUSE THE DATA FILE CANNOT BE READ"), std::string::npos);
  }
}

TEST(SecondPass, ROutputFile) {
  const std::string spe_head = "/SPECIFICATION\nVA=3; CA=2; DATA='d.dat'; FORMAT=(3F1.0);\n/END\n";
  {
    TwoPass t(spe_head);
    t.data("d.dat", "101\n011\n");
    // Both records are set after the constructor, whose reset comes before everything else it
    // does.
    vt::misc.IRTEST = 1;
    vt::rreport.RFILE = t.dir.file("code.R");
    t.run();
    EXPECT_TRUE(t.has_lines({"  OUTPUT R FILE " + vt::rreport.RFILE.str()})) << t.text();
    EXPECT_TRUE(vt::uopened(33));
    // The destructor closes the listing, model and data units but not 33, so the test does it.
    // Left open, it could upset the later check that 33 is not open.
    vt::uclose(33);
  }
  for (const std::string target : {"run.out", "m.inp", "d.dat"}) {
    // Never the listing, the model file or the data file.
    TwoPass t(spe_head);
    t.data("d.dat", "101\n011\n");
    vt::misc.IRTEST = 1;
    vt::rreport.RFILE = t.dir.file(target);
    t.run();
    EXPECT_TRUE(t.has_lines({"  OUTPUT R FILE IS NOT WRITTEN"})) << target;
    EXPECT_FALSE(vt::uopened(33));
    // Opening one of these files for output could empty it, so the data and the model text are
    // read back to show they are intact.
    EXPECT_EQ(vt_test::slurp(t.dir.file("d.dat")), "101\n011\n");
    EXPECT_NE(vt_test::slurp(t.model).find("/SPECIFICATION"), std::string::npos);
  }
}

TEST(SecondPass, CompleteModelFile) {
  // USE and GROUP name 'Math 1' and SEX before the LABELS section that defines them, so this model
  // also shows that names may be used ahead of their definition.
  TwoPass t(
      "/TITLE\nA complete small model\n"
      "/SPECIFICATION\n"
      "DATA='resp.dat'; VARIABLES=6; CASES=5;\n"
      "FORMAT=(6F1.0); USE='Math 1'-SEX; GROUP=SEX;\n"
      "MISSING=PA; OMIT=7;\n"
      "/LABELS\nV6=SEX;\nV1='Math 1';\n"
      "/MODEL\n"
      "ESTIMATION=MML; TRAIT=EAP; PA=2PL;\n"
      "BI=ITEM2-ITEM5; GP='Math 1'(3);\n"
      "PLOT='plots.txt';\n"
      "/TECHNICAL\nITERATIONS=200; Q=(3,11);\n"
      "/END\n");
  t.data("resp.dat", "210101\n101102\n011011\n310102\n111111\n");
  t.run();
  EXPECT_EQ(vt::error.KILL, 0) << t.text();
  // SPECIFICATION
  EXPECT_EQ(vt::cspe.DATFIL(1).trim(), t.dir.file("resp.dat"));
  EXPECT_EQ(vt::datraw.DATYPE, 2);
  EXPECT_EQ(vt::datraw.NRAWVR, 6);
  EXPECT_EQ(vt::pspe.NNN, 5);
  EXPECT_EQ(vt::pspe.IFMT, 2);
  EXPECT_EQ(vt::cspe.FMT.trim(), " (6F1.0)");
  EXPECT_EQ(vt::pspe.IVB, 5);
  // USE spans all six variables, but the sixth is the grouping variable and drops out. Five items
  // remain, and the sixth place is 0.
  EXPECT_EQ(Ints({vt::polyto.IVDIS(1), vt::polyto.IVDIS(5), vt::polyto.IVDIS(6)}), (Ints{1, 5, 0}));
  EXPECT_EQ(vt::mulgrp.GINDEX, 6);
  EXPECT_EQ(vt::cpmode.MISTYP, 4);
  // OMIT=7 fills both codes: the given 7 and the next number, 8.
  EXPECT_EQ(vt::adfnul.EXCOD1, 7.0);
  EXPECT_EQ(vt::adfnul.EXCOD2, 8.0);
  // group codes of SEX
  EXPECT_EQ(vt::mulgrp.NGRP, 2);
  // The codes come from the last column of the data, which reads 1, 2, 1, 2, 1.
  EXPECT_EQ(Ints({vt::mulgrp.GCODE(1), vt::mulgrp.GCODE(2)}), (Ints{1, 2}));
  // MODEL
  EXPECT_EQ(vt::irtspe.IESTMT, 1);
  EXPECT_EQ(vt::irtspe.ISCORE, 2);
  EXPECT_EQ(vt::irtspe.IFAMLY, 2);
  EXPECT_EQ(vt::irtspe.IMODEL, 2);
  // BI= gives items 2 to 5 type 12, while 'Math 1', named in GP=, has type 2 and takes the 3 in
  // parentheses into JITEMC.
  EXPECT_EQ(Ints({vt::irtpa2.JPTYPE(1), vt::irtpa2.JPTYPE(2), vt::irtpa2.JPTYPE(5)}), (Ints{2, 12, 12}));
  EXPECT_EQ(vt::irtpa2.JITEMC(1), 3);
  EXPECT_EQ(vt::facinf.NFACTR, 1);
  EXPECT_EQ(vt::irtpat.DCONST, 1.0);
  EXPECT_EQ(vt::irtspe.IPLOT, 1);
  EXPECT_EQ(vt::irtstr.PLTFIL.trim(), t.dir.file("plots.txt"));
  // TECHNICAL and the grid
  EXPECT_EQ(vt::tech.ITENOR, 200);
  // Q=(3,11) means 11 nodes from -3 to 3, a step of 6/10 = 0.6, as the first listed row shows:
  // -3.0, -2.4, -1.8.
  EXPECT_EQ(vt::irtspe.NQ, 11);
  EXPECT_EQ(vt::irtspe.QBOUND, 3.0);
  EXPECT_TRUE(t.has_lines({"    ITEM QUADRATURES ARE:",
                           "      -0.3000E+01  -0.2400E+01  -0.1800E+01  -0.1200E+01  -0.6000E+00"}))
      << t.text();
}

}  // namespace
