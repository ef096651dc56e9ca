// The run driver's side of Monte-Carlo EM: the one fit value of the listing
// and the report recomputed from the estimates, standard errors from the
// Hessian of the logistic model scaled back, and the refusal of several groups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/bayes_stages.h"
#include "control/mml_inputs.h"
#include "control/model_setup.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "mml/hessian.h"
#include "mml/mml_fixture.h"
#include "numeric/rng.h"
#include "support/model_records.h"
#include "support/test_support.h"

namespace {

using namespace vt;

TEST(BayesStages, McemFitAndStandardErrorsAreThoseOfTheLogisticModel) {
  // Four binary items, one factor; slots 3 (threshold) and 5 (slope) free.
  const std::vector<mmlt::Item> items = {{12, 2, 1.0, 0, {-0.5}}, {12, 2, 1.4, 0, {0.2}},
                                         {12, 2, 0.8, 0, {0.6}},  {12, 2, 1.2, 0, {-0.1}}};
  IrtModel m = mmlt::base(4, 2, 1);
  mmlt::codes(m, items, 1);
  const iymat IY = mmlt::simulate(m, items, {400}, 17);
  vt_test::to_records(m, mmlt::type_codes(items), IY.rows);
  irtmcem.MCNPAT = IY.rows;
  irtmcem.MCNITM = 4;
  irtmcem.MCNFAC = 1;
  irtmcem.MCMXCT = 2;
  irtmcem.MCMXIT = 15;
  intgra.NSAMPL = 400;
  irtspe.IESTMT = 2;
  irtspe.IMODEL = 1;
  irtpat.DCONST = 1.0;
  tech.ARBADF = 1;
  const int np = irtpat.NPAR;
  std::vector<int32_t> ivar = {1, 2, 3, 4}, casev{0};
  std::string labels(32 * 4, ' ');
  dymat DY;
  DY.resize(IY.rows, 0);
  const PatternSet ps{IY, DY};
  std::vector<double> x(static_cast<std::size_t>(np), 0.0);
  const bayes_run run{ps, caseview{casev.data(), 0}, ivar.data(), labels.data(), x};
  vt_test::TempDir dir;
  ASSERT_EQ(uopen(3, dir.file("l.lst"), OpenStatus::Unknown), 0);
  reset_rng();
  const auto res = mcem_estimation(run);
  uclose(3);
  ASSERT_TRUE(res.has_value());
  const std::string listing = vt_test::slurp(dir.file("l.lst"));
  EXPECT_EQ(res->iterations, 15);

  // -2 log L of the logistic model at 1.7 times the estimates, summed here on
  // the same grid: P(y = 1 | t) = L(1.7 a t - 1.7 b).
  double m2ll = 0.0;
  for (int p = 1; p <= IY.rows; ++p) {
    double Lp = 0.0;
    for (int k = 1; k <= irtspe.NQ; ++k) {
      double prod = intgra.WQ(k);
      for (int j = 1; j <= 4; ++j) {
        const double a = x[static_cast<std::size_t>(irtpat.IPAT(j, 5) - 1)], b = x[static_cast<std::size_t>(irtpat.IPAT(j, 3) - 1)];
        const double e = std::exp(f32(1.7) * (a * intgra.XQ(k) - b)), p1 = e / (1.0 + e);
        const double pr = IY(p, j) == 1 ? p1 : 1.0 - p1;
        prod *= std::max(pr, 0.001);
      }
      Lp += prod;
    }
    m2ll -= 2.0 * IY(p, 5) * std::log(Lp);
  }
  EXPECT_NEAR(res->fit[1], m2ll, 1e-6 * m2ll);
  EXPECT_EQ(res->fit[0], res->fit[1]);
  char line[64];
  std::snprintf(line, sizeof line, "-2 LOG LIKELIHOOD FUNCTION%15.3f", res->fit[1]);
  EXPECT_NE(listing.find(line), std::string::npos) << listing;
  EXPECT_NE(listing.find("(NORMAL OGIVE MODEL)"), std::string::npos);
  EXPECT_EQ(irtpat.DCONST, 1.0);
  // The slopes are binary probit slopes of the data's logistic model (a / 1.7 roughly).
  for (int j = 1; j <= 4; ++j)
    EXPECT_NEAR(x[static_cast<std::size_t>(irtpat.IPAT(j, 5) - 1)], items[static_cast<std::size_t>(j - 1)].a / 1.7, 0.2);

  // Standard errors: those of the logistic model at 1.7 x (every parameter
  // here is in an item slot), divided by 1.7.
  std::vector<double> xl(x.size()), sel(x.size());
  for (std::size_t c = 0; c < x.size(); ++c) xl[c] = f32(1.7) * x[c];
  ASSERT_EQ(uopen(3, dir.file("se.lst"), OpenStatus::Unknown), 0);
  // No item value is fixed here other than at 0: the logistic model is the records' model.
  const IrtModel lm = model_from_records();
  donlp2se({lm, mml_options_from_records(), {}, listing_writer()}, xl.data(), sel.data(), IY, DY);
  uclose(3);
  ASSERT_EQ(res->se.size(), x.size());
  for (int c = 0; c < np; ++c) {
    EXPECT_GT(sel[static_cast<std::size_t>(c)], 0.0);
    EXPECT_DOUBLE_EQ(res->se[static_cast<std::size_t>(c)], sel[static_cast<std::size_t>(c)] / f32(1.7)) << c;
  }

  // Without standard errors none are computed.
  tech.ARBADF = 0;
  ASSERT_EQ(uopen(3, dir.file("l2.lst"), OpenStatus::Unknown), 0);
  const auto res2 = mcem_estimation(run);
  uclose(3);
  ASSERT_TRUE(res2.has_value());
  for (double v : res2->se) EXPECT_EQ(v, 0.0);

  // Several groups: a refusal, nothing estimated or handed on.
  mulgrp.NGRP = 2;
  ASSERT_EQ(uopen(3, dir.file("l3.lst"), OpenStatus::Unknown), 0);
  EXPECT_FALSE(mcem_estimation(run).has_value());
  uclose(3);
  const std::string refused = vt_test::slurp(dir.file("l3.lst"));
  EXPECT_NE(refused.find(" *** ERROR *** MONTE-CARLO EM ESTIMATES ONE GROUP"), std::string::npos);
  EXPECT_EQ(refused.find("-2 LOG LIKELIHOOD"), std::string::npos);
}

}  // namespace
