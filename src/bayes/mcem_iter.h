// Monte-Carlo EM for the ordinal normal-ogive item factor model.
//
// Model, person i, item j with K_j categories coded 0..K_j-1, nf factors:
//   z_ij = lambda_j . theta_i + e_ij,  e_ij ~ N(0, psi_j),  theta_i ~ N(0, R)
//   y_ij = c  exactly when  tau_j,c < z_ij <= tau_j,c+1  (tau_j,0 = -inf, tau_j,K = +inf)
// psi_j = 1 for every item with two or more categories, so that
// P(y <= c | theta) = Phi(tau_j,c+1 - lambda_j . theta). A variable with a single
// category is observed on the latent scale (z = y): its normal density given
// the factors enters the weights, and it gets an estimated psi_j.
//
// Each iteration draws M factor vectors from the prior N(0, R) (the combined
// generator of numeric/rng, never seeded here), weighs them per response pattern
// by the pattern's likelihood (in logarithms, shifted by their maximum), and
// accumulates S2 = sum_p f_p E[z z' | y_p]. The M-step sweeps then update the
// loadings by the item regressions on the expected factor cross-products, the
// uniquenesses of single-category variables, the free factor correlations and
// the thresholds (which match the model's marginal category proportions to the
// observed cumulative proportions).
//
// All arrays are column-major (first index the row) and owned by the caller;
// mcem_work is sized once before the iterations, so the sampling loop does not
// allocate.
#pragma once
#include <cstdint>
#include <vector>

namespace vt {

// Which side of the bounds a truncated normal keeps.
enum class trunc_kind : int32_t {
  below = 0,    // values below bounds[0]
  above = 1,    // values above bounds[0]
  between = 2,  // values in (bounds[0], bounds[1])
};

// Normal density with mean mu and standard deviation sigma at x; the constant
// 1/sqrt(2 pi) is held in single precision.
double dnorm(double x, double mu, double sigma);

// Mean and variance of N(mu, sigma^2) truncated as `kind` says. A kind outside
// the three leaves mean and var untouched. Far in a tail, where the kept mass
// underflows, the moments are those of the limit (the bound, with the variance
// of the tail expansion), so that they stay finite.
void m2tnorm(double mu, double sigma, const double* bounds, trunc_kind kind, double& mean, double& var);

// The data and start values of one estimation.
struct mcem_data {
  int32_t N = 0;      // number of cases (sum of the frequencies)
  int32_t npat = 0;   // response patterns
  int32_t J = 0;      // items
  int32_t nf = 0;     // factors
  int32_t C = 0;      // largest number of categories
  const int32_t* IY = nullptr;  // npat x (J+1), leading dimension ldy: responses 0..K_j-1
  int32_t ldy = 0;              // (MISSING_AT and above, or out of range: missing), then the frequency
  const int32_t* ncat = nullptr;      // K_j (J)
  const double* cumprop = nullptr;    // J x C: share of the item's answers at most k-1
  const double* tau0 = nullptr;       // J x (C-1) start thresholds
  const double* lambda0 = nullptr;    // J x nf start (free) or fixed loadings
  const int32_t* freelist = nullptr;  // J x (nf+1): count of free factors, then the free
                                      // factor numbers (1-based) ascending, then the fixed ones
  const double* psi0 = nullptr;       // J start uniquenesses
  const double* R0 = nullptr;         // nf x nf start correlations
  const int32_t* rfree = nullptr;     // nf x nf: 1 where a correlation may be re-estimated
  const int32_t* lcode = nullptr;     // J x nf or null: free loadings with one code are equal
};

// Sample sizes and stopping rule.
struct mcem_control {
  int32_t M0 = 0;      // sample size of the first iteration
  int32_t dM = 0;      // increase per iteration
  int32_t Mmax = 0;    // largest sample size: the capacity of the draws array
  int32_t maxit = 0;   // largest number of iterations
  int32_t nsweep = 3;  // M-step sweeps per iteration while the estimates move by 0.02 or more
  bool corr = false;   // re-estimate the free factor correlations
  double tol = 0.0;    // stop when the largest change falls below it
};

// The estimates (caller's arrays) and how the call ended.
struct mcem_result {
  double* tau = nullptr;     // J x (C-1)
  double* lambda = nullptr;  // J x nf
  double* psi = nullptr;     // J
  double* R = nullptr;       // nf x nf
  int32_t iter = 0;          // iterations performed
  double pchange[4] = {};    // largest change of thresholds, loadings, correlations, uniquenesses
  int32_t skipped = 0;       // pattern skips (no draw with positive weight), all iterations
  int32_t singular = 0;      // M-step sweeps stopped by a singular matrix
};

// Scratch of one estimation, sized by shape() before the iterations.
struct mcem_work {
  std::vector<double> draws;               // Mmax x nf (row m: draw m)
  std::vector<int32_t> row0;               // first table row of each item (J)
  std::vector<double> logp, e1, e2;        // table rows x Mmax: log P, E z, E z^2 per draw
  std::vector<double> cst;                 // J x Mmax: latent values of single-category variables
  std::vector<double> logw, w, wz;         // Mmax
  std::vector<const double*> p1, p2;       // J: rows of the current pattern
  std::vector<double> S2;                  // J x J
  std::vector<double> Sig, Sinv;           // J x J
  std::vector<double> LR, B, Czt;          // J x nf, nf x J, nf x J
  std::vector<double> Rinv, V, Ctt, Cinv, Cov, Lc;  // nf x nf
  std::vector<double> A, rhs;              // free block nf x nf, nf
  std::vector<int32_t> piv;                // max(J, nf)
  std::vector<unsigned char> ldone;        // J x nf: loadings already set to their code's mean
  std::vector<double> parm, covm, gwork, mean0;  // multivariate normal set-up
  std::vector<double> tau_old, lam_old, R_old, psi_old;
  std::vector<double> tau_s, lam_s, R_s, psi_s;  // values at the start of a sweep
  void shape(int32_t J, int32_t nf, int32_t C, int32_t Mmax, const int32_t* ncat);
};

// Runs the estimation from the start values in d to the stop; work must have
// been shaped for d and c.
void dsmcem(const mcem_data& d, const mcem_control& c, mcem_result& out, mcem_work& work);

// Sample size of iteration t (1-based): M0 + (t-1) dM, never above Mmax.
int32_t mcem_sample_size(const mcem_control& c, int32_t t);

}  // namespace vt
