// Random-number generators: reference streams, independent integer references of
// both recursions, distribution checks and the fatal argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/units.h"
#include "numeric/rng.h"
#include "support/stops.h"
#include "support/test_support.h"

namespace {

constexpr int64_t kM = 2147483647;  // FMRG modulus
constexpr int64_t kM1 = 2147483563;
constexpr int64_t kM2 = 2147483399;

class RngTest : public ::testing::Test {
 protected:
  void SetUp() override { vt::reset_rng(); }
  void TearDown() override { vt::reset_rng(); }
};

std::vector<double> draws(int n) {
  std::vector<double> u(static_cast<std::size_t>(n));
  vt::randu(n, u.data());
  return u;
}

int64_t powmod(int64_t a, int64_t e_log2, int64_t m) {  // a^(2^e_log2) mod m
  for (int64_t k = 0; k < e_log2; ++k) a = (a * a) % m;
  return a;
}

// ---------------------------------------------------------------- FMRG

TEST_F(RngTest, FmrgReferenceStreams) {
  double seed = 12345.0;
  vt::fmrgi(0, seed);
  EXPECT_EQ(vt::cmrg_k.XMRG(1), 12345.0);
  EXPECT_EQ(vt::cmrg_k.XMRG(2), 207482415.0);
  EXPECT_EQ(vt::cmrg_k.XMRG(3), 1790989824.0);
  EXPECT_EQ(vt::cmrg_k.XMRG(102), 37749294.0);
  const double ref12345[] = {0.283904746074185, 0.431053975099257, 0.568146199485355};
  for (double r : ref12345) {
    double u = 0.0;
    vt::fmrgk(u);
    EXPECT_NEAR(u, r, 1e-15);
  }
  // The first draw replaced x(1) by (46329 x(1) + x(102)) mod M.
  EXPECT_EQ(vt::cmrg_k.XMRG(1), double((46329 * int64_t(12345) + 37749294) % kM));

  seed = 123456789.0;
  vt::fmrgi(0, seed);
  const double ref123[] = {0.950611862098152, 0.051893292717586, 0.288897713547991};
  for (double r : ref123) {
    double u = 0.0;
    vt::fmrgk(u);
    EXPECT_NEAR(u, r, 1e-15);
  }
}

// The circular buffer against a plain integer recursion
// y(n) = (46329 y(n-102) + y(n-1)) mod M over a linear array, across several wraps.
TEST_F(RngTest, FmrgMatchesLinearIntegerRecursion) {
  for (int64_t seed0 : {int64_t(12345), int64_t(987654321), kM - 1}) {
    std::vector<int64_t> y(1, 0);  // y[1..102] the seeded words
    y.push_back(seed0);
    for (int i = 2; i <= 102; ++i) y.push_back((16807 * y.back()) % kM);
    double seed = double(seed0);
    vt::fmrgi(0, seed);
    const auto u = draws(450);
    for (int k = 1; k <= 450; ++k) {
      const int64_t n = 102 + k;
      y.push_back((46329 * y[n - 102] + y[n - 1]) % kM);
      ASSERT_EQ(u[k - 1], double(y[n]) / double(kM) + 2.328306437622898e-10)
          << "seed " << seed0 << " draw " << k;
      ASSERT_GT(u[k - 1], 0.0);
      ASSERT_LT(u[k - 1], 1.0);
    }
  }
}

// The recursion as defined on reals (products exact in double, remainder by
// fmod), drawn one at a time and in blocks of uneven length, reproduces every
// uniform and every state word bit for bit, across many wraps and for the seeds
// at both ends of the range.
TEST_F(RngTest, FmrgSameStreamAsRealValuedRecursion) {
  const double M = 2147483647.0;
  for (double seed0 : {1.0, 4242.0, 2147483646.0}) {
    std::vector<double> x(103);
    x[1] = seed0;
    for (int i = 2; i <= 102; ++i) x[i] = std::fmod(16807.0 * x[i - 1], M);
    double seed = seed0;
    vt::fmrgi(0, seed);
    for (int i = 1; i <= 102; ++i) ASSERT_EQ(vt::cmrg_k.XMRG(i), x[i]) << "seeded word " << i;
    int p = 1, drawn = 0;
    for (int block : {1, 7, 101, 102, 103, 1, 5000, 3, 20000}) {
      std::vector<double> u(static_cast<std::size_t>(block));
      if (block == 1) vt::fmrgk(u[0]);
      else vt::randu(block, u.data());
      for (int k = 0; k < block; ++k, ++drawn) {
        const int prev = p == 1 ? 102 : p - 1;
        x[p] = std::fmod(46329.0 * x[p] + x[prev], M);
        ASSERT_EQ(u[k], x[p] / M + 2.328306437622898e-10) << "seed " << seed0 << " draw " << drawn;
        p = p == 102 ? 1 : p + 1;
      }
    }
    for (int i = 1; i <= 102; ++i) ASSERT_EQ(vt::cmrg_k.XMRG(i), x[i]) << "word " << i;
    EXPECT_EQ(vt::cmrg_k.KPOS, p);
  }
}

TEST_F(RngTest, FmrgRestartContinuesLikeFreshSeed) {
  double seed = 4242.0;
  vt::fmrgi(0, seed);
  draws(250);
  double carried = -1.0;
  vt::fmrgi(1, carried);
  EXPECT_EQ(carried, vt::cmrg_k.XMRG(1));
  const auto a = draws(120);
  double again = carried;
  vt::fmrgi(0, again);
  EXPECT_EQ(draws(120), a);
}

// Seeds reduce to an integer in 1..M-1; the unseeded generator and a zero seed
// both start from 123456789, as the simulation default does.
TEST_F(RngTest, FmrgSeedReductionAndDefault) {
  double s = 123456789.0;
  vt::fmrgi(0, s);
  const auto ref = draws(5);

  vt::reset_rng();
  EXPECT_EQ(draws(5), ref) << "draw before any seeding";
  vt::reset_rng();
  double carried = 0.0;
  vt::fmrgi(1, carried);
  EXPECT_EQ(carried, 123456789.0);
  EXPECT_EQ(draws(5), ref);

  for (double seed : {0.0, double(kM), -0.0}) {
    vt::fmrgi(0, seed);
    EXPECT_EQ(draws(5), ref) << seed;
  }

  double base = 12345.0;
  vt::fmrgi(0, base);
  const auto ref12345 = draws(5);
  for (double seed : {-12345.0, 12345.75, 12345.0 + double(kM)}) {
    vt::fmrgi(0, seed);
    EXPECT_EQ(draws(5), ref12345) << seed;
  }

  vt::fmrgi(0, base);
  double before = 0.0;
  vt::randu(0, &before);
  vt::randu(-3, &before);
  EXPECT_EQ(before, 0.0);
  EXPECT_EQ(draws(5), ref12345) << "n <= 0 draws nothing";
}

// ---------------------------------------------------------------- combined generator

TEST_F(RngTest, CombinedGeneratorReferenceValues) {
  EXPECT_EQ(vt::ignlgi(), 695163044);
  EXPECT_EQ(vt::ignlgi(), 696626468);
  EXPECT_EQ(vt::ignlgi(), 1059541850);
  vt::reset_rng();
  const double ref[] = {0.3237105310, 0.3243919909, 0.4933876097};
  for (double r : ref) EXPECT_NEAR(vt::ranf(), r, 1e-10);
}

// Plain 64-bit recursions s := a s mod m of both components, against the
// 32-bit Schrage steps; and ranf as the value through single precision.
TEST_F(RngTest, CombinedGeneratorMatchesWideArithmetic) {
  int64_t s1 = 1234567890, s2 = 123456789;
  for (int k = 0; k < 3000; ++k) {
    s1 = (40014 * s1) % kM1;
    s2 = (40692 * s2) % kM2;
    int64_t z = s1 - s2;
    if (z < 1) z += kM1 - 1;
    if (k % 2 == 0) {
      ASSERT_EQ(vt::ignlgi(), z) << k;
    } else {
      ASSERT_EQ(vt::ranf(), double(float(z)) / 2147483648.0) << k;
    }
  }
}

TEST_F(RngTest, SeedingSpacesGeneratorsAndBlocks) {
  vt::ignlgi();  // first draw: initialises and seeds the package
  bool q = false;
  vt::rgnqsd(q);
  EXPECT_TRUE(q);
  EXPECT_TRUE(vt::qrgnin());
  // Block and spacing multipliers are 40014 and 40692 raised to 2^30 and 2^50.
  EXPECT_EQ(vt::globe.A1W, powmod(40014, 30, kM1));
  EXPECT_EQ(vt::globe.A2W, powmod(40692, 30, kM2));
  EXPECT_EQ(vt::globe.A1VW, powmod(40014, 50, kM1));
  EXPECT_EQ(vt::globe.A2VW, powmod(40692, 50, kM2));
  int64_t i1 = 1234567890, i2 = 123456789;
  for (int g = 1; g <= 32; ++g) {
    EXPECT_EQ(vt::globe.IG1(g), i1) << g;
    EXPECT_EQ(vt::globe.IG2(g), i2) << g;
    i1 = (i1 * vt::globe.A1VW) % kM1;
    i2 = (i2 * vt::globe.A2VW) % kM2;
  }
  // Generator 5 draws from its own seeds; +1 moves generator 1 to its next block.
  vt::setcgn(5);
  int64_t c1 = (40014 * int64_t(vt::globe.IG1(5))) % kM1;
  int64_t c2 = (40692 * int64_t(vt::globe.IG2(5))) % kM2;
  EXPECT_EQ(vt::ignlgi(), c1 - c2 < 1 ? c1 - c2 + kM1 - 1 : c1 - c2);
  vt::setcgn(1);
  vt::initgn(1);
  const int64_t next = (int64_t(vt::globe.IG1(1)) * vt::globe.A1W) % kM1;
  EXPECT_EQ(vt::globe.CG1(1), next);
  EXPECT_EQ(vt::globe.LG1(1), next);
  vt::initgn(-1);
  EXPECT_EQ(vt::globe.CG1(1), vt::globe.IG1(1));
  int32_t g = 0;
  vt::getcgn(g);
  EXPECT_EQ(g, 1);
}

TEST_F(RngTest, MltmodAgreesWithWideProduct) {
  struct Case {
    int32_t a, s, m;
  };
  std::vector<Case> cases = {{40014, 1234567890, 2147483563},   {2147483562, 2147483562, 2147483563},
                             {1, 5, 7},                         {32767, 2147483398, 2147483399},
                             {32768, 1999999999, 2147483399},   {1073741824, 3, 2147483647},
                             {2082007225, 123456789, 2147483563}, {2147483646, 2147483646, 2147483647}};
  double s = 99.0;
  vt::fmrgi(0, s);
  for (int k = 0; k < 2000; ++k) {
    double u = 0, v = 0;
    vt::fmrgk(u);
    vt::fmrgk(v);
    const int32_t m = k % 2 ? 2147483563 : 2147483399;
    cases.push_back({1 + int32_t(u * (m - 2)), 1 + int32_t(v * (m - 2)), m});
  }
  for (const auto& c : cases)
    ASSERT_EQ(vt::mltmod(c.a, c.s, c.m), (int64_t(c.a) * c.s) % c.m) << c.a << " " << c.s;
}

// ---------------------------------------------------------------- normal deviates

// Upper-tail standard normal quantile by bisection on erfc.
double upper_quantile(double tail) {
  double lo = 0.0, hi = 40.0;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > tail ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

float round7(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.7g", v);
  return std::strtof(b, nullptr);
}

// The tables are their defining quantities rounded to seven significant digits.
TEST_F(RngTest, NormalTablesFollowTheirDefinitions) {
  using namespace vt::rngtab;
  double ax[33];
  for (int i = 1; i <= 32; ++i) {
    ax[i] = upper_quantile(0.5 - (i - 1) / 64.0);
    EXPECT_EQ(A(i), round7(ax[i])) << "A " << i;
  }
  for (int i = 1; i <= 31; ++i) {
    const double d = i < 6 ? 0.0 : upper_quantile(std::ldexp(1.0, -(i + 1))) -
                                        upper_quantile(std::ldexp(1.0, -i));
    const double t = (ax[i + 1] * ax[i + 1] - ax[i] * ax[i]) / 2;
    const double h = (ax[i + 1] - ax[i]) / (1 - t);
    EXPECT_EQ(D(i), round7(d)) << "D " << i;
    EXPECT_EQ(T(i), round7(t)) << "T " << i;
    EXPECT_EQ(H(i), round7(h)) << "H " << i;
  }
}

TEST_F(RngTest, SnormDistribution) {
  const int n = 100000;
  std::vector<double> x(n);
  double sum = 0.0;
  for (auto& v : x) {
    v = vt::snorm();
    ASSERT_EQ(v, double(float(v)));
    sum += v;
  }
  const double mean = sum / n;
  double ss = 0.0;
  for (double v : x) ss += (v - mean) * (v - mean);
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(ss / (n - 1), 1.0, 0.02);
  // Cumulative fractions against the normal distribution function, centre and
  // both tails (2.153875 is where the tail method takes over).
  for (double c : {-3.0, -2.153875, -1.0, -0.3, 0.0, 0.5, 1.5, 2.153875, 2.8}) {
    int below = 0;
    for (double v : x) below += v <= c;
    const double phi = 0.5 * std::erfc(-c / std::sqrt(2.0));
    EXPECT_NEAR(double(below) / n, phi, 4.5 * std::sqrt(phi * (1 - phi) / n) + 1e-4) << c;
  }
}

// Beyond A(32) each tail step halves the remaining mass: among deviates with
// |x| > A(32), the share beyond the quantile of 1 - 2^-k is 2^-(k-6).
TEST_F(RngTest, SnormTailHalvesAtEachStep) {
  const double a32 = upper_quantile(1.0 / 64);
  std::vector<double> tail;
  while (tail.size() < 40000) {
    const double v = std::fabs(vt::snorm());
    if (v > a32) tail.push_back(v);
  }
  const double n = double(tail.size());
  for (int k = 7; k <= 10; ++k) {
    const double t = upper_quantile(std::ldexp(1.0, -k));
    const double share = std::ldexp(1.0, -(k - 6));
    int beyond = 0;
    for (double v : tail) beyond += v > t;
    EXPECT_NEAR(beyond / n, share, 4.5 * std::sqrt(share * (1 - share) / n)) << k;
  }
}

// ---------------------------------------------------------------- multivariate normal

TEST_F(RngTest, MultivariateNormalReproducesMoments) {
  const int p = 3;
  const double mean[p] = {1.0, -2.0, 0.5};
  const double cov[p * p] = {1.0, 0.5, 0.2, 0.5, 2.0, -0.3, 0.2, -0.3, 1.5};  // symmetric
  double covm[p * p];
  std::copy(cov, cov + p * p, covm);
  std::vector<double> parm(p * (p + 3) / 2 + 1);
  vt::setgmn(mean, covm, p, parm.data());
  ASSERT_EQ(parm[0], 3.0);
  for (int i = 0; i < p; ++i) EXPECT_EQ(parm[1 + i], mean[i]);
  // The packed factor R (upper triangle by rows) satisfies R'R = cov.
  auto r = [&](int j, int i) {  // 0-based, j <= i
    int k = p + 1;
    for (int row = 0; row < j; ++row) k += p - row;
    return parm[k + i - j];
  };
  for (int i = 0; i < p; ++i)
    for (int k = 0; k < p; ++k) {
      double s = 0.0;
      for (int j = 0; j <= std::min(i, k); ++j) s += r(j, i) * r(j, k);
      EXPECT_NEAR(s, cov[i * p + k], 1e-14);
    }
  EXPECT_EQ(covm[0 * p + 1], 0.5) << "lower triangle untouched";

  const int n = 100000;
  std::vector<double> xs(n * p);
  double work[p];
  for (int k = 0; k < n; ++k) vt::genmn(parm.data(), &xs[k * p], work);
  double m[p] = {0, 0, 0};
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < p; ++i) m[i] += xs[k * p + i] / n;
  for (int i = 0; i < p; ++i) EXPECT_NEAR(m[i], mean[i], 0.02);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      double c = 0.0;
      for (int k = 0; k < n; ++k) c += (xs[k * p + i] - m[i]) * (xs[k * p + j] - m[j]);
      EXPECT_NEAR(c / (n - 1), cov[i * p + j], 0.04) << i << "," << j;
    }
}

TEST_F(RngTest, SetgmnListsMeanAndCovariance) {
  vt_test::TempDir dir;
  const std::string path = dir.file("list.out");
  const int p = 9;
  double mean[p], covm[p * p] = {};
  for (int i = 0; i < p; ++i) {
    mean[i] = i + 1;
    covm[i * p + i] = 2.0;
    if (i + 1 < p) covm[i * p + i + 1] = covm[(i + 1) * p + i] = -0.5;
  }
  std::vector<double> parm(p * (p + 3) / 2 + 1);
  ASSERT_EQ(vt::uopen(3, path, vt::OpenStatus::Unknown), 0);
  vt::setgmn(mean, covm, p, parm.data());
  vt::uclose(3);
  const auto lines = vt_test::lines_of(vt_test::slurp(path));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], " MEAN     1.000    2.000    3.000    4.000    5.000    6.000    7.000    8.000");
  EXPECT_EQ(lines[1], " MEAN     9.000");
  EXPECT_EQ(lines[2], " covm     2.000   -0.500    0.000    0.000    0.000    0.000    0.000    0.000");
  EXPECT_EQ(lines[3], " covm     0.000");
  EXPECT_EQ(lines[19], " covm     2.000");
}

// ---------------------------------------------------------------- beta deviates

TEST_F(RngTest, GenbetMeansAndVariances) {
  struct Case {
    double a, b;
  };
  // BB (both above 1) and BC (one at or below 1), each with the larger
  // parameter first and second.
  for (auto c : {Case{2, 5}, Case{5, 2}, Case{0.5, 0.8}, Case{3, 0.7}, Case{0.7, 3}, Case{1, 1}}) {
    const int n = 100000;
    double sum = 0, ss = 0;
    for (int k = 0; k < n; ++k) {
      const double x = vt::genbet(c.a, c.b);
      ASSERT_GE(x, 0.0);
      ASSERT_LE(x, 1.0);
      sum += x;
      ss += x * x;
    }
    const double mean = c.a / (c.a + c.b);
    const double var = c.a * c.b / ((c.a + c.b) * (c.a + c.b) * (c.a + c.b + 1));
    EXPECT_NEAR(sum / n, mean, 5 * std::sqrt(var / n)) << c.a << "," << c.b;
    EXPECT_NEAR(ss / n - (sum / n) * (sum / n), var, 0.03 * var) << c.a << "," << c.b;
  }
}

TEST_F(RngTest, GenbetRedoesSetupOnlyOnChange) {
  vt::genbet(2.0, 5.0);
  EXPECT_EQ(vt::rngsav.OLDA, 2.0);
  EXPECT_EQ(vt::rngsav.ALPHA, 7.0);
  vt::rngsav.ALPHA = 7.25;  // a set-up run would overwrite this
  vt::genbet(2.0, 5.0);
  EXPECT_EQ(vt::rngsav.ALPHA, 7.25);
  vt::genbet(2.0, 6.0);
  EXPECT_EQ(vt::rngsav.ALPHA, 8.0);
  vt::genbet(0.5, 6.0);
  EXPECT_EQ(vt::rngsav.K2, 0.25 + (0.5 + 0.25 / 6.5) * 0.5);
}

// ---------------------------------------------------------------- fatal argument checks

TEST_F(RngTest, ArgumentChecksStop) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* console;  // regular expression over the console lines
  };
  const std::vector<Case> cases = {
      {"setgmn p", [] { double m = 0, c = 0, parm[2]; vt::setgmn(&m, &c, 0, parm); },
       "^ P nonpositive in SETGMN\n Value of P: .*0\nP nonpositive in SETGMN\n$"},
      {"setgmn pd",
       [] {
         double m[2] = {0, 0}, c[4] = {1, 2, 2, 1}, parm[6];
         vt::setgmn(m, c, 2, parm);
       },
       "^  COVM not positive definite in SETGMN\n COVM not positive definite in SETGMN\n$"},
      {"mltmod", [] { vt::mltmod(0, 5, 7); },
       "^  A, M, S out of order in MLTMOD - ABORT!\n.*A = .*0.*S = .*5.*M = .*7\n"
       "  MLTMOD requires: 0 < A < M; 0 < S < M\n A, M, S out of order in MLTMOD - ABORT!\n$"},
      {"genbet", [] { vt::genbet(2.0, 0.0); },
       "^  AA or BB <= 0 in GENBET - Abort!\n.*AA: .*2.*BB .*0\n AA or BB <= 0 in GENBET - Abort!\n$"},
      {"setcgn", [] { vt::setcgn(33); },
       "Generator number out of range in SETCGN:.*Legal range is 1 to .*32.*-- ABORT!\n"
       " Generator number out of range in SETCGN\n$"},
      {"initgn init", [] { vt::initgn(0); },
       "INITGN called before random number generator .*initialized -- abort!\n"
       " INITGN called before random number generator initialized\n$"},
      {"initgn type", [] { vt::inrgcm(); vt::initgn(2); }, "^ISDTYP NOT IN RANGE\n$"},
  };
  for (const auto& c : cases) {
    vt::reset_rng();
    // The console lines, then the fatal stop's own line on standard error.
    std::string want = c.console;
    want.insert(want.size() - 1, "veltrum: fatal error: .+\n");
    EXPECT_EXIT(
        vt_test::as_run([&] {
          vt::console_redirect(&std::cerr, nullptr);
          c.call();
        }),
        ::testing::ExitedWithCode(1), want)
        << c.what;
  }
}

TEST_F(RngTest, SetgmnWithoutDimensionListsEmptyMean) {
  vt_test::TempDir dir;
  const std::string path = dir.file("list.out");
  auto run = [&path] {
    vt::console_redirect(&std::cerr, nullptr);
    vt::uopen(3, path, vt::OpenStatus::Unknown);
    double m = 0.0, c = 0.0, parm[2];
    vt::setgmn(&m, &c, 0, parm);
  };
  EXPECT_EXIT(vt_test::as_run([&] { run(); }), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(vt_test::slurp(path), " MEAN \n");
}

// A fresh process draws the same combined-generator values every time: the
// death-test child here is a new run of the test program, not a fork.
TEST(RngFreshProcess, CombinedGeneratorRepeatsAcrossRuns) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 2; ++run) {
    auto first_three = [] {
      const int32_t a = vt::ignlgi();
      const int32_t b = vt::ignlgi();
      const int32_t c = vt::ignlgi();
      std::cerr << a << ' ' << b << ' ' << c << std::endl;
      std::exit(0);
    };
    EXPECT_EXIT(first_three(), ::testing::ExitedWithCode(0), "^695163044 696626468 1059541850\n$");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
