// The run driver's side of Monte-Carlo EM: the one fit value of the listing
// and the report recomputed from the estimates, standard errors from the
// Hessian of the logistic model scaled back, and the refusal of several groups.
// MCMC: the logistic-metric model handed to the later stages is a value of its
// own, the records unchanged, and the listing's fit is that of this model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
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

// Four binary items, one factor; slots 3 (threshold) and 5 (slope) free.
const std::vector<mmlt::Item> FOUR = {{12, 2, 1.0, 0, {-0.5}}, {12, 2, 1.4, 0, {0.2}},
                                      {12, 2, 0.8, 0, {0.6}},  {12, 2, 1.2, 0, {-0.1}}};

// -2 log L of the four logistic items on the records' grid: P(y = 1 | t) =
// L(a(j) t - b(j)), every probability floored at 0.001.
double grid_m2ll(const iymat& IY, const std::function<double(int)>& a, const std::function<double(int)>& b) {
  double m2ll = 0.0;
  for (int p = 1; p <= IY.rows; ++p) {
    double Lp = 0.0;
    for (int k = 1; k <= irtspe.NQ; ++k) {
      double prod = intgra.WQ(k);
      for (int j = 1; j <= 4; ++j) {
        const double e = std::exp(a(j) * intgra.XQ(k) - b(j)), p1 = e / (1.0 + e);
        prod *= std::max(IY(p, j) == 1 ? p1 : 1.0 - p1, 0.001);
      }
      Lp += prod;
    }
    m2ll -= 2.0 * IY(p, 5) * std::log(Lp);
  }
  return m2ll;
}

TEST(BayesStages, McemFitAndStandardErrorsAreThoseOfTheLogisticModel) {
  const std::vector<mmlt::Item>& items = FOUR;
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
  const double m2ll = grid_m2ll(
      IY, [&](int j) { return f32(1.7) * x[static_cast<std::size_t>(irtpat.IPAT(j, 5) - 1)]; },
      [&](int j) { return f32(1.7) * x[static_cast<std::size_t>(irtpat.IPAT(j, 3) - 1)]; });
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

TEST(BayesStages, McmcHandsOverALogisticModelAndLeavesTheRecords) {
  // The four items; item 4's slope fixed at 0.9 (code -2, the table's entry 1).
  const std::vector<mmlt::Item>& items = FOUR;
  IrtModel m = mmlt::base(4, 2, 1);
  mmlt::codes(m, items, 1);
  const iymat IY = mmlt::simulate(m, items, {300}, 23);
  ASSERT_EQ(mmlt::code(m, 4, 5), 8);
  mmlt::code(m, 4, 5) = -2;
  mmlt::fixed(m, 1) = 0.9;
  m.npar = 7;
  vt_test::to_records(m, mmlt::type_codes(items), IY.rows);
  irtpat.FIXED(1) = 0.9;
  irtspe.IESTMT = 3;
  irtspe.IFAMLY = 2;
  irtspe.ISEED = 4711;
  tech.ITRELP = 30;
  dynam.LENIG = 50000000;
  // The case responses: item j in column j.
  const int N = 300;
  std::vector<int32_t> OY(static_cast<std::size_t>(N) * 5, 0);
  for (int p = 1; p <= N; ++p)
    for (int j = 1; j <= 4; ++j) OY[static_cast<std::size_t>((j - 1) * N + (p - 1))] = IY(p, j);
  const auto records_pattern = [] {
    std::vector<double> v;
    for (int j = 1; j <= 4; ++j)
      for (int s = 1; s <= MAXSLT; ++s) v.push_back(irtpat.IPAT(j, s));
    for (int k = 1; k <= 600; ++k) v.push_back(irtpat.FIXED(k));
    return v;
  };
  const std::vector<double> before = records_pattern();

  std::vector<int32_t> ivar = {1, 2, 3, 4}, casev{0};
  std::string labels(32 * 4, ' ');
  dymat DY;
  DY.resize(IY.rows, 0);
  const PatternSet ps{IY, DY};
  std::vector<double> x(7, 0.0);
  const bayes_run run{ps, caseview{casev.data(), 0}, ivar.data(), labels.data(), x};
  vt_test::TempDir dir;
  set_listing_unit(LISTING_UNIT);
  ASSERT_EQ(uopen(3, dir.file("l.lst"), OpenStatus::Unknown), 0);
  reset_rng();
  const mcmc_estimation_end e = mcmc_estimation(run, OY.data(), N, N, 0);
  uclose(3);
  ASSERT_EQ(e.end, mcmc_end::estimated);
  ASSERT_TRUE(e.logistic.has_value());
  EXPECT_EQ(records_pattern(), before) << "the records' pattern and fixed values are left as they were";

  // The hand-over: free codes kept, the fixed slope one entry down the table, scaled.
  const IrtModel& lm = *e.logistic;
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(lm.code(j, 3), irtpat.IPAT(j, 3)) << j;
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(lm.code(j, 5), irtpat.IPAT(j, 5)) << j;
  EXPECT_EQ(lm.code(4, 5), -3);
  EXPECT_DOUBLE_EQ(lm.val(-3, x.data()), f32(1.7) * 0.9);

  // The listing's -2 log L is that of the logistic model at the handed-over
  // estimates, summed here on the same grid: P(y = 1 | t) = L(a t - b).
  const double m2ll = grid_m2ll(
      IY, [&](int j) { return j == 4 ? f32(1.7) * 0.9 : x[static_cast<std::size_t>(irtpat.IPAT(j, 5) - 1)]; },
      [&](int j) { return x[static_cast<std::size_t>(irtpat.IPAT(j, 3) - 1)]; });
  const std::string listing = vt_test::slurp(dir.file("l.lst"));
  char line[64];
  std::snprintf(line, sizeof line, "-2 LOG LIKELIHOOD FUNCTION%15.3f", m2ll);
  EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  // The slopes are logistic: near the generating values.
  for (int j = 1; j <= 3; ++j)
    EXPECT_NEAR(x[static_cast<std::size_t>(irtpat.IPAT(j, 5) - 1)], items[static_cast<std::size_t>(j - 1)].a, 0.45) << j;
}

}  // namespace
