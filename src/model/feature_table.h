// Which estimation path applies which model feature: one table, read by the
// run driver before any estimation (a feature the chosen path cannot apply is
// refused, naming its statement and the paths that apply it), by the EM's own
// check, by the guide's statement table and by the tests.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/irt_model.h"

namespace vt {

// The estimation paths. A run takes one optimiser path (the first seven) and,
// beside it, the Ramsay-curve path where BS= sets a curve and the scoring path
// where PF= names a parameter file: a feature must be applied by every path the
// run takes.
enum class Path : uint8_t {
  gradient,     // L-BFGS-B, UNCMIN or PSQP over the whole vector (OPT=1, 3, 7)
  em,           // the EM of one dimension (OPT=2)
  em_general,   // the EM of several dimensions, covariates or a Ramsay curve (OPT=2)
  em_adaptive,  // the EM with adaptive quadrature (OPT=2, ADAPTIVE=YES)
  two_level,    // a two-level model (TH=), by a gradient optimiser
  mcmc,         // the Gibbs sampler (ESTIMATION=MCMC)
  mcem,         // Monte-Carlo EM (ESTIMATION=MCEM)
  ramsay,       // a Ramsay-curve latent density (BS=)
  pf_scores,    // person scores from a saved parameter file (PF=)
};
inline constexpr int PATH_COUNT = 9;

// The model features a statement sets.
enum class Feature : uint8_t {
  groups,            // several groups (GROUP=)
  person_covariates, // effects of person covariates on the slopes (SC=)
  item_covariates,   // each item's effect of a covariate (IC=)
  group_covariate,   // a categorical covariate (GC=)
  equalities,        // one parameter at several places (CONSTRAINTS equalities, PA=1P, RS=)
  fixed_values,      // parameters fixed at a value (CONSTRAINTS)
  free_variance,     // a free factor variance of one dimension and one group (VARIANCES)
  free_variance_wide,  // a free factor variance beside another dimension or group (VARIANCES)
  free_correlation,  // a free factor correlation (VARIANCES)
  correlation_groups,  // correlated factors beside several groups (VARIANCES)
  normal_metric,     // D = 1.7 in the response functions (PA=..,NO)
  ramsay_curve,      // an estimated latent density (BS=)
  knots,             // the knots of a Ramsay curve (KN=)
  two_level,         // level-1 and level-2 equations (TH=, B..=)
  weights,           // case weights that are frequencies (WT=)
};
inline constexpr int FEATURE_COUNT = 15;

constexpr uint32_t path_bit(Path p) { return 1u << static_cast<unsigned>(p); }

// One row of the table: the feature, the statement that sets it, what it is
// (both as the listing names them) and the paths that apply it.
struct feature_row {
  Feature feature;
  const char* statement;
  const char* what;
  uint32_t applied_by;
  // The path's own refusal, where the path had one before the table: the
  // console line and the listing's error (empty: none).
  const char* own_console = "";
  // A path that does not apply it says so in a note of its own and runs on
  // (the case weights, which such a run counts once each): no refusal.
  bool noted = false;
};

std::span<const feature_row> feature_table();
const feature_row& feature_info(Feature f);
// How the listing names a path ("THE EM (OPT=2)").
const char* path_name(Path p);
bool path_applies(Path p, Feature f);

// What the checks read beyond the typed model: the statements' settings that
// the model does not carry.
struct model_statements {
  bool normal_metric = false;  // PA=..,NO
  bool knots_given = false;    // KN= written
  bool weights = false;        // WT= weights the estimation
  // The statement that makes one parameter hold several places of the item
  // rows: "CONSTRAINTS", "PA=1P" (the common slope) or "RS=" (the shared
  // thresholds); empty: the table's name.
  std::string shared_by;
};

// The features the model (and its statements) has.
std::vector<Feature> features_of(const IrtModel& m, const model_statements& st);
// Whether some free parameter number holds two places of the item rows.
bool has_equalities(const IrtModel& m);

// A feature that a path of the run does not apply.
struct feature_refusal {
  Feature feature;
  Path path;
};
std::vector<feature_refusal> refusals(std::span<const Feature> features, std::span<const Path> paths);
// The listing's lines of one refusal: the statement and what it sets, the path,
// and the paths that apply it.
std::vector<std::string> refusal_text(const feature_refusal& r, const model_statements& st);

}  // namespace vt
