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
// One-level models without person covariates and without a Ramsay curve.
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include "mml/objective.h"

namespace vt {

// The furthest step of the ray is 2^STEEP_LAST times the item's parameters;
// the far stretch is its last STEEP_STRETCH steps (x32 to x256).
constexpr int STEEP_LAST = 8, STEEP_STRETCH = 4;
// A category's probability at a grid point counts as moved by doubling the
// item's linear predictors when its logarithm changes by more than this: the
// gain a node at the floor's distance from 1 still gives (probability 0.999).
constexpr double STEEP_MOVE = 1.0e-3;

// The free parameters of item row r that the ray scales (positions in x,
// each once): every free slot of the row but its lower asymptote. Empty when
// none of them is free.
std::vector<int> steep_positions(const IrtModel& m, int r);

// True when the response function of item row r at x (positions at, from
// steep_positions) is a step on the grid of its group (mean, sd): doubling
// the parameters at those positions moves its category probabilities (by
// more than STEEP_MOVE in their logarithm) at no more grid points than the
// grid has lines along a trait (NQ^(D-1)).
bool steep_on_grid(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd);

// The grid points of its group (mean, sd) at which doubling the parameters of
// item row r at the positions at moves a category probability (by more than
// STEEP_MOVE in its logarithm), counted up to limit + 1 (the walk stops there).
int grid_points_moved(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                      int limit);

// The item rows of a one-level model at x (NPAR values) that pick(r, at,
// mean, sd) picks, at the row's steep_positions (not empty) and its group's
// mean and sd: each with its item number, an item shared by groups once.
using row_pick = std::function<bool(int r, const std::vector<int>& at, double mean, double sd)>;
std::vector<std::pair<int, std::vector<int>>> rows_picked(const IrtModel& m, const double* x, const row_pick& pick);

struct steep_outcome {
  int item = 0;       // the first item (by number) along whose steepening -2 log L keeps falling; 0 none
  double fall = 0.0;  // the smallest fall of -2 log L below the stop over the far stretch of its ray
};
// The test at the estimates x (NPAR values the likelihood reads) of a
// one-level model: every item row that is a step on its group's grid, the ray
// along its steepening. Nothing found for other models or where the
// likelihood refuses x.
steep_outcome steep_item_test(mml_objective& obj, const double* x);

}  // namespace vt
