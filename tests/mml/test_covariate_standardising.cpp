// The standardised covariates of a two-level estimation: the move of the
// trait origin through every item family, the clustered likelihood of the
// standardised coding against that of the user's coding, the standard errors
// by the delta method, and the tests of an estimation's stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mml/covariate_standardising.h"
#include "mml/mml_estimate.h"
#include "mml/objective.h"
#include "mml/start_rule.h"
#include "mml/stop_verdict.h"
#include "mml_fixture.h"
#include "model/irf.h"
#include "model/likelihood.h"
#include "model/param.h"
#include "support/model_builder.h"

namespace {

using namespace vt;

// Six items, one of each family with a response function: 2PL, Rasch (slope
// fixed at 1), partial credit, rating scale, graded, nominal (3 categories).
// A two-level model B0 = G00 + G01 w + u0, B1 = G10 (the fixed slope of the
// level-1 covariate x): DY columns x, w, cluster. x = 50 + (-1, 0, 1), w = 100
// + 7 k in cluster k (clusters of 1 to 4 cases). With a random slope the
// model adds U1 and its correlation with U0, and x is -1, 0, 1 (50 u1 would
// spread a cluster's traits beyond any grid).
struct TlFix {
  IrtModel m;
  std::vector<double> x;
  iymat IY;
  dymat DY;
  static constexpr int NI = 6, C = 3;
  int code(double v) {
    x.push_back(v);
    m.npar = static_cast<int>(x.size());
    return m.npar;
  }
  int32_t& P(int r, int s) { return vt_test::code(m, r, s); }
  int g00 = 0, g01 = 0, g10 = 0, var0 = 0;

  explicit TlFix(bool g00_free, bool random_slope = false) {
    m = vt_test::blank_model(NI, C, 1);
    vt_test::grid(m, 11, 4.0);
    const int types[NI] = {12, 14, 2, 3, 4, 5};
    for (int i = 1; i <= NI; ++i) vt_test::item(m, i, types[i - 1], i <= 2 ? 2 : 3);
    for (int i = 1; i <= NI; ++i) {
      const int T = types[i - 1], K = m.item_ncat(i);
      for (int h = 2; h <= K; ++h) P(i, slot_b(h, C)) = code(-0.4 + 0.3 * h + 0.05 * i);
      if (T == 14) P(i, slot_a(1, C)) = -1;
      else if (T != 3 && T != 5) P(i, slot_a(1, C)) = code(0.6 + 0.1 * i);
      if (T == 3) P(i, slot_s(2, C, 1)) = code(0.2);  // the item's location
      if (T == 5)
        for (int h = 2; h <= K; ++h) P(i, slot_s(h, C, 1)) = code(0.5 * (h - 1));
    }
    m.mlevel = 1;
    m.mlnb = 2;
    m.mlnw = 2;
    m.nmlcov = 2;
    P(503, 1) = 1;  // one level-1 covariate
    P(504, 1) = 1;  // one level-2 covariate of B0
    P(505, 1) = 0;  // none of B1
    g00 = g00_free ? code(0.3) : 0;
    g01 = code(0.01);
    g10 = code(0.2);
    P(500, 1) = P(501, 1) = g00;
    P(501, 2) = g01;
    P(500, 2) = P(502, 1) = g10;
    var0 = code(0.5);
    m.crcod[0] = var0;
    if (random_slope) {
      m.crcod[1] = code(0.1);
      m.crcod[2] = code(0.3);
    }
    const int np = 40;
    IY.resize(np, NI + 1);
    DY.resize(np, 3);
    unsigned s = 99u;
    auto next = [&]() {
      s = s * 1103515245u + 12345u;
      return static_cast<int>((s >> 16) & 0x7fff);
    };
    int k = 0, left = 0;
    for (int p = 1; p <= np; ++p) {
      if (left == 0) left = 1 + k++ % 4;
      --left;
      for (int j = 1; j <= NI; ++j) IY(p, j) = next() % 9 == 0 ? 999 : next() % m.item_ncat(j);
      IY(p, NI + 1) = 1 + next() % 2;
      DY(p, 1) = (random_slope ? 0 : 50) + next() % 3 - 1;
      DY(p, 2) = 100 + 7 * k;
      DY(p, 3) = k;
    }
  }
  double f(const std::vector<double>& v, const dymat& D) const {
    EvalContext w;
    double fv = 0.0;
    girtfcn_ml(m, w, v.data(), fv, IY, D);
    return fv;
  }
};

// Every family's probabilities at theta with the moved parameters are those
// at theta - delta before; a fixed or shared intercept cannot move.
TEST(StandardisedCovariates, TraitOriginMovesEveryFamily) {
  TlFix fx(false);
  std::vector<double> moved = fx.x;
  const double delta = 0.8;
  ASSERT_TRUE(shift_trait_origin(fx.m, moved.data(), delta));
  for (int j = 1; j <= TlFix::NI; ++j)
    for (const double th : {-1.3, 0.2, 1.7}) {
      double before[8], after[8];
      const double th0 = th - delta;
      const int K = pfuncall(fx.m, j, fx.x.data(), &th0, nullptr, before);
      ASSERT_EQ(pfuncall(fx.m, j, moved.data(), &th, nullptr, after), K);
      for (int r = 0; r < K; ++r) EXPECT_NEAR(after[r], before[r], 1e-13) << "item " << j << " category " << r;
    }
  // A shared intercept (items 1 and 2 with one code) and a fixed one.
  for (const int32_t other : {fx.P(1, slot_b(2, TlFix::C)), int32_t{-2}}) {
    TlFix bad(false);
    bad.P(2, slot_b(2, TlFix::C)) = other;
    std::vector<double> v = bad.x;
    EXPECT_FALSE(shift_trait_origin(bad.m, v.data(), delta));
    EXPECT_EQ(v, bad.x);
  }
}

// The clustered likelihood of the standardised data at xs is that of the
// user's data at the moved values, for a free G00 (which takes the means), a
// G00 fixed at 0 (the item intercepts take them), a random slope with G00
// free or fixed (its covariate standardised too, U0, U1 and their correlation
// moved) and one with the U0-U1 correlation fixed at 0 (its covariate stays as
// it is: recoding it would free that correlation); the move back to the
// standardised coding undoes the move.
TEST(StandardisedCovariates, SameLikelihoodInBothCodings) {
  struct Case {
    const char* what;
    bool g00_free, random_slope;
    std::vector<int> cols;  // the standardised DY columns
    std::size_t slopes;     // the standardised random slopes
    bool corr_fixed = false;
  };
  for (const Case& c : {Case{"G00 free", true, false, {2, 1}, 0}, Case{"G00 fixed", false, false, {2, 1}, 0},
                        Case{"random slope", false, true, {2}, 1}, Case{"random slope, G00 free", true, true, {2}, 1},
                        Case{"random slope, correlation fixed", true, true, {2}, 0, true}}) {
    SCOPED_TRACE(c.what);
    TlFix fx(c.g00_free, c.random_slope);
    if (c.corr_fixed) fx.m.crcod[1] = 0;
    const standardised_covariates s = plan_standardised_covariates(fx.m, fx.IY, fx.DY);
    std::vector<int> cols;
    for (const auto& col : s.cols) cols.push_back(col.col);
    EXPECT_EQ(cols, c.cols);
    ASSERT_EQ(s.slopes.size(), c.slopes);
    for (const auto& sl : s.slopes) EXPECT_EQ(sl.col, 1);
    for (const auto& col : s.cols) EXPECT_EQ(col.target, c.g00_free ? fx.g00 - 1 : -1);
    const dymat ds = standardised_covariate_data(s, fx.DY);
    // The level-2 covariate's mean over the clusters, the level-1 one's over the cases.
    double w = 0.0, n = 0.0;
    for (int p = 1; p <= fx.IY.rows; ++p)
      if (p == 1 || fx.DY(p, 3) != fx.DY(p - 1, 3)) w += ds(p, 2), n += 1.0;
    EXPECT_NEAR(w / n, 0.0, 1e-12);
    std::vector<double> xs = fx.x, xu(xs.size());
    xs[static_cast<std::size_t>(fx.g01 - 1)] = 0.4;
    xs[static_cast<std::size_t>(fx.g10 - 1)] = -0.3;
    to_user_coding(fx.m, s, xs.data(), xu.data());
    EXPECT_NE(xu, xs);
    const double fs = fx.f(xs, ds), fu = fx.f(xu, fx.DY);
    EXPECT_NEAR(fu, fs, 1e-9 * std::fabs(fs));
    // And back: the standardised values of the user's are xs.
    std::vector<double> back(xs.size());
    to_standardised_coding(fx.m, s, xu.data(), back.data());
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(back[i], xs[i], 1e-12 * std::max(1.0, std::fabs(xs[i]))) << i;
  }
}

// Standard errors by the delta method: G00 takes the means of both
// covariates (G00u = G00 - G01 mw/sw - G10 mx/sx), each coefficient is divided
// by its covariate's s.d., and a parameter the move leaves alone keeps its
// standard error.
TEST(StandardisedCovariates, StandardErrorsByTheDeltaMethod) {
  TlFix fx(true);
  const standardised_covariates s = plan_standardised_covariates(fx.m, fx.IY, fx.DY);
  ASSERT_EQ(s.cols.size(), 2u);
  const int n = fx.m.npar;
  std::vector<double> cov(static_cast<std::size_t>(n) * n, 0.0), se(static_cast<std::size_t>(n));
  auto C = [&](int i, int j) -> double& { return cov[static_cast<std::size_t>(j - 1) * n + (i - 1)]; };
  for (int i = 1; i <= n; ++i) C(i, i) = 0.01 * i;
  C(fx.g00, fx.g01) = C(fx.g01, fx.g00) = 0.003;
  C(fx.g00, fx.g10) = C(fx.g10, fx.g00) = -0.002;
  for (int i = 1; i <= n; ++i) se[static_cast<std::size_t>(i - 1)] = std::sqrt(C(i, i));
  const std::vector<double> cov0 = cov, se0 = se;
  user_coding_errors(fx.m, s, fx.x.data(), cov, se.data());
  const auto& w = s.cols[0].col == 2 ? s.cols[0] : s.cols[1];
  const auto& x = s.cols[0].col == 1 ? s.cols[0] : s.cols[1];
  auto C0 = [&](int i, int j) { return cov0[static_cast<std::size_t>(j - 1) * n + (i - 1)]; };
  const double a = -w.mean / w.sd, b = -x.mean / x.sd;
  const double v00 = C0(fx.g00, fx.g00) + a * a * C0(fx.g01, fx.g01) + b * b * C0(fx.g10, fx.g10) +
                     2 * a * C0(fx.g00, fx.g01) + 2 * b * C0(fx.g00, fx.g10);
  EXPECT_NEAR(se[static_cast<std::size_t>(fx.g00 - 1)], std::sqrt(v00), 1e-7 * std::sqrt(v00));
  EXPECT_NEAR(se[static_cast<std::size_t>(fx.g01 - 1)], se0[static_cast<std::size_t>(fx.g01 - 1)] / w.sd, 1e-9);
  EXPECT_NEAR(se[static_cast<std::size_t>(fx.g10 - 1)], se0[static_cast<std::size_t>(fx.g10 - 1)] / x.sd, 1e-9);
  for (const int c : {1, 2, fx.var0}) EXPECT_EQ(se[static_cast<std::size_t>(c - 1)], se0[static_cast<std::size_t>(c - 1)]);
}

// A standardised random slope: G00 = G00s - r G10s - G01s mw/sw and G10 =
// G10s / sx with r = mx / sx, U0 = U0s - r U1s and U1 = U1s / sx, so
//   var U0 = v0 - 2 r rho sqrt(v0 v1) + r^2 v1,  var U1 = v1 / sx^2,
//   corr   = (rho sqrt(v0 v1) - r v1) / (sx sqrt(var U0 var U1)).
// The delta method's standard errors equal those of these closed forms (their
// gradient by central differences here), the listing's variances and
// correlation included.
TEST(StandardisedCovariates, RandomSlopeStandardErrors) {
  TlFix fx(true, true);
  const standardised_covariates s = plan_standardised_covariates(fx.m, fx.IY, fx.DY);
  ASSERT_EQ(s.cols.size(), 1u);
  ASSERT_EQ(s.slopes.size(), 1u);
  const auto& w = s.cols[0];
  const auto& sx = s.slopes[0];
  EXPECT_GT(std::fabs(sx.mean), 0.01);
  const int n = fx.m.npar, rho = fx.m.crcod[1], var1 = fx.m.crcod[2];
  const int free[] = {fx.g00, fx.g01, fx.g10, fx.var0, rho, var1};
  // The user's values of the six parameters from the standardised ones.
  auto user = [&](const double* v) {
    const double g00 = v[0], g01 = v[1], g10 = v[2], v0 = v[3], r0 = v[4], v1 = v[5];
    const double r = sx.mean / sx.sd, c01 = r0 * std::sqrt(v0 * v1);
    const double u0 = v0 - 2 * r * c01 + r * r * v1, u1 = v1 / (sx.sd * sx.sd);
    return std::vector<double>{g00 - r * g10 - g01 * w.mean / w.sd, g01 / w.sd, g10 / sx.sd, u0,
                               (c01 - r * v1) / (sx.sd * std::sqrt(u0 * u1)), u1};
  };
  std::vector<double> xs = fx.x;
  xs[static_cast<std::size_t>(fx.g10 - 1)] = 0.45;
  double v[6];
  for (int k = 0; k < 6; ++k) v[k] = xs[static_cast<std::size_t>(free[k] - 1)];
  // The values first.
  std::vector<double> xu(xs.size());
  to_user_coding(fx.m, s, xs.data(), xu.data());
  const std::vector<double> want = user(v);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(xu[static_cast<std::size_t>(free[k] - 1)], want[k], 1e-12) << k;
  // A covariance of the six with correlations among the variance terms.
  std::vector<double> cov(static_cast<std::size_t>(n) * n, 0.0), se(static_cast<std::size_t>(n));
  auto C = [&](int i, int j) -> double& { return cov[static_cast<std::size_t>(j - 1) * n + (i - 1)]; };
  for (int i = 1; i <= n; ++i) C(i, i) = 0.002 * i;
  C(fx.var0, rho) = C(rho, fx.var0) = 0.004;
  C(var1, rho) = C(rho, var1) = -0.003;
  C(fx.g00, fx.g10) = C(fx.g10, fx.g00) = 0.002;
  const std::vector<double> cov0 = cov;
  for (int i = 1; i <= n; ++i) se[static_cast<std::size_t>(i - 1)] = std::sqrt(C(i, i));
  user_coding_errors(fx.m, s, xs.data(), cov, se.data());
  double J[6][6];
  for (int l = 0; l < 6; ++l) {
    double vp[6], vm[6];
    std::copy(v, v + 6, vp);
    std::copy(v, v + 6, vm);
    const double h = 1e-6;
    vp[l] += h;
    vm[l] -= h;
    const auto up = user(vp), um = user(vm);
    for (int k = 0; k < 6; ++k) J[k][l] = (up[k] - um[k]) / (2 * h);
  }
  auto C0 = [&](int i, int j) { return cov0[static_cast<std::size_t>(j - 1) * n + (i - 1)]; };
  for (int k = 0; k < 6; ++k) {
    double var = 0.0;
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 6; ++b) var += J[k][a] * C0(free[a], free[b]) * J[k][b];
    EXPECT_NEAR(se[static_cast<std::size_t>(free[k] - 1)], std::sqrt(var), 1e-6 * std::sqrt(var)) << k;
  }
}

// A random slope left in the user's coding (its correlation with U0 fixed at
// 0) on x + 50: the optimisers see its variance times q and its coefficient
// times sqrt(q), q the mean of x^2 over the cases (about 2,500). Their
// gradient is that of -log L at the model values by the chain rule (against
// central differences), the variance's bound is 0.0001 on the optimisers'
// scale (0.0001 / q in x's units, so that a recoding of x moves it with the
// variance), the unbounded minimiser's map reaches that bound, at_bound
// flags a variance there, and the start puts the variance at 1 on the
// optimisers' scale. Rescaling x moves neither q times the variance nor the
// stop's relative gradient.
TEST(StandardisedCovariates, RandomSlopeOnTheTraitScale) {
  TlFix fx(true, true);
  fx.m.crcod[1] = 0;
  const int var1 = fx.m.crcod[2];
  const std::size_t v1 = static_cast<std::size_t>(var1 - 1), g10 = static_cast<std::size_t>(fx.g10 - 1);
  auto coded = [&](double a, double b) {
    dymat d = fx.DY;
    for (int p = 1; p <= d.rows; ++p) d(p, 1) = a * fx.DY(p, 1) + b;
    return d;
  };
  const dymat D50 = coded(1.0, 50.0);
  double n = 0.0, s2 = 0.0;
  for (int p = 1; p <= fx.IY.rows; ++p) n += fx.IY(p, TlFix::NI + 1), s2 += fx.IY(p, TlFix::NI + 1) * D50(p, 1) * D50(p, 1);
  const double q = s2 / n;
  ASSERT_GT(q, 2000.0);
  mml_objective obj(fx.m, fx.IY, D50);
  const param_domain& dom = obj.domain();
  // The point: U1 a little above its bound, G10 away from 0.
  std::vector<double> x = fx.x;
  x[v1] = 3e-4;
  x[g10] = 0.02;
  std::vector<double> xs(x.size()), back(x.size());
  ASSERT_TRUE(dom.to_optimiser(x.data(), xs.data()));
  EXPECT_NEAR(xs[v1], 3e-4 * q, 1e-12 * q);
  EXPECT_NEAR(xs[g10], 0.02 * std::sqrt(q), 1e-12);
  dom.to_model(xs.data(), back.data());
  for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(back[k], x[k], 1e-14 * std::max(1.0, std::fabs(x[k]))) << k;
  std::vector<int> nbd;
  std::vector<double> low, high;
  dom.bounds(nbd, low, high);
  EXPECT_EQ(nbd[v1], 1);
  EXPECT_EQ(low[v1], VARIANCE_LOW);
  EXPECT_NEAR(dom.model_range(static_cast<int>(v1)).low, VARIANCE_LOW / q, 1e-15);
  // The chain rule against central differences of -log L in xs.
  mapped_objective mapped(obj, back.data());
  std::vector<double> g(x.size());
  double f = 0.0;
  mapped.evaluate(xs, f, g.data());
  for (const std::size_t k : {v1, g10, std::size_t{0}}) {
    const double h = 1e-5 * std::max(1.0, std::fabs(xs[k]));
    std::vector<double> up = xs, dn = xs, gx(x.size());
    up[k] += h;
    dn[k] -= h;
    double fu = 0.0, fd = 0.0;
    mapped.evaluate(up, fu, nullptr);
    mapped.evaluate(dn, fd, nullptr);
    EXPECT_NEAR(g[k], (fu - fd) / (2 * h), 1e-5 * std::max(1.0, std::fabs(g[k]))) << k;
  }
  // The unbounded minimiser's map: y = 0 is the model's bound.
  std::vector<double> y(x.size()), yb(x.size()), xb(x.size());
  dom.to_free(xs.data(), y.data());
  y[v1] = 0.0;
  dom.from_free(y.data(), yb.data());
  dom.to_model(yb.data(), xb.data());
  EXPECT_NEAR(xb[v1], VARIANCE_LOW / q, 1e-18);
  EXPECT_TRUE(dom.at_bound(xb.data())[v1]);
  xb[v1] = VARIANCE_LOW;
  EXPECT_FALSE(dom.at_bound(xb.data())[v1]);
  // The start: U1 at 1 / q, so 1 on the optimisers' scale.
  mmlt::Fit fit;
  fit.m = fx.m;
  fit.x0 = fx.x;
  std::vector<double> s0(x.size()), x0(x.size());
  mml_start(fit.setup(), dom, s0.data(), x0.data());
  EXPECT_DOUBLE_EQ(s0[v1], 1.0);
  EXPECT_NEAR(x0[v1], 1.0 / q, 1e-15);
  // x + 50 times 10 is the same model with U1 100 times smaller and G10 10
  // times: q U1 and the stop's relative gradient stay.
  const dymat D500 = coded(10.0, 500.0);
  mml_objective obj10(fx.m, fx.IY, D500);
  std::vector<double> x10 = x, xs10(x.size());
  x10[v1] /= 100.0;
  x10[g10] /= 10.0;
  ASSERT_TRUE(obj10.domain().to_optimiser(x10.data(), xs10.data()));
  EXPECT_NEAR(xs10[v1], xs[v1], 1e-9 * xs[v1]);
  EXPECT_NEAR(obj10.evaluate({x10.data(), x10.size()}), obj.evaluate({x.data(), x.size()}), 1e-9 * std::fabs(f));
  const double r = stop_relative_gradient(obj, x.data()), r10 = stop_relative_gradient(obj10, x10.data());
  EXPECT_GT(r, STOP_RELGRAD);
  EXPECT_NEAR(r10, r, 1e-6 * r);
}

// The same slope with a level-2 term of its own, B1 = G10 + G11 w1 + U1 (w1
// a level-2 covariate B0 lacks): the optimisers see G11 times the root of the
// mean of (w1 x)^2 over the cases. Recoding x by 1000 or by 1e-3 is the same
// model with G10 and G11 divided by the factor and U1 by its square: every
// value the optimisers see and the stop's relative gradient stay.
TEST(StandardisedCovariates, LevelTwoTermOfARandomSlopeOnTheTraitScale) {
  TlFix fx(true, true);
  fx.m.crcod[1] = 0;
  fx.m.nmlcov = 3;
  fx.P(505, 1) = 1;  // one level-2 covariate of B1, in the column before the cluster's
  const int g11 = fx.code(0.15);
  fx.P(502, 2) = g11;
  const std::size_t v1 = static_cast<std::size_t>(fx.m.crcod[2] - 1), g10 = static_cast<std::size_t>(fx.g10 - 1),
                    gk = static_cast<std::size_t>(g11 - 1);
  auto coded = [&](double c) {
    dymat d;
    d.resize(fx.DY.rows, 4);
    for (int p = 1; p <= d.rows; ++p) {
      d(p, 1) = c * fx.DY(p, 1);
      d(p, 2) = fx.DY(p, 2);
      d(p, 3) = 0.5 + 0.75 * (static_cast<int>(fx.DY(p, 3)) % 3);
      d(p, 4) = fx.DY(p, 3);
    }
    return d;
  };
  const dymat D1 = coded(1.0);
  double n = 0.0, s2 = 0.0;
  for (int p = 1; p <= fx.IY.rows; ++p) {
    const double f = fx.IY(p, TlFix::NI + 1), v = D1(p, 1) * D1(p, 3);
    n += f;
    s2 += f * v * v;
  }
  const double r = s2 / n;
  ASSERT_GT(std::fabs(r - 1.0), 0.1);
  mml_objective obj(fx.m, fx.IY, D1);
  std::vector<double> x = fx.x, xs(x.size());
  ASSERT_TRUE(obj.domain().to_optimiser(x.data(), xs.data()));
  EXPECT_NEAR(xs[gk], 0.15 * std::sqrt(r), 1e-12);
  const double f1 = obj.evaluate({x.data(), x.size()}), rg = stop_relative_gradient(obj, x.data());
  for (const double c : {1000.0, 1.0e-3}) {
    SCOPED_TRACE(c);
    const dymat Dc = coded(c);
    mml_objective objc(fx.m, fx.IY, Dc);
    std::vector<double> xc = x, xsc(x.size());
    xc[g10] /= c;
    xc[gk] /= c;
    xc[v1] /= c * c;
    ASSERT_TRUE(objc.domain().to_optimiser(xc.data(), xsc.data()));
    for (std::size_t k = 0; k < xs.size(); ++k) EXPECT_NEAR(xsc[k], xs[k], 1e-9 * std::max(1.0, std::fabs(xs[k]))) << k;
    EXPECT_NEAR(objc.evaluate({xc.data(), xc.size()}), f1, 1e-9 * std::fabs(f1));
    EXPECT_NEAR(stop_relative_gradient(objc, xc.data()), rg, 1e-6 * rg);
  }
}

// Where the covariates carry every trait far beyond the items (a school
// number times 0.6), each observed response has probability 0.001 or about 1:
// the relative gradient all but vanishes and would pass the convergence test,
// so the stop test looks at the probabilities first. Near the items neither
// holds.
TEST(StandardisedCovariates, SaturatedStartIsNoMaximum) {
  struct Case {
    double g01;
    bool saturated;
  };
  for (const Case& c : {Case{0.6, true}, Case{0.01, false}}) {
    SCOPED_TRACE(c.g01);
    TlFix fx(false);
    fx.x[static_cast<std::size_t>(fx.g01 - 1)] = c.g01;
    EXPECT_EQ(twolevel_saturated(fx.m, fx.x.data(), fx.IY, fx.DY), c.saturated);
    if (!c.saturated) continue;
    EvalContext w;
    pcache fa;
    gcache ga;
    std::vector<double> g(fx.x.size(), 0.0);
    double f = 0.0;
    ASSERT_EQ(girtfgall(fx.m, w, fx.x.data(), f, g.data(), fx.IY, fx.DY, fa, ga), lik_ok);
    EXPECT_LT(relative_gradient(g.data(), fx.x.data(), fx.m.npar, f, {}), STOP_RELGRAD);
  }
}

// The driver's verdict on a stop that a stand-in PSQP ends with its regular
// end code (the gradient test met):
// at the fixture's values with G01 1000 on the standardised school number
// (every observed response at the floor or at 1), and with G01 0.01 (a
// gradient far from 0), the estimation did not converge, and the note says why.
std::vector<double> stop_x;
psqp_outcome stand_in(const mml_setup& s, mml_objective& objective, double* x, double* fout, path_finish*) {
  std::copy(stop_x.begin(), stop_x.end(), x);
  EvalContext w;
  double f = 0.0;
  girtfcn_ml(s.model, w, x, f, objective.IY(), objective.DY());
  fout[0] = fout[1] = 2.0 * f;
  psqp_outcome o;
  o.iterations = 1;
  o.iterm = 4;
  return o;
}

TEST(StandardisedCovariates, DriverRefusesAFalseStop) {
  struct Case {
    double g01;
    const char* note;
  };
  for (const Case& c : {Case{1000.0, "EVERY OBSERVED RESPONSE HAS A PROBABILITY AT THE FLOOR OR AT 1"},
                        Case{0.01, "THE LARGEST RELATIVE GRADIENT ELEMENT IS"}}) {
    SCOPED_TRACE(c.note);
    TlFix fx(false);
    mmlt::Fit f;
    f.m = fx.m;
    f.opt.optimizer = Optimizer::psqp;
    f.opt.nsubj = fx.IY.rows;
    stop_x = fx.x;
    stop_x[static_cast<std::size_t>(fx.g01 - 1)] = c.g01;
    mmlt::Console con;
    const mml_result r = mml_estimate(f.setup(), fx.IY, fx.DY, &stand_in);
    ASSERT_EQ(r.end, mml_end::estimated);
    EXPECT_EQ(r.state, est_end::not_converged);
    EXPECT_NE(r.note.find(c.note), std::string::npos) << r.note;
  }
}

// The relative gradient: each element times the size of its parameter (at
// least 1) over the size of f (at least 1); skipped elements do not count.
TEST(StandardisedCovariates, RelativeGradient) {
  struct Case {
    std::vector<double> g, x;
    double f;
    std::vector<char> skip;
    double want;
  };
  const Case cases[] = {
      {{0.05, -0.01}, {0.5, 3.0}, 4637.0, {}, 0.05 / 4637.0},
      {{0.05, -0.03}, {0.5, 3.0}, 4637.0, {}, 0.09 / 4637.0},
      {{0.05, -0.03}, {0.5, 3.0}, 0.5, {}, 0.09},
      {{0.05, -0.03}, {0.5, 3.0}, 4637.0, {0, 1}, 0.05 / 4637.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(relative_gradient(c.g.data(), c.x.data(), static_cast<int>(c.g.size()), c.f, c.skip), c.want);
  const std::vector<double> bad{1.0, NAN}, x{0.0, 0.0};
  EXPECT_EQ(relative_gradient(bad.data(), x.data(), 2, 10.0, {}), HUGE_VAL);
}

}  // namespace
