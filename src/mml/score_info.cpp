// The empirical information: per group, the items' probabilities and the
// logarithmic slot derivatives tabulated over (category,) grid point, then one
// sweep over the patterns forming each pattern's likelihood over the grid, its
// score and its outer product. Parameters no item slot holds get their scores
// from two further sweeps each (the pattern log-likelihoods at x -+ h), taken
// before the item sweep so that the outer products see the whole score.
#include "mml/score_info.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "model/irf.h"
#include "numeric/node_kernels.h"
#include "model/likelihood_onfly.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

constexpr double SIDE_STEP = 1.0e-5;  // relative step of the differenced scores
constexpr int MAXK = 32;              // room for any item's categories

// The free slots of one group's item rows: per item its categories (0: not
// active), its first entry in slot/target and their count, the offset of its
// table. The table holds, per category (one cell with covariates, filled per
// pattern for its response), the row of P over the grid points and a row of
// d ln P / d slot for each free slot: rows of Q values, so that a pattern's
// sums run along the grid.
struct item_layout {
  std::vector<int> ncat, first, count, slot, target;
  std::vector<std::size_t> off;
  std::size_t size = 0, Q = 0;

  void build(const IrtModel& m, int r0, int S, bool perpat, int nq) {
    const auto NI = static_cast<std::size_t>(m.NI);
    Q = static_cast<std::size_t>(nq);
    ncat.assign(NI + 1, 0);
    first.assign(NI + 1, 0);
    count.assign(NI + 1, 0);
    off.assign(NI + 1, 0);
    slot.clear();
    target.clear();
    size = 0;
    for (int i = 1; i <= m.NI; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      first[ui] = static_cast<int>(slot.size());
      if (!m.row_active(r0 + i)) continue;
      ncat[ui] = std::max(m.item_ncat(i), 2);
      for (int s = 1; s <= S; ++s) {
        const int c = onfly::slot_code(m, r0 + i, s);
        if (c <= 0) continue;
        slot.push_back(s);
        target.push_back(m.mapped(c));
        ++count[ui];
      }
      off[ui] = size;
      size += static_cast<std::size_t>(perpat ? 1 : ncat[ui]) * Q * width(ui);
    }
  }
  std::size_t width(std::size_t ui) const { return 1 + static_cast<std::size_t>(count[ui]); }
};

// One group's grid and its table at the model vector x.
struct group_grid {
  const IrtModel& m;
  const double* x;
  const item_layout& lay;
  double* tab;
  int Q, r0;
  bool perpat, derivs;
  double mean = 0.0, sd = 1.0;

  // The rows of item ui at response y: P, then the slots' d ln P.
  double* rows(std::size_t ui, int y) const {
    const std::size_t c = perpat ? 0 : static_cast<std::size_t>(y);
    return tab + lay.off[ui] + c * lay.width(ui) * lay.Q;
  }
  void theta_at(int k, double* theta) const {
    int iq[MAXDIM + 1] = {};
    qwalk(k + 1, iq, m.D, m.NQ);
    for (int d = 0; d < m.D; ++d) theta[d] = mean + sd * m.xq(iq[d]);
  }
  // Item ui's entries at grid point k (trait theta): every category, or
  // response y alone (y_only, with covariates v).
  void fill_item(std::size_t ui, int k, const double* theta, const double* v, int y_only) {
    double pv[MAXK];
    const int r = r0 + static_cast<int>(ui);
    const int K = pfuncall(m, r, x, theta, v, pv);
    const int h0 = y_only >= 0 ? y_only : 0, h1 = y_only >= 0 ? y_only + 1 : lay.ncat[ui];
    for (int h = h0; h < h1; ++h) {
      double* e = rows(ui, h) + k;
      const double P = h < K ? pv[h] : PFLOOR;
      e[0] = P;
      if (!derivs) continue;
      for (int a = 0; a < lay.count[ui]; ++a) {
        const int s = lay.slot[static_cast<std::size_t>(lay.first[ui] + a)];
        e[static_cast<std::size_t>(1 + a) * lay.Q] = pgradscaq(m, r, s, x, h, v, theta) / P;
      }
    }
  }
  void fill_all() {
    double theta[MAXDIM + 1] = {};
    for (int k = 0; k < Q; ++k) {
      theta_at(k, theta);
      for (std::size_t ui = 1; ui < lay.ncat.size(); ++ui)
        if (lay.ncat[ui] > 0) fill_item(ui, k, theta, nullptr, -1);
    }
  }
  void fill_pattern(const int* resp, int nr, const double* v) {
    double theta[MAXDIM + 1] = {};
    for (int k = 0; k < Q; ++k) {
      theta_at(k, theta);
      for (int u = 0; u < nr; ++u) fill_item(static_cast<std::size_t>(resp[2 * u]), k, theta, v, resp[2 * u + 1]);
    }
  }
};

// The answered responses of pattern p among the layout's items (item, category pairs).
int responses(const IrtModel& m, const item_layout& lay, const iymat& IY, int p, int* resp) {
  int nr = 0;
  for (int i = 1; i <= m.NI; ++i) {
    const int y = IY(p, i);
    const int K = lay.ncat[static_cast<std::size_t>(i)];
    if (K == 0 || y < 0 || y >= K) continue;
    resp[2 * nr] = i;
    resp[2 * nr + 1] = y;
    ++nr;
  }
  return nr;
}

// The covariates of pattern p that the response functions read (null: none).
const double* covariates(const IrtModel& m, const dymat& DY, int p, double* row) {
  const int nc = DY.cols;
  for (int c = 1; c <= nc; ++c) row[c - 1] = DY(p, c);
  return m.ncov > 0 && nc > m.ncont ? row + m.ncont : nullptr;
}

// The parameters (1-based) that some active item row's slot holds.
std::vector<char> item_held(const IrtModel& m, int S) {
  std::vector<char> held(static_cast<std::size_t>(m.npar) + 1, 0);
  for (int g = 1; g <= m.NG; ++g)
    for (int i = 1; i <= m.NI; ++i) {
      const int r = (g - 1) * m.NI + i;
      if (!m.row_active(r)) continue;
      for (int s = 1; s <= S; ++s) {
        const int c = onfly::slot_code(m, r, s);
        if (c > 0 && m.mapped(c) >= 1 && m.mapped(c) <= m.npar) held[static_cast<std::size_t>(m.mapped(c))] = 1;
      }
    }
  return held;
}

// The posterior of a pattern over the grid (unnormalised): post = W times
// the product of its responses' rows; returns its sum, L_p.
double posterior(const group_grid& gr, const int* resp, int nr, const double* W, double* post, const double** ptrs) {
  const auto Q = static_cast<std::size_t>(gr.Q);
  std::copy(W, W + Q, post);
  for (int u = 0; u < nr; ++u) ptrs[u] = gr.rows(static_cast<std::size_t>(resp[2 * u]), resp[2 * u + 1]);
  node_kernels().mul_rows(post, ptrs, nr, gr.Q);
  double L = 0.0;
  for (std::size_t k = 0; k < Q; ++k) L += post[k];
  return L;
}

// One sweep over every group's patterns at the model vector x. Without
// scores: out[p - 1] = ln L_p. With scores: each pattern's score, its item
// entries the posterior means of the rows of d ln P and the others from
// w.side (npat x n, row-major; none where side is false), and B += f s s'.
// False where a pattern's likelihood is not positive.
bool sweep(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY, score_info_scratch& w, bool scores,
           bool side, double* out, double* B) {
  const int NI = m.NI, n = m.npar, Q = m.gridpts();
  const bool perpat = m.ncov > 0;
  const int S = onfly::slot_count(m, perpat);
  double* W = onfly::need(w.W, static_cast<std::size_t>(2 * Q));
  double* post = W + Q;
  grid_weights(m, w.ctx, x, W, Q);
  int* resp = onfly::need(w.resp, static_cast<std::size_t>(2 * NI));
  double* cvrow = onfly::need(w.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
  double* s = onfly::need(w.s, static_cast<std::size_t>(n + S));
  double* dots = s + n;
  const double** ptrs = onfly::need(w.rows, static_cast<std::size_t>(std::max(NI, 1)));
  const NodeKernels& kern = node_kernels();
  // Up to OUTER_BLOCK patterns' scores, then their weighted scores, waiting
  // for their outer products.
  double* blk = scores ? onfly::need(w.blk, static_cast<std::size_t>(2 * OUTER_BLOCK) * n) : nullptr;
  int held = 0;
  const auto flush = [&]() {
    if (held > 0) kern.add_outer(B, n, blk, blk + static_cast<std::size_t>(OUTER_BLOCK) * n, held);
    held = 0;
  };
  item_layout lay;
  for (int g = 1; g <= m.NG; ++g) {
    int p0 = 0, npat = 0;
    group_block(m, IY, g, p0, npat);
    if (npat <= 0) continue;
    const int r0 = (g - 1) * NI;
    lay.build(m, r0, S, perpat, Q);
    group_grid gr{m, x, lay, onfly::need(w.tab, std::max<std::size_t>(lay.size, 1)), Q, r0, perpat, scores};
    group_scale(m, x, g, gr.mean, gr.sd);
    if (!perpat) gr.fill_all();
    for (int p = p0; p < p0 + npat; ++p) {
      const double f = IY(p, NI + 1);
      if (scores && f == 0.0) continue;
      const int nr = responses(m, lay, IY, p, resp);
      if (perpat) gr.fill_pattern(resp, nr, covariates(m, DY, p, cvrow));
      const double L = posterior(gr, resp, nr, W, post, ptrs);
      if (!(L > 0.0) || !std::isfinite(L)) return false;
      if (!scores) {
        out[p - 1] = std::log(L);
        continue;
      }
      if (side) {
        const double* sp = w.side.data() + static_cast<std::size_t>(p - 1) * n;
        std::copy(sp, sp + n, s);
      } else {
        std::fill(s, s + n, 0.0);
      }
      const double inv = 1.0 / L;
      for (int u = 0; u < nr; ++u) {
        const auto ui = static_cast<std::size_t>(resp[2 * u]);
        const double* U = gr.rows(ui, resp[2 * u + 1]) + lay.Q;
        const int cnt = lay.count[ui];
        kern.dot_rows(dots, U, lay.Q, cnt, post, Q);
        for (int a = 0; a < cnt; ++a) s[lay.target[static_cast<std::size_t>(lay.first[ui] + a)] - 1] += dots[a] * inv;
      }
      // The pattern's score and its weighted score join the block; a full
      // block goes into B (add_outer: the same sums, pattern after pattern).
      double* row = blk + static_cast<std::size_t>(held) * n;
      double* weighted = row + static_cast<std::size_t>(OUTER_BLOCK) * n;
      for (int c = 0; c < n; ++c) {
        row[c] = s[c];
        weighted[c] = f * s[c];
      }
      if (++held == OUTER_BLOCK) flush();
    }
  }
  flush();
  return true;
}

}  // namespace

bool score_info_applies(const IrtModel& m) {
  return m.mlevel != 1 && m.bsord == 0 && m.npar > 0 && select_likform(m) != likform::refused;
}

bool score_info(const IrtModel& m, const double* x, double* B, const iymat& IY, const dymat& DY,
                score_info_scratch& w) {
  const int n = m.npar;
  std::fill(B, B + static_cast<std::size_t>(n) * n, 0.0);
  if (!score_info_applies(m)) return false;
  const int npat = IY.rows;
  // Scores by the parameters no item slot holds: differences of ln L_p.
  const std::vector<char> held = item_held(m, onfly::slot_count(m, m.ncov > 0));
  const bool side = std::count(held.begin() + 1, held.end(), 0) > 0;
  if (side) {
    double* sd = onfly::need(w.side, static_cast<std::size_t>(npat) * n);
    std::fill(sd, sd + static_cast<std::size_t>(npat) * n, 0.0);
    double* xw = onfly::need(w.x, static_cast<std::size_t>(n));
    std::vector<double> lp(static_cast<std::size_t>(npat)), lm(lp.size());
    for (int c = 1; c <= n; ++c) {
      if (held[static_cast<std::size_t>(c)]) continue;
      std::copy(x, x + n, xw);
      const double h = SIDE_STEP * std::max(1.0, std::fabs(x[c - 1]));
      xw[c - 1] = x[c - 1] + h;
      if (!sweep(m, xw, IY, DY, w, false, false, lp.data(), nullptr)) return false;
      xw[c - 1] = x[c - 1] - h;
      if (!sweep(m, xw, IY, DY, w, false, false, lm.data(), nullptr)) return false;
      for (int p = 0; p < npat; ++p)
        sd[static_cast<std::size_t>(p) * n + (c - 1)] =
            (lp[static_cast<std::size_t>(p)] - lm[static_cast<std::size_t>(p)]) / (2.0 * h);
    }
  }
  if (!sweep(m, x, IY, DY, w, true, side, nullptr, B)) {
    std::fill(B, B + static_cast<std::size_t>(n) * n, 0.0);
    return false;
  }
  for (int c = 0; c < n; ++c)
    for (int r = c + 1; r < n; ++r) B[static_cast<std::size_t>(r) * n + c] = B[static_cast<std::size_t>(c) * n + r];
  return true;
}

}  // namespace vt
