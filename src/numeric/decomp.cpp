// Householder QR with optional column pivoting and its application, the
// singular value decomposition by Golub-Kahan bidiagonalisation and implicit QR
// steps, and the symmetric eigenproblem on packed storage (Householder
// tridiagonalisation, rational QL or QL with vectors, back-transformation).
#include "numeric/decomp.h"

#include <algorithm>
#include <cmath>

#include "numeric/blas.h"

namespace vt {

namespace {
// A zero b counts as positive, so the result is never forced to 0 by the sign argument.
inline double dsign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }
}  // namespace

// ------------------------------------------------------------------ QR

void dqrdc(double* x, int ldx, int n, int p, double* qraux, int* jpvt, double* work, int job) {
  // The accessors give 1-based, column-major views. On return the upper triangle of x holds R, the
  // part below the diagonal holds the Householder vectors, and qraux holds the leading element of
  // each vector, which has no room on the diagonal.
  auto X = [&](int i, int j) -> double& { return x[size_t(j - 1) * ldx + (i - 1)]; };
  auto col = [&](int i, int j) { return &X(i, j); };
  auto QA = [&](int j) -> double& { return qraux[j - 1]; };
  auto JP = [&](int j) -> int& { return jpvt[j - 1]; };
  auto W = [&](int j) -> double& { return work[j - 1]; };
  // Columns pl..pu are the free ones that may be pivoted. With job = 0 the range stays empty, so
  // neither norms nor exchanges happen.
  int pl = 1, pu = 0;
  if (job != 0) {
    // Initial columns move to the front, final columns to the back.
    for (int j = 1; j <= p; ++j) {
      // A positive jpvt entry asks for an initial column, a negative one for a final column, and 0
      // leaves it free. For (0, -1, 1) the first pass gives (3, -2, 1) and the second (3, 1, 2),
      // which is the final list of original column numbers.
      bool swapj = JP(j) > 0;
      bool negj = JP(j) < 0;
      // The minus sign survives this pass so that the backward pass can still recognise the final
      // columns.
      JP(j) = negj ? -j : j;
      if (swapj) {
        if (j != pl) blas::dswap(n, col(1, pl), 1, col(1, j), 1);
        JP(j) = JP(pl);
        JP(pl) = j;
        ++pl;
      }
    }
    pu = p;
    for (int j = p; j >= 1; --j) {
      if (JP(j) < 0) {
        JP(j) = -JP(j);
        if (j != pu) {
          blas::dswap(n, col(1, pu), 1, col(1, j), 1);
          std::swap(JP(pu), JP(j));
        }
        --pu;
      }
    }
  }
  // Norms of the free columns.
  for (int j = pl; j <= pu; ++j) {
    // qraux carries the norm that is downdated at each step, while work keeps the last norm
    // computed in full, the reference for judging lost accuracy.
    QA(j) = blas::dnrm2(n, col(1, j), 1);
    W(j) = QA(j);
  }
  int lup = std::min(n, p);
  for (int l = 1; l <= lup; ++l) {
    if (l >= pl && l < pu) {
      // Bring the free column of largest reduced norm into the pivot position.
      double maxnrm = 0.0;
      int maxj = l;
      for (int j = l; j <= pu; ++j)
        if (QA(j) > maxnrm) {
          maxnrm = QA(j);
          maxj = j;
        }
      if (maxj != l) {
        blas::dswap(n, col(1, l), 1, col(1, maxj), 1);
        // Only the displaced column's norms need to move, because those of column l are not used
        // again.
        QA(maxj) = QA(l);
        W(maxj) = W(l);
        std::swap(JP(maxj), JP(l));
      }
    }
    // A zero here tells dqrsl that step l has no reflection, which is the case for the last row
    // and for a column that is already zero.
    QA(l) = 0.0;
    if (l == n) continue;
    int len = n - l + 1;
    double nrmxl = blas::dnrm2(len, col(l, l), 1);
    if (nrmxl == 0.0) continue;
    // Giving the norm the sign of the diagonal makes the next sum 1 + |value|, free of
    // cancellation. A column (3, 4) has norm 5, becomes (0.6, 0.8), then the vector (1.6, 0.8),
    // and R gets -5.
    if (X(l, l) != 0.0) nrmxl = dsign(nrmxl, X(l, l));
    blas::dscal(len, 1.0 / nrmxl, col(l, l), 1);
    X(l, l) = 1.0 + X(l, l);
    // Apply the transformation to the remaining columns, downdating the norms.
    for (int j = l + 1; j <= p; ++j) {
      // The reflection is I - u u' / u1, with u1 the leading element of u, so no separate scale
      // factor has to be stored.
      double t = -blas::ddot(len, col(l, l), 1, col(l, j), 1) / X(l, l);
      blas::daxpy(len, t, col(l, l), 1, col(l, j), 1);
      if (j >= pl && j <= pu && QA(j) != 0.0) {
        // Removing row l from the norm: a norm of 5 with a row element of 3 leaves 5 * sqrt(1 -
        // 0.36) = 4. Rounding could make the difference negative, hence the floor at 0.
        double tt = 1.0 - std::pow(std::fabs(X(l, j)) / QA(j), 2);
        tt = std::max(tt, 0.0);
        t = tt;
        // The sum rounds to exactly 1 when the remaining norm is tiny against the last full one.
        // The downdated value then has few correct digits, so it is recomputed from the column.
        // The exact comparison is the test itself and must not be given a tolerance.
        tt = 1.0 + 0.05 * tt * std::pow(QA(j) / W(j), 2);
        if (tt != 1.0) {
          QA(j) *= std::sqrt(t);
        } else {
          QA(j) = blas::dnrm2(n - l, col(l + 1, j), 1);
          W(j) = QA(j);
        }
      }
    }
    QA(l) = X(l, l);
    X(l, l) = -nrmxl;
  }
}

// Applies the factors left by dqrdc to y. The decimal digits of job request, from the left, qy,
// qty, b, rsd and xb. x is changed during each reflection and then restored, so two threads must
// not share one x here.
void dqrsl(double* x, int ldx, int n, int k, const double* qraux, const double* y, double* qy,
           double* qty, double* b, double* rsd, double* xb, int job, int& info) {
  auto X = [&](int i, int j) -> double& { return x[size_t(j - 1) * ldx + (i - 1)]; };
  auto QA = [&](int j) { return qraux[j - 1]; };
  info = 0;
  const bool cqy = job / 10000 != 0;
  // Any lower digit also switches qty on, because b, rsd and xb are built from it. With job = 100,
  // both qty and b are computed, so qty must have room for n values.
  const bool cqty = job % 10000 != 0;
  const bool cb = (job % 1000) / 100 != 0;
  const bool cr = (job % 100) / 10 != 0;
  const bool cxb = job % 10 != 0;
  int ju = std::min(k, n - 1);
  if (ju == 0) {  // a single row
    if (cqy) qy[0] = y[0];
    if (cqty) qty[0] = y[0];
    if (cxb) xb[0] = y[0];
    if (cb) {
      if (X(1, 1) == 0.0)
        info = 1;
      else
        b[0] = y[0] / X(1, 1);
    }
    if (cr) rsd[0] = 0.0;
    return;
  }
  // Applies Householder transformation j to the vector v (1-based from row j).
  auto reflect = [&](int j, double* v) {
    // The diagonal holds R, so the vector's leading element is swapped in from qraux for the
    // product and R's value is put back afterwards.
    double temp = X(j, j);
    X(j, j) = QA(j);
    int len = n - j + 1;
    double t = -blas::ddot(len, &X(j, j), 1, v + (j - 1), 1) / X(j, j);
    blas::daxpy(len, t, &X(j, j), 1, v + (j - 1), 1);
    X(j, j) = temp;
  };
  if (cqy) blas::dcopy(n, y, 1, qy, 1);
  if (cqty) blas::dcopy(n, y, 1, qty, 1);
  // Q is the product H1 H2 ... Hju, so Q y applies the last reflection first, while Q'y below runs
  // forwards.
  if (cqy)
    for (int j = ju; j >= 1; --j)
      if (QA(j) != 0.0) reflect(j, qy);
  if (!cqty) return;
  for (int j = 1; j <= ju; ++j)
    if (QA(j) != 0.0) reflect(j, qty);
  // The first k elements of Q'y are the right-hand side for R and the coordinates of the fit; the
  // remaining n - k belong to the residual.
  if (cb) blas::dcopy(k, qty, 1, b, 1);
  if (cxb) blas::dcopy(k, qty, 1, xb, 1);
  if (cr && k < n) blas::dcopy(n - k, qty + k, 1, rsd + k, 1);
  if (cxb)
    for (int i = k + 1; i <= n; ++i) xb[i - 1] = 0.0;
  if (cr)
    for (int i = 1; i <= k; ++i) rsd[i - 1] = 0.0;
  if (cb) {
    // Back substitution with R.
    for (int j = k; j >= 1; --j) {
      // A zero diagonal of R stops the solve with its index in info. Elements after j are already
      // solved, while those up to j are not solutions.
      if (X(j, j) == 0.0) {
        info = j;
        break;
      }
      b[j - 1] /= X(j, j);
      // Solving by columns: once b(j) is known, its share is subtracted from all the equations
      // above it.
      if (j != 1) blas::daxpy(j - 1, -b[j - 1], &X(1, j), 1, b, 1);
    }
  }
  if (cr || cxb) {
    // Multiplying by Q turns the two padded halves of Q'y back into the residual and the fitted
    // values in the original coordinates.
    for (int j = ju; j >= 1; --j) {
      if (QA(j) == 0.0) continue;
      if (cr) reflect(j, rsd);
      if (cxb) reflect(j, xb);
    }
  }
}

// ------------------------------------------------------------------ SVD

void dsvdc(double* x, int ldx, int n, int p, double* s, double* e, double* u, int ldu, double* v,
           int ldv, double* work, int job, int& info) {
  // x is used as workspace and destroyed. s and e receive the diagonal and superdiagonal of the
  // bidiagonal form, and s ends as the singular values in descending order.
  auto X = [&](int i, int j) -> double& { return x[size_t(j - 1) * ldx + (i - 1)]; };
  auto U = [&](int i, int j) -> double& { return u[size_t(j - 1) * ldu + (i - 1)]; };
  auto V = [&](int i, int j) -> double& { return v[size_t(j - 1) * ldv + (i - 1)]; };
  auto S = [&](int i) -> double& { return s[i - 1]; };
  auto E = [&](int i) -> double& { return e[i - 1]; };
  auto WK = [&](int i) -> double& { return work[i - 1]; };
  const int maxit = 30;
  // The tens digit of job selects U: 0 for none, 1 for all n columns, more for min(n, p) columns.
  // A nonzero units digit asks for V.
  const int joba = (job % 100) / 10;
  const bool wantu = joba != 0;
  const bool wantv = job % 10 != 0;
  int ncu = joba > 1 ? std::min(n, p) : n;
  info = 0;
  // Reduce x to bidiagonal form, keeping the transformations.
  int nct = std::min(n - 1, p);
  // Column steps number nct and row steps nrt. For n = 5, p = 3 they are 3 and 1; for n = 3, p = 5
  // they are 2 and 3.
  int nrt = std::max(0, std::min(p - 2, n));
  int lu = std::max(nct, nrt);
  for (int l = 1; l <= lu; ++l) {
    int lp1 = l + 1;
    if (l <= nct) {
      S(l) = blas::dnrm2(n - l + 1, &X(l, l), 1);
      if (S(l) != 0.0) {
        if (X(l, l) != 0.0) S(l) = dsign(S(l), X(l, l));
        blas::dscal(n - l + 1, 1.0 / S(l), &X(l, l), 1);
        X(l, l) = 1.0 + X(l, l);
      }
      // The reflection maps the column to minus its signed norm, which is the diagonal element of
      // the bidiagonal form.
      S(l) = -S(l);
    }
    for (int j = lp1; j <= p; ++j) {
      if (l <= nct && S(l) != 0.0) {
        double t = -blas::ddot(n - l + 1, &X(l, l), 1, &X(l, j), 1) / X(l, l);
        blas::daxpy(n - l + 1, t, &X(l, l), 1, &X(l, j), 1);
      }
      E(j) = X(l, j);  // row l, for the next row transformation
    }
    // The vector is parked in U because U is only formed after the reduction, in the backward
    // pass.
    if (wantu && l <= nct)
      for (int i = l; i <= n; ++i) U(i, l) = X(i, l);
    if (l <= nrt) {
      E(l) = blas::dnrm2(p - l, &E(lp1), 1);
      if (E(l) != 0.0) {
        if (E(lp1) != 0.0) E(l) = dsign(E(l), E(lp1));
        blas::dscal(p - l, 1.0 / E(l), &E(lp1), 1);
        E(lp1) = 1.0 + E(lp1);
      }
      E(l) = -E(l);
      // The row transformation is applied in two sweeps: work first collects the product of the
      // trailing block with the vector in e, then each column subtracts its multiple. Both sweeps
      // run down columns, which suits the storage.
      if (lp1 <= n && E(l) != 0.0) {
        for (int i = lp1; i <= n; ++i) WK(i) = 0.0;
        for (int j = lp1; j <= p; ++j) blas::daxpy(n - l, E(j), &X(lp1, j), 1, &WK(lp1), 1);
        for (int j = lp1; j <= p; ++j)
          blas::daxpy(n - l, -E(j) / E(lp1), &WK(lp1), 1, &X(lp1, j), 1);
      }
      // e is overwritten by the next row, so the vector must be saved in V now.
      if (wantv)
        for (int i = lp1; i <= p; ++i) V(i, l) = E(i);
    }
  }
  // The final bidiagonal matrix of order m.
  int m = std::min(p, n + 1);
  int nctp1 = nct + 1, nrtp1 = nrt + 1;
  // The loop leaves the last diagonal and superdiagonal entries unset where no transformation was
  // needed. They are taken from x, or are 0 when the bidiagonal form has one row more than x.
  if (nct < p) S(nctp1) = X(nctp1, nctp1);
  if (n < m) S(m) = 0.0;
  if (nrtp1 < m) E(nrtp1) = X(nrtp1, m);
  E(m) = 0.0;
  if (wantu) {
    for (int j = nctp1; j <= ncu; ++j) {
      for (int i = 1; i <= n; ++i) U(i, j) = 0.0;
      U(j, j) = 1.0;
    }
    // Going backwards means that columns after l are zero above the rows already handled, so each
    // reflection touches only the trailing block.
    for (int l = nct; l >= 1; --l) {
      if (S(l) != 0.0) {
        for (int j = l + 1; j <= ncu; ++j) {
          double t = -blas::ddot(n - l + 1, &U(l, l), 1, &U(l, j), 1) / U(l, l);
          blas::daxpy(n - l + 1, t, &U(l, l), 1, &U(l, j), 1);
        }
        // Column l of the reflection is the unit vector minus the Householder vector, hence the
        // sign change followed by adding 1 on the diagonal.
        blas::dscal(n - l + 1, -1.0, &U(l, l), 1);
        U(l, l) = 1.0 + U(l, l);
        for (int i = 1; i <= l - 1; ++i) U(i, l) = 0.0;
      } else {
        for (int i = 1; i <= n; ++i) U(i, l) = 0.0;
        U(l, l) = 1.0;
      }
    }
  }
  if (wantv) {
    for (int l = p; l >= 1; --l) {
      int lp1 = l + 1;
      // Row vector l begins at element l + 1, so it acts on the columns after l, and column l
      // itself starts as a unit vector.
      if (l <= nrt && E(l) != 0.0) {
        for (int j = lp1; j <= p; ++j) {
          double t = -blas::ddot(p - l, &V(lp1, l), 1, &V(lp1, j), 1) / V(lp1, l);
          blas::daxpy(p - l, t, &V(lp1, l), 1, &V(lp1, j), 1);
        }
      }
      for (int i = 1; i <= p; ++i) V(i, l) = 0.0;
      V(l, l) = 1.0;
    }
  }
  // Main iteration: diagonalise the bidiagonal matrix.
  const int mm = m;
  // m shrinks as values converge, while mm keeps the full order for the final sorting. iter counts
  // the steps spent on the current value.
  int iter = 0;
  while (m != 0) {
    if (iter >= maxit) {
      // Values after position m have converged; those up to m have not.
      info = m;
      return;
    }
    // Negligible superdiagonal element e(l)?
    int l;
    for (l = m - 1; l >= 1; --l) {
      double test = std::fabs(S(l)) + std::fabs(S(l + 1));
      double ztest = test + std::fabs(E(l));
      // An element is negligible when adding it to its neighbours does not change their rounded
      // sum. The scan leaves l = 0 when no such element exists, so the active block then starts at
      // 1.
      if (ztest == test) {
        E(l) = 0.0;
        break;
      }
    }
    if (l < 0) l = 0;
    int kase;
    // The superdiagonal before s(m) is gone, or m is 1, so s(m) stands alone and has converged.
    if (l == m - 1) {
      kase = 4;
    } else {
      int ls;
      // Looks for a zero diagonal inside the block l + 1..m. Reaching l means none was found,
      // which allows an ordinary QR step.
      for (ls = m; ls > l; --ls) {
        double test = 0.0;
        if (ls != m) test += std::fabs(E(ls));
        if (ls != l + 1) test += std::fabs(E(ls - 1));
        double ztest = test + std::fabs(S(ls));
        if (ztest == test) {
          S(ls) = 0.0;
          break;
        }
      }
      if (ls == l)
        kase = 3;
      else if (ls == m)
        kase = 1;
      else {
        kase = 2;
        l = ls;
      }
    }
    // From here l is the first row of the block to work on. In the split case the negligible value
    // is therefore at l - 1, and on convergence l equals m.
    ++l;
    double cs, sn;
    switch (kase) {
      case 1: {  // s(m) negligible: deflate
        double f = E(m - 1);
        E(m - 1) = 0.0;
        // The entry removed from e is chased up column m by rotations from the right, so only V
        // changes.
        for (int k = m - 1; k >= l; --k) {
          double t1 = S(k);
          blas::drotg(t1, f, cs, sn);
          S(k) = t1;
          if (k != l) {
            f = -sn * E(k - 1);
            E(k - 1) = cs * E(k - 1);
          }
          if (wantv) blas::drot(p, &V(1, k), 1, &V(1, m), 1, cs, sn);
        }
        break;
      }
      case 2: {  // s(l-1) negligible: split
        double f = E(l - 1);
        E(l - 1) = 0.0;
        // The entry removed from e is chased along its row by rotations from the left, so only U
        // changes.
        for (int k = l; k <= m; ++k) {
          double t1 = S(k);
          blas::drotg(t1, f, cs, sn);
          S(k) = t1;
          f = -sn * E(k);
          E(k) = cs * E(k);
          if (wantu) blas::drot(n, &U(1, k), 1, &U(1, l - 1), 1, cs, sn);
        }
        break;
      }
      case 3: {  // one shifted QR step
        // Dividing by the largest entry keeps the squares below from overflowing or underflowing.
        double scale = std::max({std::fabs(S(m)), std::fabs(S(m - 1)), std::fabs(E(m - 1)),
                                 std::fabs(S(l)), std::fabs(E(l))});
        double sm = S(m) / scale, smm1 = S(m - 1) / scale, emm1 = E(m - 1) / scale;
        double sl = S(l) / scale, el = E(l) / scale;
        // The shift comes from the trailing 2 x 2 block. For sm = 1, smm1 = 2, emm1 = 1: b = 2, c
        // = 1, and the correction is 1 / (2 + 2.236) = 0.236, so the eigenvalue used is 1 - 0.236
        // = 0.764.
        double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) / 2.0;
        double c = (sm * emm1) * (sm * emm1);
        double shift = 0.0;
        if (b != 0.0 || c != 0.0) {
          shift = std::sqrt(b * b + c);
          // Matching the root's sign to b makes the denominator a sum of like signs, so it neither
          // cancels nor vanishes.
          if (b < 0.0) shift = -shift;
          shift = c / (b + shift);
        }
        double f = (sl + sm) * (sl - sm) + shift;
        double g = sl * el;
        // Each pass makes two rotations: the first acts on columns and moves the unwanted entry
        // below the diagonal, the second acts on rows and moves it to the right, until it leaves
        // the block at m.
        for (int k = l; k <= m - 1; ++k) {
          blas::drotg(f, g, cs, sn);
          if (k != l) E(k - 1) = f;
          f = cs * S(k) + sn * E(k);
          E(k) = cs * E(k) - sn * S(k);
          g = sn * S(k + 1);
          S(k + 1) = cs * S(k + 1);
          if (wantv) blas::drot(p, &V(1, k), 1, &V(1, k + 1), 1, cs, sn);
          blas::drotg(f, g, cs, sn);
          S(k) = f;
          f = cs * E(k) + sn * S(k + 1);
          S(k + 1) = -sn * E(k) + cs * S(k + 1);
          g = sn * E(k + 1);
          E(k + 1) = cs * E(k + 1);
          // The form can have order n + 1, but U has no column beyond n to rotate.
          if (wantu && k < n) blas::drot(n, &U(1, k), 1, &U(1, k + 1), 1, cs, sn);
        }
        E(m - 1) = f;
        ++iter;
        break;
      }
      default: {  // convergence: make s(l) non-negative and sort it into place
        // Changing the sign of a singular value and of its column of V leaves the product U S V'
        // unchanged.
        if (S(l) < 0.0) {
          S(l) = -S(l);
          if (wantv) blas::dscal(p, -1.0, &V(1, l), 1);
        }
        // Positions after l are already in descending order, so moving the new value down past
        // larger ones is enough. Its vectors move with it.
        while (l != mm && S(l) < S(l + 1)) {
          std::swap(S(l), S(l + 1));
          if (wantv && l < p) blas::dswap(p, &V(1, l), 1, &V(1, l + 1), 1);
          if (wantu && l < n) blas::dswap(n, &U(1, l), 1, &U(1, l + 1), 1);
          ++l;
        }
        // The iteration limit applies to each singular value separately.
        iter = 0;
        --m;
        break;
      }
    }
  }
}

// ------------------------------------------------------------------ symmetric eigenproblem

double epslon(double x) { return std::fabs(x) * 0x1p-52; }

// Computes sqrt(a*a + b*b) without squaring the arguments themselves, so large values do not
// overflow early. p grows to the result as r falls to 0: for 3 and 4, p goes 4, 4.986, 5.000. The
// loop ends when r no longer changes 4.
double pythag(double a, double b) {
  double p = std::max(std::fabs(a), std::fabs(b));
  // Two zero arguments would otherwise give 0 / 0 in the ratio below.
  if (p == 0.0) return p;
  double r = std::min(std::fabs(a), std::fabs(b)) / p;
  r *= r;
  for (;;) {
    double t = 4.0 + r;
    if (t == 4.0) break;
    double s = r / t;
    double u = 1.0 + 2.0 * s;
    p *= u;
    r *= (s / u) * (s / u);
  }
  return p;
}

// Reduces a packed symmetric matrix to tridiagonal form from the last row upwards. Element (i, j),
// j <= i, is at i(i-1)/2 + j, so (3, 2) is element 5. d gets the diagonal, e and e2 the
// subdiagonal and its squares at 2..n, and a keeps the vectors that trbak3 reads.
void tred3(int n, int nv, double* a, double* d, double* e, double* e2) {
  auto A = [&](int k) -> double& { return a[k - 1]; };
  auto D = [&](int k) -> double& { return d[k - 1]; };
  auto E = [&](int k) -> double& { return e[k - 1]; };
  auto E2 = [&](int k) -> double& { return e2[k - 1]; };
  for (int i = n; i >= 1; --i) {
    int l = i - 1;
    int iz = (i * l) / 2;
    double h = 0.0, scale = 0.0;
    for (int k = 1; k <= l; ++k) {
      // After the loop iz points at element (i, i-1), so iz + 1 is the diagonal element of row i.
      ++iz;
      D(k) = A(iz);
      scale += std::fabs(D(k));
    }
    // With nothing to eliminate, h stays 0, and the 0 stored at the end makes trbak3 skip this
    // row.
    if (scale == 0.0) {
      E(i) = 0.0;
      E2(i) = 0.0;
    } else {
      for (int k = 1; k <= l; ++k) {
        D(k) /= scale;
        h += D(k) * D(k);
      }
      E2(i) = scale * scale * h;
      double f = D(l);
      // g takes the sign opposite to f, so f - g adds magnitudes. After the update h is half the
      // squared length of the vector u.
      double g = -dsign(std::sqrt(h), f);
      E(i) = scale * g;
      h -= f * g;
      D(l) = f - g;
      A(iz) = scale * D(l);
      if (l != 1) {
        // p = A u / h in e, then q = p - (u'p / 2h) u.
        int jk = 1;
        // Only the lower triangle is stored, so each off-diagonal element is used twice, once for
        // its row and once for its column. e(j) is assigned before later rows add to it, so it
        // needs no clearing.
        for (int j = 1; j <= l; ++j) {
          f = D(j);
          g = 0.0;
          for (int k = 1; k <= j - 1; ++k) {
            g += A(jk) * D(k);
            E(k) += A(jk) * f;
            ++jk;
          }
          E(j) = g + A(jk) * f;
          ++jk;
        }
        f = 0.0;
        for (int j = 1; j <= l; ++j) {
          E(j) /= h;
          f += E(j) * D(j);
        }
        double hh = f / (h + h);
        for (int j = 1; j <= l; ++j) E(j) -= hh * D(j);
        jk = 1;
        for (int j = 1; j <= l; ++j) {
          f = D(j);
          g = E(j);
          for (int k = 1; k <= j; ++k) {
            // The symmetric update A - u q' - q u' touches the leading l rows only.
            A(jk) = A(jk) - f * E(k) - g * D(k);
            ++jk;
          }
        }
      }
    }
    // The diagonal moves to d before its slot is reused for the scale of the stored vector.
    D(i) = A(iz + 1);
    A(iz + 1) = scale * std::sqrt(h);
  }
}

// Finds eigenvalues only, in ascending order in d. It works on squared subdiagonals and destroys
// e2.
void tqlrat(int n, double* d, double* e2, int& ierr) {
  auto D = [&](int k) -> double& { return d[k - 1]; };
  auto E2 = [&](int k) -> double& { return e2[k - 1]; };
  ierr = 0;
  if (n <= 1) return;
  // After the shift, entry i couples rows i and i + 1, and the 0 put at n ends every search for a
  // small element.
  for (int i = 2; i <= n; ++i) E2(i - 1) = E2(i);
  double f = 0.0, t = 0.0, b = 0.0, c = 0.0;
  E2(n) = 0.0;
  for (int l = 1; l <= n; ++l) {
    int j = 0;
    double h = std::fabs(D(l)) + std::sqrt(E2(l));
    // The tolerance grows with the largest row size met so far. c is its square because it is
    // compared with squared elements.
    if (t < h) {
      t = h;
      b = epslon(t);
      c = b * b;
    }
    // Small squared subdiagonal element (e2(n) is always zero).
    int m;
    for (m = l; m <= n; ++m)
      if (E2(m) <= c) break;
    if (m > n) m = n;
    if (m != l) {
      for (;;) {
        if (j == 30) {
          // After 30 iterations without convergence only the eigenvalues before l are available.
          ierr = l;
          return;
        }
        ++j;
        int l1 = l + 1;
        double s = std::sqrt(E2(l));
        double g = D(l);
        double p = (D(l1) - g) / (2.0 * s);
        double r = pythag(p, 1.0);
        D(l) = s / (p + dsign(r, p));
        h = g - D(l);
        // The shift is subtracted from all remaining diagonals and summed in f, which is added
        // back when an eigenvalue is accepted.
        for (int i = l1; i <= n; ++i) D(i) -= h;
        f += h;
        // Rational QL transformation.
        g = D(m);
        // A zero would be divided by in the recurrence, so it is replaced by the tiny tolerance b.
        if (g == 0.0) g = b;
        h = g;
        s = 0.0;
        for (int i = m - 1; i >= l; --i) {
          p = g * h;
          r = p + E2(i);
          E2(i + 1) = s * r;
          s = E2(i) / r;
          D(i + 1) = h + s * (h + D(i));
          g = D(i) - E2(i) / g;
          if (g == 0.0) g = b;
          h = g * p / r;
        }
        E2(l) = s * g;
        D(l) = h;
        if (h == 0.0) break;  // guard against underflow in the convergence test
        if (std::fabs(E2(l)) <= std::fabs(c / h)) break;
        // e2(l) was held divided by h for the convergence test; this restores it for the next
        // iteration.
        E2(l) = h * E2(l);
        if (E2(l) == 0.0) break;
      }
    }
    double p = D(l) + f;
    // Insert into the ascending list.
    int i = l;
    // Earlier values are already ascending, so 2 found after (1, 3) moves 3 up and gives (1, 2,
    // 3).
    for (; i >= 2; --i) {
      if (p >= D(i - 1)) break;
      D(i) = D(i - 1);
    }
    D(i) = p;
  }
}

// Like tqlrat, but also multiplies the rotations into z. Starting from the identity, z ends as the
// eigenvectors of the tridiagonal matrix, column k belonging to d(k).
void tql2(int nm, int n, double* d, double* e, double* z, int& ierr) {
  auto D = [&](int k) -> double& { return d[k - 1]; };
  auto E = [&](int k) -> double& { return e[k - 1]; };
  auto Z = [&](int i, int j) -> double& { return z[size_t(j - 1) * nm + (i - 1)]; };
  ierr = 0;
  if (n <= 1) return;
  for (int i = 2; i <= n; ++i) E(i - 1) = E(i);
  double f = 0.0, tst1 = 0.0;
  E(n) = 0.0;
  for (int l = 1; l <= n; ++l) {
    int j = 0;
    double h = std::fabs(D(l)) + std::fabs(E(l));
    if (tst1 < h) tst1 = h;
    int m;
    for (m = l; m <= n; ++m)
      if (tst1 + std::fabs(E(m)) == tst1) break;
    if (m > n) m = n;
    if (m != l) {
      double tst2;
      do {
        if (j == 30) {
          ierr = l;
          return;
        }
        ++j;
        int l1 = l + 1, l2 = l1 + 1;
        double g = D(l);
        double p = (D(l1) - g) / (2.0 * E(l));
        double r = pythag(p, 1.0);
        D(l) = E(l) / (p + dsign(r, p));
        // d(l) and d(l+1) are both set directly from the 2 x 2 block, so the shift is subtracted
        // only from l + 2 on.
        D(l1) = E(l) * (p + dsign(r, p));
        double dl1 = D(l1);
        h = g - D(l);
        for (int i = l2; i <= n; ++i) D(i) -= h;
        f += h;
        // QL transformation.
        p = D(m);
        double c = 1.0, c2 = c, c3 = c, el1 = E(l1), s = 0.0, s2 = 0.0;
        for (int i = m - 1; i >= l; --i) {
          // The cosines and sine of the preceding rotations are kept because the closing formula
          // for e(l) needs them after the loop.
          c3 = c2;
          c2 = c;
          s2 = s;
          g = c * E(i);
          h = c * p;
          r = pythag(p, E(i));
          E(i + 1) = s * r;
          s = E(i) / r;
          c = p / r;
          p = c * D(i) - s * g;
          D(i + 1) = h + s * (c * g + s * D(i));
          for (int k = 1; k <= n; ++k) {
            h = Z(k, i + 1);
            Z(k, i + 1) = s * Z(k, i) + c * h;
            Z(k, i) = c * Z(k, i) - s * h;
          }
        }
        p = -s * s2 * c3 * el1 * E(l) / dl1;
        E(l) = s * p;
        D(l) = c * p;
        // The iteration repeats until e(l) is lost when added to the running size tst1.
        tst2 = tst1 + std::fabs(E(l));
      } while (tst2 > tst1);
    }
    D(l) += f;
    E(l) = 0.0;
  }
  // Selection sort into ascending order with the vectors.
  for (int ii = 2; ii <= n; ++ii) {
    int i = ii - 1, k = i;
    double p = D(i);
    for (int jj = ii; jj <= n; ++jj)
      if (D(jj) < p) {
        k = jj;
        p = D(jj);
      }
    if (k != i) {
      D(k) = D(i);
      D(i) = p;
      for (int jj = 1; jj <= n; ++jj) std::swap(Z(jj, i), Z(jj, k));
    }
  }
}

// Turns eigenvectors of the tridiagonal matrix into those of the original by applying the tred3
// reflections in reverse order, hence from row 2 upwards.
void trbak3(int nm, int n, int nv, const double* a, int m, double* z) {
  auto A = [&](int k) { return a[k - 1]; };
  auto Z = [&](int i, int j) -> double& { return z[size_t(j - 1) * nm + (i - 1)]; };
  if (m == 0 || n <= 1) return;
  for (int i = 2; i <= n; ++i) {
    int l = i - 1;
    int iz = (i * l) / 2;
    // The slot of the diagonal holds scale * sqrt(h). The stored vector carries the same scale, so
    // dividing by this value twice cancels it.
    double h = A(iz + i);
    if (h == 0.0) continue;
    for (int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (int k = 1; k <= l; ++k) s += A(iz + k) * Z(k, j);
      // Divisions in two steps guard against underflow.
      s = (s / h) / h;
      for (int k = 1; k <= l; ++k) Z(k, j) -= s * A(iz + k);
    }
  }
}

// Eigenvalues go to w, largest first, and with matz nonzero the matching vectors to the columns of
// z. a is overwritten.
void eigsym(int nm, int n, int nv, double* a, double* w, int matz, double* z, double* fv1,
            double* fv2, int& ierr) {
  ierr = 0;
  // ierr tells the failures apart: 10n for too few rows in z, 20n for too short a packed array (n
  // = 4 needs 10 elements), and smaller values from the QL iteration when it does not converge.
  if (n > nm) {
    ierr = 10 * n;
    return;
  }
  if (nv < n * (n + 1) / 2) {
    ierr = 20 * n;
    return;
  }
  if (n <= 0) return;
  tred3(n, nv, a, w, fv1, fv2);
  auto Z = [&](int i, int j) -> double& { return z[size_t(j - 1) * nm + (i - 1)]; };
  if (matz == 0) {
    tqlrat(n, w, fv2, ierr);
  } else {
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n; ++i) Z(i, j) = 0.0;
      Z(j, j) = 1.0;
    }
    tql2(nm, n, w, fv1, z, ierr);
    // The back-transformation is skipped after a failure, so z then does not hold eigenvectors of
    // the input matrix.
    if (ierr == 0) trbak3(nm, n, nv, a, n, z);
    // Columns are reversed to match the reversal of w below; with odd n the middle one stays. Both
    // reversals also run after a failure, so an index in ierr refers to the order before them.
    for (int i = 1; i <= n / 2; ++i)
      for (int k = 1; k <= n; ++k) std::swap(Z(k, i), Z(k, n - i + 1));
  }
  // Largest eigenvalue first.
  for (int i = 1; i <= n / 2; ++i) std::swap(w[i - 1], w[n - i]);
}

}  // namespace vt
