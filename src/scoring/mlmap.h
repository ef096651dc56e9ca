// Maximum likelihood (ML) and maximum a posteriori (MAP) person scores: per
// response pattern a bounded minimisation of the negative log-likelihood (ML)
// or of that plus a normal prior term (MAP), standard errors from the inverted
// information matrix, then the person table, the score file and the theta
// files shared with the EAP scorer.
#pragma once
#include <cstdint>

#include "model/likelihood.h"
#include "model/pattern_set.h"
#include "scoring/options.h"
#include "scoring/persons.h"

namespace vt {

// Pattern estimates of both scorers. For pattern p of group g (mean mu and s.d.
// sigma from getmeansd) the search runs over the standardised trait z, each
// z_d bounded to [-B, B] (B the search bound of the options), theta =
// mu + sigma z, from z = 0, with L-BFGS-B (5 pairs, factr 1e7, pgtol 1e-5).
//   ML:  f(z) = - sum over answered items of ln P_j(y_j | theta)
//   MAP: f(z) = the same + sum_d (theta_d - mu)^2 / (2 sigma^2), or with
//        correlated dimensions the same + z' Rinv z / 2, R the estimated factor
//        covariance matrix (score_covariance): the prior of theta is normal
//        with mean mu and covariance sigma^2 R, as the likelihood's grid has it.
// P_j is the model's own probability (pfuncall_exact), not floored at 0.001:
// the floor guards the marginal likelihood against log 0, but under a score
// it would make maxima of its own (a missed easy item held at the floor while
// the other answers keep rising towards the bound). A missing response is
// left out. Every answered item adds to the gradient and to the information.
// A pattern whose likelihood still rises at a bound (all answers right or all
// wrong) gets the bound.
// The end point of the search is checked, as a long first step can land where
// the objective is nearly flat (a lower asymptote) or the objective can have
// several maxima (3PL items): one trait, f on a grid of step 0.1 over [-B, B];
// when a grid point is lower by more than 1e-6 (1 + |f|), a golden-section
// search on the two grid steps around it gives the estimate. Several traits,
// when the end point lies on a bound: a product grid of at most 4096 points
// (at least 3 a dimension, none when that exceeds 100000) and, from its best
// point when that is lower, a new L-BFGS-B search.
// est(p, 1..D) the estimates at the optimiser's final point, est(p, D+1) the
// pattern frequency over the sample size of the options, est(p, D+2) the pattern's likelihood there
// with every probability floored at 0.001, as the estimation forms it (times
// the prior kernel for MAP); se(p, d) the square root of diagonal d of
// the inverted information of theta (MAP adds the prior's precision: 1 / sigma^2
// on its diagonal, or Rinv / sigma^2 with correlated dimensions).
// When the information cannot be inverted (dpinv reports it on the listing,
// naming "HESSIAN" and the pattern number) the standard errors are 0.
// est and se are sized here (NP x D+2) when they are smaller.
// In a two-level model (DY given: the records' covariates and clusters) mu and
// sigma of each record are those of the model's distribution of its trait
// given its covariates: normal with the fixed part as mean and sigma^2 + z'Tz
// as variance (model/twolevel_trait.h). MAP takes it as the record's prior;
// ML seeks the score within mu +- B sigma, so that the scores of a covariate
// coded x and x + c differ by the covariate's coefficient times c. The other
// responses of the cluster do not enter (the EAP scores use them).
// In a one-level model with covariates (SC=, IC=, GC=) DY holds each
// pattern's covariate values: its items' probabilities and their derivatives
// take them (pattern_covariates, scoring/theta_irf.h), as the likelihood's do,
// so that cases of the same answers and other covariate values get their own
// scores.
void mlmapscores(const IrtModel& m, const ScoringOptions& o, const double* x, const iymat& IY,
                 colmat<double>& est, colmat<double>& se, bool map, const dymat* DY = nullptr);

// The full scorers: first, when the options name an item parameter file,
// its values replace the model's in x (item_parameter_file, as for EAP);
// then the estimates of the pattern set's patterns, the trait
// summary (unistat), the person table headed "ML" or "MAP" with the score file
// (persontable), the ROOT MEAN SQUARED ERRORS line, the item mean squares and
// the theta files (pltheta), with the person and item mean squares of msfit at
// the estimates (P. INFIT, P. OUTFIT and the item INFIT and OUTFIT rows of
// msfit_listing, as the EAP scorer prints them). RELIABILITY = I / (I + 1), I
// the information of trait 1 (trait_information). ivar: item label numbers.
// Listing lines go to the options' writer.
void cpabili(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, double* x,
             colmat<double>& est, colmat<double>& se, const caseview& cases, const int32_t* ivar, char* labels);
void bpabili(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, double* x,
             colmat<double>& est, colmat<double>& se, const caseview& cases, const int32_t* ivar, char* labels);

}  // namespace vt
