// Local dependence of binary item pairs under a one-dimensional model: the
// observed 2 x 2 table of every pair against the table the fitted model
// implies, with X^2, G^2, the standardised phi difference and the standardised
// log-odds-ratio difference, printed as lower-triangular item tables.
#pragma once
#include <cstdint>
#include <vector>

#include <string>
#include <utility>

#include "core/line_writer.h"
#include "model/likelihood.h"
#include "scoring/options.h"

namespace vt {

// Sizes of the last computation: pairs, table cells (8 a pair), index values
// (4 a pair).
struct ldpara_rec {
  int32_t NPAIR = 0;
  int32_t NCELL = 0;
  int32_t NINDEX = 0;
};
inline ldpara_rec ldpara;

// Pair (i, j), j < i, has number (i-1)(i-2)/2 + j.
inline int ldpair(int i, int j) { return (i - 1) * (i - 2) / 2 + j; }

// Entry: prints "LDINDEX ONLY APPLIES TO BINARY DATA" when some item has more
// than two categories, does nothing for more than one dimension, else sets
// ldpara and runs ldindex1. DY: the patterns' records (a two-level model's
// covariates and clusters). ivar: item label numbers; labels: 32 characters each.
void ldindex(const IrtModel& m, const ScoringOptions& o, const iymat& IY, const dymat& DY, const double* x,
             const int32_t* ivar, const char* labels);
// Computes the tables and indices of all pairs (ldtables) and prints them on
// the options' listing by their table choice (X^2 and G^2, phi and log odds
// ratio, or both).
void ldindex1(const IrtModel& m, const ScoringOptions& o, const iymat& IY, const dymat& DY, const double* x,
              const int32_t* ivar, const char* labels);

// Probability of response r (0 or 1) of binary item row i at node k of the
// grid: c + (1 - c) e / (1 + e), e = exp(a X(k) - b), exactly 1 when e > 1000;
// no floor. 0 for items of other model types.
double getprob(const IrtModel& m, const double* x, int r, int i, int k);

// Notes under a table of pair indices: pairs (i, j) of items whose value is
// not a number. An item whose answered responses (patterns IY, frequency in
// column NI + 1) are all the same is named with that cause, once; a pair of two
// items that vary names both with the cause `other`.
void note_not_numbers(const LineWriter& out, const iymat& IY, int NI, const std::vector<std::pair<int, int>>& pairs,
                      const int32_t* ivar, const char* labels, const std::string& table, const std::string& other);

// Tables and indices of every pair. cells: 8 values a pair, observed O00 O01
// O10 O11 then expected E00 E01 E10 E11 (a the response to item i, b to item j);
// index: X^2 of pair n at n-1, G^2 at NPAIR+n-1, phi difference at
// 2 NPAIR+n-1, log-odds-ratio difference at 3 NPAIR+n-1.
//
// A pattern enters the table of a pair only when it answers both items; the
// expected table of each group is its answered count times the model's pair
// probabilities integrated over the group's trait distribution
// (group_trait_grid of scoring/trait_grid.h: the group's normal, the
// Ramsay-curve density on the printed scale, or a two-level model's mixture
// over the group's records of DY) with that group's item rows. Binary items of other model types use their own
// response function. An index without a finite value (an empty cell or margin,
// no variance, an item without a response function) is NaN.
void ldtables(const IrtModel& m, const iymat& IY, const dymat& DY, const double* x, std::vector<double>& cells,
              std::vector<double>& index);

}  // namespace vt
