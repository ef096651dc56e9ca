// The pattern matrix section of the "IRT Model" tab: per group the parameter
// code of every slot of every item, then the codes of the group's latent mean
// and S.D. (or, in a two-level run, of the multilevel terms); and the
// model-function texts of the run's common item model type.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/choices.h"
#include "core/fmt.h"
#include "core/records.h"
#include "model/irt_model.h"
#include "reports/outcome_report.h"

namespace vt {

namespace {

// A parameter code as the tables show it (12, -1, 0).
std::string code_text(int32_t c) { return cell_I(c, 5); }

}  // namespace

// The lower triangle is stored row by row, so row j starts after the j * (j - 1) / 2 entries above
// it: (1,1) is 1, (2,1) is 2, (2,2) is 3, (3,1) is 4. Callers must keep k <= j, since (1,2) would
// also land on 2.
int32_t packed_code(int j, int k) {
  const int p = j * (j - 1) / 2 + k;
  if (p < 1 || p > static_cast<int>(irtpat.ICRCOD.size())) return 0;
  return irtpat.ICRCOD(static_cast<std::size_t>(p));
}

int32_t pat_code(int r, int s) {
  // Outside the table the answer is 0, the code that fgetparest reads as a value of 0, so callers
  // may pass any row or slot unchecked.
  if (r < 1 || r > MAXROW || s < 1 || s > MAXSLT) return 0;
  return irtpat.IPAT(r, s);
}

report_columns report_cols() {
  report_columns c;
  const int NI = std::min(pspe.IVB, MAXITM);
  bool nominal = false, rating = false;
  // Item i is looked up in row i, the rows of group 1, so the columns found here serve the tables
  // of all groups.
  for (int i = 1; i <= NI; ++i) {
    const ItemKindRow& k = kind_info(item_kind_of(irtpa2.JPTYPE(i)));
    if (k.category_slopes) nominal = true;
    if (k.location) rating = true;
    if (pat_code(i, 1) != 0) c.guess = true;
  }
  c.nominal = nominal;
  // Nominal wins over rating because item_row reads slot C + D + 4 both for the first nominal S
  // column and for the rating column; with both flags set that code would be printed twice.
  c.rating = !nominal && rating;
  return c;
}

spattern hgetspattern() {
  const int NI = std::min(pspe.IVB, MAXITM);
  spattern s;
  // The first item sets the kind and the loop below looks for one that differs. A run without
  // items has kind none and counts as mixed.
  s.kind = NI >= 1 ? item_kind_of(irtpa2.JPTYPE(1)) : ItemKind::none;
  s.mixed = s.kind == ItemKind::none;
  for (int i = 2; i <= NI; ++i)
    if (item_kind_of(irtpa2.JPTYPE(i)) != s.kind) s.mixed = true;
  // Intercept form and difficulty form of the common response function.
  auto texts = [&s](const char* intercept, const char* difficulty) {
    s.text1 = intercept;
    s.text2 = difficulty;
  };
  // Returning here keeps the switch to runs whose items all share one kind.
  if (s.mixed) {
    texts("Mixed Type Items. See Document for Parameter Definition.",
          "Mixed Type Items. See Document for Parameter Definition.");
    return s;
  }
  switch (response_of(s.kind)) {
    case Response::binary:
      texts("[ &alpha;<sub>i</sub> &theta; - B<sub>i</sub> ]", "[ &alpha;<sub>i</sub> (&theta; - b<sub>i</sub>) ]");
      break;
    case Response::partial_credit:
      texts("[ h &alpha;<sub>i</sub> &theta; - B<sub>ih</sub> ]",
            "[ &sum;<sub>j=1</sub><sup>h</sup> &alpha;<sub>i</sub>(&theta; - b<sub>ij</sub>) ]");
      break;
    case Response::rating_scale:
      // Both forms are the same, as irthparest draws its difficulty table, the user of text2, just
      // for binary, graded and partial-credit items.
      texts("[ h ( &theta; - S<sub>i</sub>)  - B<sub>h</sub> ]", "[ h ( &theta; - S<sub>i</sub>)  - B<sub>h</sub> ]");
      break;
    case Response::graded:
      texts("[ &alpha;<sub>i</sub> &theta; - B<sub>ih</sub> ]", "[ &alpha;<sub>i</sub> (&theta; - b<sub>ih</sub>) ]");
      break;
    case Response::nominal:
      texts("[ S<sub>ih</sub> &theta; + B<sub>ih</sub> ]", "[ S<sub>ih</sub> &theta; + B<sub>ih</sub> ]");
      break;
    case Response::none:
      texts("[ No Definition ]", "[ No Definition ]");
      break;
  }
  return s;
}

// The s.e. label brings its own opening parenthesis, as in "(s.e.", and the closing one is added
// here after the value. Without with_se a row has three cells instead of six.
void meansd_table(rpage& out, const char* sep, const std::array<meansd_row, 2>& rows, bool with_se) {
  out.line(8, "<table class=\"meansd\">");
  for (const auto& r : rows) {
    out.line(10, "<tr>");
    out.line(12, td(r.label));
    out.line(12, td(sep));
    out.line(12, td(r.value));
    if (with_se) {
      out.line(12, td(r.se_label));
      out.line(12, td(sep));
      out.line(12, "<td>" + r.se + ")</td>");
    }
    out.line(10, "</tr>");
  }
  out.line(8, "</table>");
}

void multilevel_table(rpage& out, const multilevel_cells& cells) {
  const int m = std::clamp(mlirtc.MLNB, 0, MAXSLT), n = std::clamp(mlirtc.MLNW, 0, MAXSLT);
  // A negative nu stands for one random effect per B coefficient.
  const int nu = cells.nu < 0 ? m : cells.nu;
  // False tells the term callback that this is no fixed variance or covariance, so irthparest
  // shows "-" for a code below 1.
  auto cell = [&cells](int32_t c) { return cells.term(c, false); };
  // The row of standard errors under a row of terms.
  auto se_row = [&out, &cells](const std::vector<int32_t>& codes) {
    // The s.e. callback is optional; when it is empty the table has rows of terms alone.
    if (!cells.se) return;
    out.line(10, "<tr>");
    out.line(12, "<td> </td>");
    out.line(12, "<td>s.e.</td>");
    for (int32_t c : codes) out.line(12, td(cells.se(c)));
    out.line(10, "</tr>");
  };
  out.line(8, "<table class=\"multilevel\">");
  out.line(10, "<caption>MULTILEVEL</caption>");
  out.line(10, "<tr>");
  out.line(12, "<th> </th>");
  out.line(12, "<th> </th>");
  for (int k = 1; k <= m; ++k) out.line(12, "<th>B" + code_text(k - 1) + "</th>");
  out.line(12, "<th>D1</th>");
  out.line(10, "</tr>");
  out.line(10, "<tr>");
  out.line(12, "<td>L1: </td>");
  out.line(12, "<td>&theta;</td>");
  std::vector<int32_t> codes;
  // The two-level codes lie in the pattern table from row 500 on: row 500 has the B terms of level
  // 1, row 500 + j the G terms of coefficient j.
  for (int k = 1; k <= m; ++k) codes.push_back(pat_code(500, k));
  // The variance code goes last to stand under the D1 heading, and joins the list so that the s.e.
  // row gets a cell for it too.
  codes.push_back(mlirtc.MLDVAR);
  for (int32_t c : codes) out.line(12, td(cell(c)));
  out.line(10, "</tr>");
  se_row(codes);
  out.line(10, "<tr>");
  out.line(12, "<th> </th>");
  out.line(12, "<th> </th>");
  for (int l = 1; l <= n; ++l) out.line(12, "<th>G" + code_text(l - 1) + "</th>");
  out.line(10, "</tr>");
  for (int j = 1; j <= m; ++j) {
    out.line(10, "<tr>");
    out.line(12, "<td>L2: </td>");
    out.line(12, "<td>B" + code_text(j - 1) + "</td>");
    codes.clear();
    for (int l = 1; l <= n; ++l) codes.push_back(pat_code(500 + j, l));
    for (int32_t c : codes) out.line(12, td(cell(c)));
    out.line(10, "</tr>");
    se_row(codes);
  }
  out.line(10, "<tr>");
  out.line(12, "<td>L2: </td>");
  out.line(12, "<th> </th>");
  for (int k = 1; k <= nu; ++k) out.line(12, "<th>U" + code_text(k - 1) + "</th>");
  out.line(10, "</tr>");
  // A coefficient has a random effect where its diagonal code is not 0.
  auto random = [](int d) { return packed_code(d, d) != 0; };
  // Row j has the j cells of the lower triangle, which keeps k <= j as packed_code needs; with nu
  // = 3 the rows have 1, 2 and 3 cells.
  for (int j = 1; j <= nu; ++j) {
    out.line(10, "<tr>");
    out.line(12, "<td> </td>");
    out.line(12, "<td>U" + code_text(j - 1) + "</td>");
    codes.clear();
    for (int k = 1; k <= j; ++k) {
      codes.push_back(packed_code(j, k));
      // A covariance counts as part of the model when both of its coefficients have a random
      // effect. If the code of (2,2) is 0, then (2,1) is passed as not fixed, and the estimates
      // table shows "-" for it unless it is a free parameter.
      out.line(12, td(cells.term(codes.back(), random(j) && random(k))));
    }
    out.line(10, "</tr>");
    se_row(codes);
  }
  out.line(8, "</table>");
}

// The layout comes from the helpers that irthparest also uses, so a code here and its estimate
// there stand in the same row and column.
void irthpatternmatrix(rpage& out, const report_inputs& in) {
  const int NI = std::min(pspe.IVB, MAXITM);
  const bool twolevel = mlirtc.MLEVEL != 0;
  const report_columns cols = report_cols();
  const spattern sp = hgetspattern();

  out.line(8, "<p class=\"irttitle\">PATTERN MATRIX INFORMATION:</p>");
  out.line(8, "<p class=\"patternmatrix\">(NUMBER OF FREE PARAMETERS:" + fmt_I(irtpat.NPAR, 3) + ")</p>");
  for (int g = 1; g <= report_groups(); ++g) {
    out.line(8, "<table class=\"patternmatrix\">");
    if (twolevel)
      out.line(10, "<caption>PATTERN MATRIX : " + sp.text1 + "</caption>");
    else
      out.line(10, "<caption>PATTERN MATRIX FOR GROUP " + fmt_I(g, 2) + ": " + sp.text1 + "</caption>");
    item_header(out, cols, "B", true);
    // The groups' rows follow each other in blocks of NI: with 10 items, item 3 of group 2 is row
    // 13.
    for (int i = 1; i <= NI; ++i)
      item_row(out, cols, i, (g - 1) * NI + i, html_label(in, i), code_text,
               [](int32_t c) { return fmt_I(c, 5); });
    out.line(8, "</table>");
    if (!twolevel) {
      // The mean and S.D. codes are read up to MAXGRPS; a group past it shows 0.
      meansd_table(out, ":", {{{"Group Mean", code_text(g <= MAXGRPS ? mulgrp.GMNCOD(g) : 0), "", ""},
                               {"Group S.D.", code_text(g <= MAXGRPS ? mulgrp.GSDCOD(g) : 0), "", ""}}},
                   false);
    } else {
      // No s.e. callback is set, as codes have no errors.
      multilevel_cells codes;
      codes.term = [](int32_t c, bool) { return code_text(c); };
      multilevel_table(out, codes);
    }
  }
}

}  // namespace vt
