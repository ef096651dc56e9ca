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
//   ML:  f(z) = - sum over answered items of ln max(P_j(y_j | theta), 0.001)
//   MAP: f(z) = the same + sum_d (theta_d - mu)^2 / (2 sigma^2), or with
//        correlated dimensions the same + z' Rinv z / 2, R the estimated factor
//        covariance matrix (score_covariance): the prior of theta is normal
//        with mean mu and covariance sigma^2 R, as the likelihood's grid has it.
// A missing response is left out. An item whose probability is at the floor is
// a constant of f and adds nothing to its gradient or to the information.
// The floor makes f flat far from the data, and the search can stop there (a
// long first step lands on the flat part, where the gradient is 0). So its end
// point is checked: one trait, f on a grid of step 0.1 over [-B, B]; when a
// grid point is lower by more than 1e-6 (1 + |f|), a golden-section search on
// the two grid steps around it gives the estimate. Several traits, when the end
// point lies on a bound: a product grid of at most 4096 points (at least 3 a
// dimension, none when that exceeds 100000) and, from its best point when that
// is lower, a new L-BFGS-B search.
// est(p, 1..D) the estimates at the optimiser's final point, est(p, D+1) the
// pattern frequency over the sample size of the options, est(p, D+2) exp(-f) there (the likelihood,
// times the prior kernel for MAP); se(p, d) the square root of diagonal d of
// the inverted information of theta (MAP adds the prior's precision: 1 / sigma^2
// on its diagonal, or Rinv / sigma^2 with correlated dimensions).
// When the information cannot be inverted (dpinv reports it on the listing,
// naming "HESSIAN" and the pattern number) the standard errors are 0.
// est and se are sized here (NP x D+2) when they are smaller.
// MAP of a two-level model (DY given: the records' covariates and clusters)
// takes as each record's prior the model's distribution of its trait given its
// covariates: normal with the fixed part as mean and sigma^2 + z'Tz as
// variance (model/twolevel_trait.h); the other responses of the cluster do not
// enter (the EAP scores use them). ML is the same with or without DY.
void mlmapscores(const IrtModel& m, const ScoringOptions& o, const double* x, const iymat& IY,
                 colmat<double>& est, colmat<double>& se, bool map, const dymat* DY = nullptr);

// The full scorers: the estimates of the pattern set's patterns, the trait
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
