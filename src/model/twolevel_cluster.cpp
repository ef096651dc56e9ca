// The cluster step of the two-level likelihood: for each cluster, its records,
// the mode of its random effects' posterior, the adaptive points, the records'
// likelihoods at the points (shared item tables or the trait grid's sums),
// ln L_k, and with the gradient the posterior sums of every parameter.
//
// Algorithm: adaptive Gauss-Hermite quadrature over a cluster's random effects
// (Pinheiro and Bates 1995; Rabe-Hesketh, Skrondal and Pickles 2002): the
// product rule moved to the mode of the cluster's posterior (Newton steps with
// halving) and scaled by the Cholesky factor of its curvature; the level-1
// residual on the run's grid; item values at a trait by four-point Lagrange
// interpolation on the evaluation's trait grid (with a random slope, of each
// record's sum of ln P over its items, and the item gradient by the
// transposed interpolation).
#include "model/twolevel_cluster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/case_matrix.h"
#include "model/irf.h"
#include "numeric/normal_kernels.h"

namespace vt {
namespace {

constexpr double LN2 = 0.6931471805599453;
constexpr double HALF_LN_2PI = 0.9189385332046728;
// The mode search: the largest step (in units of the posterior's spread) at
// which it stops, and h's relative rounding, below which a predicted rise is
// not told from noise.
constexpr double MODE_TOL = 1.0e-9;
constexpr double MODE_NOISE = 1.0e-13;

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

// Lane scratch sizes of one evaluation (the cluster step's layout). None
// grows with a cluster's records: those live in the evaluation's record
// tables (tl_records::ri, rd), and the item tables of a cluster's trait groups
// are made for a block of groups at a time.
// The residual nodes rounded up to a whole number of vector blocks of 8.
int nq_padded(const tl_model& t) { return (t.NQ + 7) / 8 * 8; }
std::size_t lp_size(const tl_model& t) { return static_cast<std::size_t>(3 * t.NQ + t.Qu + 2 * nq_padded(t)); }
std::size_t node_size(const tl_model& t) {
  return static_cast<std::size_t>(t.Qu) * (2 * std::max(t.nr, 1) + t.ncovp);
}
// The item tables of one block of trait groups hold at most TB_VALUES values
// (at least one group's table); a cluster of more groups takes its records in
// blocks, in their order.
constexpr std::size_t TB_VALUES = std::size_t{1} << 15;
int group_block(const tl_tables& tt, int maxg) {
  const std::size_t one = std::max<std::size_t>(tt.size(1), 1);
  return static_cast<int>(std::clamp<std::size_t>(TB_VALUES / one, 1, static_cast<std::size_t>(std::max(maxg, 1))));
}
// The items' slot lists, then the groups of a block.
std::size_t tabi_size(const IrtModel& m, const tl_items& it, int nblock) {
  return static_cast<std::size_t>(m.NI) * it.FS + static_cast<std::size_t>(nblock) + 1;
}
// Columns of the mode's table: ln P, its first three trait derivatives, then
// for each slot d ln P / d slot and its first two trait derivatives.
int mode_cols(const tl_items& it) { return 4 + 3 * it.nfs; }
std::size_t tab_size(const tl_model& t, const tl_tables& tt, const tl_items& it, int nblock) {
  return tt.size(nblock) + static_cast<std::size_t>(t.NQ) * tt.KM * 3 +
         static_cast<std::size_t>(t.NQ) * tt.NI * tt.KM * mode_cols(it);
}
// The grid points of one record's range: step 2 gives a group the grid's sums
// only for a range of fewer points than twice the points times the nodes.
std::size_t range_size(const tl_model& t) { return 2 * static_cast<std::size_t>(t.Qu) * t.NQ + 8; }
// The residual nodes' posteriors at every point that step 4 keeps for step 5
// (the records of a cluster of up to 38 records with a random slope's 225
// points and 15 nodes); in a larger cluster step 5 computes them once more,
// so that a lane's store does not grow with the cluster.
constexpr std::size_t PST_VALUES = std::size_t{1} << 17;
std::size_t pst_size(const tl_model& t, int maxc, bool grad) {
  if (!grad) return 0;
  const std::size_t rec = static_cast<std::size_t>(t.Qu) * t.NQ;
  return std::max<std::size_t>(std::min(PST_VALUES, static_cast<std::size_t>(std::max(maxc, 1)) * rec), t.NQ);
}
std::size_t rec_size(const tl_model& t, int maxc, bool grad) {
  return 2 * static_cast<std::size_t>(t.Qu) + 2 * t.NQ + TL_MAXSP + 4 * range_size(t) + pst_size(t, maxc, grad);
}
tl_tables tables_of(const IrtModel& m, const tl_model& t, const tl_items& it) {
  return tl_tables{t.NQ, m.NI, it.KM, 3 + it.nfs};
}

// How a trait group's records take their item values at the cluster's points.
enum class tl_way : int {
  direct,  // tables of the response functions, once per group
  table,   // tables interpolated on the trait grid, once per group
  sums,    // each record's item sums over its range of the grid
};

// sum_j a[j] b[j], j < n, in four chains (j mod 4) added at the end, so that
// the long sums over a record's grid range do not wait on one chain of adds.
inline double dot4(const double* a, const double* b, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    s0 += a[j] * b[j];
    s1 += a[j + 1] * b[j + 1];
    s2 += a[j + 2] * b[j + 2];
    s3 += a[j + 3] * b[j + 3];
  }
  for (; j < n; ++j) s0 += a[j] * b[j];
  return (s0 + s1) + (s2 + s3);
}

// out[j] (or 0 when first) plus V[0][j] + ... + V[nb - 1][j], added in that
// order, j < nj, nb <= 4: a sum over many columns in blocks of four, each
// point's sum in the columns' order, with one pass over out a block.
inline void add_columns(const double* const* V, int nb, int nj, bool first, double* out) {
  const double *a = V[0], *b = V[nb > 1 ? 1 : 0], *c = V[nb > 2 ? 2 : 0], *d = V[nb > 3 ? 3 : 0];
  if (first) {
    switch (nb) {
      case 1: std::copy(a, a + nj, out); return;
      case 2: for (int j = 0; j < nj; ++j) out[j] = a[j] + b[j]; return;
      case 3: for (int j = 0; j < nj; ++j) out[j] = (a[j] + b[j]) + c[j]; return;
      default: for (int j = 0; j < nj; ++j) out[j] = ((a[j] + b[j]) + c[j]) + d[j]; return;
    }
  }
  switch (nb) {
    case 1: for (int j = 0; j < nj; ++j) out[j] += a[j]; return;
    case 2: for (int j = 0; j < nj; ++j) out[j] = (out[j] + a[j]) + b[j]; return;
    case 3: for (int j = 0; j < nj; ++j) out[j] = ((out[j] + a[j]) + b[j]) + c[j]; return;
    default: for (int j = 0; j < nj; ++j) out[j] = (((out[j] + a[j]) + b[j]) + c[j]) + d[j]; return;
  }
}

// Four-point interpolation of the column V from its stencil's first point.
inline double interp(const double* wl, const double* V) {
  return wl[0] * V[0] + wl[1] * V[1] + wl[2] * V[2] + wl[3] * V[3];
}

// The four-point stencil at s = (theta - lo) / h (tl_grid::stencil) held as
// two pairs of weights, (w0, w1) and (w2, w3), where the processor has
// two-wide vector arithmetic: each weight by the same products in the same
// order, each interpolation's sum in the order of interp, so that the values
// are those of the scalar rule to the last bit, in about half the
// instructions (the node loops of a random slope form one stencil for each
// record, point and residual node, twice an evaluation).
struct stencil4 {
#if defined(__SSE2__)
  __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();
#else
  double w[4] = {};
#endif
  // Sets the weights of s; returns the stencil's first grid point.
  int at(double s) {
    const int j = static_cast<int>(s);
    const double f = s - j;
#if defined(__SSE2__)
    // _mm_set_pd takes the high element first.
    const __m128d F = _mm_set1_pd(f), sign = _mm_set_pd(0.0, -0.0);
    const __m128d fm1 = _mm_sub_pd(F, _mm_set1_pd(1.0)), fm2 = _mm_sub_pd(F, _mm_set1_pd(2.0));
    // (-f, f + 1) (f - 1) (f - 2) (1/6, 1/2)
    const __m128d A = _mm_xor_pd(_mm_add_pd(F, _mm_set_pd(1.0, 0.0)), sign);
    lo = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(A, fm1), fm2), _mm_set_pd(0.5, 1.0 / 6.0));
    // (-(f + 1), f + 1) f (f - 2, f - 1) (1/2, 1/6)
    const __m128d B = _mm_xor_pd(_mm_add_pd(F, _mm_set1_pd(1.0)), sign);
    hi = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(B, F), _mm_sub_pd(F, _mm_set_pd(1.0, 2.0))), _mm_set_pd(1.0 / 6.0, 0.5));
    return j - 1;
#else
    int j0 = 0;
    tl_grid::stencil(s, j0, w);
    return j0;
#endif
  }
  // w0 V[0] + w1 V[1] + w2 V[2] + w3 V[3], as interp.
  double interp(const double* V) const {
#if defined(__SSE2__)
    const __m128d p = _mm_mul_pd(lo, _mm_loadu_pd(V)), q = _mm_mul_pd(hi, _mm_loadu_pd(V + 2));
    return ((_mm_cvtsd_f64(p) + _mm_cvtsd_f64(_mm_unpackhi_pd(p, p))) + _mm_cvtsd_f64(q)) +
           _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
#else
    return w[0] * V[0] + w[1] * V[1] + w[2] * V[2] + w[3] * V[3];
#endif
  }
  // H[q] += a w_q, q < 4.
  void scatter(double a, double* H) const {
#if defined(__SSE2__)
    const __m128d A = _mm_set1_pd(a);
    _mm_storeu_pd(H, _mm_add_pd(_mm_loadu_pd(H), _mm_mul_pd(A, lo)));
    _mm_storeu_pd(H + 2, _mm_add_pd(_mm_loadu_pd(H + 2), _mm_mul_pd(A, hi)));
#else
    for (int q = 0; q < 4; ++q) H[q] += a * w[q];
#endif
  }
  // The four weights.
  void weights(double* wl) const {
#if defined(__SSE2__)
    _mm_storeu_pd(wl, lo);
    _mm_storeu_pd(wl + 2, hi);
#else
    std::copy(w, w + 4, wl);
#endif
  }
};

// The weights of the first and second derivatives by the trait of the
// six-point Lagrange rule on grid points j - 2 .. j + 3 at j + f (error of
// order h^5 and h^4: the mode's chain reads trait derivatives of the grid's
// columns to about 1e-9).
// The weights are polynomials in f: of degree 4 (first derivative) and 3
// (second), their coefficients expanded once from prod_{i != k} (f - t_i) /
// prod_{i != k} (t_k - t_i), t_i = i - 2.
struct six_point_coefs {
  double d1[6][5] = {}, d2[6][4] = {};
  six_point_coefs() {
    for (int k = 0; k < 6; ++k) {
      double c[6] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, den = 1.0;  // c[p]: coefficient of f^p
      for (int i = 0; i < 6; ++i) {
        if (i == k) continue;
        den *= (k - 2.0) - (i - 2.0);
        for (int p = 5; p >= 0; --p) c[p] = (p > 0 ? c[p - 1] : 0.0) - (i - 2.0) * c[p];
      }
      for (int p = 0; p < 5; ++p) d1[k][p] = (p + 1) * c[p + 1] / den * tl_grid::per;
      for (int p = 0; p < 4; ++p) d2[k][p] = (p + 2) * (p + 1) * c[p + 2] / den * tl_grid::per * tl_grid::per;
    }
  }
};

void six_point_derivs(double f, double* w1, double* w2) {
  static const six_point_coefs C;
  for (int k = 0; k < 6; ++k) {
    w1[k] = (((C.d1[k][4] * f + C.d1[k][3]) * f + C.d1[k][2]) * f + C.d1[k][1]) * f + C.d1[k][0];
    w2[k] = ((C.d2[k][3] * f + C.d2[k][2]) * f + C.d2[k][1]) * f + C.d2[k][0];
  }
}

inline double interp6(const double* w, const double* V) {
  return w[0] * V[0] + w[1] * V[1] + w[2] * V[2] + w[3] * V[3] + w[4] * V[4] + w[5] * V[5];
}

// One lane's work on a range of clusters. The scratch is carved from the
// lane's buffers (sized by cluster_lane_reserve) when the step is made; the
// numbered steps of one cluster are the member functions below.
//
// Adaptive quadrature: the integral over a cluster's random effects u is taken
// on the standard product grid z moved to the mode mu_k of the cluster's
// posterior and scaled by the Cholesky factor of its curvature H_k (u = mu_k +
// L_k^-T z, -H_k = L_k L_k'), with the weight of each point times
// phi_T(u) / (phi(z) det L_k): the grid follows the cluster's posterior however
// concentrated its many cases make it. The mode comes from Newton steps on
// sum_p ln l_p(u) + ln phi_T(u) (first and second trait derivatives of the
// response functions, analytic) from u = 0, halving a step that lowers it. The
// gradient first holds mu_k and L_k fixed (T enters through ln phi_T at the
// points, the other parameters through theta), then adds the chain through
// mu_k and L_k (step 6).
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
class cluster_step {
 public:
  cluster_step(const IrtModel& m, const tl_model& t, const tl_items& it, const tl_grid& tg, const tl_records& d,
               EvalLane& ln, const double* x, double* g);
  // -ln L_k of cluster k; with g, adds its gradient.
  double cluster(int k);

 private:
  const IrtModel& m;
  const tl_model& t;
  const tl_grid& tg;
  const tl_records& d;
  const double* x;
  double* g;
  const int NI, NQ, Qu, npar, nr, KM, FS, MW;
  const tl_tables tt;
  const int GB;  // the most groups of a block
  int k = 0, nc = 0, ng = 0;  // the cluster, its records and its groups
  int nblk = 0;               // the groups of the block in hand
  // A record's covariates (DY's row).
  double* cv;
  // lp, score and curvature of each residual node; la: ln weight of each
  // cluster point plus the sum over the cluster's cases of fp ln l_p(a); cc
  // and ex (the exponents of cc) are padded to whole vector blocks, ex's
  // padding 0.
  double *lp, *sc, *cc, *la, *s3, *ex;
  // The cluster's points u (Qu x nr), then d ln phi_T / d direction (Qu x
  // ncovp), then the records' part of the score in u at each point (Qu x nr);
  // with the gradient, each point's posterior sums (Qu x npar).
  double *un, *dphi, *gu, *D;
  // The lane's integers: the items' slot lists, then the groups of the block
  // in hand, in the order of their places in the tables.
  int *fs, *blk;
  // The cluster's part of the record tables (set by records()): each record's
  // answered rows and categories, its group, its count of rows and its place
  // in the order of the groups; each group's categories in use (a bit per
  // category of each item), its count of records, its way (a tl_way), its
  // range on the trait grid (first point, count) and its place in the block's
  // tables (-1: none), then where each group's records begin in that order.
  int *crow, *cgrp, *cn, *gord, *gmask, *gsize, *gway, *gjlo, *gjn, *gslot, *gstart;
  // Values: each record's weight, fixed part and design; each group's fixed
  // part and design (the cluster's part of the record tables); the block's
  // tables; one node's probabilities and derivatives.
  double *cfp, *cmu, *cz, *gmu, *gz, *tb, *pv, *p1, *p2;
  // One group's table at the mode (mode_cols values an item and category):
  // the lane's own, or a group's place in the store of step 4's posteriors.
  double *mt, *mt0;
  // The trait grid's records: the trait less the residual of the record in
  // hand at every point, the points' posterior, sigma times each residual
  // node and its ln weight, a record's factor of each structural parameter,
  // then a record's sums over the grid range (ln P, d ln P / d theta), its
  // marks of the stencils across a floor (each stencil by its first grid
  // point, left 0 between records) and its gathered posterior, then with the
  // gradient the posterior of each record's residual nodes at each point.
  double *rbase, *post, *sx, *lnw, *cm, *sl, *sl1, *cross, *hist, *pst;
  // The mode of the cluster's posterior and the Cholesky factor of minus its
  // curvature (false where the posterior was not concave and the factor is
  // the prior's).
  double u[MAXDIM] = {}, Lf[MAXDIM * MAXDIM] = {};
  bool concave = true;
  // Step 4 keeps the posterior of every record's residual nodes for step 5
  // (the cluster's records of the grid's sums fit the store).
  bool keep = true;
  // Some stencil of the record in hand crosses a floor.
  bool marked = true;
  // sigma is a parameter of the model.
  bool resid = false;
  std::size_t pcap = 0;  // values of that store

  // The cluster's part of the record tables.
  void carve_records();
  // The records of the next block from record c0; returns its end.
  int block_from(int c0, bool all);
  // rbase for trait group gi.
  void fill_base(int gi) {
    for (int a = 0; a < Qu; ++a) rbase[a] = base_at(gi, un + static_cast<std::size_t>(a) * std::max(nr, 1));
  }
  tl_way way(int gi) const { return static_cast<tl_way>(gway[gi]); }
  const int* rows_of(int c) const { return crow + static_cast<std::size_t>(c) * 2 * NI; }
  const int* slots_of(int r) const { return fs + static_cast<std::size_t>(r - 1) * FS; }
  double wv(int b, int s) const {
    return s == 0 ? 1.0 : t.wcol[b][s] > 0 && t.wcol[b][s] <= d.DY.cols ? cv[t.wcol[b][s] - 1] : 0.0;
  }
  // The trait of group gi at the random effects u, less the residual.
  double base_at(int gi, const double* ua) const {
    double b = gmu[gi];
    for (int e = 0; e < nr; ++e) b += gz[static_cast<std::size_t>(gi) * MAXDIM + e] * ua[e];
    return b;
  }
  // Record c's level-1 covariate of structural parameter j (1 for B0).
  double covariate_of(const tl_model::spar& sp) const {
    return sp.b == 0 ? 1.0 : t.c0 + sp.b <= d.DY.cols ? cv[t.c0 + sp.b - 1] : 0.0;
  }
  // Record c's part of the score in u at point a: its posterior mean of
  // d ln P / d theta (S0, times its weight) times its design.
  void add_score(int c, int a, double S0) {
    double* ga = gu + static_cast<std::size_t>(a) * std::max(nr, 1);
    const double* z = cz + static_cast<std::size_t>(c) * MAXDIM;
    for (int e = 0; e < nr; ++e) ga[e] += S0 * z[e];
  }
  void read_covariates(int c) {
    const int p = d.st[k] + c;
    for (int col = 1; col <= d.DY.cols; ++col) cv[col - 1] = d.DY(p, col);
  }

  void slot_lists();
  // 0. The cluster's records.
  void records();
  void tabulate(const double* ua, bool mode);
  void tabulate_from_grid(int gi, int slot, int e, int j0, const stencil4& st, bool mode);
  void tabulate_direct(int gi, int slot, int e, double th, bool mode);
  double mode_pass(const double* ua, double* gr, double* H);
  void mode_record(int c, double& h, double* gr, double* H);
  // 1. The mode and the curvature's factor.
  void find_mode();
  void factor(const double* H);
  // 2. The points, their ln weights and d ln phi_T.
  void points();
  // The groups that take the grid's sums; true when some group reads tables.
  bool choose_ways();
  // 3. The records of the shared tables.
  void table_records();
  void table_record_at(int c, int a);
  // 4. The records of the trait grid.
  void grid_records();
  void grid_record_at(int c, int a, int slot);
  double node_posterior(int c, int a, double& Ls);
  void record_sums(int c);
  // Returns whether a stencil of the range was marked.
  bool mark_floors(int c, double v);
  void record_exact(int c, int j0, const double* wl, double& l, double& l1) const;
  // ln L_k and the posterior sums into g.
  double cluster_total();
  // 5. The item slots of the trait grid's records.
  void gather_grid_records();
  void gather_record(int c, int slot);
  // 6. The points' dependence on the parameters through the mode and the
  // curvature.
  void mode_chain();
  void chain_weights(double* v, double* C);
  void group_order();
  void mode_table(int gi, bool slots);
  double record_at_mode(int c, const double* v, const double* C, double* chain);
};

cluster_step::cluster_step(const IrtModel& m_, const tl_model& t_, const tl_items& it, const tl_grid& tg_,
                           const tl_records& d_, EvalLane& ln, const double* x_, double* g_)
    : m(m_), t(t_), tg(tg_), d(d_), x(x_), g(g_), NI(m_.NI), NQ(t_.NQ), Qu(t_.Qu), npar(m_.npar), nr(t_.nr),
      KM(it.KM), FS(it.FS), MW(mode_cols(it)), tt(tables_of(m_, t_, it)), GB(group_block(tt, d_.maxg)) {
  cv = lane_scratch(ln.cv, static_cast<std::size_t>(std::max(d.DY.cols, 1)));
  lp = lane_scratch(ln.lp, lp_size(t));
  sc = lp + NQ;
  la = sc + NQ;
  s3 = la + Qu;
  cc = s3 + NQ;
  ex = cc + nq_padded(t);
  std::fill(ex, ex + nq_padded(t), 0.0);
  un = lane_scratch(ln.prod, node_size(t));
  dphi = un + static_cast<std::size_t>(Qu) * std::max(nr, 1);
  gu = dphi + static_cast<std::size_t>(Qu) * t.ncovp;
  D = g ? lane_scratch(ln.tl, static_cast<std::size_t>(Qu) * npar) : nullptr;
  fs = lane_scratch(ln.tabi, tabi_size(m, it, GB));
  blk = fs + static_cast<std::size_t>(NI) * FS;
  tb = lane_scratch(ln.tab, tab_size(t, tt, it, GB));
  pv = tb + tt.size(GB);
  p1 = pv + KM;
  p2 = p1 + KM;
  mt = mt0 = p2 + KM;
  const std::size_t R = range_size(t);
  rbase = lane_scratch(ln.tlrec, rec_size(t, d.maxc, g != nullptr));
  post = rbase + Qu;
  sx = post + Qu;
  lnw = sx + NQ;
  cm = lnw + NQ;
  sl = cm + TL_MAXSP;
  sl1 = sl + R;
  cross = sl1 + R;
  hist = cross + R;
  pst = hist + R;
  pcap = pst_size(t, d.maxc, g != nullptr);
  std::fill(cross, cross + R, 0.0);
  slot_lists();
  for (int j = 0; j < t.ns; ++j) resid = resid || t.sp[j].k == tl_model::kind::resid;
  for (int e = 1; e <= NQ; ++e) {
    sx[e - 1] = t.sigma * m.xq(e);
    lnw[e - 1] = std::log(m.wq(e));
  }
}

void cluster_step::slot_lists() {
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
}

// 0. The cluster's records: weight, answered rows, fixed part and design, and
// the categories each trait group uses; every group reads the trait grid's
// tables when it is a group of one record or the model has level-1 covariates
// (step 2 moves them to the grid's sums where those cost less), else the
// response functions.
void cluster_step::records() {
  const iymat& IY = d.IY;
  nc = d.st[k + 1] - d.st[k];
  ng = d.ngrp[k];
  carve_records();
  std::fill(gslot, gslot + ng, -1);
  nblk = 0;
  std::fill(gmask, gmask + static_cast<std::size_t>(ng) * NI, 0);
  std::fill(gsize, gsize + ng, 0);
  for (int c = 0; c < nc; ++c) {
    const int p = d.st[k] + c;
    cfp[c] = IY(p, NI + 1);
    cgrp[c] = d.grp[p];
    ++gsize[cgrp[c]];
    cn[c] = 0;
    if (cfp[c] == 0.0) continue;
    double xb[MAXDIM];
    const double mu = record_fixed_part(m, t, d.DY, p, xb);
    cmu[c] = mu;
    double* z = cz + static_cast<std::size_t>(c) * MAXDIM;
    for (int e = 0; e < nr; ++e) z[e] = xb[t.rb[e]];
    const int gi = cgrp[c];
    gmu[gi] = mu;
    std::copy(z, z + nr, gz + static_cast<std::size_t>(gi) * MAXDIM);
    int* rows = crow + static_cast<std::size_t>(c) * 2 * NI;
    int* mk = gmask + static_cast<std::size_t>(gi) * NI;
    for (int j = 1; j <= NI; ++j) {
      const int y = IY(p, j);
      if (!m.row_active(j) || y >= MISSING_AT || y < 0) continue;
      const int yt = std::min(y, KM - 1);
      rows[2 * cn[c]] = j;
      rows[2 * cn[c] + 1] = yt;
      ++cn[c];
      mk[j - 1] = static_cast<int>(static_cast<unsigned>(mk[j - 1]) | 1u << yt);
    }
  }
  for (int gi = 0; gi < ng; ++gi)
    gway[gi] = static_cast<int>(tg.J > 0 && (gsize[gi] == 1 || t.L > 1) ? tl_way::table : tl_way::direct);
}

// The cluster's part of the record tables: its records from the first one's
// place (d.IY.rows records in all), its groups from the same place, and the
// starts of its groups' records from that place plus the cluster's number.
void cluster_step::carve_records() {
  const std::size_t N = static_cast<std::size_t>(d.IY.rows), o = static_cast<std::size_t>(d.st[k] - 1);
  int* ri = d.ri;
  crow = ri + o * 2 * NI;
  ri += N * 2 * NI;
  int** one[] = {&cgrp, &cn, &gord};
  for (int** p : one) {
    *p = ri + o;
    ri += N;
  }
  gmask = ri + o * NI;
  ri += N * NI;
  int** grp[] = {&gsize, &gway, &gjlo, &gjn, &gslot};
  for (int** p : grp) {
    *p = ri + o;
    ri += N;
  }
  gstart = ri + o + k;
  double* rd = d.rd;
  cfp = rd + o;
  cmu = rd + N + o;
  cz = rd + 2 * N + o * MAXDIM;
  rd += (2 + MAXDIM) * N;
  gmu = rd + o;
  gz = rd + N + o * MAXDIM;
}

// The records c0 .. c1 - 1 of the block from record c0 (of the shared tables
// only, unless all): up to the first whose group would be the block's
// (GB + 1)-th. Each group of the block takes a place in the tables (gslot;
// blk in the order of the places). Returns c1.
int cluster_step::block_from(int c0, bool all) {
  for (int q = 0; q < nblk; ++q) gslot[blk[q]] = -1;
  nblk = 0;
  int c = c0;
  for (; c < nc; ++c) {
    if (cfp[c] == 0.0 || (!all && way(cgrp[c]) == tl_way::sums)) continue;
    const int gi = cgrp[c];
    if (gslot[gi] >= 0) continue;
    if (nblk == GB) break;
    gslot[gi] = nblk;
    blk[nblk++] = gi;
  }
  return c;
}

// The tables of the block's groups at the random effects ua (cluster points:
// with the slot derivatives when the gradient is wanted; the mode search: ln P
// and the second derivative in the place of P and the slot derivatives).
void cluster_step::tabulate(const double* ua, bool mode) {
  for (int q = 0; q < nblk; ++q) {
    const int gi = blk[q];
    const double base = base_at(gi, ua);
    for (int e = 1; e <= NQ; ++e) {
      const double th = base + t.sigma * m.xq(e);
      // Inside the grid's interpolation range, as tl_grid::weights.
      const double sg = (th - tg.lo) * tl_grid::per;
      if (way(gi) != tl_way::direct && sg >= 1.0 && sg < tg.J - 2.0) {
        stencil4 st;
        const int j0 = st.at(sg);
        tabulate_from_grid(gi, q, e, j0, st, mode);
      } else {
        tabulate_direct(gi, q, e, th, mode);
      }
    }
  }
}

// Group gi's tables (at place slot) at residual node e from the grid: P and
// its derivatives, floored after.
void cluster_step::tabulate_from_grid(int gi, int slot, int e, int j0, const stencil4& st, bool mode) {
  const int* mk = gmask + static_cast<std::size_t>(gi) * NI;
  for (int r = 1; r <= NI; ++r) {
    const unsigned used = static_cast<unsigned>(mk[r - 1]);
    if (used == 0) continue;
    const int ns = slots_of(r)[0];
    for (int y = 0; y < KM; ++y) {
      if (!(used >> y & 1u)) continue;
      const int nv = mode ? 3 : g ? 2 : 1;
      double iv[3] = {};
      for (int q = 0; q < nv; ++q) iv[q] = st.interp(tg.col(r, y, tl_grid::P + q) + j0);
      double* T = tb + tt.at(slot, e - 1, r, y);
      double P = iv[0], d1 = 0.0, d2 = 0.0;
      // The table holds raw values: below the floor the likelihood reads the
      // floor, flat in theta and in the parameters.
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
      for (int q = 0; q < ns; ++q)
        T[3 + q] = floored ? 0.0 : st.interp(tg.col(r, y, tl_grid::SLOTS + q) + j0);
    }
  }
}

// Group gi's tables (at place slot) at residual node e (trait th) from the
// response functions.
void cluster_step::tabulate_direct(int gi, int slot, int e, double th, bool mode) {
  const int* mk = gmask + static_cast<std::size_t>(gi) * NI;
  for (int r = 1; r <= NI; ++r) {
    const unsigned used = static_cast<unsigned>(mk[r - 1]);
    if (used == 0) continue;
    const int K = std::min(pthetaall(m, r, x, th, pv, p1, mode ? p2 : nullptr), KM);
    const int* l = slots_of(r);
    for (int y = 0; y < KM; ++y) {
      if (!(used >> y & 1u)) continue;
      double* T = tb + tt.at(slot, e - 1, r, y);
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
      // The probability is in hand: on the floor (flat) the derivative is 0.
      for (int q = 0; q < l[0]; ++q) T[3 + q] = pv[y] <= PFLOOR ? 0.0 : pgradraw(m, r, l[1 + 2 * q], x, y, nullptr, &th);
    }
  }
}

// Record c's part of h, its gradient and Hessian, from its group's table.
void cluster_step::mode_record(int c, double& h, double* gr, double* H) {
  const double fp = cfp[c];
  if (fp == 0.0) return;
  const int* rows = rows_of(c);
  const int n = cn[c], gi = cgrp[c];
  double M = -HUGE_VAL;
  for (int e = 1; e <= NQ; ++e) {
    double l = lnw[e - 1], s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i) {
      const double* T = tb + tt.at(gslot[gi], e - 1, rows[2 * i], rows[2 * i + 1]);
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
  for (int a = 0; a < nr; ++a) {
    gr[a] += fp * z[a] * Es;
    for (int b = 0; b < nr; ++b) H[a * nr + b] += fp * z[a] * z[b] * curv;
  }
}

// h(u) = sum_p fp ln l_p(u) + ln phi_T(u) (constants left out), with its
// gradient gr and Hessian H (nr x nr).
double cluster_step::mode_pass(const double* ua, double* gr, double* H) {
  std::fill(gr, gr + nr, 0.0);
  std::fill(H, H + nr * nr, 0.0);
  double h = 0.0;
  for (int c0 = 0, c1 = 0; c0 < nc; c0 = c1) {
    c1 = block_from(c0, true);
    tabulate(ua, true);
    for (int c = c0; c < c1; ++c) mode_record(c, h, gr, H);
  }
  for (int a = 0; a < nr; ++a) {
    double wd = 0.0;
    for (int b = 0; b < nr; ++b) {
      wd += t.Ti[a * nr + b] * ua[b];
      H[a * nr + b] -= t.Ti[a * nr + b];
    }
    gr[a] -= wd;
    h -= 0.5 * wd * ua[a];
  }
  return h;
}

// Lf: the Cholesky factor of -H, or where h is not concave, of the prior's
// curvature.
void cluster_step::factor(const double* H) {
  double negH[MAXDIM * MAXDIM];
  for (int i = 0; i < nr * nr; ++i) negH[i] = -H[i];
  concave = cholesky_dir(nr, negH, nullptr, Lf, nullptr);
  if (!concave) cholesky_dir(nr, t.Ti, nullptr, Lf, nullptr);
}

// 1. The mode of the cluster's posterior (Newton steps from the cluster's mode
// at the last evaluation, a step halved until h does not fall) and the factor
// of its curvature.
void cluster_step::find_mode() {
  std::fill(u, u + MAXDIM, 0.0);
  if (nr == 0) return;
  double* last = d.mode + static_cast<std::size_t>(k) * MAXDIM;
  for (int e = 0; e < nr; ++e) u[e] = std::isfinite(last[e]) ? last[e] : 0.0;
  double gr[MAXDIM], H[MAXDIM * MAXDIM], u2[MAXDIM], gr2[MAXDIM], H2[MAXDIM * MAXDIM];
  double h = mode_pass(u, gr, H);
  for (int iter = 0; iter < 100; ++iter) {
    factor(H);
    double step[MAXDIM];
    std::copy(gr, gr + nr, step);
    tri_solve(nr, Lf, step, true);
    tri_solve(nr, Lf, step, false);
    // A Newton step below the tolerance (in units of the posterior's spread)
    // is not taken: u is the mode.
    double full = 0.0, gain = 0.0;
    for (int e = 0; e < nr; ++e) {
      full = std::max(full, std::abs(step[e]) * Lf[e * nr + e]);
      gain += step[e] * gr[e];
    }
    if (full < MODE_TOL) break;
    // The rise of h that the quadratic model gives a step of sz: about sz
    // gain. Below h's rounding a fall is noise, not an overshoot, and halving
    // on cannot tell the points apart: u is the mode as far as h resolves it.
    const double noise = MODE_NOISE * (1.0 + std::abs(h));
    double sz = 1.0, h2 = h;
    bool moved = false;
    for (int half = 0; half < 30; ++half, sz *= 0.5) {
      for (int e = 0; e < nr; ++e) u2[e] = u[e] + sz * step[e];
      h2 = mode_pass(u2, gr2, H2);
      if (h2 >= h) {
        moved = true;
        break;
      }
      if (sz * gain < noise) break;
    }
    if (!moved) break;
    const double big = sz * full;
    std::copy(u2, u2 + nr, u);
    std::copy(gr2, gr2 + nr, gr);
    std::copy(H2, H2 + nr * nr, H);
    h = h2;
    if (big < MODE_TOL) break;
  }
  factor(H);
  std::copy(u, u + nr, last);
}

// 2. The cluster's points, their ln weights and d ln phi_T; with the gradient,
// each point's sums start with d ln phi_T by the free entries of T.
void cluster_step::points() {
  double lndetL = 0.0;
  for (int e = 0; e < nr; ++e) lndetL += std::log(Lf[e * nr + e]);
  for (int a = 0; a < Qu; ++a) {
    double* ua = un + static_cast<std::size_t>(a) * std::max(nr, 1);
    for (int e = 0; e < nr; ++e) ua[e] = t.Z[static_cast<std::size_t>(a) * nr + e];
    tri_solve(nr, Lf, ua, false);
    double wt[MAXDIM], q = 0.0;
    for (int e = 0; e < nr; ++e) ua[e] += u[e];
    for (int i = 0; i < nr; ++i) {
      wt[i] = 0.0;
      for (int j = 0; j < nr; ++j) wt[i] += t.Ti[i * nr + j] * ua[j];
      q += wt[i] * ua[i];
    }
    la[a] = t.lwz[a] - lndetL - 0.5 * t.lndet - 0.5 * q - HALF_LN_2PI * nr;
    double* dp = dphi + static_cast<std::size_t>(a) * t.ncovp;
    for (int c = 0; c < t.ncovp; ++c) {
      const double* dT = t.dT + static_cast<std::size_t>(c) * nr * nr;
      double v = 0.0;
      for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nr; ++j) v += (wt[i] * wt[j] - t.Ti[i * nr + j]) * dT[i * nr + j];
      dp[c] = 0.5 * v;
    }
  }
  if (!D) return;
  std::fill(gu, gu + static_cast<std::size_t>(Qu) * std::max(nr, 1), 0.0);
  std::fill(D, D + static_cast<std::size_t>(Qu) * npar, 0.0);
  for (int a = 0; a < Qu; ++a)
    for (int j = 0; j < t.ns; ++j)
      if (t.sp[j].k == tl_model::kind::cov)
        D[static_cast<std::size_t>(a) * npar + t.sp[j].pos] += dphi[static_cast<std::size_t>(a) * t.ncovp + t.sp[j].slot];
}

// The groups of the trait grid: the trait less the residual at each point and
// the range of grid points the stencils of all their traits take. A range of
// fewer grid points than twice the traits (the points times the residual
// nodes: a random slope's 225 points) takes the grid's sums, whose cost is the
// range times the items and then the traits; the others interpolate each item
// at each trait.
bool cluster_step::choose_ways() {
  double smin = HUGE_VAL, smax = -HUGE_VAL;
  for (int e = 0; e < NQ; ++e) {
    smin = std::min(smin, sx[e]);
    smax = std::max(smax, sx[e]);
  }
  bool tables = false;
  for (int gi = 0; gi < ng; ++gi) {
    if (way(gi) == tl_way::table) {
      double bmin = HUGE_VAL, bmax = -HUGE_VAL;
      for (int a = 0; a < Qu; ++a) {
        const double b = base_at(gi, un + static_cast<std::size_t>(a) * std::max(nr, 1));
        bmin = std::min(bmin, b);
        bmax = std::max(bmax, b);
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
  return tables;
}

// 3. The records of the shared tables at each point, from their groups'
// tables at the point, a block of records at a time (each point's sums
// still take the records in their order).
void cluster_step::table_records() {
  for (int c0 = 0, c1 = 0; c0 < nc; c0 = c1) {
    c1 = block_from(c0, false);
    for (int a = 0; a < Qu; ++a) {
      tabulate(un + static_cast<std::size_t>(a) * std::max(nr, 1), false);
      for (int c = c0; c < c1; ++c)
        if (cfp[c] != 0.0 && way(cgrp[c]) != tl_way::sums) table_record_at(c, a);
    }
  }
}

// Record c at point a: fp ln l_c(a) into la[a]; with the gradient, its
// posterior sums into D's row of the point.
void cluster_step::table_record_at(int c, int a) {
  const double fp = cfp[c];
  const int* rows = rows_of(c);
  const int n = cn[c], gi = cgrp[c];
  double M = -HUGE_VAL;
  for (int e = 1; e <= NQ; ++e) {
    double prod = m.wq(e), s = 0.0;
    long long E = 0;
    for (int i = 0; i < n; ++i) {
      const double* T = tb + tt.at(gslot[gi], e - 1, rows[2 * i], rows[2 * i + 1]);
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
  if (!g) return;
  double* Da = D + static_cast<std::size_t>(a) * npar;
  double S0 = 0.0, S1 = 0.0;
  for (int e = 1; e <= NQ; ++e) {
    const double pe = fp * std::exp(lp[e - 1] - lnl);
    if (pe == 0.0) continue;
    S0 += pe * sc[e - 1];
    S1 += pe * sc[e - 1] * m.xq(e);
    for (int i = 0; i < n; ++i) {
      const int r = rows[2 * i];
      const double* T = tb + tt.at(gslot[gi], e - 1, r, rows[2 * i + 1]);
      const double q = pe / T[0];
      const int* l = slots_of(r);
      for (int s = 0; s < l[0]; ++s) Da[l[2 + 2 * s]] += q * T[3 + s];
    }
  }
  add_score(c, a, S0);
  read_covariates(c);
  for (int j = 0; j < t.ns; ++j) {
    const tl_model::spar& sp = t.sp[j];
    const double xbv = covariate_of(sp);
    if (sp.k == tl_model::kind::coef) Da[sp.pos] += S0 * xbv * wv(sp.b, sp.s);
    else if (sp.k == tl_model::kind::resid) Da[sp.pos] += S1;
  }
}

// Record c's sums over its group's grid range: ln P of its items and with the
// gradient d ln P / d theta.
void cluster_step::record_sums(int c) {
  const int* rows = rows_of(c);
  const int gi = cgrp[c], j0 = gjlo[gi], nj = gjn[gi], n = cn[c];
  // Four items at a time, each grid point's sum taken in the items' order.
  const double* V[4];
  for (int q : {tl_grid::LNP, tl_grid::D1}) {
    if (q == tl_grid::D1 && !g) break;
    double* out = q == tl_grid::LNP ? sl : sl1;
    if (n == 0) std::fill(out, out + nj, 0.0);
    for (int i = 0; i < n; i += 4) {
      const int nb = std::min(4, n - i);
      for (int b = 0; b < nb; ++b) V[b] = tg.col(rows[2 * (i + b)], rows[2 * (i + b) + 1], q) + j0;
      add_columns(V, nb, nj, i == 0, out);
    }
  }
}

// Marks (v = 1) or clears (v = 0) the stencils of record c's range that span
// the beginning of a floor of one of its items: the stencil from grid point j0
// covers j0 .. j0 + 3.
bool cluster_step::mark_floors(int c, double v) {
  const int* rows = rows_of(c);
  const int gi = cgrp[c], j0 = gjlo[gi], nj = gjn[gi];
  bool any = false;
  for (int i = 0; i < cn[c]; ++i) {
    const int col = (rows[2 * i] - 1) * KM + rows[2 * i + 1];
    for (int q = tg.kat[col]; q < tg.kat[col + 1]; ++q)
      for (int j = tg.kpos[q] - 2 - j0; j <= tg.kpos[q] - j0; ++j)
        if (j >= 0 && j < nj) {
          cross[j] = v;
          any = true;
        }
  }
  return any;
}

// Record c's ln P and d ln P / d theta at a trait whose stencil starts at grid
// point j0, item by item (P interpolated, then floored).
void cluster_step::record_exact(int c, int j0, const double* wl, double& l, double& l1) const {
  const int* rows = rows_of(c);
  l = 0.0;
  l1 = 0.0;
  for (int i = 0; i < cn[c]; ++i) {
    const int r = rows[2 * i], y = rows[2 * i + 1];
    const double P = interp(wl, tg.col(r, y, tl_grid::P) + j0);
    if (P < PFLOOR) {
      l += std::log(PFLOOR);
      continue;
    }
    l += std::log(P);
    l1 += interp(wl, tg.col(r, y, tl_grid::DP) + j0) / P;
  }
}

// 4. The records of the trait grid, one at a time over all points: the sum over
// the residual nodes at each point from the record's item sums.
void cluster_step::grid_records() {
  int nsums = 0;
  for (int c = 0; c < nc; ++c) nsums += cfp[c] != 0.0 && way(cgrp[c]) == tl_way::sums;
  keep = static_cast<std::size_t>(nsums) * Qu * NQ <= PST_VALUES;
  int slot = 0;
  for (int c = 0; c < nc; ++c) {
    if (cfp[c] == 0.0 || way(cgrp[c]) != tl_way::sums) continue;
    record_sums(c);
    marked = mark_floors(c, 1.0);
    fill_base(cgrp[c]);
    if (g) {
      read_covariates(c);
      for (int j = 0; j < t.ns; ++j) {
        const tl_model::spar& sp = t.sp[j];
        cm[j] = sp.k == tl_model::kind::coef ? covariate_of(sp) * wv(sp.b, sp.s) : 0.0;
      }
    }
    for (int a = 0; a < Qu; ++a) grid_record_at(c, a, slot);
    ++slot;
    mark_floors(c, 0.0);
  }
}

// Record c at point a: fp ln l_c(a) into la[a]; with the gradient, the
// posterior of its residual nodes (kept for step 5) and its structural sums.
double cluster_step::node_posterior(int c, int a, double& Ls) {
  const double b = rbase[a], lo = tg.lo;
  const int jlo = gjlo[cgrp[c]];
  const double *S = sl, *S1 = g ? sl1 : nullptr, *X = cross, *W = lnw, *sxe = sx;
  double *lpe = lp, *sce = sc;
  const bool mk = marked;
  // Every node from the record's sums; a stencil across a floor is marked and
  // read item by item after.
  bool exact = false;
  for (int e = 0; e < NQ; ++e) {
    stencil4 st;
    const int jj = st.at((b + sxe[e] - lo) * tl_grid::per) - jlo;
    exact = exact || (mk && X[jj] != 0.0);
    lpe[e] = W[e] + st.interp(S + jj);
    sce[e] = S1 ? st.interp(S1 + jj) : 0.0;
  }
  if (exact) {
    for (int e = 0; e < NQ; ++e) {
      stencil4 st;
      const int j0 = st.at((b + sxe[e] - lo) * tl_grid::per);
      if (X[j0 - jlo] == 0.0) continue;
      double wl[4], l = 0.0, l1 = 0.0;
      st.weights(wl);
      record_exact(c, j0, wl, l, l1);
      lpe[e] = W[e] + l;
      sce[e] = l1;
    }
  }
  double M = -HUGE_VAL;
  for (int e = 0; e < NQ; ++e) M = std::max(M, lpe[e]);
  // The nodes' e^(lp - M) in whole vector blocks.
  for (int e = 0; e < NQ; ++e) ex[e] = lpe[e] - M;
  exp_neg_block(ex, cc, nq_padded(t));
  double sum = 0.0;
  for (int e = 0; e < NQ; ++e) sum += cc[e];
  Ls = sum;
  return M + std::log(sum);
}

void cluster_step::grid_record_at(int c, int a, int slot) {
  const double fp = cfp[c];
  double Ls = 0.0;
  const double lnl = node_posterior(c, a, Ls);
  la[a] += fp * lnl;
  if (!g) return;
  double* pe = keep ? pst + (static_cast<std::size_t>(slot) * Qu + a) * NQ : pst;
  const double sw = fp / Ls;
  const double *C = cc, *Sc = sc;
  double S0 = 0.0, S1 = 0.0;
  for (int e = 0; e < NQ; ++e) {
    const double q = C[e] * sw;
    pe[e] = q;
    S0 += q * Sc[e];
  }
  if (resid)
    for (int e = 0; e < NQ; ++e) S1 += pe[e] * Sc[e] * m.xq(e + 1);
  add_score(c, a, S0);
  double* Da = D + static_cast<std::size_t>(a) * npar;
  for (int j = 0; j < t.ns; ++j) {
    const tl_model::spar& sp = t.sp[j];
    if (sp.k == tl_model::kind::coef) Da[sp.pos] += S0 * cm[j];
    else if (sp.k == tl_model::kind::resid) Da[sp.pos] += S1;
  }
}

// ln L_k from the points' sums; with the gradient, the points' posterior and
// their sums into g.
double cluster_step::cluster_total() {
  double M = -HUGE_VAL;
  for (int a = 0; a < Qu; ++a) M = std::max(M, la[a]);
  double Ls = 0.0;
  for (int a = 0; a < Qu; ++a) Ls += std::exp(la[a] - M);
  const double lnL = M + std::log(Ls);
  if (!g) return lnL;
  for (int a = 0; a < Qu; ++a) {
    post[a] = std::exp(la[a] - lnL);
    if (post[a] == 0.0) continue;
    const double* Da = D + static_cast<std::size_t>(a) * npar;
    for (int c = 0; c < npar; ++c) g[c] -= post[a] * Da[c];
  }
  return lnL;
}

// 5. The item slots of the trait grid's records: each record's posterior over
// its traits gathered on the grid points, then summed against each item's
// derivative of ln P there (a stencil across a floor, item by item).
void cluster_step::gather_grid_records() {
  int slot = 0;
  for (int c = 0; c < nc; ++c) {
    if (cfp[c] == 0.0 || way(cgrp[c]) != tl_way::sums) continue;
    marked = mark_floors(c, 1.0);
    if (!keep) record_sums(c);
    fill_base(cgrp[c]);
    gather_record(c, slot++);
    mark_floors(c, 0.0);
  }
}

// Record c's posterior over its traits gathered on the grid and summed against
// its items' slot derivatives. The posterior of its residual nodes at each
// point comes from step 4's store, or in a cluster of more records than the
// store holds, once more from its sums.
void cluster_step::gather_record(int c, int slot) {
  const int gi = cgrp[c];
  const double* bq = rbase;
  const int jlo = gjlo[gi], nj = gjn[gi];
  const int* rows = rows_of(c);
  std::fill(hist, hist + nj, 0.0);
  for (int a = 0; a < Qu; ++a) {
    if (post[a] == 0.0) continue;
    const double* pe = pst + (static_cast<std::size_t>(slot) * Qu + a) * NQ;
    if (!keep) {
      double Ls = 0.0;
      node_posterior(c, a, Ls);
      const double sw = cfp[c] / Ls;
      for (int e = 0; e < NQ; ++e) pst[e] = cc[e] * sw;
      pe = pst;
    }
    const double pa = post[a], b = bq[a], lo = tg.lo;
    const double *sxe = sx, *X = cross;
    const bool mk = marked;
    double* H = hist;
    // Node e's weight (0: none) and stencil; true when the stencil crosses
    // a floor.
    auto node = [&](int e, double& w, stencil4& st, int& j0) {
      w = pa * pe[e];
      if (w == 0.0) return false;
      j0 = st.at((b + sxe[e] - lo) * tl_grid::per);
      return mk && X[j0 - jlo] != 0.0;
    };
    bool exact = false;
    for (int e = 0; e < NQ; ++e) {
      double w = 0.0;
      stencil4 st;
      int j0 = 0;
      if (node(e, w, st, j0)) exact = true;
      else if (w != 0.0) st.scatter(w, H + (j0 - jlo));
    }
    if (!exact) continue;
    // The stencils across a floor, item by item.
    for (int e = 0; e < NQ; ++e) {
      double w = 0.0, wl[4];
      stencil4 st;
      int j0 = 0;
      if (!node(e, w, st, j0)) continue;
      st.weights(wl);
      for (int i = 0; i < cn[c]; ++i) {
        const int r = rows[2 * i], y = rows[2 * i + 1];
        const double P = interp(wl, tg.col(r, y, tl_grid::P) + j0);
        if (P < PFLOOR) continue;  // on the floor: flat in the parameters
        const int* l = slots_of(r);
        for (int q = 0; q < l[0]; ++q) g[l[2 + 2 * q]] -= w * interp(wl, tg.col(r, y, tl_grid::SLOTS + q) + j0) / P;
      }
    }
  }
  for (int i = 0; i < cn[c]; ++i) {
    const int r = rows[2 * i], y = rows[2 * i + 1];
    const int* l = slots_of(r);
    for (int q = 0; q < l[0]; ++q) {
      g[l[2 + 2 * q]] -= dot4(hist, tg.col(r, y, tl_grid::SLOTS + tg.nfs + q) + jlo, nj);
    }
  }
}

// 6. The chain through the points. The points sit at the mode mu of the
// cluster's posterior and scale with the factor L of minus its curvature Hm,
// both functions of the parameters, and the rule is not exact (a floored
// probability puts kinks into the integrand), so ln L_k moves with them:
//   d ln L_k = (d ln L_k / d mu) d mu + <C, d Hm>
// with C the derivative through Hm's Cholesky factor. By the implicit
// function of the mode (the score in u is 0 there), d mu = Hm^-1 d_par grad h
// and d Hm = -d_par hess h - D3 h [d mu], so the chain is the derivative by
// the parameters, at u = mu held fixed, of v' grad h - <C, hess h>,
// v = Hm^-1 (d ln L_k / d mu - t), t the gradient in u of <C, hess h>. Each
// record enters h by f ln l(u), l a sum over the residual nodes, whose
// derivatives are the posterior moments over the nodes of the trait
// derivatives of ln P (to the third) and of their derivatives by the
// parameters.
void cluster_step::mode_chain() {
  double gmu[MAXDIM], C[MAXDIM * MAXDIM];
  chain_weights(gmu, C);
  group_order();
  // Where the groups' tables fit the store of step 4's posteriors (free once
  // step 5 is done), the first pass makes them whole and the second reads them.
  const std::size_t one = static_cast<std::size_t>(NQ) * NI * KM * MW;
  const bool hold = static_cast<std::size_t>(ng) * one <= pcap;
  double tv[MAXDIM] = {};
  for (int gi = 0; gi < ng; ++gi) {
    mt = hold ? pst + static_cast<std::size_t>(gi) * one : mt0;
    mode_table(gi, hold);
    for (int q = gstart[gi]; q < gstart[gi + 1]; ++q) record_at_mode(gord[q], nullptr, C, tv);
  }
  double v[MAXDIM];
  for (int e = 0; e < nr; ++e) v[e] = gmu[e] - tv[e];
  tri_solve(nr, Lf, v, true);
  tri_solve(nr, Lf, v, false);
  for (int gi = 0; gi < ng; ++gi) {
    mt = hold ? pst + static_cast<std::size_t>(gi) * one : mt0;
    if (!hold) mode_table(gi, true);
    for (int q = gstart[gi]; q < gstart[gi + 1]; ++q) record_at_mode(gord[q], v, C, nullptr);
  }
  mt = mt0;
  // The prior's part: grad h holds -T^-1 u, hess h holds -T^-1.
  double Tm[MAXDIM], Tv[MAXDIM];
  for (int i = 0; i < nr; ++i) {
    Tm[i] = Tv[i] = 0.0;
    for (int j = 0; j < nr; ++j) {
      Tm[i] += t.Ti[i * nr + j] * u[j];
      Tv[i] += t.Ti[i * nr + j] * v[j];
    }
  }
  for (int j = 0; j < t.ns; ++j) {
    const tl_model::spar& sp = t.sp[j];
    if (sp.k != tl_model::kind::cov) continue;
    const double* dT = t.dT + static_cast<std::size_t>(sp.slot) * nr * nr;
    double a = 0.0, b = 0.0;
    for (int i = 0; i < nr; ++i)
      for (int l = 0; l < nr; ++l) {
        a += Tv[i] * dT[i * nr + l] * Tm[l];
        // <C, T^-1 dT T^-1> = <T^-1 C T^-1, dT>
        double w = 0.0;
        for (int p = 0; p < nr; ++p)
          for (int q = 0; q < nr; ++q) w += t.Ti[i * nr + p] * C[p * nr + q] * t.Ti[q * nr + l];
        b += w * dT[i * nr + l];
      }
    g[sp.pos] -= a - b;
  }
}

// d ln L_k / d mu (gmu) and the matrix C of d ln L_k = <C, d Hm> through the
// factor L (Hm = L L'): with the points u_a = mu + L^-T z_a and w_a = u_a - mu,
// d ln L_k / d L = -L^-T - sum_a post_a w_a (L^-1 grad h(u_a))' (its lower
// triangle A), and dL = L Phi(L^-1 dHm L^-T) (Phi: the lower triangle, the
// diagonal halved) gives C = L^-T sym(Phi'(L' A)) L^-1.
void cluster_step::chain_weights(double* gmu, double* C) {
  double A[MAXDIM * MAXDIM] = {};
  std::fill(gmu, gmu + nr, 0.0);
  for (int a = 0; a < Qu; ++a) {
    if (post[a] == 0.0) continue;
    const double* ua = un + static_cast<std::size_t>(a) * std::max(nr, 1);
    const double* ga = gu + static_cast<std::size_t>(a) * std::max(nr, 1);
    double y[MAXDIM];
    for (int i = 0; i < nr; ++i) {
      y[i] = ga[i];
      for (int j = 0; j < nr; ++j) y[i] -= t.Ti[i * nr + j] * ua[j];
      gmu[i] += post[a] * y[i];
    }
    tri_solve(nr, Lf, y, true);
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j <= i; ++j) A[i * nr + j] -= post[a] * (ua[i] - u[i]) * y[j];
  }
  for (int i = 0; i < nr; ++i) A[i * nr + i] -= 1.0 / Lf[i * nr + i];
  // B = L' A, then S = sym(lower(B) with its diagonal halved).
  double B[MAXDIM * MAXDIM], S[MAXDIM * MAXDIM], Li[MAXDIM * MAXDIM];
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nr; ++j) {
      double b = 0.0;
      for (int k = 0; k < nr; ++k) b += Lf[k * nr + i] * A[k * nr + j];
      B[i * nr + j] = b;
    }
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nr; ++j) {
      const double lo = i > j ? B[i * nr + j] : i == j ? 0.5 * B[i * nr + i] : 0.0;
      const double up = j > i ? B[j * nr + i] : i == j ? 0.5 * B[i * nr + i] : 0.0;
      S[i * nr + j] = 0.5 * (lo + up);
    }
  // L^-1 column by column, then C = L^-T S L^-1.
  for (int j = 0; j < nr; ++j) {
    double col[MAXDIM] = {};
    col[j] = 1.0;
    tri_solve(nr, Lf, col, true);
    for (int i = 0; i < nr; ++i) Li[i * nr + j] = col[i];
  }
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nr; ++j) {
      double c = 0.0;
      for (int p = 0; p < nr; ++p)
        for (int q = 0; q < nr; ++q) c += Li[p * nr + i] * S[p * nr + q] * Li[q * nr + j];
      C[i * nr + j] = c;
    }
}

// The records of the cluster in the order of their groups: group gi's are
// gord[gstart[gi] .. gstart[gi + 1] - 1].
void cluster_step::group_order() {
  std::fill(gstart, gstart + ng + 1, 0);
  for (int c = 0; c < nc; ++c) ++gstart[cgrp[c] + 1];
  for (int gi = 0; gi < ng; ++gi) {
    gstart[gi + 1] += gstart[gi];
    gsize[gi] = gstart[gi];
  }
  for (int c = 0; c < nc; ++c) gord[gsize[cgrp[c]]++] = c;
}

// Group gi's table at the mode: for each residual node, item and category in
// use, ln P (floored), its trait derivatives D1..D3 and, with slots, for each
// slot d ln P / d slot and its first two trait derivatives (all 0 where P is
// on the floor, which is flat). From the trait grid where the group read it
// in the mode search (the derivatives of the interpolating cubic), else from
// the response functions (the unfloored values, central differences in the
// trait for the third derivative and those of the slot derivatives).
void cluster_step::mode_table(int gi, bool slots) {
  constexpr double DT = 1.0e-4;
  const int* mk = gmask + static_cast<std::size_t>(gi) * NI;
  const double base = base_at(gi, u);
  double P[3][FAMILY_MAXK], dP[3][FAMILY_MAXK], d2P[3][FAMILY_MAXK];
  for (int e = 1; e <= NQ; ++e) {
    const double th = base + t.sigma * m.xq(e);
    int j0 = 0;
    double w1[6] = {}, w2[6] = {};
    stencil4 st;
    const double sg = (th - tg.lo) * tl_grid::per;
    if (way(gi) != tl_way::direct && sg >= 1.0 && sg < tg.J - 2.0) j0 = st.at(sg);
    const bool grid = way(gi) != tl_way::direct && sg >= 1.0 && sg < tg.J - 2.0 && j0 >= 1 && j0 + 4 < tg.J;
    if (grid) six_point_derivs((th - tg.lo) * tl_grid::per - (j0 + 1), w1, w2);
    for (int r = 1; r <= NI; ++r) {
      const unsigned used = static_cast<unsigned>(mk[r - 1]);
      if (used == 0) continue;
      int K = KM;
      if (!grid)
        for (int h = 0; h < 3; ++h) K = std::min(K, pthetaraw(m, r, x, th + (h - 1) * DT, P[h], dP[h], d2P[h]));
      const int* l = slots_of(r);
      for (int y = 0; y < KM; ++y) {
        if (!(used >> y & 1u)) continue;
        double* T = mt + ((static_cast<std::size_t>(e - 1) * NI + (r - 1)) * KM + y) * MW;
        double p, p1v, p2v, p3v;
        if (grid) {
          p = st.interp(tg.col(r, y, tl_grid::P) + j0);
          p1v = st.interp(tg.col(r, y, tl_grid::DP) + j0);
          p2v = st.interp(tg.col(r, y, tl_grid::D2P) + j0);
          p3v = interp6(w1, tg.col(r, y, tl_grid::D2P) + j0 - 1);
        } else {
          p = y < K ? P[1][y] : 0.0;
          p1v = y < K ? dP[1][y] : 0.0;
          p2v = y < K ? d2P[1][y] : 0.0;
          p3v = y < K ? (d2P[2][y] - d2P[0][y]) / (2.0 * DT) : 0.0;
        }
        std::fill(T, T + MW, 0.0);
        if (!(p >= PFLOOR)) {
          T[0] = std::log(PFLOOR);
          continue;
        }
        const double a1 = p1v / p, a2 = p2v / p, a3 = p3v / p;
        T[0] = std::log(p);
        T[1] = a1;
        T[2] = a2 - a1 * a1;
        T[3] = a3 - 3.0 * a2 * a1 + 2.0 * a1 * a1 * a1;
        if (!slots) continue;
        for (int q = 0; q < l[0]; ++q) {
          double b0, b1, b2;
          if (grid) {
            const double* V = tg.col(r, y, tl_grid::SLOTS + q) + j0;
            b0 = st.interp(V);
            b1 = interp6(w1, V - 1);
            b2 = interp6(w2, V - 1);
          } else {
            double pb[3];
            for (int h = 0; h < 3; ++h) {
              const double th1 = th + (h - 1) * DT;
              pb[h] = pgradraw(m, r, l[1 + 2 * q], x, y, nullptr, &th1);
            }
            b0 = pb[1];
            b1 = (pb[2] - pb[0]) / (2.0 * DT);
            b2 = (pb[2] - 2.0 * pb[1] + pb[0]) / (DT * DT);
          }
          b0 /= p;
          b1 /= p;
          b2 /= p;
          T[4 + 3 * q] = b0;
          T[5 + 3 * q] = b1 - b0 * a1;
          T[6 + 3 * q] = b2 - 2.0 * b1 * a1 - b0 * a2 + 2.0 * b0 * a1 * a1;
        }
      }
    }
  }
}

// Record c at the mode, from its group's table. Without v: adds its part of
// t (the gradient in u of <C, hess h>) into tv. With v: subtracts from g the
// derivative by the parameters of its part of v' grad h - <C, hess h>, that
// is f (alpha E[s1] - beta kappa) with alpha = v'z, beta = z'Cz, s1, s2, s3
// the sums of its items' D1..D3 at a node and kappa = E[s2] + Var[s1] the
// node posterior's curvature.
double cluster_step::record_at_mode(int c, const double* v, const double* C, double* tv) {
  const double fp = cfp[c];
  if (fp == 0.0) return 0.0;
  const int* rows = rows_of(c);
  const int n = cn[c];
  const double* z = cz + static_cast<std::size_t>(c) * MAXDIM;
  auto at = [&](int e, int i) { return mt + ((static_cast<std::size_t>(e) * NI + (rows[2 * i] - 1)) * KM + rows[2 * i + 1]) * MW; };
  double M = -HUGE_VAL;
  for (int e = 0; e < NQ; ++e) {
    double l = lnw[e], a = 0.0, b = 0.0, d = 0.0;
    for (int i = 0; i < n; ++i) {
      const double* T = at(e, i);
      l += T[0];
      a += T[1];
      b += T[2];
      d += T[3];
    }
    lp[e] = l;
    sc[e] = a;
    cc[e] = b;
    s3[e] = d;
    M = std::max(M, l);
  }
  double Ls = 0.0;
  for (int e = 0; e < NQ; ++e) Ls += std::exp(lp[e] - M);
  const double lnl = M + std::log(Ls);
  double E1 = 0.0, E2 = 0.0, E3 = 0.0, E11 = 0.0, E12 = 0.0, E111 = 0.0;
  for (int e = 0; e < NQ; ++e) {
    const double q = std::exp(lp[e] - lnl);
    lp[e] = q;
    E1 += q * sc[e];
    E2 += q * cc[e];
    E3 += q * s3[e];
    E11 += q * sc[e] * sc[e];
    E12 += q * sc[e] * cc[e];
    E111 += q * sc[e] * sc[e] * sc[e];
  }
  double beta = 0.0, alpha = 0.0;
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nr; ++j) beta += z[i] * C[i * nr + j] * z[j];
  if (!v) {
    const double dk = E3 + (E12 - E2 * E1) + 2.0 * E12 + (E111 - E11 * E1) - 2.0 * E1 * (E2 + E11 - E1 * E1);
    for (int i = 0; i < nr; ++i) tv[i] += fp * beta * dk * z[i];
    return 0.0;
  }
  for (int i = 0; i < nr; ++i) alpha += v[i] * z[i];
  read_covariates(c);
  double Ks = 0.0, Kx = 0.0;  // sum_e K_e and sum_e x_e K_e
  for (int e = 0; e < NQ; ++e) {
    const double q = fp * lp[e];
    if (q == 0.0) continue;
    const double r1 = sc[e] - E1;
    const double w0 = q * (alpha * r1 - beta * ((cc[e] - E2) + (sc[e] * sc[e] - E11) - 2.0 * E1 * r1));
    const double w1 = q * (alpha - 2.0 * beta * r1), w2 = -q * beta;
    const double K = w0 * sc[e] + w1 * cc[e] + w2 * s3[e];
    Ks += K;
    Kx += K * m.xq(e + 1);
    for (int i = 0; i < n; ++i) {
      const double* T = at(e, i);
      const int* l = slots_of(rows[2 * i]);
      for (int s = 0; s < l[0]; ++s)
        g[l[2 + 2 * s]] -= w0 * T[4 + 3 * s] + w1 * T[5 + 3 * s] + w2 * T[6 + 3 * s];
    }
  }
  for (int j = 0; j < t.ns; ++j) {
    const tl_model::spar& sp = t.sp[j];
    if (sp.k == tl_model::kind::coef) g[sp.pos] -= covariate_of(sp) * wv(sp.b, sp.s) * Ks;
    else if (sp.k == tl_model::kind::resid) g[sp.pos] -= Kx;
  }
  return 0.0;
}

double cluster_step::cluster(int kk) {
  k = kk;
  records();
  find_mode();
  points();
  if (choose_ways()) table_records();
  grid_records();
  const double lnL = cluster_total();
  if (g) gather_grid_records();
  if (g && nr > 0 && concave) mode_chain();
  return -lnL;
}

}  // namespace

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

std::size_t tl_shared_ints(const IrtModel& m, int N, int K) {
  const std::size_t n = static_cast<std::size_t>(std::max(N, 0));
  return n * (3 * static_cast<std::size_t>(m.NI) + 9) + static_cast<std::size_t>(std::max(K, 0)) + 1;
}

std::size_t tl_shared_doubles(int N) { return static_cast<std::size_t>(std::max(N, 0)) * (3 + 2 * MAXDIM); }

std::size_t cluster_lane_words(const IrtModel& m, const tl_model& t, const tl_items& it, int ncols, bool grad) {
  const tl_tables tt = tables_of(m, t, it);
  const std::size_t nblock = static_cast<std::size_t>(group_block(tt, INT32_MAX));
  // Each of the lane's seven vectors starts on a cache line and leaves one after.
  constexpr std::size_t PAD = 7 * 2 * 64 / 4;
  const std::size_t values = static_cast<std::size_t>(std::max(ncols, 1)) + lp_size(t) + node_size(t) +
                             tab_size(t, tt, it, static_cast<int>(nblock)) + rec_size(t, INT32_MAX, grad) +
                             (grad ? static_cast<std::size_t>(t.Qu) * m.npar : 0);
  return 2 * values + tabi_size(m, it, static_cast<int>(nblock)) + PAD;
}

void cluster_lane_reserve(const IrtModel& m, const tl_model& t, const tl_items& it, const tl_grid& tg,
                          const tl_records& d, bool grad, EvalLane& ln) {
  const tl_tables tt = tables_of(m, t, it);
  lane_scratch(ln.cv, static_cast<std::size_t>(std::max(d.DY.cols, 1)));
  lane_scratch(ln.lp, lp_size(t));
  lane_scratch(ln.prod, node_size(t));
  const int nblock = group_block(tt, d.maxg);
  lane_scratch(ln.tabi, tabi_size(m, it, nblock));
  lane_scratch(ln.tab, tab_size(t, tt, it, nblock));
  lane_scratch(ln.tlrec, rec_size(t, d.maxc, grad));
  if (grad) lane_scratch(ln.tl, static_cast<std::size_t>(t.Qu) * m.npar);
}

double cluster_range(const IrtModel& m, const tl_model& t, const tl_items& it, const tl_grid& tg,
                     const tl_records& d, EvalLane& ln, const double* x, int k0, int k1, double* g) {
  cluster_step step(m, t, it, tg, d, ln, x, g);
  double f = 0.0;
  for (int k = k0; k < k1; ++k) f += step.cluster(k);
  return f;
}

}  // namespace vt
