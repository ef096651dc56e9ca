// The "Item Fit" tab: latent-trait tables per group and item-fit statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/report_fixture.h"

namespace {

using namespace report_test;

// Observed and expected scores handed to the tab: recognisable per pattern.
void fake_scores(const iymat& IY, const double*, const colmat<double>&, std::vector<double>& OBS,
                 std::vector<double>& EXP) {
  OBS.assign(static_cast<std::size_t>(IY.rows), 0.0);
  EXP.assign(static_cast<std::size_t>(IY.rows), 0.0);
  for (int p = 1; p <= IY.rows; ++p) {
    // Pattern 2 gets 1 + 2 = 3 observed and 0.5 * 2 = 1 expected, the 3.00 and 1.00 the one-group
    // test reads in its second row.
    OBS[static_cast<std::size_t>(p - 1)] = p == 1 ? 120.0 : 1.0 + p;
    EXP[static_cast<std::size_t>(p - 1)] = 0.5 * p;
  }
}

// Patterns with scores theta(p, d) = p / 100 + d - 1 and errors p / 1000.
void scores(Items& r, int np) {
  // Both matrices get np rows, so a test can score fewer patterns than it stored. Only the first D
  // columns are filled.
  r.est.resize(np, r.D + 2);
  r.sem.resize(np, r.D + 2);
  for (int p = 1; p <= np; ++p)
    for (int d = 1; d <= r.D; ++d) {
      // The trait shows the pattern number in its two printed decimals: pattern 41 reads 0.41 on
      // dimension 1, and pattern 1 reads 1.01 on dimension 2.
      r.est(p, d) = p / 100.0 + d - 1;
      r.sem(p, d) = p / 1000.0;
    }
}

std::string itemfit(const Items& r, bool with_scorer = true) {
  // The inputs hold pointers into r, so r has to outlive the call that writes the page.
  const report_inputs in = r.inputs();
  report_links links;
  if (with_scorer) links.scores = &fake_scores;
  return page_of([&](rpage& out) { irthitemfit(out, in, links); });
}

TEST(ItemfitTab, NotAvailableWithoutPersonScores) {
  for (const int method : {0, 4, -1}) {
    Items r({12, 12}, {2, 2});
    // The method is set after Items is built, because its constructor calls reset_run. The codes
    // tried here lie outside 1 to 3, the ones MethodLabelsAndTwoDimensions finds labels for.
    irtspe.ISCORE = method;
    EXPECT_EQ(itemfit(r), "        <p class=\"irttitle\"> Results are not available. </p>\n") << method;
  }
}

TEST(ItemfitTab, NotAvailableWhenScoresDoNotCoverThePatterns) {
  Items r({12, 12}, {2, 2});
  irtspe.ISCORE = 2;
  // Each row holds one response per item and then the frequency, so these are two patterns on two
  // items.
  r.write_patterns({{1, 0, 3}, {0, 1, 2}});
  scores(r, 1);  // one pattern scored, two read back
  EXPECT_EQ(itemfit(r), "        <p class=\"irttitle\"> Results are not available. </p>\n");
}

TEST(ItemfitTab, NotAvailableWithoutThePatterns) {
  Items r({12, 12}, {2, 2});
  irtspe.ISCORE = 2;
  r.write_patterns({{1, 0, 3}, {0, 1, 2}});
  scores(r, 2);
  report_inputs in = r.inputs();
  in.patterns = nullptr;
  report_links links;
  links.scores = &fake_scores;
  EXPECT_EQ(page_of([&](rpage& out) { irthitemfit(out, in, links); }),
            "        <p class=\"irttitle\"> Results are not available. </p>\n");
  // This second call shows that the null pattern pointer alone brought the message: scores, method
  // and scorer are unchanged.
  in.patterns = &r.ps;  // the same inputs with the patterns give the tables
  EXPECT_NE(page_of([&](rpage& out) { irthitemfit(out, in, links); }).find("Latent Trait for Group"),
            std::string::npos);
}

TEST(ItemfitTab, OneGroupRowsAndStatistics) {
  Items r({12, 2, 12}, {2, 3, 2});
  // Blanks on both sides tell the two tables apart: the trait table drops only the trailing ones,
  // the item-fit table drops both.
  r.label(1, "  LEAD  ");
  // Item 2 (3 categories) with two thresholds and a slope: DFS 10 x 2 - 3.
  r.free(2, r.b(2), 0.1);
  r.free(2, r.b(3), 0.6);
  r.free(2, r.a(1), 1.2);
  // Unlike par, free does not call finish, so the parameter count reaches the records only here.
  r.finish();
  irtspe.ISCORE = 2;
  // Item 2's stored 3 is shown as 2 and its stored 1 as 0, while the binary items show their codes
  // unchanged. The last numbers, 5 and 2, are frequencies and get no column.
  r.write_patterns({{1, 3, 999, 5}, {0, 1, 1, 2}});
  scores(r, 2);
  // Item 2: Q1 3.5, Bock skipped (0), McKinley-Mills 12.345, S-X2 1.0E7, S-G2 -1.
  const double stats[5] = {3.5, 0.0, 12.345, 1.0e7, -1.0};
  // fit holds one block of NG * NI = 3 values per statistic, so item 2 sits at 1, 4, 7, 10 and 13.
  // Items 1 and 3 keep their zeros.
  for (int k = 0; k < 5; ++k) r.fit[static_cast<std::size_t>(k * 3 + 1)] = stats[k];
  const std::string page = itemfit(r);

  // Both tables carry the same class, so the last argument picks by position: 0 is the trait
  // table, 1 the item-fit table.
  const auto trait = block(page, "<table class=\"patternmatrix\">", "</table>", 0);
  const std::vector<std::string> want = {
      "<caption>Latent Trait for Group 1</caption>",
      "<tr>", "<th colspan=\"3\">Pattern</th>", "<th colspan=\"2\">Trait(EAP[&theta;])</th>",
      "<th colspan=\"2\">Scores</th>", "</tr>",
      "<tr>", "<td>  LEAD</td>", "<td>ITEM2</td>", "<td>ITEM3</td>", "<td>&theta;<sub>1</sub></td>",
      "<td>SE<sub>1</sub></td>", "<td>Obs.</td>", "<td>Exp.</td>", "</tr>",
      // Pattern 1: the 3-category response shown from 0, the missing one blank,
      // an observed score of 120 wider than its field, shown whole.
      "<tr>", "<td>1</td>", "<td>2</td>", "<td>&nbsp;</td>", "<td>0.01</td>", "<td>0.00</td>",
      "<td>120.00</td>", "<td>0.50</td>", "</tr>",
      "<tr>", "<td>0</td>", "<td>0</td>", "<td>1</td>", "<td>0.02</td>", "<td>0.00</td>", "<td>3.00</td>",
      "<td>1.00</td>", "</tr>"};
  EXPECT_EQ(trait, want);

  const auto fit = block(page, "<table class=\"patternmatrix\">", "</table>", 1);
  ASSERT_EQ(fit.size(), 1u + 10u + 3u * 10u) << page;
  EXPECT_EQ(fit[0], "<caption>Item Fit Statistics for Group 1</caption>");
  const std::vector<std::string> head(fit.begin() + 1, fit.begin() + 11);
  EXPECT_EQ(head, (std::vector<std::string>{"<tr>", "<th >Item</th>", "<th>Label</th>", "<th>DFS</th>",
                                            "<th>YENQ1</th>", "<th>BOCK</th>", "<th>McKINLEY</th>",
                                            "<th>T:S-X^2</th>", "<th>T:S-G^2</th>", "</tr>"}));
  // Item i starts at 11 + 10 * (i - 1). Within its lines, 0 opens the row, 1 is the number, 2 the
  // label and 3 the DFS.
  const std::vector<std::string> item1(fit.begin() + 11, fit.begin() + 21);
  EXPECT_EQ(item1[2], "<td>LEAD</td>");  // leading blanks gone here
  EXPECT_EQ(item1[3], "<td>10</td>");    // a binary item without free parameters
  const std::vector<std::string> item2(fit.begin() + 21, fit.begin() + 31);
  // The DFS is 20 - 3 = 17. The large value is written out without an exponent, and the zero and
  // the negative one are printed like the others.
  EXPECT_EQ(item2, (std::vector<std::string>{"<tr>", "<td>2</td>", "<td>ITEM2</td>", "<td>17</td>", "<td>3.50</td>",
                                             "<td>0.00</td>", "<td>12.35</td>", "<td>10000000.00</td>",
                                             "<td>-1.00</td>", "</tr>"}));
  EXPECT_NE(page.find("        <p class=\"irttitle\"> Latent Trait: </p>\n"), std::string::npos);
  EXPECT_NE(page.find("        <p class=\"irttitle\">Item Fit Statistics: </p>\n"), std::string::npos);
}

TEST(ItemfitTab, MethodLabelsAndTwoDimensions) {
  const char* labels[] = {"ML", "EAP", "MAP"};
  for (int method = 1; method <= 3; ++method) {
    Items r({12, 12}, {2, 2}, 2);
    irtspe.ISCORE = method;
    r.write_patterns({{1, 0, 3}});
    scores(r, 1);
    const std::string page = itemfit(r);
    // The heading spans two traits and two errors, hence 4 columns where one dimension has 2.
    EXPECT_NE(page.find(std::string("<th colspan=\"4\">Trait(") + labels[method - 1] + "[&theta;])</th>"),
              std::string::npos)
        << page;
    const auto t = block(page, "<table class=\"patternmatrix\">", "</table>");
    // The caption, the five lines of the first header row, the opening tag of the second and two
    // item labels fill 0 to 8, so the trait headings start at 9.
    const std::vector<std::string> head(t.begin() + 9, t.begin() + 13);
    EXPECT_EQ(head, (std::vector<std::string>{"<td>&theta;<sub>1</sub></td>", "<td>&theta;<sub>2</sub></td>",
                                              "<td>SE<sub>1</sub></td>", "<td>SE<sub>2</sub></td>"}));
    // theta 1, theta 2, then their errors.
    const std::vector<std::string> row(t.begin() + 19, t.begin() + 23);
    EXPECT_EQ(row, (std::vector<std::string>{"<td>0.01</td>", "<td>1.01</td>", "<td>0.00</td>", "<td>0.00</td>"}));
  }
}

TEST(ItemfitTab, GroupsListTheirOwnPatterns) {
  Items r({12}, {2}, 1, 3);
  irtspe.ISCORE = 1;
  const int n[3] = {40, 25, 30};
  std::vector<std::vector<int32_t>> pats;
  for (int g = 0; g < 3; ++g) {
    // The group sizes divide the stored rows in order: group 1 has rows 1 to 40, group 2 rows 41
    // to 65, group 3 rows 66 to 95.
    mulgrp.NPATG(g + 1) = n[g];
    for (int k = 0; k < n[g]; ++k) pats.push_back({k % 2, 1});
  }
  r.write_patterns(pats);
  // The count is 40 + 25 + 30, one score per stored row; with fewer the tab would only say that
  // results are not available.
  scores(r, 95);
  const std::string page = itemfit(r);
  const struct {
    const char* first;
    const char* last;
    int rows;
  } want[3] = {{"0.01", "0.40", 40}, {"0.41", "0.65", 25}, {"0.66", "0.95", 30}};
  for (int g = 0; g < 3; ++g) {
    // The trait tables of all three groups come before the item-fit tables, so table g belongs to
    // group g + 1.
    const auto t = block(page, "<table class=\"patternmatrix\">", "</table>", static_cast<std::size_t>(g));
    EXPECT_EQ(t[0], "<caption>Latent Trait for Group " + std::to_string(g + 1) + "</caption>");
    // Caption and header rows take 1 + 5 + 7 lines; each pattern row 7.
    ASSERT_EQ(t.size(), 13u + 7u * static_cast<std::size_t>(want[g].rows)) << g;
    // A pattern row is its opening tag, one response, trait, error, observed, expected and closing
    // tag. The trait is thus third from the start of the first row and fifth from the end of the
    // last.
    EXPECT_EQ(t[13 + 2], std::string("<td>") + want[g].first + "</td>");
    EXPECT_EQ(t[t.size() - 5], std::string("<td>") + want[g].last + "</td>");
  }
  EXPECT_EQ(count(page, "<caption>Item Fit Statistics for Group "), 3);
}

}  // namespace
