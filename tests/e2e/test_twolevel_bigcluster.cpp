// A two-level random slope with one cluster far larger than the others: one
// school of 600 pupils beside 30 of 20 (tests/fixtures/twolevel/bigcluster.R
// draws the data, bigcluster600.dat; bigcluster.dat is the same draw with a
// school of 2,000). The large cluster's posterior is narrow and its cases
// many, so the adaptive points move with the parameters; the run must still
// reach a maximum and say CONVERGED.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const char* const MODEL =
    "/TITLE\nrandom slope, one large school\n/SPECIFICATION\nDATA='big.dat';\nVARIABLES=10;\nCASES=1200;\n"
    "FORMAT=(8F1.0,F5.1,F4.0);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=RA;\n"
    "TH=B0+B1*ITEM9;\nB0=G00+U0;\nB1=G10+U1;\nESTIMATION=MML;\n/VARIANCES\nU0,U1=*;\n/TECHNICAL\nSE=NO;\n/END\n";

// The same model on 9,000 records (one school of 2,000 beside 280 of 25,
// answers drawn by a fixed generator): the likelihood's tables of the records
// do not fit LEN=1000000, and the run ends before the estimation with the
// memory message and status 3, naming the words it needs.
TEST(TwoLevelBigCluster, TooSmallWorkSizeIsAMemoryShortfall) {
  vt_test::TempDir dir;
  std::string data;
  std::uint32_t s = 12345u;
  auto next = [&s] { return (s = s * 1664525u + 1013904223u) >> 8; };
  for (int p = 0; p < 9000; ++p) {
    for (int j = 0; j < 8; ++j) data += next() % 2 ? '1' : '0';
    char tail[16];
    std::snprintf(tail, sizeof tail, "%5.1f%4d\n", 0.1 * (static_cast<int>(next() % 61) - 30),
                  p < 2000 ? 1 : 2 + (p - 2000) / 25);
    data += tail;
  }
  vt_test::spit(dir.file("big.dat"), data);
  std::string model = MODEL;
  model.replace(model.find("CASES=1200"), 10, "CASES=9000");
  vt_test::spit(dir.file("big.inp"), model);
  const auto res = vt_test::run_veltrum({"IN=big.inp", "OUT=big.out", "LEN=1000000"}, dir.path());
  const std::string lst = vt_test::slurp(dir.file("big.out"));
  EXPECT_EQ(res.status, 3) << res.out << lst;
  EXPECT_EQ(res.err, "veltrum: memory shortfall, see big.out\n");
  EXPECT_NE(lst.find("WORDS ARE NEEDED"), std::string::npos) << lst;
  EXPECT_EQ(lst.find("PARAMETER ESTIMATES"), std::string::npos);
  const std::string again = " RUN AGAIN WITH LEN=";
  const std::size_t at = lst.find(again);
  ASSERT_NE(at, std::string::npos) << lst;
  const long long need = std::stoll(lst.substr(at + again.size()));
  EXPECT_GT(need, 1000000);
  EXPECT_LT(need, 4000000);
}

TEST(TwoLevelBigCluster, RandomSlopeConverges) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("big.dat"), vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/bigcluster600.dat")));
  vt_test::spit(dir.file("big.inp"), MODEL);
  const auto res = vt_test::run_veltrum({"IN=big.inp", "OUT=big.out", "LEN=4000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("big.out"));
  EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
  EXPECT_EQ(lst.find("MAY NOT CONVERG"), std::string::npos) << lst;
  // The figures of the run at a LEN= that leaves the likelihood its full
  // width (at LEN=4000000 the trait grid is narrower at some evaluations);
  // R's -2 log L at this end is 11134.8765 (twolevel_c_cases.R).
  for (const char* line : {"  ESTIMATION CONVERGED AT   21 ITERATIONS", "  -2 LOG LIKELIHOOD FUNCTION      11134.876",
                           "    L1: THETA          -      0.491          -", "           U0      0.237\n",
                           "           U1      0.562      0.230\n", "       8  ITEM8       RM    -1.261     1.000     0.607"})
    EXPECT_NE(lst.find(line), std::string::npos) << line << "\n" << lst;
}

// UNCMIN and PSQP on the same model end at the maximum too. R's likelihood of
// the model (tests/fixtures/optimiser_table/twolevel.R, twolevel_c_cases.R)
// gives 11134.8765 at PSQP's end and at the default optimiser's, and its
// gradient there is near 0 (every element below 0.002 on 11,135); R's
// L-BFGS-B from a flat start ends there too, with the fixed slope G10, the
// variances and the correlation of the default optimiser's end above. A run whose cluster points stay where its first mode
// search put them ends away from there and says it may not have converged.
class TwoLevelBigClusterOpt : public testing::TestWithParam<int> {};

TEST_P(TwoLevelBigClusterOpt, ReachesRsMaximum) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("big.dat"), vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/bigcluster600.dat")));
  std::string model = MODEL;
  model.replace(model.find("SE=NO;\n"), 7, "SE=NO;\nOPT=" + std::to_string(GetParam()) + ";\n");
  vt_test::spit(dir.file("big.inp"), model);
  const auto res = vt_test::run_veltrum({"IN=big.inp", "OUT=big.out", "LEN=4000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("big.out"));
  EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
  const std::string key = "-2 LOG LIKELIHOOD FUNCTION";
  const std::size_t at = lst.find(key);
  ASSERT_NE(at, std::string::npos) << lst;
  EXPECT_NEAR(std::stod(lst.substr(at + key.size())), 11134.8765, 0.001) << lst;
  // The figures after a row's label in the block of the estimates.
  const std::size_t block = lst.find("MULTILEVEL MODEL ESTIMATIONS");
  ASSERT_NE(block, std::string::npos) << lst;
  auto row = [&](const std::string& label) {
    std::vector<double> v;
    const std::size_t r = lst.find(label, block);
    if (r == std::string::npos) return v;
    std::istringstream in(lst.substr(r + label.size(), lst.find('\n', r + label.size()) - r - label.size()));
    for (std::string t; in >> t;)
      if (t != "-") v.push_back(std::stod(t));
    return v;
  };
  struct Want {
    const char* label;
    std::vector<double> values;
    double tol;
  };
  for (const Want& w : {Want{"    L1: THETA", {0.491}, 0.0015}, Want{"\n           U0", {0.237}, 0.0015},
                        Want{"\n           U1", {0.562, 0.230}, 0.003}}) {
    const std::vector<double> got = row(w.label);
    ASSERT_EQ(got.size(), w.values.size()) << w.label << "\n" << lst;
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], w.values[k], w.tol) << w.label << " " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Psqp, TwoLevelBigClusterOpt, testing::Values(7));
// UNCMIN's run takes about 20 s of one core on this file (50 s on the larger
// one), too long for the suite: it stands here, run with
// --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_Uncmin, TwoLevelBigClusterOpt, testing::Values(3));

// A random intercept beside a fixed level-1 slope on the 30 schools of 20
// (the last 600 records of bigcluster.dat): a trait grid and lanes. A LEN= that
// leaves the likelihood a narrower grid or fewer lanes than its threads can
// use is noted, naming the LEN= of its full width; at that LEN= the note is
// gone, one word below it is back, and every figure is that of the full run.
TEST(TwoLevelBigCluster, NarrowWorkSizeIsNotedWithTheLenOfFullWidth) {
  vt_test::TempDir dir;
  const std::vector<std::string> rows =
      vt_test::lines_of(vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/bigcluster.dat")));
  ASSERT_EQ(rows.size(), 2600u);
  std::string data;
  for (std::size_t p = 2000; p < rows.size(); ++p) data += rows[p] + "\n";
  vt_test::spit(dir.file("ri.dat"), data);
  std::string model = MODEL;
  model.replace(model.find("big.dat"), 7, "ri.dat");
  model.replace(model.find("CASES=1200"), 10, "CASES=600");
  model.replace(model.find("B1=G10+U1;\n"), 11, "B1=G10;\n");
  model.replace(model.find("/VARIANCES\nU0,U1=*;\n"), 20, "");
  vt_test::spit(dir.file("ri.inp"), model);
  const std::string head = " *** NOTE *** LEN= LEFT THE TWO-LEVEL LIKELIHOOD ";
  const std::string again = " RUN AGAIN WITH LEN=";
  // The listing without its clock lines, blank lines and the note; the note's
  // two lines.
  auto run = [&](const std::string& len, const char* threads, std::string& note) {
    const auto res = vt_test::run_veltrum_limited({"IN=ri.inp", "OUT=ri.out", "LEN=" + len}, dir.path(), 1LL << 30,
                                                  {std::string("VELTRUM_THREADS=") + threads});
    EXPECT_EQ(res.status, 0) << res.out;
    std::string rest;
    note.clear();
    for (const std::string& line : vt_test::lines_of(vt_test::slurp(dir.file("ri.out")))) {
      if (line.rfind(head, 0) == 0 || line.rfind(again, 0) == 0) note += line + "\n";
      else if (!line.empty() && line.rfind("  today is ", 0) != 0 && line.rfind("  Execution ", 0) != 0 &&
               line.rfind("  CPU time", 0) != 0)
        rest += line + "\n";
    }
    return rest;
  };
  std::string note;
  const std::string full = run("20000000", "2", note);
  EXPECT_EQ(note, "");
  EXPECT_NE(full.find("ESTIMATION CONVERGED AT"), std::string::npos) << full;
  std::string narrow;
  EXPECT_EQ(run("1000000", "2", narrow), full);
  const std::size_t at = narrow.find(again);
  ASSERT_NE(at, std::string::npos) << narrow;
  const long long need = std::stoll(narrow.substr(at + again.size()));
  ASSERT_GT(need, 1000000);
  ASSERT_LT(need, 20000000);
  const std::string named = again + std::to_string(need) + " OR MORE FOR ITS FULL WIDTH ON ";
  const struct {
    std::string len;
    const char* threads;
    std::string note;  // "" for none
  } cases[] = {
      {"1000000", "2", head + "A NARROWER TRAIT GRID AND FEWER THREADS THAN IT CAN USE, SO THE ESTIMATION TOOK LONGER.\n" +
                           named + "2 THREADS.\n"},
      {std::to_string(need - 1), "2", head + "FEWER THREADS THAN IT CAN USE, SO THE ESTIMATION TOOK LONGER.\n" + named +
                                          "2 THREADS.\n"},
      {std::to_string(need), "2", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.len, c.threads, note), full) << "LEN=" << c.len;
    EXPECT_EQ(note, c.note) << "LEN=" << c.len;
  }
  // One thread needs no further lane: the grid alone, at fewer words.
  EXPECT_EQ(run("1000000", "1", note), full);
  ASSERT_EQ(note.rfind(head + "A NARROWER TRAIT GRID THAN IT CAN USE", 0), 0u) << note;
  const std::size_t one = note.find(again);
  ASSERT_NE(one, std::string::npos) << note;
  const long long need1 = std::stoll(note.substr(one + again.size()));
  EXPECT_LT(need1, need);
  EXPECT_NE(note.find(" OR MORE FOR ITS FULL WIDTH ON 1 THREAD.\n"), std::string::npos) << note;
  EXPECT_EQ(run(std::to_string(need1), "1", note), full);
  EXPECT_EQ(note, "");
}

}  // namespace
