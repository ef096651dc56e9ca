// Simplicity rotations: ORTHOSIM (maximises Bentler's factor simplicity index
// ln det(Q'Q) - sum ln diag(Q'Q) of the squared loadings Q over orthogonal
// rotations by an SVD fixed-point step, from random orthonormal starts),
// OBLISIM (the same criterion over oblique axes by projected gradient steps
// with an adaptive step size), the primary product function plane rotation
// (Katz and Rohlf's function-plane criterion), and the lower-triangular
// rotation (Householder QR of the transposed loadings).
#include <algorithm>
#include <cmath>

#include "core/io.h"
#include "factor/rotations.h"
#include "numeric/decomp.h"
#include "numeric/matrix.h"

namespace vt {

namespace {

void scale_columns(int m, double* T) {
  for (int j = 0; j < m; ++j) {
    const double len = fnorm(m, 1, T + long(j) * m);
    if (len > 0.0)
      for (int i = 0; i < m; ++i) T[long(j) * m + i] /= len;
  }
}

// The axis projection: each column j of G loses its component along the
// column's pivot row l (the largest |T(l,j)|), so that a step keeps the axes of
// unit length to first order. Returns the sum of the squared projected entries
// off the pivots; piv receives the pivot rows (0-based).
double project(int m, const double* T, double* G, int32_t* piv) {
  double s = 0.0;
  for (int j = 0; j < m; ++j) {
    const double* t = T + long(j) * m;
    double* g = G + long(j) * m;
    int l = 0;
    for (int i = 1; i < m; ++i)
      if (std::fabs(t[i]) > std::fabs(t[l])) l = i;
    piv[j] = l;
    const double kappa = t[l] != 0.0 ? -g[l] / t[l] : 0.0;
    for (int i = 0; i < m; ++i) {
      if (i == l) continue;
      g[i] += kappa * t[i];
      s += g[i] * g[i];
    }
  }
  return s;
}

// Moves the axes by step G and puts each pivot coordinate back on the unit
// sphere with its old sign (a negative remainder is taken as 0).
void move_axes(int m, double* T, const double* G, const int32_t* piv, double step) {
  for (int j = 0; j < m; ++j) {
    double* t = T + long(j) * m;
    const int l = piv[j];
    double rest = 0.0;
    for (int i = 0; i < m; ++i) {
      if (i == l) continue;
      t[i] += step * G[long(j) * m + i];
      rest += t[i] * t[i];
    }
    t[l] = std::copysign(std::sqrt(std::max(0.0, 1.0 - rest)), t[l]);
  }
}

// One iteration line of the step-size rotations.
void step_line(int unit, int it, double h, double F) {
  if (unit > 0) wfmt(unit, "(I6,2F13.6)", it, h, F);
}

void step_header(int unit, std::string_view title) {
  if (unit > 0)
    wfmt(unit, "(/A//' ITERATION   STEP   SIMPLICITY'/13X,'SIZE    CRITERION')", title);
}

}  // namespace

// ---------------------------------------------------------------- ORTHOSIM

double orthsim(int nvar, int m, const double* A, double* best, rot_work& w) {
  double *L = w.L.data(), *Q = w.Q.data(), *W = w.W.data(), *T = w.T.data(), *M = w.M.data();
  double *P = w.P.data(), *U = w.U.data(), *V = w.V.data();
  const long nm = long(nvar) * m;
  double best_f = -1.0e30;
  bool have = false;
  // The change test needs two changes in a row; the first start compares with
  // these values (later starts carry the last values of the one before).
  double prev = 0.0, prevd = 1.0;
  for (int start = 1; start <= 100; ++start) {
    qrandm(m, T, w);
    int lp = 51;
    double f = 0.0;
    bool singular = false;
    for (int it = 1; it <= 50; ++it) {
      mtxp(nvar, m, m, A, T, L, nvar, m, m, m, nvar, m);
      for (long x = 0; x < nm; ++x) Q[x] = L[x] * L[x];
      mlptrn(P, Q, nvar, m);
      f = 0.0;
      for (int j = 1; j <= m; ++j) {
        const double pjj = P[idsymm(j, j) - 1];
        if (pjj > 0.0) f += std::log(pjj);
      }
      double logdet = 0.0, det = 0.0;
      int ier = 0;
      invsym(m, P, w.im1.data(), w.vm4.data(), w.vn1.data(), 1.0e-15f, it, "ORTHSIM2", logdet, det, ier, listing_writer());
      singular = ier == 1;
      if (singular) {
        f = 1.0;
        prev = 2.0;
      } else {
        f = logdet - f;
      }
      mlpfls(nvar, m, Q, P, W);
      for (long x = 0; x < nm; ++x) W[x] *= L[x];
      mltrff(A, W, M, nvar, m, m);
      int info = 0;
      dsvdc(M, m, m, m, w.vm1.data(), w.vm2.data(), U, m, V, m, w.vm3.data(), 11, info);
      mlfftr(U, V, T, m, m, m);
      const double d = std::fabs(f - prev);
      if (it >= 2 && d < double(1.0e-4f) && prevd < double(1.0e-4f)) {
        lp = it;
        break;
      }
      prev = f;
      prevd = d;
    }
    con_write(fmts("(' NRANDM, LP, F =',2I4,F9.5)", start, lp, f));
    // A start that ends on a singular matrix has no criterion value: it never
    // wins over one that has.
    const double fc = singular ? -HUGE_VAL : f;
    if (start_wins(fc, best_f, have, true)) {
      have = true;
      best_f = fc;
      mtxp(nvar, m, m, A, T, best, nvar, m, m, m, nvar, m);
    }
  }
  return best_f;
}

// ---------------------------------------------------------------- OBLISIM

namespace {

double simplicity_at(int nvar, int m, const double* A, const double* T, double* L, double* G,
                     rot_work& w, int iter) {
  double* C = w.M.data();
  double* P = w.P.data();
  double* d = w.vm1.data();
  double* q = w.vm4.data();
  // L = A T and C = sum over rows of q q', q the squared loadings of the row.
  mtxp(nvar, m, m, A, T, L, nvar, m, m, m, nvar, m);
  std::fill(C, C + long(m) * m, 0.0);
  for (int i = 0; i < nvar; ++i) {
    for (int k = 0; k < m; ++k) q[k] = L[long(k) * nvar + i] * L[long(k) * nvar + i];
    for (int j = 0; j < m; ++j)
      for (int k = 0; k <= j; ++k) C[long(j) * m + k] += q[k] * q[j];
  }
  double D = 1.0;
  for (int j = 0; j < m; ++j) {
    d[j] = C[long(j) * m + j];
    D *= d[j];
  }
  for (int j = 1; j <= m; ++j)
    for (int k = 1; k <= j; ++k) P[idsymm(j, k) - 1] = C[long(j - 1) * m + (k - 1)];
  double logdet = 0.0, det = 0.0;
  int ier = 0;
  invsym(m, P, w.im1.data(), w.vm2.data(), w.vm3.data(), 1.0e-15f, iter, "FACTRCOR", logdet, det, ier, listing_writer());
  const double F = det / D;
  if (G) {
    sym(P, C, m);
    for (int j = 0; j < m; ++j) C[long(j) * m + j] -= 1.0 / d[j];
    std::fill(G, G + long(m) * m, 0.0);
    for (int i = 0; i < nvar; ++i) {
      for (int k = 0; k < m; ++k) q[k] = L[long(k) * nvar + i] * L[long(k) * nvar + i];
      for (int j = 0; j < m; ++j) {
        double s = 0.0;
        for (int k = 0; k < m; ++k) s += C[long(j) * m + k] * q[k];
        const double t = L[long(j) * nvar + i] * s;
        for (int l = 0; l < m; ++l) G[long(j) * m + l] += A[long(l) * nvar + i] * t;
      }
    }
  }
  return F;
}

}  // namespace

double simplicity_criterion(int nvar, int m, const double* A, const double* T, double* L,
                            double* G, rot_work& w) {
  return simplicity_at(nvar, m, A, T, L, G, w, -1);
}

void oblisim(int nvar, int m, const double* A, double* L, double* T, rot_work& w, int unit) {
  scale_columns(m, T);
  double h = 0.01, prevF = -1.0e20, prevnorm = 1.0, prevstep = 0.01;
  step_header(unit, " OBLISIM ROTATION");
  double* G = w.G.data();
  for (int it = 1; it <= 200; ++it) {
    const double F = simplicity_at(nvar, m, A, T, L, G, w, it);
    const double norm = 4.0 * std::sqrt(project(m, T, G, w.im2.data()));
    if (0.05 * prevnorm * prevstep < F - prevF)
      h *= 1.189207;
    else
      h /= 2.5;
    move_axes(m, T, G, w.im2.data(), norm > 0.0 ? 4.0 * h / norm : 0.0);
    step_line(unit, it, h, F);
    prevF = F;
    prevnorm = norm;
    prevstep = h;
    if (h <= 1.0e-4) break;
  }
}

// ---------------------------------------------------------------- primary product function plane

double ppf_criterion(int nvar, int m, const double* A, const double* T, double* G, rot_work& w) {
  double* Ti = w.Ti.data();
  double* sigma = w.vm1.data();
  std::copy(T, T + long(m) * m, Ti);
  int ier = 0;
  invsqm(Ti, m, 1.0e-15, ier, w.im1.data(), -1, listing_writer());
  auto ti = [&](int r, int c) { return Ti[long(c) * m + r]; };
  std::fill(G, G + long(m) * m, 0.0);
  double F = 0.0;
  for (int j = 0; j < m; ++j) {
    double wj = 0.0;
    for (int l = 0; l < m; ++l) wj += ti(j, l) * ti(j, l);
    const double a = -(400.0 / 9.0) * wj;
    double S = 0.0, sx2e = 0.0;
    double* g = G + long(j) * m;
    for (int i = 0; i < nvar; ++i) {
      double x = 0.0;
      for (int l = 0; l < m; ++l) x += A[long(l) * nvar + i] * T[long(j) * m + l];
      const double ax2 = a * x * x;
      if (ax2 <= -25.0) continue;
      const double e = std::exp(ax2);
      S += e;
      sx2e += x * x * e;
      for (int l = 0; l < m; ++l) g[l] += x * e * A[long(l) * nvar + i];
    }
    if (S <= 0.0) {
      // Every loading on this axis is far out: the factor adds nothing.
      sigma[j] = 0.0;
      std::fill(g, g + m, 0.0);
    } else {
      sigma[j] = (800.0 / 9.0) * sx2e / S;
      F += std::log(S);
      for (int l = 0; l < m; ++l) g[l] = wj * sigma[j] * ti(j, l) + (2.0 * a / S) * g[l];
    }
    for (int k = 0; k < j; ++k) {
      double z = 0.0;
      for (int l = 0; l < m; ++l) z += ti(k, l) * ti(j, l);
      for (int l = 0; l < m; ++l) {
        G[long(k) * m + l] += sigma[j] * z * ti(j, l);
        g[l] += sigma[k] * z * ti(k, l);
      }
    }
  }
  return F;
}

void ppfpl(int nvar, int m, const double* A, double* T, rot_work& w, int unit) {
  scale_columns(m, T);
  double h = 0.01, prevF = -1.0e20, prevnorm = 1.0, prevstep = 0.01;
  step_header(unit, " PRIMARY PRODUCT FUNCTIONPLANE ROTATION");
  double* G = w.G.data();
  for (int it = 1; it <= 200; ++it) {
    const double F = ppf_criterion(nvar, m, A, T, G, w);
    const double norm = std::sqrt(project(m, T, G, w.im2.data()));
    if (0.4 * prevnorm * prevstep <= F - prevF)
      h *= 1.189207;
    else
      h /= 2.5;
    move_axes(m, T, G, w.im2.data(), norm > 0.0 ? h / norm : 0.0);
    prevF = F;
    prevnorm = norm;
    prevstep = h;
    step_line(unit, it, h, F);
    if (h <= 1.0e-4) break;
  }
}

// ---------------------------------------------------------------- lower triangular

void lowtri(int nvar, int m, double* A, rot_work& w) {
  double* X = w.Q.data();  // A', m x nvar
  for (int i = 0; i < nvar; ++i)
    for (int j = 0; j < m; ++j) X[long(i) * m + j] = A[long(j) * nvar + i];
  dqrdc(X, m, m, nvar, w.vn1.data(), w.im1.data(), w.vn2.data(), 0);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < nvar; ++i) A[long(j) * nvar + i] = i < j ? 0.0 : X[long(i) * m + j];
}

}  // namespace vt
