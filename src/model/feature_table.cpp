#include "model/feature_table.h"

#include <algorithm>
#include <array>

#include "model/param.h"

namespace vt {
namespace {

constexpr uint32_t bit(Path p) { return path_bit(p); }
constexpr uint32_t ALL = (1u << PATH_COUNT) - 1;
constexpr uint32_t EMS = bit(Path::em) | bit(Path::em_general) | bit(Path::em_adaptive);

// What each path applies. A path left out of a row does not carry the feature
// out: its run would count it, print it or accept it while the likelihood
// ignores it.
constexpr std::array<feature_row, FEATURE_COUNT> TABLE{{
    {Feature::groups, "GROUP=", "SEVERAL GROUPS", bit(Path::gradient) | bit(Path::pf_scores),
     "EM only supports single group model only!"},
    {Feature::person_covariates, "SC=", "PERSON COVARIATES",
     bit(Path::gradient) | bit(Path::ramsay) | bit(Path::pf_scores)},
    {Feature::item_covariates, "IC=", "ITEM COVARIATES",
     bit(Path::gradient) | bit(Path::em) | bit(Path::em_general) | bit(Path::ramsay) | bit(Path::pf_scores)},
    {Feature::group_covariate, "GC=", "A GROUP COVARIATE",
     bit(Path::gradient) | bit(Path::em) | bit(Path::em_general) | bit(Path::ramsay) | bit(Path::pf_scores)},
    {Feature::equalities, "CONSTRAINTS", "ONE PARAMETER AT SEVERAL PLACES OF THE ITEMS", ALL & ~EMS,
     "EM method does not support constraints now!"},
    {Feature::fixed_values, "CONSTRAINTS", "PARAMETERS FIXED AT A VALUE", ALL},
    // A Ramsay curve's density sets the trait's scale itself (its solution is
    // standardised to s.d. 1), so no variance of it enters the likelihood.
    {Feature::free_variance, "VARIANCES", "A FREE FACTOR VARIANCE",
     bit(Path::gradient) | bit(Path::two_level) | bit(Path::pf_scores)},
    // The likelihood scales the nodes by a free variance only for one trait of
    // one group; beside another dimension or group no path estimates it.
    {Feature::free_variance_wide, "VARIANCES", "A FREE FACTOR VARIANCE OF SEVERAL DIMENSIONS OR GROUPS", 0},
    {Feature::free_correlation, "VARIANCES", "A FREE FACTOR CORRELATION", ALL & ~bit(Path::em)},
    // The likelihood of several groups integrates uncorrelated factors only.
    {Feature::correlation_groups, "VARIANCES", "CORRELATED FACTORS BESIDE SEVERAL GROUPS", 0},
    {Feature::normal_metric, "PA=", "THE NORMAL METRIC (D = 1.7)", ALL},
    {Feature::ramsay_curve, "BS=", "A RAMSAY-CURVE LATENT DENSITY",
     bit(Path::gradient) | bit(Path::em_general) | bit(Path::ramsay) | bit(Path::pf_scores)},
    {Feature::knots, "KN=", "THE KNOTS OF A RAMSAY CURVE", bit(Path::ramsay)},
    {Feature::two_level, "TH=", "A TWO-LEVEL MODEL", bit(Path::gradient) | bit(Path::two_level) | bit(Path::pf_scores)},
    {Feature::weights, "WT=", "CASE WEIGHTS AS FREQUENCIES",
     bit(Path::gradient) | bit(Path::em) | bit(Path::em_general) | bit(Path::em_adaptive) | bit(Path::ramsay) |
         bit(Path::pf_scores),
     "", true},
}};

constexpr std::array<const char*, PATH_COUNT> PATH_NAMES{
    "L-BFGS-B, UNCMIN OR PSQP (OPT=1, 3 OR 7)",
    "THE EM (OPT=2)",
    "THE EM OF SEVERAL DIMENSIONS OR COVARIATES (OPT=2)",
    "THE EM WITH ADAPTIVE QUADRATURE (OPT=2, ADAPTIVE=YES)",
    "A TWO-LEVEL MODEL (TH=)",
    "MCMC (ESTIMATION=MCMC)",
    "MONTE-CARLO EM (ESTIMATION=MCEM)",
    "A RAMSAY CURVE (BS=)",
    "SCORES FROM A SAVED PARAMETER FILE (PF=)",
};

}  // namespace

std::span<const feature_row> feature_table() { return TABLE; }

const feature_row& feature_info(Feature f) { return TABLE[static_cast<std::size_t>(f)]; }

const char* path_name(Path p) { return PATH_NAMES[static_cast<std::size_t>(p)]; }

bool path_applies(Path p, Feature f) { return (feature_info(f).applied_by & path_bit(p)) != 0; }

bool has_equalities(const IrtModel& m) {
  const int np = m.npar, NI = m.NI;
  std::vector<int> count(static_cast<std::size_t>(std::max(np, 0)) + 1, 0);
  for (int g = 1; g <= m.NG; ++g)
    for (int r = (g - 1) * NI + 1; r <= std::min(g * NI, MAXROW); ++r)
      for (int s = 1; s <= m.nslots; ++s) {
        const int c = m.code(r, s);
        if (c <= 0 || c > np) continue;
        if (++count[static_cast<std::size_t>(c)] > 1) return true;
      }
  return false;
}

std::vector<Feature> features_of(const IrtModel& m, const model_statements& st) {
  std::vector<Feature> f;
  if (m.NG > 1) f.push_back(Feature::groups);
  if (m.nscov > 0) f.push_back(Feature::person_covariates);
  if (m.nicov > 0) f.push_back(Feature::item_covariates);
  if (m.ngcov > 0) f.push_back(Feature::group_covariate);
  if (has_equalities(m)) f.push_back(Feature::equalities);
  bool fixed = false;
  for (std::size_t k = 0; k < m.pat.size() && !fixed; ++k) fixed = m.pat[k] < -1;
  if (fixed) f.push_back(Feature::fixed_values);
  // The factor table of a one-level model (a two-level model's holds its
  // random effects).
  if (m.mlevel == 0) {
    const int D = std::clamp(m.D, 0, MAXDIM);
    bool var = false, corr = false;
    for (int i = 1; i <= D; ++i)
      for (int j = 1; j <= i; ++j) {
        const std::size_t p = static_cast<std::size_t>(i * (i - 1) / 2 + j);
        if (p > m.crcod.size() || m.corr_code(static_cast<int>(p)) <= 0) continue;
        (i == j ? var : corr) = true;
      }
    if (var) f.push_back(D > 1 || m.NG > 1 ? Feature::free_variance_wide : Feature::free_variance);
    if (corr && m.correlated()) f.push_back(Feature::free_correlation);
    if (m.correlated() && m.NG > 1) f.push_back(Feature::correlation_groups);
  }
  if (st.normal_metric) f.push_back(Feature::normal_metric);
  if (m.bsord > 0) f.push_back(Feature::ramsay_curve);
  if (st.knots_given && m.bsord <= 0) f.push_back(Feature::knots);
  if (m.mlevel > 0) f.push_back(Feature::two_level);
  if (st.weights) f.push_back(Feature::weights);
  return f;
}

std::vector<feature_refusal> refusals(std::span<const Feature> features, std::span<const Path> paths) {
  std::vector<feature_refusal> out;
  for (const Feature f : features)
    for (const Path p : paths) {
      if (feature_info(f).noted) break;
      if (!path_applies(p, f)) {
        out.push_back({f, p});
        break;  // one refusal names a statement once
      }
    }
  return out;
}

std::vector<std::string> refusal_text(const feature_refusal& r, const model_statements& st) {
  const feature_row& row = feature_info(r.feature);
  const std::string statement = r.feature == Feature::equalities && !st.shared_by.empty() ? st.shared_by : row.statement;
  std::vector<std::string> out{" *** ERROR *** " + statement + " (" + row.what + ") IS NOT APPLIED BY " +
                               path_name(r.path) + ":",
                               "               THE ESTIMATES WOULD NOT HOLD IT. IT IS APPLIED BY:"};
  // The estimators a user can choose instead; the Ramsay curve and the scores
  // from a parameter file only where no estimator applies it alone.
  constexpr int CHOSEN = static_cast<int>(Path::ramsay);
  for (const int lo : {0, CHOSEN}) {
    for (int p = lo; p < (lo == 0 ? CHOSEN : PATH_COUNT); ++p)
      if ((row.applied_by & (1u << p)) != 0 && p != static_cast<int>(Path::two_level))
        out.push_back("                 " + std::string(PATH_NAMES[static_cast<std::size_t>(p)]));
    if (out.size() > 2) break;
  }
  if (out.size() == 2) out.back() = "               THE ESTIMATES WOULD NOT HOLD IT, AND NO ESTIMATION PATH APPLIES IT.";
  return out;
}

}  // namespace vt
