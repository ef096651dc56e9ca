// The SPECIFICATION section: the data file and its layout, the numbers of
// variables and cases, the items used, grouping, case weights, clusters,
// missing-data handling, excluded response codes and a few switches. The
// section is parsed twice: a first, partial pass right after the model file is
// read, and a complete pass in the second pass with the labels known.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "control/errprint.h"
#include "control/scanners.h"
#include "control/secondpass.h"
#include "control/sections.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "control/htmwri.h"

namespace vt {
namespace {

constexpr int32_t NKEY = 30;
constexpr const char* MASKEY[NKEY] = {"MA", "ME", "AN", "FO", "DA", "EX", "KE", "FI", "CA", "VA",
                                      "US", "SU", "GR", "PL", "WF", "CL", "OM", "RE", "VS", "LO",
                                      "MI", "SE", "MC", "OU", "WT", "CR", "HK", "MU", "TE", "BI"};
enum Key : int32_t {
  K_MA = 1, K_ME, K_AN, K_FO, K_DA, K_EX, K_KE, K_FI, K_CA, K_VA, K_US, K_SU, K_GR, K_PL, K_WF,
  K_CL, K_OM, K_RE, K_VS, K_LO, K_MI, K_SE, K_MC, K_OU, K_WT, K_CR, K_HK, K_MU, K_TE, K_BI
};

constexpr int32_t FMTSIZE = 240;  // the data format field
constexpr int32_t WFSIZE = 128;   // the weight format text
constexpr int32_t NAMELEN = 128;  // longest data or plot file name read

int32_t keyno(char a, char b) {
  for (int32_t k = 0; k < NKEY; ++k)
    if (MASKEY[k][0] == a && MASKEY[k][1] == b) return k + 1;
  return 0;
}

// The keywords the first pass acts on.
bool first_pass_key(int32_t k) {
  switch (k) {
    case K_MA: case K_ME: case K_AN: case K_FO: case K_DA: case K_CA: case K_VA: case K_CL:
    case K_OM: case K_LO: case K_MI: case K_CR: case K_MU: case K_BI:
      return true;
    default:
      return false;
  }
}

bool code_in(char a, char b, std::initializer_list<const char*> codes) {
  for (const char* c : codes)
    if (c[0] == a && c[1] == b) return true;
  return false;
}

// The parser's state for one call.
struct SpeSection {
  bool firstpass = false;
  bool novaca = false;
  int32_t maxlab = 0;
  const char* labels = nullptr;
  double* fi = nullptr;
  bool usseen = false;  // the section holds a US statement
  bool usread = false;  // a US statement has been read
  std::string uslast;   // the last US statement, echoed when too many items are selected
  int32_t nerr = 0;

  // The current statement: s, n characters, 1-based access.
  std::string_view s;
  int32_t n = 0;
  char at(int32_t k) const { return (k >= 1 && k <= n) ? s[static_cast<std::size_t>(k - 1)] : ' '; }

  void err(int32_t code) { suberr(code, nerr, s, n); }

  // A number at position p, ended by ',' or ';'.
  int32_t number(int32_t& p, int32_t mode, double* frac_out = nullptr, int32_t* status_out = nullptr) {
    int32_t ival = 0, status = 0;
    double frac = 0.0;
    getval(p, n, ival, frac, s, status, ',', ',', ';', mode);
    if (frac_out != nullptr) *frac_out = frac;
    if (status_out != nullptr) *status_out = status;
    return ival;
  }

  // A text value from position p: an opening quote is stepped over and the
  // text ends at the closing quote; without one it ends before the ';' that
  // ends the statement.
  std::string text(int32_t p) const {
    if (at(p) == '\'') ++p;
    std::string out;
    for (int32_t k = p; k <= n; ++k) {
      if (at(k) == '\'') return out;
      out.push_back(at(k));
    }
    if (!out.empty() && out.back() == ';') out.pop_back();
    return out;
  }

  void statement(int32_t key);
  void format_text(int32_t v, char* field, int32_t size, const char* what);
  void robust(bool has_equal, int32_t v);
  void cluster(int32_t v);
  void loop(int32_t v);
  void use_list(int32_t v);
  void grouping(int32_t v);
  void missing(int32_t v);
  bool file_name(int32_t v, std::string& name, const char* what);
};

// FORMAT and WEIGHT FORMAT: blanks dropped, the text from position 2 (the
// first is kept for "("), closed in parentheses unless it had to be cut.
void SpeSection::format_text(int32_t v, char* field, int32_t size, const char* what) {
  std::string t;
  for (char c : text(v))
    if (c != ' ') t.push_back(c);
  std::memset(field, ' ', static_cast<std::size_t>(size));
  const int32_t room = size - 1;
  const int32_t m = std::min<int32_t>(room, static_cast<int32_t>(t.size()));
  std::memcpy(field + 1, t.data(), static_cast<std::size_t>(m));
  if (static_cast<int32_t>(t.size()) > room) {
    lst("(' *** WARNING *** READING OF ',A,' STOPPED AT',I4,' CHARACTERS.'/17X,"
        "'TRY TO SHORTEN THE FORMAT.')",
        what, size);
    return;
  }
  adpren(std::span<char>(field, static_cast<std::size_t>(size)), m + 1);
}

// A data or plot file name: the text value, in the model file's folder when it
// names none. A name that does not fit its field is an input error, never cut.
bool SpeSection::file_name(int32_t v, std::string& name, const char* what) {
  name = text(v);
  if (!file_named(name, what)) return false;
  if (static_cast<int32_t>(name.size()) > NAMELEN) {
    lst("(/' *** ERROR *** THE ',A,' FILE NAME IS LONGER THAN',I4,' CHARACTERS.')", what, NAMELEN);
    error.KILL = std::max(error.KILL, 1);
    return false;
  }
  name = in_model_folder(name);
  return true;
}

// Robust case weights (CR, and CA with third letter M).
void SpeSection::robust(bool has_equal, int32_t v) {
  if (cpmode.IWTVAR >= 1) return err(15);
  cpmode.IWTVAR = -1;
  if (firstpass || !has_equal) return;
  // Up to two positive constants of the robust weights; they are checked only.
  int32_t p = v, status = 0;
  number(p, 2, nullptr, &status);
  if (status == ST_SECOND && error.KILL == 0) {
    ++p;
    number(p, 2);
  }
}

void cluster_loop_error() {
  lst("(/' *** ERROR *** CLUSTER=... AND LOOP=... CANNOT COEXIST, AND ONLY'/15X,"
      "'ONE CLUSTER VARIABLE IS ALLOWED.')");
  error.KILL = 1;
}

void SpeSection::cluster(int32_t v) {
  int32_t p = v, type = 0, index = 0, status = 0;
  getlab(labels, maxlab, s, n, 6, p, type, index, status);
  if (type == 0) {
    lst("(' *** ERROR *** CLUSTER VARIABLE MUST BE V FOLLOWED BY A NUMBER.'/15X,"
        "'A LABEL CANNOT BE READ.')");
    return;
  }
  if (type != 1) return err(14);
  if (mlevel.ICLUST == -1 || mlevel.ICLUST == index) {
    mlevel.ICLUST = index;
    irtset.JFREQ = index;
    if (choice_of<ClusterMode>(mlevel.MLMODE) == ClusterMode::none) mlevel.MLMODE = 1;
    return;
  }
  if (mlevel.ICLUST > 0) {
    // A second CLUSTER= naming another variable: one cluster variable only.
    errecho(s, n);
    lst_text(" *** ERROR *** CLUSTER= IS WRITTEN TWICE, FOR VARIABLES " + std::to_string(mlevel.ICLUST) + " AND " +
             std::to_string(index) + ": A RUN HAS ONE CLUSTER VARIABLE.");
    error.KILL = std::max(error.KILL, 1);
    return;
  }
  cluster_loop_error();
}

void SpeSection::loop(int32_t v) {
  if (mlevel.ICLUST > 0) return cluster_loop_error();
  int32_t p = v;
  number(p, 12);
  mlevel.ICLUST = 0;
}

// US: a list of variables and ranges marks the items in IVDIS.
void SpeSection::use_list(int32_t v) {
  usread = true;
  polyto.NCATIT = 1;
  const int32_t nvar = std::min<int32_t>(datraw.NRAWVR, MAXVAR);
  int32_t p = v, last = 0;
  for (;;) {
    int32_t type = 0, a = 0, b = 0, status = 0;
    gettoo(labels, maxlab, s, n, 3, p, type, a, b, status);
    if (type == 0) break;  // reported by the scanner
    if (type != 1) {
      err(14);
    } else if (a < 1 || a == 999 || b == 999 || b > nvar) {
      // V999 and variables beyond the data are no items.
      err(14);
    } else if (b - a + polyto.NCATIT > 399) {
      err(8);
    } else {
      for (int32_t k = a; k <= b; ++k) polyto.IVDIS(k) = k;
      last = std::max(last, b);
    }
    if (status != ST_SECOND) break;
    ++p;
  }
  if (print.IDEBUG == 1 && last > 0)
    lst("('<SUBSPE-USE-IVDIS=',20I4:/(18X,20I4))",
        implied(1, last, [](int k) { return polyto.IVDIS(k); }));
}

// GR: the grouping variable, found by its label among the variables marked so
// far (all variables when the section has no US statement); a label that names
// none of them is an input error.
void SpeSection::grouping(int32_t v) {
  std::string t;
  for (int32_t k = v; k <= n && at(k) != ';'; ++k)
    if (at(k) != '\'') t.push_back(at(k));
  const fstr<32> lab(t);
  const int32_t nv = std::min<int32_t>(pspe.IVB, MAXVAR);
  bool left_out = false;  // a variable of that label that the USE list does not select
  for (int32_t j = 1; j <= nv; ++j) {
    fstr<32> e(std::string_view(labels + 32 * (j - 1), 32));
    for (char& c : e.c)
      if (c == '\0') c = ' ';
    if (e != lab) continue;
    if (usseen && polyto.IVDIS(j) != j) {
      left_out = usread;
      continue;
    }
    mulgrp.GINDEX = j;
    return;
  }
  if (left_out) {
    lst("(/' *** ERROR *** GROUP=',A,' NAMES A VARIABLE THAT USE= LEAVES OUT: A GROUPING VARIABLE MUST BE'/15X,"
        "'IN THE USE LIST TOO (IT IS THEN NO ITEM). ADD ',A,' TO USE=.')",
        lab.trim(), lab.trim());
    error.KILL = std::max(error.KILL, 1);
    return;
  }
  // A grouping variable that names no variable is an input error: the run
  // would otherwise analyse the group column as an item.
  lst("(/' *** ERROR *** GROUP=',A,' NAMES NO VARIABLE: NO VARIABLE HAS THIS LABEL.'/15X,"
      "'NAME THE GROUPING VARIABLE BY ITS LABEL, AFTER THE USE STATEMENT THAT SELECTS IT.')",
      lab.trim());
  error.KILL = std::max(error.KILL, 1);
}

void SpeSection::missing(int32_t v) {
  if (at(3) == 'X') {  // MIXTURE
    int32_t p = v;
    number(p, 12);
    return;
  }
  const char a = at(v), b = at(v + 1);
  static constexpr const char* CODES[6] = {"CO", "ME", "JU", "PA", "ML", "SK"};
  for (int32_t k = 0; k < 6; ++k) {
    if (CODES[k][0] != a || CODES[k][1] != b) continue;
    cpmode.MISTYP = k + 1;
    if (k == 1 || k == 2) {
      // Both passes read the statement: the note is the complete pass's.
      if (!firstpass)
        lst("(/' *** MISSING = ',A2,' IS NOT IMPLEMENTED.  IT IS CHANGED',' TO MISSING = ','ML','.')",
            std::string{a, b});
      cpmode.MISTYP = 5;
    }
    return;
  }
  err(10);
}

void SpeSection::statement(int32_t key) {
  // The value starts after the first '=' from the third character on.
  int32_t eq = 0;
  for (int32_t k = 3; k <= n; ++k)
    if (at(k) == '=') {
      eq = k;
      break;
    }
  if (eq == 0) {
    if (key == K_CA && at(3) == 'M') return robust(false, 0);
    return err(1);
  }
  const int32_t v = eq + 1;
  const char c1 = at(v), c2 = at(v + 1);
  const int32_t g = std::clamp<int32_t>(group.IGROUP, 1, 100);
  int32_t p = v;
  switch (key) {
    case K_MA:
      if (c1 == 'R' && c2 == 'A') {
        pspe.MATTYP = 3;
        if (pspe.IDUNIT == 8) pspe.IDUNIT = 9;
      } else if (c1 == 'C' && c2 == 'O') {
        pspe.MATTYP = at(v + 2) == 'R' ? 4 : 1;
      } else if (c1 == 'M' && c2 == 'O') {
        pspe.MATTYP = 2;
      } else {
        err(3);
      }
      break;
    case K_ME:
      pspe.IMETHD = 0;
      for (int32_t q = v;;) {
        const char a = at(q), b = at(q + 1);
        if (!code_in(a, b, {"LS", "GL", "ML", "EL", "EG", "ER", "AG", "UN", "RO", "HK"})) err(4);
        if (a == 'R' && b == 'O') pspe.IROBST = 1;
        if (a == 'U' && b == 'N') simul2.IPART = -1;
        while (q <= n && at(q) != ',' && at(q) != ';') ++q;
        if (q > n || at(q) == ';') break;
        ++q;
      }
      break;
    case K_AN:
      if (!code_in(c1, c2, {"CO", "MO", "ZS", "CE"})) err(5);
      break;
    case K_FO:
      pspe.IFMT = 2;
      format_text(v, cspe.FMT.c.data(), FMTSIZE, "DATA FORMAT");
      break;
    case K_DA: {
      pspe.IDATPR = 1;
      if (pspe.IDUNIT == 8) pspe.IDUNIT = 9;
      std::string name;
      if (file_name(v, name, "DATA")) {
        if (name.size() > 256) {
          lst("(/' *** ERROR *** THE DATA FILE NAME WITH ITS FOLDER IS LONGER THAN 256 CHARACTERS.')");
          error.KILL = std::max(error.KILL, 1);
        } else {
          cspe.DATFIL(g) = name;
        }
      }
      break;
    }
    case K_EX:
      number(p, 12);
      break;
    case K_KE:
      lst("(//'  ITEM KEYS ARE:'/A)", text(v));
      break;
    case K_FI: {
      double frac = 0.0;
      const int32_t i = number(p, 0, &frac);
      if (fi != nullptr) *fi = i + frac;
      break;
    }
    case K_CA:
    case K_SU:
      if (at(3) == 'T') break;  // CATEGORICAL
      if (at(3) == 'M') return robust(true, v);
      if (!novaca) pspe.NNN = number(p, 12);
      break;
    case K_VA:
      if (!novaca) {
        const int32_t nv = number(p, 12);
        if (nv > MAXVAR) {
          lst("('***ERROR*** MODEL USES MORE THAN 500 ITEMS')");
          error.KILL += 2;
        } else {
          pspe.IVB = nv;
          datraw.NRAWVR = nv;
        }
      }
      break;
    case K_US:
      uslast = std::string(s);
      use_list(v);
      break;
    case K_GR:
      grouping(v);
      break;
    case K_PL: {
      irtspe.IPLOT = 1;
      std::string name;
      if (file_name(v, name, "PLOT")) {
        if (name.size() > 128) {
          lst("(/' *** ERROR *** THE PLOT FILE NAME WITH ITS FOLDER IS LONGER THAN 128 CHARACTERS.')");
          error.KILL = std::max(error.KILL, 1);
        } else {
          irtstr.PLTFIL = name;
        }
      }
      break;
    }
    case K_WF: {
      char wf[WFSIZE];
      format_text(v, wf, WFSIZE, "WEIGHT FORMAT");
      break;
    }
    case K_CL:
      if (!firstpass) cluster(v);
      break;
    case K_OM:
      adfnul.EXCOD1 = static_cast<double>(number(p, 0));
      break;
    case K_RE:
      adfnul.EXCOD2 = static_cast<double>(number(p, 0));
      break;
    case K_VS: {
      int32_t type = 0, index = 0, status = 0;
      getlab(labels, maxlab, s, n, 6, p, type, index, status);
      if (type == 2) err(14);
      break;
    }
    case K_LO:
      loop(v);
      break;
    case K_MI:
      missing(v);
      break;
    case K_SE:
      if (!code_in(c1, c2, {"FI", "OB"})) err(12);
      break;
    case K_MC: {
      int32_t q = v;
      if (at(q) == '\'') ++q;
      char ch = (q <= n && at(q) != ';' && at(q) != '\'') ? at(q) : ' ';
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch + nlist1.ICASE);
      cpmode.MISCHR = std::string(1, ch);
      break;
    }
    case K_OU:
      if (c1 == 'H' && c2 == 'T') htmwri(0);
      break;
    case K_WT: {
      int32_t type = 0, index = 0, status = 0;
      getlab(labels, maxlab, s, n, 6, p, type, index, status);
      if (type == 0) break;
      if (type != 1) return err(14);
      if (cpmode.IWTVAR == -1) return err(15);
      if (cpmode.IWTVAR == 0 || cpmode.IWTVAR == index) cpmode.IWTVAR = index;
      else err(16);
      break;
    }
    case K_CR:
      robust(true, v);
      break;
    case K_HK:
    case K_MU:
      if (c1 == 'H') mlevel.MLMODE = 1;
      else if (c1 == 'M' && c2 == 'L') mlevel.MLMODE = 2;
      else if (c1 == 'M') mlevel.MLMODE = 3;
      break;
    case K_TE:
      break;
    case K_BI:
      // BINARY=NO leaves the recoding off; any other value turns it on.
      polyto.BINARY = lval(c1 != 'N');
      break;
    default:
      break;
  }
}

}  // namespace

void adpren(std::span<char> text, int32_t n) {
  const int32_t size = static_cast<int32_t>(text.size());
  auto at = [&](int32_t k) -> char& { return text[static_cast<std::size_t>(k - 1)]; };
  if (n < 1 || n > size) return;
  const bool closed = n >= 2 && at(2) == '(' && at(n) == ')';
  if (closed || n + 1 > size) return;
  if (at(1) != ' ' || at(n + 1) != ' ') return;
  at(1) = '(';
  at(n + 1) = ')';
}

std::string in_model_folder(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return testfl.CRTFIL.trim() + name;
}

void subspe(int32_t nstmt, const int32_t* len, const char* text, double& fi, bool firstpass,
            bool novaca, int32_t maxlab, const char* labels) {
  SpeSection sp;
  sp.firstpass = firstpass;
  sp.novaca = novaca;
  sp.maxlab = maxlab;
  sp.labels = labels;
  sp.fi = &fi;
  const int32_t g = std::clamp<int32_t>(group.IGROUP, 1, 100);

  if (print.IDEBUG == 1) lst("('<SUBSPE> MAXLAB=',I6)", maxlab);

  // Defaults of every call.
  pspe.IDATPR = 0;
  polyto.BINARY = LFALSE;
  cpmode.IWTVAR = 0;
  cspe.DATFIL(g) = fstr<256>::blanks();
  polyto.POLYRC = 0.5;
  polyto.IPOLY2 = 1;
  polyto.IPOLY3 = 0;
  if (firstpass) pspe.MATTYP = 1;
  // Defaults of the complete pass (and of a first pass in multilevel mode).
  if (!firstpass || choice_of<ClusterMode>(mlevel.MLMODE) == ClusterMode::multilevel || choice_of<ClusterMode>(mlevel.MLMODE) == ClusterMode::multigroup) {
    polyto.NCATIT = 0;
    mulgrp.GINDEX = 0;
    pspe.IDUNIT = 8;
    pspe.NBINKY = 0;
    cpmode.MISTYP = 1;
    pspe.IMETHD = 3;
    if (g == 1) {
      pspe.IFMT = 1;
      pspe.IROBST = 0;
      pspe.LBLPOS = 0;
      mlevel.ICLUST = -1;
      mlevel.MLMODE = 0;
      cpmode.MISCHR = "*";
      simul2.IPART = 0;
    }
  }
  if (!firstpass) pspe.IANTYP = 1;

  // Whether a US statement selects the items (the grouping variable is then
  // searched among them).
  {
    const char* t = text;
    for (int32_t i = 0; i < nstmt; ++i) {
      if (!firstpass && len[i] >= 2 && t[0] == 'U' && t[1] == 'S') sp.usseen = true;
      t += len[i];
    }
  }

  const char* t = text;
  for (int32_t i = 0; i < nstmt; ++i) {
    sp.s = std::string_view(t, static_cast<std::size_t>(std::max(len[i], 0)));
    sp.n = len[i];
    t += len[i];
    if (sp.n < 2) continue;  // a lone ';'
    const int32_t key = keyno(sp.at(1), sp.at(2));
    if (key == 0) {
      sp.err(2);
      continue;
    }
    if (firstpass && !first_pass_key(key)) continue;
    sp.statement(key);
  }

  // The items: the marked variables (a marked entry holds its own number), in
  // order, without the grouping, the frequency and the case-weight variables; every variable
  // when no US statement selected any.
  const int32_t nv = std::clamp<int32_t>(pspe.IVB, 0, MAXVAR);
  auto marked = [](int32_t v) { return polyto.IVDIS(v) == v; };
  int32_t count = 0;
  for (int32_t v = 1; v <= nv; ++v)
    if (marked(v)) ++count;
  if (!sp.usseen && count == 0)
    for (int32_t v = 1; v <= nv; ++v) polyto.IVDIS(v) = v;
  if (mulgrp.GINDEX > 0 && mulgrp.GINDEX <= MAXVAR) polyto.IVDIS(mulgrp.GINDEX) = 0;
  if (irtset.JFREQ > 0 && irtset.JFREQ <= MAXVAR) polyto.IVDIS(irtset.JFREQ) = 0;
  if (cpmode.IWTVAR > 0 && cpmode.IWTVAR <= MAXVAR) polyto.IVDIS(cpmode.IWTVAR) = 0;
  count = 0;
  for (int32_t v = 1; v <= nv; ++v)
    if (marked(v)) polyto.IVDIS(++count) = v;
  for (int32_t v = count + 1; v <= nv; ++v) polyto.IVDIS(v) = 0;
  pspe.IVB = count;
  if (pspe.NBINKY == 0)
    for (int32_t v = 1; v <= count; ++v) pspe.BINKEY(v) = 1;
  // The item tables hold 200 items.
  if (!firstpass && count > MAXITM) suberr(8, sp.nerr, sp.uslast, static_cast<int32_t>(sp.uslast.size()));

  if (print.IDEBUG == 1) {
    lst("('<SUBSPE> IVB=',I4)", pspe.IVB);
    if (count > 0)
      lst("(9X,'IVDIS=',20I4:/(15X,20I4))", implied(1, count, [](int k) { return polyto.IVDIS(k); }));
    lst("(9X,'MISTYP=',I6/9X,'NNN=',I9/9X,'MULTYP=',I6/9X,'KILL=',I6)", cpmode.MISTYP, pspe.NNN,
        mlevel.MLMODE, error.KILL);
  }
}

}  // namespace vt
