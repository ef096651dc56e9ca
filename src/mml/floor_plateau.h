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
//
// The share alone misses a plateau that one item makes: an item whose slope
// the path drove far out (a slope started at 20) is a step on the grid, its
// responses on the wrong side of the step sit on the floor, and no slope
// between the step and a moderate one moves the floored likelihood, which is
// far from its maximum (a stop may lie far above it with such slopes
// far out). So the paths are also looked for wherever an item is a step
// on the grid (step_grid.h); a step that the data hold (a Guttman item)
// turns -2 log L up as it flattens and is never refused. (The search table's
// flatter starts, other_paths.h, lead off such a step first.)
#pragma once
#include <optional>
#include <string>

#include "mml/objective.h"
#include "model/step_grid.h"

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

// Whether a plateau of the floor is looked for at x: the observed responses
// on the floor reach PLATEAU_SHARE, or an item is a step on the grid (walks:
// the caller's cache of the grid walks, or null).
bool plateau_possible(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY, step_walks* walks);

// What the paths off the plateau at a stop found: the largest fall of -2 log
// L along one (0 where none leads off, or the plateau is not looked for) and
// the free parameter (1-based) it moves.
struct plateau_probe {
  double fall = 0.0;
  int param = 0;
  // True where a path falls by more than PLATEAU_GAIN.
  bool off() const { return fall > PLATEAU_GAIN; }
};

// The paths off the plateau at the stop x (-2 log L m2ll there), where
// plateau_possible holds; each free parameter moved alone both ways.
plateau_probe probe_plateau(mml_objective& obj, const double* x, double m2ll, step_walks* walks);

// The reason a stop is no maximum where its probe leads off the plateau:
// "-2 LOG L FALLS BY ... OFF A PLATEAU OF THE PROBABILITY FLOOR ...: NOT A
// MAXIMUM", naming the parameter; none where no path leads off.
std::optional<std::string> floor_plateau_reason(const plateau_probe& probe);

}  // namespace vt
