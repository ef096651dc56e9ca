// The "IRT Model" tab's first blocks: the model-file echo and the quadrature lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "reports/report_fixture.h"
#include "support/run_state.h"
#include "support/grid.h"
#include "support/test_support.h"

namespace {

using namespace report_test;

std::string echo_of(const std::string& model_text) {
  vt_test::TempDir dir;
  const std::string path = dir.file("m.inp");
  vt_test::spit(path, model_text);
  testfl.INFILE = path;
  return page_of([](rpage& out) { irthcommandlanguage(out); });
}

TEST(ModelEcho, LinesAsWrittenWithoutBlankLines) {
  vt_test::reset_run();
  const std::string long_line = "DATA='" + std::string(120, 'x') + "';";  // 130 characters
  const std::string page =
      echo_of("/TITLE\r\n\n   \nlabel <b> & \"q\"\n    INDENTED=1;\n" + long_line + "\n\t\n/END");
  const auto lines = vt_test::lines_of(page);
  ASSERT_EQ(lines.size(), 9u) << page;
  EXPECT_EQ(lines[0], "        <p class=\"irttitle\">PROGRAM CONTROL INFORMATION:</p>");
  EXPECT_EQ(lines[1], "        <pre class=\"ers\">");
  EXPECT_EQ(lines[2], "  /TITLE");                                 // carriage return gone
  EXPECT_EQ(lines[3], "  label &lt;b&gt; &amp; &quot;q&quot;");    // no markup from the file
  EXPECT_EQ(lines[4], "      INDENTED=1;");                          // its own indent kept
  EXPECT_EQ(lines[5], "  " + long_line.substr(0, 100));             // cut to 100 characters
  EXPECT_EQ(lines[6], "  \t");                                      // a tab is not blank
  EXPECT_EQ(lines[7], "  /END");                                    // last line without line end
  EXPECT_EQ(lines[8], "        </pre>");
}

TEST(ModelEcho, Latin1BytesBecomeUtf8) {
  vt_test::reset_run();
  const std::string page = echo_of("LABELS=Gr\xF6\xDF" "e;\n");
  EXPECT_NE(page.find("  LABELS=Gr\xC3\xB6\xC3\x9F" "e;\n"), std::string::npos) << page;
}

TEST(ModelEcho, NothingWithoutAModelFile) {
  vt_test::reset_run();
  EXPECT_EQ(page_of([](rpage& out) { irthcommandlanguage(out); }), "");
  testfl.INFILE = "/nonexistent/folder/m.inp";
  EXPECT_EQ(page_of([](rpage& out) { irthcommandlanguage(out); }), "");
}

TEST(Quadrature, NumberFormat) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, " +0.0000"},     {0.5714285, " +0.5714"}, {-4.0, " -4.0000"},  {4.0e-5, " +0.0000"},
      {99.99994, "+99.9999"}, {99.99996, "+1.0E+02"},  {-100.0, "-1.0E+02"}, {-12.34567, "-12.3457"},
  };
  for (const auto& c : cases) EXPECT_EQ(quadnum(c.v), c.text) << c.v;
}

// Spans and breaks of one list: the number of spans between breaks.
std::vector<int> groups_of(const std::vector<std::string>& list) {
  std::vector<int> g{0};
  for (const auto& l : list) {
    if (l == "<br/>") g.push_back(0);
    else ++g.back();
  }
  return g;
}

TEST(Quadrature, FiveValuesARow) {
  vt_test::reset_run();
  for (const int nq : {15, 12}) {
    vt_test::make_grid(nq, 4.0);
    const std::string page = page_of([](rpage& out) { irthquadratures(out); });
    const auto nodes = block(page, "<div class=\"quadrature\">", "</div>", 0);
    const auto weights = block(page, "<div class=\"quadrature\">", "</div>", 1);
    // 15 points: three groups of five, each followed by a break (the last one
    // too); 12 points: 5, 5, 2 and no break after the last group.
    const std::vector<int> want = nq == 15 ? std::vector<int>{5, 5, 5, 0} : std::vector<int>{5, 5, 2};
    EXPECT_EQ(groups_of(nodes), want) << page;
    EXPECT_EQ(groups_of(weights), want) << page;
    // The values are those of the grid, node 1 first.
    EXPECT_EQ(nodes.front(), "<span> -4.0000</span>");
    const double w1 = intgra.WQ(1);
    char buf[32];
    std::snprintf(buf, sizeof buf, "<span>%+8.4f</span>", w1);
    EXPECT_EQ(weights.front(), buf);
    EXPECT_EQ(count(page, "<span>"), 2 * nq);
  }
  // The middle node of an odd grid is 0.
  vt_test::make_grid(15, 4.0);
  const std::string page = page_of([](rpage& out) { irthquadratures(out); });
  EXPECT_EQ(block(page, "<div class=\"quadrature\">", "</div>")[8], "<span> +0.0000</span>");
}

}  // namespace
