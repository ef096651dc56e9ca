// Services of the factor-analysis stage that are built in separate modules and
// meet only through this table: the polychoric stage hands its matrix to the
// extraction (facsub), and the extraction, or the slopes of an MML run taken as
// loadings, hand their loadings to the rotation (facrot). Each module sets its
// entry in install_stages (control/irt_stages.cpp); an entry that is not set
// makes the caller say on the console that the stage is not available yet.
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

struct factorsvc_rec {
  // Exploratory factor analysis of the packed correlation matrix R (order n,
  // n(n+1)/2 values, lower triangle by rows) of the variables whose labels are
  // labels[32 (order[i] - 1)], i = 0..n-1; the case count is read from the
  // records. Extraction, unrotated output, then the rotation.
  void (*facsub)(int32_t n, const double* R, const char* labels, const int32_t* order) = nullptr;
  // Rotation of one set of loadings, with its listing output.
  void (*facrot)(const facrot_call& call) = nullptr;
};
inline factorsvc_rec factorsvc;

}  // namespace vt
