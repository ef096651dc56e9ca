// An item whose codes leave a middle category empty (codes 1, 2, 4, 5: five
// categories, the third without a response) in a run where no other item has
// five codes: the run's category count holds the item's five categories, so
// every analysis takes the item as the listing's note describes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::NONE;

// 400 cases of six graded items of four categories (codes 1..4) on a normal
// trait, drawn from a fixed generator; item 2's codes 3 and 4 become 4 and 5.
std::string gapped_data() {
  uint64_t state = 12345;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  const double pi = std::acos(-1.0);
  std::string data;
  for (int c = 0; c < 400; ++c) {
    const double theta = std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * pi * uniform());
    for (int i = 0; i < 6; ++i) {
      const double a = 1.0 + 0.2 * i, u = uniform();
      int code = 1;
      for (const double b : {-1.0 + 0.1 * i, 0.0, 1.0 - 0.1 * i})
        code += u < 1.0 / (1.0 + std::exp(-a * (theta - b))) ? 1 : 0;
      if (i == 1 && code >= 3) ++code;
      data += static_cast<char>('0' + code);
    }
    data += '\n';
  }
  return data;
}

TEST(EmptyCategoryRun, EveryAnalysisTakesAnItemWithAnEmptyMiddleCategory) {
  const std::string data = gapped_data();
  const std::string setup = "/SPECIFICATION\nDATA='m.dat';\nVARIABLES=6;\nCASES=400;\nFORMAT=(6F1.0);\n";
  const std::string note = " *** NOTE *** ITEM   2 ITEM2      HAS NO RESPONSE IN CATEGORY 3 OF ITS CATEGORIES 1 TO 5.";
  // The discrete-variable table lists the empty category with no response.
  const std::string empty_row = "\n" + std::string(21, ' ') + "           3           0     0.000\n";
  const struct {
    const char* what;
    std::string sections;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      // person scores and item fit too
      {"graded", "/MODEL\nGRADED=ALL;\nTRAIT=EAP;\nESTIMATION=MML;\n", 0,
       {note, "      SUMMARY STATISTICS FOR LATENT TRAIT(S)", "  NOTE: DFS IS FOR YENQ1"}},
      {"partial credit", "/MODEL\nGP=ALL;\nESTIMATION=MML;\n/TECHNICAL\nOPT=1;\n", 0,
       {note, "  -2 LOG LIKELIHOOD FUNCTION"}},
      {"nominal", "/MODEL\nNR=ALL;\nESTIMATION=MML;\n/TECHNICAL\nOPT=1;\n", 0, {note, "  -2 LOG LIKELIHOOD FUNCTION"}},
      {"rating scale", "/MODEL\nRS=ALL;\nESTIMATION=MML;\n/TECHNICAL\nOPT=1;\n", 2,
       {note, " *** ERROR *** RATING-SCALE ITEM 2 HAS 5 CATEGORIES, ITEM 1 HAS 4; RATING-SCALE ITEMS SHARE THEIR "
              "CATEGORIES."}},
      {"polychoric factors", "/FACTOR\nFACTORS=1;\nMETHOD=ML;\n", 0,
       {note, empty_row, "  POLYCHORIC CORRELATION MATRIX BETWEEN DISCRETE VARIABLES"}},
      // A count given in MODEL beyond every item's codes.
      {"a count of six", "/MODEL\nGP=ITEM1(6),ITEM3-ITEM6;\nESTIMATION=MML;\n/TECHNICAL\nOPT=1;\n", 0,
       {" *** NOTE *** ITEM   1 ITEM1      HAS NO RESPONSE IN CATEGORIES 5 6 OF ITS CATEGORIES 1 TO 6.",
        "  -2 LOG LIKELIHOOD FUNCTION"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_e2e::ModelRun run;
    run.go("m.inp", "/TITLE\nan empty middle category\n" + setup + c.sections + "/END\n", "m.dat", data, 20000000);
    EXPECT_EQ(run.res.status, c.status) << run.res.out;
    for (const auto& l : c.lines) EXPECT_NE(run.at(l), NONE) << l << "\n" << run.listing;
    EXPECT_EQ(run.at("LARGEST CATEGORY COUNT"), NONE);
    EXPECT_NE(run.at("  CPU time = "), NONE);
  }
}

// Bootstrap replications whose samples show an item code beyond the
// categories of the first replication (item 1's single code 5, missing from
// the first sample): the code is missing there, and the category count stays
// that of the first replication, so that every replication reads its
// parameters in the layout the model was built with (a larger count once
// shifted every slope out of the tables: no slope printed, -2 log L 1,400
// above the others).
TEST(EmptyCategoryRun, BootstrapReplicationsKeepTheCategoryCountOfTheFirst) {
  std::string data = vt_test::slurp(vt_test::source_path("examples/graded.dat"));
  std::size_t at = 0;
  for (int line = 1; line < 7; ++line) at = data.find('\n', at) + 1;
  data[at] = '5';
  vt_e2e::ModelRun run;
  run.go("m.inp",
         "/TITLE\nbootstrap\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=8;\nCASES=1000;\nFORMAT=(8F1.0);\n"
         "/MODEL\nGRADED=ALL;\nESTIMATION=MML;\n/TECHNICAL\nOPT=1;\n/SIMULATION\nREPLICATION=5;\nTYPE=BOOT;\n"
         "SEED=1234;\n/END\n",
         "m.dat", data, 50000000);
  EXPECT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_NE(run.at(" *** WARNING *** ITEM   1 ITEM1            1 RESPONSES ARE NO CATEGORY OF THE ITEM AND ARE TREATED "
                   "AS MISSING"),
            NONE)
      << run.listing;
  // Every item row of every replication has its slope; each replication's
  // -2 log L lies near the others' (samples of the same 1,000 cases).
  int rows = 0, fits = 0;
  for (const auto& l : vt_test::lines_of(run.listing)) {
    if (l.find(" GRM ") != NONE) {
      ++rows;
      EXPECT_NE(l.back(), '-') << l;
    }
    const std::string head = "  -2 LOG LIKELIHOOD FUNCTION";
    if (l.rfind(head, 0) == 0) {
      ++fits;
      const double m2ll = std::stod(l.substr(head.size()));
      EXPECT_GT(m2ll, 20100.0) << l;
      EXPECT_LT(m2ll, 20500.0) << l;
    }
  }
  EXPECT_EQ(rows, 2 * 8 * 5);  // the B and b tables of five replications
  EXPECT_EQ(fits, 5);
}

}  // namespace
