// The Newton step's predicted fall and the line searches along bent directions.
#include "mml/second_order.h"

#include <algorithm>
#include <cmath>

#include "mml/bound_end.h"
#include "mml/stop_verdict.h"
#include "model/param_domain.h"

namespace vt {

double newton_gain(mml_objective& obj, const double* x, const std::vector<double>& V) {
  const int np = obj.model().npar;
  const std::size_t n = static_cast<std::size_t>(std::max(np, 0));
  if (np <= 0 || V.size() != n * n) return NAN;
  const stop_gradient sg = stop_gradient_at(obj, x);
  if (!sg.ok) return NAN;
  std::vector<double> g(sg.g.begin(), sg.g.begin() + np);
  // A threshold held on its gap moves with the one before it (as in V).
  fold_held_gaps(obj.domain().gaps_at_bound(x), np, nullptr, g.data());
  const std::vector<char> held = held_at_end(obj.domain(), x).flags;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < held.size() && held[i]) g[i] = 0.0;
    if (!std::isfinite(g[i])) return NAN;
  }
  double q = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    if (g[j] == 0.0) continue;
    double col = 0.0;
    for (std::size_t i = 0; i < n; ++i) col += V[j * n + i] * g[i];
    q += g[j] * col;
  }
  // g' V g is the fall of -log L of the step times 2: of -2 log L times 1.
  return std::isfinite(q) ? q : NAN;
}

namespace {
// The steps of the line search of bent_search: 2^k times a direction, k from
// BENT_FIRST to BENT_LAST. A unit step of a direction of the Hessian scaled to
// a unit diagonal moves each parameter by about one of its standard errors
// were it alone.
constexpr int BENT_FIRST = -6, BENT_LAST = 6;
// A rise of -log L past which a way of the line search goes no further.
constexpr double BENT_RISE = 1.0;
}  // namespace

bent_search bent_line_search(mml_objective& obj, const double* x, const std::vector<std::vector<double>>& dirs) {
  bent_search out;
  const int np = obj.model().npar;
  const std::size_t n = static_cast<std::size_t>(std::max(np, 0));
  if (np <= 0 || obj.shape_caches() != 0) return out;
  const double f0 = obj.evaluate({x, n});
  if (obj.refused() || !std::isfinite(f0)) return out;
  out.ok = true;
  const param_domain& dom = obj.domain();
  std::vector<int> nbd;
  std::vector<double> low, high;
  dom.bounds(nbd, low, high);
  std::vector<double> y(n), ys(n);
  // y moved into the ranges of the parameters (a parameter on a bound stays
  // there), in the optimisers' coordinates; false when y has none
  // (correlations of no positive definite matrix).
  auto inside = [&]() {
    if (!dom.to_optimiser(y.data(), ys.data())) return false;
    for (std::size_t k = 0; k < n; ++k) {
      if (!std::isfinite(ys[k])) return false;
      if (nbd[k] >= 1) ys[k] = std::max(ys[k], low[k]);
      if (nbd[k] == 2) ys[k] = std::min(ys[k], high[k]);
    }
    dom.to_model(ys.data(), y.data());
    return true;
  };
  for (const std::vector<double>& d : dirs) {
    if (d.size() != n) continue;
    for (const double way : {1.0, -1.0}) {
      double last = f0;
      for (int k = BENT_FIRST; k <= BENT_LAST; ++k) {
        const double t = way * std::ldexp(1.0, k);
        for (std::size_t i = 0; i < n; ++i) y[i] = x[i] + t * d[i];
        if (!inside()) break;
        const double f = obj.evaluate({y.data(), n});
        if (obj.refused() || !std::isfinite(f)) break;
        last = f;
        if (2.0 * (f0 - f) > out.fall) {
          out.fall = 2.0 * (f0 - f);
          out.lowest = y;
        }
        if (f > f0 + BENT_RISE) break;
      }
      out.far_fall = std::max(out.far_fall, 2.0 * (f0 - last));
    }
  }
  return out;
}

}  // namespace vt
