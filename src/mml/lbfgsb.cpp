// Whole-vector L-BFGS-B estimation of the marginal-maximum-likelihood model, and
// the runs that go on from a gradient optimiser's end. The fall a run's end
// still promises is predicted by the two-loop recursion of limited-memory BFGS
// (Nocedal 1980; Nocedal and Wright, Numerical Optimization, 2nd ed., 2006,
// algorithm 7.4) over the run's last curvature pairs.
#include "mml/lbfgsb.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <utility>

#include "core/units.h"
#include "model/param_domain.h"
#include "numeric/lbfgsb_run.h"
#include "mml/fisher_scoring.h"
#include "mml/progress.h"
#include "mml/stop_gradient.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

// The last curvature pairs of a run (s the step between two iterates of the
// optimiser vector, y the change of the gradient of -log L over it), kept to
// predict at the run's end what a quasi-Newton step would still gain. The
// run keeps the library's own count of pairs, from one buffer sized once.
class curvature_pairs {
 public:
  curvature_pairs(int n, int m)
      : n_(static_cast<std::size_t>(std::max(n, 0))), m_(static_cast<std::size_t>(std::max(m, 1))),
        s_(n_ * m_), y_(n_ * m_), x_(n_), g_(n_), q_(n_), alpha_(m_) {}
  bool empty() const { return !seen_; }
  // The iterate x with gradient g: the pair from the iterate before it.
  void add(const double* x, const double* g) {
    if (seen_) {
      double* s = &s_[head_ * n_];
      double* y = &y_[head_ * n_];
      double sy = 0.0;
      for (std::size_t i = 0; i < n_; ++i) {
        s[i] = x[i] - x_[i];
        y[i] = g[i] - g_[i];
        sy += s[i] * y[i];
      }
      // A pair without positive curvature along its step is no BFGS pair
      // (the library skips it too).
      if (sy > 0.0) {
        head_ = (head_ + 1) % m_;
        count_ = std::min(count_ + 1, m_);
      }
    }
    std::copy(x, x + n_, x_.begin());
    std::copy(g, g + n_, g_.begin());
    seen_ = true;
  }
  // The fall of -2 log L that the quasi-Newton step of the pairs predicts from
  // the last iterate, g' H g with H the limited-memory inverse Hessian of -log
  // L (the two-loop recursion), over the variables the bounds leave free: a
  // variable on a bound with the gradient pushing it outward is left out of
  // g and of the pairs. HUGE_VAL when no pair has positive curvature over the
  // free variables (the pairs cannot tell).
  double predicted_fall(const lbfgsb_run& run) {
    if (!seen_ || count_ == 0) return HUGE_VAL;
    std::vector<char> held(n_, 0);
    for (std::size_t i = 0; i < n_; ++i) {
      const int b = run.nbd[i];
      const bool low = (b == 1 || b == 2) && x_[i] <= run.l[i] && g_[i] > 0.0;
      const bool high = (b == 2 || b == 3) && x_[i] >= run.u[i] && g_[i] < 0.0;
      held[i] = low || high;
    }
    auto dot = [&](const double* a, const double* b) {
      double d = 0.0;
      for (std::size_t i = 0; i < n_; ++i)
        if (!held[i]) d += a[i] * b[i];
      return d;
    };
    for (std::size_t i = 0; i < n_; ++i) q_[i] = held[i] ? 0.0 : g_[i];
    // Newest pair first.
    double gamma = 0.0;
    std::vector<double> rho(m_, 0.0);
    for (std::size_t k = 0; k < count_; ++k) {
      const std::size_t j = (head_ + m_ - 1 - k) % m_;
      const double* s = &s_[j * n_];
      const double* y = &y_[j * n_];
      const double sy = dot(s, y);
      if (!(sy > 0.0)) continue;
      rho[j] = 1.0 / sy;
      if (gamma == 0.0) gamma = sy / dot(y, y);
      alpha_[j] = rho[j] * dot(s, q_.data());
      for (std::size_t i = 0; i < n_; ++i)
        if (!held[i]) q_[i] -= alpha_[j] * y[i];
    }
    if (!(gamma > 0.0) || !std::isfinite(gamma)) return HUGE_VAL;
    for (std::size_t i = 0; i < n_; ++i) q_[i] *= gamma;
    for (std::size_t k = count_; k-- > 0;) {
      const std::size_t j = (head_ + m_ - 1 - k) % m_;
      if (rho[j] == 0.0) continue;
      const double* s = &s_[j * n_];
      const double* y = &y_[j * n_];
      const double beta = rho[j] * dot(y, q_.data());
      for (std::size_t i = 0; i < n_; ++i)
        if (!held[i]) q_[i] += (alpha_[j] - beta) * s[i];
    }
    const double fall = dot(g_.data(), q_.data());
    return std::isfinite(fall) ? std::max(fall, 0.0) : HUGE_VAL;
  }

 private:
  std::size_t n_, m_, count_ = 0, head_ = 0;
  std::vector<double> s_, y_, x_, g_, q_, alpha_;
  bool seen_ = false;
};

// The minimisation itself from the optimiser vector xs, bounds and settings in
// run: evaluations, the "Iteration:" console lines (numbered from iter0 + 1),
// the model vector of the final iterate into x. iter counts this run's
// iterations, at most maxit. hold: as minimise's (lbfgsb.h). screen: asked
// after each finished iteration (none: the run goes to its own stop).
lbfgsb_result minimise_screened(mml_objective& obj, lbfgsb_run& run, std::vector<double>& xs, double* x,
                                double* fout, int& iter, int iter0, int maxit, bool show, bool hold,
                                const lbfgsb_screen* screen) {
  const IrtModel& model = obj.model();
  const int np = model.npar;
  lbfgsb_result res;
  std::vector<double> gs(static_cast<std::size_t>(np));
  curvature_pairs pairs(np, run.m());

  // The caches of the multiple-group and multidimensional forms, sized by the model.
  const int Q = model.gridpts();
  switch (obj.shape_caches()) {
    case 1:
      draw("error: couldn't allocate memory for farray: " + std::to_string(Q));
      vt_stop();
    case 2:
      draw("error: couldn't allocate memory for garray: " + std::to_string(Q));
      vt_stop();
    default: break;
  }
  mapped_objective mapped(obj, x);
  const param_domain& dom = obj.domain();

  double f = 0.0, before = 0.0;
  iter = 0;
  // With hold: the point where the small-change test first would have ended
  // the run (iter_stop -1: none yet), and how many iterations it was held.
  struct stop_point {
    std::vector<double> xs;
    double f = 0.0, fout0 = 0.0;
    int iter = -1, crawl = 0;
  } stop;
  int held = 0;
  if (np == 0) {
    // Nothing is free: the fit of the fixed model, without the optimiser.
    mapped.evaluate(xs, f, gs.data());
    res.end = mapped.refused ? lbfgsb_end::refused : lbfgsb_end::done;
    fout[0] = fout[1] = 2.0 * f;
    return res;
  }
  run.start();
  for (;;) {
    ++iter;
    run.step(xs.data(), f, gs.data());
    while (run.wants_fg()) {
      // The start of a run from another run's end takes f and g there from
      // the objective's last evaluation.
      if (!pairs.empty() || !mapped.reuse(xs, f, gs.data())) mapped.evaluate(xs, f, gs.data());
      if (mapped.refused) break;
      if (pairs.empty()) {
        pairs.add(xs.data(), gs.data());
        before = f;
      }
      run.step(xs.data(), f, gs.data());
    }
    if (mapped.refused) break;
    if (show) progress_line(iter0 + iter, 2.0 * f);
    if (run.new_x()) {
      pairs.add(xs.data(), gs.data());
      // A run of iterations each lowering -2 log L by less than CRAWL_STEP.
      res.trace.crawl = 2.0 * (before - f) < CRAWL_STEP ? res.trace.crawl + 1 : 0;
      if (hold) {
        // The library's small-change test on this iteration, held while the
        // pairs still predict a fall above ONWARD_GAIN: the run goes on with
        // its pairs instead of a fresh run from its end.
        const bool small = before - f <= run.reduction_tol() * std::max({std::fabs(before), std::fabs(f), 1.0});
        const bool go = small && held < HOLD_ITERS && iter < maxit && pairs.predicted_fall(run) > ONWARD_GAIN;
        if (go && stop.iter < 0) stop = {xs, f, fout[0], iter, res.trace.crawl};
        held += go ? 1 : 0;
        run.hold_reduction_stop(go);
      }
      before = f;
    }
    if (!run.new_x() || iter >= maxit) break;
    if (screen != nullptr && !(*screen)(iter, 2.0 * f)) {
      res.cut = true;
      break;
    }
    fout[0] = 2.0 * f;
  }
  res.task = run.task();
  if (mapped.refused) {
    res.end = lbfgsb_end::refused;
    fout[1] = 2.0 * f;
    return res;
  }
  res.trace.predicted_fall = pairs.predicted_fall(run);
  if (stop.iter >= 0 && !(2.0 * f < 2.0 * stop.f - ONWARD_GAIN)) {
    // Going on gained less than ONWARD_GAIN: the run ends where the test
    // first stopped it, and what it gained is all the pairs promised there.
    res.trace.predicted_fall = std::max(2.0 * (stop.f - f), 0.0);
    res.trace.crawl = stop.crawl;
    xs = std::move(stop.xs);
    f = stop.f;
    fout[0] = stop.fout0;
    iter = stop.iter;
  } else if (run.failed()) {
    res.end = lbfgsb_end::failed;
  }
  // The estimates are those of the iterate the library returns (after a failed line
  // search it puts back the last accepted point, whose f it reports).
  dom.to_model(xs.data(), x);
  fout[1] = 2.0 * f;

  return res;
}

}  // namespace

lbfgsb_result minimise(mml_objective& obj, lbfgsb_run& run, std::vector<double>& xs, double* x, double* fout,
                       int& iter, int iter0, int maxit, bool show, bool hold) {
  return minimise_screened(obj, run, xs, x, fout, iter, iter0, maxit, show, hold, nullptr);
}

// Settings of the optimiser for the model: a Ramsay-curve density moves far
// along flat directions (coefficients of 50 and more, traded against the
// items), where five correction pairs and the usual relative-reduction stop
// end the run several points of -2 log L short of the maximum.
lbfgsb_run run_for(const IrtModel& model) {
  if (model.bsord > 0) return lbfgsb_run(model.npar, RC_LBFGSB_PAIRS, RC_LBFGSB_FACTR);
  return lbfgsb_run(model.npar);
}

// A quiet run with the settings of run (bounds set here; the entries of the
// optimiser vector in pinned held where they start) from the model vector x,
// which stays as it is: its end into xt and f, its iterations into
// more (at most maxit). Refused when x has no optimiser vector or the run
// ends on a point or -2 log L that is not finite.
lbfgsb_result trial_run(mml_objective& obj, lbfgsb_run& run, const double* x, std::vector<double>& xt, double* f,
                        int& more, int iter0, int maxit, const std::vector<int>* pinned) {
  const int np = obj.model().npar;
  obj.domain().bounds(run.nbd, run.l, run.u);
  xt.assign(x, x + np);
  std::vector<double> xst(xt.size());
  more = 0;
  lbfgsb_result r;
  if (!obj.domain().to_optimiser(xt.data(), xst.data())) {
    r.end = lbfgsb_end::refused;
    return r;
  }
  // Entries of the optimiser vector held where they start.
  if (pinned != nullptr)
    for (const int k : *pinned) {
      const std::size_t u = static_cast<std::size_t>(k);
      run.nbd[u] = 2;
      run.l[u] = run.u[u] = xst[u];
    }
  r = minimise(obj, run, xst, xt.data(), f, more, iter0, maxit, false);
  if (!finite_point(np, xt.data(), f)) r.end = lbfgsb_end::refused;
  return r;
}

namespace {

// lbfgsb_onward, with last receiving the result of the last run kept (its
// trace and end) when given.
onward_outcome onward_runs(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter,
                           const lbfgsb_trace* trace, onward_aim aim, std::vector<double>* xs_in,
                           lbfgsb_result* last) {
  const IrtModel& model = s.model;
  const int np = model.npar, limit = s.opt.itenor;
  onward_outcome out;
  out.from = fout[1];
  if (np <= 0) return out;
  if (aim == onward_aim::gradient) {
    // Fresh pairs from the end (the optimiser vector as the run left it)
    // while the verdict would refuse its gradient and each run still lowers -log L.
    std::vector<double> own;
    if (xs_in == nullptr) {
      own.resize(static_cast<std::size_t>(np));
      if (!obj.domain().to_optimiser(x, own.data())) return out;
    }
    std::vector<double>& xs = xs_in != nullptr ? *xs_in : own;
    for (int k = 0; k < LBFGSB_RESTARTS && iter < limit; ++k) {
      if (stop_relative_gradient(obj, x) <= STOP_RELGRAD) break;
      const double before = fout[1];
      lbfgsb_run run = run_for(model);
      obj.domain().bounds(run.nbd, run.l, run.u);
      int more = 0;
      const lbfgsb_result r = minimise(obj, run, xs, x, fout, more, iter, limit - iter);
      iter += more;
      out.moved = true;
      if (last != nullptr) *last = r;
      if (r.end == lbfgsb_end::refused) return out;
      if (!(fout[1] < before)) break;
    }
    return out;
  }
  if (aim == onward_aim::maximum && !lbfgsb_goes_on(trace)) return out;
  bool settled = false;
  double gained = 0.0;
  // On a model with lower maxima of its own (a free lower asymptote) the runs
  // below crawl along the asymptotes' flat ridges for hundreds of passes to
  // the maximum of the stop's basin; scoring steps (fisher_scoring.h) reach
  // it in tens. They go once: first where the stop's own run shows that the
  // likelihood may still rise (its trace), else after the first run from the
  // end where that run gained more than ONWARD_GAIN (an end without a trace
  // that is already at its maximum costs that run only). Their end
  // is kept only where they reach the small gradient, with a fall along a
  // further step below a tenth of ONWARD_GAIN (on a flat ridge of a large
  // sample the relative gradient alone passes short of the maximum), more
  // than ONWARD_GAIN lower; the runs below then go on from it with the same
  // rules and the checks judge the end as any other, so an
  // end short of a maximum is still followed. On a ridge (aim ridge: a stop
  // the restarts left short of the gradient test) they go first, and their
  // end is kept where it is lower at all, as a run's end there is.
  bool scored = aim == onward_aim::gradient || !has_free_lower_asymptote(model), after_scoring = false;
  const double keep_below = aim == onward_aim::ridge ? 0.0 : ONWARD_GAIN;
  const auto scoring = [&]() {
    scored = true;
    if (iter >= limit) return;
    std::vector<double> xf(x, x + np);
    double f[2] = {fout[0], fout[1]};
    const scoring_result r = fisher_scoring(obj, xf.data(), f, std::min(limit - iter, ONWARD_SCORING_STEPS),
                                            SCORING_RELGRAD, 0.1 * ONWARD_GAIN);
    if (!r.applies || r.refused || !r.converged || !finite_point(np, xf.data(), f) || !(f[1] < fout[1] - keep_below))
      return;
    gained = fout[1] - f[1];
    std::copy(xf.begin(), xf.end(), x);
    fout[0] = f[0];
    fout[1] = f[1];
    iter += r.iterations;
    out.moved = true;
    after_scoring = true;
  };
  if (!scored && (trace != nullptr || aim == onward_aim::ridge)) scoring();
  std::vector<double> xt;
  for (int k = 0; k < ONWARD_RUNS && iter < limit; ++k) {
    // The first run from the end takes the model's own settings: at a
    // maximum it ends within a few iterations. Only a run that still gains is
    // followed by the tight ones, which go on until the change is at rounding
    // level. After a stop the run crawled to (a flat ridge, where a run with
    // the usual small-change stop gains less than ONWARD_GAIN and the maximum
    // may still lie a few hundredths of -2 log L along it) the first run has
    // a small-change stop a hundred times below the usual one.
    const bool crawled = aim == onward_aim::ridge || (trace != nullptr && trace->crawl >= CRAWL_ITERS);
    lbfgsb_run run = k > 0   ? lbfgsb_run(np, TIGHT_LBFGSB_PAIRS, TIGHT_LBFGSB_FACTR, 0.0)
                     : crawled ? lbfgsb_run(np, TIGHT_LBFGSB_PAIRS, CRAWL_LBFGSB_FACTR, 0.0)
                             : run_for(model);
    // Each run starts from the model values kept.
    double f[2] = {0.0, 0.0};
    int more = 0;
    const lbfgsb_result r = trial_run(obj, run, x, xt, f, more, iter, limit - iter);
    auto keep = [&]() {
      std::copy(xt.begin(), xt.end(), x);
      fout[0] = f[0];
      fout[1] = f[1];
      iter += more;
      out.moved = true;
      if (last != nullptr) *last = r;
    };
    if (r.end == lbfgsb_end::refused || !(f[1] < fout[1] - ONWARD_GAIN)) {
      // On a ridge a run from a stop the gradient test refuses may gain less
      // than ONWARD_GAIN and still end where the test holds: that end is
      // lower and no worse a point, so it is kept (the search ends there).
      // The run after scoring steps polishes their end, which stops on a
      // small gradient where a parameter may still lie a little off the bound
      // its maximum holds it on (a lower asymptote at 0.011 whose maximum has
      // it at 0.010, -2 log L 2e-5 lower): kept where it is lower at all.
      if (aim == onward_aim::ridge && r.end != lbfgsb_end::refused && f[1] < fout[1] &&
          stop_relative_gradient(obj, x) > STOP_RELGRAD && stop_relative_gradient(obj, xt.data()) <= STOP_RELGRAD)
        keep();
      else if (after_scoring && r.end != lbfgsb_end::refused && f[1] < fout[1])
        keep();
      settled = true;
      break;
    }
    gained = fout[1] - f[1];
    keep();
    after_scoring = false;
    if (!scored) scoring();
  }
  if (out.moved && !settled) out.rising = gained;
  return out;
}

}  // namespace

lbfgsb_result lbfgsb(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter) {
  const IrtModel& model = s.model;
  const int np = model.npar;
  lbfgsb_run run = run_for(model);
  obj.domain().bounds(run.nbd, run.l, run.u);
  std::vector<double> xs(static_cast<std::size_t>(np));
  mml_start(s, obj.domain(), xs.data(), x);
  // The stop is held on models without lower maxima of their own: with a
  // free lower asymptote the pairs along a flat ridge keep predicting a fall
  // and the searches of the end's frame follow such a stop (other_paths.h).
  const bool hold = model.bsord == 0 && !has_free_lower_asymptote(model);
  lbfgsb_result res = minimise(obj, run, xs, x, fout, iter, 0, s.opt.itenor, true, hold);
  if (res.end == lbfgsb_end::refused) return res;
  // The library also stops on a small relative change of -log L, which on a
  // flat ridge (a 3PL asymptote, a density coefficient) comes before the
  // gradient is small.
  const lbfgsb_trace trace = res.trace;
  onward_runs(s, obj, x, fout, iter, &trace, onward_aim::gradient, &xs, &res);
  return res;
}

bool finite_point(int np, const double* x, const double* fout) {
  for (int k = 0; k < np; ++k)
    if (!std::isfinite(x[k])) return false;
  return std::isfinite(fout[1]);
}

bool lbfgsb_goes_on(const lbfgsb_trace* trace) {
  return trace == nullptr || !(trace->predicted_fall <= ONWARD_GAIN) || trace->crawl >= CRAWL_ITERS;
}

onward_outcome lbfgsb_onward(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter,
                             const lbfgsb_trace* trace, onward_aim aim, std::vector<double>* xs) {
  return onward_runs(s, obj, x, fout, iter, trace, aim, xs, nullptr);
}

lbfgsb_result lbfgsb(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY) {
  mml_objective obj(s, IY, DY);
  return lbfgsb(s, obj, x, fout, iter);
}

double lbfgsb_profile_point(mml_objective& obj, const double* x, int k, int budget) {
  const int np = obj.model().npar;
  if (k < 0 || k >= np || budget <= 0) return std::nan("");
  std::vector<double> xt;
  double f[2] = {0.0, 0.0};
  int more = 0;
  lbfgsb_run run(np, std::max(TIGHT_LBFGSB_PAIRS, obj.model().bsord > 0 ? RC_LBFGSB_PAIRS : 0), TIGHT_LBFGSB_FACTR, 0.0);
  const std::vector<int> pinned = {k};
  if (trial_run(obj, run, x, xt, f, more, 0, budget, &pinned).end == lbfgsb_end::refused) return std::nan("");
  return f[1];
}

lbfgsb_result lbfgsb_from(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter, int iter0,
                          int maxit) {
  // No iteration left (a path whose EM cycles used up the limit): the point
  // stays as it is.
  if (maxit <= 0) {
    iter = 0;
    return {};
  }
  lbfgsb_run run = run_for(s.model);
  obj.domain().bounds(run.nbd, run.l, run.u);
  std::vector<double> xs(static_cast<std::size_t>(s.model.npar));
  if (!obj.domain().to_optimiser(x, xs.data())) {
    iter = 0;
    lbfgsb_result no;
    no.end = lbfgsb_end::refused;
    return no;
  }
  return minimise(obj, run, xs, x, fout, iter, iter0, maxit);
}

lbfgsb_result lbfgsb_from(const mml_setup& s, double* x, double* fout, int& iter, int iter0, int maxit,
                          const iymat& IY, const dymat& DY) {
  mml_objective obj(s, IY, DY);
  return lbfgsb_from(s, obj, x, fout, iter, iter0, maxit);
}

lbfgsb_result lbfgsb_from(const mml_setup& s, double* x, double* fout, int& iter, int iter0, int maxit,
                          const iymat& IY, const dymat& DY, const lbfgsb_screen& screen) {
  iter = 0;
  if (maxit <= 0) return {};
  mml_objective obj(s, IY, DY);
  lbfgsb_run run = run_for(s.model);
  obj.domain().bounds(run.nbd, run.l, run.u);
  std::vector<double> xs(static_cast<std::size_t>(s.model.npar));
  if (!obj.domain().to_optimiser(x, xs.data())) {
    lbfgsb_result no;
    no.end = lbfgsb_end::refused;
    return no;
  }
  return minimise_screened(obj, run, xs, x, fout, iter, iter0, maxit, true, false, &screen);
}

}  // namespace vt
