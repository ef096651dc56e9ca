// Mokken scale analysis: Loevinger's scalability coefficients of item pairs,
// items and the whole set with their Z statistics, and the bottom-up automated
// selection of items into Mokken scales.
#pragma once
#include <cstdint>
#include <vector>

#include "core/fstr.h"
#include "model/likelihood.h"

namespace vt {

// Lower bound of a scalability coefficient for a scale and the critical value
// of the Z statistics.
constexpr double MOKKEN_LOWBND = f32(0.3);  // 0.30000001192092896
constexpr double MOKKEN_ZC = 2.0;

// Packed symmetric storage: element (i, j), 1 <= j <= i, at i(i-1)/2 + j - 1.
inline std::size_t mokken_at(int32_t i, int32_t j) {
  if (j > i) std::swap(i, j);
  return static_cast<std::size_t>(i) * (i - 1) / 2 + static_cast<std::size_t>(j - 1);
}
inline std::size_t mokken_packed(int32_t ni) { return static_cast<std::size_t>(ni) * (ni + 1) / 2; }

// Width of the joint category table of a pair: the largest number of distinct
// value positions (highest minus lowest present response, plus 1) of any item.
int32_t mokken_span(const int32_t* y, int32_t ld, int32_t nrow, int32_t ni, int32_t miss);
// Doubles of scratch that mokken_pairs needs for that width.
inline std::size_t mokken_scratch(int32_t span) {
  return static_cast<std::size_t>(span) * span + 2 * static_cast<std::size_t>(span);
}

// Pair statistics of ni items from nrow rows of responses, column-major with
// leading dimension ld (column i the responses of item i); freq the weight of
// each row (nullptr: every row counts once); a response >= miss is missing.
// Missing responses are left out pair by pair: the statistics of a pair come
// from the rows where both items are present. Packed outputs:
//   cov     covariance of each pair; the item's variance on the diagonal;
//   covmax  the largest covariance the two marginal distributions allow
//           (pairing the responses of both items sorted ascending); the
//           variance on the diagonal;
//   w       the variance of the pair's covariance under independence,
//           V_i V_j / (n_ij - 1), from the pair's own variances and weight
//           n_ij; the item's variance on the diagonal.
// scratch holds mokken_scratch(span) doubles, span from mokken_span.
void mokken_pairs(const int32_t* y, int32_t ld, int32_t nrow, int32_t ni, const int32_t* freq,
                  int32_t miss, int32_t span, double* cov, double* covmax, double* w,
                  double* scratch);

// The scalability coefficients and Z statistics from the pair statistics:
// hij and zij packed (1 and 0 on the diagonal), hi and zi per item, the scale
// H and Z. Without missing responses Z_ij = sqrt(N-1) COV_ij / sqrt(V_i V_j).
struct mokken_totals {
  double H = 0.0;
  double Z = 0.0;  // kept in single precision
};
mokken_totals mokken_coefficients(int32_t ni, const double* cov, const double* covmax,
                                  const double* w, double* hij, double* zij, double* hi,
                                  double* zi);

// The scale coefficient of the items flagged 1 in member plus candidate c
// (1-based), or -97 when the candidate's Z is below ZC, -98 when its H is
// below LOWBND or either of them is not a number.
double mokken_newh(int32_t ni, int32_t c, const double* cov, const double* covmax, const double* w,
                   const int32_t* member);

// One item joining a scale during the selection, with the H printed beside it
// (the pair's H_ij for the two start items, the new scale H for the others).
struct mokken_step {
  int32_t scale;
  int32_t item;
  double h;
};
struct mokken_selection {
  std::vector<mokken_step> steps;
  int32_t scales = 0;          // " SCALE " lines printed
  bool less_than_two = false;  // ended by "LESS THAN TWO ITEMS TO BE SELECTED"
  std::vector<int32_t> scale_of;  // per item: 0 in no scale, else its scale
};
// The bottom-up automated item selection.
mokken_selection mokken_select(int32_t ni, const double* cov, const double* covmax,
                               const double* w, const double* hij, const double* zij);

// The whole analysis on the response pattern matrix (responses of NI items,
// the frequency in the last column, a response of MISSING_AT or more missing):
// prints the coefficients and the scales on the output listing. labels: the
// label area (32 characters per variable); indx: each item's variable number.
void mokken(const char* labels, const int32_t* indx, const iymat& IY);

}  // namespace vt
