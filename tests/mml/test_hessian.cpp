// Standard errors from the numerical Hessian: a closed form, Hessians computed here
// by central second differences of the objective, the spread of estimates over
// simulated replications, constraints, a singular model and the debug dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/units.h"
#include "mml/hessian.h"
#include "mml/lbfgsb.h"
#include "model/likelihood.h"
#include "model/param.h"
#include "mml_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt;
using Mat = std::vector<std::vector<double>>;

// Binary items (2PL layout, C = 2) in one group on D dimensions (the grid: nq
// nodes on [-4, 4]), and the listing lines.
struct Fixture {
  mmlt::Fit fit;
  std::vector<double> x;
  iymat IY;
  dymat DY;

  Fixture(int ni, int D = 1, int nq = 15) {
    fit.m = mmlt::base(ni, 2, D, nq, 4.0);
    for (int i = 1; i <= ni; ++i) {
      fit.m.type[static_cast<std::size_t>(i - 1)] = ItemKind::two_pl;
      fit.m.ncat[static_cast<std::size_t>(i - 1)] = 2;
    }
    fit.opt.binary = true;
  }
  const IrtModel& model() const { return fit.m; }

  // A new free parameter with value v; returns its code.
  int code(double v) {
    x.push_back(v);
    fit.m.npar = static_cast<int>(x.size());
    return fit.m.npar;
  }
  void set_b(int i, int c) { mmlt::code(fit.m, i, slot_b(2, 2)) = c; }
  void set_a(int i, int c, int d = 1) { mmlt::code(fit.m, i, slot_a(d, 2)) = c; }

  // Patterns from a table of rows: responses, then the frequency.
  void patterns(const std::vector<std::vector<int>>& rows) {
    const int ni = fit.m.NI;
    IY.resize(static_cast<int>(rows.size()), ni + 1);
    for (std::size_t p = 0; p < rows.size(); ++p)
      for (int j = 0; j <= ni; ++j) IY(static_cast<int>(p) + 1, j + 1) = rows[p][j];
  }

  std::vector<std::string> listing() const { return fit.listing; }

  double f(const std::vector<double>& xv) {
    pcache fa;
    if (likform_uses_caches(fit.m)) makefarray(fit.m, xv.data(), fa);
    EvalContext w;
    double v = 0.0;
    EXPECT_EQ(girtfcnall(fit.m, w, xv.data(), v, IY, DY, fa), lik_ok);
    return v;
  }
  std::vector<double> grad(const std::vector<double>& xv) {
    pcache fa;
    gcache ga;
    if (likform_uses_caches(fit.m)) {
      makefarray(fit.m, xv.data(), fa);
      makegarray(fit.m, xv.data(), ga);
    }
    EvalContext w;
    std::vector<double> g(xv.size());
    girtgdnall(fit.m, w, xv.data(), g.data(), IY, DY, fa, ga);
    return g;
  }

  // The Hessian of f by central second differences of f alone.
  Mat central_hessian(const std::vector<double>& x0, double h = 1e-4) {
    const std::size_t n = x0.size();
    Mat H(n, std::vector<double>(n));
    const double f0 = f(x0);
    auto fd = [&](std::size_t i, double di, std::size_t j, double dj) {
      std::vector<double> y = x0;
      y[i] += di;
      y[j] += dj;
      return f(y);
    };
    for (std::size_t i = 0; i < n; ++i) {
      H[i][i] = (fd(i, h, i, 0) - 2 * f0 + fd(i, -h, i, 0)) / (h * h);
      for (std::size_t j = 0; j < i; ++j) {
        H[i][j] = (fd(i, h, j, h) - fd(i, h, j, -h) - fd(i, -h, j, h) + fd(i, -h, j, -h)) /
                  (4 * h * h);
        H[j][i] = H[i][j];
      }
    }
    return H;
  }
};

// Inverse by Gauss-Jordan elimination with partial pivoting.
Mat inverse(Mat a) {
  const std::size_t n = a.size();
  Mat b(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) b[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(b[c], b[p]);
    const double d = a[c][c];
    for (std::size_t k = 0; k < n; ++k) {
      a[c][k] /= d;
      b[c][k] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double m = a[r][c];
      for (std::size_t k = 0; k < n; ++k) {
        a[r][k] -= m * a[c][k];
        b[r][k] -= m * b[c][k];
      }
    }
  }
  return b;
}

std::vector<double> se_of(const Mat& Hinv) {
  std::vector<double> s;
  for (std::size_t i = 0; i < Hinv.size(); ++i) s.push_back(std::sqrt(Hinv[i][i]));
  return s;
}

std::vector<double> donlp(Fixture& fx) {
  std::vector<double> se(fx.x.size(), -1.0);
  donlp2se(fx.fit.setup(), fx.x.data(), se.data(), fx.IY, fx.DY);
  return se;
}

void expect_rel(const std::vector<double>& a, const std::vector<double>& b, double rel) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t m = 0; m < a.size(); ++m)
    EXPECT_NEAR(a[m], b[m], rel * std::fabs(b[m])) << "parameter " << m + 1;
}

// Values of the 16-wide exponent fields of a dump row (D exponent letter).
std::vector<double> row_values(const std::string& line) {
  std::vector<double> v;
  EXPECT_EQ(line.size() % 16, 0u) << line;
  for (std::size_t p = 0; p + 16 <= line.size(); p += 16) {
    std::string fld = line.substr(p, 16);
    const auto d = fld.find('D');
    EXPECT_NE(d, std::string::npos) << fld;
    EXPECT_EQ(fld.substr(d - 10, 2), "0.") << fld;  // 8 digits after the point
    if (d != std::string::npos) fld[d] = 'E';
    v.push_back(std::strtod(fld.c_str(), nullptr));
  }
  return v;
}

// ---------------------------------------------------------------- closed form

// One binary item with its slope fixed at 0: every pattern likelihood is p or 1-p
// times the sum of the weights, so at p = 70/100 the information is N p (1-p).
TEST(Hessian, ClosedFormOneItem) {
  Fixture fx(1);
  const double p = 0.7, N = 100.0;
  fx.set_b(1, fx.code(-std::log(p / (1 - p))));  // P(1) = 1 / (1 + exp(b))
  fx.patterns({{1, 70}, {0, 30}});
  const std::vector<double> x0 = fx.x;

  const auto se = donlp(fx);
  EXPECT_NEAR(se[0], 0.218218, 1e-5);
  EXPECT_NEAR(se[0], 1.0 / std::sqrt(N * p * (1 - p)), 1e-6);
  EXPECT_EQ(std::memcmp(fx.x.data(), x0.data(), sizeof(double)), 0);

  // The Hessian itself, and x put back exactly after the perturbations.
  std::vector<double> h(1);
  numerical_hessian(fx.model(), 1, fx.x.data(), h.data(), fx.IY, fx.DY);
  EXPECT_NEAR(h[0], N * p * (1 - p), 1e-7);
  EXPECT_EQ(std::memcmp(fx.x.data(), x0.data(), sizeof(double)), 0);
  EXPECT_TRUE(fx.listing().empty());  // no dump at debug level 0
}

// ---------------------------------------------------------------- simulated 2PL

// 2PL responses of n persons with independent standard normal traits on the
// dimensions of the slope rows a[i], compressed to patterns.
void simulate(Fixture& fx, const Mat& a, const std::vector<double>& b, int n,
              std::mt19937_64& gen) {
  auto unif = [&]() { return (static_cast<double>(gen() >> 11) + 0.5) * 0x1.0p-53; };
  const int ni = static_cast<int>(a.size());
  std::map<std::vector<int>, int> count;
  std::vector<double> th(a[0].size());
  for (int c = 0; c < n; ++c) {
    for (double& t : th)
      t = std::sqrt(-2 * std::log(unif())) * std::cos(2 * std::numbers::pi * unif());
    std::vector<int> y(ni);
    for (int i = 0; i < ni; ++i) {
      double z = -b[i];
      for (std::size_t d = 0; d < th.size(); ++d) z += a[i][d] * th[d];
      y[i] = unif() < 1 / (1 + std::exp(-z)) ? 1 : 0;
    }
    ++count[y];
  }
  std::vector<std::vector<int>> rows;
  for (auto& [y, k] : count) {
    rows.push_back(y);
    rows.back().push_back(k);
  }
  fx.patterns(rows);
}

// Newton steps with the central-difference Hessian, halved until f decreases
// (a gradient step where the Hessian gives no descent direction); returns the
// Hessian at the estimates.
Mat newton(Fixture& fx) {
  const std::size_t n = fx.x.size();
  for (int it = 0; it < 100; ++it) {
    const Mat H = fx.central_hessian(fx.x);
    const Mat Hi = inverse(H);
    const auto g = fx.grad(fx.x);
    std::vector<double> d(n, 0.0);
    double slope = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) d[i] += Hi[i][j] * g[j];
      slope += d[i] * g[i];
    }
    if (!(slope > 0.0))
      for (std::size_t i = 0; i < n; ++i) d[i] = g[i] / std::fabs(H[i][i]);
    const double f0 = fx.f(fx.x);
    std::vector<double> y(n);
    double t = 1.0, big = 0.0;
    for (int half = 0; half < 40; ++half, t /= 2) {
      big = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        y[i] = fx.x[i] - t * d[i];
        big = std::max(big, std::fabs(t * d[i]));
      }
      if (fx.f(y) <= f0) break;
    }
    fx.x = y;
    if (big < 1e-10) break;
  }
  for (double gi : fx.grad(fx.x)) EXPECT_LT(std::fabs(gi), 1e-4);
  return fx.central_hessian(fx.x);
}

// At the estimates of every replication the standard errors agree with the
// inverse of the central-difference Hessian; over the replications they match
// the spread of the estimates.
TEST(Hessian, Simulated2PlAgainstCentralHessianAndSpread) {
  const std::vector<double> a = {0.8, 1.0, 0.7, 0.9}, b = {-0.4, 0.0, 0.3, 0.5};
  const int ni = 4, npar = 8, reps = 150, persons = 1000;
  Fixture fx(ni);
  for (int i = 1; i <= ni; ++i) {
    fx.set_b(i, fx.code(b[i - 1]));
    fx.set_a(i, fx.code(a[i - 1]));
  }
  std::vector<double> truth = fx.x;
  std::mt19937_64 gen(20240611u);
  std::vector<double> sum(npar, 0.0), sum2(npar, 0.0), sesum(npar, 0.0);
  for (int r = 0; r < reps; ++r) {
    simulate(fx, {{a[0]}, {a[1]}, {a[2]}, {a[3]}}, b, persons, gen);
    fx.x = truth;
    const Mat H = newton(fx);
    const auto se = donlp(fx);
    expect_rel(se, se_of(inverse(H)), 1e-3);
    for (int m = 0; m < npar; ++m) {
      sum[m] += fx.x[m];
      sum2[m] += fx.x[m] * fx.x[m];
      sesum[m] += se[m];
    }
    if (HasFailure()) return;
  }
  for (int m = 0; m < npar; ++m) {
    const double mean = sum[m] / reps;
    const double sd = std::sqrt((sum2[m] - reps * mean * mean) / (reps - 1));
    const double se = sesum[m] / reps;
    // The spread of the estimates has a sampling error near 6% at 150 replications.
    EXPECT_GT(sd / se, 0.8) << "parameter " << m + 1;
    EXPECT_LT(sd / se, 1.25) << "parameter " << m + 1;
    // The estimates centre on the truth (0.02 allows the small-sample bias of slopes).
    EXPECT_NEAR(mean, truth[m], 3 * se / std::sqrt(reps) + 0.02) << "parameter " << m + 1;
  }
}

// A parameter the estimator kept at its start value gets no standard error,
// and the others' are those of the Hessian without its row and column (the
// inverse of the central Hessian of the others alone).
TEST(Hessian, KeptParameterHasNoErrorAndIsHeldForTheOthers) {
  const std::vector<double> a = {0.8, 1.0, 0.7, 0.9}, b = {-0.4, 0.0, 0.3, 0.5};
  Fixture fx(4);
  for (int i = 1; i <= 4; ++i) {
    fx.set_b(i, fx.code(b[i - 1]));
    fx.set_a(i, fx.code(a[i - 1]));
  }
  std::mt19937_64 gen(20261216u);
  simulate(fx, {{a[0]}, {a[1]}, {a[2]}, {a[3]}}, b, 1000, gen);
  newton(fx);
  const std::size_t kept_at = 1;  // the slope of item 1
  std::vector<char> kept(fx.x.size(), 0);
  kept[kept_at] = 1;
  std::vector<double> se(fx.x.size(), -1.0);
  donlp2se(fx.fit.setup(), fx.x.data(), se.data(), fx.IY, fx.DY, nullptr, &kept);
  Mat H = fx.central_hessian(fx.x), sub;
  const auto all = se_of(inverse(H));
  for (std::size_t i = 0; i < H.size(); ++i) {
    if (i == kept_at) continue;
    sub.emplace_back();
    for (std::size_t j = 0; j < H.size(); ++j)
      if (j != kept_at) sub.back().push_back(H[i][j]);
  }
  const auto want = se_of(inverse(sub));
  EXPECT_TRUE(std::isnan(se[kept_at]));
  for (std::size_t i = 0, k = 0; i < se.size(); ++i) {
    if (i == kept_at) continue;
    EXPECT_NEAR(se[i], want[k], 1e-3 * want[k]) << "parameter " << i + 1;
    ++k;
  }
  // Holding the slope matters for the intercept of its item.
  EXPECT_GT(all[0] - want[0], 1e-3);
}

// Two dimensions: the likelihood form reads the probability caches, which the
// Hessian must refill at every perturbed vector.
TEST(Hessian, CachedFormAgainstCentralHessian) {
  const Mat a = {{0.9, 0.0}, {0.7, 0.0}, {0.8, 0.6}, {0.6, 0.7}, {1.0, 0.5}};
  const std::vector<double> b = {-0.3, 0.2, 0.0, 0.4, -0.1};
  Fixture fx(5, 2, 9);
  for (int i = 1; i <= 5; ++i) {
    fx.set_b(i, fx.code(b[i - 1]));
    fx.set_a(i, fx.code(a[i - 1][0]), 1);
    if (i >= 3) fx.set_a(i, fx.code(a[i - 1][1]), 2);
  }
  ASSERT_TRUE(likform_uses_caches(fx.model()));
  std::mt19937_64 gen(77u);
  simulate(fx, a, b, 3000, gen);
  const auto se = donlp(fx);
  const Mat H = fx.central_hessian(fx.x);
  std::vector<double> h(fx.x.size() * fx.x.size());
  numerical_hessian(fx.model(), fx.model().npar, fx.x.data(), h.data(), fx.IY, fx.DY);
  const std::size_t n = fx.x.size();
  double scale = 0.0;  // the central differences carry noise of about 1e-7 of it
  for (std::size_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(H[i][i]));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_EQ(h[j * n + i], h[i * n + j]);
      EXPECT_NEAR(h[j * n + i], H[i][j], 2e-6 * scale) << i << "," << j;
    }
  expect_rel(se, se_of(inverse(H)), 1e-3);
}

// ---------------------------------------------------------------- reference

// Several groups, graded items and correlated factors: the standard errors at
// the estimates equal those of an independent evaluation in R of the same
// floored likelihood on the same grid (the inverse of its Hessian from central
// second differences at R's own maximum), frozen from tests/fixtures/se_ref/se_ref.R,
// which also wrote the data: within 0.001 for the items and 2% for the groups'
// means and s.d.s and the correlation.
TEST(Hessian, StandardErrorReference) {
  struct Case {
    const char* file;
    int NI, K, NG, D, nq;
    std::vector<double> est, se;
  };
  const Case cases[] = {
      {"two2pl", 8, 2, 2, 1, 15,
       {-1.084870, 0.833000, -0.548263, 1.170112, -0.204727, 1.159264, 0.283903, 1.494637, 0.745515,
        0.756098, -0.232282, 1.165528, 1.103164, 1.232608, 0.269652, 0.911042, 0.483713, 1.305515},
       {0.072146, 0.086971, 0.076631, 0.104966, 0.074773, 0.102139, 0.088183, 0.129804, 0.069233,
        0.076275, 0.075055, 0.100850, 0.092346, 0.109538, 0.068623, 0.084096, 0.073992, 0.082385}},
      {"three2pl", 8, 2, 3, 1, 15,
       {-1.012862, 0.736670, -0.511194, 0.999165, -0.027967, 1.120212, 0.278816, 1.613089, 0.691451, 0.670251,
        -0.369322, 1.104832, 1.088962, 1.001725, 0.325358, 0.790477, 0.303895, 1.203142, -0.471536, -0.879285},
       {0.076885, 0.093936, 0.081819, 0.108775, 0.083903, 0.115630, 0.107801, 0.167742, 0.068408, 0.083110,
        0.085664, 0.115723, 0.087363, 0.111258, 0.070455, 0.089569, 0.088941, 0.101699, 0.084205, 0.080651}},
      {"two_grm", 6, 4, 2, 1, 15,
       {-1.584319, -0.248171, 1.039517, 0.853248, -1.295941, -0.021014, 1.231044, 1.224990, -1.127051,
        0.266595, 1.155166, 1.583467, -1.674814, -0.492200, 0.834978, 0.698094, -0.848258, 0.202231,
        1.791188, 1.003789, -1.182298, 0.281576, 1.162278, 1.282490, -0.432385, 0.892595},
       {0.091884, 0.074788, 0.079954, 0.087141, 0.100505, 0.086854, 0.095355, 0.111916, 0.115772,
        0.100639, 0.108135, 0.144587, 0.089289, 0.071891, 0.073384, 0.081522, 0.084288, 0.078492,
        0.099313, 0.096023, 0.101661, 0.088581, 0.096034, 0.113053, 0.070994, 0.062097}},
      {"corr2d", 8, 2, 1, 2, 11,
       {-0.938544, 0.706592, -0.572541, 0.984826, 0.006470, 1.265242, 0.407572, 1.341239, 0.795427,
        0.706078, -0.188398, 1.252002, 1.083338, 1.223055, 0.293981, 1.137416, 0.590348},
       {0.080972, 0.121207, 0.081353, 0.142016, 0.083068, 0.177761, 0.089343, 0.195306, 0.078060,
        0.120269, 0.083506, 0.180409, 0.104987, 0.178424, 0.081491, 0.161779, 0.062053}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    mmlt::Fit fit;
    IrtModel& m = fit.m;
    m = mmlt::base(c.NI, c.K, c.D, c.nq, 4.0);
    // Per item its thresholds, then its slope (items 1..NI/2 on the first
    // dimension, the others on the second); the groups share the items.
    int n = 0;
    for (int i = 1; i <= c.NI; ++i) {
      m.type[static_cast<std::size_t>(i - 1)] = c.K == 2 ? ItemKind::two_pl : ItemKind::graded;
      m.ncat[static_cast<std::size_t>(i - 1)] = c.K;
      for (int s = 3; s <= c.K + 1; ++s) mmlt::code(m, i, s) = ++n;
      const int d = c.D == 2 && i > c.NI / 2 ? 2 : 1;
      mmlt::code(m, i, slot_a(d, c.K)) = ++n;
    }
    m.NG = c.NG;
    m.npatg.assign(static_cast<std::size_t>(c.NG), 0);
    m.gmncod.assign(static_cast<std::size_t>(c.NG), 0);
    m.gsdcod.assign(static_cast<std::size_t>(c.NG), -1);
    for (int g = 2; g <= c.NG; ++g) {
      for (int i = 1; i <= c.NI; ++i)
        for (int s = 1; s <= MAXSLT; ++s) mmlt::code(m, (g - 1) * c.NI + i, s) = m.code(i, s);
      m.gmncod[static_cast<std::size_t>(g - 1)] = ++n;
      m.gsdcod[static_cast<std::size_t>(g - 1)] = ++n;
    }
    if (c.D == 2) {
      m.corrfc = true;
      mmlt::corr(m, 1) = mmlt::corr(m, 3) = -1;
      mmlt::corr(m, 2) = ++n;
    }
    m.npar = n;
    ASSERT_EQ(static_cast<std::size_t>(n), c.se.size());

    // One pattern a case, the groups in order.
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/tests/fixtures/se_ref/" + c.file + ".dat");
    ASSERT_TRUE(in.good());
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    Fixture fx(c.NI);
    fx.IY.resize(static_cast<int>(rows.size()), c.NI + 1);
    for (int p = 1; p <= fx.IY.rows; ++p) {
      std::istringstream ls(rows[static_cast<std::size_t>(p - 1)]);
      int g = 1;
      std::string y;
      if (c.NG > 1) ls >> g;
      ls >> y;
      ASSERT_EQ(y.size(), static_cast<std::size_t>(c.NI));
      for (int i = 1; i <= c.NI; ++i) fx.IY(p, i) = y[static_cast<std::size_t>(i - 1)] - '0';
      fx.IY(p, c.NI + 1) = 1;
      ++m.npatg[static_cast<std::size_t>(g - 1)];
    }
    std::vector<double> x(static_cast<std::size_t>(n), 0.0);
    double fout[2] = {0, 0};
    int iter = 0;
    fit.opt.itenor = 500;
    ASSERT_NE(lbfgsb(fit.setup(), x.data(), fout, iter, fx.IY, fx.DY).end, lbfgsb_end::refused);
    std::vector<double> se(x.size(), -1.0);
    donlp2se(fit.setup(), x.data(), se.data(), fx.IY, fx.DY);
    const int nitem = c.NI * c.K;
    for (int k = 1; k <= n; ++k) {
      // The grid is symmetric, so a s.d. and its negative give the same
      // likelihood (R's search ended at a negative one once).
      EXPECT_NEAR(std::fabs(x[k - 1]), std::fabs(c.est[k - 1]), 2e-3) << "estimate " << k;
      if (k <= nitem)
        EXPECT_NEAR(se[k - 1], c.se[k - 1], 1e-3) << "item parameter " << k;
      else
        EXPECT_NEAR(se[k - 1], c.se[k - 1], 0.02 * c.se[k - 1]) << "structural parameter " << k;
    }
  }
}

// ---------------------------------------------------------------- constraints

// Items 1 and 2 share one slope, item 3's slope is fixed at 1: the shared slope
// shows one standard error in both places, the fixed one 1.0 in the estimates and
// 0 in the gradient and standard errors; the caller's vector is untouched.
TEST(Hessian, EqualityConstraintAndFixedSlope) {
  Fixture fx(3);
  const int slope = fx.code(0.85);
  fx.set_a(1, slope);
  fx.set_a(2, slope);
  fx.set_a(3, -1);
  for (int i = 1; i <= 3; ++i) fx.set_b(i, fx.code(0.3 * i - 0.6));
  fx.patterns({{0, 0, 0, 12}, {1, 0, 0, 9}, {0, 1, 0, 7}, {0, 0, 1, 6}, {1, 1, 0, 10},
               {1, 0, 1, 8},  {0, 1, 1, 9}, {1, 1, 1, 15}, {999, 1, 0, 3}});
  fx.fit.opt.idebug = 2;
  const std::vector<double> x0 = fx.x;
  const auto se = donlp(fx);
  EXPECT_EQ(std::memcmp(fx.x.data(), x0.data(), x0.size() * sizeof(double)), 0);
  expect_rel(se, se_of(inverse(fx.central_hessian(fx.x))), 1e-3);

  const auto L = fx.listing();
  auto after = [&](const std::string& title, int k) {
    const auto it = std::find(L.begin(), L.end(), title);
    EXPECT_NE(it, L.end()) << title;
    return it == L.end() ? std::vector<double>{} : row_values(*(it + 1 + k));
  };
  // Columns: gamma, beta, alpha1, s1; the values are printed with 8 decimals.
  auto near8 = [](double printed, double v) { EXPECT_NEAR(printed, v, 5e-8 * std::fabs(v)); };
  for (int i = 1; i <= 3; ++i) {
    const auto par = after(" Final Optimied Parameters:", i);
    const auto grd = after(" (Analystical Gradient Available)", i);
    const auto ses = after(" =Analystical Standard Error=", i);
    ASSERT_EQ(ses.size(), 4u);
    near8(par[2], i < 3 ? x0[slope - 1] : 1.0);
    near8(ses[1], se[fx.model().code(i, slot_b(2, 2)) - 1]);
    near8(ses[2], i < 3 ? se[slope - 1] : 0.0);
    if (i == 3) {
      EXPECT_EQ(par[2], 1.0);
      EXPECT_EQ(grd[2], 0.0);
      EXPECT_EQ(ses[2], 0.0);
    }
  }
  const auto it = std::find(L.begin(), L.end(), " =Analystical Standard Error=");
  ASSERT_LT(it + 3, L.end());
  EXPECT_EQ((it + 2)->substr(32, 16), (it + 3)->substr(32, 16));  // the shared slope
}

// ---------------------------------------------------------------- singular model

// Items 1..3 share one slope; item 4 is never answered and is tied to item 1
// through its intercept, so its own slope is not identified and the Hessian has a
// zero row. No standard error stands (NaN, shown as N/A), and the warning names
// the parameter concerned.
TEST(Hessian, SingularModelGivesWarningAndNoStandardErrors) {
  Fixture fx(4);
  const int slope = fx.code(0.8);
  for (int i = 1; i <= 3; ++i) {
    fx.set_b(i, fx.code(0.3 * i - 0.6));
    fx.set_a(i, slope);
  }
  fx.set_b(4, fx.model().code(1, slot_b(2, 2)));
  fx.set_a(4, fx.code(0.7));
  std::mt19937_64 gen(5u);
  simulate(fx, {{0.8}, {0.8}, {0.8}, {0.0}}, {-0.3, 0.0, 0.3, 0.0}, 800, gen);
  for (int p = 1; p <= fx.IY.rows; ++p) fx.IY(p, 4) = 998 + p % 2;
  // Without the unidentified slope the model is regular.
  Mat H = fx.central_hessian(fx.x);
  H.pop_back();
  for (auto& r : H) r.pop_back();
  for (double s : se_of(inverse(H))) ASSERT_GT(s, 0.0);

  fx.fit.opt.idebug = 2;
  const auto se = donlp(fx);
  for (double s : se) EXPECT_TRUE(std::isnan(s));
  const auto L = fx.listing();
  auto has = [&](const std::string& s) { return std::find(L.begin(), L.end(), s) != L.end(); };
  EXPECT_TRUE(has(" IN ITERATION #  1,MATRIX HESSIAN  MAY BE SINGULAR."));
  const auto w = std::find(L.begin(), L.end(),
                           " *** WARNING *** STANDARD ERRORS COULD NOT BE COMPUTED: THE HESSIAN IS NOT "
                           "POSITIVE DEFINITE AT THE ESTIMATES; THEY ARE SHOWN AS N/A");
  ASSERT_NE(w, L.end());
  ASSERT_LT(w + 2, L.end());
  EXPECT_EQ(*(w + 1), "     THE PARAMETERS IT CONCERNS:");
  EXPECT_EQ(*(w + 2), "         5  ITEM 4 A_1");
  EXPECT_EQ((w + 3)->find("     "), std::string::npos) << "only the unidentified slope";
  // No value of the partly inverted matrix reaches the dump.
  const auto it = std::find(L.begin(), L.end(), " =Inverse Analystical Hessian Matrix=");
  ASSERT_NE(it, L.end());
  for (int r = 3; r <= 5; ++r)
    for (double v : row_values(*(it + r))) EXPECT_EQ(v, 0.0);
}

// An intercept far out (20: every response at 1 has probability 1 - 2e-9, every
// one at 0 sits on the floor) has a curvature some 1e-9 of the slopes': the
// inversion stops on a pivot below its tolerance although the Hessian scaled
// to a unit diagonal is positive definite. The warning still names the
// parameter the failure concerns.
TEST(Hessian, PivotBelowTheToleranceNamesItsParameter) {
  Fixture fx(3);
  for (int i = 1; i <= 3; ++i) {
    fx.set_b(i, fx.code(i == 3 ? 20.0 : 0.0));
    fx.set_a(i, fx.code(1.0));
  }
  std::mt19937_64 gen(7u);
  simulate(fx, {{1.0}, {1.0}, {1.0}}, {0.0, 0.0, 0.0}, 4000, gen);
  const auto se = donlp(fx);
  for (double s : se) EXPECT_TRUE(std::isnan(s));
  const auto L = fx.listing();
  EXPECT_NE(std::find(L.begin(), L.end(), " IN ITERATION #  1,MATRIX HESSIAN  MAY BE SINGULAR."), L.end());
  const auto w = std::find(L.begin(), L.end(),
                           " *** WARNING *** STANDARD ERRORS COULD NOT BE COMPUTED: THE HESSIAN IS NOT "
                           "POSITIVE DEFINITE AT THE ESTIMATES; THEY ARE SHOWN AS N/A");
  ASSERT_NE(w, L.end());
  ASSERT_LT(w + 2, L.end());
  EXPECT_EQ(*(w + 1), "     THE PARAMETERS IT CONCERNS:");
  EXPECT_EQ(*(w + 2), "         " + std::to_string(fx.model().code(3, slot_b(2, 2))) + "  ITEM 3 B_1");
}

// ---------------------------------------------------------------- debug dump

// Two 2PL items, item 2 with its slope fixed at 1. The texts and the estimate rows
// are exact; the gradient, inverse and standard-error rows are checked against
// central differences of the objective.
TEST(Hessian, DebugDumpLevelsOneAndTwo) {
  auto run = [](int level, std::vector<double>& x, Mat& Hinv, std::vector<double>& g,
                std::vector<double>& se) {
    Fixture fx(2);
    fx.set_b(1, fx.code(0.25));
    fx.set_a(1, fx.code(0.75));
    fx.set_b(2, fx.code(-0.5));
    fx.set_a(2, -1);
    fx.patterns({{0, 0, 14}, {1, 0, 9}, {0, 1, 11}, {1, 1, 21}, {998, 1, 4}});
    fx.fit.opt.idebug = level;
    se = donlp(fx);
    const auto lines = fx.listing();
    x = fx.x;
    Hinv = inverse(fx.central_hessian(fx.x));
    // Central first differences of f.
    g.clear();
    for (std::size_t m = 0; m < x.size(); ++m) {
      std::vector<double> u = x, d = x;
      u[m] += 1e-5;
      d[m] -= 1e-5;
      g.push_back((fx.f(u) - fx.f(d)) / 2e-5);
    }
    return lines;
  };
  std::vector<double> x, g, se;
  Mat Hi;
  const auto L2 = run(2, x, Hi, g, se);
  const std::vector<std::string> head = {
      " ***Debug Output Start***",
      " Final Optimied Parameters:",
      "         Gamma_i          Beta_i        Alpha_i1            S_i1",
      "  0.00000000D+00  0.25000000D+00  0.75000000D+00  0.00000000D+00",
      "  0.00000000D+00 -0.50000000D+00  0.10000000D+01  0.00000000D+00",
      "  ",
      " =Final Gradient=",
      " (Analystical Gradient Available)",
      "        GammaG_i         BetaG_i       AlphaG_i1          S_G_i1"};
  const std::vector<std::string> mid = {
      "  ", " =Final Hession=", "  ", " =Inverse Analystical Hessian Matrix="};
  const std::vector<std::string> tail = {
      "  ",
      " =Analystical Standard Error=",
      "       GammaSE_i        BetaSE_i      AlphaSE_i1         S_SE_i1"};
  ASSERT_EQ(L2.size(), head.size() + 2 + mid.size() + 1 + 1 + 3 + tail.size() + 2 + 2);
  std::size_t k = 0;
  for (const auto& s : head) EXPECT_EQ(L2[k++], s);
  const auto g1 = row_values(L2[k++]), g2 = row_values(L2[k++]);
  const std::vector<double> gwant1 = {0, g[0], g[1], 0}, gwant2 = {0, g[2], 0, 0};
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(g1[c], gwant1[c], 1e-6 * std::max(1.0, std::fabs(gwant1[c])));
    EXPECT_NEAR(g2[c], gwant2[c], 1e-6 * std::max(1.0, std::fabs(gwant2[c])));
  }
  for (const auto& s : mid) EXPECT_EQ(L2[k++], s);
  EXPECT_EQ(L2[k].rfind(" Inverse Error Status: ", 0), 0u);
  EXPECT_EQ(L2[k].substr(L2[k].size() - 4), " 0 1");
  ++k;
  EXPECT_EQ(L2[k++], "         InvH_X1         InvH_X2         InvH_X3");
  for (int i = 0; i < 3; ++i) {
    const auto row = row_values(L2[k++]);
    ASSERT_EQ(row.size(), 3u);
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(row[j], Hi[i][j], 1e-3 * std::sqrt(Hi[i][i] * Hi[j][j]));
  }
  for (const auto& s : tail) EXPECT_EQ(L2[k++], s);
  const auto s1 = row_values(L2[k++]), s2 = row_values(L2[k++]);
  const std::vector<double> want1 = {0, std::sqrt(Hi[0][0]), std::sqrt(Hi[1][1]), 0},
                            want2 = {0, std::sqrt(Hi[2][2]), 0, 0};
  for (int c = 0; c < 4; ++c) {  // the zeros are exact
    EXPECT_NEAR(s1[c], want1[c], 1e-3 * want1[c]);
    EXPECT_NEAR(s2[c], want2[c], 1e-3 * want2[c]);
  }
  EXPECT_NEAR(s1[1], se[0], 5e-8 * se[0]);
  EXPECT_EQ(L2[k++], "  ");
  EXPECT_EQ(L2[k++], " ***Debug Output End***");

  // Level 1: the same dump up to the gradient table, then the end line.
  const auto L1 = run(1, x, Hi, g, se);
  ASSERT_EQ(L1.size(), head.size() + 2 + 2);
  for (std::size_t i = 0; i < head.size() + 2; ++i) EXPECT_EQ(L1[i], L2[i]);
  EXPECT_EQ(L1[head.size() + 2], "  ");
  EXPECT_EQ(L1[head.size() + 3], " ***Debug Output End***");
}

// Slot numbers to free-parameter numbers: item slots, then the item-covariate,
// subject-covariate and group-covariate codes, then nothing.
TEST(Hessian, CheckhvalidSlotRanges) {
  IrtModel m = mmlt::base(2, 3, 2);  // B = 11
  m.nicov = 2;
  m.nscov = 1;
  m.ngcov = 2;
  mmlt::code(m, 2, 1) = 4;
  mmlt::code(m, 2, 6) = -1;
  mmlt::code(m, 2, 11) = 9;
  mmlt::icov(m, 2, 2) = 12;
  mmlt::scov(m, 1) = 13;
  m.gcovcd[(2 - 1) * 10 + (1 - 1)] = 0;
  m.gcovcd[(2 - 1) * 10 + (2 - 1)] = 14;
  struct Case {
    int slot, valid, index;
  } cases[] = {{1, 1, 4},   {2, 0, 0},  {6, 0, 0},   {11, 1, 9},  {12, 0, 0}, {13, 1, 12},
               {14, 1, 13}, {15, 0, 0}, {16, 1, 14}, {17, 1, 0}};
  for (const Case& c : cases) {
    int valid = -7, index = -7;
    item_slot_code(m, 2, c.slot, valid, index);
    EXPECT_EQ(valid, c.valid) << "slot " << c.slot;
    EXPECT_EQ(index, c.index) << "slot " << c.slot;
  }
}

}  // namespace
