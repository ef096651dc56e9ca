// The run driver's estimation stage: the settings, start values and active
// rows it takes from its records, and whole estimations through it with the
// parameter table on the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "control/mml_inputs.h"
#include "control/mml_stages.h"
#include "control/model_setup.h"
#include "core/records.h"
#include "core/units.h"
#include "mml/mml_fixture.h"
#include "support/run_state.h"
#include "support/model_records.h"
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
    uopen(listing_unit(), dir.file("run.lst"), OpenStatus::Unknown);
  }
  std::string finish() {
    uclose(listing_unit());
    console_redirect(nullptr, nullptr);
    listing = vt_test::slurp(dir.file("run.lst"));
    return listing;
  }
  ~Capture() { console_redirect(nullptr, nullptr); }
  bool has(const std::string& line) const { return out.str().find(line + "\n") != std::string::npos; }
  int iteration_lines() const {
    int n = 0;
    std::istringstream s(out.str());
    for (std::string l; std::getline(s, l);) n += l.rfind("Iteration:", 0) == 0;
    return n;
  }
};

// The estimation of the records' model as the run driver calls it.
struct Driver {
  std::string labels;
  std::vector<int32_t> ivar;
  std::vector<double> x;
  double fout[2] = {0, 0};
  std::vector<int32_t> casev{0};
  psqp_estimator psqp = &irt_psqp;
  // The estimation, then of the stages after it the parameter tables.
  mml_end run(const iymat& IY, const dymat& DY = {}) {
    labels = mmlt::labels_for(std::max(pspe.IVB, 1));
    ivar.resize(static_cast<std::size_t>(std::max(pspe.IVB, 1)));
    for (std::size_t i = 0; i < ivar.size(); ++i) ivar[i] = static_cast<int32_t>(i + 1);
    x.assign(static_cast<std::size_t>(std::max(irtpat.NPAR, 1)), 0.0);
    mml_run est = run_mml_estimate(IY, x.data(), DY, psqp);
    fout[0] = est.res.fit[0];
    fout[1] = est.res.fit[1];
    const mml_end end = est.res.end;
    if (end == mml_end::estimated) {
      const PatternSet ps{IY, DY};
      mml_state st(std::move(est), mml_plan(), ScoringOptions{}, ps, caseview{casev.data(), 0}, ivar.data(), labels.data(), 0);
      mml_parameter_tables(st);
    }
    return end;
  }
};

// One binary item without a slope: 30 of 100 wrong, 70 right.
iymat one_item() {
  IrtModel m;
  const iymat IY = mmlt::one_item(m);
  vt_test::to_records(m, {12}, IY.rows);
  intgra.NSAMPL = 100;
  return IY;
}

// -log L of the records' model at x.
double neglogl(const std::vector<double>& x, const iymat& IY, const dymat& DY) {
  return mmlt::neglogl(model_from_records(), x, IY, DY);
}

}  // namespace

TEST(MmlInputs, SettingsAndStartValuesComeFromTheRecords) {
  vt_test::reset_run();
  pspe.NNN = 41;
  tech.ITENOR = 17;
  tech.CONVCR = 0.25f;
  tech.IGRADN = 1;
  tech.IADAPT = 1;
  tech.NEWTON = 7;
  tech.ARBADF = 1;
  tech2.ICONVT = 3;
  tech2.LDINDX = 2;
  irtspe.ISCORE = 3;
  irtspe.IMODEL = 1;
  irtset.ISTATS = 1;
  print.IDEBUG = 2;
  facinf.IROTAT = 6;
  const mml_options o = mml_options_from_records();
  print.IDEBUG = 0;
  EXPECT_EQ(o.nsubj, 41);
  EXPECT_EQ(o.itenor, 17);
  EXPECT_EQ(o.convcr, 0.25f);
  EXPECT_EQ(o.igradn, 1);
  EXPECT_TRUE(o.adaptive);
  EXPECT_EQ(o.optimizer, Optimizer::psqp);
  EXPECT_TRUE(o.arbadf);
  EXPECT_EQ(o.iconvt, CriterionType::gradient_norm);
  EXPECT_EQ(o.ldindx, LdIndex::phi);
  EXPECT_EQ(o.iscore, ScoringMethod::map);
  EXPECT_TRUE(o.binary);
  EXPECT_TRUE(o.istats);
  EXPECT_EQ(o.idebug, 2);
  EXPECT_EQ(o.irotat, Rotation::direct_oblimin);
  // A criterion that is not positive means 0.001.
  EXPECT_EQ(o.criterion(), 0.25);
  EXPECT_EQ(mml_options{.convcr = 0.0f}.criterion(), static_cast<double>(0.001f));

  // The start values of the classical item analysis: NPAR of them.
  irtpat.NPAR = 3;
  for (int c = 1; c <= 4; ++c) irtpat.X0(c) = 0.5 * c;
  EXPECT_EQ(mml_start_values(), (std::vector<double>{0.5, 1.0, 1.5}));
}

TEST(MmlInputs, ActiveRowsAndIdentityMap) {
  vt_test::reset_run();
  pspe.IVB = 150;
  mulgrp.NGRP = 2;
  irtpat.NPAR = 450;
  irtdivide.IACTIV.fill(0);
  irtdivide.MAP1.fill(7);
  mml_divide();
  for (int r = 1; r <= 300; ++r) ASSERT_EQ(irtdivide.IACTIV(r), 1);
  for (int c = 1; c <= 450; ++c) ASSERT_EQ(irtdivide.MAP1(c), c);
}

TEST(MmlDriver, SharedSlopesAreEstimatedByLbfgsbNotByEm) {
  std::vector<mmlt::Item> items(3, mmlt::Item{12, 2, 1.0, 0.0, {0.0}});
  IrtModel m = mmlt::base(3, 2, 1);
  mmlt::codes(m, items, 1);
  mmlt::code(m, 2, 5) = m.code(1, 5);
  const iymat IY = mmlt::simulate(m, items, {200}, 2);
  for (const int newton : {2, 1}) {
    SCOPED_TRACE(newton);
    vt_test::to_records(m, mmlt::type_codes(items), IY.rows);
    tech.NEWTON = newton;
    Capture r;
    Driver d;
    const mml_end end = d.run(IY);
    r.finish();
    if (newton == 2) {
      EXPECT_EQ(end, mml_end::check_failed);
      EXPECT_TRUE(r.has(" EM method does not support constraints now!"));
    } else {
      EXPECT_EQ(end, mml_end::estimated);
      EXPECT_TRUE(r.has(" General Optimizer Method Check Passed!"));
    }
  }
}

TEST(MmlDriver, OptimizerCodesWithoutAnOptimizerUseLbfgsb) {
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
TEST(MmlDriver, NonFiniteEstimationIsReportedAsFailed) {
  for (const bool nan_estimate : {false, true}) {
    SCOPED_TRACE(nan_estimate);
    const iymat IY = one_item();
    tech.NEWTON = 7;
    tech.ITENOR = 100;
    // Either an estimate or -2 log L is NaN; both claim the regular end 4.
    auto nan_x = [](const mml_setup&, mml_objective&, double* x, double* fout, path_finish*) {
      x[0] = std::nan("");
      fout[0] = 60.0;
      fout[1] = 120.0;
      return psqp_outcome{12, 15, 4, true};
    };
    auto nan_f = [](const mml_setup&, mml_objective&, double* x, double* fout, path_finish*) {
      x[0] = -0.8;
      fout[0] = fout[1] = std::nan("");
      return psqp_outcome{12, 15, 4, true};
    };
    Capture r;
    Driver d;
    d.psqp = nan_estimate ? +nan_x : +nan_f;
    d.run(IY);
    r.finish();
    EXPECT_EQ(r.listing.find("CONVERGED"), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find("\n  ESTIMATION FAILED AFTER   12 ITERATIONS\n *** WARNING *** THE -2 LOG LIKELIHOOD OR "
                             "AN ESTIMATE IS NOT FINITE; THE ESTIMATES BELOW ARE NOT VALID\n"
                             "  PSQP END CODE   4: THE GRADIENT TEST IS MET;    15 OBJECTIVE EVALUATIONS; " +
                             std::string(nan_estimate ? "AN ESTIMATE" : "THE -2 LOG LIKELIHOOD") +
                             " IS NOT FINITE: NOT A MAXIMUM\n"),
              std::string::npos)
        << r.listing;
  }
}

// An irregular PSQP end whose -2 log L no longer fell over the last iterations
// is listed as converged, with its end code and the fall, where it stopped at
// the maximum (the intercept ln(30/70) of the one item): the verdict's
// gradient test decides, not the end code.
TEST(MmlDriver, SettledPsqpEndIsListedAsConverged) {
  const iymat IY = one_item();
  tech.NEWTON = 7;
  tech.ITENOR = 100;
  Driver d;
  d.psqp = [](const mml_setup&, mml_objective&, double* x, double* fout, path_finish*) {
    x[0] = std::log(30.0 / 70.0);
    fout[0] = 60.0;
    fout[1] = 120.0;
    return psqp_outcome{30, 80, -6, 0.0004, true};
  };
  Capture r;
  d.run(IY);
  r.finish();
  EXPECT_NE(r.listing.find("\n  ESTIMATION CONVERGED AT   30 ITERATIONS WITH A MAXIMUM OF   100\n"
                           "  PSQP END CODE  -6: THE LINE SEARCH FAILED;    80 OBJECTIVE EVALUATIONS;"
                           " -2 LOG L FELL BY 0.000400 OVER THE LAST 3 ITERATIONS\n"),
            std::string::npos)
      << r.listing;
  EXPECT_EQ(d.fout[1], 120.0) << "the fit comes back to the driver";
}

// PSQP at its iteration limit with -2 log L settled but away from the maximum
// (the intercept 0.5 off): whatever its own state, the listing says it may not
// have converged and why, on the listing and the console.
TEST(MmlDriver, SettledPsqpStopAwayFromTheMaximumIsNotConverged) {
  const iymat IY = one_item();
  tech.NEWTON = 7;
  tech.ITENOR = 100;
  Driver d;
  d.psqp = [](const mml_setup&, mml_objective& obj, double* x, double* fout, path_finish*) {
    x[0] = std::log(30.0 / 70.0) + 0.5;
    fout[0] = fout[1] = 2.0 * obj.evaluate({x, 1});
    return psqp_outcome{100, 140, 11, 0.00001, true};
  };
  Capture r;
  d.run(IY);
  r.finish();
  EXPECT_EQ(r.listing.find("ESTIMATION CONVERGED"), std::string::npos) << r.listing;
  EXPECT_NE(r.listing.find("\n  ESTIMATION MAY NOT CONVERG AT  100 ITERATIONS\n"
                           "  PSQP END CODE  11: THE ITERATION LIMIT WAS REACHED;   140 OBJECTIVE EVALUATIONS;"
                           " -2 LOG L FELL BY 0.000010 OVER THE LAST 3 ITERATIONS; THE LARGEST RELATIVE GRADIENT ELEMENT IS"),
            std::string::npos)
      << r.listing;
}

TEST(MmlDriver, UncminPathAgreesWithTheClosedForm) {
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

// The estimation driver called directly on the records' model of one item (IY),
// with the settings and start values of the records; adjust may change the
// setup. The listing lines of the estimators and of the listing file together.
struct DirectRun {
  std::vector<double> x = std::vector<double>(1, 0.0);
  mml_result res;
  std::string listing;
  DirectRun(const iymat& IY, const std::function<void(mml_setup&)>& adjust = {}) {
    mml_divide();
    const IrtModel model = model_from_records();
    const mml_options opt = mml_options_from_records();
    const std::vector<double> x0 = mml_start_values();
    std::vector<std::string> lines;
    mml_setup setup{model, opt, x0, [&](std::string_view l) { lines.emplace_back(l); }};
    if (adjust) adjust(setup);
    Capture r;
    res = mml_estimate(setup, IY, dymat{});
    if (!res.x.empty()) x = res.x;  // the estimates are those of the result
    r.finish();
    listing = r.listing;
    for (const auto& l : lines) listing += l + "\n";
  }
};

// The result of the estimation driver on the records' model: the estimates,
// the fit and its criteria, the iterations, the standard error of the
// intercept, 1/sqrt(N p (1-p)) at p = 0.7 and N = 100, and its variance in the
// matrix, by the gradient-difference Hessian (L-BFGS-B) and by UNCMIN's own.
// The estimation prints no section after its own lines: the parameter tables
// are a later stage's.
TEST(MmlDriver, ResultCarriesTheFitIterationsAndStandardErrors) {
  for (const int newton : {1, 3}) {
    SCOPED_TRACE(newton);
    const iymat IY = one_item();
    tech.NEWTON = newton;
    tech.ARBADF = 1;
    const DirectRun d(IY);
    EXPECT_EQ(d.res.end, mml_end::estimated);
    EXPECT_GT(d.res.iterations, 0);
    EXPECT_EQ(d.res.state, est_end::converged);
    ASSERT_EQ(d.res.x.size(), 1u);
    EXPECT_NEAR(d.res.x[0], std::log(30.0 / 70.0), 1e-4);
    EXPECT_NEAR(d.res.fit[1], 2 * neglogl(d.x, IY, dymat{}), 1e-6);
    EXPECT_DOUBLE_EQ(d.res.criteria.aic, d.res.fit[1] + 2.0);
    EXPECT_DOUBLE_EQ(d.res.criteria.bic, d.res.fit[1] + std::log(100.0));
    EXPECT_DOUBLE_EQ(d.res.criteria.caic, d.res.fit[1] + std::log(100.0) + 1.0);
    ASSERT_EQ(d.res.se.size(), 1u);
    EXPECT_NEAR(d.res.se[0], 1.0 / std::sqrt(100 * 0.7 * 0.3), 1e-4);
    ASSERT_EQ(d.res.cov.size(), 1u);
    EXPECT_DOUBLE_EQ(d.res.cov[0], d.res.se[0] * d.res.se[0]);
    EXPECT_EQ(d.listing.find("PARAMETER ESTIMATES"), std::string::npos) << d.listing;
    EXPECT_EQ(d.listing.find("LOG LIKELIHOOD"), std::string::npos) << d.listing;
  }
}

TEST(MmlDriver, AbnormalLineSearchEndIsReportedAsAWarning) {
  // A stand-in form whose gradient points the wrong way: the line search cannot
  // succeed.
  const iymat IY = one_item();
  irtpa2.NCOV = 1;
  tech.NEWTON = 1;
  const DirectRun d(IY, [](mml_setup& s) {
    s.cov_f = [](int, const double* x, double& f, const iymat&, const dymat&) { f = (x[0] - 1.0) * (x[0] - 1.0); };
    s.cov_g = [](int, const double* x, double* g, const iymat&, const dymat&) { g[0] += -2.0 * (x[0] - 1.0); };
  });
  EXPECT_EQ(d.res.end, mml_end::estimated);
  EXPECT_NE(d.listing.find(" *** WARNING *** ABNORMAL_TERMINATION_IN_LNSRCH"), std::string::npos) << d.listing;
  // The estimate is the last accepted iterate, which matches the reported fit.
  EXPECT_NEAR(d.res.fit[1], 2.0 * (d.x[0] - 1.0) * (d.x[0] - 1.0), 1e-12);
}

TEST(MmlDriver, EmRunsForOneGroupAndRefusesTwo) {
  const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {0.3}}, {12, 2, 0.9, 0.0, {-0.4}},
                                         {12, 2, 1.5, 0.0, {0.1}}};
  struct Case {
    int groups;
    int adapt;
  } runs[] = {{1, 1}, {2, 0}};
  for (const auto& c : runs) {
    SCOPED_TRACE(c.groups);
    IrtModel m = mmlt::base(3, 2, 1);
    mmlt::codes(m, items, c.groups);
    const iymat IY = c.groups == 1 ? mmlt::simulate(m, items, {300}, 2)
                                   : mmlt::simulate(m, items, {150, 150}, 2, {0.0, 0.3}, {1.0, 1.0});
    vt_test::to_records(m, mmlt::type_codes(items), IY.rows);
    tech.NEWTON = 2;
    tech.IADAPT = c.adapt;
    Capture r;
    Driver d;
    const mml_end end = d.run(IY);
    r.finish();
    if (c.groups == 1) {
      EXPECT_EQ(end, mml_end::estimated);
      EXPECT_TRUE(r.has(" General EM Method Check Passed!"));
      EXPECT_TRUE(r.has(" End of Estimation using EM"));
      EXPECT_NEAR(d.fout[1], 2 * neglogl(d.x, IY, dymat{}), 1e-9);
    } else {
      EXPECT_EQ(end, mml_end::check_failed);
      EXPECT_TRUE(r.has(" EM only supports single group model only!"));
      EXPECT_TRUE(r.has(" General EM Method Check Failed! Exit!"));
      EXPECT_EQ(r.iteration_lines(), 0);
      // The refusal's listing error, and no tables after it.
      EXPECT_EQ(r.listing,
                "\n *** ERROR *** EM only supports single group model only!\n"
                "               NOTHING IS ESTIMATED; THE STAGES THAT NEED THE ESTIMATES DO NOT RUN.\n");
    }
  }
}

TEST(MmlDriver, GeneralEmRunsAndEveryVariantRefusesARamsayCurveInTwoDimensions) {
  const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {0.3}}, {12, 2, 0.0, 0.9, {-0.4}},
                                         {12, 2, 1.0, 0.8, {0.1}}, {12, 2, 1.1, 0.0, {-0.2}},
                                         {12, 2, 0.0, 1.3, {0.5}}};
  struct Case {
    bool ramsay;
    int adapt;
  } cases[] = {{false, 0}, {true, 0}, {true, 1}};
  for (const auto& c : cases) {
    const bool ramsay = c.ramsay;
    SCOPED_TRACE(testing::Message() << ramsay << c.adapt);
    IrtModel m = mmlt::base(5, 2, 2, 9, 4.0);
    mmlt::codes_2d(m, items);
    const iymat IY = mmlt::simulate(m, items, {300}, 4);
    if (ramsay) {
      m.bsord = 2;
      m.nknot = 4;
      for (int k = 1; k <= 4; ++k) m.knots[static_cast<std::size_t>(k - 1)] = ++m.npar;
    }
    vt_test::to_records(m, mmlt::type_codes(items), IY.rows);
    tech.IADAPT = c.adapt;
    tech.ITENOR = 30;
    tech.NEWTON = 2;
    Capture r;
    Driver d;
    const mml_end end = d.run(IY);
    r.finish();
    if (!ramsay) {
      EXPECT_EQ(end, mml_end::estimated);
      EXPECT_TRUE(r.has(" End of Estimation using EM"));
      EXPECT_GT(r.iteration_lines(), 1);
      EXPECT_NEAR(d.fout[1], 2 * neglogl(d.x, IY, dymat{}), 1e-9);
    } else {
      EXPECT_EQ(end, mml_end::refused);
      EXPECT_TRUE(r.has(" Ramsay Curve Method supports one latent dimension only!"));
      EXPECT_EQ(r.iteration_lines(), 0);
      EXPECT_NE(r.listing.find("RAMSAY-CURVE LATENT DENSITY NEEDS ONE LATENT DIMENSION"), std::string::npos);
    }
  }
}
