// The MCMC estimation stage: sizes of the run, the structure check of the
// loading pattern, the choice of the Gibbs sampler, the draws file and the
// posterior summaries handed into the common parameter vector. The run driver
// takes them on to the logistic metric, the fit and the estimate tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bayes/mcmc_matrix.h"
#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt {

// Sizes of the MCMC run.
struct num_rec {
  int32_t NPERS = 0;   // persons N
  int32_t NITEM = 0;   // items n
  int32_t NFAC = 0;    // factors (the bifactor sampler: specific factors)
  int32_t NITER = 0;   // iterations T: 2B below 1000, else B + 1000
  int32_t NBURN = 0;   // burn-in B
  int32_t IPRIOR = 0;  // 0: normal priors on the item parameters
  int32_t MODEL = 0;   // family: 1 one-, 2 two-, 3 three-parameter (Rasch as 1), -9 none
};

// Loading structures of the parameter pattern.
enum class mcmc_structure : int32_t {
  unidimensional = 1,
  multi_unidimensional = 2,  // every item on exactly one factor
  bifactor = 3,              // every item on factor 1 and on exactly one other
  unsupported = 4
};

// How the stage ended: estimates handed over; the model refused (console and
// listing error; nothing estimated); the work area too small (its message
// written; the driver ends the run on the memory shortfall).
enum class mcmc_end { estimated, refused, memory };

// What the stage reads besides the response patterns: the model (its
// parameter codes and fixed values), the case responses, the run's settings and
// where its draws file goes.
struct mcmc_inputs {
  const IrtModel* model = nullptr;
  const int32_t* OY = nullptr;  // case responses (N rows, leading dimension ldOY, item j in column j)
  int ldOY = 0;
  int N = 0;                    // persons
  int32_t n = 0, C = 0, nf = 1;  // items, largest category count, factors (at least 1)
  int32_t burnin = 0;           // BURNIN=
  int32_t family = 0;           // the MODEL section's binary family code
  int32_t debug = 0;            // debug level of the listing
  bool plain = false;           // one group, no covariates, no second level, no continuous variables
  bool go_on_stream = false;    // a simulation: the chain goes on with the stream the data generation left
  double seed = 0.0;            // SEED=
  long long start = 0;          // where the stage's work area starts in the run's work array (4-byte words)
  long long lenig = 0;          // the run's work size (4-byte words)
  std::string draws_file;       // the draws file's name
  int draws_unit = 22;          // its unit
  bool (*open_draws)(int unit, const std::string& name) = nullptr;  // opens it (false: not written)
};

// What the stage returns: how it ended; with estimates, the posterior s.d.
// and Monte-Carlo error of each free parameter (normal-ogive metric, parameter
// 1 at [0]; the means are in the caller's vector) and the sizes the XML result
// file states.
struct mcmc_outcome {
  mcmc_end end = mcmc_end::refused;
  std::vector<double> sd, mcse;
  int persons = 0, items = 0, factors = 0, family = 0, sampler_factors = 0;
};

// The structure of the pattern of item rows 1..n with C categories and nf
// factors: by item, the number of factors each item loads on.
mcmc_structure mcmcchkmdl(const IrtModel& m, int32_t n, int32_t C, int32_t nf);

// The stage. IY: response patterns (for the debug echo); E: the parameter
// vector (NPAR entries), receives the posterior means (normal-ogive metric).
mcmc_outcome mcmcqet(const mcmc_inputs& in, const iymat& IY, double* E);

// The bifactor path of the stage (every item on factor 1 and one other): the
// chain, its draws file and summaries.
mcmc_outcome mcmcqet2(const mcmc_inputs& in, num_rec& num, double* E);
// Words the bifactor chain needs beyond its start, its scratch included.
long long bifactor_need_words(long long N, long long n, long long nf, long long K);

// Words of the run's work array that the chosen sampler needs beyond its start
// (two per double).
long long mcmc_need_words(mcmc_structure st, mcmc_family fam, long long N, long long n,
                          long long nf, long long K);

}  // namespace vt
