// A Mokken run from the model file to the closing lines: the item coefficients
// printed equal those recomputed here from the data by sorting the columns.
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

// H_i = sum_j cov_ij / sum_j covmax_ij, covmax from both columns sorted.
std::vector<double> item_h(const std::vector<std::vector<int>>& x) {
  const std::size_t n = x.size(), k = x[0].size();
  std::vector<std::vector<double>> col(k, std::vector<double>(n));
  std::vector<double> mean(k, 0.0);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t r = 0; r < n; ++r) col[i][r] = x[r][i];
    for (double v : col[i]) mean[i] += v / n;
  }
  std::vector<std::vector<double>> sorted = col;
  for (auto& c : sorted) std::sort(c.begin(), c.end());
  std::vector<double> h(k);
  for (std::size_t i = 0; i < k; ++i) {
    double num = 0, den = 0;
    for (std::size_t j = 0; j < k; ++j) {
      if (j == i) continue;
      for (std::size_t r = 0; r < n; ++r) {
        num += (col[i][r] - mean[i]) * (col[j][r] - mean[j]) / n;
        den += (sorted[i][r] - mean[i]) * (sorted[j][r] - mean[j]) / n;
      }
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
      row.push_back(v);
      data += std::to_string(v);
    }
    data += "\n";
    x.push_back(row);
  }
  const std::string model =
      "/TITLE\nMokken run\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=5;\nCASES=300;\nFORMAT=(5F1.0);\n"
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
