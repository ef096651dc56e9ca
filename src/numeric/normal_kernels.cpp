// Normal-distribution kernels, compiled once per instruction set and vectorised
// by the compiler (each element independent, branches as selects).
//
// Logarithm: x = 2^e f with f in [1/sqrt 2, sqrt 2), ln f = 2 atanh s with
// s = (f - 1) / (f + 1), the odd series of atanh to s^23; ln 2 in a high part of
// 32 bits and a low part. Exponential: a = n ln 2 + r with |r| <= ln 2 / 2, the
// Taylor series of e^r to r^13, times 2^n built in the exponent bits; the
// argument comes as a sum hi + lo, reduced part by part.
// Upper normal tail: Cody's rational Chebyshev approximations (Cody, 1969, Math.
// Comp. 23; the coefficients of cumnor, normal_coefs.h), the three ranges |x| <= 0.66291,
// <= sqrt 32 and beyond evaluated together and the ratio of the range of each
// element kept; exp(-x^2/2) with x^2 split at a multiple of 1/16 as in cumnor.
// Truncated-normal draw: inversion of the kept tail (Devroye, 1986, ch. 2) with
// the rational quantile stvaln (Odeh and Evans, 1974).
#include "numeric/normal_kernels.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "numeric/node_kernels.h"
#include "numeric/normal_coefs.h"

namespace vt {
namespace {

#define VT_ALWAYS_INLINE inline __attribute__((always_inline))

constexpr double LN2_HI = 6.93147180369123816490e-01;  // 32 significant bits
constexpr double LN2_LO = 1.90821492927058770002e-10;
constexpr double LOG2E = 1.4426950408889634074;
constexpr double SHIFT = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
constexpr double EXP_FLOOR = -708.0;          // below: 0 (2^n stays a normal number above)
constexpr double PMIN = 1.0e-300;             // smallest tail probability inverted
constexpr double DBL_TINY = std::numeric_limits<double>::min();

VT_ALWAYS_INLINE double sel(bool c, double a, double b) { return c ? a : b; }

// ln x for a positive normal x.
VT_ALWAYS_INLINE double log_one(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  // The exponent relative to sqrt(1/2), offset by 1024 so that it stays positive.
  const uint64_t eb = (bits + (uint64_t{0x400} << 52) - uint64_t{0x3FE6A09E667F3BCD}) >> 52;
  const double f = std::bit_cast<double>(bits + (uint64_t{0x400} << 52) - (eb << 52));
  const double e = std::bit_cast<double>(uint64_t{0x4330000000000000} | eb) - 4503599627371520.0;
  const double s = (f - 1.0) / (f + 1.0), w = s * s;
  // 2 (1/3 + w/5 + w^2/7 + ... + w^10/23)
  double p = 2.0 / 23.0;
  p = p * w + 2.0 / 21.0;
  p = p * w + 2.0 / 19.0;
  p = p * w + 2.0 / 17.0;
  p = p * w + 2.0 / 15.0;
  p = p * w + 2.0 / 13.0;
  p = p * w + 2.0 / 11.0;
  p = p * w + 2.0 / 9.0;
  p = p * w + 2.0 / 7.0;
  p = p * w + 2.0 / 5.0;
  p = p * w + 2.0 / 3.0;
  return e * LN2_HI + (2.0 * s + (s * w * p + e * LN2_LO));
}

// e^(hi + lo) for hi + lo <= 0 (hi carrying the bulk, lo a correction that may
// reach a few units); 0 below EXP_FLOOR.
VT_ALWAYS_INLINE double exp_two(double hi, double lo) {
  const double a0 = hi + lo;
  const double a = sel(a0 < EXP_FLOOR, EXP_FLOOR, a0);
  const double t = a * LOG2E + SHIFT;
  const double n = t - SHIFT;
  const double h = sel(a0 < EXP_FLOOR, EXP_FLOOR, hi), l = sel(a0 < EXP_FLOOR, 0.0, lo);
  const double r = ((h - n * LN2_HI) + l) - n * LN2_LO;
  double p = 1.0 / 6227020800.0;  // 1/13!
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  // 2^n: the integer n sits in the low bits of t.
  const double scale = std::bit_cast<double>((std::bit_cast<uint64_t>(t) + 1023) << 52);
  return sel(a0 < EXP_FLOOR, 0.0, p * scale);
}

// P(Z > x).
VT_ALWAYS_INLINE double upper_one(double x) {
  using namespace normal_coef;
  const double y = sel(x < 0.0, -x, x);
  // Near 0: P(Z < x) - 1/2 = x R(x^2).
  const double x2 = x * x;
  double n1 = A[4] * x2, d1 = x2;
  for (int i = 0; i < 3; ++i) {
    n1 = (n1 + A[i]) * x2;
    d1 = (d1 + B[i]) * x2;
  }
  const double num1 = x * (n1 + A[3]), den1 = d1 + B[3];
  // Middle: P(Z > y) = e^(-y^2/2) R(y).
  double n2 = C[8] * y, d2 = y;
  for (int i = 0; i < 7; ++i) {
    n2 = (n2 + C[i]) * y;
    d2 = (d2 + D[i]) * y;
  }
  const double num2 = n2 + C[7], den2 = d2 + D[7];
  // Far: P(Z > y) = e^(-y^2/2) (1/sqrt(2 pi) - w N(w) / D(w)) / y, w = 1/y^2,
  // with numerator and denominator times y^12 (polynomials in v = y^2).
  const double y3 = sel(y < ROOT32, ROOT32, y), v = y3 * y3;
  const double n3 = ((((P[4] * v + P[3]) * v + P[2]) * v + P[1]) * v + P[0]) * v + P[5];
  const double d3 = ((((Q[4] * v + Q[3]) * v + Q[2]) * v + Q[1]) * v + Q[0]) * v + 1.0;
  const double num3 = SQRPI * d3 * v - n3, den3 = d3 * v * y3;
  const bool near = y <= THRSH, middle = y <= ROOT32;
  const double ratio = sel(near, num1, sel(middle, num2, num3)) / sel(near, den1, sel(middle, den2, den3));
  // e^(-y^2/2) with y^2 = s^2 + (y - s)(y + s), s = y truncated to 1/16 (s^2 exact).
  const double yc = sel(y > 64.0, 64.0, y), y16 = yc * 16.0;
  const double r16 = (y16 + 4503599627370496.0) - 4503599627370496.0;  // y16 rounded to an integer
  const double s = sel(r16 > y16, r16 - 1.0, r16) / 16.0;
  const double tail = exp_two(-(s * s) * 0.5, -((yc - s) * (yc + s)) * 0.5) * ratio;
  return sel(near, 0.5 - ratio, sel(x > 0.0, tail, 1.0 - tail));
}

// stvaln: the rational start of the normal quantile at p.
VT_ALWAYS_INLINE double stvaln_one(double p) {
  using normal_coef::XDEN, normal_coef::XNUM;
  const bool low = p <= 0.5;
  const double z = sel(low, p, 1.0 - p);
  const double y = __builtin_sqrt(-2.0 * log_one(z));
  double num = XNUM[4], den = XDEN[4];
  for (int i = 4; i >= 1; --i) {
    num = XNUM[i - 1] + num * y;
    den = XDEN[i - 1] + den * y;
  }
  const double v = y + num / den;
  return sel(low, -v, v);
}

VT_ALWAYS_INLINE double trunc_one(double m, int32_t side, double u) {
  const bool up = side == 1, down = side == 0;
  const double q = upper_one(sel(up, -m, m));  // the kept tail
  const double uq = u * q;
  const double um = sel(u < PMIN, PMIN, u);
  const double r = sel(up || down, sel(uq < PMIN, PMIN, uq), sel(um > 1.0 - 1e-16, 1.0 - 1e-16, um));
  const double sv = stvaln_one(r);
  const double z = sel(up, m - sv, m + sv);
  return sel(up, sel(z > 0.0, z, DBL_TINY), sel(down, sel(z < 0.0, z, -DBL_TINY), z));
}

#define VT_NORMAL_KERNELS(SUFFIX, ATTR)                                                                   \
  ATTR void log_##SUFFIX(const double* __restrict x, double* __restrict r, int n) {                     \
    for (int k = 0; k < n; ++k) r[k] = log_one(x[k]);                                                     \
  }                                                                                                       \
  ATTR void exp_##SUFFIX(const double* __restrict x, double* __restrict r, int n) {                     \
    for (int k = 0; k < n; ++k) r[k] = exp_two(x[k], 0.0);                                                \
  }                                                                                                       \
  ATTR void upper_##SUFFIX(const double* __restrict x, double* __restrict q, int n) {                   \
    for (int k = 0; k < n; ++k) q[k] = upper_one(x[k]);                                                   \
  }                                                                                                       \
  ATTR void trunc_##SUFFIX(const double* __restrict m, const int32_t* __restrict y,                      \
                           const double* __restrict u, double* __restrict z, int n) {                    \
    for (int k = 0; k < n; ++k) z[k] = trunc_one(m[k], y[k], u[k]);                                       \
  }

VT_NORMAL_KERNELS(baseline, )
VT_NORMAL_KERNELS(avx2, __attribute__((target("avx2"))))
VT_NORMAL_KERNELS(avx512, __attribute__((target("avx512f,prefer-vector-width=512"))))

#undef VT_NORMAL_KERNELS
#undef VT_ALWAYS_INLINE

}  // namespace

void log_block(const double* x, double* r, int n) {
  switch (node_isa()) {
    case NodeIsa::avx512: return log_avx512(x, r, n);
    case NodeIsa::avx2: return log_avx2(x, r, n);
    case NodeIsa::baseline: break;
  }
  log_baseline(x, r, n);
}

void exp_neg_block(const double* x, double* r, int n) {
  switch (node_isa()) {
    case NodeIsa::avx512: return exp_avx512(x, r, n);
    case NodeIsa::avx2: return exp_avx2(x, r, n);
    case NodeIsa::baseline: break;
  }
  exp_baseline(x, r, n);
}

void normal_upper_block(const double* x, double* q, int n) {
  switch (node_isa()) {
    case NodeIsa::avx512: return upper_avx512(x, q, n);
    case NodeIsa::avx2: return upper_avx2(x, q, n);
    case NodeIsa::baseline: break;
  }
  upper_baseline(x, q, n);
}

void trunc_normal_block(const double* m, const int32_t* y, const double* u, double* z, int n) {
  switch (node_isa()) {
    case NodeIsa::avx512: return trunc_avx512(m, y, u, z, n);
    case NodeIsa::avx2: return trunc_avx2(m, y, u, z, n);
    case NodeIsa::baseline: break;
  }
  trunc_baseline(m, y, u, z, n);
}

}  // namespace vt
