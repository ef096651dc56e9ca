/*
 * Turns a parameter vector x into a fitted two-level model and derives trait means and variances
 * from it. tl_fit fills one tl_fitted; mean, design and variance then only read it, so they may be
 * called per record in any order. tl_trait_moments runs the whole path: it fits once, then passes
 * over the records twice, since the spread of the fixed parts needs their mean first.
 */
#include "model/twolevel_trait.h"

#include <algorithm>
#include <cmath>

#include "model/param.h"
#include "numeric/matrix.h"

namespace vt {

tl_fitted tl_fit(const IrtModel& m, const double* x) {
  tl_fitted t;
  // The clamps keep every later loop over b and s inside the MAXDIM and MAXSLT arrays.
  const int L = std::clamp(m.mlnb, 0, MAXDIM - 1), M = std::clamp(m.mlnw, 0, MAXSLT);
  t.L = L;
  t.M = M;
  t.c0 = m.ncont;
  t.clcol = m.ncont + m.nmlcov + 1;
  twolevel_terms(m, x, L, M, t.G, t.wcol);
  t.sigma = m.mldvar == 0 ? 1.0 : m.val(m.mldvar, x);
  // A coefficient is random when its diagonal code of T is not 0; the diagonal
  // holds variances, the entries below it correlations.
  for (int b = 1; b <= L; ++b)
    if (m.corr_code(corr_position(b, b)) != 0) t.rb[t.nr++] = b - 1;
  const int nr = t.nr;
  double sd[MAXDIM];
  for (int d = 0; d < nr; ++d) {
    const double v = m.val(m.corr_code(corr_position(t.rb[d] + 1, t.rb[d] + 1)), x);
    // A negative variance marks the model invalid, but the root is taken of 0 so that no NaN
    // enters T.
    t.valid = t.valid && v >= 0.0;
    sd[d] = std::sqrt(std::max(v, 0.0));
  }
  for (int d = 0; d < nr; ++d)
    for (int e = 0; e < nr; ++e) {
      // Correlations are read from the lower triangle, so the larger coefficient number goes
      // first. Variances 4 and 9 with correlation 0.5 give 2 * 3 * 0.5 = 3.
      const int hi = std::max(t.rb[d], t.rb[e]) + 1, lo = std::min(t.rb[d], t.rb[e]) + 1;
      const double r = d == e ? 1.0 : m.val(m.corr_code(corr_position(hi, lo)), x);
      t.T[d * nr + e] = sd[d] * sd[e] * r;
    }
  // Cholesky factor of T; a T that is not positive semi-definite is no model.
  if (nr > 0 && t.valid) {
    double l[MAXDIM * MAXDIM];
    int nullty = 0, ifault = 0;
    cholesky(t.T, nr, l, nullty, ifault);
    t.valid = ifault == 0;
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j <= i; ++j) t.A[i * nr + j] = l[j * nr + i];  // l is column-major
  }
  return t;
}

double tl_fitted::mean(const dymat& DY, int p) const {
  // A column or record outside DY counts as 0, so mean can be called with an empty matrix.
  auto cv = [&](int c) { return c >= 1 && c <= DY.cols && p <= DY.rows ? DY(p, c) : 0.0; };
  double mu = 0.0;
  for (int b = 0; b < L; ++b) {
    double B = 0.0;
    for (int s = 0; s < std::max(M, 1); ++s) B += G[b][s] * (s == 0 ? 1.0 : wcol[b][s] > 0 ? cv(wcol[b][s]) : 0.0);
    mu += (b == 0 ? 1.0 : cv(c0 + b)) * B;
  }
  return mu;
}

void tl_fitted::design(const dymat& DY, int p, double* z) const {
  for (int d = 0; d < nr; ++d) {
    const int b = rb[d], c = c0 + b;
    z[d] = b == 0 ? 1.0 : c >= 1 && c <= DY.cols && p <= DY.rows ? DY(p, c) : 0.0;
  }
}

double tl_fitted::variance(const double* z) const {
  double v = sigma * sigma;
  // The full square is summed, so each covariance counts twice. With sigma 1, T = (4 3; 3 9) and z
  // = (1, 2): 1 + 4 + 12 + 36 = 53.
  for (int d = 0; d < nr; ++d)
    for (int e = 0; e < nr; ++e) v += z[d] * T[d * nr + e] * z[e];
  return v;
}

int tl_clusters(const tl_fitted& t, const dymat& DY, int np, std::vector<int>& starts) {
  return twolevel_cluster_starts(t.clcol, DY, np, starts);
}

tl_moments tl_trait_moments(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY) {
  const tl_fitted t = tl_fit(m, x);
  const int NI = m.NI;
  double sw = 0.0, s1 = 0.0, s2 = 0.0, sv = 0.0, z[MAXDIM];
  for (int p = 1; p <= IY.rows; ++p) {
    const double w = IY.cols > NI ? IY(p, NI + 1) : 1.0;
    const double f = t.mean(DY, p);
    t.design(DY, p, z);
    sw += w;
    s1 += w * f;
    sv += w * t.variance(z);
  }
  tl_moments r;
  if (!(sw > 0.0)) {
    // No records: the trait of a case without covariates.
    for (int d = 0; d < t.nr; ++d) z[d] = t.rb[d] == 0 ? 1.0 : 0.0;
    r.mean = t.mean(dymat{}, 1);
    r.sd = std::sqrt(t.variance(z));
    return r;
  }
  r.mean = s1 / sw;
  for (int p = 1; p <= IY.rows; ++p) {
    const double w = IY.cols > NI ? IY(p, NI + 1) : 1.0;
    const double d = t.mean(DY, p) - r.mean;
    s2 += w * d * d;
  }
  // Fixed parts 0 and 2 with equal weights and conditional variance 1 give 1 + 1 = 2, so sd is
  // about 1.414.
  r.sd = std::sqrt(std::max(sv / sw + s2 / sw, 0.0));
  return r;
}

}  // namespace vt
