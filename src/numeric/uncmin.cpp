// Minimiser entry and driver: settings and their checks, the iteration with its
// stopping tests, the derivative checks, the listing summaries, and the
// finite-difference Hessian used after estimation.
#include "numeric/uncmin.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "numeric/uncmin_detail.h"

namespace vt {
using unc::m1;
using unc::msgbit;
using unc::tr_real;
using unc::tr_text;
using unc::tr_vec;
using unc::v1;

// Splits the caller's work array into eight columns of nr doubles and passes them to optdrv in the
// order udiag, g, p, sx, wrk0, wrk1, wrk2, wrk3. Most settings are references that optdrv
// completes or overwrites, so the caller's own variables change across a call.
int optif9(int nr, int n, double* x, const UncFcn& fcn, const UncGrad& d1fcn,
           const UncHess& d2fcn, double* typsiz, double& fscale, int& method, int& iexp, int& msg,
           int& ndigit, int& itnlim, int& iagflg, int& iahflg, int& level, const UncOut& ipr, double& dlt,
           double& gradtl, double& stepmx, double& steptl, double* xpls, double& fpls,
           double* gpls, int& itrmcd, double* a, double* wrk) {
  auto col = [&](int k) { return wrk + static_cast<long>(k - 1) * nr; };
  optdrv(nr, n, x, fcn, d1fcn, d2fcn, typsiz, fscale, method, iexp, msg, ndigit, itnlim, iagflg,
         iahflg, level, ipr, dlt, gradtl, stepmx, steptl, xpls, fpls, gpls, itrmcd, a, col(1),
         col(2), col(3), col(4), col(5), col(6), col(7), col(8));
  return msg;
}

// Several defaults are markers that optchk resolves later: ndigit = -1 asks for a digit count
// derived from the machine epsilon, stepmx = 0 asks for a limit derived from x, and dlt = -1 means
// that no trust radius was given. With iexp = 1 the driver uses secant updates, so an analytic
// Hessian is consulted only if the caller also sets iexp to 0.
void dfault(int n, double* typsiz, double& fscale, int& method, int& iexp, int& msg,
            int& ndigit, int& itnlim, int& iagflg, int& iahflg, int& level, double& dlt,
            double& gradtl, double& stepmx, double& steptl) {
  double epsm = r8_epsilon();
  for (int i = 0; i < n; ++i) typsiz[i] = 1.0;
  fscale = 1.0;
  method = 1;
  iexp = 1;
  msg = 0;
  ndigit = -1;
  itnlim = 150;
  iagflg = 0;
  iahflg = 0;
  level = 1;
  dlt = -1.0;
  // With an epsilon of about 2.2e-16 this gives roughly 6.1e-6, and the step tolerance below comes
  // to about 1.5e-8. optstp compares both with scaled, relative quantities.
  gradtl = std::pow(epsm, 1.0 / 3.0);
  stepmx = 0.0;
  steptl = std::sqrt(epsm);
}

// Two kinds of bad input are treated differently. Flags, scales, method and radius are silently
// replaced by usable values, while a bad n, gradtl, itnlim or ndigit sets a negative msg and
// returns at once, leaving later settings uncompleted. On success msg is left alone, so the
// caller's switch bits survive.
void optchk(int n, const double* x_, double* typsiz_, double* sx_, double& fscale, double gradtl,
            int itnlim, int& ndigit, double epsm, double& dlt, int& method, int& iexp,
            int& iagflg, int& iahflg, double& stepmx, int& msg, int& level, const UncOut& ipr) {
  auto x = v1(x_);
  auto typsiz = v1(typsiz_);
  auto sx = v1(sx_);
  // Comes before any message below, since they all write through ipr.trace. It also silences the
  // summaries in optdrv, which require level >= 1 even though they use a different writer.
  if (!ipr.trace) level = 0;
  if (method < 1 || method > 3) method = 1;
  if (iagflg != 1) iagflg = 0;
  if (iahflg != 1) iahflg = 0;
  if (iexp != 0) iexp = 1;
  if (n < 1) {
    if (level >= 1) emit(ipr.trace, "('0optchk    illegal dimension, n=',I5)", n);
    msg = -1;
    return;
  }
  for (int i = 1; i <= n; ++i) {
    // Zero and negative sizes are mended before the reciprocal is taken, so sx does not become
    // infinite or negative through them.
    if (typsiz(i) == 0.0) typsiz(i) = 1.0;
    if (typsiz(i) < 0.0) typsiz(i) = -typsiz(i);
    sx(i) = 1.0 / typsiz(i);
  }
  // The derived limit is 1000 times the scaled length of x, with a floor of 1000. For x = (3, 4)
  // and unit scales the length is 5 and stepmx becomes 5000; for x = 0 the floor applies, so the
  // first step still has room.
  if (stepmx <= 0.0) {
    double stpsiz = 0.0;
    for (int i = 1; i <= n; ++i) stpsiz += x(i) * x(i) * sx(i) * sx(i);
    stepmx = std::max(1000.0 * std::sqrt(stpsiz), 1000.0);
  }
  if (fscale == 0.0) fscale = 1.0;
  if (fscale < 0.0) fscale = -fscale;
  if (gradtl < 0.0) {
    if (level >= 1) emit(ipr.trace, "('0optchk    illegal tolerance.  gradtl=',G16.8)", gradtl);
    msg = -3;
    return;
  }
  if (itnlim < 1) {
    if (level >= 1) emit(ipr.trace, "('0optchk    illegal iteration limit.  itnlim=',I5)", itnlim);
    msg = -4;
    return;
  }
  if (ndigit == 0) {
    if (level >= 1)
      emit(ipr.trace, "('0optchk    minimization function has no good digits.  ndigit=',I5)", ndigit);
    msg = -5;
    return;
  }
  // The cast truncates: an epsilon of 2.2e-16 gives 15.65 and therefore 15 digits. Zero was
  // rejected above, so only a negative count reaches this derivation.
  if (ndigit < 0) ndigit = static_cast<int>(-std::log10(epsm));
  // Every non-positive radius collapses to the single marker -1. The cap that follows needs the
  // final stepmx, which is why stepmx is settled earlier.
  if (dlt <= 0.0) dlt = -1.0;
  if (dlt > stepmx) dlt = stepmx;
}

// Tests run in a fixed order and the first that holds decides the code: failed step, small
// gradient, small step, iteration limit, then repeated long steps. An iterate that meets the
// gradient test on the last allowed iteration is therefore reported as 1, not 4. The caller keeps
// icscmx between calls, because it counts long steps across iterations.
void optstp(int n, const double* xpls_, double fpls, const double* gpls_, const double* x_,
            int itncnt, int& icscmx, int& itrmcd, double gradtl, double steptl,
            const double* sx_, double fscale, int itnlim, int iretcd, bool mxtake, int level,
            const UncOut& ipr, int msg) {
  auto xpls = v1(xpls_);
  auto gpls = v1(gpls_);
  auto x = v1(x_);
  auto sx = v1(sx_);
  const bool talk = msgbit(msg, 8) == 0 && level >= 2;
  // Cleared first so that each early return below means "continue".
  itrmcd = 0;
  int code = 0;
  if (iretcd == 1) {
    code = 3;
  } else {
    // The gradient is made relative to the sizes of x and f, with typical sizes as floors so that
    // values near zero do not distort it. For g = 1e-4, x = 2, f = 100 and unit scales the measure
    // is 1e-4 * 2 / 100 = 2e-6, which passes a tolerance of 6.1e-6.
    double d = std::max(std::fabs(fpls), fscale);
    double rgx = 0.0;
    for (int i = 1; i <= n; ++i)
      rgx = std::max(rgx, std::fabs(gpls(i)) * std::max(std::fabs(xpls(i)), 1.0 / sx(i)) / d);
    if (rgx <= gradtl) {
      code = 1;
    } else {
      // At the start point the driver passes the same array as x and xpls, so the step test below
      // would see a zero step and stop with code 2.
      if (itncnt == 0) return;
      double rsx = 0.0;
      for (int i = 1; i <= n; ++i)
        rsx = std::max(rsx,
                       std::fabs(xpls(i) - x(i)) / std::max(std::fabs(xpls(i)), 1.0 / sx(i)));
      if (rsx <= steptl) {
        code = 2;
      } else if (itncnt >= itnlim) {
        code = 4;
      } else {
        // A step below the maximum length resets the count, so only an unbroken run stops the
        // search: four long steps, one shorter step and four more long ones go on, while five in a
        // row give code 5.
        if (!mxtake) {
          icscmx = 0;
          return;
        }
        if (talk) tr_text(ipr, "0optstp    step of maximum length (stepmx) taken");
        ++icscmx;
        if (icscmx < 5) return;
        code = 5;
      }
    }
  }
  itrmcd = code;
  if (!talk) return;
  switch (code) {
    case 1:
      tr_text(ipr, "0optstp    relative gradient close to zero.");
      tr_text(ipr, " optstp    current iterate is probably solution.");
      break;
    case 2:
      tr_text(ipr, "0optstp    successive iterates within tolerance.");
      tr_text(ipr, " optstp    current iterate is probably solution.");
      break;
    case 3:
      tr_text(ipr, "0optstp    last global step failed to locate a point lower than x.");
      tr_text(ipr, " optstp    either x is an approximate local minimum of the function,");
      tr_text(ipr, " optstp    the function is too non-linear for this algorithm,");
      tr_text(ipr, " optstp    or steptl is too large.");
      break;
    case 4:
      tr_text(ipr, "0optstp    iteration limit exceeded.");
      tr_text(ipr, " optstp    algorithm failed.");
      break;
    case 5:
      tr_text(ipr, "0optstp    maximum step size exceeded 5 consecutive times.");
      tr_text(ipr, " optstp    either the function is unbounded below,");
      tr_text(ipr,
              " optstp    becomes asymptotic to a finite value from above in some direction,");
      tr_text(ipr, " optstp    or stepmx is too small");
      break;
    default: break;
  }
}

namespace {
// The objective as a one-valued function for the forward-difference routine.
UncVecFcn as_vec(const UncFcn& fcn) {
  // The closure holds a reference to fcn, so it must not outlive the callable passed in.
  return [&fcn](int n, const double* x, double* v) { fcn(n, x, v[0]); };
}
}  // namespace

// Estimates the gradient by forward differences into wrk1 and compares it component by component.
// All components are tested, so the console names each suspect one, whatever the print level. msg
// is written only on failure, which keeps the caller's switch bits for the rest of the run.
void grdchk(int n, double* x_, const UncFcn& fcn, double f, const double* g_,
            const double* typsiz_, const double* sx, double fscale, double rnf, double analtl,
            double* wrk1_, int& msg, int level, const UncOut& ipr) {
  auto x = v1(x_);
  auto g = v1(g_);
  auto typsiz = v1(typsiz_);
  auto wrk1 = v1(wrk1_);
  double fv = f;
  double fhat = 0.0;
  fstofd(1, 1, n, x_, as_vec(fcn), &fv, wrk1_, sx, rnf, &fhat, 1);
  bool ker = false;
  for (int i = 1; i <= n; ++i) {
    // gs is a typical gradient size that keeps the test from being too strict where g is near
    // zero. With f = 50, x = 2 and unit scales gs is 25, so with analtl = 0.01 a difference of up
    // to 0.25 is accepted even if g is 0.
    double gs = std::max(std::fabs(f), fscale) / std::max(std::fabs(x(i)), typsiz(i));
    if (std::fabs(g(i) - wrk1(i)) > analtl * std::max(std::fabs(g(i)), gs)) {
      ker = true;
      if (ipr.console) ipr.console(freefmt("grdchk suspects an error in gradient ", i));
    }
  }
  if (!ker) {
    if (level >= 2) tr_text(ipr, " grdchk    user gradient seems correct");
    return;
  }
  if (level >= 1) tr_text(ipr, " grdchk    probable error in coding of analytic gradient function.");
  if (level >= 2) {
    tr_text(ipr, " grdchk     comp            analytic            estimate");
    for (int i = 1; i <= n; ++i)
      emit(ipr.trace, "(' grdchk    ',I5,3X,G16.8,3X,G16.8)", i, g(i), wrk1(i));
  }
  msg = -21;
}

// Both versions of the Hessian share the array a, so the order matters: estimate into the lower
// triangle, move it out of the way, then call the analytic routine. After a pass the lower
// triangle already holds the analytic Hessian that optdrv uses as its first model.
void heschk(int nr, int n, double* x_, const UncFcn& fcn, const UncGrad& d1fcn,
            const UncHess& d2fcn, double f, const double* g_, double* a_, const double* typsiz_,
            const double* sx, double rnf, double analtl, int iagflg, double* udiag_,
            double* wrk1, double* wrk2, int& msg, int level, const UncOut& ipr) {
  auto x = v1(x_);
  auto g = v1(g_);
  auto a = m1(a_, nr);
  auto typsiz = v1(typsiz_);
  auto udiag = v1(udiag_);
  // With an analytic gradient the estimate differences that gradient, using g as the value at x;
  // otherwise it comes from function values alone.
  if (iagflg == 1) {
    UncVecFcn grad = [&d1fcn](int nn, const double* xx, double* v) { d1fcn(nn, xx, v); };
    fstofd(nr, n, n, x_, grad, g_, a_, sx, rnf, wrk1, 3);
  } else {
    sndofd(nr, n, x_, fcn, f, a_, sx, rnf, wrk1, wrk2);
  }
  // The estimate moves to the upper triangle and udiag; the analytic one fills the lower.
  for (int j = 1; j <= n; ++j) {
    udiag(j) = a(j, j);
    for (int i = j + 1; i <= n; ++i) a(j, i) = a(i, j);
  }
  // Relies on d2fcn writing just the lower triangle and diagonal. A routine that filled the whole
  // matrix would overwrite the estimate and the off-diagonal comparison would compare it with
  // itself.
  d2fcn(nr, n, x_, a_);
  bool ker = false;
  // Stops at the first mismatch, since one is enough to reject and the table below prints every
  // element. The floor hs is computed per column j and also serves the elements below the
  // diagonal.
  for (int j = 1; j <= n && !ker; ++j) {
    double hs = std::max(std::fabs(g(j)), 1.0) / std::max(std::fabs(x(j)), typsiz(j));
    if (std::fabs(a(j, j) - udiag(j)) > analtl * std::max(std::fabs(udiag(j)), hs)) ker = true;
    for (int i = j + 1; i <= n && !ker; ++i)
      if (std::fabs(a(i, j) - a(j, i)) > analtl * std::max(std::fabs(a(i, j)), hs)) ker = true;
  }
  if (!ker) {
    if (level >= 2) tr_text(ipr, "0heschk    user hessian seems correct");
    return;
  }
  if (level >= 1) tr_text(ipr, " heschk    probable error in coding of analytic hessian function.");
  if (level >= 2) {
    tr_text(ipr, " heschk      row  col              analytic              (estimate)");
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) {
        double est = i == j ? udiag(i) : a(j, i);
        emit(ipr.trace, "(' heschk    ',2I5,2X,G16.8,2X,'(',G16.8,')')", i, j, a(i, j), est);
      }
  }
  msg = -22;
}

// With iflg = 0 neither p nor a is read. The driver's closing summary uses that form, and when the
// run stops at the start point a has not been filled at all.
void result(int nr, int n, const double* x, double f, const double* g, const double* a_,
            const double* p, int itncnt, int iflg, const LineWriter& out) {
  auto a = m1(a_, nr);
  auto vec = [n, &out](const double* v) {
    emit(out, "(5G14.6)", std::span<const double>(v, static_cast<std::size_t>(n)));
  };
  emit(out, "(A)", "");
  emit(out, "(A)", freefmt("RESULT - Iterate ", itncnt));
  if (iflg != 0) {
    emit(out, "(A)", "");
    emit(out, "(A)", freefmt("Step"));
    emit(out, "(A)", "");
    vec(p);
  }
  emit(out, "(A)", "");
  emit(out, "(A)", freefmt("X"));
  emit(out, "(A)", "");
  vec(x);
  emit(out, "(A)", freefmt("Function value = ", f));
  emit(out, "(A)", "");
  emit(out, "(A)", freefmt("Gradient vector"));
  emit(out, "(A)", "");
  vec(g);
  if (iflg != 0) {
    emit(out, "(A)", "");
    emit(out, "(A)", freefmt("Hessian matrix"));
    emit(out, "(A)", "");
    std::vector<double> row(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      // Builds a full symmetric row from the lower triangle, because the upper one may hold
      // something else, such as the estimate left by heschk.
      for (int j = 1; j <= i; ++j) row[j - 1] = a(i, j);
      for (int j = i + 1; j <= n; ++j) row[j - 1] = a(j, i);
      emit(out, "(5G14.6)", row);
    }
  }
}

// Works on a copy of x0, so the caller's point is untouched. The first pass stores f(i), the value
// at x + step(i) e_i, for every i; the second needs f(j) for j > i and so cannot be merged with
// it. The cost is 2n + n(n-1)/2 evaluations besides fval, for example 9 when n = 3.
void fdhess(int n, const double* x0, double fval, const UncFcn& fun, double* h_, int nfd,
            double* step_, double* f_, int ndigit, const double* typx_) {
  std::vector<double> xw(x0, x0 + n);
  auto x = v1(xw.data());
  auto h = m1(h_, nfd);
  auto step = v1(step_);
  auto f = v1(f_);
  auto typx = v1(typx_);
  // The relative step is the cube root of the noise level: 15 good digits give 1e-5.
  double eta = std::pow(std::pow(10.0, -ndigit), 1.0 / 3.0);
  for (int i = 1; i <= n; ++i) {
    step(i) = eta * std::max(x(i), typx(i));
    if (typx(i) < 0.0) step(i) = -step(i);
    double tempi = x(i);
    x(i) = tempi + step(i);
    // Dividing by the intended step instead would add a rounding error that matters, since the
    // products of steps below are tiny.
    step(i) = x(i) - tempi;  // the increment actually representable
    fun(n, xw.data(), f(i));
    x(i) = tempi;
  }
  for (int i = 1; i <= n; ++i) {
    double tempi = x(i);
    double fii = 0.0;
    x(i) = tempi + step(i) * 2.0;
    fun(n, xw.data(), fii);
    // Second difference from x, x + h and x + 2h. For f = x * x at x = 1 with h = 0.1 the values
    // are 1, 1.21 and 1.44, giving (-0.21 + 0.23) / 0.01 = 2. Grouping the terms as differences
    // keeps large function values from being summed first.
    h(i, i) = ((fval - f(i)) + (fii - f(i))) / (step(i) * step(i));
    // x(i) stays shifted by one step throughout the inner loop, so each evaluation there moves
    // both i and j; it is restored after the loop.
    x(i) = tempi + step(i);
    for (int j = i + 1; j <= n; ++j) {
      double tempj = x(j);
      double fij = 0.0;
      x(j) = tempj + step(j);
      fun(n, xw.data(), fij);
      // For f = x * y at (1, 2) with both steps 0.1 the four values are 2, 2.2, 2.1 and 2.31,
      // giving (-0.2 + 0.21) / 0.01 = 1.
      h(i, j) = ((fval - f(i)) + (fij - f(j))) / (step(i) * step(j));
      x(j) = tempj;
    }
    x(i) = tempi;
  }
}

namespace {

// Called after optchk, so it shows the completed settings, not those passed in. It writes to
// ipr.trace without testing it; the caller's level >= 2 condition covers that, because optchk
// zeroes level when there is no trace writer.
void echo_settings(int n, const double* typsiz, const double* sx, double fscale, int ndigit,
                   int iagflg, int iahflg, int iexp, int method, int itnlim, double epsm,
                   double stepmx, double steptl, double gradtl, double dlt, double rnf,
                   double analtl, const UncOut& ipr) {
  tr_text(ipr, "0optdrv    typical x");
  tr_vec(ipr, "optdrv", n, typsiz);
  tr_text(ipr, " optdrv    diagonal scaling matrix for x");
  tr_vec(ipr, "optdrv", n, sx);
  tr_real(ipr, " optdrv    typical f =", fscale);
  emit(ipr.trace, "('0optdrv    number of good digits in fcn=',I5)", ndigit);
  emit(ipr.trace, "(' optdrv    gradient flag  =',I5,'   (=1 if gradient supplied)')", iagflg);
  emit(ipr.trace, "(' optdrv    hessian flag   =',I5,'   (=1 if hessian supplied)')", iahflg);
  emit(ipr.trace, "(' optdrv    expense flag   =',I5,'   (=1 if function expensive)')", iexp);
  emit(ipr.trace, "(' optdrv    method to use=',I5)", method);
  tr_text(ipr, "           1=line search");
  tr_text(ipr, "           2=double dogleg");
  tr_text(ipr, "           3=more-hebdon");
  emit(ipr.trace, "(' optdrv    iteration limit=',I5)", itnlim);
  tr_real(ipr, " optdrv    machine epsilon=", epsm);
  tr_real(ipr, "0optdrv    maximum step size    =", stepmx);
  tr_real(ipr, " optdrv    step tolerance       =", steptl);
  tr_real(ipr, " optdrv    gradient tolerance   =", gradtl);
  tr_real(ipr, " optdrv    trust region radius  =", dlt);
  tr_real(ipr, " optdrv    rel noise in fcn     =", rnf);
  tr_real(ipr, " optdrv    anal-fd tolerance    =", analtl);
}

}  // namespace

// Settings are checked first, then f and g are evaluated at x and tested for convergence before
// any Hessian is built. Each iteration factors the model if needed, takes a global step, evaluates
// the gradient at the new point, tests for stopping and updates the model. x, f and g hold the
// accepted iterate while xpls, fpls and gpls hold the candidate; they are copied across only when
// the run continues. On return x may therefore differ from the start point, and the answer is in
// xpls.
void optdrv(int nr, int n, double* x_, const UncFcn& fcn, const UncGrad& d1fcn,
            const UncHess& d2fcn, double* typsiz, double& fscale, int& method, int& iexp,
            int& msg, int& ndigit, int& itnlim, int& iagflg, int& iahflg, int& level, const UncOut& ipr,
            double& dlt, double& gradtl, double& stepmx, double& steptl, double* xpls_,
            double& fpls, double* gpls_, int& itrmcd, double* a_, double* udiag_, double* g_,
            double* p_, double* sx, double* wrk0, double* wrk1, double* wrk2, double* wrk3) {
  auto x = v1(x_);
  auto xpls = v1(xpls_);
  auto gpls = v1(gpls_);
  auto g = v1(g_);
  auto p = v1(p_);
  auto a = m1(a_, nr);
  auto udiag = v1(udiag_);
  const UncVecFcn fvec = as_vec(fcn);
  const UncVecFcn gvec = [&d1fcn](int nn, const double* xx, double* v) { d1fcn(nn, xx, v); };

  // The first summary prints p as the step before any step has been taken.
  for (int i = 1; i <= n; ++i) p(i) = 0.0;
  int itncnt = 0;
  int icscmx = 0;
  // Any value but 1 will do here: 1 would make the start-point test report a failed step.
  int iretcd = -1;
  bool mxtake = false;
  double epsm = r8_epsilon();
  optchk(n, x_, typsiz, sx, fscale, gradtl, itnlim, ndigit, epsm, dlt, method, iexp, iagflg,
         iahflg, stepmx, msg, level, ipr);
  if (msg < 0) return;
  // An analytic derivative flagged without its routine: refused, like the other
  // settings, before anything is evaluated.
  if (iagflg == 1 && !d1fcn) {
    if (level >= 1) tr_text(ipr, "0optdrv    gradient flag set but no gradient routine given");
    msg = -6;
    return;
  }
  if (iahflg == 1 && !d2fcn) {
    if (level >= 1) tr_text(ipr, "0optdrv    hessian flag set but no hessian routine given");
    msg = -7;
    return;
  }
  // The noise level cannot fall below epsilon. With ndigit = 15 it is 1e-15 and analtl stays at
  // its floor of 0.01; with ndigit = 3 it is 1e-3 and analtl rises to about 0.032.
  double rnf = std::max(std::pow(10.0, -ndigit), epsm);
  double analtl = std::max(1.0e-2, std::sqrt(rnf));
  if (msgbit(msg, 8) == 0 && level >= 2)
    echo_settings(n, typsiz, sx, fscale, ndigit, iagflg, iahflg, iexp, method, itnlim, epsm,
                  stepmx, steptl, gradtl, dlt, rnf, analtl, ipr);

  // Function and gradient at the start point.
  double f = 0.0;
  fcn(n, x_, f);
  if (iagflg == 1) {
    d1fcn(n, x_, g_);
    if (msgbit(msg, 2) != 1) {
      grdchk(n, x_, fcn, f, g_, typsiz, sx, fscale, rnf, analtl, wrk1, msg, level, ipr);
      if (msg < 0) return;
    }
  } else {
    double fv = f;
    fstofd(1, 1, n, x_, fvec, &fv, g_, sx, rnf, wrk0, 1);
  }

  // The termination code reaches the caller's itrmcd only on a normal return.
  int trm = 0;
  bool stopped_at_start = false;
  optstp(n, x_, f, g_, x_, itncnt, icscmx, trm, gradtl, steptl, sx, fscale, itnlim, iretcd,
         mxtake, level, ipr, msg);
  if (trm != 0) {
    stopped_at_start = true;
  } else {
    // Initial model Hessian.
    if (iexp == 1) {
      // iexp is tested before the Hessian flag, so with iexp = 1 an analytic Hessian is neither
      // called nor checked.
      hsnint(nr, n, a_, sx, method);
    } else if (iahflg == 1) {
      if (msgbit(msg, 4) == 0) {
        // No separate d2fcn call is needed on this path, as a successful check leaves the analytic
        // Hessian in a.
        heschk(nr, n, x_, fcn, d1fcn, d2fcn, f, g_, a_, typsiz, sx, rnf, analtl, iagflg, udiag_,
               wrk1, wrk2, msg, level, ipr);
        if (msg < 0) return;
      } else {
        d2fcn(nr, n, x_, a_);
      }
    } else if (iagflg == 1) {
      fstofd(nr, n, n, x_, gvec, g_, a_, sx, rnf, wrk1, 3);
    } else {
      sndofd(nr, n, x_, fcn, f, a_, sx, rnf, wrk1, wrk2);
    }
    if (msgbit(msg, 8) == 0 && level >= 1) result(nr, n, x_, f, g_, a_, p_, itncnt, 1, ipr.summary);

    // These are declared outside the loop because the secant updates and the hook step carry them
    // from one iteration to the next.
    bool noupdt = false;
    double amu = 0.0, dltp = 0.0, phi = 0.0, phip0 = 0.0, phip = 0.0;
    double dltsav = 0.0, amusav = 0.0, dlpsav = 0.0, phisav = 0.0, phpsav = 0.0;
    for (;;) {
      ++itncnt;
      // Skipped for secant updates with methods 1 and 2, where secfac maintains the Cholesky
      // factor itself. Method 3 keeps an unfactored Hessian, so it is factored here on every
      // iteration.
      if (!(iexp == 1 && method != 3)) chlhsn(nr, n, a_, epsm, sx, udiag_);
      for (;;) {
        // Newton direction from the model: L L' p = -g.
        for (int i = 1; i <= n; ++i) wrk1[i - 1] = -g(i);
        lltslv(nr, n, a_, p_, wrk1);
        // A retry is possible only while the flag is 0, so the state is saved only then. It must
        // be saved before the step, because the dogleg and hook drivers change the radius and the
        // hook driver also changes its other carried values.
        if (iagflg == 0 && method != 1) {
          dltsav = dlt;
          if (method == 3) {
            amusav = amu;
            dlpsav = dltp;
            phisav = phi;
            phpsav = phip0;
          }
        }
        if (method == 1)
          lnsrch(n, x_, f, g_, p_, xpls_, fpls, fcn, mxtake, iretcd, stepmx, steptl, sx, level,
                 ipr);
        else if (method == 2)
          dogdrv(nr, n, x_, f, g_, a_, p_, xpls_, fpls, fcn, sx, stepmx, steptl, dlt, iretcd,
                 mxtake, wrk0, wrk1, wrk2, wrk3, level, ipr);
        else
          hookdr(nr, n, x_, f, g_, a_, udiag_, p_, xpls_, fpls, fcn, sx, stepmx, steptl, dlt,
                 iretcd, mxtake, amu, dltp, phi, phip0, phip, wrk0, wrk1, wrk2, epsm, itncnt,
                 level, ipr);
        // The inner loop runs at most twice per iteration: the retry sets the flag to -1, and a
        // second failure then leaves here and ends the run with code 3.
        if (iretcd != 1 || iagflg != 0) break;
        // No better point with a forward-difference gradient: retry this iteration
        // once with central differences.
        iagflg = -1;
        if (level >= 2)
          emit(ipr.trace, "(' optdrv    shift from forward to central differences in iteration ',I5)",
               itncnt);
        fstocd(n, x_, fcn, sx, rnf, g_);
        // The line search is not given a, and the dogleg driver takes it as const, so their factor
        // is still valid and only the direction has to be solved again from the new gradient.
        if (method == 1) continue;
        dlt = dltsav;
        if (method == 2) continue;
        amu = amusav;
        dltp = dlpsav;
        phi = phisav;
        phip0 = phpsav;
        // The hook step left a shifted factor in the lower triangle; factor the
        // model Hessian kept in udiag and the upper triangle again.
        for (int j = 1; j <= n; ++j) {
          a(j, j) = udiag(j);
          for (int i = j + 1; i <= n; ++i) a(i, j) = a(j, i);
        }
        chlhsn(nr, n, a_, epsm, sx, udiag_);
      }

      // Replaces the Newton direction with the step actually taken, which is what the summaries
      // print. It must precede the copy of xpls into x.
      for (int i = 1; i <= n; ++i) p(i) = xpls(i) - x(i);
      if (iagflg == -1)
        fstocd(n, xpls_, fcn, sx, rnf, gpls_);
      else if (iagflg == 0) {
        double fv = fpls;
        fstofd(1, 1, n, xpls_, fvec, &fv, gpls_, sx, rnf, wrk0, 1);
      } else {
        d1fcn(n, xpls_, gpls_);
      }
      optstp(n, xpls_, fpls, gpls_, x_, itncnt, icscmx, trm, gradtl, steptl, sx, fscale,
             itnlim, iretcd, mxtake, level, ipr, msg);
      // After a failed step the previous iterate is the answer, so its value is reported.
      if (ipr.progress) ipr.progress(itncnt, trm == 3 ? f : fpls);
      // The caller's own test is asked only when no built-in test has fired, so it cannot mask
      // their codes.
      if (trm == 0 && ipr.ends && ipr.ends(itncnt, xpls_, fpls)) trm = 6;
      // Leaves before x, f and g are overwritten, which is what lets a run ending with code 3 fall
      // back on the previous iterate.
      if (trm != 0) break;

      // Next model Hessian.
      if (iexp == 1) {
        // The updates need both the old and the new point and gradient, so they run before the
        // copy at the end of the loop.
        if (method == 3)
          secunf(nr, n, x_, g_, a_, udiag_, xpls_, gpls_, epsm, itncnt, rnf, iagflg, noupdt, wrk0,
                 wrk1, wrk2);
        else
          secfac(nr, n, x_, g_, a_, xpls_, gpls_, epsm, itncnt, rnf, iagflg, noupdt, wrk0, wrk1,
                 wrk2, wrk3);
      } else if (iahflg == 1) {
        d2fcn(nr, n, xpls_, a_);
      } else if (iagflg == 1) {
        fstofd(nr, n, n, xpls_, gvec, gpls_, a_, sx, rnf, wrk1, 3);
      } else {
        sndofd(nr, n, xpls_, fcn, fpls, a_, sx, rnf, wrk1, wrk2);
      }
      if (msgbit(msg, 16) == 1 && level >= 1) result(nr, n, xpls_, fpls, gpls_, a_, p_, itncnt, 1, ipr.summary);
      for (int i = 1; i <= n; ++i) {
        x(i) = xpls(i);
        g(i) = gpls(i);
      }
      f = fpls;
    }
  }

  // The previous iterate is the answer when the last step failed or no step was taken.
  itrmcd = trm;
  // If the run stopped at the start point, no step has written xpls, fpls or gpls, so they are
  // filled from x, f and g here.
  if (itrmcd == 3 || stopped_at_start) {
    fpls = f;
    for (int i = 1; i <= n; ++i) {
      xpls(i) = x(i);
      gpls(i) = g(i);
    }
  }
  if (msgbit(msg, 8) == 0 && level >= 1) result(nr, n, xpls_, fpls, gpls_, a_, p_, itncnt, 0, ipr.summary);
  // Both are inputs reused as outputs. A caller that minimises again must set them anew, or the
  // switch bits are lost and a limit of 150 shrinks to the count just used, say 12.
  msg = 0;
  itnlim = itncnt;
}

}  // namespace vt
