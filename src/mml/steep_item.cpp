// Stops where an item's response function has become a step on the grid: the
// test of the ray along its steepening.
#include "mml/steep_item.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mml/stop_verdict.h"
#include "model/irt_model.h"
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

namespace {

// The grid points (1-based) of the grid of a group at (mean, sd) where
// doubling the parameters of item row r at the positions at moves a category
// probability by more than STEEP_MOVE in its logarithm, into pts when given;
// returns their count, or limit + 1 once there are more than limit. The walk
// is walks' (step_walk.h) when given, a walk of its own otherwise.
int moved_points(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                 int limit, std::vector<int>* pts, step_walks* walks) {
  step_walks own;
  return (walks != nullptr ? *walks : own).moved(m, r, x, at, mean, sd, limit, pts);
}

// Calls row(i, r, mean, sd) for every active item row r (item i) of every
// group of a one-level model, with its group's scale; row returns false to stop.
template <class Row>
void each_item_row(const IrtModel& m, const double* x, Row&& row) {
  for (int g = 1; g <= std::max(m.NG, 1); ++g) {
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, g, mean, sd);
    for (int i = 1; i <= m.NI; ++i) {
      const int r = (g - 1) * m.NI + i;
      if (r > MAXROW || !m.row_active(r)) continue;
      if (!row(i, r, mean, sd)) return;
    }
  }
}

}  // namespace

int grid_points_moved(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                      int limit, step_walks* walks) {
  return moved_points(m, r, x, at, mean, sd, limit, nullptr, walks);
}

bool steep_on_grid(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                   step_walks* walks) {
  if (at.empty() || m.NQ <= 0) return false;
  const int lines = m.gridpts() / m.NQ;
  return grid_points_moved(m, r, x, at, mean, sd, lines, walks) <= lines;
}

std::vector<std::pair<int, std::vector<int>>> rows_picked(const IrtModel& m, const double* x, const row_pick& pick) {
  std::vector<std::pair<int, std::vector<int>>> rows;
  each_item_row(m, x, [&](int i, int r, double mean, double sd) {
    std::vector<int> at = steep_positions(m, r);
    if (!at.empty() && pick(r, at, mean, sd) &&
        std::none_of(rows.begin(), rows.end(), [&](const auto& s) { return s.second == at; }))
      rows.emplace_back(i, std::move(at));
    return true;
  });
  return rows;
}

bool a_step_on_grid(const IrtModel& m, const double* x, step_walks* walks) {
  if (m.npar <= 0 || m.mlevel > 0 || m.ncov > 0 || m.bsord > 0) return false;
  bool found = false;
  each_item_row(m, x, [&](int, int r, double mean, double sd) {
    found = steep_on_grid(m, r, x, steep_positions(m, r), mean, sd, walks);
    return !found;
  });
  return found;
}

steep_outcome steep_item_test(mml_objective& obj, const double* x, step_walks* walks) {
  const IrtModel& m = obj.model();
  const int np = m.npar;
  if (np <= 0 || m.mlevel > 0 || m.ncov > 0) return {};
  // The rows that are steps, by their parameters (an item shared by groups once).
  const auto steps = rows_picked(m, x, [&](int r, const std::vector<int>& at, double mean, double sd) {
    return steep_on_grid(m, r, x, at, mean, sd, walks);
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

namespace {

// x with item row r steepened by the factor s about the trait point theta_p
// (its free parameters but the asymptote moved, slot_stretched), into y;
// false where its response function has no such steepening.
bool stretched(const IrtModel& m, int r, const double* x, double s, const double* theta_p, std::vector<double>& y) {
  y.assign(x, x + m.npar);
  for (int sl = 1; sl <= m.nslots; ++sl) {
    const int32_t c = m.code(r, sl);
    if (c <= 0 || c > m.npar || slot_role(m, r, sl) == ParamRole::asymptote) continue;
    double v = 0.0;
    if (!slot_stretched(m, r, sl, x, s, theta_p, v) || !std::isfinite(v)) return false;
    y[static_cast<std::size_t>(m.mapped(c) - 1)] = v;
  }
  return true;
}

}  // namespace

ridge_outcome ridge_test(mml_objective& obj, const double* x, step_walks* walks) {
  const IrtModel& m = obj.model();
  const int np = m.npar;
  ridge_outcome out;
  if (np <= 0 || m.mlevel > 0 || m.ncov > 0 || m.bsord > 0 || m.NQ <= 0) return out;
  const std::size_t n = static_cast<std::size_t>(np);
  const int limit = RIDGE_LINES * (m.gridpts() / m.NQ);
  double f0 = NAN;
  bool refused = false;
  std::vector<std::vector<double>> ray(STEEP_LAST);
  double theta[MAXDIM];
  each_item_row(m, x, [&](int i, int r, double mean, double sd) {
    const std::vector<int> at = steep_positions(m, r);
    std::vector<int> pts;
    if (at.empty() || moved_points(m, r, x, at, mean, sd, limit, &pts, walks) > limit) return true;
    // One ray per linear score of the pivots (the points of a line across
    // the item's dimensions give the same ray).
    std::vector<double> scores;
    const RowValues rv{m, r, x};
    for (const int k : pts) {
      grid_point(m, k, mean, sd, theta);
      const double tp = family_linear(m.item_type(i), rv, m.D, theta);
      if (std::find(scores.begin(), scores.end(), tp) != scores.end()) continue;
      scores.push_back(tp);
      if (std::isnan(f0)) {
        f0 = obj.evaluate({x, n});
        refused = obj.refused() || !std::isfinite(f0);
        if (refused) return false;
      }
      double least = HUGE_VAL;
      bool whole = true;
      for (int s = 1; s <= STEEP_LAST && whole; ++s) {
        std::vector<double>& q = ray[static_cast<std::size_t>(s - 1)];
        whole = stretched(m, r, x, std::ldexp(1.0, s), theta, q);
        if (!whole) break;
        const double f = obj.evaluate({q.data(), n});
        whole = !obj.refused() && std::isfinite(f);
        if (!whole) break;
        q.push_back(2.0 * (f0 - f));  // the fall, kept behind the point
        if (s > STEEP_LAST - STEEP_STRETCH) least = std::min(least, q.back());
      }
      if (!whole || !(least > RIDGE_GAIN) || least <= out.fall) continue;
      out.item = i;
      out.fall = least;
      for (const std::vector<double>& q : ray)
        if (q.back() >= least) {
          out.lowest.assign(q.begin(), q.begin() + np);
          break;
        }
    }
    return true;
  });
  return refused ? ridge_outcome{} : out;
}

ridge_onward_outcome ridge_onward(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter,
                                  step_walks* walks) {
  ridge_onward_outcome out;
  const int np = s.model.npar;
  if (np <= 0 || !finite_point(np, x, fout)) return out;
  for (int round = 0; round <= RIDGE_ROUNDS; ++round) {
    const ridge_outcome r = ridge_test(obj, x, walks);
    out.item = r.item;
    out.fall = r.fall;
    if (r.item == 0 || round == RIDGE_ROUNDS || r.lowest.size() != static_cast<std::size_t>(np)) return out;
    // From the lowest point, L-BFGS-B on to the maximum along the ridge.
    std::copy(r.lowest.begin(), r.lowest.end(), x);
    fout[1] = 2.0 * obj.evaluate({x, static_cast<std::size_t>(np)});
    out.moved = true;
    lbfgsb_onward(s, obj, x, fout, iter, nullptr, onward_aim::maximum);
    // A run that stopped on a small change short of the gradient test goes on with fresh pairs.
    lbfgsb_onward(s, obj, x, fout, iter, nullptr, onward_aim::gradient);
    // Where the restarts leave it short of the test, along the ridge the tight runs crawl.
    if (stop_relative_gradient(obj, x) > STOP_RELGRAD) lbfgsb_onward(s, obj, x, fout, iter, nullptr, onward_aim::ridge);
  }
  return out;
}

}  // namespace vt
