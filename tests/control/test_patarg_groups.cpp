// Parameter pattern beyond one group: group copies, group means and s.d.s,
// covariate effects, two-level and Ramsay-curve codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/patarg_run.h"
#include "support/stops.h"

namespace {

using namespace vt;
using patarg_test::PatRun;
using patarg_test::row;
using V = std::vector<int>;

TEST(PatargGroups, TwoGroupsCopyTheCodesOfGroupOne) {
  {
    // 2PL, 3 items, 2 groups, no constraint: group 2 holds group 1's codes + 6
    PatRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2, 2);
    r.run();
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(row(i, 5), (V{0, 0, i, 0, 3 + i}));
      EXPECT_EQ(row(3 + i, 5), (V{0, 0, 6 + i, 0, 9 + i}));
    }
    EXPECT_EQ(irtpat.NPAR, 12);
    for (int g = 1; g <= 2; ++g) {
      EXPECT_EQ(mulgrp.GMNCOD(g), 0);
      EXPECT_EQ(mulgrp.GSDCOD(g), -1);
    }
    // the copies start where group 1 starts
    for (int c = 7; c <= 12; ++c) EXPECT_EQ(irtpat.X0(c), 1.0) << c;
  }
  {
    // 3PL: lower asymptotes of group 2 are group 1's plus P1 = 9
    PatRun r({{13, 2}, {13, 2}, {13, 2}}, 1, 3, 2);
    r.run();
    EXPECT_EQ(row(4, 5), (V{10, 0, 13, 0, 16}));
    EXPECT_EQ(row(6, 5), (V{12, 0, 15, 0, 18}));
    EXPECT_EQ(irtpat.X0(10), f32(0.15));
    EXPECT_EQ(irtpat.NPAR, 18);
  }
  {
    // Rasch slopes stay fixed at 1 in every group; 3 groups
    PatRun r({{14, 2}, {14, 2}}, 1, 4, 3);
    r.run();
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(irtpat.IPAT(j, 5), -1) << j;
    EXPECT_EQ(row(5, 5), (V{0, 0, 5, 0, -1}));
    EXPECT_EQ(irtpat.NPAR, 6);
  }
}

TEST(PatargGroups, MarksLeftInLaterRowsAreNotParameters) {
  // A mark in a slot that group 1 does not use must not reach group 2.
  PatRun r({{12, 2}, {12, 2}}, 1, 2, 2);
  irtpat.IPAT(3, 4) = 999;
  irtpat.IPAT(4, 1) = 999;
  r.run();
  EXPECT_EQ(row(3, 5), (V{0, 0, 5, 0, 7}));
  EXPECT_EQ(row(4, 5), (V{0, 0, 6, 0, 8}));
}

TEST(PatargGroups, ClassicalStartsReachEveryGroup) {
  // Every group's copy of an item starts at the item's classical values, so
  // that no later group starts with all slopes at 0.
  PatRun r({{12, 2}, {12, 2}}, 1, 2, 2);
  irtset.ISTATS = 1;
  std::vector<double> B0{0.3, -0.2, 0.0, 0.0}, S0(4, 0.0), A0{0.8, 1.2};
  r.run(B0.data(), S0.data(), A0.data());
  for (int i = 1; i <= 2; ++i) {
    EXPECT_DOUBLE_EQ(irtpat.X0(irtpat.IPAT(2 + i, 5)), f32(1.7) * A0[i - 1]);
    EXPECT_DOUBLE_EQ(irtpat.X0(irtpat.IPAT(2 + i, 3)), f32(1.7) * A0[i - 1] * B0[i - 1]);
  }
}

TEST(PatargGroups, CovariateEffects) {
  {
    // 2PL with 4 items and two item covariates (variables 5 and 6): P1 = 8,
    // covariate 1 takes 9..12, covariate 2 13..16, each starting at 0.5
    PatRun r({{12, 2}, {12, 2}, {12, 2}, {12, 2}, {12, 2}, {12, 2}}, 1, 2);
    irtcov.NICOVT = 2;
    irtset.NIRTS(1) = 5;
    irtset.NIRTS(2) = 6;
    r.run();
    EXPECT_EQ(pspe.IVB, 4);
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(irtpa2.ICOVCD(i, 1), 8 + i);
      EXPECT_EQ(irtpa2.ICOVCD(i, 2), 12 + i);
    }
    for (int c = 9; c <= 16; ++c) EXPECT_EQ(irtpat.X0(c), 0.5);
    EXPECT_EQ(irtpat.NPAR, 16);
    // the code rows carry the covariate codes behind the slots
    EXPECT_GE(r.find("  ITEM02     0   0   2   0   6  10  14"), 0);
  }
  {
    // a subject covariate (variable 3) and two groups: one common effect
    PatRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2, 2);
    irtcov.NSCOVT = 1;
    irtcov.JCOVT(1) = 3;
    r.run();
    EXPECT_EQ(irtcov.SCOVCD(1), 9);  // after 2 x 4 item parameters
    EXPECT_EQ(irtpat.NPAR, 9);
  }
  {
    // a group covariate with 3 levels in column 5: two level effects per item,
    // listed even at debug level 0
    PatRun r({{12, 2}, {12, 2}, {12, 2}, {12, 2}, {12, 2}}, 1, 2);
    irtcov.NGCOVT = 1;
    irtcov.GCOVT(1) = 3005;
    r.run();
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(irtcov.GCOVCD(1, i), 8 + i);
      EXPECT_EQ(irtcov.GCOVCD(2, i), 12 + i);
    }
    EXPECT_EQ(irtpat.NPAR, 16);
    const auto l = r.lines();
    const int at = r.find("<PATARG> GROUP COVARIATES  2");
    ASSERT_GT(at, 0);
    EXPECT_EQ(l[at - 1], "");
    EXPECT_EQ(l[at + 1], std::string(27, ' ') + "  13  14  15  16");
  }
}

// Two groups of 120 1PL items with an item and a group covariate: the rows of
// group 2 (up to row 240, past the 200 items of group 1's table) carry the
// covariate codes of their item, and the tables hold them without touching
// what follows.
TEST(PatargGroups, CovariateCodesOfEveryGroupsRows) {
  std::vector<patarg_test::ItemSpec> items(121, patarg_test::ItemSpec{11, 2});
  PatRun r(items, 1, 1, 2);
  irtcov.NICOVT = 1;
  irtset.NIRTS(1) = 121;
  irtcov.NGCOVT = 1;
  irtcov.GCOVT(1) = 2122;
  r.run();
  ASSERT_EQ(pspe.IVB, 120);
  const int NI = 120;
  for (int g = 2; g <= 2; ++g)
    for (int i : {1, 77, 120}) {
      EXPECT_EQ(irtpa2.ICOVCD((g - 1) * NI + i, 1), irtpa2.ICOVCD(i, 1)) << g << " " << i;
      EXPECT_EQ(irtcov.GCOVCD(1, (g - 1) * NI + i), irtcov.GCOVCD(1, i)) << g << " " << i;
    }
  EXPECT_GT(irtpa2.ICOVCD(120, 1), 0);
  EXPECT_EQ(irtpa2.ICOVCD(1, 2), 0);  // the column of a second covariate stays empty
}

TEST(PatargGroups, TwoLevelCodes) {
  // L = 2 coefficients (B0, B1 on level-1 covariate variable 4), M = 2 level-2
  // terms each, residual D1, U = 2 random effects; 2PL with 3 items (P1 = 6)
  PatRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2, 5);
  r.labels += std::string("SES") + std::string(29, ' ');
  mlirtc.MLEVEL = 1;
  mlirtc.MLNB = 2;
  mlirtc.MLNW = 2;
  mlirtc.MLDVAR = 1;
  mlirtc.MLNU = 2;
  irtpat.IPAT(500, 1) = 1;
  irtpat.IPAT(500, 2) = 2;
  irtpat.IPAT(501, 1) = 1;
  irtpat.IPAT(501, 2) = 1;
  irtpat.IPAT(502, 1) = 2;
  irtpat.IPAT(502, 2) = 2;
  irtpat.IPAT(503, 1) = 1;  // level-1 covariate list: count, then variable 4
  irtpat.IPAT(503, 2) = 4;
  irtpat.ICRCOD(1) = 1;
  irtpat.ICRCOD(3) = 2;
  r.run();
  EXPECT_EQ(mlirtc.NCLUST, 5);
  EXPECT_EQ(mulgrp.NGRP, 1);
  // The item intercepts are free, so the level-2 intercept G00 (which is B0) is
  // fixed at 0, with a note; G10 is B1.
  EXPECT_EQ(row(500, 2), (V{0, 7}));
  EXPECT_EQ(mlirtc.MLDVAR, 8);
  EXPECT_EQ(row(501, 2), (V{0, 9}));
  EXPECT_EQ(row(502, 2), (V{7, 10}));  // G0 of B1 is B1
  EXPECT_EQ(irtpat.ICRCOD(1), 11);
  EXPECT_EQ(irtpat.ICRCOD(2), 0);
  EXPECT_EQ(irtpat.ICRCOD(3), 12);
  EXPECT_EQ(irtpat.NPAR, 12);
  EXPECT_GE(r.find(" *** NOTE *** THE LEVEL-2 INTERCEPT G00 IS FIXED AT 0: THE ITEM INTERCEPTS SET THE ORIGIN OF THE TRAIT"), 0);
  const auto l = r.lines();
  const int at = r.find("  MULTILEVEL MODEL");
  ASSERT_GT(at, 0);
  const std::vector<std::string> expect = {
      "  MULTILEVEL MODEL",
      "",
      "               B0 B1 D1",
      "    L1: THETA   0  7  8",
      "",
      "               G0 G1",
      "    L2:    B0   0  9",
      "    L2:    B1   7 SES      10 SES     ",
      "",
      "    L2:        U0 U1",
      "           U0  11",
      "           U1   0 12",
  };
  ASSERT_GE(l.size(), at + expect.size());
  EXPECT_EQ(std::vector<std::string>(l.begin() + at, l.begin() + at + expect.size()), expect);
}

TEST(PatargGroups, RamsayCurveCoefficientsComeLast) {
  // 6 binary 2PL items (12 item parameters) and 5 knots
  PatRun r(std::vector<patarg_test::ItemSpec>(6, {12, 2}), 1, 2);
  irtrc.IBSORD = 3;
  irtrc.NKNOT = 5;
  r.run();
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(irtrc.IKNOTS(k), 12 + k);
  EXPECT_EQ(irtpat.NPAR, 17);
}

TEST(PatargGroups, CapacitiesEndTheRun) {
  auto stops_with = [](PatRun& r, const std::string& text) {
    EXPECT_EXIT(vt_test::as_run([&] { r.run(); }), testing::ExitedWithCode(1), "");
    bool found = false;
    for (const auto& l : r.lines())
      found = found || (l.rfind(" *** ERROR *** ", 0) == 0 && l.find(text) != std::string::npos);
    EXPECT_TRUE(found) << text;
  };
  {
    // 3 groups of 100 2PL items need 600 free parameters
    PatRun r(std::vector<patarg_test::ItemSpec>(100, {12, 2}), 1, 2, 3);
    stops_with(r, "600 FREE PARAMETERS");
  }
  {
    PatRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2);
    irtcov.NGCOVT = 1;
    irtcov.GCOVT(1) = 12003;
    stops_with(r, "12 LEVELS");
  }
  {
    PatRun r({{12, 2}, {12, 2}}, 1, 2);
    irtrc.IBSORD = 2;
    irtrc.NKNOT = 51;
    stops_with(r, "51 KNOTS");
  }
  {
    // one knot leaves the spline no interval
    PatRun r({{12, 2}, {12, 2}}, 1, 2);
    irtrc.IBSORD = 2;
    irtrc.NKNOT = 1;
    stops_with(r, "1 KNOTS; 2 TO 50 ARE ALLOWED");
  }
  {
    PatRun r({{12, 2}, {12, 2}}, 1, 2);
    irtrc.IBSORD = 4;
    irtrc.NKNOT = 5;
    stops_with(r, "DEGREE IS 4; ONLY 2 AND 3 ARE ALLOWED");
  }
}

TEST(PatargGroups, ListingOfTwoGroups) {
  PatRun r({{12, 2}, {12, 2}}, 1, 2, 2);
  r.run();
  const auto l = r.lines();
  EXPECT_GE(r.find(" NUMBER OF GROUPS   2"), 0);
  const int at = r.find(" PATTERN MATRIX");
  ASSERT_GT(at, 0);
  const std::vector<std::string> expect = {
      " PATTERN MATRIX",
      " NUMBER OF FREE PARAMETERS     8",
      "",
      "",
      " PATTERN MATRIX FOR GROUP  1",
      "",
      "           c_1 b_0 b_1 b_2 a_1",
      "  ITEM01     0   0   1   0   3",
      "  ITEM02     0   0   2   0   4",
      "",
      "  GROUP MEAN IS FIXED AT 0, GROUP S.D. IS FIXED AT 1",
      "",
      " PATTERN MATRIX FOR GROUP  2",
      "",
      "           c_1 b_0 b_1 b_2 a_1",
      "  ITEM01     0   0   5   0   7",
      "  ITEM02     0   0   6   0   8",
      "",
      "  GROUP MEAN IS FIXED AT 0, GROUP S.D. IS FIXED AT 1",
  };
  ASSERT_EQ(l.size(), at + expect.size());
  EXPECT_EQ(std::vector<std::string>(l.begin() + at, l.end()), expect);
}

}  // namespace

namespace {

TEST(PatargListing, DebugLevelsAddTheirBlocks) {
  struct Case {
    int level;
    bool trace, level1, before;
  };
  for (const Case c : {Case{0, false, false, false}, Case{1, true, true, false},
                       Case{2, true, false, true}, Case{3, true, false, true}}) {
    PatRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2, 2);
    print.IDEBUG = c.level;
    r.run();
    const auto l = r.lines();
    auto has = [&](const std::string& s) { return r.find(s) >= 0; };
    EXPECT_EQ(has("<PATARG> NGRP=   2"), c.trace) << c.level;
    EXPECT_EQ(has(" START VALUES"), c.trace) << c.level;
    EXPECT_EQ(has(" UNSORTED PATTERN MATRIX -- MULTI-GROUP"), c.trace) << c.level;
    EXPECT_EQ(has("<PATARG> # CONS=       0 CONTENT=       0"), c.level1) << c.level;
    EXPECT_EQ(has("BEFORE CONSTRAINTS ARE INSERTED"), c.before) << c.level;
    const auto npar = std::count(l.begin(), l.end(), " NUMBER OF FREE PARAMETERS    12");
    EXPECT_EQ(npar, c.level1 ? 2 : 1) << c.level;
    if (c.trace) {
      // start values of the 2PL slots c, b_0, b_1, b_2, a_1 of an item
      const int at = r.find(" START VALUES");
      EXPECT_EQ(l[at + 1], "    0.00    0.00    1.00    0.00    1.00");
    }
  }
}

}  // namespace
