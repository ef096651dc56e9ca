// The replication report's body: the left panel of item check boxes and
// display switches, the display functions they call, and the right panel of
// model-fit, estimate and comparison tables, whose cells refer to the head's
// script arrays.
#include <algorithm>
#include <string>

#include "core/choices.h"
#include "core/records.h"
#include "model/irt_model.h"
#include "reports/replication_report.h"

namespace vt {

namespace {

// Writes the page's body as document.write lines, so that the browser builds the tables from
// arrays the head's script has already filled. irthtml_body ends the head's script and opens the
// body's, then calls irthtml_left for the check boxes and irthtml_right for the tables;
// irthtml_func has to be written before it, while the head's script is still open. right_cols
// settles the column layout once, and headings and cells walk it in the same order so that titles
// and values line up. The tables are written twice, with and without standard errors, and the
// display functions switch between the copies by element id.
int items() { return std::clamp<int32_t>(pspe.IVB, 0, MAXITM); }

// One body statement: document.write of a string literal (attribute quotes
// already written as \").
void dw(rpage& out, const std::string& s, bool semicolon = true) {
  // The text goes into the literal unescaped, so a bare quote in s would end the string early.
  // Without the semicolon the statement ends at the line break.
  out.line(2, "document.write(\"" + s + "\")" + (semicolon ? ";" : ""));
}

std::string num(long long v) { return std::to_string(v); }
// A script index in the same I5 form that the head uses; JavaScript ignores blanks inside the
// brackets.
std::string i5(long long v) { return "[" + rep_i5(v) + "]"; }

// The columns every item gets in the right panel.
struct panel_cols {
  int C = 0, D = 0, NI = 0;
  bool guess = false, nominal = false, rating = false;
  // Value columns of one item, without standard errors. With C = 3, D = 1 and guessing this is 2 +
  // 1 + 1 = 4, and the callers double it to 8 when each value has its error beside it.
  int n() const { return (C - 1) + D + (guess ? 1 : 0) + (nominal ? C - 1 : 0) + (rating ? 1 : 0); }
};

// A column exists for all items as soon as one item needs it, which keeps the rows equally wide;
// cells then fills the gaps of the other items.
panel_cols right_cols() {
  panel_cols p;
  p.NI = items();
  p.C = irtsta.MAXCAT;
  p.D = std::max<int32_t>(facinf.NFACTR, 0);
  for (int i = 1; i <= p.NI; ++i) {
    // Fixed parameters have negative codes, so they ask for the column just as free ones do.
    if (irtpat.IPAT(i, 1) != 0) p.guess = true;
    const ItemKindRow& k = kind_info(item_kind_of(irtpa2.JPTYPE(i)));
    if (k.category_slopes) p.nominal = true;
    if (k.location) p.rating = true;
  }
  // Both layouts start at slot C + D + 4 and show S[..][..][0], so keeping the rating column
  // beside the nominal ones would print that value twice.
  if (p.nominal) p.rating = false;
  return p;
}

// Parameter code of a slot, where 0 means that the item has no such parameter. A slot outside
// 1..MAXSLT also gives 0 and so ends as an empty cell.
int32_t code(int i, int slot) { return slot >= 1 && slot <= MAXSLT ? irtpat.IPAT(i, slot) : 0; }

// Column headings (table H).
void headings(rpage& out, const panel_cols& p, bool with_se) {
  // Appended to each heading, since cells writes value and error as a pair.
  const std::string se = with_se ? "<td>S.E.</td>" : "";
  if (p.guess) dw(out, "<td>Guessing</td>" + se);
  for (int k = 1; k <= p.C - 1; ++k) dw(out, "<td>Location" + num(k) + "</td>" + se);
  for (int k = 1; k <= p.D; ++k) dw(out, "<td>Discrimination" + num(k) + "</td>" + se);
  if (p.nominal)
    for (int k = 1; k <= p.C - 1; ++k) dw(out, "<td>S_" + num(k) + "</td>" + se);
  if (p.rating) dw(out, "<td>S_1</td>" + se);
}

// The look of a cell without a parameter: a right-aligned blank, an unaligned blank or a centred
// dash.
enum class empty_kind { right, plain, dash };

// The cells of item i in data set r (table V).
void cells(rpage& out, const panel_cols& p, int r, int i, bool with_se, bool comparison) {
  // The script arrays are 0-based: data set 1, item 2 is read at [0][1].
  const std::string ri = i5(r - 1) + i5(i - 1);
  // val and err are script expressions, not text. The literal is closed around them so that the
  // browser inserts the array element when it runs the line.
  auto filled = [&](const std::string& val, const std::string& err) {
    std::string s = "document.write(\"<td align=\\\"right\\\">\"+" + val + "+\"</td>";
    if (with_se) s += "<td align=\\\"right\\\">\"+" + err + "+\"</td>";
    s += "\");";
    out.line(2, s);
  };
  // Writes the cell twice when errors are shown, because the missing parameter leaves both its
  // value and its error column to fill.
  auto empty = [&](empty_kind k) {
    std::string cell;
    switch (k) {
      case empty_kind::right: cell = "<td align=\\\"right\\\">&nbsp;</td>"; break;
      case empty_kind::plain: cell = "<td>&nbsp;</td>"; break;
      case empty_kind::dash: cell = "<td align=\\\"center\\\">-</td>"; break;
    }
    dw(out, with_se ? cell + cell : cell);
  };
  const ItemKindRow& kind = kind_info(item_kind_of(irtpa2.JPTYPE(i)));
  if (p.guess) {
    if (code(i, 1) != 0)
      filled("Gamma" + ri, "GSE" + ri);
    else
      empty(empty_kind::right);
  }
  // Location k sits in slot k + 2 and in element k - 1, so k = 1 reads slot 3 and B[..][..][0].
  // irthtml_par fills B from slot 3 in the same way, and the two must change together.
  for (int k = 1; k <= p.C - 1; ++k) {
    if (code(i, k + 2) != 0)
      filled("B" + ri + i5(k - 1), "BSE" + ri + i5(k - 1));
    else
      empty(with_se && comparison ? empty_kind::plain : empty_kind::right);
  }
  for (int k = 1; k <= p.D; ++k) {
    // Slopes follow the locations: with C = 3 the first is in slot 6, the slot that irthtml_par
    // stores as Alpha[..][..][0].
    if (code(i, p.C + 2 + k) != 0)
      filled("Alpha" + ri + i5(k - 1), "ASE" + ri + i5(k - 1));
    else
      empty(kind.slope == SlopeRule::none ? empty_kind::dash : empty_kind::right);
  }
  if (p.nominal) {
    for (int k = 1; k <= p.C - 1; ++k) {
      // Category slopes follow the D slopes: with C = 3 and D = 1 the first is in slot 8.
      if (code(i, p.C + p.D + 3 + k) != 0)
        filled("S" + ri + i5(k - 1), "SSE" + ri + i5(k - 1));
      else
        empty(empty_kind::right);
    }
  }
  if (p.rating) {
    if (code(i, p.C + p.D + 4) != 0)
      filled("S" + ri + "[0]", "SSE" + ri + "[0]");
    else
      empty(empty_kind::right);
  }
}

// The elements already hold formatted text, so they are written as they stand.
void fit_cells(rpage& out, int r, bool right) {
  for (const char* a : {"LOGTWO", "AIC", "BIC", "CAIC"})
    out.line(2, std::string("document.write(\"<td") + (right ? " align=\\\"right\\\"" : "") + ">\"+" + a + "[" +
                    num(r - 1) + "]+\"</td>\");");
}

// One row per data set with all items side by side. The ids and the starting display values must
// agree with ShowFormSE, which shows one of the two copies and hides the other.
void comparison(rpage& out, const panel_cols& p, int nrep, bool with_se) {
  if (with_se)
    dw(out, "<div id=\\\"CompNormal\\\" style=\\\"display:block;\\\" >", false);
  else
    dw(out, "<div id=\\\"CompNoSE\\\" style=\\\"display:none;\\\" >", false);
  dw(out, "<h3>Results Comparison for All Data Set (Logistic Metric)</h3>", false);
  dw(out, "<p>");
  dw(out, "<table width=\\\"50\\\" border=\\\"1\\\">");
  dw(out, "<tr><th>&nbsp;</th><th colspan=\\\"4\\\">Model Fit</th>");
  // The item's heading spans exactly the columns that headings and cells write for it; a different
  // count would shift all items to its right.
  for (int i = 1; i <= p.NI; ++i)
    out.line(2, "document.write(\"<th colspan=\\\"" + num(with_se ? 2 * p.n() : p.n()) + "\\\">Item " + num(i) +
                    ": \"+CPTYPE" + i5(i - 1) + "+\"</th>\");");
  dw(out, "</tr>");
  dw(out, "<tr><td>Set</td><td>-2LOG</td><td>AIC</td><td>BIC</td><td>CAIC</td>");
  for (int i = 1; i <= p.NI; ++i) headings(out, p, with_se);
  dw(out, "</tr>");
  for (int r = 1; r <= nrep; ++r) {
    dw(out, "<tr>");
    dw(out, "<td>" + num(r) + "</td>");
    fit_cells(out, r, with_se);
    for (int i = 1; i <= p.NI; ++i) cells(out, p, r, i, with_se, true);
    dw(out, "</tr>");
  }
  dw(out, "</table>");
  dw(out, "</p>");
  dw(out, "</div>", false);
}

// A fit table and an estimate table for each data set, with one row per item. As in comparison,
// the copy with errors starts visible.
void per_data_set(rpage& out, const panel_cols& p, int nrep, bool with_se) {
  if (with_se)
    dw(out, "<div id=\\\"ShowNormal\\\" style=\\\"display:block;\\\" >", false);
  else
    dw(out, "<div id=\\\"ShowNoSE\\\" style=\\\"display:none;\\\" >", false);
  for (int r = 1; r <= nrep; ++r) {
    dw(out, "<h3>Results for Data Set " + num(r) + "</h3>", false);
    dw(out, "<p>ModelFit Result:");
    dw(out, "<table width=\\\"200\\\" border=\\\"1\\\">");
    dw(out, "<tr>");
    for (const char* h : {"-2LOG", "AIC", "BIC", "CAIC"}) dw(out, std::string("<td>") + h + "</td>");
    dw(out, "</tr>");
    dw(out, "<tr>");
    fit_cells(out, r, true);
    dw(out, "</tr>");
    dw(out, "</table>");
    dw(out, "</p>");
    dw(out, "<p>Parameter Estimation Table:");
    dw(out, "<table width=\\\"50\\\" border=\\\"1\\\">");
    // The first heading spans the item name and the parameter type, which stand before the
    // estimates.
    dw(out, "<tr><th colspan=\\\"2\\\">&nbsp;</th><th colspan=\\\"" + num(with_se ? 2 * p.n() : p.n()) +
                "\\\">Logistic Metric</th></tr>   ");
    dw(out, "<tr><td>Item_Names</td><td>Para._Type</td>");
    headings(out, p, with_se);
    dw(out, "</tr>");
    for (int i = 1; i <= p.NI; ++i) {
      // ClearSingleItem finds rows by these ids, with data set and item counted from 1: NR_2_3 is
      // item 3 of data set 2 in the copy with errors, SR_2_3 its twin without.
      dw(out, std::string("<tr id=\\\"") + (with_se ? "NR_" : "SR_") + num(r) + "_" + num(i) + "\\\">");
      out.line(2, "document.write(\"<td>\"+CLABEL" + i5(i - 1) + "+\"</td><td>\"+CPTYPE" + i5(i - 1) +
                      "+\"</td>\");");
      cells(out, p, r, i, with_se, false);
      dw(out, "</tr>");
    }
    dw(out, "</table>");
    dw(out, "</p>");
  }
  dw(out, "</div>", false);
}

}  // namespace

void irthtml_left(rpage& out) {
  dw(out, "<fieldset><legend>Items To Be Shown</legend>");
  dw(out, "<p>");
  for (int i = 1; i <= items(); ++i) {
    const std::string n = num(i - 1);
    // The box's id and its onclick argument are 0-based, matching INDX and CLABEL; the row ids
    // start at 1, and ClearSingleItem adds the difference.
    out.line(2, "document.write(\"<label><input type=\\\"checkbox\\\" name=\\\"ItemsToShown\\\" value=\\\"\"+INDX[" + n +
                    "]+\"\\\" id=\\\"ItemsToShown_" + n + "\\\" checked=\\\"checked\\\" onclick=\\\"ClearSingleItem(" +
                    n + ")\\\"/>\"+CLABEL[" + n + "]+\"</label><br />\");");
  }
  dw(out, "</p>");
  dw(out,
     "<input name=\\\"ShowAll\\\" type=\\\"button\\\" value=\\\"Show All Items\\\" onclick=\\\"ShowAllItem()\\\"/> "
     "&nbsp;<input name=\\\"ShowNone\\\" type=\\\"button\\\" value=\\\"Clear All Items\\\" "
     "onclick=\\\"ClearAllItem()\\\"/>");
  dw(out, "</fieldset>");
  dw(out,
     "<p><label><input name=\\\"ShowSE\\\" checked=\\\"checked\\\" type=\\\"checkbox\\\" id=\\\"ShowSE\\\"  "
     "onclick=\\\"ShowFormSE(this)\\\"/></label>Show Standard Error </p>");
  dw(out,
     "<p><label><input name=\\\"BtnCompForm\\\" type=\\\"checkbox\\\" id=\\\"ShowComp\\\"  "
     "onclick=\\\"ShowCompForm(this)\\\"/></label>Show Comprison Table </p>");
}

// Plain function text for the head's script, not wrapped in document.write, so its quotes are not
// escaped a second time. The loops run to NREP and NVARS, and each id they build must exist in the
// tables, since a failed lookup would stop the function. A row is hidden or shown in both copies,
// so the choice of items survives a switch of the standard errors.
void irthtml_func(rpage& out) {
  static constexpr const char* LINES[] = {
      "function ClearSingleItem(NRow)",
      "{",
      "var i=0;",
      "var elm=document.getElementById(\"ItemsToShown_\"+NRow);",
      "var elmrow;",
      "var isIE=false;",
      "if (document.all) isIE=true;",
      "NRow=NRow+1;",
      "if (elm.checked)",
      "{",
      "for (i=1;i<=NREP;i++)",
      "{",
      "elmrow=document.getElementById(\"NR_\"+i+\"_\"+NRow);",
      "if (isIE) elmrow.style.display = \"block\"; else elmrow.style.display = \"table-row\";",
      "elmrow=document.getElementById(\"SR_\"+i+\"_\"+NRow);",
      "if (isIE) elmrow.style.display = \"block\"; else elmrow.style.display = \"table-row\";",
      "}",
      "}",
      "else",
      "{",
      "for (i=1;i<=NREP;i++)",
      "{",
      "elmrow=document.getElementById(\"NR_\"+i+\"_\"+NRow);",
      "elmrow.style.display = \"none\";",
      "elmrow=document.getElementById(\"SR_\"+i+\"_\"+NRow);",
      "elmrow.style.display = \"none\";",
      "}",
      "}",
      "}",
      "function ShowAllItem()",
      "{",
      "for (var i=0;i<NVARS;i++)",
      "{",
      "document.getElementById(\"ItemsToShown_\"+i).checked=true;",
      "ClearSingleItem(i);",
      "}",
      "}",
      "function ClearAllItem()",
      "{",
      "for (var i=0;i<NVARS;i++)",
      "{",
      "document.getElementById(\"ItemsToShown_\"+i).checked=false;",
      "ClearSingleItem(i);",
      "}",
      "}",
      "function ShowFormSE(elm)",
      "{",
      "var elmform;",
      "if (elm.checked)",
      "{",
      "elmform=document.getElementById(\"ShowNormal\"); elmform.style.display=\"block\";",
      "elmform=document.getElementById(\"CompNormal\"); elmform.style.display=\"block\";",
      "elmform=document.getElementById(\"ShowNoSE\"); elmform.style.display=\"none\";",
      "elmform=document.getElementById(\"CompNoSE\"); elmform.style.display=\"none\";",
      "}",
      "else",
      "{",
      "elmform=document.getElementById(\"ShowNormal\"); elmform.style.display=\"none\";",
      "elmform=document.getElementById(\"CompNormal\"); elmform.style.display=\"none\";",
      "elmform=document.getElementById(\"ShowNoSE\"); elmform.style.display=\"block\";",
      "elmform=document.getElementById(\"CompNoSE\"); elmform.style.display=\"block\";",
      "}",
      "}",
      "function ShowCompForm(elm)",
      "{",
      "var elmform=document.getElementById(\"CompForm\");",
      "if (elm.checked) elmform.style.display=\"block\"; else elmform.style.display=\"none\";",
      "}",
  };
  for (const char* l : LINES) out.line(2, l);
}

void irthtml_right(rpage& out) {
  const panel_cols p = right_cols();
  // Same rule as the head's NREP: without a simulation there is one data set, and a count below 1
  // is raised to 1.
  const int nrep = simuli.ISIMPR != 0 ? std::max(simuli.REPLICATION, 1) : 1;
  // The outer block starts hidden and belongs to the comparison check box. The two copies inside
  // keep their own display state, so the standard-error switch works even while the comparison is
  // closed.
  dw(out, "<div id=\\\"CompForm\\\" style=\\\"display:none;\\\" >", false);
  comparison(out, p, nrep, true);
  comparison(out, p, nrep, false);
  dw(out, "</div>", false);
  per_data_set(out, p, nrep, true);
  per_data_set(out, p, nrep, false);
}

// Expects the head's script to be open, and closes the whole page, so nothing may be appended
// after it.
void irthtml_body(rpage& out) {
  out.line(0, "</script>");
  out.line(0, "</head>");
  out.line(0, "<body>");
  out.line(0, "<script type=\"text/javascript\">");
  out.line(2, "document.write(\"<h1>daKRO Analysis Result</h1>\");");
  // document.write takes several arguments and writes them in turn, which puts the script variable
  // between the two texts.
  out.line(2, "document.write(\"<p>Number of Variable: \",NVARS,\"<br/>\");");
  out.line(2, "document.write(\"Userd Cases: \",CASES,\"<br/>\");");
  out.line(2, "document.write(\"Analysis Method: \",TTYPE,\"<br/>\");");
  if (simuli.ISIMPR != 0) out.line(2, "document.write(\"Number of Replication: \",NREP,\"</p>\");");
  dw(out, "<p><form id=\\\"Mainform\\\" method=\\\"post\\\" action=\\\"\\\">");
  dw(out, "<table width=\\\"100%\\\" border=\\\"1\\\">");
  dw(out, "<tr>");
  dw(out, "<td width=\\\"18%\\\" valign=\\\"top\\\">");
  irthtml_left(out);
  dw(out, "</td>");
  dw(out, "<td width=\\\"82%\\\" valign=\\\"top\\\">");
  irthtml_right(out);
  dw(out, "</td>");
  dw(out, "</tr>");
  dw(out, "</table>");
  dw(out, "</form></p>");
  out.line(0, "</script>");
  out.line(0, "</body></html>");
}

}  // namespace vt
