// The stages after a marginal-maximum-likelihood estimation.
#include "control/mml_stages.h"

#include <algorithm>
#include <utility>

#include "analyses/irtsim.h"
#include "core/fmt.h"
#include "core/io.h"
#include "control/model_setup.h"
#include "model/quadwalk.h"
#include "model/twolevel_trait.h"
#include "core/output_guard.h"
#include "output/itemfit_table.h"
#include "output/ptpoly.h"
#include "reports/outcome_report.h"
#include "reports/replication_report.h"
#include "scoring/eap.h"
#include "scoring/itemfit.h"
#include "scoring/ldindex.h"
#include "scoring/mlmap.h"
#include "scoring/q3.h"
#include "scoring/sumscore_fit.h"
#include "scoring/theta_irf.h"

namespace vt {

after_plan mml_plan() {
  after_plan p;
  p.tables = pt_settings_from_records();
  return p;
}

mml_state::mml_state(mml_run r, after_plan p, ScoringOptions o, const PatternSet& ps, caseview c, const int32_t* iv,
                     char* lab, std::clock_t t0)
    : run(std::move(r)), plan(std::move(p)), sopt(o), pats(ps), cases(c), ivar(iv), labels(lab), started(t0),
      x(run.res.x) {
  if (x.empty()) x.assign(1, 0.0);
  // A marginal estimation of a two-level model states its traits' moments.
  if (plan.method == 1 && run.model.mlevel == 1) {
    trait_given = true;
    trait = tl_trait_moments(run.model, x.data(), pats.IY, pats.DY);
  }
  // A Ramsay curve whose solution the estimation could not move to the
  // standardised density's scale: the density as estimated is the trait's
  // scale, and its moments are the listing's MEAN and S.D.
  const IrtModel& m = run.model;
  if (plan.method == 1 && m.bsord > 0 && m.D == 1 && !rc_moves_exactly(m)) {
    trait_given = true;
    rc_unmoved = true;
    rc_meansd(m, x.data(), trait.mean, trait.sd);
  }
}

const double* mml_state::fit_section(int k) const {
  if (fit.empty()) return nullptr;
  const IrtModel& m = run.model;
  return fit.data() + static_cast<std::size_t>((k - 1) * m.NG * m.NI);
}

namespace {

// Whether the model has covariates that move each case's item probabilities
// (SC=, IC=, GC=): the figures formed from one table of the model for all
// cases cannot hold them.
bool case_covariates(const IrtModel& m) { return m.mlevel == 0 && m.nicov + m.nscov + m.ngcov > 0; }

}  // namespace

void mml_local_dependence(mml_state& s) {
  if (!s.plan.scoring || static_cast<int32_t>(s.run.opt.ldindx) <= 0) return;
  // The pair tables compare each pair's observed table with one the model
  // implies for all cases; Q3's residuals take each case's own covariates.
  if (case_covariates(s.run.model))
    emit(listing_writer(), "(/A/A)",
         " *** NOTE *** THE LOCAL DEPENDENCY INDEX (X^2, G^2, PHI AND LOG ODDS RATIO OF EACH ITEM PAIR) IS NOT",
         "              COMPUTED: ITS EXPECTED TABLES ARE ONE FOR ALL CASES AND HOLD NO COVARIATES (SC=, IC=, GC=).");
  else
    ldindex(s.run.model, s.sopt, s.pats.IY, s.pats.DY, s.x.data(), s.ivar, s.labels);
  q3pair(s.run.model, s.pats, s.sopt, s.x.data(), s.ivar, s.labels, s.cases);
}

void mml_replication_summary(mml_state& s) {
  if (!s.plan.summary) return;
  irtsim(s.x.data(), s.res().fit, s.res().se.data(), s.ivar, s.labels);
}

void mml_parameter_tables(mml_state& s) {
  const mml_result& r = s.res();
  pt_settings st = s.plan.tables;
  st.bound = r.bound;
  st.bound_gap = r.bound_gap;
  if (s.trait_given) {
    st.trait_given = true;
    st.trait_mean = s.trait.mean;
    st.trait_sd = s.trait.sd;
    st.rc_unmoved = s.rc_unmoved;
  }
  ptpoly(s.run.model, st, s.x.data(), r.fit, r.se.data(), s.ivar, s.labels, s.plan.method, r.iterations, r.state,
         r.note);
}

void mml_person_scores(mml_state& s) {
  const IrtModel& m = s.run.model;
  const ScoringMethod method = s.run.opt.iscore;
  if (!s.plan.scoring) return;
  // The score arrays only for a scorer: without one nothing reads them (item
  // fit and the report's scores need a scorer too), and a run without scores
  // need not zero-fill arrays of every pattern.
  if (method != ScoringMethod::ml && method != ScoringMethod::eap && method != ScoringMethod::map) {
    // Only the scorers (and the local-dependence tables) read PF=.
    if (!s.sopt.parfile.empty() && static_cast<int32_t>(s.run.opt.ldindx) <= 0)
      emit(listing_writer(), "(/A,A,A)", " *** NOTE *** THE ITEM PARAMETER FILE ", s.sopt.parfile,
           " (PF=) IS NOT USED: NO PERSON SCORES ARE ASKED FOR (TRAIT=)");
    return;
  }
  s.est.resize(s.pats.IY.rows, m.D + 2);
  s.sem.resize(s.pats.IY.rows, m.D + 2);
  switch (method) {
    case ScoringMethod::ml:
      cpabili(m, s.pats, s.sopt, s.x.data(), s.est, s.sem, s.cases, s.ivar, s.labels);
      break;
    case ScoringMethod::eap:
      apabili(m, s.pats, s.sopt, s.x.data(), s.est, s.sem, s.cases, s.ivar, s.labels, 2);
      break;
    case ScoringMethod::map:
      bpabili(m, s.pats, s.sopt, s.x.data(), s.est, s.sem, s.cases, s.ivar, s.labels);
      break;
    default: break;
  }
}

// Item fit needs the pattern estimates: it runs only after a scorer.
void mml_item_fit(mml_state& s) {
  const ScoringMethod method = s.run.opt.iscore;
  if (!s.plan.scoring) return;
  if (method != ScoringMethod::ml && method != ScoringMethod::eap && method != ScoringMethod::map) return;
  const IrtModel& m = s.run.model;
  // The interval and summed-score statistics compare the data with the
  // model's expected proportions of one table for all cases, which holds no
  // covariates: a table of them would hold the covariates' effects as misfit.
  if (case_covariates(m)) {
    emit(listing_writer(), "(/A/A)",
         " *** NOTE *** THE ITEM FITS (YENQ1, BOCK, McKINLEY, T:S-X^2, T:S-G^2) ARE NOT COMPUTED: THEIR EXPECTED",
         "              PROPORTIONS ARE ONE TABLE FOR ALL CASES AND HOLD NO COVARIATES (SC=, IC=, GC=).");
    return;
  }
  const int NG = m.NG, NI = m.NI;
  s.fit.assign(static_cast<std::size_t>(5 * NG * NI), 0.0);
  auto section = [&](int k) { return s.fit.data() + static_cast<std::size_t>((k - 1) * NG * NI); };
  itemfitq1p(m, s.pats, s.sopt, s.x.data(), s.est, s.cases, section(1));
  itemfitbockp(m, s.pats, s.sopt, s.x.data(), s.est, s.cases, 10, section(2));
  itemfitmillsp(m, s.pats, s.sopt, s.x.data(), s.est, s.cases, section(3));
  s.sxdf.assign(static_cast<std::size_t>(NG) * std::max(NI, 0), 0);
  itemfitthissenp(m, s.pats, s.x.data(), section(4), section(5), s.sxdf.data());
  prfit(m, listing_writer(), s.ivar, s.labels, section(1), section(2), section(3), section(4), section(5),
        s.sxdf.data());
  // Grouped by shrunk scores the interval statistics run high: said under the table.
  if (method != ScoringMethod::ml && m.D == 1)
    prfit_scorer_note(listing_writer(), method == ScoringMethod::eap ? "EAP" : "MAP");
}

void mml_outcome_report(mml_state& s) {
  switch (s.plan.report) {
    case after_plan::report_kind::outcome: break;
    case after_plan::report_kind::replication:
      // One replication of the replication report (it takes F = -2 log L / 2).
      irthtml({s.x.data(), s.res().fit[1] / 2.0, s.res().se.data(), s.ivar, s.labels}, &output_allowed);
      return;
    case after_plan::report_kind::none: return;
  }
  const IrtModel& m = s.run.model;
  // The report's patterns are the run's (s.pats), each with its covariates.
  const dymat* DY = &s.pats.DY;
  const report_links links{[&m, DY](const iymat& IY, const double* xs, const colmat<double>& THETA,
                                    std::vector<double>& OBS, std::vector<double>& EXP) {
                             pscores(m, IY, xs, THETA, OBS, EXP, DY->rows == IY.rows ? DY : nullptr);
                           },
                           &output_allowed};
  // Without item fit the report's fit columns are zeros.
  std::vector<double> zeros;
  const double* fit[5];
  if (s.fit.empty()) zeros.assign(static_cast<std::size_t>(5 * m.NG * m.NI), 0.0);
  for (int k = 1; k <= 5; ++k)
    fit[k - 1] = s.fit.empty() ? zeros.data() + static_cast<std::size_t>((k - 1) * m.NG * m.NI) : s.fit_section(k);
  // The patterns go with person scores only (a scorer has then read them).
  const PatternSet* pats = s.est.rows > 0 ? &s.pats : nullptr;
  irthtmlreport({s.x.data(), s.res().fit[1], s.res().se.data(), s.ivar, s.labels, &s.est, &s.sem,
                 {fit[0], fit[1], fit[2], fit[3], fit[4]}, pats, &m, s.trait_given ? &s.trait : nullptr,
                 &s.res().bound},
                links);
}

void mml_elapsed_time(mml_state& s) {
  if (!s.plan.elapsed || s.run.opt.idebug <= 1) return;
  const std::clock_t t1 = std::clock();
  emit(listing_writer(), "(//' MML Elapsed time = ',F15.2,' seconds ')", double(t1 - s.started) / CLOCKS_PER_SEC);
}

void mml_after_estimation(mml_state& s) {
  using stage = void (*)(mml_state&);
  static constexpr stage stages[] = {
      mml_local_dependence,     // LD indices and Q3
      mml_replication_summary,  // SIMULATION summary line
      mml_parameter_tables,     // parameter estimates
      mml_person_scores,        // ML, MAP or EAP
      mml_item_fit,             // after a scorer
      mml_outcome_report,
      mml_elapsed_time,
  };
  for (const stage st : stages) st(s);
}

}  // namespace vt
