// Questions about the person covariates on the slopes at a point (cov_slopes.h).
#include "model/cov_slopes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/irf.h"

namespace vt {
namespace {

// The sum E of a case's covariate terms of the slopes over the counted cases:
// each case's (its frequency and E) and the first two moments by the
// frequencies.
struct slope_terms {
  bool ok = false;
  std::vector<std::pair<double, double>> cases = {};  // (frequency, E)
  double w = 0.0, s1 = 0.0, s2 = 0.0;
};

// The DY column of subject covariate k (1-based): after the continuous
// variables and the item covariates.
int scov_column(const IrtModel& m, int k) { return m.ncont + m.nicov + k; }

// Whether the model's effects on the slopes are each free (and there is one).
bool effects_free(const IrtModel& m) {
  if (m.nscov <= 0 || m.mlevel > 0 || m.bsord > 0 || m.npar <= 0) return false;
  for (int k = 1; k <= m.nscov && k <= static_cast<int>(m.scovcd.size()); ++k) {
    const int32_t c = m.scovcd[static_cast<std::size_t>(k - 1)];
    if (c <= 0 || c > m.npar) return false;
  }
  return true;
}

slope_terms terms_at(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY) {
  slope_terms t;
  if (!effects_free(m) || scov_column(m, m.nscov) > DY.cols) return t;
  for (int p = 1; p <= IY.rows && p <= DY.rows; ++p) {
    const double w = IY(p, m.NI + 1);
    if (!(w > 0.0)) continue;
    double e = 0.0;
    for (int k = 1; k <= m.nscov; ++k) e += m.val(m.scovcd[static_cast<std::size_t>(k - 1)], x) * DY(p, scov_column(m, k));
    t.cases.emplace_back(w, e);
    t.w += w;
    t.s1 += w * e;
    t.s2 += w * e * e;
  }
  t.ok = t.w > 0.0 && std::isfinite(t.s2);
  return t;
}

// Calls f(position in x) once for each free parameter that the covariates'
// term of the slopes adds to.
template <class F>
void each_slope_param(const IrtModel& m, F f) {
  std::vector<char> seen(static_cast<std::size_t>(m.npar) + 1, 0);
  for (int j = 1; j <= std::min(m.NG * m.NI, MAXROW); ++j) {
    if (!m.row_active(j)) continue;
    int slot[FAMILY_MAXK], sign[FAMILY_MAXK];
    const int n = slot_absorbers(m, j, true, slot, sign);
    for (int i = 0; i < n; ++i) {
      const int32_t c = m.code(j, slot[i]);
      if (c <= 0 || c > m.npar || seen[static_cast<std::size_t>(c)]) continue;
      seen[static_cast<std::size_t>(c)] = 1;
      f(m.mapped(c) - 1);
    }
  }
}

}  // namespace

bool covariate_slope_turns(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY) {
  const slope_terms t = terms_at(m, x, IY, DY);
  if (!t.ok) return false;
  bool turns = false;
  each_slope_param(m, [&](int at) {
    bool below = false, above = false;
    for (const auto& [w, e] : t.cases) {
      below = below || x[at] + e < 0.0;
      above = above || x[at] + e > 0.0;
    }
    turns = turns || (below && above);
  });
  return turns;
}

std::vector<double> slopes_without_covariates(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY) {
  const slope_terms t = terms_at(m, x, IY, DY);
  if (!t.ok) return {};
  double far = 0.0;
  for (const auto& [w, e] : t.cases)
    if (std::fabs(e) > std::fabs(far)) far = e;
  std::vector<double> y(x, x + m.npar);
  each_slope_param(m, [&](int at) {
    const double a = x[at];
    const double ms = a * a + 2.0 * a * t.s1 / t.w + t.s2 / t.w;
    y[static_cast<std::size_t>(at)] = std::copysign(std::sqrt(std::max(ms, 0.0)), a + far);
  });
  for (int k = 1; k <= m.nscov; ++k) y[static_cast<std::size_t>(m.mapped(m.scovcd[static_cast<std::size_t>(k - 1)]) - 1)] = 0.0;
  return y;
}

std::vector<std::vector<double>> covariate_ends_reflected(const IrtModel& m, const double* x, const iymat& IY,
                                                           const dymat& DY) {
  std::vector<std::vector<double>> starts;
  const slope_terms t = terms_at(m, x, IY, DY);
  if (!t.ok) return starts;
  double mean = 0.0;
  int n = 0;
  each_slope_param(m, [&](int at) {
    mean += x[at];
    ++n;
  });
  if (n == 0) return starts;
  mean /= n;
  for (int k = 1; k <= m.nscov; ++k) {
    const int col = scov_column(m, k);
    const int g = m.mapped(m.scovcd[static_cast<std::size_t>(k - 1)]) - 1;
    // The counted cases with the smallest and the largest value of the
    // covariate (t.cases holds the counted cases in order).
    int lo = 0, hi = 0;
    double zlo = HUGE_VAL, zhi = -HUGE_VAL;
    for (int p = 1, c = 0; p <= IY.rows && p <= DY.rows; ++p) {
      if (!(IY(p, m.NI + 1) > 0.0)) continue;
      const double z = DY(p, col);
      if (z < zlo) zlo = z, lo = c;
      if (z > zhi) zhi = z, hi = c;
      ++c;
    }
    for (const auto& [at, z] : {std::pair{lo, zlo}, std::pair{hi, zhi}}) {
      if (!(z != 0.0) || !std::isfinite(z)) continue;
      const double e = t.cases[static_cast<std::size_t>(at)].second;
      std::vector<double> y(x, x + m.npar);
      y[static_cast<std::size_t>(g)] = x[g] - 2.0 * (mean + e) / z;
      starts.push_back(std::move(y));
    }
  }
  return starts;
}

}  // namespace vt
