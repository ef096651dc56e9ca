// The paths of the other gradient optimisers at the end of an estimation of
// a model with lower maxima of its own (other_paths.h).
#include "mml/other_paths.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "core/fmt.h"
#include "core/parallel.h"
#include "core/units.h"
#include "mml/lbfgsb.h"
#include "mml/near_step_wide.h"
#include "mml/steep_item.h"
#include "mml/stop_verdict.h"
#include "model/param_domain.h"

namespace vt {

other_path path_on(mml_objective& obj, std::string name,
                   std::function<bool(mml_objective& obj, double* x, double* f, int& iterations)> on) {
  other_path p{std::move(name), [&obj, on](double* x, double* f, int& it) { return on(obj, x, f, it); }};
  p.on = std::move(on);
  return p;
}

bool path_runs::copy_end(const std::string& key, double* x, double* f, int& it, bool& ran) const {
  const std::lock_guard<std::mutex> hold(*lock_);
  for (const run_end& e : ends_) {
    if (e.key != key) continue;
    std::copy(e.x.begin(), e.x.end(), x);
    f[0] = e.f[0];
    f[1] = e.f[1];
    it = e.iterations;
    ran = e.ran;
    return true;
  }
  return false;
}

void path_runs::keep_end(const std::string& key, int np, const double* x, const double* f, int it, bool ran) {
  run_end e{key, ran};
  e.x.assign(x, x + np);
  e.f[0] = f[0];
  e.f[1] = f[1];
  e.iterations = it;
  const std::lock_guard<std::mutex> hold(*lock_);
  ends_.push_back(std::move(e));
}

other_path path_runs::once(const std::string& key, int np, other_path p) {
  p.run = [this, key, np, run = std::move(p.run)](double* x, double* f, int& it) {
    bool ran = false;
    if (copy_end(key, x, f, it, ran)) return ran;
    ran = run(x, f, it);
    keep_end(key, np, x, f, it, ran);
    return ran;
  };
  if (p.on)
    p.on = [this, key, np, on = std::move(p.on)](mml_objective& obj, double* x, double* f, int& it) {
      bool ran = false;
      if (copy_end(key, x, f, it, ran)) return ran;
      ran = on(obj, x, f, it);
      keep_end(key, np, x, f, it, ran);
      return ran;
    };
  return p;
}

void path_runs::keep(const std::string& key, const std::vector<double>& x, const double f[2], int iterations) {
  keep_end(key, static_cast<int>(x.size()), x.data(), f, iterations, true);
}

std::string start_path_key(const char* optimiser, bool own, const mml_options& o) {
  return std::string(optimiser) + (own ? " own " : " common ") + std::to_string(o.igradn) + " " +
         std::to_string(std::bit_cast<std::uint64_t>(o.first_step));
}

namespace {

// Whether the search across the floor's bends at a path's end (-2 log L f,
// at x) would only repeat the one made at the point the path competes with
// (-2 log L m2ll; cut: what an end must lie below to be kept): the end lies
// at the point's maximum (not below the cut, at most AT_STOP above m2ll),
// where that search was made, and no item is a step on the grid or near one
// (near_step_items), so that no item's response function can put the end on
// another side of a bend than the point at the same -2 log L: two ends at one
// value then are one maximum. A model whose items the grid question does not
// cover (covariates, two levels, a Ramsay curve) is always searched.
constexpr double AT_STOP = 0.01;
bool bends_seen_at_stop(const IrtModel& m, const double* x, double f, double m2ll, double cut) {
  if (m.mlevel > 0 || m.ncov > 0 || m.bsord > 0 || m.NQ <= 0) return false;
  if (!(f >= cut && f <= m2ll + AT_STOP)) return false;
  return near_step_items(m, x).empty() && !a_step_on_grid(m, x);
}

}  // namespace

other_path_end best_path(const mml_setup& s, mml_objective& obj, const std::vector<other_path>& paths, double m2ll,
                         const path_rule& rule) {
  const int np = s.model.npar;
  // A negative infinite margin keeps every finite end, whatever m2ll.
  const double cut = std::isinf(rule.margin) && rule.margin < 0.0 ? HUGE_VAL : m2ll - rule.margin;
  // Each path's end, run on path_obj and followed (kept false: none).
  const auto end_of = [&](mml_objective& path_obj, const std::function<bool(double*, double*, int&)>& run) {
    other_path_end end;
    std::vector<double> x(static_cast<std::size_t>(np));
    double f[2] = {0.0, 0.0};
    int it = 0;
    if (!run(x.data(), f, it) || !finite_point(np, x.data(), f)) return end;
    double rising = 0.0;
    kink_outcome kink;
    if (rule.follow) {
      // Followed as the run's own end is: onward (to a maximum, or where the
      // stop is none to a small gradient), then across the floor's bends where
      // nothing still rises.
      const bool maximum = judge_stop(path_obj, x.data(), f[1], true).maximum;
      rising =
          lbfgsb_onward(s, path_obj, x.data(), f, it, nullptr, maximum ? onward_aim::maximum : onward_aim::gradient).rising;
      if (rising == 0.0 && !bends_seen_at_stop(s.model, x.data(), f[1], m2ll, cut)) kink = kink_onward(s, path_obj, x.data(), f, it);
      // A path whose end the restarts and the search across the bends leave
      // short of the gradient test lies on a flat ridge (an item made steeper
      // ends a step with its asymptote still high, and -2 log L falls by
      // several points along the ridge at a gradient the usual small-change
      // stop takes for an end): tight runs go on while each gains, and the
      // bends are searched again from their end.
      if (!maximum && rising == 0.0 && stop_relative_gradient(path_obj, x.data()) > STOP_RELGRAD) {
        rising = lbfgsb_onward(s, path_obj, x.data(), f, it, nullptr, onward_aim::ridge).rising;
        kink = rising == 0.0 && !bends_seen_at_stop(s.model, x.data(), f[1], m2ll, cut)
                   ? kink_onward(s, path_obj, x.data(), f, it)
                   : kink_outcome{};
      }
      if (!finite_point(np, x.data(), f)) return end;
    }
    end.kept = true;
    end.x = std::move(x);
    end.fit[0] = f[0];
    end.fit[1] = f[1];
    end.iterations = it;
    end.rising = rising;
    end.kink = kink;
    return end;
  };
  const int n = static_cast<int>(paths.size());
  std::vector<other_path_end> ends(paths.size());
  const bool apart = n > 1 && !obj.uses_caches() &&
                     std::all_of(paths.begin(), paths.end(), [](const other_path& p) { return bool(p.on); });
  if (apart) {
    std::vector<std::vector<std::string>> lines(paths.size());
    run_blocks(n, [&](int i, int) {
      const std::size_t k = static_cast<std::size_t>(i);
      const console_hold hold(lines[k]);
      mml_objective own(s, obj.IY(), obj.DY());
      const auto& on = paths[k].on;
      ends[k] = end_of(own, [&](double* x, double* f, int& it) { return on(own, x, f, it); });
    });
    for (const std::vector<std::string>& path_lines : lines)
      for (const std::string& line : path_lines) con_write(line);
  } else {
    for (std::size_t k = 0; k < paths.size(); ++k) ends[k] = end_of(obj, paths[k].run);
  }
  // The screens whose end may decide what is kept, run with the run's own settings.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i].as_set || !ends[i].kept) continue;
    double without = cut;
    for (std::size_t k = 0; k < ends.size(); ++k)
      if (k != i && ends[k].kept) without = std::min(without, ends[k].fit[1]);
    if (ends[i].fit[1] < without + SCREEN_TIE) ends[i] = end_of(obj, paths[i].as_set);
    else ends[i].kept = false;
  }
  other_path_end best;
  double lowest = cut;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!ends[i].kept || !(ends[i].fit[1] < lowest)) continue;
    lowest = ends[i].fit[1];
    best = std::move(ends[i]);
    best.note = paths[i].name + " REACHED A HIGHER MAXIMUM, KEPT HERE";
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
  return scaled_starts(s, obj, x, steps, SHRINK_FACTORS, [](int item, double times) {
    return fmts("('L-BFGS-B FROM THE ESTIMATES WITH THE STEP OF ITEM',I4,I3,' TIMES AS FLAT')", item,
                static_cast<int>(std::lround(1.0 / times)));
  });
}

}  // namespace vt
