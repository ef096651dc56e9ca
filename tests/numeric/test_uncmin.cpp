// Quasi-Newton minimiser: whole runs on Rosenbrock's function with every
// method and derivative source, the checks and termination codes, the step
// rules of the global strategies, the secant updates against the closed-form
// BFGS formula, the finite differences against analytic derivatives, and the
// listing it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"
#include "core/units.h"
#include "numeric/uncmin.h"
#include "support/test_support.h"

namespace {

using Vec = std::vector<double>;

// Rosenbrock's function, minimum 0 at (1, 1).
void rosen(int, const double* x, double& f) {
  double a = x[1] - x[0] * x[0];
  double b = 1.0 - x[0];
  f = 100.0 * a * a + b * b;
}
void rosen_g(int, const double* x, double* g) {
  double a = x[1] - x[0] * x[0];
  g[0] = -400.0 * x[0] * a - 2.0 * (1.0 - x[0]);
  g[1] = 200.0 * a;
}
void rosen_h(int nr, int, const double* x, double* h) {
  h[0] = 1200.0 * x[0] * x[0] - 400.0 * x[1] + 2.0;
  h[1] = -400.0 * x[0];
  h[nr + 1] = 200.0;
}

// f = 0.5 |x - c|^2 with c = (1, 2): one Newton step from the origin reaches c.
void quad(int, const double* x, double& f) {
  f = 0.5 * ((x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 2.0) * (x[1] - 2.0));
}
void quad_g(int, const double* x, double* g) {
  g[0] = x[0] - 1.0;
  g[1] = x[1] - 2.0;
}

// All arguments of one optif9 call, with the package defaults and the listing as
// message unit (as the estimation code calls it).
struct UncRun {
  int n;
  Vec x, typsiz, xpls, gpls, a, wrk;
  double fscale = 0, dlt = 0, gradtl = 0, stepmx = 0, steptl = 0, fpls = 0;
  int method = 0, iexp = 0, msg = 0, ndigit = 0, itnlim = 0, iagflg = 0, iahflg = 0, level = 0,
      itrmcd = 0;
  // Messages and traces on unit 3, summaries on the listing, notes on the console.
  vt::UncOut ipr{vt::unit_writer(3), vt::listing_writer(), vt::console_writer()};

  explicit UncRun(Vec x0) : n(static_cast<int>(x0.size())), x(std::move(x0)) {
    std::size_t nn = static_cast<std::size_t>(std::max(n, 1));
    typsiz.assign(nn, 0.0);
    xpls.assign(nn, 777.0);
    gpls.assign(nn, 777.0);
    a.assign(nn * nn, 0.0);
    wrk.assign(nn * 8, 0.0);
    vt::dfault(n, typsiz.data(), fscale, method, iexp, msg, ndigit, itnlim, iagflg, iahflg,
               level, dlt, gradtl, stepmx, steptl);
    fpls = 777.0;
    itrmcd = 777;
  }
  int go(const vt::UncFcn& f, const vt::UncGrad& g = nullptr,
         const vt::UncHess& h = nullptr) {
    int nr = std::max(n, 1);
    return vt::optif9(nr, n, x.data(), f, g, h, typsiz.data(), fscale, method, iexp, msg, ndigit,
                      itnlim, iagflg, iahflg, level, ipr, dlt, gradtl, stepmx, steptl,
                      xpls.data(), fpls, gpls.data(), itrmcd, a.data(), wrk.data());
  }
};

// The listing (unit 3) on a temporary file for the duration of a test.
struct Listing {
  vt_test::TempDir dir;
  std::string path = dir.file("list.out");
  Listing() { vt::uopen(3, path, vt::OpenStatus::Unknown); }
  ~Listing() { vt::uclose(3); }
  std::string text() {
    vt::uclose(3);
    return vt_test::slurp(path);
  }
};

// The console, captured for the duration of a test.
struct Console {
  std::ostringstream out;
  Console() { vt::console_redirect(&out, nullptr); }
  ~Console() { vt::console_redirect(nullptr, nullptr); }
};

class Uncmin : public ::testing::Test {};

// ---------------------------------------------------------------------------
// Whole runs
// ---------------------------------------------------------------------------

struct RosenCase {
  int method, iagflg, iexp, iahflg;
};

TEST_F(Uncmin, RosenbrockFromStandardStartWithEveryMethodAndDerivativeSource) {
  const RosenCase cases[] = {
      // secant (BFGS) updates, analytic or forward-difference gradient
      {1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {1, 0, 1, 0}, {2, 0, 1, 0}, {3, 0, 1, 0},
      // finite-difference Hessian each iteration
      {1, 1, 0, 0}, {2, 1, 0, 0}, {3, 1, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0},
      // analytic Hessian (checked against finite differences first)
      {1, 1, 0, 1}, {2, 1, 0, 1}, {3, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << c.method << " iagflg " << c.iagflg
                                      << " iexp " << c.iexp << " iahflg " << c.iahflg);
    UncRun r({-1.2, 1.0});
    r.method = c.method;
    r.iagflg = c.iagflg;
    r.iexp = c.iexp;
    r.iahflg = c.iahflg;
    r.level = 0;
    int msg = c.iahflg ? r.go(rosen, rosen_g, rosen_h) : r.go(rosen, rosen_g);
    EXPECT_EQ(msg, 0);
    EXPECT_EQ(r.msg, 0);
    EXPECT_TRUE(r.itrmcd == 1 || r.itrmcd == 2) << r.itrmcd;
    EXPECT_NEAR(r.xpls[0], 1.0, 1e-4);
    EXPECT_NEAR(r.xpls[1], 1.0, 2e-4);
    EXPECT_LT(r.fpls, 1e-8);
    double f = 0.0;
    rosen(2, r.xpls.data(), f);
    EXPECT_DOUBLE_EQ(r.fpls, f);  // fpls belongs to xpls
    EXPECT_GT(r.itnlim, 0);
    EXPECT_LE(r.itnlim, 150);
    if (c.iagflg == 1) {
      double g[2];
      rosen_g(2, r.xpls.data(), g);
      EXPECT_DOUBLE_EQ(r.gpls[0], g[0]);
      EXPECT_DOUBLE_EQ(r.gpls[1], g[1]);
    }
  }
}

TEST_F(Uncmin, StartAtTheMinimumStopsWithCode1AndNoIteration) {
  UncRun r({1.0, 1.0});
  r.iagflg = 1;
  r.level = 0;
  int calls = 0;
  auto f = [&](int n, const double* x, double& v) {
    ++calls;
    rosen(n, x, v);
  };
  EXPECT_EQ(r.go(f, rosen_g), 0);
  EXPECT_EQ(r.itrmcd, 1);
  EXPECT_EQ(r.itnlim, 0);
  EXPECT_EQ(r.xpls, (Vec{1.0, 1.0}));
  EXPECT_EQ(r.fpls, 0.0);
  EXPECT_EQ(r.gpls, (Vec{0.0, 0.0}));
  EXPECT_EQ(calls, 1 + 2);  // the start value and the gradient check's forward differences
}

TEST_F(Uncmin, IterationLimitOfOneGivesCode4) {
  for (int method = 1; method <= 3; ++method) {
    UncRun r({-1.2, 1.0});
    r.method = method;
    r.iagflg = 1;
    r.level = 0;
    r.itnlim = 1;
    EXPECT_EQ(r.go(rosen, rosen_g), 0);
    EXPECT_EQ(r.itrmcd, 4) << method;
    EXPECT_EQ(r.itnlim, 1);
    // xpls is the one iterate, lower than the start (24.2).
    EXPECT_LT(r.fpls, 24.2);
    EXPECT_NE(r.xpls[0], -1.2);
  }
}

// The caller's test (ipr.ends) ends the run with code 6 at the iterate it
// was shown, with its value, after the iteration it was shown; with every
// method. A test that never says yes leaves the run as without it.
TEST_F(Uncmin, CallersTestEndsTheRunWithCode6WhereItWasShown) {
  for (int method = 1; method <= 3; ++method) {
    SCOPED_TRACE(::testing::Message() << "method " << method);
    UncRun whole({-1.2, 1.0});
    whole.method = method;
    whole.iagflg = 1;
    whole.level = 0;
    ASSERT_EQ(whole.go(rosen, rosen_g), 0);
    UncRun r({-1.2, 1.0});
    r.method = method;
    r.iagflg = 1;
    r.level = 0;
    Vec seen;
    double seen_f = 0.0;
    r.ipr.ends = [&](int it, const double* x, double f) {
      seen.assign(x, x + 2);
      seen_f = f;
      return it == 3;
    };
    ASSERT_EQ(r.go(rosen, rosen_g), 0);
    EXPECT_EQ(r.itrmcd, 6);
    EXPECT_EQ(r.itnlim, 3);
    EXPECT_EQ(r.xpls, seen);
    EXPECT_EQ(r.fpls, seen_f);
    double f = 0.0;
    rosen(2, r.xpls.data(), f);
    EXPECT_EQ(r.fpls, f);
    EXPECT_LT(f, 24.2);
    UncRun never({-1.2, 1.0});
    never.method = method;
    never.iagflg = 1;
    never.level = 0;
    never.ipr.ends = [](int, const double*, double) { return false; };
    ASSERT_EQ(never.go(rosen, rosen_g), 0);
    EXPECT_EQ(never.itrmcd, whole.itrmcd);
    EXPECT_EQ(never.itnlim, whole.itnlim);
    EXPECT_EQ(never.xpls, whole.xpls);
  }
}

TEST_F(Uncmin, WrongAnalyticGradientIsRejectedWithoutTouchingOutputs) {
  Listing lst;
  Console con;
  UncRun r({-1.2, 1.0});
  r.iagflg = 1;
  auto bad_g = [](int n, const double* x, double* g) {
    rosen_g(n, x, g);
    g[1] *= 2.0;  // second component wrong
  };
  EXPECT_EQ(r.go(rosen, bad_g), -21);
  EXPECT_EQ(r.msg, -21);
  EXPECT_EQ(r.xpls, (Vec{777.0, 777.0}));
  EXPECT_EQ(r.gpls, (Vec{777.0, 777.0}));
  EXPECT_EQ(r.fpls, 777.0);
  EXPECT_EQ(r.itrmcd, 777);
  EXPECT_EQ(r.itnlim, 150);
  // One console line per suspect component, only for component 2.
  EXPECT_EQ(con.out.str(), vt::freefmt("grdchk suspects an error in gradient ", 2) + "\n");
  // Level 1: the probable-error line, no table, no summaries.
  EXPECT_EQ(lst.text(), " grdchk    probable error in coding of analytic gradient function.\n");
}

TEST_F(Uncmin, WrongAnalyticHessianIsRejected) {
  Listing lst;
  UncRun r({-1.2, 1.0});
  r.iagflg = 1;
  r.iahflg = 1;
  r.iexp = 0;
  auto bad_h = [](int nr, int n, const double* x, double* h) {
    rosen_h(nr, n, x, h);
    h[1] += 50.0;  // off-diagonal wrong
  };
  EXPECT_EQ(r.go(rosen, rosen_g, bad_h), -22);
  EXPECT_EQ(r.xpls, (Vec{777.0, 777.0}));
  EXPECT_EQ(r.itrmcd, 777);
  EXPECT_EQ(lst.text(), " heschk    probable error in coding of analytic hessian function.\n");
}

TEST_F(Uncmin, IllegalSettingsAreRejectedWithTheirMessages) {
  struct C {
    int n;
    double gradtl;
    int itnlim, ndigit, msg;
    const char* line;
  };
  const C cases[] = {
      {0, 1e-6, 150, -1, -1, "0optchk    illegal dimension, n=    0"},
      {2, -1.0, 150, -1, -3, "0optchk    illegal tolerance.  gradtl=  -1.0000000"},
      {2, 1e-6, 0, -1, -4, "0optchk    illegal iteration limit.  itnlim=    0"},
      {2, 1e-6, 150, 0, -5, "0optchk    minimization function has no good digits.  ndigit=    0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    Listing lst;
    UncRun r(Vec(static_cast<std::size_t>(c.n), 0.5));
    r.gradtl = c.gradtl;
    r.itnlim = c.itnlim;
    r.ndigit = c.ndigit;
    int calls = 0;
    auto f = [&](int n, const double* x, double& v) {
      ++calls;
      rosen(n, x, v);
    };
    EXPECT_EQ(r.go(f), c.msg);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.itrmcd, 777);
    std::string text = lst.text();
    // The line without the trailing blanks of a G field.
    while (text.size() > 1 && text[text.size() - 2] == ' ') text.erase(text.size() - 2, 1);
    EXPECT_EQ(text, std::string(c.line) + "\n");
  }
  // An empty trace writer silences the messages whatever the level.
  Listing lst;
  UncRun r({0.5, 0.5});
  r.itnlim = 0;
  r.ipr.trace = nullptr;
  r.level = 5;
  EXPECT_EQ(r.go(rosen), -4);
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(lst.text(), "");
}

TEST_F(Uncmin, SettingsAreCompletedAsDocumented) {
  UncRun r({3.0, 4.0});
  r.typsiz = {0.0, -2.0};
  r.fscale = -5.0;
  r.method = 7;
  r.iexp = 3;
  r.iagflg = 2;
  r.iahflg = -1;
  r.level = 0;
  r.itnlim = 1;
  EXPECT_EQ(r.go(quad), 0);
  EXPECT_EQ(r.typsiz, (Vec{1.0, 2.0}));
  EXPECT_EQ(r.fscale, 5.0);
  EXPECT_EQ(r.method, 1);
  EXPECT_EQ(r.iexp, 1);
  EXPECT_EQ(r.iahflg, 0);
  EXPECT_EQ(r.ndigit, 15);
  EXPECT_EQ(r.dlt, -1.0);
  // stepmx: 1000 times the scaled length of x = (3, 4) with scaling (1, 1/2).
  EXPECT_DOUBLE_EQ(r.stepmx, 1000.0 * std::sqrt(9.0 + 4.0));
  EXPECT_DOUBLE_EQ(r.gradtl, std::cbrt(std::ldexp(1.0, -52)));
  EXPECT_DOUBLE_EQ(r.steptl, std::ldexp(1.0, -26));
}

TEST_F(Uncmin, FailedForwardDifferenceStepSwitchesToCentralDifferencesOnce) {
  // Near the minimum of x^2 the forward-difference gradient is mostly truncation
  // error, so no lower point lies along it; central differences are exact here,
  // and the retried step fails too (x is already the minimum to working accuracy).
  for (int method = 1; method <= 3; ++method) {
    SCOPED_TRACE(method);
    Listing lst;
    UncRun r({1e-9});
    r.method = method;
    r.fscale = 1e-12;
    r.level = 2;
    r.msg = 8;  // no summaries or echo: only the traces and the switch note
    auto f = [](int, const double* x, double& v) { v = x[0] * x[0]; };
    EXPECT_EQ(r.go(f), 0);
    EXPECT_EQ(r.iagflg, -1);
    EXPECT_EQ(r.itrmcd, 3);
    EXPECT_EQ(r.itnlim, 1);
    EXPECT_EQ(r.xpls[0], 1e-9);           // code 3: the previous iterate is the answer
    EXPECT_NEAR(r.gpls[0], 2e-9, 1e-15);  // with the central-difference gradient
    auto lines = vt_test::lines_of(lst.text());
    int notes = static_cast<int>(std::count(
        lines.begin(), lines.end(),
        " optdrv    shift from forward to central differences in iteration     1"));
    EXPECT_EQ(notes, 1);
  }
}

TEST_F(Uncmin, DerivativeFlagWithoutItsRoutineIsRejected) {
  struct C {
    bool gradient;  // a gradient routine is passed
    int iahflg, msg;
    const char* line;
  };
  const C cases[] = {
      {false, 0, -6, "0optdrv    gradient flag set but no gradient routine given"},
      {true, 1, -7, "0optdrv    hessian flag set but no hessian routine given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    Listing lst;
    UncRun r({-1.2, 1.0});
    r.iagflg = 1;
    r.iahflg = c.iahflg;
    r.msg = 4;  // no Hessian check
    int calls = 0;
    auto f = [&](int n, const double* x, double& v) {
      ++calls;
      rosen(n, x, v);
    };
    EXPECT_EQ(c.gradient ? r.go(f, rosen_g) : r.go(f), c.msg);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.xpls[0], 777.0);
    EXPECT_EQ(lst.text(), std::string(c.line) + "\n");
  }
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------

// Lines without trailing blanks (a G field in fixed form ends in four blanks,
// which say nothing on a listing).
std::vector<std::string> rtrimmed(const std::string& text) {
  auto lines = vt_test::lines_of(text);
  for (auto& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  return lines;
}

// The two summaries of a run of quad from the origin: one line-search step
// reaches (1, 2) with a zero gradient.
std::vector<std::string> quad_summaries() {
  return {
      "",
      vt::freefmt("RESULT - Iterate ", 0),
      "",
      vt::freefmt("Step"),
      "",
      "   0.00000       0.00000",
      "",
      vt::freefmt("X"),
      "",
      "   0.00000       0.00000",
      vt::freefmt("Function value = ", 2.5),
      "",
      vt::freefmt("Gradient vector"),
      "",
      "  -1.00000      -2.00000",
      "",
      vt::freefmt("Hessian matrix"),
      "",
      "   1.00000       0.00000",
      "   0.00000       1.00000",
  };
}
std::vector<std::string> quad_final() {
  return {
      "",
      vt::freefmt("RESULT - Iterate ", 1),
      "",
      vt::freefmt("X"),
      "",
      "   1.00000       2.00000",
      vt::freefmt("Function value = ", 0.0),
      "",
      vt::freefmt("Gradient vector"),
      "",
      "   0.00000       0.00000",
  };
}

TEST_F(Uncmin, LevelOneRunWritesTheStartAndEndSummaries) {
  Listing lst;
  UncRun r({0.0, 0.0});
  r.iagflg = 1;
  r.level = 1;
  ASSERT_EQ(r.go(quad, quad_g), 0);
  EXPECT_EQ(r.itrmcd, 1);
  auto want = quad_summaries();
  for (auto& l : quad_final()) want.push_back(l);
  EXPECT_EQ(rtrimmed(lst.text()), want);
}

TEST_F(Uncmin, LevelTwoRunTracesSettingsStepsAndTermination) {
  Listing lst;
  UncRun r({0.0, 0.0});
  r.iagflg = 1;
  r.level = 2;
  ASSERT_EQ(r.go(quad, quad_g), 0);
  std::vector<std::string> want = {
      "0optdrv    typical x",
      " optdrv          1.0000000          1.0000000",
      " optdrv    diagonal scaling matrix for x",
      " optdrv          1.0000000          1.0000000",
      " optdrv    typical f =   1.0000000",
      "0optdrv    number of good digits in fcn=   15",
      " optdrv    gradient flag  =    1   (=1 if gradient supplied)",
      " optdrv    hessian flag   =    0   (=1 if hessian supplied)",
      " optdrv    expense flag   =    1   (=1 if function expensive)",
      " optdrv    method to use=    1",
      "           1=line search",
      "           2=double dogleg",
      "           3=more-hebdon",
      " optdrv    iteration limit=  150",
      " optdrv    machine epsilon=  0.22204460E-15",
      "0optdrv    maximum step size    =   1000.0000",
      " optdrv    step tolerance       =  0.14901161E-07",
      " optdrv    gradient tolerance   =  0.60554545E-05",
      " optdrv    trust region radius  =  -1.0000000",
      " optdrv    rel noise in fcn     =  0.10000000E-14",
      " optdrv    anal-fd tolerance    =  0.10000000E-01",
      " grdchk    user gradient seems correct",
  };
  for (auto& l : quad_summaries()) want.push_back(l);
  for (const char* l : {
           "0lnsrch    newton step (p)",
           " lnsrch          1.0000000          2.0000000",
           " lnsrch    newton length =   2.2360680",
           " lnsrch    slp =            -5.0000000",
           " lnsrch    rmnlmb   =       0.74505806E-08",
           " lnsrch    almbda=   1.0000000",
           " lnsrch    new iterate (xpls)",
           " lnsrch          1.0000000          2.0000000",
           " lnsrch    f(xpls)=   0.0000000",
           "0optstp    relative gradient close to zero.",
           " optstp    current iterate is probably solution.",
       })
    want.emplace_back(l);
  for (auto& l : quad_final()) want.push_back(l);
  EXPECT_EQ(rtrimmed(lst.text()), want);

  // An empty trace silences all of it, summaries included; bit 8 of msg keeps the traces only.
  Listing quiet;
  UncRun q({0.0, 0.0});
  q.iagflg = 1;
  q.level = 2;
  q.ipr.trace = nullptr;
  ASSERT_EQ(q.go(quad, quad_g), 0);
  EXPECT_EQ(quiet.text(), "");
}

// ---------------------------------------------------------------------------
// Line search
// ---------------------------------------------------------------------------

// Calls lnsrch in one variable from x = 0 along p with g = -1 and records the
// step factors tried (the trial points are lambda p).
struct Search1 {
  std::vector<double> lambdas;
  double xpls = 0, fpls = 0;
  bool mxtake = false;
  int iretcd = -1;
  void run(const std::function<double(double)>& phi, double p, double stepmx) {
    double x = 0.0, f = phi(0.0), g = -1.0, sx = 1.0;
    auto fcn = [&](int, const double* xx, double& v) {
      lambdas.push_back(xx[0] / p);
      v = phi(xx[0]);
    };
    vt::lnsrch(1, &x, f, &g, &p, &xpls, fpls, fcn, mxtake, iretcd, stepmx, 1e-8, &sx, 0, {});
  }
};

TEST_F(Uncmin, LineSearchAcceptsTheFullStepAfterOneEvaluation) {
  // phi(t) = -t + t^2/2 has its minimum at the Newton step t = 1.
  auto phi = [](double t) { return -t + 0.5 * t * t; };
  Search1 s;
  s.run(phi, 1.0, 1000.0);
  EXPECT_EQ(s.iretcd, 0);
  EXPECT_EQ(s.lambdas, (Vec{1.0}));
  EXPECT_FALSE(s.mxtake);
  // A Newton step of (at least 0.99 of) the maximum length marks mxtake.
  Search1 m;
  m.run(phi, 1.0, 1.0);
  EXPECT_EQ(m.iretcd, 0);
  EXPECT_TRUE(m.mxtake);
}

TEST_F(Uncmin, LineSearchClampsItsBacktrackingFactors) {
  // phi(t) = -t + 100 t^3: the quadratic backtrack from phi(1) = 99 suggests
  // 1/200, below a tenth, so the second trial is exactly 0.1; phi(0.1) = 0 fails,
  // and the cubic through the two trials is phi itself, whose minimiser
  // 1/sqrt(300) = 0.0577 exceeds half of 0.1, so the third trial is 0.05.
  auto phi = [](double t) { return -t + 100.0 * t * t * t; };
  Search1 s;
  s.run(phi, 1.0, 1000.0);
  EXPECT_EQ(s.iretcd, 0);
  ASSERT_EQ(s.lambdas.size(), 3u);
  EXPECT_EQ(s.lambdas[0], 1.0);
  EXPECT_EQ(s.lambdas[1], 0.1);
  EXPECT_EQ(s.lambdas[2], 0.1 * 0.5);
  EXPECT_GT(1.0 / std::sqrt(300.0), 0.05);
}

TEST_F(Uncmin, LineSearchShrinksPastPointsWhereTheFunctionIsNotANumber) {
  // No value beyond t = 0.5: the search must shrink (to 0.1) rather than carry a
  // step factor that is not a number forever.
  auto phi = [](double t) {
    return t > 0.5 ? std::numeric_limits<double>::quiet_NaN() : -t + 0.5 * t * t;
  };
  Search1 s;
  s.run(phi, 1.0, 1000.0);
  EXPECT_EQ(s.iretcd, 0);
  EXPECT_EQ(s.lambdas, (Vec{1.0, 0.1}));
}

TEST_F(Uncmin, LineSearchGivesUpBelowTheSmallestStep) {
  // An increasing function: no lower point along p.
  auto phi = [](double t) { return t * t + 1e-3 * t; };
  Search1 s;
  s.run(phi, 1.0, 1000.0);
  EXPECT_EQ(s.iretcd, 1);
  EXPECT_LT(s.lambdas.back(), 1e-8);  // steptl / rln with rln = 1
}

// ---------------------------------------------------------------------------
// Trust-region steps
// ---------------------------------------------------------------------------

// Model Hessian H = [[4, 1], [1, 3]], gradient g = (4, 2), unit scaling.
struct Model2 {
  double h[4] = {4.0, 1.0, 1.0, 3.0};
  double g[2] = {4.0, 2.0};
  double sx[2] = {1.0, 1.0};
  double a[4], udiag[2], p[2];
  Model2() {
    std::copy(h, h + 4, a);
    vt::chlhsn(2, 2, a, vt::r8_epsilon(), sx, udiag);
    double b[2] = {-g[0], -g[1]};
    vt::lltslv(2, 2, a, p, b);
  }
  double gHg() const {
    return g[0] * (h[0] * g[0] + h[2] * g[1]) + g[1] * (h[1] * g[0] + h[3] * g[1]);
  }
  double gg() const { return g[0] * g[0] + g[1] * g[1]; }
};

TEST_F(Uncmin, DoglegWithoutRadiusTakesTheCauchyStep) {
  Model2 m;
  // Newton step -H^-1 g = (-10, -4)/11.
  EXPECT_NEAR(m.p[0], -10.0 / 11.0, 1e-14);
  EXPECT_NEAR(m.p[1], -4.0 / 11.0, 1e-14);
  double rnwtln = std::hypot(m.p[0], m.p[1]);
  // Cauchy point: -(g'g / g'Hg) g, of length |g|^3 / g'Hg.
  double cauchy = m.gg() / m.gHg();
  double clen = std::pow(m.gg(), 1.5) / m.gHg();
  ASSERT_GT(rnwtln, clen);
  for (double stepmx : {1000.0, 0.5}) {
    SCOPED_TRACE(stepmx);
    double dlt = -1.0, cln = 0, eta = 0, ssd[2], v[2], sc[2];
    bool nwtake = true, fstdog = true;
    vt::dogstp(2, 2, m.g, m.a, m.p, m.sx, rnwtln, dlt, nwtake, fstdog, ssd, v, cln, eta, sc,
               stepmx, 0, {});
    EXPECT_NEAR(cln, clen, 1e-13);
    EXPECT_NEAR(dlt, std::min(clen, stepmx), 1e-13);
    EXPECT_FALSE(nwtake);
    EXPECT_FALSE(fstdog);
    double scale = std::min(clen, stepmx) / clen;
    EXPECT_NEAR(sc[0], -scale * cauchy * m.g[0], 1e-13);
    EXPECT_NEAR(sc[1], -scale * cauchy * m.g[1], 1e-13);
  }
}

TEST_F(Uncmin, DoglegStepsBetweenCauchyAndNewtonHaveTheRadiusAsLength) {
  Model2 m;
  double rnwtln = std::hypot(m.p[0], m.p[1]);
  double dlt = -1.0, cln = 0, eta = 0, ssd[2], v[2], sc[2];
  bool nwtake = false, fstdog = true;
  vt::dogstp(2, 2, m.g, m.a, m.p, m.sx, rnwtln, dlt, nwtake, fstdog, ssd, v, cln, eta, sc, 1e3,
             0, {});
  // A radius between the Cauchy length and eta times the Newton length.
  dlt = 0.5 * (cln + eta * rnwtln);
  double want = dlt;
  vt::dogstp(2, 2, m.g, m.a, m.p, m.sx, rnwtln, dlt, nwtake, fstdog, ssd, v, cln, eta, sc, 1e3,
             0, {});
  EXPECT_NEAR(std::hypot(sc[0], sc[1]), want, 1e-13);
  // On the segment from the Cauchy point to eta times the Newton step.
  double t = (sc[0] - ssd[0]) / (eta * m.p[0] - ssd[0]);
  EXPECT_GT(t, 0.0);
  EXPECT_LT(t, 1.0);
  EXPECT_NEAR(sc[1], ssd[1] + t * (eta * m.p[1] - ssd[1]), 1e-13);
  // A radius at least the Newton length takes the Newton step and shrinks to it.
  dlt = 2.0 * rnwtln;
  vt::dogstp(2, 2, m.g, m.a, m.p, m.sx, rnwtln, dlt, nwtake, fstdog, ssd, v, cln, eta, sc, 1e3,
             0, {});
  EXPECT_TRUE(nwtake);
  EXPECT_EQ(dlt, rnwtln);
  EXPECT_EQ(sc[0], m.p[0]);
}

TEST_F(Uncmin, HookStepTakesTheNewtonStepWhenShortEnough) {
  Model2 m;
  double rnwtln = std::hypot(m.p[0], m.p[1]);
  struct C {
    double dlt, dlt_after;
  };
  // Newton whenever rnwtln <= 1.5 dlt; the radius never grows past rnwtln.
  const C cases[] = {{10.0, rnwtln}, {rnwtln / 1.4, rnwtln / 1.4}};
  for (const auto& c : cases) {
    double dlt = c.dlt, amu = 0.7, phi = 0, phip0 = 0, phip = 0, sc[2], wrk[2];
    bool fstime = true, nwtake = false;
    vt::hookst(2, 2, m.g, m.a, m.udiag, m.p, m.sx, rnwtln, dlt, amu, 0.0, phi, phip0, phip,
               fstime, sc, nwtake, wrk, vt::r8_epsilon(), 0, {});
    EXPECT_TRUE(nwtake);
    EXPECT_EQ(amu, 0.0);
    EXPECT_EQ(dlt, c.dlt_after);
    EXPECT_EQ(sc[0], m.p[0]);
    EXPECT_EQ(sc[1], m.p[1]);
  }
}

TEST_F(Uncmin, HookStepInsideTheRadiusSolvesTheShiftedSystem) {
  Model2 m;
  double rnwtln = std::hypot(m.p[0], m.p[1]);
  double dlt = 0.3 * rnwtln, amu = 0, phi = 0, phip0 = 0, phip = 0, sc[2], wrk[2];
  bool fstime = true, nwtake = true;
  vt::hookst(2, 2, m.g, m.a, m.udiag, m.p, m.sx, rnwtln, dlt, amu, 0.0, phi, phip0, phip, fstime,
             sc, nwtake, wrk, vt::r8_epsilon(), 0, {});
  EXPECT_FALSE(nwtake);
  EXPECT_GT(amu, 0.0);
  double len = std::hypot(sc[0], sc[1]);
  EXPECT_GE(len, 0.75 * dlt);
  EXPECT_LE(len, 1.5 * dlt);
  // (H + amu I) sc = -g
  EXPECT_NEAR((m.h[0] + amu) * sc[0] + m.h[2] * sc[1], -m.g[0], 1e-12);
  EXPECT_NEAR(m.h[1] * sc[0] + (m.h[3] + amu) * sc[1], -m.g[1], 1e-12);
  // H itself is still in udiag and above the diagonal.
  EXPECT_EQ(m.udiag[0], 4.0);
  EXPECT_EQ(m.udiag[1], 3.0);
  EXPECT_EQ(m.a[2], 1.0);
}

TEST_F(Uncmin, TrustRegionUpdateDoublesOnlyShortOfTheMaximumStep) {
  // A quadratic whose model is exact: the prediction always matches.
  Model2 m;
  auto fq = [&m](int, const double* x, double& f) {
    f = m.g[0] * x[0] + m.g[1] * x[1] +
        0.5 * (m.h[0] * x[0] * x[0] + 2.0 * m.h[1] * x[0] * x[1] + m.h[3] * x[1] * x[1]);
  };
  double x[2] = {0.0, 0.0};
  double sc[2] = {-0.1, -0.05};  // a short descent step
  struct C {
    double dlt, stepmx;
    bool nwtake;
    int iretcd;
    double dlt_after;
    bool mxtake;
  };
  const C cases[] = {
      {0.2, 10.0, false, 3, 0.4, false},   // doubled
      {0.2, 0.3, false, 3, 0.3, false},    // doubled, capped at stepmx
      {0.2, 10.0, true, 0, 0.4, false},    // Newton step: accepted, radius doubled for next
      {0.2, 0.2, false, 0, 0.2, true},     // at stepmx: accepted with mxtake
  };
  for (const auto& c : cases) {
    double dlt = c.dlt, fplsp = 0, fpls = 0, xpls[2], xplsp[2];
    int iretcd = 4;
    bool mxtake = false;
    vt::tregup(2, 2, x, 0.0, m.g, m.a, fq, sc, m.sx, c.nwtake, c.stepmx, 1e-8, dlt, iretcd,
               xplsp, fplsp, xpls, fpls, mxtake, 0, {}, 3, m.udiag);
    EXPECT_EQ(iretcd, c.iretcd);
    EXPECT_DOUBLE_EQ(dlt, c.dlt_after);
    EXPECT_EQ(mxtake, c.mxtake);
  }
}

// ---------------------------------------------------------------------------
// Model Hessian
// ---------------------------------------------------------------------------

// The BFGS update H + y y'/s'y - H s s' H / s'Hs of a 3 x 3 matrix (full storage).
std::vector<double> bfgs(const std::vector<double>& h, const double* s, const double* y) {
  double hs[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) hs[i] += h[j * 3 + i] * s[j];
  double sy = s[0] * y[0] + s[1] * y[1] + s[2] * y[2];
  double shs = s[0] * hs[0] + s[1] * hs[1] + s[2] * hs[2];
  std::vector<double> out(h);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[j * 3 + i] += y[i] * y[j] / sy - hs[i] * hs[j] / shs;
  return out;
}

const std::vector<double> kH0 = {4.0, 1.0, 0.5, 1.0, 3.0, 0.2, 0.5, 0.2, 2.0};
const double kX[3] = {0.0, 0.0, 0.0};
const double kG[3] = {1.0, -1.0, 0.5};
const double kXp[3] = {0.3, -0.2, 0.1};

TEST_F(Uncmin, SecantUpdatesMatchTheBfgsFormula) {
  const double gp[3] = {2.5, -1.3, 0.4};  // s'y > 0, y far from H s
  double s[3], y[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = kXp[i] - kX[i];
    y[i] = gp[i] - kG[i];
  }
  const double eps = vt::r8_epsilon();
  for (int itncnt : {2, 1}) {
    SCOPED_TRACE(itncnt);
    // On the first iteration the matrix is first scaled by s'y / s'Hs.
    std::vector<double> h0 = kH0;
    if (itncnt == 1) {
      double hs[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) hs[i] += kH0[j * 3 + i] * s[j];
      double gam = (s[0] * y[0] + s[1] * y[1] + s[2] * y[2]) /
                   (s[0] * hs[0] + s[1] * hs[1] + s[2] * hs[2]);
      for (auto& v : h0) v *= gam;
    }
    auto want = bfgs(h0, s, y);

    // Unfactored: H in udiag and the upper triangle, result in the lower triangle.
    std::vector<double> a = kH0;
    double udiag[3] = {kH0[0], kH0[4], kH0[8]};
    for (int i = 0; i < 3; ++i) a[i * 3 + i] = -99.0;  // diagonal comes from udiag
    double w1[3], w2[3], w3[3];
    bool noupdt = false;
    vt::secunf(3, 3, kX, kG, a.data(), udiag, kXp, gp, eps, itncnt, 1e-15, 1, noupdt, w1, w2, w3);
    for (int j = 0; j < 3; ++j)
      for (int i = j; i < 3; ++i) EXPECT_NEAR(a[j * 3 + i], want[j * 3 + i], 1e-12);
    EXPECT_FALSE(noupdt);

    // Factored: L L' of the result.
    std::vector<double> l = kH0;
    double sx[3] = {1, 1, 1}, ud[3], w4[3];
    vt::chlhsn(3, 3, l.data(), eps, sx, ud);
    noupdt = false;
    vt::secfac(3, 3, kX, kG, l.data(), kXp, gp, eps, itncnt, 1e-15, 1, noupdt, w1, w2, w3, w4);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) {
        double llt = 0.0;
        for (int k = 0; k <= j; ++k) llt += l[k * 3 + i] * l[k * 3 + j];
        EXPECT_NEAR(llt, want[j * 3 + i], 1e-12) << i << "," << j;
      }
  }
}

TEST_F(Uncmin, SecantUpdatesAreSkippedWhenCurvatureIsNotPositive) {
  const double gp[3] = {0.7, -0.8, 0.4};  // y = (-0.3, 0.2, -0.1) = -s: s'y < 0
  const double eps = vt::r8_epsilon();
  double w1[3], w2[3], w3[3], w4[3];
  std::vector<double> a = kH0;
  double udiag[3] = {kH0[0], kH0[4], kH0[8]};
  bool noupdt = false;
  vt::secunf(3, 3, kX, kG, a.data(), udiag, kXp, gp, eps, 1, 1e-15, 1, noupdt, w1, w2, w3);
  EXPECT_EQ(a, kH0);  // the kept Hessian, unchanged and unscaled
  EXPECT_TRUE(noupdt);  // the first-update scaling is still to come

  std::vector<double> l = kH0;
  double sx[3] = {1, 1, 1}, ud[3];
  vt::chlhsn(3, 3, l.data(), eps, sx, ud);
  std::vector<double> before = l;
  noupdt = false;
  vt::secfac(3, 3, kX, kG, l.data(), kXp, gp, eps, 2, 1e-15, 1, noupdt, w1, w2, w3, w4);
  EXPECT_EQ(l, before);
}

TEST_F(Uncmin, PerturbedCholeskyFactorsPositiveDefiniteMatricesExactly) {
  const double eps = vt::r8_epsilon();
  // Positive definite, with scaling: L L' = H, H kept in udiag and above the diagonal.
  std::vector<double> a = kH0;
  double sx[3] = {2.0, 0.5, 1.0}, udiag[3];
  vt::chlhsn(3, 3, a.data(), eps, sx, udiag);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(udiag[i], kH0[i * 3 + i], 1e-14);
    for (int j = 0; j <= i; ++j) {
      double llt = 0.0;
      for (int k = 0; k <= j; ++k) llt += a[k * 3 + i] * a[k * 3 + j];
      EXPECT_NEAR(llt, kH0[j * 3 + i], 1e-13);
      if (j < i) {
        EXPECT_NEAR(a[i * 3 + j], kH0[j * 3 + i], 1e-14);
      }
    }
  }
}

TEST_F(Uncmin, PerturbedCholeskyShiftsAnIndefiniteMatrix) {
  // Eigenvalues -1 and 3: the factor is of H + mu I with mu > 1.
  double a[4] = {1.0, 2.0, 2.0, 1.0};
  double sx[2] = {1.0, 1.0}, udiag[2];
  vt::chlhsn(2, 2, a, vt::r8_epsilon(), sx, udiag);
  double l11 = a[0], l21 = a[1], l22 = a[3];
  double mu = l11 * l11 - 1.0;
  EXPECT_GT(mu, 1.0);
  EXPECT_NEAR(l11 * l21, 2.0, 1e-13);
  EXPECT_NEAR(l21 * l21 + l22 * l22, 1.0 + mu, 1e-12);
  EXPECT_NEAR(udiag[0], 1.0 + mu, 1e-13);
  EXPECT_NEAR(udiag[1], 1.0 + mu, 1e-13);
  EXPECT_EQ(a[2], 2.0);
}

TEST_F(Uncmin, QrUpdateGivesTheFactorOfTheRankOneChange) {
  // R upper triangular; R+' R+ must equal (R + u v')'(R + u v').
  const double r0[9] = {2.0, 0, 0, 0.5, 1.5, 0, -1.0, 0.3, 3.0};
  const double us[2][3] = {{0.4, -0.7, 0.2}, {0.0, 1.0, 0.0}};  // second: exchanges rows
  const double v[3] = {1.0, 0.5, -2.0};
  for (const auto& u0 : us) {
    double r[9], u[3] = {u0[0], u0[1], u0[2]};
    std::copy(r0, r0 + 9, r);
    double m[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[j * 3 + i] = r0[j * 3 + i] + u0[i] * v[j];
    vt::qrupdt(3, 3, r, u, v);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double want = 0.0, got = 0.0;
        for (int k = 0; k < 3; ++k) {
          want += m[i * 3 + k] * m[j * 3 + k];
          if (k <= i && k <= j) got += r[i * 3 + k] * r[j * 3 + k];
        }
        EXPECT_NEAR(got, want, 1e-12) << i << "," << j;
      }
    EXPECT_NEAR(r[1], 0.0, 1e-15);  // triangular again below the diagonal
    EXPECT_NEAR(r[2], 0.0, 1e-15);
    EXPECT_NEAR(r[5], 0.0, 1e-15);
  }
}

// ---------------------------------------------------------------------------
// Finite differences
// ---------------------------------------------------------------------------

// f = exp(x1) + x1 x2^2 + sin(x2), with its gradient and Hessian.
void fsmooth(int, const double* x, double& f) {
  f = std::exp(x[0]) + x[0] * x[1] * x[1] + std::sin(x[1]);
}
void gsmooth(int, const double* x, double* g) {
  g[0] = std::exp(x[0]) + x[1] * x[1];
  g[1] = 2.0 * x[0] * x[1] + std::cos(x[1]);
}

TEST_F(Uncmin, FiniteDifferencesAgreeWithAnalyticDerivatives) {
  double x[2] = {0.3, -1.7}, sx[2] = {1.0, 0.5};
  const double rnf = 1e-15;
  double f0 = 0.0;
  fsmooth(2, x, f0);
  double g[2];
  gsmooth(2, x, g);
  const double h[4] = {std::exp(0.3), 2.0 * -1.7, 2.0 * -1.7, 2.0 * 0.3 - std::sin(-1.7)};

  double gf[2], fhat;
  vt::UncVecFcn fv = [](int n, const double* xx, double* v) { fsmooth(n, xx, v[0]); };
  vt::fstofd(1, 1, 2, x, fv, &f0, gf, sx, rnf, &fhat, 1);
  double gc[2];
  vt::fstocd(2, x, fsmooth, sx, rnf, gc);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(gf[i], g[i], 1e-6);
    EXPECT_NEAR(gc[i], g[i], 1e-9);
  }

  double hg[4] = {0, -5, -5, 0}, wrk[2];
  vt::UncVecFcn gv = [](int n, const double* xx, double* v) { gsmooth(n, xx, v); };
  vt::fstofd(2, 2, 2, x, gv, g, hg, sx, rnf, wrk, 3);
  double hf[4] = {0, -5, -5, 0}, st[2], nb[2];
  vt::sndofd(2, 2, x, fsmooth, f0, hf, sx, rnf, st, nb);
  for (int k : {0, 1, 3}) {  // lower triangle
    EXPECT_NEAR(hg[k], h[k], 1e-6);
    EXPECT_NEAR(hf[k], h[k], 1e-4);
  }
  EXPECT_EQ(x[0], 0.3);  // the point is restored
  EXPECT_EQ(x[1], -1.7);
}

TEST_F(Uncmin, FdhessReturnsTheUpperTriangleOfAQuadraticsHessian) {
  const double q[9] = {3.0, 1.0, 0.5, 1.0, 2.0, 0.3, 0.5, 0.3, 4.0};
  const double b[3] = {0.2, -1.0, 0.7};
  int calls = 0;
  auto fq = [&](int, const double* x, double& f) {
    ++calls;
    f = 0.0;
    for (int i = 0; i < 3; ++i) {
      f += b[i] * x[i];
      for (int j = 0; j < 3; ++j) f += 0.5 * x[i] * q[j * 3 + i] * x[j];
    }
  };
  const double x[3] = {1.0, -3.0, 0.5};
  const double typx[3] = {1.0, 1.0, 1.0};
  double fval = 0.0;
  fq(3, x, fval);
  calls = 0;
  double h[9], step[3], fw[3];
  std::fill(h, h + 9, 12345.0);
  vt::fdhess(3, x, fval, fq, h, 3, step, fw, 12, typx);
  EXPECT_EQ(calls, 3 * (3 + 3) / 2);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (i <= j) {
        EXPECT_NEAR(h[j * 3 + i], q[j * 3 + i], 1e-5 * std::fabs(q[j * 3 + i])) << i << "," << j;
      } else {
        EXPECT_EQ(h[j * 3 + i], 12345.0);  // the lower triangle is left alone
      }
    }
  // x2 = -3 with typx 1: the step comes from typx (1e-4), not from |x2|.
  EXPECT_NEAR(step[1], 1e-4, 1e-12);
  EXPECT_NEAR(step[0], 1e-4, 1e-12);
}

TEST_F(Uncmin, FdhessOfRosenbrockAtItsMinimum) {
  const double x[2] = {1.0, 1.0}, typx[2] = {1.0, 1.0};
  double h[4] = {0, 0, 0, 0}, step[2], fw[2];
  vt::fdhess(2, x, 0.0, rosen, h, 2, step, fw, 12, typx);
  EXPECT_NEAR(h[0], 802.0, 0.5);
  EXPECT_NEAR(h[2], -400.0, 0.5);
  EXPECT_NEAR(h[3], 200.0, 0.5);
}

}  // namespace
