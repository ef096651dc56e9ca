// EM estimation with adaptive quadrature. Every cycle measures where the
// sample's traits lie (the pooled posterior mean and covariance on the standard
// grid), moves the grid there (mean plus Cholesky factor times the standard
// nodes), and runs the E-step and the item M-steps on the moved points with
// weights corrected for the move:
//   omega(k) = det(Lf) * phi(theta_k) / phi(X_k) * w(k),
// the standard normal density at the moved point over that at the node, times the
// node weight and the Jacobian of the move. Each pattern's posterior is
// normalised with these same weights. With correlated factors the traits are
// normal with the correlation matrix R of the model, phi_R in place of phi in
// omega and in the posterior moments of the move, and each cycle ends with the
// M-step of the free correlations: with S the sum over the patterns of the
// posterior second moments of the traits at the moved points (frequencies as
// weights, N their total), the free entries of R maximise
//   -N/2 log det R - 1/2 tr(R^-1 S)
// (one entry at a time, over the range where R stays positive definite), the
// expected complete-data log likelihood of the traits. Covariates and a
// Ramsay-curve density are not modelled (the listing says so); the
// convergence test evaluates -log L of the whole model on the standard grid.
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
void em_adaptive(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY);

// The free parameters (NPAR flags) that em_adaptive keeps at their start values: every
// one outside the item slots of the item rows and the factor correlations
// (covariate effects, density coefficients).
std::vector<char> em_adaptive_kept(const IrtModel& m);

// The normal density of the traits relative to the standard one:
// ratio(t) = exp(-(t' Rinv t - t' t) / 2) / sqrt(det R); none (ratio 1) for
// uncorrelated traits.
struct em_adaptive_prior {
  int D = 0;
  bool on = false;
  std::vector<double> Rinv;  // D x D
  double logdet = 0.0;       // log det R
  double ratio(const double* t) const;
};
// The prior of the model at x (on when the model has correlated factors);
// false when R is not positive definite (then off).
bool em_adaptive_prior_at(const IrtModel& m, const double* x, em_adaptive_prior& pr);
// The M-step of the free factor correlations of x from the pooled second
// moments S (D x D, column-major, summed with the frequencies) of N cases.
void em_adaptive_corr_mstep(const IrtModel& m, double* x, const std::vector<double>& S, double N);

// The move of one cycle: mean mu (D), lower Cholesky factor Lf (D x D,
// column-major) and Ldet = the product of its diagonal.
struct em_adaptive_move {
  int D = 1;
  std::vector<double> mu, Lf;
  double Ldet = 1.0;
  void identity(int d);  // mean 0, identity factor
};

// Working data of one estimation, built once for a model and its patterns.
struct em_adaptive_work {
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
// With a prior that is on, the posterior is under its density.
void em_adaptive_moments(const IrtModel& m, const double* x, const iymat& IY, em_adaptive_work& wk,
                         std::vector<double>& mu, std::vector<double>& Sigma, const em_adaptive_prior* prior = nullptr);

// The move of the moments; false when Sigma is not positive definite, and then
// the move is mean 0 and the identity.
bool em_adaptive_factor(const std::vector<double>& mu, const std::vector<double>& Sigma, int D, em_adaptive_move& mv);

// The moved points theta(k) = mu + Lf X(iq_k) and their corrected weights
// (under the prior's density when it is on).
void em_adaptive_points(const IrtModel& m, const em_adaptive_move& mv, em_adaptive_work& wk,
                        const em_adaptive_prior* prior = nullptr);

// One cycle at the move: the E-step at the moved points and the item M-steps,
// then, with a prior that is on, the M-step of the free correlations.
void em_adaptive_cycle(const IrtModel& m, double* x, const iymat& IY, const em_adaptive_move& mv, em_adaptive_work& wk,
                       const em_adaptive_prior* prior = nullptr);

}  // namespace vt
