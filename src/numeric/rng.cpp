// Random-number generators: the lag-102 FMRG and the combined generator with its
// normal, multivariate normal and beta deviates.
#include "numeric/rng.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"
#include "core/units.h"

namespace vt {

void reset_rng() {
  cmrg_k = {};
  globe = {};
  rngsav = {};
}

// ====================================================================== FMRG

namespace {
constexpr double FMRG_M = 2147483647.0;        // 2^31 - 1
constexpr double FMRG_HALF = 2.328306437622898e-10;  // 0.5 / M: keeps u away from 0
constexpr int64_t FMRG_M_I = 2147483647;       // the modulus as an integer
constexpr int64_t FMRG_FILL_I = 16807;         // multiplier of the seeding recursion
constexpr int64_t FMRG_MULT_I = 46329;         // multiplier of the lag-102 recursion

// A seed as the generator uses it: an integer in 1..M-1. Every product below
// then stays an exact integer in double arithmetic.
double fmrg_reduce(double seed) {
  if (!std::isfinite(seed)) return FMRG_DEFAULT_SEED;
  double s = std::fmod(std::trunc(std::fabs(seed)), FMRG_M);
  return s == 0.0 ? FMRG_DEFAULT_SEED : s;
}
}  // namespace

void fmrgi(int32_t flag, double& seed) {
  auto& x = cmrg_k.XMRG;
  x(1) = fmrg_reduce(flag == 0 ? seed : x(1));
  if (flag != 0) seed = x(1);
  // Words below 2^31 times a 15-bit multiplier stay below 2^46: the integer
  // remainder is the exact value the recursion defines.
  int64_t w = static_cast<int64_t>(x(1));
  for (int i = 2; i <= 102; ++i) {
    w = (FMRG_FILL_I * w) % FMRG_M_I;
    x(i) = static_cast<double>(w);
  }
  cmrg_k.KPOS = 1;
}

void fmrgk(double& u) { randu(1, &u); }

void randu(int32_t n, double* u) {
  if (n <= 0) return;
  if (cmrg_k.KPOS == 0) {  // never seeded: start from the default seed
    double s = FMRG_DEFAULT_SEED;
    fmrgi(0, s);
  }
  auto& x = cmrg_k.XMRG;
  int p = cmrg_k.KPOS;
  // x(p) is the oldest word (lag 102); the newest is the one before it,
  // circularly. 46329 (M - 1) < 2^47, so every step is exact in 64-bit integers
  // and gives the same words as the real-valued recursion. The product is
  // reduced on its own (M = 2^31 - 1: v mod M from the low 31 bits plus the
  // rest), so that the chain from word to word is an addition and one
  // conditional subtraction.
  int64_t prev = static_cast<int64_t>(x(p == 1 ? 102 : p - 1));
  for (int32_t i = 0; i < n; ++i) {
    const int64_t v = FMRG_MULT_I * static_cast<int64_t>(x(p));
    int64_t c = (v & FMRG_M_I) + (v >> 31);
    c = c >= FMRG_M_I ? c - FMRG_M_I : c;
    int64_t w = c + prev;
    w = w >= FMRG_M_I ? w - FMRG_M_I : w;
    x(p) = static_cast<double>(w);
    prev = w;
    p = (p == 102) ? 1 : p + 1;
    u[i] = static_cast<double>(w) / FMRG_M + FMRG_HALF;
  }
  cmrg_k.KPOS = p;
}

void randn(int32_t n, double* x) {
  if (n <= 0) return;
  constexpr double TWO_PI = 6.283185307179586;
  randu(n, x);
  int32_t i = 0;
  for (; i + 1 < n; i += 2) {
    const double r = std::sqrt(-2.0 * std::log(x[i])), a = TWO_PI * x[i + 1];
    x[i] = r * std::cos(a);
    x[i + 1] = r * std::sin(a);
  }
  if (i < n) {
    double e = 0.0;
    randu(1, &e);
    x[i] = std::sqrt(-2.0 * std::log(x[i])) * std::cos(TWO_PI * e);
  }
}

// ====================================================================== combined generator

namespace {
constexpr int32_t MLT_H = 32768;

// (x + y) mod m for 0 <= x, y < m without overflow.
int32_t addmod(int32_t x, int32_t y, int32_t m) {
  const int32_t d = m - y;
  return x >= d ? x - d : x + y;
}

// (c x) mod m for 0 <= c <= 32768 and 0 <= x < m; no intermediate leaves 32 bits.
// Schrage's factorisation m = c q + r needs r < q, which holds for the large
// moduli of the generator; otherwise (small m, or c near sqrt(m) and above)
// the product is built bit by bit from doublings.
int32_t mulsmall(int32_t c, int32_t x, int32_t m) {
  if (c == 0) return 0;
  const int32_t q = m / c;
  const int32_t r = m % c;
  if (r < q) {
    int32_t t = c * (x % q) - r * (x / q);
    if (t < 0) t += m;
    return t;
  }
  int32_t t = 0;
  for (int bit = 15; bit >= 0; --bit) {
    t = addmod(t, t, m);
    if ((c >> bit) & 1) t = addmod(t, x, m);
  }
  return t;
}

[[noreturn]] void rng_stop_lines(std::initializer_list<std::string> lines, std::string_view stop) {
  for (const auto& l : lines) con_write(l);
  vt_stop(stop);
}
}  // namespace

int32_t mltmod(int32_t a, int32_t s, int32_t m) {
  if (a <= 0 || a >= m || s <= 0 || s >= m) {
    rng_stop_lines({freefmt(" A, M, S out of order in MLTMOD - ABORT!"),
                    freefmt(" A = ", a, " S = ", s, " M = ", m),
                    freefmt(" MLTMOD requires: 0 < A < M; 0 < S < M")},
                   " A, M, S out of order in MLTMOD - ABORT!");
  }
  // a = a2 h^2 + a1 h + a0 with h = 2^15; Horner in h, each step reduced mod m.
  const int32_t hh = MLT_H * MLT_H;
  const int32_t a2 = a / hh;
  const int32_t a1 = (a % hh) / MLT_H;
  const int32_t a0 = a % MLT_H;
  int32_t p = mulsmall(a2, s, m);
  p = addmod(mulsmall(MLT_H, p, m), mulsmall(a1, s, m), m);
  p = addmod(mulsmall(MLT_H, p, m), mulsmall(a0, s, m), m);
  return p;
}

bool qrgnin() { return ltest(rngsav.QINIT); }
void qrgnsn(bool q) { rngsav.QINIT = lval(q); }
void rgnqsd(bool& q) { q = ltest(rngsav.QQSSD); }
void getcgn(int32_t& g) { g = rngsav.CURNTG; }

void setcgn(int32_t g) {
  if (g < 1 || g > RNG_NUMG) {
    rng_stop_lines({freefmt(" Generator number out of range in SETCGN:", " Legal range is 1 to ",
                            RNG_NUMG, " -- ABORT!")},
                   " Generator number out of range in SETCGN");
  }
  rngsav.CURNTG = g;
}

void inrgcm() {
  globe.M1 = 2147483563;
  globe.M2 = 2147483399;
  globe.A1 = 40014;
  globe.A2 = 40692;
  globe.A1W = 1033780774;
  globe.A2W = 1494757890;
  globe.A1VW = 2082007225;
  globe.A2VW = 784306273;
  globe.QANTI.fill(LFALSE);
  qrgnsn(true);
}

void initgn(int32_t isdtyp) {
  if (!qrgnin()) {
    rng_stop_lines({freefmt(" INITGN called before random number generator ",
                            " initialized -- abort!")},
                   " INITGN called before random number generator initialized");
  }
  int32_t g = 0;
  getcgn(g);
  if (isdtyp == -1) {
    globe.LG1(g) = globe.IG1(g);
    globe.LG2(g) = globe.IG2(g);
  } else if (isdtyp == 1) {
    globe.LG1(g) = mltmod(globe.A1W, globe.LG1(g), globe.M1);
    globe.LG2(g) = mltmod(globe.A2W, globe.LG2(g), globe.M2);
  } else if (isdtyp != 0) {
    vt_stop("ISDTYP NOT IN RANGE");
  }
  globe.CG1(g) = globe.LG1(g);
  globe.CG2(g) = globe.LG2(g);
}

void setall(int32_t iseed1, int32_t iseed2) {
  rngsav.QQSSD = LTRUE;
  if (!qrgnin()) inrgcm();
  int32_t ocgn = 0;
  getcgn(ocgn);
  globe.IG1(1) = iseed1;
  globe.IG2(1) = iseed2;
  for (int32_t g = 1; g <= RNG_NUMG; ++g) {
    if (g > 1) {
      globe.IG1(g) = mltmod(globe.A1VW, globe.IG1(g - 1), globe.M1);
      globe.IG2(g) = mltmod(globe.A2VW, globe.IG2(g - 1), globe.M2);
    }
    setcgn(g);
    initgn(-1);
  }
  setcgn(ocgn);
}

int32_t ignlgi() {
  if (!qrgnin()) inrgcm();
  bool qssd = false;
  rgnqsd(qssd);
  if (!qssd) setall(1234567890, 123456789);
  const int32_t g = rngsav.CURNTG;
  // Both components by Schrage's method: m = a q + r with r < q.
  int32_t s1 = globe.CG1(g);
  int32_t s2 = globe.CG2(g);
  int32_t k = s1 / 53668;
  s1 = globe.A1 * (s1 - k * 53668) - k * 12211;
  if (s1 < 0) s1 += globe.M1;
  k = s2 / 52774;
  s2 = globe.A2 * (s2 - k * 52774) - k * 3791;
  if (s2 < 0) s2 += globe.M2;
  globe.CG1(g) = s1;
  globe.CG2(g) = s2;
  int32_t z = s1 - s2;
  if (z < 1) z += globe.M1 - 1;
  if (ltest(globe.QANTI(g))) z = globe.M1 - z;
  return z;
}

double ranf() {
  // The value passes through single precision; 2^-31 scales it exactly.
  const float z = static_cast<float>(ignlgi());
  return static_cast<double>(z) * 4.656612873077393e-10;
}

// ---------------------------------------------------------------- normal deviates

namespace rngtab {
// A(i): the standard normal quantile of 1/2 + (i-1)/64.
const arr1<float, 32> A{{0.0f,       .3917609e-1f, .7841241e-1f, .1177699f, .1573107f, .1970991f,
                         .2372021f,  .2776904f,    .3186394f,    .3601299f, .4022501f, .4450965f,
                         .4887764f,  .5334097f,    .5791322f,    .6260990f, .6744898f, .7245144f,
                         .7764218f,  .8305109f,    .8871466f,    .9467818f, 1.009990f, 1.077516f,
                         1.150349f,  1.229859f,    1.318011f,    1.417797f, 1.534121f, 1.675940f,
                         1.862732f,  2.153875f}};
// D(i), i >= 6: the step from the quantile of 1 - 2^-i to that of 1 - 2^-(i+1),
// which halves the tail mass beyond the current point.
const arr1<float, 31> D{{0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      .2636843f,
                         .2425085f, .2255674f, .2116342f, .1999243f, .1899108f, .1812252f,
                         .1736014f, .1668419f, .1607967f, .1553497f, .1504094f, .1459026f,
                         .1417700f, .1379632f, .1344418f, .1311722f, .1281260f, .1252791f,
                         .1226109f, .1201036f, .1177417f, .1155119f, .1134023f, .1114027f,
                         .1095039f}};
// T(i) = (A(i+1)^2 - A(i)^2) / 2: the largest exponent of interval i.
const arr1<float, 31> T{{.7673828e-3f, .2306870e-2f, .3860618e-2f, .5438454e-2f, .7050699e-2f,
                         .8708396e-2f, .1042357e-1f, .1220953e-1f, .1408125e-1f, .1605579e-1f,
                         .1815290e-1f, .2039573e-1f, .2281177e-1f, .2543407e-1f, .2830296e-1f,
                         .3146822e-1f, .3499233e-1f, .3895483e-1f, .4345878e-1f, .4864035e-1f,
                         .5468334e-1f, .6184222e-1f, .7047983e-1f, .8113195e-1f, .9462444e-1f,
                         .1123001f,    .1364980f,    .1716886f,    .2276241f,    .3304980f,
                         .5847031f}};
// H(i) = (A(i+1) - A(i)) / (1 - T(i)): maps the sure-accept part of a uniform onto
// interval i.
const arr1<float, 31> H{{.3920617e-1f, .3932705e-1f, .3950999e-1f, .3975703e-1f, .4007093e-1f,
                         .4045533e-1f, .4091481e-1f, .4145507e-1f, .4208311e-1f, .4280748e-1f,
                         .4363863e-1f, .4458932e-1f, .4567523e-1f, .4691571e-1f, .4833487e-1f,
                         .4996298e-1f, .5183859e-1f, .5401138e-1f, .5654656e-1f, .5953130e-1f,
                         .6308489e-1f, .6737503e-1f, .7264544e-1f, .7926471e-1f, .8781922e-1f,
                         .9930398e-1f, .1155599f,    .1404344f,    .1836142f,
                         .2790016f,    .7010474f}};
}  // namespace rngtab

namespace {
// Forsythe's comparison chain: with tt the exponent of the candidate and ustar the
// first uniform already drawn (and below tt's bound), accepts when the run of
// decreasing uniforms starting at tt has odd length. Draws via ranf.
bool forsythe_accept(double tt, double ustar) {
  for (;;) {
    if (ustar > tt) return true;
    const double u = ranf();
    if (ustar < u) return false;
    tt = u;
    ustar = ranf();
  }
}
}  // namespace

double snorm() {
  using rngtab::A;
  using rngtab::D;
  using rngtab::H;
  using rngtab::T;
  // Sign from the first half of the uniform, interval from the rest.
  double u = ranf();
  const double s = (u > 0.5) ? 1.0 : 0.0;
  u = u + u - s;
  u = 32.0 * u;
  int i = static_cast<int>(u);
  if (i == 32) i = 31;
  double aa = 0.0;
  double w = 0.0;
  if (i != 0) {
    // Centre: interval i is [A(i), A(i+1)).
    double ustar = u - i;
    aa = A(i);
    for (;;) {
      if (ustar > T(i)) {  // sure acceptance, uniform on the interval
        w = (ustar - T(i)) * H(i);
        break;
      }
      u = ranf();
      w = u * (A(i + 1) - aa);
      const double tt = (0.5 * w + aa) * w;
      if (forsythe_accept(tt, ustar)) break;
      ustar = ranf();
    }
  } else {
    // Tail beyond A(32): each halving of u moves one step further out.
    i = 6;
    aa = A(32);
    u = u + u;
    while (u < 1.0) {
      aa += D(i);
      ++i;
      u = u + u;
    }
    u = u - 1.0;
    for (;;) {
      w = u * D(i);
      const double tt = (0.5 * w + aa) * w;
      if (forsythe_accept(tt, ranf())) break;
      u = ranf();
    }
  }
  const double y = aa + w;
  return static_cast<double>(static_cast<float>(s == 1.0 ? -y : y));
}

// ---------------------------------------------------------------- multivariate normal

namespace rngla {

double sdot(int32_t n, const double* dx, int32_t incx, const double* dy, int32_t incy) {
  double dtemp = 0.0;
  if (n <= 0) return dtemp;
  if (incx == 1 && incy == 1) {
    const int32_t m = n % 5;
    for (int32_t i = 0; i < m; ++i) dtemp += dx[i] * dy[i];
    for (int32_t i = m; i < n; i += 5) {
      dtemp = dtemp + dx[i] * dy[i] + dx[i + 1] * dy[i + 1] + dx[i + 2] * dy[i + 2] +
              dx[i + 3] * dy[i + 3] + dx[i + 4] * dy[i + 4];
    }
    return dtemp;
  }
  // Negative strides walk the vector from its far end.
  int64_t ix = (incx < 0) ? int64_t(1 - n) * incx : 0;
  int64_t iy = (incy < 0) ? int64_t(1 - n) * incy : 0;
  for (int32_t i = 0; i < n; ++i) {
    dtemp += dx[ix] * dy[iy];
    ix += incx;
    iy += incy;
  }
  return dtemp;
}

void spofa(double* a, int32_t lda, int32_t n, int32_t& info) {
  auto at = [&](int32_t i, int32_t j) -> double& { return a[int64_t(j - 1) * lda + (i - 1)]; };
  for (int32_t j = 1; j <= n; ++j) {
    info = j;
    double s = 0.0;
    for (int32_t k = 1; k <= j - 1; ++k) {
      double t = at(k, j) - sdot(k - 1, &at(1, k), 1, &at(1, j), 1);
      t = t / at(k, k);
      at(k, j) = t;
      s += t * t;
    }
    s = at(j, j) - s;
    if (s <= 0.0) return;
    at(j, j) = std::sqrt(s);
  }
  info = 0;
}

}  // namespace rngla

void setgmn(const double* meanv, double* covm, int32_t p, double* parm) {
  // The listing shows what was asked for, before any check.
  const int32_t np = std::max(p, 0);
  lst("( ' MEAN ' 8F9.3 )", std::span<const double>(meanv, static_cast<std::size_t>(np)));
  std::vector<double> row(static_cast<std::size_t>(np));
  for (int32_t i = 0; i < np; ++i) {
    for (int32_t j = 0; j < np; ++j) row[j] = covm[int64_t(j) * np + i];
    lst("( ' covm ' 8F9.3 )", row);
  }
  if (p <= 0) {
    rng_stop_lines({freefmt("P nonpositive in SETGMN"), freefmt("Value of P: ", p)},
                   "P nonpositive in SETGMN");
  }
  parm[0] = p;
  for (int32_t i = 0; i < p; ++i) parm[1 + i] = meanv[i];
  int32_t info = 0;
  rngla::spofa(covm, p, p, info);
  if (info != 0) {
    rng_stop_lines({freefmt(" COVM not positive definite in SETGMN")},
                   " COVM not positive definite in SETGMN");
  }
  int32_t icount = p + 1;  // 0-based slot of the next factor entry
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = i; j < p; ++j) parm[icount++] = covm[int64_t(j) * p + i];
}

void genmn(const double* parm, double* x, double* work) {
  const int32_t p = static_cast<int32_t>(parm[0]);
  for (int32_t i = 0; i < p; ++i) work[i] = snorm();
  // factor(j, i), j <= i, 1-based: row j of the upper triangle starts after the
  // p + 1 leading words and the rows before it.
  auto factor = [&](int32_t j, int32_t i) {
    const int32_t before = (j - 1) * p - (j - 1) * (j - 2) / 2;
    return parm[p + 1 + before + (i - j)];
  };
  for (int32_t i = 1; i <= p; ++i) {
    double ae = 0.0;
    for (int32_t j = 1; j <= i; ++j) ae += factor(j, i) * work[j - 1];
    x[i - 1] = ae + parm[i];
  }
}

// ---------------------------------------------------------------- beta deviates

double genbet(double aa, double bb) {
  // Published constants, held in single precision.
  constexpr double expmax = 89.0;
  constexpr double infnty = 9.999999680285692e+37;
  constexpr double log4 = 1.3862943649291992;
  constexpr double onepl5 = 2.609437942504883;  // 1 + log 5
  constexpr double c1 = 0.01388890016824007;
  constexpr double c2 = 0.041666701436042786;
  constexpr double c3 = 0.7777780294418335;

  if (aa <= 0.0 || bb <= 0.0) {
    rng_stop_lines({freefmt(" AA or BB <= 0 in GENBET - Abort!"), freefmt(" AA: ", aa, " BB ", bb)},
                   " AA or BB <= 0 in GENBET - Abort!");
  }
  auto& sv = rngsav;
  const bool qsame = (sv.OLDA == aa) && (sv.OLDB == bb);
  if (!qsame) {
    sv.OLDA = aa;
    sv.OLDB = bb;
  }
  auto wof = [&](double a, double v) { return v > expmax ? infnty : a * std::exp(v); };
  double a = 0.0;
  double b = 0.0;
  double w = 0.0;

  if (std::min(aa, bb) > 1.0) {
    // Algorithm BB: both parameters above 1.
    a = std::min(aa, bb);
    b = std::max(aa, bb);
    if (!qsame) {
      sv.ALPHA = a + b;
      sv.BETA = std::sqrt((sv.ALPHA - 2.0) / (2.0 * a * b - sv.ALPHA));
      sv.GAMMA = a + 1.0 / sv.BETA;
    }
    for (;;) {
      const double u1 = ranf();
      const double u2 = ranf();
      const double v = sv.BETA * std::log(u1 / (1.0 - u1));
      w = wof(a, v);
      const double z = u1 * u1 * u2;
      const double r = sv.GAMMA * v - log4;
      const double s = a + r - w;
      if (s + onepl5 >= 5.0 * z) break;
      const double t = std::log(z);
      if (s > t) break;
      if (r + sv.ALPHA * std::log(sv.ALPHA / (b + w)) >= t) break;
    }
    return (aa == a) ? w / (b + w) : b / (b + w);
  }

  // Algorithm BC: at least one parameter at or below 1.
  a = std::max(aa, bb);
  b = std::min(aa, bb);
  if (!qsame) {
    sv.ALPHA = a + b;
    sv.BETA = 1.0 / b;
    const double delta = 1.0 + a - b;
    sv.K1 = delta * (c1 + c2 * b) / (a * sv.BETA - c3);
    sv.K2 = 0.25 + (0.5 + 0.25 / delta) * b;
  }
  for (;;) {
    const double u1 = ranf();
    const double u2 = ranf();
    double z = 0.0;
    if (u1 < 0.5) {
      const double y = u1 * u2;
      z = u1 * y;
      if (0.25 * u2 + z - y >= sv.K1) continue;
    } else {
      z = u1 * u1 * u2;
      if (z <= 0.25) {
        w = wof(a, sv.BETA * std::log(u1 / (1.0 - u1)));
        break;
      }
      if (z >= sv.K2) continue;
    }
    const double v = sv.BETA * std::log(u1 / (1.0 - u1));
    w = wof(a, v);
    if (sv.ALPHA * (std::log(sv.ALPHA / (b + w)) + v) - log4 >= std::log(z)) break;
  }
  return (a == aa) ? w / (b + w) : b / (b + w);
}

}  // namespace vt
