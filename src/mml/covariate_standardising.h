// The covariates standardised inside an estimation: a two-level model's (below)
// and a one-level model's person covariates (plan_standardised_covariates).
//
// A covariate coded far from 0 (a school number 101..160, say) ties its
// coefficient to the intercept that absorbs its mean: the likelihood is a long
// narrow ridge along which the optimisers stall. The estimation therefore runs
// on the covariates centred at their means and divided by their s.d.s (the
// level-1 ones over the cases, the level-2 ones over the clusters, as the
// likelihood counts them) and moves the estimates back to the user's coding
// afterwards: each coefficient divided by its covariate's s.d., the intercept
// that absorbs the means (G(b,0) of the coefficient, or, where G00 is fixed,
// the trait origin and with it the item intercepts) shifted, and the standard
// errors by the delta method. Both codings are one model: the maximum, the
// fitted trait and the scores are the same.
//
// Standardised, where the model's meaning stays the same:
//   - a level-2 covariate of B0; its mean goes into G00 when G00 is free, else
//     into the item intercepts (which then must be free and each its own);
//   - a level-2 covariate of a B(b), b >= 1, whose G(b,0) is free;
//   - a level-1 covariate whose coefficient is free, has no random effect and
//     no level-2 terms (its mean goes where a level-2 mean of B0 goes).
//   - a level-1 covariate with a random slope U(b) when recoding it is the same
//     model: G00 free or the trait origin movable, B0 random with a free variance, every correlation of U0
//     with another random effect free, U(b)'s variance and G(b,0) free, and
//     each level-2 term of B(b) free and also a free term of B0 (with
//     x = s xc + m, B0 = B0c - (m/s) B(b)c and B(b) = B(b)c / s: G(0,k) takes
//     -(m/s) G(b,k), and the random effects u = A uc, T = A Tc A', A the
//     identity but for A(b,b) = 1/s and A(0,b) = -m/s).
// Another level-1 covariate with a random slope is left as it is: recoding it
// would make another model (a fixed U0-U(b) correlation, say, or no U0).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "model/irt_model.h"
#include "model/likelihood.h"
#include "model/param_domain.h"

namespace vt {

struct standardised_covariates {
  struct column {
    int col = 0;           // DY column (1-based)
    double mean = 0.0, sd = 1.0;
    int coef = 0;          // position in x (0-based) of its coefficient
    int target = -1;       // position in x of the intercept that takes the mean; -1: the trait origin;
                           // -3: none (the column is only scaled, its mean 0)
    int sign = 1;          // the target takes -sign * coefficient * mean / sd in the user's coding
  };
  std::vector<column> cols;
  // A level-1 covariate with a random slope (moved back before the columns).
  struct slope {
    int col = 0;           // DY column (1-based)
    double mean = 0.0, sd = 1.0;
    int b = 0;             // its coefficient B(b)
    // Positions in x of G(b,k) and of the G(0,k') on k's covariate (for k = 0:
    // G00, or -1 when the trait origin takes it).
    std::vector<std::pair<int, int>> terms;
  };
  std::vector<slope> slopes;
  bool any() const { return !cols.empty() || !slopes.empty(); }
};

// The columns a model standardises over the records of IY and DY: a
// two-level model's covariates as above, and the person covariates of a
// one-level model (the item covariates' shifts of the logits, IC=, and the
// subject covariates' terms of every slope, SC=) over the cases by their
// frequencies. An item covariate v coded s z + m shifts row j's logits by
// g_j v = g_j m + (g_j s) z: the coefficient is g_j s on z and its mean goes
// into the parameters that absorb a constant shift of the row's logits (its
// thresholds), as a subject covariate's goes into the slopes it adds to
// (slot_absorbers). Where a parameter that must take the mean is fixed, shared
// with another use or a row has none, the column is scaled but not centred;
// a covariate with a fixed coefficient is left as it is. None for other
// models.
standardised_covariates plan_standardised_covariates(const IrtModel& m, const iymat& IY, const dymat& DY);
// DY with the planned columns standardised.
dymat standardised_covariate_data(const standardised_covariates& s, const dymat& DY);
// The estimates of the standardised coding (xs) in the user's coding (xu).
void to_user_coding(const IrtModel& m, const standardised_covariates& s, const double* xs, double* xu);
// Its inverse: the estimates of the user's coding (xu) in the standardised
// coding (xs).
void to_standardised_coding(const IrtModel& m, const standardised_covariates& s, const double* xu, double* xs);
// The covariance matrix (NPAR x NPAR, column-major; may be empty) and the
// standard errors at xs moved to the user's coding: J cov J' with J the
// Jacobian of to_user_coding. A standard error of a parameter that the move
// leaves as it is stays as it was; another one comes from the moved matrix
// (NaN where that has no positive diagonal).
void user_coding_errors(const IrtModel& m, const standardised_covariates& s, const double* xs, std::vector<double>& cov,
                        double* se);
// h (NPAR x NPAR, column-major) = the Hessian Hs of the standardised coding
// at xs moved to the user's coding: K' Hs K with K = J^-1, J the Jacobian of
// to_user_coding at xs, so that its inverse is the J cov J' of
// user_coding_errors. False, with h unchanged, where J is singular.
bool user_coding_hessian(const IrtModel& m, const standardised_covariates& s, const double* xs,
                         const std::vector<double>& Hs, double* h);

// The factors by which the optimisers see the parameters of each random
// slope on a level-1 covariate x (the objective's domain takes them): its
// variance U(b) times q, the mean of x^2 over the cases by their frequencies,
// its coefficient G(b,0) times sqrt(q), and the coefficient G(b,k) of each
// level-2 term w x of the slope times the root of the mean of (w x)^2. On
// those scales a step moves the trait as a unit step of a random intercept
// does, whatever the covariate's coding: a slope on x + 50 has a variance some 2,500 times smaller than on
// x, and unscaled it is a direction of -log L 2,500^2 times steeper than the
// items', along which the quasi-Newton optimisers stall. Recoding x by a
// factor is the same model whatever its random effects, so the maximum, the
// ranges of the model's values and the stop's test in these coordinates do
// not depend on it. None for a covariate the estimation standardises (q is
// 1) or a model without random slopes.
std::vector<std::pair<int, double>> random_slope_scales(const IrtModel& m, const iymat& IY, const dymat& DY);
// The description of the free parameters an estimation of m on IY and DY
// works with: param_domain(m) with a two-level model's scales above.
param_domain estimation_domain(const IrtModel& m, const iymat& IY, const dymat& DY);

// The item parameters of a fit on the trait theta - delta moved to the trait
// theta (every response probability at theta the same as before at theta -
// delta). False, with x unchanged, when an intercept that must move is fixed
// or shared by several items.
bool shift_trait_origin(const IrtModel& m, double* x, double delta);

// True when no answered response of any case carries information at its
// trait's fixed part: every probability of an observed response is at the
// floor or within the floor of 1, so the likelihood is flat around x (an
// optimiser started there sees no gradient and stops at once).
bool twolevel_saturated(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY);

}  // namespace vt
