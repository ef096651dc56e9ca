// Services that the estimation driver calls and that layers it may not use
// build: local dependence, the simulation summary, the person scorers, item fit
// and the outcome report. The run driver passes them with each call of the
// estimation driver; a service not passed is left out (item fit needs a scorer).
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "model/likelihood.h"
#include "data/caseview.h"
#include "mml/psqp_est.h"

namespace vt {

// Person estimates or their standard errors: NP patterns by D + 2 columns.
using scoremat = colmat<double>;

struct mml_services {
  // The PSQP estimator (a test may put another in its place).
  psqp_outcome (*irt_psqp)(const mml_setup& s, double* x, double* fout, const iymat& IY,
                           const dymat& DY) = &vt::irt_psqp;

  // Local-dependence indices and Q3 residual correlations.
  std::function<void(const iymat& IY, const double* x, const int32_t* ivar, const char* labels)> ldindex;
  std::function<void(const iymat& IY, const double* x, const int32_t* ivar, const char* labels,
                     const caseview& cases)>
      q3pair;
  // The simulation summary of one replication.
  void (*irtsim)(const double* x, const double* fout, const double* se, const int32_t* ivar,
                 const char* labels) = nullptr;

  // Person scorers (ML, MAP; EAP with its mode) into est and sem (NP x D+2).
  using scorer = std::function<void(double* x, scoremat& est, scoremat& sem, const caseview& cases,
                                    const int32_t* ivar, char* labels)>;
  scorer cpabili;
  scorer bpabili;
  std::function<void(double* x, scoremat& est, scoremat& sem, const caseview& cases, const int32_t* ivar,
                     char* labels, int mode)>
      apabili;

  // Item fit into one section of NG*NI values (item i of group g at (i-1)*NG + g).
  std::function<void(const double* x, const scoremat& est, const caseview& cases, double* q1)> itemfitq1p;
  std::function<void(const double* x, const scoremat& est, const caseview& cases, int nint, double* bock)>
      itemfitbockp;
  std::function<void(const double* x, const scoremat& est, const caseview& cases, double* mills)> itemfitmillsp;
  // S-X^2 and S-G^2, and per item and group the degrees of freedom of S-X^2.
  std::function<void(const double* x, double* sx2, double* sg2, int* df)> itemfitthissenp;

  // The outcome report of a marginal-maximum-likelihood run; m2ll is -2 log L
  // as the listing prints it.
  std::function<void(const double* x, double m2ll, const double* se, const int32_t* ivar, const char* labels,
                     const scoremat& est, const scoremat& sem, const double* q1, const double* bock,
                     const double* mills, const double* sx2, const double* sg2)>
      irthtmlreport;
};

// The console line of one estimation cycle: "Iteration:" with the cycle in 4
// columns, the text what, and the value in 10 columns with 3 decimals; a value
// too wide for them takes the columns it needs.
void progress_line(int iter, std::string_view what, double value);
// The line with -2 log L.
inline void progress_line(int iter, double m2ll) { progress_line(iter, " -2*Marginal Loglikelihood:", m2ll); }

}  // namespace vt
