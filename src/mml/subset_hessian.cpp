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

bool subset_hessian(const IrtModel& m, int n, const double* x, double* H, const iymat& IY, const dymat& DY,
                    subset_scratch& w) {
  std::fill(H, H + static_cast<std::size_t>(n) * n, 0.0);
  if (select_likform(m) == likform::refused) return false;
  const int NI = m.NI, NG = m.NG, NQ = m.NQ;
  if (m.mlevel == 1) {
    twolevel_items(m, n, x, H, IY, DY, w);
    return true;
  }
  const bool cov = m.ncov > 0;
  // Probabilities that depend on the pattern are formed per pattern.
  const bool perpat = cov;
  const int S = onfly::slot_count(m, cov);
  const int np_all = std::max(m.npar, n);
  double* xw = room(w.x, static_cast<std::size_t>(np_all));
  std::copy(x, x + np_all, xw);

  // The grid and its weights: the likelihood's own.
  const int nd = m.D, Q = m.gridpts();
  grid_weights(m, w.ctx, x, room(w.ctx.W, static_cast<std::size_t>(Q)), Q);
  const double* W = w.ctx.W.data();

  std::vector<local_par> loc;
  std::vector<int> first(static_cast<std::size_t>(NI) + 1), count(static_cast<std::size_t>(NI) + 1),
      ncat(static_cast<std::size_t>(NI) + 1), width(static_cast<std::size_t>(NI) + 1);
  std::vector<std::size_t> off(static_cast<std::size_t>(NI) + 1);
  int iq[MAXDIM + 1];
  double theta[MAXDIM + 1];
  for (int g = 1; g <= NG; ++g) {
    int p0, npat;
    group_block(m, IY, g, p0, npat);
    double mean, sd;
    group_scale(m, x, g, mean, sd);
    const int r0 = (g - 1) * NI;
    auto trait = [&](int k, const double* cv) {
      qwalk(k, iq, nd, NQ);
      (void)cv;
      for (int d = 0; d < nd; ++d) theta[d] = mean + sd * m.xq(iq[d]);
    };

    // Free slots of the active rows of this group, item by item.
    loc.clear();
    std::size_t tabsize = 0;
    for (int i = 1; i <= NI; ++i) {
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
    const int nl = static_cast<int>(loc.size());
    if (nl == 0 || npat <= 0) continue;

    // Tables over (category,) grid point: P, its slot derivatives and the
    // within-item second derivatives.
    double* tab = room(w.tab, tabsize);
    auto entry = [&](std::size_t ui, int y, int k) {
      const std::size_t cell = perpat ? static_cast<std::size_t>(k) : static_cast<std::size_t>(y) * Q + k;
      return tab + off[ui] + cell * width[ui];
    };
    if (!perpat)
      for (int k = 1; k <= Q; ++k) {
        trait(k, nullptr);
        for (int i = 1; i <= NI; ++i) {
          const auto ui = static_cast<std::size_t>(i);
          if (ncat[ui] == 0) continue;
          for (int h = 0; h < ncat[ui]; ++h)
            fill_entry(m, r0 + i, loc.data() + first[ui], count[ui], x, xw, h, theta, nullptr, entry(ui, h, k - 1));
        }
      }

    // Pattern sums.
    const auto nl2 = static_cast<std::size_t>(nl) * nl;
    double* T = room(w.L2, nl2);
    double* G = room(w.G, static_cast<std::size_t>(nl));
    double* Sm = room(w.S, nl2);
    int32_t* resp = room(w.resp, static_cast<std::size_t>(2 * NI + nl));
    int32_t* act = resp + 2 * NI;  // free parameters of the responding items
    std::fill(T, T + nl2, 0.0);
    double* cvrow = room(w.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
    for (int p = p0; p < p0 + npat; ++p) {
      const double f = IY(p, NI + 1);
      if (f == 0.0) continue;
      int nr = 0, na = 0;
      for (int i = 1; i <= NI; ++i) {
        const int y = IY(p, i);
        if (ncat[static_cast<std::size_t>(i)] == 0 || y < 0 || y >= 998 || y >= ncat[static_cast<std::size_t>(i)]) continue;
        resp[2 * nr] = i;
        resp[2 * nr + 1] = y;
        ++nr;
        for (int a = 0; a < count[static_cast<std::size_t>(i)]; ++a) act[na++] = first[static_cast<std::size_t>(i)] + a;
      }
      if (na == 0) continue;
      if (perpat) {
        const int nc = DY.cols;
        for (int c = 1; c <= nc; ++c) cvrow[c - 1] = DY(p, c);
        const double* v = cov && nc > m.ncont ? cvrow + m.ncont : nullptr;
        for (int k = 1; k <= Q; ++k) {
          trait(k, cvrow);
          for (int u = 0; u < nr; ++u) {
            const auto ui = static_cast<std::size_t>(resp[2 * u]);
            fill_entry(m, r0 + resp[2 * u], loc.data() + first[ui], count[ui], x, xw, resp[2 * u + 1], theta, v,
                       entry(ui, 0, k - 1));
          }
        }
      }
      double L = 0.0;
      for (int a = 0; a < na; ++a) {
        G[act[a]] = 0.0;
        for (int b = a; b < na; ++b) Sm[static_cast<std::size_t>(act[a]) * nl + act[b]] = 0.0;
      }
      for (int k = 0; k < Q; ++k) {
        double prod = W[static_cast<std::size_t>(k)];
        for (int u = 0; u < nr; ++u) prod *= entry(static_cast<std::size_t>(resp[2 * u]), resp[2 * u + 1], k)[0];
        L += prod;
        if (prod == 0.0) continue;
        for (int a = 0; a < na; ++a) {
          const local_par& la = loc[static_cast<std::size_t>(act[a])];
          const auto ui = static_cast<std::size_t>(la.item);
          const int cnt = count[ui];
          const double* e = entry(ui, IY(p, la.item), k);
          const double ua = e[1 + la.pos] / e[0];
          G[act[a]] += prod * ua;
          for (int b = a; b < na; ++b) {
            const local_par& lb = loc[static_cast<std::size_t>(act[b])];
            double v;
            if (lb.item == la.item) {
              const int pa = la.pos, pb = lb.pos;
              v = e[1 + cnt + pa * cnt - pa * (pa - 1) / 2 + (pb - pa)] / e[0];
            } else {
              const double* e2 = entry(static_cast<std::size_t>(lb.item), IY(p, lb.item), k);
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
    // Fold the group's sums into H (both triangles; shared numbers add up).
    for (int a = 0; a < nl; ++a)
      for (int b = a; b < nl; ++b) {
        const double v = T[static_cast<std::size_t>(a) * nl + b];
        const int ta = loc[static_cast<std::size_t>(a)].target, tb = loc[static_cast<std::size_t>(b)].target;
        H[static_cast<std::size_t>(tb - 1) * n + (ta - 1)] += v;
        if (a != b) H[static_cast<std::size_t>(ta - 1) * n + (tb - 1)] += v;
      }
  }
  return true;
}

}  // namespace vt
