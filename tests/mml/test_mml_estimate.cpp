// The estimation driver: its checks and refusals and the console line of a
// cycle (the whole runs through the run driver are in
// tests/control/test_mml_driver.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/units.h"
#include "mml/lbfgsb.h"
#include "mml/mml_estimate.h"
#include "mml/progress.h"
#include "mml_fixture.h"
#include "model/feature_table.h"

using namespace vt;

namespace {

// The console of one driver call (the listing lines go to the Fit).
struct Capture {
  std::ostringstream out;
  std::istringstream in;  // empty: the pause must not hang
  Capture() { console_redirect(&out, &in); }
  ~Capture() { console_redirect(nullptr, nullptr); }
};

// The driver on the model of f, without the services of the layers above.
mml_result drive(mmlt::Fit& f, const iymat& IY) {
  const int n = std::max(f.m.NI, 1);
  std::string labels = mmlt::labels_for(n);
  std::vector<int32_t> ivar(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < ivar.size(); ++i) ivar[i] = static_cast<int32_t>(i + 1);
  f.opt.nsubj = IY.rows;
  return mml_estimate(f.setup(), IY, dymat{});
}

}  // namespace

TEST(MmlEstimate, FailedModelChecksPrintTheirLinesAndReturn) {
  struct Case {
    int nnn, ivb, maxcat;
    const char* line;
  };
  const Case cases[] = {{0, 3, 2, "The number of subjects hasn't be definied!"},
                        {5, 0, 2, "The number of items hasn't be definied!"},
                        {5, 3, 1, "Item biggest categories number hasn't be definied!"}};
  for (const Case& c : cases) {
    mmlt::Fit f;
    f.m = mmlt::base(c.ivb, c.maxcat, 1);
    iymat IY;
    IY.resize(c.nnn, c.ivb + 1);
    Capture r;
    EXPECT_EQ(drive(f, IY).end, mml_end::check_failed);
    EXPECT_EQ(r.out.str(), std::string(" ") + c.line + "\n General MML Model Check Failed! Exit!\n");
    // The refusal's listing error repeats the console's reason.
    EXPECT_EQ(f.listing_text(), std::string("\n *** ERROR *** ") + c.line +
                                    "\n               NOTHING IS ESTIMATED; THE STAGES THAT NEED THE ESTIMATES DO NOT RUN.\n");
  }
}

TEST(MmlEstimate, EmCheckRefusesGroupsAndConstraints) {
  std::vector<mmlt::Item> items(3, mmlt::Item{12, 2, 1.0, 0.0, {0.0}});
  // Two groups.
  {
    mmlt::Fit f;
    f.m = mmlt::base(3, 2, 1);
    mmlt::codes(f.m, items, 2);
    f.opt.optimizer = Optimizer::em;
    const iymat IY = mmlt::simulate(f.m, items, {50, 50}, 1);
    Capture r;
    EXPECT_EQ(drive(f, IY).end, mml_end::check_failed);
    EXPECT_EQ(r.out.str(),
              " General MML Model Check Passed!\n EM only supports single group model only!\n"
              " General EM Method Check Failed! Exit!\n");
  }
  // One group, two slopes sharing a free parameter: EM refuses (the run
  // driver's tests see L-BFGS-B estimate it).
  mmlt::Fit f;
  f.m = mmlt::base(3, 2, 1);
  mmlt::codes(f.m, items, 1);
  EXPECT_FALSE(has_equalities(f.m));
  mmlt::code(f.m, 2, 5) = f.m.code(1, 5);
  EXPECT_TRUE(has_equalities(f.m));
  const iymat IY = mmlt::simulate(f.m, items, {200}, 2);
  f.opt.optimizer = Optimizer::em;
  Capture r;
  EXPECT_EQ(drive(f, IY).end, mml_end::check_failed);
  EXPECT_NE(r.out.str().find(" EM method does not support constraints now!\n"
                             " General EM Method Check Failed! Exit!\n"),
            std::string::npos);
}

TEST(MmlEstimate, RefusedModelReportsAnErrorAndNoEstimates) {
  // One binary item without a slope, under a density the likelihood cannot use.
  mmlt::Fit f;
  const iymat IY = mmlt::one_item(f.m);
  f.m.bsord = 7;
  f.opt.optimizer = Optimizer::lbfgsb;
  Capture r;
  EXPECT_EQ(drive(f, IY).end, mml_end::refused);
  const std::string listing = f.listing_text();
  EXPECT_NE(listing.find(" *** ERROR *** THE LIKELIHOOD CANNOT BE EVALUATED"), std::string::npos);
  EXPECT_EQ(listing.find("-2"), std::string::npos) << "no fit lines: " << listing;
}

// L-BFGS-B's stop at a clean maximum (a simulated 2PL) is judged from what its
// run holds: the estimation makes no evaluation of the optimiser after the
// run's own and ends where the run ended, CONVERGED.
TEST(MmlEstimate, CleanMaximumCostsNoRunAfterTheOptimiser) {
  mmlt::Fit f;
  const iymat IY = mmlt::clean_2pl(f);
  f.opt.optimizer = Optimizer::lbfgsb;
  f.opt.nsubj = IY.rows;
  static int evaluations;
  lbfgsb_watcher = [](const double*, const double*, int) { ++evaluations; };
  Capture r;
  std::vector<double> x(f.m.npar);
  double fout[2] = {0, 0};
  int iter = 0;
  evaluations = 0;
  lbfgsb(f.setup(), x.data(), fout, iter, IY, dymat{});
  const int own = evaluations;
  evaluations = 0;
  const mml_result res = drive(f, IY);
  lbfgsb_watcher = nullptr;
  EXPECT_EQ(evaluations, own);
  EXPECT_EQ(res.state, est_end::converged);
  EXPECT_EQ(res.fit[1], fout[1]);
  EXPECT_EQ(res.iterations, iter);
  EXPECT_EQ(res.x, x);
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
