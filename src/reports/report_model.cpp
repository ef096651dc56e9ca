// The first blocks of the "IRT Model" tab: the model file as the user wrote it
// and the nodes and weights of the quadrature grid.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "core/fmt.h"
#include "core/records.h"
#include "reports/html_text.h"
#include "reports/outcome_report.h"

namespace vt {

namespace {

// Characters of a model-file line that the echo shows.
constexpr std::size_t ECHO_WIDTH = 100;

// One echo line: the first 100 characters without trailing blanks, empty for
// a blank line.
std::string echo_line(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  std::string s = utf8_text(raw, ECHO_WIDTH);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void quadlist(rpage& out, const char* title, const double* v, int n) {
  out.line(8, std::string("<p class=\"irttitle\">") + title + "</p>");
  out.line(8, "<div class=\"quadrature\">");
  for (int i = 1; i <= n; ++i) {
    out.line(10, "<span>" + quadnum(v[i - 1]) + "</span>");
    if (i % 5 == 0) out.line(10, "<br/>");
  }
  out.line(8, "</div>");
}

}  // namespace

void irthcommandlanguage(rpage& out) {
  const std::string name = testfl.INFILE.trim();
  if (name.empty()) return;
  std::ifstream in(name, std::ios::binary);
  if (!in) return;  // the model file is gone: the report goes on without its echo
  out.line(8, "<p class=\"irttitle\">PROGRAM CONTROL INFORMATION:</p>");
  out.line(8, "<pre class=\"ers\">");
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string s = echo_line(raw);
    if (!s.empty()) out.line(2, html_escape(s));
  }
  out.line(8, "</pre>");
}

std::string quadnum(double v) { return fmts("(SP,F8.4)", v); }

void irthquadratures(rpage& out) {
  const int nq = std::clamp(irtspe.NQ, 0, MAXQ);
  quadlist(out, "QUADRATURES ARE:", intgra.XQ.data(), nq);
  quadlist(out, "QUADRATURE WEIGHTS ARE:", intgra.WQ.data(), nq);
}

}  // namespace vt
