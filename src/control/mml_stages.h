// The stages after a marginal-maximum-likelihood estimation, in the order the
// run driver calls them: local dependence, the replication summary, the
// parameter tables, the person scores, item fit and the outcome report. Each
// reads what it needs from the estimation's result and the state they share.
#pragma once
#include <cstdint>
#include <ctime>
#include <vector>

#include "control/mml_inputs.h"
#include "data/caseview.h"
#include "model/pattern_set.h"
#include "scoring/options.h"

namespace vt {

// What one estimation and the stages after it share: the model it fitted, its
// settings and result, the scoring options, the response patterns and cases it
// used, the item labels, and what the stages leave for the later ones (the
// person scores and their errors, NP x D+2, empty without scoring; the five
// item-fit sections of NG*NI values, item i of group g at (i-1)*NG + g, and the
// S-X^2 degrees of freedom, empty without item fit).
struct mml_state {
  mml_run run;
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

  mml_state(mml_run r, ScoringOptions o, const PatternSet& ps, caseview c, const int32_t* iv, char* lab,
            std::clock_t t0);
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
void mml_outcome_report(mml_state& s);     // the HTML outcome report
void mml_elapsed_time(mml_state& s);       // the elapsed-time line (debug level 2 or more)

// All of them in that order.
void mml_after_estimation(mml_state& s);

}  // namespace vt
