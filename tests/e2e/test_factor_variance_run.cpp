// A factor variance freed in VARIANCES on a Rasch model is estimated: the
// trait at its s.d. times the node, as R finds the maximum on the program's
// grid (tests/fixtures/rasch_metric_variance.R: -2 log L 5975.0886, variance
// 1.17920, intercept of item 1 1.36206; with the variance at 1, 5977.3460 and 1.33899), by
// every whole-vector optimiser. The figures of the trait's scale follow the
// variance: the standardised loadings (R: 0.53832 at s.d. 1.08591 against
// 0.50702 at s.d. 1) and the trait's S.D. under the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;

struct VarianceRun : ModelRun {
  VarianceRun(const std::string& variances, const std::string& opt) {
    std::string m =
        "/TITLE\nRasch, trait variance\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n"
        "/MODEL\nBINARY=ALL;\nPA=RA;\nESTIMATION=MML;\n";
    if (!variances.empty()) m += "/VARIANCES\n" + variances + "\n";
    if (!opt.empty()) m += "/TECHNICAL\n" + opt + "\n";
    go("m.inp", m + "/END\n", "d.dat", vt_test::slurp(vt_test::source_path("examples/demo.dat")));
  }
  // The value printed under "FACTOR VARIANCE/COVARIANCE" for F1.
  double variance() const {
    const auto p = listing.find("   FACTOR VARIANCE/COVARIANCE");
    if (p == std::string::npos) return NAN;
    const auto q = listing.find("        F1 ", p);
    return q == std::string::npos ? NAN : std::stod(listing.substr(q + 11, 12));
  }
};

struct Case {
  const char* variances;
  const char* opt;
  int npar;
  double m2ll, variance, intercept1;
  double loading, sd;  // every item's loading column, the trait's S.D. line
};

class FactorVariance : public ::testing::TestWithParam<Case> {};

TEST_P(FactorVariance, EstimatedAtTheMaximum) {
  const Case& c = GetParam();
  const VarianceRun r(c.variances, c.opt);
  ASSERT_EQ(r.res.status, 0) << r.res.err;
  EXPECT_TRUE(r.has("ESTIMATION CONVERGED"));
  EXPECT_EQ(free_parameters(r.listing), c.npar);
  EXPECT_NEAR(printed_m2ll(r.listing), c.m2ll, 0.002);
  if (*c.variances != '\0') {
    EXPECT_NEAR(r.variance(), c.variance, 0.0015);
  }
  const auto rows = table_rows(r.listing);
  ASSERT_FALSE(rows.empty());
  EXPECT_NEAR(rows[0][0], c.intercept1, 0.002);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    EXPECT_NEAR(row[2], c.loading, 0.0015);
  }
  const auto sd = vt_test::numbers_on_line(r.listing, "   STANDARD DEVIATION");
  ASSERT_EQ(sd.size(), 1u);
  EXPECT_NEAR(sd[0], c.sd, 0.00015);
}

INSTANTIATE_TEST_SUITE_P(
    Optimisers, FactorVariance,
    ::testing::Values(Case{"", "", 10, 5977.3460, 1.0, 1.33899, 0.50702, 1.0},  // no VARIANCES: the nested model
                      Case{"F1=*;", "", 11, 5975.0886, 1.17920, 1.36206, 0.53832, 1.08591},
                      Case{"F1=*;", "OPT=3;", 11, 5975.0886, 1.17920, 1.36206, 0.53832, 1.08591},
                      Case{"F1=*;", "OPT=7;", 11, 5975.0886, 1.17920, 1.36206, 0.53832, 1.08591},
                      Case{"F1=0.5*;", "", 11, 5975.0886, 1.17920, 1.36206, 0.53832, 1.08591}));

}  // namespace

namespace {

// Correlated factors: the loadings of an item with slopes on both are those
// of its latent response, of variance 1 + a' R a on the loadings' scale
// (a the slopes over 1.7, R the factors' correlations), the closed form here
// from the printed slopes and correlation; an item on one factor keeps
// a / sqrt(a^2 + 1.7^2).
TEST(FactorLoadings, CorrelatedFactorsEnterTheLatentResponsesVariance) {
  ModelRun r;
  r.go("m.inp",
       "/TITLE\ncross-loading\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=12;\nCASES=1500;\nFORMAT=(12F1.0);\n"
       "/MODEL\nBINARY=ALL;\nPA=2P;\nITEM1-ITEM7 ON F1;\nITEM7-ITEM12 ON F2;\nESTIMATION=MML;\n/VARIANCES\nMO=FU;\n/END\n",
       "d.dat", vt_test::slurp(vt_test::source_path("examples/twodim.dat")), 20000000);
  ASSERT_EQ(r.res.status, 0) << r.res.err;
  const auto corr = vt_test::numbers_on_line(r.listing, "        F2 ");
  ASSERT_EQ(corr.size(), 2u);  // the correlation, then F2's 1
  const double rho = corr[0], k = 1.7000000476837158;
  const auto rows = table_rows(r.listing);
  ASSERT_EQ(rows.size(), 12u);
  const auto& cross = rows[6];  // item 7: B, a_1, a_2, f_1, f_2
  ASSERT_EQ(cross.size(), 5u);
  const double s1 = cross[1] / k, s2 = cross[2] / k, q = std::sqrt(1.0 + s1 * s1 + s2 * s2 + 2.0 * rho * s1 * s2);
  EXPECT_GT(rho, 0.4);
  EXPECT_NEAR(cross[3], s1 / q, 0.002);
  EXPECT_NEAR(cross[4], s2 / q, 0.002);
  // Without the correlation's share the second loading would be 0.008 higher.
  EXPECT_GT(s2 / std::sqrt(1.0 + s1 * s1 + s2 * s2) - cross[4], 0.005);
  const auto& one = rows[0];  // item 1, on F1 alone: B, a_1, -, f_1, -
  EXPECT_NEAR(one[3], (one[1] / k) / std::sqrt(1.0 + (one[1] / k) * (one[1] / k)), 0.0015);
}

}  // namespace

namespace {

// Several groups: the loadings of a group's rows are on that group's scale,
// a_e s / 1.7 over sqrt(1 + sum of (a_f s / 1.7)^2) (uncorrelated factors), s
// the group's printed S.D. (1 for group 1), the closed form here from the
// printed slopes; with one dimension a s / sqrt(1.7^2 + (a s)^2).
struct GroupLoadings {
  const char* name;
  const char* factors;  // item-to-factor lines
  int dims;
};

class GroupScale : public ::testing::TestWithParam<GroupLoadings> {};

TEST_P(GroupScale, LoadingsOfEachGroupTakeItsSd) {
  const GroupLoadings& c = GetParam();
  ModelRun r;
  std::string m = "/TITLE\ngroup loadings\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=11;\nCASES=1200;\nFORMAT=(11F1.0);\n"
                  "GROUP=ITEM11;\n/MODEL\nBINARY=ITEM1-ITEM10;\nPA=2P;\n" + std::string(c.factors) +
                  "ESTIMATION=MML;\n/CONSTRAINTS\nG1$1-10A1=G2$1-10A1;\nG1$1-10B1=G2$1-10B1;\n";
  if (c.dims == 2) m += "G1$6-10A2=G2$6-10A2;\n";
  r.go("m.inp", m + "/END\n", "d.dat", vt_test::slurp(vt_test::source_path("examples/twogroup.dat")), 20000000);
  ASSERT_EQ(r.res.status, 0) << r.res.err;
  const auto rows = table_rows(r.listing);
  ASSERT_EQ(rows.size(), 20u) << r.listing;
  const double k = 1.7000000476837158;
  for (int g = 1; g <= 2; ++g) {
    const auto at = r.listing.find("   GROUP  " + std::to_string(g) + ": N=");
    ASSERT_NE(at, std::string::npos);
    const auto sd = vt_test::numbers_on_line(r.listing, "   STANDARD DEVIATION", at);
    ASSERT_EQ(sd.size(), 1u);
    if (g == 1) {
      EXPECT_EQ(sd[0], 1.0);
    } else {
      EXPECT_GT(std::fabs(sd[0] - 1.0), 0.04);  // far enough from 1 for the digits to tell
    }
    for (int i = 0; i < 10; ++i) {
      const auto& row = rows[static_cast<std::size_t>((g - 1) * 10 + i)];  // B, a_1..a_D, f_1..f_D
      ASSERT_EQ(row.size(), 1u + 2u * c.dims);
      double q = 1.0;
      for (int e = 1; e <= c.dims; ++e) q += std::pow(row[e] * sd[0] / k, 2);
      for (int e = 1; e <= c.dims; ++e)
        EXPECT_NEAR(row[c.dims + e], row[e] * sd[0] / k / std::sqrt(q), 0.0015) << "group " << g << " item " << i + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, GroupScale,
                         ::testing::Values(GroupLoadings{"OneDimension", "", 1},
                                           GroupLoadings{"TwoDimensions", "ITEM1-ITEM6 ON F1;\nITEM6-ITEM10 ON F2;\n", 2}),
                         [](const ::testing::TestParamInfo<GroupLoadings>& i) { return std::string(i.param.name); });

}  // namespace
