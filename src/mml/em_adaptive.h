// EM estimation with adaptive quadrature. Every cycle measures where the
// sample's traits lie (the pooled posterior mean and covariance on the standard
// grid), moves the grid there (mean plus Cholesky factor times the standard
// nodes), and runs the E-step and the item M-steps on the moved points with
// weights corrected for the move:
//   omega(k) = det(Lf) * phi(theta_k) / phi(X_k) * w(k),
// the standard normal density at the moved point over that at the node, times the
// node weight and the Jacobian of the move. Each pattern's posterior is
// normalised with these same weights. The traits are independent standard
// normal: covariates, factor correlations and a Ramsay-curve density are not
// modelled (the listing says so); the convergence test evaluates -log L of the
// whole model on the standard grid.
//
// Algorithm: adaptive Gauss-Hermite-type quadrature for the EM of marginal maximum
// likelihood (Schilling and Bock 2005), with the move pooled over the sample.
#pragma once
#include <vector>

#include "mml/em_shared.h"

namespace vt {

// The estimator (the argument list of every EM; DY is read only by the test of
// -log L). fout[1] = -2 log L at the estimates; iter = the cycles run. The cycles
// stop when two successive values of -log L differ by at most 0.001.
// x holds the start values on entry (the estimation's common start). s gives
// the model, the cycle limit and the listing (a note on what the adaptive grid ignores).
void emq(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY);

// The free parameters (NPAR flags) that emq keeps at their start values: every
// one outside the item slots of the item rows (factor correlations, covariate
// effects, density coefficients).
std::vector<char> emq_kept(const IrtModel& m);

// The move of one cycle: mean mu (D), lower Cholesky factor Lf (D x D,
// column-major) and Ldet = the product of its diagonal.
struct emq_move {
  int D = 1;
  std::vector<double> mu, Lf;
  double Ldet = 1.0;
  void identity(int d);  // mean 0, identity factor
};

// Working data of one estimation, built once for a model and its patterns.
struct emq_work {
  int Q = 0, D = 1;
  std::vector<int> iqs;        // node index vectors of the standard grid, Q x D
  std::vector<double> w;       // standard weights, product of node weights
  std::vector<double> theta;   // moved points, Q x D
  std::vector<double> omega;   // corrected weights
  pcache P, r;
  em_patterns pat;
  std::vector<double> lg, scratch, part, work;
  std::vector<em_mstep> ms;  // one a thread
  void build(const IrtModel& m, const iymat& IY);
};

// Pooled posterior mean mu (D) and covariance Sigma (D x D, column-major) of the
// patterns on the standard grid at x; the patterns weigh by their frequencies.
void emq_moments(const IrtModel& m, const double* x, const iymat& IY, emq_work& wk,
                 std::vector<double>& mu, std::vector<double>& Sigma);

// The move of the moments; false when Sigma is not positive definite, and then
// the move is mean 0 and the identity.
bool emq_factor(const std::vector<double>& mu, const std::vector<double>& Sigma, int D, emq_move& mv);

// The moved points theta(k) = mu + Lf X(iq_k) and their corrected weights.
void emq_points(const IrtModel& m, const emq_move& mv, emq_work& wk);

// One cycle at the move: the E-step at the moved points and the item M-steps.
void emq_cycle(const IrtModel& m, double* x, const iymat& IY, const emq_move& mv, emq_work& wk);

}  // namespace vt
