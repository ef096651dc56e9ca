// The empirical information against the outer products of numerically
// differentiated pattern log-likelihoods (each pattern's -log L from the
// likelihood itself, the other patterns weighted 0), and scoring runs against
// L-BFGS-B's maximum on 2PL, 3PL, graded and two-group models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mml/fisher_scoring.h"
#include "mml/lbfgsb.h"
#include "mml/mml_fixture.h"
#include "mml/objective.h"
#include "mml/score_info.h"
#include "mml/stop_verdict.h"

namespace {

using namespace vt;

// sum_p f_p s_p s_p' with s_p the central differences (step 1e-5) of the
// likelihood's own ln L_p, every other pattern's frequency set to 0.
std::vector<double> differenced_info(const IrtModel& m, const std::vector<double>& x, const iymat& IY) {
  const int n = m.npar, NI = m.NI;
  std::vector<double> B(static_cast<std::size_t>(n) * n, 0.0), s(static_cast<std::size_t>(n));
  iymat one = IY;
  for (int p = 1; p <= IY.rows; ++p) one(p, NI + 1) = 0;
  for (int p = 1; p <= IY.rows; ++p) {
    one(p, NI + 1) = 1;
    for (int c = 0; c < n; ++c) {
      std::vector<double> xp = x, xm = x;
      const double h = 1e-5 * std::max(1.0, std::fabs(x[static_cast<std::size_t>(c)]));
      xp[static_cast<std::size_t>(c)] += h;
      xm[static_cast<std::size_t>(c)] -= h;
      s[static_cast<std::size_t>(c)] = -(mmlt::neglogl(m, xp, one) - mmlt::neglogl(m, xm, one)) / (2.0 * h);
    }
    one(p, NI + 1) = 0;
    const double f = IY(p, NI + 1);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        B[static_cast<std::size_t>(a) * n + b] += f * s[static_cast<std::size_t>(a)] * s[static_cast<std::size_t>(b)];
  }
  return B;
}

struct info_case {
  std::string name;
  IrtModel m;
  iymat IY;
  std::vector<double> x;
};

std::vector<info_case> info_cases() {
  std::vector<info_case> v;
  {  // 2PL, 3PL, graded and partial-credit items, frequencies 1 to 3.
    const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {-0.5}},
                                           {13, 2, 1.5, 0.0, {0.2}, 0.15},
                                           {4, 4, 1.1, 0.0, {-1.0, 0.1, 1.2}},
                                           {2, 3, 0.9, 0.0, {-0.3, 0.6}},
                                           {12, 2, 1.0, 0.0, {0.0}}};
    info_case c{"mixed kinds", mmlt::base(5, 4, 1, 15), {}, {}};
    mmlt::codes(c.m, items, 1);
    c.IY = mmlt::simulate(c.m, items, {40}, 3);
    for (int p = 1; p <= c.IY.rows; ++p) c.IY(p, 6) = 1 + p % 3;
    // Per item: the 3PL's asymptote, thresholds or steps, slope.
    c.x = {-0.4, 1.1, 0.18, 0.3, 1.4, -0.9, 0.2, 1.1, 1.0, -0.2, 0.5, 0.8, 0.1, 0.9};
    v.push_back(std::move(c));
  }
  {  // Two groups sharing their items; the second group's mean and s.d. by differences.
    const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {-0.5}}, {13, 2, 1.0, 0.0, {0.2}, 0.2},
                                           {4, 3, 0.8, 0.0, {-0.4, 0.7}}};
    info_case c{"two groups", mmlt::base(3, 3, 1, 15, 3.5), {}, {}};
    mmlt::codes(c.m, items, 2);
    for (int i = 1; i <= 3; ++i)
      for (int s = 1; s <= 10; ++s) mmlt::code(c.m, 3 + i, s) = c.m.code(i, s);
    const int nitem = 8;
    c.m.gmncod[1] = nitem + 1;
    c.m.gsdcod[1] = nitem + 2;
    c.m.npar = nitem + 2;
    c.IY = mmlt::simulate(c.m, items, {30, 30}, 7, {0.0, 0.4}, {1.0, 1.3});
    c.x = {-0.4, 1.1, 0.2, 0.1, 1.2, -0.3, 0.5, 0.9, 0.35, 1.2};  // items, then mean and s.d.
    v.push_back(std::move(c));
  }
  {  // Two correlated factors: the correlation by differences.
    std::vector<mmlt::Item> items;
    for (int i = 0; i < 4; ++i) items.push_back({12, 2, i < 2 ? 1.3 : 0.0, i < 2 ? 0.0 : 1.1, {0.3 * i - 0.4}});
    info_case c{"correlated factors", mmlt::base(4, 2, 2, 9), {}, {}};
    mmlt::codes_2d(c.m, items);
    c.m.corrfc = true;
    mmlt::corr(c.m, 2) = ++c.m.npar;
    c.IY = mmlt::simulate(c.m, items, {40}, 5, {0.0}, {1.0}, 0.5);
    c.x = {-0.4, 1.2, -0.1, 1.4, 0.2, 0.9, 0.5, 1.0, 0.45};  // intercept and slope per item, correlation
    v.push_back(std::move(c));
  }
  return v;
}

TEST(ScoreInfo, EqualsOuterProductsOfDifferencedPatternScores) {
  for (const info_case& c : info_cases()) {
    SCOPED_TRACE(c.name);
    const int n = c.m.npar;
    ASSERT_EQ(static_cast<int>(c.x.size()), n);
    ASSERT_TRUE(score_info_applies(c.m));
    std::vector<double> B(static_cast<std::size_t>(n) * n);
    score_info_scratch w;
    ASSERT_TRUE(score_info(c.m, c.x.data(), B.data(), c.IY, dymat{}, w));
    const std::vector<double> R = differenced_info(c.m, c.x, c.IY);
    double scale = 0.0;
    for (int k = 0; k < n; ++k) scale = std::max(scale, R[static_cast<std::size_t>(k) * n + k]);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        const double r = R[static_cast<std::size_t>(a) * n + b];
        EXPECT_NEAR(B[static_cast<std::size_t>(a) * n + b], r, 2e-6 * scale + 1e-5 * std::fabs(r))
            << "entry " << a + 1 << "," << b + 1;
      }
    // A second call with the same scratch gives the same sums.
    std::vector<double> B2(B.size());
    ASSERT_TRUE(score_info(c.m, c.x.data(), B2.data(), c.IY, dymat{}, w));
    EXPECT_EQ(B, B2);
  }
}

TEST(ScoreInfo, RefusesWhatItDoesNotCover) {
  IrtModel m = mmlt::base(2, 2, 1);
  mmlt::codes(m, {{12, 2, 1.0, 0.0, {0.0}}, {12, 2, 1.0, 0.0, {0.5}}}, 1);
  EXPECT_TRUE(score_info_applies(m));
  IrtModel rc = m;
  rc.bsord = 3;
  EXPECT_FALSE(score_info_applies(rc));
  IrtModel tl = m;
  tl.mlevel = 1;
  EXPECT_FALSE(score_info_applies(tl));
}

struct fit_case {
  std::string name;
  mmlt::Fit f;
  iymat IY;
};

std::vector<fit_case> fit_cases() {
  std::vector<fit_case> v;
  {
    fit_case c{"2PL", {}, {}};
    c.IY = mmlt::clean_2pl(c.f);
    v.push_back(std::move(c));
  }
  {  // One asymptote's maximum on its lower bound, one inside.
    fit_case c{"3PL", {}, {}};
    c.IY = mmlt::two_asymptotes(c.f).IY;
    v.push_back(std::move(c));
  }
  {
    fit_case c{"3PL of eight items", {}, {}};
    std::vector<mmlt::Item> items;
    for (int i = 0; i < 8; ++i) items.push_back({13, 2, 1.0 + 0.1 * i, 0.0, {-1.0 + 0.3 * i}, 0.2});
    c.f.m = mmlt::base(8, 2, 1, 21, 4.0);
    mmlt::codes(c.f.m, items, 1);
    c.IY = mmlt::simulate(c.f.m, items, {3000}, 17);
    v.push_back(std::move(c));
  }
  {
    fit_case c{"graded", {}, {}};
    const std::vector<mmlt::Item> items = {{4, 4, 1.0, 0.0, {-1.0, 0.0, 1.2}},
                                           {4, 4, 1.5, 0.0, {-0.5, 0.4, 0.9}},
                                           {4, 4, 0.8, 0.0, {-1.4, -0.2, 0.6}},
                                           {4, 4, 1.2, 0.0, {-0.8, 0.3, 1.5}}};
    c.f.m = mmlt::base(4, 4, 1, 21);
    mmlt::codes(c.f.m, items, 1);
    c.IY = mmlt::simulate(c.f.m, items, {1500}, 23);
    v.push_back(std::move(c));
  }
  {
    fit_case c{"two groups", {}, {}};
    std::vector<mmlt::Item> items;
    for (int i = 0; i < 8; ++i) items.push_back({12, 2, 0.9 + 0.1 * i, 0.0, {-0.9 + 0.2 * i}});
    c.f.m = mmlt::base(8, 2, 1, 21);
    mmlt::codes(c.f.m, items, 2);
    for (int i = 1; i <= 8; ++i)
      for (int s = 1; s <= 5; ++s) mmlt::code(c.f.m, 8 + i, s) = c.f.m.code(i, s);
    c.f.m.gmncod[1] = 17;
    c.f.m.gsdcod[1] = 18;
    c.f.m.npar = 18;
    c.IY = mmlt::simulate(c.f.m, items, {1500, 1500}, 21, {0.0, 0.5}, {1.0, 0.8});
    v.push_back(std::move(c));
  }
  return v;
}

TEST(FisherScoring, ReachesTheMaximumLbfgsbReaches) {
  for (fit_case& c : fit_cases()) {
    SCOPED_TRACE(c.name);
    c.f.opt.itenor = 1000;
    mmlt::Console con;
    // L-BFGS-B from the common start, then on from its end until it gains no more.
    std::vector<double> xl(static_cast<std::size_t>(c.f.m.npar));
    double fl[2];
    int iter = 0;
    lbfgsb(c.f.setup(), xl.data(), fl, iter, c.IY, dymat{});
    mml_objective obj(c.f.m, c.IY, dymat{});
    lbfgsb_onward(c.f.setup(), obj, xl.data(), fl, iter, nullptr, onward_aim::ridge);
    // Scoring from the common start.
    std::vector<double> xf = c.f.start();
    double ff[2];
    const scoring_result r = fisher_scoring(obj, xf.data(), ff, 200);
    ASSERT_TRUE(r.applies);
    EXPECT_TRUE(r.converged) << "relative gradient " << r.relgrad;
    EXPECT_LT(r.passes, 120) << r.iterations << " steps";
    EXPECT_LE(ff[1], fl[1] + 1e-3);
    EXPECT_GE(ff[1], fl[1] - 1e-2);
    // Its end passes the verdict's gradient test, and -2 log L is that of its point.
    EXPECT_LT(stop_relative_gradient(obj, xf.data()), STOP_RELGRAD);
    EXPECT_NEAR(2.0 * obj.evaluate(xf), ff[1], 1e-9 * std::fabs(ff[1]));
    // The box holds, in the optimiser vector (a graded threshold by its gap).
    std::vector<double> xs(xf.size()), low, high;
    std::vector<int> nbd;
    ASSERT_TRUE(obj.domain().to_optimiser(xf.data(), xs.data()));
    obj.domain().bounds(nbd, low, high);
    for (std::size_t k = 0; k < xs.size(); ++k) {
      if (nbd[k] == 1 || nbd[k] == 2) {
        EXPECT_GE(xs[k], low[k] - 1e-12) << "entry " << k + 1;
      }
      if (nbd[k] == 2 || nbd[k] == 3) {
        EXPECT_LE(xs[k], high[k] + 1e-12) << "entry " << k + 1;
      }
    }
    // With a bound on the fall the last information predicts, the run goes
    // on from where the relative gradient alone stopped it, never higher,
    // and still ends at the maximum with the small gradient.
    std::vector<double> xp = c.f.start();
    double fp[2];
    const scoring_result rp = fisher_scoring(obj, xp.data(), fp, 200, SCORING_RELGRAD, 1e-4);
    EXPECT_TRUE(rp.converged);
    EXPECT_GE(rp.iterations, r.iterations);
    EXPECT_LE(fp[1], ff[1] + 1e-9);
    EXPECT_LE(fp[1], fl[1] + 1e-3);
    EXPECT_LT(stop_relative_gradient(obj, xp.data()), STOP_RELGRAD);
  }
}

}  // namespace
