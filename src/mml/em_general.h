// EM estimation of one-group models that the one-dimensional EM does not cover:
// several latent dimensions on the full product grid, correlated factors, a
// Ramsay-curve latent density (one dimension) and person covariates.
//
// A cycle: the grid weights of the current structural parameters; the E-step
// (expected counts without covariates, the posterior weights of every pattern
// with them); one bounded L-BFGS-B M-step per item (its covariate effects
// included); one M-step over the free factor correlations; one over the spline
// coefficients of the density; the convergence test shared with every EM. A
// Ramsay-curve solution is left on the scale of the density as estimated (the
// estimation frame moves every optimiser's to the standardised trait).
//
// The structural M-steps minimise -log L over the correlations or the spline
// coefficients with the item parameters held: each pattern's likelihood at each
// point is computed once per M-step, so an evaluation costs one pass over
// patterns and points.
//
// Algorithm: the EM algorithm for marginal maximum likelihood of Bock and Aitkin
// (1981) on a product grid.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "mml/em_shared.h"
#include "model/param.h"
#include "model/param_domain.h"

namespace vt {

// The estimator (the argument list of every EM).
// s     the model, the settings (cycle limit, criterion and its type), the start
//       values and the listing (a note on coefficients left at their start values).
// x     NPAR values. In: read only as the reference of the first parameter-change
//       test. Out: the estimates.
// fout  fout[1] = -2 log L at the estimates (fout[0] as em_unidimensional leaves it).
// iter  the EM cycles run.
void em_general(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY);

// A model the general EM (and the EM with adaptive quadrature) cannot estimate:
// the console line and the listing line that say why (both empty when it can).
struct em_refusal {
  std::string console, listing;
  explicit operator bool() const { return !listing.empty(); }
};
em_refusal em_general_refusal(const IrtModel& m);

// The start vector x of the general EM (the estimation's common start, model
// values) with partly free correlations halved toward 0 until the matrix is
// positive definite; every other value stays.
void em_general_start(const IrtModel& m, double* x);

// ---------------------------------------------------------------- correlations

// The free factor correlations of a model, in row order (2,1), (3,1), (3,2), ...
// The M-step works on the entries of a unit lower-triangular factor U (a fixed
// correlation's entry 0), whose normalised product U U' gives the free
// correlations: a correlation matrix for any values when every correlation is
// free; beside fixed ones the matrix is kept positive definite. The factor
// and its map are those of the estimation's description of the free
// parameters (model/param_domain.h), which every optimiser reads.
struct em_corrmap {
  int D = 0, n = 0;
  bool all_free = false;
  std::array<int, MAXDIM * MAXDIM> M{};   // M[(i-1)*D + j-1]: entry of (i, j), 0 if fixed
  std::vector<int> code, row, col;         // of entry 1..n (index n-1)
  param_domain dom;
  mutable std::vector<double> xs;          // the optimiser vector's scratch (NPAR)
  void build(const IrtModel& m);
  int at(int i, int j) const { return M[static_cast<std::size_t>((i - 1) * D + (j - 1))]; }
  // X of the current correlations: their factor entries. False when the
  // current matrix is not positive definite or no factor gives it.
  bool pack(const IrtModel& m, const double* x, double* X) const;
  // The correlations of X into x (only the free entries are written).
  void map(const double* X, double* x) const;
};

// The correlation matrix of x (full, D x D, column-major) with its values read
// through the model's codes; true when it is positive definite.
bool em_corr_matrix(const IrtModel& m, const double* x, std::vector<double>& R);

// ---------------------------------------------------------------- covariates

// The item vector of item row j with covariates: its free slots, then its free
// item-covariate effects and group-covariate level effects (the person-covariate
// coefficients belong to no item).
void em_pack_cov(const IrtModel& m, int j, const double* x, em_item& it, double* X);

// The posterior weights v(p, k) (NP x Q, pattern after pattern) of every pattern
// at the points of the grid with the person covariates of DY, normalised so that
// sum_k w(k) v(p, k) = 1. logS, when given, receives log sum_k w(k) L_p(k).
void em_cov_estep(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY,
                  const double* w, double* v, double* logS = nullptr);

// The item objective with covariates at X: f = -sum_p sum_k freq_p w(k) v(p, k)
// log P_j(y_p | covariates of p, point k) over the patterns that answered item j,
// with G its gradient by X; x receives the item's values at X.
double em_cov_item_objective(const IrtModel& m, const em_item& it, const double* X, double* G,
                             double* x, const iymat& IY, const dymat& DY, const double* w,
                             const double* v);

// The patterns that answered item row j, merged into cells of equal response and
// equal covariate values: cell g holds the response in IY(g, j), frequency 1 in
// IY(g, NI+1), the covariate row in DY and v(g, k) = sum over its patterns of
// freq_p v(p, k). The item objective over the cells equals that over the patterns
// and costs as many cells as there are distinct covariate values and responses.
struct em_cov_cells {
  iymat IY;
  dymat DY;
  std::vector<double> v;
  std::vector<int> order;  // scratch
  void build(const IrtModel& m, int j, const iymat& IYp, const dymat& DYp, const double* vp, int Q);
};

// The codes of the person-covariate coefficients, which no EM M-step estimates.
std::vector<int> em_person_cov_codes(const IrtModel& m);

}  // namespace vt
