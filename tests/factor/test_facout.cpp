// The unrotated output, the eigenvalue histogram, the loading matrix printer,
// the reflection of factors and the IRT slopes as loadings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "factor/facout.h"
#include "factor/facsub.h"
#include "factor_fixture.h"

namespace {

using namespace vt;
using facfix::Vec;

// The four eigenvalues are picked to reach both parts of the listing: two large enough for a bar,
// and two so small beside the first that they go to the tail line.
TEST(Histeig, BarsTailAndCondition) {
  const Vec E = {2.0, 1.0, 0.004, 0.001};
  const std::string t = facfix::capture([&] { histeig(E.data(), 4); });
  // Bars are scaled to the first eigenvalue, which gets 60 stars, so 1.0 against 2.0 gets 60 x 1.0
  // / 2.0 = 30. On that scale 0.004 would come to 0.12 of a star, which is why it is listed as a
  // number instead.
  EXPECT_NE(t.find("   1 0.200000E+01 " + std::string(60, '*') + "\n"), std::string::npos);
  EXPECT_NE(t.find("   2 0.100000E+01 " + std::string(30, '*') + "\n"), std::string::npos);
  EXPECT_NE(t.find(" REMAINING EIGENVALUES ARE TOO SMALL TO APPEAR.  THEY ARE--\n  0.400000E-02 0.100000E-02\n"),
            std::string::npos);
  // The condition number is the largest eigenvalue over the smallest: 2.0 / 0.001 = 2000, printed
  // as 0.2000E+04.
  EXPECT_NE(t.find(" CONDITION NUMBER =   0.2000E+04"), std::string::npos);
  // A first eigenvalue that is not positive: no bar, no condition number.
  const Vec N = {0.0, -0.2};
  const std::string u = facfix::capture([&] { histeig(N.data(), 2); });
  // With a first eigenvalue of zero there is nothing to scale bars by, so both values land in the
  // tail line, and the ratio that would be the condition number is left out.
  EXPECT_NE(u.find("THEY ARE--\n  0.000000E+00 -0.200000E+00\n"), std::string::npos);
  EXPECT_EQ(u.find("CONDITION NUMBER"), std::string::npos);
}

TEST(Facsign, ReflectsNegativeFactors) {
  // Column 1 is led by -0.9 (a later 0.9 does not replace it), column 2 by 0.7.
  Vec V = {0.2, -0.9, 0.9, 0.1, 0.7, -0.7};
  Vec PHI = {1.0, 0.3, 0.3, 1.0};
  Vec B = {1, 2, 3, 4, 5, 6};  // 2 x 3
  // V is stored by columns of three loadings, while B holds a factor in each row and is also
  // stored by columns. Reflecting factor 1 therefore negates V[0..2] but B[0], B[2] and B[4].
  facsign(3, 2, V.data(), PHI.data(), B.data());
  EXPECT_EQ(V, (Vec{-0.2, 0.9, -0.9, 0.1, 0.7, -0.7}));
  // A correlation changes sign when one of its two factors is reflected. The diagonal entry of
  // factor 1 is hit twice, by row and by column, and so stays 1.0.
  EXPECT_EQ(PHI, (Vec{1.0, -0.3, -0.3, 1.0}));
  EXPECT_EQ(B, (Vec{-1, 2, -3, 4, -5, 6}));
  // Without PHI or B only the loadings change; a zero column stays.
  Vec W = {0.0, 0.0, -0.5, 0.2};
  facsign(2, 2, W.data(), nullptr, nullptr);
  // The comparison treats 0.0 and -0.0 as equal, so it would not notice a zero column being
  // multiplied by -1.
  EXPECT_EQ(W, (Vec{0.0, 0.0, 0.5, -0.2}));
}

TEST(Facmat, NineFactorsContinueRows) {
  facfix::Names names(2);
  Vec V(18), VP(9);
  // V is 2 x 9 by columns, so item 1 sits at the even positions with 0.1 to 0.9 and item 2 at the
  // odd ones with -0.05. Nine factors is the smallest number that overflows a row of eight and
  // forces a continuation line in the heading, the items and the VP row.
  for (int j = 0; j < 9; ++j) {
    V[std::size_t(2 * j)] = 0.1 * (j + 1);
    V[std::size_t(2 * j + 1)] = -0.05;
    VP[std::size_t(j)] = j + 1.0;
  }
  const std::string t = facfix::capture([&] { facmat(V.data(), VP.data(), names.labels.data(), 2, 9, names.order.data()); });
  const auto lines = vt_test::lines_of(t);
  const std::string expect[] = {
      "",
      "               FACTOR",
      "                 1       2       3       4       5       6       7       8",
      "                 9",
      "",
      "   1 ITEM1      0.100   0.200   0.300   0.400   0.500   0.600   0.700   0.800",
      "                0.900",
      "   2 ITEM2     -0.050  -0.050  -0.050  -0.050  -0.050  -0.050  -0.050  -0.050",
      "               -0.050",
      "",
      "        VP      1.000   2.000   3.000   4.000   5.000   6.000   7.000   8.000",
      "                9.000",
  };
  // The count has to match before the loop, since the loop runs over the captured lines and
  // indexes the expected array with the same subscript.
  ASSERT_EQ(lines.size(), std::size(expect));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expect[i]) << i;
}

TEST(Facout, PrincipalComponentTableAndBifactorSubstitution) {
  facfix::Names names(3);
  // Loadings of one component of a 3-variable matrix with eigenvalues 1.8, 0.7, 0.5.
  Vec V = {0.8, 0.7, -0.9};
  // E[0] need not agree with the loadings here: the first row of the table is checked against VP,
  // the sum of squared loadings (1.94), and not against 1.8. Rows 2 and 3 do take their values
  // from E.
  Vec E = {1.8, 0.7, 0.5}, P(3), C(3);
  fac_settings set;
  set.method = fac_method::pc;
  set.rotation = Rotation::oblique_bifactor;
  const std::string t = facfix::capture([&] {
    facout(E.data(), V.data(), 3, 1, P.data(), names.labels.data(), names.order.data(), 3.0, C.data(), 1, true, set);
  });
  // VP = 0.64 + 0.49 + 0.81 = 1.94; alpha = (1.94 - 1) 3 / (1.94 2).
  const double vp = 1.94, alpha = (vp - 1) * 3 / (vp * 2);
  char row1[80];
  // The first proportion divides by VP plus the remaining eigenvalues, 1.94 / (1.94 + 0.7 + 0.5) =
  // 0.6178. The next column is 1.0 because a single factor is retained, and alpha comes to 0.94 x
  // 3 / 3.88 = 0.7268.
  std::snprintf(row1, sizeof row1, "    1%11.4f%16.4f%16.4f%15.4f\n", vp, vp / (vp + 1.2), 1.0, alpha);
  EXPECT_NE(t.find(row1), std::string::npos) << t;
  // The proportions are cumulative: (1.94 + 0.7) / 3.14 = 0.8408, and the last row reaches 1.
  EXPECT_NE(t.find("    2     0.7000          0.8408\n"), std::string::npos);
  EXPECT_NE(t.find("    3     0.5000          1.0000\n"), std::string::npos);
  EXPECT_NE(t.find(" THE VARIANCE EXPLAINED BY EACH FACTOR IS THE EIGENVALUE FOR THAT FACTOR."), std::string::npos);
  EXPECT_NEAR(C[2], 0.81, 1e-15);
  // The column led by -0.9 is reflected.
  EXPECT_EQ(V, (Vec{-0.8, -0.7, 0.9}));
  // facout writes the substituted rotation back into the settings. One factor is below the three a
  // bifactor rotation needs, so the oblique form falls back to direct oblimin and the orthogonal
  // form, tried below, to varimax.
  EXPECT_EQ(set.rotation, Rotation::direct_oblimin);
  EXPECT_NE(t.find(" *** NOTE *** BIFACTOR ROTATION REQUIRES 3 OR MORE FACTORS.\n              DEFAULT ROTATION SUBSTITUTED."),
            std::string::npos);
  // The rotation must be set again because the first call overwrote it. V also comes back
  // reflected from that call, which does not matter here since just the substitution is checked.
  set.rotation = Rotation::orthogonal_bifactor;
  facfix::capture([&] {
    facout(E.data(), V.data(), 3, 1, P.data(), names.labels.data(), names.order.data(), 3.0, C.data(), 1, true, set);
  });
  EXPECT_EQ(set.rotation, Rotation::varimax);
}

TEST(Facout, NotConvergedAndExcessCommunality) {
  facfix::Names names(2);
  // The first communality is 1.1 squared = 1.21, which sets off the warning. The second eigenvalue
  // is negative, which sets off the explanation of negative variances.
  Vec V = {1.1, 0.5}, E = {1.46, -0.2}, P(2), C(2);
  fac_settings set;
  set.method = fac_method::ls;
  const std::string t = facfix::capture([&] {
    facout(E.data(), V.data(), 2, 1, P.data(), names.labels.data(), names.order.data(), 2.0, C.data(), 25, false, set);
  });
  // A reverse search limited to position 0 is a "starts with" test: the convergence message has to
  // come before the rest of the output.
  EXPECT_EQ(t.rfind("\n COMMUNALITIES FAILED TO CONVERGE\n", 0), 0u);
  EXPECT_NE(t.find(" COMMUNALITIES OBTAINED FROM  1 FACTORS AFTER   25 ITERATIONS."), std::string::npos);
  EXPECT_NE(t.find(" *** WARNING *** A COMMUNALITY EXCEEDS ONE."), std::string::npos);
  // A negative variance is shown without its proportion, and explained.
  EXPECT_NE(t.find("    2    -0.2000\n"), std::string::npos);
  EXPECT_NE(t.find(" NEGATIVE VALUES FOR VARIANCE EXPLAINED INDICATE THE DEGREE"), std::string::npos);
}

TEST(Movfac, SlopesBecomeNormalOgiveLoadings) {
  facfix::Names names(3);
  // The three items fitted are numbers 4 to 6 of a longer list, so labels must be found through
  // order and not by row. The label buffer needs six slots of 32 characters for that.
  names.order = {4, 5, 6};
  names.labels.resize(32 * 6, ' ');
  for (int i = 4; i <= 6; ++i) names.labels.replace(std::size_t(32 * (i - 1)), 5, "VAR" + std::to_string(i) + " ");
  // Item 1: slope fixed at 1; item 2: free parameters 2 and 1; item 3: a fixed
  // value 0.8 (code -2) on dimension 1, fixed at 0 on dimension 2.
  const int32_t codes[] = {-1, 2, -2, 0, 1, 0};
  const double X[] = {0.5, 1.2};
  const double fixed[] = {0.8};
  Vec V(6);
  const std::string t = facfix::capture([&] { movfac(X, codes, fixed, 3, 2, V.data(), names.order.data(), names.labels.data()); });
  // The tolerances of 1e-15 below leave no room for a differently rounded constant, so D goes
  // through f32 instead of being written as plain 1.7.
  const double D = f32(1.7);
  // A loading is (a / D) / sqrt(1 + sum of (a / D) squared) over the item's slopes. For item 1
  // that is 1 / sqrt(2.89 + 1) = 0.507, the figure expected in the second table.
  EXPECT_NEAR(V[0], 1.0 / (D * std::sqrt(1 + 1 / (D * D))), 1e-15);
  EXPECT_NE(t.find("   4 VAR4       1.000   0.000\n"), std::string::npos);
  EXPECT_NE(t.find("   4 VAR4       0.507   0.000\n"), std::string::npos);
  // Both slopes of item 2 enter the shared divisor: s2 = (1.44 + 0.25) / 2.89 = 0.585, which gives
  // loadings of about 0.561 and 0.234.
  const double s2 = (1.2 * 1.2 + 0.5 * 0.5) / (D * D);
  EXPECT_NEAR(V[1], 1.2 / (D * std::sqrt(1 + s2)), 1e-15);
  EXPECT_NEAR(V[4], 0.5 / (D * std::sqrt(1 + s2)), 1e-15);
  EXPECT_NEAR(V[2], 0.8 / (D * std::sqrt(1 + 0.64 / (D * D))), 1e-15);
  EXPECT_EQ(V[5], 0.0);
  EXPECT_NE(t.find("\n ITEM DISCRIMINATION PARAMETERS\n               FACTOR\n                    1       2\n"),
            std::string::npos);
  EXPECT_NE(t.find("\n UNROTATED FACTOR LOADINGS\n"), std::string::npos);
}

}  // namespace
