// Strictly convex quadratic programming by the dual active-set method of
// Goldfarb and Idnani, with the LINPACK-style Cholesky helpers it uses.
#pragma once

namespace vt {

// Status of qpgen2.
enum class qp_status : int { solved = 0, inconsistent = 1, not_pd = 2 };

// Doubles of work that qpgen2 needs for n variables and q constraints.
long long qpgen2_work(int n, int q);

// Minimises -d'x + x'Dx/2 subject to A'x >= b, the first meq constraints as
// equalities. D (n x n, leading dimension ldd) is factored and replaced by
// the inverse of its Cholesky factor (and then worked on); status not_pd when
// it is not positive definite. A (n x q,
// leading dimension lda), b (q). On return: sol (n), crval the criterion, iact
// (q entries, 1-based constraint numbers) the nact active constraints, iter[0]
// the constraints added, iter[1] those dropped. The multipliers of the active
// constraints, in the order of iact, are left in work from position
// 2n + min(n, q) on (0-based).
qp_status qpgen2(double* D, const double* d, int ldd, int n, double* sol, double& crval, const double* A,
                 const double* b, int lda, int q, int meq, int* iact, int& nact, int* iter, double* work);

// LINPACK-style Cholesky factorisation of the positive-definite a (n x n,
// leading dimension lda): the upper triangle receives R with a = R'R. info 0,
// or the order of the first leading minor that is not positive definite.
void dpofa(double* a, int lda, int n, int& info);
// Solves a x = b with the factor of dpofa (b is overwritten by x).
void dposl(const double* a, int lda, int n, double* b);
// Inverse of the upper-triangular factor R in place (the part below the
// diagonal is set to zero).
void dpori(double* a, int lda, int n);

}  // namespace vt
