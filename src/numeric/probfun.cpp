// Normal tail areas and quantiles, normal densities, ln Gamma, the incomplete
// gamma ratios and the chi-square upper tail.
#include "numeric/probfun.h"

#include <algorithm>
#include <cmath>

#include "core/fstr.h"
#include "core/constants.h"
#include "numeric/normal_coefs.h"

namespace vt {

// ------------------------------------------------------------------ normal tail

double alnorm(double x, int upper) {
  // Rational approximation of Hart et al. (5666) for the tail beyond z < 8, a
  // continued fraction beyond.
  static constexpr double P0 = 220.2068679123761, P1 = 221.2135961699311,
                          P2 = 112.0792914978709, P3 = 33.91286607838300,
                          P4 = 6.373962203531650, P5 = 0.7003830644436881,
                          P6 = 0.03526249659989109;
  // At z = 0 the ratio of the two polynomials is P0 / Q0 = 220.2068679123761 / 440.4137358247522 =
  // 0.5, so both tails meet at one half there.
  static constexpr double Q0 = 440.4137358247522, Q1 = 793.8265125199484,
                          Q2 = 637.3336333788311, Q3 = 296.5642487796737,
                          Q4 = 86.78073220294608, Q5 = 16.06417757920695,
                          Q6 = 1.755667163182642, Q7 = 0.08838834764831845;
  // CUTOFF switches from the rational form to the continued fraction. Past LTONE the tail is near
  // 1e-16, so a flipped result is taken as exactly 1; past UTZERO the tail itself is taken as 0.
  static constexpr double CUTOFF = 8.0, LTONE = 8.2, UTZERO = 38.46;
  const bool up = ltest(upper);
  double z = x;
  // e below is the area beyond |x|, and flip tells that the caller wants its complement. For x =
  // -1 with the upper tail asked, z becomes 1, flip becomes true and the result is 1 - 0.1587 =
  // 0.8413; with the lower tail asked, flip is false and 0.1587 is returned as it stands.
  bool flip = !up;
  if (z < 0.0) {
    z = -z;
    flip = up;
  }
  double e;
  if (z > UTZERO || (flip && z > LTONE)) {
    e = 0.0;
  } else {
    double f = std::exp(-0.5 * z * z);
    if (z < CUTOFF) {
      double p = ((((((P6 * z + P5) * z + P4) * z + P3) * z + P2) * z + P1) * z + P0);
      double q = (((((((Q7 * z + Q6) * z + Q5) * z + Q4) * z + Q3) * z + Q2) * z + Q1) * z + Q0);
      e = f * p / q;
    } else {
      e = f * mthcon.RSQ2PI / (z + 1.0 / (z + 2.0 / (z + 3.0 / (z + 4.0 / (z + 0.65)))));
    }
  }
  return flip ? 1.0 - e : e;
}

// ------------------------------------------------------------------ normal quantile

double gauinv(double p) {
  // Rational approximations on |p - 0.5| <= 0.425 and on the two tail ranges
  // r = sqrt(-ln(tail)) <= 5 and > 5, accurate to about 1 part in 10^16.
  static constexpr double A[8] = {3.3871328727963666080e0,  1.3314166789178437745e+2,
                                  1.9715909503065514427e+3, 1.3731693765509461125e+4,
                                  4.5921953931549871457e+4, 6.7265770927008700853e+4,
                                  3.3430575583588128105e+4, 2.5090809287301226727e+3};
  // The leading 1.0 here and in D and F is the constant term of a denominator, stored so that poly
  // can treat numerators and denominators alike.
  static constexpr double B[8] = {1.0,
                                  4.2313330701600911252e+1, 6.8718700749205790830e+2,
                                  5.3941960214247511077e+3, 2.1213794301586595867e+4,
                                  3.9307895800092710610e+4, 2.8729085735721942674e+4,
                                  5.2264952788528545610e+3};
  static constexpr double C[8] = {1.42343711074968357734e0,  4.63033784615654529590e0,
                                  5.76949722146069140550e0,  3.64784832476320460504e0,
                                  1.27045825245236838258e0,  2.41780725177450611770e-1,
                                  2.27238449892691845833e-2, 7.74545014278341407640e-4};
  static constexpr double D[8] = {1.0,
                                  2.05319162663775882187e0,  1.67638483018380384940e0,
                                  6.89767334985100004550e-1, 1.48103976427480074590e-1,
                                  1.51986665636164571966e-2, 5.47593808499534494600e-4,
                                  1.05075007164441684324e-9};
  static constexpr double E[8] = {6.65790464350110377720e0,  5.46378491116411436990e0,
                                  1.78482653991729133580e0,  2.96560571828504891230e-1,
                                  2.65321895265761230930e-2, 1.24266094738807843860e-3,
                                  2.71155556874348757815e-5, 2.01033439929228813265e-7};
  static constexpr double F[8] = {1.0,
                                  5.99832206555887937690e-1, 1.36929880922735805310e-1,
                                  1.48753612908506148525e-2, 7.86869131145613259100e-4,
                                  1.84631831751005468180e-5, 1.42151175831644588870e-7,
                                  2.04426310338993978564e-15};
  // Horner evaluation from c[7] down to c[0]; it reads exactly eight coefficients, lowest power
  // first.
  auto poly = [](const double* c, double t) {
    double s = c[7];
    for (int i = 6; i >= 0; --i) s = s * t + c[i];
    return s;
  };
  const double q = p - 0.5;
  if (std::fabs(q) <= 0.425) {
    // 0.180625 is 0.425 squared, so r runs from 0.180625 at p = 0.5 down to 0 at the edge of the
    // central range. The factor q in the result makes it odd about p = 0.5 and exactly 0 there.
    double r = 0.180625 - q * q;
    return q * poly(A, r) / poly(B, r);
  }
  // From here r is the smaller tail area, and the sign is put back at the end. For p = 0.975, q =
  // 0.475 and r = 0.025; the root below is then about 1.921, the C/D pair is evaluated at 0.321,
  // and the result is about 1.96.
  double r = (q < 0.0) ? p : 1.0 - p;
  // An area of 0 or less stands for the farthest tail instead of a fault.
  if (r <= 0.0) r = 1e-38;
  r = std::sqrt(-std::log(r));
  double v;
  if (r <= 5.0) {
    // The shifts move each range to start near 0: this branch begins at a tail of 0.075, where r
    // is about 1.609, and the other begins at r = 5. They belong to the coefficient tables and
    // cannot be changed alone.
    r -= 1.6;
    v = poly(C, r) / poly(D, r);
  } else {
    r -= 5.0;
    v = poly(E, r) / poly(F, r);
  }
  return q < 0.0 ? -v : v;
}

// ------------------------------------------------------------------ normal density

double sdnor(double x) {
  double t = -0.5 * x * x - mthcon.LSQ2PI;
  // The exponent is tested before the call to exp, so a far argument gives a plain 0 instead of an
  // underflow.
  return t > -machin.EXPLIM ? std::exp(t) : 0.0;
}

// The division by exp(c) is done inside the exponent, so neither factor is formed alone. For x =
// 40 and c = -800 the exponent is about -0.919 and the result about 0.399, although the density at
// 40 by itself is too small for a double.
double phi(double x, double c) {
  double t = -0.5 * x * x - mthcon.LSQ2PI - c;
  return t > -machin.EXPLIM ? std::exp(t) : 0.0;
}

// ------------------------------------------------------------------ ln Gamma

double dlgama(double x) {
  // Rational minimax approximations on (0, 1.5], (1.5, 4], (4, 12] and the
  // asymptotic series above 12.
  static constexpr double D1 = -5.772156649015328605195174e-1;
  static constexpr double P1[8] = {4.945235359296727046734888e0, 2.018112620856775083915565e2,
                                   2.290838373831346393026739e3, 1.131967205903380828685045e4,
                                   2.855724635671635335736389e4, 3.848496228443793359990269e4,
                                   2.637748787624195437963534e4, 7.225813979700288197698961e3};
  static constexpr double Q1[8] = {6.748212550303777196073036e1, 1.113332393857199323513008e3,
                                   7.738757056935398733233834e3, 2.763987074403340708898585e4,
                                   5.499310206226157329794414e4, 6.161122180066002127833352e4,
                                   3.635127591501940507276287e4, 8.785536302431013170870835e3};
  // Slope of ln Gamma at 2: for small xm2 the (1.5, 4] branch reduces to xm2 * D2.
  static constexpr double D2 = 4.227843350984671393993777e-1;
  static constexpr double P2[8] = {4.974607845568932035012064e0, 5.424138599891070494101986e2,
                                   1.550693864978364947665077e4, 1.847932904445632425417223e5,
                                   1.088204769468828767498470e6, 3.338152967987029735917223e6,
                                   5.106661678927352456275255e6, 3.074109054850539556250927e6};
  static constexpr double Q2[8] = {1.830328399370592604055942e2, 7.765049321445005871323047e3,
                                   1.331903827966074194402448e5, 1.136705821321969608938755e6,
                                   5.267964117437946917577538e6, 1.346701454311101692290052e7,
                                   1.782736530353274213975932e7, 9.533095591844353613395747e6};
  // ln Gamma(4) = ln 6, the value the (4, 12] branch returns at y = 4, where xm4 is 0.
  static constexpr double D4 = 1.791759469228055000094023e0;
  static constexpr double P4[8] = {1.474502166059939948905062e4, 2.426813369486704502836312e6,
                                   1.214755574045093227939592e8, 2.663432449630976949898078e9,
                                   2.940378956634553899906876e10, 1.702665737765398868392998e11,
                                   4.926125793377430887588120e11, 5.606251856223951465078242e11};
  static constexpr double Q4[8] = {2.690530175870899333379843e3, 6.393885654300092398984238e5,
                                   4.135599930241388052042842e7, 1.120872109616147941376570e9,
                                   1.488613728678813811542398e10, 1.016803586272438228077304e11,
                                   3.417476345507377132798597e11, 4.463158187419713286462081e11};
  // Coefficients of the series in 1/y^2, not stored in plain order: C[6] belongs to the highest
  // power and starts the evaluation, then C[0] to C[5] follow, with C[5] as the constant term.
  static constexpr double C[7] = {-1.910444077728e-03, 8.4171387781295e-04,
                                  -5.952379913043012e-04, 7.93650793500350248e-04,
                                  -2.777777777777681622553e-03, 8.333333333333333331554247e-02,
                                  5.7083835261e-03};
  static constexpr double PNT68 = 0.6796875;
  static constexpr double XBIG = 4.29e73, XINF = 7.23e75, FRTBIG = 2.56e18;
  const double eps = machin.EPSMAC;
  const double y = x;
  // Written as a negated test so that a NaN, which fails every comparison, also returns XINF.
  if (!(y > 0.0 && y <= XBIG)) return XINF;
  // For such small y Gamma(y) is 1/y to working precision, so the logarithm alone is enough.
  if (y <= eps) return -std::log(y);
  // Both polynomials take their coefficients highest power first. The denominator has one degree
  // more than the numerator, and its leading coefficient is xden0: 1 for the first two pairs, -1
  // for P4 and Q4.
  auto ratio = [](const double* p, const double* q, double t, double xden0) {
    double xnum = 0.0, xden = xden0;
    for (int i = 0; i < 8; ++i) {
      xnum = xnum * t + p[i];
      xden = xden * t + q[i];
    }
    return xnum / xden;
  };
  if (y <= 1.5) {
    double corr, xm1;
    // Below PNT68 the identity ln Gamma(y) = ln Gamma(y + 1) - ln y is used: corr holds -ln y and
    // the rational form supplies ln Gamma(y + 1).
    if (y < PNT68) {
      corr = -std::log(y);
      xm1 = y;
    } else {
      corr = 0.0;
      xm1 = (y - 0.5) - 0.5;
    }
    if (y <= 0.5 || y >= PNT68) return corr + xm1 * (D1 + xm1 * ratio(P1, Q1, xm1, 1.0));
    // Only 0.5 < y < PNT68 gets here. The argument y + 1 lies nearer 2 than 1, so the expansion
    // about 2 is used, and (y + 1) - 2 equals y - 1. For y = 0.6, xm2 = -0.4 and the sum is 0.5108
    // - 0.1126 = 0.3982.
    double xm2 = (y - 0.5) - 0.5;
    return corr + xm2 * (D2 + xm2 * ratio(P2, Q2, xm2, 1.0));
  }
  if (y <= 4.0) {
    // ln Gamma is zero at 2, and keeping xm2 as an outer factor preserves relative accuracy near
    // that zero. The branch above does the same at 1 through xm1.
    double xm2 = y - 2.0;
    return xm2 * (D2 + xm2 * ratio(P2, Q2, xm2, 1.0));
  }
  if (y <= 12.0) {
    double xm4 = y - 4.0;
    return D4 + xm4 * ratio(P4, Q4, xm4, -1.0);
  }
  double res = 0.0;
  if (y <= FRTBIG) {
    res = C[6];
    double ysq = y * y;
    // Leaves C[5] + C[4]/y^2 + ... + C[0]/y^10 + C[6]/y^12; the division by y after the loop
    // completes the correction. Above FRTBIG the correction is left at 0.
    for (int i = 0; i < 6; ++i) res = res / ysq + C[i];
  }
  res /= y;
  double corr = std::log(y);
  // With the next line this is Stirling's formula, (y - 0.5) ln y - y + ln sqrt(2 pi) plus the
  // correction.
  res = res + mthcon.LSQ2PI - 0.5 * corr;
  return res + y * (corr - 1.0);
}

// ------------------------------------------------------------------ incomplete gamma

double rlog(double x) {
  // A and B are the function's own values at the two expansion points: 0.7 - 1 - ln 0.7 = 0.0567
  // and 4/3 - 1 - ln(4/3) = 0.0457.
  static constexpr double A = .566749439387324e-01, B = .456512608815524e-01;
  static constexpr double P0 = .333333333333333e+00, P1 = -.224696413112536e+00,
                          P2 = .620886815375787e-02;
  static constexpr double Q1 = -.127408923933623e+01, Q2 = .354508718369557e+00;
  // Away from 1 the direct formula loses little; nearer 1 the terms x - 1 and ln x almost cancel,
  // which the reduction below avoids.
  if (x < 0.61 || x > 1.57) return ((x - 0.5) - 0.5) - std::log(x);
  double u, w1;
  if (x < 0.82) {
    // x = 0.7 (1 + u)
    u = (x - 0.7) / 0.7;
    // Writing x = c (1 + u) splits the result into u - ln(1 + u), plus the value at c, plus (c -
    // 1) u. The last two parts go into w1, which gives the factor -0.3 here and 1/3 in the next
    // branch.
    w1 = A - u * 0.3;
  } else if (x > 1.18) {
    // x = (4/3)(1 + u)
    u = 0.75 * x - 1.0;
    w1 = B + u / 3.0;
  } else {
    u = (x - 0.5) - 0.5;
    w1 = 0.0;
  }
  // With r = u / (u + 2), ln(1 + u) = 2 (r + r^3/3 + r^5/5 + ...). The rational w stands for 1/3 +
  // t/5 + ..., so the return value is u - ln(1 + u) + w1 with the leading u removed algebraically.
  double r = u / (u + 2.0);
  double t = r * r;
  double w = ((P2 * t + P1) * t + P0) / ((Q2 * t + Q1) * t + 1.0);
  return 2.0 * t * (1.0 / (1.0 - r) - r * w) + w1;
}

// The approximations cover t in [-0.5, 0.5]. For a above 0.5, t = a - 1 and the recurrence Gamma(a
// + 1) = a Gamma(a) carries the value back, which is why those returns divide by a.
double gam1(double a) {
  static constexpr double P[7] = {.577215664901533e+00, -.409078193005776e+00,
                                  -.230975380857675e+00, .597275330452234e-01,
                                  .766968181649490e-02, -.514889771323592e-02,
                                  .589597428611429e-03};
  static constexpr double Q[5] = {.100000000000000e+01, .427569613095214e+00,
                                  .158451672430138e+00, .261132021441447e-01,
                                  .423244297896961e-02};
  static constexpr double R[9] = {-.422784335098468e+00, -.771330383816272e+00,
                                  -.244757765222226e+00, .118378989872749e+00,
                                  .930357293360349e-03,  -.118290993445146e-01,
                                  .223047661158249e-02,  .266505979058923e-03,
                                  -.132674909766242e-03};
  static constexpr double S1 = .273076135303957e+00, S2 = .559398236957378e-01;
  double t = a;
  double d = a - 0.5;
  if (d > 0.0) t = d - 0.5;
  // Reached for a = 0 and a = 1, where Gamma(a + 1) is 1 and the result is exactly 0.
  if (t == 0.0) return 0.0;
  if (t > 0.0) {
    double top = (((((P[6] * t + P[5]) * t + P[4]) * t + P[3]) * t + P[2]) * t + P[1]) * t + P[0];
    double bot = (((Q[4] * t + Q[3]) * t + Q[2]) * t + Q[1]) * t + 1.0;
    double w = top / bot;
    // If g is the function value at t = a - 1, the value at a is (g - t) / a. Here g = t w, which
    // gives (t / a)(w - 1); for negative t, g = t (w + 1) and the 1 cancels, leaving t w / a.
    if (d > 0.0) return (t / a) * ((w - 0.5) - 0.5);
    return a * w;
  }
  double top = (((((((R[8] * t + R[7]) * t + R[6]) * t + R[5]) * t + R[4]) * t + R[3]) * t +
                 R[2]) * t + R[1]) * t + R[0];
  double bot = (S2 * t + S1) * t + 1.0;
  double w = top / bot;
  if (d > 0.0) return t * w / a;
  return a * ((w + 0.5) + 0.5);
}

namespace {

// Coefficients of the uniform (Temme) asymptotic expansion.
constexpr double D0[13] = {.833333333333333e-01,  -.148148148148148e-01, .115740740740741e-02,
                           .352733686067019e-03,  -.178755144032922e-03, .391926317852244e-04,
                           -.218544851067999e-05, -.185406221071516e-05, .829671134095309e-06,
                           -.176659527368261e-06, .670785354340150e-08,  .102618097842403e-07,
                           -.438203601845335e-08};
// D10 to D70 are the constant terms of the polynomials in z; the matching arrays start at the z^1
// coefficient. The constant term that goes with D0 is -1/3 and is passed in by the callers.
constexpr double D10 = -.185185185185185e-02;
constexpr double D1[12] = {-.347222222222222e-02, .264550264550265e-02,  -.990226337448560e-03,
                           .205761316872428e-03,  -.401877572016461e-06, -.180985503344900e-04,
                           .764916091608111e-05,  -.161209008945634e-05, .464712780280743e-08,
                           .137863344691572e-06,  -.575254560351770e-07, .119516285997781e-07};
constexpr double D20 = .413359788359788e-02;
constexpr double D2[10] = {-.268132716049383e-02, .771604938271605e-03,  .200938786008230e-05,
                           -.107366532263652e-03, .529234488291201e-04,  -.127606351886187e-04,
                           .342357873409614e-07,  .137219573090629e-05,  -.629899213838006e-06,
                           .142806142060642e-06};
constexpr double D30 = .649434156378601e-03;
constexpr double D3[8] = {.229472093621399e-03,  -.469189494395256e-03, .267720632062839e-03,
                          -.756180167188398e-04, -.239650511386730e-06, .110826541153473e-04,
                          -.567495282699160e-05, .142309007324359e-05};
constexpr double D40 = -.861888290916712e-03;
constexpr double D4[6] = {.784039221720067e-03,  -.299072480303190e-03, -.146384525788434e-05,
                          .664149821546512e-04,  -.396836504717943e-04, .113757269706784e-04};
constexpr double D50 = -.336798553366358e-03;
constexpr double D5[4] = {-.697281375836586e-04, .277275324495939e-03, -.199325705161888e-03,
                          .679778047793721e-04};
constexpr double D60 = .531307936463992e-03;
constexpr double D6[2] = {-.592166437353694e-03, .270878209671804e-03};
constexpr double D70 = .344367606892378e-03;

// c0 + c(1) z + ... + c(n) z^n, with the first n entries of c.
double horner(double c0, const double* c, int n, double z) {
  double s = 0.0;
  // The multiplication comes after the addition, so the loop leaves no constant term; c0 is added
  // last, and n = 0 gives c0 alone.
  for (int i = n - 1; i >= 0; --i) s = (s + c[i]) * z;
  return s + c0;
}

// exp(z) - 1 without cancellation for small z.
double expm1_half(double z) { return 2.0 * std::exp(0.5 * z) * std::sinh(0.5 * z); }

// Sum of a series whose first term is next(1): the first 20 terms are kept
// apart and added last, smallest first, after the sum of the later terms. The
// series stops at the first term for which stop(term) holds (that term is not
// added) or after 9999 terms.
template <class Next, class Stop>
double series_sum(Next next, Stop stop) {
  double wk[20];
  int nk = 0;
  double later = 0.0, t = 1.0;
  for (int n = 1; n <= 9999; ++n) {
    // Each term is made from the one before, starting from 1. The callers' next functions also
    // step a captured variable, so next has to run exactly once per term and in order.
    t = next(t);
    if (stop(t)) break;
    if (nk < 20)
      wk[nk++] = t;
    else
      later += t;
  }
  double sum = later;
  for (int k = nk - 1; k >= 0; --k) sum += wk[k];
  return sum;
}

// Correction series of the uniform expansion in powers of u = 1/a, each
// coefficient a polynomial in z of n0, n1, ... terms (the full-accuracy forms).
double temme_series7(double z, double u, const int (&n)[7]) {
  double c0 = horner(-1.0 / 3.0, D0, n[0], z), c1 = horner(D10, D1, n[1], z),
         c2 = horner(D20, D2, n[2], z), c3 = horner(D30, D3, n[3], z),
         c4 = horner(D40, D4, n[4], z), c5 = horner(D50, D5, n[5], z),
         c6 = horner(D60, D6, n[6], z);
  // Horner evaluation in u = 1/a. D70 has no array behind it, so the u^7 coefficient does not
  // depend on z.
  return ((((((D70 * u + c6) * u + c5) * u + c4) * u + c3) * u + c2) * u + c1) * u + c0;
}
// The counts apply to D0 to D6 in that order. Those of kTermsFull equal the lengths of the arrays,
// so raising one would read past the end of its table.
constexpr int kTermsNear[7] = {7, 6, 5, 4, 2, 2, 1};     // |s| small
constexpr int kTermsFull[7] = {13, 12, 10, 8, 6, 4, 2};  // general

// Wilson-Hilferty cube-root normal approximation.
void wilson_hilferty(double a, double x, double& ans, double& qans) {
  // The cube root of x / a is treated as normal with mean 1 - h and variance h, where h = 1 /
  // (9a).
  double h = 1.0 / (9.0 * a);
  double w = std::cbrt(x / a);
  double z = (w - (1.0 - h)) / std::sqrt(h);
  // The smaller tail is taken from alnorm and the other is its complement, so a tiny tail is not
  // lost in a subtraction from 1.
  if (z >= 0.0) {
    qans = alnorm(z, LTRUE);
    ans = 1.0 - qans;
  } else {
    ans = alnorm(z, LFALSE);
    qans = 1.0 - ans;
  }
}

}  // namespace

// Arguments are checked first, then the method is chosen by the size of a and the distance of x
// from a. Small a is finished in its own block; moderate a uses finite sums or falls through with
// r set; large a uses an expansion about x = a, or falls through as well. The last lines turn r
// into a ratio by one of three series.
void gratio(double a, double x, double& ans, double& qans, int ind) {
  // All four tables are indexed by iop - 1: the tolerance, the width factor of the zone around x =
  // a, the x from which the asymptotic series is used, and the a from which the expansion about x
  // = a is tried.
  static constexpr double ACC0[3] = {5e-15, 5e-7, 5e-4};
  static constexpr double E00[3] = {0.25e-3, 0.25e-1, f32(0.14)};
  static constexpr double X00[3] = {31.0, 17.0, f32(9.7)};
  static constexpr double BIG[3] = {20.0, 14.0, 10.0};
  static constexpr double THIRD = 1.0 / 3.0;
  static constexpr double WH_LIMIT = 10000.0;  // a from which far tails use Wilson-Hilferty
  const double alog10 = mthcon.ALN10, rt2pin = mthcon.RSQ2PI, rtpi = mthcon.SQPI;
  const double e = machin.EPSMAC;

  // Results: one ratio computed, the other its complement.
  auto set_p = [&](double p) {
    ans = p;
    qans = 0.5 + (0.5 - p);
  };
  auto set_q = [&](double q) {
    qans = q;
    ans = 0.5 + (0.5 - q);
  };
  auto error = [&]() {
    ans = 2.0;
    qans = -1.0;
  };
  auto limit = [&]() {  // the ratio has underflowed: 0 or 1 by the side of a
    if (x <= a) {
      ans = 0.0;
      qans = 1.0;
    } else {
      ans = 1.0;
      qans = 0.0;
    }
  };

  // The negated form also sends NaN arguments to the error result. Both arguments zero is an error
  // because the ratio has no single limit there.
  if (!(a >= 0.0 && x >= 0.0) || (a == 0.0 && x == 0.0)) return error();
  // Also true when the product of two tiny arguments underflows. limit() then decides by side: x =
  // 0 gives P = 0, and a = 0 with x > 0 gives P = 1.
  if (a * x == 0.0) return limit();
  int iop = ind + 1;
  // Any ind other than 0 or 1 is treated as 2, the coarsest accuracy.
  if (iop != 1 && iop != 2) iop = 3;
  const double acc = std::max(ACC0[iop - 1], e);
  const double e0 = E00[iop - 1];
  const double x0 = X00[iop - 1];

  // Continued fraction for Q/r.
  auto cont_frac = [&](double r) {
    double tol = std::max(5.0 * e, acc);
    // Numerators and denominators of two successive convergents. Each pass advances both, and the
    // loop ends when they agree to a relative tol.
    double a2nm1 = 1.0, a2n = 1.0, b2nm1 = x, b2n = x + (1.0 - a), c = 1.0;
    double am0, an0;
    do {
      a2nm1 = x * a2n + c * a2nm1;
      b2nm1 = x * b2n + c * b2nm1;
      am0 = a2nm1 / b2nm1;
      c += 1.0;
      double cma = c - a;
      a2n = a2nm1 + cma * a2n;
      b2n = b2nm1 + cma * b2n;
      an0 = a2n / b2n;
    } while (std::fabs(an0 - am0) >= tol * an0);
    set_q(r * an0);
  };

  // Power series of P/r.
  auto power_series = [&](double r) {
    // apn is stepped inside the term function, so the factors are x/(a+1), x/(a+2) and so on. The
    // leading 1 of the series is added after the sum.
    double apn = a;
    const double tol = 0.5 * acc;
    double sum = series_sum([&](double t) { return t * (x / (apn += 1.0)); },
                            [&](double t) { return t < tol; });
    set_p(r / a * (1.0 + sum));
  };

  // Asymptotic series of Q/r for large x.
  auto asymptotic = [&](double r) {
    // The factors are (a-1)/x, (a-2)/x and so on. They turn negative once amn drops below 0, hence
    // the absolute value in the stop test; for an integer a a term becomes 0 and ends the series.
    double amn = a;
    double sum = series_sum([&](double t) { return t * ((amn -= 1.0) / x); },
                            [&](double t) { return std::fabs(t) < acc; });
    set_q(r / x * (1.0 + sum));
  };

  // Temme expansion: t is the correction series, c = exp(-y), w the scaled tail.
  auto temme_finish = [&](double l, double c, double w, double t, double rta) {
    if (l < 1.0)
      set_p(c * (w - rt2pin * t / rta));
    else
      set_q(c * (w + rt2pin * t / rta));
  };

  if (a < 1.0) {
    // P(1/2, x) = erf(sqrt(x)), and v = sqrt(2x) is the matching normal deviate. For x = 0.5, v =
    // 1 and Q = 2 * 0.15866 = 0.3173.
    if (a == 0.5) {
      // erf and erfc of sqrt(x) through the normal tail.
      double v = std::sqrt(2.0 * x);
      if (x < 0.25)
        set_p(2.0 * alnorm(v, LFALSE) - 1.0);
      else
        set_q(2.0 * alnorm(v, LTRUE));
      return;
    }
    if (x < f32(1.1)) {
      // Taylor series for P(a, x) / x^a.
      double an = 3.0, c = x, sum = x / (a + 3.0);
      double tol = 3.0 * acc / (a + 1.0), t;
      do {
        an += 1.0;
        c = -(c * (x / an));
        t = c / (a + an);
        sum += t;
      } while (std::fabs(t) > tol);
      // j is defined by P(a, x) = x^a (1 - j) / Gamma(a + 1). The loop has summed the terms from
      // the cubic one on, and the first two are added here in closed form.
      double j = a * x * ((sum / 6.0 - 0.5 / (a + 2.0)) * x + 1.0 / (a + 1.0));
      double z = a * std::log(x);
      double h = gam1(a);
      double g = 1.0 + h;
      // Chooses which ratio is computed first. When x^a is near 1, P can be near 1 too, and Q has
      // to be formed without subtracting from 1. For x = 0.1, a = 0.3 gives z = -0.69 and the
      // direct route, while a = 0.01 gives z = -0.023 and the other one.
      bool direct = (x < 0.25) ? !(z > -.13394) : !(a < x / 2.59);
      if (direct) {
        double w = std::exp(z);
        set_p(w * g * (0.5 + (0.5 - j)));
        return;
      }
      double l = expm1_half(z);
      double w = 0.5 + (0.5 + l);
      // Algebraically 1 - w g (1 - j), rearranged with w = 1 + l and g = 1 + h so that the ones
      // cancel before any rounding. A slightly negative outcome is taken as Q = 0.
      double q = (w * j - l) * g - h;
      if (q < 0.0) {
        ans = 1.0;
        qans = 0.0;
        return;
      }
      set_q(q);
      return;
    }
    double t1 = a * std::log(x) - x;
    double u = a * std::exp(t1);
    if (u == 0.0) {
      ans = 1.0;
      qans = 0.0;
      return;
    }
    // 1 + gam1(a) is 1 / Gamma(a + 1), and with the factor a already in u the argument becomes x^a
    // exp(-x) / Gamma(a), the r that the series helpers expect.
    return cont_frac(u * (1.0 + gam1(a)));
  }

  double r;
  if (a < BIG[iop - 1]) {
    if (a <= x && x < x0) {
      double twoa = a + a;
      int m = static_cast<int>(twoa);
      if (twoa == static_cast<double>(m)) {
        // Finite sums for integer and half-integer a.
        int i = m / 2;
        double sum, t, c;
        int n;
        if (a == static_cast<double>(i)) {
          // For integer a, Q = exp(-x) (1 + x + x^2/2! + ...) with a terms, the first already in
          // sum. For a = 3 and x = 4 the loop adds 4 and 8 times exp(-4), giving 13 * 0.018316 =
          // 0.2381.
          sum = std::exp(-x);
          t = sum;
          n = 1;
          c = 0.0;
        } else {
          double rtx = std::sqrt(x);
          // For half-integer a the sum starts from Q(1/2, x), and t is set so that the first pass,
          // with c = 0.5, yields the term that leads to Q(3/2, x). For a = 2.5, i = 2 and two
          // terms are added.
          sum = 2.0 * alnorm(mthcon.SQR2 * rtx, LTRUE);
          t = std::exp(-x) / (rtpi * rtx);
          n = 0;
          c = -0.5;
        }
        while (n != i) {
          ++n;
          c += 1.0;
          t = x * t / c;
          sum += t;
        }
        set_q(sum);
        return;
      }
    }
    // r = x^a exp(-x) / Gamma(a), formed through logarithms so that the large factors do not
    // overflow separately.
    r = std::exp(a * std::log(x) - x - dlgama(a));
  } else {
    const double l = x / a;
    if (l == 0.0) {
      ans = 0.0;
      qans = 1.0;
      return;
    }
    const double s = 0.5 + (0.5 - l);
    double z = rlog(l);
    // exp(-y) is the exponential part of r relative to its peak at x = a; y is 0 there and grows
    // on both sides.
    const double y = a * z;
    const double rta = std::sqrt(a);
    if (std::fabs(s) <= e0 / rta) {
      // Temme expansion for x close to a.
      if (a * e * e > 3.28e-3) return error();
      double c = 0.5 + (0.5 - y);
      // Since y is tiny here, c = 1 - y replaces exp(-y), and the numerator is the two-term series
      // of erfc(sqrt(y)) / 2.
      double w = (0.5 - std::sqrt(y) * (0.5 + (0.5 - y / 3.0)) / rtpi) / c;
      double u = 1.0 / a;
      // z changes meaning here: it becomes the expansion variable sqrt(2 rlog(l)), given the sign
      // of x - a by the next line. y was taken from the old value above.
      z = std::sqrt(z + z);
      if (l < 1.0) z = -z;
      double t;
      if (iop == 1) {
        t = temme_series7(z, u, kTermsNear);
      } else if (iop == 2) {
        double c0 = horner(-THIRD, D0, 2, z), c1 = horner(D10, D1, 1, z);
        t = (D20 * u + c1) * u + c0;
      } else {
        t = horner(-THIRD, D0, 1, z);
      }
      return temme_finish(l, c, w, t, rta);
    }
    if (std::fabs(s) <= f32(0.4)) {
      // General Temme expansion.
      double c = std::exp(-y);
      double tail = alnorm(std::sqrt(2.0 * y), LTRUE);
      // Once either factor has underflowed the quotient tail / c carries no information, so the
      // cube-root approximation takes over.
      if (c == 0.0 || tail == 0.0) return wilson_hilferty(a, x, ans, qans);
      double w = tail / c;
      double u = 1.0 / a;
      z = std::sqrt(z + z);
      if (l < 1.0) z = -z;
      double t;
      if (iop == 1) {
        t = temme_series7(z, u, std::fabs(s) <= 1e-3 ? kTermsNear : kTermsFull);
      } else if (iop == 2) {
        double c0 = horner(-THIRD, D0, 6, z), c1 = horner(D10, D1, 4, z),
               c2 = horner(D20, D2, 1, z);
        t = (c2 * u + c1) * u + c0;
      } else {
        t = horner(-THIRD, D0, 3, z);
      }
      return temme_finish(l, c, w, t, rta);
    }
    double t = (1.0 / a) * (1.0 / a);
    // The negated Stirling correction of ln Gamma(a), -1/(12a) + 1/(360a^3) - ... . With y and the
    // factor sqrt(a / (2 pi)) it gives r without subtracting the large terms a ln x, x and ln
    // Gamma(a) from each other.
    double t1 = (((0.75 * t - 1.0) * t + 3.5) * t - 105.0) / (a * 1260.0);
    t1 -= y;
    r = rt2pin * rta * std::exp(t1);
    if (r / std::max(a, x) == 0.0) return limit();
    if (a >= WH_LIMIT) return wilson_hilferty(a, x, ans, qans);
  }

  if (r == 0.0) return limit();
  // The power series yields P, while the continued fraction and the asymptotic series yield Q. The
  // split at x0 sends only large x to the asymptotic series.
  if (x <= std::max(a, alog10)) return power_series(r);
  if (x < x0) return cont_frac(r);
  return asymptotic(r);
}

// ------------------------------------------------------------------ chi-square

void sa01ad(double x, int df, double& p) {
  if (x > f32(-0.001) && x <= 0.0) {
    p = 1.0;
    return;
  }
  double ans = 0.0, qans = 0.0;
  // Q(df/2, x/2) at the middle accuracy. For x <= -0.001 gratio takes its error exit, and its qans
  // of -1 becomes p.
  gratio(0.5 * df, 0.5 * x, ans, qans, 1);
  p = qans;
}

// ------------------------------------------------------------------ normal distribution
// with status reporting

int ipmpar(int i) {
  static constexpr int IMACH[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  // An index outside 1 to 10 yields 0 instead of reading outside the table.
  if (i < 1 || i > 10) return 0;
  return IMACH[i - 1];
}

double spmpar(int i) {
  if (i <= 1) {
    double b = ipmpar(4);
    int m = ipmpar(8);
    // 2^(1 - 53) = 2^-52, about 2.22e-16.
    return std::pow(b, 1 - m);
  }
  if (i <= 2) {
    double b = ipmpar(4);
    int emin = ipmpar(9);
    double binv = 1.0 / b;
    // The result is 2^-1022, reached from 2^-1019 by three exact divisions by the base.
    double w = std::pow(b, emin + 2);
    return ((w * binv) * binv) * binv;
  }
  int ibeta = ipmpar(4);
  int m = ipmpar(8);
  int emax = ipmpar(10);
  double b = ibeta;
  double bm1 = ibeta - 1;
  double z = std::pow(b, m - 1);
  // w is (2^53 - 1) / 2^53, just under 1. Multiplying it by 2^1022 before the two last factors of
  // 2 keeps the product in range, while 2^1024 by itself would overflow.
  double w = ((z - 1.0) * b + bm1) / (b * z);
  z = std::pow(b, emax - 2);
  return ((w * z) * b) * b;
}

double devlpl(const double* a, int n, double x) {
  // Starts from the last coefficient, so n must be at least 1.
  double term = a[n - 1];
  for (int i = n - 1; i >= 1; --i) term = a[i - 1] + term * x;
  return term;
}

void cumnor(double x, double& p, double& q) {
  using namespace normal_coef;
  static constexpr double HALF = 0.5, ONE = 1.0, ZERO = 0.0, SIXTEN = 1.60;
  const double eps = spmpar(1) * 0.5;
  const double min = spmpar(2);
  double y = std::fabs(x);
  double result, ccum;
  if (y <= THRSH) {
    double xsq = ZERO;
    // For |x| up to eps the square stays 0, and the quotient below reduces to x * A[3] / B[3].
    if (y > eps) xsq = x * x;
    double xnum = A[4] * xsq, xden = xsq;
    for (int i = 0; i < 3; ++i) {
      xnum = (xnum + A[i]) * xsq;
      xden = (xden + B[i]) * xsq;
    }
    result = x * (xnum + A[3]) / (xden + B[3]);
    // In this central range the rational form gives the signed distance from 0.5, so both areas
    // come from one value.
    double temp = result;
    result = HALF + temp;
    ccum = HALF - temp;
  } else if (y <= ROOT32) {
    double xnum = C[8] * y, xden = y;
    for (int i = 0; i < 7; ++i) {
      xnum = (xnum + C[i]) * y;
      xden = (xden + D[i]) * y;
    }
    result = (xnum + C[7]) / (xden + D[7]);
    double xsq = std::trunc(y * SIXTEN) / SIXTEN;
    double del = (y - xsq) * (y + xsq);
    result = std::exp(-xsq * xsq * HALF) * std::exp(-del * HALF) * result;
    ccum = ONE - result;
    // result holds the tail beyond |x|, which is the lower area for negative x; for positive x the
    // two areas change places.
    if (x > ZERO) std::swap(result, ccum);
  } else {
    double xsq = ONE / (x * x);
    double xnum = P[5] * xsq, xden = xsq;
    for (int i = 0; i < 4; ++i) {
      xnum = (xnum + P[i]) * xsq;
      xden = (xden + Q[i]) * xsq;
    }
    result = xsq * (xnum + P[4]) / (xden + Q[4]);
    result = (SQRPI - result) / y;
    xsq = std::trunc(x * SIXTEN) / SIXTEN;
    double del = (x - xsq) * (x + xsq);
    result = std::exp(-xsq * xsq * HALF) * std::exp(-del * HALF) * result;
    ccum = ONE - result;
    if (x > ZERO) std::swap(result, ccum);
  }
  // An area below the smallest normal number is returned as exactly 0.
  if (result < min) result = 0.0;
  if (ccum < min) ccum = 0.0;
  p = result;
  q = ccum;
}

double stvaln(double p) {
  using normal_coef::XDEN, normal_coef::XNUM;
  double sign, z;
  if (p <= 0.5) {
    sign = -1.0;
    z = p;
  } else {
    sign = 1.0;
    z = 1.0 - p;
  }
  double y = std::sqrt(-2.0 * std::log(z));
  // The root is a first guess that the rational term corrects. For p = 0.025, y is about 2.716
  // while the wanted deviate is near 1.96; the sign then makes it negative.
  double v = y + devlpl(XNUM, 5, y) / devlpl(XDEN, 5, y);
  return sign * v;
}

double dinvnr(double p, double q) {
  static constexpr int MAXIT = 100;
  static constexpr double EPS = 1.0e-13, R2PI = 0.3989422804014326, NHALF = -0.5;
  auto dennor = [](double x) { return R2PI * std::exp(NHALF * x * x); };
  // The iteration works on the smaller of the two areas and negates the answer when that was q.
  // For p = 0.975 and q = 0.025 it solves for 0.025, finds about -1.96 and returns 1.96.
  const bool qporq = p <= q;
  const double pp = qporq ? p : q;
  const double strtx = stvaln(pp);
  double xcur = strtx;
  for (int i = 1; i <= MAXIT; ++i) {
    double cum, ccum;
    cumnor(xcur, cum, ccum);
    // Newton step: the error in the area divided by the density, which is the slope of the area at
    // xcur.
    double dx = (cum - pp) / dennor(xcur);
    xcur -= dx;
    if (std::fabs(dx / xcur) < EPS) return qporq ? xcur : -xcur;
  }
  // Without convergence in MAXIT steps the start value is returned, not the last iterate.
  return qporq ? strtx : -strtx;
}

void cdfnor(int which, double& p, double& q, double& x, double& mean, double& sd, int& status,
            double& bound) {
  status = 0;
  if (which < 1 || which > 4) {
    bound = (which < 1) ? 1.0 : 4.0;
    status = -1;
    return;
  }
  // For which = 1, p and q are outputs and are not checked. Otherwise both must lie in (0, 1], so
  // p = 1 with q = 0 is rejected with status -3.
  if (which != 1) {
    if (!(p > 0.0 && p <= 1.0)) {
      bound = (p <= 0.0) ? 0.0 : 1.0;
      status = -2;
      return;
    }
    if (!(q > 0.0 && q <= 1.0)) {
      bound = (q <= 0.0) ? 0.0 : 1.0;
      status = -3;
      return;
    }
    double pq = p + q;
    // p and q must sum to 1 within three relative spacings, about 6.7e-16; a failure is reported
    // by a positive status, unlike the range errors.
    if (std::fabs(((pq) - 0.5) - 0.5) > 3.0 * spmpar(1)) {
      bound = (pq < 0.0) ? 0.0 : 1.0;
      status = 3;
      return;
    }
  }
  // sd is an input except for which = 4. The negated test rejects NaN as well as zero and negative
  // values.
  if (which != 4 && !(sd > 0.0)) {
    bound = 0.0;
    status = -6;
    return;
  }
  // The remaining branches solve x = mean + sd * z for the one unknown, with z taken from the
  // given areas.
  if (which == 1) {
    double z = (x - mean) / sd;
    cumnor(z, p, q);
  } else if (which == 2) {
    double z = dinvnr(p, q);
    x = sd * z + mean;
  } else if (which == 3) {
    double z = dinvnr(p, q);
    mean = x - sd * z;
  } else {
    double z = dinvnr(p, q);
    sd = (x - mean) / z;
  }
}

}  // namespace vt
