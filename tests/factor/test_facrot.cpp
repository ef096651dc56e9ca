// The rotation stage as the extraction and the MML run call it: the rotation
// chosen by the settings, the listing of the rotated solution and the target
// pass.
#include <gtest/gtest.h>

#include <cmath>

#include "core/records.h"
#include "factor/factor_services.h"
#include "factor/rot_fixture.h"
#include "factor/rotation_ref_values.h"
#include "factor/rotations.h"
#include "numeric/rng.h"
#include "support/run_state.h"

using namespace vt;
using namespace rotfix;

namespace {

// The shape of rotref::A1: N items by M factors, stored by columns, so loading i of factor j (both
// from 0) is at j * N + i.
constexpr int N = 10, M = 3;

// Owns the buffers that a facrot_call points into and runs the rotation on them. The rotation
// works in place, so after run() the member A holds the final loadings. Use a Stage where it was
// built: a copy's call would still point at the labels and order of the source.
struct Stage {
  std::string labels;
  std::vector<int32_t> order;
  Mat A;
  facrot_call call;

  // Rotation and target are given as integer codes and converted by rotation_of and target_of, so
  // tests can pass codes outside the tables too. Settings without a parameter, such as
  // rotation_only and print, are changed on call before run().
  Stage(const Mat& A0, int n, int m, int code, int target = 0, float cutoff = 0.0f) : A(A0) {
    vt_test::reset_run();
    labels.assign(32 * std::size_t(n), ' ');
    for (int i = 1; i <= n; ++i) {
      // Labels sit in fixed slots of 32 blank-padded characters, without terminators. The leading
      // zero keeps the names equally long, ITEM01 to ITEM12.
      const std::string l = "ITEM" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      labels.replace(32 * std::size_t(i - 1), l.size(), l);
      order.push_back(i);
    }
    call.nvar = n;
    call.m = m;
    call.A = A.data();
    call.labels = labels.data();
    call.order = order.data();
    call.rotation = rotation_of(code);
    call.target = target_of(target);
    call.cutoff = cutoff;
  }
  // The listing, after a line of what came before.
  Captured run() {
    call.A = A.data();
    Captured c = capture([&] { facrot(call); });
    // The added line lets patterns that begin with a newline match at the very start of the
    // listing. An empty listing is left empty so that a silent run can be compared with "".
    if (!c.listing.empty()) c.listing = "(before)\n" + c.listing;
    return c;
  }
};

// The rotation name is padded to 44 characters. A longer name would wrap the unsigned subtraction
// and ask for a huge string, so t must not exceed 44; the longest one used here has 43.
std::string title(const std::string& t) {
  return "\n\n\n FACTOR LOADINGS FROM " + t + std::string(44 - t.size(), ' ') + "\n " + std::string(64, '-') + "\n";
}

}  // namespace

TEST(RotationStage, VarimaxListingAndSortedReflectedLoadings) {
  Stage s(rotref::A1, N, M, 1);
  const auto out = s.run();
  const auto& l = out.listing;
  EXPECT_NE(l.find(title("VARIMAX ROTATION")), std::string::npos);
  EXPECT_NE(l.find(" ORTHOGONAL ROTATION, GAMMA =     1.0000"), std::string::npos);
  EXPECT_NE(l.find("\n               FACTOR\n                 1       2       3\n\n   1 ITEM01  "), std::string::npos);
  EXPECT_NE(l.find("\n VP IS COMPUTED AS THE SUM OF SQUARES OF THE\n ELEMENTS OF EACH COLUMN IN THE ABOVE MATRIX.\n"
                   " THE VP IS THE VARIANCE EXPLAINED BY THE FACTOR.\n"),
            std::string::npos);
  EXPECT_EQ(l.find("FACTOR CORRELATIONS"), std::string::npos);
  EXPECT_NE(l.find("\n\n\n AFTER REPLACING LOADINGS LESS THAN 0.0000 BY ZEROES,\n THIS MATRIX IS USED TO BUILD THE FACTOR MODEL:\n"),
            std::string::npos);
  // One note belongs to the table of rotated loadings and one to the matrix used for the model. A
  // run without rotation or target prints it once.
  EXPECT_EQ(count(l, "VP IS COMPUTED"), 2);
  // Factors in decreasing order of variance, each with its largest loading
  // positive, and the package's varimax up to that order and those signs.
  std::vector<double> vp(M);
  for (int j = 0; j < M; ++j) {
    // The squared norm of a column is the sum of its squared loadings, that is, the VP of that
    // factor.
    vp[j] = std::pow(fnorm(N, 1, s.A.data() + j * N), 2);
    // big keeps its sign while magnitudes are compared, so the check after the loop tests the sign
    // of the largest loading.
    double big = 0;
    for (int i = 0; i < N; ++i)
      if (std::fabs(s.A[j * N + i]) > std::fabs(big)) big = s.A[j * N + i];
    EXPECT_GT(big, 0.0);
  }
  EXPECT_GE(vp[0], vp[1]);
  EXPECT_GE(vp[1], vp[2]);
  // A rotated solution is unique just up to column order and sign, so match finds the arrangement
  // that lines s.A up with the reference and apply carries it out before the comparison.
  EXPECT_LT(maxdiff(apply(match(s.A, rotref::A1_varimax, N, M), s.A, N, M), rotref::A1_varimax), 1e-3);
}

TEST(RotationStage, ObliqueSolutionsPrintFactorCorrelations) {
  Stage s(rotref::A1, N, M, 5);
  const auto l = s.run().listing;
  EXPECT_NE(l.find(title("DIRECT QUARTIMIN ROTATION")), std::string::npos);
  EXPECT_NE(l.find("\n\n\n FACTOR CORRELATIONS FOR ROTATED FACTORS\n " + std::string(39, '-') + "\n"), std::string::npos);
  EXPECT_NE(l.find("F1"), std::string::npos);
  EXPECT_NE(l.find("F3"), std::string::npos);
  // Once factors correlate, column sums of squares no longer split the explained variance, so this
  // sentence belongs to orthogonal solutions.
  EXPECT_EQ(l.find("THE VP IS THE VARIANCE EXPLAINED"), std::string::npos);
  // Ten factors are labelled up to F10 (labels of their own, not the items').
  Mat A12(12 * 10);
  // In a 12-row matrix stored by columns, positions 0, 13, 26 up to 117 are the diagonal. Factor k
  // thus gets an extra 0.6 on item k, over a smooth filler pattern.
  for (int x = 0; x < 120; ++x) A12[x] = 0.3 * std::sin(1.7 * x + 0.3) + (x % 13 == 0 ? 0.6 : 0.0);
  Stage big(A12, 12, 10, 5);
  const auto l10 = big.run().listing;
  EXPECT_NE(l10.find("F10"), std::string::npos);
  // Rows and the VP line go on after eight factors.
  EXPECT_NE(l10.find("\n                 1       2       3       4       5       6       7       8\n"
                     "                 9      10\n"),
            std::string::npos);
  EXPECT_NE(l10.find("\n        VP   "), std::string::npos);
  const std::size_t vp = l10.find("\n        VP   ");
  // The search starts at vp + 1 because vp is itself the position of a newline. The line after the
  // VP row must open with 13 blanks, which marks it as a continuation.
  EXPECT_EQ(l10.substr(l10.find('\n', vp + 1) + 1, 13), std::string(13, ' '));
  EXPECT_EQ(big.labels.substr(0, 6), "ITEM01");
}

TEST(RotationStage, NoRotationOnlyZeroesAndPrints) {
  Stage s(rotref::A1, N, M, 0, 0, 0.3f);
  const auto l = s.run().listing;
  EXPECT_EQ(l.find("FACTOR LOADINGS FROM"), std::string::npos);
  EXPECT_NE(l.find(" AFTER REPLACING LOADINGS LESS THAN 0.3000 BY ZEROES,"), std::string::npos);
  EXPECT_EQ(count(l, "VP IS COMPUTED"), 1);
  // The expected matrix is the input put through faczro with the same float cut-off. Exact
  // equality holds because no rotation arithmetic touches the loadings.
  Mat want = rotref::A1;
  faczro(N, M, want.data(), 0.3f);
  EXPECT_EQ(s.A, want);
  // With a target: the target pass still rotates, and neither pass has a
  // title, a reflection or factor correlations.
  double seed = 7.0;
  // The target pass takes the best of 100 random starts, so the generator is seeded first to make
  // the result repeatable.
  fmrgi(0, seed);
  Stage t(rotref::A1, N, M, 0, 3, 0.3f);
  const auto lt = t.run().listing;
  EXPECT_EQ(lt.find("FACTOR LOADINGS FROM"), std::string::npos);
  EXPECT_EQ(lt.find("FACTOR CORRELATIONS"), std::string::npos);
  EXPECT_NE(lt.find(" CUBES OF ROTATED LOADING MATRIX --"), std::string::npos);
  EXPECT_NE(lt.find(" BEST TARGET ROTATION OF 100 RANDOM STARTS:"), std::string::npos);
  EXPECT_EQ(count(lt, "VP IS COMPUTED"), 2);
  // want is the zeroed but unrotated matrix, so a clear difference from it shows that the target
  // pass did rotate.
  EXPECT_GT(maxdiff(t.A, want), 0.05);
}

TEST(RotationStage, CubedTargetPass) {
  double seed = 99.0;
  fmrgi(0, seed);
  Stage s(rotref::A1, N, M, 1, 3, 0.2f);
  const auto l = s.run().listing;
  EXPECT_NE(l.find(title("VARIMAX ROTATION")), std::string::npos);
  EXPECT_NE(l.find("\n\n\n CUBES OF ROTATED LOADING MATRIX --\n THIS MATRIX IS USED AS THE TARGET FOR THE FINAL ROTATION:\n"),
            std::string::npos);
  EXPECT_NE(l.find("\n\n\n BEST TARGET ROTATION OF 100 RANDOM STARTS:\n"), std::string::npos);
  EXPECT_NE(l.find(title("OBLIQUE TARGET ROTATION")), std::string::npos);
  // Varimax is orthogonal and prints no correlations, so the single table comes from the oblique
  // target pass.
  EXPECT_EQ(count(l, "FACTOR CORRELATIONS FOR ROTATED FACTORS"), 1);
  // find returns the first occurrence, so this also rules out a model matrix printed before the
  // target pass.
  EXPECT_GT(l.find(" THIS MATRIX IS USED TO BUILD THE FACTOR MODEL:"), l.find("OBLIQUE TARGET ROTATION"));
  // The final matrix is the zeroed target-rotated one.
  for (double a : s.A) EXPECT_TRUE(a == 0.0 || std::fabs(a) >= double(0.2f));
}

TEST(RotationStage, PartialTargetWarnsWhenEveryWeightIsZero) {
  double seed = 5.0;
  fmrgi(0, seed);
  // A loading gets a weight in the partial target when its size is below the cut-off. No absolute
  // value is below 0.0, so the weights are all zero: the stage warns but still carries out the
  // rotation. With 0.3, below, some loadings qualify and the warning disappears.
  Stage zero(rotref::A1, N, M, 1, 1, 0.0f);
  const auto l0 = zero.run().listing;
  EXPECT_NE(l0.find(" THIS MATRIX IS USED FOR THE PARTIALLY SPECIFIED TARGET ROTATION:"), std::string::npos);
  EXPECT_NE(l0.find("*** WARNING *** NO LOADING IS BELOW THE CUT-OFF OF 0.0000, SO EVERY TARGET"), std::string::npos);
  EXPECT_NE(l0.find(title("OBLIQUE PARTIALLY SPECIFIED TARGET ROTATION")), std::string::npos);
  Stage cut(rotref::A1, N, M, 1, 1, 0.3f);
  const auto l3 = cut.run().listing;
  EXPECT_EQ(l3.find("WARNING"), std::string::npos);
  EXPECT_NE(l3.find(title("OBLIQUE PARTIALLY SPECIFIED TARGET ROTATION")), std::string::npos);
}

TEST(RotationStage, SameSeedSameListing) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    // Seeding inside the loop puts the generator back to the same point for both runs. Seeded once
    // outside, the second run would continue the sequence and draw other starts.
    double seed = 31337.0;
    fmrgi(0, seed);
    Stage s(rotref::A2, 12, 4, 9);
    const auto l = s.run().listing;
    EXPECT_NE(l.find("\n\n\n BEST  GEOMIN   ROTATION OF 100 RANDOM STARTS:\n"), std::string::npos);
    if (run == 0)
      first = l;
    else
      EXPECT_EQ(l, first);
  }
}

TEST(RotationStage, OrthobliqueWithoutExtractionGivesAPattern) {
  Stage s(rotref::A1, N, M, 4);
  s.call.rotation_only = true;
  const auto l = s.run().listing;
  EXPECT_NE(l.find(title("ORTHOBLIQUE ROTATION")), std::string::npos);
  // Loadings of the correlation metric, near the simple structure the
  // loadings were made from (largest loadings of the three clusters).
  for (double a : s.A) EXPECT_LT(std::fabs(a), 1.0);
  // The pattern is stored by columns, ten items to a factor. The wide tolerance of 0.15 is there
  // because the comparison is with the simple structure and not with a computed rotation.
  const Mat P = {.70, .65, .72, .05, .00, .10, .02, .00, .08, .40, .05, .10, .00, .68, .62,
                 .70, .00, .10, .00, .35, .00, .02, .10, .00, .08, .00, .66, .71, .60, .00};
  EXPECT_LT(maxdiff(apply(match(s.A, P, N, M), s.A, N, M), P), 0.15);
  // Silent when asked.
  Stage q(rotref::A1, N, M, 4);
  q.call.rotation_only = true;
  q.call.print = false;
  const auto quiet = q.run();
  EXPECT_EQ(quiet.listing, "");
  // Turning printing off must not alter the numbers, so the two matrices are compared exactly.
  EXPECT_EQ(q.A, s.A);
}

TEST(RotationStage, OrthogonalSolutionsKeepTheCommonPart) {
  // Lower triangular: no reordering, zeros above the diagonal, VP note.
  Stage lt(rotref::A1, N, M, 12);
  const auto l = lt.run().listing;
  EXPECT_NE(l.find(title("LOWER TRIANGULAR ROTATION")), std::string::npos);
  EXPECT_NE(l.find(" THE VP IS THE VARIANCE EXPLAINED BY THE FACTOR."), std::string::npos);
  // The three entries above the diagonal, stored by columns: row 1 of factor 2, then rows 1 and 2
  // of factor 3. They must be exactly zero, not merely small.
  EXPECT_EQ(lt.A[N], 0.0);
  EXPECT_EQ(lt.A[2 * N], 0.0);
  EXPECT_EQ(lt.A[2 * N + 1], 0.0);
  // An orthogonal T leaves the common part unchanged, since (AT)(AT)' = ATT'A' = AA'. Comparing
  // this product tests orthogonality without needing a reference solution or caring about column
  // order and signs.
  const Mat common = mul(rotref::A1, tr(rotref::A1, N, M), N, M, N);
  EXPECT_LT(maxdiff(mul(lt.A, tr(lt.A, N, M), N, M, N), common), 1e-12);
  // ORTHOSIM: one console line per start, an orthogonal result.
  Stage os(rotref::A1, N, M, 7);
  const auto o = os.run();
  EXPECT_EQ(count(o.console, " NRANDM, LP, F ="), 100);
  EXPECT_NE(o.listing.find(title("ORTHOSIM ROTATION")), std::string::npos);
  EXPECT_LT(maxdiff(mul(os.A, tr(os.A, N, M), N, M, N), common), 1e-10);
  // Orthogonal bifactor: best of 100 starts with its closing line.
  Stage bf(rotref::A2, 12, 4, 11);
  const auto b = bf.run().listing;
  EXPECT_NE(b.find("\n\n\n BEST BIFACTOR  ROTATION OF 100 RANDOM STARTS:\n"), std::string::npos);
  EXPECT_LT(maxdiff(mul(bf.A, tr(bf.A, 12, 4), 12, 4, 12), mul(rotref::A2, tr(rotref::A2, 12, 4), 12, 4, 12)), 1e-10);
}

TEST(RotationStage, ObliqueBifactorWithTwoFactorsKeepsTheLoadings) {
  // One group factor: the criterion is 0 everywhere, the identity start stays.
  Stage s(rotref::A3, N, 2, 10);
  const auto l = s.run().listing;
  EXPECT_EQ(l.find("RANDOM STARTS"), std::string::npos);
  EXPECT_NE(l.find(title("OBLIQUE BIFACTOR ROTATION")), std::string::npos);
  // Matching allows for reordering and reflection. Beyond that the loadings must be untouched,
  // hence a tolerance of 1e-12 and not the 1e-3 used for the varimax reference.
  EXPECT_LT(maxdiff(apply(match(s.A, rotref::A3, N, 2), s.A, N, 2), rotref::A3), 1e-12);
}

TEST(RotationStage, PlaneRotationsGivePatternsOfTheirAxes) {
  for (int code : {13, 14}) {
    SCOPED_TRACE(code);
    Stage s(rotref::A1, N, M, code);
    const auto l = s.run().listing;
    EXPECT_NE(l.find(code == 13 ? title("OBLISIM ROTATION") : title("PRIMARY PRODUCT FUNCTIONPLANE ROTATION")),
              std::string::npos);
    EXPECT_NE(l.find(code == 13 ? "\n OBLISIM ROTATION\n\n ITERATION   STEP   SIMPLICITY\n             SIZE    CRITERION\n"
                                : "\n PRIMARY PRODUCT FUNCTIONPLANE ROTATION\n\n ITERATION   STEP"),
              std::string::npos);
    EXPECT_NE(l.find("FACTOR CORRELATIONS FOR ROTATED FACTORS"), std::string::npos);
    // There are no reference values for these two rotations here, so the loadings are just
    // required to be finite.
    for (double a : s.A) EXPECT_TRUE(std::isfinite(a));
  }
}

TEST(RotationStage, CodesOutsideTheTablesReadAsNone) {
  EXPECT_TRUE(rotation_of(15) == Rotation::none && rotation_of(-1) == Rotation::none);
  // Checks that the last valid target code is 3: code 2 still maps to a target, while 4 already
  // reads as none.
  EXPECT_TRUE(target_of(2) == target_kind::own && target_of(4) == target_kind::none);
  // Rotation 27 and target 9 both fall back to none, so the run ends with the zeroed matrix alone
  // and a single VP note.
  Stage s(rotref::A1, N, M, 27, 9, 0.3f);
  const auto l = s.run().listing;
  EXPECT_EQ(l.find("FACTOR LOADINGS FROM"), std::string::npos);
  EXPECT_EQ(count(l, "VP IS COMPUTED"), 1);
}

TEST(RotationStage, OneFactorKeepsItsLoadingsUnderEveryRotation) {
  // The first N values of A1 are its first column, which serves as a one-factor solution.
  const Mat a(rotref::A1.begin(), rotref::A1.begin() + N);
  for (int code = 1; code <= 14; ++code) {
    SCOPED_TRACE(code);
    double seed = 11.0;
    fmrgi(0, seed);
    Stage s(a, N, 1, code);
    s.run();
    // Reflected so that the largest loading is positive.
    const double sign = s.A[0] * a[0] < 0 ? -1.0 : 1.0;
    for (int i = 0; i < N; ++i) EXPECT_NEAR(sign * s.A[i], a[i], 1e-9);
  }
}
