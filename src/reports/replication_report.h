// The replication report: the HTML page that gathers every replication of a
// Monte-Carlo EM run (one replication without a SIMULATION section). The
// head's script holds the results as JavaScript arrays, one set per
// replication; the body's script draws from them a left panel of item check
// boxes and display switches and a right panel of model-fit, estimate and
// comparison tables. The page loads nothing from elsewhere.
//
// The first replication creates the page (beside the listing, named as the
// outcome report) and writes its head; each replication appends its arrays;
// the last one appends the display functions and the body. Every call closes
// the file again, so the page is complete on disk whatever ends the run.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "reports/outcome_report.h"

namespace vt {

// What the estimator hands over for one replication. x and se are indexed by
// free-parameter number (parameter c at x[c-1]); se is null when no standard
// errors were computed.
struct replication_inputs {
  const double* x = nullptr;
  double fval = 0.0;               // negative log-likelihood: -2 log L = 2 fval
  const double* se = nullptr;
  const int32_t* ivar = nullptr;   // variable number of each item
  const char* labels = nullptr;    // 32 characters per variable
};

// The report of the current replication (simuli) beside the listing. A name
// that allowed refuses, a file that cannot be created or a write that fails
// leaves a line on the listing; the report is then skipped and the run goes on.
void irthtml(const replication_inputs& in, bool (*allowed)(const std::string&, std::string_view));

// Pieces of the page.
// Prologue, head start and the declarations of the script arrays.
void irthtml_head(rpage& out, const replication_inputs& in);
// -2 log L, AIC, BIC and CAIC of replication rep (1-based).
void irthtml_fit(rpage& out, int rep, double fval);
// The parameter arrays of replication rep.
void irthtml_par(rpage& out, int rep, const double* x, const double* se);
// The display functions (in the head's script).
void irthtml_func(rpage& out);
// The end of the head and the body with both panels.
void irthtml_body(rpage& out);
void irthtml_left(rpage& out);
void irthtml_right(rpage& out);

// Number forms of the page: a value in F15.3 without blanks; an index or
// size in I5.
std::string rep_value(double v);
std::string rep_i5(long long v);
// The model label of an item model type ("1PL " .. "NRM ", trimmed; empty
// for Mokken and continuous items).
std::string rep_model_label(int32_t type);

}  // namespace vt
