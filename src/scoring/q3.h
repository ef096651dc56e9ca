// Q3 residual correlations: the correlation over persons between the residuals
// of two items, a residual being the response minus the item score the model
// expects at the person's EAP estimate.
#pragma once
#include <cstdint>
#include <vector>

#include "model/likelihood.h"
#include "model/pattern_set.h"
#include "scoring/options.h"
#include "scoring/persons.h"

namespace vt {

// EAP estimates of every pattern (compute-only EAP scoring, on a copy of x so
// that an item parameter file does not change the caller's estimates), the
// person-by-item residuals (0-based response minus expected score with the
// item rows of the person's group), their correlations (pcorr) printed as a
// lower triangle (prtcor) on the options' listing. A missing response has no
// residual. Traces at debug level 3 and above. The estimates are those of the
// pattern set's patterns.
void q3pair(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, const double* x, const int32_t* ivar,
            const char* labels, const caseview& cases);

// Residual matrix of the persons (N x NI, NaN where the response is missing
// or the person has no pattern) at the pattern estimates est (columns 1..D);
// at debug level 3 the first and last ten persons are traced on the options'
// listing. With covariates (DY, pattern_covariates) each person's expected
// scores take its own pattern's values.
void q3residuals(const IrtModel& m, const ScoringOptions& o, const double* x, const colmat<double>& est,
                 const caseview& cases, colmat<double>& RES, const dymat* DY = nullptr);

// Q3(i, j), j <= i, at i(i-1)/2 + j - 1 (packed lower triangle with diagonal):
// the Pearson correlation of columns i and j of RES over the persons who have
// both residuals, plus 1/(N - 3) with N the rows of RES (nothing added when
// N <= 3). NaN where a column has no variance over those persons.
void pcorr(const colmat<double>& RES, std::vector<double>& Q3);

// Prints "Yen's Q3 CORRELATIONS" of NI items on out in column blocks of 12 items.
void prtcor(const LineWriter& out, int NI, const std::vector<double>& Q3, const int32_t* ivar, const char* labels);

}  // namespace vt
