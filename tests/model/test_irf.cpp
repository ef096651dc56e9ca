// Item response functions and their parameter derivatives: closed forms, exact
// relations between the variants, and central finite differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "model/irf.h"
#include "model/irt_model.h"
#include "model/param.h"
#include "support/model_builder.h"

namespace {

using namespace vt;

struct ItemSpec {
  int type;
  int K;
};

// A run of items with C = max categories and D dimensions; every slot of every
// item row gets its own free code, so each slot's parameter can be moved alone.
struct Model {
  int C = 0, D = 0, NI = 0;
  IrtModel md;
  std::vector<double> x = std::vector<double>(600, 0.0);
  int code(int j, int s) const { return (j - 1) * MAXSLT + s; }
  // The code held in slot s of item row j.
  int32_t& pat(int j, int s) { return vt_test::code(md, j, s); }
};

Model make_model(const std::vector<ItemSpec>& items, int D) {
  Model m;
  m.D = D;
  m.NI = static_cast<int>(items.size());
  for (const auto& it : items) m.C = std::max(m.C, it.K);
  m.md = vt_test::blank_model(m.NI, m.C, D);
  for (int i = 1; i <= m.NI; ++i) vt_test::item(m.md, i, items[i - 1].type, items[i - 1].K);
  for (int k = 1; k <= 9; ++k) m.md.XQ[static_cast<std::size_t>(k - 1)] = -4.0 + (k - 1);
  return m;
}

// Free codes in every slot of rows 1..rows, with values that keep every
// probability well inside (0.001, 1): lower asymptote 0.15, increasing
// thresholds, moderate slopes and category slopes.
void fill_codes(Model& m, int rows) {
  const int C = m.C, D = m.D;
  for (int j = 1; j <= rows; ++j) {
    for (int s = 1; s <= 2 * C + D + 3; ++s) {
      const int c = m.code(j, s);
      m.pat(j, s) = c;
      double v;
      if (s == 1) v = 0.15;
      else if (s <= C + 2) v = -1.7 + 0.9 * (s - 2) + 0.05 * j;
      else if (s <= C + 2 + D) v = 0.7 + 0.25 * (s - C - 2) + 0.03 * j;
      else v = 0.2 + 0.15 * (s - C - D - 2) - 0.02 * j;
      m.x[c - 1] = v;
    }
  }
}

// --------------------------------------------------------------- functions

TEST(Irf, BinaryClosedForms) {
  Model m = make_model({{1, 2}}, 1);
  // codes: c in slot 1, b_2 in slot 3, a_1 in slot 5
  m.pat(1, 1) = 1;
  m.pat(1, 3) = 2;
  m.pat(1, 5) = 3;
  double th = 0.0;
  double x[3] = {0.0, 0.0, 1.0};
  EXPECT_DOUBLE_EQ(pfuncaq(m.md, 1, x, 1, &th), 0.5);
  EXPECT_DOUBLE_EQ(pfuncaq(m.md, 1, x, 0, &th), 0.5);
  x[0] = 0.2;
  EXPECT_DOUBLE_EQ(pfuncaq(m.md, 1, x, 1, &th), 0.6);
  EXPECT_DOUBLE_EQ(pfuncaq(m.md, 1, x, 0, &th), 0.4);
  // Large z: the formula holds on both sides of exp(z) = 1000 (no jump to 1
  // there), the lower probability is the floor, and very large or small z give
  // finite values.
  for (double z : {6.9, std::log(1000.0), 7.0, 12.0}) {
    th = z;
    const double e = std::exp(z);
    EXPECT_DOUBLE_EQ(pfuncaq(m.md, 1, x, 1, &th), 0.2 + e * 0.8 / (e + 1.0)) << z;
    EXPECT_LT(pfuncaq(m.md, 1, x, 1, &th), 1.0) << z;
    EXPECT_EQ(pfuncaq(m.md, 1, x, 0, &th), 0.001) << z;
  }
  const double lo = std::nextafter(std::log(1000.0), 0.0), hi = std::nextafter(std::log(1000.0), 10.0);
  th = lo;
  const double plo = pfuncaq(m.md, 1, x, 1, &th);
  th = hi;
  EXPECT_NEAR(pfuncaq(m.md, 1, x, 1, &th), plo, 1e-15);
  th = 800.0;
  EXPECT_EQ(pfuncaq(m.md, 1, x, 1, &th), 1.0);
  th = -800.0;
  EXPECT_EQ(pfuncaq(m.md, 1, x, 1, &th), 0.2);
  // The lower asymptote's derivative is 1/(1+e) even where the value is clamped.
  th = 8.0;
  const double e8 = std::exp(8.0);
  EXPECT_NEAR(pgradaq(m.md, 1, 3, x, 1, &th), -0.8 * e8 / ((1 + e8) * (1 + e8)), 1e-18);
  EXPECT_GT(std::fabs(pgradaq(m.md, 1, 3, x, 1, &th)), 0.0);
  // Derivative values at theta = 0, c = 0 (closed forms).
  x[0] = 0.0;
  th = 0.0;
  EXPECT_DOUBLE_EQ(pgradaq(m.md, 1, 1, x, 1, &th), 0.5);
  EXPECT_DOUBLE_EQ(pgradaq(m.md, 1, 1, x, 0, &th), -0.5);
  EXPECT_DOUBLE_EQ(pgradaq(m.md, 1, 3, x, 1, &th), -0.25);
  EXPECT_DOUBLE_EQ(pgradaq(m.md, 1, 3, x, 0, &th), 0.25);
  EXPECT_EQ(pgradaq(m.md, 1, 5, x, 1, &th), 0.0);
}

TEST(Irf, PolytomousClosedFormsAndRelations) {
  // items: GPC K=4, graded K=2, binary 2PL, nominal K=3, rating K=4, graded K=4
  Model m = make_model({{2, 4}, {4, 2}, {12, 2}, {5, 3}, {3, 4}, {4, 4}}, 1);
  fill_codes(m, 6);
  const int C = m.C, D = m.D;
  const double* x = m.x.data();

  // GPC with every b = 0 at theta = 0: 1/K for each category.
  for (int s = 3; s <= 5; ++s) m.x[m.code(1, s) - 1] = 0.0;
  double th0 = 0.0;
  for (int r = 0; r < 4; ++r) EXPECT_DOUBLE_EQ(pfuncaq(m.md, 1, x, r, &th0), 0.25);

  // Graded with K = 2 is the 2PL: same slope and threshold as the binary item.
  m.x[m.code(2, 3) - 1] = m.x[m.code(3, 3) - 1];
  m.x[m.code(2, C + 3) - 1] = m.x[m.code(3, C + 3) - 1];
  m.x[m.code(3, 1) - 1] = 0.0;  // no lower asymptote for the comparison
  for (double th : {-2.3, 0.0, 0.4, 3.1}) {
    EXPECT_NEAR(pfuncaq(m.md, 2, x, 1, &th), pfuncaq(m.md, 3, x, 1, &th), 1e-15);
    EXPECT_NEAR(pfuncaq(m.md, 2, x, 0, &th), pfuncaq(m.md, 3, x, 0, &th), 1e-15);
  }

  // Nominal with every category slope 0 does not depend on theta.
  for (int h = 1; h <= C + 1; ++h) m.x[m.code(4, C + D + 2 + h) - 1] = 0.0;
  double ta = -3.0, tb = 2.5;
  for (int r = 0; r < 3; ++r) EXPECT_EQ(pfuncaq(m.md, 4, x, r, &ta), pfuncaq(m.md, 4, x, r, &tb));

  // Types 2..5 sum to 1 over the categories (all well above the floor here).
  fill_codes(m, 6);
  for (int j : {1, 2, 4, 5, 6})
    for (double th : {-0.8, 0.2, 1.1}) {
      double sum = 0.0;
      for (int r = 0; r < m.md.item_ncat(j); ++r) sum += pfuncaq(m.md, j, x, r, &th);
      EXPECT_NEAR(sum, 1.0, 1e-14) << "item " << j;
    }

  // Closed forms at theta = 0.3 for the rating-scale item and the graded item.
  double th = 0.3;
  {
    const double loc = m.x[m.code(5, C + D + 4) - 1];
    double z[5] = {0, 0, 0, 0, 0}, S = 1.0;
    for (int h = 2; h <= 4; ++h) {
      z[h] = (h - 1) * (th - loc) - m.x[m.code(5, h + 1) - 1];
      S += std::exp(z[h]);
    }
    EXPECT_NEAR(pfuncaq(m.md, 5, x, 2, &th), std::exp(z[3]) / S, 1e-15);
    EXPECT_NEAR(pfuncaq(m.md, 5, x, 0, &th), 1.0 / S, 1e-15);
  }
  {
    const double a = m.x[m.code(6, C + 3) - 1];
    auto cum = [&](int slot) { return 1.0 / (1.0 + std::exp(a * th - m.x[m.code(6, slot) - 1])); };
    EXPECT_NEAR(pfuncaq(m.md, 6, x, 1, &th), cum(4) - cum(3), 1e-15);
    EXPECT_NEAR(pfuncaq(m.md, 6, x, 3, &th), 1.0 - cum(5), 1e-15);
  }
  // A graded category whose bounds coincide gives the floor.
  m.x[m.code(6, 4) - 1] = m.x[m.code(6, 3) - 1];
  EXPECT_EQ(pfuncaq(m.md, 6, x, 1, &th), 0.001);
}

TEST(Irf, TypesAndVariants) {
  // The binary families compute as type 1; Mokken and continuous items give the floor.
  Model m = make_model({{1, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {6, 3}, {7, 3}}, 2);
  fill_codes(m, 7);
  // make every binary row read the same values as row 1
  for (int j = 2; j <= 5; ++j)
    for (int s = 1; s <= 2 * m.C + m.D + 3; ++s) m.pat(j, s) = m.pat(1, s);
  const double* x = m.x.data();
  int iq[2] = {3, 6};
  double th[2] = {m.md.xq(3), m.md.xq(6)};
  for (int j = 2; j <= 5; ++j)
    for (int r = 0; r < 2; ++r) EXPECT_EQ(pfunc(m.md, j, x, r, iq), pfunc(m.md, 1, x, r, iq));
  for (int j : {6, 7}) {
    for (int r = 0; r < 3; ++r) EXPECT_EQ(pfunc(m.md, j, x, r, iq), 0.001);
    EXPECT_EQ(pgrad(m.md, j, 3, x, 0, iq), 0.0);
  }
  // pfuncaq at the node values equals pfunc; pfuncsc without covariates too.
  double v[1] = {0.0};
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(pfuncaq(m.md, 1, x, r, th), pfunc(m.md, 1, x, r, iq));
    EXPECT_EQ(pfuncsc(m.md, 1, x, r, v, iq), pfunc(m.md, 1, x, r, iq));
  }
}

TEST(Irf, SecondGroupRowReadsItemTableButOwnCodes) {
  Model m = make_model({{12, 2}, {4, 3}}, 1);
  m.md.NG = 2;
  fill_codes(m, 4);  // rows 3, 4 are group 2's copies of items 1, 2
  const double* x = m.x.data();
  double th = 0.7;
  // row 4 is item 2 (graded, K = 3) with the parameters of row 4
  const double a = m.x[m.code(4, m.C + 3) - 1];
  const double b2 = m.x[m.code(4, 3) - 1];
  EXPECT_NEAR(pfuncaq(m.md, 4, x, 0, &th), 1.0 / (1.0 + std::exp(a * th - b2)), 1e-15);
  double sum = 0.0;
  for (int r = 0; r < 3; ++r) sum += pfuncaq(m.md, 4, x, r, &th);
  EXPECT_NEAR(sum, 1.0, 1e-14);
}

TEST(Irf, CovariateEffects) {
  // one item covariate, one subject covariate, two group covariates
  Model m = make_model({{12, 2}, {2, 3}}, 1);
  fill_codes(m, 2);
  m.md.nicov = 1;
  m.md.nscov = 1;
  m.md.ngcov = 2;
  m.md.icovcd[static_cast<std::size_t>((1 - 1) * 10 + 1 - 1)] = 200;
  m.md.scovcd[0] = 201;
  for (int lev = 1; lev <= 10; ++lev) m.md.gcovcd[static_cast<std::size_t>((1 - 1) * 10 + lev - 1)] = 210 + lev;
  m.x[199] = 0.4;                                          // beta
  m.x[200] = -0.3;                                         // gamma
  for (int lev = 1; lev <= 10; ++lev) m.x[209 + lev] = 0.1 * lev;  // delta_lev
  const double* x = m.x.data();
  int iq[1] = {6};
  const double th = m.md.xq(6);
  const double a = m.x[m.code(1, m.C + 3) - 1], b = m.x[m.code(1, 3) - 1];
  const double c = m.x[m.code(1, 1) - 1];
  auto p1 = [&](double z) { return c + (1 - c) / (1 + std::exp(-z)); };
  // group values 0.7 (level 0: nothing) and 2.9 (level 2)
  double v1[4] = {1.5, 2.0, 0.7, 2.9};
  double z = (a - 0.3 * 2.0) * th - b + 0.4 * 1.5 + 0.2;
  EXPECT_NEAR(pfuncsc(m.md, 1, x, 1, v1, iq), p1(z), 1e-15);
  // both group covariates at level 0: only the item and subject effects
  double v2[4] = {1.5, 2.0, 0.7, 0.2};
  z = (a - 0.3 * 2.0) * th - b + 0.4 * 1.5;
  EXPECT_NEAR(pfuncsc(m.md, 1, x, 1, v2, iq), p1(z), 1e-15);
  // no covariates at all: exactly pfunc
  m.md.nicov = m.md.nscov = m.md.ngcov = 0;
  for (int j = 1; j <= 2; ++j)
    for (int r = 0; r < m.md.item_ncat(j); ++r) EXPECT_EQ(pfuncsc(m.md, j, x, r, v1, iq), pfunc(m.md, j, x, r, iq));
}

TEST(Irf, ExtremeLogitsStayFinite) {
  Model m = make_model({{1, 2}, {2, 4}, {3, 4}, {4, 4}, {5, 4}}, 1);
  fill_codes(m, 5);
  const int C = m.C;
  for (double big : {800.0, -800.0}) {
    // huge slopes and locations push every logit to about +-800
    for (int j = 1; j <= 5; ++j) {
      m.x[m.code(j, C + 3) - 1] = big;
      for (int h = 1; h <= C + 1; ++h) m.x[m.code(j, C + 3 + h) - 1] = big * h;
    }
    for (double th : {1.0, -1.0}) {
      for (int j = 1; j <= 5; ++j) {
        const int K = m.md.item_ncat(j);
        for (int r = 0; r < K; ++r) {
          double p = pfuncaq(m.md, j, m.x.data(), r, &th);
          EXPECT_TRUE(std::isfinite(p) && p >= 0.001 && p <= 1.0) << j << " " << r;
          for (int k = 1; k <= 2 * C + 4; ++k)
            EXPECT_TRUE(std::isfinite(pgradaq(m.md, j, k, m.x.data(), r, &th))) << j << " " << k;
        }
        double P[8];
        pfuncall(m.md, j, m.x.data(), &th, nullptr, P);
        for (int r = 0; r < K; ++r) EXPECT_EQ(P[r], pfuncaq(m.md, j, m.x.data(), r, &th));
      }
    }
  }
  // Where the plain density e/(1+e)^2 is finite the stable form gives its value
  // (read on the category off the floor: the one on it is flat).
  m.x[m.code(1, C + 3) - 1] = 1.0;
  m.x[m.code(1, 3) - 1] = 0.0;
  m.x[m.code(1, 1) - 1] = 0.0;
  for (double th : {-40.0, 30.0, 300.0}) {
    const double e = std::exp(th), sign = th < 0.0 ? 1.0 : -1.0;
    const int r = th < 0.0 ? 0 : 1;
    EXPECT_NEAR(pgradaq(m.md, 1, 3, m.x.data(), r, &th), sign * e / ((1 + e) * (1 + e)),
                1e-13 * e / ((1 + e) * (1 + e)));
    EXPECT_EQ(pgradaq(m.md, 1, 3, m.x.data(), 1 - r, &th), 0.0);
  }
}

// The model's own probabilities for the fit statistics: every family sums to 1
// at traits where some categories fall far below the likelihood's floor, each
// value is pfunc's wherever pfunc is above the floor, and a binary item keeps
// its logistic tail (1 - c) / (1 + e^z) where pfunc's guard gives exactly 1.
TEST(Irf, ExactProbabilitiesHaveNoFloor) {
  Model m = make_model({{12, 2}, {2, 4}, {3, 4}, {4, 4}, {5, 4}}, 1);
  fill_codes(m, 5);
  int below = 0;
  for (double th : {-9.0, -3.0, 0.5, 9.0}) {
    for (int j = 1; j <= 5; ++j) {
      double P[8], F[8];
      const int K = pfuncall_exact(m.md, j, m.x.data(), &th, nullptr, P);
      ASSERT_EQ(pfuncall(m.md, j, m.x.data(), &th, nullptr, F), K);
      double sum = 0.0;
      for (int r = 0; r < K; ++r) {
        SCOPED_TRACE("item " + std::to_string(j) + " theta " + std::to_string(th) + " category " + std::to_string(r));
        EXPECT_GE(P[r], 0.0);
        sum += P[r];
        if (P[r] < 0.001) ++below;
        if (F[r] > 0.0011 && F[r] < 0.999) {
          EXPECT_NEAR(P[r], F[r], 1e-15);
        }
      }
      EXPECT_NEAR(sum, 1.0, 1e-14) << j << " " << th;
    }
  }
  EXPECT_GT(below, 10);  // the traits reach well below the floor
  // Binary, c = 0.15, z = 20: pfunc's guard gives 1 and the floor; the model
  // gives the logistic tail.
  m.x[m.code(1, 3) - 1] = 0.0;
  m.x[m.code(1, m.C + 3) - 1] = 1.0;
  const double th = 20.0;
  double P[2];
  pfuncall_exact(m.md, 1, m.x.data(), &th, nullptr, P);
  EXPECT_NEAR(P[0], 0.85 / (1.0 + std::exp(20.0)), 1e-25);
  EXPECT_EQ(pfuncaq(m.md, 1, m.x.data(), 0, &th), 0.001);
}

// Far in the tails each category keeps its digits (a score reads their
// logarithms and derivative ratios): a 2PL and a 3PL item's upper category and
// every category of a graded item at logits of about -45 and +45, against the
// closed forms in long double (a middle graded category as the difference of
// its bounds' exponentials, by expm1).
TEST(Irf, ExactProbabilitiesKeepTheirDigitsInTheTails) {
  using ld = long double;
  Model m = make_model({{12, 2}, {13, 2}, {4, 4}}, 1);
  fill_codes(m, 3);
  m.x[m.code(1, 1) - 1] = 0.0;  // the 2PL's lower asymptote; the 3PL's stays 0.15
  const int C = m.C;
  const auto val = [&](int j, int slot) { return static_cast<ld>(m.x[m.code(j, slot) - 1]); };
  for (double th : {-45.0, 45.0}) {
    SCOPED_TRACE(th);
    double P[4];
    for (int j : {1, 2}) {
      pfuncall_exact(m.md, j, m.x.data(), &th, nullptr, P);
      const ld z = val(j, slot_a(1, C)) * th - val(j, slot_b(2, C)), c = val(j, 1);
      const ld upper = z < 0 ? c + (1 - c) * std::exp(z) / (1 + std::exp(z)) : c + (1 - c) / (1 + std::exp(-z));
      EXPECT_NEAR(P[1], static_cast<double>(upper), 1e-13 * static_cast<double>(upper)) << j;
      EXPECT_NEAR(P[0], static_cast<double>((1 - c) / (1 + std::exp(z))), 1e-13 * P[0]) << j;
    }
    const int K = pfuncall_exact(m.md, 3, m.x.data(), &th, nullptr, P);
    ASSERT_EQ(K, 4);
    const ld u = val(3, slot_a(1, C)) * th;
    ld e[3], b[3];
    for (int r = 0; r < K - 1; ++r) {
      b[r] = val(3, slot_b(r + 2, C));
      e[r] = std::exp(u - b[r]);
    }
    ld ref[4];
    ref[0] = 1 / (1 + e[0]);
    for (int r = 1; r < K - 1; ++r) ref[r] = -e[r - 1] * std::expm1(b[r - 1] - b[r]) / ((1 + e[r - 1]) * (1 + e[r]));
    ref[K - 1] = e[K - 2] / (1 + e[K - 2]);
    for (int r = 0; r < K; ++r) {
      ASSERT_GT(ref[r], 0.0L);
      EXPECT_NEAR(P[r], static_cast<double>(ref[r]), 1e-13 * static_cast<double>(ref[r])) << r;
    }
  }
}

// --------------------------------------------------------------- derivatives

// Central difference of the probability of response r by x[c-1].
template <class F>
double central(std::vector<double>& x, int c, F prob) {
  const double h = 1e-6;
  const double keep = x[c - 1];
  x[c - 1] = keep + h;
  const double up = prob();
  x[c - 1] = keep - h;
  const double dn = prob();
  x[c - 1] = keep;
  return (up - dn) / (2 * h);
}

void check_all_slots(int D) {
  Model m = make_model({{1, 2}, {13, 2}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {4, 3}, {5, 3}}, D);
  fill_codes(m, 8);
  const int B = 2 * m.C + D + 3;
  int iq[2] = {5, 6};
  for (int j = 1; j <= 8; ++j) {
    const int K = m.md.item_ncat(j);
    const int type = vt::item_kind_code(m.md.item_type(j));
    // Every slot and response at once: the same numbers as one at a time.
    std::vector<int> slots(static_cast<std::size_t>(B));
    for (int k = 1; k <= B; ++k) slots[static_cast<std::size_t>(k - 1)] = k;
    std::vector<double> all(static_cast<std::size_t>(B * K), -7.0);
    double th_all[2] = {m.md.xq(iq[0]), m.md.xq(iq[1])};
    std::vector<vt::ItemParam> ps(static_cast<std::size_t>(B));
    slot_params(m.md, j, slots.data(), B, ps.data());
    RowDerivs(m.md, j, ps.data(), B, m.x.data()).at(th_all, all.data());
    for (int k = 1; k <= B; ++k) {
      double sum = 0.0;
      for (int r = 0; r < K; ++r) {
        ASSERT_GT(pfunc(m.md, j, m.x.data(), r, iq), 0.002) << "fixture near the floor";
        const double fd = central(m.x, m.code(j, k), [&] { return pfunc(m.md, j, m.x.data(), r, iq); });
        const double an = pgrad(m.md, j, k, m.x.data(), r, iq);
        EXPECT_NEAR(an, fd, 1e-8) << "D " << D << " item " << j << " slot " << k << " r " << r;
        sum += an;
        // the theta-value and covariate variants give the same number
        double th[2] = {m.md.xq(iq[0]), m.md.xq(iq[1])};
        EXPECT_EQ(pgradaq(m.md, j, k, m.x.data(), r, th), an);
        EXPECT_EQ(all[static_cast<std::size_t>((k - 1) * K + r)], an) << "item " << j << " slot " << k << " r " << r;
        double v[1] = {0.0};
        EXPECT_EQ(pgradsc(m.md, j, k, m.x.data(), r, v, iq), an);
      }
      if (type >= 2 && type <= 5) {
        EXPECT_NEAR(sum, 0.0, 1e-15) << "item " << j << " slot " << k;
      }
    }
  }
}

TEST(IrfGrad, EverySlotMatchesFiniteDifferencesD1) { check_all_slots(1); }
TEST(IrfGrad, EverySlotMatchesFiniteDifferencesD2) { check_all_slots(2); }

// Two item covariates and the ten group-covariate levels of each of rows
// 1..rows and one subject covariate, each with a free code from 300 on and
// a moderate value (three group-covariate columns).
void covariate_codes(Model& m, int rows) {
  m.md.nicov = 2;
  m.md.nscov = 1;
  m.md.ngcov = 3;
  int next = 300;
  for (int j = 1; j <= rows; ++j) {
    for (int k = 1; k <= 2; ++k) {
      m.md.icovcd[static_cast<std::size_t>((j - 1) * 10 + k - 1)] = next;
      m.x[static_cast<std::size_t>(next++ - 1)] = 0.2 * k - 0.1 * j;
    }
    for (int lev = 1; lev <= 10; ++lev) {
      m.md.gcovcd[static_cast<std::size_t>((j - 1) * 10 + lev - 1)] = next;
      m.x[static_cast<std::size_t>(next++ - 1)] = 0.05 * lev - 0.03 * j;
    }
  }
  m.md.scovcd[0] = next;
  m.x[static_cast<std::size_t>(next - 1)] = 0.25;
}

TEST(IrfGrad, CovariateSlotsMatchFiniteDifferences) {
  for (int D : {1, 2}) {
    Model m = make_model({{13, 2}, {2, 4}, {3, 4}, {4, 4}, {5, 3}}, D);
    fill_codes(m, 5);
    const int B = 2 * m.C + D + 3;
    covariate_codes(m, 5);
    // group covariates at levels 2, 2 and 0 (value 0.7)
    double v[6] = {0.8, -1.1, 1.3, 2.4, 2.0, 0.7};
    int iq[2] = {6, 5};
    for (int j = 1; j <= 5; ++j) {
      const int K = m.md.item_ncat(j);
      auto code_of = [&](int k) {
        if (k <= B) return m.pat(j, k);
        if (k <= B + 2) return m.md.icovcd[static_cast<std::size_t>((j - 1) * 10 + k - B - 1)];
        if (k == B + 3) return m.md.scovcd[0];
        return m.md.gcovcd[static_cast<std::size_t>((j - 1) * 10 + k - B - 3 - 1)];
      };
      for (int k = 1; k <= B + 3 + 10; ++k) {
        double sum = 0.0;
        for (int r = 0; r < K; ++r) {
          ASSERT_GT(pfuncsc(m.md, j, m.x.data(), r, v, iq), 0.002) << "fixture near the floor";
          const double fd =
              central(m.x, code_of(k), [&] { return pfuncsc(m.md, j, m.x.data(), r, v, iq); });
          const double an = pgradsc(m.md, j, k, m.x.data(), r, v, iq);
          EXPECT_NEAR(an, fd, 1e-8) << "D " << D << " item " << j << " slot " << k << " r " << r;
          sum += an;
        }
        if (j >= 2) {
          EXPECT_NEAR(sum, 0.0, 1e-15);
        }
      }
      // level 2 occurs twice: its derivative is twice that of a single shift
      // (checked by the differences above); a level with no covariate gives 0
      EXPECT_EQ(pgradsc(m.md, j, B + 3 + 5, m.x.data(), 0, v, iq), 0.0);
    }
  }
}

// The derivative along a direction of the trait equals the central difference
// of every category probability at theta +- h u, for every item type, in one
// and two dimensions, with and without covariates (a subject covariate adds to
// the slopes, item and group covariates shift the logits).
TEST(IrfGrad, TraitDirectionMatchesFiniteDifferences) {
  for (int D : {1, 2}) {
    for (bool cov : {false, true}) {
      Model m = make_model({{1, 2}, {13, 2}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {4, 3}, {5, 3}}, D);
      fill_codes(m, 8);
      double vals[4] = {0.6, -0.4, 1.0, 0.0};
      const double* v = nullptr;
      if (cov) {
        m.md.nicov = 1;
        m.md.nscov = 1;
        m.md.ngcov = 1;
        for (int j = 1; j <= 8; ++j) {
          m.md.icovcd[static_cast<std::size_t>((j - 1) * 10)] = 500;
          m.md.gcovcd[static_cast<std::size_t>((j - 1) * 10)] = 501;
        }
        m.md.scovcd[0] = 502;
        m.x[499] = 0.3;
        m.x[500] = -0.2;
        m.x[501] = 0.25;
        v = vals;
      }
      const double thetas[3][2] = {{-0.7, 0.4}, {0.3, -1.0}, {0.9, 0.6}};
      const double dirs[2][2] = {{1.0, 1.0}, {-1.5, 0.8}};
      for (int j = 1; j <= 8; ++j) {
        const int K = m.md.item_ncat(j);
        for (const auto& t : thetas)
          for (const auto& u : dirs) {
            double an[8], up[8], dn[8], tp[2], tm[2];
            const double h = 1e-5;
            for (int d = 0; d < D; ++d) {
              tp[d] = t[d] + h * u[d];
              tm[d] = t[d] - h * u[d];
            }
            ASSERT_EQ(pdirall(m.md, j, m.x.data(), t, v, u, an), K);
            pfuncall(m.md, j, m.x.data(), tp, v, up);
            pfuncall(m.md, j, m.x.data(), tm, v, dn);
            double sum = 0.0;
            for (int r = 0; r < K; ++r) {
              ASSERT_GT(std::min(up[r], dn[r]), 0.002) << "fixture near the floor";
              EXPECT_NEAR(an[r], (up[r] - dn[r]) / (2 * h), 1e-8)
                  << "D " << D << " cov " << cov << " item " << j << " r " << r;
              sum += an[r];
            }
            EXPECT_NEAR(sum, 0.0, 1e-14) << "item " << j;
          }
      }
    }
  }
}

// The first and second derivatives of ln P by a one-dimensional trait equal
// central differences of ln pfuncall for every item type and category; a
// category at the floor is flat (both derivatives 0), and the probabilities
// are those of pfuncall.
TEST(IrfGrad, LogTraitDerivativesMatchFiniteDifferences) {
  Model m = make_model({{1, 2}, {13, 2}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {4, 3}, {5, 3}}, 1);
  fill_codes(m, 8);
  int floored = 0;
  for (int j = 1; j <= 8; ++j) {
    const int K = m.md.item_ncat(j);
    for (double t : {-0.7, 0.3, 0.9, 12.0, -12.0}) {
      double P[8], d1[8], d2[8], Pf[8], up[8], dn[8], d1only[8];
      ASSERT_EQ(pthetaall(m.md, j, m.x.data(), t, P, d1, d2), K);
      ASSERT_EQ(pthetaall(m.md, j, m.x.data(), t, P, d1only, nullptr), K);
      pfuncall(m.md, j, m.x.data(), &t, nullptr, Pf);
      const double h = 1e-4, tp = t + h, tm = t - h;
      pfuncall(m.md, j, m.x.data(), &tp, nullptr, up);
      pfuncall(m.md, j, m.x.data(), &tm, nullptr, dn);
      for (int r = 0; r < K; ++r) {
        SCOPED_TRACE("item " + std::to_string(j) + " theta " + std::to_string(t) + " r " + std::to_string(r));
        EXPECT_EQ(P[r], Pf[r]);
        EXPECT_EQ(d1only[r], d1[r]);
        if (std::max({up[r], dn[r], Pf[r]}) <= PFLOOR) {
          ++floored;
          EXPECT_EQ(d1[r], 0.0);
          EXPECT_EQ(d2[r], 0.0);
          continue;
        }
        if (std::min({up[r], dn[r], Pf[r]}) <= PFLOOR) continue;  // the kink of the floor
        const double l0 = std::log(Pf[r]), lp = std::log(up[r]), lm = std::log(dn[r]);
        EXPECT_NEAR(d1[r], (lp - lm) / (2 * h), 1e-7 * (1 + std::abs(d1[r])));
        EXPECT_NEAR(d2[r], (lp - 2 * l0 + lm) / (h * h), 1e-4 * (1 + std::abs(d2[r])));
      }
    }
  }
  EXPECT_GT(floored, 0) << "no category reached the floor";
}

// A category below the floor enters every likelihood as the floor, which no
// parameter and no move of the trait changes: its derivative by every slot and
// along the trait is 0, and elsewhere the derivatives still match the central
// differences of the floored probability. Every item type in the tails of the
// trait, and a graded item with two thresholds 0.002 apart (its middle
// category on the floor near the middle of the scale).
TEST(IrfGrad, FlooredCategoriesAreFlat) {
  Model m = make_model({{1, 2}, {13, 2}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {4, 3}, {5, 3}, {4, 4}}, 1);
  fill_codes(m, 9);
  m.x[m.code(9, slot_b(3, m.C)) - 1] = m.x[m.code(9, slot_b(2, m.C)) - 1] + 0.002;
  const int B = 2 * m.C + 4;
  int floored = 0, graded_tie = 0;
  for (int j = 1; j <= 9; ++j) {
    const int K = m.md.item_ncat(j);
    for (double t : {-9.0, -0.3, 0.4, 9.0}) {
      SCOPED_TRACE("item " + std::to_string(j) + " theta " + std::to_string(t));
      const double u = 1.0, h = 1e-6, tp = t + h, tm = t - h;
      double dir[8], up[8], dn[8];
      ASSERT_EQ(pdirall(m.md, j, m.x.data(), &t, nullptr, &u, dir), K);
      pfuncall(m.md, j, m.x.data(), &tp, nullptr, up);
      pfuncall(m.md, j, m.x.data(), &tm, nullptr, dn);
      for (int r = 0; r < K; ++r) {
        const double p = pfuncaq(m.md, j, m.x.data(), r, &t);
        auto at = [&](int k) { return "r " + std::to_string(r) + " slot " + std::to_string(k); };
        if (std::max({up[r], dn[r], p}) <= PFLOOR) {
          ++floored;
          graded_tie += j == 9 && std::fabs(t) < 1.0;
          EXPECT_EQ(dir[r], 0.0) << at(0);
          for (int k = 1; k <= B; ++k) EXPECT_EQ(pgradaq(m.md, j, k, m.x.data(), r, &t), 0.0) << at(k);
          continue;
        }
        if (std::min({up[r], dn[r], p}) <= PFLOOR) continue;  // the kink of the floor
        EXPECT_NEAR(dir[r], (up[r] - dn[r]) / (2 * h), 1e-7) << at(0);
        for (int k = 1; k <= B; ++k) {
          const double fd = central(m.x, m.code(j, k), [&] { return pfuncaq(m.md, j, m.x.data(), r, &t); });
          EXPECT_NEAR(pgradaq(m.md, j, k, m.x.data(), r, &t), fd, 1e-7) << at(k);
        }
      }
    }
  }
  EXPECT_GT(floored, 20);
  EXPECT_GT(graded_tie, 0) << "the tied thresholds did not reach the floor";
}

TEST(IrfGrad, ClosedFormsOfThePart) {
  // Type 3 with K = 2: the location's derivative equals that of b_2.
  Model m = make_model({{3, 2}, {4, 3}, {5, 3}}, 1);
  fill_codes(m, 3);
  const int C = m.C, D = m.D;
  double th = 0.6;
  for (int r = 0; r < 2; ++r)
    EXPECT_NEAR(pgradaq(m.md, 1, C + D + 4, m.x.data(), r, &th), pgradaq(m.md, 1, 3, m.x.data(), r, &th),
                1e-16);
  // Type 4, r = 0, slot 2: b_1 is not read. Type 5, slot C+D+3 (s_1): 0.
  EXPECT_EQ(pgradaq(m.md, 2, 2, m.x.data(), 0, &th), 0.0);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(pgradaq(m.md, 3, C + D + 3, m.x.data(), r, &th), 0.0);
  // Slot numbers beyond the table give 0 without covariates.
  EXPECT_EQ(pgradaq(m.md, 2, 2 * C + D + 4, m.x.data(), 1, &th), 0.0);
}

// --------------------------------------------------------------- graded, one point

// The same 64 bits (so 0.0 against -0.0, or a NaN, shows).
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Counts the numbers whose bits differ from the reference, keeping the first.
struct BitCheck {
  int checked = 0, wrong = 0;
  std::string first;
  void operator()(double got, double want, const std::string& what) {
    ++checked;
    if (same_bits(got, want)) return;
    if (wrong++ == 0) {
      std::ostringstream o;
      o.precision(17);
      o << what << ": " << got << " against " << want;
      first = o.str();
    }
  }
};

TEST(IrfGraded, OnePointTermsAreBitForBitThoseOfEachCategory) {
  // GradedPoint against pfunc and pgrad (node indices) and pfuncaq and pgradaq
  // (values) for every response and every slot: ordinary thresholds; thresholds
  // so far out that exp(u) overflows or underflows; cumulative logits between
  // 350 and 709, where the density takes its mirrored form although exp(u) is
  // finite; tied thresholds (empty categories on the floor); zero and negative
  // slopes; one and two dimensions. The second item (three categories) keeps
  // the fixture's values.
  struct Case {
    int D;
    std::vector<double> b, a;
  };
  const Case cases[] = {
      {1, {-1.2, -0.3, 0.5, 1.4}, {1.1}},      {1, {-800.0, -40.0, 40.0, 800.0}, {1.0}},
      {1, {-360.0, -355.0, 355.0, 360.0}, {1.0}}, {1, {0.2, 0.2, 0.2, 0.2}, {0.0}},
      {2, {-1.0, -0.1, 0.6, 2.0}, {-0.7, 1.3}},  {2, {-400.0, 0.0, 0.0, 400.0}, {0.9, 0.0}},
  };
  for (const Case& c : cases) {
    Model m = make_model({{4, 5}, {4, 3}}, c.D);
    fill_codes(m, 2);
    const int C = m.C, D = c.D, last = 2 * C + D + 5;  // two slots past the table
    for (int h = 2; h <= 5; ++h) m.x[m.code(1, slot_b(h, C)) - 1] = c.b[h - 2];
    for (int d = 1; d <= D; ++d) m.x[m.code(1, slot_a(d, C)) - 1] = c.a[d - 1];
    const IrtModel& md = m.md;
    BitCheck check;
    for (int j = 1; j <= 2; ++j) {
      GradedPoint g(md, j, m.x.data());
      ASSERT_EQ(g.K(), md.item_ncat(j));
      // Nine nodes by index, then three trait values off the grid.
      for (int k = 1; k <= 12; ++k) {
        const int iq[2] = {std::min(k, 9), std::max(10 - k, 1)};
        const bool node = k <= 9;
        const double tv = k == 10 ? 0.0 : k == 11 ? -3.7 : 6.0;
        const double th[2] = {node ? md.xq(iq[0]) : tv, node ? md.xq(iq[1]) : -0.5 * tv};
        g.at(th);
        for (int r = 0; r < g.K(); ++r) {
          const std::string at = "D " + std::to_string(D) + " item " + std::to_string(j) + " point " +
                                 std::to_string(k) + " r " + std::to_string(r);
          check(g.prob(r), node ? pfunc(md, j, m.x.data(), r, iq) : pfuncaq(md, j, m.x.data(), r, th), at);
          for (int s = 1; s <= last; ++s)
            check(g.grad(g.slot(s), r),
                  node ? pgrad(md, j, s, m.x.data(), r, iq) : pgradaq(md, j, s, m.x.data(), r, th),
                  at + " slot " + std::to_string(s));
        }
      }
    }
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked << "; first " << check.first;
  }
}

TEST(IrfGrad, RowDerivativesAtManyPointsAreThoseOfEachPointToTheBit) {
  // RowDerivs (values and parameter roles read once a row) against pgradraw
  // entry by entry at each point, and FamilyDerivs against family_dparam with
  // covariate terms and covariate parameters, each with and without the
  // exponentials kept by the probabilities at the same point (RowProbs against
  // pfuncall, family_probs with and without keeping): every family, one and two
  // dimensions, trait values whose logits pass 350 (the mirrored density) and
  // -745 (densities that underflow to 0, where the sign of a zero derivative
  // shows a changed operation), a zero trait value (a slope's factor 0).
  const double traits[] = {-800.0, -400.0, -3.1, -0.4, 0.0, 0.9, 2.6, 400.0, 800.0};
  const ItemShift shifts[] = {ItemShift{}, ItemShift{0.3, -0.2, 0.15}};
  for (int D : {1, 2}) {
    Model m = make_model({{1, 2}, {13, 2}, {2, 4}, {3, 4}, {4, 5}, {5, 4}, {4, 3}}, D);
    fill_codes(m, 7);
    const int B = 2 * m.C + D + 3;
    std::vector<int> slots(static_cast<std::size_t>(B));
    for (int k = 1; k <= B; ++k) slots[static_cast<std::size_t>(k - 1)] = k;
    BitCheck check;
    for (int j = 1; j <= 7; ++j) {
      const int K = m.md.item_ncat(j);
      const ItemKind t = m.md.item_type(j);
      std::vector<ItemParam> ps(static_cast<std::size_t>(B));
      slot_params(m.md, j, slots.data(), B, ps.data());
      // The slots' parameters, then covariate parameters of either kind.
      std::vector<ItemParam> cps = ps;
      cps.push_back({ItemParam::Kind::cov_shift, 1, 0.8});
      cps.push_back({ItemParam::Kind::cov_slope, 1, -1.1});
      const int nc = static_cast<int>(cps.size());
      const RowDerivs rd(m.md, j, ps.data(), B, m.x.data());
      ASSERT_EQ(rd.K(), K);
      const RowValues rv{m.md, j, m.x.data()};
      for (double tv : traits) {
        const double th[2] = {tv, -0.5 * tv};
        const std::string at = "D " + std::to_string(D) + " item " + std::to_string(j) + " trait " + std::to_string(tv);
        std::vector<double> got(static_cast<std::size_t>(B * K), -7.0), want(got.size(), -9.0);
        for (int k = 1; k <= B; ++k)
          for (int r = 0; r < K; ++r)
            want[static_cast<std::size_t>((k - 1) * K + r)] = pgradraw(m.md, j, k, m.x.data(), r, th);
        // The row's probabilities keeping their exponentials: pfuncall's bits.
        const RowProbs rp(m.md, j, m.x.data());
        ASSERT_EQ(rp.K(), K);
        ASSERT_LE(rp.kept(), K);
        double pk[FAMILY_MAXK], pw[FAMILY_MAXK], kept[FAMILY_MAXK];
        rp.at(th, pk, kept);
        pfuncall(m.md, j, m.x.data(), th, nullptr, pw);
        for (int r = 0; r < K; ++r) check(pk[r], pw[r], at + " probability " + std::to_string(r));
        for (const double* kp : {static_cast<const double*>(nullptr), static_cast<const double*>(kept)}) {
          std::fill(got.begin(), got.end(), -7.0);
          rd.at(th, got.data(), kp);
          for (std::size_t e = 0; e < got.size(); ++e)
            check(got[e], want[e], at + (kp ? " kept" : "") + " entry " + std::to_string(e));
        }
        for (const ItemShift& cv : shifts) {
          const FamilyDerivs<RowValues> fd(t, rv, K, D, cv, cps.data(), nc);
          auto thf = [&](int d) { return th[d - 1]; };
          std::vector<double> fg(static_cast<std::size_t>(nc * K), -7.0), fw(fg.size(), -9.0);
          for (int i = 0; i < nc; ++i)
            for (int r = 0; r < K; ++r)
              fw[static_cast<std::size_t>(i * K + r)] = family_dparam(t, rv, K, D, r, thf, cv, cps[static_cast<std::size_t>(i)]);
          double fk[FAMILY_MAXK], fp[FAMILY_MAXK], fq[FAMILY_MAXK];
          family_probs(t, rv, K, D, thf, cv, fp, true, fk);
          family_probs(t, rv, K, D, thf, cv, fq);
          for (int r = 0; r < K; ++r) check(fp[r], fq[r], at + " shift family probability " + std::to_string(r));
          double xk[FAMILY_MAXK], xp[FAMILY_MAXK], xq[FAMILY_MAXK];
          family_probs(t, rv, K, D, thf, cv, xp, false, xk);
          family_probs(t, rv, K, D, thf, cv, xq, false);
          for (int r = 0; r < K; ++r) check(xp[r], xq[r], at + " shift exact probability " + std::to_string(r));
          for (const double* kp : {static_cast<const double*>(nullptr), static_cast<const double*>(fk)}) {
            std::fill(fg.begin(), fg.end(), -7.0);
            fd.at(thf, fg.data(), kp);
            for (std::size_t e = 0; e < fg.size(); ++e)
              check(fg[e], fw[e], at + " shift " + std::to_string(cv.E1) + (kp ? " kept" : "") + " entry " + std::to_string(e));
          }
        }
      }
    }
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked << "; first " << check.first;
  }
}


TEST(IrfGrad, CovariateRowIsPfuncallAndPgradrawToTheBit) {
  // CovRow (a row's values read once, the pattern's covariate terms and the
  // slots' roles once a pattern, the derivatives from the exponentials the
  // probabilities kept) against pfuncall and pgradraw with the same covariate
  // vector: every family, one and two dimensions, item, subject and group
  // covariates (a group covariate at level 2 twice), every slot of the pattern
  // matrix and every covariate slot, with and without the kept exponentials,
  // at trait values whose logits pass 350 and -745 and at 0; and a row set
  // again with other covariates answers for the new ones.
  const double traits[] = {-800.0, -400.0, -3.1, -0.4, 0.0, 0.9, 2.6, 400.0, 800.0};
  for (int D : {1, 2}) {
    Model m = make_model({{1, 2}, {13, 2}, {2, 4}, {3, 4}, {4, 5}, {5, 4}, {4, 3}}, D);
    fill_codes(m, 7);
    const int B = 2 * m.C + D + 3;
    covariate_codes(m, 7);
    const int S = B + 2 + 1 + 10;
    std::vector<int> slots(static_cast<std::size_t>(S));
    for (int k = 1; k <= S; ++k) slots[static_cast<std::size_t>(k - 1)] = k;
    const double covs[2][6] = {{0.8, -1.1, 1.3, 2.4, 2.0, 0.7}, {-0.3, 0.6, -2.2, 1.0, 3.0, 2.0}};
    BitCheck check;
    CovRow row;
    std::vector<ItemParam> ps(static_cast<std::size_t>(S));
    for (int j = 1; j <= 7; ++j) {
      const HeldValues held = row_values(m.md, j, m.x.data());
      for (const auto& v : covs) {
        row.set(m.md, j, m.x.data(), held, v, slots.data(), S, ps.data());
        const int K = m.md.item_ncat(j);
        ASSERT_EQ(row.K(), K);
        ASSERT_LE(row.kept(), K);
        for (double tv : traits) {
          const double th[2] = {tv, -0.5 * tv};
          const std::string at =
              "D " + std::to_string(D) + " item " + std::to_string(j) + " trait " + std::to_string(tv);
          double pr[FAMILY_MAXK], pw[FAMILY_MAXK], kept[FAMILY_MAXK];
          row.probs(th, pr, kept);
          pfuncall(m.md, j, m.x.data(), th, v, pw);
          for (int r = 0; r < K; ++r) check(pr[r], pw[r], at + " probability " + std::to_string(r));
          std::vector<double> want(static_cast<std::size_t>(S * K)), got(want.size());
          for (int k = 1; k <= S; ++k)
            for (int r = 0; r < K; ++r)
              want[static_cast<std::size_t>((k - 1) * K + r)] = pgradraw(m.md, j, k, m.x.data(), r, v, th);
          for (const double* kp : {static_cast<const double*>(nullptr), static_cast<const double*>(kept)}) {
            std::fill(got.begin(), got.end(), -7.0);
            row.derivs(th, got.data(), kp);
            for (std::size_t e = 0; e < got.size(); ++e)
              check(got[e], want[e], at + (kp ? " kept" : "") + " entry " + std::to_string(e));
          }
        }
      }
    }
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked << "; first " << check.first;
    EXPECT_GT(check.checked, 10000);
  }
}

// ------------------------------------------------------------ item location

// Parameter values read by slot number, as the families read a model row.
struct LocValues {
  double C = 0.0, A = 1.0, B[8] = {}, S[8] = {};
  double c() const { return C; }
  double b(int h) const { return B[h]; }
  double a(int) const { return A; }
  double s(int h) const { return S[h]; }
};

// The trait value where boundary h (2..K) of the item is crossed, found by
// bisection on the category probabilities themselves: binary and graded items
// where P(y >= h) reaches its midpoint (c + 1) / 2 or 1/2, the divide-by-total
// families where categories h-1 and h are equally likely.
double crossing(ItemKind t, const LocValues& v, int K, int h) {
  auto f = [&](double th) {
    double P[8];
    family_probs(t, v, K, 1, [&](int) { return th; }, ItemShift{}, P, false);
    if (response_of(t) == Response::binary) return P[1] - (1.0 + v.c()) / 2.0;
    if (response_of(t) == Response::graded) {
      double up = 0.0;
      for (int r = h - 1; r < K; ++r) up += P[r];
      return up - 0.5;
    }
    return std::log(P[h - 1]) - std::log(P[h - 2]);
  };
  double lo = -60.0, hi = 60.0;
  const bool rising = f(hi) > f(lo);
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    ((f(mid) > 0.0) == rising ? hi : lo) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(ItemLocation, MeanCrossingOfEveryFamilyAndItsDerivatives) {
  struct Case {
    ItemKind kind;
    int K;
    LocValues v;
  };
  std::vector<Case> cases = {
      {ItemKind::two_pl, 2, {0.0, 1.3, {0, 0, 0.8}, {}}},
      {ItemKind::three_pl, 2, {0.2, 0.7, {0, 0, -0.6}, {}}},
      {ItemKind::graded, 4, {0.0, 1.6, {0, 0, -1.1, 0.2, 1.5}, {}}},
      {ItemKind::partial_credit, 4, {0.0, 0.9, {0, 0, -0.5, 0.4, 1.9}, {}}},
      {ItemKind::partial_credit, 2, {0.0, 1.4, {0, 0, 0.7}, {}}},
      {ItemKind::rating_scale, 4, {0.0, 1.0, {0, 0, -0.8, -0.3, 0.9}, {0, 0, 0.45}}},
      {ItemKind::rating_scale, 2, {0.0, 1.0, {0, 0, 0.0}, {0, 0, -1.25}}},
      {ItemKind::nominal, 2, {0.0, 0.0, {0, 0, 1.154}, {0, 0, 0.778}}},
      {ItemKind::nominal, 4, {0.0, 0.0, {0, 0, 0.6, 0.9, 0.3}, {0, 0, 0.5, 1.3, 2.2}}},
  };
  for (Case& c : cases) {
    const std::string at = std::string(kind_info(c.kind).listing) + " K " + std::to_string(c.K);
    FamilyLocation loc;
    ASSERT_TRUE(family_location(c.kind, c.v, c.K, loc)) << at;
    const int last = response_of(c.kind) == Response::binary ? 2 : c.K;
    double mean = 0.0;
    for (int h = 2; h <= last; ++h) mean += crossing(c.kind, c.v, c.K, h) / (last - 1);
    EXPECT_NEAR(loc.L, mean, 1e-9) << at;
    // Central differences of the location in every parameter it reads.
    auto moved = [&](double* p, double step) {
      const double keep = *p;
      *p = keep + step;
      FamilyLocation up;
      family_location(c.kind, c.v, c.K, up);
      *p = keep - step;
      FamilyLocation dn;
      family_location(c.kind, c.v, c.K, dn);
      *p = keep;
      return (up.L - dn.L) / (2 * step);
    };
    LocValues& v = c.v;
    const double h = 1e-6;
    for (int k = 2; k <= c.K; ++k) {
      EXPECT_NEAR(loc.db[k], moved(&v.B[k], h), 1e-6) << at << " b" << k;
      EXPECT_NEAR(loc.ds[k], moved(&v.S[k], h), 1e-6) << at << " s" << k;
    }
    EXPECT_NEAR(loc.da, moved(&v.A, h), 1e-6) << at << " a";
  }
  // A boundary that is never crossed gives no location.
  FamilyLocation loc;
  EXPECT_FALSE(family_location(ItemKind::graded, LocValues{0.0, 0.0, {0, 0, 0.5}, {}}, 2, loc));
  EXPECT_FALSE(family_location(ItemKind::nominal, LocValues{0.0, 0.0, {0, 0, 0.5, 0.7}, {0, 0, 1.0, 1.0}}, 3, loc));
}

// ----------------------------------------------------------- steepening

// An item steepened by s about a trait point theta_p (every slot moved by
// slot_stretched) answers at theta as the item as it was answers at
// theta_p + s (theta - theta_p): its probabilities at theta_p stay, and it
// steepens about them. A rating-scale item, whose slope is 1, has no such move.
TEST(Irf, SteepeningAboutATraitPointStretchesTheTrait) {
  for (int D : {1, 2}) {
    Model m = make_model({{1, 2}, {13, 2}, {2, 4}, {3, 4}, {4, 4}, {5, 4}}, D);
    fill_codes(m, 6);
    const double tp[2] = {0.4, -0.3};
    for (int j = 1; j <= 6; ++j) {
      const ItemKind t = m.md.item_type(j);
      for (double s : {0.5, 2.0, 8.0}) {
        SCOPED_TRACE("D " + std::to_string(D) + " item " + std::to_string(j) + " s " + std::to_string(s));
        std::vector<double> y = m.x;
        bool all = true;
        for (int k = 1; k <= 2 * m.C + D + 3; ++k) {
          double v = 0.0;
          if (!slot_stretched(m.md, j, k, m.x.data(), s, tp, v)) all = false;
          else y[static_cast<std::size_t>(m.code(j, k) - 1)] = v;
        }
        EXPECT_EQ(all, response_of(t) != Response::rating_scale);
        if (!all) continue;
        for (const double u : {-1.3, 0.4, 0.55, 2.1}) {
          const double th[2] = {u, 0.7 - u};
          const double far[2] = {tp[0] + s * (th[0] - tp[0]), tp[1] + s * (th[1] - tp[1])};
          double P[8], Q[8];
          const int K = pfuncall(m.md, j, y.data(), th, nullptr, P);
          pfuncall(m.md, j, m.x.data(), far, nullptr, Q);
          for (int r = 0; r < K; ++r) EXPECT_NEAR(P[r], Q[r], 1e-12) << "theta " << u << " r " << r;
        }
      }
    }
  }
}

}  // namespace
