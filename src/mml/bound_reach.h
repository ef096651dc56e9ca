// The reach of the bound routine (bound_end.h) that the gradient test shares: how
// close to a bound of its range a parameter pushed outward by the gradient
// counts as held there. Kept apart so that the gradient test, which the bound
// stages call, reads it without including them.
#pragma once

namespace vt {

// A parameter this close to a bound of its range, pushed outward by the
// gradient, is held there: its gradient element is left out (the verdict's
// gradient test, stop_gradient.h) and the hold sets it on the bound.
constexpr double NEAR_BOUND = 1.0e-3;

}  // namespace vt
