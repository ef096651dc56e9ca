// The run driver's side of the marginal-maximum-likelihood estimation: the
// settings, the start values and the model it hands to the estimation driver,
// read from its records, and the records the estimation's results go back to.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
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

// An observer of the end of every estimation whose -2 log L the listing
// gives (the marginal estimations, Monte-Carlo EM and MCMC): the model whose
// likelihood gives that figure, the estimates in its vector (NPAR values) and
// the patterns. Tests set one to check the end point against the likelihood;
// a run of the program sets none.
using estimation_end_observer = void (*)(const IrtModel& m, std::span<const double> x, const iymat& IY,
                                         const dymat& DY);
inline estimation_end_observer estimation_end_watch = nullptr;
inline void observe_estimation_end(const IrtModel& m, std::span<const double> x, const iymat& IY, const dymat& DY) {
  if (estimation_end_watch == nullptr) return;
  const std::size_t n = std::min(x.size(), static_cast<std::size_t>(std::max(m.npar, 0)));
  estimation_end_watch(m, x.first(n), IY, DY);
}

// The estimation of the records' model: the rows made active, the model and the
// settings built, the estimation driver run with the listing of the run (x
// receives the estimates of the result, NPAR values at least).
mml_run run_mml_estimate(const iymat& IY, double* x, const dymat& DY, psqp_estimator psqp = &irt_psqp);

}  // namespace vt
