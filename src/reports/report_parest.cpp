// The "Parameter Estimation" tab: model fit, then per group the estimates with
// their standard-error rows, the difficulty form of one-dimensional binary,
// partial-credit and graded items, and the group mean and S.D. (or the
// two-level terms).
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "core/choices.h"
#include "core/fmt.h"
#include "core/records.h"
#include "reports/outcome_report.h"

namespace vt {

namespace {

// Standard errors at or below this (single-precision 1.0E-4) are shown blank.
const double SEMIN = f32(1.0e-4);

// v in an F8.3 field (fmt_F_shown: an estimate or an s.e. that is not 0 but
// would print as 0 shows itself; one too wide for the field is a cell_F, not
// bound to its width); lead keeps the leading blanks of the field.
std::string shown_cell(double v, bool lead) {
  std::string s = fits_F(v, 8, 3) ? fmt_F_shown(v, 8, 3) : cell_F(v, 8, 3);
  if (!lead) s.erase(0, s.find_first_not_of(' '));
  return s;
}

// The standard error of a free parameter's code, NaN where there is none.
double se_of(int32_t code, const double* se) { return code > 0 && se != nullptr ? se[code - 1] : NAN; }

// The estimate cell of a code.
std::string estimate_cell(int32_t code, const double* x, bool lead) {
  if (code == 0) return "0";
  if (code == -1) return "1";
  return shown_cell(fgetparest(code, x), lead);
}

// The standard error cell of a code: a fixed parameter (a Rasch item's slope,
// a group mean fixed at 0) has none and shows "-", as the listing; a free one
// is blank at or below SEMIN unless it shows (an s.e. that is not 0 shows
// itself in exponent form where it would print as 0).
std::string se_cell(int32_t code, const double* se, bool lead) {
  if (code <= 0) return "-";
  const double v = se ? se[code - 1] : 0.0;
  if (std::isnan(v)) return "N/A";  // no standard error: the Hessian is not positive definite
  if (!(v > SEMIN) && fmt_F_shown(v, 8, 3) == fmt_F(v, 8, 3)) return "&nbsp;";
  return shown_cell(v, lead);
}

// A free parameter the estimation held on a bound of its range, without a
// standard error (the listing marks it the same way).
bool held(int32_t code, const report_inputs& in) {
  if (code <= 0 || in.bound == nullptr || in.se == nullptr) return false;
  const auto k = static_cast<std::size_t>(code - 1);
  return k < in.bound->size() && (*in.bound)[k] != 0 && std::isnan(in.se[k]);
}

constexpr const char* BOUND_MARK = "#";
constexpr const char* BOUND_SE = "BOUND";

using cellfn = std::function<std::string(int32_t)>;

}  // namespace

double fgetparest(int32_t code, const double* x) {
  if (code > 0) return x[code - 1];
  if (code == 0) return 0.0;
  if (code == -1) return 1.0;
  return irtpat.FIXED(static_cast<std::size_t>(-code - 1));
}

std::string hgetparest(int32_t code, const double* x) { return estimate_cell(code, x, false); }
std::string hgetparse(int32_t code, const double* se) { return se_cell(code, se, false); }

void item_header(rpage& out, const report_columns& cols, const char* b, bool s_cols) {
  const int C = irtsta.MAXCAT, D = facinf.NFACTR;
  out.line(10, "<tr>");
  out.line(12, "<th>&nbsp;</th>");
  if (cols.guess) out.line(12, "<th>&gamma;</th>");
  for (int k = 1; k <= C - 1; ++k) out.line(12, std::string("<th>") + b + "<sub>" + cell_I(k, 5) + "</sub></th>");
  for (int d = 1; d <= D; ++d) out.line(12, "<th>&alpha;<sub>" + cell_I(d, 5) + "</sub></th>");
  if (s_cols && cols.nominal)
    for (int k = 1; k <= C - 1; ++k) out.line(12, "<th>S<sub>" + cell_I(k, 5) + "</sub></th>");
  if (s_cols && cols.rating) out.line(12, "<th>S<sub>S</sub></th>");
  out.line(10, "</tr>");
}

void item_row(rpage& out, const report_columns& cols, int i, int r, const std::string& first,
              const cellfn& cell, const cellfn& rcell) {
  const int C = irtsta.MAXCAT, D = facinf.NFACTR;
  out.line(10, i % 2 == 1 ? "<tr>" : "<tr class=\"alt\">");
  out.line(12, td(first));
  if (cols.guess) out.line(12, td(cell(pat_code(r, 1))));
  for (int k = 1; k <= C - 1; ++k) out.line(12, td(cell(pat_code(r, k + 2))));
  for (int d = 1; d <= D; ++d) out.line(12, td(cell(pat_code(r, C + 2 + d))));
  if (cols.nominal)
    for (int k = 1; k <= C - 1; ++k) out.line(12, td(cell(pat_code(r, C + D + 3 + k))));
  if (cols.rating) out.line(12, td(rcell(pat_code(r, C + D + 4))));
  out.line(10, "</tr>");
}

void irthparest(rpage& out, const report_inputs& in) {
  const int NI = std::min(pspe.IVB, MAXITM), C = irtsta.MAXCAT, D = facinf.NFACTR;
  const int G = report_groups();
  const bool twolevel = mlirtc.MLEVEL != 0;
  const bool se_rows = choice_of<Rotation>(facinf.IROTAT) == Rotation::none && tech.ARBADF == 1;
  const report_columns cols = report_cols();
  spattern sp = hgetspattern();
  const double* x = in.x;

  // Model fit, the same sums as the listing's fit lines.
  const double l2 = in.m2ll, p = irtpat.NPAR, lnn = std::log(double(intgra.NSAMPL));
  out.line(8, "<p class=\"irttitle\">MODEL FIT:</p>");
  out.line(8, "<table class=\"parestimation\">");
  out.line(10, "<tr>");
  for (const char* h : {"-2LOG", "AIC", "BIC", "CAIC"}) out.line(12, std::string("<th>") + h + "</th>");
  out.line(10, "</tr>");
  out.line(10, "<tr>");
  for (const double v : {l2, l2 + 2.0 * p, l2 + p * lnn, l2 + p * lnn + p}) out.line(12, td(cell_F(v, 16, 3)));
  out.line(10, "</tr>");
  out.line(8, "</table>");
  out.line(8, "<p class=\"irttitle\">PARAMETER ESTIMATES:</p>");

  // A value on a bound carries the mark, its error cell says BOUND (N/A stays
  // the word for an error that could not be computed); the note under the
  // tables explains both.
  bool marked = false;
  const auto mark = [&](int32_t c, std::string cell) {
    if (!held(c, in)) return cell;
    marked = true;
    return cell + BOUND_MARK;
  };
  const cellfn est = [&](int32_t c) { return mark(c, estimate_cell(c, x, false)); };
  const cellfn est_lead = [&](int32_t c) { return mark(c, estimate_cell(c, x, true)); };
  const cellfn se = [&in](int32_t c) { return held(c, in) ? std::string(BOUND_SE) : se_cell(c, in.se, false); };
  const cellfn se_lead = [&in](int32_t c) { return held(c, in) ? std::string(BOUND_SE) : se_cell(c, in.se, true); };

  for (int g = 1; g <= G; ++g) {
    out.line(8, "<table class=\"parestimation\">");
    if (twolevel)
      out.line(10, "<caption>PARAMETER Estimation: " + sp.text1 + "</caption>");
    else
      out.line(10, "<caption>PARAMETERS FOR GROUP " + fmt_I(g, 2) + ": " + sp.text1 + "</caption>");
    item_header(out, cols, "B", true);
    for (int i = 1; i <= NI; ++i) {
      const int r = (g - 1) * NI + i;
      item_row(out, cols, i, r, html_label(in, i), est, est_lead);
      if (se_rows) item_row(out, cols, i, r, "s.e.", se, se_lead);
    }
    out.line(8, "</table>");

    // The difficulty form of a test of one kind: binary and graded items b = B/a,
    // partial-credit items the intersections; rating-scale and nominal items
    // have none.
    const Response resp = sp.mixed ? Response::none : response_of(sp.kind);
    const bool ratio = resp == Response::binary || resp == Response::graded;
    if (D == 1 && (ratio || resp == Response::partial_credit)) {
      out.line(8, "<table class=\"parestimation\">");
      out.line(10, "<caption>" + sp.text2 + "</caption>");
      item_header(out, cols, "b", false);
      int no_b = 0;
      for (int i = 1; i <= NI; ++i) {
        const int r = (g - 1) * NI + i;
        const double a = fgetparest(pat_code(r, C + 3), x);
        out.line(10, i % 2 == 1 ? "<tr>" : "<tr class=\"alt\">");
        out.line(12, td(html_label(in, i)));
        if (cols.guess) out.line(12, td(est(pat_code(r, 1))));
        double prev = 0.0;
        for (int k = 1; k <= C - 1; ++k) {
          const double B = fgetparest(pat_code(r, k + 2), x);
          double b = B;
          b = ratio ? B / a : (B - prev) / a;
          prev = B;
          // A slope of 0 gives no difficulty: the cell says N/A and a note
          // tells why. Any other b is a figure, however large (an intercept
          // near -1771 of a covariate coded x + 3000 is on that scale); a
          // cell is not held to the field's width.
          const std::string cell = cell_F(b, 8, 3);
          const bool none = a == 0.0 || !std::isfinite(b);
          if (none) ++no_b;
          out.line(12, td(none ? "N/A" : cell));
        }
        out.line(12, td(hgetparest(pat_code(r, C + 3), x)));
        out.line(10, "</tr>");
      }
      out.line(8, "</table>");
      if (no_b > 0)
        out.line(8, "<p>N/A: no difficulty b = B / a, as the item's slope a is 0.</p>");
    }

    if (twolevel) {
      // As the listing: a term that is not estimated is "-" (a fixed variance
      // or covariance of random effects shows its value), and a row of
      // standard errors stands under each row of estimates.
      multilevel_cells cells;
      cells.term = [&](int32_t c, bool fixed) {
        return c >= 1 ? est(c) : fixed ? cell_F(fgetparest(c, x), 8, 3) : "-";
      };
      if (tech.ARBADF == 1 && in.se != nullptr)
        cells.se = [&in](int32_t c) {
          if (c < 1) return std::string("-");
          if (held(c, in)) return std::string(BOUND_SE);
          const double v = se_of(c, in.se);
          return std::isnan(v) ? std::string("N/A") : shown_cell(v, false);
        };
      cells.nu = std::clamp(mlirtc.MLNU, 0, MAXSLT);
      multilevel_table(out, cells);
      // The trait's mean and s.d. under the fitted model, the listing's figures.
      if (in.trait)
        meansd_table(out, "=", {{{"Trait Mean", cell_F(in.trait->mean, 12, 4), "", ""},
                                 {"Trait S.D.", cell_F(in.trait->sd, 12, 4), "", ""}}},
                     false);
      continue;
    }
    double mean = 0.0, sd = 1.0;
    in.model->meansd(x, g, mean, sd);
    const int32_t mc = g <= MAXGRPS ? mulgrp.GMNCOD(g) : 0, sc = g <= MAXGRPS ? mulgrp.GSDCOD(g) : 0;
    const auto group_se = [&in](int32_t c) { return held(c, in) ? std::string(BOUND_SE) : hgetparse(c, in.se); };
    meansd_table(out, "=", {{{"Group Mean", mark(mc, cell_F(mean, 8, 3)), "(s.e.", group_se(mc)},
                             {"Group S.D.", mark(sc, cell_F(sd, 8, 3)), "(s.e..", group_se(sc)}}},
                 se_rows);
    out.line(8, "<br/>");
  }
  if (marked)
    out.line(8, std::string("<p>") + BOUND_MARK +
                    ": a value on a bound of its range (a lower asymptote at 0.010 or 0.990, a group S.D. at "
                    "0.010, a graded threshold 0.010 above the one before, a random-effect variance at 0.0001, a "
                    "residual S.D. at 0.010); not an interior maximum, so it has no standard error (" +
                    BOUND_SE + "). The other standard errors are those with it held at that bound.</p>");
}

}  // namespace vt
