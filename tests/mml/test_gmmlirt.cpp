// The estimation driver: its checks and refusals, the item-fit table and the
// console line of a cycle (the whole runs through the run driver are in
// tests/control/test_mml_driver.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/units.h"
#include "mml/gmmlirt.h"
#include "mml/lbfgsb.h"
#include "mml_fixture.h"

using namespace vt;

namespace {

// The console of one driver call (the listing lines go to the Fit).
struct Capture {
  std::ostringstream out;
  std::istringstream in;  // empty: the pause must not hang
  Capture() { console_redirect(&out, &in); }
  ~Capture() { console_redirect(nullptr, nullptr); }
};

// The driver on the model of f, without the services of the layers above.
mml_result drive(mmlt::Fit& f, const iymat& IY) {
  const int n = std::max(f.m.NI, 1);
  std::string labels = mmlt::labels_for(n);
  std::vector<int32_t> ivar(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < ivar.size(); ++i) ivar[i] = static_cast<int32_t>(i + 1);
  std::vector<double> x(static_cast<std::size_t>(std::max(f.m.npar, 1)), 0.0);
  std::vector<int32_t> casev{0};
  const caseview cases{casev.data(), 0};
  f.opt.nsubj = IY.rows;
  return gmmlirt(f.setup(), labels.data(), ivar.data(), IY, x.data(), cases, dymat{}, mml_services{});
}

}  // namespace

TEST(Gmmlirt, FailedModelChecksPrintTheirLinesAndReturn) {
  struct Case {
    int nnn, ivb, maxcat;
    const char* line;
  };
  const Case cases[] = {{0, 3, 2, "The number of subjects hasn't be definied!"},
                        {5, 0, 2, "The number of items hasn't be definied!"},
                        {5, 3, 1, "Item biggest categories number hasn't be definied!"}};
  for (const Case& c : cases) {
    mmlt::Fit f;
    f.m = mmlt::base(c.ivb, c.maxcat, 1);
    iymat IY;
    IY.resize(c.nnn, c.ivb + 1);
    Capture r;
    EXPECT_EQ(drive(f, IY).end, mml_end::check_failed);
    EXPECT_EQ(r.out.str(), std::string(" ") + c.line + "\n General MML Model Check Failed! Exit!\n");
    // The refusal's listing error repeats the console's reason.
    EXPECT_EQ(f.listing_text(), std::string("\n *** ERROR *** ") + c.line +
                                    "\n               NOTHING IS ESTIMATED; THE STAGES THAT NEED THE ESTIMATES DO NOT RUN.\n");
  }
}

TEST(Gmmlirt, EmCheckRefusesGroupsAndConstraints) {
  std::vector<mmlt::Item> items(3, mmlt::Item{12, 2, 1.0, 0.0, {0.0}});
  // Two groups.
  {
    mmlt::Fit f;
    f.m = mmlt::base(3, 2, 1);
    mmlt::codes(f.m, items, 2);
    f.opt.optimizer = Optimizer::em;
    const iymat IY = mmlt::simulate(f.m, items, {50, 50}, 1);
    Capture r;
    EXPECT_EQ(drive(f, IY).end, mml_end::check_failed);
    EXPECT_EQ(r.out.str(),
              " General MML Model Check Passed!\n EM only supports single group model only!\n"
              " General EM Method Check Failed! Exit!\n");
  }
  // One group, two slopes sharing a free parameter: EM refuses (the run
  // driver's tests see L-BFGS-B estimate it).
  mmlt::Fit f;
  f.m = mmlt::base(3, 2, 1);
  mmlt::codes(f.m, items, 1);
  EXPECT_EQ(hasconstraints(f.m), 0);
  mmlt::code(f.m, 2, 5) = f.m.code(1, 5);
  EXPECT_EQ(hasconstraints(f.m), 1);
  const iymat IY = mmlt::simulate(f.m, items, {200}, 2);
  f.opt.optimizer = Optimizer::em;
  Capture r;
  EXPECT_EQ(drive(f, IY).end, mml_end::check_failed);
  EXPECT_NE(r.out.str().find(" EM method does not support constraints now!\n"
                             " General EM Method Check Failed! Exit!\n"),
            std::string::npos);
}

TEST(Gmmlirt, RefusedModelReportsAnErrorAndNoEstimates) {
  // One binary item without a slope, under a density the likelihood cannot use.
  mmlt::Fit f;
  const iymat IY = mmlt::one_item(f.m);
  f.m.bsord = 7;
  f.opt.optimizer = Optimizer::lbfgsb;
  Capture r;
  EXPECT_EQ(drive(f, IY).end, mml_end::refused);
  const std::string listing = f.listing_text();
  EXPECT_NE(listing.find(" *** ERROR *** THE LIKELIHOOD CANNOT BE EVALUATED"), std::string::npos);
  EXPECT_EQ(listing.find("-2"), std::string::npos) << "no fit lines: " << listing;
}

// The interval statistics' degrees of freedom: 10 intervals, each with K - 1
// independent category proportions, less the item row's free parameters (every
// slot of the row: the lower asymptote, thresholds, slopes, category slopes and
// a rating-scale location; shared thresholds count in every item that uses them).
TEST(Gmmlirt, IntervalDegreesOfFreedomByItemFamily) {
  IrtModel m = mmlt::base(6, 5, 1);
  m.NG = 2;
  // C = 5, D = 1: slot 1 c, slots 2..7 the intercepts, slot 8 the slope, slots
  // 9.. the category slopes (slot 10 the location of a rating-scale item).
  const struct {
    int K;
    std::vector<int> slots;
    int df;
  } items[] = {
      {2, {1, 3, 8}, 7},                   // 3PL: 10 - 3
      {2, {3, 8}, 8},                      // 2PL: 10 - 2
      {5, {3, 4, 5, 6, 8}, 35},            // graded, 5 categories: 10 x 4 - 5
      {3, {3, 4, 8}, 17},                  // partial credit, 3 categories: 10 x 2 - 3
      {4, {3, 4, 5, 8, 10, 11, 12}, 23},   // nominal, 4 categories: 10 x 3 - 7
      {4, {3, 4, 5, 10}, 26},              // rating scale, 4 categories: 10 x 3 - 4
  };
  int n = 0;
  for (int i = 1; i <= 6; ++i) {
    const auto& it = items[i - 1];
    m.ncat[static_cast<std::size_t>(i - 1)] = it.K;
    for (int s : it.slots) mmlt::code(m, i, s) = i == 6 && s < 10 ? mmlt::code(m, 5, s) : ++n;
  }
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(itemfit_df(m, i), items[i - 1].df) << "item " << i;
    EXPECT_EQ(item_free_params(m, i), static_cast<int>(items[i - 1].slots.size())) << "item " << i;
  }
  // Group 2's row of the graded item with its thresholds fixed: 40 less the slope.
  mmlt::code(m, 6 + 3, 8) = ++n;
  EXPECT_EQ(itemfit_df(m, 6 + 3), 39);
}

TEST(Gmmlirt, ItemFitDegreesOfFreedomAndTable) {
  IrtModel m = mmlt::base(2, 3, 1);
  // Item 1, 3 categories: free c, two free intercepts, a free slope (slot C+3 = 6).
  m.ncat = {3, 2};
  mmlt::code(m, 1, 1) = 1;
  mmlt::code(m, 1, 3) = 2;
  mmlt::code(m, 1, 4) = 3;
  mmlt::code(m, 1, 6) = 4;
  mmlt::code(m, 2, 3) = 5;
  EXPECT_EQ(itemfit_df(m, 1), 16);
  EXPECT_EQ(itemfit_df(m, 2), 9);

  EXPECT_EQ(item_free_params(m, 1), 4);

  const std::string labels = mmlt::labels_for(2);
  const int32_t ivar[2] = {1, 2};
  const double q1[2] = {3.5, 12.25}, bock[2] = {4.0, 1.0}, mills[2] = {2.0, 0.5},
               sx2[2] = {6.0, 9.0}, sg2[2] = {5.5, 8.75};
  // The S-X^2 degrees of freedom as the item-fit routine gives them.
  const int df[2] = {6, 2};
  std::string listing;
  prfit(m, [&](std::string_view l) { listing += std::string(l) + "\n"; }, ivar, labels.data(), q1, bock, mills,
        sx2, sg2, df);
  // P(chi-square_6 > 6) = 0.4232; P(chi-square_2 > 9) = exp(-4.5) = 0.0111. The
  // DFS column keeps the interval statistics' 16 and 9.
  EXPECT_EQ(listing,
            "\n"
            "  ITEM FITS                    CHI-SQUARE               Thissen\n"
            "  ITEM  LABELS  DFS    YENQ1      BOCK  McKINLEY   T:S-X^2   P-VALUE   T:S-G^2\n"
            "     1  ITEM1   16      3.50      4.00      2.00      6.00     0.423      5.50\n"
            "     2  ITEM2    9     12.25      1.00      0.50      9.00     0.011      8.75\n"
            "  NOTE: DFS IS FOR YENQ1, BOCK, McKINLEY: 10 INTERVALS x (CATEGORIES - 1) - FREE ITEM PARAMETERS"
            " (AT LEAST 1)\n"
            "        THE S-X^2 P-VALUE USES DF = SUMMED SCORES IN ITS SUM x (CATEGORIES - 1) - FREE ITEM"
            " PARAMETERS (AT LEAST 1)\n");
}

TEST(Gmmlirt, ItemFitTableByGroup) {
  IrtModel m = mmlt::base(1, 2, 1);
  m.NG = 2;
  m.ncat = {2};
  mmlt::code(m, 1, 3) = 1;
  mmlt::code(m, 1, 5) = 2;
  mmlt::code(m, 2, 3) = 3;  // group 2's row: the intercept only
  const std::string labels = mmlt::labels_for(1);
  const int32_t ivar[1] = {1};
  const double v1[2] = {1, 2}, v2[2] = {3, 4}, v3[2] = {5, 6}, sx2[2] = {0.0, 8.0}, sg2[2] = {7, 8};
  // Group 1 with 2 df, group 2 with 4.
  const int df[2] = {2, 4};
  std::vector<std::string> lines;
  prfit(m, [&](std::string_view l) { lines.emplace_back(l); }, ivar, labels.data(), v1, v2, v3, sx2, sg2, df);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[3], "  GROUP  1:");
  // S-X^2 of 0 has the p-value 1; group 2 reads the second value of each section.
  EXPECT_EQ(lines[4], "     1  ITEM1    8      1.00      3.00      5.00      0.00     1.000      7.00");
  EXPECT_EQ(lines[5], "  GROUP  2:");
  // P(chi-square_4 > 8) = exp(-4) (1 + 4) = 0.0916.
  // The DFS of each group from its own row: 10 - 2 and 10 - 1.
  EXPECT_EQ(lines[6], "     1  ITEM1    9      2.00      4.00      6.00      8.00     0.092      8.00");
}

namespace {

// The console line of an estimation cycle keeps its 10 columns while the value
// fits and widens for a larger one, never printing asterisks.
TEST(ProgressLine, WidensForLargeValues) {
  const struct {
    double value;
    const char* line;
  } cases[] = {
      {3955.2971, "Iteration:   7 -2*Marginal Loglikelihood:  3955.297"},
      {999999.9994, "Iteration:   7 -2*Marginal Loglikelihood:999999.999"},
      {1234567.891, "Iteration:   7 -2*Marginal Loglikelihood:1234567.891"},
      {-2.5e9, "Iteration:   7 -2*Marginal Loglikelihood:-2500000000.000"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    console_redirect(&out, nullptr);
    progress_line(7, c.value);
    console_redirect(nullptr, nullptr);
    EXPECT_EQ(out.str(), std::string(c.line) + "\n") << c.value;
  }
}

}  // namespace
