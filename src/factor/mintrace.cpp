// Minimum trace factor analysis by sequential quadratic programming (the
// eigenvalue-constrained formulation of Bentler and Woodward): at psi the
// eigenvalues lambda_l of C = R - Psi with eigenvectors e_l change by
// -sum_i e_il^2 x_i for a step x, so the step solves
//   max sum(x) - x'Bx/2  subject to  sum_i e_il^2 x_i <= lambda_l / 2  (all l),
//   (e_i o e_j)'x = 0 for the pairs of a cluster of q smallest eigenvalues,
// with B a damped BFGS approximation of the Lagrangian's Hessian (Powell's
// modification), and a line search on the merit function
// (trace C + mu sum |negative lambda|) / 2. Restarts reset B to the identity.
#include "factor/mintrace.h"

#include <algorithm>
#include <cmath>

#include "factor/qpgen2.h"
#include "numeric/decomp.h"
#include "numeric/matrix.h"

namespace vt {

namespace {

long long packed(long long n) { return n * (n + 1) / 2; }
// The largest case is a cluster of all n eigenvalues: n(n-1)/2 pair equalities plus one inequality
// per eigenvalue, so 6 + 4 = 10 for n = 4.
long long max_constraints(long long n) { return n * (n - 1) / 2 + n; }

}  // namespace

long long mtfsub_doubles(int n) {
  // The terms follow the take() calls of mtfsub in order and add up to exactly what those hand
  // out; an array added or resized there needs the same change here.
  const long long N = n, T = packed(n), K = max_constraints(n);
  return 3 * N + 2 * N * K + 2 * K + qpgen2_work(n, static_cast<int>(K)) + 2 * N + 2 * N * N + 2 * T + N +
         N * N + 3 * N + T + 4 * N;
}
long long mtfsub_ints(int n) { return 2 * max_constraints(n) + n; }

void getpsi(const double* R, int n, double* corr, int* kd, double* psi) {
  covcor(corr, n, kd, R);
  for (int i = 1; i <= n; ++i) {
    double rmax = 0.0;
    for (int j = 1; j <= n; ++j)
      if (j != i) rmax = std::max(rmax, std::fabs(corr[idsymm(i, j) - 1]));
    // The floor keeps each start value at a tenth of the variance or more: with a variance of 4, a
    // largest correlation of 0.7 gives 1.2, and one of 0.95 gives 0.4 instead of 0.2.
    psi[i - 1] = R[idsymm(i, i) - 1] * std::max(1.0 - rmax, 0.1);
  }
}

float quadfit(const alf_state& s) {
  float aq = s.a[1] / 2.0f;
  if (s.valid[0] && s.valid[1] && s.valid[2]) {
    const float a1 = s.a[1], a2 = s.a[2];
    const float d = s.f[1] - s.f[0];
    // c is the curvature of f(0) + b a + c a^2, the start being taken at step 0. Steps 0, 1, 2
    // with values 0, 1, 6 give c = 2 and a minimum at 0.25. Without a positive c the parabola has
    // no minimum, and half of point 2 stands.
    const float c = ((s.f[2] - s.f[0]) * a1 - d * a2) / ((a2 - a1) * a2 * a1);
    if (c > 0.0f) {
      const float t = (a1 - d / (a1 * c)) / 2.0f;
      if (t > 0.0f) aq = t;
    }
  }
  return aq;
}

// The caller evaluates the returned step and records it in f[1] and valid[1] before calling again;
// a step it could not evaluate stays invalid, which makes quadfit halve it.
float newalf(float tol, int& k, alf_state& s) {
  ++k;
  if (k == 1) {
    s.f[1] = 0.0f;
    s.a[1] = 1.0f;
    s.valid[1] = s.valid[2] = false;
    return 1.0f;
  }
  // k already counts this call, so the search ends after 11 trials, or after 7 once a valid point
  // is known.
  if (s.a[1] <= tol || k > 11 || (k > 7 && (s.valid[1] || s.valid[2]))) {
    if (!s.valid[1] && !s.valid[2]) {
      k = -1;
      return 0.0f;
    }
    k = -2;
    if (!((s.valid[1] && !s.valid[2]) || s.f[1] <= s.f[2] + 0.001f)) {
      k = -3;
      return s.a[2];
    }
    return s.a[1];
  }
  const float aq = quadfit(s);
  // The last trial moves to point 3 unless a better valid one is already there, which frees point
  // 2 for the new step.
  if (!s.valid[2] || (s.valid[1] && s.f[1] <= s.f[2])) {
    s.a[2] = s.a[1];
    s.f[2] = s.f[1];
    s.valid[2] = s.valid[1];
  }
  // A step cut off at tol is still tried once; the next call then finds a[1] <= tol and ends the
  // search.
  s.a[1] = std::max(aq, tol);
  s.valid[1] = false;
  return s.a[1];
}

// Each pass adopts the trial point of the pass before, updates B, solves the quadratic program for
// x and searches along it, leaving the next point in psi_trial. out is written at the start and
// again only on convergence, so the other exits return the start values.
mtfa_status mtfsub(const double* R, int n, double* out, double* work, int* iwork, float conv) {
  const long long N = n, T = packed(n), K = max_constraints(n);
  double* p = work;
  auto take = [&](long long count) {
    double* r = p;
    p += count;
    return r;
  };
  double* psi = take(N);
  double* psi_prev = take(N);
  double* psi_trial = take(N);
  double* Acol = take(N * K);   // constraint columns e_i o e_j, e_l o e_l
  double* Aprog = take(N * K);  // the program's matrix, -Acol
  double* bvec = take(K);
  double* mult = take(K);       // multipliers of the last program, by position in its active list
  double* qpw = take(qpgen2_work(n, static_cast<int>(K)));
  double* g = take(N);
  double* gprev = take(N);
  double* B = take(N * N);
  double* Dm = take(N * N);
  double* C = take(T);
  double* Cw = take(T);
  double* x = take(N);
  double* E = take(N * N);      // eigenvectors, ascending eigenvalues
  double* lam = take(N);
  double* Bs = take(N);
  double* rv = take(N);
  double* corr = take(T);
  double* fv1 = take(N);
  double* fv2 = take(N);
  double* wd = take(N);
  double* ones = take(N);
  std::fill(ones, ones + n, 1.0);
  int* iact = iwork;
  int* lastact = iwork + K;
  int* kd = iwork + 2 * K;

  getpsi(R, n, corr, kd, psi);
  std::copy(psi, psi + n, out);
  auto Ev = [&](int i, int l) -> double& { return E[(l - 1) * N + (i - 1)]; };

  // Eigen decomposition of R - Psi at v, ascending; false on failure.
  auto decompose = [&](const double* v) {
    std::copy(R, R + T, Cw);
    for (int i = 1; i <= n; ++i) Cw[idsymm(i, i) - 1] -= v[i - 1];
    std::copy(Cw, Cw + T, C);
    int ierr = 0;
    eigsym(n, n, static_cast<int>(T), Cw, wd, 1, E, fv1, fv2, ierr);
    if (ierr != 0) return false;
    // The eigenvalues are reversed here and the columns of E swapped to match, so index 1 is the
    // smallest. lam and E describe the point decomposed last, which may be a line-search trial and
    // not psi.
    for (int l = 1; l <= n; ++l) lam[l - 1] = wd[n - l];
    for (int l = 1; l <= n / 2; ++l)
      for (int i = 1; i <= n; ++i) std::swap(Ev(i, l), Ev(i, n + 1 - l));
    return true;
  };
  double mu = 0.0;
  // Reads the lam of the last decompose. Eigenvalues -0.1, 0.5, 1.2 with mu = 2 give (1.6 + 0.2) /
  // 2 = 0.9.
  auto merit = [&]() {
    double tr = 0.0, neg = 0.0;
    for (int l = 0; l < n; ++l) {
      tr += lam[l];
      if (lam[l] < 0.0) neg += -lam[l];
    }
    return 0.5 * (tr + mu * neg);
  };
  // Sum of the multipliers times the constraint columns (positions of the last
  // active list that exist among ncols columns).
  int nlast = 0, ncols = 0, q = 1, meq = 0;
  auto lagrangian = [&](double* out_g) {
    for (int i = 0; i < n; ++i) out_g[i] = -1.0;
    for (int k = 0; k < nlast; ++k) {
      const int c = lastact[k];
      if (c < 1 || c > ncols) continue;
      for (int i = 0; i < n; ++i) out_g[i] += mult[k] * Acol[(c - 1) * N + i];
    }
  };
  double sum_r = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) sum_r += R[idsymm(i, j) - 1];

  mtfa_status status = mtfa_status::no_solution;
  int t = 0, tr = 0;
  bool restart = true, first_step = true, last_failed = false;
  double f_prev = 1.0e30;
  for (;;) {
    if (restart) {
      if (!decompose(psi)) return status;
      for (long long e = 0; e < N * N; ++e) B[e] = 0.0;
      for (int i = 0; i < n; ++i) B[i * N + i] = 1.0;
      f_prev = 1.0e30;
      nlast = 0;
      // tr is the pass count before the restart, so t - tr is 1 in the first pass after it.
      tr = t;
      first_step = true;
    }
    ++t;
    bool fail = false;
    if (!restart && t > 1) {
      // This must run before Acol and ncols are rebuilt below: it needs the columns of the old
      // point, while the later call for g applies the same multipliers to the new ones.
      lagrangian(gprev);
      std::copy(psi, psi + n, psi_prev);
      std::copy(psi_trial, psi_trial + n, psi);
      if (!decompose(psi)) fail = true;
    }
    if (!fail) {
      // Constraints of this iteration.
      if (t == 1) {
        q = 1;
      } else if (!restart) {
        // The cluster takes eigenvalues within 0.01 of the smallest, then shrinks until position q
        // was active in the last program. For 0, 0.004, 0.008, 0.3 q starts at 3 and drops to 2 if
        // only 2 is listed. A restart keeps the earlier q.
        q = 1;
        while (q < n && lam[q] - lam[0] <= 0.01f) ++q;
        auto listed = [&](int v) {
          for (int k = 0; k < nlast; ++k)
            if (lastact[k] == v) return true;
          return false;
        };
        while (q > 1 && !listed(q)) --q;
      }
      meq = q * (q - 1) / 2;
      ncols = meq + n;
      int c = 0;
      for (int i = 2; i <= q; ++i)
        for (int j = 1; j < i; ++j) {
          for (int v = 1; v <= n; ++v) Acol[c * N + v - 1] = Ev(v, i) * Ev(v, j);
          bvec[c++] = 0.0;
        }
      for (int l = 1; l <= n; ++l) {
        for (int v = 1; v <= n; ++v) Acol[c * N + v - 1] = Ev(v, l) * Ev(v, l);
        bvec[c++] = -0.5 * lam[l - 1];
      }
      // The program takes its constraints as "at least", so the columns change sign, and bvec
      // already holds -lambda/2. The pair equalities come first because meq counts them from the
      // front.
      for (long long e = 0; e < N * ncols; ++e) Aprog[e] = -Acol[e];
      if (!restart && t > 1) {
        // Damped BFGS update of B.
        lagrangian(g);
        double sBs = 0.0, sy = 0.0;
        for (int i = 0; i < n; ++i) {
          double v = 0.0;
          for (int j = 0; j < n; ++j) v += B[j * N + i] * (psi[j] - psi_prev[j]);
          Bs[i] = v;
        }
        for (int i = 0; i < n; ++i) {
          const double s = psi[i] - psi_prev[i];
          sBs += s * Bs[i];
          sy += s * (g[i] - gprev[i]);
        }
        if (sBs < 1.0e-12) {
          fail = true;
        } else {
          // The damping holds s'r at 0.2 s'Bs or more, which keeps B positive definite. With s'Bs
          // = 1 and s'y = -1, theta is 0.4 and s'r = -0.4 + 0.6 = 0.2.
          const double theta = sy < 0.2 * sBs ? 0.8 * sBs / (sBs - sy) : 1.0;
          double sr = 0.0;
          for (int i = 0; i < n; ++i) {
            rv[i] = theta * (g[i] - gprev[i]) + (1.0 - theta) * Bs[i];
            sr += (psi[i] - psi_prev[i]) * rv[i];
          }
          if (sr < 1.0e-12) {
            fail = true;
          } else {
            for (int i = 0; i < n; ++i)
              for (int j = 0; j < n; ++j) B[j * N + i] += rv[i] * rv[j] / sr - Bs[i] * Bs[j] / sBs;
          }
        }
      }
    }
    restart = false;
    double f = 0.0, relstep = 0.0;
    if (!fail) {
      // The program gets a copy, since B must survive for the next update.
      std::copy(B, B + N * N, Dm);
      double crval = 0.0;
      int nact = 0, it[2] = {0, 0};
      const qp_status st = qpgen2(Dm, ones, n, n, x, crval, Aprog, bvec, n, ncols, meq, iact, nact,
                                  it, qpw);
      if (st != qp_status::solved) {
        fail = true;
      } else {
        const int r = std::min<long long>(N, ncols);
        nlast = nact;
        mu = 0.0;
        for (int k = 0; k < nact; ++k) {
          lastact[k] = iact[k];
          // The multipliers are read straight from the work array of qpgen2, so this offset
          // depends on its layout.
          mult[k] = qpw[2 * N + r + k];
          mu = std::max(mu, mult[k]);
        }
        for (int i = 0; i < n; ++i) relstep = std::max(relstep, std::fabs(x[i]) / std::max(std::fabs(psi[i]), 1.0));
        // mu has to be final before this call, because the line search compares its trials with f
        // under the same mu.
        f = merit();
        if (f < 0.0) fail = true;
      }
    }
    if (fail) {
      // Too little progress since the last restart ends the analysis.
      if (t - tr < 3) return status;
      restart = true;
      continue;
    }
    // The merit may not exceed 5 times the previous one from the second pass after a restart, nor
    // 2.5 times from the sixth.
    if (!((0.2 * f <= f_prev || t - tr < 2) && (0.4 * f <= f_prev || t - tr < 6))) {
      restart = true;
      continue;
    }
    f_prev = f;
    // Line search along x.
    alf_state ls;
    ls.f[0] = static_cast<float>(f);
    ls.a[0] = 0.0f;
    ls.valid[0] = true;
    int k = 0;
    bool accepted = false;
    int accepted_at = 0;
    float alpha = 0.0f;
    for (;;) {
      alpha = newalf(0.001f, k, ls);
      if (k < 1) break;
      if (first_step && k <= 2) {
        // The constraints allow half of lambda, so a step of 2 takes the linearised eigenvalue of
        // an active constraint to zero. The replaced step goes back into ls for quadfit to use.
        alpha = k == 1 ? 2.0f : 1.0f;
        ls.a[1] = alpha;
      }
      for (int i = 0; i < n; ++i) psi_trial[i] = psi[i] + alpha * x[i];
      if (!decompose(psi_trial)) continue;
      const double ft = merit();
      if (ft < 0.0) continue;
      if (ft < (1.0 + 1.0e-12) * f) {
        accepted = true;
        accepted_at = k;
        break;
      }
      ls.valid[1] = true;
      ls.f[1] = static_cast<float>(ft);
    }
    first_step = false;
    if (!accepted) {
      // A zero step makes s'Bs vanish in the next pass, which then fails and either restarts or
      // ends the analysis.
      const double a = k == -1 ? 0.0 : alpha;
      for (int i = 0; i < n; ++i) psi_trial[i] = psi[i] + a * x[i];
    }
    double sum_psi = 0.0;
    for (int i = 0; i < n; ++i) sum_psi += psi_trial[i];
    const double rho = (sum_r - sum_psi) / sum_r;
    // Convergence also requires that the first trial was accepted, so a small x behind a shortened
    // step does not count.
    if (accepted && accepted_at == 1 && rho >= -0.01 && rho <= 1.01 &&
        static_cast<float>(relstep) < std::max(conv, 0.001f)) {
      std::copy(psi_trial, psi_trial + n, out);
      return mtfa_status::converged;
    }
    if (t >= 500) return mtfa_status::iteration_limit;
    // After this restart the next pass starts from psi, and the psi_trial just formed is dropped.
    if (!accepted && last_failed && t - tr > 5) restart = true;
    last_failed = !accepted;
  }
}

}  // namespace vt
