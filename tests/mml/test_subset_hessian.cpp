// Item-subset Hessian: against central differences of the analytic gradient (one
// group with binary, three-parameter and graded items; two groups with a shifted
// and scaled latent distribution), one active item, and patterns that must add
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "mml/hessian.h"
#include "mml/mml_fixture.h"
#include "mml/subset_hessian.h"
#include "model/likelihood.h"
#include "model/param.h"

namespace {

using namespace vt;

// Item parameters in the order of mmlt::codes (per item: asymptote of a 3PL,
// thresholds, slope), repeated for every group, then the group means and s.d.s.
std::vector<double> truth(const std::vector<mmlt::Item>& items, int NG, double mu2 = 0.0, double sd2 = 1.0) {
  std::vector<double> x;
  for (int g = 1; g <= NG; ++g)
    for (const auto& it : items) {
      if (it.type == 13) x.push_back(it.c);
      for (double b : it.b) x.push_back(b);
      x.push_back(it.a);
    }
  for (int g = 2; g <= NG; ++g) {
    x.push_back(mu2);
    x.push_back(sd2);
  }
  return x;
}

// Central differences (step 1e-5) of a gradient grad(x) for the columns listed.
std::vector<double> fd_cols(std::vector<double> x, int n, const std::vector<int>& cols,
                            const std::function<std::vector<double>(const std::vector<double>&)>& grad) {
  std::vector<double> H(static_cast<std::size_t>(n) * n, 0.0);
  const double h = 1e-5;
  for (int c : cols) {
    const double x0 = x[static_cast<std::size_t>(c - 1)];
    x[static_cast<std::size_t>(c - 1)] = x0 + h;
    const auto gp = grad(x);
    x[static_cast<std::size_t>(c - 1)] = x0 - h;
    const auto gm = grad(x);
    x[static_cast<std::size_t>(c - 1)] = x0;
    for (int r = 1; r <= n; ++r)
      H[static_cast<std::size_t>(c - 1) * n + (r - 1)] = (gp[static_cast<std::size_t>(r - 1)] - gm[static_cast<std::size_t>(r - 1)]) / (2 * h);
  }
  return H;
}

// Central differences of the analytic gradient of -log L, for the parameters
// listed in cols; the one-group form or the cached multiple-group form.
std::vector<double> fd_hessian(const IrtModel& m, std::vector<double> x, const iymat& IY, const std::vector<int>& cols) {
  const int n = m.npar;
  pcache P;
  gcache dP;
  EvalContext w;
  auto grad = [&](const std::vector<double>& xv) {
    std::vector<double> g(static_cast<std::size_t>(n), 0.0);
    if (m.NG <= 1) {
      girtgdn1(m, w, xv.data(), g.data(), IY);
    } else {
      makefarray(m, xv.data(), P);
      makegarray(m, xv.data(), dP);
      girtgdn_m(m, w, xv.data(), g.data(), IY, P, dP);
    }
    return g;
  };
  return fd_cols(std::move(x), n, cols, grad);
}

void expect_close(const std::vector<double>& A, const std::vector<double>& B, int n, const std::vector<int>& idx) {
  double scale = 0.0;
  for (int r : idx) scale = std::max(scale, std::abs(B[static_cast<std::size_t>(r - 1) * n + (r - 1)]));
  for (int r : idx)
    for (int c : idx) {
      const double a = A[static_cast<std::size_t>(c - 1) * n + (r - 1)], b = B[static_cast<std::size_t>(c - 1) * n + (r - 1)];
      EXPECT_NEAR(a, b, 1e-4 * std::max(std::abs(b), 1e-3 * scale)) << "entry " << r << "," << c;
    }
}

std::vector<int> range(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

const std::vector<mmlt::Item> kItems = {
    {12, 2, 1.2, 0.0, {-0.5}},       {12, 2, 0.8, 0.0, {0.7}},
    {13, 2, 1.5, 0.0, {0.2}, 0.15},  {4, 4, 1.1, 0.0, {-1.0, 0.1, 1.2}},
    {12, 2, 1.0, 0.0, {0.0}}};

TEST(SubsetHessian, OneGroupEqualsDifferencedGradient) {
  IrtModel m = mmlt::base(5, 4, 1, 15);
  mmlt::codes(m, kItems, 1);
  const iymat IY = mmlt::simulate(m, kItems, {400}, 11);
  const int n = m.npar;
  const auto x = truth(kItems, 1);
  ASSERT_EQ(static_cast<int>(x.size()), n);
  std::vector<double> H(static_cast<std::size_t>(n) * n);
  subset_scratch sw;
  ASSERT_TRUE(subset_hessian(m, n, x.data(), H.data(), IY, dymat{}, sw));
  expect_close(H, fd_hessian(m, x, IY, range(1, n)), n, range(1, n));
  // The program's own numerical Hessian (forward differences of the gradient).
  std::vector<double> xn = x, N(H.size());
  numerical_hessian(m, n, xn.data(), N.data(), IY, dymat{});
  expect_close(H, N, n, range(1, n));
  // Symmetric, and a positive diagonal (observed information at the truth).
  for (int r = 1; r <= n; ++r) {
    EXPECT_GT(H[static_cast<std::size_t>(r - 1) * n + (r - 1)], 0.0);
    for (int c = 1; c < r; ++c)
      EXPECT_DOUBLE_EQ(H[static_cast<std::size_t>(c - 1) * n + (r - 1)], H[static_cast<std::size_t>(r - 1) * n + (c - 1)]);
  }
}

TEST(SubsetHessian, TwoGroupsCoverEveryGroupsItemsOnTheirOwnScale) {
  // No probability of this model reaches the floor on either group's grid.
  const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {-0.5}}, {12, 2, 0.8, 0.0, {0.7}}, {13, 2, 1.0, 0.0, {0.2}, 0.15}};
  IrtModel m = mmlt::base(3, 2, 1, 15, 3.5);
  mmlt::codes(m, items, 2);
  const iymat IY = mmlt::simulate(m, items, {300, 300}, 5, {0.0, 0.5}, {1.0, 1.3});
  const int n = m.npar;
  const auto x = truth(items, 2, 0.5, 1.3);
  ASSERT_EQ(static_cast<int>(x.size()), n);
  std::vector<double> H(static_cast<std::size_t>(n) * n);
  subset_scratch sw;
  ASSERT_TRUE(subset_hessian(m, n, x.data(), H.data(), IY, dymat{}, sw));
  const int nitem = n - 2;  // the mean and s.d. of group 2 come last
  expect_close(H, fd_hessian(m, x, IY, range(1, nitem)), n, range(1, nitem));
  // Groups share no parameter here: no cross-group entries; the latent
  // distribution's rows stay 0.
  const int per = nitem / 2;
  for (int r = 1; r <= per; ++r)
    for (int c = per + 1; c <= nitem; ++c) EXPECT_EQ(H[static_cast<std::size_t>(c - 1) * n + (r - 1)], 0.0);
  for (int r = 1; r <= n; ++r) {
    EXPECT_EQ(H[static_cast<std::size_t>(n - 1) * n + (r - 1)], 0.0);
    EXPECT_EQ(H[static_cast<std::size_t>(n - 2) * n + (r - 1)], 0.0);
  }
}

TEST(SubsetHessian, OneActiveItemFillsOnlyItsBlock) {
  IrtModel m = mmlt::base(5, 4, 1, 15);
  mmlt::codes(m, kItems, 1);
  const iymat IY = mmlt::simulate(m, kItems, {300}, 3);
  const int n = m.npar;
  const auto x = truth(kItems, 1);
  for (int r = 1; r <= 5; ++r) m.active[static_cast<std::size_t>(r - 1)] = r == 4 ? 1 : 0;
  std::vector<double> H(static_cast<std::size_t>(n) * n);
  subset_scratch sw;
  ASSERT_TRUE(subset_hessian(m, n, x.data(), H.data(), IY, dymat{}, sw));
  // Item 4 (graded, four categories): codes 8..11.
  const std::vector<int> block = {8, 9, 10, 11};
  expect_close(H, fd_hessian(m, x, IY, block), n, block);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c)
      if (std::find(block.begin(), block.end(), r) == block.end() ||
          std::find(block.begin(), block.end(), c) == block.end()) {
        EXPECT_EQ(H[static_cast<std::size_t>(c - 1) * n + (r - 1)], 0.0) << r << "," << c;
      }
}

TEST(SubsetHessian, ZeroFrequencyAndAllMissingPatternsAddNothing) {
  IrtModel m = mmlt::base(5, 4, 1, 15);
  mmlt::codes(m, kItems, 1);
  const iymat IY = mmlt::simulate(m, kItems, {200}, 8);
  const int n = m.npar;
  const auto x = truth(kItems, 1);
  std::vector<double> H(static_cast<std::size_t>(n) * n), H2(H.size());
  subset_scratch sw;
  ASSERT_TRUE(subset_hessian(m, n, x.data(), H.data(), IY, dymat{}, sw));
  iymat IY2;
  IY2.resize(IY.rows + 2, 6);
  for (int p = 1; p <= IY.rows; ++p)
    for (int j = 1; j <= 6; ++j) IY2(p, j) = IY(p, j);
  for (int j = 1; j <= 5; ++j) {
    IY2(IY.rows + 1, j) = 1;    // an answered pattern of frequency 0
    IY2(IY.rows + 2, j) = 998;  // every response missing
  }
  IY2(IY.rows + 1, 6) = 0;
  IY2(IY.rows + 2, 6) = 7;
  ASSERT_TRUE(subset_hessian(m, n, x.data(), H2.data(), IY2, dymat{}, sw));
  for (std::size_t k = 0; k < H.size(); ++k) EXPECT_DOUBLE_EQ(H2[k], H[k]);
}

// Central differences (step 1e-5) of a gradient form of the model m, for the
// columns listed.
using gradform_m = void (*)(const IrtModel&, EvalContext&, const double*, double*, const iymat&, const dymat&);
std::vector<double> fd_of(const IrtModel& m, std::vector<double> x, int n, const std::vector<int>& cols,
                          const iymat& IY, const dymat& DY, gradform_m form) {
  auto grad = [&](const std::vector<double>& xv) {
    EvalContext w;
    std::vector<double> g(static_cast<std::size_t>(n), 0.0);
    form(m, w, xv.data(), g.data(), IY, DY);
    return g;
  };
  return fd_cols(std::move(x), n, cols, grad);
}

// The subset Hessian of the model m at x.
std::vector<double> hessian(const IrtModel& m, const std::vector<double>& x, const iymat& IY, const dymat& DY) {
  const int n = static_cast<int>(x.size());
  std::vector<double> H(static_cast<std::size_t>(n) * n);
  subset_scratch w;
  EXPECT_TRUE(subset_hessian(m, n, x.data(), H.data(), IY, DY, w));
  return H;
}

std::vector<int> idx_without(int n, const std::vector<int>& out) {
  std::vector<int> v;
  for (int c = 1; c <= n; ++c)
    if (std::find(out.begin(), out.end(), c) == out.end()) v.push_back(c);
  return v;
}

// Item, subject and group covariates over two groups: every item and covariate
// entry equals the differenced analytic gradient of the covariate form, which
// the likelihood tests check against differences of the objective. The
// covariate codes of group 2's rows are those of group 1's (one effect for all
// groups), and the subject effect is shared by every row.
TEST(SubsetHessian, CovariateSlotsOverTwoGroupsEqualDifferencedGradient) {
  const std::vector<mmlt::Item> items = {{12, 2, 1.1, 0.0, {-0.4}}, {12, 2, 0.8, 0.0, {0.5}},
                                         {4, 3, 0.9, 0.0, {-0.6, 0.7}}, {12, 2, 1.0, 0.0, {0.1}}};
  const int NI = 4;
  IrtModel m = mmlt::base(NI, 3, 1, 15, 3.5);
  mmlt::codes(m, items, 2);
  const iymat IY = mmlt::simulate(m, items, {120, 90}, 17, {0.0, 0.3}, {1.0, 1.2});
  std::vector<double> x = truth(items, 2, 0.3, 1.2);
  int n = m.npar;
  auto code = [&](double v) {
    x.push_back(v);
    return ++n;
  };
  m.ncov = 3;
  m.nicov = m.nscov = m.ngcov = 1;
  auto gcov = [&](int v, int j) -> int32_t& { return m.gcovcd[static_cast<std::size_t>(j - 1) * 10 + (v - 1)]; };
  for (int i = 1; i <= NI; ++i) {
    mmlt::icov(m, i, 1) = mmlt::icov(m, NI + i, 1) = code(0.15 - 0.1 * i);
    gcov(1, i) = gcov(1, NI + i) = code(0.2 * i - 0.3);
  }
  mmlt::scov(m, 1) = code(0.25);
  m.npar = n;
  dymat DY;
  DY.resize(IY.rows, 3);
  for (int p = 1; p <= IY.rows; ++p) {
    DY(p, 1) = std::sin(0.7 * p);
    DY(p, 2) = std::cos(1.3 * p);
    DY(p, 3) = 1 + (p % 3 == 0);  // level 1 or 2 of the group covariate
  }
  const std::vector<double> H = hessian(m, x, IY, DY);
  const std::vector<double> fd = fd_of(m, x, n, idx_without(n, {m.mean_code(2), m.sd_code(2)}), IY, DY, girtgdn);
  const int mu = m.mean_code(2), sd = m.sd_code(2);
  const std::vector<int> idx = idx_without(n, {mu, sd});
  expect_close(H, fd, n, idx);
  // Each covariate effect is a parameter of the Hessian (not a zero row).
  for (int c : {m.icov_code(2, 1), m.gcov_code(1, 3), m.scovcd[0]})
    EXPECT_GT(H[static_cast<std::size_t>(c - 1) * n + (c - 1)], 0.0) << c;
  // The group's mean and s.d. are not differentiated here.
  for (int r = 1; r <= n; ++r) {
    EXPECT_EQ(H[static_cast<std::size_t>(mu - 1) * n + (r - 1)], 0.0);
    EXPECT_EQ(H[static_cast<std::size_t>(sd - 1) * n + (r - 1)], 0.0);
  }
}

// A two-level model: the cases of a cluster share its random effect, so the item
// block is that of the clustered likelihood (clusters of five records here),
// and the structural rows and columns stay 0.
TEST(SubsetHessian, TwoLevelItemsEqualDifferencedGradient) {
  const std::vector<mmlt::Item> items = {{12, 2, 1.0, 0.0, {-0.5}}, {12, 2, 1.2, 0.0, {0.3}}, {12, 2, 0.7, 0.0, {0.8}}};
  IrtModel m = mmlt::base(3, 2, 1, 9, 3.5);
  mmlt::codes(m, items, 1);
  const iymat IY = mmlt::simulate(m, items, {150}, 23);
  std::vector<double> x = truth(items, 1);
  m.mlevel = 1;
  m.mlnb = 1;
  m.mlnw = 2;
  m.mldvar = static_cast<int32_t>(x.size()) + 1;  // level-1 s.d.
  x.push_back(0.9);
  mmlt::code(m, 501, 1) = 0;
  mmlt::code(m, 501, 2) = static_cast<int32_t>(x.size()) + 1;  // level-2 slope of the cluster covariate
  x.push_back(0.4);
  mmlt::corr(m, 1) = static_cast<int32_t>(x.size()) + 1;  // random-effect scale
  x.push_back(0.7);
  const int n = m.npar = static_cast<int>(x.size());
  m.nmlcov = 1;
  mmlt::code(m, 503, 1) = 1;  // B0's list of level-2 covariates: one
  dymat DY;
  DY.resize(IY.rows, 2);
  for (int p = 1; p <= IY.rows; ++p) {
    DY(p, 2) = 1 + (p - 1) / 5;
    DY(p, 1) = (static_cast<int>(DY(p, 2)) % 5) * 0.4 - 0.8;
  }
  const std::vector<double> H = hessian(m, x, IY, DY);
  const std::vector<int> idx = range(1, 6);  // intercepts and slopes
  expect_close(H, fd_of(m, x, n, idx, IY, DY, girtgdn_ml), n, idx);
  for (int r = 1; r <= n; ++r)
    for (int c = 7; c <= n; ++c) EXPECT_EQ(H[static_cast<std::size_t>(c - 1) * n + (r - 1)], 0.0);
}

}  // namespace
