#include "mml/rc_flat_check.h"

#include <cmath>
#include <vector>

#include "core/fmt.h"
#include "mml/hessian.h"
#include "mml/lbfgsb.h"
#include "mml/stop_verdict.h"

namespace vt {
namespace {

// Whether the profile over the coefficient of dir stays above the stop own
// (the likelihood's values, -2 log L m2ll there) on both sides.
bool profile_holds(mml_objective& obj, const std::vector<double>& own, double m2ll, const rc_flat_direction& dir,
                   int budget) {
  if (!dir.profile) return false;
  std::vector<double> y(own.size());
  for (const double way : {1.0, -1.0})
    for (const double t : RC_PROFILE_STEPS) {
      for (std::size_t i = 0; i < y.size(); ++i) y[i] = own[i] + way * t * dir.d[i];
      const double rise = lbfgsb_profile_point(obj, y.data(), dir.p - 1, budget) - m2ll;
      if (!(rise > -RC_PROFILE_FALL)) return false;
    }
  return true;
}

}  // namespace

std::optional<std::string> rc_rising_reason(mml_objective& obj, const double* x, int budget) {
  const IrtModel& m = obj.model();
  std::vector<rc_flat_direction> dirs;
  const std::vector<int> flat = rc_flat_at(m, x, obj.IY(), obj.DY(), &dirs);
  if (flat.empty()) return std::nullopt;
  const std::vector<double> own = likelihood_values(m, x);
  const double m2ll = 2.0 * obj.evaluate({own.data(), own.size()});
  auto reason = [&](int p) {
    // The listing names the coefficient by its own number, not the parameter's.
    return fmts("('THE LIKELIHOOD IS FLAT OR STILL RISING ALONG DENSITY COEFFICIENT',I5,': NOT A MAXIMUM')",
                rc_coefficient_of(m, p));
  };
  if (obj.refused() || !std::isfinite(m2ll)) return reason(flat.front());
  for (const int p : flat) {
    bool up = false;
    for (const rc_flat_direction& dir : dirs)
      if (dir.p == p) up = profile_holds(obj, own, m2ll, dir, budget);
    if (!up) return reason(p);
  }
  return std::nullopt;
}

}  // namespace vt
