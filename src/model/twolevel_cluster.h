// The cluster step of the two-level likelihood: -ln L_k of each cluster k of a
// range and its gradient, on one lane of scratch. The evaluation's shared
// pieces (the model at x, the item layout, the trait grid, the clusters and
// their trait groups) are set up once per evaluation by the two-level form
// (model/likelihood_ml.cpp) and read here by every thread.
#pragma once
#include <cstddef>

#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt {

// The most structural parameters of the model: the G coefficients, sigma and
// the entries of T.
constexpr int TL_MAXSP = MAXDIM * MAXSLT + 1 + MAXDIM * (MAXDIM + 1) / 2;

// Lower Cholesky factor C of the L x L matrix R (row-major) and, with dR, its
// derivative dC in the direction dR; false when R is not positive definite.
bool cholesky_dir(int L, const double* R, const double* dR, double* C, double* dC);
// Solves L y = b (lower = true) or L' y = b (lower = false) for the lower
// triangular n x n factor L (row-major), in place in b.
void tri_solve(int n, const double* L, double* b, bool lower);

// The two-level model at x for one evaluation.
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

// The item side of one evaluation: the most categories of an item and the
// most free slots of an item.
struct tl_items {
  int KM = 1;   // most categories of an item, and one for a response beyond them
  int nfs = 0;  // most free slots of an item
  int FS = 1;   // ints of an item's slot list: its count, then (slot, position in x) pairs
};
tl_items item_layout(const IrtModel& m);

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
double record_fixed_part(const IrtModel& m, const tl_model& t, const dymat& DY, int p, double* xb);

// The records of one evaluation in clusters: cluster k holds records
// st[k] .. st[k+1]-1, record p is in trait group grp[p] of its cluster (the
// records with the same covariates), cluster k has ngrp[k] groups; maxc and
// maxg are the most records and groups of a cluster; mode holds MAXDIM
// values a cluster: the mode of its random effects at the last evaluation,
// where the mode search starts, and where it leaves the new one. ri and rd:
// the evaluation's tables of every record and trait group (tl_shared_ints
// and tl_shared_doubles of them), which the lanes fill cluster by cluster, so
// that a lane's own scratch does not grow with a cluster's records.
struct tl_records {
  const iymat& IY;
  const dymat& DY;
  const int* st;
  const int* grp;
  const int* ngrp;
  int maxc, maxg;
  double* mode;
  int* ri = nullptr;
  double* rd = nullptr;
};

// Sizes of the evaluation's record tables for N records in K clusters.
std::size_t tl_shared_ints(const IrtModel& m, int N, int K);
std::size_t tl_shared_doubles(int N);
// 4-byte words of one lane's scratch for the cluster step: bounded by the
// model's shape (items, categories, slots, points and nodes), whatever the
// size of a cluster.
std::size_t cluster_lane_words(const IrtModel& m, const tl_model& t, const tl_items& it, int ncols, bool grad);

// Sizes the lane's scratch for the cluster step (done before the threads
// start, so that no lane grows while they run).
void cluster_lane_reserve(const IrtModel& m, const tl_model& t, const tl_items& it, const tl_grid& tg,
                          const tl_records& d, bool grad, EvalLane& ln);

// -sum ln L_k over the clusters k0..k1-1 on one lane; with g, adds its
// gradient into g.
double cluster_range(const IrtModel& m, const tl_model& t, const tl_items& it, const tl_grid& tg,
                     const tl_records& d, EvalLane& ln, const double* x, int k0, int k1, double* g);

}  // namespace vt
