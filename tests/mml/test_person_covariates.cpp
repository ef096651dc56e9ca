// Person and item covariates of a one-level model: their standardisation
// inside the estimation (the same likelihood in both codings, through every
// item family, and the columns only scaled where no parameter can take the
// mean), the check that sees a stop on a plateau of the probability floor, the
// start without the effects on the slopes and the starts with a covariate's
// end reflected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/units.h"
#include "mml/covariate_standardising.h"
#include "mml/floor_plateau.h"
#include "mml/lbfgsb.h"
#include "mml/objective.h"
#include "mml_fixture.h"
#include "model/cov_slopes.h"
#include "model/irf.h"
#include "model/param.h"
#include "support/model_builder.h"

namespace {

using namespace vt;

// Items of the families given (kind codes of the item table, 3 categories but
// for the binary ones), each with its own item-covariate effect (IC, DY
// column 1, coded 50 + v) and one subject-covariate effect on every slope
// (SC, DY column 2, coded 1000 w); 40 records with frequencies 1 or 2.
struct CovFix {
  IrtModel m;
  std::vector<double> x;
  iymat IY;
  dymat DY;
  static constexpr int C = 3;
  int ni = 0;
  int code(double v) {
    x.push_back(v);
    m.npar = static_cast<int>(x.size());
    return m.npar;
  }
  int32_t& P(int r, int s) { return vt_test::code(m, r, s); }

  explicit CovFix(const std::vector<int>& types) : ni(static_cast<int>(types.size())) {
    m = vt_test::blank_model(ni, C, 1);
    vt_test::grid(m, 11, 4.0);
    for (int i = 1; i <= ni; ++i) vt_test::item(m, i, types[i - 1], types[i - 1] >= 12 ? 2 : 3);
    for (int i = 1; i <= ni; ++i) {
      const int T = types[i - 1], K = m.item_ncat(i);
      for (int h = 2; h <= K; ++h) P(i, slot_b(h, C)) = code((T == 4 ? 1.0 - 0.6 * h : -0.4 + 0.3 * h) + 0.05 * i);
      if (T == 14) P(i, slot_a(1, C)) = -1;
      else if (T != 3 && T != 5) P(i, slot_a(1, C)) = code(0.6 + 0.1 * i);
      if (T == 3) P(i, slot_s(2, C, 1)) = code(0.2);  // the item's location
      if (T == 5)
        for (int h = 2; h <= K; ++h) P(i, slot_s(h, C, 1)) = code(0.5 * (h - 1));
    }
    m.ncov = 2;
    m.nicov = 1;
    m.nscov = 1;
    for (int i = 1; i <= ni; ++i) m.icovcd[static_cast<std::size_t>(i - 1) * 10] = code(0.1 - 0.04 * i);
    m.scovcd[0] = code(0.2e-3);
    const int np = 40;
    IY.resize(np, ni + 1);
    DY.resize(np, 2);
    unsigned s = 77u;
    auto next = [&]() {
      s = s * 1103515245u + 12345u;
      return static_cast<int>((s >> 16) & 0x7fff);
    };
    for (int p = 1; p <= np; ++p) {
      for (int j = 1; j <= ni; ++j) IY(p, j) = next() % 9 == 0 ? 999 : next() % m.item_ncat(j);
      IY(p, ni + 1) = 1 + next() % 2;
      DY(p, 1) = 50.0 + (next() % 200 - 100) / 50.0;
      DY(p, 2) = 1000.0 * (next() % 200 - 100) / 80.0;
    }
  }
  double f(const std::vector<double>& v, const dymat& D) const {
    mml_objective o(m, IY, D);
    return o.evaluate(v);
  }
};

// The likelihood of the standardised data at xs is that of the user's data at
// the values moved back, and the move to the standardised coding undoes it:
// with items whose parameters take both covariates' means (2PL, partial
// credit, graded, nominal: each column centred, the item covariate's mean
// into each row's thresholds, the subject covariate's into every slope), and
// with a Rasch item (slope fixed) and a rating-scale item beside them, where
// no slope can take the subject covariate's mean: that column is only scaled.
TEST(PersonCovariateCoding, SameLikelihoodInBothCodings) {
  struct Case {
    const char* what;
    std::vector<int> types;
    bool sc_centred;
  };
  for (const Case& c : {Case{"slopes free", {12, 2, 4, 5}, true}, Case{"Rasch and rating scale", {12, 14, 2, 3, 4, 5}, false}}) {
    SCOPED_TRACE(c.what);
    CovFix fx(c.types);
    const standardised_covariates s = plan_standardised_covariates(fx.m, fx.IY, fx.DY);
    bool ic = false, sc = false, sc_scaled = false;
    for (const auto& col : s.cols) {
      if (col.col == 1) ic = col.target >= 0 && col.mean > 49.0;
      if (col.col == 2) (col.target >= 0 ? sc : sc_scaled) = true;
    }
    EXPECT_TRUE(ic);
    EXPECT_EQ(sc, c.sc_centred);
    EXPECT_EQ(sc_scaled, !c.sc_centred);
    const dymat ds = standardised_covariate_data(s, fx.DY);
    // Column 1 centred and scaled over the cases by their frequencies.
    double n = 0.0, s1 = 0.0, s2 = 0.0;
    for (int p = 1; p <= fx.IY.rows; ++p) {
      n += fx.IY(p, fx.ni + 1);
      s1 += fx.IY(p, fx.ni + 1) * ds(p, 1);
      s2 += fx.IY(p, fx.ni + 1) * ds(p, 1) * ds(p, 1);
    }
    EXPECT_NEAR(s1 / n, 0.0, 1e-12);
    EXPECT_NEAR(s2 / n, 1.0, 1e-12);
    std::vector<double> xs = fx.x, xu(xs.size());
    for (int i = 1; i <= fx.ni; ++i) xs[static_cast<std::size_t>(fx.m.icovcd[static_cast<std::size_t>(i - 1) * 10] - 1)] = 0.3 - 0.1 * i;
    xs[static_cast<std::size_t>(fx.m.scovcd[0] - 1)] = 0.25;
    to_user_coding(fx.m, s, xs.data(), xu.data());
    const double fs = fx.f(xs, ds), fu = fx.f(xu, fx.DY);
    EXPECT_NEAR(fu, fs, 1e-9 * std::fabs(fs));
    std::vector<double> back(xs.size());
    to_standardised_coding(fx.m, s, xu.data(), back.data());
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(back[i], xs[i], 1e-10 * std::max(1.0, std::fabs(xs[i]))) << i;
  }
  // A fixed item-covariate effect: that covariate stays as coded.
  CovFix fixed({12, 2});
  fixed.m.icovcd[0] = -2;
  for (const auto& col : plan_standardised_covariates(fixed.m, fixed.IY, fixed.DY).cols) EXPECT_NE(col.col, 1);
}

// The cases of examples/covariate.dat (8 binary items, the covariate in
// columns 9-15) with the covariate plus shift: a 2PL with a subject covariate
// on the slopes, 15 nodes.
struct Example {
  IrtModel m;
  iymat IY;
  dymat DY;
  mmlt::Fit fit;
  explicit Example(double shift) {
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/examples/covariate.dat");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const int N = static_cast<int>(lines.size()), NI = 8;
    fit.m = mmlt::base(NI, 2, 1, 15);
    for (int i = 1; i <= NI; ++i) {
      fit.m.type[static_cast<std::size_t>(i - 1)] = ItemKind::two_pl;
      fit.m.ncat[static_cast<std::size_t>(i - 1)] = 2;
      mmlt::code(fit.m, i, 3) = i;
      mmlt::code(fit.m, i, 5) = NI + i;
    }
    fit.m.npar = 2 * NI + 1;
    fit.m.ncov = 1;
    fit.m.nscov = 1;
    mmlt::scov(fit.m, 1) = 2 * NI + 1;
    IY.resize(N, NI + 1);
    DY.resize(N, 1);
    for (int p = 1; p <= N; ++p) {
      const std::string& l = lines[static_cast<std::size_t>(p - 1)];
      for (int i = 1; i <= NI; ++i) IY(p, i) = l[static_cast<std::size_t>(i - 1)] - '0';
      IY(p, NI + 1) = 1;
      DY(p, 1) = std::stod(l.substr(8, 7)) + shift;
    }
    m = fit.m;
  }
  // L-BFGS-B on the covariate as coded (no standardisation), from 0.2 for
  // every parameter (start values): its end and -2 log L.
  std::vector<double> lbfgsb_end(double& m2ll) {
    fit.opt.istats = true;
    fit.x0.assign(static_cast<std::size_t>(m.npar), 0.2);
    std::ostringstream out;
    std::istringstream none;
    console_redirect(&out, &none);
    std::vector<double> x(static_cast<std::size_t>(m.npar), 0.0);
    double fout[2] = {};
    int iter = 0;
    lbfgsb(fit.setup(), x.data(), fout, iter, IY, DY);
    console_redirect(nullptr, nullptr);
    m2ll = fout[1];
    return x;
  }
};

// Coded 50 above its values, the covariate's effect swamps the slopes from
// 0.2 for every parameter (the program's own start gives the effect 0): L-BFGS-B
// stops where every case's response functions are steps,
// far above the maximum (15055.513, tests/fixtures/examples_ref.R), with the
// floored gradient gone. The check finds the way off that plateau; at the
// maximum, in either coding, it finds none (the floor holds little there).
TEST(FloorPlateau, SeesAStopOnThePlateauNotAMaximum) {
  Example far(50.0);
  double m2ll = 0.0;
  const std::vector<double> stop = far.lbfgsb_end(m2ll);
  ASSERT_GT(m2ll, 15055.513 + 100.0) << "the coding no longer leads L-BFGS-B onto the plateau";
  mml_objective obj(far.m, far.IY, far.DY);
  EXPECT_GT(floor_share(far.m, stop.data(), far.IY, far.DY), PLATEAU_SHARE);
  const auto why = floor_plateau_reason(probe_plateau(obj, stop.data(), m2ll, nullptr));
  ASSERT_TRUE(why.has_value());
  EXPECT_NE(why->find("OFF A PLATEAU OF THE PROBABILITY FLOOR: NOT A MAXIMUM"), std::string::npos) << *why;

  Example near(0.0);
  double top = 0.0;
  std::vector<double> best = near.lbfgsb_end(top);
  EXPECT_NEAR(top, 15055.513, 0.01);
  mml_objective at0(near.m, near.IY, near.DY);
  EXPECT_LT(floor_share(near.m, best.data(), near.IY, near.DY), PLATEAU_SHARE);
  EXPECT_FALSE(floor_plateau_reason(probe_plateau(at0, best.data(), top, nullptr)).has_value());
  // The same maximum in the coding plus 50: every slope less 50 gamma.
  for (int i = 8; i < 16; ++i) best[static_cast<std::size_t>(i)] -= 50.0 * best[16];
  EXPECT_NEAR(2.0 * obj.evaluate(best), top, 1e-6);
  EXPECT_FALSE(floor_plateau_reason(probe_plateau(obj, best.data(), top, nullptr)).has_value());
}

// Without covariates the check's share may be bounded without counting the
// responses: where the bound is below the threshold it is no less than the
// share counted response by response (at a 2PL's maximum, where little lies
// on the floor); where the items are steps (every parameter 40 times as
// large) no bound is given and the share is the counted one, above the
// threshold.
TEST(FloorPlateau, ShareBoundHoldsTheCountedShare) {
  mmlt::Fit f;
  const iymat IY = mmlt::clean_2pl(f);
  std::ostringstream out;
  std::istringstream none;
  console_redirect(&out, &none);
  std::vector<double> x(static_cast<std::size_t>(f.m.npar));
  double fout[2] = {};
  int iter = 0;
  lbfgsb(f.setup(), x.data(), fout, iter, IY, dymat{});
  console_redirect(nullptr, nullptr);
  const dymat DY;
  const double share = floor_share(f.m, x.data(), IY, DY), bound = floor_share(f.m, x.data(), IY, DY, PLATEAU_SHARE);
  EXPECT_LT(bound, PLATEAU_SHARE);
  EXPECT_GE(bound, share);
  for (double& v : x) v *= 40.0;
  const double steep = floor_share(f.m, x.data(), IY, DY);
  EXPECT_GT(steep, PLATEAU_SHARE);
  EXPECT_EQ(floor_share(f.m, x.data(), IY, DY, PLATEAU_SHARE), steep);
}

// The start without the effects on the slopes (cov_slopes.h). A slope turns
// where any case lies on either side of its turn, however few (the subject
// covariate spans -1250..1250, the slopes 0.5 to 1.0): not with the effect
// 0.2e-3 (the smallest slope turns at 2500, beyond every case), with 0.7e-3
// (slope 0.5 turns at 714, about a fifth beyond), with 2e-3 (the slopes turn
// at 250..500, a third or more beyond), and with 0.2e-3 where one case of the
// 40 lies at -3000, beyond the turn alone. The start sets the effect to 0 and each slope
// the term adds to (2PL, partial credit, graded slopes; a nominal item's
// category slopes) to its root mean square over the cases by their
// frequencies, with the sign of the slope of the case farthest along the
// covariate, and leaves the other parameters. Where every
// case has the same covariate value c, each person sees the slopes a + g c,
// and the start's |a + g c| give the same -2 log L whether the sign turned or
// not: a case whose slopes are all negated is the same case with its trait
// reflected on the symmetric grid.
TEST(CovariateSlopes, TurnAndTheStartWithoutTheEffects) {
  const std::vector<int> types = {12, 2, 4, 5};
  CovFix fx(types);
  const int g = fx.m.scovcd[0] - 1;
  EXPECT_FALSE(covariate_slope_turns(fx.m, fx.x.data(), fx.IY, fx.DY));
  {
    dymat one = fx.DY;
    one(17, 2) = -3000.0;
    EXPECT_TRUE(covariate_slope_turns(fx.m, fx.x.data(), fx.IY, one));
  }
  std::vector<double> x = fx.x;
  x[static_cast<std::size_t>(g)] = 0.7e-3;
  EXPECT_TRUE(covariate_slope_turns(fx.m, x.data(), fx.IY, fx.DY));
  x[static_cast<std::size_t>(g)] = 2.0e-3;
  EXPECT_TRUE(covariate_slope_turns(fx.m, x.data(), fx.IY, fx.DY));

  // The slopes the term adds to: slot a of the 2PL, partial credit and
  // graded items, the category slopes of the nominal item.
  std::vector<int> slopes;
  for (int i = 1; i <= fx.ni; ++i) {
    if (types[static_cast<std::size_t>(i - 1)] == 5) {
      for (int h = 2; h <= fx.m.item_ncat(i); ++h) slopes.push_back(fx.m.code(i, slot_s(h, CovFix::C, 1)) - 1);
    } else {
      slopes.push_back(fx.m.code(i, slot_a(1, CovFix::C)) - 1);
    }
  }
  const std::vector<double> y = slopes_without_covariates(fx.m, x.data(), fx.IY, fx.DY);
  ASSERT_EQ(y.size(), x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    SCOPED_TRACE(k);
    if (static_cast<int>(k) == g) {
      EXPECT_EQ(y[k], 0.0);
    } else if (std::find(slopes.begin(), slopes.end(), static_cast<int>(k)) == slopes.end()) {
      EXPECT_EQ(y[k], x[k]);
    } else {
      double n = 0.0, s2 = 0.0, far = 0.0;
      for (int p = 1; p <= fx.IY.rows; ++p) {
        const double e = x[static_cast<std::size_t>(g)] * fx.DY(p, 2);
        n += fx.IY(p, fx.ni + 1);
        s2 += fx.IY(p, fx.ni + 1) * (x[k] + e) * (x[k] + e);
        if (std::fabs(e) > std::fabs(far)) far = e;
      }
      EXPECT_NEAR(y[k], (x[k] + far < 0.0 ? -1.0 : 1.0) * std::sqrt(s2 / n), 1e-12);
    }
  }

  for (const double c : {-1000.0, 100.0}) {
    SCOPED_TRACE(c);
    for (int p = 1; p <= fx.IY.rows; ++p) fx.DY(p, 2) = c;
    const std::vector<double> z = slopes_without_covariates(fx.m, x.data(), fx.IY, fx.DY);
    EXPECT_NEAR(fx.f(z, fx.DY), fx.f(x, fx.DY), 1e-9);
  }
}

// The starts with the persons at each end of the subject covariate turned the
// other way (cov_slopes.h): one start for each end (the case with the
// smallest and the one with the largest value), the effect alone moved, and the case
// at that end sees the mirror image of its mean slope. Where every slope is
// the same the mirror is exact: that case alone (a data set of its record)
// has the same likelihood at the start as at x, its slopes negated being its
// trait reflected on the symmetric grid, while halfway between, where its
// slopes are 0, it has another. An end at 0 gives no start; a model whose
// effect is fixed gives none.
TEST(CovariateSlopes, StartsWithACovariatesEndReflected) {
  CovFix fx({12, 12, 12, 12});
  const int g = fx.m.scovcd[0] - 1;
  std::vector<int> slopes;
  for (int i = 1; i <= fx.ni; ++i) slopes.push_back(fx.m.code(i, slot_a(1, CovFix::C)) - 1);
  int lo = 1, hi = 1;
  for (int p = 1; p <= fx.IY.rows; ++p) {
    if (fx.DY(p, 2) < fx.DY(lo, 2)) lo = p;
    if (fx.DY(p, 2) > fx.DY(hi, 2)) hi = p;
  }
  const auto mean_slope = [&](const std::vector<double>& v, int p) {
    double s = 0.0;
    for (const int k : slopes) s += v[static_cast<std::size_t>(k)] + v[static_cast<std::size_t>(g)] * fx.DY(p, 2);
    return s / static_cast<double>(slopes.size());
  };
  for (const bool equal : {false, true}) {
    SCOPED_TRACE(equal);
    std::vector<double> x = fx.x;
    x[static_cast<std::size_t>(g)] = 0.7e-3;
    if (equal)
      for (const int k : slopes) x[static_cast<std::size_t>(k)] = 0.8;
    const std::vector<std::vector<double>> starts = covariate_ends_reflected(fx.m, x.data(), fx.IY, fx.DY);
    ASSERT_EQ(starts.size(), 2u);
    for (std::size_t e = 0; e < 2; ++e) {
      const int p = e == 0 ? lo : hi;
      const std::vector<double>& y = starts[e];
      ASSERT_EQ(y.size(), x.size());
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (static_cast<int>(k) != g) {
          EXPECT_EQ(y[k], x[k]) << k;
        }
      }
      EXPECT_NEAR(mean_slope(y, p), -mean_slope(x, p), 1e-12);
      if (!equal) continue;
      iymat one;
      dymat at;
      one.resize(1, fx.ni + 1);
      at.resize(1, 2);
      for (int j = 1; j <= fx.ni + 1; ++j) one(1, j) = fx.IY(p, j);
      for (int c = 1; c <= 2; ++c) at(1, c) = fx.DY(p, c);
      mml_objective o(fx.m, one, at);
      std::vector<double> mid = x;
      mid[static_cast<std::size_t>(g)] = 0.5 * (x[static_cast<std::size_t>(g)] + y[static_cast<std::size_t>(g)]);
      EXPECT_NEAR(o.evaluate(y), o.evaluate(x), 1e-9);
      EXPECT_GT(std::fabs(o.evaluate(mid) - o.evaluate(x)), 1e-3);
    }
  }
  {
    dymat zero = fx.DY;
    for (int p = 1; p <= zero.rows; ++p) zero(p, 2) = std::max(zero(p, 2), 0.0);
    EXPECT_EQ(covariate_ends_reflected(fx.m, fx.x.data(), fx.IY, zero).size(), 1u);
  }
  fx.m.scovcd[0] = 0;
  EXPECT_TRUE(covariate_ends_reflected(fx.m, fx.x.data(), fx.IY, fx.DY).empty());
}

}  // namespace
