// DIF set-up (constraint lists, per-group parameters), the stepwise score test
// against its closed form, and the item DIF and multiplier-test listings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "analyses/difcon.h"
#include "analyses/difitem.h"
#include "analyses/lmcon.h"
#include "core/records.h"
#include "core/units.h"
#include "mml/mml_fixture.h"
#include "support/run_state.h"
#include "support/model_records.h"
#include "support/test_support.h"

using namespace vt;

namespace {

// Items 1 (3PL), 2 (2PL), 3 (graded, four categories) from variables 4, 5, 7.
void three_items() {
  vt_test::reset_run();
  pspe.IVB = 3;
  irtpa2.JPTYPE(1) = 13;
  irtpa2.JITEMC(1) = 2;
  irtpa2.JPTYPE(2) = 12;
  irtpa2.JITEMC(2) = 2;
  irtpa2.JPTYPE(3) = 4;
  irtpa2.JITEMC(3) = 4;
}
const int32_t kIndx[3] = {4, 5, 7};

// Two groups of three binary items sharing every item parameter (item k:
// intercept code 2k-1, slope code 2k), group 2 with its own mean (7) and s.d.
// (8); data simulated from them.
iymat two_groups_equal(std::vector<double>& x) {
  const std::vector<mmlt::Item> it = {{12, 2, 1.0, 0.0, {-0.3}}, {12, 2, 1.4, 0.0, {0.4}}, {12, 2, 0.8, 0.0, {0.9}}};
  IrtModel m = mmlt::base(3, 2, 1, 11);
  const iymat IY = mmlt::simulate(m, it, {300, 300}, 17, {0.0, 0.0}, {1.0, 1.0});
  vt_test::to_records(m, {}, IY.rows);
  mulgrp.NGRP = 2;
  for (int g = 0; g < 2; ++g)
    for (int i = 1; i <= 3; ++i) {
      irtpa2.JPTYPE(i) = 12;
      irtpa2.JITEMC(i) = 2;
      irtpat.IPAT(3 * g + i, 3) = 2 * i - 1;
      irtpat.IPAT(3 * g + i, 5) = 2 * i;
    }
  mulgrp.GMNCOD(1) = 0;
  mulgrp.GSDCOD(1) = -1;
  mulgrp.GMNCOD(2) = 7;
  mulgrp.GSDCOD(2) = 8;
  irtpat.NPAR = 8;
  x = {-0.3, 1.0, 0.4, 1.4, 0.9, 0.8, 0.0, 1.0};
  return IY;
}

std::string labels_of(int n) {
  std::string s;
  for (int v = 1; v <= n; ++v) {
    std::string l = "VARIABLE_" + std::to_string(v);
    l.resize(32, ' ');
    s += l;
  }
  return s;
}

template <class F>
std::string listing_of(F&& f) {
  vt_test::TempDir dir;
  uopen(3, dir.file("dif.lst"), OpenStatus::Unknown);
  f();
  uclose(3);
  return vt_test::slurp(dir.file("dif.lst"));
}

}  // namespace

TEST(DifSetup, LagrangeListHoldsEveryItemParameterAcrossTheGroups) {
  three_items();
  std::vector<int32_t> list(200, -7);
  // 3PL: C, B, A; 2PL: B, A; graded: three thresholds, A: 9 sets of 3 groups.
  ASSERT_EQ(dif_setup(list.data(), kIndx, 3, 3, dif_method::lagrange, 90), 27);
  EXPECT_EQ(list[0], 9);
  EXPECT_EQ(list[1], 27);
  auto entry = [&](int e) { return std::pair<int, int>(list[2 * e + 2], list[2 * e + 3]); };
  // Set 1 (item 1's lower asymptote), groups 1, 2, 3.
  EXPECT_EQ(entry(1), (std::pair<int, int>(10101, 13004)));
  EXPECT_EQ(entry(3), (std::pair<int, int>(10301, 13004)));
  EXPECT_EQ(entry(4), (std::pair<int, int>(20101, 22004)));   // item 1's intercept
  EXPECT_EQ(entry(7), (std::pair<int, int>(30101, 31004)));   // item 1's slope
  EXPECT_EQ(entry(16), (std::pair<int, int>(60101, 62007)));  // item 3's first threshold
  EXPECT_EQ(entry(20), (std::pair<int, int>(70202, 72007)));  // its second threshold, group 2
  EXPECT_EQ(entry(27), (std::pair<int, int>(90301, 91007)));  // its slope, group 3
  // A list without room is left empty.
  EXPECT_EQ(dif_setup(list.data(), kIndx, 3, 3, dif_method::lagrange, 26), -1);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 0);
}

TEST(DifSetup, ItemDifHoldsOnlySlopesOfTwoAndThreeParameterModels) {
  three_items();
  std::vector<int32_t> list(200, -7);
  for (int family : {2, 3}) {
    irtspe.IFAMLY = family;
    ASSERT_EQ(dif_setup(list.data(), kIndx, 3, 2, dif_method::item, 90), 6);
    EXPECT_EQ(list[0], 3);
    EXPECT_EQ(list[4], 10101);
    EXPECT_EQ(list[5], 11004);
    EXPECT_EQ(list[14], 30201);
    EXPECT_EQ(list[15], 31007);
  }
  for (int family : {1, 4}) {
    irtspe.IFAMLY = family;
    EXPECT_EQ(dif_setup(list.data(), kIndx, 3, 2, dif_method::item, 90), 0);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 0);
  }
}

TEST(DifSetup, ItemDifHoldsTheAnchorsEqualAsAWhole) {
  three_items();
  irtspe.IFAMLY = 3;
  // Variables 4 (3PL item 1) and 7 (graded item 3) are anchors; 5 is not.
  irtdif.IANCHR(4) = 4;
  irtdif.IANCHR(5) = -1;
  irtdif.IANCHR(7) = 7;
  std::vector<int32_t> list(200, -7);
  // Slopes: 3 sets; item 1: lower asymptote and intercept; item 3: three thresholds.
  ASSERT_EQ(dif_setup(list.data(), kIndx, 3, 2, dif_method::item, 90), 2 * (3 + 2 + 3));
  EXPECT_EQ(list[0], 8);
  const std::vector<int32_t> want = {40101, 43004, 40201, 43004, 50101, 52004, 50201, 52004,
                                     60101, 62007, 60201, 62007, 70102, 72007, 70202, 72007,
                                     80103, 82007, 80203, 82007};
  EXPECT_EQ(std::vector<int32_t>(list.begin() + 16, list.begin() + 36), want);
  // Without a model family the graded anchor's slope is held too; a rating-scale
  // anchor has no slope and its first threshold is fixed; a nominal item is not
  // held. (Word 2 of set 1, item 1's asymptote, and group 2's entry of the
  // last set.)
  struct Case {
    int type3, sets;
    int32_t last_word1, last_word2;
  };
  irtspe.IFAMLY = 0;
  for (const Case& c : {Case{4, 6, 60201, 61007}, Case{3, 4, 40203, 42007}, Case{5, 2, 20201, 22004}}) {
    irtpa2.JPTYPE(3) = c.type3;
    ASSERT_EQ(dif_setup(list.data(), kIndx, 3, 2, dif_method::item, 90), 2 * c.sets) << c.type3;
    EXPECT_EQ(list[0], c.sets);
    EXPECT_EQ(list[5], 13004);
    EXPECT_EQ(list[4 + 4 * c.sets - 1], c.last_word2) << c.type3;
    EXPECT_EQ(list[4 + 4 * c.sets - 2], c.last_word1) << c.type3;
  }
  irtpa2.JPTYPE(3) = 4;
  irtspe.IFAMLY = 3;
  // The Lagrange-multiplier list already holds every item equal: no more sets.
  EXPECT_EQ(dif_setup(list.data(), kIndx, 3, 2, dif_method::lagrange, 90), 18);
  // Without room the list is left empty.
  EXPECT_EQ(dif_setup(list.data(), kIndx, 3, 2, dif_method::item, 12), -1);
  EXPECT_EQ(list[0], 0);
}

// Which later groups the pattern ties to group 1: three groups of two binary
// items (intercept slot 3, slope slot 5), each case a set of codes by group.
TEST(DifSetup, GroupTiesFollowSharedLocationsAndSlopes) {
  struct Case {
    const char* what;
    int32_t b[3][2], a[3][2];  // intercept and slope codes by group and item
    int type2;                 // item 2's type
    std::vector<bool> mean, sd;
  };
  const Case cases[] = {
      {"nothing shared", {{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 10}, {11, 12}}, 12, {true, false, false}, {true, false, false}},
      {"slopes shared (item DIF without anchors)", {{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {7, 8}, {7, 8}}, 12,
       {true, false, false}, {true, true, true}},
      {"an anchor ties group 2; group 3 through group 2", {{1, 2}, {1, 4}, {5, 4}}, {{7, 8}, {9, 10}, {11, 12}}, 12,
       {true, true, true}, {true, false, false}},
      {"groups 2 and 3 share with each other only", {{1, 2}, {3, 4}, {3, 4}}, {{7, 8}, {9, 9}, {9, 9}}, 12,
       {true, false, false}, {true, false, false}},
      {"fixed unit slopes (Rasch)", {{1, 2}, {1, 2}, {3, 4}}, {{-1, -1}, {-1, -1}, {-1, -1}}, 12, {true, true, false},
       {true, true, true}},
      {"a nominal item ties nothing", {{1, 2}, {3, 2}, {5, 2}}, {{7, 8}, {9, 8}, {11, 8}}, 5, {true, false, false},
       {true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::reset_run();
    pspe.IVB = 2;
    mulgrp.NGRP = 3;
    irtsta.MAXCAT = 2;
    facinf.NFACTR = 1;
    irtpa2.JPTYPE(1) = 12;
    irtpa2.JPTYPE(2) = c.type2;
    for (int g = 0; g < 3; ++g)
      for (int i = 0; i < 2; ++i) {
        irtpat.IPAT(2 * g + i + 1, 3) = c.b[g][i];
        irtpat.IPAT(2 * g + i + 1, 5) = c.a[g][i];
      }
    const group_ties t = dif_group_ties();
    EXPECT_EQ(t.mean, c.mean);
    EXPECT_EQ(t.sd, c.sd);
  }
}

TEST(DifSetup, GroupParametersCountSharedOnesInEveryGroup) {
  std::vector<double> x;
  two_groups_equal(x);
  std::vector<int32_t> codes;
  dif_group_params(1, codes);
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  dif_group_params(2, codes);
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  int32_t counts[30] = {};
  EXPECT_EQ(dif_group_counts(counts, 30), 14);
  EXPECT_EQ(counts[0], 6);
  EXPECT_EQ(counts[1], 8);
}

TEST(LagrangeStepwise, IncrementsAndCumulativeStatisticFollowTheClosedForm) {
  // Four copies: two base parameters in group 1, their candidate copies in group 2.
  lm_space sp;
  sp.m = 4;
  sp.target = {1, 2, 1, 2};
  sp.group = {1, 1, 2, 2};
  sp.status = {lm_fixed, lm_fixed, lm_candidate, lm_candidate};
  sp.label = {"a", "b", "c", "d"};
  const double H[16] = {4.0, 1.0, 0.5, 0.2, /**/ 1.0, 3.0, 0.3, 0.4, /**/ 0.5, 0.3, 5.0, 1.2, /**/ 0.2, 0.4, 1.2, 2.0};
  const double s[4] = {0.7, -0.4, -0.5, 0.9};
  std::vector<int32_t> status;
  const auto steps = lm_stepwise(2, sp, H, s, 1e-6, status);
  ASSERT_EQ(steps.size(), 2u);
  // Information of z = (theta1, theta2, delta_c, delta_d): phi = M theta + E delta.
  const double M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};  // phi_e = sum_j M[e][j] z_j
  double J[4][4] = {}, u[4] = {};
  for (int i = 0; i < 4; ++i)
    for (int e = 0; e < 4; ++e) {
      u[i] += M[e][i] * s[e];
      for (int j = 0; j < 4; ++j)
        for (int f = 0; f < 4; ++f) J[i][j] += M[e][i] * H[f * 4 + e] * M[f][j];
    }
  // One candidate k given the base: r = u_k - J_k,t J_tt^-1 u_t, v = J_kk - J_k,t J_tt^-1 J_t,k.
  const double det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
  const double Ji[2][2] = {{J[1][1] / det, -J[0][1] / det}, {-J[1][0] / det, J[0][0] / det}};
  double inc[2], share[2];
  for (int k = 2; k < 4; ++k) {
    double r = u[k], v = J[k][k];
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        r -= J[k][a] * Ji[a][b] * u[b];
        v -= J[k][a] * Ji[a][b] * J[b][k];
      }
    inc[k - 2] = r * r / v;
    share[k - 2] = v / J[k][k];  // the information left to the candidate given the base
  }
  const int first = inc[0] >= inc[1] ? 0 : 1;
  EXPECT_EQ(steps[0].k, 3 + first);
  EXPECT_NEAR(steps[0].inc, inc[first], 1e-12);
  EXPECT_NEAR(steps[0].pivot, share[first], 1e-12);
  // Both released: z is a reparametrisation of phi, so the cumulative statistic
  // is s' H^-1 s - u_t' J_tt^-1 u_t.
  std::vector<double> Hi(16);
  {
    // Gauss-Jordan on a copy.
    double a[4][8] = {};
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) a[i][j] = H[j * 4 + i];
      a[i][4 + i] = 1.0;
    }
    for (int p = 0; p < 4; ++p) {
      const double d = a[p][p];
      for (int j = 0; j < 8; ++j) a[p][j] /= d;
      for (int i = 0; i < 4; ++i)
        if (i != p) {
          const double f = a[i][p];
          for (int j = 0; j < 8; ++j) a[i][j] -= f * a[p][j];
        }
    }
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) Hi[static_cast<std::size_t>(j * 4 + i)] = a[i][4 + j];
  }
  double full = 0.0, base = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) full += s[i] * Hi[static_cast<std::size_t>(j * 4 + i)] * s[j];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) base += u[a] * Ji[a][b] * u[b];
  EXPECT_NEAR(steps[1].cum, full - base, 1e-12);
  EXPECT_NEAR(steps[0].cum + steps[1].inc, steps[1].cum, 1e-12);
  EXPECT_EQ(steps[1].df, 2);
  EXPECT_EQ(status[2], -lm_candidate);
  EXPECT_EQ(status[3], -lm_candidate);
}

TEST(LagrangeListing, TableRowsAndTheClosingMessageOfAnEmptyTest) {
  std::vector<double> x;
  const iymat IY = two_groups_equal(x);
  const std::string labels = labels_of(3);
  const int32_t INDX[3] = {1, 2, 3};
  std::string l = listing_of([&] { lmcon(model_from_records(), x.data(), IY, dymat{}, INDX, labels.data()); });
  EXPECT_NE(l.find("\n   THE DIF ANCHOR ITEMS ARE:\n        ITEM   NAME\n"), std::string::npos) << l;
  EXPECT_NE(l.find("\n\n   LMTEST TEST FOR DIF (TO RELEASE EQUALITY CONSTRAINTS)\n"), std::string::npos) << l;
  EXPECT_NE(l.find("         CUMULATIVE MULTIVARIATE STATISTICS              UNIVARIATE INCREMENT\n"
                   "         ----------------------------------              --------------------\n\n"
                   "  STEP  PARAMETER   CHI-SQUARE  D.F.  PROBABILITY       CHI-SQUARE  PROBABILITY\n"
                   "  ---- -----------  ----------  ----  -----------       ----------  -----------\n"),
            std::string::npos)
      << l;
  // Candidates: group 2's copies of the six item parameters; the last
  // intercept and the last slope have no information left once the others are
  // free (with three items fewer still), so the steps stop early; each is
  // numbered by its degrees of freedom.
  int rows = 0;
  for (const auto& line : vt_test::lines_of(l))
    if (line.size() > 20 && line.substr(0, 7).find_first_not_of(' ') != std::string::npos &&
        line.find("G2_VARIABLE_") != std::string::npos) {
      ++rows;
      EXPECT_EQ(std::stoi(line.substr(36, 4)), rows) << line;  // D.F.
      EXPECT_EQ(std::stoi(line.substr(0, 5)), rows) << line;   // STEP
    }
  EXPECT_GE(rows, 2) << l;
  EXPECT_EQ(l.find("NONE OF THE FREE PARAMETERS"), std::string::npos);

  // One group: nothing is tied to another group, nothing can be released:
  // a note says no test is made, and no empty table nor its line of asterisks
  // (which reads as a field too narrow for its value) is printed.
  mulgrp.NGRP = 1;
  irtpat.NPAR = 6;
  const std::string no_test =
      "\n *** NOTE *** NO ITEM PARAMETER IS SHARED BY TWO GROUPS (DIF NEEDS A MULTIPLE-GROUP MODEL); NO TEST.";
  l = listing_of([&] { lmcon(model_from_records(), x.data(), IY, dymat{}, INDX, labels.data()); });
  EXPECT_NE(l.find(no_test), std::string::npos) << l;
  EXPECT_EQ(l.find("UNIVARIATE INCREMENT"), std::string::npos) << l;
  EXPECT_EQ(l.find("****"), std::string::npos) << l;

  // A free parameter outside the items and the group distributions (here the
  // group mean left in a one-group model stands for a covariate effect or a
  // correlation) is held in the base model: the test is available as before
  // (and finds nothing to release in one group).
  irtpat.NPAR = 8;
  l = listing_of([&] { lmcon(model_from_records(), x.data(), IY, dymat{}, INDX, labels.data()); });
  EXPECT_NE(l.find(no_test), std::string::npos) << l;
  EXPECT_EQ(l.find("NOT AVAILABLE"), std::string::npos) << l;

  // A Ramsay-curve density, whose coefficients the likelihood reads by their
  // place in x: no test, and a note says so.
  irtrc.IBSORD = 2;
  l = listing_of([&] { lmcon(model_from_records(), x.data(), IY, dymat{}, INDX, labels.data()); });
  EXPECT_NE(l.find(" *** NOTE *** THE LAGRANGE-MULTIPLIER TEST IS NOT AVAILABLE FOR THIS MODEL."), std::string::npos) << l;
  EXPECT_EQ(l.find("UNIVARIATE INCREMENT"), std::string::npos);
}

// The item DIF model of the listing test below, with data drawn from its values.
iymat item_dif_model(std::vector<double>& x) {
  two_groups_equal(x);
  std::vector<mmlt::Item> it = {{12, 2, 1.0, 0.0, {-0.3}}, {12, 2, 1.4, 0.0, {0.4}}, {12, 2, 0.8, 0.0, {0.9}}};
  IrtModel m = mmlt::base(3, 2, 1, 11);
  const iymat Y1 = mmlt::simulate(m, it, {1000}, 5);
  it[0].b = {-0.5};
  it[1].b = {0.6};
  const iymat Y2 = mmlt::simulate(m, it, {1000}, 6, {0.0}, {1.25});
  iymat IY;
  IY.resize(2000, 4);
  for (int p = 1; p <= 1000; ++p)
    for (int j = 1; j <= 4; ++j) {
      IY(p, j) = Y1(p, j);
      IY(1000 + p, j) = Y2(p, j);
    }
  mulgrp.NPATG(1) = mulgrp.NPATG(2) = 1000;
  // Slopes shared, intercepts per group (group 2: codes 7..9), group 2's mean
  // fixed at 0 and its s.d. free (10).
  for (int i = 1; i <= 3; ++i) irtpat.IPAT(3 + i, 3) = 6 + i;
  mulgrp.GMNCOD(2) = 0;
  mulgrp.GSDCOD(2) = 10;
  irtpat.NPAR = 10;
  x = {-0.3, 1.0, 0.4, 1.4, 0.9, 0.8, -0.5, 0.6, 0.9, 1.25};
  return IY;
}

TEST(ItemDifHessian, CoversTheGroupsSdAndLeavesAnUnfixedMeanOut) {
  std::vector<double> x;
  const iymat IY = item_dif_model(x);
  const int n = irtpat.NPAR;
  std::vector<double> H(static_cast<std::size_t>(n) * n);
  const IrtModel md = model_from_records();
  ASSERT_TRUE(dif_hessian(md, n, x.data(), IY, dymat{}, H.data()));
  // Against central second differences of -log L (step 1e-3).
  pcache P;
  dymat DY;
  EvalContext w;
  auto f = [&](std::vector<double> v) {
    double fv = 0.0;
    makefarray(md, v.data(), P);
    girtfcnall(md, w, v.data(), fv, IY, DY, P);
    return fv;
  };
  const double h = 1e-3;
  auto d2 = [&](int i, int j) {
    auto at = [&](double si, double sj) {
      std::vector<double> v = x;
      v[static_cast<std::size_t>(i - 1)] += si * h;
      v[static_cast<std::size_t>(j - 1)] += sj * h;
      return f(v);
    };
    return (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h * h);
  };
  const double scale = H[static_cast<std::size_t>(n - 1) * n + (n - 1)];
  EXPECT_GT(scale, 0.0);
  for (int r : {1, 2, 7, 10}) EXPECT_NEAR(H[static_cast<std::size_t>(n - 1) * n + (r - 1)], d2(r, n), 2e-3 * scale) << r;
  EXPECT_NEAR(H[static_cast<std::size_t>(6) * n + 1], d2(2, 7), 2e-3 * scale);

  // With group 2's mean free as well, nothing ties it: its row stays 0, and
  // the table's comparison holds it at its estimate.
  mulgrp.GMNCOD(2) = 11;
  irtpat.NPAR = 11;
  x.push_back(0.0);  // the mean, code 11
  H.assign(121, 0.0);
  ASSERT_TRUE(dif_hessian(model_from_records(), 11, x.data(), IY, dymat{}, H.data()));
  for (int r = 0; r < 11; ++r) EXPECT_EQ(H[static_cast<std::size_t>(10) * 11 + r], 0.0);
  EXPECT_GT(H[static_cast<std::size_t>(9) * 11 + 9], 0.0);
}

TEST(ItemDifListing, LocationsStandardErrorsAndAZeroSlope) {
  // Two groups, slopes shared, intercepts per group (group 2: codes 7..9),
  // group 2's mean fixed at 0 and its s.d. free (10).
  std::vector<double> x;
  const iymat IY = item_dif_model(x);
  const std::string labels = labels_of(3);
  const int32_t INDX[3] = {1, 2, 3};
  std::string l = listing_of([&] { difitem(model_from_records(), x.data(), IY, dymat{}, INDX, labels.data()); });
  EXPECT_NE(l.find("\n   ITEM DIF ANALYSIS\n\n   LABEL               LOCATION PARAMETERS              ADJUSTED LOCATION"
                   "       DIF       SIB\n                            G1                 G2          G1          G2\n"),
            std::string::npos)
      << l;
  // Item 1: locations -0.3 and -0.5 (slope 1). No item anchors the groups, so
  // group 2 is linked by mean/sigma over the three locations of each group
  // (-0.3, 0.4/1.4, 0.9/0.8 and -0.5, 0.6/1.4, 0.9/0.8): A = 0.87856,
  // B = 0.06170, and item 1 of group 2 on group 1's metric is -0.37758.
  const auto p = l.find("   VARIABLE      -0.300(");
  ASSERT_NE(p, std::string::npos) << l;
  const std::string row = l.substr(p, l.find('\n', p) - p);
  EXPECT_EQ(row.substr(30, 12), "      -0.500") << row;
  EXPECT_EQ(row[23], '(');
  EXPECT_GT(std::stod(row.substr(24, 5)), 0.05) << row;  // a standard error from the Hessian
  EXPECT_GT(std::stod(row.substr(83, 10)), 0.0) << row;   // SIB
  EXPECT_EQ(row.substr(49, 24), "      -0.300      -0.378") << row;
  EXPECT_EQ(row.substr(73, 10), "     0.078") << row;
  EXPECT_NE(l.find("\n   GROUP 2 IS LINKED TO GROUP 1'S METRIC BY MEAN/SIGMA OVER   3 ITEMS: A =  0.879, B =  0.062\n"
                   "\n   Standard errors are in prentetheses\n"),
            std::string::npos)
      << l;

  // A slope of 0: no location, no comparison (asterisks), the other item unchanged.
  x[1] = 0.0;
  l = listing_of([&] { difitem(model_from_records(), x.data(), IY, dymat{}, INDX, labels.data()); });
  EXPECT_NE(l.find("   VARIABLE  **********("), std::string::npos) << l;
}

TEST(ItemDifLinking, StandardErrorOfTheLinkedDifferenceFollowsItsNumericalGradient) {
  // No anchors: group 2 is linked by mean/sigma over the items, and the linked
  // difference d_j depends on every location through A and B. With cov = W
  // (diagonal), SIB = |d_j| / sqrt(sum_p W_p (dd_j/dx_p)^2); the gradient is
  // taken here by central differences of the table's own d_j.
  std::vector<double> x;
  item_dif_model(x);
  const int n = irtpat.NPAR;
  auto linked = [&](const std::vector<double>& v, int j) {
    const dif_row r = dif_locations(model_from_records(), v.data(), nullptr, n).rows[static_cast<std::size_t>(j)];
    return r.A[1] - r.A[0];
  };
  for (int j = 0; j < 3; ++j) {
    std::vector<double> g(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) {
      std::vector<double> u = x, w = x;
      u[static_cast<std::size_t>(p)] += 1e-6;
      w[static_cast<std::size_t>(p)] -= 1e-6;
      g[static_cast<std::size_t>(p)] = (linked(u, j) - linked(w, j)) / 2e-6;
    }
    for (int weights = 0; weights < 2; ++weights) {
      std::vector<double> cov(static_cast<std::size_t>(n) * n, 0.0);
      double var = 0.0;
      for (int p = 0; p < n; ++p) {
        const double wp = weights == 0 ? 1.0 : 0.5 + p;
        cov[static_cast<std::size_t>(p) * n + p] = wp;
        var += wp * g[static_cast<std::size_t>(p)] * g[static_cast<std::size_t>(p)];
      }
      const dif_table t = dif_locations(model_from_records(), x.data(), cov.data(), n);
      const dif_row& r = t.rows[static_cast<std::size_t>(j)];
      ASSERT_TRUE(r.ok_sib);
      EXPECT_NEAR(r.dif, std::abs(linked(x, j)), 1e-12);
      EXPECT_NEAR(r.dif / r.sib, std::sqrt(var), 1e-6 * std::sqrt(var)) << "item " << j + 1 << " weights " << weights;
    }
  }
}
