// The forms that compute the response functions at every use: person covariates,
// correlated factors, Ramsay curves and the two-level model. Checked against the
// cached forms, central differences of the objective and brute-force sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/units.h"
#include "model/irf.h"
#include "model/irt_model.h"
#include "model/likelihood.h"
#include "model/likelihood_onfly.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "support/model_builder.h"

namespace {

using namespace vt;

// A model: binary 2P items (type 12) and one partial-credit item, free
// intercepts/thresholds and slopes on every dimension, patterns from a small
// generator with some missing responses, ncov covariate columns.
struct Fix {
  IrtModel md;
  std::vector<double> x;
  iymat IY;
  dymat DY;
  pcache fa;
  gcache ga;
  int C = 3, NI = 4;

  int code(double v) {
    x.push_back(v);
    md.npar = static_cast<int>(x.size());
    return md.npar;
  }
  // The code in slot s of item row r; item covariate k of row r; level v of
  // the group covariate of row r.
  int32_t& P(int r, int s) { return vt_test::code(md, r, s); }
  int32_t& icov(int r, int k) { return md.icovcd[static_cast<std::size_t>(r - 1) * 10 + (k - 1)]; }
  int32_t& gcov(int v, int r) { return md.gcovcd[static_cast<std::size_t>(r - 1) * 10 + (v - 1)]; }
  virtual ~Fix() = default;  // held and deleted as Fix where a RamsayFix is made
  Fix(int D, int nq, int NG = 1) {
    md = vt_test::blank_model(NI, C, D, NG);
    vt_test::grid(md, nq, D == 1 ? 3.0 : 2.5);  // keeps every probability above the floor
    for (int i = 1; i <= NI; ++i) vt_test::item(md, i, i == NI ? 2 : 12, i == NI ? 3 : 2);
    for (int g = 1; g <= NG; ++g)
      for (int i = 1; i <= NI; ++i) {
        const int r = (g - 1) * NI + i, K = md.item_ncat(i);
        for (int h = 2; h <= K; ++h) P(r, slot_b(h, C)) = code(-0.6 + 0.5 * (h - 1) + 0.1 * i);
        for (int d = 1; d <= D; ++d) P(r, slot_a(d, C)) = code((0.3 + 0.1 * i) / D + 0.05 * d);
      }
  }
  void patterns(int np, int ncov, unsigned seed = 777u) {
    IY.resize(np, NI + 1);
    DY.resize(np, ncov);
    unsigned s = seed;
    auto next = [&]() {
      s = s * 1103515245u + 12345u;
      return static_cast<int>((s >> 16) & 0x7fff);
    };
    for (int p = 1; p <= np; ++p) {
      for (int j = 1; j <= NI; ++j) IY(p, j) = next() % 11 == 0 ? 999 : next() % md.item_ncat(j);
      IY(p, NI + 1) = 1 + next() % 3;
      for (int c = 1; c <= ncov; ++c) DY(p, c) = (next() % 2001) / 1000.0 - 1.0;
    }
  }
  // Two groups: group 2's mean and s.d. free, patterns split 30/20.
  void second_group() {
    const int cm = code(0.3), cs = code(1.2);
    md.gmncod = {0, cm};
    md.gsdcod = {-1, cs};
    md.npatg = {30, 20};
  }
  // Correlated factors in two dimensions with a free correlation r.
  int correlate(double r) {
    md.corrfc = true;
    md.crcod[0] = -1;
    md.crcod[2] = -1;
    md.crcod[1] = code(r);
    return md.crcod[1];
  }
  // Item, subject and group covariates in the columns 1, 2, 3 of DY (the group
  // covariate holds the levels 1 and 2).
  void covariates() {
    md.ncov = 3;
    md.nicov = 1;
    md.nscov = 1;
    md.ngcov = 1;
    for (int j = 1; j <= NI; ++j) icov(j, 1) = code(0.2 - 0.1 * j);
    md.scovcd[0] = code(0.1);
    for (int j = 1; j <= NI; ++j) {
      gcov(1, j) = code(0.1 * j);
      gcov(2, j) = code(-0.15 * j);
    }
    for (int p = 1; p <= IY.rows; ++p) DY(p, 3) = 1 + p % 2;
  }

  // The dispatchers on the model.
  double fall(const std::vector<double>& xv) {
    const IrtModel& m = md;
    EvalContext w;
    if (likform_uses_caches(m)) makefarray(m, xv.data(), fa);
    double f = 0.0;
    EXPECT_EQ(girtfcnall(m, w, xv.data(), f, IY, DY, fa), lik_ok);
    return f;
  }
  std::vector<double> gall() {
    const IrtModel& m = md;
    EvalContext w;
    if (likform_uses_caches(m)) {
      makefarray(m, x.data(), fa);
      makegarray(m, x.data(), ga);
    }
    std::vector<double> g(x.size(), 7.0);
    EXPECT_EQ(girtgdnall(m, w, x.data(), g.data(), IY, DY, fa, ga), lik_ok);
    return g;
  }
};

// Central differences of an objective at x.
std::vector<double> central(const std::vector<double>& x, const std::function<double(const std::vector<double>&)>& f,
                            double h = 1e-5) {
  std::vector<double> g(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    std::vector<double> a = x, b = x;
    a[k] += h;
    b[k] -= h;
    g[k] = (f(a) - f(b)) / (2 * h);
  }
  return g;
}

// Component k (1-based) listed in loose gets a forward-difference tolerance.
void expect_close(const std::vector<double>& a, const std::vector<double>& b, double rel,
                  const std::vector<int>& loose = {}, double loose_rel = 1e-4) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    const bool l = std::find(loose.begin(), loose.end(), static_cast<int>(k) + 1) != loose.end();
    EXPECT_NEAR(a[k], b[k], (l ? loose_rel : rel) * std::max(1.0, std::fabs(b[k]))) << "component " << k + 1;
  }
}

// ---------------------------------------------------------------- covariate form

TEST(CovariateForm, WithoutCovariatesEqualsCachedForm) {
  struct Case {
    const char* what;
    int D, NG;
    bool corr;
  };
  for (const Case& c : {Case{"one group", 1, 1, false}, Case{"two groups", 1, 2, false},
                        Case{"two dimensions", 2, 1, false}, Case{"correlated", 2, 1, true}}) {
    Fix fx(c.D, c.D == 1 ? 15 : 7, c.NG);
    if (c.NG == 2) fx.second_group();
    // The cached form differentiates the correlation too; the dispatcher gives
    // the covariate form its quotient.
    const int cr = c.corr ? fx.correlate(0.3) : 0;
    fx.patterns(50, 0);
    const IrtModel m = fx.md;
    EvalContext w;
    makefarray(m, fx.x.data(), fx.fa);
    makegarray(m, fx.x.data(), fx.ga);
    double fm = 0.0, fc = 0.0;
    girtfcn_m(m, w, fx.x.data(), fm, fx.IY, fx.fa);
    girtfcn(m, w, fx.x.data(), fc, fx.IY, fx.DY);
    EXPECT_NEAR(fc, fm, 1e-12 * std::fabs(fm)) << c.what;
    std::vector<double> gm(fx.x.size(), 0.0), gc(fx.x.size(), 0.0);
    girtgdn_m(m, w, fx.x.data(), gm.data(), fx.IY, fx.fa, fx.ga);
    girtgdn(m, w, fx.x.data(), gc.data(), fx.IY, fx.DY);
    for (std::size_t k = 0; k < gm.size(); ++k) {
      if (static_cast<int>(k) + 1 == cr) continue;
      EXPECT_NEAR(gc[k], gm[k], 1e-12 * std::max(1.0, std::fabs(gm[k]))) << c.what << " component " << k + 1;
    }
  }
}

TEST(CovariateForm, GradientOfEveryCovariateSlot) {
  for (int D : {1, 2}) {
    Fix fx(D, D == 1 ? 15 : 7);
    int cr = 0;
    if (D == 2) cr = fx.correlate(0.3);
    fx.patterns(40, 3);
    fx.covariates();
    ASSERT_EQ(select_likform(fx.md), likform::cov);
    const std::vector<double> g = fx.gall();
    const std::vector<double> c = central(fx.x, [&](const std::vector<double>& v) { return fx.fall(v); });
    // Every covariate parameter has a gradient that is not identically zero.
    for (int j = 1; j <= fx.NI; ++j) {
      EXPECT_NE(g[fx.icov(j, 1) - 1], 0.0);
      EXPECT_NE(g[fx.gcov(2, j) - 1], 0.0);
    }
    EXPECT_NE(g[fx.md.scovcd[0] - 1], 0.0);
    // The correlation analytically too, through the weights of the grid.
    if (D == 2) {
      EXPECT_NE(g[cr - 1], 0.0);
    }
    expect_close(g, c, 1e-6);
  }
}

// A free trait variance v of a one-dimensional one-group model puts the trait
// at sqrt(v) times the node: the likelihood is that of the variance-1 model
// with every slope times sqrt(v), and its gradient by v is analytic in the
// cached form and in the covariate form alike.
TEST(TraitVariance, ScalesTheNodesAndHasItsGradient) {
  for (const int ncov : {0, 3}) {
    Fix fx(1, 15);
    fx.patterns(40, 3);
    if (ncov > 0) fx.covariates();
    const double v = 1.7;
    fx.md.crcod[0] = fx.code(v);
    ASSERT_EQ(select_likform(fx.md), ncov > 0 ? likform::cov : likform::multi);
    const std::vector<double> g = fx.gall();
    const std::vector<double> c = central(fx.x, [&](const std::vector<double>& u) { return fx.fall(u); });
    EXPECT_NE(g[fx.md.crcod[0] - 1], 0.0);
    expect_close(g, c, 1e-6);
    if (ncov > 0) continue;
    // The same likelihood with the variance fixed at 1 and the slopes scaled.
    Fix unit(1, 15);
    unit.patterns(40, 3);
    unit.md.crcod[0] = -1;
    for (int i = 1; i <= unit.NI; ++i) {
      const int32_t a = unit.P(i, slot_a(1, unit.C));
      unit.x[a - 1] *= std::sqrt(v);
    }
    std::vector<double> xv = fx.x;
    EXPECT_NEAR(fx.fall(xv), unit.fall(unit.x), 1e-10 * std::fabs(unit.fall(unit.x)));
  }
}

// Covariates over two groups (group 2 at its own mean and s.d., the covariate
// codes of its rows those of group 1, as the pattern builder copies them).
struct TwoGroupCov : Fix {
  TwoGroupCov() : Fix(1, 13, 2) {
    second_group();
    x[md.gsdcod[1] - 1] = 0.8;  // no probability of group 2 reaches the floor
    patterns(50, 3);
    covariates();
    for (int j = 1; j <= NI; ++j) {
      icov(NI + j, 1) = icov(j, 1);
      for (int v = 1; v <= 2; ++v) gcov(v, NI + j) = gcov(v, j);
    }
  }
};

TEST(CovariateForm, TwoGroupsGradientOfEverySlot) {
  TwoGroupCov fx;
  ASSERT_EQ(select_likform(fx.md), likform::cov);
  const std::vector<double> g = fx.gall();
  const std::vector<double> c = central(fx.x, [&](const std::vector<double>& v) { return fx.fall(v); });
  EXPECT_NE(g[fx.md.scovcd[0] - 1], 0.0);
  for (int j = 1; j <= fx.NI; ++j) {
    EXPECT_NE(g[fx.icov(j, 1) - 1], 0.0);
    EXPECT_NE(g[fx.gcov(2, j) - 1], 0.0);
  }
  // Group 2's mean and s.d. analytically, as close as the other slots.
  const int mu = fx.md.gmncod[1], sd = fx.md.gsdcod[1];
  EXPECT_NE(g[mu - 1], 0.0);
  EXPECT_NE(g[sd - 1], 0.0);
  expect_close(g, c, 1e-6);
}

// The two-group form is the sum of two one-group forms: group 1's patterns on
// the standard grid, and group 2's patterns with group 2's item rows moved to
// rows 1..NI (the same codes) on the nodes mean + s.d. * X. The one-group
// gradients of the shared covariate effects add up.
TEST(CovariateForm, TwoGroupsAreTheSumOfOneGroupForms) {
  TwoGroupCov fx;
  const int NI = fx.NI, mu = fx.md.gmncod[1], sd = fx.md.gsdcod[1];
  const double f2 = fx.fall(fx.x);
  const std::vector<double> g2 = fx.gall();

  auto block = [&](int p0, int np, iymat& IY, dymat& DY) {
    IY.resize(np, NI + 1);
    DY.resize(np, fx.DY.cols);
    for (int p = 1; p <= np; ++p) {
      for (int j = 1; j <= NI + 1; ++j) IY(p, j) = fx.IY(p0 + p - 1, j);
      for (int c = 1; c <= fx.DY.cols; ++c) DY(p, c) = fx.DY(p0 + p - 1, c);
    }
  };
  auto one_group = [&](const iymat& IY, const dymat& DY, double& f, std::vector<double>& g) {
    const IrtModel m = fx.md;
    ASSERT_EQ(m.NG, 1);
    EvalContext w;
    girtfcn(m, w, fx.x.data(), f, IY, DY);
    g.assign(fx.x.size(), 0.0);
    girtgdn(m, w, fx.x.data(), g.data(), IY, DY);
  };
  iymat IY1, IY2;
  dymat DY1, DY2;
  block(1, 30, IY1, DY1);
  block(31, 20, IY2, DY2);
  fx.md.NG = 1;
  double fa = 0.0, fb = 0.0;
  std::vector<double> ga, gb;
  one_group(IY1, DY1, fa, ga);
  for (int j = 1; j <= NI; ++j)
    for (int s = 1; s <= MAXSLT; ++s) fx.P(j, s) = fx.P(NI + j, s);
  for (int k = 1; k <= fx.md.NQ; ++k)
    fx.md.XQ[static_cast<std::size_t>(k - 1)] = fx.x[mu - 1] + fx.x[sd - 1] * fx.md.xq(k);
  one_group(IY2, DY2, fb, gb);
  EXPECT_NEAR(f2, fa + fb, 1e-12 * std::fabs(f2));
  for (std::size_t k = 0; k < g2.size(); ++k) {
    if (static_cast<int>(k) + 1 == mu || static_cast<int>(k) + 1 == sd) continue;
    EXPECT_NEAR(g2[k], ga[k] + gb[k], 1e-10 * std::max(1.0, std::fabs(g2[k]))) << "component " << k + 1;
  }
}

TEST(CorrelatedForm, OneGroupFormsOfTheEmSteps) {
  // One dimension: the correlated form is the plain one-group likelihood.
  {
    Fix fx(1, 15);
    fx.patterns(30, 0);
    const IrtModel m = fx.md;
    EvalContext w;
    double f1 = 0.0, fc = 0.0;
    girtfcn1(m, w, fx.x.data(), f1, fx.IY);
    girtfcnc(m, w, fx.x.data(), fc, fx.IY);
    EXPECT_NEAR(fc, f1, 1e-12 * std::fabs(f1));
  }
  // Two correlated dimensions: the item gradient of girtgdnc is that of girtfcnc;
  // g is cleared first, so the correlation gets 0.
  Fix fx(2, 7);
  const int cr = fx.correlate(0.3);
  fx.patterns(30, 0);
  const IrtModel m = fx.md;
  EvalContext w;
  std::vector<double> g(fx.x.size(), 5.0);
  girtgdnc(m, w, fx.x.data(), g.data(), fx.IY);
  const std::vector<double> c = central(fx.x, [&](const std::vector<double>& v) {
    double f = 0.0;
    girtfcnc(m, w, v.data(), f, fx.IY);
    return f;
  });
  EXPECT_EQ(g[cr - 1], 0.0);
  g[cr - 1] = c[cr - 1];
  expect_close(g, c, 1e-6);
}

// The correlated grid weights keep the total of the uncorrelated grid: a pattern
// without responses contributes -ln of that total for every correlation, so the
// likelihood cannot grow without bound as a correlation nears 1 on a coarse grid.
TEST(CorrelatedForm, WeightsKeepTheirTotalAsTheCorrelationNearsOne) {
  for (const double r : {0.0, 0.5, 0.9, 0.99, 0.999}) {
    Fix fx(2, 7);
    fx.correlate(r);
    fx.patterns(1, 0);
    for (int j = 1; j <= fx.NI; ++j) fx.IY(1, j) = 999;
    fx.IY(1, fx.NI + 1) = 2;
    const IrtModel m = fx.md;
    double plain = 0.0;
    for (int k = 1; k <= 7; ++k) plain += m.wq(k);
    plain *= plain;
    EvalContext w;
    double fc = 0.0;
    girtfcnc(m, w, fx.x.data(), fc, fx.IY);
    EXPECT_NEAR(fc, -2.0 * std::log(plain), 1e-12) << "r = " << r;
    EXPECT_NEAR(fx.fall(fx.x), -2.0 * std::log(plain), 1e-12) << "r = " << r;
  }
}

// ---------------------------------------------------------------- Ramsay curve

struct RamsayFix : Fix {
  std::vector<int> knots;
  RamsayFix() : Fix(1, 15) {
    md.bsord = 3;
    md.nknot = 5;
    for (int k = 1; k <= 5; ++k) md.knots[static_cast<std::size_t>(k - 1)] = code(0.2 * (k - 3) * (k - 3) - 0.3);
    for (int k = 1; k <= 5; ++k) knots.push_back(md.knots[static_cast<std::size_t>(k - 1)]);
  }
};

TEST(RamsayForm, EqualsCachedFormAndItsGradient) {
  RamsayFix fx;
  fx.patterns(40, 0);
  const IrtModel m = fx.md;
  EvalContext w;
  makefarray(m, fx.x.data(), fx.fa);
  double fm = 0.0, fr = 0.0;
  girtfcn_m(m, w, fx.x.data(), fm, fx.IY, fx.fa);
  girtfcnrc(m, w, fx.x.data(), fr, fx.IY);
  EXPECT_NEAR(fr, fm, 1e-12 * std::fabs(fm));
  std::vector<double> g(fx.x.size(), 3.0);
  girtgdnrc(m, w, fx.x.data(), g.data(), fx.IY);
  const std::vector<double> c = central(fx.x, [&](const std::vector<double>& v) {
    double f = 0.0;
    girtfcnrc(m, w, v.data(), f, fx.IY);
    return f;
  });
  for (int k : fx.knots) {
    EXPECT_EQ(g[k - 1], 0.0);  // the spline components are left to the callers
    g[k - 1] = c[k - 1];
  }
  expect_close(g, c, 1e-6);
}

// The form of the caches in one pass gives the two calls' numbers bit for bit
// (the optimisers' paths, and so every end, stay as they were): f, each
// group's part of it and g, on two groups, two dimensions, correlated factors
// and a Ramsay curve.
TEST(CachedForm, OnePassGivesTheTwoCallsNumbers) {
  struct Case {
    const char* what;
    int D, NG;
    bool corr, ramsay;
  };
  for (const Case& c : {Case{"two groups", 1, 2, false, false}, Case{"two dimensions", 2, 1, false, false},
                        Case{"correlated", 2, 1, true, false}, Case{"Ramsay curve", 1, 1, false, true}}) {
    SCOPED_TRACE(c.what);
    RamsayFix rc;
    Fix plain(c.D, c.D == 1 ? 15 : 7, c.NG);
    Fix& fx = c.ramsay ? static_cast<Fix&>(rc) : plain;
    if (c.NG == 2) fx.second_group();
    if (c.corr) fx.correlate(0.3);
    fx.patterns(50, 0);
    ASSERT_EQ(select_likform(fx.md), likform::multi);
    const double f = fx.fall(fx.x);
    EvalContext two;
    makefarray(fx.md, fx.x.data(), fx.fa);
    double f2 = 0.0;
    girtfcnall(fx.md, two, fx.x.data(), f2, fx.IY, fx.DY, fx.fa);
    const std::vector<double> fg(two.fg.begin(), two.fg.begin() + fx.md.NG);
    const std::vector<double> g = fx.gall();
    EvalContext one;
    std::vector<double> g1(fx.x.size(), 7.0);
    double f1 = 0.0;
    ASSERT_EQ(girtfgall(fx.md, one, fx.x.data(), f1, g1.data(), fx.IY, fx.DY, fx.fa, fx.ga), lik_ok);
    EXPECT_EQ(f1, f);
    for (int k = 0; k < fx.md.NG; ++k) EXPECT_EQ(one.fg[static_cast<std::size_t>(k)], fg[static_cast<std::size_t>(k)]);
    for (std::size_t k = 0; k < g1.size(); ++k) EXPECT_EQ(g1[k], g[k]) << "component " << k + 1;
  }
}

TEST(RamsayForm, WeightsFrequenciesAndCovariates) {
  RamsayFix fx;
  for (int k : fx.knots) fx.x[k - 1] = 0.0;
  fx.patterns(3, 0);
  // All responses missing: -ln of the sum of the weights; with zero coefficients
  // the weights are the step times a density of unit trapezoid area, zero at the
  // ends, so the sum is 1.
  for (int j = 1; j <= fx.NI; ++j) fx.IY(1, j) = 999;
  fx.IY(1, fx.NI + 1) = 1;
  const IrtModel m = fx.md;
  EvalContext w;
  auto f_of = [&](const iymat& IY) {
    double f = 0.0;
    girtfcnrc(m, w, fx.x.data(), f, IY);
    return f;
  };
  iymat one;
  one.resize(1, fx.NI + 1);
  for (int j = 1; j <= fx.NI + 1; ++j) one(1, j) = fx.IY(1, j);
  EXPECT_NEAR(f_of(one), 0.0, 1e-12);
  // A pattern of frequency 2 equals two copies, in f and in the gradient.
  iymat two, copies;
  two.resize(1, fx.NI + 1);
  copies.resize(2, fx.NI + 1);
  for (int j = 1; j <= fx.NI; ++j) two(1, j) = copies(1, j) = copies(2, j) = fx.IY(2, j);
  two(1, fx.NI + 1) = 2;
  copies(1, fx.NI + 1) = copies(2, fx.NI + 1) = 1;
  EXPECT_NEAR(f_of(two), f_of(copies), 1e-12 * std::fabs(f_of(copies)));
  std::vector<double> g2(fx.x.size()), gc(fx.x.size());
  girtgdnrc(m, w, fx.x.data(), g2.data(), two);
  girtgdnrc(m, w, fx.x.data(), gc.data(), copies);
  expect_close(g2, gc, 1e-12);

  // With covariates the dispatcher uses the covariate form with the same Ramsay
  // weights in objective and gradient (the spline coefficients analytically,
  // through the weights).
  RamsayFix fc;
  fc.patterns(30, 3);
  fc.covariates();
  ASSERT_EQ(select_likform(fc.md), likform::ramsaycov);
  const std::vector<double> g = fc.gall();
  const std::vector<double> c = central(fc.x, [&](const std::vector<double>& v) { return fc.fall(v); });
  for (int k : fc.knots) EXPECT_NE(g[k - 1], 0.0);
  expect_close(g, c, 1e-6);
}

// The covariate form the plain way: every case at every point, pfuncall of
// each answered item and pgradraw of each of its free slots one at a time, the
// grid weights and their derivatives by the density's parameters as the
// model gives them (one group).
void per_case_form(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY, double& f,
                   std::vector<double>& g) {
  EvalContext w;
  const int Q = m.gridpts(), NI = m.NI;
  std::vector<double> W(static_cast<std::size_t>(Q)), L(W.size()), cv(static_cast<std::size_t>(std::max(DY.cols, 1)));
  grid_weights(m, w, x, W.data(), Q);
  density_derivs dd;
  weight_derivs(m, w, W.data(), Q, dd);
  const int S = 2 * m.C + m.D + 3 + m.nicov + m.nscov + (m.ngcov >= 1 ? 10 : 0);
  f = 0.0;
  g.assign(static_cast<std::size_t>(m.npar), 0.0);
  int iq[MAXDIM + 1];
  double th[MAXDIM], P[32];
  auto theta = [&](int k) {
    qwalk(k, iq, m.D, m.NQ);
    for (int d = 0; d < m.D; ++d) th[d] = m.xq(iq[d]);
  };
  for (int p = 1; p <= IY.rows; ++p) {
    for (int c = 1; c <= DY.cols; ++c) cv[static_cast<std::size_t>(c - 1)] = DY(p, c);
    const double* v = cv.data() + m.ncont;
    double Lp = 0.0;
    for (int k = 1; k <= Q; ++k) {
      theta(k);
      double l = W[static_cast<std::size_t>(k - 1)];
      for (int j = 1; j <= NI; ++j)
        if (IY(p, j) < MISSING_AT) {
          pfuncall(m, j, x, th, v, P);
          l *= P[IY(p, j)];
        }
      L[static_cast<std::size_t>(k - 1)] = l;
      Lp += l;
    }
    const double fp = IY(p, NI + 1);
    f -= fp * std::log(Lp);
    for (int k = 1; k <= Q; ++k) {
      const double post = fp * L[static_cast<std::size_t>(k - 1)] / Lp;
      for (std::size_t e = 0; e < dd.pos.size(); ++e)
        g[static_cast<std::size_t>(dd.pos[e] - 1)] -= post * dd.d[e * static_cast<std::size_t>(Q) + (k - 1)];
      theta(k);
      for (int j = 1; j <= NI; ++j) {
        const int y = IY(p, j);
        if (y >= MISSING_AT) continue;
        pfuncall(m, j, x, th, v, P);
        if (P[y] <= PFLOOR) continue;
        for (int s = 1; s <= S; ++s) {
          const int c = onfly::slot_code(m, j, s);
          if (c > 0) g[static_cast<std::size_t>(m.mapped(c) - 1)] -= post / P[y] * pgradraw(m, j, s, x, y, v, th);
        }
      }
    }
  }
}

// The covariate forms, which set each answered item up once a case and take
// the derivatives by all its slots at once from the exponentials of its
// probabilities, in one pass for f and g, and form the cases of the same
// answers and covariate values once: against the per-case sums slot by slot,
// the two calls of the dispatchers and the cases taken one by one bit for bit
// (the optimisers' paths stay as they were), on 1 and 8 threads, and central
// differences, with item, subject and group covariates, on one and two
// correlated dimensions and under a Ramsay curve, each with an item on the
// floor at some points and with half the cases repeated (other frequencies:
// few enough distinct cases that the table of the merged cases is used).
// Under a Ramsay curve, where the groups of cases with the same covariate
// values hold two cases or more on the average, the form takes the groups
// and sums posterior counts: the same sums in another order, so the cases
// taken one by one agree with the merged ones to rounding, and the thread
// count still changes no bit (one row with covariates of two values each,
// the groups holding many distinct cases and straddling the blocks); with
// covariate values of every case its own and a partial-credit item (a family
// without the line form), the case-by-case form.
TEST(CovariateForm, OnePassEqualsThePerCaseSumsSlotBySlot) {
  // The cases: half of them repeating one before (repeats), no two alike
  // (own), or with covariates of two values (two_values).
  enum class Cases { repeats, own, two_values };
  struct Case {
    const char* what;
    int D;
    bool corr, ramsay, grouped;
    Cases cases;
  };
  for (const Case& c : {Case{"one dimension", 1, false, false, false, Cases::repeats},
                        Case{"correlated", 2, true, false, false, Cases::repeats},
                        Case{"Ramsay curve", 1, false, true, true, Cases::repeats},
                        Case{"Ramsay curve, covariates of two values", 1, false, true, true, Cases::two_values},
                        Case{"Ramsay curve, covariates of every case its own", 1, false, true, false, Cases::own}}) {
    SCOPED_TRACE(c.what);
    RamsayFix rc;
    Fix plain(c.D, c.D == 1 ? 15 : 7);
    Fix& fx = c.ramsay ? static_cast<Fix&>(rc) : plain;
    if (c.corr) fx.correlate(0.3);
    fx.patterns(c.cases == Cases::two_values ? 150 : 80, 3);
    fx.covariates();
    if (c.cases == Cases::two_values)
      for (int p = 1; p <= fx.IY.rows; ++p)
        for (int col = 1; col <= 2; ++col) fx.DY(p, col) = fx.DY(p, col) < 0.0 ? -0.7 : 0.4;
    else if (c.cases == Cases::repeats)
      for (int p = 41; p <= 80; ++p) {  // each case of the second half repeats one before it
        for (int j = 1; j <= fx.NI; ++j) fx.IY(p, j) = fx.IY(p - 37, j);
        for (int col = 1; col <= 3; ++col) fx.DY(p, col) = fx.DY(p - 37, col);
      }
    // Item 1 steep and far out: its probabilities reach the floor at the ends of the grid.
    fx.x[static_cast<std::size_t>(fx.P(1, slot_a(1, fx.C)) - 1)] = 6.0;
    ASSERT_EQ(select_likform(fx.md), c.ramsay ? likform::ramsaycov : likform::cov);
    double fr = 0.0;
    std::vector<double> gr;
    per_case_form(fx.md, fx.x.data(), fx.IY, fx.DY, fr, gr);
    auto one_pass = [&](bool merge, int threads, double& f, std::vector<double>& g) {
      set_worker_count(threads);
      EvalContext w;
      w.merge_cases = merge;
      g.assign(fx.x.size(), 7.0);
      ASSERT_EQ(girtfgall(fx.md, w, fx.x.data(), f, g.data(), fx.IY, fx.DY, fx.fa, fx.ga), lik_ok);
      EXPECT_EQ(!w.ctab.empty(), merge && c.cases == Cases::repeats && !c.grouped);
      EXPECT_EQ(!w.covgroups.first.empty(), c.ramsay);
      // Again on the same context: the merged cases kept from the first call.
      double f2 = 0.0;
      std::vector<double> g2(g.size(), 5.0);
      ASSERT_EQ(girtfgall(fx.md, w, fx.x.data(), f2, g2.data(), fx.IY, fx.DY, fx.fa, fx.ga), lik_ok);
      EXPECT_EQ(f2, f);
      EXPECT_EQ(g2, g);
      set_worker_count(0);
    };
    double f1 = 0.0;
    std::vector<double> g1;
    one_pass(true, 1, f1, g1);
    EXPECT_NEAR(f1, fr, 1e-12 * std::fabs(fr));
    expect_close(g1, gr, 1e-10);
    const double f = fx.fall(fx.x);
    const std::vector<double> g = fx.gall();
    EXPECT_EQ(f1, f);
    for (std::size_t k = 0; k < g.size(); ++k) EXPECT_EQ(g1[k], g[k]) << "component " << k + 1;
    for (const bool merge : {false, true}) {
      double fo = 0.0;
      std::vector<double> go;
      one_pass(merge, 8, fo, go);
      if (c.grouped && !merge) {
        double f1o = 0.0;
        std::vector<double> g1o;
        one_pass(merge, 1, f1o, g1o);
        EXPECT_EQ(fo, f1o);
        EXPECT_EQ(go, g1o);
        EXPECT_NEAR(fo, f1, 1e-13 * std::fabs(f1));
        expect_close(go, g1, 1e-12);
        continue;
      }
      EXPECT_EQ(fo, f1) << "merged " << merge;
      for (std::size_t k = 0; k < g.size(); ++k) EXPECT_EQ(go[k], g1[k]) << "merged " << merge << " component " << k + 1;
    }
    expect_close(g1, central(fx.x, [&](const std::vector<double>& v) { return fx.fall(v); }), 1e-6);
  }
}

// Under a Ramsay curve with covariate values of every case its own and items
// of the families that take the points in a line (2PL items, one steep enough
// to reach the floor at the grid's ends, and a 3PL item with a free asymptote
// or a graded item of three categories), each case's items are formed along
// all the points at once and their derivatives summed over the points once an
// item: against the per-case sums slot by slot to rounding, the thread count
// changing no bit, the dispatchers' two calls the same numbers, and central
// differences; on the evenly spaced grid (each point's exponential from the
// one before), on a grid with one point moved (each its own), and with an
// item so steep that its logits at the grid's ends pass the exponential's
// range (each its own), every case with item, subject and group covariates
// and some responses missing.
TEST(CovariateForm, LineFormEqualsThePerCaseSums) {
  enum class Grid { even, uneven, steep };
  struct Case {
    const char* what;
    Grid grid;
    bool graded;  // item 4 graded, else 3PL
  };
  for (const Case& c : {Case{"even grid, a 3PL item", Grid::even, false}, Case{"even grid, a graded item", Grid::even, true},
                        Case{"uneven grid, a graded item", Grid::uneven, true},
                        Case{"steep item, a 3PL item", Grid::steep, false},
                        Case{"steep item, a graded item", Grid::steep, true}}) {
    SCOPED_TRACE(c.what);
    RamsayFix fx;
    if (c.graded) {
      vt_test::item(fx.md, 4, 4, 3);
    } else {
      vt_test::item(fx.md, 4, 13, 2);  // its second threshold's code reads nothing
      fx.P(4, slot_b(3, fx.C)) = 0;
      fx.P(4, 1) = fx.code(0.15);
    }
    fx.patterns(80, 3);
    fx.covariates();
    fx.x[static_cast<std::size_t>(fx.P(1, slot_a(1, fx.C)) - 1)] = c.grid == Grid::steep ? 300.0 : 6.0;
    if (c.grid == Grid::uneven) fx.md.XQ[5] += 0.05;
    ASSERT_EQ(select_likform(fx.md), likform::ramsaycov);
    double fr = 0.0;
    std::vector<double> gr;
    per_case_form(fx.md, fx.x.data(), fx.IY, fx.DY, fr, gr);
    auto one_pass = [&](int threads, double& f, std::vector<double>& g) {
      set_worker_count(threads);
      EvalContext w;
      g.assign(fx.x.size(), 7.0);
      ASSERT_EQ(girtfgall(fx.md, w, fx.x.data(), f, g.data(), fx.IY, fx.DY, fx.fa, fx.ga), lik_ok);
      // The line form's scratch (the case-by-case form leaves it empty).
      EXPECT_TRUE(!w.lanes.empty() && !w.lanes.front().cg.empty());
      EXPECT_TRUE(w.ctab.empty());
      set_worker_count(0);
    };
    double f1 = 0.0, f8 = 0.0;
    std::vector<double> g1, g8;
    one_pass(1, f1, g1);
    one_pass(8, f8, g8);
    EXPECT_NEAR(f1, fr, 1e-12 * std::fabs(fr));
    expect_close(g1, gr, 1e-10);
    EXPECT_EQ(f8, f1);
    EXPECT_EQ(g8, g1);
    EXPECT_EQ(fx.fall(fx.x), f1);
    EXPECT_EQ(fx.gall(), g1);
    if (c.grid != Grid::steep)
      expect_close(g1, central(fx.x, [&](const std::vector<double>& v) { return fx.fall(v); }), 1e-6);
  }
}

// ---------------------------------------------------------------- two-level form

// Record p of IY and DY alone.
void one_record(const iymat& IY, const dymat& DY, int p, iymat& IY1, dymat& DY1) {
  IY1.resize(1, IY.cols);
  for (int j = 1; j <= IY.cols; ++j) IY1(1, j) = IY(p, j);
  DY1.resize(1, DY.cols);
  for (int c = 1; c <= DY.cols; ++c) DY1(1, c) = DY(p, c);
}

// A two-level model on the fixture: L coefficients with M level-2 terms each.
// DY holds the L-1 level-1 covariates, the M-1 level-2 covariates of B0, of B1,
// ..., then the cluster number; the np records form clusters of 1, 2, 3, 4, 1,
// 2, ... consecutive records, whose level-2 covariates are one value a cluster.
void twolevel(Fix& fx, int L, int M, int np) {
  fx.md.mlevel = 1;
  fx.md.mlnb = L;
  fx.md.mlnw = M;
  fx.md.nmlcov = L - 1 + L * (M - 1);
  const int vrow = 500 + 1 + L;  // the level-1 list, then the level-2 list of each coefficient
  fx.P(vrow, 1) = L - 1;
  for (int b = 1; b <= L; ++b) fx.P(vrow + b, 1) = M - 1;
  fx.patterns(np, fx.md.nmlcov + 1);
  int k = 0, left = 0;
  for (int p = 1; p <= np; ++p) {
    const bool first = left == 0;
    if (first) left = 1 + k++ % 4;
    --left;
    fx.DY(p, fx.md.nmlcov + 1) = k;
    if (!first)
      for (int c = L; c <= fx.md.nmlcov; ++c) fx.DY(p, c) = fx.DY(p - 1, c);
  }
  // Small slopes of the partial-credit item keep its probabilities off the floor.
  fx.x[fx.P(4, slot_a(1, fx.C)) - 1] = 0.2;
}

// Every code of the two-level model free: G of both coefficients, the residual
// scale, both variances and the correlation of the random effects.
std::vector<int> free_twolevel(Fix& fx) {
  std::vector<int> structural;
  auto put = [&](int c) {
    structural.push_back(c);
    return c;
  };
  fx.P(501, 1) = put(fx.code(0.1));
  fx.P(501, 2) = put(fx.code(0.2));
  fx.P(502, 1) = put(fx.code(0.3));
  fx.P(502, 2) = put(fx.code(-0.2));
  fx.md.mldvar = put(fx.code(0.7));
  fx.md.crcod[1 - 1] = put(fx.code(0.9));
  fx.md.crcod[2 - 1] = put(fx.code(0.3));  // the correlation of the random effects
  fx.md.crcod[3 - 1] = put(fx.code(0.8));
  return structural;
}

// The clustered likelihood against a brute-force integral: for each cluster, a
// fine trapezoid integral over the cluster effect u ~ N(0, 1) of the product
// over its cases of each case's sum over the residual node e (theta = G0 +
// sqrt(t) u + e), the frequency a power of the case's term. The adaptive rule
// (9 points at each cluster's posterior mode) reaches it to 1e-8. A cluster
// whose only case answers nothing contributes -f ln sum_e W(e).
TEST(TwoLevelForm, EqualsBruteForceClusterSum) {
  Fix fx(1, 9);
  twolevel(fx, 1, 1, 12);
  const int g0 = fx.code(0.25);
  fx.P(501, 1) = g0;
  const int t = fx.code(0.6);
  fx.md.crcod[1 - 1] = t;  // the cluster variance
  fx.md.mldvar = 0;        // sigma: a code of 0 means 1
  for (int j = 1; j <= fx.NI; ++j) fx.IY(11, j) = 999;  // record 11 is cluster 5 alone
  ASSERT_EQ(fx.DY(11, 1), 5.0);
  ASSERT_EQ(fx.DY(10, 1), 4.0);
  ASSERT_EQ(fx.DY(12, 1), 6.0);
  ASSERT_EQ(select_likform(fx.md), likform::twolevel);
  const IrtModel m = fx.md;
  auto brute = [&](const dymat& DY) {
    double want = 0.0;
    for (int p0 = 1; p0 <= fx.IY.rows;) {
      int p1 = p0;
      while (p1 <= fx.IY.rows && DY(p1, 1) == DY(p0, 1)) ++p1;
      double Lk = 0.0;
      for (int a = 0; a <= 4000; ++a) {
        const double u = -8.0 + 16.0 * a / 4000.0;
        double prod = 16.0 / 4000.0 * std::exp(-0.5 * u * u) / 2.5066282746310002;
        for (int p = p0; p < p1; ++p) {
          double lp = 0.0;
          for (int e = 1; e <= 9; ++e) {
            const double th = fx.x[g0 - 1] + std::sqrt(fx.x[t - 1]) * u + fx.md.xq(e);
            double q = fx.md.wq(e);
            for (int j = 1; j <= fx.NI; ++j)
              if (fx.IY(p, j) < 998) q *= pfuncaq(m, j, fx.x.data(), fx.IY(p, j), &th);
            lp += q;
          }
          prod *= std::pow(lp, fx.IY(p, fx.NI + 1));
        }
        Lk += prod;
      }
      want -= std::log(Lk);
      p0 = p1;
    }
    return want;
  };
  EvalContext w;
  double f = 0.0;
  girtfcn_ml(m, w, fx.x.data(), f, fx.IY, fx.DY);
  EXPECT_NEAR(f, brute(fx.DY), 1e-8 * std::fabs(f));
  // The cluster of the all-missing case alone.
  double we = 0.0;
  for (int a = 1; a <= 9; ++a) we += fx.md.wq(a);
  const double ws = std::pow(we, fx.IY(11, fx.NI + 1));
  iymat one;
  dymat d1;
  one_record(fx.IY, fx.DY, 11, one, d1);
  girtfcn_ml(m, w, fx.x.data(), f, one, d1);
  EXPECT_NEAR(f, -std::log(ws), 1e-13);
  // Other cluster numbers over the same records give another likelihood, again
  // the brute-force one; every record a cluster of its own is a third.
  dymat other = fx.DY;
  for (int p = 1; p <= fx.IY.rows; ++p) other(p, 1) = 1 + (p - 1) / 3;
  double fo = 0.0;
  girtfcn_ml(m, w, fx.x.data(), fo, fx.IY, other);
  EXPECT_NEAR(fo, brute(other), 1e-8 * std::fabs(fo));
  EXPECT_GT(std::fabs(fo - f), 1e-3);
  for (int p = 1; p <= fx.IY.rows; ++p) other(p, 1) = p;
  girtfcn_ml(m, w, fx.x.data(), fo, fx.IY, other);
  EXPECT_NEAR(fo, brute(other), 1e-8 * std::fabs(fo));
}

// The gradient of every code, the structural ones included, against central
// differences of the objective: at an interior point and with a cluster
// variance near 0 (the clusters differ little), where the variance's derivative
// is still finite.
TEST(TwoLevelForm, GradientOfEveryCode) {
  for (const double var0 : {0.9, 1.0e-3}) {
    Fix fx(1, 15);
    twolevel(fx, 2, 2, 20);
    const std::vector<int> structural = free_twolevel(fx);
    fx.x[fx.md.crcod[0] - 1] = var0;
    ASSERT_EQ(select_likform(fx.md), likform::twolevel);
    const std::vector<double> g = fx.gall();
    const std::vector<double> c =
        central(fx.x, [&](const std::vector<double>& v) { return fx.fall(v); }, var0 < 0.01 ? 1e-6 : 1e-5);
    for (int k : structural) EXPECT_NE(g[k - 1], 0.0) << k;
    expect_close(g, c, 1e-6, {}, 0.0);
    // f and g in one pass are the two calls' numbers.
    EvalContext w;
    std::vector<double> g1(fx.x.size(), 0.0);
    pcache fa;
    gcache ga;
    double f1 = 0.0;
    ASSERT_EQ(girtfgall(fx.md, w, fx.x.data(), f1, g1.data(), fx.IY, fx.DY, fa, ga), lik_ok);
    EXPECT_EQ(f1, fx.fall(fx.x));
    for (std::size_t k = 0; k < g1.size(); ++k) EXPECT_EQ(g1[k], g[k]) << k + 1;
  }
}

// The trait grid against the response functions themselves. Records of a
// cluster with the same covariates share their item tables; with level-1
// covariates (or alone in a cluster) they read the evaluation's trait grid:
// tables interpolated once per group at each trait (a fixed level-1
// coefficient, 15 points a cluster), or, with a random slope (225 points),
// each record's item sums over its range of the grid. Both give f of the
// exact tables to 1e-11 (relative; they agree to about 4e-13) and g to 2e-10
// of its largest component (about 3e-11), with the records of each cluster
// alone and in groups of equal covariates, and with item 1 so easy that a
// wrong answer to it sits on the floor over part of every range: where the
// floor begins within a stencil, ln P has a kink that the interpolation of
// the sums would miss (f 1.2e-9 and g 1.4e-8 off without the item-by-item
// reading there).
TEST(TwoLevelForm, TraitGridAgreesWithTheResponseFunctions) {
  for (const bool slope : {true, false})
    for (const bool floor : {false, true})
      for (const bool grouped : {false, true}) {
        SCOPED_TRACE(std::string(slope ? "random slope" : "fixed slope") + (floor ? ", floor" : "") +
                     (grouped ? ", groups" : ", alone"));
        Fix fx(1, 15);
        twolevel(fx, 2, 2, 24);
        free_twolevel(fx);
        if (!slope) fx.md.crcod[2 - 1] = fx.md.crcod[3 - 1] = 0;
        if (grouped)
          for (int p = 2; p <= fx.DY.rows; ++p)
            if (fx.DY(p, 4) == fx.DY(p - 1, 4)) fx.DY(p, 1) = fx.DY(p - 1, 1);
        if (floor) fx.x[fx.P(1, slot_b(2, fx.C)) - 1] = 6.0;
        const IrtModel m = fx.md;
        auto eval = [&](bool exact, std::vector<double>& g) {
          EvalContext w;
          w.tl_exact = exact;
          g.assign(fx.x.size(), 0.0);
          return girtfg_ml(m, w, fx.x.data(), g.data(), fx.IY, fx.DY);
        };
        std::vector<double> g0, g1;
        const double f0 = eval(true, g0), f1 = eval(false, g1);
        EXPECT_NEAR(f1, f0, 1e-11 * std::abs(f0));
        double big = 0.0;
        for (double v : g0) big = std::max(big, std::abs(v));
        ASSERT_GT(big, 0.0);
        for (std::size_t k = 0; k < g0.size(); ++k) EXPECT_NEAR(g1[k], g0[k], 2e-10 * big) << "x" << k + 1;
      }
}

// The gradient against central differences of the likelihood itself where
// item 1's wrong answers sit on the floor over part of every cluster's range:
// the floor's kinks make the adaptive rule inexact, so the likelihood moves
// with the points, which follow each cluster's mode and curvature and so the
// parameters; the gradient carries that chain (without it up to 2e-3
// relative off). A random intercept (with a fixed level-1 slope) and a random
// slope; clusters of 6 alone and beside one cluster of 100 (more records
// than step 4 keeps posteriors for); the trait grid and the response
// functions themselves.
struct PointsCase {
  const char* name;
  bool slope;
  int big;  // records of the first cluster (0: none)
  bool exact;
};

// One case a test: each takes seconds of central differences.
class TwoLevelPoints : public testing::TestWithParam<PointsCase> {};

TEST_P(TwoLevelPoints, GradientFollowsThePointsOverTheFloor) {
  const PointsCase& cs = GetParam();
  Fix fx(1, 15);
  twolevel(fx, 2, 2, cs.big + 120);
  free_twolevel(fx);
  if (!cs.slope) fx.md.crcod[2 - 1] = fx.md.crcod[3 - 1] = 0;
  for (int p = 1; p <= fx.DY.rows; ++p) {
    const int k = p <= cs.big ? 0 : 1 + (p - cs.big - 1) / 6;
    fx.DY(p, 4) = k + 1;                        // the cluster
    fx.DY(p, 3) = 0.1 * (k % 5) - 0.2;          // level-2 covariate of B1
    fx.DY(p, 2) = 0.3 * ((k * 7) % 5) - 0.6;    // level-2 covariate of B0
  }
  fx.x[fx.P(1, slot_b(2, fx.C)) - 1] = 6.0;
  const IrtModel& m = fx.md;
  auto f_of = [&](const std::vector<double>& v) {
    EvalContext w;
    w.tl_exact = cs.exact;
    double f = 0.0;
    girtfcn_ml(m, w, v.data(), f, fx.IY, fx.DY);
    return f;
  };
  std::vector<double> g(fx.x.size(), 0.0);
  EvalContext w;
  w.tl_exact = cs.exact;
  girtfg_ml(m, w, fx.x.data(), g.data(), fx.IY, fx.DY);
  expect_close(g, central(fx.x, f_of, 1e-5), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(TwoLevelForm, TwoLevelPoints,
                         testing::Values(PointsCase{"intercept_clusters_of_6", false, 0, false},
                                         PointsCase{"intercept_one_cluster_of_100", false, 100, false},
                                         PointsCase{"slope_clusters_of_6", true, 0, false},
                                         PointsCase{"slope_one_cluster_of_100", true, 100, false},
                                         PointsCase{"slope_clusters_of_6_response_functions", true, 0, true}),
                         [](const testing::TestParamInfo<PointsCase>& i) { return std::string(i.param.name); });

// The words a lane's scratch holds (capacities, 4-byte words).
std::size_t lane_words_held(const EvalLane& ln) {
  return 2 * (ln.tl.capacity() + ln.tab.capacity() + ln.tlrec.capacity() + ln.cv.capacity() + ln.lp.capacity() +
              ln.prod.capacity()) +
         ln.tabi.capacity();
}

// One cluster of many records, each in a trait group of its own (a fixed
// level-1 slope on a covariate that differs from record to record), beside
// clusters of 6: the cluster's item tables are made for a block of groups at
// a time, and the likelihood is still the brute-force integral over the
// cluster effect (theta = G0 + G1 x + sqrt(t) u + e), from the response
// functions and from the trait grid. With a random slope, a lane's scratch is
// the same for a cluster of 400 records as for one of 4,000.
TEST(TwoLevelForm, LargeClusterInBlocksOfTraitGroups) {
  constexpr int big = 400;
  Fix fx(1, 9);
  twolevel(fx, 2, 1, big + 12);
  const int g0 = fx.code(0.25), g1 = fx.code(0.4), t = fx.code(0.5);
  fx.P(501, 1) = g0;
  fx.P(502, 1) = g1;
  fx.md.crcod[1 - 1] = t;  // the variance of the random intercept
  fx.md.mldvar = 0;        // sigma: a code of 0 means 1
  for (int p = 1; p <= fx.DY.rows; ++p) {
    fx.DY(p, 1) = -1.5 + 3.0 * (p % 97) / 97.0 + 1e-3 * p;  // x: no two records alike
    fx.DY(p, 2) = p <= big ? 1 : 2 + (p - big - 1) / 6;
  }
  const IrtModel m = fx.md;
  double want = 0.0;
  for (int p0 = 1; p0 <= fx.IY.rows;) {
    int p1 = p0;
    while (p1 <= fx.IY.rows && fx.DY(p1, 2) == fx.DY(p0, 2)) ++p1;
    // ln of the integrand at each u (the records' sums), then ln of the trapezoid sum.
    std::vector<double> lu;
    for (int a = 0; a <= 800; ++a) {
      const double u = -8.0 + 16.0 * a / 800.0;
      double l = std::log(16.0 / 800.0 * std::exp(-0.5 * u * u) / 2.5066282746310002);
      for (int p = p0; p < p1; ++p) {
        double lp = 0.0;
        for (int e = 1; e <= 9; ++e) {
          const double th = fx.x[g0 - 1] + fx.x[g1 - 1] * fx.DY(p, 1) + std::sqrt(fx.x[t - 1]) * u + fx.md.xq(e);
          double q = fx.md.wq(e);
          for (int j = 1; j <= fx.NI; ++j)
            if (fx.IY(p, j) < 998) q *= pfuncaq(m, j, fx.x.data(), fx.IY(p, j), &th);
          lp += q;
        }
        l += fx.IY(p, fx.NI + 1) * std::log(lp);
      }
      lu.push_back(l);
    }
    const double M = *std::max_element(lu.begin(), lu.end());
    double Ls = 0.0;
    for (double l : lu) Ls += std::exp(l - M);
    want -= M + std::log(Ls);
    p0 = p1;
  }
  for (const bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "response functions" : "trait grid");
    EvalContext w;
    w.tl_exact = exact;
    std::vector<double> g(fx.x.size(), 0.0);
    EXPECT_NEAR(girtfg_ml(m, w, fx.x.data(), g.data(), fx.IY, fx.DY), want, 1e-8 * std::fabs(want));
  }
  std::size_t held[2] = {};
  for (const int n : {400, 4000}) {
    Fix fs(1, 9);
    twolevel(fs, 2, 2, n + 12);
    free_twolevel(fs);
    for (int p = 1; p <= fs.DY.rows; ++p) fs.DY(p, 4) = p <= n ? 1 : 2 + (p - n - 1) / 6;
    EvalContext w;
    std::vector<double> g(fs.x.size(), 0.0);
    EXPECT_TRUE(std::isfinite(girtfg_ml(fs.md, w, fs.x.data(), g.data(), fs.IY, fs.DY)));
    held[n == 4000] = lane_words_held(w.lanes[0]);
  }
  EXPECT_EQ(held[0], held[1]);
}

// A model bounded to few words (IrtModel::tl_words): the least the records
// need and room for a narrow trait grid. The tables held stay within the
// words, the clusters run on one lane, and f and g are those of the unbounded
// run to the trait grid's accuracy (the traits beyond the narrow grid from
// the response functions). A second context's evaluation frees the first's
// tables, so that two contexts together stay within the words too.
TEST(TwoLevelForm, BoundedTablesStayWithinTheirWords) {
  Fix fx(1, 15);
  twolevel(fx, 2, 2, 150);
  free_twolevel(fx);
  IrtModel m = fx.md;
  set_worker_count(4);
  EvalContext w0;
  std::vector<double> g0(fx.x.size(), 0.0), g1(fx.x.size(), 0.0);
  const double f0 = girtfg_ml(m, w0, fx.x.data(), g0.data(), fx.IY, fx.DY);
  EXPECT_GT(w0.tllanes, 1);
  const long long least = twolevel_work_words(m, fx.IY, fx.DY);
  ASSERT_GT(least, 0);
  m.tl_words = least + 600LL * 2 * fx.NI * 4 * (6 + 2 * 3);  // 600 grid points
  auto held = [](const EvalContext& w) {
    std::size_t n = 2 * w.tlgrid.capacity() + w.tlri.capacity() + 2 * w.tlrd.capacity() + 2 * w.gb.capacity();
    for (const EvalLane& ln : w.lanes) n += lane_words_held(ln);
    return static_cast<long long>(n);
  };
  EvalContext w1, w2;
  const double f1 = girtfg_ml(m, w1, fx.x.data(), g1.data(), fx.IY, fx.DY);
  set_worker_count(0);
  EXPECT_EQ(w1.tllanes, 1);
  EXPECT_GT(w1.tlgrid.size(), 0u);
  EXPECT_LT(w1.tlgrid.size(), w0.tlgrid.size());
  EXPECT_LE(held(w1), m.tl_words);
  EXPECT_NEAR(f1, f0, 1e-10 * std::fabs(f0));
  double big = 0.0;
  for (double v : g0) big = std::max(big, std::fabs(v));
  for (std::size_t k = 0; k < g0.size(); ++k) EXPECT_NEAR(g1[k], g0[k], 1e-9 * big) << "x" << k + 1;
  double f2 = 0.0;
  girtfcn_ml(m, w2, fx.x.data(), f2, fx.IY, fx.DY);
  EXPECT_EQ(f2, f1);
  EXPECT_EQ(w1.tlgrid.capacity(), 0u);
  EXPECT_LE(held(w1) + held(w2), m.tl_words);
}

TEST(TwoLevelForm, NotTwoLevelWritesTheMessage) {
  Fix fx(1, 5);
  fx.patterns(3, 0);
  const IrtModel m = fx.md;
  EvalContext w;
  double f = -1.0;
  std::ostringstream con;
  std::istringstream in;
  console_redirect(&con, &in);
  girtfcn_ml(m, w, fx.x.data(), f, fx.IY, fx.DY);
  console_redirect(nullptr, nullptr);
  const std::string out = con.str();
  EXPECT_NE(out.find("MODEL SPECIFICATION ERROR: NOT MULTI-LEVEL MODEL"), std::string::npos) << out;
  EXPECT_EQ(f, -1.0);
}

}  // namespace

// ---------------------------------------------------------------- threads

namespace {

}  // namespace

// The forms run their patterns in blocks on all threads: 200 patterns make
// several blocks, whose sums must not depend on the thread count (bit for bit on
// 1 and 8 threads) and must cover every pattern once (the sums of the patterns
// evaluated one at a time; of the clusters, in fixed blocks of clusters, for
// the two-level form).
TEST(OnTheFlyForms, SameOnOneAndEightThreadsAndEveryPatternOnce) {
  using Eval = std::function<void(const IrtModel&, EvalContext&, const double*, const iymat&, const dymat&,
                                  double&, double*)>;
  const Eval cov = [](const IrtModel& m, EvalContext& w, const double* x, const iymat& IY, const dymat& DY,
                      double& f, double* g) {
    girtfcn(m, w, x, f, IY, DY);
    std::fill(g, g + m.npar, 0.0);  // girtgdn adds into g
    girtgdn(m, w, x, g, IY, DY);
  };
  const Eval corr = [](const IrtModel& m, EvalContext& w, const double* x, const iymat& IY, const dymat&,
                       double& f, double* g) {
    girtfcnc(m, w, x, f, IY);
    girtgdnc(m, w, x, g, IY);
  };
  const Eval ramsay = [](const IrtModel& m, EvalContext& w, const double* x, const iymat& IY, const dymat&,
                         double& f, double* g) {
    girtfcnrc(m, w, x, f, IY);
    girtgdnrc(m, w, x, g, IY);
  };
  const Eval ml = [](const IrtModel& m, EvalContext& w, const double* x, const iymat& IY, const dymat& DY,
                     double& f, double* g) {
    girtfcn_ml(m, w, x, f, IY, DY);
    std::fill(g, g + m.npar, 0.0);
    girtgdn_ml(m, w, x, g, IY, DY);
  };
  const struct {
    const char* what;
    std::function<std::unique_ptr<Fix>()> make;
    const Eval& eval;
  } cases[] = {
      {"covariates",
       [] {
         auto fx = std::make_unique<Fix>(1, 15);
         fx->patterns(200, 3);
         fx->covariates();
         return fx;
       },
       cov},
      {"correlated",
       [] {
         auto fx = std::make_unique<Fix>(2, 7);
         fx->correlate(0.3);
         fx->patterns(200, 0);
         return fx;
       },
       corr},
      {"Ramsay curve",
       [] {
         std::unique_ptr<Fix> fx = std::make_unique<RamsayFix>();
         fx->patterns(200, 0);
         return fx;
       },
       ramsay},
      {"two levels",
       [] {
         auto fx = std::make_unique<Fix>(1, 5);
         twolevel(*fx, 2, 2, 200);
         free_twolevel(*fx);
         return fx;
       },
       ml},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<Fix> fx = c.make();
    const IrtModel& m = fx->md;
    const std::size_t n = fx->x.size();
    double f[2];
    std::vector<double> g[2];
    const int threads[2] = {1, 8};
    for (int t = 0; t < 2; ++t) {
      set_worker_count(threads[t]);
      EvalContext w;
      g[t].assign(n, 0.0);
      c.eval(m, w, fx->x.data(), fx->IY, fx->DY, f[t], g[t].data());
    }
    set_worker_count(0);
    EXPECT_EQ(f[0], f[1]) << c.what;
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(g[0][k], g[1][k]) << c.what << " component " << k + 1;

    // The units that sum up: the patterns, or the clusters of a two-level model.
    double fsum = 0.0;
    std::vector<double> gsum(n, 0.0), gp(n);
    EvalContext w;
    iymat IY1;
    dymat DY1;
    for (int p = 1, q = 1; p <= fx->IY.rows; p = q) {
      q = p + 1;
      if (m.mlevel == 1)
        while (q <= fx->IY.rows && fx->DY(q, fx->DY.cols) == fx->DY(p, fx->DY.cols)) ++q;
      IY1.resize(q - p, fx->IY.cols);
      DY1.resize(q - p, fx->DY.cols);
      for (int r = p; r < q; ++r) {
        for (int j = 1; j <= fx->IY.cols; ++j) IY1(r - p + 1, j) = fx->IY(r, j);
        for (int c = 1; c <= fx->DY.cols; ++c) DY1(r - p + 1, c) = fx->DY(r, c);
      }
      double fp = 0.0;
      c.eval(m, w, fx->x.data(), IY1, DY1, fp, gp.data());
      fsum += fp;
      for (std::size_t k = 0; k < n; ++k) gsum[k] += gp[k];
    }
    EXPECT_NEAR(f[1], fsum, 1e-12 * std::fabs(fsum)) << c.what;
    expect_close(g[1], gsum, 1e-11);
  }
}

