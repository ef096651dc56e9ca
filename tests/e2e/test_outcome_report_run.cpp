// The outcome report of whole runs: its numbers against the listing and
// against the model recomputed from the report's own estimates, its file name
// beside the listing, its well-formedness, and its tabs in a headless browser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;
using vt_test::lines_of;

using Rows = std::vector<std::vector<std::string>>;

// The rows (cell texts) of the n-th table of the page whose first line after
// its opening holds `caption`.
Rows table_rows(const std::string& page, const std::string& caption, int n = 0) {
  Rows rows;
  bool in = false;
  int seen = 0;
  for (const auto& raw : lines_of(page)) {
    const auto b = raw.find_first_not_of(' ');
    const std::string l = b == NONE ? "" : raw.substr(b);
    if (!in) {
      if (l.find(caption) != NONE && seen++ == n) in = true;
      continue;
    }
    if (l == "</table>") break;
    if (l.rfind("<tr", 0) == 0) rows.emplace_back();
    for (const char* tag : {"<td>", "<th>"})
      if (l.rfind(tag, 0) == 0 && !rows.empty()) rows.back().push_back(l.substr(4, l.size() - 9));
  }
  return rows;
}

// The value after a listing heading ("  ITEM AIC   ").
std::string listing_value(const std::string& listing, const std::string& head) {
  for (const auto& l : lines_of(listing))
    if (l.rfind(head, 0) == 0) return tokens(l.substr(head.size())).at(0);
  return "";
}

std::string negated(const std::string& v) { return v[0] == '-' ? v.substr(1) : "-" + v; }

// Six binary items, 400 cases, every 37th case without its answer to item 4.
struct EapRun {
  std::vector<std::string> rows = simulate(TRUE6, 400, 29);
  ModelRun run;
  std::string page;
  EapRun() {
    for (std::size_t c = 0; c < rows.size(); c += 37) rows[c][3] = '9';
    run.go("m.inp",
           "/TITLE\nreport run\n/SPECIFICATION\nDATA='s.dat';\nVARIABLES=6;\nCASES=400;\nFORMAT=(6F1.0);\n"
           "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTR=EAP;\n/TECHNICAL\nSE=YES;\n/END\n",
           "s.dat", joined(rows));
    if (vt_test::exists(run.dir.file("run.html"))) page = vt_test::slurp(run.dir.file("run.html"));
  }
};

TEST(OutcomeReportRun, NumbersAgreeWithTheListingAndTheModel) {
  EapRun e;
  ASSERT_EQ(e.run.res.status, 0) << e.run.res.out;
  EXPECT_EQ(e.run.res.out.find("The outcome report: not available yet."), NONE);
  ASSERT_FALSE(e.page.empty()) << "no run.html";
  const std::string& listing = e.run.listing;

  // Model fit: the listing's four values.
  const Rows fit = table_rows(e.page, "<th>-2LOG</th>", 0);
  ASSERT_EQ(fit.size(), 1u);
  const std::vector<std::string> want_fit = {listing_value(listing, "  -2 LOG LIKELIHOOD FUNCTION"),
                                             listing_value(listing, "  ITEM AIC   "),
                                             listing_value(listing, "  ITEM BIC   "),
                                             listing_value(listing, "  ITEM CAIC  ")};
  EXPECT_EQ(fit[0], want_fit);

  // Estimates and their errors: the listing shows the intercept as a theta + B,
  // the report as a theta - B, so the signs of B are opposite.
  Rows lst_rows;
  bool main = false;
  for (const auto& l : lines_of(listing)) {
    const auto t = tokens(l);
    if (l.find("ITEM  NAMES     TYPE       B_1") != NONE) main = true;
    else if (main && t.size() == 6 && all_digits(t[0])) lst_rows.push_back({t[3], t[4]});
    else if (main && t.size() == 3 && t[0] == "s.e.") lst_rows.push_back({t[1], t[2]});
    else if (main && !lst_rows.empty() && t.empty()) main = false;
  }
  const Rows est = table_rows(e.page, "<caption>PARAMETERS FOR GROUP  1: ");
  ASSERT_EQ(lst_rows.size(), 12u) << listing;
  ASSERT_EQ(est.size(), 13u);
  TwoPl m;
  for (std::size_t j = 0; j < 6; ++j) {
    const auto& r = est[1 + 2 * j];
    const auto& s = est[2 + 2 * j];
    EXPECT_EQ(r[0], "ITEM" + std::to_string(j + 1));
    EXPECT_EQ(r[1], negated(lst_rows[2 * j][0])) << j;
    EXPECT_EQ(r[2], lst_rows[2 * j][1]) << j;
    EXPECT_EQ(s, (std::vector<std::string>{"s.e.", lst_rows[2 * j + 1][0], lst_rows[2 * j + 1][1]})) << j;
    m.B.push_back(-std::stod(r[1]));  // the fixture's form a theta + B
    m.a.push_back(std::stod(r[2]));
  }
  // Difficulties: the listing's b table.
  const Rows dif = table_rows(e.page, "<caption>[ &alpha;<sub>i</sub> (&theta; - b<sub>i</sub>) ]</caption>");
  ASSERT_EQ(dif.size(), 7u);
  std::vector<std::string> lst_b;
  for (const auto& l : lines_of(listing.substr(listing.find("ITEM  NAMES     TYPE       b_1")))) {
    const auto t = tokens(l);
    if (t.size() == 6 && all_digits(t[0])) lst_b.push_back(t[3]);
    if (lst_b.size() == 6) break;
  }
  for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(dif[j + 1][1], lst_b.at(j)) << j;

  // Person scores: every distinct response pattern once, with its EAP score
  // worked out here on the default grid from the report's estimates, and its
  // observed and expected scores over the answered items only.
  const Rows trait = table_rows(e.page, "<caption>Latent Trait for Group 1</caption>");
  std::set<std::string> distinct(e.rows.begin(), e.rows.end());
  ASSERT_EQ(trait.size(), 2 + distinct.size());
  EXPECT_NE(e.page.find("<th colspan=\"6\">Pattern</th>\n            <th colspan=\"2\">Trait(EAP[&theta;])</th>"),
            NONE);
  const Grid G;
  int with_missing = 0;
  std::set<std::string> shown;
  for (std::size_t p = 2; p < trait.size(); ++p) {
    const auto& r = trait[p];
    ASSERT_EQ(r.size(), 10u);
    std::string pat;
    for (int j = 0; j < 6; ++j) pat += r[static_cast<std::size_t>(j)] == "&nbsp;" ? '9' : r[static_cast<std::size_t>(j)][0];
    shown.insert(pat);
    double S = 0, T = 0, Q = 0;
    for (std::size_t k = 0; k < G.x.size(); ++k) {
      double l = G.w[k];
      for (std::size_t j = 0; j < 6; ++j)
        if (pat[j] != '9') l *= pat[j] == '1' ? m.p(j, G.x[k]) : 1 - m.p(j, G.x[k]);
      S += l;
      T += l * G.x[k];
      Q += l * G.x[k] * G.x[k];
    }
    const double theta = T / S, sd = std::sqrt(Q / S - theta * theta);
    EXPECT_NEAR(std::stod(r[6]), theta, 0.006) << pat;
    EXPECT_NEAR(std::stod(r[7]), sd, 0.006) << pat;
    const double th = std::stod(r[6]);
    double obs = 0, exp = 0;
    for (std::size_t j = 0; j < 6; ++j) {
      if (pat[j] == '9') continue;
      obs += pat[j] - '0';
      exp += m.p(j, th);
    }
    if (pat.find('9') != NONE) ++with_missing;
    char obs_text[16];
    std::snprintf(obs_text, sizeof obs_text, "%.2f", obs);
    EXPECT_EQ(r[8], obs_text) << pat;
    EXPECT_NEAR(std::stod(r[9]), exp, 0.015) << pat;
  }
  EXPECT_EQ(shown, distinct);
  EXPECT_GT(with_missing, 0);

  // Item fit: the listing's statistics.
  const Rows fits = table_rows(e.page, "<caption>Item Fit Statistics for Group 1</caption>");
  ASSERT_EQ(fits.size(), 7u);
  int k = 0;
  for (const auto& l : lines_of(listing.substr(listing.find("  ITEM  LABELS  DFS    YENQ1")))) {
    const auto t = tokens(l);
    if (t.size() != 10 || !all_digits(t[0])) continue;
    // The listing's S-DF and p-value (t[7], t[8]) are not in the report.
    const auto& r = fits[static_cast<std::size_t>(++k)];
    EXPECT_EQ(r, (std::vector<std::string>{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[9]})) << l;
    if (k == 6) break;
  }
  EXPECT_EQ(k, 6);

  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    const std::string err = e.run.dir.file("xmllint.txt");
    EXPECT_EQ(std::system(("xmllint --html --noout " + e.run.dir.file("run.html") + " >" + err + " 2>&1").c_str()), 0);
    EXPECT_EQ(vt_test::slurp(err), "");
  }
}

// Two groups: each group's patterns in its own latent-trait table, and each
// group's item fit as the listing prints it under that group.
TEST(OutcomeReportRun, TwoGroupsKeepTheirPatternsAndFit) {
  std::vector<std::string> rows;
  for (const char g : {'1', '2'})
    for (const auto& r : simulate(TRUE6, 300, g == '1' ? 41 : 42)) rows.push_back(r + g);
  ModelRun run;
  run.go("m.inp",
         "/TITLE\ntwo groups\n/SPECIFICATION\nDATA='s.dat';\nVARIABLES=7;\nCASES=600;\nFORMAT=(7F1.0);\n"
         "GROUP=ITEM7;\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTR=MAP;\n/END\n",
         "s.dat", joined(rows));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const std::string page = vt_test::slurp(run.dir.file("run.html"));
  for (int g = 1; g <= 2; ++g) {
    std::set<std::string> distinct;
    for (const auto& r : rows)
      if (r[6] == '0' + g) distinct.insert(r.substr(0, 6));
    const Rows trait = table_rows(page, "<caption>Latent Trait for Group " + std::to_string(g) + "</caption>");
    ASSERT_EQ(trait.size(), 2 + distinct.size()) << g;
    std::set<std::string> shown;
    for (std::size_t p = 2; p < trait.size(); ++p) {
      std::string pat;
      for (std::size_t j = 0; j < 6; ++j) pat += trait[p][j];
      shown.insert(pat);
    }
    EXPECT_EQ(shown, distinct) << g;

    const Rows fits = table_rows(page, "<caption>Item Fit Statistics for Group " + std::to_string(g) + "</caption>");
    ASSERT_EQ(fits.size(), 7u);
    const auto at = run.listing.find("  GROUP  " + std::to_string(g) + ":\n", run.listing.find("  ITEM FITS"));
    ASSERT_NE(at, NONE) << run.listing;
    int k = 0;
    for (const auto& l : lines_of(run.listing.substr(at))) {
      const auto t = tokens(l);
      if (t.size() != 10 || !all_digits(t[0])) continue;
      // The listing's S-DF and p-value (t[7], t[8]) are not in the report.
      EXPECT_EQ(fits[static_cast<std::size_t>(++k)],
                (std::vector<std::string>{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[9]})) << l;
      if (k == 6) break;
    }
  }
  EXPECT_NE(page.find("<th colspan=\"2\">Trait(MAP[&theta;])</th>"), NONE);
}

// A run of the six items with the given listing name in a fresh folder.
struct NamedRun {
  vt_test::TempDir dir;
  vt_test::RunResult res;
  void go(const std::string& model_name, const std::string& listing) {
    const auto rows = simulate(TRUE6, 200, 5);
    vt_test::spit(dir.file("s.dat"), joined(rows));
    vt_test::spit(dir.file(model_name),
                  "/TITLE\nnames\n/SPECIFICATION\nDATA='s.dat';\nVARIABLES=6;\nCASES=200;\nFORMAT=(6F1.0);\n"
                  "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n");
    const auto slash = listing.rfind('/');
    if (slash != NONE) std::filesystem::create_directories(dir.file(listing.substr(0, slash)));
    res = vt_test::run_veltrum({"IN=" + model_name, "OUT=" + listing, "LEN=2000000"}, dir.path());
  }
  bool is_report(const std::string& name) const {
    return vt_test::exists(dir.file(name)) && vt_test::slurp(dir.file(name)).rfind("<!DOCTYPE html", 0) == 0;
  }
  std::string text(const std::string& name) const { return vt_test::slurp(dir.file(name)); }
};

TEST(OutcomeReportRun, NameBesideTheListingNeverAnInput) {
  {  // The extension of the listing's own name; an old report is replaced.
    NamedRun r;
    std::filesystem::create_directories(r.dir.file("old.runs"));
    vt_test::spit(r.dir.file("old.runs/out.html"), "<title>veltrum Outcome Report</title> stale");
    r.go("m.inp", "old.runs/out");
    ASSERT_EQ(r.res.status, 0) << r.res.out;
    EXPECT_TRUE(r.is_report("old.runs/out.html"));
    EXPECT_EQ(r.text("old.runs/out.html").find("stale"), NONE);
    EXPECT_FALSE(vt_test::exists(r.dir.file("old.html")));
  }
  {  // A file of that name the program did not write is kept, and the listing says so.
    NamedRun r;
    vt_test::spit(r.dir.file("run.html"), "my own notes");
    r.go("m.inp", "run.out");
    ASSERT_EQ(r.res.status, 0) << r.res.out;
    EXPECT_EQ(r.text("run.html"), "my own notes");
    EXPECT_NE(r.text("run.out").find(" *** NOTE *** run.html IS NOT A PAGE OF veltrum: IT IS KEPT"), NONE);
  }
  {  // A listing named x.html stays the listing.
    NamedRun r;
    r.go("m.inp", "x.html");
    ASSERT_EQ(r.res.status, 0) << r.res.out;
    EXPECT_NE(r.text("x.html").find("-2 LOG LIKELIHOOD FUNCTION"), NONE);
    EXPECT_TRUE(r.is_report("x_report.html"));
  }
  {  // A model file of the report's name is left alone, with a warning.
    NamedRun r;
    r.go("run.html", "run.out");
    ASSERT_EQ(r.res.status, 0) << r.res.out;
    EXPECT_EQ(r.text("run.html").rfind("/TITLE\nnames\n", 0), 0u);
    EXPECT_NE(r.text("run.out").find("IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN"), NONE);
  }
  {  // Without scoring: four tabs, the third one says results are not available.
    NamedRun r;
    r.go("m.inp", "results");
    ASSERT_TRUE(r.is_report("results.html"));
    const std::string page = r.text("results.html");
    for (int k = 1; k <= 4; ++k)
      EXPECT_NE(page.find("<div id=\"tab" + std::to_string(k) + "\" class=\"tab_content\">"), NONE) << k;
    EXPECT_NE(page.find("<p class=\"irttitle\"> Results are not available. </p>"), NONE);
  }
}

// ------------------------------------------------------------ browser

std::string chromium_path() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

// Runs headless Chromium offline on a local file with extra arguments; returns
// its standard output.
std::string chromium(const std::string& exe, const vt_test::TempDir& dir, const std::string& file,
                     const std::string& args) {
  const std::string out = dir.file("chromium.out");
  const std::string cmd = "timeout 120 " + exe +
                          " --headless --disable-gpu --no-sandbox --no-first-run --disable-sync"
                          " --disable-background-networking --disable-component-update --disable-dev-shm-usage"
                          " --hide-scrollbars"
                          " --user-data-dir=" + dir.file("profile") + " --virtual-time-budget=3000 " + args +
                          " file://" + file + " >" + out + " 2>/dev/null";
  std::system(cmd.c_str());
  return vt_test::exists(out) ? vt_test::slurp(out) : "";
}

std::string with_before_body_end(std::string page, const std::string& extra) {
  const auto at = page.rfind("</body>");
  return page.insert(at, extra);
}

TEST(OutcomeReportBrowser, TabsSwitchAndParameterTabScreenshot) {
  const std::string exe = chromium_path();
  if (exe.empty()) GTEST_SKIP() << "chromium is not installed: the browser test is skipped";
  NamedRun r;
  r.go("m.inp", "run.out");
  ASSERT_TRUE(r.is_report("run.html")) << r.res.out;
  const std::string page = r.text("run.html");

  // A probe appended to the page records, after loading and after a click on
  // the third tab's link, which tab bodies are displayed and which tab is
  // marked active, and whether the link was followed.
  const std::string probe =
      "<script type=\"text/javascript\">\n"
      "window.addEventListener(\"load\", function () {\n"
      "  function bits(sel, f) { return Array.prototype.map.call(document.querySelectorAll(sel), f).join(\"\"); }\n"
      "  function state() {\n"
      "    return bits(\".tab_content\", function (e) { return getComputedStyle(e).display === \"none\" ? \"0\" : \"1\"; }) +\n"
      "      \"/\" + bits(\"ul.tabs li\", function (e) { return e.classList.contains(\"active\") ? \"1\" : \"0\"; });\n"
      "  }\n"
      "  var s = \"load=\" + state();\n"
      "  document.querySelector(\"a[href='#tab3']\").click();\n"
      "  s += \" click3=\" + state() + \" hash=[\" + location.hash + \"]\";\n"
      "  var out = document.createElement(\"pre\");\n"
      "  out.id = \"probe\";\n"
      "  out.textContent = s;\n"
      "  document.body.appendChild(out);\n"
      "});\n"
      "</script>\n";
  vt_test::spit(r.dir.file("probe.html"), with_before_body_end(page, probe));
  const std::string dom = chromium(exe, r.dir, r.dir.file("probe.html"), "--dump-dom");
  const auto at = dom.find("<pre id=\"probe\">");
  ASSERT_NE(at, NONE) << "no probe result from chromium:\n" << dom.substr(0, 2000);
  EXPECT_EQ(dom.substr(at + 16, dom.find("</pre>", at) - at - 16), "load=1000/1000 click3=0010/0010 hash=[]");

  // The parameter tab as a reader sees it, kept for inspection: the page with
  // a click on the second tab after loading (and the fade switched off so the
  // picture shows its end).
  const auto artifacts = std::filesystem::path(VT_BINARY).parent_path() / "artifacts";
  std::filesystem::create_directories(artifacts);
  const std::string png = (artifacts / "outcome_report_parameters.png").string();
  std::filesystem::remove(png);
  vt_test::spit(r.dir.file("shot.html"),
                with_before_body_end(page,
                                     "<style type=\"text/css\">.tab_content { transition: none !important; }</style>\n"
                                     "<script type=\"text/javascript\">window.addEventListener(\"load\", function () {"
                                     " document.querySelector(\"a[href='#tab2']\").click(); });</script>\n"));
  chromium(exe, r.dir, r.dir.file("shot.html"), "--window-size=1100,900 --screenshot=" + png);
  ASSERT_TRUE(vt_test::exists(png)) << "no screenshot";
  const std::string img = vt_test::slurp(png);
  EXPECT_EQ(img.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_GT(img.size(), 10000u);
}

}  // namespace
