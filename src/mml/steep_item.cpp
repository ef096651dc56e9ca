// Stops where an item's response function has become a step on the grid: the
// test of the ray along its steepening.
#include "mml/steep_item.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mml/stop_verdict.h"
#include "model/irf.h"
#include "model/item_family.h"
#include "model/likelihood.h"
#include "model/param_domain.h"
#include "model/quadwalk.h"

namespace vt {

std::vector<int> steep_positions(const IrtModel& m, int r) {
  std::vector<int> at;
  for (int s = 1; s <= m.nslots; ++s) {
    const int32_t c = m.code(r, s);
    if (c <= 0 || c > m.npar || slot_role(m, r, s) == ParamRole::asymptote) continue;
    at.push_back(m.mapped(c) - 1);
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

namespace {

// x with the entries at the positions at multiplied by s, into y.
void scaled(const double* x, int np, const std::vector<int>& at, double s, std::vector<double>& y) {
  y.assign(x, x + np);
  for (const int k : at) y[static_cast<std::size_t>(k)] *= s;
}

}  // namespace

int grid_points_moved(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                      int limit) {
  std::vector<double> y;
  scaled(x, m.npar, at, 2.0, y);
  double theta[MAXDIM], P[FAMILY_MAXK], P2[FAMILY_MAXK];
  int moved = 0;
  for (int k = 1; k <= m.gridpts(); ++k) {
    grid_point(m, k, mean, sd, theta);
    const int K = std::min(pfuncall(m, r, x, theta, nullptr, P), FAMILY_MAXK);
    pfuncall(m, r, y.data(), theta, nullptr, P2);
    for (int c = 0; c < K; ++c)
      if (!(std::fabs(std::log(P2[c] / P[c])) <= STEEP_MOVE)) {
        if (++moved > limit) return moved;
        break;
      }
  }
  return moved;
}

bool steep_on_grid(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd) {
  if (at.empty() || m.NQ <= 0) return false;
  const int lines = m.gridpts() / m.NQ;
  return grid_points_moved(m, r, x, at, mean, sd, lines) <= lines;
}

std::vector<std::pair<int, std::vector<int>>> rows_picked(const IrtModel& m, const double* x, const row_pick& pick) {
  std::vector<std::pair<int, std::vector<int>>> rows;
  for (int g = 1; g <= std::max(m.NG, 1); ++g) {
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, g, mean, sd);
    for (int i = 1; i <= m.NI; ++i) {
      const int r = (g - 1) * m.NI + i;
      if (r > MAXROW || !m.row_active(r)) continue;
      std::vector<int> at = steep_positions(m, r);
      if (at.empty() || !pick(r, at, mean, sd)) continue;
      if (std::none_of(rows.begin(), rows.end(), [&](const auto& s) { return s.second == at; }))
        rows.emplace_back(i, std::move(at));
    }
  }
  return rows;
}

steep_outcome steep_item_test(mml_objective& obj, const double* x) {
  const IrtModel& m = obj.model();
  const int np = m.npar;
  if (np <= 0 || m.mlevel > 0 || m.ncov > 0 || m.bsord > 0) return {};
  // The rows that are steps, by their parameters (an item shared by groups once).
  const auto steps = rows_picked(m, x, [&](int r, const std::vector<int>& at, double mean, double sd) {
    return steep_on_grid(m, r, x, at, mean, sd);
  });
  if (steps.empty()) return {};
  const std::size_t n = static_cast<std::size_t>(np);
  const double f0 = obj.evaluate({x, n});
  if (obj.refused() || !std::isfinite(f0)) return {};
  std::vector<double> y;
  for (const auto& [item, at] : steps) {
    double least = HUGE_VAL;
    for (int k = 1; k <= STEEP_LAST; ++k) {
      scaled(x, np, at, std::ldexp(1.0, k), y);
      const double f = obj.evaluate({y.data(), n});
      if (obj.refused() || !std::isfinite(f)) {
        least = 0.0;
        break;
      }
      if (k > STEEP_LAST - STEEP_STRETCH) least = std::min(least, 2.0 * (f0 - f));
    }
    if (least > STOP_BENT_GAIN) return {item, least};
  }
  return {};
}

}  // namespace vt
