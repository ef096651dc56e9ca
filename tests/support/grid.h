// The quadrature grid written out from its formula (independently of the program's
// own grid builder): NQ nodes equally spaced on [-B, B], normal weights, in the
// records.
#pragma once

#include "core/records.h"
#include "support/model_builder.h"

namespace vt_test {

inline void make_grid(int nq, double B) {
  vt::irtspe.NQ = nq;
  grid_nodes(nq, B, vt::intgra.XQ.data(), vt::intgra.WQ.data());
}

}  // namespace vt_test
