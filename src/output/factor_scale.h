// The scale of the factors at the estimates, as the figures derived from the
// slopes (the loadings of the tables and the plot data) read it.
#pragma once
#include <algorithm>

#include "model/irt_model.h"

namespace vt {

// The correlation of factors e and f of model m at x: 1 on the diagonal, 0
// between uncorrelated factors.
inline double factor_correlation(const IrtModel& m, int e, int f, const double* x) {
  if (e == f) return 1.0;
  if (!m.correlated() || x == nullptr) return 0.0;
  const int hi = std::max(e, f), lo = std::min(e, f), p = hi * (hi - 1) / 2 + lo;
  return p <= static_cast<int>(m.crcod.size()) ? m.val(m.corr_code(p), x) : 0.0;
}

}  // namespace vt
