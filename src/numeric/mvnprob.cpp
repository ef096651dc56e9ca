// Multivariate normal rectangle probabilities. One and two dimensions are
// computed directly (normal tail areas and the bivariate orthant function from
// Owen's T function). From three dimensions on the vector is written as X = U Z
// with U upper triangular (the correlation matrix factored from the last row
// up) and Z independent standard normals: the outer components Z(n), ..., Z(3)
// are integrated by nested adaptive Gauss-Kronrod quadrature, and for fixed
// Z(3..n) the first two components are a bivariate normal whose rectangle
// probability comes from the orthant function.
#include "numeric/mvnprob.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/constants.h"
#include "numeric/probfun.h"

namespace vt {

namespace {

constexpr double kEpsMin = 1e-8;    // smallest error bound accepted
constexpr double kTruncMax = 12.5;  // largest truncation point
constexpr double kPivotTol = 5e-8;  // pivot test of the factorisation
constexpr int kMaxDepth = 35;       // subdivision limit of the quadrature
// Error allowed for one bivariate rectangle probability in the bound of the
// quadrature: four orthant values (the Owen series are summed to the machine
// precision, so this is a generous margin).
constexpr double kRectErr = 4e-8;
constexpr double kDetCoarse = 0.05;  // the cheaper rule needs det >= this
constexpr double kEpsCoarse = 6e-5;  // and eps above this

// Owen's T(h, a) for 0 <= a <= 1 by its power series in a. The series stops at
// the first term that no longer moves the result, T = (atan(a) - sum) / (2 pi):
// a term at most the machine precision times atan(a) (the terms decrease in
// size). The polychoric correlations find their maximum by derivatives written
// in closed form; a probability good to only 1e-9 leaves them a floor of
// about 1e-6 in the gradient, short of the maximum.
double owen_series(double h, double a) {
  const double hs = 0.5 * h * h;
  if (hs >= machin.EXPLIM) return 0.0;  // T is below exp(-hs) / 4
  const double ex = std::exp(-hs);
  const double stop = machin.EPSMAC * std::atan(a);
  double pois = ex;      // exp(-hs) hs^j / j!
  double cum = ex;       // its partial sum over 0..j
  double apow = a;       // a^(2j+1)
  double sum = 0.0;
  for (int j = 0; j < 100000; ++j) {
    double bracket = 1.0 - cum;
    double term = bracket * apow / (2 * j + 1);
    if (std::fabs(term) <= stop || std::fabs(term) <= machin.EPSMAC * std::fabs(sum)) break;
    sum += (j % 2 == 0) ? term : -term;
    pois *= hs / (j + 1);
    cum += pois;
    apow *= a * a;
  }
  return (std::atan(a) - sum) / mthcon.PI2;
}

// Owen's T(h, a): even in h, odd in a; a > 1 is reduced to 1/a.
double owen_t(double h, double a) {
  h = std::fabs(h);
  double sgn = a < 0.0 ? -1.0 : 1.0;
  a = std::fabs(a);
  if (a == 0.0) return 0.0;
  if (a <= 1.0) return sgn * owen_series(h, a);
  double ah = a * h;
  // T(h, a) + T(ah, 1/a) = (Phi(h) Q(ah) + Phi(ah) Q(h)) / 2 for h, a >= 0.
  double qh = alnorm(h, 1), qah = alnorm(ah, 1);
  double v = 0.5 * ((1.0 - qh) * qah + (1.0 - qah) * qh) - owen_series(ah, 1.0 / a);
  return sgn * v;
}

}  // namespace

double bivnor(double ah, double ak, double r) {
  const double gh = alnorm(ah, 1) / 2.0;  // halves of the upper tails
  const double gk = alnorm(ak, 1) / 2.0;
  double b;
  if (r == 0.0) {
    b = 4.0 * gh * gk;
  } else {
    double rr = 1.0 - r * r;
    if (rr < 0.0) return 0.0;
    if (rr == 0.0) {  // X = Y or X = -Y
      if (r < 0.0)
        b = (ah + ak < 0.0) ? 2.0 * (gh + gk) - 1.0 : 0.0;
      else
        b = (ah - ak < 0.0) ? 2.0 * gk : 2.0 * gh;
    } else if (ah == 0.0 && ak == 0.0) {
      b = 0.25 + std::asin(r) / mthcon.PI2;
    } else {
      // Owen: P(X > h, Y > k) = Q(h)/2 + Q(k)/2 - T(h, a_h) - T(k, a_k) - beta with
      // a_h = (k - r h)/(h s), a_k = (h - r k)/(k s), s = sqrt(1 - r^2).
      double h = -ah, k = -ak;  // as a lower orthant at (h, k)
      double s = std::sqrt(rr);
      auto sgn = [](double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); };
      double th = h == 0.0 ? 0.25 * sgn(k) : owen_t(h, (k - r * h) / (h * s));
      double tk = k == 0.0 ? 0.25 * sgn(h) : owen_t(k, (h - r * k) / (k * s));
      double beta = (h * k > 0.0 || (h * k == 0.0 && h + k >= 0.0)) ? 0.0 : 0.5;
      b = gh + gk - th - tk - beta;
    }
  }
  return std::clamp(b, 0.0, 1.0);
}

namespace {

using Tri = std::array<std::array<double, kMulnorMax + 1>, kMulnorMax + 1>;

// Factors the packed a (order n) as U U' with U upper triangular, from the last
// row up; det the determinant. False when a pivot is not above the tolerance.
bool factor_up(const double* a, int n, Tri& u, double& det) {
  auto A = [&](int i, int j) { return a[j * (j - 1) / 2 + i - 1]; };  // i <= j
  det = 1.0;
  for (int k = n; k >= 1; --k) {
    double sum = 0.0;
    for (int j = k + 1; j <= n; ++j) sum += u[k][j] * u[k][j];
    double piv = A(k, k) - sum;
    if (piv <= kPivotTol) return false;
    u[k][k] = std::sqrt(piv);
    det *= piv;
    for (int i = 1; i < k; ++i) {
      double s = A(i, k);
      for (int j = k + 1; j <= n; ++j) s -= u[i][j] * u[k][j];
      u[i][k] = s / u[k][k];
    }
  }
  return true;
}

}  // namespace

void invert(const double* a, double* ainv, double* cond, int n, double& det, int& ifault) {
  auto A = [&](int i, int j) { return a[i * (i - 1) / 2 + j - 1]; };  // j <= i
  auto C = [&](int i, int j) -> double& { return cond[(j - 1) * 5 + (i - 1)]; };
  Tri u{}, t{};
  ifault = 0;
  if (!factor_up(a, n, u, det)) {
    ifault = 4;
    return;
  }
  // T = U^-1 (upper triangular), column by column.
  for (int j = 1; j <= n; ++j) {
    t[j][j] = 1.0 / u[j][j];
    for (int i = j - 1; i >= 1; --i) {
      double s = 0.0;
      for (int l = i + 1; l <= j; ++l) s += u[i][l] * t[l][j];
      t[i][j] = -s / u[i][i];
    }
  }
  // a^-1 = T'T.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int l = 1; l <= j; ++l) s += t[l][i] * t[l][j];
      ainv[i * (i - 1) / 2 + j - 1] = s;
    }
  C(1, 1) = 1.0 / A(n, n);
  for (int q = 2; q <= n - 2; ++q) {
    int pos = 1;
    for (int r = 1; r <= q; ++r)
      for (int s = 1; s <= r; ++s) {
        int rr = n - q + r, ss = n - q + s;
        double v = 0.0;
        for (int l = std::max(rr, ss); l <= n; ++l) v += t[rr][l] * t[ss][l];
        C(q, pos++) = v;
      }
  }
}

namespace {

// Nodes and weights of the 7-point Gauss and 15-point Kronrod rules on [-1, 1]
// (the odd-indexed Kronrod nodes are the Gauss nodes; the last node is 0).
constexpr double kXgk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                            0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                            0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                            0.207784955007898467600689403773245, 0.0};
constexpr double kWgk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                            0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                            0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                            0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kWg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                           0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

// The 3-point Gauss and 7-point Kronrod pair, for well-conditioned matrices and
// modest accuracy.
constexpr double kXk7[4] = {0.9604912687080202834235071, 0.7745966692414833770358531,
                            0.4342437493468025580020715, 0.0};
constexpr double kWk7[4] = {0.1046562260264672651938239, 0.2684880898683334407285693,
                            0.4013974147759622229050518, 0.4509165386584741423451498};
constexpr double kWg3[2] = {5.0 / 9.0, 8.0 / 9.0};

// State of one integration of dimension n >= 3.
struct Integration {
  int n = 0;
  double u[kMulnorMax + 1][kMulnorMax + 1] = {};  // X = U Z
  double c[kMulnorMax + 1] = {}, d[kMulnorMax + 1] = {};  // cut intervals of X
  double z[kMulnorMax + 1] = {};  // current values of the outer Z
  double tol[kMulnorMax + 1] = {};  // error allowed at each outer level
  double x = 0.0, tail = 0.0;       // truncation point and the mass beyond it
  double sd1 = 0.0, r12 = 0.0;      // conditional s.d. of X(1) and partial correlation
  bool failed = false;
  bool coarse = false;  // the 7-point pair instead of the 15-point one

  // Rectangle probability of (X(1), X(2)) given Z(3..n).
  double inner() const {
    double m1 = 0.0, m2 = 0.0;
    for (int j = 3; j <= n; ++j) {
      m1 += u[1][j] * z[j];
      m2 += u[2][j] * z[j];
    }
    double sd2 = u[2][2];
    double h1 = (c[1] - m1) / sd1, k1 = (d[1] - m1) / sd1;
    double h2 = (c[2] - m2) / sd2, k2 = (d[2] - m2) / sd2;
    double p = bivnor(h1, h2, r12) - bivnor(h1, k2, r12) - bivnor(k1, h2, r12) +
               bivnor(k1, k2, r12);
    return std::max(p, 0.0);
  }

  // Integrand of level k at Z(k) = t: density times the inner probability;
  // bnd receives the density times the inner error bound.
  double integrand(int k, double t, double& bnd) {
    z[k] = t;
    double dens = phi(t, 0.0);
    if (k == 3) {
      bnd = dens * kRectErr;
      return dens * inner();
    }
    double b = 0.0;
    double v = level(k - 1, b);
    bnd = dens * b;
    return dens * v;
  }

  // One Gauss-Kronrod panel [a, b] at level k: kr the Kronrod value, err its
  // distance from the embedded Gauss value, ib the integrated inner bounds.
  void panel(int k, double a, double b, double& kr, double& err, double& ib) {
    const int m = coarse ? 3 : 7;  // Kronrod nodes on each side of the centre
    const double* xk = coarse ? kXk7 : kXgk;
    const double* wk = coarse ? kWk7 : kWgk;
    const double* wg = coarse ? kWg3 : kWg;
    double cen = 0.5 * (a + b), half = 0.5 * (b - a);
    double bc;
    double fc = integrand(k, cen, bc);
    double resk = fc * wk[m], resg = fc * wg[m / 2], resb = bc * wk[m];
    for (int j = 0; j < m; ++j) {
      double dx = half * xk[j];
      double b1, b2;
      double f1 = integrand(k, cen - dx, b1), f2 = integrand(k, cen + dx, b2);
      resk += wk[j] * (f1 + f2);
      resb += wk[j] * (b1 + b2);
      if (j % 2 == 1) resg += wg[j / 2] * (f1 + f2);
    }
    kr = resk * half;
    err = std::fabs((resk - resg) * half);
    ib = resb * half;
  }

  // Adaptive integration of level k over [a, b], error share tol.
  void adapt(int k, double a, double b, double tol, int depth, double& val, double& bnd) {
    double kr, err, ib;
    panel(k, a, b, kr, err, ib);
    if (failed) return;
    if (err <= tol) {
      val += kr;
      bnd += err + ib;
      return;
    }
    if (depth >= kMaxDepth) {
      failed = true;
      return;
    }
    double m = 0.5 * (a + b);
    adapt(k, a, m, tol / 2.0, depth + 1, val, bnd);
    if (!failed) adapt(k, m, b, tol / 2.0, depth + 1, val, bnd);
  }

  // Probability of components 1..k given Z(k+1..n); bnd its error bound.
  double level(int k, double& bnd) {
    double m = 0.0;
    for (int j = k + 1; j <= n; ++j) m += u[k][j] * z[j];
    double lo = (c[k] - m) / u[k][k], hi = (d[k] - m) / u[k][k];
    bnd = 0.0;
    // Z(k) beyond the truncation point carries at most the tail mass.
    if (lo < -x) {
      lo = -x;
      bnd += tail;
    }
    if (hi > x) {
      hi = x;
      bnd += tail;
    }
    if (hi <= lo) return 0.0;
    double val = 0.0;
    adapt(k, lo, hi, tol[k], 0, val, bnd);
    return val;
  }
};

}  // namespace

void mulnor(const double* upper, const double* lower, const double* sigma, double eps, int n,
            const int* inf, double& prob, double& bound, int& ifault) {
  ifault = 0;
  if (eps <= kEpsMin) ifault = 2;
  if (n < 1 || n > kMulnorMax) ifault = 3;
  if (ifault != 0) return;
  for (int i = 1; i <= n; ++i)
    if (inf[i - 1] != 0 && inf[i - 1] != 1 && lower[i - 1] > upper[i - 1]) ifault = 100 + i;
  if (ifault != 0) return;
  bound = eps;
  double x = -gauinv(0.15 * eps / n);
  if (std::fabs(x) > kTruncMax) {
    ifault = 1;
    return;
  }
  x += 1e-8;
  const double tail = alnorm(x, 1);

  // Packed correlation matrix with unit diagonal.
  double a[kMulnorMax * (kMulnorMax + 1) / 2];
  double ainv[kMulnorMax * (kMulnorMax + 1) / 2];
  double cond[5 * 28] = {};
  {
    int pos = 0, s = 0;
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j < i; ++j) a[pos++] = sigma[s++];
      a[pos++] = 1.0;
    }
  }
  double r = 0.0;
  double det = 1.0;
  Tri u{};
  Integration in;
  if (n >= 3) {
    int inv_fault = 0;
    invert(a, ainv, cond, n, det, inv_fault);
    if (inv_fault != 0 || !factor_up(a, n, u, det)) {
      ifault = 4;
      return;
    }
    prob = 0.0;
    // Conditional covariance of (X(1), X(2)) given the others: the inverse of
    // the leading 2 x 2 block of the inverse.
    double l11 = ainv[0], l21 = ainv[1], l22 = ainv[2];
    r = -l21 / std::sqrt(l11 * l22);
    if (std::fabs(r) > 1.0) {
      ifault = 4;
      return;
    }
  } else if (n == 2) {
    r = sigma[0];
  }

  // Cut every interval to [-x, x]; each cut end carries the tail mass.
  double c[kMulnorMax + 1], d[kMulnorMax + 1];
  double trunc = 0.0;
  for (int i = 1; i <= n; ++i) {
    int code = inf[i - 1];
    double lo = code == 1 ? -x : lower[i - 1];
    double hi = code == 0 ? x : upper[i - 1];
    if (lo < -x || code == 1) {
      lo = -x;
      trunc += tail;
    }
    if (hi > x || code == 0) {
      hi = x;
      trunc += tail;
    }
    if (hi <= lo) {
      prob = 0.0;
      return;
    }
    c[i] = lo;
    d[i] = hi;
  }

  if (n == 1) {
    prob = alnorm(d[1], 0) - alnorm(c[1], 0);
    return;
  }
  if (n == 2) {
    if (std::fabs(r) > 1.0) {
      ifault = 4;
      return;
    }
    if (inf[0] == 1 && inf[1] == 1)
      prob = bivnor(-d[1], -d[2], r);
    else if (inf[0] == 0 && inf[1] == 0)
      prob = bivnor(c[1], c[2], r);
    else
      prob = bivnor(c[1], c[2], r) - bivnor(c[1], d[2], r) - bivnor(d[1], c[2], r) +
             bivnor(d[1], d[2], r);
    prob = std::clamp(prob, 0.0, 1.0);
    return;
  }

  // n >= 3: integrate over the outer components.
  in.n = n;
  in.x = x;
  in.tail = tail;
  for (int i = 1; i <= n; ++i) {
    in.c[i] = c[i];
    in.d[i] = d[i];
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) in.u[i][j] = u[i][j];
  in.sd1 = std::hypot(in.u[1][1], in.u[1][2]);
  in.r12 = std::clamp(in.u[1][2] / in.sd1, -1.0, 1.0);
  // Every outer level gets an equal share of what the truncation leaves (the
  // errors of an inner level are integrated against a density of mass at most
  // 1, so the shares add up).
  double avail = std::max(eps - trunc - 2.0 * (n - 2) * tail, 0.25 * eps);
  for (int k = n; k >= 3; --k) in.tol[k] = avail / (n - 2);
  // A well-conditioned matrix and a modest accuracy take the cheaper rule.
  in.coarse = det >= kDetCoarse && eps > kEpsCoarse;
  double ib = 0.0;
  double p = in.level(n, ib);
  if (in.failed) {
    ifault = 5;
    return;
  }
  prob = std::clamp(p, 0.0, 1.0);
  bound = ib + trunc;
}

}  // namespace vt
