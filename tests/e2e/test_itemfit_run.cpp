// A whole run with EAP scores and the item-fit table: the table's statistics are
// recomputed here from the printed estimates: Q1 from the persons' posterior
// means cut into ten intervals, S-X^2 and S-G^2 from the summed-score
// distribution obtained by enumerating all 64 response patterns at every node,
// and the p-value from the closed form of the chi-square tail for even degrees
// of freedom.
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
    else if (line == "  ITEM  LABELS  DFS    YENQ1      BOCK  McKINLEY   T:S-X^2   P-VALUE   T:S-G^2") part = 2;
    else if (part == 1 && t.size() >= 5 && all_digits(t[0])) {
      m.B.push_back(std::stod(t[3]));
      m.a.push_back(std::stod(t[4]));
    } else if (part == 2 && t.size() == 9 && all_digits(t[0])) {
      std::vector<double> v;
      for (std::size_t k = 2; k < 9; ++k) v.push_back(std::stod(t[k]));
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
    EXPECT_NEAR(row[6], sg2, 0.006 + 0.01 * sg2);
    // Chi-square tail on 8 degrees of freedom: exp(-x/2) sum_{k<4} (x/2)^k / k!.
    const double h = row[4] / 2;
    EXPECT_NEAR(row[5], std::exp(-h) * (1 + h + h * h / 2 + h * h * h / 6), 0.0006);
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

}  // namespace
