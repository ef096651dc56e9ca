// The FACTOR section: number of factors (the latent dimensions), the matrix
// the analysis starts from, the extraction method, the rotation and its
// target, and the eigenvalue and loading criteria.
#include <algorithm>
#include <string>
#include <string_view>

#include "control/run_end.h"
#include "control/errprint.h"
#include "control/scanners.h"
#include "control/sections.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {
namespace {

// The position of a code is its meaning, so entries must not be moved: slots 1 to 7 are the
// keywords switched on in subfac, and slots 21 to 25 are the METHOD values, stored as slot minus
// 20. The XX entries pad the gaps.
constexpr const char* MASKEY[30] = {"RO", "FA", "EI", "MA", "ME", "TA", "LO", "XX", "XX", "XX",
                                    "XX", "XX", "XX", "XX", "XX", "XX", "XX", "XX", "XX", "XX",
                                    "LJ", "PC", "ML", "LS", "EF", "XX", "XX", "XX", "XX", "XX"};
// Value codes, again read by position: slot 2 and slots 19 to 20 serve TARGET, 3 to 16 ROTATION
// and 21 to 23 MATRIX.
constexpr const char* SUBKEY[30] = {"YE", "NO", "VA", "QU", "EQ", "OR", "DQ", "DO", "OS", "BC",
                                    "GE", "BO", "BF", "LO", "OB", "PP", "XX", "XX", "T0", "T3",
                                    "CO", "FI", "PA", "XX", "XX", "XX", "XX", "XX", "XX", "XX"};

// Slot (1-based) of a two-letter code in a table of n entries, 0 when absent.
int32_t lookup(const char* const* table, int32_t n, std::string_view code) {
  // Entries are two letters long, so a code cut short by the end of its statement matches none and
  // gives 0.
  for (int32_t i = 0; i < n; ++i)
    if (code == table[i]) return i + 1;
  return 0;
}

// A number after the '=' as a single-precision value.
float read_float(std::string_view st, int32_t pos) {
  // pos is a by-value copy, so the caller's position stays put; the whole and fractional parts
  // come back apart and are added, and status is not examined.
  int32_t ival = 0, status = 0;
  double frac = 0.0;
  getval(pos, static_cast<int32_t>(st.size()), ival, frac, st, status, ',', ',', ';', 0);
  return static_cast<float>(ival) + static_cast<float>(frac);
}

}  // namespace

// Statements lie end to end in text, with len giving each length. A faulty statement is reported
// and the loop goes on, so one pass reports errors from several statements; a repeated keyword
// overwrites its earlier value.
void subfac(int32_t nstmt, const int32_t* len, const char* text, int32_t, const char*) {
  // Settings are reset first because the checks after the loop read 0 in EIGMIN and NFACTR as not
  // given. JMTYPE starts at 1, the number MATRIX=CO would store.
  facinf.EIGMIN = 0.0f;
  facinf.FLOAD = 0.0f;
  facinf.IEXTRA = 0;
  facinf.NFACTR = 0;
  facinf.IROTAT = 0;
  facinf.ITARGT = 0;
  facinf.JMTYPE = 1;
  int32_t nerr = 0;
  const char* t = text;
  for (int32_t is = 1; is <= nstmt; ++is) {
    const int32_t n = std::max(len[is - 1], 0);
    const std::string_view st(t, static_cast<std::size_t>(n));
    // Must advance before any continue, or the next statement would be read from the wrong place.
    t += n;
    if (print.IDEBUG > 0) {
      lst("(' LINE ',I2,1X,A)", is, std::string(st.substr(0, 80)));
      for (int32_t k = 80; k < n; k += 80) lst("(10X,A)", std::string(st.substr(k, 80)));
    }
    const int32_t slot = lookup(MASKEY, 30, st.substr(0, 2));
    if (slot == 0) {
      suberr(2, nerr, st, n);
      continue;
    }
    const std::size_t eq = st.find('=', 2);
    if (eq == std::string_view::npos) {
      suberr(1, nerr, st, n);
      continue;
    }
    // For FACTORS=3; the '=' has index 7, so vpos is 9, the 1-based place of the 3.
    const int32_t vpos = static_cast<int32_t>(eq) + 2;  // 1-based start of the value
    const std::string_view code = st.substr(eq + 1, 2);
    switch (slot) {
      case 1: {  // ROTATION
        const int32_t r = lookup(SUBKEY, 30, code);
        // VA in slot 3 becomes 1 and PP in slot 16 becomes 14; 0 remains when no rotation was
        // accepted.
        if (r >= 3 && r <= 16) facinf.IROTAT = r - 2;
        else suberr(5, nerr, st, n);
        break;
      }
      case 2: {  // FACTORS
        int32_t pos = vpos, ival = 0, status = 0;
        double frac = 0.0;
        getval(pos, n, ival, frac, st, status, ',', ',', ';', 12);
        // Only the whole part is kept; a fraction is dropped.
        facinf.NFACTR = ival;
        break;
      }
      case 3:  // EIGEN
        facinf.EIGMIN = read_float(st, vpos);
        break;
      case 4: {  // MATRIX
        const int32_t m = lookup(SUBKEY, 30, code);
        // FI is slot 22, so MATRIX=FI stores 2.
        if (m >= 21 && m <= 23) facinf.JMTYPE = m - 20;
        else suberr(3, nerr, st, n);
        break;
      }
      case 5: {  // METHOD
        const int32_t m = lookup(MASKEY, 30, code);
        if (m >= 21 && m <= 25) facinf.IEXTRA = m - 20;
        else suberr(3, nerr, st, n);
        break;
      }
      case 6: {  // TARGET: none, T0, or the cubed target T3 (code 3 of the rotations)
        const int32_t m = lookup(SUBKEY, 30, code);
        // Any other code leaves ITARGT as it was, with no message.
        if (m == 2) facinf.ITARGT = 0;
        else if (m == 19) facinf.ITARGT = 1;
        else if (m == 20) facinf.ITARGT = 3;
        break;
      }
      case 7: {  // LOADING
        const float f = read_float(st, vpos);
        // A rejected value leaves FLOAD unchanged, and value_in_range has already printed the
        // error.
        if (value_in_range(f, 0.0, 1.0, "LOADING")) facinf.FLOAD = f;
        break;
      }
      default:
        break;
    }
  }

  // This must precede the one-factor default below, while NFACTR still shows whether a count was
  // given.
  if (choice_of<FactorMatrix>(facinf.JMTYPE) == FactorMatrix::full_information && facinf.EIGMIN > 0.0f && facinf.NFACTR == 0) {
    lst("(//A/A/A)", " YOU MUST SPECIFY NUMBER OF FACTORS WITH FIML FACTOR ANALYSIS",
        " PLEASE ADD \"FACTORS = N;\" TO THE COMMAND", " PROGRAM STOPPED");
    stop_on_input_errors();
  }
  // With neither criterion given, one factor is assumed. An eigenvalue criterion alone leaves
  // NFACTR at 0; FACTORS=0 counts as not given.
  if (facinf.EIGMIN == 0.0f && facinf.NFACTR == 0) facinf.NFACTR = 1;
  if (print.IDEBUG > 0) {
    lst("(' EIGEN VALUE=',F12.3)", facinf.EIGMIN);
    lst("(' # OF FACTOR=',I4)", facinf.NFACTR);
    lst("(' F LOADING=',F12.3)", facinf.FLOAD);
    lst("(' JMTYPE(COR-FIML-PAIR) =',I4)", facinf.JMTYPE);
    lst("(' ROTATION=',I2)", facinf.IROTAT);
    lst("(' EXTRATION=',I2)", facinf.IEXTRA);
  }
}

}  // namespace vt
