// Theta file names, the data file rows, the R script (escaped names, run in R
// when R is installed) and the listing lines that name the files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/units.h"
#include "scoring/theta_files.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

TEST(ThetaFiles, Names) {
  struct Case {
    const char* model;
    const char* base;
    const char* folder;
    const char* datrel;
  };
  // Only the last extension is cut, and only if its dot comes after the last separator: "a.b.c"
  // gives base "a.b", while "runs.v2/model" keeps its full path because that dot belongs to the
  // folder. Backslashes also count as separators; they stay in the base but become forward slashes
  // in the folder.
  const Case cases[] = {
      {"runs/model.txt", "runs/model", "runs/", "model_theta.dat"},
      {"a.b.c", "a.b", "", "a.b_theta.dat"},
      {"model", "model", "", "model_theta.dat"},
      {"runs.v2/model", "runs.v2/model", "runs.v2/", "model_theta.dat"},
      {"C:\\work\\m.inp", "C:\\work\\m", "C:/work/", "m_theta.dat"},
      {"/abs/dir/x.y.inp", "/abs/dir/x.y", "/abs/dir/", "x.y_theta.dat"},
  };
  for (const auto& c : cases) {
    const thetanames nm = theta_names(c.model);
    EXPECT_EQ(nm.base, c.base) << c.model;
    EXPECT_EQ(nm.dat, std::string(c.base) + "_theta.dat") << c.model;
    EXPECT_EQ(nm.script, std::string(c.base) + "_theta.r") << c.model;
    EXPECT_EQ(nm.folder, c.folder) << c.model;
    // datrel is the data file's name without its folder, which the script reads after its setwd
    // line.
    EXPECT_EQ(nm.datrel, c.datrel) << c.model;
  }
}

TEST(ThetaFiles, RStringsAndScript) {
  // Without the C++ escapes the input is a"b\c, and the result carries its own surrounding quotes,
  // so it can be pasted into R code as a literal.
  EXPECT_EQ(rstring("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(rstring("t\tn\n\x01"), "\"t\\tn\\n\\x01\"");
  const auto with = theta_script(theta_names("my\"dir/model.txt"));
  ASSERT_EQ(with.size(), 17u);
  EXPECT_EQ(with[1], "setwd(\"my\\\"dir/\")");
  EXPECT_EQ(with[3], "th<-read.table(\"model_theta.dat\", header=T, sep=\"\\t\")");
  EXPECT_EQ(with[13],
            "plot( p1, col=rgb(1,0,0,1/4), xlim=c(pxmin,pxmax),ylim=c(0,pymax),main=\"\",xlab=\"Scores\")");
  EXPECT_EQ(with[16], "###hist(theta)");
  // Without a folder there is no setwd line.
  const auto without = theta_script(theta_names("model.txt"));
  // One line fewer than with a folder, so every later line moves up by one index.
  ASSERT_EQ(without.size(), 16u);
  for (const auto& l : without) EXPECT_EQ(l.find("setwd"), std::string::npos);
}

// Writes the theta files of a small two-trait result in `folder`.
std::vector<std::string> write_theta(const std::string& folder, const std::string& model) {
  Model m({12, 12}, {2, 2}, 2);
  m.opt.model_file = folder + "/" + model;
  // Rows are response patterns and columns are traits; the file prints each trait's estimate next
  // to its standard error.
  colmat<double> est, se;
  est.resize(2, 4);
  se.resize(2, 4);
  est(1, 1) = 0.25;
  est(1, 2) = -1.5;
  se(1, 1) = 0.5;
  se(1, 2) = 0.75;
  est(2, 1) = -2.0;
  est(2, 2) = -590545.123456;  // too wide for five decimals: the two that fit, not the exponent form
  se(2, 1) = 1.0;
  se(2, 2) = 0.125;
  const std::vector<double> OBS{12.0, 0.0}, EXP{11.5, 0.25};
  // The third case repeats the first one's responses. The data file has a row per case, not per
  // pattern, so pattern 1's values must appear twice.
  Cases cs({{1, 1, 1}, {0, 0, 2}, {1, 1, 1}});
  // EXPECT rather than ASSERT, because ASSERT macros need a function that returns void.
  EXPECT_EQ(uopen(3, folder + "/out.lst", OpenStatus::New), 0);
  try {
    pltheta(m.md, m.opt, OBS, EXP, est, se, cs.view());
  } catch (const StageStop& stop) {
    // A file not written whole stops the run: the listing keeps its line.
    EXPECT_FALSE(stop.reason.empty());
    uforget_failure();
  }
  uclose(3);
  return vt_test::lines_of(vt_test::slurp(folder + "/out.lst"));
}

TEST(ThetaFiles, DataFileRowsAndListing) {
  vt_test::TempDir dir;
  const auto lines = write_theta(dir.path(), "run.inp");
  const std::vector<std::string> want{"", "  Latent Trait Estimates are written in " + dir.file("run_theta.dat"),
                                      "  The R script to plot scores is in     " + dir.file("run_theta.r")};
  EXPECT_EQ(lines, want);
  const auto td = vt_test::lines_of(vt_test::slurp(dir.file("run_theta.dat")));
  // Tab-separated fields: the raw score is 5 wide, the others 10. With five decimals -590545.12346
  // would take 13 characters, so it is cut to the two decimals that fill the 10.
  const std::vector<std::string> rows{
      "R_SCORES\tE_SCORES\tTHETA\tSTDERR\tTHETA2\tSTDERR2",
      "   12\t  11.50000\t   0.25000\t   0.50000\t  -1.50000\t   0.75000",
      "    0\t   0.25000\t  -2.00000\t   1.00000\t-590545.12\t   0.12500",
      "   12\t  11.50000\t   0.25000\t   0.50000\t  -1.50000\t   0.75000"};
  EXPECT_EQ(td, rows);
  const auto rs = vt_test::lines_of(vt_test::slurp(dir.file("run_theta.r")));
  ASSERT_EQ(rs.size(), 17u);
  EXPECT_EQ(rs[1], "setwd(" + rstring(dir.path() + "/") + ")");
}

TEST(ThetaFiles, ScriptRunsInR) {
  if (std::system("command -v Rscript > /dev/null 2>&1") != 0) GTEST_SKIP() << "R is not installed";
  vt_test::TempDir dir;
  // The space and the double quotes in the folder name make R itself parse the escaped setwd line;
  // the single quotes in the shell commands keep them literal.
  const std::string folder = dir.path() + "/say \"hi\"";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  write_theta(folder, "model.txt");
  // Starting from / means the relative data file name resolves only if setwd worked.
  const std::string cmd = "cd / && Rscript '" + folder + "/model_theta.r' > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A theta file whose writes fail is removed and named on the listing, never
// noted as written; the script that would read it is not written.
TEST(ThetaFiles, FailedWritesLeaveNoFile) {
  vt_test::TempDir dir;
  // Set before write_theta, which opens and writes the file itself.
  ufail_writes(dir.file("run_theta.dat"), 30);
  const auto lines = write_theta(dir.path(), "run.inp");
  ufail_writes("", 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " *** ERROR *** THE FILE " + dir.file("run_theta.dat") + " COULD NOT BE WRITTEN (" +
                          std::strerror(ENOSPC) + "); IT IS REMOVED AND THE RUN STOPS.");
  EXPECT_FALSE(vt_test::exists(dir.file("run_theta.dat")));
  EXPECT_FALSE(vt_test::exists(dir.file("run_theta.r")));
}

TEST(ThetaFiles, NeverWrittenOverTheListing) {
  vt_test::TempDir dir;
  Model m({12}, {2});
  m.opt.model_file = dir.file("m.txt");
  // The listing is opened under the very name that theta_names derives from m.txt, so the two
  // outputs collide.
  ASSERT_EQ(uopen(3, dir.file("m_theta.dat"), OpenStatus::New), 0);
  uwrite(3, "LISTING LINE");
  colmat<double> est, se;
  est.resize(1, 3);
  se.resize(1, 3);
  Cases cs({{1, 1}});
  pltheta(m.md, m.opt, {1.0}, {0.5}, est, se, cs.view());
  uclose(3);
  const auto lines = vt_test::lines_of(vt_test::slurp(dir.file("m_theta.dat")));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "LISTING LINE");
  EXPECT_NE(lines[1].find("*** WARNING ***"), std::string::npos);
  // Unlike after a failed write, the script is still produced here.
  EXPECT_TRUE(vt_test::exists(dir.file("m_theta.r")));
}

}  // namespace
