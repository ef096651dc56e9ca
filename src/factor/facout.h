// The unrotated solution on the listing, the labelled loading matrix, the
// reflection of factors, and the slopes of an IRT model taken as loadings.
#pragma once
#include <cstdint>
#include <string_view>

#include "factor/fac_settings.h"

namespace vt {

// Prints communalities (into C), variance explained (cumulative proportions in
// data space into P) and the unrotated loadings V (n x m, reflected by facsign).
// E: eigenvalues on entry, entries 1..m replaced by the variance of each factor.
// vcount: variables with a non-zero variance. A bifactor rotation code with
// fewer than three factors is replaced in set.rotation.
void facout(double* E, double* V, int n, int m, double* P, const char* labels, const int32_t* order,
            double vcount, double* C, int iterations, bool converged, fac_settings& set);

// The loading matrix V (n x m) with its variance line VP (m values) on the listing.
void facmat(const double* V, const double* VP, const char* labels, int n, int m,
            const int32_t* order);

// Reflects every factor j whose largest-magnitude loading in column j of V
// (n x m) is negative; with PHI (m x m, or null) its row and column j (not the
// diagonal), with B (m x n, leading dimension m, or null) its row j.
void facsign(int n, int m, double* V, double* PHI, double* B);

// The slopes of an estimated IRT model as normal-ogive loadings. codes: the
// parameter code of item i's slope on dimension j at codes[(j-1)n + i-1]; X the
// parameter vector (code c > 0 reads X(c)); fixed: the fixed-value table (code
// c <= -2 reads fixed(|c| - 1)). V (n x m) receives the loadings; both the
// slopes and the loadings are printed.
void movfac(const double* X, const int32_t* codes, const double* fixed, int n, int m, double* V,
            const int32_t* order, const char* labels);

// The first 8 characters of variable i's label (1-based i, through order).
std::string_view fac_label(const char* labels, const int32_t* order, int i);

}  // namespace vt
