// Maximum likelihood factor extraction.
#pragma once

namespace vt {

// Status of facml.
enum class facml_status : int { converged = 0, iteration_limit = 1, not_pd = 2, eigen_above_one = 3,
                                eigen_failed = 4, too_many_or_equal = 5 };

// Work arrays of facml for n variables.
struct facml_work {
  double* A;    // (n+1)(n+2)/2: eigen matrix, then the Newton system with its extra row
  double* gam;  // n eigenvalues, descending
  double* g;    // n: the gradient terms of one eigenvalue
  double* s;    // n: the step
  double* fv1;  // n + 1
  double* fv2;  // n + 1
  double* Z;    // n x n eigenvectors
};

// m factors of n variables by maximum likelihood. Rinv: the packed inverse
// correlation matrix (replaced by its Cholesky factor on a normal end); h: start
// values of the uniqueness roots, the estimates on return; V (n x n, leading
// dimension n): the loadings in columns 1..m; C: the communalities. ncases: the
// number of cases of the chi-square. unit > 0 prints the iteration table, the
// chi-square and the canonical correlations on that unit; unit < 0 only the
// error messages (on |unit|). F: the criterion at the end.
facml_status facml(double* Rinv, int n, int m, double* h, double* V, int maxit, double* C,
                   const facml_work& w, double ncases, int& iterations, float crit, int unit,
                   double& F);

}  // namespace vt
