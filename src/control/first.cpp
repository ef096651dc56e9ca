#include "control/first.h"

namespace vt {
int first(int, char**) { return 0; }
}  // namespace vt
