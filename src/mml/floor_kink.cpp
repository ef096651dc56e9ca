// Stops beside the floor of the item probabilities: the test for a bend of
// -2 log L that it falls across, and the runs on from the lower side.
#include "mml/floor_kink.h"

#include <algorithm>
#include <cmath>

#include "mml/lbfgsb.h"
#include "mml/second_order.h"
#include "model/irf.h"
#include "model/likelihood.h"
#include "model/quadwalk.h"
#include "numeric/decomp.h"

namespace vt {

namespace {
// The relative step of the differences of the gradient for the Hessian of a
// stop's side.
constexpr double KINK_SIDE_STEP = 1.0e-4;
}  // namespace

std::vector<std::vector<double>> kink_directions(mml_objective& obj, const double* x, const std::vector<kink_cell>& cells) {
  const IrtModel& m = obj.model();
  const int np = m.npar;
  const auto NP = static_cast<std::size_t>(np);
  std::vector<std::vector<double>> dirs;
  std::vector<int> rows;
  for (const kink_cell& c : cells) rows.push_back(c.row);
  const std::vector<int> at = row_positions(m, rows);
  const int n = static_cast<int>(at.size());
  if (n == 0) return dirs;
  const auto N = static_cast<std::size_t>(n);
  // The Hessian of the stop's side over the rows' parameters: central
  // differences of the gradient with steps too small to reach the bends.
  std::vector<double> H(N * N), y(x, x + np), gp(NP), gm(NP);
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t k = static_cast<std::size_t>(at[i]);
    const double h = KINK_SIDE_STEP * std::max(std::fabs(x[k]), 1.0);
    y[k] = x[k] + h;
    const double fp = obj.evaluate({y.data(), NP}, gp.data());
    if (obj.refused() || !std::isfinite(fp)) return dirs;
    y[k] = x[k] - h;
    const double fm = obj.evaluate({y.data(), NP}, gm.data());
    if (obj.refused() || !std::isfinite(fm)) return dirs;
    y[k] = x[k];
    for (std::size_t l = 0; l < N; ++l)
      H[i * N + l] = (gp[static_cast<std::size_t>(at[l])] - gm[static_cast<std::size_t>(at[l])]) / (2.0 * h);
  }
  std::vector<double> w, z;
  if (!eigen_of(H, N, w, z)) return dirs;
  // A unit direction over the rows' parameters, as NPAR values.
  auto add = [&](const std::vector<double>& d) {
    double len = 0.0;
    for (const double v : d) len += v * v;
    if (!(len > 0.0) || !std::isfinite(len)) return;
    std::vector<double>& e = dirs.emplace_back(NP, 0.0);
    for (std::size_t i = 0; i < N; ++i) e[static_cast<std::size_t>(at[i])] = d[i] / std::sqrt(len);
  };
  // A step across a bend of the Hessian's own making (one already crossed
  // by a difference step) shows as negative curvature.
  for (std::size_t l = 0; l < N; ++l)
    if (w[l] < 0.0) add(std::vector<double>(z.begin() + static_cast<std::ptrdiff_t>(l * N), z.begin() + static_cast<std::ptrdiff_t>((l + 1) * N)));
  double theta[MAXDIM];
  std::vector<double> G(N * FAMILY_MAXK), nrm(N), d;
  for (const kink_cell& c : cells) {
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, (c.row - 1) / m.NI + 1, mean, sd);
    grid_point(m, c.point, mean, sd, theta);
    // The normal of the bend: the gradient of the log of the cell's probability.
    int K = 0;
    log_prob_gradients(m, c.row, x, theta, at, y, G, K);
    if (c.category >= K) continue;
    std::copy(G.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(c.category) * N),
              G.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(c.category + 1) * N), nrm.begin());
    // Across the bend straight, and the way that costs the side least: the
    // Newton direction of the normal (over the positive curvature).
    add(nrm);
    newton_of(w, z, nrm, d);
    add(d);
  }
  return dirs;
}

kink_outcome kink_onward(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter) {
  kink_outcome out;
  const IrtModel& m = s.model;
  const int np = m.npar;
  if (np <= 0 || !finite_point(np, x, fout)) return out;
  for (int round = 0; round <= KINK_ROUNDS; ++round) {
    // The posterior counts are the sums of a pass with the gradient at x.
    const std::vector<kink_cell> cells =
        kink_cells(m, x, obj.IY(), [&] { return obj.posterior_counts({x, static_cast<std::size_t>(np)}); });
    out.fall = 0.0;
    if (cells.empty()) return out;
    const bent_search b = bent_line_search(obj, x, kink_directions(obj, x, cells));
    if (!b.ok || !(b.fall > KINK_GAIN) || b.lowest.size() != static_cast<std::size_t>(np)) {
      out.bends = b.ok && !(b.fall > KINK_GAIN);
      return out;
    }
    out.fall = b.fall;
    // The last round only tells whether -2 log L still falls there.
    if (round == KINK_ROUNDS) return out;
    // From the lowest point, L-BFGS-B on to the maximum beyond the bend.
    std::copy(b.lowest.begin(), b.lowest.end(), x);
    fout[1] = 2.0 * obj.evaluate({x, static_cast<std::size_t>(np)});
    out.moved = true;
    lbfgsb_onward(s, obj, x, fout, iter, nullptr, onward_aim::maximum);
  }
  return out;
}

}  // namespace vt
