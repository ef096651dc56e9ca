// Classical item analysis: per item the number of valid responses, the
// point-polyserial and polyserial item-total correlations and start thresholds
// and slope for the estimation; a summary of the total scores; on request a
// quintile frequency table per item with a monotonicity check (and its R
// matrices).
#pragma once
#include <cstdint>
#include <vector>

namespace vt {

// What the analysis found for one item (weights are case frequencies).
struct CiaItem {
  int32_t K = 0;               // categories (JITEMC); items with K < 2 are not analysed
  double tried = 0.0;          // valid responses
  std::vector<double> count;   // responses in category 1..K (binary: 0 then 1)
  bool defined = false;        // the correlations could be computed
  double rppl = 0.0;           // Pearson correlation of item score and total score
  double rpls = 0.0;           // polyserial approximation (biserial for a binary item)
  std::vector<double> b;       // start thresholds b_1 .. b_(K-1), normal-ogive
  double a = 1.0;              // start slope, normal-ogive
};

struct CiaResult {
  double n = 0.0;              // cases (sum of the frequencies)
  double mean = 0.0, variance = 0.0, sd = 0.0;  // total scores (divisor n)
  int32_t minimum = 0, maximum = 0;
  std::vector<int32_t> total;  // total score of every case
  std::vector<CiaItem> items;
};

// The computations of the analysis without its listing. IY: the recoded case
// matrix, column-major with ld rows (items 1..IVB, then the case frequency used
// as a weight when JFREQ is set). A response that is no category of its item
// and no excluded code becomes the missing response 999 in IY.
CiaResult cia_compute(std::vector<int32_t>& IY, int32_t ld);

// The classical item analysis of the IVB items of IY (ld rows), with its listing
// and, when the R output file is open, its R matrices (the file is closed at the
// end). items: the variable number of every item. Fills the start tables that
// the parameter pattern reads: B0 (IVB x MAXCAT, column-major) the thresholds
// b_jk, S0 (same shape) the category slopes (all 0), A0 (IVB) the slopes a_j,
// in the normal-ogive form P(response <= k) = Phi(a (b_k - theta)); they are
// never converted here.
void cia(std::vector<int32_t>& IY, int32_t ld, const std::vector<int32_t>& items, double* B0,
         double* S0, double* A0);
// The same start tables without the listing, the R matrices or a change of IY.
void cia_starts(const std::vector<int32_t>& IY, int32_t ld, double* B0, double* S0, double* A0);

}  // namespace vt
