// Normal, gamma and chi-square functions: tail areas, quantiles, densities,
// the log-gamma function and the incomplete gamma ratios. All are pure functions
// of their arguments; machine and mathematical constants come from the records
// machin and mthcon.
//
// References: alnorm, the calling form of Applied Statistics AS 66 (Hill 1973)
// with the values of Hart et al. algorithm 5666; gauinv, AS 241 PPND16 (Wichura
// 1988); dlgama, Cody's DLGAMA rational minimax approximations; gratio, rlog and
// gam1, ACM TOMS algorithm 654 (DiDonato and Morris 1986); cdfnor, cumnor, dinvnr,
// stvaln, devlpl, spmpar and ipmpar, the DCDFLIB library (Brown, Lovato and
// Russell), with cumnor on Cody's rational Chebyshev approximations of erf.
#pragma once

namespace vt {

// Standard normal tail area: P(Z > x) when the lowest bit of upper is set, else
// P(Z < x).
double alnorm(double x, int upper);
// Standard normal quantile: z with P(Z < z) = p; p <= 0 gives about -12.96 and
// p >= 1 about +12.96.
double gauinv(double p);
// Standard normal density at x (0 when its exponent is at or below -EXPLIM).
double sdnor(double x);
// Standard normal density at x divided by exp(c).
double phi(double x, double c);
// ln Gamma(x) for x > 0; 7.23e75 for x <= 0 and for x above 4.29e73.
double dlgama(double x);
// Incomplete gamma ratios: ans = P(a, x), qans = Q(a, x). ind 0, 1, 2 asks for
// about 14, 6 and 3 significant digits. ans = 2, qans = -1 on an argument error.
void gratio(double a, double x, double& ans, double& qans, int ind);
// x - 1 - ln x.
double rlog(double x);
// 1/Gamma(a+1) - 1 for -0.5 <= a <= 1.5.
double gam1(double a);
// Upper tail of the chi-square distribution with df degrees of freedom at x
// (1 for -0.001 < x <= 0, -1 for x <= -0.001).
void sa01ad(double x, int df, double& p);

// Normal distribution function and its inverse with status reporting.
// which 1: p, q from x, mean, sd; 2: x; 3: mean; 4: sd.
void cdfnor(int which, double& p, double& q, double& x, double& mean, double& sd, int& status,
            double& bound);
// Lower and upper standard normal tail areas at x.
void cumnor(double x, double& p, double& q);
// z with lower tail p (upper tail q), Newton steps from stvaln.
double dinvnr(double p, double q);
// Rational start value for the normal quantile.
double stvaln(double p);
// a(1) + a(2) x + ... + a(n) x^(n-1).
double devlpl(const double* a, int n, double x);
// Machine constants of IEEE double precision: 1 the relative spacing, 2 the
// smallest normal magnitude, 3 the largest magnitude.
double spmpar(int i);
// Integer machine constants (base, digits and exponent ranges).
int ipmpar(int i);

}  // namespace vt
