#include "control/irt.h"

namespace vt {

// The stages are added as they are built; for now a run reads nothing.
void irt(int32_t*, int32_t, int32_t) {}

}  // namespace vt
