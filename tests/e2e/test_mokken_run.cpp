// A Mokken run from the model file to the closing lines: with missing
// responses kept, the item coefficients printed equal those recomputed here
// pair by pair from the cases where both items are present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::NONE;

// H_i = sum_j cov_ij / sum_j covmax_ij over the cases where both items are
// present (-1 missing), covmax from both columns of those cases sorted.
std::vector<double> item_h(const std::vector<std::vector<int>>& x) {
  const std::size_t n = x.size(), k = x[0].size();
  std::vector<double> h(k);
  for (std::size_t i = 0; i < k; ++i) {
    double num = 0, den = 0;
    for (std::size_t j = 0; j < k; ++j) {
      if (j == i) continue;
      std::vector<double> a, b;
      for (std::size_t r = 0; r < n; ++r)
        if (x[r][i] >= 0 && x[r][j] >= 0) {
          a.push_back(x[r][i]);
          b.push_back(x[r][j]);
        }
      const double m = static_cast<double>(a.size());
      double ma = 0, mb = 0;
      for (std::size_t r = 0; r < a.size(); ++r) {
        ma += a[r] / m;
        mb += b[r] / m;
      }
      for (std::size_t r = 0; r < a.size(); ++r) num += (a[r] - ma) * (b[r] - mb) / m;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      for (std::size_t r = 0; r < a.size(); ++r) den += (a[r] - ma) * (b[r] - mb) / m;
    }
    h[i] = num / den;
  }
  return h;
}

TEST(MokkenRun, PrintsTheCoefficientsOfTheDataAndEndsNormally) {
  // Five items with categories 1..3 driven by one trait.
  std::mt19937_64 gen(3);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::vector<std::vector<int>> x;
  std::string data;
  for (int c = 0; c < 300; ++c) {
    const double t = z(gen);
    std::vector<int> row;
    for (int i = 0; i < 5; ++i) {
      int v = 1;
      for (double b : {-0.5 + 0.2 * i, 0.5 + 0.2 * i})
        if (u(gen) < 1.0 / (1.0 + std::exp(-2.0 * (t - b)))) ++v;
      // About one response in twelve is the excluded code 9: missing.
      if (u(gen) < 1.0 / 12.0) {
        row.push_back(-1);
        data += "9";
        continue;
      }
      row.push_back(v);
      data += std::to_string(v);
    }
    data += "\n";
    x.push_back(row);
  }
  const std::string model =
      "/TITLE\nMokken run\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=5;\nCASES=300;\nFORMAT=(5F1.0);\nMISSING=SK;\n"
      "/MODEL\nMOKKEN=ALL;\nESTIMATION=MOKKEN;\n/END\n";
  ModelRun run;
  run.go("m.inp", model, "m.dat", data);
  EXPECT_EQ(run.res.status, 0);
  const auto hi = item_h(x);
  std::string want;
  for (double h : hi) {
    char b[16];
    std::snprintf(b, sizeof b, "%9.3f", h);
    want += b;
  }
  const auto at = run.at("\n HI\n");
  ASSERT_NE(at, NONE) << run.listing;
  EXPECT_EQ(run.listing.substr(at + 5, want.size()), want);
  EXPECT_NE(run.at(" SCALE   1\n           ITEM "), NONE);
  EXPECT_GT(run.at("CPU time ="), at);  // the closing lines follow
}

}  // namespace

namespace {

// With one or two cases some coefficients are not numbers: each item whose
// coefficients are NaN is named with its cause (its responses are all the
// same), and a total that is NaN is named too; no other item is named.
TEST(MokkenRun, CoefficientsThatAreNotNumbersAreNamed) {
  const struct {
    std::vector<std::string> rows;
    std::vector<int> constant;  // items (1-based) whose responses are all the same
    bool totals;                // H and Z are not numbers
  } cases[] = {
      {{"12312"}, {1, 2, 3, 4, 5}, true},
      {{"12312", "13322"}, {1, 3, 5}, false},
      {{"12312", "13322", "22331"}, {3}, false},
  };
  for (const auto& c : cases) {
    std::string data;
    for (const auto& r : c.rows) data += r + "\n";
    const std::string model = "/TITLE\nfew cases\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=5;\nCASES=" +
                              std::to_string(c.rows.size()) +
                              ";\nFORMAT=(5F1.0);\n/MODEL\nMOKKEN=ALL;\nESTIMATION=MOKKEN;\n/END\n";
    ModelRun run;
    run.go("m.inp", model, "m.dat", data);
    EXPECT_EQ(run.res.status, 0) << c.rows.size();
    for (int i = 1; i <= 5; ++i) {
      const bool named = run.at(" *** NOTE *** ITEM" + std::to_string(i) +
                                ": HI OR ZI IS NOT A NUMBER (NaN): ITS ANSWERED RESPONSES ARE ALL THE SAME (NO VARIANCE).") != NONE;
      EXPECT_EQ(named, std::count(c.constant.begin(), c.constant.end(), i) == 1) << c.rows.size() << " item " << i;
    }
    EXPECT_EQ(run.at(" *** NOTE *** H OR Z IS NOT A NUMBER (NaN)") != NONE, c.totals) << c.rows.size();
    EXPECT_EQ(run.at("TOO FEW CASES"), NONE);
  }
}

}  // namespace
