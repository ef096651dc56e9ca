// The model information block and the pattern matrix tables of the listing.
#include <algorithm>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "model/param.h"
#include "model/patarg.h"

namespace vt {
namespace {

// First 8 characters of the label of variable v (blanks when it has none).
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

enum class Variant { Other, Rating, Nominal };

// Heading over the code rows: c_1, b_0..b_C, a_1..a_D, then s_0..s_C (nominal)
// or s_0, s_1 (rating scale).
void heading(Variant var, int C, int D) {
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

}  // namespace

void irtinfo(bool rsfix) {
  const int C = irtsta.MAXCAT, D = facinf.NFACTR;
  lst("(/' I R T    M O D E L   INFORMATION'/)");
  if (mulgrp.NGRP > 1) lst("(' NUMBER OF GROUPS  ',I2)", mulgrp.NGRP);
  lst("(' CATEGORIES       ',I3)", C);
  lst("(' COLUMN OF GAMMA    1')");
  lst("(' COLUMN OF BETA   ',I3)", C + 1);
  lst("(' COLUMN OF ALPHA  ',I3)", D);
  const int ncov = irtpa2.NCOV, ngc = irtcov.NGCOVT;
  if (ncov > 0) {
    if (irtcov.NICOVT == 0) {
      if (ncov - ngc > 0) lst("(' SUBJECT COVARIATES ',I2)", ncov - ngc);
    } else {
      lst("(' ITEM COVARIATES  ',I2)", irtcov.NICOVT);
    }
  }
  if (ngc > 0) lst("(' GROUP COVARIATES ',I3)", ngc);
  if (rsfix)
    lst_text(" *** NOTE *** THE FIRST RATING-SCALE INTERCEPT (b_1) IS FIXED AT 0 TO IDENTIFY THE"
             " MODEL");
}

void patmat(const int32_t* INDX, std::string_view labels, bool constrained) {
  const int C = irtsta.MAXCAT, D = facinf.NFACTR, NI = pspe.IVB;
  const int ng = std::max(mulgrp.NGRP, 1);
  lst(constrained ? "(//' PATTERN MATRIX WITH CONSTRAINTS')" : "(//' PATTERN MATRIX')");
  lst("(' NUMBER OF FREE PARAMETERS ',I5/)", irtpat.NPAR);
  // One heading stands over all rows of a group: the widest layout among its items.
  Variant var = Variant::Other;
  for (int i = 1; i <= NI; ++i) {
    if (irtpa2.JPTYPE(i) == 5) var = Variant::Nominal;
    else if (irtpa2.JPTYPE(i) == 3 && var == Variant::Other) var = Variant::Rating;
  }
  for (int g = 1; g <= ng; ++g) {
    if (ng > 1) lst("(/' PATTERN MATRIX FOR GROUP ',I2/)", g);
    heading(var, C, D);
    for (int i = 1; i <= NI; ++i) code_row((g - 1) * NI + i, i, INDX, labels, C, D);
    if (ng == 1)
      lst("(/2X,'MEAN = ',I4,2X,'S.D. = ',I4)", mulgrp.GMNCOD(g), mulgrp.GSDCOD(g));
    else
      lst("(/2X,'GROUP MEAN = ',I4,2X,'GROUP S.D. = ',I4)", mulgrp.GMNCOD(g), mulgrp.GSDCOD(g));
  }
  if (D > 1) {
    lst("(/2X,'FACTOR CORRELATION')");
    for (int d = 1; d <= D; ++d) {
      std::vector<int> row;
      for (int e = 1; e <= d; ++e) row.push_back(irtpat.ICRCOD(d * (d - 1) / 2 + e));
      lst("(2X,20I4)", row);
    }
  }
}

}  // namespace vt
