// The SAVE section, read line by line while the model file is read: what the
// saved parameter file holds, its form, decimals and name. The name is taken
// in the output listing's folder unless it names a folder itself.
#include <algorithm>
#include <string>

#include "control/firstpass_sections.h"
#include "control/reader.h"
#include "control/sections.h"
#include "core/io.h"
#include "core/records.h"
#include "data/openda.h"

namespace vt {
namespace {

using fpsec::code_is;
using fpsec::find_any;
using fpsec::sc;
using fpsec::value_code;
using fpsec::value_number;

constexpr const char* SAVKEY[12] = {"FI", "CO", "TY", "DE", "LA", "VA",
                                    "MI", "FS", "PA", "IM", "SE", "SA"};
enum : int32_t { K_FI = 1, K_CO, K_TY, K_DE, K_LA, K_VA, K_MI, K_FS, K_PA, K_IM, K_SE, K_SA };
constexpr int32_t WHOLE = 10, WHOLE_POSITIVE = 12;
constexpr int32_t ALL_VARIABLES = 32767;

int32_t current_group() { return std::clamp<int32_t>(group.IGROUP, 1, 100); }

std::string stmt_text(int32_t from, int32_t to) {
  std::string s;
  for (int32_t j = from; j <= to; ++j) s.push_back(sc(j));
  return s;
}

// FI: the file name after the '=' at e, quoted or not. A quoted name ends at
// its closing quote, an unquoted one at the ';' that ends the item; a name
// without either runs to the end of the line. Returns where the item ended.
int32_t file_name(int32_t e) {
  const int32_t n = nlist1.NSTLEN;
  const bool quoted = sc(e + 1) == '\'';
  const int32_t start = quoted ? e + 2 : e + 1;
  const int32_t end = find_any(start, quoted ? "'" : "';");
  savchr.SAVFIL(current_group()) = stmt_text(start, std::min(end, n + 1) - 1);
  if (end > n) return n;
  return std::min(sc(end) == ';' ? end : find_any(end + 1, ";"), n);
}

// CONVERT='text': noted on the listing, shown only by the debug echo.
int32_t convert_text(int32_t e) {
  const int32_t n = nlist1.NSTLEN;
  lst("('<SAVSYN> CONVERT KEYWORD')");
  const int32_t start = sc(e + 1) == '\'' ? e + 2 : e + 1;
  const int32_t close = find_any(start, "'");
  savchr.SAVCNV = stmt_text(start, (close <= n ? close : n) - 1);
  return std::min(close + 1, n);
}

// MI: the marker character, quoted or not.
int32_t marker(int32_t e) {
  const bool quoted = sc(e + 1) == '\'';
  int32_t pos = quoted ? e + 2 : e + 1;
  savchr.SAVMRK = sc(pos);
  pos += 1;
  if (quoted && sc(pos) == '\'') pos += 1;
  return sc(pos) == ';' ? pos : pos - 1;
}

// SE: the text up to its ';', over as many lines as it takes; its non-blank
// characters are counted. Returns the position of the ';' on the current line,
// or -1 when the section ended first (the next header is then current).
int32_t se_text(int32_t e) {
  const int32_t sect = nlist1.ISECT;
  int32_t count = 0;
  int32_t k = e + 1;
  std::string text;
  for (;;) {
    for (; k <= nlist1.NSTLEN; ++k) {
      if (sc(k) == ';') {
        savflg.ISVFSC = count;
        // SE=YES; here asks for no standard errors: a request meant for TECHNICAL.
        if (text == "YES" || text == "Y")
          lst("(' *** NOTE *** SE= OF THE SAVE SECTION IS A FACTOR-SCORE REQUEST. STANDARD ERRORS ARE'/15X,"
              "'ASKED FOR BY SE=YES; IN THE TECHNICAL SECTION.')");
        return k;
      }
      if (sc(k) != ' ') {
        ++count;
        text.push_back(sc(k));
      }
    }
    if (!readin_own(sect)) return -1;
    k = 1;
  }
}

// Reads one value code at pos and gives the index of its code in the list
// (1-based), 0 when it is none of them or nothing was read.
int32_t coded(int32_t& pos, std::initializer_list<const char*> codes) {
  fstr<2> key;
  bool semi = false;
  if (!value_code(key, pos, semi)) return 0;
  int32_t i = 1;
  for (const char* c : codes) {
    if (key == fstr<2>(c)) return i;
    ++i;
  }
  return 0;
}

// Runs keyword j that starts at k, with its '=' at e. Returns where its value
// ended, or -1 when the section ended inside it.
int32_t save_keyword(int32_t j, int32_t k, int32_t e, int32_t& nerr) {
  int32_t pos = e + 1;
  int32_t ival = 0;
  double frac = 0.0;
  switch (j) {
    case K_FI: return file_name(e);
    case K_CO: {
      if (sc(k + 2) == 'N' && sc(k + 3) == 'V') return convert_text(e);
      if (int32_t c = coded(pos, {"NO", "RA", "PA", "HE"}); c > 0) savflg.ISAVE = c - 1;
      return pos;
    }
    case K_TY:
      if (int32_t c = coded(pos, {"TE", "PV"}); c > 0) savflg.ISVTYP = c;
      return pos;
    case K_DE:
      if (sc(k + 2) == 'C') {  // decimals
        value_number(pos, WHOLE, ival, frac);
        if (ival < 3 || ival > 8) saverr(3, nerr);
        else savflg.ISVDEC = ival;
        return pos;
      }
      if (sc(k + 2) == 'L') {  // delimiter
        if (int32_t c = coded(pos, {"TA", "CO"}); c > 0) savflg.ISVDLM = c;
        return pos;
      }
      saverr(2, nerr);
      return e;
    case K_LA:
      if (coded(pos, {"NO"}) == 1) savflg.ISVLAB = 0;
      return pos;
    case K_VA:
      if (code_is(pos, "AL")) {
        coded(pos, {});
        savflg.ISVVPL = ALL_VARIABLES;
      } else {
        value_number(pos, WHOLE_POSITIVE, ival, frac);
        savflg.ISVVPL = ival;
      }
      return pos;
    case K_MI: return marker(e);
    case K_FS: {
      fstr<2> key;
      bool semi = false;
      if (value_code(key, pos, semi)) {
        savflg.ISVFSC = key == fstr<2>("RE") ? 2 : 1;
        if (key == fstr<2>("CO"))
          lst("(' *** NOTE *** PRINCIPAL COMPONENT FACTOR SCORES CANNOT BE SAVED.'/15X,"
              "'GLS SCORES WILL BE SAVED INSTEAD.')");
      }
      return pos;
    }
    case K_PA:
      if (coded(pos, {"YE"}) == 1) savflg.ISVPAR = LTRUE;
      return pos;
    case K_IM:
      if (coded(pos, {"NO"}) == 1) savflg.ISVIMP = 0;
      return pos;
    case K_SE: return se_text(e);
    default:  // SA
      if (coded(pos, {"CO"}) == 1) savflg.ISVVPL = 1;
      return pos;
  }
}

}  // namespace

void saverr(int32_t code, int32_t& count) {
  nlist1.NLINES += 1;
  error.KILL = 1;
  count += 1;
  switch (code) {
    case 2: lst("(10X,'ERROR: INVALID KEYWORD FOUND, CHECK THE FIRST THREE CHARACTERS')"); break;
    case 3: lst("(10X,'ERROR: NUMBER OF DECIMAL PLACES MUST BE AT LEAST 3 AND AT MOST 8.')"); break;
    case 4:
      lst("(10X,'ERROR: NUMBER OF VARIABLES PER LINE MUST BE \"ALL\" OR A POSITIVE NUMBER.')");
      break;
    case 5:
      lst("(10X,'ERROR: FOR GROUP',I3,' NO SAVE FILE NAME WAS GIVEN,'/17X,"
          "'OR THE NAME BEGINS WITH A BLANK.')",
          group.IGROUP);
      if (group.IGROUP > 1) lst("(17X,'NOTE THAT SEPARATE FILE NAMES MUST BE GIVEN FOR EACH GROUP.')");
      break;
    case 6: lst("(17X,'MATRICES AND FACTOR SCORES CANNOT BOTH BE SAVED.')"); break;
    default: lst("(10X,'ERROR: KEYWORD PROBABLY IS NOT FOLLOWED BY A \"=\"')"); break;
  }
}

void savsyn() {
  const int32_t g = current_group();
  if (group.IGROUP < 2) {
    savflg.ISAVE = 0;
    savflg.ISVTYP = 2;
    savflg.ISVDEC = 5;
    savflg.ISVLAB = 1;
    savflg.ISVVPL = 0;
    savflg.ISVFSC = 0;
    savflg.ISVPAR = LFALSE;
    savflg.ISVIMP = -1;
    savflg.ISVDLM = 0;
    savchr.SAVMRK = '*';
  }
  savchr.SAVFIL(g) = fstr<256>::blanks();
  savchr.SAVCNV = fstr<32>::blanks();

  const int32_t sect = nlist1.ISECT;
  int32_t nerr = 0;
  bool group_note = false;
  bool ended = false;
  while (!ended) {
    if (!readin_own(sect)) break;
    if (nlist1.NSTLEN <= 2) continue;
    int32_t p = 0;
    // NSTLEN is read afresh: SE may have moved on to a later line.
    while (p + 3 <= nlist1.NSTLEN) {
      const int32_t q = find_any(p + 3, "=;");
      if (q > nlist1.NSTLEN) break;
      if (sc(q) == ';') {
        saverr(1, nerr);
        p = q;
        continue;
      }
      const int32_t j = fpsec::code_index(SAVKEY, 12, p + 1);
      if (j == 0) {
        saverr(2, nerr);
        p = q;
        continue;
      }
      if (group.IGROUP > 1 && j != K_FI) group_note = true;
      p = save_keyword(j, p + 1, q, nerr);
      if (p < 0) {
        ended = true;
        break;
      }
    }
  }

  // Nothing is saved without a file name.
  if (savchr.SAVFIL(g).at1(1) == ' ') {
    savflg.ISAVE = 0;
    savflg.ISVFSC = 0;
    saverr(5, nerr);
  } else if (nerr == 0 && savflg.ISAVE <= 1 && savflg.ISVFSC == 0) {
    // A file named and nothing asked for: CONTENT=NO (the default) and RAW write none.
    lst("(/' *** NOTE *** THE SAVE SECTION NAMES ',A,' BUT ITS CONTENT= ASKS FOR NOTHING (NO IS THE'/15X,"
        "'DEFAULT): THE FILE IS NOT WRITTEN. CONTENT=PARAMETERS; SAVES THE ESTIMATES.')",
        savchr.SAVFIL(g).trim());
  }
  if (group_note)
    lst("(' *** NOTE *** SAVE SPECIFICATIONS, OTHER THAN FILE NAME,'/' WHICH WERE GIVEN FOR GROUP',"
        "I3,' SUPERSEDE THOSE GIVEN FOR PREVIOUS GROUPS.')",
        group.IGROUP);

  // A bare file name is taken in the output listing's folder; a name that
  // gives a folder of its own stays as written.
  const std::string name = savchr.SAVFIL(1).trim();
  if (!name.empty() && name.find('/') == std::string::npos) {
    fstr<256> dir;
    int32_t len = 0;
    fildir(listing_unit(), dir, len);
    len = std::clamp<int32_t>(len, 0, 256);
    std::string full(dir.view().substr(0, static_cast<std::size_t>(len)));
    full += name;
    savchr.SAVFIL(1).assign(full);
  }

  if (print.IDEBUG == 1) {
    lst("('<SAVSYN>CONVERT=',A)", savchr.SAVCNV);
    lst("('<SAVSYN>TYPE (TEXT,PVB)=',I2)", savflg.ISVTYP);
    lst("('<SAVSYN>CONTENT (NO,RAW,PARA,HESS)=',I2)", savflg.ISAVE);
  }
}

}  // namespace vt
