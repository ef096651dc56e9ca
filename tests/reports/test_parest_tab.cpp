// The "Parameter Estimation" tab: model fit, estimates with their standard-error
// rows, the difficulty form, the group mean and S.D., and the two-level terms.
// Expected numbers were worked out by hand from the parameters set here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "reports/report_fixture.h"

namespace {

using namespace report_test;

std::string parest(const Items& r, double m2ll = 0.0) {
  const report_inputs in = r.inputs(m2ll);
  return page_of([&](rpage& out) { irthparest(out, in); });
}

// Three 2PL items: B (slot of b_2) and a free, asymptotes fixed at 0.
struct ThreePl : Items {
  ThreePl() : Items({12, 12, 12}, {2, 2, 2}) {
    const double B[3] = {0.8, -0.45, 1.2}, A[3] = {1.25, 0.7, 1.6};
    for (int i = 1; i <= 3; ++i) {
      par(i, b(2), B[i - 1], 0.11 * i);
      par(i, a(1), A[i - 1], 0.05 * i);
    }
  }
};

TEST(ParestTab, FitTableAndBinaryEstimatesWithStandardErrors) {
  ThreePl r;
  intgra.NSAMPL = 500;
  tech.ARBADF = 1;
  const std::string page = parest(r, 1234.5678);

  const auto fit = block(page, "<table class=\"parestimation\">", "</table>", 0);
  const std::vector<std::string> want_fit = {"<tr>", "<th>-2LOG</th>", "<th>AIC</th>", "<th>BIC</th>",
                                             "<th>CAIC</th>", "</tr>", "<tr>", "<td>1234.568</td>",
                                             "<td>1246.568</td>", "<td>1271.855</td>", "<td>1277.855</td>",
                                             "</tr>"};
  EXPECT_EQ(fit, want_fit);
  EXPECT_NE(page.find("        <p class=\"irttitle\">PARAMETER ESTIMATES:</p>\n"), std::string::npos);

  // Estimate rows, each followed by its s.e. row of the same class.
  const auto est = block(page, "<table class=\"parestimation\">", "</table>", 1);
  const std::vector<std::string> want_est = {
      "<caption>PARAMETERS FOR GROUP  1: [ &alpha;<sub>i</sub> &theta; - B<sub>i</sub> ]</caption>",
      "<tr>", "<th>&nbsp;</th>", "<th>B<sub>1</sub></th>", "<th>&alpha;<sub>1</sub></th>", "</tr>",
      "<tr>", "<td>ITEM1</td>", "<td>0.800</td>", "<td>1.250</td>", "</tr>",
      "<tr>", "<td>s.e.</td>", "<td>0.110</td>", "<td>0.050</td>", "</tr>",
      "<tr class=\"alt\">", "<td>ITEM2</td>", "<td>-0.450</td>", "<td>0.700</td>", "</tr>",
      "<tr class=\"alt\">", "<td>s.e.</td>", "<td>0.220</td>", "<td>0.100</td>", "</tr>",
      "<tr>", "<td>ITEM3</td>", "<td>1.200</td>", "<td>1.600</td>", "</tr>",
      "<tr>", "<td>s.e.</td>", "<td>0.330</td>", "<td>0.150</td>", "</tr>"};
  EXPECT_EQ(est, want_est);

  // Difficulties b = B / a, without s.e. rows.
  const auto dif = block(page, "<table class=\"parestimation\">", "</table>", 2);
  const std::vector<std::string> want_dif = {
      "<caption>[ &alpha;<sub>i</sub> (&theta; - b<sub>i</sub>) ]</caption>",
      "<tr>", "<th>&nbsp;</th>", "<th>b<sub>1</sub></th>", "<th>&alpha;<sub>1</sub></th>", "</tr>",
      "<tr>", "<td>ITEM1</td>", "<td>0.640</td>", "<td>1.250</td>", "</tr>",
      "<tr class=\"alt\">", "<td>ITEM2</td>", "<td>-0.643</td>", "<td>0.700</td>", "</tr>",
      "<tr>", "<td>ITEM3</td>", "<td>0.750</td>", "<td>1.600</td>", "</tr>"};
  EXPECT_EQ(dif, want_dif);
  EXPECT_EQ(count(page, "s.e."), 3 + 2);  // three rows, two (s.e. cells

  // Group mean 0 and S.D. 1 fixed: no standard errors, a dash as the listing.
  const auto msd = block(page, "<table class=\"meansd\">", "</table>");
  const std::vector<std::string> want_msd = {
      "<tr>", "<td>Group Mean</td>", "<td>=</td>", "<td>0.000</td>", "<td>(s.e.</td>", "<td>=</td>",
      "<td>-)</td>", "</tr>", "<tr>", "<td>Group S.D.</td>", "<td>=</td>", "<td>1.000</td>",
      "<td>(s.e..</td>", "<td>=</td>", "<td>-)</td>", "</tr>"};
  EXPECT_EQ(msd, want_msd);
  EXPECT_TRUE(page.ends_with("        </table>\n        <br/>\n")) << page;
}

TEST(ParestTab, StandardErrorRowsOnlyWithErrorsAndNoRotation) {
  const struct {
    int arbadf, rotat;
    bool rows;
  } cases[] = {{1, 0, true}, {0, 0, false}, {1, 1, false}, {2, 0, false}};
  for (const auto& c : cases) {
    ThreePl r;
    tech.ARBADF = c.arbadf;
    facinf.IROTAT = c.rotat;
    const std::string page = parest(r);
    EXPECT_EQ(count(page, "<td>s.e.</td>"), c.rows ? 3 : 0) << c.arbadf << " " << c.rotat;
    EXPECT_EQ(count(page, "(s.e."), c.rows ? 2 : 0);
  }
}

TEST(ParestTab, CellsOfFixedTinyAndEqualParameters) {
  Items r({13, 13, 13}, {2, 2, 2});
  tech.ARBADF = 1;
  irtpat.FIXED(1) = 0.25;
  const int c = r.par(1, r.b(2), 0.5, 5.0e-5);                  // a small s.e. shows itself
  r.par(2, r.b(2), -0.3, std::numeric_limits<double>::quiet_NaN());  // no s.e.: N/A
  r.code(3, r.b(2), c);                                          // equal to item 1's
  r.code(1, r.a(1), -1);                                         // fixed at 1
  r.code(2, r.a(1), -2);                                         // fixed-value table entry 1
  r.par(3, r.a(1), 1.5, 0.2);
  r.par(2, 1, 0.2, 0.04);                                        // one lower asymptote
  const std::string page = parest(r);
  const auto est = block(page, "<table class=\"parestimation\">", "</table>", 1);
  const std::vector<std::string> want = {
      "<caption>PARAMETERS FOR GROUP  1: [ &alpha;<sub>i</sub> &theta; - B<sub>i</sub> ]</caption>",
      "<tr>", "<th>&nbsp;</th>", "<th>&gamma;</th>", "<th>B<sub>1</sub></th>", "<th>&alpha;<sub>1</sub></th>",
      "</tr>",
      "<tr>", "<td>ITEM1</td>", "<td>0</td>", "<td>0.500</td>", "<td>1</td>", "</tr>",
      "<tr>", "<td>s.e.</td>", "<td>-</td>", "<td>5.00E-05</td>", "<td>-</td>", "</tr>",
      "<tr class=\"alt\">", "<td>ITEM2</td>", "<td>0.200</td>", "<td>-0.300</td>", "<td>0.250</td>", "</tr>",
      "<tr class=\"alt\">", "<td>s.e.</td>", "<td>0.040</td>", "<td>N/A</td>", "<td>-</td>", "</tr>",
      "<tr>", "<td>ITEM3</td>", "<td>0</td>", "<td>0.500</td>", "<td>1.500</td>", "</tr>",
      "<tr>", "<td>s.e.</td>", "<td>-</td>", "<td>5.00E-05</td>", "<td>0.200</td>", "</tr>"};
  EXPECT_EQ(est, want);
}

// A lower asymptote the estimation held on its bound has no standard error:
// its value carries the bound mark and its error cell says BOUND, as in the
// listing, with a note; N/A stays the word for an error that could not be
// computed (item 2's intercept). The difficulty table marks the asymptote too.
TEST(ParestTab, AValueOnItsBoundIsMarked) {
  Items r({13, 13}, {2, 2});
  tech.ARBADF = 1;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int c1 = r.par(1, 1, 0.01, nan);  // held at its bound 0.010
  r.par(1, r.b(2), 0.5, 0.1);
  r.par(1, r.a(1), 1.2, 0.2);
  r.par(2, 1, 0.15, 0.03);
  r.par(2, r.b(2), -0.3, nan);            // no s.e. computed
  r.par(2, r.a(1), 0.9, 0.1);
  std::vector<char> bound(static_cast<std::size_t>(irtpat.NPAR), 0);
  bound[static_cast<std::size_t>(c1 - 1)] = 1;
  report_inputs in = r.inputs();
  in.bound = &bound;
  const std::string page = page_of([&](rpage& out) { irthparest(out, in); });
  const auto est = block(page, "<table class=\"parestimation\">", "</table>", 1);
  const std::vector<std::string> want = {
      "<caption>PARAMETERS FOR GROUP  1: [ &alpha;<sub>i</sub> &theta; - B<sub>i</sub> ]</caption>",
      "<tr>", "<th>&nbsp;</th>", "<th>&gamma;</th>", "<th>B<sub>1</sub></th>", "<th>&alpha;<sub>1</sub></th>",
      "</tr>",
      "<tr>", "<td>ITEM1</td>", "<td>0.010#</td>", "<td>0.500</td>", "<td>1.200</td>", "</tr>",
      "<tr>", "<td>s.e.</td>", "<td>BOUND</td>", "<td>0.100</td>", "<td>0.200</td>", "</tr>",
      "<tr class=\"alt\">", "<td>ITEM2</td>", "<td>0.150</td>", "<td>-0.300</td>", "<td>0.900</td>", "</tr>",
      "<tr class=\"alt\">", "<td>s.e.</td>", "<td>0.030</td>", "<td>N/A</td>", "<td>0.100</td>", "</tr>"};
  EXPECT_EQ(est, want);
  const auto dif = block(page, "<table class=\"parestimation\">", "</table>", 2);
  ASSERT_GE(dif.size(), 10u);
  EXPECT_EQ(dif[8], "<td>ITEM1</td>");
  EXPECT_EQ(dif[9], "<td>0.010#</td>");
  EXPECT_NE(page.find("<p>#: a value on a bound of its range"), std::string::npos);
  EXPECT_NE(page.find("so it has no standard error (BOUND)"), std::string::npos);

  // Without the flag (a parameter whose error is missing for another reason)
  // nothing is marked.
  in.bound = nullptr;
  const std::string plain = page_of([&](rpage& out) { irthparest(out, in); });
  EXPECT_EQ(plain.find("#"), std::string::npos);
  EXPECT_EQ(count(plain, "<td>N/A</td>"), 2);
}

TEST(ParestTab, PartialCreditDifficultiesAndAZeroSlope) {
  // Two 3-category partial-credit items: b_k = (B_k - B_(k-1)) / a; the second
  // item's slope is fixed at 0 and has no difficulties.
  Items r({2, 2}, {3, 3});
  r.par(1, r.b(2), -0.6);
  r.par(1, r.b(3), 0.4);
  r.par(1, r.b(4), 1.5);  // a third intercept slot shown because C = 3 gives B1, B2
  r.par(1, r.a(1), 1.3);
  r.par(2, r.b(2), 0.1);
  r.par(2, r.b(3), 0.2);
  r.code(2, r.a(1), 0);
  const std::string page = parest(r);
  const auto dif = block(page, "<table class=\"parestimation\">", "</table>", 2);
  const std::vector<std::string> want = {
      "<caption>[ &sum;<sub>j=1</sub><sup>h</sup> &alpha;<sub>i</sub>(&theta; - b<sub>ij</sub>) ]</caption>",
      "<tr>", "<th>&nbsp;</th>", "<th>b<sub>1</sub></th>", "<th>b<sub>2</sub></th>",
      "<th>&alpha;<sub>1</sub></th>", "</tr>",
      "<tr>", "<td>ITEM1</td>", "<td>-0.462</td>", "<td>0.769</td>", "<td>1.300</td>", "</tr>",
      "<tr class=\"alt\">", "<td>ITEM2</td>", "<td>N/A</td>", "<td>N/A</td>", "<td>0</td>", "</tr>"};
  EXPECT_EQ(dif, want);
  EXPECT_NE(page.find("<p>N/A: no difficulty b = B / a, as the item's slope a is 0"), std::string::npos);
  EXPECT_EQ(page.find("inf"), std::string::npos);
  EXPECT_EQ(page.find("nan"), std::string::npos);
}

// A difficulty wider than the field is a figure, not N/A: an intercept of a
// trait coded far from 0 (a covariate coded x + 3000) is on that scale.
TEST(ParestTab, WideDifficultiesAreFigures) {
  Items r({12}, {2});
  r.par(1, r.b(2), -1770.958);
  r.par(1, r.a(1), 1.0);
  const std::string page = parest(r);
  const auto dif = block(page, "<table class=\"parestimation\">", "</table>", 2);
  ASSERT_GE(dif.size(), 10u);
  EXPECT_EQ(dif[8], "<td>-1770.958</td>");
  EXPECT_EQ(page.find("N/A"), std::string::npos);
}

TEST(ParestTab, RatingScaleLocationKeepsItsFieldAndHasNoDifficulties) {
  Items r({3, 3}, {3, 3});
  tech.ARBADF = 1;
  r.par(1, r.b(2), -0.5);
  r.par(1, r.b(3), 0.5);
  const int loc = r.par(1, r.s(2), 0.412, 0.031);
  r.code(2, r.b(2), 1);
  r.code(2, r.b(3), 2);
  r.code(2, r.s(2), loc);
  const std::string page = parest(r);
  EXPECT_NE(page.find("            <th>S<sub>S</sub></th>\n"), std::string::npos) << page;
  EXPECT_EQ(count(page, "<td>   0.412</td>"), 2);
  EXPECT_EQ(count(page, "<td>   0.031</td>"), 2);
  EXPECT_NE(page.find("[ h ( &theta; - S<sub>i</sub>)  - B<sub>h</sub> ]"), std::string::npos);
  EXPECT_EQ(count(page, "<table class=\"parestimation\">"), 2);  // fit and estimates only
}

TEST(ParestTab, MixedTypesTwoGroupsAndTwoDimensions) {
  {  // Mixed types: mixed caption, no difficulty table.
    Items r({12, 2}, {2, 3});
    const std::string page = parest(r);
    EXPECT_NE(page.find("<caption>PARAMETERS FOR GROUP  1: Mixed Type Items. See Document for Parameter "
                        "Definition.</caption>"),
              std::string::npos)
        << page;
    EXPECT_EQ(count(page, "<table class=\"parestimation\">"), 2);
  }
  {  // Two groups: each its estimates, difficulty and mean/S.D. tables.
    Items r({12, 12}, {2, 2}, 1, 2);
    for (int g = 1; g <= 2; ++g)
      for (int i = 1; i <= 2; ++i) {
        r.par(i, r.b(2), 0.1 * i + g, 0.1, g);
        r.par(i, r.a(1), 1.0, 0.1, g);
      }
    mulgrp.GMNCOD(2) = r.par(1, 30, 0.75);  // group 2's mean, a free parameter
    const std::string page = parest(r);
    EXPECT_EQ(count(page, "<caption>PARAMETERS FOR GROUP  1: "), 1);
    EXPECT_EQ(count(page, "<caption>PARAMETERS FOR GROUP  2: "), 1);
    EXPECT_EQ(count(page, "<caption>[ &alpha;<sub>i</sub> (&theta; - b<sub>i</sub>) ]</caption>"), 2);
    EXPECT_EQ(count(page, "<table class=\"meansd\">"), 2);
    EXPECT_EQ(count(page, "<br/>"), 2);
    EXPECT_EQ(block(page, "<table class=\"meansd\">", "</table>", 1)[3], "<td>0.750</td>");
    EXPECT_EQ(block(page, "<table class=\"parestimation\">", "</table>", 3)[8], "<td>2.100</td>");
  }
  {  // Two dimensions: no difficulty table.
    Items r({12, 12}, {2, 2}, 2);
    const std::string page = parest(r);
    EXPECT_EQ(count(page, "<table class=\"parestimation\">"), 2);
    EXPECT_EQ(count(page, "<th>&alpha;<sub>2</sub></th>"), 1);
  }
}

TEST(ParestTab, TwoLevelModel) {
  Items r({12, 12}, {2, 2});
  mlirtc.MLEVEL = 1;
  mlirtc.MLNB = 1;
  mlirtc.MLNW = 2;
  mlirtc.MLNU = 1;
  irtpat.IPAT(500, 1) = r.par(1, r.b(2), 0.3);
  irtpat.IPAT(501, 1) = 0;
  irtpat.IPAT(501, 2) = r.par(2, r.b(2), -0.2);
  mlirtc.MLDVAR = -1;
  irtpat.ICRCOD(1) = r.par(1, r.a(1), 0.9);
  const std::string page = parest(r);
  EXPECT_NE(page.find("<caption>PARAMETER Estimation: [ &alpha;<sub>i</sub> &theta; - B<sub>i</sub> ]</caption>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("meansd"), std::string::npos);
  EXPECT_EQ(page.find("<br/>"), std::string::npos);
  const auto ml = block(page, "<table class=\"multilevel\">", "</table>");
  const std::vector<std::string> want = {
      "<caption>MULTILEVEL</caption>",
      "<tr>", "<th> </th>", "<th> </th>", "<th>B0</th>", "<th>D1</th>", "</tr>",
      "<tr>", "<td>L1: </td>", "<td>&theta;</td>", "<td>0.300</td>", "<td>-</td>", "</tr>",
      "<tr>", "<th> </th>", "<th> </th>", "<th>G0</th>", "<th>G1</th>", "</tr>",
      "<tr>", "<td>L2: </td>", "<td>B0</td>", "<td>-</td>", "<td>-0.200</td>", "</tr>",
      "<tr>", "<td>L2: </td>", "<th> </th>", "<th>U0</th>", "</tr>",
      "<tr>", "<td> </td>", "<td>U0</td>", "<td>0.900</td>", "</tr>"};
  EXPECT_EQ(ml, want);

  // With the fitted model's trait moments (the listing's MEAN and STANDARD
  // DEVIATION lines), a table of both after the two-level terms.
  report_inputs in = r.inputs();
  const vt::tl_moments moments{-0.03076, 1.25086};
  in.trait = &moments;
  const std::string with = page_of([&](rpage& out) { irthparest(out, in); });
  const std::vector<std::string> want_trait = {"<tr>", "<td>Trait Mean</td>", "<td>=</td>", "<td>-0.0308</td>",
                                               "</tr>", "<tr>", "<td>Trait S.D.</td>", "<td>=</td>",
                                               "<td>1.2509</td>", "</tr>"};
  EXPECT_EQ(block(with, "<table class=\"meansd\">", "</table>"), want_trait);
  EXPECT_LT(with.find("<table class=\"multilevel\">"), with.find("<table class=\"meansd\">"));
}

TEST(ParestTab, LabelsAreEscaped) {
  Items r({12}, {2});
  r.label(1, "a<b&c");
  EXPECT_NE(parest(r).find("<td>a&lt;b&amp;c</td>"), std::string::npos);
}

}  // namespace
