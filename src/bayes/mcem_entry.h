// Entry of the Monte-Carlo EM estimation (estimation method 2): inputs of the
// iterations from the model's parameter pattern and the response patterns, and
// the estimates handed back into the common parameter vector.
//
// The iterations estimate the normal-ogive model; the parameter vector keeps the
// normal-ogive thresholds and loadings, and the listing shows them. The
// marginal likelihood and the standard errors of the program are those of the
// logistic model: the run driver evaluates them on a copy of the estimates
// scaled by 1.7 (logistic_scales) with the model whose fixed item values are
// scaled too (logistic_model), and scales the standard errors back.
#pragma once
#include <cstdint>
#include <vector>

#include "bayes/mcem_iter.h"
#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt {

// The sizes of the run: response patterns, items, factors and the largest
// category count.
struct mcem_sizes {
  int32_t npat = 0, J = 0, nf = 0, C = 0;
};

// The inputs of the iterations built from the model and the response patterns.
struct mcem_setup {
  int32_t N = 0, npat = 0, J = 0, nf = 0, C = 0;
  std::vector<int32_t> ncat;      // K_j
  std::vector<double> cumprop;    // J x C
  std::vector<double> tau0;       // J x (C-1)
  std::vector<double> lambda0;    // J x nf
  std::vector<int32_t> freelist;  // J x (nf+1)
  std::vector<double> psi0;       // J
  std::vector<double> R0;         // nf x nf
  std::vector<int32_t> rfree;     // nf x nf
  std::vector<int32_t> lcode;     // J x nf slope codes
  mcem_data data(const iymat& IY) const;
};

// Categories, codes and fixed values from the model. The cumulative proportion
// (j, k) is the share of the cases answering item j whose response is at most
// k-1 (missing responses count nowhere); start thresholds are their normal
// quantiles, free loadings start at 0.5, free correlations at 0.5, fixed ones
// at their values.
mcem_setup mcem_inputs(const IrtModel& m, const mcem_sizes& z, const iymat& IY);

// The sample sizes and stopping rule of the run: 50 nf draws at the start, 5 nf
// more per iteration up to 500 nf; three sweeps; the correlations re-estimated
// only when corr (no rotation); maxit iterations, convergence criterion tol.
mcem_control mcem_settings(int32_t nf, int32_t maxit, bool corr, double tol);

// Thresholds, loadings and correlations into the entries of their positive
// codes in x; nothing scaled, no sign changed.
void mcem_handback(const IrtModel& m, const mcem_setup& s, const mcem_result& r, double* x);

// The model of the logistic metric: the fixed values of the item threshold and
// slope slots (C categories at most) of the first J item rows are 1.7 times their values (new entries
// of the fixed-value table after its nfixv entries in use), the rows active and
// the parameter map the identity. full: the table had no room for every scaled
// value (those slots keep their unscaled values).
IrtModel logistic_model(const IrtModel& m, int32_t nfixv, int32_t J, int32_t C, int32_t nf, bool& full);

// Scale of each free parameter (npar values) between the two metrics: 1.7 for
// a parameter in an item's threshold or slope slot, 1 otherwise.
std::vector<double> logistic_scales(const IrtModel& m, int32_t J, int32_t C, int32_t nf);

// True when every item is binary (1P, 2P, Rasch) or graded: the item types
// whose parameter slots the normal-ogive estimates fill.
bool mcem_types_ok(const IrtModel& m, int32_t J);

// What the estimation returns: refused (a model with other item types or
// several groups; a listing error is written and nothing is estimated), the
// iterations run, and the counts behind the warnings of the run (M-steps a
// singular matrix stopped, response patterns left out of an iteration).
struct mcem_outcome {
  bool refused = false;
  int32_t iterations = 0;
  int32_t singular = 0, skipped = 0;
};

// The estimation: the iterations, then the normal-ogive estimates handed back
// into x by their codes.
mcem_outcome execmcem(const IrtModel& m, const mcem_sizes& z, const mcem_control& ctl, const iymat& IY, double* x);

}  // namespace vt
