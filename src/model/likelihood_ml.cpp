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
// d theta / d parameter times d ln P / d theta (analytic, from the response
// functions); T through the normal density of the points.
//
// Algorithm: marginal likelihood of a two-level random-intercept (and
// random-slope) IRT model (multilevel IRT, Fox and Glas 2001) by adaptive
// Gauss-Hermite quadrature over the cluster effects (Pinheiro and Bates 1995;
// Rabe-Hesketh, Skrondal and Pickles 2002), the rule's nodes and weights by
// the Golub-Welsch eigenvalue method (1969), and the residual on the run's
// grid; the item values of a case alone in its covariate group, and of every
// case of a model with level-1 covariates, by four-point Lagrange
// interpolation on a fine trait grid (with a random slope, of each case's sum
// of ln P over its items, and the item gradient by the transposed
// interpolation); the clusters in fixed blocks on all threads, summed in block
// order.
#include <algorithm>
#include <cmath>
#include <vector>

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
constexpr double LN2 = 0.6931471805599453;
// The most structural parameters of the model: the G coefficients, sigma and
// the entries of T.
constexpr int TL_MAXSP = MAXDIM * MAXSLT + 1 + MAXDIM * (MAXDIM + 1) / 2;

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
  bool slope = false;            // a random effect on a level-1 covariate's coefficient
  // Structural parameters: position in x (0-based) and what theta gains per unit.
  enum class kind { coef, resid, cov };
  struct spar {
    int pos;
    kind k;
    int b, s;   // coef: coefficient b, term s
    int slot;   // cov: its direction of T (0-based)
  };
  int ns = 0;
  spar sp[TL_MAXSP] = {};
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
  for (int d = 0; d < nr; ++d) t.slope = t.slope || t.rb[d] > 0;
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


// The item side of one evaluation: the categories of each item row
// r = 1..NI and its free slots (slot, position in x) in slot order, as
// fs[(r - 1) * FS] = count, then the pairs.
struct tl_items {
  int KM = 1;   // most categories of an item, and one for a response beyond them
  int nfs = 0;  // most free slots of an item
  int FS = 1;   // ints of an item's slot list
};
tl_items item_layout(const IrtModel& m) {
  tl_items it;
  for (int r = 1; r <= m.NI; ++r) {
    it.KM = std::max(it.KM, std::min(m.item_ncat(m.item_of(r)), 30) + 1);
    int n = 0;
    for (int s = 1; s <= m.nslots; ++s)
      if (m.code(r, s) > 0) ++n;
    it.nfs = std::max(it.nfs, n);
  }
  it.FS = 2 * it.nfs + 1;
  return it;
}

// Table entry of item row r, category y at residual node e of trait group g:
// P (floored), d ln P / d theta, d2 ln P / d theta2, then the slot
// derivatives of P in the order of the item's slot list.
struct tl_tables {
  int NQ, NI, KM, Wd;
  std::size_t at(int g, int e, int r, int y) const {
    return ((((static_cast<std::size_t>(g) * NQ + e) * NI + (r - 1)) * KM + y)) * Wd;
  }
  std::size_t size(int ng) const { return static_cast<std::size_t>(ng) * NQ * NI * KM * Wd; }
};

// The item table of one evaluation on a fine trait grid t_j = lo + j h,
// j = 0..J-1: for item row r and category y, columns of J values each (the
// grid index fastest): the unfloored probability, its first and second
// derivatives by the trait, ln of the floored probability, d ln P / d theta
// (0 where floored), 1 where the probability is below the floor (else 0),
// then for each slot of the item's slot list its derivative of P and that
// derivative over the floored P. A record reads its values at a trait by the
// four-point Lagrange rule on the grid (error of order h^4 times the fourth
// derivative, about 1e-11 with h = 1/128 for a unit slope: below the adaptive
// rule's accuracy by orders), instead of evaluating the response functions at
// each of its own trait values. The rule is linear, so the sum over a record's
// items of the interpolated ln P is the interpolation of the items' sum: a
// record sums its items once per grid point of its range and then reads one
// column at each of its points. Where an item's floor begins within the four
// points (ln P has a kink there) the record reads that point item by item,
// interpolating P and flooring it, as the exact rule does.
struct tl_grid {
  enum col { P = 0, DP = 1, D2P = 2, LNP = 3, D1 = 4, FLOOR = 5, SLOTS = 6 };
  static constexpr double per = 128.0;  // grid points per unit of the trait
  double lo = 0.0, h = 1.0 / per;
  int J = 0, NI = 0, KM = 1, nfs = 0, Wv = SLOTS;
  const double* v = nullptr;
  // The points k where the floor of item row r, category y begins or ends
  // between k and k + 1: kpos[kat[c] .. kat[c + 1] - 1], c = (r - 1) KM + y.
  const int* kat = nullptr;
  const int* kpos = nullptr;
  // Column q of item row r, category y; slot k's derivative of P at
  // SLOTS + k, the same over the floored P at SLOTS + nfs + k.
  const double* col(int r, int y, int q) const {
    return v + ((static_cast<std::size_t>(r - 1) * KM + y) * Wv + q) * J;
  }
  // True when theta lies inside the grid's interpolation range; j0 and the
  // weights of points j0 .. j0 + 3.
  bool weights(double theta, int& j0, double* w) const {
    const double s = (theta - lo) * per;  // h a power of two: the same as / h
    if (!(s >= 1.0 && s < J - 2.0)) return false;
    stencil(s, j0, w);
    return true;
  }
  // The stencil at s = (theta - lo) / h inside the range.
  static void stencil(double s, int& j0, double* w) {
    constexpr double SIXTH = 1.0 / 6.0;
    const int j = static_cast<int>(s);
    const double f = s - j;
    j0 = j - 1;
    w[0] = -f * (f - 1.0) * (f - 2.0) * SIXTH;
    w[1] = (f + 1.0) * (f - 1.0) * (f - 2.0) * 0.5;
    w[2] = -(f + 1.0) * f * (f - 2.0) * 0.5;
    w[3] = (f + 1.0) * f * (f - 1.0) * SIXTH;
  }
};

// The fixed part of the trait of record p and its level-1 covariates xb
// (xb[0] = 1): sum_b xb[b] (G(b,0) + G(b,1) w(b,1) + ...).
double record_fixed_part(const IrtModel& m, const tl_model& t, const dymat& DY, int p, double* xb) {
  auto cv = [&](int c) { return c >= 1 && c <= DY.cols ? DY(p, c) : 0.0; };
  xb[0] = 1.0;
  for (int b = 1; b < t.L; ++b) xb[b] = cv(t.c0 + b);
  double mu = 0.0;
  for (int b = 0; b < t.L; ++b) {
    double B = 0.0;
    for (int s = 0; s < MAXSLT && s < std::max(m.mlnw, 1); ++s)
      B += t.G[b][s] * (s == 0 ? 1.0 : t.wcol[b][s] > 0 ? cv(t.wcol[b][s]) : 0.0);
    mu += xb[b] * B;
  }
  return mu;
}

// Lane scratch sizes of one evaluation (cluster_range's layout); maxc: the most
// records of a cluster, maxg: the most trait groups of a cluster.
std::size_t lp_size(const tl_model& t) { return static_cast<std::size_t>(3 * t.NQ + t.Qu); }
std::size_t node_size(const tl_model& t) {
  return static_cast<std::size_t>(t.Qu) * (std::max(t.nr, 1) + t.ncovp);
}
std::size_t tabi_size(const IrtModel& m, const tl_items& it, int maxc) {
  return static_cast<std::size_t>(m.NI) * it.FS + static_cast<std::size_t>(maxc) * (2 * m.NI + 2) +
         static_cast<std::size_t>(maxc) * (m.NI + 4);
}
std::size_t tab_size(const tl_model& t, const tl_tables& tt, int maxc, int maxg) {
  return static_cast<std::size_t>(maxc) * (2 + MAXDIM) + static_cast<std::size_t>(maxg) * (2 + MAXDIM) +
         tt.size(maxg) + static_cast<std::size_t>(t.NQ) * tt.KM * 3;
}

std::size_t rec_size(const tl_model& t, const tl_grid& tg, int maxc, int maxg, bool grad) {
  return static_cast<std::size_t>(maxg) * t.Qu + t.Qu + 2 * t.NQ + TL_MAXSP +
         4 * static_cast<std::size_t>(tg.J) + (grad ? static_cast<std::size_t>(maxc) * t.Qu * t.NQ : 0);
}

// How a trait group's records take their item values at the cluster's points.
enum class tl_way : int {
  direct,  // tables of the response functions, once per group
  table,   // tables interpolated on the trait grid, once per group
  sums,    // each record's item sums over its range of the grid
};

// -sum ln L_k over clusters k0..k1-1 on one lane; with g, adds the gradient.
//
// Adaptive quadrature: the integral over a cluster's random effects u is taken
// on the standard product grid z moved to the mode mu_k of the cluster's
// posterior and scaled by the Cholesky factor of its curvature H_k (u = mu_k +
// L_k^-T z, -H_k = L_k L_k'), with the weight of each point times
// phi_T(u) / (phi(z) det L_k): the grid follows the cluster's posterior however
// concentrated its many cases make it. The mode comes from Newton steps on
// sum_p ln l_p(u) + ln phi_T(u) (first and second trait derivatives of the
// response functions, analytic) from u = 0, halving a step that lowers it. The
// gradient holds mu_k and L_k fixed: T enters through ln phi_T at the points,
// the other parameters through theta.
//
// The records of a cluster with the same covariates (a trait group) share the
// fixed part and the design of theta, so they sit at the same trait values at
// every cluster point and residual node. Two ways to a record's values:
// - shared tables: the item probabilities, their trait derivatives and their
//   slot derivatives are tabulated once per group and point, and each record's
//   products and sums read the tables (the groups of a random-intercept model,
//   one a cluster without level-1 covariates);
// - the trait grid (a group of one record, and every group of a model with a
//   random slope, whose groups each cost the points times the residual nodes
//   times the items in response functions): the record sums its items' ln P
//   (and d ln P / d theta) once per grid point of the range its points reach,
//   and each of its points reads that sum by one interpolation. The gradient
//   of its item slots gathers the posterior weight of its points on the grid
//   points (the interpolation's weights, transposed) and takes the sum of
//   that against each item's derivative of ln P: the same sum as interpolating
//   the derivative at every point, at the cost of the range once per slot.
double cluster_range(const IrtModel& m, const tl_model& t, const tl_items& it, EvalLane& ln, const double* x,
                     const iymat& IY, const dymat& DY, const int* st, const int* grp, const int* ngrp, int maxc,
                     int maxg, const tl_grid& tg, int k0, int k1, double* g) {
  const int NI = m.NI, NQ = t.NQ, Qu = t.Qu, npar = m.npar, nr = t.nr, KM = it.KM, FS = it.FS;
  const tl_tables tt{NQ, NI, KM, 3 + it.nfs};
  double* cv = lane_scratch(ln.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
  // lp, score and curvature of each residual node; la: ln weight of each
  // cluster point plus the sum over the cluster's cases of fp ln l_p(a).
  double* lp = lane_scratch(ln.lp, lp_size(t));
  double* sc = lp + NQ;
  double* cc = sc + NQ;
  double* la = cc + NQ;
  // The cluster's points u (Qu x nr), then d ln phi_T / d direction (Qu x ncovp).
  double* un = lane_scratch(ln.prod, node_size(t));
  double* dphi = un + static_cast<std::size_t>(Qu) * std::max(nr, 1);
  double* D = g ? lane_scratch(ln.tl, static_cast<std::size_t>(Qu) * npar) : nullptr;
  // Integers: the items' slot lists, then each record's answered rows and
  // categories, its group and its count of rows, then each group's categories
  // in use (a bit per category of each item), its count of records, its way
  // (a tl_way) and its range on the trait grid (first point, count).
  int* fs = lane_scratch(ln.tabi, tabi_size(m, it, maxc));
  int* crow = fs + static_cast<std::size_t>(NI) * FS;
  int* cgrp = crow + static_cast<std::size_t>(maxc) * 2 * NI;
  int* cn = cgrp + maxc;
  int* gmask = cn + maxc;
  int* gsize = gmask + static_cast<std::size_t>(maxc) * NI;
  int* gway = gsize + maxc;  // a tl_way
  auto way = [&](int gi) { return static_cast<tl_way>(gway[gi]); };
  int* gjlo = gway + maxc;
  int* gjn = gjlo + maxc;
  // Values: each record's weight, fixed part and design; each group's fixed
  // part and design; the tables; one node's probabilities and derivatives.
  double* cfp = lane_scratch(ln.tab, tab_size(t, tt, maxc, maxg));
  double* cmu = cfp + maxc;
  double* cz = cmu + maxc;
  double* gmu = cz + static_cast<std::size_t>(maxc) * MAXDIM;
  double* gz = gmu + maxg;
  double* tb = gz + static_cast<std::size_t>(maxg) * MAXDIM;
  double* pv = tb + tt.size(maxg);
  double* p1 = pv + KM;
  double* p2 = p1 + KM;
  // The trait grid's records: each group's trait less the residual at every
  // point, the points' posterior, sigma times each residual node and its ln
  // weight, a record's factor of each structural parameter, then a record's
  // sums over the grid range (ln P, d ln P / d theta), its marks of the
  // stencils across a floor (each stencil by its first grid point, left 0
  // between records) and its gathered posterior, then with the gradient the
  // posterior of each record's residual nodes at each point.
  double* gbase = lane_scratch(ln.tlrec, rec_size(t, tg, maxc, maxg, g != nullptr));
  double* post = gbase + static_cast<std::size_t>(maxg) * Qu;
  double* sx = post + Qu;
  double* lnw = sx + NQ;
  double* cm = lnw + NQ;
  double* sl = cm + TL_MAXSP;
  double* sl1 = sl + tg.J;
  double* cross = sl1 + tg.J;
  double* hist = cross + tg.J;
  double* pst = hist + tg.J;
  double f = 0.0;
  std::fill(cross, cross + tg.J, 0.0);

  for (int r = 1; r <= NI; ++r) {
    int* l = fs + static_cast<std::size_t>(r - 1) * FS;
    l[0] = 0;
    for (int s = 1; s <= m.nslots; ++s) {
      const int c = m.code(r, s);
      if (c <= 0) continue;
      l[1 + 2 * l[0]] = s;
      l[2 + 2 * l[0]] = m.mapped(c) - 1;
      ++l[0];
    }
  }
  for (int e = 1; e <= NQ; ++e) {
    sx[e - 1] = t.sigma * m.xq(e);
    lnw[e - 1] = std::log(m.wq(e));
  }
  auto wv = [&](int b, int s) {
    return s == 0 ? 1.0 : t.wcol[b][s] > 0 && t.wcol[b][s] <= DY.cols ? cv[t.wcol[b][s] - 1] : 0.0;
  };
  // The trait of group gi at the random effects u, less the residual.
  auto base_at = [&](int gi, const double* u) {
    double b = gmu[gi];
    for (int d = 0; d < nr; ++d) b += gz[static_cast<std::size_t>(gi) * MAXDIM + d] * u[d];
    return b;
  };
  // The tables of every group at the random effects u (cluster points: with the
  // slot derivatives when the gradient is wanted, the groups of the grid's
  // sums left out; the mode search: ln P and the second derivative in the
  // place of P and the slot derivatives).
  auto tabulate = [&](int ng, const double* u, bool mode) {
    for (int gi = 0; gi < ng; ++gi) {
      if (!mode && way(gi) == tl_way::sums) continue;
      const double base = base_at(gi, u);
      const int* mk = gmask + static_cast<std::size_t>(gi) * NI;
      for (int e = 1; e <= NQ; ++e) {
        const double th = base + t.sigma * m.xq(e);
        int j0 = 0;
        double wl[4];
        if (way(gi) != tl_way::direct && tg.weights(th, j0, wl)) {
          // From the grid: P and its derivatives, floored after.
          for (int r = 1; r <= NI; ++r) {
            const unsigned used = static_cast<unsigned>(mk[r - 1]);
            if (used == 0) continue;
            const int ns = fs[static_cast<std::size_t>(r - 1) * FS];
            for (int y = 0; y < KM; ++y) {
              if (!(used >> y & 1u)) continue;
              const int nv = mode ? 3 : g ? 2 : 1;
              double iv[3] = {};
              for (int q = 0; q < nv; ++q) {
                const double* V = tg.col(r, y, tl_grid::P + q) + j0;
                iv[q] = wl[0] * V[0] + wl[1] * V[1] + wl[2] * V[2] + wl[3] * V[3];
              }
              double* T = tb + tt.at(gi, e - 1, r, y);
              double P = iv[0], d1 = 0.0, d2 = 0.0;
              // The table holds raw values: below the floor the likelihood
              // reads the floor, flat in theta and in the parameters.
              const bool floored = P < PFLOOR;
              if (floored) {
                P = PFLOOR;
              } else {
                d1 = iv[1] / P;
                d2 = iv[2] / P - d1 * d1;
              }
              T[1] = d1;
              if (mode) {
                T[0] = std::log(P);
                T[2] = d2;
                continue;
              }
              T[0] = P;
              if (!g) continue;
              for (int q = 0; q < ns; ++q) {
                const double* V = tg.col(r, y, tl_grid::SLOTS + q) + j0;
                T[3 + q] = floored ? 0.0 : wl[0] * V[0] + wl[1] * V[1] + wl[2] * V[2] + wl[3] * V[3];
              }
            }
          }
          continue;
        }
        for (int r = 1; r <= NI; ++r) {
          const unsigned used = static_cast<unsigned>(mk[r - 1]);
          if (used == 0) continue;
          const int K = std::min(pthetaall(m, r, x, th, pv, p1, mode ? p2 : nullptr), KM);
          const int* l = fs + static_cast<std::size_t>(r - 1) * FS;
          for (int y = 0; y < KM; ++y) {
            if (!(used >> y & 1u)) continue;
            double* T = tb + tt.at(gi, e - 1, r, y);
            if (y >= K) {
              // A response beyond the item's categories: the floor, flat.
              T[0] = mode ? std::log(PFLOOR) : PFLOOR;
              std::fill(T + 1, T + tt.Wd, 0.0);
              continue;
            }
            T[1] = p1[y];
            if (mode) {
              T[0] = std::log(pv[y]);
              T[2] = p2[y];
              continue;
            }
            T[0] = pv[y];
            if (!g) continue;
            for (int q = 0; q < l[0]; ++q) T[3 + q] = pgradscaq(m, r, l[1 + 2 * q], x, y, nullptr, &th);
          }
        }
      }
    }
  };
  // h(u) = sum_p fp ln l_p(u) + ln phi_T(u) (constants left out), with its
  // gradient gr and Hessian H (nr x nr).
  auto mode_pass = [&](int nc, int ng, const double* u, double* gr, double* H) {
    tabulate(ng, u, true);
    std::fill(gr, gr + nr, 0.0);
    std::fill(H, H + nr * nr, 0.0);
    double h = 0.0;
    for (int c = 0; c < nc; ++c) {
      const double fp = cfp[c];
      if (fp == 0.0) continue;
      const int* rows = crow + static_cast<std::size_t>(c) * 2 * NI;
      const int n = cn[c], gi = cgrp[c];
      double M = -HUGE_VAL;
      for (int e = 1; e <= NQ; ++e) {
        double l = lnw[e - 1], s1 = 0.0, s2 = 0.0;
        for (int i = 0; i < n; ++i) {
          const double* T = tb + tt.at(gi, e - 1, rows[2 * i], rows[2 * i + 1]);
          l += T[0];
          s1 += T[1];
          s2 += T[2];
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
      h += fp * lnl;
      const double curv = Ec + Es2 - Es * Es;
      const double* z = cz + static_cast<std::size_t>(c) * MAXDIM;
      for (int d = 0; d < nr; ++d) {
        gr[d] += fp * z[d] * Es;
        for (int e = 0; e < nr; ++e) H[d * nr + e] += fp * z[d] * z[e] * curv;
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
  // Record c's sums over its group's grid range: ln P of its items and with
  // the gradient d ln P / d theta.
  auto record_sums = [&](int c) {
    const int* rows = crow + static_cast<std::size_t>(c) * 2 * NI;
    const int gi = cgrp[c], j0 = gjlo[gi], nj = gjn[gi];
    if (cn[c] == 0) {
      std::fill(sl, sl + nj, 0.0);
      std::fill(sl1, sl1 + nj, 0.0);
    }
    for (int i = 0; i < cn[c]; ++i) {
      const int r = rows[2 * i], y = rows[2 * i + 1];
      const double* V = tg.col(r, y, tl_grid::LNP) + j0;
      if (i == 0) std::copy(V, V + nj, sl);
      else
        for (int j = 0; j < nj; ++j) sl[j] += V[j];
      if (!g) continue;
      const double* V1 = tg.col(r, y, tl_grid::D1) + j0;
      if (i == 0) std::copy(V1, V1 + nj, sl1);
      else
        for (int j = 0; j < nj; ++j) sl1[j] += V1[j];
    }
  };
  // Marks (v = 1) or clears (v = 0) the stencils of record c's range that
  // span the beginning of a floor of one of its items: the stencil from grid
  // point j0 covers j0 .. j0 + 3.
  auto mark_floors = [&](int c, double v) {
    const int* rows = crow + static_cast<std::size_t>(c) * 2 * NI;
    const int gi = cgrp[c], j0 = gjlo[gi], nj = gjn[gi];
    for (int i = 0; i < cn[c]; ++i) {
      const int col = (rows[2 * i] - 1) * KM + rows[2 * i + 1];
      for (int q = tg.kat[col]; q < tg.kat[col + 1]; ++q)
        for (int j = tg.kpos[q] - 2 - j0; j <= tg.kpos[q] - j0; ++j)
          if (j >= 0 && j < nj) cross[j] = v;
    }
  };
  // Record c's ln P and d ln P / d theta at a trait whose stencil starts at
  // grid point j0, item by item (P interpolated, then floored).
  auto record_exact = [&](int c, int j0, const double* wl, double& l, double& l1) {
    const int* rows = crow + static_cast<std::size_t>(c) * 2 * NI;
    l = 0.0;
    l1 = 0.0;
    for (int i = 0; i < cn[c]; ++i) {
      const int r = rows[2 * i], y = rows[2 * i + 1];
      const double* V = tg.col(r, y, tl_grid::P) + j0;
      const double* V1 = tg.col(r, y, tl_grid::DP) + j0;
      const double P = wl[0] * V[0] + wl[1] * V[1] + wl[2] * V[2] + wl[3] * V[3];
      if (P < PFLOOR) {
        l += std::log(PFLOOR);
        continue;
      }
      l += std::log(P);
      l1 += (wl[0] * V1[0] + wl[1] * V1[1] + wl[2] * V1[2] + wl[3] * V1[3]) / P;
    }
  };

  for (int k = k0; k < k1; ++k) {
    // 0. The cluster's records: weight, answered rows, fixed part and design,
    // and the categories each trait group uses.
    const int nc = st[k + 1] - st[k], ng = ngrp[k];
    std::fill(gmask, gmask + static_cast<std::size_t>(ng) * NI, 0);
    std::fill(gsize, gsize + ng, 0);
    for (int c = 0; c < nc; ++c) {
      const int p = st[k] + c;
      cfp[c] = IY(p, NI + 1);
      cgrp[c] = grp[p];
      ++gsize[cgrp[c]];
      cn[c] = 0;
      if (cfp[c] == 0.0) continue;
      double xb[MAXDIM];
      const double mu = record_fixed_part(m, t, DY, p, xb);
      cmu[c] = mu;
      double* z = cz + static_cast<std::size_t>(c) * MAXDIM;
      for (int d = 0; d < nr; ++d) z[d] = xb[t.rb[d]];
      const int gi = cgrp[c];
      gmu[gi] = mu;
      std::copy(z, z + nr, gz + static_cast<std::size_t>(gi) * MAXDIM);
      int* rows = crow + static_cast<std::size_t>(c) * 2 * NI;
      int* mk = gmask + static_cast<std::size_t>(gi) * NI;
      for (int j = 1; j <= NI; ++j) {
        const int y = IY(p, j);
        if (!m.row_active(j) || y >= 998 || y < 0) continue;
        const int yt = std::min(y, KM - 1);
        rows[2 * cn[c]] = j;
        rows[2 * cn[c] + 1] = yt;
        ++cn[c];
        mk[j - 1] = static_cast<int>(static_cast<unsigned>(mk[j - 1]) | 1u << yt);
      }
    }
    // The groups that read the trait grid: a group of one record, and every
    // group of a model with level-1 covariates (below, at the points, the
    // grid's sums where they cost less).
    for (int gi = 0; gi < ng; ++gi)
      gway[gi] = static_cast<int>(tg.J > 0 && (gsize[gi] == 1 || t.L > 1) ? tl_way::table : tl_way::direct);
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
      double h = mode_pass(nc, ng, u, gr, H);
      for (int iter = 0; iter < 100; ++iter) {
        factor(H);
        double step[MAXDIM];
        std::copy(gr, gr + nr, step);
        tri_solve(nr, Lf, step, true);
        tri_solve(nr, Lf, step, false);
        double sz = 1.0, h2 = h;
        bool moved = false;
        for (int half = 0; half < 30; ++half, sz *= 0.5) {
          for (int d = 0; d < nr; ++d) u2[d] = u[d] + sz * step[d];
          h2 = mode_pass(nc, ng, u2, gr2, H2);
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
    // The groups of the trait grid: the trait less the residual at each
    // point and the range of grid points the stencils of all their traits
    // take. A range of fewer grid points than twice the traits (the points
    // times the residual nodes: a random slope's 225 points) takes the grid's
    // sums, whose cost is the range times the items and then the traits; the
    // others interpolate each item at each trait.
    double smin = HUGE_VAL, smax = -HUGE_VAL;
    for (int e = 0; e < NQ; ++e) {
      smin = std::min(smin, sx[e]);
      smax = std::max(smax, sx[e]);
    }
    bool tables = false;
    for (int gi = 0; gi < ng; ++gi) {
      if (way(gi) == tl_way::table) {
        double* bq = gbase + static_cast<std::size_t>(gi) * Qu;
        double bmin = HUGE_VAL, bmax = -HUGE_VAL;
        for (int a = 0; a < Qu; ++a) {
          bq[a] = base_at(gi, un + static_cast<std::size_t>(a) * std::max(nr, 1));
          bmin = std::min(bmin, bq[a]);
          bmax = std::max(bmax, bq[a]);
        }
        // One grid point of margin on each side of the stencils.
        const double s0 = (bmin + smin - tg.lo) * tl_grid::per - 1.0, s1 = (bmax + smax - tg.lo) * tl_grid::per + 1.0;
        if (s0 >= 1.0 && s1 < tg.J - 2.0 && s1 - s0 < 2.0 * Qu * NQ) {
          gway[gi] = static_cast<int>(tl_way::sums);
          gjlo[gi] = static_cast<int>(s0) - 1;
          gjn[gi] = static_cast<int>(s1) + 3 - gjlo[gi];
        }
      }
      tables = tables || way(gi) != tl_way::sums;
    }
    // 3. The records of the shared tables at each point, from their groups'
    // tables at the point.
    for (int a = 0; a < Qu && tables; ++a) {
      const double* ua = un + static_cast<std::size_t>(a) * std::max(nr, 1);
      tabulate(ng, ua, false);
      for (int c = 0; c < nc; ++c) {
        const double fp = cfp[c];
        if (fp == 0.0 || way(cgrp[c]) == tl_way::sums) continue;
        const int* rows = crow + static_cast<std::size_t>(c) * 2 * NI;
        const int n = cn[c], gi = cgrp[c];
        double M = -HUGE_VAL;
        for (int e = 1; e <= NQ; ++e) {
          double prod = m.wq(e), s = 0.0;
          long long E = 0;
          for (int i = 0; i < n; ++i) {
            const double* T = tb + tt.at(gi, e - 1, rows[2 * i], rows[2 * i + 1]);
            prod *= T[0];
            if (prod < 1.0e-200) {
              int ex = 0;
              prod = std::frexp(prod, &ex);
              E += ex;
            }
            s += T[1];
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
          for (int i = 0; i < n; ++i) {
            const int r = rows[2 * i];
            const double* T = tb + tt.at(gi, e - 1, r, rows[2 * i + 1]);
            const double q = post / T[0];
            const int* l = fs + static_cast<std::size_t>(r - 1) * FS;
            for (int sl = 0; sl < l[0]; ++sl) Da[l[2 + 2 * sl]] += q * T[3 + sl];
          }
        }
        const int p = st[k] + c;
        for (int col = 1; col <= DY.cols; ++col) cv[col - 1] = DY(p, col);
        for (int j = 0; j < t.ns; ++j) {
          const tl_model::spar& sp = t.sp[j];
          const double xbv = sp.b == 0 ? 1.0 : t.c0 + sp.b <= DY.cols ? cv[t.c0 + sp.b - 1] : 0.0;
          if (sp.k == tl_model::kind::coef) Da[sp.pos] += S0 * xbv * wv(sp.b, sp.s);
          else if (sp.k == tl_model::kind::resid) Da[sp.pos] += S1;
        }
      }
    }
    // 4. The records of the trait grid, one at a time over all points: the sum
    // over the residual nodes at each point from the record's item sums.
    for (int c = 0; c < nc; ++c) {
      const double fp = cfp[c];
      const int gi = cgrp[c];
      if (fp == 0.0 || way(gi) != tl_way::sums) continue;
      record_sums(c);
      mark_floors(c, 1.0);
      const double* bq = gbase + static_cast<std::size_t>(gi) * Qu;
      const int jlo = gjlo[gi];
      if (g) {
        const int p = st[k] + c;
        for (int col = 1; col <= DY.cols; ++col) cv[col - 1] = DY(p, col);
        for (int j = 0; j < t.ns; ++j) {
          const tl_model::spar& sp = t.sp[j];
          const double xbv = sp.b == 0 ? 1.0 : t.c0 + sp.b <= DY.cols ? cv[t.c0 + sp.b - 1] : 0.0;
          cm[j] = sp.k == tl_model::kind::coef ? xbv * wv(sp.b, sp.s) : 0.0;
        }
      }
      for (int a = 0; a < Qu; ++a) {
        double M = -HUGE_VAL;
        for (int e = 0; e < NQ; ++e) {
          int j0 = 0;
          double wl[4];
          tl_grid::stencil((bq[a] + sx[e] - tg.lo) * tl_grid::per, j0, wl);
          const int jj = j0 - jlo;
          double l = 0.0, l1 = 0.0;
          if (cross[jj] != 0.0) {
            record_exact(c, j0, wl, l, l1);
          } else {
            l = wl[0] * sl[jj] + wl[1] * sl[jj + 1] + wl[2] * sl[jj + 2] + wl[3] * sl[jj + 3];
            if (g) l1 = wl[0] * sl1[jj] + wl[1] * sl1[jj + 1] + wl[2] * sl1[jj + 2] + wl[3] * sl1[jj + 3];
          }
          lp[e] = lnw[e] + l;
          sc[e] = l1;
          M = std::max(M, lp[e]);
        }
        double Ls = 0.0;
        for (int e = 0; e < NQ; ++e) {
          cc[e] = std::exp(lp[e] - M);
          Ls += cc[e];
        }
        const double lnl = M + std::log(Ls);
        la[a] += fp * lnl;
        if (!g) continue;
        // The posterior of the residual nodes at the point, kept for the
        // gathering of step 5.
        double* pe = pst + (static_cast<std::size_t>(c) * Qu + a) * NQ;
        const double sw = fp / Ls;
        double S0 = 0.0, S1 = 0.0;
        for (int e = 0; e < NQ; ++e) {
          pe[e] = cc[e] * sw;
          S0 += pe[e] * sc[e];
          S1 += pe[e] * sc[e] * m.xq(e + 1);
        }
        double* Da = D + static_cast<std::size_t>(a) * npar;
        for (int j = 0; j < t.ns; ++j) {
          const tl_model::spar& sp = t.sp[j];
          if (sp.k == tl_model::kind::coef) Da[sp.pos] += S0 * cm[j];
          else if (sp.k == tl_model::kind::resid) Da[sp.pos] += S1;
        }
      }
      mark_floors(c, 0.0);
    }
    double M = -HUGE_VAL;
    for (int a = 0; a < Qu; ++a) M = std::max(M, la[a]);
    double Ls = 0.0;
    for (int a = 0; a < Qu; ++a) Ls += std::exp(la[a] - M);
    const double lnL = M + std::log(Ls);
    f -= lnL;
    if (!g) continue;
    for (int a = 0; a < Qu; ++a) {
      post[a] = std::exp(la[a] - lnL);
      if (post[a] == 0.0) continue;
      const double* Da = D + static_cast<std::size_t>(a) * npar;
      for (int c = 0; c < npar; ++c) g[c] -= post[a] * Da[c];
    }
    // 5. The item slots of the trait grid's records: each record's posterior
    // over its traits gathered on the grid points, then summed against each
    // item's derivative of ln P there (a stencil across a floor, item by
    // item).
    for (int c = 0; c < nc; ++c) {
      const int gi = cgrp[c];
      if (cfp[c] == 0.0 || way(gi) != tl_way::sums) continue;
      mark_floors(c, 1.0);
      const double* bq = gbase + static_cast<std::size_t>(gi) * Qu;
      const int jlo = gjlo[gi], nj = gjn[gi];
      const int* rows = crow + static_cast<std::size_t>(c) * 2 * NI;
      std::fill(hist, hist + nj, 0.0);
      for (int a = 0; a < Qu; ++a) {
        if (post[a] == 0.0) continue;
        const double* pe = pst + (static_cast<std::size_t>(c) * Qu + a) * NQ;
        for (int e = 0; e < NQ; ++e) {
          const double w = post[a] * pe[e];
          if (w == 0.0) continue;
          int j0 = 0;
          double wl[4];
          tl_grid::stencil((bq[a] + sx[e] - tg.lo) * tl_grid::per, j0, wl);
          const int jj = j0 - jlo;
          if (cross[jj] == 0.0) {
            for (int q = 0; q < 4; ++q) hist[jj + q] += w * wl[q];
            continue;
          }
          for (int i = 0; i < cn[c]; ++i) {
            const int r = rows[2 * i], y = rows[2 * i + 1];
            const double* V = tg.col(r, y, tl_grid::P) + j0;
            const double P = wl[0] * V[0] + wl[1] * V[1] + wl[2] * V[2] + wl[3] * V[3];
            if (P < PFLOOR) continue;  // on the floor: flat in the parameters
            const int* l = fs + static_cast<std::size_t>(r - 1) * FS;
            for (int q = 0; q < l[0]; ++q) {
              const double* S = tg.col(r, y, tl_grid::SLOTS + q) + j0;
              g[l[2 + 2 * q]] -= w * (wl[0] * S[0] + wl[1] * S[1] + wl[2] * S[2] + wl[3] * S[3]) / P;
            }
          }
        }
      }
      for (int i = 0; i < cn[c]; ++i) {
        const int r = rows[2 * i], y = rows[2 * i + 1];
        const int* l = fs + static_cast<std::size_t>(r - 1) * FS;
        for (int q = 0; q < l[0]; ++q) {
          const double* R = tg.col(r, y, tl_grid::SLOTS + tg.nfs + q) + jlo;
          double s = 0.0;
          for (int j = 0; j < nj; ++j) s += hist[j] * R[j];
          g[l[2 + 2 * q]] -= s;
        }
      }
      mark_floors(c, 0.0);
    }
  }
  return f;
}

// The trait groups of each cluster: its records with equal covariates (every
// value theta's fixed part and design read) in groups numbered from 0 in the
// order of their first records. Returns the most groups of a cluster.
int trait_groups(const tl_model& t, const dymat& DY, const std::vector<int>& st, std::vector<int>& grp,
                 std::vector<int>& ngrp, bool& single) {
  int cols[MAXDIM * MAXSLT + MAXDIM], nc = 0;
  for (int b = 1; b < t.L; ++b)
    if (t.c0 + b <= DY.cols) cols[nc++] = t.c0 + b;
  for (int b = 0; b < t.L; ++b)
    for (int s = 1; s < MAXSLT; ++s)
      if (t.wcol[b][s] > 0 && t.wcol[b][s] <= DY.cols) cols[nc++] = t.wcol[b][s];
  const int K = static_cast<int>(st.size()) - 1;
  grp.assign(static_cast<std::size_t>(std::max(st.back(), 1)), 0);
  ngrp.assign(static_cast<std::size_t>(std::max(K, 0)), 0);
  int maxg = 1;
  std::vector<int> first;  // the first record of each group of the cluster
  for (int k = 0; k < K; ++k) {
    first.clear();
    for (int p = st[k]; p < st[k + 1]; ++p) {
      int gi = static_cast<int>(first.size());
      for (int h = 0; h < static_cast<int>(first.size()); ++h) {
        bool same = true;
        for (int c = 0; c < nc && same; ++c) same = DY(p, cols[c]) == DY(first[static_cast<std::size_t>(h)], cols[c]);
        if (same) {
          gi = h;
          break;
        }
      }
      if (gi == static_cast<int>(first.size())) first.push_back(p);
      grp[p] = gi;
    }
    ngrp[k] = static_cast<int>(first.size());
    maxg = std::max(maxg, ngrp[k]);
    // A group of one record: one whose first record no later record joined.
    for (std::size_t h = 0; h < first.size() && !single; ++h) {
      int n = 0;
      for (int p = st[k]; p < st[k + 1]; ++p) n += grp[p] == static_cast<int>(h);
      single = n == 1;
    }
  }
  return maxg;
}

// The item table of one evaluation on a trait grid that covers the traits
// the records can reach: their fixed parts, the random effects within ten
// standard deviations times their designs, and the residual nodes. A trait
// outside it is evaluated directly. Slot derivatives only with the gradient.
tl_grid item_grid(const IrtModel& m, const tl_model& t, const tl_items& it, EvalContext& w, const double* x,
                  const iymat& IY, const dymat& DY, bool grad) {
  tl_grid tg;
  tg.NI = m.NI;
  tg.KM = it.KM;
  tg.Wv = 3 + it.nfs;
  double X = 0.0, lo = HUGE_VAL, hi = -HUGE_VAL;
  for (int e = 1; e <= t.NQ; ++e) X = std::max(X, std::abs(m.xq(e)));
  double sd[MAXDIM];
  for (int d = 0; d < t.nr; ++d) {
    double v = 0.0;
    for (int e = 0; e <= d; ++e) v += t.A[d * t.nr + e] * t.A[d * t.nr + e];
    sd[d] = std::sqrt(v);
  }
  for (int p = 1; p <= IY.rows; ++p) {
    double xb[MAXDIM];
    const double mu = record_fixed_part(m, t, DY, p, xb);
    double r = std::abs(t.sigma) * X;
    for (int d = 0; d < t.nr; ++d) r += 10.0 * sd[d] * std::abs(xb[t.rb[d]]);
    lo = std::min(lo, mu - r);
    hi = std::max(hi, mu + r);
  }
  constexpr double SPAN = 256.0;  // the widest grid (2^16 points)
  lo = std::max(lo, -SPAN);
  hi = std::min(hi, SPAN);
  if (!(hi > lo)) return tg;
  tg.lo = std::floor(lo) - 2.0 * tg.h;
  tg.J = static_cast<int>(std::ceil((hi - tg.lo) / tg.h)) + 4;
  tg.nfs = it.nfs;
  tg.Wv = tl_grid::SLOTS + 2 * it.nfs;
  double* v = need(w.tlgrid, static_cast<std::size_t>(tg.J) * m.NI * it.KM * tg.Wv);
  tg.v = v;
  const double LNF = std::log(PFLOOR);
  constexpr int GRID_BLOCK = 64;
  run_blocks(block_count(tg.J, GRID_BLOCK), [&](int b, int) {
    double P[FAMILY_MAXK], dP[FAMILY_MAXK], d2P[FAMILY_MAXK];
    for (int j = b * GRID_BLOCK; j < std::min(tg.J, (b + 1) * GRID_BLOCK); ++j) {
      const double th = tg.lo + j * tg.h;
      for (int r = 1; r <= m.NI; ++r) {
        const int K = m.row_active(r) ? std::min(pthetaraw(m, r, x, th, P, dP, d2P), it.KM) : 0;
        for (int y = 0; y < it.KM; ++y) {
          auto at = [&](int q) { return v + ((static_cast<std::size_t>(r - 1) * it.KM + y) * tg.Wv + q) * tg.J + j; };
          if (y >= K) {
            // Beyond the item's categories: the floor, flat.
            for (int q = 0; q < tg.Wv; ++q) *at(q) = 0.0;
            *at(tl_grid::LNP) = LNF;
            *at(tl_grid::FLOOR) = 1.0;
            continue;
          }
          const bool fl = P[y] < PFLOOR;
          *at(tl_grid::P) = P[y];
          *at(tl_grid::DP) = dP[y];
          *at(tl_grid::D2P) = d2P[y];
          *at(tl_grid::LNP) = fl ? LNF : std::log(P[y]);
          *at(tl_grid::D1) = fl ? 0.0 : dP[y] / P[y];
          *at(tl_grid::FLOOR) = fl ? 1.0 : 0.0;
          if (!grad) continue;
          const double pf = fl ? PFLOOR : P[y];
          int q = 0;
          for (int s = 1; s <= m.nslots; ++s)
            if (m.code(r, s) > 0) {
              // The raw derivative, interpolated like P; the likelihood's own
              // ratio is flat where P sits on the floor.
              const double d = pgradraw(m, r, s, x, y, nullptr, &th);
              *at(tl_grid::SLOTS + q) = d;
              *at(tl_grid::SLOTS + it.nfs + q) = fl ? 0.0 : d / pf;
              ++q;
            }
        }
      }
    }
  });
  // Where each column's floor begins or ends.
  const int ncol = m.NI * it.KM;
  w.tlkat.resize(static_cast<std::size_t>(ncol) + 1);
  w.tlkpos.clear();
  for (int c = 0; c < ncol; ++c) {
    w.tlkat[static_cast<std::size_t>(c)] = static_cast<int>(w.tlkpos.size());
    const double* F = v + (static_cast<std::size_t>(c) * tg.Wv + tl_grid::FLOOR) * tg.J;
    for (int j = 0; j + 1 < tg.J; ++j)
      if (F[j + 1] != F[j]) w.tlkpos.push_back(j);
  }
  w.tlkat[static_cast<std::size_t>(ncol)] = static_cast<int>(w.tlkpos.size());
  tg.kat = w.tlkat.data();
  tg.kpos = w.tlkpos.data();
  return tg;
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
  bool single = false;
  const int maxg = trait_groups(t, DY, w.clusters, w.tlgroup, w.tlngroups, single);
  int maxc = 1;
  for (int k = 0; k < K; ++k) maxc = std::max(maxc, w.clusters[static_cast<std::size_t>(k) + 1] - w.clusters[static_cast<std::size_t>(k)]);
  const tl_items it = item_layout(m);
  const tl_tables tt{t.NQ, m.NI, it.KM, 3 + it.nfs};
  const tl_grid tg = !w.tl_exact && (single || t.L > 1) ? item_grid(m, t, it, w, x, IY, DY, g != nullptr) : tl_grid{};
  const int lanes = nb > 1 ? worker_count() : 1;
  if (w.lanes.size() < static_cast<std::size_t>(lanes)) w.lanes.resize(static_cast<std::size_t>(lanes));
  for (int l = 0; l < lanes; ++l) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(l)];
    // Sized here, before the threads use them.
    lane_scratch(ln.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
    lane_scratch(ln.lp, lp_size(t));
    lane_scratch(ln.prod, node_size(t));
    lane_scratch(ln.tabi, tabi_size(m, it, maxc));
    lane_scratch(ln.tab, tab_size(t, tt, maxc, maxg));
    lane_scratch(ln.tlrec, rec_size(t, tg, maxc, maxg, g != nullptr));
    if (g) lane_scratch(ln.tl, static_cast<std::size_t>(t.Qu) * npar);
  }
  double* fb = need(w.fb, static_cast<std::size_t>(nb));
  double* gb = g && nb > 1 ? need(w.gb, static_cast<std::size_t>(npar) * nb) : nullptr;
  const int* st = w.clusters.data();
  const int* grp = w.tlgroup.data();
  const int* ngrp = w.tlngroups.data();
  run_blocks(nb, [&](int b, int lane) {
    const int k0 = b * CLUSTER_BLOCK, k1 = std::min(K, k0 + CLUSTER_BLOCK);
    double* gblk = g;
    if (gb) {
      gblk = gb + static_cast<std::size_t>(npar) * b;
      std::fill(gblk, gblk + npar, 0.0);
    }
    fb[b] = cluster_range(m, t, it, w.lanes[static_cast<std::size_t>(lane)], x, IY, DY, st, grp, ngrp, maxc, maxg,
                          tg, k0, k1, gblk);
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
