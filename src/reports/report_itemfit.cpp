// The "Item Fit" tab: per group the person scores of every response pattern
// with its observed and expected raw score, then the item-fit statistics of
// every item.
#include <algorithm>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/records.h"
#include "data/case_matrix.h"
#include "reports/outcome_report.h"

namespace vt {

namespace {

// First and last pattern (1-based) of each group: the groups' patterns lie one
// block after the other; a single group owns them all.
std::vector<std::pair<int, int>> pattern_blocks(int NG, int NP) {
  std::vector<std::pair<int, int>> b;
  if (NG == 1) {
    b.emplace_back(1, NP);
    return b;
  }
  int first = 1;
  for (int g = 1; g <= NG; ++g) {
    const int last = std::min(first + std::max(mulgrp.NPATG(g), 0) - 1, NP);
    b.emplace_back(first, last);
    first = last + 1;
  }
  return b;
}

std::string trim_left(const std::string& s) {
  const auto k = s.find_first_not_of(' ');
  return k == std::string::npos ? std::string() : s.substr(k);
}

}  // namespace

void irthitemfit(rpage& out, const report_inputs& in, const report_links& links) {
  static constexpr const char* METHOD[] = {"ML", "EAP", "MAP"};
  const int method = irtspe.ISCORE;
  // Person scores exist only for ML, EAP and MAP scoring.
  if (method < 1 || method > 3 || !in.est || !in.sem || !links.scores || !in.patterns) {
    out.line(8, "<p class=\"irttitle\"> Results are not available. </p>");
    return;
  }
  const int NI = std::min(pspe.IVB, MAXITM), D = facinf.NFACTR, NG = report_groups();
  const iymat& IY = in.patterns->IY;
  const colmat<double>& est = *in.est;
  const colmat<double>& sem = *in.sem;
  // Scores of every pattern are needed (the scorer scores them all).
  if (est.rows < IY.rows || sem.rows < IY.rows || est.cols < D || sem.cols < D) {
    out.line(8, "<p class=\"irttitle\"> Results are not available. </p>");
    return;
  }
  const int NP = IY.rows;
  std::vector<double> OBS, EXP;
  links.scores(IY, in.x, est, OBS, EXP);

  out.line(8, "<p class=\"irttitle\"> Latent Trait: </p>");
  const auto blocks = pattern_blocks(NG, NP);
  for (int g = 1; g <= NG; ++g) {
    out.line(8, "<table class=\"patternmatrix\">");
    out.line(10, "<caption>Latent Trait for Group " + cell_I(g, 5) + "</caption>");
    out.line(10, "<tr>");
    out.line(12, "<th colspan=\"" + cell_I(NI, 5) + "\">Pattern</th>");
    out.line(12, "<th colspan=\"" + cell_I(2 * D, 5) + "\">Trait(" + METHOD[method - 1] + "[&theta;])</th>");
    out.line(12, "<th colspan=\"2\">Scores</th>");
    out.line(10, "</tr>");
    out.line(10, "<tr>");
    for (int i = 1; i <= NI; ++i) out.line(12, td(html_label(in, i)));
    for (int d = 1; d <= D; ++d) out.line(12, "<td>&theta;<sub>" + cell_I(d, 5) + "</sub></td>");
    for (int d = 1; d <= D; ++d) out.line(12, "<td>SE<sub>" + cell_I(d, 5) + "</sub></td>");
    out.line(12, "<td>Obs.</td>");
    out.line(12, "<td>Exp.</td>");
    out.line(10, "</tr>");
    const auto [first, last] = blocks[static_cast<std::size_t>(g - 1)];
    for (int p = first; p <= last; ++p) {
      out.line(10, "<tr>");
      for (int i = 1; i <= NI; ++i) {
        // A missing response is absent: an empty cell, not its code.
        const int y = IY(p, i);
        out.line(12, td(y >= MISSING_AT ? "&nbsp;" : cell_I(y, 5)));
      }
      for (int d = 1; d <= D; ++d) out.line(12, td(cell_F(est(p, d), 5, 2)));
      for (int d = 1; d <= D; ++d) out.line(12, td(cell_F(sem(p, d), 5, 2)));
      out.line(12, td(cell_F(OBS[static_cast<std::size_t>(p - 1)], 5, 2)));
      out.line(12, td(cell_F(EXP[static_cast<std::size_t>(p - 1)], 5, 2)));
      out.line(10, "</tr>");
    }
    out.line(8, "</table>");
  }

  out.line(8, "<p class=\"irttitle\">Item Fit Statistics: </p>");
  for (int g = 1; g <= NG; ++g) {
    out.line(8, "<table class=\"patternmatrix\">");
    out.line(10, "<caption>Item Fit Statistics for Group " + cell_I(g, 5) + "</caption>");
    out.line(10, "<tr>");
    for (const char* h : {"<th >Item</th>", "<th>Label</th>", "<th>DFS</th>", "<th>YENQ1</th>", "<th>BOCK</th>",
                          "<th>McKINLEY</th>", "<th>T:S-X^2</th>", "<th>T:S-G^2</th>"})
      out.line(12, h);
    out.line(10, "</tr>");
    for (int i = 1; i <= NI; ++i) {
      const std::size_t k = static_cast<std::size_t>((i - 1) * NG + (g - 1));
      out.line(10, "<tr>");
      out.line(12, td(cell_I(i, 3)));
      out.line(12, td(trim_left(html_label(in, i))));
      // The degrees of freedom of the three interval statistics, as the listing prints them.
      out.line(12, td(in.model ? cell_I(interval_df(*in.model, (g - 1) * NI + i), 3) : "&nbsp;"));
      for (const double* s : in.fit) out.line(12, td(s ? cell_F(s[k], 10, 2) : "&nbsp;"));
      out.line(10, "</tr>");
    }
    out.line(8, "</table>");
  }
}

}  // namespace vt
