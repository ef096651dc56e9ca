// The trait of a case under a fitted two-level model, as the clustered
// likelihood reads the parameters: its fixed part, the coefficients of the
// cluster's random effects in it, the covariance of those effects and the
// level-1 residual scale, and the clusters of the records. The person scorers
// and the listing's latent-distribution lines read the model through it.
#pragma once
#include <vector>

#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt {

// The fitted two-level model at x: for case p (record p of DY)
//   theta = mean(p) + sum_d z_d(p) u_d + sigma e,   u ~ N(0, T), e ~ N(0, 1),
// u the nr random effects of the cluster, z_d(p) the level-1 covariate of the
// coefficient that carries u_d (1 for B0), mean(p) the fixed part
// sum_b x_b(p) (G(b,0) + G(b,1) w(b,1) + ...).
struct tl_fitted {
  int L = 0;       // coefficients B0..B(L-1)
  int M = 0;       // terms G(b,0..M-1) of each coefficient
  int nr = 0;      // random effects
  int rb[MAXDIM] = {};               // coefficient of random effect d
  double T[MAXDIM * MAXDIM] = {};    // their covariance (nr x nr, row-major)
  double A[MAXDIM * MAXDIM] = {};    // its lower Cholesky factor: u = A v, v standard normal
  double sigma = 1.0;                // level-1 residual scale (D1; 1 when not in the model)
  bool valid = true;                 // T is a covariance matrix
  int c0 = 0;                        // DY columns before the covariates
  int clcol = 0;                     // DY column of the cluster number
  double G[MAXDIM][MAXSLT] = {};
  int wcol[MAXDIM][MAXSLT] = {};     // DY column of w(b, k) (0: none)

  // Fixed part of record p.
  double mean(const dymat& DY, int p) const;
  // z_d(p), d = 0..nr-1.
  void design(const dymat& DY, int p, double* z) const;
  // Variance of the trait given the covariates z: sigma^2 + z' T z.
  double variance(const double* z) const;
};

tl_fitted tl_fit(const IrtModel& m, const double* x);

// The clusters of the np records: consecutive records with one cluster number
// (every record its own cluster when DY has no cluster column). starts gets the
// first record of each cluster and np + 1 at the end; returns their number.
int tl_clusters(const tl_fitted& t, const dymat& DY, int np, std::vector<int>& starts);

// Mean and s.d. of the trait over the records weighted by their frequencies
// (column NI+1 of IY): the mean of the fixed parts, and the variance
// mean(sigma^2 + z'Tz) + the variance of the fixed parts across the records.
struct tl_moments {
  double mean = 0.0, sd = 1.0;
};
tl_moments tl_trait_moments(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY);

}  // namespace vt
