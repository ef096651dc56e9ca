// Normal-distribution kernels over arrays: the natural logarithm, the upper
// normal tail and the truncated-normal draw of the data-augmentation samplers,
// element by element, compiled for each instruction set of the node loops and
// chosen with them (node_isa, VELTRUM_ISA).
//
// They use only +, -, *, / and the square root, never fused, on their own
// polynomial and rational approximations, so every instruction set gives the
// same bits. Their accuracy is their own: the log within two units in the last
// place of the C library's; the tail within 1e-14 (relative) of the library's
// erfc up to 5.66 standard deviations and within 3e-13 beyond, as cumnor. They
// are not bit-equal to the scalar routines of probfun.h and the C library.
#pragma once
#include <cstdint>

namespace vt {

// r[k] = ln x[k] for positive normal x[k] (0 < x < infinity), k < n.
void log_block(const double* x, double* r, int n);

// r[k] = e^x[k] for x[k] <= 0, k < n (0 below -708); r may not be x. The
// exponential of the tail's kernel: within two units in the last place of the
// C library's.
void exp_neg_block(const double* x, double* r, int n);

// q[k] = P(Z > x[k]) for the standard normal Z, k < n; a tail below 1e-300 may
// be returned as 0.
void normal_upper_block(const double* x, double* q, int n);

// z[k] = a draw from N(m[k], 1) by inversion with the uniform u[k], k < n:
// truncated to (0, inf) when y[k] = 1, to (-inf, 0) when y[k] = 0, untruncated
// for any other y[k]. The kept tail probability p is computed first (u p is the
// tail probability inverted, at least 1e-300), then the rational quantile of
// stvaln; a draw that rounds onto the wrong side becomes +-the smallest normal
// double. The same recipe as trunc_normal_draw of the samplers, with the kernels'
// log and tail.
void trunc_normal_block(const double* m, const int32_t* y, const double* u, double* z, int n);

}  // namespace vt
