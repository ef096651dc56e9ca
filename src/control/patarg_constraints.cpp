// Equality and fixed-value constraints on item parameters, and the renumbering
// of the free parameters that follows them.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "model/param.h"
#include "control/patarg.h"
#include "analyses/difcon.h"
#include "core/choices.h"

namespace vt {

conel conelm(const int32_t* E, const int32_t* INDX, int NI) {
  conel e;
  int32_t w1 = E[0], w2 = E[1];
  if (w1 >= 1) {
    e.flag = -1;
  } else {
    e.flag = 0;
    w1 = -w1;
    w2 = -w2;
  }
  e.n = w1 / 10000;
  e.g = (w1 - 10000 * e.n) / 100;
  e.k = w1 - 10000 * e.n - 100 * e.g;
  e.q = (w2 - 10000 * e.n) / 1000;
  e.var = w2 - 10000 * e.n - 1000 * e.q;
  if (print.IDEBUG > 0) {
    static const char letters[] = "ABCS";
    const char l = e.q >= 1 && e.q <= 4 ? letters[e.q - 1] : ' ';
    lst("(9X,'CONS =',I3,' GROUP=',I2,1X,A1,I1,' ITEM',I3)", e.n, e.g, std::string(1, l), e.k,
        e.var);
  }
  e.item = e.var;
  for (int i = 1; i <= NI; ++i)
    if (INDX[i - 1] == e.var) {
      e.item = i;
      e.found = true;
      break;
    }
  return e;
}

int sortuq(int m, const int32_t* list, int32_t* perm) {
  std::vector<int> p(static_cast<size_t>(std::max(m, 0)));
  std::iota(p.begin(), p.end(), 0);
  std::stable_sort(p.begin(), p.end(), [&](int a, int b) { return list[a] < list[b]; });
  int count = 0;
  for (int r = 0; r < m; ++r) {
    perm[r] = p[r] + 1;
    if (r == 0 || list[p[r]] != list[p[r - 1]]) ++count;
  }
  return count;
}

void makeuq(int32_t* list, int32_t* old, int m) {
  std::copy(list, list + m, old);
  std::unordered_map<int32_t, int32_t> order;  // value -> order of first appearance
  for (int r = 0; r < m; ++r) {
    if (old[r] <= 0) continue;
    const auto it = order.try_emplace(old[r], static_cast<int32_t>(order.size()) + 1).first;
    list[r] = it->second;
  }
}

int igpatn(int c, const int32_t* newl, const int32_t* old, int m) {
  for (int r = 0; r < m; ++r)
    if (old[r] == c) return newl[r];
  return 0;
}

namespace {

// Slot named by a letter and an index: S k is s_k, C the lower asymptote, B k
// the intercept b_k, A k (or any other letter) the slope a_k.
int element_slot(int q, int k, int C, int D) {
  if (q == 4) return C + D + 3 + k;
  if (q == 3) return 1;
  if (q == 2) return k + 2;
  return C + 2 + k;
}

// Whether the index names a parameter of its letter: a slope a_1..a_D, an
// intercept b_0..b_C, a category slope s_0..s_C; the lower asymptote has one.
bool index_fits(int q, int k, int C, int D) {
  if (q == 3) return true;
  if (q == 2 || q == 4) return k >= 0 && k <= C;
  return k >= 1 && k <= D;
}

// Whether the slot is one of the item's slots whose codes are renumbered.
bool renumbered_slot(int type, int s, int C, int D) {
  if (s >= 1 && s <= C + D + 2) return true;
  const ItemKindRow& k = kind_info(item_kind_of(type));
  if (k.category_slopes) return s >= slot_s(1, C, D) && s <= slot_s(C + 1, C, D);
  if (k.location) return s == slot_s(2, C, D);
  return false;
}

// Positive item codes of every group in the order in which they were numbered:
// lower asymptotes, intercepts, slopes by dimension, category slopes.
template <class F>
void each_item_slot(int g, int NI, int C, int D, F&& f) {
  const int r0 = (g - 1) * NI;
  for (int i = 1; i <= NI; ++i) f(r0 + i, 1);
  for (int i = 1; i <= NI; ++i)
    for (int s = 2; s <= C + 2; ++s) f(r0 + i, s);
  for (int d = 1; d <= D; ++d)
    for (int i = 1; i <= NI; ++i) f(r0 + i, slot_a(d, C));
  for (int i = 1; i <= NI; ++i) {
    const ItemKindRow& k = kind_info(item_kind_of(irtpa2.JPTYPE(i)));
    if (k.category_slopes)
      for (int s = slot_s(1, C, D); s <= slot_s(C + 1, C, D); ++s) f(r0 + i, s);
    else if (k.location)
      f(r0 + i, slot_s(2, C, D));
  }
}

void list20(const char* label, const std::vector<int32_t>& v) {
  lst(std::string("('") + label + "',20I4:/(8X,20I4))", v);
}

// Every free code that is not an item code: factor variances and correlations
// (or the level-2 random effects), covariate effects and two-level
// coefficients. Calls f with a reference to each place that holds one.
template <class F>
void each_other_code(int NI, F&& f) {
  const int NG = std::max(mulgrp.NGRP, 1);
  const int nd = std::max(facinf.NFACTR, mlirtc.MLEVEL > 0 ? mlirtc.MLNU : 0);
  for (int p = 1; p <= std::min(nd * (nd + 1) / 2, 468); ++p) f(irtpat.ICRCOD(p));
  const int rows = std::min(NG * NI, MAXROW);
  for (int k = 1; k <= irtcov.NICOVT; ++k)
    for (int j = 1; j <= rows; ++j) f(irtpa2.ICOVCD(j, k));
  for (int k = 1; k <= irtcov.NSCOVT; ++k) f(irtcov.SCOVCD(k));
  const int levels = irtcov.NGCOVT > 0 ? irtcov.GCOVT(irtcov.NGCOVT) / 1000 - 1 : 0;
  for (int v = 1; v <= levels; ++v)
    for (int j = 1; j <= rows; ++j) f(irtcov.GCOVCD(v, j));
  if (mlirtc.MLEVEL > 0) {
    const int L = mlirtc.MLNB, M = mlirtc.MLNW;
    for (int j = 1; j <= L; ++j) f(irtpat.IPAT(500, j));
    f(mlirtc.MLDVAR);
    for (int j = 1; j <= L; ++j)
      for (int s = 1; s <= M; ++s) f(irtpat.IPAT(500 + j, s));
  }
}

// Item DIF: the mean (s.d.) of a group that the constraints do not tie to
// group 1 is held at 0 (1), with a note.
void hold_untied_groups() {
  const group_ties t = dif_group_ties();
  for (int g = 2; g <= std::max(mulgrp.NGRP, 1); ++g) {
    const std::string G = "GROUP " + std::to_string(g);
    if (!t.mean[static_cast<std::size_t>(g - 1)] && mulgrp.GMNCOD(g) > 0) {
      mulgrp.GMNCOD(g) = 0;
      lst_text(" *** NOTE *** " + G + " SHARES NO ITEM LOCATION WITH GROUP 1 (NO ANCHOR ITEMS: AN= OF THE DIF " +
               "SECTION), SO THE DATA DO NOT FIX ITS LATENT MEAN: IT IS HELD AT 0. THE ITEM DIF TABLE LINKS THE " +
               "GROUPS BY THE ITEMS' LOCATIONS.");
    }
    if (!t.sd[static_cast<std::size_t>(g - 1)] && mulgrp.GSDCOD(g) > 0) {
      mulgrp.GSDCOD(g) = -1;
      lst_text(" *** NOTE *** " + G + " SHARES NO ITEM SLOPE WITH GROUP 1, SO THE DATA DO NOT FIX ITS LATENT " +
               "S.D.: IT IS HELD AT 1.");
    }
  }
}

// The thresholds of a graded item that the constraints fix must rise, each at
// least 0.010 above the one before (the range every optimiser keeps), and two
// of them are never one parameter: either would be an impossible model.
void graded_order(int NI, int NG, int C, const int32_t* INDX, std::string_view labels) {
  auto value = [](int32_t c) { return c == -1 ? 1.0 : irtpat.FIXED(-c - 1); };
  auto figure = [](double v) {
    std::string f = fmt_F(v, 12, 3);
    return f.substr(std::min(f.find_first_not_of(' '), f.size()));
  };
  for (int g = 1; g <= NG; ++g)
    for (int i = 1; i <= NI; ++i) {
      if (irtpa2.JPTYPE(i) != item_kind_code(ItemKind::graded)) continue;
      const int row = (g - 1) * NI + i, last = std::min(C + 2, std::max(irtpa2.JITEMC(i), 2) + 1);
      std::string name = label8(labels, INDX[i - 1]);
      name.erase(name.find_last_not_of(' ') + 1);
      const std::string item = "ITEM " + std::to_string(i) + " (" + name + ")";
      std::string bad;
      int prev = 0;
      for (int s = 3; s <= last && bad.empty(); ++s) {
        const int32_t c = irtpat.IPAT(row, s);
        for (int t = 3; t < s && bad.empty(); ++t)
          if (c > 0 && irtpat.IPAT(row, t) == c)
            bad = "B" + std::to_string(t - 2) + " AND B" + std::to_string(s - 2) + " ARE MADE ONE PARAMETER";
        if (c >= 0 || !bad.empty()) continue;
        if (prev > 0) {
          const double lo = value(irtpat.IPAT(row, prev)), hi = value(c);
          if (hi - lo < 0.010 * (s - prev) - 1e-9)
            bad = "B" + std::to_string(prev - 2) + "=" + figure(lo) + " AND B" + std::to_string(s - 2) + "=" +
                  figure(hi) + " ARE FIXED OUT OF ORDER";
        }
        prev = s;
      }
      if (bad.empty()) continue;
      lst_text(" *** ERROR *** THE THRESHOLDS OF " + item + (NG > 1 ? " IN GROUP " + std::to_string(g) : "") + ": " +
               bad + ".");
      lst_text("               A GRADED ITEM'S THRESHOLDS RISE, EACH AT LEAST 0.010 ABOVE THE ONE BEFORE.");
      error.KILL = std::max(error.KILL, 0) + 1;
    }
}

}  // namespace

void constrain(const int32_t* CLIST, const float* CVAL, const int32_t* INDX,
               std::string_view labels, const std::vector<int>& orig, const double* B0,
               const double* S0, const double* A0, int NI0) {
  const int NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR;
  const int NG = std::max(mulgrp.NGRP, 1);
  const int NC = CLIST[0], NE = std::max(CLIST[1], 0);
  auto& P = irtpat.IPAT;
  const int npar0 = irtpat.NPAR;

  // 1. The constraints are written into the pattern matrix. Constraints that
  //    name one parameter in common are one constraint (the relation is
  //    transitive: G1=G2 with G1=G3, or G1=G2 with G2=G3, ties all three), so
  //    they are merged first. A merged constraint with a fixed-value element
  //    fixes all its parameters at that value; otherwise they share one
  //    temporary code above every code in use. A fixed value takes -1 (value
  //    1) or its entry of the fixed-value table.
  struct placed {
    int n, row, slot;
    bool fixed;
    int32_t shared;  // the code the place holds when other places of the group hold it too; else 0
    bool model_fixed;  // the model fixes the place (a Rasch slope, a 2PL's asymptote, a loading left out)
  };
  // The code of place (row, slot) when another place of its group holds it too.
  auto shared_code = [&](int row, int slot) -> int32_t {
    const int32_t c = P(row, slot);
    if (c <= 0) return 0;
    const int g = (row - 1) / NI + 1;
    int places = 0;
    each_item_slot(g, NI, C, D, [&](int j, int s) { places += P(j, s) == c ? 1 : 0; });
    return places > 1 ? c : 0;
  };
  std::vector<placed> els;
  for (int n = 1; n <= NC; ++n) {
    for (int e = 1; e <= NE; ++e) {
      const int32_t* E = CLIST + 2 * e + 2;
      if (std::abs(E[0]) / 10000 != n) continue;
      const conel el = conelm(E, INDX, NI);
      const int type = el.found ? irtpa2.JPTYPE(el.item) : 0;
      const int slot = element_slot(el.q, el.k, C, D);
      // An element that names no parameter of the model is left out, rather
      // than written into another item's row or past the table.
      std::string why;
      if (el.g < 1 || el.g > NG) {
        // A group the run lacks: the constraint cannot be what was meant.
        lst_text(" *** ERROR *** CONSTRAINT" + fmt_I(n, 4) + " NAMES GROUP " + std::to_string(el.g) +
                 ", WHICH THE RUN DOES NOT HAVE: IT HAS " + std::to_string(NG) + (NG == 1 ? " GROUP." : " GROUPS."));
        error.KILL = std::max(error.KILL, 0) + 1;
        continue;
      }
      if (!el.found)
        why = "VARIABLE " + std::to_string(el.var) + " IS NOT AN ITEM OF THE MODEL";
      else if (!index_fits(el.q, el.k, C, D) || !renumbered_slot(type, slot, C, D))
        why = "THE ITEM OF VARIABLE " + std::to_string(el.var) + " HAS NO SUCH PARAMETER";
      if (!why.empty()) {
        lst("(' *** WARNING *** CONSTRAINT',I4,': ',A,'; THE ELEMENT IS IGNORED.')", n, why);
        continue;
      }
      const int row = NG == 1 ? el.item : (el.g - 1) * NI + el.item;
      els.push_back({n, row, slot, el.flag != -1, shared_code(row, slot), P(row, slot) <= 0});
    }
  }
  // Union-find over the constraint numbers; a class is named by its lowest number.
  std::vector<int> up(static_cast<size_t>(NC) + 1);
  std::iota(up.begin(), up.end(), 0);
  auto root = [&](int n) {
    while (up[static_cast<size_t>(n)] != n) n = up[static_cast<size_t>(n)] = up[static_cast<size_t>(up[static_cast<size_t>(n)])];
    return n;
  };
  // A parameter that several places share before the constraints (the common
  // slope of 1P items, the thresholds of rating-scale items) is one parameter:
  // constraints that name it at any of its places are one constraint.
  std::map<std::pair<int, int>, int> owner;  // (row, slot) -> first constraint naming it
  std::map<int32_t, int> code_owner;         // shared code -> first constraint naming it
  auto tie = [&](int n, int other) {
    const int a = root(n), b = root(other);
    up[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
  };
  for (const placed& p : els) {
    const auto [it, fresh] = owner.try_emplace({p.row, p.slot}, p.n);
    if (!fresh) tie(p.n, it->second);
    if (p.shared > 0) {
      const auto [ic, first] = code_owner.try_emplace(p.shared, p.n);
      if (!first) tie(p.n, ic->second);
    }
  }
  // The value of each class with a fixed-value element: that of its lowest
  // fixing constraint. The CONSTRAINTS section refuses two fixing constraints
  // of one class with different values.
  std::vector<int> fixer(static_cast<size_t>(NC) + 1, 0);
  for (const placed& p : els) {
    int& f = fixer[static_cast<size_t>(root(p.n))];
    if (p.fixed && (f == 0 || p.n < f)) f = p.n;
  }
  // An equality never frees a parameter the model fixes. Where a merged
  // constraint without a value names only such places it changes nothing (a
  // note); where it ties them to a free parameter it asks for what the model
  // forbids (an input error: a value fixes the free one instead).
  {
    std::vector<char> has_free(static_cast<size_t>(NC) + 1, 0), has_held(static_cast<size_t>(NC) + 1, 0);
    for (const placed& p : els) {
      if (fixer[static_cast<size_t>(root(p.n))] != 0 || p.fixed) continue;
      (p.model_fixed ? has_held : has_free)[static_cast<size_t>(root(p.n))] = 1;
    }
    for (int n = 1; n <= NC; ++n) {
      if (root(n) != n || !has_held[static_cast<size_t>(n)]) continue;
      if (has_free[static_cast<size_t>(n)]) {
        lst_text(" *** ERROR *** CONSTRAINT" + fmt_I(n, 4) + " MAKES A FREE PARAMETER EQUAL TO ONE THE MODEL " +
                 "FIXES: AN EQUALITY DOES NOT FREE A FIXED PARAMETER. FIX THE FREE ONE AT A VALUE (G1$1A1=1.0;).");
        error.KILL = std::max(error.KILL, 0) + 1;
      } else if (irtsta.ICONPR != 0 && irtdif.IDIFRQ == 0) {
        // (The ties a DIF test writes for every item say nothing to the user.)
        lst_text(" *** NOTE *** CONSTRAINT" + fmt_I(n, 4) + " MAKES PARAMETERS EQUAL THAT THE MODEL FIXES " +
                 "(A RASCH ITEM'S SLOPE, AN ASYMPTOTE THE MODEL HAS NOT): THEY STAY FIXED, AND IT CHANGES NOTHING.");
      }
    }
    std::erase_if(els, [&](const placed& p) { return p.model_fixed && !p.fixed && fixer[static_cast<size_t>(root(p.n))] == 0; });
  }
  irtpat.NFIXV = 1;
  std::vector<int> fixcode(static_cast<size_t>(NC) + 1, 0);
  std::vector<int> tmpcode(static_cast<size_t>(NC) + 1, 0);
  std::map<int32_t, int32_t> shared_to;  // shared code -> the code its constraint gave it
  for (const placed& p : els) {
    const int r = root(p.n), f = fixer[static_cast<size_t>(r)];
    if (f == 0) {
      tmpcode[static_cast<size_t>(p.n)] = NG == 1 ? npar0 + r : 800 + r;
      P(p.row, p.slot) = tmpcode[static_cast<size_t>(p.n)];
    } else if (CVAL[f - 1] == 1.0f) {
      P(p.row, p.slot) = -1;
    } else {
      int& code = fixcode[static_cast<size_t>(r)];
      if (code == 0) {
        if (irtpat.NFIXV >= static_cast<int>(irtpat.FIXED.size()))
          patstop("MORE THAN " + std::to_string(irtpat.FIXED.size()) + " FIXED VALUES");
        ++irtpat.NFIXV;
        code = -(irtpat.NFIXV + 1);
        irtpat.FIXED(irtpat.NFIXV) = static_cast<double>(CVAL[f - 1]);
      }
      P(p.row, p.slot) = code;
    }
    if (p.shared > 0) shared_to.try_emplace(p.shared, P(p.row, p.slot));
  }
  // The places of a shared parameter that no element named take its new code.
  if (!shared_to.empty())
    for (int g = 1; g <= NG; ++g)
      each_item_slot(g, NI, C, D, [&](int j, int s) {
        const auto it = P(j, s) > 0 ? shared_to.find(P(j, s)) : shared_to.end();
        if (it != shared_to.end() && !owner.count({j, s})) P(j, s) = it->second;
      });
  if (print.IDEBUG > 0) unsorted(INDX, labels);
  graded_order(NI, NG, C, INDX, labels);

  // 2. Collection of the item codes, group by group.
  std::vector<int32_t> MPARM, NPARM;
  int count = 0;
  for (int g = 1; g <= NG; ++g) {
    each_item_slot(g, NI, C, D, [&](int j, int s) {
      if (P(j, s) > 0) MPARM.push_back(P(j, s));
    });
    const int m = static_cast<int>(MPARM.size());
    NPARM.assign(MPARM.size(), 0);
    const int cg = sortuq(m, MPARM.data(), NPARM.data());
    if (print.IDEBUG == 3) {
      lst("(' # params=',I5)", m);
      list20(" MPARM=", MPARM);
      list20(" NPARM=", NPARM);
      lst("(' NQ(NG)=',I5,' NQ=',I5)", cg, count);
    }
    count = cg;
  }

  // 3. Renumbering by first appearance: the codes keep the order in which they
  //    were numbered, the gaps close, and a constraint's parameter stands where
  //    its first element does.
  const int m = static_cast<int>(MPARM.size());
  NPARM.assign(MPARM.size(), 0);
  makeuq(MPARM.data(), NPARM.data(), m);
  int npar = 0;
  for (int32_t c : MPARM) npar = std::max(npar, static_cast<int>(c));
  if (print.IDEBUG == 3) {
    list20(" MPARM=", MPARM);
    list20(" NPARM=", NPARM);
    lst("(' NFRCE =',I5,' K=',I5)", npar, m);
  }

  // 4. Rewrite of the item codes: each old code takes the new code at its first
  //    place in the collection (as igpatn finds it), looked up once.
  std::unordered_map<int32_t, int32_t> renum;
  for (int r = 0; r < m; ++r) renum.try_emplace(NPARM[static_cast<size_t>(r)], MPARM[static_cast<size_t>(r)]);
  auto newcode = [&](int c) {
    const auto it = renum.find(c);
    return it == renum.end() ? 0 : it->second;
  };
  for (int g = 1; g <= NG; ++g)
    each_item_slot(g, NI, C, D, [&](int j, int s) {
      if (P(j, s) > 0) P(j, s) = newcode(P(j, s));
    });

  // The other free codes (factor, covariate and two-level codes) follow the
  // item codes in the order they had, so that no number is shared by accident
  // and none stands above NPAR; their start values move with them.
  const std::vector<double> old(irtpat.X0.v.begin(), irtpat.X0.v.begin() + MAXPAR);
  const std::vector<int32_t> old_given(irtpat.GIVEN.v.begin(), irtpat.GIVEN.v.begin() + MAXPAR);
  std::vector<int> others;
  each_other_code(NI, [&](int32_t& c) {
    if (c > 0) others.push_back(c);
  });
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  if (npar + static_cast<int>(others.size()) > MAXPAR)
    patstop("THE MODEL HAS MORE THAN " + std::to_string(MAXPAR) + " FREE PARAMETERS");
  for (int c = 1; c <= MAXPAR; ++c) {
    irtpat.X0(c) = 0.0;
    irtpat.GIVEN(c) = 0;
  }
  each_other_code(NI, [&](int32_t& c) {
    if (c <= 0) return;
    const int rank = static_cast<int>(std::lower_bound(others.begin(), others.end(), c) - others.begin());
    const int to = npar + rank + 1;
    irtpat.X0(to) = old[static_cast<size_t>(c - 1)];
    irtpat.GIVEN(to) = old_given[static_cast<size_t>(c - 1)];
    c = to;
  });
  npar += static_cast<int>(others.size());

  // Start values of the renumbered item codes; an equality given with a value
  // starts there (the value of the lowest such constraint of a merged class).
  starts(NI, NI0, C, D, orig.data(), B0, S0, A0);
  for (int n = NC; n >= 1; --n) {
    if (tmpcode[static_cast<size_t>(n)] == 0 || CVAL[n - 1] == 1.0e30f) continue;
    const int c = newcode(tmpcode[static_cast<size_t>(n)]);
    if (c > 0) {
      irtpat.X0(c) = static_cast<double>(CVAL[n - 1]);
      irtpat.GIVEN(c) = 1;
    }
  }

  // 5. Group means and s.d.s take the next numbers. In an item DIF run a
  //    group that shares no location (slope) with group 1 has no mean (s.d.)
  //    the data fix: it is held at 0 (1) instead of printed as an estimate.
  mulgrp.GMNCOD(1) = 0;
  mulgrp.GSDCOD(1) = -1;
  if (irtdif.IDIFRQ > 0 && choice_of<DifTest>(irtdif.IDIFTS) == DifTest::item) hold_untied_groups();
  for (int g = 2; g <= NG; ++g) {
    if (mulgrp.GMNCOD(g) > 0) {
      mulgrp.GMNCOD(g) = nextpar(npar);
      irtpat.X0(npar) = 0.0;
    }
    if (mulgrp.GSDCOD(g) > 0) {
      mulgrp.GSDCOD(g) = nextpar(npar);
      irtpat.X0(npar) = 1.0;
    }
  }
  irtpat.NPAR = npar;
}

}  // namespace vt
