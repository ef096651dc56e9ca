// A stop on a plateau of the probability floor: the share of the observed
// responses on the floor, and the paths off the plateau along the free
// parameters (a coordinate probe of the floored likelihood at steps growing
// by a factor of about 3).
#include "mml/floor_plateau.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/fmt.h"
#include "data/case_matrix.h"
#include "model/irf.h"
#include "model/likelihood.h"
#include "model/param_domain.h"

namespace vt {
namespace {

// Steps of a path, in units of the parameter's size (at least PROBE_UNIT).
constexpr double PROBE_STEPS[] = {0.01, 0.03, 0.1, 0.3, 1.0, 3.0};
constexpr double PROBE_UNIT = 0.1;
// How far above the stop -2 log L may rise along a path and still count as
// level: a plateau's last responses off the floor move it by less, a
// maximum's curvature by more within the first steps.
constexpr double PROBE_LEVEL = 0.001;

// Whether x lies in the model's domain: an optimiser vector exists for it and
// each of its entries is in its range (ordered thresholds in order, variances
// and asymptotes inside their bounds).
bool in_domain(const param_domain& dom, const double* x, int np, std::vector<double>& xs) {
  xs.assign(static_cast<std::size_t>(np), 0.0);
  if (!dom.to_optimiser(x, xs.data())) return false;
  for (int k = 0; k < np; ++k) {
    const role_range r = dom.range(k);
    const double v = xs[static_cast<std::size_t>(k)];
    if (!std::isfinite(v)) return false;
    if ((r.nbd == 1 || r.nbd == 2) && v < r.low) return false;
    if ((r.nbd == 2 || r.nbd == 3) && v > r.high) return false;
  }
  return true;
}

}  // namespace

double floor_share(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY, double below) {
  if (m.D != 1 || m.mlevel != 0 || m.bsord != 0 || m.NQ <= 0) return 0.0;
  const int NI = m.NI, NQ = m.NQ;
  double on = 0.0, all = 0.0;
  double P[FAMILY_MAXK];
  std::vector<double> v(static_cast<std::size_t>(std::max(m.ncov, 1)), 0.0);
  const bool cov = m.ncov > 0 && DY.cols >= m.ncont + m.ncov;
  // Without covariates the probabilities depend on the item and the node
  // alone: the grid weight on which category y of item i is on the floor is
  // summed once per group, at low[(i - 1) * FAMILY_MAXK + y], and a response
  // adds it by a look-up (the grid's whole weight to the responses' sum).
  std::vector<double> low(cov ? 0 : static_cast<std::size_t>(NI) * FAMILY_MAXK);
  double grid = 0.0;
  for (int q = 1; q <= NQ; ++q) grid += m.wq(q);
  for (int g = 1; g <= m.NG; ++g) {
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, g, mean, sd);
    int p0 = 1, np = IY.rows;
    if (m.NG > 1) group_block(m, IY, g, p0, np);
    // The most floor weight of any category of an item's own (the bound of
    // one group's share where no response is coded past its item's categories).
    double most = 0.0;
    bool past = false;
    for (int i = 1; !cov && i <= NI; ++i) {
      const int j = (g - 1) * NI + i;
      double* const li = low.data() + static_cast<std::size_t>(i - 1) * FAMILY_MAXK;
      std::fill(li, li + FAMILY_MAXK, 0.0);
      if (!m.row_active(j)) continue;
      int K = FAMILY_MAXK;
      for (int q = 1; q <= NQ; ++q) {
        const double th = mean + sd * m.xq(q);
        K = std::min(pfuncall(m, j, x, &th, nullptr, P), FAMILY_MAXK);
        for (int y = 0; y < FAMILY_MAXK; ++y)
          if (y >= K || P[y] <= PFLOOR) li[y] += m.wq(q);
      }
      most = std::max(most, *std::max_element(li, li + std::max(K, 1)));
      if (m.NG == 1 && below > 0.0 && most < below * grid && !past && np > 0) {
        // Codes from K up to the missing ones, one branch-free sweep.
        const std::int32_t* y = &IY(p0, i);
        const std::uint32_t from = static_cast<std::uint32_t>(K);
        const std::uint32_t span = static_cast<std::uint32_t>(MISSING_AT) - from;
        int n = 0;
        for (int p = 0; p < np; ++p) n += static_cast<std::uint32_t>(y[p]) - from < span ? 1 : 0;
        past = n > 0;
      }
    }
    // One group whose every response lies on a category of its item, each
    // of which is on the floor over less than below of the grid's weight: the
    // share is below that, and no count is needed.
    if (!cov && m.NG == 1 && below > 0.0 && most < below * grid && !past) return most / grid;
    if (!cov) {
      // Each item's responses counted by category in one sweep of its
      // column (exact integer sums), then weighed by the category's floor
      // weight.
      std::int64_t count[FAMILY_MAXK + 1];
      const std::int32_t* w = np > 0 ? &IY(p0, NI + 1) : nullptr;
      for (int i = 1; i <= NI && np > 0; ++i) {
        if (!m.row_active((g - 1) * NI + i)) continue;
        const std::int32_t* y = &IY(p0, i);
        std::fill(count, count + FAMILY_MAXK + 1, 0);
        for (int p = 0; p < np; ++p)
          if (w[p] > 0 && y[p] >= 0 && y[p] < MISSING_AT) count[std::min<std::int32_t>(y[p], FAMILY_MAXK)] += w[p];
        const double* li = low.data() + static_cast<std::size_t>(i - 1) * FAMILY_MAXK;
        for (int c = 0; c <= FAMILY_MAXK; ++c) {
          const double n = static_cast<double>(count[c]);
          all += n * grid;
          on += n * (c == FAMILY_MAXK ? grid : li[c]);
        }
      }
      continue;
    }
    for (int p = p0; p < p0 + np; ++p) {
      const double w = IY(p, NI + 1);
      if (!(w > 0.0)) continue;
      for (int k = 0; cov && k < m.ncov; ++k) v[static_cast<std::size_t>(k)] = DY(p, m.ncont + 1 + k);
      for (int i = 1; i <= NI; ++i) {
        const int j = (g - 1) * NI + i, y = IY(p, i);
        if (!m.row_active(j) || y < 0 || y >= MISSING_AT) continue;
        for (int q = 1; q <= NQ; ++q) {
          bool floor = y >= FAMILY_MAXK;
          if (!floor) {
            const double th = mean + sd * m.xq(q);
            const int K = pfuncall(m, j, x, &th, v.data(), P);
            floor = y >= K || P[y] <= PFLOOR;
          }
          const double wq = w * m.wq(q);
          all += wq;
          if (floor) on += wq;
        }
      }
    }
  }
  return all > 0.0 ? on / all : 0.0;
}

bool plateau_possible(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY, step_walks* walks) {
  return floor_share(m, x, IY, DY, PLATEAU_SHARE) >= PLATEAU_SHARE || a_step_on_grid(m, x, walks);
}

plateau_probe probe_plateau(mml_objective& obj, const double* x, double m2ll, step_walks* walks) {
  const IrtModel& m = obj.model();
  const int np = m.npar;
  plateau_probe best;
  if (np <= 0 || !std::isfinite(m2ll) || !plateau_possible(m, x, obj.IY(), obj.DY(), walks)) return best;
  std::vector<double> p(x, x + np), xs;
  for (int k = 0; k < np; ++k) {
    const double unit = std::max(PROBE_UNIT, std::fabs(x[k]));
    for (const double dir : {1.0, -1.0}) {
      double last = m2ll;
      for (const double t : PROBE_STEPS) {
        p[static_cast<std::size_t>(k)] = x[k] + dir * t * unit;
        if (!in_domain(obj.domain(), p.data(), np, xs)) break;
        const double ft = 2.0 * obj.evaluate(p);
        if (obj.refused() || !std::isfinite(ft) || ft > m2ll + PROBE_LEVEL) break;  // it turns up: no path here
        last = std::min(last, ft);
      }
      p[static_cast<std::size_t>(k)] = x[k];
      const double fall = m2ll - last;
      if (fall > best.fall) {
        best.fall = fall;
        best.param = k + 1;
      }
    }
  }
  obj.evaluate(std::span<const double>(x, static_cast<std::size_t>(np)));  // the caches back at the stop
  return best;
}

std::optional<std::string> floor_plateau_reason(const plateau_probe& probe) {
  if (!probe.off()) return std::nullopt;
  return fmts("('-2 LOG L FALLS BY',F10.3,' ALONG PARAMETER',I4,' OFF A PLATEAU OF THE PROBABILITY FLOOR: NOT A "
              "MAXIMUM')", probe.fall, probe.param);
}

}  // namespace vt
