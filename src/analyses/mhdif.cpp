// Mantel-Haenszel DIF test: per item and total-score stratum the 2 x 2 table of
// group (reference, focal) by response (correct, incorrect); the continuity-
// corrected chi-square (|sum(a - E a)| - 0.5)^2 / sum Var(a) (no correction when
// the sum is below 0.5) with one degree of
// freedom, the common odds ratio sum(b c / T) / sum(a d / T) and its delta
// metric -2.35 ln(alpha).
#include "analyses/mhdif.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/io.h"
#include "core/records.h"
#include "data/case_matrix.h"
#include "numeric/probfun.h"

namespace vt {

namespace {

int32_t at(const mh_cases& c, int32_t r, int32_t col) {
  return c.IY[static_cast<std::size_t>(col - 1) * c.ld + static_cast<std::size_t>(r - 1)];
}

// How many cases case r stands for.
int32_t count_of(const mh_cases& c, int32_t r) { return c.weighted ? std::max(at(c, r, c.NI + 1), 0) : 1; }

void debug_rows(const mh_cases& c) {
  lst("('<MHDIF> GINDEX=',I4)", mulgrp.GINDEX);
  for (int32_t i = 1; i <= c.n; ++i) {
    if (i > 10 && i < c.n - 10) continue;
    lst("(I6,20I3/(6X,20I3))", i, implied(1, c.NI + 2, [&](int j) { return at(c, i, j); }));
  }
}

}  // namespace

void mh_totals(const mh_cases& c, std::vector<int32_t>& total, std::vector<int32_t>& strata) {
  total.assign(static_cast<std::size_t>(std::max(c.n, 0)), 0);
  strata.clear();
  for (int32_t i = 1; i <= c.n; ++i) {
    int32_t t = 0;
    for (int32_t j = 1; j <= c.NI; ++j) {
      const int32_t y = at(c, i, j);
      if (y >= 0 && y < MISSING_RESPONSE) t += y;
    }
    if (t < 2) t = -9;
    total[static_cast<std::size_t>(i - 1)] = t;
    if (t >= 0) strata.push_back(t);
  }
  std::sort(strata.begin(), strata.end());
  strata.erase(std::unique(strata.begin(), strata.end()), strata.end());
}

std::vector<mh_item> mh_test(const mh_cases& c, int32_t& g1, int32_t& g2) {
  std::vector<int32_t> total, strata;
  mh_totals(c, total, strata);
  g1 = g2 = 0;
  for (int32_t i = 1; i <= c.n; ++i) {
    const int32_t g = at(c, i, c.NI + 2);
    g1 += g == c.ref ? count_of(c, i) : 0;
    g2 += g == c.focal ? count_of(c, i) : 0;
  }
  // Stratum of every total (the list is as long as the score range needs).
  const int32_t top = strata.empty() ? 0 : strata.back();
  std::vector<int32_t> slot(static_cast<std::size_t>(top) + 1, -1);
  for (std::size_t s = 0; s < strata.size(); ++s) slot[static_cast<std::size_t>(strata[s])] = static_cast<int32_t>(s);
  std::vector<double> cell(4 * strata.size());
  std::vector<mh_item> out(static_cast<std::size_t>(std::max(c.NI, 0)));
  for (int32_t k = 1; k <= c.NI; ++k) {
    std::fill(cell.begin(), cell.end(), 0.0);
    for (int32_t i = 1; i <= c.n; ++i) {
      const int32_t t = total[static_cast<std::size_t>(i - 1)], g = at(c, i, c.NI + 2), y = at(c, i, k);
      if (t < 0 || (g != c.ref && g != c.focal) || (y != 0 && y != 1)) continue;
      // a: reference correct, b: focal correct, c: reference incorrect, d: focal incorrect.
      const int e = (g == c.ref ? 0 : 1) + (y == 1 ? 0 : 2);
      cell[4 * static_cast<std::size_t>(slot[static_cast<std::size_t>(t)]) + e] += count_of(c, i);
    }
    mh_item& r = out[static_cast<std::size_t>(k - 1)];
    for (std::size_t s = 0; s < strata.size(); ++s) {
      const double a = cell[4 * s], b = cell[4 * s + 1], cc = cell[4 * s + 2], d = cell[4 * s + 3];
      const double T = a + b + cc + d;
      if (T <= 0.0) continue;
      r.S += (b * cc - a * d) / T;
      r.N += b * cc / T;
      r.D += a * d / T;
      // A stratum of one case has no variance.
      if (T > 1.0) r.V += (cc + d) * (a + b) * (b + d) * (a + cc) / ((T - 1.0) * T * T);
    }
    // The continuity correction applies only where it cannot carry |S| past 0.
    const double dev = std::abs(r.S) >= 0.5 ? std::abs(r.S) - 0.5 : std::abs(r.S);
    r.has_chisq = r.V > 0.0;
    if (r.has_chisq) {
      r.chisq = dev * dev / r.V;
      sa01ad(r.chisq, 1, r.p);
    }
    r.has_delta = r.N > 0.0 && r.D > 0.0;
    if (r.has_delta) {
      r.alpha = r.N / r.D;
      r.delta = -f32(2.35) * std::log(r.alpha);
    }
  }
  return out;
}

void mhdif(const mh_cases& c, const int32_t* INDX, const char* labels) {
  if (print.IDEBUG == 1) debug_rows(c);
  int32_t g1 = 0, g2 = 0;
  const std::vector<mh_item> res = mh_test(c, g1, g2);
  if (print.IDEBUG == 1) lst("(' GROUP SIZE =',2I8)", g1, g2);
  // Six columns a size; where case weights (WT=) make a group of 100,000
  // cases or more, one column more than its digits, so that two sizes stay
  // apart.
  const std::size_t digits = std::to_string(std::max(g1, g2)).size();
  const std::string I = "I" + std::to_string(digits < 6 ? 6 : digits + 1);
  if (g1 == g2)
    lst("(//2X,'BALANCED GROUP SIZE '," + I + ")", g1);
  else
    lst("(//2X,'UNBALANCED GROUP SIZE ',2" + I + ")", g1, g2);
  if (g1 == 0 || g2 == 0) {
    lst("(/A)", " *** WARNING *** THE MANTEL-HAENSZEL TEST NEEDS CASES OF A REFERENCE AND A FOCAL GROUP; NO TEST.");
    return;
  }
  if (mulgrp.NGRP > 2) {
    lst("(/A)", " *** NOTE *** ONLY THE FIRST TWO GROUPS (REFERENCE AND FOCAL) ENTER THE MANTEL-HAENSZEL TEST.");
    std::string out = "     LEFT OUT:";
    for (int g = 3; g <= std::min<int>(mulgrp.NGRP, MAXGRPS); ++g) {
      int32_t n = 0;
      for (int32_t i = 1; i <= c.n; ++i) n += at(c, i, c.NI + 2) == mulgrp.GCODE(g) ? count_of(c, i) : 0;
      out += (g > 3 ? ", GROUP CODE " : " GROUP CODE ") + std::to_string(mulgrp.GCODE(g)) + " (" + std::to_string(n) + " CASES)";
    }
    lst_text(out);
  }
  // A group of a few cases (a stray code in the group field makes one) is
  // named: its strata are nearly empty and the test says little.
  const char* const role[2] = {"REFERENCE", "FOCAL"};
  const int32_t code[2] = {c.ref, c.focal}, size[2] = {g1, g2};
  for (int k = 0; k < 2; ++k)
    if (size[k] < MH_MIN_GROUP)
      lst_text(std::string(" *** WARNING *** THE ") + role[k] + " GROUP (GROUP CODE " + std::to_string(code[k]) +
               ") HOLDS ONLY " + std::to_string(size[k]) + " CASE(S), FEWER THAN " + std::to_string(MH_MIN_GROUP) +
               ": THE TEST OF EVERY ITEM RESTS ON TOO FEW CASES TO BE TRUSTED.");
  lst("(//5X,'MANTEL-HAENSZEL TEST')");
  lst("(/5X,' ITEM  NAMES',7X,'CHI-SQUARE  P VALUE','    DELTA')");
  int no_chisq = 0, no_delta = 0;
  for (int32_t k = 1; k <= c.NI; ++k) {
    const mh_item& r = res[static_cast<std::size_t>(k - 1)];
    const std::string name(labels + 32 * static_cast<std::size_t>(INDX[k - 1] - 1), 12);
    const std::string flag = r.has_delta && std::abs(f32(2.35) * std::log(r.alpha)) > 0.5 ? "@" : " ";
    // A statistic without a value (no variance, an empty odds-ratio sum)
    // prints as NONE, explained under the table.
    const std::string chi = r.has_chisq ? fmtl("(F10.3,F9.3)", r.chisq, r.p)[0] : "      NONE     NONE";
    const std::string del = r.has_delta ? fmtl("(F9.3)", r.delta)[0] : "     NONE";
    no_chisq += !r.has_chisq;
    no_delta += !r.has_delta;
    lst("(5X,I5,2X,A12,A19,A9,A1)", k, name, chi, del, flag);
  }
  lst("(/5X,'@ -- ITEM WITH POSSIBLE DIF EFFECT')");
  if (no_delta > 0)
    lst_text(" *** NOTE *** NONE UNDER DELTA: THE COMMON ODDS RATIO IS 0 OR INFINITE (NO STRATUM HOLDS BOTH A "
             "CORRECT REFERENCE CASE AND AN INCORRECT FOCAL CASE, OR NONE THE REVERSE), SO IT HAS NO DELTA.");
  if (no_chisq > 0)
    lst_text(" *** NOTE *** NONE UNDER CHI-SQUARE: NO STRATUM HOLDS CASES OF BOTH GROUPS AND BOTH RESPONSES, SO "
             "THE STATISTIC HAS NO VARIANCE.");
}

}  // namespace vt
