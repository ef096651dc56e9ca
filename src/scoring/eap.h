// Expected a posteriori (EAP) person scores over the quadrature grid, with the
// person table, the item mean squares, the score file and the theta files.
//
// Algorithm: EAP estimation over fixed quadrature nodes (Bock and Mislevy 1982).
#pragma once
#include <cstdint>
#include <vector>

#include "model/likelihood.h"
#include "model/pattern_set.h"
#include "model/quadwalk.h"
#include "scoring/options.h"
#include "scoring/persons.h"

namespace vt {

// Item parameter table of the last item parameter file: 3 rows (beta, alpha,
// unused) by 200 items, column-major; kept between calls.
constexpr int DDPARA_ITEMS = 200;
inline double DDPARA[3 * DDPARA_ITEMS] = {};

// Largest number of log-probabilities (items x categories x grid points) the
// scorer caches per group; above it each pattern evaluates the response
// functions itself.
inline long long eap_cache_cells = 1LL << 23;

// EAP scores of every response pattern of the pattern set: est(p, 1..D) the
// posterior means, est(p, D+1) the pattern frequency over the sample size of
// the options, se(p, 1..D) the posterior standard deviations.
// est and se are sized here (NP x D+2) when they are smaller.
//
// The prior is the model's latent density on the nodes mu + s.d. * X(k) with
// the group's mean and s.d. (getmeansd): normal, independent across dimensions,
// or with correlated dimensions the multivariate normal of the estimated factor
// covariance matrix (score_covariance; the node weights times its density
// ratio, as the likelihood weights its grid), or with a Ramsay-curve density
// the estimation's own weights (the density on the nodes X(k) times the node
// step) at the nodes carried to the printed items' scale, (X(k) - m) / s with
// the density's mean and s.d. on the nodes (rc_meansd). Each probability is
// floored at 0.001, as in the likelihood. A missing response is left
// out of the likelihood. Listing lines go to the options' writer.
//
// The line "PARA FILE=" names the item parameter file of the options. When one
// is named it is read (readpar), echoed, and its betas and alphas replace
// x(1..n) and x(n+1..2n), its labels labels 1..n (label v at 32(v-1)); a file
// with more items than the model (NI, or NPAR/2 for x) or than 200 is refused
// with a message and the program stops.
//
// mode 1 (compute-only) ends there. Any other mode goes on: the trait summary
// (unistat), the person table and score file (persontable) with the person fit
// and the item mean squares of msfit, the ROOT MEAN SQUARED ERRORS line, the
// item INFIT and OUTFIT block (standardised as well at debug level 9), and the
// theta files (pltheta). RELIABILITY is I / (I + 1), I the test information of
// trait 1 at the estimate over the answered items.
// ivar: item label numbers (label of item i is label ivar[i-1]).
void apabili(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, double* x,
             colmat<double>& est, colmat<double>& se, const caseview& cases, const int32_t* ivar, char* labels,
             int mode);

// The item parameter file of the options (PF=), by every scorer: the line
// "PARA FILE=" with its name; when one is named, a saved parameter file
// (read_saved_into) or an item parameter file (readpar) is read from the
// model file's folder (the options' parfile_folder), echoed, and put into x
// (and, for the latter, the labels) as apabili says.
void item_parameter_file(const IrtModel& m, const ScoringOptions& o, double* x, char* labels);

// The factor covariance matrix R of the standardised traits that the scores of
// correlated dimensions take as their prior's, the matrix the likelihood
// weights its grid with: on the scale of group g the prior is normal with mean
// mu and covariance s.d.^2 R. Returns false (c untouched) when the dimensions
// are independent: one dimension, uncorrelated factors, or a two-level model,
// whose covariance codes belong to its random effects. Otherwise c holds R, its
// inverse and determinant at x (setcorr).
bool score_covariance(const IrtModel& m, const double* x, irtcorr_rec& c);

// The EAP estimates alone, for the patterns IY (no listing, no files). With
// covariates (DY, pattern_covariates of scoring/theta_irf.h) each pattern's
// likelihood takes its own covariate vector, as the estimation's does.
void eapscores(const IrtModel& m, const ScoringOptions& o, const double* x, const iymat& IY,
               colmat<double>& est, colmat<double>& se, const dymat* DY = nullptr);

// EAP scores of a two-level model (model/twolevel_trait.h): of each record p
// of IY and DY the empirical-Bayes posterior mean of its trait given every
// response of its cluster, the cluster's random effects integrated over their
// posterior (adaptive quadrature about the posterior mode of each cluster, a
// fine rule over the level-1 residual; each item probability floored at 0.001
// as in the likelihood), and the posterior s.d. as its s.e. est(p, D+1) the
// frequency over the sample size. A T that is no covariance matrix gives NaN.
void eapscores_twolevel(const IrtModel& m, const ScoringOptions& o, const double* x, const iymat& IY,
                        const dymat& DY, colmat<double>& est, colmat<double>& se);

// The model's variance of the trait of each pattern for its RELIABILITY: in a
// one-level model the variance of the pattern's group (its s.d. squared,
// meansd: 1 where the trait is standardised; a Ramsay curve left on the scale
// of its density as estimated, that density's variance), in a two-level model
// sigma^2 + z'Tz at the record's covariates (tl_fitted::variance).
std::vector<double> trait_variances(const IrtModel& m, const double* x, const PatternSet& ps);

// RELIABILITY of an estimate with test information I for a trait of variance
// V: the share of the trait's variance in that of the estimate, I V / (I V + 1).
inline double score_reliability(double I, double V) { return I * V / (I * V + 1.0); }

// SUMMARY STATISTICS FOR LATENT TRAIT(S) of the estimates est (unistat): by
// group, or in a two-level run over all its records (one group; the clusters
// are not groups).
void trait_summary(const IrtModel& m, const ScoringOptions& o, const colmat<double>& est, const iymat& IY);

// Test information of trait 1 for pattern p of group g at theta: the sum over
// its answered items and their categories of (dP_r/dtheta_1)^2 / P_r, dP_r /
// dtheta_1 = (ALPHA(row, 1) + alpha_shift) dP_r/dt (ALPHA from getalphaab),
// at the pattern's covariate vector v (nullptr: none).
double trait_information(const IrtModel& m, const double* x, const iymat& IY, const colmat<double>& ALPHA,
                         int p, int g, const double* theta, const double* v = nullptr);

}  // namespace vt
