// Second-order steps for the one-level marginal likelihood: Fisher scoring by
// the empirical information (mml/score_info.h, the BHHH method of Berndt,
// Hall, Hall and Hausman 1974) with Marquardt's damping (Marquardt 1963: the
// information's diagonal added lambda times) and a projected backtracking
// line search under Armijo's condition in the optimiser vector's box (Bertsekas
// 1982, projected Newton steps: the entries on a bound that the gradient
// pushes outward are held, the step of the others solved and cut back into the
// box). The information and the gradient are taken in the optimiser vector
// (model/param_domain.h: a graded threshold by its gap, correlations by their
// factor) through the chain rule of its map.
//
// The runs stop only on a small gradient: the relative gradient test of the
// stop's verdict (stop_verdict.h) over the entries not held on a bound, below
// the run's tolerance. A run that cannot lower -log L along its damped steps
// any more, or that uses up its iterations, ends without that mark.
#pragma once
#include <vector>

#include "mml/objective.h"

namespace vt {

// The relative gradient a scoring run stops at, a tenth of the verdict's
// STOP_RELGRAD, so that its end passes the verdict with room to spare.
constexpr double SCORING_RELGRAD = 5.0e-6;


struct scoring_result {
  bool applies = false;    // the model is one the empirical information covers
  bool converged = false;  // the relative gradient fell below the tolerance
  bool refused = false;    // the likelihood refused a point on the way (x as before it)
  int iterations = 0;      // scoring steps taken
  int passes = 0;          // likelihood passes (value and gradient) and information sums
  double relgrad = 0.0;    // the relative gradient at the end
};

// Minimises -log L from the model vector x (npar values; its optimiser vector
// must exist) by at most maxit scoring steps; x and fout (-2 log L at the end,
// fout[1]; fout[0] -2 log L before the last step) receive the end. Nothing
// moves where the model is not covered (applies false). tol: the relative
// gradient to stop at.
// min_fall (> 0): the run stops only where, beside the relative gradient, the
// fall of -2 log L along the step by the last information, to first order, is
// at most min_fall.
scoring_result fisher_scoring(mml_objective& obj, double* x, double* fout, int maxit, double tol = SCORING_RELGRAD,
                              double min_fall = 0.0);

}  // namespace vt
