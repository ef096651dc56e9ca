// Marginal-maximum-likelihood estimation by the recursive quadratic programming
// minimiser, over all free parameters, with the lower asymptotes bounded.
#pragma once
#include "model/likelihood.h"

namespace vt {

// How a PSQP estimation ended: the minimiser's iterations, objective
// evaluations and end code (iterm of psqpn; 0 when nothing was minimised), and
// whether the end code is a successful one (1 to 8).
struct psqp_outcome {
  int iterations = 0, evaluations = 0, iterm = 0;
  bool converged = false;
};

// The listing's words for a PSQP end code.
const char* psqp_end_text(int iterm);

// Minimises -log L from the start values (STATISTICS start values, else 0.5 for
// every free parameter); x receives the estimates, fout[0] -log L and fout[1]
// -2 log L at them. The gradient tolerance is relative to the objective's
// scale: PSQP_GRADTOL times the larger of 1 and |-log L| at the start.
// Writes the minimiser's trace and the summary line (NITER, NFVAL, NSUCC) on
// the console.
constexpr double PSQP_GRADTOL = 1.0e-7;
psqp_outcome irt_psqp(double* x, double* fout, const iymat& IY, const dymat& DY);

// The minimiser's callbacks: the objective (-log L) and its gradient on the
// patterns of the current irt_psqp run; the general constraints, of which the
// estimation has none (con and dcon write nothing).
void obj(int n, const double* x, double& f);
void dobj(int n, const double* x, double* g);
void con(int n, int kc, const double* x, double& fc);
void dcon(int n, int kc, const double* x, double* gc);

}  // namespace vt
