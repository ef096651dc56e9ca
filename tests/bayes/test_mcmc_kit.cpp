// The samplers' kit: normal and truncated-normal draws, small symmetric
// algebra, the Wishart and multivariate normal draws, posterior summaries and
// the draws file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bayes/mcmc_matrix.h"
#include "core/parallel.h"
#include "core/units.h"
#include "numeric/rng.h"
#include "support/test_support.h"

using namespace vt;

namespace {

void seed(double s) {
  reset_rng();
  fmrgi(0, s);
}

// x_k = 0.6 x_(k-1) + sin k, x_1 = 0 (the chain of tests/fixtures/mcmc_2pno_ref.R).
std::vector<double> ar_chain() {
  std::vector<double> x(1000, 0.0);
  for (int k = 2; k <= 1000; ++k) x[k - 1] = 0.6 * x[k - 2] + std::sin(double(k));
  return x;
}

}  // namespace

TEST(McSummaries, BatchMeansErrorAgreesWithCodaBatchSE) {
  const auto x = ar_chain();
  // coda::batchSE(mcmc(cbind(x, x)), batchSize = 100)
  EXPECT_NEAR(mc_batchse(x.data(), 1000, 1, 10), 0.00178691798867658, 1e-14);
  // The same chain read through a stride (a row of an item-by-draw store).
  std::vector<double> wide(3000, -50.0);
  for (int k = 0; k < 1000; ++k) wide[3 * k + 1] = x[k];
  EXPECT_NEAR(mc_batchse(wide.data() + 1, 1000, 3, 10), 0.00178691798867658, 1e-14);
}

TEST(McSummaries, BatchesTakeWholeBatchesFromTheStart) {
  // 25 draws in 10 batches of 2: draws 21..25 are not used.
  std::vector<double> x(25);
  for (int k = 0; k < 25; ++k) x[k] = std::cos(3.0 * k);
  const double se = mc_batchse(x.data(), 25, 1, 10);
  for (int k = 20; k < 25; ++k) x[k] = 1000.0;
  EXPECT_EQ(mc_batchse(x.data(), 25, 1, 10), se);
  // Hand computation over the 10 batch means.
  double s = 0, s2 = 0;
  for (int g = 0; g < 10; ++g) {
    const double m = (x[2 * g] + x[2 * g + 1]) / 2;
    s += m;
    s2 += m * m;
  }
  EXPECT_NEAR(se, std::sqrt((s2 - s * s / 10) / 9) / std::sqrt(10.0), 1e-15);
  // Fewer than 10 draws: no batch, no error.
  EXPECT_EQ(mc_batchse(x.data(), 9, 1, 10), 0.0);
}

TEST(McSummaries, MeanAndStandardDeviation) {
  const double x[4] = {1.0, 2.0, 4.0, 9.0};
  EXPECT_DOUBLE_EQ(mc_mean(x, 4, 1), 4.0);
  EXPECT_NEAR(mc_std(x, 4, 1), std::sqrt((9.0 + 4.0 + 0.0 + 25.0) / 3.0), 1e-14);
  EXPECT_EQ(mc_std(x, 1, 1), 0.0);
  const post_stat p = summarize(x, 4);
  EXPECT_DOUBLE_EQ(p.mean, 4.0);
  EXPECT_EQ(p.mcse, 0.0);
}

TEST(McDraws, NormalDeviatesComeInBoxMullerPairs) {
  seed(4711);
  double u[4];
  randu(4, u);
  seed(4711);
  double z[3];
  randn(3, z);
  const double r1 = std::sqrt(-2 * std::log(u[0])), r2 = std::sqrt(-2 * std::log(u[2]));
  EXPECT_NEAR(z[0], r1 * std::cos(2 * M_PI * u[1]), 1e-12);
  EXPECT_NEAR(z[1], r1 * std::sin(2 * M_PI * u[1]), 1e-12);
  // An odd count takes one more uniform for the cosine of the last deviate.
  EXPECT_NEAR(z[2], r2 * std::cos(2 * M_PI * u[3]), 1e-12);
  // Moments of many deviates.
  std::vector<double> big(200000);
  randn(200000, big.data());
  double s = 0, s2 = 0;
  for (double v : big) {
    s += v;
    s2 += v * v;
  }
  EXPECT_NEAR(s / 200000, 0.0, 0.01);
  EXPECT_NEAR(s2 / 200000, 1.0, 0.015);
}

TEST(McDraws, TruncatedNormalKeepsItsSideAndItsMean) {
  // Far tails stay on the side of the response.
  for (double u : {1e-12, 0.3, 0.999999}) {
    EXPECT_GT(trunc_normal_draw(-40.0, 1, u), 0.0);
    EXPECT_LT(trunc_normal_draw(40.0, 0, u), 0.0);
  }
  // Mean of N(m, 1) truncated at 0 by quadrature over u: m + phi(m) / Phi(m)
  // above, m - phi(m) / (1 - Phi(m)) below; a missing response is untruncated.
  for (double m : {-1.5, 0.3, 2.0}) {
    const int M = 200000;
    double up = 0, lo = 0, mi = 0;
    for (int k = 0; k < M; ++k) {
      const double u = (k + 0.5) / M;
      up += trunc_normal_draw(m, 1, u);
      lo += trunc_normal_draw(m, 0, u);
      mi += trunc_normal_draw(m, 999, u);
    }
    const double phi = std::exp(-0.5 * m * m) / std::sqrt(2 * M_PI), Phi = 0.5 * std::erfc(-m / std::sqrt(2.0));
    EXPECT_NEAR(up / M, m + phi / Phi, 2e-4) << m;
    EXPECT_NEAR(lo / M, m - phi / (1 - Phi), 2e-4) << m;
    EXPECT_NEAR(mi / M, m, 2e-4) << m;
  }
  // Positive draw of N(mean, var) by inversion of the upper tail: P(X > a | X > 0) = u.
  auto Phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  for (double u : {0.1, 0.5, 0.9}) {
    const double a = positive_normal_draw(-1.0, 4.0, u), lo = Phi(0.5);
    EXPECT_GT(a, 0.0);
    EXPECT_NEAR((1.0 - Phi((a + 1.0) / 2.0)) / (1.0 - lo), u, 1e-7) << u;
  }
}

TEST(McDraws, BlockDrawsAgreeWithTheScalarDrawAndKeepTheStreamOrder) {
  // The block kernel against the scalar draw: |difference| <= 1e-13 over means
  // from -40 to 40, the whole range of uniforms, every side (999 and -1 missing);
  // each draw stays on the side of its response.
  std::vector<double> m, u;
  std::vector<int32_t> y;
  for (double mv : {-40.0, -12.0, -5.7, -2.0, -0.66, -0.1, 0.0, 0.3, 0.7, 1.5, 3.0, 6.0, 9.0, 40.0})
    for (double uv : {1e-300, 1e-20, 1e-6, 0.01, 0.25, 0.5, 0.75, 0.99, 1.0 - 1e-12})
      for (int32_t s : {0, 1, 999, -1}) {
        m.push_back(mv);
        u.push_back(uv);
        y.push_back(s);
      }
  std::vector<double> z(m.size());
  trunc_normal_block(m.data(), y.data(), u.data(), z.data(), static_cast<int>(m.size()));
  for (std::size_t k = 0; k < m.size(); ++k) {
    EXPECT_NEAR(z[k], trunc_normal_draw(m[k], y[k], u[k]), 1e-13) << m[k] << " " << y[k] << " " << u[k];
    if (y[k] == 1) {
      EXPECT_GT(z[k], 0.0);
    }
    if (y[k] == 0) {
      EXPECT_LT(z[k], 0.0);
    }
  }
  // draw_augmented: one uniform per draw, person after person, item after item
  // within a person, whatever the number of persons per block and of threads.
  const int N = 301, n = 7;
  std::vector<int32_t> OY(static_cast<std::size_t>(N) * n);
  for (std::size_t k = 0; k < OY.size(); ++k) OY[k] = k % 17 == 0 ? 999 : static_cast<int32_t>(k * 7 % 5 < 2);
  auto mean = [&](int i, int j) { return 0.01 * i - 0.3 * j; };
  auto side = [&](int i, int j) { return OY[static_cast<std::size_t>(j) * N + i]; };
  seed(4321.0);
  std::vector<double> want(OY.size());
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < n; ++j) {
      double uij = 0.0, mij = mean(i, j);
      int32_t yij = side(i, j);
      randu(1, &uij);
      trunc_normal_block(&mij, &yij, &uij, &want[static_cast<std::size_t>(j) * N + i], 1);
    }
  for (int threads : {1, 4})
    for (int persons : {0, 1, 40}) {
      set_worker_count(threads);
      aug_block w;
      w.size(N, n);
      if (persons > 0) {
        w.persons = persons;
        w.cells = persons * n;
      }
      seed(4321.0);
      std::vector<double> Z(OY.size(), 0.0);
      draw_augmented(N, n, mean, side, Z.data(), w);
      EXPECT_EQ(Z, want) << persons << " persons per block, " << threads << " threads";
    }
  set_worker_count(0);
}

TEST(McAlgebra, CholeskyAndSymmetricInverse) {
  const double A[9] = {4.0, 2.0, 0.6, 2.0, 3.0, 0.4, 0.6, 0.4, 2.0};
  double L[9], AI[9], work[12];
  int32_t iw[3];
  EXPECT_EQ(mc_chol(A, 3, L), 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0, p = 0;
      for (int k = 0; k < 3; ++k) s += L[k * 3 + i] * L[k * 3 + j];
      EXPECT_NEAR(s, A[j * 3 + i], 1e-13);
      jsyminv0(A, AI, 3, work, iw);
      for (int k = 0; k < 3; ++k) p += A[k * 3 + i] * AI[j * 3 + k];
      EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-13);
    }
  const double B[4] = {1.0, 2.0, 2.0, 1.0};  // indefinite
  EXPECT_EQ(mc_chol(B, 2, L), 2);
}

TEST(McDraws, WishartAndMultivariateNormalMoments) {
  seed(99);
  // E W = nu S for a Wishart(nu, S) draw.
  const double S[4] = {0.5, 0.2, 0.2, 1.0};
  const int nu = 6, R = 20000;
  std::vector<double> X(nu * 2);
  double W[4], Y[4], L[4], LY[4], sum[4] = {};
  for (int r = 0; r < R; ++r) {
    wishrnd(W, S, 2, nu, X.data(), Y, L, LY);
    for (int k = 0; k < 4; ++k) sum[k] += W[k];
  }
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(sum[k] / R, nu * S[k], 0.04 * nu) << k;
  // Rows of rnmvn have covariance L L'.
  const double V[4] = {1.0, 0.6, 0.6, 2.0};
  mc_chol(V, 2, L);
  const int m = 100000;
  std::vector<double> D(2 * m), work(2 * m);
  rnmvn(L, m, 2, D.data(), work.data());
  double c11 = 0, c12 = 0, c22 = 0;
  for (int i = 0; i < m; ++i) {
    c11 += D[i] * D[i];
    c12 += D[i] * D[m + i];
    c22 += D[m + i] * D[m + i];
  }
  EXPECT_NEAR(c11 / m, 1.0, 0.02);
  EXPECT_NEAR(c12 / m, 0.6, 0.02);
  EXPECT_NEAR(c22 / m, 2.0, 0.04);
}

TEST(McDrawsFile, NameAndLayout) {
  const std::pair<const char*, const char*> names[] = {
      {"x.lst", "x.par"}, {"/data/run.out  ", "/data/run.par"}, {"ab", "par"}, {"abc", "par"}};
  for (auto [in, out] : names) EXPECT_EQ(draws_name(in), out) << in;

  vt_test::TempDir dir;
  // Two parameters, 3 items, 2 draws (draw fastest per item).
  const double slope[6] = {1.0, 1.1, 2.0, 2.1, 3.0, -3.1}, icpt[6] = {-0.5, -0.25, 0.0, 0.125, 12.5, 99.0};
  ASSERT_EQ(uopen(22, dir.file("a.par"), OpenStatus::Unknown), 0);
  printsample(22, mcmc_family::twopar, slope, icpt, nullptr, 2, 3);
  uclose(22);
  EXPECT_EQ(vt_test::slurp(dir.file("a.par")),
            "Beta1\tAlpha1\tBeta2\tAlpha2\tBeta3\tAlpha3\t\n"
            "  -0.500\t   1.000\t   0.000\t   2.000\t  12.500\t   3.000\t\n"
            "  -0.250\t   1.100\t   0.125\t   2.100\t  99.000\t  -3.100\t\n");
  // One parameter: intercepts only; three: guessing, intercept, slope.
  const double guess[2] = {0.2, 0.25};
  ASSERT_EQ(uopen(22, dir.file("b.par"), OpenStatus::Unknown), 0);
  printsample(22, mcmc_family::onepar, slope, icpt, nullptr, 2, 1);
  printsample(22, mcmc_family::threepar, slope, icpt, guess, 2, 1);
  uclose(22);
  EXPECT_EQ(vt_test::slurp(dir.file("b.par")),
            "Beta1\t\n  -0.500\t\n  -0.250\t\n"
            "Gamma1\tBeta1\tAlpha1\t\n   0.200\t  -0.500\t   1.000\t\n   0.250\t  -0.250\t   1.100\t\n");
}
