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
#include "mml/graded_map.h"
#include "model/quadwalk.h"
#include "numeric/psqp.h"

namespace vt {
namespace {

const double XLOW = f32(0.05);
const double XHIGH = f32(0.95);

}  // namespace

const char* psqp_end_text(int iterm) {
  switch (iterm) {
    case 1: return "THE ESTIMATES NO LONGER CHANGE";
    case 2: return "THE OBJECTIVE NO LONGER CHANGES";
    case 3: return "THE OBJECTIVE REACHED ITS LOWER BOUND";
    case 4: return "THE GRADIENT TEST IS MET";
    case 11: return "THE ITERATION LIMIT WAS REACHED";
    case 12: return "THE EVALUATION LIMIT WAS REACHED";
    case -10: return "NO PROGRESS SINCE THE LAST RESTART";
    case -11: return "THE QUADRATIC SUBPROBLEM IS INFEASIBLE";
    case -15: return "THE QUADRATIC SUBPROBLEM TAKES TOO MANY STEPS";
    case -20: return "THE QUADRATIC SUBPROBLEM CANNOT BE FACTORISED";
    case 0: return "NOTHING WAS MINIMISED";
    default: return iterm < -5 ? "THE LINE SEARCH FAILED" : "UNKNOWN END";
  }
}

psqp_outcome irt_psqp(const mml_setup& s, mml_objective& objective, double* x, double* fout) {
  const IrtModel& m = s.model;
  const int np = m.npar, NI = m.NI;
  int32_t ipar[6] = {s.opt.itenor, 0, 0, 0, 0, 1};
  double rpar[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  const std::size_t n = static_cast<std::size_t>(std::max(np, 1));
  std::vector<int32_t> ix(n, 0);
  std::vector<double> xl(n, 0.0), xu(n, 0.0);
  for (int i = 1; i <= NI; ++i) {
    const int c = m.code(i, 1);
    if (c <= 0 || c > np || ix[c - 1] != 0) continue;
    ix[c - 1] = 3;
    xl[c - 1] = XLOW;
    xu[c - 1] = XHIGH;
  }
  for (int c = 1; c <= np; ++c) x[c - 1] = s.opt.istats ? s.start(c) : 0.5;
  if (!s.opt.istats) {
    // Default starts are read as the other optimisers read theirs: a graded
    // item's later thresholds as increments over the one before (0.5, 1.0,
    // 1.5, ...). Equal thresholds would leave the middle categories without
    // probability (every response there at the floor), a start from which
    // PSQP was seen to run a Ramsay-curve density coefficient off to a flat
    // plateau of the likelihood, 2.5 above its maximum.
    const model_codes cs{m};
    const std::vector<double> inc(x, x + np);
    for (int i = 1; i <= NI; ++i) {
      if (response_of(m.item_type(i)) != Response::graded) continue;
      for (int g = 1; g <= m.NG; ++g)
        graded_sums((g - 1) * NI + i, x, [&](int, int c) { return inc[static_cast<std::size_t>(c - 1)]; }, cs);
    }
  }
  for (const int c : twolevel_codes(m)) x[c - 1] = s.start(c);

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
  const psqp_callbacks cb = psqp_callbacks_of(objective, counters, lowest, console_writer());
  int32_t ic[1] = {0};
  double cf[1] = {0.0}, cl[1] = {0.0}, cu[1] = {0.0};
  double f = 0.0, gmax = 0.0, cmax = 0.0;
  int iterm = 0;
  // The gradient test scaled to the objective: -log L grows with the cases, and
  // so does the size of a gradient that rounding leaves at the optimum.
  cb.obj(np, x, f);
  rpar[3] = PSQP_GRADTOL * std::max(1.0, std::isfinite(f) ? std::abs(f) : 1.0);
  lowest.clear();
  lowest.reserve(static_cast<std::size_t>(s.opt.itenor > 0 ? s.opt.itenor : 1000) + 1);
  psqpn(np, np, 0, x, ix.data(), xl.data(), xu.data(), cf, ic, cl, cu, ipar, rpar, f, gmax, cmax,
        -2, iterm, cb, counters);
  fout[0] = f;
  fout[1] = 2.0 * f;
  const int nsucc = iterm >= 1 && iterm <= 8 ? 1 : 0;
  con_write(fmts("(' NITER =',I5,3X,' NFVAL =',I5,3X,' NSUCC =',I5)", counters.NIT, counters.NFV, nsucc));
  psqp_outcome out;
  out.iterations = counters.NIT;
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
  out.converged = nsucc == 1 || out.settled;
  return out;
}

psqp_outcome irt_psqp(const mml_setup& s, double* x, double* fout, const iymat& IY, const dymat& DY) {
  mml_objective objective(s, IY, DY);
  return irt_psqp(s, objective, x, fout);
}

}  // namespace vt
