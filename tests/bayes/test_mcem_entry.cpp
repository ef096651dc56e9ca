// Monte-Carlo EM entry: inputs from the parameter codes and the response
// patterns, the hand-back, and the logistic copy of the model's fixed item
// values. The whole estimation with its fit and standard errors is tested with
// the run driver's side (tests/control/test_bayes_stages.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/model_setup.h"
#include "bayes/mcem_entry.h"
#include "core/records.h"
#include "core/units.h"
#include "model/param.h"
#include "numeric/probfun.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace {

using namespace vt;

// Three items, two factors, C = 3: item 1 graded (3 categories), item 2 binary,
// item 3 graded; one case of each pattern below, some answers missing.
iymat small_model() {
  vt_test::reset_run();
  irtmcem.MCNPAT = 5;
  irtmcem.MCNITM = 3;
  irtmcem.MCNFAC = 2;
  irtmcem.MCMXCT = 3;
  pspe.IVB = 3;  // the model of the records: three items, C = 3, two factors
  irtsta.MAXCAT = 3;
  facinf.NFACTR = 2;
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

mcem_sizes sizes() { return {irtmcem.MCNPAT, irtmcem.MCNITM, irtmcem.MCNFAC, irtmcem.MCMXCT}; }

TEST(McemEntry, InputsFromTheCodesAndThePatterns) {
  const iymat IY = small_model();
  const mcem_setup s = mcem_inputs(model_from_records(), sizes(), IY);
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

  const mcem_control c = mcem_settings(2, 70, true, 0.0010000000474974513);
  EXPECT_EQ(c.M0, 100);
  EXPECT_EQ(c.dM, 10);
  EXPECT_EQ(c.Mmax, 1000);
  EXPECT_EQ(c.maxit, 70);
  EXPECT_EQ(c.nsweep, 3);
  EXPECT_TRUE(c.corr);
  EXPECT_EQ(c.tol, 0.0010000000474974513);
  EXPECT_FALSE(mcem_settings(2, 70, false, 0.001).corr);
}

TEST(McemEntry, HandBackThroughPositiveCodesWithoutScalingOrSignChange) {
  const iymat IY = small_model();
  const IrtModel m = model_from_records();
  const mcem_setup s = mcem_inputs(m, sizes(), IY);
  std::vector<double> tau = {-0.4, -0.9, -0.2, 0.6, 0.0, 0.3}, lam = {0.7, 1.1, 0.8, 0.0, 0.6, 0.3},
                      psi = {1, 1, 1}, R = {1.0, 0.35, 0.35, 1.0};
  mcem_result r;
  r.tau = tau.data();
  r.lambda = lam.data();
  r.psi = psi.data();
  r.R = R.data();
  std::vector<double> x(7, -9.0);
  mcem_handback(m, s, r, x.data());
  EXPECT_EQ(x, (std::vector<double>{-0.4, 0.6, 0.7, -0.9, 0.6, -0.2, 0.35}));
}

TEST(McemEntry, LogisticModelScalesFixedItemValuesInItsCopyOnly) {
  small_model();
  irtpat.ICRCOD(2) = -2;  // a correlation fixed at entry 1 (0.3) keeps its value
  const IrtModel m = model_from_records();
  const std::vector<double> x(7, 0.0);
  bool full = true;
  const IrtModel l = logistic_model(m, irtpat.NFIXV, 3, 3, 2, full);
  EXPECT_FALSE(full);
  EXPECT_DOUBLE_EQ(l.val(l.code(2, 6), x.data()), f32(1.7));
  EXPECT_DOUBLE_EQ(l.val(l.code(3, 6), x.data()), f32(1.7) * 0.8);
  EXPECT_DOUBLE_EQ(l.val(l.code(3, 7), x.data()), f32(1.7) * 0.3);
  EXPECT_DOUBLE_EQ(l.val(l.code(3, 4), x.data()), f32(1.7) * 0.3);
  EXPECT_EQ(l.val(l.corr_code(2), x.data()), 0.3);
  EXPECT_EQ(l.code(1, 7), 0);     // a zero loading stays zero
  EXPECT_EQ(l.fixed[0], 0.3);     // shared entries are not rewritten
  EXPECT_EQ(l.code(1, 3), 1);     // free codes keep their numbers
  // The model it was copied from reads the unscaled values.
  EXPECT_DOUBLE_EQ(m.val(m.code(3, 6), x.data()), 0.8);
  EXPECT_EQ(m.pat, model_from_records().pat);
  EXPECT_EQ(m.fixed, model_from_records().fixed);
  // A table with no room left keeps the unscaled values and says so.
  const IrtModel u = logistic_model(m, static_cast<int32_t>(m.fixed.size()), 3, 3, 2, full);
  EXPECT_TRUE(full);
  EXPECT_DOUBLE_EQ(u.val(u.code(3, 6), x.data()), 0.8);
  // The free parameters of the item slots take the factor; others keep 1.
  const std::vector<double> sc = logistic_scales(m, 3, 3, 2);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(sc[static_cast<std::size_t>(c)], f32(1.7)) << c;
  irtpat.ICRCOD(2) = 7;
  EXPECT_EQ(logistic_scales(model_from_records(), 3, 3, 2)[6], 1.0);
}

}  // namespace
