// A stop on a plateau of the probability floor.
//
// Every item probability below 0.001 enters the likelihood as 0.001, and no
// parameter moves a floored probability. Where the estimates have made the
// cases' response functions steps, so that the observed responses sit on the
// floor (or within it of 1) at most nodes of the grid, the floored gradient
// vanishes although the likelihood is far from a maximum: a covariate coded
// far from 0 whose effect swamps the slopes, say. An optimiser's gradient
// test passes there, and without standard errors no Hessian shows it. The
// check below sees such a stop: where the observed responses on the floor
// carry a large share of the grid's weight, it moves each free parameter
// alone, both ways, at growing steps, and a path along which -2 log L stays
// level (never more than 0.001 above the stop) until it falls by more than
// PLATEAU_GAIN is a way off the plateau: the stop is no maximum. A genuine
// maximum turns -2 log L up within the first steps of every such path, so it
// is never refused.
#pragma once
#include <optional>
#include <string>

#include "mml/objective.h"

namespace vt {

// The share of the observed responses on the floor at which the plateau is
// looked for, and the fall of -2 log L along a path off it that refuses the stop.
constexpr double PLATEAU_SHARE = 0.10;
constexpr double PLATEAU_GAIN = 0.01;

// The share, over the cases by their frequencies and the grid by its weights,
// of the observed responses whose probability at x is on the floor (one
// dimension, one level, no Ramsay curve; 0 for other models). below above 0:
// where one group without covariates has no response coded past its item's
// categories and none of these is on the floor over below of the grid's
// weight or more, the most such weight (a bound of the share below below)
// instead, without counting the responses.
double floor_share(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY, double below = 0.0);

// The reason a stop at x (-2 log L m2ll there) is no maximum:
// "-2 LOG L FALLS BY ... OFF A PLATEAU OF THE PROBABILITY FLOOR ...: NOT A
// MAXIMUM", naming the parameter; none where the stop is not on a plateau or
// no path leads off it.
std::optional<std::string> floor_plateau_reason(mml_objective& obj, const double* x, double m2ll);

}  // namespace vt
