// The stages after an estimation, in the order the run driver calls them:
// local dependence, the replication summary, the parameter tables, the person
// scores, item fit and the report. Each reads what it needs from the
// estimation's result, the plan the driver built and the state they share. A
// marginal-maximum-likelihood estimation runs every stage its options ask for;
// the Bayesian estimators run the summary line, the tables and their report.
#pragma once
#include <cstdint>
#include <ctime>
#include <vector>

#include "control/mml_inputs.h"
#include "data/caseview.h"
#include "model/pattern_set.h"
#include "model/twolevel_trait.h"
#include "output/ptpoly.h"
#include "scoring/options.h"

namespace vt {

// What one estimation and the stages after it share: the model it fitted, its
// settings and result, the scoring options, the response patterns and cases it
// used, the item labels, and what the stages leave for the later ones (the
// person scores and their errors, NP x D+2, empty without scoring; the five
// item-fit sections of NG*NI values, item i of group g at (i-1)*NG + g, and the
// S-X^2 degrees of freedom, empty without item fit).
// Which stages run and the settings they print with.
struct after_plan {
  enum class report_kind { outcome, replication, none };
  bool scoring = true;  // local dependence, person scores and item fit, as the options ask
  bool summary = true;  // the replication summary line
  int32_t method = 1;   // the tables' method label: 1 MML/EM, 2 MCMC
  pt_settings tables;   // the settings of the parameter tables
  report_kind report = report_kind::outcome;  // the HTML outcome report, the replication report's line, or none
  bool elapsed = true;  // the elapsed-time line (at debug level 2 or more)
};

// The plan of a marginal-maximum-likelihood estimation: every stage, the
// tables with the settings of the records.
after_plan mml_plan();

struct mml_state {
  mml_run run;
  after_plan plan;
  ScoringOptions sopt;
  const PatternSet& pats;
  caseview cases;
  const int32_t* ivar;
  char* labels;
  std::clock_t started = 0;  // the clock when the estimation began
  std::vector<double> x;     // the estimates as the scorers take them (a copy of run.res.x)
  colmat<double> est, sem;
  std::vector<double> fit;
  std::vector<int> sxdf;
  // A two-level model's trait moments at the estimates (the listing's and the
  // report's MEAN and S.D.), or those of a Ramsay curve whose solution stays on
  // the scale of the density as estimated; trait_given false for other models.
  bool trait_given = false;
  tl_moments trait;
  bool rc_unmoved = false;  // a Ramsay-curve solution left on the estimation's scale

  mml_state(mml_run r, after_plan p, ScoringOptions o, const PatternSet& ps, caseview c, const int32_t* iv,
            char* lab, std::clock_t t0);
  const mml_result& res() const { return run.res; }
  // Item-fit section k (1..5) or nullptr before item fit.
  const double* fit_section(int k) const;
};

// The stages, each on the shared state.
void mml_local_dependence(mml_state& s);   // LD indices and Q3 (when asked for)
void mml_replication_summary(mml_state& s);  // the SIMULATION summary line
void mml_parameter_tables(mml_state& s);   // the parameter-estimate section
void mml_person_scores(mml_state& s);      // ML, MAP or EAP scores (when asked for)
void mml_item_fit(mml_state& s);           // the item-fit table (after a scorer)
void mml_outcome_report(mml_state& s);     // the HTML outcome report (or the replication report's line)
void mml_elapsed_time(mml_state& s);       // the elapsed-time line (debug level 2 or more)

// All of them in that order.
void mml_after_estimation(mml_state& s);

}  // namespace vt
