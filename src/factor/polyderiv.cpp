// Cell probabilities of a discretised bivariate normal and their derivatives
// (the polychoric model of Olsson, Psychometrika 1979): threshold derivatives
// phi(x) times a difference of conditional normal probabilities, correlation
// derivatives as sums of bivariate densities at the cell corners.
#include "factor/polyderiv.h"

#include <cmath>

#include "core/records.h"
#include "numeric/mvnprob.h"
#include "numeric/probfun.h"

namespace vt {

double z2(double x, double y, double r) {
  const double d = 1.0 - r * r;
  if (!(d > 0.0)) return 0.0;
  const double e = -(x * x + y * y - 2.0 * r * x * y) * 0.5 / d - 2.0 * mthcon.LSQ2PI;
  if (!(e > -machin.EXPLIM)) return 0.0;
  return std::exp(e) / std::sqrt(d);
}

void sprob(int k1, int k2, const double* tau, int ldt, double rho, double* p, int ldp, double* F) {
  const int lf = k1 + 1;
  auto f = [&](int a, int b) -> double& { return F[(b - 1) * lf + a - 1]; };
  for (int b = 1; b <= k2 + 1; ++b)
    for (int a = 1; a <= k1 + 1; ++a) {
      if (a == 1 || b == 1)
        f(a, b) = 0.0;
      else if (a == k1 + 1 && b == k2 + 1)
        f(a, b) = 1.0;
      else  // P(X <= s, Y <= t) = P(-X > -s, -Y > -t)
        f(a, b) = bivnor(-tau[a - 1], -tau[ldt + b - 1], rho);
    }
  for (int b = 1; b <= k2; ++b)
    for (int a = 1; a <= k1; ++a)
      p[(b - 1) * ldp + a - 1] = f(a + 1, b + 1) - f(a, b + 1) - f(a + 1, b) + f(a, b);
}

void sdpar(int k1, int k2, const double* tau, int ldt, double rho, double* D, int ldp) {
  const int k[2] = {k1, k2};
  const double s = std::sqrt(1.0 - rho * rho);
  auto T = [&](int v, int m) { return tau[v * ldt + m - 1]; };
  // P(other variable <= its bound q | this variable = x); the lower bound is -inf.
  auto cond = [&](int u, int q, double x) {
    if (q == 1) return 0.0;
    return alnorm((T(u, q) - rho * x) / s, 0);
  };
  const int npar = k1 + k2 - 1;
  for (int b = 1; b <= k2; ++b)
    for (int a = 1; a <= k1; ++a) {
      auto d = [&](int l) -> double& { return D[((l - 1) * ldp + b - 1) * ldp + a - 1]; };
      const int c[2] = {a, b};
      int l = 0;
      for (int v = 0; v < 2; ++v) {
        const int u = 1 - v;
        for (int m = 2; m <= k[v]; ++m) {
          ++l;
          double val = 0.0;
          if (m == c[v] || m == c[v] + 1) {
            const double x = T(v, m);
            const double diff = cond(u, c[u] + 1, x) - cond(u, c[u], x);
            val = sdnor(x) * (m == c[v] ? -diff : diff);
          }
          d(l) = val;
        }
      }
      // dF(i, j)/drho = phi2 at the corner, except at the constant corners.
      double dr = 0.0;
      for (int si = 0; si < 2; ++si)
        for (int ti = 0; ti < 2; ++ti) {
          const int ia = a + si, ib = b + ti;
          if (ia == 1 || ib == 1 || (ia == k1 + 1 && ib == k2 + 1)) continue;
          const double sign = ((si + ti) % 2 == 0) ? 1.0 : -1.0;
          dr += sign * z2(T(0, ia), T(1, ib), rho);
        }
      d(npar) = dr;
    }
}

}  // namespace vt
