// Householder QR, singular value decomposition and the symmetric eigenproblem.
//
// The QR and SVD routines work on full column-major matrices with explicit
// leading dimensions (1-based element (i, j) at x[(j-1)*ldx + i-1]); the
// eigenvalue routines work on the packed symmetric storage of matrix.h (lower
// triangle by rows). Failures are reported through the status arguments; no
// routine prints or stops.
//
// References: dqrdc, dqrsl and dsvdc are LINPACK DQRDC, DQRSL and DSVDC
// (Dongarra et al. 1979; the SVD by Golub-Kahan bidiagonalisation and implicit QR
// steps); tred3, tqlrat, tql2, trbak3, pythag and epslon are EISPACK TRED3, TQLRAT,
// TQL2, TRBAK3, PYTHAG and EPSLON (Smith et al. 1976).
#pragma once

namespace vt {

// Householder QR of the n x p matrix x. On return the upper triangle of x holds
// R and the part below it, with qraux, the Householder vectors. job = 0: no
// column pivoting; job != 0: jpvt(k) > 0 makes column k an initial column,
// < 0 a final one, 0 a free one; on return jpvt(k) is the original index of
// column k. work: p values (only used with pivoting).
void dqrdc(double* x, int ldx, int n, int p, double* qraux, int* jpvt, double* work, int job);

// Applies the output of dqrdc (first k columns). job = abcde in decimal: a != 0
// qy = Q y, b != 0 qty = Q'y, c != 0 the coefficients b of the least-squares fit,
// d != 0 the residuals rsd, e != 0 the fitted values xb. Arrays that are not
// asked for are not touched (and may be null). info = j when the coefficients
// were asked for and R(j, j) = 0, else 0. x is restored before return.
void dqrsl(double* x, int ldx, int n, int k, const double* qraux, const double* y, double* qy,
           double* qty, double* b, double* rsd, double* xb, int job, int& info);

// Singular value decomposition of the n x p matrix x (destroyed). s receives the
// singular values in descending order (min(n + 1, p) values are used), e
// (p values) the superdiagonal that is left (zero on success). job = ab:
// a = 0 no left vectors, 1 all n in u (ldu x n), >= 2 the first min(n, p);
// b = 0 no right vectors, 1 the p right vectors in v (ldv x p). work: n values.
// info = 0, or the index of the first singular value not computed after 30
// iterations (values info+1.. are correct).
void dsvdc(double* x, int ldx, int n, int p, double* s, double* e, double* u, int ldu, double* v,
           int ldv, double* work, int job, int& info);

// Eigenvalues of the packed symmetric matrix a (order n, nv >= n(n+1)/2 values,
// destroyed) into w, largest first; matz != 0 also gives the eigenvectors as the
// columns of z (nm x n), column j belonging to w(j). fv1, fv2: n values of work.
// ierr 10n when n > nm, 20n when nv is too small (nothing computed), j when the
// QL iteration failed at eigenvalue j (values then as the iteration left them).
void eigsym(int nm, int n, int nv, double* a, double* w, int matz, double* z, double* fv1,
            double* fv2, int& ierr);

// Householder reduction of the packed symmetric a to tridiagonal form: d the
// diagonal, e the subdiagonal in e(2..n) (e(1) = 0), e2 its squares. a keeps the
// transformations for trbak3.
void tred3(int n, int nv, double* a, double* d, double* e, double* e2);
// Eigenvalues of the tridiagonal matrix (d, e2 squared subdiagonal in e2(2..n))
// by the rational QL method, ascending in d; ierr = j when eigenvalue j needed
// more than 30 iterations.
void tqlrat(int n, double* d, double* e2, int& ierr);
// Eigenvalues and eigenvectors of the tridiagonal matrix (d, e subdiagonal in
// e(2..n)) by QL; z (nm x n) enters with the reduction's transformation (the
// identity for a tridiagonal matrix) and leaves with the vectors; ascending.
void tql2(int nm, int n, double* d, double* e, double* z, int& ierr);
// Back-transformation of m eigenvectors in z after tred3.
void trbak3(int nm, int n, int nv, const double* a, int m, double* z);
// sqrt(a^2 + b^2) without destructive overflow or underflow.
double pythag(double a, double b);
// |x| times the machine epsilon of 64-bit reals.
double epslon(double x);

}  // namespace vt
