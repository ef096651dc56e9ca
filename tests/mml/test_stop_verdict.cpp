// The verdict on an estimation's stop: at a maximum found by L-BFGS-B it
// passes; each way a stop can fail to be a maximum is named; the relative
// gradient it measures is that of finite differences of -log L in the
// optimisers' coordinates, with the parameters held on a bound left out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mml/bound_end.h"
#include "mml/lbfgsb.h"
#include "mml/lbfgsb_run.h"
#include "mml/mml_fixture.h"
#include "mml/stop_verdict.h"
#include "model/param_domain.h"

namespace {

using namespace vt;

// Two graded items of 4 categories, a 3PL item whose data have no guessing
// (its asymptote ends on the bound 0.01) and two 2PL items; 600 persons.
struct Fitted {
  mmlt::Fit f;
  iymat IY;
  std::vector<double> x;  // the L-BFGS-B maximum
  double m2ll = 0.0;
  Fitted() {
    const std::vector<mmlt::Item> items = {{4, 4, 1.2, 0.0, {-1.0, 0.0, 1.2}}, {4, 4, 0.8, 0.0, {-0.5, 0.4, 1.5}},
                                           {13, 2, 1.5, 0.0, {0.3}, 0.0},     {12, 2, 1.0, 0.0, {-0.4}},
                                           {12, 2, 1.4, 0.0, {0.6}}};
    f.m = mmlt::base(5, 4, 1, 15, 4.0);
    mmlt::codes(f.m, items, 1);
    IY = mmlt::simulate(f.m, items, {600}, 29u);
    f.opt.itenor = 500;
    x.assign(static_cast<std::size_t>(f.m.npar), 0.0);
    double fout[2] = {0.0, 0.0};
    int iter = 0;
    mmlt::Console quiet;
    lbfgsb(f.setup(), x.data(), fout, iter, IY, dymat{});
    m2ll = fout[1];
  }
  int pos(int row, int slot) const { return f.m.code(row, slot) - 1; }
};

const Fitted& fitted() {
  static const Fitted fx;
  return fx;
}

TEST(StopVerdict, PassesAtTheMaximumAndNamesEachFault) {
  const Fitted& fx = fitted();
  const IrtModel& m = fx.f.m;
  const int C = m.C;
  ASSERT_NEAR(fx.x[static_cast<std::size_t>(fx.pos(3, 1))], ASYMPTOTE_LOW, 1e-7) << "the 3PL asymptote ends on its bound";
  struct Case {
    const char* what;
    int at;          // position changed (-1 none)
    double to;       // its new value (NaN: unchanged)
    double m2ll;     // -2 log L handed to the verdict (HUGE_VAL: the fit's)
    bool gradient;   // a gradient optimiser
    const char* why; // nullptr: a maximum
  };
  const double same = NAN, fit = HUGE_VAL;
  const int b1 = fx.pos(1, 3), b2 = fx.pos(1, 4), a4 = fx.pos(4, C + 3), c3 = fx.pos(3, 1);
  const Case cases[] = {
      {"the maximum", -1, same, fit, true, nullptr},
      {"the maximum judged as the EM's", -1, same, fit, false, nullptr},
      {"-2 log L below 0", -1, same, -213521.404, true, "IS BELOW 0"},
      {"-2 log L not a number", -1, same, NAN, false, "IS NOT FINITE"},
      {"an estimate not a number", a4, NAN, fit, false, "AN ESTIMATE IS NOT FINITE"},
      {"thresholds out of order", b2, fx.x[static_cast<std::size_t>(b1)] - 0.5, fit, false,
       "THE THRESHOLDS OF ITEM   1 ARE NOT IN ORDER"},
      {"a slope off the maximum", a4, fx.x[static_cast<std::size_t>(a4)] + 0.3, fit, true,
       "THE LARGEST RELATIVE GRADIENT ELEMENT IS"},
      {"a slope off the maximum, by the EM's criterion", a4, fx.x[static_cast<std::size_t>(a4)] + 0.3, fit, false,
       nullptr},
      {"an asymptote stopped on 0.05", c3, 0.05, fit, true, "THE LARGEST RELATIVE GRADIENT ELEMENT IS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> x = fx.x;
    if (c.at >= 0) x[static_cast<std::size_t>(c.at)] = c.to;
    const double m2ll = c.m2ll == fit ? fx.m2ll : c.m2ll;
    const stop_verdict v = judge_stop(m, x.data(), m2ll, fx.IY, dymat{}, c.gradient);
    if (c.why == nullptr) {
      EXPECT_TRUE(v.maximum) << v.why;
    } else {
      EXPECT_FALSE(v.maximum);
      EXPECT_NE(v.why.find(c.why), std::string::npos) << v.why;
      EXPECT_NE(v.why.find("NOT A MAXIMUM"), std::string::npos) << v.why;
    }
  }
}

// Parameters the estimator kept at their start values (the adaptive EM's
// person covariates and correlations) are left out of the gradient test: at
// the maximum with item 4's slope held 0.3 above its value there, the test
// fails, unless that slope is the parameter kept; keeping another does not
// hide it.
TEST(StopVerdict, ParametersKeptAtTheirStartValuesAreLeftOutOfTheGradientTest) {
  const Fitted& fx = fitted();
  const IrtModel& m = fx.f.m;
  const int a4 = fx.pos(4, m.C + 3), a5 = fx.pos(5, m.C + 3);
  std::vector<double> x = fx.x, xt;
  x[static_cast<std::size_t>(a4)] += 0.3;
  mml_objective obj(m, fx.IY, dymat{});
  lbfgsb_run run(m.npar, TIGHT_LBFGSB_PAIRS, TIGHT_LBFGSB_FACTR, 0.0);
  obj.domain().bounds(run.nbd, run.l, run.u);
  double f[2] = {0.0, 0.0};
  int more = 0;
  const std::vector<int> pinned = {a4};
  ASSERT_NE(trial_run(obj, run, x.data(), xt, f, more, 0, 500, &pinned).end, lbfgsb_end::refused);
  ASSERT_NEAR(xt[static_cast<std::size_t>(a4)], x[static_cast<std::size_t>(a4)], 1e-12);
  struct Case {
    const char* what;
    int kept;  // the position kept (-1: none)
    bool maximum;
  };
  for (const Case& c : {Case{"nothing kept", -1, false}, Case{"the held slope kept", a4, true},
                        Case{"another slope kept", a5, false}}) {
    SCOPED_TRACE(c.what);
    std::vector<char> kept;
    if (c.kept >= 0) {
      kept.assign(static_cast<std::size_t>(m.npar), 0);
      kept[static_cast<std::size_t>(c.kept)] = 1;
    }
    const stop_verdict v = judge_stop(obj, xt.data(), f[1], true, kept);
    EXPECT_EQ(v.maximum, c.maximum) << v.why;
  }
}

TEST(StopVerdict, LikelihoodFlattenedByTheFloorIsNoMaximum) {
  // Slopes 0 and every intercept and threshold 40 or more: each observed
  // response has a probability at the floor or within it of 1 at every node
  // (the 3PL item, whose asymptote keeps a probability off the floor, left out).
  const Fitted& fx = fitted();
  IrtModel m = fx.f.m;
  m.active[2] = 0;
  std::vector<double> x = fx.x;
  for (int i = 1; i <= 5; ++i) {
    x[static_cast<std::size_t>(fx.pos(i, m.C + 3))] = 0.0;
    for (int s = 3; s <= m.item_ncat(i) + 1; ++s) x[static_cast<std::size_t>(fx.pos(i, s))] = 40.0 + s;
  }
  const double m2ll = 2.0 * mmlt::neglogl(m, x, fx.IY);
  ASSERT_TRUE(std::isfinite(m2ll) && m2ll > 0.0);
  const stop_verdict v = judge_stop(m, x.data(), m2ll, fx.IY, dymat{}, false);
  EXPECT_FALSE(v.maximum);
  EXPECT_NE(v.why.find("EVERY OBSERVED RESPONSE HAS A PROBABILITY AT THE FLOOR OR AT 1"), std::string::npos) << v.why;
  // With the 3PL item back, its responses carry information: not every
  // response is on the floor, but the other items' categories still are.
  m.active[2] = 1;
  const std::string why = judge_stop(m, x.data(), m2ll, fx.IY, dymat{}, false).why;
  EXPECT_EQ(why.find("EVERY OBSERVED RESPONSE"), std::string::npos) << why;
  EXPECT_NE(why.find("A CATEGORY OF ITEM   1 THAT HOLDS MORE THAN 0.003 OF ITS RESPONSES HAS A PROBABILITY ON THE FLOOR"),
            std::string::npos)
      << why;
}

// One graded item's top threshold moved out to where its top category is on
// the floor at every node: the gradient sees nothing there (the floor is flat),
// but the category holds many responses, so the point is no maximum, for
// every optimiser; the same item at the maximum passes.
TEST(StopVerdict, AnObservedCategoryHeldOnTheFloorIsNoMaximum) {
  const Fitted& fx = fitted();
  const IrtModel& m = fx.f.m;
  for (const int item : {1, 2}) {
    SCOPED_TRACE(item);
    std::vector<double> x = fx.x;
    // The last threshold (the largest).
    const int top = m.item_ncat(item) + 1;
    x[static_cast<std::size_t>(fx.pos(item, top))] = 40.0;
    const double m2ll = 2.0 * mmlt::neglogl(m, x, fx.IY);
    for (const bool gradient : {false, true}) {
      const stop_verdict v = judge_stop(m, x.data(), m2ll, fx.IY, dymat{}, gradient);
      EXPECT_FALSE(v.maximum);
      EXPECT_NE(v.why.find("A CATEGORY OF ITEM" + std::string(item == 1 ? "   1" : "   2")), std::string::npos) << v.why;
    }
  }
  EXPECT_TRUE(judge_stop(m, fx.x.data(), fx.m2ll, fx.IY, dymat{}, true).maximum);
}

// A response coded past an item's categories has no probability of the model
// (the floor): with enough of them the stop is no maximum, though the item's own
// categories are all off the floor; missing codes, and such a code in patterns
// of weight 0, count for nothing.
TEST(StopVerdict, ResponsesPastAnItemsCategoriesAreOnTheFloor) {
  const Fitted& fx = fitted();
  const IrtModel& m = fx.f.m;
  const int item = 4, NI = m.NI;  // a 2PL item: categories 0 and 1
  struct Case {
    int code, weight;
    bool maximum;
  };
  for (const Case c : {Case{2, -1, false}, Case{998, -1, true}, Case{2, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.code) + " weight " + std::to_string(c.weight));
    iymat IY = fx.IY;
    // Every 20th pattern (5 % of the responses, beyond the 0.003 share).
    for (int p = 1; p <= IY.rows; p += 20) {
      IY(p, item) = c.code;
      if (c.weight >= 0) IY(p, NI + 1) = c.weight;
    }
    const stop_verdict v = judge_stop(m, fx.x.data(), fx.m2ll, IY, dymat{}, false);
    EXPECT_EQ(v.maximum, c.maximum) << v.why;
    if (!c.maximum) {
      EXPECT_NE(v.why.find("A CATEGORY OF ITEM   4"), std::string::npos) << v.why;
    }
  }
}

// An asymptote that an optimiser left within reach of its bound, pushed
// outward by the gradient, is set exactly on the bound (so the tables mark it
// and the standard errors hold it), and -2 log L follows; one out of reach, or
// pulled inward, stays where it is.
TEST(StopVerdict, AParameterWithinReachOfItsBoundIsSetOnIt) {
  const Fitted& fx = fitted();
  const IrtModel& m = fx.f.m;
  const std::size_t c = static_cast<std::size_t>(fx.pos(3, 1));
  struct Case {
    double start;
    bool moves;
  };
  for (const Case k : {Case{ASYMPTOTE_LOW + 4e-4, true}, Case{ASYMPTOTE_LOW + 2e-5, true}, Case{0.05, false}}) {
    SCOPED_TRACE(k.start);
    std::vector<double> x = fx.x;
    x[c] = k.start;
    mml_objective obj(m, fx.IY, dymat{});
    double m2ll = 2.0 * mmlt::neglogl(m, x, fx.IY);
    const double before = m2ll;
    EXPECT_EQ(hold_on_bounds(obj, x.data(), m2ll), k.moves);
    if (k.moves) {
      EXPECT_EQ(x[c], ASYMPTOTE_LOW);
      EXPECT_TRUE(param_domain(m).at_bound(x.data())[c]);
      EXPECT_NEAR(m2ll, 2.0 * mmlt::neglogl(m, x, fx.IY), 1e-9);
      EXPECT_LE(m2ll, before + 1e-9);
    } else {
      EXPECT_EQ(x[c], k.start);
      EXPECT_EQ(m2ll, before);
    }
  }
}

TEST(StopVerdict, RelativeGradientIsThatOfFiniteDifferencesInTheBoundedCoordinates) {
  const Fitted& fx = fitted();
  const IrtModel& m = fx.f.m;
  const int np = m.npar, C = m.C;
  // Off the maximum: every slope and threshold moved, the asymptote left on its bound.
  std::vector<double> x = fx.x;
  for (int i = 1; i <= 5; ++i) x[static_cast<std::size_t>(fx.pos(i, C + 3))] += 0.05 * i;
  x[static_cast<std::size_t>(fx.pos(2, 5))] += 0.2;  // the last threshold of item 2 (slot 5)
  // The optimisers' coordinates: a graded item's later thresholds as
  // increments over the one before; f of those coordinates by central differences.
  auto to_model = [&](std::vector<double> u) {
    for (int i = 1; i <= 2; ++i)
      for (int s = 4; s <= 5; ++s) u[static_cast<std::size_t>(fx.pos(i, s))] += u[static_cast<std::size_t>(fx.pos(i, s - 1))];
    return u;
  };
  std::vector<double> u = x;
  for (int i = 1; i <= 2; ++i)
    for (int s = 5; s >= 4; --s)
      u[static_cast<std::size_t>(fx.pos(i, s))] = x[static_cast<std::size_t>(fx.pos(i, s))] - x[static_cast<std::size_t>(fx.pos(i, s - 1))];
  const double f0 = mmlt::neglogl(m, x, fx.IY);
  double want = 0.0, with_bound = 0.0;
  for (int k = 0; k < np; ++k) {
    const double h = 1e-5;
    std::vector<double> up = u, dn = u;
    up[static_cast<std::size_t>(k)] += h;
    dn[static_cast<std::size_t>(k)] -= h;
    const double g = (mmlt::neglogl(m, to_model(up), fx.IY) - mmlt::neglogl(m, to_model(dn), fx.IY)) / (2 * h);
    const double r = std::fabs(g) * std::max(std::fabs(u[static_cast<std::size_t>(k)]), 1.0) / std::max(std::fabs(f0), 1.0);
    with_bound = std::max(with_bound, r);
    if (k != fx.pos(3, 1)) want = std::max(want, r);
  }
  const double got = stop_relative_gradient(m, x.data(), fx.IY, dymat{});
  EXPECT_NEAR(got, want, 1e-4 * want);
  // The asymptote on its bound is pushed outward: counted, it would dominate.
  EXPECT_GT(with_bound, got);
}

}  // namespace
