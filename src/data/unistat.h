// First to fourth moments: the ITEM UNIVARIATE STATISTICS table of the items and
// continuous variables, and the summary of the person trait estimates.
#pragma once
#include "core/line_writer.h"
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vt {

// Population moments (divisor n) of weighted values.
struct Moments {
  double n = 0.0;     // sum of the weights
  double mean = 0.0;
  double sd = 0.0;    // sqrt(m2)
  double skew = 0.0;  // m3 / m2^1.5; 0 when there is no variance
  double kurt = 0.0;  // m4 / m2^2 - 3; 0 when there is no variance
};
// Moments of x weighted by w (all 1 when w is empty); the divisor is `divisor`
// when it is positive, else the sum of the weights.
Moments moments(std::span<const double> x, std::span<const double> w, double divisor = 0.0);

// The case weights of the item statistics: the frequency column w (null:
// every case weighs 1), the sum of the weights and their largest |w|.
struct CaseWeights {
  const int32_t* w = nullptr;
  long long total = 0, wmax = 1;
};
CaseWeights case_weights(const int32_t* w, int32_t N);

// The moments of one item column and the weighted sum of its responses.
struct ItemStats {
  Moments m;
  long long scores = 0;
};

// The statistics of an item column y of N cases: the responses below nmiss
// and other than 999 count, each with its case weight. The figures are bit for
// bit those of the plain chains of additions in case order (moments).
ItemStats item_stats(const int32_t* y, int32_t N, int32_t nmiss, const CaseWeights& w);

// Prints ITEM UNIVARIATE STATISTICS over the NNN cases of the case matrix IY
// (column-major, NNN rows; column IVB+1 the case frequency when JFREQ is set):
// per item its mean, s.d., skewness, kurtosis and, when MAXCAT is 2, the number
// of 1 responses; then one row per continuous variable (cont: NNN rows, NCONT
// columns). Missing responses (999 or NMISS) and continuous values at or above
// DMISS are left out; each variable's n is its valid weighted count. The four
// arrays receive the items' values, then those of the continuous variables.
// Sets NSUBJG(1) to the weighted number of cases. known: the statistics of the
// IVB item columns as they are now (from the recoding's pass over them), or
// null (or another count) to compute them here.
void unistat2(const std::vector<int32_t>& IY, const std::vector<int32_t>& items,
              const std::vector<double>& cont, const std::vector<int32_t>& continuous,
              std::vector<double>& mean, std::vector<double>& skew, std::vector<double>& kurt,
              std::vector<double>& sd, int32_t IVB, std::string_view labels,
              const std::vector<ItemStats>* known = nullptr);

// Prints SUMMARY STATISTICS FOR LATENT TRAIT(S) on out: for every group g and
// trait t the moments of the trait estimates theta (P pattern rows by T
// columns, column-major, groups after each other with npatg[g-1] patterns each),
// weighted by the pattern frequencies (column ivb+1 of the pattern matrix IY, P
// rows) with divisor nsubj[g-1] (npatg.size() groups; a group without an nsubj
// entry divides by its summed frequencies). mean, skew and kurt receive
// groups x T values (column-major).
void unistat(const std::vector<double>& theta, std::vector<double>& mean, std::vector<double>& skew,
             std::vector<double>& kurt, int32_t T, const std::vector<int32_t>& IY, int32_t P, int32_t ivb,
             const std::vector<int32_t>& npatg, const std::vector<int32_t>& nsubj, const LineWriter& out);

}  // namespace vt
