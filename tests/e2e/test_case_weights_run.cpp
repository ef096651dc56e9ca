// Case weights (WT=): a whole-number weight counts its case as many times as
// it says. A weighted run lists the figures of the same data with every case
// repeated weight-times (and left out at weight 0); the polychoric
// correlations of a weighted table are R's.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;
using vt_test::lines_of;
using vt_test::slurp;
using vt_test::source_path;

// Every k-th of the first n lines of a shipped data file.
std::vector<std::string> sample_lines(const std::string& rel, std::size_t n, std::size_t k) {
  const auto all = lines_of(slurp(source_path(rel)));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < all.size() && out.size() < n; i += k)
    if (!all[i].empty()) out.push_back(all[i]);
  return out;
}

// The weights 0..4 in a fixed order.
int weight_of(std::size_t i) { return static_cast<int>((i * 7 + 3) % 5); }

// The listing from the end of the model file's echo on, without blank lines,
// what names the data (file, record and pattern counts, the weights note),
// the times, the rows of the person table and, from `skip_from` to `skip_to`,
// a block that counts records by design.
std::vector<std::string> figures(const std::string& listing, const std::string& skip_from = "",
                                 const std::string& skip_to = "") {
  static const std::regex person_row(R"(^\s{5,}\d+\s+\d+\s+\d+\s+\d+\.\d\d\s.*)");
  static const std::regex other(
      "RECORDS OF INPUT MODEL FILE|OPEN TEXT DATA FILE|ORIGINAL SAMPLE SIZE|RECORDS READ  |NUMBER OF PATTERNS|Execution|CPU time|"
      "CASE WEIGHTS OF WT=|SAMPLE SIZE, THE ITEM STATISTICS|TABLE AND THE SCORE FILE");
  std::vector<std::string> out;
  bool started = false, skipping = false;
  for (const auto& l : lines_of(listing)) {
    if (l.find("RECORDS OF INPUT MODEL FILE WERE READ") != NONE) started = true;
    if (!started) continue;
    if (!skip_from.empty() && l.find(skip_from) != NONE) skipping = true;
    if (skipping && l.find(skip_to) != NONE) skipping = false;
    // (Blank lines are left out: the weights note brings one of its own.)
    if (skipping || l.find_first_not_of(' ') == NONE || std::regex_search(l, other) || std::regex_match(l, person_row))
      continue;
    out.push_back(l);
  }
  return out;
}

TEST(CaseWeightsRun, WeightedCasesGiveTheFiguresOfRepeatedCases) {
  const std::string binary = "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n";
  const struct {
    const char* what;
    std::vector<std::string> rows;
    int nv;                   // variables of the data (the weight follows)
    std::string setup_lines, rest;   // more SPECIFICATION statements; the sections after it
    std::string shown;        // a line among the figures compared
    std::string skip_from = "", skip_to = "";
  } cases[] = {
      {"2PL, EAP person table and mean squares", sample_lines("examples/demo.dat", 150, 1), 10, "",
       binary + "TRAIT=EAP;\nTO=YES;\nPV=YES;\n", "     ROOT MEAN SQUARED ERRORS IS"},
      // Under the Rasch model each raw score has one theta: the interval fit
      // splits such ties as it would the repeated cases.
      {"Rasch, EAP scores and the interval fit of raw-score ties", sample_lines("examples/demo.dat", 300, 1), 10, "",
       "/MODEL\nBINARY=ALL;\nPA=1P;\nESTIMATION=MML;\nTRAIT=EAP;\n", "  ITEM  LABELS  DFS    YENQ1"},
      {"graded, ML scores", sample_lines("examples/graded.dat", 150, 3), 8, "",
       "/MODEL\nGRADED=ALL;\nTRAIT=ML;\nTO=YES;\nESTIMATION=MML;\n/TECHNICAL\nSE=YES;\n",
       "  -2 LOG LIKELIHOOD FUNCTION"},
      {"two groups, equal item parameters", sample_lines("examples/twogroup.dat", 300, 4), 11, "GROUP=ITEM11;\n",
       binary + "/CONSTRAINTS\nG1$1-10A1=G2$1-10A1;\nG1$1-10B1=G2$1-10B1;\n", "  -2 LOG LIKELIHOOD FUNCTION"},
      {"two groups, Mantel-Haenszel DIF", sample_lines("examples/dif.dat", 250, 8), 11, "GROUP=ITEM11;\n",
       binary + "/DIF\nTEST=MH;\n", "     MANTEL-HAENSZEL TEST"},
      // The table of the discrete variables counts the records.
      {"polychoric factor analysis", sample_lines("examples/factor.dat", 150, 5), 8, "",
       "/FACTOR\nFACTORS=2;\nMETHOD=ML;\nROTATION=OBLIMIN;\n", " GOODNESS-OF-FIT CHI-SQUARE", "INFORMATION ON DISCRETE VARIABLES",
       "RESULTS OF POLYCHORIC PARTITION"},
      {"tetrachoric factor analysis", sample_lines("examples/demo.dat", 150, 2), 10, "BINARY=YES;\n",
       "/FACTOR\nFACTORS=1;\nMETHOD=ML;\n", " GOODNESS-OF-FIT CHI-SQUARE", "INFORMATION ON DISCRETE VARIABLES",
       "TETROCHORIC CORRELATION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string weighted, repeated;
    int n = 0;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      weighted += c.rows[i] + " " + std::to_string(weight_of(i)) + "\n";
      for (int k = 0; k < weight_of(i); ++k, ++n) repeated += c.rows[i] + "\n";
    }
    const std::string nv = std::to_string(c.nv);
    auto model = [&](bool w) {
      return "/TITLE\ncase weights\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=" + std::to_string(c.nv + (w ? 1 : 0)) +
             ";\nCASES=" + std::to_string(w ? c.rows.size() : static_cast<std::size_t>(n)) + ";\nFORMAT=(" + nv +
             (w ? "F1.0,F2.0);\nWT=ITEM" + std::to_string(c.nv + 1) + ";\n" : "F1.0);\n") + c.setup_lines + c.rest + "/END\n";
    };
    ModelRun w, r;
    w.go("m.inp", model(true), "m.dat", weighted);
    r.go("m.inp", model(false), "m.dat", repeated);
    ASSERT_EQ(w.res.status, 0) << w.listing;
    ASSERT_EQ(r.res.status, 0) << r.listing;
    // The weighted run says what its weights count in.
    EXPECT_TRUE(w.has(" *** NOTE *** THE CASE WEIGHTS OF WT= ARE FREQUENCIES")) << w.listing;
    // Its model options count records read, then the valid sample size of the
    // weights (the same line as the repeated cases', compared below).
    if (w.has("    MODEL OPTIONS")) {
      const std::string records = std::to_string(c.rows.size());
      EXPECT_TRUE(w.has("    RECORDS READ         " + std::string(9 - records.size(), ' ') + records +
                        "  (WEIGHTED BY WT=: THE VALID SAMPLE SIZE IS THE SUM OF THE WEIGHTS OF THE RECORDS KEPT)\n"))
          << w.listing;
      EXPECT_FALSE(w.has("ORIGINAL SAMPLE SIZE"));
    }
    const auto fw = figures(w.listing, c.skip_from, c.skip_to), fr = figures(r.listing, c.skip_from, c.skip_to);
    EXPECT_TRUE(std::any_of(fr.begin(), fr.end(), [&](const std::string& l) { return l.rfind(c.shown, 0) == 0; }))
        << r.listing;
    EXPECT_EQ(fw, fr);
  }
}

// A case whose weight is missing (the MC= character) cannot be counted: it is
// left out under every missing-data rule, MISSING=SK included, and the run
// gives the figures of the data without it.
TEST(CaseWeightsRun, ACaseWithoutAWeightIsLeftOut) {
  const auto rows = sample_lines("examples/demo.dat", 120, 1);
  for (const std::string rule : {"", "MISSING=SK;\n"}) {
    SCOPED_TRACE(rule);
    std::string with, without;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string w = i == 7 ? "*" : std::to_string(weight_of(i));
      with += rows[i] + " " + w + "\n";
      if (i != 7) without += rows[i] + " " + w + "\n";
    }
    auto model = [&](std::size_t n) {
      return "/TITLE\nmissing weight\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=11;\nCASES=" + std::to_string(n) +
             ";\nFORMAT=(10F1.0,1X,F1.0);\nWT=ITEM11;\n" + rule + "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n";
    };
    ModelRun a, b;
    a.go("m.inp", model(rows.size()), "m.dat", with);
    b.go("m.inp", model(rows.size() - 1), "m.dat", without);
    ASSERT_EQ(a.res.status, 0) << a.listing;
    ASSERT_EQ(b.res.status, 0) << b.listing;
    EXPECT_EQ(printed_m2ll(a.listing), printed_m2ll(b.listing));
    EXPECT_EQ(table_rows(a.listing), table_rows(b.listing));
  }
}

// The polychoric correlation of each pair and the average thresholds of a
// weighted data set (tests/fixtures/weighted_ordinal.dat: four items of three
// categories, then the weight), against R's maximum-likelihood estimates on
// the weighted tables (tests/fixtures/weighted_ordinal_ref.R).
TEST(CaseWeightsRun, PolychoricCorrelationsOfWeightedTablesAreRs) {
  const std::string data = slurp(source_path("tests/fixtures/weighted_ordinal.dat"));
  ModelRun run;
  run.go("p.inp",
         "/TITLE\nweighted ordinal items\n/SPECIFICATION\nDATA='p.dat';\nVARIABLES=5;\nCASES=60;\n"
         "FORMAT=(4F1.0,1X,F1.0);\nWT=ITEM5;\n/FACTOR\nFACTORS=1;\n/END\n",
         "p.dat", data);
  ASSERT_EQ(run.res.status, 0) << run.listing;
  // rho of pairs (2,1), (3,1), (3,2), (4,1), (4,2), (4,3).
  const double rho[4][4] = {{1, 0, 0, 0},
                            {0.223779, 1, 0, 0},
                            {0.436093, 0.263109, 1, 0},
                            {0.393516, 0.523714, 0.599171, 1}};
  const double thr[4][2] = {{-0.733584, 0.397556}, {-0.459205, 0.793575}, {-0.919013, 0.136320}, {-0.255005, 0.605262}};
  const auto all = lines_of(run.listing);
  std::size_t at = 0;
  while (at < all.size() && all[at] != "  NO.    NAME       AVERAGE THRESHOLDS") ++at;
  ASSERT_LT(at + 5, all.size()) << run.listing;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto t = tokens(all[at + 2 + i]);
    ASSERT_EQ(t.size(), 4u) << all[at + 2 + i];
    for (std::size_t m = 0; m < 2; ++m) EXPECT_NEAR(std::stod(t[2 + m]), thr[i][m], 0.002) << i << " " << m;
  }
  while (at < all.size() && all[at] != "  POLYCHORIC CORRELATION MATRIX BETWEEN DISCRETE VARIABLES") ++at;
  std::size_t row = 0;
  for (std::size_t k = at + 1; k < all.size() && row < 4; ++k) {
    const auto t = tokens(all[k]);
    if (t.size() < 2 || t[0].rfind("ITEM", 0) != 0 || all[k].rfind("     ITEM", 0) != 0) continue;
    ASSERT_EQ(t.size(), row + 2) << all[k];
    for (std::size_t j = 0; j < row; ++j) EXPECT_NEAR(std::stod(t[1 + j]), rho[row][j], 0.002) << row << " " << j;
    ++row;
  }
  EXPECT_EQ(row, 4u) << run.listing;
}

}  // namespace
