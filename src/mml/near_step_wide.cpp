// Items near a step on two or more traits (near_step_wide.h).
#include "mml/near_step_wide.h"

#include <algorithm>
#include <cmath>

#include "model/step_grid.h"
#include "model/irf.h"
#include "model/item_family.h"

namespace vt {

namespace {

// True when some line of the grid through the middle node, along one trait,
// has at most limit points where the parameters y (x doubled) move a category
// probability of item row r by more than STEEP_MOVE in its logarithm.
bool a_middle_line_moves_few(const IrtModel& m, int r, const double* x, const double* y, double mean, double sd,
                             int limit) {
  const int mid = (m.NQ + 1) / 2;
  double theta[MAXDIM], P[FAMILY_MAXK], P2[FAMILY_MAXK];
  for (int along = 0; along < m.D; ++along) {
    int moved = 0;
    for (int k = 1; k <= m.NQ && moved <= limit; ++k) {
      for (int d = 0; d < m.D; ++d) theta[d] = mean + sd * m.xq(d == along ? k : mid);
      const int K = std::min(pfuncall(m, r, x, theta, nullptr, P), FAMILY_MAXK);
      pfuncall(m, r, y, theta, nullptr, P2);
      for (int c = 0; c < K; ++c)
        if (!(std::fabs(std::log(P2[c] / P[c])) <= STEEP_MOVE)) {
          ++moved;
          break;
        }
    }
    if (moved <= limit) return true;
  }
  return false;
}

}  // namespace

bool near_step_wide(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                    step_walks* walks) {
  return near_step_within(m, r, x, at, mean, sd, NEAR_STEP_LINES_WIDE, walks);
}

bool near_step_within(const IrtModel& m, int r, const double* x, const std::vector<int>& at, double mean, double sd,
                      int lines, step_walks* walks) {
  if (m.NQ <= 0 || at.empty()) return false;
  if (m.D > 1) {
    std::vector<double> y(x, x + m.npar);
    for (const int k : at) y[static_cast<std::size_t>(k)] *= 2.0;
    if (!a_middle_line_moves_few(m, r, x, y.data(), mean, sd, lines)) return false;
  }
  const int limit = lines * (m.gridpts() / m.NQ);
  return grid_points_moved(m, r, x, at, mean, sd, limit, walks) <= limit;
}

}  // namespace vt
