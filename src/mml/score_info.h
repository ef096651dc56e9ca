// The empirical information of the marginal likelihood: the frequency-weighted
// sum of the outer products of the patterns' scores (Berndt, Hall, Hall and
// Hausman 1974; the "cross-product" or outer-product-of-gradients estimate of
// the information),
//   B = sum_p f_p s_p s_p',   s_p = d log L_p / d x,
// x the model vector (free parameter c at x[c-1]). At the maximum of a model
// that fits, B and the Hessian of -log L estimate the same information, so a
// step by B is a Fisher-scoring step; B is positive semi-definite everywhere.
//
// The score of a pattern by an item's parameter is the posterior mean over the
// grid of d ln P / d a of its response (the response function's own slot
// derivatives, 0 where the floor holds the probability); the score by a
// parameter no item slot holds (a group's mean or s.d., a correlation) is the
// central difference of the pattern's log-likelihood, its grid and weights
// formed again at either side. Every group's patterns are summed on its own
// grid (mean + s.d. * node), with the likelihood's grid weights.
#pragma once
#include <vector>

#include "model/likelihood.h"

namespace vt {

// Caller-owned scratch of score_info (grown on first use, reused after).
struct score_info_scratch {
  std::vector<double> tab, x, s, side, cv, W, blk;
  std::vector<int> resp;
  std::vector<const double*> rows;
  EvalContext ctx;
};

// Whether score_info covers the model: one level, no Ramsay-curve density (its
// items' scale moves with the density), a likelihood it does not refuse.
bool score_info_applies(const IrtModel& m);

// B (n x n, column-major, n = m.npar) = the empirical information at the
// model vector x (not changed). DY holds the patterns' covariate columns.
// Returns false (B left zero) where score_info_applies does not hold or a
// pattern's likelihood is not positive.
bool score_info(const IrtModel& m, const double* x, double* B, const iymat& IY, const dymat& DY,
                score_info_scratch& w);

}  // namespace vt
