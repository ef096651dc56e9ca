// EAP scores of a two-level model: the empirical-Bayes posterior mean and s.d.
// of each case's trait given every response of its cluster, the cluster's
// random effects integrated over their posterior.
//
// With u = A v (v standard normal, A the Cholesky factor of T) the cluster's
// log posterior of v is
//   h(v) = -v'v / 2 + sum_p f_p ln l_p(z_p' A v),
//   l_p(s) = integral of phi(e) prod_i P_i(y_pi | mean_p + s + sigma e) de,
// f_p the record's frequency. The integral over v is an adaptive product
// trapezoidal rule: its nodes v = m + C t, m the mode of h (Newton steps with
// difference derivatives), C the Cholesky factor of the inverse curvature there
// and t equally spaced on [-7, 7] in each dimension (Naylor and Smith 1982;
// adaptive Gauss-Hermite quadrature, Liu and Pierce 1994, with the trapezoidal
// rule, which is as exact for the near-normal integrand). The integral over e
// is a trapezoidal rule on [-8, 8] whose step is fine against the narrowest
// posterior the test allows. The score of case p is
//   E(theta_p | y_k) = sum_a pi_a E(theta_p | v_a, y_p),
// pi_a the posterior weight of node a, and its s.e. the square root of
// sum_a pi_a (Var(theta_p | v_a, y_p) + (E(theta_p | v_a, y_p) - score)^2).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/parallel.h"
#include "data/case_matrix.h"
#include "model/irf.h"
#include "model/twolevel_trait.h"
#include "numeric/matrix.h"
#include "scoring/eap.h"

namespace vt {
namespace {

constexpr double EBOUND = 8.0;     // range of the level-1 residual e
constexpr double ESTEP = 0.25;     // its largest step
constexpr double VBOUND = 7.0;     // range of t about the mode, in posterior s.d.s
constexpr double DSTEP = 1.0e-4;   // difference step of the derivatives of h
constexpr int NEWTON_STEPS = 60;
constexpr int CLUSTER_BLOCK = 1;

// Nodes per dimension of the adaptive rule.
int vnodes(int nr) { return nr <= 1 ? 36 : nr == 2 ? 21 : 15; }

struct tl_case {
  int p = 0;
  double f = 0.0;              // frequency
  double mean = 0.0;           // fixed part
  double z[MAXDIM] = {};       // coefficients of u
  double zA[MAXDIM] = {};      // z' A: coefficients of v
  int n = 0;                   // answered items
};

struct scorer {
  const IrtModel& m;
  const double* x;
  const iymat& IY;
  const tl_fitted& t;
  std::vector<double> e, lw;  // residual nodes and log weights

  // ln l_p(s); with m1 and var, the posterior mean and variance of theta there.
  double logl(const tl_case& c, double s, double* m1, double* var, std::vector<double>& lp) const {
    const int NE = static_cast<int>(e.size()), NI = m.NI;
    double top = -std::numeric_limits<double>::infinity();
    for (int j = 0; j < NE; ++j) {
      const double th = c.mean + s + t.sigma * e[j];
      double v = lw[j];
      for (int i = 1; i <= NI; ++i) {
        const int y = IY(c.p, i);
        if (y >= MISSING_AT || y < 0 || !m.row_active(i)) continue;
        v += std::log(std::max(pfuncaq(m, i, x, y, &th), PFLOOR));
      }
      lp[j] = v;
      top = std::max(top, v);
    }
    double S = 0.0, T1 = 0.0;
    for (int j = 0; j < NE; ++j) {
      lp[j] = std::exp(lp[j] - top);
      S += lp[j];
      if (m1) T1 += lp[j] * (c.mean + s + t.sigma * e[j]);
    }
    if (m1) {
      *m1 = T1 / S;
      double V = 0.0;
      for (int j = 0; j < NE; ++j) {
        const double d = c.mean + s + t.sigma * e[j] - *m1;
        V += lp[j] * d * d;
      }
      *var = V / S;
    }
    return top + std::log(S);
  }

  double h(const std::vector<tl_case>& cs, const double* v, std::vector<double>& lp) const {
    double r = 0.0;
    for (int d = 0; d < t.nr; ++d) r -= 0.5 * v[d] * v[d];
    for (const tl_case& c : cs) {
      double s = 0.0;
      for (int d = 0; d < t.nr; ++d) s += c.zA[d] * v[d];
      r += c.f * logl(c, s, nullptr, nullptr, lp);
    }
    return r;
  }
};

// Lower Cholesky factor of the n x n matrix S (row-major) into C; false when S
// is not positive definite.
bool chol(int n, const double* S, double* C) {
  double l[MAXDIM * MAXDIM];
  int nullty = 0, ifault = 0;
  cholesky(S, n, l, nullty, ifault);
  if (ifault != 0 || nullty != 0) return false;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) C[i * n + j] = j <= i ? l[j * n + i] : 0.0;  // l is column-major
  return true;
}

// Solves (C C') d = g for the Cholesky factor C.
void chol_solve(int n, const double* C, const double* g, double* d) {
  double y[MAXDIM];
  for (int i = 0; i < n; ++i) {
    double s = g[i];
    for (int k = 0; k < i; ++k) s -= C[i * n + k] * y[k];
    y[i] = s / C[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = y[i];
    for (int k = i + 1; k < n; ++k) s -= C[k * n + i] * d[k];
    d[i] = s / C[i * n + i];
  }
}

// Gradient and Hessian of h at v by central differences.
void derivatives(const scorer& sc, const std::vector<tl_case>& cs, const double* v, double h0, double* g, double* H,
                 std::vector<double>& lp) {
  const int nr = sc.t.nr;
  double w[MAXDIM];
  std::copy(v, v + nr, w);
  double hp[MAXDIM], hm[MAXDIM];
  for (int d = 0; d < nr; ++d) {
    w[d] = v[d] + DSTEP;
    hp[d] = sc.h(cs, w, lp);
    w[d] = v[d] - DSTEP;
    hm[d] = sc.h(cs, w, lp);
    w[d] = v[d];
    g[d] = (hp[d] - hm[d]) / (2.0 * DSTEP);
    H[d * nr + d] = (hp[d] - 2.0 * h0 + hm[d]) / (DSTEP * DSTEP);
  }
  for (int d = 0; d < nr; ++d)
    for (int e = 0; e < d; ++e) {
      double q[4];
      const double sd[4] = {1, 1, -1, -1}, se[4] = {1, -1, 1, -1};
      for (int k = 0; k < 4; ++k) {
        w[d] = v[d] + sd[k] * DSTEP;
        w[e] = v[e] + se[k] * DSTEP;
        q[k] = sc.h(cs, w, lp);
      }
      w[d] = v[d];
      w[e] = v[e];
      H[d * nr + e] = H[e * nr + d] = (q[0] - q[1] - q[2] + q[3]) / (4.0 * DSTEP * DSTEP);
    }
}

// The mode of h and the Cholesky factor of its inverse negative curvature
// (the identity when the curvature there is not negative definite).
void mode(const scorer& sc, const std::vector<tl_case>& cs, double* v, double* C, std::vector<double>& lp) {
  const int nr = sc.t.nr;
  std::fill(v, v + nr, 0.0);
  double g[MAXDIM], H[MAXDIM * MAXDIM], N[MAXDIM * MAXDIM], L[MAXDIM * MAXDIM], d[MAXDIM], w[MAXDIM];
  double h0 = sc.h(cs, v, lp);
  for (int it = 0; it < NEWTON_STEPS && nr > 0; ++it) {
    derivatives(sc, cs, v, h0, g, H, lp);
    for (int k = 0; k < nr * nr; ++k) N[k] = -H[k];
    if (chol(nr, N, L)) chol_solve(nr, L, g, d);
    else std::copy(g, g + nr, d);  // a gradient step where h is not concave
    double step = 1.0, h1 = h0;
    bool moved = false;
    for (int k = 0; k < 40; ++k, step *= 0.5) {
      for (int j = 0; j < nr; ++j) w[j] = v[j] + step * d[j];
      h1 = sc.h(cs, w, lp);
      if (h1 >= h0) {
        moved = true;
        break;
      }
    }
    if (!moved) break;
    double len = 0.0;
    for (int j = 0; j < nr; ++j) len = std::max(len, std::fabs(step * d[j]));
    std::copy(w, w + nr, v);
    h0 = h1;
    if (len < 1.0e-8) break;
  }
  double S[MAXDIM * MAXDIM];
  bool ok = nr > 0;
  if (ok) {
    derivatives(sc, cs, v, h0, g, H, lp);
    for (int k = 0; k < nr * nr; ++k) N[k] = -H[k];
    ok = chol(nr, N, L);
  }
  if (ok) {
    // S = N^-1 column by column, then its factor.
    for (int j = 0; j < nr; ++j) {
      double u[MAXDIM] = {}, col[MAXDIM];
      u[j] = 1.0;
      chol_solve(nr, L, u, col);
      for (int i = 0; i < nr; ++i) S[i * nr + j] = col[i];
    }
    ok = chol(nr, S, C);
  }
  if (!ok) {
    std::fill(C, C + nr * nr, 0.0);
    for (int j = 0; j < nr; ++j) C[j * nr + j] = 1.0;
  }
}

}  // namespace

void eapscores_twolevel(const IrtModel& m, const ScoringOptions& o, const double* x, const iymat& IY,
                        const dymat& DY, colmat<double>& est, colmat<double>& se) {
  const int NI = m.NI, NP = IY.rows, D = m.D;
  if (est.rows != NP || est.cols < D + 2) est.resize(NP, D + 2);
  if (se.rows != NP || se.cols < D) se.resize(NP, D + 2);
  const tl_fitted t = tl_fit(m, x);
  const double N = o.nsampl;

  // The step of the residual's rule: at most ESTEP, and below 0.6 of the
  // narrowest posterior s.d. of e the items allow (1 / sqrt of the sum of the
  // items' largest information, over sigma).
  double imax = 0.0;
  for (int i = 1; i <= NI; ++i) {
    if (!m.row_active(i)) continue;
    double best = 0.0, P0[32], P1[32], P2[32];
    for (double th = -8.0; th <= 8.0; th += 0.05) {
      const double lo = th - 1e-4, hi = th + 1e-4;
      const int K = pfuncall_exact(m, i, x, &th, nullptr, P0);
      pfuncall_exact(m, i, x, &lo, nullptr, P1);
      pfuncall_exact(m, i, x, &hi, nullptr, P2);
      double I = 0.0;
      for (int r = 0; r < K; ++r)
        if (P0[r] > 0.0) {
          const double dp = (P2[r] - P1[r]) / 2e-4;
          I += dp * dp / P0[r];
        }
      best = std::max(best, I);
    }
    imax += best;
  }
  double he = ESTEP;
  if (imax > 0.0 && t.sigma > 0.0) he = std::min(he, 0.6 / (std::sqrt(imax) * t.sigma));
  const int half = static_cast<int>(std::ceil(EBOUND / he));
  scorer sc{m, x, IY, t, {}, {}};
  for (int j = -half; j <= half; ++j) {
    const double ej = j * (EBOUND / half);
    sc.e.push_back(ej);
    sc.lw.push_back(-0.5 * ej * ej);
  }

  std::vector<int> st;
  const int K = tl_clusters(t, DY, NP, st);
  if (!t.valid) {
    // A T that is no covariance matrix gives no posterior.
    for (int p = 1; p <= NP; ++p) {
      est(p, 1) = se(p, 1) = std::numeric_limits<double>::quiet_NaN();
      est(p, D + 1) = IY(p, NI + 1) / N;
    }
    return;
  }
  const int nr = t.nr, nv = vnodes(nr);
  int Qa = 1;
  for (int d = 0; d < nr; ++d) Qa *= nv;
  std::vector<double> tn(static_cast<std::size_t>(nv));
  for (int k = 0; k < nv; ++k) tn[k] = -VBOUND + 2.0 * VBOUND * k / (nv - 1);

  // The scratch of each thread, sized for the largest cluster before the loop.
  int big = 0;
  for (int k = 0; k < K; ++k) big = std::max(big, st[k + 1] - st[k]);
  struct lane_scratch {
    std::vector<double> lp, lpost, m1, var;
    std::vector<tl_case> cs;
  };
  std::vector<lane_scratch> lanes(static_cast<std::size_t>(worker_count()));
  for (lane_scratch& l : lanes) {
    l.lp.resize(sc.e.size());
    l.lpost.resize(static_cast<std::size_t>(Qa));
    l.m1.resize(static_cast<std::size_t>(big) * Qa);
    l.var.resize(l.m1.size());
    l.cs.reserve(static_cast<std::size_t>(big));
  }
  run_blocks(block_count(K, CLUSTER_BLOCK), [&](int b, int lane) {
    lane_scratch& ls = lanes[static_cast<std::size_t>(lane)];
    std::vector<double>&lp = ls.lp, &lpost = ls.lpost, &m1 = ls.m1, &var = ls.var;
    std::vector<tl_case>& cs = ls.cs;
    for (int k = b * CLUSTER_BLOCK; k < std::min(K, (b + 1) * CLUSTER_BLOCK); ++k) {
      cs.clear();
      for (int p = st[k]; p < st[k + 1]; ++p) {
        tl_case c;
        c.p = p;
        c.f = IY(p, NI + 1);
        c.mean = t.mean(DY, p);
        t.design(DY, p, c.z);
        for (int d = 0; d < nr; ++d) {
          c.zA[d] = 0.0;
          for (int e2 = d; e2 < nr; ++e2) c.zA[d] += c.z[e2] * t.A[e2 * nr + d];
        }
        cs.push_back(c);
      }
      const int n = static_cast<int>(cs.size());
      double v0[MAXDIM] = {}, C[MAXDIM * MAXDIM] = {};
      mode(sc, cs, v0, C, lp);
      double top = -std::numeric_limits<double>::infinity();
      for (int a = 0; a < Qa; ++a) {
        double tv[MAXDIM], v[MAXDIM];
        int r = a;
        for (int d = 0; d < nr; ++d, r /= nv) tv[d] = tn[r % nv];
        double hv = 0.0;
        for (int d = 0; d < nr; ++d) {
          v[d] = v0[d];
          for (int e2 = 0; e2 <= d; ++e2) v[d] += C[d * nr + e2] * tv[e2];
          hv -= 0.5 * v[d] * v[d];
        }
        for (int q = 0; q < n; ++q) {
          double s = 0.0;
          for (int d = 0; d < nr; ++d) s += cs[q].zA[d] * v[d];
          const std::size_t at = static_cast<std::size_t>(q) * Qa + a;
          hv += cs[q].f * sc.logl(cs[q], s, &m1[at], &var[at], lp);
        }
        lpost[a] = hv;
        top = std::max(top, hv);
      }
      double S = 0.0;
      for (int a = 0; a < Qa; ++a) {
        lpost[a] = std::exp(lpost[a] - top);
        S += lpost[a];
      }
      for (int q = 0; q < n; ++q) {
        const double* mq = &m1[static_cast<std::size_t>(q) * Qa];
        const double* vq = &var[static_cast<std::size_t>(q) * Qa];
        double E = 0.0;
        for (int a = 0; a < Qa; ++a) E += lpost[a] * mq[a];
        E /= S;
        double V = 0.0;
        for (int a = 0; a < Qa; ++a) V += lpost[a] * (vq[a] + (mq[a] - E) * (mq[a] - E));
        const int p = cs[q].p;
        est(p, 1) = E;
        se(p, 1) = std::sqrt(V / S);
        est(p, D + 1) = IY(p, NI + 1) / N;
      }
    }
  });
}

}  // namespace vt
