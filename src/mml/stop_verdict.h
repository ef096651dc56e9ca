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
#include "mml/stop_gradient.h"
#include "model/likelihood.h"

namespace vt {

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
