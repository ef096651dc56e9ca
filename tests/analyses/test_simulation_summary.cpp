// The replication summary file: its exact lines for a small 2PL run, fixed
// parameters, the column list beyond 600 entries, the save switch and the
// closing of both files after the last replication.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analyses/irtsim.h"
#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

TEST(ReplicationSummary, ItemNumberDigits) {
  const struct {
    int n, d1, d2, d3;
  } cases[] = {{0, 0, 0, 0}, {7, 0, 0, 7}, {45, 0, 4, 5}, {120, 1, 2, 0}, {999, 9, 9, 9}};
  for (const auto& c : cases) {
    int a = -1, b = -1, d = -1;
    getivb(c.n, a, b, d);
    EXPECT_EQ(a, c.d1) << c.n;
    EXPECT_EQ(b, c.d2) << c.n;
    EXPECT_EQ(d, c.d3) << c.n;
  }
}

namespace {

// Three binary items, one factor: thresholds 1..3 in slot 3, slopes 4..6 in
// slot 5; true values b = 0.5, -0.3, 0.0 and a = 1.2, 0.8, 1.5.
struct TwoPlRun {
  vt_test::TempDir dir;
  const double x[6] = {0.5, -0.3, 0.1, 1.2, 0.8, 1.5};
  const double se[6] = {0.11, 0.09, 0.1, 0.21, 0.15, 0.3};
  TwoPlRun() {
    vt_test::reset_run();
    pspe.IVB = 3;
    irtsta.MAXCAT = 2;
    facinf.NFACTR = 1;
    irtpat.NPAR = 6;
    intgra.NSAMPL = 200;
    simuli.ISIMPR = 1;
    simuli.ISIMFL = 1;
    simuli.REPLICATION = 2;
    const double b[3] = {0.5, -0.3, 0.0}, a[3] = {1.2, 0.8, 1.5};
    for (int i = 1; i <= 3; ++i) {
      irtpat.IPAT(i, 3) = i;
      irtpat.IPAT(i, 5) = 3 + i;
      irttruepar.TPATMX(i, 3) = b[i - 1];
      irttruepar.TPATMX(i, 5) = a[i - 1];
    }
    uopen(4, dir.file("SUMMARY.DAT"), OpenStatus::Unknown);
    uopen(20, dir.file("SIMZUL.DAT"), OpenStatus::Unknown);
  }
  ~TwoPlRun() { uclose_all(); }
  void rep(int r, double f2) {
    simuli.IREPL = r;
    const double fout[2] = {0.0, f2};
    irtsim(x, fout, se, nullptr, nullptr);
  }
  std::string file() const { return vt_test::slurp(dir.file("SUMMARY.DAT")); }
};

}  // namespace

TEST(ReplicationSummary, LinesOfATwoReplicationRun) {
  TwoPlRun run;
  run.rep(1, 795.781234);
  EXPECT_TRUE(uopened(4));
  run.rep(2, 807.58125);
  // Both files are closed after the last replication.
  EXPECT_FALSE(uopened(4));
  EXPECT_FALSE(uopened(20));
  const std::vector<std::string> want = {
      "REPLCTN   -2LOG     AIC       BIC       CAIC      BETA001   B_SE001   ALPA001   A_SE001   BETA002   "
      "B_SE002   ALPA002   A_SE002   BETA003   B_SE003   ALPA003   A_SE003   ",
      "    0.00      0.00      0.00      0.00      0.00      0.50      0.00      1.20      0.00     -0.30      "
      "0.00      0.80      0.00      0.00      0.00      1.50      0.00  ",
      "   0.100000E+01       795.781234       807.781234       827.571138       833.571138     0.500000E+00     "
      "0.110000E+00     0.120000E+01     0.210000E+00    -0.300000E+00     0.900000E-01     0.800000E+00     "
      "0.150000E+00     0.100000E+00     0.100000E+00     0.150000E+01     0.300000E+00  ",
      "   0.200000E+01       807.581250       819.581250       839.371154       845.371154     0.500000E+00     "
      "0.110000E+00     0.120000E+01     0.210000E+00    -0.300000E+00     0.900000E-01     0.800000E+00     "
      "0.150000E+00     0.100000E+00     0.100000E+00     0.150000E+01     0.300000E+00  ",
  };
  EXPECT_EQ(vt_test::lines_of(run.file()), want);
}

TEST(ReplicationSummary, FixedParametersAndOneCase) {
  TwoPlRun run;
  irtpat.IPAT(2, 5) = -1;  // slope of item 2 fixed at 1
  irtpat.IPAT(3, 5) = -3;  // slope of item 3 fixed at FIXED(2)
  irtpat.IPAT(1, 1) = 0;   // no asymptote column
  irtpat.FIXED(2) = 1.75;
  irtpat.NPAR = 4;
  intgra.NSAMPL = 1;
  const auto cols = summary_columns(3, 2, 1);
  ASSERT_EQ(cols.size(), 6u);
  EXPECT_EQ(summary_labels(cols).substr(110, 20), "ALPA002   A_SE002   ");
  // True values: 0 and 0 under a fixed parameter.
  EXPECT_EQ(summary_truth(cols).substr(90, 40), "   -0.30      0.00      0.00      0.00  ");
  const std::string line = summary_result(cols, 1, 100.0, 4, 1, run.x, run.se);
  auto cell = [&](int k) { return line.substr(static_cast<std::size_t>(k) * 17, 15); };
  // N = 1: BIC = F2, CAIC = F2 + NPAR.
  EXPECT_EQ(cell(3), "     100.000000");
  EXPECT_EQ(cell(4), "     104.000000");
  EXPECT_EQ(cell(11), "   0.100000E+01");  // item 2 slope: 1.0
  EXPECT_EQ(cell(12), "   0.999000E+03");  // and 999 for its error
  EXPECT_EQ(cell(15), "   0.175000E+01");  // item 3 slope from the fixed-value table
  EXPECT_EQ(cell(16), "   0.999000E+03");
}

// The fit columns keep the listing's decimals: -2 log L 19885.446 with 20
// parameters and 1000 cases (ln 1000 = 6.907755279), not 0.198854E+05.
TEST(ReplicationSummary, FitColumnsKeepTheListingsDecimals) {
  TwoPlRun run;
  const auto cols = summary_columns(3, 2, 1);
  const std::string line = summary_result(cols, 7, 19885.446, 20, 1000, run.x, run.se);
  auto cell = [&](int k) { return line.substr(static_cast<std::size_t>(k) * 17, 17); };
  EXPECT_EQ(cell(0), "   0.700000E+01  ");
  EXPECT_EQ(cell(1), "   19885.446000  ");
  EXPECT_EQ(cell(2), "   19925.446000  ");
  EXPECT_EQ(cell(3), "   20023.601106  ");
  EXPECT_EQ(cell(4), "   20043.601106  ");
  // A value too wide for six decimals keeps as many as fit.
  EXPECT_EQ(summary_result(cols, 1, 123456789.125, 0, 1, run.x, run.se).substr(15, 19), "  123456789.12500  ");
}

TEST(ReplicationSummary, ColumnsBeyondSixHundredEntries) {
  TwoPlRun run;
  pspe.IVB = 200;
  irtpat.NPAR = 400;
  for (int i = 1; i <= 200; ++i) {
    irtpat.IPAT(i, 3) = i;
    irtpat.IPAT(i, 5) = 200 + i;
  }
  std::vector<double> x(400, 0.25), se(400, 0.05);
  const auto cols = summary_columns(200, 2, 1);
  ASSERT_EQ(cols.size(), 400u);  // 805 labels with the fit columns
  const std::string labels = summary_labels(cols);
  EXPECT_EQ(labels.size(), 805u * 10);
  EXPECT_EQ(labels.substr(labels.size() - 20), "ALPA200   A_SE200   ");
  EXPECT_EQ(summary_result(cols, 1, 10.0, 400, 500, x.data(), se.data()).size(), 805u * 17);
}

// A graded item (three thresholds) and a binary item in two dimensions, two
// groups with group 2's mean and s.d. free and one threshold of its own (the
// others held equal to group 1's), and one free parameter of no item or
// group: one labelled column pair per parameter, the thresholds and the
// slopes numbered, each column holding its own parameter's estimate.
TEST(ReplicationSummary, EveryEstimatedParameterHasItsOwnColumn) {
  TwoPlRun run;
  pspe.IVB = 2;
  irtsta.MAXCAT = 4;
  facinf.NFACTR = 2;
  irtpat.NPAR = 11;
  for (int i = 1; i <= 3; ++i) irtpat.IPAT(i, 3) = irtpat.IPAT(i, 5) = 0;
  irtpat.IPAT(1, 3) = 1, irtpat.IPAT(1, 4) = 2, irtpat.IPAT(1, 5) = 3;  // thresholds
  irtpat.IPAT(1, 7) = 4;                                                 // slope 1; slope 2 fixed at 0
  irtpat.IPAT(2, 3) = 5, irtpat.IPAT(2, 7) = 6, irtpat.IPAT(2, 8) = 7;
  irtpat.IPAT(3, 3) = 1, irtpat.IPAT(3, 4) = 10, irtpat.IPAT(3, 5) = 3, irtpat.IPAT(3, 7) = 4;  // group 2, item 1
  irtpat.IPAT(4, 3) = 5, irtpat.IPAT(4, 7) = 6, irtpat.IPAT(4, 8) = 7;                          // group 2, item 2
  mulgrp.NGRP = 2;
  mulgrp.GMNCOD(1) = 0, mulgrp.GSDCOD(1) = -1;  // group 1 fixed: no column
  mulgrp.GMNCOD(2) = 8, mulgrp.GSDCOD(2) = 9;
  irttruepar.TPATMX(1, 4) = 0.25;
  const auto cols = summary_columns(2, 4, 2);
  const std::vector<std::string> want = {
      "REPLCTN", "-2LOG",   "AIC",    "BIC",     "CAIC",     "B1_001",   "B1SE001",  "B2_001",
      "B2SE001", "B3_001",  "B3SE001", "A1_001", "A1SE001",  "BETA002",  "B_SE002",  "A1_002",
      "A1SE002", "A2_002",  "A2SE002", "B2_003",  "B2SE003",  "GMEAN002", "GM_SE002", "GSD002",
      "GS_SE002", "PAR0011", "P_SE0011"};
  const std::string labels = summary_labels(cols);
  std::vector<std::string> got;
  for (std::size_t k = 0; k < labels.size(); k += 10) {
    std::string l = labels.substr(k, 8);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    got.push_back(l);
  }
  EXPECT_EQ(got, want);
  // Codes 1..11, each once: estimate m / 10 and error m / 100.
  const int codes[11] = {1, 2, 3, 4, 5, 6, 7, 10, 8, 9, 11};
  std::vector<double> x(11), se(11);
  for (int m = 1; m <= 11; ++m) x[m - 1] = m / 10.0, se[m - 1] = m / 100.0;
  const std::string line = summary_result(cols, 1, 10.0, 11, 100, x.data(), se.data());
  ASSERT_EQ(line.size(), want.size() * 17);
  for (std::size_t k = 5; k < want.size(); k += 2) {
    const int m = codes[(k - 5) / 2];
    EXPECT_DOUBLE_EQ(std::stod(line.substr(k * 17, 15)), m / 10.0) << want[k];
    EXPECT_DOUBLE_EQ(std::stod(line.substr((k + 1) * 17, 15)), m / 100.0) << want[k + 1];
  }
  // True values: the table's for item parameters, 0 for the rest.
  const std::string truth = summary_truth(cols);
  EXPECT_EQ(truth.substr(7 * 10, 10), "    0.25  ");
  EXPECT_EQ(truth.substr(19 * 10, 10), "    0.00  ");
}

TEST(ReplicationSummary, NothingWrittenWithoutTheSaveSwitch) {
  TwoPlRun run;
  simuli.ISIMFL = 0;
  run.rep(1, 100.0);
  EXPECT_TRUE(uopened(4));
  run.rep(2, 100.0);
  EXPECT_FALSE(uopened(4));
  EXPECT_EQ(run.file(), "");
}

// The jackknife of a sample mean has a closed form: the leave-one-out means
// give exactly the usual standard error s / sqrt(n) (s with n - 1), and their
// mean is the sample mean. Two data sets side by side, with one added value
// far from the rest to show the update is not thrown by scale.
TEST(JackknifeSums, LeaveOneOutMeansGiveTheStandardErrorOfTheMean) {
  const std::vector<std::vector<double>> data = {{2.1, 3.4, 1.9, 5.2, 4.4, 3.3, 2.8},
                                                 {1e6 + 10, 1e6 + 12, 1e6 + 9, 1e6 + 15, 1e6 + 11, 1e6 + 13, 1e6 + 14}};
  const int n = 7;
  jackknife_sums j;
  j.start(2);
  for (int out = 0; out < n; ++out) {
    double x[2];
    for (int k = 0; k < 2; ++k) {
      double s = 0;
      for (int i = 0; i < n; ++i)
        if (i != out) s += data[k][i];
      x[k] = s / (n - 1);
    }
    j.add(x);
  }
  EXPECT_EQ(j.replications(), n);
  for (int k = 0; k < 2; ++k) {
    double mean = 0, ss = 0;
    for (double v : data[k]) mean += v / n;
    for (double v : data[k]) ss += (v - mean) * (v - mean);
    const double se = std::sqrt(ss / (n - 1)) / std::sqrt(double(n));
    EXPECT_NEAR(j.mean(k + 1), mean, 1e-12 * std::abs(mean)) << k;
    EXPECT_NEAR(j.se(k + 1), se, 1e-9 * se) << k;
  }
  // As bootstrap replications, the same values have the standard deviation
  // of the leave-one-out means: sqrt(sum of squared deviations / (R - 1)),
  // which is the jackknife's error times sqrt(R) / (R - 1).
  for (int k = 0; k < 2; ++k) {
    std::vector<double> loo(n);
    double m = 0;
    for (int out = 0; out < n; ++out) {
      for (int i = 0; i < n; ++i)
        if (i != out) loo[out] += data[k][i] / (n - 1);
      m += loo[out] / n;
    }
    double ss = 0;
    for (double v : loo) ss += (v - m) * (v - m);
    const double sd = std::sqrt(ss / (n - 1));
    EXPECT_NEAR(j.sd(k + 1), sd, 1e-8 * sd) << k;
    EXPECT_NEAR(j.sd(k + 1), j.se(k + 1) * std::sqrt(double(n)) / (n - 1), 1e-9 * sd) << k;
  }
}
