#include "numeric/pattern_run.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "numeric/node_kernels.h"

namespace vt {
namespace {

// Stored prefix products reach at most this many groups of four rows, and hold
// at most LEVEL_ROOM values (large grids keep fewer levels).
constexpr int MAX_LEVELS = 32;
constexpr int LEVEL_ROOM = 32768;

// Answered rows the two patterns share from their first, in whole groups of four.
int shared_groups(const RowNo* a, int na, const RowNo* b, int nb) {
  const int n = std::min(na, nb);
  int t = 0;
  while (t < n && a[t] == b[t]) ++t;
  return t / 4;
}

// Bytes rounded up to whole cache lines.
std::size_t lines(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

}  // namespace

void PatternRun::shape(int S, int maxrows, int nrows, int Qp) {
  if (S > 256 || nrows > 65536) throw std::length_error("pattern runs: more rows or patterns than their lists hold");
  S_ = S;
  maxrows_ = maxrows;
  nrows_ = nrows;
  Qp_ = Qp;
  qs_ = pair_stride(maxrows);
  L_ = std::min({maxrows / 4, MAX_LEVELS, std::max(0, LEVEL_ROOM / Qp - 1)});
  // The levels, then the products, each row starting a cache line.
  const std::size_t need = static_cast<std::size_t>(L_ + 1 + S) * Qp + 8;
  if (store_.size() < need) store_.resize(need);
  const auto a = reinterpret_cast<std::uintptr_t>(store_.data());
  lev_ = store_.data() + ((64 - a % 64) % 64) / sizeof(double);
  post_ = lev_ + static_cast<std::size_t>(L_ + 1) * Qp;
  const auto grow = [](auto& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
  };
  grow(sum_, static_cast<std::size_t>(S));
  grow(n_, static_cast<std::size_t>(S));
  grow(from_, static_cast<std::size_t>(S));
  grow(upto_, static_cast<std::size_t>(S));
  grow(own_, static_cast<std::size_t>(S) * maxrows);
  grow(prev_, static_cast<std::size_t>(maxrows));
  grow(first_, static_cast<std::size_t>(nrows) + 1);
  grow(idx_, static_cast<std::size_t>(S) * maxrows + 1);
  grow(pair_, static_cast<std::size_t>(S) * qs_);
  point_own();
  nprev_ = -1;
}

std::size_t RunLists::run_bytes(int S, int maxrows, int nrows) {
  const std::size_t s = static_cast<std::size_t>(S), mr = static_cast<std::size_t>(maxrows);
  const std::size_t qs = static_cast<std::size_t>(PatternRun::pair_stride(maxrows));
  return lines((3 * s + static_cast<std::size_t>(nrows) + 1) * sizeof(int)) + lines(s * mr * sizeof(RowNo)) +
         lines((s * mr + 1) * sizeof(RunSlot)) + lines(s * qs * sizeof(RowNo));
}

std::size_t RunLists::run_bytes(const PatternRun& run) { return run_bytes(run.S_, run.maxrows_, run.nrows_); }

void RunLists::shape(int runs, const PatternRun& run) { shape(runs, run.S_, run.maxrows_, run.nrows_); }

void RunLists::shape(int runs, int S, int maxrows, int nrows) {
  sn_ = static_cast<std::size_t>(S);
  sown_ = lines((3 * sn_ + static_cast<std::size_t>(nrows) + 1) * sizeof(int));
  sidx_ = sown_ + lines(sn_ * static_cast<std::size_t>(maxrows) * sizeof(RowNo));
  spair_ = sidx_ + lines((sn_ * static_cast<std::size_t>(maxrows) + 1) * sizeof(RunSlot));
  run_ = run_bytes(S, maxrows, nrows);
  size_ = static_cast<std::size_t>(std::max(runs, 0)) * run_;
  store_.reset(new unsigned char[size_ + 64]);
  const auto a = reinterpret_cast<std::uintptr_t>(store_.get());
  buf_ = store_.get() + (64 - a % 64) % 64;
  ready = false;
}

void PatternRun::gather(int m, int NI, const int* y, std::size_t ys, const int* K, int ncat, bool lists) {
  point_own();
  fill(m, NI, y, ys, K, ncat, lists);
}

void PatternRun::gather(RunLists& kept, int t, int m, int NI, const int* y, std::size_t ys, const int* K,
                        int ncat) {
  reuse(kept, t);
  planned_ = false;
  fill(m, NI, y, ys, K, ncat, true);
}

void PatternRun::reuse(RunLists& kept, int t) {
  unsigned char* b = kept.at(t);
  int* n = reinterpret_cast<int*>(b);
  int* from = n + kept.sn_;
  int* upto = from + kept.sn_;
  int* first = upto + kept.sn_;
  RowNo* own = reinterpret_cast<RowNo*>(b + kept.sown_);
  RunSlot* idx = reinterpret_cast<RunSlot*>(b + kept.sidx_);
  RowNo* pair = reinterpret_cast<RowNo*>(b + kept.spair_);
  point(n, own, first, idx, from, upto, pair, true);
}

void PatternRun::fill(int m, int NI, const int* y, std::size_t ys, const int* K, int ncat, bool lists) {
  int* __restrict n = n_p_;
  RowNo* __restrict own = own_p_;
  int* __restrict first = first_p_;
  RunSlot* __restrict idx = idx_p_;
  RowNo* __restrict pair = pair_p_;
  const std::size_t mr = static_cast<std::size_t>(maxrows_), qs = static_cast<std::size_t>(qs_);
  const bool pairs = pair_rows(nrows_, ncat) > 0;
  // Row base + v of pattern i at its list's end; an entry at an odd place
  // closes a pair, which has a row of products when the entry before it is the
  // item just before this one (rows before base - ncat are of earlier items).
  const auto put = [&](int i, int base, int v) {
    RowNo* oi = own + static_cast<std::size_t>(i) * mr;
    const int at = n[i]++;
    oi[at] = static_cast<RowNo>(base + v);
    if (pairs && (at & 1)) {
      const int before = oi[at - 1];
      pair[static_cast<std::size_t>(i) * qs + static_cast<std::size_t>(at / 2)] =
          before >= base - ncat ? static_cast<RowNo>(before * ncat + v) : NO_PAIR;
    }
  };
  for (int i = 0; i < m; ++i) n[i] = 0;
  int top = 0;
  for (int j = 0; j < NI; ++j) {
    const int Kj = std::min(K[j], ncat), base = j * ncat;
    const int* __restrict yj = y + static_cast<std::size_t>(j) * ys;
    if (lists && Kj == 2) {
      // Two categories in one pass: category 0's list, then category 1's, each
      // pattern written at the end of its own.
      int c0 = 0;
      for (int i = 0; i < m; ++i) c0 += yj[i] == 0;
      first[base] = top;
      first[base + 1] = top + c0;
      int t0 = top, t1 = top + c0;
      for (int i = 0; i < m; ++i) {
        const int v = yj[i];
        if (v < 0 || v >= 2) continue;
        put(i, base, v);
        idx[t0 ^ ((t0 ^ t1) & -v)] = static_cast<RunSlot>(i);  // t1 for category 1, t0 for 0, without a branch
        t0 += 1 - v;
        t1 += v;
      }
      top = t1;
      for (int h = 2; h < ncat; ++h) first[base + h] = top;
      continue;
    }
    for (int i = 0; i < m; ++i) {
      const int v = yj[i];
      if (v < 0 || v >= Kj) continue;
      put(i, base, v);
    }
    for (int h = 0; h < ncat; ++h) first[base + h] = top;
    if (!lists) continue;
    // The patterns of each category in pattern order, without branches: every
    // pattern is written at the end of the list, which grows only on a match.
    for (int h = 0; h < Kj; ++h) {
      first[base + h] = top;
      for (int i = 0; i < m; ++i) {
        idx[top] = static_cast<RunSlot>(i);
        top += yj[i] == h;
      }
    }
    for (int h = Kj; h < ncat; ++h) first[base + h] = top;
  }
  first[nrows_] = top;
}

// Pattern i starts from level from[i], the groups it shares with the pattern
// before. It stores the levels after its own groups up to upto[i], the deepest
// level a later pattern of the run starts from (every level it has for the last
// pattern of the run, whose successor comes in the next run). So the level a
// pattern starts from was stored by the latest pattern before it that computed
// that level, and no pattern in between, all sharing it, wrote over it.
void PatternRun::products(int m, const double* P, const double* w, int Q, const double* PP) {
  const NodeKernels& K = node_kernels();
  int* from = from_p_;
  int* upto = upto_p_;
  if (!planned_) {
    for (int i = 0; i < m; ++i) {
      const std::size_t u = static_cast<std::size_t>(i);
      int s = 0;
      if (i > 0) s = shared_groups(rows(i - 1), n_p_[u - 1], rows(i), n_p_[u]);
      else if (nprev_ >= 0) s = shared_groups(prev_.data(), nprev_, rows(0), n_p_[0]);
      from[u] = std::min(s, L_);
    }
    int deepest = L_;
    for (int i = m - 1; i >= 0; --i) {
      const std::size_t u = static_cast<std::size_t>(i);
      upto[u] = std::min(deepest, n_p_[u] / 4);
      deepest = i == m - 1 ? from[u] : std::max(deepest, from[u]);
    }
  }
  K.mul_levels(post_, static_cast<std::size_t>(Qp_), lev_, static_cast<std::size_t>(Qp_), from, upto, P, own_p_,
               static_cast<std::size_t>(maxrows_), n_p_, m, static_cast<std::size_t>(Qp_), Qp_, PP ? pair_p_ : nullptr,
               static_cast<std::size_t>(qs_), PP);
  K.sum_rows(sum_.data(), post_, static_cast<std::size_t>(Qp_), m, w, Q, Qp_);
  if (m > 0) {
    nprev_ = n_p_[static_cast<std::size_t>(m - 1)];
    std::copy(rows(m - 1), rows(m - 1) + nprev_, prev_.begin());
  }
}

void PatternRun::accumulate(int m, const double* scale, double* R, bool fresh, double* N) {
  const NodeKernels& K = node_kernels();
  K.scale_rows(post_, static_cast<std::size_t>(Qp_), m, scale, Qp_, N);
  K.add_lists(R, static_cast<std::size_t>(Qp_), nrows_, first_p_, idx_p_, post_, static_cast<std::size_t>(Qp_),
              Qp_, fresh);
}

}  // namespace vt
