// The scoring finish of a path: on a 3PL whose optimisers crawl along the
// asymptotes' ridges, UNCMIN's and PSQP's runs with the finish end where
// their whole runs (followed by L-BFGS-B onward) end, in fewer iterations,
// at a point the verdict's gradient test passes; the finish asks only at a
// crawling iterate, takes no step where the maximum lies beyond its reach,
// waits after such an answer, and forms the information once.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mml/estimation.h"
#include "mml/fisher_scoring.h"
#include "mml/lbfgsb.h"
#include "mml/mml_fixture.h"
#include "mml/objective.h"
#include "mml/path_finish.h"
#include "mml/psqp_est.h"
#include "mml/start_rule.h"
#include "mml/stop_verdict.h"
#include "model/param_domain.h"

namespace {

using namespace vt;

// Eight 3PL items, 3,000 cases: the optimisers crawl for tens of iterations
// within a few tenths of -2 log L of the maximum.
struct crawl_fixture {
  mmlt::Fit f;
  iymat IY;
  crawl_fixture() {
    std::vector<mmlt::Item> items;
    for (int i = 0; i < 8; ++i) items.push_back({13, 2, 1.0 + 0.1 * i, 0.0, {-1.0 + 0.3 * i}, 0.2});
    f.m = mmlt::base(8, 2, 1, 21, 4.0);
    mmlt::codes(f.m, items, 1);
    IY = mmlt::simulate(f.m, items, {3000}, 17);
    f.opt.itenor = 1000;
  }
};

// One optimiser's run from the common start into x, fit and it, with the
// finish (null: none).
using run_fn = std::function<void(const mml_setup&, mml_objective&, std::vector<double>&, double*, int&, path_finish*)>;

struct optimiser_case {
  const char* name;
  run_fn run;
};

std::vector<optimiser_case> optimiser_cases() {
  return {
      {"UNCMIN",
       [](const mml_setup& s, mml_objective& obj, std::vector<double>& x, double* fit, int& it, path_finish* fin) {
         std::vector<double> xs(x.size());
         mml_start(s, obj.domain(), xs.data(), x.data());
         ASSERT_TRUE(uncmin_path(s, obj, xs, x.data(), fit, it, fin));
       }},
      {"PSQP",
       [](const mml_setup& s, mml_objective& obj, std::vector<double>& x, double* fit, int& it, path_finish* fin) {
         it = irt_psqp(s, obj, x.data(), fit, fin).iterations;
       }},
  };
}

TEST(PathFinish, EachOptimiserEndsWhereItsWholeRunEnds) {
  crawl_fixture c;
  mmlt::Console con;
  const mml_setup s = c.f.setup();
  mml_objective obj(c.f.m, c.IY, dymat{});
  for (const optimiser_case& oc : optimiser_cases()) {
    SCOPED_TRACE(oc.name);
    // The whole run, then L-BFGS-B on from its end until it gains no more.
    std::vector<double> xw = c.f.start();
    double fw[2] = {0.0, 0.0};
    int itw = 0;
    oc.run(s, obj, xw, fw, itw, nullptr);
    int more = 0;
    lbfgsb_onward(s, obj, xw.data(), fw, more, nullptr, onward_aim::ridge);
    // The run with the finish.
    std::vector<double> xf = c.f.start();
    double ff[2] = {0.0, 0.0};
    int itf = 0;
    path_finish finish(obj);
    oc.run(s, obj, xf, ff, itf, &finish);
    ASSERT_TRUE(finish.held()) << finish.trials() << " trials";
    EXPECT_LT(itf, itw);
    EXPECT_NEAR(ff[1], fw[1], ONWARD_GAIN);
    EXPECT_LT(stop_relative_gradient(obj, xf.data()), STOP_RELGRAD);
    // -2 log L is that of the end's point.
    EXPECT_NEAR(2.0 * obj.evaluate(xf), ff[1], 1e-9 * std::fabs(ff[1]));
  }
}

TEST(PathFinish, AsksAtACrawlingIterateAndStepsOnlyWithinReach) {
  crawl_fixture c;
  mml_objective obj(c.f.m, c.IY, dymat{});
  const std::vector<double> x0 = c.f.start();
  const double f0 = 2.0 * obj.evaluate(x0);
  // The maximum, where a trial holds.
  std::vector<double> xm = x0;
  double fm[2] = {0.0, 0.0};
  ASSERT_TRUE(fisher_scoring(obj, xm.data(), fm, 200).converged);
  ASSERT_GT(f0 - fm[1], 10.0 * FINISH_FALL);

  path_finish finish(obj);
  // The first iterate: no fall known yet; then one that fell by a whole point.
  EXPECT_FALSE(finish.at(x0.data(), f0 + 1.0));
  EXPECT_FALSE(finish.at(x0.data(), f0));
  EXPECT_EQ(finish.trials(), 0);
  EXPECT_EQ(finish.sums(), 0);
  // The common start shown as crawling: the information formed there puts
  // the maximum far more than FINISH_FALL below, so nothing moves, and the
  // same point is not asked again.
  EXPECT_FALSE(finish.at(x0.data(), f0 - 0.5 * FINISH_CRAWL));
  EXPECT_EQ(finish.trials(), 1);
  EXPECT_EQ(finish.sums(), 1);
  EXPECT_FALSE(finish.at(x0.data(), f0 - 0.6 * FINISH_CRAWL));
  EXPECT_EQ(finish.trials(), 1);
  EXPECT_FALSE(finish.held());
  // A crawling iterate at the maximum (the one before it FINISH_CRAWL / 2
  // above): the trial holds, and its end is taken; the information of the
  // start served the question there.
  EXPECT_FALSE(finish.at(xm.data(), fm[1] + 0.5 * FINISH_CRAWL));
  EXPECT_EQ(finish.trials(), 1);
  EXPECT_TRUE(finish.at(xm.data(), fm[1]));
  EXPECT_EQ(finish.trials(), 2);
  EXPECT_EQ(finish.sums(), 1);
  ASSERT_TRUE(finish.held());
  std::vector<double> xt(x0.size(), 0.0);
  double ft[2] = {0.0, 0.0};
  int it = 7;
  finish.take(xt.data(), ft, it);
  EXPECT_GE(it, 7);
  EXPECT_LE(ft[1], fm[1]);
  EXPECT_NEAR(ft[1], fm[1], 1e-6);
  EXPECT_LT(stop_relative_gradient(obj, xt.data()), STOP_RELGRAD);
}

}  // namespace
