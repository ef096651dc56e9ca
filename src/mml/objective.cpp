// The objective of the marginal-maximum-likelihood optimisers.
#include "mml/objective.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vt {

mml_objective::mml_objective(const IrtModel& m, const iymat& IY, const dymat& DY, objform cov_f, gradform cov_g)
    : m_(m), IY_(IY), DY_(DY), caches_(likform_uses_caches(m)) {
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
    makegarray(m_, x.data(), garray_);
  }
  refused_ = girtfgall(m_, w_, x.data(), f, g, IY_, DY_, farray_, garray_) == lik_refused;
  return f;
}

void mml_objective::gradient(std::span<const double> x, std::span<double> g) {
  if (caches_) {
    if (!cached_at(x)) fill_values(x.data());
    makegarray(m_, x.data(), garray_);
  }
  std::fill(g.begin(), g.end(), 0.0);
  refused_ = girtgdnall(m_, w_, x.data(), g.data(), IY_, DY_, farray_, garray_) == lik_refused;
}

UncFcn uncmin_value(mml_objective& obj) {
  // A point where -log L is not a number (a density or a probability that
  // overflows far from the data) is no lower point: UNCMIN sees +infinity
  // there and shrinks its step, where a NaN would pass its descent tests.
  return [&obj](int n, const double* x, double& f) {
    f = obj.evaluate({x, static_cast<std::size_t>(n)});
    if (std::isnan(f)) f = HUGE_VAL;
  };
}

UncGrad uncmin_gradient(mml_objective& obj) {
  return [&obj](int n, const double* x, double* g) {
    obj.gradient({x, static_cast<std::size_t>(n)}, {g, static_cast<std::size_t>(n)});
  };
}

psqp_callbacks psqp_callbacks_of(mml_objective& obj, const psqp_stat_rec& counters, std::vector<double>& lowest,
                                 LineWriter trace) {
  auto value = [&obj, &counters, &lowest](int n, const double* x, double& f) {
    f = obj.evaluate({x, static_cast<std::size_t>(n)});
    // The minimiser counts an iteration before its evaluations.
    const std::size_t k = static_cast<std::size_t>(std::max(counters.NIT, 0));
    if (lowest.size() <= k) lowest.resize(k + 1, lowest.empty() ? f : lowest.back());
    if (f < lowest[k]) lowest[k] = f;
  };
  auto gradient = [&obj, value](int n, const double* x, double* g) {
    const std::span<const double> xs{x, static_cast<std::size_t>(n)};
    // The gradient of the cached form reads the objective's caches at x:
    // evaluate them again when the last objective was taken elsewhere.
    if (obj.uses_caches() && !obj.cached_at(xs)) {
      double f = 0.0;
      value(n, x, f);
    }
    obj.gradient(xs, {g, static_cast<std::size_t>(n)});
  };
  return psqp_callbacks{value, gradient, [](int, int, const double*, double&) {},
                        [](int, int, const double*, double*) {}, std::move(trace)};
}

}  // namespace vt
