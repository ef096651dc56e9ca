// The quadratic program solver against quadprog::solve.QP
// (tests/fixtures/factor_extraction_ref.R), its Cholesky helpers, and minimum
// trace factor analysis: start values, the closed form of compound symmetry,
// and the dual certificate of optimality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "factor/mintrace.h"
#include "factor/qpgen2.h"
#include "factor_fixture.h"
#include "numeric/decomp.h"
#include "numeric/matrix.h"

namespace {

using namespace vt;
using facfix::Vec;

TEST(Qpgen2, MatchesReferenceProgram) {
  // min -d'x + x'Dx/2, x1 + x2 + x3 = 1, x1 >= 0.3, -x2 >= -0.2, -x1 - x3 >= -0.9.
  Vec D = {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2};
  const Vec d = {1, 2, 3};
  const Vec A = {1, 1, 1, 1, 0, 0, 0, -1, 0, -1, 0, -1};
  const Vec b = {1, 0.3, -0.2, -0.9};
  Vec x(3), work(std::size_t(qpgen2_work(3, 4)));
  std::vector<int> iact(4);
  int nact = 0, iter[2] = {0, 0};
  double crval = 0.0;
  ASSERT_EQ(qpgen2(D.data(), d.data(), 3, 3, x.data(), crval, A.data(), b.data(), 3, 4, 1, iact.data(), nact, iter,
                   work.data()),
            qp_status::solved);
  const double sol[] = {0.3, 0.0999999999999999, 0.6};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[std::size_t(i)], sol[i], 1e-8);
  EXPECT_NEAR(crval, -1.613, 1e-8);
  // Active constraints 1, 2, 4. The reference reports 2.23 and 0.35 for the
  // inequalities and 1.28 for the equality, which it enforced from above: as a
  // multiplier of x1 + x2 + x3 = 1 that is -1.28. Stationarity Dx - d = sum u a
  // holds with these signs.
  ASSERT_EQ(nact, 3);
  const double lagrangian[] = {-1.28, 2.23, 0.0, 0.35};
  const Vec D0 = {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2};
  Vec stat(3, 0.0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) stat[std::size_t(i)] += D0[std::size_t(j * 3 + i)] * x[std::size_t(j)];
    stat[std::size_t(i)] -= d[std::size_t(i)];
  }
  for (int k = 0; k < nact; ++k) {
    const int c = iact[std::size_t(k)];
    EXPECT_NE(c, 3);
    const double u = work[std::size_t(2 * 3 + 3 + k)];
    EXPECT_NEAR(u, lagrangian[c - 1], 1e-8) << c;
    for (int i = 0; i < 3; ++i) stat[std::size_t(i)] -= u * A[std::size_t((c - 1) * 3 + i)];
  }
  for (double v : stat) EXPECT_NEAR(v, 0.0, 1e-12);
}

TEST(Qpgen2, FailuresAndUnconstrainedMinimum) {
  std::vector<int> iact(2);
  int nact = 0, iter[2];
  double crval = 0.0;
  Vec x(2), work(std::size_t(qpgen2_work(2, 2)));
  // x1 >= 1 and -x1 >= 0 cannot both hold.
  Vec D = {2, 0, 0, 2};
  const Vec d = {0, 0};
  const Vec A = {1, 0, -1, 0};
  const Vec b = {1, 0};
  EXPECT_EQ(qpgen2(D.data(), d.data(), 2, 2, x.data(), crval, A.data(), b.data(), 2, 2, 0, iact.data(), nact, iter,
                   work.data()),
            qp_status::inconsistent);
  Vec Dn = {1, 2, 2, 1};
  EXPECT_EQ(qpgen2(Dn.data(), d.data(), 2, 2, x.data(), crval, A.data(), b.data(), 2, 2, 0, iact.data(), nact, iter,
                   work.data()),
            qp_status::not_pd);
  // Slack constraints: the unconstrained minimum D^-1 d with criterion -d'D^-1 d / 2.
  Vec D2 = {2, 1, 1, 3};
  const Vec d2 = {1, 1};
  const Vec b2 = {-10, -10};
  ASSERT_EQ(qpgen2(D2.data(), d2.data(), 2, 2, x.data(), crval, A.data(), b2.data(), 2, 2, 0, iact.data(), nact,
                   iter, work.data()),
            qp_status::solved);
  EXPECT_EQ(nact, 0);
  EXPECT_NEAR(x[0], 0.4, 1e-14);
  EXPECT_NEAR(x[1], 0.2, 1e-14);
  EXPECT_NEAR(crval, -0.3, 1e-14);
}

TEST(CholeskyHelpers, FactorSolveAndTriangularInverse) {
  const Vec M = {4, 2, 0.6, 2, 5, 1, 0.6, 1, 3};
  Vec a = M;
  int info = -1;
  dpofa(a.data(), 3, 3, info);
  ASSERT_EQ(info, 0);
  Vec x = {1, 2, 3};
  dposl(a.data(), 3, 3, x.data());
  for (int i = 0; i < 3; ++i) {
    double s = 0.0;
    for (int j = 0; j < 3; ++j) s += M[std::size_t(j * 3 + i)] * x[std::size_t(j)];
    EXPECT_NEAR(s, i + 1.0, 1e-13);
  }
  // J = R^-1 gives J J' = M^-1, so M J J' = I.
  dpori(a.data(), 3, 3);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      for (int j = 0; j < 3; ++j) {
        double jj = 0.0;
        for (int l = 0; l < 3; ++l) jj += a[std::size_t(l * 3 + j)] * a[std::size_t(l * 3 + k)];
        s += M[std::size_t(j * 3 + i)] * jj;
      }
      EXPECT_NEAR(s, i == k ? 1.0 : 0.0, 1e-13);
    }
  Vec bad = {1, 2, 2, 1};
  dpofa(bad.data(), 2, 2, info);
  EXPECT_EQ(info, 2);
}

TEST(Getpsi, StartValues) {
  // Variable 3 correlates with nothing; 1 and 2 correlate 0.95 (floor 0.1).
  const Vec R = {1, 0.95, 1, 0, 0, 1, 0.2, 0.3, 0, 1};
  Vec corr(R.size()), psi(4);
  std::vector<int> kd(4);
  getpsi(R.data(), 4, corr.data(), kd.data(), psi.data());
  EXPECT_NEAR(psi[0], 0.1, 1e-15);
  EXPECT_NEAR(psi[1], 0.1, 1e-15);
  EXPECT_NEAR(psi[2], 1.0, 1e-15);
  EXPECT_NEAR(psi[3], 0.7, 1e-15);
}

mtfa_status run_mtfa(const Vec& R, int n, Vec& psi) {
  Vec work(std::size_t(mtfsub_doubles(n)));
  std::vector<int> iwork(std::size_t(mtfsub_ints(n)));
  psi.assign(std::size_t(n), 0.0);
  return mtfsub(R.data(), n, psi.data(), work.data(), iwork.data(), 0.001f);
}

TEST(Mtfsub, CompoundSymmetryGivesOneMinusR) {
  for (double r : {0.3, 0.6}) {
    const int n = 5;
    Vec psi;
    EXPECT_EQ(run_mtfa(facfix::compound(n, r), n, psi), mtfa_status::converged) << r;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(psi[std::size_t(i)], 1.0 - r, 2e-3) << r;
  }
}

TEST(Mtfsub, OptimalityCertificate) {
  // At a minimum of trace(R - Psi) over R - Psi >= 0 there is a Y = E0 S E0' with
  // S >= 0 and diag(Y) = 1, E0 the eigenvectors of the (near) zero eigenvalues.
  const Vec& R = facfix::sixvar();
  const int n = 6;
  Vec psi;
  EXPECT_EQ(run_mtfa(R, n, psi), mtfa_status::converged);
  Vec c = R;
  for (int i = 1; i <= n; ++i) c[std::size_t(i * (i + 1) / 2 - 1)] -= psi[std::size_t(i - 1)];
  Vec w(6, 0.0), z(36, 0.0), f1(6, 0.0), f2(6, 0.0);
  int ierr = 0;
  eigsym(n, n, int(c.size()), c.data(), w.data(), 1, z.data(), f1.data(), f2.data(), ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_GT(w[5], -2e-3);
  int k = 0;  // the eigenvalues within 0.01 of the smallest
  while (k < n && w[std::size_t(n - 1 - k)] - w[5] <= 0.01) ++k;
  ASSERT_EQ(k, 3);
  // Unknowns S11, S21, S22, S31, S32, S33: diag(E0 S E0')_i = 1 for six variables.
  auto e = [&](int i, int l) { return z[std::size_t((n - 1 - l) * n + i)]; };
  Vec M(36), rhs(6, 1.0);
  for (int i = 0; i < n; ++i) {
    int col = 0;
    for (int a = 0; a < k; ++a)
      for (int b = 0; b <= a; ++b) M[std::size_t((col++) * n + i)] = (a == b ? 1.0 : 2.0) * e(i, a) * e(i, b);
  }
  std::vector<int> piv(6);
  int ier = 0;
  invsqm(M.data(), 6, 1e-12, ier, piv.data(), -1, {});
  ASSERT_EQ(ier, 0);
  Vec S(6, 0.0);
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 6; ++i) S[std::size_t(j)] += M[std::size_t(i * 6 + j)] * rhs[std::size_t(i)];
  // S packed by rows (S11, S21, S22, S31, S32, S33) is positive semi-definite.
  Vec sw(3, 0.0), sz(9, 0.0), g1(3, 0.0), g2(3, 0.0);
  eigsym(3, 3, 6, S.data(), sw.data(), 0, sz.data(), g1.data(), g2.data(), ierr);
  EXPECT_GT(sw[2], -0.05);
}

TEST(Newalf, StepSequence) {
  alf_state s;
  s.valid[0] = true;
  s.f[0] = 1.0f;
  int k = 0;
  EXPECT_EQ(newalf(0.001f, k, s), 1.0f);
  EXPECT_EQ(k, 1);
  // A rejected trial at 1 without a third point: half of it.
  s.valid[1] = true;
  s.f[1] = 2.0f;
  EXPECT_FLOAT_EQ(newalf(0.001f, k, s), 0.5f);
  // Three valid points on f = 1 - a + a^2: the parabola's minimum at 0.5.
  s.valid[1] = true;
  s.a[1] = 0.25f;
  s.f[1] = 1.0f - 0.25f + 0.0625f;
  s.a[2] = 1.0f;
  s.f[2] = 1.0f;
  s.valid[2] = true;
  EXPECT_NEAR(quadfit(s), 0.5f, 1e-6f);
}

}  // namespace
