// The replication report's file, its head with the script data and the
// per-replication parameter arrays.
#include "reports/replication_report.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "core/choices.h"
#include "core/deferred_page.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "reports/html_text.h"
#include "reports/js_text.h"

namespace vt {

namespace {

// What tells a report of this program from a user's file of its name.
constexpr const char* REPLICATION_TITLE = "<title>DAKRO Result Report</title>";

// Replications of the run and the current one (1 and 1 without SIMULATION).
int rep_count() { return simuli.ISIMPR != 0 ? std::max(simuli.REPLICATION, 1) : 1; }
// An unset replication number counts as the first, so the page still gets its head.
int rep_current() { return simuli.ISIMPR != 0 ? std::max(simuli.IREPL, 1) : 1; }

// Held to 0..MAXITM, so a loop from 1 to this count stays inside the item records and an empty run
// writes no elements.
int items() { return std::clamp<int32_t>(pspe.IVB, 0, MAXITM); }
int factors() { return std::max<int32_t>(facinf.NFACTR, 0); }

std::string idx(long long i) { return "[" + rep_i5(i) + "]"; }

// Script lines: two blanks, the statement, no semicolon.
void text_var(rpage& out, const std::string& name, const std::string& text) {
  // The text is placed between the quotes as it is; a caller with free text has to escape it
  // first, as script_label does.
  out.line(2, "var " + name + "=\"" + text + "\"");
}
void num_var(rpage& out, const std::string& name, long long v) { out.line(2, "var " + name + "=" + rep_i5(v)); }
void array_decl(rpage& out, const std::string& name, long long n) {
  out.line(2, "var " + name + "=new Array(" + rep_i5(n) + ")");
}
void text_el(rpage& out, const std::string& ref, const std::string& text) { out.line(2, ref + "=\"" + text + "\""); }
void num_el(rpage& out, const std::string& ref, long long v) { out.line(2, ref + "=" + rep_i5(v)); }
void sub_array(rpage& out, const std::string& ref, long long n) { out.line(2, ref + "=new Array(" + rep_i5(n) + ")"); }

// Label of variable v without trailing blanks, escaped for the page and for
// the script string it stands in.
std::string script_label(const replication_inputs& in, int i) {
  // Without labels or variable numbers the item keeps its row with an empty name.
  if (in.labels == nullptr || in.ivar == nullptr) return {};
  const int v = in.ivar[i - 1];
  if (v < 1) return {};
  // Labels lie end to end in fields of 32 characters with no terminator: variable 3 starts at
  // offset 64.
  std::string_view s(in.labels + 32 * static_cast<std::size_t>(v - 1), 32);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  // The order matters: the browser first undoes the script escapes when it reads the string, then
  // the HTML ones when document.write puts the label in the page.
  return js_escape(html_text(s));
}

// A parameter of the page: value, use count and standard-error text.
struct decoded {
  double value = 0.0;
  // How many item slots share this free parameter; 0 for a fixed or absent one.
  long long count = 0;
  // The error as shown: a number, a dash for a fixed parameter, or a blank where there is none to
  // give.
  std::string se;
};

}  // namespace

std::string rep_value(double v) {
  // The fixed-width form pads on the left, and the padding is cut so that it does not end up in
  // the script string.
  std::string s = fmt_F(v, 15, 3);
  const auto b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

std::string rep_i5(long long v) { return fmt_I(v, 5); }

std::string rep_model_label(int32_t type) {
  return kind_info(item_kind_of(type)).report;
}

// Leaves its script element open, so that the arrays of each replication and then the display
// functions can follow in it; irthtml_body closes it.
void irthtml_head(rpage& out, const replication_inputs& in) {
  const int NI = items(), R = rep_count();
  out.line(0,
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">");
  out.line(0, "<html xmlns=\"http://www.w3.org/1999/xhtml\">");
  out.line(0, "<head>");
  out.line(0, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />");
  out.line(0, REPLICATION_TITLE);
  out.line(0, "<script type=\"text/javascript\">");
  text_var(out, "RTYPE", simuli.ISIMPR != 0 ? "SIMULATE" : "REGULAR");
  static constexpr const char* TTYPE[3] = {"MML", "MCEM", "MCMC"};
  const int m = irtspe.IESTMT;
  // Methods 1 to 3 pick a name, and any other code gives an empty text instead of reading outside
  // the table.
  text_var(out, "TTYPE", m >= 1 && m <= 3 ? TTYPE[m - 1] : "");
  array_decl(out, "CPTYPE", NI);
  for (int i = 1; i <= NI; ++i) text_el(out, "CPTYPE" + idx(i - 1), rep_model_label(irtpa2.JPTYPE(i)));
  array_decl(out, "ITEMC", NI);
  for (int i = 1; i <= NI; ++i) num_el(out, "ITEMC" + idx(i - 1), irtpa2.JITEMC(i));
  array_decl(out, "INDX", NI);
  for (int i = 1; i <= NI; ++i) num_el(out, "INDX" + idx(i - 1), in.ivar != nullptr ? in.ivar[i - 1] : 0);
  array_decl(out, "CLABEL", NI);
  for (int i = 1; i <= NI; ++i) text_el(out, "CLABEL" + idx(i - 1), script_label(in, i));
  int is3pl = 0;
  for (int i = 1; i <= NI; ++i)
    if (irtpat.IPAT(i, 1) > 0) is3pl = 1;
  num_var(out, "NVARS", NI);
  num_var(out, "CASES", intgra.NSAMPL);
  num_var(out, "IS3PL", is3pl);
  num_var(out, "JCAT", irtsta.MAXCAT);
  num_var(out, "JFACTER", factors());
  num_var(out, "NREP", R);
  // Only the outer level, one element per replication, is made here. irthtml_par has to create the
  // inner arrays before it assigns their elements.
  for (const char* a : {"LOGTWO", "AIC", "BIC", "CAIC", "Gamma", "GammaF", "GSE", "B", "BF", "BSE", "Alpha",
                        "AlphaF", "ASE", "S", "SF", "SSE"})
    array_decl(out, a, R);
}

// With fval = 500, 10 parameters and 1000 cases, ln is 6.908 and the four values are 1000.000,
// 1020.000, 1069.078 and 1079.078.
void irthtml_fit(rpage& out, int rep, double fval) {
  const double np = irtpat.NPAR, ln = std::log(static_cast<double>(intgra.NSAMPL));
  const double two = 2.0 * fval;
  const std::string r = idx(rep - 1);
  text_el(out, "LOGTWO" + r, rep_value(two));
  text_el(out, "AIC" + r, rep_value(two + 2.0 * np));
  text_el(out, "BIC" + r, rep_value(two + np * ln));
  text_el(out, "CAIC" + r, rep_value(two + np * ln + np));
}

// Each slot of IPAT holds a code: above 0 the number of a free parameter, 0 no parameter, -1 the
// constant 1, and below -1 an entry of FIXED. decode turns a code into value, count and error
// text, and the rest lays these out as arrays indexed by replication, item and position.
void irthtml_par(rpage& out, int rep, const double* x, const double* se) {
  const int NI = items(), C = irtsta.MAXCAT, D = factors(), NPAR = std::max<int32_t>(irtpat.NPAR, 0);
  // Covers the last category slope: with C = 3 and D = 1 the slopes end at slot 9 and the limit is
  // 10. MAXSLT keeps the scan inside the table.
  const int lastslot = std::min(2 * C + D + 3, MAXSLT);
  // Use counts of the free parameters, sized by their number.
  std::vector<long long> freq(static_cast<std::size_t>(NPAR) + 1, 0);
  for (int i = 1; i <= NI; ++i)
    for (int j = 1; j <= lastslot; ++j) {
      const int32_t c = irtpat.IPAT(i, j);
      // Slots held equal carry the same number: if two items both have code 4, parameter 4 counts
      // 2 and both items show 2.
      if (c > 0 && c <= NPAR) ++freq[static_cast<std::size_t>(c)];
    }
  const bool rotated = choice_of<Rotation>(facinf.IROTAT) != Rotation::none;
  auto code_of = [](int i, int slot) { return slot >= 1 && slot <= MAXSLT ? irtpat.IPAT(i, slot) : 0; };
  auto value_of = [&](int32_t c) {
    // A number beyond NPAR has no estimate, and reading x there would run past its end.
    if (c > 0) return c <= NPAR ? x[c - 1] : 0.0;
    if (c == 0) return 0.0;
    if (c == -1) return 1.0;
    // Code -2 is FIXED(1), -3 is FIXED(2) and so on; an entry beyond the table gives 0.
    return -c - 1 <= static_cast<int32_t>(irtpat.FIXED.size()) ? irtpat.FIXED(-c - 1) : 0.0;
  };
  auto decode = [&](int i, int slot) {
    const int32_t c = code_of(i, slot);
    decoded d;
    d.value = value_of(c);
    if (c > 0 && c <= NPAR) d.count = freq[static_cast<std::size_t>(c)];
    // After a rotation the errors of all free parameters are left blank, as they are when none
    // were computed.
    if (c > 0)
      d.se = (rotated || se == nullptr || c > NPAR) ? " " : rep_value(se[c - 1]);
    else
      d.se = c == 0 ? " " : "-";
    return d;
  };
  const std::string r = idx(rep - 1);
  // An item with m categories has m - 1 steps; the floor of 0 covers an item without a category
  // count.
  auto ncat = [](int i) { return std::max(irtpa2.JITEMC(i) - 1, 0); };

  // The size is only a start, because a JavaScript array grows when a later element is assigned.
  out.line(2, "Gamma" + r + "=new Array(1)");
  out.line(2, "GammaF" + r + "=new Array(1)");
  for (int i = 1; i <= NI; ++i) {
    const decoded d = decode(i, 1);
    text_el(out, "Gamma" + r + idx(i - 1), rep_value(d.value));
    num_el(out, "GammaF" + r + idx(i - 1), d.count);
  }
  out.line(2, "GSE" + r + "=new Array(1)");
  for (int i = 1; i <= NI; ++i) text_el(out, "GSE" + r + idx(i - 1), decode(i, 1).se);

  // Thresholds: in a one-factor run the value is shown in the difficulty
  // form of its model.
  auto threshold = [&](int i, int k) {
    const double b = decode(i, k + 3).value;
    // With several factors, or with none, there is no single slope to divide by, so the stored
    // value is shown.
    if (D != 1) return b;
    const std::string label = rep_model_label(irtpa2.JPTYPE(i));
    const bool plain = label == "1PL" || label == "2PL" || label == "3PL" || label == "RM" || label == "GRM";
    if (!plain && label != "PCM") return b;
    const double a = decode(i, C + 3).value;
    // A slope within 1e-8 of zero would make the division blow up; the fixed large value shown
    // instead just fills the 15 places of the number form.
    if (a * a <= f32(1.0e-16)) return 1.0e10;
    // From the second step on, the partial credit form uses the difference to the step before:
    // stored values 0.6 and 1.5 with slope 1.5 give 0.4 and then 0.9 / 1.5 = 0.6.
    if (label == "PCM" && k > 0) return (b - decode(i, k + 2).value) / a;
    return b / a;
  };
  // Shared by B and S. v, f and s name the arrays for value, use count and error, and element k
  // comes from slot first_slot + k.
  auto three_level = [&](const char* v, const char* f, const char* s, int first_slot, bool thresholds) {
    sub_array(out, v + r, NI);
    sub_array(out, f + r, NI);
    for (int i = 1; i <= NI; ++i) {
      const int K = ncat(i);
      sub_array(out, v + r + idx(i - 1), K);
      sub_array(out, f + r + idx(i - 1), K);
      for (int k = 0; k < K; ++k) {
        const decoded d = decode(i, first_slot + k);
        text_el(out, v + r + idx(i - 1) + idx(k), rep_value(thresholds ? threshold(i, k) : d.value));
        num_el(out, f + r + idx(i - 1) + idx(k), d.count);
      }
    }
    sub_array(out, s + r, NI);
    for (int i = 1; i <= NI; ++i) {
      const int K = ncat(i);
      sub_array(out, s + r + idx(i - 1), K);
      for (int k = 0; k < K; ++k) text_el(out, s + r + idx(i - 1) + idx(k), decode(i, first_slot + k).se);
    }
  };
  three_level("B", "BF", "BSE", 3, true);

  sub_array(out, "Alpha" + r, D);
  sub_array(out, "AlphaF" + r, D);
  for (int i = 1; i <= NI; ++i) {
    sub_array(out, "Alpha" + r + idx(i - 1), D);
    sub_array(out, "AlphaF" + r + idx(i - 1), D);
    for (int d = 0; d < D; ++d) {
      // The slopes start right after the locations, at slot C + 3, the place where the panel's
      // cells look for them.
      const decoded v = decode(i, C + 3 + d);
      text_el(out, "Alpha" + r + idx(i - 1) + idx(d), rep_value(v.value));
      num_el(out, "AlphaF" + r + idx(i - 1) + idx(d), v.count);
    }
  }
  sub_array(out, "ASE" + r, D);
  for (int i = 1; i <= NI; ++i) {
    sub_array(out, "ASE" + r + idx(i - 1), D);
    for (int d = 0; d < D; ++d) text_el(out, "ASE" + r + idx(i - 1) + idx(d), decode(i, C + 3 + d).se);
  }
  // Category slopes start at slot C + D + 4 and are written without the threshold conversion.
  three_level("S", "SF", "SSE", C + D + 4, false);
}

void irthtml(const replication_inputs& in, bool (*allowed)(const std::string&, std::string_view)) {
  const int R = rep_count(), r = rep_current();
  // In a run of one replication both are true, and a single call writes the whole page.
  const bool opening = r == 1, closing = r >= R;
  const std::string name = report_name(uname(listing_unit()));
  if (name.empty()) return;
  // A report the first replication may not write (its name is an input or
  // another output) stays skipped: no later replication writes to that file.
  static bool skipped = false;
  // The decision falls once per run: the first replication sets skipped afresh, and the later ones
  // only read it.
  if (opening) {
    defer_page(name, REPLICATION_TITLE);
    skipped = allowed != nullptr && !allowed(name, "replication report");
  }
  if (skipped) return;
  // The part is built in memory first, so it goes to the file in one write.
  std::ostringstream page;
  rpage out(page);
  if (opening) irthtml_head(out, in);
  irthtml_fit(out, r, in.fval);
  irthtml_par(out, r, in.x, in.se);
  if (closing) {
    // The functions must come before the body, whose first line closes the script they belong to.
    irthtml_func(out);
    irthtml_body(out);
  }
  // Each replication adds its part to the page, which takes its name at the
  // end of a run that did its analysis; a part that cannot be written whole (a
  // full disk) leaves the page out, named at the run's end.
  if (deferred_write(name, REPLICATION_TITLE, page.str(), !opening) == 0 && closing)
    name_unusual_report(name, "REPLICATION");
}

}  // namespace vt
