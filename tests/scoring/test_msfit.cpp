// Mean-square person and item fit on a small hand example: binary closed forms,
// a partial-credit item from its category probabilities, a missing response and
// an item whose slope is fixed at 0.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scoring/msfit.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

TEST(MsFit, HandExample) {
  // Items: 2PL (a 1, b 0), 2PL (a 2, b 1), partial credit with 3 categories
  // (a 0.8, b_2 -0.2, b_3 0.5), and a 2PL whose slope is fixed at 0.
  Model m({12, 12, 2, 12}, {2, 2, 3, 2});
  m.free(1, m.b(2), 0.0);
  m.free(1, m.a(1), 1.0);
  m.free(2, m.b(2), 1.0);
  m.free(2, m.a(1), 2.0);
  m.free(3, m.b(2), -0.2);
  m.free(3, m.b(3), 0.5);
  m.free(3, m.a(1), 0.8);
  m.free(4, m.b(2), 0.3);
  m.code(4, m.a(1)) = 0;
  m.finish();
  colmat<double> est;
  est.resize(3, 3);
  const double th[3] = {0.0, 1.0, 0.5};
  for (int p = 1; p <= 3; ++p) est(p, 1) = th[p - 1];
  // Persons: responses as stored (partial credit 1..3) and pattern numbers.
  Cases cs({{1, 0, 3, 1, 1}, {0, 999, 1, 0, 2}, {1, 1, 2, 1, 3}, {1, 0, 3, 0, 1}});
  std::vector<double> pin, pout, A, B, qB, qA;
  msfit(m.md, m.opt, est, pin, pout, A, B, cs.view(), m.x.data(), qB, qA);

  // Expected response, variance and fourth moment of each counted item.
  auto moments = [&](int i, double t, double& E, double& V, double& M4) {
    std::vector<double> P;
    if (i == 1 || i == 2) {
      const double a = i == 1 ? 1.0 : 2.0, b = i == 1 ? 0.0 : 1.0, p = logistic(a * t - b);
      E = p;
      V = p * (1 - p);
      M4 = V * (1 - 3 * V);  // binary closed form
      return;
    }
    const double z[3] = {0.0, 0.8 * t + 0.2, 1.6 * t - 0.5};
    const double S = std::exp(z[0]) + std::exp(z[1]) + std::exp(z[2]);
    for (double zz : z) P.push_back(std::exp(zz) / S);
    E = P[1] + 2 * P[2];
    V = M4 = 0.0;
    for (int r = 0; r < 3; ++r) {
      V += (r - E) * (r - E) * P[r];
      M4 += std::pow(r - E, 4) * P[r];
    }
  };
  const int resp[4][3] = {{1, 0, 2}, {0, -1, 0}, {1, 1, 1}, {1, 0, 2}};
  const int pat[4] = {1, 2, 3, 1};
  const double slope[3] = {1.0, 2.0, 0.8};
  double sB[3] = {}, sR[3] = {}, sW[3] = {}, qb[3] = {}, qa[3] = {}, s2[3] = {};
  int n[3] = {};
  for (int c = 0; c < 4; ++c) {
    double r2 = 0, r2w = 0, w = 0;
    int k = 0;
    for (int i = 0; i < 3; ++i) {
      if (resp[c][i] < 0) continue;
      double E, V, M4;
      moments(i + 1, th[pat[c] - 1], E, V, M4);
      const double R2 = (resp[c][i] - E) * (resp[c][i] - E), W = slope[i] * slope[i] * V;
      r2 += R2;
      r2w += R2 / W;
      w += W;
      ++k;
      sB[i] += R2 / W;
      sR[i] += R2;
      sW[i] += W;
      qb[i] += M4 / (V * V);
      qa[i] += M4 - V * V;
      s2[i] += V * V;
      ++n[i];
    }
    EXPECT_NEAR(pin[c], r2 / w, 1e-12) << c;
    EXPECT_NEAR(pout[c], r2w / k, 1e-12) << c;
  }
  EXPECT_EQ(n[1], 3);  // the missing response is not counted
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(B[i], sB[i] / n[i], 1e-12) << i;
    EXPECT_NEAR(A[i], sR[i] / sW[i], 1e-12) << i;
    EXPECT_NEAR(qB[i], std::sqrt(qb[i] / (n[i] * n[i]) - 1.0 / n[i]), 1e-12) << i;
    EXPECT_NEAR(qA[i], std::sqrt(qa[i] / s2[i]), 1e-12) << i;
  }
  // The zero-slope item counts nowhere.
  EXPECT_EQ(A[3], 0.0);
  EXPECT_EQ(B[3], 0.0);
  // Persons 1 and 4 share a pattern but answer item 4 differently: that item
  // does not count, so their statistics agree.
  EXPECT_EQ(pin[0], pin[3]);
  EXPECT_EQ(pout[0], pout[3]);
}

TEST(MsFit, SingleItemPersonStatisticsAreItsStandardisedResidual) {
  Model m({12}, {2});
  m.free(1, m.b(2), 0.4);
  m.free(1, m.a(1), 1.3);
  m.finish();
  colmat<double> est;
  est.resize(2, 3);
  est(1, 1) = -0.6;
  est(2, 1) = 1.2;
  Cases cs({{1, 1}, {0, 2}, {1, 2}});
  std::vector<double> pin, pout, A, B, qB, qA;
  msfit(m.md, m.opt, est, pin, pout, A, B, cs.view(), m.x.data(), qB, qA);
  const double y[3] = {1, 0, 1}, t[3] = {-0.6, 1.2, 1.2};
  for (int c = 0; c < 3; ++c) {
    const double p = logistic(1.3 * t[c] - 0.4);
    const double z2 = (y[c] - p) * (y[c] - p) / (1.69 * p * (1 - p));
    EXPECT_NEAR(pout[c], z2, 1e-12);
    EXPECT_NEAR(pin[c], z2, 1e-12);
  }
}

}  // namespace
