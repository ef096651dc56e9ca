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
// missing code).
double pgradab_t(const IrtModel& m, int j, const double* x, int r, const double* theta);
double phessab_t(const IrtModel& m, int j, const double* x, int r, const double* theta);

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
// pattern are those of its group. A missing response (MISSING_AT or more) counts in
// neither score.
void pscores(const IrtModel& m, const iymat& IY, const double* x, const colmat<double>& THETA,
             std::vector<double>& OBS, std::vector<double>& EXP);

}  // namespace vt
