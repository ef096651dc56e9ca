// The whole outcome report: its frame, the file it is written to, and its
// well-formedness.
#include <gtest/gtest.h>

#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/deferred_page.h"
#include "core/io.h"
#include "core/units.h"
#include "reports/report_fixture.h"
#include "support/test_support.h"

namespace {

using namespace report_test;

// A small binary run with the model file in dir and no person scores.
struct SmallRun {
  vt_test::TempDir dir;
  Items r{{12, 12}, {2, 2}};
  SmallRun() {
    for (int i = 1; i <= 2; ++i) {
      r.par(i, r.b(2), 0.1 * i);
      r.par(i, r.a(1), 1.0);
    }
    vt_test::make_grid(15, 4.0);
    vt_test::spit(dir.file("m.inp"), "/TITLE\nreport <test> & more\n/END\n");
    testfl.INFILE = dir.file("m.inp");
  }
  std::string page() const {
    const report_inputs in = r.inputs(100.0);
    return page_of([&](rpage& out) { irthpage(out, in, report_links{}); });
  }
};

TEST(ReportPage, FrameInOrder) {
  SmallRun run;
  const std::string page = run.page();
  const auto lines = vt_test::lines_of(page);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0],
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">");
  EXPECT_EQ(lines[1], "<html xmlns=\"http://www.w3.org/1999/xhtml\">");
  EXPECT_EQ(lines[2], "<head>");
  EXPECT_EQ(lines[4], "  <title>veltrum Outcome Report</title>");
  EXPECT_EQ(lines[lines.size() - 2], "</body>");
  EXPECT_EQ(lines.back(), "</html>");
  // The pieces follow one another in this order.
  const char* order[] = {"</head>",
                         "<body>",
                         "      <span class=\"headerleft\">veltrum, a Item Response Theory Program</span>",
                         "      <li><a href=\"#tab1\">IRT Model</a></li>",
                         "      <li><a href=\"#tab2\">Parameter Estimation</a></li>",
                         "      <li><a href=\"#tab3\">Item Fit</a></li>",
                         "      <li><a href=\"#tab4\">Others</a></li>",
                         "      <div id=\"tab1\" class=\"tab_content\">",
                         "PROGRAM CONTROL INFORMATION:",
                         "QUADRATURES ARE:",
                         "PATTERN MATRIX INFORMATION:",
                         "      <div id=\"tab2\" class=\"tab_content\">",
                         "MODEL FIT:",
                         "      <div id=\"tab3\" class=\"tab_content\">",
                         " Results are not available. ",
                         "      <div id=\"tab4\" class=\"tab_content\">",
                         "        <p class=\"irttitle\">Others:</p>\n      </div>\n    </div>\n  </div>\n  <hr/>\n"
                         "  <div>\n  </div>\n</body>"};
  std::size_t at = 0;
  for (const char* piece : order) {
    const auto p = page.find(piece, at);
    ASSERT_NE(p, std::string::npos) << piece;
    at = p;
  }
  EXPECT_EQ(count(page, "class=\"tab_content\""), 4);
  // Nothing marked active in the file; the script does it.
  EXPECT_EQ(page.find("class=\"active\""), std::string::npos);
  // The model file's own text cannot make markup.
  EXPECT_NE(page.find("  report &lt;test&gt; &amp; more\n"), std::string::npos);
  EXPECT_NE(page.find("<td>100.000</td>"), std::string::npos);  // -2 log L as handed over
}

TEST(ReportPage, LoadsNothingFromElsewhere) {
  SmallRun run;
  const std::string page = run.page();
  for (const char* s : {"src=", "<link", "@import", "url(", "integrity", "https:"})
    EXPECT_EQ(page.find(s), std::string::npos) << s;
  // http: only in the document type and the namespace, which no browser fetches.
  EXPECT_EQ(count(page, "http:"), 2);
  // Without script every tab body shows: the style sheet hides none of them.
  const std::string style = page.substr(page.find("<style"), page.find("</style>") - page.find("<style"));
  EXPECT_EQ(style.find("display: none"), std::string::npos);
  EXPECT_EQ(style.find("opacity"), std::string::npos);
  EXPECT_EQ(style.find("visibility"), std::string::npos);
  // The script reads the same as HTML and as XML.
  const auto a = page.find("<script"), b = page.find("</script>");
  ASSERT_NE(a, std::string::npos);
  const std::string script = page.substr(page.find('>', a) + 1, b - page.find('>', a) - 1);
  EXPECT_EQ(script.find('<'), std::string::npos);
  EXPECT_EQ(script.find('&'), std::string::npos);
}

TEST(ReportPage, WellFormedHtml) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  SmallRun run;
  run.r.label(1, "<i>a & b</i>");
  run.r.label(2, "Gr\xF6\xDF" "e");
  vt_test::spit(run.dir.file("m.inp"), "/TITLE\n</pre><script>x</script>\n\xE9t\xE9\n/END\n");
  const std::string path = run.dir.file("page.html");
  vt_test::spit(path, run.page());
  const std::string err = run.dir.file("err.txt");
  const int rc = std::system(("xmllint --html --noout " + path + " >" + err + " 2>&1").c_str());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(vt_test::slurp(err), "");
}

// The report written beside a listing open on the listing's unit.
struct ListingRun : SmallRun {
  std::string listing;
  explicit ListingRun(const std::string& name) {
    listing = dir.file(name);
    std::filesystem::create_directories(std::filesystem::path(listing).parent_path());
    EXPECT_EQ(uopen(listing_unit(), listing, OpenStatus::Unknown), 0);
    uwrite(listing_unit(), "the listing");
    uflush(listing_unit());
  }
  ~ListingRun() { uclose(listing_unit()); }
  // The report, taking its name as at the end of a run that did its analysis.
  void report(const report_links& links = {}) const {
    irthtmlreport(r.inputs(50.0), links);
    note_kept_pages(listing_writer());
    settle_deferred_pages(true);
  }
};

TEST(ReportFile, WrittenBesideTheListingAndReplacedEachTime) {
  ListingRun run("old.runs/out");
  // An earlier report of this program.
  vt_test::spit(run.dir.file("old.runs/out.html"), "<title>veltrum Outcome Report</title>" + std::string(100000, 'x'));
  run.report();
  const std::string page = vt_test::slurp(run.dir.file("old.runs/out.html"));
  EXPECT_EQ(page.rfind("<!DOCTYPE", 0), 0u);  // replaced, not appended to
  EXPECT_EQ(page.find('x' + std::string(10, 'x')), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_FALSE(vt_test::exists(run.dir.file("old.html")));
  EXPECT_EQ(vt_test::slurp(run.listing), "the listing\n");
}

TEST(ReportFile, ListingNamedHtmlKeepsItsContent) {
  ListingRun run("x.html");
  run.report();
  EXPECT_EQ(vt_test::slurp(run.listing), "the listing\n");
  EXPECT_NE(vt_test::slurp(run.dir.file("x_report.html")).find("veltrum Outcome Report"), std::string::npos);
}

TEST(ReportFile, NoReportWhereRefusedOrImpossible) {
  {
    ListingRun run("run.out");
    report_links links;
    links.allowed = [](const std::string&, std::string_view) { return false; };
    run.report(links);
    EXPECT_FALSE(vt_test::exists(run.dir.file("run.html")));
  }
}

// The report takes its name only at a sound end, never that of a file this
// program did not write: a folder, a link to a device, a user's page are kept,
// and the listing names each. A report of an earlier run is replaced.
TEST(ReportFile, AFileOfItsNameThatIsNoReportIsKept) {
  const std::string mine = "<html>my own page</html>\n";
  for (const char* what : {"folder", "device", "page"}) {
    SCOPED_TRACE(what);
    ListingRun run("run.out");
    const std::string name = run.dir.file("run.html");
    if (what == std::string("folder")) std::filesystem::create_directories(name);
    if (what == std::string("device")) {
      if (!std::filesystem::exists("/dev/full")) continue;
      std::filesystem::create_symlink("/dev/full", name);
    }
    if (what == std::string("page")) vt_test::spit(name, mine);
    run.report();
    uflush(listing_unit());
    EXPECT_EQ(ufailed_output(), 0);
    EXPECT_NE(vt_test::slurp(run.listing).find(" *** NOTE *** " + name + " IS NOT A PAGE OF veltrum: IT IS KEPT"),
              std::string::npos);
    if (what == std::string("folder")) {
      EXPECT_TRUE(std::filesystem::is_directory(name));
    }
    if (what == std::string("device")) {
      EXPECT_TRUE(std::filesystem::is_symlink(name));
    }
    if (what == std::string("page")) {
      EXPECT_EQ(vt_test::slurp(name), mine);
    }
    for (const auto& e : std::filesystem::directory_iterator(run.dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << "scratch page left";
  }
}

}  // namespace
