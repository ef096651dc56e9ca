// A whole run with a STATISTICS section: the classical item table shows the
// counts, item-total correlations and start values computed here from the data
// (Pearson correlations, biserials with normal quantiles by bisection), the
// estimation starts from those values in the response functions' logistic form,
// and it ends at the same estimates as the run without STATISTICS.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_test::lines_of;

constexpr int NITEM = 6, NCASE = 400;

using namespace vt_e2e;

// The n lines after the first line equal to (or starting with) head.
std::vector<std::string> after(const std::string& listing, const std::string& head, std::size_t n) {
  const auto all = lines_of(listing);
  for (std::size_t k = 0; k < all.size(); ++k)
    if (all[k].rfind(head, 0) == 0)
      return {all.begin() + static_cast<long>(k) + 1,
              all.begin() + static_cast<long>(std::min(all.size(), k + 1 + n))};
  return {};
}

double quantile(double p) {
  double lo = -40.0, hi = 40.0;
  for (int k = 0; k < 200; ++k) {
    const double m = 0.5 * (lo + hi);
    (0.5 * std::erfc(-m / std::sqrt(2.0)) < p ? lo : hi) = m;
  }
  return 0.5 * (lo + hi);
}

// Binary 2PL responses of the six items, theta ~ N(0, 1).
std::vector<std::string> simulate(unsigned seed) { return vt_e2e::simulate(vt_e2e::TRUE6, NCASE, seed); }

struct CiaModelRun : ModelRun {
  void go(const std::string& extra, const std::string& data) {
    ModelRun::go("m.inp",
                 "/TITLE\nsix binary items\n/SPECIFICATION\nDATA='s.dat';\nVARIABLES=6;\nCASES=" +
                     std::to_string(NCASE) + ";\nFORMAT=(6F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n" +
                     extra + "/END\n",
                 "s.dat", data);
  }
};

// The item rows of the parameter table: intercept B_1 and slope a_1.
std::vector<std::vector<double>> estimates(const std::string& listing) {
  std::vector<std::vector<double>> rows;
  for (const auto& l : after(listing, "    ITEM  NAMES     TYPE", NITEM)) {
    const auto t = tokens(l);
    if (t.size() >= 5) rows.push_back({std::stod(t[3]), std::stod(t[4])});
  }
  return rows;
}

TEST(CiaRun, ClassicalTableAndStartValues) {
  const auto rows = simulate(29);
  const std::string data = joined(rows);

  CiaModelRun stats;
  stats.go("/STATISTICS\nCO=YES;\n/PRINT\nLE=2;\n", data);
  ASSERT_EQ(stats.res.status, 0) << stats.res.out;
  CiaModelRun plain;
  plain.go("", data);
  ASSERT_EQ(plain.res.status, 0) << plain.res.out;
  EXPECT_EQ(plain.listing.find("CLASSICAL ITEM ANALYSIS"), NONE);

  // The classical table, against the data.
  const auto table = after(stats.listing, "ITEM     TRIED       RPPL      RPLS         b_1         a_1", NITEM);
  ASSERT_EQ(table.size(), static_cast<std::size_t>(NITEM)) << stats.listing;
  EXPECT_NE(stats.listing.find("\n" + std::string(42, ' ') + " BINARY 2PL MODEL\n"), NONE);
  std::vector<double> X(NCASE, 0.0);
  for (int i = 0; i < NCASE; ++i)
    for (int j = 0; j < NITEM; ++j) X[i] += rows[i][j] - '0';
  const auto starts = after(stats.listing, " START VALUES", NITEM);
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(NITEM)) << stats.listing;
  for (int j = 0; j < NITEM; ++j) {
    double p1 = 0, mx = 0;
    for (int i = 0; i < NCASE; ++i) {
      p1 += (rows[i][j] - '0') / double(NCASE);
      mx += X[i] / NCASE;
    }
    double cxy = 0, cxx = 0;
    for (int i = 0; i < NCASE; ++i) {
      cxy += (X[i] - mx) * ((rows[i][j] - '0') - p1);
      cxx += (X[i] - mx) * (X[i] - mx);
    }
    const double sy = std::sqrt(p1 * (1 - p1));
    const double rpb = cxy / std::sqrt(cxx * NCASE) / sy;
    const double z = quantile(1 - p1);
    const double rbis = rpb * sy / (std::exp(-0.5 * z * z) / std::sqrt(2 * M_PI));
    const double a = rbis / std::sqrt(1 - rbis * rbis), b = z / rbis;
    const auto t = tokens(table[j]);
    ASSERT_EQ(t.size(), 6u) << table[j];
    EXPECT_EQ(t[0], std::to_string(j + 1));
    EXPECT_EQ(t[1], std::to_string(NCASE));
    EXPECT_NEAR(std::stod(t[2]), rpb, 6e-4) << table[j];
    EXPECT_NEAR(std::stod(t[3]), rbis, 6e-4) << table[j];
    EXPECT_NEAR(std::stod(t[4]), b, 6e-4) << table[j];
    EXPECT_NEAR(std::stod(t[5]), a, 6e-4) << table[j];
    // The estimation starts at intercept 1.7 a b and slope 1.7 a (slots 3 and 5).
    const auto s = tokens(starts[j]);
    ASSERT_EQ(s.size(), 5u) << starts[j];
    EXPECT_NEAR(std::stod(s[2]), 1.7 * a * b, 0.006) << starts[j];
    EXPECT_NEAR(std::stod(s[4]), 1.7 * a, 0.006) << starts[j];
  }

  // Both runs end at the same estimates.
  const auto es = estimates(stats.listing), ep = estimates(plain.listing);
  ASSERT_EQ(es.size(), static_cast<std::size_t>(NITEM)) << stats.listing;
  ASSERT_EQ(ep.size(), static_cast<std::size_t>(NITEM)) << plain.listing;
  for (int j = 0; j < NITEM; ++j) {
    EXPECT_NEAR(es[j][0], ep[j][0], 0.002) << j + 1;
    EXPECT_NEAR(es[j][1], ep[j][1], 0.002) << j + 1;
  }
}

}  // namespace
