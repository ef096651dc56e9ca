// Gibbs sampler for the general-plus-specific (bifactor) two-parameter normal
// ogive: item i loads on the general factor 1 (slope a_i0) and on one specific
// factor s(i) + 1 (slope a_i); z_ij ~ N(a_i0 theta_j1 + a_i theta_j,s(i)+1 - b_i, 1),
// y_ij = 1 exactly when z_ij > 0. Priors: (a_i0, a_i, b_i) ~ N(0, I) with
// positive slopes; traits N(0, I): the general and specific factors are
// uncorrelated, as the model defines them (left free, their correlations make
// the model unidentified). After each iteration the traits are standardised and
// the item parameters moved with them.
#pragma once
#include <cstdint>
#include <vector>

#include "bayes/gibbs_pno.h"

namespace vt {

// The data of a bifactor chain (N persons, n items, nf = S + 1 factors).
struct bif_data {
  const int32_t* OY = nullptr;  // responses, N rows, leading dimension ldOY (0/1, other missing)
  int ldOY = 0;
  const int32_t* specific = nullptr;      // specific factor of each item, 1..S
  const uint8_t* gen_free = nullptr;  // 1 when the general slope is free
  const uint8_t* spc_free = nullptr;  // 1 when the specific slope is free
  const double* gen_fixed = nullptr;  // value of a general slope that is not free
  const double* spc_fixed = nullptr;  // value of a specific slope that is not free
};

// Kept draws, K x n each (draw fastest per item), and the correlation matrix
// of every kept draw (K x nf x nf, draw fastest; the identity here).
struct bif_draws {
  std::vector<double> gen, spc, icpt, corr;
  void size(int K, int n, int nf);
};

// Working arrays of a bifactor chain.
struct bif_work {
  std::vector<double> A;                 // n x nf slopes
  std::vector<double> b;                 // n intercepts
  std::vector<double> theta, tmean;      // N x nf
  std::vector<double> Z;                 // N x n
  std::vector<double> ZA;                // N x nf: (Z + b) A
  std::vector<double> R, Rinv, P, V, L;  // nf x nf
  std::vector<double> dev, WX;           // N x nf
  std::vector<double> inv;               // symmetric-inverse work
  std::vector<int32_t> iinv;
  aug_block aug;                         // block draws of the augmented responses
  void size(int N, int n, int nf);
};

// Attempts of the joint slope draw before the slopes are drawn one by one from
// their truncated conditionals.
constexpr int BIF_MAX_TRIES = 100;

// The chain: T iterations, the draws after the first B kept.
void m2noa(int N, int n, int nf, int T, int B, const bif_data& d, bif_work& w, bif_draws& out);

// Draws file of the bifactor chain: header "Beta"j, "Alpha"j, "Alpha0"j per
// item; per draw the intercept, specific and general slope, F5.2 each (too wide
// a value prints *****), each followed by a TAB.
void printsample2(int unit, const double* gen, const double* spc, const double* icpt, int K, int n);

}  // namespace vt
