// Dual active-set method for strictly convex quadratic programs (Goldfarb and
// Idnani, Mathematical Programming 27, 1983), and LINPACK-style Cholesky
// factorisation, solution and triangular inverse.
//
// With D = R'R the method keeps J = R^-1 Q, where the first nact columns of the
// orthogonal Q span the normals of the active constraints (J'N = [U; 0] with U
// upper triangular). Starting from the unconstrained minimum it adds the most
// violated constraint, taking steps in the primal space (along z = J2 J2' n+)
// and in the dual space (along r = U^-1 J1' n+), and drops an active
// inequality whose multiplier would become negative.
#include "factor/qpgen2.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vt {

void dpofa(double* a, int lda, int n, int& info) {
  auto A = [&](int i, int j) -> double& { return a[static_cast<long>(j - 1) * lda + (i - 1)]; };
  for (int j = 1; j <= n; ++j) {
    double s = 0.0;
    for (int k = 1; k < j; ++k) {
      double t = A(k, j);
      for (int i = 1; i < k; ++i) t -= A(i, k) * A(i, j);
      t /= A(k, k);
      A(k, j) = t;
      s += t * t;
    }
    s = A(j, j) - s;
    if (!(s > 0.0)) {
      info = j;
      return;
    }
    A(j, j) = std::sqrt(s);
  }
  info = 0;
}

void dposl(const double* a, int lda, int n, double* b) {
  auto A = [&](int i, int j) { return a[static_cast<long>(j - 1) * lda + (i - 1)]; };
  // R'y = b, then R x = y.
  for (int k = 1; k <= n; ++k) {
    double t = b[k - 1];
    for (int i = 1; i < k; ++i) t -= A(i, k) * b[i - 1];
    b[k - 1] = t / A(k, k);
  }
  for (int k = n; k >= 1; --k) {
    double t = b[k - 1];
    for (int i = k + 1; i <= n; ++i) t -= A(k, i) * b[i - 1];
    b[k - 1] = t / A(k, k);
  }
}

void dpori(double* a, int lda, int n) {
  auto A = [&](int i, int j) -> double& { return a[static_cast<long>(j - 1) * lda + (i - 1)]; };
  for (int k = 1; k <= n; ++k) {
    A(k, k) = 1.0 / A(k, k);
    const double t = -A(k, k);
    for (int i = 1; i < k; ++i) A(i, k) *= t;
    for (int j = k + 1; j <= n; ++j) {
      const double u = A(k, j);
      A(k, j) = 0.0;
      for (int i = 1; i <= k; ++i) A(i, j) += u * A(i, k);
    }
  }
  for (int j = 1; j <= n; ++j)
    for (int i = j + 1; i <= n; ++i) A(i, j) = 0.0;
}

long long qpgen2_work(int n, int q) {
  const long long r = std::min(n, q);
  return 2LL * n + 2 * r + 1 + r * r + 2LL * q;
}

qp_status qpgen2(double* D, const double* d, int ldd, int n, double* sol, double& crval, const double* A,
                 const double* b, int lda, int q, int meq, int* iact, int& nact, int* iter, double* work) {
  const int r = std::min(n, q);
  double* dv = work;                     // J' n+
  double* z = work + n;                  // primal direction
  double* rr = work + 2 * n;             // dual direction (r)
  double* u = work + 2 * n + r;          // multipliers (r + 1, the last for the entering one)
  double* U = work + 2 * n + 2 * r + 1;  // triangular factor of the active normals, r x r
  double* slack = U + static_cast<long>(r) * r;
  double* sign = slack + q;              // +1, or -1 for an equality taken from above
  auto J = [&](int i, int j) -> double& { return D[static_cast<long>(j - 1) * ldd + (i - 1)]; };
  auto Uij = [&](int i, int j) -> double& { return U[static_cast<long>(j - 1) * r + (i - 1)]; };
  auto Aij = [&](int i, int j) { return A[static_cast<long>(j - 1) * lda + (i - 1)]; };
  const double eps = std::numeric_limits<double>::epsilon();
  iter[0] = iter[1] = 0;
  nact = 0;

  int info = 0;
  dpofa(D, ldd, n, info);
  if (info != 0) return qp_status::not_pd;
  // Unconstrained minimum x = D^-1 d; then D becomes J = R^-1.
  for (int i = 0; i < n; ++i) sol[i] = d[i];
  dposl(D, ldd, n, sol);
  dpori(D, ldd, n);
  crval = 0.0;
  for (int i = 0; i < n; ++i) crval -= 0.5 * d[i] * sol[i];
  for (int k = 0; k < q; ++k) sign[k] = 1.0;

  auto is_active = [&](int c) {
    for (int k = 0; k < nact; ++k)
      if (iact[k] == c) return true;
    return false;
  };
  // Normal of constraint c (1-based) with its current sign, times a vector.
  auto ndot = [&](int c, const double* v) {
    double t = 0.0;
    for (int i = 1; i <= n; ++i) t += Aij(i, c) * v[i - 1];
    return sign[c - 1] * t;
  };
  // Drops active constraint at position l (0-based) and restores the triangle.
  auto drop = [&](int l) {
    ++iter[1];
    for (int k = l; k < nact - 1; ++k) {
      iact[k] = iact[k + 1];
      u[k] = u[k + 1];
      for (int i = 1; i <= k + 2; ++i) Uij(i, k + 1) = Uij(i, k + 2);
    }
    u[nact - 1] = u[nact];
    --nact;
    for (int k = l + 1; k <= nact; ++k) {
      // Zero the subdiagonal element (k + 1, k) by a rotation of rows k, k + 1.
      const double a = Uij(k, k), c2 = Uij(k + 1, k);
      if (c2 == 0.0) continue;
      const double h = std::hypot(a, c2);
      const double gc = a / h, gs = c2 / h;
      Uij(k, k) = h;
      Uij(k + 1, k) = 0.0;
      for (int j = k + 1; j <= nact; ++j) {
        const double t1 = Uij(k, j), t2 = Uij(k + 1, j);
        Uij(k, j) = gc * t1 + gs * t2;
        Uij(k + 1, j) = -gs * t1 + gc * t2;
      }
      for (int i = 1; i <= n; ++i) {
        const double t1 = J(i, k), t2 = J(i, k + 1);
        J(i, k) = gc * t1 + gs * t2;
        J(i, k + 1) = -gs * t1 + gc * t2;
      }
    }
  };

  for (;;) {
    // The most violated constraint.
    int p = 0;
    double worst = 0.0;
    for (int c = 1; c <= q; ++c) {
      if (is_active(c)) continue;
      double s = 0.0, scale = std::fabs(b[c - 1]);
      for (int i = 1; i <= n; ++i) {
        s += Aij(i, c) * sol[i - 1];
        scale += std::fabs(Aij(i, c) * sol[i - 1]);
      }
      s -= b[c - 1];
      slack[c - 1] = s;
      double v = c <= meq ? -std::fabs(s) : s;
      if (v >= -1.0e3 * eps * std::max(scale, 1.0)) continue;
      if (v < worst) {
        worst = v;
        p = c;
      }
    }
    if (p == 0) break;
    sign[p - 1] = p <= meq && slack[p - 1] > 0.0 ? -1.0 : 1.0;
    double sp = sign[p - 1] * slack[p - 1];
    u[nact] = 0.0;
    for (;;) {
      // dv = J' n+, z = J2 dv2, rr = U^-1 dv1.
      for (int j = 1; j <= n; ++j) {
        double t = 0.0;
        for (int i = 1; i <= n; ++i) t += J(i, j) * Aij(i, p);
        dv[j - 1] = sign[p - 1] * t;
      }
      double znorm = 0.0;
      for (int i = 1; i <= n; ++i) {
        double t = 0.0;
        for (int j = nact + 1; j <= n; ++j) t += J(i, j) * dv[j - 1];
        z[i - 1] = t;
        znorm += t * t;
      }
      for (int k = nact; k >= 1; --k) {
        double t = dv[k - 1];
        for (int j = k + 1; j <= nact; ++j) t -= Uij(k, j) * rr[j - 1];
        rr[k - 1] = t / Uij(k, k);
      }
      // Largest dual step that keeps the inequality multipliers non-negative.
      double t1 = std::numeric_limits<double>::infinity();
      int l = -1;
      for (int k = 0; k < nact; ++k)
        if (iact[k] > meq && rr[k] > 0.0 && u[k] / rr[k] < t1) {
          t1 = u[k] / rr[k];
          l = k;
        }
      double t2 = std::numeric_limits<double>::infinity();
      const double zn = ndot(p, z);
      if (znorm > eps * eps && std::fabs(zn) > 0.0) t2 = -sp / zn;
      if (std::isinf(t1) && std::isinf(t2)) return qp_status::inconsistent;
      if (std::isinf(t2)) {
        // A step in the dual space only.
        for (int k = 0; k < nact; ++k) u[k] -= t1 * rr[k];
        u[nact] += t1;
        drop(l);
        continue;
      }
      const double t = std::min(t1, t2);
      for (int i = 0; i < n; ++i) sol[i] += t * z[i];
      crval += t * zn * (0.5 * t + u[nact]);
      for (int k = 0; k < nact; ++k) u[k] -= t * rr[k];
      u[nact] += t;
      if (t == t2) {
        // Add constraint p: rotate dv(nact+2..n) into dv(nact+1).
        for (int j = n; j >= nact + 2; --j) {
          const double a = dv[j - 2], c2 = dv[j - 1];
          if (c2 == 0.0) continue;
          const double h = std::hypot(a, c2);
          const double gc = a / h, gs = c2 / h;
          dv[j - 2] = h;
          dv[j - 1] = 0.0;
          for (int i = 1; i <= n; ++i) {
            const double x1 = J(i, j - 1), x2 = J(i, j);
            J(i, j - 1) = gc * x1 + gs * x2;
            J(i, j) = -gs * x1 + gc * x2;
          }
        }
        for (int i = 1; i <= nact + 1; ++i) Uij(i, nact + 1) = dv[i - 1];
        iact[nact] = p;
        ++nact;
        ++iter[0];
        break;
      }
      drop(l);
      sp = ndot(p, sol) - sign[p - 1] * b[p - 1];
    }
  }
  // Multipliers of equalities taken from above belong to the original sign.
  for (int k = 0; k < nact; ++k) u[k] *= sign[iact[k] - 1];
  return qp_status::solved;
}

}  // namespace vt
