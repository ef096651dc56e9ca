// Rectangle probabilities of the standard multivariate normal distribution with
// a given correlation matrix (up to seven components), with an error bound.
// Failures are reported through ifault; nothing is printed.
//
// References: the bivariate orthant probability from Owen's T function (Owen
// 1956); from three components on nested adaptive Gauss-Kronrod quadrature
// (Kronrod's 7-15 rule) over the triangular factorisation of the correlation
// matrix.
#pragma once

namespace vt {

// Largest order mulnor accepts.
inline constexpr int kMulnorMax = 7;

// P(lower(i) <= X(i) <= upper(i), i = 1..n) for a standard normal vector X with
// the correlations sigma ((2,1), (3,1), (3,2), (4,1), ... : n(n-1)/2 values).
// inf(i): 0 the interval [lower(i), +inf), 1 (-inf, upper(i)], 2 [lower(i),
// upper(i)]. eps is the error bound wanted; bound the bound reached.
// ifault: 0 success; 1 the truncation point for eps exceeds 12.5; 2 eps <= 1e-8;
// 3 n outside 1..7; 4 the correlation matrix is not positive definite; 5 the
// integration did not reach the bound (too many subdivisions); 100 + i lower(i) >
// upper(i) for a component with code 2 (the last such i).
void mulnor(const double* upper, const double* lower, const double* sigma, double eps, int n,
            const int* inf, double& prob, double& bound, int& ifault);

// Inverse and determinant of the packed correlation matrix a (order n, unit
// diagonal), factored from the last row up as a = U U' with U upper triangular.
// cond (5 rows by 28 columns, column-major): cond(1, 1) = 1/a(n, n); for
// i = 2..n-2 row i holds in packed order the products of the last i rows of
// U^-1. ifault 4 when a pivot is not above 5e-8 (not positive definite).
void invert(const double* a, double* ainv, double* cond, int n, double& det, int& ifault);

// P(X > ah, Y > ak) for standard normals with correlation r, in [0, 1]; 0 when
// |r| > 1.
double bivnor(double ah, double ak, double r);

}  // namespace vt
