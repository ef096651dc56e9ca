// Whole-vector estimation of the marginal-maximum-likelihood model by bounded
// L-BFGS-B. The optimiser works on the optimiser vector xs of the estimation's
// parameter description (model/param_domain.h: ordered thresholds as gaps,
// correlations through a factor), the model on x, with the description's bounds.
#pragma once
#include <string>
#include <vector>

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
struct lbfgsb_result {
  lbfgsb_end end = lbfgsb_end::done;
  std::string task;  // the library's last task text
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
// verdict refuses (stop_verdict.h), each from the end of the one before.
constexpr int LBFGSB_RESTARTS = 3;
// Optimiser settings of a model with a Ramsay-curve density: more correction
// pairs and a tighter relative-reduction stop than the library's defaults.
constexpr int RC_LBFGSB_PAIRS = 20;
constexpr double RC_LBFGSB_FACTR = 1.0e3;

// Continues the minimisation from the model vector x (another estimator's end
// point) with the whole-vector settings of the model, at most maxit
// iterations. x, fout and iter as for lbfgsb; the "Iteration:" lines go on
// from iter0. No start values, no rescaling, no closing console line. Ends
// refused, with x as it was, when x has no optimiser vector (correlations that
// are no positive definite matrix).
// tight: the settings of a run that must not stop on a small change along a
// flat ridge (TIGHT_LBFGSB_*: the small-change stop a million times below the
// usual one, no projected-gradient stop); show: the "Iteration:" lines are written.
lbfgsb_result lbfgsb_from(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter, int iter0,
                          int maxit, bool tight = false, bool show = true);
constexpr int TIGHT_LBFGSB_PAIRS = 10;
constexpr double TIGHT_LBFGSB_FACTR = 10.0;
lbfgsb_result lbfgsb_from(const mml_setup& s, double* x, double* fout, int& iter, int iter0, int maxit,
                          const iymat& IY, const dymat& DY);


}  // namespace vt
