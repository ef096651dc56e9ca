// Packed symmetric storage, matrix products, inverses, determinants, Cholesky
// factorisations and solvers. Products are checked against plain triple loops,
// inverses by A inv(A) = I and determinants against a separate elimination.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/fstr.h"
#include "core/constants.h"
#include "core/units.h"
#include "numeric/matrix.h"
#include "support/test_support.h"

namespace {

using Vec = std::vector<double>;

// A full column-major matrix with 1-based access.
struct Full {
  // The sizes are kept beside the data because the accessors take their column stride from r. The
  // product is formed in size_t, and fill lets a test preload an output with a value that the
  // routine must overwrite.
  int r = 0, c = 0;
  Vec v;
  Full(int rows, int cols, double fill = 0.0) : r(rows), c(cols), v(size_t(rows) * cols, fill) {}
  // Columns are contiguous, so (2, 3) of a 3 x 3 matrix is element (3-1)*3 + (2-1) = 7 of v.
  // Indexes are not checked against r and c.
  double& operator()(int i, int j) { return v[size_t(j - 1) * r + (i - 1)]; }
  double operator()(int i, int j) const { return v[size_t(j - 1) * r + (i - 1)]; }
  double* data() { return v.data(); }
};

// Element (i, j) of a packed symmetric matrix, either order.
double pk(const Vec& ap, int i, int j) {
  // Swapping puts the request in the stored lower triangle, where row i follows the i(i-1)/2
  // elements of the rows above. Both (3, 2) and (2, 3) give 3 + 2 - 1 = 4, the fifth element.
  if (i < j) std::swap(i, j);
  return ap[size_t(i) * (i - 1) / 2 + j - 1];
}
Full unpack(const Vec& ap, int n) {
  // Both triangles are filled, since pk accepts the indexes in either order. Packed results can
  // then go through matmul like full ones.
  Full a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = pk(ap, i, j);
  return a;
}
Vec pack(const Full& a) {
  // Appending row by row up to the diagonal gives the order that pk expects. The upper triangle is
  // not read, so the argument has to be symmetric for nothing to be lost.
  Vec ap;
  for (int i = 1; i <= a.r; ++i)
    for (int j = 1; j <= i; ++j) ap.push_back(a(i, j));
  return ap;
}
Full matmul(const Full& a, const Full& b) {
  // The inner sizes must agree (a.c equal to b.r); this is not checked. Each sum is built in a
  // local, so c receives finished elements.
  Full c(a.r, b.c);
  for (int i = 1; i <= a.r; ++i)
    for (int j = 1; j <= b.c; ++j) {
      double s = 0;
      for (int l = 1; l <= a.c; ++l) s += a(i, l) * b(l, j);
      c(i, j) = s;
    }
  return c;
}
Full transpose(const Full& a) {
  Full t(a.c, a.r);
  for (int i = 1; i <= a.r; ++i)
    for (int j = 1; j <= a.c; ++j) t(j, i) = a(i, j);
  return t;
}
Full random_full(std::mt19937& g, int r, int c) {
  // The generator comes in by reference and moves on with each draw. Adding, removing or
  // reordering calls in a test therefore changes the matrices drawn after that point.
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Full a(r, c);
  for (auto& x : a.v) x = u(g);
  return a;
}
// B B' + n I: symmetric positive definite.
Full random_pd(std::mt19937& g, int n) {
  Full b = random_full(g, n, n);
  Full a = matmul(b, transpose(b));
  // B B' has no negative eigenvalue, so adding n to the diagonal lifts them all to at least n.
  // That keeps the matrix well away from singular, which the tight tolerances of the inverse tests
  // depend on.
  for (int i = 1; i <= n; ++i) a(i, i) += n;
  return a;
}
double max_dev_from_identity(const Full& p) {
  double d = 0;
  for (int i = 1; i <= p.r; ++i)
    for (int j = 1; j <= p.c; ++j) d = std::max(d, std::fabs(p(i, j) - (i == j ? 1.0 : 0.0)));
  return d;
}
void expect_close(const Full& a, const Full& b, double tol) {
  // The sizes are compared first so that the loops stay inside both matrices. A failed ASSERT
  // leaves this helper, not the test that called it.
  ASSERT_EQ(a.r, b.r);
  ASSERT_EQ(a.c, b.c);
  for (int i = 1; i <= a.r; ++i)
    for (int j = 1; j <= a.c; ++j) EXPECT_NEAR(a(i, j), b(i, j), tol) << "(" << i << "," << j << ")";
}
// Determinant by Gaussian elimination with partial pivoting in long double.
double det_ref(const Full& a) {
  int n = a.r;
  // The elimination works on a widened copy in the same column-major order, so the argument is
  // kept and the reference carries less rounding than the double results it judges.
  std::vector<long double> m(a.v.begin(), a.v.end());
  auto M = [&](int i, int j) -> long double& { return m[size_t(j - 1) * n + (i - 1)]; };
  long double det = 1;
  for (int k = 1; k <= n; ++k) {
    int p = k;
    // The largest element on or below the diagonal becomes the pivot, which keeps the multipliers
    // at most 1 in size. Each row exchange flips the sign of the determinant.
    for (int i = k + 1; i <= n; ++i)
      if (std::fabs(M(i, k)) > std::fabs(M(p, k))) p = i;
    if (p != k) {
      for (int j = 1; j <= n; ++j) std::swap(M(k, j), M(p, j));
      det = -det;
    }
    // The determinant is the product of the pivots. The matrix must be nonsingular, because the
    // pivot is also the divisor below.
    det *= M(k, k);
    for (int i = k + 1; i <= n; ++i) {
      // The multiplier is taken before the row is updated: the inner loop starts at column k and
      // overwrites M(i, k), the element that f comes from.
      long double f = M(i, k) / M(k, k);
      for (int j = k; j <= n; ++j) M(i, j) -= f * M(k, j);
    }
  }
  return double(det);
}

// Collects the lines a routine sends to its writer, as the listing would show them.
class Listing {
 public:
  vt::LineWriter writer() {
    // The view is copied into a string because the text behind it need not outlast the call. The
    // callback holds this, so the Listing must live as long as the writer is in use.
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }
  std::vector<std::string> lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- packed storage

TEST(MatrixPacked, PositionsAndConversions) {
  // Positions count from 1 along the lower triangle by rows: (3, 2) is 3*2/2 + 2 = 5, and (2, 3)
  // is the same element.
  EXPECT_EQ(vt::idsymm(3, 2), 5);
  EXPECT_EQ(vt::idsymm(2, 3), 5);
  EXPECT_EQ(vt::idsymm(1, 1), 1);
  EXPECT_EQ(vt::idsymm(4, 4), 10);

  std::vector<int> kd(4);
  vt::initkd(kd.data(), 4);
  // Entry i is the number of elements stored before row i, i(i-1)/2, so element (i, j) sits at
  // kd(i) + j counting from 1.
  EXPECT_EQ(kd, (std::vector<int>{0, 1, 3, 6}));

  // The preset 7s show that the zeros off the diagonal are written and not just assumed.
  Vec id(6, 7.0);
  vt::identy(id.data(), 3);
  EXPECT_EQ(id, (Vec{1, 0, 1, 0, 0, 1}));

  const Vec ap{1, 2, 3, 4, 5, 6};
  // The packed values 1 to 6 equal their own positions, so an element put in the wrong place shows
  // up by its value.
  Full a(3, 3);
  vt::sym(ap.data(), a.data(), 3, 0);
  expect_close(a, unpack(ap, 3), 0.0);

  // lowertri reads only the lower triangle.
  Full b = a;
  b(1, 2) = b(1, 3) = b(2, 3) = 99.0;
  Vec back(6);
  vt::lowertri(b.data(), 3, back.data());
  EXPECT_EQ(back, ap);

  Full l(3, 3, 5.0);
  vt::lowermatrix(ap.data(), 3, l.data());
  // Read by columns this is 1 2 4, 0 3 5, 0 0 6. The preset 5s above the diagonal must have been
  // replaced by zeros.
  EXPECT_EQ(l.v, (Vec{1, 2, 4, 0, 3, 5, 0, 0, 6}));

  Full d(2, 2, 5.0);
  const Vec dv{3, -4};
  vt::mdiag(dv.data(), 2, d.data());
  EXPECT_EQ(d.v, (Vec{3, 0, 0, -4}));
}

TEST(MatrixPacked, StandScalesToCorrelationForm) {
  struct Case {
    Vec c, expect;
  };
  // The first case divides the covariance by both standard deviations: 2 / (2 * 3) = 1/3. In the
  // last one row 2 has no scale, so the covariance is divided by 2 alone, giving 1, and the
  // diagonal stays 0.
  const Case cases[] = {
      {{4, 2, 9}, {1, 1.0 / 3.0, 1}},
      {{-4, 2, 9}, {-1, -1.0 / 3.0, 1}},  // a negative variance keeps its sign
      {{4, 2, 0}, {1, 1, 0}},             // zero variance: row 2 is not scaled
  };
  for (const auto& k : cases) {
    // The output starts as a copy of the input, while the routine reads from k.c, which is const.
    Vec r = k.c;
    std::vector<int> kd(2);
    vt::stand(r.data(), 2, kd.data(), k.c.data());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], k.expect[i], 1e-15) << i;
  }

  // covcor of a random covariance matrix: c(i,j) / sqrt(c(i,i) c(j,j)).
  std::mt19937 g(11);
  const int n = 5;
  Vec c = pack(random_pd(g, n)), r(c.size(), 0.0);
  std::vector<int> kd(n);
  vt::covcor(r.data(), n, kd.data(), c.data());
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j)
      EXPECT_NEAR(pk(r, i, j), pk(c, i, j) / std::sqrt(pk(c, i, i) * pk(c, j, j)), 1e-14);
}

TEST(MatrixPacked, Mvdat3ReversesVariablesWithNegativeDiagonal) {
  Full a(2, 2);
  a(1, 1) = -2;
  a(2, 2) = 3;
  a(1, 2) = a(2, 1) = 1;
  Vec ap(3);
  vt::mvdat3(a.data(), ap.data(), nullptr, 2);
  // Reversing variable 1 turns its variance -2 into 2 and the covariance 1 into -1; the 3 belongs
  // to variable 2 alone and stays.
  EXPECT_EQ(ap, (Vec{2, -1, 3}));

  // Variables 1 and 3 reversed: element (3,1) changes sign twice.
  Full b(3, 3);
  b(1, 1) = -1, b(2, 2) = 2, b(3, 3) = -3;
  b(2, 1) = 1, b(3, 1) = 2, b(3, 2) = 3;
  Vec bp(6);
  vt::mvdat3(b.data(), bp.data(), nullptr, 3);
  // Elements (2,1) and (3,2) each involve one reversed variable, so 1 becomes -1 and 3 becomes -3.
  // The 2 at (3,1) is restored by its second sign change.
  EXPECT_EQ(bp, (Vec{1, -1, 2, 2, -3, 3}));
}

TEST(MatrixPacked, QformAgainstDirectSum) {
  const Vec x{1, 2}, a{1, 0.5, 2};
  // By hand: 1*1*1 + 2*(1*0.5*2) + 2*2*2 = 1 + 2 + 8 = 11. The off-diagonal element is stored once
  // but counts twice.
  EXPECT_DOUBLE_EQ(vt::qform(x.data(), a.data(), 2), 11.0);

  std::mt19937 g(5);
  Full s = random_pd(g, 6);
  Full xv = random_full(g, 6, 1);
  double direct = 0;
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) direct += xv(i, 1) * s(i, j) * xv(j, 1);
  Vec sp = pack(s);
  EXPECT_NEAR(vt::qform(xv.data(), sp.data(), 6), direct, 1e-12);
}

TEST(MatrixPacked, PrtsymListsRowsEightValuesALine) {
  const int n = 10;
  Vec a;
  // Each value is 100 i + j, so a printed number tells its row and column: 0.9090E+03 is element
  // (9, 9).
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) a.push_back(100.0 * i + j);
  Listing out;
  vt::prtsym(a.data(), n, "CORRM", out.writer());
  Lines ls = out.lines();
  // empty line, title, rows 1..8 on one line each, rows 9 and 10 on two lines each
  ASSERT_EQ(ls.size(), 2u + 8u + 4u);
  EXPECT_EQ(ls[0], "");
  // The name is padded to eight characters and followed by a blank, hence four spaces after the
  // five letters of CORRM.
  EXPECT_EQ(ls[1], "CORRM    MATRIX");
  EXPECT_EQ(ls[2], "    0.1010E+03");
  EXPECT_EQ(ls[3], "    0.2010E+03    0.2020E+03");
  EXPECT_EQ(ls[10].size(), 8u * 14u);  // row 9, first eight values
  EXPECT_EQ(ls[11], "    0.9090E+03");
  EXPECT_EQ(ls[13], "    0.1009E+04    0.1010E+04");
}

// ---------------------------------------------------------------- products

TEST(MatrixProducts, AgainstNaiveLoops) {
  std::mt19937 g(42);
  // The three sizes differ so that an exchanged dimension or stride gives a wrong result instead
  // of passing unnoticed.
  const int m = 4, n = 3, k = 5;
  const double tol = 1e-13;
  Full a = random_full(g, m, n);
  Full s = random_pd(g, n);
  Vec sp = pack(s);

  {  // y = S x
    Full x = random_full(g, n, 1);
    // Outputs here and in most blocks below are preset to 9, so a routine that added to its output
    // instead of replacing it would be off by 9.
    Vec y(n, 9.0);
    vt::mlpsvc(n, sp.data(), x.data(), y.data());
    Full ref = matmul(s, x);
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(y[i - 1], ref(i, 1), tol);
  }
  {  // P = A'A
    // The packed result has n(n+1)/2 elements for the n columns of A; unpack turns it into full
    // form for the comparison.
    Vec p(n * (n + 1) / 2);
    vt::mlptrn(p.data(), a.data(), m, n);
    expect_close(unpack(p, n), matmul(transpose(a), a), tol);
  }
  {  // C = A S
    Full c(m, n, 9.0);
    vt::mlpfls(m, n, a.data(), sp.data(), c.data());
    expect_close(c, matmul(a, s), tol);
  }
  {  // C = A diag(d)
    Vec d{2, -1, 0.5};
    Full c(m, n, 9.0), dm(n, n);
    for (int i = 1; i <= n; ++i) dm(i, i) = d[i - 1];
    vt::mlpdiag(m, n, a.data(), d.data(), c.data());
    expect_close(c, matmul(a, dm), tol);
  }
  {  // C = A'B with A k x m, B k x n
    Full ak = random_full(g, k, m), bk = random_full(g, k, n), c(m, n, 9.0);
    // The shared dimension k is passed first, then the rows and columns of the result. The same
    // order holds for mlfftr below.
    vt::mltrff(ak.data(), bk.data(), c.data(), k, m, n);
    expect_close(c, matmul(transpose(ak), bk), tol);
  }
  {  // C = A B' with A m x k, B n x k
    Full am = random_full(g, m, k), bn = random_full(g, n, k), c(m, n, 9.0);
    vt::mlfftr(am.data(), bn.data(), c.data(), k, m, n);
    expect_close(c, matmul(am, transpose(bn)), tol);
  }
  {  // C = A B inside larger declared arrays
    // The declared row counts are 6, 6 and 7 for active blocks of 4, 5 and 4 rows. A(1, 2) thus
    // lies 6 elements into its array, not 4, and a routine that used the active size as stride
    // would read the wrong elements.
    const int lda = m + 2, ldb = k + 1, ldc = m + 3;
    Full big_a = random_full(g, lda, k), big_b = random_full(g, ldb, n), big_c(ldc, n, 9.0);
    vt::mtxp(m, k, n, big_a.data(), big_b.data(), big_c.data(), lda, k, ldb, n, ldc, n);
    // The active blocks are cut out for the reference product. The random numbers in the rows
    // beyond them must have no effect on C.
    Full sa(m, k), sb(k, n);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= k; ++j) sa(i, j) = big_a(i, j);
    for (int i = 1; i <= k; ++i)
      for (int j = 1; j <= n; ++j) sb(i, j) = big_b(i, j);
    Full ref = matmul(sa, sb);
    for (int i = 1; i <= ldc; ++i)
      for (int j = 1; j <= n; ++j)
        EXPECT_NEAR(big_c(i, j), i <= m ? ref(i, j) : 9.0, tol);  // rows past m untouched
  }
  {  // C = A diag(d) A' and C = A B A'
    Vec d{1.5, -2, 0.25};
    Full dm(n, n);
    for (int i = 1; i <= n; ++i) dm(i, i) = d[i - 1];
    Vec c(m * (m + 1) / 2, 9.0);
    // The negative entry in d makes the result indefinite, so the product may not rest on square
    // roots of d.
    vt::adat(a.data(), d.data(), c.data(), m, n);
    expect_close(unpack(c, m), matmul(matmul(a, dm), transpose(a)), tol);
    Vec c2(m * (m + 1) / 2, 9.0);
    vt::abat(a.data(), sp.data(), c2.data(), m, n, 0, 0);
    expect_close(unpack(c2, m), matmul(matmul(a, s), transpose(a)), tol);
  }
  {  // C = Q S Q' and Q' S Q of full square matrices
    Full q = random_full(g, n, n);
    Full c(n, n, 9.0);
    vt::congruent(n, q.data(), s.v.data(), false, c.data());
    expect_close(c, matmul(matmul(q, s), transpose(q)), tol);
    // The flag moves the transpose to the left factor. c still holds the first product here, so
    // the second call has to overwrite it completely.
    vt::congruent(n, q.data(), s.v.data(), true, c.data());
    expect_close(c, matmul(matmul(transpose(q), s), q), tol);
  }
}

TEST(MatrixProducts, OrderZeroLeavesOutputsUntouched) {
  const double sentinel = 123.0;
  // The inputs are ones and the outputs hold 123, so a single stray write at order zero shows in
  // the comparison at the end. The calls share one output array, which is enough because none may
  // touch it.
  Vec out(4, sentinel), in(4, 1.0);
  std::vector<int> kd(2, -5);
  vt::identy(out.data(), 0);
  vt::sym(in.data(), out.data(), 0, 0);
  vt::lowertri(in.data(), 0, out.data());
  vt::lowermatrix(in.data(), 0, out.data());
  vt::mdiag(in.data(), 0, out.data());
  vt::mvdat3(in.data(), out.data(), nullptr, 0);
  vt::mlpsvc(0, in.data(), in.data(), out.data());
  vt::mlptrn(out.data(), in.data(), 2, 0);
  vt::stand(out.data(), 0, kd.data(), in.data());
  vt::covcor(out.data(), 0, kd.data(), in.data());
  vt::adat(in.data(), in.data(), out.data(), 0, 2);
  vt::abat(in.data(), in.data(), out.data(), 0, 2, 0, 0);
  EXPECT_EQ(out, Vec(4, sentinel));
  EXPECT_EQ(kd, (std::vector<int>{-5, -5}));
  // An empty sum is 0, whatever the arrays hold.
  EXPECT_EQ(vt::qform(in.data(), in.data(), 0), 0.0);
}

// ---------------------------------------------------------------- inverses

TEST(MatrixInverse, DpinvSmallCases) {
  Vec w(2);
  double det = 0;
  int ier = -9;
  Vec a1{4};
  vt::dpinv(1, a1.data(), w.data(), 1e-10, det, ier, 1, "HESSIAN", {});
  EXPECT_EQ(ier, 0);
  EXPECT_DOUBLE_EQ(a1[0], 0.25);
  EXPECT_DOUBLE_EQ(det, 4.0);

  Vec a2{4, 2, 3};
  // [[4, 2], [2, 3]] has determinant 12 - 4 = 8, and its inverse is [[3, -2], [-2, 4]] / 8, that
  // is 0.375, -0.25 and 0.5 in packed order.
  vt::dpinv(2, a2.data(), w.data(), 1e-10, det, ier, 1, "HESSIAN", {});
  EXPECT_EQ(ier, 0);
  EXPECT_NEAR(a2[0], 0.375, 1e-15);
  EXPECT_NEAR(a2[1], -0.25, 1e-15);
  EXPECT_NEAR(a2[2], 0.5, 1e-15);
  EXPECT_NEAR(det, 8.0, 1e-14);

  // Order 0: nothing to invert and nothing read; the empty determinant is 1.
  vt::dpinv(0, nullptr, nullptr, 1e-10, det, ier, 1, "HESSIAN", {});
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(det, 1.0);
}

TEST(MatrixInverse, DpinvWarningsNameTheMatrix) {
  Vec w(2);
  double det = 0;
  int ier = -9;
  {
    Listing out;
    Vec a{0.0};
    // The pivot 0 does not reach the tolerance 1e-10, so the status is 1. The message prints both
    // numbers, the pivot as P and the tolerance as U.
    vt::dpinv(1, a.data(), w.data(), 1e-10, det, ier, 7, "HESSIAN", out.writer());
    EXPECT_EQ(ier, 1);
    EXPECT_EQ(out.lines(), (Lines{"", " IN ITERATION #  7,MATRIX HESSIAN  MAY BE SINGULAR.",
                                  " VALUE OF P IN INVERSE ROUTINE IS    0.0000000D+00     U=   "
                                  "0.1000000D-09"}));
  }
  {
    // [[1, 2], [2, 1]]: the second pivot is 1 - 4 = -3.
    Listing out;
    Vec a{1, 2, 1};
    vt::dpinv(2, a.data(), w.data(), 1e-10, det, ier, 12, "INFORMATION MATRIX", out.writer());
    EXPECT_EQ(ier, 2);
    // Status 2 is a warning and not a stop: the determinant is still the product of both pivots, 1
    // * -3.
    EXPECT_NEAR(det, -3.0, 1e-14);
    // The matrix name is cut to eight characters, INFORMAT. This message ends with an empty line,
    // unlike the one for a singular matrix.
    EXPECT_EQ(out.lines(),
              (Lines{"", " IN ITERATION # 12,MATRIX INFORMAT MAY NOT BE POSITIVE DEFINITE", ""}));
  }
}

TEST(MatrixInverse, EveryInverseOfRandomPositiveDefiniteMatrices) {
  // One generator serves all orders, so the matrix of order 5 depends on the draws made for orders
  // 1 to 4.
  std::mt19937 g(2024);
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE("order " + std::to_string(n));
    Full a = random_pd(g, n);
    // The packed original is const and each block below inverts its own copy, because these
    // routines replace the matrix by its inverse. The blocks can thus be moved or removed
    // independently.
    const Vec ap = pack(a);
    const double dref = det_ref(a);
    const double tol = 1e-10;

    {  // cyclic Gauss-Jordan
      Vec x = ap, w(n);
      double det = 0;
      int ier = -1;
      vt::dpinv(n, x.data(), w.data(), 1e-10, det, ier, 0, "A", {});
      ASSERT_EQ(ier, 0);
      EXPECT_LT(max_dev_from_identity(matmul(a, unpack(x, n))), tol);
      // The determinant is compared as a ratio since it grows quickly with the order: with
      // eigenvalues of at least n it is at least n^n, over 16 million at order 8.
      EXPECT_NEAR(det / dref, 1.0, 1e-12);
    }
    {  // pivoting sweep
      Vec x = ap, w(n), d(n);
      std::vector<int> codes(n, 7);
      double det = 0, logdet = 0;
      int ier = -1;
      vt::invsym(n, x.data(), codes.data(), w.data(), d.data(), 1e-6f, 0, "A", logdet, det, ier, {});
      ASSERT_EQ(ier, 0);
      // The codes were preset to 7, so this shows that the routine clears them for each row that
      // was pivoted.
      EXPECT_EQ(codes, std::vector<int>(n, 0));
      EXPECT_LT(max_dev_from_identity(matmul(a, unpack(x, n))), tol);
      EXPECT_NEAR(det / dref, 1.0, 1e-12);
      EXPECT_NEAR(logdet, std::log(dref), 1e-12);
      // d returns the diagonal as it was before the sweep; being a plain copy, it is compared
      // exactly.
      for (int i = 1; i <= n; ++i) EXPECT_EQ(d[i - 1], a(i, i));
    }
    {  // LINPACK factor, determinant and inverse
      Vec x = ap;
      int info = -1;
      // The factor must come first: dppdi takes what dppfa left in x, not the matrix itself, and
      // job 11 asks for both the determinant and the inverse.
      vt::dppfa(x.data(), n, info);
      ASSERT_EQ(info, 0);
      double d[2];
      vt::dppdi(x.data(), n, d, 11);
      // The determinant comes as a mantissa and a power of ten, so that it cannot overflow: 250
      // would be 2.5 and 2. The next two checks hold the mantissa to [1, 10).
      EXPECT_NEAR(d[0] * std::pow(10.0, d[1]) / dref, 1.0, 1e-12);
      EXPECT_GE(d[0], 1.0);
      EXPECT_LT(d[0], 10.0);
      EXPECT_LT(max_dev_from_identity(matmul(a, unpack(x, n))), tol);

      Vec work(ap.size());
      double det = 0, logdet = 0;
      // Unlike the pair above, this call takes the matrix itself and factors it in work, which
      // needs the full packed length.
      vt::dppdet(ap.data(), n, "A", work.data(), det, logdet, info, {});
      EXPECT_EQ(info, 0);
      EXPECT_NEAR(det / dref, 1.0, 1e-12);
      EXPECT_NEAR(logdet, std::log(dref), 1e-12);
    }
    {  // sweep with a zero right-hand row: the leading block is minus the inverse
      // The extra row and column stay zero, giving the sweep the bordered layout it expects with n
      // variables and an empty right-hand side.
      Full aug(n + 1, n + 1);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) aug(i, j) = a(i, j);
      Vec x = pack(aug), d(n), w(n + 1);
      int ier = -1;
      vt::dsolv(x.data(), d.data(), w.data(), 1e-6f, 2, ier, n);
      ASSERT_EQ(ier, 0);
      Full inv(n, n);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) inv(i, j) = -pk(x, i, j);
      EXPECT_LT(max_dev_from_identity(matmul(a, inv)), tol);
    }
    {  // full Gauss-Jordan with row pivoting
      Full x = a;
      std::vector<int> piv(n);
      int ier = -1;
      vt::invsqm(x.data(), n, 1e-12, ier, piv.data(), 0, {});
      ASSERT_EQ(ier, 0);
      EXPECT_LT(max_dev_from_identity(matmul(a, x)), tol);
    }
    {  // single precision
      Full inv(n, n);
      int ier = -1;
      vt::invmatrix(a.data(), inv.data(), n, ier);
      ASSERT_EQ(ier, 0);
      // The tolerance is wider than for the other inverses because single precision carries only
      // about seven digits.
      EXPECT_LT(max_dev_from_identity(matmul(a, inv)), 1e-5);
    }
  }
}

TEST(MatrixInverse, InvsymZeroPivotRowAndWarnings) {
  Vec w(3), d(3);
  std::vector<int> codes(3);
  double det = 0, logdet = 0;
  int ier = -1;
  {
    Listing out;
    Vec a{2, 0, 0, 0, 0, 4};  // diag(2, 0, 4)
    vt::invsym(3, a.data(), codes.data(), w.data(), d.data(), 1e-6f, 3, "CORRM", logdet, det, ier, out.writer());
    EXPECT_EQ(ier, 1);
    // Row 2 has a zero pivot and is marked 1, while rows 1 and 3 are still inverted, to 1/2 and
    // 1/4. The log determinant covers just the pivots taken: ln(2 * 4).
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 0}));
    EXPECT_DOUBLE_EQ(pk(a, 1, 1), 0.5);
    EXPECT_DOUBLE_EQ(pk(a, 3, 3), 0.25);
    EXPECT_NEAR(logdet, std::log(8.0), 1e-15);
    EXPECT_EQ(out.lines(),
              (Lines{"", " IN ITERATION #  3, MATRIX CORRM    MAY BE SINGULAR.  TOLERANCE =   "
                         "0.100000D-05"}));
  }
  {
    Listing out;
    Vec a{2, 0, 0, 0, 0, 4};
    // A negative iteration number drops the iteration part of the message and leaves the rest
    // unchanged.
    vt::invsym(3, a.data(), codes.data(), w.data(), d.data(), 1e-6f, -1, "CORRM", logdet, det,
               ier, out.writer());
    EXPECT_EQ(ier, 1);
    EXPECT_EQ(out.lines(),
              (Lines{"", " MATRIX CORRM    MAY BE SINGULAR.  TOLERANCE =   0.100000D-05"}));
  }
  {
    // [[1, 2], [2, 1]] is inverted (eigenvalues 3 and -1) but flagged.
    Listing out;
    Vec a{1, 2, 1};
    vt::invsym(2, a.data(), codes.data(), w.data(), d.data(), 1e-6f, 4, "CORRM", logdet, det, ier, out.writer());
    EXPECT_EQ(ier, 2);
    // The pivots are 1 and 1 - 4 = -3, so the determinant is -3 and the inverse is [[1, -2], [-2,
    // 1]] / -3.
    EXPECT_NEAR(det, -3.0, 1e-14);
    EXPECT_NEAR(pk(a, 1, 1), -1.0 / 3.0, 1e-15);
    EXPECT_NEAR(pk(a, 2, 1), 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(pk(a, 2, 2), -1.0 / 3.0, 1e-15);
    // A fresh copy is needed because a now holds its inverse. The Listing is the same one, so the
    // lines of both calls are expected together.
    Vec b{1, 2, 1};
    vt::invsym(2, b.data(), codes.data(), w.data(), d.data(), 1e-6f, -1, "CORRM", logdet, det, ier, out.writer());
    EXPECT_EQ(out.lines(), (Lines{"", " IN ITERATION #  4, MATRIX CORRM    MAY NOT BE POSITIVE DEFINITE.",
                                  "", " MATRIX CORRM    MAY NOT BE POSITIVE DEFINITE."}));
  }
}

TEST(MatrixInverse, InvsymLookAheadRejectsAPivot) {
  // [[5,-1,6],[-1,9,-1],[6,-1,4]]: after row 1, pivoting row 2 would inflate
  // row 3 (whose diagonal has turned negative) beyond 1/tol = 10, so row 2 is
  // set aside for the rest of the sweep and comes back as a row left over.
  const Vec a0{5, -1, 9, 6, -1, 4};
  Vec w(3), d(3);
  std::vector<int> codes(3);
  double det = 0, logdet = 0;
  int ier = -1;
  Listing out;
  Vec a = a0;
  vt::invsym(3, a.data(), codes.data(), w.data(), d.data(), 0.1f, 0, "X", logdet, det, ier, out.writer());
  // The status is 1 although one of the pivots taken is negative: a row left over is reported
  // ahead of the warning for an indefinite matrix.
  EXPECT_EQ(ier, 1);
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 0}));
  // Row 1 gives 5 and row 3 gives 4 - 36/5 = -3.2, so det is -16. Row 2, set aside, adds no
  // factor; the full determinant, checked below, is -141.
  EXPECT_NEAR(det, 5.0 * (4.0 - 36.0 / 5.0), 1e-13);  // the two pivots taken

  // With a small tolerance every row is pivoted: the inverse of an indefinite matrix.
  a = a0;
  vt::invsym(3, a.data(), codes.data(), w.data(), d.data(), 1e-6f, 0, "X", logdet, det, ier, out.writer());
  EXPECT_EQ(ier, 2);
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 0}));
  EXPECT_LT(max_dev_from_identity(matmul(unpack(a0, 3), unpack(a, 3))), 1e-13);
  EXPECT_NEAR(det, det_ref(unpack(a0, 3)), 1e-12);
}

TEST(MatrixInverse, InvsymEdgeOrders) {
  Vec w(8), d(8);
  std::vector<int> codes(8);
  // logdet starts at 9 and det at 0, so the values for order 0 must really be assigned: 1 for the
  // empty product and 0 for its logarithm.
  double det = 0, logdet = 9;
  int ier = -1;
  Listing out;
  Vec none;
  vt::invsym(0, none.data(), codes.data(), w.data(), d.data(), 1e-6f, 0, "X", logdet, det, ier, out.writer());
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(det, 1.0);
  EXPECT_EQ(logdet, 0.0);

  Vec zero(3, 0.0);
  vt::invsym(2, zero.data(), codes.data(), w.data(), d.data(), 1e-6f, 0, "X", logdet, det, ier, out.writer());
  EXPECT_EQ(ier, 1);
  EXPECT_EQ(codes[0], 1);
  EXPECT_EQ(codes[1], 1);

  // logdet = 8 ln 1e10 = 184.2 > 174.65: the determinant is clamped, not infinite.
  Vec big(36, 0.0);
  // In packed storage the diagonal element of row i is the last of its row, at i(i+1)/2 - 1
  // counting from 0.
  for (int i = 1; i <= 8; ++i) big[i * (i + 1) / 2 - 1] = 1e10;
  vt::invsym(8, big.data(), codes.data(), w.data(), d.data(), 1e-6f, 0, "X", logdet, det, ier, out.writer());
  EXPECT_EQ(ier, 0);
  // The logarithm keeps its full value; the limit applies to det alone.
  EXPECT_NEAR(logdet, 8 * std::log(1e10), 1e-11);
  // The limit is a single-precision number. Using 174.65 in double here would fail, since exp
  // turns the small rounding difference in the exponent into a relative error far above what
  // EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(det, std::exp(double(float(174.65))));
}

TEST(MatrixInverse, DppdetStatuses) {
  // Ten elements hold a packed matrix of order 4, the largest used in this test.
  Vec work(10);
  double det = -1, logdet = -1;
  int info = -9;
  Vec id{1, 0, 1, 0, 0, 1};
  vt::dppdet(id.data(), 3, "DETM", work.data(), det, logdet, info, {});
  EXPECT_EQ(info, 0);
  EXPECT_DOUBLE_EQ(det, 1.0);
  EXPECT_DOUBLE_EQ(logdet, 0.0);
  EXPECT_EQ(id, (Vec{1, 0, 1, 0, 0, 1}));  // the argument is not changed

  {
    Listing out;
    Vec neg{-1, 0, 1};
    vt::dppdet(neg.data(), 2, "DETM", work.data(), det, logdet, info, out.writer());
    EXPECT_EQ(info, 1);
    EXPECT_EQ(det, 0.0);
    // After a failed factorisation both results are set to 0. A logdet of 0 also belongs to a
    // determinant of 1, as for the identity above, so callers have to look at info first.
    EXPECT_EQ(logdet, 0.0);
    EXPECT_EQ(out.lines(), (Lines{"", " MATRIX DETM     MAY NOT BE POSITIVE DEFINITE."}));
  }
  // det = 1e80: outside the range that is reported.
  Vec huge(10, 0.0);
  for (int i = 1; i <= 4; ++i) huge[i * (i + 1) / 2 - 1] = 1e20;
  vt::dppdet(huge.data(), 4, "DETM", work.data(), det, logdet, info, {});
  // The matrix is positive definite but (1e20)^4 cannot be reported: info is negative, det is 0
  // and logdet is set to minus the exponent limit, not to the true logarithm.
  EXPECT_EQ(info, -1);
  EXPECT_EQ(det, 0.0);
  EXPECT_EQ(logdet, -vt::machin.EXPLIM);
}

// ---------------------------------------------------------------- solvers

TEST(MatrixSolve, DsolvSweepGivesLeastSquaresCoefficients) {
  // y on x1 and x2 (no intercept).
  const Vec x1{1, 2, 3, 4, 5, 6}, x2{2, 1, 4, 3, 6, 8}, y{0.1, 2.9, 0.2, 3.8, 1.1, 0.4};
  // The sums of squares and products are formed directly, so that the expected coefficients and
  // residual sum owe nothing to the routine under test.
  double s11 = 0, s12 = 0, s22 = 0, s1y = 0, s2y = 0, syy = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    s11 += x1[i] * x1[i], s12 += x1[i] * x2[i], s22 += x2[i] * x2[i];
    s1y += x1[i] * y[i], s2y += x2[i] * y[i], syy += y[i] * y[i];
  }
  // Normal equations by Cramer's rule, residuals directly.
  const double den = s11 * s22 - s12 * s12;
  const double b1 = (s1y * s22 - s2y * s12) / den, b2 = (s2y * s11 - s1y * s12) / den;
  double rss = 0;
  for (size_t i = 0; i < y.size(); ++i) rss += std::pow(y[i] - b1 * x1[i] - b2 * x2[i], 2);

  // The packed rows are the cross-products of x1, x2 and y, with y last. The sweep covers the
  // first two variables and carries row 3 along.
  Vec a{s11, s12, s22, s1y, s2y, syy}, d(2), w(3);
  int ier = -1;
  vt::dsolv(a.data(), d.data(), w.data(), 1e-6f, 2, ier, 2);
  EXPECT_EQ(ier, 0);
  // Sweeping out both variables leaves the coefficients in row 3, the residual sum of squares in
  // its corner and minus the inverse of X'X in the leading block. Hence the signs below: the
  // inverse has s22/den and -s12/den.
  EXPECT_NEAR(pk(a, 3, 1), b1, 1e-13);
  EXPECT_NEAR(pk(a, 3, 2), b2, 1e-13);
  EXPECT_NEAR(pk(a, 3, 3), rss, 1e-12);
  EXPECT_NEAR(pk(a, 1, 1), -s22 / den, 1e-14);
  EXPECT_NEAR(pk(a, 2, 1), s12 / den, 1e-14);

  // A second variable that is twice the first fails the relative pivot test.
  Vec c{1, 2, 4, 3, 6, 10};
  // Sweeping the first variable leaves 4 - 2*2 = 0 as the second pivot, nothing relative to its
  // original diagonal of 4.
  vt::dsolv(c.data(), d.data(), w.data(), 1e-6f, 2, ier, 2);
  EXPECT_EQ(ier, 1);
}

TEST(MatrixSolve, DsolvCholeskyAndNonPositivePivot) {
  std::mt19937 g(3);
  const int n = 5;
  Full a = random_pd(g, n);
  Vec x = pack(a), d(n), w(n);
  int ier = -1;
  // Job 3 replaces the packed matrix by its lower Cholesky factor, unlike job 2 above, which
  // sweeps.
  vt::dsolv(x.data(), d.data(), w.data(), 1e-6f, 3, ier, n);
  ASSERT_EQ(ier, 0);
  Full l(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) l(i, j) = pk(x, i, j);
  expect_close(matmul(l, transpose(l)), a, 1e-12);

  // An indefinite matrix is reported through the status, not as a NaN factor.
  Vec b{1, 2, 1};
  vt::dsolv(b.data(), d.data(), w.data(), 1e-6f, 3, ier, 2);
  // The first pivot is 1 and the second 1 - 4 = -3, which has no real root. The first element of
  // the factor, sqrt(1), is already in place when the routine gives up.
  EXPECT_EQ(ier, 1);
  EXPECT_DOUBLE_EQ(b[0], 1.0);
}

TEST(MatrixInverse, InvsqmGeneralMatrixAndSingularWarning) {
  std::mt19937 g(8);
  const int n = 5;
  Full a = random_full(g, n, n);
  a(1, 1) = 1e-3;  // forces a row exchange at the first step
  Full x = a;
  std::vector<int> piv(n);
  int ier = -1;
  {
    Listing out;
    vt::invsqm(x.data(), n, 1e-12, ier, piv.data(), 1, out.writer());
    EXPECT_EQ(ier, 0);
    // piv records the row chosen at each step; a value other than 1 confirms that the exchange
    // took place.
    EXPECT_NE(piv[0], 1);
    EXPECT_LT(max_dev_from_identity(matmul(a, x)), 1e-10);
    // Both products are checked because a row exchange undone wrongly would leave the columns of
    // the inverse in the wrong order.
    EXPECT_LT(max_dev_from_identity(matmul(x, a)), 1e-10);
    EXPECT_TRUE(out.lines().empty());
  }
  Full z(3, 3);
  z(1, 2) = z(2, 3) = z(3, 2) = 1.0;  // first column zero
  {
    Listing out;
    // The zero pivot is caught even with a negative tolerance. The message gives position (3, 3),
    // although it is the first column that is zero.
    vt::invsqm(z.data(), 3, -1.0, ier, piv.data(), 2, out.writer());
    EXPECT_EQ(ier, 1);
    EXPECT_EQ(out.lines(), (Lines{"", "  IN ITERATION #  2 BETA(  3,  3) MAY BE ASINGULAR MATRIX."}));
  }
  {
    Listing out;
    Full z2(3, 3);
    // Here a negative iteration number silences the warning altogether, whereas invsym still
    // prints its message without the iteration part. The status is set either way.
    vt::invsqm(z2.data(), 3, 0.0, ier, piv.data(), -1, out.writer());
    EXPECT_EQ(ier, 1);
    EXPECT_TRUE(out.lines().empty());
  }
}

TEST(MatrixInverse, InvmatrixBorrowsRowAndReportsFailure) {
  // a(1,1) = a(2,1) = 0: row 3 is added to row 1.
  Full a(3, 3);
  a(1, 2) = 1, a(1, 3) = 2;
  a(2, 2) = 3, a(2, 3) = 1;
  a(3, 1) = 2, a(3, 2) = 1, a(3, 3) = 1;
  Full inv(3, 3);
  int ier = -9;
  // Rows 1 and 2 both start with 0, so row 3 is the one to borrow from: (0, 1, 2) + (2, 1, 1) =
  // (2, 2, 3) gives a usable first pivot.
  vt::invmatrix(a.data(), inv.data(), 3, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_LT(max_dev_from_identity(matmul(a, inv)), 1e-5);

  Full s(2, 2);
  s(1, 1) = s(1, 2) = s(2, 1) = s(2, 2) = 1.0;
  Full out(2, 2, 5.0);
  vt::invmatrix(s.data(), out.data(), 2, ier);
  EXPECT_EQ(ier, -1);
  // On failure the output is cleared to zeros; the 5s it was preset with must be gone.
  EXPECT_EQ(out.v, Vec(4, 0.0));
}

TEST(MatrixCholesky, FactorNullityAndFaults) {
  std::mt19937 g(17);
  const int n = 6;
  Full a = random_pd(g, n);
  // The preset 9s make the check of the upper triangle below meaningful: cholesky has to write
  // those zeros itself.
  Full l(n, n, 9.0);
  int nullty = -1, ifault = -1;
  vt::cholesky(a.data(), n, l.data(), nullty, ifault);
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(nullty, 0);
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) EXPECT_EQ(l(i, j), 0.0);
  expect_close(matmul(l, transpose(l)), a, 1e-12);

  // Rank 2 of order 3: one zero pivot, and the factor still reproduces A.
  Full v(3, 2);
  v(1, 1) = 1, v(2, 1) = 2, v(3, 1) = 3;
  v(1, 2) = 1, v(2, 2) = -1, v(3, 2) = 0.5;
  // A = V V' is [[2, 1, 3.5], [1, 5, 5.5], [3.5, 5.5, 9.25]]. Its pivots are 2, then 5 - 0.5 =
  // 4.5, then 9.25 - 6.125 - 3.125 = 0, up to rounding.
  Full psd = matmul(v, transpose(v));
  Vec up(6);
  Vec pp = pack(psd);
  vt::choleskyvec(pp.data(), 3, up.data(), nullty, ifault);
  // A zero pivot is not a fault in itself: it is counted in nullty, and the factor gets a zero
  // column there.
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(nullty, 1);
  Full lu(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) lu(i, j) = pk(up, i, j);
  expect_close(matmul(lu, transpose(lu)), psd, 1e-12);

  Vec negd{1, 0, -2};
  vt::choleskyvec(negd.data(), 2, up.data(), nullty, ifault);
  // The second pivot is -2; a clearly negative pivot means that no real factor exists.
  EXPECT_EQ(ifault, 2);
  // A zero pivot whose column is not zero below it: not positive semi-definite.
  Vec incons{0, 1, 1};
  vt::choleskyvec(incons.data(), 2, up.data(), nullty, ifault);
  // The matrix is [[0, 1], [1, 1]] with determinant -1. A zero pivot gives a zero column in the
  // factor, which could not reproduce the 1 below it.
  EXPECT_EQ(ifault, 2);
  // Order 0 is an error here, with its own code 1, whereas dpinv and invsym accept it as an empty
  // matrix.
  vt::choleskyvec(negd.data(), 0, up.data(), nullty, ifault);
  EXPECT_EQ(ifault, 1);
}

}  // namespace
