// The polychoric stage entry, its discrete-variable table and its printout.
#include "factor/poly.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "data/case_matrix.h"
#include "factor/polychoric.h"
#include "factor/tetrachoric.h"
#include "numeric/matrix.h"
#include "numeric/probfun.h"
#include "output/prisym.h"

namespace vt {

namespace {

std::string label8(const poly_input& in, int i) {
  const int32_t v = in.order[i - 1];
  // Labels are 32 characters apart, and the first 8 are shown.
  if (in.labels == nullptr || v < 1) return std::string(8, ' ');
  return std::string(in.labels + 32 * static_cast<std::size_t>(v - 1), 8);
}

bool missing(int32_t r) { return r >= MISSING_AT || r == cpmode.NMISS; }

// Thresholds of one variable from its (weighted) marginal proportions.
void marginal_thresholds(const poly_input& in, int i, double* T) {
  const int k = in.ncat[i - 1], nc = in.ni;
  std::vector<double> cnt(static_cast<std::size_t>(std::max(k, 1)), 0.0);
  // The case weights stand in the column after the ni items.
  const int32_t* w = in.iy + static_cast<long>(in.ni) * in.ld;
  double total = 0.0;
  for (int c = 0; c < in.ncase; ++c) {
    const double wt = static_cast<double>(w[c]);
    if (wt <= 0.0) continue;
    const int32_t r = in.iy[static_cast<long>(i - 1) * in.ld + c];
    // Items with two categories are coded 0 and 1 and are shifted to 1 and 2; others already count
    // from 1. Codes outside 1..k, missing ones among them, are left out of the total too.
    const int a = k == 2 ? r + 1 : r;
    if (a < 1 || a > k) continue;
    cnt[static_cast<std::size_t>(a - 1)] += wt;
    total += wt;
  }
  double cum = 0.0;
  for (int m = 2; m <= k; ++m) {
    cum += cnt[static_cast<std::size_t>(m - 2)];
    // Threshold m separates category m - 1 from m. Weighted counts of 20, 30, 50 put gauinv(0.2)
    // in column 2 and gauinv(0.5) in column 3; without any counted case the thresholds are 0.
    T[static_cast<long>(m - 1) * nc + i - 1] = total > 0.0 ? gauinv(cum / total) : 0.0;
  }
}

}  // namespace

// Counts in words of the size of an int32_t, so that each double takes two. Three items with two
// categories need 41 words for the common tables, and 92 in a binary run. The terms must follow
// the arrays that poly allocates.
long long poly_words(int ni, int C, bool binary) {
  const long long n = ni, c = std::max(C, 2), t = n * (n + 1) / 2;
  // categories, codes, counts, thresholds, the discrete matrix
  long long words = n + n * c + c + 2 * n * (c + 1) + 2 * t;
  if (binary) return words + 8 * t + n;  // the 2 x 2 tables and one case's categories
  // one pair: table, probabilities, cumulative table, derivatives, information
  const long long np = 2 * c - 1;
  return words + 2 * (2 * c * c + (c + 1) * (c + 1) + c * c * np + np * (np + 1) + 6 * np + 2 * 501 + 2 * (c + 1));
}

void cathdr(const poly_input& in, const int32_t* codes, int32_t* counts) {
  const int nc = in.ni, N = in.ncase;
  lst("(///3X,A/)", "YOUR MODEL HAS SPECIFIED CATEGORICAL VARIABLES");
  lst("('        TOTAL NUMBER OF VARIABLES ARE      ',I4///)", nc);
  lst("(A/A/A)", "        INFORMATION ON DISCRETE VARIABLES", "", "   VARIABLE");
  lst("(A)", "  NO.    NAME   CATEGORIES    CODE   FREQUENCY   PERCENT");
  for (int i = 1; i <= nc; ++i) {
    const int k = in.ncat[i - 1];
    std::fill(counts, counts + std::max(k, 0), 0);
    for (int c = 0; c < N; ++c) {
      const int32_t r = in.iy[static_cast<long>(i - 1) * in.ld + c];
      if (missing(r) || k < 1) continue;
      // Unlike in marginal_thresholds, a code out of range is not dropped but counted in the
      // nearest category. Cases count once here, whatever their weight.
      const int a = std::clamp(k == 2 ? r + 1 : r, 1, k);
      ++counts[a - 1];
    }
    for (int j = 1; j <= k; ++j) {
      // The base is all cases, including those with a missing code: with 10 of 100 missing the
      // percentages add up to 90.
      const double pct = N > 0 ? 100.0 * counts[j - 1] / N : 0.0;
      const int32_t code = codes[static_cast<long>(j - 1) * nc + i - 1];
      if (j == 1)
        lst("(/2X,I3,3X,A8,I5,I12,I12,F10.3)", in.order[i - 1], label8(in, i), k, code, counts[j - 1], pct);
      else
        lst("(21X,I12,I12,F10.3)", code, counts[j - 1], pct);
    }
  }
  if (ltest(polyto.BINARY)) {
    bool wide = false;
    for (int i = 0; i < nc; ++i) wide = wide || in.ncat[i] > 2;
    if (wide) {
      lst("(/A/15X,A)", " *** ERROR *** A BINARY CATEGORICAL VARIABLE (ABOVE)", "HAS MORE THAN TWO GROUPS.");
      // The listing is finished before the run is stopped; poly tests KILL right after this call.
      error.KILL += 1;
    }
  }
}

// An item with k categories has k - 1 thresholds, in columns 2 to k of T. When the side file is
// open they are written there too, one record per item, so records can be shorter than the C - 1
// announced in its header.
void catcho(const poly_input& in, const double* T, const double* P) {
  const int nc = in.ni;
  lst("(//A)", "  RESULTS OF POLYCHORIC PARTITION");
  lst("(//A/A/)", "   VARIABLE", "  NO.    NAME       AVERAGE THRESHOLDS");
  const int side = html.ISIDUN;
  const bool sideopen = side > 0 && uopened(side);
  if (sideopen) {
    wfmt(side, "(A)", std::string(html.SIDMRK.view().substr(0, 1)) + "AVERAGE THRESHOLDS OF DISCRETE VARIABLES");
    wfmt(side, "('D',7X,2I8)", nc, in.C - 1);
  }
  for (int i = 1; i <= nc; ++i) {
    std::vector<double> t;
    for (int m = 2; m <= in.ncat[i - 1]; ++m) t.push_back(T[static_cast<long>(m - 1) * nc + i - 1]);
    lst("(2X,I3,3X,A8,1X,7F9.4:/(17X,7F9.4))", in.order[i - 1], label8(in, i), t);
    if (sideopen) {
      std::string line;
      for (double x : t) line += fmt_E(x, 13, 5);
      wfmt(side, "(A)", line);
    }
  }
  lst("(//A/)", "  POLYCHORIC CORRELATION MATRIX BETWEEN DISCRETE VARIABLES");
  prisym(P, nc, in.labels, in.order, prisym_order::given, print.JPROUT, print.JDIGIT, listing_unit());
}

// R receives the packed triangle, and the order of the matrix is returned.
int polycov(int nc, const double* P, double* R) {
  std::copy(P, P + static_cast<long>(nc) * (nc + 1) / 2, R);
  return nc;
}

// Checks the category counts, prints the table of the items and then takes one of two ways: the
// binary one fills R directly, the other estimates thresholds and correlations in T and P and
// copies P into R. On an error KILL is raised and R is left untouched.
void poly(const poly_input& in, double* R) {
  const int nc = in.ni, C = std::max(in.C, 2);
  // The tables (and the work the driver set aside for them) take 1 to C
  // categories an item: an item with none or more is refused before any table
  // is filled.
  for (int i = 1; i <= nc; ++i) {
    if (in.ncat[i - 1] < 1) {
      lst("(/A,A8,A/15X,A)", " *** ERROR *** THE CATEGORICAL VARIABLE ", label8(in, i),
          " HAS NO CATEGORY (A COVARIATE OF SC= HAS NONE);", "NO POLYCHORIC CORRELATIONS ARE COMPUTED.");
      error.KILL += 1;
      return;
    }
    if (in.ncat[i - 1] <= C) continue;
    lst("(/A,A8,A,I6,A/15X,A,I4,A)", " *** ERROR *** THE CATEGORICAL VARIABLE ", label8(in, i), " HAS", in.ncat[i - 1],
        " CATEGORIES,", "MORE THAN THE", C, " OF THE RUN; NO POLYCHORIC CORRELATIONS ARE COMPUTED.");
    error.KILL += 1;
    return;
  }
  // The cases the correlations count: the sum of the case weights (the
  // factor analysis's sample size), the cases themselves without weights.
  long long counted = 0;
  // Negative weights count as zero, and the sum is kept in 64 bits so that it can be cut to the
  // int32_t range afterwards instead of overflowing.
  for (int c = 0; c < in.ncase; ++c) counted += std::max(in.iy[static_cast<long>(nc) * in.ld + c], 0);
  cpmode.NPOLYC = static_cast<int32_t>(std::min<long long>(counted, INT32_MAX));
  // Categories and the code each category shows in the listing.
  std::vector<int32_t> codes(static_cast<std::size_t>(nc) * C, 0), counts(static_cast<std::size_t>(C), 0);
  for (int i = 1; i <= nc; ++i)
    for (int j = 1; j <= std::min(in.ncat[i - 1], C); ++j)
      codes[static_cast<std::size_t>(j - 1) * nc + i - 1] = in.ncat[i - 1] == 2 ? j - 1 : j;
  cathdr(in, codes.data(), counts.data());
  // An error raised before this stage stops it here as well.
  if (error.KILL > 0) return;
  if (nc <= 0) return;
  const int32_t* weight = in.iy + static_cast<long>(nc) * in.ld;
  const long t = static_cast<long>(nc) * (nc + 1) / 2;

  if (ltest(polyto.BINARY)) {
    // Four cells for each position of the packed triangle, diagonal included.
    std::vector<double> tables(static_cast<std::size_t>(4 * t));
    std::vector<int32_t> cat(static_cast<std::size_t>(nc));
    polybnw(nc, in.ncase, in.iy, in.ld, weight, cpmode.DMISS, R, tables.data(), cat.data());
    lst("(/A)", "TETROCHORIC CORRELATION");
    prisym(R, nc, in.labels, in.order, prisym_order::given, print.JPROUT, print.JDIGIT, listing_unit());
    return;
  }

  polyc_settings set;
  set.empty = polyto.POLYRC;
  set.tol = tech.TOL;
  set.trace = print.IDEBUG == 9;
  std::vector<double> P(static_cast<std::size_t>(t)), T(static_cast<std::size_t>(nc) * (C + 1), 0.0);
  // With a single item polyc is not called, so what is set here is the matrix that gets printed
  // and returned.
  identy(P.data(), nc);
  if (nc > 1) {
    polycd_scratch w;
    w.size(C);
    std::vector<double> ntab(static_cast<std::size_t>(w.C) * w.C);
    polyc(nc, in.ncase, in.iy, in.ld, weight, in.ncat, C, set, in.labels, in.order, P.data(), T.data(),
          ntab.data(), w);
  } else {
    // One variable: no pair; its thresholds come from its marginal proportions.
    T[0] = -5.0;
    // The bounds -5 and 5 close the first and last category. The upper one sits one column after
    // the last category, which is why T has C + 1 columns.
    T[static_cast<std::size_t>(std::max(in.ncat[0], 1)) * nc] = 5.0;
    marginal_thresholds(in, 1, T.data());
  }
  catcho(in, T.data(), P.data());
  polycov(nc, P.data(), R);
}

}  // namespace vt
