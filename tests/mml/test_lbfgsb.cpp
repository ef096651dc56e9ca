// Whole-vector L-BFGS-B estimation: the library binding, the reparametrisations,
// bounds and closed-form and simulated recoveries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <sstream>

#include "core/units.h"
#include "mml/bound_end.h"
#include "mml/lbfgsb.h"
#include "mml/start_rule.h"
#include "mml/stop_verdict.h"
#include "model/param_domain.h"
#include "numeric/lbfgsb_run.h"
#include "mml_fixture.h"

using namespace vt;

namespace {

using mmlt::Console;

double objective(const IrtModel& md, const std::vector<double>& xs, const iymat& IY) {
  std::vector<double> x(xs.size());
  param_domain(md).to_model(xs.data(), x.data());
  pcache P;
  if (likform_uses_caches(md)) makefarray(md, x.data(), P);
  dymat DY;
  EvalContext w;
  double f = 0.0;
  girtfcnall(md, w, x.data(), f, IY, DY, P);
  return f;
}

// The optimiser's gradient at xs (model gradient turned into xs form).
std::vector<double> opt_gradient(const IrtModel& md, const std::vector<double>& xs, const iymat& IY) {
  const int np = md.npar;
  std::vector<double> x(np), gx(np), gs(np);
  param_domain(md).to_model(xs.data(), x.data());
  pcache P;
  gcache G;
  if (likform_uses_caches(md)) {
    makefarray(md, x.data(), P);
    makegarray(md, x.data(), G);
  }
  dymat DY;
  EvalContext w;
  girtgdnall(md, w, x.data(), gx.data(), IY, DY, P, G);
  std::vector<std::pair<int, int>> seen;
  param_domain(md).gradient_to_optimiser(xs.data(), gx.data(), gs.data(), seen);
  return gs;
}

void expect_central_difference(const IrtModel& md, const std::vector<double>& xs, const iymat& IY, double tol) {
  const auto g = opt_gradient(md, xs, IY);
  for (std::size_t m = 0; m < xs.size(); ++m) {
    auto xp = xs, xm = xs;
    const double h = 1e-5;
    xp[m] += h;
    xm[m] -= h;
    const double cd = (objective(md, xp, IY) - objective(md, xm, IY)) / (2 * h);
    EXPECT_NEAR(g[m], cd, tol * std::max(1.0, std::fabs(cd))) << "parameter " << m + 1;
  }
}

}  // namespace

TEST(LbfgsbRun, BoundedQuadraticStopsAtTheBound) {
  // min (x1-3)^2 + (x2+1)^2 with x1 <= 2 (both bounds [0, 2]) and x2 >= 0.5.
  lbfgsb_run run(2);
  EXPECT_EQ(lbfgsb_run::wa_size(2, 5), 2 * 5 * 2 + 5 * 2 + 11 * 25 + 8 * 5);
  run.set_both(0, 0.0, 2.0);
  run.set_lower(1, 0.5);
  double x[2] = {1.0, 3.0}, f = 0.0, g[2];
  const int it = lbfgsb_minimize(run, x, f, g, 100, [](const double* v, double& fv, double* gv) {
    fv = (v[0] - 3) * (v[0] - 3) + (v[1] + 1) * (v[1] + 1);
    gv[0] = 2 * (v[0] - 3);
    gv[1] = 2 * (v[1] + 1);
  });
  EXPECT_GT(it, 0);
  EXPECT_NEAR(x[0], 2.0, 1e-9);
  EXPECT_NEAR(x[1], 0.5, 1e-9);
  EXPECT_TRUE(run.converged()) << run.task();
}

// The small-change stop held: on the Rosenbrock function a loose factr ends
// the run on a small change far from the minimum at (1, 1); held at every
// finished iteration the run goes on to the projected-gradient stop there.
TEST(LbfgsbRun, HeldSmallChangeStopGoesOnToTheMinimum) {
  const double factr = 1.0e13;
  auto rosenbrock = [](const double* v, double& fv, double* gv) {
    const double a = v[1] - v[0] * v[0], b = 1.0 - v[0];
    fv = 100.0 * a * a + b * b;
    gv[0] = -400.0 * a * v[0] - 2.0 * b;
    gv[1] = 200.0 * a;
  };
  auto run_from = [&](bool hold, double* x, int& it) {
    lbfgsb_run run(2, 5, factr);
    run.set_free(0);
    run.set_free(1);
    EXPECT_EQ(run.reduction_tol(), factr * std::numeric_limits<double>::epsilon());
    double f = 0.0, g[2];
    run.start();
    for (it = 0; it < 500; ++it) {
      run.step(x, f, g);
      while (run.wants_fg()) {
        rosenbrock(x, f, g);
        run.step(x, f, g);
      }
      if (!run.new_x()) break;
      run.hold_reduction_stop(hold);
    }
    return run.task();
  };
  double loose[2] = {-1.2, 1.0}, held[2] = {-1.2, 1.0};
  int it_loose = 0, it_held = 0;
  EXPECT_EQ(run_from(false, loose, it_loose).rfind("CONVERGENCE: REL_REDUCTION", 0), 0u);
  EXPECT_GT(std::fabs(loose[0] - 1.0) + std::fabs(loose[1] - 1.0), 1.0e-2);
  EXPECT_EQ(run_from(true, held, it_held).rfind("CONVERGENCE: NORM_OF_PROJECTED_GRADIENT", 0), 0u);
  EXPECT_NEAR(held[0], 1.0, 1.0e-4);
  EXPECT_NEAR(held[1], 1.0, 1.0e-4);
  EXPECT_GT(it_held, it_loose);
}

TEST(Lbfgsb, ClosedFormInterceptOfOneItemWithoutSlope) {
  // One binary item, slope fixed at 0: P(correct) = 1/(1+exp(b)); 70 of 100 correct.
  mmlt::Fit f;
  const iymat IY = mmlt::one_item(f.m);
  ASSERT_EQ(f.m.code(1, 3), 1);
  Console con;
  double x[1], fout[2] = {0, 0};
  int iter = 0;
  const auto res = lbfgsb(f.setup(), x, fout, iter, IY, dymat{});
  EXPECT_EQ(res.end, lbfgsb_end::done);
  EXPECT_NEAR(x[0], std::log(30.0 / 70.0), 1e-4);
  // The node weights are not rescaled to sum to 1: each case carries their sum.
  double wsum = 0.0;
  for (int k = 1; k <= f.m.NQ; ++k) wsum += f.m.wq(k);
  const double loglik = 70 * std::log(0.7) + 30 * std::log(0.3) + 100 * std::log(wsum);
  EXPECT_NEAR(fout[1], -2 * loglik, 1e-6);
  EXPECT_EQ(con.count("Iteration:"), iter);
  // The end line is the driver's, printed once per run: the optimiser prints none.
  EXPECT_EQ(con.count("End of Estimation"), 0);
}

TEST(Lbfgsb, OneIterationGivesOneIterationLine) {
  std::vector<mmlt::Item> items(5, mmlt::Item{12, 2, 1.2, 0.0, {0.3}});
  mmlt::Fit f;
  f.m = mmlt::base(5, 2, 1);
  mmlt::codes(f.m, items, 1);
  const iymat IY = mmlt::simulate(f.m, items, {300}, 7);
  f.opt.itenor = 1;
  Console con;
  std::vector<double> x(f.m.npar);
  double fout[2] = {-9, -9};
  int iter = 0;
  lbfgsb(f.setup(), x.data(), fout, iter, IY, dymat{});
  EXPECT_EQ(iter, 1);
  EXPECT_EQ(con.count("Iteration:"), 1);
  EXPECT_EQ(fout[0], -9) << "fout(1) is set only after an iteration that did not end the run";
  EXPECT_EQ(con.out.str().rfind("Iteration:   1 -2*Marginal Loglikelihood:", 0), 0u) << con.out.str();
}

TEST(Lbfgsb, GradedStartsAndReparametrisation) {
  // Default start values: thresholds 0.2, 0.4, 0.6 (increments of 0.2 in xs).
  std::vector<mmlt::Item> items = {{4, 4, 1.0, 0.0, {-1.0, 0.0, 1.2}}, {4, 4, 1.5, 0.0, {-0.5, 0.4, 0.9}}};
  mmlt::Fit f;
  f.m = mmlt::base(2, 4, 1);
  mmlt::codes(f.m, items, 1);
  std::vector<double> xs(f.m.npar), x(f.m.npar);
  mml_start(f.setup(), param_domain(f.m), xs.data(), x.data());
  EXPECT_DOUBLE_EQ(x[0], 0.2);
  EXPECT_NEAR(x[1], 0.4, 1e-15);
  EXPECT_NEAR(x[2], 0.6, 1e-15);
  EXPECT_DOUBLE_EQ(xs[1], 0.2);
  std::vector<int> nbd;
  std::vector<double> l, u;
  param_domain(f.m).bounds(nbd, l, u);
  EXPECT_EQ(nbd, (std::vector<int>{0, 1, 1, 0, 0, 1, 1, 0}));
  EXPECT_EQ(l[1], 0.009999999776482582);

  // The optimiser's gradient is the central difference of f in xs.
  const iymat IY = mmlt::simulate(f.m, items, {400}, 11);
  expect_central_difference(f.m, {-0.4, 0.3, 0.8, 1.1, 0.1, 0.5, 0.2, 0.7}, IY, 1e-5);
}

TEST(Lbfgsb, GradedCodesSharedByTwoGroups) {
  // The second group's rows share the first group's codes (one set of item
  // parameters) and its mean and s.d. are free: every shared increment enters the
  // optimiser's gradient once, which the central difference of f in xs checks.
  std::vector<mmlt::Item> items = {{4, 4, 1.1, 0.0, {-0.9, 0.1, 1.0}}, {4, 4, 0.8, 0.0, {-0.4, 0.3, 0.8}}};
  IrtModel m = mmlt::base(2, 4, 1, 15);
  mmlt::codes(m, items, 2);
  for (int i = 1; i <= 2; ++i)
    for (int s = 1; s <= 30; ++s) mmlt::code(m, 2 + i, s) = m.code(i, s);
  m.gmncod[1] = 9;
  m.gsdcod[1] = 10;
  m.npar = 10;
  const iymat IY = mmlt::simulate(m, items, {250, 250}, 9, {0.0, 0.4}, {1.0, 0.9});
  expect_central_difference(m, {-0.6, 0.5, 0.7, 1.2, -0.2, 0.4, 0.3, 0.9, 0.3, 1.1}, IY, 2e-4);
}

TEST(Lbfgsb, CorrelationMapAndItsGradient) {
  // Two correlated factors: with U(2,1) = 1 the correlation is 1/sqrt(2).
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 6; ++i) items.push_back({12, 2, i < 3 ? 1.3 : 0.4, i < 3 ? 0.3 : 1.2, {0.2 * i - 0.5}});
  IrtModel m = mmlt::base(6, 2, 2, 11);
  mmlt::codes(m, items, 1);
  m.corrfc = true;
  mmlt::corr(m, 1) = -1;
  mmlt::corr(m, 3) = -1;
  mmlt::corr(m, 2) = ++m.npar;
  const int np = m.npar;
  std::vector<double> xs(np, 0.3), x(np);
  xs[np - 1] = 1.0;
  param_domain(m).to_model(xs.data(), x.data());
  EXPECT_NEAR(x[np - 1], 1.0 / std::sqrt(2.0), 1e-15);
  xs[np - 1] = -3.0;
  param_domain(m).to_model(xs.data(), x.data());
  EXPECT_NEAR(x[np - 1], -3.0 / std::sqrt(10.0), 1e-15);

  const iymat IY = mmlt::simulate(m, items, {300}, 5, {0.0}, {1.0}, 0.5);
  // The correlation part of the model gradient is a forward quotient (step 1e-6).
  expect_central_difference(m, xs, IY, 2e-4);
}

TEST(Lbfgsb, BoundsHoldAtEveryEvaluation) {
  // A 3PL item, a graded item and a second group whose s.d. is estimated.
  std::vector<mmlt::Item> items = {{13, 2, 1.5, 0.0, {0.5}, 0.2},
                                   {12, 2, 1.0, 0.0, {-0.3}},
                                   {4, 3, 1.2, 0.0, {-0.6, 0.8}},
                                   {12, 2, 0.8, 0.0, {0.4}}};
  mmlt::Fit f;
  f.m = mmlt::base(4, 3, 1, 15);
  mmlt::codes(f.m, items, 2);
  const iymat IY = mmlt::simulate(f.m, items, {200, 200}, 3, {0.0, 0.5}, {1.0, 0.8});
  static int evaluations;
  static bool inside;
  static int cc, cinc, cinc2, csd;  // the codes the watcher reads
  evaluations = 0;
  inside = true;
  cc = f.m.code(1, 1);
  cinc = f.m.code(3, 4);
  cinc2 = f.m.code(7, 4);
  csd = f.m.sd_code(2);
  lbfgsb_watcher = [](const double* xs, const double* x, int np) {
    ++evaluations;
    const double c = x[cc - 1];
    const double inc = xs[cinc - 1], inc2 = xs[cinc2 - 1];
    const double sd = x[csd - 1];
    if (c < f32(0.01) || c > f32(0.99) || inc < f32(0.01) || inc2 < f32(0.01) || sd < f32(0.01))
      inside = false;
  };
  Console con;
  std::vector<double> x(f.m.npar);
  double fout[2];
  int iter = 0;
  lbfgsb(f.setup(), x.data(), fout, iter, IY, dymat{});
  lbfgsb_watcher = nullptr;
  EXPECT_GT(evaluations, 5);
  EXPECT_TRUE(inside);
  // Start values of the second group: mean 0, s.d. 1; the estimates move from there.
  EXPECT_GT(x[csd - 1], 0.3);
}

TEST(Lbfgsb, TwoGroupsRecoverTheSecondGroupsMeanAndSd) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 12; ++i) items.push_back({12, 2, 0.9 + 0.08 * i, 0.0, {-0.9 + 0.15 * i}});
  mmlt::Fit f;
  f.m = mmlt::base(12, 2, 1, 21);
  mmlt::codes(f.m, items, 2);
  // The items are the same in both groups: the second group's rows share the codes.
  for (int i = 1; i <= 12; ++i)
    for (int s = 1; s <= 5; ++s) mmlt::code(f.m, 12 + i, s) = f.m.code(i, s);
  f.m.gmncod[1] = 25;
  f.m.gsdcod[1] = 26;
  f.m.npar = 26;
  const iymat IY = mmlt::simulate(f.m, items, {2000, 2000}, 21, {0.0, 0.5}, {1.0, 0.8});
  Console con;
  std::vector<double> x(f.m.npar);
  double fout[2];
  int iter = 0;
  lbfgsb(f.setup(), x.data(), fout, iter, IY, dymat{});
  EXPECT_NEAR(x[24], 0.5, 0.1);
  EXPECT_NEAR(x[25], 0.8, 0.08);
  for (int i = 0; i < 12; ++i)
    EXPECT_NEAR(x[f.m.code(i + 1, 5) - 1], items[i].a, 0.25) << "slope " << i + 1;
}

TEST(Lbfgsb, CorrelatedFactorsRecoverTheirCorrelation) {
  // Simple structure: items 1-5 measure factor 1, items 6-10 factor 2.
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 10; ++i)
    items.push_back({12, 2, i < 5 ? 1.4 : 0.0, i < 5 ? 0.0 : 1.4, {-0.6 + 0.12 * i}});
  mmlt::Fit f;
  f.m = mmlt::base(10, 2, 2, 15);
  mmlt::codes(f.m, items, 1);
  std::fill(f.m.pat.begin(), f.m.pat.end(), 0);
  int n = 0;
  for (int i = 1; i <= 10; ++i) {
    mmlt::code(f.m, i, 3) = ++n;
    mmlt::code(f.m, i, i <= 5 ? 5 : 6) = ++n;
  }
  f.m.corrfc = true;
  mmlt::corr(f.m, 1) = -1;
  mmlt::corr(f.m, 3) = -1;
  mmlt::corr(f.m, 2) = ++n;
  f.m.npar = n;
  const iymat IY = mmlt::simulate(f.m, items, {2500}, 8, {0.0}, {1.0}, 0.5);
  Console con;
  std::vector<double> x(f.m.npar);
  double fout[2];
  int iter = 0;
  const auto res = lbfgsb(f.setup(), x.data(), fout, iter, IY, dymat{});
  EXPECT_NE(res.end, lbfgsb_end::refused);
  EXPECT_NEAR(x[n - 1], 0.5, 0.1);
}

TEST(Lbfgsb, NothingFreeGivesTheFitOfTheFixedModel) {
  // One item with slope 1 and intercept 0, both fixed: by symmetry each response
  // has the marginal probability (sum of the weights) / 2.
  mmlt::Fit f;
  const iymat IY = mmlt::one_item(f.m);
  mmlt::code(f.m, 1, 3) = 0;
  mmlt::code(f.m, 1, 5) = -1;
  f.m.npar = 0;
  Console con;
  double x[1] = {0.0}, fout[2] = {0, 0};
  int iter = -1;
  EXPECT_EQ(lbfgsb(f.setup(), x, fout, iter, IY, dymat{}).end, lbfgsb_end::done);
  double wsum = 0.0;
  for (int k = 1; k <= f.m.NQ; ++k) wsum += f.m.wq(k);
  EXPECT_NEAR(fout[1], -200.0 * std::log(wsum / 2.0), 1e-9);
  EXPECT_EQ(iter, 0);
}

// At a run's end its last curvature pairs predict what a quasi-Newton step
// would still gain. Some iterations before the maximum the prediction is of
// the order of the fall of -2 log L that remains (to the end of the whole
// run); at the maximum it is below the gain worth a further run, the run did
// not crawl there, and no run follows.
TEST(Lbfgsb, TracePredictsTheFallThatRemains) {
  mmlt::Fit f;
  const iymat IY = mmlt::clean_2pl(f);
  Console con;
  std::vector<double> x(f.m.npar);
  double best[2] = {0, 0};
  int iter = 0;
  const lbfgsb_result end = lbfgsb(f.setup(), x.data(), best, iter, IY, dymat{});
  EXPECT_LE(end.trace.predicted_fall, ONWARD_GAIN);
  EXPECT_LT(end.trace.crawl, CRAWL_ITERS);
  EXPECT_FALSE(lbfgsb_goes_on(&end.trace));
  EXPECT_TRUE(lbfgsb_goes_on(nullptr)) << "an end without a trace is checked by a run";
  ASSERT_GT(iter, 8);
  for (int k = 4; k <= iter - 2; ++k) {
    SCOPED_TRACE("stopped after " + std::to_string(k) + " iterations");
    f.opt.itenor = k;
    double fout[2] = {0, 0};
    int it = 0;
    const lbfgsb_result r = lbfgsb(f.setup(), x.data(), fout, it, IY, dymat{});
    const double remaining = fout[1] - best[1];
    EXPECT_GT(r.trace.predicted_fall, remaining / 3.0);
    EXPECT_LT(r.trace.predicted_fall, remaining * 3.0);
  }
}

// The decision after a stop the verdict passes: runs of L-BFGS-B go on from
// the end where its trace shows that the likelihood may still rise (curvature
// pairs predicting a fall above ONWARD_GAIN, a crawl, or no trace at all) and
// then reach the maximum of the whole run; a trace that shows no gain costs no
// evaluation and leaves the point as it is.
TEST(LbfgsbOnward, GoesOnWhereTheTraceShowsTheLikelihoodMayRise) {
  mmlt::Fit f;
  const iymat IY = mmlt::clean_2pl(f);
  Console con;
  std::vector<double> best_x(f.m.npar), early_x(f.m.npar);
  double best[2] = {0, 0}, early[2] = {0, 0};
  int iter = 0, early_iter = 0;
  lbfgsb(f.setup(), best_x.data(), best, iter, IY, dymat{});
  f.opt.itenor = 6;
  const lbfgsb_result stop = lbfgsb(f.setup(), early_x.data(), early, early_iter, IY, dymat{});
  ASSERT_GT(stop.trace.predicted_fall, ONWARD_GAIN);
  ASSERT_GT(early[1] - best[1], 1.0);
  f.opt.itenor = 1000;
  static int evaluations;
  lbfgsb_watcher = [](const double*, const double*, int) { ++evaluations; };
  struct Case {
    const char* what;
    const lbfgsb_trace* trace;
    bool goes_on;
  };
  const lbfgsb_trace quiet{1.0e-5, 0}, crawled{1.0e-5, CRAWL_ITERS};
  const Case cases[] = {{"the pairs predict a fall", &stop.trace, true},
                        {"no trace", nullptr, true},
                        {"a crawl", &crawled, true},
                        {"a trace of a maximum", &quiet, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mml_objective obj(f.setup(), IY, dymat{});
    std::vector<double> x = early_x;
    double fout[2] = {early[0], early[1]};
    int it = early_iter;
    evaluations = 0;
    const onward_outcome on = lbfgsb_onward(f.setup(), obj, x.data(), fout, it, c.trace, onward_aim::maximum);
    EXPECT_EQ(on.moved, c.goes_on);
    EXPECT_EQ(on.rising, 0.0);
    EXPECT_EQ(on.from, early[1]);
    if (c.goes_on) {
      EXPECT_NEAR(fout[1], best[1], 0.01);
      EXPECT_GT(it, early_iter);
    } else {
      EXPECT_EQ(evaluations, 0);
      EXPECT_EQ(fout[1], early[1]);
      EXPECT_EQ(x, early_x);
      EXPECT_EQ(it, early_iter);
    }
  }
  lbfgsb_watcher = nullptr;
}

// On a model with a free lower asymptote the runs onward from a stop short of
// the maximum take scoring steps first: from L-BFGS-B's stop after 25
// iterations they end at the maximum a whole run reaches (within
// ONWARD_GAIN; -2 log L that of the point; the gradient test passed) in tens
// of evaluations, and an asymptote whose maximum is on its bound ends on it
// (the run after the steps polishes their end). On the ridge aim the steps
// go first too.
TEST(LbfgsbOnward, ScoringStepsTakeA3plStopToItsMaximum) {
  mmlt::Fit f;
  const mmlt::TwoAsymptotes t = mmlt::two_asymptotes(f);
  ASSERT_EQ(t.best[t.on], ASYMPTOTE_LOW);
  Console con;
  static int evaluations;
  lbfgsb_watcher = [](const double*, const double*, int) { ++evaluations; };
  for (const onward_aim aim : {onward_aim::maximum, onward_aim::ridge}) {
    SCOPED_TRACE(aim == onward_aim::maximum ? "maximum" : "ridge");
    f.opt.itenor = 25;
    std::vector<double> x(static_cast<std::size_t>(f.m.npar));
    double fout[2] = {0.0, 0.0};
    int it = 0;
    const lbfgsb_result stop = lbfgsb(f.setup(), x.data(), fout, it, t.IY, dymat{});
    ASSERT_GT(fout[1] - t.top[1], 0.01);
    f.opt.itenor = 1000;
    mml_objective obj(f.setup(), t.IY, dymat{});
    evaluations = 0;
    const onward_outcome on = lbfgsb_onward(f.setup(), obj, x.data(), fout, it, &stop.trace, aim);
    EXPECT_TRUE(on.moved);
    EXPECT_EQ(on.rising, 0.0);
    EXPECT_NEAR(fout[1], t.top[1], ONWARD_GAIN);
    EXPECT_NEAR(fout[1], 2.0 * mmlt::neglogl(f.m, x, t.IY), 1e-8);
    EXPECT_LT(stop_relative_gradient(obj, x.data()), STOP_RELGRAD);
    EXPECT_EQ(x[t.on], ASYMPTOTE_LOW);
    EXPECT_GT(x[t.inside], 0.1);
    EXPECT_LT(evaluations, 80);
  }
  lbfgsb_watcher = nullptr;
}

// A run whose small-change stop comes while its curvature pairs still
// predict a fall above ONWARD_GAIN: plain, it ends there, short of the
// maximum; with the stop held (minimise's hold, as the first run of lbfgsb
// takes it) the same run goes on with its pairs to within 0.01 of the
// maximum, where the pairs predict no more, so no run from its end follows.
TEST(Lbfgsb, HeldStopGoesOnWhileThePairsPredictAFall) {
  mmlt::Fit f;
  const iymat IY = mmlt::clean_2pl(f);
  Console con;
  std::vector<double> best_x(f.m.npar);
  double best[2] = {0, 0};
  int best_iter = 0;
  lbfgsb(f.setup(), best_x.data(), best, best_iter, IY, dymat{});
  struct End {
    lbfgsb_result r;
    double fout[2] = {0, 0};
    int iter = 0;
  };
  auto run = [&](bool hold) {
    mml_objective obj(f.setup(), IY, dymat{});
    lbfgsb_run loose(f.m.npar, 5, 1.0e11);
    obj.domain().bounds(loose.nbd, loose.l, loose.u);
    std::vector<double> xs(static_cast<std::size_t>(f.m.npar)), x(xs.size());
    mml_start(f.setup(), obj.domain(), xs.data(), x.data());
    End e;
    e.r = minimise(obj, loose, xs, x.data(), e.fout, e.iter, 0, 1000, false, hold);
    return e;
  };
  const End plain = run(false), held = run(true);
  ASSERT_GT(plain.r.trace.predicted_fall, ONWARD_GAIN);
  ASSERT_GT(plain.fout[1] - best[1], 0.01);
  EXPECT_LE(held.r.trace.predicted_fall, ONWARD_GAIN);
  EXPECT_FALSE(lbfgsb_goes_on(&held.r.trace));
  EXPECT_NEAR(held.fout[1], best[1], 0.01);
  EXPECT_GT(held.iter, plain.iter);
}

// The profile test of a stop with an asymptote just inside its bound: where
// the maximum lies on the bound (data without guessing) the asymptote is set
// exactly there, the others re-maximised, and -2 log L is that of the new
// point and no higher than the maximum's; where the maximum lies inside (data
// with guessing 0.25) the stop stays as it was. A stop with nothing within
// reach of a bound, or on it, costs no evaluation.
TEST(LbfgsbProfileBounds, HoldsAnAsymptoteOnItsBoundOnlyWhereTheMaximumIsThere) {
  mmlt::Fit f;
  const mmlt::TwoAsymptotes t = mmlt::two_asymptotes(f);
  const iymat& IY = t.IY;
  const std::vector<double>& best = t.best;
  const double* top = t.top;
  const std::size_t on = t.on, inside = t.inside;
  ASSERT_EQ(best[on], ASYMPTOTE_LOW) << "no guessing: the maximum is on the bound";
  ASSERT_GT(best[inside], 0.1) << "guessing 0.25: the maximum is inside";
  static int evaluations;
  lbfgsb_watcher = [](const double*, const double*, int) { ++evaluations; };
  struct Case {
    const char* what;
    std::size_t at;
    double start;
    bool moves, evaluates;
  };
  const Case cases[] = {{"just inside, the maximum on the bound", on, ASYMPTOTE_LOW + 2e-4, true, true},
                        {"near the bound, the maximum inside", inside, ASYMPTOTE_LOW + 5e-4, false, true},
                        {"on the bound", on, ASYMPTOTE_LOW, false, false},
                        {"out of reach of the bound", on, ASYMPTOTE_LOW + 5e-3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mml_objective obj(f.setup(), IY, dymat{});
    std::vector<double> x = best;
    x[c.at] = c.start;
    const double m2ll = 2.0 * mmlt::neglogl(f.m, x, IY);
    double fout[2] = {m2ll, m2ll};
    int it = 10;
    evaluations = 0;
    EXPECT_EQ(lbfgsb_profile_bounds(f.setup(), obj, x.data(), fout, it), c.moves);
    EXPECT_EQ(evaluations > 0, c.evaluates);
    if (c.moves) {
      EXPECT_EQ(x[c.at], ASYMPTOTE_LOW);
      EXPECT_TRUE(param_domain(f.m).at_bound(x.data())[c.at]);
      EXPECT_NEAR(fout[1], 2.0 * mmlt::neglogl(f.m, x, IY), 1e-8);
      EXPECT_LE(fout[1], top[1] + PROFILE_SLACK);
      EXPECT_GT(it, 10);
    } else {
      EXPECT_EQ(x[c.at], c.start);
      EXPECT_EQ(fout[1], m2ll);
      EXPECT_EQ(it, 10);
    }
  }
  lbfgsb_watcher = nullptr;
}

// A screen of a run: one that lets every iteration pass leaves the run as it
// was, bit for bit; one that says no after iteration 3 ends the run at the
// iterate a run limited to 3 iterations reaches, marked cut, with -2 log L
// the value the screen saw there.
TEST(LbfgsbScreen, EndsTheRunWhereItSaysNoAndChangesNothingBefore) {
  mmlt::Fit f;
  const iymat IY = mmlt::clean_2pl(f);
  Console con;
  std::vector<double> start(static_cast<std::size_t>(f.m.npar));
  double f0[2] = {0, 0};
  int it0 = 0;
  f.opt.itenor = 2;
  lbfgsb(f.setup(), start.data(), f0, it0, IY, dymat{});
  f.opt.itenor = 1000;
  auto run = [&](int maxit, const lbfgsb_screen* screen, double* fout, int& iter, lbfgsb_result& r) {
    std::vector<double> x = start;
    r = screen == nullptr ? lbfgsb_from(f.setup(), x.data(), fout, iter, 0, maxit, IY, dymat{})
                          : lbfgsb_from(f.setup(), x.data(), fout, iter, 0, maxit, IY, dymat{}, *screen);
    return x;
  };
  double fp[2] = {0, 0}, fs[2] = {0, 0}, f3[2] = {0, 0}, fc[2] = {0, 0};
  int ip = 0, is = 0, i3 = 0, ic = 0;
  lbfgsb_result rp, rs, r3, rc;
  const std::vector<double> plain = run(1000, nullptr, fp, ip, rp);
  ASSERT_GT(ip, 5);
  int asked = 0;
  const lbfgsb_screen every = [&](int at, double) { return ++asked == at; };
  EXPECT_EQ(run(1000, &every, fs, is, rs), plain);
  EXPECT_EQ(fs[1], fp[1]);
  EXPECT_EQ(is, ip);
  EXPECT_FALSE(rs.cut);
  EXPECT_GE(asked, ip - 1) << "asked after each finished iteration but the last";
  double seen = NAN;
  const lbfgsb_screen third = [&](int at, double m2ll) {
    if (at == 3) seen = m2ll;
    return at < 3;
  };
  const std::vector<double> three = run(3, nullptr, f3, i3, r3);
  EXPECT_EQ(run(1000, &third, fc, ic, rc), three);
  EXPECT_TRUE(rc.cut);
  EXPECT_FALSE(r3.cut);
  EXPECT_EQ(ic, 3);
  EXPECT_EQ(fc[1], f3[1]);
  EXPECT_EQ(fc[1], seen);
  EXPECT_GT(fc[1], fp[1]);
}
