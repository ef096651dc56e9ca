// Items near a step by a wider band, for the steeper starts (other_paths.h).
//
// An item can stop at a lower maximum while it is still some way from a
// step: on two traits of three items each, an item's slope ended at 4.9
// (doubling it moves its probabilities at five lines of the grid) where the
// profile of -2 log L over that slope rises by 0.014 and then falls by 0.83
// toward a best value where the slope grows without end; on one trait, 3PL
// items' slopes of 5.5 to 6.2 (five to six grid points) stop 0.09 to 0.19
// above such a best. No test at the stop sees it. The steeper starts therefore
// also take the items whose doubling moves their probabilities at no more
// than NEAR_STEP_LINES_WIDE lines of the grid along a trait.
//
// The full count walks the grid; an item of ordinary slopes moves nearly
// every point, and on two traits counting NEAR_STEP_LINES_WIDE lines of them
// for every item at every stop would cost more than the estimation can spare.
// A screen goes first there: along each trait, the line of the grid through
// its middle node on every other trait; an item whose doubling moves its
// probabilities at more than NEAR_STEP_LINES_WIDE points of each such line
// is left out (the count of a line stops there). An item near a step along
// one trait moves few points of the line along that trait. On one trait the
// line is the grid.
#pragma once
#include <vector>

#include "model/step_grid.h"
#include "model/irt_model.h"

namespace vt {

// The lines of the grid along a trait at which doubling an item may move its
// probabilities for it to count as near a step by the wider band (a 2PL slope
// of about 3.5 or more on a grid of 15 nodes on [-4, 4]).
constexpr int NEAR_STEP_LINES_WIDE = 7;

// True when item row r at x (positions at, from steep_positions, not empty)
// is near a step of its group's grid (mean, sd) by the wider band: on two or
// more traits it passes the screen of the middle lines, and its doubling
// moves its probabilities at no more than NEAR_STEP_LINES_WIDE lines of the
// grid.
// The full count is walks' walk when given (step_walk.h).
bool near_step_wide(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                    step_walks* walks = nullptr);

// The same test with a band of lines of its own (moves at no more than lines
// lines of the grid, the screen of the middle lines first on two or more
// traits).
bool near_step_within(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                      int lines, step_walks* walks = nullptr);

}  // namespace vt
