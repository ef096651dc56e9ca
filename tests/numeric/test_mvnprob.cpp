// Multivariate normal rectangle probabilities against closed forms (orthant
// probabilities, independent components) and against one-dimensional integrals
// computed here by a fine Simpson rule with std::erfc, which share nothing with
// the library's normal functions.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/mvnprob.h"

namespace {

using Vec = std::vector<double>;
constexpr double kPi = std::numbers::pi;
constexpr int LOW = 0, UPP = 1, BOTH = 2;  // rectangle codes

double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double dens(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * kPi); }

// Composite Simpson rule of f over [a, b] with m (even) intervals.
template <class F>
double simpson(F f, double a, double b, int m = 20000) {
  double h = (b - a) / m, s = f(a) + f(b);
  for (int i = 1; i < m; ++i) s += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
  return s * h / 3.0;
}

// P(X < a, Y < b) for correlation r, |r| < 1, by integrating over X.
double biv_lower(double a, double b, double r) {
  double s = std::sqrt(1.0 - r * r);
  return simpson([&](double x) { return dens(x) * Phi((b - r * x) / s); }, -12.0, a);
}

// Rectangle probability when corr(i, j) = lam(i) lam(j): given a common factor
// T, the components are independent.
double one_factor(const Vec& lam, const Vec& lo, const Vec& hi) {
  return simpson(
      [&](double t) {
        double p = dens(t);
        for (size_t i = 0; i < lam.size(); ++i) {
          double s = std::sqrt(1.0 - lam[i] * lam[i]);
          p *= Phi((hi[i] - lam[i] * t) / s) - Phi((lo[i] - lam[i] * t) / s);
        }
        return p;
      },
      -12.0, 12.0, 4000);
}
Vec one_factor_corr(const Vec& lam) {
  Vec s;
  for (size_t i = 1; i < lam.size(); ++i)
    for (size_t j = 0; j < i; ++j) s.push_back(lam[i] * lam[j]);
  return s;
}

struct Result {
  double prob = -1.0, bound = -1.0;
  int ifault = -1;
};
Result run(const Vec& lower, const Vec& upper, const Vec& sigma, const std::vector<int>& inf,
           double eps, int n = -1) {
  Result r;
  if (n < 0) n = int(inf.size());
  vt::mulnor(upper.data(), lower.data(), sigma.data(), eps, n, inf.data(), r.prob, r.bound,
             r.ifault);
  return r;
}

TEST(MvnBivnor, ClosedFormsAndLimits) {
  EXPECT_NEAR(vt::bivnor(0, 0, 0.5), 1.0 / 3.0, 1e-14);
  for (double r : {-0.95, -0.4, 0.3, 0.8, 0.999})
    EXPECT_NEAR(vt::bivnor(0, 0, r), 0.25 + std::asin(r) / (2 * kPi), 1e-14) << r;
  EXPECT_NEAR(vt::bivnor(0.7, -0.3, 0.0), (1 - Phi(0.7)) * Phi(0.3), 1e-15);
  // |r| = 1: X = Y or X = -Y.
  EXPECT_NEAR(vt::bivnor(0.5, -1.0, 1.0), 1 - Phi(0.5), 1e-15);
  EXPECT_NEAR(vt::bivnor(-1.0, 0.5, 1.0), 1 - Phi(0.5), 1e-15);
  EXPECT_NEAR(vt::bivnor(-1.0, 0.5, -1.0), Phi(1.0) - Phi(0.5), 1e-15);
  EXPECT_EQ(vt::bivnor(1.0, 0.5, -1.0), 0.0);
  EXPECT_EQ(vt::bivnor(0.0, 0.0, 1.5), 0.0);
}

TEST(MvnBivnor, AgreesWithIntegralOverOneVariable) {
  // P(X > h, Y > k) = P(-X < -h, -Y < -k), the same correlation.
  const double hs[] = {-2.3, -0.6, 0.0, 0.4, 1.7, 3.1};
  const double rs[] = {-0.97, -0.5, -0.1, 0.2, 0.6, 0.95};
  for (double h : hs)
    for (double k : hs)
      for (double r : rs)
        // The Owen series are summed to the machine precision: what is left
        // is the Simpson rule's (about 1e-11 at |r| = 0.97).
        EXPECT_NEAR(vt::bivnor(h, k, r), biv_lower(-h, -k, r), 2e-11)
            << h << " " << k << " " << r;
}

TEST(MvnMulnor, ArgumentFaults) {
  const Vec lo(8, -1.0), hi(8, 1.0), sig(28, 0.0);
  const std::vector<int> codes(8, BOTH);
  EXPECT_EQ(run(lo, hi, sig, {BOTH}, 1e-9).ifault, 2);
  EXPECT_EQ(run(lo, hi, sig, codes, 1e-4).ifault, 3);
  EXPECT_EQ(run(lo, hi, sig, codes, 1e-9).ifault, 3);
  EXPECT_EQ(run(lo, hi, sig, {BOTH}, 1e-4, 0).ifault, 3);
  // lower > upper with code 2 names the last such component; other codes ignore it.
  Vec l3 = {2.0, 2.0, 2.0}, u3 = {1.0, 1.0, 1.0};
  EXPECT_EQ(run(l3, u3, sig, {BOTH, BOTH, LOW}, 1e-4).ifault, 102);
  EXPECT_EQ(run(l3, u3, sig, {BOTH, UPP, BOTH}, 1e-4).ifault, 103);
  // An error bound so wide that the truncation point lies beyond 12.5.
  EXPECT_EQ(run(lo, hi, sig, {BOTH}, 100.0).ifault, 1);
  // Correlation matrices that are not positive definite.
  Result r = run(lo, hi, {0.99, 0.99, -0.99}, {BOTH, BOTH, BOTH}, 1e-4);
  EXPECT_EQ(r.ifault, 4);
  EXPECT_EQ(run(lo, hi, {1.2}, {BOTH, BOTH}, 1e-4).ifault, 4);
}

TEST(MvnMulnor, OneAndTwoDimensions) {
  Result r = run({-1.96}, {1.96}, {}, {BOTH}, 1e-6);
  EXPECT_EQ(r.ifault, 0);
  EXPECT_NEAR(r.prob, Phi(1.96) - Phi(-1.96), 1e-9);
  EXPECT_EQ(r.bound, 1e-6);
  // An infinite end is cut at the truncation point: the tail mass beyond it
  // (0.15 eps / n) is lost, within the error bound.
  double cut = run({0.3}, {0}, {}, {LOW}, 1e-6).prob;
  EXPECT_LT(cut, 1 - Phi(0.3));
  EXPECT_NEAR(cut, 1 - Phi(0.3), 1e-6);
  EXPECT_NEAR(run({0}, {0.3}, {}, {UPP}, 1e-6).prob, Phi(0.3), 1e-6);
  EXPECT_NEAR(run({0, 0}, {0, 0}, {0.0}, {UPP, UPP}, 1e-6).prob, 0.25, 1e-6);
  EXPECT_NEAR(run({0, 0}, {0, 0}, {0.0}, {LOW, LOW}, 1e-6).prob, 0.25, 1e-6);
  EXPECT_NEAR(run({0, 0}, {0, 0}, {-0.6}, {LOW, LOW}, 1e-6).prob,
              0.25 + std::asin(-0.6) / (2 * kPi), 1e-6);
  // Mixed codes and a finite rectangle, against the one-variable integral.
  const double r2 = 0.55;
  double ref = biv_lower(0.8, 1.1, r2) - biv_lower(-0.4, 1.1, r2);  // X in [-0.4, 0.8], Y < 1.1
  EXPECT_NEAR(run({-0.4, 0}, {0.8, 1.1}, {r2}, {BOTH, UPP}, 1e-6).prob, ref, 1e-6);
  ref = biv_lower(1.0, 0.5, r2) - biv_lower(1.0, -1.5, r2) - biv_lower(-0.2, 0.5, r2) +
        biv_lower(-0.2, -1.5, r2);
  EXPECT_NEAR(run({-0.2, -1.5}, {1.0, 0.5}, {r2}, {BOTH, BOTH}, 1e-6).prob, ref, 1e-8);
  // An empty rectangle after truncation: lower end beyond the truncation point.
  r = run({20.0, 0}, {0, 0}, {0.2}, {LOW, UPP}, 1e-6);
  EXPECT_EQ(r.ifault, 0);
  EXPECT_EQ(r.prob, 0.0);
}

TEST(MvnMulnor, OrthantProbabilitiesInClosedForm) {
  // Three components: 1/8 + (asin r12 + asin r13 + asin r23) / (4 pi).
  const Vec s3 = {0.3, -0.2, 0.5};
  double ref = 0.125 + (std::asin(0.3) + std::asin(-0.2) + std::asin(0.5)) / (4 * kPi);
  for (double eps : {1e-4, 1e-6}) {
    Result r = run({0, 0, 0}, {0, 0, 0}, s3, {LOW, LOW, LOW}, eps);
    ASSERT_EQ(r.ifault, 0);
    EXPECT_NEAR(r.prob, ref, eps);
    EXPECT_LE(r.bound, 2 * eps);
    EXPECT_GT(r.bound, 0.0);
    // The lower orthant has the same probability.
    EXPECT_NEAR(run({0, 0, 0}, {0, 0, 0}, s3, {UPP, UPP, UPP}, eps).prob, ref, eps);
  }
  // Equal correlations of 1/2: the orthant probability is 1/(n + 1).
  for (int n : {3, 4, 5}) {
    Vec half(n * (n - 1) / 2, 0.5), z(n, 0.0);
    Result r = run(z, z, half, std::vector<int>(n, UPP), 1e-5);
    ASSERT_EQ(r.ifault, 0) << n;
    EXPECT_NEAR(r.prob, 1.0 / (n + 1), 1e-5) << n;
  }
}

TEST(MvnMulnor, IndependentComponentsMultiply) {
  const Vec lo = {-1.0, 0.5, -2.0, 0}, hi = {0.7, 0, 1.2, -0.3};
  const std::vector<int> codes = {BOTH, LOW, BOTH, UPP};
  double ref = (Phi(0.7) - Phi(-1.0)) * (1 - Phi(0.5)) * (Phi(1.2) - Phi(-2.0)) * Phi(-0.3);
  Result r = run(lo, hi, Vec(6, 0.0), codes, 1e-6);
  ASSERT_EQ(r.ifault, 0);
  EXPECT_NEAR(r.prob, ref, 1e-6);
}

TEST(MvnMulnor, OneFactorRectanglesUpToSevenComponents) {
  struct Case {
    Vec lam, lo, hi;
    std::vector<int> codes;
    double eps;
  };
  const Case cases[] = {
      {{0.8, 0.6, -0.5}, {-0.5, -1.0, 0.2}, {1.0, 0.0, 0.0}, {BOTH, LOW, LOW}, 1e-6},
      {{0.9, 0.9, 0.85, 0.7}, {-1.0, 0, -0.5, 0.1}, {0.5, 1.2, 1.5, 0}, {BOTH, UPP, BOTH, LOW}, 1e-5},
      {{0.4, -0.6, 0.7, 0.5, 0.3}, {0, 0, -1, 0, 0}, {0.5, 1, 1, -0.2, 2}, {UPP, UPP, BOTH, UPP, UPP}, 1e-4},
      {{0.5, 0.6, 0.7, 0.5, 0.4, 0.6, 0.5}, Vec(7, -0.5), Vec(7, 1.0), std::vector<int>(7, BOTH), 1e-3},
  };
  for (const auto& c : cases) {
    Vec lo = c.lo, hi = c.hi;
    for (size_t i = 0; i < lo.size(); ++i) {  // infinite ends for the reference
      if (c.codes[i] == LOW) hi[i] = 40.0;
      if (c.codes[i] == UPP) lo[i] = -40.0;
    }
    double ref = one_factor(c.lam, lo, hi);
    Result r = run(c.lo, c.hi, one_factor_corr(c.lam), c.codes, c.eps);
    ASSERT_EQ(r.ifault, 0) << c.lam.size();
    EXPECT_NEAR(r.prob, ref, c.eps) << c.lam.size();
    EXPECT_GE(r.bound, std::fabs(r.prob - ref)) << c.lam.size();
  }
}

TEST(MvnInvert, InverseDeterminantAndFault) {
  // corr(i, j) = lam(i) lam(j): determinant prod(1 - lam^2) (1 + sum lam^2/(1 - lam^2)).
  const Vec lam = {0.6, -0.3, 0.8, 0.5};
  const int n = 4;
  Vec a;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) a.push_back(lam[i] * lam[j]);
    a.push_back(1.0);
  }
  Vec ainv(10), cond(5 * 28);
  double det = 0.0;
  int ifault = -1;
  vt::invert(a.data(), ainv.data(), cond.data(), n, det, ifault);
  ASSERT_EQ(ifault, 0);
  double pd = 1.0, sum = 1.0;
  for (double l : lam) {
    pd *= 1 - l * l;
    sum += l * l / (1 - l * l);
  }
  EXPECT_NEAR(det, pd * sum, 1e-14);
  auto at = [](const Vec& p, int i, int j) { return i >= j ? p[i * (i + 1) / 2 + j] : p[j * (j + 1) / 2 + i]; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int l = 0; l < n; ++l) s += at(a, i, l) * at(ainv, l, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
  EXPECT_EQ(cond[0], 1.0);
  Vec sing = {1.0, 1.0, 1.0};  // correlation 1
  vt::invert(sing.data(), ainv.data(), cond.data(), 2, det, ifault);
  EXPECT_EQ(ifault, 4);
}

}  // namespace
