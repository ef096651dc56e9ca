// The general EM: agreement with the whole-vector estimator on simulated
// multidimensional, correlated and covariate data; the correlation map; partly
// free correlation matrices; the covariate item objective; the Ramsay rescaling;
// the driver's dispatch and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/records.h"
#include "core/units.h"
#include "mml/em_adaptive.h"
#include "mml/em_general.h"
#include "mml/gmmlirt.h"
#include "mml/lbfgsb.h"
#include "mml_fixture.h"
#include "model/irf.h"
#include "model/quadwalk.h"
#include "support/test_support.h"

using namespace vt;

namespace {

using mmlt::Console;

int packed(int i, int j) { return i * (i - 1) / 2 + j; }

// Two-dimensional 2PL items with a slope code per nonzero true slope (a zero true
// slope is a fixed 0): intercept slot 3, slopes slots 5 and 6.
void codes2(const std::vector<mmlt::Item>& items) {
  int n = 0;
  for (int i = 1; i <= static_cast<int>(items.size()); ++i) {
    const auto& it = items[static_cast<std::size_t>(i - 1)];
    irtpa2.JPTYPE(i) = 12;
    irtpa2.JITEMC(i) = 2;
    irtpat.IPAT(i, 3) = ++n;
    irtpat.IPAT(i, 5) = it.a != 0.0 ? ++n : 0;
    irtpat.IPAT(i, 6) = it.a2 != 0.0 ? ++n : 0;
  }
  irtpat.NPAR = n;
  for (int d = 1; d <= facinf.NFACTR; ++d) irtpat.ICRCOD(packed(d, d)) = -1;
}

// Six 2PL items in simple structure, three on each of two traits.
const std::vector<mmlt::Item> SIMPLE6 = {{12, 2, 1.2, 0.0, {0.3}}, {12, 2, 0.9, 0.0, {-0.4}},
                                         {12, 2, 1.4, 0.0, {0.6}}, {12, 2, 0.0, 1.0, {0.1}},
                                         {12, 2, 0.0, 1.3, {-0.5}}, {12, 2, 0.0, 0.8, {0.2}}};

// Their one-group model with a free correlation (MO=FU) on nq nodes in
// [-bound, bound]; returns the correlation's code.
int simple6_correlated(int nq, double bound) {
  mmlt::base(6, 2, 2, nq, bound);
  codes2(SIMPLE6);
  facinf.ICORFC = 1;
  return irtpat.ICRCOD(packed(2, 1)) = ++irtpat.NPAR;
}

// The whole-vector estimate of the records' model.
std::vector<double> whole_vector(const iymat& IY, const dymat& DY, double& m2ll) {
  std::vector<double> x(static_cast<std::size_t>(irtpat.NPAR));
  double fout[2] = {0, 0};
  int it = 0;
  tech.ITENOR = 2000;
  Console con;
  lbfgsb(x.data(), fout, it, IY, DY);
  m2ll = fout[1];
  return x;
}

struct EmOut {
  std::vector<double> x;
  double fout[2] = {-9.0, -9.0};
  int iter = -1;
};
EmOut run_em(const iymat& IY, const dymat& DY, int itenor, int type = 2, float crit = 1e-7f) {
  EmOut r;
  r.x.assign(static_cast<std::size_t>(irtpat.NPAR), 0.0);
  tech.ITENOR = itenor;
  tech2.ICONVT = type;
  tech.CONVCR = crit;
  Console con;
  em_general(IrtModel::from_records(), r.x.data(), r.fout, r.iter, IY, DY);
  return r;
}

double neglogl(const std::vector<double>& x, const iymat& IY, const dymat& DY) {
  const IrtModel m = IrtModel::from_records();
  EvalContext w;
  pcache fa;
  if (likform_uses_caches(m)) makefarray(m, x.data(), fa);
  double f = 0.0;
  girtfcnall(m, w, x.data(), f, IY, DY, fa);
  return f;
}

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
    mmlt::base(10, 2, 2, 15, 4.0);
    codes2(c.items);
    if (c.correlated) {
      facinf.ICORFC = 1;
      irtpat.ICRCOD(packed(2, 1)) = ++irtpat.NPAR;
    }
    const iymat IY = mmlt::simulate(c.items, {2000}, 41, {0.0}, {1.0}, c.correlated ? 0.4 : 0.0);
    const dymat none;
    double m2ll = 0.0;
    const std::vector<double> xl = whole_vector(IY, none, m2ll);
    const EmOut e = run_em(IY, none, 3000);
    EXPECT_LT(e.iter, 3000);
    for (int i = 0; i < irtpat.NPAR; ++i) EXPECT_NEAR(e.x[i], xl[i], 2e-3) << "parameter " << i + 1;
    EXPECT_NEAR(e.fout[1], m2ll, 1e-3);
    EXPECT_NEAR(e.fout[1], 2 * neglogl(e.x, IY, none), 1e-9);
    if (c.correlated) {
      const int rc = irtpat.ICRCOD(packed(2, 1));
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
    mmlt::base(1, 2, D, 5);
    facinf.ICORFC = 1;
    int n = 0;
    for (int i = 1; i <= D; ++i) {
      irtpat.ICRCOD(packed(i, i)) = -1;
      for (int j = 1; j < i; ++j) irtpat.ICRCOD(packed(i, j)) = ++n;
    }
    irtpat.NPAR = n;
    const IrtModel m = IrtModel::from_records();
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

TEST(EmCorrMap, StartCorrelationOfTheFactorEntry) {
  // D = 2, all free: the start entry 0.5 is the correlation 0.5 / sqrt(1.25).
  mmlt::base(2, 2, 2, 5);
  codes2({{12, 2, 1.0, 0.0, {0.0}}, {12, 2, 0.0, 1.0, {0.0}}});
  facinf.ICORFC = 1;
  const int c = irtpat.ICRCOD(packed(2, 1)) = ++irtpat.NPAR;
  std::vector<double> x(static_cast<std::size_t>(irtpat.NPAR));
  em_general_start(IrtModel::from_records(), x.data());
  EXPECT_NEAR(x[c - 1], 0.5 / std::sqrt(1.25), 1e-15);
  EXPECT_EQ(x[0], 0.5);
  // ITERATIONS = 0: no cycle, the start values and -2 log L there.
  const iymat IY = mmlt::simulate({{12, 2, 1.0, 0.0, {0.0}}, {12, 2, 0.0, 1.0, {0.0}}}, {50}, 3);
  const EmOut e = run_em(IY, dymat{}, 0);
  EXPECT_EQ(e.iter, 0);
  EXPECT_EQ(e.x, x);
  EXPECT_NEAR(e.fout[1], 2 * neglogl(x, IY, dymat{}), 1e-9);
}

TEST(EmGeneral, PartlyFreeCorrelationsStayPositiveDefiniteWithTheFixedEntryKept) {
  // Three dimensions, simple structure; r21 and r32 free, r31 fixed at 0.1 (a
  // fixed-value table entry). The data have r21 = r32 = 0.85, which with r31 = 0.1
  // lies outside the positive definite region: the M-step must stop at its edge.
  const int NI = 12;
  std::vector<mmlt::Item> items;
  for (int i = 0; i < NI; ++i) items.push_back({12, 2, 1.3, 0.0, {-0.6 + 0.1 * i}});
  mmlt::base(NI, 2, 3, 9, 4.0);
  int n = 0;
  for (int i = 1; i <= NI; ++i) {
    irtpa2.JPTYPE(i) = 12;
    irtpa2.JITEMC(i) = 2;
    irtpat.IPAT(i, 3) = ++n;
    irtpat.IPAT(i, 5 + (i - 1) / 4) = ++n;
  }
  facinf.ICORFC = -1;
  for (int d = 1; d <= 3; ++d) irtpat.ICRCOD(packed(d, d)) = -1;
  const int c21 = irtpat.ICRCOD(packed(2, 1)) = ++n;
  const int c32 = irtpat.ICRCOD(packed(3, 2)) = ++n;
  irtpat.FIXED(1) = 0.1;
  irtpat.ICRCOD(packed(3, 1)) = -2;
  irtpat.NPAR = n;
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
  pspe.NNN = 1500;
  const IrtModel m = IrtModel::from_records();
  ASSERT_FALSE(em_general_refusal(m));
  double prev = HUGE_VAL;
  for (int cycles : {1, 3, 12, 60}) {
    SCOPED_TRACE(cycles);
    const EmOut e = run_em(IY, dymat{}, cycles, 1, 0.0f);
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
  iymat IY;
  dymat DY;
  std::vector<double> x;
  int icov1 = 0, icov3 = 0, scov = 0;
};
CovModel cov_model(int N, unsigned seed, bool subject) {
  CovModel c;
  const std::vector<mmlt::Item> items = {{12, 2, 1.1, 0.0, {0.2}}, {12, 2, 0.9, 0.0, {-0.4}},
                                         {4, 3, 1.2, 0.0, {-0.6, 0.7}}, {12, 2, 1.4, 0.0, {0.5}},
                                         {12, 2, 0.8, 0.0, {0.0}}};
  mmlt::base(5, 3, 1, 15, 4.0);
  mmlt::codes(items, 1);
  irtpa2.NCOV = 2;
  irtcov.NICOVT = 1;
  irtcov.NSCOVT = 1;
  c.icov1 = irtpa2.ICOVCD(1, 1) = ++irtpat.NPAR;
  c.icov3 = irtpa2.ICOVCD(3, 1) = ++irtpat.NPAR;
  if (subject) c.scov = irtcov.SCOVCD(1) = ++irtpat.NPAR;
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
  pspe.NNN = N;
  c.x.assign(static_cast<std::size_t>(irtpat.NPAR), 0.0);
  for (int k = 0; k < irtpat.NPAR; ++k) c.x[static_cast<std::size_t>(k)] = 0.3 + 0.1 * (k % 4);
  return c;
}

}  // namespace

TEST(EmCovariates, ItemObjectiveGradientAndMissingResponses) {
  CovModel c = cov_model(60, 3, true);
  const IrtModel m = IrtModel::from_records();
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
  CovModel c = cov_model(1500, 11, false);
  double m2ll = 0.0;
  const std::vector<double> xl = whole_vector(c.IY, c.DY, m2ll);
  const EmOut e = run_em(c.IY, c.DY, 3000);
  EXPECT_LT(e.iter, 3000);
  for (int i = 0; i < irtpat.NPAR; ++i) EXPECT_NEAR(e.x[i], xl[i], 2e-3) << "parameter " << i + 1;
  EXPECT_NEAR(e.fout[1], m2ll, 1e-3);
  EXPECT_NEAR(e.x[c.icov1 - 1], 0.8, 0.25);
  EXPECT_NEAR(e.x[c.icov3 - 1], -0.6, 0.25);
}

TEST(EmCovariates, PersonCovariateCoefficientKeepsItsStartValueWithANote) {
  CovModel c = cov_model(300, 2, true);
  vt_test::TempDir dir;
  const std::string lst = dir.file("cov.lst");
  ASSERT_EQ(uopen(nlist1.IOUNIT, lst, OpenStatus::New), 0);
  const EmOut e = run_em(c.IY, c.DY, 3, 2, 0.001f);
  uclose(nlist1.IOUNIT);
  EXPECT_EQ(e.x[c.scov - 1], 0.5);
  EXPECT_NE(e.x[c.icov1 - 1], 0.5);
  EXPECT_NE(vt_test::slurp(lst).find(" NOTE: THE PERSON COVARIATE COEFFICIENTS (PARAMETERS " +
                                     std::to_string(c.scov) + ") ARE NOT ESTIMATED BY THE EM METHOD"),
            std::string::npos);
}

// ---------------------------------------------------------------- Ramsay curve

TEST(EmRamsay, RescaleIsTheIdentityForAStandardDensity) {
  const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {0.3}}, {4, 3, 0.9, 0.0, {-0.5, 0.6}},
                                         {2, 3, 1.1, 0.0, {-0.2, 0.4}}};
  mmlt::base(3, 3, 1, 41, 6.0);
  mmlt::codes(items, 1);
  const IrtModel m = IrtModel::from_records();
  ASSERT_EQ(irtpat.NPAR, 8);
  const std::vector<double> x = {0.3, 1.2, -0.5, 0.6, 0.9, -0.2, 0.4, 1.1};
  std::vector<double> dens(41), shifted(41);
  for (int k = 1; k <= 41; ++k) {
    const double t = intgra.XQ(k);
    dens[static_cast<std::size_t>(k - 1)] = std::exp(-0.5 * t * t) / 2.5066282749176025;
    shifted[static_cast<std::size_t>(k - 1)] = std::exp(-0.5 * (t - 0.5) * (t - 0.5) / 0.64) / (0.8 * 2.5066282749176025);
  }
  std::vector<double> y = x;
  em_rc_rescale(m, y.data(), dens);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], x[i], 1e-6) << i;
  // A density of mean 0.5 and s.d. 0.8 moves them: the 2PL slope becomes 0.8 a.
  y = x;
  em_rc_rescale(m, y.data(), shifted);
  const int a = irtpat.IPAT(1, 6), b = irtpat.IPAT(1, 3);
  ASSERT_EQ(a, 2);
  EXPECT_NEAR(y[a - 1], 0.8 * 1.2, 1e-4);
  EXPECT_NEAR(y[b - 1], 0.3 - 0.5 * 1.2, 1e-4);
}

// ---------------------------------------------------------------- the driver

namespace {

// The driver's EM path on the records' model with every EM installed: the end,
// the estimates, the console and the listing.
struct Drive {
  mml_end end = mml_end::check_failed;
  std::vector<double> x;
  double fout[2] = {0, 0};
  std::string console, listing;
  int iterations = 0;
};
Drive drive(const iymat& IY, const dymat& DY, const std::string& listing) {
  Drive d;
  std::vector<char> labels(32 * static_cast<std::size_t>(pspe.IVB), ' ');
  std::vector<int32_t> ivar(static_cast<std::size_t>(pspe.IVB));
  for (int i = 0; i < pspe.IVB; ++i) ivar[static_cast<std::size_t>(i)] = i + 1;
  caseview cases;
  tech.NEWTON = 2;
  if (uopen(nlist1.IOUNIT, listing, OpenStatus::New) != 0) return d;
  d.x.assign(static_cast<std::size_t>(irtpat.NPAR), 0.0);
  {
    Console con;
    d.end = gmmlirt(labels.data(), ivar.data(), IY, d.x.data(), cases, d.fout, DY, mml_services{});
    d.console = con.out.str();
    d.iterations = static_cast<int>(con.iteration_lines().size());
  }
  uclose(nlist1.IOUNIT);
  d.listing = vt_test::slurp(listing);
  return d;
}

}  // namespace

TEST(EmGeneral, DriverRunsTheGeneralEmAndRefusesARamsayCurveInTwoDimensionsToEveryVariant) {
  const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {0.3}}, {12, 2, 0.0, 0.9, {-0.4}},
                                         {12, 2, 1.0, 0.8, {0.1}}, {12, 2, 1.1, 0.0, {-0.2}},
                                         {12, 2, 0.0, 1.3, {0.5}}};
  vt_test::TempDir dir;
  struct Case {
    bool ramsay;
    int adapt;
  } cases[] = {{false, 0}, {true, 0}, {true, 1}};
  for (const auto& c : cases) {
    const bool ramsay = c.ramsay;
    SCOPED_TRACE(testing::Message() << ramsay << c.adapt);
    mmlt::base(5, 2, 2, 9, 4.0);
    tech.IADAPT = c.adapt;
    codes2(items);
    const iymat IY = mmlt::simulate(items, {300}, 4);
    if (ramsay) {
      irtrc.IBSORD = 2;
      irtrc.NKNOT = 4;
      for (int k = 1; k <= 4; ++k) irtrc.IKNOTS(k) = ++irtpat.NPAR;
    }
    tech.ITENOR = 30;
    const Drive d = drive(IY, dymat{}, dir.file("run" + std::to_string(ramsay) + std::to_string(c.adapt) + ".lst"));
    if (!ramsay) {
      EXPECT_EQ(d.end, mml_end::estimated);
      EXPECT_NE(d.console.find(" End of Estimation using EM\n"), std::string::npos);
      EXPECT_GT(d.iterations, 1);
      EXPECT_NEAR(d.fout[1], 2 * neglogl(d.x, IY, dymat{}), 1e-9);
    } else {
      EXPECT_EQ(d.end, mml_end::refused);
      EXPECT_NE(d.console.find(" Ramsay Curve Method supports one latent dimension only!\n"), std::string::npos);
      EXPECT_EQ(d.iterations, 0);
      EXPECT_NE(d.listing.find("RAMSAY-CURVE LATENT DENSITY NEEDS ONE LATENT DIMENSION"), std::string::npos);
    }
  }
}

TEST(EmRamsay, ClosesInOnTheWholeVectorFit) {
  // Skewed traits (a standardised chi-square of 4 degrees of freedom) under a
  // quadratic spline density with four coefficients. Both estimators rescale to
  // the standardised density at the end.
  const int NI = 10, N = 2000;
  std::vector<mmlt::Item> items;
  for (int i = 0; i < NI; ++i) items.push_back({12, 2, 0.8 + 0.1 * i, 0.0, {-1.0 + 0.2 * i}});
  mmlt::base(NI, 2, 1, 31, 5.0);
  mmlt::codes(items, 1);
  irtrc.IBSORD = 2;
  irtrc.NKNOT = 4;
  for (int k = 1; k <= 4; ++k) irtrc.IKNOTS(k) = ++irtpat.NPAR;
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
  pspe.NNN = N;
  double m2ll = 0.0;
  const std::vector<double> xl = whole_vector(IY, dymat{}, m2ll);
  // The density's location and scale trade off against the items, so EM creeps
  // along a flat ridge: -2 log L falls at every stage and closes in on the
  // whole-vector value without passing it.
  double prev = HUGE_VAL, gap0 = 0.0;
  for (int n : {0, 1, 5, 20, 100}) {
    const EmOut e = run_em(IY, dymat{}, n, 2, 1e-7f);
    EXPECT_LT(e.fout[1], prev) << n << " cycles";
    EXPECT_GT(e.fout[1], m2ll - 1e-3) << n << " cycles";
    if (n == 0) gap0 = e.fout[1] - m2ll;
    if (n == 100) {
      EXPECT_LT(e.fout[1] - m2ll, 2e-3 * gap0);
    }
    prev = e.fout[1];
  }
}

TEST(EmGeneral, GradientCriterionIsTheNormOfTheGradientOfMinusLogL) {
  // Correlated factors: the correlation's component is the derivative of -log L
  // by the correlation itself, like every other component.
  simple6_correlated(9, 4.0);
  const iymat IY = mmlt::simulate(SIMPLE6, {500}, 19, {0.0}, {1.0}, 0.5);
  auto norm = [&](const std::vector<double>& x) {
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      auto xp = x, xm = x;
      xp[i] += 1e-5;
      xm[i] -= 1e-5;
      const double d = (neglogl(xp, IY, dymat{}) - neglogl(xm, IY, dymat{})) / 2e-5;
      s += d * d;
    }
    return std::sqrt(s);
  };
  std::vector<std::string> lines;
  EmOut r;
  {
    r.x.assign(static_cast<std::size_t>(irtpat.NPAR), 0.0);
    tech.ITENOR = 500;
    tech2.ICONVT = 3;
    tech.CONVCR = 0.5f;
    Console con;
    em_general(IrtModel::from_records(), r.x.data(), r.fout, r.iter, IY, dymat{});
    lines = con.iteration_lines();
  }
  const int n = r.iter;
  ASSERT_GE(n, 2);
  ASSERT_LT(n, 500);
  ASSERT_EQ(static_cast<int>(lines.size()), n);
  EXPECT_EQ(lines[0].substr(0, 41), "Iteration:   1 L2-Norm of MML's Gradient:");
  const double gn = norm(r.x), gn1 = norm(run_em(IY, dymat{}, n - 1, 3, 0.5f).x);
  EXPECT_LE(gn, 0.5 + 1e-3);
  EXPECT_GT(gn1, 0.5 - 1e-3);
  EXPECT_NEAR(std::stod(lines[n - 1].substr(lines[n - 1].size() - 10)), gn, 2e-3);
  EXPECT_NEAR(r.fout[1], 2 * neglogl(r.x, IY, dymat{}), 1e-9);
}

TEST(EmGeneral, CoarseGridDoesNotDrawTheCorrelationToOne) {
  // On 7 nodes a correlation near 1 inflates the total of the correlated grid
  // weights; the estimate must stay near the data's 0.5 all the same.
  const int rc = simple6_correlated(7, 3.0);
  const iymat IY = mmlt::simulate(SIMPLE6, {1000}, 23, {0.0}, {1.0}, 0.5);
  const EmOut e = run_em(IY, dymat{}, 200, 2, 0.001f);
  EXPECT_NEAR(e.x[rc - 1], 0.5, 0.15);
}

TEST(EmGeneral, EstimatesDoNotDependOnTheThreadCount) {
  // Correlated two-dimensional model and a covariate model, each on one thread
  // and on three: the same numbers bit for bit.
  const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {0.3}}, {12, 2, 0.9, 0.0, {-0.4}},
                                         {12, 2, 0.0, 1.0, {0.1}}, {12, 2, 0.0, 1.3, {-0.5}},
                                         {12, 2, 0.7, 0.8, {0.2}}};
  auto both = [](const iymat& IY, const dymat& DY) {
    set_worker_count(1);
    const EmOut one = run_em(IY, DY, 4, 2, 0.001f);
    set_worker_count(3);
    const EmOut three = run_em(IY, DY, 4, 2, 0.001f);
    set_worker_count(0);
    EXPECT_EQ(one.x, three.x);
    EXPECT_EQ(one.fout[1], three.fout[1]);
  };
  mmlt::base(5, 2, 2, 9, 4.0);
  codes2(items);
  facinf.ICORFC = 1;
  irtpat.ICRCOD(packed(2, 1)) = ++irtpat.NPAR;
  both(mmlt::simulate(items, {1300}, 29, {0.0}, {1.0}, 0.3), dymat{});
  CovModel c = cov_model(1100, 5, true);
  both(c.IY, c.DY);
}

TEST(EmCovariates, CorrelatedFactorsWithAnItemCovariateReachTheWholeVectorEstimates) {
  // Two correlated traits (0.4) and a binary item covariate with effects on
  // items 1 and 4: the correlation M-step maximises the likelihood with the
  // covariates in it.
  const int rc = simple6_correlated(9, 4.0);
  irtpa2.NCOV = 1;
  irtcov.NICOVT = 1;
  const int e1 = irtpa2.ICOVCD(1, 1) = ++irtpat.NPAR;
  const int e4 = irtpa2.ICOVCD(4, 1) = ++irtpat.NPAR;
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
  pspe.NNN = 1200;
  double m2ll = 0.0;
  const std::vector<double> xl = whole_vector(IY, DY, m2ll);
  const EmOut e = run_em(IY, DY, 3000);
  EXPECT_LT(e.iter, 3000);
  for (int i = 0; i < irtpat.NPAR; ++i) EXPECT_NEAR(e.x[i], xl[i], 2e-3) << "parameter " << i + 1;
  EXPECT_NEAR(e.x[rc - 1], xl[rc - 1], 5e-3);
  EXPECT_NEAR(e.fout[1], m2ll, 1e-3);
  EXPECT_NEAR(e.x[rc - 1], 0.4, 0.1);
  EXPECT_NEAR(e.x[e1 - 1], 0.7, 0.3);
  EXPECT_NEAR(e.x[e4 - 1], -0.5, 0.3);
}
