#include "mml/em_shared.h"

#include <algorithm>
#include <cstdint>
#include <climits>
#include <cmath>
#include <limits>

#include "core/fmt.h"
#include "core/parallel.h"
#include "core/records.h"
#include "core/units.h"
#include "mml/graded_map.h"
#include "mml/mml_services.h"
#include "model/irf.h"
#include "model/param.h"

namespace vt {
namespace {

constexpr double ETINY = 1.0e-250;  // a pattern sum below this is redone from logarithms

int nslots() { return std::min(2 * irtsta.MAXCAT + facinf.NFACTR + 3, MAXSLT); }

inline double fl(double p) { return p < EM_EFLOOR ? EM_EFLOOR : p; }

// v(k) *= the rows at the n offsets of P (floored already); four rows a pass keep
// v in registers for most of the work.
inline void multiply_floored(double* __restrict v, const double* P, const std::size_t* o, int n,
                             int Q) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const double *a = P + o[i], *b = P + o[i + 1], *c = P + o[i + 2], *d = P + o[i + 3];
    for (int k = 0; k < Q; ++k) v[k] *= (a[k] * b[k]) * (c[k] * d[k]);
  }
  for (; i < n; ++i) {
    const double* a = P + o[i];
    for (int k = 0; k < Q; ++k) v[k] *= a[k];
  }
}

// Adds v into the n rows of r at the offsets (distinct rows).
inline void add_rows(const double* __restrict v, double* r, const std::size_t* o, int n, int Q) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    double *__restrict a = r + o[i], *__restrict b = r + o[i + 1], *__restrict c = r + o[i + 2],
                       *__restrict d = r + o[i + 3];
    for (int k = 0; k < Q; ++k) {
      const double t = v[k];
      a[k] += t;
      b[k] += t;
      c[k] += t;
      d[k] += t;
    }
  }
  for (; i < n; ++i) {
    double* a = r + o[i];
    for (int k = 0; k < Q; ++k) a[k] += v[k];
  }
}

}  // namespace

// ---------------------------------------------------------------- E-step

void em_patterns::build(const iymat& IY, int NI, int ncat, int npt) {
  np = IY.rows;
  off.clear();
  first.assign(static_cast<std::size_t>(np) + 1, 0);
  freq.assign(static_cast<std::size_t>(np), 0.0);
  off.reserve(static_cast<std::size_t>(np) * NI);
  for (int p = 1; p <= np; ++p) {
    first[static_cast<std::size_t>(p - 1)] = static_cast<int>(off.size());
    for (int j = 1; j <= NI; ++j) {
      const int y = IY(p, j);
      const int K = std::min(irtpa2.JITEMC(j), ncat);
      if (y < 0 || y >= 998 || y >= K) continue;
      off.push_back((static_cast<std::size_t>(j - 1) * ncat + y) * npt);
    }
    freq[static_cast<std::size_t>(p - 1)] = IY(p, NI + 1);
  }
  first[static_cast<std::size_t>(np)] = static_cast<int>(off.size());
}

namespace {

// Patterns of one block of the E-step (cut by the data alone: a set of at most
// this many patterns is one block and sums as a plain loop would).
constexpr int ESTEP_BLOCK = 512;
constexpr std::size_t ESTEP_ROOM = std::size_t{1} << 24;  // doubles for the block partials

// The patterns p0..p1-1 (0-based) into r (layout of r, from 0) with the scratch v.
void estep_block(const em_patterns& pat, const double* Pv, int Q, const double* w, double* rv,
                 double* v, double* vstore, int p0, int p1) {
  for (int p = p0; p < p1; ++p) {
    const std::size_t* o = pat.off.data() + pat.first[static_cast<std::size_t>(p)];
    const int n = pat.first[static_cast<std::size_t>(p) + 1] - pat.first[static_cast<std::size_t>(p)];
    for (int k = 0; k < Q; ++k) v[k] = 1.0;
    multiply_floored(v, Pv, o, n, Q);
    double S = 0.0;
    for (int k = 0; k < Q; ++k) S += w[k] * v[k];
    if (!(S >= ETINY)) {
      // Long patterns: the same ratios from the logarithms of the products.
      double m = -std::numeric_limits<double>::infinity();
      for (int k = 0; k < Q; ++k) v[k] = 0.0;
      for (int i = 0; i < n; ++i) {
        const double* a = Pv + o[i];
        for (int k = 0; k < Q; ++k) v[k] += std::log(a[k]);
      }
      for (int k = 0; k < Q; ++k) m = std::max(m, v[k]);
      S = 0.0;
      for (int k = 0; k < Q; ++k) S += w[k] * (v[k] = std::exp(v[k] - m));
    }
    const double f = pat.freq[static_cast<std::size_t>(p)];
    if (vstore) {
      double* vp = vstore + static_cast<std::size_t>(p) * Q;
      for (int k = 0; k < Q; ++k) vp[k] = v[k] / S;
    }
    if (f == 0.0) continue;
    const double fs = f / S;
    for (int k = 0; k < Q; ++k) v[k] *= fs;
    add_rows(v, rv, o, n, Q);
  }
}

}  // namespace

// The patterns run in fixed blocks on all threads, each block into its own
// partial counts; the partials are added in block order, so the counts do not
// depend on the thread count.
void em_estep(const em_patterns& pat, const pcache& P, int NI, const double* w, pcache& r,
              std::vector<double>& work, double* vstore) {
  const int Q = P.npt;
  r.shape(NI, P.ncat, Q);
  const std::size_t rsize = r.bytes() / sizeof(double);
  std::fill(r.v.begin(), r.v.begin() + static_cast<std::ptrdiff_t>(rsize), 0.0);
  int nb = block_count(pat.np, ESTEP_BLOCK);
  if (nb > 1) nb = static_cast<int>(std::min<std::size_t>(nb, std::max<std::size_t>(1, ESTEP_ROOM / rsize)));
  if (nb == 0) return;
  const int len = (pat.np + nb - 1) / nb;
  const int lanes = nb > 1 ? worker_count() : 1;
  // work: a row of Q per lane, then the partial counts of the blocks (several blocks only).
  // Each lane's row starts a cache line of its own: rows that shared a line would
  // pass it between the cores at every product.
  constexpr std::size_t LINE = 64 / sizeof(double);
  const std::size_t qrow = (static_cast<std::size_t>(Q) + LINE - 1) / LINE * LINE;
  // Then the probabilities floored once, so that the products need no floor.
  const std::size_t psize = P.bytes() / sizeof(double);
  const std::size_t need =
      LINE + static_cast<std::size_t>(lanes) * qrow + (nb > 1 ? rsize * nb : 0) + psize;
  if (work.size() < need) work.resize(need);
  double* rows = work.data();
  while (reinterpret_cast<std::uintptr_t>(rows) % 64 != 0) ++rows;
  double* part = rows + static_cast<std::size_t>(lanes) * qrow;
  double* floored = part + (nb > 1 ? rsize * nb : 0);
  for (std::size_t i = 0; i < psize; ++i) floored[i] = fl(P.v[i]);
  const double* Pv = floored;
  double* rv = r.v.data();
  run_blocks(nb, [&](int b, int lane) {
    double* rb = rv;
    if (nb > 1) {
      rb = part + rsize * b;
      std::fill(rb, rb + rsize, 0.0);
    }
    estep_block(pat, Pv, Q, w, rb, rows + static_cast<std::size_t>(lane) * qrow, vstore, b * len,
                std::min(pat.np, (b + 1) * len));
  });
  if (nb > 1) add_partials(part, rsize, nb, rv);  // onto the cleared counts
}

void em_log_cache(const pcache& P, std::vector<double>& lg) {
  const std::size_t n = P.bytes() / sizeof(double);
  if (lg.size() < n) lg.resize(n);
  for (std::size_t i = 0; i < n; ++i) lg[i] = std::log(fl(P.v[i]));
}

// ---------------------------------------------------------------- M-step

namespace {

template <class Codes>
void pack(const Codes& cs, int S, int K, bool graded, int j, const double* x, em_item& it, double* X) {
  it.j = j;
  it.K = K;
  it.C = cs.C();
  it.graded = graded;
  it.n = 0;
  it.map.fill(0);
  for (int s = 1; s <= S; ++s) {
    const int c = cs(j, s);
    if (c <= 0) continue;
    it.pos[static_cast<std::size_t>(it.n)] = s;
    it.code[static_cast<std::size_t>(it.n)] = c;
    X[it.n] = x[c - 1];
    it.map[static_cast<std::size_t>(s)] = ++it.n;
  }
  if (!it.graded) return;
  graded_increments(j, x, [&](int s, int, double d) { X[it.map[static_cast<std::size_t>(s)] - 1] = d; }, cs);
}

}  // namespace

void em_pack(int j, const double* x, em_item& it, double* X) {
  const int i = item_of_row(j, pspe.IVB);
  it.model = nullptr;
  pack(record_codes{}, nslots(), irtpa2.JITEMC(i), irtpa2.JPTYPE(i) == 4, j, x, it, X);
}

void em_pack(const IrtModel& m, int j, const double* x, em_item& it, double* X) {
  const int i = m.item_of(j);
  it.model = &m;
  pack(model_codes{m}, m.nslots, m.item_ncat(i), m.item_type(i) == ItemType::graded, j, x, it, X);
}

void em_unpack(const em_item& it, const double* X, double* x) {
  for (int m = 0; m < it.n; ++m) x[it.code[static_cast<std::size_t>(m)] - 1] = X[m];
  if (!it.graded) return;
  auto inc = [&](int s, int) { return X[it.map[static_cast<std::size_t>(s)] - 1]; };
  if (it.model)
    graded_sums(it.j, x, inc, model_codes{*it.model});
  else
    graded_sums(it.j, x, inc);
}

void em_chain(const em_item& it, double* G) {
  if (!it.graded) return;
  auto link = [&](int s, int t) {
    G[it.map[static_cast<std::size_t>(s)] - 1] += G[it.map[static_cast<std::size_t>(t)] - 1];
  };
  if (it.model)
    graded_links(it.j, link, model_codes{*it.model});
  else
    graded_links(it.j, link);
}

void em_bounds(const em_item& it, lbfgsb_run& run) {
  run.resize(it.n);
  if (it.map[1] > 0) run.set_both(it.map[1] - 1, EM_CLOW, EM_CHIGH);
  if (!it.graded) return;
  for (int s = 4; s <= std::min(it.C + 2, EM_MAXPOS); ++s)
    if (it.map[static_cast<std::size_t>(s)] > 0) run.set_lower(it.map[static_cast<std::size_t>(s)] - 1, EM_INCLOW);
}

double em_item_objective(const em_item& it, const double* X, double* G, double* x,
                         const em_points& pts, const pcache& r) {
  em_unpack(it, X, x);
  const IrtModel* given = pts.model ? pts.model : it.model;
  const IrtModel own = given ? IrtModel{} : IrtModel::from_records();
  const IrtModel& md = given ? *given : own;
  const int j = it.j, K = std::min(it.K, r.ncat), n = it.n, D = pts.D;
  std::fill(G, G + n, 0.0);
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
  em_chain(it, G);
  return f;
}

void em_item_mstep(int j, double* x, const em_points& pts, const pcache& r, em_mstep& ms) {
  if (pts.model)
    em_pack(*pts.model, j, x, ms.it, ms.X.data());
  else
    em_pack(j, x, ms.it, ms.X.data());
  if (ms.it.n == 0) return;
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

void em_item_msteps(int NI, double* x, const em_points& pts, const pcache& r, std::vector<em_mstep>& ms,
                    double factr) {
  while (static_cast<int>(ms.size()) < worker_count()) ms.emplace_back(factr);
  run_blocks(NI, [&](int b, int lane) { em_item_mstep(b + 1, x, pts, r, ms[static_cast<std::size_t>(lane)]); });
}

// ---------------------------------------------------------------- test

void em_conv::start(const double* x, int np) {
  type = choice_of<CriterionType>(tech2.ICONVT);
  crit = tech.CONVCR > 0.0f ? static_cast<double>(tech.CONVCR) : f32(0.001);
  change = 1000.0;
  F = 1.0;
  F_prev = 0.0;
  have_F = false;
  x_prev.assign(x, x + np);
  g.assign(static_cast<std::size_t>(np), 0.0);
}

bool em_conv::more(int iter) const { return crit < change && iter < tech.ITENOR; }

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

double em_conv::final_f(const double* x, const objective& fobj) {
  if (!(type == CriterionType::loglik_change && have_F)) {
    F = fobj(x);
    have_F = true;
  }
  return F;
}

}  // namespace vt
