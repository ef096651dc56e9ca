// Two-level marginal likelihood by clusters and its gradient.
//
// The cases of a cluster share the random effects u of the cluster. The trait
// of case p is
//   theta = B0 + B1 x1 + ... + B(L-1) x(L-1) + sigma e,
//   B(b)  = G(b,0) + G(b,1) w(b,1) + ... + G(b,M-1) w(b,M-1) + u(b),
// with the level-1 covariates x and the level-2 covariates w of B(b) (constant
// within a cluster), u ~ N(0, T) and a standard normal level-1 residual e. The
// likelihood of cluster k integrates over u once for all its cases:
//   L_k = sum_a W(a) prod_{p in k} l_p(a),  l_p(a) = sum_e W(e) prod_i P_i(theta),
// and -log L = -sum_k ln L_k. T = diag(sqrt(T_bb)) R diag(sqrt(T_bb)), R the
// correlations (the off-diagonal entries of T's code triangle). The integral
// over u is adaptive (see cluster_range): a Gauss-Hermite product rule moved
// to each cluster's posterior mode and scaled by its curvature. A coefficient
// whose diagonal code is 0 has no random effect and no grid dimension.
//
// Gradient: -sum_k sum_a post_k(a) (d ln phi_T(u_a) + sum_p sum_e post_p(e | a)
// d ln prod_i P_i), the nested posteriors of the cluster's points and the
// case's residual nodes, the points held fixed. Item parameters by the slot
// derivatives of the response functions; the G coefficients and sigma by
// d theta / d parameter times d P / d theta (a central difference in theta,
// step 1e-4); T through the normal density of the points.
//
// Algorithm: marginal likelihood of a two-level random-intercept (and
// random-slope) IRT model (multilevel IRT, Fox and Glas 2001) by adaptive
// Gauss-Hermite quadrature over the cluster effects (Pinheiro and Bates 1995;
// Rabe-Hesketh, Skrondal and Pickles 2002), the rule's nodes and weights by
// the Golub-Welsch eigenvalue method (1969), and the residual on the run's
// grid; the clusters in fixed blocks on all threads, summed in block order.
#include <algorithm>
#include <cmath>

#include "core/io.h"
#include "core/parallel.h"
#include "core/units.h"
#include "model/irf.h"
#include "model/likelihood.h"
#include "model/likelihood_onfly.h"
#include "model/param.h"
#include "numeric/decomp.h"

namespace vt {
namespace {

using onfly::need;

constexpr int CLUSTER_BLOCK = 2;  // clusters of one block
constexpr double THSTEP = 1.0e-4;  // central-difference step of d P / d theta
constexpr double LN2 = 0.6931471805599453;

// Value of a scale code: a code of 0 means 1 (not 0).
double scale_val(const IrtModel& m, int32_t c, const double* x) { return c == 0 ? 1.0 : m.val(c, x); }

int packed(int i, int j) { return i * (i - 1) / 2 + j; }

// Lower Cholesky factor of the L x L correlation matrix R (row-major) and, with
// dR, its derivative in the direction dR; false when R is not positive definite.
bool cholesky_dir(int L, const double* R, const double* dR, double* C, double* dC) {
  std::fill(C, C + L * L, 0.0);
  if (dC) std::fill(dC, dC + L * L, 0.0);
  for (int j = 0; j < L; ++j) {
    double s = R[j * L + j], ds = dR ? dR[j * L + j] : 0.0;
    for (int k = 0; k < j; ++k) {
      s -= C[j * L + k] * C[j * L + k];
      if (dC) ds -= 2.0 * C[j * L + k] * dC[j * L + k];
    }
    if (!(s > 0.0)) return false;
    const double d = std::sqrt(s);
    C[j * L + j] = d;
    if (dC) dC[j * L + j] = ds / (2.0 * d);
    for (int i = j + 1; i < L; ++i) {
      double t = R[i * L + j], dt = dR ? dR[i * L + j] : 0.0;
      for (int k = 0; k < j; ++k) {
        t -= C[i * L + k] * C[j * L + k];
        if (dC) dt -= dC[i * L + k] * C[j * L + k] + C[i * L + k] * dC[j * L + k];
      }
      C[i * L + j] = t / d;
      if (dC) dC[i * L + j] = (dt - C[i * L + j] * dC[j * L + j]) / d;
    }
  }
  return true;
}

// Solves L y = b (lower = true) or L' y = b (lower = false) for the lower
// triangular n x n factor L (row-major), in place in b.
void tri_solve(int n, const double* L, double* b, bool lower) {
  if (lower) {
    for (int i = 0; i < n; ++i) {
      double s = b[i];
      for (int k = 0; k < i; ++k) s -= L[i * n + k] * b[k];
      b[i] = s / L[i * n + i];
    }
  } else {
    for (int i = n - 1; i >= 0; --i) {
      double s = b[i];
      for (int k = i + 1; k < n; ++k) s -= L[k * n + i] * b[k];
      b[i] = s / L[i * n + i];
    }
  }
}

// The model at x for one evaluation.
struct tl_model {
  int L = 0, nr = 0, Qu = 1, NQ = 0;
  int NA = 0;                    // adaptive points per random effect
  int c0 = 0;                    // DY columns before the covariates (continuous variables)
  int clcol = 0;                 // DY column of the cluster number
  int rb[MAXDIM] = {};           // coefficient of random dimension d
  double G[MAXDIM][MAXSLT] = {};
  int wcol[MAXDIM][MAXSLT] = {};  // DY column of w(b, k) (0: none, the term is G alone)
  double sigma = 1.0;
  bool valid = true;             // T is a covariance matrix (positive definite)
  // Structural parameters: position in x (0-based) and what theta gains per unit.
  enum class kind { coef, resid, cov };
  struct spar {
    int pos;
    kind k;
    int b, s;   // coef: coefficient b, term s
    int slot;   // cov: its direction of T (0-based)
  };
  int ns = 0;
  spar sp[MAXDIM * MAXSLT + 1 + MAXDIM * (MAXDIM + 1) / 2] = {};
  // T = A A' (A = diag(sd) chol(R)), its inverse, ln det T and, for each free
  // entry of T (a direction), d T (nr x nr, row-major).
  double A[MAXDIM * MAXDIM] = {}, Ti[MAXDIM * MAXDIM] = {}, lndet = 0.0;
  int ncovp = 0;
  const double* dT = nullptr;   // ncovp matrices
  // The standard product grid of the random effects: Qu rows of nr nodes z and
  // ln of weight / standard normal density of each point.
  const double* Z = nullptr;
  const double* lwz = nullptr;
};

// Sets up the model at x; the grid and d T go into w.dens, w.W.
tl_model setup(const IrtModel& m, EvalContext& w, const double* x) {
  tl_model t;
  const int L = std::clamp(m.mlnb, 0, MAXDIM - 1), M = std::clamp(m.mlnw, 0, MAXSLT), NQ = m.NQ;
  t.L = L;
  t.NQ = NQ;
  const int NA = twolevel_adaptive_points(NQ);
  t.NA = NA;
  t.c0 = m.ncont;
  t.clcol = m.ncont + m.nmlcov + 1;
  twolevel_terms(m, x, L, M, t.G, t.wcol);
  t.sigma = scale_val(m, m.mldvar, x);
  auto add = [&](int32_t c, tl_model::kind k, int b, int s, int slot) {
    if (c <= 0) return;
    t.sp[t.ns++] = {m.mapped(c) - 1, k, b, s, slot};
  };
  for (int b = 0; b < L; ++b)
    for (int k = 0; k < M; ++k) add(m.code(501 + b, k + 1), tl_model::kind::coef, b, k, 0);
  add(m.mldvar, tl_model::kind::resid, 0, 0, 0);

  // Random coefficients: a nonzero diagonal code of T.
  int nr = 0;
  for (int b = 1; b <= L; ++b)
    if (m.corr_code(packed(b, b)) != 0) t.rb[nr++] = b - 1;
  t.nr = nr;
  t.Qu = static_cast<int>(grid_points(NA, nr));
  double sd[MAXDIM], R[MAXDIM * MAXDIM], C[MAXDIM * MAXDIM];
  for (int d = 0; d < nr; ++d) {
    const double v = m.val(m.corr_code(packed(t.rb[d] + 1, t.rb[d] + 1)), x);
    t.valid = t.valid && v > 0.0;
    sd[d] = std::sqrt(std::max(v, 0.0));
    for (int e = 0; e < nr; ++e) {
      const int hi = std::max(t.rb[d], t.rb[e]) + 1, lo = std::min(t.rb[d], t.rb[e]) + 1;
      R[d * nr + e] = d == e ? 1.0 : m.val(m.corr_code(packed(hi, lo)), x);
    }
  }
  t.valid = t.valid && cholesky_dir(nr, R, nullptr, C, nullptr);
  if (t.valid) {
    for (int d = 0; d < nr; ++d) {
      for (int e = 0; e < nr; ++e) t.A[d * nr + e] = sd[d] * C[d * nr + e];
      t.lndet += 2.0 * std::log(t.A[d * nr + d]);
    }
    // T^-1 column by column.
    for (int j = 0; j < nr; ++j) {
      double col_j[MAXDIM] = {};
      col_j[j] = 1.0;
      tri_solve(nr, t.A, col_j, true);
      tri_solve(nr, t.A, col_j, false);
      for (int i = 0; i < nr; ++i) t.Ti[i * nr + j] = col_j[i];
    }
  }
  // The directions of T: each free entry among the random coefficients, a
  // variance v_d (T_de = sd_d sd_e R_de) or a correlation R_de.
  struct dir {
    int d, e;
  } dirs[MAXDIM * (MAXDIM + 1) / 2];
  int nd = 0;
  for (int d = 0; d < nr; ++d)
    for (int e = 0; e <= d; ++e) {
      const int32_t c = m.corr_code(packed(t.rb[d] + 1, t.rb[e] + 1));
      if (c <= 0) continue;
      add(c, tl_model::kind::cov, 0, 0, nd);
      dirs[nd++] = {d, e};
    }
  t.ncovp = nd;
  const std::size_t nn = static_cast<std::size_t>(std::max(nr, 1)) * std::max(nr, 1);
  double* tab = need(w.dens, static_cast<std::size_t>(nd) * nn + static_cast<std::size_t>(t.Qu) * std::max(nr, 1));
  double* dT = tab;
  for (int q = 0; q < nd && t.valid; ++q) {
    double* D = dT + static_cast<std::size_t>(q) * nn;
    std::fill(D, D + nn, 0.0);
    const int d = dirs[q].d, e = dirs[q].e;
    if (d == e) {
      for (int j = 0; j < nr; ++j) {
        const double v = j == d ? 1.0 : sd[j] * R[d * nr + j] / (2.0 * sd[d]);
        D[d * nr + j] = v;
        D[j * nr + d] = v;
      }
    } else {
      D[d * nr + e] = D[e * nr + d] = sd[d] * sd[e];
    }
  }
  double* Z = tab + static_cast<std::size_t>(nd) * nn;
  double* lwz = need(w.W, static_cast<std::size_t>(t.Qu));
  constexpr double HALF_LN_2PI = 0.9189385332046728;
  // The Gauss-Hermite rule of NA points for the standard normal (Golub-Welsch:
  // the eigenvalues of the Jacobi matrix of the Hermite polynomials, the
  // weights the squared first components of its eigenvectors). It integrates a
  // polynomial of degree 2 NA - 1 times the normal density exactly, so a
  // cluster's near-normal posterior moved onto it is integrated to high
  // accuracy, and the value hardly depends on where the mode was found.
  double* gz = need(w.xw, static_cast<std::size_t>(NA) * (NA + 2));
  double* ge = gz + NA;
  double* gv = ge + NA;
  for (int i = 0; i < NA; ++i) {
    gz[i] = 0.0;
    ge[i] = i == 0 ? 0.0 : std::sqrt(static_cast<double>(i));
    for (int j = 0; j < NA; ++j) gv[static_cast<std::size_t>(j) * NA + i] = i == j ? 1.0 : 0.0;
  }
  int ierr = 0;
  tql2(NA, NA, gz, ge, gv, ierr);
  t.valid = t.valid && ierr == 0;
  for (int a = 0; a < t.Qu; ++a) {
    // Node indices of point a, the first dimension fastest.
    int r = a;
    double lw = 0.0;
    for (int d = 0; d < nr; ++d) {
      const int iq = r % NA;
      r /= NA;
      const double z = gz[iq], v = gv[static_cast<std::size_t>(iq) * NA];
      Z[static_cast<std::size_t>(a) * nr + d] = z;
      lw += std::log(v * v) + 0.5 * z * z + HALF_LN_2PI;
    }
    lwz[a] = lw;
  }
  t.dT = dT;
  t.Z = Z;
  t.lwz = lwz;
  return t;
}


// What one case contributes at fixed random effects: its weight, answered
// rows, level-1 covariates (xb[0] = 1) and fixed part mu of theta.
struct tl_case {
  double fp = 0.0, mu = 0.0, xb[MAXDIM] = {};
  int n = 0;
};

// Lane scratch sizes of one evaluation (cluster_range's layout).
std::size_t lp_size(const tl_model& t) { return static_cast<std::size_t>(3 * t.NQ + t.Qu); }
std::size_t node_size(const tl_model& t) {
  return static_cast<std::size_t>(t.Qu) * (std::max(t.nr, 1) + t.ncovp);
}

// -sum ln L_k over clusters k0..k1-1 on one lane; with g, adds the gradient.
//
// Adaptive quadrature: the integral over a cluster's random effects u is taken
// on the standard product grid z moved to the mode mu_k of the cluster's
// posterior and scaled by the Cholesky factor of its curvature H_k (u = mu_k +
// L_k^-T z, -H_k = L_k L_k'), with the weight of each point times
// phi_T(u) / (phi(z) det L_k): the grid follows the cluster's posterior however
// concentrated its many cases make it. The mode comes from Newton steps on
// sum_p ln l_p(u) + ln phi_T(u) (first and second trait derivatives of the
// response functions by central differences) from u = 0, halving a step that
// lowers it. The gradient holds mu_k and L_k fixed: T enters through ln phi_T
// at the points, the other parameters through theta.
double cluster_range(const IrtModel& m, const tl_model& t, EvalLane& ln, const double* x, const iymat& IY,
                     const dymat& DY, const int* st, int k0, int k1, double* g) {
  const int NI = m.NI, NQ = t.NQ, Qu = t.Qu, npar = m.npar, L = t.L, nr = t.nr;
  double* cv = lane_scratch(ln.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
  int* rows = lane_scratch(ln.rows, static_cast<std::size_t>(2 * NI));
  // lp, score and curvature of each residual node; la: ln weight of each
  // cluster point plus the sum over the cluster's cases of fp ln l_p(a).
  double* lp = lane_scratch(ln.lp, lp_size(t));
  double* sc = lp + NQ;
  double* cc = sc + NQ;
  double* la = cc + NQ;
  // The cluster's points u (Qu x nr), then d ln phi_T / d direction (Qu x ncovp).
  double* un = lane_scratch(ln.prod, node_size(t));
  double* dphi = un + static_cast<std::size_t>(Qu) * std::max(nr, 1);
  double* pk = g ? lane_scratch(ln.pk, static_cast<std::size_t>(NI) * NQ) : nullptr;
  double* D = g ? lane_scratch(ln.tl, static_cast<std::size_t>(Qu) * npar) : nullptr;
  const int S = m.nslots;
  double f = 0.0, pv[32], pp[32], pm[32];
  tl_case cs;

  auto wv = [&](int b, int s) {
    return s == 0 ? 1.0 : t.wcol[b][s] > 0 && t.wcol[b][s] <= DY.cols ? cv[t.wcol[b][s] - 1] : 0.0;
  };
  // Case p's weight, rows, covariates and fixed part into cs (cv holds its record).
  auto case_setup = [&](int p) {
    cs.fp = IY(p, NI + 1);
    if (cs.fp == 0.0) return false;
    for (int c = 1; c <= DY.cols; ++c) cv[c - 1] = DY(p, c);
    cs.xb[0] = 1.0;
    for (int b = 1; b < L; ++b) cs.xb[b] = t.c0 + b <= DY.cols ? cv[t.c0 + b - 1] : 0.0;
    cs.mu = 0.0;
    for (int b = 0; b < L; ++b) {
      double B = 0.0;
      for (int s = 0; s < MAXSLT && s < std::max(m.mlnw, 1); ++s) B += t.G[b][s] * wv(b, s);
      cs.mu += cs.xb[b] * B;
    }
    cs.n = 0;
    for (int j = 1; j <= NI; ++j) {
      const int y = IY(p, j);
      if (!m.row_active(j) || y >= 998 || y < 0) continue;
      rows[2 * cs.n] = j;
      rows[2 * cs.n + 1] = y;
      ++cs.n;
    }
    return true;
  };
  auto base_at = [&](const double* u) {
    double b = cs.mu;
    for (int d = 0; d < nr; ++d) b += cs.xb[t.rb[d]] * u[d];
    return b;
  };
  auto prob = [&](int r, int y, double th, double* buf) {
    const int K = pfuncall(m, r, x, &th, nullptr, buf);
    return y < K ? buf[y] : PFLOOR;
  };
  // h(u) = sum_p fp ln l_p(u) + ln phi_T(u) (constants left out), with its
  // gradient gr and Hessian H (nr x nr).
  auto mode_pass = [&](int k, const double* u, double* gr, double* H) {
    std::fill(gr, gr + nr, 0.0);
    std::fill(H, H + nr * nr, 0.0);
    double h = 0.0;
    for (int p = st[k]; p < st[k + 1]; ++p) {
      if (!case_setup(p)) continue;
      const double base = base_at(u);
      double M = -HUGE_VAL;
      for (int e = 1; e <= NQ; ++e) {
        const double th = base + t.sigma * m.xq(e);
        double l = std::log(m.wq(e)), s1 = 0.0, s2 = 0.0;
        for (int i = 0; i < cs.n; ++i) {
          const int r = rows[2 * i], y = rows[2 * i + 1];
          const double P = prob(r, y, th, pv), Pp = prob(r, y, th + THSTEP, pp), Pm = prob(r, y, th - THSTEP, pm);
          const double l0 = std::log(P), lpl = std::log(Pp), lmi = std::log(Pm);
          l += l0;
          s1 += (lpl - lmi) / (2.0 * THSTEP);
          s2 += (lpl - 2.0 * l0 + lmi) / (THSTEP * THSTEP);
        }
        lp[e - 1] = l;
        sc[e - 1] = s1;
        cc[e - 1] = s2;
        M = std::max(M, l);
      }
      double Ls = 0.0;
      for (int e = 0; e < NQ; ++e) Ls += std::exp(lp[e] - M);
      const double lnl = M + std::log(Ls);
      double Es = 0.0, Ec = 0.0, Es2 = 0.0;
      for (int e = 0; e < NQ; ++e) {
        const double q = std::exp(lp[e] - lnl);
        Es += q * sc[e];
        Es2 += q * sc[e] * sc[e];
        Ec += q * cc[e];
      }
      h += cs.fp * lnl;
      const double curv = Ec + Es2 - Es * Es;
      for (int d = 0; d < nr; ++d) {
        const double zd = cs.xb[t.rb[d]];
        gr[d] += cs.fp * zd * Es;
        for (int e = 0; e < nr; ++e) H[d * nr + e] += cs.fp * zd * cs.xb[t.rb[e]] * curv;
      }
    }
    for (int d = 0; d < nr; ++d) {
      double wd = 0.0;
      for (int e = 0; e < nr; ++e) {
        wd += t.Ti[d * nr + e] * u[e];
        H[d * nr + e] -= t.Ti[d * nr + e];
      }
      gr[d] -= wd;
      h -= 0.5 * wd * u[d];
    }
    return h;
  };

  for (int k = k0; k < k1; ++k) {
    // 1. The mode of the cluster's posterior and the factor of its curvature.
    double u[MAXDIM] = {}, gr[MAXDIM], H[MAXDIM * MAXDIM], Lf[MAXDIM * MAXDIM];
    double u2[MAXDIM], gr2[MAXDIM], H2[MAXDIM * MAXDIM], negH[MAXDIM * MAXDIM];
    auto factor = [&](const double* Hm) {
      for (int i = 0; i < nr * nr; ++i) negH[i] = -Hm[i];
      if (cholesky_dir(nr, negH, nullptr, Lf, nullptr)) return;
      // Not concave here: the prior's curvature.
      cholesky_dir(nr, t.Ti, nullptr, Lf, nullptr);
    };
    if (nr > 0) {
      double h = mode_pass(k, u, gr, H);
      for (int it = 0; it < 100; ++it) {
        factor(H);
        double step[MAXDIM];
        std::copy(gr, gr + nr, step);
        tri_solve(nr, Lf, step, true);
        tri_solve(nr, Lf, step, false);
        double sz = 1.0, h2 = h;
        bool moved = false;
        for (int half = 0; half < 30; ++half, sz *= 0.5) {
          for (int d = 0; d < nr; ++d) u2[d] = u[d] + sz * step[d];
          h2 = mode_pass(k, u2, gr2, H2);
          if (h2 >= h) {
            moved = true;
            break;
          }
        }
        if (!moved) break;
        double big = 0.0;
        for (int d = 0; d < nr; ++d) big = std::max(big, std::abs(sz * step[d]) * Lf[d * nr + d]);
        std::copy(u2, u2 + nr, u);
        std::copy(gr2, gr2 + nr, gr);
        std::copy(H2, H2 + nr * nr, H);
        h = h2;
        if (big < 1.0e-9) break;
      }
      factor(H);
    }
    // 2. The cluster's points, their ln weights and d ln phi_T.
    double lndetL = 0.0;
    for (int d = 0; d < nr; ++d) lndetL += std::log(Lf[d * nr + d]);
    for (int a = 0; a < Qu; ++a) {
      double* ua = un + static_cast<std::size_t>(a) * std::max(nr, 1);
      for (int d = 0; d < nr; ++d) ua[d] = t.Z[static_cast<std::size_t>(a) * nr + d];
      tri_solve(nr, Lf, ua, false);
      double wt[MAXDIM], q = 0.0;
      for (int d = 0; d < nr; ++d) ua[d] += u[d];
      for (int d = 0; d < nr; ++d) {
        wt[d] = 0.0;
        for (int e = 0; e < nr; ++e) wt[d] += t.Ti[d * nr + e] * ua[e];
        q += wt[d] * ua[d];
      }
      la[a] = t.lwz[a] - lndetL - 0.5 * t.lndet - 0.5 * q - 0.9189385332046728 * nr;
      double* dp = dphi + static_cast<std::size_t>(a) * t.ncovp;
      for (int c = 0; c < t.ncovp; ++c) {
        const double* dT = t.dT + static_cast<std::size_t>(c) * nr * nr;
        double v = 0.0;
        for (int i = 0; i < nr; ++i)
          for (int j = 0; j < nr; ++j) v += (wt[i] * wt[j] - t.Ti[i * nr + j]) * dT[i * nr + j];
        dp[c] = 0.5 * v;
      }
    }
    if (D) {
      std::fill(D, D + static_cast<std::size_t>(Qu) * npar, 0.0);
      for (int a = 0; a < Qu; ++a)
        for (int j = 0; j < t.ns; ++j)
          if (t.sp[j].k == tl_model::kind::cov)
            D[static_cast<std::size_t>(a) * npar + t.sp[j].pos] += dphi[static_cast<std::size_t>(a) * t.ncovp + t.sp[j].slot];
    }
    // 3. The cases at each point.
    for (int p = st[k]; p < st[k + 1]; ++p) {
      if (!case_setup(p)) continue;
      const double fp = cs.fp;
      const int n = cs.n;
      for (int a = 0; a < Qu; ++a) {
        const double base = base_at(un + static_cast<std::size_t>(a) * std::max(nr, 1));
        double M = -HUGE_VAL;
        for (int e = 1; e <= NQ; ++e) {
          const double th = base + t.sigma * m.xq(e);
          double prod = m.wq(e), s = 0.0;
          long long E = 0;
          for (int i = 0; i < n; ++i) {
            const int r = rows[2 * i], y = rows[2 * i + 1];
            const double P = prob(r, y, th, pv);
            prod *= P;
            if (prod < 1.0e-200) {
              int ex = 0;
              prod = std::frexp(prod, &ex);
              E += ex;
            }
            if (!g) continue;
            pk[static_cast<std::size_t>(i) * NQ + (e - 1)] = P;
            const double Pp = prob(r, y, th + THSTEP, pp), Pm = prob(r, y, th - THSTEP, pm);
            s += (Pp - Pm) / (2.0 * THSTEP * P);
          }
          lp[e - 1] = std::log(prod) + static_cast<double>(E) * LN2;
          sc[e - 1] = s;
          M = std::max(M, lp[e - 1]);
        }
        double Ls = 0.0;
        for (int e = 0; e < NQ; ++e) Ls += std::exp(lp[e] - M);
        const double lnl = M + std::log(Ls);
        la[a] += fp * lnl;
        if (!g) continue;
        double* Da = D + static_cast<std::size_t>(a) * npar;
        double S0 = 0.0, S1 = 0.0;
        for (int e = 1; e <= NQ; ++e) {
          const double post = fp * std::exp(lp[e - 1] - lnl);
          if (post == 0.0) continue;
          S0 += post * sc[e - 1];
          S1 += post * sc[e - 1] * m.xq(e);
          const double th = base + t.sigma * m.xq(e);
          for (int i = 0; i < n; ++i) {
            const int r = rows[2 * i], y = rows[2 * i + 1];
            const double q = post / pk[static_cast<std::size_t>(i) * NQ + (e - 1)];
            for (int s = 1; s <= S; ++s) {
              const int c = m.code(r, s);
              if (c <= 0) continue;
              Da[m.mapped(c) - 1] += q * pgradscaq(m, r, s, x, y, nullptr, &th);
            }
          }
        }
        for (int j = 0; j < t.ns; ++j) {
          const tl_model::spar& sp = t.sp[j];
          if (sp.k == tl_model::kind::coef) Da[sp.pos] += S0 * cs.xb[sp.b] * wv(sp.b, sp.s);
          else if (sp.k == tl_model::kind::resid) Da[sp.pos] += S1;
        }
      }
    }
    double M = -HUGE_VAL;
    for (int a = 0; a < Qu; ++a) M = std::max(M, la[a]);
    double Ls = 0.0;
    for (int a = 0; a < Qu; ++a) Ls += std::exp(la[a] - M);
    const double lnL = M + std::log(Ls);
    f -= lnL;
    if (!g) continue;
    for (int a = 0; a < Qu; ++a) {
      const double post = std::exp(la[a] - lnL);
      if (post == 0.0) continue;
      const double* Da = D + static_cast<std::size_t>(a) * npar;
      for (int c = 0; c < npar; ++c) g[c] -= post * Da[c];
    }
  }
  return f;
}

// -log L over all clusters; with g, adds its gradient into g.
double twolevel_sum(const IrtModel& m, EvalContext& w, const double* x, const iymat& IY, const dymat& DY,
                    double* g) {
  const tl_model t = setup(m, w, x);
  if (!t.valid) {
    // A matrix T that is no covariance matrix: no likelihood.
    return HUGE_VAL;
  }
  const int K = twolevel_cluster_starts(t.clcol, DY, IY.rows, w.clusters);
  const int npar = m.npar, nb = block_count(K, CLUSTER_BLOCK);
  if (nb == 0) return 0.0;
  const int lanes = nb > 1 ? worker_count() : 1;
  if (w.lanes.size() < static_cast<std::size_t>(lanes)) w.lanes.resize(static_cast<std::size_t>(lanes));
  for (int l = 0; l < lanes; ++l) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(l)];
    // Sized here, before the threads use them.
    lane_scratch(ln.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
    lane_scratch(ln.rows, static_cast<std::size_t>(2 * m.NI));
    lane_scratch(ln.lp, lp_size(t));
    lane_scratch(ln.prod, node_size(t));
    if (g) {
      lane_scratch(ln.pk, static_cast<std::size_t>(m.NI) * t.NQ);
      lane_scratch(ln.tl, static_cast<std::size_t>(t.Qu) * npar);
    }
  }
  double* fb = need(w.fb, static_cast<std::size_t>(nb));
  double* gb = g && nb > 1 ? need(w.gb, static_cast<std::size_t>(npar) * nb) : nullptr;
  const int* st = w.clusters.data();
  run_blocks(nb, [&](int b, int lane) {
    const int k0 = b * CLUSTER_BLOCK, k1 = std::min(K, k0 + CLUSTER_BLOCK);
    double* gblk = g;
    if (gb) {
      gblk = gb + static_cast<std::size_t>(npar) * b;
      std::fill(gblk, gblk + npar, 0.0);
    }
    fb[b] = cluster_range(m, t, w.lanes[static_cast<std::size_t>(lane)], x, IY, DY, st, k0, k1, gblk);
  });
  double f = 0.0;
  for (int b = 0; b < nb; ++b) f += fb[b];
  if (gb) add_partials(gb, static_cast<std::size_t>(npar), nb, g);
  return f;
}

bool twolevel_ok(const IrtModel& m) {
  if (m.mlevel == 1) return true;
  draw("MODEL SPECIFICATION ERROR: NOT MULTI-LEVEL MODEL");
  return false;
}

}  // namespace

void twolevel_terms(const IrtModel& m, const double* x, int L, int M, double G[][MAXSLT], int wcol[][MAXSLT]) {
  const int vrow = 500 + m.mlevel + L;
  int col = m.ncont + (L - 1);
  for (int b = 0; b < L; ++b) {
    const int n2 = vrow + 1 + b <= MAXROW ? std::clamp(m.code(vrow + 1 + b, 1), 0, MAXSLT - 1) : 0;
    for (int k = 1; k < M; ++k) wcol[b][k] = k <= n2 ? col + k : 0;
    col += n2;
    for (int k = 0; k < M; ++k) G[b][k] = m.val(m.code(501 + b, k + 1), x);
  }
}

int twolevel_cluster_starts(int clcol, const dymat& DY, int np, std::vector<int>& st) {
  st.clear();
  const bool have = DY.cols >= clcol && DY.rows >= np;
  for (int p = 1; p <= np; ++p)
    if (p == 1 || !have || DY(p, clcol) != DY(p - 1, clcol)) st.push_back(p);
  st.push_back(np + 1);
  return static_cast<int>(st.size()) - 1;
}

std::vector<int> twolevel_codes(const IrtModel& m) {
  std::vector<int> c;
  if (m.mlevel <= 0) return c;
  const int L = std::clamp(m.mlnb, 0, MAXDIM - 1), M = std::clamp(m.mlnw, 0, MAXSLT);
  auto put = [&](int32_t code) {
    if (code > 0 && code <= m.npar && std::find(c.begin(), c.end(), code) == c.end()) c.push_back(code);
  };
  for (int b = 0; b < L; ++b) {
    put(m.code(500, b + 1));
    for (int k = 0; k < M; ++k) put(m.code(501 + b, k + 1));
  }
  put(m.mldvar);
  for (int p = 1; p <= L * (L + 1) / 2 && p <= static_cast<int>(m.crcod.size()); ++p) put(m.corr_code(p));
  return c;
}

void girtfcn_ml(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY,
                const dymat& DY) {
  if (!twolevel_ok(m)) return;
  f = twolevel_sum(m, w, x, IY, DY, nullptr);
  if (m.debug > 1) lst("(/' 1 log likelihood=',F15.5)", f);
}

void girtgdn_ml(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
                const dymat& DY) {
  if (!twolevel_ok(m)) return;
  twolevel_sum(m, w, x, IY, DY, g);
}

double girtfg_ml(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
                 const dymat& DY) {
  if (!twolevel_ok(m)) return -1.0;
  return twolevel_sum(m, w, x, IY, DY, g);
}

}  // namespace vt
