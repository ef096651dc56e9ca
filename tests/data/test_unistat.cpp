// Item and trait moments against closed forms and hand-computed values.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/records.h"
#include "data/data_fixture.h"
#include "data/unistat.h"
#include "support/run_state.h"

using namespace vt;

namespace {

// Sample 1, 2, 3, 4, 10 by hand: mean 4, m2 = 50/5, m3 = 180/5, m4 = 1394/5.
constexpr double KNOWN_MEAN = 4.0;
constexpr double KNOWN_SD = 3.1622776601683795;     // sqrt(10)
constexpr double KNOWN_SKEW = 1.1384199576606167;   // 36 / 10^1.5
constexpr double KNOWN_KURT = -0.212;               // 278.8 / 100 - 3

class UnistatTest : public vt_test::DataTest {
 protected:
  std::vector<int32_t> IY, items;
  std::vector<double> cont, mean, skew, kurt, sd;
  std::vector<int32_t> continuous;
  std::string labels = std::string("ITEM1") + std::string(27, ' ') + "ITEM2" + std::string(27, ' ') +
                       "WEIGHT" + std::string(26, ' ');

  // Items in columns 1..ni, then the frequency column.
  void data(const std::vector<std::vector<int32_t>>& cols, const std::vector<int32_t>& freq = {}) {
    const auto n = static_cast<int32_t>(cols[0].size());
    const auto ni = static_cast<int32_t>(cols.size());
    pspe.NNN = n;
    pspe.IVB = ni;
    items.clear();
    for (int32_t j = 1; j <= ni; ++j) items.push_back(j);
    IY.assign(static_cast<std::size_t>(ni + 2) * n, 1);
    for (int32_t j = 0; j < ni; ++j)
      for (int32_t m = 0; m < n; ++m) IY[j * n + m] = cols[j][m];
    if (!freq.empty()) {
      irtset.JFREQ = 3;
      for (int32_t m = 0; m < n; ++m) IY[ni * n + m] = freq[m];
    }
  }
  void run() { unistat2(IY, items, cont, continuous, mean, skew, kurt, sd, pspe.IVB, labels); }
};

// Ten binary cases with seven 1s: the Bernoulli moments of p = 0.7.
TEST_F(UnistatTest, BinaryItem) {
  irtsta.MAXCAT = 2;
  data({{1, 1, 0, 1, 1, 0, 1, 1, 0, 1}});
  run();
  const double p = 0.7, q = 0.3;
  EXPECT_NEAR(mean[0], p, 1e-15);
  EXPECT_NEAR(sd[0], std::sqrt(p * q), 1e-15);
  EXPECT_NEAR(skew[0], (q - p) / std::sqrt(p * q), 1e-12);
  EXPECT_NEAR(kurt[0], (1.0 - 6.0 * p * q) / (p * q), 1e-12);
  EXPECT_TRUE(listed(" ITEM UNIVARIATE STATISTICS"));
  EXPECT_TRUE(listed("    ITEM       NAMES        MEAN        S.D.    SKEWNESS    KURTOSIS      SCORES"));
  EXPECT_TRUE(listed("       1  ITEM1           0.7000      0.4583     -0.8729     -1.2381           7"));
  EXPECT_EQ(mulgrp.NSUBJG(1), 10);
}

// A case of frequency 3 weighs as three cases.
TEST_F(UnistatTest, FrequencyWeights) {
  irtsta.MAXCAT = 2;
  data({{1, 0, 1}, {0, 1, 1}}, {3, 1, 2});
  run();
  const std::vector<double> w_mean = mean, w_sd = sd, w_skew = skew, w_kurt = kurt;
  EXPECT_EQ(mulgrp.NSUBJG(1), 6);
  EXPECT_TRUE(listed("       1  ITEM1           0.8333      0.3727     -1.7889      1.2000           5"));

  vt_test::reset_run();
  irtsta.MAXCAT = 2;
  data({{1, 1, 1, 0, 1, 1}, {0, 0, 0, 1, 1, 1}});
  run();
  for (int j = 0; j < 2; ++j) {
    EXPECT_NEAR(w_mean[j], mean[j], 1e-14);
    EXPECT_NEAR(w_sd[j], sd[j], 1e-14);
    EXPECT_NEAR(w_skew[j], skew[j], 1e-12);
    EXPECT_NEAR(w_kurt[j], kurt[j], 1e-12);
  }
}

// The hand-computed sample as an item (with missing values that must not count)
// and as a continuous variable (with a system-missing value).
TEST_F(UnistatTest, KnownSampleAndMissingValues) {
  irtsta.MAXCAT = 5;
  data({{1, 2, 999, 3, 4, 99999, 10}});
  tech2.NCONT = 1;
  continuous = {3};
  cont = {10.0, 1.0, 1.0e30, 2.0, 3.0, 4.0, 1.0e31};
  run();
  EXPECT_NEAR(mean[0], KNOWN_MEAN, 1e-14);
  EXPECT_NEAR(sd[0], KNOWN_SD, 1e-14);
  EXPECT_NEAR(skew[0], KNOWN_SKEW, 1e-13);
  EXPECT_NEAR(kurt[0], KNOWN_KURT, 1e-13);
  EXPECT_TRUE(listed("    ITEM       NAMES        MEAN        S.D.    SKEWNESS    KURTOSIS"));
  EXPECT_TRUE(listed("       1  ITEM1           4.0000      3.1623      1.1384     -0.2120"));
  EXPECT_TRUE(listed("       3  WEIGHT          4.0000      3.1623      1.1384     -0.2120"));
}

// No variance: skewness and kurtosis print as 0, never as NaN.
TEST_F(UnistatTest, ZeroVariance) {
  irtsta.MAXCAT = 2;
  data({{1, 1, 1}});
  tech2.NCONT = 1;
  continuous = {3};
  cont = {0.1, 0.1, 0.1};
  run();
  EXPECT_TRUE(listed("       1  ITEM1           1.0000      0.0000      0.0000      0.0000           3"));
  EXPECT_TRUE(listed("       3  WEIGHT          0.1000      0.0000      0.0000      0.0000"));
}

// Columns of every kind (binary and polytomous items with missing values and
// 999 markers, negative and large covariate values, a constant column, an
// unanswered one, values large enough that integer sums would not be exact in
// doubles), with and without frequency weights (zero weights among them): the
// moments are bit for bit those of the plain weighted chains over each
// column's valid values in case order, and the scores their weighted sums.
TEST_F(UnistatTest, ColumnsGiveTheBitsOfThePlainChains) {
  const int32_t n = 1001, nmiss = 1100000000;  // room for large valid values
  std::vector<std::vector<int32_t>> cols(9);
  std::vector<int32_t> freq, heavy;
  for (int32_t m = 0; m < n; ++m) {
    const int32_t h = (m * 7919 + 13) % 104729;  // a fixed scramble of the cases
    const bool gap = h % 11 == 0;
    cols[0].push_back(gap ? 999 : h % 3 == 0);
    cols[1].push_back(h % 13 == 0 ? nmiss : 1 + h % 5);
    cols[2].push_back(gap ? 999 : h % 641 - 300);
    cols[3].push_back(4);
    cols[4].push_back(h % 2 ? 999 : nmiss + 5);
    cols[5].push_back(gap ? 999 : 1073741000 + h % 700);
    cols[6].push_back(h % 17 == 0 ? 100000 : h % 2);  // 100000 is a value here
    cols[7].push_back(gap ? 999 : (h % 9) * (h % 9));
    cols[8].push_back(-cols[5].back());
    freq.push_back(h % 5 == 0 ? 0 : 1 + h % 4);
    heavy.push_back(h % 97 == 0 ? (1 << 30) - 1 : freq.back());
  }
  using Weights = const std::vector<int32_t>*;
  for (const Weights weights : {Weights{nullptr}, Weights{&freq}, Weights{&heavy}}) {
    SCOPED_TRACE(weights ? (weights == &freq ? "weighted" : "heavy weights") : "unweighted");
    vt_test::reset_run();
    irtsta.MAXCAT = 2;  // the scores column
    cpmode.NMISS = nmiss;
    data(cols, weights ? *weights : std::vector<int32_t>{});
    labels = std::string(32 * 10, ' ');
    run();
    const auto lines = vt_test::lines_of(listing());
    for (std::size_t j = 0; j < cols.size(); ++j) {
      SCOPED_TRACE(j);
      std::vector<double> xs, ws;
      // The weighted sum in long double (64-bit mantissa: exact here), which
      // a sum beyond the range of long long must show as asterisks.
      long double exact = 0;
      for (int32_t m = 0; m < n; ++m) {
        const int32_t r = cols[j][static_cast<std::size_t>(m)];
        if (r == 999 || r >= nmiss) continue;
        const int32_t w = weights ? (*weights)[static_cast<std::size_t>(m)] : 1;
        xs.push_back(r);
        ws.push_back(w);
        exact += static_cast<long double>(static_cast<long long>(r) * w);
      }
      const long long scores = exact >= 9.2e18L ? LLONG_MAX : exact <= -9.2e18L ? LLONG_MIN : static_cast<long long>(exact);
      const Moments want = moments(xs, ws);
      EXPECT_EQ(mean[j], want.mean);
      EXPECT_EQ(sd[j], want.sd);
      EXPECT_EQ(skew[j], want.skew);
      EXPECT_EQ(kurt[j], want.kurt);
      char end[32];
      std::snprintf(end, sizeof end, "%12lld", scores);
      if (std::string(end).size() > 12) std::snprintf(end, sizeof end, "%s", std::string(12, '*').c_str());
      char head[16];
      std::snprintf(head, sizeof head, "    %4d", static_cast<int>(j + 1));
      bool found = false;
      for (const auto& l : lines)
        found = found || (l.rfind(head, 0) == 0 && l.size() > 12 && l.substr(l.size() - 12) == end);
      EXPECT_TRUE(found) << head << " ... " << end;
    }
  }
}

// The trait summary: two groups, two traits; group 1 holds two patterns with
// frequencies 1 and 3, group 2 one pattern of frequency 2.
TEST_F(UnistatTest, TraitSummaryByGroup) {
  const std::vector<int32_t> pat = {0, 1, 1, /*freq*/ 1, 3, 2};
  const std::vector<double> theta = {-1.0, 1.0, 0.5, /*trait 2*/ 0.0, 2.0, 0.0};
  // Three patterns of one item; two patterns and four persons in group 1, one
  // pattern and two persons in group 2.
  unistat(theta, mean, skew, kurt, 2, pat, 3, 1, {2, 1}, {4, 2}, listing_writer());
  // Group 1 is a two-point distribution with p = 0.75 on its upper value.
  const double p = 0.75, q = 0.25;
  EXPECT_NEAR(mean[0], 0.5, 1e-15);
  EXPECT_NEAR(mean[2], 1.5, 1e-15);
  EXPECT_NEAR(skew[0], (q - p) / std::sqrt(p * q), 1e-12);
  EXPECT_NEAR(kurt[2], (1.0 - 6.0 * p * q) / (p * q), 1e-12);
  EXPECT_TRUE(listed("      SUMMARY STATISTICS FOR LATENT TRAIT(S)"));
  EXPECT_TRUE(listed("      GROUP     TRAIT        MEAN        S.D.    SKEWNESS    KURTOSIS"));
  EXPECT_TRUE(listed("          1         1      0.5000      0.8660     -1.1547     -0.6667"));
  EXPECT_TRUE(listed("                    2      1.5000      0.8660     -1.1547     -0.6667"));
  EXPECT_TRUE(listed("          2         1      0.5000      0.0000      0.0000      0.0000"));
  EXPECT_TRUE(listed("                    2      0.0000      0.0000      0.0000      0.0000"));
}

}  // namespace
