// What the second order says at a stop that passed the verdict: the fall of
// -2 log L a Newton step by the standard errors' Hessian predicts, and line
// searches along the directions where that Hessian is not positive definite.
// The Newton-step and bent-direction check rows of the end (end_search.h) and
// the search across the floor's kinks (floor_kink.h) read them; the verdict
// (stop_verdict.h) judges the stop itself and moves nothing.
#pragma once
#include <vector>

#include "mml/objective.h"

namespace vt {

// How much lower a Newton step may predict -2 log L at a stop that counts as
// a maximum: the optimisers' stops at a maximum leave 1e-9 to 3e-4 (a
// nominal model whose floor bends the likelihood); an L-BFGS-B stop on a flat
// ridge that the relative gradient test passes (a 3PL slope growing without
// end, 0.025 above the maximum) leaves 0.013.
constexpr double STOP_NEWTON_GAIN = 0.005;

// The fall of -2 log L that a Newton step from the estimates x (the values the
// likelihood reads) predicts, g' V g with g the gradient of -log L and V the
// inverse Hessian of -log L (the standard errors' covariance, NPAR x NPAR,
// column-major), the parameters the end holds on a bound at x left out (and
// a threshold held on its gap moved with the one before it, as in V: the
// bound routine's marks, held_at_end); NaN when V is not that matrix or the
// gradient is not finite.
double newton_gain(mml_objective& obj, const double* x, const std::vector<double>& V);

// A line search of -2 log L from the estimates x (the values the likelihood
// reads) along each direction of dirs (NPAR values each, in the units of x:
// the directions where the Hessian of the standard errors is not positive
// definite), both ways, in steps of 2^k times the direction for k = -6..6, each
// way until the likelihood refuses a point, -2 log L rises by more than 2, or
// the correlations leave the positive definite matrices (a parameter is kept
// in its range: an asymptote at its bound stays there). fall: the largest
// fall of -2 log L below its value at x; far_fall: the largest fall at the
// last point of a way (where the likelihood did not turn back within reach
// of the search); both 0 when -2 log L falls nowhere. ok is false when the
// likelihood cannot be evaluated at x.
//
// At the maximum of a model that does not identify a parameter the
// likelihood is flat along such a direction: the line search finds no fall
// beyond what the optimiser's stop leaves in the other directions, and -2 log L
// turns back up within reach (the direction found is flat only to the
// Hessian's accuracy). Where an item's slope grows without end the likelihood
// still rises out to the end of the search, ever more slowly.
struct bent_search {
  bool ok = false;
  double fall = 0.0, far_fall = 0.0;
  // The point of the largest fall (empty when -2 log L falls nowhere).
  std::vector<double> lowest = {};
};
bent_search bent_line_search(mml_objective& obj, const double* x, const std::vector<std::vector<double>>& dirs);

// How far below -2 log L at the stop a point at the end of that line search
// may lie at a maximum: well above the rounding of -2 log L (1e-8 at the
// attained maxima of a two-group model whose later group's mean is traded
// against its intercepts), well below the 6e-5 of a 3PL slope growing without
// end (R's profile likelihood gains 6e-5 there too). A stop with a fall
// anywhere above STOP_NEWTON_GAIN is no maximum either.
constexpr double STOP_BENT_GAIN = 1.0e-5;
// How many times the end goes on from the lowest point of that line search
// before a fall there is taken for the reason the run did not converge.
constexpr int BENT_ROUNDS = 3;

}  // namespace vt
