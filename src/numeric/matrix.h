// Packed symmetric storage, matrix products, inverses, Cholesky factorisations
// and solvers.
//
// A symmetric matrix of order n is packed as its lower triangle by rows:
// (1,1), (2,1), (2,2), (3,1), ... ; element (i, j), j <= i, at position
// i(i-1)/2 + j (positions from 1). The same sequence is the upper triangle by
// columns, so the LINPACK packed routines work on it directly. Full matrices are
// column-major with 1-based indices. Every routine works on caller-owned arrays
// (pointers to the first element) and keeps no state between calls.
//
// References: dppfa and dppdi are LINPACK DPPFA and DPPDI; dpinv is the cyclic
// Gauss-Jordan inversion of Bauer and Reinsch; cholesky and choleskyvec follow
// Applied Statistics AS 6 (Healy 1968) with a count of zero pivots; invsym pivots
// as a symmetric sweep.
#pragma once
#include <string_view>

#include "core/line_writer.h"

namespace vt {

// ---------------------------------------------------------------- packed storage

// Packed position of (i, j) in either order.
int idsymm(int i, int j);
// kd(i) = i(i-1)/2 for i = 1..n.
void initkd(int* kd, int n);
// Packed identity of order n.
void identy(double* a, int n);
// Full symmetric copy a (n x n) of the packed ap. The fourth argument is unused.
void sym(const double* ap, double* a, int n, int unused = 0);
// Packs the lower triangle of the full a (n x n); the upper triangle is not read.
void lowertri(const double* a, int n, double* ap);
// Full lower-triangular l (n x n, zeros above the diagonal) from the packed ap.
void lowermatrix(const double* ap, int n, double* l);
// Full diagonal matrix a (n x n) with the diagonal d.
void mdiag(const double* d, int n, double* a);
// Packs the lower triangle of a and reverses the sign of every variable whose
// diagonal is negative. The third argument is unused.
void mvdat3(const double* a, double* ap, double* unused, int n);
// x'Ax for the packed a.
double qform(const double* x, const double* a, int n);

// ---------------------------------------------------------------- products

// y = S x (S packed of order n).
void mlpsvc(int n, const double* s, const double* x, double* y);
// P = A'A (P packed of order n, A m x n).
void mlptrn(double* p, const double* a, int m, int n);
// C = A S (A and C m x n, S packed of order n).
void mlpfls(int m, int n, const double* a, const double* s, double* c);
// C = A diag(d) (A and C m x n).
void mlpdiag(int m, int n, const double* a, const double* d, double* c);
// C = A'B: A k x m, B k x n, C m x n.
void mltrff(const double* a, const double* b, double* c, int k, int m, int n);
// C = A B': A m x k, B n x k, C m x n.
void mlfftr(const double* a, const double* b, double* c, int k, int m, int n);
// C = A B for A m x k, B k x n, each with its declared dimensions (leading first).
void mtxp(int m, int k, int n, const double* a, const double* b, double* c, int lda, int cda,
          int ldb, int cdb, int ldc, int cdc);
// C = A diag(d) A' (C packed of order m, A m x n).
void adat(const double* a, const double* d, double* c, int m, int n);
// C = A B A' (trans false) or A' B A (trans true) of full n x n matrices,
// column-major, B symmetric: C symmetric to the last bit (each pair the mean
// of its two sums).
void congruent(int n, const double* a, const double* b, bool trans, double* c);
// C = A B A' (B packed of order n, C packed of order m). The last two are unused.
void abat(const double* a, const double* b, double* c, int m, int n, int unused1 = 0,
          int unused2 = 0);
// Scales r to correlation form with the standard deviations of c's diagonal.
void stand(double* r, int n, int* kd, const double* c);
// r = the correlation matrix of the covariance matrix c.
void covcor(double* r, int n, int* kd, const double* c);
// Debug dump of a packed matrix to the writer (the listing, in a run).
void prtsym(const double* a, int n, std::string_view name, const LineWriter& out);

// ---------------------------------------------------------------- inverses

// Inverse of a packed positive-definite matrix in place (cyclic Gauss-Jordan);
// det the product of the pivots. ier 0, 1 a pivot within [-tol, tol], 2 a pivot
// below -tol. A failure sends a warning naming the matrix and iteration to out.
void dpinv(int n, double* a, double* work, double tol, double& det, int& ier, int iter,
           std::string_view name, const LineWriter& out);
// Inverse of a packed symmetric matrix by a pivoting sweep. codes, work, diag: n
// each. ier 0, 1 singular (rows left unpivoted), 2 not positive definite. iter < 0
// leaves the iteration out of the warnings, which go to out.
void invsym(int n, double* a, int* codes, double* work, double* diag, float tol, int iter,
            std::string_view name, double& logdet, double& det, int& ier, const LineWriter& out);
// The sweep behind invsym; nleft the rows still to pivot (-1 when there were none).
void pvtsym(int n, double* a, int* codes, double* work, double* diag, float tol, int& nleft,
            double& logdet, int& negdet, int& posdef);
// Determinant of a packed positive-definite matrix (a is not changed; work holds
// n(n+1)/2 values). info 0, k > 0 leading minor k not positive definite, -1 out of
// range (a matrix not positive definite is named in a warning to out).
void dppdet(const double* a, int n, std::string_view name, double* work, double& det,
            double& logdet, int& info, const LineWriter& out);
// Cholesky factor R (A = R'R) of a packed positive-definite matrix in place.
void dppfa(double* ap, int n, int& info);
// Determinant (det(1) x 10^det(2)) and/or inverse from the dppfa factor; job = ab:
// a != 0 the determinant, b != 0 the inverse.
void dppdi(double* ap, int n, double* det, int job);
// mode 2: sweep of the packed matrix of order n+1 whose last row is the
// right-hand side (solution and residual sum of squares in the last row);
// mode 3: Cholesky factor L (L L' = A) in place. ier 1 when a pivot fails.
void dsolv(double* a, double* diag, double* work, float tol, int mode, int& ier, int n);
// In-place inverse of a full n x n matrix (Gauss-Jordan with row pivoting);
// pivots: n integers of work. ier 1 singular (a warning to out when iter >= 0).
void invsqm(double* a, int n, double tol, int& ier, int* pivots, int iter, const LineWriter& out);
// Inverse of a full matrix into ainv, computed in single precision; ier -1 when
// the matrix is not invertible (ainv = 0).
void invmatrix(const double* a, double* ainv, int n, int& ier);
// Cholesky factor of a full symmetric matrix (lower triangle read): l lower
// triangular with L L' = A; nullty the number of zero pivots; ifault 0, 1 (n < 1),
// 2 not positive semi-definite.
void cholesky(const double* a, int n, double* l, int& nullty, int& ifault);
// The same on a packed matrix; u receives the packed factor by rows.
void choleskyvec(const double* a, int n, double* u, int& nullty, int& ifault);

}  // namespace vt
