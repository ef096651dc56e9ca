// The EF extraction and the smoothing of its start values: failure on an exact
// linear dependence, a decreasing criterion on a positive-definite matrix, the
// unique part alone, and the shrinking of a variable whose communality reaches
// one.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "factor/efac.h"
#include "factor/facsub.h"
#include "factor_fixture.h"

namespace {

using namespace vt;
using facfix::Vec;

struct EfRun {
  int status = 0, iterations = -1;
  Vec V, Z, psi;
  std::string text;
};

EfRun run_efac(const Vec& R, int n, int m, int unit) {
  EfRun r;
  Vec W = R;
  r.V.assign(std::size_t(n * (m + n)), 7.0);
  r.Z.assign(std::size_t(n * n), 0.0);
  Vec rest(std::size_t(efac_doubles(n, m)));
  long long needed = 0;
  r.text = facfix::capture([&] {
    r.status = efac(R.data(), W.data(), n, m, r.Z.data(), r.V.data(), rest.data(), efac_doubles(n, m), needed,
                    r.iterations, unit, 0.001f);
  });
  r.psi.assign(rest.begin(), rest.begin() + n);
  return r;
}

TEST(Efac, ExactLinearDependenceFails) {
  // Variable 3 repeats variable 1: the third pivot of the factorisation is zero.
  const Vec R = {1, 0.5, 1, 1, 0.5, 1};
  EfRun r = run_efac(R, 3, 1, 3);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.iterations, 0);
  EXPECT_EQ(r.V, Vec(12, 7.0));  // no solution written
  // Through the extraction driver: the singular-matrix note, then principal
  // component loadings reported as not converged.
  facfix::Names names(3);
  fac_settings set;
  set.method = fac_method::ef;
  set.nfactr = 1;
  fac_arrays a(3);
  fac_outcome out;
  const std::string t = facfix::capture(
      [&] { out = facalc(R.data(), 3, set, a, names.labels.data(), names.order.data(), efac_doubles(3, 1)); });
  EXPECT_TRUE(out.ok);
  EXPECT_FALSE(out.converged);
  EXPECT_NE(t.find(" CORRELATION MATRIX IS SINGULAR.  RANK =    2"), std::string::npos);
  EXPECT_NE(t.find(" COMMUNALITIES FAILED TO CONVERGE"), std::string::npos);
  EXPECT_EQ(t.find(" FOR PRINCIPAL COMPONENTS"), std::string::npos);  // the EF method has no subtitle
  // The principal-component loadings of the first step remain: |v|^2 = lambda.
  double ss = 0.0;
  for (int i = 0; i < 3; ++i) ss += a.V[std::size_t(i)] * a.V[std::size_t(i)];
  EXPECT_NEAR(ss, a.E[0], 1e-12);
  // Too few doubles for the EF arrays: the requirement comes back.
  fac_settings set2 = set;
  fac_arrays a2(3);
  const Vec Rpd = facfix::compound(3, 0.4);
  facfix::capture([&] { out = facalc(Rpd.data(), 3, set2, a2, names.labels.data(), names.order.data(), 10); });
  EXPECT_EQ(out.ef_needed, efac_doubles(3, 1));
  EXPECT_FALSE(out.ok);
}

// The F column of the iteration summary.
Vec criterion_column(const std::string& text) {
  Vec f;
  std::istringstream in(text);
  std::string line;
  bool table = false;
  while (std::getline(in, line)) {
    if (line.find(" ITER.  ALPHA1") == 0) {
      table = true;
      continue;
    }
    if (!table || line.size() < 46) continue;
    f.push_back(std::stod(line.substr(30, 8)));
  }
  return f;
}

TEST(Efac, CriterionDecreasesToConvergence) {
  const Vec& R = facfix::sixvar();
  EfRun r = run_efac(R, 6, 2, 3);
  EXPECT_EQ(r.status, 0);
  EXPECT_GT(r.iterations, 1);
  const Vec f = criterion_column(r.text);
  ASSERT_EQ(int(f.size()), r.iterations);
  for (std::size_t k = 1; k < f.size(); ++k) EXPECT_LE(f[k], f[k - 1] + 1e-4) << k;
  EXPECT_LT(f.back(), f.front());
  // Z is the Cholesky factor: L L' = R.
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 6; ++k) s += r.Z[std::size_t((k - 1) * 6 + i - 1)] * r.Z[std::size_t((k - 1) * 6 + j - 1)];
      EXPECT_NEAR(s, R[std::size_t(i * (i - 1) / 2 + j - 1)], 1e-12);
    }
  // The loadings keep their pattern: zero above the diagonal, a diagonal unique part.
  EXPECT_EQ(r.V[std::size_t(6 * 1 + 0)], 0.0);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      if (i != j) {
        EXPECT_EQ(r.V[std::size_t((2 + j - 1) * 6 + i - 1)], 0.0);
      }
    }
  // Each variable's common and unique parts together keep (about) unit variance.
  for (int i = 1; i <= 6; ++i) {
    double s = 0.0;
    for (int j = 1; j <= 8; ++j) s += r.V[std::size_t((j - 1) * 6 + i - 1)] * r.V[std::size_t((j - 1) * 6 + i - 1)];
    EXPECT_NEAR(s, 1.0, 0.05) << i;
  }
}

TEST(Efac, UniquePartAlone) {
  EfRun r = run_efac(facfix::compound(4, 0.3), 4, 0, -3);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, "");  // a negative unit prints nothing
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) {
      if (i != j) {
        EXPECT_EQ(r.V[std::size_t((j - 1) * 4 + i - 1)], 0.0);
      }
    }
  for (int i = 0; i < 4; ++i) EXPECT_GT(r.V[std::size_t(i * 4 + i)], 0.0);
}

TEST(Smuthr, ShrinksAVariableWithoutUniqueness) {
  // One factor would need a loading sqrt(0.9 x 0.9 / 0.7) > 1 on variable 1.
  const Vec R0 = {1, 0.9, 1, 0.9, 0.7, 1};
  Vec A = R0, copy(6), work(std::size_t(smuthr_doubles(3)));
  long long needed = 0;
  int info = -1;
  const bool passes = smuthr(A.data(), 3, copy.data(), work.data(), smuthr_doubles(3), needed, info, 0.001f);
  EXPECT_EQ(info, 0);
  EXPECT_TRUE(passes);
  EXPECT_LT(A[1], 0.9);  // the correlations of variable 1 shrank
  EXPECT_LT(A[3], 0.9);
  EXPECT_EQ(A[4], 0.7);  // the others did not
  EXPECT_EQ(A[0], 1.0);
  EXPECT_GT(1.0 - work[0], 0.0);
  EXPECT_LT(1.0 - work[0], 1.0);  // the last pass left a communality below one
  // One pass on given uniquenesses: psi <= 0 scales by 0.98 / sqrt(1 - psi), a
  // uniqueness that is not a number by 0.98 alone (the matrix stays finite).
  Vec C = R0;
  const double psi[] = {-0.21, std::nan(""), 0.5};
  EXPECT_TRUE(shrink_heywood(C.data(), 3, psi));
  EXPECT_NEAR(C[1], 0.9 * (0.98 / 1.1) * 0.98, 1e-15);  // pair (1, 2): both rows shrink
  EXPECT_NEAR(C[3], 0.9 * 0.98 / 1.1, 1e-15);
  EXPECT_NEAR(C[4], 0.7 * 0.98, 1e-15);
  EXPECT_EQ(C[5], 1.0);
  const double fine[] = {0.2, 0.3, 0.4};
  EXPECT_FALSE(shrink_heywood(C.data(), 3, fine));
  // Not enough doubles: nothing changes.
  Vec B = R0;
  EXPECT_FALSE(smuthr(B.data(), 3, copy.data(), work.data(), 5, needed, info, 0.001f));
  EXPECT_EQ(needed, smuthr_doubles(3));
  EXPECT_EQ(B, R0);
}

}  // namespace
