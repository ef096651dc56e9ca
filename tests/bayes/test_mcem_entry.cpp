// Monte-Carlo EM entry: inputs from the parameter codes and the response
// patterns, the hand-back, the logistic copy of the fixed item values, and the
// one fit value that the listing, the simulation summary and the outcome
// report receive, recomputed from the estimates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "bayes/mcem_entry.h"
#include "core/records.h"
#include "core/units.h"
#include "mml/mml_fixture.h"
#include "model/param.h"
#include "numeric/probfun.h"
#include "numeric/rng.h"
#include "support/model_records.h"
#include "support/test_support.h"

namespace {

using namespace vt;

// Three items, two factors, C = 3: item 1 graded (3 categories), item 2 binary,
// item 3 graded; one case of each pattern below, some answers missing.
iymat small_model() {
  reset_records();
  irtmcem.MCNPAT = 5;
  irtmcem.MCNITM = 3;
  irtmcem.MCNFAC = 2;
  irtmcem.MCMXCT = 3;
  irtpa2.JITEMC(1) = 3;
  irtpa2.JITEMC(2) = 2;
  irtpa2.JITEMC(3) = 3;
  irtpat.NFIXV = 2;
  irtpat.FIXED(1) = 0.3;
  irtpat.FIXED(2) = 0.8;
  // Thresholds: slots 3, 4; slopes: slots 6, 7 (C + 2 + d).
  irtpat.IPAT(1, 3) = 1;
  irtpat.IPAT(1, 4) = 2;
  irtpat.IPAT(1, 6) = 3;
  irtpat.IPAT(2, 3) = 4;
  irtpat.IPAT(2, 6) = -1;
  irtpat.IPAT(2, 7) = 5;
  irtpat.IPAT(3, 3) = 6;
  irtpat.IPAT(3, 4) = -2;  // a threshold fixed at 0.3
  irtpat.IPAT(3, 6) = -3;
  irtpat.IPAT(3, 7) = -2;
  irtpat.ICRCOD(2) = 7;  // the correlation is free; the diagonal codes are 0
  irtpat.NPAR = 7;
  iymat IY;
  IY.resize(5, 4);
  const int rows[5][4] = {{0, 1, 2, 3}, {1, 0, 0, 1}, {2, 998, 1, 2}, {998, 1, 2, 1}, {1, 1, 998, 1}};
  for (int p = 0; p < 5; ++p)
    for (int j = 0; j < 4; ++j) IY(p + 1, j + 1) = rows[p][j];
  return IY;
}

TEST(McemEntry, InputsFromTheCodesAndThePatterns) {
  const iymat IY = small_model();
  const mcem_setup s = mcem_inputs(IY);
  EXPECT_EQ(s.N, 8);
  auto cum = [&](int j, int k) { return s.cumprop[static_cast<std::size_t>(k - 1) * 3 + (j - 1)]; };
  // Item 1: answers 0 (3), 1 (1 + 1), 2 (2); the case without an answer counts nowhere.
  EXPECT_DOUBLE_EQ(cum(1, 1), 3.0 / 7.0);
  EXPECT_DOUBLE_EQ(cum(1, 2), 5.0 / 7.0);
  EXPECT_DOUBLE_EQ(cum(1, 3), 1.0);
  EXPECT_DOUBLE_EQ(cum(2, 1), 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(cum(3, 2), 3.0 / 7.0);
  for (int j = 1; j <= 3; ++j)
    for (int k = 1; k < irtpa2.JITEMC(j); ++k)
      EXPECT_NEAR(s.tau0[static_cast<std::size_t>(k - 1) * 3 + (j - 1)], gauinv(cum(j, k)), 1e-7) << j << k;
  EXPECT_EQ(s.tau0[3 + 1], 0.0);  // item 2 has one threshold
  // Loadings: free 0.5, 0, 1.0 (code -1), fixed-value entries.
  EXPECT_EQ(s.lambda0, (std::vector<double>{0.5, 1.0, 0.8, 0.0, 0.5, 0.3}));
  // Free-factor lists: count, free factors, then fixed ones.
  EXPECT_EQ(s.freelist, (std::vector<int32_t>{1, 1, 0, 1, 2, 1, 2, 1, 2}));
  EXPECT_EQ(s.psi0, (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(s.R0, (std::vector<double>{1.0, 0.5, 0.5, 1.0}));
  EXPECT_EQ(s.rfree, (std::vector<int32_t>{0, 1, 1, 0}));

  const mcem_control c = mcem_settings(2, 70);
  EXPECT_EQ(c.M0, 100);
  EXPECT_EQ(c.dM, 10);
  EXPECT_EQ(c.Mmax, 1000);
  EXPECT_EQ(c.maxit, 70);
  EXPECT_EQ(c.nsweep, 3);
  EXPECT_TRUE(c.corr);
  EXPECT_EQ(c.tol, 0.0010000000474974513);
  facinf.IROTAT = 2;
  EXPECT_FALSE(mcem_settings(2, 70).corr);
}

TEST(McemEntry, HandBackThroughPositiveCodesWithoutScalingOrSignChange) {
  const iymat IY = small_model();
  const mcem_setup s = mcem_inputs(IY);
  std::vector<double> tau = {-0.4, -0.9, -0.2, 0.6, 0.0, 0.3}, lam = {0.7, 1.1, 0.8, 0.0, 0.6, 0.3},
                      psi = {1, 1, 1}, R = {1.0, 0.35, 0.35, 1.0};
  mcem_result r;
  r.tau = tau.data();
  r.lambda = lam.data();
  r.psi = psi.data();
  r.R = R.data();
  std::vector<double> x(7, -9.0);
  mcem_handback(s, r, x.data());
  EXPECT_EQ(x, (std::vector<double>{-0.4, 0.6, 0.7, -0.9, 0.6, -0.2, 0.35}));
}

TEST(McemEntry, LogisticCopyScalesFixedItemValuesForItsScopeOnly) {
  small_model();
  irtpat.ICRCOD(2) = -2;  // a correlation fixed at entry 1 (0.3) keeps its value
  const auto before = std::make_unique<irtpat_rec>(irtpat);
  const std::vector<double> x(7, 0.0);
  {
    logistic_pattern lp(3, 3, 2);
    const IrtModel m = model_from_records();
    const auto pval = [&m](int32_t c, const double* x) { return m.val(c, x); };
    EXPECT_DOUBLE_EQ(pval(irtpat.IPAT(2, 6), x.data()), f32(1.7));
    EXPECT_DOUBLE_EQ(pval(irtpat.IPAT(3, 6), x.data()), f32(1.7) * 0.8);
    EXPECT_DOUBLE_EQ(pval(irtpat.IPAT(3, 7), x.data()), f32(1.7) * 0.3);
    EXPECT_DOUBLE_EQ(pval(irtpat.IPAT(3, 4), x.data()), f32(1.7) * 0.3);
    EXPECT_EQ(pval(irtpat.ICRCOD(2), x.data()), 0.3);
    EXPECT_EQ(irtpat.IPAT(1, 7), 0);  // a zero loading stays zero
    EXPECT_EQ(irtpat.FIXED(1), 0.3);  // shared entries are not rewritten
  }
  EXPECT_EQ(std::memcmp(before.get(), &irtpat, sizeof(irtpat_rec)), 0);
  // The free parameters of the item slots take the factor; others keep 1.
  const std::vector<double> sc = logistic_scales(3, 3, 2);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(sc[static_cast<std::size_t>(c)], f32(1.7)) << c;
  irtpat.ICRCOD(2) = 7;
  EXPECT_EQ(logistic_scales(3, 3, 2)[6], 1.0);
}

// What the links received.
struct Seen {
  std::vector<double> xl;
  double sim = NAN, report = NAN;
  int se_calls = 0;
};
Seen seen;

TEST(McemEntry, OneFitValueForListingSummaryAndReport) {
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
  std::vector<int32_t> ivar = {1, 2, 3, 4};
  std::string labels(32 * 4, ' ');
  dymat DY;
  DY.resize(IY.rows, 0);
  mcem_links l;
  l.model = &model_from_records;
  l.tables = &pt_settings_from_records;
  l.se = [](const double* x, double* se, const iymat&, const dymat&) {
    seen.xl.assign(x, x + irtpat.NPAR);
    ++seen.se_calls;
    for (int c = 0; c < irtpat.NPAR; ++c) se[c] = 0.34;
  };
  l.irtsim = [](const double*, const double* fout, const double*, const int32_t*, const char*) { seen.sim = fout[1]; };
  l.report = [](const double*, double m2ll, const double*, const int32_t*, const char*) { seen.report = m2ll; };
  std::vector<double> x(static_cast<std::size_t>(np), 0.0), se(x.size(), 9.9);
  double fout[2] = {0.0, 0.0};
  vt_test::TempDir dir;
  ASSERT_EQ(uopen(3, dir.file("l.lst"), OpenStatus::Unknown), 0);
  reset_rng();
  const int iter = execmcem(labels.data(), ivar.data(), IY, DY, x.data(), se.data(), fout, l);
  uclose(3);
  const std::string listing = vt_test::slurp(dir.file("l.lst"));
  EXPECT_EQ(iter, 15);

  // -2 log L of the logistic model at 1.7 times the estimates, summed here on
  // the same grid: P(y = 1 | t) = L(1.7 a t - 1.7 b).
  double m2ll = 0.0;
  for (int p = 1; p <= IY.rows; ++p) {
    double Lp = 0.0;
    for (int k = 1; k <= irtspe.NQ; ++k) {
      double prod = intgra.WQ(k);
      for (int j = 1; j <= 4; ++j) {
        const double a = x[static_cast<std::size_t>(irtpat.IPAT(j, 5) - 1)], b = x[static_cast<std::size_t>(irtpat.IPAT(j, 3) - 1)];
        // The program's binary curve is 1 once exp(z) passes 1000.
        const double e = std::exp(f32(1.7) * (a * intgra.XQ(k) - b)), p1 = e > 1000.0 ? 1.0 : e / (1.0 + e);
        const double pr = IY(p, j) == 1 ? p1 : 1.0 - p1;
        prod *= std::max(pr, 0.001);
      }
      Lp += prod;
    }
    m2ll -= 2.0 * IY(p, 5) * std::log(Lp);
  }
  EXPECT_NEAR(fout[1], m2ll, 1e-6 * m2ll);
  EXPECT_EQ(fout[0], fout[1]);
  EXPECT_EQ(seen.sim, fout[1]);
  EXPECT_EQ(seen.report, fout[1]);
  char line[64];
  std::snprintf(line, sizeof line, "-2 LOG LIKELIHOOD FUNCTION%15.3f", fout[1]);
  EXPECT_NE(listing.find(line), std::string::npos) << listing;
  EXPECT_NE(listing.find("(NORMAL OGIVE MODEL)"), std::string::npos);
  EXPECT_EQ(irtpat.DCONST, 1.0);
  // The slopes are binary probit slopes of the data's logistic model (a / 1.7 roughly).
  for (int j = 1; j <= 4; ++j)
    EXPECT_NEAR(x[static_cast<std::size_t>(irtpat.IPAT(j, 5) - 1)], items[static_cast<std::size_t>(j - 1)].a / 1.7, 0.2);

  // Standard errors: computed on the logistic copy, scaled back.
  ASSERT_EQ(seen.se_calls, 1);
  for (int c = 0; c < np; ++c) {
    EXPECT_DOUBLE_EQ(seen.xl[static_cast<std::size_t>(c)], f32(1.7) * x[static_cast<std::size_t>(c)]);
    EXPECT_DOUBLE_EQ(se[static_cast<std::size_t>(c)], 0.34 / f32(1.7));
  }
  // Without standard errors the vector is cleared and nothing is computed.
  tech.ARBADF = 0;
  std::fill(se.begin(), se.end(), 9.9);
  ASSERT_EQ(uopen(3, dir.file("l2.lst"), OpenStatus::Unknown), 0);
  execmcem(labels.data(), ivar.data(), IY, DY, x.data(), se.data(), fout, l);
  uclose(3);
  EXPECT_EQ(seen.se_calls, 1);
  for (double v : se) EXPECT_EQ(v, 0.0);

  // Several groups: a refusal, nothing estimated or handed on.
  mulgrp.NGRP = 2;
  seen.sim = NAN;
  ASSERT_EQ(uopen(3, dir.file("l3.lst"), OpenStatus::Unknown), 0);
  EXPECT_EQ(execmcem(labels.data(), ivar.data(), IY, DY, x.data(), se.data(), fout, l), MCEM_REFUSED);
  uclose(3);
  EXPECT_NE(vt_test::slurp(dir.file("l3.lst")).find(" *** ERROR *** MONTE-CARLO EM ESTIMATES ONE GROUP"), std::string::npos);
  EXPECT_TRUE(std::isnan(seen.sim));
}

}  // namespace
