// The EF extraction: the Cholesky factor L of R (R = L L') is approximated by
// V T' with V = [Lambda | U] (Lambda n x m, zero above its diagonal; U
// diagonal) and T (p x n, p = m + n) column-orthonormal. Each iteration moves T
// along the gradient of F = |V - L T'|^2 / 2, projects it back onto the
// orthonormal matrices by its singular value decomposition (P Q'), halving the
// step until F does not increase (at most five trials), and then sets V to
// L T' restricted to its pattern (the least-squares V for that T).
#include "factor/efac.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/io.h"
#include "factor/facout.h"
#include "factor/mintrace.h"
#include "numeric/decomp.h"
#include "numeric/matrix.h"

namespace vt {

namespace {

long long packed(long long n) { return n * (n + 1) / 2; }

}  // namespace

double trace4(const double* A, int n, int k) {
  double s = 0.0;
  for (long e = 0; e < static_cast<long>(n) * k; ++e) s += A[e] * A[e];
  return s;
}

long long smuthr_doubles(int n) { return n + mtfsub_doubles(n); }

bool shrink_heywood(double* A, int n, const double* psi) {
  bool changed = false;
  for (int i = 1; i <= n; ++i) {
    const double c = 1.0 - psi[i - 1];
    const bool nan = std::isnan(c);
    if (!(c >= 1.0) && !nan) continue;
    // A communality that is not a number gives no scale: shrink by the factor
    // alone rather than spread the fault through the matrix.
    const double f = nan ? 0.98 : 0.98 / std::sqrt(c);
    for (int j = 1; j <= n; ++j)
      if (j != i) A[idsymm(i, j) - 1] *= f;
    changed = true;
  }
  return changed;
}

bool smuthr(double* A, int n, double* copy, double* work, long long available, long long& needed, int& info,
            float conv) {
  needed = smuthr_doubles(n);
  info = 0;
  if (needed > available) return false;
  std::vector<int> iwork(static_cast<std::size_t>(mtfsub_ints(n)));
  const long long T = packed(n);
  int pass = 0;
  for (pass = 1; pass <= 10; ++pass) {
    std::copy(A, A + T, copy);
    info = static_cast<int>(mtfsub(copy, n, work, work + n, iwork.data(), conv));
    if (info != 0) break;
    const bool changed = shrink_heywood(A, n, work);
    if (!changed) break;
  }
  return pass >= 2;
}

long long efac_doubles(int n, int m) {
  const long long N = n, P = m + n;
  // psi with the smoothing work, the smoothing copy, T, the residual, the new
  // V, the new T, the trial matrix, the gradient, the left singular vectors,
  // the right singular vectors, the singular values, their superdiagonal and
  // the work of the decomposition.
  return smuthr_doubles(n) + packed(n) + 7 * P * N + N * N + 2 * N + P;
}

int efac(const double* S, double* W, int n, int m, double* Z, double* V, double* rest, long long available,
         long long& needed, int& iterations, int unit, float conv) {
  const long long N = n, p = m + n, T = packed(n);
  needed = efac_doubles(n, m);
  iterations = 0;
  if (needed > available) return 0;
  double* psi = rest;
  double* q = rest + smuthr_doubles(n);
  auto take = [&](long long count) {
    double* r = q;
    q += count;
    return r;
  };
  double* copy = take(T);
  double* Tm = take(p * N);
  double* A2 = take(N * p);
  double* A3 = take(N * p);
  double* Tn = take(p * N);
  double* A5 = take(p * N);
  double* A6 = take(p * N);
  double* A7 = take(p * N);
  double* A8 = take(N * N);
  double* sv = take(N);
  double* e = take(N);
  double* svw = take(p);

  long long sneed = 0;
  int info = 0;
  smuthr(W, n, copy, psi, smuthr_doubles(n), sneed, info, conv);
  // The factored matrix is the unsmoothed one.
  std::copy(S, S + T, W);
  dppfa(W, n, info);
  if (info != 0) return info;
  sym(W, Z, n);
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i < j; ++i) Z[(j - 1) * N + (i - 1)] = 0.0;
  auto L = [&](int i, int j) { return Z[(j - 1) * N + (i - 1)]; };
  auto Vij = [&](int i, int j) -> double& { return V[(j - 1) * N + (i - 1)]; };
  std::fill(Tm, Tm + p * N, 0.0);
  for (int i = 1; i <= n; ++i) Tm[(i - 1) * p + (i - 1)] = 1.0;
  std::fill(V, V + N * p, 0.0);
  for (int j = 1; j <= m; ++j) {
    for (int i = j; i <= n; ++i) Vij(i, j) = L(i, j);
    Vij(j, j) = std::sqrt(1.0 - std::min(psi[j - 1], 0.99));
  }
  for (int i = 1; i <= n; ++i) {
    double c = 0.0;
    for (int j = 1; j <= m; ++j) c += Vij(i, j) * Vij(i, j);
    Vij(i, m + i) = std::sqrt(1.0 - std::min(c, 1.0));
  }
  // A2 = V - L T'.
  auto residual = [&](const double* Tx) {
    mlfftr(Z, Tx, A2, n, n, static_cast<int>(p));
    for (long long k = 0; k < N * p; ++k) A2[k] = V[k] - A2[k];
    return 0.5 * trace4(A2, n, static_cast<int>(p));
  };
  double F0 = residual(Tm);
  if (unit > 0) {
    wfmt(unit, "(/' ITERATIVE SUMMARY OF EFAC METHOD'/)");
    wfmt(unit, "(/' ITER.  ALPHA1    CDEL    VDEL     F       G')");
  }
  for (int k = 1; k <= 1000; ++k) {
    mltrff(A2, Z, A6, n, static_cast<int>(p), n);
    double alpha = 1.0, cdel = 0.0, vdel = 0.0, Ft = 0.0;
    bool small = false;
    for (;;) {
      for (long long e2 = 0; e2 < p * N; ++e2) A5[e2] = Tm[e2] + alpha * A6[e2];
      int sinfo = 0;
      dsvdc(A5, static_cast<int>(p), static_cast<int>(p), n, sv, e, A7, static_cast<int>(p), A8, n, svw, 21,
            sinfo);
      if (sinfo != 0) return sinfo;
      double dev = 0.0;
      for (int i = 0; i < n; ++i) dev += (sv[i] - 1.0) * (sv[i] - 1.0);
      cdel = std::sqrt(dev / n);
      mlfftr(A7, A8, Tn, n, static_cast<int>(p), n);
      Ft = residual(Tn);
      if (alpha == 1.0) {
        double d = 0.0;
        for (long long e2 = 0; e2 < p * N; ++e2) d += std::fabs(Tn[e2] - Tm[e2]);
        vdel = d / static_cast<double>(p * N);
        small = vdel <= f32(0.001);
      }
      if (Ft <= F0 || static_cast<float>(alpha) <= 0.1f) break;
      alpha /= 2.0;
    }
    std::copy(Tn, Tn + p * N, Tm);
    std::fill(A3, A3 + N * p, 0.0);
    for (int j = 1; j <= m; ++j)
      for (int i = j; i <= n; ++i) A3[(j - 1) * N + (i - 1)] = Vij(i, j) - A2[(j - 1) * N + (i - 1)];
    for (int i = 1; i <= n; ++i) {
      const long long c = (m + i - 1) * N + (i - 1);
      A3[c] = V[c] - A2[c];
    }
    facsign(n, static_cast<int>(p), A3, nullptr, Tm);
    // G = |L - V T|^2 / 2 with the new V.
    mtxp(n, static_cast<int>(p), n, A3, Tm, A8, n, static_cast<int>(p), static_cast<int>(p), n, n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) A8[(j - 1) * N + (i - 1)] = L(i, j) - A8[(j - 1) * N + (i - 1)];
    const double G = 0.5 * trace4(A8, n, n);
    std::copy(A3, A3 + N * p, V);
    const double F = residual(Tm);
    if (unit > 0) wfmt(unit, "(1X,I5,5F8.4)", k, alpha, cdel, vdel, F, G);
    if (small && std::fabs(F - F0) <= f32(0.0001) * F0) {
      iterations = k;
      return 0;
    }
    F0 = F;
  }
  iterations = 1000;
  return -1;
}

}  // namespace vt
