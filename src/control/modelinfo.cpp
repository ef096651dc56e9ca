// The model information block, the constraint lines, the pattern matrix tables,
// the two-level model table and the debug traces of the parameter pattern.
#include <algorithm>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "model/param.h"
#include "control/patarg.h"

namespace vt {

// Labels sit in 32-character cells, and only the first 8 characters of a cell are used. Variable
// 3, for example, is read from positions 64 to 71. A variable number below 1, or a cell past the
// end of the text, gives eight blanks, so the columns of the listing keep their width.
std::string label8(std::string_view labels, int v) {
  std::string s(8, ' ');
  if (v < 1) return s;
  const size_t at = static_cast<size_t>(v - 1) * 32;
  for (size_t k = 0; k < 8 && at + k < labels.size(); ++k) {
    const char ch = labels[at + k];
    s[k] = ch == '\0' ? ' ' : ch;
  }
  return s;
}

namespace {

// A group count of 0 is taken as 1, so that the loops over groups still list the one set of rows.
int ngrp() { return std::max(mulgrp.NGRP, 1); }

// One heading label, four characters wide: " b_3"; two-digit numbers drop the
// underscore (" b10") so that the columns stay over the codes.
std::string hlabel(char letter, int n) {
  std::string s = " ";
  s += letter;
  if (n < 10) {
    s += '_';
    s += static_cast<char>('0' + n);
  } else {
    s += std::to_string(n);
  }
  return s;
}

// Decides which category slope columns heading puts after the a columns: none, s_0 and s_1, or one
// for every category code.
enum class Variant { Other, Rating, Nominal };

// One heading stands over all rows of a group: the widest layout among its items.
Variant variant() {
  Variant var = Variant::Other;
  // Nominal overwrites whatever was found before, while Rating replaces only Other, so the result
  // does not depend on the order of the items.
  for (int i = 1; i <= pspe.IVB; ++i) {
    const ItemKindRow& k = kind_info(item_kind_of(irtpa2.JPTYPE(i)));
    if (k.category_slopes) var = Variant::Nominal;
    else if (k.location && var == Variant::Other) var = Variant::Rating;
  }
  return var;
}

// Heading over the code rows: c_1, b_0..b_C, a_1..a_D, then s_0..s_C (nominal)
// or s_0, s_1 (rating scale).
void heading(Variant var, int C, int D) {
  // The heading is built as a format made of quoted literals and takes no values. With C = 2, D =
  // 1 and no s columns it is (10X,' c_1',' b_0',' b_1',' b_2',' a_1'). The 10X matches the 2X,A8
  // of code_row and each four-character label stands over one I4 code, so the two formats must
  // change together.
  std::string f = "(10X,' c_1'";
  auto add = [&](char letter, int n) { f += ",'" + hlabel(letter, n) + "'"; };
  for (int b = 0; b <= C; ++b) add('b', b);
  for (int d = 1; d <= D; ++d) add('a', d);
  if (var == Variant::Nominal)
    for (int s = 0; s <= C; ++s) add('s', s);
  if (var == Variant::Rating)
    for (int s = 0; s <= 1; ++s) add('s', s);
  f += ")";
  lst(f);
}

// Two blanks, the item label, then the codes of the item's slots and of its item
// covariate effects, twenty to a line.
void code_row(int j, int i, const int32_t* INDX, std::string_view labels, int C, int D) {
  std::vector<int> codes;
  const int n = item_slots(irtpa2.JPTYPE(i), C, D);
  for (int s = 1; s <= n; ++s) codes.push_back(irtpat.IPAT(j, s));
  for (int k = 1; k <= irtcov.NICOVT; ++k) codes.push_back(irtpa2.ICOVCD(j, k));
  lst("(2X,A8,20I4:/(10X,20I4))", label8(labels, INDX[i - 1]), codes);
}

// The rows of the groups follow one another in blocks of NI: with 20 items, item 3 of group 2 is
// row 23. INDX is indexed by the item alone, so every group shows the same labels.
void code_rows(int g, const int32_t* INDX, std::string_view labels) {
  const int NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR;
  for (int i = 1; i <= NI; ++i) code_row((g - 1) * NI + i, i, INDX, labels, C, D);
}

// ICRCOD holds the lower triangle row by row, diagonal included. Row 3 starts after the 3 entries
// of rows 1 and 2 and so takes entries 4, 5 and 6.
std::vector<int> corr_row(int d) {
  std::vector<int> row;
  for (int e = 1; e <= d; ++e) row.push_back(irtpat.ICRCOD(d * (d - 1) / 2 + e));
  return row;
}

// The codes of an item row in the debug layout: "ITEM " i " >" and the codes of
// slots 1..n, fifteen to a line.
void item_trace(int j, int i, int n) {
  lst("('ITEM ',I3,' >',15I4:/(10X,15I4))", i, implied(1, std::min(n, MAXSLT), [j](int s) {
        return irtpat.IPAT(j, s);
      }));
}
// Kinds with category slopes or a location need slots beyond the a columns, so they take their own
// slot count; the others take the width the caller passes.
int trace_slots(int i, int C, int D, int other) {
  const ItemKind t = item_kind_of(irtpa2.JPTYPE(i));
  return kind_info(t).category_slopes || kind_info(t).location ? kind_slots(t, C, D) : other;
}

// Types or categories of the items and of the continuous variables after them.
std::vector<int> item_list(bool types, int extra) {
  std::vector<int> v;
  // The clamp keeps the index within MAXITM when the extra variables would run past it, and makes
  // a negative sum an empty list.
  const int n = std::clamp(pspe.IVB + extra, 0, MAXITM);
  for (int i = 1; i <= n; ++i) v.push_back(types ? irtpa2.JPTYPE(i) : irtpa2.JITEMC(i));
  return v;
}

}  // namespace

void irtinfo(bool rsfix) {
  const int C = irtsta.MAXCAT, D = facinf.NFACTR;
  lst("(/' I R T    M O D E L   INFORMATION'/)");
  if (mulgrp.NGRP > 1) lst("(' NUMBER OF GROUPS  ',I2)", mulgrp.NGRP);
  lst("(' CATEGORIES       ',I3)", C);
  // For beta and alpha these are numbers of columns, not positions: heading writes C + 1 labels
  // b_0 to b_C and D labels a_1 to a_D.
  lst("(' COLUMN OF GAMMA    1')");
  lst("(' COLUMN OF BETA   ',I3)", C + 1);
  lst("(' COLUMN OF ALPHA  ',I3)", D);
  const int ncov = irtpa2.NCOV, ngc = irtcov.NGCOVT;
  if (ncov > 0) {
    // movcov counts item, subject and group covariates together in NCOV, so NCOV less the group
    // covariates is the subject count only when there are no item covariates.
    if (irtcov.NICOVT == 0) {
      if (ncov - ngc > 0) lst("(' SUBJECT COVARIATES ',I2)", ncov - ngc);
    } else {
      lst("(' ITEM COVARIATES  ',I2)", irtcov.NICOVT);
    }
  }
  if (ngc > 0) lst("(' GROUP COVARIATES ',I3)", ngc);
  // The listing counts intercepts from b_0 in slot 2, so b_1 here is slot 3, the one that
  // number_family holds at 0 and calls b_2.
  if (rsfix)
    lst_text(" *** NOTE *** THE FIRST RATING-SCALE INTERCEPT (b_1) IS FIXED AT 0 TO IDENTIFY THE"
             " MODEL");
}

// patarg calls this before mlcodes and constrain, so the codes and the parameter count are those
// from before either step; patmat lists them again afterwards.
void infotables(const int32_t* INDX, std::string_view labels) {
  const int NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR, NG = ngrp();
  lst("(' NUMBER OF FREE PARAMETERS ',I5/)", irtpat.NPAR);
  const Variant var = variant();
  // A GCOVT entry packs the number of levels times 1000 plus the column number. An entry of 3012
  // means column 12 with 3 levels, which gives 2 rows of effects, one fewer than the levels. The
  // last entry sets the count for the table.
  const int levels = irtcov.NGCOVT > 0 ? irtcov.GCOVT(irtcov.NGCOVT) / 1000 - 1 : 0;
  for (int g = 1; g <= NG; ++g) {
    if (NG > 1) lst("(/' PATTERN MATRIX FOR GROUP ',I2/)", g);
    heading(var, C, D);
    code_rows(g, INDX, labels);
    lst("(/2X,'GROUP MEAN = ',I4,2X,'GROUP S.D. = ',I4)", mulgrp.GMNCOD(g), mulgrp.GSDCOD(g));
    for (int v = 1; v <= levels; ++v)
      lst("(/' GROUP COVARIATES ',I3/(18X,10I4))", v,
          implied(1, NI, [v, g, NI](int i) {
            return irtcov.GCOVCD(v, (g - 1) * NI + i);
          }));
    lst("(/' FACTOR CORRELATION')");
    for (int d = 1; d <= D; ++d) lst("(20I4)", corr_row(d));
  }
}

void conlines(const int32_t* CLIST, const int32_t* INDX, std::string_view labels) {
  // CLIST[0] is the number of constraints and CLIST[1] the number of elements. Elements are pairs,
  // the first at index 4 and the second at index 6. A null list counts as empty, so element is
  // never called on it.
  const int NC = CLIST ? CLIST[0] : 0, NE = CLIST ? std::max(CLIST[1], 0) : 0;
  auto element = [CLIST](int e) { return CLIST + 2 * e + 2; };
  if (print.IDEBUG == 1) {
    lst("('<PATARG> # CONS=',I8,' CONTENT=',I8)", NC, NE);
    for (int e = 1; e <= NE; ++e) lst("(9X,'CONSTRAINT=',1X,2I8)", element(e)[0], element(e)[1]);
  }
  if (NC <= 0) return;
  lst("()");
  static const char letters[] = "A_B_C_S_";
  for (int n = 1; n <= NC; ++n) {
    bool first = true;
    for (int e = 1; e <= NE; ++e) {
      const int32_t* E = element(e);
      // The constraint number is the ten-thousands part of the first word, whatever its sign:
      // 30217 and -30217 both belong to constraint 3. Scanning the whole list for each n brings
      // the elements of a constraint together even if they are stored apart.
      if (std::abs(E[0]) / 10000 != n) continue;
      if (print.IDEBUG == 1) lst("('<PATARG> CONSTRAINT=',I2,1X,2I8)", n, E[0], E[1]);
      const conel el = conelm(E, INDX, pspe.IVB);
      // Each q picks two characters of letters, so q = 2 with k = 3 gives "B_3". A q outside 1 to
      // 4 falls back to "A_", which keeps the substring inside the table.
      const int q = el.q >= 1 && el.q <= 4 ? el.q : 1;
      std::string par(letters + 2 * (q - 1), 2);
      par += std::to_string(el.k);
      par += ' ';
      par += el.flag == -1 ? "     " : "FIXED";
      par.resize(12, ' ');
      // Only the first element carries the constraint number; later ones get 15 blanks, the width
      // of that heading, so the group column stays aligned.
      std::string text = first ? fmts("(' CONSTRAINT ',I3)", n) : std::string(15, ' ');
      text += fmts("(' GROUP ',I2)", el.g) + " " + label8(labels, el.var) + " " + par;
      text.resize(64, ' ');
      lst_text(" " + text);
      first = false;
    }
  }
}

namespace {
// What a parameter code says: a free parameter of that number, or the value
// the parameter is held at.
std::string code_meaning(int32_t c) {
  if (c > 0) return "FREE PARAMETER " + std::to_string(c);
  if (c == 0) return "FIXED AT 0";
  if (c == -1) return "FIXED AT 1";
  // Codes from -2 down point into FIXED: -2 reads entry 1 and -4 reads entry 3. pstart decodes
  // codes by the same rule, and the two must stay in step or the listing would show values other
  // than those used as starts.
  std::string v = free_item(irtpat.FIXED(-c - 1));
  return "FIXED AT " + v;
}
}  // namespace

// patarg calls this after constrain and rccodes, so it lists the codes as those steps leave them.
void patmat(const int32_t* INDX, std::string_view labels, bool constrained) {
  const int C = irtsta.MAXCAT, D = facinf.NFACTR, NG = ngrp();
  lst(constrained ? "(//' PATTERN MATRIX WITH CONSTRAINTS')" : "(//' PATTERN MATRIX')");
  lst("(' NUMBER OF FREE PARAMETERS ',I5/)", irtpat.NPAR);
  const Variant var = variant();
  for (int g = 1; g <= NG; ++g) {
    if (NG > 1) lst("(/' PATTERN MATRIX FOR GROUP ',I2/)", g);
    heading(var, C, D);
    code_rows(g, INDX, labels);
    // The latent mean and s.d. by what their codes say (an s.d. code of -1
    // is an s.d. held at 1, never an s.d. of -1).
    const std::string who = NG == 1 ? "" : "GROUP ";
    lst_text("");
    lst_text("  " + who + "MEAN IS " + code_meaning(mulgrp.GMNCOD(g)) + ", " + who + "S.D. IS " +
             code_meaning(mulgrp.GSDCOD(g)));
  }
  if (D > 1) {
    lst("(/2X,'FACTOR CORRELATION')");
    for (int d = 1; d <= D; ++d) lst("(2X,20I4)", corr_row(d));
  }
}

// Serves debug runs without constraints; patarg calls constrain in its place when there are some.
void unsorted(const int32_t* INDX, std::string_view labels) {
  const int NG = ngrp();
  if (NG == 1) {
    lst("(//' UNSORTED PATTERN MATRIX - SINGLE GROUP')");
    code_rows(1, INDX, labels);
    return;
  }
  lst("(//' UNSORTED PATTERN MATRIX -- MULTI-GROUP')");
  for (int g = 1; g <= NG; ++g) {
    lst("(/' GROUP ',I1)", g);
    code_rows(g, INDX, labels);
  }
}

// The two-level codes share IPAT with the items, from row 500 on: row 500 holds the variable
// numbers of level 1, rows 501 to 500 + L the codes of the coefficients, and row 500 + L + MLEVEL
// the variable numbers used for labels. With L = 2 and MLEVEL = 1 these are rows 500, 501 to 502,
// and 503. check_rows stops a two-level run whose item rows would reach row 500.
void mltable(std::string_view labels) {
  const int L = std::clamp(mlirtc.MLNB, 0, MAXSLT), M = std::clamp(mlirtc.MLNW, 0, MAXSLT);
  const int U = std::clamp(mlirtc.MLNU, 0, MAXSLT);
  auto& P = irtpat.IPAT;
  // Headings: labels "B0", "G0", "U0"... behind one blank each.
  auto labels_of = [](char letter, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += fmts("(1X,A1,I1)", std::string(1, letter), k);
    return s;
  };
  lst("(//2X,'MULTILEVEL MODEL')");
  lst("()");
  lst_text(std::string(14, ' ') + labels_of('B', L) + " D1");
  lst("(4X,'L1: THETA ',10I3)", implied(1, L, [&](int j) { return P(500, j); }), mlirtc.MLDVAR);
  lst("()");
  lst_text(std::string(14, ' ') + labels_of('G', M));
  const int vrow = 500 + L + mlirtc.MLEVEL;  // variable numbers of the coefficients
  for (int j = 1; j <= L; ++j) {
    std::string line = fmts("(4X,'L2:',4X,'B',I1)", j - 1) + " ";
    for (int s = 1; s <= M; ++s) {
      line += fmt_I(P(500 + j, s), 3);
      // The row test keeps the label lookup inside IPAT; the first coefficient, B0, gets no label.
      if (j > 1 && vrow <= MAXROW) line += " " + label8(labels, P(vrow, j));
    }
    lst_text(line);
  }
  lst("()");
  lst_text(std::string(4, ' ') + "L2:" + std::string(7, ' ') + labels_of('U', U));
  // The random effects keep their codes in ICRCOD, in the same triangle as factor correlations, so
  // corr_row serves both.
  for (int d = 1; d <= U; ++d) lst("(11X,'U',I1,1X,15I3)", d - 1, corr_row(d));
}

// ---------------------------------------------------------------- traces

void trace_inputs(const int32_t* INDX, const int32_t* CLIST) {
  // Runs before movcov, so NI still counts the covariate columns and INDX is in its incoming
  // order.
  const int NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR;
  lst("('<PATARG> NGRP=',I4)", mulgrp.NGRP);
  lst("('<PATARG> IVB=',I4)", NI);
  lst("('<PATARG> JPTYPE=',20I4)", item_list(true, tech2.NCONT));
  lst("('<PATARG> JITEMC=',20I4)", item_list(false, tech2.NCONT));
  lst("('<PATARG> INDX  =',20I4)", implied(1, NI, [INDX](int i) { return INDX[i - 1]; }));
  lst("('<PARATG> NICOVT=',I4)", irtcov.NICOVT);
  lst("('<PATARG> NIRTS=',5I5)", implied(1, irtcov.NICOVT, [](int k) { return irtset.NIRTS(k); }));
  lst("('<PARATG> NSCOVT=',I4)", irtcov.NSCOVT);
  lst("('<PATARG> JCOVT =',5I5)", implied(1, irtcov.NSCOVT, [](int k) { return irtcov.JCOVT(k); }));
  lst("('<PARATG> NGCOVT=',I4)", irtcov.NGCOVT);
  lst("('<PATARG> GCOVT =',5I5)", implied(1, irtcov.NGCOVT, [](int k) { return irtcov.GCOVT(k); }));
  lst("('<PATARG> KNOTS =',I4)", irtrc.NKNOT);
  // check_capacities tests the knot count only when IBSORD is above 0, so the count is bounded
  // again here.
  lst("('<PATARG> IKNOTS=',8I4)",
      implied(1, std::clamp(irtrc.NKNOT, 0, 50), [](int k) { return irtrc.IKNOTS(k); }));
  for (int i = 1; i <= NI; ++i)
    lst("('<PATARG> ',20I4)", implied(1, std::min(C + D + 1, MAXSLT), [i](int s) { return irtpat.IPAT(i, s); }));
  lst("('<PATARG> CONSTRAINT ELEMENTS')");
  const int NC = CLIST ? CLIST[0] : 0;
  for (int n = 1; n <= NC; ++n) lst("(' CONST ',I4,' ELEMENT ')", n);
}

void trace_covmark() {
  lst("('<PATARG-COV> JPTYPE=',20I4)", item_list(true, tech2.NCONT));
  lst("('<PATARG-COV> JITEMC=',20I4)", item_list(false, tech2.NCONT));
}

// movcov has already lowered IVB, so NI covers only the items that stay. Unless it is a simulation
// run, slope marks are still in slots 4 + d at this point, and D + 4 slots reach the last of them.
void trace_covmoved(const int32_t* INDX) {
  const int NI = pspe.IVB, D = facinf.NFACTR;
  lst("('<PARARG> AFTER MOVING COVARIATES')");
  lst("('<PATARG> JPTYPE=',20I4)", item_list(true, tech2.NCONT));
  lst("('<PATARG> JITEMC=',20I4)", item_list(false, tech2.NCONT));
  lst("('<PATARG> IVDIS=',20I4)", implied(1, std::min(NI, MAXVAR), [](int i) { return polyto.IVDIS(i); }));
  lst("('<PATARG> INDX  =',20I4)", implied(1, NI, [INDX](int i) { return INDX[i - 1]; }));
  for (int i = 1; i <= NI; ++i)
    lst("('<PATARG> ',20I4)", implied(1, std::min(D + 4, MAXSLT), [i](int s) { return irtpat.IPAT(i, s); }));
}

// Called from number_family before grpcopy and before the factor variances are numbered: the rows
// are those of group 1, and ipara does not yet count those later parameters.
void trace_family(int ipara) {
  const int NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR;
  lst("(/'<PATARG> -- MULTIDIMENSION-PATTERN MATRIX')");
  lst("('<PATARG> IPARA  =',I4)", ipara);
  lst("('<PATARG> JPTYPE =',20I4)", item_list(true, 0));
  lst("('<PATARG> NFACTR=',I2,' JFACTR=',I1,' JCAT=',I4)", D, facinf.IFACPR, C);
  for (int i = 1; i <= NI; ++i) item_trace(i, i, trace_slots(i, C, D, C + D + 3));
}

void trace_before_constraints() {
  const int NI = pspe.IVB, D = facinf.NFACTR;
  lst("(/'BEFORE CONSTRAINTS ARE INSERTED')");
  for (int g = 1; g <= ngrp(); ++g) {
    lst("(/' GROUP ',I3,' PATTERN MATRIX')", g);
    for (int i = 1; i <= NI; ++i) {
      const int n = item_slots(irtpa2.JPTYPE(i), irtpa2.JITEMC(i), D);
      const int j = (g - 1) * NI + i;
      lst("(2X,40I4)", implied(1, std::min(n, MAXSLT), [j](int s) { return irtpat.IPAT(j, s); }));
    }
    lst("(' GROUP MEAN = ',I4)", mulgrp.GMNCOD(g));
    lst("(' GROUP S.D. = ',I4)", mulgrp.GSDCOD(g));
  }
  lst_text(" ");
}

void trace_endfamily(const int32_t* INDX) {
  const int NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR;
  // A column named in two covariate roles is counted twice in NCOV but takes one place in the
  // list. With NCOV = 5 and one duplicate, 4 places follow the items.
  const int extra = std::max(irtpa2.NCOV - irtcov.NCOVDP, 0);
  lst("('<PATARG> JPTYPE=',20I4)", item_list(true, extra));
  lst("('<PATARG> JITEMC=',20I4)", item_list(false, extra));
  lst("('<PATARG> INDX  =',20I4)",
      implied(1, std::min(NI + extra, MAXITM), [INDX](int i) { return INDX[i - 1]; }));
  if (ngrp() == 1) {
    lst("(/' <PATTERN MATRIX>')");
    for (int i = 1; i <= NI; ++i) item_trace(i, i, trace_slots(i, C, D, C + D + 2));
  }
}

// B0 keeps the original item order, one column of NI0 values per threshold, so orig leads from an
// item's present place back to its first one. With NI0 = 20, an item that was number 7 has its
// second value at index 26.
void trace_classical(const double* B0, int NI0, const int* orig) {
  if (B0 == nullptr) return;
  const int NI = pspe.IVB, C = irtsta.MAXCAT;
  lst("()");
  for (int i = 1; i <= NI; ++i) {
    const int o = orig[i - 1];
    lst("('<BETA1>',10F8.2:/(7X,10F8.2))",
        implied(1, C, [&](int k) { return B0[static_cast<size_t>(k - 1) * NI0 + (o - 1)]; }));
  }
}

// W is the caller's work space and must hold at least n values; its old content is lost. pstart
// also gives the held value of fixed codes, so the table has no gaps. patarg calls this before
// constrain, so these are the starts before constraints act.
void trace_starts(double* W) {
  const int NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR;
  const int n = std::min(C + D + 2, MAXSLT);
  lst("(/' START VALUES')");
  for (int i = 1; i <= NI; ++i) {
    for (int s = 1; s <= n; ++s) W[s - 1] = pstart(irtpat.IPAT(i, s));
    lst("(15F8.2)", implied(1, n, [W](int s) { return W[s - 1]; }));
  }
}

}  // namespace vt
