// Questions about the model at a point that the end of an estimation asks
// and any stage holding a model, its estimates and the response patterns may
// ask too: which category sits on the floor at the grid's nodes (a category
// the model holds on the floor at every trait value, a grid where every
// observed response sits at the floor or at 1), and the cells beside a bend
// of the floor (the kink cells).
//
// Every category probability below the floor enters the likelihood as the
// floor, so -2 log L bends where a category's probability crosses it at a
// grid node, and is flat where the floor holds a category at every node.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "core/constants.h"
#include "model/irf.h"
#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt {

// The share of a group's responses to an item above which a category that
// the model holds on the floor at every trait value is no maximum's: raising
// that category's probability to its share gains more log-likelihood than the
// other categories lose (n log(share / floor) > n when share > e times the floor).
constexpr double FLOORED_SHARE = 3.0 * PFLOOR;

// One-level models without person covariates: the first item (by its number)
// one of whose categories holds more than FLOORED_SHARE of the group's
// responses to the item while its probability is on the floor at every grid
// point of the group; 0 when none. The floor makes the likelihood flat there,
// so no gradient shows where it would rise.
int floored_category_item(const IrtModel& m, const double* x, const iymat& IY);

// One-level models without person covariates: true when no observed response
// of any pattern has, at any grid point of its group, a probability above the
// floor and below 1 less the floor.
bool grid_saturated(const IrtModel& m, const double* x, const iymat& IY);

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
// The smallest eigenvalue (relative to the largest) the Newton direction
// across a bend divides by.
constexpr double KINK_PIVOT = 1.0e-8;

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
// counts, where given and it returns a cache: the posterior counts of the
// likelihood at x in the layout of the probability cache (at row r, category
// h, node k the weighted responses in category h - 1 that the posterior of
// their patterns puts at node k), read instead of a pass over the patterns of
// its own.
std::vector<kink_cell> kink_cells(const IrtModel& m, const double* x, const iymat& IY,
                                  const std::function<const pcache*()>& counts = {});

// The positions in x of the free parameters of rows, each once, in order.
std::vector<int> row_positions(const IrtModel& m, const std::vector<int>& rows);

// The eigenvalues w and eigenvectors z (column l at z[l * N]) of the
// symmetric part of the N x N matrix A (row-major); false when A is not
// finite or the iteration fails.
bool eigen_of(const std::vector<double>& A, std::size_t N, std::vector<double>& w, std::vector<double>& z);

// The Newton direction d = A^-1 v over the eigenvalues of A above
// KINK_PIVOT of the largest (w, z from eigen_of); returns v' d.
double newton_of(const std::vector<double>& w, const std::vector<double>& z, const std::vector<double>& v,
                 std::vector<double>& d);

// d ln P_y / d x_k at theta for the categories y of row r (K values each, by
// the positions at): central differences of the unfloored probabilities.
void log_prob_gradients(const IrtModel& m, int r, const double* x, const double* theta, const std::vector<int>& at,
                        std::vector<double>& y, std::vector<double>& G, int& K);

}  // namespace vt
