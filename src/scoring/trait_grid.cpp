/*
 * Builds the nodes and weights that stand for a group's trait distribution. A two-level model gets
 * a mixture computed from its records; other models start from a standardised grid whose nodes are
 * then moved to the group's mean and s.d. The weights belong to the nodes as masses, so moving the
 * nodes leaves them unchanged.
 */
#include "scoring/trait_grid.h"

#include <algorithm>
#include <cmath>

#include "model/quadwalk.h"
#include "model/twolevel_trait.h"

namespace vt {

trait_grid standard_trait_grid(const IrtModel& m, const double* x) {
  const int NQ = m.NQ;
  trait_grid t{std::vector<double>(m.XQ.begin(), m.XQ.begin() + NQ), std::vector<double>(m.WQ.begin(), m.WQ.begin() + NQ)};
  if (m.bsord > 0) {
    double mean = 0.0, sd = 1.0;
    rc_printed_scale(m, x, mean, sd);
    rc_grid_weights(m, x, t.w.data());
    for (int k = 1; k <= NQ; ++k) t.theta[static_cast<std::size_t>(k - 1)] = (m.xq(k) - mean) / sd;
  }
  return t;
}

trait_grid twolevel_trait_grid(const IrtModel& md, const double* x, const iymat& IY, const dymat& DY, int first,
                               int last) {
  const int NQ = md.NQ, NI = md.NI;
  const tl_fitted tl = tl_fit(md, x);
  // Each record's trait: mean, s.d. and frequency; the mixture's moments.
  double sf = 0.0, s1 = 0.0, s2 = 0.0, z[MAXDIM];
  std::vector<double> mean, sd, f;
  for (int p = first; p <= last; ++p) {
    tl.design(DY, p, z);
    mean.push_back(tl.mean(DY, p));
    sd.push_back(std::sqrt(std::max(tl.variance(z), 0.0)));
    // Without a frequency column each record counts once.
    f.push_back(IY.cols > NI ? IY(p, NI + 1) : 1.0);
    sf += f.back();
    s1 += f.back() * mean.back();
    // Second moment of a normal is variance plus squared mean. Two records with means 0 and 2 and
    // s.d. 1 give s2 = 6, mu = 1 and mixture variance 6/2 - 1 = 2.
    s2 += f.back() * (sd.back() * sd.back() + mean.back() * mean.back());
  }
  const double mu = sf > 0.0 ? s1 / sf : 0.0, tsd = sf > 0.0 ? std::sqrt(std::max(s2 / sf - mu * mu, 0.0)) : 1.0;
  trait_grid t{std::vector<double>(static_cast<std::size_t>(NQ), 0.0), std::vector<double>(static_cast<std::size_t>(NQ), 0.0)};
  double total = 0.0;
  for (int k = 0; k < NQ; ++k) {
    const double th = mu + tsd * md.xq(k + 1);
    double dens = 0.0;
    for (std::size_t r = 0; r < f.size(); ++r) {
      if (!(sd[r] > 0.0)) continue;
      const double u = (th - mean[r]) / sd[r];
      // The factor 1/sqrt(2 pi) is left out because the division by the total cancels it.
      dens += f[r] * std::exp(-0.5 * u * u) / sd[r];
    }
    t.theta[static_cast<std::size_t>(k)] = th;
    t.w[static_cast<std::size_t>(k)] = dens;
    total += dens;
  }
  // With no density at any node the weights stay 0 instead of becoming NaN.
  if (total > 0.0)
    for (double& v : t.w) v /= total;
  return t;
}

trait_grid group_trait_grid(const IrtModel& m, const double* x, int g, const iymat& IY, const dymat& DY, int first,
                            int last) {
  if (m.mlevel == 1) return twolevel_trait_grid(m, x, IY, DY, first, last);
  trait_grid t = standard_trait_grid(m, x);
  double mu = 0.0, sd = 1.0;
  m.meansd(x, g, mu, sd);
  for (double& th : t.theta) th = mu + sd * th;
  return t;
}

}  // namespace vt
