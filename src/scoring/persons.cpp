#include "scoring/persons.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/io.h"
#include "core/output_guard.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {

std::string scorefile_path() { return ufolder(nlist1.IOUNIT) + "SCORE2KWF.TMP"; }

namespace {

// Column heading of the person table for D traits.
void columns(int D) {
  const std::string left = " SUBJECT   TRIED  SCORES PERCENT EXP. SCORES  ";
  if (D == 1) {
    lst("(5X,A,A,8X,A)", left, "TRAIT EST.", "S.E. RELIABILITY    P. INFIT   P. OUTFIT");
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
  lst_text(h);
}

// The score file, open while the person table is written.
struct scorefile {
  bool open = false;
  explicit scorefile(bool want) {
    if (!want) return;
    const std::string path = scorefile_path();
    if (!output_allowed(path, "score file")) return;
    if (uopen(iolist.IWBUNT, path, OpenStatus::New, Access::Stream) != 0) {
      const std::string msg = " *** ERROR *** THE SCORE FILE CANNOT BE CREATED: " + path;
      lst_text(msg);
      vt_stop(msg);
    }
    open = true;
  }
  void put(const double (&v)[5]) {
    if (open) uwrite_bytes(iolist.IWBUNT, v, sizeof v);
  }
  ~scorefile() {
    if (open) close_result_file(iolist.IWBUNT);  // a file not written whole is removed and named
  }
};

}  // namespace

void persontable(std::string_view method, int lead, const personmap& pm, const iymat& IY,
                 const colmat<double>& est, const colmat<double>& se,
                 const std::vector<double>& OBS, std::vector<double>& EXP,
                 const personfitfn& fit) {
  const int NI = pspe.IVB, NG = std::max(mulgrp.NGRP, 1), D = facinf.NFACTR;
  const bool table = irtspe.IPERSN == 1;
  scorefile sf(irtspe.IWRBAK == 1);
  const std::string rowfmt = "(5X,I8,I8,I8,F8.2," + std::to_string(2 * D + 4) + "F12.3)";
  double sse = 0.0;
  long long listed = 0;
  for (int g = 1; g <= NG; ++g) {
    if (table) {
      if (NG == 1) lst("(//" + std::to_string(lead) + "X,A)", std::string(method));
      else lst("(//6X,'GROUP:',I2,41X,A)", g, std::string(method));
      columns(D);
    }
    for (int c = 1; c <= pm.persons(); ++c) {
      if (pm.grp[c - 1] != g) continue;
      const int p = pm.pat[c - 1];
      const personrow r = fit(c, p, g);
      const double obs = OBS[p - 1], exp = EXP[p - 1];
      sse += (obs - exp) * (obs - exp);
      ++listed;
      if (table) {
        int tried = 0, top = 0;
        for (int i = 1; i <= NI; ++i)
          if (IY(p, i) < 998) {
            ++tried;
            top += irtpa2.JITEMC(i) - 1;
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
        lst(rowfmt, c, tried, static_cast<long long>(obs), top > 0 ? obs / top : 0.0, vals);
      }
      const double rec[5] = {obs, exp, est(p, 1), se(p, 1), r.rho};
      sf.put(rec);
    }
  }
  lst("(//5X,'ROOT MEAN SQUARED ERRORS IS ',F12.3)", listed > 0 ? std::sqrt(sse / listed) : 0.0);
}

}  // namespace vt
