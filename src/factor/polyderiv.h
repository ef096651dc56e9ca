// Derivatives of the cell probabilities of a bivariate normal contingency table
// with respect to its thresholds and its correlation.
#pragma once

namespace vt {

// Bivariate standard normal density at (x, y) with correlation r; 0 when
// 1 - r^2 <= 0 or when the log-density is at or below minus the exponent limit.
double z2(double x, double y, double r);

// Cell probabilities of a k1 x k2 table cut from a standard bivariate normal with
// correlation rho at the thresholds tau (row v = 0 the row variable, v = 1 the
// column variable; element (v, m), m = 1..kv+1, at tau[v * ldt + m - 1], m = 1
// and m = kv + 1 the bounds). F(a, b) = P(X <= tau(0, a), Y <= tau(1, b)) is 0
// in the first row and column and 1 at (k1 + 1, k2 + 1); p(a, b) at
// p[(b - 1) * ldp + a - 1]. F: (k1 + 1)(k2 + 1) doubles of scratch.
void sprob(int k1, int k2, const double* tau, int ldt, double rho, double* p, int ldp, double* F);

// D(a, b, l) = dp(a, b) / d theta(l) for the parameters theta = (tau(0, 2..k1),
// tau(1, 2..k2), rho), at D[((l - 1) * ldp + b - 1) * ldp + a - 1]. These are
// the exact derivatives of the probabilities of sprob: the lower bounds and the
// corner F(k1 + 1, k2 + 1) = 1 are constants.
void sdpar(int k1, int k2, const double* tau, int ldt, double rho, double* D, int ldp);

}  // namespace vt
