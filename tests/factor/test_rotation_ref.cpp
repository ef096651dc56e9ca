// Rotations against the GPArotation package (values frozen in
// rotation_ref_values.h, script tests/fixtures/rotation_ref.R).
#include <gtest/gtest.h>

#include <cmath>

#include "factor/rot_fixture.h"
#include "factor/rotation_ref_values.h"
#include "factor/rotations.h"
#include "numeric/rng.h"

using namespace vt;
using namespace rotfix;

namespace {

// N counts rows and M columns, with the suffix naming the loading matrix: 1 for A1, 2 for A2, 3
// for A3. Matrices are stored by column, so element (i, j) of A1 is at j * N1 + i.
constexpr int N1 = 10, M1 = 3, N2 = 12, M2 = 4, N3 = 10, M3 = 2;

// Compares loadings after aligning the columns, since a rotation is determined only up to the
// order and sign of its factors. phi and refphi go together: refphi is dereferenced whenever phi
// is given.
void expect_matches(const Mat& mine, const Mat& ref, int n, int m, double tol, const Mat* phi = nullptr,
                    const Mat* refphi = nullptr) {
  // The match is found from the loadings alone and reused for phi, so that a factor's correlations
  // move and change sign with its column.
  const Match mt = match(mine, ref, n, m);
  EXPECT_LT(maxdiff(apply(mt, mine, n, m), ref), tol);
  if (phi) {
    EXPECT_LT(maxdiff(apply_phi(mt, *phi, m), *refphi), tol);
  }
}

}  // namespace

TEST(RotationReference, OrthomaxFamilyEqualsPackage) {
  struct Case {
    const char* name;
    // Orthomax weight; equamax takes half the number of factors, here 0.5 * 3 = 1.5.
    double gamma;
    const Mat& ref;
  } cases[] = {{"varimax", 1.0, rotref::A1_varimax},
               {"quartimax", 0.0, rotref::A1_quartimax},
               {"equamax", 0.5 * M1, rotref::A1_equamax}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the rotation works in place and the unrotated A1 is needed again for the
    // inner products below.
    Mat A = rotref::A1;
    std::vector<double> h(N1), cs(M1), f4(M1), len(N1);
    orthog(A.data(), N1, M1, c.gamma, 1.0e-5f, 50, true, h.data(), cs.data(), f4.data(), len.data(), 0);
    // Agreement with the package depends on where both iterations stop, hence 1e-3; the inner
    // products hold for any orthogonal rotation and are tested far more tightly.
    expect_matches(A, c.ref, N1, M1, 1.0e-3);
    // An orthogonal rotation keeps every row's inner products.
    EXPECT_LT(maxdiff(mul(A, tr(A, N1, M1), N1, M1, N1), mul(rotref::A1, tr(rotref::A1, N1, M1), N1, M1, N1)),
              1e-10);
  }
}

TEST(RotationReference, DirectObliminEqualsPackage) {
  struct Case {
    const char* name;
    const Mat& A;
    int n, m;
    double gamma;
    const Mat& ref;
    const Mat& refphi;
  } cases[] = {{"quartimin 3 factors", rotref::A1, N1, M1, 0.0, rotref::A1_quartimin, rotref::A1_quartimin_phi},
               {"quartimin 2 factors", rotref::A3, N3, M3, 0.0, rotref::A3_quartimin, rotref::A3_quartimin_phi}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mat A = c.A, phi(c.m * c.m);
    std::vector<double> h(c.n), len(c.n);
    doblim(A.data(), c.n, c.m, c.gamma, 1.0e-5f, 50, true, phi.data(), h.data(), len.data(), 0);
    expect_matches(A, c.ref, c.n, c.m, 1.0e-3, &phi, &c.refphi);
  }
}

// With gamma = 1 the oblimin criterion has no lower bound once factors may
// correlate: the package stops at the stationary point of uncorrelated factors,
// the pairwise shifts go below it. Both keep A PHI A'; the shifts end no higher.
TEST(RotationReference, ObliminGammaOneGoesBelowPackageStationaryPoint) {
  Mat A = rotref::A3, phi(M3 * M3);
  std::vector<double> h(N3), len(N3);
  doblim(A.data(), N3, M3, 1.0, 1.0e-5f, 50, true, phi.data(), h.data(), len.data(), 0);
  // The part of the correlations the factors reproduce, from the unrotated loadings with
  // uncorrelated factors; an oblique solution has to give it back once PHI is put between its
  // loadings.
  const Mat common = mul(rotref::A3, tr(rotref::A3, N3, M3), N3, M3, N3);
  EXPECT_LT(maxdiff(mul(mul(A, phi, N3, M3, M3), tr(A, N3, M3), N3, M3, N3), common), 1e-10);
  EXPECT_LT(maxdiff(mul(mul(rotref::A3_oblimin, rotref::A3_oblimin_phi, N3, M3, M3), tr(rotref::A3_oblimin, N3, M3),
                        N3, M3, N3),
                    common),
            1e-8);
  // The criterion on rows scaled by the unrotated row lengths (the row
  // normalisation of both).
  auto normalised = [&](Mat L) {
    for (int i = 0; i < N3; ++i) {
      // Both columns of row i, which suffices because M3 is 2: a row (3, 4) has length 5. The
      // length comes from the unrotated A3 even when L is a rotated matrix, and a row of zeros
      // would divide by zero.
      const double r = std::hypot(rotref::A3[i], rotref::A3[N3 + i]);
      for (int j = 0; j < M3; ++j) L[j * N3 + i] /= r;
    }
    return L;
  };
  // The margin of 1.0 makes a run that merely stops at the package's stationary point fail.
  EXPECT_LT(oblimin_criterion(normalised(A).data(), N3, M3, 1.0),
            oblimin_criterion(normalised(rotref::A3_oblimin).data(), N3, M3, 1.0) - 1.0);
}

TEST(RotationReference, IdentityStartGradientProjectionEqualsPackage) {
  // Work areas are sized for one shape: w4 serves A2, and w3 is reused by both A1 cases.
  rot_work w4(N2, M2), w3(N1, M1);
  {
    SCOPED_TRACE("bifactor oblique");
    Mat A = rotref::A2, phi(M2 * M2);
    const auto r = gpfoblq(N2, M2, A.data(), gp_criterion::bifactor_oblique, gp_start::identity, phi.data(),
                           nullptr, nullptr, "QUARTIMIN", w4, 0);
    EXPECT_EQ(r.starts, 1);
    // Same start, same path: no reordering needed.
    EXPECT_LT(maxdiff(A, rotref::A2_bifactorQ), 1e-4);
    EXPECT_LT(maxdiff(phi, rotref::A2_bifactorQ_phi), 1e-4);
  }
  {
    SCOPED_TRACE("geomin");
    Mat A = rotref::A1, phi(M1 * M1);
    gpfoblq(N1, M1, A.data(), gp_criterion::geomin, gp_start::identity, phi.data(), nullptr, nullptr, " GEOMIN  ",
            w3, 0);
    // Entries are compared in place here too, so a swapped or reflected factor fails.
    EXPECT_LT(maxdiff(A, rotref::A1_geominQ), 1e-4);
    EXPECT_LT(maxdiff(phi, rotref::A1_geominQ_phi), 1e-4);
  }
  {
    SCOPED_TRACE("target");
    // Unit weights let every loading count alike towards the target.
    Mat A = rotref::A1, phi(M1 * M1), W(N1 * M1, 1.0);
    gpfoblq(N1, M1, A.data(), gp_criterion::target, gp_start::identity, phi.data(), rotref::A1_target.data(),
            W.data(), nullptr, w3, 0);
    EXPECT_LT(maxdiff(A, rotref::A1_targetQ), 1e-4);
    EXPECT_LT(maxdiff(phi, rotref::A1_targetQ_phi), 1e-4);
  }
}

TEST(RotationReference, RandomStartsReachPackageBestOfHundred) {
  double seed = 987654321.0;
  // Seeded once, before the loop, so the cases share one random stream: adding or reordering a
  // case can change the starts of those after it.
  fmrgi(0, seed);
  struct Case {
    const char* name;
    const Mat& A;
    int n, m;
    gp_criterion crit;
    double best;  // in the criterion's own scale
  } cases[] = {{"geomin A1", rotref::A1, N1, M1, gp_criterion::geomin, rotref::A1_geomin_best100},
               {"geomin A2", rotref::A2, N2, M2, gp_criterion::geomin, rotref::A2_geomin_best100},
               {"target A1", rotref::A1, N1, M1, gp_criterion::target, rotref::A1_target_best100},
               // The package's bifactor criterion lacks the factor 1/4 of the orthogonal one.
               {"orthogonal bifactor A2", rotref::A2, N2, M2, gp_criterion::bifactor_orthogonal,
                0.25 * rotref::A2_bifactorT_best100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rot_work w(c.n, c.m);
    // W takes the shape of each case, but the target passed below is always A1's, 10 by 3. Geomin
    // runs without a target in the test above; a new target case on another matrix would need its
    // own.
    Mat A = c.A, phi(c.m * c.m), W(c.n * c.m, 1.0);
    gp_result r;
    if (c.crit == gp_criterion::bifactor_orthogonal)
      r = gpforth(c.n, c.m, A.data(), c.crit, gp_start::random100, w, 0);
    else
      r = gpfoblq(c.n, c.m, A.data(), c.crit, gp_start::random100, phi.data(), rotref::A1_target.data(), W.data(),
                  "X", w, 0);
    EXPECT_EQ(r.starts, 100);
    // One-sided: finding a lower minimum than the package passes.
    EXPECT_LE(r.f, c.best + 1e-6);
    // The rotated loadings are those of the reported criterion.
    Mat Gq(c.n * c.m);
    // Recomputing the criterion from the returned loadings catches a value taken from one start
    // and loadings from another. Gq only receives output and is not tested.
    EXPECT_NEAR(gp_value(c.crit, c.n, c.m, A.data(), Gq.data(), rotref::A1_target.data(), W.data()), r.f, 1e-12);
  }
}

TEST(RotationReference, LowerTriangularEqualsQrOfTranspose) {
  rot_work w(N1, M1);
  Mat A = rotref::A1;
  lowtri(N1, M1, A.data(), w);
  // Elements above the diagonal must be exactly zero, not just small; with three columns these are
  // (0,1), (0,2) and (1,2).
  for (int j = 0; j < M1; ++j)
    for (int i = 0; i < j; ++i) EXPECT_EQ(A[j * N1 + i], 0.0);
  // Up to the sign of each column.
  for (int j = 0; j < M1; ++j) {
    // The diagonal element decides the sign: -0.8 against 0.8 gives s = -1, which reflects the
    // whole column before comparison.
    const double s = (A[j * N1 + j] < 0) == (rotref::A1_lowtri[j * N1 + j] < 0) ? 1.0 : -1.0;
    for (int i = 0; i < N1; ++i) EXPECT_NEAR(s * A[j * N1 + i], rotref::A1_lowtri[j * N1 + i], 1e-8);
  }
  // No sign is needed here, as reflecting a column leaves A A' unchanged.
  EXPECT_LT(maxdiff(mul(A, tr(A, N1, M1), N1, M1, N1), mul(rotref::A1, tr(rotref::A1, N1, M1), N1, M1, N1)),
            1e-12);
}
