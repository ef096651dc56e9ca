// The trait distribution a fitted model gives the persons of a group, as the
// estimation's likelihood integrates it, on the scale the items are printed
// on: the quadrature nodes and the weight of each. Every figure of the scoring
// layer that integrates over the trait (EAP scores, the summed-score item fit,
// the pair tables of the local dependency index) takes it from here, so that
// they all read the model that was estimated.
#pragma once
#include <vector>

#include "model/likelihood.h"
#include "model/pattern_set.h"

namespace vt {

// Nodes and weights of one trait dimension.
struct trait_grid {
  std::vector<double> theta;  // the nodes on the printed scale
  std::vector<double> w;      // their weights (summing to about 1)
};

// The standardised trait of one dimension, before a group's mean and s.d.:
// the grid's nodes X(k) with their normal weights W(k), or with a Ramsay-curve
// density the grid the estimation used carried to the scale the items are
// printed on. The estimation weights node X(k) by the density there times the
// node step; the items are then moved to the density's standardised scale
// (its trapezoid mean and s.d. on the nodes, rc_printed_scale), so that the
// same weights belong to the nodes (X(k) - mean) / s.d. A solution that stays
// on the estimation's scale (rc_printed_scale gives 0 and 1) keeps the nodes.
trait_grid standard_trait_grid(const IrtModel& m, const double* x);

// The trait distribution a two-level model implies for patterns first..last
// (records of DY, frequencies in column NI+1 of IY): the mixture over the
// records of the normal of each record's trait given its covariates (mean the
// fixed part, variance sigma^2 + z'Tz; model/twolevel_trait.h), weighted by
// the frequencies. theta(k) = m + s X_k on the model's NQ standard nodes X_k,
// m and s the mixture's mean and s.d.; w(k) the mixture density there,
// normalised to sum 1. The coding of a covariate moves the nodes with the
// trait, so it does not change the figures read from them.
trait_grid twolevel_trait_grid(const IrtModel& md, const double* x, const iymat& IY, const dymat& DY, int first,
                               int last);

// The trait distribution of group g of a one-dimensional model whose patterns
// are first..last of IY: a two-level model's mixture over those records
// (twolevel_trait_grid, from the records of DY), else the standardised grid
// (standard_trait_grid) carried to the group's mean and s.d. (meansd; DY is
// not read).
trait_grid group_trait_grid(const IrtModel& m, const double* x, int g, const iymat& IY, const dymat& DY, int first,
                            int last);

}  // namespace vt
