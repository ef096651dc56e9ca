// The call of the rotation stage: the extraction, or the slopes of an MML run
// taken as loadings, hand their loadings to the rotation (facrot) with it.
#pragma once
#include <cstdint>

#include "factor/rotations.h"

namespace vt {

// One call of the rotation: the loadings of nvar variables on m factors.
struct facrot_call {
  int32_t nvar = 0;
  int32_t m = 0;
  double* A = nullptr;                // loadings, nvar x m, column-major (in/out)
  const double* var_scale = nullptr;  // per-variable scale of the Little Jiffy extraction (nvar), or null
  const double* fac_scale = nullptr;  // per-factor scale of the Little Jiffy extraction (nvar), or null
  const char* labels = nullptr;       // label area, 32-character entries
  const int32_t* order = nullptr;     // nvar entries: 1-based index of each variable's label
  bool sort_off = false;              // true: the factors keep their order (not sorted by variance)
  bool print = true;                  // false: the rotation prints nothing
  bool rotation_only = false;         // true: no extraction preceded (loadings from IRT slopes)
  Rotation rotation = Rotation::none;         // the rotation
  target_kind target = target_kind::none;     // the target pass that follows it, if any
  float cutoff = 0.0f;                        // loading cut-off of a partially specified target
};

}  // namespace vt
