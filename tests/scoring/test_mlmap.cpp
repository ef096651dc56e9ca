// ML and MAP pattern estimates against a maximum found in the test itself (a
// golden-section or Newton search on the log-likelihood written from the model
// formulas with unfloored probabilities, in long double) and against R, their standard errors against finite-difference
// curvature, the bound of extreme patterns, and the full scorers' person table,
// item outfit block and score file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/units.h"
#include "model/likelihood.h"
#include "scoring/mlmap.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

using ld = long double;

// The optimiser stops on a relative decrease of 1e7 machine epsilons and a
// projected gradient of 1e-5: the estimate is that close to the maximum.
constexpr double EST_TOL = 2e-5;


// Negative log posterior (map) or log-likelihood of one pattern at theta. The
// prior is normal with mean mu and covariance sd^2 I, or sd^2 S with S = cov.
ld objective(const probfn& P, const std::vector<int>& y, int g, const ld* th, int D, bool map, double mu,
             double sd, const Cov2* cov = nullptr) {
  double t[4];
  for (int d = 0; d < D; ++d) t[d] = static_cast<double>(th[d]);
  ld f = 0;
  for (std::size_t i = 0; i < y.size(); ++i)
    if (y[i] >= 0) f -= std::log(P(static_cast<int>(i) + 1, g, t, y[i]));
  if (map && cov) {
    const ld z[2] = {(th[0] - mu) / sd, (th[1] - mu) / sd};
    f += cov->quad(z) / 2;
  } else if (map) {
    for (int d = 0; d < D; ++d) f += (th[d] - mu) * (th[d] - mu) / (2.0L * sd * sd);
  }
  return f;
}

struct Ref {
  ld th[2] = {0, 0}, se[2] = {0, 0}, f = 0;
};

// One trait: golden-section search on [mu - sd B, mu + sd B], then the
// standard error from the central second difference.
Ref ref1(const probfn& P, const std::vector<int>& y, int g, bool map, double mu, double sd, double B = 4.0) {
  auto F = [&](ld t) { return objective(P, y, g, &t, 1, map, mu, sd); };
  ld lo = mu - sd * B, hi = mu + sd * B;
  const ld r = (std::sqrt(5.0L) - 1) / 2;
  for (int k = 0; k < 200; ++k) {
    const ld c = hi - r * (hi - lo), d = lo + r * (hi - lo);
    if (F(c) < F(d)) hi = d;
    else lo = c;
  }
  Ref out;
  out.th[0] = (lo + hi) / 2;
  out.f = F(out.th[0]);
  const ld h = 1e-4L;
  const ld t = out.th[0];
  out.se[0] = 1 / std::sqrt((F(t + h) - 2 * F(t) + F(t - h)) / (h * h));
  return out;
}

// Two traits, interior maximum: Newton steps on finite-difference derivatives;
// standard errors from the inverse of the finite-difference Hessian.
Ref ref2(const probfn& P, const std::vector<int>& y, bool map, double mu = 0.0, double sd = 1.0,
         const Cov2* cov = nullptr) {
  ld th[2] = {mu, mu}, H[2][2], G[2];
  const ld h = 1e-4L;
  auto F = [&](ld u, ld v) {
    const ld t[2] = {u, v};
    return objective(P, y, 1, t, 2, map, mu, sd, cov);
  };
  for (int it = 0; it < 60; ++it) {
    const ld u = th[0], v = th[1], f0 = F(u, v);
    G[0] = (F(u + h, v) - F(u - h, v)) / (2 * h);
    G[1] = (F(u, v + h) - F(u, v - h)) / (2 * h);
    H[0][0] = (F(u + h, v) - 2 * f0 + F(u - h, v)) / (h * h);
    H[1][1] = (F(u, v + h) - 2 * f0 + F(u, v - h)) / (h * h);
    H[0][1] = H[1][0] = (F(u + h, v + h) - F(u + h, v - h) - F(u - h, v + h) + F(u - h, v - h)) / (4 * h * h);
    const ld det = H[0][0] * H[1][1] - H[0][1] * H[1][0];
    th[0] -= (H[1][1] * G[0] - H[0][1] * G[1]) / det;
    th[1] -= (H[0][0] * G[1] - H[1][0] * G[0]) / det;
  }
  const ld det = H[0][0] * H[1][1] - H[0][1] * H[1][0];
  Ref out;
  out.th[0] = th[0];
  out.th[1] = th[1];
  out.se[0] = std::sqrt(H[1][1] / det);
  out.se[1] = std::sqrt(H[0][0] / det);
  out.f = F(th[0], th[1]);
  return out;
}

double D(ld v) { return static_cast<double>(v); }

TEST(MlMap, OneGroupAgainstIndependentMaximum) {
  for (const bool map : {false, true}) {
    SCOPED_TRACE(map ? "MAP" : "ML");
    Mixed mx(1);
    mx.m.finish();
    mx.m.opt.nsampl = 20;
    const std::vector<std::vector<int32_t>> pats = {
        {0, 1, 0, 2, 4}, {1, 0, 1, 2, 6}, {1, 1, 0, 3, 7}, {1, 999, 0, 1, 2}, {0, 0, 1, 3, 1}};
    const iymat& IY = mx.m.patterns(pats).IY;
    colmat<double> est, se;
    mlmapscores(mx.m.md, mx.m.opt, mx.m.x.data(), IY, est, se, map);
    ASSERT_EQ(est.rows, 5);
    for (int p = 1; p <= 5; ++p) {
      const Ref r = ref1(mx.prob(false), zero_based(mx.m, pats[p - 1]), 1, map, 0.0, 1.0);
      ASSERT_GT(std::fabs(D(r.th[0])), 0.05) << p;  // an interior maximum away from the start
      ASSERT_LT(std::fabs(D(r.th[0])), 3.9) << p;
      EXPECT_NEAR(est(p, 1), D(r.th[0]), EST_TOL) << p;
      EXPECT_NEAR(se(p, 1), D(r.se[0]), 1e-4 * D(r.se[0])) << p;
      EXPECT_DOUBLE_EQ(est(p, 2), pats[p - 1][4] / 20.0);
      EXPECT_NEAR(est(p, 3), D(std::exp(-r.f)), 1e-8 * D(std::exp(-r.f))) << p;
    }
  }
}

// Extreme patterns stop at the bound of their group's scale; group 2's
// interior patterns are the maxima on its mean and s.d.
TEST(MlMap, SecondGroupOnItsOwnScaleAndBounds) {
  Mixed mx(2);
  mx.m.group_scale(2, 0.5, 1.3);
  mx.m.finish();
  mx.m.opt.nsampl = 10;
  mx.m.npatg(1, 2);
  mx.m.npatg(2, 3);
  const std::vector<std::vector<int32_t>> pats = {
      {1, 1, 1, 3, 3}, {0, 0, 0, 1, 1}, {0, 1, 0, 2, 2}, {1, 1, 1, 3, 3}, {1, 0, 999, 2, 1}};
  const iymat& IY = mx.m.patterns(pats).IY;
  for (const bool map : {false, true}) {
    SCOPED_TRACE(map ? "MAP" : "ML");
    colmat<double> est, se;
    mlmapscores(mx.m.md, mx.m.opt, mx.m.x.data(), IY, est, se, map);
    for (int p = 1; p <= 5; ++p) {
      const int g = p <= 2 ? 1 : 2;
      const double mu = g == 1 ? 0.0 : 0.5, sd = g == 1 ? 1.0 : 1.3;
      const Ref r = ref1(mx.prob(false), zero_based(mx.m, pats[p - 1]), g, map, mu, sd);
      EXPECT_NEAR(est(p, 1), D(r.th[0]), EST_TOL) << p;
      EXPECT_GE(est(p, 1), mu - 4.0 * sd) << p;
      EXPECT_LE(est(p, 1), mu + 4.0 * sd) << p;
    }
    if (!map) {
      // No interior maximum: the bound exactly, in each group's metric.
      EXPECT_DOUBLE_EQ(est(1, 1), 4.0);
      EXPECT_DOUBLE_EQ(est(2, 1), -4.0);
      EXPECT_DOUBLE_EQ(est(4, 1), 0.5 + 1.3 * 4.0);
      // At the bound the standard error is the inverse root of the information
      // there, that of the smooth response functions (item 3 lies beyond the
      // binary guard, where its probability is set to exactly 1).
      const ld t = 0.5L + 1.3L * 4, sh = 0.25L;
      ld I = 0;
      for (int i = 0; i < 3; ++i) {
        const ld p = 1 / (1 + std::exp(-(mx.a[i] * t - (mx.b[i] + sh))));
        I += mx.a[i] * mx.a[i] * p * (1 - p);
      }
      const ld e1 = std::exp(mx.a[3] * t - (mx.gb[0] + sh)), e2 = std::exp(2 * mx.a[3] * t - (mx.gb[1] + sh));
      const ld S = 1 + e1 + e2, m1 = (e1 + 2 * e2) / S, m2 = (e1 + 4 * e2) / S;
      I += mx.a[3] * mx.a[3] * (m2 - m1 * m1);
      EXPECT_NEAR(se(4, 1), D(1 / std::sqrt(I)), 1e-4 * se(4, 1));
    } else {
      EXPECT_LT(est(4, 1), 0.5 + 1.3 * 4.0 - 0.5);  // the prior pulls it in
    }
  }
}

TEST(MlMap, TwoDimensions) {
  Model m(std::vector<int>(8, 12), std::vector<int>(8, 2), 2, 1, 11);
  const double a1[] = {1.2, 0.0, 0.8, 0.5, 1.0, 1.5, 0.3, 0.9}, a2[] = {0.0, 1.0, 0.6, 1.4, 0.7, 0.2, 1.3, 0.9},
               b[] = {0.2, -0.3, 0.5, 0.0, -0.6, 0.4, -0.2, 0.1};
  for (int i = 1; i <= 8; ++i) {
    m.free(i, m.b(2), b[i - 1]);
    m.free(i, m.a(1), a1[i - 1]);
    m.free(i, m.a(2), a2[i - 1]);
  }
  m.finish();
  m.opt.nsampl = 4;
  const std::vector<std::vector<int32_t>> pats = {{1, 0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 999, 1, 0, 1, 0, 0, 3}};
  const iymat& IY = m.patterns(pats).IY;
  probfn P = [&](int i, int, const double* th, int y) -> ld {
    const ld p = bin_upper(a1[i - 1] * th[0] + a2[i - 1] * th[1] - b[i - 1]);
    return y == 1 ? p : 1 - p;
  };
  for (const bool map : {false, true}) {
    SCOPED_TRACE(map ? "MAP" : "ML");
    colmat<double> est, se;
    mlmapscores(m.md, m.opt, m.x.data(), IY, est, se, map);
    ASSERT_EQ(est.cols, 4);
    for (int p = 1; p <= 2; ++p) {
      const Ref r = ref2(P, zero_based(m, pats[p - 1]), map);
      for (int d = 1; d <= 2; ++d) {
        ASSERT_LT(std::fabs(D(r.th[d - 1])), 3.5) << p << " " << d;
        EXPECT_NEAR(est(p, d), D(r.th[d - 1]), 5 * EST_TOL) << p << " " << d;
        EXPECT_NEAR(se(p, d), D(r.se[d - 1]), 1e-3 * D(r.se[d - 1])) << p << " " << d;
      }
      EXPECT_DOUBLE_EQ(est(p, 3), pats[p - 1][8] / 4.0);
    }
  }
}

// Correlated dimensions: MAP's prior is the normal density of the factor
// covariance matrix on the group's scale; ML does not use it; a covariance fixed
// at 0 gives the scores of the independent prior.
TEST(MlMap, MapPriorOfCorrelatedDimensions) {
  const TwoDimItems items{{1.2, 0.0, 0.8, 0.5, 1.0, 1.5, 0.3, 0.9}, {0.0, 1.0, 0.6, 1.4, 0.7, 0.2, 1.3, 0.9},
                          {0.2, -0.3, 0.5, 0.0, -0.6, 0.4, -0.2, 0.1}};
  const std::vector<std::vector<int32_t>> pats = {{1, 0, 1, 0, 1, 0, 1, 0, 1},
                                                  {0, 1, 999, 1, 0, 1, 0, 0, 3},
                                                  {1, 1, 1, 1, 1, 1, 1, 1, 1},
                                                  {0, 0, 0, 1, 0, 0, 0, 0, 1}};
  for (const CovCase& cs : COV_CASES) {
    SCOPED_TRACE(testing::Message() << "cov " << cs.cov.v1 << " " << cs.cov.c << " " << cs.cov.v2);
    colmat<double> est[2][2], se[2][2];  // [correlated][map]
    for (const bool correlated : {false, true}) {
      Model m(std::vector<int>(8, 12), std::vector<int>(8, 2), 2, 1, 11);
      items.build(m, cs.mu, cs.sd, correlated ? &cs.cov : nullptr);
      m.opt.nsampl = 6;
      const iymat& IY = m.patterns(pats).IY;
      for (const bool map : {false, true})
        mlmapscores(m.md, m.opt, m.x.data(), IY, est[correlated][map], se[correlated][map], map);
      if (!correlated) continue;
      double moved = 0.0;
      for (int p = 1; p <= 4; ++p) {
        const auto y = zero_based(m, pats[p - 1]);
        const Ref r = ref2(items.prob(false), y, true, cs.mu, cs.sd, &cs.cov),
                  indep = ref2(items.prob(false), y, true, cs.mu, cs.sd);
        for (int d = 1; d <= 2; ++d) {
          ASSERT_LT(std::fabs(D(r.th[d - 1]) - cs.mu), 3.5 * cs.sd) << p << " " << d;  // an interior maximum
          EXPECT_NEAR(est[1][1](p, d), D(r.th[d - 1]), 5 * EST_TOL) << p << " " << d;
          EXPECT_NEAR(se[1][1](p, d), D(r.se[d - 1]), 1e-3 * D(r.se[d - 1])) << p << " " << d;
          moved = std::max(moved, std::fabs(est[1][1](p, d) - D(indep.th[d - 1])));
        }
        EXPECT_NEAR(est[1][1](p, 4), D(std::exp(-r.f)), 1e-6 * D(std::exp(-r.f))) << p;
      }
      if (!cs.independent()) {
        EXPECT_GT(moved, 0.05);
      }
    }
    for (int p = 1; p <= 4; ++p)
      for (int d = 1; d <= 4; ++d) {
        EXPECT_EQ(est[1][0](p, d), est[0][0](p, d)) << "ML " << p << " " << d;
        if (d <= 2) {
          EXPECT_EQ(se[1][0](p, d), se[0][0](p, d)) << "ML " << p << " " << d;
        }
        if (cs.independent()) {
          EXPECT_NEAR(est[1][1](p, d), est[0][1](p, d), 1e-12) << "MAP " << p << " " << d;
          if (d <= 2) {
            EXPECT_NEAR(se[1][1](p, d), se[0][1](p, d), 1e-12) << "MAP " << p << " " << d;
          }
        }
      }
  }
}

// A correct answer to an item far too hard for the pattern: its probability
// lies below the 0.001 floor around the maximum, and the score is still the
// maximum of the likelihood the model gives (R's optimize: -1.029525); under
// the floor the item would be a constant and the maximum would move to -1.291.
TEST(MlMap, ItemBelowTheFloorStillCounts) {
  const std::vector<double> a = {1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 0.4}, b = {-2, -1, 0, 1, 2, 3, 7};
  Model m(std::vector<int>(7, 12), std::vector<int>(7, 2));
  for (int i = 1; i <= 7; ++i) {
    m.free(i, m.b(2), b[i - 1]);
    m.free(i, m.a(1), a[i - 1]);
  }
  m.finish();
  m.opt.nsampl = 1;
  const std::vector<int32_t> pat = {1, 0, 0, 0, 0, 0, 1, 1};
  const iymat& IY = m.patterns({pat}).IY;
  auto prob = [&](bool floored) -> probfn {
    return [&a, &b, floored](int i, int, const double* th, int y) -> ld {
      const ld p = bin_upper(a[i - 1] * th[0] - b[i - 1]), v = y == 1 ? p : 1 - p;
      return floored ? floor3(v) : v;
    };
  };
  const std::vector<int> y(pat.begin(), pat.end() - 1);
  const Ref r = ref1(prob(false), y, 1, false, 0.0, 1.0), fl = ref1(prob(true), y, 1, false, 0.0, 1.0);
  const double t = D(r.th[0]);
  ASSERT_LT(static_cast<double>(prob(false)(7, 1, &t, 1)), 0.001);
  ASSERT_GT(std::fabs(t - D(fl.th[0])), 0.1);
  colmat<double> est, se;
  mlmapscores(m.md, m.opt, m.x.data(), IY, est, se, false);
  EXPECT_NEAR(est(1, 1), t, EST_TOL);
  EXPECT_NEAR(est(1, 1), -1.029525, EST_TOL);
  EXPECT_NEAR(se(1, 1), D(r.se[0]), 1e-4 * D(r.se[0]));
  // The pattern likelihood column is the floored likelihood, as the estimation forms it.
  EXPECT_NEAR(est(1, 3), D(std::exp(-objective(prob(true), y, 1, &r.th[0], 1, false, 0, 1))), 1e-6 * est(1, 3));
}

// ML and MAP scores of patterns near the ends of the range for four item kinds
// against R (tests/fixtures/ml_scores_ref.R: a grid of step 0.001 over [-4, 4]
// and optimize() on the unfloored likelihood). Under the 0.001 floor, the
// patterns marked `floor` would score elsewhere (the bound, or for MAP of the
// partial-credit pattern -2.265): an easy item missed (or a hard one right)
// sits on the floor while the other answers keep raising the likelihood.
TEST(MlMap, ExtremePatternsAgainstR) {
  struct Want {
    int pat;
    double ml, mlse, map, mapse;
    bool floor;
  };
  struct Kind {
    const char* name;
    int type, K, NI;
    std::vector<std::vector<int32_t>> pats;  // 0-based responses
    std::vector<Want> want;
  };
  auto seq = [](double lo, double hi, int n, int k) { return lo + (hi - lo) * k / (n - 1); };
  const std::vector<int32_t> one19 = [] {
    std::vector<int32_t> v(20, 1);
    v[0] = 0;
    return v;
  }();
  std::vector<int32_t> last20(20, 0), two18(20, 1), alt20, ones20(20, 1);
  last20[19] = 1;
  two18[0] = two18[1] = 0;
  for (int k = 0; k < 10; ++k) alt20.insert(alt20.end(), {1, 0});
  const std::vector<Kind> kinds = {
      {"2PL", 12, 2, 20, {one19, last20, two18, alt20, ones20},
       {{1, 2.335467, 0.648714, 1.820808, 0.411578, true},
        {2, -2.436838, 0.734476, -1.713218, 0.505568, true},
        {3, 2.035610, 0.519842, 1.678769, 0.384180, false},
        {4, 0.368557, 0.341086, 0.329914, 0.324805, false},
        {5, 4.0, 2.559466, 2.107381, 0.479836, false}}},
      {"3PL", 13, 2, 10, {{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {1, 1, 1, 0, 1, 0, 1, 0, 0, 0},
                          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       {{1, 2.004506, 0.872988, 1.332943, 0.529359, false},
        {2, -4.0, 1.723567, -1.890527, 0.680695, false},
        {3, -0.430114, 0.764806, -0.280972, 0.571208, false},
        {4, -4.0, 1.722801, -1.896936, 0.676615, false}}},
      {"graded", 4, 4, 8, {{0, 3, 3, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0, 0, 3}, {3, 2, 2, 1, 2, 1, 0, 1}},
       {{1, 1.873688, 0.771668, 1.348966, 0.465138, false},
        {2, -2.517688, 0.719469, -1.800158, 0.491374, true},
        {3, -0.514730, 0.333725, -0.463206, 0.316276, false}}},
      {"partial credit", 2, 3, 8, {{0, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 2}, {2, 2, 1, 1, 1, 0, 1, 0}},
       {{1, 2.091932, 0.682776, 1.560455, 0.457114, true},
        {2, -1.497062, 0.587568, -1.146824, 0.462621, true},
        {3, -0.262992, 0.421582, -0.223471, 0.386855, false}}},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    Model m(std::vector<int>(static_cast<std::size_t>(k.NI), k.type), std::vector<int>(static_cast<std::size_t>(k.NI), k.K));
    for (int i = 1; i <= k.NI; ++i) {
      const int n = k.NI;
      if (k.type == 12 && i == 1) {
        m.free(i, m.a(1), 1.46);
        m.free(i, m.b(2), -2.71);
      } else if (k.type == 12) {
        m.free(i, m.a(1), seq(0.9, 2.1, 19, i - 2));
        m.free(i, m.b(2), seq(-1.9, 2.6, 19, i - 2));
      } else if (k.type == 13) {
        m.free(i, 1, 0.2);
        m.free(i, m.a(1), seq(0.8, 2.2, n, i - 1));
        m.free(i, m.b(2), seq(-2.5, 2.5, n, i - 1));
      } else if (k.type == 4) {
        const double sh = seq(-0.8, 1.2, n, i - 1);
        m.free(i, m.a(1), seq(1.0, 2.4, n, i - 1));
        for (int h = 2; h <= 4; ++h) m.free(i, m.b(h), std::vector<double>{-2.6, -1.0, 0.6}[h - 2] + sh);
      } else {
        const double sh = seq(-1.2, 1.4, n, i - 1);
        m.free(i, m.a(1), seq(0.8, 2.0, n, i - 1));
        m.free(i, m.b(2), -1.5 + sh);
        m.free(i, m.b(3), -0.5 + 2 * sh);
      }
    }
    m.finish();
    std::vector<std::vector<int32_t>> rows;
    for (const auto& y : k.pats) {
      rows.push_back(y);
      if (k.K > 2)
        for (auto& v : rows.back()) v += 1;  // polytomous responses are stored from 1
      rows.back().push_back(1);
    }
    m.opt.nsampl = static_cast<int>(rows.size());
    const iymat& IY = m.patterns(rows).IY;
    for (const bool map : {false, true}) {
      SCOPED_TRACE(map ? "MAP" : "ML");
      colmat<double> est, se;
      mlmapscores(m.md, m.opt, m.x.data(), IY, est, se, map);
      for (const Want& w : k.want) {
        const double th = map ? w.map : w.ml, sd = map ? w.mapse : w.mlse;
        EXPECT_NEAR(est(w.pat, 1), th, EST_TOL) << "pattern " << w.pat << (w.floor ? " (floor)" : "");
        EXPECT_NEAR(se(w.pat, 1), sd, 2e-4 * sd) << "pattern " << w.pat;
      }
    }
  }
}

// Every pattern of data simulated from the model (a graded test of 10 items of
// 4 categories on the bound 6, and a binary test of 20 items on the bound 4),
// ML and MAP: the estimate is the maximum of the likelihood (unfloored
// probabilities), found here by a dense grid over the whole range and a
// golden-section search around the best grid point. A first long step from
// the start must not leave the estimate short of it.
struct SimulatedTest {
  std::vector<double> a;
  std::vector<std::vector<double>> b;  // thresholds (graded) or the intercept (binary)
  int K = 2;
  // Probability of the 0-based response y of item i at t, floored at 0.001 or not.
  long double prob(int i, long double t, int y, bool floored = true) const {
    const auto& bi = b[static_cast<std::size_t>(i - 1)];
    const long double ai = a[static_cast<std::size_t>(i - 1)];
    long double p;
    if (K == 2) {
      const long double p1 = bin_upper(ai * t - bi[0]);
      p = y == 1 ? p1 : 1 - p1;
    } else {
      // P(Y > r) = 1 / (1 + exp(-(a t - b_r))), r = 0..K-2.
      auto above = [&](int r) -> long double {
        return r < 0 ? 1.0L : r >= K - 1 ? 0.0L : 1 / (1 + std::exp(-(ai * t - bi[static_cast<std::size_t>(r)])));
      };
      p = above(y - 1) - above(y);
    }
    return floored ? floor3(p) : p;
  }
};

// The minimum of f on [lo, hi]: a grid of step 0.02, then golden sections on
// the two grid steps around the best grid point.
template <class F>
std::pair<long double, long double> grid_golden(F&& f, long double lo, long double hi) {
  const int n = static_cast<int>(std::lround((hi - lo) / 0.02L));
  int best = 0;
  long double fb = f(lo);
  for (int k = 1; k <= n; ++k) {
    const long double v = f(lo + (hi - lo) * k / n);
    if (v < fb) {
      fb = v;
      best = k;
    }
  }
  long double a = lo + (hi - lo) * std::max(best - 1, 0) / n, c = lo + (hi - lo) * std::min(best + 1, n) / n;
  const long double r = (std::sqrt(5.0L) - 1) / 2;
  for (int k = 0; k < 100; ++k) {
    const long double u = c - r * (c - a), v = a + r * (c - a);
    if (f(u) < f(v)) c = v;
    else a = u;
  }
  long double t = (a + c) / 2, ft = f(t);
  // An end point of the range can be the minimum itself.
  if (best == 0 && fb <= ft) t = lo, ft = fb;
  if (best == n && fb <= ft) t = hi, ft = fb;
  return {t, ft};
}

TEST(MlMap, EveryPatternOfSimulatedDataAtTheMaximum) {
  // Two traits: the first half of the items measures trait 1, the second half
  // trait 2, so that both objectives split into one sum per trait, each
  // maximised on its own.
  struct Case {
    const char* name;
    int NI, K, N, D;
    double B;
  };
  for (const Case& cs : {Case{"graded", 10, 4, 600, 1, 6.0}, Case{"binary", 20, 2, 500, 1, 4.0},
                         Case{"graded, two traits", 12, 4, 400, 2, 6.0}}) {
    SCOPED_TRACE(cs.name);
    SimulatedTest st;
    st.K = cs.K;
    auto trait = [&](int i) { return cs.D == 1 || 2 * i <= cs.NI ? 0 : 1; };
    std::mt19937_64 gen(2024);
    std::uniform_real_distribution<double> ua(0.9, 2.6), ub(-2.0, 2.0);
    Model m(std::vector<int>(static_cast<std::size_t>(cs.NI), cs.K == 2 ? 12 : 4),
            std::vector<int>(static_cast<std::size_t>(cs.NI), cs.K), cs.D);
    m.grid(cs.D == 1 ? 21 : 9, cs.B);
    for (int i = 1; i <= cs.NI; ++i) {
      st.a.push_back(ua(gen));
      std::vector<double> th;
      for (int r = 0; r < cs.K - 1; ++r) th.push_back(ub(gen));
      std::sort(th.begin(), th.end());
      st.b.push_back(th);
      for (int r = 0; r < cs.K - 1; ++r) m.free(i, m.b(r + 2), th[static_cast<std::size_t>(r)]);
      m.free(i, m.a(trait(i) + 1), st.a.back());
    }
    m.finish();
    // Simulated persons (unfloored probabilities), as distinct patterns.
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> u;
    std::map<std::vector<int32_t>, int32_t> count;
    for (int c = 0; c < cs.N; ++c) {
      const double t[2] = {z(gen), z(gen)};
      std::vector<int32_t> y;
      for (int i = 1; i <= cs.NI; ++i) {
        const double v = u(gen), ti = t[trait(i)];
        int r = 0;
        for (long double acc = st.prob(i, ti, 0, false); r < cs.K - 1 && v >= acc;) acc += st.prob(i, ti, ++r, false);
        y.push_back(cs.K == 2 ? r : r + 1);  // polytomous responses are stored from 1
      }
      ++count[y];
    }
    std::vector<std::vector<int32_t>> pats;
    for (const auto& [y, n] : count) {
      pats.push_back(y);
      pats.back().push_back(n);
    }
    m.opt.nsampl = cs.N;
    const iymat& IY = m.patterns(pats).IY;
    for (const bool map : {false, true}) {
      SCOPED_TRACE(map ? "MAP" : "ML");
      colmat<double> est, se;
      mlmapscores(m.md, m.opt, m.x.data(), IY, est, se, map);
      int off = 0;
      for (std::size_t p = 0; p < pats.size(); ++p) {
        const int row = static_cast<int>(p) + 1;
        for (int d = 0; d < cs.D; ++d) {
          // The objective's part of trait d.
          auto f = [&](long double t) {
            long double v = map ? t * t / 2 : 0.0L;
            for (int i = 1; i <= cs.NI; ++i)
              if (trait(i) == d) {
                const int y = pats[p][static_cast<std::size_t>(i - 1)];
                v -= std::log(st.prob(i, t, cs.K == 2 ? y : y - 1, false));
              }
            return v;
          };
          const auto [t, ft] = grid_golden(f, -cs.B, cs.B);
          const double e = est(row, d + 1);
          // Near a flat maximum the optimiser's own stopping rule leaves the
          // estimate a little off; points stranded on a flat floor are far off.
          const bool same = std::fabs(e - D(t)) < 5e-3 && D(f(e)) <= D(ft) + 1e-6 * (1 + D(ft));
          off += !same;
          if (!same && off <= 5)
            ADD_FAILURE() << "pattern " << row << " trait " << d + 1 << ": estimate " << e << " (objective "
                          << D(f(e)) << "), maximum at " << D(t) << " (" << D(ft) << ")";
        }
      }
      EXPECT_EQ(off, 0) << "of " << pats.size() << " patterns";
    }
  }
}

// The full scorers on a binary test: headings, rows, RMSE, item outfit and the
// score file, with every value worked out here from the 2PL formulas.
struct ScorerRun : PersonRows {
  vt_test::TempDir dir;
  Model m;
  std::vector<double> a, b;
  ScorerRun(const std::vector<double>& a_, const std::vector<double>& b_, int NG = 1)
      : m(std::vector<int>(b_.size(), 12), std::vector<int>(b_.size(), 2), 1, NG), a(a_), b(b_) {
    for (int g = 1; g <= NG; ++g)
      for (int i = 1; i <= m.NI; ++i) {
        m.free(i, m.b(2), b[i - 1], g);
        m.free(i, m.a(1), a[i - 1], g);
      }
    m.opt.model_file = dir.file("model.txt");
    m.opt.person_table = true;
    m.opt.write_scores = true;
  }
  probfn prob(bool floored = true) const {
    return [this, floored](int i, int, const double* th, int y) -> ld {
      const ld p = bin_upper(a[i - 1] * th[0] - b[i - 1]), v = y == 1 ? p : 1 - p;
      return floored ? floor3(v) : v;
    };
  }
  std::vector<std::string> run(bool map, colmat<double>& est, colmat<double>& se) {
    m.finish();
    return score(m, dir.file("out.lst"), [&](caseview cases) {
      (map ? bpabili : cpabili)(m.md, m.ps, m.opt, m.x.data(), est, se, cases, m.ivar.data(), m.labels.data());
    });
  }
};

std::size_t find_line(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k] == text) return k;
  return lines.size();
}

std::string cfmt(const char* f, double v) {
  char s[64];
  std::snprintf(s, sizeof s, f, v);
  return s;
}

// The 12-column fields of a listing line from column `from` on.
std::vector<double> fields12(const std::string& line, std::size_t from) {
  std::vector<double> v;
  for (std::size_t k = from; k + 12 <= line.size(); k += 12) v.push_back(std::stod(line.substr(k, 12)));
  return v;
}

struct PersonWant {
  double obs = 0, exp = 0, th = 0, se = 0, rho = 0, infit = 0, outfit = 0;
  int tried = 0;
};

// Expected person values at the independent maximum; item outfit and infit too.
// The weight of a squared residual is the model variance p (1 - p).
std::vector<PersonWant> expected(const ScorerRun& r, bool map, std::vector<double>& outfit,
                                 std::vector<double>* infit = nullptr) {
  const int NI = r.m.NI;
  std::vector<PersonWant> out;
  std::vector<double> s(NI, 0.0), sr(NI, 0.0), sw(NI, 0.0);
  std::vector<int> n(NI, 0);
  for (std::size_t c = 0; c < r.persons.size(); ++c) {
    std::vector<int> y;
    for (int i = 0; i < NI; ++i) y.push_back(r.persons[c][i] == 999 ? -1 : r.persons[c][i]);
    const int g = r.pgroup[c];
    const double mu = g == 1 ? 0.0 : 0.5, sd = g == 1 ? 1.0 : 1.3;
    const Ref ref = ref1(r.prob(false), y, g, map, mu, sd);
    PersonWant w;
    w.th = D(ref.th[0]);
    w.se = D(ref.se[0]);
    double I = 0, r2 = 0, wr2 = 0, ws = 0;
    int terms = 0;
    for (int i = 1; i <= NI; ++i) {
      if (y[i - 1] < 0) continue;
      const double p = D(r.prob()(i, g, &w.th, 1));
      ++w.tried;
      w.obs += y[i - 1];
      w.exp += p;
      I += r.a[i - 1] * r.a[i - 1] * p * (1 - p);
      // The mean squares take the model's probability itself (no floor, no guard).
      const double pe = 1.0 / (1.0 + std::exp(-(r.a[i - 1] * w.th - r.b[i - 1])));
      const double wt = pe * (1 - pe), rr = (y[i - 1] - pe) * (y[i - 1] - pe) / wt;
      r2 += rr;
      wr2 += wt * rr;
      ws += wt;
      ++terms;
      s[i - 1] += rr;
      sr[i - 1] += wt * rr;
      sw[i - 1] += wt;
      ++n[i - 1];
    }
    // The share of the trait's variance, the person's group's, in the estimate's.
    w.rho = I * sd * sd / (I * sd * sd + 1);
    w.outfit = terms ? r2 / terms : 0.0;
    w.infit = terms ? wr2 / ws : 0.0;
    out.push_back(w);
  }
  for (int i = 0; i < NI; ++i) {
    outfit.push_back(n[i] ? s[i] / n[i] : 0.0);
    if (infit) infit->push_back(n[i] ? sr[i] / sw[i] : 0.0);
  }
  return out;
}

// The item OUTFIT and INFIT rows under "MEAN-SQUARE ITEM INFIT & OUTFIT".
void item_rows(const std::vector<std::string>& lines, std::vector<double>& outfit, std::vector<double>& infit) {
  std::size_t at = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k] == "     MEAN-SQUARE ITEM INFIT & OUTFIT") at = k;
  ASSERT_LT(at + 4, lines.size());
  ASSERT_EQ(lines[at + 3].substr(0, 9), "  OUTFIT ");
  ASSERT_EQ(lines[at + 4].substr(0, 9), "  INFIT  ");
  outfit = fields12(lines[at + 3], 9);
  infit = fields12(lines[at + 4], 9);
}

// Row k of the table against its expected values (fields rounded to 3 decimals;
// the estimate may sit a little off the exact maximum).
void check_row(const std::string& line, int c, const PersonWant& w) {
  SCOPED_TRACE(line);
  char head[64];
  std::snprintf(head, sizeof head, "     %8d%8d%8d%8.2f", c, w.tried, static_cast<int>(w.obs), w.obs / w.tried);
  ASSERT_EQ(line.substr(0, 37), head);
  const auto v = fields12(line, 37);
  ASSERT_EQ(v.size(), 6u);
  const double want[6] = {w.exp, w.th, w.se, w.rho, w.infit, w.outfit};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(v[k], want[k], 6e-4) << k;
}

TEST(MlMap, MlPersonTableOutfitAndScoreFile) {
  ScorerRun r({1.2, 0.8, 1.5, 1.0}, {-0.3, 0.4, 0.9, 0.1});
  r.group({{1, 0, 1, 0}, {0, 1, 0, 0}, {1, 1, 1, 1}, {1, 0, 1, 0}, {1, 999, 0, 1}}, 1);
  colmat<double> est, se;
  const auto lines = r.run(false, est, se);
  std::vector<double> outfit, infit;
  const auto want = expected(r, false, outfit, &infit);

  const std::size_t k = find_line(lines, std::string(55, ' ') + "ML");
  ASSERT_LT(k + 7, lines.size());
  ASSERT_GE(k, 2u);
  EXPECT_EQ(lines[k - 1], "");
  EXPECT_EQ(lines[k - 2], "");
  EXPECT_EQ(lines[k + 1], "      SUBJECT   TRIED  SCORES PERCENT EXP. SCORES  TRAIT EST.        S.E. RELIABILITY"
                          "    P. INFIT   P. OUTFIT");
  for (int c = 1; c <= 5; ++c) check_row(lines[k + 1 + c], c, want[c - 1]);
  EXPECT_EQ(lines[k + 3].substr(0, 13), "            2");
  EXPECT_NEAR(est(3, 1), 4.0, 1e-12);  // all correct: the bound

  // RMSE over the persons, then the item mean squares as the EAP scorer prints them.
  double sse = 0.0;
  for (const auto& w : want) sse += (w.obs - w.exp) * (w.obs - w.exp);
  const std::size_t rm = find_line(lines, "     ROOT MEAN SQUARED ERRORS IS " + cfmt("%12.3f", std::sqrt(sse / 5)));
  ASSERT_LT(rm + 9, lines.size());
  EXPECT_EQ(lines[rm - 1], "");
  EXPECT_EQ(lines[rm + 1], "     PERSON INFIT AND OUTFIT STATISTICS ARE MEAN-SQUARE.");
  EXPECT_EQ(lines[rm + 5], "     MEAN-SQUARE ITEM INFIT & OUTFIT");
  EXPECT_EQ(lines[rm + 7], "             ITEM1       ITEM2       ITEM3       ITEM4   ");
  ASSERT_EQ(lines[rm + 8].substr(0, 9), "  OUTFIT ");
  ASSERT_EQ(lines[rm + 9].substr(0, 9), "  INFIT  ");
  const auto vo = fields12(lines[rm + 8], 9), vi = fields12(lines[rm + 9], 9);
  ASSERT_EQ(vo.size(), 4u);
  ASSERT_EQ(vi.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(vo[i], outfit[i], 6e-4) << i;
    EXPECT_NEAR(vi[i], infit[i], 6e-4) << i;
  }
  EXPECT_EQ(find_line(lines, "     ITEM OUTFIT"), lines.size());

  // Score file: 40 bytes a person with the row's values.
  const std::string sf = vt_test::slurp(r.dir.file("SCORE2KWF.TMP"));
  ASSERT_EQ(sf.size(), 40u * 5u);
  for (int c = 0; c < 5; ++c) {
    double rec[5];
    std::memcpy(rec, sf.data() + 40 * c, sizeof rec);
    EXPECT_EQ(rec[0], want[c].obs);
    EXPECT_NEAR(rec[1], want[c].exp, 1e-4);
    EXPECT_NEAR(rec[2], want[c].th, EST_TOL);
    EXPECT_NEAR(rec[3], want[c].se, 1e-4);
    EXPECT_NEAR(rec[4], want[c].rho, 1e-4);
  }
  EXPECT_TRUE(vt_test::exists(r.dir.file("model_theta.dat")));
}

TEST(MlMap, MapTwoGroupsHeadingsAndRows) {
  ScorerRun r({1.2, 0.8, 1.5}, {-0.3, 0.4, 0.9}, 2);
  r.m.group_scale(2, 0.5, 1.3);
  r.m.opt.write_scores = false;
  r.group({{1, 0, 1}, {0, 0, 0}}, 1);
  r.group({{0, 0, 0}, {1, 1, 0}}, 2);
  colmat<double> est, se;
  const auto lines = r.run(true, est, se);
  std::vector<double> outfit;
  const auto want = expected(r, true, outfit);
  const std::size_t g1 = find_line(lines, "      GROUP: 1" + std::string(41, ' ') + "MAP");
  const std::size_t g2 = find_line(lines, "      GROUP: 2" + std::string(41, ' ') + "MAP");
  ASSERT_LT(g1, g2);
  ASSERT_LT(g2 + 3, lines.size());
  check_row(lines[g1 + 2], 1, want[0]);
  check_row(lines[g1 + 3], 2, want[1]);
  check_row(lines[g2 + 2], 3, want[2]);
  check_row(lines[g2 + 3], 4, want[3]);
  // Person 4 on group 1's scale would get another estimate.
  const Ref other = ref1(r.prob(false), {1, 1, 0}, 1, true, 0.0, 1.0);
  EXPECT_GT(std::fabs(want[3].th - D(other.th[0])), 0.1);
  EXPECT_FALSE(vt_test::exists(r.dir.file("SCORE2KWF.TMP")));
}

// An item answered almost with certainty (slope fixed at 0, P(1) = 0.99966)
// adds no information and a standardised residual of (1 - P) / P, about 0; a
// pattern with nothing answered
// has no ML information (reported singular, standard error 0) and the prior's
// s.d. under MAP.
TEST(MlMap, CertainItemAndEmptyPattern) {
  for (const bool map : {false, true}) {
    SCOPED_TRACE(map ? "MAP" : "ML");
    ScorerRun r({1.2, 0.8, 0.0}, {-0.3, 0.4, -8.0});
    r.m.code(3, r.m.a(1)) = 0;  // fixed slope 0: z = 8 everywhere
    r.m.opt.write_scores = false;
    r.group({{1, 0, 1}, {0, 1, 1}, {999, 999, 999}}, 1);
    colmat<double> est, se;
    const auto lines = r.run(map, est, se);
    std::vector<double> outfit;
    const auto want = expected(r, map, outfit);
    const std::size_t k = find_line(lines, std::string(map ? 54 : 55, ' ') + (map ? "MAP" : "ML"));
    ASSERT_LT(k + 4, lines.size());
    check_row(lines[k + 2], 1, want[0]);
    check_row(lines[k + 3], 2, want[1]);
    std::vector<double> v, vi;
    item_rows(lines, v, vi);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2], 0.0);
    EXPECT_NEAR(v[0], outfit[0], 6e-4);
    // The empty pattern: theta = mu, standard error 0 (ML) or sigma (MAP).
    EXPECT_EQ(est(3, 1), 0.0);
    EXPECT_EQ(se(3, 1), map ? 1.0 : 0.0);
    const bool singular = find_line(lines, " IN ITERATION #  3,MATRIX HESSIAN  MAY BE SINGULAR.") < lines.size();
    EXPECT_EQ(singular, !map);
  }
}

}  // namespace

namespace {

// A test with a partial-credit item: the person fit uses each item's expected
// response E and variance V (for binary items P and P(1 - P)), V weighting
// each squared standardised residual in the infit, and the
// reliability the information a^2 V summed over the items.
TEST(MlMap, PolytomousPersonFit) {
  vt_test::TempDir dir;
  Mixed mx(1);
  mx.m.finish();
  mx.m.opt.model_file = dir.file("model.txt");
  mx.m.opt.person_table = true;
  const std::vector<std::vector<int32_t>> persons = {{1, 0, 1, 2, 1}, {0, 1, 0, 3, 2}};
  mx.m.patterns({{1, 0, 1, 2, 1}, {0, 1, 0, 3, 1}});
  mx.m.opt.nsampl = 2;
  const std::string lst = dir.file("out.lst");
  ASSERT_EQ(uopen(LISTING_UNIT, lst, OpenStatus::New), 0);
  Cases cs(persons);
  colmat<double> est, se;
  cpabili(mx.m.md, mx.m.ps, mx.m.opt, mx.m.x.data(), est, se, cs.view(), mx.m.ivar.data(), mx.m.labels.data());
  uclose(LISTING_UNIT);
  const auto lines = vt_test::lines_of(vt_test::slurp(lst));
  const std::size_t k = find_line(lines, std::string(55, ' ') + "ML");
  ASSERT_LT(k + 3, lines.size());
  std::vector<double> isum(4, 0.0), isr(4, 0.0), isw(4, 0.0);
  for (int c = 1; c <= 2; ++c) {
    const auto y = zero_based(mx.m, persons[c - 1]);
    const double t = est(c, 1);
    ld I = 0, r2 = 0, wr2 = 0, ws = 0, ex = 0;
    for (int i = 1; i <= 4; ++i) {
      const int K = i <= 3 ? 2 : 3;
      ld E = 0, E2 = 0;
      for (int r = 1; r < K; ++r) {
        const ld p = mx.prob()(i, 1, &t, r);
        E += r * p;
        E2 += r * r * p;
      }
      const ld V = E2 - E * E, rr = (y[i - 1] - E) * (y[i - 1] - E) / V;
      I += mx.a[i - 1] * mx.a[i - 1] * V;
      r2 += rr;
      wr2 += V * rr;
      ws += V;
      ex += E;
      isum[i - 1] += D(rr) / 2;
      isr[i - 1] += D(V * rr);
      isw[i - 1] += D(V);
    }
    const auto v = fields12(lines[k + 1 + c], 37);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0], D(ex), 6e-4) << c;
    EXPECT_NEAR(v[3], D(I / (I + 1)), 6e-4) << c;
    EXPECT_NEAR(v[4], D(wr2 / ws), 6e-4) << c;
    EXPECT_NEAR(v[5], D(r2 / 4), 6e-4) << c;
  }
  std::vector<double> v, vi;
  item_rows(lines, v, vi);
  ASSERT_EQ(v.size(), 4u);
  ASSERT_EQ(vi.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[i], isum[i], 6e-4) << i;
    EXPECT_NEAR(vi[i], isr[i] / isw[i], 6e-4) << i;
  }
}

}  // namespace

// Cases the score round found (scripts/score_round.py), each against the
// maximum of its likelihood in the range found by a grid and golden sections
// here. Seed 1, model 37: graded items, one of them a step (slope 1183)
// whose cliff lies just past the maximum of the cases that answered it in
// its lowest category; the optimiser's line search gave up on the cliff's
// edge, short of the maximum.
TEST(MlMap, ScoreRoundCases) {
  struct Item {
    double a;
    std::vector<double> b;  // P(Y > r) = c + (1 - c) / (1 + exp(-(a t - b_r)))
    double c = 0.0;         // a 3PL item's lower asymptote
  };
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<int> y;  // 0-based
    bool map;
    int type = 4;  // graded, or 13 (3PL)
  };
  const std::vector<Item> m37 = {{0.8333853101, {0.6567571211, 1.297157101, 1.895481165}},
                                 {1.900970764, {0.4609050936, 1.416560077}},
                                 {1.604845686, {1.341804896, 2.204299004}},
                                 {1183.047854, {177.4709217, 179.2248048}},
                                 {2.843494353, {1.227141313, 1.321414785, 1.443811658, 2.086415931}},
                                 {0.9892324238, {1.027058911, 1.462951251}}};
  // Item 2's top category lies about 38 logits above the traits: its
  // probability, about 1e-17, once rounded to 0 and its logarithm's slope made
  // the search end on the edge where it first rounded otherwise (1.579).
  const std::vector<Item> m2 = {
      {1.3214326782935542, {-2.2117179530083235, 0.857457508339865, 1.1389522983270441, 3.678013549975362}},
      {1.0959013880487654, {0.04012567416676091, 38.46712256853445}},
      {0.7746081693957232, {-1.1588002539743825, -0.6091652554905821, 0.23305798979383774, 4.600932411686361}},
      {1.1657188514273222, {-1.480303532369668, -1.0749735091125963, 0.43027453258225745, 3.384881778408163}},
      {1.2277269265603798, {-0.22786068690102612, 0.5507803386854123, 1.190011470322571, 4.125675032852459}},
      {0.8871409924999322, {-1.652767428493595, -0.557579287363037, 0.22672187783744768, 3.356148005938427}},
      {1.283228908517902, {-0.4241654218162514, -0.15733163488424612, 1.050565391927207, 3.5586056212799093}}};
  // Item 3 is a step at 0.441 (slope 161): the maximum just past it, at 0.467,
  // is 0.039 above the one at -1.176 where the search ends, and narrower than
  // the scan's step (both neighbouring grid points lie below -1.176's value).
  const std::vector<Item> m126 = {{1.0251529665534862, {0.7627632689351158}, 0.4413297626612688},
                                  {1.1005475292171407, {-1.500191200459024}, 0.03352736533441775},
                                  {160.66642282430166, {70.87869443799323}, 0.2368020188954547},
                                  {1.215552672449325, {-0.042506132512928445}, 0.15873097610624914},
                                  {1.6299961285749411, {0.8572310586768216}, 0.009999999776482582}};
  const Case cases[] = {{"seed 181225 model 126 case 24", m126, {0, 1, 1, 0, 0}, false, 13},
                        {"seed 1 model 37 case 142", m37, {1, 0, 1, 0, 4, 0}, false},
                        {"seed 1 model 37 case 224", m37, {0, 0, 0, 0, 4, 2}, false},
                        {"seed 1 model 37 case 142, MAP", m37, {1, 0, 1, 0, 4, 0}, true},
                        {"seed 181219 model 2 case 11", m2, {1, 2, 3, 0, 2, 2, 2}, false},
                        {"seed 181219 model 2 case 11, MAP", m2, {1, 2, 3, 0, 2, 2, 2}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int NI = static_cast<int>(c.items.size());
    std::vector<int> cats;
    for (const Item& it : c.items) cats.push_back(static_cast<int>(it.b.size()) + 1);
    Model m(std::vector<int>(static_cast<std::size_t>(NI), c.type), cats);
    for (int i = 1; i <= NI; ++i) {
      const Item& it = c.items[static_cast<std::size_t>(i - 1)];
      for (std::size_t r = 0; r < it.b.size(); ++r) m.free(i, m.b(static_cast<int>(r) + 2), it.b[r]);
      m.free(i, m.a(1), it.a);
      if (c.type == 13) m.free(i, 1, it.c);
    }
    m.finish();
    std::vector<int32_t> row;
    for (int v : c.y) row.push_back(c.type == 13 ? v : v + 1);  // polytomous responses are stored from 1
    row.push_back(1);
    m.opt.nsampl = 1;
    const iymat& IY = m.patterns({row}).IY;
    colmat<double> est, se;
    mlmapscores(m.md, m.opt, m.x.data(), IY, est, se, c.map);
    auto f = [&](long double t) {
      long double v = c.map ? t * t / 2 : 0.0L;
      for (int i = 0; i < NI; ++i) {
        const Item& it = c.items[static_cast<std::size_t>(i)];
        const int K = static_cast<int>(it.b.size()) + 1, y = c.y[static_cast<std::size_t>(i)];
        auto above = [&](int r) -> long double {
          return r < 0 ? 1.0L
                 : r >= K - 1
                     ? 0.0L
                     : it.c + (1 - it.c) / (1 + std::exp(-(it.a * t - it.b[static_cast<std::size_t>(r)])));
        };
        v -= std::log(above(y - 1) - above(y));
      }
      return v;
    };
    const auto [t, ft] = grid_golden(f, -4.0L, 4.0L);
    EXPECT_NEAR(est(1, 1), D(t), 1e-6);
    EXPECT_LE(D(f(est(1, 1))), D(ft) + 1e-9 * (1 + std::fabs(D(ft))));
  }
}
