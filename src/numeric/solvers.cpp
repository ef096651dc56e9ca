// Inverses, determinants, Cholesky factorisations and solvers on packed and
// full matrices. Failures are reported through the status arguments; a few
// routines also send a warning naming the matrix to the writer their caller passes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/fstr.h"
#include "core/line_writer.h"
#include "numeric/blas.h"
#include "numeric/matrix.h"

namespace vt {

namespace {
// Start of packed row i (1-based): element (i, j), j <= i, is at row0(i) + j.
inline int row0(int i) { return i * (i - 1) / 2; }
// The matrix name as the warnings print it: exactly 8 characters.
inline std::string name8(std::string_view name) { return fstr<8>(name).str(); }
}  // namespace

// ------------------------------------------------------------------ dpinv

void dpinv(int n, double* a, double* work, double tol, double& det, int& ier, int iter,
           std::string_view name, const LineWriter& out) {
  // 1-based views of the packed matrix and the work vector.
  auto A = [&](int k) -> double& { return a[k - 1]; };
  // The leading pivot p is read back from A(1) in each cycle, so work needs n entries, although
  // only W(2..n) are used.
  auto W = [&](int k) -> double& { return work[k - 1]; };
  ier = 0;
  auto fail = [&](double p) {
    // A pivot down to -tol counts as a rounded zero (ier 1); one further below, or a NaN, gives
    // ier 2. The matrix is then left partly eliminated and shifted.
    if (p >= -tol) {
      emit(out, "(/' IN ITERATION #',I3,',MATRIX ',A8,' MAY BE SINGULAR.'/"
          "' VALUE OF P IN INVERSE ROUTINE IS ',D16.7,'     U=',D16.7)",
          iter, name8(name), p, tol);
      ier = 1;
    } else {
      emit(out, "(/' IN ITERATION #',I3,',MATRIX ',A8,' MAY NOT BE POSITIVE',' DEFINITE'/)", iter,
          name8(name));
      ier = 2;
    }
  };
  if (n <= 0) {  // the empty matrix: nothing to invert, determinant 1
    det = 1.0;
    return;
  }
  if (n == 1) {
    double p = A(1);
    det = p;
    if (p > tol) {
      A(1) = 1.0 / p;
      return;
    }
    fail(p);
    return;
  }
  det = 1.0;
  // Each cycle eliminates the leading element and moves the matrix up and left
  // by one row and column; after n cycles the inverse stands in the entry order.
  for (int k = n; k >= 1; --k) {
    double p = A(1);
    // The pivots multiply up to the determinant. After a failure det also includes the rejected
    // pivot, so it is meaningful only with ier 0.
    det *= p;
    // Written as a negated comparison so that a NaN pivot fails too.
    if (!(p > tol)) {
      fail(p);
      return;
    }
    int m = 1, q = 1;
    for (int i = 2; i <= n; ++i) {
      // q is the end of row i-1 and m the end of row i, so A(q + 1) is the element of row i in the
      // column being eliminated.
      q = m;
      m += i;
      double t = A(q + 1);
      // Rows with i > k have already been through a pivot and wrapped round to the bottom, so
      // their multiplier takes the opposite sign.
      W(i) = (i > k) ? t / p : -t / p;
      // Element (i, c) moves to (i-1, c-1), an address already read, which makes the shift
      // possible in place. W(i) must be set first because the last j uses it.
      for (int j = q + 2; j <= m; ++j) A(j - i) = A(j) + t * W(j - q);
    }
    A(m) = 1.0 / p;
    // The pivot's own row becomes the new last row. For packed 4, 2, 3 the first cycle gives 2,
    // -0.5, 0.25 and the second 0.375, -0.25, 0.5, the inverse, with det = 4 * 2 = 8.
    for (int i = 2; i <= n; ++i) A(q - 1 + i) = W(i);
  }
}

// ------------------------------------------------------------------ invsym / pvtsym

void pvtsym(int n, double* a, int* codes, double* work, double* diag, float tol, int& nleft,
            double& logdet, int& negdet, int& posdef) {
  auto A = [&](int i, int j) -> double& { return a[idsymm(i, j) - 1]; };
  auto C = [&](int i) -> int& { return codes[i - 1]; };
  auto W = [&](int i) -> double& { return work[i - 1]; };
  auto D = [&](int i) -> double& { return diag[i - 1]; };

  // The floor keeps 1/tol finite when the caller passes 0, and the sign of tol is ignored.
  const float tolm = std::max(std::fabs(tol), 1e-15f);
  const float big = 1.0f / tolm;
  bool pd = true, neg = false;
  logdet = 0.0;
  // The original diagonal is the yardstick for both the singularity test and the look-ahead, so it
  // must be saved before the first sweep changes it.
  for (int i = 1; i <= n; ++i) D(i) = A(i, i);
  nleft = 0;
  for (int i = 1; i <= n; ++i)
    if (C(i) != 0) ++nleft;

  if (nleft == 0) {
    // -1 tells "no row had a nonzero code" apart from 0, "every such row was swept".
    nleft = -1;
  } else {
    while (nleft > 0) {
      // Selection: the candidate with the largest share of its diagonal left.
      int k = 0;
      double best = 0.0;
      for (int i = 1; i <= n; ++i) {
        // Only code 1 is eligible. Rows with other nonzero codes are counted in nleft but never
        // swept, so nleft stays positive when there are such rows.
        if (C(i) != 1 || D(i) == 0.0) continue;
        double r = std::fabs(A(i, i) / D(i));
        if (r < static_cast<double>(tolm)) continue;
        if (r > best) {
          best = r;
          k = i;
        }
      }
      if (k == 0) break;
      // Look-ahead: reject a pivot that would inflate a pivoted row's variance
      // beyond 1/tol.
      bool reject = false;
      for (int i = 1; i <= n && !reject; ++i) {
        // A negative diagonal marks a row that has been swept, since a sweep on a positive pivot
        // leaves the negative inverse there.
        if (C(i) >= 10000 || D(i) == 0.0 || !(A(i, i) < 0.0)) continue;
        double aik = A(i, k);
        // This is the diagonal the inverse would have after sweeping k, times the row's original
        // diagonal. It is computed without touching the matrix, so a rejection needs no undoing.
        double v = D(i) * (aik * aik / A(k, k) - A(i, i));
        if (v > static_cast<double>(big)) reject = true;
      }
      if (reject) {
        // The offset takes k out of the selection for the rest of the call without losing its
        // code. nleft is not lowered, so the caller sees the row as left over.
        C(k) += 10000;
        continue;
      }
      // Sweep on k.
      int rk = row0(k);
      // Row and column k are saved in W and cleared, so that the single update below can write
      // their new values by the same formula as all other elements.
      for (int i = 1; i <= n; ++i) {
        double& e = (i <= k) ? a[rk + i - 1] : a[row0(i) + k - 1];
        W(i) = e;
        e = 0.0;
      }
      double p = W(k);
      if (p < 0.0) {
        pd = false;
        // Each negative pivot flips the sign of the determinant; logdet holds only the log of its
        // absolute value.
        neg = !neg;
      }
      logdet += std::log(std::fabs(p));
      // With W(k) = -1 the update turns the cleared elements into W(i)/p and the pivot into -1/p.
      // Sweeping packed 4, 2, 3 on k = 1 gives -0.25, 0.5, 2.
      W(k) = -1.0;
      C(k) = 0;
      int pos = 0;
      for (int i = 1; i <= n; ++i) {
        double wi = W(i) / p;
        for (int j = 1; j <= i; ++j) a[pos++] -= wi * W(j);
      }
      --nleft;
    }
  }
  // Rejected rows get their code 1 back, so on return a nonzero code marks a row that was not
  // swept.
  for (int i = 1; i <= n; ++i)
    if (C(i) > 10000) C(i) -= 10000;
  negdet = lval(neg);
  posdef = lval(pd);
}

void invsym(int n, double* a, int* codes, double* work, double* diag, float tol, int iter,
            std::string_view name, double& logdet, double& det, int& ier, const LineWriter& out) {
  for (int i = 0; i < n; ++i) codes[i] = 1;
  int nleft = 0, negdet = 0, posdef = 0;
  // With every code 1, a positive nleft means some pivot was too small or was rejected. The matrix
  // is then only partly inverted, and logdet covers just the pivots that were swept.
  pvtsym(n, a, codes, work, diag, tol, nleft, logdet, negdet, posdef);
  // The sweep leaves the negative inverse.
  for (long k = 0; k < static_cast<long>(n) * (n + 1) / 2; ++k) a[k] = -a[k];
  const double lim = machin.EXPLIM;
  // exp is kept within its range: a larger log is cut to the limit, a smaller one gives 0.
  if (logdet > lim)
    det = std::exp(lim);
  else if (logdet < -lim)
    det = 0.0;
  else
    det = std::exp(logdet);
  if (ltest(negdet)) det = -det;
  const double tolw = tol;
  // Singularity is tested first, so it hides a negative pivot. With ier 2 the inverse is complete.
  // A negative iter drops the iteration number from the warning.
  if (nleft > 0) {
    ier = 1;
    if (iter >= 0)
      emit(out, "(/' IN ITERATION #',I3,', MATRIX ',A8,' MAY BE SINGULAR.  TOLERANCE =',D15.6)", iter,
          name8(name), tolw);
    else
      emit(out, "(/' MATRIX ',A8,' MAY BE SINGULAR.  TOLERANCE =',D15.6)", name8(name), tolw);
  } else if (!ltest(posdef)) {
    ier = 2;
    if (iter >= 0)
      emit(out, "(/' IN ITERATION #',I3,', MATRIX ',A8,' MAY NOT BE POSITIVE DEFINITE.')", iter,
          name8(name));
    else
      emit(out, "(/' MATRIX ',A8,' MAY NOT BE POSITIVE DEFINITE.')", name8(name));
  } else {
    ier = 0;
  }
}

// ------------------------------------------------------------------ LINPACK packed Cholesky

void dppfa(double* ap, int n, int& info) {
  // 1-based packed positions as in the column-oriented upper triangle.
  auto AP = [&](int k) -> double& { return ap[k - 1]; };
  int jj = 0;
  for (int j = 1; j <= n; ++j) {
    // Set before the work on column j, so the early return reports the order of the failing
    // leading minor.
    info = j;
    double s = 0.0;
    int kj = jj;
    int kk = 0;
    for (int k = 1; k <= j - 1; ++k) {
      ++kj;
      // Column k was finished in an earlier pass, and the entries of column j above k earlier in
      // this one; both loops must therefore run upwards.
      double t = AP(kj) - blas::ddot(k - 1, ap + kk, 1, ap + jj, 1);
      kk += k;
      t /= AP(kk);
      AP(kj) = t;
      s += t * t;
    }
    jj += j;
    s = AP(jj) - s;
    // Columns before j already hold the factor at this point, so the input is not intact after a
    // failure. Packed 4, 2, 3 succeeds and becomes 2, 1, sqrt(2).
    if (s <= 0.0) return;
    AP(jj) = std::sqrt(s);
  }
  info = 0;
}

void dppdi(double* ap, int n, double* det, int job) {
  auto AP = [&](int k) -> double& { return ap[k - 1]; };
  // ap must hold the factor from dppfa. The tens digit of job asks for the determinant, the units
  // digit for the inverse, and the determinant comes first because the inverse overwrites the
  // factor.
  if (job / 10 != 0) {
    const double ten = 10.0;
    det[0] = 1.0;
    det[1] = 0.0;
    int ii = 0;
    for (int i = 1; i <= n; ++i) {
      ii += i;
      det[0] = AP(ii) * AP(ii) * det[0];
      if (det[0] == 0.0) break;
      // The determinant is kept as det[0] * 10^det[1] with 1 <= det[0] < 10, so a long product
      // cannot overflow. Factor diagonals 10 and 5 give 100 = (1, 2), then 25 = (2.5, 3), which is
      // 2500.
      while (det[0] < 1.0) {
        det[0] *= ten;
        det[1] -= 1.0;
      }
      while (det[0] >= ten) {
        det[0] /= ten;
        det[1] += 1.0;
      }
    }
  }
  if (job % 10 == 0) return;
  // inverse(R)
  int kk = 0;
  for (int k = 1; k <= n; ++k) {
    int k1 = kk + 1;
    kk += k;
    AP(kk) = 1.0 / AP(kk);
    double t = -AP(kk);
    blas::dscal(k - 1, t, ap + (k1 - 1), 1);
    int j1 = kk + 1;
    int kj = kk + k;
    for (int j = k + 1; j <= n; ++j) {
      t = AP(kj);
      // The old element is saved in t and cleared first, because daxpy over k entries then builds
      // the new value in the same place.
      AP(kj) = 0.0;
      blas::daxpy(k, t, ap + (k1 - 1), 1, ap + (j1 - 1), 1);
      j1 += j;
      kj += j;
    }
  }
  // inverse(R) * trans(inverse(R))
  int jj = 0;
  for (int j = 1; j <= n; ++j) {
    int j1 = jj + 1;
    jj += j;
    int k1 = 1;
    int kj = j1;
    for (int k = 1; k <= j - 1; ++k) {
      double t = AP(kj);
      // Column j is added to the earlier columns while still unscaled; its own scaling by the
      // diagonal must come after this loop.
      blas::daxpy(k, t, ap + (j1 - 1), 1, ap + (k1 - 1), 1);
      k1 += k;
      ++kj;
    }
    double t = AP(jj);
    blas::dscal(j, t, ap + (j1 - 1), 1);
  }
}

void dppdet(const double* a, int n, std::string_view name, double* work, double& det,
            double& logdet, int& info, const LineWriter& out) {
  det = 0.0;
  logdet = 0.0;
  // The factorisation runs on a copy, so a survives; work needs n(n+1)/2 entries and ends up
  // holding the factor.
  std::copy(a, a + static_cast<long>(n) * (n + 1) / 2, work);
  dppfa(work, n, info);
  if (info != 0) {
    emit(out, "(/' MATRIX ',A8,' MAY NOT BE POSITIVE DEFINITE.')", name8(name));
    return;
  }
  double d[2] = {0.0, 0.0};
  // Job 10 computes the determinant only.
  dppdi(work, n, d, 10);
  const double lim = machin.EXPLIM;
  // A determinant of about 1e77 or more, or one that is zero or not finite, is reported with info
  // -1 and det 0, even though the factorisation succeeded.
  if (d[0] > 0.0 && d[0] <= f32(10.01) && d[1] < 77.0) {
    logdet = std::log(d[0]) + mthcon.ALN10 * d[1];
    det = std::exp(std::max(logdet, -lim));
  } else {
    info = -1;
    logdet = -lim;
  }
}

// ------------------------------------------------------------------ dsolv

void dsolv(double* a, double* diag, double* work, float tol, int mode, int& ier, int n) {
  // In mode 2 the packed matrix has an extra row n + 1 with the right-hand side, so a needs
  // (n+1)(n+2)/2 entries and work n + 1. Other modes factor the n x n matrix alone.
  const int m = (mode == 2) ? n + 1 : n;
  auto D = [&](int i) -> double& { return diag[i - 1]; };
  auto W = [&](int i) -> double& { return work[i - 1]; };
  // Element (i, j) of the packed matrix, either order.
  auto A = [&](int i, int j) -> double& { return a[idsymm(i, j) - 1]; };
  const double tolw = tol;
  ier = 0;
  for (int i = 1; i <= n; ++i) D(i) = std::fabs(A(i, i));
  for (int k = 1; k <= n; ++k) {
    const int kk = k * (k + 1) / 2;
    // Failure is assumed until the pivot passes its test, so both early returns leave ier at 1.
    ier = 1;
    // The tolerance is relative to the original diagonal saved in D. It applies in mode 2 only;
    // the Cholesky branch just requires a positive pivot.
    if (mode == 2 && !(a[kk - 1] > tolw * D(k))) return;
    // Row k, then column k below the diagonal (with the right-hand row in mode 2).
    int rk = row0(k);
    for (int i = 1; i <= m; ++i) {
      double& e = (i <= k) ? a[rk + i - 1] : a[row0(i) + k - 1];
      W(i) = e;
      if (mode == 2) e = 0.0;
    }
    double p = W(k);
    W(k) = -1.0;
    if (mode == 2) {
      ier = 0;
      int pos = 0;
      for (int i = 1; i <= m; ++i) {
        double wi = W(i) / p;
        // After all n sweeps row n + 1 holds the solution and the leading block the negative
        // inverse. For 4x = 8, packed 4, 8, 0 becomes -0.25, 2, -16, so x = 2.
        for (int j = 1; j <= i; ++j) a[pos++] -= W(j) * wi;
      }
    } else {
      // Cholesky step. A pivot that is not positive has no real square root:
      // report it instead of leaving a non-finite factor.
      if (!(p > 0.0)) return;
      ier = 0;
      a[kk - 1] = std::sqrt(p);
      if (k == m) return;
      for (int i = k + 1; i <= m; ++i) {
        a[row0(i) + k - 1] /= a[kk - 1];
        // W still holds the column before its division by the square root, hence the division by p
        // here.
        double wi = W(i) / p;
        for (int j = k + 1; j <= i; ++j) a[row0(i) + j - 1] -= W(j) * wi;
      }
    }
  }
}

// ------------------------------------------------------------------ invsqm

void invsqm(double* a, int n, double tol, int& ier, int* pivots, int iter, const LineWriter& out) {
  auto A = [&](int i, int j) -> double& { return a[static_cast<long>(j - 1) * n + (i - 1)]; };
  ier = 0;
  for (int k = 1; k <= n; ++k) {
    int r = k;
    double pmax = A(k, k);
    for (int i = k + 1; i <= n; ++i)
      if (std::fabs(A(i, k)) > std::fabs(pmax)) {
        pmax = A(i, k);
        r = i;
      }
    // tol is an absolute bound on the largest remaining entry of the column. On failure a is left
    // partly reduced, and the warning is sent only for iter >= 0.
    if (pmax == 0.0 || std::fabs(pmax) <= tol) {
      ier = 1;
      if (iter >= 0)
        emit(out, "(/2X,'IN ITERATION #',I3,' BETA(',I3,',',I3,') MAY BE A','SINGULAR MATRIX.')", iter,
            n, n);
      return;
    }
    pivots[k - 1] = r;
    // Swaps rows r and k and scales the new row k in one pass; it also works when r equals k.
    for (int j = 1; j <= n; ++j) {
      double t = A(r, j);
      A(r, j) = A(k, j);
      A(k, j) = t / pmax;
    }
    for (int i = 1; i <= n; ++i) {
      if (i == k) continue;
      double t = A(i, k);
      for (int j = 1; j <= n; ++j)
        if (j != k) A(i, j) -= A(k, j) * t;
    }
    for (int i = 1; i <= n; ++i) A(i, k) = -A(i, k) / pmax;
    A(k, k) = 1.0 / pmax;
  }
  // The row swaps made the result the inverse of a row-permuted matrix; swapping columns in
  // reverse order undoes this. Rows (0, 2), (4, 0) reduce to diag(0.25, 0.5) with pivots 2, 2, and
  // one column swap gives (0, 0.25), (0.5, 0).
  for (int k = n; k >= 1; --k) {
    int r = pivots[k - 1];
    if (r != k)
      for (int i = 1; i <= n; ++i) std::swap(A(i, k), A(i, r));
  }
}

// ------------------------------------------------------------------ invmatrix

void invmatrix(const double* a, double* ainv, int n, int& ier) {
  const int n2 = 2 * n;
  // Augmented [A | I] in single precision, column-major n x 2n.
  std::vector<float> gbuf(static_cast<std::size_t>(n) * n2, 0.0f);
  auto G = [&](int i, int j) -> float& { return gbuf[static_cast<std::size_t>(j - 1) * n + (i - 1)]; };
  // The input is copied in full before ainv is written, so both may be the same array. Results
  // carry only single precision.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) G(i, j) = static_cast<float>(a[static_cast<long>(j - 1) * n + (i - 1)]);
  for (int i = 1; i <= n; ++i) G(i, n + i) = 1.0f;

  auto failure = [&]() {
    std::fill(ainv, ainv + static_cast<long>(n) * n, 0.0);
    ier = -1;
  };
  // Forward elimination; a zero pivot borrows the first later row with a
  // nonzero entry in its column.
  for (int k = 1; k <= n - 1; ++k) {
    if (G(k, k) == 0.0f) {
      int found = 0;
      for (int i = k + 1; i <= n && found == 0; ++i)
        if (G(i, k) != 0.0f) found = i;
      if (found == 0) return failure();
      // Adding the row instead of swapping keeps the row order, and the right half records the
      // step, so nothing has to be permuted back. Only an exact zero counts as a zero pivot.
      for (int j = 1; j <= n2; ++j) G(k, j) += G(found, j);
    }
    for (int i = k + 1; i <= n; ++i) {
      float f = G(i, k) / G(k, k);
      for (int j = k; j <= n2; ++j) G(i, j) -= f * G(k, j);
    }
  }
  // Elimination never tests the last pivot, so it is caught here, before the divisions.
  for (int i = 1; i <= n; ++i)
    if (G(i, i) == 0.0f) return failure();
  for (int i = 1; i <= n; ++i) {
    float d = G(i, i);
    for (int j = i; j <= n2; ++j) G(i, j) /= d;
  }
  // Back substitution.
  for (int k = n - 1; k >= 1; --k)
    for (int i = 1; i <= k; ++i) {
      // Copied first because the loop overwrites G(i, k + 1).
      float f = G(i, k + 1);
      for (int j = k; j <= n2; ++j) G(i, j) -= f * G(k + 1, j);
    }
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      ainv[static_cast<long>(j - 1) * n + (i - 1)] = static_cast<double>(G(i, n + j));
  ier = 0;
}

// ------------------------------------------------------------------ Cholesky with nullity

void choleskyvec(const double* a, int n, double* u, int& nullty, int& ifault) {
  ifault = 0;
  nullty = 0;
  if (n < 1) {
    ifault = 1;
    return;
  }
  const double eta = 1e-9, eta2 = 1e-18;
  // The factor is built row by row in packed lower form, each row using only the finished rows
  // above it and its own earlier entries.
  for (int icol = 1; icol <= n; ++icol) {
    const int rc = row0(icol);
    const double acc = a[rc + icol - 1];  // a(icol, icol)
    const double x = eta2 * acc;
    for (int irow = 1; irow <= icol; ++irow) {
      const int rr = row0(irow);
      // w = a(icol, irow) - (factor row irow) . (factor row icol) over earlier columns
      double w = a[rc + irow - 1] - blas::ddot(irow - 1, u + rr, 1, u + rc, 1);
      if (irow < icol) {
        // A zero pivot comes from a row that depends on earlier ones; its column gets 0 instead of
        // a division.
        double urr = u[rr + irow - 1];
        if (urr != 0.0) {
          u[rc + irow - 1] = w / urr;
        } else {
          u[rc + irow - 1] = 0.0;
          if (w * w > std::fabs(x * a[rc + irow - 1])) {
            ifault = 2;
            return;
          }
        }
      } else if (std::fabs(w) <= std::fabs(eta * acc)) {
        // This test precedes the sign test, so a pivot slightly negative from rounding counts as a
        // dependency, not a failure. Packed 1, 1, 1 gives 1, 1, 0 with nullty 1.
        u[rc + icol - 1] = 0.0;
        ++nullty;
      } else if (w < 0.0) {
        ifault = 2;
        return;
      } else {
        u[rc + icol - 1] = std::sqrt(w);
      }
    }
  }
}

void cholesky(const double* a, int n, double* l, int& nullty, int& ifault) {
  const std::size_t np = n > 0 ? static_cast<std::size_t>(n) * (n + 1) / 2 : 0;
  // The factor starts as zeros, so after ifault 2 the entries not reached are 0 when it is copied
  // to l. For n < 1 l is untouched and ifault is 1.
  std::vector<double> ap(np), up(np, 0.0);
  if (n > 0) lowertri(a, n, ap.data());
  choleskyvec(ap.data(), n, up.data(), nullty, ifault);
  if (n > 0) lowermatrix(up.data(), n, l);
}

}  // namespace vt
