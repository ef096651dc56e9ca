// Lagrange-multiplier (score) test for DIF: after a multiple-group estimation
// under cross-group equality constraints, which constrained item parameters
// would improve the fit most if a group were given its own value, entered one
// at a time (forward stepwise), with cumulative and univariate chi-squares.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/likelihood.h"

namespace vt {

// Status of an expanded parameter in the stepwise engine.
enum lm_status : int32_t { lm_candidate = 20, lm_gradient = 30, lm_fixed = 50 };

// The model expanded so that every group has its own copy of each of its free
// parameters: copy e (1..m) stands for free parameter target[e-1] (1..NPAR)
// of group group[e-1]. The free parameters of no group's item rows and latent
// scale (covariate effects, two-level coefficients) follow the copies once,
// with group 0, fixed in the base model.
struct lm_space {
  int m = 0;
  std::vector<int32_t> target, group, status;
  std::vector<std::string> label;
};

// The expanded space of the current model: groups in order, each group's
// parameters in the order of dif_group_params. A copy is a candidate when
// its parameter is an item parameter that an earlier group also has (the
// constraint ties it to that group); the rest (group 1's copies, parameters
// of one group only, means and s.d.s) are fixed in the base model. labels: the
// 32-character variable labels, INDX the variable number of each item; model:
// the estimated model (its parameter map).
lm_space lm_expand(const IrtModel& model, const int32_t* INDX, const char* labels);

// One row of the stepwise table.
// The pivot share below which a step's information matrix is taken as nearly
// singular (a variance inflation factor above 10).
constexpr double LM_MIN_PIVOT = 0.1;

struct lm_step {
  int k = 0;              // expanded parameter released
  double cum = 0.0;       // cumulative chi-square of the released set
  int df = 0;
  double cum_p = 1.0;
  double inc = 0.0;       // univariate increment of this step
  double inc_p = 1.0;
  // The pivot of the released parameter after the base model and the earlier
  // releases are swept out, as a share of its own information: near 0 the
  // parameter is nearly a combination of those already free (the information
  // matrix is close to singular) and the statistics of this step are not reliable.
  double pivot = 1.0;
};

// Forward stepwise score test. H (m x m, column-major): the information (the
// Hessian of -log L) in the expanded space, s (m): the gradient of -log L
// there, both at the constrained estimate. The base model's parameters
// (sp.target, n of them) are swept first; then, step by step, the candidate
// with the largest increment s_k^2 / (I_kk - I_k,base I_base^-1 I_base,k),
// given those released before, enters, as long as its residual information
// exceeds tol times its full information. Released candidates get a negative
// status. A, when given, receives the augmented matrix (n + candidates + 1
// square, column-major) after the last step.
std::vector<lm_step> lm_stepwise(int n, const lm_space& sp, const double* H, const double* s, double tol,
                                 std::vector<int32_t>& status, std::vector<double>* A = nullptr);

// Gradient and Hessian (central differences of the gradient) of -log L in the
// expanded space at the estimates x of the constrained model, evaluated on a
// renumbered copy of the estimated model (the model itself is not changed).
// Returns false for a model whose likelihood form is refused.
bool lm_information(const IrtModel& model, const lm_space& sp, const double* x, const iymat& IY, const dymat& DY,
                    std::vector<double>& H, std::vector<double>& s);

// The stage: expansion, information, the stepwise table on the listing.
void lmcon(const IrtModel& model, const double* x, const iymat& IY, const dymat& DY, const int32_t* INDX,
           const char* labels);

}  // namespace vt
