// The second pass through the built program: the data file is opened and the
// quadrature grid listed; input errors of the pass, a model beyond the limits
// and a data file that cannot be opened stop the program with status 1.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using vt_test::run_veltrum;
using vt_test::slurp;

// What find returns when the text is absent; has() tests against it.
constexpr auto NONE = std::string::npos;
// The leading newlines are part of the match: appended to an error message, this also checks that
// nothing is printed between the message and the termination line.
const std::string TERMINATED = "\n\n\n  PROGRAM TERMINATED BECAUSE OF SYNTAX ERRORS\n";
// Ends inside the specification section, so a test appends /END or a /MODEL section. Three
// one-column variables and four cases match the rows ModelRun writes.
const std::string SETUP = "/SPECIFICATION\nVARIABLES=3; CASES=4; DATA='d.dat'; FORMAT=(3F1.0);\n";

struct ModelRun {
  vt_test::TempDir dir;
  vt_test::RunResult r;
  std::string listing;
  // Does the whole run, so tests only inspect the results. With with_data false the model still
  // names d.dat but no such file is written, which makes the open fail.
  explicit ModelRun(const std::string& model, bool with_data = true) {
    vt_test::spit(dir.file("m.inp"), model);
    if (with_data) vt_test::spit(dir.file("d.dat"), "101\n011\n110\n111\n");
    r = run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=1000000"}, dir.path());
    listing = slurp(dir.file("run.out"));
  }
  // Exact substring match: spacing, blank lines and case all count.
  bool has(const std::string& what) const { return listing.find(what) != NONE; }
};

TEST(SecondPassRun, OpensTheDataAndListsTheGrid) {
  ModelRun run(SETUP + "/END\n");
  EXPECT_TRUE(run.has("\n    OPEN TEXT DATA FILE d.dat\n")) << run.listing;
  // Only the first five points are checked: they start at -4 and rise by 4/7, so the second is
  // -3.4286, printed as -0.3429E+01.
  EXPECT_TRUE(run.has("\n\n\n    ITEM QUADRATURES ARE:\n"
                      "      -0.4000E+01  -0.3429E+01  -0.2857E+01  -0.2286E+01  -0.1714E+01\n"));
  // Each weight is the standard normal density at its point times the step: at -4, 0.00013383 x
  // 0.5714 = 0.7647E-04.
  EXPECT_TRUE(run.has("\n\n\n    ITEM WEIGHTS ARE:\n"
                      "       0.7647E-04   0.6387E-03   0.3848E-02   0.1673E-01   0.5245E-01\n"));
  EXPECT_FALSE(run.has("PROGRAM TERMINATED"));
  EXPECT_TRUE(run.has("ITEM UNIVARIATE STATISTICS"));  // the data stage follows
}

TEST(SecondPassRun, NominalItemsWithTwoFactorsStop) {
  ModelRun run(SETUP + "/MODEL\nNR=ALL; FACTORS=2;\n/END\n");
  EXPECT_EQ(run.r.status, 2) << run.r.out;  // input errors
  EXPECT_TRUE(run.has("\n NRM CAN ONLY BE  APPLIED TO UNIDIMENSIONAL MODEL" + TERMINATED)) << run.listing;
  EXPECT_TRUE(run.has("  today is "));  // the closing lines follow
  EXPECT_NE(run.r.out.find("PROGRAM TERMINATED BECAUSE OF SYNTAX ERRORS"), NONE);
  // Compares the whole error stream, so one extra message fails the test.
  EXPECT_EQ(run.r.err, "veltrum: input errors, see run.out\n");
}

TEST(SecondPassRun, DataFileThatCannotBeOpened) {
  ModelRun run(SETUP + "/END\n", false);
  EXPECT_EQ(run.r.status, 2) << run.r.out;
  EXPECT_TRUE(run.has(" *** ERROR *** THE DATA FILE CANNOT BE OPENED: d.dat\n               No such file or directory.\n"))
      << run.listing;
  EXPECT_TRUE(run.has("\n\n\n  PROGRAM TERMINATED BECAUSE THE DATA FILE CANNOT BE READ\n"));
  EXPECT_FALSE(run.has("ITEM UNIVARIATE STATISTICS"));  // no data stage
}

TEST(SecondPassRun, InputErrorOfTheSecondPass) {
  // SETUP is not used because WT and CR must stand in the specification section.
  ModelRun run("/SPECIFICATION\nVARIABLES=3; DATA='d.dat'; FORMAT=(3F1.0);\nWT=ITEM2; CR=2,3;\n/END\n");
  EXPECT_EQ(run.r.status, 2) << run.r.out;
  EXPECT_TRUE(run.has(" *** ERROR IN SPECIFICATION SECTION\n          CR=2,3;\n"
                      "               ERROR: CASE ROBUST WEIGHTS AND CASE WEIGHTS CANNOT BOTH BE USED.\n"))
      << run.listing;
  EXPECT_TRUE(run.has(TERMINATED));
  // d.dat exists here, so the missing line means the run stopped before opening it.
  EXPECT_FALSE(run.has("OPEN TEXT DATA FILE"));  // the pass ended at the error
}

TEST(SecondPassRun, UnknownLabelInAnItemList) {
  ModelRun run(SETUP + "/MODEL\nGR=ITEM1,NOSUCH;\n/END\n");
  EXPECT_EQ(run.r.status, 2) << run.r.out;
  // The runs of blanks belong to the expected text.
  EXPECT_TRUE(run.has("\n ERROR -- ONE OF VARIABLES          OR NOSUCH   NOT FOUND IN   0\n")) << run.listing;
}

}  // namespace
