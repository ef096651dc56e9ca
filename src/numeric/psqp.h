// Recursive quadratic programming (sequential quadratic programming) minimiser
// for a smooth objective under simple bounds and general nonlinear constraints.
//
// Every iteration solves a quadratic subproblem built from a positive definite
// variable-metric approximation B of the Hessian of the Lagrangian and the
// linearised constraints, by a dual active-set method; a line search on a
// penalty merit function fixes the step length, and B is updated by the BFGS
// formula (or a self-dual member of the Broyden class).
//
// Storage: vectors are pointers to n values, element i (1-based) at offset i-1.
//
// Bound types IX(i) of the variables and IC(k) of the constraints:
//   0 none, 1 lower, 2 upper, 3 both, 5 fixed (a constraint: equality with CL),
//   4 and 6 as 3 and 5 (4 does not move X(i) into its bounds).
// IX and IC are working storage: they carry the active-set marks on return.
//
// Callbacks, called with n and the current x (they must leave both unchanged):
//   obj(n, x, f)        the objective;       dobj(n, x, g)       its gradient;
//   con(n, k, x, c)     constraint k;        dcon(n, k, x, gc)   its gradient.
// con and dcon are called only when nc > 0.
//
// Reference: the recursive quadratic programming method PSQP of Luksan and Vlcek
// (variable-metric SQP with a dual active-set quadratic subproblem, Goldfarb and
// Idnani 1983).
#pragma once
#include <cstdint>
#include <functional>

#include "core/line_writer.h"

namespace vt {

struct psqp_callbacks {
  std::function<void(int n, const double* x, double& f)> obj;
  std::function<void(int n, const double* x, double* g)> dobj;
  std::function<void(int n, int k, const double* x, double& c)> con;
  std::function<void(int n, int k, const double* x, double* gc)> dcon;
  LineWriter trace;  // receives the lines iprnt asks for (empty: none)
  // (may be empty) asked after every iteration that did not end the run, with
  // the point it leaves and f there: true ends the run there (ITERM 13).
  std::function<bool(int n, const double* x, double f)> ends = {};
};

// The minimiser's counters of a run (zeroed at its start, kept current while it runs).
struct psqp_stat_rec {
  int32_t NRESTR = 0;  // restarts (B reset to the identity)
  int32_t NDECOM = 0;  // factorisations of B in the subproblem
  int32_t NDROP = 0;   // constraints removed from the active set
  int32_t NACT = 0;    // constraints added to the active set
  int32_t NIT = 0;     // iterations
  int32_t NFV = 0;     // objective evaluations
  int32_t NFG = 0;     // gradient evaluations
  int32_t NHESS = 0;   // Hessian evaluations (none are made)
};

// Minimises from x (the solution on return). nb > 0 reads the simple bounds
// IX, XL, XU; nc is the number of general constraints (CF has nc + 1 values,
// the objective last).
// ipar: 1 iteration limit (1000), 2 evaluation limit (2000), 5 update (1 BFGS,
//   2 self-dual), 6 on failed curvature (1 skip the update, 2 Powell's damping (2)).
// rpar: 1 step limit (1e16), 2 relative x-change tolerance (1e-16), 3 constraint
//   violation tolerance (1e-6), 4 Lagrangian-gradient tolerance (1e-6),
//   5 penalty coefficient (1e-4). Values <= 0 take the default in parentheses,
//   which is written back.
// iterm: 1 x changed by at most the tolerance twice in a row, 3 f <= -1e60,
//   4 optimality and feasibility tests met, 11 iteration limit, 12 evaluation
//   limit, 13 cb.ends ended the run; -10 no progress since the last restart (-6 and below: the same after
//   a failed line search), -11 / -15 / -20 the subproblem is infeasible / takes
//   too many steps / cannot be factorised even after relaxing the constraints.
// iprnt: the trace sent to cb.trace (0 none; |iprnt| > 1 entry and iteration lines;
//   iprnt > 1 or < 0 the exit line; not 0 the final line; < 0 the variables).
// stat: the caller's counters of this run (the callbacks may read them).
// first_step: when above 0, the longest step taken while B is still the
// identity (the first iteration and each after a restart, before B is first
// scaled): there the direction is the steepest descent and its length that of
// the gradient, which knows nothing of the objective's curvature (0: no bound).
void psqpn(int nf, int nb, int nc, double* x, int32_t* ix, double* xl, double* xu, double* cf,
           int32_t* ic, double* cl, double* cu, int32_t* ipar, double* rpar, double& f,
           double& gmax, double& cmax, int iprnt, int& iterm, const psqp_callbacks& cb,
           psqp_stat_rec& stat, double first_step = 0.0);

}  // namespace vt
