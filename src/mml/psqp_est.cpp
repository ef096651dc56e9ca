// Marginal-maximum-likelihood estimation by the recursive quadratic programming
// minimiser.
#include "mml/psqp_est.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"
#include "core/units.h"
#include "mml/path_finish.h"
#include "mml/start_rule.h"
#include "model/param_domain.h"
#include "model/quadwalk.h"
#include "numeric/psqp.h"

namespace vt {

const char* psqp_end_text(int iterm) {
  switch (iterm) {
    case 1: return "THE ESTIMATES NO LONGER CHANGE";
    case 2: return "THE OBJECTIVE NO LONGER CHANGES";
    case 3: return "THE OBJECTIVE REACHED ITS LOWER BOUND";
    case 4: return "THE GRADIENT TEST IS MET";
    case 11: return "THE ITERATION LIMIT WAS REACHED";
    case 12: return "THE EVALUATION LIMIT WAS REACHED";
    case 13: return "SCORING STEPS FINISHED THE RUN";
    case -10: return "NO PROGRESS SINCE THE LAST RESTART";
    case -11: return "THE QUADRATIC SUBPROBLEM IS INFEASIBLE";
    case -15: return "THE QUADRATIC SUBPROBLEM TAKES TOO MANY STEPS";
    case -20: return "THE QUADRATIC SUBPROBLEM CANNOT BE FACTORISED";
    case 0: return "NOTHING WAS MINIMISED";
    default: return iterm < -5 ? "THE LINE SEARCH FAILED" : "UNKNOWN END";
  }
}

psqp_outcome irt_psqp(const mml_setup& s, mml_objective& objective, double* x, double* fout, path_finish* finish) {
  const IrtModel& m = s.model;
  const int np = m.npar;
  int32_t ipar[6] = {s.opt.itenor, 0, 0, 0, 0, 1};
  double rpar[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  const std::size_t n = static_cast<std::size_t>(std::max(np, 1));
  // The bounds and coordinates of every optimiser: ordered thresholds as gaps,
  // correlations through a factor (the optimiser vector xs).
  const param_domain& dom = objective.domain();
  std::vector<int> nbd;
  std::vector<double> xl, xu;
  dom.bounds(nbd, xl, xu);
  xl.resize(n, 0.0);
  xu.resize(n, 0.0);
  // PSQP's bound types: 1 lower, 3 both.
  std::vector<int32_t> ix(n, 0);
  for (std::size_t k = 0; k < nbd.size(); ++k) ix[k] = nbd[k] == 2 ? 3 : nbd[k];
  // Start values: the start rule of every optimiser, each inside its bounds.
  std::vector<double> xs(n, 0.0);
  mml_start(s, dom, xs.data(), x);
  for (int k = 0; k < np; ++k) {
    const std::size_t u = static_cast<std::size_t>(k);
    if (ix[u] == 1 || ix[u] == 3) xs[u] = std::max(xs[u], xl[u]);
    if (ix[u] == 3) xs[u] = std::min(xs[u], xu[u]);
  }
  dom.to_model(xs.data(), x);

  if (select_likform(m) == likform::refused) {
    // The likelihood cannot be evaluated: the dispatcher says why, and nothing is
    // minimised (a constant -1 would pass the optimality test).
    const double f = objective.evaluate({x, static_cast<std::size_t>(np)});
    fout[0] = f;
    fout[1] = 2.0 * f;
    con_write(fmts("(' NITER =',I5,3X,' NFVAL =',I5,3X,' NSUCC =',I5)", 0, 0, 0));
    return {};
  }
  if (objective.shape_caches() != 0) {
    draw("error: couldn't allocate memory for the likelihood caches: " + std::to_string(m.gridpts()));
    vt_stop();
  }

  // The minimiser's counters and the lowest objective of each iteration: the
  // run's own, read by the callbacks while it goes.
  psqp_stat_rec counters;
  std::vector<double> lowest;
  mapped_objective mapped(objective, x);
  psqp_callbacks cb = psqp_callbacks_of(mapped, counters, lowest, console_writer());
  std::vector<double> xm(n);
  if (finish != nullptr)
    cb.ends = [&](int, const double* xo, double fo) {
      dom.to_model(xo, xm.data());
      return finish->at(xm.data(), 2.0 * fo);
    };
  int32_t ic[1] = {0};
  double cf[1] = {0.0}, cl[1] = {0.0}, cu[1] = {0.0};
  double f = 0.0, gmax = 0.0, cmax = 0.0;
  int iterm = 0;
  // The gradient test scaled to the objective: -log L grows with the cases, and
  // so does the size of a gradient that rounding leaves at the optimum.
  cb.obj(np, xs.data(), f);
  rpar[3] = PSQP_GRADTOL * std::max(1.0, std::isfinite(f) ? std::abs(f) : 1.0);
  lowest.clear();
  lowest.reserve(static_cast<std::size_t>(s.opt.itenor > 0 ? s.opt.itenor : 1000) + 1);
  psqpn(np, np, 0, xs.data(), ix.data(), xl.data(), xu.data(), cf, ic, cl, cu, ipar, rpar, f, gmax, cmax,
        -2, iterm, cb, counters, s.opt.first_step);
  dom.to_model(xs.data(), x);
  fout[0] = f;
  fout[1] = 2.0 * f;
  int steps = 0;
  if (finish != nullptr && finish->held()) {
    finish->take(x, fout, steps);
    fout[0] = 0.5 * fout[1];
  }
  const int nsucc = iterm >= 1 && iterm <= 8 ? 1 : 0;
  con_write(fmts("(' NITER =',I5,3X,' NFVAL =',I5,3X,' NSUCC =',I5)", counters.NIT, counters.NFV, nsucc));
  psqp_outcome out;
  out.iterations = counters.NIT + steps;
  out.evaluations = counters.NFV;
  out.iterm = iterm;
  // An iteration without an evaluation keeps the lowest value before it.
  const int last = counters.NIT;
  if (!lowest.empty() && lowest.size() < static_cast<std::size_t>(last) + 1)
    lowest.resize(static_cast<std::size_t>(last) + 1, lowest.back());
  if (last > PSQP_SETTLE_ITERS && lowest.size() == static_cast<std::size_t>(last) + 1) {
    const double fall = 2.0 * (lowest[static_cast<std::size_t>(last - PSQP_SETTLE_ITERS)] -
                               lowest[static_cast<std::size_t>(last)]);
    if (std::isfinite(fall)) out.change = fall;
  }
  const double crit = s.opt.criterion();
  out.settled = nsucc == 0 && out.change >= 0.0 && out.change < crit;
  return out;
}

psqp_outcome irt_psqp(const mml_setup& s, double* x, double* fout, const iymat& IY, const dymat& DY) {
  mml_objective objective(s, IY, DY);
  return irt_psqp(s, objective, x, fout);
}

}  // namespace vt
