#include "scoring/persons.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/fmt.h"
#include "core/output_guard.h"
#include "core/result_file.h"
#include "core/units.h"
#include "data/case_matrix.h"

namespace vt {

std::string scorefile_path(std::string_view folder) { return std::string(folder) + "SCORE2KWF.TMP"; }

casegroups case_groups(const IrtModel& m, const ScoringOptions& o) {
  casegroups cg;
  cg.NI = m.NI;
  cg.npatg = m.npatg;
  cg.nsubj = o.group_persons;
  cg.nsubj.resize(cg.npatg.size(), 0);
  cg.codes = o.group_codes;
  if (!cg.codes.empty()) cg.codes.resize(cg.npatg.size(), 0);
  cg.frequencies = o.frequencies;
  return cg;
}

namespace {

// 1 when a figure of an F12.3 field is not a number or too large for it
// (printed in exponent form).
int not_shown(double v) { return fits_F(v, 12, 3) ? 0 : 1; }

// Column heading of the person table for D traits.
void columns(const LineWriter& out, int D) {
  const std::string left = " SUBJECT   TRIED  SCORES PERCENT EXP. SCORES  ";
  if (D == 1) {
    emit(out, "(5X,A,A,8X,A)", left, "TRAIT EST.", "S.E. RELIABILITY    P. INFIT   P. OUTFIT");
    return;
  }
  std::string h = "     " + left;
  for (int d = 1; d <= D; ++d) {
    // Each trait takes 24 columns; a two-digit number takes a blank of each gap.
    const std::string n = std::to_string(d);
    const int gap = static_cast<int>(n.size()) - 1;
    h += "TRAIT EST" + n + std::string(7 - gap, ' ') + "S.E." + n + std::string(2 - gap, ' ');
  }
  h += " RELIABILITY    P. INFIT   P. OUTFIT";
  out(h);
}

// The score file, open while the person table is written.
struct scorefile {
  bool open = false;
  int unit = 0;
  LineWriter out;
  explicit scorefile(const ScoringOptions& o) : unit(o.score_unit), out(o.listing) {
    if (!o.write_scores) return;
    const std::string path = scorefile_path(o.listing_folder);
    if (!output_allowed(path, "score file")) return;
    open = open_result_file(unit, path, OpenStatus::New, Access::Stream, out);
  }
  void put(const double (&v)[5]) {
    if (open) uwrite_bytes(unit, v, sizeof v);
  }
  // A file not written whole is removed and named, and the run stops.
  void close() {
    if (!open) return;
    open = false;
    close_result_file(unit, out);
  }
  ~scorefile() {
    if (open) uclose(unit, false);  // left by a stop: the file is not complete
  }
};

}  // namespace

void persontable(const IrtModel& m, const ScoringOptions& o, std::string_view method, int lead,
                 const personmap& pm, const iymat& IY, const colmat<double>& est, const colmat<double>& se,
                 const std::vector<double>& OBS, std::vector<double>& EXP, const personfitfn& fit) {
  const int NI = m.NI, NG = m.NG, D = m.D;
  const LineWriter& out = o.listing;
  const bool table = o.person_table;
  scorefile sf(o);
  const std::string rowfmt = "(5X,I8,I8,I8,F8.2," + std::to_string(2 * D + 4) + "F12.3)";
  double sse = 0.0, counted = 0.0;
  long long listed = 0;
  int wide = 0;  // figures of the table that its F12.3 fields cannot show
  for (int g = 1; g <= NG; ++g) {
    if (table) {
      if (NG == 1) emit(out, "(//" + std::to_string(lead) + "X,A)", std::string(method));
      else emit(out, "(//6X,'GROUP:',I2,41X,A)", g, std::string(method));
      columns(out, D);
    }
    for (int c = 1; c <= pm.persons(); ++c) {
      if (pm.grp[c - 1] != g) continue;
      const int p = pm.pat[c - 1];
      const personrow r = fit(c, p, g);
      const double obs = OBS[p - 1], exp = EXP[p - 1];
      // A person stands for as many cases as its record's frequency.
      const double f = o.frequencies ? static_cast<double>(IY(p, NI + 1)) : 1.0;
      sse += f * (obs - exp) * (obs - exp);
      counted += f;
      ++listed;
      if (table) {
        int tried = 0, top = 0;
        for (int i = 1; i <= NI; ++i)
          if (IY(p, i) < MISSING_AT) {
            ++tried;
            top += m.item_ncat(i) - 1;
          }
        FArgs vals;
        vals.emplace_back(exp);
        for (int d = 1; d <= D; ++d) {
          vals.emplace_back(est(p, d));
          vals.emplace_back(se(p, d));
        }
        vals.emplace_back(r.rho);
        vals.emplace_back(r.infit);
        vals.emplace_back(r.outfit);
        emit(out, rowfmt, c, tried, static_cast<long long>(obs), top > 0 ? obs / top : 0.0, vals);
        wide += not_shown(exp) + not_shown(r.rho) + not_shown(r.infit) + not_shown(r.outfit);
        for (int d = 1; d <= D; ++d) wide += not_shown(est(p, d)) + not_shown(se(p, d));
      }
      const double rec[5] = {obs, exp, est(p, 1), se(p, 1), r.rho};
      sf.put(rec);
    }
  }
  if (wide > 0)
    emit(out, "(/A/14X,A)",
         " *** NOTE *** " + std::to_string(wide) +
             " FIGURE(S) OF THE PERSON TABLE ARE TOO LARGE FOR THEIR FIELDS (EXPONENT FORM) OR NOT NUMBERS (NaN):",
         "A MEAN SQUARE GROWS WITHOUT BOUND WHEN THE MODEL GIVES AN OBSERVED RESPONSE ALMOST NO CHANCE (" +
             std::to_string(listed) + " CASES).");
  emit(out, "(//5X,'ROOT MEAN SQUARED ERRORS IS ',F12.3)", counted > 0.0 ? std::sqrt(sse / counted) : 0.0);
  sf.close();
}

}  // namespace vt
