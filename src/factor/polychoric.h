// Pairwise polychoric correlations: for each pair of ordinal variables the
// thresholds of both and the correlation of a bivariate standard normal whose
// cut reproduces the pair's contingency table, by maximum likelihood.
#pragma once
#include <cstdint>
#include <vector>

namespace vt {

// Settings of the estimation.
struct polyc_settings {
  double empty = 0.5;    // added to every empty cell of a table
  // Root mean square of the gradient (per case) at convergence: small enough
  // that the correlations are the maximum to about six decimals (a stop at
  // 0.0005 leaves them up to 4e-4 away on 800 cases, and the factor
  // analysis's chi-square then moves by a few tenths), large enough that a
  // step still lowers the objective visibly in double precision.
  double crit = 1.0e-6;
  int maxit = 500;       // iterations per pair
  int maxtrial = 10;     // step halvings per iteration
  int maxridge = 40;     // ridge retries of a singular information matrix
  float tol = 1.0e-6f;   // pivot tolerance of the inversion; start of the ridge
  bool trace = false;    // the per-pair trace on the listing
};

// Scratch for the pairs of variables with at most C categories. The caller
// sizes it once; polycd and polyc allocate nothing.
struct polycd_scratch {
  int C = 0;
  std::vector<double> F, p, D, g, I, Iinv, step, thold, hist, work, diag;
  std::vector<int> codes;
  void size(int C);
};

// The result of one pair.
struct polycd_result {
  double rho = 0.0;
  bool failed = false;  // iteration or step-halving limit reached
  int corrected = 0;    // twice the total added to empty cells
  int iterations = 0;
};

// Objective: -sum n(a, b) ln p(a, b) / total over the cells with p > 0
// (tables k1 x k2, leading dimension ldp).
double sfun(int k1, int k2, const double* n, const double* p, int ldp, double total);
// Its gradient g (npar = k1 + k2 - 1) from the derivatives D of sdpar.
void sgrad(int k1, int k2, const double* n, const double* p, const double* D, int ldp, double total, double* g);
// The per-case information sum D D' / p (packed, npar(npar+1)/2).
void infmx(int k1, int k2, const double* p, const double* D, int ldp, double* I);
// Weighted means and packed 2 x 2 covariance of the category indices (a, b) of
// the table, by one updating pass; the covariance is divided by total - 1 when
// total > 1.
void xmcov2(int k1, int k2, const double* n, int ldp, double mean[2], double cov[3]);

// Estimates one pair from its table n (k1 x k2, leading dimension C, weight sums;
// empty cells receive set.empty in place). tau: 2 rows of C + 1 (row 0 the row
// variable), bounds -5 and +5 included.
polycd_result polycd(int k1, int k2, double* n, double* tau, const polyc_settings& set, polycd_scratch& w);

// All pairs of the nc variables in the first nc columns of the case matrix iy
// (column-major, ld rows, ncase cases; binary variables 0/1, others 1..k(i)),
// each case weighted by weight[c] (cases with weight <= 0 left out). ncat: the
// categories of each variable; C the largest. Fills the off-diagonal of the
// packed P (identity on entry) and the average thresholds T (nc x (C + 1),
// leading dimension nc; bounds -5 and +5). labels/order name the variables in
// the messages (order[i]: 1-based label number). ntab: C x C doubles of scratch.
void polyc(int nc, int ncase, const int32_t* iy, int ld, const int32_t* weight, const int32_t* ncat, int C,
           const polyc_settings& set, const char* labels, const int32_t* order, double* P, double* T,
           double* ntab, polycd_scratch& w);

}  // namespace vt
