// Item-subset Hessian: the Hessian of -sum_p f_p log L_p over the item
// parameters, from the pattern likelihood and its first and second parameter
// derivatives summed over the quadrature grid (Louis-type identity
// d2(-log L)/da db = G_a G_b / L^2 - S_ab / L).
#include "mml/subset_hessian.h"

#include <algorithm>
#include <cmath>

#include "core/records.h"
#include "model/irf.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

constexpr double D2STEP = 1.0e-5;  // central-difference step of the within-item second derivatives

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

}  // namespace

bool subset_hessian(int n, const double* x, double* H, const iymat& IY, subset_scratch& w) {
  std::fill(H, H + static_cast<std::size_t>(n) * n, 0.0);
  if (irtpa2.NCOV > 0 || mlirtc.MLEVEL == 1) return false;
  const int NI = pspe.IVB, NG = std::max(mulgrp.NGRP, 1), C = irtsta.MAXCAT, D = facinf.NFACTR;
  const int B = std::min(2 * C + D + 3, MAXSLT), Q = ngridpts(), NQ = irtspe.NQ;
  const int np_all = std::max(irtpat.NPAR, n);
  double* xw = room(w.x, static_cast<std::size_t>(np_all));
  std::copy(x, x + np_all, xw);

  // Grid weights: products of the node weights.
  std::vector<double> W(static_cast<std::size_t>(Q));
  std::vector<int> iq(static_cast<std::size_t>(std::max(D, 1)));
  for (int k = 1; k <= Q; ++k) {
    qwalk(k, iq.data(), D, NQ);
    double v = 1.0;
    for (int d = 0; d < D; ++d) v *= intgra.WQ(iq[static_cast<std::size_t>(d)]);
    W[static_cast<std::size_t>(k - 1)] = v;
  }

  std::vector<local_par> loc;
  std::vector<int> first(static_cast<std::size_t>(NI) + 1), count(static_cast<std::size_t>(NI) + 1),
      ncat(static_cast<std::size_t>(NI) + 1), width(static_cast<std::size_t>(NI) + 1);
  std::vector<std::size_t> off(static_cast<std::size_t>(NI) + 1);
  std::vector<double> theta(static_cast<std::size_t>(std::max(D, 1)));
  int p0 = 1;
  for (int g = 1; g <= NG; ++g) {
    const int npat = NG == 1 ? IY.rows : std::max(0, std::min(mulgrp.NPATG(g), IY.rows - p0 + 1));
    double mean = 0.0, sd = 1.0;
    if (g > 1) getmeansd(x, g, mean, sd);
    const int r0 = (g - 1) * NI;

    // Free slots of the active rows of this group, item by item.
    loc.clear();
    std::size_t tabsize = 0;
    for (int i = 1; i <= NI; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      first[ui] = static_cast<int>(loc.size());
      count[ui] = 0;
      ncat[ui] = 0;
      if (irtdivide.IACTIV(r0 + i) != 1) continue;
      ncat[ui] = std::max(irtpa2.JITEMC(i), 2);
      for (int s = 1; s <= B; ++s) {
        const int c = irtpat.IPAT(r0 + i, s);
        if (c <= 0) continue;
        const int t = irtdivide.MAP1(c);
        if (t < 1 || t > n) continue;
        loc.push_back({i, s, t, count[ui]++});
      }
      const int m = count[ui];
      width[ui] = 1 + m + m * (m + 1) / 2;
      off[ui] = tabsize;
      tabsize += static_cast<std::size_t>(ncat[ui]) * Q * width[ui];
    }
    const int nl = static_cast<int>(loc.size());
    if (nl == 0) {
      p0 += npat;
      continue;
    }

    // Tables over categories and grid points: P, its slot derivatives and the
    // within-item second derivatives (pairs a <= b, packed by rows).
    double* tab = room(w.tab, tabsize);
    for (int k = 1; k <= Q; ++k) {
      qwalk(k, iq.data(), D, NQ);
      for (int d = 0; d < D; ++d) theta[static_cast<std::size_t>(d)] = mean + sd * intgra.XQ(iq[static_cast<std::size_t>(d)]);
      for (int i = 1; i <= NI; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        if (ncat[ui] == 0) continue;
        const int r = r0 + i, m = count[ui];
        for (int h = 0; h < ncat[ui]; ++h) {
          double* e = tab + off[ui] + (static_cast<std::size_t>(h) * Q + (k - 1)) * width[ui];
          e[0] = pfuncaq(r, xw, h, theta.data());
          int q = 1 + m;
          for (int a = 0; a < m; ++a) {
            const local_par& la = loc[static_cast<std::size_t>(first[ui] + a)];
            e[1 + a] = pgradaq(r, la.slot, xw, h, theta.data());
            for (int b = a; b < m; ++b) {
              const int t = loc[static_cast<std::size_t>(first[ui] + b)].target - 1;
              xw[t] = x[t] + D2STEP;
              const double g1 = pgradaq(r, la.slot, xw, h, theta.data());
              xw[t] = x[t] - D2STEP;
              const double g0 = pgradaq(r, la.slot, xw, h, theta.data());
              xw[t] = x[t];
              e[q++] = (g1 - g0) / (2.0 * D2STEP);
            }
          }
        }
      }
    }

    // Pattern sums.
    const auto nl2 = static_cast<std::size_t>(nl) * nl;
    double* T = room(w.L2, nl2);
    double* G = room(w.G, static_cast<std::size_t>(nl));
    double* S = room(w.S, nl2);
    int32_t* resp = room(w.resp, static_cast<std::size_t>(2 * NI + nl));
    int32_t* act = resp + 2 * NI;  // free parameters of the responding items
    std::fill(T, T + nl2, 0.0);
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
      double L = 0.0;
      for (int a = 0; a < na; ++a) {
        G[act[a]] = 0.0;
        for (int b = a; b < na; ++b) S[static_cast<std::size_t>(act[a]) * nl + act[b]] = 0.0;
      }
      for (int k = 0; k < Q; ++k) {
        double prod = W[static_cast<std::size_t>(k)];
        for (int u = 0; u < nr; ++u) {
          const auto ui = static_cast<std::size_t>(resp[2 * u]);
          prod *= tab[off[ui] + (static_cast<std::size_t>(resp[2 * u + 1]) * Q + k) * width[ui]];
        }
        L += prod;
        for (int a = 0; a < na; ++a) {
          const local_par& la = loc[static_cast<std::size_t>(act[a])];
          const auto ui = static_cast<std::size_t>(la.item);
          const int y = IY(p, la.item), m = count[ui];
          const double* e = tab + off[ui] + (static_cast<std::size_t>(y) * Q + k) * width[ui];
          const double ua = e[1 + la.pos] / e[0];
          G[act[a]] += prod * ua;
          for (int b = a; b < na; ++b) {
            const local_par& lb = loc[static_cast<std::size_t>(act[b])];
            double v;
            if (lb.item == la.item) {
              const int pa = la.pos, pb = lb.pos;
              v = e[1 + m + pa * m - pa * (pa - 1) / 2 + (pb - pa)] / e[0];
            } else {
              const auto uj = static_cast<std::size_t>(lb.item);
              const double* e2 = tab + off[uj] + (static_cast<std::size_t>(IY(p, lb.item)) * Q + k) * width[uj];
              v = ua * e2[1 + lb.pos] / e2[0];
            }
            S[static_cast<std::size_t>(act[a]) * nl + act[b]] += prod * v;
          }
        }
      }
      for (int a = 0; a < na; ++a)
        for (int b = a; b < na; ++b) {
          const std::size_t ab = static_cast<std::size_t>(act[a]) * nl + act[b];
          T[ab] += f * (G[act[a]] * G[act[b]] / (L * L) - S[ab] / L);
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
    p0 += npat;
  }
  return true;
}

bool girthessian(int n, const double* x, double* H, const iymat& IY) {
  subset_scratch w;
  return subset_hessian(n, x, H, IY, w);
}

}  // namespace vt
