// Whole-vector estimation of the marginal-maximum-likelihood model by bounded
// L-BFGS-B. The optimiser works on the optimiser vector xs of the estimation's
// parameter description (model/param_domain.h: ordered thresholds as gaps,
// correlations through a factor), the model on x, with the description's bounds.
#pragma once
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mml/lbfgsb_run.h"
#include "mml/objective.h"
#include "mml/options.h"
#include "mml/start_rule.h"
#include "model/likelihood.h"

namespace vt {

// The outcome of one whole-vector run.
enum class lbfgsb_end {
  done,     // ended normally (convergence, iteration limit or a library warning)
  failed,   // the library's task began with ABNORMAL or ERROR (task text kept)
  refused   // the likelihood refused the model: nothing was estimated
};
// What a run's end shows of the path to it, read by the decision whether
// L-BFGS-B goes on from there (lbfgsb_onward).
struct lbfgsb_trace {
  // The fall of -2 log L that a quasi-Newton step by the run's last curvature
  // pairs predicts from its end, the variables held on a bound left out
  // (HUGE_VAL when the pairs cannot tell).
  double predicted_fall = HUGE_VAL;
  // The number of iterations at the end of the run that each lowered -2 log
  // L by less than CRAWL_STEP.
  int crawl = 0;
};
struct lbfgsb_result {
  lbfgsb_end end = lbfgsb_end::done;
  bool cut = false;  // a screen (lbfgsb_screen) ended the run before its own stop
  std::string task;  // the library's last task text
  lbfgsb_trace trace;
};

// Minimises -log L over the free parameters. x receives the model vector at the
// final iterate, fout[0] -2 log L after the last iteration that did not end the
// run, fout[1] -2 log L at the end, iter the iterations done (at most the
// iteration limit of s). Writes the "Iteration:" console lines.
// obj is the estimation's -log L over the model vector.
lbfgsb_result lbfgsb(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter);
// The same on an objective of its own over IY and DY.
lbfgsb_result lbfgsb(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY);

// Restarts of a run that stopped on a small change with a gradient the stop's
// gradient test refuses (stop_gradient.h), each from the end of the one before.
constexpr int LBFGSB_RESTARTS = 3;

// What runs of L-BFGS-B from a gradient optimiser's end are for.
enum class onward_aim {
  // A stop whose relative gradient the verdict refuses: up to
  // LBFGSB_RESTARTS runs with fresh curvature pairs (the "Iteration:" lines
  // shown) while it still does and each lowers -2 log L.
  gradient,
  // A stop the verdict passes, which may still lie short of the maximum on a
  // flat ridge: runs with fresh pairs (quiet), the first with the model's own
  // settings and the others tight, while each lowers -2 log L by more than
  // ONWARD_GAIN, at most ONWARD_RUNS; only where the end's trace shows that
  // the likelihood may still rise (lbfgsb_goes_on).
  maximum,
  // A stop whose relative gradient the verdict still refuses after the
  // restarts of aim gradient, each of which ended on the usual small-change
  // stop: a flat ridge that those runs crawl along. The runs of aim maximum
  // from a stop the run crawled to (the first with CRAWL_LBFGSB_FACTR, the
  // others tight), whatever the end's trace.
  ridge
};
// How much lower -2 log L a run from the end must end for its point to be
// kept (less is within the optimisers' own accuracy), and how many such runs
// follow one another at most.
constexpr double ONWARD_GAIN = 1.0e-3;
constexpr int ONWARD_RUNS = 20;
// The most scoring steps (fisher_scoring.h) that go once among the runs of
// aims maximum and ridge on a model with a free lower asymptote (where the
// runs crawl along flat ridges): from the neighbourhood of a maximum they
// reach the small gradient in about ten.
constexpr int ONWARD_SCORING_STEPS = 50;
// A stop is checked further by runs from its end when its curvature pairs
// predict a fall of -2 log L above ONWARD_GAIN, or when the run crawled to it:
// CRAWL_ITERS iterations or more at its end each lowered -2 log L by less
// than CRAWL_STEP (the mark of a flat ridge, where the small-change stop comes
// long before the maximum and the pairs, which see only the last steps,
// predict little). At the maxima of the bench models (a 2PL, a graded model
// and two dimensions, 3,000 to 80,000 cases) the pairs predict 3e-5 to 1.2e-4
// and at most 10 iterations at the end gain little; on small data sets runs
// crawl more often, and the runs from their ends cost a few evaluations.
constexpr double CRAWL_STEP = 0.01;
constexpr int CRAWL_ITERS = 20;
// The small-change stop (factr) of the first run from a stop the run crawled
// to: a hundred times below the usual one, with no projected-gradient stop
// (on a 3PL whose slope runs along a ridge the usual settings may gain
// less than ONWARD_GAIN from a stop still clearly above the maximum; these
// reach it).
constexpr double CRAWL_LBFGSB_FACTR = 1.0e5;
// The iterations by which the first run's small-change stop may be held
// (minimise; models without a free lower asymptote) while its pairs predict
// a fall above ONWARD_GAIN.
constexpr int HOLD_ITERS = 20;
// Whether the model vector x (np values) and -2 log L fout[1] are all finite.
bool finite_point(int np, const double* x, const double* fout);
// Whether a stop with this trace is followed by runs from its end (no trace:
// another optimiser's stop, which only such a run can check).
bool lbfgsb_goes_on(const lbfgsb_trace* trace);

// What runs from an end did.
struct onward_outcome {
  bool moved = false;  // a run's end replaced the point (x, fout, iter changed)
  // The fall of -2 log L of the last run when the runs had to stop (the
  // iteration limit, or ONWARD_RUNS runs) while each still gained: the
  // likelihood still rises there (0 when they settled).
  double rising = 0.0;
  double from = 0.0;  // -2 log L at the end they started from
};
// The one place where a gradient optimiser's stop at x (the model vector,
// -2 log L fout[1] after iter iterations) is followed by further L-BFGS-B
// runs, for aim: replaces x, fout and iter by the end of the runs that are
// kept. trace: what the stop's own run shows (null: none); xs: the optimiser
// vector of x as the run left it (null: taken from x). A refused run leaves
// the point as it was. aim gradient: the runs' "Iteration:" lines go on from
// iter. The caller of aim maximum has found the stop a maximum by the verdict.
// On a model with a free lower asymptote, aims maximum and ridge also take
// scoring steps once (ONWARD_SCORING_STEPS), whose end the runs then follow.
onward_outcome lbfgsb_onward(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter,
                             const lbfgsb_trace* trace, onward_aim aim, std::vector<double>* xs = nullptr);
// Optimiser settings of a model with a Ramsay-curve density: more correction
// pairs and a tighter relative-reduction stop than the library's defaults.
constexpr int RC_LBFGSB_PAIRS = 20;
constexpr double RC_LBFGSB_FACTR = 1.0e3;

// Continues the minimisation from the model vector x (another estimator's end
// point) with the whole-vector settings of the model, at most maxit
// iterations. x, fout and iter as for lbfgsb; the "Iteration:" lines go on
// from iter0. No start values, no rescaling, no closing console line. Ends
// refused, with x as it was, when x has no optimiser vector (correlations that
// are no positive definite matrix). With maxit 0 or less nothing runs: x and
// fout stay as they are (fout then the caller's), iter is 0.
lbfgsb_result lbfgsb_from(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter, int iter0,
                          int maxit);
// The settings of the runs from an end after the first (lbfgsb_onward), which
// must not stop on a small change along a flat ridge: the small-change stop a
// million times below the usual one, no projected-gradient stop.
constexpr int TIGHT_LBFGSB_PAIRS = 10;
constexpr double TIGHT_LBFGSB_FACTR = 10.0;
lbfgsb_result lbfgsb_from(const mml_setup& s, double* x, double* fout, int& iter, int iter0, int maxit,
                          const iymat& IY, const dymat& DY);
// A screen of a run: asked after each finished iteration with its number
// (from 1) and -2 log L there; false ends the run at that iterate (the result
// marked cut). Until it says false the run is the one without a screen.
using lbfgsb_screen = std::function<bool(int iter, double m2ll)>;
lbfgsb_result lbfgsb_from(const mml_setup& s, double* x, double* fout, int& iter, int iter0, int maxit,
                          const iymat& IY, const dymat& DY, const lbfgsb_screen& screen);

// The runs the end's bound stages share (bound_end.h). minimise: the
// minimisation from the optimiser vector xs with the bounds and settings of
// run, the "Iteration:" console lines (numbered from iter0 + 1) when show,
// the model vector of the final iterate into x, this run's iterations into
// iter (at most maxit). run_for: the settings a model gets. trial_run: a
// quiet run from the model vector x (the optimiser vector's entries at
// pinned held where they start), its end into xt and f, its iterations into
// more; refused where x has no optimiser vector or the end is not finite.
// hold: the library's small-change stop is held while the run's curvature
// pairs predict a fall of -2 log L above ONWARD_GAIN, at most HOLD_ITERS
// iterations; where the iterations after the first such stop gain no more
// than ONWARD_GAIN in all, the run ends at that stop (its iterations, and
// its trace's predicted fall what they gained).
lbfgsb_result minimise(mml_objective& obj, lbfgsb_run& run, std::vector<double>& xs, double* x, double* fout,
                       int& iter, int iter0, int maxit, bool show = true, bool hold = false);
lbfgsb_run run_for(const IrtModel& model);
lbfgsb_result trial_run(mml_objective& obj, lbfgsb_run& run, const double* x, std::vector<double>& xt, double* f,
                        int& more, int iter0, int maxit, const std::vector<int>* pinned = nullptr);

// A point of the profile of -2 log L over one parameter: a quiet tight
// L-BFGS-B run (no projected-gradient stop, small-change stop
// TIGHT_LBFGSB_FACTR) from the model vector x with entry k of the optimiser
// vector held where x puts it, the others free, at most budget iterations.
// Returns -2 log L at its end; NaN when the run is refused.
double lbfgsb_profile_point(mml_objective& obj, const double* x, int k, int budget);

}  // namespace vt
