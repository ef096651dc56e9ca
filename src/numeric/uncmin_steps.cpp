// Minimiser global steps: backtracking line search, double dogleg and
// More-Hebdon hook step, with the trust-region update that judges them.
#include <algorithm>
#include <cmath>
#include <span>

#include "numeric/uncmin.h"
#include "numeric/uncmin_detail.h"

namespace vt {
using unc::m1;
using unc::tr_real;
using unc::tr_text;
using unc::tr_vec;
using unc::v1;

namespace {

// Scaled length sqrt(sum (sx(i) v(i))^2).
double scaled_len(int n, const double* sx, const double* v) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += (sx[i] * v[i]) * (sx[i] * v[i]);
  return std::sqrt(s);
}

// alpha = |D^-1 g|^2 and beta = |L' D^-2 g|^2: the Cauchy step along the scaled
// steepest descent has length alpha^1.5 / beta.
void cauchy_terms(int nr, int n, const double* g_, const double* a_, const double* sx_,
                  double& alpha, double& beta) {
  auto g = v1(g_);
  auto a = m1(a_, nr);
  auto sx = v1(sx_);
  alpha = 0.0;
  for (int i = 1; i <= n; ++i) alpha += g(i) * g(i) / (sx(i) * sx(i));
  beta = 0.0;
  for (int i = 1; i <= n; ++i) {
    double tmp = 0.0;
    // Reads a on and below its diagonal, so a must still hold the Cholesky factor there when this
    // runs; row i of L' is column i of the stored triangle.
    for (int j = i; j <= n; ++j) tmp += a(j, i) * g(j) / (sx(j) * sx(j));
    beta += tmp * tmp;
  }
}

}  // namespace

// Backtracks along p from x, starting with the whole step, until f has dropped enough. iretcd is 2
// while searching, 0 when xpls is accepted and 1 when the step has become too short; in that last
// case xpls and fpls still hold the failed trial. p itself is overwritten when it exceeds stepmx.
void lnsrch(int n, const double* x_, double f, const double* g_, double* p_, double* xpls_,
            double& fpls, const UncFcn& fcn, bool& mxtake, int& iretcd, double stepmx,
            double steptl, const double* sx_, int level, const UncOut& ipr) {
  auto x = v1(x_);
  auto p = v1(p_);
  auto xpls = v1(xpls_);
  auto sx = v1(sx_);
  const bool tr = level >= 2;
  mxtake = false;
  iretcd = 2;
  if (tr) {
    tr_text(ipr, "0lnsrch    newton step (p)");
    tr_vec(ipr, "lnsrch", n, p_);
  }
  double sln = scaled_len(n, sx_, p_);
  if (sln > stepmx) {
    // Newton step longer than allowed: shorten it to stepmx.
    sclmul(n, stepmx / sln, p_, p_);
    sln = stepmx;
    if (tr) {
      tr_text(ipr, " lnsrch      reduced newton step");
      tr_vec(ipr, "lnsrch", n, p_);
    }
  }
  // Taken after any shortening, so the slope belongs to the p actually searched. The decrease test
  // and the interpolation below rely on it being negative, that is, on p pointing downhill.
  double slp = r8vec_dot(n, g_, p_);
  double rln = 0.0;
  for (int i = 1; i <= n; ++i)
    rln = std::max(rln, std::fabs(p(i)) / std::max(std::fabs(x(i)), 1.0 / sx(i)));
  // rln is the largest relative change of a component at the full step, with 1/sx(i) as the floor
  // for components near zero. Dividing steptl by it gives the factor at which that change is just
  // steptl: steptl = 1e-6 and rln = 0.5 give 2e-6.
  double rmnlmb = steptl / rln;
  double almbda = 1.0;
  if (tr) {
    tr_real(ipr, " lnsrch    newton length =", sln);
    tr_real(ipr, " lnsrch    slp =          ", slp);
    tr_real(ipr, " lnsrch    rmnlmb   =     ", rmnlmb);
  }
  double plmbda = 0.0;
  double pfpls = 0.0;
  while (iretcd == 2) {
    for (int i = 1; i <= n; ++i) xpls(i) = x(i) + almbda * p(i);
    fcn(n, xpls_, fpls);
    if (tr) {
      tr_real(ipr, " lnsrch    almbda=", almbda);
      tr_text(ipr, " lnsrch    new iterate (xpls)");
      tr_vec(ipr, "lnsrch", n, xpls_);
      tr_real(ipr, " lnsrch    f(xpls)=", fpls);
    }
    // Asks for at least 1e-4 of the drop the slope promises, not just any decrease. An fpls that
    // is not a number fails the comparison and leads to another backtrack.
    if (fpls <= f + slp * 1.0e-4 * almbda) {
      iretcd = 0;
      // mxtake reports a step that was both uncut and practically as long as stepmx; a backtracked
      // step does not count.
      if (almbda == 1.0 && sln > stepmx * 0.99) mxtake = true;
      break;
    }
    if (almbda < rmnlmb) {
      iretcd = 1;  // no satisfactory point sufficiently distinct from x
      break;
    }
    // With f = 10, slp = -4 and fpls = 12 the first backtrack gives 4 / ((12 - 10 + 4) * 2) = 1/3.
    // Since the decrease test has just failed, this formula cannot give much more than one half.
    double tlmbda;
    if (almbda == 1.0) {
      // First backtrack: minimiser of the quadratic through f, slp and fpls.
      tlmbda = -slp / ((fpls - f - slp) * 2.0);
    } else {
      // Later: minimiser of the cubic through the last two trial values.
      double t1 = fpls - f - almbda * slp;
      // t1 and t2 are what the two trial values add to the straight line f + lambda * slp.
      // Dividing each by its squared factor leaves a3 * lambda + b, from which the next lines
      // solve for the cubic and quadratic coefficients.
      double t2 = pfpls - f - plmbda * slp;
      double t3 = 1.0 / (almbda - plmbda);
      double a3 = t3 * (t1 / (almbda * almbda) - t2 / (plmbda * plmbda));
      double b = t3 * (t2 * almbda / (plmbda * plmbda) - t1 * plmbda / (almbda * almbda));
      double disc = b * b - 3.0 * a3 * slp;
      double sgn = a3 < 0.0 ? -1.0 : 1.0;
      // Both branches pick the root where the cubic has its minimum, not its maximum. With a
      // negative slope, disc > b * b means a3 is positive; otherwise sgn turns the sign so that
      // the square root is again added.
      if (disc > b * b)
        tlmbda = (-b + sgn * std::sqrt(disc)) / (3.0 * a3);
      else
        tlmbda = (-b - sgn * std::sqrt(disc)) / (3.0 * a3);
      if (tlmbda > almbda * 0.5) tlmbda = almbda * 0.5;
    }
    // The trial pair is saved before almbda changes, because the next cubic needs two distinct
    // factors and divides by their difference.
    plmbda = almbda;
    pfpls = fpls;
    // A factor below a tenth, or one that is not a number (the function gave no
    // number at the trial point), becomes a tenth, so the search always shrinks.
    if (!(tlmbda >= almbda * 0.1))
      almbda *= 0.1;
    else
      almbda = tlmbda;
  }
}

// Sets sc to the double dogleg step for the radius dlt. The path runs from x to the Cauchy point,
// on to eta times the Newton step, then to the Newton step p. The first call of an iteration fills
// ssd, v, cln and eta; later calls with another dlt reuse them, so the caller must keep them
// unchanged in between.
void dogstp(int nr, int n, const double* g_, const double* a_, const double* p_,
            const double* sx_, double rnwtln, double& dlt, bool& nwtake, bool& fstdog,
            double* ssd_, double* v_, double& cln, double& eta, double* sc_, double stepmx,
            int level, const UncOut& ipr) {
  auto g = v1(g_);
  auto p = v1(p_);
  auto sx = v1(sx_);
  auto ssd = v1(ssd_);
  auto v = v1(v_);
  auto sc = v1(sc_);
  const bool tr = level >= 2;
  if (rnwtln <= dlt) {
    nwtake = true;
    for (int i = 1; i <= n; ++i) sc(i) = p(i);
    // The radius shrinks to the Newton length, so a later halving or doubling starts from the step
    // really taken.
    dlt = rnwtln;
    if (tr) tr_text(ipr, "0dogstp    take newton step");
  } else {
    nwtake = false;
    if (fstdog) {
      // Cauchy point and the double dogleg point, once per step.
      fstdog = false;
      double alpha = 0.0;
      double beta = 0.0;
      cauchy_terms(nr, n, g_, a_, sx_, alpha, beta);
      // ssd and v are kept in scaled variables, where lengths compare directly with dlt; hence the
      // division by sx(i) when they are turned into sc.
      for (int i = 1; i <= n; ++i) ssd(i) = -(alpha / beta) * g(i) / sx(i);
      cln = alpha * std::sqrt(alpha) / beta;
      // The dot product of g and p is negative for a descent step, so the fraction is positive and
      // eta exceeds 0.2. With alpha = 4, beta = 8 and a product of -4, eta is 0.2 + 12.8 / 32 =
      // 0.6.
      eta = 0.2 + (0.8 * alpha * alpha) / (-beta * r8vec_dot(n, g_, p_));
      for (int i = 1; i <= n; ++i) v(i) = eta * sx(i) * p(i) - ssd(i);
      // A radius of -1 means none was given. It must be replaced here, before the tests below
      // compare lengths with it.
      if (dlt == -1.0) dlt = std::min(cln, stepmx);
      if (tr) {
        tr_real(ipr, " dogstp    alpha =", alpha);
        tr_real(ipr, " dogstp    beta  =", beta);
        tr_real(ipr, " dogstp    cln   =", cln);
        tr_real(ipr, " dogstp    eta   =", eta);
        tr_text(ipr, " dogstp    cauchy step (ssd)");
        tr_vec(ipr, "dogstp", n, ssd_);
        tr_text(ipr, " dogstp    v");
        tr_vec(ipr, "dogstp", n, v_);
      }
    }
    // The far end of the path is tested first. With rnwtln = 10, eta = 0.6 and dlt = 8, the point
    // at length 6 lies inside the radius, so sc is 0.8 p with length 8.
    if (eta * rnwtln <= dlt) {
      for (int i = 1; i <= n; ++i) sc(i) = (dlt / rnwtln) * p(i);
      if (tr) tr_text(ipr, "0dogstp    take partial step in newton direction");
    } else if (cln >= dlt) {
      for (int i = 1; i <= n; ++i) sc(i) = (dlt / cln) * ssd(i) / sx(i);
      if (tr) tr_text(ipr, "0dogstp    take step in steepest descent direction");
    } else {
      // Point on the segment from the Cauchy point towards eta * Newton at scaled length dlt.
      double dot1 = r8vec_dot(n, v_, ssd_);
      double dot2 = r8vec_dot(n, v_, v_);
      // Here cln < dlt, so the square root exceeds |dot1| and alam is positive. For ssd = (3, 0),
      // v = (0, 8) and dlt = 5, alam = sqrt(64 * 16) / 64 = 0.5, and the scaled step (3, 4) has
      // length 5.
      double alam = (-dot1 + std::sqrt(dot1 * dot1 - dot2 * (cln * cln - dlt * dlt))) / dot2;
      for (int i = 1; i <= n; ++i) sc(i) = (ssd(i) + alam * v(i)) / sx(i);
      if (tr) tr_text(ipr, "0dogstp    take convex combination step");
    }
  }
  if (tr) {
    emit(ipr.trace, "(' dogstp    fstdog=',L1)", Lg{fstdog});
    emit(ipr.trace, "(' dogstp    nwtake=',L1)", Lg{nwtake});
    tr_real(ipr, " dogstp    rnwtln=", rnwtln);
    tr_real(ipr, " dogstp    dlt   =", dlt);
    tr_text(ipr, " dogstp    current step (sc)");
    tr_vec(ipr, "dogstp", n, sc_);
  }
}

// Alternates dogstp, which proposes a step for the current radius, with tregup, which tries it and
// changes the radius, until iretcd falls to 0 or 1. wrk1 and wrk2 carry the dogleg vectors between
// passes, and wrk3 holds the point saved before a doubling.
void dogdrv(int nr, int n, const double* x, double f, const double* g, const double* a,
            const double* p, double* xpls, double& fpls, const UncFcn& fcn, const double* sx,
            double stepmx, double steptl, double& dlt, int& iretcd, bool& mxtake, double* sc,
            double* wrk1, double* wrk2, double* wrk3, int level, const UncOut& ipr) {
  iretcd = 4;
  // Set afresh for each iterate, since the Cauchy data depend on g and a.
  bool fstdog = true;
  bool nwtake = false;
  double cln = 0.0;
  double eta = 0.0;
  double fplsp = 0.0;
  double rnwtln = scaled_len(n, sx, p);
  if (level >= 2) tr_real(ipr, "0dogdrv    rnwtln=", rnwtln);
  do {
    dogstp(nr, n, g, a, p, sx, rnwtln, dlt, nwtake, fstdog, wrk1, wrk2, cln, eta, sc, stepmx,
           level, ipr);
    // Method 2 tells tregup that a holds the factor L, so no separate diagonal is passed.
    tregup(nr, n, x, f, g, a, fcn, sc, sx, nwtake, stepmx, steptl, dlt, iretcd, wrk3, fplsp,
           xpls, fpls, mxtake, level, ipr, 2, nullptr);
  } while (iretcd > 1);
}

void hookst(int nr, int n, const double* g_, double* a_, const double* udiag_, const double* p_,
            const double* sx_, double rnwtln, double& dlt, double& amu, double dltp, double& phi,
            double& phip0, double& phip, bool& fstime, double* sc_, bool& nwtake, double* wrk0_,
            double epsm, int level, const UncOut& ipr) {
  auto g = v1(g_);
  auto a = m1(a_, nr);
  auto udiag = v1(udiag_);
  auto p = v1(p_);
  auto sx = v1(sx_);
  auto sc = v1(sc_);
  auto wrk0 = v1(wrk0_);
  const bool tr = level >= 2;
  const double hi = 1.5;
  const double alo = 0.75;
  // A Newton step up to half as long again as the radius is taken whole: dlt = 2 admits a length
  // of 2.8 and stays 2, while a length of 1.2 lowers dlt to 1.2.
  if (rnwtln <= hi * dlt) {
    nwtake = true;
    for (int i = 1; i <= n; ++i) sc(i) = p(i);
    dlt = std::min(dlt, rnwtln);
    amu = 0.0;
    if (tr) tr_text(ipr, "0hookst    take newton step");
    return;
  }
  nwtake = false;
  if (tr) tr_text(ipr, "0hookst    newton step not taken");
  // phi, phip and dltp still describe the last trial step here, so this must come before phi is
  // reassigned. An amu of zero skips it, which is why those values need not be set on the first
  // iteration.
  if (amu > 0.0) {
    // Carry the Levenberg parameter over from the previous step to the new radius.
    amu = amu - (phi + dltp) * ((dltp - dlt) + phi) / (dlt * phip);
    if (tr) tr_real(ipr, " hookst    amu   =", amu);
  }
  phi = rnwtln - dlt;
  if (fstime) {
    // phi'(0) from the unshifted factor, once per step.
    for (int i = 1; i <= n; ++i) wrk0(i) = sx(i) * sx(i) * p(i);
    // Needs the factor of H itself, which the loop below overwrites; therefore phip0 is stored and
    // reused when the radius changes within the same iteration.
    forslv(nr, n, a_, wrk0_, wrk0_);
    double nrm = r8vec_norm_l2(n, wrk0_);
    phip0 = -(nrm * nrm) / rnwtln;
    fstime = false;
  }
  phip = phip0;
  // amulo and amuup bracket the wanted amu: a Newton step on phi from amu = 0 gives the lower end,
  // and the scaled gradient length over dlt the upper. A gradient length of 6 and dlt = 2 give
  // amuup = 3.
  double amulo = -phi / phip;
  double amuup = 0.0;
  for (int i = 1; i <= n; ++i) amuup += g(i) * g(i) / (sx(i) * sx(i));
  amuup = std::sqrt(amuup) / dlt;
  if (tr) {
    tr_real(ipr, " hookst    amu   =", amu);
    tr_real(ipr, " hookst    phi   =", phi);
    tr_real(ipr, " hookst    phip  =", phip);
    tr_real(ipr, " hookst    amulo =", amulo);
    tr_real(ipr, " hookst    amuup =", amuup);
  }
  for (;;) {
    if (tr) tr_text(ipr, "0hookst    find new amu");
    // Also catches the starting value zero, as amulo is positive at first. With amulo = 0.04 and
    // amuup = 4 the restart is their geometric mean 0.4, well above the floor of 0.004.
    if (amu < amulo || amu > amuup) {
      amu = std::max(std::sqrt(amulo * amuup), amuup * 1.0e-3);
      if (tr) tr_real(ipr, " hookst    amu   =", amu);
    }
    // Factor H + amu D^2 in the lower triangle; H stays in udiag and the upper triangle.
    for (int j = 1; j <= n; ++j) {
      a(j, j) = udiag(j) + amu * sx(j) * sx(j);
      for (int i = j + 1; i <= n; ++i) a(i, j) = a(j, i);
    }
    double addmax = 0.0;
    // A diagmx of zero makes the pivot threshold in choldc zero, so nonnegative pivots are used as
    // they are.
    choldc(nr, n, a_, 0.0, std::sqrt(epsm), addmax);
    for (int i = 1; i <= n; ++i) wrk0(i) = -g(i);
    lltslv(nr, n, a_, sc_, wrk0_);
    if (tr) {
      tr_text(ipr, " hookst    current step (sc)");
      tr_vec(ipr, "hookst", n, sc_);
    }
    double stepln = scaled_len(n, sx_, sc_);
    phi = stepln - dlt;
    for (int i = 1; i <= n; ++i) wrk0(i) = sx(i) * sx(i) * sc(i);
    forslv(nr, n, a_, wrk0_, wrk0_);
    double nrm = r8vec_norm_l2(n, wrk0_);
    phip = -(nrm * nrm) / stepln;
    if (tr) {
      tr_real(ipr, " hookst    dlt   =", dlt);
      tr_real(ipr, " hookst    stepln=", stepln);
      tr_real(ipr, " hookst    phi   =", phi);
      tr_real(ipr, " hookst    phip  =", phip);
    }
    // The second test ends the loop when the bracket has closed, even if the length is still
    // outside the band. phi and phip stay set for the next call.
    if ((alo * dlt <= stepln && stepln <= hi * dlt) || amuup - amulo <= 0.0) {
      if (tr) tr_text(ipr, " hookst    sc is acceptable");
      return;
    }
    amulo = std::max(amulo, amu - phi / phip);
    // A step shorter than dlt means amu is too large, so it becomes the new upper end.
    if (phi < 0.0) amuup = std::min(amuup, amu);
    // A Newton correction enlarged by stepln / dlt. With amu = 1, stepln = 6, dlt = 2, phi = 4 and
    // phip = -8 the result is 1 + 24/16 = 2.5, where the plain correction would give 1.5. The
    // bracket test at the top of the loop corrects an overshoot.
    amu = amu - (stepln * phi) / (dlt * phip);
    if (tr) {
      tr_text(ipr, " hookst    sc is not acceptable");
      tr_real(ipr, " hookst    amu   =", amu);
      tr_real(ipr, " hookst    amulo =", amulo);
      tr_real(ipr, " hookst    amuup =", amuup);
    }
  }
}

// Alternates hookst and tregup until iretcd falls to 0 or 1. amu, dltp, phi and phip are passed by
// reference because the next iteration starts its search from them; the caller must preserve them
// between calls.
void hookdr(int nr, int n, const double* x, double f, const double* g, double* a,
            const double* udiag, const double* p, double* xpls, double& fpls, const UncFcn& fcn,
            const double* sx, double stepmx, double steptl, double& dlt, int& iretcd,
            bool& mxtake, double& amu, double& dltp, double& phi, double& phip0, double& phip,
            double* sc, double* xplsp, double* wrk0, double epsm, int itncnt, int level,
            const UncOut& ipr) {
  const bool tr = level >= 2;
  iretcd = 4;
  bool fstime = true;
  bool nwtake = false;
  double fplsp = 0.0;
  double rnwtln = scaled_len(n, sx, p);
  if (tr) tr_real(ipr, "0hookdr    rnwtln=", rnwtln);
  if (itncnt == 1) {
    amu = 0.0;
    if (dlt == -1.0) {
      // No radius given: start from the length of the Cauchy step.
      double alpha = 0.0;
      double beta = 0.0;
      // Must run before hookst, while the lower triangle still holds the factor of H.
      cauchy_terms(nr, n, g, a, sx, alpha, beta);
      dlt = alpha * std::sqrt(alpha) / beta;
      dlt = std::min(dlt, stepmx);
      if (tr) {
        tr_text(ipr, " hookdr    initial trust region not given.  compute cauchy step.");
        tr_real(ipr, " hookdr    alpha =", alpha);
        tr_real(ipr, " hookdr    beta  =", beta);
        tr_real(ipr, " hookdr    dlt   =", dlt);
      }
    }
  }
  do {
    hookst(nr, n, g, a, udiag, p, sx, rnwtln, dlt, amu, dltp, phi, phip0, phip, fstime, sc,
           nwtake, wrk0, epsm, level, ipr);
    // Records the radius that hookst worked with before tregup changes dlt; hookst needs both to
    // carry amu over.
    dltp = dlt;
    tregup(nr, n, x, f, g, a, fcn, sc, sx, nwtake, stepmx, steptl, dlt, iretcd, xplsp, fplsp,
           xpls, fpls, mxtake, level, ipr, 3, udiag);
  } while (iretcd > 1);
}

// Tries x + sc and decides what follows. On entry iretcd is 4 for the first trial, 2 after a
// reduced radius and 3 after a doubled one. On return 0 accepts xpls, 1 gives up, and 2 or 3 asks
// the caller for another step with the new dlt. xplsp and fplsp must survive between calls, since
// they hold the good point found before a doubling.
void tregup(int nr, int n, const double* x_, double f, const double* g_, const double* a_,
            const UncFcn& fcn, const double* sc_, const double* sx_, bool nwtake, double stepmx,
            double steptl, double& dlt, int& iretcd, double* xplsp_, double& fplsp,
            double* xpls_, double& fpls, bool& mxtake, int level, const UncOut& ipr, int method,
            const double* udiag_) {
  auto x = v1(x_);
  auto a = m1(a_, nr);
  auto sc = v1(sc_);
  auto sx = v1(sx_);
  auto xplsp = v1(xplsp_);
  auto xpls = v1(xpls_);
  const bool tr = level >= 2;
  mxtake = false;
  for (int i = 1; i <= n; ++i) xpls(i) = x(i) + sc(i);
  fcn(n, xpls_, fpls);
  double dltf = fpls - f;
  double slp = r8vec_dot(n, g_, sc_);
  if (iretcd == 4) fplsp = 0.0;
  if (tr) {
    emit(ipr.trace, "(' tregup    iretcd=',I5)", iretcd);
    tr_real(ipr, " tregup    fpls  =", fpls);
    tr_real(ipr, " tregup    fplsp =", fplsp);
    tr_real(ipr, " tregup    dltf  =", dltf);
    tr_real(ipr, " tregup    slp   =", slp);
  }
  // Tested before the general failure case, because after a doubling there is already an
  // acceptable point to fall back on and no need to shrink further.
  if (iretcd == 3 && (fpls >= fplsp || dltf > 1.0e-4 * slp)) {
    // The doubled radius did worse: go back to the saved point.
    iretcd = 0;
    for (int i = 1; i <= n; ++i) xpls(i) = xplsp(i);
    fpls = fplsp;
    dlt = dlt * 0.5;
    if (tr) tr_text(ipr, "0tregup    reset xpls to xplsp. terminate global step");
  } else if (dltf > 1.0e-4 * slp) {
    if (tr) tr_text(ipr, "0tregup    fpls too large.");
    double rln = 0.0;
    for (int i = 1; i <= n; ++i)
      rln = std::max(rln, std::fabs(sc(i)) / std::max(std::fabs(xpls(i)), 1.0 / sx(i)));
    if (tr) tr_real(ipr, " tregup    rln   =", rln);
    // The step no longer changes any component by a relative amount of steptl, so a smaller radius
    // would be pointless.
    if (rln < steptl) {
      iretcd = 1;
      if (tr)
        tr_text(ipr,
                " tregup    cannot find satisfactory xpls distinct from x.  terminate global "
                "step.");
    } else {
      iretcd = 2;
      // Shrinks the radius by the minimiser of a quadratic along sc, as the first backtrack in
      // lnsrch does. With slp = -4, dltf = 2 and dlt = 2 it gives 8 / 12 = 0.67; the next
      // assignment keeps at least a tenth of the old radius, here 0.2.
      double dltmp = -slp * dlt / ((dltf - slp) * 2.0);
      if (tr) tr_real(ipr, " tregup    dltmp =", dltmp);
      dlt = dltmp < dlt * 0.1 ? dlt * 0.1 : dltmp;
      if (tr) tr_text(ipr, " tregup    reduce trust region. continue global step.");
    }
  } else {
    if (tr) tr_text(ipr, " tregup    fpls sufficiently small.");
    // Reduction predicted by the quadratic model.
    double q = 0.0;
    // Both branches compute q = sc' H sc. Method 2 gets it as |L' sc|^2; otherwise the lower
    // triangle may hold a shifted factor, so H is read from udiag and the upper triangle.
    if (method == 2) {
      for (int i = 1; i <= n; ++i) {
        double t = 0.0;
        for (int j = i; j <= n; ++j) t += a(j, i) * sc(j);
        q += t * t;
      }
    } else {
      auto udiag = v1(udiag_);
      for (int i = 1; i <= n; ++i) {
        q += udiag(i) * sc(i) * sc(i);
        double t = 0.0;
        for (int j = i + 1; j <= n; ++j) t += a(i, j) * sc(i) * sc(j);
        q += t * 2.0;
      }
    }
    double dltfp = slp + q / 2.0;
    if (tr) {
      tr_real(ipr, " tregup    dltfp =", dltfp);
      emit(ipr.trace, "(' tregup    nwtake=',L1)", Lg{nwtake});
    }
    // Doubling is barred after a reduction, which would send the radius back and forth, and after
    // a Newton step, which a larger radius would not lengthen. An actual change of -10 against a
    // predicted -10.5 passes, as 0.5 is within 1.
    if (iretcd != 2 && std::fabs(dltfp - dltf) <= 0.1 * std::fabs(dltf) && !nwtake &&
        dlt <= 0.99 * stepmx) {
      // The model predicts well: try a doubled radius from here.
      iretcd = 3;
      for (int i = 1; i <= n; ++i) xplsp(i) = xpls(i);
      fplsp = fpls;
      dlt = std::min(dlt * 2.0, stepmx);
      if (tr) tr_text(ipr, " tregup    double trust region.  continue global step.");
    } else {
      iretcd = 0;
      if (dlt > 0.99 * stepmx) mxtake = true;
      // Both changes are normally negative, so the comparisons read in reverse. For a predicted
      // -10, an actual -0.5 halves the radius, -8 doubles it up to stepmx, and -4 leaves it alone.
      if (dltf >= 0.1 * dltfp)
        dlt = dlt * 0.5;
      else if (dltf <= 0.75 * dltfp)
        dlt = std::min(dlt * 2.0, stepmx);
      if (tr)
        tr_text(ipr,
                " tregup    accept xpls.  choose new trust region. terminate global step.");
    }
  }
  if (tr) {
    tr_text(ipr, "0tregup    values after call to tregup");
    emit(ipr.trace, "(' tregup       iretcd=',I3)", iretcd);
    emit(ipr.trace, "(' tregup       mxtake=',L1)", Lg{mxtake});
    tr_real(ipr, " tregup       dlt   =", dlt);
    tr_real(ipr, " tregup       fpls  =", fpls);
    tr_text(ipr, " tregup       new iterate (xpls)");
    tr_vec(ipr, "tregup", n, xpls_);
  }
}

}  // namespace vt
