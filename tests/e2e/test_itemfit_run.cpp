// A whole run with EAP scores and the item-fit table: the table's statistics are
// recomputed here from the printed estimates: Q1 from the persons' posterior
// means cut into ten intervals, S-X^2 and S-G^2 from the summed-score
// distribution obtained by enumerating all 64 response patterns at every node,
// and the p-value from the closed forms of the chi-square tail on the score
// groups in the sum less the item's parameters. LSAT6 checks the p-values on 2
// degrees of freedom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_test::lines_of;

constexpr int NI = 6, N = 400;

using namespace vt_e2e;

// The default grid, shared by the recomputations below.
const Grid G;
const std::vector<double>& X = G.x;
const std::vector<double>& W = G.w;

// P(chi-square_df > x) in closed form: even df exp(-x/2) sum_{k<df/2} (x/2)^k/k!,
// odd df erfc(sqrt(x/2)) + sqrt(2x/pi) exp(-x/2) sum_{k<(df-1)/2} x^k / (3*5*..*(2k+1)).
double chi_tail(double x, int df) {
  if (df % 2 == 0) {
    double t = 1, s = 0;
    for (int k = 0; k < df / 2; ++k) {
      s += t;
      t *= x / 2 / (k + 1);
    }
    return std::exp(-x / 2) * s;
  }
  double t = 1, s = 0;
  for (int k = 0; k < (df - 1) / 2; ++k) {
    s += t;
    t *= x / (2 * k + 3);
  }
  return std::erfc(std::sqrt(x / 2)) + std::sqrt(2 * x / M_PI) * std::exp(-x / 2) * s;
}

TEST(ItemfitRun, ChiSquareTailClosedForms) {
  // Tabled upper points: chi-square_1 3.841, _3 7.815, _4 9.488, _5 11.070 at 0.05.
  EXPECT_NEAR(chi_tail(3.841, 1), 0.05, 1e-4);
  EXPECT_NEAR(chi_tail(7.815, 3), 0.05, 1e-4);
  EXPECT_NEAR(chi_tail(9.488, 4), 0.05, 1e-4);
  EXPECT_NEAR(chi_tail(11.070, 5), 0.05, 1e-4);
}

double eap(const TwoPl& m, const std::string& pat) {
  double S = 0, T = 0;
  for (std::size_t k = 0; k < X.size(); ++k) {
    double l = W[k];
    for (int j = 0; j < NI; ++j) l *= pat[static_cast<std::size_t>(j)] == '1' ? m.p(j, X[k]) : 1 - m.p(j, X[k]);
    S += l;
    T += l * X[k];
  }
  return T / S;
}

TEST(ItemfitRun, TableAgainstRecomputation) {
  const std::vector<std::string> rows = simulate(TRUE6, N, 17);
  ModelRun run;
  run.go("m.inp",
         "/TITLE\nitem fit\n/SPECIFICATION\nDATA='s.dat';\nVARIABLES=6;\nCASES=400;\nFORMAT=(6F1.0);\n"
         "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTR=EAP;\n/END\n",
         "s.dat", joined(rows));
  const auto& res = run.res;
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.out.find("Item fit: not available yet."), std::string::npos);
  const std::string& listing = run.listing;

  // Estimates and the item-fit rows.
  TwoPl m;
  std::vector<std::vector<double>> fit;
  int part = 0;
  std::string prev;
  for (const auto& line : lines_of(listing)) {
    const auto t = tokens(line);
    // Only the main table (the derived tables follow it).
    const bool main = prev.find("LOGISTIC METRIC") != std::string::npos;
    prev = line;
    if (line.find("ITEM  NAMES     TYPE") != std::string::npos) part = main ? 1 : 0;
    else if (line == "  ITEM  LABELS  DFS    YENQ1      BOCK  McKINLEY   T:S-X^2  S-DF   P-VALUE   T:S-G^2") part = 2;
    else if (part == 1 && t.size() >= 5 && all_digits(t[0])) {
      m.B.push_back(std::stod(t[3]));
      m.a.push_back(std::stod(t[4]));
    } else if (part == 2 && t.size() == 10 && all_digits(t[0])) {
      std::vector<double> v;
      for (std::size_t k = 2; k < 10; ++k) v.push_back(std::stod(t[k]));
      fit.push_back(v);
    } else if (part == 1 && !m.B.empty()) part = 0;
  }
  ASSERT_EQ(m.B.size(), std::size_t(NI)) << listing;
  ASSERT_EQ(fit.size(), std::size_t(NI)) << listing;

  // Model tables of the summed score: every pattern at every node.
  const int MAXS = NI;
  std::vector<double> SUMF(MAXS + 1, 0.0), J(NI * (MAXS + 1) * 2, 0.0);
  for (std::size_t k = 0; k < X.size(); ++k)
    for (int bits = 0; bits < 64; ++bits) {
      double pr = W[k];
      int s = 0;
      for (int j = 0; j < NI; ++j) {
        const int y = bits >> j & 1;
        pr *= y ? m.p(j, X[k]) : 1 - m.p(j, X[k]);
        s += y;
      }
      SUMF[static_cast<std::size_t>(s)] += pr;
      for (int j = 0; j < NI; ++j) J[static_cast<std::size_t>((j * (MAXS + 1) + s) * 2 + (bits >> j & 1))] += pr;
    }
  // Persons by score and by their posterior mean.
  std::vector<double> NOBS(MAXS + 1, 0.0), O(J.size(), 0.0);
  std::vector<std::pair<double, std::string>> persons;
  std::map<std::string, double> th;
  for (const auto& r : rows) {
    const int s = static_cast<int>(std::count(r.begin(), r.end(), '1'));
    NOBS[static_cast<std::size_t>(s)] += 1;
    for (int j = 0; j < NI; ++j) O[static_cast<std::size_t>((j * (MAXS + 1) + s) * 2 + (r[static_cast<std::size_t>(j)] == '1'))] += 1;
    if (!th.count(r)) th[r] = eap(m, r);
    persons.emplace_back(th[r], r);
  }
  std::stable_sort(persons.begin(), persons.end(), [](const auto& u1, const auto& u2) { return u1.first < u2.first; });

  for (int j = 0; j < NI; ++j) {
    SCOPED_TRACE("item " + std::to_string(j + 1));
    const auto& row = fit[static_cast<std::size_t>(j)];
    EXPECT_EQ(row[0], 8.0) << "10 less the intercept and the slope";
    double sx2 = 0, sg2 = 0;
    for (int s = 1; s < MAXS; ++s)
      for (int c = 0; c < 2; ++c) {
        const std::size_t at = static_cast<std::size_t>((j * (MAXS + 1) + s) * 2 + c);
        const double o = O[at] / NOBS[static_cast<std::size_t>(s)], e = J[at] / SUMF[static_cast<std::size_t>(s)];
        sx2 += NOBS[static_cast<std::size_t>(s)] * (o - e) * (o - e) / e;
        if (o > 0) sg2 += 2 * NOBS[static_cast<std::size_t>(s)] * o * std::log(o / e);
      }
    EXPECT_NEAR(row[4], sx2, 0.006 + 0.01 * sx2);
    EXPECT_NEAR(row[7], sg2, 0.006 + 0.01 * sg2);
    // S-DF and the p-value: the score groups 1..5 with persons less 2 parameters.
    int groups = 0;
    for (int s = 1; s < MAXS; ++s) groups += NOBS[static_cast<std::size_t>(s)] > 0;
    EXPECT_EQ(row[5], std::max(1, groups - 2));
    EXPECT_NEAR(row[6], chi_tail(row[4], std::max(1, groups - 2)), 0.0006 + 0.003 * row[6]);
    // Q1: ten intervals of 40 persons in posterior-mean order.
    double q1 = 0;
    for (int k = 0; k < 10; ++k) {
      double mean = 0, o1 = 0;
      for (int c = 40 * k; c < 40 * (k + 1); ++c) {
        mean += persons[static_cast<std::size_t>(c)].first / 40;
        o1 += (persons[static_cast<std::size_t>(c)].second[static_cast<std::size_t>(j)] == '1') / 40.0;
      }
      const double e1 = m.p(j, mean);
      q1 += 40 * ((o1 - e1) * (o1 - e1) / e1 + (o1 - e1) * (o1 - e1) / (1 - e1));
    }
    EXPECT_NEAR(row[1], q1, 0.006 + 0.01 * q1);
    // Bock's and the McKinley-Mills statistics are on the same scale.
    EXPECT_GT(row[2], 0.0);
    EXPECT_GT(row[3], 0.0);
  }
}

// LSAT6 (1,000 persons, 5 items) by its pattern frequencies: every item's
// S-X^2 sums over the scores 1..4, so its p-value is the chi-square tail on
// 4 - 2 = 2 degrees of freedom, exp(-x/2); the DFS column keeps 10 - 2.
TEST(ItemfitRun, Lsat6PValuesOnTwoDegreesOfFreedom) {
  static constexpr int FREQ[32] = {3,  6,  2,  11, 1,  1,  3,  4,  1,  8,  0,  16,  0,  3,  2,  15,
                                   10, 29, 14, 81, 3,  28, 15, 80, 16, 56, 21, 173, 11, 61, 28, 298};
  std::vector<std::string> rows;
  for (int p = 0; p < 32; ++p) {
    std::string r;
    for (int j = 4; j >= 0; --j) r += (p >> j & 1) ? '1' : '0';
    for (int c = 0; c < FREQ[p]; ++c) rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 1000u);
  ModelRun run;
  run.go("m.inp",
         "/TITLE\nLSAT6\n/SPECIFICATION\nDATA='l.dat';\nVARIABLES=5;\nCASES=1000;\nFORMAT=(5F1.0);\n"
         "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTR=EAP;\n/END\n",
         "l.dat", joined(rows));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const std::string& listing = run.listing;
  int part = 0, seen = 0;
  for (const auto& line : lines_of(listing)) {
    const auto t = tokens(line);
    if (line == "  ITEM  LABELS  DFS    YENQ1      BOCK  McKINLEY   T:S-X^2  S-DF   P-VALUE   T:S-G^2") part = 1;
    else if (part == 1 && t.size() == 10 && all_digits(t[0])) {
      SCOPED_TRACE(line);
      ++seen;
      EXPECT_EQ(t[2], "8");
      EXPECT_EQ(t[7], "2");
      const double x = std::stod(t[6]), p = std::stod(t[8]);
      EXPECT_GT(x, 0.0);
      // The printed statistic is rounded to 0.005: exp(-x/2) moves by at most p * 0.0025.
      EXPECT_NEAR(p, std::exp(-x / 2), 0.0006 + 0.003 * p);
    } else if (part == 1) {
      EXPECT_EQ(line, "  NOTE: DFS IS FOR YENQ1, BOCK, McKINLEY: 10 INTERVALS x (CATEGORIES - 1) - FREE ITEM PARAMETERS"
                      " (AT LEAST 1)");
      break;
    }
  }
  EXPECT_EQ(seen, 5) << listing;
}

}  // namespace
