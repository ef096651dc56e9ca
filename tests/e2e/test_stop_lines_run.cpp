// The reasons a listing gives for a stop that is no maximum, each checked in
// R at the point the listing prints (tests/fixtures/optimiser_table/
// ridge_c_cases.R): where -2 log L still falls as an item's response
// function, already a step on the grid, steepens without end (and none where
// it no longer falls), and where another path has moved the point after the
// ridge rays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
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

// A 3PL model of the optimiser rounds (seed 6789 model 41): the run says it
// did not converge, names the item and gives the fall that R finds along the
// same ray from the run's saved estimates (1.752e-4), at the -2 log L R gives
// there.
TEST(StopLines, StepStillFallingAsItSteepensIsNamedWithRsFall) {
  const std::string lst = run_ten("round6789_m41.dat", 300, "3P", 3);
  EXPECT_NE(lst.find("ESTIMATION MAY NOT CONVERG AT"), std::string::npos) << lst;
  EXPECT_EQ(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
  EXPECT_NE(lst.find("-2 LOG L STILL FALLS BY  1.75E-04 AS THE RESPONSE FUNCTION OF ITEM   2 STEEPENS WITHOUT END: "
                     "NOT A MAXIMUM"),
            std::string::npos)
      << lst;
  EXPECT_NEAR(listed_m2ll(lst), 3389.2360, 0.001) << lst;
}

// Item `item`'s a_1 as the listing's table of logistic-metric parameters prints it.
double listed_slope(const std::string& lst, int item) {
  const std::string key = "ITEM" + std::to_string(item) + " ";
  const auto at = lst.find(key, lst.find("LOGISTIC METRIC"));
  if (at == std::string::npos) return NAN;
  std::istringstream row(lst.substr(at + key.size(), lst.find('\n', at) - at - key.size()));
  std::string kind;
  double c = NAN, b = NAN, a = NAN;
  row >> kind >> c >> b >> a;
  return a;
}

// Seed 9090 model 166 (OPT=3 and 7): where the run once stopped, item 7's ray
// still fell (1.74e-5 and 3.31e-5); the run now goes on until item 7 is a step
// on the grid. There R finds the ray flat, the slope's profile flat from 100
// on, and the other parameters, polished with item 7 held, no lower
// (3439.024506 each): the end is the supremum, as good as the step gets, so
// the run converges there and gives no reason of a fall.
TEST(StopLines, StepReachedWhereTheRayIsFlatConverges) {
  for (const int opt : {3, 7}) {
    SCOPED_TRACE("OPT=" + std::to_string(opt));
    const std::string lst = run_ten("round9090_m166.dat", 300, "3P", opt);
    EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
    EXPECT_EQ(lst.find("STEEPENS WITHOUT END"), std::string::npos) << lst;
    EXPECT_NEAR(listed_m2ll(lst), 3439.024506, 0.001) << lst;
    EXPECT_GT(listed_slope(lst, 7), 100.0) << lst;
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
