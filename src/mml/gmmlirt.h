// The marginal-maximum-likelihood estimation driver and its pre-run checks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mml/mml_services.h"
#include "mml/options.h"
#include "output/ptpoly.h"

namespace vt {

// How one call of the driver ended.
enum class mml_end {
  estimated,      // an estimator ran and the parameter tables were printed
  check_failed,   // a model or optimiser check failed (console lines, listing error, pause)
  refused,        // the estimator refused the model (console and listing error)
  not_estimated   // nothing was estimated (optimizer settings rejected, stage not built yet)
};

// What one call of the driver leaves for the run driver: how it ended, -2 log L
// (fit[0] after the last iteration that did not end the run, fit[1] at the
// estimates), the iterations or cycles run, how the optimizer ended and the
// standard errors of the NPAR estimates (0 where none were computed).
struct mml_result {
  mml_end end = mml_end::not_estimated;
  double fit[2] = {0.0, 0.0};
  int iterations = 0;
  est_end state = est_end::by_iterations;
  std::vector<double> se;
};

// Runs the whole estimation with its listing output.
//   s       the model (its rows active, its parameter map the identity), the
//           settings, the start values and the listing
//   labels  the label area (32 characters per variable)
//   ivar    the variable number of each item (NI entries)
//   IY, DY  the response pattern and covariate matrices
//   x       estimates out: NPAR values (the caller's vector may be longer)
//   cases   the case-level response matrix (for scorers and item fit)
//   svc     the services of the layers above (scorers, item fit, reports ...)
mml_result gmmlirt(const mml_setup& s, char* labels, const int32_t* ivar, const iymat& IY, double* x,
                   const caseview& cases, const dymat& DY, const mml_services& svc);

// 0 pass, 1 failure (with its console line; why receives that line).
int girtmcheck(const mml_setup& s, std::string* why = nullptr);
int goptcheck();
int gemcheck(const IrtModel& m, std::string* why = nullptr);
// 1 when a free-parameter number appears twice in the item rows (a constraint).
int hasconstraints(const IrtModel& m);

// Free parameters of item row i: its free slots.
int item_free_params(const IrtModel& m, int i);
// Item-fit degrees of freedom of item row i (the interval statistics): 10
// intervals x (categories - 1) minus its free parameters (interval_df).
int itemfit_df(const IrtModel& m, int i);
// The item-fit table on the listing out: five sections of NG*NI values (item i
// of group g at (i-1)*NG + g) and the degrees of freedom of each S-X^2 (from the
// item-fit routine); a note under the table says how they are formed.
void prfit(const IrtModel& m, const LineWriter& out, const int32_t* ivar, const char* labels, const double* q1,
           const double* bock, const double* mills, const double* sx2, const double* sg2, const int* sxdf);

}  // namespace vt
