// The pattern matrix section of the "IRT Model" tab and the model-function texts.
#include <gtest/gtest.h>

#include <string>

#include "reports/report_fixture.h"

namespace {

using namespace report_test;

// The codes are read from the shared blocks (irtpat, mulgrp, mlirtc) as well as from the fixture,
// so a test must set all of them before it calls this.
std::string patterns(const Items& r) {
  const report_inputs in = r.inputs();
  return page_of([&](rpage& out) { irthpatternmatrix(out, in); });
}

TEST(PatternTab, BinaryTwoParameterModel) {
  Items r({12, 12, 12}, {2, 2, 2});
  // Each par call takes the next free parameter number, so the order of the two calls fixes the
  // expected codes: item i gets 2i-1 for its intercept and 2i for its slope, six in all. The
  // values 0.0 and 1.0 do not reach this table, which prints codes and not estimates.
  for (int i = 1; i <= 3; ++i) {
    r.par(i, r.b(2), 0.0);
    r.par(i, r.a(1), 1.0);
  }
  const std::string page = patterns(r);
  const auto lines = vt_test::lines_of(page);
  // ASSERT, not EXPECT: the indexing below would run past the end of a shorter page.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "        <p class=\"irttitle\">PATTERN MATRIX INFORMATION:</p>");
  EXPECT_EQ(lines[1], "        <p class=\"patternmatrix\">(NUMBER OF FREE PARAMETERS:  6)</p>");
  EXPECT_EQ(lines[2], "        <table class=\"patternmatrix\">");
  EXPECT_EQ(lines[3],
            "          <caption>PATTERN MATRIX FOR GROUP  1: [ &alpha;<sub>i</sub> &theta; - "
            "B<sub>i</sub> ]</caption>");
  const auto table = block(page, "<table class=\"patternmatrix\">", "</table>");
  // The lines from block carry no indentation, so the ten leading spaces of the caption are cut
  // off before the comparison.
  const std::vector<std::string> want = {
      lines[3].substr(10), "<tr>", "<th>&nbsp;</th>", "<th>B<sub>1</sub></th>", "<th>&alpha;<sub>1</sub></th>",
      "</tr>",
      "<tr>", "<td>ITEM1</td>", "<td>1</td>", "<td>2</td>", "</tr>",
      "<tr class=\"alt\">", "<td>ITEM2</td>", "<td>3</td>", "<td>4</td>", "</tr>",
      "<tr>", "<td>ITEM3</td>", "<td>5</td>", "<td>6</td>", "</tr>"};
  EXPECT_EQ(table, want);
  const auto msd = block(page, "<table class=\"meansd\">", "</table>");
  // These are codes too: 0 holds the mean at 0 and -1 holds the S.D. at 1, where the estimates tab
  // prints 0.000 and 1.000.
  const std::vector<std::string> want_msd = {"<tr>", "<td>Group Mean</td>", "<td>:</td>", "<td>0</td>", "</tr>",
                                             "<tr>", "<td>Group S.D.</td>", "<td>:</td>", "<td>-1</td>", "</tr>"};
  EXPECT_EQ(msd, want_msd);
}

TEST(PatternTab, GuessingColumnFromTheFirstGroupOnly) {
  {  // One item with a free asymptote: the column for all items.
    Items r({13, 13}, {2, 2});
    // The only free parameter, so its code is 1. Item 1 has none and shows 0 in the same column.
    r.par(2, 1, 0.2);
    const std::string page = patterns(r);
    EXPECT_EQ(count(page, "<th>&gamma;</th>"), 1);
    const auto t = block(page, "<table class=\"patternmatrix\">", "</table>");
    // Caption, header row of four cells and the row tag fill entries 0 to 7. A body row takes six
    // entries, so item 2's asymptote is at 9 + 6 = 15.
    EXPECT_EQ(t[8], "<td>ITEM1</td>");
    EXPECT_EQ(t[9], "<td>0</td>");
    EXPECT_EQ(t[15], "<td>1</td>");
  }
  {  // Only group 2 has one: no column in either group.
    Items r({13, 13}, {2, 2}, 1, 2);
    // The last argument puts the asymptote in group 2; group 1 keeps none, and that alone decides
    // the column for both tables.
    r.par(1, 1, 0.2, 0.1, 2);
    EXPECT_EQ(count(patterns(r), "&gamma;"), 0);
  }
}

TEST(PatternTab, RatingScaleAndNominalColumns) {
  {  // Rating scale only: one S column of I5 cells.
    Items r({3, 3}, {3, 3});
    // An arbitrary code set directly, without a parameter behind it; it only has to come back in
    // the cell, padded to five places. Item 2 keeps 0, padded the same way.
    r.code(1, r.s(2), 17);
    const std::string page = patterns(r);
    EXPECT_EQ(count(page, "<th>S<sub>S</sub></th>"), 1);
    EXPECT_EQ(count(page, "<td>   17</td>"), 1);
    EXPECT_EQ(count(page, "<td>    0</td>"), 1);
  }
  {  // A nominal item among rating-scale items: C-1 nominal columns, the
     // location under S1, and the mixed caption.
    Items r({3, 5}, {3, 3});
    r.code(1, r.s(2), 9);
    const std::string page = patterns(r);
    EXPECT_EQ(count(page, "<th>S<sub>S</sub></th>"), 0);
    EXPECT_EQ(count(page, "<th>S<sub>1</sub></th>"), 1);
    EXPECT_EQ(count(page, "<th>S<sub>2</sub></th>"), 1);
    EXPECT_EQ(count(page, "<th>B<sub>2</sub></th>"), 1);
    const auto t = block(page, "<table class=\"patternmatrix\">", "</table>");
    // Item 1: label, B1, B2, alpha1, S1 (the location), S2.
    EXPECT_EQ(t[10], "<td>ITEM1</td>");
    // Unpadded, unlike the five-place cell of the table with rating-scale items only.
    EXPECT_EQ(t[14], "<td>9</td>");
    EXPECT_NE(page.find("FOR GROUP  1: Mixed Type Items. See Document for Parameter Definition.</caption>"),
              std::string::npos);
  }
}

TEST(PatternTab, TwoGroupsEachWithItsMeanAndSd) {
  Items r({12, 12}, {2, 2}, 1, 2);
  // Codes 7, 8 and 5 are distinct and belong to group 2 only, so a table that read group 1's codes
  // would fail. The final argument 1 of block picks the second table of its class.
  mulgrp.GMNCOD(2) = 7;
  mulgrp.GSDCOD(2) = 8;
  r.code(1, r.b(2), 5, 2);
  const std::string page = patterns(r);
  EXPECT_EQ(count(page, "<caption>PATTERN MATRIX FOR GROUP  2: "), 1);
  EXPECT_EQ(count(page, "<table class=\"meansd\">"), 2);
  EXPECT_EQ(block(page, "<table class=\"meansd\">", "</table>", 1)[3], "<td>7</td>");
  EXPECT_EQ(block(page, "<table class=\"meansd\">", "</table>", 1)[8], "<td>8</td>");
  EXPECT_EQ(block(page, "<table class=\"patternmatrix\">", "</table>", 1)[8], "<td>5</td>");
}

TEST(PatternTab, TwoLevelCodes) {
  Items r({12}, {2});
  mlirtc.MLEVEL = 1;
  mlirtc.MLNB = 1;
  mlirtc.MLNW = 3;
  mlirtc.MLDVAR = 4;
  // Row 500 holds the level-1 code and row 501 the level-2 codes, one for each of the MLNW = 3
  // columns G0 to G2. Zero and negative codes are printed as they are, while the estimates tab
  // shows a dash for a term that is 0.
  irtpat.IPAT(500, 1) = 1;
  irtpat.IPAT(501, 1) = 2;
  irtpat.IPAT(501, 2) = 0;
  irtpat.IPAT(501, 3) = -1;
  irtpat.ICRCOD(1) = 3;
  const std::string page = patterns(r);
  EXPECT_NE(page.find("<caption>PATTERN MATRIX : [ &alpha;"), std::string::npos);
  EXPECT_EQ(page.find("meansd"), std::string::npos);
  const auto ml = block(page, "<table class=\"multilevel\">", "</table>");
  const std::vector<std::string> want = {
      "<caption>MULTILEVEL</caption>",
      "<tr>", "<th> </th>", "<th> </th>", "<th>B0</th>", "<th>D1</th>", "</tr>",
      "<tr>", "<td>L1: </td>", "<td>&theta;</td>", "<td>1</td>", "<td>4</td>", "</tr>",
      "<tr>", "<th> </th>", "<th> </th>", "<th>G0</th>", "<th>G1</th>", "<th>G2</th>", "</tr>",
      "<tr>", "<td>L2: </td>", "<td>B0</td>", "<td>2</td>", "<td>0</td>", "<td>-1</td>", "</tr>",
      "<tr>", "<td>L2: </td>", "<th> </th>", "<th>U0</th>", "</tr>",
      "<tr>", "<td> </td>", "<td>U0</td>", "<td>3</td>", "</tr>"};
  EXPECT_EQ(ml, want);
}

TEST(PatternTab, ModelFunctionTexts) {
  const struct {
    std::vector<int> types;
    ItemKind kind;  // none: mixed
    const char* text1;
  } cases[] = {
      {{11, 11}, ItemKind::one_pl, "[ &alpha;<sub>i</sub> &theta; - B<sub>i</sub> ]"},
      {{14, 14}, ItemKind::rasch, "[ &alpha;<sub>i</sub> &theta; - B<sub>i</sub> ]"},
      {{12, 13}, ItemKind::none, "Mixed Type Items. See Document for Parameter Definition."},  // kinds differ
      {{2, 2}, ItemKind::partial_credit, "[ h &alpha;<sub>i</sub> &theta; - B<sub>ih</sub> ]"},
      {{3}, ItemKind::rating_scale, "[ h ( &theta; - S<sub>i</sub>)  - B<sub>h</sub> ]"},
      {{4, 4}, ItemKind::graded, "[ &alpha;<sub>i</sub> &theta; - B<sub>ih</sub> ]"},
      {{5}, ItemKind::nominal, "[ S<sub>ih</sub> &theta; + B<sub>ih</sub> ]"},
      {{6, 6}, ItemKind::mokken, "[ No Definition ]"},
      {{7}, ItemKind::continuous, "[ No Definition ]"},
  };
  for (const auto& c : cases) {
    // hgetspattern takes no argument and reads the state this constructor sets up, so r must exist
    // before the call although nothing else uses it.
    Items r(c.types, std::vector<int>(c.types.size(), 2));
    const spattern s = hgetspattern();
    EXPECT_EQ(s.mixed, c.kind == ItemKind::none);
    if (!s.mixed) {
      // The text alone cannot tell the kinds apart: one_pl and rasch share one formula, mokken and
      // continuous share "No Definition". The kind is compared only for an unmixed set, since none
      // merely marks the mixed case in the table.
      EXPECT_EQ(s.kind, c.kind);
    }
    EXPECT_EQ(s.text1, c.text1);
    if (!has_irf(c.kind) && !s.mixed) {
      EXPECT_EQ(s.text2, "[ No Definition ]");
    }
  }
  // An empty test has no common kind and counts as mixed.
  Items none({}, {});
  EXPECT_TRUE(hgetspattern().mixed);
}

}  // namespace
