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
// group's patterns over its own grid (nodes mean + s.d. * X); the group means
// and s.d.s themselves are not differentiated, so their rows and columns stay 0.
// The grid weights are the products of the node weights (independent normal
// factors). Models with person covariates are not covered.
#pragma once
#include <cstdint>
#include <vector>

#include "model/likelihood.h"

namespace vt {

// Caller-owned scratch of subset_hessian (grown on first use, reused after).
struct subset_scratch {
  std::vector<double> x, tab, L2, G, S;
  std::vector<int32_t> loc, resp;
};

// H (n x n, column-major) = the Hessian over the free item parameters of the
// active rows (irtdivide.IACTIV), parameter code c landing at row and column
// MAP1(c) of irtdivide. x (NPAR values) is not changed. Returns false (H left
// zero) for a model with person covariates, which this form does not cover.
bool subset_hessian(int n, const double* x, double* H, const iymat& IY, subset_scratch& w);

// The same with its own scratch.
bool girthessian(int n, const double* x, double* H, const iymat& IY);

}  // namespace vt
