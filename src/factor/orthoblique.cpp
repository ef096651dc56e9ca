// Orthoblique family: the raw varimax start by planar sweeps (Kaiser's angle
// formula) that keeps its transformation matrix, and the primary-factor pattern
// and correlations of a set of reference axes (Harris and Kaiser's orthoblique
// transformation), with the principal axes that give loadings without an
// extraction the factor scales of that transformation.
#include <algorithm>
#include <cmath>

#include "core/io.h"
#include "factor/rotations.h"
#include "numeric/decomp.h"
#include "numeric/matrix.h"

namespace vt {

// Collects in one pass the four sums from which ortob forms the varimax angle of a pair of
// columns.
void mxsp(const double* x, const double* y, double& A, double& B, double& C, double& D, int n) {
  A = B = C = D = 0.0;
  for (int i = 0; i < n; ++i) {
    const double u = x[i] * x[i] - y[i] * y[i], v = 2.0 * x[i] * y[i];
    A += u;
    B += v;
    C += u * u - v * v;
    D += 2.0 * u * v;
  }
}

void mxar(double* x, double* y, double c, double s, int n) {
  for (int i = 0; i < n; ++i) {
    // Both old values are saved first, since each new one needs the two of them.
    const double xi = x[i], yi = y[i];
    x[i] = c * xi + s * yi;
    y[i] = c * yi - s * xi;
  }
}

// On return L is the input times T, apart from the row scaling, which is neither recorded in T nor
// undone.
void ortob(int nvar, int m, double* L, double* T, double row_power, double col_power) {
  auto l = [&](int i, int j) -> double& { return L[long(j - 1) * nvar + (i - 1)]; };
  for (int j = 0; j < m * m; ++j) T[j] = 0.0;
  for (int j = 0; j < m; ++j) T[long(j) * m + j] = 1.0;
  if (col_power < 0.9999) {
    for (int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (int i = 1; i <= nvar; ++i) s += l(i, j) * l(i, j);
      if (s <= 0.0) continue;  // an all-zero column stays as it is, with T(j,j) = 1
      // The factor turns a column sum of squares s into s^col_power: s = 4 with power 0.5 is
      // scaled by 0.707 to a sum of 2, and power 0 gives unit length.
      const double f = std::pow(s, 0.5 * col_power - 0.5);
      for (int i = 1; i <= nvar; ++i) l(i, j) *= f;
      T[long(j - 1) * m + (j - 1)] = f;
    }
  }
  if (row_power < 0.9999) {
    // The row sums are taken after the column scaling, so exchanging the two steps would change
    // the result.
    for (int i = 1; i <= nvar; ++i) {
      double s = 0.0;
      for (int j = 1; j <= m; ++j) s += l(i, j) * l(i, j);
      if (s <= 0.0) continue;
      const double f = std::pow(s, 0.5 * row_power - 0.5);
      for (int j = 1; j <= m; ++j) l(i, j) *= f;
    }
  }
  for (int sweep = 1; sweep <= 200; ++sweep) {
    bool moved = false;
    for (int j = 1; j < m; ++j)
      for (int k = j + 1; k <= m; ++k) {
        double a, b, c, d;
        double* x = L + long(j - 1) * nvar;
        double* y = L + long(k - 1) * nvar;
        mxsp(x, y, a, b, c, d, nvar);
        // The loadings (1,1) and (1,-1) give a = b = d = 0 and c = -8, hence atan2 = pi and a turn
        // of pi/4, which leaves (1.414, 0) and (0, -1.414).
        const double th = 0.25 * std::atan2(d - 2.0 * a * b / nvar, c - (a * a - b * b) / nvar);
        // Small turns are still applied; they only do not ask for another sweep.
        if (std::fabs(th) > 1.0e-4) moved = true;
        const double cs = std::cos(th), sn = std::sin(th);
        mxar(x, y, cs, sn, nvar);
        mxar(T + long(j - 1) * m, T + long(k - 1) * m, cs, sn, m);
      }
    if (!moved) break;
  }
}

void ftpcd(int nvar, int m, const double* A, double* P, double* T, double* U, double* PHI,
           double* d, int32_t* piv) {
  auto t = [&](int i, int j) -> double& { return T[long(j - 1) * m + (i - 1)]; };
  auto u = [&](int i, int j) -> double& { return U[long(j - 1) * m + (i - 1)]; };
  for (int j = 1; j <= m; ++j) {
    double s = 0.0;
    for (int i = 1; i <= m; ++i) s += t(i, j) * t(i, j);
    if (s <= 0.0) continue;  // a zero axis stays unscaled
    s = std::sqrt(s);
    for (int i = 1; i <= m; ++i) t(i, j) /= s;
  }
  // The inversion works in place, and T itself is needed again below.
  for (int k = 0; k < m * m; ++k) U[k] = T[k];
  int ier = 0;
  invsqm(U, m, 1.0e-15, ier, piv, -1, listing_writer());
  for (int j = 1; j <= m; ++j) {
    double s = 0.0;
    for (int l = 1; l <= m; ++l) s += u(j, l) * u(j, l);
    if (s <= 0.0) {
      d[j - 1] = 0.0;
      continue;
    }
    s = std::sqrt(s);
    d[j - 1] = 1.0 / s;
    for (int l = 1; l <= m; ++l) u(j, l) /= s;
    // Row j of the inverse is divided by its length and column j of T multiplied by it, so the
    // product of the two stays the identity and P times U still reproduces A.
    for (int i = 1; i <= m; ++i) t(i, j) *= s;
  }
  for (int j = 1; j <= m; ++j)
    for (int k = 1; k <= j; ++k) {
      double s = 0.0;
      for (int l = 1; l <= m; ++l) s += u(j, l) * u(k, l);
      // The rows of U have unit length by now, so these products are correlations with 1 on the
      // diagonal.
      PHI[long(k - 1) * m + (j - 1)] = s;
      PHI[long(j - 1) * m + (k - 1)] = s;
    }
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= nvar; ++i) {
      double s = 0.0;
      for (int l = 1; l <= m; ++l) s += A[long(l - 1) * nvar + (i - 1)] * t(l, j);
      P[long(j - 1) * nvar + (i - 1)] = s;
    }
}

// u and fs are divisors, so no element used may be zero. A is replaced by the rotated loadings.
void orthoblique(int nvar, int m, double* A, const double* u, const double* fs, double* PHI, rot_work& w,
                 int unit) {
  double* R = w.Q.data();
  double* wf = w.vm4.data();
  for (int j = 0; j < m; ++j) wf[j] = fs[j];
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < nvar; ++i) {
      R[long(j) * nvar + i] = u[i] * A[long(j) * nvar + i];
      A[long(j) * nvar + i] = R[long(j) * nvar + i] / wf[j];
    }
  // With gamma 0 and no row normalisation this is a plain quartimax rotation of the rescaled
  // loadings.
  orthog(A, nvar, m, 0.0, 1.0e-5f, 50, false, w.vn1.data(), w.vm1.data(), w.vm2.data(), w.vn2.data(), unit);
  mltrff(A, R, w.M.data(), nvar, m, m);              // H = A'R
  mlfftr(w.M.data(), w.M.data(), PHI, m, m, m);      // PHI = H H'
  for (int j = 0; j < m; ++j) {
    // The square roots of the diagonal of PHI go into the loadings; PHI itself is left unscaled,
    // with the squares of wf on its diagonal.
    wf[j] = std::sqrt(PHI[long(j) * m + j]);
    for (int i = 0; i < nvar; ++i) A[long(j) * nvar + i] = wf[j] * A[long(j) * nvar + i] / u[i];
  }
}

// Turns A to the eigenvectors of A'A, which makes its columns orthogonal; scale then holds their
// lengths, the roots of the eigenvalues.
void principal_axes(int nvar, int m, double* A, double* scale, rot_work& w) {
  double* P = w.P.data();
  mlptrn(P, A, nvar, m);
  int ierr = 0;
  eigsym(m, m, m * (m + 1) / 2, P, w.vm1.data(), 1, w.V.data(), w.vm2.data(), w.vm3.data(), ierr);
  mtxp(nvar, m, m, A, w.V.data(), w.L.data(), nvar, m, m, m, nvar, m);
  // This copies the whole of w.L, so A must have room for at least that many elements.
  std::copy(w.L.begin(), w.L.end(), A);
  for (int j = 0; j < m; ++j) {
    const double lam = w.vm1[j];
    scale[j] = lam > 0.0 ? std::sqrt(lam) : 1.0;  // a null axis keeps scale 1
  }
}

}  // namespace vt
