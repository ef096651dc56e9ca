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

// The coding x reaches the maximum directly; x + 10, the same model, reaches
// it on every optimiser: the same -2 log L to the printed digits, the
// correlation on the edge. One run a case, so that the runs spread over the
// test jobs.
struct EdgeCase {
  const char* name;
  double shift;
  int opt;
};

class ShiftedCovariate : public testing::TestWithParam<EdgeCase> {};

TEST_P(ShiftedCovariate, ReachesTheMaximumOnTheEdge) {
  const EdgeCase& c = GetParam();
  ModelRun run;
  run.go("tl.inp", model(c.opt), "tl.dat", shifted(c.shift), 4000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_TRUE(run.has("ESTIMATION CONVERGED AT")) << run.listing;
  EXPECT_NEAR(vt_e2e::printed_m2ll(run.listing), 2664.423, 5e-4) << run.listing;
  EXPECT_LT(correlation(run.listing), -0.995) << run.listing;
}

INSTANTIATE_TEST_SUITE_P(TwoLevelEdge, ShiftedCovariate,
                         testing::Values(EdgeCase{"x_OPT1", 0.0, 1}, EdgeCase{"x_plus_10_OPT1", 10.0, 1},
                                         EdgeCase{"x_plus_10_OPT3", 10.0, 3}, EdgeCase{"x_plus_10_OPT7", 10.0, 7}),
                         [](const testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

}  // namespace
