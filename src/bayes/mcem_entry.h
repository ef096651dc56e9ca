// Entry of the Monte-Carlo EM estimation (estimation method 2): inputs of the
// iterations from the parameter pattern and the response patterns, the estimates
// handed back into the common parameter vector, the fit of the fitted model and
// the estimate tables.
//
// The iterations estimate the normal-ogive model; the parameter vector keeps the
// normal-ogive thresholds and loadings, and the listing shows them. The
// marginal likelihood and the standard errors of the program are those of the
// logistic model, so they are evaluated on a copy of the estimates (and of the
// fixed item values) scaled by 1.7, and the standard errors are scaled back.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "bayes/mcem_iter.h"
#include "core/records.h"
#include "model/likelihood.h"
#include "output/ptpoly.h"

namespace vt {

// Services of modules above this one, passed by the run driver; an entry not
// set is left out.
struct mcem_links {
  // Standard errors at x (NPAR values) into se.
  void (*se)(const double* x, double* se, const iymat& IY, const dymat& DY) = nullptr;
  // One replication of the simulation summary (fout[1]: -2 log L).
  void (*irtsim)(const double* x, const double* fout, const double* se, const int32_t* ivar,
                 const char* labels) = nullptr;
  // The outcome report (m2ll: -2 log L as the listing prints it).
  void (*report)(const double* x, double m2ll, const double* se, const int32_t* ivar,
                 const char* labels) = nullptr;
  // The model as the stage has left the pattern (logistic metric, identity map),
  // for the -2 log L of the estimates. Required.
  model_source model = nullptr;
  // The settings of the parameter-estimate section as the run has them. Required.
  pt_source tables = nullptr;
};

// The inputs of the iterations built from the records and the response patterns.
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

// Sizes from irtmcem, categories and model types from irtpa2, codes and fixed
// values from irtpat. The cumulative proportion (j, k) is the share of the cases
// answering item j whose response is at most k-1 (missing responses count
// nowhere); start thresholds are their normal quantiles, free loadings start at
// 0.5, free correlations at 0.5, fixed ones at their values.
mcem_setup mcem_inputs(const iymat& IY);

// The sample sizes and stopping rule of the run: 50 nf draws at the start, 5 nf
// more per iteration up to 500 nf; three sweeps; the correlations re-estimated
// only without rotation; ITENOR and CONVCR of tech.
mcem_control mcem_settings(int32_t nf, int32_t maxit);

// Thresholds, loadings and correlations into the entries of their positive
// codes in x; nothing scaled, no sign changed.
void mcem_handback(const mcem_setup& s, const mcem_result& r, double* x);

// While alive, the fixed values of the item threshold and slope slots of the
// first J item rows are 1.7 times their values (new fixed-value entries); the
// parameter pattern is restored at the end of the scope.
class logistic_pattern {
 public:
  logistic_pattern(int32_t J, int32_t C, int32_t nf);
  ~logistic_pattern();
  logistic_pattern(const logistic_pattern&) = delete;
  logistic_pattern& operator=(const logistic_pattern&) = delete;

 private:
  std::unique_ptr<irtpat_rec> saved_;
};

// Scale of each free parameter (NPAR values) between the two metrics: 1.7 for
// a parameter in an item's threshold or slope slot, 1 otherwise.
std::vector<double> logistic_scales(int32_t J, int32_t C, int32_t nf);

// True when every item is binary (1P, 2P, Rasch) or graded: the item types
// whose parameter slots the normal-ogive estimates fill.
bool mcem_types_ok(int32_t J);

// What execmcem returns for a model it refuses (nothing estimated).
constexpr int32_t MCEM_REFUSED = -1;

// The whole stage (a model with other item types or several groups is refused
// with a listing error and nothing is estimated): estimation, hand-back into x,
// fit (fout[0] = fout[1] = -2 log L), standard errors into se (all 0 when none
// are computed), then the simulation summary, the estimate section of the
// listing and the outcome report. Returns the iteration count, or MCEM_REFUSED.
int32_t execmcem(const char* labels, const int32_t* ivar, const iymat& IY, const dymat& DY, double* x,
                 double* se, double* fout, const mcem_links& links);

}  // namespace vt
