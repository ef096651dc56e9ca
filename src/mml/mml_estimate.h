// The marginal-maximum-likelihood estimation driver (its pre-run checks in
// model_checks.h, its result in mml_result.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/line_writer.h"
#include "mml/mml_result.h"
#include "mml/model_checks.h"
#include "mml/options.h"
#include "mml/psqp_est.h"
#include "model/fit_result.h"
#include "model/likelihood.h"

namespace vt {

// Runs the estimation with its iteration history on the console and its
// warnings and debug tables on the listing; nothing after it. The optimiser is
// that of s.opt.optimizer (L-BFGS-B for a code that names none, with a
// warning); every one minimises the one objective built here from the model
// and the patterns. The estimates are returned in the result (NPAR values).
//   s       the model (its rows active, its parameter map the identity), the
//           settings, the start values and the listing
//   IY, DY  the response pattern and covariate matrices
//   psqp    the PSQP estimator of optimizer code 7
mml_result mml_estimate(const mml_setup& s, const iymat& IY, const dymat& DY, psqp_estimator psqp = &irt_psqp);

}  // namespace vt
