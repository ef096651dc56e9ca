// Marginal-maximum-likelihood estimation by the recursive quadratic programming
// minimiser, over all free parameters, with the lower asymptotes bounded.
#pragma once
#include "mml/objective.h"
#include "mml/options.h"
#include "model/likelihood.h"

namespace vt {

class path_finish;

// How a PSQP estimation ended: the minimiser's iterations, objective
// evaluations and end code (iterm of psqpn; 0 when nothing was minimised);
// the fall of -2 log L over the last PSQP_SETTLE_ITERS iterations (-1 when the
// run had no more iterations than that); and settled, when the end code is not
// a successful one (1 to 8) but that fall is below the run's convergence
// criterion. Whether the stop is a maximum is the stop verdict's to say.
struct psqp_outcome {
  int iterations = 0, evaluations = 0, iterm = 0;
  double change = -1.0;
  bool settled = false;
};
// An irregular end (a failed line search, no progress, a limit) often comes at
// the maximum, where rounding leaves no descent: the end-code note says how
// much -2 log L fell over this many last iterations when that is less than the
// convergence criterion (0.001 when not positive).
constexpr int PSQP_SETTLE_ITERS = 3;

// The listing's words for a PSQP end code.
const char* psqp_end_text(int iterm);

// Minimises -log L from the start values (STATISTICS start values, else 0.5 for
// every free parameter, a graded item's later thresholds read as increments
// over the one before: 0.5, 1.0, 1.5, ...); x receives the estimates, fout[0] -log L and fout[1]
// -2 log L at them. The gradient tolerance is relative to the objective's
// scale: PSQP_GRADTOL times the larger of 1 and |-log L| at the start.
// Writes the minimiser's trace and the summary line (NITER, NFVAL, NSUCC) on
// the console.
constexpr double PSQP_GRADTOL = 1.0e-7;
// s gives the model, the iteration limit, the criterion and the start values;
// objective is the estimation's -log L.
// finish (may be null): asked after every iteration (path_finish.h); where it
// holds an end, that end is the run's (ITERM 13, its scoring steps counted
// among the iterations).
psqp_outcome irt_psqp(const mml_setup& s, mml_objective& objective, double* x, double* fout,
                      path_finish* finish = nullptr);
// The same on an objective of its own over IY and DY.
psqp_outcome irt_psqp(const mml_setup& s, double* x, double* fout, const iymat& IY, const dymat& DY);

}  // namespace vt
