// The report's file name and the way user text enters the page.
#include <gtest/gtest.h>

#include <string>

#include "reports/html_text.h"
#include "reports/outcome_report.h"

namespace {

using vt::html_escape;
using vt::html_text;
using vt::report_name;
using vt::utf8_text;

TEST(ReportName, FromTheListingName) {
  const struct {
    const char* listing;
    const char* report;
  } cases[] = {
      {"run.out", "run.html"},
      {"results", "results.html"},
      {"a.b.c", "a.b.html"},
      {"run.", "run.html"},
      {"old.runs/out", "old.runs/out.html"},   // the folder's '.' is not the extension
      {"old.runs/out.lst", "old.runs/out.html"},
      {"/tmp/x/run.out   ", "/tmp/x/run.html"},  // trailing blanks of a padded name
      {"x.html", "x_report.html"},             // never the listing itself
      {"dir/x.html", "dir/x_report.html"},
      {"x_report.html", "x_report_report.html"},
      {"x.HTML", "x.html"},
      {"", ""},
      {"    ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(report_name(c.listing), c.report) << c.listing;
}

TEST(HtmlText, EscapesMarkup) {
  EXPECT_EQ(html_escape("a<b>&c\"d'e"), "a&lt;b&gt;&amp;c&quot;d'e");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");  // escaped once more, shown as typed
  EXPECT_EQ(html_text("</pre><script>alert(1)</script>"),
            "&lt;/pre&gt;&lt;script&gt;alert(1)&lt;/script&gt;");
}

TEST(HtmlText, InvalidUtf8BecomesLatin1) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Gr\xC3\xB6\xC3\x9F" "e", "Gr\xC3\xB6\xC3\x9F" "e"},        // valid UTF-8 kept
      {"Gr\xF6\xDF" "e", "Gr\xC3\xB6\xC3\x9F" "e"},                // Latin-1 bytes converted
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                            // euro sign, 3 bytes
      {"\xE2\x82", "\xC3\xA2\xC2\x82"},                            // cut sequence: each byte
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                            // overlong form rejected
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},                // surrogate rejected
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                    // 4-byte sequence kept
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_text(c.in), c.out) << c.in;
}

TEST(HtmlText, CutCountsCharactersNotBytes) {
  // Three two-byte characters and one Latin-1 byte: the cut keeps whole characters.
  EXPECT_EQ(utf8_text("\xC3\xA4\xC3\xB6\xC3\xBC" "abc", 3), "\xC3\xA4\xC3\xB6\xC3\xBC");
  EXPECT_EQ(utf8_text("ab\xFF" "cd", 3), "ab\xC3\xBF");
  EXPECT_EQ(utf8_text("abc", 0), "");
}

}  // namespace
