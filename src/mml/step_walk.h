// The grid walk that asks at which grid points doubling an item moves its
// probabilities, shared by the tests at an estimation's end.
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
#include <vector>

#include "model/irt_model.h"

namespace vt {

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

}  // namespace vt
