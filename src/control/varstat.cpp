// Three small stored sections: VARIANCES (free factor variances and
// covariances with their start values), STATISTICS (classical item analysis
// requests) and DIF (anchor items and the test method).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "control/errprint.h"
#include "control/scanners.h"
#include "control/sections.h"
#include "core/io.h"
#include "core/records.h"

namespace vt {
namespace {

constexpr int32_t MAXDIM = 30;     // dimensions of the factor covariance codes
constexpr int32_t XSTART0 = 500;   // start values of free (co)variances follow this entry
constexpr int32_t XSTARTN = 600;   // last entry of the start-value table

// Slot (1-based) of a two-letter code in a table of n entries, 0 when absent.
int32_t lookup(const char* const* table, int32_t n, std::string_view code) {
  for (int32_t i = 0; i < n; ++i)
    if (code == table[i]) return i + 1;
  return 0;
}

// The statements of a stored section, one view each.
std::vector<std::string_view> statements(int32_t nstmt, const int32_t* len, const char* text) {
  std::vector<std::string_view> out;
  for (int32_t is = 0; is < nstmt; ++is) {
    const int32_t n = std::max(len[is], 0);
    out.emplace_back(text, static_cast<std::size_t>(n));
    text += n;
  }
  return out;
}

// An input error of the VARIANCES section: the statement and the message.
void varerr(std::string_view stmt, const char* msg) {
  error.KILL = 1;
  errecho(stmt, static_cast<int32_t>(stmt.size()));
  lst("(15X,'ERROR: ',A)", msg);
}

const char* const BAD_DIM = "A FACTOR NUMBER MUST BE BETWEEN 1 AND 30.";
const char* const TOO_MANY = "MORE THAN 100 FREE FACTOR VARIANCES AND COVARIANCES.";

// Packed position of (i, j), j <= i.
int32_t packed(int32_t i, int32_t j) { return i * (i - 1) / 2 + j; }

// The free entries of the factor covariance codes and their start values.
struct Freer {
  int32_t count = XSTART0;  // last start-value entry used
  bool full = false;
  // Frees (i, j) with start value x (given: written in the statement, not the
  // default); stmt is echoed when the table is full.
  void free(int32_t i, int32_t j, double x, std::string_view stmt, bool given = false) {
    if (count >= XSTARTN) {
      if (!full) varerr(stmt, TOO_MANY);
      full = true;
      return;
    }
    irtpat.ICRCOD(packed(i, j)) = 999;
    irtpat.X0(++count) = x;
    irtpat.GIVEN(count) = given ? 1 : 0;
  }
};

// Dimension number after the letter F (F n: n) or U (U n: n + 1) that begins
// at 1-based position at; 0 when the letter is neither.
int32_t read_dim(std::string_view st, int32_t at, char c2) {
  const char letter = (at >= 1 && at <= static_cast<int32_t>(st.size())) ? st[at - 1] : ' ';
  if (letter != 'F' && letter != 'U') return 0;
  int32_t pos = at + 1, ival = 0, status = 0;
  double frac = 0.0;
  getval(pos, static_cast<int32_t>(st.size()), ival, frac, st, status, '=', c2, ';', 1);
  // Numbers past the table stay past it (U n + 1 must not wrap around).
  if (ival > MAXDIM) return MAXDIM + 1;
  return letter == 'U' ? ival + 1 : ival;
}

// A value written after the '=' at 0-based index eq; status tells how it ended.
double read_value(std::string_view st, std::size_t eq, int32_t& status, bool single) {
  int32_t pos = static_cast<int32_t>(eq) + 2, ival = 0;
  double frac = 0.0;
  getval(pos, static_cast<int32_t>(st.size()), ival, frac, st, status, '=', '*', ';', 1);
  return single ? f32(frac) + ival : ival + frac;
}

bool dim_ok(int32_t d) { return d >= 1 && d <= MAXDIM; }

// Two-level model: dimension d is the random effect U(d-1) of coefficient
// B(d-1), which exists only where that coefficient's level-2 equation has a U
// term (a positive diagonal code left by the MODEL section).
struct RandomEffects {
  bool twolevel = false;
  std::vector<int32_t> mark;  // diagonal code of dimension d at d - 1
  bool has(int32_t d) const { return d >= 1 && d <= static_cast<int32_t>(mark.size()) && mark[d - 1] > 0; }
  // An input error naming the dimension the statement names that the model lacks.
  bool refuse(std::string_view st, int32_t d) const {
    if (!twolevel || has(d)) return false;
    const std::string msg = "THE TWO-LEVEL MODEL HAS NO RANDOM EFFECT " +
                            (d >= 1 && d <= MAXDIM ? "U" + std::to_string(d - 1) : std::string("OF THIS NUMBER")) +
                            ": ONLY A COEFFICIENT WHOSE LEVEL-2 EQUATION HAS A U TERM HAS ONE.";
    varerr(st, msg.c_str());
    return true;
  }
};

void print_ints(const char* head, const int32_t* v, int32_t n) {
  std::vector<int32_t> row(v, v + std::max(n, 0));
  lst("(A,20I5/(16X,20I5))", head, row);
}

}  // namespace

void subvar(int32_t nstmt, const int32_t* len, const char* text, const char*) {
  auto& cod = irtpat.ICRCOD;
  RandomEffects re;
  re.twolevel = mlirtc.MLEVEL > 0;
  if (re.twolevel)
    for (int32_t i = 1; i <= MAXDIM; ++i) re.mark.push_back(cod(packed(i, i)));
  cod.fill(0);
  // A two-level model keeps the random effects its equations give (variances
  // free); the section frees covariances among them.
  for (int32_t i = 1; i <= MAXDIM; ++i) cod(packed(i, i)) = re.twolevel ? std::max(re.mark[i - 1], 0) : -1;
  facinf.ICORFC = -1;
  Freer fr;
  std::string_view mo_stmt;

  for (const auto st : statements(nstmt, len, text)) {
    const std::size_t sep = st.find_first_of("=,", 2);
    if (sep == std::string_view::npos) continue;
    const std::string_view key = st.substr(0, 2);
    if (st[sep] == '=') {
      if (key == "MO") {
        const std::string_view code = st.substr(sep + 1, 2);
        if (code == "ID") facinf.ICORFC = 0;
        else if (code == "FU") facinf.ICORFC = 1;
        mo_stmt = st;
        continue;
      }
      if (key == "XX") continue;
      // A variance statement: Fn= or Un=.
      facinf.ICORFC = -1;
      if (st[0] != 'F' && st[0] != 'U') continue;
      const int32_t d = read_dim(st, 1, ',');
      if (re.refuse(st, d)) continue;
      if (!dim_ok(d)) {
        varerr(st, BAD_DIM);
        continue;
      }
      if (sep + 1 < st.size() && st[sep + 1] == '*') {
        fr.free(d, d, 0.5, st);
      } else {
        int32_t status = 0;
        const double x = read_value(st, sep, status, true);
        if (status == ST_SECOND) fr.free(d, d, x, st, true);  // a start value
      }
    } else {
      // A covariance statement: Fm,Fn=...
      const int32_t d1 = read_dim(st, 1, ',');
      if (d1 == 0 && st[0] != 'F' && st[0] != 'U') continue;
      const int32_t d2 = read_dim(st, static_cast<int32_t>(sep) + 2, ',');
      const std::size_t eq = st.find('=', sep);
      const char l2 = sep + 1 < st.size() ? st[sep + 1] : ' ';
      if ((l2 != 'F' && l2 != 'U') || eq == std::string_view::npos) continue;
      if (re.refuse(st, d1) || re.refuse(st, d2)) continue;
      if (!dim_ok(d1) || !dim_ok(d2)) {
        varerr(st, BAD_DIM);
        continue;
      }
      const int32_t e = std::max(d1, d2), d = std::min(d1, d2);
      if (eq + 1 < st.size() && st[eq + 1] == '*') {
        fr.free(e, d, 0.5, st);
      } else {
        int32_t status = 0;
        const double x = read_value(st, eq, status, false);
        if (status == ST_END) fr.free(e, d, x, st, true);  // a plain value
      }
    }
  }

  const int32_t nf = facinf.NFACTR;
  if (facinf.ICORFC >= 0 && nf > MAXDIM) varerr(mo_stmt, BAD_DIM);
  const int32_t nd = std::clamp(nf, 0, MAXDIM);
  if (re.twolevel) {
    // MO=ID leaves the random effects uncorrelated, MO=FU frees every
    // covariance among them; their variances stay free.
    if (facinf.ICORFC == 1)
      for (int32_t i = 1; i <= MAXDIM; ++i)
        for (int32_t j = 1; j < i; ++j)
          if (re.has(i) && re.has(j)) fr.free(i, j, 0.5, mo_stmt);
  } else if (facinf.ICORFC == 0) {
    for (int32_t i = 1; i <= nd; ++i) {
      cod(packed(i, i)) = -1;
      for (int32_t j = 1; j < i; ++j) cod(packed(i, j)) = 0;
    }
  } else if (facinf.ICORFC == 1) {
    for (int32_t i = 1; i <= nd; ++i) {
      cod(packed(i, i)) = -1;
      for (int32_t j = 1; j < i; ++j) fr.free(i, j, 0.5, mo_stmt);
    }
  }
  irtpat.X0(XSTART0) = fr.count;

  if (print.IDEBUG > 1) {
    lst("('<SUBVAR> FACTOR COVARIANCE MATRIX')");
    const int32_t rows = std::clamp(mlirtc.MLEVEL != 0 ? mlirtc.MLNB : nf, 0, MAXDIM);
    for (int32_t i = 1; i <= rows; ++i) {
      std::vector<int32_t> row;
      for (int32_t j = 1; j <= i; ++j) row.push_back(cod(packed(i, j)));
      lst("(4X,'IIHPI ',20I5/(10X,20I5))", row);
    }
    lst("(A)", "");
    std::vector<double> x;
    for (int32_t k = XSTART0 + 1; k <= fr.count; ++k) x.push_back(irtpat.X0(k));
    if (!x.empty()) lst("(4X,10F10.2)", x);
  }
}

void substa(int32_t nstmt, const int32_t* len, const char* text, int32_t, const char*) {
  static constexpr const char* MASKEY[30] = {"CO", "FA", "HS", "QU", "DI", "XX", "XX", "XX",
                                             "XX", "XX", "XX", "XX", "XX", "XX", "XX", "XX",
                                             "XX", "XX", "XX", "XX", "XX", "XX", "XX", "XX",
                                             "XX", "XX", "XX", "XX", "XX", "XX"};
  irtsta.STADI = 0;
  int32_t nerr = 0;
  for (const auto st : statements(nstmt, len, text)) {
    const int32_t n = static_cast<int32_t>(st.size());
    const int32_t slot = lookup(MASKEY, 30, st.substr(0, 2));
    if (slot == 0) {
      suberr(2, nerr, st, n, "STATISTICS");
      continue;
    }
    const std::size_t eq = st.find('=', 2);
    if (eq == std::string_view::npos) {
      suberr(1, nerr, st, n, "STATISTICS");
      continue;
    }
    if (slot > 5) continue;
    const std::string_view code = st.substr(eq + 1, 2);
    const char* on = slot == 5 ? "FU" : "YE";
    const char* off = slot == 5 ? "BR" : "NO";
    int32_t v = 0;
    if (code == on) {
      v = 1;
    } else if (code != off) {
      suberr(3, nerr, st, n, "STATISTICS");
      continue;
    }
    switch (slot) {
      case 1: irtsta.STACO = v; break;
      case 2: irtsta.STAFA = v; break;
      case 3: irtsta.ISUPTH = v; break;
      case 4: irtsta.IQUINT = v; break;
      default: irtsta.STADI = v; break;
    }
  }
}

void subdif(int32_t nstmt, const int32_t* len, const char* text, const char* labels) {
  static constexpr const char* MASKEY[6] = {"AN", "TE", "XX", "XX", "XX", "XX"};
  if (mulgrp.NGRP < 2) lst("(//A)", " DIF ONLY WORKS IN MULTIPLE GROUP MODEL");
  const int32_t nraw = std::clamp<int32_t>(datraw.NRAWVR, 0, MAXVAR);
  for (int32_t v = 1; v <= nraw; ++v) irtdif.IANCHR(v) = -1;
  irtdif.IDIFTS = 0;
  if (print.IDEBUG == 3) {
    lst("('<SUBDIF> GROUP INDEX = ',I2,' GROUPS=',I2)", mulgrp.GINDEX, mulgrp.NGRP);
    const int32_t ng = std::clamp<int32_t>(mulgrp.NGRP, 0, MAXGRPS);
    std::vector<int32_t> codes(mulgrp.GCODE.data(), mulgrp.GCODE.data() + ng);
    lst("('<SUBDIF> GROUP CODES = ',20I4/(23X,20I4))", codes);
  }

  // The label table: the variables, V999, then the factors.
  const int32_t nlab = datraw.NRAWVR + 1 + std::clamp<int32_t>(facinf.NFACTR, 0, MAXDIM);
  int32_t nerr = 0;
  for (const auto st : statements(nstmt, len, text)) {
    const int32_t n = static_cast<int32_t>(st.size());
    const int32_t slot = lookup(MASKEY, 6, st.substr(0, 2));
    if (slot == 0) continue;
    const std::size_t eq = st.find('=', 2);
    if (eq == std::string_view::npos) {
      suberr(1, nerr, st, n);
      continue;
    }
    if (slot == 2) {
      const std::string_view code = st.substr(eq + 1, 2);
      if (code == "SI") irtdif.IDIFTS = 1;
      else if (code == "MH") irtdif.IDIFTS = 2;
      continue;
    }
    if (slot != 1) continue;
    // ANCHOR: a list of variables and ranges.
    int32_t pos = static_cast<int32_t>(eq) + 2;
    for (;;) {
      int32_t type = 0, i1 = 0, i2 = 0, status = 0;
      gettoo(labels, nlab, st, n, 3, pos, type, i1, i2, status);
      if (type == 0) break;
      // Factors and V999 are no input variables.
      if (type != 1 || i2 > nraw) {
        suberr(14, nerr, st, n);
        break;
      }
      if (i2 - i1 + 1 > 200) {
        suberr(8, nerr, st, n);
        break;
      }
      for (int32_t v = i1; v <= i2; ++v)
        if (irtdif.IANCHR(v) == -1) irtdif.IANCHR(v) = v;
      if (status == ST_END) break;
      pos += 1;
    }
  }

  if (print.IDEBUG > 2) {
    print_ints("<SUBDIF> IVDIS =", polyto.IVDIS.data(), nraw);
    print_ints("<SUBDIF> JPTYPE=", irtpa2.JPTYPE.data(), std::min<int32_t>(nraw, MAXITM));
    print_ints("<SUBDIF> ANCHOR=", irtdif.IANCHR.data(), nraw);
  }
}

}  // namespace vt
