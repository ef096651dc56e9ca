// The trait side of the item response functions: derivatives by the trait,
// the slope table that turns them into derivatives by each dimension, and the
// observed and expected raw scores of the response patterns.
//
// Every logit of an item depends on theta only through its linear score t:
// t = a_1 theta_1 + ... + a_D theta_D for binary, partial-credit and graded
// items (types 1, 2, 4), t = theta_1 + ... + theta_D for rating-scale and
// nominal items (types 3, 5). So dP/dtheta_d = ALPHA(j, d) * dP/dt and
// d2P/dtheta_d dtheta_e = ALPHA(j, d) * ALPHA(j, e) * d2P/dt2.
//
// The probability itself at given theta values is pfuncab (model/irf.h).
#pragma once
#include <cstdint>
#include <vector>

#include "model/likelihood.h"

namespace vt {

// dP(r)/dt and d2P(r)/dt2 of item row j of the model at theta (D values), for
// the unfloored probability and without the upper guard of binary items; 0 for
// item types without a response function. r is a category 0..K-1 (never a
// missing code). v: the pattern's covariate vector (pattern_covariates), or
// nullptr; with covariates t is the item's trait term family_dtheta names
// (model/item_family.h) and dP/dtheta_d = (ALPHA(j, d) + alpha_shift) dP/dt.
double pgradab_t(const IrtModel& m, int j, const double* x, int r, const double* theta, const double* v = nullptr);
double phessab_t(const IrtModel& m, int j, const double* x, int r, const double* theta, const double* v = nullptr);
// Both at once.
void pdtheta_t(const IrtModel& m, int j, const double* x, int r, const double* theta, const double* v, double& g,
               double& h);

// What the covariate vector v adds to ALPHA(j, d) of item row j: the subject
// covariates' term of every slope for the sloped families (binary, partial
// credit, graded), 0 for the others (their term enters pgradab_t) and without
// covariates.
double alpha_shift(const IrtModel& m, int j, const double* x, const double* v);

// Room for one pattern's covariate vector.
constexpr int COVARIATE_ROOM = 32;

// The covariate vectors of the patterns as the response functions take them
// (model/irf.h: item, subject, then group covariates), the columns of DY after
// the continuous variables. A model without covariates, or a two-level model
// (whose DY holds the level-1 and level-2 covariates and the cluster of each
// record, read by model/twolevel_trait.h), has none. The scorers score each
// pattern with its own vector, as the likelihood forms it.
class pattern_covariates {
 public:
  pattern_covariates(const IrtModel& m, const dymat* DY);
  bool any() const { return n_ > 0; }
  // Pattern p's vector copied into buf (COVARIATE_ROOM values), or nullptr
  // when there are none.
  const double* at(int p, double* buf) const;

 private:
  const dymat* DY_ = nullptr;
  int first_ = 0, n_ = 0;
};

// ALPHA(j, d) for every item row j = 1..NG*NI of every group and d = 1..D:
// the slope a_d of row j for binary logistic, partial-credit and graded items,
// else 1.0. ALPHA is sized here (NG*NI rows, D columns).
void getalphaab(const IrtModel& m, colmat<double>& ALPHA, const double* x);

// Group of every pattern (1-based, patterns group after group by the model's
// pattern counts); with one group every pattern is in group 1. Index p-1.
std::vector<int32_t> pattern_groups(const IrtModel& m, int32_t NP);

// Value of slot s of row j of a pattern matrix IPAT (600 rows, column-major)
// for a caller's own vector x (free parameter c is x[c-1], no parameter map)
// and fixed-value table F (entry 1 first).
double alpha(const double* x, const double* F, const int32_t* IPAT, int j, int s);

// Observed and expected raw score of every response pattern at its estimate
// (columns 1..D of THETA, one row per pattern): OBS(p) the sum of the 0-based
// responses, EXP(p) the sum over items of sum_k k P(k | theta), of the model's
// unfloored probabilities (they sum to 1 over the categories). The rows of a
// pattern are those of its group, its covariates those of DY
// (pattern_covariates; nullptr: none). A missing response (MISSING_AT or more)
// counts in neither score.
void pscores(const IrtModel& m, const iymat& IY, const double* x, const colmat<double>& THETA,
             std::vector<double>& OBS, std::vector<double>& EXP, const dymat* DY = nullptr);

}  // namespace vt
