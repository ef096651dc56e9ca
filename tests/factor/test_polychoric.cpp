// Tetrachoric approximation, polychoric cell probabilities with their
// derivatives, and the maximum-likelihood estimate of one pair.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"
#include "factor/polychoric.h"
#include "factor/polyderiv.h"
#include "factor/tetrachoric.h"

namespace {

using namespace vt;

double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double dens(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

// P(a0 < X <= a1, b0 < Y <= b1) by composite Simpson over x of
// phi(x) [Phi((b1 - r x)/s) - Phi((b0 - r x)/s)], independent of bivnor.
double rect(double a0, double a1, double b0, double b1, double r) {
  a0 = std::max(a0, -9.0);
  a1 = std::min(a1, 9.0);
  const int m = 4000;
  const double h = (a1 - a0) / m, s = std::sqrt(1 - r * r);
  auto f = [&](double x) { return dens(x) * (Phi((b1 - r * x) / s) - Phi((b0 - r * x) / s)); };
  double sum = f(a0) + f(a1);
  for (int i = 1; i < m; ++i) sum += f(a0 + i * h) * (i % 2 ? 4 : 2);
  return sum * h / 3;
}

TEST(Tetrachoric, WorkedTables) {
  const struct {
    double t11, t12, t21, t22, r;
  } cases[] = {
      {40, 10, 10, 40, 0.7980}, {30, 20, 10, 40, 0.5878}, {25, 25, 25, 25, 0.0},
      {50, 0, 0, 50, 0.9995},   {0, 50, 50, 0, -0.9995},  {0, 0, 0, 0, 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(tetcrw(c.t11, c.t12, c.t21, c.t22), c.r, 5e-5) << c.t11 << " " << c.t12;
  // A constant variable still gets a finite value from the corrected odds ratio.
  const double r = tetcrw(60, 40, 0, 0);
  EXPECT_TRUE(std::isfinite(r));
  EXPECT_LT(std::fabs(r), 1.0);
}

// Case matrix of two binary columns and a weight column from the cells of a
// 2 x 2 table, each cell's cases given once with the cell count as weight, or
// as unit cases.
struct Cases {
  std::vector<int32_t> iy;
  int n = 0;
  Cases(const double t[4], bool weighted) {  // t11, t12, t21, t22: t(c_j, c_i)
    std::vector<int32_t> a, b, w;
    for (int cj = 0; cj < 2; ++cj)
      for (int ci = 0; ci < 2; ++ci) {
        const int cnt = int(t[2 * cj + ci]);
        for (int k = 0; k < (weighted ? 1 : cnt); ++k) {
          b.push_back(cj), a.push_back(ci), w.push_back(weighted ? cnt : 1);
        }
      }
    a.push_back(999), b.push_back(1), w.push_back(1);  // a missing response is not counted
    a.push_back(1), b.push_back(1), w.push_back(0);    // nor a case of weight 0
    n = int(a.size());
    // variable 1 is j (column 1), variable 2 is i
    iy = b;
    iy.insert(iy.end(), a.begin(), a.end());
    iy.insert(iy.end(), w.begin(), w.end());
  }
};

TEST(Tetrachoric, MatrixFromWeightedCases) {
  vt_test::reset_run();
  const double t[4] = {30, 20, 10, 40};
  for (bool weighted : {false, true}) {
    Cases c(t, weighted);
    std::vector<double> R(3), tables(12);
    std::vector<int32_t> cat(2);
    polybnw(2, c.n, c.iy.data(), c.n, c.iy.data() + 2 * c.n, cpmode.DMISS, R.data(), tables.data(), cat.data());
    EXPECT_DOUBLE_EQ(R[0], 1.0);
    EXPECT_DOUBLE_EQ(R[2], 1.0);
    EXPECT_NEAR(R[1], 0.5878, 5e-5) << weighted;
  }
  // No case counts (every weight 0): r = 0.
  Cases c(t, true);
  for (int k = 0; k < c.n; ++k) c.iy[std::size_t(2 * c.n + k)] = 0;
  std::vector<double> R(3), tables(12);
  std::vector<int32_t> cat(2);
  polybnw(2, c.n, c.iy.data(), c.n, c.iy.data() + 2 * c.n, cpmode.DMISS, R.data(), tables.data(), cat.data());
  EXPECT_EQ(R[1], 0.0);
}

TEST(PolyDeriv, BivariateDensity) {
  // Closed form at a few points; 0 when |r| = 1.
  for (double r : {-0.7, 0.0, 0.3, 0.95}) {
    const double x = 0.4, y = -1.1, s = 1 - r * r;
    const double want = std::exp(-(x * x + y * y - 2 * r * x * y) / (2 * s)) / (2 * M_PI * std::sqrt(s));
    EXPECT_NEAR(z2(x, y, r), want, 1e-14) << r;
  }
  EXPECT_EQ(z2(0.5, 0.5, 1.0), 0.0);
  EXPECT_EQ(z2(0.5, 0.5, -1.0), 0.0);
  EXPECT_EQ(z2(40.0, -40.0, 0.5), 0.0);  // beyond the exponent limit
}

// Thresholds of a 3 x 4 table (C = 4, ldt = 5).
struct Pair {
  int k1 = 3, k2 = 4, C = 4;
  std::vector<double> tau = std::vector<double>(10, 0.0);
  Pair() {
    const double r0[] = {-5, -0.6, 0.35, 5}, r1[] = {-5, -0.8, 0.05, 0.7, 5};
    for (int m = 0; m < 4; ++m) tau[std::size_t(m)] = r0[m];
    for (int m = 0; m < 5; ++m) tau[std::size_t(5 + m)] = r1[m];
  }
  std::vector<double> probs(double rho) {
    std::vector<double> p(16), F(25);
    sprob(k1, k2, tau.data(), 5, rho, p.data(), C, F.data());
    return p;
  }
};

TEST(PolyDeriv, CellProbabilitiesMatchTheIntegral) {
  Pair q;
  for (double rho : {-0.8, 0.0, 0.45, 0.95}) {
    const auto p = q.probs(rho);
    double sum = 0;
    for (int b = 1; b <= q.k2; ++b)
      for (int a = 1; a <= q.k1; ++a) {
        const double lo0 = a == 1 ? -40 : q.tau[std::size_t(a - 1)], hi0 = a == q.k1 ? 40 : q.tau[std::size_t(a)];
        const double lo1 = b == 1 ? -40 : q.tau[std::size_t(5 + b - 1)],
                     hi1 = b == q.k2 ? 40 : q.tau[std::size_t(5 + b)];
        EXPECT_NEAR(p[std::size_t((b - 1) * 4 + a - 1)], rect(lo0, hi0, lo1, hi1, rho), 1e-5) << rho << " " << a << b;
        sum += p[std::size_t((b - 1) * 4 + a - 1)];
      }
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST(PolyDeriv, DerivativesMatchCentralDifferences) {
  Pair q;
  const int npar = q.k1 + q.k2 - 1;
  // Parameter l of theta -> its place in tau (the correlation last).
  auto place = [&](int l) { return l < q.k1 - 1 ? 1 + l : 5 + 1 + (l - (q.k1 - 1)); };
  // Strong positive correlations put weight on the corner of the lower bounds:
  // the derivatives stay exact there (no bound enters as a finite corner).
  for (double rho : {-0.95, -0.3, 0.0, 0.6, 0.9, 0.97}) {
    std::vector<double> D(16 * std::size_t(npar));
    sdpar(q.k1, q.k2, q.tau.data(), 5, rho, D.data(), q.C);
    const double h = 1e-5;
    for (int l = 0; l < npar; ++l) {
      std::vector<double> up, dn;
      if (l == npar - 1) {
        up = q.probs(rho + h), dn = q.probs(rho - h);
      } else {
        const std::size_t k = std::size_t(place(l));
        const double keep = q.tau[k];
        q.tau[k] = keep + h, up = q.probs(rho);
        q.tau[k] = keep - h, dn = q.probs(rho);
        q.tau[k] = keep;
      }
      for (int b = 1; b <= q.k2; ++b)
        for (int a = 1; a <= q.k1; ++a) {
          const std::size_t c = std::size_t((b - 1) * 4 + a - 1);
          const double fd = (up[c] - dn[c]) / (2 * h);
          EXPECT_NEAR(D[std::size_t(l) * 16 + c], fd, 1e-4) << "rho " << rho << " par " << l << " cell " << a << b;
        }
    }
    if (rho == 0.0) {
      // With rho = 0 the threshold derivative is phi(x) times the other
      // variable's marginal probability of the cell (sign by the edge).
      const double x = q.tau[1];  // tau(0, 2): upper edge of row 1
      const double pb = Phi(q.tau[5 + 2]) - Phi(q.tau[5 + 1]);
      EXPECT_NEAR(D[0 * 16 + (2 - 1) * 4 + 0], dens(x) * pb, 1e-12);
    }
  }
}

// A table in the layout of polycd: rows are the categories of the row variable.
struct Table {
  int k1, k2, C;
  std::vector<double> n;
  Table(int k1_, int k2_, const std::vector<double>& rows) : k1(k1_), k2(k2_), C(std::max(k1_, k2_)) {
    n.assign(std::size_t(C * C), 0.0);
    for (int a = 1; a <= k1; ++a)
      for (int b = 1; b <= k2; ++b) n[std::size_t((b - 1) * C + a - 1)] = rows[std::size_t((a - 1) * k2 + b - 1)];
  }
};

struct Fit {
  polycd_result r;
  std::vector<double> tau;
};
Fit estimate(Table t, const polyc_settings& set = {}) {
  polycd_scratch w;
  w.size(t.C);
  Fit f;
  f.tau.assign(std::size_t(2 * (w.C + 1)), 0.0);
  f.r = polycd(t.k1, t.k2, t.n.data(), f.tau.data(), set, w);
  return f;
}

TEST(Polychoric, AgreesWithMaximumLikelihoodReference) {
  // Frozen from tests/fixtures/polychoric_ref.R (polycor::polychor, ML = TRUE,
  // refined to the maximum of the log-likelihood).
  const struct {
    const char* name;
    int k1, k2;
    std::vector<double> rows;
    double rho;
    std::vector<double> rowcuts, colcuts;
    int corrected;
  } cases[] = {
      {"t3x4", 3, 4, {20, 15, 8, 3, 12, 25, 18, 9, 4, 11, 22, 30}, 0.573855,
       {-0.645009, 0.304253}, {-0.829541, -0.024777, 0.714919}, 0},
      {"t2x2", 2, 2, {40, 10, 10, 40}, 0.809017, {0.0}, {0.0}, 0},
      {"t5x3", 5, 3, {2, 9, 21, 5, 14, 17, 11, 16, 10, 19, 12, 6, 24, 7, 3}, -0.600475,
       {-0.912207, -0.292890, 0.247330, 0.868752}, {-0.390955, 0.460952}, 0},
      {"t4x4", 4, 4, {30, 6, 2, 1, 7, 28, 8, 2, 2, 9, 31, 6, 1, 2, 7, 35}, 0.855496,
       {-0.751149, -0.066040, 0.640511}, {-0.732527, -0.051678, 0.658175}, 0},
      // Two empty cells: 0.5 is added to each (the reference fits the corrected table).
      {"empty", 3, 3, {25, 5, 0, 6, 30, 4, 0, 7, 23}, 0.887903, {-0.506066, 0.506637}, {-0.478337, 0.593918}, 2},
  };
  for (const auto& c : cases) {
    const Fit f = estimate(Table(c.k1, c.k2, c.rows));
    const int ldt = int(f.tau.size() / 2);
    EXPECT_FALSE(f.r.failed) << c.name;
    EXPECT_GT(f.r.iterations, 0) << c.name;  // at least one step is always taken
    // At the maximum within 5e-6: a correlation stopped short of it moves the
    // factor analysis's chi-square by tenths. (What is left is that of the
    // bivariate normal probabilities, good to about 3e-9: on t5x3 it moves the
    // maximum 3e-6 along a ridge where the log-likelihood changes by 2e-9.)
    EXPECT_NEAR(f.r.rho, c.rho, 5e-6) << c.name;
    for (std::size_t m = 0; m < c.rowcuts.size(); ++m) EXPECT_NEAR(f.tau[1 + m], c.rowcuts[m], 5e-6) << c.name;
    for (std::size_t m = 0; m < c.colcuts.size(); ++m)
      EXPECT_NEAR(f.tau[std::size_t(ldt) + 1 + m], c.colcuts[m], 5e-6) << c.name;
    EXPECT_EQ(f.tau[0], -5.0);
    EXPECT_EQ(f.tau[std::size_t(c.k1)], 5.0);
    EXPECT_EQ(f.r.corrected, c.corrected) << c.name;
  }
}

TEST(Polychoric, PerfectAssociationStaysInside) {
  for (double sign : {1.0, -1.0}) {
    const std::vector<double> rows = sign > 0 ? std::vector<double>{50, 0, 0, 50} : std::vector<double>{0, 50, 50, 0};
    const Fit f = estimate(Table(2, 2, rows));
    EXPECT_LE(std::fabs(f.r.rho), f32(0.9999));
    EXPECT_GT(sign * f.r.rho, 0.99);
    EXPECT_EQ(f.r.corrected, 2);
  }
}

TEST(Polychoric, IterationLimitReportsFailureWithLastValues) {
  polyc_settings set;
  set.maxit = 1;
  set.crit = 1e-12;
  const Fit f = estimate(Table(3, 4, {20, 15, 8, 3, 12, 25, 18, 9, 4, 11, 22, 30}), set);
  EXPECT_TRUE(f.r.failed);
  EXPECT_EQ(f.r.iterations, 1);
  EXPECT_NEAR(f.r.rho, 0.5738, 0.05);  // one scoring step from the start is already close
}

TEST(Polychoric, ConstantVariableAndTrace) {
  // A variable with one observed category of two: its empty row is corrected,
  // the estimate stays finite and inside the bounds.
  const Fit c = estimate(Table(2, 3, {0, 0, 0, 10, 20, 15}));
  EXPECT_TRUE(std::isfinite(c.r.rho));
  EXPECT_LE(std::fabs(c.r.rho), f32(0.9999));
  EXPECT_EQ(c.r.corrected, 3);  // twice the 1.5 added to three cells
  // The trace: observed cells, start values, per-iteration blocks, summary and
  // standard errors, in that order.
  vt_test::reset_run();
  polyc_settings set;
  set.trace = true;
  vt_test::TempDir dir;
  ASSERT_EQ(uopen(3, dir.file("listing"), OpenStatus::Unknown), 0);
  const Fit f = estimate(Table(2, 2, {40, 10, 10, 40}), set);
  uclose(3);
  const std::string out = vt_test::slurp(dir.file("listing"));
  std::size_t at = 0;
  for (const char* s : {" NO. OF OBSERVED FREQUENCY IN EACH CELL:", " NL( 1, 2)=  10.0000", "  STARTING VALUE OF THRESHOLDS:",
                        " STARTING VALUE OF POLYCHORIC CORRELATION:", " LP= 0", " GRADIENT VECTOR:",
                        " ROOT MEAN SQUARE OF GRADIENT=", "   STEP HALVING SUMMARY:", " LLL= 1", " ITERATION SUMMARY",
                        " FINAL VALUE:", " POLYCHORIC CORRELATIONS", " STANDARD ERROR FOR THRESHOLDS:",
                        " STANDARD ERROR FOR POLYCHORIC CORRELATIONS"}) {
    const std::size_t p = out.find(s, at);
    ASSERT_NE(p, std::string::npos) << s;
    at = p;
  }
  // The standard error of rho (last line) against the ML standard error of
  // tests/fixtures/polychoric_ref.R (the 2 x 2 model is saturated, so the
  // expected and observed information agree).
  const auto lines = vt_test::lines_of(out);
  EXPECT_NEAR(std::stod(lines.back()), 0.073861, 5e-4);  // information of the last step
  EXPECT_NEAR(f.r.rho, 0.809017, 2e-3);
}

// A pair with a variable of no category, or of more categories than the
// scratch was sized for, is not estimated: it fails and leaves the thresholds
// and the table as they were (nothing is written outside the tables).
TEST(Polychoric, PairOutsideTheTablesIsNotEstimated) {
  const struct {
    int k1, k2;
  } cases[] = {{0, 1}, {1, 0}, {0, 0}, {0, 3}, {3, -1}, {4, 2}, {2, 4}};
  for (const auto& c : cases) {
    polycd_scratch w;
    w.size(3);
    std::vector<double> tau(std::size_t(2 * (w.C + 1)), 7.0), n(std::size_t(w.C * w.C), 1.0);
    const polycd_result r = polycd(c.k1, c.k2, n.data(), tau.data(), polyc_settings{}, w);
    EXPECT_TRUE(r.failed) << c.k1 << "x" << c.k2;
    EXPECT_EQ(r.rho, 0.0) << c.k1 << "x" << c.k2;
    EXPECT_EQ(tau, std::vector<double>(tau.size(), 7.0)) << c.k1 << "x" << c.k2;
    EXPECT_EQ(n, std::vector<double>(n.size(), 1.0)) << c.k1 << "x" << c.k2;
  }
}

TEST(Polychoric, MomentsOfTheCategoryIndices) {
  // 2 x 2 table with weights: closed-form weighted covariance.
  const Table t(2, 2, {3, 1, 2, 4});
  double mean[2], cov[3];
  xmcov2(2, 2, t.n.data(), t.C, mean, cov);
  // cases: (1,1)x3, (1,2)x1, (2,1)x2, (2,2)x4; W = 10
  EXPECT_NEAR(mean[0], 1.6, 1e-12);
  EXPECT_NEAR(mean[1], 1.5, 1e-12);
  EXPECT_NEAR(cov[0], (4 * 0.36 + 6 * 0.16) / 9, 1e-12);
  EXPECT_NEAR(cov[2], 10 * 0.25 / 9, 1e-12);
  EXPECT_NEAR(cov[1], (3 * 0.3 + 1 * -0.3 + 2 * -0.2 + 4 * 0.2) / 9, 1e-12);
}

}  // namespace
