// Properties of the rotations that hold whatever the data: analytic gradients
// against finite differences, criteria that never get worse, invariants of
// orthogonal and oblique solutions, the random starts and the small routines.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "core/records.h"
#include "factor/rot_fixture.h"
#include "factor/rotation_ref_values.h"
#include "factor/rotations.h"
#include "numeric/rng.h"

using namespace vt;
using namespace rotfix;

namespace {

// Matrices are stored column by column, so loading (i, j) sits at j * N + i. These sizes go with
// rotref::A1; the tests on rotref::A2 pass 12 and 4 instead.
constexpr int N = 10, M = 3;

// Orthogonal factors: A A'. Rotating A by an orthogonal T leaves it alone, since A T T' A' = A A',
// so two solutions can be compared without knowing the rotation between them.
Mat common_part(const Mat& A, int n, int m) { return mul(A, tr(A, n, m), n, m, n); }
// Correlated factors: A phi A'. An oblique rotation changes A and phi together, and their product
// must still equal A A' of the unrotated loadings.
Mat common_part(const Mat& A, const Mat& phi, int n, int m) {
  return mul(mul(A, phi, n, m, m), tr(A, n, m), n, m, n);
}

// A transformation with unit-length columns that is not orthogonal.
Mat oblique_axes() {
  // Each group of three numbers is one column. The first two have inner product 0.18 + 0.285 -
  // 0.025 = 0.44 and lengths near 0.954 and 1.002, so after scaling their cosine is about 0.46,
  // far from orthogonal.
  Mat T = {0.9, 0.3, -0.1, 0.2, 0.95, 0.25, -0.15, 0.1, 0.98};
  for (int j = 0; j < M; ++j) {
    const double len = fnorm(M, 1, T.data() + j * M);
    for (int i = 0; i < M; ++i) T[j * M + i] /= len;
  }
  return T;
}

// The criterion values of an iteration history on the listing.
std::vector<double> history(const std::string& listing) {
  std::vector<double> v;
  // The whole line must be an iteration number followed by one fixed-point value, which keeps
  // headers and warnings out. A value printed as NaN or with an exponent would be skipped, so
  // callers also check how many values came back.
  const std::regex line(R"(^\s+\d+\s+(-?\d+\.\d+)$)");
  std::smatch mt;
  for (const auto& l : vt_test::lines_of(listing))
    if (std::regex_match(l, mt, line)) v.push_back(std::stod(mt[1]));
  return v;
}

}  // namespace

TEST(RotationGradients, LoadingCriteriaMatchFiniteDifferences) {
  Mat L = rotref::A1, B(N * M), W(N * M);
  // The sine shifts each loading by at most 0.05 in an irregular pattern. The target is the
  // shifted loading rounded to the nearest half, e.g. 0.62 gives round(1.24) / 2 = 0.5, so the
  // residuals are generally nonzero and the target gradient has something to show.
  for (int x = 0; x < N * M; ++x) {
    L[x] += 0.05 * std::sin(3.0 * x);
    B[x] = std::round(L[x] * 2.0) / 2.0;
    W[x] = (x % 3 == 0) ? 0.0 : 1.0;  // weights of a partially specified target are 0 or 1
  }
  for (auto c : {gp_criterion::bconcave, gp_criterion::geomin, gp_criterion::bifactor_orthogonal,
                 gp_criterion::bifactor_oblique, gp_criterion::target}) {
    SCOPED_TRACE(int(c));
    // scratch takes the gradients of the shifted evaluations, so Gq keeps the one taken at L
    // itself.
    Mat Gq(N * M), scratch(N * M);
    const double f = gp_value(c, N, M, L.data(), Gq.data(), B.data(), W.data());
    EXPECT_GT(f, 0.0);
    for (int x = 0; x < N * M; ++x) {
      // With this step the central difference has a truncation error of order h squared, 1e-12,
      // and a rounding error near 1e-16 / 1e-6 = 1e-10, both well inside the tolerance below.
      const double h = 1e-6;
      Mat Lp = L, Lm = L;
      Lp[x] += h;
      Lm[x] -= h;
      const double fd = (gp_value(c, N, M, Lp.data(), scratch.data(), B.data(), W.data()) -
                         gp_value(c, N, M, Lm.data(), scratch.data(), B.data(), W.data())) /
                        (2 * h);
      EXPECT_NEAR(Gq[x], fd, 1e-7 * (1.0 + std::fabs(fd)));
    }
  }
}

TEST(RotationGradients, AxisCriteriaMatchFiniteDifferences) {
  rot_work w(N, M);
  const Mat T = oblique_axes();
  Mat L(N * M), G(M * M), Gs(M * M);
  // OBLISIM works with one quarter of the gradient of ln F.
  simplicity_criterion(N, M, rotref::A1.data(), T.data(), L.data(), G.data(), w);
  // This routine returns no loadings: its fifth argument is the gradient, kept here in Gs.
  ppf_criterion(N, M, rotref::A1.data(), T.data(), Gs.data(), w);
  for (int x = 0; x < M * M; ++x) {
    const double h = 1e-6;
    // The shifted axes are not scaled back to unit length. The gradients are therefore checked as
    // derivatives by the nine free elements of T, before any constraint on the column lengths.
    Mat Tp = T, Tm = T;
    Tp[x] += h;
    Tm[x] -= h;
    // A null gradient pointer asks for the criterion value alone. Differencing ln F rather than F
    // is what makes the factor 4 below right.
    const double fd_sim = (std::log(simplicity_criterion(N, M, rotref::A1.data(), Tp.data(), L.data(), nullptr, w)) -
                           std::log(simplicity_criterion(N, M, rotref::A1.data(), Tm.data(), L.data(), nullptr, w))) /
                          (2 * h);
    EXPECT_NEAR(4.0 * G[x], fd_sim, 1e-6 * (1.0 + std::fabs(fd_sim)));
    // L serves only as a place for the unwanted gradient here; its N * M = 30 elements are more
    // than the M * M = 9 needed.
    const double fd_ppf = (ppf_criterion(N, M, rotref::A1.data(), Tp.data(), L.data(), w) -
                           ppf_criterion(N, M, rotref::A1.data(), Tm.data(), L.data(), w)) /
                          (2 * h);
    EXPECT_NEAR(Gs[x], fd_ppf, 1e-6 * (1.0 + std::fabs(fd_ppf)));
  }
}

TEST(RotationGradients, FarOutAxisAddsNothingToThePlaneCriterion) {
  // Loadings so large that every exponent of the function plane is below -25:
  // the sum is empty and the criterion and gradient stay finite.
  rot_work w(N, M);
  Mat A = rotref::A1, G(M * M);
  for (double& a : A) a *= 100.0;
  Mat T = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double F = ppf_criterion(N, M, A.data(), T.data(), G.data(), w);
  EXPECT_TRUE(std::isfinite(F));
  for (double g : G) EXPECT_TRUE(std::isfinite(g));
  vt_test::TempDir dir;
  uopen(3, dir.file("l.lst"), OpenStatus::Unknown);
  // The full rotation must also cope with a start whose function plane is empty: the axes have to
  // stay finite although no loading pulls on them.
  ppfpl(N, M, A.data(), T.data(), w, 0);
  uclose(3);
  for (double t : T) EXPECT_TRUE(std::isfinite(t));
}

TEST(RotationHistory, PlanarCriteriaNeverIncrease) {
  struct Case {
    const char* name;
    bool oblique;
    double gamma;
  } cases[] = {{"varimax", false, 1.0}, {"quartimax", false, 0.0}, {"equamax", false, 1.5},
               {"quartimin", true, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loadings are rotated in place, so each case starts from a fresh copy.
    Mat A = rotref::A2, phi(16);
    std::vector<double> h(12), cs(4), f4(4), len(12);
    const auto out = capture([&] {
      if (c.oblique)
        doblim(A.data(), 12, 4, c.gamma, 1.0e-5f, 50, true, phi.data(), h.data(), len.data(), 3);
      else
        orthog(A.data(), 12, 4, c.gamma, 1.0e-5f, 50, true, h.data(), cs.data(), f4.data(), len.data(), 3);
    });
    const auto v = history(out.listing);
    // The history begins with the value before the first iteration, so the limit of 50 iterations
    // allows at most 51 values. At least three are required, or the comparison below would prove
    // little.
    ASSERT_GE(v.size(), 3u);
    EXPECT_LE(v.size(), 51u);
    // The values were read back from printed decimals, so a step that changes almost nothing may
    // appear to rise by a rounding unit; the slack allows for that.
    for (std::size_t k = 1; k < v.size(); ++k) EXPECT_LE(v[k], v[k - 1] + 1e-6) << k;
    // The last line is the criterion of the loadings returned (rows normalised
    // by the unrotated row lengths, which an orthogonal rotation keeps).
    if (!c.oblique) {
      Mat An = A;
      for (int i = 0; i < 12; ++i) {
        double r = 0;
        for (int j = 0; j < 4; ++j) r += A[j * 12 + i] * A[j * 12 + i];
        for (int j = 0; j < 4; ++j) An[j * 12 + i] /= std::sqrt(r);
      }
      EXPECT_NEAR(oblimin_criterion(An.data(), 12, 4, c.gamma), v.back(), 2e-5);
    }
  }
}

TEST(RotationHistory, GradientProjectionCriteriaNeverIncrease) {
  rot_work w(12, 4);
  // With all weights 1 the target is fully specified, unlike the partial target of the gradient
  // test.
  Mat B = rotref::A2, W(48, 1.0);
  for (double& b : B) b = std::round(b * 2.0) / 2.0;
  for (auto c : {gp_criterion::bconcave, gp_criterion::geomin, gp_criterion::bifactor_oblique, gp_criterion::target,
                 gp_criterion::bifactor_orthogonal}) {
    SCOPED_TRACE(int(c));
    Mat A = rotref::A2, phi(16), trace(501);
    // The orthogonal bifactor criterion goes through gpforth, which takes no phi and no target;
    // the other criteria go through gpfoblq.
    const gp_result r = c == gp_criterion::bifactor_orthogonal
                            ? gpforth(12, 4, A.data(), c, gp_start::identity, w, 0, trace.data())
                            : gpfoblq(12, 4, A.data(), c, gp_start::identity, phi.data(), B.data(), W.data(), "X", w, 0,
                                      trace.data());
    ASSERT_GE(r.traced, 3);
    // trace[0] is the criterion at the start and the last traced entry is the value returned.
    // These are doubles kept in memory, not printed text, so equality is exact and the descent
    // below needs no slack.
    EXPECT_EQ(trace[r.traced - 1], r.f);
    EXPECT_LT(r.f, trace[0]);
    for (int k = 1; k < r.traced; ++k) EXPECT_LE(trace[k], trace[k - 1]) << k;
  }
}

TEST(RotationHistory, HeadersNameTheFamily) {
  Mat A = rotref::A1, phi(9);
  std::vector<double> h(N), len(N);
  const auto out = capture([&] {
    doblim(A.data(), N, M, 0.0, 1.0e-5f, 50, true, phi.data(), h.data(), len.data(), 3);
    // The first call has overwritten A with its rotated loadings; the second header must come from
    // the same start.
    A = rotref::A1;
    doblim(A.data(), N, M, 0.5, 1.0e-5f, 50, true, phi.data(), h.data(), len.data(), 3);
  });
  // Gamma 0 selects the quartimin title and 0.5 the general oblimin one. The first pattern also
  // fixes the column heads and that the history starts at iteration 0.
  EXPECT_NE(out.listing.find("\n DIRECT QUARTIMIN ROTATION, GAMMA =     0.0000\n\n ITERATION   SIMPLICITY\n"
                             "             CRITERION\n     0"),
            std::string::npos);
  EXPECT_NE(out.listing.find(" DIRECT   OBLIMIN ROTATION, GAMMA =     0.5000"), std::string::npos);
}

TEST(RotationHistory, ObliminStopsWhenFactorsMerge) {
  // Three factors with gamma = 1: the criterion falls without bound as the
  // factors merge; the rotation stops with a warning and finite loadings.
  Mat A = rotref::A1, phi(9);
  std::vector<double> h(N), len(N);
  bool merged = false;
  const auto out = capture([&] { merged = doblim(A.data(), N, M, 1.0, 1.0e-5f, 50, true, phi.data(), h.data(), len.data(), 3); });
  EXPECT_TRUE(merged);
  EXPECT_NE(out.listing.find(" *** WARNING *** FACTORS MERGE (A FACTOR CORRELATION REACHES 1) AFTER"), std::string::npos);
  // Stopping must come from detecting the merge, well before the limit of 50 iterations.
  EXPECT_LT(history(out.listing).size(), 10u);
  for (double a : A) EXPECT_TRUE(std::isfinite(a));
  // Even the merged solution is a valid rotation. The tolerance is looser than the 1e-10 used
  // elsewhere because the axes are nearly dependent, which magnifies rounding.
  EXPECT_LT(maxdiff(common_part(A, phi, N, M), common_part(rotref::A1, N, M)), 1e-6);
  // Quartimin on the same loadings has a minimum.
  A = rotref::A1;
  EXPECT_FALSE(doblim(A.data(), N, M, 0.0, 1.0e-5f, 50, true, phi.data(), h.data(), len.data(), 0));
}

TEST(RotationInvariants, ObliqueSolutionsReproduceTheCommonPart) {
  rot_work w(N, M);
  const Mat common = common_part(rotref::A1, N, M);
  {
    SCOPED_TRACE("oblimin");
    Mat A = rotref::A1, phi(9);
    std::vector<double> h(N), len(N);
    doblim(A.data(), N, M, 0.0, 1.0e-5f, 50, true, phi.data(), h.data(), len.data(), 0);
    EXPECT_LT(maxdiff(common_part(A, phi, N, M), common), 1e-10);
  }
  {
    SCOPED_TRACE("bconcave from the identity");
    Mat A = rotref::A1, phi(9);
    // Bconcave needs no target, so the target and weight pointers may be null.
    gpfoblq(N, M, A.data(), gp_criterion::bconcave, gp_start::identity, phi.data(), nullptr, nullptr, "X", w, 0);
    EXPECT_LT(maxdiff(common_part(A, phi, N, M), common), 1e-10);
    // A unit diagonal means that phi holds correlations, so the pattern refers to factors of
    // variance 1.
    for (int j = 0; j < M; ++j) EXPECT_NEAR(phi[j * M + j], 1.0, 1e-12);
  }
  // The plane rotations: pattern and correlations of the final axes.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "oblisim" : "ppf");
    // L is overwritten by the start loadings and T receives the start axes; rotref::A1 itself
    // stays the input of the later calls.
    Mat L = rotref::A1, T(9), P(N * M), U(9), phi(9), d(M), L2(N * M);
    std::vector<int32_t> piv(M);
    ortob(N, M, L.data(), T.data(), 1.0, 0.0);
    // The start: the loadings times T (T holds the column normalisation too).
    EXPECT_LT(maxdiff(mul(rotref::A1, T, N, M, M), L), 1e-12);
    // The criterion improves from the start (both maximise).
    Mat Tc = T;
    // The rotations end with unit-length axes, so the start value must be taken on unit-length
    // axes too. Otherwise the comparison of f0 with f1 would mix rotation with column scale.
    for (int j = 0; j < M; ++j) {
      const double len = fnorm(M, 1, Tc.data() + j * M);
      for (int i = 0; i < M; ++i) Tc[j * M + i] /= len;
    }
    Mat G(9);
    const double f0 = which == 0 ? simplicity_criterion(N, M, rotref::A1.data(), Tc.data(), L2.data(), nullptr, w)
                                 : ppf_criterion(N, M, rotref::A1.data(), Tc.data(), G.data(), w);
    if (which == 0)
      oblisim(N, M, rotref::A1.data(), L2.data(), T.data(), w, 0);
    else
      ppfpl(N, M, rotref::A1.data(), T.data(), w, 0);
    for (int j = 0; j < M; ++j) EXPECT_NEAR(fnorm(M, 1, T.data() + j * M), 1.0, 1e-12);
    const double f1 = which == 0 ? simplicity_criterion(N, M, rotref::A1.data(), T.data(), L2.data(), nullptr, w)
                                 : ppf_criterion(N, M, rotref::A1.data(), T.data(), G.data(), w);
    EXPECT_GT(f1, f0);
    // The rotations leave only the axes in T. This call turns them into the pattern P and the
    // factor correlations phi, which together must give back the common part.
    ftpcd(N, M, rotref::A1.data(), P.data(), T.data(), U.data(), phi.data(), d.data(), piv.data());
    EXPECT_LT(maxdiff(common_part(P, phi, N, M), common), 1e-10);
    for (int j = 0; j < M; ++j) EXPECT_NEAR(phi[j * M + j], 1.0, 1e-12);
  }
}

TEST(RotationInvariants, OrthobliqueOnPrincipalAxesReproducesTheCommonPart) {
  // Unit variable scales and the principal-axis scales make the scaled
  // loadings orthonormal, the case in which the transform is a rotation.
  rot_work w(N, M);
  Mat A = rotref::A1, fs(M), ones(N, 1.0), phi(9);
  principal_axes(N, M, A.data(), fs.data(), w);
  EXPECT_LT(maxdiff(common_part(A, N, M), common_part(rotref::A1, N, M)), 1e-12);
  // Principal axes have orthogonal columns, so A'A is diagonal, with the squared scales fs on it.
  // Dividing column j by fs[j] therefore makes the columns orthonormal, as the rotation below
  // requires.
  const Mat AtA = mul(tr(A, N, M), A, M, N, M);
  for (int j = 0; j < M; ++j) {
    EXPECT_NEAR(AtA[j * M + j], fs[j] * fs[j], 1e-12);
    for (int k = 0; k < j; ++k) EXPECT_NEAR(AtA[j * M + k], 0.0, 1e-12);
  }
  orthoblique(N, M, A.data(), ones.data(), fs.data(), phi.data(), w, 0);
  Mat phis(9);  // the factor correlations
  // Here phi is a covariance matrix, and each element is divided by the two standard deviations: a
  // covariance of 0.6 with variances 1.44 and 1 becomes 0.6 / 1.2 = 0.5.
  for (int j = 0; j < M; ++j)
    for (int k = 0; k < M; ++k) phis[k * M + j] = phi[k * M + j] / std::sqrt(phi[j * M + j] * phi[k * M + k]);
  EXPECT_LT(maxdiff(common_part(A, phis, N, M), common_part(rotref::A1, N, M)), 1e-10);
}

TEST(RotationInvariants, OrthobliqueWithExtractionScalesReproducesTheCommonPart) {
  // Scales as an extraction leaves them: loadings diag(1/u) E diag(w) with E
  // orthonormal columns.
  rot_work w(N, M);
  Mat E = rotref::A1, u(N), fs = {1.9, 1.3, 0.8};
  lowtri(N, M, E.data(), w);  // any full-rank start; orthonormalise its columns
  // Gram-Schmidt, one column after another. Earlier columns already have length 1, so the
  // projection is just d times the column, and d is recomputed from the partly reduced column at
  // each k, which limits the build-up of rounding.
  for (int j = 0; j < M; ++j) {
    for (int k = 0; k < j; ++k) {
      double d = 0;
      for (int i = 0; i < N; ++i) d += E[j * N + i] * E[k * N + i];
      for (int i = 0; i < N; ++i) E[j * N + i] -= d * E[k * N + i];
    }
    const double len = fnorm(N, 1, E.data() + j * N);
    for (int i = 0; i < N; ++i) E[j * N + i] /= len;
  }
  Mat V(N * M);
  for (int i = 0; i < N; ++i) u[i] = 0.6 + 0.05 * i;
  // Multiplying row i by u[i] and dividing column j by fs[j] gives E back, so the scaled loadings
  // are orthonormal although V is not. V is kept unrotated for the final comparison.
  for (int j = 0; j < M; ++j)
    for (int i = 0; i < N; ++i) V[j * N + i] = E[j * N + i] * fs[j] / u[i];
  Mat A = V, phi(9), phis(9);
  orthoblique(N, M, A.data(), u.data(), fs.data(), phi.data(), w, 0);
  for (int j = 0; j < M; ++j)
    for (int k = 0; k < M; ++k) phis[k * M + j] = phi[k * M + j] / std::sqrt(phi[j * M + j] * phi[k * M + k]);
  EXPECT_LT(maxdiff(common_part(A, phis, N, M), common_part(V, N, M)), 1e-10);
}

TEST(RotationInvariants, OrthosimIsOrthogonalAndRepeatsWithTheSeed) {
  rot_work w(N, M);
  Mat best1(N * M), best2(N * M);
  double seed = 4711.0;
  fmrgi(0, seed);
  double f1 = 0.0;
  const auto out = capture([&] { f1 = orthsim(N, M, rotref::A1.data(), best1.data(), w); });
  // One console line per random start shows that all 100 were tried.
  EXPECT_EQ(count(out.console, " NRANDM, LP, F ="), 100);
  EXPECT_LT(maxdiff(common_part(best1, N, M), common_part(rotref::A1, N, M)), 1e-10);
  // The best criterion is that of the loadings returned and beats the unrotated ones.
  Mat I = {1, 0, 0, 0, 1, 0, 0, 0, 1}, L(N * M), Tb(9);
  // orthsim returns the logarithm of the criterion, hence the log here. The next check takes the
  // criterion itself to be at most 1, so its logarithm may pass 0 only by rounding.
  EXPECT_GT(f1, std::log(simplicity_criterion(N, M, rotref::A1.data(), I.data(), L.data(), nullptr, w)));
  EXPECT_LE(f1, 1e-12);
  // The seed is assigned again before the generator is restarted, so the repeat does not depend on
  // what the first run left in the variable.
  seed = 4711.0;
  fmrgi(0, seed);
  capture([&] { orthsim(N, M, rotref::A1.data(), best2.data(), w); });
  // The same seed must give the same starts and the same arithmetic, so the loadings agree
  // exactly, not just within a tolerance.
  EXPECT_EQ(best1, best2);
}

TEST(RotationInvariants, ZeroRowsSurviveRowNormalisation) {
  Mat A = rotref::A1, phi(9);
  // The fifth variable loads on nothing, so its row length is 0 and a plain division by it would
  // give 0 / 0, a NaN that rotation would spread to other rows.
  for (int j = 0; j < M; ++j) A[j * N + 4] = 0.0;
  std::vector<double> h(N), cs(M), f4(M), len(N);
  // B is copied after the row is cleared but before orthog overwrites A, so both rotations see the
  // same input.
  Mat B = A;
  orthog(A.data(), N, M, 1.0, 1.0e-5f, 50, true, h.data(), cs.data(), f4.data(), len.data(), 0);
  doblim(B.data(), N, M, 0.0, 1.0e-5f, 50, true, phi.data(), h.data(), len.data(), 0);
  for (int j = 0; j < M; ++j) {
    EXPECT_EQ(A[j * N + 4], 0.0);
    EXPECT_EQ(B[j * N + 4], 0.0);
  }
  for (double a : A) EXPECT_TRUE(std::isfinite(a));
  for (double b : B) EXPECT_TRUE(std::isfinite(b));
}

TEST(RotationInvariants, ZeroFactorColumnLeavesAxesDefined) {
  Mat L = rotref::A1, T(9), U(9), phi(9), d(M), P(N * M);
  std::vector<int32_t> piv(M);
  for (int i = 0; i < N; ++i) L[2 * N + i] = 0.0;
  // ortob overwrites L, while ftpcd below needs the unrotated loadings, hence the copy.
  const Mat A = L;
  ortob(N, M, L.data(), T.data(), 1.0, 0.0);
  for (double t : T) EXPECT_TRUE(std::isfinite(t));
  // The empty factor must still get an axis of nonzero length, since a later scaling to unit
  // length would divide by it.
  EXPECT_NE(fnorm(M, 1, T.data() + 2 * M), 0.0);
  {
    vt_test::TempDir dir;
    uopen(3, dir.file("l.lst"), OpenStatus::Unknown);
    ftpcd(N, M, A.data(), P.data(), T.data(), U.data(), phi.data(), d.data(), piv.data());
    uclose(3);
  }
  for (double p : P) EXPECT_TRUE(std::isfinite(p));
}

TEST(RotationSmallRoutines, ZeroingSmallLoadings) {
  // Rows: ordinary, largest below the cut-off, largest exactly at it, all zero,
  // a tie of magnitudes.
  Mat A = {0.6, 0.2, 0.3, 0.0, -0.25, 0.1, -0.25, 0.2, 0.0, 0.25, 0.05, 0.1, 0.2, 0.0, 0.1};
  // Loadings below the cut-off become 0 except the largest of the row. Row 2 (0.2, -0.25, 0.1)
  // keeps -0.25 although it is under 0.3; row 5 (-0.25, 0.25, 0.1) keeps only the later of the
  // tied pair, 0.25.
  faczro(5, 3, A.data(), 0.3f);
  const Mat want = {0.6, 0.0, 0.3, 0.0, 0.0, 0.0, -0.25, 0.0, 0.0, 0.25, 0.0, 0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(A, want);
}

TEST(RotationSmallRoutines, StartComparison) {
  const double nan = std::nan("");
  // A start wins only if strictly better, so a tie keeps the earlier one. A NaN never displaces an
  // existing best, but with none yet the first start is taken even if NaN, and a NaN best gives
  // way to a number.
  struct Case {
    double f, best;
    bool have, maximise, wins;
  } cases[] = {{1.0, 2.0, true, false, true},   {2.0, 2.0, true, false, false}, {3.0, 2.0, true, true, true},
               {nan, 2.0, true, false, false},  {nan, 2.0, false, false, true}, {1.0, nan, true, false, true},
               {-HUGE_VAL, -5.0, true, true, false}};
  for (const auto& c : cases) EXPECT_EQ(start_wins(c.f, c.best, c.have, c.maximise), c.wins) << c.f << " " << c.best;
}

TEST(RotationSmallRoutines, RandomStartsFromTheStream) {
  double seed = 2024.0;
  fmrgi(0, seed);
  // Six uniforms are drawn ahead as a reference: four for the deviates, and u[4] to show where the
  // stream stands afterwards.
  std::vector<double> u(6);
  randu(6, u.data());
  // Three deviates take four uniforms: the stream goes on at the fifth.
  fmrgi(0, seed = 2024.0);
  std::vector<double> z(3), uw(4);
  randfil(3, z.data(), uw.data());
  // Box-Muller: each pair of uniforms gives a radius and an angle, and so two normal deviates. The
  // third deviate is the cosine half of the second pair; its sine half is dropped, and the pair is
  // used up all the same.
  const double r1 = std::sqrt(-2 * std::log(u[0])), r2 = std::sqrt(-2 * std::log(u[2]));
  EXPECT_DOUBLE_EQ(z[0], r1 * std::cos(mthcon.PI2 * u[1]));
  EXPECT_DOUBLE_EQ(z[1], r1 * std::sin(mthcon.PI2 * u[1]));
  EXPECT_DOUBLE_EQ(z[2], r2 * std::cos(mthcon.PI2 * u[3]));
  double next = 0;
  fmrgk(next);
  EXPECT_EQ(next, u[4]);
  // A random start is orthogonal.
  rot_work w(N, M);
  Mat Q(9);
  qrandm(M, Q.data(), w);
  const Mat QtQ = mul(tr(Q, M, M), Q, M, M, M);
  EXPECT_LT(maxdiff(QtQ, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 1e-12);
}

TEST(RotationSmallRoutines, UnseededStreamStartsFromTheDefaultSeed) {
  // After the reset no seed is given, so the first draw has to start the stream by itself; the
  // second matrix is drawn after seeding with the default explicitly.
  reset_rng();
  rot_work w(N, M);
  Mat Q1(9), Q2(9);
  qrandm(M, Q1.data(), w);
  reset_rng();
  double seed = FMRG_DEFAULT_SEED;
  fmrgi(0, seed);
  qrandm(M, Q2.data(), w);
  EXPECT_EQ(Q1, Q2);
  // Two identity matrices would also pass the equality above, so this makes sure that a real
  // random rotation was drawn.
  EXPECT_GT(maxdiff(Q1, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 0.01);
}
