// The run driver's side of the Bayesian estimations.
#include "control/bayes_stages.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>

#include "bayes/mcem_entry.h"
#include "control/mml_inputs.h"
#include "control/mml_stages.h"
#include "control/model_setup.h"
#include "control/run_end.h"
#include "core/choices.h"
#include "core/fstr.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "mml/hessian.h"
#include "model/likelihood.h"
#include "output/wrplot.h"
#include "reports/xml_result.h"
#include "scoring/options.h"

namespace vt {

namespace {

// -2 log L of model at x.
double minus_two_log_l(const IrtModel& model, const double* x, const iymat& IY, const dymat& DY) {
  EvalContext w;
  pcache farray;
  if (likform_uses_caches(model)) makefarray(model, x, farray);
  double f = 0.0;
  girtfcnall(model, w, x, f, IY, DY, farray);
  return 2.0 * f;
}

// The stages after a Bayesian estimation: the tables print with method label 2
// and the settings the caller adjusted; no scoring, item fit or local dependence.
void after_bayes(const bayes_run& r, const IrtModel& model, const mml_result& res, after_plan plan) {
  plan.scoring = false;
  plan.method = 2;
  plan.elapsed = false;
  mml_state st(mml_run{model, mml_options_from_records(), res}, std::move(plan), ScoringOptions{}, r.pats,
               r.cases, r.ivar, r.labels, std::clock());
  mml_after_estimation(st);
}

// The MCMC estimates of the item slots taken on to the logistic metric: free
// values (and their s.d. and Monte-Carlo errors) scaled once, fixed values of
// those slots moved one entry down the fixed-value table and scaled, the other
// entries the pattern reads kept after them. m is the driver's copy of the
// model, whose pattern and table are rewritten so that the stages after the
// estimation read the logistic values; the records stay as they are.
void mcmc_logistic_handover(IrtModel& m, double* E, double* SE, double* MCSE) {
  const int n = m.NI, C = m.C, nf = std::max<int32_t>(m.D, 1), np = m.npar;
  const double k17 = f32(1.7);
  m.metric = 1.0;  // the values handed over are those of the logistic metric
  arr1<double, 600> table{};
  std::vector<uint8_t> scaled(static_cast<std::size_t>(std::max(np, 1)) + 1, 0);
  auto code = [&m](int j, int s) -> int32_t& { return m.pat[static_cast<std::size_t>(j - 1) * MAXSLT + (s - 1)]; };
  auto fixed = [&m](int k) { return m.fixed[static_cast<std::size_t>(k - 1)]; };
  int top = 1;  // highest table entry in use
  for (int i = 1; i <= n; ++i)
    for (int s = 3; s <= std::min(2 * C + 3 + nf, MAXSLT); ++s) {
      int32_t& c = code(i, s);
      if (c > 0) {
        if (c <= np && !scaled[c]) {
          scaled[c] = 1;
          E[c - 1] *= k17;
          SE[c - 1] *= k17;
          MCSE[c - 1] *= k17;
        }
      } else if (c == -1) {
        c = -2;
        table(1) = k17;
      } else if (c <= -2 && -c < 599) {
        table(-c) = k17 * fixed(-c - 1);
        top = std::max(top, -c);
        c -= 1;
      }
    }
  // Other codes that read the table keep their values, in entries after those.
  auto keep = [&](int32_t& c) {
    if (c > -2 || top >= 599) return;
    table(++top) = fixed(-c - 1);
    c = -(top + 1);
  };
  for (int i = 1; i <= n; ++i) {
    for (int s = 1; s <= 2; ++s) keep(code(i, s));
    for (int s = 2 * C + 4 + nf; s <= MAXSLT; ++s) keep(code(i, s));
  }
  for (int k = 1; k <= nf * (nf + 1) / 2 && k <= 468 && k <= static_cast<int>(m.crcod.size()); ++k)
    keep(m.crcod[static_cast<std::size_t>(k - 1)]);
  if (!m.gmncod.empty()) keep(m.gmncod[0]);
  if (!m.gsdcod.empty()) keep(m.gsdcod[0]);
  for (int k = 1; k <= 600 && k <= static_cast<int>(m.fixed.size()); ++k) m.fixed[static_cast<std::size_t>(k - 1)] = table(k);
}

}  // namespace

std::optional<mml_result> mcem_estimation(const bayes_run& r) {
  const IrtModel m = model_from_records();
  const mcem_sizes z{irtmcem.MCNPAT, irtmcem.MCNITM, irtmcem.MCNFAC, irtmcem.MCMXCT};
  const mcem_control ctl = mcem_settings(z.nf, irtmcem.MCMXIT, choice_of<Rotation>(facinf.IROTAT) == Rotation::none,
                                         static_cast<double>(tech.CONVCR));
  const iymat& IY = r.pats.IY;
  const mcem_outcome o = execmcem(m, z, ctl, IY, r.E.data());
  if (o.refused) return std::nullopt;
  if (o.singular > 0)
    lst("(/A,I4,A)", " *** WARNING *** A SINGULAR MATRIX STOPPED THE M-STEP OF", o.singular,
        " MONTE-CARLO EM ITERATION(S); THOSE STEPS KEPT THE ESTIMATES.");
  if (o.skipped > 0)
    lst("(/A,I6,A)", " *** WARNING ***", o.skipped,
        " RESPONSE PATTERN(S) HAD NO DRAW WITH A POSITIVE WEIGHT AND WERE LEFT OUT OF AN ITERATION.");

  // Fit and standard errors of the fitted model in the logistic metric; the
  // model has no person covariates, so their area is zero.
  const int np = m.npar, J = std::min(z.J, IY.cols - 1);
  mml_result res;
  res.end = mml_end::estimated;
  res.se.assign(static_cast<std::size_t>(std::max(np, 1)), 0.0);
  dymat zero;
  zero.resize(r.pats.DY.rows, r.pats.DY.cols);
  {
    const std::vector<double> sc = logistic_scales(m, J, z.C, z.nf);
    bool full = false;
    const IrtModel logistic = logistic_model(m, irtpat.NFIXV, J, z.C, z.nf, full);
    if (full)
      lst("(A)", " *** WARNING *** THE FIXED-VALUE TABLE IS FULL; SOME FIXED ITEM VALUES ENTER THE LIKELIHOOD UNSCALED.");
    std::vector<double> xl(static_cast<std::size_t>(std::max(np, 1)));
    for (int c = 0; c < np; ++c) xl[c] = r.E[c] * sc[c];
    res.fit[0] = res.fit[1] = minus_two_log_l(logistic, xl.data(), IY, zero);
    observe_estimation_end(logistic, xl, IY, zero);
    if (choice_of<Rotation>(facinf.IROTAT) == Rotation::none && tech.ARBADF == 1) {
      std::vector<double> sel(xl.size(), 0.0);
      donlp2se({logistic, mml_options_from_records(), {}, listing_writer()}, xl.data(), sel.data(), IY, zero);
      for (int c = 0; c < np; ++c) res.se[c] = sel[c] / sc[c];
    }
  }
  res.iterations = o.iterations;
  res.x = r.E;
  // The tables show normal-ogive estimates: their banner says so.
  after_plan plan;
  plan.tables = pt_settings_from_records();
  // Monte-Carlo EM's criterion: a run that used up its iterations did not meet it.
  res.state = settled_end(o.iterations >= plan.tables.itenor ? est_end::not_converged : est_end::converged,
                          res.x.data(), res.fit, np);
  if (res.state == est_end::failed) end_on_failed_estimation();
  plan.tables.dconst = f32(1.7);
  plan.report = after_plan::report_kind::replication;
  after_bayes(r, m, res, std::move(plan));
  return res;
}

IrtModel mcem_logistic_handover(const bayes_run& r) {
  const IrtModel m = model_from_records();
  const int J = std::min<int>(irtmcem.MCNITM, r.pats.IY.cols - 1), C = irtmcem.MCMXCT, nf = irtmcem.MCNFAC;
  bool full = false;  // mcem_estimation has said so
  IrtModel logistic = logistic_model(m, irtpat.NFIXV, J, C, nf, full);
  const std::vector<double> sc = logistic_scales(m, J, C, nf);
  for (int c = 0; c < m.npar && c < static_cast<int>(r.E.size()); ++c) r.E[static_cast<std::size_t>(c)] *= sc[static_cast<std::size_t>(c)];
  return logistic;
}

mcmc_estimation_end mcmc_estimation(const bayes_run& r, const int32_t* OY, int ldOY, int N, long long start) {
  const IrtModel m = model_from_records();
  mcmc_inputs in;
  in.model = &m;
  in.OY = OY;
  in.ldOY = ldOY;
  in.N = N;
  in.n = pspe.IVB;
  in.C = irtsta.MAXCAT;
  in.nf = std::max<int32_t>(facinf.NFACTR, 1);
  in.burnin = tech.ITRELP;
  in.family = irtspe.IFAMLY;
  in.debug = print.IDEBUG;
  in.plain = std::max<int32_t>(mulgrp.NGRP, 1) == 1 && mlirtc.MLEVEL == 0 && irtpa2.NCOV == 0 && tech2.NCONT == 0;
  in.go_on_stream = simuli.ISIMPR != 0;
  in.seed = irtspe.ISEED;
  in.start = start;
  in.lenig = dynam.LENIG;
  in.draws_file = draws_name(uname(listing_unit()));
  in.draws_unit = html.IDRWUN;
  in.open_draws = [](int unit, const std::string& name) { return resopen(unit, name, false, listing_writer()); };
  mcmc_outcome o = mcmcqet(in, r.pats.IY, r.E.data());
  if (o.end != mcmc_end::estimated) return {o.end, std::nullopt};
  irtmcxml2(r.E.data(), o.sd.data(), o.mcse.data(), r.ivar, r.labels,
            xml_counts{o.persons, o.items, o.factors, o.family, o.sampler_factors});

  IrtModel model = m;
  mcmc_logistic_handover(model, r.E.data(), o.sd.data(), o.mcse.data());
  mml_result res;
  res.end = mml_end::estimated;
  res.x = r.E;
  res.fit[0] = res.fit[1] = minus_two_log_l(model, r.E.data(), r.pats.IY, r.pats.DY);
  observe_estimation_end(model, r.E, r.pats.IY, r.pats.DY);
  res.state = settled_end(res.state, res.x.data(), res.fit, model.npar);
  if (res.state == est_end::failed) end_on_failed_estimation();
  res.se = std::move(o.sd);
  // The posterior standard deviations print as the standard-error rows.
  after_plan plan;
  plan.tables = pt_settings_from_records();
  plan.tables.arbadf = 1;
  plan.summary = false;
  plan.report = after_plan::report_kind::none;
  after_bayes(r, model, res, std::move(plan));
  // The later stages (plot and saved parameter files) take the listing's
  // model as it is: a Rasch item's slope is the normal ogive's 1 on the
  // logistic metric, 1.7, as its row in the listing.
  return {mcmc_end::estimated, std::move(model), res.fit[1]};
}

}  // namespace vt
