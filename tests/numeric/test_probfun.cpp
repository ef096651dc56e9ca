// Normal tail areas, quantiles and densities, ln Gamma, the incomplete gamma
// ratios and the chi-square tail, against reference values computed
// independently in 40-digit arithmetic (kept here as constants).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/fstr.h"
#include "numeric/probfun.h"

namespace {

// Second argument of alnorm: UP asks for P(Z > x), LO for P(Z < x).
constexpr int UP = vt::LTRUE, LO = vt::LFALSE;

TEST(ProbNormal, AlnormTailAreas) {
  EXPECT_EQ(vt::alnorm(0.0, UP), 0.5);
  EXPECT_EQ(vt::alnorm(0.0, LO), 0.5);
  EXPECT_NEAR(vt::alnorm(1.96, UP), 0.0249979, 5e-8);
  // The true tail at 40 is about 3.7e-350, below the smallest double (about 4.9e-324), so exact 0
  // and 1 are the right expectations here, not a tolerance.
  EXPECT_EQ(vt::alnorm(40.0, UP), 0.0);
  EXPECT_EQ(vt::alnorm(40.0, LO), 1.0);
  EXPECT_EQ(vt::alnorm(-9.0, UP), 1.0);  // beyond 8.2 on the complement side
  EXPECT_EQ(vt::alnorm(1.96, 1), vt::alnorm(1.96, UP));  // only the lowest bit counts
  // 2 is nonzero but its lowest bit is 0, so it selects the lower tail. A plain test for nonzero
  // inside alnorm would pass the line above and fail this one.
  EXPECT_EQ(vt::alnorm(1.96, 2), vt::alnorm(1.96, LO));
  // x, P(Z < x), P(Z > x)
  struct Ref {
    double x, lower, upper;
  };
  const Ref refs[] = {
      {-3.0, 1.3498980316300945e-3, 9.9865010196836991e-1},
      {-0.5, 3.085375387259869e-1, 6.914624612740131e-1},
      {0.2, 5.7925970943910303e-1, 4.2074029056089697e-1},
      {1.5, 9.3319279873114193e-1, 6.6807201268858066e-2},
      {4.0, 9.9996832875816688e-1, 3.1671241833119921e-5},
      {7.0, 9.9999999999872019e-1, 1.279812543885835e-12},
  };
  // Each row is used three times, the third through the symmetry P(Z > -x) = P(Z < x). The 1e-15
  // here is absolute, which says little about a small tail: against 1.28e-12 at x = 7 it is only
  // about 8e-4 relative. The relative check that closes the loop covers that.
  for (const auto& r : refs) {
    EXPECT_NEAR(vt::alnorm(r.x, LO), r.lower, 1e-15) << r.x;
    EXPECT_NEAR(vt::alnorm(r.x, UP), r.upper, 1e-15) << r.x;
    EXPECT_NEAR(vt::alnorm(-r.x, UP), r.lower, 1e-15) << r.x;
    // The smaller tail to 1e-8 relative (the continued fraction's accuracy far out).
    double small = std::min(r.lower, r.upper);
    EXPECT_NEAR(r.x > 0 ? vt::alnorm(r.x, UP) : vt::alnorm(r.x, LO), small, 1e-8 * small);
  }
  // Beyond the cut-off of the rational approximation: P(Z < -8.5), P(Z < -9).
  EXPECT_NEAR(vt::alnorm(8.5, UP), 9.4795348222033184e-18, 1e-8 * 9.48e-18);
  // With UP the same argument gave exactly 1. The small side has to be computed directly, since 1
  // minus that result would be 0 and lose the whole value.
  EXPECT_NEAR(vt::alnorm(-9.0, LO), 1.1285884059538406e-19, 1e-8 * 1.13e-19);
}

TEST(ProbNormal, GauinvQuantiles) {
  struct Ref {
    double p, z;
  };
  const Ref refs[] = {
      {0.975, 1.9599639845400542},       {0.25, -0.6744897501960817},
      {0.5, 0.0},                        {0.3, -5.2440051270804078e-1},
      {0.02425, -1.9729610513118849},    {0.999, 3.0902323061678135},
      {1e-10, -6.3613409024040562},
  };
  // The tolerance is absolute near p = 0.5, where z is 0 and a relative one would demand an exact
  // match, and grows with |z| in the tails: about 7.4e-14 at p = 1e-10.
  for (const auto& r : refs) EXPECT_NEAR(vt::gauinv(r.p), r.z, 1e-14 * (1 + std::fabs(r.z))) << r.p;
  EXPECT_NEAR(vt::gauinv(0.975), 1.959964, 5e-7);
  // The ends: an area of 0 or less is taken as 1e-38 (quantile -12.9624).
  const double end = -1.2962359334796862e+1;
  EXPECT_NEAR(vt::gauinv(0.0), end, 1e-12);
  EXPECT_NEAR(vt::gauinv(-1.0), end, 1e-12);
  // The upper end must mirror the lower one. It cannot be reached through the area 1 - 1e-38,
  // because that rounds to 1 in double precision.
  EXPECT_NEAR(vt::gauinv(1.0), -end, 1e-12);
  EXPECT_NEAR(vt::gauinv(2.0), -end, 1e-12);
  EXPECT_NEAR(vt::gauinv(0.0), -12.96, 5e-3);
}

TEST(ProbNormal, Densities) {
  EXPECT_NEAR(vt::sdnor(0.0), 3.9894228040143268e-1, 1e-16);
  EXPECT_NEAR(vt::sdnor(1.5), 3.9894228040143268e-1 * std::exp(-1.125), 1e-16);
  // The exponent is -x*x/2 - ln sqrt(2 pi), here -180.5 - 0.92. A double could still hold the
  // result, so the 0 comes from the cut-off and not from underflow. At x = 18 the exponent is
  // -162.92 and the density stays positive.
  EXPECT_EQ(vt::sdnor(19.0), 0.0);  // exponent -181.42 is below -174.65
  EXPECT_GT(vt::sdnor(18.0), 0.0);
  // The second argument of phi is subtracted in the exponent. At x = 0 the two checks below
  // therefore straddle the same cut-off: -175.92 gives 0, -173.92 does not.
  EXPECT_NEAR(vt::phi(1.5, 2.0), vt::sdnor(1.5) * std::exp(-2.0), 1e-17);
  EXPECT_EQ(vt::phi(0.0, 175.0), 0.0);
  EXPECT_GT(vt::phi(0.0, 173.0), 0.0);
}

TEST(ProbGamma, DlgamaAcrossItsRanges) {
  struct Ref {
    double x, v;
  };
  const Ref refs[] = {
      {0.5, 5.7236494292470009e-1},  {10.0, 12.801827480081469},
      {1e-20, 4.6051701859880914e+1}, {0.3, 1.0957979948180756},
      {0.68, 2.858432839074366e-1},  {1.2, -8.5374090003315837e-2},
      {2.5, 2.8468287047291916e-1},  {3.9, 1.6675803472417397},
      {7.3, 7.1478925230222487},     {11.5, 1.6292000476567241e+1},
      {12.5, 1.8734347511936446e+1}, {150.0, 6.0000947055532743e+2},
      {1e6, 1.2815504569147612e+7},  {1e20, 4.5051701859880914e+21},
  };
  // Purely relative, a little under two units of machine epsilon. ln Gamma is 0 at 1 and 2, where
  // such a bound has no width, so those two points are checked for equality below.
  for (const auto& r : refs) EXPECT_NEAR(vt::dlgama(r.x), r.v, 4e-16 * std::fabs(r.v)) << r.x;
  EXPECT_EQ(vt::dlgama(1.0), 0.0);
  EXPECT_EQ(vt::dlgama(2.0), 0.0);
  EXPECT_NEAR(vt::dlgama(0.5), 0.5723649429, 1e-10);
  // Outside the domain and above the overflow bound: the large-value return.
  EXPECT_EQ(vt::dlgama(0.0), 7.23e75);
  // ln|Gamma(-2.5)| is finite, yet every negative or zero argument tested here must give the large
  // value.
  EXPECT_EQ(vt::dlgama(-2.5), 7.23e75);
  // The true value would be about 8.4e75: a double could hold it, but it exceeds the return value
  // 7.23e75 itself.
  EXPECT_EQ(vt::dlgama(5e73), 7.23e75);
}

TEST(ProbGamma, RlogAndGam1) {
  const double rl[][2] = {{0.3, 5.0397280432593607e-1},
                          {0.9, 5.3605156578262988e-3},
                          {1.3, 3.7635735532508958e-2},
                          {2.0, 3.0685281944005469e-1}};
  // rlog(x) is x - 1 - ln x. Near 1 the terms nearly cancel (at 0.9: -0.1 + 0.10536 = 0.00536), so
  // the relative bound checks that the digits lost by plain subtraction are kept.
  for (const auto& r : rl) EXPECT_NEAR(vt::rlog(r[0]), r[1], 2e-15 * r[1]) << r[0];
  const double g1[][2] = {{-0.4, -3.2849502755792666e-1},
                          {0.2, 8.9124421058336311e-2},
                          {0.5, 1.2837916709551257e-1},
                          {1.3, -1.4289037804053706e-1}};
  // gam1(a) is 1/Gamma(a + 1) - 1, which is 0 at a = 0 and a = 1. The bound is therefore absolute,
  // with the two zeros checked exactly below.
  for (const auto& r : g1) EXPECT_NEAR(vt::gam1(r[0]), r[1], 2e-15) << r[0];
  EXPECT_EQ(vt::gam1(0.0), 0.0);
  EXPECT_EQ(vt::gam1(1.0), 0.0);
}

// a, x, P(a, x), Q(a, x)
struct GammaRef {
  double a, x, p, q;
};
// Five shapes, each at the same 13 values of x. Two shapes have closed forms that help when
// checking or adding rows: Q(1, x) = exp(-x) and Q(0.5, x) = erfc(sqrt(x)). An entry of 1.0 is a
// ratio whose complement is too small to show in a double.
const GammaRef kGammaGrid[] = {
    {0.5, 0.05, 2.4817036595415072e-1, 7.5182963404584928e-1},
    {0.5, 0.3, 5.6142197391900014e-1, 4.3857802608099986e-1},
    {0.5, 1, 8.4270079294971487e-1, 1.5729920705028513e-1},
    {0.5, 2, 9.5449973610364159e-1, 4.5500263896358414e-2},
    {0.5, 4.5, 9.9730020393673981e-1, 2.6997960632601891e-3},
    {0.5, 9, 9.9997790950300141e-1, 2.2090496998585441e-5},
    {0.5, 15, 9.9999995679536942e-1, 4.3204630578274973e-8},
    {0.5, 25, 9.9999999999846254e-1, 1.5374597944280349e-12},
    {0.5, 40, 1.0, 3.7440973842028988e-19},
    {0.5, 60, 1.0, 6.3260682636772615e-28},
    {0.5, 100, 1.0, 2.0884875837625448e-45},
    {0.5, 130, 1.0, 1.7159954865439934e-58},
    {0.5, 180, 1.0, 2.8156843046193889e-80},
    {1, 0.05, 4.8770575499285991e-2, 9.5122942450071401e-1},
    {1, 0.3, 2.5918177931828213e-1, 7.4081822068171787e-1},
    {1, 1, 6.3212055882855768e-1, 3.6787944117144232e-1},
    {1, 2, 8.6466471676338731e-1, 1.3533528323661269e-1},
    {1, 4.5, 9.8889100346175769e-1, 1.1108996538242306e-2},
    {1, 9, 9.9987659019591332e-1, 1.2340980408667955e-4},
    {1, 15, 9.999996940976795e-1, 3.0590232050182579e-7},
    {1, 25, 9.9999999998611206e-1, 1.3887943864964021e-11},
    {1, 40, 1.0, 4.248354255291589e-18},
    {1, 60, 1.0, 8.7565107626965203e-27},
    {1, 100, 1.0, 3.720075976020836e-44},
    {1, 130, 1.0, 3.4811068399043105e-57},
    {1, 180, 1.0, 6.7141842882115932e-79},
    {2.5, 0.05, 1.6231661192261501e-4, 9.9983768338807738e-1},
    {2.5, 0.3, 1.1996757205906267e-2, 9.8800324279409373e-1},
    {2.5, 1, 1.5085496391539036e-1, 8.4914503608460964e-1},
    {2.5, 2, 4.5058404864721977e-1, 5.4941595135278023e-1},
    {2.5, 4.5, 8.9093584205022764e-1, 1.0906415794977236e-1},
    {2.5, 9, 9.9705359541211971e-1, 2.9464045878802904e-3},
    {2.5, 15, 9.9998525141896156e-1, 1.4748581038443052e-5},
    {2.5, 25, 9.9999999861420266e-1, 1.3857973367009593e-9},
    {2.5, 40, 9.9999999999999916e-1, 8.3918251148316101e-16},
    {2.5, 60, 1.0, 3.138579772755296e-24},
    {2.5, 100, 1.0, 2.8406228986415317e-41},
    {2.5, 130, 1.0, 3.9264273168812657e-54},
    {2.5, 180, 1.0, 1.2299285479073887e-75},
    {10, 0.05, 2.5715803516000736e-20, 1.0},
    {10, 0.3, 1.2392013383169983e-12, 9.999999999987608e-1},
    {10, 1, 1.1142547833872068e-7, 9.9999988857452166e-1},
    {10, 2, 4.6498075017263808e-5, 9.9995350192498274e-1},
    {10, 4.5, 1.7092732899378554e-2, 9.8290726710062145e-1},
    {10, 9, 4.1259175566805859e-1, 5.8740824433194141e-1},
    {10, 15, 9.3014633930059023e-1, 6.9853660699409768e-2},
    {10, 25, 9.9977852336175122e-1, 2.2147663824878358e-4},
    {10, 40, 9.9999999607406777e-1, 3.9259322262861882e-9},
    {10, 60, 9.9999999999999971e-1, 2.8515077555520202e-16},
    {10, 100, 1.0, 1.1253473960842734e-31},
    {10, 130, 1.0, 1.0922956375456871e-43},
    {10, 180, 1.0, 3.8621321520138254e-64},
    {100, 0.05, 8.044463847173545e-289, 1.0},
    {100, 0.3, 4.1032250567088274e-211, 1.0},
    {100, 1, 3.9812808189568544e-159, 1.0},
    {100, 2, 1.8753891139878188e-129, 1.0},
    {100, 4.5, 2.610401877238912e-95, 1.0},
    {100, 9, 3.8555817406841338e-67, 1.0},
    {100, 15, 1.5645857689298618e-47, 1.0},
    {100, 25, 1.2293884805874739e-29, 1.0},
    {100, 40, 1.2062542053086513e-15, 9.9999999999999879e-1},
    {100, 60, 1.4815276326460468e-6, 9.9999851847236735e-1},
    {100, 100, 5.1329879827914866e-1, 4.8670120172085134e-1},
    {100, 130, 9.9724959163269347e-1, 2.7504083673065263e-3},
    {100, 180, 9.9999999997051705e-1, 2.9482945576482845e-11},
};

TEST(ProbGamma, GratioGridFullAccuracy) {
  for (const auto& r : kGammaGrid) {
    // No ratio can be -1, so an output that gratio leaves unset fails the checks.
    double ans = -1, qans = -1;
    vt::gratio(r.a, r.x, ans, qans, 0);
    SCOPED_TRACE(testing::Message() << "a=" << r.a << " x=" << r.x);
    EXPECT_NEAR(ans, r.p, 1e-10);
    EXPECT_NEAR(qans, r.q, 1e-10);
    // Away from the far normal tails the smaller ratio is good to 1e-10 relative.
    double small = std::min(r.p, r.q);
    // Below 1e-7 only the absolute checks above apply. For a = 100, x = 40 they bound the error by
    // 1e-10, not by the size of P = 1.2e-15.
    if (small >= 1e-7) {
      EXPECT_NEAR(std::min(ans, qans), small, 1e-10 * small);
    }
  }
}

TEST(ProbGamma, GratioReducedAccuracies) {
  const GammaRef refs[] = {
      {3, 2.5, 4.5618688411667048e-1, 5.4381311588332952e-1},
      {7.5, 12, 9.3490651360116939e-1, 6.5093486398830613e-2},
      {25, 20, 1.5677262182623773e-1, 8.4322737817376227e-1},
      {60, 75, 9.6692651908869533e-1, 3.3073480911304668e-2},
      {0.3, 0.8, 8.8621520665721039e-1, 1.1378479334278961e-1},
  };
  for (const auto& r : refs) {
    SCOPED_TRACE(testing::Message() << "a=" << r.a << " x=" << r.x);
    double small = std::min(r.p, r.q);
    for (int ind : {1, 2, 7}) {  // any value beyond 2 means the lowest accuracy
      double ans = -1, qans = -1;
      vt::gratio(r.a, r.x, ans, qans, ind);
      double tol = ind == 1 ? 5e-6 : 2e-3;
      EXPECT_NEAR(std::min(ans, qans), small, tol * small) << "ind " << ind;
      // The two ratios must still add to 1 even at the lowest accuracy, where each may be off in
      // the third digit: their errors have to cancel.
      EXPECT_DOUBLE_EQ(ans + qans, 1.0);
    }
  }
}

TEST(ProbGamma, GratioLargeShapeLimits) {
  double ans = -1, qans = -1;
  // Far right tail at a >= 10000: the Wilson-Hilferty cube-root approximation, not
  // the exact 3.7282904005370221e-291.
  vt::gratio(10000, 14100, ans, qans, 0);
  // Wilson-Hilferty takes the cube root of x/a as normal with mean 1 - h and variance h, where h =
  // 1/(9a). Here x/a = 1.41 and h = 1/90000, so z is about 36.4 and the tail about 1.6e-290.
  double h = 1.0 / 90000.0, z = (std::cbrt(1.41) - (1.0 - h)) / std::sqrt(h);
  double wh = 0.5 * std::erfc(z / std::sqrt(2.0));
  EXPECT_NEAR(qans, wh, 1e-6 * wh);
  // Pins the choice of formula: the approximation is more than four times the exact tail, so a
  // more accurate result would fail here.
  EXPECT_GT(qans, 4.0 * 3.7282904005370221e-291);
  EXPECT_EQ(ans, 1.0);
  // Normal tail of the Temme expansion underflows: Wilson-Hilferty, then 0 / 1.
  vt::gratio(10000, 6500, ans, qans, 0);
  EXPECT_EQ(ans, 0.0);
  EXPECT_EQ(qans, 1.0);
  // x/a = 1.4 gives z of about 50.4, whose tail is near 1e-553 and underflows to 0.
  vt::gratio(20000, 28000, ans, qans, 0);
  EXPECT_EQ(ans, 1.0);
  EXPECT_EQ(qans, 0.0);
  // The scale factor underflows: the limits by the side of a.
  vt::gratio(20000, 30000, ans, qans, 0);
  EXPECT_EQ(ans, 1.0);
  EXPECT_EQ(qans, 0.0);
  vt::gratio(20000, 9000, ans, qans, 0);
  EXPECT_EQ(ans, 0.0);
  EXPECT_EQ(qans, 1.0);
  // Near the median of a large shape the uniform expansion stays accurate.
  vt::gratio(15000, 15100, ans, qans, 0);
  // x is 100 above a, about 0.82 standard deviations (sqrt(15000) = 122.5), hence P near 0.79.
  EXPECT_NEAR(ans, 0.79315272389076245, 1e-13);
  EXPECT_NEAR(qans, 0.20684727610923755, 1e-13);
  vt::gratio(15000, 15000.5, ans, qans, 0);
  // A symmetric normal would give about 0.5016 here. The remaining 0.0011 is the skewness of the
  // gamma distribution, so this point checks the correction term.
  EXPECT_NEAR(ans, 0.50271441808567089, 1e-13);
  EXPECT_NEAR(qans, 0.49728558191432911, 1e-13);
}

TEST(ProbGamma, GratioArgumentErrorsAndZeros) {
  struct Case {
    double a, x, ans, qans;
  };
  // An error is marked by ans = 2, which no ratio can reach, and qans is then 1 - 2 = -1. Both
  // arguments 0 is an error, while a single 0 has a definite limit.
  const Case cases[] = {
      {-1, 1, 2, -1}, {1, -1, 2, -1}, {0, 0, 2, -1},  // argument errors
      {0, 1, 1, 0},   {1, 0, 0, 1},                   // a = 0 and x = 0
  };
  for (const auto& c : cases) {
    double ans = 9, qans = 9;
    vt::gratio(c.a, c.x, ans, qans, 0);
    EXPECT_EQ(ans, c.ans) << c.a << " " << c.x;
    EXPECT_EQ(qans, c.qans) << c.a << " " << c.x;
  }
}

TEST(ProbChiSquare, Sa01adTailsAndOddReturns) {
  double p = -9;
  vt::sa01ad(3.841459, 1, p);
  EXPECT_NEAR(p, 0.05, 5e-7);
  // The tail is Q(n/2, x/2) for n degrees of freedom.
  EXPECT_NEAR(p, 4.9999994653195766e-2, 5e-7 * 0.05);
  const double refs[][3] = {{10, 5, 7.5235246146512179e-2},
                            {30.5, 20, 6.2146891990785007e-2},
                            {0.5, 3, 9.1889141165467586e-1},
                            {200, 150, 3.9731859708216113e-3},
                            {1e-4, 2, 9.9995000124997917e-1}};
  for (const auto& r : refs) {
    vt::sa01ad(r[0], int(r[1]), p);
    EXPECT_NEAR(p, r[2], 5e-6 * r[2]) << r[0] << " " << r[1];
  }
  vt::sa01ad(0.0, 5, p);
  EXPECT_EQ(p, 1.0);
  vt::sa01ad(-0.0005, 5, p);  // tiny negative values count as 0
  EXPECT_EQ(p, 1.0);
  vt::sa01ad(-1.0, 5, p);  // the error return of the incomplete gamma ratio
  EXPECT_EQ(p, -1.0);
  vt::sa01ad(-0.0011, 5, p);
  EXPECT_EQ(p, -1.0);
  // Same limit as gratio at a = 0, x = 1 above, where the upper ratio is 0.
  vt::sa01ad(2.0, 0, p);  // no degrees of freedom
  EXPECT_EQ(p, 0.0);
}

TEST(ProbNormalStatus, CumnorAndInverse) {
  struct Ref {
    double x, lower, upper;
  };
  const Ref refs[] = {
      {-3.0, 1.3498980316300945e-3, 9.9865010196836991e-1},
      {0.2, 5.7925970943910303e-1, 4.2074029056089697e-1},
      {1.5, 9.3319279873114193e-1, 6.6807201268858066e-2},
      {7.0, 9.9999999999872019e-1, 1.279812543885835e-12},
  };
  for (const auto& r : refs) {
    double p, q;
    vt::cumnor(r.x, p, q);
    EXPECT_NEAR(p, r.lower, 1e-15 * std::max(1.0, 1.0 / r.lower)) << r.x;
    // Relative even at x = 7, where q is 1.28e-12, so q cannot be formed as 1 - p.
    EXPECT_NEAR(q, r.upper, 1e-14 * r.upper) << r.x;
  }
  double p, q;
  vt::cumnor(40.0, p, q);  // the upper tail underflows
  EXPECT_EQ(p, 1.0);
  EXPECT_EQ(q, 0.0);

  EXPECT_NEAR(vt::dinvnr(0.5, 0.5), 0.0, 1e-12);
  EXPECT_NEAR(vt::dinvnr(1e-10, 1 - 1e-10), -6.3613409024040562, 1e-12);
  EXPECT_NEAR(vt::dinvnr(0.975, 0.025), 1.9599639845400542, 1e-12);
  // The rational start value is good to about 1.5e-3 absolute.
  EXPECT_NEAR(vt::stvaln(0.975), 1.9599639845400542, 2e-3);
  EXPECT_NEAR(vt::stvaln(0.3), -5.2440051270804078e-1, 2e-3);
  const double coef[] = {1, -2, 3};
  // Coefficients run from the constant term upwards: 1 - 2*2 + 3*4 = 9. Read the other way round
  // they would give 3.
  EXPECT_EQ(vt::devlpl(coef, 3, 2.0), 9.0);
}

TEST(ProbNormalStatus, CdfnorEveryWhichAndStatus) {
  double p = 0, q = 0, x = 3.0, mean = 1.0, sd = 2.0, bound = -9;
  int status = -9;
  vt::cdfnor(1, p, q, x, mean, sd, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(p, 8.4134474606854293e-1, 1e-15);
  EXPECT_NEAR(q, 1.5865525393145707e-1, 1e-15);

  // The first call overwrote p and q, so they are set again. Each call replaces the quantity that
  // its first argument selects and reads the others.
  p = 0.975, q = 0.025, x = 0;
  vt::cdfnor(2, p, q, x, mean, sd, status, bound);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(x, 1.0 + 2.0 * 1.9599639845400542, 1e-12);
  x = 5.0;
  vt::cdfnor(3, p, q, x, mean, sd, status, bound);
  EXPECT_NEAR(mean, 5.0 - 2.0 * 1.9599639845400542, 1e-12);
  // Undoes the result of the previous call, so that sd = (5 - 1)/1.96 is a new answer and not the
  // 2 it started from.
  mean = 1.0;
  vt::cdfnor(4, p, q, x, mean, sd, status, bound);
  EXPECT_NEAR(sd, 4.0 / 1.9599639845400542, 1e-12);

  struct Case {
    int which;
    double p, q, sd;
    int status;
    double bound;
  };
  // A negative status gives the position of the bad argument (-1 which, -2 p, -3 q, -6 sd) and
  // bound the limit it broke. Status 3 means p + q is not 1: 0.5 + 0.6 exceeds it, so bound is 1.
  const Case cases[] = {
      {0, 0.5, 0.5, 1, -1, 1},  {5, 0.5, 0.5, 1, -1, 4},    {2, 0.0, 1.0, 1, -2, 0},
      {2, 1.5, 0.5, 1, -2, 1},  {2, 0.5, 0.0, 1, -3, 0},    {2, 0.5, 1.2, 1, -3, 1},
      {2, 0.5, 0.6, 1, 3, 1},   {2, 0.5, 0.5, 0, -6, 0},    {1, 0.5, 0.5, -1, -6, 0},
  };
  for (const auto& c : cases) {
    double cp = c.p, cq = c.q, cx = 0, cm = 0, cs = c.sd, b = -9;
    vt::cdfnor(c.which, cp, cq, cx, cm, cs, status, b);
    EXPECT_EQ(status, c.status) << c.which << " " << c.p << " " << c.q;
    EXPECT_EQ(b, c.bound) << c.which << " " << c.p << " " << c.q;
  }
}

TEST(ProbNormalStatus, MachineConstants) {
  EXPECT_EQ(vt::spmpar(1), std::numeric_limits<double>::epsilon());
  EXPECT_EQ(vt::spmpar(2), std::numeric_limits<double>::min());
  EXPECT_EQ(vt::spmpar(3), std::numeric_limits<double>::max());
  // Base, digits and largest value of int, then the floating base, then digits, smallest and
  // largest exponent for float and for double. The spmpar values follow from the last three:
  // epsilon = 2^(1-53), min = 2^(-1021-1).
  const int table[] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(vt::ipmpar(i), table[i - 1]) << i;
}

}  // namespace
