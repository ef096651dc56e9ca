// The outcome report's file and frame: its name, the prologue, the body with
// its heading, tab list and four tab bodies.
#include "reports/outcome_report.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <functional>
#include <ostream>

#include "core/deferred_page.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "reports/html_text.h"

namespace vt {

namespace {
// What tells a report of this program from a user's file of its name.
constexpr const char* OUTCOME_TITLE = "<title>veltrum Outcome Report</title>";
}  // namespace

void rpage::line(int indent, std::string_view text) {
  os_ << std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') << text << '\n';
}

std::string report_name(std::string_view listing) {
  std::size_t end = listing.size();
  while (end > 0 && (listing[end - 1] == ' ' || listing[end - 1] == '\0')) --end;
  const std::string full(listing.substr(0, end));
  if (full.empty()) return {};
  const std::size_t slash = full.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = full.rfind('.');
  std::string name = (dot != std::string::npos && dot >= base) ? full.substr(0, dot + 1) + "html"
                                                               : full + ".html";
  // The listing itself is never replaced: x.html keeps its name, and the
  // report, an HTML file beside it as any, becomes x_report.html (as the
  // theta files are x_theta.dat).
  if (name == full) name = full.substr(0, dot) + "_report.html";
  return name;
}

void name_unusual_report(const std::string& name, const char* what) {
  const std::string listing = uname(listing_unit());
  const std::size_t dot = listing.rfind('.'), slash = listing.rfind('/');
  const bool has_type = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string usual = (has_type ? listing.substr(0, dot) : listing) + ".html";
  if (name != usual) lst_text(std::string(" THE ") + what + " REPORT IS WRITTEN IN " + name);
}

int report_groups() { return std::max(mulgrp.NGRP, 1); }

std::string item_label(const report_inputs& in, int i) {
  if (!in.labels || !in.ivar) return {};
  const int v = in.ivar[i - 1];
  if (v < 1) return {};
  std::string_view s(in.labels + 32 * static_cast<std::size_t>(v - 1), 32);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return std::string(s);
}

std::string html_label(const report_inputs& in, int i) { return html_text(item_label(in, i)); }

namespace {

std::string trimmed(std::string s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::string cell_I(long long v, int w) { return trimmed(fmt_I(v, w)); }
// A table cell of a page has no fixed width: a figure too wide for its Fw.d
// keeps its fixed form up to 16 characters (as many digits as a double
// holds) and beyond them takes the exponent form, never asterisks.
std::string cell_F(double v, int w, int d) {
  if (fits_F(v, w, d) || !std::isfinite(v)) return trimmed(fmt_F(v, w, d));
  if (fits_F(v, 16, d)) return trimmed(fmt_F(v, 16, d));
  return trimmed(fmt_F(v, std::max(w, 10), d));
}

void irthtmlreport(const report_inputs& in, const report_links& links) {
  const std::string name = report_name(uname(listing_unit()));
  if (name.empty()) return;
  // The report takes its name at the end of a run that did its analysis, as
  // the listing does; a user's file of that name is kept.
  defer_page(name, OUTCOME_TITLE);
  if (links.allowed && !links.allowed(name, "outcome report")) return;
  // Written as it is made: the person rows of a large run are no page to hold
  // in memory. A report that cannot be written whole (a full disk) is named at
  // the run's end.
  const int err = deferred_stream(name, OUTCOME_TITLE, false, [&](std::ostream& os) {
    rpage out(os);
    irthpage(out, in, links);
  });
  if (err == 0) name_unusual_report(name, "OUTCOME");
}

void irthpage(rpage& out, const report_inputs& in, const report_links& links) {
  out.line(0,
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">");
  out.line(0, "<html xmlns=\"http://www.w3.org/1999/xhtml\">");
  irthheader(out, "veltrum Outcome Report");  // the page's <title>, OUTCOME_TITLE
  out.line(0, "<body>");
  irthcontents(out, in, links);
  out.line(0, "</body>");
  out.line(0, "</html>");
}

void irthcontents(rpage& out, const report_inputs& in, const report_links& links) {
  out.line(2, "<div class=\"container\">");
  out.line(4, "<h3>");
  out.line(6, "<span class=\"headerleft\">veltrum, a Item Response Theory Program</span>");
  const std::string model = testfl.INFILE.trim();
  if (!model.empty())
    out.line(6, "<span class=\"headerright\">" + html_text(model) + "</span>");
  out.line(6, "&nbsp;");
  out.line(4, "</h3>");
  out.line(4, "<ul class=\"tabs\">");
  out.line(6, "<li><a href=\"#tab1\">IRT Model</a></li>");
  out.line(6, "<li><a href=\"#tab2\">Parameter Estimation</a></li>");
  out.line(6, "<li><a href=\"#tab3\">Item Fit</a></li>");
  out.line(6, "<li><a href=\"#tab4\">Others</a></li>");
  out.line(4, "</ul>");
  out.line(4, "<div class=\"tab_container\">");
  const std::function<void()> tabs[4] = {[&] { irthmodels(out, in); }, [&] { irthparest(out, in); },
                                         [&] { irthitemfit(out, in, links); }, [&] { irthothers(out); }};
  for (int k = 1; k <= 4; ++k) {
    out.line(6, "<div id=\"tab" + std::to_string(k) + "\" class=\"tab_content\">");
    tabs[k - 1]();
    out.line(6, "</div>");
  }
  out.line(4, "</div>");
  out.line(2, "</div>");
  out.line(2, "<hr/>");
  out.line(2, "<div>");
  out.line(2, "</div>");
}

void irthmodels(rpage& out, const report_inputs& in) {
  irthcommandlanguage(out);
  irthquadratures(out);
  irthpatternmatrix(out, in);
}

void irthothers(rpage& out) { out.line(8, "<p class=\"irttitle\">Others:</p>"); }

}  // namespace vt
