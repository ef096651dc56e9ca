// A stop where an item's response function has become a step on the grid and
// -2 log L still falls as it steepens without end is no maximum, whatever the
// optimiser and whether or not the run asks for standard errors (a stop where
// the steepening rises keeps its verdict: ridge_3pl and ridge_3pl_b of the
// optimiser table, OPT=7). The figures are R's, along the same ray on the same
// likelihood (tests/fixtures/optimiser_table/ridge_cases.R).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

std::string run(const std::string& data, int vars, const std::string& model, const std::string& sections, int opt,
                const char* se, std::string& out) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file(data), vt_test::slurp(vt_test::source_path("tests/fixtures/optimiser_table/" + data)));
  const std::string v = std::to_string(vars);
  vt_test::spit(dir.file("t.inp"), "/TITLE\nsteep\n/SPECIFICATION\nDATA='" + data + "';\nVARIABLES=" + v +
                                       ";\nCASES=500;\nFORMAT=(" + v + "F1.0);\n/MODEL\n" + model +
                                       "ESTIMATION=MML;\n" + sections + "/TECHNICAL\nITERATIONS=1000;\nSE=" + se +
                                       ";\nOPT=" + std::to_string(opt) + ";\n/END\n");
  const auto res = vt_test::run_veltrum({"IN=t.inp", "OUT=t.out", "LEN=4000000"}, dir.path());
  EXPECT_EQ(res.status, 0) << res.out;
  out = res.out;
  return vt_test::slurp(dir.file("t.out"));
}

// Two traits, model 259 of the optimiser round with seed 909: every gradient
// optimiser ends with item 5's slope at 31 to 73, its probabilities on the
// floor or at 1 at every node of its trait but -0.57 (0.039 there), 3820.443.
// Steepening item 5 takes that probability to the floor too and -2 log L
// falls by 0.0462 (0.0463 from L-BFGS-B's end) and stays there out to x256;
// R's best of the likelihood lies at a slope without end (3820.3664). Each
// run said CONVERGED at 3820.443. L-BFGS-B from the estimates with item 5
// twice (or eight times) as steep now reaches R's best, whether or not the
// run asks for standard errors, and says where the point came from.
TEST(SteepItem, StepThatStillFallsAsItSteepensIsFollowedToRsBest) {
  for (const int opt : {1, 3, 7})
    for (const char* se : {"YES", "NO"}) {
      SCOPED_TRACE("OPT=" + std::to_string(opt) + " SE=" + se);
      std::string con;
      const std::string lst = run("round909_m259.dat", 6, "BINARY=ALL;\nPA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\n",
                                  "/VARIANCES\nMO=FU;\n", opt, se, con);
      const std::string key = "-2 LOG LIKELIHOOD FUNCTION";
      const auto at = lst.find(key);
      ASSERT_NE(at, std::string::npos) << lst;
      EXPECT_NEAR(std::strtod(lst.c_str() + at + key.size(), nullptr), 3820.3664, 0.01) << lst;
      const bool twice = lst.find("L-BFGS-B FROM THE ESTIMATES WITH ITEM   5 TWICE AS STEEP REACHED A HIGHER MAXIMUM, "
                                  "KEPT HERE") != std::string::npos;
      const bool eight = lst.find("L-BFGS-B FROM THE ESTIMATES WITH ITEM   5 EIGHT TIMES AS STEEP REACHED A HIGHER "
                                  "MAXIMUM, KEPT HERE") != std::string::npos;
      EXPECT_TRUE(twice || eight) << lst;
    }
}

}  // namespace
