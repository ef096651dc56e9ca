// Item-subset Hessian: against central differences of the analytic gradient (one
// group with binary, three-parameter and graded items; two groups with a shifted
// and scaled latent distribution), one active item, and patterns that must add
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Central differences (step 1e-5) of the analytic gradient of -log L, for the
// parameters listed in cols; the one-group form or the cached multiple-group form.
std::vector<double> fd_hessian(std::vector<double> x, const iymat& IY, const std::vector<int>& cols) {
  const int n = irtpat.NPAR;
  dymat DY;
  pcache P;
  gcache dP;
  auto grad = [&](const std::vector<double>& xv) {
    std::vector<double> g(static_cast<std::size_t>(n), 0.0);
    if (mulgrp.NGRP <= 1) {
      girtgdn1(n, xv.data(), g.data(), IY, DY);
    } else {
      makefarray(n, xv.data(), P);
      makegarray(n, xv.data(), dP);
      girtgdn_m(n, xv.data(), g.data(), IY, P, dP);
    }
    return g;
  };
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
  mmlt::base(5, 4, 1, 15);
  mmlt::codes(kItems, 1);
  const iymat IY = mmlt::simulate(kItems, {400}, 11);
  const int n = irtpat.NPAR;
  const auto x = truth(kItems, 1);
  ASSERT_EQ(static_cast<int>(x.size()), n);
  std::vector<double> H(static_cast<std::size_t>(n) * n);
  ASSERT_TRUE(girthessian(n, x.data(), H.data(), IY));
  expect_close(H, fd_hessian(x, IY, range(1, n)), n, range(1, n));
  // The program's own numerical Hessian (forward differences of the gradient).
  std::vector<double> xn = x, N(H.size());
  girtnumhessian(n, xn.data(), N.data(), IY, dymat{});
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
  mmlt::base(3, 2, 1, 15, 3.5);
  mmlt::codes(items, 2);
  const iymat IY = mmlt::simulate(items, {300, 300}, 5, {0.0, 0.5}, {1.0, 1.3});
  const int n = irtpat.NPAR;
  const auto x = truth(items, 2, 0.5, 1.3);
  ASSERT_EQ(static_cast<int>(x.size()), n);
  std::vector<double> H(static_cast<std::size_t>(n) * n);
  ASSERT_TRUE(girthessian(n, x.data(), H.data(), IY));
  const int nitem = n - 2;  // the mean and s.d. of group 2 come last
  expect_close(H, fd_hessian(x, IY, range(1, nitem)), n, range(1, nitem));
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
  mmlt::base(5, 4, 1, 15);
  mmlt::codes(kItems, 1);
  const iymat IY = mmlt::simulate(kItems, {300}, 3);
  const int n = irtpat.NPAR;
  const auto x = truth(kItems, 1);
  for (int r = 1; r <= 5; ++r) irtdivide.IACTIV(r) = r == 4 ? 1 : 0;
  std::vector<double> H(static_cast<std::size_t>(n) * n);
  ASSERT_TRUE(girthessian(n, x.data(), H.data(), IY));
  // Item 4 (graded, four categories): codes 8..11.
  const std::vector<int> block = {8, 9, 10, 11};
  expect_close(H, fd_hessian(x, IY, block), n, block);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c)
      if (std::find(block.begin(), block.end(), r) == block.end() ||
          std::find(block.begin(), block.end(), c) == block.end()) {
        EXPECT_EQ(H[static_cast<std::size_t>(c - 1) * n + (r - 1)], 0.0) << r << "," << c;
      }
}

TEST(SubsetHessian, ZeroFrequencyAndAllMissingPatternsAddNothing) {
  mmlt::base(5, 4, 1, 15);
  mmlt::codes(kItems, 1);
  const iymat IY = mmlt::simulate(kItems, {200}, 8);
  const int n = irtpat.NPAR;
  const auto x = truth(kItems, 1);
  std::vector<double> H(static_cast<std::size_t>(n) * n), H2(H.size());
  ASSERT_TRUE(girthessian(n, x.data(), H.data(), IY));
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
  ASSERT_TRUE(girthessian(n, x.data(), H2.data(), IY2));
  for (std::size_t k = 0; k < H.size(); ++k) EXPECT_DOUBLE_EQ(H2[k], H[k]);
}

TEST(SubsetHessian, RefusesPersonCovariates) {
  mmlt::base(2, 2, 1, 11);
  mmlt::codes({{12, 2, 1.0, 0.0, {0.0}}, {12, 2, 1.0, 0.0, {0.0}}}, 1);
  irtpa2.NCOV = 1;
  const iymat IY = mmlt::simulate({{12, 2, 1.0, 0.0, {0.0}}, {12, 2, 1.0, 0.0, {0.0}}}, {10}, 1);
  std::vector<double> x(4, 1.0), H(16, 5.0);
  EXPECT_FALSE(girthessian(4, x.data(), H.data(), IY));
  for (double v : H) EXPECT_EQ(v, 0.0);
}

}  // namespace
