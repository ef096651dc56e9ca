// The XML result file of MCMC estimation and its stylesheet copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/units.h"
#include "reports/xml_result.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

namespace {

// A small stylesheet: one table row per item with its logistic estimates.
const char* const TEMPLATE =
    "<?xml version=\"1.0\"?>   \n"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:output method=\"html\"/>\n"
    "      \n"
    "<xsl:template match=\"/\"><html><body><table>\n"
    "<xsl:for-each select=\"RESULTS/RESULT/IRTtable/PARAESTS/ITEM\">\n"
    "<tr><td><xsl:value-of select=\"normalize-space(ITEMNAME)\"/></td>"
    "<td><xsl:value-of select=\"normalize-space(LOGISTIC/ALPHA/EST)\"/></td></tr>\n"
    "</xsl:for-each></table></body></html></xsl:template>\n"
    "</xsl:stylesheet>\n";

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Two binary items, one factor: item 1 with free intercept (1) and slope (2),
// item 2 with a free intercept (3) and its slope fixed at 1.
struct Xml {
  vt_test::TempDir dir;
  std::string labels = std::string(32 * 3, ' ');
  int32_t ivar[2] = {1, 3};
  double est[4] = {-0.5, 0.8, 0.25, 0.2}, sd[4] = {0.1, 0.2, 0.05, 0.03}, mc[4] = {0.01, 0.02, 0.004, 0.003};
  std::filesystem::path cwd = std::filesystem::current_path();
  Xml(const std::string& listing = "run1.out") {
    vt_test::reset_run();
    pspe.IVB = 2;
    irtsta.MAXCAT = 2;
    for (int i = 1; i <= 2; ++i) {
      irtpa2.JITEMC(i) = 2;
      irtpa2.JPTYPE(i) = 12;
    }
    irtpat.IPAT(1, 3) = 1;
    irtpat.IPAT(1, 5) = 2;
    irtpat.IPAT(2, 3) = 3;
    irtpat.IPAT(2, 5) = -1;
    labels.replace(0, 5, "ITEM1");
    labels.replace(64, 5, "I<&>B");
    uopen(3, dir.file(listing), OpenStatus::Unknown);
    std::filesystem::current_path(dir.path());
  }
  ~Xml() {
    uclose(3);
    std::filesystem::current_path(cwd);
  }
  void write(int family = 2) { irtmcxml2(est, sd, mc, ivar, labels.data(), xml_counts{500, 2, 1, family}); }
  std::string text(const std::string& name = "run1.xml") { return vt_test::slurp(dir.file(name)); }
};

std::string elem(const char* tag, const char* id, const std::vector<const char*>& v) {
  std::string s = std::string(10, ' ') + "<" + tag + " " + id + "=\" 1\">\n";
  s += std::string(12, ' ') + "<EST>" + v[0] + "</EST>\n";
  s += std::string(12, ' ') + "<STD>" + v[1] + "</STD>\n";
  s += std::string(12, ' ') + "<MCSE>" + v[2] + "</MCSE>\n";
  return s + std::string(10, ' ') + "</" + tag + ">\n";
}

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(XmlResult, OneCallWritesTheWholeFile) {
  Xml x;
  std::ostringstream con;
  console_redirect(&con, nullptr);
  x.write();
  console_redirect(nullptr, nullptr);
  std::string want =
      "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
      "<?xml-stylesheet type=\"text/xsl\"  href=\"dakro.xsl\"?>\n"
      "<RESULTS>\n"
      "  <RESULT RTYPE=\"REGULAR \">\n"
      "  <IRTtable TTYPE=\"MCMC\">\n"
      "    <DATAINF>\n"
      "      <NVARS>       2</NVARS>\n"
      "      <CASES>     500</CASES>\n"
      "      <IS3PL>       0</IS3PL>\n"
      "      <JCAT>       2</JCAT>\n"
      "      <JFACTER>       1</JFACTER>\n"
      "    </DATAINF>\n"
      "    <PARAESTS>\n"
      "      <ITEM>\n"
      "        <ITEMNUM>   1</ITEMNUM>\n"
      "        <ITEMNAME>ITEM1                           </ITEMNAME>\n"
      "        <ITEMTYPE>2PL </ITEMTYPE>\n"
      "        <NCAT>   2</NCAT>\n"
      "        <NFACTER>   1</NFACTER>\n"
      "        <LOGISTIC>\n";
  // One factor: b / a in both blocks; the slope and its s.d. and error on the
  // metric of the block.
  want += elem("BETA", "BID", {"         -0.625", "          0.100", "          0.010"});
  want += elem("ALPHA", "AID", {"          1.360", "          0.340", "          0.034"});
  want += "        </LOGISTIC>\n        <NORMAL>\n";
  want += elem("BETA", "BID", {"         -0.625", "          0.100", "          0.010"});
  want += elem("ALPHA", "AID", {"          0.800", "          0.200", "          0.020"});
  want += "        </NORMAL>\n      </ITEM>\n";
  const std::string t = x.text();
  ASSERT_EQ(t.substr(0, want.size()), want);
  // Item 2: a slope fixed at 1 is 1.7 and 1.0 with no s.d. or error, and its
  // threshold has no free slope to divide by.
  const auto item2 = t.substr(want.size());
  EXPECT_NE(item2.find("<ITEMNAME>I&lt;&amp;&gt;B"), std::string::npos);
  EXPECT_NE(item2.find(elem("ALPHA", "AID", {"          1.700", "        999.000", "        999.000"})), std::string::npos);
  EXPECT_NE(item2.find(elem("ALPHA", "AID", {"          1.000", "        999.000", "        999.000"})), std::string::npos);
  EXPECT_EQ(count(item2, elem("BETA", "BID", {"        999.000", "        999.000", "        999.000"})), 2);
  const std::string tail = "    </PARAESTS>\n  </IRTtable>\n</RESULT>\n</RESULTS>\n";
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
  EXPECT_EQ(count(t, "<GAMMA"), 0);
  // No template in the current directory: the console says so, no copy.
  EXPECT_NE(con.str().find("CAN'T OPEN XSL TEMPLATE"), std::string::npos);
  EXPECT_FALSE(vt_test::exists(x.dir.file("dakro.xsl")));
}

TEST(XmlResult, WellFormedAndTransformedWithTheCopiedStylesheet) {
  if (!have("xmllint") || !have("xsltproc")) GTEST_SKIP() << "xmllint or xsltproc is not installed";
  Xml x;
  // A label with a byte that is not UTF-8 and a control character.
  x.labels.replace(0, 6, "It\xE9m\x01X");
  vt_test::spit(x.dir.file("xsl.tpl"), TEMPLATE);
  irtpat.IPAT(1, 1) = 4;  // item 1's lower asymptote is free
  x.write(3);
  const std::string t = x.text();
  EXPECT_EQ(count(t, "<GAMMA GID=\" 1\">"), 4);
  // A lower asymptote is a probability: the same in both metrics.
  EXPECT_EQ(count(t, elem("GAMMA", "GID", {"          0.200", "          0.030", "          0.003"})), 2);
  EXPECT_NE(t.find("<ITEMNAME>It?m?X"), std::string::npos);
  // The copy drops trailing blanks; a line of blanks becomes empty.
  const std::string xsl = vt_test::slurp(x.dir.file("dakro.xsl"));
  EXPECT_EQ(xsl.substr(0, 22), "<?xml version=\"1.0\"?>\n");
  EXPECT_NE(xsl.find("\n\n<xsl:template"), std::string::npos);
  const std::string f = x.dir.file("run1.xml");
  EXPECT_EQ(std::system(("xmllint --noout " + f + " 2>/dev/null").c_str()), 0);
  const std::string html = x.dir.file("out.html");
  ASSERT_EQ(std::system(("xsltproc -o " + html + " " + x.dir.file("dakro.xsl") + " " + f).c_str()), 0);
  const std::string h = vt_test::slurp(html);
  EXPECT_NE(h.find("<td>1.360</td>"), std::string::npos) << h;
  EXPECT_NE(h.find("I&lt;&amp;&gt;B"), std::string::npos) << h;
}

TEST(XmlResult, ReplicationsGrowOneFile) {
  Xml x;
  vt_test::spit(x.dir.file("xsl.tpl"), TEMPLATE);
  simuli.ISIMPR = 1;
  simuli.REPLICATION = 3;
  for (int r = 1; r <= 3; ++r) {
    simuli.IREPL = r;
    x.write();
    // Complete only after the last replication.
    EXPECT_EQ(count(x.text(), "</RESULTS>"), r == 3 ? 1 : 0);
  }
  const std::string t = x.text();
  EXPECT_EQ(count(t, "<IRTtable TTYPE=\"MCMC\">"), 3);
  EXPECT_EQ(count(t, "<RESULTS>"), 1);
  EXPECT_NE(t.find("<RESULT RTYPE=\"SIMULATE\">"), std::string::npos);
  if (have("xmllint")) {
    EXPECT_EQ(std::system(("xmllint --noout " + x.dir.file("run1.xml")).c_str()), 0);
  }
}

TEST(XmlResult, NeverWritesOverTheListing) {
  const std::pair<const char*, const char*> names[] = {
      {"run1.out", "run1.xml"}, {"results", "resuxml"}, {"/data/a.lst  ", "/data/a.xml"}, {"abc", "xml"}};
  for (auto [in, out] : names) EXPECT_EQ(xml_name(in), out) << in;
  Xml x("run.xml");
  x.write();
  uclose(3);
  const std::string l = x.text("run.xml");
  EXPECT_NE(l.find("IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN"), std::string::npos);
  EXPECT_EQ(l.find("<RESULTS>"), std::string::npos);
}
