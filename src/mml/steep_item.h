// Stops where an item's response function has become a step on the grid.
//
// The likelihood sees an item only at the grid's nodes. Once its slopes are
// so large that its probabilities sit on the floor or at 1 at every node but
// those of one row of the grid (one node per line of the grid along the
// trait), the data hold no slope: the item's parameters enter the likelihood
// only through its probabilities at that row, and along the direction that
// makes the step steeper -2 log L changes only by what the nodes still short
// of the floor or of 1 give. That direction runs off without end. Where
// -2 log L keeps falling along it (the probabilities at that row going to the
// floor or to 1 fit better), the supremum lies at slopes without end and no
// maximum is attained at the stop, however small the gradient and whatever the
// Hessian there. Where it stays flat, the stop is as good as the step gets.
//
// The test follows the ray that scales every free parameter of such an
// item's response function but its lower asymptote (its slopes and
// intercepts or thresholds, so that every linear predictor is multiplied and
// the locations stay) with steps 2, 4, ... 2^STEEP_LAST on the floored -2 log
// L, and calls it falling when every point of the far stretch (the last
// STEEP_STRETCH steps) lies more than STOP_BENT_GAIN below the stop.
// One-level models without person covariates; the stop test below also
// takes a Ramsay curve (its density held), the other tests do not.
//
// The ridge rays. Before an item is a step, its stop may lie on a ridge whose
// far side is lower: holding the item's probabilities at one grid point and
// steepening it about that point (the ridge along which the other points go
// to the floor or to 1) lowers -2 log L by more than the rise of the slope's
// profile just past the stop (0.004 to 0.01 on the models found, where the
// ray fell by 0.03 to 0.4). The steepening about the item's location does
// not see this. For an item near a step (doubling it moves its probabilities
// at no more than RIDGE_LINES grid points per line), each such point is the
// pivot of a ray with the steps 2, 4, ... 2^STEEP_LAST; it falls where every
// point of its far stretch lies more than RIDGE_GAIN below the stop.
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include "mml/lbfgsb.h"
#include "mml/objective.h"
#include "model/step_grid.h"

namespace vt {

// The furthest step of the ray is 2^STEEP_LAST times the item's parameters;
// the far stretch is its last STEEP_STRETCH steps (x32 to x256).
constexpr int STEEP_LAST = 8, STEEP_STRETCH = 4;
// The grid points per line at which doubling an item may move its
// probabilities for its ridge rays to be followed (an item whose slope times
// the grid's spacing is below about 3.4 moves them at more: no bench model's).
constexpr int RIDGE_LINES = 4;
// How far -2 log L must fall along a ridge ray, over its far stretch, for the
// stop to be left: as across a bend of the floor (a fall of 1e-5 to 1e-4 along
// an item already near its limit is what L-BFGS-B leaves there, and going on
// from it ends where the gradient test fails at the same -2 log L).
constexpr double RIDGE_GAIN = 1.0e-3;
// How many times L-BFGS-B goes on from the lowest point of a falling ridge
// ray before the test only tells whether -2 log L still falls there.
constexpr int RIDGE_ROUNDS = 4;

struct steep_outcome {
  int item = 0;       // the first item (by number) along whose steepening -2 log L keeps falling; 0 none
  double fall = 0.0;  // the smallest fall of -2 log L below the stop over the far stretch of its ray
};
// The test at the estimates x (NPAR values the likelihood reads: a Ramsay
// curve's items on the scale of the density as estimated, whose grid is the
// nodes themselves) of a one-level model: every item row that is a step on
// its group's grid, the ray along its steepening with the density held.
// Nothing found for other models or where the likelihood refuses x.
steep_outcome steep_item_test(mml_objective& obj, const double* x, step_walks* walks = nullptr);

struct ridge_outcome {
  int item = 0;       // the item whose ridge ray falls furthest; 0 none
  double fall = 0.0;  // the smallest fall of -2 log L over the far stretch of that ray (above RIDGE_GAIN)
  std::vector<double> lowest = {};  // the first point of that ray as low as its far stretch
};
// The ridge rays at the estimates x (NPAR values the likelihood reads) of a
// one-level model without person covariates or a Ramsay curve: every item row
// near a step of its group's grid, pivoted at each grid point its doubling moves.
ridge_outcome ridge_test(mml_objective& obj, const double* x, step_walks* walks = nullptr);

struct ridge_onward_outcome {
  bool moved = false;  // the point (x, fout, iter) was replaced
  int item = 0;        // the item whose ridge still falls at the end (0 none)
  double fall = 0.0;   // by how much (0 none)
};
// Where a ridge ray falls, L-BFGS-B goes on from its lowest point
// (lbfgsb_onward, no trace), at most RIDGE_ROUNDS times; the outcome of the
// last test tells whether -2 log L still falls along a ridge there.
ridge_onward_outcome ridge_onward(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter,
                                  step_walks* walks = nullptr);

}  // namespace vt
