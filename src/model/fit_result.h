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
// decides (the writers print it and decide nothing).
enum class est_end { converged, not_converged };

}  // namespace vt
