// Summed-score item fit S-X^2 and S-G^2.
//
// Persons are grouped by their observed summed score s (the sum of their 0-based
// responses). For item j, the observed proportion O of persons with score s who
// answered in category c is compared with the model proportion
//   E = JOINT(j, s, c) / SUMF(s),
//   SUMF(s)        = sum_k w_k F_k(s),
//   JOINT(j, s, c) = sum_k w_k P_j(c | k) R_k(j, s - c),
// over the grid points k with weights w_k, F_k the distribution of the summed
// score at point k and R_k(j, .) that of the rest score without item j, both built
// item by item. The probabilities are the model's own, without the floor that
// the likelihood puts under them, so at every score the model proportions of an
// item's categories sum to 1. Over the scores s = K_j-1 .. MAXS-K_j+1 (where every category of
// item j is possible) with persons:
//   S-X^2 = sum NOBS(s) (O - E)^2 / E,   S-G^2 = 2 sum NOBS(s) O ln(O / E), O > 0.
// A score whose model probability underflows to 0, and a cell whose E does, add
// nothing. A pattern with a missing response has no summed score over all items
// and is left out of the observed counts.
#pragma once
#include <cstdint>
#include <vector>

#include "model/likelihood.h"
#include "model/pattern_set.h"

namespace vt {

// The model and observed tables of one group (or of the one group of a model of
// several dimensions), filled point by point and pattern by pattern.
class sumscore_table {
 public:
  // NI items with K[0..NI-1] categories (1..10 each).
  void start(int NI, const int* K);
  // Adds grid point k with weight w; P[(j-1)*10 + c] = P_j(c | k).
  void add_point(const double* P, double w);
  // Adds the persons of patterns first..last of IY.
  void add_patterns(const iymat& IY, int first, int last);
  // S-X^2 and S-G^2 of item j (1-based); groups, when given, receives the
  // number of summed scores that enter the sums (scores with persons and a
  // model probability above 0).
  void statistics(int j, double& sx2, double& sg2, int* groups = nullptr) const;

  int maxscore() const { return MAXS; }
  // After add_point: the summed-score distribution F(s) and rest-score
  // distribution R(j, s) of the last point (s = 0..MAXS; R is 0 above MAXS-K_j+1).
  double F(int s) const { return f[static_cast<std::size_t>(s)]; }
  double R(int j, int s) const { return r[static_cast<std::size_t>((j - 1) * (MAXS + 1) + s)]; }
  // The accumulated model tables.
  double sumf(int s) const { return SUMF[static_cast<std::size_t>(s)]; }
  double joint(int j, int s, int c) const { return JOINT[cell(j, s, c)]; }

 private:
  int NI = 0, MAXS = 0, C = 1;
  std::vector<int> K, CUM;
  std::vector<double> f, r, SUMF, JOINT, NOBS, OBS;
  std::size_t cell(int j, int s, int c) const {
    return (static_cast<std::size_t>(j - 1) * (MAXS + 1) + s) * C + c;
  }
};

// Degrees of freedom of an item's S-X^2 over `scores` used summed scores: at
// each score the K observed category proportions carry K - 1 independent
// values (one for a binary item), less the item's free parameters; at least 1.
int sumscore_df(int scores, int ncat, int free_params);

// The estimation driver's routine: S-X^2 and S-G^2 of every item into sx2 and sg2
// ((i-1)*NG + g for item i of group g), from the patterns of the pattern set.
// One dimension: every group on its own, over the trait distribution of the
// group (group_trait_grid of scoring/trait_grid.h: the group's normal, the
// Ramsay-curve density on the printed scale, or a two-level model's mixture
// over the records). Several dimensions, one group: the full grid weighted by the correlated
// normal density of the current factor correlations. Several dimensions with
// several groups, or no dimension: the console line "Dimension Error Detected in
// Thissen's Item Fit!" and zeros. df, when given, receives per item
// and group the degrees of freedom of S-X^2 (sumscore_df of the summed scores
// in its sum, the item's categories and the free parameters of the item's row
// in that group; 0 where nothing was computed).
void itemfitthissenp(const IrtModel& m, const PatternSet& ps, const double* x, double* sx2, double* sg2,
                     int* df = nullptr);

}  // namespace vt
