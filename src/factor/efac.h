// The EF extraction: the Cholesky factor L of the correlation matrix fitted by
// V T' with V = [common loadings | diagonal unique part] and T column-orthonormal,
// alternating an orthonormal update of T (singular value decomposition of a
// gradient step, with step halving) and a least-squares update of V. Start values
// of the unique parts come from minimum trace factor analysis (smuthr).
#pragma once

namespace vt {

// Doubles that efac carves from its rest array for n variables and m factors.
long long efac_doubles(int n, int m);

// S: the packed correlation matrix; W: a packed copy that the smoothing step may
// change (n(n+1)/2 each). Z (n x n) receives L; V (n x (m+n), leading dimension
// n) the solution, loadings in columns 1..m. rest: available doubles of work,
// whose first n receive the uniquenesses of the smoothing step; needed: the
// doubles that were required (set also when they were not available, then
// nothing is computed). unit > 0 prints the iteration summary. Returns the
// status: 0 converged, the failing pivot of the Cholesky factorisation, the
// singular value decomposition's error code, or -1 after 1000 iterations.
// iterations: 0 when no iteration ran. conv: the convergence criterion of the
// minimum trace step.
int efac(const double* S, double* W, int n, int m, double* Z, double* V, double* rest,
         long long available, long long& needed, int& iterations, int unit, float conv);

// Sum of squares of the n x k matrix A (leading dimension n).
double trace4(const double* A, int n, int k);

// Smoothing of a packed correlation matrix A (order n, in/out): minimum trace
// factor analysis gives uniquenesses psi (work(1..n)); the correlations of every
// variable whose communality 1 - psi reaches one are shrunk, and the passes are
// repeated (at most 10) until none does. copy: n(n+1)/2 doubles of scratch.
// work: available doubles; needed: what it needs. info: the status of the last
// minimum-trace run; conv its convergence criterion. Returns true when more than
// one pass ran.
bool smuthr(double* A, int n, double* copy, double* work, long long available, long long& needed,
            int& info, float conv);
long long smuthr_doubles(int n);
// One smoothing pass on the packed A: the off-diagonal elements of every
// variable i with c = 1 - psi_i >= 1 become 0.98 A(i,j) / sqrt(c) (0.98 A(i,j)
// when c is not a number). Returns true when a variable was shrunk.
bool shrink_heywood(double* A, int n, const double* psi);

}  // namespace vt
