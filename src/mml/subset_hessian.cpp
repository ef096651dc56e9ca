// Item-subset Hessian: the Hessian of -sum_p f_p log L_p over the item
// parameters, from the pattern likelihood and its first and second parameter
// derivatives summed over the quadrature grid (Louis-type identity
// d2(-log L)/da db = G_a G_b / L^2 - S_ab / L).
//
// Without person covariates the probabilities of a group depend on the grid
// point and the category only, so they are tabulated once per group; with
// covariates they depend on the pattern and are formed per pattern for its
// responses. A two-level likelihood does not factor by pattern: its item block
// is differenced from the clustered gradient.
#include "mml/subset_hessian.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "data/case_matrix.h"
#include "model/irf.h"
#include "model/likelihood_onfly.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

constexpr double D2STEP = 1.0e-5;  // central-difference step of the within-item second derivatives
constexpr int MAXK = 32;           // room for any item's categories

template <class T>
T* room(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// One free item parameter of the current group: its item, its slot, where it
// lands in H, and its place among the free slots of its item.
struct local_par {
  int item, slot, target, pos;
};

// Entry of item row r at one trait for response h: e[0] = P (floored), e[1..cnt]
// its derivatives by the item's free slots, then the within-item second
// derivatives of the pairs a <= b, packed by rows. xw equals x on entry and on
// return (its components are moved for the difference quotients).
void fill_entry(const IrtModel& m, int r, const local_par* lp, int cnt, const double* x, double* xw, int h,
                const double* theta, const double* v, double* e) {
  double pv[MAXK];
  const int K = pfuncall(m, r, xw, theta, v, pv);
  e[0] = h < K ? pv[h] : PFLOOR;
  int q = 1 + cnt;
  for (int a = 0; a < cnt; ++a) {
    const int sa = lp[a].slot;
    e[1 + a] = pgradscaq(m, r, sa, xw, h, v, theta);
    for (int b = a; b < cnt; ++b) {
      const int t = lp[b].target - 1;
      xw[t] = x[t] + D2STEP;
      const double g1 = pgradscaq(m, r, sa, xw, h, v, theta);
      xw[t] = x[t] - D2STEP;
      const double g0 = pgradscaq(m, r, sa, xw, h, v, theta);
      xw[t] = x[t];
      e[q++] = (g1 - g0) / (2.0 * D2STEP);
    }
  }
}

// A two-level model: the cases of a cluster share its random effects, so the
// likelihood does not factor by pattern; the item block of the Hessian is the
// central difference of the clustered likelihood's analytic gradient.
void twolevel_items(const IrtModel& m, int n, const double* x, double* H, const iymat& IY, const dymat& DY,
                    subset_scratch& w) {
  std::vector<int> tg;
  for (int i = 1; i <= m.NI; ++i) {
    if (!m.row_active(i)) continue;
    for (int s = 1; s <= m.nslots; ++s) {
      const int c = m.code(i, s);
      if (c <= 0) continue;
      const int t = m.mapped(c);
      if (t >= 1 && t <= n && std::find(tg.begin(), tg.end(), t) == tg.end()) tg.push_back(t);
    }
  }
  const int np = std::max(m.npar, n);
  double* xw = room(w.x, static_cast<std::size_t>(np));
  std::copy(x, x + np, xw);
  double* gp = room(w.G, static_cast<std::size_t>(2 * np));
  double* gm = gp + np;
  for (int t : tg) {
    const double h = D2STEP * std::max(1.0, std::fabs(x[t - 1]));
    xw[t - 1] = x[t - 1] + h;
    std::fill(gp, gp + np, 0.0);
    girtgdn_ml(m, w.ctx, xw, gp, IY, DY);
    xw[t - 1] = x[t - 1] - h;
    std::fill(gm, gm + np, 0.0);
    girtgdn_ml(m, w.ctx, xw, gm, IY, DY);
    xw[t - 1] = x[t - 1];
    for (int r : tg) H[static_cast<std::size_t>(t - 1) * n + (r - 1)] = (gp[r - 1] - gm[r - 1]) / (2.0 * h);
  }
  for (std::size_t a = 0; a < tg.size(); ++a)
    for (std::size_t b = 0; b < a; ++b) {
      double& u = H[static_cast<std::size_t>(tg[a] - 1) * n + (tg[b] - 1)];
      double& v = H[static_cast<std::size_t>(tg[b] - 1) * n + (tg[a] - 1)];
      u = v = 0.5 * (u + v);
    }
}

}  // namespace

namespace {

// The free item parameters of the active rows of one group, item by item, and
// where each item's table lies: width entries a cell (P, its derivatives by
// the item's count free slots and their within-item second derivatives), one
// cell a grid point with covariates (formed per pattern), else one a category
// and grid point.
struct group_layout {
  std::vector<local_par> loc;
  std::vector<int> first, count, ncat, width;
  std::vector<std::size_t> off;
  std::size_t tabsize = 0;
  explicit group_layout(int NI)
      : first(static_cast<std::size_t>(NI) + 1), count(first.size()), ncat(first.size()), width(first.size()),
        off(first.size()) {}

  void build(const IrtModel& m, int r0, int n, int S, bool perpat, int Q) {
    loc.clear();
    tabsize = 0;
    for (int i = 1; i <= m.NI; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      first[ui] = static_cast<int>(loc.size());
      count[ui] = 0;
      ncat[ui] = 0;
      if (!m.row_active(r0 + i)) continue;
      ncat[ui] = std::max(m.item_ncat(i), 2);
      for (int s = 1; s <= S; ++s) {
        const int c = onfly::slot_code(m, r0 + i, s);
        if (c <= 0) continue;
        const int t = m.mapped(c);
        if (t < 1 || t > n) continue;
        loc.push_back({i, s, t, count[ui]++});
      }
      const int cnt = count[ui];
      width[ui] = 1 + cnt + cnt * (cnt + 1) / 2;
      off[ui] = tabsize;
      tabsize += static_cast<std::size_t>(perpat ? 1 : ncat[ui]) * Q * width[ui];
    }
  }
};

// One group's pass: its trait grid and the tables of its items.
struct group_pass {
  const IrtModel& m;
  const double* x;
  double* xw;
  const group_layout& lay;
  double* tab;
  int Q, r0;
  bool perpat;
  double mean = 0.0, sd = 1.0;
  int iq[MAXDIM + 1] = {};
  double theta[MAXDIM + 1] = {};

  // The traits of grid point k (1-based).
  void trait(int k) {
    qwalk(k, iq, m.D, m.NQ);
    for (int d = 0; d < m.D; ++d) theta[d] = mean + sd * m.xq(iq[d]);
  }
  // The cell of item ui at response y (0 with covariates) and grid point k (0-based).
  double* entry(std::size_t ui, int y, int k) const {
    const std::size_t cell = perpat ? static_cast<std::size_t>(k) : static_cast<std::size_t>(y) * Q + k;
    return tab + lay.off[ui] + cell * lay.width[ui];
  }
  // Without covariates: every item's cells at every category and grid point.
  void fill_tables() {
    for (int k = 1; k <= Q; ++k) {
      trait(k);
      for (int i = 1; i <= m.NI; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        if (lay.ncat[ui] == 0) continue;
        for (int h = 0; h < lay.ncat[ui]; ++h)
          fill_entry(m, r0 + i, lay.loc.data() + lay.first[ui], lay.count[ui], x, xw, h, theta, nullptr,
                     entry(ui, h, k - 1));
      }
    }
  }
  // With covariates v: the cells of a pattern's nr responses (resp: item and
  // response pairs) at every grid point.
  void fill_pattern(const int32_t* resp, int nr, const double* v) {
    for (int k = 1; k <= Q; ++k) {
      trait(k);
      for (int u = 0; u < nr; ++u) {
        const auto ui = static_cast<std::size_t>(resp[2 * u]);
        fill_entry(m, r0 + resp[2 * u], lay.loc.data() + lay.first[ui], lay.count[ui], x, xw, resp[2 * u + 1], theta,
                   v, entry(ui, 0, k - 1));
      }
    }
  }
};

// T (nl x nl, upper triangle by rows of the group's free slots) += the terms
// f (G_a G_b / L^2 - S_ab / L) of the group's patterns p0 .. p0 + npat - 1,
// with W the grid weights.
void pattern_sums(group_pass& gp, const iymat& IY, const dymat& DY, int p0, int npat, const double* W,
                  subset_scratch& w, double* T) {
  const IrtModel& m = gp.m;
  const group_layout& lay = gp.lay;
  const int NI = m.NI, Q = gp.Q, nl = static_cast<int>(lay.loc.size());
  const auto nl2 = static_cast<std::size_t>(nl) * nl;
  double* G = room(w.G, static_cast<std::size_t>(nl));
  double* Sm = room(w.S, nl2);
  int32_t* resp = room(w.resp, static_cast<std::size_t>(2 * NI + nl));
  int32_t* act = resp + 2 * NI;  // free parameters of the responding items
  double* cvrow = room(w.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
  for (int p = p0; p < p0 + npat; ++p) {
    const double f = IY(p, NI + 1);
    if (f == 0.0) continue;
    int nr = 0, na = 0;
    for (int i = 1; i <= NI; ++i) {
      const int y = IY(p, i);
      if (lay.ncat[static_cast<std::size_t>(i)] == 0 || y < 0 || y >= MISSING_AT || y >= lay.ncat[static_cast<std::size_t>(i)])
        continue;
      resp[2 * nr] = i;
      resp[2 * nr + 1] = y;
      ++nr;
      for (int a = 0; a < lay.count[static_cast<std::size_t>(i)]; ++a)
        act[na++] = lay.first[static_cast<std::size_t>(i)] + a;
    }
    if (na == 0) continue;
    if (gp.perpat) {
      const int nc = DY.cols;
      for (int c = 1; c <= nc; ++c) cvrow[c - 1] = DY(p, c);
      const double* v = m.ncov > 0 && nc > m.ncont ? cvrow + m.ncont : nullptr;
      gp.fill_pattern(resp, nr, v);
    }
    double L = 0.0;
    for (int a = 0; a < na; ++a) {
      G[act[a]] = 0.0;
      for (int b = a; b < na; ++b) Sm[static_cast<std::size_t>(act[a]) * nl + act[b]] = 0.0;
    }
    for (int k = 0; k < Q; ++k) {
      double prod = W[static_cast<std::size_t>(k)];
      for (int u = 0; u < nr; ++u) prod *= gp.entry(static_cast<std::size_t>(resp[2 * u]), resp[2 * u + 1], k)[0];
      L += prod;
      if (prod == 0.0) continue;
      for (int a = 0; a < na; ++a) {
        const local_par& la = lay.loc[static_cast<std::size_t>(act[a])];
        const auto ui = static_cast<std::size_t>(la.item);
        const int cnt = lay.count[ui];
        const double* e = gp.entry(ui, IY(p, la.item), k);
        const double ua = e[1 + la.pos] / e[0];
        G[act[a]] += prod * ua;
        for (int b = a; b < na; ++b) {
          const local_par& lb = lay.loc[static_cast<std::size_t>(act[b])];
          double v;
          if (lb.item == la.item) {
            const int pa = la.pos, pb = lb.pos;
            v = e[1 + cnt + pa * cnt - pa * (pa - 1) / 2 + (pb - pa)] / e[0];
          } else {
            const double* e2 = gp.entry(static_cast<std::size_t>(lb.item), IY(p, lb.item), k);
            v = ua * e2[1 + lb.pos] / e2[0];
          }
          Sm[static_cast<std::size_t>(act[a]) * nl + act[b]] += prod * v;
        }
      }
    }
    if (!(L > 0.0)) continue;
    for (int a = 0; a < na; ++a)
      for (int b = a; b < na; ++b) {
        const std::size_t ab = static_cast<std::size_t>(act[a]) * nl + act[b];
        T[ab] += f * (G[act[a]] * G[act[b]] / (L * L) - Sm[ab] / L);
      }
  }
}

// Folds a group's sums T into H (both triangles; shared numbers add up).
void fold_group(const std::vector<local_par>& loc, const double* T, int n, double* H) {
  const int nl = static_cast<int>(loc.size());
  for (int a = 0; a < nl; ++a)
    for (int b = a; b < nl; ++b) {
      const double v = T[static_cast<std::size_t>(a) * nl + b];
      const int ta = loc[static_cast<std::size_t>(a)].target, tb = loc[static_cast<std::size_t>(b)].target;
      H[static_cast<std::size_t>(tb - 1) * n + (ta - 1)] += v;
      if (a != b) H[static_cast<std::size_t>(ta - 1) * n + (tb - 1)] += v;
    }
}

}  // namespace

bool subset_hessian(const IrtModel& m, int n, const double* x, double* H, const iymat& IY, const dymat& DY,
                    subset_scratch& w) {
  std::fill(H, H + static_cast<std::size_t>(n) * n, 0.0);
  if (select_likform(m) == likform::refused) return false;
  const int NI = m.NI, NG = m.NG;
  if (m.mlevel == 1) {
    twolevel_items(m, n, x, H, IY, DY, w);
    return true;
  }
  // Probabilities that depend on the pattern (with covariates) are formed per pattern.
  const bool perpat = m.ncov > 0;
  const int S = onfly::slot_count(m, perpat);
  const int np_all = std::max(m.npar, n);
  double* xw = room(w.x, static_cast<std::size_t>(np_all));
  std::copy(x, x + np_all, xw);

  // The grid and its weights: the likelihood's own.
  const int Q = m.gridpts();
  grid_weights(m, w.ctx, x, room(w.ctx.W, static_cast<std::size_t>(Q)), Q);
  const double* W = w.ctx.W.data();

  group_layout lay(NI);
  for (int g = 1; g <= NG; ++g) {
    int p0, npat;
    group_block(m, IY, g, p0, npat);
    const int r0 = (g - 1) * NI;
    lay.build(m, r0, n, S, perpat, Q);
    const int nl = static_cast<int>(lay.loc.size());
    if (nl == 0 || npat <= 0) continue;
    // Tables over (category,) grid point: P, its slot derivatives and the
    // within-item second derivatives.
    group_pass gp{m, x, xw, lay, room(w.tab, lay.tabsize), Q, r0, perpat};
    group_scale(m, x, g, gp.mean, gp.sd);
    if (!perpat) gp.fill_tables();
    const auto nl2 = static_cast<std::size_t>(nl) * nl;
    double* T = room(w.L2, nl2);
    std::fill(T, T + nl2, 0.0);
    pattern_sums(gp, IY, DY, p0, npat, W, w, T);
    fold_group(lay.loc, T, n, H);
  }
  return true;
}

}  // namespace vt
