/*
 * Turns each person's within-group pattern number into a row of the whole pattern matrix by adding
 * the pattern counts of the groups before it. The short overload collects the group layout from
 * the global records and passes it to the full one.
 */
#include "data/caseview.h"

#include <algorithm>

#include "core/records.h"
#include "data/case_matrix.h"

namespace vt {

personmap person_patterns(const caseview& cases, int32_t NP) {
  casegroups cg;
  cg.NI = pspe.IVB;
  cg.frequencies = irtset.JFREQ > 0;
  const int NG = std::max(mulgrp.NGRP, 1);
  for (int g = 1; g <= NG; ++g) {
    cg.npatg.push_back(mulgrp.NPATG(g));
    cg.nsubj.push_back(mulgrp.NSUBJG(g));
    if (mulgrp.GINDEX > 0) cg.codes.push_back(mulgrp.GCODE(g));
  }
  return person_patterns(cases, NP, cg);
}

personmap person_patterns(const caseview& cases, int32_t NP, const casegroups& cg) {
  const int NI = cg.NI, NG = std::max(static_cast<int>(cg.npatg.size()), 1);
  auto NPATG = [&](int g) { return cg.npatg[static_cast<std::size_t>(g - 1)]; };
  personmap pm;
  pm.pat.assign(static_cast<std::size_t>(std::max(cases.n, 0)), 0);
  pm.grp.assign(pm.pat.size(), 0);
  auto place = [&](int c, int g, int first, int count) {
    const int local = cases(c, NI + 1);
    // A pattern number that fails these bounds leaves the person's zeros from the assign above, so
    // callers must test for 0 before indexing.
    if (local >= 1 && local <= count && first + local <= NP) {
      pm.pat[c - 1] = first + local;
      pm.grp[c - 1] = g;
    }
  };
  if (NG == 1) {
    for (int c = 1; c <= cases.n; ++c) place(c, 1, 0, NP);
    return pm;
  }
  if (!cg.codes.empty()) {
    // The case matrix holds each person's group code in column NI+2: the
    // persons of a group need not come together in the data.
    std::vector<int> first(static_cast<std::size_t>(NG) + 1, 0);
    // Pattern counts 4 and 3 give offsets 0 and 4, so local pattern 2 of group 2 is row 6.
    for (int g = 1; g < NG; ++g) first[g] = first[g - 1] + NPATG(g);
    for (int c = 1; c <= cases.n; ++c) {
      const int32_t code = cases(c, NI + 2);
      for (int g = 1; g <= NG; ++g)
        if (cg.codes[static_cast<std::size_t>(g - 1)] == code) {
          place(c, g, first[g - 1], NPATG(g));
          break;
        }
    }
    return pm;
  }
  int c = 0, first = 0;
  for (int g = 1; g <= NG; ++g) {
    // With frequencies a data row stands for a pattern, so the group spans NPATG rows.
    const int ng = cg.frequencies ? NPATG(g) : cg.nsubj[static_cast<std::size_t>(g - 1)];
    for (int k = 1; k <= ng && c < cases.n; ++k) place(++c, g, first, NPATG(g));
    first += NPATG(g);
  }
  return pm;
}


int person_response(const caseview& cases, int c, int i, int K) {
  const int y = cases(c, i);
  if (y >= MISSING_AT || y < 0) return -1;
  // For K = 4 a stored 3 becomes 2, and a stored 0 becomes -1, the same as missing.
  return (K >= 3 && K <= 10) ? y - 1 : y;
}

}  // namespace vt
