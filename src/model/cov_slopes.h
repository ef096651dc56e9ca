// Questions about the person covariates on the slopes (SC=) at a point.
//
// A person covariate z adds its effect g z to every slope of every item row
// (the parameters family_absorbers names for the slope term: a binary,
// graded or partial credit item's slopes, a nominal item's category slopes),
// so that person i sees item j with the slope a_j + g z_i. Each person's
// likelihood is the same with all of that person's slopes negated (the trait
// reflected, its density symmetric), so where the effect is large enough that
// a_j + g z_i changes sign across the persons the model describes the slopes'
// size by |a_j + g z_i|, and -2 log L has a second family of maxima there: a
// large effect with small slopes at the covariate's origin, where the persons
// on either side of the turning point are fitted as if their traits were
// reflected. An optimiser that starts with small slopes (the start rule's 0.2)
// can take the effect's direction first and stop at such a lower maximum (five
// models of 2PL and graded items: 26 to 609 above the maximum, which the
// model without the effect already beats).
#pragma once
#include <vector>

#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt {

// One-level models without a Ramsay curve whose person covariate effects on
// the slopes are each free: true when at x some free slope parameter a that
// the covariates' term adds to changes sign across the cases the likelihood
// counts (a + E, E the sum of the covariate terms of a case): some case on
// either side of the turn, however few. A lower maximum of this kind needs
// no share of the cases beyond the turn: at a 0/1 covariate with 30 ones in
// 1,400 cases the effect that turns every slope for the ones, each of them
// fitted as if reflected, is a maximum of its own with 2% of the cases
// beyond. IY and DY as the likelihood reads them (the covariates after the
// estimation's recoding).
bool covariate_slope_turns(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY);

// The start without the person covariates' effects on the slopes: x with
// each free covariate effect 0 and each free slope parameter a the effects add
// to set to the root mean square of a + E over the counted cases (by their
// frequencies), so that every item keeps the size of its slopes across the
// persons and loses the turn of their sign. Its sign is that of a + E of the
// case with the largest |E|, where the effect outweighs the slopes at the
// origin: at a lower maximum of this kind an item's slope at the origin may
// be near 0 with either sign, while at either end of the covariate every
// item's sign is one reflection of the same pattern (the start with the
// signs of a instead, or the effects 0 alone, stays in that basin on a 2PL of
// eight items). Empty where the model has no free effect on the slopes.
std::vector<double> slopes_without_covariates(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY);

// The starts with the persons at a covariate's end fitted the other way:
// for each person covariate k with a free effect on the slopes and each end
// of its values over the counted cases (the smallest and the largest, where
// not 0), x with the effect g_k moved so that the slopes of the case at that
// end become the mirror image of what they are at x, the slopes at the
// covariate's origin kept. With a the mean of the free slope parameters the
// term adds to, E that case's sum of covariate terms and z its value of
// covariate k, the effect becomes g_k - 2 (a + E) / z: the case then sees
// the slopes a_j + E - 2 (a + E), the least-squares reflection of its slopes
// a_j + E through 0 that one effect can make. A case whose slopes are all
// negated has the same likelihood with its trait reflected, so the start
// lies in the other family of maxima from x (the persons at that end turned
// where they were not, not turned where they were), which a gradient path
// from x cannot reach without crossing slopes near 0 for them. Empty where
// the model has no free effect on the slopes.
std::vector<std::vector<double>> covariate_ends_reflected(const IrtModel& m, const double* x, const iymat& IY,
                                                           const dymat& DY);

}  // namespace vt
