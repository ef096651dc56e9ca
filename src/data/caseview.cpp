#include "data/caseview.h"

#include <algorithm>

#include "core/records.h"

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

}  // namespace vt
