// The response patterns of one replication as the estimators, scorers, fit
// statistics and reports share them: built once by the run driver from the
// pattern step's output and passed down read-only.
#pragma once
#include <cstdint>
#include <vector>

#include "model/likelihood.h"

namespace vt {

struct PatternSet {
  iymat IY;  // responses (0-based categories, MISSING_AT or more missing) and the frequency in column NI+1
  dymat DY;  // continuous variables and covariates of each pattern (no columns without them)
  int npat() const { return IY.rows; }
};

}  // namespace vt
