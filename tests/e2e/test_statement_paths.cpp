// Statements by estimation path: each statement on a base model of a path is
// either applied (the count of free parameters it adds or removes) or refused
// with status 2 by a listing error that names it. One table of cases; the
// data are drawn here from a model whose trait depends on a group code, a
// person covariate and a cluster effect, so every statement has something to
// find.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "e2e/held_parameters.h"
#include "e2e_fixture.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::free_parameters;

constexpr int CASES = 360;
// The Ramsay curve's base takes the first cases alone: its estimation is the
// slowest of the bases, and what its statements change does not need more.
constexpr int RAMSAY_CASES = 240;


// Ten binary items (or five graded items of three categories), a group code,
// a covariate and a cluster code per case.
std::string data(bool graded, int ncases = CASES) {
  std::mt19937 rng(20261218);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::vector<double> cluster(CASES / 12 + 1);
  for (double& c : cluster) c = 0.5 * z(rng);
  std::string out;
  for (int n = 0; n < CASES; ++n) {
    const int g = 1 + n % 2, cl = 1 + n / 12;
    const double x = z(rng), th = z(rng) + 0.4 * (g - 1) + 0.5 * x + cluster[static_cast<std::size_t>(cl)];
    std::string resp;
    for (int j = 0; j < 10; ++j) {
      const double a = 0.7 + 0.08 * j, b = -1.0 + 0.2 * j;
      if (!graded) {
        resp += u(rng) < 1.0 / (1.0 + std::exp(-(a * th - b))) ? '1' : '0';
      } else {
        const double v = u(rng);
        const double p1 = 1.0 / (1.0 + std::exp(-(a * th + 0.8))), p2 = 1.0 / (1.0 + std::exp(-(a * th - 0.8)));
        resp += v < p2 ? '2' : v < p1 ? '1' : '0';
      }
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, "%d%7.3f%4d\n", g, x, cl);
    if (n < ncases) out += resp + tail;
  }
  return out;
}

enum class Base { rasch, twopl, graded, em, adaptive, twolevel, mcmc, mcem, ramsay };

struct Case {
  const char* name;
  Base base;
  const char* setup;      // SPECIFICATION statements added
  const char* model;     // MODEL statements added
  const char* sections;  // further sections
  int npar;              // applied: the count of free parameters; refused: -1
  const char* says;      // a line the listing shows
};

int cases_of(Base b) { return b == Base::ramsay ? RAMSAY_CASES : CASES; }

std::string model_file(const Case& c) {
  std::string setup = c.setup, model, method = "MML", tech, items = "BINARY=ITEM1-ITEM10;\n";
  switch (c.base) {
    case Base::rasch: model = "PA=RA;\n"; break;
    case Base::twopl: model = "PA=2P;\n"; break;
    case Base::graded: items = "GRADED=ITEM1-ITEM10;\n"; break;
    case Base::em: model = "PA=2P;\n"; tech = "OPT=2;\n"; break;
    case Base::adaptive: model = "PA=2P;\nITEM1-ITEM5 ON F1;\nITEM6-ITEM10 ON F2;\n"; tech = "OPT=2;\nADAPTIVE=YES;\n"; break;
    case Base::twolevel: setup += "CLUSTER=ITEM13;\n"; model = "PA=RA;\nTH=B0;\nB0=G00+U0;\n"; break;
    case Base::mcmc: model = "PA=2P;\nBURNIN=20;\nSEED=5;\n"; method = "MCMC"; break;
    case Base::mcem: model = "PA=2P;\nSEED=5;\n"; method = "MCEM"; break;
    case Base::ramsay: model = "PA=2P;\nBS=3;\n"; tech = "ITERATIONS=200;\n"; break;
  }
  std::string m = c.model;
  // A statement that replaces the base's own level-1 or level-2 equation.
  if (m.rfind("TH=", 0) == 0 && c.base == Base::twolevel) model = "PA=RA;\n";
  return "/TITLE\nstatement by path\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=13;\nCASES=" + std::to_string(cases_of(c.base)) +
         ";\nFORMAT=(11F1.0,F7.3,F4.0);\n" + setup + "/MODEL\n" + items + model + m + "ESTIMATION=" + method + ";\n" +
         c.sections + (tech.empty() ? "" : "/TECHNICAL\n" + tech) + "/END\n";
}

const Case CASES_[] = {
    // The table's refusals: a statement the path would count but not apply.
    {"EmPersonCovariate", Base::em, "", "SC=ITEM12;\n", "", -1, " *** ERROR *** SC= (PERSON COVARIATES) IS NOT APPLIED BY THE EM"},
    {"EmFreeVariance", Base::em, "", "", "/VARIANCES\nF1=*;\n", -1, " *** ERROR *** VARIANCES (A FREE FACTOR VARIANCE) IS NOT APPLIED BY THE EM"},
    {"EmGroups", Base::em, "GROUP=ITEM11;\n", "", "", -1, " *** ERROR *** GROUP= (SEVERAL GROUPS) IS NOT APPLIED BY THE EM"},
    {"EmCommonSlope", Base::em, "", "PA=1P;\n", "", -1, " *** ERROR *** PA=1P (ONE PARAMETER AT SEVERAL PLACES"},
    {"EmEquality", Base::em, "", "", "/CONSTRAINTS\nG1$1A1=G1$2A1;\n", -1, " *** ERROR *** CONSTRAINTS (ONE PARAMETER AT SEVERAL"},
    {"AdaptivePersonCovariate", Base::adaptive, "", "SC=ITEM12;\n", "", -1, " *** ERROR *** SC= (PERSON COVARIATES) IS NOT APPLIED BY THE EM WITH ADAPTIVE"},
    {"AdaptiveItemCovariate", Base::adaptive, "", "IC=ITEM12;\n", "", -1, " *** ERROR *** IC= (ITEM COVARIATES) IS NOT APPLIED BY THE EM WITH ADAPTIVE"},
    {"McemPersonCovariate", Base::mcem, "", "SC=ITEM12;\n", "", -1, " *** ERROR *** SC= (PERSON COVARIATES) IS NOT APPLIED BY MONTE-CARLO EM"},
    {"McemItemCovariate", Base::mcem, "", "IC=ITEM12;\n", "", -1, " *** ERROR *** IC= (ITEM COVARIATES) IS NOT APPLIED BY MONTE-CARLO EM"},
    {"McemFreeVariance", Base::mcem, "", "", "/VARIANCES\nF1=*;\n", -1, " *** ERROR *** VARIANCES (A FREE FACTOR VARIANCE) IS NOT APPLIED BY MONTE-CARLO EM"},
    {"McemRamsay", Base::mcem, "", "BS=3;\n", "", -1, " *** ERROR *** BS= (A RAMSAY-CURVE LATENT DENSITY) IS NOT APPLIED BY MONTE-CARLO EM"},
    {"McemTwoLevel", Base::mcem, "CLUSTER=ITEM13;\n", "TH=B0;\nB0=G00+U0;\n", "", -1, " *** ERROR *** TH= (A TWO-LEVEL MODEL) IS NOT APPLIED BY MONTE-CARLO EM"},
    {"McmcFreeVariance", Base::mcmc, "", "", "/VARIANCES\nF1=*;\n", -1, " *** ERROR *** VARIANCES (A FREE FACTOR VARIANCE) IS NOT APPLIED BY MCMC"},
    {"McmcRamsay", Base::mcmc, "", "BS=3;\n", "", -1, " *** ERROR *** BS= (A RAMSAY-CURVE LATENT DENSITY) IS NOT APPLIED BY MCMC"},
    // The variance a Ramsay curve's density sets was counted and never read (the
    // statement round's held check, seed 5).
    {"RamsayFreeVariance", Base::ramsay, "", "", "/VARIANCES\nF1=*;\n", -1,
     " *** ERROR *** VARIANCES (A FREE FACTOR VARIANCE) IS NOT APPLIED BY A RAMSAY CURVE (BS=)"},
    {"KnotsWithoutCurve", Base::twopl, "", "KN=7;\n", "", -1, " *** ERROR *** KN= (THE KNOTS OF A RAMSAY CURVE) IS NOT APPLIED BY L-BFGS-B"},
    // Two-level models.
    {"TwoLevelPersonCovariate", Base::twolevel, "", "SC=ITEM12;\n", "", -1, " *** ERROR *** SC= (PERSON COVARIATES) IS NOT APPLIED BY A TWO-LEVEL MODEL"},
    {"TwoLevelItemCovariate", Base::twolevel, "", "IC=ITEM12;\n", "", -1, " *** ERROR *** IC= (ITEM COVARIATES) IS NOT APPLIED BY A TWO-LEVEL MODEL"},
    {"TwoLevelGroups", Base::twolevel, "GROUP=ITEM11;\n", "", "", -1, " *** ERROR *** GROUP= (SEVERAL GROUPS) IS NOT APPLIED BY A TWO-LEVEL MODEL"},
    {"TwoLevelGroupCovariate", Base::twolevel, "", "GC=ITEM11;\n", "", -1, " *** ERROR *** GC= (A GROUP COVARIATE) IS NOT APPLIED BY A TWO-LEVEL MODEL"},
    {"TwoLevelRamsay", Base::twolevel, "", "BS=3;\n", "", -1, " *** ERROR *** BS= (A RAMSAY-CURVE LATENT DENSITY) IS NOT APPLIED BY A TWO-LEVEL"},
    {"TwoLevelSecondTh", Base::twolevel, "", "TH=B0;\nTH=B0;\nB0=G00+U0;\n", "", -1, " *** ERROR *** TH= IS GIVEN TWICE"},
    {"TwoLevelThAfterLevel2", Base::twolevel, "", "TH=B0;\nB0=G00+U0;\nTH=B0;\n", "", -1, " *** ERROR *** TH= IS GIVEN TWICE"},
    {"TwoLevelOutOfSequence", Base::twolevel, "", "TH=B0+B2*ITEM12;\nB0=G00+U0;\nB2=G20;\n", "", -1, " *** ERROR *** THE TERM B2 OF TH= IS OUT OF SEQUENCE"},
    {"TwoLevelOneBTwice", Base::twolevel, "", "TH=B0+B1*ITEM12+B1*ITEM11;\nB0=G00+U0;\nB1=G10;\n", "", -1, " *** ERROR *** THE TERM B1 OF TH= IS OUT OF SEQUENCE"},
    {"TwoLevelLevel1Term", Base::twolevel, "", "TH=B0+B1*ITEM12;\nB0=G00+U0;\nB1=G10;\n", "", 12, ""},
    // Constraints: an equality never frees a parameter the model fixes.
    {"RaschSlopesAcrossGroups", Base::rasch, "", "", "/CONSTRAINTS\nGX$1A1;\n", 10, " *** NOTE *** CONSTRAINT   1"},
    {"RaschSlopesTied", Base::rasch, "", "", "/CONSTRAINTS\nG1$1-2A1=G1$3-4A1;\n", 10, " MAKES PARAMETERS EQUAL THAT THE MODEL FIXES"},
    {"RaschSlopeToItself", Base::rasch, "", "", "/CONSTRAINTS\nG1$1A1=G1$1A1;\n", 10, " MAKES PARAMETERS EQUAL THAT THE MODEL FIXES"},
    {"TwoPlSlopesTied", Base::twopl, "", "", "/CONSTRAINTS\nG1$1A1=G1$2A1;\n", 19, ""},
    {"TwoPlAsymptoteTied", Base::twopl, "", "", "/CONSTRAINTS\nG1$1C1=G1$2C1;\n", 20, " MAKES PARAMETERS EQUAL THAT THE MODEL FIXES"},
    {"FreeSlopeTiedToAbsentAsymptote", Base::twopl, "", "", "/CONSTRAINTS\nG1$1A1=G1$2C1;\n", -1, " MAKES A FREE PARAMETER EQUAL TO ONE THE MODEL FIXES"},
    {"GroupTheRunLacks", Base::twopl, "", "", "/CONSTRAINTS\nG2$1A1=1.2;\n", -1, " *** ERROR *** CONSTRAINT   1 NAMES GROUP 2, WHICH THE RUN DOES NOT HAVE: IT HAS 1 GROUP."},
    {"GradedThresholdsOutOfOrder", Base::graded, "", "", "/CONSTRAINTS\nG1$1B1=2;\nG1$1B2=-2;\n", -1, "B1=2.000 AND B2=-2.000 ARE FIXED OUT OF ORDER"},
    {"GradedThresholdsFixedEqual", Base::graded, "", "", "/CONSTRAINTS\nG1$1B1=0.5;\nG1$1B2=0.5;\n", -1, "ARE FIXED OUT OF ORDER"},
    {"GradedThresholdsTied", Base::graded, "", "", "/CONSTRAINTS\nG1$1B1=G1$1B2;\n", -1, "B1 AND B2 ARE MADE ONE PARAMETER"},
    {"GradedThresholdsFixedInOrder", Base::graded, "", "", "/CONSTRAINTS\nG1$1B1=-1;\nG1$1B2=1;\n", 28, ""},
    // Applied where the path carries them out.
    {"GradientPersonCovariate", Base::twopl, "", "SC=ITEM12;\n", "", 21, ""},
    {"GradientGroups", Base::twopl, "GROUP=ITEM11;\n", "", "", 40, ""},
    {"RaschFreeVariance", Base::rasch, "", "", "/VARIANCES\nF1=*;\n", 11, ""},
    {"AdaptiveCorrelation", Base::adaptive, "", "", "/VARIANCES\nMO=FU;\n", 21, ""},
    // A Ramsay curve's solution is moved to the standardised density's scale
    // where the move is exact (an item or group covariate shifts the logits
    // alone) and stays where the estimation left it beside a person covariate,
    // whose effect on the slopes the move cannot carry: the listing's -2 log L
    // is the likelihood's at the printed estimates either way.
    {"RamsayPersonCovariate", Base::ramsay, "", "SC=ITEM12;\n", "", 26, " *** NOTE *** THE RAMSAY CURVE IS NOT STANDARDISED"},
    {"RamsayItemCovariate", Base::ramsay, "", "IC=ITEM12;\n", "", 35, ""},
    {"RamsayGroupCovariate", Base::ramsay, "", "GC=ITEM11;\n", "", 35, ""},
    // A free variance beside a second dimension or group is not in the likelihood.
    {"TwoDimensionsFreeVariance", Base::twopl, "", "ITEM1-ITEM5 ON F1;\nITEM6-ITEM10 ON F2;\n", "/VARIANCES\nF1=*;\n", -1,
     " *** ERROR *** VARIANCES (A FREE FACTOR VARIANCE OF SEVERAL DIMENSIONS OR GROUPS) IS NOT APPLIED BY L-BFGS-B"},
    {"GroupsFreeVariance", Base::twopl, "GROUP=ITEM11;\n", "", "/VARIANCES\nF1=*;\n", -1,
     " *** ERROR *** VARIANCES (A FREE FACTOR VARIANCE OF SEVERAL DIMENSIONS OR GROUPS) IS NOT APPLIED BY L-BFGS-B"},
    // Correlated factors of several groups: the likelihood could not be
    // evaluated, and the run said so without naming the statement.
    {"GroupsCorrelation", Base::twopl, "GROUP=ITEM11;\n", "ITEM1-ITEM5 ON F1;\nITEM6-ITEM10 ON F2;\n", "/VARIANCES\nMO=FU;\n", -1,
     " *** ERROR *** VARIANCES (CORRELATED FACTORS BESIDE SEVERAL GROUPS) IS NOT APPLIED BY L-BFGS-B"},
};

class StatementByPath : public testing::TestWithParam<Case> {};

TEST_P(StatementByPath, AppliedOrRefusedNamingIt) {
  const Case& c = GetParam();
  ModelRun run;
  if (c.npar < 0) {
    run.go("m.inp", model_file(c), "d.dat", data(c.base == Base::graded), 20000000);
    EXPECT_EQ(run.res.status, 2) << run.listing;
    EXPECT_TRUE(run.has(c.says)) << c.says << "\n" << run.listing;
    EXPECT_FALSE(run.has("PARAMETER ESTIMATES")) << run.listing;
  } else {
    // One run: the held check runs the model file as the program does and
    // keeps its listing, and checks that every free parameter counted moves
    // -2 log L at the end point.
    vt_test::spit(run.dir.file("d.dat"), data(c.base == Base::graded, cases_of(c.base)));
    vt_test::spit(run.dir.file("m.inp"), model_file(c));
    const vt_held::run_check h = vt_held::check_model_file(run.dir.path(), "m.inp");
    const std::string& listing = h.listing;
    EXPECT_EQ(h.status, 0) << h.console << listing;
    EXPECT_EQ(free_parameters(listing), c.npar) << listing;
    if (c.says[0] != '\0') {
      EXPECT_NE(listing.find(c.says), std::string::npos) << c.says << "\n" << listing;
    }
    ASSERT_FALSE(h.ends.empty()) << h.console;
    bool listed = false;
    for (const auto& e : h.ends) {
      EXPECT_EQ(vt_held::faults(e, listing), "");
      listed = listed || std::fabs(e.m2ll - vt_e2e::printed_m2ll(listing)) <= 0.0015;
    }
    // The listing's -2 log L is the likelihood's at the estimates it prints.
    EXPECT_TRUE(listed) << "-2 log L at the end point " << h.ends.front().m2ll << ", the listing "
                        << vt_e2e::printed_m2ll(listing);
    // Only a curve left on the estimation's scale says it is not standardised.
    EXPECT_EQ(listing.find("THE RAMSAY CURVE IS NOT STANDARDISED") != std::string::npos,
              std::string(c.says).find("NOT STANDARDISED") != std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatementByPath, testing::ValuesIn(CASES_),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A Ramsay curve left on the scale of its density as estimated (beside a
// person covariate) scores on that scale: MAP's prior is the normal with the
// density's mean and s.d. that the MEAN and STANDARD DEVIATION lines give.
// The maximum here from the printed items for the first case, its slopes
// moved by the covariate's printed effect times its value (as the likelihood
// takes them); the standard normal prior of the standardised scale puts it
// far from there.
TEST(RamsayOwnScale, MapPriorIsTheNormalOfTheDensity) {
  const Case c{"RamsayMap", Base::ramsay, "", "SC=ITEM12;\nTRAIT=MAP;\n", "", 26, ""};
  const std::string d = data(false, cases_of(c.base));
  ModelRun run;
  run.go("m.inp", model_file(c), "d.dat", d, 20000000);
  ASSERT_EQ(run.res.status, 0) << run.res.err << run.listing;
  ASSERT_TRUE(run.has("THE RAMSAY CURVE IS NOT STANDARDISED"));
  const auto items = vt_e2e::table_rows(run.listing);  // B, a, loading
  ASSERT_EQ(items.size(), 10u);
  const auto mean = vt_test::numbers_on_line(run.listing, "   MEAN       ");
  const auto sd = vt_test::numbers_on_line(run.listing, "   STANDARD DEVIATION");
  ASSERT_EQ(mean.size(), 1u);
  ASSERT_EQ(sd.size(), 1u);
  const auto gamma = vt_test::numbers_on_line(run.listing, "      12  ITEM12    COVAR.");
  ASSERT_EQ(gamma.size(), 1u) << run.listing;
  const double x1 = std::stod(d.substr(11, 7));  // the first case's covariate (F7.3 after 11 columns)
  // The score file's first case: raw score, expected score, MAP, s.e.
  const auto lines = vt_test::lines_of(vt_test::slurp(run.dir.file("m_theta.dat")));
  ASSERT_GE(lines.size(), 2u);
  const auto first = vt_e2e::tokens(lines[1]);
  ASSERT_EQ(first.size(), 4u);
  ASSERT_EQ(std::stoi(first[0]), static_cast<int>(std::count(d.begin(), d.begin() + 10, '1')));
  auto log_post = [&](double t, double m, double s) {
    double f = -0.5 * (t - m) * (t - m) / (s * s);
    for (std::size_t j = 0; j < 10; ++j) {
      const double p = 1.0 / (1.0 + std::exp(-((items[j][1] + gamma[0] * x1) * t + items[j][0])));
      f += std::log(std::max(d[j] == '1' ? p : 1.0 - p, 0.001));
    }
    return f;
  };
  auto map_of = [&](double m, double s) {
    double best = m, fb = log_post(m, m, s);
    for (double t = m - 4.0 * s; t <= m + 4.0 * s; t += 1e-4)
      if (const double f = log_post(t, m, s); f > fb) best = t, fb = f;
    return best;
  };
  const double own = map_of(mean[0], sd[0]);
  EXPECT_NEAR(std::stod(first[2]), own, 0.005) << "the density's normal " << mean[0] << ", " << sd[0];
  EXPECT_GT(std::fabs(map_of(0.0, 1.0) - own), 0.1);
}

}  // namespace
