// Starts along an item's own ray: the dips of its steepening and the flatter
// start of a flat step (item_ray.h).
#include "mml/item_ray.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/fmt.h"
#include "mml/lbfgsb.h"
#include "mml/near_step_wide.h"
#include "mml/steep_item.h"

namespace vt {

namespace {

// x with the entries at the positions at multiplied by t.
std::vector<double> scaled_item(const double* x, int np, const std::vector<int>& at, double t) {
  std::vector<double> y(x, x + np);
  for (const int k : at) y[static_cast<std::size_t>(k)] *= t;
  return y;
}

// The lowest point of the ray of the item at positions at from x (-2 log L
// m2ll) that lies more than ONWARD_GAIN below the highest point before it
// (the stop included); empty when the ray only rises.
std::vector<double> lowest_dip(mml_objective& obj, const double* x, double m2ll, const std::vector<int>& at) {
  const int np = obj.model().npar;
  double peak = m2ll, lowest = HUGE_VAL;
  std::vector<double> best;
  for (const double t : RAY_FACTORS) {
    std::vector<double> y = scaled_item(x, np, at, t);
    const double f = 2.0 * obj.evaluate({y.data(), y.size()});
    if (obj.refused() || !std::isfinite(f)) return {};
    if (f < peak - ONWARD_GAIN && f < lowest) {
      lowest = f;
      best = std::move(y);
    }
    peak = std::max(peak, f);
  }
  return best;
}

// The flatter start of a flat step: x with the item at positions at scaled by
// the first 2^-k at which doubling it moves a probability at a grid point;
// empty when none does.
std::vector<double> flatter_step(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean,
                                 double sd) {
  for (int k = 1; k <= FLAT_STEP_HALVINGS; ++k) {
    std::vector<double> y = scaled_item(x, m.npar, at, std::ldexp(1.0, -k));
    if (grid_points_moved(m, r, y.data(), at, mean, sd, 0) > 0) return y;
  }
  return {};
}

}  // namespace

std::vector<other_path> item_ray_starts(const mml_setup& s, mml_objective& obj, const double* x, double m2ll,
                                        step_walks* walks) {
  const IrtModel& m = s.model;
  if (m.npar <= 0 || m.mlevel > 0 || m.ncov > 0 || m.bsord > 0 || m.NQ <= 0) return {};
  const int lines = m.gridpts() / m.NQ;
  std::vector<std::pair<std::string, std::vector<double>>> starts;
  rows_picked(m, x, [&](int r, const std::vector<int>& at, double mean, double sd) {
    const int item = (r - 1) % std::max(m.NI, 1) + 1;
    const int moved = grid_points_moved(m, r, x, at, mean, sd, lines, walks);
    if (moved == 0) {
      std::vector<double> y = flatter_step(m, r, x, at, mean, sd);
      if (!y.empty()) starts.emplace_back(fmts("('L-BFGS-B FROM THE ESTIMATES WITH THE STEP OF ITEM',I4,' FLATTER')", item),
                                          std::move(y));
    } else if (moved > lines && near_step_within(m, r, x, at, mean, sd, RAY_LINES, walks)) {
      std::vector<double> y = lowest_dip(obj, x, m2ll, at);
      if (!y.empty())
        starts.emplace_back(fmts("('L-BFGS-B FROM A DIP OF -2 LOG L ALONG THE STEEPENING OF ITEM',I4)", item),
                            std::move(y));
    }
    return true;
  });
  std::vector<other_path> paths;
  for (auto& [name, y] : starts) {
    // An item shared by groups once.
    if (std::any_of(paths.begin(), paths.end(), [&](const other_path& p) { return p.name == name; })) continue;
    paths.push_back({name, [&s, &obj, y = std::move(y)](double* xo, double* f, int& it) {
                       std::copy(y.begin(), y.end(), xo);
                       return lbfgsb_from(s, obj, xo, f, it, 0, s.opt.itenor).end != lbfgsb_end::refused;
                     }});
  }
  return paths;
}

}  // namespace vt
