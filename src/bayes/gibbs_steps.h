// Steps that the normal-ogive Gibbs samplers share (gibbs2pno.cpp).
#pragma once
#include <cstdint>

#include "bayes/gibbs_pno.h"

namespace vt::gibbs {

// Console line of iteration t: the text, then t (no allocation).
void progress(const char* text, int t);
// Proportion of 1 among the answered responses of item j; answered: their count.
double proportion_correct(const mcmc_data& d, int N, int j, int& answered);
// Posterior covariance of (a, b) under the design rows (theta_i, -1) and the
// prior N(0, I): the same for every item on one factor.
struct ab_post {
  double s11, s12, s22;
};
ab_post ab_cov(const double* th, int N);
// (a, b) from their joint normal posterior with a > 0: a from its truncated
// marginal (one uniform), b from its conditional given a (one deviate).
void draw_ab(const ab_post& S, const double* th, const double* z, int N, double& a, double& b);
// b given a fixed slope a, prior N(0, 1) (one deviate).
double draw_b(double a, const double* th, const double* z, int N);
// Stores the current values as draw t - B when t > B.
void store(const mcmc_sizes& s, int t, const pno_work& w, mcmc_draws& out);

}  // namespace vt::gibbs
