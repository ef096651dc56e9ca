// The quadrature grid written out from its formula (independently of the program's
// own grid builder): NQ nodes equally spaced on [-B, B], normal weights.
#pragma once
#include <cmath>

#include "core/fstr.h"
#include "core/records.h"

namespace vt_test {

inline void make_grid(int nq, double B) {
  vt::irtspe.NQ = nq;
  const double step = 2.0 * B / (nq - 1);
  for (int k = 1; k <= nq; ++k) {
    const double x = -B + (k - 1) * step;
    vt::intgra.XQ(k) = x;
    vt::intgra.WQ(k) = step * std::exp(-x * x / 2) / vt::f32(2.5066282749176025);
  }
}

}  // namespace vt_test
