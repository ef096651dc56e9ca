// The further starts of a Ramsay-curve model at the end of its estimation
// (rc_starts.h).
#include "mml/rc_starts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mml/em_general.h"
#include "mml/lbfgsb.h"
#include "mml/psqp_est.h"
#include "mml/rc_limits.h"
#include "mml/rc_ray_starts.h"
#include "mml/rc_second_round.h"
#include "mml/rc_densities.h"
#include "mml/start_rule.h"
#include "model/feature_table.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

// How far the axis starts of a Ramsay curve's density lie from the flat
// density along one coefficient: on some skewed traits only such a start
// leads to the highest maximum.
constexpr double RC_AXIS_STEP = 5.0;

// A start of the density: its coefficients, and whether the normal fit's
// items go to the scale of that density first.
struct density_start {
  std::vector<double> cf;
  bool on_its_scale;
};

// The starts of the density from the normal fit xn (normal: the model with
// a normal density).
std::vector<density_start> density_starts(const IrtModel& m, const IrtModel& normal, const std::vector<double>& xn,
                                          const iymat& IY) {
  // The starts of the density, each of which reaches the highest maximum on
  // some data where the others do not: the coefficients closest to the normal
  // density; coefficients 0 (a flat density) with the normal fit's items as
  // they are and with them on the scale of the flat density (its mean and
  // s.d. on the grid, so that the start's printed items are the normal
  // fit's); the coefficients closest to a smoothed density of the normal
  // fit's EAP estimates, which is on the standardised scale already; those
  // closest to a trait skewed to either side; and the flat density moved by
  // RC_AXIS_STEP up and down along each coefficient in turn.
  std::vector<double> phi(static_cast<std::size_t>(m.NQ));
  for (int k = 0; k < m.NQ; ++k) phi[static_cast<std::size_t>(k)] = std::exp(-0.5 * m.XQ[static_cast<std::size_t>(k)] * m.XQ[static_cast<std::size_t>(k)]);
  const std::vector<double> flat(static_cast<std::size_t>(m.nknot), 0.0);
  std::vector<density_start> starts = {{rc_coefficients_for(m, phi), false},
                                       {flat, false},
                                       {flat, true},
                                       {rc_coefficients_for(m, rc_eap_density(normal, xn.data(), IY)), false}};
  for (const std::vector<double>& skewed : rc_skewed_densities(m)) starts.push_back({rc_coefficients_for(m, skewed), false});
  for (int j = 0; j < m.nknot; ++j)
    for (const double step : {RC_AXIS_STEP, -RC_AXIS_STEP}) {
      std::vector<double> cf = flat;
      cf[static_cast<std::size_t>(j)] = step;
      starts.push_back({std::move(cf), false});
    }
  return starts;
}

// The best end of the starts, kept apart from the optimiser's own end until
// the last comparison, so that which starts run (those of the second round,
// the limits and the rays go from the best end so far) does not depend on the
// optimiser the run chose.
struct best_end {
  std::vector<double> x;  // on the printed scale
  double fit[2] = {0.0, HUGE_VAL};
  int iterations = 0;
  const char* who = nullptr;
};

// The paths of L-BFGS-B, UNCMIN, the EM and PSQP from the common start (keep:
// as rc_best_of_starts's).
void common_start_ends(estimation& e, path_runs& runs, const rc_keep_end& keep) {
  const IrtModel& m = e.s.model;
  const mml_setup& s = e.s;
  const int np = m.npar;
  // The paths of L-BFGS-B and UNCMIN from the common start, whatever the
  // run's own optimiser: on some data each reaches a higher maximum than
  // every start above, the other optimiser and the EM. UNCMIN's messages stay
  // off the listing, and it takes the analytic gradient whatever GRADIENT=
  // says: by forward differences each of its gradients cost a likelihood
  // pass per parameter (a sixth of a whole run on a graded model of 3,000
  // cases); nor is that gradient compared with differences at the start.
  // Where L-BFGS-B was the run's own optimiser its path is this one: its end
  // is taken as it was.
  {
    const other_path p = runs.once(start_path_key(optimiser_name(Optimizer::lbfgsb), false, s.opt), np,
                                   {"L-BFGS-B FROM THE START OF EVERY OPTIMISER", [&](double* x, double* f, int& it) {
                                      return lbfgsb(s, e.obj, x, f, it).end != lbfgsb_end::refused;
                                    }});
    std::vector<double> x(static_cast<std::size_t>(np));
    double f[2] = {0.0, 0.0};
    int more = 0;
    if (p.run(x.data(), f, more)) keep(x, f, more, "L-BFGS-B FROM THE START OF EVERY OPTIMISER");
  }
  const mml_setup quiet{m, s.opt, s.x0, [](std::string_view) {}, s.cov_f, s.cov_g};
  {
    std::vector<double> xs(static_cast<std::size_t>(np)), x(xs.size());
    mml_start(quiet, e.obj.domain(), xs.data(), x.data());
    double f[2] = {0.0, 0.0};
    int more = 0;
    mml_options analytic = s.opt;
    analytic.igradn = 1;
    analytic.check_gradient = false;
    const mml_setup exact{m, analytic, s.x0, quiet.listing, s.cov_f, s.cov_g};
    if (uncmin_path(exact, e.obj, xs, x.data(), f, more)) keep(x, f, more, "UNCMIN FROM THE START OF EVERY OPTIMISER");
  }
  // The EM moves the items and the density in turn: on some two-humped traits
  // its first cycles alone lead to the highest maximum (on a flat stretch of a
  // coefficient), which every whole-vector path passes by. On some skewed
  // traits PSQP's path alone reaches it.
  if (!has_equalities(m) && !em_general_refusal(m)) {
    mml_options few = s.opt;
    few.itenor = std::min(s.opt.itenor, RC_EM_CYCLES);
    const mml_setup brief{m, few, s.x0, quiet.listing, s.cov_f, s.cov_g};
    std::vector<double> xs(static_cast<std::size_t>(np)), x(xs.size());
    mml_start(brief, e.obj.domain(), xs.data(), x.data());
    double f[2] = {0.0, 0.0};
    int cycles = 0, more = 0;
    em_general(brief, x.data(), f, cycles, e.obj.IY(), e.obj.DY());
    if (lbfgsb_from(s, x.data(), f, more, cycles, s.opt.itenor - cycles, e.obj.IY(), e.obj.DY()).end !=
        lbfgsb_end::refused)
      keep(x, f, cycles + more, "EM CYCLES AND L-BFGS-B FROM THE START OF EVERY OPTIMISER");
  }
  if (e.psqp != nullptr) {
    std::vector<double> x(static_cast<std::size_t>(np));
    double f[2] = {0.0, 0.0};
    const psqp_outcome r = e.psqp(quiet, e.obj, x.data(), f, nullptr);
    keep(x, f, r.iterations, "PSQP FROM THE START OF EVERY OPTIMISER");
  }
}

}  // namespace

// A Ramsay-curve model's likelihood has more than one maximum along its
// density coefficients, and an optimiser may follow a ridge where one of them
// grows without end. Besides the optimiser's own end, L-BFGS-B starts from the
// normal fit (the items estimated with a normal density) with the density
// starts below; then, from the common start, the paths of L-BFGS-B, UNCMIN,
// PSQP and RC_EM_CYCLES EM cycles followed by L-BFGS-B; then a second round
// from the best end of these (rc_second_round), the starts towards the
// density's few-node limits (rc_limits.h); last, the ends of all of them whose
// density lies on a few nodes with its coefficients scaled (rc_ray_starts).
// Which of these starts reach the highest maximum turns on the last digits of
// the ends they leave from, so none of them leaves from the optimiser's own
// end and every optimiser's run takes the same starts: the optimiser's own end
// only competes with the best of them at last (the best-path rule of the
// end's search row, with a margin of RC_KEEP_GAIN).
rc_start_end rc_best_of_starts(estimation& e, path_runs& runs) {
  const IrtModel& m = e.s.model;
  const mml_setup& s = e.s;
  if (!rc_starts_apply(m, e.x)) return {};
  const int np = m.npar;
  // The normal fit: the same model with a normal density (the coefficients stay at their start).
  IrtModel normal = m;
  normal.bsord = 0;
  const mml_setup sn{normal, s.opt, s.x0, s.listing, s.cov_f, s.cov_g};
  std::vector<double> xn(static_cast<std::size_t>(np));
  double fn[2] = {0.0, 0.0};
  int itn = 0;
  if (lbfgsb(sn, xn.data(), fn, itn, e.obj.IY(), e.obj.DY()).end == lbfgsb_end::refused) return {};
  const std::vector<density_start> starts = density_starts(m, normal, xn, e.obj.IY());
  best_end best;
  rc_collapsed_ends collapsed(m);
  // A start's end kept when it is higher than the best so far (x on the scale
  // of the density as estimated; iterations those of the run that reached it).
  auto keep = [&](std::vector<double>& x, const double* f, int iterations, const char* who) {
    collapsed.note(x, f[1]);
    if (!std::isfinite(f[1]) || !(f[1] < best.fit[1] - RC_KEEP_GAIN)) return;
    for (const double v : x)
      if (!std::isfinite(v)) return;
    best.x = x;
    rc_standardise(m, best.x.data());
    best.fit[0] = f[0];
    best.fit[1] = f[1];
    best.iterations = iterations;
    best.who = who;
  };
  for (const density_start& start : starts) {
    const std::vector<double>& cf = start.cf;
    if (static_cast<int>(cf.size()) != m.nknot) continue;
    std::vector<double> x = xn;
    for (int j = 0; j < m.nknot; ++j) {
      const int32_t c = m.knots[static_cast<std::size_t>(j)];
      if (c > 0 && c <= np) x[static_cast<std::size_t>(c - 1)] = cf[static_cast<std::size_t>(j)];
    }
    if (start.on_its_scale) {
      double mean = 0.0, sd = 1.0;
      rc_meansd(m, x.data(), mean, sd);
      xdrcnorm_inverse(m, x.data(), mean, sd);
    }
    double f[2] = {0.0, 0.0};
    int more = 0;
    if (lbfgsb_from(s, x.data(), f, more, 0, s.opt.itenor, e.obj.IY(), e.obj.DY()).end != lbfgsb_end::refused)
      keep(x, f, more, "L-BFGS-B FROM ANOTHER START OF THE DENSITY");
  }
  common_start_ends(e, runs, keep);
  if (best.x.empty()) return {};
  const best_end first = best;
  rc_second_round(s, best.x.data(), e.obj.IY(), e.obj.DY(), keep);
  // A maximum may lie below the likelihood close to a limit where the density
  // sits on a few nodes: starts there from the best end (moved towards each
  // limit), also where that end is flat along a coefficient (a lower flat
  // maximum may lie beside a higher one on another face), and from the best
  // end of the first starts when the second round moved away from it (its
  // best end may have a coefficient run off, from where no limit start leads
  // anywhere); and, where the best end would say CONVERGED, from the normal
  // fit (the density placed on each limit's nodes).
  const std::vector<rc_facet> facets = rc_start_facets(m);
  const best_end second = best;
  rc_limit_starts(s, facets, second.x.data(), second.fit[1], e.obj.IY(), e.obj.DY(), keep);
  if (std::abs(first.fit[1] - second.fit[1]) > RC_RAY_SAME)
    rc_limit_starts(s, facets, first.x.data(), best.fit[1], e.obj.IY(), e.obj.DY(), keep);
  if (rc_flat_at(m, second.x.data(), e.obj.IY(), e.obj.DY()).empty())
    rc_facet_starts(s, facets, xn, best.fit[1], e.obj.IY(), e.obj.DY(), keep);
  // From the lowest ends whose density lies on a few nodes, the coefficients
  // scaled: a run there may stop on a plateau past a flat maximum, or short of it.
  rc_ray_starts(s, collapsed, e.obj.IY(), e.obj.DY(), keep);
  rc_start_end end;
  end.found = true;
  end.x = std::move(best.x);
  end.fit[0] = best.fit[0];
  end.fit[1] = best.fit[1];
  end.iterations = best.iterations;
  end.who = best.who;
  return end;
}

bool rc_starts_apply(const IrtModel& m, const double* x) {
  if (m.bsord <= 0 || m.D != 1 || m.nknot <= 0 || m.NG != 1 || m.npar <= 0) return false;
  for (int k = 0; k < m.npar; ++k)
    if (!std::isfinite(x[k])) return false;
  return true;
}

}  // namespace vt
