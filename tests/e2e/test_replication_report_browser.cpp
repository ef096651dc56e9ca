// The replication report in a browser (headless Chromium, offline): the
// tables hold NREP x NI item rows, unchecking an item hides its rows in every
// replication, and a label with quotes, a backslash and "</script>" shows as
// the text it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "reports/replication_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt;

std::string browser() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

// The DOM after the page's scripts ran, from headless Chromium without network.
std::string dom_of(const std::string& exe, const vt_test::TempDir& dir, const std::string& page) {
  const std::string out = dir.file("dom.txt");
  const std::string cmd = "timeout 120 " + exe +
                          " --headless --disable-gpu --no-sandbox --no-first-run --disable-sync"
                          " --disable-background-networking --disable-component-update --disable-dev-shm-usage"
                          " --user-data-dir=" + dir.file("profile") +
                          " --virtual-time-budget=3000 --dump-dom file://" + page + " >" + out + " 2>/dev/null";
  std::system(cmd.c_str());
  return vt_test::exists(out) ? vt_test::slurp(out) : "";
}

}  // namespace

TEST(ReplicationReportBrowser, RowsOfEveryReplicationAndAnItemUnchecked) {
  const std::string exe = browser();
  if (exe.empty()) GTEST_SKIP() << "chromium is not installed: the browser test is skipped";
  replication_test::McemRun run(12, 3);
  run.label(1, "a \"b\" \\ </script> c");
  for (int r = 1; r <= 3; ++r) run.call(r, 500.0 + r);
  const vt_test::TempDir& dir = run.dir;
  std::string page = vt_test::slurp(dir.file("run.html"));
  ASSERT_NE(page.find("</body></html>"), std::string::npos);

  // A probe run after loading: the rows of the estimate tables, the label of
  // item 1 as displayed, then a click on the last item's box and the rows
  // hidden after it.
  const std::string probe =
      "<script type=\"text/javascript\">\n"
      "window.addEventListener(\"load\", function () {\n"
      "  function ids(sel) { return Array.prototype.map.call(document.querySelectorAll(sel), function (e) {"
      " return e.id; }); }\n"
      "  function hidden() { return ids(\"tr[id]\").filter(function (id) {"
      " return document.getElementById(id).style.display === \"none\"; }).join(\",\"); }\n"
      "  var s = \"nr=\" + ids(\"tr[id^='NR_']\").length + \" sr=\" + ids(\"tr[id^='SR_']\").length;\n"
      "  s += \" boxes=\" + document.querySelectorAll(\"input[name='ItemsToShown']\").length;\n"
      "  s += \" hidden0=[\" + hidden() + \"]\";\n"
      "  document.getElementById(\"ItemsToShown_11\").click();\n"
      "  s += \" hidden1=[\" + hidden() + \"]\";\n"
      "  document.getElementById(\"ItemsToShown_11\").click();\n"
      "  s += \" hidden2=[\" + hidden() + \"]\";\n"
      "  var out = document.createElement(\"pre\");\n"
      "  out.id = \"probe\";\n"
      "  out.textContent = s;\n"
      "  var lab = document.createElement(\"pre\");\n"
      "  lab.id = \"label\";\n"
      "  lab.textContent = document.getElementById(\"ItemsToShown_0\").parentNode.textContent;\n"
      "  document.body.appendChild(out);\n"
      "  document.body.appendChild(lab);\n"
      "});\n"
      "</script>\n";
  page.insert(page.rfind("</body></html>"), probe);
  vt_test::spit(dir.file("probe.html"), page);
  const std::string dom = dom_of(exe, dir, dir.file("probe.html"));
  const auto at = dom.find("<pre id=\"probe\">");
  ASSERT_NE(at, std::string::npos) << "no probe result from chromium:\n" << dom.substr(0, 2000);
  EXPECT_EQ(dom.substr(at + 16, dom.find("</pre>", at) - at - 16),
            "nr=36 sr=36 boxes=12 hidden0=[] hidden1=[NR_1_12,NR_2_12,NR_3_12,SR_1_12,SR_2_12,SR_3_12]"
            " hidden2=[]");
  const auto lab = dom.find("<pre id=\"label\">");
  ASSERT_NE(lab, std::string::npos);
  // The DOM dump escapes the text again for its own markup.
  EXPECT_EQ(dom.substr(lab + 16, dom.find("</pre>", lab) - lab - 16), "a \"b\" \\ &lt;/script&gt; c");
}
