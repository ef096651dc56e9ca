// Parameter pattern: codes, start values, checks and the listing of the model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "control/patarg.h"
#include "core/records.h"
#include "core/units.h"
#include "model/irf.h"
#include "model/param.h"
#include "patarg_run.h"
#include "support/stops.h"
#include "support/test_support.h"

namespace {

using namespace vt;

using patarg_test::ItemSpec;
using patarg_test::row;

// A one-group run as the MODEL section and the category step leave it, with no
// constraint list (confirmatory models mark their slopes with mark_slope).
struct ModelRun : patarg_test::PatRun {
  ModelRun(const std::vector<ItemSpec>& items, int D, int family) : PatRun(items, D, family) {
    with_constraints = false;
  }
};

using V = std::vector<int>;

TEST(Patarg, BinaryFamilies) {
  {
    ModelRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2);
    r.run();
    EXPECT_EQ(row(1, 5), (V{0, 0, 1, 0, 4}));
    EXPECT_EQ(row(2, 5), (V{0, 0, 2, 0, 5}));
    EXPECT_EQ(row(3, 5), (V{0, 0, 3, 0, 6}));
    EXPECT_EQ(irtpat.NPAR, 6);
    for (int c = 1; c <= 6; ++c) EXPECT_EQ(irtpat.X0(c), 1.0) << c;
    EXPECT_EQ(mulgrp.GMNCOD(1), 0);
    EXPECT_EQ(mulgrp.GSDCOD(1), -1);
  }
  {
    ModelRun r({{11, 2}, {11, 2}, {11, 2}}, 1, 1);
    r.run();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(row(i, 5), (V{0, 0, i, 0, 4}));
    EXPECT_EQ(irtpat.NPAR, 4);
  }
  {
    ModelRun r({{14, 2}, {14, 2}, {14, 2}}, 1, 4);
    r.run();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(row(i, 5), (V{0, 0, i, 0, -1}));
    EXPECT_EQ(irtpat.NPAR, 3);
  }
  {
    ModelRun r({{13, 2}, {13, 2}, {13, 2}}, 1, 3);
    r.run();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(row(i, 5), (V{i, 0, 3 + i, 0, 6 + i}));
    EXPECT_EQ(irtpat.NPAR, 9);
    EXPECT_EQ(irtpat.X0(1), f32(0.15));
    EXPECT_EQ(irtpat.X0(4), 1.0);
  }
}

TEST(Patarg, PolytomousLayouts) {
  {
    // graded, 5 categories: thresholds start at -0.5, 0, 0.5, 1.0; slot 2 unused
    ModelRun r({{4, 5}, {4, 5}}, 1, 2);
    r.run();
    EXPECT_EQ(row(1, 8), (V{0, 0, 1, 2, 3, 4, 0, 9}));
    EXPECT_EQ(row(2, 8), (V{0, 0, 5, 6, 7, 8, 0, 10}));
    EXPECT_EQ(irtpat.X0(1), -0.5);
    EXPECT_EQ(irtpat.X0(2), 0.0);
    EXPECT_EQ(irtpat.X0(3), 0.5);
    EXPECT_EQ(irtpat.X0(4), 1.0);
    EXPECT_EQ(irtpat.NPAR, 10);
  }
  {
    // nominal K = 3 beside a GPC item with K = 4 (C = 4): intercepts b_2, b_3,
    // no slope, category slopes s_2, s_3 in slots C+D+4, C+D+5
    ModelRun r({{5, 3}, {2, 4}}, 1, 2);
    r.run();
    EXPECT_EQ(row(1, 12), (V{0, 0, 1, 2, 0, 0, 0, 0, 7, 8, 0, 0}));
    EXPECT_EQ(row(2, 7), (V{0, 0, 3, 4, 5, 0, 6}));
    EXPECT_EQ(irtpat.NPAR, 8);
    EXPECT_EQ(irtpat.X0(7), 1.0);
    EXPECT_EQ(irtpat.X0(1), 0.0);  // intercept of category 2 of 3: -1 + 1
  }
  {
    // rating scale, 4 categories, C = 4: shared intercepts with b_2 fixed at 0,
    // one location per item in slot C+D+4, no slope
    ModelRun r({{3, 4}, {3, 4}, {3, 4}}, 1, 2);
    r.run();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(row(i, 9), (V{0, 0, 0, 1, 2, 0, 0, 0, 2 + i}));
    EXPECT_EQ(irtpat.NPAR, 5);
    EXPECT_EQ(irtpat.X0(1), static_cast<double>(-1.0f + 2 * (2.0f / 3.0f)));
    EXPECT_EQ(irtpat.X0(3), 1.0);
  }
}

// Rating-scale items of different category counts do not fit the model: an
// input error (status 2) naming the item and both counts.
TEST(Patarg, RatingScaleCategoryMismatchStops) {
  ModelRun r({{3, 3}, {3, 4}}, 1, 2);
  EXPECT_EXIT(vt_test::as_run([&] { r.run(); }), testing::ExitedWithCode(2), "input errors");
  int found = 0;
  for (const auto& l : r.lines())
    found += l == " RSM HAS DIFFERENT NUMBER OF CATEGORIES" ||
             l == " *** ERROR *** RATING-SCALE ITEM 2 HAS 4 CATEGORIES, ITEM 1 HAS 3; RATING-SCALE ITEMS SHARE THEIR "
                  "CATEGORIES.";
  EXPECT_EQ(found, 2);
}

TEST(Patarg, SeveralDimensions) {
  {
    // confirmatory: a 1P binary item and a graded item on dimension 1, a
    // 1P item and a rating-scale item marked on dimension 2
    ModelRun r({{11, 2}, {4, 3}, {11, 2}, {3, 3}}, 2, 1);
    r.mark_slope(1, 1);
    r.mark_slope(2, 1);
    r.mark_slope(3, 2);
    r.mark_slope(4, 2);
    irtpat.ICRCOD(1) = -1;
    irtpat.ICRCOD(2) = 1;  // free correlation
    irtpat.ICRCOD(3) = -1;
    irtpat.V(1) = 0.3;
    r.run();
    // C = 3: slopes in slots 6, 7
    // intercepts: item1 1, item2 2 3, item3 4, item4 (rating, b_2 fixed) 5
    EXPECT_EQ(row(1, 7), (V{0, 0, 1, 0, 0, 6, 0}));
    EXPECT_EQ(row(2, 7), (V{0, 0, 2, 3, 0, 7, 0}));
    EXPECT_EQ(row(3, 7), (V{0, 0, 4, 0, 0, 0, 6}));  // shares the 1P slope
    EXPECT_EQ(row(4, 9), (V{0, 0, 0, 5, 0, 0, 0, 0, 8}));  // slope mark dropped
    EXPECT_EQ(irtpat.ICRCOD(2), 9);
    EXPECT_EQ(irtpat.X0(9), 0.3);
    EXPECT_EQ(irtpat.V(1), 0.0);
    EXPECT_EQ(irtpat.NPAR, 9);
  }
  {
    // exploratory (FACTOR section): item i loads on dimensions 1..i
    ModelRun r({{12, 2}, {12, 2}, {12, 2}}, 2, 2);
    facinf.IFACPR = 1;
    facinf.JMTYPE = 2;
    r.run();
    EXPECT_EQ(row(1, 6), (V{0, 0, 1, 0, 4, 0}));
    EXPECT_EQ(row(2, 6), (V{0, 0, 2, 0, 5, 7}));
    EXPECT_EQ(row(3, 6), (V{0, 0, 3, 0, 6, 8}));
    EXPECT_EQ(irtpat.NPAR, 8);
  }
}

TEST(Patarg, ExplicitPatternKeepsItsCodes) {
  ModelRun r({{13, 2}, {12, 2}}, 1, -9);
  // codes as the MODEL section numbered them
  irtpat.IPAT(1, 1) = 1;
  irtpat.IPAT(1, 3) = 2;
  irtpat.IPAT(1, 5) = 3;
  irtpat.IPAT(2, 3) = 4;
  irtpat.IPAT(2, 5) = 3;
  irtpat.NPAR = 4;
  r.run();
  EXPECT_EQ(row(1, 5), (V{1, 0, 2, 0, 3}));
  EXPECT_EQ(row(2, 5), (V{0, 0, 4, 0, 3}));
  EXPECT_EQ(irtpat.NPAR, 4);
  EXPECT_EQ(irtpat.X0(1), f32(0.15));
  EXPECT_EQ(irtpat.X0(4), 1.0);
}

// Marginal probability of response r under a standard normal trait.
double marginal(int j, int r) {
  double s = 0.0;
  const double h = 0.001;
  const IrtModel m = model_from_records();
  for (double t = -8.0; t <= 8.0; t += h)
    s += pfuncaq(m, j, irtpat.X0.data(), r, &t) * std::exp(-0.5 * t * t) / std::sqrt(2 * M_PI) * h;
  return s;
}

TEST(Patarg, ClassicalStartsReproduceTheClassicalProportions) {
  // Published normal quantiles.
  const double z20 = -0.8416212335729143, z30 = -0.5244005127080407, z70 = 0.5244005127080407;
  // Item 1 binary: 30% zeros, polyserial 0.6; item 2 graded (3 categories): 20%
  // in category 1, 70% up to category 2, polyserial 0.5. Classical thresholds
  // are probit / polyserial, slopes r / sqrt(1 - r^2).
  ModelRun r({{13, 2}, {4, 3}}, 1, 3);
  irtset.ISTATS = 1;
  const int NI0 = 2;
  std::vector<double> B0(NI0 * 3, 0.0), S0(NI0 * 3, 0.0), A0(NI0);
  B0[0] = z30 / 0.6;
  A0[0] = 0.6 / std::sqrt(1 - 0.36);
  B0[1] = z20 / 0.5;
  B0[1 + NI0] = z70 / 0.5;
  A0[1] = 0.5 / std::sqrt(1 - 0.25);
  r.run(B0.data(), S0.data(), A0.data());
  // lower asymptote 0.05; slope (slot C+3 = 6) 1.7 a; intercept 1.7 a tau
  EXPECT_EQ(irtpat.X0(irtpat.IPAT(1, 1)), f32(0.05));
  EXPECT_DOUBLE_EQ(irtpat.X0(irtpat.IPAT(1, 6)), f32(1.7) * 0.75);
  EXPECT_DOUBLE_EQ(irtpat.X0(irtpat.IPAT(1, 3)), f32(1.7) * 0.75 * z30 / 0.6);
  // With the guessing start set aside, the start values give back the
  // proportions the classical analysis saw (logistic 1.7 approximation).
  irtpat.X0(irtpat.IPAT(1, 1)) = 0.0;
  EXPECT_NEAR(marginal(1, 0), 0.30, 0.01);
  EXPECT_NEAR(marginal(2, 0), 0.20, 0.01);
  EXPECT_NEAR(marginal(2, 0) + marginal(2, 1), 0.70, 0.01);
}

TEST(Patarg, CovariateColumnsLeaveTheItemList) {
  {
    // variables 1..6; 3 and 4 are subject covariates
    ModelRun r({{12, 2}, {12, 2}, {12, 2}, {12, 2}, {12, 2}, {12, 2}}, 1, 2);
    irtcov.NSCOVT = 2;
    irtcov.JCOVT(1) = 4;
    irtcov.JCOVT(2) = 3;
    for (int i = 1; i <= 6; ++i) irtpat.IPAT(i, 3) = 100 + i;
    int orig[6];
    EXPECT_EQ(movcov(r.indx.data(), orig), 4);
    EXPECT_EQ(pspe.IVB, 4);
    EXPECT_EQ(irtpa2.NCOV, 2);
    EXPECT_EQ(irtcov.NCOVDP, 0);
    EXPECT_EQ(r.indx, (std::vector<int32_t>{1, 2, 5, 6, 3, 4}));
    EXPECT_EQ((V{orig[0], orig[1], orig[2], orig[3]}), (V{1, 2, 5, 6}));
    EXPECT_EQ(irtpat.IPAT(3, 3), 105);  // codes move with their items
    EXPECT_EQ(irtpa2.JPTYPE(5), 0);
    EXPECT_EQ(irtpat.IPAT(5, 3), 0);
  }
  {
    // one column named as a subject and as a group covariate: counted once
    ModelRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2);
    irtcov.NSCOVT = 1;
    irtcov.JCOVT(1) = 2;
    irtcov.NGCOVT = 1;
    irtcov.GCOVT(1) = 3002;
    int orig[3];
    EXPECT_EQ(movcov(r.indx.data(), orig), 2);
    EXPECT_EQ(irtpa2.NCOV, 2);
    EXPECT_EQ(irtcov.NCOVDP, 1);
    EXPECT_EQ(r.indx, (std::vector<int32_t>{1, 3, 2}));
  }
}

TEST(Patarg, CapacitiesEndTheRun) {
  // Each case ends the run with exit status 1 and says why on the listing.
  auto stops_with = [](ModelRun& r, const std::string& text) {
    EXPECT_EXIT(vt_test::as_run([&] { r.run(); }), testing::ExitedWithCode(1), "");
    bool found = false;
    for (const auto& l : r.lines())
      found = found || (l.rfind(" *** ERROR *** ", 0) == 0 && l.find(text) != std::string::npos);
    EXPECT_TRUE(found) << text;
  };
  {
    // 200 3P items need 600 free parameters
    std::vector<ItemSpec> items(200, {13, 2});
    ModelRun r(items, 1, 3);
    stops_with(r, "MORE THAN 500 FREE PARAMETERS");
  }
  {
    ModelRun r({{12, 2}}, 14, 2);
    stops_with(r, "14 LATENT DIMENSIONS");
  }
  {
    // a nominal item with C = 10 and D = 8 needs 2C+D+3 = 31 slots
    ModelRun r({{5, 10}}, 8, 2);
    stops_with(r, "31 PARAMETER SLOTS");
  }
  {
    // 4 groups of 151 items need 604 item rows
    std::vector<ItemSpec> items(151, {12, 2});
    ModelRun r(items, 1, 2);
    mulgrp.NGRP = 4;
    stops_with(r, "604; AT MOST 600 ITEM ROWS");
  }
}

// ---------------------------------------------------------------- listing

std::vector<std::string> listing_of(ModelRun& r) {
  r.run();
  return r.lines();
}

TEST(PatargListing, TwoParameterLogistic) {
  ModelRun r({{12, 2}, {12, 2}, {12, 2}}, 1, 2);
  const std::vector<std::string> expect = {
      "",
      " I R T    M O D E L   INFORMATION",
      "",
      " CATEGORIES         2",
      " COLUMN OF GAMMA    1",
      " COLUMN OF BETA     3",
      " COLUMN OF ALPHA    1",
      "",
      "",
      " PATTERN MATRIX",
      " NUMBER OF FREE PARAMETERS     6",
      "",
      "           c_1 b_0 b_1 b_2 a_1",
      "  ITEM01     0   0   1   0   4",
      "  ITEM02     0   0   2   0   5",
      "  ITEM03     0   0   3   0   6",
      "",
      "  MEAN IS FIXED AT 0, S.D. IS FIXED AT 1",
  };
  EXPECT_EQ(listing_of(r), expect);
}

TEST(PatargListing, RatingScaleWithFourCategories) {
  ModelRun r({{3, 4}, {3, 4}}, 1, 2);
  const std::vector<std::string> expect = {
      "",
      " I R T    M O D E L   INFORMATION",
      "",
      " CATEGORIES         4",
      " COLUMN OF GAMMA    1",
      " COLUMN OF BETA     5",
      " COLUMN OF ALPHA    1",
      " *** NOTE *** THE FIRST RATING-SCALE INTERCEPT (b_1) IS FIXED AT 0 TO IDENTIFY THE MODEL",
      "",
      "",
      " PATTERN MATRIX",
      " NUMBER OF FREE PARAMETERS     4",
      "",
      "           c_1 b_0 b_1 b_2 b_3 b_4 a_1 s_0 s_1",
      "  ITEM01     0   0   0   1   2   0   0   0   3",
      "  ITEM02     0   0   0   1   2   0   0   0   4",
      "",
      "  MEAN IS FIXED AT 0, S.D. IS FIXED AT 1",
  };
  EXPECT_EQ(listing_of(r), expect);
}

}  // namespace
