// Classical item analysis: counts, item-total correlations and start values
// against values computed here from their definitions (Pearson correlations by
// centred sums, normal quantiles by bisection of erfc), the quintile tables
// against hand counts, and the R matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "data/cia.h"
#include "data/data_fixture.h"
#include "data/getcat.h"
#include "support/run_state.h"

using namespace vt;

namespace {

// Published quantile of the standard normal distribution.
constexpr double Z30 = -0.5244005127080407;  // P(Z <= z) = 0.3

// Normal quantile by bisection of the distribution function.
double quantile(double p) {
  double lo = -40.0, hi = 40.0;
  for (int k = 0; k < 200; ++k) {
    const double m = 0.5 * (lo + hi);
    (0.5 * std::erfc(-m / std::sqrt(2.0)) < p ? lo : hi) = m;
  }
  return 0.5 * (lo + hi);
}
// The quantile the analysis uses is a rational approximation (error below
// 1e-7); a slope r / sqrt(1 - r^2) magnifies it by (1 + a^2)^1.5.
double slope_tol(double a) { return 1e-6 * std::pow(1.0 + a * a, 1.5); }
double density(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI); }

// Reference values of one item from its definitions, over the cases that
// answered it (value -1 = no response). v: recoded responses (binary 0/1 or
// polytomous 1..K); X: total scores; w: weights.
struct Ref {
  double tried = 0, rppl = 0, rpls = 0, a = 0;
  std::vector<double> b;
};
Ref reference(const std::vector<int>& v, const std::vector<double>& X, int K, const std::vector<double>& w = {}) {
  Ref r;
  double sw = 0, mx = 0, my = 0;
  auto wt = [&](size_t i) { return w.empty() ? 1.0 : w[i]; };
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] >= 0) {
      sw += wt(i);
      mx += wt(i) * X[i];
      my += wt(i) * v[i];
    }
  mx /= sw;
  my /= sw;
  double cxy = 0, cxx = 0, cyy = 0;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] >= 0) {
      cxy += wt(i) * (X[i] - mx) * (v[i] - my);
      cxx += wt(i) * (X[i] - mx) * (X[i] - mx);
      cyy += wt(i) * (v[i] - my) * (v[i] - my);
    }
  r.tried = sw;
  r.rppl = cxy / std::sqrt(cxx * cyy);
  const int lowest = K == 2 ? 0 : 1;
  double cum = 0, phi = 0;
  std::vector<double> z;
  for (int k = 0; k < K - 1; ++k) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == lowest + k) cum += wt(i);
    z.push_back(quantile(cum / sw));
    phi += density(z.back());
  }
  r.rpls = r.rppl * std::sqrt(cyy / sw) / phi;
  // Beyond 0.99 (single precision) the slope is 1.
  r.a = r.rpls > 0.9900000095367432 ? 1.0 : r.rpls / std::sqrt(1 - r.rpls * r.rpls);
  for (double zk : z) r.b.push_back(zk / r.rpls);
  return r;
}

class CiaTest : public vt_test::DataTest {
 protected:
  std::vector<int32_t> IY, items;
  std::vector<double> B0, S0, A0;
  int32_t N = 0, NI = 0;

  // Item columns (responses as the recoding leaves them), item categories K and
  // model type; optional case frequencies.
  void data(const std::vector<std::vector<int32_t>>& cols, const std::vector<int32_t>& K, int type,
            const std::vector<int32_t>& freq = {}) {
    NI = static_cast<int32_t>(cols.size());
    N = static_cast<int32_t>(cols[0].size());
    pspe.IVB = NI;
    pspe.NNN = N;
    facinf.NFACTR = 1;
    irtsta.MAXCAT = 0;
    items.clear();
    IY.assign(static_cast<size_t>(NI + 2) * N, 1);
    for (int32_t j = 0; j < NI; ++j) {
      items.push_back(j + 1);
      irtpa2.JITEMC(j + 1) = K[j];
      irtpa2.JPTYPE(j + 1) = type;
      irtsta.MAXCAT = std::max(irtsta.MAXCAT, K[j]);
      for (int32_t i = 0; i < N; ++i) IY[static_cast<size_t>(j) * N + i] = cols[j][i];
    }
    if (!freq.empty()) {
      irtset.JFREQ = NI + 1;
      for (int32_t i = 0; i < N; ++i) IY[static_cast<size_t>(NI) * N + i] = freq[i];
    }
  }
  void run() {
    const size_t cells = static_cast<size_t>(NI) * irtsta.MAXCAT;
    B0.assign(cells, -7.0);
    S0.assign(cells, -7.0);
    A0.assign(static_cast<size_t>(NI), -7.0);
    cia(IY, N, items, B0.data(), S0.data(), A0.data());
  }
  double b(int j, int k) const { return B0[static_cast<size_t>(k - 1) * NI + (j - 1)]; }
  // Total scores of items whose responses are all valid.
  static std::vector<double> totals(const std::vector<std::vector<int32_t>>& cols) {
    std::vector<double> X(cols[0].size(), 0.0);
    for (const auto& c : cols)
      for (size_t i = 0; i < c.size(); ++i) X[i] += c[i];
    return X;
  }
  // The listing lines after the line that starts with `head`.
  std::vector<std::string> after(const std::string& head, size_t n) {
    const auto all = vt_test::lines_of(listing());
    for (size_t k = 0; k < all.size(); ++k)
      if (all[k].rfind(head, 0) == 0) return {all.begin() + k + 1, all.begin() + std::min(all.size(), k + 1 + n)};
    return {};
  }
};

const std::vector<std::vector<int32_t>> BIN = {
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 1},  // 30% zeros
    {0, 1, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 1, 0, 0, 1, 1, 1, 1, 1},
};

// Binary items: TRIED, point-biserial, biserial, threshold probit / biserial and
// slope r / sqrt(1 - r^2), in the table the parameter pattern reads. Item 1's
// biserial exceeds 1, so its slope is 1.
TEST_F(CiaTest, BinaryItemsMatchTheirDefinitions) {
  data(BIN, {2, 2, 2}, 12);
  run();
  const auto X = totals(BIN);
  const auto rows = after("ITEM     TRIED       RPPL      RPLS         b_1         a_1", 3);
  ASSERT_EQ(rows.size(), 3u) << listing();
  EXPECT_TRUE(listed(std::string(42, ' ') + " BINARY 2PL MODEL"));
  for (int j = 1; j <= 3; ++j) {
    const Ref r = reference(std::vector<int>(BIN[j - 1].begin(), BIN[j - 1].end()), X, 2);
    EXPECT_NEAR(b(j, 1), r.b[0], 1e-6) << j;
    EXPECT_NEAR(A0[j - 1], r.a, slope_tol(r.a)) << j;
    EXPECT_EQ(b(j, 2), 0.0) << "the second column of a binary item stays 0";
    EXPECT_EQ(S0[j - 1], 0.0);
    char want[200];
    std::snprintf(want, sizeof want, "%4d  %8d  %10.3f%10.3f  %10.3f  %10.3f", j, 10, r.rppl, r.rpls, r.b[0], r.a);
    EXPECT_EQ(rows[j - 1], want);
  }
  // Item 1: 30% zeros, so its threshold is the published 30% quantile over the biserial.
  const Ref r1 = reference(std::vector<int>(BIN[0].begin(), BIN[0].end()), X, 2);
  EXPECT_NEAR(b(1, 1) * r1.rpls, Z30, 1e-7);
  // Total-score summary: scores 0 1 1 1 2 3 2 3 3 3 -> mean 1.9, variance 4.7 - 3.61.
  EXPECT_TRUE(listed("  N PERSONS         10"));
  EXPECT_TRUE(listed("  N ITEMS            3"));
  EXPECT_TRUE(listed("  MEAN         1.90000"));
  EXPECT_TRUE(listed("  VARIANCE     1.09000"));
  EXPECT_TRUE(listed("  SD           1.04403"));
  EXPECT_TRUE(listed("  MINIMUM      0.00000"));
  EXPECT_TRUE(listed("  MAXIMUM      3.00000"));
  EXPECT_TRUE(listed("  Point biserial and biserial are special cases of  RPPL and RPLS in binary data."));
}

// Graded items: the polyserial approximation r sd(y) / sum of densities at the
// cumulative thresholds, and one threshold per category boundary. The partial
// credit items of the same data get the same slope and thresholds from
// adjacent categories and the standardised mean scores.
TEST_F(CiaTest, PolytomousItemsGradedAndPartialCredit) {
  const std::vector<std::vector<int32_t>> cols = {
      {1, 1, 2, 2, 3, 3, 3, 2, 1, 3, 2, 3},
      {1, 2, 1, 2, 3, 3, 2, 3, 1, 2, 3, 3},
      {2, 1, 1, 3, 2, 3, 3, 3, 1, 1, 2, 3},
  };
  data(cols, {3, 3, 3}, 4);
  run();
  EXPECT_TRUE(listed(std::string(42, ' ') + " GRADED RESPONSE MODEL"));
  const auto X = totals(cols);
  std::vector<double> graded_a;
  for (int j = 1; j <= 3; ++j) {
    const Ref r = reference(std::vector<int>(cols[j - 1].begin(), cols[j - 1].end()), X, 3);
    EXPECT_NEAR(A0[j - 1], r.a, slope_tol(r.a)) << j;
    EXPECT_NEAR(b(j, 1), r.b[0], 1e-6) << j;
    EXPECT_NEAR(b(j, 2), r.b[1], 1e-6) << j;
    EXPECT_EQ(b(j, 3), 0.0);
    graded_a.push_back(A0[j - 1]);
  }

  data(cols, {3, 3, 3}, 2);
  run();
  EXPECT_TRUE(listed(std::string(42, ' ') + " PARTIAL CREDIT MODEL"));
  double mean = 0, var = 0;
  for (double x : X) mean += x / 12;
  for (double x : X) var += (x - mean) * (x - mean) / 12;
  for (int j = 1; j <= 3; ++j) {
    const Ref r = reference(std::vector<int>(cols[j - 1].begin(), cols[j - 1].end()), X, 3);
    EXPECT_DOUBLE_EQ(A0[j - 1], graded_a[j - 1]);
    for (int k = 1; k <= 2; ++k) {
      double nk = 0, nk1 = 0, sk = 0;
      for (int i = 0; i < 12; ++i) {
        if (cols[j - 1][i] == k) ++nk, sk += X[i];
        if (cols[j - 1][i] == k + 1) ++nk1, sk += X[i];
      }
      const double m = static_cast<float>(sk / (nk + nk1));
      const double want = -(quantile(nk1 / (nk + nk1)) / r.rpls + (m - mean) / std::sqrt(var));
      EXPECT_NEAR(b(j, k), want, 1e-6) << j << " " << k;
    }
  }
}

// Responses that are no category become missing; excluded codes stay; neither
// counts. Correlations are over the cases that answered the item.
TEST_F(CiaTest, MissingAndInvalidResponsesAreSkipped) {
  std::vector<std::vector<int32_t>> cols = {
      {1, 2, 3, 4, 1, 2, 3, 4, 7, 9, 999, 2},
      {2, 1, 4, 1, 3, 1, 2, 4, 2, 3, 4, 1},
  };
  data(cols, {4, 4}, 4);
  run();
  EXPECT_EQ(IY[8], MISSING_RESPONSE) << "7 is no category of a 4-category item";
  EXPECT_EQ(IY[9], 9) << "an excluded code stays";
  EXPECT_EQ(IY[10], MISSING_RESPONSE);
  std::vector<int> v1;
  for (int32_t y : cols[0]) v1.push_back(y >= 1 && y <= 4 ? y : -1);
  std::vector<double> X(12, 0.0);
  for (int i = 0; i < 12; ++i) X[i] = (v1[i] > 0 ? v1[i] : 0) + cols[1][i];
  const Ref r = reference(v1, X, 4);
  EXPECT_EQ(r.tried, 9.0);
  EXPECT_NEAR(A0[0], r.a, slope_tol(r.a));
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(b(1, k), r.b[k - 1], 1e-6);
  const auto rows = after("ITEM     TRIED", 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 14), "   1         9");
  EXPECT_EQ(rows[1].substr(0, 14), "   2        12");
}

// Slopes stay finite where the approximation leaves [-1, 1]: an item that
// decides the total score has a biserial above 1 (slope 1), an item against
// all others one below -1 (slope -1). An item without variance gets slope 1,
// threshold 0 and a note. Nothing is written past the C columns of the table.
TEST_F(CiaTest, SlopeCapsDegenerateItemsAndTableBounds) {
  const std::vector<int32_t> A = {0, 0, 0, 1, 1, 1, 1, 0, 1, 1};
  std::vector<int32_t> notA;
  for (int32_t y : A) notA.push_back(1 - y);
  data({A, notA, notA, notA, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, {2, 2, 2, 2, 2}, 12);
  run();
  // Total 3 - 2A: item 1 correlates -1 with it, items 2-4 +1.
  EXPECT_EQ(A0[0], -1.0);
  for (int j = 2; j <= 4; ++j) EXPECT_EQ(A0[j - 1], 1.0) << j;
  for (double v : B0) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(A0[4], 1.0);
  EXPECT_EQ(b(5, 1), 0.0);
  EXPECT_TRUE(listed(" *** NOTE *** ITEM   5 HAS NO VARIANCE IN ITS RESPONSES OR IN THE TOTAL SCORES OF ITS"
                     " RESPONDENTS: NO CORRELATIONS, START SLOPE 1.0"));

  // An item with unused codes has more categories (K = 5) than the table
  // columns (MAXCAT = 3): its thresholds stop at column 3.
  data({{1, 2, 5, 5, 1, 2, 2, 5}, {1, 2, 3, 3, 1, 1, 2, 3}}, {5, 3}, 4);
  irtsta.MAXCAT = 3;
  std::vector<double> buf(2 * 3 + 8, 123.0), s(2 * 3, 0.0), a(2, 0.0);
  cia(IY, N, items, buf.data(), s.data(), a.data());
  for (size_t k = 6; k < buf.size(); ++k) EXPECT_EQ(buf[k], 123.0) << k;
}

// A case of frequency f weighs as f cases: the results and the whole listing
// equal those of the expanded data.
TEST_F(CiaTest, FrequenciesWeighAsRepeatedCases) {
  irtsta.IQUINT = 1;
  irtsta.STADI = 1;
  const std::vector<std::vector<int32_t>> cols = {{0, 1, 1, 0, 1}, {1, 1, 0, 0, 999}, {0, 1, 1, 1, 1}};
  const std::vector<int32_t> freq = {3, 1, 2, 4, 2};
  data(cols, {2, 2, 2}, 12, freq);
  run();
  const auto wB = B0, wA = A0;
  const std::string wl = listing();

  vt::uclose_all();
  vt_test::reset_run();
  uopen(listing_unit(), listing_path, OpenStatus::New);
  irtsta.IQUINT = 1;
  irtsta.STADI = 1;
  // Each case repeated in place as often as its frequency says.
  std::vector<std::vector<int32_t>> expanded(3);
  for (size_t i = 0; i < freq.size(); ++i)
    for (int32_t f = 0; f < freq[i]; ++f)
      for (size_t j = 0; j < 3; ++j) expanded[j].push_back(cols[j][i]);
  data(expanded, {2, 2, 2}, 12);
  run();
  for (size_t k = 0; k < B0.size(); ++k) EXPECT_NEAR(B0[k], wB[k], 1e-12);
  for (size_t k = 0; k < A0.size(); ++k) EXPECT_NEAR(A0[k], wA[k], 1e-12);
  EXPECT_EQ(listing(), wl);
}

// Quintiles of 12 cases are 3, 3, 2, 2, 2; a tie on a boundary is split by case
// order. A binary item's monotonicity block has one line labelled 1 with the
// share of 1 responses per quintile, and AVG equals it. The R matrix parses as R.
TEST_F(CiaTest, QuintileTablesAndRMatrices) {
  // One item whose total score is its own response plus item 2's.
  const std::vector<int32_t> y1 = {0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1};
  const std::vector<int32_t> y2 = {0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
  // Totals: 0 0 0 1 1 1 1 2 2 2 2 2; sorted positions 3, 6, 8, 10 bound the quintiles.
  data({y1, y2}, {2, 2}, 12);
  irtsta.IQUINT = 1;
  misc.IRTEST = 1;
  const std::string rpath = dir.file("out.r");
  ASSERT_EQ(uopen(33, rpath, OpenStatus::Unknown), 0);
  run();
  EXPECT_FALSE(uopened(33)) << "the analysis closes the R output file";
  // Q1 = cases 1-3 (score 0); Q2 = cases 4-6 (score 1); Q3 = case 7 (score 1)
  // and case 8 (first score 2); Q4 = cases 9, 10; Q5 = cases 11, 12.
  const auto t = after("QUINTILE FREQUENCY INFORMATION", 12);
  ASSERT_GE(t.size(), 8u) << listing();
  EXPECT_EQ(t[0], "ITEM RESPONSE        Q1       Q2       Q3       Q4       Q5     FREQ  PERCENT");
  EXPECT_EQ(t[1], "   1        0         3        1        1        0        0        5    41.67");
  EXPECT_EQ(t[2], "            1         0        2        1        2        2        7    58.33");
  EXPECT_EQ(t[3], "         FREQ         3        3        2        2        2       12   100.00");
  EXPECT_EQ(t[4], "         MEAN     0.000    0.667    0.500    1.000    1.000");
  EXPECT_EQ(t[5], "");
  EXPECT_EQ(t[6], "Monotonicity1    0.0000   0.6667   0.5000   1.0000   1.0000     P>=1");
  EXPECT_EQ(t[7], "          AVG    0.0000   0.6667   0.5000   1.0000   1.0000");
  EXPECT_TRUE(listed("QUINTILE RANGE          Q1             Q2             Q3             Q4             Q5"));
  EXPECT_TRUE(listed("      LOW,HIGH  (    0,    0)  (    1,    1)  (    1,    2)  (    2,    2)  (    2,    2)"));
  const std::string r = vt_test::slurp(rpath);
  EXPECT_EQ(r.substr(0, r.find("X2")),
            "X1<-matrix(c(\n"
            "                0.0000,      0.6667,      0.5000,      1.0000,      1.0000,\n"
            "                0.0000,      0.6667,      0.5000,      1.0000,      1.0000),ncol=5,byrow=TRUE)\n");
}

// The O/U/I lines: omitted (a later item answered), unreached (no later item
// answered) and invalid responses, each with its share, the mean total score
// of its cases and its correlation with the total score.
TEST_F(CiaTest, NonresponseLines) {
  irtsta.STADI = 1;
  // Item 2: case 1 omits it, case 2 stops before it, case 3 gives code 5 (no category).
  data({{1, 1, 0, 1, 0, 1}, {999, 999, 5, 1, 0, 0}, {1, 999, 1, 0, 1, 1}}, {2, 2, 2}, 12);
  run();
  // Totals: 2 1 1 2 1 2; mean 1.5, sd 0.5.
  const auto t = after("   2         3", 3);
  ASSERT_EQ(t.size(), 3u) << listing();
  auto line = [](char c, double p, double m, double rho) {
    char s[100];
    std::snprintf(s, sizeof s, "%52s%c %10.3f%10.3f%10.3f", "", c, p, m, rho);
    return std::string(s);
  };
  const double pb = 1.0 / 6.0;  // one case each; r = (m - 1.5) / 0.5 * sqrt(p / (1 - p))
  EXPECT_EQ(t[0], line('O', pb, 2.0, 1.0 * std::sqrt(pb / (1 - pb))));
  EXPECT_EQ(t[1], line('U', pb, 1.0, -1.0 * std::sqrt(pb / (1 - pb))));
  EXPECT_EQ(t[2], line('I', pb, 1.0, -1.0 * std::sqrt(pb / (1 - pb))));
}

// At debug level 2 the start values are shown in slope-intercept form (a b and
// 1.7 a), while the tables keep the form the parameter pattern reads.
TEST_F(CiaTest, DebugDisplayLeavesTheTablesAlone) {
  data(BIN, {2, 2, 2}, 12);
  run();
  const auto B = B0, A = A0;
  print.IDEBUG = 2;
  data(BIN, {2, 2, 2}, 12);
  run();
  EXPECT_EQ(B0, B);
  EXPECT_EQ(A0, A);
  const auto t = after(" STARTING VALUES", 3);
  ASSERT_EQ(t.size(), 3u) << listing();
  for (int j = 1; j <= 3; ++j) {
    char want[80];
    std::snprintf(want, sizeof want, "%10.3f%10.3f%10.3f", A[j - 1] * B[j - 1], 0.0, 1.7000000476837158 * A[j - 1]);
    EXPECT_EQ(t[j - 1], want);
  }
}

// Ten or more thresholds: the header labels every column.
TEST_F(CiaTest, HeaderWithTenThresholds) {
  std::vector<int32_t> a, c;
  for (int i = 0; i < 22; ++i) {
    a.push_back(1 + i % 11);
    c.push_back(1 + (i * 7) % 11);
  }
  data({a, c}, {11, 11}, 4);
  run();
  std::string want = "ITEM     TRIED       RPPL      RPLS";
  for (int k = 1; k <= 10; ++k) want += "         b_" + std::to_string(k);
  want += "         a_1";
  EXPECT_TRUE(listed(want)) << listing();
}

}  // namespace
