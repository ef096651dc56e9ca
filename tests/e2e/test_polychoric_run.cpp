// Whole runs with a FACTOR section: the discrete-variable table, the average
// thresholds and the polychoric matrix of ordinal items; with BINARY, the
// tetrachoric matrix; a work array too small for the stage ends the run with
// the memory message and exit code 2.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;
using vt_test::lines_of;

// Ordinal items loading on one normal factor, cut at the thresholds; one digit
// per response (categories 1..k).
struct Ordinal {
  std::vector<double> load = {0.8, 0.7, 0.6, 0.75};
  std::vector<std::vector<double>> cuts = {{-0.7, 0.1, 0.9}, {-0.7, 0.1, 0.9}, {-0.5, 0.6}, {0.0}};
  double r(std::size_t i, std::size_t j) const { return load[i] * load[j]; }
  std::vector<std::string> simulate(int n, unsigned seed) const {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> z;
    std::vector<std::string> rows;
    for (int c = 0; c < n; ++c) {
      const double f = z(g);
      std::string row;
      for (std::size_t j = 0; j < load.size(); ++j) {
        const double x = load[j] * f + std::sqrt(1 - load[j] * load[j]) * z(g);
        int k = 1;
        for (double t : cuts[j]) k += x > t;
        row += char('0' + k);
      }
      rows.push_back(row);
    }
    return rows;
  }
};

std::string model(int nvar, int ncase, const std::string& extra) {
  return "/TITLE\nordinal items for a factor analysis\n/SPECIFICATION\nDATA='p.dat';\nVARIABLES=" +
         std::to_string(nvar) + ";\nCASES=" + std::to_string(ncase) + ";\nFORMAT=(" + std::to_string(nvar) +
         "F1.0);\n" + extra + "/FACTOR\nFACTORS=1;\n/END\n";
}

// The lower triangle printed under the line `title` (one block).
std::vector<std::vector<double>> matrix_after(const std::string& listing, const std::string& title, int n) {
  const auto all = lines_of(listing);
  std::vector<std::vector<double>> m;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (all[k] != title) continue;
    for (std::size_t r = k + 1; r < all.size() && int(m.size()) < n; ++r) {
      const auto t = tokens(all[r]);
      if (t.size() >= 2 && t[0].rfind("ITEM", 0) == 0 && all[r].rfind("     ITEM", 0) == 0) {
        std::vector<double> row;
        for (std::size_t c = 1; c < t.size(); ++c) row.push_back(std::stod(t[c]));
        m.push_back(row);
      }
    }
    break;
  }
  return m;
}

TEST(PolychoricRun, TablesThresholdsAndMatrix) {
  const Ordinal om;
  const int N = 2000;
  const auto rows = om.simulate(N, 17);
  ModelRun run;
  run.go("p.inp", model(4, N, ""), "p.dat", joined(rows));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_TRUE(run.has("   YOUR MODEL HAS SPECIFIED CATEGORICAL VARIABLES\n"));
  EXPECT_TRUE(run.has("        TOTAL NUMBER OF VARIABLES ARE         4\n"));
  // Category counts of item 3 (three categories) as in the data.
  int cnt[3] = {0, 0, 0};
  for (const auto& r : rows) ++cnt[r[2] - '1'];
  EXPECT_TRUE(run.has("    3   ITEM3       3           1" + std::string(12 - std::to_string(cnt[0]).size(), ' ') +
                      std::to_string(cnt[0])))
      << run.listing;
  // Average thresholds near the normal quantiles of the cumulative proportions.
  const auto all = lines_of(run.listing);
  std::size_t at = 0;
  while (at < all.size() && all[at] != "  NO.    NAME       AVERAGE THRESHOLDS") ++at;
  ASSERT_LT(at + 5, all.size());
  for (std::size_t i = 0; i < 4; ++i) {
    const auto t = tokens(all[at + 2 + i]);
    ASSERT_EQ(t.size(), 2 + om.cuts[i].size()) << all[at + 2 + i];
    for (std::size_t m = 0; m < om.cuts[i].size(); ++m) EXPECT_NEAR(std::stod(t[2 + m]), om.cuts[i][m], 0.1);
  }
  const auto R = matrix_after(run.listing, "  POLYCHORIC CORRELATION MATRIX BETWEEN DISCRETE VARIABLES", 4);
  ASSERT_EQ(R.size(), 4u) << run.listing;
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(R[i].size(), i + 1);
    EXPECT_EQ(R[i][i], 1.0);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NEAR(R[i][j], om.r(i, j), 0.06) << i << " " << j;
  }
}

// The approximate tetrachoric correlation of a 2 x 2 table, written out here
// from its formula: cos(pi / (1 + w^c)) with the 0.5-corrected odds ratio w.
double tetra(double a, double b, double c, double d) {
  const double n = a + b + c + d;
  const double m = std::min(std::min(a + b, a + c), std::min(b + d, c + d));
  const double e = (1 - ((0.5 - m / n) * (0.5 - m / n) + std::fabs(b - c) / (5 * n))) / 2;
  return std::cos(M_PI / (1 + std::pow((d + 0.5) * (a + 0.5) / ((c + 0.5) * (b + 0.5)), e)));
}

TEST(PolychoricRun, BinaryGivesTheTetrachoricMatrix) {
  const auto rows = simulate(TRUE6, 500, 23);
  ModelRun run;
  run.go("p.inp", model(6, 500, "BINARY=YES;\n"), "p.dat", joined(rows));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_TRUE(run.has("\n\nTETROCHORIC CORRELATION\n"));
  EXPECT_FALSE(run.has("POLYCHORIC PARTITION"));
  const auto R = matrix_after(run.listing, "TETROCHORIC CORRELATION", 6);
  ASSERT_EQ(R.size(), 6u);
  // Rows 1..5 carry the first block of five columns; the sixth column follows.
  for (std::size_t i = 1; i < 6; ++i)
    for (std::size_t j = 0; j < std::min<std::size_t>(i, 5); ++j) {
      double t[2][2] = {{0, 0}, {0, 0}};
      for (const auto& r : rows) t[r[j] - '0'][r[i] - '0'] += 1;
      EXPECT_NEAR(R[i][j], tetra(t[0][0], t[0][1], t[1][0], t[1][1]), 0.0005) << i << " " << j;
    }
}

TEST(PolychoricRun, WorkArrayTooSmallForTheStage) {
  // 100 binary items and 9200 cases fit the data stage of a 1,000,000-word work
  // array, but not the stage's tables.
  std::mt19937 g(5);
  std::string data;
  for (int c = 0; c < 9200; ++c) {
    for (int j = 0; j < 100; ++j) data += char('0' + (g() & 1));
    data += '\n';
  }
  ModelRun run;
  run.go("p.inp", model(100, 9200, "BINARY=YES;\n"), "p.dat", data, 1000000);
  EXPECT_EQ(run.res.status, 3) << run.res.out;
  EXPECT_TRUE(run.has(" *** ERROR ***  1000000 INTEGER WORDS OF MEMORY WERE ALLOCATED.")) << run.listing;
  EXPECT_TRUE(run.has(" EXIT CODE =    2"));
  EXPECT_FALSE(run.has("YOUR MODEL HAS SPECIFIED CATEGORICAL VARIABLES"));
  EXPECT_FALSE(run.has("TETROCHORIC"));
}

}  // namespace

// The ML factor analysis's chi-square of 900 cases of 10 four-category items
// on two factors (tests/fixtures/factor_chisq/two_factors.dat) is 900 times
// factanal's minimum on the pairwise maximum likelihood polychoric matrix
// (tests/fixtures/factor_chisq/ref.R: 69.2840; correlations stopped short of
// their maximum gave 69.419).
TEST(PolychoricRun, MaximumLikelihoodChiSquareAgreesWithR) {
  ModelRun run;
  run.go("f.inp",
         "/TITLE\ntwo factors of ordinal items\n/SPECIFICATION\nDATA='f.dat';\nVARIABLES=10;\nCASES=900;\n"
         "FORMAT=(10F1.0);\n/FACTOR\nFACTORS=2;\nMETHOD=ML;\n/END\n",
         "f.dat", vt_test::slurp(vt_test::source_path("tests/fixtures/factor_chisq/two_factors.dat")));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const auto at = run.listing.find(" GOODNESS-OF-FIT CHI-SQUARE =");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(run.listing.substr(at + 29, 10)), 69.2840, 0.002);
  EXPECT_EQ(run.listing.find("FAILED TO CONVERGE"), std::string::npos);
}
