// Recursive quadratic programming minimiser: problems with known minima
// (Rosenbrock's function, bound-constrained quadratics with closed-form
// solutions, linear and nonlinear constraints), the bound preparation, the
// defaults, the limits and the console trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/units.h"
#include "numeric/psqp.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int32_t>;

struct Console {
  std::ostringstream out;
  Console() { vt::console_redirect(&out, nullptr); }
  ~Console() { vt::console_redirect(nullptr, nullptr); }
};

// One run with its arrays; the callbacks default to ones that fail the test.
struct PsqpRun {
  int nf, nb = 0, nc = 0;
  Vec x, xl, xu, cf, cl, cu;
  IVec ix, ic;
  IVec ipar = IVec(6, 0);
  Vec rpar = Vec(5, 0.0);
  double f = 0.0, gmax = 0.0, cmax = 0.0;
  int iterm = 0;
  double first_step = 0.0;
  vt::psqp_callbacks cb;
  vt::psqp_stat_rec stat;  // the counters of the run
  explicit PsqpRun(Vec x0) : nf(static_cast<int>(x0.size())), x(std::move(x0)) {
    xl = xu = Vec(x.size(), 0.0);
    ix = IVec(x.size(), 0);
    cb.con = [](int, int, const double*, double&) { ADD_FAILURE() << "con called"; };
    cb.dcon = [](int, int, const double*, double*) { ADD_FAILURE() << "dcon called"; };
    cb.trace = vt::console_writer();  // as the estimation stage passes it
  }
  void go(int iprnt = 0) {
    cf.resize(static_cast<std::size_t>(nc) + 1);
    cl.resize(std::max<std::size_t>(cl.size(), 1));
    cu.resize(std::max<std::size_t>(cu.size(), 1));
    ic.resize(std::max<std::size_t>(ic.size(), 1));
    vt::psqpn(nf, nb, nc, x.data(), ix.data(), xl.data(), xu.data(), cf.data(), ic.data(),
              cl.data(), cu.data(), ipar.data(), rpar.data(), f, gmax, cmax, iprnt, iterm, cb, stat, first_step);
  }
};

void rosen(PsqpRun& r) {
  r.cb.obj = [](int, const double* x, double& f) {
    const double a = x[1] - x[0] * x[0], b = 1.0 - x[0];
    f = 100.0 * a * a + b * b;
  };
  r.cb.dobj = [](int, const double* x, double* g) {
    const double a = x[1] - x[0] * x[0];
    g[0] = -400.0 * x[0] * a - 2.0 * (1.0 - x[0]);
    g[1] = 200.0 * a;
  };
}

bool regular(int iterm) { return iterm >= 1 && iterm <= 8; }

// Rosenbrock's function from the classic start, with both variable-metric
// updates and both curvature-failure actions: minimum 0 at (1, 1).
TEST(Psqp, RosenbrockReachesItsMinimum) {
  for (int met : {1, 2})
    for (int mec : {1, 2}) {
      PsqpRun r({-1.2, 1.0});
      rosen(r);
      r.ipar[4] = met;
      r.ipar[5] = mec;
      r.go();
      SCOPED_TRACE("met " + std::to_string(met) + " mec " + std::to_string(mec));
      EXPECT_TRUE(regular(r.iterm)) << r.iterm;
      EXPECT_NEAR(r.x[0], 1.0, 1e-5);
      EXPECT_NEAR(r.x[1], 1.0, 1e-5);
      EXPECT_LT(r.f, 1e-10);
      EXPECT_DOUBLE_EQ(r.cf[0], r.f);  // no general constraints: CF(1) is the objective
      EXPECT_GT(r.stat.NIT, 5);
      EXPECT_GE(r.stat.NFV, r.stat.NIT);
      EXPECT_EQ(r.stat.NHESS, 0);
    }
}

// All parameters 0: the defaults are used and written back.
// The first step from the identity Hessian is as long as the gradient; with
// a first-step bound the first trial point lies within it of the start. A
// steep quadratic (curvature 1000, minimum at (1, 2)) from the origin, where
// the gradient is 2236 long: the minimum is reached either way.
TEST(Psqp, FirstStepBoundKeepsTheFirstTrialPointNearTheStart) {
  for (const double bound : {0.0, 1.0}) {
    SCOPED_TRACE("first step bound " + std::to_string(bound));
    PsqpRun r({0.0, 0.0});
    std::vector<Vec> points;
    r.cb.obj = [&points](int, const double* x, double& f) {
      points.push_back({x[0], x[1]});
      f = 500.0 * ((x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 2.0) * (x[1] - 2.0));
    };
    r.cb.dobj = [](int, const double* x, double* g) {
      g[0] = 1000.0 * (x[0] - 1.0);
      g[1] = 1000.0 * (x[1] - 2.0);
    };
    r.first_step = bound;
    r.go();
    ASSERT_GE(points.size(), 2u);
    const double first = std::hypot(points[1][0], points[1][1]);
    if (bound > 0.0) {
      EXPECT_LE(first, bound * (1.0 + 1e-12));
    } else {
      EXPECT_NEAR(first, 1000.0 * std::sqrt(5.0), 1e-6);
    }
    EXPECT_TRUE(regular(r.iterm)) << r.iterm;
    EXPECT_NEAR(r.x[0], 1.0, 1e-5);
    EXPECT_NEAR(r.x[1], 2.0, 1e-5);
  }
}

TEST(Psqp, DefaultsAreWrittenBack) {
  PsqpRun r({-1.2, 1.0});
  rosen(r);
  r.go();
  EXPECT_EQ(r.ipar, (IVec{1000, 2000, 0, 0, 1, 2}));
  EXPECT_EQ(r.rpar, (Vec{1e16, 1e-16, 1e-6, 1e-6, 1e-4}));
}

// sum w_i (x_i - a_i)^2 in a box: the minimum is each a_i clamped to its bounds.
TEST(Psqp, BoundedQuadraticHasTheClampedMinimum) {
  const Vec a{2.0, -3.0, 0.5, 4.0, -1.0, 0.25};
  const Vec w{1.0, 10.0, 0.1, 3.0, 1.0, 100.0};
  PsqpRun r({0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  r.nb = 6;
  r.ix = {3, 3, 3, 1, 2, 0};
  r.xl = {-1.0, -1.0, -1.0, 5.0, 0.0, 0.0};
  r.xu = {1.0, 1.0, 1.0, 0.0, -0.5, 0.0};
  const Vec want{1.0, -1.0, 0.5, 5.0, -1.0, 0.25};
  r.cb.obj = [&](int n, const double* x, double& f) {
    f = 0.0;
    for (int i = 0; i < n; ++i) f += w[i] * (x[i] - a[i]) * (x[i] - a[i]);
  };
  r.cb.dobj = [&](int n, const double* x, double* g) {
    for (int i = 0; i < n; ++i) g[i] = 2.0 * w[i] * (x[i] - a[i]);
  };
  r.go();
  EXPECT_TRUE(regular(r.iterm)) << r.iterm;
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.x[i], want[i], 1e-5) << i;  // gradient tolerance 1e-6, weights >= 0.1
  // Active bounds are marked negative on return, the free ones are not.
  EXPECT_LT(r.ix[0], 0);
  EXPECT_LT(r.ix[1], 0);
  EXPECT_EQ(r.ix[2], 3);
  EXPECT_LT(r.ix[3], 0);
}

// Start points outside their bounds are moved onto them before the first
// evaluation; a box with XL >= XU fixes the variable where it starts.
TEST(Psqp, StartPointAndFixedVariables) {
  PsqpRun r({-5.0, 9.0, 7.0, 3.0});
  r.nb = 4;
  r.ix = {1, 2, 3, 5};
  r.xl = {-1.0, 0.0, 2.0, 0.0};
  r.xu = {0.0, 1.0, 1.0, 0.0};  // variable 3: XL > XU
  Vec first;
  r.cb.obj = [&](int n, const double* x, double& f) {
    if (first.empty()) first.assign(x, x + n);
    f = 0.0;
    for (int i = 0; i < n; ++i) f += (x[i] - 0.5) * (x[i] - 0.5);
  };
  r.cb.dobj = [](int n, const double* x, double* g) {
    for (int i = 0; i < n; ++i) g[i] = 2.0 * (x[i] - 0.5);
  };
  r.go();
  EXPECT_EQ(first, (Vec{-1.0, 1.0, 7.0, 3.0}));
  EXPECT_TRUE(regular(r.iterm)) << r.iterm;
  EXPECT_NEAR(r.x[0], 0.5, 1e-7);
  EXPECT_NEAR(r.x[1], 0.5, 1e-7);
  EXPECT_EQ(r.x[2], 7.0);  // fixed outside its bounds
  EXPECT_EQ(r.x[3], 3.0);
  EXPECT_EQ(r.xu[2], 2.0);
  EXPECT_EQ(r.xl[3], 3.0);
  EXPECT_EQ(r.xu[3], 3.0);
}

// The iteration limit ends the run with 11 and NIT at the limit.
TEST(Psqp, IterationLimit) {
  PsqpRun r({-1.2, 1.0});
  rosen(r);
  r.ipar[0] = 3;
  r.go();
  EXPECT_EQ(r.iterm, 11);
  EXPECT_EQ(r.stat.NIT, 3);
}

// The caller's test ends the run with 13 at the iterate it was shown (its
// value the run's f), after the iteration it was shown; a test that never
// says yes leaves the run as without it.
TEST(Psqp, CallersTestEndsTheRunWhereItWasShown) {
  PsqpRun whole({-1.2, 1.0});
  rosen(whole);
  whole.go();
  for (const int at : {1, 4}) {
    SCOPED_TRACE("ended after iteration " + std::to_string(at));
    PsqpRun r({-1.2, 1.0});
    rosen(r);
    int asked = 0;
    Vec seen;
    double seen_f = 0.0;
    r.cb.ends = [&](int n, const double* x, double f) {
      ++asked;
      seen.assign(x, x + n);
      seen_f = f;
      return asked == at;
    };
    r.go();
    EXPECT_EQ(r.iterm, 13);
    EXPECT_EQ(asked, at);
    EXPECT_EQ(r.stat.NIT, at);
    EXPECT_EQ(r.x, seen);
    EXPECT_EQ(r.f, seen_f);
    double f = 0.0;
    r.cb.obj(2, r.x.data(), f);
    EXPECT_EQ(r.f, f);
  }
  PsqpRun never({-1.2, 1.0});
  rosen(never);
  int asked = 0;
  never.cb.ends = [&](int, const double*, double) { return ++asked < 0; };
  never.go();
  EXPECT_EQ(never.iterm, whole.iterm);
  EXPECT_EQ(never.x, whole.x);
  EXPECT_EQ(never.stat.NIT, whole.stat.NIT);
  EXPECT_GE(asked, whole.stat.NIT - 1);
}

// General constraints with closed-form solutions:
//   min x1^2 + x2^2 with x1 + x2 >= 1          -> (0.5, 0.5)
//   the same with x1 + x2 = 1, from (3, 4)     -> (0.5, 0.5)
//   min x1 + x2 with x1^2 + x2^2 <= 2          -> (-1, -1)
TEST(Psqp, GeneralConstraints) {
  struct Case {
    bool linear;
    int type;
    double cl, cu;
    Vec x0, want;
  };
  const Case cases[] = {
      {true, 1, 1.0, 0.0, {0.0, 0.0}, {0.5, 0.5}},
      {true, 5, 1.0, 0.0, {3.0, 4.0}, {0.5, 0.5}},
      {false, 2, 0.0, 2.0, {0.5, 0.2}, {-1.0, -1.0}},
  };
  for (const Case& c : cases) {
    PsqpRun r(c.x0);
    r.nc = 1;
    r.ic = {c.type};
    r.cl = {c.cl};
    r.cu = {c.cu};
    if (c.linear) {
      r.cb.obj = [](int, const double* x, double& f) { f = x[0] * x[0] + x[1] * x[1]; };
      r.cb.dobj = [](int, const double* x, double* g) {
        g[0] = 2.0 * x[0];
        g[1] = 2.0 * x[1];
      };
      r.cb.con = [](int, int, const double* x, double& v) { v = x[0] + x[1]; };
      r.cb.dcon = [](int, int, const double*, double* g) { g[0] = g[1] = 1.0; };
    } else {
      r.cb.obj = [](int, const double* x, double& f) { f = x[0] + x[1]; };
      r.cb.dobj = [](int, const double*, double* g) { g[0] = g[1] = 1.0; };
      r.cb.con = [](int, int, const double* x, double& v) { v = x[0] * x[0] + x[1] * x[1]; };
      r.cb.dcon = [](int, int, const double* x, double* g) {
        g[0] = 2.0 * x[0];
        g[1] = 2.0 * x[1];
      };
    }
    r.go();
    SCOPED_TRACE(c.type);
    EXPECT_TRUE(regular(r.iterm)) << r.iterm;
    EXPECT_NEAR(r.x[0], c.want[0], 1e-6);
    EXPECT_NEAR(r.x[1], c.want[1], 1e-6);
    EXPECT_LE(r.cmax, 1e-6);
    EXPECT_DOUBLE_EQ(r.cf[1], r.f);
  }
}

// IPRNT = -2: entry line, one line per iteration, exit line, final line, X lines.
TEST(Psqp, ConsoleTrace) {
  PsqpRun r({0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  r.cb.obj = [](int n, const double* x, double& f) {
    f = 0.0;
    for (int i = 0; i < n; ++i) f += (x[i] - 1.0) * (x[i] - 1.0);
  };
  r.cb.dobj = [](int n, const double* x, double* g) {
    for (int i = 0; i < n; ++i) g[i] = 2.0 * (x[i] - 1.0);
  };
  Console con;
  r.go(-2);
  std::istringstream in(con.out.str());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], " ENTRY TO PSQP :");
  EXPECT_EQ(lines[1].rfind(" NIT=   0  NFV=   1  NFG=   1  F=", 0), 0u) << lines[1];
  const std::size_t n = lines.size();
  EXPECT_EQ(lines[n - 4], " EXIT FROM PSQP :");
  EXPECT_NE(lines[n - 3].find("ITERM=  4"), std::string::npos) << lines[n - 3];
  // G14.7 fields with one blank between them (none after the last of a line).
  EXPECT_EQ(lines[n - 2], " X=  1.000000       1.000000       1.000000       1.000000       1.000000    ");
  EXPECT_EQ(lines[n - 1], "     1.000000       1.000000    ");
  // One line at the start of every iteration between the entry and exit lines.
  EXPECT_EQ(static_cast<int>(n) - 5, r.stat.NIT);
}

}  // namespace
