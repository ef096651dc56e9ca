// Whole Monte-Carlo EM runs on the data of tests/fixtures/mcem_ref.R: the
// estimates against the generating values, a categorical factor analysis and
// probit marginal maximum likelihood estimates of the same data (frozen from R),
// the fit line against the replication report, the run past the growth limit of the
// sample size, and repeated runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;
using vt_test::lines_of;

// A table cell; a dash (no such parameter) reads as NaN.
double cell(const std::string& t) { return t == "-" ? NAN : std::stod(t); }

// The main item table of the estimate section: per item its value cells and,
// when present, its standard-error cells.
struct ItemRow {
  std::vector<double> v, se;
};
std::vector<ItemRow> item_table(const std::string& listing, const std::string& type) {
  std::vector<ItemRow> rows;
  bool in = false;
  for (const auto& l : lines_of(listing)) {
    if (l.find("PARAMETER ESTIMATES --") != NONE) in = true;
    if (!in) continue;
    const auto t = tokens(l);
    if (t.size() > 3 && t[2] == type && all_digits(t[0])) {
      if (!rows.empty() && static_cast<int>(rows.size()) >= std::stoi(t[0])) break;  // the derived tables
      rows.push_back({});
      for (std::size_t k = 3; k < t.size(); ++k) rows.back().v.push_back(cell(t[k]));
    } else if (!t.empty() && t[0] == "s.e." && !rows.empty()) {
      for (std::size_t k = 1; k < t.size(); ++k) rows.back().se.push_back(cell(t[k]));
    } else if (l.find("FACTOR VARIANCE") != NONE && !rows.empty()) {
      break;
    }
  }
  return rows;
}

double listing_number(const std::string& listing, const std::string& head) {
  for (const auto& l : lines_of(listing))
    if (l.rfind(head, 0) == 0) return std::stod(tokens(l.substr(head.size())).at(0));
  return NAN;
}

std::string model(const std::string& data, int ni, int n, const std::string& items, const std::string& extra) {
  return "/TITLE\nMonte-Carlo EM\n/SPECIFICATION\nDATA='" + data + "';\nVARIABLES=" + std::to_string(ni) +
         ";\nCASES=" + std::to_string(n) + ";\nFORMAT=(" + std::to_string(ni) + "F1.0);\n/MODEL\n" + items +
         "ESTIMATION=MCEM;\n" + extra + "/END\n";
}

std::string fixture(const std::string& name) { return vt_test::slurp(vt_test::source_path("tests/fixtures/" + name)); }

// The listing without the lines that carry the date and times.
std::string timeless(const std::string& listing) {
  std::string s;
  for (const auto& l : lines_of(listing))
    if (l.find("today is") == NONE && l.find("Execution") == NONE && l.find("CPU time") == NONE) s += l + "\n";
  return s;
}

TEST(McemRun, GradedLoadingsAgreeWithCategoricalFactorAnalysisAndReportSharesTheFit) {
  // lavaan, ordered indicators, WLSMV: standardised loadings; generating values.
  const double lavaan[10] = {0.5124, 0.5578, 0.6071, 0.6888, 0.6895, 0.7327, 0.8033, 0.5870, 0.7137, 0.4349};
  const double truth[10] = {0.50, 0.55, 0.60, 0.65, 0.70, 0.75, 0.80, 0.60, 0.70, 0.45};
  // lavaan thresholds on the standardised scale of items 1 and 6.
  const double th1[3] = {-1.0006, -0.0238, 0.9483}, th6[3] = {-1.5301, -0.4789, 0.5187};
  ModelRun run;
  run.go("m.inp", model("g.dat", 10, 2000, "GRADED=ALL;\n", "/TECHNICAL\nSE=YES;\n"), "g.dat",
         fixture("mcem_graded.dat"));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const auto rows = item_table(run.listing, "GRM");
  ASSERT_EQ(rows.size(), 10u) << run.listing;
  for (int j = 0; j < 10; ++j) {
    const auto& v = rows[static_cast<std::size_t>(j)].v;  // B_1..B_3, a_1, f_1
    ASSERT_EQ(v.size(), 5u);
    EXPECT_NEAR(v[4], lavaan[j], 0.03) << "item " << j + 1;
    EXPECT_NEAR(v[4], truth[j], 0.06) << "item " << j + 1;
    // The loading column is the slope on the latent-response scale of variance 1 + a^2.
    EXPECT_NEAR(v[4], v[3] / std::sqrt(1.0 + v[3] * v[3]), 0.0015);
    EXPECT_EQ(rows[static_cast<std::size_t>(j)].se.size(), 4u);
  }
  // Thresholds keep their order; the table prints them negated (intercepts).
  for (int k = 0; k < 3; ++k) {
    const double s1 = std::sqrt(1.0 + rows[0].v[3] * rows[0].v[3]), s6 = std::sqrt(1.0 + rows[5].v[3] * rows[5].v[3]);
    EXPECT_NEAR(-rows[0].v[static_cast<std::size_t>(k)] / s1, th1[k], 0.04);
    EXPECT_NEAR(-rows[5].v[static_cast<std::size_t>(k)] / s6, th6[k], 0.04);
  }
  EXPECT_NE(run.listing.find("(NORMAL OGIVE MODEL)"), NONE);
  EXPECT_NE(run.listing.find("              ----------------NORMAL OGIVE METRIC----------------"), NONE);
  EXPECT_EQ(run.listing.find("LOGISTIC METRIC"), NONE);

  // ITENOR 100 passes iteration 92, where the sample size stops growing.
  EXPECT_EQ(run.console_count("largest parameter change:"), 100);
  EXPECT_EQ(run.console_count("The default maximum number of random sample is    is not big enough!"), 1);

  // The replication report of the run carries the listing's -2 log L.
  const double m2ll = listing_number(run.listing, "  -2 LOG LIKELIHOOD FUNCTION");
  ASSERT_TRUE(std::isfinite(m2ll));
  ASSERT_TRUE(vt_test::exists(run.dir.file("run.html")));
  const std::string page = vt_test::slurp(run.dir.file("run.html"));
  const auto at = page.find("LOGTWO[");
  ASSERT_NE(at, NONE);
  const auto q = page.find('"', at);
  ASSERT_NE(q, NONE);
  EXPECT_NEAR(std::stod(page.substr(q + 1)), m2ll, 0.0015);
}

TEST(McemRun, BinarySlopesAgreeWithProbitMarginalMaximumLikelihood) {
  // R: probit MML (81-point Gauss-Hermite quadrature) of P(y = 1) = Phi(a t - b).
  const double a[6] = {0.5791, 0.9575, 1.4007, 0.8397, 1.3674, 0.9004};
  const double b[6] = {-0.4966, 0.0135, 0.5324, -0.9756, 0.1848, 0.6859};
  const double sa[6] = {0.0637, 0.0874, 0.1471, 0.0895, 0.1394, 0.0864};
  const double sb[6] = {0.0487, 0.0548, 0.0773, 0.0686, 0.0681, 0.0615};
  const double probit_m2ll = 2.0 * 3396.246516;
  const std::string m = model("b.dat", 6, 1000, "BINARY=ALL;\nPA=2P;\nSEED=4711;\n", "/TECHNICAL\nSE=YES;\n");
  ModelRun run;
  run.go("m.inp", m, "b.dat", fixture("mcem_binary.dat"));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const auto rows = item_table(run.listing, "2PL");
  ASSERT_EQ(rows.size(), 6u) << run.listing;
  for (int j = 0; j < 6; ++j) {
    const auto& r = rows[static_cast<std::size_t>(j)];  // B_1, a_1, f_1; s.e. of B_1, a_1
    ASSERT_EQ(r.v.size(), 3u);
    ASSERT_EQ(r.se.size(), 2u);
    EXPECT_NEAR(r.v[1], a[j], 0.05) << "item " << j + 1;
    EXPECT_NEAR(-r.v[0], b[j], 0.05) << "item " << j + 1;  // P(y = 1) = Phi(a t - b): no sign flip
    // Standard errors of the fitted model, in its own metric.
    EXPECT_NEAR(r.se[1] / sa[j], 1.0, 0.15) << "item " << j + 1;
    EXPECT_NEAR(r.se[0] / sb[j], 1.0, 0.15) << "item " << j + 1;
  }
  // -2 log L of the fitted model: the logistic model at 1.7 times the
  // estimates is within a few points of the probit maximum.
  EXPECT_NEAR(listing_number(run.listing, "  -2 LOG LIKELIHOOD FUNCTION"), probit_m2ll, 5.0);

  // The same run with the same SEED gives the same listing.
  ModelRun again;
  again.go("m.inp", m, "b.dat", fixture("mcem_binary.dat"));
  ASSERT_EQ(again.res.status, 0);
  EXPECT_EQ(timeless(again.listing), timeless(run.listing));
}

TEST(McemRun, WithoutStandardErrorsTheTablesHaveNoErrorRows) {
  ModelRun run;
  run.go("m.inp", model("b.dat", 6, 1000, "BINARY=ALL;\nPA=2P;\n", "/TECHNICAL\nITERATIONS=20;\n"), "b.dat",
         fixture("mcem_binary.dat"));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const auto rows = item_table(run.listing, "2PL");
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& r : rows) EXPECT_TRUE(r.se.empty());
  EXPECT_EQ(run.console_count("largest parameter change:"), 20);
  EXPECT_EQ(run.console_count("is not big enough"), 0);
}

// A refused model: its listing error, nothing estimated, no stage that needs
// the estimates (here the rotation), and the run ends on the input error.
TEST(McemRun, OtherItemTypesAreRefused) {
  ModelRun run;
  run.go("m.inp", model("g.dat", 10, 2000, "GPCM=ALL;\nFACTORS=2;\nROTATE=VARIMAX;\n", ""), "g.dat",
         fixture("mcem_graded.dat"));
  EXPECT_EQ(run.res.status, 2) << run.res.out;
  EXPECT_EQ(run.res.err, "veltrum: input errors, see run.out\n");
  EXPECT_TRUE(run.has(" *** ERROR *** MONTE-CARLO EM ESTIMATES THE 1P, 2P AND RASCH MODELS OF BINARY ITEMS AND THE"));
  EXPECT_FALSE(run.has("PARAMETER ESTIMATES --"));
  EXPECT_FALSE(run.has("FACTOR LOADINGS")) << run.listing;
  EXPECT_TRUE(run.has("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)")) << run.listing;
  EXPECT_EQ(run.console_count("largest parameter change:"), 0);
}

// Too many dimensions for any quadrature grid: the work-size plan does not
// overflow on the grid's count of points, and the run stops on the model's
// own check, which names the cause.
TEST(McemRun, TooManyDimensionsStopNamingThem) {
  ModelRun run;
  run.go("m.inp", model("g.dat", 10, 2000, "GRADED=ALL;\nFACTORS=26;\n", ""), "g.dat", fixture("mcem_graded.dat"));
  EXPECT_EQ(run.res.status, 1) << run.res.out;
  EXPECT_TRUE(run.has(" *** ERROR *** THE MODEL HAS 26 LATENT DIMENSIONS; 1 TO 13 ARE ALLOWED")) << run.listing;
  EXPECT_EQ(run.console_count("largest parameter change:"), 0);
}

TEST(McemRun, LoadingsHandedToTheRotationComeFromTheNormalOgiveSlopes) {
  ModelRun run;
  run.go("m.inp",
         model("b.dat", 6, 1000, "BINARY=ALL;\nPA=2P;\nFACTORS=2;\nROTATE=VARIMAX;\n", "/TECHNICAL\nITERATIONS=20;\n"),
         "b.dat", fixture("mcem_binary.dat"));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const auto rows = item_table(run.listing, "2PL");
  ASSERT_EQ(rows.size(), 6u);
  // The unrotated loadings: the estimate table's f columns, a / sqrt(1 + |a|^2).
  const auto at = run.at(" UNROTATED FACTOR LOADINGS");
  ASSERT_NE(at, NONE) << run.listing;
  const auto block = lines_of(run.listing.substr(at));
  for (int j = 0; j < 6; ++j) {
    const auto t = tokens(block.at(static_cast<std::size_t>(3 + j)));
    ASSERT_EQ(t.size(), 4u) << block.at(static_cast<std::size_t>(3 + j));
    const auto& v = rows[static_cast<std::size_t>(j)].v;  // B_1, a_1, a_2 (or -), f_1, f_2
    const double a1 = v[1], a2 = j == 0 ? 0.0 : v[2];
    EXPECT_NEAR(std::stod(t[2]), a1 / std::sqrt(1.0 + a1 * a1 + a2 * a2), 0.0015) << j;
    EXPECT_NEAR(std::stod(t[3]), a2 / std::sqrt(1.0 + a1 * a1 + a2 * a2), 0.0015) << j;
  }
}

}  // namespace
