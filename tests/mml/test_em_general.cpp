// The general EM: agreement with the whole-vector estimator on simulated
// multidimensional, correlated and covariate data; the correlation map; partly
// free correlation matrices; the covariate item objective; the Ramsay curve
// (the driver's dispatch and refusals are in tests/control/test_mml_driver.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/units.h"
#include "mml/em_adaptive.h"
#include "mml/em_general.h"
#include "mml/lbfgsb.h"
#include "mml_fixture.h"
#include "model/irf.h"
#include "model/quadwalk.h"
#include "support/test_support.h"

using namespace vt;

namespace {

using mmlt::Console;

int packed(int i, int j) { return i * (i - 1) / 2 + j; }

// Six 2PL items in simple structure, three on each of two traits.
const std::vector<mmlt::Item> SIMPLE6 = {{12, 2, 1.2, 0.0, {0.3}}, {12, 2, 0.9, 0.0, {-0.4}},
                                         {12, 2, 1.4, 0.0, {0.6}}, {12, 2, 0.0, 1.0, {0.1}},
                                         {12, 2, 0.0, 1.3, {-0.5}}, {12, 2, 0.0, 0.8, {0.2}}};

// Their one-group model with a free correlation (MO=FU) on nq nodes in
// [-bound, bound]; returns the correlation's code.
int simple6_correlated(mmlt::Fit& f, int nq, double bound) {
  f.m = mmlt::base(6, 2, 2, nq, bound);
  mmlt::codes_2d(f.m, SIMPLE6);
  f.m.corrfc = true;
  return mmlt::corr(f.m, packed(2, 1)) = ++f.m.npar;
}

// The whole-vector estimate of the model of f.
std::vector<double> whole_vector(mmlt::Fit& f, const iymat& IY, const dymat& DY, double& m2ll) {
  std::vector<double> x(static_cast<std::size_t>(f.m.npar));
  double fout[2] = {0, 0};
  int it = 0;
  f.opt.itenor = 2000;
  Console con;
  lbfgsb(f.setup(), x.data(), fout, it, IY, DY);
  m2ll = fout[1];
  return x;
}

struct EmOut {
  std::vector<double> x;
  double fout[2] = {-9.0, -9.0};
  int iter = -1;
};
EmOut run_em(mmlt::Fit& f, const iymat& IY, const dymat& DY, int itenor, int type = 2, float crit = 1e-7f) {
  EmOut r;
  r.x = f.start();
  f.opt.itenor = itenor;
  f.opt.iconvt = choice_of<CriterionType>(type);
  f.opt.convcr = crit;
  Console con;
  em_general(f.setup(), r.x.data(), r.fout, r.iter, IY, DY);
  return r;
}

using mmlt::neglogl;

}  // namespace

// ---------------------------------------------------------------- against the whole-vector estimator

TEST(EmGeneral, ReachesTheWholeVectorEstimatesInTwoDimensions) {
  // Uncorrelated: two blocks of items on one dimension each and three items on
  // both (the zero slopes fix the rotation). Correlated: simple structure with a
  // free correlation, data drawn with correlation 0.4.
  struct Case {
    const char* name;
    bool correlated;
    std::vector<mmlt::Item> items;
  };
  std::vector<Case> cases;
  {
    std::vector<mmlt::Item> a, b;
    for (int i = 0; i < 10; ++i) {
      const double s = 0.8 + 0.08 * i, t = -0.9 + 0.2 * i;
      a.push_back({12, 2, i < 4 || i >= 7 ? s : 0.0, i >= 4 ? 1.2 - 0.05 * i : 0.0, {t}});
      b.push_back({12, 2, i < 5 ? s + 0.3 : 0.0, i >= 5 ? s + 0.2 : 0.0, {t}});
    }
    cases.push_back({"uncorrelated", false, a});
    cases.push_back({"correlated", true, b});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mmlt::Fit f;
    f.m = mmlt::base(10, 2, 2, 15, 4.0);
    mmlt::codes_2d(f.m, c.items);
    if (c.correlated) {
      f.m.corrfc = true;
      mmlt::corr(f.m, packed(2, 1)) = ++f.m.npar;
    }
    const iymat IY = mmlt::simulate(f.m, c.items, {2000}, 41, {0.0}, {1.0}, c.correlated ? 0.4 : 0.0);
    const dymat none;
    double m2ll = 0.0;
    const std::vector<double> xl = whole_vector(f, IY, none, m2ll);
    const EmOut e = run_em(f, IY, none, 3000);
    EXPECT_LT(e.iter, 3000);
    for (int i = 0; i < f.m.npar; ++i) EXPECT_NEAR(e.x[i], xl[i], 2e-3) << "parameter " << i + 1;
    EXPECT_NEAR(e.fout[1], m2ll, 1e-3);
    EXPECT_NEAR(e.fout[1], 2 * neglogl(f.m, e.x, IY, none), 1e-9);
    if (c.correlated) {
      const int rc = mmlt::corr(f.m, packed(2, 1));
      EXPECT_NEAR(e.x[rc - 1], xl[rc - 1], 5e-3);
      EXPECT_NEAR(e.x[rc - 1], 0.4, 0.1);
    }
  }
}

// ---------------------------------------------------------------- correlation map

TEST(EmCorrMap, AnyVectorGivesACorrelationMatrixAndPackThenMapIsTheIdentity) {
  std::mt19937_64 gen(7);
  std::normal_distribution<double> z(0.0, 2.0);
  for (int D : {2, 3, 4}) {
    IrtModel m = mmlt::base(1, 2, D, 5);
    m.corrfc = true;
    int n = 0;
    for (int i = 1; i <= D; ++i) {
      mmlt::corr(m, packed(i, i)) = -1;
      for (int j = 1; j < i; ++j) mmlt::corr(m, packed(i, j)) = ++n;
    }
    m.npar = n;
    em_corrmap cm;
    cm.build(m);
    ASSERT_TRUE(cm.all_free);
    ASSERT_EQ(cm.n, D * (D - 1) / 2);
    if (D == 3) {  // row order (2,1), (3,1), (3,2)
      EXPECT_EQ(cm.row, (std::vector<int>{2, 3, 3}));
      EXPECT_EQ(cm.col, (std::vector<int>{1, 1, 2}));
    }
    for (int t = 0; t < 50; ++t) {
      std::vector<double> X(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n), 9.0), R;
      for (auto& v : X) v = z(gen) * (t % 5 == 0 ? 30.0 : 1.0);
      cm.map(X.data(), x.data());
      EXPECT_TRUE(em_corr_matrix(m, x.data(), R)) << "positive definite";
      for (int i = 0; i < D; ++i) {
        EXPECT_EQ(R[static_cast<std::size_t>(i * D + i)], 1.0);
        for (int j = 0; j < i; ++j) EXPECT_LT(std::fabs(R[static_cast<std::size_t>(i * D + j)]), 1.0);
      }
      // Pack the correlations of x and map them back.
      std::vector<double> X2(X.size()), x2(x.size(), 9.0);
      ASSERT_TRUE(cm.pack(m, x.data(), X2.data()));
      cm.map(X2.data(), x2.data());
      for (int e = 0; e < n; ++e) EXPECT_NEAR(x2[e], x[e], 1e-12);
    }
  }
}

TEST(EmCorrMap, StartsFromTheCommonStart) {
  // D = 2, all free: the general EM takes the common start as it stands.
  mmlt::Fit f;
  f.m = mmlt::base(2, 2, 2, 5);
  mmlt::codes_2d(f.m, {{12, 2, 1.0, 0.0, {0.0}}, {12, 2, 0.0, 1.0, {0.0}}});
  f.m.corrfc = true;
  mmlt::corr(f.m, packed(2, 1)) = ++f.m.npar;
  std::vector<double> x = f.start();
  em_general_start(f.m, x.data());
  EXPECT_EQ(x, f.start());
  // ITERATIONS = 0: no cycle, the start values and -2 log L there.
  const iymat IY = mmlt::simulate(f.m, {{12, 2, 1.0, 0.0, {0.0}}, {12, 2, 0.0, 1.0, {0.0}}}, {50}, 3);
  const EmOut e = run_em(f, IY, dymat{}, 0);
  EXPECT_EQ(e.iter, 0);
  EXPECT_EQ(e.x, x);
  EXPECT_NEAR(e.fout[1], 2 * neglogl(f.m, x, IY, dymat{}), 1e-9);
}

TEST(EmGeneral, PartlyFreeCorrelationsStayPositiveDefiniteWithTheFixedEntryKept) {
  // Three dimensions, simple structure; r21 and r32 free, r31 fixed at 0.1 (a
  // fixed-value table entry). The data have r21 = r32 = 0.85, which with r31 = 0.1
  // lies outside the positive definite region: the M-step must stop at its edge.
  const int NI = 12;
  std::vector<mmlt::Item> items;
  for (int i = 0; i < NI; ++i) items.push_back({12, 2, 1.3, 0.0, {-0.6 + 0.1 * i}});
  mmlt::Fit f;
  IrtModel& md = f.m;
  md = mmlt::base(NI, 2, 3, 9, 4.0);
  int n = 0;
  for (int i = 1; i <= NI; ++i) {
    md.type[static_cast<std::size_t>(i - 1)] = ItemKind::two_pl;
    md.ncat[static_cast<std::size_t>(i - 1)] = 2;
    mmlt::code(md, i, 3) = ++n;
    mmlt::code(md, i, 5 + (i - 1) / 4) = ++n;
  }
  md.corrfc = true;
  for (int d = 1; d <= 3; ++d) mmlt::corr(md, packed(d, d)) = -1;
  const int c21 = mmlt::corr(md, packed(2, 1)) = ++n;
  const int c32 = mmlt::corr(md, packed(3, 2)) = ++n;
  mmlt::fixed(md, 1) = 0.1;
  mmlt::corr(md, packed(3, 1)) = -2;
  md.npar = n;
  // Traits with the correlations of the data (t3 built from t2).
  std::mt19937_64 gen(5);
  std::normal_distribution<double> N01;
  std::uniform_real_distribution<double> U01;
  iymat IY;
  IY.resize(1500, NI + 1);
  for (int p = 1; p <= 1500; ++p) {
    const double t1 = N01(gen), t2 = 0.85 * t1 + std::sqrt(1 - 0.7225) * N01(gen),
                 t3 = 0.85 * t2 + std::sqrt(1 - 0.7225) * N01(gen);
    const double t[3] = {t1, t2, t3};
    for (int i = 1; i <= NI; ++i) {
      const auto& it = items[static_cast<std::size_t>(i - 1)];
      IY(p, i) = U01(gen) < 1 / (1 + std::exp(-(it.a * t[(i - 1) / 4] - it.b[0]))) ? 1 : 0;
    }
    IY(p, NI + 1) = 1;
  }
  const IrtModel& m = md;
  ASSERT_FALSE(em_general_refusal(m));
  double prev = HUGE_VAL;
  for (int cycles : {1, 3, 12, 60}) {
    SCOPED_TRACE(cycles);
    const EmOut e = run_em(f, IY, dymat{}, cycles, 1, 0.0f);
    std::vector<double> R;
    EXPECT_TRUE(em_corr_matrix(m, e.x.data(), R));
    EXPECT_EQ(R[2], 0.1) << "the fixed correlation";
    EXPECT_LE(e.fout[1], prev + 1e-6) << "EM does not increase -2 log L";
    const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[3] * (R[1] * R[8] - R[2] * R[7]) +
                       R[6] * (R[1] * R[5] - R[2] * R[4]);
    EXPECT_GT(det, 0.0);
    if (cycles == 60) {
      EXPECT_LT(e.iter, 60);
      EXPECT_LT(det, 0.1) << "the estimates press against the edge of the positive definite region";
      EXPECT_GT(e.x[c21 - 1] + e.x[c32 - 1], 1.2);
    }
    prev = e.fout[1];
  }
}

// ---------------------------------------------------------------- covariates

namespace {

// One dimension, 2PL and graded items, two covariate columns: an item covariate
// with an effect on items 1 and 3, and a subject covariate on every slope.
struct CovModel {
  mmlt::Fit f;
  iymat IY;
  dymat DY;
  std::vector<double> x;
  int icov1 = 0, icov3 = 0, scov = 0;
};
void cov_model(CovModel& c, int N, unsigned seed, bool subject) {
  const std::vector<mmlt::Item> items = {{12, 2, 1.1, 0.0, {0.2}}, {12, 2, 0.9, 0.0, {-0.4}},
                                         {4, 3, 1.2, 0.0, {-0.6, 0.7}}, {12, 2, 1.4, 0.0, {0.5}},
                                         {12, 2, 0.8, 0.0, {0.0}}};
  IrtModel& m = c.f.m;
  m = mmlt::base(5, 3, 1, 15, 4.0);
  mmlt::codes(m, items, 1);
  m.ncov = 2;
  m.nicov = 1;
  m.nscov = 1;
  c.icov1 = mmlt::icov(m, 1, 1) = ++m.npar;
  c.icov3 = mmlt::icov(m, 3, 1) = ++m.npar;
  if (subject) c.scov = mmlt::scov(m, 1) = ++m.npar;
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> N01;
  std::uniform_real_distribution<double> U01;
  c.IY.resize(N, 6);
  c.DY.resize(N, 2);
  for (int p = 1; p <= N; ++p) {
    const double th = N01(gen), u = U01(gen) < 0.5 ? 0.0 : 1.0, s = 2 * U01(gen) - 1;
    c.DY(p, 1) = u;
    c.DY(p, 2) = s;
    for (int i = 1; i <= 5; ++i) {
      auto it = items[static_cast<std::size_t>(i - 1)];
      const double shift = i == 1 ? 0.8 * u : i == 3 ? -0.6 * u : 0.0;
      const auto pr = mmlt::probs(it, th + shift / it.a);
      double v = U01(gen), acc = 0.0;
      int r = 0;
      for (; r + 1 < it.K; ++r)
        if (v < (acc += pr[static_cast<std::size_t>(r)])) break;
      c.IY(p, i) = r;
    }
    c.IY(p, 6) = 1;
  }
  c.f.opt.nsubj = N;
  c.x.assign(static_cast<std::size_t>(m.npar), 0.0);
  for (int k = 0; k < m.npar; ++k) c.x[static_cast<std::size_t>(k)] = 0.3 + 0.1 * (k % 4);
}

}  // namespace

TEST(EmCovariates, ItemObjectiveGradientAndMissingResponses) {
  CovModel c;
  cov_model(c, 60, 3, true);
  const IrtModel& m = c.f.m;
  const int Q = m.gridpts(), NP = c.IY.rows;
  std::vector<double> w(m.WQ.begin(), m.WQ.begin() + Q), v(static_cast<std::size_t>(NP) * Q),
      logS(static_cast<std::size_t>(NP));
  em_cov_estep(m, c.x.data(), c.IY, c.DY, w.data(), v.data(), logS.data());
  // The pattern sums are the marginal likelihood of the covariate form.
  double F = 0.0;
  EvalContext ctx;
  girtfcn(m, ctx, c.x.data(), F, c.IY, c.DY);
  double S = 0.0;
  for (double l : logS) S -= l;
  EXPECT_NEAR(S, F, 1e-9 * std::fabs(F));

  for (int j : {1, 3}) {
    SCOPED_TRACE(j);
    em_item it;
    std::vector<double> X(EM_MAXPOS), G(EM_MAXPOS), xw = c.x;
    em_pack_cov(m, j, c.x.data(), it, X.data());
    // The item covariate effect follows the slots; the subject covariate is in no item.
    ASSERT_EQ(it.code[static_cast<std::size_t>(it.n - 1)], j == 1 ? c.icov1 : c.icov3);
    for (int e = 0; e < it.n; ++e) EXPECT_NE(it.code[static_cast<std::size_t>(e)], c.scov);
    auto f = [&](const std::vector<double>& Xv, const iymat& IY, std::vector<double>* g) {
      std::vector<double> Gv(EM_MAXPOS);
      const double fv = em_cov_item_objective(m, it, Xv.data(), Gv.data(), xw.data(), IY, c.DY, w.data(), v.data());
      if (g) *g = Gv;
      return fv;
    };
    const double f0 = f(X, c.IY, &G);
    for (int e = 0; e < it.n; ++e) {
      auto Xp = X, Xm = X;
      Xp[e] += 1e-5;
      Xm[e] -= 1e-5;
      const double cd = (f(Xp, c.IY, nullptr) - f(Xm, c.IY, nullptr)) / 2e-5;
      EXPECT_NEAR(G[e], cd, 1e-6 * std::max(1.0, std::fabs(cd))) << "entry " << e;
    }
    // The same sums over cells of equal response and covariates.
    em_cov_cells cells;
    cells.build(m, j, c.IY, c.DY, v.data(), Q);
    std::vector<double> Gc(EM_MAXPOS);
    const double fc = em_cov_item_objective(m, it, X.data(), Gc.data(), xw.data(), cells.IY, cells.DY,
                                            w.data(), cells.v.data());
    EXPECT_NEAR(fc, f0, 1e-11 * std::fabs(f0));
    for (int e = 0; e < it.n; ++e) EXPECT_NEAR(Gc[e], G[e], 1e-10 * std::max(1.0, std::fabs(G[e])));
    // Pattern 7 answered item j: a missing response there equals dropping the
    // pattern from the item's sums (same posteriors), objective and gradient.
    iymat miss = c.IY, drop = c.IY;
    miss(7, j) = 999;
    drop(7, 6) = 0;
    std::vector<double> Gm, Gd;
    const double fm = f(X, miss, &Gm), fd = f(X, drop, &Gd);
    EXPECT_GT(std::fabs(f0 - fm), 1e-3) << "the answered response counts";
    EXPECT_EQ(fm, fd);
    for (int e = 0; e < it.n; ++e) EXPECT_EQ(Gm[e], Gd[e]);
  }
}

TEST(EmCovariates, ItemCovariateEffectsReachTheWholeVectorEstimates) {
  // Without a subject covariate every free parameter belongs to an item M-step.
  CovModel c;
  cov_model(c, 1500, 11, false);
  double m2ll = 0.0;
  const std::vector<double> xl = whole_vector(c.f, c.IY, c.DY, m2ll);
  const EmOut e = run_em(c.f, c.IY, c.DY, 3000);
  EXPECT_LT(e.iter, 3000);
  for (int i = 0; i < c.f.m.npar; ++i) EXPECT_NEAR(e.x[i], xl[i], 2e-3) << "parameter " << i + 1;
  EXPECT_NEAR(e.fout[1], m2ll, 1e-3);
  EXPECT_NEAR(e.x[c.icov1 - 1], 0.8, 0.25);
  EXPECT_NEAR(e.x[c.icov3 - 1], -0.6, 0.25);
}

TEST(EmCovariates, PersonCovariateCoefficientKeepsItsStartValueWithANote) {
  CovModel c;
  cov_model(c, 300, 2, true);
  const EmOut e = run_em(c.f, c.IY, c.DY, 3, 2, 0.001f);
  EXPECT_EQ(e.x[c.scov - 1], c.f.start()[static_cast<std::size_t>(c.scov - 1)]);
  EXPECT_NE(e.x[c.icov1 - 1], c.f.start()[static_cast<std::size_t>(c.icov1 - 1)]);
  EXPECT_NE(c.f.listing_text().find(" NOTE: THE PERSON COVARIATE COEFFICIENTS (PARAMETERS " +
                                     std::to_string(c.scov) + ") ARE NOT ESTIMATED BY THE EM METHOD"),
            std::string::npos);
}

// ---------------------------------------------------------------- Ramsay curve

TEST(EmRamsay, ClosesInOnTheWholeVectorFit) {
  // Skewed traits (a standardised chi-square of 4 degrees of freedom) under a
  // quadratic spline density with four coefficients.
  const int NI = 10, N = 2000;
  std::vector<mmlt::Item> items;
  for (int i = 0; i < NI; ++i) items.push_back({12, 2, 0.8 + 0.1 * i, 0.0, {-1.0 + 0.2 * i}});
  mmlt::Fit f;
  f.m = mmlt::base(NI, 2, 1, 31, 5.0);
  mmlt::codes(f.m, items, 1);
  f.m.bsord = 2;
  f.m.nknot = 4;
  for (int k = 1; k <= 4; ++k) f.m.knots[static_cast<std::size_t>(k - 1)] = ++f.m.npar;
  std::mt19937_64 gen(17);
  std::normal_distribution<double> N01;
  std::uniform_real_distribution<double> U01;
  iymat IY;
  IY.resize(N, NI + 1);
  for (int p = 1; p <= N; ++p) {
    double c = 0.0;
    for (int d = 0; d < 4; ++d) c += std::pow(N01(gen), 2);
    const double t = (c - 4.0) / std::sqrt(8.0);
    for (int i = 1; i <= NI; ++i)
      IY(p, i) = U01(gen) < mmlt::probs(items[static_cast<std::size_t>(i - 1)], t)[1] ? 1 : 0;
    IY(p, NI + 1) = 1;
  }
  double m2ll = 0.0;
  const std::vector<double> xl = whole_vector(f, IY, dymat{}, m2ll);
  // The density's location and scale trade off against the items, so EM creeps
  // along a flat ridge: -2 log L falls at every stage and closes in on the
  // whole-vector value without passing it.
  double prev = HUGE_VAL, gap0 = 0.0;
  for (int n : {0, 1, 5, 20, 100}) {
    const EmOut e = run_em(f, IY, dymat{}, n, 2, 1e-7f);
    EXPECT_LT(e.fout[1], prev) << n << " cycles";
    EXPECT_GT(e.fout[1], m2ll - 1e-3) << n << " cycles";
    if (n == 0) gap0 = e.fout[1] - m2ll;
    // The whole-vector fit goes on from a stop on a small change while its
    // gradient is not small, and its gradient leaves out the terms the floor
    // holds flat (in the tails of this grid of +-5): 24429.69, which 100
    // cycles of EM from the common start approach to within 5.0e-3 of their
    // start (11.1 above it).
    if (n == 100) {
      EXPECT_LT(e.fout[1] - m2ll, 6e-3 * gap0);
    }
    prev = e.fout[1];
  }
}

TEST(EmGeneral, GradientCriterionIsTheNormOfTheGradientOfMinusLogL) {
  // Correlated factors: the correlation's component is the derivative of -log L
  // by the correlation itself, like every other component.
  mmlt::Fit f;
  simple6_correlated(f, 9, 4.0);
  const iymat IY = mmlt::simulate(f.m, SIMPLE6, {500}, 19, {0.0}, {1.0}, 0.5);
  auto norm = [&](const std::vector<double>& x) {
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      auto xp = x, xm = x;
      xp[i] += 1e-5;
      xm[i] -= 1e-5;
      const double d = (neglogl(f.m, xp, IY, dymat{}) - neglogl(f.m, xm, IY, dymat{})) / 2e-5;
      s += d * d;
    }
    return std::sqrt(s);
  };
  std::vector<std::string> lines;
  EmOut r;
  {
    r.x = f.start();
    f.opt.itenor = 500;
    f.opt.iconvt = CriterionType::gradient_norm;
    f.opt.convcr = 0.5f;
    Console con;
    em_general(f.setup(), r.x.data(), r.fout, r.iter, IY, dymat{});
    lines = con.iteration_lines();
  }
  const int n = r.iter;
  ASSERT_GE(n, 2);
  ASSERT_LT(n, 500);
  ASSERT_EQ(static_cast<int>(lines.size()), n);
  EXPECT_EQ(lines[0].substr(0, 41), "Iteration:   1 L2-Norm of MML's Gradient:");
  const double gn = norm(r.x), gn1 = norm(run_em(f, IY, dymat{}, n - 1, 3, 0.5f).x);
  EXPECT_LE(gn, 0.5 + 1e-3);
  EXPECT_GT(gn1, 0.5 - 1e-3);
  EXPECT_NEAR(std::stod(lines[n - 1].substr(lines[n - 1].size() - 10)), gn, 2e-3);
  EXPECT_NEAR(r.fout[1], 2 * neglogl(f.m, r.x, IY, dymat{}), 1e-9);
}

TEST(EmGeneral, CoarseGridDoesNotDrawTheCorrelationToOne) {
  // On 7 nodes a correlation near 1 inflates the total of the correlated grid
  // weights; the estimate must stay near the data's 0.5 all the same.
  mmlt::Fit f;
  const int rc = simple6_correlated(f, 7, 3.0);
  const iymat IY = mmlt::simulate(f.m, SIMPLE6, {1000}, 23, {0.0}, {1.0}, 0.5);
  const EmOut e = run_em(f, IY, dymat{}, 200, 2, 0.001f);
  EXPECT_NEAR(e.x[rc - 1], 0.5, 0.15);
}

TEST(EmGeneral, CorrelationStepDoesNotRunOntoOneFromTheFirstCycle) {
  // Three items a trait, one with a steep slope, traits correlated 0.66: the
  // slopes of the first cycles are far too flat, and with them the likelihood
  // rises all the way to a correlation of 1, where the grid's weights sit on
  // its diagonal and the likelihood no longer changes with the correlation.
  // The correlation's M-step takes the expected counts of the grid points to
  // the density of the traits, so the correlation moves with the items to the
  // whole-vector maximum.
  const std::vector<mmlt::Item> items = {{12, 2, 2.5, 0.0, {0.9}},  {12, 2, 1.2, 0.0, {-1.8}},
                                         {12, 2, 0.6, 0.0, {-0.7}}, {12, 2, 0.0, 1.5, {0.3}},
                                         {12, 2, 0.0, 1.6, {1.5}},  {12, 2, 0.0, 1.0, {-0.1}}};
  for (const unsigned seed : {5u, 11u, 17u, 23u, 71u}) {
    SCOPED_TRACE(seed);
    mmlt::Fit f;
    f.m = mmlt::base(6, 2, 2, 15, 4.0);
    mmlt::codes_2d(f.m, items);
    f.m.corrfc = true;
    const int rc = mmlt::corr(f.m, packed(2, 1)) = ++f.m.npar;
    const iymat IY = mmlt::simulate(f.m, items, {1200}, seed, {0.0}, {1.0}, 0.66);
    double m2ll = 0.0;
    const std::vector<double> xl = whole_vector(f, IY, dymat{}, m2ll);
    const EmOut e = run_em(f, IY, dymat{}, 1000, 2, 0.001f);
    // The EM's criterion (0.001 of -2 log L a cycle) stops its crawl a little short.
    EXPECT_LT(e.iter, 1000);
    EXPECT_NEAR(e.fout[1], m2ll, 0.5);
    EXPECT_NEAR(e.x[rc - 1], xl[rc - 1], 0.03);
    EXPECT_LT(e.x[rc - 1], 0.9);
  }
}

TEST(EmGeneral, EstimatesDoNotDependOnTheThreadCount) {
  // Correlated two-dimensional model and a covariate model, each on one thread
  // and on three: the same numbers bit for bit.
  const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {0.3}}, {12, 2, 0.9, 0.0, {-0.4}},
                                         {12, 2, 0.0, 1.0, {0.1}}, {12, 2, 0.0, 1.3, {-0.5}},
                                         {12, 2, 0.7, 0.8, {0.2}}};
  auto both = [](mmlt::Fit& f, const iymat& IY, const dymat& DY) {
    set_worker_count(1);
    const EmOut one = run_em(f, IY, DY, 4, 2, 0.001f);
    set_worker_count(3);
    const EmOut three = run_em(f, IY, DY, 4, 2, 0.001f);
    set_worker_count(0);
    EXPECT_EQ(one.x, three.x);
    EXPECT_EQ(one.fout[1], three.fout[1]);
  };
  mmlt::Fit f;
  f.m = mmlt::base(5, 2, 2, 9, 4.0);
  mmlt::codes_2d(f.m, items);
  f.m.corrfc = true;
  mmlt::corr(f.m, packed(2, 1)) = ++f.m.npar;
  both(f, mmlt::simulate(f.m, items, {1300}, 29, {0.0}, {1.0}, 0.3), dymat{});
  CovModel c;
  cov_model(c, 1100, 5, true);
  both(c.f, c.IY, c.DY);
}

TEST(EmCovariates, CorrelatedFactorsWithAnItemCovariateReachTheWholeVectorEstimates) {
  // Two correlated traits (0.4) and a binary item covariate with effects on
  // items 1 and 4: the correlation M-step maximises the likelihood with the
  // covariates in it.
  mmlt::Fit f;
  const int rc = simple6_correlated(f, 9, 4.0);
  f.m.ncov = 1;
  f.m.nicov = 1;
  const int e1 = mmlt::icov(f.m, 1, 1) = ++f.m.npar;
  const int e4 = mmlt::icov(f.m, 4, 1) = ++f.m.npar;
  std::mt19937_64 gen(31);
  std::normal_distribution<double> N01;
  std::uniform_real_distribution<double> U01;
  iymat IY;
  dymat DY;
  IY.resize(1200, 7);
  DY.resize(1200, 1);
  for (int p = 1; p <= 1200; ++p) {
    const double t1 = N01(gen), t2 = 0.4 * t1 + std::sqrt(0.84) * N01(gen), u = U01(gen) < 0.4 ? 1.0 : 0.0;
    DY(p, 1) = u;
    for (int i = 1; i <= 6; ++i) {
      const auto& it = SIMPLE6[static_cast<std::size_t>(i - 1)];
      const double z = it.a * t1 + it.a2 * t2 - it.b[0] + (i == 1 ? 0.7 * u : i == 4 ? -0.5 * u : 0.0);
      IY(p, i) = U01(gen) < 1 / (1 + std::exp(-z)) ? 1 : 0;
    }
    IY(p, 7) = 1;
  }
  double m2ll = 0.0;
  const std::vector<double> xl = whole_vector(f, IY, DY, m2ll);
  const EmOut e = run_em(f, IY, DY, 3000);
  EXPECT_LT(e.iter, 3000);
  for (int i = 0; i < f.m.npar; ++i) EXPECT_NEAR(e.x[i], xl[i], 2e-3) << "parameter " << i + 1;
  EXPECT_NEAR(e.x[rc - 1], xl[rc - 1], 5e-3);
  EXPECT_NEAR(e.fout[1], m2ll, 1e-3);
  EXPECT_NEAR(e.x[rc - 1], 0.4, 0.1);
  EXPECT_NEAR(e.x[e1 - 1], 0.7, 0.3);
  EXPECT_NEAR(e.x[e4 - 1], -0.5, 0.3);
}
