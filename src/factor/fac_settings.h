// The settings of one exploratory factor extraction: the method, the rotation
// that follows, the number of factors and the criteria, with what the
// extraction writes back into them.
#pragma once
#include <cstdint>

#include "factor/rotations.h"

namespace vt {

// Extraction method codes (the numbers of the FACTOR section's keywords).
enum class fac_method : int32_t { none = 0, lj = 1, pc = 2, ml = 3, ls = 4, ef = 5 };

// Settings of one extraction, and what it writes back (method, rotation, nfactr).
struct fac_settings {
  fac_method method = fac_method::none;
  Rotation rotation = Rotation::none;      // the rotation (orthoblique goes with Little Jiffy)
  target_kind target = target_kind::none;  // a target pass follows the rotation
  float cutoff = 0.0f;   // loading cut-off of a partially specified target
  int32_t nfactr = 0;    // in: the requested maximum (<= 0 none); out: factors retained
  float eigmin = 0.0f;   // a factor counts while its eigenvalue exceeds this
  int32_t ncases = 0;    // number of cases (maximum likelihood chi-square)
  float tol = 1.0e-6f;   // tolerance of the matrix inversion
  float convcr = 0.001f; // convergence criterion of minimum trace factor analysis (EF)
  bool print = true;
  int32_t errors = 0;    // raised by one for every failure
};

}  // namespace vt
