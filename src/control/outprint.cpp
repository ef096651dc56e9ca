// The OUTPUT and PRINT sections, read line by line while the model file is
// read: OUTPUT switches output flags and names its data file; PRINT sets the
// debug level, the classical-statistics requests, the R output file and the
// keep-side-file switch.
#include <algorithm>
#include <cstring>
#include <string>

#include "control/firstpass_sections.h"
#include "control/reader.h"
#include "control/scanners.h"
#include "control/sections.h"
#include "control/errprint.h"
#include "core/io.h"
#include "core/records.h"

namespace vt {
namespace {

using fpsec::code_index;
using fpsec::find_any;
using fpsec::sc;
using fpsec::value_code;
using fpsec::value_number;

// ---------------------------------------------------------------- OUTPUT

constexpr const char* OUTKEY[18] = {"PA", "ST", "GR", "CO", "SI", "IN", "DE", "WE", "WT",
                                    "LM", "SS", "RS", "FM", "SE", "UN", "LI", "AL", "DA"};
constexpr int32_t OUT_AL = 17, OUT_DA = 18;

// The flag of each of the first 16 codes.
int32_t* out_flag(int32_t j) {
  int32_t* const flags[16] = {&tecinf.IOUTPA, &tecinf.IOUTST, &tecinf.IOUTGR, &tecinf.IOUTCO,
                              &tecinf.IOUTSI, &tecinf.IOUTIN, &tecinf.IOUTDE, &tecinf.IOUTWE,
                              &tecinf.IOUTWT, &tecinf.IOUTLM, &tecinf.IOUTSS, &tecinf.IOUTRS,
                              &tecinf.IOUTFM, &tecinf.IOUTST, &tecinf.IOUTUN, &tecinf.IOUTLI};
  return flags[j - 1];
}

// DA: the data file name after the '=' (or ';') at q. Returns where the next
// keyword starts.
int32_t output_data_name(int32_t q) {
  const int32_t start = sc(q + 1) == '\'' ? q + 2 : q + 1;
  const int32_t r = find_any(start, "';");
  std::string name;
  for (int32_t j = start; j < r; ++j) name.push_back(sc(j));
  cspe.OUTDAT = name;
  return sc(r + 1) == ';' ? r + 2 : r + 1;
}

// ---------------------------------------------------------------- PRINT

constexpr const char* PRTKEY[14] = {"DE", "NP", "CL", "FA", "QU", "RO", "LE",
                                    "WT", "WP", "FI", "TA", "FM", "KO", "RJ"};
constexpr int32_t PRT_RJ = 14;
constexpr int32_t ANY_NUMBER = 0, WHOLE_NONNEG = 11, WHOLE_POSITIVE = 12;

// A value beginning YE sets 1, NO sets 0, anything else leaves the field.
int32_t yes_no(int32_t& pos, int32_t* field) {
  fstr<2> key;
  bool semi = false;
  if (value_code(key, pos, semi) && field != nullptr) {
    if (key == fstr<2>("YE")) *field = 1;
    else if (key == fstr<2>("NO")) *field = 0;
  }
  return pos;
}

// RO='name': the R output file, taken once per run. Returns the position
// after the closing quote.
int32_t r_output_file(int32_t e) {
  const int32_t close = find_any(e + 2, "'");
  if (misc.IRTEST != 0) {
    lst("(' *** NOTE *** THE RETEST OPTION IS ALREADY ACTIVE.')");
  } else {
    misc.IRTEST = 1;
    std::string name;
    for (int32_t j = e + 2; j < close; ++j) name.push_back(sc(j));
    if (file_named(name, "ROUT")) rreport.RFILE = name;
  }
  return close + 1;
}

// Runs PRINT keyword j whose '=' is at e; k is where the keyword starts.
// Returns the position where its value ended.
int32_t print_keyword(int32_t j, int32_t k, int32_t e) {
  int32_t pos = e + 1;
  int32_t ival = 0;
  double frac = 0.0;
  switch (j) {
    case 1:  // DE: the quadrature bound
      value_number(pos, ANY_NUMBER, ival, frac);
      take_quadrature_bound(static_cast<double>(ival) + frac);
      return pos;
    case 2:  // NP: the MCMC seed
      value_number(pos, WHOLE_POSITIVE, ival, frac);
      irtspe.ISEED = ival;
      return pos;
    case 3: return yes_no(pos, &irtsta.STACO);
    case 4: return yes_no(pos, &irtsta.STAFA);
    case 5: return yes_no(pos, &irtsta.IQUINT);
    case 6:
      if (sc(k + 2) == 'L') return yes_no(pos, nullptr);
      return r_output_file(e);
    case 7:  // LE: the debug level
      value_number(pos, WHOLE_NONNEG, ival, frac);
      print.IDEBUG = ival;
      return pos;
    case 8: return yes_no(pos, &modmod.IRWLD);
    case 9: {
      fstr<2> key;
      bool semi = false;
      value_code(key, pos, semi);
      wald2.JWDIFF = key == fstr<2>("YE") ? 1 : 2;
      return pos;
    }
    default:  // FI, TA, FM, KO: read and passed over
      return yes_no(pos, nullptr);
  }
}

}  // namespace

void infsyn() {
  for (int32_t i = 1; i <= 60; ++i) cspe.OUTDAT.at1(i) = ' ';
  tecinf.IOUTLI = 0;
  const int32_t sect = nlist1.ISECT;
  for (;;) {
    if (!readin_own(sect)) break;
    const int32_t n = nlist1.NSTLEN;
    // Keywords take no value and end at ';'; only DA reads one.
    int32_t k = 1;
    while (k <= n) {
      const int32_t q = find_any(k + 2, ";=");
      if (q > n) {
        lst("(' *** WARNING *** KEYWORD MAY NOT BE ENDED WITH A \";\"')");
        break;
      }
      const int32_t j = code_index(OUTKEY, 18, k);
      if (j == 0) {
        lst("(' *** ERROR *** UNDEFINED KEYWORD FOUND'/15X,' CONSULT YOUR MANUAL FOR CORRECT KEYWORD')");
        // The word after '=' was a value (SE=YES;): these keywords take none.
        if (k > 1 && sc(k - 1) == '=') {
          int32_t b = k - 1;
          while (b > 1 && sc(b - 1) != ';' && sc(b - 1) != '=') --b;
          std::string word;
          for (int32_t i = b; i < k - 1; ++i) word.push_back(sc(i));
          lst("(16X,A)", "THE KEYWORDS OF THIS SECTION TAKE NO VALUE: WRITE " + word + "; ALONE.");
        }
        error.KILL = 1;
      } else if (j == OUT_DA) {
        k = output_data_name(q);
        continue;
      } else if (j == OUT_AL) {
        for (int32_t f = 1; f <= 12; ++f) *out_flag(f) = 1;
      } else if (j == 4 && sc(k + 2) == 'D') {
        tecinf.IOUTCB = 1;  // CODEBOOK
      } else {
        *out_flag(j) = 1;
      }
      k = q + 1;
    }
  }
  if (cspe.OUTDAT.at1(1) == ' ' && cspe.OUTDAT.at1(2) == ' ' && cspe.OUTDAT.at1(3) == ' ')
    cspe.OUTDAT = "ZULOUT.DAT";
}

void prterr(int32_t code, int32_t& count) {
  nlist1.NLINES += 1;
  error.KILL = 1;
  count += 1;
  if (code == 2)
    lst("(10X,'ERROR: INVALID KEYWORD FOUND, CHECK THE FIRST THREE CHARACTERS')");
  else
    lst("(10X,'ERROR: KEYWORD PROBABLY IS NOT FOLLOWED BY A \"=\"')");
}

void prtout() {
  if (group.IGROUP < 2) {
    print.JPARA = 0;
    print.JPROUT = 0;
    print.JPRCOV = 0;
    print.JPRCOR = 0;
    print.JDIGIT = 3;
    print.JEFFCT = 0;
    irtsta.STACO = 0;
    irtsta.IQUINT = 0;
    irtsta.STAFA = 0;
    modmod.IRLM = 0;
    modmod.IRWLD = 0;
    wald2.JWDIFF = 0;
    if (misc.IRTEST == 0) rreport.RFILE = fstr<256>::blanks();
    rjmwrt.KEEPSF = LFALSE;
  }

  const int32_t sect = nlist1.ISECT;
  int32_t nerr = 0;
  for (;;) {
    if (!readin_own(sect)) break;
    const int32_t n = nlist1.NSTLEN;
    if (n <= 2) continue;
    int32_t p = 0;
    while (p + 3 <= n) {
      // The '=' is looked for from the keyword's third character on.
      const int32_t q = find_any(p + 3, "=;");
      if (q > n) break;
      const int32_t j = code_index(PRTKEY, 14, p + 1);
      if (j == PRT_RJ) {
        rjmwrt.KEEPSF = LTRUE;  // RJ takes no value
        p = q;
      } else if (sc(q) == ';') {
        prterr(1, nerr);
        p = q;
      } else if (j == 0) {
        prterr(2, nerr);
        p = q;
      } else {
        p = print_keyword(j, p + 1, q);
      }
    }
  }

  if (print.IDEBUG == 2 || print.IDEBUG == 9) {
    lst("(' JPARA=',I2,' JPROUT=',I2,' JPRCOV=',I2,' JPRCOR=',I2)", print.JPARA, print.JPROUT,
        print.JPRCOV, print.JPRCOR);
    lst("(' JDIGIT=',I2,' JEFFCT=',I2,' IRTEST=',I2,' IRLM=',I2)", print.JDIGIT, print.JEFFCT,
        misc.IRTEST, modmod.IRLM);
    lst("(' IRWLD=',I2,' JWDIFF=',I2)", modmod.IRWLD, wald2.JWDIFF);
  }
}

}  // namespace vt
