// The run driver's side of the Bayesian estimations (Monte-Carlo EM and MCMC):
// their inputs built from the records, the estimates taken on to the logistic
// metric, their fit and standard errors, and the stages after them, run from
// the same table as after a marginal-maximum-likelihood estimation.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "bayes/mcmc_dispatch.h"
#include "data/caseview.h"
#include "model/pattern_set.h"
#include "mml/mml_estimate.h"

namespace vt {

// What both estimations hand to the stages after them: the response patterns
// and cases, the item variables and labels, and the estimate vector (at least
// NPAR values).
struct bayes_run {
  const PatternSet& pats;
  caseview cases;
  const int32_t* ivar;
  char* labels;
  std::vector<double>& E;
};

// Monte-Carlo EM (the sizes in irtmcem): the iterations, the -2 log L of the
// logistic model at 1.7 times the estimates, standard errors (without rotation,
// when asked for) from the Hessian of that model scaled back, then the
// replication summary, the estimate tables of the normal-ogive estimates and
// the replication report's line. Returns what the stages received (-2 log L,
// standard errors, iterations); nothing when the model was refused.
std::optional<mml_result> mcem_estimation(const bayes_run& r);

// After Monte-Carlo EM (and any rotation), the model whose -2 log L the
// listing gives, for the stages that write it (the plot and parameter files):
// the logistic model, its free item values 1.7 times the normal-ogive
// estimates of r.E, which are scaled in place.
IrtModel mcem_logistic_handover(const bayes_run& r);

// How an MCMC estimation ended and, when it estimated, the model in the
// logistic metric the stages after it read (the DIF tests, the plot and the
// parameter file): the free item values are the logistic estimates, fixed item
// values are scaled into a new fixed-value table (a Rasch slope is 1.7, as listed).
struct mcmc_estimation_end {
  mcmc_end end = mcmc_end::refused;
  std::optional<IrtModel> logistic;
  double m2ll = 0.0;  // -2 log L of that model at the estimates (as listed)
};

// MCMC on the case responses OY (N rows, leading dimension ldOY) with its work
// area from start: the chain, the XML result file, the estimates taken on to the
// logistic metric (in r.E; the model they belong to is returned, the records
// are not changed), their -2 log L and the estimate tables with the posterior
// s.d. as the error rows.
mcmc_estimation_end mcmc_estimation(const bayes_run& r, const int32_t* OY, int ldOY, int N, long long start);

}  // namespace vt
