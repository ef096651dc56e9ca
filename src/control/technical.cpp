// The TECHNICAL section: iteration limits, optimizer, convergence criteria,
// switches and the quadrature settings, read line by line while the model file
// is read; the one-dimensional quadrature grid is built when the section ends.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/errprint.h"
#include "control/run_end.h"
#include "control/firstpass_sections.h"
#include "control/reader.h"
#include "control/scanners.h"
#include "control/sections.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {

namespace fpsec {

bool value_code(fstr<2>& key, int32_t& pos, bool& semicolon) {
  key = "  ";
  semicolon = false;
  if (pos >= nlist1.NSTLEN) return false;
  getkey(key, pos, 0, semicolon);
  return true;
}

void value_number(int32_t& pos, int32_t mode, int32_t& ival, double& frac) {
  int32_t status = 0;
  getval(pos, nlist1.NSTLEN, ival, frac, clist1.STMT.view(), status, ',', ',', ';', mode);
}

}  // namespace fpsec

namespace {

using fpsec::find_any;
using fpsec::sc;
using fpsec::value_code;
using fpsec::value_number;

// Keywords are told apart by their first letter.
constexpr const char* MASKEY = "IBGCTAOSLQDK";

// The 32-bit float value of the square root of 2 pi, widened.
constexpr double SQ2PI_F = 2.5066282749176025;

// Getval modes of the section.
constexpr int32_t POSITIVE = 2, FRACTION = 3, WHOLE_NONNEG = 11;

// Reads a list of value codes from pos, calling use(key, pos) for each one read,
// until the ';' that ends the item or the end of the line. With advance false
// the next value is read from the ',' that separates it (so it never matches a
// value letter). Returns the position where the list ended.
template <class F>
int32_t value_list(int32_t pos, bool advance, F use) {
  for (;;) {
    fstr<2> key;
    bool semi = false;
    if (!value_code(key, pos, semi)) return pos;
    use(key, pos);
    if (semi || pos >= nlist1.NSTLEN) return pos;
    if (advance) pos += 1;
  }
}

// Y sets 1, N sets 0, anything else leaves the field.
void yes_no(const fstr<2>& key, int32_t& field) {
  if (key.at1(1) == 'Y') field = 1;
  else if (key.at1(1) == 'N') field = 0;
}

// The value word from pos: up to the ',' or ';' after it.
std::string value_word(int32_t pos) {
  std::string w;
  for (int32_t k = pos; k <= nlist1.NSTLEN && sc(k) != ',' && sc(k) != ';'; ++k) w.push_back(sc(k));
  return w;
}

// One value of OPT=: a digit 1-9 names the optimiser; a number in another
// form (2E0, 7.0) is read by its value where that is such a digit; any other
// value by its last character, as a code, where that is a digit 1-9, and is
// ignored where it is not. Every value but a lone digit gets a note saying
// how it was read, so that no optimiser is changed in silence.
void optimizer_value(const std::string& word) {
  if (word.empty()) return;
  int32_t code = 0;
  std::string how;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  const bool number = end != word.c_str() && *end == '\0' && word.find_first_of("EeDd.") != std::string::npos;
  if (number && v >= 1.0 && v <= 9.0 && v == std::floor(v)) {
    code = static_cast<int32_t>(v);
    how = "ITS VALUE";
  } else if (const char ch = word.back(); ch >= '1' && ch <= '9') {
    code = ch - '0';
    how = "ITS LAST DIGIT";
  }
  if (code > 0) tech.NEWTON = code;
  if (word.size() == 1 && code > 0) return;
  if (code > 0)
    lst_text(" *** NOTE *** OPT=" + word + " IS READ AS OPT=" + std::to_string(code) + " (" + how +
             "); THE OPTIMIZER CODES ARE 1, 2, 3 AND 7.");
  else
    lst_text(" *** NOTE *** OPT=" + word + " NAMES NO OPTIMIZER (1, 2, 3 OR 7); THE VALUE IS IGNORED.");
}

// The note on a YES/NO value that is neither word nor the start of one.
void yes_no_note(const char* keyword, int32_t pos) {
  const std::string w = value_word(pos);
  value_word_note(keyword, w, w.empty() ? "" : w[0] == 'Y' ? "YES" : w[0] == 'N' ? "NO" : "", "YES, NO");
}

// Q=(B,NQ): the quadrature bound and the number of points. Returns the
// position where the item ended.
int32_t quadrature(int32_t e, int32_t& nerr) {
  if (sc(e + 1) != '(') return e + 1;
  int32_t ival = 0;
  double frac = 0.0;
  int32_t pos = e + 2;
  value_number(pos, POSITIVE, ival, frac);
  if (value_in_range(static_cast<double>(ival) + frac, 0.0, MAX_QBOUND, "THE QUADRATURE BOUND"))
    irtspe.QBOUND = static_cast<double>(ival) + frac;

  const int32_t comma = find_any(e + 2, ",");
  if (comma > nlist1.NSTLEN) {
    lst("(' QUADRATURE SYNTAX ERROR')");
    stop_on_input_errors();
  }
  pos = comma + 1;
  int32_t status = 0;
  getval(pos, nlist1.NSTLEN, ival, frac, clist1.STMT.view(), status, ',', ')', ';', POSITIVE);
  // 0 was refused by getval; a count in exponent form beyond the integer
  // range comes back whole in frac.
  if (ival == 1 || ival > MAXNQ || (ival == 0 && frac >= 1.0)) tecerr(4, nerr);
  else irtspe.NQ = ival;
  // The item ends at the ';' or ',' after the closing parenthesis.
  if (sc(pos) == ')') pos = std::min(find_any(pos + 1, ",;"), nlist1.NSTLEN);
  return pos;
}

// Runs the keyword of letter number k (1-based in MASKEY) whose '=' is at e.
// Returns the position where its value ended.
int32_t keyword(int32_t k, char second, int32_t e, int32_t& nerr) {
  const int32_t n = nlist1.NSTLEN;
  int32_t pos = e + 1;
  int32_t ival = 0;
  double frac = 0.0;
  fstr<2> key;
  bool semi = false;
  switch (k) {
    case 1:  // ITERATIONS
      value_number(pos, WHOLE_NONNEG, ival, frac);
      if (value_in_range(ival, 0, MAX_COUNT, "ITERATIONS")) tech.ITENOR = ival;
      return pos;
    case 2:  // BURN-IN
      value_number(pos, WHOLE_NONNEG, ival, frac);
      if (value_in_range(ival, 0, MAX_COUNT, "BURN-IN")) tech.ITRELP = ival;
      return pos;
    case 3:  // GRADIENT
      yes_no_note("GRADIENT", pos);
      if (value_code(key, pos, semi)) yes_no(key, tech.IGRADN);
      return pos;
    case 4:
      if (second == 'M') {  // CM: convergence-criterion type
        if (value_code(key, pos, semi) && key.at1(2) >= '1' && key.at1(2) <= '3')
          tech2.ICONVT = key.at1(2) - '0';
        return pos;
      }
      value_number(pos, POSITIVE, ival, frac);  // CONVERGENCE
      if (value_in_range(static_cast<double>(ival) + frac, 0.0, MAX_CRITERION, "CONVERGENCE"))
        tech.CONVCR = static_cast<float>(static_cast<double>(ival) + frac);
      return pos;
    case 5:
      if (second == 'R') {  // TR: the code table text, quotes dropped
        const int32_t end = std::min(find_any(e + 1, ";"), n + 1);
        std::string text;
        for (int32_t j = e + 1; j < end; ++j)
          if (sc(j) != '\'') text.push_back(sc(j));
        cspe.TRTEXT = text;
        tech2.TRLEN = static_cast<int32_t>(text.size());
        tech2.TRFLAG = 1;
        return std::min(end, n);
      }
      value_number(pos, FRACTION, ival, frac);  // TOLERANCE
      tech.TOL = static_cast<float>(frac);
      return pos;
    case 6:  // ADAPTIVE: every value in turn
      return value_list(pos, true, [](const fstr<2>& kk, int32_t) { yes_no(kk, tech.IADAPT); });
    case 7:  // OPTIMIZER: the last character of each value, a digit 1-9
      return value_list(pos, true, [n](const fstr<2>&, int32_t at) {
        const int32_t last = (sc(at) == ';' || sc(at) == ',') && at > 1 ? at - 1 : at;
        int32_t first = last;
        while (first > 1 && sc(first - 1) != '=' && sc(first - 1) != ',' && sc(first - 1) != '(') --first;
        const std::string word = last <= n ? value_word(first) : std::string();
        optimizer_value(word);
      });
    case 8: {
      int32_t* field = nullptr;
      switch (second) {
        case 'L':  // SL: kept, read by no stage
          value_number(pos, POSITIVE, ival, frac);
          irtspe.ISLVAL = ival;
          return pos;
        case 'E': field = &tech.ARBADF; break;   // standard errors
        case 'T': field = &irtsta.IQUINT; break; // quintile table
        case 'U': field = &irtsta.ISUPTH; break; // no threshold columns
        default: return e + 1;
      }
      // Only the first value of the list decides.
      yes_no_note(second == 'E' ? "SE" : second == 'T' ? "STATISTICS" : "SUPPRESS", pos);
      bool first = true;
      return value_list(pos, false, [&](const fstr<2>& kk, int32_t) {
        if (first) yes_no(kk, *field);
        first = false;
      });
    }
    case 9:  // LD: local-dependence index
      value_code(key, pos, semi);
      if (key.at1(1) == 'C' && key.at1(2) == 'H') tech2.LDINDX = 1;
      else if (key.at1(1) == 'Q' && key.at1(2) == '3') tech2.LDINDX = 3;
      else if (key.at1(1) == 'P' && key.at1(2) == 'H') tech2.LDINDX = 2;
      else tech2.LDINDX = 0;
      return pos;
    case 10:
      return quadrature(e, nerr);
    case 11:  // DIGITS
      // The parameter columns are ten wide: more than six decimals would run
      // them together or fill them with asterisks.
      value_number(pos, POSITIVE, ival, frac);
      if (value_in_range(ival, 1, MAX_DIGITS, "DIGITS")) print.JDIGIT = ival;
      return pos;
    default:  // K: the text up to the ';' is passed over
      return std::min(find_any(e + 1, ";"), n);
  }
}

void debug_echo() {
  lst("(' ITENOR='," + int_edit(tech.ITENOR, 4) + ",' ITRELP='," + int_edit(tech.ITRELP, 4) +
          ",' IGRADN=',I4,' NEWTON=',I4,' ARBADF=',I4)",
      tech.ITENOR, tech.ITRELP, tech.IGRADN, tech.NEWTON, tech.ARBADF);
  lst("(' TOL=',F10.5,' CONVCR=',F10.5)", tech.TOL, tech.CONVCR);
}

}  // namespace

void tecerr(int32_t code, int32_t& count) {
  error.KILL = 1;
  nlist1.NLINES += 1;
  count += 1;
  switch (code) {
    case 2: lst("(10X,'ERROR: INVALID KEYWORD, CHECK FIRST TWO CHARACTERS')"); break;
    case 3: lst("(10X,'ERROR: SECTION NOT TERMINATED BY A \";\"')"); break;
    case 4:
      lst("(10X,'ERROR: THE NUMBER OF QUADRATURE POINTS MUST BE AT LEAST 2 AND AT MOST',I4)",
          MAXNQ);
      break;
    default: lst("(10X,'ERROR: KEYWORD PROBABLY IS NOT FOLLOWED BY A \"=\"')"); break;
  }
}

void quadgrid() {
  if (irtspe.NQ == 0) irtspe.NQ = 15;
  irtspe.NQW = irtspe.NQ;
  if (irtspe.QBOUND == 0.0) irtspe.QBOUND = 4.0;
  const double b = irtspe.QBOUND;
  const int32_t nq = irtspe.NQ;
  const double step = (b + b) / static_cast<double>(nq - 1);
  for (int32_t k = 1; k <= nq; ++k) {
    const double x = static_cast<double>(k - 1) * step - b;
    intgra.XQ(k) = x;
    intgra.WQ(k) = step * (std::exp(-(0.5 * x * x)) / SQ2PI_F);
  }
}

void defgrid() {
  if (irtspe.NQW == 0) quadgrid();
}

void hitech() {
  tech2.LDINDX = 0;
  tech2.ICONVT = 2;
  tech2.TRFLAG = 0;
  tech2.TRLEN = 0;
  tech.ARBADF = 0;
  irtspe.ISLVAL = 0;

  const int32_t sect = nlist1.ISECT;
  int32_t nerr = 0;
  for (;;) {
    if (!readin_own(sect)) break;
    const int32_t n = nlist1.NSTLEN;
    if (n <= 2) continue;
    // Items are ended by ';' (a ',' after a number also ends one); none runs
    // over to the next line.
    int32_t p = 0;
    while (p + 3 <= n) {
      const int32_t q = find_any(p + 1, "=;");
      if (q > n) break;
      if (sc(q) == ';') {
        tecerr(1, nerr);
        p = q;
        continue;
      }
      const char* hit = sc(p + 1) != '\0' ? std::strchr(MASKEY, sc(p + 1)) : nullptr;
      if (hit == nullptr) {
        tecerr(2, nerr);
        p = q;
        continue;
      }
      p = keyword(static_cast<int32_t>(hit - MASKEY) + 1, sc(p + 2), q, nerr);
    }
  }

  quadgrid();
  if (print.IDEBUG == 2 || print.IDEBUG == 9) debug_echo();
}

}  // namespace vt
