// QR, singular value and symmetric eigen decompositions, checked by rebuilding
// the matrix from its factors, by the orthogonality of the factors and against
// closed-form eigenvalues of structured matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "numeric/decomp.h"

namespace {

using Vec = std::vector<double>;

// Column-major n x p matrix with 1-based access.
struct Mat {
  int r, c;
  Vec v;
  Mat(int rows, int cols) : r(rows), c(cols), v(size_t(rows) * cols, 0.0) {}
  double& operator()(int i, int j) { return v[size_t(j - 1) * r + (i - 1)]; }
  double operator()(int i, int j) const { return v[size_t(j - 1) * r + (i - 1)]; }
  double* data() { return v.data(); }
};

Mat random_mat(int n, int p, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  Mat a(n, p);
  for (auto& x : a.v) x = U(gen);
  return a;
}

// max |Q'Q - I| over the first k columns of q.
double orth_error(const Mat& q, int k) {
  double e = 0.0;
  for (int i = 1; i <= k; ++i)
    for (int j = 1; j <= k; ++j) {
      double s = 0.0;
      for (int l = 1; l <= q.r; ++l) s += q(l, i) * q(l, j);
      e = std::max(e, std::fabs(s - (i == j ? 1.0 : 0.0)));
    }
  return e;
}

// Q of a dqrdc factorisation, column j = Q e_j, formed with dqrsl (job 10000).
Mat form_q(Mat& qr, const Vec& qraux, int k) {
  int n = qr.r;
  Mat q(n, n);
  Vec e(n), col(n);
  int info = -1;
  for (int j = 1; j <= n; ++j) {
    std::fill(e.begin(), e.end(), 0.0);
    e[j - 1] = 1.0;
    vt::dqrsl(qr.data(), n, n, k, qraux.data(), e.data(), col.data(), nullptr, nullptr, nullptr,
              nullptr, 10000, info);
    EXPECT_EQ(info, 0);
    for (int i = 1; i <= n; ++i) q(i, j) = col[i - 1];
  }
  return q;
}

TEST(DecompQR, RebuildsMatrixWithAndWithoutPivoting) {
  const int n = 7, p = 4;
  for (int job : {0, 1}) {
    Mat a = random_mat(n, p, 11);
    // Make column 3 dominant so that pivoting has to move it to the front.
    for (int i = 1; i <= n; ++i) a(i, 3) *= 10.0;
    Mat qr = a;
    Vec qraux(p), work(p);
    std::vector<int> jpvt(p, 0);
    vt::dqrdc(qr.data(), n, n, p, qraux.data(), jpvt.data(), work.data(), job);
    Mat q = form_q(qr, qraux, p);
    EXPECT_LT(orth_error(q, n), 1e-14) << job;
    // A(:, jpvt(j)) = Q R(:, j), R the upper triangle of qr.
    double err = 0.0;
    for (int j = 1; j <= p; ++j) {
      int src = job == 0 ? j : jpvt[j - 1];
      for (int i = 1; i <= n; ++i) {
        double s = 0.0;
        for (int l = 1; l <= j; ++l) s += q(i, l) * qr(l, j);
        err = std::max(err, std::fabs(s - a(i, src)));
      }
    }
    EXPECT_LT(err, 1e-13) << job;
    if (job != 0) {
      EXPECT_EQ(jpvt[0], 3);
      for (int j = 1; j < p; ++j) EXPECT_GE(std::fabs(qr(j, j)), std::fabs(qr(j + 1, j + 1)));
    }
  }
}

TEST(DecompQR, PivotingKeepsInitialAndFinalColumns) {
  const int n = 6, p = 4;
  Mat a = random_mat(n, p, 5);
  for (int i = 1; i <= n; ++i) a(i, 2) *= 100.0;  // would be chosen first if it were free
  Vec qraux(p), work(p);
  std::vector<int> jpvt = {0, -1, 0, 1};  // column 4 initial, column 2 final
  vt::dqrdc(a.data(), n, n, p, qraux.data(), jpvt.data(), work.data(), 1);
  EXPECT_EQ(jpvt[0], 4);
  EXPECT_EQ(jpvt[3], 2);
}

TEST(DecompQR, LeastSquaresCoefficientsResidualsAndFit) {
  const int n = 8, k = 3;
  Mat x = random_mat(n, k, 3);
  Vec y(n);
  std::mt19937 gen(9);
  std::normal_distribution<double> N;
  const double beta[k] = {1.5, -2.0, 0.25};
  for (int i = 1; i <= n; ++i) {
    y[i - 1] = 0.1 * N(gen);
    for (int j = 1; j <= k; ++j) y[i - 1] += x(i, j) * beta[j - 1];
  }
  Mat qr = x;
  Vec qraux(k), work(k), qty(n), b(k), rsd(n), xb(n);
  std::vector<int> jpvt(k, 0);
  vt::dqrdc(qr.data(), n, n, k, qraux.data(), jpvt.data(), work.data(), 0);
  int info = -1;
  vt::dqrsl(qr.data(), n, n, k, qraux.data(), y.data(), nullptr, qty.data(), b.data(), rsd.data(),
            xb.data(), 111, info);
  EXPECT_EQ(info, 0);
  // Normal equations: X'r = 0; and y = X b + r = xb + r.
  for (int j = 1; j <= k; ++j) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += x(i, j) * rsd[i - 1];
    EXPECT_NEAR(s, 0.0, 1e-14);
  }
  for (int i = 1; i <= n; ++i) {
    double fit = 0.0;
    for (int j = 1; j <= k; ++j) fit += x(i, j) * b[j - 1];
    EXPECT_NEAR(fit, xb[i - 1], 1e-13);
    EXPECT_NEAR(fit + rsd[i - 1], y[i - 1], 1e-13);
  }
  // A zero column makes R singular: info names it.
  Mat z = x;
  for (int i = 1; i <= n; ++i) z(i, 2) = 0.0;
  vt::dqrdc(z.data(), n, n, k, qraux.data(), jpvt.data(), work.data(), 0);
  vt::dqrsl(z.data(), n, n, k, qraux.data(), y.data(), nullptr, qty.data(), b.data(), nullptr,
            nullptr, 100, info);
  EXPECT_EQ(info, 2);
}

// Checks A = U diag(s) V' with orthonormal U (first ku columns) and V.
void check_svd(const Mat& a, int job) {
  const int n = a.r, p = a.c;
  const int ms = std::min(n + 1, p);
  Mat x = a, v(p, p);
  int ku = (job / 10) == 1 ? n : std::min(n, p);
  Mat u(n, ku);
  Vec s(ms), e(p), work(n);
  int info = -1;
  vt::dsvdc(x.data(), n, n, p, s.data(), e.data(), u.data(), n, v.data(), p, work.data(), job,
            info);
  ASSERT_EQ(info, 0);
  const int k = std::min(n, p);
  for (int i = 1; i < k; ++i) EXPECT_GE(s[i - 1], s[i]);
  for (int i = 0; i < k; ++i) EXPECT_GE(s[i], 0.0);
  EXPECT_LT(orth_error(u, ku), 1e-14);
  EXPECT_LT(orth_error(v, p), 1e-14);
  double err = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= p; ++j) {
      double t = 0.0;
      for (int l = 1; l <= k; ++l) t += u(i, l) * s[l - 1] * v(j, l);
      err = std::max(err, std::fabs(t - a(i, j)));
    }
  EXPECT_LT(err, 1e-13) << n << "x" << p << " job " << job;
}

TEST(DecompSVD, RebuildsTallSquareAndWideMatrices) {
  check_svd(random_mat(5, 3, 1), 21);  // 3 left and 3 right vectors
  check_svd(random_mat(5, 3, 2), 11);  // all 5 left vectors
  check_svd(random_mat(4, 4, 3), 11);
  check_svd(random_mat(3, 6, 4), 11);
  check_svd(random_mat(3, 6, 5), 21);
  // Rank-deficient: two equal columns.
  Mat r = random_mat(6, 4, 6);
  for (int i = 1; i <= 6; ++i) r(i, 4) = r(i, 1);
  check_svd(r, 11);
}

TEST(DecompSVD, KnownSingularValuesWithoutVectors) {
  // Rows of an orthogonal matrix scaled: the singular values are the scales.
  const double c = std::cos(0.3), sn = std::sin(0.3);
  Mat a(3, 2);
  a(1, 1) = 4 * c;
  a(1, 2) = -1 * sn;
  a(2, 1) = 4 * sn;
  a(2, 2) = 1 * c;
  Vec s(3), e(2), work(3);
  int info = -1;
  vt::dsvdc(a.data(), 3, 3, 2, s.data(), e.data(), nullptr, 1, nullptr, 1, work.data(), 0, info);
  EXPECT_EQ(info, 0);
  EXPECT_NEAR(s[0], 4.0, 1e-14);
  EXPECT_NEAR(s[1], 1.0, 1e-14);
}

// Packed (lower triangle by rows) copy of a full symmetric matrix.
Vec pack(const Mat& a) {
  Vec ap;
  for (int i = 1; i <= a.r; ++i)
    for (int j = 1; j <= i; ++j) ap.push_back(a(i, j));
  return ap;
}

TEST(DecompEigen, TwoByTwoExample) {
  Vec a = {2, 1, 2}, w(2), fv1(2), fv2(2);
  Mat z(2, 2);
  int ierr = -1;
  vt::eigsym(2, 2, 3, a.data(), w.data(), 1, z.data(), fv1.data(), fv2.data(), ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(w[0], 3.0, 1e-15);
  EXPECT_NEAR(w[1], 1.0, 1e-15);
  EXPECT_NEAR(z(1, 1), z(2, 1), 1e-15);
  EXPECT_NEAR(z(1, 2), -z(2, 2), 1e-15);
  EXPECT_NEAR(std::fabs(z(1, 1)), std::sqrt(0.5), 1e-15);
}

TEST(DecompEigen, TridiagonalClosedForm) {
  // The matrix with 2 on the diagonal and -1 beside it has the eigenvalues
  // 2 - 2 cos(k pi / (n + 1)) and the eigenvectors sin(i k pi / (n + 1)).
  const int n = 9;
  Mat full(n, n);
  for (int i = 1; i <= n; ++i) {
    full(i, i) = 2.0;
    if (i > 1) full(i, i - 1) = full(i - 1, i) = -1.0;
  }
  for (int matz : {0, 1}) {
    Vec a = pack(full), w(n), fv1(n), fv2(n);
    Mat z(n + 2, n);  // leading dimension above n
    int ierr = -1;
    vt::eigsym(n + 2, n, int(a.size()), a.data(), w.data(), matz, z.data(), fv1.data(),
               fv2.data(), ierr);
    ASSERT_EQ(ierr, 0);
    for (int j = 1; j <= n; ++j) {
      int k = n + 1 - j;  // largest first
      double th = k * std::numbers::pi / (n + 1);
      EXPECT_NEAR(w[j - 1], 2.0 - 2.0 * std::cos(th), 1e-14) << j;
      if (matz == 0) continue;
      // Compare with the normalised closed-form vector up to sign.
      double nrm = std::sqrt((n + 1) / 2.0);
      double sgn = z(1, j) * std::sin(th) > 0 ? 1.0 : -1.0;
      for (int i = 1; i <= n; ++i)
        EXPECT_NEAR(sgn * z(i, j), std::sin(i * th) / nrm, 1e-13) << i << "," << j;
    }
  }
}

TEST(DecompEigen, RandomSymmetricMatrixRebuilt) {
  const int n = 8;
  Mat b = random_mat(n, n, 21), full(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) full(i, j) = b(i, j) + b(j, i);
  Vec a = pack(full), w(n), fv1(n), fv2(n);
  Mat z(n, n);
  int ierr = -1;
  vt::eigsym(n, n, int(a.size()), a.data(), w.data(), 1, z.data(), fv1.data(), fv2.data(), ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_LT(orth_error(z, n), 1e-14);
  for (int j = 1; j < n; ++j) EXPECT_GE(w[j - 1], w[j]);
  double err = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int l = 1; l <= n; ++l) s += z(i, l) * w[l - 1] * z(j, l);
      err = std::max(err, std::fabs(s - full(i, j)));
    }
  EXPECT_LT(err, 1e-13);
  // The values alone agree with those computed with the vectors.
  Vec a2 = pack(full), w2(n);
  vt::eigsym(n, n, int(a2.size()), a2.data(), w2.data(), 0, nullptr, fv1.data(), fv2.data(), ierr);
  ASSERT_EQ(ierr, 0);
  for (int j = 0; j < n; ++j) EXPECT_NEAR(w2[j], w[j], 1e-13);
}

TEST(DecompEigen, OrderOneThreeAndSizeErrors) {
  Vec w(3), fv1(3), fv2(3);
  Mat z(3, 3);
  int ierr = -1;
  Vec one = {5.0};
  vt::eigsym(1, 1, 1, one.data(), w.data(), 1, z.data(), fv1.data(), fv2.data(), ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(w[0], 5.0);
  EXPECT_EQ(z(1, 1), 1.0);
  // Diagonal (1, 7, 4): descending order puts the middle one first.
  Vec d = {1, 0, 7, 0, 0, 4};
  vt::eigsym(3, 3, 6, d.data(), w.data(), 1, z.data(), fv1.data(), fv2.data(), ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(w[0], 7.0, 1e-15);
  EXPECT_NEAR(w[1], 4.0, 1e-15);
  EXPECT_NEAR(w[2], 1.0, 1e-15);
  EXPECT_NEAR(std::fabs(z(2, 1)), 1.0, 1e-15);
  EXPECT_NEAR(std::fabs(z(3, 2)), 1.0, 1e-15);
  Vec a(6, 1.0);
  vt::eigsym(3, 3, 5, a.data(), w.data(), 0, nullptr, fv1.data(), fv2.data(), ierr);
  EXPECT_EQ(ierr, 60);
  vt::eigsym(2, 3, 6, a.data(), w.data(), 0, nullptr, fv1.data(), fv2.data(), ierr);
  EXPECT_EQ(ierr, 30);
}

TEST(DecompEigen, PythagAndEpslon) {
  EXPECT_NEAR(vt::pythag(3e200, 4e200) / 5e200, 1.0, 1e-15);
  EXPECT_NEAR(vt::pythag(3e-200, -4e-200) / 5e-200, 1.0, 1e-15);
  EXPECT_EQ(vt::pythag(0.0, 0.0), 0.0);
  EXPECT_EQ(vt::epslon(-1.0), std::ldexp(1.0, -52));
  EXPECT_EQ(vt::epslon(4.0), std::ldexp(1.0, -50));
}

}  // namespace
