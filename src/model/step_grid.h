// Which item is a step on the grid: the grid walk that asks at which grid
// points doubling an item moves its probabilities, and the questions built
// on it, asked by the searches and checks at an estimation's end and open to
// any stage that holds a model and a point.
//
// The ridge rays (steep_item.h), the steeper starts (other_paths.h) and the
// steepening test each ask, of every item row at the stop, how many grid
// points doubling the row's linear predictors moves (up to a limit of their
// own: RIDGE_LINES, NEAR_STEP_LINES and one line of the grid). At a stop that
// none of them moves, they ask it of the same point, and the walk over the
// grid (two evaluations of the response function at each point) is the same
// walk stopped at another count. A step_walks keeps each row's walk at one
// point: a question with a higher limit walks on from where the last one
// stopped, one with a lower limit reads the count already made, and any other
// point starts afresh. The answers are those of a walk of its own.
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include "model/irt_model.h"
#include "model/likelihood.h"
#include "model/quadwalk.h"

namespace vt {

// A category's probability at a grid point counts as moved by doubling the
// item's linear predictors when its logarithm changes by more than this: the
// gain a node at the floor's distance from 1 still gives (probability 0.999).
constexpr double STEEP_MOVE = 1.0e-3;

class step_walks {
 public:
  // The grid points of its group (mean, sd) at which doubling the parameters
  // of item row r at x (NPAR values) at the positions at moves a category
  // probability by more than STEEP_MOVE in its logarithm, counted up to
  // limit + 1; their numbers (1-based, in grid order) into pts when given
  // and the count is within limit. The walk is kept for the next question at
  // the same model and point.
  int moved(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd, int limit,
            std::vector<int>* pts);

 private:
  // One item row's walk: the next grid point, the moved points so far.
  struct row_walk {
    int next = 1;
    std::vector<int> pts = {};
  };
  const IrtModel* model_ = nullptr;
  std::vector<double> x_;
  std::vector<row_walk> rows_;  // by item row (row r at r - 1)
  std::vector<double> y_;       // x with a row doubled (scratch)
};

// The free parameters of item row r that the ray scales (positions in x,
// each once): every free slot of the row but its lower asymptote. Empty when
// none of them is free.
std::vector<int> steep_positions(const IrtModel& m, int r);

// True when the response function of item row r at x (positions at, from
// steep_positions) is a step on the grid of its group (mean, sd): doubling
// the parameters at those positions moves its category probabilities (by
// more than STEEP_MOVE in their logarithm) at no more grid points than the
// grid has lines along a trait (NQ^(D-1)). The walk is walks' when given
// (here and below: step_walk.h), one of its own otherwise.
bool steep_on_grid(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                   step_walks* walks = nullptr);

// The grid points of its group (mean, sd) at which doubling the parameters of
// item row r at the positions at moves a category probability (by more than
// STEEP_MOVE in its logarithm), counted up to limit + 1 (the walk stops there).
int grid_points_moved(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                      int limit, step_walks* walks = nullptr);

// True when some item row of a one-level model without person covariates or
// a Ramsay curve is a step on its group's grid at x (steep_on_grid).
bool a_step_on_grid(const IrtModel& m, const double* x, step_walks* walks = nullptr);

// The item rows of a one-level model at x (NPAR values) that pick(r, at,
// mean, sd) picks, at the row's steep_positions (not empty) and its group's
// mean and sd: each with its item number, an item shared by groups once.
using row_pick = std::function<bool(int r, const std::vector<int>& at, double mean, double sd)>;
std::vector<std::pair<int, std::vector<int>>> rows_picked(const IrtModel& m, const double* x, const row_pick& pick);

// The grid points (1-based) of the grid of a group at (mean, sd) where
// doubling the parameters of item row r at the positions at moves a category
// probability by more than STEEP_MOVE in its logarithm, into pts when given;
// returns their count, or limit + 1 once there are more than limit. The walk
// is walks' when given, a walk of its own otherwise.
int moved_points(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                 int limit, std::vector<int>* pts, step_walks* walks);

// Calls row(i, r, mean, sd) for every active item row r (item i) of every
// group of a one-level model, with its group's scale; row returns false to stop.
template <class Row>
void each_item_row(const IrtModel& m, const double* x, Row&& row) {
  for (int g = 1; g <= std::max(m.NG, 1); ++g) {
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, g, mean, sd);
    for (int i = 1; i <= m.NI; ++i) {
      const int r = (g - 1) * m.NI + i;
      if (r > MAXROW || !m.row_active(r)) continue;
      if (!row(i, r, mean, sd)) return;
    }
  }
}

}  // namespace vt
