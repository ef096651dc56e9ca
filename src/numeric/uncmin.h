// Unconstrained minimisation by quasi-Newton and Newton methods (the UNCMIN
// package of Dennis and Schnabel's numbered algorithms): line search, double
// dogleg and More-Hebdon hook-step trust regions; model Hessians by BFGS
// secant updates, finite differences or an analytic routine; analytic,
// forward- or central-difference gradients. Also the finite-difference Hessian
// `fdhess` that the estimation code uses for standard errors.
//
// Storage: every vector is a pointer to n doubles holding elements 1..n at
// offsets 0..n-1; every matrix is column-major with leading dimension nr
// (element (i, j) at offset (j-1)*nr + (i-1)). Integers are 32-bit.
//
// Callers' routines are callables (closures are welcome):
//   fcn(n, x, f)       sets f to the objective at x;
//   d1fcn(n, x, g)     fills g(1..n) with the gradient at x;
//   d2fcn(nr, n, x, h) fills the lower triangle and diagonal of h.
//   A caller without an analytic gradient or Hessian passes an empty callable.
// The package never asks them to change n or x, and they report no failure: a
// value that is not a number flows into the package's tests.
//
// Reference: Dennis and Schnabel, Numerical Methods for Unconstrained
// Optimization and Nonlinear Equations (1983), Appendix A (the UNCMIN modules).
#pragma once
#include <functional>

#include "core/line_writer.h"
#include "numeric/uncmin_out.h"

namespace vt {

// A function with m values (one value, or a gradient), for the forward-difference routine.
using UncVecFcn = std::function<void(int n, const double* x, double* v)>;

// ---------------------------------------------------------------------------
// Entry, defaults and driver
// ---------------------------------------------------------------------------

// Minimises fcn from x. Input switches in msg (bit values): 2 skip the check of
// the analytic gradient, 4 skip the check of the analytic Hessian, 8 suppress
// the summaries, the settings echo and the termination messages, 16 write a
// summary after every iteration. `level` is the print level (0 silent, 1
// summaries and errors, 2 and more also the settings echo, termination messages
// and step traces), `ipr` the writers of messages, traces and summaries.
//
// Returns msg. A NEGATIVE msg means the arguments or the analytic derivatives
// were rejected before any iteration: xpls, fpls, gpls, itrmcd and itnlim were
// NOT written and must not be used. msg is 0 otherwise; the outcome of the
// minimisation is then itrmcd (1 relative gradient small, 2 step small, 3 last
// global step failed, 4 iteration limit, 5 five maximum-length steps in a row,
// 6 ipr.ends ended the run)
// and itnlim holds the number of iterations performed.
//   -1 n < 1, -3 gradtl < 0, -4 itnlim < 1, -5 ndigit = 0, -6 iagflg = 1 with no
//   gradient routine, -7 iahflg = 1 with no Hessian routine (an empty callable),
//   -21 analytic gradient disagrees with finite differences,
//   -22 analytic Hessian disagrees with finite differences.
// wrk is nr x 8 doubles of work space, a is nr x n (the model Hessian and its factor).
[[nodiscard]] int optif9(int nr, int n, double* x, const UncFcn& fcn, const UncGrad& d1fcn,
                         const UncHess& d2fcn, double* typsiz, double& fscale, int& method,
                         int& iexp, int& msg, int& ndigit, int& itnlim, int& iagflg, int& iahflg,
                         int& level, const UncOut& ipr, double& dlt, double& gradtl, double& stepmx,
                         double& steptl, double* xpls, double& fpls, double* gpls, int& itrmcd,
                         double* a, double* wrk);

// The driver behind optif9, with the work columns named.
void optdrv(int nr, int n, double* x, const UncFcn& fcn, const UncGrad& d1fcn,
            const UncHess& d2fcn, double* typsiz, double& fscale, int& method, int& iexp,
            int& msg, int& ndigit, int& itnlim, int& iagflg, int& iahflg, int& level, const UncOut& ipr,
            double& dlt, double& gradtl, double& stepmx, double& steptl, double* xpls,
            double& fpls, double* gpls, int& itrmcd, double* a, double* udiag, double* g,
            double* p, double* sx, double* wrk0, double* wrk1, double* wrk2, double* wrk3);

// The package's default settings (print level 1).
void dfault(int n, double* typsiz, double& fscale, int& method, int& iexp, int& msg,
            int& ndigit, int& itnlim, int& iagflg, int& iahflg, int& level, double& dlt,
            double& gradtl, double& stepmx, double& steptl);

// Checks and completes the settings; a negative msg on return rejects them.
void optchk(int n, const double* x, double* typsiz, double* sx, double& fscale, double gradtl,
            int itnlim, int& ndigit, double epsm, double& dlt, int& method, int& iexp,
            int& iagflg, int& iahflg, double& stepmx, int& msg, int& level, const UncOut& ipr);

// Stopping test after an iteration (itncnt = 0: the start point); itrmcd > 0 stops.
void optstp(int n, const double* xpls, double fpls, const double* gpls, const double* x,
            int itncnt, int& icscmx, int& itrmcd, double gradtl, double steptl, const double* sx,
            double fscale, int itnlim, int iretcd, bool mxtake, int level, const UncOut& ipr, int msg);

// Compares the analytic gradient g with forward differences; msg = -21 when they disagree.
void grdchk(int n, double* x, const UncFcn& fcn, double f, const double* g,
            const double* typsiz, const double* sx, double fscale, double rnf, double analtl,
            double* wrk1, int& msg, int level, const UncOut& ipr);

// Compares the analytic Hessian with finite differences; msg = -22 when they disagree.
// On return a holds the analytic Hessian in its lower triangle.
void heschk(int nr, int n, double* x, const UncFcn& fcn, const UncGrad& d1fcn,
            const UncHess& d2fcn, double f, const double* g, double* a, const double* typsiz,
            const double* sx, double rnf, double analtl, int iagflg, double* udiag, double* wrk1,
            double* wrk2, int& msg, int level, const UncOut& ipr);

// Writes an iteration summary to out (with step and Hessian when iflg != 0).
void result(int nr, int n, const double* x, double f, const double* g, const double* a,
            const double* p, int itncnt, int iflg, const LineWriter& out);


// Finite-difference Hessian of fun at x (fval = fun(x)). Only the upper triangle
// with the diagonal of h (leading dimension nfd) is written: the caller fills the
// lower half when it needs the full matrix. step and f are work vectors (on
// return the steps used and the function values at x + step(i) e_i). x is not changed.
void fdhess(int n, const double* x, double fval, const UncFcn& fun, double* h, int nfd,
            double* step, double* f, int ndigit, const double* typx);

// ---------------------------------------------------------------------------
// Global steps. iretcd: 0 found, 1 no satisfactory point distinct from x,
// 2 still searching / radius reduced, 3 radius doubled, 4 first pass.
// ---------------------------------------------------------------------------

void lnsrch(int n, const double* x, double f, const double* g, double* p, double* xpls,
            double& fpls, const UncFcn& fcn, bool& mxtake, int& iretcd, double stepmx,
            double steptl, const double* sx, int level, const UncOut& ipr);

void dogdrv(int nr, int n, const double* x, double f, const double* g, const double* a,
            const double* p, double* xpls, double& fpls, const UncFcn& fcn, const double* sx,
            double stepmx, double steptl, double& dlt, int& iretcd, bool& mxtake, double* sc,
            double* wrk1, double* wrk2, double* wrk3, int level, const UncOut& ipr);

void dogstp(int nr, int n, const double* g, const double* a, const double* p, const double* sx,
            double rnwtln, double& dlt, bool& nwtake, bool& fstdog, double* ssd, double* v,
            double& cln, double& eta, double* sc, double stepmx, int level, const UncOut& ipr);

// phip is the last phi' of hookst, carried from one call to the next by the caller.
void hookdr(int nr, int n, const double* x, double f, const double* g, double* a,
            const double* udiag, const double* p, double* xpls, double& fpls, const UncFcn& fcn,
            const double* sx, double stepmx, double steptl, double& dlt, int& iretcd,
            bool& mxtake, double& amu, double& dltp, double& phi, double& phip0, double& phip,
            double* sc, double* xplsp, double* wrk0, double epsm, int itncnt, int level,
            const UncOut& ipr);

void hookst(int nr, int n, const double* g, double* a, const double* udiag, const double* p,
            const double* sx, double rnwtln, double& dlt, double& amu, double dltp, double& phi,
            double& phip0, double& phip, bool& fstime, double* sc, bool& nwtake, double* wrk0,
            double epsm, int level, const UncOut& ipr);

void tregup(int nr, int n, const double* x, double f, const double* g, const double* a,
            const UncFcn& fcn, const double* sc, const double* sx, bool nwtake, double stepmx,
            double steptl, double& dlt, int& iretcd, double* xplsp, double& fplsp, double* xpls,
            double& fpls, bool& mxtake, int level, const UncOut& ipr, int method, const double* udiag);

// ---------------------------------------------------------------------------
// Model Hessian: secant updates, perturbed Cholesky, initial matrix
// ---------------------------------------------------------------------------

// BFGS update of the Cholesky factor in the lower triangle of a (methods 1, 2).
void secfac(int nr, int n, const double* x, const double* g, double* a, const double* xpls,
            const double* gpls, double epsm, int itncnt, double rnf, int iagflg, bool& noupdt,
            double* s, double* y, double* u, double* w);

// BFGS update of the unfactored Hessian held in udiag and the strict upper
// triangle; the result is left in the lower triangle of a (method 3).
void secunf(int nr, int n, const double* x, const double* g, double* a, const double* udiag,
            const double* xpls, const double* gpls, double epsm, int itncnt, double rnf,
            int iagflg, bool& noupdt, double* s, double* y, double* t);

// Perturbed Cholesky factorisation of the Hessian in the lower triangle of a;
// the (perturbed) Hessian is kept in the strict upper triangle and udiag.
void chlhsn(int nr, int n, double* a, double epsm, const double* sx, double* udiag);

// Cholesky factorisation that raises too-small pivots; addmax is the largest addition.
void choldc(int nr, int n, double* a, double diagmx, double tol, double& addmax);

void hsnint(int nr, int n, double* a, const double* sx, int method);

// ---------------------------------------------------------------------------
// Finite differences
// ---------------------------------------------------------------------------

// icase 1: gradient of a scalar function (m = 1, a is 1 x n, nr = 1).
// icase 3: Hessian from the gradient fcn (m = n), symmetrised into the lower triangle.
void fstofd(int nr, int m, int n, double* xpls, const UncVecFcn& fcn, const double* fpls,
            double* a, const double* sx, double rnoise, double* fhat, int icase);

void fstocd(int n, double* x, const UncFcn& fcn, const double* sx, double rnf, double* g);

// Hessian from function values into the lower triangle of a.
void sndofd(int nr, int n, double* xpls, const UncFcn& fcn, double fpls, double* a,
            const double* sx, double rnf, double* stepsz, double* anbr);

// ---------------------------------------------------------------------------
// Small kernels
// ---------------------------------------------------------------------------

// Replaces the upper-triangular factor R in a by that of R + u v'; u is destroyed.
void qrupdt(int nr, int n, double* a, double* u, const double* v);
void qraux1(int nr, int n, double* r, int i);
void qraux2(int nr, int n, double* r, int i, double a, double b);

void lltslv(int nr, int n, const double* a, double* x, const double* b);
void forslv(int nr, int n, const double* a, double* x, const double* b);
void bakslv(int nr, int n, const double* a, double* x, const double* b);
void mvmltl(int nr, int n, const double* a, const double* x, double* y);
void mvmltu(int nr, int n, const double* a, const double* x, double* y);
void mvmlts(int nr, int n, const double* a, const double* x, double* y);
void sclmul(int n, double s, const double* v, double* z);

double r8_epsilon();
double r8vec_dot(int n, const double* a, const double* b);
double r8vec_norm_l2(int n, const double* a);

}  // namespace vt
