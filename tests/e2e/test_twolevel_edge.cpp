// A two-level Rasch model with a random slope correlated with the random
// intercept, whose maximum lies on the edge of the random effects' matrix
// (the correlation -1): with the level-1 covariate coded x + 10 (the same
// model) L-BFGS-B crawled along a flat ridge toward the edge and stopped at
// correlation -0.957, 0.003 above the maximum, and passed as CONVERGED (the
// Newton step's margin is 0.005). The end of the estimation now goes on from
// the correlation moved toward its edge. The maximum is checked against the
// coding x, which reaches it directly (and where UNCMIN and PSQP agree).
// The data (40 clusters of 8) are those of the score round's model 32 of
// seed 1 (scripts/score_round.py): items, cluster, x, a level-2 column.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::tokens;

// The data with x and the level-2 column shifted by s.
std::string shifted(double s) {
  std::string out;
  for (const auto& l :
       vt_test::lines_of(vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/edge_slope.dat")))) {
    if (l.size() < 30) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%9.3f%9.3f", std::stod(l.substr(12, 9)) + s, std::stod(l.substr(21, 9)) + s);
    out += l.substr(0, 12) + buf + "\n";
  }
  return out;
}

std::string model(int opt) {
  return "/TITLE\nrandom slope, correlation on the edge\n/SPECIFICATION\nDATA='tl.dat';\nVARIABLES=11;\n"
         "CASES=320;\nFORMAT=(8F1.0,F4.0,F9.3,F9.3);\nCLUSTER=ITEM9;\n/MODEL\nBINARY=ITEM1-ITEM8;\nPA=RA;\n"
         "TH=B0+B1*ITEM10;\nB0=G00+U0;\nB1=G10+U1;\nESTIMATION=MML;\n/VARIANCES\nU0,U1=*;\n/TECHNICAL\n"
         "ITERATIONS=1000;\nOPT=" +
         std::to_string(opt) + ";\n/END\n";
}

// The printed correlation of U0 and U1 (the estimates' block, not the model's codes).
double correlation(const std::string& lst) {
  const auto at = lst.find("MULTILEVEL MODEL ESTIMATIONS");
  if (at == std::string::npos) return NAN;
  for (const auto& l : vt_test::lines_of(lst.substr(at)))
    if (l.rfind("           U1", 0) == 0) {
      const auto t = tokens(l);
      if (t.size() == 3) return std::stod(t[1]);
    }
  return NAN;
}

TEST(TwoLevelEdge, ShiftedCovariateReachesTheMaximumOnTheEdge) {
  ModelRun x;
  x.go("tl.inp", model(1), "tl.dat", shifted(0.0), 4000000);
  ASSERT_EQ(x.res.status, 0) << x.res.out;
  ASSERT_TRUE(x.has("ESTIMATION CONVERGED AT")) << x.listing;
  const double at_x = vt_e2e::printed_m2ll(x.listing);
  EXPECT_NEAR(at_x, 2664.423, 5e-4);
  EXPECT_LT(correlation(x.listing), -0.995) << x.listing;
  for (const int opt : {1, 3, 7}) {
    SCOPED_TRACE("OPT=" + std::to_string(opt));
    ModelRun s;
    s.go("tl.inp", model(opt), "tl.dat", shifted(10.0), 4000000);
    ASSERT_EQ(s.res.status, 0) << s.res.out;
    EXPECT_TRUE(s.has("ESTIMATION CONVERGED AT")) << s.listing;
    // The same model: the same maximum (to the printed digits).
    EXPECT_NEAR(vt_e2e::printed_m2ll(s.listing), at_x, 5e-4) << s.listing;
    EXPECT_LT(correlation(s.listing), -0.995) << s.listing;
  }
}

}  // namespace
