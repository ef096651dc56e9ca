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
// and -log L = -sum_k ln L_k. T enters once, as the scale of the nodes:
// u = A z with A = diag(sqrt(T_bb)) chol(R), R the correlations (the
// off-diagonal entries of T's code triangle), z on the product grid of the
// standard nodes with the plain product weights. A coefficient whose diagonal
// code is 0 has no random effect and no grid dimension.
//
// Gradient: -sum_k sum_a post_k(a) sum_p sum_e post_p(e | a) d ln prod_i P_i,
// the nested posteriors of the cluster's nodes and the case's residual nodes.
// Item parameters by the slot derivatives of the response functions; the G
// coefficients, sigma and T by d theta / d parameter times d P / d theta (a
// central difference in theta, step 1e-4).
//
// Algorithm: nested Gauss-Hermite-type product quadrature of a two-level
// random-intercept (and random-slope) IRT model (multilevel IRT, Fox and Glas
// 2001); the clusters in fixed blocks on all threads, summed in block order.
#include <algorithm>
#include <cmath>

#include "core/io.h"
#include "core/parallel.h"
#include "core/units.h"
#include "model/irf.h"
#include "model/likelihood.h"
#include "model/likelihood_onfly.h"
#include "model/param.h"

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

// The model at x for one evaluation.
struct tl_model {
  int L = 0, nr = 0, Qu = 1, NQ = 0;
  int c0 = 0;                    // DY columns before the covariates (continuous variables)
  int clcol = 0;                 // DY column of the cluster number
  int rb[MAXDIM] = {};           // coefficient of random dimension d
  double G[MAXDIM][MAXSLT] = {};
  int wcol[MAXDIM][MAXSLT] = {};  // DY column of w(b, k) (0: none, the term is G alone)
  double sigma = 1.0;
  bool valid = true;             // T is a covariance matrix
  // Structural parameters: position in x (0-based) and what theta gains per unit.
  enum class kind { coef, resid, cov };
  struct spar {
    int pos;
    kind k;
    int b, s;   // coef: coefficient b, term s
    int slot;   // cov: its slot in the node table (u then the direction derivatives)
  };
  int ns = 0;
  spar sp[MAXDIM * MAXSLT + 1 + MAXDIM * (MAXDIM + 1) / 2] = {};
  int ncovp = 0;  // directions of T
  // Node table of the random-effect grid, Qu rows of (1 + ncovp) * L values:
  // u(a) and, for each direction of T, d u(a).
  const double* U = nullptr;
  int urow = 0;
  const double* Wu = nullptr;  // weights of the random-effect grid
};

// Sets up the model at x; the node table and weights go into w.dens and w.W.
tl_model setup(const IrtModel& m, EvalContext& w, const double* x) {
  tl_model t;
  const int L = std::clamp(m.mlnb, 0, MAXDIM - 1), M = std::clamp(m.mlnw, 0, MAXSLT), NQ = m.NQ;
  t.L = L;
  t.NQ = NQ;
  t.c0 = m.ncont;
  t.clcol = m.ncont + m.nmlcov + 1;
  // Level-2 covariates: after the L-1 level-1 covariates, the list of B0, of B1,
  // ...; the list lengths are in the variable rows after the level-1 row.
  const int vrow = 500 + m.mlevel + L;
  int col = m.ncont + (L - 1);
  for (int b = 0; b < L; ++b) {
    const int n2 = vrow + 1 + b <= MAXROW ? std::clamp(m.code(vrow + 1 + b, 1), 0, MAXSLT - 1) : 0;
    for (int k = 1; k < M; ++k) t.wcol[b][k] = k <= n2 ? col + k : 0;
    col += n2;
    for (int k = 0; k < M; ++k) t.G[b][k] = m.val(m.code(501 + b, k + 1), x);
  }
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
  t.Qu = static_cast<int>(grid_points(NQ, nr));
  double sd[MAXDIM], R[MAXDIM * MAXDIM], C[MAXDIM * MAXDIM];
  for (int d = 0; d < nr; ++d) {
    const double v = m.val(m.corr_code(packed(t.rb[d] + 1, t.rb[d] + 1)), x);
    t.valid = t.valid && v >= 0.0;
    sd[d] = std::sqrt(std::max(v, 0.0));
    for (int e = 0; e < nr; ++e) {
      const int hi = std::max(t.rb[d], t.rb[e]) + 1, lo = std::min(t.rb[d], t.rb[e]) + 1;
      R[d * nr + e] = d == e ? 1.0 : m.val(m.corr_code(packed(hi, lo)), x);
    }
  }
  t.valid = t.valid && cholesky_dir(nr, R, nullptr, C, nullptr);
  // The directions of T: each free entry among the random coefficients.
  struct dir {
    int d, e;  // d >= e: a variance (d == e) or a correlation
  } dirs[MAXDIM * (MAXDIM + 1) / 2];
  int nd = 0;
  for (int d = 0; d < nr; ++d)
    for (int e = 0; e <= d; ++e) {
      const int32_t c = m.corr_code(packed(t.rb[d] + 1, t.rb[e] + 1));
      if (c <= 0) continue;
      add(c, tl_model::kind::cov, 0, 0, nd + 1);
      dirs[nd++] = {d, e};
    }
  t.ncovp = nd;
  // dA for each direction: A = diag(sd) C.
  std::vector<double>& tab = w.dens;
  t.urow = (1 + nd) * std::max(nr, 1);
  double* U = need(tab, static_cast<std::size_t>(t.Qu) * t.urow + static_cast<std::size_t>(1 + nd) * MAXDIM * MAXDIM);
  double* dA = U + static_cast<std::size_t>(t.Qu) * t.urow;  // (1 + nd) matrices nr x nr; the first is A
  for (int d = 0; d < nr; ++d)
    for (int e = 0; e < nr; ++e) dA[d * nr + e] = t.valid ? sd[d] * C[d * nr + e] : 0.0;
  for (int q = 0; q < nd && t.valid; ++q) {
    double* D = dA + static_cast<std::size_t>(q + 1) * nr * nr;
    std::fill(D, D + nr * nr, 0.0);
    const int d = dirs[q].d, e = dirs[q].e;
    if (d == e) {
      // d A / d T_dd: row d of C times 1 / (2 sd).
      for (int k = 0; k < nr; ++k) D[d * nr + k] = sd[d] > 0.0 ? C[d * nr + k] / (2.0 * sd[d]) : 0.0;
    } else {
      double dR[MAXDIM * MAXDIM] = {}, dC[MAXDIM * MAXDIM];
      dR[d * nr + e] = dR[e * nr + d] = 1.0;
      double Cc[MAXDIM * MAXDIM];
      cholesky_dir(nr, R, dR, Cc, dC);
      for (int i = 0; i < nr; ++i)
        for (int k = 0; k < nr; ++k) D[i * nr + k] = sd[i] * dC[i * nr + k];
    }
  }
  double* Wu = need(w.W, static_cast<std::size_t>(t.Qu));
  int iq[MAXDIM];
  for (int a = 0; a < t.Qu; ++a) {
    // Node indices of point a, the first dimension fastest.
    int r = a;
    double wt = 1.0;
    for (int d = 0; d < nr; ++d) {
      iq[d] = r % NQ + 1;
      r /= NQ;
      wt *= m.wq(iq[d]);
    }
    Wu[a] = wt;
    double* row = U + static_cast<std::size_t>(a) * t.urow;
    for (int q = 0; q <= nd; ++q) {
      const double* D = dA + static_cast<std::size_t>(q) * nr * nr;
      for (int i = 0; i < nr; ++i) {
        double s = 0.0;
        for (int k = 0; k <= i; ++k) s += D[i * nr + k] * m.xq(iq[k]);
        row[q * nr + i] = s;
      }
    }
  }
  t.U = U;
  t.Wu = Wu;
  return t;
}

// First record of each cluster (records of a cluster are consecutive), then the
// end: clusters k = 0..K-1 hold records st[k]..st[k+1]-1 (1-based).
int cluster_starts(const tl_model& t, const dymat& DY, int np, std::vector<int>& st) {
  st.clear();
  const bool have = DY.cols >= t.clcol && DY.rows >= np;
  for (int p = 1; p <= np; ++p)
    if (p == 1 || !have || DY(p, t.clcol) != DY(p - 1, t.clcol)) st.push_back(p);
  st.push_back(np + 1);
  return static_cast<int>(st.size()) - 1;
}

// -sum ln L_k over clusters k0..k1-1 on one lane; with g, adds the gradient.
double cluster_range(const IrtModel& m, const tl_model& t, EvalLane& ln, const double* x, const iymat& IY,
                     const dymat& DY, const int* st, int k0, int k1, double* g) {
  const int NI = m.NI, NQ = t.NQ, Qu = t.Qu, npar = m.npar, L = t.L, nr = t.nr;
  double* cv = lane_scratch(ln.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
  int* rows = lane_scratch(ln.rows, static_cast<std::size_t>(2 * NI));
  // lp, score of each residual node; la: sum over the cluster's cases of fp ln l_p(a).
  double* lp = lane_scratch(ln.lp, static_cast<std::size_t>(2 * NQ + Qu));
  double* sc = lp + NQ;
  double* la = sc + NQ;
  double* pk = g ? lane_scratch(ln.pk, static_cast<std::size_t>(NI) * NQ) : nullptr;
  double* D = g ? lane_scratch(ln.tl, static_cast<std::size_t>(Qu) * npar) : nullptr;
  const int S = m.nslots;
  double f = 0.0, pv[32], pp[32], pm[32];
  double xb[MAXDIM];
  for (int k = k0; k < k1; ++k) {
    std::fill(la, la + Qu, 0.0);
    if (D) std::fill(D, D + static_cast<std::size_t>(Qu) * npar, 0.0);
    for (int p = st[k]; p < st[k + 1]; ++p) {
      const double fp = IY(p, NI + 1);
      if (fp == 0.0) continue;
      for (int c = 1; c <= DY.cols; ++c) cv[c - 1] = DY(p, c);
      xb[0] = 1.0;
      for (int b = 1; b < L; ++b) xb[b] = t.c0 + b <= DY.cols ? cv[t.c0 + b - 1] : 0.0;
      auto wv = [&](int b, int s) { return s == 0 ? 1.0 : t.wcol[b][s] > 0 && t.wcol[b][s] <= DY.cols ? cv[t.wcol[b][s] - 1] : 0.0; };
      double mu = 0.0;
      for (int b = 0; b < L; ++b) {
        double B = 0.0;
        for (int s = 0; s < MAXSLT && s < std::max(m.mlnw, 1); ++s) B += t.G[b][s] * wv(b, s);
        mu += xb[b] * B;
      }
      int n = 0;
      for (int j = 1; j <= NI; ++j) {
        const int y = IY(p, j);
        if (!m.row_active(j) || y >= 998 || y < 0) continue;
        rows[2 * n] = j;
        rows[2 * n + 1] = y;
        ++n;
      }
      for (int a = 0; a < Qu; ++a) {
        const double* ua = t.U + static_cast<std::size_t>(a) * t.urow;
        double base = mu;
        for (int d = 0; d < nr; ++d) base += xb[t.rb[d]] * ua[d];
        double M = -HUGE_VAL;
        for (int e = 1; e <= NQ; ++e) {
          const double th = base + t.sigma * m.xq(e);
          double prod = m.wq(e), s = 0.0;
          long long E = 0;
          for (int i = 0; i < n; ++i) {
            const int r = rows[2 * i], y = rows[2 * i + 1];
            const int K = pfuncall(m, r, x, &th, nullptr, pv);
            const double P = y < K ? pv[y] : PFLOOR;
            prod *= P;
            if (prod < 1.0e-200) {
              int ex = 0;
              prod = std::frexp(prod, &ex);
              E += ex;
            }
            if (!g) continue;
            pk[static_cast<std::size_t>(i) * NQ + (e - 1)] = P;
            const double tp = th + THSTEP, tm = th - THSTEP;
            const int Kp = pfuncall(m, r, x, &tp, nullptr, pp);
            const int Km = pfuncall(m, r, x, &tm, nullptr, pm);
            const double Pp = y < Kp ? pp[y] : PFLOOR, Pm = y < Km ? pm[y] : PFLOOR;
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
          double dth = 0.0;
          switch (sp.k) {
            case tl_model::kind::coef: dth = S0 * xb[sp.b] * wv(sp.b, sp.s); break;
            case tl_model::kind::resid: dth = S1; break;
            case tl_model::kind::cov: {
              const double* du = ua + sp.slot * nr;
              double v = 0.0;
              for (int d = 0; d < nr; ++d) v += xb[t.rb[d]] * du[d];
              dth = S0 * v;
              break;
            }
          }
          Da[sp.pos] += dth;
        }
      }
    }
    double M = -HUGE_VAL;
    for (int a = 0; a < Qu; ++a) M = std::max(M, std::log(t.Wu[a]) + la[a]);
    double Ls = 0.0;
    for (int a = 0; a < Qu; ++a) Ls += std::exp(std::log(t.Wu[a]) + la[a] - M);
    const double lnL = M + std::log(Ls);
    f -= lnL;
    if (!g) continue;
    for (int a = 0; a < Qu; ++a) {
      const double post = std::exp(std::log(t.Wu[a]) + la[a] - lnL);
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
  const int K = cluster_starts(t, DY, IY.rows, w.clusters);
  const int npar = m.npar, nb = block_count(K, CLUSTER_BLOCK);
  if (nb == 0) return 0.0;
  const int lanes = nb > 1 ? worker_count() : 1;
  if (w.lanes.size() < static_cast<std::size_t>(lanes)) w.lanes.resize(static_cast<std::size_t>(lanes));
  for (int l = 0; l < lanes; ++l) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(l)];
    // Sized here, before the threads use them.
    lane_scratch(ln.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
    lane_scratch(ln.rows, static_cast<std::size_t>(2 * m.NI));
    lane_scratch(ln.lp, static_cast<std::size_t>(2 * t.NQ + t.Qu));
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
