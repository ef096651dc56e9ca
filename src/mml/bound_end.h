// Which bounded parameters stand on their bound at the end of an estimation:
// the one place that owns the distances at which a parameter counts as on
// its bound and the stages that move a point there (the settle run, the
// profile test, the hold and the held-beside-free test), run as the bound
// stage of the end (end_bounds) between its searches and its checks.
//
// The settle and the hold read the gradient at a point that is not yet the
// maximum.
// On a 3PL the asymptote trades against its item's slope and location, so its
// gradient at a stop that is only near the maximum says little about the
// maximum itself. Two kinds of end go wrong that way:
// - a stop on a flat ridge (an item a step on the grid) with an asymptote a
//   little above its bound, the gradient pushing it outward but beyond the
//   hold's reach, while the maximum has it on the bound;
// - a stop with an asymptote a little above its bound, the gradient pointing
//   inward, that the settle run (lbfgsb_settle_bounds), stopping on a small
//   change, carries onto the bound, where the gradient then pushes outward,
//   while the maximum lies inside, a little lower than on the bound.
// Both are settled by the profile test (lbfgsb_profile_bounds): the bound
// against a free run, each re-maximised. This file singles out the entries it
// must look at beyond those within PROFILE_NEAR of their bound.
#pragma once
#include <functional>
#include <vector>

#include "mml/bound_reach.h"
#include "mml/objective.h"
#include "mml/options.h"
#include "model/param_domain.h"

namespace vt {

// How much -2 log L may rise (rounding) when such parameters are set on their bounds.
constexpr double HOLD_SLACK = 1.0e-6;

// Sets every parameter of the printed estimates x that is held on a bound
// (within reach of it, the gradient pushing outward) exactly on that bound, so
// that it is marked and held for the standard errors whatever the optimiser;
// m2ll becomes -2 log L at the new values. A Ramsay-curve model has only its
// asymptotes so set (its other values are on the standardised density's
// scale). The one rule of the end of every estimation for every bounded
// kind of parameter (asymptotes, threshold gaps, group and level-1 s.d.s,
// random-effect variances), whatever the optimiser. Nothing moves when -2 log
// L would rise on the bounds (the maximum lies inside); where it would rise
// with them all set, each is set alone in turn and kept where it does not
// rise. True when a value moved.
bool hold_on_bounds(mml_objective& obj, double* x, double& m2ll);

// How close to a bound of its range (in the optimiser vector) a bounded
// parameter must end for a stop to be settled on its bounds.
constexpr double SETTLE_NEAR = 0.01;
// A stop with a bounded parameter within SETTLE_NEAR of its bound but not on
// it: the small-change stop of an optimiser (or UNCMIN's map of the range,
// which approaches a bound slowly) leaves it short of a maximum that may lie
// on that bound, a few thousandths of -2 log L away, where the gradient can
// still point inward. One quiet L-BFGS-B run from x (at most the iterations
// left; no projected-gradient stop and a small-change stop ten times below
// the usual one, which on such 3PLs still leaves the asymptote inside),
// whose projection puts such a parameter exactly on its bound where the
// maximum is there; its end replaces x, fout and iter when -2 log L is not
// higher there. True when it did.
constexpr double SETTLE_LBFGSB_FACTR = 1.0e6;
bool lbfgsb_settle_bounds(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter);
// Whether a bounded parameter of the model vector x lies within SETTLE_NEAR
// of a bound of its range (in the optimiser vector) but not on it.
bool near_a_bound(const param_domain& dom, const double* x);

// A stop with a parameter that the listing marks on its bound (an asymptote,
// a group or level-1 s.d., a random-effect variance) within PROFILE_NEAR of
// that bound but not on it. Where the maximum lies on the bound and the
// profile of -2 log L over such a parameter rises from it too slowly for the
// optimisers to see (3e-7 over the first 2e-5 of an asymptote's range), a
// stop may leave it just inside, its gradient pointing inward, and no run
// onward takes the difference. Two quiet tight L-BFGS-B runs (no projected-
// gradient stop, small-change stop TIGHT_LBFGSB_FACTR): one from x with every
// parameter free, whose end's -2 log L is the reference (a stop itself may
// lie 6e-6 above the maximum inside); one from that end with those
// parameters held on their bounds, the others free. Its end replaces x, fout
// and iter (the iterations of both runs added) where -2 log L there is not
// above the reference by more than PROFILE_SLACK: the profile does not rise
// away from the bound. Where holding them all is refused, each is tried in
// turn. True when x moved; otherwise x stays as it was (the maximum lies
// inside: an asymptote whose profile falls by 3.7e-6 from its bound to a
// maximum at 0.0105 stays there).
constexpr double PROFILE_NEAR = 1.0e-3;
// The rise of -2 log L allowed for setting a parameter on its bound, as when
// a stop held on its bound is set exactly there (hold_on_bounds).
constexpr double PROFILE_SLACK = 1.0e-6;
bool lbfgsb_profile_bounds(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter);
// The same test, with the entries of far (optimiser vector positions beyond
// PROFILE_NEAR of their bound, which the end singled out: bound_end.h) tried
// on their bound as well, and with set_on, entries that the end set on their
// bound from a stop inside: where the free run's end has left the bound
// lower, by more than PROFILE_SLACK, than a run with them held there, the
// maximum lies inside and the free run's end replaces x, fout and iter.
bool lbfgsb_profile_bounds(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter,
                           const std::vector<int>& far, const std::vector<int>& set_on);

// The profile test where the stop is no maximum, or where its own test ran
// out of iterations: two quiet tight L-BFGS-B runs from x (the estimates) of
// budget iterations each, one free, one with the entries of held (optimiser
// vector positions) on the nearer bound of their ranges. The held run's end
// replaces x and fout where its -2 log L is above neither the free run's nor
// the stop's by more than PROFILE_SLACK (the bound costs nothing); true then.
// Their iterations are not the optimiser's and are not counted.
bool lbfgsb_held_beside_free(mml_objective& obj, double* x, double* fout, const std::vector<int>& held, int budget);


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

// What the end hands its result about the bounds at the estimates x (by the
// estimation's own ranges, before any move back to the user's coding): the
// parameters held on a bound of their range (npar flags), which the standard
// errors held and the tables mark, and whether one of them is an ordered
// threshold held on its smallest gap over the one before (the tables' note
// names that bound then). The listing writers read these, never the ranges.
struct held_marks {
  std::vector<char> flags;
  bool gap = false;
};
held_marks held_at_end(const param_domain& dom, const double* x);

}  // namespace vt
