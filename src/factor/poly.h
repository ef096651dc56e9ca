// The polychoric stage: the discrete-variable table of the items, then the
// tetrachoric (BINARY declared) or pairwise polychoric correlation matrix with
// the average thresholds, printed, and left as the packed matrix R for the
// factor analysis.
#pragma once
#include <cstdint>

namespace vt {

// The items of the stage.
struct poly_input {
  int ni = 0;                      // items (the discrete variables)
  int ncase = 0;                   // cases
  const int32_t* iy = nullptr;     // case matrix, column-major with ld rows: items, then the case weight
  int ld = 0;
  const int32_t* ncat = nullptr;   // categories of each item
  int C = 0;                       // the largest number of categories
  const char* labels = nullptr;    // 32-character label area
  const int32_t* order = nullptr;  // label number of each item (1-based)
};

// Words of the work array that the stage's own tables take (a double counts
// two), for the driver's memory check.
long long poly_words(int ni, int C, bool binary);

// The stage: prints the discrete-variable table, and, unless it found an error
// (the error count rises), computes, prints and stores the correlations of the
// items in the packed R (ni(ni+1)/2 values). Reads BINARY and the empty-cell
// value of polyto, TOL, the debug level, the side file of html; stores the case
// count in cpmode.
void poly(const poly_input& in, double* R);

// The discrete-variable table (counts of every category, unweighted, missing
// responses left out); with BINARY declared, a variable of more than two
// categories is an error (counted once). codes: ni x C (leading dimension ni);
// counts: C integers of scratch.
void cathdr(const poly_input& in, const int32_t* codes, int32_t* counts);

// Prints the average thresholds T (ni x (C + 1), leading dimension ni) and the
// packed polychoric matrix P; copies the thresholds to the side file when it is
// open.
void catcho(const poly_input& in, const double* T, const double* P);

// Copies the packed matrix P of the nc discrete variables into R; returns the
// order of R.
int polycov(int nc, const double* P, double* R);

}  // namespace vt
