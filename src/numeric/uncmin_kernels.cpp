// Minimiser kernels: secant updates of the model Hessian, the perturbed
// Cholesky factorisation, finite differences, the QR update and small
// triangular solvers and products.
#include <algorithm>
#include <cmath>

#include "numeric/uncmin.h"
#include "numeric/uncmin_detail.h"

namespace vt {
using unc::m1;
using unc::v1;

double r8_epsilon() {
  double e = 1.0;
  while (1.0 + e / 2.0 > 1.0) e /= 2.0;
  return e;
}

double r8vec_dot(int n, const double* a, const double* b) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

double r8vec_norm_l2(int n, const double* a) { return std::sqrt(r8vec_dot(n, a, a)); }

void sclmul(int n, double s, const double* v, double* z) {
  for (int i = 0; i < n; ++i) z[i] = s * v[i];
}

// y = L x, L the lower triangle with the diagonal of a.
void mvmltl(int nr, int n, const double* a_, const double* x_, double* y_) {
  auto a = m1(a_, nr);
  auto x = v1(x_);
  auto y = v1(y_);
  for (int i = 1; i <= n; ++i) {
    double s = 0.0;
    for (int j = 1; j <= i; ++j) s += a(i, j) * x(j);
    y(i) = s;
  }
}

// y = L' x.
void mvmltu(int nr, int n, const double* a_, const double* x_, double* y_) {
  auto a = m1(a_, nr);
  auto x = v1(x_);
  auto y = v1(y_);
  for (int i = 1; i <= n; ++i) {
    double s = 0.0;
    for (int j = i; j <= n; ++j) s += a(j, i) * x(j);
    y(i) = s;
  }
}

// y = A x, A symmetric with its lower triangle and diagonal stored.
void mvmlts(int nr, int n, const double* a_, const double* x_, double* y_) {
  auto a = m1(a_, nr);
  auto x = v1(x_);
  auto y = v1(y_);
  for (int i = 1; i <= n; ++i) {
    double s = 0.0;
    for (int j = 1; j <= i; ++j) s += a(i, j) * x(j);
    for (int j = i + 1; j <= n; ++j) s += a(j, i) * x(j);
    y(i) = s;
  }
}

// Solves L x = b (x may be b).
void forslv(int nr, int n, const double* a_, double* x_, const double* b_) {
  auto a = m1(a_, nr);
  auto x = v1(x_);
  auto b = v1(b_);
  for (int i = 1; i <= n; ++i) {
    double s = b(i);
    for (int j = 1; j < i; ++j) s -= a(i, j) * x(j);
    x(i) = s / a(i, i);
  }
}

// Solves L' x = b (x may be b).
void bakslv(int nr, int n, const double* a_, double* x_, const double* b_) {
  auto a = m1(a_, nr);
  auto x = v1(x_);
  auto b = v1(b_);
  for (int i = n; i >= 1; --i) {
    double s = b(i);
    for (int j = i + 1; j <= n; ++j) s -= a(j, i) * x(j);
    x(i) = s / a(i, i);
  }
}

void lltslv(int nr, int n, const double* a, double* x, const double* b) {
  forslv(nr, n, a, x, b);
  bakslv(nr, n, a, x, x);
}

// Rows i and i+1 of an upper Hessenberg matrix exchanged, columns i..n.
void qraux1(int nr, int n, double* r_, int i) {
  auto r = m1(r_, nr);
  for (int j = i; j <= n; ++j) std::swap(r(i, j), r(i + 1, j));
}

// Rotation of rows i and i+1 (columns i..n) with cosine a/h and sine b/h,
// h = sqrt(a^2 + b^2).
void qraux2(int nr, int n, double* r_, int i, double a, double b) {
  auto r = m1(r_, nr);
  double h = std::sqrt(a * a + b * b);
  double c = a / h;
  double s = b / h;
  for (int j = i; j <= n; ++j) {
    double y = r(i, j);
    double z = r(i + 1, j);
    r(i, j) = c * y - s * z;
    r(i + 1, j) = s * y + c * z;
  }
}

// The factor R in the upper triangle of a becomes the triangular factor of
// R + u v': rotations reduce u to a multiple of e_1 (R turns upper Hessenberg),
// the rank-one term is added to the first row, and rotations restore the
// triangle.
void qrupdt(int nr, int n, double* a_, double* u_, const double* v_) {
  auto a = m1(a_, nr);
  auto u = v1(u_);
  auto v = v1(v_);
  int k = n;
  while (k > 1 && u(k) == 0.0) --k;
  for (int i = k - 1; i >= 1; --i) {
    if (u(i) == 0.0) {
      qraux1(nr, n, a_, i);
      u(i) = u(i + 1);
    } else {
      qraux2(nr, n, a_, i, u(i), -u(i + 1));
      u(i) = std::sqrt(u(i) * u(i) + u(i + 1) * u(i + 1));
    }
  }
  for (int j = 1; j <= n; ++j) a(1, j) += u(1) * v(j);
  for (int i = 1; i < k; ++i) {
    if (a(i, i) == 0.0)
      qraux1(nr, n, a_, i);
    else
      qraux2(nr, n, a_, i, a(i, i), -a(i + 1, i));
  }
}

void hsnint(int nr, int n, double* a_, const double* sx_, int method) {
  auto a = m1(a_, nr);
  auto sx = v1(sx_);
  for (int j = 1; j <= n; ++j) {
    a(j, j) = method == 3 ? sx(j) * sx(j) : sx(j);
    for (int i = j + 1; i <= n; ++i) a(i, j) = 0.0;
  }
}

void choldc(int nr, int n, double* a_, double diagmx, double tol, double& addmax) {
  auto a = m1(a_, nr);
  addmax = 0.0;
  double aminl = std::sqrt(diagmx * tol);
  double amnlsq = aminl * aminl;
  for (int j = 1; j <= n; ++j) {
    double sum = 0.0;
    for (int k = 1; k < j; ++k) sum += a(j, k) * a(j, k);
    double tmp = a(j, j) - sum;
    if (tmp >= amnlsq) {
      a(j, j) = std::sqrt(tmp);
    } else {
      // Pivot too small: raise it to the largest element below it (at least amnlsq).
      double offmax = 0.0;
      for (int i = j + 1; i <= n; ++i) offmax = std::max(offmax, std::fabs(a(i, j)));
      if (offmax <= amnlsq) offmax = amnlsq;
      a(j, j) = std::sqrt(offmax);
      addmax = std::max(addmax, offmax - tmp);
    }
    for (int i = j + 1; i <= n; ++i) {
      double s = 0.0;
      for (int k = 1; k < j; ++k) s += a(i, k) * a(j, k);
      a(i, j) = (a(i, j) - s) / a(j, j);
    }
  }
}

void chlhsn(int nr, int n, double* a_, double epsm, const double* sx_, double* udiag_) {
  auto a = m1(a_, nr);
  auto sx = v1(sx_);
  auto udiag = v1(udiag_);
  // Work on the scaled Hessian D^-1 H D^-1.
  for (int j = 1; j <= n; ++j)
    for (int i = j; i <= n; ++i) a(i, j) /= sx(i) * sx(j);
  double tol = std::sqrt(epsm);
  double diagmx = a(1, 1);
  double diagmn = a(1, 1);
  for (int i = 2; i <= n; ++i) {
    diagmx = std::max(diagmx, a(i, i));
    diagmn = std::min(diagmn, a(i, i));
  }
  double posmax = std::max(diagmx, 0.0);
  if (diagmn <= posmax * tol) {
    double amu = tol * (posmax - diagmn) - diagmn;
    if (amu == 0.0) {
      double offmax = 0.0;
      for (int j = 1; j < n; ++j)
        for (int i = j + 1; i <= n; ++i) offmax = std::max(offmax, std::fabs(a(i, j)));
      amu = offmax == 0.0 ? 1.0 : offmax * (1.0 + tol);
    }
    for (int i = 1; i <= n; ++i) a(i, i) += amu;
    diagmx += amu;
  }
  // Keep the matrix in the upper triangle and udiag while the lower one is factored.
  for (int j = 1; j <= n; ++j) {
    udiag(j) = a(j, j);
    for (int i = j + 1; i <= n; ++i) a(j, i) = a(i, j);
  }
  double addmax = 0.0;
  choldc(nr, n, a_, diagmx, tol, addmax);
  if (addmax > 0.0) {
    // Not safely positive definite: shift the diagonal by a Gershgorin-based amount.
    for (int j = 1; j <= n; ++j) {
      a(j, j) = udiag(j);
      for (int i = j + 1; i <= n; ++i) a(i, j) = a(j, i);
    }
    double evmin = 0.0;
    double evmax = a(1, 1);
    for (int i = 1; i <= n; ++i) {
      double offrow = 0.0;
      for (int j = 1; j < i; ++j) offrow += std::fabs(a(i, j));
      for (int j = i + 1; j <= n; ++j) offrow += std::fabs(a(j, i));
      evmin = std::min(evmin, a(i, i) - offrow);
      evmax = std::max(evmax, a(i, i) + offrow);
    }
    double sdd = tol * (evmax - evmin) - evmin;
    double amu = std::min(sdd, addmax);
    for (int i = 1; i <= n; ++i) {
      a(i, i) += amu;
      udiag(i) = a(i, i);
    }
    choldc(nr, n, a_, 0.0, tol, addmax);
  }
  // Back to the variables' own scale.
  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) a(i, j) *= sx(i);
    for (int i = 1; i < j; ++i) a(i, j) *= sx(i) * sx(j);
    udiag(j) *= sx(j) * sx(j);
  }
}

namespace {

// s = xpls - x, y = gpls - g and s'y; false when s'y is too small against |s| |y|
// for a safe (positive definite) update.
bool secant_pair(int n, const double* x, const double* g, const double* xpls,
                 const double* gpls, double epsm, double* s, double* y, double& sy) {
  for (int i = 0; i < n; ++i) {
    s[i] = xpls[i] - x[i];
    y[i] = gpls[i] - g[i];
  }
  sy = r8vec_dot(n, s, y);
  return !(sy < std::sqrt(epsm) * r8vec_norm_l2(n, s) * r8vec_norm_l2(n, y));
}

// True when y already equals Hs within the noise of the gradients (no update).
bool model_fits(int n, const double* y, const double* hs, const double* g, const double* gpls,
                double rnf, int iagflg) {
  double reltol = iagflg == 0 ? std::sqrt(rnf) : rnf;
  for (int i = 0; i < n; ++i) {
    double tol = reltol * std::max(std::fabs(g[i]), std::fabs(gpls[i]));
    if (std::fabs(y[i] - hs[i]) >= tol) return false;
  }
  return true;
}

}  // namespace

void secunf(int nr, int n, const double* x_, const double* g_, double* a_, const double* udiag_,
            const double* xpls_, const double* gpls_, double epsm, int itncnt, double rnf,
            int iagflg, bool& noupdt, double* s_, double* y_, double* t_) {
  auto a = m1(a_, nr);
  auto udiag = v1(udiag_);
  auto y = v1(y_);
  auto t = v1(t_);
  // The Hessian kept beside the factor comes back into the lower triangle first,
  // so the next factorisation sees it whether or not it is updated.
  for (int j = 1; j <= n; ++j) {
    a(j, j) = udiag(j);
    for (int i = j + 1; i <= n; ++i) a(i, j) = a(j, i);
  }
  if (itncnt == 1) noupdt = true;
  double den1 = 0.0;
  if (!secant_pair(n, x_, g_, xpls_, gpls_, epsm, s_, y_, den1)) return;
  mvmlts(nr, n, a_, s_, t_);
  double den2 = r8vec_dot(n, s_, t_);
  if (noupdt) {
    // First update: scale H so that s'Hs matches s'y.
    double gam = den1 / den2;
    den2 = gam * den2;
    for (int j = 1; j <= n; ++j) {
      t(j) *= gam;
      for (int i = j; i <= n; ++i) a(i, j) *= gam;
    }
    noupdt = false;
  }
  if (model_fits(n, y_, t_, g_, gpls_, rnf, iagflg)) return;
  for (int j = 1; j <= n; ++j)
    for (int i = j; i <= n; ++i) a(i, j) += y(i) * y(j) / den1 - t(i) * t(j) / den2;
}

void secfac(int nr, int n, const double* x_, const double* g_, double* a_, const double* xpls_,
            const double* gpls_, double epsm, int itncnt, double rnf, int iagflg, bool& noupdt,
            double* s_, double* y_, double* u_, double* w_) {
  auto a = m1(a_, nr);
  auto y = v1(y_);
  auto u = v1(u_);
  auto w = v1(w_);
  if (itncnt == 1) noupdt = true;
  double den1 = 0.0;
  if (!secant_pair(n, x_, g_, xpls_, gpls_, epsm, s_, y_, den1)) return;
  mvmltu(nr, n, a_, s_, u_);  // u = L's
  double den2 = r8vec_dot(n, u_, u_);
  double alp = std::sqrt(den1 / den2);
  if (noupdt) {
    // First update: scale L so that s'Hs matches s'y.
    for (int j = 1; j <= n; ++j) {
      u(j) *= alp;
      for (int i = j; i <= n; ++i) a(i, j) *= alp;
    }
    noupdt = false;
    den2 = den1;
    alp = 1.0;
  }
  mvmltl(nr, n, a_, u_, w_);  // w = L L's = Hs
  if (model_fits(n, y_, w_, g_, gpls_, rnf, iagflg)) return;
  for (int i = 1; i <= n; ++i) w(i) = y(i) - alp * w(i);
  alp = 1.0 / std::sqrt(den1 * den2);
  for (int i = 1; i <= n; ++i) u(i) *= alp;
  // Move L' into the upper triangle (R; zeros below it), update R + u w',
  // copy the new factor back.
  for (int i = 2; i <= n; ++i)
    for (int j = 1; j < i; ++j) {
      a(j, i) = a(i, j);
      a(i, j) = 0.0;
    }
  qrupdt(nr, n, a_, u_, w_);
  for (int i = 2; i <= n; ++i)
    for (int j = 1; j < i; ++j) a(i, j) = a(j, i);
}

void fstofd(int nr, int m, int n, double* xpls_, const UncVecFcn& fcn, const double* fpls_,
            double* a_, const double* sx_, double rnoise, double* fhat_, int icase) {
  auto xpls = v1(xpls_);
  auto fpls = v1(fpls_);
  auto a = m1(a_, nr);
  auto sx = v1(sx_);
  auto fhat = v1(fhat_);
  double sq = std::sqrt(rnoise);
  for (int j = 1; j <= n; ++j) {
    double stepsz = sq * std::max(std::fabs(xpls(j)), 1.0 / sx(j));
    double xtmpj = xpls(j);
    xpls(j) = xtmpj + stepsz;
    fcn(n, xpls_, fhat_);
    xpls(j) = xtmpj;
    for (int i = 1; i <= m; ++i) a(i, j) = (fhat(i) - fpls(i)) / stepsz;
  }
  if (icase != 3 || n == 1) return;
  for (int j = 1; j < n; ++j)
    for (int i = j + 1; i <= n; ++i) a(i, j) = (a(i, j) + a(j, i)) / 2.0;
}

void fstocd(int n, double* x_, const UncFcn& fcn, const double* sx_, double rnf, double* g_) {
  auto x = v1(x_);
  auto sx = v1(sx_);
  auto g = v1(g_);
  double third = std::cbrt(rnf);
  for (int i = 1; i <= n; ++i) {
    double stepi = third * std::max(std::fabs(x(i)), 1.0 / sx(i));
    double xtempi = x(i);
    double fplus = 0.0;
    double fminus = 0.0;
    x(i) = xtempi + stepi;
    fcn(n, x_, fplus);
    x(i) = xtempi - stepi;
    fcn(n, x_, fminus);
    x(i) = xtempi;
    g(i) = (fplus - fminus) / (stepi * 2.0);
  }
}

void sndofd(int nr, int n, double* xpls_, const UncFcn& fcn, double fpls, double* a_,
            const double* sx_, double rnf, double* stepsz_, double* anbr_) {
  auto xpls = v1(xpls_);
  auto a = m1(a_, nr);
  auto sx = v1(sx_);
  auto stepsz = v1(stepsz_);
  auto anbr = v1(anbr_);
  double third = std::cbrt(rnf);
  for (int i = 1; i <= n; ++i) {
    double xtmpi = xpls(i);
    stepsz(i) = third * std::max(std::fabs(xtmpi), 1.0 / sx(i));
    xpls(i) = xtmpi + stepsz(i);
    fcn(n, xpls_, anbr(i));
    xpls(i) = xtmpi;
  }
  for (int i = 1; i <= n; ++i) {
    double xtmpi = xpls(i);
    double fhat = 0.0;
    xpls(i) = xtmpi + stepsz(i) * 2.0;
    fcn(n, xpls_, fhat);
    a(i, i) = ((fpls - anbr(i)) + (fhat - anbr(i))) / (stepsz(i) * stepsz(i));
    if (i < n) {
      xpls(i) = xtmpi + stepsz(i);
      for (int j = i + 1; j <= n; ++j) {
        double xtmpj = xpls(j);
        xpls(j) = xtmpj + stepsz(j);
        fcn(n, xpls_, fhat);
        a(j, i) = ((fpls - anbr(i)) + (fhat - anbr(j))) / (stepsz(i) * stepsz(j));
        xpls(j) = xtmpj;
      }
    }
    xpls(i) = xtmpi;
  }
}

}  // namespace vt
