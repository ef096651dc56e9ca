// Marginal-maximum-likelihood estimation by the recursive quadratic programming
// minimiser, over all free parameters, with the lower asymptotes bounded.
#pragma once
#include "model/likelihood.h"

namespace vt {

// Minimises -log L from the start values (STATISTICS start values, else 0.5 for
// every free parameter); x receives the estimates, fout[0] -log L and fout[1]
// -2 log L at them. Writes the minimiser's trace and the summary line
// (NITER, NFVAL, NSUCC) on the console.
void irt_psqp(double* x, double* fout, const iymat& IY, const dymat& DY);

// The minimiser's callbacks: the objective (-log L) and its gradient on the
// patterns of the current irt_psqp run; the general constraints, of which the
// estimation has none (con and dcon write nothing).
void obj(int n, const double* x, double& f);
void dobj(int n, const double* x, double* g);
void con(int n, int kc, const double* x, double& fc);
void dcon(int n, int kc, const double* x, double* gc);

}  // namespace vt
