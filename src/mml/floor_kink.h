// Stops beside the floor of the item probabilities. Every category
// probability below the floor enters the likelihood as the floor, so -2 log L
// bends where a category's probability crosses it at a grid node: on the side
// where the probability is above the floor the category's responses at that
// node pull on the item's parameters, on the other side they do not. The bend
// is concave (-2 log L is the lower of the two sides), so the point of a
// stop beside it is no maximum when -2 log L falls across it, however small
// the gradient on the stop's own side and however positive definite the
// Hessian of that side (the one the standard errors and the curvature pairs
// see). A gradient optimiser that comes to such a bend slows down on its
// side and stops on a small change.
//
// The test looks at the curvature across the bend: the Hessian of -log L by
// central differences of its gradient, over the parameters of the items with
// such a category, with steps that cross the bend (a tenth of each
// parameter's size, at least 0.1); a bend makes that Hessian indefinite. A
// line search along each direction of negative curvature (bent_line_search)
// tells a bend that -2 log L falls across from one it does not.
#pragma once
#include <vector>

#include "mml/objective.h"
#include "mml/options.h"

namespace vt {

// How near the floor a category's probability at a grid node must lie for a
// bend there to count: between PFLOOR / KINK_BAND and PFLOOR * KINK_BAND (a
// first sieve: how far the bend is, against how hard its responses pull,
// is weighed by kink_cells; a 3PL stop with the bend at 1.8 times the floor
// lay 0.36 above the maximum beyond it).
constexpr double KINK_BAND = 4.0;
// How many of a group's cases the density must put at a grid node (the
// group's weighted count times the node's weight) for a bend there to count:
// a bend that so few cases reach moves -2 log L by less than the optimisers'
// own accuracy.
constexpr double KINK_NODE_CASES = 5.0;
// How many times too small the spread of a cell's log probability by the
// information over the grid may be against the likelihood's own (2 to 4 at
// the stops found), and how many times the cases the density expects in the
// cell its posterior count may be (1.7 to 2.8 there) on a row whose cells the
// posterior counts do not screen: the screens of kink_cells count the gain
// that many times. (Where the posterior counts screen a row they alone
// decide: on one partial credit item they were 35 times what the density
// expects.)
constexpr double KINK_SPREAD = 4.0;
constexpr double KINK_COUNT_RATIO = 10.0;
// How much -2 log L must fall along a direction across a bend for the stop
// to be no maximum (the gain a run from an end must reach to be kept).
constexpr double KINK_GAIN = 1.0e-3;
// How many times L-BFGS-B goes on from the lowest point of the line search
// and the test is repeated at its end.
constexpr int KINK_ROUNDS = 4;

// A category of an item row whose probability lies near the floor at a grid point.
struct kink_cell {
  int row = 0, category = 0, point = 0;  // item row (1-based), category (0-based), grid point (1-based)
  double prob = 0.0;    // its probability there (unfloored)
  double cases = 0.0;   // the cases the group's density puts at the grid point
  double group = 0.0;   // the group's weighted count of cases
  double spread = 0.0;  // n' I^-1 n: n the gradient of ln prob by the row's free parameters, I their information
  double count = 0.0;   // the responses in the category that the posterior puts at the grid point
                        // (0 where they do not screen the row: see kink_cells)
};
// The bends of a one-level model without person covariates or Ramsay curve
// at the estimates x (the values the likelihood reads) across which -2 log L
// may fall: each observed category of an item row whose probability lies
// within KINK_BAND of the floor at a grid point of its group where the
// group's density puts KINK_NODE_CASES cases or more, and whose responses
// there pull on the row's parameters enough that freeing them of the pull
// would gain more than reaching the bend costs (by a quadratic model of the
// row's information over the grid; on more than one dimension, and on a row
// whose lower asymptote is free, by the cases the density expects there
// only). Empty when none: the test does not
// apply (it costs a walk over the grid per item, and a pass over the
// patterns that hold a category near the floor where the cases the density
// expects there could pull enough).
std::vector<kink_cell> kink_cells(const IrtModel& m, const double* x, const iymat& IY);

// The direction across the bend of each cell (NPAR values, unit length, in
// the units of x): the gradient of the log of the cell's probability by the
// free parameters of its row (the normal of the bend).
std::vector<std::vector<double>> kink_directions(mml_objective& obj, const double* x, const std::vector<kink_cell>& cells);

// The test at a gradient optimiser's stop that passed the verdict, at x (the
// model vector, -2 log L fout[1] after iter iterations): where kink_rows
// finds bends and -2 log L falls by more than KINK_GAIN along a direction of
// kink_directions, x moves to the lowest point of the line search and
// L-BFGS-B goes on from there (lbfgsb_onward, no trace), at most KINK_ROUNDS
// times. moved: x, fout and iter were replaced. fall: what -2 log L still
// falls by across a bend at the end (0 when it falls by no more than
// KINK_GAIN, or the test does not apply): the stop is then no maximum.
// bends: the last test found bends at the end, across which -2 log L fell by
// no more than KINK_GAIN.
struct kink_outcome {
  bool moved = false;
  double fall = 0.0;
  bool bends = false;
};
kink_outcome kink_onward(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter);

}  // namespace vt
