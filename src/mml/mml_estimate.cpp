// The marginal-maximum-likelihood estimation driver.
#include "mml/mml_estimate.h"
#include "mml/progress.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"
#include "core/units.h"
#include "mml/bound_end.h"
#include "mml/covariate_standardising.h"
#include "mml/em_adaptive.h"
#include "mml/em_general.h"
#include "mml/em_unidimensional.h"
#include "mml/end_search.h"
#include "mml/estimation.h"
#include "mml/hessian.h"
#include "mml/lbfgsb.h"
#include "mml/path_finish.h"
#include "model/likelihood.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "numeric/matrix.h"
#include "numeric/uncmin.h"
#include "core/choices.h"

namespace vt {

void progress_line(int iter, std::string_view what, double value) {
  // F10.3, or as many columns as the value needs when it does not fit in 10.
  std::string v = fmts("(F40.3)", value);
  const std::size_t used = v.size() - std::min(v.find_first_not_of(' '), v.size());
  v = v.substr(v.size() - std::max<std::size_t>(10, used));
  con_write(fmts("(A,I4,A)", "Iteration:", iter, std::string(what)) + v);
}

namespace {

// The listing error of a failed check: its reason as the console shows it.
void refusal_lines(const LineWriter& out, const std::string& why) {
  emit(out, "(/A/15X,A)", " *** ERROR *** " + why, "NOTHING IS ESTIMATED; THE STAGES THAT NEED THE ESTIMATES DO NOT RUN.");
}

// The first rows of the response pattern matrix and its last ones.
void dump_patterns(const mml_setup& s, const iymat& IY) {
  const LineWriter& out = s.listing;
  const int NP = IY.rows, w = IY.cols;
  const char* tag = s.model.NG > 1 ? "IY G" : "IY ";
  emit(out, "('<GMMLIRT>')");
  auto row = [&](int p) {
    auto first = fmtl("(A,I6,30I3)", tag, p);  // head of the record
    std::string line = first.empty() ? "" : first[0];
    for (int j = 0; j < w; ++j) {
      if (j > 0 && j % 30 == 0) {
        emit(out, "(A)", line);
        line.clear();
      }
      line += fmt_I(IY(p, j + 1), 3);
    }
    emit(out, "(A)", line);
  };
  for (int p = 1; p <= std::min(10, NP); ++p) row(p);
  for (int p = std::max(11, NP - 10); p <= NP; ++p) row(p);
}

// Eight values a line, 13 wide with 3 decimals, after a blank line and a title.
void eight(const LineWriter& out, const char* title, const double* v, int n) {
  emit(out, "(/A)", title);
  FArgs a;
  for (int i = 0; i < n; ++i) a.emplace_back(v[i]);
  for (const auto& l : format_lines("(8F13.3)", a)) emit(out, "(A)", l);
}

}  // namespace

estimator em_variant(const mml_setup& s, bool& general) {
  const IrtModel& m = s.model;
  general = false;
  if (m.D == 1 && m.ncov == 0 && m.bsord == 0) return &em_unidimensional;
  general = true;
  if (s.opt.adaptive) return &em_adaptive;
  return &em_general;
}

// A Ramsay-curve solution of any optimiser: its items moved to the scale of
// the standardised density (mean 0, s.d. 1), so that every estimator prints
// the same scale and the scorers, which weight the grid with the standardised
// density, read the items on theirs. A solution the move cannot carry exactly
// (rc_moves_exactly) stays where the estimation left it.
void rc_standardise(const IrtModel& m, double* x) {
  if (m.bsord <= 0 || m.D != 1 || !rc_moves_exactly(m)) return;
  double mean = 0.0, sd = 1.0;
  rc_meansd(m, x, mean, sd);
  xdrcnorm(m, x, mean, sd);
}

// Optimizer code 3: UNCMIN with analytic gradient. UNCMIN has no bounds: it
// works in the free vector of the parameter description, where every bounded
// parameter keeps its range, and its solution goes back to the model values.
// x holds the start values of the model on entry (xs those of the optimiser
// vector). Returns false when UNCMIN rejected its settings.
bool uncmin_path(const mml_setup& s, mml_objective& obj, const std::vector<double>& xs, double* x, double* fout,
                 int& iter, path_finish* finish) {
  const IrtModel& model = s.model;
  const param_domain& dom = obj.domain();
  const LineWriter& out = s.listing;
  const int np = model.npar, NI = model.NI;
  std::vector<double> typsiz(static_cast<std::size_t>(np), 1.0), xpls(typsiz.size()),
      gpls(typsiz.size()), a(static_cast<std::size_t>(np) * np),
      wrk(static_cast<std::size_t>(np) * 8);
  double fscale, dlt, gradtl, stepmx, steptl;
  int method, iexp, msg, ndigit, itnlim, iagflg, iahflg, level;
  dfault(np, typsiz.data(), fscale, method, iexp, msg, ndigit, itnlim, iagflg, iahflg, level,
         dlt, gradtl, stepmx, steptl);
  std::fill(typsiz.begin(), typsiz.end(), 1.0);
  fscale = 1.0;
  method = 3;  // the More-Hebdon hook step (1 line search, 2 double dogleg)
  iexp = 1;
  ndigit = 12;
  itnlim = s.opt.itenor;
  iagflg = s.opt.igradn;
  // msg bit 2: the analytic gradient is not compared with differences at the start.
  if (iagflg == 1 && !s.opt.check_gradient && (msg / 2) % 2 == 0) msg += 2;
  iahflg = 0;
  level = s.opt.idebug;
  // Messages, traces and summaries on the listing; gradient-check notes and
  // the progress line of every iteration on the console.
  UncOut ipr{out, out, console_writer(), [](int it, double f) { progress_line(it, 2.0 * f); }};
  std::vector<double> ys(static_cast<std::size_t>(np)), yx(ys.size());
  if (finish != nullptr)
    ipr.ends = [&](int, const double* yo, double fo) {
      dom.from_free(yo, ys.data());
      dom.to_model(ys.data(), yx.data());
      return finish->at(yx.data(), 2.0 * fo);
    };
  gradtl = steptl = f32(1e-7);
  if (s.opt.first_step > 0.0) dlt = s.opt.first_step;
  stepmx = 100000.0 * std::sqrt(double(NI)) * NI;

  const UncHess hess;  // no analytic Hessian (iahflg 0)
  double fpls = 0.0;
  int itrmcd = 0;
  std::vector<double> x0(x, x + np), y(typsiz.size()), ypls(typsiz.size());
  dom.to_free(xs.data(), y.data());
  std::vector<double> xm(typsiz.size());
  free_objective fobj(obj, xm.data(), iagflg == 1);
  const int rc = optif9(np, np, y.data(), uncmin_value(fobj), uncmin_gradient(fobj), hess, typsiz.data(), fscale,
                        method, iexp, msg, ndigit, itnlim, iagflg, iahflg, level, ipr, dlt, gradtl, stepmx, steptl,
                        ypls.data(), fpls, gpls.data(), itrmcd, a.data(), wrk.data());
  if (rc < 0) {
    emit(out, "(A,I4)", " *** WARNING *** THE OPTIMIZER REJECTED ITS SETTINGS; NO ESTIMATES. MSG =", rc);
    return false;
  }
  iter = itnlim;
  // The solution in the model's values: y -> xs -> x.
  std::vector<double> xsp(typsiz.size());
  dom.from_free(ypls.data(), xsp.data());
  dom.to_model(xsp.data(), xpls.data());
  if (s.opt.idebug > 0) {
    eight(out, " PARAMETER ESTIMATES  XD", x0.data(), np);
    eight(out, " PARAMETER ESTIMATES XPLS", xpls.data(), np);
    // The gradient by the model values at the solution.
    obj.evaluate({xpls.data(), static_cast<std::size_t>(np)}, gpls.data());
    eight(out, " GRADIENTS", gpls.data(), np);
  }
  std::copy(xpls.begin(), xpls.end(), x);
  fout[1] = 2.0 * fpls;
  if (finish != nullptr) finish->take(x, fout, iter);
  return true;
}

namespace {

// The drivers: each runs its optimiser on e and returns mml_end::estimated, or
// how it ended without estimates (res.end set).
mml_end by_lbfgsb(estimation& e) {
  const lbfgsb_result r = lbfgsb(e.s, e.obj, e.x, e.res.fit, e.res.iterations);
  e.trace = r.trace;
  if (r.end != lbfgsb_end::refused)
    e.lbfgsb_own = estimation::path_end{{e.x, e.x + e.s.model.npar}, {e.res.fit[0], e.res.fit[1]}, e.res.iterations};
  if (r.end == lbfgsb_end::refused) {
    emit(e.s.listing, "(A)", " *** ERROR *** THE LIKELIHOOD CANNOT BE EVALUATED FOR THIS MODEL; NOTHING WAS ESTIMATED");
    return e.stop(mml_end::refused);
  }
  if (r.end == lbfgsb_end::failed) emit(e.s.listing, "(2A)", " *** WARNING *** ", r.task);
  return mml_end::estimated;
}

}  // namespace

mml_end em_method_check(estimation& e) {
  std::string why;
  if (check_em_takes_model(e.s.model, &why) != 1) return mml_end::estimated;
  refusal_lines(e.s.listing, why);
  return e.stop(mml_end::check_failed);
}

mml_end em_takes(estimation& e) {
  const mml_setup& s = e.s;
  bool general = false;
  em_variant(s, general);
  if (general) {
    // A model the EM would leave partly at its start values, or cannot evaluate.
    const em_refusal no = em_general_refusal(s.model);
    if (no) {
      draw(no.console);
      emit(s.listing, "(A)", no.listing);
      return e.stop(mml_end::refused);
    }
  }
  return mml_end::estimated;
}

mml_end by_em(estimation& e) {
  const mml_setup& s = e.s;
  bool general = false;
  const auto em = em_variant(s, general);
  std::vector<double> xs(static_cast<std::size_t>(std::max(s.model.npar, 1)));
  mml_start(s, e.obj.domain(), xs.data(), e.x);
  em(s, e.x, e.res.fit, e.res.iterations, e.obj.IY(), e.obj.DY());
  // The adaptive EM estimates the item parameters and the factor correlations
  // only: the others keep their start values and get no standard error. The
  // flags are kept only where some parameter is held, so that an end with none
  // held is followed and judged as the other EM's ends are.
  if (em == &em_adaptive) {
    std::vector<char> held = em_adaptive_kept(s.model);
    if (std::find(held.begin(), held.end(), char{1}) != held.end()) e.kept = std::move(held);
  }
  if (s.opt.idebug > 1) emit(s.listing, "(' em log likelihood=',F14.4)", e.res.fit[1]);
  return mml_end::estimated;
}

namespace {

// UNCMIN and PSQP start from an identity Hessian, so their first step is as
// long as the gradient. On graded items, held as a first threshold and the
// gaps above it, the gradient at the start runs into the thousands along the
// gaps, and such a step carries the upper thresholds to where the floor holds
// their categories at every node: a flat region, lower than the start, from
// which no gradient leads back to the maximum. The run's own path there takes
// a first step at most OWN_FIRST_STEP long, as L-BFGS-B's first step is of unit
// length. A Ramsay-curve model keeps the optimisers' own rule: its starts of
// the density choose among their paths.
constexpr double OWN_FIRST_STEP = 1.0;

}  // namespace

mml_options own_path_options(const mml_setup& s, const param_domain& dom) {
  mml_options o = s.opt;
  if (!dom.ordered_rows().empty() && s.model.bsord == 0) o.first_step = OWN_FIRST_STEP;
  return o;
}

namespace {

mml_end by_uncmin(estimation& e) {
  const mml_options o = own_path_options(e.s, e.obj.domain());
  const mml_setup s{e.s.model, o, e.s.x0, e.s.listing, e.s.cov_f, e.s.cov_g, e.s.given};
  std::vector<double> xs(static_cast<std::size_t>(std::max(s.model.npar, 1)));
  mml_start(s, e.obj.domain(), xs.data(), e.x);
  if (!uncmin_path(s, e.obj, xs, e.x, e.res.fit, e.res.iterations, e.finish)) return e.stop(mml_end::not_estimated);
  return mml_end::estimated;
}

mml_end by_psqp(estimation& e) {
  const mml_options o = own_path_options(e.s, e.obj.domain());
  const mml_setup s{e.s.model, o, e.s.x0, e.s.listing, e.s.cov_f, e.s.cov_g, e.s.given};
  const psqp_outcome r = e.psqp(s, e.obj, e.x, e.res.fit, e.finish);
  e.res.iterations = r.iterations;
  e.res.note = fmts("('PSQP END CODE',I4,': ',A,'; ',I5,' OBJECTIVE EVALUATIONS')", r.iterm,
                    psqp_end_text(r.iterm), r.evaluations);
  if (r.settled)
    e.res.note += fmts("('; -2 LOG L FELL BY',F9.6,' OVER THE LAST',I2,' ITERATIONS')", r.change,
                       PSQP_SETTLE_ITERS);
  return mml_end::estimated;
}

// The console's end line of the gradient optimisers with a trace of "Iteration:" lines.
constexpr const char* GENERAL_END_LINE = "End of Estimation using General Optimier";

// The optimisers by their code (optimiser_row, estimation.h).
constexpr optimiser_row OPTIMISERS[] = {
    {Optimizer::lbfgsb, nullptr, &by_lbfgsb, true, "L-BFGS-B", GENERAL_END_LINE,
     {nullptr, "General Optimizer Method Check Passed!"}},
    {Optimizer::em, &em_takes, &by_em, false, "EM", "End of Estimation using EM",
     {&em_method_check, "General EM Method Check Passed!", "General EM Method Check Failed! Exit!"}},
    {Optimizer::uncmin, nullptr, &by_uncmin, true, "UNCMIN", GENERAL_END_LINE},
    {Optimizer::psqp, nullptr, &by_psqp, true, "PSQP", nullptr},
};

// An iteration limit of 0, whatever the optimiser: the common start is the
// estimate, with -2 log L there, 0 iterations and the verdict's reason (the
// gradient test's, or that nothing was searched). Returns mml_end::estimated,
// or refused where the likelihood cannot be evaluated at the start.
mml_end at_the_start(estimation& e) {
  const mml_setup& s = e.s;
  const int np = s.model.npar;
  std::vector<double> xs(static_cast<std::size_t>(std::max(np, 1)));
  mml_start(s, e.obj.domain(), xs.data(), e.x);
  const double f = e.obj.evaluate({e.x, static_cast<std::size_t>(std::max(np, 0))});
  if (e.obj.refused()) {
    emit(s.listing, "(A)", " *** ERROR *** THE LIKELIHOOD CANNOT BE EVALUATED FOR THIS MODEL; NOTHING WAS ESTIMATED");
    return e.stop(mml_end::refused);
  }
  e.res.fit[0] = e.res.fit[1] = 2.0 * f;
  e.res.iterations = 0;
  rc_standardise(s.model, e.x);
  const stop_verdict v = judge_stop(e.obj, e.x, e.res.fit[1], true);
  e.res.state = est_end::not_converged;
  add_note(e.res.note, v.maximum ? "THE ITERATION LIMIT IS 0: THE ESTIMATES ARE THE START VALUES, NOT SEARCHED FOR A "
                                   "MAXIMUM"
                                 : v.why);
  std::vector<int> flat;
  e.standard_errors(flat);
  return mml_end::estimated;
}

}  // namespace

std::span<const optimiser_row> optimiser_rows() { return OPTIMISERS; }

const char* optimiser_name(Optimizer id) {
  for (const optimiser_row& row : OPTIMISERS)
    if (row.id == id) return row.name;
  return "";
}

namespace {

// The row of an optimizer code, with the listing's warning for a code that names none.
const optimiser_row& optimiser_of(Optimizer code, const LineWriter& out) {
  for (const optimiser_row& row : OPTIMISERS)
    if (row.id == code) return row;
  emit(out, "(A,I3,A)", " *** WARNING *** OPTIMIZER CODE", static_cast<int>(code), " NAMES NO OPTIMIZER; L-BFGS-B IS USED");
  return OPTIMISERS[0];
}

}  // namespace

mml_result mml_estimate(const mml_setup& s, const iymat& IY, const dymat& DY, psqp_estimator psqp) {
  const IrtModel& model = s.model;
  const mml_options& opt = s.opt;
  const LineWriter& out = s.listing;
  mml_result res;
  double* fout = res.fit;
  std::string why;
  if (check_model_sizes(s, &why) == 1) {
    draw("General MML Model Check Failed! Exit!");
    refusal_lines(out, why);
    res.end = mml_end::check_failed;
    return res;
  }
  draw("General MML Model Check Passed!");
  if (opt.idebug == 1) dump_patterns(s, IY);

  const int np = model.npar;
  std::vector<double> se = zeros(np);
  // A model with covariates runs on them standardised (DYs) and has its
  // estimates moved back to the user's coding at the end.
  standardised_covariates stdz = plan_standardised_covariates(model, IY, DY);
  // The EM holds the subject covariates' coefficients at their start values:
  // those covariates stay as coded, so that the values held are the user's.
  if (opt.optimizer == Optimizer::em && model.mlevel == 0)
    std::erase_if(stdz.cols,
                  [&](const standardised_covariates::column& c) { return c.col > model.ncont + model.nicov; });
  dymat DYs;
  if (stdz.any()) DYs = standardised_covariate_data(stdz, DY);
  const dymat& DYe = stdz.any() ? DYs : DY;
  // The working vector: the estimates once the optimiser has run.
  std::vector<double> xw = zeros(np);
  double* const x = xw.data();
  mml_objective objective(s, IY, DYe);
  estimation e{s, objective, x, res, se, psqp};
  const optimiser_row& how = optimiser_of(opt.optimizer, out);
  if (how.check.run != nullptr && how.check.run(e) != mml_end::estimated) {
    if (how.check.failed != nullptr) draw(how.check.failed);
    return res;
  }
  if (how.check.passed != nullptr) draw(how.check.passed);
  if (how.takes != nullptr && how.takes(e) != mml_end::estimated) return res;
  if (opt.itenor <= 0) {
    if (at_the_start(e) != mml_end::estimated) return res;
  } else {
    if (how.run(e) != mml_end::estimated) return res;
    if (how.end_line != nullptr) draw(how.end_line);
    conclude(e, how);
  }
  held_marks held = held_at_end(objective.domain(), x);
  res.bound = std::move(held.flags);
  res.bound_gap = held.gap;
  if (stdz.any()) {
    const std::vector<double> xs(x, x + np);
    user_coding_errors(model, stdz, xs.data(), res.cov, se.data());
    to_user_coding(model, stdz, xs.data(), x);
  }
  res.state = settled_end(res.state, x, fout, np);
  res.end = mml_end::estimated;
  res.x.assign(x, x + np);
  res.se = std::move(se);
  res.criteria = criteria_of(fout[1], np, opt.nsample);
  return res;
}

}  // namespace vt
