// Standard errors of the marginal-maximum-likelihood estimates from a numerical
// Hessian of the negative log marginal likelihood.
//
// The Hessian is built by forward differences of the analytic gradient
// (girtgdnall, which picks the likelihood form of the model); the standard error
// of free parameter m is the square root of the m-th diagonal entry of its
// inverse. x is the model's parameter vector (free parameter m is x[m-1]).
#pragma once
#include <cstdint>
#include <vector>

#include "model/likelihood.h"

namespace vt {

// Working storage of donlp2se, set afresh at every call and read by nothing else:
// the order of the inverted matrix, the unit of the debug dump, the copy of the
// estimates that the Hessian perturbs (the caller's vector is never touched) and
// the gradient at that copy.
struct o8dim_rec {
  int32_t N = 0;
};
struct o8io_rec {
  int32_t IO = 0;
};
struct o8xdat_rec {
  std::vector<double> X;
};
struct o8grd_rec {
  std::vector<double> G;
};
inline o8dim_rec o8dim;
inline o8io_rec o8io;
inline o8xdat_rec o8xdat;
inline o8grd_rec o8grd;

// se(1..NPAR) = standard errors at the estimates x (not changed). A Hessian that
// cannot be inverted gives 0 for every parameter and a warning on the listing; a
// parameter whose diagonal entry of the inverse is not positive gets 0. At debug
// level 1 or more the estimates and the gradient are dumped on the listing, from
// level 2 also the inverse Hessian and the standard errors.
void donlp2se(const double* x, double* se, const iymat& IY, const dymat& DY);

// The Hessian entry used by donlp2se: girtnumhessian with the same arguments.
void girthesall(int n, double* x, double* h, const iymat& IY, const dymat& DY);

// h (NPAR x NPAR, column-major) = the numerical Hessian at x: column i is the
// forward difference (step f32(1e-8)) of the gradient in x(i), copied over row i,
// so that h is symmetric. Each x(i) is perturbed once and restored by subtracting
// the step (it may differ from its entry value in the last bit).
void girtnumhessian(int n, double* x, double* h, const iymat& IY, const dymat& DY);

// Free-parameter number of slot `slot` of item `item` (its row of the first group).
// With B = 2C+D+3 item slots, slots B+1.. address the item's item-covariate,
// subject-covariate and group-covariate codes in that order; a slot beyond them
// gives valid 1, index 0. A code of 1 or more gives valid 1 and index = the code;
// any other code gives valid 0 and index 0.
void checkhvalid(int item, int slot, int& valid, int& index);

}  // namespace vt
