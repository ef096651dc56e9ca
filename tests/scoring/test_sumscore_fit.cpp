// Summed-score item fit: the summed-score and rest-score distributions against an
// enumeration of every response pattern, the statistics of one and two groups and
// of two correlated dimensions against a direct computation over the grid written
// here from the model formulas, their behaviour on data simulated from the model
// (a chi-square with one degree of freedom per used score of a binary item), an
// extreme test whose score probabilities underflow, the dimension check, and the
// statistic with its degrees of freedom and p-value for graded and
// partial-credit items against a recursion written in R.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "core/units.h"
#include "model/likelihood.h"
#include "numeric/probfun.h"
#include "scoring/sumscore_fit.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

// Category probabilities of every item at one point, as the table takes them.
using points = std::vector<std::vector<double>>;  // [item][category]

std::vector<double> flat(const points& P) {
  std::vector<double> v(P.size() * 10, 0.0);
  for (std::size_t j = 0; j < P.size(); ++j)
    for (std::size_t c = 0; c < P[j].size(); ++c) v[j * 10 + c] = P[j][c];
  return v;
}

// Every response pattern of items with K[j] categories, with its probability.
template <class F>
void enumerate(const std::vector<int>& K, F&& visit) {
  std::vector<int> y(K.size(), 0);
  for (;;) {
    visit(y);
    std::size_t j = 0;
    while (j < K.size() && ++y[j] == K[j]) y[j++] = 0;
    if (j == K.size()) return;
  }
}

TEST(SumscoreTable, DistributionsMatchEnumeration) {
  // First item with 4 categories, then binary and 3-category items.
  const std::vector<int> K = {4, 2, 3, 2, 2};
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(0.05, 1.0);
  points P(K.size());
  for (std::size_t j = 0; j < K.size(); ++j) {
    double s = 0;
    for (int c = 0; c < K[j]; ++c) s += (P[j].emplace_back(u(gen)));
    for (double& p : P[j]) p /= s;
  }
  sumscore_table t;
  t.start(5, K.data());
  ASSERT_EQ(t.maxscore(), 3 + 1 + 2 + 1 + 1);
  const auto Pf = flat(P);
  t.add_point(Pf.data(), 0.25);

  std::vector<double> F(9, 0.0);
  enumerate(K, [&](const std::vector<int>& y) {
    double pr = 1;
    int s = 0;
    for (std::size_t j = 0; j < K.size(); ++j) {
      pr *= P[j][static_cast<std::size_t>(y[j])];
      s += y[j];
    }
    F[static_cast<std::size_t>(s)] += pr;
  });
  for (int s = 0; s <= 8; ++s) {
    EXPECT_NEAR(t.F(s), F[static_cast<std::size_t>(s)], 1e-15) << s;
    EXPECT_NEAR(t.sumf(s), 0.25 * F[static_cast<std::size_t>(s)], 1e-15) << s;
  }
  // Rest-score distributions: enumerate the other items alone.
  for (int m = 1; m <= 5; ++m) {
    std::vector<int> Ko;
    points Po;
    for (int j = 1; j <= 5; ++j)
      if (j != m) {
        Ko.push_back(K[static_cast<std::size_t>(j - 1)]);
        Po.push_back(P[static_cast<std::size_t>(j - 1)]);
      }
    std::vector<double> Rm(9, 0.0);
    enumerate(Ko, [&](const std::vector<int>& y) {
      double pr = 1;
      int s = 0;
      for (std::size_t j = 0; j < Ko.size(); ++j) {
        pr *= Po[j][static_cast<std::size_t>(y[j])];
        s += y[j];
      }
      Rm[static_cast<std::size_t>(s)] += pr;
    });
    for (int s = 0; s <= 8; ++s) EXPECT_NEAR(t.R(m, s), Rm[static_cast<std::size_t>(s)], 1e-15) << m << " " << s;
    // The joint table over the scores where every category is possible; summed
    // over the categories it gives the score distribution.
    const int Km = K[static_cast<std::size_t>(m - 1)];
    for (int s = Km - 1; s <= 8 - Km + 1; ++s) {
      double sum = 0;
      for (int c = 0; c < Km; ++c) {
        EXPECT_NEAR(t.joint(m, s, c), 0.25 * P[static_cast<std::size_t>(m - 1)][static_cast<std::size_t>(c)] * Rm[static_cast<std::size_t>(s - c)], 1e-15);
        sum += t.joint(m, s, c);
      }
      EXPECT_NEAR(sum, t.sumf(s), 1e-15);
    }
  }
}

// ------------------------------------------------------------ whole statistics

// Binary 2PL items and one 3-category partial-credit item; in group g every
// intercept is shifted by 0.3 (g - 1). prob gives the model's probabilities
// (no floor), which the summed-score statistics use.
struct Test4 {
  double a[4] = {1.2, 0.8, 1.0, 1.5}, b[4] = {-0.5, 0.3, 0.0, 0.9}, b3 = 0.6;
  Model m;
  explicit Test4(int NG) : m({12, 12, 2, 12}, {2, 2, 3, 2}, 1, NG, 15) {
    for (int g = 1; g <= NG; ++g)
      for (int i = 1; i <= 4; ++i) {
        m.free(i, m.b(2), b[i - 1] + 0.3 * (g - 1), g);
        if (i == 3) m.free(i, m.b(3), b3 + 0.3 * (g - 1), g);
        m.free(i, m.a(1), a[i - 1], g);
      }
  }
  long double prob(int i, int g, long double th, int y) const {
    const long double sh = 0.3L * (g - 1);
    if (i != 3) {
      const long double p = 1.0L / (1.0L + std::exp(-(a[i - 1] * th - (b[i - 1] + sh))));
      return y == 1 ? p : 1 - p;
    }
    const long double z[3] = {0, a[2] * th - (b[2] + sh), 2 * a[2] * th - (b3 + sh)};
    const long double S = std::exp(z[0]) + std::exp(z[1]) + std::exp(z[2]);
    return std::exp(z[y]) / S;
  }
};

// The statistics of one group written out: model tables by enumerating every
// pattern at every node (nodes mu + sd X(k), weights W(k)), observed tables from
// the complete patterns (0-based responses, -1 missing, frequency last).
void direct_stats(const Test4& t, int g, double mu, double sd, const std::vector<std::vector<int>>& pats,
                  std::vector<double>& sx2, std::vector<double>& sg2) {
  const std::vector<int> K = {2, 2, 3, 2};
  const int MAXS = 5;
  std::vector<long double> SUMF(MAXS + 1, 0.0L), J(4 * (MAXS + 1) * 3, 0.0L);
  for (int k = 1; k <= t.m.md.NQ; ++k) {
    const long double th = mu + sd * t.m.md.xq(k), w = t.m.md.wq(k);
    enumerate(K, [&](const std::vector<int>& y) {
      long double pr = w;
      int s = 0;
      for (int i = 0; i < 4; ++i) {
        pr *= t.prob(i + 1, g, th, y[static_cast<std::size_t>(i)]);
        s += y[static_cast<std::size_t>(i)];
      }
      SUMF[static_cast<std::size_t>(s)] += pr;
      for (int i = 0; i < 4; ++i) J[static_cast<std::size_t>((i * (MAXS + 1) + s) * 3 + y[static_cast<std::size_t>(i)])] += pr;
    });
  }
  std::vector<double> N(MAXS + 1, 0.0), O(4 * (MAXS + 1) * 3, 0.0);
  for (const auto& p : pats) {
    int s = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      if (p[static_cast<std::size_t>(i)] < 0) ok = false;
      s += p[static_cast<std::size_t>(i)];
    }
    if (!ok) continue;
    N[static_cast<std::size_t>(s)] += p[4];
    for (int i = 0; i < 4; ++i) O[static_cast<std::size_t>((i * (MAXS + 1) + s) * 3 + p[static_cast<std::size_t>(i)])] += p[4];
  }
  sx2.assign(4, 0.0);
  sg2.assign(4, 0.0);
  for (int i = 0; i < 4; ++i)
    for (int s = K[static_cast<std::size_t>(i)] - 1; s <= MAXS - K[static_cast<std::size_t>(i)] + 1; ++s) {
      if (N[static_cast<std::size_t>(s)] == 0) continue;
      for (int c = 0; c < K[static_cast<std::size_t>(i)]; ++c) {
        const std::size_t at = static_cast<std::size_t>((i * (MAXS + 1) + s) * 3 + c);
        const double o = O[at] / N[static_cast<std::size_t>(s)];
        const double e = static_cast<double>(J[at] / SUMF[static_cast<std::size_t>(s)]);
        sx2[static_cast<std::size_t>(i)] += N[static_cast<std::size_t>(s)] * (o - e) * (o - e) / e;
        if (o > 0) sg2[static_cast<std::size_t>(i)] += 2 * N[static_cast<std::size_t>(s)] * o * std::log(o / e);
      }
    }
}

// Stored rows (polytomous 1..K, 999 missing) to 0-based rows with -1 missing.
std::vector<std::vector<int>> zero_based(const Model& m, const std::vector<std::vector<int32_t>>& rows) {
  std::vector<std::vector<int>> out;
  for (const auto& r : rows) {
    std::vector<int> y;
    for (int i = 1; i <= 4; ++i) {
      const int v = r[static_cast<std::size_t>(i - 1)];
      y.push_back(v == 999 ? -1 : m.md.item_ncat(i) >= 3 ? v - 1 : v);
    }
    y.push_back(r[4]);
    out.push_back(y);
  }
  return out;
}

TEST(Sumscorefit, TwoGroupsAgainstDirectComputation) {
  Test4 t(2);
  t.m.group_scale(2, 0.5, 1.3);
  t.m.finish();
  // Group 1: 6 patterns (one with a missing response, one with score 0 and one
  // with the highest score, which enter no cell); group 2: 4 patterns.
  const std::vector<std::vector<int32_t>> g1 = {{0, 0, 1, 0, 5}, {1, 0, 2, 0, 7}, {1, 1, 3, 1, 4},
                                                {0, 1, 2, 1, 9}, {1, 999, 3, 0, 3}, {1, 0, 1, 1, 6}};
  const std::vector<std::vector<int32_t>> g2 = {{1, 1, 2, 0, 8}, {0, 0, 2, 1, 3}, {1, 0, 3, 1, 5}, {0, 1, 1, 0, 2}};
  auto all = g1;
  all.insert(all.end(), g2.begin(), g2.end());
  t.m.npatg(1, 6);
  t.m.npatg(2, 4);
  t.m.patterns(all);
  std::vector<double> sx2(8, -1.0), sg2(8, -1.0);
  itemfitthissenp(t.m.md, t.m.ps, t.m.x.data(), sx2.data(), sg2.data());
  for (int g = 1; g <= 2; ++g) {
    std::vector<double> rx, rg;
    direct_stats(t, g, g == 1 ? 0.0 : 0.5, g == 1 ? 1.0 : 1.3, zero_based(t.m, g == 1 ? g1 : g2), rx, rg);
    for (int i = 1; i <= 4; ++i) {
      const std::size_t at = static_cast<std::size_t>((i - 1) * 2 + (g - 1));
      SCOPED_TRACE("group " + std::to_string(g) + " item " + std::to_string(i));
      EXPECT_GT(rx[static_cast<std::size_t>(i - 1)], 0.0);
      EXPECT_NEAR(sx2[at], rx[static_cast<std::size_t>(i - 1)], 1e-10 * rx[static_cast<std::size_t>(i - 1)]);
      EXPECT_NEAR(sg2[at], rg[static_cast<std::size_t>(i - 1)], 1e-10 * std::abs(rg[static_cast<std::size_t>(i - 1)]) + 1e-13);
    }
  }
}

// Two dimensions with a factor correlation of 0.4: the grid weighted by the
// correlated normal density, written here in closed form.
TEST(Sumscorefit, TwoCorrelatedDimensions) {
  const double a1[4] = {1.0, 0.6, 1.3, 0.2}, a2[4] = {0.3, 1.1, 0.5, 1.4}, b[4] = {-0.4, 0.2, 0.7, -0.1};
  const double rho = 0.4;
  Model m({12, 12, 12, 12}, {2, 2, 2, 2}, 2, 1, 9);
  for (int i = 1; i <= 4; ++i) {
    m.free(i, m.b(2), b[i - 1]);
    m.free(i, m.a(1), a1[i - 1]);
    m.free(i, m.a(2), a2[i - 1]);
  }
  m.md.crcod[0] = -1;
  m.md.crcod[2] = -1;
  m.md.crcod[1] = ++m.next;
  m.x[static_cast<std::size_t>(m.next - 1)] = rho;
  m.finish();
  const std::vector<std::vector<int32_t>> pats = {{1, 0, 0, 1, 6}, {1, 1, 0, 0, 5}, {0, 0, 1, 0, 4},
                                                  {1, 1, 1, 0, 7}, {0, 1, 0, 1, 3}, {0, 1, 1, 1, 2}};
  m.patterns(pats);
  std::vector<double> sx2(4), sg2(4);
  itemfitthissenp(m.md, m.ps, m.x.data(), sx2.data(), sg2.data());

  const int NQ = m.md.NQ;
  std::vector<long double> SUMF(5, 0.0L), J(4 * 5 * 2, 0.0L);
  for (int q1 = 1; q1 <= NQ; ++q1)
    for (int q2 = 1; q2 <= NQ; ++q2) {
      const long double t1 = m.md.xq(q1), t2 = m.md.xq(q2);
      const long double w = m.md.wq(q1) * m.md.wq(q2) *
                            std::exp(-0.5L * (t1 * t1 - 2 * rho * t1 * t2 + t2 * t2) / (1 - rho * rho) +
                                     0.5L * (t1 * t1 + t2 * t2)) /
                            std::sqrt(1.0L - rho * rho);
      enumerate({2, 2, 2, 2}, [&](const std::vector<int>& y) {
        long double pr = w;
        int s = 0;
        for (int i = 0; i < 4; ++i) {
          const long double p = 1.0L / (1.0L + std::exp(-(a1[i] * t1 + a2[i] * t2 - b[i])));
          pr *= y[static_cast<std::size_t>(i)] ? p : 1 - p;
          s += y[static_cast<std::size_t>(i)];
        }
        SUMF[static_cast<std::size_t>(s)] += pr;
        for (int i = 0; i < 4; ++i) J[static_cast<std::size_t>((i * 5 + s) * 2 + y[static_cast<std::size_t>(i)])] += pr;
      });
    }
  std::vector<double> N(5, 0.0), O(40, 0.0);
  for (const auto& p : pats) {
    const int s = p[0] + p[1] + p[2] + p[3];
    N[static_cast<std::size_t>(s)] += p[4];
    for (int i = 0; i < 4; ++i) O[static_cast<std::size_t>((i * 5 + s) * 2 + p[static_cast<std::size_t>(i)])] += p[4];
  }
  for (int i = 0; i < 4; ++i) {
    double rx = 0, rg = 0;
    for (int s = 1; s <= 3; ++s)
      for (int c = 0; c < 2; ++c) {
        const std::size_t at = static_cast<std::size_t>((i * 5 + s) * 2 + c);
        const double o = O[at] / N[static_cast<std::size_t>(s)], e = static_cast<double>(J[at] / SUMF[static_cast<std::size_t>(s)]);
        rx += N[static_cast<std::size_t>(s)] * (o - e) * (o - e) / e;
        if (o > 0) rg += 2 * N[static_cast<std::size_t>(s)] * o * std::log(o / e);
      }
    EXPECT_NEAR(sx2[static_cast<std::size_t>(i)], rx, 1e-9 * rx) << i + 1;
    EXPECT_NEAR(sg2[static_cast<std::size_t>(i)], rg, 1e-9 * std::abs(rg) + 1e-12) << i + 1;
  }
}

// Data simulated from the model and scored with the true parameters: at every
// used score a binary item's S-X^2 term has mean 1, so each item's S-X^2 has mean
// 9 over the scores 1..9 of ten items, and S-G^2 (the likelihood-ratio form, with
// its factor 2) is close to the same chi-square.
TEST(Sumscorefit, SimulatedDataBehaveLikeChiSquares) {
  const int NI = 10, N = 1000, REPS = 30;
  Model m(std::vector<int>(NI, 12), std::vector<int>(NI, 2), 1, 1, 41);
  std::vector<double> a, b;
  for (int i = 1; i <= NI; ++i) {
    a.push_back(0.7 + 0.1 * i);
    b.push_back(-1.2 + 0.25 * i);
    m.free(i, m.b(2), b.back());
    m.free(i, m.a(1), a.back());
  }
  m.finish();
  std::mt19937_64 gen(11);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  double mx = 0, mg = 0;
  for (int r = 0; r < REPS; ++r) {
    std::map<std::vector<int32_t>, int32_t> count;
    for (int c = 0; c < N; ++c) {
      const double th = z(gen);
      std::vector<int32_t> y;
      for (int i = 0; i < NI; ++i) y.push_back(u(gen) < logistic(a[static_cast<std::size_t>(i)] * th - b[static_cast<std::size_t>(i)]) ? 1 : 0);
      ++count[y];
    }
    std::vector<std::vector<int32_t>> pats;
    for (const auto& [y, n] : count) {
      pats.push_back(y);
      pats.back().push_back(n);
    }
    m.patterns(pats);
    std::vector<double> sx2(NI), sg2(NI);
    itemfitthissenp(m.md, m.ps, m.x.data(), sx2.data(), sg2.data());
    for (int i = 0; i < NI; ++i) {
      mx += sx2[static_cast<std::size_t>(i)];
      mg += sg2[static_cast<std::size_t>(i)];
    }
  }
  mx /= NI * REPS;
  mg /= NI * REPS;
  EXPECT_NEAR(mx, 9.0, 0.8);
  EXPECT_NEAR(mg, 9.0, 1.2);
}

// A graded item of 4 categories, a generalized partial-credit item of 3 and four
// 2PL items, with data simulated from that model: S-X^2, S-G^2, the summed
// scores in the sum, the degrees of freedom (scores x (categories - 1) - free
// parameters, so one per score for a binary item) and the p-value, against a
// Lord-Wingersky recursion written in R (tests/fixtures/sumscore_fit_ref.R,
// which wrote the pattern table sumscore_fit_patterns.dat). On the grid of 31
// nodes over [-6, 6] categories of both polytomous items have probabilities
// down to 1e-4 and 1e-5: the expected proportions are the model's own, not
// floored at 0.001.
TEST(Sumscorefit, PolytomousAgainstRecursionInR) {
  Model m({4, 2, 12, 12, 12, 12}, {4, 3, 2, 2, 2, 2}, 1, 1, 31, 6.0);
  m.free(1, m.b(2), -1.0);
  m.free(1, m.b(3), 0.2);
  m.free(1, m.b(4), 1.4);
  m.free(1, m.a(1), 1.3);
  m.free(2, m.b(2), -0.5);
  m.free(2, m.b(3), 0.4);
  m.free(2, m.a(1), 0.9);
  const double a[4] = {1.1, 0.7, 1.6, 1.0}, b[4] = {-0.6, 0.1, 0.5, 1.2};
  for (int i = 3; i <= 6; ++i) {
    m.free(i, m.b(2), b[i - 3]);
    m.free(i, m.a(1), a[i - 3]);
  }
  m.finish();
  // The table holds 0-based responses; the scratch file polytomous ones from 1.
  std::vector<std::vector<int32_t>> pats;
  std::istringstream in(vt_test::slurp(vt_test::source_path("tests/fixtures/sumscore_fit_patterns.dat")));
  for (std::vector<int32_t> row(7); in >> row[0] >> row[1] >> row[2] >> row[3] >> row[4] >> row[5] >> row[6];) {
    ++row[0];
    ++row[1];
    pats.push_back(row);
  }
  ASSERT_EQ(pats.size(), 150u);
  m.patterns(pats);
  std::vector<double> sx2(6), sg2(6);
  std::vector<int> df(6, -1);
  itemfitthissenp(m.md, m.ps, m.x.data(), sx2.data(), sg2.data(), df.data());
  struct ref {
    double sx2;
    int df;
    double p, sg2;
  };
  // From the R script: graded (scores 3..6: 4 x 3 - 4), partial credit (scores
  // 2..7: 6 x 2 - 3), binary (scores 1..8: 8 - 2).
  const ref want[6] = {{17.1648351093, 8, 0.02843770691, 17.2166989942}, {6.06234008766, 9, 0.7336631751, 7.70280889082},
                       {3.48346655051, 6, 0.7461680846, 3.63262136671},  {4.73945208367, 6, 0.5776379187, 4.77398847814},
                       {8.93030279199, 6, 0.1775359026, 9.83288031862},  {13.1122134996, 6, 0.0412881954, 12.7046242493}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    EXPECT_NEAR(sx2[static_cast<std::size_t>(i)], want[i].sx2, 1e-9 * want[i].sx2);
    EXPECT_NEAR(sg2[static_cast<std::size_t>(i)], want[i].sg2, 1e-9 * want[i].sg2);
    EXPECT_EQ(df[static_cast<std::size_t>(i)], want[i].df);
    double p = -1.0;
    sa01ad(sx2[static_cast<std::size_t>(i)], df[static_cast<std::size_t>(i)], p);
    EXPECT_NEAR(p, want[i].p, 2e-6 * want[i].p);
  }
}

// 120 items that are almost always right: the model probability of a summed
// score of 1 underflows to 0. A person with that score adds nothing (instead of
// 0/0), so the statistics equal those without that person and are finite.
TEST(Sumscorefit, UnderflowingScoreAddsNothing) {
  const int NI = 120;
  Model m(std::vector<int>(NI, 12), std::vector<int>(NI, 2), 1, 1, 15);
  for (int i = 1; i <= NI; ++i) {
    m.free(i, m.b(2), -14.0 + 0.01 * i);
    m.free(i, m.a(1), 1.0);
  }
  m.finish();
  auto row = [&](int ones, int n) {
    std::vector<int32_t> y(NI, 0);
    for (int i = 0; i < ones; ++i) y[static_cast<std::size_t>(NI - 1 - i)] = 1;
    y.push_back(n);
    return y;
  };
  std::vector<std::vector<int32_t>> base = {row(119, 4), row(118, 3), row(120, 20)};
  auto with = base;
  with.push_back(row(1, 2));
  std::vector<double> sx2(NI), sg2(NI), rx(NI), rg(NI);
  itemfitthissenp(m.md, m.patterns(with), m.x.data(), sx2.data(), sg2.data());
  itemfitthissenp(m.md, m.patterns(base), m.x.data(), rx.data(), rg.data());
  for (int i = 0; i < NI; ++i) {
    ASSERT_TRUE(std::isfinite(sx2[static_cast<std::size_t>(i)]) && std::isfinite(sg2[static_cast<std::size_t>(i)])) << i + 1;
    EXPECT_EQ(sx2[static_cast<std::size_t>(i)], rx[static_cast<std::size_t>(i)]) << i + 1;
    EXPECT_EQ(sg2[static_cast<std::size_t>(i)], rg[static_cast<std::size_t>(i)]) << i + 1;
  }
  EXPECT_GT(rx[NI - 1], 0.0);
}

// Several dimensions with several groups, and no dimension: the console line
// and zeros.
TEST(Sumscorefit, DimensionErrorLeavesZeros) {
  for (const auto& [D, NG] : std::vector<std::pair<int, int>>{{2, 2}, {0, 1}}) {
    Model m({12, 12}, {2, 2}, std::max(D, 1), NG, 9);
    m.md.D = D;
    for (int g = 1; g <= NG; ++g)
      for (int i = 1; i <= 2; ++i) {
        m.free(i, m.b(2), 0.1 * i, g);
        m.free(i, m.a(1), 1.0, g);
      }
    m.finish();
    m.npatg(1, 1);
    if (NG > 1) m.npatg(2, 1);
    m.patterns({{1, 0, 3}, {0, 1, 2}});
    std::ostringstream out;
    console_redirect(&out, nullptr);
    std::vector<double> sx2(4, 7.0), sg2(4, 7.0);
    itemfitthissenp(m.md, m.ps, m.x.data(), sx2.data(), sg2.data());
    console_redirect(nullptr, nullptr);
    EXPECT_EQ(out.str(), " Dimension Error Detected in Thissen's Item Fit!\n") << D << " " << NG;
    for (int k = 0; k < 2 * NG; ++k) {
      EXPECT_EQ(sx2[static_cast<std::size_t>(k)], 0.0);
      EXPECT_EQ(sg2[static_cast<std::size_t>(k)], 0.0);
    }
  }
}

}  // namespace
