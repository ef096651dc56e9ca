// The first pass through the built program: input errors end the analysis with
// the exit message and the closing lines; the memory check; the side file.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using vt_test::run_veltrum;
using vt_test::slurp;

std::size_t at(const std::string& text, const std::string& what) { return text.find(what); }
constexpr auto NONE = std::string::npos;

TEST(FirstPassRun, InputErrorsEndTheAnalysis) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"), "/TITLE\nA run with errors\n/MODEL\nA = 1 = 2;\n/DEFINE\nX;\n/END\n");
  auto r = run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=1000000"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.err, "veltrum: input errors, see run.out\n");
  EXPECT_NE(at(r.out, " ... veltrum is done ..."), NONE);
  const std::string t = slurp(dir.file("run.out"));
  EXPECT_NE(at(t, "     4  A = 1 = 2;"), NONE) << t;
  EXPECT_NE(at(t, " *** ERROR *** = OR ; IS MISSING IN PREVIOUS SECTION\n"), NONE);
  EXPECT_NE(at(t, " *** ERROR *** THE DEFINE SECTION CANNOT BE INTERPRETED"), NONE);
  const auto exit_msg = at(t, "\n\n\nPROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)\n");
  ASSERT_NE(exit_msg, NONE) << t;
  EXPECT_GT(at(t, "  today is "), exit_msg);  // the closing lines follow
  EXPECT_FALSE(vt_test::exists(dir.file("run.RJM")));  // the side file is gone
}

TEST(FirstPassRun, WorkSizeBelowTheMinimum) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"), "/END\n");
  auto r = run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=999999"}, dir.path());
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.err, "veltrum: memory shortfall, see run.out\n");
  const std::string t = slurp(dir.file("run.out"));
  const auto msg = at(t, "\n *** ERROR ***   999999 INTEGER WORDS OF MEMORY WERE ALLOCATED.\n"
                         "  1000000WORDS ARE NEEDED\n EXIT CODE =    0\n");
  ASSERT_NE(msg, NONE) << t;
  EXPECT_GT(at(t, "  today is "), msg);
  EXPECT_EQ(at(t, "PROGRAM EXIT"), NONE);
}

TEST(FirstPassRun, ListingWithTheSideFileExtensionIsKept) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"), "/MODEL\nWE=1;\n/END\n");
  auto r = run_veltrum({"IN=m.inp", "OUT=x.RJM", "LEN=1000000"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;  // WE is no keyword: an input error
  const std::string t = slurp(dir.file("x.RJM"));
  EXPECT_NE(at(t, "PROGRAM CONTROL INFORMATION"), NONE);
  EXPECT_NE(at(t, "  CPU time = "), NONE);
  EXPECT_FALSE(vt_test::exists(dir.file("x.RJM.RJM")));
}

// An unknown keyword is an input error of the
// first pass, so the run ends with the exit message and exit status 2.
TEST(FirstPassRun, UnknownKeywordEndsWithTheExitMessage) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"), "/TECHNICAL\nXX=10;\n/END\n");
  auto r = run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=1000000"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  const std::string t = slurp(dir.file("run.out"));
  const auto err = at(t, "ERROR");
  const auto exit_msg = at(t, "PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)");
  ASSERT_NE(err, NONE) << t;
  ASSERT_NE(exit_msg, NONE) << t;
  EXPECT_LT(err, exit_msg);
  EXPECT_GT(at(t, "  today is "), exit_msg);
}

// A parser that cannot read on ends the run at once: the side file goes,
// unless PRINT (read before the stop) keeps it.
TEST(FirstPassRun, StopInTheFirstPassKeepsOnlyTheSideFileAskedFor) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("m.inp"), std::string(keep ? "/PRINT\nRJ;\n" : "") + "/TECHNICAL\nQ=(4);\n/END\n");
    auto r = run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=1000000"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(at(slurp(dir.file("run.out")), " QUADRATURE SYNTAX ERROR\n"), NONE);
    EXPECT_EQ(vt_test::exists(dir.file("run.RJM")), keep);
  }
}

}  // namespace
