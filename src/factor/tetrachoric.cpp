// Tetrachoric correlations by the cosine-pi approximation with a
// margin-dependent exponent on the odds ratio (a refinement of the classical
// cos(pi / (1 + sqrt(odds ratio))) formula): r = cos(pi / (1 + w^c)).
#include "factor/tetrachoric.h"

#include <algorithm>
#include <cmath>

#include "core/records.h"

namespace vt {

double tetcrw(double t11, double t12, double t21, double t22) {
  const double n = t11 + t12 + t21 + t22;
  if (!(n > 0.0)) return 0.0;
  const double m = std::min({t11 + t12, t11 + t21, t12 + t22, t21 + t22});
  const double q = 0.5 - m / n;
  const double c = (1.0 - (q * q + std::fabs(t12 - t21) / (5.0 * n))) / 2.0;
  const double w = std::pow((t22 + 0.5) * (t11 + 0.5) / ((t21 + 0.5) * (t12 + 0.5)), c);
  return std::cos(mthcon.PI2 / 2.0 / (1.0 + w));
}

void polybnw(int nc, int n, const int32_t* iy, int ld, const int32_t* weight, double dmiss, double* R,
             double* tables, int32_t* cat) {
  const long np = static_cast<long>(nc) * (nc + 1) / 2;
  std::fill(tables, tables + 4 * np, 0.0);
  // Table of pair (i, j), j <= i (1-based): t(cj, ci) at tables[4 (pos - 1) + 2 (ci - 1) + cj - 1].
  for (int c = 0; c < n; ++c) {
    const double w = static_cast<double>(weight[c]);
    if (w <= 0.0 || w >= dmiss) continue;
    for (int i = 0; i < nc; ++i) {
      const int32_t r = iy[static_cast<long>(i) * ld + c];
      cat[i] = (r == 0 || r == 1) ? r + 1 : 0;
    }
    for (int i = 1; i <= nc; ++i) {
      if (cat[i - 1] == 0) continue;
      double* row = tables + 4L * (static_cast<long>(i) * (i - 1) / 2);
      for (int j = 1; j < i; ++j)
        if (cat[j - 1] != 0) row[4 * (j - 1) + 2 * (cat[i - 1] - 1) + cat[j - 1] - 1] += w;
    }
  }
  for (int i = 1; i <= nc; ++i)
    for (int j = 1; j <= i; ++j) {
      const long pos = static_cast<long>(i) * (i - 1) / 2 + j - 1;
      const double* t = tables + 4 * pos;
      // t[0] = t(1, 1), t[1] = t(2, 1), t[2] = t(1, 2), t[3] = t(2, 2)
      R[pos] = i == j ? 1.0 : tetcrw(t[0], t[2], t[1], t[3]);
    }
}

}  // namespace vt
