// Category recoding: the category table, the conversion lines, missing and
// excluded codes, group codes, and the stops for codes the tables cannot hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/records.h"
#include "data/data_fixture.h"
#include "data/getcat.h"
#include "data/unistat.h"
#include "support/run_state.h"
#include "support/stops.h"

using namespace vt;

namespace {

constexpr int32_t M = 99999;  // the missing code of the case matrix

// A label area with the label of variable v at 32(v-1).
std::string label_area(int nv) {
  std::string s(static_cast<std::size_t>(32 * nv), ' ');
  for (int v = 1; v <= nv; ++v) {
    const std::string l = "QUESTIONNAIRE" + std::to_string(v);
    s.replace(static_cast<std::size_t>(32 * (v - 1)), l.size(), l);
  }
  return s;
}

class GetcatTest : public vt_test::DataTest {
 protected:
  std::vector<int32_t> IY, items, continuous, codes, shift;
  std::string labels = label_area(12);

  // The case matrix from columns of equal length (items, frequency, group).
  void cases(const std::vector<std::vector<int32_t>>& cols, std::vector<int32_t> item_cols) {
    const int32_t n = static_cast<int32_t>(cols[0].size());
    pspe.NNN = n;
    pspe.IVB = static_cast<int32_t>(item_cols.size());
    datraw.NRAWVR = 12;
    items = std::move(item_cols);
    IY.assign(static_cast<std::size_t>(pspe.IVB + 2) * n, 1);
    for (std::size_t c = 0; c < cols.size(); ++c)
      for (int32_t m = 0; m < n; ++m) IY[c * n + m] = cols[c][m];
  }
  std::vector<int32_t> column(int32_t c) const {
    const auto n = static_cast<std::size_t>(pspe.NNN);
    return {IY.begin() + (c - 1) * n, IY.begin() + c * n};
  }
  std::vector<std::string> conversion_lines() {
    std::vector<std::string> out;
    for (const auto& l : vt_test::lines_of(listing()))
      if (l.find("HAVE BEEN CONVERTED") != std::string::npos) out.push_back(l);
    return out;
  }
  void run() { getcat(IY, items, continuous, codes, shift, labels); }
};

// Every row of the category table: K, the shift, the recoded values, the
// conversion line, the run's category count (K, empty categories included,
// once the item has two codes) and the note naming the categories no code
// reaches (codes keep their gaps: 1, 2, 4 are categories 1, 2 and 4 of 4, with
// no line). The
// item sits in raw column 7; its data hold each code once, then a missing
// value, a 999 marker and an excluded code.
TEST_F(GetcatTest, CategoryTable) {
  struct Case {
    std::vector<int32_t> codes;
    int32_t K, s;
    std::vector<int32_t> recoded;
    std::string line;  // empty: no conversion line
    int32_t maxcat;
    std::string empty;  // the note's end; empty: no note
  };
  const std::string pre = "  ITEM   7 QUESTIONNA RESPONSE ";
  const Case table[] = {
      {{0, 1}, 2, 0, {0, 1}, "", 2, ""},
      {{1, 2}, 2, 1, {0, 1}, pre + " 1 2 HAVE BEEN CONVERTED TO 0 1", 2, ""},
      {{0, 5}, 2, 0, {0, 1}, pre + " 0 5 HAVE BEEN CONVERTED TO 0 1", 2, ""},
      {{0, 1, 2, 3}, 4, -1, {1, 2, 3, 4}, pre + " 0 1 2 3 HAVE BEEN CONVERTED TO 1 2 3 4", 4, ""},
      {{1, 2, 3, 4, 5}, 5, 0, {1, 2, 3, 4, 5}, "", 5, ""},
      {{1, 2, 4}, 4, 0, {1, 2, 4}, "", 4, "CATEGORY 3 OF ITS CATEGORIES 1 TO 4."},
      {{0, 1, 3}, 4, -1, {1, 2, 4}, pre + " 0 1 3 HAVE BEEN CONVERTED TO 1 2 3 4", 4,
       "CATEGORY 3 OF ITS CATEGORIES 1 TO 4."},
      {{0, 1, 3, 4}, 5, -1, {1, 2, 4, 5}, pre + " 0 1 3 4 HAVE BEEN CONVERTED TO 1 2 3 4 5", 5,
       "CATEGORY 3 OF ITS CATEGORIES 1 TO 5."},
      {{2, 4, 7}, 6, 1, {1, 3, 6}, pre + " 2 4 7 HAVE BEEN CONVERTED TO 1 2 3 4 5 6", 6,
       "CATEGORIES 2 4 5 OF ITS CATEGORIES 1 TO 6."},
      {{2, 5}, 4, 1, {1, 4}, pre + " 2 5 HAVE BEEN CONVERTED TO 1 2 3 4", 4, "CATEGORIES 2 3 OF ITS CATEGORIES 1 TO 4."},
      {{2, 3}, 2, 2, {0, 1}, pre + " 2 3 HAVE BEEN CONVERTED TO 0 1", 2, ""},
      {{3}, 2, 2, {1}, pre + " 3 HAVE BEEN CONVERTED TO 0 1", 1, "CATEGORY 0 OF ITS CATEGORIES 0 TO 1."},
      {{0}, 2, 0, {1}, pre + " 0 HAVE BEEN CONVERTED TO 0 1", 1, "CATEGORY 0 OF ITS CATEGORIES 0 TO 1."},
  };
  auto notes = [&] {
    std::vector<std::string> out;
    for (const auto& l : vt_test::lines_of(listing()))
      if (l.find("HAS NO RESPONSE IN") != std::string::npos) out.push_back(l);
    return out;
  };
  for (const auto& c : table) {
    SCOPED_TRACE(::testing::PrintToString(c.codes));
    vt_test::reset_run();
    std::vector<int32_t> col = c.codes;
    col.insert(col.end(), {M, 999, 8});
    cases({col}, {7});
    const auto before = conversion_lines().size();
    const auto notes_before = notes().size();
    run();
    EXPECT_EQ(irtpa2.JITEMC(1), c.K);
    EXPECT_EQ(shift[0], c.s);
    EXPECT_EQ(irtsta.MAXCAT, c.maxcat);
    std::vector<int32_t> want = c.recoded;
    want.insert(want.end(), {999, 999, 999});
    EXPECT_EQ(column(1), want);
    const auto all = conversion_lines();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (c.line.empty())
      EXPECT_TRUE(lines.empty());
    else
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
    const auto n = notes();
    const std::vector<std::string> note(n.begin() + static_cast<std::ptrdiff_t>(notes_before), n.end());
    if (c.empty.empty())
      EXPECT_TRUE(note.empty()) << note[0];
    else
      EXPECT_EQ(note, std::vector<std::string>{" *** NOTE *** ITEM   7 QUESTIONNA HAS NO RESPONSE IN " + c.empty});
  }
}

// Long columns of every kind of code set (few or many codes, small or large,
// gapped, binary, preset categories that lose codes, none at all), each code
// mixed with missing values, 999 markers, excluded codes and values at or
// above NMISS: the codes, the category count and the recoded values follow
// the rule value by value, whichever way the column is scanned and recoded.
TEST_F(GetcatTest, LongColumnsFollowTheRule) {
  struct Case {
    std::vector<int32_t> codes;
    int32_t preset, K, s;
  };
  const Case table[] = {
      {{0, 1}, 0, 2, 0},           {{1, 2}, 0, 2, 1},           {{0, 5}, 0, 2, 0},
      {{1, 2, 3, 4, 5}, 0, 5, 0},  {{0, 1, 3}, 0, 4, -1},       {{2, 4, 7}, 0, 6, 1},
      {{0, 100}, 0, 2, 0},         {{70, 71}, 0, 2, 70},        {{65, 66, 68}, 0, 4, 64},
      {{1, 2, 5}, 3, 3, 0},        {{1, 2, 80}, 3, 3, 0},       {{}, 0, 0, 0},
      {{4}, 0, 2, 3},              {{0, 2, 63}, 0, 64, -1},     {{3, 1000, 4000}, 0, 3998, 2},
      {{1, 2, 3}, 0, 3, 0},        {{2, 5, 64}, 0, 63, 1},      {{1, 2, 3}, 5, 5, 0},
      {{3}, 4, 4, 0},              {{1, 2, 3, 4, 5}, 4, 4, 0},
  };
  const int32_t others[] = {M, 999, 8, 9, 123456, M + 1};
  for (const auto& c : table) {
    SCOPED_TRACE(::testing::PrintToString(c.codes));
    vt_test::reset_run();
    irtpa2.JITEMC(1) = c.preset;
    std::vector<int32_t> col;
    for (int32_t m = 0; m < 203; ++m)
      col.push_back(c.codes.empty() || m % 7 == 3 ? others[(m / 7) % 6]
                                                  : c.codes[static_cast<std::size_t>(m) % c.codes.size()]);
    cases({col}, {7});
    const std::size_t before = listing().size();
    run();
    EXPECT_EQ(irtpa2.JITEMC(1), c.K);
    EXPECT_EQ(shift[0], c.s);
    // The run's category count: K when preset (codes beyond it are missing)
    // or once the item has two codes, else the codes.
    EXPECT_EQ(irtsta.MAXCAT, c.codes.size() < 2 && c.preset == 0 ? static_cast<int32_t>(c.codes.size()) : c.K);
    // The rule: no code is missing; a code becomes code - s (the top code of
    // a binary item 1) and is missing when that is no category.
    const int32_t top = c.codes.empty() ? 0 : c.codes.back();
    std::vector<int32_t> want;
    int32_t lost = 0;
    for (const int32_t r : col) {
      if (r >= M || r == 999 || r == 8 || r == 9) {
        want.push_back(999);
        continue;
      }
      const int32_t z = c.K == 2 && r == top ? 1 : r - c.s;
      const bool category = c.K == 2 ? z == 0 || z == 1 : z >= 1 && z <= c.K;
      want.push_back(category ? z : 999);
      lost += category ? 0 : 1;
    }
    EXPECT_EQ(column(1), want);
    char line[160];
    std::snprintf(line, sizeof line, " *** WARNING *** ITEM   7 QUESTIONNA%8d RESPONSES ARE NO CATEGORY", lost);
    const std::string added = listing().substr(before);
    EXPECT_EQ(added.find(line) != std::string::npos, lost > 0);
    EXPECT_EQ(added.find("NO CATEGORY") != std::string::npos, lost > 0);
  }
}

// The item statistics the recoding takes of its columns are those the
// statistics step finds in the recoded case matrix: with frequency weights,
// an item that loses codes, a shifted one and an untouched covariate column.
TEST_F(GetcatTest, StatisticsTakenByTheRecodingAreThoseOfTheRecodedColumns) {
  irtcov.NICOVT = 1;
  irtset.NIRTS(1) = 5;
  irtset.JFREQ = 4;
  irtpa2.JITEMC(1) = 3;
  std::vector<std::vector<int32_t>> cols(4);
  for (int32_t m = 0; m < 301; ++m) {
    cols[0].push_back(m % 10 == 0 ? M : 1 + m % 4);    // 4 is no category of K = 3
    cols[1].push_back(m % 7 == 0 ? 999 : 2 + m % 2);   // 2, 3 -> 0, 1
    cols[2].push_back(m % 5 - 3);                       // a covariate keeps its values
    cols[3].push_back(m % 3);                           // frequency
  }
  cases(cols, {2, 3, 5});
  std::vector<ItemStats> stats;
  getcat(IY, items, continuous, codes, shift, labels, &stats);
  ASSERT_EQ(stats.size(), 3u);
  std::vector<double> mean, skew, kurt, sd, cont;
  unistat2(IY, items, cont, continuous, mean, skew, kurt, sd, pspe.IVB, labels);
  for (std::size_t j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(stats[j].m.mean, mean[j]);
    EXPECT_EQ(stats[j].m.sd, sd[j]);
    EXPECT_EQ(stats[j].m.skew, skew[j]);
    EXPECT_EQ(stats[j].m.kurt, kurt[j]);
  }
  EXPECT_NE(mean[0], mean[1]);
  EXPECT_LT(mean[2], 0.0);  // the covariate keeps its negative values
  const std::string plain = listing().substr(listing().rfind(" ITEM UNIVARIATE STATISTICS"));
  unistat2(IY, items, cont, continuous, mean, skew, kurt, sd, pspe.IVB, labels, &stats);
  EXPECT_EQ(listing().substr(listing().rfind(" ITEM UNIVARIATE STATISTICS")), plain);
}

// Eleven codes: all of them and all eleven new values are listed, the codes of
// two digits apart from their neighbours; MAXCAT counts them, and the run
// driver refuses the item afterwards.
TEST_F(GetcatTest, ElevenCodesAreAllListed) {
  adfnul.EXCOD1 = 97.0;
  adfnul.EXCOD2 = 98.0;
  cases({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 97}}, {7});
  run();
  EXPECT_EQ(irtsta.MAXCAT, 11);
  EXPECT_EQ(irtpa2.JITEMC(1), 11);
  EXPECT_EQ(column(1), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 999}));
  ASSERT_EQ(conversion_lines().size(), 1u);
  EXPECT_EQ(conversion_lines()[0],
            "  ITEM   7 QUESTIONNA RESPONSE   0  1  2  3  4  5  6  7  8  9 10"
            " HAVE BEEN CONVERTED TO  1  2  3  4  5  6  7  8  9 10 11");
}

// An excluded code never becomes a category: the item with code 10 and the
// excluded 9 is binary with 10 as its 1, and the 9 is missing.
TEST_F(GetcatTest, ExcludedCodeIsMissing) {
  cases({{10, 9, 10, 8}}, {3});
  run();
  EXPECT_EQ(irtpa2.JITEMC(1), 2);
  EXPECT_EQ(column(1), (std::vector<int32_t>{1, 999, 1, 999}));
  EXPECT_EQ(conversion_lines(),
            std::vector<std::string>{"  ITEM   3 QUESTIONNA RESPONSE 10 HAVE BEEN CONVERTED TO 0 1"});
}

// Group codes 3, 1, 2 and a missing code give three groups in ascending order;
// no grouping variable leaves one group.
TEST_F(GetcatTest, GroupCodes) {
  mulgrp.GINDEX = 9;
  cases({{0, 1, 1, 0}, {1, 1, 1, 1}, {3, 1, 2, M}}, {1});
  run();
  EXPECT_EQ(mulgrp.NGRP, 3);
  EXPECT_EQ((std::vector<int32_t>{mulgrp.GCODE(1), mulgrp.GCODE(2), mulgrp.GCODE(3), mulgrp.GCODE(4)}),
            (std::vector<int32_t>{1, 2, 3, 0}));
  EXPECT_EQ(column(3), (std::vector<int32_t>{3, 1, 2, M}));  // the group column is not recoded

  vt_test::reset_run();
  cases({{0, 1}}, {1});
  run();
  EXPECT_EQ(mulgrp.NGRP, 1);
}

// The category code list: codes of the last item, counted from 1 when the items
// are polytomous and coded from 0.
TEST_F(GetcatTest, CategoryCodeList) {
  struct Case {
    std::vector<int32_t> col;
    std::vector<int32_t> list;
  };
  const Case table[] = {
      {{0, 1, 2, 3}, {1, 2, 3, 4, 0}},
      {{1, 2, 3, 4}, {1, 2, 3, 4, 0}},
      {{0, 1, 1, 0}, {0, 1, 0, 0, 0}},
  };
  for (const auto& c : table) {
    vt_test::reset_run();
    cases({c.col, c.col}, {1, 2});
    run();
    EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 5), c.list);
  }
}

// A later replication finds the recoded codes and the K of the first: every
// item keeps its values, gapped two-code items included.
TEST_F(GetcatTest, SecondReplicationKeepsRecodedItems) {
  cases({{2, 5, 5, 2}, {0, 1, 2, 3}, {1, 2, 1, 2}, {0, 1, 3, 3}}, {1, 2, 3, 4});
  run();
  const std::vector<std::vector<int32_t>> first = {column(1), column(2), column(3), column(4)};
  EXPECT_EQ(first[0], (std::vector<int32_t>{1, 4, 4, 1}));
  const std::vector<int32_t> K = {irtpa2.JITEMC(1), irtpa2.JITEMC(2), irtpa2.JITEMC(3), irtpa2.JITEMC(4)};
  EXPECT_EQ(K, (std::vector<int32_t>{4, 4, 2, 4}));
  const auto before = conversion_lines().size();
  run();
  EXPECT_EQ((std::vector<std::vector<int32_t>>{column(1), column(2), column(3), column(4)}), first);
  EXPECT_EQ((std::vector<int32_t>{irtpa2.JITEMC(1), irtpa2.JITEMC(2), irtpa2.JITEMC(3), irtpa2.JITEMC(4)}), K);
  EXPECT_EQ(conversion_lines().size(), before);  // nothing converted again
}

// A category count given by the model is kept; codes beyond it are no
// category of the item and become missing with a warning.
TEST_F(GetcatTest, PresetCategoriesTurnOtherCodesMissing) {
  irtpa2.JITEMC(1) = 3;
  cases({{1, 2, 5, 2}}, {4});
  run();
  EXPECT_EQ(irtpa2.JITEMC(1), 3);
  EXPECT_EQ(column(1), (std::vector<int32_t>{1, 2, 999, 2}));
  EXPECT_TRUE(listed(" *** WARNING *** ITEM   4 QUESTIONNA       1 RESPONSES ARE NO CATEGORY OF THE ITEM"
                     " AND ARE TREATED AS MISSING"));
}

// With continuous variables the category counts and model types come into item
// order; covariate columns are marked and left alone.
TEST_F(GetcatTest, ContinuousVariablesAndCovariates) {
  // Selected variables 1 (item), 2 (continuous), 3 (item), 4 (item covariate).
  for (int v = 1; v <= 4; ++v) polyto.IVDIS(v) = v;
  irtpa2.JPTYPE(1) = 12;
  irtpa2.JPTYPE(2) = 7;
  irtpa2.JITEMC(2) = 22;
  irtpa2.JPTYPE(3) = 2;
  irtpa2.JPTYPE(4) = 12;
  irtcov.NICOVT = 1;
  irtset.NIRTS(1) = 4;
  tech2.NCONT = 1;
  continuous = {2};
  cases({{0, 1, 1}, {1, 2, 3}, {5, 7, 5}}, {1, 3, 4});
  run();
  EXPECT_EQ((std::vector<int32_t>{irtpa2.JITEMC(1), irtpa2.JITEMC(2), irtpa2.JITEMC(3), irtpa2.JITEMC(4)}),
            (std::vector<int32_t>{2, 3, -1, 22}));
  EXPECT_EQ((std::vector<int32_t>{irtpa2.JPTYPE(1), irtpa2.JPTYPE(2), irtpa2.JPTYPE(3), irtpa2.JPTYPE(4)}),
            (std::vector<int32_t>{12, 2, 12, 7}));
  EXPECT_EQ((std::vector<int32_t>{polyto.IVDIS(1), polyto.IVDIS(2), polyto.IVDIS(3), polyto.IVDIS(4)}),
            (std::vector<int32_t>{1, 3, 4, 2}));
  EXPECT_EQ(column(3), (std::vector<int32_t>{5, 7, 5}));  // the covariate keeps its values
}

// Codes the tables cannot hold, and negative codes, end the run with listing
// lines that name the item.
TEST_F(GetcatTest, InvalidCodesStopTheRun) {
  std::vector<int32_t> many;
  for (int k = 10; k < 51; ++k) many.push_back(k);  // 41 codes
  cases({many, std::vector<int32_t>(41, 1)}, {2, 5});
  IY[41 + 3] = -2;
  uflush(listing_unit());
  EXPECT_EXIT(vt_test::as_run([&] { run(); }), ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(listed(" *** ERROR *** ITEM   2 QUESTIONNA HAS MORE THAN 40 DIFFERENT RESPONSE CODES"));
  EXPECT_TRUE(listed(" *** ERROR *** ITEM   5 QUESTIONNA HAS THE NEGATIVE RESPONSE CODE         -2"));

  vt_test::reset_run();
  mulgrp.GINDEX = 9;
  std::vector<int32_t> groups;
  for (int k = 1; k <= 301; ++k) groups.push_back(k);
  cases({std::vector<int32_t>(301, 1), std::vector<int32_t>(301, 1), groups}, {1});
  uflush(listing_unit());
  EXPECT_EXIT(vt_test::as_run([&] { run(); }), ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(listed(" *** ERROR *** MORE THAN 300 DIFFERENT GROUP CODES IN THE DATA.  PROGRAM STOPPED"));
}

TEST(Insort, KeepsAnAscendingListOfDistinctValues) {
  std::vector<int32_t> list;
  int32_t n = 0;
  for (int32_t v : {5, 1, 9, 5, 3, 1, 12}) insort(list, v, n);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(std::vector<int32_t>(list.begin(), list.begin() + n), (std::vector<int32_t>{1, 3, 5, 9, 12}));
}

}  // namespace

namespace {

// An item without a valid response leaves the case matrix and the item tables;
// the frequency and group columns and the later items move up with their
// tables and pattern rows.
TEST_F(GetcatTest, UnansweredItemIsDropped) {
  mulgrp.GINDEX = 9;
  cases({{0, 1, 1}, {M, 9, 999}, {1, 2, 2}, {3, 1, 2}, {5, 5, 6}}, {2, 4, 7});
  for (int32_t k = 1; k <= 3; ++k) {
    polyto.IVDIS(k) = items[static_cast<std::size_t>(k - 1)];
    irtpa2.JPTYPE(k) = 10 + k;
    irtpat.IPAT(k, 5) = 100 + k;
  }
  run();
  shift.assign(12, 0);
  shift[2] = 7;
  EXPECT_EQ(drop_unanswered_items(IY, items, shift, labels), 1);
  EXPECT_EQ(pspe.IVB, 2);
  EXPECT_EQ(column(1), (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(column(2), (std::vector<int32_t>{0, 1, 1}));  // item 3, recoded 1/2 -> 0/1
  EXPECT_EQ(column(3), (std::vector<int32_t>{3, 1, 2}));  // frequency
  EXPECT_EQ(column(4), (std::vector<int32_t>{5, 5, 6}));  // group code
  EXPECT_EQ(items[0], 2);
  EXPECT_EQ(items[1], 7);
  EXPECT_EQ(shift[1], 7);
  EXPECT_EQ(polyto.IVDIS(2), 7);
  EXPECT_EQ(polyto.IVDIS(3), 0);
  EXPECT_EQ(irtpa2.JPTYPE(2), 13);
  EXPECT_EQ(irtpa2.JITEMC(2), 2);
  EXPECT_EQ(irtpat.IPAT(2, 5), 103);
  EXPECT_EQ(irtpat.IPAT(3, 5), 0);
  EXPECT_NE(listing().find(" *** WARNING *** ITEM   4 QUESTIONNA HAS NO VALID RESPONSE AND IS DROPPED"),
            std::string::npos);
}

}  // namespace
