// Monte-Carlo EM iterations: truncated-normal moments against numerical
// integration; recovery of simulated two-factor models (free, switched-off and
// fixed correlations, fixed loadings); the draws array past the growth limit
// of the sample size; the stopping rule; missing responses; patterns without a
// positive weight.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "bayes/mcem_entry.h"
#include "bayes/mcem_iter.h"
#include "numeric/probfun.h"
#include "numeric/rng.h"

namespace {

using namespace vt;

// ---------------------------------------------------------------- m2tnorm

// Mean and variance of N(mu, s^2) restricted to (lo, hi) by Simpson's rule.
void integrate(double mu, double s, double lo, double hi, double& mean, double& var) {
  const int n = 200000;
  const double h = (hi - lo) / n;
  double z = 0.0, m1 = 0.0, m2 = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double x = lo + i * h, u = (x - mu) / s;
    // Densities relative to the one at the nearer end keep far tails in range.
    const double ref = std::min(std::fabs((lo - mu) / s), std::fabs((hi - mu) / s));
    const double inside = (lo - mu) * (hi - mu) < 0.0 ? 0.0 : ref;
    const double f = std::exp(-0.5 * (u * u - inside * inside)) * (i == 0 || i == n ? 1 : i % 2 ? 4 : 2);
    z += f;
    m1 += f * x;
    m2 += f * x * x;
  }
  mean = m1 / z;
  var = m2 / z - mean * mean;
}

TEST(Mcem, TruncatedNormalMomentsMatchNumericalIntegration) {
  struct Case {
    double mu, s, a, b;
    trunc_kind kind;
  };
  const Case cases[] = {
      {0.3, 1.0, 0.5, 0.0, trunc_kind::below},     {-0.4, 1.3, 1.0, 0.0, trunc_kind::above},
      {0.0, 1.0, -0.7, 0.9, trunc_kind::between},  {1.2, 0.8, -2.0, -1.5, trunc_kind::between},
      {0.0, 1.0, 9.0, 0.0, trunc_kind::above},     // Phi(9) rounds to 1: the upper tail serves
      {0.0, 1.0, -9.5, 0.0, trunc_kind::below},    {2.0, 1.0, -4.0, -3.0, trunc_kind::between},
  };
  for (const Case& c : cases) {
    double mean = 0.0, var = 0.0, rm = 0.0, rv = 0.0;
    const double bounds[2] = {c.a, c.b};
    m2tnorm(c.mu, c.s, bounds, c.kind, mean, var);
    const double lo = c.kind == trunc_kind::below ? std::min(c.a, c.mu) - 14 * c.s : c.a;
    const double hi = c.kind == trunc_kind::above ? std::max(c.a, c.mu) + 14 * c.s
                      : c.kind == trunc_kind::below ? c.a : c.b;
    integrate(c.mu, c.s, lo, hi, rm, rv);
    EXPECT_NEAR(mean, rm, 1e-6 * (1 + std::fabs(rm))) << c.mu << " " << c.a << " " << int(c.kind);
    // The density's constant is held in single precision (relative 3e-8); in a
    // far tail the variance 1 - lambda (lambda - alpha) magnifies that.
    EXPECT_NEAR(var, rv, 1e-5) << c.mu << " " << c.a << " " << int(c.kind);
  }
  // Where the kept mass underflows, the moments stay finite and at the bound.
  double mean = 0.0, var = 0.0;
  const double far[2] = {45.0, 46.0};
  for (trunc_kind k : {trunc_kind::above, trunc_kind::between}) {
    m2tnorm(0.0, 1.0, far, k, mean, var);
    EXPECT_TRUE(std::isfinite(mean) && std::isfinite(var));
    EXPECT_NEAR(mean, 45.0, 0.05);
    EXPECT_GE(var, 0.0);
  }
  // A kind outside the three writes nothing.
  mean = 7.0;
  var = 8.0;
  m2tnorm(0.0, 1.0, far, static_cast<trunc_kind>(5), mean, var);
  EXPECT_EQ(mean, 7.0);
  EXPECT_EQ(var, 8.0);
  EXPECT_NEAR(dnorm(1.0, 0.0, 1.0), std::exp(-0.5) / std::sqrt(2.0 * M_PI), 1e-8);
}

// ---------------------------------------------------------------- simulated data

// Ordinal items: z = lambda . theta + e, e ~ N(0, 1), theta ~ N(0, R) with
// two factors of correlation rho; y = number of thresholds below z.
struct Sim {
  int J = 0, nf = 2, C = 0;
  std::vector<std::vector<double>> lam, th;  // per item
  double rho = 0.0;
  iymat IY;  // npat x (J+1)
  int npat = 0, N = 0;
  std::vector<int32_t> ncat;

  void simulate(int n, unsigned seed, double missing_share = 0.0, int missing_item = -1) {
    J = static_cast<int>(lam.size());
    C = 0;
    ncat.clear();
    for (const auto& t : th) {
      ncat.push_back(static_cast<int32_t>(t.size() + 1));
      C = std::max(C, static_cast<int>(t.size() + 1));
    }
    std::mt19937_64 g(seed);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> u;
    std::map<std::vector<int32_t>, int32_t> pats;
    for (int i = 0; i < n; ++i) {
      const double t1 = z(g), t2 = rho * t1 + std::sqrt(1 - rho * rho) * z(g);
      std::vector<int32_t> y(static_cast<std::size_t>(J));
      for (int j = 0; j < J; ++j) {
        const double zz = lam[j][0] * t1 + lam[j][1] * t2 + z(g);
        int c = 0;
        for (double b : th[j]) c += zz > b;
        // An item without thresholds is a single-category variable observed
        // on the latent scale: three times z, rounded.
        y[j] = th[j].empty() ? static_cast<int32_t>(std::lround(3.0 * zz)) : c;
      }
      if (missing_item >= 0 && u(g) < missing_share) y[missing_item] = 999;
      ++pats[y];
    }
    npat = static_cast<int>(pats.size());
    N = n;
    IY.resize(npat, J + 1);
    int p = 0;
    for (const auto& [y, f] : pats) {
      ++p;
      for (int j = 0; j < J; ++j) IY(p, j + 1) = y[j];
      IY(p, J + 1) = f;
    }
  }
};

// The inputs of one estimation: cumulative proportions among the answers,
// start thresholds their quantiles, loadings free (0.5) where free[j][d].
struct Fit {
  const Sim& s;
  std::vector<double> cum, tau0, lam0, psi0, R0, tau, lam, psi, R;
  std::vector<int32_t> fl, rfree, lcode;
  mcem_control c;
  mcem_result out;
  mcem_work w;

  Fit(const Sim& sim, const std::vector<std::vector<int>>& free, const std::vector<std::vector<double>>& fixed,
      double r0, bool rfree12)
      : s(sim) {
    const int J = s.J, nf = s.nf, C = s.C;
    cum.assign(static_cast<std::size_t>(J) * C, 0.0);
    tau0.assign(static_cast<std::size_t>(J) * (C - 1), 0.0);
    for (int j = 0; j < J; ++j) {
      double ans = 0.0;
      std::vector<double> cnt(static_cast<std::size_t>(C), 0.0);
      for (int p = 0; p < s.npat; ++p) {
        const int y = s.IY(p + 1, j + 1), f = s.IY(p + 1, J + 1);
        if (y >= 998 || s.ncat[j] < 2) continue;
        ans += f;
        for (int k = y; k < C; ++k) cnt[k] += f;
      }
      for (int k = 0; k < C && ans > 0; ++k) cum[static_cast<std::size_t>(k) * J + j] = cnt[k] / ans;
      for (int k = 0; k < s.ncat[j] - 1; ++k) tau0[static_cast<std::size_t>(k) * J + j] = gauinv(cnt[k] / ans);
    }
    lam0.assign(static_cast<std::size_t>(J) * nf, 0.0);
    fl.assign(static_cast<std::size_t>(J) * (nf + 1), 0);
    for (int j = 0; j < J; ++j) {
      int col = 1, n = 0;
      for (int d = 0; d < nf; ++d)
        if (free[j][d]) {
          lam0[static_cast<std::size_t>(d) * J + j] = 0.5;
          fl[static_cast<std::size_t>(col++) * J + j] = d + 1;
          ++n;
        }
      for (int d = 0; d < nf; ++d)
        if (!free[j][d]) {
          lam0[static_cast<std::size_t>(d) * J + j] = fixed[j][d];
          fl[static_cast<std::size_t>(col++) * J + j] = d + 1;
        }
      fl[j] = n;
    }
    psi0.assign(static_cast<std::size_t>(J), 1.0);
    R0 = {1.0, r0, r0, 1.0};
    rfree = {0, rfree12 ? 1 : 0, rfree12 ? 1 : 0, 0};
    tau.resize(tau0.size());
    lam.resize(lam0.size());
    psi.resize(psi0.size());
    R.resize(4);
    out.tau = tau.data();
    out.lambda = lam.data();
    out.psi = psi.data();
    out.R = R.data();
    c.M0 = 100;
    c.dM = 10;
    c.Mmax = 1000;
    c.maxit = 30;
    c.nsweep = 3;
    c.corr = true;
    c.tol = 0.001;
  }
  void run() {
    mcem_setup in;
    in.N = s.N;
    in.npat = s.npat;
    in.J = s.J;
    in.nf = s.nf;
    in.C = s.C;
    in.ncat = s.ncat;
    in.cumprop = cum;
    in.tau0 = tau0;
    in.lambda0 = lam0;
    in.freelist = fl;
    in.psi0 = psi0;
    in.R0 = R0;
    in.rfree = rfree;
    in.lcode = lcode;
    const mcem_data d = in.data(s.IY);
    if (w.draws.size() < static_cast<std::size_t>(c.Mmax) * s.nf) w.shape(s.J, s.nf, s.C, c.Mmax, s.ncat.data());
    reset_rng();
    dsmcem(d, c, out, w);
  }
  double L(int j, int d) const { return lam[static_cast<std::size_t>(d) * s.J + j]; }
  double T(int j, int k) const { return tau[static_cast<std::size_t>(k) * s.J + j]; }
};

// Six items on two correlated factors (0.4), three categories; item 6 has its
// loading fixed at 0.7 on factor 2.
Sim two_factors(int n, unsigned seed) {
  Sim s;
  s.lam = {{1.0, 0}, {0.8, 0}, {1.3, 0}, {0, 0.9}, {0, 1.2}, {0, 0.7}};
  s.th = {{-0.5, 0.7}, {-1.0, 0.3}, {-0.2, 1.1}, {-0.8, 0.6}, {-0.3, 0.9}, {-1.2, 0.0}};
  s.rho = 0.4;
  s.simulate(n, seed);
  return s;
}
const std::vector<std::vector<int>> FREE = {{1, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {0, 0}};
const std::vector<std::vector<double>> FIXED = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0.7}};

TEST(Mcem, RecoversTwoCorrelatedFactorsAndKeepsWhatTheModelFixes) {
  const Sim s = two_factors(2000, 11);
  Fit f(s, FREE, FIXED, 0.5, true);
  f.run();
  for (int j = 0; j < 5; ++j) {
    const int d = j < 3 ? 0 : 1;
    EXPECT_NEAR(f.L(j, d), s.lam[j][d], 0.15) << "item " << j + 1;
    EXPECT_EQ(f.L(j, 1 - d), 0.0) << "item " << j + 1;
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(f.T(j, k), s.th[j][k], 0.12) << "item " << j + 1;
  }
  EXPECT_NEAR(f.R[1], 0.4, 0.08);
  EXPECT_EQ(f.R[0], 1.0);
  EXPECT_EQ(f.R[3], 1.0);
  // Item 6: its loadings are fixed; its thresholds follow its proportions on
  // the scale of its marginal standard deviation.
  EXPECT_EQ(f.L(5, 1), 0.7);
  EXPECT_EQ(f.L(5, 0), 0.0);
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(f.T(5, k), std::sqrt(1.49) * gauinv(f.cum[static_cast<std::size_t>(k) * s.J + 5]), 1e-9);
  EXPECT_EQ(f.out.skipped, 0);
  EXPECT_EQ(f.out.singular, 0);

  // The correlation stays at its start when the switch is off, and when the
  // model fixes it (with the switch on).
  Fit off(s, FREE, FIXED, 0.5, true);
  off.c.corr = false;
  off.c.maxit = 5;
  off.run();
  EXPECT_EQ(off.R[1], 0.5);
  Fit fixed(s, FREE, FIXED, 0.0, false);
  fixed.c.maxit = 5;
  fixed.run();
  EXPECT_EQ(fixed.R[1], 0.0);
  EXPECT_EQ(fixed.R[2], 0.0);
}

TEST(Mcem, DrawsStayInsideTheArrayPastTheGrowthLimitAndRunsRepeat) {
  const Sim s = two_factors(300, 5);
  Fit f(s, FREE, FIXED, 0.5, true);
  f.c.M0 = 4;
  f.c.dM = 2;
  f.c.Mmax = 10;  // reached at iteration 4
  f.c.maxit = 12;
  f.c.tol = 0.0;
  f.w.shape(s.J, s.nf, s.C, f.c.Mmax, s.ncat.data());
  // Guard cells behind the draws: a run writing past Mmax draws would change them.
  const std::size_t cap = f.w.draws.size();
  f.w.draws.resize(cap + 64, 12345.0);
  f.run();
  EXPECT_EQ(f.out.iter, 12);
  for (std::size_t i = cap; i < f.w.draws.size(); ++i) ASSERT_EQ(f.w.draws[i], 12345.0) << i;
  for (int t = 1; t <= 12; ++t) EXPECT_EQ(mcem_sample_size(f.c, t), std::min(4 + 2 * (t - 1), 10)) << t;
  for (int j = 0; j < s.J; ++j) EXPECT_TRUE(std::isfinite(f.L(j, 0)) && std::isfinite(f.T(j, 0)));

  // The generator starts from its default state: the same draws, the same estimates.
  const std::vector<double> lam = f.lam, tau = f.tau;
  f.run();
  EXPECT_EQ(f.lam, lam);
  EXPECT_EQ(f.tau, tau);
}

TEST(Mcem, StopsOnTheToleranceOrTheIterationLimit) {
  const Sim s = two_factors(300, 6);
  struct Case {
    double tol;
    int maxit, iter;
  };
  for (const Case c : {Case{1e9, 10, 1}, Case{0.0, 3, 3}}) {
    Fit f(s, FREE, FIXED, 0.5, true);
    f.c.tol = c.tol;
    f.c.maxit = c.maxit;
    f.run();
    EXPECT_EQ(f.out.iter, c.iter);
    const double big = *std::max_element(f.out.pchange, f.out.pchange + 4);
    EXPECT_GT(big, 0.0);
  }
}

TEST(Mcem, MissingResponsesLeaveTheEstimatesOfTheItemUnbiased) {
  // One factor, five four-category items; a quarter of the answers to item 2
  // missing at random.
  Sim s;
  s.lam = {{0.8, 0}, {1.1, 0}, {0.9, 0}, {1.4, 0}, {0.6, 0}};
  s.th = {{-1, 0, 1}, {-0.8, 0.3, 1.2}, {-1.2, -0.1, 0.9}, {-0.6, 0.4, 1.3}, {-1.1, 0.2, 0.8}};
  s.nf = 2;
  s.simulate(3000, 21, 0.25, 1);
  const std::vector<std::vector<int>> free = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
  const std::vector<std::vector<double>> fixed(5, {0.0, 0.0});
  Fit f(s, free, fixed, 0.0, false);
  f.c.maxit = 25;
  f.run();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.T(1, k), s.th[1][k], 0.1) << k;
  EXPECT_NEAR(f.L(1, 0), 1.1, 0.12);
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(f.L(j, 0), s.lam[j][0], 0.15) << j;
}

TEST(Mcem, PatternWithoutAPositiveWeightIsLeftOut) {
  // Start thresholds of item 1 so far down that no draw gives its lowest
  // category a positive probability.
  const Sim s = two_factors(300, 8);
  Fit f(s, FREE, FIXED, 0.5, true);
  for (int k = 0; k < 2; ++k) f.tau0[static_cast<std::size_t>(k) * s.J] = -60.0 + k;
  f.c.maxit = 1;
  f.run();
  EXPECT_GT(f.out.skipped, 0);
  EXPECT_EQ(f.out.iter, 1);
  for (int j = 0; j < s.J; ++j)
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(std::isfinite(f.T(j, k)) && std::isfinite(f.L(j, j < 3 ? 0 : 1)));
}

TEST(Mcem, LoadingsSharingACodeTakeOneValue) {
  // Six binary items with one loading, 0.9, and their own thresholds.
  Sim s;
  s.lam = std::vector<std::vector<double>>(6, {0.9, 0.0});
  s.th = {{-0.6}, {0.0}, {0.4}, {-1.0}, {0.2}, {0.7}};
  s.simulate(3000, 41);
  const std::vector<std::vector<int>> free(6, {1, 0});
  const std::vector<std::vector<double>> fixed(6, {0.0, 0.0});
  Fit f(s, free, fixed, 0.0, false);
  f.lcode.assign(12, 0);
  for (int j = 0; j < 6; ++j) f.lcode[static_cast<std::size_t>(j)] = 1;
  // The pooled loading moves slowly under EM: no early stop on the tolerance.
  f.c.maxit = 40;
  f.c.tol = 0.0;
  f.run();
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(f.L(j, 0), f.L(0, 0)) << j;
    EXPECT_NEAR(f.T(j, 0), s.th[j][0], 0.08) << j;
  }
  EXPECT_NEAR(f.L(0, 0), 0.9, 0.05);
}

TEST(Mcem, SingleCategoryVariableGetsItsUniquenessAndAConstantOneStopsTheStep) {
  // Four binary items and one variable observed as round(3 z): its loading is
  // 3 x 0.8 and its uniqueness 9 plus the rounding variance of about 1/12.
  Sim s;
  s.lam = {{1.0, 0}, {0.8, 0}, {1.2, 0}, {0.9, 0}, {0.8, 0}};
  s.th = {{-0.3}, {0.2}, {0.5}, {-0.6}, {}};
  s.simulate(2000, 31);
  const std::vector<std::vector<int>> free = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
  const std::vector<std::vector<double>> fixed(5, {0.0, 0.0});
  Fit f(s, free, fixed, 0.0, false);
  f.c.maxit = 40;
  f.run();
  EXPECT_EQ(f.out.singular, 0);
  EXPECT_NEAR(f.L(4, 0), 2.4, 0.25);
  EXPECT_NEAR(f.psi[4], 9.0 + 1.0 / 12.0, 0.9);
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(f.L(j, 0), s.lam[j][0], 0.2) << j;
    EXPECT_EQ(f.psi[j], 1.0) << j;
  }

  // A constant variable leaves no residual variance: the next sweep meets a
  // singular matrix, which stops that step and keeps the estimates finite.
  Sim c = s;
  for (int p = 1; p <= c.npat; ++p) c.IY(p, 5) = 0;
  Fit g(c, free, fixed, 0.0, false);
  g.c.maxit = 3;
  g.run();
  EXPECT_GT(g.out.singular, 0);
  for (double v : g.lam) EXPECT_TRUE(std::isfinite(v));
  for (double v : g.tau) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
