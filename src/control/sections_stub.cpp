// Placeholder: the EQUATE section and the test equating are not written yet. An
// EQUATE section is read past without effect and the run goes on.
#include "control/sections.h"

namespace vt {

void subeqt(int32_t, const int32_t*, const char*, int32_t, const char*, bool&) {}

}  // namespace vt
