// Mantel-Haenszel DIF test of every item between the reference group (the
// first group code) and the focal group (the second), stratified by the total
// score.
#pragma once
#include <cstdint>
#include <vector>

namespace vt {

// The sums of one item over the strata and the statistics made from them.
struct mh_item {
  double S = 0.0;  // sum of (b c - a d) / T: focal-minus-expected count of correct responses, negated
  double V = 0.0;  // sum of the hypergeometric variances (strata with T >= 2)
  double N = 0.0;  // sum of b c / T
  double D = 0.0;  // sum of a d / T
  double chisq = 0.0, p = 1.0, alpha = 0.0, delta = 0.0;
  bool has_chisq = false;  // V > 0
  bool has_delta = false;  // N > 0 and D > 0
};

// The case matrix and what the test reads of it.
struct mh_cases {
  const int32_t* IY;  // column-major, ld rows: NI responses, frequency, group code
  int32_t ld;
  int32_t n;          // cases
  int32_t NI;         // items
  int32_t ref = 1;    // group code of the reference group
  int32_t focal = 2;  // group code of the focal group
  bool weighted = false;  // each case counts as often as its frequency (column NI+1)
};

// Groups smaller than this are named in a warning: with so few cases the
// strata hold one or two cases of the group and the statistics mean little.
constexpr int32_t MH_MIN_GROUP = 20;

// Total score of every case: the sum of its responses, missing responses (999)
// left out; totals below 2 become -9 (they form no stratum). strata receives
// the distinct totals of 2 and above, ascending.
void mh_totals(const mh_cases& c, std::vector<int32_t>& total, std::vector<int32_t>& strata);

// The test of every item. Reference and focal cases are those with the two
// group codes of c, wherever they stand in the data; a response of 1 is
// correct and 0 incorrect, anything else counts in no cell. g1, g2: the two
// group sizes.
std::vector<mh_item> mh_test(const mh_cases& c, int32_t& g1, int32_t& g2);

// The stage: the test and its table on the listing. INDX: the variable number
// of each item; labels: the 32-character variable labels. The caller sets the
// group codes (the first two codes of the grouping variable).
void mhdif(const mh_cases& c, const int32_t* INDX, const char* labels);

}  // namespace vt
