// The item-fit table: the interval statistics' degrees of freedom by item
// family and group, and the table with its p-values.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mml/mml_fixture.h"
#include "output/itemfit_table.h"

using namespace vt;

// The interval statistics' degrees of freedom: 10 intervals, each with K - 1
// independent category proportions, less the item row's free parameters (every
// slot of the row: the lower asymptote, thresholds, slopes, category slopes and
// a rating-scale location; shared thresholds count in every item that uses them).
TEST(ItemFitTable, IntervalDegreesOfFreedomByItemFamily) {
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

TEST(ItemFitTable, ItemFitDegreesOfFreedomAndTable) {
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
            "  ITEM  LABELS  DFS    YENQ1      BOCK  McKINLEY   T:S-X^2  S-DF   P-VALUE   T:S-G^2\n"
            "     1  ITEM1   16      3.50      4.00      2.00      6.00     6     0.423      5.50\n"
            "     2  ITEM2    9     12.25      1.00      0.50      9.00     2     0.011      8.75\n"
            "  NOTE: DFS IS FOR YENQ1, BOCK, McKINLEY: 10 INTERVALS x (CATEGORIES - 1) - FREE ITEM PARAMETERS"
            " (AT LEAST 1)\n"
            "        S-DF IS FOR T:S-X^2: (SUMMED SCORES FROM K-1 TO THE HIGHEST SCORE MINUS K-1 THAT SOME"
            " PERSON HAS) x (K - 1)\n"
            "        - FREE ITEM PARAMETERS (AT LEAST 1), K = CATEGORIES OF THE ITEM; THE P-VALUE USES S-DF\n");
}

TEST(ItemFitTable, ItemFitTableByGroup) {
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
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[3], "  GROUP  1:");
  // S-X^2 of 0 has the p-value 1; group 2 reads the second value of each section.
  EXPECT_EQ(lines[4], "     1  ITEM1    8      1.00      3.00      5.00      0.00     2     1.000      7.00");
  EXPECT_EQ(lines[5], "  GROUP  2:");
  // P(chi-square_4 > 8) = exp(-4) (1 + 4) = 0.0916.
  // The DFS of each group from its own row: 10 - 2 and 10 - 1.
  EXPECT_EQ(lines[6], "     1  ITEM1    9      2.00      4.00      6.00      8.00     4     0.092      8.00");
}

