// Estimation by the recursive quadratic programming minimiser: the same maximum
// as L-BFGS-B on simulated data, the bounds of the lower asymptotes, the start
// values and the console summary.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/units.h"
#include "mml/lbfgsb.h"
#include "mml/psqp_est.h"
#include "mml_fixture.h"
#include "numeric/psqp.h"

using namespace vt;

namespace {

using mmlt::Console;

std::vector<mmlt::Item> twopl(int n) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < n; ++i) items.push_back({12, 2, 0.7 + 0.1 * i, 0.0, {-1.0 + 0.2 * i}});
  return items;
}

// The console's summary line of a run with outcome r.
std::string summary(const psqp_outcome& r, int nsucc) {
  return fmts("(' NITER =',I5,3X,' NFVAL =',I5,3X,' NSUCC =',I5)", r.iterations, r.evaluations, nsucc);
}

// Both minimisers on the same data: the same estimates and the same -2 log L;
// returns PSQP's outcome.
psqp_outcome expect_same_maximum(mmlt::Fit& f, const iymat& IY, double xtol) {
  const int np = f.m.npar;
  std::vector<double> xl(np), xp(np);
  double fl[2] = {0, 0}, fp[2] = {0, 0};
  int iter = 0;
  Console con;
  lbfgsb(f.setup(), xl.data(), fl, iter, IY, dymat{});
  const psqp_outcome r = irt_psqp(f.setup(), xp.data(), fp, IY, dymat{});
  EXPECT_NEAR(fp[1], fl[1], 1e-3 * std::max(1.0, std::abs(fl[1]) * 1e-4));
  EXPECT_DOUBLE_EQ(fp[1], 2.0 * fp[0]);
  EXPECT_NEAR(fp[0], mmlt::neglogl(f.m, xp, IY), 1e-9 * std::abs(fp[0]));
  for (int m = 0; m < np; ++m) EXPECT_NEAR(xp[m], xl[m], xtol) << "parameter " << m + 1;
  // The gradient test is relative to the objective's scale: the run ends at the
  // maximum as a regular end, and the summary gives the counts of this run.
  const auto lines = con.lines();
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_EQ(lines.back(), summary(r, 1));
  }
  return r;
}

}  // namespace

TEST(PsqpEst, SameMaximumAsLbfgsbOnSimulated2pl) {
  const auto items = twopl(10);
  mmlt::Fit f;
  f.m = mmlt::base(10, 2, 1, 21);
  mmlt::codes(f.m, items, 1);
  f.opt.itenor = 500;
  const iymat IY = mmlt::simulate(f.m, items, {1500}, 7);
  expect_same_maximum(f, IY, 2e-3);
}

// 20 items and 2,000 cases: a regular end (the gradient test), in tens of
// iterations, at L-BFGS-B's estimates within 1e-3; the outcome carries the
// minimiser's counts and end code.
TEST(PsqpEst, TwentyItemsConvergeInTensOfIterations) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 20; ++i) items.push_back({12, 2, 0.7 + 0.08 * i, 0.0, {-1.2 + 0.12 * i}});
  mmlt::Fit f;
  f.m = mmlt::base(20, 2, 1, 21);
  mmlt::codes(f.m, items, 1);
  f.opt.itenor = 500;
  const iymat IY = mmlt::simulate(f.m, items, {2000}, 101);
  const psqp_outcome r = expect_same_maximum(f, IY, 1e-3);
  EXPECT_EQ(r.iterm, 4);
  EXPECT_GE(r.iterations, 10);
  EXPECT_LT(r.iterations, 100);
}

TEST(PsqpEst, EndCodesHaveTheirWords) {
  EXPECT_STREQ(psqp_end_text(4), "THE GRADIENT TEST IS MET");
  EXPECT_STREQ(psqp_end_text(11), "THE ITERATION LIMIT WAS REACHED");
  EXPECT_STREQ(psqp_end_text(-10), "NO PROGRESS SINCE THE LAST RESTART");
  EXPECT_STREQ(psqp_end_text(-7), "THE LINE SEARCH FAILED");
}

// Two groups with one latent dimension: the objective is the multiple-group
// likelihood (the second group's mean and s.d. are estimated), as for L-BFGS-B.
TEST(PsqpEst, TwoGroupsUseTheMultipleGroupLikelihood) {
  const auto items = twopl(8);
  mmlt::Fit f;
  f.m = mmlt::base(8, 2, 1, 21);
  mmlt::codes(f.m, items, 2);
  for (int i = 1; i <= 8; ++i)
    for (int s = 1; s <= 5; ++s) mmlt::code(f.m, 8 + i, s) = f.m.code(i, s);
  f.m.gmncod[1] = 17;
  f.m.gsdcod[1] = 18;
  f.m.npar = 18;
  f.opt.itenor = 500;
  const iymat IY = mmlt::simulate(f.m, items, {1500, 1500}, 11, {0.0, 0.6}, {1.0, 0.7});
  expect_same_maximum(f, IY, 3e-3);
  std::vector<double> x(18);
  double fout[2];
  Console con;
  irt_psqp(f.setup(), x.data(), fout, IY, dymat{});
  EXPECT_NEAR(x[16], 0.6, 0.1);
  EXPECT_NEAR(x[17], 0.7, 0.08);
}

// A 3PL item whose data have no guessing: the lower asymptote stays in
// [0.01, 0.99], the range of the other optimisers, and comes to rest on its
// lower bound.
TEST(PsqpEst, LowerAsymptoteStaysWithinItsBounds) {
  auto items = twopl(8);
  items[3] = {13, 2, 2.0, 0.0, {2.0}, 0.0};  // a hard, steep item: c is well determined
  mmlt::Fit f;
  f.m = mmlt::base(8, 2, 1, 21);
  mmlt::codes(f.m, items, 1);
  f.opt.itenor = 500;
  const iymat IY = mmlt::simulate(f.m, items, {1500}, 3);
  const int c = f.m.code(4, 1);
  ASSERT_GT(c, 0);
  std::vector<double> x(f.m.npar);
  double fout[2];
  Console con;
  irt_psqp(f.setup(), x.data(), fout, IY, dymat{});
  EXPECT_GE(x[c - 1], f32(0.01));
  EXPECT_LE(x[c - 1], f32(0.99));
  EXPECT_NEAR(x[c - 1], f32(0.01), 0.02);
  // No other parameter is bounded: a slope with a start of 0.2 moves above 1.
  EXPECT_GT(x[f.m.code(8, 5) - 1], 1.0);
}

// The first trace line shows -log L at the start values of every optimiser's
// start rule: 0.2 everywhere without STATISTICS start values, the stored ones
// with them. An iteration limit of 0
// leaves the minimiser's own limit in force.
TEST(PsqpEst, StartValuesAndLimits) {
  const auto items = twopl(6);
  mmlt::Fit f;
  f.m = mmlt::base(6, 2, 1, 21);
  mmlt::codes(f.m, items, 1);
  const iymat IY = mmlt::simulate(f.m, items, {500}, 5);
  const int np = f.m.npar;
  for (int stats : {0, 1}) {
    f.opt.istats = stats == 1;
    std::vector<double> x0(np, 0.2);
    f.x0.assign(static_cast<std::size_t>(np), 0.0);
    for (int m = 1; m <= np; ++m)
      if (stats == 1) f.x0[static_cast<std::size_t>(m - 1)] = x0[m - 1] = 0.1 * m;
    f.opt.itenor = 0;
    std::vector<double> x(np, 9.0);
    double fout[2];
    Console con;
    const psqp_outcome r = irt_psqp(f.setup(), x.data(), fout, IY, dymat{});
    const auto lines = con.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], " ENTRY TO PSQP :");
    EXPECT_EQ(lines[1].substr(0, 45),
              fmts("(' NIT=   0  NFV=   1  NFG=   1  F=',G12.6)", mmlt::neglogl(f.m, x0, IY)))
        << "STATISTICS " << stats;
    EXPECT_GT(r.iterations, 1);
    EXPECT_LT(r.iterations, 1000);
  }
}

// The iteration limit ITENOR is the minimiser's: it ends with code 11, which is
// not a regular termination (NSUCC = 0), after exactly ITENOR iterations.
TEST(PsqpEst, IterationLimitIsNotARegularEnd) {
  const auto items = twopl(4);
  mmlt::Fit f;
  f.m = mmlt::base(4, 2, 1, 15);
  mmlt::codes(f.m, items, 1);
  f.opt.itenor = 3;
  const iymat IY = mmlt::simulate(f.m, items, {200}, 9);
  std::vector<double> x(f.m.npar);
  double fout[2];
  Console con;
  const psqp_outcome r = irt_psqp(f.setup(), x.data(), fout, IY, dymat{});
  EXPECT_EQ(r.iterations, 3);
  EXPECT_EQ(r.iterm, 11);
  EXPECT_FALSE(r.settled);
  EXPECT_EQ(con.lines().back(), summary(r, 0));
  EXPECT_NE(con.out.str().find("ITERM= 11\n"), std::string::npos);
}

// 20 items and 3,000 cases: the minimiser meets its own gradient test at
// L-BFGS-B's maximum (-2 log L within 0.001). Stopped by the iteration limit
// one iteration before that, at the maximum all the same, -2 log L fell by less
// than the convergence criterion over the last iterations: an irregular end
// that is marked settled (the end-code note says so; the stop verdict judges
// it by its gradient) while its end code stays. Stopped after 5 iterations,
// far from the maximum, it fell by much more and is not settled.
TEST(PsqpEst, IrregularEndAtTheMaximumIsSettled) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 20; ++i) items.push_back({12, 2, 0.6 + 0.09 * ((i * 7) % 20), 0.0, {-1.5 + 0.15 * i}});
  mmlt::Fit f;
  f.m = mmlt::base(20, 2, 1, 21);
  mmlt::codes(f.m, items, 1);
  const iymat IY = mmlt::simulate(f.m, items, {3000}, 42);
  f.opt.convcr = f32(0.001);
  std::vector<double> xl(f.m.npar);
  double fl[2] = {0, 0};
  int iter = 0;
  {
    Console con;
    f.opt.itenor = 500;
    lbfgsb(f.setup(), xl.data(), fl, iter, IY, dymat{});
  }
  auto run = [&](int itenor, double* fp) {
    f.opt.itenor = itenor;
    std::vector<double> x(f.m.npar);
    Console con;
    const psqp_outcome r = irt_psqp(f.setup(), x.data(), fp, IY, dymat{});
    EXPECT_EQ(con.lines().back(), summary(r, r.iterm == 4 ? 1 : 0)) << "the minimiser's own verdict stays on the console";
    return r;
  };
  double fp[2] = {0, 0};
  const psqp_outcome regular = run(500, fp);
  ASSERT_EQ(regular.iterm, 4);
  EXPECT_NEAR(fp[1], fl[1], 1e-3);
  EXPECT_FALSE(regular.settled);
  ASSERT_GT(regular.iterations, 10);
  {
    SCOPED_TRACE("limit at the maximum");
    const psqp_outcome r = run(regular.iterations - 1, fp);
    ASSERT_EQ(r.iterm, 11);
    EXPECT_NEAR(fp[1], fl[1], 1e-3);
    EXPECT_GE(r.change, 0.0);
    EXPECT_LT(r.change, 1e-3);
    EXPECT_TRUE(r.settled);
  }
  {
    SCOPED_TRACE("limit far from the maximum");
    const psqp_outcome r = run(5, fp);
    EXPECT_EQ(r.iterm, 11);
    EXPECT_GT(fp[1] - fl[1], 0.1);
    EXPECT_GT(r.change, 1e-3);
    EXPECT_FALSE(r.settled);
  }
}
