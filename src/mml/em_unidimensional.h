// EM estimation of one-group models with one latent dimension, no person
// covariates and a normal latent density: expected counts over the quadrature
// nodes, one M-step per item by Fisher scoring on its expected information
// (em_item_scoring; bounded L-BFGS-B where scoring cannot go on), the cycles
// two at a time with a squared extrapolation after them (SQUAREM, taken only
// where -log L does not rise), and the convergence test chosen by the EM
// criterion type after each such pair.
//
// Algorithm: the EM algorithm for marginal maximum likelihood of Bock and Aitkin (1981);
// its acceleration by squared extrapolation, Varadhan and Roland (2008), scheme S3.
#pragma once
#include "mml/options.h"
#include "model/likelihood.h"

namespace vt {

// x     NPAR values. In: the start values (the estimation's common start), also
//       the reference of the first parameter-change test (criterion type 1).
//       Out: the estimates.
// fout  fout[1] = -2 log L at the estimates; fout[0] = -2 log L of the last cycle
//       under criterion type 2 (left as it was otherwise).
// iter  the EM cycles run (the criterion is tested after every second one, and
//       after a last single cycle where the limit leaves one).
// IY    the response pattern matrix; DY is not read (same arguments as every EM).
// s     the model, the settings (cycle limit, criterion and its type, debug
//       level), the start values and the listing.
void em_unidimensional(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY);

}  // namespace vt
