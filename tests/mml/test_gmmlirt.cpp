// The estimation driver: its checks, the active rows and parameter map, the
// optimizer dispatch and the item-fit table.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "core/units.h"
#include "mml/gmmlirt.h"
#include "mml/lbfgsb.h"
#include "mml_fixture.h"
#include "support/test_support.h"

using namespace vt;

namespace {

// Console and listing of one driver call.
struct Capture {
  std::ostringstream out;
  std::istringstream in;  // empty: the pause must not hang
  vt_test::TempDir dir;
  std::string listing;
  Capture() {
    console_redirect(&out, &in);
    uopen(3, dir.file("run.lst"), OpenStatus::Unknown);
  }
  std::string finish() {
    uclose(3);
    console_redirect(nullptr, nullptr);
    listing = vt_test::slurp(dir.file("run.lst"));
    return listing;
  }
  ~Capture() { console_redirect(nullptr, nullptr); }
};

std::string labels_for(int n) {
  std::string s(static_cast<std::size_t>(32 * n), ' ');
  for (int v = 1; v <= n; ++v) {
    const std::string l = "ITEM" + std::to_string(v);
    s.replace(static_cast<std::size_t>(32 * (v - 1)), l.size(), l);
  }
  return s;
}

struct Driver {
  std::string labels;
  std::vector<int32_t> ivar;
  std::vector<double> x;
  double fout[2] = {0, 0};
  mml_end end = mml_end::not_estimated;
  std::vector<int32_t> casev{0};
  mml_services svc;  // none of the layers above: their stages say they are not available
  mml_end run(const iymat& IY) {
    labels = labels_for(std::max(pspe.IVB, 1));
    ivar.resize(static_cast<std::size_t>(std::max(pspe.IVB, 1)));
    for (std::size_t i = 0; i < ivar.size(); ++i) ivar[i] = static_cast<int32_t>(i + 1);
    x.assign(static_cast<std::size_t>(std::max(irtpat.NPAR, 1)), 0.0);
    const caseview cases{casev.data(), 0};
    end = gmmlirt(labels.data(), ivar.data(), IY, x.data(), cases, fout, dymat{}, svc);
    return end;
  }
};

// One binary item without a slope: 30 of 100 wrong, 70 right.
iymat one_item() {
  mmlt::base(1, 2, 1);
  irtpa2.JPTYPE(1) = 12;
  irtpa2.JITEMC(1) = 2;
  irtpat.IPAT(1, 3) = 1;
  irtpat.NPAR = 1;
  iymat IY;
  IY.resize(2, 2);
  IY(1, 1) = 0;
  IY(1, 2) = 30;
  IY(2, 1) = 1;
  IY(2, 2) = 70;
  pspe.NNN = 2;
  intgra.NSAMPL = 100;
  return IY;
}

}  // namespace

TEST(Gmmlirt, FailedModelChecksPrintTheirLinesAndReturn) {
  struct Case {
    int nnn, ivb, maxcat;
    const char* line;
  };
  const Case cases[] = {{0, 3, 2, "The number of subjects hasn't be definied!"},
                        {5, 0, 2, "The number of items hasn't be definied!"},
                        {5, 3, 1, "Item biggest categories number hasn't be definied!"}};
  for (const Case& c : cases) {
    reset_records();
    pspe.NNN = c.nnn;
    pspe.IVB = c.ivb;
    irtsta.MAXCAT = c.maxcat;
    Capture r;
    Driver d;
    EXPECT_EQ(d.run(iymat{}), mml_end::check_failed);
    r.finish();
    EXPECT_EQ(r.out.str(), std::string(" ") + c.line + "\n General MML Model Check Failed! Exit!\n");
    // The refusal's listing error repeats the console's reason.
    EXPECT_EQ(r.listing, std::string("\n *** ERROR *** ") + c.line +
                             "\n               NOTHING IS ESTIMATED; THE STAGES THAT NEED THE ESTIMATES DO NOT RUN.\n");
  }
}

TEST(Gmmlirt, EmCheckRefusesGroupsAndConstraints) {
  std::vector<mmlt::Item> items(3, mmlt::Item{12, 2, 1.0, 0.0, {0.0}});
  // Two groups.
  mmlt::base(3, 2, 1);
  mmlt::codes(items, 2);
  tech.NEWTON = 2;
  {
    Capture r;
    Driver d;
    EXPECT_EQ(d.run(mmlt::simulate(items, {50, 50}, 1)), mml_end::check_failed);
    r.finish();
    EXPECT_EQ(r.out.str(),
              " General MML Model Check Passed!\n EM only supports single group model only!\n"
              " General EM Method Check Failed! Exit!\n");
  }
  // One group, two slopes sharing a free parameter: EM refuses, L-BFGS-B estimates.
  mmlt::base(3, 2, 1);
  mmlt::codes(items, 1);
  irtpat.IPAT(2, 5) = irtpat.IPAT(1, 5);
  EXPECT_EQ(hasconstraints(), 1);
  const iymat IY = mmlt::simulate(items, {200}, 2);
  tech.NEWTON = 2;
  {
    Capture r;
    Driver d;
    EXPECT_EQ(d.run(IY), mml_end::check_failed);
    r.finish();
    EXPECT_NE(r.out.str().find(" EM method does not support constraints now!\n"
                               " General EM Method Check Failed! Exit!\n"),
              std::string::npos);
  }
  tech.NEWTON = 1;
  {
    Capture r;
    Driver d;
    EXPECT_EQ(d.run(IY), mml_end::estimated);
    r.finish();
    EXPECT_NE(r.out.str().find(" General Optimizer Method Check Passed!"), std::string::npos);
  }
}

TEST(Gmmlirt, ActiveRowsAndIdentityMap) {
  reset_records();
  pspe.IVB = 150;
  mulgrp.NGRP = 2;
  irtpat.NPAR = 450;
  irtdivide.IACTIV.fill(0);
  irtdivide.MAP1.fill(7);
  mml_divide();
  for (int r = 1; r <= 300; ++r) ASSERT_EQ(irtdivide.IACTIV(r), 1);
  for (int c = 1; c <= 450; ++c) ASSERT_EQ(irtdivide.MAP1(c), c);
}

TEST(Gmmlirt, OptimizerCodesWithoutAnOptimizerUseLbfgsb) {
  const iymat IY = one_item();
  tech.NEWTON = 5;
  Capture r;
  Driver d;
  EXPECT_EQ(d.run(IY), mml_end::estimated);
  r.finish();
  EXPECT_NE(r.listing.find(" *** WARNING *** OPTIMIZER CODE  5 NAMES NO OPTIMIZER; L-BFGS-B IS USED"),
            std::string::npos);
  EXPECT_NEAR(d.x[0], std::log(30.0 / 70.0), 1e-4);
  EXPECT_NE(r.out.str().find("Iteration:"), std::string::npos);
}

// Through a seam in place of the PSQP estimator: an estimator that says it
// converged but leaves a -2 log L or an estimate that is not finite is reported
// as failed, with the warning line, and the end code is still listed.
TEST(Gmmlirt, NonFiniteEstimationIsReportedAsFailed) {
  for (const bool nan_estimate : {false, true}) {
    SCOPED_TRACE(nan_estimate);
    const iymat IY = one_item();
    tech.NEWTON = 7;
    tech.ITENOR = 100;
    // Either an estimate or -2 log L is NaN; both claim the regular end 4.
    auto nan_x = [](double* x, double* fout, const iymat&, const dymat&) {
      x[0] = std::nan("");
      fout[0] = 60.0;
      fout[1] = 120.0;
      return psqp_outcome{12, 15, 4, true};
    };
    auto nan_f = [](double* x, double* fout, const iymat&, const dymat&) {
      x[0] = -0.8;
      fout[0] = fout[1] = std::nan("");
      return psqp_outcome{12, 15, 4, true};
    };
    Capture r;
    Driver d;
    d.svc.irt_psqp = nan_estimate ? +nan_x : +nan_f;
    d.run(IY);
    r.finish();
    EXPECT_EQ(r.listing.find("CONVERGED"), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find("\n  ESTIMATION FAILED AFTER   12 ITERATIONS\n *** WARNING *** THE -2 LOG LIKELIHOOD OR "
                             "AN ESTIMATE IS NOT FINITE; THE ESTIMATES BELOW ARE NOT VALID\n"
                             "  PSQP END CODE   4: THE GRADIENT TEST IS MET;    15 OBJECTIVE EVALUATIONS\n"),
              std::string::npos)
        << r.listing;
  }
}

// An irregular PSQP end whose -2 log L no longer fell over the last iterations
// is listed as converged, with its end code and the fall.
TEST(Gmmlirt, SettledPsqpEndIsListedAsConverged) {
  const iymat IY = one_item();
  tech.NEWTON = 7;
  tech.ITENOR = 100;
  Driver d;
  d.svc.irt_psqp = [](double* x, double* fout, const iymat&, const dymat&) {
    x[0] = -0.8;
    fout[0] = 60.0;
    fout[1] = 120.0;
    return psqp_outcome{30, 80, -6, true, 0.0004, true};
  };
  Capture r;
  d.run(IY);
  r.finish();
  EXPECT_NE(r.listing.find("\n  ESTIMATION CONVERGED AT   30 ITERATIONS WITH A MAXIMUM OF   100\n"
                           "  PSQP END CODE  -6: THE LINE SEARCH FAILED;    80 OBJECTIVE EVALUATIONS;"
                           " -2 LOG L FELL BY 0.000400 OVER THE LAST 3 ITERATIONS\n"),
            std::string::npos)
      << r.listing;
}

TEST(Gmmlirt, UncminPathAgreesWithTheClosedForm) {
  // Intercept ln(30/70) and its standard error 1/sqrt(N p (1-p)) from the
  // finite-difference Hessian.
  const iymat IY = one_item();
  tech.NEWTON = 3;
  tech.IGRADN = 1;
  tech.ARBADF = 1;
  Capture r;
  Driver d;
  EXPECT_EQ(d.run(IY), mml_end::estimated);
  r.finish();
  EXPECT_NEAR(d.x[0], std::log(30.0 / 70.0), 1e-5);
  double wsum = 0.0;
  for (int k = 1; k <= irtspe.NQ; ++k) wsum += intgra.WQ(k);
  EXPECT_NEAR(d.fout[1], -2 * (70 * std::log(0.7) + 30 * std::log(0.3) + 100 * std::log(wsum)), 1e-6);
  // The parameter table shows the standard error.
  EXPECT_NE(r.listing.find("s.e.     0.218"), std::string::npos) << r.listing;
}

TEST(Gmmlirt, RefusedModelReportsAnErrorAndNoEstimates) {
  const iymat IY = one_item();
  irtrc.IBSORD = 7;  // a density the likelihood cannot use
  tech.NEWTON = 1;
  Capture r;
  Driver d;
  EXPECT_EQ(d.run(IY), mml_end::refused);
  r.finish();
  EXPECT_NE(r.listing.find(" *** ERROR *** THE LIKELIHOOD CANNOT BE EVALUATED"), std::string::npos);
  EXPECT_EQ(r.listing.find("-2"), std::string::npos) << "no fit lines: " << r.listing;
}

TEST(Gmmlirt, ItemFitDegreesOfFreedomAndTable) {
  reset_records();
  pspe.IVB = 2;
  irtsta.MAXCAT = 3;
  facinf.NFACTR = 1;
  mulgrp.NGRP = 1;
  // Item 1: free c, two free intercepts, a free slope (slot C+3 = 6).
  irtpat.IPAT(1, 1) = 1;
  irtpat.IPAT(1, 3) = 2;
  irtpat.IPAT(1, 4) = 3;
  irtpat.IPAT(1, 6) = 4;
  irtpat.IPAT(2, 3) = 5;
  EXPECT_EQ(itemfit_df(1), 6);
  EXPECT_EQ(itemfit_df(2), 9);

  EXPECT_EQ(item_free_params(1), 4);

  const std::string labels = labels_for(2);
  const int32_t ivar[2] = {1, 2};
  const double q1[2] = {3.5, 12.25}, bock[2] = {4.0, 1.0}, mills[2] = {2.0, 0.5},
               sx2[2] = {6.0, 9.0}, sg2[2] = {5.5, 8.75};
  // The S-X^2 degrees of freedom as the item-fit routine gives them.
  const int df[2] = {6, 2};
  Capture r;
  prfit(ivar, labels.data(), q1, bock, mills, sx2, sg2, df);
  r.finish();
  // P(chi-square_6 > 6) = 0.4232; P(chi-square_2 > 9) = exp(-4.5) = 0.0111. The
  // DFS column keeps the interval statistics' 6 and 9.
  EXPECT_EQ(r.listing,
            "\n"
            "  ITEM FITS                    CHI-SQUARE               Thissen\n"
            "  ITEM  LABELS  DFS    YENQ1      BOCK  McKINLEY   T:S-X^2   P-VALUE   T:S-G^2\n"
            "     1  ITEM1    6      3.50      4.00      2.00      6.00     0.423      5.50\n"
            "     2  ITEM2    9     12.25      1.00      0.50      9.00     0.011      8.75\n"
            "  NOTE: DFS IS FOR YENQ1, BOCK, McKINLEY; THE S-X^2 P-VALUE USES DF = SUMMED SCORES IN ITS SUM"
            " x (CATEGORIES - 1) - FREE ITEM PARAMETERS (AT LEAST 1)\n");
}

TEST(Gmmlirt, ItemFitTableByGroup) {
  reset_records();
  pspe.IVB = 1;
  irtsta.MAXCAT = 2;
  facinf.NFACTR = 1;
  mulgrp.NGRP = 2;
  irtpat.IPAT(1, 3) = 1;
  irtpat.IPAT(1, 5) = 2;
  const std::string labels = labels_for(1);
  const int32_t ivar[1] = {1};
  const double v1[2] = {1, 2}, v2[2] = {3, 4}, v3[2] = {5, 6}, sx2[2] = {0.0, 8.0}, sg2[2] = {7, 8};
  // Group 1 with 2 df, group 2 with 4.
  const int df[2] = {2, 4};
  Capture r;
  prfit(ivar, labels.data(), v1, v2, v3, sx2, sg2, df);
  r.finish();
  const auto lines = vt_test::lines_of(r.listing);
  ASSERT_EQ(lines.size(), 8u) << r.listing;
  EXPECT_EQ(lines[3], "  GROUP  1:");
  // S-X^2 of 0 has the p-value 1; group 2 reads the second value of each section.
  EXPECT_EQ(lines[4], "     1  ITEM1    8      1.00      3.00      5.00      0.00     1.000      7.00");
  EXPECT_EQ(lines[5], "  GROUP  2:");
  // P(chi-square_4 > 8) = exp(-4) (1 + 4) = 0.0916.
  EXPECT_EQ(lines[6], "     1  ITEM1    8      2.00      4.00      6.00      8.00     0.092      8.00");
}

TEST(Gmmlirt, AbnormalLineSearchEndIsReportedAsAWarning) {
  // A form whose gradient points the wrong way: the line search cannot succeed.
  const iymat IY = one_item();
  irtpa2.NCOV = 1;
  likforms.girtfcn = [](int, const double* x, double& f, const iymat&, const dymat&) {
    f = (x[0] - 1.0) * (x[0] - 1.0);
  };
  likforms.girtgdn = [](int, const double* x, double* g, const iymat&, const dymat&) {
    g[0] += -2.0 * (x[0] - 1.0);
  };
  tech.NEWTON = 1;
  Capture r;
  Driver d;
  EXPECT_EQ(d.run(IY), mml_end::estimated);
  r.finish();
  likforms = likforms_rec{};
  EXPECT_NE(r.listing.find(" *** WARNING *** ABNORMAL_TERMINATION_IN_LNSRCH"), std::string::npos)
      << r.listing;
  // The estimate is the last accepted iterate, which matches the reported fit.
  EXPECT_NEAR(d.fout[1], 2.0 * (d.x[0] - 1.0) * (d.x[0] - 1.0), 1e-12);
}

namespace {

// The console line of an estimation cycle keeps its 10 columns while the value
// fits and widens for a larger one, never printing asterisks.
TEST(ProgressLine, WidensForLargeValues) {
  const struct {
    double value;
    const char* line;
  } cases[] = {
      {3955.2971, "Iteration:   7 -2*Marginal Loglikelihood:  3955.297"},
      {999999.9994, "Iteration:   7 -2*Marginal Loglikelihood:999999.999"},
      {1234567.891, "Iteration:   7 -2*Marginal Loglikelihood:1234567.891"},
      {-2.5e9, "Iteration:   7 -2*Marginal Loglikelihood:-2500000000.000"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    console_redirect(&out, nullptr);
    progress_line(7, c.value);
    console_redirect(nullptr, nullptr);
    EXPECT_EQ(out.str(), std::string(c.line) + "\n") << c.value;
  }
}

}  // namespace
