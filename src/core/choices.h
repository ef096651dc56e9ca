// Choices the model file makes, as named values. The numbers are those the
// records hold, the model-file language sets and the stored files carry; the
// records keep them as plain codes, and a stage compares them through these
// enums (choice_of reads a code as its enum).
#pragma once
#include <cstdint>

#include "core/item_kind.h"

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

// Response-function family of the binary items of MODEL (irtspe.IFAMLY); a
// binary item takes the kind of its family (binary_kind).
enum class ItemFamily : int32_t {
  explicit_pattern = -9,  // parameters laid out by an explicit pattern
  unset = 0,              // no family given (binary items then take 2P)
  one_pl = 1,             // 1P: one-parameter logistic
  two_pl = 2,             // 2P: two-parameter logistic
  three_pl = 3,           // 3P: three-parameter logistic (lower asymptote)
  rasch = 4,              // RA: Rasch model
};
// The kind of a binary item of family f (no family given: 2P, as the model
// section decides).
constexpr ItemKind binary_kind(ItemFamily f) {
  switch (f) {
    case ItemFamily::explicit_pattern: return ItemKind::binary;
    case ItemFamily::unset: return ItemKind::two_pl;
    case ItemFamily::one_pl: return ItemKind::one_pl;
    case ItemFamily::two_pl: return ItemKind::two_pl;
    case ItemFamily::three_pl: return ItemKind::three_pl;
    case ItemFamily::rasch: return ItemKind::rasch;
  }
  return ItemKind::two_pl;
}

// Cluster or multiple-group mode of SPECIFICATION (mlevel.MLMODE).
enum class ClusterMode : int32_t {
  none = 0,
  clustered = 1,    // MU=H... or HK=H..., or a cluster variable given
  multilevel = 2,   // MU=ML: two-level data
  multigroup = 3,   // MU=MU (any other M word): multiple-group data
};

// Population of a SIMULATION run (simuli.POPULATION): where each
// replication's data come from.
enum class Population : int32_t {
  none = 0,       // no SIMULATION population given
  generated = 1,  // DI / G: generated from the true parameters
  bootstrap = 2,  // BO / B: bootstrap samples of the user's data
  jackknife = 3,  // SA / J: jackknife samples that leave one case out
};

// Latent density of MODEL (irtrc.IBSORD, the B-spline degree): 0 the normal
// density, else a spline density of that degree (quadratic and cubic are the
// ones with a listed curve).
enum class LatentDensity : int32_t {
  normal = 0,            // normal latent density
  quadratic_spline = 2,  // spline density of degree 2
  cubic_spline = 3,      // spline density of degree 3
};

// Matrix the FACTOR section analyses (facinf.JMTYPE).
enum class FactorMatrix : int32_t {
  correlations = 1,      // CO: the correlation matrix (limited information)
  full_information = 2,  // FI: full-information analysis of the responses
  pairwise = 3,          // PA: pairwise correlations
};

// DIF test of the DIF section (irtdif.IDIFTS).
enum class DifTest : int32_t {
  lagrange = 0,         // Lagrange-multiplier tests of the cross-group constraints
  item = 1,             // SI: item-by-item tests of the slopes
  mantel_haenszel = 2,  // MH: Mantel-Haenszel tests
};

// Kind of data SPECIFICATION names (pspe.MATTYP); a binary data file sets
// it from its header.
enum class DataKind : int32_t {
  unset = 0,
  covariances = 1,   // MA=CO (covariance matrix)
  moments = 2,       // MA=MO (moment matrix)
  raw = 3,           // MA=RA (raw data)
  correlations = 4,  // MA=COR (correlation matrix)
  plot = 5,          // plot data of a binary data file
};

// Format of the data file (pspe.IFMT).
enum class DataFormat : int32_t {
  unset = 0,        // no FORMAT given, as the first pass leaves it
  free = 1,         // no FORMAT given, from the second pass on
  formatted = 2,    // text data read by the user's FORMAT
  binary_copy = 3,  // binary data file copied as it is
};

// Layout of the opened data file (datraw.DATYPE).
enum class DataFileType : int32_t {
  unknown = -2,      // not opened yet
  plot_binary = 0,   // binary file of plot data
  raw_binary = 1,    // binary file of raw data
  text = 2,          // text data
  matrix_binary = 3, // binary file of a matrix
};

// Local-dependence index of TECHNICAL (tech2.LDINDX).
enum class LdIndex : int32_t {
  none = 0,
  chi_square = 1,  // CH: chi-square of each item pair
  phi = 2,         // PH: phi coefficient
  q3 = 3,          // Q3: correlation of the residuals
};

// Treatment of missing responses of SPECIFICATION (cpmode.MISTYP): the
// position of its code in CO ME JU PA ML SK.
enum class MissingMode : int32_t {
  complete_cases = 1,  // CO: cases with a missing response are left out
  me = 2,              // ME: not built, read as ML
  ju = 3,              // JU: not built, read as ML
  pairwise = 4,        // PA: pairwise present
  ml = 5,              // ML: missing responses are absent from the likelihood
  keep_cases = 6,      // SK: every case is kept as it is
};

// Content of the SAVE section's parameter file (savflg.ISAVE): the position
// of its code in NO RA PA HE, less one.
enum class SaveContent : int32_t {
  none = 0,        // NO: nothing saved
  raw = 1,         // RA: raw data
  parameters = 2,  // PA: parameter estimates
  hessian = 3,     // HE: parameter estimates and the Hessian
};

// Layout of the SAVE section's files (savflg.ISVTYP).
enum class SaveFormat : int32_t {
  text = 1,    // TE: text file
  binary = 2,  // PV: binary data file
};

}  // namespace vt
