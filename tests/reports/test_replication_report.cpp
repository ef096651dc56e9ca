// The replication report: JavaScript escaping, the page of one run without
// SIMULATION and of three replications, labels that stay text, the values the
// arrays hold, the panels' lines and ids, and a file that cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/deferred_page.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "reports/js_text.h"
#include "reports/replication_report.h"
#include "reports/replication_fixture.h"
#include "reports/report_fixture.h"
#include "support/test_support.h"

using namespace vt;
using report_test::count;
using report_test::page_of;
using replication_test::McemRun;

namespace {

bool has_line(const std::string& page, const std::string& line) {
  for (const auto& l : vt_test::lines_of(page))
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(JsText, EscapesWhatCouldEndTheStringOrTheScript) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain label", "plain label"},
      {"a\"b", "a\\\"b"},
      {"it's", "it\\'s"},
      {"back\\slash", "back\\\\slash"},
      {"</script>", "<\\/script>"},
      {"line\nfeed\r\t", "line\\u000Afeed\\u000D\\u0009"},
      {"\x01\x7f", "\\u0001\\u007F"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\\u2028par\\u2029"},
      {"caf\xC3\xA9 / x", "caf\xC3\xA9 / x"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_escape(c.in), c.out) << c.in;
}

TEST(ReplicationReport, OnePageWithoutSimulation) {
  McemRun r(2);
  r.call(1, 1234.5);
  const std::string page = r.page();
  const auto lines = vt_test::lines_of(page);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0],
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">");
  EXPECT_EQ(lines[4], "<title>DAKRO Result Report</title>");
  EXPECT_EQ(lines.back(), "</body></html>");
  for (const char* l : {"  var RTYPE=\"REGULAR\"", "  var TTYPE=\"MCEM\"", "  var NREP=    1", "  var NVARS=    2",
                        "  var CASES=  500", "  var IS3PL=    0", "  var LOGTWO=new Array(    1)",
                        "  CPTYPE[    1]=\"2PL\"", "  INDX[    1]=    2", "  CLABEL[    0]=\"ITEM1\"",
                        "  LOGTWO[    0]=\"2469.000\"", "  AIC[    0]=\"2477.000\""})
    EXPECT_TRUE(has_line(page, l)) << l;
  // BIC and CAIC from ln 500.
  const double bic = 2469.0 + 4 * std::log(500.0);
  char want[64];
  std::snprintf(want, sizeof want, "  BIC[    0]=\"%.3f\"", bic);
  EXPECT_TRUE(has_line(page, want)) << want;
  std::snprintf(want, sizeof want, "  CAIC[    0]=\"%.3f\"", bic + 4);
  EXPECT_TRUE(has_line(page, want)) << want;
  EXPECT_EQ(count(page, "Number of Replication"), 0);
  EXPECT_EQ(count(page, "function ClearSingleItem(NRow)"), 1);
  EXPECT_EQ(count(page, "<body>"), 1);
}

TEST(ReplicationReport, ThreeReplicationsThreeFitSetsAndTheFunctionsOnce) {
  McemRun r(3, 3);
  r.call(1, 100.0);
  // The page is closed after every call; it has no body until the last.
  EXPECT_EQ(count(r.page(), "<body>"), 0);
  r.call(2, 101.0);
  r.call(3, 102.5);
  const std::string page = r.page();
  EXPECT_TRUE(has_line(page, "  var RTYPE=\"SIMULATE\""));
  EXPECT_TRUE(has_line(page, "  var NREP=    3"));
  EXPECT_EQ(count(page, "var CPTYPE="), 1);
  for (int k = 0; k < 3; ++k) {
    const std::string ix = "[    " + std::to_string(k) + "]";
    EXPECT_EQ(count(page, "  LOGTWO" + ix + "="), 1) << k;
    EXPECT_EQ(count(page, "  Gamma" + ix + "=new Array(1)"), 1) << k;
    EXPECT_EQ(count(page, "  B" + ix + "=new Array(    3)"), 1) << k;
  }
  EXPECT_TRUE(has_line(page, "  LOGTWO[    2]=\"205.000\""));
  EXPECT_EQ(count(page, "function ShowCompForm(elm)"), 1);
  EXPECT_EQ(count(page, "</body></html>"), 1);
  EXPECT_EQ(count(page, "Number of Replication: "), 1);
  // The replication data lie between the declarations and the functions.
  EXPECT_LT(page.find("LOGTWO[    2]"), page.find("function ClearSingleItem"));
  EXPECT_EQ(r.listing(), "");
}

TEST(ReplicationReport, ALabelStaysText) {
  McemRun r(1);
  r.label(1, "say \"hi\" \\ </script><b>");
  r.call(1, 10.0);
  const std::string page = r.page();
  EXPECT_TRUE(has_line(page, "  CLABEL[    0]=\"say &quot;hi&quot; \\\\ &lt;/script&gt;&lt;b&gt;\""));
  // The only script ends are the page's own.
  EXPECT_EQ(count(page, "</script>"), 2);
  EXPECT_EQ(count(page, "<b>"), 0);
}

TEST(ReplicationReport, ValuesOfTheArrays) {
  // Item 1: 2PL, threshold 1.0, slope 2.0 -> 0.500; item 2: slope 0 -> 1e10;
  // item 3: partial credit, slope 1, thresholds 0.5 and 1.5 -> 0.500, 1.000;
  // item 4: asymptote fixed at 1, slope held equal to item 1's, threshold
  // fixed at 0.
  McemRun r(4);
  irtsta.MAXCAT = 3;
  for (int i = 1; i <= 4; ++i)
    for (int s = 1; s <= 10; ++s) irtpat.IPAT(i, s) = 0;
  irtpa2.JPTYPE(3) = 2;
  irtpa2.JITEMC(3) = 3;
  const int A = 6;  // slope slot: C + 3
  r.x = {1.0, 2.0, 0.4, 0.0, 1.0, 0.5, 1.5};
  r.se = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  irtpat.IPAT(1, 3) = 1;
  irtpat.IPAT(1, A) = 2;
  irtpat.IPAT(2, 3) = 3;
  irtpat.IPAT(2, A) = 4;
  irtpat.IPAT(3, A) = 5;
  irtpat.IPAT(3, 3) = 6;
  irtpat.IPAT(3, 4) = 7;
  irtpat.IPAT(4, 1) = -1;
  irtpat.IPAT(4, A) = 2;
  irtpat.NPAR = 7;
  const std::string par = page_of([&](rpage& out) { irthtml_par(out, 1, r.x.data(), r.se.data()); });
  for (const char* l : {"  B[    0][    0][    0]=\"0.500\"", "  BF[    0][    0][    0]=    1",
                        "  BSE[    0][    0][    0]=\"0.100\"", "  B[    0][    1][    0]=\"10000000000.000\"",
                        "  B[    0][    2][    0]=\"0.500\"", "  B[    0][    2][    1]=\"1.000\"",
                        "  B[    0][    2]=new Array(    2)", "  Gamma[    0][    3]=\"1.000\"",
                        "  GSE[    0][    3]=\"-\"", "  Gamma[    0][    0]=\"0.000\"", "  GSE[    0][    0]=\" \"",
                        "  B[    0][    3][    0]=\"0.000\"", "  Alpha[    0][    0][    0]=\"2.000\"",
                        "  AlphaF[    0][    0][    0]=    2", "  AlphaF[    0][    3][    0]=    2",
                        "  ASE[    0][    3][    0]=\"0.200\"", "  Alpha[    0]=new Array(    1)"})
    EXPECT_TRUE(has_line(par, l)) << l << "\n" << par;
  // No standard errors computed: blank texts for the free parameters.
  const std::string none = page_of([&](rpage& out) { irthtml_par(out, 1, r.x.data(), nullptr); });
  EXPECT_TRUE(has_line(none, "  BSE[    0][    0][    0]=\" \""));
  EXPECT_TRUE(has_line(none, "  GSE[    0][    3]=\"-\""));
  // A rotation: blank texts as well.
  facinf.IROTAT = 1;
  const std::string rot = page_of([&](rpage& out) { irthtml_par(out, 1, r.x.data(), r.se.data()); });
  EXPECT_TRUE(has_line(rot, "  ASE[    0][    0][    0]=\" \""));
  // Two factors: thresholds as stored.
  facinf.IROTAT = 0;
  facinf.NFACTR = 2;
  const std::string two = page_of([&](rpage& out) { irthtml_par(out, 1, r.x.data(), r.se.data()); });
  EXPECT_TRUE(has_line(two, "  B[    0][    0][    0]=\"1.000\""));
  EXPECT_EQ(rep_model_label(14), "RM");
  EXPECT_EQ(rep_model_label(1), "");  // a binary item before its family is applied has no label
  EXPECT_EQ(rep_model_label(4), "GRM");
  EXPECT_EQ(rep_model_label(6), "");
  EXPECT_EQ(rep_i5(100000), "*****");
}

TEST(ReplicationReport, PanelsLinesAndIds) {
  McemRun r(12, 10);
  irtpat.IPAT(3, 1) = 25;  // a guessing column for every item
  irtpa2.JPTYPE(5) = 3;    // rating scale: an S_1 column
  irtpat.IPAT(5, 5) = 0;   // its slope code 0: a centred dash
  irtpat.IPAT(5, 7) = 26;  // its location, slot C + D + 4
  const std::string right = page_of([](rpage& out) { irthtml_right(out); });
  // Columns: guessing, one location, one discrimination, S_1: n = 4.
  EXPECT_TRUE(has_line(right, "  document.write(\"<th colspan=\\\"8\\\">Item 12: \"+CPTYPE[   11]+\"</th>\");"));
  EXPECT_TRUE(has_line(right, "  document.write(\"<tr id=\\\"NR_10_12\\\">\");"));
  EXPECT_TRUE(has_line(right, "  document.write(\"<tr id=\\\"SR_10_12\\\">\");"));
  EXPECT_EQ(count(right, "<tr id=\\\"NR_"), 120);
  EXPECT_EQ(count(right, "<tr id=\\\"SR_"), 120);
  EXPECT_TRUE(has_line(right,
                       "  document.write(\"<td align=\\\"right\\\">\"+Gamma[    0][    2]+\"</td><td "
                       "align=\\\"right\\\">\"+GSE[    0][    2]+\"</td>\");"));
  EXPECT_TRUE(has_line(right, "  document.write(\"<td align=\\\"right\\\">\"+S[    0][    4][0]+\"</td>\");"));
  EXPECT_TRUE(has_line(right, "  document.write(\"<td align=\\\"center\\\">-</td><td align=\\\"center\\\">-</td>\");"));
  EXPECT_TRUE(has_line(right, "  document.write(\"<td>&nbsp;</td><td>&nbsp;</td>\");") == false);
  // Every row opened once and closed once.
  EXPECT_EQ(count(right, "<tr"), count(right, "</tr>"));
  const std::string left = page_of([](rpage& out) { irthtml_left(out); });
  EXPECT_TRUE(has_line(left,
                       "  document.write(\"<label><input type=\\\"checkbox\\\" name=\\\"ItemsToShown\\\" "
                       "value=\\\"\"+INDX[11]+\"\\\" id=\\\"ItemsToShown_11\\\" checked=\\\"checked\\\" "
                       "onclick=\\\"ClearSingleItem(11)\\\"/>\"+CLABEL[11]+\"</label><br />\");"));
  EXPECT_EQ(count(left, "ItemsToShown_"), 12);
}

// The report takes its name only at a sound end of the run: a file of that
// name the program did not write (a folder here) is kept, and the listing
// names it.
TEST(ReplicationReport, AFileOfItsNameThatIsNoReportIsKept) {
  McemRun r(2, 2);
  std::filesystem::create_directory(r.dir.file("run.html"));  // in the way of the report
  r.call(1, 5.0);
  simuli.IREPL = 2;
  uopen(3, r.dir.file("run.out"), OpenStatus::Append);
  irthtml(r.in(6.0), nullptr);
  note_kept_pages(listing_writer());
  uclose(3);
  settle_deferred_pages(true);
  EXPECT_TRUE(std::filesystem::is_directory(r.dir.file("run.html")));
  EXPECT_NE(r.listing().find(" *** NOTE *** " + r.dir.file("run.html") + " IS NOT A PAGE OF veltrum: IT IS KEPT"),
            std::string::npos)
      << r.listing();
  EXPECT_EQ(ufailed_output(), 0);
}

// A report the first replication may not write (its name is an input of the
// run) is not written by a later replication either.
TEST(ReplicationReport, AReportRefusedAtTheFirstReplicationStaysUnwritten) {
  McemRun r(2, 2);
  vt_test::spit(r.dir.file("run.html"), "an input of the run\n");
  simuli.IREPL = 1;
  uopen(3, r.dir.file("run.out"), OpenStatus::Append);
  irthtml(r.in(5.0), [](const std::string&, std::string_view) { return false; });
  uclose(3);
  r.call(2, 5.0);
  EXPECT_EQ(vt_test::slurp(r.dir.file("run.html")), "an input of the run\n");
}
