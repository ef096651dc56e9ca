// The scoring options of the run as the records hold them.
#pragma once

#include <cstdint>
#include <vector>

#include "scoring/options.h"

namespace vt {

// Sample size, search bound, output switches, file names, the score file's
// unit, the debug level and the listing writer of the current run.
ScoringOptions scoring_options();

// The item parameter file of PF=, checked before any estimation: when it does
// not give every item of the model (parameter_file_problem), its error line is
// written on the listing and true returned, and the run ends on input errors.
// items: the variable number of each item; labels: the 32-character label
// store. Without PF= (or outside an MML run) false.
bool parameter_file_refused(const std::vector<int32_t>& items, const char* labels);

}  // namespace vt
