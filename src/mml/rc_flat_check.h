// The check of a Ramsay curve's stop along its flat density coefficients.
#pragma once
#include <optional>
#include <string>

#include "mml/objective.h"

namespace vt {

// A Ramsay-curve stop at x (the printed values, items on the standardised
// density's scale) whose Hessian shows a density coefficient on a direction
// where the likelihood is flat (a standard error above 10, or an eigenvalue
// that is not positive) is still a maximum where -2 log L does not fall
// along it: the data pin the coefficient down loosely, the maximum is
// attained and the stop stays CONVERGED beside the standard errors' warning.
// The profile of -2 log L over the coefficient (the others maximised again
// from the profile direction, each run at most budget iterations) is taken at
// RC_PROFILE_STEPS standard errors on each side; where a point lies more than
// RC_PROFILE_FALL below the stop (the coefficient running off, the density
// leaving part of the grid), where a run is refused, or where the Hessian is
// not positive definite along the coefficient (no standard error to step
// by), the likelihood is flat or still rising there: the reason names the
// coefficient. None for any other model or stop.
constexpr double RC_PROFILE_STEPS[] = {1.0, 2.0, 4.0};
constexpr double RC_PROFILE_FALL = 1.0e-3;
std::optional<std::string> rc_rising_reason(mml_objective& obj, const double* x, int budget);

}  // namespace vt
