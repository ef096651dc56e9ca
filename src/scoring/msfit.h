// Mean-square fit of persons and items at the persons' trait estimates.
#pragma once
#include <vector>

#include "model/likelihood.h"
#include "scoring/options.h"
#include "scoring/persons.h"

namespace vt {

// For every person c (case-level response matrix, pattern estimates in
// columns 1..D of est) and item j, with the category probabilities P_r of the
// item row of the person's group at the person's estimate: E the expected
// response, V its variance, M4 its fourth central moment, R = y - E the
// residual and W = a^2 V, a being ALPHA(row, 1) (the first slope; 1.0 for
// rating-scale and nominal items).
//   P-INFIT(c)  = sum R^2 / sum W            P-OUTFIT(c) = mean of R^2 / W
//   A(j)        = sum R^2 / sum W (INFIT)    B(j)        = mean of R^2 / W (OUTFIT)
//   qA(j)       = sqrt(sum (M4 - V^2) / sum V^2)
//   qB(j)       = sqrt(sum (M4 / V^2) / n_j^2 - 1 / n_j)
// Sums and means run over the terms that count: a missing response counts
// nowhere, nor does an item whose weight W is 0 (a slope of 0), so every mean
// has its own count. A person or item without any counting term gets 0.
// Vectors are sized here (persons, NI). Persons are mapped to patterns and
// groups by case_groups of the model and the options.
void msfit(const IrtModel& md, const ScoringOptions& o, const colmat<double>& est, std::vector<double>& pinfit,
           std::vector<double>& poutfit,
           std::vector<double>& A, std::vector<double>& B, const caseview& cases, const double* x,
           std::vector<double>& qB, std::vector<double>& qA);

}  // namespace vt
