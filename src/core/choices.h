// Choices the model file makes, as named values. The numbers are those the
// records hold, the model-file language sets and the stored files carry; the
// records keep them as plain codes, and a stage compares them through these
// enums (choice_of reads a code as its enum).
#pragma once
#include <cstdint>

namespace vt {

template <class E>
constexpr E choice_of(int32_t code) { return static_cast<E>(code); }

// Estimation method of the MODEL section (irtspe.IESTMT).
enum class EstimationMethod : int32_t {
  none = 0,
  mml = 1,             // marginal maximum likelihood
  mcem = 2,            // Monte-Carlo EM
  mcmc = 3,            // Markov chain Monte Carlo
  mokken = 4,          // Mokken scale analysis
  latent_classes = 5,  // latent class analysis
};

// Person scoring method (irtspe.ISCORE).
enum class ScoringMethod : int32_t {
  none = 0,
  ml = 1,   // maximum likelihood
  eap = 2,  // expected a posteriori
  map = 3,  // maximum a posteriori
  mc = 4,   // Monte-Carlo
};

// Optimizer of an MML run (tech.NEWTON); 0 means the default, L-BFGS-B.
enum class Optimizer : int32_t {
  unset = 0,
  lbfgsb = 1,  // whole-vector L-BFGS-B
  em = 2,      // EM with L-BFGS-B M-steps
  uncmin = 3,  // quasi-Newton minimiser with finite-difference Hessian
  psqp = 7,    // sequential quadratic programming
};

// EM convergence criterion type (tech2.ICONVT).
enum class CriterionType : int32_t {
  parameter_change = 1,  // largest absolute parameter change
  loglik_change = 2,     // change of -log L
  gradient_norm = 3,     // L2 norm of the gradient
};

// Rotation of the FACTOR and MODEL sections (facinf.IROTAT): the position of
// its code in VA QU EQ OR DQ DO OS BC GE BO BF LO OB PP.
enum class Rotation : int32_t {
  none = 0,
  varimax = 1,
  quartimax = 2,
  equamax = 3,
  orthoblique = 4,
  direct_quartimin = 5,
  direct_oblimin = 6,
  orthosim = 7,
  oblique_bconcave = 8,
  oblique_geomin = 9,
  oblique_bifactor = 10,
  orthogonal_bifactor = 11,
  lower_triangular = 12,
  oblisim = 13,
  primary_product = 14,
};

}  // namespace vt
