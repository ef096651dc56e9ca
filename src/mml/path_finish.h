// The scoring finish of a path from the common start. On a model with a free
// lower asymptote a gradient optimiser crawls along the flat ridges of the
// asymptotes for most of its run within a few tenths of -2 log L of the
// maximum of its basin; damped scoring steps (fisher_scoring.h) reach that
// maximum in a few passes.
//
// After each iteration the path's optimiser shows its iterate. Where the
// iterate crawls (it lowered -2 log L by less than FINISH_CRAWL), scoring
// steps go from it. The information is formed once, at the first crawling
// iterate, and carried through the path's later trials as its matrix,
// brought up to date by the secant update of each step; it is formed again
// only where a step by it fails to lower -log L (scoring_memory). Where the
// steps reach the small gradient at most FINISH_FALL below the iterate, their
// end is the path's and the optimiser stops. Steps that fall further than
// FINISH_FALL stop there; the path then goes on, and the finish tries again
// only once the path stands within FINISH_FALL of where they stopped (or of
// the maximum they reached), or FINISH_FALL lower where they failed.
//
// Why a held end is the maximum the whole path reaches. Both the optimiser
// and the scoring steps lower -2 log L at every step from the same iterate,
// so both stay in the part of the level set below the iterate that holds it.
// The end is kept only where the steps reach a maximum (the small gradient)
// at most FINISH_FALL below the iterate. A second maximum that the optimiser
// alone would reach from the crawling iterate would have to lie in that same
// shallow part of the level set, apart from the first by a saddle less than
// FINISH_FALL deep; what is kept then meets every check that judges an
// optimiser's own end (L-BFGS-B onward, the bends of the floor, the steeper
// and flatter starts), the searches that tell such neighbouring maxima
// apart. This is no proof for every likelihood: the optimiser table's 3PL
// runs are what show that the ends kept do not move.
#pragma once
#include <cmath>
#include <vector>

#include "mml/fisher_scoring.h"
#include "mml/objective.h"

namespace vt {

// How far below the crawling iterate the scoring steps may fall (the reach of
// the path's scoring_memory) and their end may lie for it to be taken as the
// path's, in -2 log L; and the steps a trial takes at most.
constexpr double FINISH_FALL = 0.5;
constexpr int FINISH_STEPS = 20;
// The fall of -2 log L in one iteration below which an iterate crawls.
constexpr double FINISH_CRAWL = 0.01;

class path_finish {
 public:
  explicit path_finish(mml_objective& obj);
  // Asked after each iteration of the path's optimiser with the model vector
  // x of its iterate and -2 log L m2ll there: true when the finish holds an
  // end and the optimiser is to stop.
  bool at(const double* x, double m2ll);
  bool held() const { return held_; }
  // The finish's end: x (the model vector), fit (-2 log L: fit[1]; fit[0]
  // before its last step), and the scoring steps added to iterations.
  void take(double* x, double* fit, int& iterations) const;
  int trials() const { return trials_; }
  int sums() const { return memory_.sums; }

 private:
  mml_objective& obj_;
  scoring_memory memory_;
  bool held_ = false, off_ = false;
  int trials_ = 0, steps_ = 0;
  double before_ = HUGE_VAL, wait_below_ = HUGE_VAL;
  std::vector<double> x_;
  double fit_[2] = {0.0, 0.0};
};

}  // namespace vt
