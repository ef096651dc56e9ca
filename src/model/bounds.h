// Parameters that the estimators keep inside a range: the lower asymptote of a
// three-parameter item in [0.01, 0.99], a group's latent s.d. from 0.01 up.
// An estimate that ends on such a bound is no interior maximum: the curvature
// of the likelihood there does not give it a standard error, and it is held
// at its bound when the others' standard errors are formed.
#pragma once
#include <vector>

#include "core/fstr.h"
#include "model/irt_model.h"

namespace vt {

constexpr double ASYMPTOTE_LOW = f32(0.01), ASYMPTOTE_HIGH = f32(0.99), SD_LOW = f32(0.01);

// flag[p-1] = 1 when free parameter p is a lower asymptote (slot 1) or a later group's s.d.
// that stands on a bound of its range at x (within 1e-7); npar entries.
std::vector<char> params_at_bound(const IrtModel& m, const double* x);

}  // namespace vt
