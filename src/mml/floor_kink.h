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
#include "model/floor_cells.h"
#include "mml/options.h"

namespace vt {

// How many times L-BFGS-B goes on from the lowest point of the line search
// and the test is repeated at its end.
constexpr int KINK_ROUNDS = 4;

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
