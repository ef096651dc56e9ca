// The EM with adaptive quadrature on two correlated dimensions estimates the
// free factor correlation (its M-step from the posterior second moments at the
// moved points) and ends at the model's maximum: R's on the program's grid,
// for the two-dimension example (tests/fixtures/examples_ref.R) and for data of
// correlation 0.7 drawn for this test (tests/fixtures/adaptive_corr_ref.R). The
// adaptive grid is not the fixed one R sums over, so the two maxima agree to a
// few thousandths in -2 log L.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;

struct Case {
  const char* data;  // source-tree path
  int items, cases;
  double m2ll, r;    // R's maximum
};

class AdaptiveEmCorrelation : public ::testing::TestWithParam<Case> {};

TEST_P(AdaptiveEmCorrelation, EstimatedAtTheMaximum) {
  const Case& c = GetParam();
  const int half = c.items / 2;
  const std::string n = std::to_string(c.items);
  ModelRun r;
  r.go("m.inp",
       "/TITLE\nadaptive EM, correlated factors\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=" + n +
           ";\nCASES=" + std::to_string(c.cases) + ";\nFORMAT=(" + n + "F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nITEM1-ITEM" +
           std::to_string(half) + " ON F1;\nITEM" + std::to_string(half + 1) + "-ITEM" + n +
           " ON F2;\nESTIMATION=MML;\n/VARIANCES\nMO=FU;\n/TECHNICAL\nOPT=2;\nADAPTIVE=YES;\nITERATIONS=500;\n/END\n",
       "d.dat", vt_test::slurp(vt_test::source_path(c.data)));
  ASSERT_EQ(r.res.status, 0) << r.res.err;
  EXPECT_TRUE(r.has("ESTIMATION CONVERGED")) << r.listing;
  EXPECT_FALSE(r.has("FACTOR CORRELATIONS OF THE MODEL"));
  EXPECT_NEAR(printed_m2ll(r.listing), c.m2ll, 0.02);
  const auto p = r.at("   FACTOR VARIANCE/COVARIANCE");
  ASSERT_NE(p, std::string::npos);
  const auto q = r.listing.find("        F2 ", p);
  ASSERT_NE(q, std::string::npos);
  EXPECT_NEAR(std::stod(r.listing.substr(q + 11, 10)), c.r, 0.006);
}

INSTANTIATE_TEST_SUITE_P(Data, AdaptiveEmCorrelation,
                         ::testing::Values(Case{"examples/twodim.dat", 12, 1500, 22095.7976, 0.5495},
                                           Case{"tests/fixtures/adaptive_corr.dat", 10, 1200, 15128.9998, 0.6814}));

}  // namespace
