// The extraction driver: method and rotation resolution, the number of factors,
// principal components and Little Jiffy against closed forms, least squares
// against a principal-axis fit and maximum likelihood against R's factanal
// (tests/fixtures/factor_extraction_ref.R), failures, and the hand-over to the
// rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "factor/facml.h"
#include "factor/facsub.h"
#include "numeric/matrix.h"
#include "factor_fixture.h"

namespace {

using namespace vt;
using facfix::Vec;

struct Extraction {
  fac_outcome out;
  fac_settings set;
  std::string text;
  fac_arrays a;
  explicit Extraction(int n) : a(n) {}
};

Extraction extract(const Vec& R, int n, fac_method method, int nfactr, float eigmin = 1.0f, int rotation = 0) {
  Extraction r(n);
  r.set.method = method;
  r.set.nfactr = nfactr;
  r.set.eigmin = eigmin;
  r.set.rotation = rotation_of(rotation);
  r.set.ncases = 300;
  facfix::Names names(n);
  r.text = facfix::capture([&] {
    r.out = facalc(R.data(), n, r.set, r.a, names.labels.data(), names.order.data(), 1 << 24);
  });
  return r;
}

double V(const Extraction& r, int i, int j) { return r.a.V[std::size_t((j - 1) * r.a.n + (i - 1))]; }

// Two columns of six loadings equal the reference up to the sign of each column.
void expect_loadings(const Extraction& r, const double (&load)[2][6], double tol) {
  for (int j = 1; j <= 2; ++j) {
    const double s = V(r, 1, j) * load[j - 1][0] < 0 ? -1.0 : 1.0;
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(s * V(r, i, j), load[j - 1][i - 1], tol) << i << "," << j;
  }
}

TEST(Facalc, MethodAndRotationResolution) {
  struct Case {
    fac_method method;
    int rotation;
    fac_method method_out;
    int rotation_out;
    const char* note;
  };
  const char* lj_forces = "LITTLE JIFFY FACTOR METHOD FORCES ORTHOBLIQUE ROTATION.";
  const char* ob_forces = "ORTHOBLIQUE ROTATION FORCES LITTLE JIFFY FACTOR METHOD.";
  const Case cases[] = {
      {fac_method::none, 4, fac_method::lj, 4, nullptr},
      {fac_method::none, 1, fac_method::pc, 1, nullptr},
      {fac_method::none, 0, fac_method::pc, 0, nullptr},
      {fac_method::lj, 0, fac_method::lj, 0, nullptr},
      {fac_method::lj, 1, fac_method::lj, 4, lj_forces},
      {fac_method::ml, 4, fac_method::lj, 4, ob_forces},
      {fac_method::ls, 6, fac_method::ls, 6, nullptr},
  };
  for (const Case& c : cases) {
    Extraction r = extract(facfix::compound(4, 0.5), 4, c.method, 1, 0.0f, c.rotation);
    EXPECT_EQ(r.set.method, c.method_out) << int(c.method) << "/" << c.rotation;
    EXPECT_EQ(r.set.rotation, rotation_of(c.rotation_out)) << int(c.method) << "/" << c.rotation;
    EXPECT_EQ(facfix::count_of(r.text, lj_forces) + facfix::count_of(r.text, ob_forces), c.note ? 1 : 0);
    if (c.note) {
      EXPECT_NE(r.text.find(c.note), std::string::npos);
    }
  }
}

TEST(Facalc, NumberOfFactors) {
  // Compound symmetry of order 4 with r = 0.5: eigenvalues 2.5, 0.5, 0.5, 0.5.
  const Vec R = facfix::compound(4, 0.5);
  struct Case {
    int nfactr;
    float eigmin;
    int m;
  } cases[] = {
      {0, 0.5f, 1},   // an eigenvalue equal to the minimum does not count
      {0, 0.49f, 4},
      {10, 0.0f, 4},  // more than n requested: n
      {3, 0.0f, 3},
      {3, 1.0f, 1},   // more requested than eigenvalues above the minimum
  };
  for (const auto& c : cases) {
    Extraction r = extract(R, 4, fac_method::pc, c.nfactr, c.eigmin);
    EXPECT_TRUE(r.out.ok);
    EXPECT_EQ(r.out.m, c.m) << c.nfactr << " " << c.eigmin;
    EXPECT_EQ(r.set.nfactr, c.m);
  }
  Extraction none = extract(R, 4, fac_method::pc, 0, 2.5f);
  EXPECT_FALSE(none.out.ok);
  EXPECT_EQ(none.set.errors, 1);
  EXPECT_NE(none.text.find(" *** ERROR   *** EIGENVALUES ARE ALL TOO SMALL."), std::string::npos);
  EXPECT_EQ(none.text.find("UNROTATED FACTOR LOADINGS"), std::string::npos);
}

TEST(Facalc, PrincipalComponentsAreScaledEigenvectors) {
  // Compound symmetry: the first component loads sqrt((1 + (n-1) r) / n) on every variable.
  Extraction cs = extract(facfix::compound(5, 0.3), 5, fac_method::pc, 1, 0.0f);
  for (int i = 1; i <= 5; ++i) EXPECT_NEAR(V(cs, i, 1), std::sqrt((1 + 4 * 0.3) / 5), 1e-12);
  EXPECT_NE(cs.text.find(" FOR PRINCIPAL COMPONENTS"), std::string::npos);
  // A general matrix: R v = lambda v and |v|^2 = lambda for every retained column.
  const Vec& R = facfix::sixvar();
  const Vec Rf = facfix::full(R, 6);
  Extraction r = extract(R, 6, fac_method::pc, 0, 1.0f);
  ASSERT_EQ(r.out.m, 2);
  for (int j = 1; j <= 2; ++j) {
    double ss = 0.0;
    for (int i = 1; i <= 6; ++i) ss += V(r, i, j) * V(r, i, j);
    for (int i = 1; i <= 6; ++i) {
      double rv = 0.0;
      for (int k = 1; k <= 6; ++k) rv += Rf[std::size_t((k - 1) * 6 + (i - 1))] * V(r, k, j);
      EXPECT_NEAR(rv, ss * V(r, i, j), 1e-10);
    }
    EXPECT_NEAR(ss, r.a.E[std::size_t(j - 1)], 1e-12);
  }
  // The alpha column only on the first row: (E1 - 1) n / (E1 (n - 1)).
  EXPECT_NE(r.text.find("   ALPHA"), std::string::npos);
}

TEST(Facalc, LeastSquaresMatchesPrincipalAxes) {
  // psych::fa(R, 2, fm = "pa", rotate = "none", SMC = TRUE)
  const double comm[] = {0.6154176892, 0.4369592580, 0.3953757053, 0.5274521577, 0.3441381609, 0.2211126529};
  const double load[2][6] = {{0.6715272299, 0.6175677691, 0.6086953917, 0.4124052754, 0.3242892448, 0.3605587516},
                             {-0.4055476159, -0.2357314330, -0.1576883805, 0.5978077003, 0.4888503315,
                              0.3018443962}};
  Extraction r = extract(facfix::sixvar(), 6, fac_method::ls, 2, 0.0f);
  ASSERT_TRUE(r.out.ok);
  EXPECT_TRUE(r.out.converged);
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(r.a.C[std::size_t(i - 1)], comm[i - 1], 5e-3);
  expect_loadings(r, load, 5e-3);
  EXPECT_NE(r.text.find(" HISTOGRAM OF INITIAL EIGENVALUES, AFTER REPLACING"), std::string::npos);
  EXPECT_NE(r.text.find(" ITERATION    MAXIMUM CHANGE IN COMMUNALITY"), std::string::npos);
  EXPECT_NE(r.text.find(" FOR LEAST SQUARES"), std::string::npos);
}

TEST(Facalc, MaximumLikelihoodMatchesFactanal) {
  // factanal(covmat = R, factors = 2, n.obs = 300, rotation = "none")
  const double uniq[] = {0.3735854878, 0.5679709001, 0.6044685633, 0.4264930288, 0.6836685508, 0.7875427554};
  const double load[2][6] = {{0.7233658192, 0.6417417575, 0.6257186999, 0.3306751552, 0.2513686725, 0.3192636954},
                             {-0.3211797089, -0.1421148820, -0.0633050637, 0.6812935589, 0.5031353950,
                              0.3324574573}};
  const double objective = 0.0102175384;
  Extraction r = extract(facfix::sixvar(), 6, fac_method::ml, 2, 0.0f);
  ASSERT_TRUE(r.out.ok);
  EXPECT_TRUE(r.out.converged);
  for (int i = 1; i <= 6; ++i) {
    const double h = r.a.H[std::size_t(i - 1)];
    EXPECT_NEAR(h * h, uniq[i - 1], 1e-3);
    EXPECT_NEAR(1.0 - r.a.C[std::size_t(i - 1)], uniq[i - 1], 1e-3);
  }
  expect_loadings(r, load, 1e-3);
  // Chi-square = N x F, (6-2)^2 - 6 - 2 = 8 -> 4 degrees of freedom.
  const auto at = r.text.find(" GOODNESS-OF-FIT CHI-SQUARE =");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(r.text.substr(at + 29, 10)), 300 * objective, 2e-3);
  EXPECT_EQ(r.text.substr(at + 39, 12), "  D.F. =   4");
  EXPECT_NE(r.text.find("WITHOUT BARTLETT'S CORRECTION"), std::string::npos);
  EXPECT_NE(r.text.find(" CANONICAL CORRELATIONS"), std::string::npos);
  EXPECT_NE(r.text.find(" FOR MAXIMUM LIKELIHOOD"), std::string::npos);
}

// Inverse and log determinant of a full symmetric positive definite matrix
// (n x n, row-major) by Gauss-Jordan elimination, written here apart from the
// library's routines.
double invert_full(Vec a, int n, Vec& inv) {
  inv.assign(std::size_t(n * n), 0.0);
  for (int i = 0; i < n; ++i) inv[std::size_t(i * n + i)] = 1.0;
  double logdet = 0.0;
  for (int c = 0; c < n; ++c) {
    const double p = a[std::size_t(c * n + c)];
    logdet += std::log(p);
    for (int j = 0; j < n; ++j) {
      a[std::size_t(c * n + j)] /= p;
      inv[std::size_t(c * n + j)] /= p;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[std::size_t(r * n + c)];
      for (int j = 0; j < n; ++j) {
        a[std::size_t(r * n + j)] -= f * a[std::size_t(c * n + j)];
        inv[std::size_t(r * n + j)] -= f * inv[std::size_t(c * n + j)];
      }
    }
  }
  return logdet;
}

// The chi-square is the number of cases times the maximum likelihood
// discrepancy ln|S| - ln|R| + tr(R S^-1) - n at the solution facml returns,
// S = V V' + diag(h^2) (its loadings and uniquenesses), also where it stops
// after a step (the iteration limit) away from the minimum.
TEST(Facml, CriterionIsTheDiscrepancyOfTheReturnedSolution) {
  const int n = 6, m = 2;
  const Vec R = facfix::full(facfix::sixvar(), n);
  Vec Ri;
  const double logdetR = invert_full(R, n, Ri);
  for (int maxit : {1, 2, 25}) {
    const auto N = static_cast<std::size_t>(n);
    Vec packed(N * (N + 1) / 2), h(N), V(N * N), C(N);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) packed[std::size_t(idsymm(i, j) - 1)] = Ri[std::size_t((i - 1) * n + j - 1)];
    for (int i = 0; i < n; ++i) h[std::size_t(i)] = std::sqrt(1.0 / Ri[std::size_t(i * n + i)]);
    Vec A((N + 1) * (N + 2) / 2), gam(N), g(N), st(N), fv1(N + 1), fv2(N + 1), Z(N * N);
    const facml_work w{A.data(), gam.data(), g.data(), st.data(), fv1.data(), fv2.data(), Z.data()};
    int iterations = 0;
    double F = 0.0;
    const facml_status status =
        facml(packed.data(), n, m, h.data(), V.data(), maxit, C.data(), w, 300.0, iterations, 0.0001f, -99, F);
    ASSERT_LE(static_cast<int>(status), 1) << maxit;
    EXPECT_EQ(status == facml_status::iteration_limit, maxit < 5) << maxit;
    Vec S(std::size_t(n * n), 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = i == j ? h[std::size_t(i)] * h[std::size_t(i)] : 0.0;
        for (int f = 0; f < m; ++f) s += V[std::size_t(f * n + i)] * V[std::size_t(f * n + j)];
        S[std::size_t(i * n + j)] = s;
      }
    Vec Si;
    const double logdetS = invert_full(S, n, Si);
    double tr = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) tr += R[std::size_t(i * n + j)] * Si[std::size_t(j * n + i)];
    EXPECT_NEAR(F, logdetS - logdetR + tr - n, 1e-12) << maxit;
  }
}

TEST(Facalc, MaximumLikelihoodOneFactor) {
  // factanal(covmat = R, factors = 1, n.obs = 300)
  const double uniq[] = {0.4983690842, 0.5385631952, 0.5808583567, 0.9615520259, 0.9750678924, 0.9375802934};
  Extraction r = extract(facfix::sixvar(), 6, fac_method::ml, 1, 0.0f);
  ASSERT_TRUE(r.out.ok);
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(1.0 - r.a.C[std::size_t(i - 1)], uniq[i - 1], 1e-3);
  const auto at = r.text.find(" GOODNESS-OF-FIT CHI-SQUARE =");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(r.text.substr(at + 29, 10)), 300 * 0.3427496218, 2e-3);
  // Three variables, one factor: (3-1)^2 - 3 - 1 = 0 degrees of freedom.
  const Vec R3 = {1, 0.5, 1, 0.4, 0.3, 1};
  Extraction r3 = extract(R3, 3, fac_method::ml, 1, 0.0f);
  ASSERT_TRUE(r3.out.ok);
  EXPECT_NE(r3.text.find("  D.F. =   0"), std::string::npos);
  // The just-identified one-factor fit reproduces the correlations.
  EXPECT_NEAR(V(r3, 1, 1) * V(r3, 2, 1), 0.5, 1e-3);
  EXPECT_NEAR(V(r3, 1, 1) * V(r3, 3, 1), 0.4, 1e-3);
  EXPECT_NEAR(V(r3, 2, 1) * V(r3, 3, 1), 0.3, 1e-3);
}

TEST(Facalc, MaximumLikelihoodFailures) {
  // As many factors as variables: the Newton system is empty.
  Extraction r = extract(facfix::compound(3, 0.4), 3, fac_method::ml, 3, 0.0f);
  EXPECT_FALSE(r.out.ok);
  EXPECT_EQ(r.set.errors, 1);
  EXPECT_NE(r.text.find("APPROXIMATE SECOND DERIVATIVES IS NOT POSITIVE DEFINITE."), std::string::npos);
  EXPECT_NE(r.text.find(" *** ERROR   *** MAXIMUM LIKELIHOOD SOLUTION FAILED."), std::string::npos);
  EXPECT_EQ(r.text.find("UNROTATED FACTOR LOADINGS"), std::string::npos);
  // A singular matrix (variable 3 = variable 1 + variable 2, standardised).
  const double s = 1.0 / std::sqrt(2.0 + 2 * 0.2);
  const Vec Rs = {1, 0.2, 1, (1 + 0.2) * s, (1 + 0.2) * s, 1, 0.1, 0.3, 0.4 * s, 1};
  for (fac_method m : {fac_method::ml, fac_method::lj}) {
    Extraction q = extract(Rs, 4, m, 1, 0.0f);
    EXPECT_FALSE(q.out.ok);
    EXPECT_NE(q.text.find(" CORRELATION MATRIX IS SINGULAR.  RANK =    3"), std::string::npos);
    EXPECT_NE(q.text.find("NOT BE USED WHEN CORRELATION MATRIX IS SINGULAR."), std::string::npos);
  }
  // Principal components go on with the generalized inverse.
  Extraction pc = extract(Rs, 4, fac_method::pc, 1, 0.0f);
  EXPECT_TRUE(pc.out.ok);
}

TEST(Facalc, LittleJiffyCompoundSymmetry) {
  // R = (1-r) I + r 11': 1 - SMC = delta = 1 / (R^-1)_ii, the Harris matrix is
  // R / delta, the first image eigenvalue (h - 1)^2 / h with h = (1 + (n-1) r) / delta,
  // and the loadings e_i1 sqrt(image eigenvalue) sqrt(delta).
  const int n = 4;
  const double r = 0.5;
  const double rinv = (1.0 - r / (1 + (n - 1) * r)) / (1 - r);
  const double delta = 1.0 / rinv;
  const double h = (1 + (n - 1) * r) / delta;
  const double image = (h - 1) * (h - 1) / h;
  Extraction lj = extract(facfix::compound(n, r), n, fac_method::lj, 1, 0.0f);
  ASSERT_TRUE(lj.out.ok);
  for (int i = 1; i <= n; ++i) {
    EXPECT_NEAR(V(lj, i, 1), std::sqrt(image * delta / n), 1e-10);
    EXPECT_NEAR(lj.a.u[std::size_t(i - 1)], 1.0 / std::sqrt(delta), 1e-10);
  }
  EXPECT_NEAR(lj.a.w[0], std::sqrt(image), 1e-10);
  EXPECT_NE(lj.text.find(" HARRIS EIGENVALUES   IMAGE EIGENVALUES"), std::string::npos);
  EXPECT_NE(lj.text.find(" FOR LITTLE JIFFY"), std::string::npos);
}

TEST(Facalc, LittleJiffyWithoutUniquePartFails) {
  // Not positive semi-definite: an inverse diagonal that is not positive makes a
  // communality of one, which leaves nothing to scale by.
  const Vec R = {1, 0.9, 1, 0.9, -0.9, 1};
  Extraction lj = extract(R, 3, fac_method::lj, 1, 0.0f);
  EXPECT_FALSE(lj.out.ok);
  EXPECT_EQ(lj.set.errors, 1);
  EXPECT_NE(lj.text.find(" MATRIX TO BE FACTORED IS NOT POSITIVE SEMI-DEFINITE."), std::string::npos);
  EXPECT_NE(lj.text.find("  *** ERROR ***  KAISERS LITTLE JIFFY MAY"), std::string::npos);
  EXPECT_EQ(lj.text.find("NaN"), std::string::npos);
}

TEST(Facalc, LittleJiffyNegativeHarrisEigenvalue) {
  // An indefinite matrix whose inverse has a positive diagonal: the Harris
  // matrix has a negative eigenvalue, which has no image variance.
  const Vec R = {1, 0.94, 1, -0.65, -0.08, 1, 0.04, -0.34, -0.94, 1};
  Extraction lj = extract(R, 4, fac_method::lj, 2, 0.0f);
  ASSERT_TRUE(lj.out.ok) << lj.text;
  const auto at = lj.text.find(" HARRIS EIGENVALUES   IMAGE EIGENVALUES");
  ASSERT_NE(at, std::string::npos);
  const auto rows = vt_test::lines_of(lj.text.substr(at));
  ASSERT_GE(rows.size(), 6u);
  EXPECT_LT(std::stod(rows[5].substr(1, 18)), 0.0);
  EXPECT_EQ(rows[5].substr(19), "               0.000");
  EXPECT_EQ(lj.a.w[3], 0.0);
  EXPECT_EQ(lj.text.find("NaN"), std::string::npos);
}

TEST(Facalc, OneVariableHasNoAlpha) {
  const Vec R = {1.0};
  Extraction pc = extract(R, 1, fac_method::pc, 1, 0.0f);
  ASSERT_TRUE(pc.out.ok);
  EXPECT_NE(pc.text.find("    1     1.0000          1.0000          1.0000\n"), std::string::npos) << pc.text;
}

// A rotation stub that records its calls.
int rot_calls = 0;
facrot_call last_call;
void record_rotation(const facrot_call& c) {
  ++rot_calls;
  last_call = c;
}

TEST(Facsub, RotationFollowsOnlyASolution) {
  facfix::Names names(4);
  const Vec R = facfix::compound(4, 0.5);
  auto run = [&](fac_method method, int nfactr, long long available, long long& needed, int rotation = 1) {
    fac_settings set;
    set.method = method;
    set.nfactr = nfactr;
    set.rotation = rotation_of(rotation);
    facsub_call c;
    c.n = 4;
    c.R = R.data();
    c.labels = names.labels.data();
    c.order = names.order.data();
    c.available = available;
    c.facrot = &record_rotation;
    bool fitted = false;
    const std::string text = facfix::capture([&] { fitted = facsub(c, set, needed); });
    EXPECT_TRUE(fitted || needed > available);
    return text;
  };
  long long needed = 0;
  rot_calls = 0;
  run(fac_method::pc, 2, 1 << 20, needed);
  EXPECT_EQ(rot_calls, 1);
  EXPECT_EQ(last_call.m, 2);
  EXPECT_FALSE(last_call.rotation_only);
  EXPECT_EQ(needed, 0);
  // A failed extraction (m = n for maximum likelihood) is not rotated.
  const std::string failed = run(fac_method::ml, 4, 1 << 20, needed);
  EXPECT_EQ(rot_calls, 1);
  EXPECT_NE(failed.find("ROTATION SKIPPED."), std::string::npos);
  // Without a rotation code there is nothing to skip and nothing to say.
  const std::string unrotated = run(fac_method::ml, 4, 1 << 20, needed, 0);
  EXPECT_EQ(unrotated.find("ROTATION SKIPPED."), std::string::npos);
  EXPECT_EQ(rot_calls, 1);
  // Short work space: nothing runs, the words needed are returned.
  const std::string quiet = run(fac_method::pc, 2, 100, needed);
  EXPECT_EQ(needed, facsub_extraction_words(4));
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(rot_calls, 1);
  // Rotation only, without a rotation stage.
  Vec L(8, 0.5);
  fac_settings set;
  facsub_call c;
  c.n = 4;
  c.m = 2;
  c.loadings = L.data();
  c.labels = names.labels.data();
  c.order = names.order.data();
  c.rotation_only = true;
  c.available = 1 << 20;
  EXPECT_TRUE(facsub(c, set, needed));  // no rotation entry: nothing rotated
  EXPECT_EQ(rot_calls, 1);
  c.facrot = &record_rotation;
  EXPECT_TRUE(facsub(c, set, needed));
  EXPECT_EQ(rot_calls, 2);
  EXPECT_TRUE(last_call.rotation_only);
  EXPECT_EQ(last_call.A, L.data());
}

}  // namespace
