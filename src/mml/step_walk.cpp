// The grid walk of an estimation's end that asks at which grid points
// doubling an item moves its probabilities (step_walk.h).
#include "mml/step_walk.h"

#include <algorithm>
#include <cmath>

#include "mml/steep_item.h"
#include "model/irf.h"
#include "model/item_family.h"
#include "model/quadwalk.h"

namespace vt {

// The kept walk is keyed by the model's address, the values of x and r alone, so at, mean and sd
// must be the same in each call for that row at one point.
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
  if (w.next <= points && static_cast<int>(w.pts.size()) <= limit) {
    y_.assign(x, x + np);
    for (const int k : at) y_[static_cast<std::size_t>(k)] *= 2.0;
    double theta[MAXDIM], P[FAMILY_MAXK], P2[FAMILY_MAXK];
    // The walk halts at limit + 1 moved points with next already past the last one tested. After
    // limit 4 stopped it at 5 points, limit 8 resumes from next and limit 2 skips the loop.
    for (; w.next <= points && static_cast<int>(w.pts.size()) <= limit; ++w.next) {
      grid_point(m, w.next, mean, sd, theta);
      const int K = std::min(pfuncall(m, r, x, theta, nullptr, P), FAMILY_MAXK);
      pfuncall(m, r, y_.data(), theta, nullptr, P2);
      // The negated test also counts a NaN log ratio, as from 0/0, as a move.
      for (int c = 0; c < K; ++c)
        if (!(std::fabs(std::log(P2[c] / P[c])) <= STEEP_MOVE)) {
          w.pts.push_back(w.next);
          break;
        }
    }
  }
  const int count = static_cast<int>(w.pts.size());
  // An earlier, higher limit may have left more than limit + 1 points, so the count is capped and
  // pts stays untouched.
  if (count > limit) return limit + 1;
  if (pts != nullptr) pts->insert(pts->end(), w.pts.begin(), w.pts.end());
  return count;
}

}  // namespace vt
