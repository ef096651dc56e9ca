// What an optimiser and the verdict on its stop both ask at a point, kept below
// both so that neither reaches the other: the relative gradient test (is the
// gradient small enough for a maximum, in the coordinates the optimisers bound,
// the parameters held on a bound left out) and whether the model has a free
// lower asymptote (whose likelihood has lower maxima of its own, so that an
// optimiser's small change may stop short and the searches at the end look
// further).
#pragma once
#include <cmath>
#include <vector>

#include "mml/objective.h"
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

// True when the model has an item row with a free lower asymptote (a
// one-level model without a Ramsay curve: the models whose lower maxima the
// other paths reach).
bool has_free_lower_asymptote(const IrtModel& m);

}  // namespace vt
