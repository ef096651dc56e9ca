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
// over u is adaptive (model/twolevel_cluster.cpp): a Gauss-Hermite product rule moved
// to each cluster's posterior mode and scaled by its curvature. A coefficient
// whose diagonal code is 0 has no random effect and no grid dimension.
//
// Gradient: -sum_k sum_a post_k(a) (d ln phi_T(u_a) + sum_p sum_e post_p(e | a)
// d ln prod_i P_i), the nested posteriors of the cluster's points and the
// case's residual nodes, the points held fixed. Item parameters by the slot
// derivatives of the response functions; the G coefficients and sigma by
// d theta / d parameter times d ln P / d theta (analytic, from the response
// functions); T through the normal density of the points. Then the points'
// own dependence on the parameters (through each cluster's mode and
// curvature), which the floor's kinks make count: the gradient is that of the
// likelihood as computed.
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
#include <atomic>
#include <climits>
#include <cmath>
#include <vector>

#include "core/io.h"
#include "core/parallel.h"
#include "core/units.h"
#include "model/irf.h"
#include "model/likelihood.h"
#include "model/likelihood_onfly.h"
#include "model/param.h"
#include "model/twolevel_cluster.h"
#include "numeric/decomp.h"

namespace vt {
namespace {

using onfly::need;

constexpr int CLUSTER_BLOCK = 2;  // clusters of one block

// Value of a scale code: a code of 0 means 1 (not 0).
double scale_val(const IrtModel& m, int32_t c, const double* x) { return c == 0 ? 1.0 : m.val(c, x); }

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
    if (m.corr_code(corr_position(b, b)) != 0) t.rb[nr++] = b - 1;
  t.nr = nr;
  for (int d = 0; d < nr; ++d) t.slope = t.slope || t.rb[d] > 0;
  t.Qu = static_cast<int>(grid_points(NA, nr));
  double sd[MAXDIM], R[MAXDIM * MAXDIM], C[MAXDIM * MAXDIM];
  for (int d = 0; d < nr; ++d) {
    const double v = m.val(m.corr_code(corr_position(t.rb[d] + 1, t.rb[d] + 1)), x);
    t.valid = t.valid && v > 0.0;
    sd[d] = std::sqrt(std::max(v, 0.0));
    for (int e = 0; e < nr; ++e) {
      const int hi = std::max(t.rb[d], t.rb[e]) + 1, lo = std::min(t.rb[d], t.rb[e]) + 1;
      R[d * nr + e] = d == e ? 1.0 : m.val(m.corr_code(corr_position(hi, lo)), x);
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
      const int32_t c = m.corr_code(corr_position(t.rb[d] + 1, t.rb[e] + 1));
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

// 4-byte words of one point of the trait grid.
std::size_t grid_point_words(const IrtModel& m, const tl_items& it) {
  return 2 * static_cast<std::size_t>(m.NI) * it.KM * (tl_grid::SLOTS + 2 * it.nfs);
}

// The traits the records can reach: their fixed parts, the random effects
// within ten standard deviations times their designs, and the residual nodes,
// within +-256.
void trait_range(const IrtModel& m, const tl_model& t, const iymat& IY, const dymat& DY, double& lo, double& hi) {
  double X = 0.0;
  lo = HUGE_VAL;
  hi = -HUGE_VAL;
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
  // Beyond +-256 every response function sits on its floor or its ceiling
  // for any slope that the data can support: such traits are evaluated
  // directly, and the grid stays within 2^16 points.
  constexpr double SPAN = 256.0;
  lo = std::max(lo, -SPAN);
  hi = std::min(hi, SPAN);
}

// The margins of a grid's points beyond the width of its range in steps:
// its first point a whole number less two steps, and its stencils.
constexpr long long GRID_MARGIN = 136;

// The points of the grid over lo..hi (its first point a whole number less
// two steps).
int trait_grid_points(double lo, double hi) {
  const double h = 1.0 / tl_grid::per;
  return static_cast<int>(std::ceil((hi - (std::floor(lo) - 2.0 * h)) / h)) + 4;
}

// The item table of one evaluation on a trait grid that covers the traits
// lo..hi within max_points points (the middle of that range). A trait
// outside it is evaluated directly. Slot derivatives only with the gradient.
tl_grid item_grid(const IrtModel& m, const tl_items& it, EvalContext& w, const double* x, double lo, double hi,
                  bool grad, long long max_points) {
  tl_grid tg;
  tg.NI = m.NI;
  tg.KM = it.KM;
  tg.Wv = 3 + it.nfs;
  // The points the work memory gives: the middle of the range, less the
  // grid's margins; no grid at all below two units of the trait.
  const double width = static_cast<double>(std::min<long long>(max_points, 1LL << 20) - GRID_MARGIN) * tg.h;
  if (hi - lo > width) {
    if (width < 2.0) return tg;
    const double mid = 0.5 * (lo + hi);
    lo = mid - 0.5 * width;
    hi = mid + 0.5 * width;
  }
  if (!(hi > lo)) return tg;
  tg.lo = std::floor(lo) - 2.0 * tg.h;
  tg.J = trait_grid_points(lo, hi);
  tg.nfs = it.nfs;
  tg.Wv = tl_grid::SLOTS + 2 * it.nfs;
  // Exactly the grid's size: a vector's growth would hold up to twice it.
  const std::size_t nv = static_cast<std::size_t>(tg.J) * m.NI * it.KM * tg.Wv;
  if (w.tlgrid.capacity() < nv) {
    std::vector<double>().swap(w.tlgrid);
    w.tlgrid.reserve(nv);
  }
  double* v = need(w.tlgrid, nv);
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

// 4-byte words of the tables of an evaluation over N records in K clusters
// that do not depend on the lanes: the record tables, the clusters' starts,
// groups and modes, the blocks' partial sums, and a margin for the small
// tables of the points, the rule and the grid's floors.
long long fixed_words(const IrtModel& m, int N, int K) {
  const long long nb = block_count(K, CLUSTER_BLOCK);
  return static_cast<long long>(tl_shared_ints(m, N, K) + 2 * tl_shared_doubles(N)) + 2LL * (K + 1) + N +
         2LL * K * MAXDIM + 2 * nb * (m.npar + 1) + 2LL * m.NI * (FAMILY_MAXK + 1) + 4096;
}

// The two-level tables of w freed (the next evaluation makes them again).
void release_tables(EvalContext& w) {
  auto drop = [](auto& v) { std::remove_reference_t<decltype(v)>().swap(v); };
  drop(w.tlgrid);
  drop(w.tlri);
  drop(w.tlrd);
  drop(w.gb);
  for (EvalLane& ln : w.lanes) {
    drop(ln.tl);
    drop(ln.tab);
    drop(ln.tabi);
    drop(ln.tlrec);
  }
}

tl_hold* tl_holder = nullptr;

// w takes the mark of the holder of the two-level tables.
void hold_tables(EvalContext& w) {
  if (tl_holder == &w.tlhold) return;
  if (tl_holder != nullptr && tl_holder->ctx != nullptr) release_tables(*tl_holder->ctx);
  tl_holder = &w.tlhold;
  w.tlhold.ctx = &w;
}

// What the width of a bounded evaluation takes: the words of its fixed
// tables, of one lane and of one grid point, and its useful lanes (one per
// thread, no more than its blocks of clusters).
struct width_plan {
  long long fixed, lane, point;
  int lanes;
};

// Records in seen the words of IrtModel::tl_words at which an evaluation whose
// traits span `span` (a grid of J points over them; 0 and 0: no grid) has its
// whole grid and all its lanes, and whether `words` left it a narrower grid or
// fewer lanes than that (it ran on `lanes`). The grid is whole when the words
// left beside the fixed tables and one lane give it its width in steps and its
// margins (item_grid); the lanes when the words left beside the whole grid
// give each further lane its own.
void note_width(const width_plan& p, double span, int J, long long words, int lanes, tl_width& seen) {
  const long long grid = J > 0 ? (GRID_MARGIN + static_cast<long long>(std::ceil(span * tl_grid::per))) * p.point : 0;
  const long long all = static_cast<long long>(J) * p.point + (p.lanes - 1) * p.lane;
  seen.grid = seen.grid || words - p.fixed - p.lane < grid;
  seen.lanes = seen.lanes || lanes < p.lanes;
  const long long need = p.fixed + p.lane + std::max(grid, all);
  if (need > seen.words) {
    seen.words = need;
    seen.threads = p.lanes;
  }
}

// -log L over all clusters; with g, adds its gradient into g. Under a bounded
// model the trait grid takes the words the fixed tables and one lane leave,
// and the clusters run on as many lanes as the rest holds.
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
  const bool bounded = m.tl_words > 0;
  if (bounded) hold_tables(w);
  bool single = false;
  const int maxg = trait_groups(t, DY, w.clusters, w.tlgroup, w.tlngroups, single);
  int maxc = 1;
  for (int k = 0; k < K; ++k) maxc = std::max(maxc, w.clusters[static_cast<std::size_t>(k) + 1] - w.clusters[static_cast<std::size_t>(k)]);
  const tl_items it = item_layout(m);
  const long long lane_words = static_cast<long long>(cluster_lane_words(m, t, it, DY.cols, true));
  const long long fixed = bounded ? fixed_words(m, IY.rows, K) : 0;
  const long long room = bounded ? m.tl_words - fixed - lane_words : LLONG_MAX;
  const long long per_point = static_cast<long long>(grid_point_words(m, it));
  const bool gridded = !w.tl_exact && (single || t.L > 1);
  double lo = 0.0, hi = 0.0;
  if (gridded) trait_range(m, t, IY, DY, lo, hi);
  const tl_grid tg =
      gridded ? item_grid(m, it, w, x, lo, hi, g != nullptr, std::max(room, 0LL) / per_point) : tl_grid{};
  if (w.tlmode.size() != static_cast<std::size_t>(K) * MAXDIM) w.tlmode.assign(static_cast<std::size_t>(K) * MAXDIM, 0.0);
  const tl_records d{IY, DY, w.clusters.data(), w.tlgroup.data(), w.tlngroups.data(), maxc, maxg, w.tlmode.data(),
                     need(w.tlri, tl_shared_ints(m, IY.rows, K)), need(w.tlrd, tl_shared_doubles(IY.rows))};
  const int workers = nb > 1 ? worker_count() : 1;
  int lanes = workers;
  if (bounded) {
    const long long left = room - static_cast<long long>(tg.J) * per_point;
    lanes = static_cast<int>(std::clamp<long long>(1 + std::max(left, 0LL) / lane_words, 1, workers));
  }
  w.tllanes = lanes;
  if (bounded && m.tl_seen) {
    const width_plan full{fixed, lane_words, per_point, std::min(workers, nb)};
    note_width(full, gridded && hi > lo ? hi - lo : 0.0, gridded && hi > lo ? trait_grid_points(lo, hi) : 0,
               m.tl_words, lanes, *m.tl_seen);
  }
  if (w.lanes.size() < static_cast<std::size_t>(lanes)) w.lanes.resize(static_cast<std::size_t>(lanes));
  for (int l = 0; l < lanes; ++l) cluster_lane_reserve(m, t, it, tg, d, true, w.lanes[static_cast<std::size_t>(l)]);
  double* fb = need(w.fb, static_cast<std::size_t>(nb));
  double* gb = g && nb > 1 ? need(w.gb, static_cast<std::size_t>(npar) * nb) : nullptr;
  auto block = [&](int b, EvalLane& ln) {
    const int k0 = b * CLUSTER_BLOCK, k1 = std::min(K, k0 + CLUSTER_BLOCK);
    double* gblk = g;
    if (gb) {
      gblk = gb + static_cast<std::size_t>(npar) * b;
      std::fill(gblk, gblk + npar, 0.0);
    }
    fb[b] = cluster_range(m, t, it, tg, d, ln, x, k0, k1, gblk);
  };
  if (lanes == workers) {
    run_blocks(nb, [&](int b, int lane) { block(b, w.lanes[static_cast<std::size_t>(lane)]); });
  } else {
    // Fewer lanes than threads: each lane takes the next block in turn; every
    // block still sums into its own partial.
    std::atomic<int> next{0};
    run_blocks(lanes, [&](int l, int) {
      for (int b = next.fetch_add(1); b < nb; b = next.fetch_add(1)) block(b, w.lanes[static_cast<std::size_t>(l)]);
    });
  }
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

tl_hold::~tl_hold() {
  if (tl_holder == this) tl_holder = nullptr;
}

long long twolevel_work_words(const IrtModel& m, const iymat& IY, const dymat& DY) {
  if (m.mlevel != 1) return 0;
  // The model's shape: the values of x do not matter here.
  EvalContext w;
  const std::vector<double> x(static_cast<std::size_t>(std::max(m.npar, 1)), 0.0);
  const tl_model t = setup(m, w, x.data());
  std::vector<int> st;
  const int K = twolevel_cluster_starts(t.clcol, DY, IY.rows, st);
  const tl_items it = item_layout(m);
  return fixed_words(m, IY.rows, K) + static_cast<long long>(cluster_lane_words(m, t, it, DY.cols, true));
}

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
