// Standard errors of the marginal-maximum-likelihood estimates from a numerical
// Hessian of the negative log marginal likelihood.
//
// The Hessian is built by central differences of the analytic gradient
// (girtgdnall, which picks the likelihood form of the model); the standard error
// of free parameter m is the square root of the m-th diagonal entry of its
// inverse. x is the model's parameter vector (free parameter m is x[m-1]).
#pragma once
#include <cstdint>
#include <vector>

#include "mml/options.h"
#include "model/likelihood.h"

namespace vt {

// se(1..NPAR) = standard errors at the estimates x (not changed) of the model of
// s. A Hessian that is not positive definite gives NaN (no standard error) for
// every parameter and a warning on the listing of s naming the parameters it
// concerns. At debug level 1 or more the estimates and the gradient are
// dumped on that listing, from level 2 also the inverse Hessian and the standard
// errors. cov, when given, receives the inverse Hessian (NPAR x NPAR,
// column-major), or is emptied when the Hessian cannot be inverted.
// A Ramsay-curve model's x holds its items on the standardised density's
// scale (as every estimator leaves them): the Hessian is taken at the
// likelihood's own parameters (the items moved back by xdrcnorm_inverse),
// where the positive-definiteness test and the flat-direction rule below are
// made, and carried to the values in x by the chain rule, the gradient's term
// included; se and cov come from the inverse of that Hessian. Density
// coefficients on a direction where the likelihood is flat or still rising (a
// non-positive eigenvalue of the Hessian, or a standard error above 10) get
// NaN, are named in a warning on the listing, and are held at their values
// for the standard errors of the other parameters; flat, when given, receives
// their numbers (empty when none), also where the Hessian of the others
// cannot be inverted either.
// kept, when given (NPAR flags), marks the parameters the estimator held at
// their start values: they get no standard error (NaN) and are held, as a
// parameter on a bound is, for the errors of the others.
// bent, when given, receives the directions (NPAR values each, in the units of
// x) that the inversion of a Hessian that is not positive definite fails on:
// the eigenvectors of the Hessian scaled to a unit diagonal along which the
// curvature is not positive or below the inversion's pivot tolerance (at
// least that of the smallest eigenvalue; the held parameters' entries near 0);
// empty when the Hessian is positive definite.
// A two-level model with a random slope left in the user's coding of a
// covariate far from 1 in size: the optimisers see its variance and
// coefficients on the trait's scale (random_slope_scales), and so do the
// Hessian's steps, its positive-definiteness test, its inversion and the
// bound it holds a variance on; se, cov and bent are carried back to x by
// the factors. Taken in x, a covariate coded in thousandths makes the
// slope's variance's curvature some 1e-12 of the items' and the inversion
// fails.
void donlp2se(const mml_setup& s, const double* x, double* se, const iymat& IY, const dymat& DY,
              std::vector<double>* cov = nullptr, const std::vector<char>* kept = nullptr,
              std::vector<int>* flat = nullptr, std::vector<std::vector<double>>* bent = nullptr);

// The density coefficients of a Ramsay-curve model (numbers, increasing) on a
// direction where the likelihood is flat or still rising at the estimates x
// (items on the standardised density's scale), by the rule donlp2se applies,
// for a run that asks for no standard errors. Empty for any other model.
// dirs, when given, receives the directions (NPAR values each, in the values
// the likelihood reads, with the parameter number of the coefficient) along
// which each such coefficient is to be searched:
// where the Hessian is positive definite the profile direction H^-1 e_p, one
// standard error of p long in p (the others following as they would at their
// maximum); where it is not, the flat eigenvectors that weigh on p, 10 units
// long in p.
struct rc_flat_direction {
  int p = 0;
  std::vector<double> d;
  bool profile = false;  // the profile direction (else a flat eigenvector)
};
std::vector<int> rc_flat_at(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY,
                            std::vector<rc_flat_direction>* dirs = nullptr);

// The number (1 to nknot) of the density coefficient that is parameter p of a
// Ramsay-curve model; 0 when p is none of them.
int rc_coefficient_of(const IrtModel& m, int p);

// h (NPAR x NPAR of the model m, column-major) = the numerical Hessian at x: column i is the
// central difference of the gradient in x(i) with the step hessian_step(x(i)) (a
// two-level model: the forward difference with a step of 1e-6 max(1, |x(i)|), see
// hessian_forward), and each off-diagonal pair is the mean of its two estimates, so
// that h is symmetric. Each x(i) is perturbed and put back to its entry value.
// factors (NPAR values, or empty: all 1): the factor by which the optimisers
// see each parameter (param_domain::scale); each step is then that of the
// optimisers' value, divided by its factor (h is still by x).
void numerical_hessian(const IrtModel& m, int n, double* x, double* h, const iymat& IY, const dymat& DY,
                       const std::vector<double>& factors = {});
// h (NPAR x NPAR, column-major) = the Hessian of -log L as a function of the
// estimates as printed, at x: numerical_hessian, except that a Ramsay-curve
// model's items are on the standardised density's scale, so the Hessian is
// taken at the likelihood's own parameters and carried to the printed ones by
// the chain rule: K' H K plus the gradient times the second derivatives of
// the own parameters by the printed ones, K the first; and a two-level model
// whose covariates the estimation standardises has the Hessian of that coding
// moved to the user's (the saved parameter file's block; the inverse of it is
// the covariance the listing prints).
void printed_hessian(const IrtModel& m, const double* x, double* h, const iymat& IY, const dymat& DY);
// The difference step of a parameter of value xi: 1e-4 times max(1, |xi|).
double hessian_step(double xi);
// Whether numerical_hessian takes forward differences for the model m (a
// two-level model, whose gradients are the dearest), and the gradients its
// Hessian takes: NPAR + 1 forward, 2 NPAR central.
bool hessian_forward(const IrtModel& m);
int hessian_gradients(const IrtModel& m);

// Free-parameter number of slot `slot` of item `item` (its row of the first group)
// of the model m.
// With B = 2C+D+3 item slots, slots B+1.. address the item's item-covariate,
// subject-covariate and group-covariate codes in that order; a slot beyond them
// gives valid 1, index 0. A code of 1 or more gives valid 1 and index = the code;
// any other code gives valid 0 and index 0.
void item_slot_code(const IrtModel& m, int item, int slot, int& valid, int& index);

}  // namespace vt
