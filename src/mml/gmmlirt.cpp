// The marginal-maximum-likelihood estimation driver.
#include "mml/gmmlirt.h"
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
#include "mml/em1.h"
#include "mml/em_adaptive.h"
#include "mml/em_general.h"
#include "mml/floor_kink.h"
#include "mml/floor_plateau.h"
#include "mml/hessian.h"
#include "mml/item_ray.h"
#include "mml/lbfgsb.h"
#include "mml/other_paths.h"
#include "mml/quiet_setup.h"
#include "mml/rc_limits.h"
#include "mml/rc_ray_starts.h"
#include "mml/rc_second_round.h"
#include "mml/steep_item.h"
#include "mml/stop_verdict.h"
#include "mml/twolevel_centre.h"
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

// The pause after a failed check: one console line; the end of the input ends it.
void pause() {
  std::string line;
  con_read(line);
}

std::vector<double> zeros(int n) { return std::vector<double>(static_cast<std::size_t>(std::max(n, 1)), 0.0); }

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

// The EM variant the model takes; general marks every variant but em1.
// An EM estimator: x holds the start values on entry and the estimates on
// return; fout[1] receives -2 log L, iter the iterations.
using estimator = void (*)(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY,
                           const dymat& DY);

estimator em_variant(const mml_setup& s, bool& general) {
  const IrtModel& m = s.model;
  general = false;
  if (m.D == 1 && m.ncov == 0 && m.bsord == 0) return &em1;
  general = true;
  if (s.opt.adaptive) return &emq;
  return &em_general;
}

// Eight values a line, 13 wide with 3 decimals, after a blank line and a title.
void eight(const LineWriter& out, const char* title, const double* v, int n) {
  emit(out, "(/A)", title);
  FArgs a;
  for (int i = 0; i < n; ++i) a.emplace_back(v[i]);
  for (const auto& l : format_lines("(8F13.3)", a)) emit(out, "(A)", l);
}

// A Ramsay-curve solution of any optimiser: its items moved to the scale of
// the standardised density (mean 0, s.d. 1), so that every estimator prints
// the same scale and the scorers, which weight the grid with the standardised
// density, read the items on theirs.
void rc_standardise(const IrtModel& m, double* x) {
  if (m.bsord <= 0 || m.D != 1) return;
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
                 int& iter) {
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
  iahflg = 0;
  level = s.opt.idebug;
  // Messages, traces and summaries on the listing; gradient-check notes and
  // the progress line of every iteration on the console.
  const UncOut ipr{out, out, console_writer(), [](int it, double f) { progress_line(it, 2.0 * f); }};
  gradtl = steptl = f32(1e-7);
  if (s.opt.first_step > 0.0) dlt = s.opt.first_step;
  stepmx = 100000.0 * std::sqrt(double(NI)) * NI;

  const UncHess hess;  // no analytic Hessian (iahflg 0)
  double fpls = 0.0;
  int itrmcd = 0;
  std::vector<double> x0(x, x + np), y(typsiz.size()), ypls(typsiz.size());
  dom.to_free(xs.data(), y.data());
  std::vector<double> xm(typsiz.size());
  free_objective fobj(obj, xm.data());
  const int rc = optif9(np, np, y.data(), uncmin_value(fobj), uncmin_gradient(fobj), hess, typsiz.data(), fscale,
                        method, iexp, msg, ndigit, itnlim, iagflg, iahflg, level, ipr, dlt, gradtl, stepmx, steptl,
                        ypls.data(), fpls, gpls.data(), itrmcd, a.data(), wrk.data());
  if (rc < 0) {
    emit(out, "(A,I4)", " *** WARNING *** THE OPTIMIZER REJECTED ITS SETTINGS; NO ESTIMATES. MSG =", rc);
    return false;
  }
  draw("End of Estimation using General Optimier");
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
  return true;
}

}  // namespace

int girtmcheck(const mml_setup& s, std::string* why) {
  const char* no = s.opt.nsubj < 1  ? "The number of subjects hasn't be definied!"
                   : s.model.NI < 1 ? "The number of items hasn't be definied!"
                   : s.model.C < 2  ? "Item biggest categories number hasn't be definied!"
                                    : nullptr;
  if (no == nullptr) return 0;
  draw(no);
  if (why != nullptr) *why = no;
  return 1;
}

int hasconstraints(const IrtModel& m) {
  const int np = m.npar, NI = m.NI, nslot = m.nslots;
  std::vector<int> count(static_cast<std::size_t>(std::max(np, 0)) + 1, 0);
  for (int g = 1; g <= m.NG; ++g)
    for (int r = (g - 1) * NI + 1; r <= std::min(g * NI, MAXROW); ++r)
      for (int s = 1; s <= nslot; ++s) {
        const int c = m.code(r, s);
        if (c <= 0 || c > np) continue;
        if (++count[static_cast<std::size_t>(c)] > 1) return 1;
      }
  return 0;
}

int gemcheck(const IrtModel& m, std::string* why) {
  const char* no = m.NG != 1               ? "EM only supports single group model only!"
                   : hasconstraints(m) == 1 ? "EM method does not support constraints now!"
                                            : nullptr;
  if (no == nullptr) return 0;
  draw(no);
  if (why != nullptr) *why = no;
  return 1;
}

namespace {

// One estimation as the optimiser drivers see it: the inputs, the objective,
// the working vector (NPAR values: start values in, estimates out), the result
// being filled and the standard errors.
struct estimation {
  const mml_setup& s;
  mml_objective& obj;
  double* x;
  mml_result& res;
  std::vector<double>& se;
  psqp_estimator psqp;
  // The parameters the estimator kept at their start values (none when empty).
  std::vector<char> kept = {};
  // What L-BFGS-B's run showed of the path to the optimiser's end (none after
  // the other optimisers): read by the decision whether L-BFGS-B goes on from it.
  std::optional<lbfgsb_trace> trace = {};
  // The directions along which the standard errors' Hessian is not positive
  // definite (none when it is, or when no standard errors were asked for).
  std::vector<std::vector<double>> bent = {};

  // The standard errors at x, when the run asks for them; flat receives the
  // density coefficients along which the likelihood is flat or still rising
  // (found by the same rule when the run asks for no standard errors, so
  // that the verdict does not depend on SE=).
  void standard_errors(std::vector<int>& flat) {
    if (s.opt.irotat != Rotation::none || !s.opt.arbadf) {
      flat = rc_flat_at(s.model, x, obj.IY(), obj.DY());
      return;
    }
    donlp2se(s, x, se.data(), obj.IY(), obj.DY(), &res.cov, kept.empty() ? nullptr : &kept, &flat, &bent);
  }
  // Another run's end (x, -2 log L f, iterations it, the trace of its
  // L-BFGS-B run) in place of the point.
  void take(const std::vector<double>& xn, const double* f, int it, const lbfgsb_trace& t) {
    std::copy(xn.begin(), xn.end(), x);
    res.fit[0] = f[0];
    res.fit[1] = f[1];
    res.iterations = it;
    trace = t;
  }
  // A failed check or a refusal: the state of the result, nothing estimated.
  mml_end stop(mml_end end) {
    res.end = end;
    return end;
  }
};

// The drivers: each runs its optimiser on e and returns mml_end::estimated, or
// how it ended without estimates (res.end set).
mml_end by_lbfgsb(estimation& e) {
  draw("General Optimizer Method Check Passed!");
  const lbfgsb_result r = lbfgsb(e.s, e.obj, e.x, e.res.fit, e.res.iterations);
  e.trace = r.trace;
  if (r.end == lbfgsb_end::refused) {
    emit(e.s.listing, "(A)", " *** ERROR *** THE LIKELIHOOD CANNOT BE EVALUATED FOR THIS MODEL; NOTHING WAS ESTIMATED");
    return e.stop(mml_end::refused);
  }
  if (r.end == lbfgsb_end::failed) emit(e.s.listing, "(2A)", " *** WARNING *** ", r.task);
  return mml_end::estimated;
}

mml_end by_em(estimation& e) {
  const mml_setup& s = e.s;
  std::string why;
  if (gemcheck(s.model, &why) == 1) {
    draw("General EM Method Check Failed! Exit!");
    refusal_lines(s.listing, why);
    pause();
    return e.stop(mml_end::check_failed);
  }
  draw("General EM Method Check Passed!");
  bool general = false;
  const auto em = em_variant(s, general);
  if (general) {
    // A model the EM would leave partly at its start values, or cannot evaluate.
    const em_refusal no = em_general_refusal(s.model);
    if (no) {
      draw(no.console);
      emit(s.listing, "(A)", no.listing);
      return e.stop(mml_end::refused);
    }
  }
  std::vector<double> xs(static_cast<std::size_t>(std::max(s.model.npar, 1)));
  mml_start(s, e.obj.domain(), xs.data(), e.x);
  em(s, e.x, e.res.fit, e.res.iterations, e.obj.IY(), e.obj.DY());
  // The adaptive EM estimates the item parameters only: the others keep their
  // start values and get no standard error.
  if (em == &emq) e.kept = emq_kept(s.model);
  if (s.opt.idebug > 1) emit(s.listing, "(' em log likelihood=',F14.4)", e.res.fit[1]);
  return mml_end::estimated;
}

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
mml_options own_path_options(const mml_setup& s, const param_domain& dom) {
  mml_options o = s.opt;
  if (!dom.ordered_rows().empty() && s.model.bsord == 0) o.first_step = OWN_FIRST_STEP;
  return o;
}

mml_end by_uncmin(estimation& e) {
  const mml_options o = own_path_options(e.s, e.obj.domain());
  const mml_setup s{e.s.model, o, e.s.x0, e.s.listing, e.s.cov_f, e.s.cov_g, e.s.given};
  std::vector<double> xs(static_cast<std::size_t>(std::max(s.model.npar, 1)));
  mml_start(s, e.obj.domain(), xs.data(), e.x);
  if (!uncmin_path(s, e.obj, xs, e.x, e.res.fit, e.res.iterations)) return e.stop(mml_end::not_estimated);
  return mml_end::estimated;
}

mml_end by_psqp(estimation& e) {
  const mml_options o = own_path_options(e.s, e.obj.domain());
  const mml_setup s{e.s.model, o, e.s.x0, e.s.listing, e.s.cov_f, e.s.cov_g, e.s.given};
  const psqp_outcome r = e.psqp(s, e.obj, e.x, e.res.fit);
  e.res.iterations = r.iterations;
  e.res.note = fmts("('PSQP END CODE',I4,': ',A,'; ',I5,' OBJECTIVE EVALUATIONS')", r.iterm,
                    psqp_end_text(r.iterm), r.evaluations);
  if (r.settled)
    e.res.note += fmts("('; -2 LOG L FELL BY',F9.6,' OVER THE LAST',I2,' ITERATIONS')", r.change,
                       PSQP_SETTLE_ITERS);
  return mml_end::estimated;
}

// The optimisers by their code; the first row is the one of a code that names none.
// gradient: a gradient optimiser, whose stop the relative gradient test judges.
// Each leaves a Ramsay-curve solution on the scale of the density as
// estimated; the frame moves it to the standardised density's.
// name: as the listing's notes give it.
struct optimiser_row {
  Optimizer id;
  mml_end (*run)(estimation&);
  bool gradient;
  const char* name;
};
constexpr optimiser_row OPTIMISERS[] = {
    {Optimizer::lbfgsb, &by_lbfgsb, true, "L-BFGS-B"},
    {Optimizer::em, &by_em, false, "EM"},
    {Optimizer::uncmin, &by_uncmin, true, "UNCMIN"},
    {Optimizer::psqp, &by_psqp, true, "PSQP"},
};

// The row of an optimizer code, with the listing's warning for a code that names none.
const optimiser_row& optimiser_of(Optimizer code, const LineWriter& out) {
  for (const optimiser_row& row : OPTIMISERS)
    if (row.id == code) return row;
  emit(out, "(A,I3,A)", " *** WARNING *** OPTIMIZER CODE", static_cast<int>(code), " NAMES NO OPTIMIZER; L-BFGS-B IS USED");
  return OPTIMISERS[0];
}

// The EM cycles of the EM's start of a Ramsay-curve model: a few put its
// path in the basin the EM reaches; L-BFGS-B is quicker from there.
constexpr int RC_EM_CYCLES = 20;
// How far the axis starts of a Ramsay curve's density lie from the flat
// density along one coefficient: on some skewed traits only such a start
// leads to the highest maximum.
constexpr double RC_AXIS_STEP = 5.0;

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
// only competes with the best of them at last. The highest maximum is kept (x
// on the printed scale, the iterations those of the run that reached it).
// Returns what reached it when that was not the optimiser's own end (empty
// otherwise).
std::string rc_best_of_starts(estimation& e) {
  const IrtModel& m = e.s.model;
  const mml_setup& s = e.s;
  if (m.bsord <= 0 || m.D != 1 || m.nknot <= 0 || m.NG != 1 || m.npar <= 0) return {};
  const int np = m.npar;
  for (int k = 0; k < np; ++k)
    if (!std::isfinite(e.x[k])) return {};
  // The normal fit: the same model with a normal density (the coefficients stay at their start).
  IrtModel normal = m;
  normal.bsord = 0;
  const mml_setup sn{normal, s.opt, s.x0, s.listing, s.cov_f, s.cov_g};
  std::vector<double> xn(static_cast<std::size_t>(np));
  double fn[2] = {0.0, 0.0};
  int itn = 0;
  if (lbfgsb(sn, xn.data(), fn, itn, e.obj.IY(), e.obj.DY()).end == lbfgsb_end::refused) return {};
  // The starts of the density, each of which reaches the highest maximum on
  // some data where the others do not: the coefficients closest to the normal
  // density; coefficients 0 (a flat density) with the normal fit's items as
  // they are and with them on the scale of the flat density (its mean and
  // s.d. on the grid, so that the start's printed items are the normal
  // fit's); the coefficients closest to a smoothed density of the normal
  // fit's EAP estimates, which is on the standardised scale already; those
  // closest to a trait skewed to either side; and the flat density moved by
  // RC_AXIS_STEP up and down along each coefficient in turn.
  struct density_start {
    std::vector<double> cf;
    bool on_its_scale;
  };
  std::vector<double> phi(static_cast<std::size_t>(m.NQ));
  for (int k = 0; k < m.NQ; ++k) phi[static_cast<std::size_t>(k)] = std::exp(-0.5 * m.XQ[static_cast<std::size_t>(k)] * m.XQ[static_cast<std::size_t>(k)]);
  const std::vector<double> flat(static_cast<std::size_t>(m.nknot), 0.0);
  std::vector<density_start> starts = {{rc_coefficients_for(m, phi), false},
                                       {flat, false},
                                       {flat, true},
                                       {rc_coefficients_for(m, rc_eap_density(normal, xn.data(), e.obj.IY())), false}};
  for (const std::vector<double>& skewed : rc_skewed_densities(m)) starts.push_back({rc_coefficients_for(m, skewed), false});
  for (int j = 0; j < m.nknot; ++j)
    for (const double step : {RC_AXIS_STEP, -RC_AXIS_STEP}) {
      std::vector<double> cf = flat;
      cf[static_cast<std::size_t>(j)] = step;
      starts.push_back({std::move(cf), false});
    }
  // The best end of the starts below, kept apart from the optimiser's own
  // end until the last comparison, so that which starts run (those of the
  // second round, the limits and the rays go from the best end so far) does
  // not depend on the optimiser the run chose.
  struct best_end {
    std::vector<double> x;  // on the printed scale
    double fit[2] = {0.0, HUGE_VAL};
    int iterations = 0;
    const char* who = nullptr;
  } best;
  rc_collapsed_ends collapsed(m);
  // A start's end kept when it is higher than the best so far (x on the scale
  // of the density as estimated; iterations those of the run that reached it).
  auto keep = [&](std::vector<double>& x, const double* f, int iterations, const char* who) {
    collapsed.note(x, f[1]);
    if (!std::isfinite(f[1]) || !(f[1] < best.fit[1] - 1.0e-6)) return;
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
  // The paths of L-BFGS-B and UNCMIN from the common start, whatever the
  // run's own optimiser: on some data each reaches a higher maximum than
  // every start above, the other optimiser and the EM. UNCMIN's messages stay
  // off the listing.
  {
    std::vector<double> x(static_cast<std::size_t>(np));
    double f[2] = {0.0, 0.0};
    int more = 0;
    if (lbfgsb(s, e.obj, x.data(), f, more).end != lbfgsb_end::refused)
      keep(x, f, more, "L-BFGS-B FROM THE START OF EVERY OPTIMISER");
  }
  const mml_setup quiet{m, s.opt, s.x0, [](std::string_view) {}, s.cov_f, s.cov_g};
  {
    std::vector<double> xs(static_cast<std::size_t>(np)), x(xs.size());
    mml_start(quiet, e.obj.domain(), xs.data(), x.data());
    double f[2] = {0.0, 0.0};
    int more = 0;
    if (uncmin_path(quiet, e.obj, xs, x.data(), f, more)) keep(x, f, more, "UNCMIN FROM THE START OF EVERY OPTIMISER");
  }
  // The EM moves the items and the density in turn: on some two-humped traits
  // its first cycles alone lead to the highest maximum (on a flat stretch of a
  // coefficient), which every whole-vector path passes by. On some skewed
  // traits PSQP's path alone reaches it.
  if (hasconstraints(m) == 0 && !em_general_refusal(m)) {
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
    const psqp_outcome r = e.psqp(quiet, e.obj, x.data(), f);
    keep(x, f, r.iterations, "PSQP FROM THE START OF EVERY OPTIMISER");
  }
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
  // The optimiser's own end stays unless the best of the starts is higher.
  if (!(best.fit[1] < e.res.fit[1] - 1.0e-6)) return {};
  std::copy(best.x.begin(), best.x.end(), e.x);
  e.res.fit[0] = best.fit[0];
  e.res.fit[1] = best.fit[1];
  e.res.iterations = best.iterations;
  return best.who;
}

// A gradient optimiser may stop where its gradient test holds but the
// likelihood still rises: along a flat ridge (a 3PL item whose slope grows
// without end, an asymptote traded against its intercept and slope), or at a
// lower maximum than its path passed by (a nominal model whose floor gives
// two). So before a stop that passes the verdict is called a maximum: after
// UNCMIN and PSQP, L-BFGS-B runs from the common start they began at (the
// higher of the two ends kept, with the trace of L-BFGS-B's run when it is
// that run's); then L-BFGS-B goes on from the end where lbfgsb_onward finds
// it worth it (every end without a trace; an L-BFGS-B end whose curvature
// pairs predict a gain or that it crawled to). The highest maximum is kept
// (its iterations those of the runs that reached it). A stop the verdict
// refuses stays as the optimiser left it, with its reason. Returns the
// listing's note when another run than the optimiser's own reached the kept
// point (empty when none, or when L-BFGS-B only went on from its own end). A
// Ramsay-curve model has starts of its own (below).
struct onward_end {
  std::string note;
  // The fall of -2 log L of the last run from the end when the runs had to
  // stop (the iteration limit, or ONWARD_RUNS runs) while each still gained:
  // the likelihood still rises there (0 when they settled).
  double rising = 0.0;
  // The verdict on the stop, when the point is still the one it judged.
  std::optional<stop_verdict> verdict = {};
};
onward_end onward(estimation& e, const optimiser_row& how) {
  const mml_setup& s = e.s;
  const IrtModel& m = s.model;
  const int np = m.npar;
  if (!how.gradient || np <= 0 || m.bsord > 0) return {};
  if (!finite_point(np, e.x, e.res.fit)) return {};
  onward_end out;
  out.verdict = judge_stop(e.obj, e.x, e.res.fit[1], true);
  // A stop on a model with lower maxima of its own (a free lower asymptote)
  // that the restarts leave short of the gradient test lies on a flat ridge
  // as other paths' ends may (best_other_path): the tight runs go on from it
  // while each gains, and the verdict is taken again at their end.
  if (!out.verdict->maximum && other_paths_apply(m) &&
      stop_relative_gradient(e.obj, e.x) > STOP_RELGRAD) {
    const onward_outcome on = lbfgsb_onward(s, e.obj, e.x, e.res.fit, e.res.iterations, nullptr, onward_aim::ridge);
    if (on.moved) {
      out.verdict = judge_stop(e.obj, e.x, e.res.fit[1], true);
      out.rising = on.rising;
    }
  }
  if (!out.verdict->maximum) return out;
  std::string note;
  if (how.id != Optimizer::lbfgsb) {
    draw("L-BFGS-B from the common start, for a higher maximum");
    std::vector<double> x(static_cast<std::size_t>(np));
    double f[2] = {0.0, 0.0};
    int it = 0;
    const lbfgsb_result r = lbfgsb(s, e.obj, x.data(), f, it);
    if (r.end != lbfgsb_end::refused && finite_point(np, x.data(), f) && f[1] < e.res.fit[1] - ONWARD_GAIN) {
      e.take(x, f, it, r.trace);
      out.verdict.reset();
      note = "L-BFGS-B FROM THE COMMON START REACHED A HIGHER MAXIMUM, KEPT HERE";
    }
  }
  const onward_outcome on = lbfgsb_onward(s, e.obj, e.x, e.res.fit, e.res.iterations,
                                          e.trace ? &*e.trace : nullptr, onward_aim::maximum);
  if (on.moved)
    draw(fmts("('L-BFGS-B went on from the end: -2*Marginal Loglikelihood',F12.3,' ->',F12.3)", on.from,
              e.res.fit[1]));
  if (on.moved && how.id != Optimizer::lbfgsb && note.empty())
    note = "L-BFGS-B ONWARD FROM THE OPTIMIZER'S END REACHED A HIGHER MAXIMUM, KEPT HERE";
  if (on.moved) out.verdict.reset();
  out.note = note;
  out.rising = on.rising;
  return out;
}

// Start values that the model file gives for every free parameter (a user's
// values from an earlier run, an estimate to go on from) may lie in the basin
// of a lower maximum than the one the program's own start leads to: from the
// end of a partial credit model's EM, every optimiser stops at a second
// maximum 0.026 above the one reached from the program's start. Such a run
// also takes L-BFGS-B (with its runs onward) from the start of a run without
// start values and keeps that end when -2 log L is lower there by more than
// ONWARD_GAIN (x, fit and iterations replaced, the trace its run's).
struct own_start_end {
  bool kept = false;
  double rising = 0.0;  // as onward_outcome's, for the kept end
};
own_start_end own_start_path(estimation& e, const quiet_setup& q) {
  const IrtModel& m = e.s.model;
  const int np = m.npar;
  if (m.bsord > 0 || !q.own) return {};
  const mml_setup& so = q.s;
  draw("L-BFGS-B from the program's own start, beside the start values given");
  std::vector<double> x(static_cast<std::size_t>(np));
  double f[2] = {0.0, 0.0};
  int it = 0;
  const lbfgsb_result r = lbfgsb(so, e.obj, x.data(), f, it);
  if (r.end == lbfgsb_end::refused || !finite_point(np, x.data(), f)) return {};
  const onward_aim aim = judge_stop(e.obj, x.data(), f[1], true).maximum ? onward_aim::maximum : onward_aim::gradient;
  const onward_outcome on = lbfgsb_onward(so, e.obj, x.data(), f, it, &r.trace, aim);
  const bool before = finite_point(np, e.x, e.res.fit);
  if (before && !(f[1] < e.res.fit[1] - ONWARD_GAIN)) return {};
  e.take(x, f, it, r.trace);
  e.kept.clear();
  return {true, on.rising};
}

// A gradient optimiser's stop that the verdict passed (or that runs from its
// end moved) may lie beside a bend of -2 log L where an item category's
// probability crosses the floor at a grid node, with -2 log L still falling
// across it: L-BFGS-B goes on from the lower side (floor_kink.h). Not for a
// stop still rising or a Ramsay curve (whose starts are its own).
// gradient: the stop is a gradient optimiser's (or L-BFGS-B's from the
// program's own start); rising: as onward_outcome's, for that stop.
kink_outcome floor_kink_test(estimation& e, bool gradient, double rising, const onward_end& on) {
  if (!gradient || e.s.model.bsord > 0 || rising > 0.0 || (on.verdict && !on.verdict->maximum)) return {};
  return kink_onward(e.s, e.obj, e.x, e.res.fit, e.res.iterations);
}

// Adds one clause to a listing note, the clauses parted by "; ".
void add_note(std::string& note, const std::string& clause) {
  if (!note.empty()) note += "; ";
  note += clause;
}

// A gradient optimiser's stop that passed the verdict and the floor-bend
// test may lie on a ridge whose far side is lower, where an item near a step
// steepens about a grid point (steep_item.h): L-BFGS-B goes on from there.
// Not for a stop still rising, still falling across a bend, or a Ramsay curve.
ridge_onward_outcome ridge_end_test(estimation& e, bool gradient, double rising, const onward_end& on,
                                    const kink_outcome& kink, step_walks& walks) {
  if (!gradient || e.s.model.bsord > 0 || rising > 0.0 || kink.fall > 0.0 || (on.verdict && !on.verdict->maximum))
    return {};
  return ridge_onward(e.s, e.obj, e.x, e.res.fit, e.res.iterations, &walks);
}

// The ridge rays at a point another path has put in place of the one they
// were followed from: whether -2 log L still falls along one there (the
// verdict's reason must hold at the point the listing prints), under the
// conditions of ridge_end_test; was's note stays.
ridge_onward_outcome ridge_retest(estimation& e, bool gradient, double rising, const kink_outcome& kink,
                                  const ridge_onward_outcome& was, step_walks& walks) {
  ridge_onward_outcome out{was.moved, 0, 0.0};
  if (!gradient || e.s.model.bsord > 0 || rising > 0.0 || kink.fall > 0.0) return out;
  const ridge_outcome r = ridge_test(e.obj, e.x, &walks);
  out.item = r.item;
  out.fall = r.fall;
  return out;
}

// A stop beside bends of the floor across which the search found no fall
// may still lie at a lower maximum that the floor made: on a 3PL model the
// way to the higher one crosses the bend along the item's slope, where -2 log
// L first rises (by 0.026 on the model found) and then falls below the stop
// (by 0.035), and PSQP's path from the common start passes the lower one.
// Taken only at such a stop of L-BFGS-B or UNCMIN: PSQP's end replaces the
// point (x, fit and iterations) when -2 log L is lower there by more than
// ONWARD_GAIN. Where the model file gives every start value, the runs from
// them have explored their basin: PSQP starts from the program's own start
// (after PSQP too). Returns the listing's note when the end was kept (empty
// when not).
std::string psqp_across_bends(estimation& e, const optimiser_row& how, const kink_outcome& kink,
                              const quiet_setup& q) {
  if (e.psqp == nullptr || !kink.bends || kink.fall > 0.0) return {};
  const bool own = q.own;
  if (how.id == Optimizer::psqp && !own) return {};
  const int np = e.s.model.npar;
  const mml_setup& quiet = q.s;
  draw(own ? "PSQP from the program's own start, beside a bend of the floor"
           : "PSQP from the common start, beside a bend of the floor");
  std::vector<double> x(static_cast<std::size_t>(np));
  double f[2] = {0.0, 0.0};
  const psqp_outcome r = e.psqp(quiet, e.obj, x.data(), f);
  if (!finite_point(np, x.data(), f) || !(f[1] < e.res.fit[1] - ONWARD_GAIN)) return {};
  e.take(x, f, r.iterations, lbfgsb_trace{});
  return own ? "PSQP FROM THE PROGRAM'S OWN START, BESIDE A BEND OF THE FLOOR, REACHED A HIGHER MAXIMUM, KEPT HERE"
             : "PSQP FROM THE COMMON START, BESIDE A BEND OF THE FLOOR, REACHED A HIGHER MAXIMUM, KEPT HERE";
}

// The other gradient optimisers from the common start (every one from the
// program's own start where every start value is given), each run as the
// run's own optimiser is, quietly, and RC_EM_CYCLES EM cycles followed by
// L-BFGS-B where the EM takes the model; each end followed and the lowest
// kept as best_other_path does.
other_path_end common_start_paths(estimation& e, const optimiser_row& how, const quiet_setup& q) {
  const mml_setup& s = e.s;
  const bool own = q.own;
  const mml_setup& quiet = q.s;
  std::vector<other_path> paths;
  for (const optimiser_row& row : OPTIMISERS) {
    if (!row.gradient || (row.id == how.id && !own) || (row.id == Optimizer::psqp && e.psqp == nullptr)) continue;
    const std::string name = std::string(row.name) + (own ? " FROM THE PROGRAM'S OWN START" : " FROM THE COMMON START");
    paths.push_back({name, [&e, &quiet, run = row.run](double* x, double* f, int& it) {
                       mml_result r;
                       std::vector<double> se = zeros(quiet.model.npar);
                       estimation path{quiet, e.obj, x, r, se, e.psqp};
                       if (run(path) != mml_end::estimated) return false;
                       f[0] = r.fit[0];
                       f[1] = r.fit[1];
                       it = r.iterations;
                       return true;
                     }});
  }
  // A few EM cycles, which move the items one at a time, then L-BFGS-B: on
  // some data only that path leaves the basin where several items are steps.
  if (hasconstraints(s.model) == 0 && s.model.NG == 1) {
    bool general = false;
    const estimator em = em_variant(quiet, general);
    if (!general || !em_general_refusal(s.model))
      paths.push_back({std::string("EM CYCLES AND L-BFGS-B") + (own ? " FROM THE PROGRAM'S OWN START" : " FROM THE COMMON START"),
                       [&e, &quiet, em](double* x, double* f, int& it) {
                         mml_options few = quiet.opt;
                         few.itenor = std::min(quiet.opt.itenor, RC_EM_CYCLES);
                         const mml_setup brief{quiet.model, few, quiet.x0, quiet.listing, quiet.cov_f, quiet.cov_g};
                         std::vector<double> xs(static_cast<std::size_t>(std::max(quiet.model.npar, 1)));
                         mml_start(brief, e.obj.domain(), xs.data(), x);
                         int cycles = 0, more = 0;
                         em(brief, x, f, cycles, e.obj.IY(), e.obj.DY());
                         const bool ran = lbfgsb_from(quiet, e.obj, x, f, more, cycles, quiet.opt.itenor - cycles).end !=
                                          lbfgsb_end::refused;
                         it = cycles + more;
                         return ran;
                       }});
  }
  draw(own ? "The gradient optimisers from the program's own start, for a higher maximum"
           : "The other gradient optimisers from the common start, for a higher maximum");
  return best_other_path(quiet, e.obj, paths, e.res.fit[1]);
}

// A gradient optimiser's end on a model with lower maxima of its own (a free
// lower asymptote: other_paths.h): the common start's paths, only at a stop
// that passes the verdict (a stop that does not keeps its reason).
other_path_end other_gradient_paths(estimation& e, const optimiser_row& how, double rising, const kink_outcome& kink,
                                    const quiet_setup& q) {
  const mml_setup& s = e.s;
  if (!how.gradient || rising > 0.0 || kink.fall > 0.0 || !other_paths_apply(s.model) ||
      !finite_point(s.model.npar, e.x, e.res.fit) || !judge_stop(e.obj, e.x, e.res.fit[1], true).maximum)
    return {};
  return common_start_paths(e, how, q);
}

// A gradient optimiser's stop on the floor's flat (floored_stop_item: a
// category that holds responses on the floor at every trait value, where no
// gradient leads back) is no maximum, but it is where the optimiser's path
// ended: a step that the quasi-Newton matrix, still far from the Hessian,
// made too long carried a graded item's top threshold (or a 3PL item's
// asymptote and intercept) past the maximum into the region where the floored
// category's term no longer changes and every other term still gains, so
// that each later step goes further out. The other gradient paths from the
// common start (as other_gradient_paths takes them) run there, and the lowest
// end is kept when it lies below the stop. Taken only at such a stop, which
// the verdict refused (verdict: the verdict on the optimiser's end, when the
// point is still that end).
other_path_end floor_flat_paths(estimation& e, const optimiser_row& how, const std::optional<stop_verdict>& verdict,
                                const quiet_setup& q) {
  if (!how.gradient || !verdict || verdict->maximum || e.s.model.bsord > 0 ||
      !finite_point(e.s.model.npar, e.x, e.res.fit) || floored_stop_item(e.obj, e.x) == 0)
    return {};
  other_path_end end = common_start_paths(e, how, q);
  if (end.kept) end.note = "THE OPTIMIZER'S END LAY WHERE THE FLOOR MAKES THE LIKELIHOOD FLAT; " + end.note;
  return end;
}

// A gradient optimiser's stop with an item near a step (other_paths.h), not
// still rising and not beside a bend that -2 log L falls across: L-BFGS-B from
// the estimates with that item twice as steep, where the stop passes the
// verdict (a stop that does not keeps its reason).
other_path_end steeper_paths(estimation& e, bool gradient, double rising, const kink_outcome& kink, bool again,
                             step_walks& walks, const quiet_setup& q) {
  const mml_setup& s = e.s;
  if (!gradient || (!again && (rising > 0.0 || kink.fall > 0.0)) || !finite_point(s.model.npar, e.x, e.res.fit))
    return {};
  // Its paths start from the estimates: the start rule of the set-up is not read.
  const mml_setup& quiet = q.s;
  const std::vector<other_path> paths = steeper_starts(quiet, e.obj, e.x, &walks);
  if (paths.empty() || (!again && !judge_stop(e.obj, e.x, e.res.fit[1], true).maximum)) return {};
  draw("L-BFGS-B from the estimates with an item near a step steeper, for a higher maximum");
  return best_other_path(quiet, e.obj, paths, e.res.fit[1]);
}

// A gradient optimiser's stop as steeper_paths takes it: L-BFGS-B from the
// lowest dip of each steep item's own ray and from each flat step made
// flatter (item_ray.h), where there is such a start and the stop passes the
// verdict (a stop that does not keeps its reason).
other_path_end item_ray_paths(estimation& e, bool gradient, double rising, const kink_outcome& kink, bool again,
                              step_walks& walks, const quiet_setup& q) {
  const mml_setup& s = e.s;
  if (!gradient || (!again && (rising > 0.0 || kink.fall > 0.0)) || !finite_point(s.model.npar, e.x, e.res.fit))
    return {};
  const std::vector<other_path> paths = item_ray_starts(q.s, e.obj, e.x, e.res.fit[1], &walks);
  if (paths.empty() || (!again && !judge_stop(e.obj, e.x, e.res.fit[1], true).maximum)) return {};
  draw("L-BFGS-B from along an item's own ray, for a higher maximum");
  return best_other_path(q.s, e.obj, paths, e.res.fit[1]);
}

// A gradient optimiser's stop that passes the verdict with an item a step on
// the grid (steep_item.h) on a model with lower maxima of its own (a free
// lower asymptote): the likelihood sees that item at one row of the grid only,
// and along its steepening it is flat, so the stop is the limit of a flat
// ridge, as good as the step gets in its basin; but which items became steps
// was the path's choice. On a 3PL of five items PSQP's path made items 1 and
// 4 steps and stopped 1.56 above the highest maximum, where item 4 is not
// steep and item 3 is; every whole-vector path from the common start reached
// that limit or a stop beside it, while the EM, which moves one item at a time,
// led into the other basin. So such a stop also takes the EM from the common
// start (the program's own start where every start value is given) run to its
// own criterion, then L-BFGS-B from its end, followed as the other paths are;
// the end is kept when it lies lower.
other_path_end step_limit_paths(estimation& e, bool gradient, double rising, const kink_outcome& kink,
                                step_walks& walks, const quiet_setup& q) {
  const mml_setup& s = e.s;
  if (!gradient || rising > 0.0 || kink.fall > 0.0 || !other_paths_apply(s.model) || s.model.NG != 1 ||
      hasconstraints(s.model) != 0 || !finite_point(s.model.npar, e.x, e.res.fit) ||
      !a_step_on_grid(s.model, e.x, &walks) || !judge_stop(e.obj, e.x, e.res.fit[1], true).maximum)
    return {};
  const mml_setup& quiet = q.s;
  const std::vector<other_path> paths = {
      {std::string("THE EM") + (q.own ? " FROM THE PROGRAM'S OWN START" : " FROM THE COMMON START") +
           " AND L-BFGS-B FROM ITS END",
       [&e, &quiet](double* x, double* f, int& it) {
         mml_result r;
         std::vector<double> se = zeros(quiet.model.npar);
         estimation path{quiet, e.obj, x, r, se, e.psqp};
         if (by_em(path) != mml_end::estimated) return false;
         // The EM's cycles and L-BFGS-B's iterations share the run's limit,
         // as the runs that follow the path's end do.
         int more = 0;
         const bool ran =
             lbfgsb_from(quiet, e.obj, x, r.fit, more, r.iterations, std::max(quiet.opt.itenor - r.iterations, 0))
                 .end != lbfgsb_end::refused;
         f[0] = r.fit[0];
         f[1] = r.fit[1];
         it = r.iterations + more;
         return ran;
       }}};
  draw("The EM and L-BFGS-B from its end, beside an item made a step, for a higher maximum");
  return best_other_path(quiet, e.obj, paths, e.res.fit[1]);
}

// The end followed from the lowest point p of the line search along the
// directions where the Hessian of the standard errors is not positive
// definite (bent_line_search): L-BFGS-B on from there (runs onward, then
// restarts while the gradient test fails), each value within reach of its
// bound set on it. x, fit and iterations become that end's.
void bent_onward(estimation& e, const std::vector<double>& p) {
  const mml_setup& s = e.s;
  const int np = s.model.npar;
  std::copy(p.begin(), p.end(), e.x);
  e.res.fit[1] = 2.0 * e.obj.evaluate({e.x, static_cast<std::size_t>(np)});
  lbfgsb_onward(s, e.obj, e.x, e.res.fit, e.res.iterations, nullptr, onward_aim::maximum);
  lbfgsb_onward(s, e.obj, e.x, e.res.fit, e.res.iterations, nullptr, onward_aim::gradient);
  hold_on_bounds(e.obj, e.x, e.res.fit[1]);
  e.kept.clear();
}

// The end of another path that the run's iteration limit stopped while its
// last run still lowered -2 log L (a path crawling along a ridge where items
// grow steep): L-BFGS-B goes on from there as a path of its own, its count
// from 0 within the limit, and its end is followed as the other paths' ends
// are (onward, then across the floor's bends). kept: the point moved.
other_path_end limit_stop_onward(estimation& e, const quiet_setup& q) {
  const mml_setup& s = q.s;
  other_path_end out;
  out.x.assign(e.x, e.x + s.model.npar);
  out.fit[0] = e.res.fit[0];
  out.fit[1] = e.res.fit[1];
  int it = 0;
  draw("L-BFGS-B from an end the iteration limit stopped, for a higher maximum");
  const onward_outcome on = lbfgsb_onward(s, e.obj, out.x.data(), out.fit, it, nullptr, onward_aim::maximum);
  out.rising = on.rising;
  if (on.rising == 0.0) out.kink = kink_onward(s, e.obj, out.x.data(), out.fit, it);
  out.kept = on.moved || out.kink.moved;
  out.iterations = it;
  out.note = "L-BFGS-B FROM THE END THAT THE ITERATION LIMIT STOPPED REACHED A HIGHER MAXIMUM, KEPT HERE";
  return out;
}

// The end of every estimation, whatever the optimiser: the solution on the
// printed scale (a Ramsay curve's from the best of its starts), each parameter within reach of a bound and pushed outward set
// on it, the verdict on the stop (the state the listing prints: CONVERGED only
// at a maximum; the EM by its own criterion, which a run that used up its
// iterations did not meet), then the standard errors when the run asks for
// them, whose Hessian may show a density coefficient still rising.
void conclude(estimation& e, const optimiser_row& how) {
  const mml_setup& s = e.s;
  mml_result& res = e.res;
  rc_standardise(s.model, e.x);
  onward_end on = onward(e, how);
  // The set-up of the further paths below, quiet (quiet_setup.h).
  const quiet_setup quiet(s);
  const own_start_end own_start = own_start_path(e, quiet);
  if (own_start.kept) on.verdict.reset();
  // The stop judged: a gradient optimiser's, or L-BFGS-B's from the program's own start.
  const bool gradient = how.gradient || own_start.kept;
  double rising = own_start.kept ? own_start.rising : on.rising;
  kink_outcome kink = floor_kink_test(e, gradient, rising, on);
  if (const std::string psqp = psqp_across_bends(e, how, kink, quiet); !psqp.empty()) {
    kink = floor_kink_test(e, true, 0.0, onward_end{});
    kink.moved = true;
    add_note(on.note, psqp);
  }
  if (kink.moved) on.verdict.reset();
  if (kink.moved && how.id != Optimizer::lbfgsb && !own_start.kept && on.note.empty())
    on.note = "L-BFGS-B ACROSS A BEND OF THE FLOOR FROM THE OPTIMIZER'S END REACHED A HIGHER MAXIMUM, KEPT HERE";
  // The near-step walks of the tests below, shared while the point stays.
  step_walks walks;
  ridge_onward_outcome ridge = ridge_end_test(e, gradient, rising, on, kink, walks);
  if (ridge.moved) {
    on.verdict.reset();
    add_note(on.note,
             "L-BFGS-B FROM WHERE AN ITEM STEEPENS ABOUT A POINT OF THE GRID REACHED A HIGHER MAXIMUM, KEPT HERE");
  }
  if (!on.note.empty()) add_note(res.note, on.note);
  if (own_start.kept) {
    add_note(res.note, "THE PROGRAM'S OWN START REACHED A HIGHER MAXIMUM THAN THE START VALUES GIVEN, KEPT HERE");
  }
  // Whether the end kept last is another path's that used up the run's
  // iteration limit: each path has the user's limit of its own, and one that
  // spends it crawling along a ridge where items grow steep stops short of
  // the gradient test, where the steeper starts (paths of their own, each
  // with that limit) are still taken below.
  bool spent = false;
  // Another path's end kept in place of the point, with its note.
  auto take_other = [&](const other_path_end& other) {
    if (!other.kept) return;
    spent = other.iterations >= s.opt.itenor;
    e.take(other.x, other.fit, other.iterations, lbfgsb_trace{});
    e.kept.clear();
    on.verdict.reset();
    rising = other.rising;
    kink = other.kink;
    ridge = ridge_retest(e, gradient, rising, kink, ridge, walks);
    if (res.note.find(other.note) != std::string::npos) return;
    add_note(res.note, other.note);
  };
  const other_path_end off_the_floor = floor_flat_paths(e, how, on.verdict, quiet);
  take_other(off_the_floor);
  if (!off_the_floor.kept) take_other(other_gradient_paths(e, how, rising, kink, quiet));
  // An item made steeper may end near a step again, its profile still falling.
  auto steeper_rounds = [&](bool again) {
    for (int round = 0; round < STEEPER_ROUNDS; ++round) {
      const other_path_end steeper = steeper_paths(e, gradient, rising, kink, again || round > 0, walks, quiet);
      if (!steeper.kept) break;
      take_other(steeper);
    }
  };
  steeper_rounds(spent);
  // Where an item's own ray dips beyond a ridge, or a step stands flat on the
  // floor, the steeper starts are taken again from the end kept.
  for (int round = 0; round < STEEPER_ROUNDS; ++round) {
    const other_path_end along = item_ray_paths(e, gradient, rising, kink, round > 0, walks, quiet);
    if (!along.kept) break;
    take_other(along);
    steeper_rounds(true);
  }
  const other_path_end limit_end = step_limit_paths(e, gradient, rising, kink, walks, quiet);
  take_other(limit_end);
  if (limit_end.kept && spent) steeper_rounds(true);
  // The kept path's end, stopped by the limit while still gaining, followed
  // once on a limit of its own: it settles there, or goes on to a lower end.
  if (spent && rising > 0.0) {
    const other_path_end more = limit_stop_onward(e, quiet);
    if (more.kept) {
      take_other(more);
    } else {
      rising = more.rising;
      kink = more.kink;
      ridge = ridge_retest(e, gradient, rising, kink, ridge, walks);
      add_note(res.note, fmts("('THE ITERATION LIMIT STOPPED THE PATH KEPT; L-BFGS-B ON FROM ITS END LOWERED -2 LOG L BY "
                              "LESS THAN',F6.3)", ONWARD_GAIN));
    }
  }
  const std::string winner = rc_best_of_starts(e);
  const bool other_start = !winner.empty();
  if (other_start) {
    add_note(res.note, winner + " REACHED A HIGHER MAXIMUM, KEPT HERE");
  }
  // A gradient optimiser's stop that passed the check as a maximum, with a
  // parameter near a bound, goes on to the bound where the maximum lies there,
  // and is held on it where the profile of -2 log L does not rise from it
  // (a stop refused or still rising keeps its reason).
  bool settled = false, profile = false;
  std::vector<double> at_stop;
  if (gradient && s.model.bsord == 0 && !other_start && rising == 0.0 && near_a_bound(e.obj.domain(), e.x)) {
    const bool maximum = on.verdict && !own_start.kept ? on.verdict->maximum
                                                        : judge_stop(e.obj, e.x, res.fit[1], true).maximum;
    at_stop.assign(e.x, e.x + s.model.npar);
    settled = maximum && lbfgsb_settle_bounds(s, e.obj, e.x, res.fit, res.iterations);
    profile = maximum;
  }
  // A parameter that ends within reach of a bound of its range, pushed
  // outward, stands exactly there (marked, and held by the standard errors).
  bool held = hold_on_bounds(e.obj, e.x, res.fit[1]) || settled;
  held = (profile && profile_bounds_end(s, e.obj, at_stop, e.x, res.fit, res.iterations)) || held;
  held = (s.model.bsord == 0 && hold_left_bounds(e.obj, e.x, res.fit)) || held;
  // The verdict of the check for a higher maximum stands where the point has not moved since.
  const stop_verdict v = on.verdict && !other_start && !own_start.kept && !held
                             ? *on.verdict
                             : judge_stop(e.obj, e.x, res.fit[1], gradient || other_start);
  res.state = v.maximum ? est_end::converged : est_end::not_converged;
  if (v.maximum && !gradient && !other_start && res.iterations >= s.opt.itenor) res.state = est_end::not_converged;
  // The EM keeps its own criterion, but its listing names a category with no
  // response whose parameter runs off as the gradient optimisers' verdict does.
  if (!gradient && !other_start) {
    if (const std::string empty = empty_category_reason(s.model, e.obj.IY()); !empty.empty()) {
      add_note(res.note, empty);
    }
  }
  std::string why = v.why;
  if (v.maximum && rising > 0.0) {
    res.state = est_end::not_converged;
    why = fmts("('L-BFGS-B FROM THE END WAS STILL LOWERING -2 LOG L (BY',F10.4,' IN ITS LAST RUN) WHEN THE "
               "ITERATION LIMIT STOPPED IT: NOT A MAXIMUM')", rising);
  }
  if (v.maximum && rising == 0.0 && kink.fall > 0.0) {
    res.state = est_end::not_converged;
    why = fmts("('-2 LOG L STILL FALLS BY',1PE10.2,' ACROSS THE FLOOR OF AN ITEM CATEGORY''S PROBABILITY: NOT A "
               "MAXIMUM')", kink.fall);
  }
  if (v.maximum && rising == 0.0 && kink.fall == 0.0 && ridge.fall > 0.0) {
    res.state = est_end::not_converged;
    why = fmts("('-2 LOG L STILL FALLS BY',1PE10.2,' AS ITEM',I4,' STEEPENS ABOUT A POINT OF THE GRID: NOT A "
               "MAXIMUM')", ridge.fall, ridge.item);
  }
  std::vector<int> flat;
  e.standard_errors(flat);
  // The Hessian shows a density coefficient along which the likelihood is
  // still rising (or flat): no maximum there either.
  if (v.maximum && !flat.empty()) {
    res.state = est_end::not_converged;
    // The listing names the coefficient by its own number, not the parameter's.
    why = fmts("('THE LIKELIHOOD IS FLAT OR STILL RISING ALONG DENSITY COEFFICIENT',I5,': NOT A MAXIMUM')",
               rc_coefficient_of(s.model, flat.front()));
  }
  // The Hessian of the standard errors predicts what a Newton step would still
  // gain: on a flat ridge the gradient test holds well before the maximum.
  auto newton_refuses = [&]() {
    if (res.state != est_end::converged || !gradient || s.model.bsord != 0 || res.cov.empty()) return false;
    const double gain = newton_gain(e.obj, e.x, res.cov, e.obj.domain().at_bound(e.x));
    if (!(gain > STOP_NEWTON_GAIN)) return false;
    res.state = est_end::not_converged;
    why = fmts("('A NEWTON STEP BY THE HESSIAN OF THE STANDARD ERRORS WOULD LOWER -2 LOG L BY',F10.4,"
               "': NOT A MAXIMUM')", gain);
    return true;
  };
  newton_refuses();
  // A Hessian of the standard errors that is not positive definite: a line
  // search along the directions its inversion fails on tells a flat
  // direction of an attained maximum (a model that does not identify a
  // parameter: -2 log L turns back up within reach) from a likelihood that
  // still falls out there. Where it falls (a step item's slope left short of
  // where its profile levels off, or a slope growing without end), L-BFGS-B
  // goes on from the lowest point of the search and the end is judged again
  // there, Hessian and all, at most BENT_ROUNDS times; a fall that remains
  // after them is no maximum. The search and the steepening test below read
  // the likelihood's own values: a Ramsay curve's items on the scale of its
  // density as estimated, where the Hessian's directions were found (any
  // other model's are the estimates themselves). A Ramsay curve's lowest
  // point is on that scale, not the one the optimisers go on from, so there
  // the first fall is the verdict.
  const bool ramsay = s.model.bsord > 0;
  std::vector<double> rc_own;
  const auto own_values = [&]() -> const double* {
    if (!ramsay) return e.x;
    rc_own = likelihood_values(s.model, e.x);
    return rc_own.data();
  };
  for (int round = 0; res.state == est_end::converged && gradient && !e.bent.empty(); ++round) {
    const bent_search b = bent_line_search(e.obj, own_values(), e.bent);
    if (!b.ok || !(b.far_fall > STOP_BENT_GAIN || b.fall > STOP_NEWTON_GAIN)) break;
    if (ramsay || round == BENT_ROUNDS || b.lowest.size() != static_cast<std::size_t>(s.model.npar)) {
      res.state = est_end::not_converged;
      why = fmts("('-2 LOG L STILL FALLS BY',1PE10.2,' ALONG A DIRECTION WHERE THE HESSIAN IS NOT POSITIVE DEFINITE: "
                 "NOT A MAXIMUM')", b.fall);
      break;
    }
    bent_onward(e, b.lowest);
    const std::string kept = "L-BFGS-B FROM THE LOWEST POINT ALONG A DIRECTION WHERE THE HESSIAN IS NOT POSITIVE "
                             "DEFINITE REACHED A HIGHER MAXIMUM, KEPT HERE";
    if (res.note.find(kept) == std::string::npos) add_note(res.note, kept);
    const stop_verdict w = judge_stop(e.obj, e.x, res.fit[1], true);
    if (!w.maximum) {
      res.state = est_end::not_converged;
      why = w.why;
      break;
    }
    e.standard_errors(flat);
    if (newton_refuses()) break;
  }
  // An item whose response function the estimates have made a step on the
  // grid holds no slope: -2 log L may still fall as it steepens without end,
  // whatever the Hessian (steep_item.h).
  if (res.state == est_end::converged && gradient) {
    const steep_outcome st = steep_item_test(e.obj, own_values(), &walks);
    if (st.item > 0) {
      res.state = est_end::not_converged;
      why = fmts("('-2 LOG L STILL FALLS BY',1PE10.2,' AS THE RESPONSE FUNCTION OF ITEM',I4,' STEEPENS WITHOUT END: "
                 "NOT A MAXIMUM')", st.fall, st.item);
    }
  }
  // A plateau of the probability floor, where no parameter moves a floored probability (floor_plateau.h).
  if (res.state == est_end::converged && gradient) {
    if (const auto plateau = floor_plateau_reason(e.obj, e.x, res.fit[1])) {
      res.state = est_end::not_converged;
      why = *plateau;
    }
  }
  if (res.state == est_end::not_converged && !why.empty()) {
    add_note(res.note, why);
  }
}

}  // namespace

mml_result gmmlirt(const mml_setup& s, const iymat& IY, const dymat& DY, psqp_estimator psqp) {
  const IrtModel& model = s.model;
  const mml_options& opt = s.opt;
  const LineWriter& out = s.listing;
  mml_result res;
  double* fout = res.fit;
  std::string why;
  if (girtmcheck(s, &why) == 1) {
    draw("General MML Model Check Failed! Exit!");
    refusal_lines(out, why);
    pause();
    res.end = mml_end::check_failed;
    return res;
  }
  draw("General MML Model Check Passed!");
  if (opt.idebug == 1) dump_patterns(s, IY);

  const int np = model.npar;
  std::vector<double> se = zeros(np);
  // A model with covariates runs on them standardised (DYs) and has its
  // estimates moved back to the user's coding at the end.
  tl_standardised stdz = tl_standardise_plan(model, IY, DY);
  // The EM holds the subject covariates' coefficients at their start values:
  // those covariates stay as coded, so that the values held are the user's.
  if (opt.optimizer == Optimizer::em && model.mlevel == 0)
    std::erase_if(stdz.cols, [&](const tl_standardised::column& c) { return c.col > model.ncont + model.nicov; });
  dymat DYs;
  if (stdz.any()) DYs = tl_standardised_data(stdz, DY);
  const dymat& DYe = stdz.any() ? DYs : DY;
  // The working vector: the estimates once the optimiser has run.
  std::vector<double> xw = zeros(np);
  double* const x = xw.data();
  mml_objective objective(s, IY, DYe);
  estimation e{s, objective, x, res, se, psqp};
  const optimiser_row& how = optimiser_of(opt.optimizer, out);
  if (how.run(e) != mml_end::estimated) return res;
  conclude(e, how);
  res.bound = objective.domain().at_bound(x);
  if (stdz.any()) {
    const std::vector<double> xs(x, x + np);
    tl_user_errors(model, stdz, xs.data(), res.cov, se.data());
    tl_user_values(model, stdz, xs.data(), x);
  }
  res.state = settled_end(res.state, x, fout, np);
  res.end = mml_end::estimated;
  res.x.assign(x, x + np);
  res.se = std::move(se);
  res.criteria = criteria_of(fout[1], np, opt.nsample);
  return res;
}

}  // namespace vt
