// The MODEL section: estimation and scoring methods, the model family of binary
// items, the item model type of each item, the factor structure, rotation,
// covariates, the Ramsay-curve density, latent classes, the two-level model and
// the plot and parameter files. The item model types and an initial pattern of
// parameter markers are written into the pattern matrix; the parameter step
// turns them into the final parameter codes.
//
// Initial pattern layout: slot 1 lower asymptote, slots 2-4 b0, b1, b2, slot
// 4 + d the slope on factor d. 999 marks a parameter to free, 0 fixes it at 0,
// -1 at 1, other positive values are provisional codes. Rows above 500 hold the
// two-level lists.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "analyses/lca.h"
#include "control/run_end.h"
#include "control/errprint.h"
#include "control/scanners.h"
#include "control/secondpass.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "model/irt_model.h"

namespace vt {
namespace {

constexpr int32_t NKEY = 32;
constexpr const char* MASKEY[NKEY] = {"WE", "BU", "DE", "NP", "ES", "TR", "PA", "PL",
                                      "HO", "PV", "SC", "TO", "TF", "FA", "RO", "IC",
                                      "SE", "GC", "BS", "KN", "BI", "GP", "RS", "GR",
                                      "NR", "MO", "CO", "TH", "LC", "CL", "PF", "KW"};
enum Key : int32_t {
  K_WE = 1, K_BU, K_DE, K_NP, K_ES, K_TR, K_PA, K_PL, K_HO, K_PV, K_SC, K_TO, K_TF, K_FA, K_RO,
  K_IC, K_SE, K_GC, K_BS, K_KN, K_BI, K_GP, K_RS, K_GR, K_NR, K_MO, K_CO, K_TH, K_LC, K_CL,
  K_PF, K_KW
};
constexpr const char* ROTKEY[14] = {"VA", "QU", "EQ", "OR", "DQ", "DO", "OS",
                                    "BC", "GE", "BO", "BF", "LO", "OB", "PP"};

constexpr int32_t MARK = 999;           // a parameter the model frees
constexpr int32_t MAXFAC = MAXSLT - 4;  // slopes lie in slots 5..30
constexpr int32_t MAXL1 = 50;           // level-1 covariate list
constexpr int32_t MAXL2 = 50;           // level-2 lists
constexpr int32_t L2LEN = 30;           // entries of one level-2 list (its count first)
constexpr int32_t MAXKNOT = 50;
constexpr int32_t MAXSCOV = 10;         // subject covariates (JCOVT)
constexpr int32_t MAXICOV = 7;          // item covariates (NIRTS)
constexpr int32_t MAXGCOV = 10;         // group covariates (GCOVT)
constexpr int32_t ML_ROW0 = 500;        // first row of the two-level lists

char upcase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c + nlist1.ICASE) : c; }
bool isdig(char c) { return c >= '0' && c <= '9'; }

// Label j of the table as a 32-character field (zero bytes read as blanks).
fstr<32> label_of(const char* labels, int32_t j) {
  fstr<32> f(std::string_view(labels + 32 * (j - 1), 32));
  for (char& c : f.c)
    if (c == '\0') c = ' ';
  return f;
}

// The table entry (1..nvar) that holds the label, 0 when none does.
int32_t find_label(const char* labels, int32_t nvar, const fstr<32>& lab) {
  if (lab.is_blank()) return 0;
  for (int32_t j = 1; j <= nvar; ++j)
    if (label_of(labels, j) == lab) return j;
  return 0;
}

int32_t nitems() { return std::clamp<int32_t>(pspe.IVB, 0, MAXITM); }

// The place of raw variable j among the selected variables, 0 when not selected.
int32_t selected(int32_t j) {
  for (int32_t k = 1; k <= nitems(); ++k)
    if (polyto.IVDIS(k) == j) return k;
  return 0;
}

// A capacity of the section exceeded: an input error with its line.
void capacity_error(const std::string& what) {
  lst_text(" *** ERROR *** " + what);
  error.KILL = std::max(error.KILL, 1);
}

[[noreturn]] void stop_with(std::initializer_list<std::string> lines) {
  for (const auto& l : lines) lst_text(l);
  stop_on_input_errors(lines.size() > 0 ? std::string_view(*(lines.end() - 1)) : std::string_view());
}

struct Model {
  const char* labels = nullptr;
  int32_t nvar = 0;
  int32_t nerr = 0;
  bool anylist = false;  // an item list or a factor line was given
  bool faseen = false;   // FA given and no factor line after it
  std::vector<int32_t> l1;                          // level-1 covariates
  std::array<std::vector<int32_t>, MAXL2 + 1> l2;   // level-2 lists 1..50

  std::string_view s;
  int32_t n = 0;
  char at(int32_t k) const { return (k >= 1 && k <= n) ? s[static_cast<std::size_t>(k - 1)] : ';'; }

  int32_t number(int32_t p, int32_t mode, double* frac_out = nullptr) {
    int32_t ival = 0, status = 0;
    double frac = 0.0;
    getval(p, n, ival, frac, s, status, ',', ',', ';', mode);
    if (frac_out != nullptr) *frac_out = frac;
    return ival;
  }
  bool yes(int32_t v) const { return at(v) == 'Y' && at(v + 1) == 'E'; }
  // The value word from v: up to the ',' or ';' after it.
  std::string value_word(int32_t v) const {
    std::string w;
    for (int32_t k = v; k <= n && at(k) != ',' && at(k) != ';'; ++k) w.push_back(at(k));
    return w;
  }
  // A model line ("items ON Fn"): an "ON" and, outside quotes, no '='.
  bool model_line() const {
    bool quoted = false, on = false;
    for (int32_t k = 1; k <= n; ++k) {
      if (at(k) == '\'') quoted = !quoted;
      if (quoted) continue;
      if (at(k) == '=') return false;
      on = on || (at(k) == 'O' && at(k + 1) == 'N');
    }
    return on;
  }

  void keyword(int32_t key, int32_t v);
  void unknown_value(const char* keyword, int32_t v, const char* known);
  void item_list(int32_t a, int32_t b, int32_t jtype);
  void label_list(int32_t key, int32_t v);
  void plot_file(int32_t v);
  void factor_line();
  void level1(int32_t v);
  void level2();
  void unknown_term(const std::string& term, const std::string& known);
  void append(std::vector<int32_t>& list, const std::string& lab, std::size_t room, const char* what);
  void finish();
};

// Appends the number of every variable that bears the label.
void Model::append(std::vector<int32_t>& list, const std::string& lab, std::size_t room,
                   const char* what) {
  if (lab.empty()) return;
  const fstr<32> f(lab);
  bool found = false;
  for (int32_t j = 1; j <= nvar; ++j) found = found || label_of(labels, j) == f;
  if (!found) {
    // A covariate name stands for a variable label: one that names no variable
    // would leave its coefficient without values.
    capacity_error("THE COVARIATE " + lab + " OF THE TWO-LEVEL EQUATIONS NAMES NO VARIABLE: " +
                   "WRITE THE LABEL OF A VARIABLE (E.G. TH=B0+B1*ITEM9;).");
    return;
  }
  for (int32_t j = 1; j <= nvar; ++j) {
    if (!(label_of(labels, j) == f)) continue;
    if (list.size() >= room) {
      capacity_error(std::string("MORE THAN ") + std::to_string(room) + " " + what +
                     " IN THE TWO-LEVEL MODEL.");
      return;
    }
    list.push_back(j);
  }
}

// An item list from position a to b: elements separated by ',', a label or two
// labels joined by '-', "(k)" after a label giving k categories to this and the
// later elements.
void Model::item_list(int32_t a, int32_t b, int32_t jtype) {
  int32_t count = 0;  // categories given so far in the statement
  std::string cur, first;
  int32_t cnt1 = 0;
  bool dash = false;
  auto element = [&] {
    if (cur.empty() && first.empty()) return;
    fstr<32> lab1 = fstr<32>::blanks(), lab2 = fstr<32>::blanks();
    int32_t idash = dash ? 1 : 0, ierr = 0;
    patype(lab1, lab2, fstr<32>(first), fstr<32>(cur), !dash);
    if (print.IDEBUG == 1)
      lst("(' CLAB1=',A/' CLAB2=',A/' JITCAT1=',I3,' JITCAT2=',I3)", lab1.trim(), lab2.trim(), cnt1,
          count);
    patfil(idash, jtype, lab1, lab2, labels, irtspe.IMODEL, nvar, ierr, cnt1, count);
    cur.clear();
    first.clear();
    dash = false;
  };
  for (int32_t k = a; k <= b; ++k) {
    const char c = at(k);
    if (c == ';') break;
    if (c == '\'') continue;
    if (c == ',') {
      element();
      continue;
    }
    if (c == '-') {
      first = cur;
      cnt1 = count;
      cur.clear();
      dash = true;
      continue;
    }
    if (c == '(' && isdig(at(k + 1))) count = at(k + 1) - '0';
    cur.push_back(upcase(c));
  }
  element();
}

// SC, IC and GC: labels separated by ',' matched against the labels of the
// selected variables.
void Model::label_list(int32_t key, int32_t v) {
  if (key == K_GC && mulgrp.GINDEX > 0) {
    lst("(/4X,'MULTIPLE GROUP MODEL CANNOT CO-EXIST WITH ','GCOVARIATE. THIS STATEMENT IS IGNORED.')");
    return;
  }
  std::string lab;
  auto take = [&] {
    if (lab.empty()) return;
    const fstr<32> f(lab);
    for (int32_t k = 1; k <= nitems(); ++k) {
      const int32_t raw = polyto.IVDIS(k);
      if (raw < 1) continue;
      const fstr<32> e = label_of(labels, raw);
      bool match;
      if (key == K_GC) {
        match = e.view().substr(0, lab.size()) == std::string_view(lab);
      } else {
        match = raw != irtset.JFREQ && e == f;
      }
      if (!match) continue;
      if (key == K_SC) {
        if (irtcov.NSCOVT >= MAXSCOV) return capacity_error("MORE THAN 10 SUBJECT COVARIATES.");
        irtcov.JCOVT(++irtcov.NSCOVT) = raw;
      } else if (key == K_IC) {
        if (irtcov.NICOVT >= MAXICOV) return capacity_error("MORE THAN 7 ITEM COVARIATES.");
        irtset.NIRTS(++irtcov.NICOVT) = raw;
      } else {
        if (irtcov.NGCOVT >= MAXGCOV) return capacity_error("MORE THAN 10 GROUP COVARIATES.");
        irtcov.GCOVT(++irtcov.NGCOVT) = raw;
        irtpa2.JPTYPE(k) = 0;
      }
    }
    lab.clear();
  };
  for (int32_t k = v; k <= n; ++k) {
    const char c = at(k);
    if (c == ';') break;
    if (c == '\'' || c == '-') continue;
    if (c == ',') {
      take();
      continue;
    }
    if (lab.size() < 32) lab.push_back(upcase(c));
  }
  take();
}

// PL: the plot file name, in the model file's folder when it names none.
void Model::plot_file(int32_t v) {
  irtspe.IPLOT = 1;
  int32_t k = v;
  if (at(k) == '\'') ++k;
  std::string name;
  for (; k <= n && at(k) != '\''; ++k) name.push_back(at(k));
  if (k > n && !name.empty() && name.back() == ';') name.pop_back();
  if (!file_named(name, "PLOT")) return;
  name = in_model_folder(name);
  if (name.size() > 128) return capacity_error("THE PLOT FILE NAME IS LONGER THAN 128 CHARACTERS.");
  irtstr.PLTFIL = name;
}

// A model line: the items before the last "ON" load on the factor after it.
void Model::factor_line() {
  int32_t on = 0;
  for (int32_t k = n - 1; k >= 1; --k)
    if (at(k) == 'O' && at(k + 1) == 'N') {
      on = k;
      break;
    }
  if (on == 0) return;
  if (at(on + 2) != 'F') {
    lst("(' /MODEL - ERROR IN FACTOR SPECIFICATION')");
    return;
  }
  const int32_t f = number(on + 3, 12);
  if (f < 1 || f > MAXFAC) {
    capacity_error("FACTOR F" + std::to_string(f) + " IS OUTSIDE 1 TO " + std::to_string(MAXFAC) + ".");
    return;
  }
  if (print.IDEBUG == 1) lst("('<submod> FACTOR ID ',I4)", f);
  facinf.NFACTR = std::max(facinf.NFACTR, f);
  faseen = false;
  anylist = true;
  item_list(1, on - 1, f + 2);
}

// TH: the level-1 equation of a two-level model.
void Model::level1(int32_t v) {
  // The level-2 covariance table starts empty: the U terms of the level-2
  // equations mark their coefficients' random effects.
  // A two-level model has one level-1 equation: a second is no part of it.
  if (mlirtc.MLEVEL > 0) {
    errecho(s, n);
    capacity_error("TH= IS GIVEN TWICE: A TWO-LEVEL MODEL HAS ONE LEVEL-1 EQUATION. WRITE ALL ITS TERMS IN ONE TH= "
                   "STATEMENT (E.G. TH=B0+B1*ITEM9;).");
    return;
  }
  irtpat.ICRCOD.fill(0);
  mlirtc.MLEVEL = 1;
  int32_t k = v;
  while (k <= n && at(k) != ';') {
    const char c = at(k), d = at(k + 1);
    k += 2;
    const bool known = (c == 'B' || c == 'D') && isdig(d);
    // The coefficients are B0, B1, B2, ... in this order, each with one
    // covariate (B0 with none): B2 without B1, or B1 twice, would leave a
    // coefficient the likelihood never reads.
    if (c == 'B' && isdig(d) && d - '0' != mlirtc.MLNB) {
      errecho(s, n);
      capacity_error("THE TERM B" + std::string(1, d) + " OF TH= IS OUT OF SEQUENCE: THE COEFFICIENTS ARE B0, B1, B2, "
                     "... IN THIS ORDER, EACH ONCE (HERE B" + std::to_string(mlirtc.MLNB) + " COMES NEXT).");
      return;
    }
    if (c == 'B' && isdig(d)) {
      mlirtc.MLNB += 1;
      irtpat.IPAT(ML_ROW0, d - '0' + 1) = d - '0' + 1;
    } else if (c == 'D' && isdig(d)) {
      mlirtc.MLDVAR = d - '0';
    }
    std::string lab;
    for (; k <= n && at(k) != '+' && at(k) != ';'; ++k)
      if (at(k) != '*' && at(k) != '\'') lab.push_back(at(k));
    if (!known) {
      unknown_term(std::string(1, c) + (d == ';' ? std::string() : std::string(1, d)) + lab,
                   "B0, B1, ... (EACH WITH ITS COVARIATE, AS B1*ITEM9) OR D1");
      if (at(k) == '+') ++k;
      continue;
    }
    if (c == 'B' && lab.find(',') != std::string::npos) {
      errecho(s, n);
      capacity_error("THE TERM B" + std::string(1, d) + "*" + lab + " OF TH= NAMES SEVERAL COVARIATES: EACH COEFFICIENT "
                     "TAKES ONE (TH=B0+B1*X1+B2*X2;).");
      return;
    }
    append(l1, lab, MAXL1, "LEVEL-1 COVARIATES");
    if (at(k) == '+') ++k;
  }
}

// A term of a two-level equation that the equation cannot hold: an input error
// naming it and the terms the equation takes.
void Model::unknown_term(const std::string& term, const std::string& known) {
  errecho(s, n);
  capacity_error("THE TERM " + term + " IS NO TERM OF THIS TWO-LEVEL EQUATION, WHICH TAKES " + known + ".");
}

// B<k>=...: a level-2 equation, read after all TH statements.
void Model::level2() {
  const char kd = at(2);
  int32_t k = 3;
  while (k <= n && at(k) != '=') ++k;
  if (!isdig(kd) || k > n) return;
  if (irtpat.IPAT(ML_ROW0, kd - '0' + 1) == 0) {
    errecho(s, n);
    capacity_error("B" + std::string(1, kd) + " HAS A LEVEL-2 EQUATION BUT IS NO COEFFICIENT OF THE LEVEL-1 " +
                   "EQUATION TH=: WRITE IT THERE (E.G. TH=B0+B" + std::string(1, kd) + "*ITEM9;).");
    return;
  }
  const int32_t row = ML_ROW0 + 1 + (kd - '0');
  int32_t fixed = 0;
  ++k;
  while (k <= n && at(k) != ';') {
    const char c = at(k);
    int32_t list = 0;
    // G<k><j>: the fixed effects of B<k> are numbered by k (G10, G11 in the
    // equation of B1); another first digit names another equation's effect.
    if (c == 'G' && at(k + 1) == kd && isdig(at(k + 2)) && !isdig(at(k + 3))) {
      const int32_t i = at(k + 1) - '0', j = at(k + 2) - '0';
      irtpat.IPAT(row, j + 1) = i + 1;
      ++fixed;
      list = i + 1;
      k += 3;
    } else if (c == 'U' && isdig(at(k + 1))) {
      // The random effect of this equation's coefficient B(kd): dimension kd + 1
      // of the level-2 covariance table, named U(kd).
      const int32_t b = kd - '0' + 1;
      if (at(k + 1) != kd || isdig(at(k + 2))) {
        capacity_error("THE RANDOM EFFECT OF THE EQUATION OF B" + std::string(1, kd) + " IS U" +
                       std::string(1, kd) + ": " + std::string(s) + " NAMES ANOTHER.");
      } else {
        irtpat.ICRCOD(b * (b + 1) / 2) = b;
        mlirtc.MLNU = std::max(mlirtc.MLNU, b);
      }
      k += 2;
      list = -1;
    }
    const int32_t term = k;
    std::string lab;
    for (; k <= n && at(k) != '+' && at(k) != ';'; ++k)
      if (at(k) != '*' && at(k) != '\'') lab.push_back(at(k));
    if (list > 0) append(l2[static_cast<std::size_t>(list)], lab, L2LEN - 1, "LEVEL-2 COVARIATES OF ONE LIST");
    // A random effect takes no covariate, and a term that is neither G nor U
    // is no part of the equation: neither is passed over in silence.
    if (list == 0) unknown_term(std::string(s.substr(static_cast<std::size_t>(term - 1), static_cast<std::size_t>(k - term))),
                                "G" + std::string(1, kd) + "0, G" + std::string(1, kd) + "1*<LABEL>, ... AND U" +
                                    std::string(1, kd));
    else if (list < 0 && !lab.empty())
      unknown_term("U" + std::string(1, kd) + "*" + lab, "U" + std::string(1, kd) + " ALONE (A RANDOM EFFECT HAS NO COVARIATE)");
    if (at(k) == '+') ++k;
  }
  mlirtc.MLNW = std::max(mlirtc.MLNW, fixed);
}

// A value that the keyword's table does not hold: an input error naming the
// statement and the values the keyword takes, never a setting silently kept.
void Model::unknown_value(const char* keyword, int32_t v, const char* known) {
  std::string value;
  for (int32_t k = v; k <= n && at(k) != ';' && at(k) != ','; ++k) value.push_back(at(k));
  errecho(s, n);
  lst_text(" *** ERROR *** THE VALUE '" + value + "' OF " + keyword + "= IS NOT KNOWN; " + keyword + "= TAKES " +
           known + ".");
  error.KILL = std::max(error.KILL, 1);
}

void Model::keyword(int32_t key, int32_t v) {
  const char c1 = at(v), c2 = at(v + 1);
  double frac = 0.0;
  switch (key) {
    case K_WE:
      break;
    case K_BU: {
      const int32_t b = number(v, 10);
      if (value_in_range(b, 0, MAX_COUNT, "BURN-IN")) tech.ITRELP = b;
      break;
    }
    case K_DE: {
      const int32_t i = number(v, 0, &frac);
      take_quadrature_bound(i + frac);
      break;
    }
    case K_SE:
      // SE=YES; belongs to TECHNICAL; here SE is the sampler's seed, a number.
      if (c1 >= 'A' && c1 <= 'Z') {
        errecho(s, n);
        lst_text(" *** ERROR *** SE= IN THE MODEL SECTION IS THE SEED OF THE SAMPLERS (A NUMBER). STANDARD ERRORS ARE");
        lst_text("               ASKED FOR BY SE=YES; IN THE TECHNICAL SECTION.");
        error.KILL = std::max(error.KILL, 1);
        break;
      }
      irtspe.ISEED = number(v, 10);
      break;
    case K_NP:
      irtspe.ISEED = number(v, 10);
      break;
    case K_ES: {
      // ESTIMATION, spelt with its T: ES=MML would otherwise be passed over.
      constexpr const char* methods = "MML, MCEM, MCMC, MOKKEN OR LATENT";
      if (at(3) != 'T') {
        errecho(s, n);
        lst_text(" *** ERROR *** THE KEYWORD " + std::string(s.substr(0, static_cast<std::size_t>(v - 1))) +
                 " IS NOT KNOWN; THE METHOD IS GIVEN BY ESTIMATION=.");
        error.KILL = std::max(error.KILL, 1);
      } else if (c1 == 'M' && c2 == 'M') irtspe.IESTMT = 1;
      else if (c1 == 'M' && c2 == 'C' && at(v + 2) == 'E') irtspe.IESTMT = 2;
      else if (c1 == 'M' && c2 == 'C' && at(v + 2) == 'M') irtspe.IESTMT = 3;
      else if (c1 == 'M' && c2 == 'O') irtspe.IESTMT = 4;
      else if (c1 == 'L' && c2 == 'A') irtspe.IESTMT = 5;
      else unknown_value("ESTIMATION", v, methods);
      break;
    }
    case K_TR: {
      const char* as = nullptr;
      if (c1 == 'M' && c2 == 'L') irtspe.ISCORE = 1, as = "ML";
      else if (c1 == 'E' && c2 == 'A') irtspe.ISCORE = 2, as = "EAP";
      else if (c1 == 'M' && c2 == 'A') irtspe.ISCORE = 3, as = "MAP";
      else if (c1 == 'M' && c2 == 'C') irtspe.ISCORE = 4, as = "MCMC";
      else if (c1 == 'N' && c2 == 'O') irtspe.ISCORE = 0, as = "NO";
      else unknown_value("TRAIT", v, "ML, EAP, MAP, MCMC OR NO");
      if (as != nullptr) value_word_note("TRAIT", value_word(v), as, "");
      break;
    }
    case K_PA: {
      const char* as = nullptr;
      if (c1 == '1' && c2 == 'P') irtspe.IFAMLY = 1, as = "1PL";
      else if (c1 == '2' && c2 == 'P') irtspe.IFAMLY = 2, as = "2PL";
      else if (c1 == '3' && c2 == 'P') irtspe.IFAMLY = 3, as = "3PL";
      else if (c1 == 'R' && c2 == 'A') irtspe.IFAMLY = 4, as = "RASCH";
      else unknown_value("PA", v, "1PL, 2PL, 3PL OR RASCH");
      if (as != nullptr) value_word_note("PA", value_word(v), as, "");
      int32_t k = v;
      while (k <= n && at(k) != ',' && at(k) != ';') ++k;
      if (at(k) == ',') {
        if (at(k + 1) == 'N' && at(k + 2) == 'O') irtpat.DCONST = f32(1.7);
        else if (at(k + 1) == 'L' && at(k + 2) == 'O') irtpat.DCONST = 1.0;
      }
      break;
    }
    case K_PL:
      plot_file(v);
      break;
    case K_HO:
      irtspe.IHOSHI = yes(v) ? 1 : 0;
      break;
    case K_KW:
      if (at(3) != 'F') break;
      [[fallthrough]];
    case K_PV:
      if (yes(v)) {
        irtspe.IWRBAK = 1;
        irtspe.IPERSN = 1;
      } else {
        irtspe.IWRBAK = 0;
      }
      break;
    case K_SC:
    case K_IC:
    case K_GC:
      label_list(key, v);
      break;
    case K_TO:
      irtspe.IPERSN = yes(v) ? 1 : 0;
      break;
    case K_TF:
      irtspe.ICURVF = yes(v) ? 1 : 0;
      break;
    case K_FA: {
      const int32_t f = number(v, 12);
      if (f > MAXFAC) {
        capacity_error("MORE THAN " + std::to_string(MAXFAC) + " FACTORS.");
        break;
      }
      facinf.NFACTR = std::max(f, 1);
      faseen = true;
      break;
    }
    case K_RO: {
      bool known = false;
      for (int32_t r = 0; r < 14 && !known; ++r)
        if (ROTKEY[r][0] == c1 && ROTKEY[r][1] == c2) {
          facinf.IROTAT = r + 1;
          known = true;
        }
      if (!known) unknown_value("ROTATION", v, "ONE OF THE ROTATIONS THAT THE GUIDE LISTS");
      break;
    }
    case K_BS:
      irtrc.IBSORD = number(v, 11);
      break;
    case K_KN: {
      const int32_t nk = number(v, 11);
      if (nk > MAXKNOT) {
        lst("(' NUMBER OF KNOTS EXCEEDS 50, ABORTED')");
        error.KILL = std::max(error.KILL, 1);
      } else {
        irtrc.NKNOT = nk;
        irtrc.KNGIVEN = 1;
      }
      break;
    }
    case K_BI: case K_GP: case K_RS: case K_GR: case K_NR: case K_MO: case K_CO:
      irtspe.IMODEL = item_kind_code(kind_of_statement(MASKEY[key - 1]));
      if (c1 == 'A' && c2 == 'L') {
        const int32_t nv = std::min<int32_t>(datraw.NRAWVR, MAXITM);
        for (int32_t j = 1; j <= nv; ++j) irtpa2.JPTYPE(j) = irtspe.IMODEL;
      } else {
        anylist = true;
        item_list(v, n, 2);
      }
      break;
    case K_TH:
      level1(v);
      break;
    case K_LC:
      if (yes(v)) irtsta.ICLSGR = 1;
      break;
    case K_CL:
      irtspe.NCLASS = number(v, 11);
      break;
    case K_PF: {
      std::string name;
      for (int32_t k = v; k <= n && at(k) != ';'; ++k)
        if (at(k) != '\'') name.push_back(at(k));
      if (!file_named(name, "PF")) break;
      if (name.size() > 256) return capacity_error("THE PARAMETER FILE NAME IS LONGER THAN 256 CHARACTERS.");
      cspe.PARFIL = name;
      break;
    }
    default:
      break;
  }
}

// The end of the section: compaction of the selection, final item types, the
// slope pattern of several factors and the two-level rows.
void Model::finish() {
  const int32_t nv = nitems();
  const int32_t ns = std::min(facinf.NFACTR + 4, MAXSLT);
  auto& P = irtpat.IPAT;

  // 0. A latent class analysis fits the number of classes CLASS= gives.
  if (choice_of<EstimationMethod>(irtspe.IESTMT) == EstimationMethod::latent_classes &&
      (irtspe.NCLASS < 1 || irtspe.NCLASS > LC_MAXCLASS)) {
    lst_text(irtspe.NCLASS < 1
                 ? " *** ERROR *** ESTIMATION=LATENT NEEDS THE NUMBER OF CLASSES: GIVE CLASS=n; (1 TO " +
                       std::to_string(LC_MAXCLASS) + ") IN THE MODEL SECTION."
                 : " *** ERROR *** CLASS=" + std::to_string(irtspe.NCLASS) + " IS OUTSIDE THE 1 TO " +
                       std::to_string(LC_MAXCLASS) + " CLASSES A LATENT CLASS ANALYSIS FITS.");
    error.KILL = std::max(error.KILL, 1);
  }

  // 1. Variables that no statement named leave the selection. Those with no
  //    other part in the run (group, weight, cluster, covariate, two-level
  //    variable) are named: a list that stops short of the last item (BINARY=
  //    ITEM1-ITEM9 of ten) would otherwise drop an item unseen.
  std::vector<int32_t> role;
  for (const int32_t c : {mulgrp.GINDEX, cpmode.IWTVAR, irtset.JFREQ, mlevel.ICLUST}) role.push_back(c);
  for (int32_t i = 1; i <= std::clamp(irtcov.NICOVT, 0, 7); ++i) role.push_back(irtset.NIRTS(i));
  for (int32_t i = 1; i <= std::clamp(irtcov.NSCOVT, 0, 10); ++i) role.push_back(irtcov.JCOVT(i));
  for (int32_t i = 1; i <= std::clamp(irtcov.NGCOVT, 0, 10); ++i) role.push_back(irtcov.GCOVT(i) % 1000);
  role.insert(role.end(), l1.begin(), l1.end());
  for (const auto& l : l2) role.insert(role.end(), l.begin(), l.end());
  std::vector<std::string> left_out;
  for (int32_t v = 1; v <= nv; ++v) {
    const int32_t col = polyto.IVDIS(v);
    if (irtpa2.JPTYPE(v) >= 0 || col < 1 || col > nvar || std::find(role.begin(), role.end(), col) != role.end()) continue;
    std::string l(label_of(labels, col).trim());
    left_out.push_back(l.empty() ? "V" + std::to_string(col) : l);
  }
  if (!left_out.empty()) {
    std::string list;
    for (std::size_t k = 0; k < left_out.size() && k < 8; ++k) list += (k > 0 ? ", " : "") + left_out[k];
    if (left_out.size() > 8) list += " AND " + std::to_string(left_out.size() - 8) + " MORE";
    const bool one = left_out.size() == 1;
    lst_text("");
    lst_text(" *** NOTE *** " + std::string(one ? "VARIABLE " : "VARIABLES ") + list + (one ? " IS" : " ARE") +
             " IN NO ITEM LIST OF THE MODEL SECTION (BINARY=, GRADED=, ...)");
    lst_text("              AND HAS NO OTHER PART IN THE RUN: " + std::string(one ? "IT IS" : "THEY ARE") +
             " LEFT OUT OF THE ANALYSIS. A LIST THAT NAMES " + (one ? "IT" : "THEM") + " KEEPS " + (one ? "IT" : "THEM") +
             ".");
  }
  int32_t kept = 0;
  for (int32_t v = 1; v <= nv; ++v) {
    if (irtpa2.JPTYPE(v) < 0) continue;
    ++kept;
    if (kept == v) continue;
    polyto.IVDIS(kept) = polyto.IVDIS(v);
    irtpa2.JITEMC(kept) = irtpa2.JITEMC(v);
    irtpa2.JPTYPE(kept) = irtpa2.JPTYPE(v);
    for (int32_t s = 1; s <= ns; ++s) P(kept, s) = P(v, s);
  }
  for (int32_t v = kept + 1; v <= nv; ++v) {
    irtpa2.JPTYPE(v) = -1;
    polyto.IVDIS(v) = 0;
  }

  // 2. Binary items take the model family; Mokken items; exploratory markers.
  bool noted = false;
  int32_t k = 0;
  for (int32_t v = 1; v <= kept; ++v) {
    if (item_kind_of(irtpa2.JPTYPE(v)) == ItemKind::none) continue;
    ++k;
    // A binary item whose family is not given yet.
    if (item_kind_of(irtpa2.JPTYPE(v)) == ItemKind::binary) {
      if (choice_of<ItemFamily>(irtspe.IFAMLY) == ItemFamily::unset) {
        irtspe.IFAMLY = 2;
        // A latent class analysis fits no IRT model unless LC=YES fits one by class.
        const bool irt_fitted = choice_of<EstimationMethod>(irtspe.IESTMT) != EstimationMethod::latent_classes ||
                                irtsta.ICLSGR == 1;
        if (!noted && irt_fitted)
          lst("(/' *** NOTE *** NO PARAMETER TYPE (PA=) WAS GIVEN FOR THE BINARY ITEMS;'/15X,"
              "'THE 2P MODEL IS USED.')");
        noted = true;
      }
      irtpa2.JPTYPE(v) = item_kind_code(binary_kind(choice_of<ItemFamily>(irtspe.IFAMLY)));
    }
    if (choice_of<EstimationMethod>(irtspe.IESTMT) == EstimationMethod::mokken) irtpa2.JPTYPE(v) = item_kind_code(ItemKind::mokken);
    if (faseen)
      for (int32_t d = 1; d <= std::min(k, facinf.NFACTR); ++d) P(v, d + 4) = MARK;
  }

  // 3. Group covariates may not be covariates of another kind, the grouping
  //    variable or packed (frequency-weighted) data.
  for (int32_t g = 1; g <= irtcov.NGCOVT; ++g) {
    const int32_t col = irtcov.GCOVT(g);
    bool other = false;
    for (int32_t i = 1; i <= irtcov.NICOVT; ++i) other = other || irtset.NIRTS(i) == col;
    for (int32_t i = 1; i <= irtcov.NSCOVT; ++i) other = other || irtcov.JCOVT(i) == col;
    if (other) stop_with({"", "<SUBMOD> GROUP COVARIATE CANNOT COEXIST WITH OTHER COVARAITES."});
    // A two-level model's cluster variable is no frequency column: the
    // refusal names what the model lacks.
    if (mlirtc.MLEVEL > 0)
      stop_with({"", " *** ERROR *** GC= (A GROUP COVARIATE) IS NOT APPLIED BY A TWO-LEVEL MODEL (TH=). IT IS APPLIED BY:",
                 "                 L-BFGS-B, UNCMIN OR PSQP (OPT=1, 3 OR 7) ON A MODEL WITHOUT TH="});
    if (mulgrp.GINDEX > 0)
      stop_with({"", "<SUBMOD> GROUP COVARAITE IS NOT ALLOWED IN A MULTIPLE GROUP MODEL."});
    if (irtset.JFREQ > 0)
      stop_with({"", "<SUBMOD> GROUP COVARAITE CANNOT RUN WITH PACKED DATA.  USE EXPAND CASES TO "
                     "EXPAND THE DATA."});
  }

  // 4. Several factors: the slope pattern and unit, uncorrelated factors.
  const int32_t nf = std::min(facinf.NFACTR, MAXFAC);
  if (nf > 1) {
    int32_t code = 0;
    auto next = [&] {
      if (++code == MARK) ++code;  // a code is never read as the free marker
      return code;
    };
    if (!anylist) {
      if (print.IDEBUG == 1) lst("('<SUBMOD> CREATE EFA MIRT PATTERN MATRIX')");
      for (int32_t d = 1; d <= nf; ++d)
        for (int32_t i = 1; i <= nv; ++i) P(i, d + 4) = i < d ? 0 : next();
    } else {
      if (print.IDEBUG == 1) lst("('<SUBMOD> CREATE CFA MIRT PATTERN MATRIX')");
      int32_t common = 0;
      for (int32_t d = 1; d <= nf; ++d)
        for (int32_t i = 1; i <= nv; ++i) {
          if (P(i, d + 4) != MARK) continue;
          const SlopeRule rule = kind_info(item_kind_of(irtpa2.JPTYPE(i))).slope;
          if (rule == SlopeRule::fixed_one) {
            P(i, d + 4) = -1;
          } else if (rule == SlopeRule::common) {
            if (common == 0) common = next();
            P(i, d + 4) = common;
          } else {
            P(i, d + 4) = next();
          }
        }
    }
    for (int32_t d = 1; d <= nf; ++d) {
      irtpat.ICRCOD(d * (d + 1) / 2) = -1;
      for (int32_t e = 1; e < d; ++e) irtpat.ICRCOD(d * (d - 1) / 2 + e) = 0;
    }
  }

  // 5. Two-level rows: the level-1 list, then one level-2 list per coefficient.
  if (mlirtc.MLEVEL > 0) {
    const int32_t nb = mlirtc.MLNB;
    const int32_t r0 = ML_ROW0 + mlirtc.MLEVEL + nb;
    if (r0 + nb > MAXROW || nb > MAXSLT || mlirtc.MLNW > MAXSLT) {
      capacity_error("THE TWO-LEVEL MODEL DOES NOT FIT THE PATTERN TABLE.");
    } else {
      std::vector<int32_t> row1{static_cast<int32_t>(l1.size())};
      row1.insert(row1.end(), l1.begin(), l1.end());
      for (int32_t s = 1; s <= nb; ++s)
        P(r0, s) = s <= static_cast<int32_t>(row1.size()) ? row1[static_cast<std::size_t>(s - 1)] : 0;
      for (int32_t j = 1; j <= nb; ++j) {
        const auto& lj = l2[static_cast<std::size_t>(std::min(j, MAXL2))];
        std::vector<int32_t> row{static_cast<int32_t>(lj.size())};
        row.insert(row.end(), lj.begin(), lj.end());
        for (int32_t s = 1; s <= mlirtc.MLNW; ++s)
          P(r0 + j, s) = s <= static_cast<int32_t>(row.size()) ? row[static_cast<std::size_t>(s - 1)] : 0;
      }
      if (nb > 1) {
        int32_t out = 0;
        for (int32_t i = 1; i <= nv; ++i)
          if (polyto.IVDIS(i) > 0 && std::find(l1.begin(), l1.end(), polyto.IVDIS(i)) != l1.end()) {
            polyto.IVDIS(i) = 0;
            ++out;
          }
        pspe.IVB -= out;
      }
    }
  }
}

}  // namespace

void patype(fstr<32>& lab1, fstr<32>& lab2, const fstr<32>& labx, const fstr<32>& laby,
            bool single) {
  // Blanks "(", its digit and one more character; returns the digit, 9 when none.
  auto clean = [](fstr<32>& lab) {
    for (std::size_t i = 0; i < 32; ++i) {
      if (lab.c[i] != '(') continue;
      int32_t digit = 9;
      if (i + 1 < 32 && isdig(lab.c[i + 1])) digit = lab.c[i + 1] - '0';
      for (std::size_t j = i; j < std::min<std::size_t>(i + 3, 32); ++j) lab.c[j] = ' ';
      return digit;
    }
    return -1;  // no parenthesis
  };
  lab2 = laby;
  const int32_t d2 = clean(lab2);
  if (single) return;
  lab1 = labx;
  const int32_t d1 = clean(lab1);
  if (d1 >= 0 && d2 >= 0 && d1 != d2) stop_with({" ERROR -- PARAMETER TYPE IN BINARY MOMDEL"});
}

void patfil(int32_t& idash, int32_t jtype, const fstr<32>& labx, const fstr<32>& laby,
            const char* labels, int32_t lmodel, int32_t nvar, int32_t& ierr, int32_t jitcat1,
            int32_t jitcat2) {
  ierr = 0;
  auto not_found = [&](int32_t end, const fstr<32>& lab) {
    std::vector<std::string> out;
    if (end > 0)
      out.push_back(fmts("('<PATFIL',I1,'> ITEM LABEL ',A8,' NOT FOUND')", end, lab.str().substr(0, 8)));
    out.push_back(fmts("(' ERROR -- ONE OF VARIABLES ',A8,' OR ',A8,' NOT FOUND IN',I4)",
                       labx.str().substr(0, 8), laby.str().substr(0, 8), 0));
    for (const auto& l : out) lst_text(l);
    lst_text("          NO ITEM HAS THE LABEL " + lab.trim() + ": AN ITEM IS NAMED BY ITS LABEL (ITEM1, ITEM2, ... OR THE LABELS");
    lst_text("          SECTION'S), WITHOUT BLANKS, AND MUST BE A VARIABLE THAT USE= SELECTS.");
    stop_on_input_errors(out.back());
  };
  const int32_t slot = jtype == 1 ? 1 : jtype == 2 ? 3 : jtype + 2;
  auto apply = [&](int32_t k, int32_t count) {
    irtpa2.JPTYPE(k) = lmodel;
    irtpa2.JITEMC(k) = count;
    if (slot >= 1 && slot <= MAXSLT) irtpat.IPAT(k, slot) = MARK;
  };
  const int32_t jy = find_label(labels, nvar, laby);
  if (idash == 0) {
    if (jy == 0) not_found(0, laby);
    const int32_t k = selected(jy);
    if (k > 0) apply(k, jitcat2);
    return;
  }
  idash = 0;
  const int32_t jx = find_label(labels, nvar, labx);
  const int32_t k1 = jx > 0 ? selected(jx) : 0;
  if (k1 == 0) not_found(1, labx);
  const int32_t k2 = jy > 0 ? selected(jy) : 0;
  if (k2 == 0) not_found(2, laby);
  for (int32_t k = k1; k <= k2; ++k) apply(k, jitcat1);
}

void submod(int32_t nstmt, const int32_t* len, const char* text, const char* labels) {
  Model m;
  m.labels = labels;
  m.nvar = std::clamp<int32_t>(datraw.NRAWVR, 0, MAXVAR);

  // Start of the section.
  irtpa2.NCOV = 0;
  for (int32_t j = 1; j <= std::min(m.nvar, MAXITM); ++j) irtpa2.JPTYPE(j) = -1;
  cspe.PARFIL = fstr<256>::blanks();
  mlirtc.MLEVEL = mlirtc.MLNB = mlirtc.MLNW = mlirtc.MLDVAR = mlirtc.MLNU = 0;
  irtspe.IPERSN = 0;
  irtspe.ICURVF = 1;
  irtspe.IMODEL = 0;
  irtspe.IESTMT = 0;
  irtspe.ISCORE = 0;
  irtspe.IHOSHI = 0;
  irtspe.IWRBAK = 0;
  irtpat.NPAR = 0;
  irtpat.NFIXV = 0;
  irtpat.DCONST = 1.0;
  facinf.NFACTR = 1;
  facinf.IROTAT = 0;
  irtcov.NICOVT = irtcov.NSCOVT = irtcov.NGCOVT = 0;
  irtrc.IBSORD = 0;
  irtrc.NKNOT = 5;
  irtrc.KNGIVEN = 0;
  irtsta.ICLSGR = 0;

  if (print.IDEBUG == 1 && nitems() > 0) {
    lst("('<SUBMOD> IVDIS=',20I4:/(16X,20I4))", implied(1, nitems(), [](int k) { return polyto.IVDIS(k); }));
    lst("(9X,'JITEMC=',20I4:/(16X,20I4))", implied(1, nitems(), [](int k) { return irtpa2.JITEMC(k); }));
  }

  // The level-2 equations, read once the level-1 equation is known whatever
  // their place among the statements.
  std::vector<std::string> equations;
  const char* t = text;
  for (int32_t i = 0; i < nstmt; ++i) {
    m.s = std::string_view(t, static_cast<std::size_t>(std::max(len[i], 0)));
    m.n = len[i];
    t += len[i];
    if (m.n < 2) continue;
    int32_t key = 0;
    for (int32_t k = 0; k < NKEY; ++k)
      if (MASKEY[k][0] == m.at(1) && MASKEY[k][1] == m.at(2)) {
        key = k + 1;
        break;
      }
    if (key == 0) {
      if (m.at(1) == 'B' && isdig(m.at(2)) && !m.model_line()) {
        equations.emplace_back(m.s);
      } else if (m.model_line()) {
        if (print.IDEBUG == 1) lst("(' LINE ',A)", std::string(m.s));
        m.factor_line();
      } else {
        // Neither a keyword nor a model line: a misspelt keyword is an input
        // error, never a statement that is passed over.
        suberr(2, m.nerr, m.s, m.n, "MODEL");
      }
      continue;
    }
    int32_t eq = 0;
    for (int32_t k = 3; k <= m.n; ++k)
      if (m.at(k) == '=') {
        eq = k;
        break;
      }
    if (eq == 0) {
      suberr(1, m.nerr, m.s, m.n, "MODEL");
      continue;
    }
    m.keyword(key, eq + 1);
    if (print.IDEBUG == 1 && key >= K_BI && key <= K_CO) lst("(' LMODEL=',I3)", irtspe.IMODEL);
  }
  for (const std::string& e : equations) {
    m.s = e;
    m.n = static_cast<int32_t>(e.size());
    if (mlirtc.MLEVEL != 0) {
      m.level2();
    } else {
      errecho(m.s, m.n);
      capacity_error("A LEVEL-2 EQUATION NEEDS THE LEVEL-1 EQUATION OF A TWO-LEVEL MODEL: WRITE TH=B0;" 
                     " (OR TH=B0+B1*<LABEL>;) IN THE MODEL SECTION.");
    }
  }

  if (print.IDEBUG == 1 && nitems() > 0) {
    lst("(' INITIAL PATTERN MATRIX (c b0 b1 b2 a1)')");
    for (int32_t v = 1; v <= nitems(); ++v)
      lst("(1X,I4,2X,30I5)", v, implied(1, std::min(facinf.NFACTR + 4, MAXSLT), [v](int s) { return irtpat.IPAT(v, s); }));
    lst("(' ITEM MODEL TYPE (JPTYPE)'/(1X,20I4))", implied(1, nitems(), [](int k) { return irtpa2.JPTYPE(k); }));
  }
  m.finish();
  if (print.IDEBUG == 1) {
    if (nitems() > 0) {
      lst("(' INITIAL PATTERN MATRIX (c b0 b1 b2 a1)')");
      for (int32_t v = 1; v <= nitems(); ++v)
        lst("(1X,I4,2X,30I5)", v, implied(1, std::min(facinf.NFACTR + 4, MAXSLT), [v](int s) { return irtpat.IPAT(v, s); }));
      lst("(' ITEM MODEL TYPE (JPTYPE)'/(1X,20I4))", implied(1, nitems(), [](int k) { return irtpa2.JPTYPE(k); }));
    }
    lst("('<submod> NFACTR ',I4)", facinf.NFACTR);
    lst("(' QUADRATURE = ',F10.4/' ESTIMATE (MML,MCEM,MCMC,NMML) ',I3/"
        "' PARAMETER TYPE (1PML, 2PL, 3PL, RASCH) = ',I3/' LATENT TRAIT (ML, EAP, MAP, JMLE)= ',I3/"
        "' MODEL (BIN,PCM,RSM,GRM,NRM,CON) = ',I3/' ITEM COVARIATE=',I3/' SUBJ COVARIATE=',I3/"
        "' GRUP COVARIATE=',I3)",
        irtspe.QBOUND, irtspe.IESTMT, irtspe.IFAMLY, irtspe.ISCORE, irtspe.IMODEL, irtcov.NICOVT,
        irtcov.NSCOVT, irtcov.NGCOVT);
  }
  if (print.IDEBUG > 1 && mlirtc.MLEVEL > 0) {
    lst("('<SUBMOD> -- MULTILEVEL MODELING'/' L1 - B0 + n(covariates)',I4/' VARIANCE',I4)", mlirtc.MLNB,
        mlirtc.MLDVAR);
    lst("(' L1 COVARIATES',20I4)", m.l1);
    lst("(' L2',I4,' U',I4)", mlirtc.MLNW, mlirtc.MLNU);
  }
}

}  // namespace vt
