// The FACTOR section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/sections.h"
#include "core/fstr.h"
#include "core/records.h"
#include "stored_run.h"
#include "support/stops.h"

namespace {

using vt_test::Stmts;
using vt_test::StoredRun;
using Lines = std::vector<std::string>;

const std::string HEADER = " *** ERROR IN SPECIFICATION SECTION";

// Runs the section on the given statements. Results are read from vt::facinf and messages from the
// stored listing, so each case takes a new Fac to keep one case's output out of the next.
struct Fac : StoredRun {
  void run(const Stmts& s) { vt::subfac(s.n(), s.len.data(), s.text.data(), 0, ""); }
};

TEST(FactorSection, Settings) {
  // With no criterion given the factor count defaults to 1. For the target, T0 gives 1 and T3
  // gives 3, and a later YES leaves a power already chosen as it is.
  const struct {
    Stmts stmts;
    int nfactr, irotat, jmtype, iextra, itargt;
  } cases[] = {
      {{"FACTORS=2;", "ROTATION=VARIMAX;"}, 2, 1, 1, 0, 0},
      {{"ROTATION=PP;"}, 1, 14, 1, 0, 0},
      {{}, 1, 0, 1, 0, 0},  // an empty section
      {{"MATRIX=FIML;"}, 1, 0, 2, 0, 0},
      {{"METHOD=ML;", "MATRIX=PA;"}, 1, 0, 3, 3, 0},
      {{"TARGET=T3;"}, 1, 0, 1, 0, 3},  // the cubed target of the rotations
      {{"TARGET=T0;"}, 1, 0, 1, 0, 1},
      {{"TARGET=T3;", "TARGET=YES;"}, 1, 0, 1, 0, 3},
  };
  for (const auto& c : cases) {
    Fac f;
    vt::facinf.IROTAT = 7;  // left from an earlier section: the defaults replace it
    f.run(c.stmts);
    const std::string what = c.stmts.text;
    EXPECT_EQ(vt::facinf.NFACTR, c.nfactr) << what;
    EXPECT_EQ(vt::facinf.IROTAT, c.irotat) << what;
    EXPECT_EQ(vt::facinf.JMTYPE, c.jmtype) << what;
    EXPECT_EQ(vt::facinf.IEXTRA, c.iextra) << what;
    EXPECT_EQ(vt::facinf.ITARGT, c.itargt) << what;
    EXPECT_EQ(vt::error.KILL, 0) << what;
  }
}

TEST(FactorSection, CriteriaInSinglePrecision) {
  Fac f;
  f.run({"EIGEN=0.5;", "LOADING=0.3;"});
  // The comparison is exact, so the stored value must be the float nearest to the decimal typed.
  EXPECT_EQ(vt::facinf.EIGMIN, 0.5f);
  EXPECT_EQ(vt::facinf.FLOAD, 0.3f);
  EXPECT_EQ(vt::facinf.NFACTR, 0);  // an eigenvalue criterion decides the count
}

// ROTATE; reports the missing "=" rather than an undefined keyword, because its first two
// characters already match a keyword. The section names quoted in the messages are matched as
// printed, even where they differ from the keyword.
TEST(FactorSection, Errors) {
  const struct {
    const char* stmt;
    const char* message;
  } cases[] = {
      {"ROTATION=PROMAX;", "UNDEFINED SUBKEYWORD IN \"ANALYSIS\" SECTION"},
      {"METHOD=XY;", "UNDEFINED SUBKEYWORD IN \"MATRIX\" SECTION"},
      {"MATRIX=XY;", "UNDEFINED SUBKEYWORD IN \"MATRIX\" SECTION"},
      {"ROTATE;", "\"=\" NOT FOUND AFTER A KEYWORD"},
      {"ZZ=1;", "UNDEFINED KEYWORD, CHECK FIRST TWO CHARACTERS"},
  };
  for (const auto& c : cases) {
    Fac f;
    f.run({c.stmt});
    EXPECT_EQ(vt::error.KILL, 1) << c.stmt;
    EXPECT_EQ(f.lines(), (Lines{"", HEADER, std::string(10, ' ') + c.stmt,
                                std::string(15, ' ') + "ERROR: " + c.message}))
        << c.stmt;
  }
  // Two errors: one header.
  Fac f;
  f.run({"ROTATION=PROMAX;", "FACTORS=2;", "METHOD=XY;"});
  // A blank line and the header, then two lines for each error: 2 + 2*2 = 6.
  EXPECT_EQ(f.lines().size(), 6u);
  // The valid statement between the two bad ones still takes effect.
  EXPECT_EQ(vt::facinf.NFACTR, 2);
}

TEST(FactorSection, FullInformationNeedsFactorCount) {
  // The exit happens in a child process, so changes to the records are lost here and only the
  // listing it wrote can be checked.
  Fac f;
  // An input error: exit status 2, after the listing's closing lines.
  EXPECT_EXIT(vt_test::as_run([&] { f.run({"MATRIX=FIML;", "EIGEN=1.0;"}); }), testing::ExitedWithCode(2), "");
  const Lines lines = f.lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 5),
            (Lines{"", "", " YOU MUST SPECIFY NUMBER OF FACTORS WITH FIML FACTOR ANALYSIS",
                   " PLEASE ADD \"FACTORS = N;\" TO THE COMMAND", " PROGRAM STOPPED"}));
  // Only the start of the line is compared, since the time itself varies.
  EXPECT_EQ(lines.back().rfind("  CPU time = ", 0), 0u) << lines.back();
}

}  // namespace

namespace {

TEST(FactorSection, DebugTrace) {
  Fac f;
  vt::print.IDEBUG = 1;
  f.run({"FACTORS=2;", "EIGEN=1.25;"});
  // An explicit FACTORS=2 stands beside an EIGEN criterion, which on its own would leave the count
  // at 0.
  EXPECT_EQ(f.lines(), (Lines{" LINE  1 FACTORS=2;", " LINE  2 EIGEN=1.25;",
                              " EIGEN VALUE=       1.250", " # OF FACTOR=   2",
                              " F LOADING=       0.000", " JMTYPE(COR-FIML-PAIR) =   1",
                              " ROTATION= 0", " EXTRATION= 0"}));
}

}  // namespace
