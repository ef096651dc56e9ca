#include "scoring/persons.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/io.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {

personmap person_patterns(const caseview& cases, int32_t NP) {
  const int NI = pspe.IVB, NG = std::max(mulgrp.NGRP, 1);
  personmap pm;
  pm.pat.assign(static_cast<std::size_t>(std::max(cases.n, 0)), 0);
  pm.grp.assign(pm.pat.size(), 0);
  auto place = [&](int c, int g, int first, int count) {
    const int local = cases(c, NI + 1);
    if (local >= 1 && local <= count && first + local <= NP) {
      pm.pat[c - 1] = first + local;
      pm.grp[c - 1] = g;
    }
  };
  if (NG == 1) {
    for (int c = 1; c <= cases.n; ++c) place(c, 1, 0, NP);
    return pm;
  }
  if (mulgrp.GINDEX > 0) {
    // The case matrix holds each person's group code in column NI+2: the
    // persons of a group need not come together in the data.
    std::vector<int> first(static_cast<std::size_t>(NG) + 1, 0);
    for (int g = 1; g < NG; ++g) first[g] = first[g - 1] + mulgrp.NPATG(g);
    for (int c = 1; c <= cases.n; ++c) {
      const int32_t code = cases(c, NI + 2);
      for (int g = 1; g <= NG; ++g)
        if (mulgrp.GCODE(g) == code) {
          place(c, g, first[g - 1], mulgrp.NPATG(g));
          break;
        }
    }
    return pm;
  }
  int c = 0, first = 0;
  for (int g = 1; g <= NG; ++g) {
    const int ng = irtset.JFREQ > 0 ? mulgrp.NPATG(g) : mulgrp.NSUBJG(g);
    for (int k = 1; k <= ng && c < cases.n; ++k) place(++c, g, first, mulgrp.NPATG(g));
    first += mulgrp.NPATG(g);
  }
  return pm;
}

int person_response(const caseview& cases, int c, int i) {
  const int y = cases(c, i);
  if (y >= 998 || y < 0) return -1;
  const int K = irtpa2.JITEMC(i);
  return (K >= 3 && K <= 10) ? y - 1 : y;
}

std::string scorefile_path() { return ufolder(nlist1.IOUNIT) + "SCORE2KWF.TMP"; }

bool output_allowed(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  std::vector<std::string> inputs{uname(nlist1.IOUNIT), testfl.INFILE.trim()};
  for (int g = 1; g <= 100; ++g)
    if (!cspe.DATFIL(g).is_blank()) inputs.push_back(cspe.DATFIL(g).trim());
  for (const auto& in : inputs) {
    if (in.empty()) continue;
    if (fs::equivalent(path, in, ec) && !ec) {
      lst("(' *** WARNING *** ',A,A)", path, " IS AN INPUT OR THE LISTING OF THIS RUN; NOT WRITTEN");
      return false;
    }
  }
  return true;
}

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
    if (!output_allowed(path)) return;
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
    if (open) uclose(iolist.IWBUNT, true);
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
