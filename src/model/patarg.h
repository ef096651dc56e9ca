// The parameter pattern: parameter codes, start values and the number of free
// parameters of the run, built from what the MODEL, VARIANCES and CONSTRAINTS
// sections left in the records (irtpat, irtpa2, irtcov, mulgrp).
#pragma once
#include <cstdint>
#include <string_view>

namespace vt {

// Builds the parameter codes of every item row, the factor variance and
// correlation codes, the group mean and s.d. codes, the start values X0 and NPAR,
// and writes the model information and the pattern matrix to the listing.
//
//   B0, S0  classical start tables (NI0 rows by C columns, column-major; may be
//           nullptr without STATISTICS), A0 one classical slope per item; NI0 is
//           the item count on entry. Row i belongs to the item in place i of the
//           item list before covariate columns leave it. B0(i, k) is threshold k
//           and A0(i) the slope as the classical item analysis reports them
//           (normal-ogive difficulty form); they are turned into the logistic
//           slope-intercept form of the response functions here.
//   W       scratch for the debug echo of one item row of start values
//   INDX    variable number of each item; reordered when covariate columns leave
//   labels  the 32-character variable labels (variable v at 32(v-1))
//   CLIST   the constraint list (word 1 the number of constraints), or nullptr
//   CVAL    the value of each constraint, or nullptr
//
// Fatal stops (listing line, exit status 1): rating-scale items with different
// category counts; a model beyond the capacities (500 free parameters, 200 items,
// 600 item rows, 30 slots, 13 dimensions, 10 covariates of a kind); and, until
// they are built, multiple groups, covariate effects, constraints, two-level and
// Ramsay-curve models.
void patarg(const double* B0, const double* S0, const double* A0, double* W, int32_t* INDX,
            std::string_view labels, const int32_t* CLIST, const float* CVAL);

// Removes the covariate columns from the item list: items whose variable is an
// item, subject or group covariate column move to the end (the others keep their
// order), NI drops by their number and the places they leave get type 0 and codes
// 0. Sets NCOV and the duplicate count. orig[i-1] receives the place that item i
// held before (for the classical start tables). Returns the new NI.
int movcov(int32_t* INDX, int* orig);

// Listing blocks of the parameter pattern.
// The " I R T    M O D E L   INFORMATION" block (counts of the model); rsfix adds
// the note that the first rating-scale intercept is fixed.
void irtinfo(bool rsfix);
// The final pattern matrix tables with the free-parameter count, the group mean
// and s.d. codes and the factor correlation codes.
void patmat(const int32_t* INDX, std::string_view labels, bool constrained);

}  // namespace vt
