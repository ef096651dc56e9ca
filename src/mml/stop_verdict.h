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
//     sees no gradient);
//   - for the gradient optimisers (L-BFGS-B, UNCMIN, PSQP) the relative gradient
//     max_i |g_i| max(|x_i|, 1) / max(|f|, 1) of f = -log L is below
//     STOP_RELGRAD, each element in the coordinates the optimisers bound (a
//     graded threshold by its increment over the one before it), an element on
//     a bound of its range and pushing outward left out. A stop on a small
//     change is not a maximum when the gradient is not small. The EM is judged
//     by its own criterion instead of this test.
#pragma once
#include <string>
#include <vector>

#include "model/irt_model.h"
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

// The relative gradient of f = -log L at x (the values the likelihood reads) in
// the optimisers' coordinates, the elements held on a bound left out; HUGE_VAL
// when f or g is not finite or the likelihood refuses the model.
double stop_relative_gradient(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY);

// The outcome of the tests: maximum, or why not (the listing's note).
struct stop_verdict {
  bool maximum = true;
  std::string why;
  double relgrad = 0.0;  // the relative gradient (0 when not tested)
};

// Judges the estimates x (NPAR values, on the scale the estimators print: a
// Ramsay-curve model's items on the standardised density's scale) with -2 log L
// m2ll as the estimator reports it. gradient_test: the estimator is a gradient
// optimiser (the relative gradient test applies).
stop_verdict judge_stop(const IrtModel& m, const double* x, double m2ll, const iymat& IY, const dymat& DY,
                        bool gradient_test);

}  // namespace vt
