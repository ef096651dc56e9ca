// The close of the output listing (and, in HTML listing mode, its HTML copy).
#pragma once

namespace vt {

// k = -1: the end of the run: closes the output listing (kept).
// k = 0: switches HTML listing mode on.
void htmwri(int k);

}  // namespace vt
