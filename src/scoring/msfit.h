// Mean-square fit of persons and items at the persons' trait estimates.
#pragma once
#include <cstdint>
#include <vector>

#include "core/line_writer.h"

#include "model/likelihood.h"
#include "scoring/options.h"
#include "scoring/persons.h"

namespace vt {

// For every person c (case-level response matrix, pattern estimates in
// columns 1..D of est) and item j, with the category probabilities P_r of the
// item row of the person's group at the person's estimate (the model's own,
// without the likelihood's floor): E the expected response, V = sum (r - E)^2
// P_r its variance (P(1 - P) for a binary item), M4 its fourth central moment,
// R = y - E the residual and the weight W = V.
//   P-INFIT(c)  = sum R^2 / sum W            P-OUTFIT(c) = mean of R^2 / W
//   A(j)        = sum R^2 / sum W (INFIT)    B(j)        = mean of R^2 / W (OUTFIT)
//   qA(j)       = sqrt(sum (M4 - V^2) / sum V^2)
//   qB(j)       = sqrt(sum (M4 / V^2) / n_j^2 - 1 / n_j)
// Under the model every mean square has expectation about 1, whatever the
// item's slope. Sums and means run over the terms that count: a missing
// response counts nowhere, nor does a response whose variance V is 0, so every
// mean has its own count. A person or item without any counting term gets 0.
// Vectors are sized here (persons, NI). Persons are mapped to patterns and
// groups by case_groups of the model and the options. When the cases carry a
// frequency column (o.frequencies) and the pattern matrix is given, each
// person's terms count in the item sums as often as its record's frequency
// (column NI+1 of patterns): the item mean squares of the data with every
// case repeated that often. With covariates (DY, pattern_covariates) each
// person's probabilities are those of its own pattern's covariate values.
void msfit(const IrtModel& md, const ScoringOptions& o, const colmat<double>& est, std::vector<double>& pinfit,
           std::vector<double>& poutfit,
           std::vector<double>& A, std::vector<double>& B, const caseview& cases, const double* x,
           std::vector<double>& qB, std::vector<double>& qA, const iymat* patterns = nullptr,
           const dymat* DY = nullptr);

// The listing's account of msfit's results, the same for every scorer: the
// lines that say what the mean squares are, the item OUTFIT (B) and INFIT (A)
// rows under the item labels (ivar: label number of each item), 8 items a
// block, and at debug level 9 the same rows standardised with qB and qA.
void msfit_listing(const LineWriter& out, int NI, const int32_t* ivar, const char* labels, int debug,
                   std::vector<double> A, std::vector<double> B, const std::vector<double>& qA,
                   const std::vector<double>& qB);

}  // namespace vt
