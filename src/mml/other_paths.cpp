// The paths of the other gradient optimisers at the end of an estimation of
// a model with lower maxima of its own (other_paths.h).
#include "mml/other_paths.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/fmt.h"
#include "mml/lbfgsb.h"
#include "mml/near_step_wide.h"
#include "mml/steep_item.h"
#include "mml/stop_verdict.h"
#include "model/param_domain.h"

namespace vt {

bool other_paths_apply(const IrtModel& m) {
  if (m.npar <= 0 || m.mlevel > 0 || m.bsord > 0) return false;
  for (int r = 1; r <= std::min(m.NG * m.NI, MAXROW); ++r) {
    if (!m.row_active(r)) continue;
    for (int s = 1; s <= m.nslots; ++s) {
      const int32_t c = m.code(r, s);
      if (c > 0 && c <= m.npar && slot_role(m, r, s) == ParamRole::asymptote) return true;
    }
  }
  return false;
}

other_path_end best_path(const mml_setup& s, mml_objective& obj, const std::vector<other_path>& paths, double m2ll,
                         const path_rule& rule) {
  const int np = s.model.npar;
  other_path_end best;
  // A negative infinite margin keeps every finite end, whatever m2ll.
  double lowest = std::isinf(rule.margin) && rule.margin < 0.0 ? HUGE_VAL : m2ll - rule.margin;
  for (const other_path& p : paths) {
    std::vector<double> x(static_cast<std::size_t>(np));
    double f[2] = {0.0, 0.0};
    int it = 0;
    if (!p.run(x.data(), f, it) || !finite_point(np, x.data(), f)) continue;
    double rising = 0.0;
    kink_outcome kink;
    if (rule.follow) {
      // Followed as the run's own end is: onward (to a maximum, or where the
      // stop is none to a small gradient), then across the floor's bends where
      // nothing still rises.
      const bool maximum = judge_stop(obj, x.data(), f[1], true).maximum;
      rising =
          lbfgsb_onward(s, obj, x.data(), f, it, nullptr, maximum ? onward_aim::maximum : onward_aim::gradient).rising;
      if (rising == 0.0) kink = kink_onward(s, obj, x.data(), f, it);
      // A path whose end the restarts and the search across the bends leave
      // short of the gradient test lies on a flat ridge (an item made steeper
      // ends a step with its asymptote still high, and -2 log L falls by
      // several points along the ridge at a gradient the usual small-change
      // stop takes for an end): tight runs go on while each gains, and the
      // bends are searched again from their end.
      if (!maximum && rising == 0.0 && stop_relative_gradient(obj, x.data()) > STOP_RELGRAD) {
        rising = lbfgsb_onward(s, obj, x.data(), f, it, nullptr, onward_aim::ridge).rising;
        kink = rising == 0.0 ? kink_onward(s, obj, x.data(), f, it) : kink_outcome{};
      }
      if (!finite_point(np, x.data(), f)) continue;
    }
    if (!(f[1] < lowest)) continue;
    lowest = f[1];
    best.kept = true;
    best.x = std::move(x);
    best.fit[0] = f[0];
    best.fit[1] = f[1];
    best.iterations = it;
    best.rising = rising;
    best.kink = kink;
    best.note = p.name + " REACHED A HIGHER MAXIMUM, KEPT HERE";
  }
  return best;
}

other_path_end best_other_path(const mml_setup& s, mml_objective& obj, const std::vector<other_path>& paths,
                               double m2ll) {
  return best_path(s, obj, paths, m2ll, FOLLOWED_ENDS);
}

std::vector<std::pair<int, std::vector<int>>> near_step_items(const IrtModel& m, const double* x, step_walks* walks) {
  if (m.npar <= 0 || m.mlevel > 0 || m.ncov > 0 || m.bsord > 0 || m.NQ <= 0) return {};
  const int lines = m.gridpts() / m.NQ;
  return rows_picked(m, x, [&](int r, const std::vector<int>& at, double mean, double sd) {
    return grid_points_moved(m, r, x, at, mean, sd, NEAR_STEP_LINES * lines, walks) <= NEAR_STEP_LINES * lines ||
           near_step_wide(m, r, x, at, mean, sd, walks);
  });
}

namespace {

// L-BFGS-B from x with each item's parameters at positions at scaled by each
// of the factors, named by name(item, factor).
template <class Name>
std::vector<other_path> scaled_starts(const mml_setup& s, mml_objective& obj, const double* x,
                                      const std::vector<std::pair<int, std::vector<int>>>& items,
                                      std::span<const double> factors, Name&& name) {
  std::vector<other_path> paths;
  const int np = s.model.npar;
  for (const auto& [item, at] : items) {
    for (const double times : factors) {
      std::vector<double> y(x, x + np);
      for (const int k : at) y[static_cast<std::size_t>(k)] *= times;
      paths.push_back({name(item, times), [&s, &obj, y = std::move(y)](double* xo, double* f, int& it) {
                         std::copy(y.begin(), y.end(), xo);
                         return lbfgsb_from(s, obj, xo, f, it, 0, s.opt.itenor).end != lbfgsb_end::refused;
                       }});
    }
  }
  return paths;
}

}  // namespace

std::vector<other_path> steeper_starts(const mml_setup& s, mml_objective& obj, const double* x, step_walks* walks) {
  constexpr double factors[] = {2.0, STEEPER_FAR};
  return scaled_starts(s, obj, x, near_step_items(s.model, x, walks), factors, [](int item, double times) {
    return fmts(times == 2.0 ? "('L-BFGS-B FROM THE ESTIMATES WITH ITEM',I4,' TWICE AS STEEP')"
                             : "('L-BFGS-B FROM THE ESTIMATES WITH ITEM',I4,' EIGHT TIMES AS STEEP')",
                item);
  });
}

std::vector<other_path> flatter_starts(const mml_setup& s, mml_objective& obj, const double* x, step_walks* walks) {
  const IrtModel& m = s.model;
  if (m.npar <= 0 || m.mlevel > 0 || m.ncov > 0 || m.bsord > 0 || m.NQ <= 0) return {};
  const auto steps = rows_picked(m, x, [&](int r, const std::vector<int>& at, double mean, double sd) {
    return steep_on_grid(m, r, x, at, mean, sd, walks);
  });
  return scaled_starts(s, obj, x, steps, FLATTER_FACTORS, [](int item, double times) {
    return fmts("('L-BFGS-B FROM THE ESTIMATES WITH THE STEP OF ITEM',I4,I3,' TIMES AS FLAT')", item,
                static_cast<int>(std::lround(1.0 / times)));
  });
}

}  // namespace vt
