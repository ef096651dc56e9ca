// The settings of a marginal-maximum-likelihood estimation and the inputs every
// estimator of this folder shares. The run driver fills the settings from the
// model file's choices and passes them down with the model, the patterns, the
// start values and the listing writer.
#pragma once
#include <cstdint>
#include <cstddef>
#include <span>

#include "core/choices.h"
#include "core/line_writer.h"
#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt {

struct mml_options {
  int32_t nsubj = 0;                 // subjects (patterns) of the run: none stops the model check
  int32_t nsample = 0;               // cases the information criteria count (weighted by a frequency column)
  int32_t itenor = 100;              // iteration (or EM cycle) limit
  float convcr = 0.001f;             // EM and PSQP convergence criterion (0.001 when not positive)
  int32_t igradn = 0;                // UNCMIN: 1 analytic gradient
  bool check_gradient = true;        // UNCMIN: the analytic gradient compared with differences at the start
  bool adaptive = false;             // EM with adaptive quadrature
  Optimizer optimizer = Optimizer::unset;  // as given: unset and codes that name none mean L-BFGS-B
  bool arbadf = false;               // standard errors after the estimation
  CriterionType iconvt = CriterionType::loglik_change;  // EM convergence criterion
  LdIndex ldindx = LdIndex::none;    // local-dependence indices after the estimation
  ScoringMethod iscore = ScoringMethod::none;           // person scoring after the estimation
  bool binary = false;               // the MODEL section's items are binary (the debug tables' heads)
  bool istats = false;               // the start values are those of the classical item analysis
  int32_t idebug = 0;                // debug level of the listing
  Rotation irotat = Rotation::none;  // rotation of the slopes (standard errors only without one)
  // The longest first step of UNCMIN (its first trust radius) and of PSQP
  // (each step while its Hessian is still the identity), in the optimisers'
  // coordinates; 0: their own rule, the length of the gradient. Set by the
  // estimation for the run's own path where that rule overshoots.
  double first_step = 0.0;

  // The convergence criterion as the EM and PSQP use it.
  double criterion() const { return convcr > 0.0f ? static_cast<double>(convcr) : static_cast<double>(0.001f); }
};

// What every estimator reads besides the patterns: the model (its rows active
// and its parameter map the identity), the settings, the start values of the
// classical item analysis (free parameter c at x0[c-1]; read when opt.istats)
// and where the listing lines go.
struct mml_setup {
  const IrtModel& model;
  const mml_options& opt;
  std::span<const double> x0 = {};
  LineWriter listing = {};
  // Stand-ins for the covariate form and its gradient in the whole-vector
  // optimizer (a test drives it with a function of its own); null: the model's.
  objform cov_f = nullptr;
  gradform cov_g = nullptr;
  // Which start values of x0 the model file gave (free parameter c at
  // given[c-1], nonzero when given; CONSTRAINTS and VARIANCES values): the
  // others come from the program's own rules. Empty: none given.
  std::span<const char> given = {};

  // Start value c (1-based) of the classical item analysis, 0 past the given ones.
  double start(int c) const {
    return c >= 1 && static_cast<std::size_t>(c) <= x0.size() ? x0[static_cast<std::size_t>(c - 1)] : 0.0;
  }
};

}  // namespace vt
