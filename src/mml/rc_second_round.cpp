// A second round of starts for a Ramsay-curve model (rc_second_round.h).
#include "mml/rc_second_round.h"

#include <algorithm>
#include <cmath>

#include "mml/lbfgsb.h"
#include "mml/rc_densities.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

// The grid is symmetric about 0, so reversing the density on the nodes
// reflects the trait.
bool symmetric_grid(const IrtModel& m) {
  const auto n = static_cast<std::size_t>(m.NQ);
  for (std::size_t k = 0; k < n; ++k)
    if (std::abs(m.XQ[k] + m.XQ[n - 1 - k]) > 1.0e-9 * std::max(1.0, std::abs(m.XQ[k]))) return false;
  return n >= 3;
}

// x (printed scale) moved to the scale of its density as estimated.
std::vector<double> on_density_scale(const IrtModel& m, const double* x) {
  std::vector<double> out(x, x + m.npar);
  double mean = 0.0, sd = 1.0;
  rc_meansd(m, out.data(), mean, sd);
  xdrcnorm_inverse(m, out.data(), mean, sd);
  return out;
}

double& coefficient(const IrtModel& m, std::vector<double>& x, int j) {
  return x[static_cast<std::size_t>(m.knots[static_cast<std::size_t>(j)] - 1)];
}

void run_from(const mml_setup& s, std::vector<double>& x, const iymat& IY, const dymat& DY, const char* who,
              const rc_keep_end& keep) {
  double f[2] = {0.0, 0.0};
  int iterations = 0;
  if (lbfgsb_from(s, x.data(), f, iterations, 0, s.opt.itenor, IY, DY).end != lbfgsb_end::refused)
    keep(x, f, iterations, who);
}

}  // namespace

bool rc_restart_applies(const IrtModel& m, const double* best) {
  if (m.bsord <= 0 || m.D != 1 || m.nknot <= 0 || m.NG != 1 || m.npar <= 0) return false;
  for (int j = 0; j < m.nknot; ++j) {
    const int32_t c = m.knots[static_cast<std::size_t>(j)];
    if (c < 1 || c > m.npar) return false;
  }
  for (int k = 0; k < m.npar; ++k)
    if (!std::isfinite(best[k])) return false;
  return true;
}

void rc_second_round(const mml_setup& s, const double* best, const iymat& IY, const dymat& DY,
                     const rc_keep_end& keep) {
  const IrtModel& m = s.model;
  if (!rc_restart_applies(m, best)) return;
  // The mirror image: the density reversed on the nodes, its closest
  // coefficients, and every free slope negated (thresholds and intercepts
  // stay: a(-t) + B = (-a)t + B).
  if (symmetric_grid(m)) {
    std::vector<double> dens(static_cast<std::size_t>(m.NQ));
    rcurve(m, best, m.NQ, m.XQ.data(), dens.data());
    std::reverse(dens.begin(), dens.end());
    const std::vector<double> cf = rc_coefficients_for(m, dens);
    if (static_cast<int>(cf.size()) == m.nknot) {
      std::vector<double> x = on_density_scale(m, best);
      xdrcnorm_inverse(m, x.data(), 0.0, -1.0);
      for (int j = 0; j < m.nknot; ++j) coefficient(m, x, j) = cf[static_cast<std::size_t>(j)];
      run_from(s, x, IY, DY, "L-BFGS-B FROM THE MIRROR IMAGE OF THE BEST END", keep);
    }
  }
  // The best end so far with its density moved along each coefficient, by
  // one step and by two (which of them leads onto a branch varies with the
  // data and with the digits of the end).
  const std::vector<double> base = on_density_scale(m, best);
  for (int j = 0; j < m.nknot; ++j)
    for (const double step : {RC_HOP_STEP, -RC_HOP_STEP, 2.0 * RC_HOP_STEP, -2.0 * RC_HOP_STEP}) {
      std::vector<double> x = base;
      coefficient(m, x, j) += step;
      run_from(s, x, IY, DY, "L-BFGS-B FROM THE BEST END WITH ITS DENSITY MOVED ALONG A COEFFICIENT", keep);
    }
}

}  // namespace vt
