// HTML listing mode: the contents page FILE.HTM, the closing lines and the HTML copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/deferred_page.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "control/htmwri.h"
#include "control/run_close.h"
#include "control/run_end.h"
#include "core/interrupt.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

TEST(HtmlCopy, Names) {
  const struct {
    std::string listing, copy;
  } cases[] = {
      {"run1.out", "run1.HTM"},
      {"results", "results.HTM"},
      {"report.text", "report.text.HTM"},
      {"x.", "x.HTM"},
      {"/a/b.c/run", "/a/b.c/run.HTM"},
      {std::string(70, 'n'), std::string(60, 'n') + ".HTM"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmnam(c.listing), c.copy) << c.listing;
}

class HtmlMode : public ::testing::Test {
 protected:
  void SetUp() override {
    vt_test::reset_run();
    old_ = get_current_dir_name();
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    forget_deferred_pages();
    uclose_all();
    EXPECT_EQ(chdir(old_.c_str()), 0);
  }
  vt_test::TempDir dir_;
  std::string old_;
};

TEST_F(HtmlMode, PlainListingIsClosedWithoutHtmlFiles) {
  ASSERT_EQ(uopen(3, "run.out", OpenStatus::Unknown), 0);
  lst_text(" LINE");
  htmwri(-1);
  EXPECT_FALSE(uopened(3));
  EXPECT_EQ(vt_test::slurp("run.out"), " LINE\n");
  EXPECT_FALSE(vt_test::exists("FILE.HTM"));
  EXPECT_FALSE(vt_test::exists("run.HTM"));
}

TEST_F(HtmlMode, CopyWrapsTheListing) {
  ASSERT_EQ(uopen(3, "run.out", OpenStatus::Unknown), 0);
  htmwri(0);
  htmwri(0);  // a second switch changes nothing
  lst_text("");
  lst_text(" FIRST LINE");
  lst_text(std::string(140, 'x'));
  htmwri(-1);
  EXPECT_EQ(html.IHTMFL(1), LFALSE);
  EXPECT_FALSE(uopened(3));
  // The contents page takes its name at the run's end.
  EXPECT_FALSE(vt_test::exists("FILE.HTM"));
  settle_deferred_pages(true);

  const auto listing = vt_test::lines_of(vt_test::slurp("run.out"));
  ASSERT_EQ(listing.size(), 7u);
  EXPECT_EQ(listing[3], "</PRE>");
  // The links lead to pages that exist: the contents page and the top.
  EXPECT_EQ(listing[4], "<LI><A HREF=\"FILE.HTM\">Return to the contents page</A>");
  EXPECT_EQ(listing[6], "</FONT></TT></HTML>");

  // The contents page links the pages the run wrote.
  const auto file = vt_test::lines_of(vt_test::slurp("FILE.HTM"));
  ASSERT_EQ(file.size(), 8u);  // six head lines, a link, the end
  EXPECT_EQ(file[0], "<HTML><HEAD>");
  EXPECT_EQ(file[1], "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">");
  EXPECT_EQ(file[3], "<TITLE>Untitled</TITLE></HEAD><BODY>");
  EXPECT_EQ(file[6], "<LI><A HREF=\"run.HTM\">The output listing (run.HTM)</A>");
  EXPECT_EQ(file[7], "</UL></BODY></HTML>");

  const auto copy = vt_test::lines_of(vt_test::slurp("run.HTM"));
  ASSERT_EQ(copy.size(), 9u + 7u + 3u);
  for (const auto& l : copy) EXPECT_EQ(l.size(), 133u);
  auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
  EXPECT_EQ(trim(copy[6]), "<LI><A HREF=\"FILE.HTM\">The contents page</A>");
  EXPECT_EQ(trim(copy[8]), "<PRE>");
  EXPECT_EQ(trim(copy[9]), "");  // blank lines before the first text stay inside the block
  EXPECT_EQ(trim(copy[10]), " FIRST LINE");
  EXPECT_EQ(trim(copy[11]), "</PRE>");
  EXPECT_EQ(trim(copy[12]).substr(0, 4), "<LI>");
  EXPECT_EQ(trim(copy[13]), "<PRE>");
  EXPECT_EQ(copy[14], std::string(133, 'x'));  // cut to 133
  EXPECT_EQ(trim(copy.back()), "</FONT></TT></HTML>");
}

// The listing's lines are the user's text (titles, labels, echoed model
// lines): the copy shows them as text, and only the closing lines are markup.
TEST_F(HtmlMode, CopyEscapesTheListingText) {
  ASSERT_EQ(uopen(3, "run.out", OpenStatus::Unknown), 0);
  htmwri(0);
  lst_text(" <script>alert('x')</script> & <B>LABEL</B>");
  lst_text(" ITEM<1>");
  htmwri(-1);
  const std::string copy = vt_test::slurp("run.HTM");
  EXPECT_EQ(copy.find("<script>"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("<B>"), std::string::npos);
  EXPECT_NE(copy.find(" &lt;script&gt;alert('x')&lt;/script&gt; &amp; &lt;B&gt;LABEL&lt;/B&gt;"), std::string::npos);
  EXPECT_NE(copy.find(" ITEM&lt;1&gt;"), std::string::npos);
  EXPECT_NE(copy.find("\n</FONT></TT></HTML>"), std::string::npos);  // the closing tags stay markup
}

// A copy that cannot be written whole is removed, and the listing says so.
TEST_F(HtmlMode, FailedCopyIsRemovedAndNamed) {
  ASSERT_EQ(uopen(3, "run.out", OpenStatus::Unknown), 0);
  htmwri(0);
  lst_text(" TEXT");
  ufail_writes("run.HTM", 500);
  EXPECT_THROW(htmwri(-1), StageStop);  // a copy not written whole stops the run
  ufail_writes("", 0);
  uforget_failure();
  EXPECT_FALSE(vt_test::exists("run.HTM"));
  const auto listing = vt_test::lines_of(vt_test::slurp("run.out"));
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing.back().rfind(" *** ERROR *** THE FILE run.HTM COULD NOT BE WRITTEN (", 0), 0u) << listing.back();
}

TEST_F(HtmlMode, CopyNeverReplacesTheListing) {
  ASSERT_EQ(uopen(3, "run.HTM", OpenStatus::Unknown), 0);
  htmwri(0);
  lst_text(" TEXT");
  htmwri(-1);
  EXPECT_NE(vt_test::slurp("run.HTM").find(" TEXT\n</PRE>"), std::string::npos);
  EXPECT_TRUE(vt_test::exists("run.HTM.HTM"));
}

// The page head and the copy are never written over the run's own files: a
// listing named FILE.HTM, a listing FILE.out whose copy would be FILE.HTM, a
// data file with the copy's name.
TEST_F(HtmlMode, HeadAndCopyKeepOffTheRunFiles) {
  auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
  {
    ASSERT_EQ(uopen(3, "FILE.HTM", OpenStatus::Unknown), 0);
    lst_text(" FIRST");
    htmwri(0);
    lst_text(" SECOND");
    htmwri(-1);
    settle_deferred_pages(true);
    const auto listing = vt_test::lines_of(vt_test::slurp("FILE.HTM"));
    ASSERT_GE(listing.size(), 2u);
    EXPECT_EQ(listing[0], " FIRST");
    EXPECT_EQ(listing[1], " SECOND");
    EXPECT_EQ(vt_test::lines_of(vt_test::slurp("FILE.HTM.HTM")).at(0), "<HTML><HEAD>");
    const auto copy = vt_test::lines_of(vt_test::slurp("FILE.HTM.HTM.HTM"));
    ASSERT_GT(copy.size(), 10u);
    EXPECT_EQ(trim(copy[9]), " FIRST");
  }
  std::remove("FILE.HTM");
  std::remove("FILE.HTM.HTM");
  {
    ASSERT_EQ(uopen(3, "FILE.out", OpenStatus::Unknown), 0);
    htmwri(0);
    lst_text(" TEXT");
    htmwri(-1);
    settle_deferred_pages(true);
    EXPECT_EQ(vt_test::lines_of(vt_test::slurp("FILE.HTM")).size(), 8u);  // the head, a link, the end
    const auto copy = vt_test::lines_of(vt_test::slurp("FILE.HTM.HTM"));
    ASSERT_GT(copy.size(), 9u);
    EXPECT_EQ(trim(copy[0]), "<HTML><HEAD>");
    EXPECT_EQ(trim(copy[9]), " TEXT");
  }
  {
    vt_test::spit("d.HTM", "1 2 3\n");
    cspe.DATFIL(1) = "d.HTM";
    ASSERT_EQ(uopen(3, "d.out", OpenStatus::Unknown), 0);
    htmwri(0);
    lst_text(" TEXT");
    htmwri(-1);
    EXPECT_EQ(vt_test::slurp("d.HTM"), "1 2 3\n");
    EXPECT_TRUE(vt_test::exists("d.HTM.HTM"));
  }
}

// The contents page takes its name only at the end of a run that did its
// analysis, and never the name of a page a user wrote: that is kept (and the
// listing says so); an earlier page of this program is replaced.
TEST_F(HtmlMode, ContentsPageTakesItsNameOnlyAtASoundEndAndKeepsAUsersPage) {
  const std::string mine = "<p>my own page</p>\n";
  const struct {
    std::string before;  // FILE.HTM before the run ("" none)
    bool sound;
    bool written;
  } cases[] = {
      {"", true, true}, {"", false, false}, {mine, true, false}, {mine, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before.empty() ? "no page" : "a user's page") + (c.sound ? ", sound end" : ", errors"));
    std::remove("FILE.HTM");
    if (!c.before.empty()) vt_test::spit("FILE.HTM", c.before);
    vt_test::reset_run();
    if (!c.sound) error.ENDING = 2;  // the run ended on input errors
    ASSERT_EQ(uopen(3, "run.out", OpenStatus::Unknown), 0);
    htmwri(0);
    lst_text(" TEXT");
    htmwri(-1);
    settle_deferred_pages(c.sound);
    const std::string listing = vt_test::slurp("run.out");
    if (c.written) {
      EXPECT_NE(vt_test::slurp("FILE.HTM").find("<LI><A HREF=\"run.HTM\">"), std::string::npos);
    } else if (c.before.empty()) {
      EXPECT_FALSE(vt_test::exists("FILE.HTM"));
    } else {
      EXPECT_EQ(vt_test::slurp("FILE.HTM"), c.before);
    }
    // No link to a page that is not written.
    EXPECT_EQ(listing.find("HREF=\"FILE.HTM\"") != std::string::npos, c.written);
    EXPECT_EQ(listing.find(" IS NOT A PAGE OF veltrum: IT IS KEPT") != std::string::npos, c.sound && !c.before.empty());
    EXPECT_TRUE(vt_test::exists("run.HTM"));
    for (const auto& e : std::filesystem::directory_iterator("."))
      EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << "scratch page left";
  }
  error.ENDING = 0;
}

// A signal in the last moments of a run (here while the HTML copy is made,
// after the listing's last line) cuts nothing: the run's close goes on with
// the signal held, its files are whole, and it ends with the run's own status
// and a line that says the signal came.
TEST_F(HtmlMode, SignalWhileTheRunClosesKeepsTheRunWhole) {
  EXPECT_EXIT(
      {
        interrupt_install();
        ASSERT_EQ(uopen(3, "run.out", OpenStatus::Unknown), 0);
        unote_listing(3);
        htmwri(0);
        lst_text(" TEXT");
        uon_create([] { raise(SIGINT); });  // as the copy is made
        std::exit(close_run());
      },
      ::testing::ExitedWithCode(0), "veltrum: SIGINT came as the run was closing; the run is complete, see run.out");
  EXPECT_NE(vt_test::slurp("run.HTM").find("</FONT></TT></HTML>"), std::string::npos);
  EXPECT_NE(vt_test::slurp("FILE.HTM").find("<LI><A HREF=\"run.HTM\">"), std::string::npos);
  const std::string listing = vt_test::slurp("run.out");
  EXPECT_EQ(listing.find("INTERRUPTED"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  CPU time = "), std::string::npos) << listing;
}
