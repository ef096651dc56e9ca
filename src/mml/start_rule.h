// Where every marginal-maximum-likelihood estimation starts.
//
// One start rule for the optimisers that start from the model's own values
// (L-BFGS-B, the EM and UNCMIN): STATISTICS start values or 0.2 for every free
// parameter, group means 0 and s.d.s 1, two-level effects 0 with unit
// variances, ordered thresholds by their gaps. The further starts of a
// Ramsay curve's density are in rc_densities.h.
#pragma once
#include <vector>

#include "mml/options.h"
#include "model/likelihood.h"
#include "model/irt_model.h"
#include "model/param_domain.h"

namespace vt {

// Start values of xs and x (STATISTICS start values or 0.2, group and two-level
// scale parameters, gaps of ordered thresholds) in the coordinates of dom.
void mml_start(const mml_setup& s, const param_domain& dom, double* xs, double* x);

// Whether the start of s is wholly the model file's: a run with start values
// (opt.istats) whose model file gave one to every free parameter that the
// start rule reads from x0 (group means and s.d.s and two-level parameters
// start by rule). The program's own start is then that of a run without start
// values (opt.istats off).
bool start_values_all_given(const mml_setup& s);

}  // namespace vt
