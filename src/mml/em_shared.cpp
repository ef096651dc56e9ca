#include "mml/em_shared.h"

#include <algorithm>
#include <cstdint>
#include <climits>
#include <cmath>
#include <limits>

#include "core/fmt.h"
#include "core/parallel.h"
#include "core/units.h"
#include "data/case_matrix.h"
#include "mml/progress.h"
#include "model/irf.h"
#include "model/param.h"
#include "model/param_domain.h"
#include "numeric/matrix.h"
#include "numeric/pattern_run.h"

namespace vt {
namespace {

constexpr double ETINY = 1.0e-250;  // a pattern sum below this is redone from logarithms

inline double fl(double p) { return p < EM_EFLOOR ? EM_EFLOOR : p; }

}  // namespace

// ---------------------------------------------------------------- E-step

void em_patterns::build(const IrtModel& m, const iymat& IY, int NI, int ncat, int npt) {
  np = IY.rows;
  stride = PatternRun::padded(npt);
  off.clear();
  first.assign(static_cast<std::size_t>(np) + 1, 0);
  freq.assign(static_cast<std::size_t>(np), 0.0);
  off.reserve(static_cast<std::size_t>(np) * NI);
  counted.resize(static_cast<std::size_t>(NI));
  for (int j = 1; j <= NI; ++j) counted[static_cast<std::size_t>(j - 1)] = std::min(m.item_ncat(j), ncat);
  resp.resize(static_cast<std::size_t>(np) * NI);
  for (int p = 1; p <= np; ++p) {
    first[static_cast<std::size_t>(p - 1)] = static_cast<int>(off.size());
    for (int j = 1; j <= NI; ++j) {
      const int y = IY(p, j);
      resp[static_cast<std::size_t>(j - 1) * np + (p - 1)] = y;
      const int K = counted[static_cast<std::size_t>(j - 1)];
      if (y < 0 || y >= MISSING_AT || y >= K) continue;
      off.push_back((static_cast<std::size_t>(j - 1) * ncat + y) * npt);
    }
    freq[static_cast<std::size_t>(p - 1)] = IY(p, NI + 1);
  }
  first[static_cast<std::size_t>(np)] = static_cast<int>(off.size());
  kept = {};
}

namespace {

// Patterns of one block of the E-step (cut by the data alone: a set of at most
// this many patterns is one block and sums as a plain loop would).
constexpr int ESTEP_BLOCK = 512;
constexpr std::size_t ESTEP_ROOM = std::size_t{1} << 24;  // doubles for the block partials

// Each thread's runs of the E-step (grown once, kept for the next E-step).
thread_local PatternRun estep_run;
thread_local std::vector<double> estep_scale;

// The patterns p0..p1-1 (0-based) into r (layout of r, from 0) on the calling
// thread; returns -sum freq_p log S_p over the block's patterns with a frequency.
// The patterns go in runs through the thread's PatternRun, which gives the plain
// loop's numbers: v(k) = 1 times the floored rows, S = sum w(k) v(k), the counts
// gaining v f / S.
// Without rv no counts are formed. With vstore, v(p, k) / S goes to row p (at
// p * vs); with lstore, log S_p (of the unscaled products) to lstore[p].
double estep_block(const em_patterns& pat, int NI, int ncat, const double* Pv, int Q, const double* w,
                   double* rv, double* vstore, std::size_t vs, double* lstore, int p0, int p1, RunLists* kept) {
  const int Qp = pat.stride;
  PatternRun& run = estep_run;
  run.shape(PatternRun::run_length(Qp), NI, NI * ncat, Qp);
  const int len0 = run.size();
  if (estep_scale.size() < static_cast<std::size_t>(len0)) estep_scale.resize(static_cast<std::size_t>(len0));
  double* scale = estep_scale.data();
  double* start = run.start();
  std::fill(start, start + Q, 1.0);
  std::fill(start + Q, start + Qp, 0.0);
  run.new_block();
  double F = 0.0;
  for (int a = p0; a < p1; a += len0) {
    const int len = std::min(len0, p1 - a);
    const int t = (a - p0) / len0;
    const int* y = pat.resp.data() + a;
    if (kept && kept->ready) run.reuse(*kept, t);
    else if (kept) run.gather(*kept, t, len, NI, y, static_cast<std::size_t>(pat.np), pat.counted.data(), ncat);
    else run.gather(len, NI, y, static_cast<std::size_t>(pat.np), pat.counted.data(), ncat, rv != nullptr);
    run.products(len, Pv, w, Q);
    for (int i = 0; i < len; ++i) {
      const int p = a + i;
      double* v = run.post(i);
      double S = run.sum(i);
      double logS = 0.0;  // log of the factor S was scaled by
      if (!(S >= ETINY)) {
        // Long patterns: the same ratios from the logarithms of the products.
        double m = -std::numeric_limits<double>::infinity();
        for (int k = 0; k < Q; ++k) v[k] = 0.0;
        const RowNo* rows = run.rows(i);
        for (int t = 0; t < run.count(i); ++t) {
          const double* a = Pv + static_cast<std::size_t>(rows[t]) * Qp;
          for (int k = 0; k < Q; ++k) v[k] += std::log(a[k]);
        }
        for (int k = 0; k < Q; ++k) m = std::max(m, v[k]);
        S = 0.0;
        for (int k = 0; k < Q; ++k) S += w[k] * (v[k] = std::exp(v[k] - m));
        logS = m;
      }
      const double f = pat.freq[static_cast<std::size_t>(p)];
      if (vstore) {
        double* vp = vstore + static_cast<std::size_t>(p) * vs;
        for (int k = 0; k < Q; ++k) vp[k] = v[k] / S;
      }
      if (lstore) lstore[p] = std::log(S) + logS;
      scale[i] = 0.0;
      if (f == 0.0) continue;
      F -= f * (std::log(S) + logS);
      scale[i] = f / S;
    }
    if (rv) run.accumulate(len, scale, rv, a == p0);
  }
  if (kept) kept->ready = true;
  if (rv && p1 <= p0) std::fill(rv, rv + static_cast<std::size_t>(NI) * ncat * Qp, 0.0);
  return F;
}

// Room for the kept lists of the E-step (bytes); more patterns gather their
// lists at every E-step instead.
constexpr std::size_t KEPT_ROOM = std::size_t{1} << 26;

// The kept lists of the nb blocks of len patterns (nullptr when they would not fit).
RunLists* kept_lists(const em_patterns& pat, int nb, int len, int NI, int ncat) {
  const int S = PatternRun::run_length(pat.stride), nrows = NI * ncat;
  em_patterns::Kept& k = pat.kept;
  if (k.nb != nb || k.len != len || k.S != S || k.nrows != nrows) {
    k.nb = nb;
    k.len = len;
    k.S = S;
    k.nrows = nrows;
    k.blocks.clear();
    const int runs = (len + S - 1) / S;
    if (RunLists::run_bytes(S, NI, nrows) * static_cast<std::size_t>(runs) * static_cast<std::size_t>(nb) > KEPT_ROOM)
      return nullptr;
    k.blocks.resize(static_cast<std::size_t>(nb));
    for (RunLists& b : k.blocks) b.shape(runs, S, NI, nrows);
  }
  return k.blocks.empty() ? nullptr : k.blocks.data();
}

// The blocks of the E-step's patterns (their count; len patterns each, the last
// fewer): at most ESTEP_BLOCK patterns each, and within ESTEP_ROOM doubles of
// partial counts of rsize each.
int estep_blocks(int np, std::size_t rsize, int& len) {
  int nb = block_count(np, ESTEP_BLOCK);
  if (nb > 1) nb = static_cast<int>(std::min<std::size_t>(nb, std::max<std::size_t>(1, ESTEP_ROOM / rsize)));
  len = nb > 0 ? (np + nb - 1) / nb : 0;
  return nb;
}

// The probabilities of rows 1..NI of P floored once into work, in the padded
// layout of the runs (every row starting a cache line, the padding 0), so that
// the products need no floor; extra more values are left after them.
double* floored_rows(const pcache& P, int NI, int Qp, std::vector<double>& work, std::size_t extra) {
  constexpr std::size_t LINE = 64 / sizeof(double);
  const int Q = P.npt;
  const std::size_t nrows = static_cast<std::size_t>(NI) * P.ncat, psize = nrows * Qp;
  if (work.size() < LINE + psize + extra) work.resize(LINE + psize + extra);
  double* floored = work.data();
  while (reinterpret_cast<std::uintptr_t>(floored) % 64 != 0) ++floored;
  for (std::size_t row = 0; row < nrows; ++row) {
    for (int k = 0; k < Q; ++k) floored[row * Qp + k] = fl(P.v[row * Q + k]);
    std::fill(floored + row * Qp + Q, floored + (row + 1) * Qp, 0.0);
  }
  return floored;
}

}  // namespace

// The patterns run in fixed blocks on all threads, each block into its own
// partial counts; the partials are added in block order, so the counts do not
// depend on the thread count.
double em_estep(const em_patterns& pat, const pcache& P, int NI, const double* w, pcache& r,
                std::vector<double>& work, double* vstore) {
  const int Q = P.npt, Qp = pat.stride;
  r.shape(NI, P.ncat, Q);
  const std::size_t rsize = r.bytes() / sizeof(double);
  if (pat.np <= 0) {
    std::fill(r.v.begin(), r.v.begin() + static_cast<std::ptrdiff_t>(rsize), 0.0);
    return 0.0;
  }
  int len = 0;
  const int nb = estep_blocks(pat.np, rsize, len);
  if (nb == 0) return 0.0;
  RunLists* kept = kept_lists(pat, nb, len, NI, P.ncat);
  // work: the floored probabilities and the partial counts of the blocks in the
  // padded layout of the runs (every row starting a cache line), last the -log L
  // sums of the blocks.
  const std::size_t nrows = static_cast<std::size_t>(NI) * P.ncat, psize = nrows * Qp;
  double* floored = floored_rows(P, NI, Qp, work, psize * nb + nb);
  double* part = floored + psize;
  double* fb = part + psize * nb;
  run_blocks(nb, [&](int b, int) {
    double* rb = part + psize * b;  // written from the block's first run on
    fb[b] = estep_block(pat, NI, P.ncat, floored, Q, w, rb, vstore, static_cast<std::size_t>(Q), nullptr, b * len,
                        std::min(pat.np, (b + 1) * len), kept ? kept + b : nullptr);
  });
  // The counts: the block sums added in block order.
  double* rv = r.v.data();
  run_blocks(static_cast<int>(nrows), [&](int row, int) {
    const double* from = part + static_cast<std::size_t>(row) * Qp;
    double* out = rv + static_cast<std::size_t>(row) * Q;
    for (int k = 0; k < Q; ++k) {
      double t = from[k];
      for (int b = 1; b < nb; ++b) t += from[psize * static_cast<std::size_t>(b) + k];
      out[k] = t;
    }
  });
  double F = 0.0;
  for (int b = 0; b < nb; ++b) F += fb[b];
  return F;
}

void em_rows(const em_patterns& pat, const pcache& P, int NI, const double* w, std::vector<double>& work,
             double* v, std::size_t vs, double* logS) {
  const int Q = P.npt, Qp = pat.stride;
  // The E-step's blocks, so that its kept lists serve here too.
  int len = 0;
  const int nb = estep_blocks(pat.np, static_cast<std::size_t>(NI) * P.ncat * Q, len);
  if (nb == 0) return;
  RunLists* kept = kept_lists(pat, nb, len, NI, P.ncat);
  const double* floored = floored_rows(P, NI, Qp, work, 0);
  run_blocks(nb, [&](int b, int) {
    estep_block(pat, NI, P.ncat, floored, Q, w, nullptr, v, vs, logS, b * len, std::min(pat.np, (b + 1) * len),
                kept ? kept + b : nullptr);
  });
}

void em_log_cache(const pcache& P, std::vector<double>& lg) {
  const std::size_t n = P.bytes() / sizeof(double);
  if (lg.size() < n) lg.resize(n);
  for (std::size_t i = 0; i < n; ++i) lg[i] = std::log(fl(P.v[i]));
}

// ---------------------------------------------------------------- M-step

namespace {

void pack(const IrtModel& m, int S, int K, bool graded, int j, const double* x, em_item& it, double* X) {
  it.j = j;
  it.K = K;
  it.C = m.C;
  it.graded = graded;
  it.n = 0;
  it.map.fill(0);
  for (int s = 1; s <= S; ++s) {
    const int c = m.code(j, s);
    if (c <= 0) continue;
    it.pos[static_cast<std::size_t>(it.n)] = s;
    it.code[static_cast<std::size_t>(it.n)] = c;
    X[it.n] = x[c - 1];
    it.map[static_cast<std::size_t>(s)] = ++it.n;
  }
  if (!it.graded) return;
  threshold_gaps(m, j, x, [&](int s, int, double d) { X[it.map[static_cast<std::size_t>(s)] - 1] = d; });
}

}  // namespace

void em_pack(const IrtModel& m, int j, const double* x, em_item& it, double* X) {
  const int i = m.item_of(j);
  it.model = &m;
  pack(m, m.nslots, m.item_ncat(i), row_orders_thresholds(m, j), j, x, it, X);
}

void em_unpack(const em_item& it, const double* X, double* x) {
  for (int m = 0; m < it.n; ++m) x[it.code[static_cast<std::size_t>(m)] - 1] = X[m];
  if (!it.graded) return;
  auto inc = [&](int s, int) { return X[it.map[static_cast<std::size_t>(s)] - 1]; };
  threshold_sums(*it.model, it.j, x, inc);
}

void em_chain(const em_item& it, double* G) {
  if (!it.graded) return;
  auto link = [&](int s, int t) {
    G[it.map[static_cast<std::size_t>(s)] - 1] += G[it.map[static_cast<std::size_t>(t)] - 1];
  };
  threshold_links(*it.model, it.j, link);
}

void em_bounds(const em_item& it, lbfgsb_run& run) {
  run.resize(it.n);
  // The range of each entry is that of its slot's role, as for every optimiser.
  for (int k = 0; k < it.n; ++k) {
    const int s = it.pos[static_cast<std::size_t>(k)];
    if (s > it.model->nslots) continue;  // a covariate effect: no bound
    const role_range r = range_of(slot_role(*it.model, it.j, s));
    if (r.nbd == 2) run.set_both(k, r.low, r.high);
    else if (r.nbd == 1) run.set_lower(k, r.low);
  }
}

namespace {

// The objective of a graded or binary row from the terms of each point formed
// once (GradedPoint, BinaryPoint): the sums of em_item_objective_general term for
// term, in the same order, so the same bits.
int categories(const GradedPoint& g) { return g.K(); }
int categories(const BinaryPoint&) { return 2; }
template <class Point>
double point_item_objective(const IrtModel& md, const em_item& it, double* G, const double* x,
                            const em_points& pts, const pcache& r) {
  const int j = it.j, n = it.n, D = pts.D;
  Point g(md, j, x);
  const int K = std::min({it.K, r.ncat, categories(g)});
  std::array<typename Point::Slot, EM_MAXPOS> slot;
  for (int m = 0; m < n; ++m) slot[static_cast<std::size_t>(m)] = g.slot(it.pos[static_cast<std::size_t>(m)]);
  double th[MAXDIM];
  double f = 0.0;
  for (int k = 1; k <= pts.Q; ++k) {
    bool any = false;
    for (int h = 1; h <= K && !any; ++h) any = pts.w[k - 1] * r(j, h, k) != 0.0;
    if (!any) continue;
    if (pts.iq) {  // the node values, as pfunc reads them
      const int* iq = pts.iq + static_cast<std::size_t>(k - 1) * D;
      for (int d = 0; d < md.D; ++d) th[d] = md.xq(iq[d]);
      g.at(th);
    } else {
      g.at(pts.theta + static_cast<std::size_t>(k - 1) * D);
    }
    for (int h = 1; h <= K; ++h) {
      const double wr = pts.w[k - 1] * r(j, h, k);
      if (wr == 0.0) continue;
      const double Pf = std::max(g.prob(h - 1), EM_MFLOOR);
      f -= wr * std::log(Pf);
      const double q = wr / Pf;
      for (int m = 0; m < n; ++m) G[m] -= q * g.grad(slot[static_cast<std::size_t>(m)], h - 1);
    }
  }
  return f;
}

// The general form: every item type through pfunc and pgrad.
double general_item_objective(const IrtModel& md, const em_item& it, double* G, const double* x,
                              const em_points& pts, const pcache& r) {
  const int j = it.j, K = std::min(it.K, r.ncat), n = it.n, D = pts.D;
  double f = 0.0;
  for (int k = 1; k <= pts.Q; ++k) {
    const int* iq = pts.iq ? pts.iq + static_cast<std::size_t>(k - 1) * D : nullptr;
    const double* th = pts.theta ? pts.theta + static_cast<std::size_t>(k - 1) * D : nullptr;
    for (int h = 1; h <= K; ++h) {
      const double wr = pts.w[k - 1] * r(j, h, k);
      if (wr == 0.0) continue;
      const double P = iq ? pfunc(md, j, x, h - 1, iq) : pfuncaq(md, j, x, h - 1, th);
      const double Pf = std::max(P, EM_MFLOOR);
      f -= wr * std::log(Pf);
      const double q = wr / Pf;
      for (int m = 0; m < n; ++m) {
        const int s = it.pos[static_cast<std::size_t>(m)];
        G[m] -= q * (iq ? pgrad(md, j, s, x, h - 1, iq) : pgradaq(md, j, s, x, h - 1, th));
      }
    }
  }
  return f;
}

// x and the model of the item at X, G cleared, the form's sums, the chain rule
// of the graded increments.
double item_objective(const em_item& it, const double* X, double* G, double* x, const em_points& pts,
                      const pcache& r, bool graded_form) {
  em_unpack(it, X, x);
  const IrtModel& md = pts.model ? *pts.model : *it.model;
  std::fill(G, G + it.n, 0.0);
  const ItemKind type = md.item_type(md.item_of(it.j));
  const bool point_form = graded_form && md.D <= MAXDIM;
  const double f = point_form && response_of(type) == Response::graded ? point_item_objective<GradedPoint>(md, it, G, x, pts, r)
                   : point_form && binary_response(type) ? point_item_objective<BinaryPoint>(md, it, G, x, pts, r)
                                                            : general_item_objective(md, it, G, x, pts, r);
  em_chain(it, G);
  return f;
}

}  // namespace

double em_item_objective(const em_item& it, const double* X, double* G, double* x,
                         const em_points& pts, const pcache& r) {
  return item_objective(it, X, G, x, pts, r, true);
}

namespace {

// The point sums of the objective, its gradient and the expected information
// of one item row: at each point with expected cases N_k = sum_h w(k) r(j, h, k),
// the multinomial's information N_k sum_h g_h g_h' / P_h (g_h the derivatives
// of P_h by the item's entries). The value and gradient are summed as the
// objective sums them. probs(h, P, g) gives P_h and g_h at the point set by
// at(k) (false: the point is skipped).
template <class At, class Probs>
double info_sums(const em_item& it, int K, const em_points& pts, const pcache& r, double* G, double* I, At&& at,
                 Probs&& probs) {
  const int j = it.j, n = it.n;
  std::array<double, EM_MAXPOS> g{};
  double f = 0.0;
  for (int k = 1; k <= pts.Q; ++k) {
    double N = 0.0;
    for (int h = 1; h <= K; ++h) N += pts.w[k - 1] * r(j, h, k);
    if (N == 0.0) continue;
    at(k);
    for (int h = 1; h <= K; ++h) {
      const double wr = pts.w[k - 1] * r(j, h, k);
      const double Pf = std::max(probs(h, g.data()), EM_MFLOOR);
      if (wr != 0.0) {
        f -= wr * std::log(Pf);
        const double q = wr / Pf;
        for (int m = 0; m < n; ++m) G[m] -= q * g[static_cast<std::size_t>(m)];
      }
      const double e = N / Pf;
      for (int a = 0; a < n; ++a) {
        const double ga = e * g[static_cast<std::size_t>(a)];
        if (ga == 0.0) continue;
        for (int b = 0; b <= a; ++b) I[a * n + b] += ga * g[static_cast<std::size_t>(b)];
      }
    }
  }
  return f;
}

template <class Point>
double point_item_info(const IrtModel& md, const em_item& it, double* G, double* I, const double* x,
                       const em_points& pts, const pcache& r) {
  Point g(md, it.j, x);
  const int K = std::min({it.K, r.ncat, categories(g)}), D = pts.D;
  std::array<typename Point::Slot, EM_MAXPOS> slot;
  for (int m = 0; m < it.n; ++m) slot[static_cast<std::size_t>(m)] = g.slot(it.pos[static_cast<std::size_t>(m)]);
  double th[MAXDIM];
  const auto at = [&](int k) {
    if (pts.iq) {
      const int* iq = pts.iq + static_cast<std::size_t>(k - 1) * D;
      for (int d = 0; d < md.D; ++d) th[d] = md.xq(iq[d]);
      g.at(th);
    } else {
      g.at(pts.theta + static_cast<std::size_t>(k - 1) * D);
    }
  };
  const auto probs = [&](int h, double* gh) {
    for (int m = 0; m < it.n; ++m) gh[m] = g.grad(slot[static_cast<std::size_t>(m)], h - 1);
    return g.prob(h - 1);
  };
  return info_sums(it, K, pts, r, G, I, at, probs);
}

double general_item_info(const IrtModel& md, const em_item& it, double* G, double* I, const double* x,
                         const em_points& pts, const pcache& r) {
  const int j = it.j, K = std::min(it.K, r.ncat), D = pts.D;
  const int* iq = nullptr;
  const double* th = nullptr;
  const auto at = [&](int k) {
    iq = pts.iq ? pts.iq + static_cast<std::size_t>(k - 1) * D : nullptr;
    th = pts.theta ? pts.theta + static_cast<std::size_t>(k - 1) * D : nullptr;
  };
  const auto probs = [&](int h, double* gh) {
    for (int m = 0; m < it.n; ++m) {
      const int s = it.pos[static_cast<std::size_t>(m)];
      gh[m] = iq ? pgrad(md, j, s, x, h - 1, iq) : pgradaq(md, j, s, x, h - 1, th);
    }
    return iq ? pfunc(md, j, x, h - 1, iq) : pfuncaq(md, j, x, h - 1, th);
  };
  return info_sums(it, K, pts, r, G, I, at, probs);
}

}  // namespace

double em_item_information(const em_item& it, const double* X, double* G, double* I, double* x,
                           const em_points& pts, const pcache& r) {
  em_unpack(it, X, x);
  const IrtModel& md = pts.model ? *pts.model : *it.model;
  const int n = it.n;
  std::fill(G, G + n, 0.0);
  std::fill(I, I + static_cast<std::size_t>(n) * n, 0.0);
  const ItemKind type = md.item_type(md.item_of(it.j));
  const bool point_form = md.D <= MAXDIM;
  const double f = point_form && response_of(type) == Response::graded ? point_item_info<GradedPoint>(md, it, G, I, x, pts, r)
                   : point_form && binary_response(type) ? point_item_info<BinaryPoint>(md, it, G, I, x, pts, r)
                                                            : general_item_info(md, it, G, I, x, pts, r);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < a; ++b) I[b * n + a] = I[a * n + b];
  em_chain(it, G);
  if (it.graded) {
    // The information by the increments: J' I J, J the (constant) map from the
    // increments to the thresholds, whose transpose em_chain applies.
    std::array<double, EM_MAXPOS> v{};
    for (int c = 0; c < n; ++c) {  // columns: J' I
      for (int a = 0; a < n; ++a) v[static_cast<std::size_t>(a)] = I[a * n + c];
      em_chain(it, v.data());
      for (int a = 0; a < n; ++a) I[a * n + c] = v[static_cast<std::size_t>(a)];
    }
    for (int a = 0; a < n; ++a) em_chain(it, I + static_cast<std::ptrdiff_t>(a) * n);  // rows: (J' I) J
    for (int a = 0; a < n; ++a)  // symmetric again where the two sums rounded apart
      for (int b = 0; b < a; ++b) I[b * n + a] = I[a * n + b] = 0.5 * (I[a * n + b] + I[b * n + a]);
  }
  return f;
}

double em_item_objective_general(const em_item& it, const double* X, double* G, double* x,
                                 const em_points& pts, const pcache& r) {
  return item_objective(it, X, G, x, pts, r, false);
}

namespace {

// Solves L L' d = b in place of b, L the packed lower factor by rows (row i
// from i (i + 1) / 2, 0-based) that choleskyvec gives.
void packed_solve(const double* l, int n, double* b) {
  const auto at = [l](int i, int j) { return l[i * (i + 1) / 2 + j]; };
  for (int i = 0; i < n; ++i) {
    double e = b[i];
    for (int k = 0; k < i; ++k) e -= at(i, k) * b[k];
    b[i] = e / at(i, i);
  }
  for (int i = n - 1; i >= 0; --i) {
    double e = b[i];
    for (int k = i + 1; k < n; ++k) e -= at(k, i) * b[k];
    b[i] = e / at(i, i);
  }
}

constexpr int SCORING_STEPS = 50;        // scoring iterations of one item M-step
constexpr double SCORING_MAXSTEP = 3.0;   // the largest move of an entry in one step
constexpr int SCORING_HALVINGS = 40;     // halvings of one step
constexpr double SCORING_TOL = 1.0e-11;  // decrement g' d, relative to 1 + |f|, that ends the steps

}  // namespace

bool em_item_scoring(em_mstep& ms, double* x, const em_points& pts, const pcache& r) {
  em_item& it = ms.it;
  const int n = it.n;
  double* X = ms.X.data();
  double* G = ms.G.data();
  double* I = ms.I.data();
  // The box of each entry (its role's range, as em_bounds gives L-BFGS-B).
  for (int k = 0; k < n; ++k) {
    ms.lo[static_cast<std::size_t>(k)] = -HUGE_VAL;
    ms.hi[static_cast<std::size_t>(k)] = HUGE_VAL;
    const int s = it.pos[static_cast<std::size_t>(k)];
    if (s > it.model->nslots) continue;
    const role_range rr = range_of(slot_role(*it.model, it.j, s));
    if (rr.nbd >= 1) ms.lo[static_cast<std::size_t>(k)] = rr.low;
    if (rr.nbd == 2) ms.hi[static_cast<std::size_t>(k)] = rr.high;
  }
  const auto clamp = [&](int k, double v) {
    return std::min(std::max(v, ms.lo[static_cast<std::size_t>(k)]), ms.hi[static_cast<std::size_t>(k)]);
  };
  for (int k = 0; k < n; ++k) X[k] = clamp(k, X[k]);
  double f = em_item_information(it, X, G, I, x, pts, r);
  if (!std::isfinite(f)) return false;
  std::array<int, EM_MAXPOS> fr{};
  for (int step = 0; step < SCORING_STEPS; ++step) {
    // Entries held on a bound that the gradient pushes against stay there; the
    // others take the scoring step of their own block of the information.
    int nf = 0;
    for (int k = 0; k < n; ++k) {
      const bool low = X[k] <= ms.lo[static_cast<std::size_t>(k)] && G[k] > 0.0;
      const bool high = X[k] >= ms.hi[static_cast<std::size_t>(k)] && G[k] < 0.0;
      if (!low && !high) fr[static_cast<std::size_t>(nf++)] = k;
    }
    if (nf == 0) break;
    // The free block packed by rows and its Cholesky factor; a zero pivot (an
    // entry the information does not see) counts as not positive definite.
    double* A = ms.A.data();
    double* L = ms.L.data();
    for (int a = 0, i = 0; a < nf; ++a)
      for (int b = 0; b <= a; ++b) A[i++] = I[fr[static_cast<std::size_t>(a)] * n + fr[static_cast<std::size_t>(b)]];
    int nullty = 0, fault = 0;
    choleskyvec(A, nf, L, nullty, fault);
    if (fault != 0 || nullty != 0) return false;
    double* d = ms.d.data();
    for (int a = 0; a < nf; ++a) d[a] = -G[fr[static_cast<std::size_t>(a)]];
    packed_solve(L, nf, d);
    double dec = 0.0;
    for (int a = 0; a < nf; ++a) dec -= G[fr[static_cast<std::size_t>(a)]] * d[a];
    if (!(dec >= 0.0)) return false;
    if (dec <= SCORING_TOL * (1.0 + std::fabs(f))) break;
    // No entry moves by more than SCORING_MAXSTEP in one step. An item that the
    // data make a step between two points has an objective that falls without
    // end as its slope grows, the information falling with it: unbounded steps
    // would carry such an item to slopes in the thousands within one M-step,
    // where the whole-vector optimisers that go on from the EM's end can no
    // longer move the other parameters. Near an item's maximum the steps are
    // far shorter and keep their length.
    double big = 0.0;
    for (int a = 0; a < nf; ++a) big = std::max(big, std::fabs(d[a]));
    if (big > SCORING_MAXSTEP)
      for (int a = 0; a < nf; ++a) d[a] *= SCORING_MAXSTEP / big;
    dec *= std::min(1.0, SCORING_MAXSTEP / big);
    // Step halving on the item's objective, each trial projected on the box.
    double* Xt = ms.Xt.data();
    bool taken = false;
    double t = 1.0;
    for (int h = 0; h <= SCORING_HALVINGS && !taken; ++h, t *= 0.5) {
      std::copy(X, X + n, Xt);
      for (int a = 0; a < nf; ++a) {
        const int k = fr[static_cast<std::size_t>(a)];
        Xt[k] = clamp(k, X[k] + t * d[a]);
      }
      double slope = 0.0;  // G' (Xt - X): the first-order change
      for (int k = 0; k < n; ++k) slope += G[k] * (Xt[k] - X[k]);
      const double ft = em_item_information(it, Xt, ms.Gt.data(), ms.It.data(), x, pts, r);
      if (std::isfinite(ft) && ft <= f + 1.0e-4 * std::min(slope, 0.0) && ft < f) {
        std::copy(Xt, Xt + n, X);
        std::copy(ms.Gt.data(), ms.Gt.data() + n, G);
        std::copy(ms.It.data(), ms.It.data() + static_cast<std::size_t>(n) * n, I);
        f = ft;
        taken = true;
      }
    }
    if (!taken) {
      em_unpack(it, X, x);
      // No fall along the step: the point is as good as the objective's
      // rounding tells, or the information misleads here.
      return dec <= 1.0e-6 * (1.0 + std::fabs(f));
    }
  }
  em_unpack(it, X, x);
  return true;
}

void em_item_mstep(int j, double* x, const em_points& pts, const pcache& r, em_mstep& ms) {
  em_pack(*pts.model, j, x, ms.it, ms.X.data());
  if (ms.it.n == 0) return;
  if (ms.method == MstepMethod::scoring && em_item_scoring(ms, x, pts, r)) return;
  // Scoring could not go on (the information singular, or no fall along its
  // step): L-BFGS-B from where it stopped.
  em_bounds(ms.it, ms.run);
  struct Ctx {
    em_mstep* ms;
    double* x;
    const em_points* pts;
    const pcache* r;
  } ctx{&ms, x, &pts, &r};
  double f = 0.0;
  lbfgsb_minimize(ms.run, ms.X.data(), f, ms.G.data(), INT_MAX,
                  [c = &ctx](const double* X, double& fv, double* G) {
                    fv = em_item_objective(c->ms->it, X, G, c->x, *c->pts, *c->r);
                  });
}

bool em_items_in_domain(const IrtModel& m, int NI, const double* x) {
  em_item it;
  std::array<double, EM_MAXPOS> X{};
  for (int j = 1; j <= NI; ++j) {
    em_pack(m, j, x, it, X.data());
    for (int k = 0; k < it.n; ++k) {
      const double v = X[static_cast<std::size_t>(k)];
      if (!std::isfinite(v)) return false;
      const int s = it.pos[static_cast<std::size_t>(k)];
      if (s > m.nslots) continue;
      const role_range rr = range_of(slot_role(m, j, s));
      if ((rr.nbd >= 1 && v < rr.low) || (rr.nbd == 2 && v > rr.high)) return false;
    }
  }
  return true;
}

bool em_items_apart(const IrtModel& m, int NI) {
  const int S = m.nslots;
  std::vector<int> owner;
  for (int j = 1; j <= NI; ++j)
    for (int s = 1; s <= S; ++s) {
      const int c = m.code(j, s);
      if (c <= 0) continue;
      if (owner.size() < static_cast<std::size_t>(c)) owner.resize(static_cast<std::size_t>(c), 0);
      int& o = owner[static_cast<std::size_t>(c - 1)];
      if (o != 0 && o != j) return false;
      o = j;
    }
  return true;
}

void em_item_msteps(int NI, double* x, const em_points& pts, const pcache& r, std::vector<em_mstep>& ms,
                    double factr, MstepMethod method) {
  while (static_cast<int>(ms.size()) < worker_count()) ms.emplace_back(factr, method);
  if (!em_items_apart(*pts.model, NI)) {
    // A parameter shared by items: each M-step starts from the values the ones
    // before it left, in item order.
    for (int j = 1; j <= NI; ++j) em_item_mstep(j, x, pts, r, ms.front());
    return;
  }
  run_blocks(NI, [&](int b, int lane) { em_item_mstep(b + 1, x, pts, r, ms[static_cast<std::size_t>(lane)]); });
}

// ---------------------------------------------------------------- test

void em_conv::start(const mml_options& opt, const double* x, int np) {
  type = opt.iconvt;
  crit = opt.criterion();
  limit = opt.itenor;
  change = 1000.0;
  F = 1.0;
  F_prev = 0.0;
  have_F = false;
  x_prev.assign(x, x + np);
  g.assign(static_cast<std::size_t>(np), 0.0);
}

bool em_conv::more(int iter) const { return crit < change && iter < limit; }

void em_conv::test(int iter, const double* x, double* fout, const objective& fobj,
                   const gradient& grad) {
  const int np = static_cast<int>(x_prev.size());
  if (type == CriterionType::loglik_change) {
    F = fobj(x);
    have_F = true;
    progress_line(iter, 2.0 * F);
    change = std::fabs(F - F_prev);
    F_prev = F;
    fout[0] = 2.0 * F;
  } else if (type == CriterionType::gradient_norm) {
    grad(x, g.data());
    double s = 0.0;
    for (int i = 0; i < np; ++i) s += g[static_cast<std::size_t>(i)] * g[static_cast<std::size_t>(i)];
    change = std::sqrt(s);
    have_F = false;
    progress_line(iter, " L2-Norm of MML's Gradient:", change);
  } else {
    double m = 0.0;
    bool nan = false;
    for (int i = 0; i < np; ++i) {
      const double d = std::fabs(x[i] - x_prev[static_cast<std::size_t>(i)]);
      if (std::isnan(d)) nan = true;
      m = std::max(m, d);
      x_prev[static_cast<std::size_t>(i)] = x[i];
    }
    change = nan ? std::numeric_limits<double>::quiet_NaN() : m;
    have_F = false;
    progress_line(iter, "Maximum Free Parameter Change:", change);
  }
}

bool em_conv::test(int iter, const double* x, double* fout, bool ahead, const std::function<double()>& estep,
                   const objective& fobj, const gradient& grad) {
  if (!ahead || type != CriterionType::loglik_change) {
    test(iter, x, fout, fobj, grad);
    return false;
  }
  const double Fx = estep();
  test(iter, x, fout, [Fx](const double*) { return Fx; }, grad);
  return true;
}

double em_conv::final_f(const double* x, const objective& fobj) {
  if (!(type == CriterionType::loglik_change && have_F)) {
    F = fobj(x);
    have_F = true;
  }
  return F;
}

}  // namespace vt
