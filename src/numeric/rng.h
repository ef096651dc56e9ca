// Random-number generators.
//
// Two independent uniform sources with their state in process-wide records:
// - FMRG: a multiple recursive generator of lag 102 and modulus 2^31 - 1, seeded
//   by its callers (`fmrgi`), drawn by `fmrgk` and `randu`;
// - the 32-stream combined multiplicative congruential generator of L'Ecuyer and
//   Cote (`ignlgi`, `ranf`), which seeds itself with fixed seeds on its first draw,
//   so that every run draws the same sequence; on top of it the standard normal
//   `snorm` (Ahrens-Dieter FL), the multivariate normal `setgmn`/`genmn` and the
//   beta `genbet` (Cheng's BB and BC).
#pragma once
#include <cstdint>

#include "core/fstr.h"

namespace vt {

// ------------------------------------------------------------------ records

// FMRG state: 102 words x(1..102), each an integer value in [0, 2^31 - 2], and
// the position of the next word to replace (0 before the first seeding).
struct cmrg_k_rec {
  arr1<double, 102> XMRG{};
  int32_t KPOS = 0;
};

// Constants and seeds of the combined generator (zero until `inrgcm`).
constexpr int RNG_NUMG = 32;  // virtual generators
struct globe_rec {
  int32_t M1 = 0;    // modulus of component 1 (2147483563)
  int32_t M2 = 0;    // modulus of component 2 (2147483399)
  int32_t A1 = 0;    // multiplier of component 1 (40014)
  int32_t A2 = 0;    // multiplier of component 2 (40692)
  int32_t A1W = 0;   // multipliers that advance a generator by one block
  int32_t A2W = 0;
  int32_t A1VW = 0;  // multipliers that space the generators apart
  int32_t A2VW = 0;
  arr1<int32_t, RNG_NUMG> IG1{}, IG2{};  // initial seeds
  arr1<int32_t, RNG_NUMG> LG1{}, LG2{};  // last block seeds
  arr1<int32_t, RNG_NUMG> CG1{}, CG2{};  // current seeds
  arr1<int32_t, RNG_NUMG> QANTI{};       // antithetic flags (logical)
};

// Flags and values the routines of the combined generator keep between calls.
struct rngsav_rec {
  int32_t QINIT = LFALSE;  // package initialised
  int32_t QQSSD = LFALSE;  // seeds set
  int32_t CURNTG = 1;      // current generator
  // genbet: parameters of the last call and the set-up derived from them
  double OLDA = -1.0;
  double OLDB = -1.0;
  double ALPHA = 0.0;
  double BETA = 0.0;
  double GAMMA = 0.0;
  double K1 = 0.0;
  double K2 = 0.0;
};

inline cmrg_k_rec cmrg_k;
inline globe_rec globe;
inline rngsav_rec rngsav;

// Puts both generators back in their state at process start (for tests).
void reset_rng();

// ------------------------------------------------------------------ FMRG

// Seed used when the generator is drawn before any seeding, and in place of a
// seed that reduces to 0.
constexpr double FMRG_DEFAULT_SEED = 123456789.0;

// flag 0: x(1) := seed; any other flag: seed := x(1). Either way x(1) is reduced
// to an integer in 1..2^31 - 2 (integer part of |seed| modulo 2^31 - 1, 0 replaced
// by the default seed), x(2..102) are refilled from it and the stream restarts.
void fmrgi(int32_t flag, double& seed);
// One uniform in (0, 1).
void fmrgk(double& u);
// u[0..n-1] = successive uniforms; n <= 0 draws nothing.
void randu(int32_t n, double* u);
// x[0..n-1] = standard normal deviates by the Box-Muller transform of pairs of
// uniforms of this stream (cosine and sine partner); an odd n draws one extra
// uniform for the angle of the last deviate. n <= 0 draws nothing.
void randn(int32_t n, double* x);

// ------------------------------------------------------------------ combined generator

int32_t ignlgi();  // next value 1..2147483562 of the current generator
double ranf();     // uniform in (0, 1): ignlgi as a 32-bit float times 2^-31
void setall(int32_t iseed1, int32_t iseed2);
void rgnqsd(bool& q);  // seeds-set flag
bool qrgnin();         // package-initialised flag
void qrgnsn(bool q);   // sets the package-initialised flag
void inrgcm();
// Restarts the current generator: -1 at its initial seeds, 0 at its last block
// seeds, +1 at the next block.
void initgn(int32_t isdtyp);
void getcgn(int32_t& g);
void setcgn(int32_t g);
// (a s) mod m with every intermediate inside 32 bits; 0 < a < m, 0 < s < m.
int32_t mltmod(int32_t a, int32_t s, int32_t m);

// One standard normal deviate (a 32-bit float value).
double snorm();
// Multivariate normal set-up: parm(1) = p, parm(2..p+1) = meanv, then the upper
// triangle of the Cholesky factor of covm row by row. covm (p x p, column-major)
// is overwritten by the factor. parm needs p(p+3)/2 + 1 entries.
void setgmn(const double* meanv, double* covm, int32_t p, double* parm);
// One multivariate normal vector x[0..p-1] from parm; work holds p values.
void genmn(const double* parm, double* x, double* work);
// One Beta(aa, bb) deviate.
double genbet(double aa, double bb);

// The four tables of the FL normal method (32-bit floats), 1-based as published:
// A(1..32) interval bounds, D(1..31) tail steps, T(1..31), H(1..31).
namespace rngtab {
extern const arr1<float, 32> A;
extern const arr1<float, 31> D;
extern const arr1<float, 31> T;
extern const arr1<float, 31> H;
}  // namespace rngtab

// Double-precision Cholesky factor and dot product used by setgmn. They live in
// their own namespace: single-precision library routines share their names.
namespace rngla {
// a = R'R on the upper triangle of a (lda x n, column-major); info 0 on success,
// else the order of the first leading minor that is not positive definite.
void spofa(double* a, int32_t lda, int32_t n, int32_t& info);
double sdot(int32_t n, const double* dx, int32_t incx, const double* dy, int32_t incy);
}  // namespace rngla

}  // namespace vt
