// Minimum trace factor analysis: uniquenesses psi that make the trace of R - Psi
// as small as possible while R - Psi stays positive semi-definite.
#pragma once

namespace vt {

// Status of mtfsub.
enum class mtfa_status : int { converged = 0, iteration_limit = 1, no_solution = 3 };

// Doubles and integers of work that mtfsub needs for n variables.
long long mtfsub_doubles(int n);
long long mtfsub_ints(int n);

// Start values: psi_i = R(i,i) max(1 - max_j!=i |r_ij|, 0.1), with r the
// correlations of the packed R (order n). kd: n integers of work; corr: a
// packed n(n+1)/2 scratch copy.
void getpsi(const double* R, int n, double* corr, int* kd, double* psi);

// Minimum trace factor analysis of the packed R (order n) by sequential
// quadratic programming: the eigenvalues of R - Psi linearised into constraints,
// a quasi-Newton quadratic program (qpgen2) and a line search on an exact
// penalty merit function. out receives psi (the start values unless converged);
// conv: the convergence criterion of the relative step (at least 0.001).
mtfa_status mtfsub(const double* R, int n, double* out, double* work, int* iwork, float conv);

// Line-search state of newalf: points 1..3 (1 the start).
struct alf_state {
  float a[3] = {0.0f, 0.0f, 0.0f};
  float f[3] = {0.0f, 0.0f, 0.0f};
  bool valid[3] = {false, false, false};
};
// Next step size (k counts the trials; k < 1 ends the search: -1 no valid
// point, -2 point 2, -3 point 3 the best).
float newalf(float tol, int& k, alf_state& s);
// Minimum of the parabola through the three points, or half of point 2.
float quadfit(const alf_state& s);

}  // namespace vt
