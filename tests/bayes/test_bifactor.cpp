// The general-plus-specific (bifactor) normal-ogive sampler on simulated data
// with known parameters, its repeatability and its draws file.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bayes/bifactor_gibbs.h"
#include "core/units.h"
#include "numeric/rng.h"
#include "support/test_support.h"

using namespace vt;

namespace {

// Factor 1 is the general one, leaving three specific factors for the twelve items.
constexpr int N = 2000, n = 12, nf = 4;

double gen_slope(int i) { return 1.0 + 0.5 * i / 11.0; }
// Cycles through 0.5, 0.6, 0.7, 0.8 within each testlet, so the mean over items is 0.65.
double spc_slope(int i) { return 0.5 + 0.1 * (i % 4); }
double icpt(int i) { return -0.6 + 0.1 * i; }

// Three testlets of four items; item `reversed` (if any) answers the opposite way.
std::vector<int32_t> simulate(unsigned seed, int reversed = -1) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::vector<int32_t> y(static_cast<std::size_t>(N) * n);
  for (int j = 0; j < N; ++j) {
    const double g = z(gen), s[3] = {z(gen), z(gen), z(gen)};
    for (int i = 0; i < n; ++i) {
      const double eta = gen_slope(i) * g + spc_slope(i) * s[i / 4] - icpt(i);
      // 0.5 * erfc(-eta / sqrt(2)) is the standard normal distribution function at eta, so eta = 0
      // gives a 1 half the time.
      int r = u(gen) < 0.5 * std::erfc(-eta / std::sqrt(2.0)) ? 1 : 0;
      if (i == reversed) r = 1 - r;
      // Stored item by item: the N answers to item i start at i * N, so item 2 begins at index
      // 2000.
      y[static_cast<std::size_t>(i) * N + j] = r;
    }
  }
  return y;
}

// One sampler run with its inputs, workspace and kept draws. By default each slope is free; a test
// changes the flags and fixed values before calling run.
struct Bif {
  std::vector<int32_t> specific;
  std::vector<uint8_t> gfree = std::vector<uint8_t>(n, 1), sfree = std::vector<uint8_t>(n, 1);
  std::vector<double> gfix = std::vector<double>(n, 1.0), sfix = std::vector<double>(n, 1.0);
  bif_work w;
  bif_draws out;
  int T, B;
  Bif(int T_, int B_) : T(T_), B(B_) {
    // Items 1-4 get specific factor 1, items 5-8 factor 2 and items 9-12 factor 3, matching s[i /
    // 4] in simulate.
    for (int i = 0; i < n; ++i) specific.push_back(i / 4 + 1);
    // Only the T - B draws after the first B are kept: 700 and 300 leave 400 per item.
    w.size(N, n, nf);
    out.size(T - B, n, nf);
  }
  void run(const std::vector<int32_t>& y, double seed) {
    // The generator is global, so it is reset before seeding; otherwise a second run in the same
    // process could start from leftover state.
    reset_rng();
    fmrgi(0, seed);
    const bif_data d{y.data(), N, specific.data(), gfree.data(), sfree.data(), gfix.data(), sfix.data()};
    std::ostringstream quiet;
    // The console must be given back before quiet goes out of scope, or later output would go to a
    // destroyed stream.
    console_redirect(&quiet, nullptr);
    m2noa(N, n, nf, T, B, d, w, out);
    console_redirect(nullptr, nullptr);
  }
  // An item's kept draws are contiguous, so summarize can take them as a plain array.
  post_stat gen(int i) { return summarize(out.gen.data() + static_cast<std::size_t>(i) * (T - B), T - B); }
  post_stat spc(int i) { return summarize(out.spc.data() + static_cast<std::size_t>(i) * (T - B), T - B); }
};

}  // namespace

TEST(Bifactor, RecoversTheGeneralSlopes) {
  const auto y = simulate(2026);
  Bif c(700, 300);
  c.run(y, 31);
  for (int i = 0; i < n; ++i) {
    const post_stat g = c.gen(i);
    EXPECT_LT(std::fabs(g.mean - gen_slope(i)), 3 * g.sd) << "general slope " << i + 1 << " " << g.mean;
    EXPECT_GT(g.mcse, 0.0);
  }
  // The specific slopes on average; the factors stay uncorrelated.
  double sm = 0;
  for (int i = 0; i < n; ++i) sm += c.spc(i).mean / n;
  EXPECT_NEAR(sm, 0.65, 0.2);
  const int K = c.T - c.B;
  for (int p = 0; p < nf; ++p)
    for (int q = 0; q < nf; ++q)
      for (int k = 0; k < K; ++k) {
        // Each cell of the 4 by 4 matrix has its own run of K draws; row 2, column 1 starts at K.
        const double r = c.out.corr[static_cast<std::size_t>(q * nf + p) * K + k];
        EXPECT_EQ(r, p == q ? 1.0 : 0.0);
      }
}

TEST(Bifactor, SameSeedSameDrawsAndFixedSlopesAreStoredToo) {
  const auto y = simulate(7);
  Bif a(40, 20), b(40, 20);
  // Item 1's specific slope is fixed at 0.7: its draws are still written.
  for (Bif* c : {&a, &b}) {
    c->sfree[0] = 0;
    c->sfix[0] = 0.7;
  }
  a.run(y, 12);
  b.run(y, 12);
  EXPECT_EQ(a.out.gen, b.out.gen);
  EXPECT_EQ(a.out.spc, b.out.spc);
  EXPECT_EQ(a.out.icpt, b.out.icpt);
  // The first 20 entries are item 1's, since T - B = 20.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(a.out.spc[k], 0.7);
  for (double v : a.out.gen) EXPECT_GT(v, 0.0);
}

TEST(Bifactor, ANegativelyRelatedItemStillEndsItsDraws) {
  // Item 1 answered the opposite way: its slopes' posterior lies almost wholly
  // below 0, where the joint draw fails; the capped loop goes on coordinate by
  // coordinate and the slopes stay positive.
  const auto y = simulate(9, 0);
  Bif c(30, 10);
  c.run(y, 4);
  for (int k = 0; k < 20; ++k) {
    EXPECT_GT(c.out.gen[k], 0.0);
    EXPECT_GT(c.out.spc[k], 0.0);
    EXPECT_TRUE(std::isfinite(c.out.icpt[k]));
  }
  // The unreversed slope is 1.0; with the answers flipped, the positive draws should crowd towards
  // 0.
  EXPECT_LT(c.gen(0).mean, 0.3);
}

TEST(Bifactor, DrawsFileLayout) {
  vt_test::TempDir dir;
  const int K = 2, items = 12;
  // With K = 2, b[0] and b[1] are item 1's two draws and b[2] is item 2's first.
  std::vector<double> g(K * items, 1.25), s(K * items, 0.5), b(K * items, 0.0);
  b[0] = -12.345;  // too wide for F5.2
  b[1] = 99.99;
  b[2] = -9.99;
  ASSERT_EQ(uopen(22, dir.file("x.par"), OpenStatus::Unknown), 0);
  printsample2(22, g.data(), s.data(), b.data(), K, items);
  uclose(22);
  const auto lines = vt_test::lines_of(vt_test::slurp(dir.file("x.par")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 22), "Beta1\tAlpha1\tAlpha01\tB");
  EXPECT_EQ(lines[0].substr(lines[0].size() - 24), "Beta12\tAlpha12\tAlpha012\t");
  // Each item prints intercept, specific slope, general slope. At two decimals -12.345 needs six
  // characters, so its five-wide cell is filled with asterisks.
  EXPECT_EQ(lines[1].substr(0, 18), "*****\t 0.50\t 1.25\t");
  EXPECT_EQ(lines[1].substr(18, 6), "-9.99\t");
  EXPECT_EQ(lines[2].substr(0, 18), "99.99\t 0.50\t 1.25\t");
  // Three cells of five characters plus a tab make 18 per item.
  EXPECT_EQ(lines[1].size(), 12u * 18u);
  EXPECT_EQ(lines[2].size(), 12u * 18u);
}
