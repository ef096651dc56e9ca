// The reasons a listing gives for a stop that is no maximum, each checked in
// R at the point the listing prints (tests/fixtures/optimiser_table/
// ridge_c_cases.R): where -2 log L still falls as an item's response
// function, already a step on the grid, steepens without end, and where
// another path has moved the point after the ridge rays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

// Runs the 10-item binary model (PA=pa, OPT=opt) on a data file of
// tests/fixtures/optimiser_table/; the listing.
std::string run_ten(const std::string& data, int cases, const char* pa, int opt) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.dat"), vt_test::slurp(vt_test::source_path("tests/fixtures/optimiser_table/" + data)));
  vt_test::spit(dir.file("t.inp"), "/TITLE\nstop lines\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=10;\nCASES=" +
                                       std::to_string(cases) + ";\nFORMAT=(10F1.0);\n/MODEL\nBINARY=ALL;\nPA=" + pa +
                                       ";\nESTIMATION=MML;\n/TECHNICAL\nITERATIONS=1000;\nSE=YES;\nOPT=" +
                                       std::to_string(opt) + ";\n/END\n");
  const auto res = vt_test::run_veltrum({"IN=t.inp", "OUT=t.out", "LEN=4000000"}, dir.path());
  EXPECT_EQ(res.status, 0) << res.out;
  return vt_test::slurp(dir.file("t.out"));
}

double listed_m2ll(const std::string& lst) {
  const std::string key = "-2 LOG LIKELIHOOD FUNCTION";
  const auto at = lst.find(key);
  return at == std::string::npos ? NAN : std::strtod(lst.c_str() + at + key.size(), nullptr);
}

// Two 3PL models of the optimiser rounds (seed 6789 model 41; seed 9090
// model 166, where L-BFGS-B from the item twice as steep comes first): each
// run says it did not converge, names the item and gives the fall that R
// finds along the same ray from the run's saved estimates (1.752e-4,
// 1.742e-5 and 3.312e-5), at the -2 log L R gives there.
TEST(StopLines, StepStillFallingAsItSteepensIsNamedWithRsFall) {
  struct Case {
    const char* data;
    int opt;
    double m2ll;       // R's -2 log L at the run's end
    const char* line;  // the reason, as printed
  };
  const Case cases[] = {
      {"round6789_m41.dat", 3, 3389.2360,
       "-2 LOG L STILL FALLS BY  1.75E-04 AS THE RESPONSE FUNCTION OF ITEM   2 STEEPENS WITHOUT END: NOT A MAXIMUM"},
      {"round9090_m166.dat", 3, 3439.0245,
       "-2 LOG L STILL FALLS BY  1.74E-05 AS THE RESPONSE FUNCTION OF ITEM   7 STEEPENS WITHOUT END: NOT A MAXIMUM"},
      {"round9090_m166.dat", 7, 3439.0246,
       "-2 LOG L STILL FALLS BY  3.31E-05 AS THE RESPONSE FUNCTION OF ITEM   7 STEEPENS WITHOUT END: NOT A MAXIMUM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " OPT=" + std::to_string(c.opt));
    const std::string lst = run_ten(c.data, 300, "3P", c.opt);
    EXPECT_NE(lst.find("ESTIMATION MAY NOT CONVERG AT"), std::string::npos) << lst;
    EXPECT_EQ(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
    EXPECT_NE(lst.find(c.line), std::string::npos) << lst;
    EXPECT_NEAR(listed_m2ll(lst), c.m2ll, 0.001) << lst;
  }
}

// A reason must hold at the point the listing prints. On a simulated 2PL with
// six items nearly steps (ridge_c_sim273.dat), L-BFGS-B goes on along the
// ridge rays, the rays still falling (item 4's by 2.51e-3), and then
// L-BFGS-B from an item made eight times steeper (item 4, or item 6 where the
// other paths' ends have been taken on to a tighter stop) reaches a higher
// maximum, kept. R finds no ray falling at that end (item 4's by 6.8e-9, the
// others rise or stay) and its maximum there, 8207.4906; the run said "-2 LOG L STILL FALLS
// BY 2.51E-03 AS ITEM 4 STEEPENS ABOUT A POINT OF THE GRID", the fall of the
// point it had left. The kept end may still say that it did not converge,
// but for a reason of its own (its relative gradient), never the ridge's.
TEST(StopLines, TheRidgeReasonIsThatOfThePointKept) {
  const std::string lst = run_ten("ridge_c_sim273.dat", 1000, "2P", 1);
  EXPECT_NEAR(listed_m2ll(lst), 8207.4906, 0.01) << lst;
  EXPECT_NE(lst.find(" EIGHT TIMES AS STEEP REACHED A HIGHER MAXIMUM, KEPT HERE"), std::string::npos) << lst;
  EXPECT_EQ(lst.find("STEEPENS ABOUT A POINT OF THE GRID: NOT A MAXIMUM"), std::string::npos) << lst;
  EXPECT_TRUE(lst.find("ESTIMATION CONVERGED AT") != std::string::npos ||
              lst.find("THE LARGEST RELATIVE GRADIENT ELEMENT IS") != std::string::npos)
      << lst;
}

}  // namespace
