// Scalability coefficients against the textbook formulas computed in R
// (tests/fixtures/mokken_ref.R), closed cases (Guttman data, independent
// items), frequency weights, and the rules of the automated item selection.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analyses/mokken.h"
#include "control/stored_run.h"
#include "core/records.h"

namespace {

constexpr int32_t MISS = 998;

// Responses of a case-by-item table, column-major.
struct Data {
  int32_t n = 0, ni = 0;
  std::vector<int32_t> y;  // column-major
  std::vector<int32_t> f;  // weights
  Data(int32_t rows, int32_t items) : n(rows), ni(items), y(static_cast<std::size_t>(rows) * items), f(rows, 1) {}
  int32_t& at(int32_t r, int32_t i) { return y[static_cast<std::size_t>(i) * n + r]; }
};

struct Coefs {
  std::vector<double> cov, covmax, w, hij, zij, hi, zi;
  vt::mokken_totals t;
};

Coefs compute(const Data& d, bool weighted = false) {
  Coefs c;
  const std::size_t p = vt::mokken_packed(d.ni);
  c.cov.resize(p);
  c.covmax.resize(p);
  c.w.resize(p);
  c.hij.resize(p);
  c.zij.resize(p);
  c.hi.resize(d.ni);
  c.zi.resize(d.ni);
  const int32_t span = vt::mokken_span(d.y.data(), d.n, d.n, d.ni, MISS);
  std::vector<double> scratch(vt::mokken_scratch(span));
  vt::mokken_pairs(d.y.data(), d.n, d.n, d.ni, weighted ? d.f.data() : nullptr, MISS, span, c.cov.data(),
                   c.covmax.data(), c.w.data(), scratch.data());
  c.t = vt::mokken_coefficients(d.ni, c.cov.data(), c.covmax.data(), c.w.data(), c.hij.data(), c.zij.data(),
                                c.hi.data(), c.zi.data());
  return c;
}

Data reference_data(bool with_missing) {
  const int rows[12][4] = {{0, 0, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 0}, {2, 1, 1, 1}, {2, 2, 1, 2}, {0, 1, 0, 0},
                           {1, 1, 2, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {0, 0, 0, 1}, {1, 2, 1, 2}, {2, 2, 2, 2}};
  Data d(12, 4);
  for (int r = 0; r < 12; ++r)
    for (int i = 0; i < 4; ++i) d.at(r, i) = rows[r][i];
  if (with_missing) {
    d.at(1, 0) = 999;
    d.at(4, 2) = 999;
    d.at(8, 1) = 999;
    d.at(8, 3) = 999;
  }
  return d;
}

struct Ref {
  double hij[6], zij[6], hi[4], zi[4], H, Z;
};

TEST(MokkenCoefficients, EqualTheTextbookFormulasComputedInR) {
  // Pairs in the order 12 13 14 23 24 34.
  const Ref complete{{0.707317073170732, 0.714285714285714, 0.707317073170732, 0.571428571428571,
                      0.566265060240964, 0.571428571428571},
                     {2.20136154829629, 2.1174738846498, 2.20136154829629, 1.78345812722538, 1.87808873670727,
                      1.78345812722538},
                     {0.709677419354839, 0.614457831325301, 0.619047619047619, 0.614457831325301},
                     {3.75979746790543, 3.38348364678324, 3.28757350258268, 3.38348364678324},
                     0.639278557114228,
                     4.88389564381087};
  // Four missing responses, left out pair by pair.
  const Ref missing{{0.827586206896552, 0.710144927536232, 0.666666666666667, 0.666666666666667,
                     0.666666666666667, 0.591836734693878},
                    {2.31656202751603, 2.1304347826087, 1.86500961648063, 1.86500961648063, 1.96459897251501,
                     1.49622417406599},
                    {0.732620320855615, 0.720758693361433, 0.662921348314607, 0.644246803779878},
                    {3.63773796270586, 3.54323443893624, 3.19424861752828, 3.06950989750012},
                    0.691390041493776,
                    4.756253254004};
  const int pi[6] = {1, 1, 1, 2, 2, 3}, pj[6] = {2, 3, 4, 3, 4, 4};
  for (bool miss : {false, true}) {
    SCOPED_TRACE(miss ? "missing" : "complete");
    const Ref& r = miss ? missing : complete;
    const Coefs c = compute(reference_data(miss));
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(c.hij[vt::mokken_at(pi[k], pj[k])], r.hij[k], 1e-12) << k;
      EXPECT_NEAR(c.zij[vt::mokken_at(pi[k], pj[k])], r.zij[k], 1e-12) << k;
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(c.hi[i], r.hi[i], 1e-12);
      EXPECT_NEAR(c.zi[i], r.zi[i], 1e-12);
    }
    EXPECT_NEAR(c.t.H, r.H, 1e-12);
    EXPECT_NEAR(c.t.Z, r.Z, 1e-6);  // single precision
  }
}

TEST(MokkenCoefficients, GuttmanDataGiveOneAndIndependentItemsNearZero) {
  // Guttman-perfect binary items of increasing difficulty: item k is right
  // exactly when the case's score reaches k.
  Data g(60, 5);
  for (int r = 0; r < 60; ++r)
    for (int i = 0; i < 5; ++i) g.at(r, i) = (r % 6) > i ? 1 : 0;
  const Coefs cg = compute(g);
  EXPECT_NEAR(cg.t.H, 1.0, 1e-12);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(cg.hi[i], 1.0, 1e-12);

  // Independent items with different difficulties: H is 0 up to sampling error.
  Data u(20000, 5);
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> unif;
  const double p[5] = {0.2, 0.4, 0.5, 0.6, 0.8};
  for (int r = 0; r < u.n; ++r)
    for (int i = 0; i < 5; ++i) u.at(r, i) = unif(gen) < p[i] ? 1 : 0;
  const Coefs cu = compute(u);
  EXPECT_LT(std::fabs(cu.t.H), 0.03);
  EXPECT_LT(std::fabs(cu.t.Z), 3.5);  // a standard normal under independence
}

TEST(MokkenCoefficients, AFrequencyCountsAsThatManyCases) {
  Data d = reference_data(true);
  // Rows 0 and 3 weighted 3 and 2 equal the table with those rows repeated.
  Data rep(d.n + 3, d.ni);
  for (int i = 0; i < d.ni; ++i) {
    for (int r = 0; r < d.n; ++r) rep.at(r, i) = d.at(r, i);
    rep.at(d.n, i) = rep.at(d.n + 1, i) = d.at(0, i);
    rep.at(d.n + 2, i) = d.at(3, i);
  }
  d.f[0] = 3;
  d.f[3] = 2;
  const Coefs a = compute(d, true), b = compute(rep);
  for (std::size_t k = 0; k < a.hij.size(); ++k) {
    EXPECT_NEAR(a.hij[k], b.hij[k], 1e-12);
    EXPECT_NEAR(a.zij[k], b.zij[k], 1e-12);
  }
  EXPECT_NEAR(a.t.H, b.t.H, 1e-12);
}

// Pair statistics given directly: every pair's covariance is its H (largest
// covariance 1) with a tiny sampling variance, so every Z is large.
struct Pairs {
  int32_t ni;
  std::vector<double> cov, covmax, w, hij, zij;
  explicit Pairs(int32_t n, double h = 0.0) : ni(n) {
    const std::size_t p = vt::mokken_packed(n);
    cov.assign(p, h);
    covmax.assign(p, 1.0);
    w.assign(p, 1e-4);
    for (int32_t i = 1; i <= n; ++i) cov[vt::mokken_at(i, i)] = w[vt::mokken_at(i, i)] = 1.0;
  }
  void set(int32_t i, int32_t j, double h) { cov[vt::mokken_at(i, j)] = h; }
  vt::mokken_selection select() {
    hij.resize(cov.size());
    zij.resize(cov.size());
    std::vector<double> hi(ni), zi(ni);
    vt::mokken_coefficients(ni, cov.data(), covmax.data(), w.data(), hij.data(), zij.data(), hi.data(), zi.data());
    return vt::mokken_select(ni, cov.data(), covmax.data(), w.data(), hij.data(), zij.data());
  }
};

std::vector<int32_t> items_of(const vt::mokken_selection& s) {
  std::vector<int32_t> v;
  for (const auto& st : s.steps) v.push_back(st.item);
  return v;
}

TEST(MokkenSelection, StartPairAndCandidateTieRules) {
  {
    // The best pair {3, 5}: scanned last as (5, 3), so item 5 comes first.
    Pairs p(5, 0.1);
    p.set(3, 5, 0.8);
    const auto s = p.select();
    ASSERT_GE(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].item, 5);
    EXPECT_EQ(s.steps[1].item, 3);
    EXPECT_NEAR(s.steps[0].h, 0.8, 1e-12);
  }
  {
    // Equal start pairs {1, 4} and {2, 4}: the larger lower item wins.
    Pairs p(4, 0.0);
    p.set(1, 4, 0.8);
    p.set(2, 4, 0.8);
    const auto s = p.select();
    ASSERT_GE(s.steps.size(), 2u);
    EXPECT_EQ(items_of(s)[0], 4);
    EXPECT_EQ(items_of(s)[1], 2);
  }
  {
    // Start {1, 2}; items 3 and 4 give the same scale H: item 3 joins first.
    Pairs p(4, 0.5);
    p.set(1, 2, 0.9);
    const auto s = p.select();
    EXPECT_EQ(items_of(s), (std::vector<int32_t>{2, 1, 3, 4}));
    EXPECT_EQ(s.scales, 1);  // the last free item joined: no further scale
    EXPECT_FALSE(s.less_than_two);
  }
  {
    // A pair coefficient of exactly 0.3 starts no scale.
    Pairs p(3, 0.0);
    p.set(1, 2, 0.3);
    const auto s = p.select();
    EXPECT_TRUE(s.steps.empty());
    EXPECT_TRUE(s.less_than_two);
    EXPECT_EQ(s.scales, 1);
  }
}

TEST(MokkenSelection, TwoScalesOfSyntheticDataAreFound) {
  // Items 1, 3, 5, 7 follow one trait and items 2, 4, 6, 8 another,
  // independent one (steep logistic curves, different difficulties).
  Data d(3000, 8);
  std::mt19937_64 gen(5);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  const double b[4] = {-1.0, -0.3, 0.3, 1.0};
  for (int r = 0; r < d.n; ++r) {
    const double t[2] = {z(gen), z(gen)};
    for (int i = 0; i < 8; ++i) {
      const double pr = 1.0 / (1.0 + std::exp(-3.0 * (t[i % 2] - b[i / 2])));
      d.at(r, i) = u(gen) < pr ? 1 : 0;
    }
  }
  const Coefs c = compute(d);
  const auto s = vt::mokken_select(8, c.cov.data(), c.covmax.data(), c.w.data(), c.hij.data(), c.zij.data());
  ASSERT_EQ(s.scale_of.size(), 8u);
  const int32_t first = s.scale_of[0], second = s.scale_of[1];
  EXPECT_NE(first, second);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.scale_of[i], i % 2 == 0 ? first : second) << "item " << i + 1;
  EXPECT_EQ(s.scales, 2);  // the last free item joined the second scale
  EXPECT_FALSE(s.less_than_two);
}

TEST(MokkenSelection, AnItemWithoutVarianceNeverJoins) {
  // Items 1..3 form a Guttman scale; item 4 is constant.
  Data d(40, 4);
  for (int r = 0; r < 40; ++r) {
    for (int i = 0; i < 3; ++i) d.at(r, i) = (r % 4) > i ? 1 : 0;
    d.at(r, 3) = 1;
  }
  const Coefs c = compute(d);
  EXPECT_TRUE(std::isnan(c.hi[3]));
  const auto s = vt::mokken_select(4, c.cov.data(), c.covmax.data(), c.w.data(), c.hij.data(), c.zij.data());
  EXPECT_EQ(s.scale_of, (std::vector<int32_t>{1, 1, 1, 0}));
}

// The listing of a whole analysis on a pattern matrix.
std::vector<std::string> run_listing(const Data& d) {
  vt_test::StoredRun run;
  vt::iymat iy;
  iy.resize(d.n, d.ni + 1);
  for (int r = 0; r < d.n; ++r) {
    for (int i = 0; i < d.ni; ++i) iy(r + 1, i + 1) = d.y[static_cast<std::size_t>(i) * d.n + r];
    iy(r + 1, d.ni + 1) = d.f[r];
  }
  std::string labels;
  for (int i = 1; i <= d.ni; ++i) {
    std::string l = "Q" + std::to_string(i);
    l.resize(32, ' ');
    labels += l;
  }
  vt::mokken(labels.data(), nullptr, iy);
  return run.lines();
}

TEST(MokkenListing, CoefficientsThenScalesAsTheyJoin) {
  // Two items in Guttman order form the only scale.
  // Twenty cases, proportions 0.7 and 0.4: r = 0.5345, Z = sqrt(19) r.
  Data d(20, 2);
  for (int r = 0; r < 20; ++r) {
    d.at(r, 0) = r >= 6 ? 1 : 0;
    d.at(r, 1) = r >= 12 ? 1 : 0;
  }
  const std::vector<std::string> want = {"",
                                         " HI",
                                         "    1.000    1.000",
                                         "",
                                         " H",
                                         "       1.000",
                                         "",
                                         " ZI",
                                         "    2.330    2.330",
                                         "",
                                         " Z",
                                         "       2.330",
                                         "",
                                         " ZC            2.000",
                                         "",
                                         " LOWBND        0.300",
                                         "",
                                         " SCALE   1",
                                         "           ITEM Q2           H =   1.000",
                                         "           ITEM Q1           H =   1.000",
                                         "",
                                         " SCALE   2",
                                         "",
                                         "LESS THAN TWO ITEMS TO BE SELECTED"};
  EXPECT_EQ(run_listing(d), want);

  // Items that all fail the start-pair test: no item is listed.
  Data u(10, 3);
  for (int r = 0; r < 10; ++r)
    for (int i = 0; i < 3; ++i) u.at(r, i) = ((r >> i) & 1);
  const auto lines = run_listing(u);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], " SCALE   1");
  EXPECT_EQ(lines.back(), "LESS THAN TWO ITEMS TO BE SELECTED");
}

}  // namespace
