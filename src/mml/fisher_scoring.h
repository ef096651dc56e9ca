// Second-order steps for the one-level marginal likelihood: Fisher scoring by
// the empirical information (mml/score_info.h, the BHHH method of Berndt,
// Hall, Hall and Hausman 1974) with Marquardt's damping (Marquardt 1963: the
// information's diagonal added lambda times) and a projected backtracking
// line search under Armijo's condition in the optimiser vector's box (Bertsekas
// 1982, projected Newton steps: the entries on a bound that the gradient
// pushes outward are held, the step of the others solved and cut back into the
// box). The information and the gradient are taken in the optimiser vector
// (model/param_domain.h: a graded threshold by its gap, correlations by their
// factor) through the chain rule of its map. Runs that carry their matrix
// along a path (scoring_memory) update it between sums by the BFGS formula
// (Broyden, Fletcher, Goldfarb and Shanno 1970).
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
  bool far = false;        // scoring_memory::reach: -2 log L fell further than it (the run stopped there)
};

// What runs of scoring steps on one path carry from one to the next: the
// information (by the optimiser vector), formed once and then brought up to
// date after every step by the BFGS secant update (Broyden 1970, Fletcher
// 1970, Goldfarb 1970, Shanno 1970: the change of the gradient along the
// step), and formed again only where a damped step by it fails to lower
// -log L. One sum costs as much as about seventeen passes on a 3PL; with the
// updates one serves a path's steps.
// reach (> 0): a run whose steps have lowered -2 log L by more than reach
// stops there, marked far: the maximum lies further than the run is meant to
// go.
struct scoring_memory {
  std::vector<double> B = {};
  double reach = 0.0;
  int sums = 0;  // information sums formed through this memory
};

// Minimises -log L from the model vector x (npar values; its optimiser vector
// must exist) by at most maxit scoring steps; x and fout (-2 log L at the end,
// fout[1]; fout[0] -2 log L before the last step) receive the end. Nothing
// moves where the model is not covered (applies false). tol: the relative
// gradient to stop at.
// min_fall (> 0): the run stops only where, beside the relative gradient, the
// fall of -2 log L along the step by the last information, to first order, is
// at most min_fall.
// mem (may be null): the information carried between runs (scoring_memory).
scoring_result fisher_scoring(mml_objective& obj, double* x, double* fout, int maxit, double tol = SCORING_RELGRAD,
                              double min_fall = 0.0, scoring_memory* mem = nullptr);

}  // namespace vt
