// The console line of one estimation cycle, shared by the estimators.
#pragma once
#include <string_view>

namespace vt {

// The console line of one estimation cycle: "Iteration:" with the cycle in 4
// columns, the text what, and the value in 10 columns with 3 decimals; a value
// too wide for them takes the columns it needs.
void progress_line(int iter, std::string_view what, double value);
// The line with -2 log L.
inline void progress_line(int iter, double m2ll) { progress_line(iter, " -2*Marginal Loglikelihood:", m2ll); }

}  // namespace vt
