// The bounded parameters at the end of an estimation: the candidates of the
// profile test beyond its own reach (bound_end.h).
#include "mml/bound_end.h"

#include <algorithm>
#include <cmath>

#include "mml/lbfgsb.h"
#include "mml/stop_verdict.h"
#include "model/param_domain.h"

namespace vt {

namespace {

// A role the listing marks on its bound (every bounded role but a threshold gap).
bool marked_role(ParamRole r) {
  return r == ParamRole::asymptote || r == ParamRole::scale || r == ParamRole::variance;
}

// Where ON_BOUND of an entry's bound counts as on it (the mark's own reach).
constexpr double ON_BOUND = 1.0e-7;

// The distance of entry k of the optimiser vector y from its nearer bound
// (positive inside); lower tells whether that bound is the lower one.
double bound_gap(const std::vector<int>& nbd, const std::vector<double>& low, const std::vector<double>& high,
                 const std::vector<double>& y, std::size_t k, bool& lower) {
  const double below = nbd[k] == 1 || nbd[k] == 2 ? y[k] - low[k] : HUGE_VAL;
  const double above = nbd[k] == 2 || nbd[k] == 3 ? high[k] - y[k] : HUGE_VAL;
  lower = below <= above;
  return std::min(below, above);
}

}  // namespace

bound_candidates bound_candidates_at(mml_objective& obj, const double* at_stop, const double* x) {
  bound_candidates out;
  const param_domain& dom = obj.domain();
  const int np = obj.model().npar;
  const stop_gradient end = stop_gradient_at(obj, x);
  if (np <= 0 || !end.ok) return out;
  std::vector<int> nbd;
  std::vector<double> low, high;
  dom.bounds(nbd, low, high);
  // The distance of entry k of the optimiser vector y from its nearer bound,
  // and the component of the gradient g at x that pushes it toward that bound.
  auto gap = [&](const std::vector<double>& y, std::size_t k, double& outward) {
    bool lower = true;
    const double d = bound_gap(nbd, low, high, y, k, lower);
    outward = lower ? end.gt[k] : -end.gt[k];
    return d;
  };
  // The stop's optimiser vector, and which entries the hold would set on a bound there.
  std::vector<double> stop_y;
  std::vector<char> stop_held;
  const IrtModel& m = obj.model();
  std::vector<char> seen(static_cast<std::size_t>(np), 0);
  for (int c = 1; c <= np; ++c) {
    const int p = m.mapped(c) - 1;
    if (p < 0 || p >= np) continue;
    const std::size_t k = static_cast<std::size_t>(p);
    if (seen[k] || !marked_role(dom.role(c)) || nbd[k] == 0) continue;
    seen[k] = 1;
    double outward = 0.0;
    const double d = gap(end.xt, k, outward);
    if (d > PROFILE_NEAR && d <= SETTLE_NEAR && 2.0 * outward * d > PROFILE_SLACK) out.far.push_back(p);
    if (d > ON_BOUND || at_stop == nullptr) continue;
    // On the bound at x: where was it at the stop?
    if (stop_y.empty()) {
      const stop_gradient at = stop_gradient_at(obj, at_stop);
      if (!at.ok) return out;
      stop_y = at.xt;
      stop_held = at.held;
    }
    if (gap(stop_y, k, outward) > ON_BOUND && !stop_held[k]) out.set_on.push_back(p);
  }
  return out;
}

bool profile_bounds_end(const mml_setup& s, mml_objective& obj, const std::vector<double>& at_stop, double* x,
                        double* fout, int& iter) {
  const bool stop_given = at_stop.size() == static_cast<std::size_t>(std::max(s.model.npar, 0));
  const bound_candidates b = bound_candidates_at(obj, stop_given ? at_stop.data() : nullptr, x);
  return lbfgsb_profile_bounds(s, obj, x, fout, iter, b.far, b.set_on);
}

bool hold_left_bounds(mml_objective& obj, double* x, double* fout) {
  const IrtModel& m = obj.model();
  const int np = m.npar;
  if (np <= 0 || m.bsord > 0) return false;
  const param_domain& dom = obj.domain();
  std::vector<int> nbd, left;
  std::vector<double> low, high, xs(static_cast<std::size_t>(np));
  dom.bounds(nbd, low, high);
  if (!dom.to_optimiser(x, xs.data())) return false;
  // The distance of a marked entry from its nearer bound; only an entry
  // within the hold's reach but off the bound asks for the gradient.
  auto gap = [&](std::size_t k) {
    bool lower = true;
    return bound_gap(nbd, low, high, xs, k, lower);
  };
  bool any = false;
  for (int c = 1; c <= np && !any; ++c) {
    const int p = m.mapped(c) - 1;
    if (p < 0 || p >= np || !marked_role(dom.role(c)) || nbd[static_cast<std::size_t>(p)] == 0) continue;
    const double d = gap(static_cast<std::size_t>(p));
    any = d > ON_BOUND && d <= PROFILE_NEAR;
  }
  if (!any) return false;
  const stop_gradient end = stop_gradient_at(obj, x);
  if (!end.ok) return false;
  std::vector<char> seen(static_cast<std::size_t>(np), 0);
  for (int c = 1; c <= np; ++c) {
    const int p = m.mapped(c) - 1;
    if (p < 0 || p >= np) continue;
    const std::size_t k = static_cast<std::size_t>(p);
    if (seen[k] || !marked_role(dom.role(c)) || nbd[k] == 0 || !end.held[k]) continue;
    seen[k] = 1;
    if (gap(k) > ON_BOUND) left.push_back(p);
  }
  return !left.empty() && lbfgsb_held_beside_free(obj, x, fout, left, HELD_BUDGET);
}

bool end_bounds(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter, bool may_settle,
                const std::function<bool()>& maximum) {
  bool settled = false, profile = false;
  std::vector<double> at_stop;
  if (may_settle && s.model.bsord == 0 && near_a_bound(obj.domain(), x)) {
    const bool passed = maximum();
    at_stop.assign(x, x + s.model.npar);
    settled = passed && lbfgsb_settle_bounds(s, obj, x, fout, iter);
    profile = passed;
  }
  // A parameter that ends within reach of a bound of its range, pushed
  // outward, stands exactly there (marked, and held by the standard errors).
  bool held = hold_on_bounds(obj, x, fout[1]) || settled;
  held = (profile && profile_bounds_end(s, obj, at_stop, x, fout, iter)) || held;
  held = (s.model.bsord == 0 && hold_left_bounds(obj, x, fout)) || held;
  return held;
}

}  // namespace vt
