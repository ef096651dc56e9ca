// Q3 residual correlations: pcorr against a pairwise Pearson correlation
// written here, the residuals and the printed matrix of a two-group run
// against EAP estimates and expected scores computed here by direct sums over
// the nodes from the model formulas, and the column blocks of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "scoring/eap.h"
#include "scoring/q3.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

// Stands for a missing response in the columns built here. NaN compares unequal even to itself, so
// the tests below look for it with std::isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Pearson correlation of two columns over the rows where both are present.
double pearson(const std::vector<double>& u, const std::vector<double>& v) {
  // One pass gathers the raw sums over the shared rows, and n counts those rows, so each pair gets
  // its own n, means and variances. With no shared row the quotient is 0/0, which is NaN.
  long double n = 0, su = 0, sv = 0, suu = 0, svv = 0, suv = 0;
  for (std::size_t k = 0; k < u.size(); ++k)
    if (!std::isnan(u[k]) && !std::isnan(v[k])) {
      n += 1;
      su += u[k];
      sv += v[k];
      suu += u[k] * u[k];
      svv += v[k] * v[k];
      suv += u[k] * v[k];
    }
  return static_cast<double>((n * suv - su * sv) / std::sqrt((n * suu - su * su) * (n * svv - sv * sv)));
}

// Packs 0-based columns into the 1-based matrix pcorr takes. The first column sets the row count,
// so there must be at least one column and none may be shorter than the first.
colmat<double> matrix(const std::vector<std::vector<double>>& cols) {
  colmat<double> R;
  R.resize(static_cast<int>(cols[0].size()), static_cast<int>(cols.size()));
  for (int j = 1; j <= R.cols; ++j)
    for (int p = 1; p <= R.rows; ++p) R(p, j) = cols[j - 1][p - 1];
  return R;
}

TEST(Q3, PcorrPairwiseWithShift) {
  std::mt19937 gen(3);
  std::normal_distribution<double> z;
  const int N = 40;
  std::vector<std::vector<double>> cols(4, std::vector<double>(N));
  // The common factor f ties items 1, 2 and 4 together, item 4 with the opposite sign, so positive
  // and negative correlations are both tested.
  for (int p = 0; p < N; ++p) {
    const double f = z(gen);
    cols[0][p] = f + z(gen);
    cols[1][p] = 0.5 * f + z(gen);
    cols[2][p] = 2.5;  // no variance
    cols[3][p] = -f + 0.3 * z(gen);
  }
  // The gaps lie in different rows, so the pairs keep different counts: items 1 and 2 share 39
  // rows, items 1 and 4 share 38, items 2 and 4 share 37. Dropping incomplete rows for all pairs
  // alike would give other values.
  cols[1][4] = cols[3][7] = cols[3][8] = NaN;  // missing responses
  std::vector<double> Q3;
  pcorr(matrix(cols), Q3);
  ASSERT_EQ(Q3.size(), 10u);
  // The lower triangle is stored row by row with its diagonal, so j must not exceed i. For example
  // (3, 2) is at 3 + 2 - 1 = 4 and (4, 1) at 6 + 1 - 1 = 6.
  auto at = [&](int i, int j) { return Q3[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; };
  // The constant comes from all 40 rows, 1/37, even for pairs that share fewer. It is added to the
  // diagonal too, which is therefore about 1.027.
  const double shift = 1.0 / (N - 3);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= i; ++j) {
      // Item 3 is constant, so its correlations are undefined and must come back as NaN, its own
      // diagonal entry included.
      if (i == 3 || j == 3) {
        EXPECT_TRUE(std::isnan(at(i, j))) << i << "," << j;
        continue;
      }
      const double r = i == j ? 1.0 : pearson(cols[i - 1], cols[j - 1]);
      EXPECT_NEAR(at(i, j), r + shift, 1e-12) << i << "," << j;
    }
  // Recoding an item by a constant changes nothing.
  auto moved = cols;
  for (auto& v : moved[0]) v += 1.0;
  std::vector<double> Q3b;
  pcorr(matrix(moved), Q3b);
  for (std::size_t k = 0; k < Q3.size(); ++k) {
    // A NaN is near nothing, itself included, so the entries of item 3 have to be passed over.
    if (!std::isnan(Q3[k])) {
      EXPECT_NEAR(Q3b[k], Q3[k], 1e-12);
    }
  }
  // Three persons: no constant (it would divide by zero).
  std::vector<double> Q3c;
  // By hand, n = 3 and the sums are 7, 6, 21, 14 and 15, so r = (45 - 42) / sqrt(14 * 6), about
  // 0.327. Index 1 is the pair (2, 1) and index 0 the first diagonal entry.
  pcorr(matrix({{1, 2, 4}, {1, 3, 2}}), Q3c);
  EXPECT_NEAR(Q3c[1], pearson({1, 2, 4}, {1, 3, 2}), 1e-12);
  EXPECT_NEAR(Q3c[0], 1.0, 1e-12);
}

// Three 2PL items and a 3-category partial-credit item in two groups; group 2
// has mean -0.3, s.d. 1.2 and intercepts shifted by 0.25.
struct TwoGroupQ3 : Mixed, PersonRows {
  double mu[2] = {0.0, -0.3}, sd[2] = {1.0, 1.2};
  TwoGroupQ3() : Mixed(2) {
    m.group_scale(2, mu[1], sd[1]);
    m.finish();
    std::mt19937 gen(11);
    const int n[2] = {45, 30};
    for (int g = 1; g <= 2; ++g) {
      std::vector<std::vector<int32_t>> rows;
      for (int c = 0; c < n[g - 1]; ++c) {
        // A braced list is evaluated left to right, so the draws reach the items in a fixed order
        // and the data repeat from run to run. Items 1 to 3 are coded 0/1, item 4 is coded 1 to 3.
        std::vector<int32_t> r{static_cast<int32_t>(gen() % 2), static_cast<int32_t>(gen() % 2),
                               static_cast<int32_t>(gen() % 2), static_cast<int32_t>(1 + gen() % 3)};
        // The eighth case of each group misses item 2; residuals() reads 999 as missing.
        if (c == 7) r[1] = 999;
        rows.push_back(r);
      }
      group(rows, g);
    }
    place(m);
  }
  // Probability of 0-based response y of item i in group g at theta.
  long double prob(int i, int g, long double th, int y) const {
    // The shift is subtracted along with the intercept, so at the same theta group 2 has the lower
    // chance of a 1 on items 1 to 3.
    const long double sh = 0.25L * (g - 1);
    if (i <= 3) {
      const long double p = bin_upper(a[i - 1] * th - (b[i - 1] + sh));
      return floor3(y == 1 ? p : 1 - p);
    }
    // Category 0 is the reference with exponent 0, and category y has slope y times a. Each upper
    // category has its own intercept, and both move by sh.
    const long double z[3] = {0, a[3] * th - (gb[0] + sh), 2 * a[3] * th - (gb[1] + sh)};
    return floor3(std::exp(z[y]) / (std::exp(z[0]) + std::exp(z[1]) + std::exp(z[2])));
  }
  // Residual columns computed here.
  std::vector<std::vector<double>> residuals() const {
    std::vector<std::vector<double>> cols(4);
    const probfn P = [this](int i, int g, const double* th, int y) { return prob(i, g, th[0], y); };
    for (std::size_t c = 0; c < persons.size(); ++c) {
      const int g = pgroup[c];
      std::vector<int> y;
      for (int i = 0; i < 4; ++i) {
        const int v = persons[c][static_cast<std::size_t>(i)];
        // Responses become 0-based to match prob(), so item 4's codes 1 to 3 turn into 0 to 2, and
        // -1 marks a missing one.
        y.push_back(v == 999 ? -1 : (i == 3 ? v - 1 : v));
      }
      const long double th = direct(m, P, y, g, mu[g - 1], sd[g - 1], 1)[0];
      for (int i = 1; i <= 4; ++i) {
        long double e = 0;
        // The expected score is the sum of k P(k); k = 0 adds nothing and is left out. With
        // probabilities 0.2, 0.5 and 0.3 it is 1.1, and a response of 2 leaves a residual of 0.9.
        for (int k = 1; k < (i == 4 ? 3 : 2); ++k) e += k * prob(i, g, th, k);
        cols[static_cast<std::size_t>(i - 1)].push_back(y[static_cast<std::size_t>(i - 1)] < 0 ? NaN : static_cast<double>(y[static_cast<std::size_t>(i - 1)] - e));
      }
    }
    return cols;
  }
};

TEST(Q3, TwoGroupRunAgainstDirectComputation) {
  TwoGroupQ3 r;
  const auto cols = r.residuals();
  vt_test::TempDir dir;
  const std::string name = dir.file("out.lst");
  ASSERT_EQ(uopen(3, name, OpenStatus::New), 0);
  Cases cs(r.persons);
  iymat IY;
  q3pair(r.m.md, r.m.ps, r.m.opt, r.m.x.data(), r.m.ivar.data(), r.m.labels.data(), cs.view());
  uclose(3);
  const auto L = vt_test::lines_of(vt_test::slurp(name));

  // The printed lower triangle.
  std::size_t at = 0;
  while (at < L.size() && L[at] != "  Yen's Q3 CORRELATIONS") ++at;
  // The heading is two lines below the title and the four item rows follow it. If the title is not
  // found, at equals L.size() and the test stops here instead of reading past the end.
  ASSERT_LT(at + 6, L.size());
  EXPECT_EQ(L[at + 2].substr(0, 24), std::string(14, ' ') + "ITEM1     ");
  const double shift = 1.0 / (75 - 3);
  for (int i = 1; i <= 4; ++i) {
    std::istringstream s(L[at + 2 + static_cast<std::size_t>(i)]);
    std::string lab;
    s >> lab;
    EXPECT_EQ(lab, "ITEM" + std::to_string(i));
    for (int j = 1; j <= i; ++j) {
      double v = 0;
      ASSERT_TRUE(s >> v) << L[at + 2 + static_cast<std::size_t>(i)];
      const double want = (i == j ? 1.0 : pearson(cols[static_cast<std::size_t>(i - 1)], cols[static_cast<std::size_t>(j - 1)])) + shift;
      // The table prints two decimals, so a value can be off by 0.005 from rounding alone; the
      // rest is slack.
      EXPECT_NEAR(v, want, 0.0051) << i << "," << j;
    }
  }
  // The residuals themselves, at the compute-only estimates.
  colmat<double> est, se;
  std::vector<char> lab(r.m.labels.begin(), r.m.labels.end());
  {
    vt_test::TempDir d2;
    ASSERT_EQ(uopen(3, d2.file("x.lst"), OpenStatus::New), 0);
    apabili(r.m.md, r.m.ps, r.m.opt, r.m.x.data(), est, se, cs.view(), r.m.ivar.data(), lab.data(), 1);
    uclose(3);
  }
  colmat<double> RES;
  // The residuals are taken at est, so apabili has to fill it first. This check is far tighter
  // than the printed table allows.
  q3residuals(r.m.md, r.m.opt, r.m.x.data(), est, cs.view(), RES);
  ASSERT_EQ(RES.rows, 75);
  for (int c = 1; c <= 75; ++c)
    for (int i = 1; i <= 4; ++i) {
      const double w = cols[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c - 1)];
      if (std::isnan(w))
        EXPECT_TRUE(std::isnan(RES(c, i)));
      else
        EXPECT_NEAR(RES(c, i), w, 1e-9) << c << "," << i;
    }
}

// Level 3 traces the first ten and last ten persons, 1 to 10 and 66 to 75, while level 4 must give
// no such lines. The residual rows are expected at both levels.
TEST(Q3, DebugTraces) {
  for (int level : {3, 4}) {
    TwoGroupQ3 r;
    r.m.md.debug = level;
    vt_test::TempDir dir;
    ASSERT_EQ(uopen(3, dir.file("d.lst"), OpenStatus::New), 0);
    Cases cs(r.persons);
    q3pair(r.m.md, r.m.ps, r.m.opt, r.m.x.data(), r.m.ivar.data(), r.m.labels.data(), cs.view());
    uclose(3);
    const auto L = vt_test::lines_of(vt_test::slurp(dir.file("d.lst")));
    std::vector<int> traced;
    int rows = 0;
    bool in = false;
    for (const auto& l : L) {
      if (l.rfind("I=", 0) == 0) traced.push_back(std::stoi(l.substr(2, 5)));
      // Rows are counted from this heading to the title of the correlation table, blank lines left
      // out.
      if (l == "<Q3PAIR> RESIDUALS IN 30 SAMPLES") in = true;
      else if (in && l.find("Yen") != std::string::npos) in = false;
      else if (in && !l.empty()) ++rows;
    }
    std::vector<int> want;
    for (int c = 1; c <= 75; ++c)
      if (level == 3 && (c <= 10 || c > 65)) want.push_back(c);
    EXPECT_EQ(traced, want) << level;
    EXPECT_EQ(std::count(L.begin(), L.end(), "<Q3PAIR> NNN=" + fmt_I(r.pats.size(), 5) + " KKNNN=   75"), 1);
    EXPECT_EQ(rows, 50) << "persons 1..30 and 56..75, one line each";
  }
}

TEST(Q3, FourteenItemsInTwoBlocks) {
  Model m(std::vector<int>(14, 12), std::vector<int>(14, 2));
  for (int i = 1; i <= 14; ++i) {
    m.label(i, "VERYLONGLABEL" + std::to_string(i));
    m.free(i, m.b(2), 0.0);
    m.free(i, m.a(1), 1.0);
  }
  m.finish();
  std::vector<double> Q3(105);
  // Each value is a hundredth of its own index, so a printed cell shows which element was taken.
  for (int k = 0; k < 105; ++k) Q3[static_cast<std::size_t>(k)] = 0.01 * k;
  vt_test::TempDir dir;
  ASSERT_EQ(uopen(3, dir.file("o.lst"), OpenStatus::New), 0);
  prtcor(m.opt.listing, 14, Q3, m.ivar.data(), m.labels.data());
  uclose(3);
  const auto L = vt_test::lines_of(vt_test::slurp(dir.file("o.lst")));
  // Title, block 1 heading and 14 rows, block 2 heading and rows 13-14.
  ASSERT_EQ(L.size(), 3u + 2 + 14 + 2 + 2);
  EXPECT_EQ(L[2], "  Yen's Q3 CORRELATIONS");
  // Labels are cut to 8 characters in the heading and to 10 in the rows.
  EXPECT_EQ(L[4].substr(0, 24), std::string(14, ' ') + "VERYLONG  ");
  EXPECT_EQ(L[5], "  VERYLONGLA    0.00");
  // Row 14 of block 1: 12 values, Q3(14, j) at 91 + j - 1.
  EXPECT_EQ(L[18].substr(0, 12), "  VERYLONGLA");
  EXPECT_EQ(L[18].substr(12, 8), "    0.91");
  // The label takes 12 columns and each of the 12 cells 10, less the two blanks that would follow
  // the last number: 130 in all.
  EXPECT_EQ(L[18].size(), 12u + 12 * 10 - 2);
  // Block 2 starts at column 13. Q3(13, 13) is at 78 + 12 = 90, and row 14 continues with indices
  // 103 and 104.
  EXPECT_EQ(L[21], "  VERYLONGLA    0.90");
  EXPECT_EQ(L[22], "  VERYLONGLA    1.03      1.04");
}

}  // namespace
