// The normal-ogive Gibbs samplers against an independent sampler (R's
// MCMCpack::MCMCirt1d, values frozen from tests/fixtures/mcmc_2pno_ref.R) and
// against simulated data with known parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bayes/gibbs_pno.h"
#include "core/units.h"
#include "numeric/rng.h"
#include "support/test_support.h"

using namespace vt;

namespace {

// Responses column-major (N rows), one column per item.
struct Data {
  int N = 0, n = 0;
  std::vector<int32_t> y;
  // Cells are zero-based and items are contiguous: with N = 1000, person 2 on item 3 sits at 3 *
  // 1000 + 2 = 3002. The cast comes before the product so that the index is computed in
  // std::size_t.
  int32_t& at(int i, int j) { return y[static_cast<std::size_t>(j) * N + i]; }
};

// Reads in two passes, because N is the column stride in at() and must be final before any cell is
// written.
Data read_fixture() {
  const auto rows = vt_test::lines_of(vt_test::slurp(vt_test::source_path("tests/fixtures/mcmc_2pno.dat")));
  Data d;
  d.N = 0;
  d.n = 20;
  for (const auto& r : rows)
    if (r.size() >= 20) ++d.N;
  d.y.assign(static_cast<std::size_t>(d.N) * d.n, 0);
  int i = 0;
  for (const auto& r : rows) {
    // The same length test as in the counting pass; if the two differed, i could run past N and
    // spill into the next item's column.
    if (r.size() < 20) continue;
    for (int j = 0; j < 20; ++j) d.at(i, j) = r[j] - '0';
    ++i;
  }
  return d;
}

// Using erfc rather than 1 + erf keeps small lower-tail probabilities from cancelling to zero.
double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Normal-ogive data; factor f of each item, correlation rho between two factors,
// guessing g.
Data simulate(int N, const std::vector<double>& a, const std::vector<double>& b, const std::vector<int>& f,
              double rho, double g, unsigned seed) {
  // A generator of its own, so simulating data leaves the sampler's random stream untouched.
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  Data d;
  d.N = N;
  d.n = static_cast<int>(a.size());
  d.y.assign(static_cast<std::size_t>(N) * d.n, 0);
  for (int i = 0; i < N; ++i) {
    // t2 keeps unit variance, since rho^2 + (1 - rho^2) = 1, and has correlation rho with t1. It
    // is drawn even when no item uses it.
    const double t1 = z(gen), t2 = rho * t1 + std::sqrt(1 - rho * rho) * z(gen);
    for (int j = 0; j < d.n; ++j) {
      const double t = f[j] == 0 ? t1 : t2;
      // The intercept is subtracted, so a larger b makes an item harder. With g = 0.2 and a * t
      // equal to b, the chance of a 1 is 0.2 + 0.8 * 0.5 = 0.6.
      d.at(i, j) = u(gen) < g + (1 - g) * Phi(a[j] * t - b[j]) ? 1 : 0;
    }
  }
  return d;
}

// A chain on the data with every slope free, the console kept quiet.
struct Chain {
  mcmc_sizes s;
  std::vector<int32_t> factor;
  std::vector<uint8_t> sfree, gfree;
  std::vector<double> sfix, gfix;
  pno_work w;
  mcmc_draws out;
  // An empty fac puts each item on factor 0. The sizes are set first because the work and draw
  // buffers are dimensioned from them.
  Chain(const Data& d, int nf, int T, int B, mcmc_family fam, std::vector<int32_t> fac = {}) {
    s = mcmc_sizes{d.N, d.n, nf, T, B, fam};
    factor = fac.empty() ? std::vector<int32_t>(d.n, 0) : fac;
    sfree.assign(d.n, 1);
    gfree.assign(d.n, fam == mcmc_family::threepar ? 1 : 0);
    sfix.assign(d.n, 1.0);
    gfix.assign(d.n, 0.0);
    w.size(s);
    out.size(s);
  }
  // Needs the data set the chain was built for: the buffers have its dimensions, and dat only
  // borrows pointers to d and to this object's vectors.
  void run(const Data& d, double seed) {
    // Resetting before seeding makes the chain depend on its seed alone, not on draws taken by
    // earlier chains or tests.
    reset_rng();
    fmrgi(0, seed);
    const mcmc_data dat{d.y.data(), d.N, factor.data(), sfree.data(), sfix.data(), gfree.data(), gfix.data()};
    std::ostringstream quiet;
    console_redirect(&quiet, nullptr);
    if (s.fam == mcmc_family::threepar)
      gsu3(s, dat, w, out);
    else
      gsmul2(s, dat, w, out);
    // Must come before the return, because the redirection refers to the local stream quiet.
    console_redirect(nullptr, nullptr);
  }
  // Meaningful only after run(); j is zero-based.
  post_stat slope(int j) { return summarize(out.item(out.slope, j, s.K()), s.K()); }
  post_stat icpt(int j) { return summarize(out.item(out.icpt, j, s.K()), s.K()); }
  post_stat guess(int j) { return summarize(out.item(out.guess, j, s.K()), s.K()); }
};

// Posterior means and batch-means errors of MCMCirt1d (20,000 kept draws) on
// tests/fixtures/mcmc_2pno.dat, and the generating values of the data.
const double R_B[20] = {-0.9823, -0.9222, -0.8002, -0.7047, -0.5361, -0.4197, -0.3508, -0.1945, -0.1307, -0.0044,
                        0.0504,  0.1805,  0.2673,  0.3206,  0.5547,  0.6520,  0.7379,  0.8061,  0.9724,  1.1167};
// Monte Carlo errors of the reference means, not posterior standard deviations; the test combines
// them with the chain's own errors.
const double R_BSE[20] = {0.00119, 0.00251, 0.00131, 0.00104, 0.00149, 0.00117, 0.00082, 0.00119, 0.00133, 0.00156,
                          0.00096, 0.00151, 0.00150, 0.00166, 0.00176, 0.00189, 0.00240, 0.00221, 0.00306, 0.00405};
const double R_A[20] = {0.6761, 0.8709, 0.7583, 0.8596, 0.8921, 0.9156, 0.8843, 0.9137, 1.1079, 1.1669,
                        0.9528, 1.1387, 1.2156, 1.1525, 1.2375, 1.5095, 1.3737, 1.4195, 1.5325, 1.4569};
const double R_ASE[20] = {0.00113, 0.00205, 0.00103, 0.00156, 0.00187, 0.00142, 0.00198, 0.00090, 0.00141, 0.00280,
                          0.00201, 0.00211, 0.00264, 0.00303, 0.00323, 0.00464, 0.00508, 0.00304, 0.00374, 0.00472};

}  // namespace

TEST(Gibbs2pno, AgreesWithAnIndependentSamplerAndRecoversTheTruth) {
  const Data d = read_fixture();
  ASSERT_EQ(d.N, 1000);
  Chain c(d, 1, 3500, 500, mcmc_family::twopar);
  c.run(d, 20261214);
  for (int j = 0; j < 20; ++j) {
    const post_stat a = c.slope(j), b = c.icpt(j);
    // Within 3 Monte Carlo errors of the two chains together.
    EXPECT_LT(std::fabs(a.mean - R_A[j]), 3 * std::hypot(a.mcse, R_ASE[j])) << "slope " << j + 1;
    // Errors of independent chains add in variance, hence hypot: errors of 0.003 and 0.004 give
    // 0.005 and a limit of 0.015.
    EXPECT_LT(std::fabs(b.mean - R_B[j]), 3 * std::hypot(b.mcse, R_BSE[j])) << "intercept " << j + 1;
    // And within 3 posterior s.d. of the generating values.
    const double ta = 0.7 + 0.8 * j / 19.0, tb = -1.0 + 2.0 * j / 19.0;
    // The posterior s.d. is the yardstick here because the distance to the truth comes from the
    // finite sample of persons, which longer chains do not reduce. ta rises from 0.7 to 1.5 and tb
    // from -1 to 1.
    EXPECT_LT(std::fabs(a.mean - ta), 3 * a.sd) << "slope " << j + 1;
    EXPECT_LT(std::fabs(b.mean - tb), 3 * b.sd) << "intercept " << j + 1;
    EXPECT_GT(a.mcse, 0.0);
  }
}

TEST(Gibbs2pno, SameSeedSameChainAndOneFactorCorrelationStaysOne) {
  const Data d = read_fixture();
  Chain c1(d, 1, 40, 20, mcmc_family::twopar), c2(d, 1, 40, 20, mcmc_family::twopar),
      c3(d, 1, 40, 20, mcmc_family::twopar);
  c1.run(d, 5);
  c2.run(d, 5);
  c3.run(d, 6);
  // Exact equality is intended: a repeated seed must reproduce the draws bit for bit.
  EXPECT_EQ(c1.out.slope, c2.out.slope);
  EXPECT_EQ(c1.out.icpt, c2.out.icpt);
  EXPECT_NE(c1.out.slope, c3.out.slope);
  for (double r : c1.out.corr) EXPECT_EQ(r, 1.0);
  // SEED 0 still gives a working stream.
  Chain c0(d, 1, 40, 20, mcmc_family::twopar);
  c0.run(d, 0);
  EXPECT_GT(summarize(c0.out.item(c0.out.slope, 0, 20), 20).sd, 0.0);
}

TEST(Gibbs2pno, OneParameterKeepsUnitSlopesAndMissingResponsesAreLeftOut) {
  Data d = read_fixture();
  // Half of item 1's responses missing: its intercept still recovers.
  for (int i = 0; i < d.N; i += 2) d.at(i, 0) = 99999;
  Chain c(d, 1, 600, 300, mcmc_family::onepar);
  c.run(d, 11);
  // sfree is 1 for each item, so it is the family that must hold the slopes at 1.
  for (double a : c.out.slope) EXPECT_EQ(a, 1.0);
  // With unit slopes the model's marginal proportion correct Phi(-b / sqrt(2))
  // matches the data's, Phi(-b_j / sqrt(1 + a_j^2)).
  for (int j = 0; j < 20; j += 5) {
    const double ta = 0.7 + 0.8 * j / 19.0, tb = -1.0 + 2.0 * j / 19.0;
    // Integrating over a standard normal trait gives this form. For j = 0 it is Phi(1 /
    // sqrt(1.49)), about 0.79, which a unit slope reaches at an intercept near -1.16 rather than
    // -1; hence proportions are compared, not intercepts.
    const double p = Phi(-tb / std::sqrt(1 + ta * ta));
    const post_stat b = c.icpt(j);
    EXPECT_NEAR(Phi(-b.mean / std::sqrt(2.0)), p, 0.04) << j;
  }
}

TEST(Gibbs2pno, MultiUnidimensionalRecoversTheFactorCorrelation) {
  std::vector<double> a, b;
  std::vector<int> f;
  std::vector<int32_t> fac;
  for (int j = 0; j < 12; ++j) {
    a.push_back(1.0 + 0.05 * j);
    b.push_back(-0.6 + 0.1 * j);
    f.push_back(j < 6 ? 0 : 1);
    // Repeats the split in f, which drives the simulation, for the sampler's own assignment.
    fac.push_back(j < 6 ? 0 : 1);
  }
  const Data d = simulate(1500, a, b, f, 0.5, 0.0, 42);
  Chain c(d, 2, 800, 400, mcmc_family::twopar, fac);
  c.run(d, 3);
  // Each matrix element holds its K draws contiguously, so skipping K reaches the second element.
  const post_stat r = summarize(c.out.corr.data() + 1 * c.s.K(), c.s.K());  // element (2, 1)
  EXPECT_NEAR(r.mean, 0.5, 0.08);
  EXPECT_LT(r.sd, 0.08);
  EXPECT_EQ(summarize(c.out.corr.data(), c.s.K()).mean, 1.0);
  for (int j = 0; j < 12; ++j) EXPECT_NEAR(c.slope(j).mean, a[j], 0.35) << j;
}

TEST(Gibbs3pno, GuessingStaysInsideTheUnitIntervalAndIsRecovered) {
  std::vector<double> a, b;
  std::vector<int> f(10, 0);
  for (int j = 0; j < 10; ++j) {
    a.push_back(1.2 + 0.05 * j);
    b.push_back(-0.5 + 0.15 * j);
  }
  const Data d = simulate(2000, a, b, f, 0.0, 0.2, 77);
  Chain c(d, 1, 1200, 600, mcmc_family::threepar);
  c.run(d, 19);
  // Checks each draw, since a posterior mean could lie inside the interval while single draws fall
  // outside.
  for (double g : c.out.guess) {
    EXPECT_GT(g, 0.0);
    EXPECT_LT(g, 1.0);
  }
  double gm = 0;
  // Guessing trades off against the intercept within an item, so the average over ten items gets
  // the tight tolerance and the single intercepts below a wide one.
  for (int j = 0; j < 10; ++j) gm += c.guess(j).mean / 10;
  EXPECT_NEAR(gm, 0.2, 0.05);
  for (int j = 0; j < 10; ++j) EXPECT_NEAR(c.icpt(j).mean, b[j], 0.5) << j;
}

TEST(Gibbs2pno, AnItemEveryoneAnsweredRightStartsFiniteAndStaysFinite) {
  // p = 1 is kept at 1 - 0.5 / N for the start intercept.
  EXPECT_NEAR(start_intercept(1.0, 100), -2.2360680103302002 * 2.5758293035489, 1e-6);
  // p = 0 is raised to 0.5 / 100 = 0.005, with normal quantile -2.5758. The sign flips because
  // intercepts are subtracted, giving about +5.76.
  EXPECT_NEAR(start_intercept(0.0, 100), 2.2360680103302002 * 2.5758293035489, 1e-6);
  Data d = read_fixture();
  // With no wrong answer the likelihood keeps improving as the intercept falls, so the data alone
  // set no lower limit.
  for (int i = 0; i < d.N; ++i) d.at(i, 3) = 1;
  Chain c(d, 1, 60, 30, mcmc_family::twopar);
  c.run(d, 8);
  for (double v : c.out.icpt) EXPECT_TRUE(std::isfinite(v));
  // The fixture's generating intercept for this item is about -0.68, so passing requires the
  // altered responses to have pulled it down.
  EXPECT_LT(c.icpt(3).mean, -1.5);  // far easier than any other item
}
