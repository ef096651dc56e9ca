#include "data/getcat.h"

#include <algorithm>
#include <climits>
#include <string>
#include <type_traits>

#include "core/choices.h"
#include "core/io.h"
#include "core/parallel.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {

void insort(int32_t* list, int32_t value, int32_t& count) {
  int32_t i = 0;
  while (i < count && value > list[i]) ++i;
  if (i < count && value == list[i]) return;
  for (int32_t k = count; k > i; --k) list[k] = list[k - 1];
  list[i] = value;
  ++count;
}

void dbg_ints(const std::string& text, const std::vector<int32_t>& v, int w, int per) {
  const std::string f = "('" + text + "'," + std::to_string(per) + "I" + std::to_string(w) + ":/(" +
                        std::to_string(text.size()) + "X," + std::to_string(per) + "I" +
                        std::to_string(w) + "))";
  lst(f, v);
}

namespace {

// An excluded code of SPECIFICATION as an integer (truncated toward zero); a
// value beyond the integer range matches no response.
int32_t excluded_code(double x) {
  if (!(x > -2147483648.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// K and the shift s of one item from its distinct valid codes B(1) < .. < B(n).
// K holds the preset category count on entry (0 when none) and is only written
// when not preset.
void category_case(const std::vector<int32_t>& B, int32_t n, int32_t& K, int32_t& s) {
  const bool preset = K != 0;
  auto b = [&](int32_t i) { return B[static_cast<std::size_t>(i - 1)]; };
  auto setk = [&](int32_t k) {
    if (!preset) K = k;
  };
  s = 0;
  if (n == 0) return;
  if (b(1) == 0) {
    if (n <= 2) {
      setk(2);
    } else {
      setk(b(n) == n - 1 ? n : b(n) + 1);
      s = -1;
    }
    return;
  }
  if (n == 1) {
    setk(2);
    s = preset ? 0 : b(1) - 1;
  } else if (n == 2 && b(1) == 1) {
    // Codes 1 and x make a binary item 0/1; an item that already holds more
    // categories (a later replication of a gapped item) keeps its codes.
    setk(2);
    s = (preset && K != 2) ? 0 : 1;
  } else if (b(n) == n) {
    setk(n);
    s = preset ? 0 : b(1) - 1;
  } else if (b(n) > n && n == 2) {
    const int32_t k = b(2) - b(1) + 1;
    setk(k);
    s = preset ? 0 : (k == 2 ? b(1) : b(1) - 1);
  } else if (b(n) > n) {
    setk(b(n) - b(1) + 1);
    s = preset ? 0 : b(1) - 1;
  }
}

// True when z is a category of an item with K categories (binary 0/1,
// polytomous 1..K); an item without a usable K takes every value.
bool is_category(int32_t z, int32_t K) {
  if (K == 2) return z == 0 || z == 1;
  if (K > 2) return z >= 1 && z <= K;
  return true;
}

[[noreturn]] void stop_run(const std::string& line) {
  lst("(A)", line);
  vt_stop(line);
}

void start_block(const std::vector<int32_t>& IY, const std::vector<int32_t>& items,
                 const std::vector<int32_t>& continuous, int32_t OO, int32_t UU) {
  const int32_t N = pspe.NNN, ivb = pspe.IVB, nv = datraw.NRAWVR;
  const int32_t ivbb = ivb + (mulgrp.GINDEX != 0 ? 1 : 0) + (irtset.JFREQ != 0 ? 1 : 0);
  lst("(A)", " <GETCAT> --- START");
  lst("(' OO =',I3,' UU=',I3,' NMISS=',I9)", OO, UU, cpmode.NMISS);
  lst("(' NNN   =',I6,' IVBB=',I5)", N, ivbb);
  dbg_ints(" INDX   =", head(items, ivb), 4, 20);
  dbg_ints(" JNDX   =", head(continuous, tech2.NCONT), 4, 20);
  dbg_ints(" JITEMC =", first_of(irtpa2.JITEMC, nv), 4, 20);
  dbg_ints(" JPTYPE =", first_of(irtpa2.JPTYPE, nv), 4, 20);
  dbg_ints(" IVDIS =", first_of(polyto.IVDIS, nv), 4, 20);
  dbg_ints(" NIRTS =", first_of(irtset.NIRTS, irtcov.NICOVT), 4, 20);
  dbg_ints(" JCOVT =", first_of(irtcov.JCOVT, irtcov.NSCOVT), 4, 20);
  dbg_ints(" GCOVT =", first_of(irtcov.GCOVT, irtcov.NGCOVT), 4, 20);
  lst("(' JFREQ  =',I4)", irtset.JFREQ);
  lst("(' GINDEX =',I4)", mulgrp.GINDEX);
  const auto y = colref(IY, N);
  for (int32_t m = 1; m <= N; ++m) {
    if (m > 10 && m <= N - 10) continue;
    std::vector<int32_t> row;
    for (int32_t c = 1; c <= ivbb; ++c) row.push_back(y(m, c));
    dbg_ints(m <= 10 ? " DATA=" : "DATA=", row, 2, 40);
  }
}

// Brings JITEMC, JPTYPE and IVDIS from the order of the selected variables into
// item order (items, then the continuous variables).
void remap_tables(const std::vector<int32_t>& items, const std::vector<int32_t>& continuous) {
  const int32_t ivb = pspe.IVB, nc = tech2.NCONT, nv = datraw.NRAWVR;
  const int32_t total = std::min(ivb + nc, MAXITM);
  std::vector<int32_t> rk(total), rt(total), rv(total);
  for (int32_t i = 1; i <= total; ++i) {
    const int32_t col = i <= ivb ? items[i - 1] : continuous[i - ivb - 1];
    rk[i - 1] = irtpa2.JITEMC(i);
    rt[i - 1] = irtpa2.JPTYPE(i);
    rv[i - 1] = polyto.IVDIS(i);
    for (int32_t j = 1; j <= std::min(nv, MAXVAR); ++j) {
      if (polyto.IVDIS(j) != col) continue;
      rk[i - 1] = j <= MAXITM ? irtpa2.JITEMC(j) : 0;
      rt[i - 1] = j <= MAXITM ? irtpa2.JPTYPE(j) : 0;
      rv[i - 1] = col;
      break;
    }
  }
  for (int32_t i = 1; i <= total; ++i) {
    irtpa2.JITEMC(i) = rk[i - 1];
    irtpa2.JPTYPE(i) = rt[i - 1];
    polyto.IVDIS(i) = rv[i - 1];
  }
}

// Item i is a binary item of the MODEL section (types 11 to 14: 1PL, 2PL, 3PL,
// Rasch), whose response function knows only 0 and 1.
bool binary_type(int32_t i) {
  const int32_t t = i >= 1 && i <= MAXITM ? irtpa2.JPTYPE(i) : 0;
  return is_binary(item_kind_of(t));
}

// K and the shift s of item i from its distinct codes b (n of them), for the
// preset K of JITEMC(i); true when the item is a binary item with codes that a
// binary response function cannot tell apart (K and s are then as found).
bool item_categories(int32_t i, const std::vector<int32_t>& b, int32_t n, int32_t& K, int32_t& s) {
  K = irtpa2.JITEMC(i);
  s = 0;
  category_case(b, n, K, s);
  if (!binary_type(i)) return false;
  if (n > 2 || (K > 2 && irtpa2.JITEMC(i) != 0)) return true;
  if (n == 2) {
    // Any two codes of a binary item are its 0 and 1.
    K = 2;
    s = b[0];
  }
  return false;
}

// What an item with n codes adds to the run's category count MAXCAT: its K
// categories, empty ones included (codes 0, 1, 3, 4 are five categories, and
// so are codes 1..4 of an item whose K a MODEL count or an earlier replication
// preset to five), since the tables of the model, its start values and the
// polychoric stage hold K of every item. A preset K counts whatever the codes
// (codes beyond it are missing), so that every replication keeps the count,
// and the layout of the parameter tables, of the first. An item with fewer
// than two codes and no preset K counts its codes only (all its responses are
// in one category: a run of such items has nothing to estimate).
int32_t counted_categories(int32_t n, int32_t K, bool preset) {
  if (preset) return K;
  return n < 2 ? n : std::max(n, K);
}

// The most categories an item may have; the run refuses an item with more
// after the recoding, so no note is written for it.
constexpr int32_t MAX_ITEM_CATEGORIES = 10;

// A category of the item (0/1 of a binary item, 1..K of another) that no code
// reaches: the codes keep their gaps (1, 2, 4 are categories 1, 2 and 4 of 4), so
// the listing names the item and its empty categories.
void empty_category_note(int32_t v, const std::string& label, const std::vector<int32_t>& b, int32_t n, int32_t K,
                         int32_t s) {
  if (n < 1 || K < 2 || K > MAX_ITEM_CATEGORIES) return;
  const int32_t first = K == 2 ? 0 : 1, last = K == 2 ? 1 : K;
  std::vector<bool> hit(static_cast<std::size_t>(last + 1), false);
  for (int32_t k = 0; k < n; ++k) {
    // A binary item's largest code always ends as 1.
    const int32_t to = K == 2 && k == n - 1 ? 1 : b[static_cast<std::size_t>(k)] - s;
    if (to >= first && to <= last) hit[static_cast<std::size_t>(to)] = true;
  }
  std::string empty;
  int32_t count = 0;
  for (int32_t c = first; c <= last; ++c)
    if (!hit[static_cast<std::size_t>(c)]) {
      empty += " " + std::to_string(c);
      ++count;
    }
  if (count == 0) return;
  lst("(' *** NOTE *** ITEM',I4,1X,A10,' HAS NO RESPONSE IN ',A,A,' OF ITS CATEGORIES ',A,' TO ',A,'.')", v, label,
      count == 1 ? "CATEGORY" : "CATEGORIES", empty, std::to_string(first), std::to_string(last));
}

bool in_list(int32_t v, const int32_t* list, int32_t n, bool modulo = false) {
  for (int32_t k = 0; k < n; ++k)
    if ((modulo ? list[k] % 1000 : list[k]) == v) return true;
  return false;
}

// The responses read as missing because they hold an excluded code (OMIT=,
// RE=), counted in one note. Where an item's answers run up to just below an
// excluded code that it holds (codes 1 to 7 and 8 of a nine-point scale), the
// code is more likely an answer than a missing one: the note names that item
// and how to keep such codes.
void excluded_codes_note(const std::vector<int32_t>& items, std::string_view labels,
                         const std::vector<std::vector<int32_t>>& B, const std::vector<int32_t>& nb,
                         const std::vector<int32_t>& n_oo, const std::vector<int32_t>& n_uu, int32_t OO,
                         int32_t UU) {
  long long total = 0;
  int32_t held = 0, scale_item = 0, scale_code = 0;
  std::size_t scale_at = 0;
  for (std::size_t k = 0; k < n_oo.size(); ++k) {
    const int32_t here = n_oo[k] + n_uu[k];
    if (here == 0) continue;
    total += here;
    ++held;
    if (scale_item != 0 || nb[k] < 2) continue;
    const int32_t top = B[k][static_cast<std::size_t>(nb[k] - 1)];
    for (const auto& [code, count] : {std::pair{UU, n_uu[k]}, std::pair{OO, n_oo[k]}}) {
      if (count > 0 && top == code - 1 && scale_item == 0) {
        scale_item = items[k];
        scale_code = code;
        scale_at = k;
      }
    }
  }
  if (total == 0) return;
  lst_text("");
  lst_text(" *** NOTE *** " + std::to_string(total) + (total == 1 ? " RESPONSE IN " : " RESPONSES IN ") +
           std::to_string(held) + (held == 1 ? " ITEM" : " ITEMS") + (total == 1 ? " HOLDS" : " HOLD") +
           " AN EXCLUDED CODE, " + std::to_string(OO) + " (OMIT=) OR " + std::to_string(UU) + " (RE=), AND " +
           (total == 1 ? "IS" : "ARE") + " READ AS MISSING.");
  if (scale_item == 0) return;
  std::string name(label10(labels, scale_item));
  name.erase(name.find_last_not_of(' ') + 1);
  lst_text("              " + name + " ANSWERS " + std::to_string(B[scale_at][0]) + " TO " +
           std::to_string(scale_code - 1) + " AND HOLDS " + std::to_string(scale_code) + ": IF " +
           std::to_string(std::min(OO, UU)) + " AND " + std::to_string(std::max(OO, UU)) +
           " ARE ANSWERS OF THE SCALE, SET OMIT= AND");
  lst_text("              RE= TO CODES THE DATA DO NOT USE (OMIT=99; RE=98;).");
}

// What makes a value of a column one of its codes: below NMISS, no excluded
// code (when skip_excluded), and no 999 marker (unless keep999).
struct CodeRule {
  int32_t nmiss, oo, uu;
  bool skip_excluded, keep999;
};

// The general path of column_codes: every code through the list's own search.
bool column_codes_listed(const int32_t* col, int32_t N, const CodeRule& rule, std::vector<int32_t>& list,
                         int32_t& n, int32_t cap) {
  // Small codes already in the list are known at a glance (most columns hold
  // only such codes); any other code goes to the list's own search.
  constexpr int32_t SMALL = 256;
  bool listed[SMALL] = {};
  for (int32_t m = 0; m < N; ++m) {
    const int32_t v = col[m];
    if (v >= rule.nmiss) continue;
    if (rule.skip_excluded && (v == rule.oo || v == rule.uu)) continue;
    if (!rule.keep999 && v == MISSING_RESPONSE) continue;
    const bool small = v >= 0 && v < SMALL;
    if (small && listed[v]) continue;
    if (n == cap && !std::binary_search(list.begin(), list.begin() + n, v)) return false;
    insort(list.data(), v, n);
    if (small) listed[v] = true;
  }
  return true;
}

// The distinct codes of the N values at col in ascending order (list, n of
// them); false when there are more than cap (at least 2). Most columns hold a
// few small codes: one branch-free pass finds the smallest and the largest,
// which are all the codes when they differ by at most one; codes within 0..63
// take a second pass that marks them in a bit set; any other column goes
// through the general search. With a writable column (T = int32_t; for a rule
// that takes 999 for no code) every value that is no code becomes 999, as the
// recoding would (a pass only when the first found such a value other than
// 999): the column is then recoded already when its codes keep their values.
template <class T>
bool column_codes(T* col, int32_t N, const CodeRule& rule, std::vector<int32_t>& list, int32_t& n, int32_t cap) {
  n = 0;
  // Filled in place when it has room (no allocation on a worker thread).
  const std::size_t room = static_cast<std::size_t>(cap) + 1;
  if (list.size() < room) list.resize(room);
  std::fill(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(room), 0);
  // A value that is not left out is compared with NMISS instead, which is no
  // code anyway, so that every value takes the same four comparisons.
  const int32_t nmiss = rule.nmiss, oo = rule.skip_excluded ? rule.oo : nmiss,
                uu = rule.skip_excluded ? rule.uu : nmiss, marker = rule.keep999 ? nmiss : MISSING_RESPONSE;
  // All ones for a code, else 0 (as integers, so that the loops vectorise).
  auto code_mask = [=](int32_t v) {
    return -static_cast<int32_t>((v < nmiss) & (v != oo) & (v != uu) & (v != marker));
  };
  int32_t lo = INT32_MAX, hi = INT32_MIN, other = 0;  // other: a value no code and no 999
  for (int32_t m = 0; m < N; ++m) {
    const int32_t v = col[m], code = code_mask(v);
    const int32_t vlo = (v & code) | (INT32_MAX & ~code), vhi = (v & code) | (INT32_MIN & ~code);
    lo = lo < vlo ? lo : vlo;
    hi = hi > vhi ? hi : vhi;
    other |= ~code & -static_cast<int32_t>(v != MISSING_RESPONSE);
  }
  if constexpr (!std::is_const_v<T>) {
    if (other)
      for (int32_t m = 0; m < N; ++m) {
        const int32_t v = col[m], code = code_mask(v);
        col[m] = (v & code) | (MISSING_RESPONSE & ~code);
      }
  }
  if (lo > hi) return true;  // no code at all
  if (static_cast<int64_t>(hi) - lo <= 1) {
    list[n++] = lo;
    if (hi != lo) list[n++] = hi;
    return true;
  }
  if (lo >= 0 && hi < 64) {
    uint64_t seen = 0;
    for (int32_t m = 0; m < N; ++m) {
      const int32_t v = col[m];
      seen |= static_cast<uint64_t>(code_mask(v) & 1) << (v & 63);
    }
    for (int32_t v = 0; v < 64; ++v)
      if ((seen >> v) & 1U) {
        if (n == cap) return false;
        list[n++] = v;
      }
    return true;
  }
  return column_codes_listed(col, N, rule, list, n, cap);
}

// The distinct codes below NMISS of column c (999 kept when keep999), the
// excluded codes left out; false when there are more than the table holds.
bool collect_codes(const std::vector<int32_t>& IY, int32_t c, std::vector<int32_t>& list, int32_t& n,
                   int32_t cap, bool skip_excluded, bool keep999) {
  const int32_t N = pspe.NNN;
  const CodeRule rule{cpmode.NMISS, excluded_code(adfnul.EXCOD1), excluded_code(adfnul.EXCOD2), skip_excluded,
                      keep999};
  const int32_t* col = IY.data() + static_cast<std::size_t>(c - 1) * std::max(N, 0);
  return column_codes(col, N, rule, list, n, cap);
}

// Recodes the N responses at col of an item with K categories and shift s
// whose codes are b (n of them, ascending; top the largest), where every value
// that is no code (missing, excluded, 999) is 999 already: codes that end
// outside the item's categories become 999 as well; returns how many did so.
// When every code keeps a category as code - s, a branch-free pass does it (or
// none when s is 0); with codes within 0..63 a table of the codes' new values;
// otherwise the rule case by case.
int32_t recode_column(int32_t* col, int32_t N, const CodeRule& rule, int32_t K, int32_t s,
                      const std::vector<int32_t>& b, int32_t n) {
  const int32_t top = n > 0 ? b[static_cast<std::size_t>(n - 1)] : 0;
  const int32_t nmiss = rule.nmiss, oo = rule.oo, uu = rule.uu;
  auto value_of = [=](int32_t r) { return K == 2 && r == top ? 1 : r - s; };
  bool shifted = true, small = true;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t c = b[static_cast<std::size_t>(k)];
    const int32_t z = value_of(c);
    shifted = shifted && is_category(z, K) && z == c - s;
    small = small && c >= 0 && c < 64;
  }
  if (shifted) {
    if (s == 0) return 0;
    const uint32_t us = static_cast<uint32_t>(s);
    for (int32_t m = 0; m < N; ++m) {
      const int32_t r = col[m];
      col[m] = r == MISSING_RESPONSE ? r : static_cast<int32_t>(static_cast<uint32_t>(r) - us);
    }
    return 0;
  }
  if (small) {
    // Values within 0..63 that are no code do not occur as responses that
    // count: they are missing, excluded or at least NMISS, so 999 as well.
    int32_t to[64];
    uint8_t lost_code[64] = {};
    std::fill(to, to + 64, MISSING_RESPONSE);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t c = b[static_cast<std::size_t>(k)];
      const int32_t z = value_of(c);
      if (is_category(z, K))
        to[c] = z;
      else
        lost_code[c] = 1;
    }
    int32_t lost = 0;
    for (int32_t m = 0; m < N; ++m) {
      const uint32_t r = static_cast<uint32_t>(col[m]);
      const bool in = r < 64;
      lost += in ? lost_code[r & 63] : 0;
      col[m] = in ? to[r & 63] : MISSING_RESPONSE;
    }
    return lost;
  }
  int32_t lost = 0;
  for (int32_t m = 0; m < N; ++m) {
    const int32_t r = col[m];
    const bool missing = r >= nmiss || r == MISSING_RESPONSE || r == oo || r == uu;
    const int32_t z = value_of(r);
    const bool outside = !missing && !is_category(z, K);
    lost += outside;
    col[m] = missing || outside ? MISSING_RESPONSE : z;
  }
  return lost;
}

}  // namespace

void getcat(std::vector<int32_t>& IY, const std::vector<int32_t>& items,
            const std::vector<int32_t>& continuous, std::vector<int32_t>& codes,
            std::vector<int32_t>& shift, std::string_view labels, std::vector<ItemStats>* stats) {
  const int32_t N = std::max(pspe.NNN, 0), ivb = pspe.IVB, nv = datraw.NRAWVR;
  if (ivb > MAXITM) stop_run(" *** ERROR *** MORE THAN 200 ITEMS CANNOT BE RECODED.  PROGRAM STOPPED");
  const auto y = colref(IY, N);

  // 1.
  mulgrp.NGRP = 1;
  irtsta.MAXCAT = 0;
  const int32_t OO = excluded_code(adfnul.EXCOD1), UU = excluded_code(adfnul.EXCOD2);
  codes.assign(MAXCODES, 0);
  // 2.
  if (print.IDEBUG >= 1) start_block(IY, items, continuous, OO, UU);
  // 3.
  if (tech2.NCONT > 0) remap_tables(items, continuous);
  // 4.
  const int32_t nshift = ivb + (mulgrp.GINDEX != 0 ? 1 : 0) + (irtset.JFREQ != 0 ? 1 : 0);
  if (shift.size() < static_cast<std::size_t>(std::max(nshift, nv)))
    shift.resize(static_cast<std::size_t>(std::max(nshift, nv)), 0);
  std::fill(shift.begin(), shift.begin() + nshift, 0);
  lst("(/)");

  // 5. The distinct valid codes of every item first, so that every faulty item
  // is reported before the run ends.
  enum class Kind { Item, Skip, Covariate };
  std::vector<Kind> kind(static_cast<std::size_t>(ivb), Kind::Item);
  std::vector<std::vector<int32_t>> B(static_cast<std::size_t>(ivb));
  std::vector<int32_t> nb(static_cast<std::size_t>(ivb), 0);
  bool bad = false;
  for (int32_t i = 1; i <= ivb; ++i) {
    const int32_t v = items[i - 1];
    auto& k = kind[i - 1];
    if (irtset.JFREQ > 0 && v == irtset.JFREQ)
      k = Kind::Skip;
    else if (in_list(v, irtset.NIRTS.data(), std::min(irtcov.NICOVT, 7)) ||
             in_list(v, irtcov.JCOVT.data(), std::min(irtcov.NSCOVT, 10)))
      k = Kind::Covariate;
    else if (in_list(v, irtcov.GCOVT.data(), std::min(irtcov.NGCOVT, 10), true))
      k = Kind::Skip;
  }
  // The item columns on the threads, a column a block: an item column's codes,
  // then, when they fit the table and none is negative, its recoding: missing
  // values, excluded codes and codes that end outside the item's categories
  // become 999, the valid codes are shifted. Then, when asked for, the column's
  // item statistics, while it is in the core's cache. Then the reports in item
  // order: a faulty item ends the run after all are listed, and the recoded
  // columns are then never read.
  std::vector<uint8_t> fits(static_cast<std::size_t>(ivb), 1);
  for (auto& b : B) b.resize(MAXCODES + 1);  // the blocks allocate nothing
  std::vector<int32_t> nlost(static_cast<std::size_t>(ivb), 0);
  // The responses of each item that hold the first and the second excluded code.
  std::vector<int32_t> n_oo(static_cast<std::size_t>(ivb), 0), n_uu(static_cast<std::size_t>(ivb), 0);
  const CodeRule item_rule{cpmode.NMISS, OO, UU, true, false};
  CaseWeights weights;
  if (stats) {
    stats->assign(static_cast<std::size_t>(std::max(ivb, 0)), ItemStats{});
    weights = case_weights(irtset.JFREQ != 0 && N > 0 ? IY.data() + static_cast<std::size_t>(ivb) * N : nullptr, N);
  }
  run_blocks(ivb, [&](int c, int) {
    const std::size_t k = static_cast<std::size_t>(c);
    int32_t* col = IY.data() + k * static_cast<std::size_t>(N);
    if (kind[k] == Kind::Item) {
      const auto& b = B[k];
      if (OO < cpmode.NMISS || UU < cpmode.NMISS) {
        int32_t a = 0, u = 0;
        for (int32_t m = 0; m < N; ++m) {
          a += col[m] == OO ? 1 : 0;
          u += col[m] == UU ? 1 : 0;
        }
        n_oo[k] = OO < cpmode.NMISS ? a : 0;
        n_uu[k] = UU < cpmode.NMISS && UU != OO ? u : 0;
      }
      fits[k] = column_codes(col, N, item_rule, B[k], nb[k], MAXCODES);
      if (!fits[k] || (nb[k] > 0 && b[0] < 0) || N <= 0) return;
      int32_t K = 0, s = 0;
      item_categories(c + 1, b, nb[k], K, s);
      nlost[k] = recode_column(col, N, item_rule, K, s, b, nb[k]);
    }
    if (stats) (*stats)[k] = item_stats(col, N, cpmode.NMISS, weights);
  });
  for (int32_t i = 1; i <= ivb; ++i) {
    const int32_t v = items[i - 1];
    if (kind[i - 1] != Kind::Item) continue;
    if (!fits[static_cast<std::size_t>(i - 1)]) {
      lst("(' *** ERROR *** ITEM',I4,1X,A10,' HAS MORE THAN',I3,' DIFFERENT RESPONSE CODES')", v,
          label10(labels, v), MAXCODES);
      bad = true;
    } else if (nb[i - 1] > 0 && B[i - 1][0] < 0) {
      lst("(' *** ERROR *** ITEM',I4,1X,A10,' HAS THE NEGATIVE RESPONSE CODE',I11)", v,
          label10(labels, v), B[i - 1][0]);
      bad = true;
    }
  }
  if (bad) stop_run(" *** ERROR *** INVALID RESPONSE CODES IN THE DATA.  PROGRAM STOPPED");

  bool binary_codes = false;  // a binary item with more than two codes
  for (int32_t i = 1; i <= ivb; ++i) {
    const int32_t v = items[i - 1];
    if (kind[i - 1] == Kind::Covariate) irtpa2.JITEMC(i) = -1;
    if (kind[i - 1] != Kind::Item) continue;
    const auto& b = B[i - 1];
    const int32_t n = nb[i - 1];
    std::fill(codes.begin(), codes.begin() + 20, 0);
    std::copy(b.begin(), b.begin() + n, codes.begin());

    int32_t K = 0, s = 0;
    const bool preset = irtpa2.JITEMC(i) != 0;
    if (item_categories(i, b, n, K, s)) {
      // A binary response function cannot tell these codes apart.
      std::string list;
      for (int32_t k = 0; k < n; ++k) list += " " + std::to_string(b[k]);
      lst("(' *** ERROR *** ITEM',I4,1X,A10,' IS A BINARY ITEM BUT HAS',I3,' RESPONSE CODES:',A)", v,
          label10(labels, v), n, list);
      error.KILL += 1;
      binary_codes = true;
    }
    irtpa2.JITEMC(i) = K;
    shift[i - 1] = s;

    // The conversion line.
    std::vector<int32_t> to;
    if (n == 1) {
      for (int32_t k = 0; k < K; ++k) to.push_back(k);
    } else if (n > 1 && K == 2 && (s != 0 || b[n - 1] != 1)) {
      to = {0, 1};
    } else if (n > 1 && K > 2 && s != 0) {
      for (int32_t k = 1; k <= K; ++k) to.push_back(k);
    }
    if (!to.empty()) {
      // Codes and values take 2 columns each, or one more than the widest
      // after the first needs, so that codes of two digits stay apart.
      auto width = [](const std::vector<int32_t>& x, std::size_t n) {
        std::size_t w = 2;
        for (std::size_t k = 0; k < n; ++k) w = std::max(w, std::to_string(x[k]).size() + (k > 0 ? 1 : 0));
        return "I" + std::to_string(w);
      };
      const std::string catfmt = "(2X,'ITEM',I4,1X,A10,' RESPONSE '," + std::to_string(n) +
                                 width(b, static_cast<std::size_t>(n)) + ",' HAVE BEEN CONVERTED TO'," +
                                 std::to_string(to.size()) + width(to, to.size()) + ")";
      lst(catfmt, v, label10(labels, v), head(b, n), to);
    }
    irtsta.MAXCAT = std::max(irtsta.MAXCAT, counted_categories(n, K, preset));
    empty_category_note(v, label10(labels, v), b, n, K, s);

    const int32_t lost = nlost[static_cast<std::size_t>(i - 1)];
    if (lost > 0)
      lst("(' *** WARNING *** ITEM',I4,1X,A10,I8,' RESPONSES ARE NO CATEGORY OF THE ITEM',"
          "' AND ARE TREATED AS MISSING')",
          v, label10(labels, v), lost);
  }
  // The fix, said once under the items named.
  if (binary_codes)
    lst_text("               A BINARY ITEM TAKES TWO CODES: NAME ITEMS OF MORE CODES IN GRADED=, GP=, RS= OR NR=.");
  excluded_codes_note(items, labels, B, nb, n_oo, n_uu, OO, UU);
  if (print.IDEBUG >= 1) {
    lst("(' MAX CATEGORY=',I6)", irtsta.MAXCAT);
    dbg_ints(" #CAT ", first_of(irtpa2.JITEMC, nv), 3, 40);
  }

  // 6. Codes of the group covariates.
  if (irtcov.NGCOVT > 0) {
    const int32_t ng = std::min(irtcov.NGCOVT, 10);
    std::vector<int32_t> g;
    int32_t n = 0;
    bool matched = false;
    for (int32_t i = 1; i <= ivb; ++i) {
      if (!in_list(items[i - 1], irtcov.GCOVT.data(), ng, true)) continue;
      matched = true;
      // The excluded codes are item responses' (omitted, not reached): a group
      // covariate's 8 or 9 is a level like any other, as the likelihood ranks it.
      if (!collect_codes(IY, i, g, n, MAXGCODES, false, true))
        stop_run(" *** ERROR *** MORE THAN 300 DIFFERENT GROUP COVARIATE CODES.  PROGRAM STOPPED");
      if (print.IDEBUG >= 2) dbg_ints(" GROUP INDEX=", head(g, n), 3, 10);
    }
    if (matched) {
      for (int32_t k = 1; k <= n; ++k) mulgrp.GCODE(k) = g[k - 1];
      irtcov.GCOVT(ng) = irtcov.GCOVT(ng) % 1000 + 1000 * n;
    }
  }

  // 7. The category code list counts from 1 for polytomous items coded from 0.
  if (codes[0] == 0 && irtsta.MAXCAT > 2)
    for (int32_t k = 0; k < std::min(irtsta.MAXCAT, MAXCODES); ++k) ++codes[k];

  // 8.
  if (print.IDEBUG >= 2) {
    std::vector<int32_t> gc = first_of(irtcov.GCOVT, irtcov.NGCOVT);
    lst("(' GCOVT =',5I6:/(8X,5I6))", gc);
    for (int32_t m = 1; m <= N; ++m) {
      if (m > 20 && m <= N - 20) continue;
      std::vector<int32_t> row;
      for (int32_t c = 1; c <= ivb; ++c) row.push_back(y(m, c));
      dbg_ints(m <= 20 ? " DATA=" : "DATA=", row, 2, 40);
    }
  }

  // 9. Group codes: every code below NMISS of the grouping column.
  if (mulgrp.GINDEX > 0) {
    if (print.IDEBUG >= 1) lst("(//' GETTING GROUP CODES')");
    std::vector<int32_t> g;
    int32_t n = 0;
    if (!collect_codes(IY, ivb + 2, g, n, MAXGCODES, false, true))
      stop_run(" *** ERROR *** MORE THAN 300 DIFFERENT GROUP CODES IN THE DATA.  PROGRAM STOPPED");
    mulgrp.NGRP = n;
    mulgrp.GCODE.fill(0);
    for (int32_t k = 1; k <= n; ++k) mulgrp.GCODE(k) = g[k - 1];
  }

  // 10.
  if (print.IDEBUG >= 1) {
    dbg_ints("GROUP CODES=", first_of(mulgrp.GCODE, mulgrp.NGRP), 3, 8);
    lst("('# OF GROUPS=',I2)", mulgrp.NGRP);
    dbg_ints("INDX   =", head(items, ivb), 4, 20);
    dbg_ints("JITEMC =", first_of(irtpa2.JITEMC, ivb + tech2.NCONT), 4, 20);
    dbg_ints("JPTYPE =", first_of(irtpa2.JPTYPE, ivb + tech2.NCONT), 4, 20);
  }
}

int32_t drop_unanswered_items(std::vector<int32_t>& IY, std::vector<int32_t>& items,
                              std::vector<int32_t>& shift, std::string_view labels) {
  const int32_t N = std::max(pspe.NNN, 0);
  int32_t ivb = std::clamp(pspe.IVB, 0, MAXITM);
  const int32_t ncol = ivb + 2;  // items, frequency, group code
  if (IY.size() < static_cast<std::size_t>(ncol) * N) return 0;
  const auto y = colref(IY, N);
  int32_t dropped = 0;
  for (int32_t i = 1; i <= ivb;) {
    const int32_t v = items[static_cast<std::size_t>(i - 1)];
    bool item = !(irtset.JFREQ > 0 && v == irtset.JFREQ) && irtpa2.JITEMC(i) != -1 &&
                !in_list(v, irtcov.GCOVT.data(), std::min(irtcov.NGCOVT, 10), true);
    for (int32_t m = 1; m <= N && item; ++m) item = y(m, i) == MISSING_RESPONSE;
    if (!item) {
      ++i;
      continue;
    }
    if (tech2.NCONT > 0 || mlirtc.MLEVEL > 0) {
      // The item tables of these runs are not in item order: the item stays,
      // and the warning says so.
      lst("(' *** WARNING *** ITEM',I4,1X,A10,' HAS NO VALID RESPONSE.')", v, label10(labels, v));
      ++i;
      continue;
    }
    lst("(' *** WARNING *** ITEM',I4,1X,A10,' HAS NO VALID RESPONSE AND IS DROPPED FROM THE MODEL.')", v,
        label10(labels, v));
    // The item's column leaves the case matrix; the frequency and group columns move up.
    for (int32_t c = i; c < ncol; ++c)
      for (int32_t m = 1; m <= N; ++m) y(m, c) = y(m, c + 1);
    items.erase(items.begin() + (i - 1));
    items.push_back(0);
    if (static_cast<int32_t>(shift.size()) >= i) {
      shift.erase(shift.begin() + (i - 1));
      shift.push_back(0);
    }
    // The item tables and the pattern rows of the later items move up one place.
    for (int32_t k = i; k < ivb; ++k) {
      irtpa2.JITEMC(k) = irtpa2.JITEMC(k + 1);
      irtpa2.JPTYPE(k) = irtpa2.JPTYPE(k + 1);
      polyto.IVDIS(k) = polyto.IVDIS(k + 1);
      for (int32_t sl = 1; sl <= MAXSLT; ++sl) irtpat.IPAT(k, sl) = irtpat.IPAT(k + 1, sl);
    }
    irtpa2.JITEMC(ivb) = 0;
    irtpa2.JPTYPE(ivb) = -1;
    polyto.IVDIS(ivb) = 0;
    for (int32_t sl = 1; sl <= MAXSLT; ++sl) irtpat.IPAT(ivb, sl) = 0;
    --ivb;
    ++dropped;
  }
  pspe.IVB = ivb;
  return dropped;
}

}  // namespace vt
