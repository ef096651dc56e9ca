// The one objective of the optimisers: its value is the likelihood's, its
// gradient that of central differences of the value, the gradient alone equals
// the one of the joint pass; and since every estimation owns its objective and
// its minimiser's counters, two PSQP minimisations running at once on different
// data end exactly where each ends alone.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "mml/objective.h"
#include "mml_fixture.h"
#include "numeric/psqp.h"

namespace {

using namespace vt;

struct Case {
  const char* name;
  int groups;
};

// A 2PL of 6 items in one group (the one-dimensional form) or two groups (the
// cached form of several groups), with data simulated from it.
struct Model {
  mmlt::Fit f;
  iymat IY;
  explicit Model(int groups, unsigned seed = 5) {
    std::vector<mmlt::Item> items;
    for (int i = 0; i < 6; ++i) items.push_back({12, 2, 0.8 + 0.1 * i, 0.0, {-1.0 + 0.4 * i}});
    f.m = mmlt::base(6, 2, 1, 15);
    mmlt::codes(f.m, items, groups);
    std::vector<int> n(static_cast<std::size_t>(groups), 300);
    IY = mmlt::simulate(f.m, items, n, seed, {0.0, 0.4}, {1.0, 0.8});
  }
  // A point away from the maximum: every intercept and slope, means and s.d.s.
  std::vector<double> point() const {
    std::vector<double> x(static_cast<std::size_t>(f.m.npar));
    for (std::size_t c = 0; c < x.size(); ++c) x[c] = 0.3 + 0.05 * static_cast<double>(c % 7);
    return x;
  }
};

TEST(MmlObjective, ValueIsTheLikelihoodAndTheGradientItsDerivative) {
  for (const Case c : {Case{"one group", 1}, Case{"two groups", 2}}) {
    SCOPED_TRACE(c.name);
    Model md(c.groups);
    const IrtModel& m = md.f.m;
    EXPECT_EQ(likform_uses_caches(m), c.groups > 1);
    mml_objective obj(m, md.IY, dymat{});
    const std::vector<double> x = md.point();
    const int n = m.npar;
    const double f = obj.evaluate(x);
    EXPECT_FALSE(obj.refused());
    EXPECT_EQ(f, mmlt::neglogl(m, x, md.IY));

    std::vector<double> g(static_cast<std::size_t>(n)), g_alone(g.size());
    EXPECT_EQ(obj.evaluate(x, g.data()), f);
    obj.gradient(x, g_alone);
    for (int k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(g_alone[k], g[k]) << "parameter " << k + 1;

    // Central differences of the value (the gradient alone, asked at another
    // x than the last value, fills the caches there itself).
    std::vector<double> xh = x;
    for (int k = 0; k < n; ++k) {
      const double h = 1e-5;
      xh[k] = x[k] + h;
      const double fp = obj.evaluate(xh);
      xh[k] = x[k] - h;
      const double fm = obj.evaluate(xh);
      xh[k] = x[k];
      EXPECT_NEAR(g[k], (fp - fm) / (2 * h), 1e-5 * std::max(1.0, std::abs(g[k]))) << "parameter " << k + 1;
    }
    obj.evaluate(md.point());  // caches at another point than the gradient's
    std::vector<double> x2 = x;
    x2[0] += 0.2;
    std::vector<double> g2(g.size()), g2_joint(g.size());
    obj.gradient(x2, g2);
    mml_objective fresh(m, md.IY, dymat{});
    fresh.evaluate(x2, g2_joint.data());
    for (int k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(g2[k], g2_joint[k]) << "parameter " << k + 1;
  }
}

// UNCMIN's objective with each value's gradient kept gives, call for call,
// the numbers of the one that evaluates each call alone: values, the gradient
// at the last value's point, at the one before (a trial taken back), after a
// run of values (a gradient check's differences) and at a point no value was
// asked at.
TEST(MmlObjective, FreeObjectiveKeepingGradientsGivesTheSameNumbers) {
  for (const Case c : {Case{"one group", 1}, Case{"two groups", 2}}) {
    SCOPED_TRACE(c.name);
    Model md(c.groups);
    const IrtModel& m = md.f.m;
    const int n = m.npar;
    mml_objective obj_kept(m, md.IY, dymat{}), obj_alone(m, md.IY, dymat{});
    std::vector<double> xm1(static_cast<std::size_t>(n)), xm2(xm1.size());
    free_objective kept(obj_kept, xm1.data(), true), alone(obj_alone, xm2.data());
    std::vector<double> xs(static_cast<std::size_t>(n)), y0(xs.size());
    const std::vector<double> x = md.point();
    ASSERT_TRUE(obj_kept.domain().to_optimiser(x.data(), xs.data()));
    obj_kept.domain().to_free(xs.data(), y0.data());
    std::vector<std::vector<double>> y(4, y0);
    for (int i = 1; i < 4; ++i) y[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] += 0.1 * i;
    // (value or gradient, point)
    const std::vector<std::pair<bool, int>> calls = {{true, 0}, {false, 0}, {true, 1}, {true, 2}, {false, 1},
                                                     {false, 2}, {true, 3}, {true, 0}, {true, 1}, {false, 3},
                                                     {false, 1}, {true, 2}, {false, 2}};
    std::vector<double> g1(xs.size()), g2(xs.size());
    for (std::size_t k = 0; k < calls.size(); ++k) {
      SCOPED_TRACE(k);
      const double* at = y[static_cast<std::size_t>(calls[k].second)].data();
      if (calls[k].first) {
        EXPECT_EQ(kept.value(at), alone.value(at));
      } else {
        kept.gradient(at, g1.data());
        alone.gradient(at, g2.data());
        EXPECT_EQ(g1, g2);
      }
    }
  }
}

// psqpn on an objective through its adapter, from 0.5 everywhere.
struct Minimum {
  std::vector<double> x;
  double f = 0.0;
  psqp_stat_rec counters;
  std::vector<double> lowest;
};
void minimise(mml_objective& obj, Minimum& out) {
  const int n = obj.size();
  out.x.assign(static_cast<std::size_t>(n), 0.5);
  std::vector<int32_t> ix(out.x.size(), 0);
  std::vector<double> xl(out.x.size(), 0.0), xu(out.x.size(), 0.0);
  int32_t ipar[6] = {200, 0, 0, 0, 0, 1}, ic[1] = {0};
  double rpar[5] = {0, 0, 0, 0, 0}, cf[1] = {0}, cl[1] = {0}, cu[1] = {0}, gmax = 0, cmax = 0;
  int iterm = 0;
  std::vector<double> xm(out.x.size());
  mapped_objective mapped(obj, xm.data());
  const psqp_callbacks cb = psqp_callbacks_of(mapped, out.counters, out.lowest, {});
  psqpn(n, n, 0, out.x.data(), ix.data(), xl.data(), xu.data(), cf, ic, cl, cu, ipar, rpar, out.f, gmax, cmax, 0,
        iterm, cb, out.counters);
}

TEST(MmlObjective, TwoPsqpMinimisationsAtOnceEndWhereEachEndsAlone) {
  Model a(2, 11), b(2, 12);
  Minimum alone_a, alone_b, both_a, both_b;
  {
    mml_objective oa(a.f.m, a.IY, dymat{}), ob(b.f.m, b.IY, dymat{});
    minimise(oa, alone_a);
    minimise(ob, alone_b);
  }
  mml_objective oa(a.f.m, a.IY, dymat{}), ob(b.f.m, b.IY, dymat{});
  std::thread ta([&] { minimise(oa, both_a); });
  std::thread tb([&] { minimise(ob, both_b); });
  ta.join();
  tb.join();
  ASSERT_GT(alone_a.counters.NIT, 3);
  EXPECT_NE(alone_a.f, alone_b.f);  // different data, different minima
  for (const auto& [alone, both] : {std::pair{&alone_a, &both_a}, std::pair{&alone_b, &both_b}}) {
    EXPECT_EQ(both->x, alone->x);
    EXPECT_EQ(both->f, alone->f);
    EXPECT_EQ(both->counters.NIT, alone->counters.NIT);
    EXPECT_EQ(both->counters.NFV, alone->counters.NFV);
    EXPECT_EQ(both->lowest, alone->lowest);
  }
}

}  // namespace
