// DIF planted in one item of simulated data (two groups of 1,500 on 12 binary
// two-parameter items, intercept of item 5 shifted by 0.6 in group 2): the
// Mantel-Haenszel test, the item DIF comparison and the Lagrange-multiplier
// test each single out that item, and the multiplier test's increment for it
// is close to the likelihood-ratio chi-square of freeing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "analyses/difitem.h"
#include "analyses/lmcon.h"
#include "analyses/mhdif.h"
#include "mml/lbfgsb_run.h"
#include "mml/mml_fixture.h"
#include "support/model_records.h"
#include "mml/subset_hessian.h"
#include "model/likelihood.h"
#include "numeric/probfun.h"

using namespace vt;

namespace {

constexpr int NI = 12, PLANTED = 5, NPER = 1500;

std::vector<mmlt::Item> items() {
  std::vector<mmlt::Item> v;
  for (int i = 0; i < NI; ++i) v.push_back({12, 2, 0.8 + 0.07 * i, 0.0, {-1.5 + 3.0 * i / (NI - 1)}});
  return v;
}

// The simulated data, group 1 then group 2 (same trait distribution); item
// PLANTED is easier by 0.6 on the intercept scale in group 2.
const iymat& data() {
  static const iymat IY = [] {
    auto it = items();
    IrtModel m = mmlt::base(NI, 2, 1, 21);
    iymat g1 = mmlt::simulate(m, it, {NPER}, 2024);
    it[PLANTED - 1].b[0] -= 0.6;
    iymat g2 = mmlt::simulate(m, it, {NPER}, 4048);
    iymat y;
    y.resize(2 * NPER, NI + 1);
    for (int p = 1; p <= NPER; ++p)
      for (int j = 1; j <= NI + 1; ++j) {
        y(p, j) = g1(p, j);
        y(NPER + p, j) = g2(p, j);
      }
    return y;
  }();
  return IY;
}

enum class model { all_equal, planted_free, slopes_equal };

// Codes of two groups: item i has intercept code 2i-1 and slope code 2i in
// group 1; group 2 shares them as the model says. Group 2's mean and s.d. are
// free, except in the item DIF model, where every intercept is free per group
// and the mean is fixed at 0 to identify it.
void setup(model md) {
  data();
  vt_test::to_records(mmlt::base(NI, 2, 1, 21), {}, 0);
  mulgrp.NGRP = 2;
  mulgrp.NPATG(1) = mulgrp.NPATG(2) = NPER;
  mulgrp.NSUBJG(1) = mulgrp.NSUBJG(2) = NPER;
  pspe.NNN = 2 * NPER;
  int n = 2 * NI;
  for (int i = 1; i <= NI; ++i) {
    irtpa2.JPTYPE(i) = 12;
    irtpa2.JITEMC(i) = 2;
    irtpat.IPAT(i, 3) = irtpat.IPAT(NI + i, 3) = 2 * i - 1;
    irtpat.IPAT(i, 5) = irtpat.IPAT(NI + i, 5) = 2 * i;
    if (md == model::slopes_equal) irtpat.IPAT(NI + i, 3) = ++n;
  }
  if (md == model::planted_free) irtpat.IPAT(NI + PLANTED, 3) = ++n;
  mulgrp.GMNCOD(1) = 0;
  mulgrp.GSDCOD(1) = -1;
  mulgrp.GMNCOD(2) = md == model::slopes_equal ? 0 : ++n;
  mulgrp.GSDCOD(2) = ++n;
  irtpat.NPAR = n;
}

// Maximum likelihood estimates of the current model; returns -log L.
double fit(std::vector<double>& x) {
  const int n = irtpat.NPAR;
  x.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 1; i <= 2 * NI; i += 2) x[static_cast<std::size_t>(i)] = 1.0;  // slopes
  if (mulgrp.GSDCOD(2) > 0) x[static_cast<std::size_t>(mulgrp.GSDCOD(2) - 1)] = 1.0;
  pcache P;
  gcache dP;
  dymat DY;
  lbfgsb_run run(n, 7, 10.0, 1e-7);
  for (int i = 0; i < n; ++i) run.set_free(i);
  run.set_lower(mulgrp.GSDCOD(2) - 1, 0.1);
  std::vector<double> g(static_cast<std::size_t>(n));
  double f = 0.0;
  const IrtModel md = model_from_records();
  EvalContext w;
  lbfgsb_minimize(run, x.data(), f, g.data(), 1000, [&](const double* xv, double& fv, double* gv) {
    makefarray(md, xv, P);
    makegarray(md, xv, dP);
    girtfcnall(md, w, xv, fv, data(), DY, P);
    girtgdnall(md, w, xv, gv, data(), DY, P, dP);
  });
  return f;
}

double p1(double chisq) {
  double p = 1.0;
  sa01ad(chisq, 1, p);
  return p;
}

}  // namespace

TEST(PlantedDif, MantelHaenszelSinglesOutTheItem) {
  const iymat& IY = data();
  const int n = IY.rows;
  std::vector<int32_t> y(static_cast<std::size_t>(n) * (NI + 2));
  for (int p = 1; p <= n; ++p) {
    for (int j = 1; j <= NI + 1; ++j) y[static_cast<std::size_t>(j - 1) * n + (p - 1)] = IY(p, j);
    y[static_cast<std::size_t>(NI + 1) * n + (p - 1)] = p <= NPER ? 1 : 2;
  }
  int32_t g1 = 0, g2 = 0;
  const auto res = mh_test({y.data(), n, n, NI}, g1, g2);
  for (int k = 1; k <= NI; ++k) {
    const mh_item& r = res[static_cast<std::size_t>(k - 1)];
    if (k == PLANTED) {
      EXPECT_LT(r.p, 0.001);
      EXPECT_GT(r.alpha, 1.0);  // easier for the focal group
    } else {
      EXPECT_GE(r.p, 0.001) << "item " << k;
      EXPECT_LT(r.chisq, res[PLANTED - 1].chisq);
    }
  }
}

TEST(PlantedDif, ItemDifSinglesOutTheItem) {
  setup(model::slopes_equal);
  std::vector<double> x;
  fit(x);
  const int n = irtpat.NPAR;
  std::vector<double> H(static_cast<std::size_t>(n) * n), cov(H.size());
  ASSERT_TRUE(dif_hessian(model_from_records(), n, x.data(), data(), dymat{}, H.data()));
  ASSERT_TRUE(dif_cov(H.data(), n, cov.data()));
  const auto rows = dif_locations(model_from_records(), x.data(), cov.data(), n).rows;
  for (int k = 1; k <= NI; ++k) {
    const dif_row& r = rows[static_cast<std::size_t>(k - 1)];
    ASSERT_TRUE(r.ok_sib);
    if (k == PLANTED) {
      EXPECT_LT(p1(r.sib * r.sib), 0.001);
      // The shift of the location b/a: 0.6 / a, within sampling error.
      EXPECT_NEAR(r.L[0] - r.L[1], 0.6 / items()[PLANTED - 1].a, 3.5 * (r.L[0] - r.L[1]) / r.sib);
    } else {
      EXPECT_GE(p1(r.sib * r.sib), 0.001) << "item " << k;
      EXPECT_LT(r.sib, rows[PLANTED - 1].sib);
    }
  }
}

TEST(PlantedDif, LagrangeMultiplierSinglesOutTheItemNearTheLikelihoodRatio) {
  setup(model::planted_free);
  std::vector<double> xf;
  const double f_free = fit(xf);
  setup(model::all_equal);
  std::vector<double> x;
  const double f_con = fit(x);
  const double lr = 2.0 * (f_con - f_free);
  ASSERT_GT(lr, 10.8);  // the planted shift is there to be found

  std::vector<int32_t> INDX(NI);
  std::string labels;
  for (int i = 1; i <= NI; ++i) {
    INDX[static_cast<std::size_t>(i - 1)] = i;
    std::string l = "ITEM" + std::to_string(i);
    l.resize(32, ' ');
    labels += l;
  }
  const lm_space sp = lm_expand(model_from_records(), INDX.data(), labels.data());
  ASSERT_EQ(sp.m, 4 * NI + 2);
  std::vector<double> H, s;
  ASSERT_TRUE(lm_information(model_from_records(), sp, x.data(), data(), dymat{}, H, s));
  std::vector<int32_t> status;
  const auto steps = lm_stepwise(irtpat.NPAR, sp, H.data(), s.data(), 1e-6, status);
  ASSERT_FALSE(steps.empty());
  // Group 2's intercept of the planted item enters first.
  EXPECT_EQ(sp.label[static_cast<std::size_t>(steps[0].k - 1)], "G2_ITEM5_B1");
  EXPECT_LT(steps[0].inc_p, 0.001);
  EXPECT_NEAR(steps[0].inc, lr, 0.25 * lr);
  EXPECT_NEAR(steps[0].cum, steps[0].inc, 1e-6 * lr);
  for (std::size_t k = 1; k < steps.size(); ++k) {
    EXPECT_GE(steps[k].inc_p, 0.001) << sp.label[static_cast<std::size_t>(steps[k].k - 1)];
    EXPECT_EQ(steps[k].df, static_cast<int>(k) + 1);
    EXPECT_GE(steps[k].cum, steps[k - 1].cum);
  }
  // Group 2's intercepts and slopes enter one by one, but not the last of
  // each kind: with group 2's mean and s.d. free, freeing every intercept (or
  // every slope) leaves the model unidentified, so that copy has no
  // information left and stays out.
  EXPECT_EQ(steps.size(), static_cast<std::size_t>(2 * NI - 2));
  int released = 0;
  for (int32_t st : status) released += st < 0;
  EXPECT_EQ(released, 2 * NI - 2);
}
