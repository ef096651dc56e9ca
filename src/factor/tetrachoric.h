// Tetrachoric correlations of binary variables by a closed-form approximation
// from each pair's 2 x 2 table (no iteration).
#pragma once
#include <cstdint>

namespace vt {

// The approximate tetrachoric correlation of the 2 x 2 table t11, t12, t21, t22
// (counts or weight sums): 0 for an empty table; 0.5 is added to every cell in
// the odds ratio, so the result stays strictly inside (-1, 1).
double tetcrw(double t11, double t12, double t21, double t22);

// The packed tetrachoric matrix R (order nc, unit diagonal) of the binary
// variables in the first nc columns of the case matrix iy (column-major, ld
// rows, n cases; responses 0 and 1, anything else not counted). Each case counts
// with its weight weight[c] (a case with weight <= 0 or at or above dmiss is
// left out). tables: 4 nc(nc+1)/2 doubles and cat: nc integers of scratch.
void polybnw(int nc, int n, const int32_t* iy, int ld, const int32_t* weight, double dmiss, double* R,
             double* tables, int32_t* cat);

}  // namespace vt
