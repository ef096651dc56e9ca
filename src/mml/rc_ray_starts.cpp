// Starts along the ray of a Ramsay-curve density's coefficients (rc_ray_starts.h).
#include "mml/rc_ray_starts.h"

#include <algorithm>
#include <cmath>

#include "mml/lbfgsb.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

// Whether x has the coefficients of a Ramsay curve of one dimension and one
// group, every one a parameter of the vector.
bool has_coefficients(const IrtModel& m, const std::vector<double>& x) {
  // The size check comes first because coefficient() indexes x by positions that are only compared
  // with npar below.
  if (m.bsord <= 0 || m.D != 1 || m.nknot <= 0 || m.NG != 1 || static_cast<int>(x.size()) != m.npar) return false;
  for (int j = 0; j < m.nknot; ++j) {
    const int32_t c = m.knots[static_cast<std::size_t>(j)];
    if (c < 1 || c > m.npar) return false;
  }
  return true;
}

// Valid only once has_coefficients has passed: the 1-based position from knots is used without a
// range check.
double& coefficient(const IrtModel& m, std::vector<double>& x, int j) {
  return x[static_cast<std::size_t>(m.knots[static_cast<std::size_t>(j)] - 1)];
}

}  // namespace

void rc_collapsed_ends::note(const std::vector<double>& x, double m2ll) {
  if (!std::isfinite(m2ll) || !has_coefficients(m_, x)) return;
  bool large = false;
  for (int j = 0; j < m_.nknot; ++j) {
    const double c = x[static_cast<std::size_t>(m_.knots[static_cast<std::size_t>(j)] - 1)];
    if (!std::isfinite(c)) return;
    // One coefficient beyond the bound is enough: (25, 0.5, -3) counts as large, (20, 20, 20) does
    // not.
    large = large || std::abs(c) > RC_RAY_LARGE;
  }
  for (const double v : x)
    if (!std::isfinite(v)) return;
  if (!large) return;
  // The end recorded first stands for its value: with 5000.0 held, a later 4999.9995 is dropped
  // although it is slightly lower.
  for (const end& e : ends_)
    if (std::abs(e.m2ll - m2ll) <= RC_RAY_SAME) return;
  // Inserting before the first higher end keeps the list sorted. With 100, 101 and 103 held, 102
  // goes in before 103, which then drops off the back.
  const auto at = std::find_if(ends_.begin(), ends_.end(), [&](const end& e) { return m2ll < e.m2ll; });
  if (at == ends_.end() && static_cast<int>(ends_.size()) >= RC_RAY_ENDS) return;
  ends_.insert(at, end{x, m2ll});
  if (static_cast<int>(ends_.size()) > RC_RAY_ENDS) ends_.pop_back();
}

void rc_collapsed_ends::note_printed(const double* x, double m2ll) {
  if (m_.npar <= 0) return;
  std::vector<double> y(x, x + m_.npar);
  if (!has_coefficients(m_, y)) return;
  // The standardisation is undone before note, so RC_RAY_LARGE is applied on the same scale for
  // both kinds of end.
  double mean = 0.0, sd = 1.0;
  rc_printed_scale(m_, y.data(), mean, sd);
  xdrcnorm_inverse(m_, y.data(), mean, sd);
  note(y, m2ll);
}

void rc_ray_starts(const mml_setup& s, const rc_collapsed_ends& collapsed, const iymat& IY, const dymat& DY,
                   const rc_keep_end& keep) {
  const IrtModel& m = s.model;
  // The ends are copied first: keep may record the runs' ends in collapsed.
  const std::vector<rc_collapsed_ends::end> ends = collapsed.ends();
  // At most 3 ends times 2 scales, so six runs; with nothing recorded there are none.
  for (const rc_collapsed_ends::end& e : ends)
    for (const double scale : RC_RAY_SCALES) {
      std::vector<double> x = e.x;
      // Coefficients (40, -8) start at (10, -2) and then at (80, -16). note admitted only ends
      // with valid coefficient positions, so no check is repeated here.
      for (int j = 0; j < m.nknot; ++j) coefficient(m, x, j) *= scale;
      double f[2] = {0.0, 0.0};
      int iterations = 0;
      if (lbfgsb_from(s, x.data(), f, iterations, 0, s.opt.itenor, IY, DY).end != lbfgsb_end::refused)
        keep(x, f, iterations, "L-BFGS-B FROM AN END WHOSE DENSITY LIES ON A FEW NODES, ITS COEFFICIENTS SCALED");
    }
}

}  // namespace vt
