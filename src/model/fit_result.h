// What an estimation says about its fit and its end, shared by the estimators
// that produce it and the writers that print it.
#pragma once
#include <cmath>

namespace vt {

// The information criteria of a fit: -2 log L plus 2p (AIC), p ln n (BIC) and
// p ln n + p (CAIC), for p free parameters and n cases.
struct fit_criteria {
  double aic = 0.0, bic = 0.0, caic = 0.0;
};
inline fit_criteria criteria_of(double m2ll, int npar, double n) {
  const double p = npar, lnn = std::log(n);
  return {m2ll + 2.0 * p, m2ll + p * lnn, m2ll + p * lnn + p};
}

// How an estimation ended, as the estimation's own verdict on its stop
// decides (the writers print it and decide nothing): failed where the -2 log L
// or an estimate is not a finite number, whatever the optimiser reported.
enum class est_end { converged, not_converged, failed };

// True when fit[1] and the np estimates x are all finite.
inline bool estimates_finite(const double* x, const double* fit, int np) {
  if (!std::isfinite(fit[1])) return false;
  for (int i = 0; i < np; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

// The end an estimation reports: its verdict, unless its result is not finite.
inline est_end settled_end(est_end verdict, const double* x, const double* fit, int np) {
  return estimates_finite(x, fit, np) ? verdict : est_end::failed;
}

}  // namespace vt
