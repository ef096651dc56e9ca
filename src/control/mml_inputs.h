// The run driver's side of the marginal-maximum-likelihood estimation: the
// settings, the start values and the model it hands to the estimation driver,
// read from its records, and the records the estimation's results go back to.
#pragma once
#include <cstdint>
#include <vector>

#include "mml/mml_estimate.h"
#include "mml/options.h"

namespace vt {

// The estimation settings of the model file as the records hold them.
mml_options mml_options_from_records();

// The start values of the classical item analysis: NPAR values of irtpat.X0.
std::vector<double> mml_start_values();

// Marks the item rows of every group active and the parameter map the identity
// (in the records), as the estimation of the whole model reads them.
void mml_divide();

// One estimation of the records' model: the model it fitted, its settings and
// its result.
struct mml_run {
  IrtModel model;
  mml_options opt;
  mml_result res;
};

// The estimation of the records' model: the rows made active, the model and the
// settings built, the estimation driver run with the listing of the run (x
// receives the estimates of the result, NPAR values at least).
mml_run run_mml_estimate(const iymat& IY, double* x, const dymat& DY, psqp_estimator psqp = &irt_psqp);

}  // namespace vt
