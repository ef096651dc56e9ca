// What the run driver builds once per replication from its records and hands
// to the stages below it: the read-only model and the response patterns.
#pragma once

#include "model/irt_model.h"
#include "model/pattern_set.h"

namespace vt {

// The model of the records as they stand (pattern, grid, maps, groups).
IrtModel model_from_records();

// The response patterns of the current replication, read from the pattern step's
// scratch file (the item count and pattern count of the records).
PatternSet read_pattern_set();

// The run's grids (NQ nodes in NFACTR dimensions, and in MLNB + 1 for the
// two-level grid): when one does not fit, writes the listing error naming the
// nodes and dimensions and returns true.
bool grid_refused();

}  // namespace vt
