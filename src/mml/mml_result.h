// What an estimation hands the stages after it: how it ended and its result.
#pragma once
#include <string>
#include <vector>

#include "mml/objective.h"
#include "mml/options.h"
#include "mml/psqp_est.h"
#include "model/fit_result.h"

namespace vt {

// How one call of the driver ended.
enum class mml_end {
  estimated,      // an estimator ran: the result holds its estimates
  check_failed,   // a model or optimiser check failed (console lines, listing error, pause)
  refused,        // the estimator refused the model (console and listing error)
  not_estimated   // nothing was estimated (optimizer settings rejected, stage not built yet)
};

// What the estimation leaves for the stages after it: how it ended, the
// estimates, their standard errors (0 where none were computed) and the
// matrix they come from (the inverse of the Hessian of -log L, NPAR x NPAR
// column-major; empty when none was inverted), -2 log L (fit[0] after the last
// iteration that did not end the run, fit[1] at the estimates) and its
// criteria, the iterations or cycles run, how the optimizer ended and a line
// the optimizer has to say about it (empty when none).
struct mml_result {
  mml_end end = mml_end::not_estimated;
  std::vector<double> x;
  std::vector<double> se;
  std::vector<double> cov;
  double fit[2] = {0.0, 0.0};
  fit_criteria criteria;
  int iterations = 0;
  est_end state = est_end::not_converged;  // set by the verdict
  // The parameters the estimation held on a bound of its range (npar flags,
  // by the estimation's ranges; the tables mark them) and whether one is an
  // ordered threshold held on its smallest gap (held_at_end, bound_end.h).
  std::vector<char> bound;
  bool bound_gap = false;
  std::string note;
};

// The PSQP estimator as the driver calls it (a test may put another in its place).
using psqp_estimator = psqp_outcome (*)(const mml_setup& s, mml_objective& objective, double* x, double* fout,
                                        path_finish* finish);

}  // namespace vt
