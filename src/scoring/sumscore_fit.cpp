#include "scoring/sumscore_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/fstr.h"
#include "core/constants.h"
#include "core/units.h"
#include "model/irf.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "scoring/theta_irf.h"
#include "scoring/trait_grid.h"

namespace vt {
namespace {

constexpr int MAXK = 10;  // categories of an item; stride of the point probabilities

// dst(s) = sum_c src(s - c) P(c) for s = 0..top, src holding scores 0..top - (K-1)
// (zero above its support). In place (dst == src) works: s runs downward and the
// term c = 0 is read before s is written.
void convolve(double* v, int prevtop, const double* P, int K) {
  const int top = prevtop + K - 1;
  for (int s = top; s >= 0; --s) {
    const int lo = std::max(0, s - prevtop), hi = std::min(K - 1, s);
    double acc = 0.0;
    for (int c = lo; c <= hi; ++c) acc += v[s - c] * P[c];
    v[s] = acc;
  }
}

}  // namespace

void sumscore_table::start(int ni, const int* k) {
  NI = ni;
  K.assign(k, k + ni);
  CUM.assign(static_cast<std::size_t>(ni) + 1, 0);
  C = 1;
  for (int j = 1; j <= ni; ++j) {
    CUM[j] = CUM[j - 1] + K[j - 1] - 1;
    C = std::max(C, K[j - 1]);
  }
  MAXS = CUM[ni];
  const std::size_t S = static_cast<std::size_t>(MAXS) + 1;
  f.assign(S, 0.0);
  r.assign(static_cast<std::size_t>(ni) * S, 0.0);
  SUMF.assign(S, 0.0);
  NOBS.assign(S, 0.0);
  JOINT.assign(static_cast<std::size_t>(ni) * S * C, 0.0);
  OBS.assign(JOINT.size(), 0.0);
}

void sumscore_table::add_point(const double* P, double w) {
  if (NI < 1) return;
  const std::size_t S = static_cast<std::size_t>(MAXS) + 1;
  // Item by item: the summed score over items 1..j in f; the rest score of item
  // m is f before m is added, then every later item is added to it.
  std::fill(f.begin(), f.end(), 0.0);
  f[0] = 1.0;
  for (int j = 1; j <= NI; ++j) {
    const double* Pj = P + static_cast<std::size_t>(j - 1) * MAXK;
    const int Kj = K[j - 1], prev = CUM[j - 1];
    double* rj = &r[static_cast<std::size_t>(j - 1) * S];
    std::fill(rj, rj + S, 0.0);
    std::copy(f.begin(), f.begin() + prev + 1, rj);
    for (int m = 1; m < j; ++m) convolve(&r[static_cast<std::size_t>(m - 1) * S], prev - (K[m - 1] - 1), Pj, Kj);
    convolve(f.data(), prev, Pj, Kj);
  }
  for (std::size_t s = 0; s < S; ++s) SUMF[s] += w * f[s];
  for (int j = 1; j <= NI; ++j) {
    const double* Pj = P + static_cast<std::size_t>(j - 1) * MAXK;
    const double* rj = &r[static_cast<std::size_t>(j - 1) * S];
    const int Kj = K[j - 1];
    for (int s = Kj - 1; s <= MAXS - Kj + 1; ++s) {
      double* J = &JOINT[cell(j, s, 0)];
      for (int c = 0; c < Kj; ++c) J[c] += w * Pj[c] * rj[s - c];
    }
  }
}

void sumscore_table::add_patterns(const iymat& IY, int first, int last) {
  for (int p = first; p <= last; ++p) {
    const double n = IY(p, NI + 1);
    int s = 0;
    bool complete = true;
    for (int i = 1; i <= NI; ++i) {
      const int y = IY(p, i);
      if (y < 0 || y >= K[i - 1]) {
        complete = false;
        break;
      }
      s += y;
    }
    if (!complete) continue;  // no summed score over all items
    NOBS[static_cast<std::size_t>(s)] += n;
    for (int i = 1; i <= NI; ++i) OBS[cell(i, s, IY(p, i))] += n;
  }
}

void sumscore_table::statistics(int j, double& sx2, double& sg2, int* groups) const {
  sx2 = 0.0;
  sg2 = 0.0;
  int used = 0;
  const int Kj = K[j - 1];
  for (int s = Kj - 1; s <= MAXS - Kj + 1; ++s) {
    const double n = NOBS[static_cast<std::size_t>(s)], m = SUMF[static_cast<std::size_t>(s)];
    if (n <= 0.0 || !(m > 0.0)) continue;
    ++used;
    for (int c = 0; c < Kj; ++c) {
      const double O = OBS[cell(j, s, c)] / n, E = JOINT[cell(j, s, c)] / m;
      if (!(E > 0.0)) continue;
      sx2 += n * (O - E) * (O - E) / E;
      if (O > 0.0) sg2 += 2.0 * n * O * std::log(O / E);
    }
  }
  if (groups) *groups = used;
}

int sumscore_df(int scores, int ncat, int free_params) {
  return std::max(1, scores * (std::max(ncat, 2) - 1) - free_params);
}

void itemfitthissenp(const IrtModel& md, const PatternSet& ps, const double* x, double* sx2, double* sg2, int* df) {
  const int NI = md.NI, NG = md.NG, D = md.D;
  const int NQ = md.NQ;
  const std::size_t nres = static_cast<std::size_t>(NG) * std::max(NI, 0);
  std::fill(sx2, sx2 + nres, 0.0);
  std::fill(sg2, sg2 + nres, 0.0);
  if (df) std::fill(df, df + nres, 0);
  if (D < 1 || (D >= 2 && NG > 1)) {
    draw("Dimension Error Detected in Thissen's Item Fit!");
    return;
  }
  if (NI < 1) return;
  const iymat& IY = ps.IY;
  std::vector<int> K(static_cast<std::size_t>(NI));
  for (int i = 1; i <= NI; ++i) K[static_cast<std::size_t>(i - 1)] = std::clamp(md.item_ncat(i), 1, MAXK);
  std::vector<double> P(static_cast<std::size_t>(NI) * MAXK, 0.0);
  double pk[MAXK];
  sumscore_table t;
  auto results = [&](int g) {
    for (int j = 1; j <= NI; ++j) {
      const std::size_t at = static_cast<std::size_t>((j - 1) * NG + (g - 1));
      int scores = 0;
      t.statistics(j, sx2[at], sg2[at], &scores);
      if (!df) continue;
      df[at] = sumscore_df(scores, K[static_cast<std::size_t>(j - 1)], md.free_params((g - 1) * NI + j));
    }
  };

  if (D == 1) {
    // Each group on the trait distribution the estimation integrated
    // (trait_grid.h): its normal, the Ramsay-curve density or a two-level
    // model's mixture, on the scale the items are printed on.
    const auto grp = pattern_groups(md, IY.rows);
    int first = 1;
    for (int g = 1; g <= NG; ++g) {
      int last = first - 1;
      while (last < IY.rows && grp[static_cast<std::size_t>(last)] == g) ++last;
      const trait_grid tg = group_trait_grid(md, x, g, IY, ps.DY, first, last);
      t.start(NI, K.data());
      for (int k = 0; k < NQ; ++k) {
        const double th = tg.theta[static_cast<std::size_t>(k)];
        for (int j = 1; j <= NI; ++j) {
          pfuncall_exact(md, (g - 1) * NI + j, x, &th, nullptr, pk);
          std::copy(pk, pk + K[static_cast<std::size_t>(j - 1)], &P[static_cast<std::size_t>(j - 1) * MAXK]);
        }
        t.add_point(P.data(), tg.w[static_cast<std::size_t>(k)]);
      }
      t.add_patterns(IY, first, last);
      results(g);
      first = last + 1;
    }
    return;
  }

  // Several dimensions, one group: correlated normal weights on the full grid.
  irtcorr_rec corr;
  setcorr(md, x, D, corr);
  t.start(NI, K.data());
  const int npt = md.gridpts();
  int iq[MAXDIM];
  double th[MAXDIM];
  // The weights the likelihood uses (scaled to the uncorrelated grid's total).
  std::vector<double> W(static_cast<std::size_t>(npt));
  ratio_grid_weights(md, corr, D, D, W.data());
  for (int k = 1; k <= npt; ++k) {
    qwalk(k, iq, D, NQ);
    const double w = W[static_cast<std::size_t>(k - 1)];
    for (int d = 0; d < D; ++d) th[d] = md.xq(iq[d]);
    for (int j = 1; j <= NI; ++j) {
      pfuncall_exact(md, j, x, th, nullptr, pk);
      std::copy(pk, pk + K[static_cast<std::size_t>(j - 1)], &P[static_cast<std::size_t>(j - 1) * MAXK]);
    }
    t.add_point(P.data(), w);
  }
  t.add_patterns(IY, 1, IY.rows);
  results(1);
}

}  // namespace vt
