// Whole runs of the general EM (OPT=2) on two-dimensional models, exploratory
// and with correlated factors, on a Ramsay-curve density, and with adaptive
// quadrature: the parameter tables against the whole-vector L-BFGS-B runs on
// the same data.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace vt_e2e;

// Ten binary items on two correlated traits (slope-intercept form).
std::string two_dim_data(int n, unsigned seed, double rho) {
  const double a1[10] = {1.2, 0.9, 1.4, 1.0, 0, 0, 0, 0, 0.8, 0.7};
  const double a2[10] = {0, 0, 0, 0, 1.1, 1.3, 0.9, 1.0, 0.6, 0.9};
  const double B[10] = {0.3, -0.4, 0.6, 0.1, -0.5, 0.2, 0.4, -0.2, 0.0, 0.5};
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::string s;
  for (int c = 0; c < n; ++c) {
    const double t1 = z(gen), t2 = rho * t1 + std::sqrt(1 - rho * rho) * z(gen);
    for (int j = 0; j < 10; ++j) s += u(gen) < 1 / (1 + std::exp(-(a1[j] * t1 + a2[j] * t2 + B[j]))) ? '1' : '0';
    s += '\n';
  }
  return s;
}

std::string model(const std::string& data, int nvar, int n, const std::string& body, const std::string& tech) {
  return "/TITLE\ngeneral EM\n/SPECIFICATION\nDATA='" + data + "';\nVARIABLES=" + std::to_string(nvar) +
         ";\nCASES=" + std::to_string(n) + ";\nFORMAT=(" + std::to_string(nvar) + "F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\n" +
         body + "ESTIMATION=MML;\n" + tech + "/END\n";
}

// The line of F2 in the factor variance/covariance block: its correlation.
double printed_correlation(const std::string& listing) {
  const auto p = listing.find("   FACTOR VARIANCE/COVARIANCE");
  if (p == NONE) return NAN;
  const auto q = listing.find("        F2 ", p);
  return q == NONE ? NAN : std::stod(listing.substr(q + 11, 10));
}

TEST(GeneralEmRun, TwoDimensionsReachTheWholeVectorFit) {
  // The correlation is freed by MO=FU or by its own statement.
  const std::string simple = "ITEM1-ITEM4ONF1;\nITEM9-ITEM10ONF1;\nITEM5-ITEM10ONF2;\n";
  struct Case {
    const char* name;
    std::string body, vars;
    double rho;
  } cases[] = {
      {"exploratory", "FACTORS=2;\n", "", 0.0},
      {"correlated", simple, "/VARIANCES\nMO=FU;\n", 0.5},
      {"correlation freed alone", simple, "/VARIANCES\nF1,F2=*;\n", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = two_dim_data(1000, 5, c.rho);
    const std::string& vars = c.vars;
    ModelRun em, lb;
    em.go("m.inp", model("d.dat", 10, 1000, c.body, vars + "/TECHNICAL\nOPT=2;\nCONVERGENCE=0.000001;\nITERATIONS=5000;\n"),
          "d.dat", data);
    lb.go("m.inp", model("d.dat", 10, 1000, c.body, vars + "/TECHNICAL\nOPT=1;\nITERATIONS=2000;\n"), "d.dat", data);
    ASSERT_EQ(em.res.status, 0) << em.res.out;
    ASSERT_EQ(lb.res.status, 0) << lb.res.out;
    EXPECT_NE(em.res.out.find(" General EM Method Check Passed!\n"), NONE);
    EXPECT_NE(em.res.out.find(" End of Estimation using EM\n"), NONE);
    EXPECT_GT(em.console_count("Iteration:"), 5);
    EXPECT_TRUE(converged_as_console(em)) << em.listing;
    const auto te = table_rows(em.listing), tl = table_rows(lb.listing);
    ASSERT_EQ(te.size(), 10u) << em.listing;
    ASSERT_EQ(tl.size(), 10u);
    for (std::size_t j = 0; j < 10; ++j)
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(te[j][k], tl[j][k], 0.005) << "item " << j + 1 << " column " << k;
    EXPECT_NEAR(printed_m2ll(em.listing), printed_m2ll(lb.listing), 0.005);
    if (c.rho != 0.0) {
      EXPECT_NEAR(printed_correlation(em.listing), printed_correlation(lb.listing), 0.003) << em.listing;
      EXPECT_NEAR(printed_correlation(em.listing), 0.5, 0.1);
    }
  }
}

TEST(GeneralEmRun, RamsayCurveDensity) {
  // Skewed traits; the EM's fit cannot pass the whole-vector maximum.
  std::mt19937_64 gen(9);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::string data;
  for (int c = 0; c < 1500; ++c) {
    double ch = 0.0;
    for (int d = 0; d < 4; ++d) ch += std::pow(z(gen), 2);
    const double t = (ch - 4.0) / std::sqrt(8.0);
    for (int j = 0; j < 8; ++j) data += u(gen) < 1 / (1 + std::exp(-((0.8 + 0.1 * j) * t + 1.0 - 0.25 * j))) ? '1' : '0';
    data += '\n';
  }
  ModelRun em, lb;
  em.go("r.inp", model("r.dat", 8, 1500, "BS=2;\nKN=4;\n", "/TECHNICAL\nOPT=2;\nITERATIONS=1000;\n"), "r.dat", data);
  lb.go("r.inp", model("r.dat", 8, 1500, "BS=2;\nKN=4;\n", "/TECHNICAL\nOPT=1;\nITERATIONS=2000;\n"), "r.dat", data);
  ASSERT_EQ(em.res.status, 0) << em.res.out;
  ASSERT_EQ(lb.res.status, 0) << lb.res.out;
  EXPECT_NE(em.res.out.find(" End of Estimation using EM\n"), NONE);
  EXPECT_GT(em.console_count("Iteration:"), 5);
  EXPECT_TRUE(em.has(" KNOTS "));
  ASSERT_EQ(table_rows(em.listing).size(), 8u) << em.listing;
  const double fe = printed_m2ll(em.listing), fl = printed_m2ll(lb.listing);
  // With room for its cycles and the quasi-Newton steps after them, the EM
  // reaches the whole-vector maximum.
  EXPECT_GT(fe, fl - 0.01);
  EXPECT_LT(fe, fl + 0.5);
}

TEST(GeneralEmRun, AdaptiveQuadratureEstimatesTheCorrelation) {
  const std::string data = two_dim_data(1000, 5, 0.5);
  const std::string body = "ITEM1-ITEM4ONF1;\nITEM9-ITEM10ONF1;\nITEM5-ITEM10ONF2;\n";
  ModelRun q, lb;
  q.go("m.inp", model("d.dat", 10, 1000, body, "/VARIANCES\nMO=FU;\n/TECHNICAL\nOPT=2;\nAD=YES;\nSE=YES;\n"), "d.dat",
       data);
  lb.go("m.inp", model("d.dat", 10, 1000, body, "/VARIANCES\nMO=FU;\n/TECHNICAL\nOPT=1;\n"), "d.dat", data);
  ASSERT_EQ(q.res.status, 0) << q.res.out;
  ASSERT_EQ(lb.res.status, 0) << lb.res.out;
  EXPECT_NE(q.res.out.find(" End of Estimation using EM\n"), NONE);
  EXPECT_GT(q.console_count("Iteration:"), 2);
  EXPECT_FALSE(q.has("IGNORES THE FACTOR CORRELATIONS")) << q.listing;
  // The whole-vector maximum, to the adaptive grid's difference.
  EXPECT_NEAR(printed_m2ll(q.listing), printed_m2ll(lb.listing), 0.02);
  // The correlation has its standard error, as the items have theirs.
  const auto v = q.at("   FACTOR VARIANCE/COVARIANCE");
  ASSERT_NE(v, NONE);
  const auto e = q.listing.find("      s.e. ", v);
  ASSERT_NE(e, NONE) << q.listing;
  const auto t = tokens(q.listing.substr(e, q.listing.find('\n', e) - e));
  ASSERT_GE(t.size(), 2u);
  EXPECT_GT(std::stod(t[1]), 0.0);
  EXPECT_NE(q.listing.find("                    s.e.     0.0"), NONE);
}

}  // namespace

TEST(GeneralEmRun, RamsayCurveReachesTheMaximumByBothEstimators) {
  // Skewed data (tests/fixtures/ramsay_ref.R): R's maximisation of the same
  // floored likelihood reaches -2 log L = 68513.8069. The density of these
  // data vanishes below the trait's lowest values, so the coefficients go to
  // 50 and more along flat directions.
  const std::string data = vt_test::slurp(vt_test::source_path("tests/fixtures/ramsay_skewed.dat"));
  for (const char* opt : {"1", "2"}) {
    SCOPED_TRACE(opt);
    ModelRun run;
    run.go("r.inp",
           model("r.dat", 20, 3000, "BS=2;\nKN=6;\n", std::string("/TECHNICAL\nOPT=") + opt + ";\nITERATIONS=1000;\n"),
           "r.dat", data);
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    const double f = printed_m2ll(run.listing);
    EXPECT_LT(f, 68513.8069 + 0.5) << run.listing;
    EXPECT_GT(f, 68513.8069 - 0.01);
  }
}
