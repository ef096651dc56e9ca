// The relative gradient test at a stop and the free-lower-asymptote question
// (stop_gradient.h).
#include "mml/stop_gradient.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "mml/bound_reach.h"
#include "model/param_domain.h"

namespace vt {

stop_gradient stop_gradient_at(mml_objective& obj, const double* x) {
  const IrtModel& m = obj.model();
  const int np = m.npar;
  const std::size_t n = static_cast<std::size_t>(std::max(np, 1));
  stop_gradient sg;
  sg.g.assign(n, 0.0);
  const std::span<const double> xv{x, static_cast<std::size_t>(np)};
  // The optimiser's own last point gives f and g without a new pass.
  if (!obj.last_gradient(xv, sg.f, sg.g)) {
    if (obj.shape_caches() != 0) return sg;
    sg.f = obj.evaluate(xv, sg.g.data());
    if (obj.refused()) return sg;
  }
  if (!std::isfinite(sg.f)) return sg;
  sg.ok = true;
  sg.held.assign(n, 0);
  // The optimisers' own coordinates (ordered thresholds as gaps, correlations
  // through their factor) and the gradient by them, from the estimation's
  // description of the free parameters; the model's where x has none.
  const param_domain& dom = obj.domain();
  sg.xt.assign(n, 0.0);
  sg.gt.assign(n, 0.0);
  const bool mapped = dom.to_optimiser(x, sg.xt.data());
  if (mapped) {
    std::vector<std::pair<int, int>> seen;
    dom.gradient_to_optimiser(sg.xt.data(), sg.g.data(), sg.gt.data(), seen);
  } else {
    std::copy(x, x + np, sg.xt.begin());
    sg.gt = sg.g;
  }
  auto pos = [&](int32_t c) { return c > 0 && c <= np ? m.mapped(c) - 1 : -1; };
  // A parameter within reach of a bound of its range and pushed outward is held there.
  for (int c = 1; c <= np; ++c) {
    const int k = pos(c);
    if (k < 0) continue;
    const ParamRole role = dom.role(c);
    if (role == ParamRole::gap && !mapped) continue;
    const role_range rr = mapped ? dom.range(c - 1) : dom.model_range(c - 1);
    if (rr.nbd == 0) continue;
    const double v = sg.xt[static_cast<std::size_t>(k)], d = sg.gt[static_cast<std::size_t>(k)];
    const double high = rr.nbd == 2 ? rr.high : HUGE_VAL;
    if (v - rr.low <= NEAR_BOUND && d > 0.0) sg.held[static_cast<std::size_t>(k)] = 1;
    if (high - v <= NEAR_BOUND && d < 0.0) sg.held[static_cast<std::size_t>(k)] = 2;
  }
  return sg;
}

double stop_relative_gradient(mml_objective& obj, const double* x) {
  const stop_gradient sg = stop_gradient_at(obj, x);
  if (!sg.ok) return HUGE_VAL;
  return relative_gradient(sg.gt.data(), sg.xt.data(), obj.model().npar, sg.f, sg.held);
}

double stop_relative_gradient(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY) {
  mml_objective obj(m, IY, DY);
  return stop_relative_gradient(obj, x);
}

double relative_gradient(const double* g, const double* x, int n, double f, const std::vector<char>& skip) {
  double r = 0.0;
  const double fs = std::max(std::fabs(f), 1.0);
  for (int i = 0; i < n; ++i) {
    if (i < static_cast<int>(skip.size()) && skip[static_cast<std::size_t>(i)]) continue;
    if (!std::isfinite(g[i])) return HUGE_VAL;
    r = std::max(r, std::fabs(g[i]) * std::max(std::fabs(x[i]), 1.0) / fs);
  }
  return r;
}

bool has_free_lower_asymptote(const IrtModel& m) {
  if (m.npar <= 0 || m.mlevel > 0 || m.bsord > 0) return false;
  for (int r = 1; r <= std::min(m.NG * m.NI, MAXROW); ++r) {
    if (!m.row_active(r)) continue;
    for (int s = 1; s <= m.nslots; ++s) {
      const int32_t c = m.code(r, s);
      if (c > 0 && c <= m.npar && slot_role(m, r, s) == ParamRole::asymptote) return true;
    }
  }
  return false;
}

}  // namespace vt
