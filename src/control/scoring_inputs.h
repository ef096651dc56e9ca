// The scoring options of the run as the records hold them.
#pragma once

#include "scoring/options.h"

namespace vt {

// Sample size, search bound, output switches, file names, the score file's
// unit, the debug level and the listing writer of the current run.
ScoringOptions scoring_options();

}  // namespace vt
