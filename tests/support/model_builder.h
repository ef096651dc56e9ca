// Models built field by field for the tests of the numerical core, without the
// run's records: the sizes and defaults of a model whose pattern is still all
// zero (every item row active, the identity parameter map, an empty fixed-value
// table, no groups beyond the first), and small setters for items, codes and
// the quadrature grid written out from its formula.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/constants.h"
#include "core/fstr.h"
#include "model/irt_model.h"

namespace vt_test {

// NQ nodes equally spaced on [-B, B] with normal weights: X[k-1], W[k-1].
inline void grid_nodes(int nq, double B, double* X, double* W) {
  const double step = 2.0 * B / (nq - 1);
  for (int k = 1; k <= nq; ++k) {
    const double x = -B + (k - 1) * step;
    X[k - 1] = x;
    W[k - 1] = step * std::exp(-x * x / 2) / vt::f32(2.5066282749176025);
  }
}

// A model of NI items, C categories at most, D dimensions and NG groups with
// every code 0 (item types none: set them with item()).
inline vt::IrtModel blank_model(int NI, int C, int D, int NG = 1) {
  using vt::MAXROW, vt::MAXSLT, vt::MAXQ;
  vt::IrtModel m;
  m.NI = NI;
  m.NG = NG;
  m.C = C;
  m.D = D;
  m.nslots = std::min(2 * C + D + 3, MAXSLT);
  m.type.assign(static_cast<std::size_t>(NI), vt::ItemKind::none);
  m.ncat.assign(static_cast<std::size_t>(NI), 0);
  m.pat.assign(static_cast<std::size_t>(MAXROW) * MAXSLT, 0);
  m.active.assign(MAXROW, 1);
  m.icovcd.assign(static_cast<std::size_t>(MAXROW) * 10, 0);
  m.gcovcd.assign(static_cast<std::size_t>(MAXROW) * 10, 0);
  for (int c = 1; c <= 600; ++c) m.map1.push_back(c);
  m.fixed.assign(600, 0.0);
  m.scovcd.assign(10, 0);
  m.npatg.assign(static_cast<std::size_t>(NG), 0);
  m.gmncod.assign(static_cast<std::size_t>(NG), 0);
  m.gsdcod.assign(static_cast<std::size_t>(NG), 0);
  m.crcod.assign(468, 0);
  m.XQ.assign(MAXQ, 0.0);
  m.WQ.assign(MAXQ, 0.0);
  m.knots.assign(50, 0);
  return m;
}

// Item i of type code t (the model-file numbers: 11..14 binary, 2..5 polytomous)
// with K categories.
inline void item(vt::IrtModel& m, int i, int t, int K) {
  m.type[static_cast<std::size_t>(i - 1)] = vt::item_kind_of(t);
  m.ncat[static_cast<std::size_t>(i - 1)] = K;
}
// The code of slot s of item row j.
inline int32_t& code(vt::IrtModel& m, int j, int s) {
  return m.pat[static_cast<std::size_t>(j - 1) * vt::MAXSLT + (s - 1)];
}
// Entry k of the fixed-value table (code -k-1 reads it).
inline double& fixed(vt::IrtModel& m, int k) { return m.fixed[static_cast<std::size_t>(k - 1)]; }
// The grid of grid_nodes.
inline void grid(vt::IrtModel& m, int nq, double B) {
  m.NQ = nq;
  grid_nodes(nq, B, m.XQ.data(), m.WQ.data());
}

}  // namespace vt_test
