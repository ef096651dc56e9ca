// Latent class EM: the generator, agreement with an independent EM and with a
// Gaussian mixture (values frozen from tests/fixtures/latent_class_ref.R),
// closed forms of the one-class model, missing responses, long tests, the
// class assignment and the fit statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

#include "analyses/lca.h"

using namespace vt;

namespace {

// Data of a test: responses (column-major, one row per case or pattern),
// frequencies and continuous values, with the view the routines read.
struct Data {
  std::vector<int32_t> y, f;
  std::vector<double> x;
  lcdata d;
  void view(int R, int nitem, const std::vector<int32_t>& cats, int ncont = 0) {
    d = lcdata{};
    d.R = R;
    d.N = std::accumulate(f.begin(), f.end(), 0.0);
    d.y = y.data();
    d.ldy = R;
    d.f = f.data();
    d.x = x.data();
    d.ldx = R;
    std::vector<int32_t> cc(static_cast<std::size_t>(ncont), 22);
    lc_classify(d, cats.data(), nitem, cc.data(), ncont);
  }
};

// Fits G classes from the run's fixed random start.
lc_stop fit(const lcdata& d, int G, lcparams& par, double tol = 1e-12, int itmax = 1000) {
  lc_shape(d, G, par);
  double seed = LC_SEED;
  lc_start(d, par, seed);
  int n = 0;
  return lc_em(d, par, tol, itmax, n, [](int, double, double) {});
}

struct PM {
  double s;
  double u() {
    double v;
    alfrnd(1, &v, s);
    return v;
  }
};

// N cases of binary items drawn as the reference script draws them: a class
// from the proportions eta, then each response from the class's row of pi.
Data binary_data(double seed, int N, const std::vector<double>& eta, const std::vector<std::vector<double>>& pi) {
  const int J = static_cast<int>(pi[0].size());
  Data t;
  t.y.assign(static_cast<std::size_t>(N) * J, 0);
  t.f.assign(N, 1);
  PM pm{seed};
  for (int n = 0; n < N; ++n) {
    const double u = pm.u();
    const int g = u < eta[0] ? 0 : (u < eta[0] + eta[1] ? 1 : 2);
    for (int j = 0; j < J; ++j) t.y[static_cast<std::size_t>(j) * N + n] = pm.u() < pi[g][j] ? 1 : 0;
  }
  return t;
}

// Binary data of the reference script: 3 classes, 10 items, N = 3000.
Data binary3000() {
  return binary_data(20261214.0, 3000, {0.5, 0.3, 0.2},
                     {{.90, .85, .80, .85, .90, .80, .75, .80, .85, .90},
                      {.80, .85, .80, .75, .80, .20, .15, .25, .20, .10},
                      {.10, .20, .15, .10, .20, .15, .25, .10, .20, .15}});
}

// The class of ours that matches each reference class (closest parameters).
std::vector<int> match(int G, const std::function<double(int ours, int ref)>& dist) {
  std::vector<int> perm(G), best;
  std::iota(perm.begin(), perm.end(), 0);
  double bd = 1e300;
  do {
    double s = 0.0;
    for (int r = 0; r < G; ++r) s += dist(perm[r], r);
    if (s < bd) {
      bd = s;
      best = perm;
    }
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

}  // namespace

TEST(LatentClassGenerator, ParkMillerCheckValue) {
  // The published check of the minimal standard generator: from seed 1 the
  // 10000th seed is 1043618065.
  double seed = 1.0;
  std::vector<double> u(10000);
  alfrnd(10000, u.data(), seed);
  EXPECT_EQ(seed, 1043618065.0);
  EXPECT_DOUBLE_EQ(u.back(), 1043618065.0 / 2147483648.0);
  EXPECT_DOUBLE_EQ(u.front(), 16807.0 / 2147483648.0);
}

TEST(LatentClassEM, BinaryThreeClassesAgreeWithReferenceEm) {
  Data t = binary3000();
  t.view(3000, 10, std::vector<int32_t>(10, 2));
  // The data are those of the reference script.
  const int colsum[10] = {2103, 2160, 2009, 2014, 2185, 1490, 1453, 1461, 1573, 1508};
  for (int j = 0; j < 10; ++j)
    EXPECT_EQ(std::accumulate(t.y.begin() + j * 3000, t.y.begin() + (j + 1) * 3000, 0), colsum[j]);

  const double eta[3] = {0.499698, 0.292909, 0.207393};
  const double pi[3][10] = {
      {0.898476, 0.836595, 0.810740, 0.845672, 0.898442, 0.804083, 0.769577, 0.792780, 0.854383, 0.904877},
      {0.795986, 0.871102, 0.785177, 0.759508, 0.790853, 0.218524, 0.176554, 0.239023, 0.189721, 0.102508},
      {0.091044, 0.225665, 0.166621, 0.126743, 0.230171, 0.148799, 0.231747, 0.100471, 0.201687, 0.098728}};
  lcparams par;
  EXPECT_EQ(fit(t.d, 3, par), lc_stop::converged);
  EXPECT_NEAR(par.L, -16025.352021, 0.01);
  const auto m = match(3, [&](int o, int r) {
    double s = 0;
    for (int j = 0; j < 10; ++j) s += std::fabs(par.pi[j + 10 * o] - pi[r][j]);
    return s;
  });
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(par.eta[m[r]], eta[r], 0.01) << "class " << r;
    for (int j = 0; j < 10; ++j) EXPECT_NEAR(par.pi[j + 10 * m[r]], pi[r][j], 0.01) << r << "," << j;
  }
}

TEST(LatentClassEM, ContinuousMeansAgreeWithGaussianMixture) {
  const int N = 600;
  Data t;
  t.x.assign(2 * N, 0.0);
  t.f.assign(N, 1);
  PM pm{777.0};
  const double mu0[2][2] = {{0, 5}, {3, 2}}, sd0[2] = {1, 1.5};
  for (int n = 0; n < N; ++n) {
    const int g = pm.u() < 0.6 ? 0 : 1;
    for (int k = 0; k < 2; ++k) {
      const double u1 = pm.u(), u2 = pm.u();
      t.x[k * N + n] = mu0[g][k] + sd0[k] * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    }
  }
  t.view(N, 0, {}, 2);
  ASSERT_EQ(t.d.nc(), 2);
  EXPECT_NEAR(std::accumulate(t.x.begin(), t.x.begin() + N, 0.0) / N, 1.207003, 1e-6);

  lcparams par;
  EXPECT_EQ(fit(t.d, 2, par), lc_stop::converged);
  const double eta[2] = {0.596891, 0.403109}, mu[2][2] = {{0.029958, 5.052899}, {2.949874, 2.117768}};
  const auto m = match(2, [&](int o, int r) {
    return std::fabs(par.mu[2 * o] - mu[r][0]) + std::fabs(par.mu[1 + 2 * o] - mu[r][1]);
  });
  for (int r = 0; r < 2; ++r) {
    EXPECT_NEAR(par.eta[m[r]], eta[r], 1e-4);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(par.mu[k + 2 * m[r]], mu[r][k], 1e-4);
  }
  EXPECT_NEAR(par.var[0], 1.115255, 1e-4);
  EXPECT_NEAR(par.var[1], 2.353840, 1e-4);
  EXPECT_NEAR(par.L, -2328.445506, 0.01);
}

TEST(LatentClassEM, OneClassIsTheIndependenceModel) {
  // One class: proportions of each category among the answered responses, and
  // L the sum of the items' multinomial log-likelihoods. Item 1 binary with a
  // missing response, item 2 with 3 categories and a missing response, item 3
  // with 10 categories (left out of the model), one continuous variable.
  Data t;
  t.y = {1, 0, 1, 1, 999, /**/ 1, 2, 3, 999, 3, /**/ 5, 1, 10, 2, 3};
  t.f = {2, 1, 3, 1, 1};
  t.x = {0.5, -1.0, 2.0, 1.0, 0.0};
  t.view(5, 3, {2, 3, 10}, 1);
  ASSERT_EQ(t.d.nb(), 1);
  ASSERT_EQ(t.d.no(), 1);
  lcparams par;
  fit(t.d, 1, par);
  const double p1 = 6.0 / 7.0;                      // ones among 7 answered
  const double q[3] = {2.0 / 7.0, 1.0 / 7.0, 4.0 / 7.0};  // categories of item 2
  EXPECT_NEAR(par.pi[0], p1, 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(par.p[k], q[k], 1e-12);
  const double mean = (2 * 0.5 - 1.0 + 3 * 2.0 + 1.0 + 0.0) / 8.0;
  double v = 0.0;
  for (int i = 0; i < 5; ++i) v += t.f[i] * (t.x[i] - mean) * (t.x[i] - mean);
  v /= 8.0;
  EXPECT_NEAR(par.mu[0], mean, 1e-12);
  EXPECT_NEAR(par.var[0], v, 1e-12);
  double L = 6 * std::log(p1) + 1 * std::log(1 - p1) + 2 * std::log(q[0]) + std::log(q[1]) + 4 * std::log(q[2]);
  for (int i = 0; i < 5; ++i)
    L += t.f[i] * (-0.5 * std::log(2 * M_PI * v) - (t.x[i] - mean) * (t.x[i] - mean) / (2 * v));
  EXPECT_NEAR(par.L, L, 1e-9);
  // Fit: npar = 1 + 2 (items) + 2 (mean and variance); cells 2 * 3 = 6, of
  // which the chi-square's df takes the 3 categorical parameters.
  std::vector<double> E(5);
  lc_expected(t.d, par, E.data());
  EXPECT_NEAR(E[0], 8.0 * p1 * q[0], 1e-9);   // responses 1, 1
  EXPECT_NEAR(E[4], 8.0 * q[2], 1e-9);        // binary missing, category 3
  const lcfit ft = lc_fitstats(t.d, par, E.data());
  EXPECT_EQ(ft.npar, 5);
  EXPECT_EQ(ft.df, 5 - 3);
  EXPECT_NEAR(ft.aic, -2 * L + 10, 1e-9);
  EXPECT_NEAR(ft.bic, -2 * L + 5 * std::log(8.0), 1e-9);
  double x2 = 0.0, sumE = 0.0;
  for (int i = 0; i < 5; ++i) {
    x2 += (t.f[i] - E[i]) * (t.f[i] - E[i]) / E[i];
    sumE += E[i];
  }
  EXPECT_NEAR(ft.x2, x2 + 8.0 - sumE, 1e-9);
}

TEST(LatentClassEM, RepeatedPatternsEqualOneRowPerCase) {
  Data cases = binary3000();
  // The same data as distinct patterns with frequencies.
  std::map<std::vector<int32_t>, int> pat;
  for (int n = 0; n < 3000; ++n) {
    std::vector<int32_t> r(10);
    for (int j = 0; j < 10; ++j) r[j] = cases.y[j * 3000 + n];
    ++pat[r];
  }
  Data pats;
  const int R = static_cast<int>(pat.size());
  pats.y.assign(static_cast<std::size_t>(R) * 10, 0);
  int i = 0;
  for (const auto& [r, c] : pat) {
    for (int j = 0; j < 10; ++j) pats.y[j * R + i] = r[j];
    pats.f.push_back(c);
    ++i;
  }
  cases.view(3000, 10, std::vector<int32_t>(10, 2));
  pats.view(R, 10, std::vector<int32_t>(10, 2));
  // Both from the same starting parameters (one EM step of the case data).
  lcparams a, b;
  fit(cases.d, 3, a, 0.0, 1);
  lc_shape(pats.d, 3, b);
  b.eta = a.eta;
  b.pi = a.pi;
  lc_estep(pats.d, b);
  EXPECT_NEAR(b.L, a.L, 1e-7);
  for (int it = 0; it < 50; ++it) {
    lc_mstep(cases.d, a);
    lc_estep(cases.d, a);
    lc_mstep(pats.d, b);
    lc_estep(pats.d, b);
  }
  EXPECT_NEAR(b.L, a.L, 1e-7);
  for (std::size_t k = 0; k < a.pi.size(); ++k) EXPECT_NEAR(b.pi[k], a.pi[k], 1e-9);
  for (int g = 0; g < 3; ++g) EXPECT_NEAR(b.eta[g], a.eta[g], 1e-9);
}

TEST(LatentClassEM, LongTestsStayFinite) {
  // 150 items: the class likelihoods of a row are far below the smallest
  // double, yet L, the posteriors and the classes are sound.
  const int N = 400, J = 150;
  Data t;
  t.y.assign(static_cast<std::size_t>(N) * J, 0);
  t.f.assign(N, 1);
  std::vector<int> truth(N);
  PM pm{4242.0};
  for (int n = 0; n < N; ++n) {
    truth[n] = pm.u() < 0.5 ? 0 : 1;
    for (int j = 0; j < J; ++j) t.y[j * N + n] = pm.u() < (truth[n] == 0 ? 0.75 : 0.3) ? 1 : 0;
  }
  t.view(N, J, std::vector<int32_t>(J, 2));
  lcparams par;
  fit(t.d, 2, par, 1e-8);
  ASSERT_TRUE(std::isfinite(par.L));
  EXPECT_LT(par.L, -0.5 * N * J * 0.5);  // far below what an underflowing product gives (0)
  EXPECT_EQ(par.bad, 0.0);
  std::vector<int32_t> cls(N);
  lc_allocate(N, 2, par.h.data(), cls.data());
  int agree = 0;
  for (int n = 0; n < N; ++n) agree += (cls[n] - 1) == truth[n];
  EXPECT_TRUE(agree == N || agree == 0) << agree;  // perfectly separated, up to the labels
}

TEST(LatentClassEM, IterationLimitAndUndefinedTolerance) {
  Data t = binary3000();
  t.view(3000, 10, std::vector<int32_t>(10, 2));
  lcparams par;
  int n = 0, rows = 0;
  lc_shape(t.d, 3, par);
  double seed = LC_SEED;
  lc_start(t.d, par, seed);
  EXPECT_EQ(lc_em(t.d, par, 1e-12, 1, n, [&](int, double, double) { ++rows; }), lc_stop::limit);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(lc_em(t.d, par, std::nan(""), 100, n, [](int, double, double) {}), lc_stop::undefined);
  EXPECT_EQ(n, 1);
  // The same start gives the same history.
  lcparams a, b;
  fit(t.d, 3, a, 1e-6);
  fit(t.d, 3, b, 1e-6);
  EXPECT_EQ(a.L, b.L);
  EXPECT_EQ(a.pi, b.pi);
}

TEST(LatentClassEM, ClassesTieToTheHigherClass) {
  // Row 1: classes 2 and 3 tie; row 2: class 1 largest; row 3: all equal.
  const double h[9] = {0.2, 0.9, 1.0 / 3, /**/ 0.4, 0.05, 1.0 / 3, /**/ 0.4, 0.05, 1.0 / 3};
  int32_t cls[3];
  lc_allocate(3, 3, h, cls);
  EXPECT_EQ(cls[0], 3);
  EXPECT_EQ(cls[1], 1);
  EXPECT_EQ(cls[2], 3);
}

TEST(LatentClassEM, StartsAreNormalisedPosteriors) {
  Data t = binary3000();
  t.view(3000, 10, std::vector<int32_t>(10, 2));
  lcparams par;
  lc_shape(t.d, 4, par);
  double seed = LC_SEED;
  lc_start(t.d, par, seed);
  // Class by class from the stream: row 1 of class 1 is the first number.
  double s = LC_SEED, u0, raw[4];
  alfrnd(1, &u0, s);
  for (int g = 0; g < 4; ++g) {
    double s2 = LC_SEED;
    std::vector<double> v(3000 * (g + 1));
    alfrnd(3000 * (g + 1), v.data(), s2);
    raw[g] = v[3000 * g];
  }
  EXPECT_EQ(raw[0], u0);
  const double sum = raw[0] + raw[1] + raw[2] + raw[3];
  for (int g = 0; g < 4; ++g) EXPECT_DOUBLE_EQ(par.h[3000 * g], raw[g] / sum);
  lc_mstep(t.d, par);
  double e = 0.0;
  for (int g = 0; g < 4; ++g) {
    EXPECT_GT(par.eta[g], 0.0);
    e += par.eta[g];
  }
  EXPECT_NEAR(e, 1.0, 1e-12);
  for (double p : par.pi) EXPECT_TRUE(p >= 0.0 && p <= 1.0);
}

TEST(LatentClassFit, ChiSquareWithAContinuousVariableRunsOverTheBinaryPatterns) {
  // One row per case (a continuous variable is present): 8 binary items and
  // one normal variable from 2 classes, N = 500, drawn as in the reference
  // script, whose own EM and the pattern table give X2 and df.
  const int N = 500, J = 8;
  const double pi[2][8] = {{.85, .80, .75, .90, .70, .80, .85, .75}, {.20, .30, .15, .25, .35, .20, .10, .30}};
  const double mu[2] = {-1.0, 1.5};
  Data t;
  t.y.assign(static_cast<std::size_t>(N) * J, 0);
  t.f.assign(N, 1);
  t.x.assign(N, 0.0);
  PM pm{4242.0};
  for (int n = 0; n < N; ++n) {
    const int g = pm.u() < 0.45 ? 0 : 1;
    for (int j = 0; j < J; ++j) t.y[static_cast<std::size_t>(j) * N + n] = pm.u() < pi[g][j] ? 1 : 0;
    const double u1 = pm.u(), u2 = pm.u();
    t.x[n] = mu[g] + std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
  }
  t.view(N, J, std::vector<int32_t>(J, 2), 1);
  EXPECT_NEAR(std::accumulate(t.x.begin(), t.x.end(), 0.0), 233.009674, 1e-5);  // the script's data
  lcparams par;
  EXPECT_EQ(fit(t.d, 2, par), lc_stop::converged);
  EXPECT_NEAR(par.L, -3015.193390, 0.001);
  std::vector<double> E(N);
  lc_expected(t.d, par, E.data());
  const lcfit ft = lc_fitstats(t.d, par, E.data());
  EXPECT_NEAR(ft.x2, 232.883290, 0.01);
  EXPECT_EQ(ft.df, 256 - 1 - 17);
  EXPECT_EQ(ft.npar, 17 + 3);  // two means and the variance count for AIC and BIC
  EXPECT_NEAR(ft.aic, -2 * par.L + 40, 1e-9);
}

// Slowly separating classes (2500 cases, 8 items, 3 classes; the reference
// script's third data set): at the default tolerance 1e-6 the relative change
// falls below it while L still rises 0.01 an iteration, 0.055 short of the
// maximum and the proportions 0.005 off. The EM goes on to the maximum of
// R's EM run to a relative change of 1e-13.
TEST(LatentClassEM, StopsAtTheMaximumNotOnASmallChange) {
  const int N = 2500, J = 8;
  Data t = binary_data(424242.0, N, {0.45, 0.35, 0.2},
                       {{.85, .80, .90, .80, .85, .75, .80, .90},
                        {.70, .75, .60, .65, .30, .25, .35, .20},
                        {.15, .20, .10, .25, .20, .15, .10, .20}});
  t.view(N, J, std::vector<int32_t>(J, 2));
  const int colsum[8] = {1665, 1625, 1561, 1575, 1328, 1150, 1250, 1313};
  for (int j = 0; j < J; ++j)
    ASSERT_EQ(std::accumulate(t.y.begin() + j * N, t.y.begin() + (j + 1) * N, 0), colsum[j]);
  const double eta[3] = {0.449299, 0.364025, 0.186676};
  const double pi[3][8] = {{0.860186, 0.788036, 0.880178, 0.803922, 0.848847, 0.742350, 0.804351, 0.906711},
                           {0.696377, 0.722341, 0.581438, 0.629171, 0.308695, 0.277213, 0.318596, 0.200389},
                           {0.139388, 0.176702, 0.092562, 0.213014, 0.200567, 0.136869, 0.121219, 0.240356}};
  lcparams par;
  ASSERT_EQ(fit(t.d, 3, par, 1e-6), lc_stop::converged);
  EXPECT_NEAR(par.L, -11914.790637, 5e-5);
  const auto m = match(3, [&](int o, int r) {
    double s = 0;
    for (int j = 0; j < J; ++j) s += std::fabs(par.pi[j + J * o] - pi[r][j]);
    return s;
  });
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(par.eta[m[r]], eta[r], 5e-5) << "class " << r;
    for (int j = 0; j < J; ++j) EXPECT_NEAR(par.pi[j + J * m[r]], pi[r][j], 1e-4) << r << "," << j;
  }
  // With a limit short of the maximum the run says so.
  lcparams short_of;
  EXPECT_EQ(fit(t.d, 3, short_of, 1e-6, 80), lc_stop::limit);
}

TEST(LatentClassEM, RiseLeft) {
  EXPECT_EQ(lc_rise_left(0.0, 0.5), 0.0);
  EXPECT_EQ(lc_rise_left(-1e-9, 0.5), 0.0);
  EXPECT_EQ(lc_rise_left(0.01, 0.0), HUGE_VAL);   // no rise before to compare with
  EXPECT_EQ(lc_rise_left(0.01, 0.009), HUGE_VAL);  // rises that do not shrink
  EXPECT_NEAR(lc_rise_left(0.01, 0.0125), 0.04, 1e-12);  // r = 0.8: 0.01 (0.8 + 0.64 + ...)
}
