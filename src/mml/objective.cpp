// The objective of the marginal-maximum-likelihood optimisers.
#include "mml/objective.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "mml/covariate_standardising.h"

namespace vt {

mml_objective::mml_objective(const IrtModel& m, const iymat& IY, const dymat& DY, objform cov_f, gradform cov_g)
    : m_(m), IY_(IY), DY_(DY), dom_(estimation_domain(m, IY, DY)), caches_(likform_uses_caches(m)) {
  w_.cov_f = cov_f;
  w_.cov_g = cov_g;
}

mml_objective::mml_objective(const mml_setup& s, const iymat& IY, const dymat& DY)
    : mml_objective(s.model, IY, DY, s.cov_f, s.cov_g) {}

int mml_objective::shape_caches() {
  if (!caches_) return 0;
  const int Q = m_.gridpts();
  try {
    farray_.shape(m_.NG * m_.NI, m_.C, Q);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  try {
    garray_.shape(m_, m_.NG * m_.NI, m_.C, Q);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  return 0;
}

bool mml_objective::cached_at(std::span<const double> x) const {
  return std::equal(x.begin(), x.end(), xf_.begin(), xf_.end());
}

void mml_objective::fill_values(const double* x) {
  makefarray(m_, x, farray_);
  xf_.assign(x, x + m_.npar);
}

double mml_objective::evaluate(std::span<const double> x, double* g) {
  double f = 0.0;
  if (g == nullptr) {
    if (caches_) fill_values(x.data());
    refused_ = girtfcnall(m_, w_, x.data(), f, IY_, DY_, farray_) == lik_refused;
    return f;
  }
  if (caches_) {
    fill_values(x.data());
    makegarray(m_, x.data(), garray_, &farray_);
  }
  refused_ = girtfgall(m_, w_, x.data(), f, g, IY_, DY_, farray_, garray_) == lik_refused;
  if (refused_) {
    xg_.clear();
    xr_.clear();
  } else {
    xr_.assign(x.begin(), x.end());
    xg_.assign(x.begin(), x.end());
    gg_.assign(g, g + x.size());
    fg_ = f;
  }
  return f;
}

bool mml_objective::last_gradient(std::span<const double> x, double& f, std::span<double> g) const {
  if (xg_.empty() || !std::equal(x.begin(), x.end(), xg_.begin(), xg_.end()) || g.size() < gg_.size()) return false;
  f = fg_;
  std::copy(gg_.begin(), gg_.end(), g.begin());
  return true;
}

void mml_objective::gradient(std::span<const double> x, std::span<double> g) {
  if (caches_) {
    if (!cached_at(x)) fill_values(x.data());
    makegarray(m_, x.data(), garray_, &farray_);
  }
  std::fill(g.begin(), g.end(), 0.0);
  refused_ = girtgdnall(m_, w_, x.data(), g.data(), IY_, DY_, farray_, garray_) == lik_refused;
  if (refused_) xr_.clear();
  else xr_.assign(x.begin(), x.end());
}

const pcache* mml_objective::posterior_counts(std::span<const double> x) {
  if (select_likform(m_) != likform::one) return nullptr;
  if (!std::equal(x.begin(), x.end(), xr_.begin(), xr_.end())) {
    std::vector<double> g(x.size());
    evaluate(x, g.data());
    if (refused_) return nullptr;
  }
  const pcache& P = w_.P;
  const std::size_t n = static_cast<std::size_t>(P.nrow) * P.ncat * P.npt;
  if (w_.R.size() < n) return nullptr;
  counts_.shape(P.nrow, P.ncat, P.npt);
  std::copy(w_.R.begin(), w_.R.begin() + static_cast<std::ptrdiff_t>(n), counts_.v.begin());
  return &counts_;
}

mapped_objective::mapped_objective(mml_objective& obj, double* x)
    : obj_(obj), m_(obj.model()), x_(x), gx_(static_cast<std::size_t>(std::max(m_.npar, 1))) {}

void mapped_objective::evaluate(std::vector<double>& xs, double& f, double* g) {
  const int np = m_.npar;
  const param_domain& dom = obj_.domain();
  dom.to_model(xs.data(), x_);
  if (lbfgsb_watcher) lbfgsb_watcher(xs.data(), x_, np);
  if (g == nullptr) {
    f = obj_.evaluate({x_, static_cast<std::size_t>(np)});
    refused = obj_.refused();
    return;
  }
  f = obj_.evaluate({x_, static_cast<std::size_t>(np)}, gx_.data());
  if (obj_.refused()) {
    refused = true;
    std::fill(g, g + np, 0.0);
    return;
  }
  dom.gradient_to_optimiser(xs.data(), gx_.data(), g, links_);
}

bool mapped_objective::reuse(std::vector<double>& xs, double& f, double* g) {
  const int np = m_.npar;
  const param_domain& dom = obj_.domain();
  dom.to_model(xs.data(), x_);
  // A two-level evaluation starts each cluster's mode search from its last
  // mode, so that it may differ from the kept one in the last digits: it is
  // made again, as the run always made it.
  if (m_.mlevel > 0) return false;
  if (!obj_.last_gradient({x_, static_cast<std::size_t>(np)}, f, gx_)) return false;
  refused = false;
  dom.gradient_to_optimiser(xs.data(), gx_.data(), g, links_);
  return true;
}

free_objective::free_objective(mml_objective& obj, double* x, bool with_gradient)
    : dom_(obj.domain()),
      mapped_(obj, x),
      xs_(static_cast<std::size_t>(std::max(obj.size(), 1))),
      gs_(xs_.size()),
      with_gradient_(with_gradient) {}

double free_objective::value(const double* y) {
  dom_.from_free(y, xs_.data());
  double f = 0.0;
  // A value asked for right after another value whose gradient went unused
  // (the differences of a gradient check, a second trial of a step) is
  // evaluated alone.
  const bool with = with_gradient_ && armed_;
  armed_ = false;
  if (!with) {
    mapped_.evaluate(xs_, f, nullptr);
    return f;
  }
  const std::size_t n = xs_.size();
  mapped_.evaluate(xs_, f, gs_.data());
  kept_point& k = kept_[next_];
  next_ = 1 - next_;
  k.y.assign(y, y + n);
  k.g.resize(n);
  dom_.free_gradient(y, gs_.data(), k.g.data());
  k.valid = !mapped_.refused;
  return f;
}

void free_objective::gradient(const double* y, double* g) {
  armed_ = true;
  const std::size_t n = xs_.size();
  for (const kept_point& k : kept_)
    if (k.valid && std::equal(y, y + n, k.y.begin(), k.y.end())) {
      std::copy(k.g.begin(), k.g.end(), g);
      return;
    }
  dom_.from_free(y, xs_.data());
  double f = 0.0;
  mapped_.evaluate(xs_, f, gs_.data());
  dom_.free_gradient(y, gs_.data(), g);
}

UncFcn uncmin_value(free_objective& obj) {
  // A point where -log L is not a number (a density or a probability that
  // overflows far from the data) is no lower point: UNCMIN sees +infinity
  // there and shrinks its step, where a NaN would pass its descent tests.
  return [&obj](int, const double* y, double& f) {
    f = obj.value(y);
    if (std::isnan(f)) f = HUGE_VAL;
  };
}

UncGrad uncmin_gradient(free_objective& obj) {
  return [&obj](int, const double* y, double* g) { obj.gradient(y, g); };
}

psqp_callbacks psqp_callbacks_of(mapped_objective& obj, const psqp_stat_rec& counters, std::vector<double>& lowest,
                                 LineWriter trace) {
  // The lowest objective of each iteration (the minimiser counts an iteration
  // before its evaluations).
  auto note = [&counters, &lowest](double f) {
    const std::size_t k = static_cast<std::size_t>(std::max(counters.NIT, 0));
    if (lowest.size() <= k) lowest.resize(k + 1, lowest.empty() ? f : lowest.back());
    if (f < lowest[k]) lowest[k] = f;
  };
  // Each objective is evaluated with its gradient (the same value to the
  // bit): the gradient the minimiser asks for next at the same point, as it
  // does after most of its evaluations (each accepted step), is then the one
  // kept, one pass over the patterns where a pass for the value and another
  // for the gradient ran; a trial point it rejects costs the gradient's
  // share more.
  struct last_point {
    std::vector<double> xs, g;
    double f = 0.0;
    bool have = false;
  };
  auto last = std::make_shared<last_point>();
  auto value = [&obj, note, last](int n, const double* x, double& f) {
    last->xs.assign(x, x + n);
    last->g.resize(static_cast<std::size_t>(n));
    obj.evaluate(last->xs, f, last->g.data());
    last->f = f;
    last->have = !obj.refused;
    note(f);
  };
  auto gradient = [&obj, note, last](int n, const double* x, double* g) {
    if (last->have && std::equal(x, x + n, last->xs.begin(), last->xs.end())) {
      std::copy(last->g.begin(), last->g.end(), g);
      note(last->f);
      return;
    }
    last->xs.assign(x, x + n);
    double f = 0.0;
    obj.evaluate(last->xs, f, g);
    last->have = false;
    note(f);
  };
  return psqp_callbacks{value, gradient, [](int, int, const double*, double&) {},
                        [](int, int, const double*, double*) {}, std::move(trace)};
}

}  // namespace vt
