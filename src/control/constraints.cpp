// The CONSTRAINTS section: each statement fixes item parameters at a value or
// makes them equal, across items, groups or both. The statements become packed
// elements and constraint values in the two tables of control/constraints.h.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "control/run_end.h"
#include "control/constraints.h"
#include "control/errprint.h"
#include "control/scanners.h"
#include "control/sections.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "model/irt_model.h"
#include "model/param_domain.h"

namespace vt {
namespace {

// One element of a statement, e.g. G1$1-3A1 or GX$XB2.
struct Element {
  int32_t g1 = 1, g2 = 1;   // groups
  bool gx = false;          // all groups
  int32_t m1 = 1, m2 = 1;   // item (variable) numbers
  bool allitems = false;    // $X
  int32_t t = 0, p = 0;     // parameter letter type and index
  int32_t nitems() const { return std::max(0, m2 - m1 + 1); }
};

// An input error of this section: the statement is echoed with the message.
void conerr(std::string_view stmt, int32_t n, const char* msg) {
  error.KILL = 1;
  errecho(stmt, n);
  lst("(15X,'ERROR: ',A)", msg);
}

int32_t letter_type(char ch) {
  switch (ch) {
    case 'A': return 1;
    case 'B': return 2;
    case 'C': return 3;
    case 'S': return 4;
    default: return 0;
  }
}

// Entries of the selected-variable table that are searched.
int32_t ivdis_span() {
  return std::clamp<int32_t>(std::max(datraw.NRAWVR, pspe.IVB), 0, MAXVAR);
}

// The variable number of item idx of $X: the idx-th selected variable.
int32_t nth_selected(int32_t idx) {
  int32_t seen = 0;
  for (int32_t j = 1; j <= ivdis_span(); ++j) {
    if (polyto.IVDIS(j) != 0 && ++seen == idx) return polyto.IVDIS(j);
  }
  return 0;
}

// v when variable v is selected, else 0.
int32_t selected(int32_t v) {
  for (int32_t j = 1; j <= ivdis_span(); ++j)
    if (polyto.IVDIS(j) == v) return v;
  return 0;
}

// Whether the item of variable v has a slope its kind shares with every item
// of that kind (the one slope of 1P items).
bool common_slope(int32_t v) {
  const int32_t ni = std::clamp<int32_t>(pspe.IVB, 0, MAXITM);
  for (int32_t i = 1; i <= std::min(ni, ivdis_span()); ++i)
    if (polyto.IVDIS(i) == v) return kind_info(item_kind_of(irtpa2.JPTYPE(i))).slope == SlopeRule::common;
  return false;
}

bool model_has_rating_scale() {
  const int32_t ni = std::clamp<int32_t>(pspe.IVB, 0, MAXITM);
  for (int32_t i = 1; i <= ni; ++i)
    if (item_kind_of(irtpa2.JPTYPE(i)) == ItemKind::rating_scale) return true;
  return false;
}

// Reads one element from its token (the element's text with a '.' before every
// parameter letter, ended by ';'). Reports through getval and the listing.
Element read_element(const std::string& tok) {
  Element e;
  const int32_t n = static_cast<int32_t>(tok.size());
  int32_t pg = 0, pd = 0, pabc = 0, ps = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const char ch = tok[k - 1];
    if (ch == 'G') pg = k;
    else if (ch == '$') pd = k;
    else if (ch == 'A' || ch == 'B' || ch == 'C') pabc = k;
    else if (ch == 'S') ps = k;
  }
  auto at = [&](int32_t k) { return (k >= 1 && k <= n) ? tok[k - 1] : ' '; };
  int32_t ival = 0, status = 0;
  double frac = 0.0;

  // Groups.
  if (pg > 0 && at(pg + 1) == 'X') {
    e.gx = true;
    e.g1 = 1;
    e.g2 = std::max<int32_t>(mulgrp.NGRP, 1);
  } else if (pg > 0) {
    int32_t pos = pg + 1;
    getval(pos, n, ival, frac, tok, status, '$', '.', ';', 2);
    e.g1 = e.g2 = ival;
  }

  // A rating-scale model takes constraints on a, b or c for all items only.
  if (pd > 0 && pabc > 0 && at(pd + 1) != 'X' && model_has_rating_scale()) {
    lst("(/4X,A)",
        "RSM REQUIRES GLOBAL VARIABLE CONSTRAINTS, THE CONSTRAINT IS INCORRECT.  TRY TO USE \"$X\"");
    stop_on_input_errors();
  }

  // Items.
  // A missing "$" or parameter letter would constrain a parameter the
  // statement does not name: both are input errors.
  if (pd == 0) {
    lst("(A)", " *** ERROR, NO \"$\" CHARACTER FOUND");
    error.KILL = std::max(error.KILL, 1);
  } else if (at(pd + 1) == 'X') {
    e.allitems = true;
    e.m1 = 1;
    e.m2 = pspe.IVB;
  } else {
    int32_t pos = pd + 1;
    getval(pos, n, ival, frac, tok, status, '-', '.', ';', 2);
    e.m1 = e.m2 = ival;
    if (status == ST_FIRST) {
      pos += 1;
      getval(pos, n, ival, frac, tok, status, '-', '.', ';', 2);
      e.m2 = ival;
    }
  }

  // Parameter.
  if (pabc == 0 && ps == 0) {
    lst("(A)", " *** ERROR, Parameter character is not one of A, B, C, or S characters");
    error.KILL = std::max(error.KILL, 1);
  } else {
    int32_t pos = (pabc > 0 ? pabc : ps) + 1;
    getval(pos, n, ival, frac, tok, status, '.', '-', ';', 2);
    e.p = ival;
    e.t = letter_type(at(std::max(pabc, ps)));
  }
  return e;
}

// The element texts of a statement: the part before the value (or the whole
// statement for an equality list) split at '='.
std::vector<std::string> split_elements(std::string_view st, int32_t last) {
  std::vector<std::string> out(1);
  for (int32_t k = 1; k <= last; ++k) {
    const char ch = st[k - 1];
    if (ch == '=') out.emplace_back();
    else if (ch != ';') out.back().push_back(ch);
  }
  return out;
}

// A '.' before every parameter letter that does not already follow one, and
// the ';' that ends the scans.
std::string make_token(const std::string& el) {
  std::string tok;
  for (char ch : el) {
    if (letter_type(ch) != 0 && (tok.empty() || tok.back() != '.')) tok.push_back('.');
    tok.push_back(ch);
  }
  tok.push_back(';');
  return tok;
}

// The parameters the statements have named so far, merged into classes of
// constraint numbers (parameters named in two statements are one parameter),
// with the value at which a class is fixed.
class ConstraintClasses {
 public:
  // Constraint k names the parameter (group, letter, index, variable), fixing
  // it at value when fixed. Returns false when that joins two classes fixed at
  // different values (a statement that cannot be honoured).
  bool name(int32_t k, int32_t g, int32_t t, int32_t p, int32_t var, bool fixed, float value) {
    grow(k);
    // An element without a variable of the run or without a parameter letter
    // names no parameter (the pattern builder ignores it).
    if (var <= 0 || t <= 0) return true;
    if (fixed) join_value(k, value);
    // One group: every element names a parameter of that group. The lower
    // asymptote has one index.
    // The slopes of items whose kind shares one slope (1P) are one parameter:
    // fixing two of them is fixing that one.
    const int32_t who = t == 1 && common_slope(var) ? 0 : var;
    const Key key{std::max<int32_t>(mulgrp.NGRP, 1) > 1 ? g : 1, t, t == 3 ? 1 : p, who};
    const auto [it, fresh] = owner_.try_emplace(key, k);
    if (fresh) return true;
    const int32_t a = root(k), b = root(it->second);
    if (a == b) return true;
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    up_[hi] = lo;
    if (!has_[hi]) return true;
    return join_value(lo, value_[hi]);
  }

 private:
  using Key = std::tuple<int32_t, int32_t, int32_t, int32_t>;
  std::map<Key, int32_t> owner_;
  std::vector<int32_t> up_;
  std::vector<float> value_;
  std::vector<char> has_;

  void grow(int32_t k) {
    while (static_cast<int32_t>(up_.size()) <= k) {
      up_.push_back(static_cast<int32_t>(up_.size()));
      value_.push_back(0.0f);
      has_.push_back(0);
    }
  }
  int32_t root(int32_t k) {
    while (up_[k] != k) k = up_[k] = up_[up_[k]];
    return k;
  }
  bool join_value(int32_t k, float v) {
    const int32_t r = root(k);
    if (has_[r]) return value_[r] == v;
    has_[r] = 1;
    value_[r] = v;
    return true;
  }
};

void debug_line(int32_t is, std::string_view st) {
  const int32_t n = static_cast<int32_t>(st.size());
  lst("('<SUBCON> LINE ',I2,2X,A)", is, std::string(st.substr(0, 60)));
  for (int32_t k = 60; k < n; k += 60) lst("(18X,A)", std::string(st.substr(k, 60)));
  lst("('LOOP 400')");
}

}  // namespace

void subcon(int32_t nstmt, const int32_t* len, const char* text, const char*, int32_t* con1,
            float* con2) {
  auto iconel = [con1](int32_t w) -> int32_t& { return con1[w - 1]; };
  auto conval = [con2](int32_t k) -> float& { return con2[k - 1]; };
  int32_t k = 0;      // last constraint number used
  int32_t npair = 2;  // last pair of the element table in use
  bool full_el = false, full_val = false;
  ConstraintClasses classes;
  const char* t = text;
  for (int32_t is = 1; is <= nstmt; ++is) {
    const int32_t n = len[is - 1];
    const std::string_view st(t, static_cast<std::size_t>(std::max(n, 0)));
    t += std::max(n, 0);
    if (n <= 0) continue;
    if (print.IDEBUG == 1) debug_line(is, st);
    const int32_t kfirst = k + 1;

    // The value after the last '=': fixed (ended by ';'), a start value of
    // equal parameters (ended by '*'), or an equality list.
    int32_t leq = 0;
    for (int32_t j = 1; j <= n; ++j)
      if (st[j - 1] == '=') leq = j;
    bool eqlist = st.find('$', static_cast<std::size_t>(leq)) != std::string_view::npos;
    int32_t sign = 1;
    float value = CON_NOVALUE;
    double written = 0.0;  // the value as read, before it is stored in single precision
    bool has_value = false;
    if (!eqlist) {
      int32_t pos = leq + 1, ival = 0, status = 0;
      double frac = 0.0;
      getval(pos, n, ival, frac, st, status, '-', '*', ';', 0);
      if (status == ST_END || status == ST_SECOND) {
        sign = (status == ST_END) ? -1 : 1;
        value = static_cast<float>(ival) + static_cast<float>(frac);
        written = static_cast<double>(ival) + frac;
        has_value = true;
      } else if (status == ST_NAME) {
        eqlist = true;
      }
    }

    // Read every element; the statement is produced only when they agree.
    std::vector<Element> els;
    bool bad = false;
    int32_t el_no = 0;
    for (const auto& el : split_elements(st, eqlist ? n : leq - 1)) {
      const std::string tok = make_token(el);
      ++el_no;
      if (print.IDEBUG > 0) lst("(9X,'TOKEN',I2,'=',A)", el_no, tok.substr(0, tok.size() - 1));
      els.push_back(read_element(tok));
      const Element& e = els.back();
      if (print.IDEBUG == 1) {
        lst("(' ITEM  =',2I5,' PARAM =',2I5,' GROUP =',2I5)", e.m1, e.m2, e.t, e.p, e.g1, e.g2);
        lst("(A)", e.gx ? " GLOBAL CONSTRAINTS" : " NON-GLOBAL CONSTRAINTS");
      }
    }
    int32_t nitem = els.front().nitems();
    int32_t need = 0;
    for (const auto& e : els) {
      const char* msg = nullptr;
      if (!e.allitems && e.m2 < e.m1) {
        glberr(10, 0, st, n);
        bad = true;
      } else if (e.nitems() != nitem) {
        msg = "THE ELEMENTS OF A CONSTRAINT MUST COVER THE SAME NUMBER OF ITEMS.";
      } else if (e.g2 > 99) {
        msg = "A GROUP NUMBER IN A CONSTRAINT MAY NOT EXCEED 99.";
      } else if (e.p > 99) {
        msg = "A PARAMETER INDEX IN A CONSTRAINT MAY NOT EXCEED 99.";
      } else if (e.m2 > 999) {
        msg = "A VARIABLE NUMBER IN A CONSTRAINT MAY NOT EXCEED 999.";
      }
      if (msg != nullptr) {
        conerr(st, n, msg);
        bad = true;
      }
      // Items are named by their variables' columns: one that is no variable
      // of the run (item 11 of 10) names no parameter.
      for (int32_t m = e.m1; !bad && !e.allitems && m <= e.m2; ++m)
        if (selected(m) == 0) {
          const std::string what = "VARIABLE " + std::to_string(m) + " OF THIS STATEMENT IS NO VARIABLE OF THE MODEL" +
                                   " (ITEMS ARE NAMED BY THEIR COLUMNS IN THE DATA).";
          conerr(st, n, what.c_str());
          bad = true;
        }
      if (bad) break;
      need += e.nitems() * std::max(0, e.g2 - e.g1 + 1);
    }
    // A value at which parameters are held, or from which they start, lies
    // in the range of every parameter the statement names.
    for (const auto& e : els) {
      if (bad || !has_value || e.t == 0) continue;
      const bool asym = e.t == 3;
      if (user_value_fits(asym, written) && user_value_fits(asym, value)) continue;
      const std::string msg = std::string(sign < 0 ? "THE VALUE AT WHICH THIS STATEMENT HOLDS ITS PARAMETERS"
                                                   : "THE START VALUE OF THIS STATEMENT") +
                              " IS OUTSIDE THE RANGE OF " +
                              (asym ? "A LOWER ASYMPTOTE (FROM 0 TO BELOW 1)."
                                    : "A SLOPE, INTERCEPT, THRESHOLD OR CATEGORY SLOPE (ABOVE -1000000 AND BELOW 1000000).");
      conerr(st, n, msg.c_str());
      bad = true;
    }
    if (!bad && npair + need > CON_MAXPAIR) {
      if (!full_el) conerr(st, n, "MORE THAN 498 CONSTRAINT ELEMENTS; THE TABLE IS FULL.");
      full_el = bad = true;
    }
    if (!bad && kfirst + nitem - 1 > CON_MAXK) {
      if (!full_val) conerr(st, n, "MORE THAN 400 CONSTRAINTS; THE VALUE TABLE IS FULL.");
      full_val = bad = true;
    }
    if (bad) {
      k = kfirst - 1;
      continue;
    }

    // Item i of every element gets constraint number kfirst + i - 1; all
    // groups of one item share it.
    bool clash = false;
    for (const auto& e : els) {
      k = kfirst;
      for (int32_t m = e.m1; m <= e.m2; ++m, ++k) {
        const int32_t var = e.allitems ? nth_selected(m) : selected(m);
        for (int32_t g = e.g1; g <= e.g2; ++g) {
          if (!classes.name(k, g, e.t, e.p, var, sign < 0, value)) clash = true;
          ++npair;
          iconel(2 * npair - 1) = con_word1(sign, k, g, e.p);
          iconel(2 * npair) = con_word2(sign, k, e.t, var);
          if (print.IDEBUG == 1)
            lst("('CONS=',I10,' CONST=',I10)", iconel(2 * npair - 1), iconel(2 * npair));
        }
        conval(k) = value;
      }
    }
    k = kfirst + nitem - 1;
    if (clash)
      conerr(st, n, "A PARAMETER OF THIS STATEMENT IS ALSO FIXED (OR HELD EQUAL TO ONE FIXED) AT ANOTHER VALUE.");
  }
  iconel(1) = k;
  iconel(2) = npair - 2;
}

}  // namespace vt
