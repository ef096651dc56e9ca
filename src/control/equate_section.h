// The EQUATE section: the two forms' item parameter files, their anchor lists,
// the transformation and the equating method.
#pragma once
#include <cstdint>

#include "analyses/equate.h"

namespace vt {

// Parses the section's statements (compacted, each ending with ';'); coded
// errors go through suberr. The settings records an equating run needs are
// set here too (form names of cspe, the code-string flag, the missing-value
// character, no factors).
equate_settings parse_equate(int32_t nstmt, const int32_t* len, const char* text);

}  // namespace vt
