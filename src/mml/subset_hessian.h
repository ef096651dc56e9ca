// Semi-analytic Hessian of the negative log marginal likelihood over the free
// item parameters of the active item rows, for the item DIF table and the
// Lagrange-multiplier test.
//
// Per response pattern the pattern likelihood L, its first derivatives G and
// its second derivatives S by the item parameters are summed over the
// quadrature grid from the response functions and their analytic slot
// derivatives; only the derivative of one item's slot derivative by another of
// its own parameters is a (central) difference quotient. The pattern adds
//   f * (G_a G_b / L^2 - S_ab / L)
// to the entry of parameters a and b. Every group's item rows take part, each
// group's patterns over its own grid (nodes mean + s.d. * X); the grid weights
// are those of the model's likelihood (product of node weights, the
// correlated-normal ratio or a Ramsay-curve density). A two-level model, whose
// clusters share their random effects, takes the item block as central
// differences of the clustered likelihood's analytic gradient.
//
// The parameters differentiated are those of the item slots and, with person
// covariates, of each item row's item-, subject- and group-covariate slots (a
// subject-covariate effect is shared by every row and sums their parts). The
// structural parameters (group means and s.d.s, correlations, spline and
// two-level coefficients) are not differentiated: their rows and columns stay 0.
#pragma once
#include <cstdint>
#include <vector>

#include "model/likelihood.h"

namespace vt {

// Caller-owned scratch of subset_hessian (grown on first use, reused after).
struct subset_scratch {
  std::vector<double> x, tab, L2, G, S, cv;
  std::vector<int32_t> loc, resp;
  EvalContext ctx;
};

// H (n x n, column-major) = the Hessian over the free item and covariate-effect
// parameters of the model's active rows, parameter code c landing at row and
// column m.mapped(c). x (the model's npar values) is not changed. DY holds the
// patterns' covariate columns (read with person covariates and in a two-level
// model). Returns false (H left zero) for a model whose likelihood is refused.
bool subset_hessian(const IrtModel& m, int n, const double* x, double* H, const iymat& IY, const dymat& DY,
                    subset_scratch& w);

}  // namespace vt
