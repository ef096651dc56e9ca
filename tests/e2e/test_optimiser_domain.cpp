// Every optimiser keeps the parameters in their domain and reaches the same
// maximum: a graded model whose data have sparse categories and near-equal
// thresholds (tests/fixtures/graded_sparse.dat, maximum by
// tests/fixtures/graded_sparse_ref.R), and the three-parameter example whose
// items 6, 8 and 12 have their lower asymptote on its bound.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using vt_e2e::NONE;

// A run of a model file on a data file of tests/fixtures or examples/.
struct FitRun {
  vt_test::TempDir dir;
  vt_test::RunResult res;
  std::string listing;
  FitRun(const std::string& data_src, const std::string& data, const std::string& input) {
    vt_test::spit(dir.file(data), vt_test::slurp(vt_test::source_path(data_src)));
    vt_test::spit(dir.file("m.inp"), input);
    res = vt_test::run_veltrum({"IN=m.inp", "OUT=m.lst", "LEN=2000000"}, dir.path());
    listing = vt_test::exists(dir.file("m.lst")) ? vt_test::slurp(dir.file("m.lst")) : "";
  }
};

// The rows of the main parameter table with the standard-error line under each:
// the words after the type column, as printed.
struct Row {
  std::vector<std::string> est, se;
};
std::vector<Row> main_rows(const std::string& listing) {
  std::vector<Row> rows;
  const auto lines = vt_test::lines_of(listing);
  bool in = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].find("ITEM  NAMES     TYPE") != NONE) {
      in = k > 0 && lines[k - 1].find("LOGISTIC METRIC") != NONE;
      continue;
    }
    if (!in || lines[k].find("s.e.") != NONE) continue;
    const auto t = vt_e2e::tokens(lines[k]);
    if (t.size() < 4 || !vt_e2e::all_digits(t[0])) {
      in = false;
      continue;
    }
    Row r;
    r.est.assign(t.begin() + 3, t.end());
    if (k + 1 < lines.size() && lines[k + 1].find("s.e.") != NONE) {
      const auto s = vt_e2e::tokens(lines[k + 1]);
      r.se.assign(s.begin() + 1, s.end());
    }
    rows.push_back(r);
  }
  return rows;
}

std::string model_file(const char* title, const char* data, int vars, int cases, const char* items, int opt) {
  return std::string("/TITLE\n") + title + "\n/SPECIFICATION\nDATA='" + data + "';\nVARIABLES=" +
         std::to_string(vars) + ";\nCASES=" + std::to_string(cases) + ";\nFORMAT=(" + std::to_string(vars) +
         "F1.0);\n/MODEL\n" + items + "ESTIMATION=MML;\n/TECHNICAL\nSE=YES;\nITERATIONS=2000;\nOPT=" +
         std::to_string(opt) + ";\n/END\n";
}

// R's maximum of the sparse graded data (graded_sparse_ref.R): -2 log L and
// the estimates as the listing prints them (B_1..B_4, a).
constexpr double GRADED_SPARSE_M2LL = 9975.8761;
constexpr double GRADED_SPARSE_EST[6][5] = {
    {0.9480, 0.9190, -0.5437, -1.6238, 1.2696}, {1.0387, -0.1636, -1.0792, -3.8553, 0.8376},
    {0.4571, -0.6310, -0.6807, -2.1135, 1.4706}, {1.5693, 0.4894, -0.5236, -1.4832, 0.9989},
    {2.2379, 0.2369, -1.5447, -1.6025, 0.9418}, {3.6391, 1.0747, -0.2927, -1.4078, 1.4261},
};

// Each optimiser reaches R's maximum, says CONVERGED and prints the thresholds
// in order (B_k = -b_k falls with k; the b table rises). The categories of a
// few responses between near-equal thresholds sit on the probability floor at
// most points of the grid, where the likelihood is flat in the parameters: a
// gradient that counted them anyway pointed away from the maximum (1.3 in
// item 1's second threshold at UNCMIN's stop, where the likelihood's own was
// 7e-4), so L-BFGS-B's line search failed short of it, PSQP said CONVERGED
// where the likelihood still fell, and the stop's test refused UNCMIN's
// maximum.
class GradedSparse : public ::testing::TestWithParam<int> {};

TEST_P(GradedSparse, SameMaximumOrderedThresholds) {
  const int opt = GetParam();
  const FitRun r("tests/fixtures/graded_sparse.dat", "graded_sparse.dat",
              model_file("graded, sparse categories", "graded_sparse.dat", 6, 600, "GRADED=ALL;\n", opt));
  ASSERT_EQ(r.res.status, 0) << r.res.out;
  const double m2ll = vt_e2e::printed_m2ll(r.listing);
  // The EM stops on its criterion (a change of 0.001), 0.014 above.
  EXPECT_NEAR(m2ll, GRADED_SPARSE_M2LL, opt == 2 ? 0.02 : 0.002) << r.listing;
  EXPECT_NE(r.listing.find("ESTIMATION CONVERGED AT"), NONE) << r.listing;
  EXPECT_EQ(r.listing.find("ABNORMAL"), NONE) << r.listing;
  const auto rows = main_rows(r.listing);
  ASSERT_EQ(rows.size(), 6u) << r.listing;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].est.size(), 6u) << "item " << i + 1;  // B_1..B_4, a_1, f_1
    for (int k = 0; k < 5; ++k)
      EXPECT_NEAR(std::stod(rows[i].est[static_cast<std::size_t>(k)]), GRADED_SPARSE_EST[i][k], opt == 2 ? 0.02 : 0.0015)
          << "item " << i + 1 << " estimate " << k + 1;
    for (int k = 1; k < 4; ++k) EXPECT_GT(std::stod(rows[i].est[k - 1]), std::stod(rows[i].est[k])) << "item " << i + 1;
    // Every standard error is a number: the maximum is interior.
    ASSERT_EQ(rows[i].se.size(), 5u) << "item " << i + 1;
    for (const auto& s : rows[i].se) EXPECT_GT(std::stod(s), 0.0) << "item " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(OptimiserDomain, GradedSparse, ::testing::Values(1, 2, 3, 7),
                         [](const ::testing::TestParamInfo<int>& i) { return "opt" + std::to_string(i.param); });

// The three-parameter example on L-BFGS-B, UNCMIN and PSQP: the same maximum
// (R: 22227.72, examples_ref.R), the asymptotes of items 6, 8 and 12 on their
// bound 0.010 with the bound mark and no standard error, and the standard
// errors of every other parameter those of L-BFGS-B at the same maximum: the
// unbounded minimiser's solution and Hessian come back to the printed
// parameters.
TEST(OptimiserDomain, ThreePlAsymptotesOnTheirBoundForEveryOptimiser) {
  auto input = [](int opt) { return model_file("3PL", "threepl.dat", 12, 1500, "BINARY=ALL;\nPA=3P;\n", opt); };
  const FitRun base("examples/threepl.dat", "threepl.dat", input(1));
  const auto base_rows = main_rows(base.listing);
  ASSERT_EQ(base_rows.size(), 12u) << base.listing;
  for (const int opt : {1, 3, 7}) {
    SCOPED_TRACE("OPT=" + std::to_string(opt));
    std::optional<FitRun> own;
    if (opt != 1) own.emplace("examples/threepl.dat", "threepl.dat", input(opt));
    const std::string& lst = own ? own->listing : base.listing;
    const double m2ll = vt_e2e::printed_m2ll(lst);
    EXPECT_NEAR(m2ll, 22227.72, 0.02) << lst;
    EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), NONE) << lst;
    const auto rows = main_rows(lst);
    ASSERT_EQ(rows.size(), 12u) << lst;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool on_bound = i == 5 || i == 7 || i == 11;
      SCOPED_TRACE("item " + std::to_string(i + 1));
      ASSERT_EQ(rows[i].est.size(), 4u);
      ASSERT_EQ(rows[i].se.size(), 3u);
      EXPECT_EQ(rows[i].est[0] == "0.010#", on_bound) << rows[i].est[0];
      EXPECT_EQ(rows[i].se[0] == "BOUND", on_bound) << rows[i].se[0];
      const double c = std::stod(rows[i].est[0]);
      EXPECT_GE(c, 0.01);
      EXPECT_LE(c, 0.99);
      for (std::size_t k = on_bound ? 1 : 0; k < 3; ++k) {
        const double s = std::stod(rows[i].se[k]), s1 = std::stod(base_rows[i].se[k]);
        // L-BFGS-B stops 0.003 short of the others on the flat ridge of item
        // 3's asymptote, whose s.e. differs by 4% there; a Hessian left in the
        // minimiser's own coordinates would be off by a factor of two or more.
        EXPECT_NEAR(s, s1, 0.003 + 0.05 * s1) << "s.e. " << k + 1;
      }
    }
  }
}

}  // namespace
