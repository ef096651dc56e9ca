// The MCMC estimation stage: sizes of the run, the structure check of the
// loading pattern, the choice of the Gibbs sampler, the posterior summaries
// handed into the common parameter vector and the parameter-estimate section.
#pragma once
#include <cstdint>

#include "bayes/mcmc_matrix.h"
#include "model/likelihood.h"
#include "output/ptpoly.h"

namespace vt {

// Sizes of the MCMC run (filled at every call of the stage).
struct num_rec {
  int32_t NPERS = 0;   // persons N
  int32_t NITEM = 0;   // items n
  int32_t NFAC = 0;    // factors (the bifactor sampler: specific factors)
  int32_t NITER = 0;   // iterations T: 2B below 1000, else B + 1000
  int32_t NBURN = 0;   // burn-in B
  int32_t IPRIOR = 0;  // 0: normal priors on the item parameters
  int32_t MODEL = 0;   // family: 1 one-, 2 two-, 3 three-parameter (Rasch as 1), -9 none
};
inline num_rec num;

// Where the stage's work area starts in the run's work array (4-byte words):
// set by the run driver before it calls the stage; the samplers' arrays are
// counted from there against LENIG.
struct mcmcwork_rec {
  long long START = 0;
};
inline mcmcwork_rec mcmcwork;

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

// The XML result file, which the driver passes in (it is written by a layer
// the stage may not use; null: no file). est, sd, mcse: posterior summaries by
// free-parameter number (normal-ogive metric, parameter 1 at [0]), with the
// parameter pattern as estimated.
using mcmc_xml_writer = void (*)(const double* est, const double* sd, const double* mcse,
                                 const int32_t* ivar, const char* labels, int persons, int items,
                                 int factors, int family, int sampler_factors);

// The structure of the pattern of item rows 1..n with C categories and nf
// factors: by item, the number of factors each item loads on.
mcmc_structure mcmcchkmdl();

// The stage. OY: case responses (N rows, leading dimension ldOY, item j in
// column j); ivar: variable number of each item; labels: the 32-character
// labels; IY/DY: response patterns; E: the parameter vector (NPAR entries),
// receives the estimates in the logistic metric.
// model: the model as the records stand at the call, for the -2 log L of the
// handed-over estimates.
mcmc_end mcmcqet(const int32_t* OY, int ldOY, int N, const int32_t* ivar, const char* labels,
                 const iymat& IY, const dymat& DY, double* E, mcmc_xml_writer xmlresult, model_source model,
                 pt_source tables);

// The bifactor path of the stage (every item on factor 1 and one other): the
// chain, its draws file, summaries and hand-over.
mcmc_end mcmcqet2(const int32_t* OY, int ldOY, int N, const int32_t* ivar, const char* labels,
                  const iymat& IY, const dymat& DY, double* E, mcmc_xml_writer xmlresult, model_source model,
                  pt_source tables);
// Words the bifactor chain needs beyond its start, its scratch included.
long long bifactor_need_words(long long N, long long n, long long nf, long long K);

// Hand-over of the posterior summaries E, SE, MCSE (by parameter number,
// normal-ogive metric): scaled by 1.7 into the logistic metric, the fixed
// values of the item slots scaled with them (and the pattern and fixed-value
// table rewritten so that later stages read the logistic values), -2 log L of
// the estimates, and the parameter-estimate section.
void mchtmlout(double* E, double* SE, double* MCSE, const int32_t* ivar, const char* labels,
               const iymat& IY, const dymat& DY, model_source model, pt_source tables);

// Words of the run's work array that the chosen sampler needs beyond its start
// (two per double).
long long mcmc_need_words(mcmc_structure st, mcmc_family fam, long long N, long long n,
                          long long nf, long long K);

}  // namespace vt
