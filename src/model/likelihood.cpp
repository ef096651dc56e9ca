#include "model/likelihood.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/io.h"
#include "core/parallel.h"
#include "core/units.h"
#include "data/patterns.h"
#include "model/irf.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "numeric/node_kernels.h"

namespace vt {

// ---------------------------------------------------------------- caches

void pcache::shape(int nr, int nc, int np) {
  nrow = nr;
  ncat = nc;
  npt = np;
  const std::size_t need = static_cast<std::size_t>(nr) * nc * np;
  if (v.size() < need) v.resize(need);
  kept_x.clear();
}


void gcache::shape(const IrtModel& m, int nr, int nc, int np) {
  nrow = nr;
  ncat = nc;
  npt = np;
  blk.assign(static_cast<std::size_t>(nr) * MAXSLT, -1);
  int nb = 0;
  for (int r = 1; r <= nr; ++r)
    for (int s = 1; s <= MAXSLT; ++s)
      if (m.code(r, s) > 0) blk[static_cast<std::size_t>(r - 1) * MAXSLT + (s - 1)] = nb++;
  const std::size_t need = static_cast<std::size_t>(nb) * nc * np;
  if (v.size() < need) v.resize(need);
}

namespace {

constexpr double LTINY = 1.0e-250;        // a pattern likelihood below this is re-summed scaled
constexpr double HSTEP = f32(1.0e-6);     // forward-difference step of structural parameters
constexpr int MAXK = 32;                  // room for any item's categories

template <class T>
T* need(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// Multiplies the n probability rows into prod (which holds the weights on entry),
// with the node loops of the instruction set in use.
inline void multiply_rows(double* prod, const double* const* ptr, int n, int Q) {
  node_kernels().mul_rows(prod, ptr, n, Q);
}


// Scales prod by a power of two so that its largest value lies in [0.5, 1).
inline void rescale(double* prod, int Q, long long& E) {
  double m = 0.0;
  for (int k = 0; k < Q; ++k) m = std::max(m, prod[k]);
  if (!(m > 0.0) || !std::isfinite(m)) return;
  int e = 0;
  std::frexp(m, &e);
  const double s = std::ldexp(1.0, -e);
  for (int k = 0; k < Q; ++k) prod[k] *= s;
  E += e;
}

// A pattern whose plain product sum fell below LTINY: prod(k) = W(k) * the product
// of the rows at k, scaled by 2^-E along the way; Lsum is the sum of prod as left
// (so that prod / Lsum are the posterior weights); returns ln L.
// Long tests: every factor is at least 0.001 (2^-10), so 64 rows shrink a value by
// at most 2^-640 and rescaling after each block keeps the largest terms normal.
double scaled_prod(const double* W, const double* P, const RowNo* rows, int n, int Q, int Qp, double* prod,
                   double& Lsum) {
  long long E = 0;
  for (int k = 0; k < Q; ++k) prod[k] = W[k];
  rescale(prod, Q, E);
  const double* ptr[64];
  for (int i0 = 0; i0 < n; i0 += 64) {
    const int len = std::min(64, n - i0);
    for (int i = 0; i < len; ++i) ptr[i] = P + static_cast<std::size_t>(rows[i0 + i]) * Qp;
    multiply_rows(prod, ptr, len, Q);
    rescale(prod, Q, E);
  }
  double L = 0.0;
  for (int k = 0; k < Q; ++k) L += prod[k];
  Lsum = L;
  return std::log(L) + static_cast<double>(E) * std::log(2.0);
}

// Patterns of one block of the pattern loops. Blocks are cut by the data alone;
// a loop of at most this many patterns is one block and sums exactly as a plain
// loop over its patterns would.
constexpr int PATTERN_BLOCK = 512;
// Room for the partial gradient sums of all blocks (doubles); a model with large
// rows takes fewer, longer blocks.
constexpr std::size_t PARTIAL_ROOM = std::size_t{1} << 24;
// Room for the rows of products of consecutive items' rows of one group
// (doubles, 16 MB); a larger grid multiplies the rows in every pattern.
constexpr std::size_t PAIR_ROOM = std::size_t{1} << 21;

// The probability rows of one group copied for the pattern loops: row (j, y) of
// the group's items is row (j-1) ncat + y of Qp = PatternRun::padded(Q) values
// (the padding 0), the copy starting a cache line.

// Sum of -f_p ln L_p over the patterns p0..p1-1 of one group on one lane (items
// counting the categories counted[j-1]); with R (the padded layout of Pk), R's
// row at (item, category) becomes the sum of f_p * W(k) prod(k) / L_p over the
// patterns with that answer (its rows are written, not read: the first run
// starts them from 0). The patterns go in runs through the lane's PatternRun,
// which gives the plain loop's numbers.
// With N, N(k) gains each pattern's posterior weight of point k (the scaled
// products). With kept, the block's lists come from there (gathered into it the
// first time). With PP, the products of pairs of consecutive items' rows
// (PatternRun::pair_rows).
double pattern_block(const IrtModel& m, EvalLane& ln, const iymat& IY, int p0, int p1, int ncat, int Q,
                     const int* counted, const double* Pk, const double* PP, const double* W, double* R, double* N,
                     RunLists* kept) {
  const int NI = m.NI, Qp = PatternRun::padded(Q);
  PatternRun& run = ln.run;
  const int S = run.size();
  double* start = run.start();
  std::copy(W, W + Q, start);
  std::fill(start + Q, start + Qp, 0.0);
  run.new_block();
  double* scale = ln.prod.data();
  double f = 0.0;
  for (int a = p0; a < p1; a += S) {
    const int len = std::min(S, p1 - a);
    const int t = (a - p0) / S;
    if (kept && kept->ready) run.reuse(*kept, t);
    else if (kept) run.gather(*kept, t, len, NI, &IY(a, 1), static_cast<std::size_t>(IY.rows), counted, ncat);
    else run.gather(len, NI, &IY(a, 1), static_cast<std::size_t>(IY.rows), counted, ncat, R != nullptr);
    run.products(len, Pk, nullptr, Q, PP);
    for (int i = 0; i < len; ++i) {
      const int p = a + i;
      double Lsum = run.sum(i), lnL;
      if (Lsum >= LTINY) lnL = std::log(Lsum);
      else lnL = scaled_prod(W, Pk, run.rows(i), run.count(i), Q, Qp, run.post(i), Lsum);
      const double fp = IY(p, NI + 1);
      scale[i] = 0.0;
      if (fp == 0.0) continue;
      f -= fp * lnL;
      if (R) scale[i] = fp / Lsum;
    }
    // The scaled products are the posterior weights of the patterns' points:
    // with N, each point's sum gains the patterns in order as they are scaled
    // (N and the rows have Qp points, the padding 0).
    if (R) run.accumulate(len, scale, R, a == p0, N);
  }
  if (kept) kept->ready = true;
  if (R && p1 <= p0) std::fill(R, R + static_cast<std::size_t>(NI) * ncat * Qp, 0.0);
  return f;
}

// Room for the kept lists of one group (bytes); a larger pattern set gathers its
// lists at every evaluation instead.
constexpr std::size_t KEPT_ROOM = std::size_t{1} << 26;

// The kept lists of the nb blocks of len patterns from p0 of group g (runs of the
// shape of run), made anew when anything they depend on differs; nullptr when
// they would not fit in KEPT_ROOM.
RunLists* kept_lists(EvalContext& w, int g, const iymat& IY, int p0, int np, int nb, int len, int ncat,
                     const int* counted, int NI, int Qp, const PatternRun& run) {
  if (w.kept.size() < static_cast<std::size_t>(g)) w.kept.resize(static_cast<std::size_t>(g));
  KeptLists& k = w.kept[static_cast<std::size_t>(g - 1)];
  const int S = run.size();
  const bool same = k.iy == IY.data() && k.rows == IY.rows && k.cols == IY.cols && k.p0 == p0 && k.np == np &&
                    k.nb == nb && k.len == len && k.S == S && k.ncat == ncat && k.Qp == Qp &&
                    std::equal(counted, counted + NI, k.counted.begin(), k.counted.end());
  if (!same) {
    k.iy = IY.data();
    k.rows = IY.rows;
    k.cols = IY.cols;
    k.p0 = p0;
    k.np = np;
    k.nb = nb;
    k.len = len;
    k.S = S;
    k.ncat = ncat;
    k.Qp = Qp;
    k.counted.assign(counted, counted + NI);
    k.blocks.clear();
    const std::size_t runs = static_cast<std::size_t>((len + S - 1) / S);
    if (RunLists::run_bytes(run) * runs * static_cast<std::size_t>(nb) > KEPT_ROOM) return nullptr;
    k.blocks.resize(static_cast<std::size_t>(nb));
    for (RunLists& b : k.blocks) b.shape(static_cast<int>(runs), run);
  }
  return k.blocks.empty() ? nullptr : k.blocks.data();
}

// Work on the item rows of a group done in the loop of the patterns (r is the
// item row in the cache, ctx is passed on): fill(ctx, r) computes the
// probability rows of r, which the patterns read; late(ctx, r) does what the
// reduction of r needs and the patterns do not (derivative rows), on threads
// that would otherwise wait for the last pattern blocks; after(ctx, r) runs once
// the rows of r in R are complete.
struct RowHooks {
  void (*fill)(void* ctx, int r) = nullptr;
  void (*late)(void* ctx, int r) = nullptr;
  void (*after)(void* ctx, int r) = nullptr;
  void* ctx = nullptr;
};

// Sum of -f_p ln L_p over the np patterns from p0 of group g, probabilities from P.
// With R: adds f_p * W(k) prod(k) / L_p into R at (row, category) of every counting
// item (R has the layout of P). Those sums give the gradient in one contraction.
// With R and N: also adds f_p * W(k) prod(k) / L_p of every pattern into N(k), the
// posterior count of each grid point (the gradient by the grid weights).
// The patterns run in fixed blocks on all threads, each block into partial sums of
// its own; the block sums are added in block order, so the result does not depend
// on the thread count.
// One loop on the threads does it all, in phases of blocks that wait for the
// phase they need (wait_count) instead of a wake-up of the threads per phase:
// the items' rows (hooks.fill, then the padded copy), the pattern blocks, the
// items' late work (hooks.late), the items' early folds of the block sums
// finished so far, the items' reductions of the rest (hooks.after).
double pattern_sum(const IrtModel& m, EvalContext& w, const iymat& IY, int p0, int np, int g,
                   const pcache& P, const double* W, double* R, const RowHooks& hooks = {}, double* N = nullptr) {
  const int NI = m.NI, Q = P.npt, ncat = P.ncat, Qp = PatternRun::padded(Q);
  if (np <= 0) {
    // No patterns: f is 0 and R gains nothing, but the rows are filled and each
    // item's work after R is done as with patterns, so that a caller reading
    // the caches or the sums of hooks.after finds them for this x.
    run_blocks(NI, [&](int j, int) {
      const int r = (g - 1) * NI + j + 1;
      if (hooks.fill) hooks.fill(hooks.ctx, r);
      if (R && hooks.late) hooks.late(hooks.ctx, r);
      if (R && hooks.after) hooks.after(hooks.ctx, r);
    });
    return 0.0;
  }
  // The rows of group g in R: every pattern of the group adds only there.
  const std::size_t base = P.at((g - 1) * NI + 1, 1, 1);
  const std::size_t nrows = static_cast<std::size_t>(NI) * ncat, rsize = nrows * Q, psize = nrows * Qp;
  // The same blocks with and without R, so that f is the same either way.
  int nb = block_count(np, PATTERN_BLOCK);
  if (nb > 1) nb = static_cast<int>(std::min<std::size_t>(nb, std::max<std::size_t>(1, PARTIAL_ROOM / rsize)));
  const int len = (np + nb - 1) / nb;
  const int lanes = worker_count();
  if (w.lanes.size() < static_cast<std::size_t>(lanes)) w.lanes.resize(static_cast<std::size_t>(lanes));
  const int S = PatternRun::run_length(Qp);
  for (int l = 0; l < lanes; ++l) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(l)];
    // Sized here, before the threads use them.
    ln.run.shape(S, NI, static_cast<int>(nrows), Qp);
    need(ln.prod, S);
  }
  // An item counts the categories of the cache on an active row, none on another;
  // a missing response (MISSING_AT or more) is beyond them.
  int* counted = need(w.counted, NI);
  for (int j = 1; j <= NI; ++j) counted[j - 1] = m.row_active((g - 1) * NI + j) ? ncat : 0;
  RunLists* kept = kept_lists(w, g, IY, p0, np, nb, len, ncat, counted, NI, Qp, w.lanes.front().run);
  double* fb = need(w.fb, nb);
  // The rows of products of consecutive items' rows, where the patterns are
  // many enough to repay them (every pattern reads them for its groups of four)
  // and they take at most PAIR_ROOM values.
  const int npr = PatternRun::pair_rows(static_cast<int>(nrows), ncat);
  const bool pairs = npr > 0 && npr <= np && static_cast<std::size_t>(npr) * Qp <= PAIR_ROOM;
  const int npb = pairs ? NI - 1 : 0;
  // The padded copy of the group's rows, then the blocks' padded partial sums,
  // then the pair rows.
  const std::size_t rbsize = psize * (1 + (R ? nb : 0));
  double* Pk = lane_scratch(w.Rb, rbsize + (pairs ? static_cast<std::size_t>(npr) * Qp : 0));
  double* Rb = R ? Pk + psize : nullptr;
  double* PP = pairs ? Pk + rbsize : nullptr;
  // With N (and R): the blocks' partial sums of the posterior weights.
  double* Nb = R && N ? need(w.Nb, static_cast<std::size_t>(Qp) * nb) : nullptr;
  // Phases: [0, NI) rows, then the pair rows of items j and j + 1 a block (npb
  // of them), nb patterns, then with R NI late blocks (with hooks.late), NI
  // early folds and NI reductions.
  // An item's block sums are added in block order, t = part(0) + part(1) + ...,
  // in two steps of the same sums: its early fold adds the blocks finished from
  // the first on into the first block's partial, using threads that would wait
  // for the last pattern blocks; its reduction adds the rest, then t into R.
  const int nlate = R && hooks.late ? NI : 0;
  const int b_pair = NI, b_pat = b_pair + npb, b_late = b_pat + nb, b_fold = b_late + nlate, b_red = b_fold + NI;
  const int nall = R ? b_red + NI : b_late;
  int* blkdone = need(w.blkdone, nb);
  std::fill(blkdone, blkdone + nb, 0);
  int* folded = need(w.folded, NI);
  // Adds blocks c0..c1-1 of item j's rows in order onto the first block's
  // partial, and that into R when last. Block after block along the row: each
  // point's sum takes the blocks in the same order as one point at a time would.
  auto add_blocks = [&](int j, int c0, int c1, bool last) {
    for (int row = j * ncat; row < (j + 1) * ncat; ++row) {
      double* __restrict part = Rb + static_cast<std::size_t>(row) * Qp;
      double* __restrict out = R + base + static_cast<std::size_t>(row) * Q;
      for (int c = c0; c < c1; ++c) {
        const double* __restrict q = part + psize * static_cast<std::size_t>(c);
        for (int k = 0; k < Q; ++k) part[k] += q[k];
      }
      if (last)
        for (int k = 0; k < Q; ++k) out[k] += part[k];
    }
  };
  std::atomic<int> rows_done{0}, pairs_done{0}, pats_done{0}, late_done{0}, fold_done{0};
  run_blocks(nall, [&](int b, int lane) {
    if (b < b_pair) {
      BlockDone done(rows_done);
      const int r = (g - 1) * NI + b + 1;
      if (hooks.fill) hooks.fill(hooks.ctx, r);
      for (std::size_t row = static_cast<std::size_t>(b) * ncat; row < static_cast<std::size_t>(b + 1) * ncat; ++row) {
        std::copy(P.v.data() + base + row * Q, P.v.data() + base + (row + 1) * Q, Pk + row * Qp);
        std::fill(Pk + row * Qp + Q, Pk + (row + 1) * Qp, 0.0);
      }
    } else if (b < b_pat) {
      BlockDone done(pairs_done);
      wait_count(rows_done, NI);
      const int j = b - b_pair;
      for (int y0 = 0; y0 < ncat; ++y0)
        for (int y1 = 0; y1 < ncat; ++y1) {
          const double* a = Pk + static_cast<std::size_t>(j * ncat + y0) * Qp;
          const double* c = Pk + static_cast<std::size_t>((j + 1) * ncat + y1) * Qp;
          double* __restrict q = PP + static_cast<std::size_t>((j * ncat + y0) * ncat + y1) * Qp;
          for (int k = 0; k < Qp; ++k) q[k] = a[k] * c[k];
        }
    } else if (b < b_late) {
      BlockDone done(pats_done);
      wait_count(rows_done, NI);
      wait_count(pairs_done, npb);
      const int k = b - b_pat;
      const int a = p0 + k * len, e = std::min(p0 + np, a + len);
      // The block's partial sums start with its first run (no clearing first).
      double* Rblk = Rb ? Rb + psize * k : nullptr;
      double* Nblk = nullptr;
      if (Nb) {
        Nblk = Nb + static_cast<std::size_t>(Qp) * k;
        std::fill(Nblk, Nblk + Qp, 0.0);
      }
      fb[k] = pattern_block(m, w.lanes[static_cast<std::size_t>(lane)], IY, a, e, ncat, Q, counted, Pk, PP, W, Rblk,
                            Nblk, kept ? kept + k : nullptr);
      std::atomic_ref<int>(blkdone[k]).store(1, std::memory_order_release);
    } else if (b < b_fold) {
      BlockDone done(late_done);
      // The late work may read the item's probability rows.
      wait_count(rows_done, NI);
      hooks.late(hooks.ctx, (g - 1) * NI + (b - b_late) + 1);
    } else if (b < b_red) {
      // Never waits: folds only the blocks finished so far.
      BlockDone done(fold_done);
      const int j = b - b_fold;
      int c1 = 0;
      while (c1 < nb && std::atomic_ref<int>(blkdone[c1]).load(std::memory_order_acquire)) ++c1;
      if (c1 > 1) add_blocks(j, 1, c1, false);
      folded[j] = std::max(c1, 1);
    } else {
      // R += the rest of the block sums in block order, an item's rows a block.
      wait_count(pats_done, nb);
      wait_count(late_done, nlate);
      wait_count(fold_done, NI);
      const int j = b - b_red;
      add_blocks(j, folded[j], nb, true);
      if (hooks.after) hooks.after(hooks.ctx, (g - 1) * NI + j + 1);
    }
  });
  double f = 0.0;
  for (int b = 0; b < nb; ++b) f += fb[b];
  if (Nb)
    for (int b = 0; b < nb; ++b)
      for (int k = 0; k < Q; ++k) N[k] += Nb[static_cast<std::size_t>(Qp) * b + k];
  return f;
}

// sums[s-1] = sum_h sum_k R(r,h,k) dP(r,s,h,k) / P(r,h,k) for the free slots s of
// the active row r (the other entries are not written).
void contract_row(const IrtModel& m, const pcache& P, const gcache& dP, const double* R, int r, double* sums) {
  const int S = m.nslots, Q = P.npt;
  if (!m.row_active(r)) return;
  const int K = std::min(m.item_ncat(m.item_of(r)), P.ncat);
  for (int s = 1; s <= S; ++s) {
    if (m.code(r, s) <= 0) continue;
    double sum = 0.0;
    for (int h = 1; h <= K; ++h) {
      const double* d = dP.row(r, s, h);
      if (!d) continue;
      const double* Rr = R + P.at(r, h, 1);
      const double* Pr = P.row(r, h);
      for (int k = 0; k < Q; ++k) sum += Rr[k] * d[k] / Pr[k];
    }
    sums[s - 1] = sum;
  }
}

// g(map(c)) -= the sums of contract_row for rows r0..r1 and their free slots, row
// after row: the derivative of f by the item parameters.
void subtract_sums(const IrtModel& m, const double* sums, int r0, int r1, double* g) {
  for (int r = r0; r <= r1; ++r) {
    if (!m.row_active(r)) continue;
    for (int s = 1; s <= m.nslots; ++s) {
      const int c = m.code(r, s);
      if (c > 0) g[m.mapped(c) - 1] -= sums[static_cast<std::size_t>(r - r0) * MAXSLT + (s - 1)];
    }
  }
}

void contract(const IrtModel& m, const pcache& P, const gcache& dP, const double* R, int r0, int r1,
              double* g) {
  double sums[MAXSLT];
  for (int r = r0; r <= r1; ++r) {
    contract_row(m, P, dP, R, r, sums);
    subtract_sums(m, sums, r, r, g);
  }
}

// The exponentials of a cache's rows are kept beside them where they take at
// most this much (as much again as the rows): larger grids form them twice.
constexpr std::size_t KEPT_BYTES = std::size_t{16} << 20;

// Makes room in P for the exponentials of its rows; false where they are not
// to be kept (too large).
bool make_kept(pcache& P) {
  if (P.bytes() > KEPT_BYTES) return false;
  const std::size_t n = static_cast<std::size_t>(P.nrow) * P.ncat * P.npt;
  if (P.kept.size() < n) P.kept.resize(n);
  return true;
}

// Where row r's exponentials start in P's kept ones, or -1 where the row's
// item keeps more a point than the cache has categories.
std::ptrdiff_t kept_at(const IrtModel& m, const pcache& P, int r) {
  const int item = m.item_of(r);
  if (family_kept(m.item_type(item), m.item_ncat(item)) > P.ncat) return -1;
  return static_cast<std::ptrdiff_t>(r - 1) * P.npt * P.ncat;
}

// Row r of P at every grid point, for a group with the given mean and s.d.
// keep: the row's exponentials go to P's kept ones too (make_kept made room).
void fill_prob_row(const IrtModel& m, const double* x, pcache& P, int r, double mean, double sd, bool keep) {
  double theta[MAXDIM], pv[MAXK];
  const RowProbs rp(m, r, x);
  const int K = std::min(rp.K(), P.ncat);
  const std::ptrdiff_t at = keep ? kept_at(m, P, r) : -1;
  double* kept = at >= 0 ? P.kept.data() + at : nullptr;
  for (int k = 1; k <= P.npt; ++k) {
    grid_point(m, k, mean, sd, theta);
    rp.at(theta, pv, kept ? kept + static_cast<std::size_t>(k - 1) * P.ncat : nullptr);
    for (int h = 1; h <= K; ++h) P(r, h, k) = pv[h - 1];
  }
}

// Row r of dP (free slots only) at every grid point. A category on the floor is
// flat (the likelihood reads 0.001 there whatever the parameters), so its
// derivatives are 0; which categories are on it is read from the row's
// probabilities as the likelihood has them: from P when the caller filled that
// row already, else formed once a point (not once a slot and category). The two
// categories of a logistic item move in opposite directions by the same amount,
// so while both are off the floor the lower one is the upper one negated: half
// the response-function work. (Where the derivative is +0 for both, -0 is
// stored; a zero of either sign adds nothing to the contraction's sums, which
// start at +0.) kept: the row's exponentials that fill_prob_row kept at the
// same x, mean and s.d. (P's layout), or nullptr.
void fill_deriv_row(const IrtModel& m, const double* x, gcache& dP, const pcache* P, int r, double mean,
                    double sd, const double* kept = nullptr) {
  const int S = m.nslots, item = m.item_of(r);
  const int K = std::min(m.item_ncat(item), dP.ncat);
  const bool mirrored = K == 2 && m.item_ncat(item) == 2 && binary_response(m.item_type(item));
  // The free slots of the row, and the rows of P when the caller filled them.
  int slots[MAXSLT] = {};
  int ns = 0;
  for (int s = 1; s <= S; ++s)
    if (m.code(r, s) > 0) slots[ns++] = s;
  const double* prow[MAXK] = {};
  if (P != nullptr)
    for (int h = 1; h <= K; ++h) prow[h - 1] = P->row(r, h);
  double theta[MAXDIM], pv[MAXK], dv[MAXSLT * MAXK];
  ItemParam ps[MAXSLT];
  slot_params(m, r, slots, ns, ps);
  // The row's values and its slots' roles read once; every point's
  // derivatives of all slots and categories at once (the item's own
  // categories apart: Ki of them).
  const RowDerivs rd(m, r, ps, ns, x);
  const int Ki = rd.K();
  double* out[MAXSLT * MAXK];
  for (int i = 0; i < ns; ++i)
    for (int h = 1; h <= K; ++h) out[i * K + h - 1] = dP.row(r, slots[i], h);
  for (int k = 1; k <= dP.npt; ++k) {
    grid_point(m, k, mean, sd, theta);
    if (P != nullptr) {
      for (int h = 1; h <= K; ++h) pv[h - 1] = prow[h - 1][k - 1];
    } else {
      pfuncall(m, r, x, theta, nullptr, pv);
    }
    rd.at(theta, dv, kept ? kept + static_cast<std::size_t>(k - 1) * P->ncat : nullptr);
    if (mirrored) {
      const bool flat0 = pv[0] <= PFLOOR, flat1 = pv[1] <= PFLOOR;
      for (int i = 0; i < ns; ++i) {
        double d1 = 0.0, d0 = 0.0;
        if (!flat1) {
          d1 = dv[i * 2 + 1];
          d0 = flat0 ? 0.0 : -d1;
        } else if (!flat0) {
          d0 = dv[i * 2];
        }
        out[i * 2 + 1][k - 1] = d1;
        out[i * 2][k - 1] = d0;
      }
      continue;
    }
    for (int h = 1; h <= K; ++h) {
      const bool flat = pv[h - 1] <= PFLOOR;
      for (int i = 0; i < ns; ++i) out[i * K + h - 1][k - 1] = flat ? 0.0 : dv[i * Ki + h - 1];
    }
  }
}

// Rows r0..r1 of P at every grid point, a row a block on the threads: a row
// depends only on its own item.
void fill_probs(const IrtModel& m, const double* x, pcache& P, int r0, int r1, double mean, double sd, bool keep) {
  run_blocks(r1 - r0 + 1, [&](int b, int) { fill_prob_row(m, x, P, r0 + b, mean, sd, keep); });
}

void check_cache(const IrtModel& m, const pcache& P) {
  if (P.nrow < m.NG * m.NI || P.npt != m.gridpts() || P.ncat < m.C)
    vt_stop(" *** ERROR *** THE PROBABILITY CACHE DOES NOT MATCH THE MODEL");
}

void debug_f(const IrtModel& m, const char* fmt, double f) {
  if (m.debug > 1) lst(fmt, f);
}

}  // namespace

// ---------------------------------------------------------------- shared pieces

// First pattern and pattern count of group g in IY.
void group_block(const IrtModel& m, const iymat& IY, int g, int& p0, int& np) {
  if (m.NG == 1) {
    p0 = 1;
    np = IY.rows;
    return;
  }
  p0 = 1;
  for (int h = 1; h < g; ++h) p0 += m.npat_of(h);
  np = std::max(0, std::min(m.npat_of(g), IY.rows - p0 + 1));
}

void group_scale(const IrtModel& m, const double* x, int g, double& mean, double& sd) {
  if (g == 1) {
    mean = 0.0;
    sd = m.trait_sd1(x);
  } else {
    m.meansd(x, g, mean, sd);
  }
}

namespace {
void fill_group(const IrtModel& m, const double* x, pcache& P, int g, bool keep) {
  const int NI = m.NI;
  double mean, sd;
  group_scale(m, x, g, mean, sd);
  fill_probs(m, x, P, (g - 1) * NI + 1, g * NI, mean, sd, keep);
}
}  // namespace

// Grid weights of the cached form: the Ramsay-curve density (one dimension), or the
// product of node weights, times the correlated-normal ratio with correlated factors.
void grid_weights(const IrtModel& m, EvalContext& w, const double* x, double* W, int Q) {
  const int D = m.D, NQ = m.NQ;
  const int bsp = m.bsord;
  if (D == 1 && (bsp == 2 || bsp == 3)) {
    double* dens = need(w.dens, NQ);
    rcurve(m, x, NQ, m.XQ.data(), dens);
    rc_density_weights(m, dens, W);
    return;
  }
  const bool corr = m.correlated();
  if (corr) setcorr(m, x, D, w.corr);
  ratio_grid_weights(m, w.corr, D, corr ? D : 0, W);
}

// ---------------------------------------------------------------- patterns

// ---------------------------------------------------------------- one dimension

void girtfcn1(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY) {
  pcache& P = w.P;
  P.shape(m.NI, m.C, m.NQ);
  struct Ctx {
    const IrtModel* m;
    const double* x;
    pcache* P;
  } ctx{&m, x, &P};
  RowHooks hooks;
  hooks.fill = [](void* c, int r) {
    const Ctx& k = *static_cast<const Ctx*>(c);
    fill_prob_row(*k.m, k.x, *k.P, r, 0.0, 1.0, false);
  };
  hooks.ctx = &ctx;
  f = pattern_sum(m, w, IY, 1, IY.rows, 1, P, m.WQ.data(), nullptr, hooks);
  debug_f(m, "(/'<GIRTFCN1> log likelihood=',F15.5)", f);
}

namespace {

// The gradient of the one-dimensional form into g; returns f from the same pass.
double gradient1(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY) {
  const int NI = m.NI, NQ = m.NQ, C = m.C;
  pcache& P = w.P;
  gcache& dP = w.dP;
  P.shape(NI, C, NQ);
  dP.shape(m, NI, C, NQ);
  std::fill(g, g + m.npar, 0.0);
  const std::size_t nr = static_cast<std::size_t>(NI) * C * NQ;
  double* R = need(w.R, nr);
  std::fill(R, R + nr, 0.0);
  // The rows of P filled before the patterns, those of dP while the last pattern
  // blocks run; each item's contraction on the threads as soon as its counts
  // are summed, the sums subtracted from g in row order after.
  double* sums = need(w.rowsums, static_cast<std::size_t>(NI) * MAXSLT);
  struct Ctx {
    const IrtModel* m;
    const double* x;
    pcache* P;
    gcache* dP;
    const double* R;
    double* sums;
    bool keep;  // the rows' exponentials kept for their derivative rows
  } ctx{&m, x, &P, &dP, R, sums, make_kept(P)};
  RowHooks hooks;
  hooks.fill = [](void* c, int r) {
    const Ctx& k = *static_cast<const Ctx*>(c);
    fill_prob_row(*k.m, k.x, *k.P, r, 0.0, 1.0, k.keep);
  };
  hooks.late = [](void* c, int r) {
    const Ctx& k = *static_cast<const Ctx*>(c);
    const std::ptrdiff_t at = k.keep ? kept_at(*k.m, *k.P, r) : -1;
    fill_deriv_row(*k.m, k.x, *k.dP, k.P, r, 0.0, 1.0, at >= 0 ? k.P->kept.data() + at : nullptr);
  };
  hooks.after = [](void* c, int r) {
    const Ctx& k = *static_cast<const Ctx*>(c);
    contract_row(*k.m, *k.P, *k.dP, k.R, r, k.sums + static_cast<std::size_t>(r - 1) * MAXSLT);
  };
  hooks.ctx = &ctx;
  const double f = pattern_sum(m, w, IY, 1, IY.rows, 1, P, m.WQ.data(), R, hooks);
  subtract_sums(m, sums, 1, NI, g);
  return f;
}

}  // namespace

void girtgdn1(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY) {
  gradient1(m, w, x, g, IY);
}

void girtfg1(const IrtModel& m, EvalContext& w, const double* x, double& f, double* g, const iymat& IY) {
  f = gradient1(m, w, x, g, IY);
  debug_f(m, "(/'<GIRTFCN1> log likelihood=',F15.5)", f);
}

// ---------------------------------------------------------------- general caches

void makefarray(const IrtModel& m, const double* x, pcache& farray) {
  farray.shape(m.NG * m.NI, m.C, m.gridpts());
  const bool keep = make_kept(farray);
  for (int g = 1; g <= m.NG; ++g) fill_group(m, x, farray, g, keep);
  if (keep) farray.kept_x.assign(x, x + m.npar);
}

void makegarray(const IrtModel& m, const double* x, gcache& garray, const pcache* farray) {
  const int NI = m.NI;
  garray.shape(m, m.NG * NI, m.C, m.gridpts());
  // The exponentials makefarray kept in farray, where it filled it at this very
  // x (bit for bit) and shape.
  const bool keep = farray != nullptr && m.npar > 0 && farray->kept_x.size() == static_cast<std::size_t>(m.npar) &&
                    std::memcmp(farray->kept_x.data(), x, sizeof(double) * static_cast<std::size_t>(m.npar)) == 0 &&
                    farray->nrow == m.NG * NI && farray->ncat == m.C && farray->npt == m.gridpts();
  for (int g = 1; g <= m.NG; ++g) {
    double mean, sd;
    group_scale(m, x, g, mean, sd);
    const int r0 = (g - 1) * NI + 1;
    run_blocks(NI, [&](int b, int) {
      const std::ptrdiff_t at = keep ? kept_at(m, *farray, r0 + b) : -1;
      fill_deriv_row(m, x, garray, farray, r0 + b, mean, sd, at >= 0 ? farray->kept.data() + at : nullptr);
    });
  }
}

namespace {

// f contribution of each group into fg(1..NG); returns their sum.
double group_sums(const IrtModel& m, EvalContext& w, const iymat& IY, const pcache& farray,
                  const double* W, double* fg) {
  double f = 0.0;
  for (int g = 1; g <= m.NG; ++g) {
    int p0, np;
    group_block(m, IY, g, p0, np);
    fg[g - 1] = pattern_sum(m, w, IY, p0, np, g, farray, W, nullptr);
    f += fg[g - 1];
  }
  return f;
}

}  // namespace

void girtfcn_m(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY,
               const pcache& farray) {
  check_cache(m, farray);
  const int Q = farray.npt;
  double* W = need(w.W, Q);
  grid_weights(m, w, x, W, Q);
  f = group_sums(m, w, IY, farray, W, need(w.fg, m.NG));
  debug_f(m, "(/' 1 log likelihood=',F15.5)", f);
}

namespace {

// The derivatives of f by the latent means and s.d.s of the groups after the
// first, from the count rows R that girtgdn_m left (layout of P): the items of
// group g are at theta = mean + s.d. * node, so by the chain rule dP/dmean is the
// change of P along (1, .., 1) and dP/dsd its change along the standard node,
// each taken over P as the item slots are in contract_row. A row's two sums are
// formed on the threads and added in row order. A free trait variance v of a
// one-group model scales group 1 by s.d. sqrt(v): d/dv = d/dsd / (2 sd).
void group_gradient(const IrtModel& m, EvalContext& w, const double* x, const pcache& P, const double* R,
                    double* g) {
  const int NI = m.NI, NQ = m.NQ, D = m.D, Q = P.npt;
  double* sums = need(w.fg0, static_cast<std::size_t>(2 * NI));
  for (int gr = 1; gr <= m.NG; ++gr) {
    const int cm = gr > 1 ? m.mean_code(gr) : 0, cs = gr > 1 ? m.sd_code(gr) : m.scaled_variance_code();
    if (cm <= 0 && cs <= 0) continue;
    double mean, sd;
    group_scale(m, x, gr, mean, sd);
    const double per_sd = gr > 1 ? 1.0 : 0.5 / sd;
    run_blocks(NI, [&](int b, int) {
      const int r = (gr - 1) * NI + b + 1;
      double sm = 0.0, ss = 0.0;
      if (m.row_active(r)) {
        const int K = std::min(m.item_ncat(m.item_of(r)), P.ncat);
        int iq[MAXDIM];
        double theta[MAXDIM], ones[MAXDIM], z[MAXDIM], dm[MAXK], ds[MAXK];
        for (int d = 0; d < D; ++d) ones[d] = 1.0;
        for (int k = 1; k <= Q; ++k) {
          qwalk(k, iq, D, NQ);
          for (int d = 0; d < D; ++d) {
            z[d] = m.xq(iq[d]);
            theta[d] = mean + sd * z[d];
          }
          pdirall(m, r, x, theta, nullptr, ones, dm);
          pdirall(m, r, x, theta, nullptr, z, ds);
          for (int h = 1; h <= K; ++h) {
            const double q = R[P.at(r, h, k)] / P(r, h, k);
            sm += q * dm[h - 1];
            ss += q * ds[h - 1];
          }
        }
      }
      sums[2 * b] = sm;
      sums[2 * b + 1] = ss;
    });
    for (int b = 0; b < NI; ++b) {
      if (cm > 0) g[m.mapped(cm) - 1] -= sums[2 * b];
      if (cs > 0) g[m.mapped(cs) - 1] -= sums[2 * b + 1] * per_sd;
    }
  }
}

}  // namespace

// d ln W(k) / d c of the grid weights by each free factor correlation c (W(k) =
// plain(k) ratio(k) P / T, T the total of plain(k) ratio(k), P that of the plain
// products): d ln ratio(k) / d r_ij = u_i u_j - Rinv_ij (u = Rinv t, t the nodes
// of point k), less its mean under the weights (the derivative of ln T).
// Or by each Ramsay-curve coefficient c_j: W(k) is a constant times the density
// exp(S(k)) / A, S linear in the coefficients (rcurve_integral of a unit
// coefficient gives dS/dc_j), A its trapezoid area over the nodes with the ends
// at 0: d ln W(k) / d c_j = dS(k)/dc_j - sum_i tau_i dens_i dS(i)/dc_j, tau the
// trapezoid weights of the inner nodes (0 at the ends, where W is 0).
// Reads the correlation state and the density that grid_weights left in w.
void weight_derivs(const IrtModel& m, EvalContext& w, const double* W, int Q, density_derivs& dd) {
  dd.pos.clear();
  dd.Q = Q;
  const int D = m.D, NQ = m.NQ;
  if (D == 1 && (m.bsord == 2 || m.bsord == 3)) {
    const int n = NQ, K = m.nknot;
    const double* X = m.XQ.data();
    const double* dens = w.dens.data();
    dd.d.assign(static_cast<std::size_t>(K) * Q, 0.0);
    double cf[52] = {};
    std::vector<double> dS(static_cast<std::size_t>(n));
    for (int j = 1; j <= K; ++j) {
      cf[j - 1] = 1.0;
      rcurve_integral(m.bsord, K, cf, n, X, dS.data());
      cf[j - 1] = 0.0;
      double mean = 0.0;
      for (int i = 1; i < n - 1; ++i) mean += 0.5 * (X[i + 1] - X[i - 1]) * dens[i] * dS[static_cast<std::size_t>(i)];
      double* row = dd.d.data() + static_cast<std::size_t>(j - 1) * Q;
      for (int i = 1; i < n - 1; ++i) row[i] = dS[static_cast<std::size_t>(i)] - mean;
      dd.pos.push_back(m.knots[static_cast<std::size_t>(j - 1)]);
    }
    return;
  }
  if (!m.correlated()) return;
  const irtcorr_rec& c = w.corr;
  double Ri[MAXDIM][MAXDIM];
  for (int i = 1; i <= D; ++i)
    for (int j = 1; j <= D; ++j) Ri[i - 1][j - 1] = c.RINV(i >= j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i);
  dd.d.clear();
  int iq[MAXDIM];
  double t[MAXDIM];
  for (int i = 2; i <= D; ++i)
    for (int j = 1; j < i; ++j) {
      const int code = m.corr_code(corr_position(i, j));
      if (code <= 0) continue;
      dd.pos.push_back(m.mapped(code));
      dd.d.resize(dd.pos.size() * static_cast<std::size_t>(Q));
      double* row = dd.d.data() + (dd.pos.size() - 1) * static_cast<std::size_t>(Q);
      double sW = 0.0, sWa = 0.0;
      for (int k = 1; k <= Q; ++k) {
        qwalk(k, iq, D, NQ);
        for (int d = 0; d < D; ++d) t[d] = m.xq(iq[d]);
        double ui = 0.0, uj = 0.0;
        for (int e = 0; e < D; ++e) {
          ui += Ri[i - 1][e] * t[e];
          uj += Ri[j - 1][e] * t[e];
        }
        row[k - 1] = ui * uj - Ri[i - 1][j - 1];
        sW += W[k - 1];
        sWa += W[k - 1] * row[k - 1];
      }
      const double mean = sW > 0.0 ? sWa / sW : 0.0;
      for (int k = 0; k < Q; ++k) row[k] -= mean;
    }
}

namespace {

// girtgdn_m; returns f from the same pass (its blocks those of girtfcn_m's,
// the groups' sums added in the same order, so the same number), each group's
// part in w.fg as girtfcn_m leaves it.
double gradient_m(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
                  const pcache& farray, const gcache& garray) {
  check_cache(m, farray);
  const int NG = m.NG, NI = m.NI, Q = farray.npt;
  double* W = need(w.W, Q);
  grid_weights(m, w, x, W, Q);
  const std::size_t nr = static_cast<std::size_t>(NG) * NI * farray.ncat * Q;
  double* R = need(w.R, nr);
  std::fill(R, R + nr, 0.0);
  // A correlated or Ramsay-curve density: the posterior count of each point too.
  const bool ramsay = m.D == 1 && (m.bsord == 2 || m.bsord == 3), dens = ramsay || m.correlated();
  double* N = nullptr;
  if (dens) {
    N = need(w.post, static_cast<std::size_t>(Q));
    std::fill(N, N + Q, 0.0);
  }
  double* fg = need(w.fg, NG);
  double f = 0.0;
  for (int gr = 1; gr <= NG; ++gr) {
    int p0, np;
    group_block(m, IY, gr, p0, np);
    fg[gr - 1] = pattern_sum(m, w, IY, p0, np, gr, farray, W, R, {}, N);
    f += fg[gr - 1];
  }
  contract(m, farray, garray, R, 1, NG * NI, g);
  if (NG > 1 || m.scaled_variance_code() > 0) group_gradient(m, w, x, farray, R, g);
  if (dens) {
    // f depends on the density's parameters through the weights alone:
    // d f = -sum_k N(k) d ln W(k).
    weight_derivs(m, w, W, Q, w.dd);
    for (std::size_t j = 0; j < w.dd.pos.size(); ++j) {
      const double* row = w.dd.d.data() + j * static_cast<std::size_t>(Q);
      double sum = 0.0;
      for (int k = 0; k < Q; ++k) sum += N[k] * row[k];
      g[w.dd.pos[j] - 1] -= sum;
    }
  }
  return f;
}

}  // namespace

void girtgdn_m(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
               const pcache& farray, const gcache& garray) {
  gradient_m(m, w, x, g, IY, farray, garray);
}

void girtfg_m(const IrtModel& m, EvalContext& w, const double* x, double& f, double* g, const iymat& IY,
              const pcache& farray, const gcache& garray) {
  f = gradient_m(m, w, x, g, IY, farray, garray);
  debug_f(m, "(/' 1 log likelihood=',F15.5)", f);
}

// ---------------------------------------------------------------- dispatchers

namespace {

struct Choice {
  likform form;
  const char* refusal;  // console line of a refused model
};

Choice choose(const IrtModel& m) {
  const int NG = m.NG, D = m.D, ncov = m.ncov;
  const bool twolevel = m.mlevel == 1;
  if (m.bsord != 0) {
    if (!rcdegree_ok(m)) return {likform::refused, "Error! BSP should be 2 or 3."};
    if (NG > 1) return {likform::refused, "Ramsy Curve Method doesn't support correlation matrix now!"};
    if (twolevel) return {likform::refused, "Ramsay Curve Method doesn't support a multilevel model!"};
    if (D > 1) return {likform::refused, "Ramsay Curve Method supports one latent dimension only!"};
    if (ncov == 0) return {likform::multi, nullptr};
    return {likform::ramsaycov, nullptr};
  }
  if (NG == 1) {
    if (twolevel) return {likform::twolevel, nullptr};
    // A trait variance other than 1 scales the nodes: the form of the groups.
    if (D == 1 && ncov == 0 && m.scaled_variance_code() == 0) return {likform::one, nullptr};
    if (ncov == 0) return {likform::multi, nullptr};
    return {likform::cov, nullptr};
  }
  if (m.correlated())
    return {likform::refused, "MultiGroup Model doesn't support correlation matrix now!"};
  if (ncov == 0) return {likform::multi, nullptr};
  // Person covariates: every group's patterns on its own rows and nodes.
  return {likform::cov, nullptr};
}

// Adds code c to the list unless it is there already (shared codes get one quotient).
void add_code(std::vector<int>& codes, int c) {
  if (c > 0 && std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(c);
}

// Forward quotients g(m) = (f(x + h e_m) - f0)/h for the listed positions m, on a
// copy of x.
template <class F>
void quotients(const IrtModel& m, EvalContext& w, const double* x, double* g, const std::vector<int>& pos,
               double f0, F&& fval) {
  const int np = m.npar;
  double* xw = need(w.xw, np);
  std::copy(x, x + np, xw);
  for (int p : pos) {
    xw[p - 1] = x[p - 1] + HSTEP;
    g[p - 1] = (fval(xw) - f0) / HSTEP;
    xw[p - 1] = x[p - 1];
  }
}

// Positions in x of the structural parameters of a form.
std::vector<int>& corr_positions(const IrtModel& m, EvalContext& w) {
  std::vector<int>& v = w.codes;
  v.clear();
  for (int i = 2; i <= m.D; ++i)
    for (int j = 1; j < i; ++j) {
      const int c = m.corr_code(corr_position(i, j));
      if (c > 0) add_code(v, m.mapped(c));
    }
  return v;
}

}  // namespace

likform select_likform(const IrtModel& m) { return choose(m).form; }
bool likform_uses_caches(const IrtModel& m) { return select_likform(m) == likform::multi; }

int girtfcnall(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY,
               const dymat& DY, const pcache& farray) {
  f = -1.0;
  const Choice ch = choose(m);
  switch (ch.form) {
    case likform::one: girtfcn1(m, w, x, f, IY); break;
    case likform::multi: girtfcn_m(m, w, x, f, IY, farray); break;
    case likform::cov:
      // A stand-in set by the caller takes the place of the covariate form.
      if (w.cov_f) w.cov_f(m.npar, x, f, IY, DY);
      else girtfcn(m, w, x, f, IY, DY);
      break;
    case likform::ramsaycov: girtfcn(m, w, x, f, IY, DY); break;
    case likform::twolevel: girtfcn_ml(m, w, x, f, IY, DY); break;
    case likform::refused:
      draw(ch.refusal);
      if (std::string_view(ch.refusal).starts_with(" *** ERROR ***")) lst_text(ch.refusal);
      return lik_refused;
  }
  return lik_ok;
}

int girtgdnall(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
               const dymat& DY, pcache& farray, const gcache& garray) {
  std::fill(g, g + m.npar, 0.0);
  const Choice ch = choose(m);
  // The objective of a stand-in covariate form at a vector, for the quotients.
  auto onfly = [&](const double* xv) {
    double f;
    if (w.cov_f) w.cov_f(m.npar, xv, f, IY, DY);
    else girtfcn(m, w, xv, f, IY, DY);
    return f;
  };
  switch (ch.form) {
    case likform::refused:
      return lik_refused;
    case likform::one:
      girtgdn1(m, w, x, g, IY);
      break;
    case likform::multi:
      // The items, the groups' means and s.d.s, the correlations and the
      // Ramsay-curve coefficients, all analytic.
      girtgdn_m(m, w, x, g, IY, farray, garray);
      break;
    case likform::cov:
      // girtgdn differentiates the groups' means and s.d.s and the factor
      // correlations with the items; a stand-in form gets the quotients of the
      // correlations.
      if (w.cov_g) {
        w.cov_g(m.npar, x, g, IY, DY);
        if (m.correlated()) {
          quotients(m, w, x, g, corr_positions(m, w), onfly(x), onfly);
          setcorr(m, x, m.D, w.corr);
        }
      } else {
        girtgdn(m, w, x, g, IY, DY);
      }
      break;
    case likform::twolevel:
      girtgdn_ml(m, w, x, g, IY, DY);  // the structural parameters too
      break;
    case likform::ramsaycov:
      girtgdn(m, w, x, g, IY, DY);  // the coefficients too
      break;
  }
  return lik_ok;
}

int girtfgall(const IrtModel& m, EvalContext& w, const double* x, double& f, double* g, const iymat& IY,
              const dymat& DY, pcache& farray, const gcache& garray) {
  if (choose(m).form == likform::one) {
    girtfg1(m, w, x, f, g, IY);
    return lik_ok;
  }
  if (choose(m).form == likform::twolevel) {
    std::fill(g, g + m.npar, 0.0);
    f = girtfg_ml(m, w, x, g, IY, DY);
    return lik_ok;
  }
  if (choose(m).form == likform::multi) {
    std::fill(g, g + m.npar, 0.0);
    girtfg_m(m, w, x, f, g, IY, farray, garray);
    return lik_ok;
  }
  // The covariate forms in one pass, but for a stand-in form of the caller's.
  if (choose(m).form == likform::ramsaycov || (choose(m).form == likform::cov && !w.cov_f && !w.cov_g)) {
    girtfgn(m, w, x, f, g, IY, DY);
    return lik_ok;
  }
  if (girtfcnall(m, w, x, f, IY, DY, farray) == lik_refused) {
    std::fill(g, g + m.npar, 0.0);
    return lik_refused;
  }
  return girtgdnall(m, w, x, g, IY, DY, farray, garray);
}

}  // namespace vt
