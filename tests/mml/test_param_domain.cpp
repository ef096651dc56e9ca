// The description of the free parameters: roles and ranges by response
// function, the free vector of the unbounded minimiser (round trip, its chain
// rule against central differences, bounds reached exactly), the chain rule of
// the correlation factors, and the optimisers' agreement on a graded model
// through it.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <vector>

#include "mml/lbfgsb.h"
#include "mml/objective.h"
#include "model/param_domain.h"
#include "mml_fixture.h"

namespace {

using namespace vt;

// A 3PL item, a graded item of four categories and a 2PL item in two groups
// sharing nothing, the second group's mean and s.d. free.
IrtModel mixed_model() {
  IrtModel m = mmlt::base(3, 4, 1, 11);
  mmlt::codes(m, {{13, 2, 1.0, 0.0, {0.0}, 0.2}, {4, 4, 1.0, 0.0, {-1, 0, 1}}, {12, 2, 1.0, 0.0, {0.0}}}, 2);
  return m;
}

TEST(ParamDomain, RolesAndRangesByResponseFunction) {
  const IrtModel m = mixed_model();
  const param_domain dom(m);
  ASSERT_EQ(dom.size(), m.npar);
  // Group 1: c, b, a | b1, b2, b3, a | b, a; group 2 the same; then mean, s.d.
  const std::vector<ParamRole> one = {ParamRole::asymptote, ParamRole::plain, ParamRole::plain, ParamRole::plain,
                                      ParamRole::gap,       ParamRole::gap,   ParamRole::plain, ParamRole::plain,
                                      ParamRole::plain};
  std::vector<ParamRole> want = one;
  want.insert(want.end(), one.begin(), one.end());
  want.push_back(ParamRole::plain);
  want.push_back(ParamRole::scale);
  ASSERT_EQ(static_cast<int>(want.size()), m.npar);
  for (int c = 1; c <= m.npar; ++c) EXPECT_EQ(dom.role(c), want[static_cast<std::size_t>(c - 1)]) << c;
  EXPECT_EQ(dom.ordered_rows(), (std::vector<int>{2, 5}));
  std::vector<int> nbd;
  std::vector<double> l, u;
  dom.bounds(nbd, l, u);
  EXPECT_EQ(nbd[0], 2);
  EXPECT_EQ(l[0], f32(0.01));
  EXPECT_EQ(u[0], f32(0.99));
  EXPECT_EQ(nbd[4], 1);
  EXPECT_EQ(l[4], f32(0.01));
  EXPECT_EQ(nbd[static_cast<std::size_t>(m.npar - 1)], 1);
  EXPECT_EQ(nbd[1], 0);
}

// The parameters on a bound of their range: within 1e-7 of it they are
// flagged and set exactly on it; 1e-6 away they are interior. Two-level
// random-effect variances (at VARIANCE_LOW) and the level-1 residual s.d. (at
// SD_LOW) are bounded parameters as the asymptotes and group s.d.s are.
TEST(ParamDomain, ValuesOnABoundAreFlaggedAndSetOnIt) {
  IrtModel m = mixed_model();
  // The same items as the two-level model of one group: a random intercept
  // U0 and the residual s.d. take the next codes.
  IrtModel t = mmlt::base(3, 4, 1, 11);
  mmlt::codes(t, {{13, 2, 1.0, 0.0, {0.0}, 0.2}, {4, 4, 1.0, 0.0, {-1, 0, 1}}, {12, 2, 1.0, 0.0, {0.0}}}, 1);
  t.mlevel = 1;
  t.mlnb = 1;
  const int u0 = ++t.npar, resid = ++t.npar;
  mmlt::corr(t, 1) = u0;
  t.mldvar = resid;
  struct Case {
    const char* what;
    const IrtModel* model;
    int code;
    double value, bound;  // bound NaN: interior
  };
  const double in = NAN;
  const Case cases[] = {
      {"asymptote at its floor", &m, 1, ASYMPTOTE_LOW + 5e-8, ASYMPTOTE_LOW},
      {"asymptote at its ceiling", &m, 1, ASYMPTOTE_HIGH - 5e-8, ASYMPTOTE_HIGH},
      {"asymptote near its floor", &m, 1, ASYMPTOTE_LOW + 1e-6, in},
      {"group s.d.", &m, m.sd_code(2), SD_LOW + 5e-8, SD_LOW},
      {"cluster variance", &t, u0, VARIANCE_LOW + 5e-8, VARIANCE_LOW},
      {"cluster variance on it", &t, u0, VARIANCE_LOW, VARIANCE_LOW},
      {"cluster variance near it", &t, u0, VARIANCE_LOW + 1e-6, in},
      {"cluster variance inside", &t, u0, 0.5, in},
      {"residual s.d.", &t, resid, SD_LOW - 5e-8, SD_LOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const param_domain dom(*c.model);
    std::vector<double> x(static_cast<std::size_t>(c.model->npar), 0.5);
    x[static_cast<std::size_t>(c.code - 1)] = c.value;
    const std::vector<char> flag = dom.at_bound(x.data());
    for (int k = 1; k <= c.model->npar; ++k)
      EXPECT_EQ(flag[static_cast<std::size_t>(k - 1)], k == c.code && !std::isnan(c.bound) ? 1 : 0) << k;
  }
}

TEST(ParamDomain, FreeVectorRoundTripChainRuleAndBounds) {
  const IrtModel m = mixed_model();
  const param_domain dom(m);
  const int n = m.npar;
  std::vector<double> xs(static_cast<std::size_t>(n)), y(xs.size()), back(xs.size());
  for (int k = 0; k < n; ++k) xs[static_cast<std::size_t>(k)] = 0.2 + 0.03 * k;  // inside every range
  dom.to_free(xs.data(), y.data());
  dom.from_free(y.data(), back.data());
  for (int k = 0; k < n; ++k) EXPECT_NEAR(back[static_cast<std::size_t>(k)], xs[static_cast<std::size_t>(k)], 1e-14) << k;

  // A smooth function of xs; its gradient by y against central differences.
  auto F = [&](const std::vector<double>& v) {
    double f = 0.0;
    for (int k = 0; k < n; ++k) f += std::sin(1.3 * k + v[static_cast<std::size_t>(k)]) * (k + 1);
    return f;
  };
  std::vector<double> gs(xs.size()), gy(xs.size());
  for (int k = 0; k < n; ++k) gs[static_cast<std::size_t>(k)] = std::cos(1.3 * k + xs[static_cast<std::size_t>(k)]) * (k + 1);
  dom.free_gradient(y.data(), gs.data(), gy.data());
  for (int k = 0; k < n; ++k) {
    auto yp = y, ym = y;
    const double h = 1e-6;
    yp[static_cast<std::size_t>(k)] += h;
    ym[static_cast<std::size_t>(k)] -= h;
    std::vector<double> xp(xs.size()), xm(xs.size());
    dom.from_free(yp.data(), xp.data());
    dom.from_free(ym.data(), xm.data());
    EXPECT_NEAR(gy[static_cast<std::size_t>(k)], (F(xp) - F(xm)) / (2 * h), 1e-7) << k;
  }

  // Every y stays in range, and the bounds are reached exactly: the
  // asymptote at y = -pi/2 and pi/2, a gap and an s.d. at y = 0.
  std::vector<double> yb(xs.size(), 0.0), xb(xs.size());
  for (const double v : {-1e3, -M_PI / 2, 0.0, 2.5, 1e3}) {
    yb.assign(xs.size(), v);
    dom.from_free(yb.data(), xb.data());
    EXPECT_GE(xb[0], f32(0.01));
    EXPECT_LE(xb[0], f32(0.99));
    EXPECT_GE(xb[4], f32(0.01));
    EXPECT_GE(xb[static_cast<std::size_t>(n - 1)], f32(0.01));
  }
  yb.assign(xs.size(), 0.0);
  yb[0] = -M_PI / 2;
  dom.from_free(yb.data(), xb.data());
  EXPECT_EQ(xb[0], f32(0.01));
  EXPECT_EQ(xb[4], f32(0.01));
  EXPECT_EQ(xb[static_cast<std::size_t>(n - 1)], f32(0.01));
  yb[0] = M_PI / 2;
  dom.from_free(yb.data(), xb.data());
  EXPECT_NEAR(xb[0], f32(0.99), 1e-16);
  // A start on a bound moves inside it, so that no entry starts where its
  // gradient by y vanishes.
  std::vector<double> on(xs.size(), f32(0.01)), yo(xs.size());
  dom.to_free(on.data(), yo.data());
  EXPECT_NE(yo[0], -M_PI / 2);
  EXPECT_GT(yo[4], 0.0);
}

// The correlations of three correlated factors and of three two-level random
// effects are held as a unit lower-triangular factor U (x = the correlations of
// U U'): the optimiser's gradient of F(x(xs)) = sum_c gx_c x_c(xs) is the chain
// rule through that map, against central differences of F.
TEST(ParamDomain, CorrelationFactorChainRule) {
  for (const bool twolevel : {false, true}) {
    IrtModel m = mmlt::base(1, 2, twolevel ? 1 : 3);
    int n = 0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= i; ++j) mmlt::corr(m, i * (i - 1) / 2 + j) = i == j && !twolevel ? -1 : ++n;
    if (twolevel) {
      m.mlevel = 1;
      m.mlnb = 3;
    } else {
      m.corrfc = true;
    }
    m.npar = n;
    const param_domain dom(m);
    std::vector<double> xs(static_cast<std::size_t>(n)), gx(xs.size()), gs(xs.size());
    for (int k = 0; k < n; ++k) {
      xs[static_cast<std::size_t>(k)] = 0.5 - 0.23 * k;  // a variance of the two-level matrix stays positive
      gx[static_cast<std::size_t>(k)] = std::sin(1.7 * (k + 1));
    }
    if (twolevel) xs[5] = 0.8;
    auto F = [&](const std::vector<double>& v) {
      std::vector<double> x(v.size());
      dom.to_model(v.data(), x.data());
      double f = 0.0;
      for (int k = 0; k < n; ++k) f += gx[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)];
      return f;
    };
    std::vector<std::pair<int, int>> seen;
    dom.gradient_to_optimiser(xs.data(), gx.data(), gs.data(), seen);
    for (int k = 0; k < n; ++k) {
      auto p = xs, q = xs;
      const double h = 1e-6;
      p[static_cast<std::size_t>(k)] += h;
      q[static_cast<std::size_t>(k)] -= h;
      EXPECT_NEAR(gs[static_cast<std::size_t>(k)], (F(p) - F(q)) / (2 * h), 1e-8)
          << (twolevel ? "two-level" : "factors") << " entry " << k + 1;
    }
    // The inverse: the factor of the model vector's correlations gives back xs
    // (U is unique given its unit diagonal); correlations that are no
    // positive definite matrix have none.
    std::vector<double> x(xs.size()), back(xs.size());
    dom.to_model(xs.data(), x.data());
    ASSERT_TRUE(dom.to_optimiser(x.data(), back.data()));
    for (int k = 0; k < n; ++k) EXPECT_NEAR(back[static_cast<std::size_t>(k)], xs[static_cast<std::size_t>(k)], 1e-12) << k;
    for (int i = 2; i <= 3; ++i)
      for (int j = 1; j < i; ++j) x[static_cast<std::size_t>(mmlt::corr(m, i * (i - 1) / 2 + j) - 1)] = -0.9;
    EXPECT_FALSE(dom.to_optimiser(x.data(), back.data()));
  }
}

// Free correlations beside fixed ones (0, their entry of U 0): the factor of
// the model vector's free correlations is the inverse of the map for every
// pattern of four factors, also where U U' is not 0 at a fixed place (a fixed
// (3,2) beside free (2,1) and (3,1)); correlations no factor of the pattern
// gives have none.
TEST(ParamDomain, CorrelationFactorWithFixedCorrelations) {
  struct Case {
    const char* name;
    std::vector<int> fixed;  // packed places (i(i-1)/2 + j) of the fixed correlations
  } cases[] = {
      {"(3,2) fixed", {5}},
      {"(2,1) fixed", {2}},
      {"(3,1) and (4,2) fixed", {4, 8}},
      {"(4,3) fixed", {9}},
      {"only (2,1) free", {4, 5, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IrtModel m = mmlt::base(1, 2, 4);
    int n = 0;
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= i; ++j) {
        const int at = i * (i - 1) / 2 + j;
        const bool fixed = i == j || std::find(c.fixed.begin(), c.fixed.end(), at) != c.fixed.end();
        mmlt::corr(m, at) = fixed ? (i == j ? -1 : 0) : ++n;
      }
    m.corrfc = true;
    m.npar = n;
    const param_domain dom(m);
    std::vector<double> xs(static_cast<std::size_t>(n)), x(xs.size()), back(xs.size());
    for (int k = 0; k < n; ++k) xs[static_cast<std::size_t>(k)] = 0.9 - 0.47 * k;
    dom.to_model(xs.data(), x.data());
    ASSERT_TRUE(dom.to_optimiser(x.data(), back.data()));
    for (int k = 0; k < n; ++k) EXPECT_NEAR(back[static_cast<std::size_t>(k)], xs[static_cast<std::size_t>(k)], 1e-12) << k;
  }
  // (2,1) fixed at 0: the map gives r31^2 + r32^2 < 1 only.
  IrtModel m = mmlt::base(1, 2, 3);
  mmlt::corr(m, 1) = mmlt::corr(m, 3) = mmlt::corr(m, 6) = -1;
  mmlt::corr(m, 2) = 0;
  mmlt::corr(m, 4) = 1;
  mmlt::corr(m, 5) = 2;
  m.corrfc = true;
  m.npar = 2;
  const param_domain dom(m);
  std::vector<double> x = {0.8, 0.8}, xs(2);
  EXPECT_FALSE(dom.to_optimiser(x.data(), xs.data()));
  x = {0.6, -0.7};
  EXPECT_TRUE(dom.to_optimiser(x.data(), xs.data()));
}

}  // namespace
