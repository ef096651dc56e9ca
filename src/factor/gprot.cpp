// Gradient-projection rotations (Jennrich's orthogonal and oblique gradient
// projection algorithms, as described by Bernaards and Jennrich) with random
// orthonormal starts: the QR factor of a matrix of Box-Muller normal deviates.
// Criteria: a concave loading criterion, geomin, the bifactor (biquartimin)
// criteria and the weighted target criterion.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/io.h"
#include "core/records.h"
#include "factor/rotations.h"
#include "numeric/decomp.h"
#include "numeric/matrix.h"
#include "numeric/rng.h"

namespace vt {

// ---------------------------------------------------------------- criteria

double bconcav(int nvar, int k, const double* L, double* Gq) {
  double f = 0.0;
  for (long x = 0; x < long(nvar) * k; ++x) {
    const double r = std::sqrt(L[x] * L[x] + 0.01), e = std::exp(-r);
    f += 1.0 - e;
    Gq[x] = L[x] * e / r;
  }
  return f;
}

double geomin(int nvar, int k, const double* L, double* Gq) {
  double f = 0.0;
  for (int i = 0; i < nvar; ++i) {
    double s = 0.0;
    for (int j = 0; j < k; ++j) s += std::log(L[long(j) * nvar + i] * L[long(j) * nvar + i] + 0.01);
    const double w = std::exp(s / k);
    f += w;
    for (int j = 0; j < k; ++j) {
      const double l = L[long(j) * nvar + i];
      Gq[long(j) * nvar + i] = (2.0 / k) * l * w / (l * l + 0.01);
    }
  }
  return f;
}

namespace {

// sum_i sum_{j>=2} q(i,j) X(i,j) with X(i,j) the sum of q(i,l) over the other
// group columns l; Gq(i,j) = scale L(i,j) X(i,j), Gq(i,1) = 0.
double bifactor(int nvar, int k, const double* L, double* Gq, double scale) {
  double f = 0.0;
  for (int i = 0; i < nvar; ++i) {
    double rs = 0.0;
    for (int j = 1; j < k; ++j) rs += L[long(j) * nvar + i] * L[long(j) * nvar + i];
    Gq[i] = 0.0;
    for (int j = 1; j < k; ++j) {
      const double l = L[long(j) * nvar + i], q = l * l, x = rs - q;
      f += q * x;
      Gq[long(j) * nvar + i] = scale * l * x;
    }
  }
  return f;
}

}  // namespace

double biqrtmn(int nvar, int k, const double* L, double* Gq) { return 0.25 * bifactor(nvar, k, L, Gq, 1.0); }
double biqrtmo(int nvar, int k, const double* L, double* Gq) { return bifactor(nvar, k, L, Gq, 4.0); }

double target(int nvar, int k, const double* L, const double* B, const double* W, double* Gq) {
  for (long x = 0; x < long(nvar) * k; ++x) Gq[x] = 2.0 * W[x] * (L[x] - B[x]);
  const double h = 0.5 * fnorm(nvar, k, Gq);
  return h * h;
}

double gp_value(gp_criterion c, int nvar, int k, const double* L, double* Gq, const double* B,
                const double* W) {
  switch (c) {
    case gp_criterion::bconcave: return bconcav(nvar, k, L, Gq);
    case gp_criterion::geomin: return geomin(nvar, k, L, Gq);
    case gp_criterion::bifactor_orthogonal: return biqrtmn(nvar, k, L, Gq);
    case gp_criterion::bifactor_oblique: return biqrtmo(nvar, k, L, Gq);
    case gp_criterion::target: return target(nvar, k, L, B, W, Gq);
  }
  return 0.0;
}

// ---------------------------------------------------------------- small routines

double fnorm(int r, int c, const double* X) {
  double s = 0.0;
  for (long x = 0; x < long(r) * c; ++x) s += X[x] * X[x];
  return std::sqrt(s);
}

void randfil(int n, double* out, double* u) {
  if (n <= 0) return;
  const int nu = n + (n % 2);  // an odd count takes one more uniform for its last angle
  randu(nu, u);
  for (int p = 0; p < nu; p += 2) {
    const double r = std::sqrt(-2.0 * std::log(u[p])), a = mthcon.PI2 * u[p + 1];
    out[p] = r * std::cos(a);
    if (p + 1 < n) out[p + 1] = r * std::sin(a);
  }
}

void qrandm(int n, double* Q, rot_work& w) {
  const int nn = n * n;
  double* z = w.z.data();
  double* u = z + nn + 1;
  randfil(nn, z, u);
  dqrdc(z, n, n, n, w.vm1.data(), w.im1.data(), w.vm2.data(), 0);
  double* e = w.vm3.data();
  int info = 0;
  for (int j = 1; j <= n; ++j) {
    std::fill(e, e + n, 0.0);
    e[j - 1] = 1.0;
    dqrsl(z, n, n, n, w.vm1.data(), e, Q + long(j - 1) * n, nullptr, nullptr, nullptr, nullptr,
          10000, info);
  }
}

void pseudo(int n, const double* T, double* Ti, int32_t* piv) {
  std::copy(T, T + long(n) * n, Ti);
  int ier = 0;
  invsqm(Ti, n, 1.0e-15, ier, piv, 0, listing_writer());
}

bool start_wins(double f, double best, bool have, bool maximise) {
  if (!have) return true;
  if (std::isnan(f)) return false;  // a start without a value never replaces one with a value
  if (std::isnan(best)) return true;
  return maximise ? f > best : f < best;
}

// ---------------------------------------------------------------- gradient projection

namespace {

void identity(int m, double* T) {
  std::fill(T, T + long(m) * m, 0.0);
  for (int j = 0; j < m; ++j) T[long(j) * m + j] = 1.0;
}

void closing_lines(int unit, const char* word, int starts, const gp_result& r) {
  if (unit <= 0 || starts != 100) return;
  if (word)
    wfmt(unit, "(//' BEST ',A9,' ROTATION OF',I4,' RANDOM STARTS:')", std::string_view(word, 9), starts);
  else
    wfmt(unit, "(//' BEST TARGET ROTATION OF',I4,' RANDOM STARTS:')", starts);
  wfmt(unit, "(1X,I4,' ITERATIONS, MINIMIZED FUNCTION =',F12.6)", r.iterations, r.f);
}

}  // namespace

namespace {

// The gradient projection iterations of every start, orthogonal (L = A T) or
// oblique (L = A T^-1', axes of unit length). The best start's T and L are
// left in w.bestT and w.bestL.
gp_result gp_rotate(bool oblique, int nvar, int m, const double* A, gp_criterion crit, gp_start start,
                    const double* B, const double* W, rot_work& w, double* trace) {
  double *T = w.T.data(), *Ti = w.Ti.data(), *Tt = w.Tt.data(), *Tti = w.Tti.data();
  double *L = w.L.data(), *Lt = w.Lt.data(), *Gq = w.Gq.data(), *Gqt = w.Gqt.data();
  double *G = w.G.data(), *Gp = w.Gp.data(), *M = w.M.data(), *U = w.U.data(), *V = w.V.data();
  int32_t* piv = w.im2.data();
  const int mm = m * m;
  // L from T (and, oblique, Ti = T^-1).
  auto loadings = [&](const double* Tm, double* Tim, double* Lm) {
    if (oblique) {
      pseudo(m, Tm, Tim, piv);
      mlfftr(A, Tim, Lm, m, nvar, m);
    } else {
      mtxp(nvar, m, m, A, Tm, Lm, nvar, m, m, m, nvar, m);
    }
  };
  auto gradient = [&] {
    if (oblique) {  // G = -Ti' (Gq' L)
      mltrff(Gq, L, M, nvar, m, m);
      mltrff(Ti, M, G, m, m, m);
      for (int x = 0; x < mm; ++x) G[x] = -G[x];
    } else {  // G = A' Gq
      mltrff(A, Gq, G, nvar, m, m);
    }
  };
  // Gp: G without its component that leaves the constraint set of T.
  auto project = [&] {
    if (oblique) {
      for (int j = 0; j < m; ++j) {
        double d = 0.0;
        for (int i = 0; i < m; ++i) d += T[j * m + i] * G[j * m + i];
        for (int i = 0; i < m; ++i) Gp[j * m + i] = G[j * m + i] - T[j * m + i] * d;
      }
    } else {  // G - T sym(T'G)
      mltrff(T, G, M, m, m, m);
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
          double ts = 0.0;
          for (int a = 0; a < m; ++a) ts += T[a * m + i] * 0.5 * (M[j * m + a] + M[a * m + j]);
          Gp[j * m + i] = G[j * m + i] - ts;
        }
    }
  };
  // The trial T from X = T - al Gp: columns scaled to unit length, or the
  // nearest orthogonal matrix U V'.
  auto trial = [&](double* X) {
    if (oblique) {
      for (int j = 0; j < m; ++j) {
        const double len = fnorm(m, 1, X + j * m);
        if (len > 0.0)
          for (int i = 0; i < m; ++i) X[j * m + i] /= len;
      }
    } else {
      std::copy(X, X + mm, Tti);
      int info = 0;
      dsvdc(Tti, m, m, m, w.vm1.data(), w.vm2.data(), U, m, V, m, w.vm3.data(), 21, info);
      mlfftr(U, V, X, m, m, m);
    }
  };
  const int starts = start == gp_start::identity ? 1 : 100;
  gp_result best;
  best.f = 1.0e10;
  best.starts = starts;
  bool have = false;
  for (int s = 1; s <= starts; ++s) {
    if (start == gp_start::identity)
      identity(m, T);
    else
      qrandm(m, T, w);
    loadings(T, Ti, L);
    double f = gp_value(crit, nvar, m, L, Gq, B, W);
    gradient();
    if (trace) trace[0] = f;
    best.traced = 1;
    double al = 1.0;
    int its = 500;
    for (int it = 1; it <= 500; ++it) {
      project();
      const double sn = fnorm(m, m, Gp);
      if (sn < 1.0e-5) {
        its = it;
        break;
      }
      al *= 2.0;
      double ft = 0.0;
      for (int k = 1; k <= 11; ++k) {
        for (int x = 0; x < mm; ++x) Tt[x] = T[x] - al * Gp[x];
        trial(Tt);
        loadings(Tt, Tti, Lt);
        ft = gp_value(crit, nvar, m, Lt, Gqt, B, W);
        if ((ft - f) + 0.5 * sn * sn * al <= 0.0) break;
        al *= 0.5;  // after the 11th failure the last trial is taken anyway
      }
      std::swap(T, Tt);
      std::swap(Ti, Tti);
      std::swap(L, Lt);
      std::swap(Gq, Gqt);
      f = ft;
      gradient();
      if (trace) trace[it] = f;
      best.traced = it + 1;
    }
    if (start_wins(f, best.f, have, false)) {
      have = true;
      best.f = f;
      best.iterations = its;
      std::copy(T, T + mm, w.bestT.data());
      std::copy(L, L + long(nvar) * m, w.bestL.data());
    }
  }
  return best;
}

}  // namespace

gp_result gpfoblq(int nvar, int m, double* A, gp_criterion crit, gp_start start, double* PHI,
                  const double* B, const double* W, const char* word, rot_work& w, int unit,
                  double* trace) {
  const gp_result best = gp_rotate(true, nvar, m, A, crit, start, B, W, w, trace);
  closing_lines(unit, word, best.starts, best);
  std::copy(w.bestL.begin(), w.bestL.end(), A);
  mltrff(w.bestT.data(), w.bestT.data(), PHI, m, m, m);
  return best;
}

gp_result gpforth(int nvar, int m, double* A, gp_criterion crit, gp_start start, rot_work& w,
                  int unit, double* trace) {
  const gp_result best = gp_rotate(false, nvar, m, A, crit, start, nullptr, nullptr, w, trace);
  closing_lines(unit, "BIFACTOR ", best.starts, best);
  std::copy(w.bestL.begin(), w.bestL.end(), A);
  return best;
}

}  // namespace vt
