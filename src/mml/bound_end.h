// Which bounded parameters stand on their bound at the end of an estimation,
// where the settle and hold of the end (lbfgsb.h, stop_verdict.h) read the
// gradient at a point that is not yet the maximum.
//
// On a 3PL the asymptote trades against its item's slope and location, so its
// gradient at a stop that is only near the maximum says little about the
// maximum itself. Two ends were found wrong that way:
// - a stop on a flat ridge (an item a step on the grid) with an asymptote
//   0.0017 above its bound, the gradient pushing it outward but beyond the
//   hold's reach: the maximum has it on the bound, 1.4e-4 lower in -2 log L;
// - a stop with an asymptote 0.0025 above its bound, the gradient pointing
//   inward, that the settle run (lbfgsb_settle_bounds), stopping on a small
//   change, carried onto the bound, where the gradient then pushed outward;
//   the maximum lies inside at 0.0110, 2.8e-5 lower than on the bound.
// Both are settled by the profile test (lbfgsb_profile_bounds): the bound
// against a free run, each re-maximised. This file singles out the entries it
// must look at beyond those within PROFILE_NEAR of their bound.
#pragma once
#include <functional>
#include <vector>

#include "mml/objective.h"
#include "mml/options.h"

namespace vt {

// The entries of the optimiser vector (parameters the listing marks on a
// bound: asymptotes, s.d.s, variances) that the profile test takes beyond its
// own: far, those more than PROFILE_NEAR and at most SETTLE_NEAR from a bound
// at x whose gradient pushes them outward by more than the profile's slack
// over that distance (a straight line to the bound would lower -2 log L by
// more than PROFILE_SLACK); set_on, those on a bound at x that the stop at_stop
// (the point before the settle and hold; nullptr: none) had off it and that
// the hold would not have set there (beyond its reach or pushed inward).
struct bound_candidates {
  std::vector<int> far, set_on;
};
bound_candidates bound_candidates_at(mml_objective& obj, const double* at_stop, const double* x);

// The profile test of the end of a gradient optimiser's stop that passed as a
// maximum (at_stop: the point before the settle and hold), with those
// candidates: true when x, fout and iter moved.
bool profile_bounds_end(const mml_setup& s, mml_objective& obj, const std::vector<double>& at_stop, double* x,
                        double* fout, int& iter);

// A marked entry (asymptote, s.d., variance) that ends within reach of its
// bound with the gradient pushing it outward but off the bound, after the
// hold and the profile test: the hold's rise test compares values the other
// parameters were not re-maximised for, and the profile test runs only at a
// stop that passed as a maximum, within the iterations left. At a stop the
// verdict refuses (L-BFGS-B still lowering -2 log L at the iteration limit)
// or whose profile runs used up those iterations crawling along a ridge, such
// an asymptote was left at 0.0101 and 0.01004, unmarked, where the maximum
// has it on the bound (re-maximised on it -2 log L is as low as free). Such
// entries get the profile test of lbfgsb_held_beside_free, HELD_BUDGET
// iterations a run. True when x and fout moved.
constexpr int HELD_BUDGET = 200;
bool hold_left_bounds(mml_objective& obj, double* x, double* fout);

// The bound stage of the end of an estimation, the one routine that moves a
// point onto its bounds there: where may_settle (a gradient optimiser's
// stop, not a Ramsay curve's starts' end, nothing still rising) and a bounded
// parameter lies near a bound (near_a_bound), the settle run
// (lbfgsb_settle_bounds) and then the profile test (profile_bounds_end),
// both only where maximum() says the stop passed the verdict; then the hold
// (hold_on_bounds) and, on a model without a Ramsay curve, the held-beside-
// free test (hold_left_bounds). x, fout and iter as the estimation left
// them. True when the point moved (the verdict must be taken again).
bool end_bounds(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter, bool may_settle,
                const std::function<bool()>& maximum);

}  // namespace vt
