// Which item is a step on the grid (step_grid.h).
#include "model/step_grid.h"

#include <algorithm>
#include <cmath>

#include "model/irf.h"
#include "model/param.h"
#include "model/param_domain.h"
#include "model/item_family.h"
#include "model/quadwalk.h"

namespace vt {

// Counts, for an item row, the grid points where doubling its free parameters other than the
// asymptote shifts a category's log probability, and builds the step test and the row selection on
// that machinery. steep_positions supplies the positions, moved walks the grid with them, and
// steep_on_grid compares the count with its limit. A step_walks passed from question to question
// lets a later walk resume. Its key is the model's address and x only, so at, mean and sd must
// stay the same for a row between calls.
int step_walks::moved(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                      int limit, std::vector<int>* pts) {
  const std::size_t np = static_cast<std::size_t>(std::max(m.npar, 0));
  if (model_ != &m || x_.size() != np || !std::equal(x_.begin(), x_.end(), x)) {
    model_ = &m;
    x_.assign(x, x + np);
    rows_.clear();
  }
  if (r < 1) return 0;
  if (rows_.size() < static_cast<std::size_t>(r)) rows_.resize(static_cast<std::size_t>(r));
  row_walk& w = rows_[static_cast<std::size_t>(r - 1)];
  const int points = m.gridpts();
  // With limit 2 the walk halts once a third moved point is stored; a later call with limit 5
  // resumes at the following grid point.
  if (w.next <= points && static_cast<int>(w.pts.size()) <= limit) {
    y_.assign(x, x + np);
    // Positions must be distinct: a repeated one would be scaled by 4.
    for (const int k : at) y_[static_cast<std::size_t>(k)] *= 2.0;
    double theta[MAXDIM], P[FAMILY_MAXK], P2[FAMILY_MAXK];
    for (; w.next <= points && static_cast<int>(w.pts.size()) <= limit; ++w.next) {
      grid_point(m, w.next, mean, sd, theta);
      const int K = std::min(pfuncall(m, r, x, theta, nullptr, P), FAMILY_MAXK);
      pfuncall(m, r, y_.data(), theta, nullptr, P2);
      // One moved category settles the point, so it is stored once; the negated test also counts a
      // NaN as moved.
      for (int c = 0; c < K; ++c)
        if (!(std::fabs(std::log(P2[c] / P[c])) <= STEEP_MOVE)) {
          w.pts.push_back(w.next);
          break;
        }
    }
  }
  const int count = static_cast<int>(w.pts.size());
  // An earlier, higher limit may have left more points: 5 held with limit 2 returns 3 and leaves
  // pts untouched.
  if (count > limit) return limit + 1;
  if (pts != nullptr) pts->insert(pts->end(), w.pts.begin(), w.pts.end());
  return count;
}


std::vector<int> steep_positions(const IrtModel& m, int r) {
  std::vector<int> at;
  for (int s = 1; s <= m.nslots; ++s) {
    const int32_t c = m.code(r, s);
    if (c <= 0 || c > m.npar || slot_role(m, r, s) == ParamRole::asymptote) continue;
    at.push_back(m.mapped(c) - 1);
  }
  // Slots mapped to one parameter collapse here, and the sorted order lets rows_picked compare
  // rows by equality.
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

int moved_points(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                 int limit, std::vector<int>* pts, step_walks* walks) {
  step_walks own;
  return (walks != nullptr ? *walks : own).moved(m, r, x, at, mean, sd, limit, pts);
}

int grid_points_moved(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                      int limit, step_walks* walks) {
  return moved_points(m, r, x, at, mean, sd, limit, nullptr, walks);
}

bool steep_on_grid(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                   step_walks* walks) {
  if (at.empty() || m.NQ <= 0) return false;
  // For example, 225 points with NQ 15 give 15 lines, so a 16th moved point ends the walk with
  // false.
  const int lines = m.gridpts() / m.NQ;
  return grid_points_moved(m, r, x, at, mean, sd, lines, walks) <= lines;
}

std::vector<std::pair<int, std::vector<int>>> rows_picked(const IrtModel& m, const double* x, const row_pick& pick) {
  std::vector<std::pair<int, std::vector<int>>> rows;
  each_item_row(m, x, [&](int i, int r, double mean, double sd) {
    std::vector<int> at = steep_positions(m, r);
    // pick runs before the duplicate check, so it also sees repeated rows; the first one picked is
    // kept.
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
    // Overwriting found loses nothing, since the first true ends the loop.
    found = steep_on_grid(m, r, x, steep_positions(m, r), mean, sd, walks);
    return !found;
  });
  return found;
}

}  // namespace vt
