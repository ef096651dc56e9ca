// Stops where an item's response function has become a step on the grid: the
// test of the ray along its steepening.
#include "mml/steep_item.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mml/second_order.h"
#include "mml/stop_verdict.h"
#include "model/irt_model.h"
#include "model/irf.h"
#include "model/item_family.h"
#include "model/likelihood.h"
#include "model/param_domain.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

// x with the entries at the positions at multiplied by s, into y.
void scaled(const double* x, int np, const std::vector<int>& at, double s, std::vector<double>& y) {
  y.assign(x, x + np);
  for (const int k : at) y[static_cast<std::size_t>(k)] *= s;
}

}  // namespace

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
