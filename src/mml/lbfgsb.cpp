// Whole-vector L-BFGS-B estimation of the marginal-maximum-likelihood model.
#include "mml/lbfgsb.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <utility>

#include "core/units.h"
#include "model/param_domain.h"
#include "numeric/lbfgsb_run.h"
#include "mml/progress.h"
#include "mml/stop_verdict.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

// The minimisation itself from the optimiser vector xs, bounds and settings in
// run: evaluations, the "Iteration:" console lines (numbered from iter0 + 1),
// the model vector of the final iterate into x. iter counts this run's
// iterations, at most maxit.
lbfgsb_result minimise(mml_objective& obj, lbfgsb_run& run, std::vector<double>& xs, double* x, double* fout,
                       int& iter, int iter0, int maxit, bool show = true) {
  const IrtModel& model = obj.model();
  const int np = model.npar;
  lbfgsb_result res;
  std::vector<double> gs(static_cast<std::size_t>(np));

  // The caches of the multiple-group and multidimensional forms, sized by the model.
  const int Q = model.gridpts();
  switch (obj.shape_caches()) {
    case 1:
      draw("error: couldn't allocate memory for farray: " + std::to_string(Q));
      vt_stop();
    case 2:
      draw("error: couldn't allocate memory for garray: " + std::to_string(Q));
      vt_stop();
    default: break;
  }
  mapped_objective mapped(obj, x);
  const param_domain& dom = obj.domain();

  double f = 0.0;
  iter = 0;
  if (np == 0) {
    // Nothing is free: the fit of the fixed model, without the optimiser.
    mapped.evaluate(xs, f, gs.data());
    res.end = mapped.refused ? lbfgsb_end::refused : lbfgsb_end::done;
    fout[0] = fout[1] = 2.0 * f;
    return res;
  }
  run.start();
  for (;;) {
    ++iter;
    run.step(xs.data(), f, gs.data());
    while (run.wants_fg()) {
      mapped.evaluate(xs, f, gs.data());
      if (mapped.refused) break;
      run.step(xs.data(), f, gs.data());
    }
    if (mapped.refused) break;
    if (show) progress_line(iter0 + iter, 2.0 * f);
    if (!run.new_x() || iter >= maxit) break;
    fout[0] = 2.0 * f;
  }
  res.task = run.task();
  if (mapped.refused) {
    res.end = lbfgsb_end::refused;
    fout[1] = 2.0 * f;
    return res;
  }
  if (run.failed()) res.end = lbfgsb_end::failed;
  // The estimates are those of the iterate the library returns (after a failed line
  // search it puts back the last accepted point, whose f it reports).
  dom.to_model(xs.data(), x);
  fout[1] = 2.0 * f;

  return res;
}

// Settings of the optimiser for the model: a Ramsay-curve density moves far
// along flat directions (coefficients of 50 and more, traded against the
// items), where five correction pairs and the usual relative-reduction stop
// end the run several points of -2 log L short of the maximum.
lbfgsb_run run_for(const IrtModel& model) {
  if (model.bsord > 0) return lbfgsb_run(model.npar, RC_LBFGSB_PAIRS, RC_LBFGSB_FACTR);
  return lbfgsb_run(model.npar);
}

}  // namespace

lbfgsb_result lbfgsb(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter) {
  const IrtModel& model = s.model;
  const int np = model.npar;
  lbfgsb_run run = run_for(model);
  obj.domain().bounds(run.nbd, run.l, run.u);
  std::vector<double> xs(static_cast<std::size_t>(np));
  mml_start(s, obj.domain(), xs.data(), x);
  lbfgsb_result res = minimise(obj, run, xs, x, fout, iter, 0, s.opt.itenor);
  if (res.end == lbfgsb_end::refused) return res;
  // The library also stops on a small relative change of -log L, which on a
  // flat ridge (a 3PL asymptote, a density coefficient) comes before the
  // gradient is small: the run goes on from its end with fresh curvature
  // pairs while that leaves a gradient the stop's verdict would refuse and
  // each restart still lowers -log L.
  for (int k = 0; k < LBFGSB_RESTARTS && np > 0 && iter < s.opt.itenor; ++k) {
    if (stop_relative_gradient(obj, x) <= STOP_RELGRAD) break;
    const double before = fout[1];
    int more = 0;
    res = minimise(obj, run, xs, x, fout, more, iter, s.opt.itenor - iter);
    iter += more;
    if (res.end == lbfgsb_end::refused) return res;
    if (!(fout[1] < before)) break;
  }
  draw("End of Estimation using General Optimier");
  return res;
}

lbfgsb_result lbfgsb(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY) {
  mml_objective obj(s, IY, DY);
  return lbfgsb(s, obj, x, fout, iter);
}

lbfgsb_result lbfgsb_from(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter, int iter0,
                          int maxit, bool tight, bool show) {
  lbfgsb_run run = tight ? lbfgsb_run(s.model.npar, TIGHT_LBFGSB_PAIRS, TIGHT_LBFGSB_FACTR, 0.0) : run_for(s.model);
  obj.domain().bounds(run.nbd, run.l, run.u);
  std::vector<double> xs(static_cast<std::size_t>(s.model.npar));
  if (!obj.domain().to_optimiser(x, xs.data())) {
    iter = 0;
    lbfgsb_result no;
    no.end = lbfgsb_end::refused;
    return no;
  }
  return minimise(obj, run, xs, x, fout, iter, iter0, maxit, show);
}

lbfgsb_result lbfgsb_from(const mml_setup& s, double* x, double* fout, int& iter, int iter0, int maxit,
                          const iymat& IY, const dymat& DY) {
  mml_objective obj(s, IY, DY);
  return lbfgsb_from(s, obj, x, fout, iter, iter0, maxit);
}

}  // namespace vt
