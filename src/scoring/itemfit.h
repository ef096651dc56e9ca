// Item fit by intervals of the estimated trait: Q1, Bock's chi-square and the
// McKinley-Mills likelihood-ratio statistic G^2.
//
// In every group the persons are put in theta order (patterns with equal theta
// keep their pattern order) and cut into nint intervals of N div nint persons,
// the last interval taking the remainder; a pattern's persons may be split
// between two neighbouring intervals. For each item and interval the observed
// category proportions O(c) are compared with the model probabilities E(c) at the
// interval's theta:
//   Q1     theta = frequency-weighted mean theta;  sum n_k (O - E)^2 / E
//   Bock   theta = that of the interval's median person (the lower of the two
//          middle persons when n_k is even);        sum n_k (O - E)^2 / E
//   Mills  theta as Q1;                             sum 2 n_k O ln(O / E), O > 0
// The statistic of an item is the sum over its intervals and categories.
//
// A person with a missing response to an item is left out of that item's
// intervals, which are formed from the persons who answered it. An item (in a
// group) with fewer such persons than intervals gets 0.
//
// Results go to res((i-1)*NG + g) for item i of group g (NG at least 1).
#pragma once
#include <cstdint>

#include "model/likelihood.h"
#include "model/pattern_set.h"
#include "scoring/options.h"
#include "scoring/persons.h"

namespace vt {

enum class ifvariant { q1, bock, mills };

// The statistic of every item and group from the patterns IY (0-based
// responses, frequency in column NI+1, groups in blocks of NPATG) and the trait
// estimate theta[p-1] of every pattern. res is set to 0 first. No gates, no
// messages: the one-dimension and sample-size checks belong to the callers.
void intervalfit(const IrtModel& m, ifvariant v, const iymat& IY, const double* x, const double* theta, int nint,
                 double* res);

// The three routines of the estimation driver: each fills its section with the
// statistic of column 1 of est over the patterns of the pattern set. A section
// stays 0 when the sample is too small (no frequency column and fewer than
// 2 * nint persons per group, counted over all groups; console line "Too few
// Latent Traint! Item Fit Procedure Skipped!"), when there is more than one
// latent dimension (silently) or fewer than one (the routine's console line),
// and when nint is below 1. The case-level matrix is not needed: the patterns
// carry their frequencies.
void itemfitq1p(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, const double* x,
                const colmat<double>& est, const caseview& cases, double* q1);
void itemfitbockp(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, const double* x,
                  const colmat<double>& est, const caseview& cases, int nint, double* bock);
void itemfitmillsp(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, const double* x,
                   const colmat<double>& est, const caseview& cases, double* mills);

}  // namespace vt
