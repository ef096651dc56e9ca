// Local-dependence tables and indices against a recomputation written here
// from the model formulas (direct sums over the nodes in long double), the
// guard of the binary response function, and the layout of the listing tables.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "scoring/ldindex.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

// Runs f with the listing on a temporary file; returns the listing lines.
template <class F>
std::vector<std::string> listing(F f) {
  vt_test::TempDir dir;
  const std::string name = dir.file("out.lst");
  // EXPECT_EQ and not ASSERT_EQ, because a fatal assertion cannot be used in a function that
  // returns a value.
  EXPECT_EQ(uopen(3, name, OpenStatus::New), 0);
  f();
  // The unit must be closed before the file is read back, or lines still held in a buffer could be
  // absent from the result.
  uclose(3);
  return vt_test::lines_of(vt_test::slurp(name));
}

// Copies 0-based rows into the 1-based matrix. The width is taken from the first row, so rows must
// not be empty and no row may be shorter than the first; the last column holds the frequency.
iymat make_iy(const std::vector<std::vector<int32_t>>& rows) {
  iymat IY;
  IY.resize(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (int p = 1; p <= IY.rows; ++p)
    for (int c = 1; c <= IY.cols; ++c) IY(p, c) = rows[p - 1][c - 1];
  return IY;
}

// Four binary items (item 1 with a lower asymptote) in two groups; group 2 has
// mean 0.4 and s.d. 1.3 and intercepts shifted by 0.2.
struct TwoGroups {
  double c1 = 0.15, a[4] = {1.3, 0.8, 1.1, 1.6}, b[4] = {0.2, -0.5, 0.4, 1.0};
  double mu[2] = {0.0, 0.4}, sd[2] = {1.0, 1.3};
  Model m{{13, 12, 12, 12}, {2, 2, 2, 2}, 1, 2, 21};
  // Each group gets its own copy of every parameter through the last argument of free, and all
  // free calls come before finish.
  TwoGroups() {
    for (int g = 1; g <= 2; ++g) {
      m.free(1, 1, c1, g);
      for (int i = 1; i <= 4; ++i) {
        m.free(i, m.b(2), b[i - 1] + 0.2 * (g - 1), g);
        m.free(i, m.a(1), a[i - 1], g);
      }
    }
    m.group_scale(2, mu[1], sd[1]);
    m.finish();
  }
  // Probability of a 1 on item i in group g. The trait th must already be on the group's scale,
  // and no floor3 is applied, unlike in the other scoring tests.
  long double p1(int i, int g, long double th) const {
    return bin_upper(a[i - 1] * th - (b[i - 1] + 0.2 * (g - 1)), i == 1 ? c1 : 0.0);
  }
};

TEST(LdIndex, TablesAndIndicesAgainstDirectSums) {
  TwoGroups t;
  // Random patterns with frequencies, some missing responses; 12 patterns in
  // group 1, 9 in group 2.
  std::mt19937 gen(5);
  std::vector<std::vector<int32_t>> rows;
  for (int p = 0; p < 21; ++p) {
    std::vector<int32_t> r;
    // Raw generator output with a modulus, not a distribution object, keeps the patterns the same
    // with every standard library. About one response in seven is missing.
    for (int i = 0; i < 4; ++i) r.push_back(gen() % 7 == 0 ? 999 : static_cast<int32_t>(gen() % 2));
    r.push_back(1 + static_cast<int32_t>(gen() % 9));
    rows.push_back(r);
  }
  // Complete all-0 and all-1 patterns make O00 and O11 positive for every pair. They replace rows
  // already drawn, so the other random rows are unaffected.
  rows[0] = {0, 0, 0, 0, 7};
  rows[1] = {1, 1, 1, 1, 6};
  t.m.npatg(1, 12);
  t.m.npatg(2, 9);
  const iymat IY = make_iy(rows);
  std::vector<double> cells, index;
  ldtables(t.m.md, IY, dymat{}, t.m.x.data(), cells, index);
  // Four items give 6 pairs: 6 * 8 cells (four observed, then four expected) and 6 * 4 indices.
  ASSERT_EQ(cells.size(), 48u);
  ASSERT_EQ(index.size(), 24u);

  const int NQ = t.m.md.NQ;
  for (int i = 2; i <= 4; ++i)
    for (int j = 1; j < i; ++j) {
      SCOPED_TRACE("pair " + std::to_string(i) + "," + std::to_string(j));
      // Pairs are numbered row by row below the diagonal, from 1: (2,1) is 1, (3,1) is 2, (3,2) is
      // 3 and (4,3) is 6.
      const int n = (i - 1) * (i - 2) / 2 + j;
      long double O[2][2] = {{0, 0}, {0, 0}}, E[2][2] = {{0, 0}, {0, 0}};
      // Both tables are pooled over the groups, but the expectations are built per group, since
      // each has its own parameters, scale and count.
      for (int g = 1; g <= 2; ++g) {
        long double cnt = 0;
        for (int p = (g == 1 ? 0 : 12); p < (g == 1 ? 12 : 21); ++p) {
          const auto& r = rows[static_cast<std::size_t>(p)];
          // Deletion is pairwise: a pattern missing either item leaves both O and cnt for this
          // pair, yet still counts for pairs it answered completely.
          if (r[i - 1] == 999 || r[j - 1] == 999) continue;
          O[r[i - 1]][r[j - 1]] += r[4];
          cnt += r[4];
        }
        for (int k = 1; k <= NQ; ++k) {
          // The node moves to the group's scale and keeps its weight: in group 2 a node at 1
          // becomes 0.4 + 1.3 = 1.7.
          const long double th = t.mu[g - 1] + t.sd[g - 1] * t.m.md.xq(k), w = t.m.md.wq(k);
          const long double pi = t.p1(i, g, th), pj = t.p1(j, g, th);
          E[1][1] += cnt * w * pi * pj;
          E[1][0] += cnt * w * pi * (1 - pj);
          E[0][1] += cnt * w * (1 - pi) * pj;
          E[0][0] += cnt * w * (1 - pi) * (1 - pj);
        }
      }
      long double x2 = 0, g2 = 0, tot = 0;
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          // Here a is the response to item i and b the one to item j. For pair 3 with a = 1, b = 0
          // the observed count is at 16 + 2 = 18 and its expectation at 22.
          EXPECT_NEAR(cells[static_cast<std::size_t>(8 * (n - 1) + 2 * a + b)], O[a][b], 1e-12);
          EXPECT_NEAR(cells[static_cast<std::size_t>(8 * (n - 1) + 4 + 2 * a + b)], E[a][b], 1e-9);
          x2 += (O[a][b] - E[a][b]) * (O[a][b] - E[a][b]) / E[a][b];
          // An empty cell contributes its limit, 0; evaluating 0 * log(0) would give NaN.
          if (O[a][b] > 0) g2 += 2 * O[a][b] * std::log(O[a][b] / E[a][b]);
          tot += O[a][b];
        }
      // Indices are grouped by kind, not by pair: X^2 at 0 to 5, G^2 at 6 to 11, phi at 12 to 17
      // and the log odds ratio at 18 to 23.
      EXPECT_NEAR(index[static_cast<std::size_t>(n - 1)], x2, 1e-9);
      EXPECT_NEAR(index[static_cast<std::size_t>(6 + n - 1)], g2, 1e-9);
      // Phi of both tables and the large-sample variance of the observed phi
      // (proportions form), divided by the table's count.
      auto phi = [](long double T[2][2]) {
        return (T[1][1] * T[0][0] - T[1][0] * T[0][1]) /
               std::sqrt((T[0][0] + T[0][1]) * (T[1][0] + T[1][1]) * (T[0][0] + T[1][0]) * (T[0][1] + T[1][1]));
      };
      // Phi does not change when a table is multiplied by a constant, so counts serve as well as
      // proportions.
      const long double po = phi(O), pe = phi(E);
      const long double p0 = (O[0][0] + O[0][1]) / tot, q0 = (O[0][0] + O[1][0]) / tot;
      const long double p1 = 1 - p0, q1 = 1 - q0;
      // With po = 0 every term but the first vanishes, V is 1 and the variance is 1 / tot.
      const long double V = 1 - po * po + (po + po * po * po / 2) * (p0 - p1) * (q0 - q1) / std::sqrt(p0 * p1 * q0 * q1) -
                            0.75L * po * po * ((p0 - p1) * (p0 - p1) / (p0 * p1) + (q0 - q1) * (q0 - q1) / (q0 * q1));
      EXPECT_NEAR(index[static_cast<std::size_t>(12 + n - 1)], (po - pe) / std::sqrt(V / tot), 1e-9);
      // Needs all four observed cells above 0, which the fixed seed has to provide for O10 and
      // O01.
      const long double lo = std::log(O[1][1] * O[0][0] / (O[1][0] * O[0][1]));
      const long double le = std::log(E[1][1] * E[0][0] / (E[1][0] * E[0][1]));
      EXPECT_NEAR(index[static_cast<std::size_t>(18 + n - 1)],
                  (lo - le) / std::sqrt(1 / O[1][1] + 1 / O[1][0] + 1 / O[0][1] + 1 / O[0][0]), 1e-9);
    }
}

TEST(LdIndex, EmptyCellAndItemsWithoutResponseFunction) {
  // Item 3 is a continuous variable: its pairs have no index.
  Model m({12, 12, 7}, {2, 2, 2});
  for (int i = 1; i <= 2; ++i) {
    m.free(i, m.b(2), 0.3 * i);
    m.free(i, m.a(1), 1.0);
  }
  m.finish();
  // Pair (2,1) never answers 1 to item 2 and 0 to item 1.
  const iymat IY = make_iy({{0, 0, 0, 5}, {1, 1, 1, 4}, {1, 0, 0, 3}});
  std::vector<double> cells, index;
  ldtables(m.md, IY, dymat{}, m.x.data(), cells, index);
  // Pair 1 has O00 = 5, O01 = 3, O10 = 0 and O11 = 4. With three pairs the four kinds of index
  // start at 0, 3, 6 and 9.
  EXPECT_EQ(cells[2], 0.0);  // O10 of pair 1
  EXPECT_TRUE(std::isfinite(index[0]));
  EXPECT_TRUE(std::isfinite(index[3]));
  // An empty cell adds (0 - E)^2 / E = E, and the other three terms cannot be negative.
  EXPECT_GT(index[0], cells[6] - 1e-12) << "the empty cell adds its expectation";
  // The margins are 8 and 4 for item 2, 5 and 7 for item 1, so phi never divides by 0.
  EXPECT_TRUE(std::isfinite(index[6])) << "phi has its margins";
  EXPECT_TRUE(std::isnan(index[9])) << "no finite log odds ratio";
  for (int n = 2; n <= 3; ++n)
    for (int part = 0; part < 4; ++part) EXPECT_TRUE(std::isnan(index[static_cast<std::size_t>(part * 3 + n - 1)]));
}

TEST(LdIndex, GetprobAtLargeLogitsAndTypes) {
  Model m({13, 12, 2, 4}, {2, 2, 2, 2}, 1, 1, 21);
  m.free(1, 1, 0.2);
  m.free(1, m.b(2), -3.0);
  m.free(1, m.a(1), 2.0);  // z = 2 X + 3: above ln 1000 at the top nodes
  m.free(2, m.b(2), 0.5);
  m.free(2, m.a(1), 1.2);
  m.finish();
  const int NQ = m.md.NQ;
  // Guards the test's own premise: ln 1000 is about 6.91, so the top node must lie above about
  // 1.95.
  ASSERT_GT(2 * m.md.xq(NQ) + 3, std::log(1000.0));
  // The logistic holds there too (no cut to 1), unfloored.
  const double XN = m.md.xq(NQ);
  EXPECT_NEAR(getprob(m.md, m.x.data(), 1, 1, NQ), 0.2 + 0.8 * logistic(2 * XN + 3), 1e-14);
  EXPECT_LT(getprob(m.md, m.x.data(), 1, 1, NQ), 1.0);
  // The complement of the probability above: 1 - (0.2 + 0.8 L) = 0.8 (1 - L).
  EXPECT_NEAR(getprob(m.md, m.x.data(), 0, 1, NQ), 0.8 * (1 - logistic(2 * XN + 3)), 1e-14);
  const double X1 = m.md.xq(1);
  EXPECT_NEAR(getprob(m.md, m.x.data(), 1, 1, 1), 0.2 + 0.8 * logistic(2 * X1 + 3), 1e-14);
  EXPECT_NEAR(getprob(m.md, m.x.data(), 0, 2, 1), 1 - logistic(1.2 * X1 - 0.5), 1e-14);
  EXPECT_EQ(getprob(m.md, m.x.data(), 1, 3, 1), 0.0);
  EXPECT_EQ(getprob(m.md, m.x.data(), 1, 4, 1), 0.0);
}

// n binary 2PL items, labels Q1..Qn, a few patterns.
struct Layout {
  Model m;
  iymat IY;
  explicit Layout(int n, int cats = 2)
      : m(std::vector<int>(static_cast<std::size_t>(n), cats == 2 ? 12 : 2), std::vector<int>(static_cast<std::size_t>(n), cats)) {
    for (int i = 1; i <= n; ++i) {
      m.label(i, "Q" + std::to_string(i) + "       ");
      m.free(i, m.b(2), 0.1 * (i % 5) - 0.2);
      m.free(i, m.a(1), 1.0);
    }
    m.finish();
    std::vector<std::vector<int32_t>> rows;
    for (int p = 0; p < 6; ++p) {
      std::vector<int32_t> r;
      // Items whose numbers differ by a multiple of 3 get identical answers, so such pairs have
      // two empty cells.
      for (int i = 0; i < n; ++i) r.push_back((p + i) % 3 == 0 ? 0 : 1);
      r.push_back(3 + p);
      rows.push_back(r);
    }
    IY = make_iy(rows);
  }
  // Code 1 prints the X^2 and G^2 tables, 2 the Phi and Tau tables, 3 both.
  std::vector<std::string> run(int code) {
    m.opt.ld_tables = static_cast<LdIndex>(code);
    return listing([&] { ldindex(m.md, m.opt, IY, dymat{}, m.x.data(), m.ivar.data(), m.labels.data()); });
  }
};

// Counts lines that contain s; a line holding it twice adds one.
int count(const std::vector<std::string>& L, const std::string& s) {
  int k = 0;
  for (const auto& l : L) k += l.find(s) != std::string::npos;
  return k;
}

TEST(LdIndex, ChiSquareTablesInBlocksOfTen) {
  Layout t(25);
  const auto L = t.run(1);
  // 25 * 24 / 2 = 300 pairs, with 8 cells and 4 indices each.
  EXPECT_EQ(ldpara.NPAIR, 300);
  EXPECT_EQ(ldpara.NCELL, 2400);
  EXPECT_EQ(ldpara.NINDEX, 1200);
  ASSERT_GE(L.size(), 4u);
  EXPECT_EQ(L[0], "");
  EXPECT_EQ(L[1], "");
  EXPECT_EQ(L[2], "  LOCAL DEPENDENCY INDEX");
  // A block starting at item 1, 11 or 21 has a row for each item from there on: 25, 15 and 5.
  EXPECT_EQ(count(L, " X^2 "), 25 + 15 + 5);
  EXPECT_EQ(count(L, " G^2 "), 25 + 15 + 5);
  EXPECT_EQ(count(L, "Phi"), 0);
  // Block 2 starts at item 11, whose row holds only the hyphens; item 12's
  // hyphens close the second value field.
  std::vector<std::string> x11;
  for (const auto& l : L)
    if (l.rfind("  Q11      X^2", 0) == 0) x11.push_back(l);
  ASSERT_EQ(x11.size(), 2u);
  EXPECT_EQ(x11[1], "  Q11      X^2        --");
  for (std::size_t k = 0; k < L.size(); ++k)
    if (L[k].rfind("  Q12      X^2", 0) == 0 && L[k].size() < 40) {
      EXPECT_EQ(L[k].size(), 16u + 8u + 10u);
      EXPECT_EQ(L[k].substr(32), "--");
      EXPECT_EQ(L[k + 1].substr(0, 16), "           G^2  ");
    }
  // Column headings of the three blocks.
  EXPECT_EQ(count(L, std::string(18, ' ') + "Q1        Q2"), 1);
  EXPECT_EQ(count(L, std::string(18, ' ') + "Q11       Q12"), 1);
  EXPECT_EQ(count(L, std::string(18, ' ') + "Q21       Q22"), 1);
}

TEST(LdIndex, PhiTablesInOneBlockAndPrintedValues) {
  Layout t(12);
  const auto L = t.run(2);
  EXPECT_EQ(count(L, " X^2 "), 0);
  EXPECT_EQ(count(L, "     Phi"), 12);
  EXPECT_EQ(count(L, "     Tau"), 12);
  EXPECT_EQ(count(L, "       Q1   "), 1) << "one heading for all items";
  std::vector<double> cells, index;
  ldtables(t.m.md, t.IY, dymat{}, t.m.x.data(), cells, index);
  const int NPAIR = 66;
  for (const auto& l : L)
    if (l.rfind(" Q4           Phi", 0) == 0) {
      // A 17-character label, three value fields of 12 and the closing hyphens in 10.
      EXPECT_EQ(l.size(), 17u + 3 * 12 + 10);
      for (int j = 1; j <= 3; ++j) {
        const double v = index[static_cast<std::size_t>(2 * NPAIR + ldpair(4, j) - 1)];
        EXPECT_EQ(l.substr(17 + 12 * (j - 1), 9), fmt_F(v, 9, 3));
      }
      EXPECT_EQ(l.substr(l.size() - 10), "        --");
    }
  // Item 1 has no earlier item to pair with, so its rows hold only the hyphens.
  EXPECT_EQ(count(L, " Q1           Phi        --"), 1);
  EXPECT_EQ(count(L, "              Tau        --"), 1);
  const auto both = Layout(3).run(3);
  EXPECT_EQ(count(both, " X^2 "), 3);
  EXPECT_EQ(count(both, "     Phi"), 3);
}

TEST(LdIndex, RefusedForPolytomousDataAndSeveralDimensions) {
  Layout poly(3, 3);
  const auto L = poly.run(3);
  ASSERT_EQ(L.size(), 3u);
  EXPECT_EQ(L[2], "  LDINDEX ONLY APPLIES TO BINARY DATA");
  Layout two(3);
  // D is changed after the model is built; unlike polytomous data, this leaves the listing without
  // even a message.
  two.m.md.D = 2;
  EXPECT_TRUE(two.run(3).empty());
}

}  // namespace
