#include "output/htmwri.h"

#include "core/records.h"
#include "core/units.h"

namespace vt {

void htmwri(int k) {
  if (k < 0) {
    // HTML listing mode is not available yet: the listing is closed as plain text.
    uclose(nlist1.IOUNIT, true);
  }
}

}  // namespace vt
