// The scoring finish of a path from the common start (see path_finish.h).
#include "mml/path_finish.h"

#include <algorithm>

namespace vt {

path_finish::path_finish(mml_objective& obj) : obj_(obj) { memory_.reach = FINISH_FALL; }

bool path_finish::at(const double* x, double m2ll) {
  if (held_ || off_ || !std::isfinite(m2ll)) return held_;
  const double before = before_;
  before_ = m2ll;
  if (!(before - m2ll < FINISH_CRAWL) || !(m2ll < wait_below_)) return false;
  const int np = obj_.model().npar;
  std::vector<double> xf(x, x + np);
  double f[2] = {m2ll, m2ll};
  ++trials_;
  const scoring_result r = fisher_scoring(obj_, xf.data(), f, FINISH_STEPS, SCORING_RELGRAD, 0.0, &memory_);
  if (!r.applies) {
    off_ = true;
    return false;
  }
  if (r.far) {
    // The maximum lies below where the steps stopped, f[1]: ask again once
    // the path stands within FINISH_FALL of that.
    wait_below_ = f[1] + FINISH_FALL;
    return false;
  }
  const bool finite =
      std::isfinite(f[1]) && std::all_of(xf.begin(), xf.end(), [](double v) { return std::isfinite(v); });
  if (!r.refused && r.converged && finite && f[1] <= m2ll && m2ll - f[1] <= FINISH_FALL) {
    held_ = true;
    x_ = std::move(xf);
    fit_[0] = f[0];
    fit_[1] = f[1];
    steps_ = r.iterations;
    return true;
  }
  // A trial that reached a maximum further below waits until the path is
  // within FINISH_FALL of it; one that did not, until the path has fallen
  // FINISH_FALL further.
  wait_below_ = r.converged && finite && !r.refused ? std::min(f[1] + FINISH_FALL, m2ll - FINISH_FALL)
                                                    : m2ll - FINISH_FALL;
  return false;
}

void path_finish::take(double* x, double* fit, int& iterations) const {
  if (!held_) return;
  std::copy(x_.begin(), x_.end(), x);
  fit[0] = fit_[0];
  fit[1] = fit_[1];
  iterations += steps_;
}

}  // namespace vt
