// Items whose response function is a step on the grid, and the fall of -2 log
// L as such an item steepens without end, against a likelihood written out
// here (the floor, the grid of 15 nodes on [-4, 4], the step's limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mml/mml_fixture.h"
#include "mml/objective.h"
#include "mml/steep_item.h"
#include "model/quadwalk.h"

namespace {

using namespace vt;

// One binary item on a grid of 15 nodes (z = a theta - v, v the item's
// threshold), its patterns: `wrong` responses 0 and `right` responses 1.
struct OneItem {
  IrtModel m;
  iymat IY;
  OneItem(int type, int wrong, int right) {
    m = mmlt::base(1, 2, 1, 15, 4.0);
    mmlt::codes(m, {mmlt::Item{type, 2, 1.0, 0.0, {}, 0.0}}, 1);
    IY.resize(2, 2);
    IY(1, 1) = 0;
    IY(1, 2) = wrong;
    IY(2, 1) = 1;
    IY(2, 2) = right;
  }
};

// -log L of one binary item with P(1) = c + (1 - c) L(z) at the nodes, each
// category's probability floored at 0.001; step: P(1) is 1 above the
// location v / a and c below it. The node weights are W (the model's normal
// weights when empty).
double one_item_f(const IrtModel& m, double c, double v, double a, int wrong, int right, bool step,
                  const std::vector<double>& W = {}) {
  double p0 = 0.0, p1 = 0.0;
  for (int k = 0; k < m.NQ; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const double t = m.XQ[i], w = W.empty() ? m.WQ[i] : W[i];
    const double z = a * t - v;
    const double p = step ? (z > 0.0 ? 1.0 : c) : c + (1.0 - c) / (1.0 + std::exp(-z));
    p1 += w * std::max(p, 0.001);
    p0 += w * std::max(1.0 - p, 0.001);
  }
  return -(wrong * std::log(p0) + right * std::log(p1));
}

TEST(SteepItem, AStepIsAnItemMovedByItsSteepeningAtOneNodeOfALineAtMost) {
  // h = 8/14: a slope of 40 at the location -0.5 leaves only the node -0.57
  // off the floor and off 1; a slope of 15 at -0.3 two nodes (-0.57, 0).
  struct Case {
    const char* what;
    int type;
    double c, v, a;
    bool fixed_slope, step;
  };
  const Case cases[] = {
      {"2PL, slope 40", 12, 0.0, -20.0, 40.0, false, true},
      {"2PL, slope 1.5", 12, 0.0, 0.0, 1.5, false, false},
      {"2PL, slope 15: two nodes", 12, 0.0, -4.5, 15.0, false, false},
      {"3PL, slope 40, asymptote 0.2 (held)", 13, 0.2, -20.0, 40.0, false, true},
      {"fixed slope: the ray moves the location", 12, 0.0, 0.3, 1.0, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    OneItem one(k.type, 50, 50);
    IrtModel& m = one.m;
    std::vector<double> x;
    if (k.type == 13) x.push_back(k.c);
    x.push_back(k.v);
    if (k.fixed_slope) {
      mmlt::code(m, 1, m.C + 3) = -1;
      m.npar = static_cast<int>(x.size());
    } else {
      x.push_back(k.a);
    }
    const std::vector<int> at = steep_positions(m, 1);
    EXPECT_EQ(at.size(), k.fixed_slope ? 1u : 2u);  // never the asymptote
    EXPECT_EQ(steep_on_grid(m, 1, x.data(), at, 0.0, 1.0), k.step);
  }
  // Two traits, 15 x 15 points: an item on the second trait alone with a
  // slope of 40 is moved at the 15 points of one line of the grid.
  IrtModel m = mmlt::base(1, 2, 2, 15, 4.0);
  mmlt::codes_2d(m, {mmlt::Item{12, 2, 0.0, 40.0, {}, 0.0}});
  const std::vector<double> x = {-20.0, 40.0};
  EXPECT_TRUE(steep_on_grid(m, 1, x.data(), steep_positions(m, 1), 0.0, 1.0));
  const std::vector<double> y = {-4.5, 15.0};
  EXPECT_FALSE(steep_on_grid(m, 1, y.data(), steep_positions(m, 1), 0.0, 1.0));
}

TEST(SteepItem, FallAlongTheSteepeningIsThatOfTheStepsLimit) {
  // A slope of 40 at the location -0.5: P(1) is 0.054 at the node -0.57, on
  // the floor below, 1 above. Steepening takes it to the floor there: with 70
  // responses 0 of 100 the likelihood gains (no maximum at the point), with
  // 70 responses 1 it loses (the steepening rises).
  for (const bool falls : {true, false}) {
    SCOPED_TRACE(falls ? "70 responses 0" : "70 responses 1");
    const int wrong = falls ? 70 : 30, right = 100 - wrong;
    OneItem one(12, wrong, right);
    const std::vector<double> x = {-20.0, 40.0};
    mml_objective obj(one.m, one.IY, dymat{});
    const double f0 = one_item_f(one.m, 0.0, -20.0, 40.0, wrong, right, false);
    EXPECT_NEAR(obj.evaluate({x.data(), x.size()}), f0, 1e-9);
    const double limit = 2.0 * (f0 - one_item_f(one.m, 0.0, -20.0, 40.0, wrong, right, true));
    EXPECT_EQ(limit > 0.0, falls) << limit;
    const steep_outcome s = steep_item_test(obj, x.data());
    if (falls) {
      EXPECT_EQ(s.item, 1);
      EXPECT_NEAR(s.fall, limit, 1e-6);
    } else {
      EXPECT_EQ(s.item, 0);
    }
  }
  // Under a Ramsay curve (three coefficients, the density held) the same
  // step falls to its limit under the density's node weights: h times the
  // density, which the likelihood sums. x holds the likelihood's own values.
  {
    OneItem one(12, 70, 30);
    IrtModel& m = one.m;
    m.bsord = 2;
    m.nknot = 3;
    m.knots[0] = 3;
    m.knots[1] = 4;
    m.knots[2] = 5;
    m.npar = 5;
    const std::vector<double> x = {-20.0, 40.0, 0.5, -0.3, 0.2};
    std::vector<double> W(static_cast<std::size_t>(m.NQ));
    rcurve(m, x.data(), m.NQ, m.XQ.data(), W.data());
    const double h = m.XQ[1] - m.XQ[0];
    for (double& w : W) w *= h;
    mml_objective obj(m, one.IY, dymat{});
    const double f0 = one_item_f(m, 0.0, -20.0, 40.0, 70, 30, false, W);
    EXPECT_NEAR(obj.evaluate({x.data(), x.size()}), f0, 1e-9);
    const double limit = 2.0 * (f0 - one_item_f(m, 0.0, -20.0, 40.0, 70, 30, true, W));
    EXPECT_GT(limit, 0.0);
    const steep_outcome s = steep_item_test(obj, x.data());
    EXPECT_EQ(s.item, 1);
    EXPECT_NEAR(s.fall, limit, 1e-6);
  }
  // Not a step (slope 1.5): no ray, whatever the data.
  OneItem one(12, 70, 30);
  mml_objective obj(one.m, one.IY, dymat{});
  const std::vector<double> x = {0.0, 1.5};
  EXPECT_EQ(steep_item_test(obj, x.data()).item, 0);
}

}  // namespace
