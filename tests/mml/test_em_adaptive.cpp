// EM with adaptive quadrature: the pooled posterior moments against a direct
// posterior, the moved points and their weights against closed forms, the cycle
// at mean 0 and identity against the standard-grid EM, the stopping rule, the
// start values, and the fallback for a covariance that is not positive definite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "mml/em_adaptive.h"
#include "mml/em_unidimensional.h"
#include "mml/lbfgsb.h"
#include "mml_fixture.h"
#include "model/irf.h"
#include "support/test_support.h"

using namespace vt;

namespace {

const std::vector<mmlt::Item> ITEMS = {{12, 2, 1.2, 0.0, {0.4}}, {4, 3, 0.9, 0.0, {-0.7, 0.6}},
                                       {12, 2, 0.7, 0.0, {-0.3}}, {12, 2, 1.4, 0.0, {0.9}},
                                       {4, 4, 1.1, 0.0, {-1.0, 0.0, 0.8}}};

// One dimension: the items on a grid of nq nodes, n persons with trait mean mu and
// s.d. sd (so the pooled posterior is away from the standard one).
iymat one_dim(mmlt::Fit& f, int n, unsigned seed, int nq = 21, double mu = 0.0, double sd = 1.0) {
  f.m = mmlt::base(static_cast<int>(ITEMS.size()), 4, 1, nq, 4.0);
  mmlt::codes(f.m, ITEMS, 1);
  return mmlt::simulate(f.m, ITEMS, {n}, seed, {mu}, {sd});
}

struct EmAdaptiveRun {
  std::vector<double> x;
  double fout[2] = {-9.0, -9.0};
  int iter = -1;
  std::vector<std::string> lines;
};
EmAdaptiveRun run_em_adaptive(mmlt::Fit& f, const iymat& IY, int itenor) {
  EmAdaptiveRun r;
  r.x = f.start();
  f.opt.itenor = itenor;
  mmlt::Console con;
  em_adaptive(f.setup(), r.x.data(), r.fout, r.iter, IY, dymat{});
  r.lines = con.iteration_lines();
  return r;
}

double neglogl(const IrtModel& m, const std::vector<double>& x, const iymat& IY) {
  EvalContext w;
  double f = 0.0;
  girtfcn(m, w, x.data(), f, IY, dymat{});
  return f;
}

}  // namespace

TEST(EmAdaptiveMoments, PooledPosteriorMomentsOfADirectPosterior) {
  // Closed-form probabilities of the fixture, the posterior of each pattern at the
  // nodes, pooled with the frequencies; trait mean 0.6 and s.d. 0.7 in the data.
  mmlt::Fit f;
  iymat IY = one_dim(f, 400, 8, 21, 0.6, 0.7);
  for (int p = 1; p <= 400; p += 7) IY(p, 2) = 999;  // missing responses add no factor
  for (int p = 3; p <= 400; p += 11) IY(p, 6) = 2;   // frequencies other than 1
  std::vector<double> x;
  for (const auto& it : ITEMS) {
    for (double b : it.b) x.push_back(b);
    x.push_back(it.a);
  }
  const IrtModel& m = f.m;
  em_adaptive_work wk;
  wk.build(m, IY);
  std::vector<double> mu, Sigma;
  em_adaptive_moments(m, x.data(), IY, wk, mu, Sigma);
  double N = 0.0, s1 = 0.0, s2 = 0.0;
  for (int p = 1; p <= IY.rows; ++p) {
    double S = 0.0, a = 0.0, b = 0.0;
    for (int k = 1; k <= 21; ++k) {
      double L = m.wq(k);
      for (int i = 1; i <= 5; ++i)
        if (IY(p, i) < 998) L *= std::max(mmlt::probs(ITEMS[static_cast<std::size_t>(i - 1)], m.xq(k))[static_cast<std::size_t>(IY(p, i))], 0.001);
      S += L;
      a += L * m.xq(k);
      b += L * m.xq(k) * m.xq(k);
    }
    N += IY(p, 6);
    s1 += IY(p, 6) * a / S;
    s2 += IY(p, 6) * b / S;
  }
  ASSERT_EQ(mu.size(), 1u);
  EXPECT_NEAR(mu[0], s1 / N, 1e-12);
  EXPECT_NEAR(Sigma[0], s2 / N - (s1 / N) * (s1 / N), 1e-12);
  EXPECT_GT(mu[0], 0.2) << "pulled from the prior mean 0 toward the data's 0.6";
  EXPECT_LT(mu[0], 0.6);
}

TEST(EmAdaptivePoints, MovedPointsAndCorrectedWeights) {
  // D = 1: theta = mu + sd X and the determinant factor is sd. In any dimension the
  // corrected weights integrate the standard normal: total 1, mean 0, covariance I.
  struct Case {
    int D;
    std::vector<double> mu, Sigma;
  } cases[] = {{1, {0.3}, {0.64}}, {2, {0.4, -0.2}, {0.5, 0.2, 0.2, 0.8}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.D);
    const IrtModel m = mmlt::base(1, 2, c.D, 31, 6.0);
    em_adaptive_work wk;
    iymat IY;
    IY.resize(1, 2);
    wk.build(m, IY);
    em_adaptive_move mv;
    ASSERT_TRUE(em_adaptive_factor(c.mu, c.Sigma, c.D, mv));
    em_adaptive_points(m, mv, wk);
    if (c.D == 1) {
      EXPECT_NEAR(mv.Ldet, 0.8, 1e-15);
      for (int k = 1; k <= 31; ++k) {
        const double X = m.xq(k), t = 0.3 + 0.8 * X;
        EXPECT_NEAR(wk.theta[static_cast<std::size_t>(k - 1)], t, 1e-15);
        EXPECT_NEAR(wk.omega[static_cast<std::size_t>(k - 1)], 0.8 * std::exp(-0.5 * (t * t - X * X)) * m.wq(k), 1e-15);
      }
    } else {
      EXPECT_NEAR(mv.Ldet, std::sqrt(0.5 * 0.8 - 0.04), 1e-14);
    }
    std::vector<double> s(1 + c.D + c.D * c.D, 0.0);
    for (int k = 0; k < wk.Q; ++k) {
      const double o = wk.omega[static_cast<std::size_t>(k)];
      const double* t = wk.theta.data() + static_cast<std::size_t>(k) * c.D;
      s[0] += o;
      for (int d = 0; d < c.D; ++d) {
        s[1 + d] += o * t[d];
        for (int e = 0; e < c.D; ++e) s[1 + c.D + d * c.D + e] += o * t[d] * t[e];
      }
    }
    // (the moved grid is coarser and shorter than the standard one)
    const double tol = c.D == 1 ? 1e-4 : 1e-3;
    EXPECT_NEAR(s[0], 1.0, tol);
    for (int d = 0; d < c.D; ++d) {
      EXPECT_NEAR(s[1 + d], 0.0, tol);
      for (int e = 0; e < c.D; ++e) EXPECT_NEAR(s[1 + c.D + d * c.D + e], d == e ? 1.0 : 0.0, tol);
    }
  }
  // A covariance that is not positive definite falls back to mean 0 and identity.
  em_adaptive_move mv;
  EXPECT_FALSE(em_adaptive_factor({0.5, 0.1}, {1.0, 2.0, 2.0, 1.0}, 2, mv));
  EXPECT_EQ(mv.mu, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(mv.Lf, (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ(mv.Ldet, 1.0);
}

TEST(EmAdaptiveCycle, MeanZeroAndIdentityIsAStandardGridCycle) {
  // D = 1: one em_unidimensional cycle from the same start values.
  mmlt::Fit f;
  const iymat IY = one_dim(f, 500, 3);
  const IrtModel& m = f.m;
  std::vector<double> xa = f.start(), xb = xa;
  em_adaptive_work wk;
  wk.build(m, IY);
  em_adaptive_move id;
  id.identity(1);
  em_adaptive_cycle(m, xa.data(), IY, id, wk);
  double fout[2];
  int iter = 0;
  f.opt.itenor = 1;
  {
    mmlt::Console con;
    em_unidimensional(f.setup(), xb.data(), fout, iter, IY, dymat{});
  }
  ASSERT_EQ(iter, 1);
  for (std::size_t i = 0; i < xa.size(); ++i) EXPECT_NEAR(xa[i], xb[i], 1e-12) << i;

  // D = 2: the counts and the item M-steps of the standard grid with its weights.
  const std::vector<mmlt::Item> two = {{12, 2, 1.2, 0.0, {0.4}}, {12, 2, 0.0, 0.9, {-0.2}},
                                       {12, 2, 0.8, 0.7, {0.1}}, {12, 2, 1.0, 0.0, {-0.5}}};
  IrtModel m2 = mmlt::base(4, 2, 2, 11, 4.0);
  mmlt::codes(m2, two, 1);
  const iymat IY2 = mmlt::simulate(m2, two, {300}, 6);
  std::vector<double> ya(static_cast<std::size_t>(m2.npar), 0.5), yb = ya;
  em_adaptive_work w2;
  w2.build(m2, IY2);
  id.identity(2);
  em_adaptive_cycle(m2, ya.data(), IY2, id, w2);
  pcache P, r;
  makefarray(m2, yb.data(), P);
  em_patterns pat;
  pat.build(m2, IY2, 4, 2, w2.Q);
  std::vector<double> work;
  em_estep(pat, P, 4, w2.w.data(), r, work);
  em_mstep ms(EM_FACTR1, MstepMethod::scoring);
  const em_points pts{w2.Q, 2, w2.w.data(), w2.iqs.data(), nullptr, &m2};
  for (int j = 1; j <= 4; ++j) em_item_mstep(j, yb.data(), pts, r, ms);
  for (std::size_t i = 0; i < ya.size(); ++i) EXPECT_NEAR(ya[i], yb[i], 1e-12) << i;
  EXPECT_GT(std::fabs(ya[0] - 0.5), 1e-3) << "the cycle moved the parameters";
}

TEST(EmAdaptive, StopsOnTheChangeOfMinusLogLAndStartsFromTheStartValues) {
  mmlt::Fit f;
  const iymat IY = one_dim(f, 800, 12, 21, 0.5, 0.8);
  // ITERATIONS = 0: the start values and -2 log L there.
  const EmAdaptiveRun z = run_em_adaptive(f, IY, 0);
  EXPECT_EQ(z.iter, 0);
  const std::vector<double> start = f.start();
  EXPECT_EQ(z.x, start);
  EXPECT_NEAR(z.fout[1], 2 * neglogl(f.m, start, IY), 1e-9);
  EXPECT_TRUE(z.lines.empty());

  // The run stops at the first cycle whose -log L is within 0.001 of the last.
  const EmAdaptiveRun r = run_em_adaptive(f, IY, 500);
  const int n = r.iter;
  ASSERT_GE(n, 3);
  ASSERT_LT(n, 500);
  ASSERT_EQ(static_cast<int>(r.lines.size()), n);
  EXPECT_NEAR(r.fout[1], 2 * neglogl(f.m, r.x, IY), 1e-9);
  const EmAdaptiveRun a = run_em_adaptive(f, IY, n - 1), b = run_em_adaptive(f, IY, n - 2);
  const double Fn = r.fout[1] / 2, Fa = a.fout[1] / 2, Fb = b.fout[1] / 2;
  EXPECT_LE((Fn - Fa) * (Fn - Fa), f32(1e-6));
  EXPECT_GT((Fa - Fb) * (Fa - Fb), f32(1e-6));
  EXPECT_NEAR(std::stod(r.lines[n - 1].substr(r.lines[n - 1].size() - 10)), r.fout[1], 6e-4);

  // Near the whole-vector maximum (the moved grid integrates differently).
  std::vector<double> xl(static_cast<std::size_t>(f.m.npar));
  double fl[2];
  int it = 0;
  f.opt.itenor = 1000;
  {
    mmlt::Console con;
    lbfgsb(f.setup(), xl.data(), fl, it, IY, dymat{});
  }
  for (std::size_t i = 0; i < xl.size(); ++i) EXPECT_NEAR(r.x[i], xl[i], 0.05) << i;
  EXPECT_NEAR(r.fout[1], fl[1], 1.0);
}

// The correlations' M-step maximises -N/2 log det R - 1/2 tr(R^-1 S) over the
// free correlations: with unit second moments on the diagonal it is the
// moment S12 / N; otherwise the root of the score (the cubic of a bivariate
// normal with unit variances), checked by central differences of the
// objective; a fixed correlation keeps its value; three dimensions with one
// code shared by two entries move them together.
TEST(EmAdaptiveCorrelation, MStepMaximisesTheTraitsExpectedLogLikelihood) {
  struct Case {
    int D;
    std::vector<double> S;  // per case (N = 1), column-major
    bool shared;            // (2,1) and (3,1) share one code; (3,2) is fixed at 0
  };
  const std::vector<Case> cases = {
      {2, {1.0, 0.45, 0.45, 1.0}, false},
      {2, {1.3, 0.62, 0.62, 0.8}, false},
      {2, {0.7, -0.5, -0.5, 1.1}, false},
      {3, {1.0, 0.3, 0.4, 0.3, 1.2, 0.1, 0.4, 0.1, 0.9}, true},
  };
  for (const Case& c : cases) {
    IrtModel m;
    m.D = c.D;
    m.corrfc = true;
    m.crcod.assign(468, 0);
    m.npar = 1;
    m.map1 = {1};
    for (int d = 1; d <= c.D; ++d) m.crcod[static_cast<std::size_t>(d * (d - 1) / 2 + d - 1)] = -1;
    m.crcod[1] = 1;                 // (2, 1)
    if (c.shared) m.crcod[3] = 1;   // (3, 1)
    const double N = 500.0;
    std::vector<double> S = c.S;
    for (double& v : S) v *= N;
    std::vector<double> x = {0.2};
    em_adaptive_corr_mstep(m, x.data(), S, N);
    auto Q = [&](double r) {
      // -N/2 log det R - 1/2 tr(R^-1 S) by the closed forms of 2 x 2 and 3 x 3.
      std::vector<double> R(static_cast<std::size_t>(c.D) * c.D, 0.0);
      for (int d = 0; d < c.D; ++d) R[static_cast<std::size_t>(d * c.D + d)] = 1.0;
      R[1] = R[static_cast<std::size_t>(c.D)] = r;
      if (c.shared) R[2] = R[6] = r;
      // Gauss-Jordan on [R | I].
      const int n = c.D;
      std::vector<double> a = R, inv(R.size(), 0.0);
      for (int d = 0; d < n; ++d) inv[static_cast<std::size_t>(d * n + d)] = 1.0;
      for (int k = 0; k < n; ++k) {
        const double piv = a[static_cast<std::size_t>(k * n + k)];
        for (int j = 0; j < n; ++j) {
          a[static_cast<std::size_t>(k * n + j)] /= piv;
          inv[static_cast<std::size_t>(k * n + j)] /= piv;
        }
        for (int i = 0; i < n; ++i) {
          if (i == k) continue;
          const double f = a[static_cast<std::size_t>(i * n + k)];
          for (int j = 0; j < n; ++j) {
            a[static_cast<std::size_t>(i * n + j)] -= f * a[static_cast<std::size_t>(k * n + j)];
            inv[static_cast<std::size_t>(i * n + j)] -= f * inv[static_cast<std::size_t>(k * n + j)];
          }
        }
      }
      double det = c.D == 2 ? 1.0 - r * r : 1.0 - 2.0 * r * r;
      double tr = 0.0;
      for (std::size_t k = 0; k < R.size(); ++k) tr += inv[k] * S[k];
      return -0.5 * N * std::log(det) - 0.5 * tr;
    };
    if (c.D == 2 && c.S[0] == 1.0 && c.S[3] == 1.0) {
      EXPECT_NEAR(x[0], c.S[1], 1e-6);
    }
    const double h = 1e-4, r = x[0];
    EXPECT_NEAR((Q(r + h) - Q(r - h)) / (2 * h), 0.0, 1e-3 * N) << "D " << c.D << " r " << r;
    EXPECT_GT(Q(r), Q(r + 0.01));
    EXPECT_GT(Q(r), Q(r - 0.01));
  }
}
