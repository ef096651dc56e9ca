// Packed symmetric storage and the matrix products built on level-1 BLAS.
#include "numeric/matrix.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/fstr.h"
#include "core/line_writer.h"
#include "numeric/blas.h"

namespace vt {

namespace {
// Start of packed row i (1-based): element (i, j) is at row0(i) + j.
inline int row0(int i) { return i * (i - 1) / 2; }
}  // namespace

// The 1-based packed position, the same for either order of the indices: (2, 4) and (4, 2) both
// give 4*3/2 + 2 = 8.
int idsymm(int i, int j) {
  int m = std::max(i, j);
  return m * (m - 1) / 2 + std::min(i, j);
}

// kd(i) counts the values stored before row i, so for n = 4 it holds 0, 1, 3, 6.
void initkd(int* kd, int n) {
  for (int i = 1; i <= n; ++i) kd[i - 1] = row0(i);
}

void identy(double* a, int n) {
  int pos = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) a[pos++] = (i == j) ? 1.0 : 0.0;
}

void sym(const double* ap, double* a, int n, int /*unused*/) {
  auto A = [&](int i, int j) -> double& { return a[(j - 1) * n + (i - 1)]; };
  int pos = 0;
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= j; ++k) {
      double v = ap[pos++];
      A(j, k) = v;
      A(k, j) = v;
    }
}

// Reads the lower triangle of the full matrix and ignores what stands above the diagonal, so a
// need not be symmetric.
void lowertri(const double* a, int n, double* ap) {
  int pos = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) ap[pos++] = a[(j - 1) * n + (i - 1)];
}

void lowermatrix(const double* ap, int n, double* l) {
  std::fill(l, l + static_cast<long>(n) * n, 0.0);
  int pos = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) l[(j - 1) * n + (i - 1)] = ap[pos++];
}

void mdiag(const double* d, int n, double* a) {
  std::fill(a, a + static_cast<long>(n) * n, 0.0);
  for (int j = 1; j <= n; ++j) a[(j - 1) * n + (j - 1)] = d[j - 1];
}

// Packs a, then flips the sign of row and column j for each negative diagonal element. An
// off-diagonal element whose two diagonals are both negative flips twice and keeps its sign:
// diagonal -2, -3 with 4 below it packs to 2, 4, 3. The test reads a rather than ap, so earlier
// flips cannot affect it, and the two must not overlap.
void mvdat3(const double* a, double* ap, double* /*unused*/, int n) {
  lowertri(a, n, ap);
  for (int j = 1; j <= n; ++j) {
    if (!(a[(j - 1) * n + (j - 1)] < 0.0)) continue;
    // Row j, (j,1)..(j,j): the diagonal changes sign here only.
    for (int k = 1; k <= j; ++k) ap[row0(j) + k - 1] = -ap[row0(j) + k - 1];
    // Column j below the diagonal, (k,j) for k > j.
    for (int k = j + 1; k <= n; ++k) ap[row0(k) + j - 1] = -ap[row0(k) + j - 1];
  }
}

// Computes x'Ax from the lower triangle, counting each off-diagonal element twice for its mirror
// image. With a = (2, 1, 3) and x = (1, 2) the terms are 2 + 4 + 12 = 18.
double qform(const double* x, const double* a, int n) {
  double s = 0.0;
  int pos = 0;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j < i; ++j) s += 2.0 * a[pos++] * x[i - 1] * x[j - 1];
    s += a[pos++] * x[i - 1] * x[i - 1];
  }
  return s;
}

// y is cleared before x is read, so the two must not overlap.
void mlpsvc(int n, const double* s, const double* x, double* y) {
  if (n <= 0) return;
  std::fill(y, y + n, 0.0);
  for (int i = 1; i <= n; ++i) {
    const double* row = s + row0(i);
    // Row i of the lower triangle gives y(i) += S(i,1..i) x(1..i) ...
    y[i - 1] += blas::ddot(i, row, 1, x, 1);
    // ... and, by symmetry, y(1..i-1) += S(i,1..i-1) x(i).
    if (i > 1) blas::daxpy(i - 1, x[i - 1], row, 1, y, 1);
  }
}

void mlptrn(double* p, const double* a, int m, int n) {
  int pos = 0;
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= j; ++k)
      p[pos++] = blas::ddot(m, a + static_cast<long>(j - 1) * m, 1,
                            a + static_cast<long>(k - 1) * m, 1);
}

void mlpfls(int m, int n, const double* a, const double* s, double* c) {
  for (int k = 1; k <= n; ++k) {
    double* ck = c + static_cast<long>(k - 1) * m;
    std::fill(ck, ck + m, 0.0);
    // S(j, k): packed row k for j <= k, then down column k with a running offset.
    int pos = row0(k);
    // For k = 2, n = 4 the offsets visited are 1, 2, 4, 7, that is (2,1), (2,2), (3,2), (4,2): a
    // step of 1 along the row up to the diagonal, then a step of j from row j to row j + 1.
    for (int j = 1; j <= n; ++j) {
      double sjk = s[pos];
      pos += (j < k) ? 1 : j;
      blas::daxpy(m, sjk, a + static_cast<long>(j - 1) * m, 1, ck, 1);
    }
  }
}

// Scales column j by d(j), giving A diag(d). c may be a itself, since each element is read before
// it is written.
void mlpdiag(int m, int n, const double* a, const double* d, double* c) {
  for (int j = 1; j <= n; ++j) {
    const double* aj = a + static_cast<long>(j - 1) * m;
    double* cj = c + static_cast<long>(j - 1) * m;
    for (int i = 0; i < m; ++i) cj[i] = aj[i] * d[j - 1];
  }
}

void mltrff(const double* a, const double* b, double* c, int k, int m, int n) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= m; ++j)
      c[static_cast<long>(i - 1) * m + (j - 1)] =
          blas::ddot(k, a + static_cast<long>(j - 1) * k, 1, b + static_cast<long>(i - 1) * k, 1);
}

// Forms A B' for A m x k and B n x k; the strides m and n walk along a row of each.
void mlfftr(const double* a, const double* b, double* c, int k, int m, int n) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= m; ++j)
      c[static_cast<long>(i - 1) * m + (j - 1)] = blas::ddot(k, a + (j - 1), m, b + (i - 1), n);
}

// Forms A B one column at a time as a combination of the columns of A. Rows m+1..ldc of c are left
// as they were.
void mtxp(int m, int k, int n, const double* a, const double* b, double* c, int lda, int /*cda*/,
          int ldb, int /*cdb*/, int ldc, int /*cdc*/) {
  for (int i = 1; i <= n; ++i) {
    double* ci = c + static_cast<long>(i - 1) * ldc;
    std::fill(ci, ci + m, 0.0);
    for (int j = 1; j <= k; ++j)
      blas::daxpy(m, b[static_cast<long>(i - 1) * ldb + (j - 1)],
                  a + static_cast<long>(j - 1) * lda, 1, ci, 1);
  }
}

// Packed A diag(d) A', summed over the columns of A. Each update covers i values, so it ends at
// the diagonal of row i.
void adat(const double* a, const double* d, double* c, int m, int n) {
  std::fill(c, c + static_cast<long>(m) * (m + 1) / 2, 0.0);
  for (int i = 1; i <= m; ++i) {
    double* ci = c + row0(i);
    for (int l = 1; l <= n; ++l) {
      const double* al = a + static_cast<long>(l - 1) * m;
      double t = al[i - 1] * d[l - 1];
      blas::daxpy(i, t, al, 1, ci, 1);
    }
  }
}

// Gives A B A', or A' B A when trans is set, for full n x n matrices with b symmetric. b is no
// longer read once BA is complete, so c may share its storage; a is still read while c is written,
// so c must not overlap a.
void congruent(int n, const double* a, const double* b, bool trans, double* c) {
  if (n <= 0) return;
  const auto N = static_cast<std::size_t>(n);
  // A(i, j), or A'(i, j).
  auto A = [&](std::size_t i, std::size_t j) { return trans ? a[i * N + j] : a[j * N + i]; };
  // BA' (column j: B times row j of A), then C = A (BA').
  std::vector<double> BA(N * N, 0.0);
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t k = 0; k < N; ++k) {
      const double ajk = A(j, k);
      // Saves the inner loop for sparse or triangular a; it also means a NaN or infinity in b is
      // not spread by a zero factor.
      if (ajk == 0.0) continue;
      for (std::size_t i = 0; i < N; ++i) BA[j * N + i] += b[k * N + i] * ajk;
    }
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t i = 0; i < N; ++i) {
      double v = 0.0;
      for (std::size_t k = 0; k < N; ++k) v += A(i, k) * BA[j * N + k];
      c[j * N + i] = v;
    }
  // Rounding can leave the two halves slightly different; averaging each pair makes c exactly
  // symmetric.
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t i = 0; i < j; ++i) c[j * N + i] = c[i * N + j] = 0.5 * (c[j * N + i] + c[i * N + j]);
}

void abat(const double* a, const double* b, double* c, int m, int n, int /*unused1*/,
          int /*unused2*/) {
  std::fill(c, c + static_cast<long>(m) * (m + 1) / 2, 0.0);
  for (int i = 1; i <= m; ++i) {
    double* ci = c + row0(i);
    for (int j = 1; j <= n; ++j) {
      // (A B)(i, j): packed row j of B for columns 1..j, then column j below it.
      double t = blas::ddot(j, a + (i - 1), m, b + row0(j), 1);
      // For j = 2 this is 3 + 1 = 4, the sixth-value packing's (3, 2). Adding l then moves from
      // (l, j) to (l + 1, j). At j = n the offset is past the end, but the loop does not run.
      int pos = row0(j + 1) + j - 1;  // element (j+1, j), 0-based
      for (int l = j + 1; l <= n; ++l) {
        t += a[static_cast<long>(l - 1) * m + (i - 1)] * b[pos];
        pos += l;
      }
      blas::daxpy(i, t, a + static_cast<long>(j - 1) * m, 1, ci, 1);
    }
  }
}

// Divides row and column i of r by the root of the i-th diagonal of c. The diagonal element lies
// in both inner loops and so is divided twice, by the full variance: with r = c = (4, 5, 25) the
// result is 1, 0.5, 1. A zero variance leaves out its own scaling, and a negative one gives a
// diagonal of -1.
void stand(double* r, int n, int* kd, const double* c) {
  initkd(kd, n);
  for (int i = 1; i <= n; ++i) {
    double v = c[kd[i - 1] + i - 1];
    if (v == 0.0) continue;
    // A negative variance keeps its sign in the factor.
    double s = v > 0.0 ? std::sqrt(v) : -std::sqrt(-v);
    for (int j = 1; j <= i; ++j) r[kd[i - 1] + j - 1] /= s;
    for (int k = i; k <= n; ++k) r[kd[k - 1] + i - 1] /= s;
  }
}

void covcor(double* r, int n, int* kd, const double* c) {
  std::copy(c, c + static_cast<long>(n) * (n + 1) / 2, r);
  stand(r, n, kd, c);
}

// A packed row is contiguous, so each one is passed as a span of i values without being copied.
void prtsym(const double* a, int n, std::string_view name, const LineWriter& out) {
  emit(out, "(/,A8,' MATRIX')", fstr<8>(name).str());
  for (int i = 1; i <= n; ++i)
    emit(out, "(8E14.4)", std::span<const double>(a + row0(i), static_cast<std::size_t>(i)));
}

}  // namespace vt
