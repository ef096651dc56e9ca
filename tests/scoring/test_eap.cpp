// EAP estimates against a direct sum over the nodes written in the test from
// the model formulas, in one and two groups, two dimensions, a long test whose
// likelihoods underflow in double precision, and a Ramsay-curve prior.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/likelihood.h"
#include "model/quadwalk.h"
#include "scoring/eap.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

TEST(Eap, OneGroupAgainstDirectSum) {
  Mixed mx(1);
  mx.m.finish();
  mx.m.opt.nsampl = 20;
  const std::vector<std::vector<int32_t>> pats = {
      {0, 0, 0, 1, 4}, {1, 0, 1, 2, 6}, {1, 1, 1, 3, 7}, {1, 999, 0, 3, 2}, {999, 999, 999, 999, 1}};
  const iymat& IY = mx.m.patterns(pats).IY;
  for (long long cells : {1LL << 23, 0LL}) {  // cached and per-pattern evaluation
    eap_cache_cells = cells;
    colmat<double> est, se;
    eapscores(mx.m.md, mx.m.opt, mx.m.x.data(), IY, est, se);
    ASSERT_EQ(est.rows, 5);
    for (int p = 1; p <= 5; ++p) {
      const auto ref = direct(mx.m, mx.prob(), zero_based(mx.m, pats[p - 1]), 1, 0.0, 1.0, 1);
      EXPECT_NEAR(est(p, 1), static_cast<double>(ref[0]), 1e-12) << p;
      EXPECT_NEAR(se(p, 1), static_cast<double>(ref[1]), 1e-10) << p;
      EXPECT_DOUBLE_EQ(est(p, 2), pats[p - 1][4] / 20.0);
    }
    // A pattern with every response missing has the prior's mean and s.d.
    const auto prior = direct(mx.m, mx.prob(), {-1, -1, -1, -1}, 1, 0.0, 1.0, 1);
    EXPECT_NEAR(est(5, 1), 0.0, 1e-14);
    EXPECT_NEAR(se(5, 1), static_cast<double>(prior[1]), 1e-12);
  }
  eap_cache_cells = 1LL << 23;
}

TEST(Eap, SecondGroupOnItsOwnScale) {
  Mixed mx(2);
  mx.m.group_scale(2, 0.5, 1.3);
  mx.m.finish();
  mx.m.opt.nsampl = 10;
  mx.m.npatg(1, 2);
  mx.m.npatg(2, 3);
  const std::vector<std::vector<int32_t>> pats = {
      {0, 1, 0, 2, 3}, {1, 1, 0, 3, 1}, {0, 1, 0, 2, 2}, {1, 1, 1, 3, 3}, {0, 0, 999, 1, 1}};
  const iymat& IY = mx.m.patterns(pats).IY;
  colmat<double> est, se;
  eapscores(mx.m.md, mx.m.opt, mx.m.x.data(), IY, est, se);
  for (int p = 1; p <= 5; ++p) {
    const int g = p <= 2 ? 1 : 2;
    const auto ref = direct(mx.m, mx.prob(), zero_based(mx.m, pats[p - 1]), g, g == 1 ? 0.0 : 0.5,
                            g == 1 ? 1.0 : 1.3, 1);
    EXPECT_NEAR(est(p, 1), static_cast<double>(ref[0]), 1e-12) << p;
    EXPECT_NEAR(se(p, 1), static_cast<double>(ref[1]), 1e-10) << p;
  }
  // Patterns 1 and 3 are the same responses in different groups.
  EXPECT_GT(std::abs(est(1, 1) - est(3, 1)), 0.1);
}

TEST(Eap, TwoDimensions) {
  Model m({12, 12, 12, 12}, {2, 2, 2, 2}, 2, 1, 11);
  const double a1[] = {1.2, 0.0, 0.8, 0.5}, a2[] = {0.0, 1.0, 0.6, 1.4}, b[] = {0.2, -0.3, 0.5, 0.0};
  for (int i = 1; i <= 4; ++i) {
    m.free(i, m.b(2), b[i - 1]);
    m.free(i, m.a(1), a1[i - 1]);
    m.free(i, m.a(2), a2[i - 1]);
  }
  m.finish();
  m.opt.nsampl = 4;
  const std::vector<std::vector<int32_t>> pats = {{1, 0, 1, 1, 1}, {0, 1, 999, 0, 3}};
  const iymat& IY = m.patterns(pats).IY;
  colmat<double> est, se;
  eapscores(m.md, m.opt, m.x.data(), IY, est, se);
  probfn P = [&](int i, int, const double* th, int y) -> long double {
    const long double p = bin_upper(a1[i - 1] * th[0] + a2[i - 1] * th[1] - b[i - 1]);
    return floor3(y == 1 ? p : 1 - p);
  };
  for (int p = 1; p <= 2; ++p) {
    const auto ref = direct(m, P, zero_based(m, pats[p - 1]), 1, 0.0, 1.0, 2);
    for (int d = 1; d <= 2; ++d) {
      EXPECT_NEAR(est(p, d), static_cast<double>(ref[d - 1]), 1e-12) << p << " " << d;
      EXPECT_NEAR(se(p, d), static_cast<double>(ref[d + 1]), 1e-10) << p << " " << d;
    }
    EXPECT_DOUBLE_EQ(est(p, 3), pats[p - 1][4] / 4.0);
  }
}

// Correlated dimensions: the prior is the normal density of the factor
// covariance matrix on the group's scale, summed over the same grid; a
// covariance fixed at 0 gives the scores of the independent prior.
TEST(Eap, CorrelatedDimensionsUseTheFactorCovariance) {
  const TwoDimItems items{{1.3, 0.9, 1.6, 0.0, 0.0, 0.0, 0.8}, {0.0, 0.0, 0.0, 1.2, 1.0, 1.5, 0.6},
                          {0.3, -0.5, 0.9, -0.2, 0.6, -0.8, 0.1}};
  const std::vector<std::vector<int32_t>> pats = {{1, 1, 0, 0, 0, 1, 1, 2},
                                                  {0, 0, 0, 1, 1, 1, 0, 1},
                                                  {1, 1, 1, 1, 1, 1, 1, 1},
                                                  {1, 999, 0, 999, 0, 1, 999, 1},
                                                  {999, 999, 999, 999, 999, 999, 999, 1}};
  for (const CovCase& cs : COV_CASES) {
    SCOPED_TRACE(testing::Message() << "cov " << cs.cov.v1 << " " << cs.cov.c << " " << cs.cov.v2);
    colmat<double> est[2], se[2];
    for (const bool correlated : {false, true}) {
      Model m(std::vector<int>(7, 12), std::vector<int>(7, 2), 2);
      items.build(m, cs.mu, cs.sd, correlated ? &cs.cov : nullptr);
      m.opt.nsampl = 6;
      eapscores(m.md, m.opt, m.x.data(), m.patterns(pats).IY, est[correlated], se[correlated]);
      if (!correlated) continue;
      double moved = 0.0;
      for (int p = 1; p <= 5; ++p) {
        const auto y = zero_based(m, pats[p - 1]);
        const auto ref = direct(m, items.prob(), y, 1, cs.mu, cs.sd, 2, {}, &cs.cov);
        const auto indep = direct(m, items.prob(), y, 1, cs.mu, cs.sd, 2);
        for (int d = 1; d <= 2; ++d) {
          EXPECT_NEAR(est[1](p, d), static_cast<double>(ref[d - 1]), 1e-10) << p << " " << d;
          EXPECT_NEAR(se[1](p, d), static_cast<double>(ref[d + 1]), 1e-10) << p << " " << d;
          moved = std::max(moved, std::fabs(est[1](p, d) - static_cast<double>(indep[d - 1])));
        }
        EXPECT_DOUBLE_EQ(est[1](p, 3), pats[p - 1][7] / 6.0);
      }
      if (!cs.independent()) {
        EXPECT_GT(moved, 0.05);
      }
    }
    if (cs.independent())
      for (int p = 1; p <= 5; ++p)
        for (int d = 1; d <= 2; ++d) {
          EXPECT_NEAR(est[1](p, d), est[0](p, d), 1e-14) << p << " " << d;
          EXPECT_NEAR(se[1](p, d), se[0](p, d), 1e-14) << p << " " << d;
        }
  }
}

TEST(Eap, LongTestDoesNotUnderflow) {
  // 200 steep items answered against the model: the pattern likelihood is far
  // below the smallest double at every node.
  const int NI = 200;
  Model m(std::vector<int>(NI, 12), std::vector<int>(NI, 2));
  std::vector<int32_t> row;
  std::vector<double> bb;
  for (int i = 1; i <= NI; ++i) {
    bb.push_back(-6.0 + 12.0 * (i - 1) / (NI - 1));
    m.free(i, m.b(2), 3.0 * bb.back());
    m.free(i, m.a(1), 3.0);
    row.push_back(bb.back() > 0.0 ? 1 : 0);  // right on hard items, wrong on easy ones
  }
  row.push_back(1);
  m.finish();
  m.opt.nsampl = 1;
  const iymat& IY = m.patterns({row}).IY;
  colmat<double> est, se;
  eapscores(m.md, m.opt, m.x.data(), IY, est, se);
  probfn P = [&](int i, int, const double* th, int y) -> long double {
    const long double p = bin_upper(3.0L * th[0] - 3.0L * bb[i - 1]);
    return floor3(y == 1 ? p : 1 - p);
  };
  std::vector<int> y(row.begin(), row.end() - 1);
  // The product at the middle node is 0 in double precision.
  double naive = 1.0;
  const double mid = 0.0;
  for (int i = 1; i <= NI; ++i) naive *= static_cast<double>(P(i, 1, &mid, y[i - 1]));
  ASSERT_EQ(naive, 0.0);
  const auto ref = direct(m, P, y, 1, 0.0, 1.0, 1);
  ASSERT_TRUE(std::isfinite(est(1, 1)));
  EXPECT_NEAR(est(1, 1), static_cast<double>(ref[0]), 1e-9);
  EXPECT_NEAR(se(1, 1), static_cast<double>(ref[1]), 1e-9);
}

TEST(Eap, RamsayCurvePrior) {
  Mixed mx(1);
  IrtModel& md = mx.m.md;
  md.bsord = 2;
  md.nknot = 4;
  const double coef[] = {0.3, -0.2, 0.1, -0.4};
  for (int k = 1; k <= 4; ++k) {
    md.knots[static_cast<std::size_t>(k - 1)] = ++mx.m.next;
    mx.m.x[mx.m.next - 1] = coef[k - 1];
  }
  mx.m.finish();
  mx.m.opt.nsampl = 9;
  const std::vector<std::vector<int32_t>> pats = {{0, 1, 0, 2, 4}, {1, 1, 1, 3, 5}};
  const iymat& IY = mx.m.patterns(pats).IY;
  // The prior: the spline density on the grid's nodes X(k) times the node
  // step, the estimation's weights, at the nodes carried to the density's
  // standardised scale, (X(k) - mean) / sd = -mean / sd + X(k) / sd.
  const int NQ = md.NQ;
  std::vector<double> dens(NQ), w1(NQ);
  double mean, sd;
  rcurve(md, mx.m.x.data(), NQ, md.XQ.data(), dens.data());
  rc_meansd(md, mx.m.x.data(), mean, sd);
  const double step = md.xq(2) - md.xq(1);
  for (int k = 1; k <= NQ; ++k) w1[k - 1] = step * dens[k - 1];
  colmat<double> est, se;
  eapscores(md, mx.m.opt, mx.m.x.data(), IY, est, se);
  for (int p = 1; p <= 2; ++p) {
    const auto ref = direct(mx.m, mx.prob(), zero_based(mx.m, pats[p - 1]), 1, -mean / sd, 1.0 / sd, 1, w1);
    const auto normal = direct(mx.m, mx.prob(), zero_based(mx.m, pats[p - 1]), 1, 0.0, 1.0, 1);
    EXPECT_NEAR(est(p, 1), static_cast<double>(ref[0]), 1e-7) << p;
    EXPECT_NEAR(se(p, 1), static_cast<double>(ref[1]), 1e-7) << p;
    EXPECT_GT(std::abs(est(p, 1) - static_cast<double>(normal[0])), 1e-3);
  }
}

}  // namespace
