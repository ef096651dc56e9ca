// Gibbs samplers with data augmentation for binary normal-ogive models:
//   gsmul2  one- and two-parameter model, one factor or several correlated
//           factors with every item on exactly one of them;
//   gsu3    three-parameter model (one factor), with a second layer of latent
//           indicators that separate knowing from guessing.
// The model of person i and item j on factor d: z_ij ~ N(a_j theta_id - b_j, 1),
// y_ij = 1 exactly when z_ij > 0 (three parameters: or when the person guesses
// right, probability g_j). Priors: (a_j, b_j) ~ N(0, I) with a_j > 0 when the
// slope is free; g_j ~ Beta(5, 17); the traits N(0, R) with R a correlation
// matrix (a flat prior on R through an inverse-Wishart draw of the covariance).
//
// The samplers read plain arrays, write the kept draws into the caller's stores
// and take every working array from the caller's scratch (sized once by
// `size`), so the chain allocates nothing. They draw from the run's FMRG stream
// (the caller seeds it) and, for the guessing parameters, from the combined
// generator.
#pragma once
#include <cstdint>
#include <vector>

#include "bayes/mcmc_matrix.h"

namespace vt {

// Sizes of one chain: persons, items, factors, iterations T and burn-in B; the
// K = T - B draws after the burn-in are kept (no thinning).
struct mcmc_sizes {
  int N = 0, n = 0, nf = 1, T = 0, B = 0;
  mcmc_family fam = mcmc_family::twopar;
  int K() const { return T - B; }
};

// The data of a chain. Responses OY(i, j) of person i (N rows, leading
// dimension ldOY) on item j: 1, 0, anything else missing (left out: its
// augmented value is drawn from the untruncated normal).
struct mcmc_data {
  const int32_t* OY = nullptr;
  int ldOY = 0;
  const int32_t* factor = nullptr;      // factor of each item, 0-based
  const uint8_t* slope_free = nullptr;  // 1 when the slope is a free parameter
  const double* slope_fixed = nullptr;  // the slope of an item whose slope is not free
  const uint8_t* guess_free = nullptr;  // three parameters: 1 when g is free
  const double* guess_fixed = nullptr;  // ... its value otherwise
};

// Kept draws, K x n each (draw fastest: item j's draws at [j*K, (j+1)*K)), and
// the factor correlation matrix of every kept draw (K x nf x nf, draw fastest).
struct mcmc_draws {
  std::vector<double> slope, icpt, guess, corr;
  void size(const mcmc_sizes& s);
  double* item(std::vector<double>& v, int j, int K) { return v.data() + static_cast<std::size_t>(j) * K; }
};

// Working arrays of a chain.
struct pno_work {
  std::vector<double> A, Bv, G;          // slopes, intercepts, guessing (n)
  std::vector<double> theta, tmean;      // traits and their means (N x nf)
  std::vector<double> Z;                 // augmented responses (N x n)
  std::vector<uint8_t> W;                // knows (1) or guesses (0) (N x n)
  std::vector<double> R, Rinv, P, V, L;  // nf x nf
  std::vector<double> M;                 // nf x n weights of the trait means
  std::vector<double> dev;               // N x nf deviates
  aug_block aug;                         // block draws of the augmented responses
  std::vector<double> WX;                // N x nf Wishart normals
  std::vector<double> C, Cinv, WY, WL, WLY, Wd, Sig;  // nf x nf
  std::vector<double> g;                 // slope scale of each factor (nf)
  std::vector<double> inv;               // symmetric-inverse work
  std::vector<int32_t> iinv;
  void size(const mcmc_sizes& s);
};

// One- and two-parameter chain. Start: traits 1, slopes 2 (two parameters) or
// 1 (one parameter) unless fixed, intercepts -sqrt(5) Phi^-1(p_j) from the
// proportion correct p_j (kept inside [0.5/N, 1 - 0.5/N]), R = I.
void gsmul2(const mcmc_sizes& s, const mcmc_data& d, pno_work& w, mcmc_draws& out);

// Three-parameter chain (one factor). Start: traits 0, slopes 2, intercepts as
// above, guessing 0.2 (widened single precision).
void gsu3(const mcmc_sizes& s, const mcmc_data& d, pno_work& w, mcmc_draws& out);

// Starting intercept -sqrt(5) Phi^-1(p) of an item with proportion correct p
// among its n answered cases (p kept inside [0.5/n, 1 - 0.5/n]).
double start_intercept(double p, int n);

}  // namespace vt
