// Mantel-Haenszel DIF test: against R's mantelhaen.test on the same strata
// (tests/fixtures/mantel_haenszel_ref.R), the groups found by their codes
// wherever the cases stand, unequal groups, the strata and the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analyses/mhdif.h"
#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

namespace {

const char* const kRows[80] = {
    "11100", "11111", "00110", "10010", "00000", "19010", "10010", "11000", "11101", "10100", "01000", "11111",
    "11100", "11010", "11010", "11101", "11001", "11090", "09000", "10000", "01000", "11001", "10900", "10000",
    "11110", "11101", "00000", "01010", "10010", "00100", "00000", "11010", "00010", "11000", "11110", "10000",
    "11010", "11000", "00010", "00001", "11000", "01000", "00000", "00010", "10191", "11001", "00110", "11119",
    "10000", "11000", "01100", "10000", "10000", "10000", "11000", "00001", "00010", "01110", "00110", "09011",
    "90000", "11110", "01100", "11000", "90000", "01100", "10110", "11010", "11101", "11000", "11000", "00011",
    "01010", "11111", "19101", "10010", "11111", "00000", "11000", "01110"};

// R: chi-square, p value, common odds ratio per item.
const double kRef[5][3] = {{0.115094753786, 0.734416752546, 1.25},
                           {0.710720567911, 0.399204704563, 2.5},
                           {3.03298996863, 0.0815875404108, 0.225454545455},
                           {0.000467454483289, 0.982750524595, 1.19405940594},
                           {0.0628346020327, 0.802070562899, 1.65432098765}};

// The case matrix (items, frequency, group code) of the cases in the given order
// (case c has group code 1 + c % 2); '9' is a missing response.
std::vector<int32_t> cases(const std::vector<int>& order) {
  const int n = static_cast<int>(order.size()), NI = 5;
  std::vector<int32_t> y(static_cast<std::size_t>(n) * (NI + 2));
  for (int r = 0; r < n; ++r) {
    const int c = order[static_cast<std::size_t>(r)];
    for (int j = 0; j < NI; ++j) {
      const char ch = kRows[c][j];
      y[static_cast<std::size_t>(j) * n + r] = ch == '9' ? 999 : ch - '0';
    }
    y[static_cast<std::size_t>(NI) * n + r] = 1;
    y[static_cast<std::size_t>(NI + 1) * n + r] = 1 + c % 2;
  }
  return y;
}

std::vector<int> iota(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

}  // namespace

TEST(MantelHaenszel, EqualsRsMantelhaenTest) {
  const auto y = cases(iota(80));
  int32_t g1 = 0, g2 = 0;
  const auto res = mh_test({y.data(), 80, 80, 5}, g1, g2);
  EXPECT_EQ(g1, 40);
  EXPECT_EQ(g2, 40);
  for (int k = 0; k < 5; ++k) {
    const mh_item& r = res[static_cast<std::size_t>(k)];
    ASSERT_TRUE(r.has_chisq && r.has_delta);
    EXPECT_NEAR(r.chisq, kRef[k][0], 1e-9 * std::max(1.0, kRef[k][0])) << "item " << k + 1;
    EXPECT_NEAR(r.p, kRef[k][1], 1e-7) << "item " << k + 1;
    EXPECT_NEAR(r.alpha, kRef[k][2], 1e-10) << "item " << k + 1;
    EXPECT_NEAR(r.delta, -f32(2.35) * std::log(kRef[k][2]), 1e-9);
  }
}

TEST(MantelHaenszel, GroupsComeFromTheirCodesNotFromTheCaseOrder) {
  // Sorted by group (all reference cases first) and a shuffled order: the same
  // statistics as the interleaved data.
  std::vector<int> sorted, shuffled = iota(80);
  for (int c = 0; c < 80; c += 2) sorted.push_back(c);
  for (int c = 1; c < 80; c += 2) sorted.push_back(c);
  std::reverse(shuffled.begin(), shuffled.begin() + 50);
  int32_t g1 = 0, g2 = 0;
  const auto y0 = cases(iota(80));
  const auto base = mh_test({y0.data(), 80, 80, 5}, g1, g2);
  for (const auto& order : {sorted, shuffled}) {
    const auto y = cases(order);
    const auto res = mh_test({y.data(), 80, 80, 5}, g1, g2);
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(res[static_cast<std::size_t>(k)].chisq, base[static_cast<std::size_t>(k)].chisq, 1e-12);
      EXPECT_NEAR(res[static_cast<std::size_t>(k)].alpha, base[static_cast<std::size_t>(k)].alpha, 1e-12);
    }
  }
  // Unequal groups are tested too: five reference cases fewer.
  std::vector<int> fewer;
  for (int c = 0; c < 80; ++c)
    if (!(c % 2 == 0 && c < 10)) fewer.push_back(c);
  const auto y = cases(fewer);
  const auto res = mh_test({y.data(), 75, 75, 5}, g1, g2);
  EXPECT_EQ(g1, 35);
  EXPECT_EQ(g2, 40);
  EXPECT_TRUE(res[2].has_chisq);
  // Other group codes (here 4 and 7, as a grouping variable may hold them).
  auto recoded = y0;
  for (int r = 0; r < 80; ++r) recoded[6 * 80 + r] = recoded[6 * 80 + r] == 1 ? 4 : 7;
  const auto other = mh_test({recoded.data(), 80, 80, 5, 4, 7}, g1, g2);
  EXPECT_EQ(g1, 40);
  EXPECT_EQ(g2, 40);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(other[static_cast<std::size_t>(k)].chisq, base[static_cast<std::size_t>(k)].chisq);
}

TEST(MantelHaenszel, StrataLeaveMissingResponsesAndLowTotalsOut) {
  // Case 1: 1,1,missing,0,1 -> 3; case 2: 1,0,0,0,0 -> 1 (no stratum);
  // case 3: a second category of 2 counts 2 in the total.
  std::vector<int32_t> y = {1, 1, 0, /**/ 1, 0, 2, /**/ 999, 0, 0, /**/ 0, 0, 0, /**/ 1, 0, 1, /**/ 1, 1, 1, /**/ 1, 2, 1};
  std::vector<int32_t> total, strata;
  mh_totals({y.data(), 3, 3, 5}, total, strata);
  EXPECT_EQ(total, (std::vector<int32_t>{3, -9, 3}));
  EXPECT_EQ(strata, (std::vector<int32_t>{3}));
  // Totals beyond the number of items (polytomous responses) get strata of their own.
  std::vector<int32_t> big = {3, 2, 3, /**/ 1, 3, 3, /**/ 1, 1, 1, /**/ 1, 2, 1};  // two items
  mh_totals({big.data(), 3, 3, 2}, total, strata);
  EXPECT_EQ(strata, (std::vector<int32_t>{4, 5, 6}));
}

TEST(MantelHaenszel, EmptyCellsGiveNoValueInsteadOfAnInfiniteOne) {
  // Every reference case right and every focal case wrong on item 1: no
  // focal-correct/reference-wrong pair, N = 0; one stratum of a single case.
  const int n = 5;
  std::vector<int32_t> y = {1, 1, 0, 0, 1, /**/ 1, 1, 1, 1, 1, /**/ 1, 1, 1, 1, 0,
                            /**/ 1, 1, 1, 1, 1, /**/ 1, 1, 2, 2, 1};
  int32_t g1 = 0, g2 = 0;
  const auto res = mh_test({y.data(), n, n, 3}, g1, g2);
  EXPECT_FALSE(res[0].has_delta);
  EXPECT_TRUE(std::isfinite(res[0].chisq));
  // Item 2: everyone right: no variance, no statistic.
  EXPECT_FALSE(res[1].has_chisq);
}

TEST(MantelHaenszel, TableOnTheListing) {
  vt_test::TempDir dir;
  vt_test::reset_run();
  mulgrp.NGRP = 2;
  const auto y = cases(iota(80));
  std::string labels;
  for (int k = 1; k <= 5; ++k) {
    std::string l = "QUESTION_NUMBER" + std::to_string(k);
    l.resize(32, ' ');
    labels += l;
  }
  const int32_t INDX[5] = {1, 2, 3, 4, 5};
  uopen(3, dir.file("mh.lst"), OpenStatus::Unknown);
  mhdif({y.data(), 80, 80, 5}, INDX, labels.data());
  uclose(3);
  const std::string lst = vt_test::slurp(dir.file("mh.lst"));
  EXPECT_NE(lst.find("\n\n  BALANCED GROUP SIZE     40\n"), std::string::npos) << lst;
  EXPECT_NE(lst.find("     MANTEL-HAENSZEL TEST\n\n      ITEM  NAMES       CHI-SQUARE  P VALUE    DELTA\n"), std::string::npos) << lst;
  // Item 3: chi-square 3.033, p 0.082, DELTA -2.35 ln 0.2255 = 3.501, flagged.
  EXPECT_NE(lst.find("         3  QUESTION_NUM     3.033    0.082    3.501@\n"), std::string::npos) << lst;
  EXPECT_NE(lst.find("     @ -- ITEM WITH POSSIBLE DIF EFFECT"), std::string::npos);
}

// Case weights can make groups of a million cases: the sizes widen their
// fields, a blank apart, instead of printing asterisks; smaller ones keep six
// columns.
TEST(MantelHaenszel, WeightedGroupSizesFitTheirLine) {
  struct row {
    int32_t weight;  // of the first focal case (the other 79 weigh 1)
    const char* line;
  };
  const row rows[] = {{1, "\n\n  BALANCED GROUP SIZE     40\n"},
                      {11, "\n\n  UNBALANCED GROUP SIZE     40    50\n"},
                      {1000000, "\n\n  UNBALANCED GROUP SIZE       40 1000039\n"},
                      {2000000000, "\n\n  UNBALANCED GROUP SIZE          40 2000000039\n"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.weight);
    vt_test::TempDir dir;
    vt_test::reset_run();
    mulgrp.NGRP = 2;
    std::vector<int32_t> y = cases(iota(80));
    y[5 * 80 + 1] = r.weight;  // case 2 has group code 2
    const std::string labels = std::string(5 * 32, 'Q');
    const int32_t INDX[5] = {1, 2, 3, 4, 5};
    uopen(3, dir.file("mh.lst"), OpenStatus::Unknown);
    mhdif({y.data(), 80, 80, 5, 1, 2, true}, INDX, labels.data());
    uclose(3);
    const std::string lst = vt_test::slurp(dir.file("mh.lst"));
    EXPECT_NE(lst.find(r.line), std::string::npos) << lst;
    EXPECT_EQ(lst.find('*'), std::string::npos) << lst;
  }
}

// A blank group field read as code 0 makes a reference group of one case: the
// group is named as too small, the group left out is named, and the DELTAs
// that cannot be formed print NONE with a note instead of asterisks. The 80
// cases alone (codes 1 and 2) have none of these lines.
TEST(MantelHaenszel, SmallGroupAndMissingDeltasAreNamed) {
  const std::string warn = " *** WARNING *** THE REFERENCE GROUP (GROUP CODE 0) HOLDS ONLY 1 CASE(S), FEWER THAN 20:";
  const std::string note = " *** NOTE *** NONE UNDER DELTA: THE COMMON ODDS RATIO IS 0 OR INFINITE";
  for (bool blank : {true, false}) {
    SCOPED_TRACE(blank);
    vt_test::TempDir dir;
    vt_test::reset_run();
    std::vector<int32_t> y = cases(iota(80));
    int n = 80;
    if (blank) {
      // One more case (all right, total 5) with group code 0, as column-major rows of 81.
      std::vector<int32_t> z;
      for (int j = 0; j < 7; ++j) {
        z.insert(z.end(), y.begin() + j * 80, y.begin() + (j + 1) * 80);
        z.push_back(j < 6 ? 1 : 0);
      }
      y = z;
      n = 81;
      mulgrp.NGRP = 3;
      mulgrp.GCODE(1) = 0;
      mulgrp.GCODE(2) = 1;
      mulgrp.GCODE(3) = 2;
    } else {
      mulgrp.NGRP = 2;
    }
    const std::string labels = std::string(5 * 32, 'Q');
    const int32_t INDX[5] = {1, 2, 3, 4, 5};
    uopen(3, dir.file("mh.lst"), OpenStatus::Unknown);
    mhdif({y.data(), n, n, 5, blank ? 0 : 1, blank ? 1 : 2}, INDX, labels.data());
    uclose(3);
    const std::string lst = vt_test::slurp(dir.file("mh.lst"));
    EXPECT_EQ(lst.find(warn) != std::string::npos, blank) << lst;
    EXPECT_EQ(lst.find("     LEFT OUT: GROUP CODE 2 (40 CASES)\n") != std::string::npos, blank) << lst;
    EXPECT_EQ(lst.find(note) != std::string::npos, blank) << lst;
    EXPECT_EQ(lst.find("     NONE \n") != std::string::npos, blank) << lst;
    const auto t0 = lst.find("DELTA\n"), t1 = lst.find("@ -- ITEM");
    ASSERT_LT(t0, t1);
    EXPECT_EQ(lst.substr(t0, t1 - t0).find('*'), std::string::npos) << lst;
  }
}
