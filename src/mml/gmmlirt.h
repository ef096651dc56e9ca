// The marginal-maximum-likelihood estimation driver and its pre-run checks.
#pragma once
#include <cstdint>
#include <string>

#include "mml/mml_services.h"

namespace vt {

// How one call of the driver ended.
enum class mml_end {
  estimated,      // an estimator ran and the parameter tables were printed
  check_failed,   // a model or optimiser check failed (console lines, listing error, pause)
  refused,        // the estimator refused the model (console and listing error)
  not_estimated   // nothing was estimated (optimizer settings rejected, stage not built yet)
};

// Runs the whole estimation with its listing output.
//   labels  the label area (32 characters per variable)
//   ivar    the variable number of each item (NI entries)
//   IY, DY  the response pattern and covariate matrices
//   x       NPAR values: estimates out
//   cases   the case-level response matrix (for scorers and item fit)
//   fout    the fit pair; fout[1] receives -2 log L
//   svc     the services of the layers above (scorers, item fit, reports ...)
mml_end gmmlirt(char* labels, const int32_t* ivar, const iymat& IY, double* x,
                const caseview& cases, double* fout, const dymat& DY, const mml_services& svc);

// 0 pass, 1 failure (with its console line; why receives that line).
int girtmcheck(std::string* why = nullptr);
int goptcheck();
int gemcheck(std::string* why = nullptr);
// 1 when a free-parameter number appears twice in the item rows (a constraint).
int hasconstraints();

// Marks the item rows of every group active and the parameter map the identity.
void mml_divide();

// Free parameters of item i: its free slots among 1..C+3.
int item_free_params(int i);
// Item-fit degrees of freedom of item i (the interval statistics): 10 minus its
// free parameters.
int itemfit_df(int i);
// The item-fit table: five sections of NG*NI values (item i of group g at
// (i-1)*NG + g) and the degrees of freedom of each S-X^2 (from the item-fit
// routine); a note under the table says how they are formed.
void prfit(const int32_t* ivar, const char* labels, const double* q1, const double* bock,
           const double* mills, const double* sx2, const double* sg2, const int* sxdf);

}  // namespace vt
