// The one rule for every file the program writes: never over the output
// listing, the model file or a data file of the run.
#pragma once
#include <string>

namespace vt {

// False, after a warning on the listing, when `path` names the output listing,
// the model file or a data file of the run; output files are never written
// over them.
bool output_allowed(const std::string& path);

}  // namespace vt
