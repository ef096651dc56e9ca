// A second round of starts for a Ramsay-curve model, from the best end of the
// first.
//
// The likelihood of a Ramsay curve has maxima in basins that no start from the
// normal fit enters: on some skewed traits the highest lies where the density
// piles its mass at both ends of the grid, close in its coefficients to the
// best end of the first round but reached only from items on the other side of
// the trait. Two kinds of start lead there from the best end so far:
// - its mirror image: the trait reflected about 0 (every free slope negated,
//   the density reversed on the nodes). The items' likelihood is the same under
//   the reflection, but the spline family of the density is not symmetric, so
//   the reversed density is only approximated by its closest coefficients: the
//   start lies in another basin as high as the best end up to that
//   approximation;
// - its density moved by RC_HOP_STEP and by twice that up and down along each
//   coefficient in turn, the items as they are (on the scale of the density as
//   estimated):
//   where the best end lies beside a branch on which a coefficient runs off and
//   the likelihood still rises, such a start leads onto it.
// L-BFGS-B runs from each; every end goes to the caller's keep, which keeps the
// highest.
#pragma once
#include <functional>
#include <vector>

#include "mml/options.h"

namespace vt {

// How far the density of the best end is moved along one coefficient.
constexpr double RC_HOP_STEP = 5.0;

// An end of a run from a start: x on the scale of the density as estimated,
// f[1] its -2 log L, the run's iterations, and what reached it as the
// listing's note names it.
using rc_keep_end = std::function<void(std::vector<double>& x, const double* f, int iterations, const char* who)>;

// Whether a model takes starts from its best end at best (NPAR values): a
// Ramsay curve of one dimension and one group, its coefficients among the
// free parameters, best finite.
bool rc_restart_applies(const IrtModel& m, const double* best);

// The second round from the best end at best (NPAR values on the printed
// scale, the standardised density's). keep may move best to a higher end: the
// starts along the coefficients are taken from best after the mirror image's
// run. A model without a Ramsay curve of one dimension and one group runs
// nothing.
void rc_second_round(const mml_setup& s, const double* best, const iymat& IY, const dymat& DY,
                     const rc_keep_end& keep);

}  // namespace vt
