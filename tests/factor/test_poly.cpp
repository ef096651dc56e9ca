// The polychoric stage: the discrete-variable table, the BINARY check, the
// tetrachoric and polychoric paths with their printout and the side file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/records.h"
#include "core/units.h"
#include "factor/poly.h"
#include "factor/polychoric.h"
#include "factor/tetrachoric.h"
#include "numeric/probfun.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace {

using namespace vt;
using Lines = std::vector<std::string>;

// Items as columns of a case matrix with a weight column, labels and the
// listing (and side file) captured.
struct Stage {
  std::vector<std::vector<int32_t>> cols;  // one per item
  std::vector<int32_t> weight, ncat, order;
  std::string labels = std::string(32 * 20, ' ');
  std::vector<double> R;
  std::string listing, side;
  int C = 0;  // the run's category count; 0: the largest of ncat

  explicit Stage(const std::vector<int>& cats) {
    vt_test::reset_run();
    polyto.POLYRC = 0.5;
    for (std::size_t i = 0; i < cats.size(); ++i) {
      ncat.push_back(cats[i]);
      order.push_back(int32_t(i + 1));
      label(int(i + 1), "ITEM" + std::to_string(i + 1));
    }
    cols.resize(cats.size());
  }
  void label(int v, const std::string& s) { labels.replace(std::size_t(32 * (v - 1)), s.size(), s); }
  void add(const std::vector<int32_t>& resp, int32_t w = 1) {
    for (std::size_t i = 0; i < cols.size(); ++i) cols[i].push_back(resp[i]);
    weight.push_back(w);
  }
  int n() const { return int(weight.size()); }
  void run(bool with_side = false) {
    std::vector<int32_t> iy;
    for (const auto& c : cols) iy.insert(iy.end(), c.begin(), c.end());
    iy.insert(iy.end(), weight.begin(), weight.end());
    int c = C;
    if (c == 0)
      for (int k : ncat) c = std::max(c, k);
    const int ni = int(cols.size());
    R.assign(std::size_t(ni * (ni + 1) / 2), -7.0);  // what the stage leaves untouched shows
    poly_input in{ni, n(), iy.data(), n(), ncat.data(), c, labels.data(), order.data()};
    vt_test::TempDir dir;
    ASSERT_EQ(uopen(3, dir.file("listing"), OpenStatus::Unknown), 0);
    if (with_side) {
      ASSERT_EQ(uopen(html.ISIDUN, dir.file("side"), OpenStatus::Unknown), 0);
    }
    poly(in, R.data());
    uclose(3);
    listing = vt_test::slurp(dir.file("listing"));
    if (with_side) {
      uclose(html.ISIDUN);
      side = vt_test::slurp(dir.file("side"));
    }
  }
  Lines lines() const { return vt_test::lines_of(listing); }
  bool has(const std::string& s) const { return listing.find(s) != std::string::npos; }
  int count(const std::string& s) const {
    int k = 0;
    for (auto p = listing.find(s); p != std::string::npos; p = listing.find(s, p + 1)) ++k;
    return k;
  }
};

std::string tabrow(int v, const std::string& lab, int k, int code, int cnt, double pct) {
  return "  " + fmt_I(v, 3) + "   " + (lab + std::string(8, ' ')).substr(0, 8) + fmt_I(k, 5) + fmt_I(code, 12) +
         fmt_I(cnt, 12) + fmt_F(pct, 10, 3);
}
std::string tabmore(int code, int cnt, double pct) {
  return std::string(21, ' ') + fmt_I(code, 12) + fmt_I(cnt, 12) + fmt_F(pct, 10, 3);
}

TEST(PolyStage, DiscreteVariableTable) {
  // Item 1 binary (codes 0 and 1), item 2 with four categories of which 2 is
  // unused; one missing response is left out of the counts, not out of N; the
  // counts are unweighted.
  Stage s({2, 4});
  s.add({0, 1}, 3);
  s.add({1, 3});
  s.add({1, 4});
  s.add({0, 999});
  s.run();
  const Lines want = {"", "", "", "   YOUR MODEL HAS SPECIFIED CATEGORICAL VARIABLES", "",
                      "        TOTAL NUMBER OF VARIABLES ARE         2", "", "", "",
                      "        INFORMATION ON DISCRETE VARIABLES", "", "   VARIABLE",
                      "  NO.    NAME   CATEGORIES    CODE   FREQUENCY   PERCENT", "",
                      tabrow(1, "ITEM1", 2, 0, 2, 50.0), tabmore(1, 2, 50.0), "",
                      tabrow(2, "ITEM2", 4, 1, 1, 25.0), tabmore(2, 0, 0.0), tabmore(3, 1, 25.0),
                      tabmore(4, 1, 25.0)};
  const Lines got = s.lines();
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(Lines(got.begin(), got.begin() + long(want.size())), want);
}

TEST(PolyStage, BinaryDeclarationWithAThreeCategoryItem) {
  Stage s({2, 3, 3});
  polyto.BINARY = LTRUE;
  for (int c = 0; c < 6; ++c) s.add({c % 2, 1 + c % 3, 1 + (c + 1) % 3});
  s.run();
  EXPECT_EQ(error.KILL, 1);
  EXPECT_EQ(s.count(" *** ERROR *** A BINARY CATEGORICAL VARIABLE (ABOVE)"), 1);
  EXPECT_TRUE(s.has("\n" + std::string(15, ' ') + "HAS MORE THAN TWO GROUPS.\n"));
  // The full table comes first, and no correlation follows.
  EXPECT_LT(s.listing.find(tabmore(3, 2, 100.0 * 2 / 6)), s.listing.find("*** ERROR ***"));
  EXPECT_FALSE(s.has("CORRELATION"));
  for (double r : s.R) EXPECT_EQ(r, -7.0);
}

TEST(PolyStage, TetrachoricPathWeightsByTheFrequencyColumn) {
  Stage s({2, 2, 2});
  polyto.BINARY = LTRUE;
  // Item 1 x item 2: t11 = 30, t12 = 20, t21 = 10, t22 = 40 (item 1 the row),
  // given as weighted cases; item 3 = item 1 except in 10 cases.
  auto cell = [&](int a, int b, int w) { s.add({a, b, a}, w); };
  cell(0, 0, 30);
  cell(0, 1, 20);
  cell(1, 0, 10);
  cell(1, 1, 30);
  s.add({1, 1, 0}, 10);
  s.add({1, 1, 1}, 0);  // weight 0: left out
  s.run();
  EXPECT_EQ(error.KILL, 0);
  // Pair (2, 1): t(c1, c2) with item 1 the row of the table.
  EXPECT_NEAR(s.R[1], tetcrw(30, 20, 10, 40), 1e-12);
  EXPECT_NEAR(s.R[3], tetcrw(50, 0, 10, 40), 1e-12);  // pair (3, 1)
  EXPECT_NEAR(s.R[0], 1.0, 0.0);
  const std::size_t at = s.listing.find("\nTETROCHORIC CORRELATION\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(s.listing.substr(at - 1, 1), "\n");  // an empty line before the title
  EXPECT_NE(s.listing.find("ITEM1      ITEM2      ITEM3", at), std::string::npos);
  EXPECT_NE(s.listing.find("     ITEM2      " + fmt_F(s.R[1], 11, 3).substr(2) + fmt_F(1.0, 11, 3), at),
            std::string::npos);
}

// Cases from a trivariate normal with correlations rho, cut at the thresholds
// of each variable into ordered categories (binary items coded 0/1).
Stage simulated(const std::vector<std::vector<double>>& cuts, const double rho[3], int n, unsigned seed) {
  std::vector<int> cats;
  for (const auto& c : cuts) cats.push_back(int(c.size()) + 1);
  Stage s(cats);
  // Cholesky factor of [[1, r21, r31], [r21, 1, r32], [r31, r32, 1]].
  const double l11 = 1, l21 = rho[0], l22 = std::sqrt(1 - l21 * l21), l31 = rho[1],
               l32 = (rho[2] - l31 * l21) / l22, l33 = std::sqrt(1 - l31 * l31 - l32 * l32);
  std::mt19937_64 g(seed);
  std::normal_distribution<double> z;
  for (int c = 0; c < n; ++c) {
    const double e1 = z(g), e2 = z(g), e3 = z(g);
    const double x[3] = {l11 * e1, l21 * e1 + l22 * e2, l31 * e1 + l32 * e2 + l33 * e3};
    std::vector<int32_t> r;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      int k = 1;
      for (double t : cuts[i]) k += x[i] > t;
      r.push_back(cuts[i].size() == 1 ? k - 1 : k);
    }
    s.add(r);
  }
  return s;
}

TEST(PolyStage, PolychoricPathRecoversKnownCorrelations) {
  const std::vector<std::vector<double>> cuts = {{-0.8, 0.2, 1.0}, {0.3}, {-1.0, -0.2, 0.5, 1.2}};
  const double rho[3] = {0.6, 0.4, -0.3};  // (2,1), (3,1), (3,2)
  Stage s = simulated(cuts, rho, 6000, 11);
  s.run(true);
  EXPECT_EQ(error.KILL, 0);
  EXPECT_NEAR(s.R[0], 1.0, 0.0);
  EXPECT_NEAR(s.R[1], rho[0], 0.05);
  EXPECT_NEAR(s.R[3], rho[1], 0.05);
  EXPECT_NEAR(s.R[4], rho[2], 0.05);
  EXPECT_FALSE(s.has("FAILED TO CONVERGE"));
  EXPECT_FALSE(s.has("INCIDENTS"));
  // The average thresholds: one line per variable, the binary variable with one.
  const std::size_t at = s.listing.find("  NO.    NAME       AVERAGE THRESHOLDS\n\n");
  ASSERT_NE(at, std::string::npos);
  const Lines rows = vt_test::lines_of(s.listing.substr(at));
  for (int i = 0; i < 3; ++i) {
    const std::string& r = rows[std::size_t(2 + i)];
    EXPECT_EQ(r.substr(0, 17), "  " + fmt_I(i + 1, 3) + "   ITEM" + std::to_string(i + 1) + "    ");
    ASSERT_EQ(r.size(), 17 + 9 * cuts[std::size_t(i)].size()) << r;
    for (std::size_t m = 0; m < cuts[std::size_t(i)].size(); ++m)
      EXPECT_NEAR(std::stod(r.substr(17 + 9 * m, 9)), cuts[std::size_t(i)][m], 0.06) << r;
  }
  EXPECT_NE(s.listing.find("  POLYCHORIC CORRELATION MATRIX BETWEEN DISCRETE VARIABLES\n\n\n\n"), std::string::npos);
  // The side file: the marker line, the sizes, one record of thresholds per variable.
  const Lines side = vt_test::lines_of(s.side);
  ASSERT_EQ(side.size(), 5u);
  EXPECT_EQ(side[0], ">AVERAGE THRESHOLDS OF DISCRETE VARIABLES");
  EXPECT_EQ(side[1], "D       " + fmt_I(3, 8) + fmt_I(4, 8));  // NC and C - 1
  EXPECT_EQ(side[2].size(), 39u);
  EXPECT_EQ(side[3].size(), 13u);
  EXPECT_EQ(side[4].size(), 52u);
  EXPECT_NEAR(std::stod(side[3]), std::stod(rows[3].substr(17, 9)), 1e-4);
}

TEST(PolyStage, FrequencyWeightsEqualRepeatedCases) {
  const std::vector<std::vector<double>> cuts = {{-0.5, 0.6}, {0.0, 0.9}, {-0.4}};
  const double rho[3] = {0.5, 0.3, 0.2};
  Stage a = simulated(cuts, rho, 400, 5);
  Stage b = a;
  for (int c = 0; c < a.n(); c += 3) {  // every third case twice: once repeated, once weighted
    b.add({a.cols[0][std::size_t(c)], a.cols[1][std::size_t(c)], a.cols[2][std::size_t(c)]});
    a.weight[std::size_t(c)] = 2;
  }
  a.run();
  b.run();
  for (std::size_t k = 0; k < a.R.size(); ++k) EXPECT_NEAR(a.R[k], b.R[k], 1e-9) << k;
  EXPECT_NE(a.R[1], 0.0);
}

TEST(PolyStage, OneItemHasUnitMatrixAndMarginalThresholds) {
  Stage s({3});
  for (int c = 0; c < 10; ++c) s.add({c < 2 ? 1 : (c < 7 ? 2 : 3)});
  s.run();
  ASSERT_EQ(s.R.size(), 1u);
  EXPECT_EQ(s.R[0], 1.0);
  const std::string line = "    1   ITEM1    " + fmt_F(gauinv(0.2), 9, 4) + fmt_F(gauinv(0.7), 9, 4);
  EXPECT_TRUE(s.has("\n" + line + "\n")) << s.listing;
}

// The tables hold the run's category count: an item with more categories
// (a caller whose count misses some) is refused with a listing error before
// any table is filled.
TEST(PolyStage, AnItemWithMoreCategoriesThanTheTablesIsRefused) {
  Stage s({4, 3});
  s.C = 3;
  for (int c = 0; c < 20; ++c) s.add({1 + c % 4, 1 + c % 3});
  s.run();
  EXPECT_EQ(error.KILL, 1);
  EXPECT_TRUE(s.has(" *** ERROR *** THE CATEGORICAL VARIABLE ITEM1    HAS     4 CATEGORIES,\n"
                    "               MORE THAN THE   3 OF THE RUN; NO POLYCHORIC CORRELATIONS ARE COMPUTED."))
      << s.listing;
  EXPECT_FALSE(s.has("INFORMATION ON DISCRETE VARIABLES"));
  EXPECT_EQ(s.R, (std::vector<double>{-7.0, -7.0, -7.0}));
}

// A category that no case of a pair shows takes no half cases: the pair is
// the maximum-likelihood estimate of its table without that category
// (polychoric_ref.R, table empty_category, as polycor::polychor drops an empty
// row), the thresholds around the empty category equal. The same cases with the
// gap closed (category 4 coded 3) give the same correlation and thresholds.
TEST(PolyStage, AnEmptyCategoryHasNoCasesOfItsOwn) {
  const int table[4][3] = {{30, 12, 4}, {14, 25, 10}, {0, 0, 0}, {5, 13, 31}};
  Stage gap({4, 3}), closed({3, 3});
  for (int a = 1; a <= 4; ++a)
    for (int b = 1; b <= 3; ++b)
      for (int c = 0; c < table[a - 1][b - 1]; ++c) {
        gap.add({a, b});
        closed.add({a == 4 ? 3 : a, b});
      }
  gap.run();
  closed.run();
  EXPECT_EQ(error.KILL, 0);
  EXPECT_NEAR(gap.R[1], 0.666808, 2e-3);
  EXPECT_NEAR(gap.R[1], closed.R[1], 1e-12);
  EXPECT_TRUE(gap.has("\n" + tabmore(3, 0, 0.0) + "\n")) << gap.listing;
  EXPECT_FALSE(gap.has("INCIDENTS"));
  const std::size_t at = gap.listing.find("  NO.    NAME       AVERAGE THRESHOLDS\n\n");
  ASSERT_NE(at, std::string::npos);
  const Lines rows = vt_test::lines_of(gap.listing.substr(at));
  const std::vector<std::vector<double>> want = {{-0.468556, 0.405360, 0.405360}, {-0.411308, 0.482861}};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string& r = rows[2 + i];
    ASSERT_EQ(r.size(), 17 + 9 * want[i].size()) << r;
    for (std::size_t m = 0; m < want[i].size(); ++m) EXPECT_NEAR(std::stod(r.substr(17 + 9 * m, 9)), want[i][m], 2e-3) << r;
  }
  EXPECT_EQ(rows[2].substr(26, 18), rows[2].substr(26, 9) + rows[2].substr(26, 9));  // the two equal thresholds
  EXPECT_NE(closed.listing.find(rows[3]), std::string::npos);  // the other item's thresholds as with the gap closed
}

TEST(PolyStage, PairWithEmptyCellsCountsOneIncident) {
  // Two binary items in perfect agreement, a third unrelated: one pair has
  // empty cells and counts once; its correlation stays inside the bound.
  Stage s({2, 2, 2});
  for (int c = 0; c < 40; ++c) s.add({c % 2, c % 2, (c / 2) % 2});
  s.run();
  EXPECT_EQ(s.count(" IN CALCULATING POLYCHORIC CORRELATIONS, THERE ARE    1 INCIDENTS THAT 0.5 HAS TO BE ADDED TO "
                    "EMPTY CELLS."),
            1);
  EXPECT_LE(std::fabs(s.R[1]), f32(0.9999));
  EXPECT_GT(s.R[1], 0.99);
  EXPECT_FALSE(s.has("SINCE ALL CATEGORICAL"));  // no pair failed
}

TEST(PolyStage, FailedPairsAreNamedAndBinaryRunsGetTheHint) {
  // Every pair stopped after one iteration: the message names variable i,
  // then j, in pair order; the values reached still count.
  const std::vector<std::vector<double>> cuts = {{0.1}, {-0.3}, {0.4}};
  const double rho[3] = {0.5, 0.3, 0.2};
  Stage s = simulated(cuts, rho, 300, 3);
  s.label(1, "FIRST");
  s.label(2, "SECOND");
  s.label(3, "THIRD");
  std::vector<int32_t> iy;
  for (const auto& c : s.cols) iy.insert(iy.end(), c.begin(), c.end());
  polyc_settings set;
  set.maxit = 1;
  set.crit = 1e-14;
  polycd_scratch w;
  w.size(2);
  std::vector<double> P = {1, 0, 1, 0, 0, 1}, T(9), ntab(4);
  vt_test::TempDir dir;
  ASSERT_EQ(uopen(3, dir.file("listing"), OpenStatus::Unknown), 0);
  polyc(3, s.n(), iy.data(), s.n(), s.weight.data(), s.ncat.data(), 2, set, s.labels.data(), s.order.data(), P.data(),
        T.data(), ntab.data(), w);
  uclose(3);
  const std::string want = "\n *** POLYCHORIC CORRELATION FAILED TO CONVERGE FOR VARIABLES SECOND   FIRST   \n\n"
                           " *** POLYCHORIC CORRELATION FAILED TO CONVERGE FOR VARIABLES THIRD    FIRST   \n\n"
                           " *** POLYCHORIC CORRELATION FAILED TO CONVERGE FOR VARIABLES THIRD    SECOND  \n\n"
                           " SINCE ALL CATEGORICAL VARIABLES ARE BINARY, YOU MAY AVOID\n"
                           " THESE FAILURES BY USING BINARY = INSTEAD OF CATEGORICAL = .\n";
  EXPECT_EQ(vt_test::slurp(dir.file("listing")), want);
  EXPECT_NEAR(P[1], 0.5, 0.15);
  // Each average threshold divides the sum over its two pairs by NC - 1 = 2.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(T[std::size_t(i)], -5.0);
    EXPECT_NEAR(T[std::size_t(3 + i)], cuts[std::size_t(i)][0], 0.2);
  }
}

}  // namespace
