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

bool hold_on_bounds(mml_objective& obj, double* x, double& m2ll) {
  const IrtModel& m = obj.model();
  const param_domain& dom = obj.domain();
  const int np = m.npar;
  if (np <= 0) return false;
  for (int k = 0; k < np; ++k)
    if (!std::isfinite(x[k])) return false;
  const bool rc = m.bsord > 0 && m.D == 1;
  std::vector<double> xe = likelihood_values(m, x);
  const stop_gradient sg = stop_gradient_at(obj, xe.data());
  if (!sg.ok) return false;
  // The optimiser vector (ordered thresholds as gaps) where the model has no
  // correlation map; else the model values, gaps left as they are.
  const bool by_gaps = dom.no_factor_map() && !rc;
  std::vector<double> xs(x, x + np);
  if (by_gaps) dom.to_optimiser(x, xs.data());
  // The entries to set on a bound, with their bound values.
  std::vector<std::pair<std::size_t, double>> moves;
  for (int c = 1; c <= np; ++c) {
    const std::size_t k = static_cast<std::size_t>(m.mapped(c) - 1);
    if (k >= sg.held.size() || !sg.held[k]) continue;
    const ParamRole role = dom.role(c);
    // Only the asymptotes keep their values under a Ramsay curve's rescaling.
    if (rc && role != ParamRole::asymptote) continue;
    if (role == ParamRole::gap && !by_gaps) continue;
    const role_range rr = by_gaps ? dom.range(c - 1) : dom.model_range(c - 1);
    const double v = sg.held[k] == 1 ? rr.low : rr.high;
    if (xs[k] != v) moves.emplace_back(k, v);
  }
  if (moves.empty()) return false;
  // -2 log L with the moves of set made (into xm); NaN where the likelihood refuses it.
  std::vector<double> g(static_cast<std::size_t>(np));
  auto m2ll_with = [&](const std::vector<std::pair<std::size_t, double>>& set, std::vector<double>& xm) {
    std::vector<double> t = xs;
    for (const auto& [k, v] : set) t[k] = v;
    xm.assign(static_cast<std::size_t>(np), 0.0);
    if (by_gaps) dom.to_model(t.data(), xm.data());
    else xm = t;
    xe = likelihood_values(m, xm.data());
    const double f = obj.evaluate({xe.data(), static_cast<std::size_t>(np)}, g.data());
    return obj.refused() ? NAN : 2.0 * f;
  };
  // On the bound the likelihood must be at least as high: where it is lower,
  // the maximum lies between (the gradient turns before the bound), and the
  // estimates stay where the optimiser left them. Where setting them all
  // raises -2 log L, each is set alone in turn and kept where it does not:
  // one parameter's step to its bound can overshoot its maximum (the
  // likelihood of an asymptote is steep near its bound) while another's
  // lands on its maximum.
  const double most = 2.0 * sg.f + HOLD_SLACK;
  std::vector<double> xm;
  double f2 = m2ll_with(moves, xm);
  if (!(f2 <= most)) {
    if (moves.size() == 1) return false;
    std::vector<std::pair<std::size_t, double>> kept;
    std::vector<double> xt;
    for (const auto& mv : moves) {
      auto trial = kept;
      trial.push_back(mv);
      const double ft = m2ll_with(trial, xt);
      if (!(ft <= most)) continue;
      kept = std::move(trial);
      xm = xt;
      f2 = ft;
    }
    if (kept.empty()) return false;
  }
  std::copy(xm.begin(), xm.end(), x);
  m2ll = f2;
  return true;
}

bool near_a_bound(const param_domain& dom, const double* x) {
  const int np = dom.size();
  std::vector<double> xs(static_cast<std::size_t>(std::max(np, 0)));
  for (int k = 0; k < np; ++k)
    if (!std::isfinite(x[k])) return false;
  if (np <= 0 || !dom.to_optimiser(x, xs.data())) return false;
  std::vector<int> nbd;
  std::vector<double> low, high;
  dom.bounds(nbd, low, high);
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const int b = nbd[k];
    const double v = xs[k];
    if ((b == 1 || b == 2) && v > low[k] && v - low[k] <= SETTLE_NEAR) return true;
    if ((b == 2 || b == 3) && v < high[k] && high[k] - v <= SETTLE_NEAR) return true;
  }
  return false;
}

bool lbfgsb_settle_bounds(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter) {
  const int np = s.model.npar, left = s.opt.itenor - iter;
  if (np <= 0 || left <= 0 || !std::isfinite(fout[1]) || !near_a_bound(obj.domain(), x)) return false;
  lbfgsb_run run(np, TIGHT_LBFGSB_PAIRS, SETTLE_LBFGSB_FACTR, 0.0);
  std::vector<double> xt;
  double f[2] = {0.0, 0.0};
  int more = 0;
  const lbfgsb_result r = trial_run(obj, run, x, xt, f, more, iter, left);
  if (r.end == lbfgsb_end::refused || !(f[1] <= fout[1])) return false;
  std::copy(xt.begin(), xt.end(), x);
  fout[0] = f[0];
  fout[1] = f[1];
  iter += more;
  return true;
}

namespace {

// The entries of the optimiser vector xs that the listing marks on a bound
// (every bounded role but a threshold gap) within PROFILE_NEAR of a bound of
// their range but not on it (ON_BOUND, the mark's own reach).
std::vector<int> near_marked_bounds(const param_domain& dom, const std::vector<double>& xs) {
  std::vector<int> nbd, near;
  std::vector<double> low, high;
  dom.bounds(nbd, low, high);
  for (std::size_t k = 0; k < xs.size(); ++k) {
    if (dom.role(static_cast<int>(k) + 1) == ParamRole::gap) continue;
    const int b = nbd[k];
    const double below = xs[k] - low[k], above = high[k] - xs[k];
    if (((b == 1 || b == 2) && below > ON_BOUND && below <= PROFILE_NEAR) ||
        ((b == 2 || b == 3) && above > ON_BOUND && above <= PROFILE_NEAR))
      near.push_back(static_cast<int>(k));
  }
  return near;
}

}  // namespace

bool lbfgsb_profile_bounds(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter) {
  return lbfgsb_profile_bounds(s, obj, x, fout, iter, {}, {});
}

bool lbfgsb_profile_bounds(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter,
                           const std::vector<int>& far, const std::vector<int>& set_on) {
  const int np = s.model.npar, left = s.opt.itenor - iter;
  if (np <= 0 || left <= 0 || !finite_point(np, x, fout)) return false;
  const param_domain& dom = obj.domain();
  const std::size_t n = static_cast<std::size_t>(np);
  std::vector<double> xs(n);
  if (!dom.to_optimiser(x, xs.data())) return false;
  std::vector<int> near = near_marked_bounds(dom, xs);
  for (const int k : far)
    if (std::find(near.begin(), near.end(), k) == near.end()) near.push_back(k);
  if (near.empty() && set_on.empty()) return false;
  // The reference: the end of a run from the stop with every parameter free.
  std::vector<double> xf;
  double ff[2] = {0.0, 0.0};
  int used = 0;
  lbfgsb_run free_run(np, TIGHT_LBFGSB_PAIRS, TIGHT_LBFGSB_FACTR, 0.0);
  if (trial_run(obj, free_run, x, xf, ff, used, iter, left).end == lbfgsb_end::refused) return false;
  const double ref = std::min(ff[1], fout[1]);
  std::vector<int> nbd;
  std::vector<double> low, high;
  dom.bounds(nbd, low, high);
  // Whether entry u's bound beside the stop is the lower one of its range.
  auto lower = [&](std::size_t u) { return nbd[u] == 1 || (nbd[u] == 2 && xs[u] - low[u] <= high[u] - xs[u]); };
  // A run from the reference's end with the entries of held on the bound
  // beside the stop: its end into xt and f (its iterations counted) when it ran.
  auto pinned = [&](const std::vector<int>& held, std::vector<double>& xt, double* f) {
    std::vector<double> ys(n), start(n);
    if (used >= left || !dom.to_optimiser(xf.data(), ys.data())) return false;
    for (const int k : held) {
      const std::size_t u = static_cast<std::size_t>(k);
      ys[u] = lower(u) ? low[u] : high[u];
    }
    dom.to_model(ys.data(), start.data());
    lbfgsb_run run(np, TIGHT_LBFGSB_PAIRS, TIGHT_LBFGSB_FACTR, 0.0);
    int more = 0;
    const lbfgsb_result r = trial_run(obj, run, start.data(), xt, f, more, iter + used, left - used, &held);
    if (r.end == lbfgsb_end::refused) return false;
    used += more;
    return true;
  };
  // The same, kept when -2 log L there is not above the reference.
  auto on_bounds = [&](const std::vector<int>& held, std::vector<double>& xt, double* f) {
    return pinned(held, xt, f) && f[1] <= ref + PROFILE_SLACK;
  };
  auto take = [&](const std::vector<double>& xt, const double* f) {
    std::copy(xt.begin(), xt.end(), x);
    std::copy(f, f + 2, fout);
    iter += used;
    return true;
  };
  std::vector<double> xb;
  double fb[2] = {0.0, 0.0};
  bool kept = !near.empty() && on_bounds(near, xb, fb);
  if (!kept && near.size() > 1) {
    std::vector<int> held;
    for (const int k : near) {
      std::vector<int> trial = held;
      trial.push_back(k);
      std::vector<double> xt;
      double ft[2] = {0.0, 0.0};
      if (!on_bounds(trial, xt, ft)) continue;
      held = std::move(trial);
      xb = std::move(xt);
      std::copy(ft, ft + 2, fb);
      kept = true;
    }
  }
  if (kept) return take(xb, fb);
  // Entries the end set on their bound: the free run's end is kept where it
  // has left the bound with -2 log L lower than that of the run held there
  // (re-maximised, as the stop on the bound was not) by more than the slack:
  // the maximum lies inside.
  if (set_on.empty() || !(ff[1] < fout[1])) return false;
  std::vector<double> yf(n);
  if (!dom.to_optimiser(xf.data(), yf.data())) return false;
  const bool left_bound = std::any_of(set_on.begin(), set_on.end(), [&](int k) {
    const std::size_t u = static_cast<std::size_t>(k);
    return (lower(u) ? yf[u] - low[u] : high[u] - yf[u]) > ON_BOUND;
  });
  if (!left_bound || !pinned(set_on, xb, fb) || !(ff[1] < fb[1] - PROFILE_SLACK)) return false;
  return take(xf, ff);
}

bool lbfgsb_held_beside_free(mml_objective& obj, double* x, double* fout, const std::vector<int>& held, int budget) {
  const int np = obj.model().npar;
  if (np <= 0 || held.empty() || budget <= 0 || !finite_point(np, x, fout)) return false;
  const param_domain& dom = obj.domain();
  std::vector<double> ys(static_cast<std::size_t>(np)), start(ys.size());
  if (!dom.to_optimiser(x, ys.data())) return false;
  std::vector<int> nbd;
  std::vector<double> low, high;
  dom.bounds(nbd, low, high);
  for (const int k : held) {
    const std::size_t u = static_cast<std::size_t>(k);
    if (u >= ys.size() || nbd[u] == 0) return false;
    const bool lower = nbd[u] == 1 || (nbd[u] == 2 && ys[u] - low[u] <= high[u] - ys[u]);
    ys[u] = lower ? low[u] : high[u];
  }
  dom.to_model(ys.data(), start.data());
  // The same run twice from the stop, each with the same budget: free, and
  // with the entries held on their bounds.
  std::vector<double> xf, xb;
  double ff[2] = {0.0, 0.0}, fb[2] = {0.0, 0.0};
  int more = 0;
  lbfgsb_run free_run(np, TIGHT_LBFGSB_PAIRS, TIGHT_LBFGSB_FACTR, 0.0);
  if (trial_run(obj, free_run, x, xf, ff, more, 0, budget).end == lbfgsb_end::refused) return false;
  lbfgsb_run held_run(np, TIGHT_LBFGSB_PAIRS, TIGHT_LBFGSB_FACTR, 0.0);
  if (trial_run(obj, held_run, start.data(), xb, fb, more, 0, budget, &held).end == lbfgsb_end::refused) return false;
  if (!(fb[1] <= ff[1] + PROFILE_SLACK) || !(fb[1] <= fout[1] + PROFILE_SLACK)) return false;
  std::copy(xb.begin(), xb.end(), x);
  std::copy(fb, fb + 2, fout);
  return true;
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

held_marks held_at_end(const param_domain& dom, const double* x) {
  held_marks h;
  h.flags = dom.at_bound(x);
  h.gap = !dom.gaps_at_bound(x).empty();
  return h;
}

}  // namespace vt
