// Item fit by trait intervals (Q1, Bock, McKinley-Mills) against a direct
// computation that expands every pattern into its persons, sorts them and cuts
// the sorted list into intervals by position; the sample and dimension checks;
// groups too small for their intervals; and the statistics on data simulated
// from the model with the true traits, which behave like chi-squares with one
// degree of freedom per interval of a binary item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "core/units.h"
#include "model/likelihood.h"
#include "scoring/itemfit.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

// Three binary 2PL items and a 3-category partial-credit item; in group g the
// intercepts are shifted by 0.4 (g - 1).
struct Four {
  double a[4] = {1.2, 0.8, 1.5, 0.9}, b[4] = {-0.5, 0.3, 0.8, -0.2}, b3 = 0.4;
  Model m;
  explicit Four(int NG) : m({12, 12, 12, 2}, {2, 2, 2, 3}, 1, NG, 11) {
    for (int g = 1; g <= NG; ++g)
      for (int i = 1; i <= 4; ++i) {
        m.free(i, m.b(2), b[i - 1] + 0.4 * (g - 1), g);
        if (i == 4) m.free(i, m.b(3), b3 + 0.4 * (g - 1), g);
        m.free(i, m.a(1), a[i - 1], g);
      }
    m.finish();
  }
  double prob(int i, int g, double th, int y) const {
    const double sh = 0.4 * (g - 1);
    if (i != 4) {
      const double p = static_cast<double>(bin_upper(a[i - 1] * th - (b[i - 1] + sh)));
      return static_cast<double>(floor3(y == 1 ? p : 1 - p));
    }
    const double z[3] = {0, a[3] * th - (b[3] + sh), 2 * a[3] * th - (b3 + sh)};
    const double S = std::exp(z[0]) + std::exp(z[1]) + std::exp(z[2]);
    return static_cast<double>(floor3(std::exp(z[y]) / S));
  }
};

struct Pat {
  std::vector<int> y;  // 0-based, -1 missing
  int n;
  double theta;
};

// The three statistics of item i in one group, person by person.
struct Ref {
  double q1 = 0, bock = 0, mills = 0;
};
Ref reference(const Four& f, int g, int i, const std::vector<Pat>& pats, int nint) {
  std::vector<std::pair<double, int>> persons;  // theta, response
  for (const auto& p : pats)
    for (int k = 0; k < p.n; ++k)
      if (p.y[static_cast<std::size_t>(i - 1)] >= 0) persons.emplace_back(p.theta, p.y[static_cast<std::size_t>(i - 1)]);
  std::stable_sort(persons.begin(), persons.end(),
                   [](const auto& u, const auto& v) { return u.first < v.first; });
  Ref r;
  const int n = static_cast<int>(persons.size()), K = i == 4 ? 3 : 2;
  if (n < nint) return r;
  const int q = n / nint;
  for (int k = 0; k < nint; ++k) {
    const int from = k * q, nk = k < nint - 1 ? q : n - (nint - 1) * q;
    double mean = 0;
    std::vector<double> O(3, 0.0);
    for (int t = from; t < from + nk; ++t) mean += persons[static_cast<std::size_t>(t)].first / nk;
    // A tie (persons of one theta) that the interval holds t of gives it t
    // times the tie's share of each category: which tied persons it takes
    // is not theirs to decide.
    for (int s = 0; s < n;) {
      int e = s;
      std::vector<double> cnt(3, 0.0);
      while (e < n && persons[static_cast<std::size_t>(e)].first == persons[static_cast<std::size_t>(s)].first)
        cnt[static_cast<std::size_t>(persons[static_cast<std::size_t>(e++)].second)] += 1.0;
      const int t = std::max(0, std::min(e, from + nk) - std::max(s, from));
      for (int c = 0; c < 3; ++c) O[static_cast<std::size_t>(c)] += t * cnt[static_cast<std::size_t>(c)] / (e - s) / nk;
      s = e;
    }
    const double med = persons[static_cast<std::size_t>(from + (nk - nk / 2) - 1)].first;
    for (int c = 0; c < K; ++c) {
      const double o = O[static_cast<std::size_t>(c)], em = f.prob(i, g, mean, c), eb = f.prob(i, g, med, c);
      r.q1 += nk * (o - em) * (o - em) / em;
      r.bock += nk * (o - eb) * (o - eb) / eb;
      if (o > 0) r.mills += 2 * nk * o * std::log(o / em);
    }
  }
  return r;
}

// Puts the patterns of all groups into m (stored codes: binary 0/1,
// polytomous 1..K, 999 missing) and returns the trait estimates.
colmat<double> store(Model& m, const std::vector<std::vector<Pat>>& groups) {
  std::vector<std::vector<int32_t>> rows;
  colmat<double> est;
  std::vector<double> th;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    m.npatg(static_cast<int>(g) + 1, static_cast<int32_t>(groups[g].size()));
    for (const auto& p : groups[g]) {
      std::vector<int32_t> r;
      for (int i = 1; i <= 4; ++i) {
        const int y = p.y[static_cast<std::size_t>(i - 1)];
        r.push_back(y < 0 ? 999 : i == 4 ? y + 1 : y);
      }
      r.push_back(p.n);
      rows.push_back(r);
      th.push_back(p.theta);
    }
  }
  m.patterns(rows);
  est.resize(static_cast<int>(th.size()), 3);
  for (std::size_t p = 0; p < th.size(); ++p) est(static_cast<int>(p) + 1, 1) = th[p];
  return est;
}

// Patterns with frequencies that split across intervals, equal traits, and a
// missing response; the first group has 25 persons (intervals of 2, the last of 7).
std::vector<std::vector<Pat>> two_groups() {
  std::vector<Pat> g1 = {{{1, 0, 0, 2}, 5, 0.3},  {{0, 0, 0, 0}, 3, -1.1}, {{1, 1, 0, 1}, 4, 0.3},
                         {{0, 1, 0, 1}, 2, -0.4}, {{1, 1, 1, 2}, 6, 1.2},  {{0, 0, 1, 0}, 1, -0.4},
                         {{1, 0, 1, 1}, 4, 0.7}};
  std::vector<Pat> g2;
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> bin(0, 1), tri(0, 2), fr(1, 9);
  std::normal_distribution<double> z;
  for (int p = 0; p < 14; ++p) {
    Pat q{{bin(gen), bin(gen), bin(gen), tri(gen)}, fr(gen), std::round(z(gen) * 4) / 4};
    if (p % 5 == 2) q.y[1] = -1;
    g2.push_back(q);
  }
  return {g1, g2};
}

TEST(Itemfit, ThreeStatisticsAgainstPersonByPersonComputation) {
  Four f(2);
  f.m.group_scale(2, 0.3, 1.2);  // the statistics use the estimates, not the scale
  const auto groups = two_groups();
  const colmat<double> est = store(f.m, groups);
  int N = 0;
  for (const auto& g : groups)
    for (const auto& p : g) N += p.n;
  f.m.opt.nsampl = N;
  ASSERT_GE(N, 40);
  std::vector<double> q1(8, -1), bock(8, -1), mills(8, -1), bock4(8, -1);
  itemfitq1p(f.m.md, f.m.ps, f.m.opt, f.m.x.data(), est, caseview{}, q1.data());
  itemfitbockp(f.m.md, f.m.ps, f.m.opt, f.m.x.data(), est, caseview{}, 10, bock.data());
  itemfitmillsp(f.m.md, f.m.ps, f.m.opt, f.m.x.data(), est, caseview{}, mills.data());
  itemfitbockp(f.m.md, f.m.ps, f.m.opt, f.m.x.data(), est, caseview{}, 4, bock4.data());
  for (int g = 1; g <= 2; ++g)
    for (int i = 1; i <= 4; ++i) {
      SCOPED_TRACE("group " + std::to_string(g) + " item " + std::to_string(i));
      const std::size_t at = static_cast<std::size_t>((i - 1) * 2 + g - 1);
      const Ref r = reference(f, g, i, groups[static_cast<std::size_t>(g - 1)], 10);
      EXPECT_GT(r.q1, 0.0);
      EXPECT_NEAR(q1[at], r.q1, 1e-10 * r.q1);
      EXPECT_NEAR(bock[at], r.bock, 1e-10 * r.bock);
      EXPECT_NEAR(mills[at], r.mills, 1e-10 * std::abs(r.mills) + 1e-12);
      EXPECT_NEAR(bock4[at], reference(f, g, i, groups[static_cast<std::size_t>(g - 1)], 4).bock, 1e-10 * r.bock);
    }
}

// A group with fewer persons (who answered the item) than intervals gets 0 for
// the item; the other group is computed as usual.
TEST(Itemfit, GroupSmallerThanItsIntervals) {
  Four f(2);
  auto groups = two_groups();
  groups[0] = {{{1, 0, 0, 2}, 4, 0.1}, {{0, 1, -1, 1}, 3, -0.5}, {{1, 1, 1, 0}, 4, 0.9}};  // 11, item 3: 8
  const colmat<double> est = store(f.m, groups);
  f.m.opt.nsampl = 200;
  std::vector<double> q1(8, -1);
  itemfitq1p(f.m.md, f.m.ps, f.m.opt, f.m.x.data(), est, caseview{}, q1.data());
  for (int i = 1; i <= 4; ++i) {
    const double g1 = q1[static_cast<std::size_t>((i - 1) * 2)], g2 = q1[static_cast<std::size_t>((i - 1) * 2 + 1)];
    EXPECT_TRUE(std::isfinite(g1) && std::isfinite(g2)) << i;
    if (i == 3)
      EXPECT_EQ(g1, 0.0);
    else
      EXPECT_NEAR(g1, reference(f, 1, i, groups[0], 10).q1, 1e-10 * g1) << i;
    EXPECT_NEAR(g2, reference(f, 2, i, groups[1], 10).q1, 1e-10 * g2) << i;
  }
}

// The sample check (20 persons per group over all groups, none with a frequency
// variable) and the dimension check, for each routine.
TEST(Itemfit, SampleAndDimensionChecks) {
  struct Case {
    int N, JFREQ, D;
    bool computed;
    std::string message;
  };
  const std::string few = " Too few Latent Traint! Item Fit Procedure Skipped!\n";
  const std::vector<Case> cases = {
      {39, 0, 1, false, few}, {40, 0, 1, true, ""}, {5, 1, 1, true, ""}, {100, 0, 2, false, ""}, {100, 0, 0, false, "dim"}};
  const std::string dim[3] = {" Dimension Error Detected in Yen's Q1 X^2 Item Fit!\n",
                              " Dimension Error Detected in Bock's X^2 Item Fit!\n",
                              " Dimension Error Detected in Mill's G^2 Item Fit!\n"};
  for (const auto& c : cases) {
    Four f(2);
    const colmat<double> est = store(f.m, two_groups());
    f.m.opt.nsampl = c.N;
    f.m.opt.frequencies = c.JFREQ != 0;
    f.m.md.D = c.D;
    for (int r = 0; r < 3; ++r) {
      std::vector<double> res(8, -1.0);
      std::ostringstream out;
      console_redirect(&out, nullptr);
      if (r == 0) itemfitq1p(f.m.md, f.m.ps, f.m.opt, f.m.x.data(), est, caseview{}, res.data());
      if (r == 1) itemfitbockp(f.m.md, f.m.ps, f.m.opt, f.m.x.data(), est, caseview{}, 10, res.data());
      if (r == 2) itemfitmillsp(f.m.md, f.m.ps, f.m.opt, f.m.x.data(), est, caseview{}, res.data());
      console_redirect(nullptr, nullptr);
      SCOPED_TRACE("N " + std::to_string(c.N) + " D " + std::to_string(c.D) + " routine " + std::to_string(r));
      EXPECT_EQ(out.str(), c.message == "dim" ? dim[r] : c.message);
      const bool any = std::any_of(res.begin(), res.end(), [](double v) { return v != 0.0; });
      EXPECT_EQ(any, c.computed);
      EXPECT_TRUE(std::none_of(res.begin(), res.end(), [](double v) { return v < 0.0; }));
    }
  }
  std::vector<double> res(8, -1.0);
  Four f(2);
  const colmat<double> est = store(f.m, two_groups());
  f.m.opt.nsampl = 1000;
  itemfitbockp(f.m.md, f.m.ps, f.m.opt, f.m.x.data(), est, caseview{}, 0, res.data());
  EXPECT_TRUE(std::all_of(res.begin(), res.end(), [](double v) { return v == 0.0; })) << "no intervals";
}

// Persons drawn from the model, each with its true trait as the estimate: every
// interval of a binary item adds about one degree of freedom, so the three
// statistics of ten intervals have means near 10.
TEST(Itemfit, SimulatedDataBehaveLikeChiSquares) {
  const int NI = 10, N = 2000, REPS = 20;
  Model m(std::vector<int>(NI, 12), std::vector<int>(NI, 2), 1, 1, 15);
  std::vector<double> a, b;
  for (int i = 1; i <= NI; ++i) {
    a.push_back(0.6 + 0.1 * i);
    b.push_back(-1.0 + 0.2 * i);
    m.free(i, m.b(2), b.back());
    m.free(i, m.a(1), a.back());
  }
  m.finish();
  std::mt19937_64 gen(3);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  double mean[3] = {0, 0, 0};
  const ifvariant vars[3] = {ifvariant::q1, ifvariant::bock, ifvariant::mills};
  for (int r = 0; r < REPS; ++r) {
    iymat IY;
    IY.resize(N, NI + 1);
    std::vector<double> theta(N);
    for (int p = 1; p <= N; ++p) {
      theta[static_cast<std::size_t>(p - 1)] = z(gen);
      for (int i = 1; i <= NI; ++i)
        IY(p, i) = u(gen) < logistic(a[static_cast<std::size_t>(i - 1)] * theta[static_cast<std::size_t>(p - 1)] - b[static_cast<std::size_t>(i - 1)]);
      IY(p, NI + 1) = 1;
    }
    for (int v = 0; v < 3; ++v) {
      std::vector<double> res(NI);
      intervalfit(m.md, vars[v], IY, m.x.data(), theta.data(), 10, res.data());
      for (double s : res) mean[v] += s / (NI * REPS);
    }
  }
  EXPECT_NEAR(mean[0], 10.0, 1.0) << "Q1";
  EXPECT_NEAR(mean[1], 10.0, 1.0) << "Bock";
  EXPECT_NEAR(mean[2], 10.0, 1.0) << "McKinley-Mills";
}

}  // namespace
