// The verdict on the stop of a marginal-maximum-likelihood estimation: is the
// point where the optimiser stopped a maximum of the run's own likelihood?
//
// Every estimation, one- and two-level and whatever the optimiser, is held to
// the same tests at its estimates:
//   - -2 log L is finite and not below 0 (the likelihood of discrete data is a
//     probability, at most 1), and every estimate is finite;
//   - the thresholds of every item whose response function orders them are in
//     increasing order;
//   - the floor of the item probabilities does not flatten the likelihood there
//     (every observed response at the floor or at 1 at every trait value the
//     likelihood weighs: no parameter moves it, and an optimiser started there
//     sees no gradient), nor holds a category with more than 3 times the
//     floor's share of an item's responses on the floor at every trait value
//     (the likelihood is flat there but would rise if the category came off it);
//   - for the gradient optimisers, no item has a category with no observed
//     response whose probability a free parameter of its own sends towards 0
//     (then -2 log L falls without end along it: no finite maximum, however
//     small the gradient there);
//   - for the gradient optimisers (L-BFGS-B, UNCMIN, PSQP) the relative gradient
//     max_i |g_i| max(|x_i|, 1) / max(|f|, 1) of f = -log L is below
//     STOP_RELGRAD, each element in the coordinates the optimisers bound (a
//     graded threshold by its increment over the one before it), an element on
//     a bound of its range and pushing outward left out. A stop on a small
//     change, at the optimiser's own end code or at the iteration limit, is a
//     maximum exactly when this test holds. The EM's stop is held to the
//     same test: its small change per cycle comes long before the maximum
//     along a flat ridge.
// The verdict alone decides the state the listing prints.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "model/irt_model.h"
#include "mml/objective.h"
#include "model/likelihood.h"

namespace vt {

// The relative gradient at which a stop counts as a maximum. At the maxima the
// optimisers reach it is below 1e-5 (7e-6 for L-BFGS-B on a two-level model with
// 10 clusters of 100 cases, 3e-8 to 4e-7 elsewhere); a PSQP stop 0.035 above the
// maximum of -2 log L of a two-level model leaves 2.8e-4.
constexpr double STOP_RELGRAD = 5.0e-5;

// max_i |g_i| max(|x_i|, 1) / max(|f|, 1) over the n elements, those with
// skip[i] set left out; HUGE_VAL when an element not left out is not finite.
double relative_gradient(const double* g, const double* x, int n, double f, const std::vector<char>& skip);

// f = -log L at x (the values the likelihood reads) and its gradient g by x,
// taken from the objective's last evaluation when that was at x (an
// optimiser's last point) and evaluated otherwise; the values xt and gradient
// gt in the coordinates the optimisers bound (a threshold after the first by
// its gap over the one before), and held[k] 1 (2) where entry k is within
// reach of the lower (upper) bound of its range and the gradient pushes it
// outward. ok is false when f is not finite or the likelihood refuses the model.
struct stop_gradient {
  bool ok = false;
  double f = HUGE_VAL;
  std::vector<double> g, xt, gt;
  std::vector<char> held;
};
stop_gradient stop_gradient_at(mml_objective& obj, const double* x);

// The relative gradient of f = -log L at x (the values the likelihood reads) in
// the optimisers' coordinates, the elements held on a bound left out; HUGE_VAL
// when f or g is not finite or the likelihood refuses the model.
double stop_relative_gradient(mml_objective& obj, const double* x);
double stop_relative_gradient(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY);


// The listing's reason line when an item has a category with no observed
// response whose probability a free parameter of its own sends towards 0 at
// every trait value (a partial credit or rating-scale step, a nominal
// intercept, the outer bounds of a graded item, a binary intercept) while no
// other category's falls: -2 log L then falls without end along that
// parameter and has no finite maximum. Empty when there is none. One sweep of
// each item's codes, most often ended within its first patterns.
std::string empty_category_reason(const IrtModel& m, const iymat& IY);

// The outcome of the tests: maximum, or why not (the listing's note).
struct stop_verdict {
  bool maximum = true;
  std::string why;
  double relgrad = 0.0;  // the relative gradient (0 when not tested)
};

// The values the likelihood reads of estimates x on the scale the estimators
// print: a Ramsay-curve model's items go back to the scale of the density as
// estimated (the coefficients stay); any other model's are x itself.
std::vector<double> likelihood_values(const IrtModel& m, const double* x);

// Judges the estimates x (NPAR values, on the scale the estimators print: a
// Ramsay-curve model's items on the standardised density's scale) with -2 log L
// m2ll as the estimator reports it. gradient_test: the estimator is a gradient
// optimiser (the relative gradient test applies).
stop_verdict judge_stop(mml_objective& obj, const double* x, double m2ll, bool gradient_test);
// The same with the parameters the estimator kept at their start values
// (kept[k] set; an empty vector: none) left out of the relative gradient.
stop_verdict judge_stop(mml_objective& obj, const double* x, double m2ll, bool gradient_test,
                        const std::vector<char>& kept);
stop_verdict judge_stop(const IrtModel& m, const double* x, double m2ll, const iymat& IY, const dymat& DY,
                        bool gradient_test);

// The item of a stop x (as judge_stop reads it) that lies on the floor's
// flat: one of its categories holds more than a few of its responses while the
// estimates hold its probability on the floor at every trait value (one-level
// models without person covariates); 0 when none. judge_stop refuses such a
// stop.
int floored_stop_item(mml_objective& obj, const double* x);

}  // namespace vt
