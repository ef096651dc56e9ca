// The paths of the other gradient optimisers, for models whose likelihood has
// lower maxima of its own that an optimiser's path ends at.
//
// With a free lower asymptote (the 3PL) an item's asymptote, slope and
// location trade against each other, and -2 log L has more than one maximum:
// a profile over an item's slope may peak at a moderate value while the best
// value lies where that slope grows without end, or an asymptote may settle in
// a second basin. Which of them an optimiser reaches depends on its path; the
// gradient optimisers' paths from the same start end at different maxima on
// the same data, each passing the gradient test there. No test at the stop
// tells such a lower maximum from the best: its gradient is small, its Hessian
// positive definite, and no item is yet a step on the grid. So at the end of a
// gradient optimiser's estimation of such a model the other gradient
// optimisers also run from the start (the program's own start where every
// start value is given: the runs from those values have explored their
// basin), each followed as the run's own end is (L-BFGS-B onward from a
// maximum, then the search across the floor's bends), and the lowest -2 log L
// is kept. The verdict then judges the point kept.
#pragma once
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mml/floor_kink.h"
#include "mml/lbfgsb.h"
#include "mml/objective.h"
#include "mml/options.h"
#include "mml/stop_gradient.h"
#include "model/step_grid.h"

namespace vt {

// One other path: what it is as the listing's note gives it ("UNCMIN FROM
// THE COMMON START") and a run of it from its start into x (NPAR values) with
// -2 log L in f[1] and its iterations; false when it did not run.
// as_set: where run is a screen with the analytic gradient (quiet_setup.h),
// the same path with the run's own settings (none where they are the same).
// on: the same run on the objective given, for paths that run side by side
// each on an objective of its own (none: the path runs on the estimation's
// objective only, in turn).
struct other_path {
  std::string name;
  std::function<bool(double* x, double* f, int& iterations)> run;
  std::function<bool(double* x, double* f, int& iterations)> as_set = {};
  std::function<bool(mml_objective& obj, double* x, double* f, int& iterations)> on = {};
};
// A path whose run is on on obj (the estimation's objective), with on kept
// for runs side by side.
other_path path_on(mml_objective& obj, std::string name,
                   std::function<bool(mml_objective& obj, double* x, double* f, int& iterations)> on);

// A screened path is run with the run's own settings where its screen's end,
// followed, lies less than SCREEN_TIE above what would be kept without it
// (the point less the margin, or another path's end) or below it: its end
// may decide what is kept, and on a flat ridge the two gradients' paths end
// apart in the printed digits. A screen that ends higher stays out: one that
// reaches the point's own maximum (0.001 above the point less the margin)
// takes no run as set. Where a screen and its run as set reach the same
// maximum they agree to 1e-4 in -2 log L (on the optimiser table's 3PL
// models, 9e-5 the most beside a decision); where they end apart on a ridge
// (by up to 0.05), both lie far above what is kept.
constexpr double SCREEN_TIE = 0.0005;

// The end of the lowest path, when it lies more than ONWARD_GAIN below m2ll.
struct other_path_end {
  bool kept = false;
  std::vector<double> x = {};
  double fit[2] = {0.0, 0.0};
  int iterations = 0;
  double rising = 0.0;     // as onward_outcome's, for the kept end
  kink_outcome kink = {};  // the search across the floor's bends at the kept end
  std::string note = {};   // the listing's note on where it came from
};

// The best-path rule of every search at the end of an estimation: how a
// path's end is followed before it competes, and how far below the point's
// -2 log L it must lie to replace it. follow: L-BFGS-B onward where the stop
// is a maximum; where it is not, the restarts of onward_aim::gradient and,
// while the gradient test still fails, the runs of onward_aim::ridge; then
// kink_onward (without: the end as its run left it). margin: the end is kept
// when its -2 log L lies more than margin below the point's (a negative
// infinite margin keeps every finite end: the searches that go on from the
// point itself and keep what their own runs kept).
struct path_rule {
  bool follow;
  double margin;
};
constexpr path_rule FOLLOWED_ENDS{true, ONWARD_GAIN};
constexpr path_rule ENDS_AS_RUN{false, ONWARD_GAIN};
constexpr path_rule ENDS_MOVED{false, -std::numeric_limits<double>::infinity()};

// The runs of the paths an estimation's end has taken, by what they are: a
// path with the same start and settings as one already run (PSQP from the
// common start, beside a bend of the floor and again among the other gradient
// optimisers) is not run again; its end as its run left it is reused, and
// each search follows it by its own rule.
class path_runs {
 public:
  // p with its run taken once for key (the optimiser, its start and the
  // settings its run reads): a later path of the same key copies that end
  // (np values, -2 log L, iterations and whether it ran).
  // Paths of different keys may run at once (side by side): the ends are
  // looked up and kept under a lock.
  other_path once(const std::string& key, int np, other_path p);
  // The end of a run of key made elsewhere (the optimiser's own run), for
  // the paths of that key to copy.
  void keep(const std::string& key, const std::vector<double>& x, const double f[2], int iterations);

 private:
  // Copies the end of key's run into x, f, it and ran; false when none is kept.
  bool copy_end(const std::string& key, double* x, double* f, int& it, bool& ran) const;
  void keep_end(const std::string& key, int np, const double* x, const double* f, int it, bool ran);
  struct run_end {
    std::string key;
    bool ran = false;
    std::vector<double> x = {};
    double f[2] = {0.0, 0.0};
    int iterations = 0;
  };
  std::vector<run_end> ends_ = {};
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
};

// What a path from the common start (the program's own where own) is, for
// the ends reused (path_runs): its optimiser and the settings it reads
// beyond the quiet set-up's: its gradient and the length of its first step.
std::string start_path_key(const char* optimiser, bool own, const mml_options& o);

// Runs each path of paths (setup s: its listing quiet), follows its end by
// rule and keeps the lowest -2 log L below m2ll by more than rule.margin.
// Where every path can run on an objective of its own (other_path::on) and
// the likelihood's form keeps no caches, the paths run side by side, each on
// its own objective on a thread of its own (the likelihood's passes inside a
// path then on that thread alone), their console lines shown afterwards in
// the paths' order; the end kept is chosen afterwards in the same order, so
// the result is the same for every thread count.
other_path_end best_path(const mml_setup& s, mml_objective& obj, const std::vector<other_path>& paths, double m2ll,
                         const path_rule& rule);
// The rule of the other paths' starts: best_path with FOLLOWED_ENDS.
other_path_end best_other_path(const mml_setup& s, mml_objective& obj, const std::vector<other_path>& paths,
                               double m2ll);

// Steeper starts. An item whose response function rises within a few nodes
// of the grid along its trait is held by the responses at those nodes only:
// the profile of -2 log L over its slope (its location kept) may peak there
// and fall again beyond, toward a best value where the item becomes a step
// (the profile may rise a little past the stop's slope, then fall on with
// the slope without end to a lower value). Such a
// stop passes every test at the stop. From the estimates with such an item's
// slopes and intercepts doubled (its location kept), L-BFGS-B runs as the
// other paths do, and the lowest end is kept.
//
// An item row counts as near a step when doubling its parameters (as the
// steepening test does, steep_item.h) moves its category probabilities at
// more grid points than one line of the grid along a trait (a step, which
// the steepening test judges) and at no more than NEAR_STEP_LINES lines, or
// by the wider band of near_step_wide.h.
constexpr int NEAR_STEP_LINES = 3;
// Each item near a step also starts STEEPER_FAR times as steep: from twice
// as steep L-BFGS-B may climb back to the stop's maximum, or stop at another
// lower one on the way, where the slope grows without end; from far
// steeper it can pass that one and reach the best.
constexpr double STEEPER_FAR = 8.0;
// How many times the steeper starts are taken in turn, each from the end the
// one before kept (an item twice as steep may still be near a step, its
// profile falling on toward the step).
constexpr int STEEPER_ROUNDS = 4;

// The parameter positions (steep_positions) of each item row of a one-level
// model without person covariates or Ramsay curve that is near a step at x
// on its group's grid, an item shared by groups once, with its item number.
// The walk is walks' when given (step_walk.h), one of its own otherwise.
std::vector<std::pair<int, std::vector<int>>> near_step_items(const IrtModel& m, const double* x,
                                                              step_walks* walks = nullptr);

// The steeper start of each item near a step at x (-2 log L m2ll), as paths
// for best_other_path (setup s: its listing quiet).
std::vector<other_path> steeper_starts(const mml_setup& s, mml_objective& obj, const double* x,
                                       step_walks* walks = nullptr);

// Flatter starts. A path that drives a slope far out (a slope started at 20)
// may leave its item a step on the grid held there by the floor: the
// responses on the wrong side of the step sit on the floor, no moderate
// change of the slope moves the floored likelihood, and -2 log L rises a
// little as the slope comes down before it falls far below the stop (at half
// the slope a little higher, at a moderate slope far lower). Unfloored, the
// step's responses would pull the slope down at once: the floor made the
// maximum. From the estimates with such an item's slopes and intercepts
// scaled by each of SHRINK_FACTORS (the step flattened about its location),
// L-BFGS-B runs as the other paths do, and the lowest end is kept; a step
// that the data hold climbs back.
// SHRINK_FACTORS: what a start made from the estimates shrinks, it shrinks by
// an eighth and by a sixty-fourth (a flatter start an item's slopes and
// intercepts, an edge start a correlation's distance from its edge): a move
// well past a flat stretch, and one much farther.
constexpr double SHRINK_FACTORS[] = {1.0 / 8.0, 1.0 / 64.0};
// How many times the flatter starts are taken in turn, each from the end the
// one before kept (one item flattened a round where several are steps).
constexpr int FLATTER_ROUNDS = 4;

// The flatter starts of each item row of a one-level model without person
// covariates or Ramsay curve that is a step on its group's grid at x
// (steep_on_grid), an item shared by groups once, as paths for
// best_other_path (setup s: its listing quiet).
std::vector<other_path> flatter_starts(const mml_setup& s, mml_objective& obj, const double* x,
                                       step_walks* walks = nullptr);

}  // namespace vt
