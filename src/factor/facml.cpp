// Maximum likelihood factor analysis by Newton-Raphson on the uniqueness roots
// (Joreskog's method): with D = diag(h) and gamma_k, z_k the eigenvalues and
// eigenvectors of D R^-1 D, the criterion is
//   F = sum over the n - m largest gamma of (1/gamma + ln gamma - 1),
// minimised with exact second derivatives, falling back to an approximation,
// with step halving. The loadings follow from the eigenvectors of L' D^2 L
// (R^-1 = L L') that belong to the m smallest eigenvalues.
#include "factor/facml.h"

#include <algorithm>
#include <cmath>

#include "core/io.h"
#include "numeric/decomp.h"
#include "numeric/matrix.h"
#include "numeric/probfun.h"

namespace vt {

namespace {

void failure(int unit, const char* format) { wfmt(unit, format); }

}  // namespace

facml_status facml(double* Rinv, int n, int m, double* h, double* V, int maxit, double* C,
                   const facml_work& w, double ncases, int& iterations, float crit, int unit,
                   double& F) {
  const bool printing = unit > 0;
  if (!printing) unit = -unit;
  if (printing)
    wfmt(unit,
         "(/' ITERATION FOR MAXIMUM LIKELIHOOD'/1X,32('-')/"
         "' ITERATION   MAXIMUM CHANGE IN    LIKELIHOOD CRITERION      NUMBER OF'/"
         "'  NUMBER      SQRT(UNIQUENESS)      TO BE MINIMIZED       STEP HALVINGS'/)");
  const long N = n;
  const int nv = n * (n + 1) / 2;
  auto R = [&](int i, int j) { return Rinv[idsymm(i, j) - 1]; };
  auto A = [&](int i, int j) -> double& { return w.A[idsymm(i, j) - 1]; };
  auto Z = [&](int i, int k) -> double& { return w.Z[(k - 1) * N + (i - 1)]; };
  auto G = [&](int k) -> double& { return w.gam[k - 1]; };
  const int top = n - m;  // eigenvalues in the criterion

  iterations = 0;
  int halvings = 0;
  double F0 = f32(1.0e36);
  double delta = 0.0;
  char isym = ' ';
  F = 0.0;
  for (int i = 0; i < n; ++i) w.s[i] = 0.0;

  // The criterion at h; false with the status set on failure.
  facml_status status = facml_status::converged;
  auto criterion = [&]() {
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) A(i, j) = h[i - 1] * R(i, j) * h[j - 1];
    int ierr = 0;
    eigsym(n, n, nv, w.A, w.gam, 1, w.Z, w.fv1, w.fv2, ierr);
    if (ierr != 0) {
      status = facml_status::eigen_failed;
      failure(unit, "(/' ***  ERROR  *** IN EIGENANALYSIS.  COMPUTATION CANNOT PROCEED.'/)");
      return false;
    }
    F = 0.0;
    for (int k = 1; k <= top; ++k) {
      if (!(G(k) > 0.0)) {
        status = facml_status::too_many_or_equal;
        failure(unit,
                "(/' ***  ERROR  *** UNABLE TO PERFORM MAXIMUM LIKELIHOOD ANALYSIS PROBABLY DUE TO'/17X,"
                "'REQUESTING TOO MANY FACTORS.'/)");
        return false;
      }
      F += 1.0 / G(k) + std::log(G(k)) - 1.0;
    }
    return true;
  };

  // The Newton system in A (order n) with the gradient in its extra row.
  // exact: the second derivatives; otherwise their approximation.
  auto build = [&](bool exact) {
    const int len = (n + 1) * (n + 2) / 2;
    std::fill(w.A, w.A + len, 0.0);
    double* b = w.A + nv;  // row n + 1
    for (int k = 1; k <= top; ++k) {
      const double gk = G(k);
      for (int i = 1; i <= n; ++i) {
        double t = 0.0;
        for (int j = 1; j <= n; ++j) t += R(i, j) * h[j - 1] * Z(j, k);
        w.g[i - 1] = 2.0 / gk * t;
      }
      for (int i = 1; i <= n; ++i) b[i - 1] += Z(i, k) * w.g[i - 1] * (1.0 - 1.0 / gk);
      if (exact) {
        for (int d = n; d >= top + 1; --d) {
          if (G(d) == gk) {
            status = facml_status::too_many_or_equal;
            failure(unit,
                    "(/' ***  ERROR  *** UNABLE TO PERFORM MAXIMUM LIKELIHOOD ANALYSIS PROBABLY DUE TO'/17X,"
                    "'EQUAL EIGENVALUES.'/)");
            return false;
          }
          const double c = (G(d) + gk - 2.0) / (gk - G(d));
          for (int i = 1; i <= n; ++i) {
            const double qi = Z(i, d) * w.g[i - 1];
            for (int j = 1; j <= i; ++j) A(i, j) += c * qi * Z(j, d) * w.g[j - 1];
          }
        }
        for (int i = 1; i <= n; ++i) A(i, i) -= 0.5 * w.g[i - 1] * w.g[i - 1] * (1.0 - 3.0 / gk);
      } else {
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= i; ++j) A(i, j) += w.g[i - 1] * w.g[j - 1];
      }
    }
    if (!exact)
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) {
          double zz = 0.0;
          for (int k = 1; k <= top; ++k) zz += Z(i, k) * Z(j, k);
          A(i, j) *= zz;
        }
    return true;
  };

  bool stepped = false;  // h has moved since F was formed
  for (;;) {
    if (!criterion()) return status;
    stepped = false;
    if (halvings == 0 && std::fabs(F - F0) < f32(1.0e-8) * std::max({F, F0, 1.0})) break;
    if (F < f32(1.001) * F0 || halvings >= 10) {
      if (halvings >= 10 && !(F < f32(1.001) * F0) && printing)
        wfmt(unit, "(/' *** WARNING *** MORE THAN TEN STEP HALVINGS IN MAXIMUM LIKELIHOOD ESTIMATION'/)");
      F0 = F;
      if (printing) {
        if (iterations == 0)
          wfmt(unit, "(31X,F22.6)", F);
        else
          wfmt(unit, "(1X,I6,1X,A1,2F22.6,I15)", iterations, std::string(1, isym), delta, F, halvings);
      }
      halvings = 0;
      for (long e = 0; e < N * N; ++e)
        if (std::fabs(w.Z[e]) < 1.0e-8) w.Z[e] = 0.0;
      bool exact = true;
      int ier = 0;
      if (!build(true)) return status;
      dsolv(w.A, w.fv1, w.fv2, 1.0e-8f, 2, ier, n);
      if (ier != 0) {
        exact = false;
        build(false);
        dsolv(w.A, w.fv1, w.fv2, 1.0e-8f, 2, ier, n);
        if (ier != 0) {
          failure(unit,
                  "(/' ***  ERROR  *** MAXIMUM LIKELIHOOD ESTIMATION FAILED BECAUSE THE MATRIX OF'/17X,"
                  "'APPROXIMATE SECOND DERIVATIVES IS NOT POSITIVE DEFINITE.'/)");
          return facml_status::not_pd;
        }
      }
      isym = exact ? ' ' : '*';
      delta = 0.0;
      for (int i = 0; i < n; ++i) {
        w.s[i] = w.A[nv + i];
        delta = std::max(delta, std::fabs(w.s[i]));
        h[i] -= w.s[i];
      }
      stepped = true;
      ++iterations;
      if (static_cast<float>(delta) < crit && exact) break;
      if (iterations >= maxit) {
        status = facml_status::iteration_limit;
        break;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        w.s[i] /= 2.0;
        h[i] += w.s[i];
      }
      delta /= 2.0;
      ++halvings;
    }
  }

  // The loop leaves after a step (small, or the last one allowed) with F of
  // the point before it: the chi-square is that of the uniquenesses the
  // loadings below are built from.
  if (stepped && !criterion()) return status;

  // Final stage: the Cholesky factor of R^-1, the chi-square, the loadings.
  int ier = 0;
  dsolv(Rinv, w.fv1, w.fv2, 0.0f, 3, ier, n);
  if (printing) wfmt(unit, "(1X,I6,1X,A1,F22.6)", iterations, std::string(1, isym), delta);
  const double chi = static_cast<double>(static_cast<float>(ncases)) * F;
  int df = ((n - m) * (n - m) - n - m) / 2;
  if (df < 1) df = 0;
  double p = 0.0;
  sa01ad(chi, df, p);
  if (printing) {
    wfmt(unit, "(/' GOODNESS-OF-FIT CHI-SQUARE =',F10.3,'  D.F. =',I4,'  P-VALUE =',F6.3)", chi, df, p);
    wfmt(unit, "(' (THE CHI-SQUARE IS THE NUMBER OF CASES TIMES THE CRITERION, WITHOUT BARTLETT''S CORRECTION.)')");
  }
  auto L = [&](int i, int j) { return Rinv[idsymm(i, j) - 1]; };  // lower triangle, i >= j
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double t = 0.0;
      for (int k = i; k <= n; ++k) t += L(k, i) * h[k - 1] * h[k - 1] * L(k, j);
      A(i, j) = t;
    }
  int ierr = 0;
  eigsym(n, n, nv, w.A, w.gam, 1, w.Z, w.fv1, w.fv2, ierr);
  if (ierr != 0) {
    failure(unit, "(/' ***  ERROR  *** IN EIGENANALYSIS.  COMPUTATION CANNOT PROCEED.'/)");
    return facml_status::eigen_failed;
  }
  auto Vij = [&](int i, int j) -> double& { return V[(j - 1) * N + (i - 1)]; };
  for (int f = 1; f <= m; ++f)
    for (int i = 1; i <= n; ++i) {
      const double z = Z(i, n + 1 - f);
      Vij(i, f) = std::fabs(z) <= 1.0e-8 ? 0.0 : z;
    }
  if (printing)
    wfmt(unit, "(//' APPROXIMATE DERIVATIVE USED IF AN ASTERISK APPEARS AFTER THE ITERATION NUMBER.'//"
               "' CANONICAL CORRELATIONS'/1X,22('-')/)");
  for (int f = 1; f <= m; ++f) {
    const double t = 1.0 - G(n + 1 - f);
    if (!(t > 0.0)) {
      failure(unit,
              "(/' ***  ERROR  *** MAXIMUM LIKELIHOOD ESTIMATION FAILED BECAUSE AN EIGENVALUE'/17X,"
              "'EXCEEDED ONE.'/)");
      return facml_status::eigen_above_one;
    }
    const double rho = std::sqrt(t);
    if (printing) wfmt(unit, "(1X,F22.4)", rho);
    // Solve L' v = rho z from the last variable up.
    for (int i = n; i >= 1; --i) {
      double t2 = rho * Vij(i, f);
      for (int k = i + 1; k <= n; ++k) t2 -= L(k, i) * Vij(k, f);
      Vij(i, f) = t2 / L(i, i);
    }
  }
  for (int i = 1; i <= n; ++i) {
    double c = 0.0;
    for (int f = 1; f <= m; ++f) c += Vij(i, f) * Vij(i, f);
    C[i - 1] = c;
  }
  return status;
}

}  // namespace vt
