// Ramsay-curve density on skewed data (tests/fixtures/ramsay_skewed.dat, written
// by tests/fixtures/ramsay_ref.R): 3,000 cases of 20 binary 2PL items, a
// quadratic spline with 6 knots on 15 points over (-4, 4). The gradient of the
// density part (forward quotients of -log L) against central differences,
// near 0 and at coefficients of the size the maximum of these data has; the
// whole runs against R's maximum are in tests/e2e/test_general_em_run.cpp.
// The Hessian in the printed values (items on the standardised density's
// scale) against second differences of -log L as a function of them, at a
// point where the gradient is far from 0.
// The start density from the normal fit's EAP estimates against the moments
// of the mixture it is.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "mml/hessian.h"
#include "mml/lbfgsb.h"
#include "mml/mml_fixture.h"
#include "mml/rc_densities.h"
#include "model/likelihood.h"
#include "model/quadwalk.h"
#include "support/test_support.h"

using namespace vt;

namespace {

constexpr int NI = 20, K = 6;

// The data as patterns of frequency 1 and the model m (item i: intercept code
// 2i-1, slope code 2i; spline coefficients 41..46).
iymat ramsay_model(IrtModel& m) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < NI; ++i) items.push_back({12, 2, 0.7 + 0.05 * i, 0.0, {1.5 - 0.15 * i}});
  m = mmlt::base(NI, 2, 1, 15, 4.0);
  mmlt::codes(m, items, 1);
  m.bsord = 2;
  m.nknot = K;
  for (int k = 1; k <= K; ++k) m.knots[static_cast<std::size_t>(k - 1)] = ++m.npar;
  std::istringstream in(vt_test::slurp(vt_test::source_path("tests/fixtures/ramsay_skewed.dat")));
  std::vector<std::string> rows;
  for (std::string l; std::getline(in, l);)
    if (l.size() >= NI) rows.push_back(l);
  iymat IY;
  IY.resize(static_cast<int>(rows.size()), NI + 1);
  for (std::size_t p = 0; p < rows.size(); ++p) {
    for (int j = 0; j < NI; ++j) IY(static_cast<int>(p) + 1, j + 1) = rows[p][static_cast<std::size_t>(j)] - '0';
    IY(static_cast<int>(p) + 1, NI + 1) = 1;
  }
  return IY;
}

}  // namespace

TEST(RamsayDensityGradient, MatchesCentralDifferences) {
  IrtModel m;
  const iymat IY = ramsay_model(m);
  // Items near the generating values; coefficients near and far from 0 (the
  // maximum of these data has coefficients of 50 and more).
  std::vector<double> x(static_cast<std::size_t>(m.npar));
  for (int i = 0; i < NI; ++i) {
    x[static_cast<std::size_t>(2 * i)] = 1.5 - 0.15 * i;
    x[static_cast<std::size_t>(2 * i + 1)] = 0.7 + 0.05 * i;
  }
  for (const std::vector<double>& c : {std::vector<double>{0.3, -0.2, 0.1, 0.4, -0.3, 0.2},
                                       std::vector<double>{44.2, 56.0, -5.5, 2.2, -8.9, 69.9}}) {
    for (int k = 0; k < K; ++k) x[static_cast<std::size_t>(2 * NI + k)] = c[static_cast<std::size_t>(k)];
    EvalContext w;
    pcache P;
    gcache dP;
    const dymat DY;
    makefarray(m, x.data(), P);
    makegarray(m, x.data(), dP);
    std::vector<double> g(x.size());
    ASSERT_EQ(girtgdnall(m, w, x.data(), g.data(), IY, DY, P, dP), lik_ok);
    for (int k = 0; k < K; ++k) {
      const std::size_t e = static_cast<std::size_t>(2 * NI + k);
      auto f_at = [&](double d) {
        std::vector<double> v = x;
        v[e] += d;
        double f = 0.0;
        EvalContext w2;
        pcache P2;
        makefarray(m, v.data(), P2);
        girtfcnall(m, w2, v.data(), f, IY, DY, P2);
        return f;
      };
      const double h = 1e-4, cd = (f_at(h) - f_at(-h)) / (2 * h);
      EXPECT_NEAR(g[e], cd, 1e-4 * (1.0 + std::fabs(cd))) << "coefficient " << k + 1;
    }
  }
}

TEST(RamsayPrintedHessian, MatchesSecondDifferencesAwayFromTheMaximum) {
  IrtModel m;
  const iymat IY = ramsay_model(m);
  const dymat DY;
  // Printed values: items near the generating values, coefficients away from
  // the maximum (the gradient's largest element is far from 0 there, so the
  // gradient's term of the chain rule counts).
  std::vector<double> x(static_cast<std::size_t>(m.npar));
  for (int i = 0; i < NI; ++i) {
    x[static_cast<std::size_t>(2 * i)] = 1.5 - 0.15 * i;
    x[static_cast<std::size_t>(2 * i + 1)] = 0.7 + 0.05 * i;
  }
  const std::vector<double> c{0.8, -0.6, 0.4, 1.2, -0.9, 0.5};
  for (int k = 0; k < K; ++k) x[static_cast<std::size_t>(2 * NI + k)] = c[static_cast<std::size_t>(k)];
  const auto N = static_cast<std::size_t>(m.npar);
  std::vector<double> H(N * N);
  printed_hessian(m, x.data(), H.data(), IY, DY);

  // -log L of the printed values: the items moved back to the density as
  // estimated.
  auto F = [&](std::vector<double> v) {
    double mean = 0.0, sd = 1.0;
    rc_meansd(m, v.data(), mean, sd);
    xdrcnorm_inverse(m, v.data(), mean, sd);
    EvalContext w;
    pcache P;
    makefarray(m, v.data(), P);
    double f = 0.0;
    girtfcnall(m, w, v.data(), f, IY, DY, P);
    return f;
  };
  auto moved = [&](std::size_t i, double a, std::size_t j, double b) {
    std::vector<double> v = x;
    v[i] += a;
    v[j] += b;
    return F(v);
  };
  // The rows of the first two items and of the coefficients, against the
  // coefficients' columns (the items' block is that of a linear map).
  std::vector<std::size_t> rows{0, 1, 2, 3};
  for (int k = 0; k < K; ++k) rows.push_back(static_cast<std::size_t>(2 * NI + k));
  const double h = 1e-3;
  for (int k = 0; k < K; ++k) {
    const auto j = static_cast<std::size_t>(2 * NI + k);
    for (std::size_t i : rows) {
      const double fd = i == j ? (moved(i, h, j, 0.0) - 2.0 * F(x) + moved(i, -h, j, 0.0)) / (h * h)
                               : (moved(i, h, j, h) - moved(i, h, j, -h) - moved(i, -h, j, h) + moved(i, -h, j, -h)) /
                                     (4.0 * h * h);
      EXPECT_NEAR(H[j * N + i], fd, 2e-3 * (1.0 + std::fabs(fd))) << "row " << i + 1 << ", coefficient " << k + 1;
    }
  }
}

TEST(RamsayEapDensity, IsTheKernelDensityOfTheStandardisedEstimates) {
  // The start density of a Ramsay curve from the fit under a normal density
  // (here the generating items) on a fine grid, where its moments are those
  // of the mixture it is: the kernel density of points of mean 0 and s.d. 1
  // (mean 0, variance 1 + bw^2, bw = 1.06 N^-1/5) with 1 part in 100 of the
  // standard normal. The trait of these data is a standardised chi-square
  // of 3 degrees of freedom: the density keeps its skew to the right.
  IrtModel rc;
  const iymat IY = ramsay_model(rc);
  std::vector<mmlt::Item> items;
  for (int i = 0; i < NI; ++i) items.push_back({12, 2, 0.7 + 0.05 * i, 0.0, {1.5 - 0.15 * i}});
  IrtModel m = mmlt::base(NI, 2, 1, 121, 6.0);
  mmlt::codes(m, items, 1);
  std::vector<double> x(static_cast<std::size_t>(m.npar));
  for (int i = 0; i < NI; ++i) {
    x[static_cast<std::size_t>(2 * i)] = 1.5 - 0.15 * i;
    x[static_cast<std::size_t>(2 * i + 1)] = 0.7 + 0.05 * i;
  }
  const std::vector<double> d = rc_eap_density(m, x.data(), IY);
  ASSERT_EQ(d.size(), 121u);
  const double h = m.XQ[1] - m.XQ[0];
  double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
  for (int k = 0; k < 121; ++k) {
    const double t = m.XQ[static_cast<std::size_t>(k)], w = h * d[static_cast<std::size_t>(k)];
    m0 += w;
    m1 += w * t;
    m2 += w * t * t;
    m3 += w * t * t * t;
  }
  const double bw = 1.06 * std::pow(static_cast<double>(IY.rows), -0.2);
  EXPECT_NEAR(m0, 1.0, 1e-6);
  EXPECT_NEAR(m1, 0.0, 1e-6);
  EXPECT_NEAR(m2, 0.99 * (1.0 + bw * bw) + 0.01, 1e-5);
  EXPECT_GT(m3 / std::pow(m2, 1.5), 0.3);
}
