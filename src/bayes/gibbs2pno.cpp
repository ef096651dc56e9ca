// Gibbs sampler for the one- and two-parameter normal ogive with data
// augmentation (Albert, 1992), extended to several correlated factors with
// each item on one factor (multi-unidimensional model; the factor correlations
// from an inverse-Wishart draw of the covariance of the scaled traits, rescaled
// to a correlation matrix).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "bayes/gibbs_pno.h"
#include "bayes/gibbs_steps.h"
#include "core/fmt.h"
#include "core/units.h"
#include "numeric/probfun.h"
#include "numeric/rng.h"

namespace vt {

// A burn-in longer than the chain makes K() negative; it is taken as 0 here, so the stores come
// out empty instead of wrapping to a huge unsigned size.
void mcmc_draws::size(const mcmc_sizes& s) {
  const std::size_t kn = static_cast<std::size_t>(std::max(s.K(), 0)) * s.n;
  slope.assign(kn, 0.0);
  icpt.assign(kn, 0.0);
  // Left empty for the other families; store tests for this before it writes any guessing value.
  guess.assign(s.fam == mcmc_family::threepar ? kn : 0, 0.0);
  corr.assign(static_cast<std::size_t>(std::max(s.K(), 0)) * s.nf * s.nf, 0.0);
}

// The samplers index these arrays without bounds checks, so they must run with the same sizes as
// were given here. WX is scratch for both the trait deviates and the Wishart draw, so its contents
// do not outlast either call.
void pno_work::size(const mcmc_sizes& s) {
  const std::size_t N = s.N, n = s.n, f = s.nf, ff = f * f;
  A.assign(n, 0.0);
  Bv.assign(n, 0.0);
  G.assign(n, 0.0);
  theta.assign(N * f, 0.0);
  tmean.assign(N * f, 0.0);
  Z.assign(N * n, 0.0);
  W.assign(N * n, 0);
  for (auto* v : {&R, &Rinv, &P, &V, &L, &C, &Cinv, &WY, &WL, &WLY, &Wd, &Sig}) v->assign(ff, 0.0);
  M.assign(f * n, 0.0);
  dev.assign(N * f, 0.0);
  aug.size(static_cast<int>(N), static_cast<int>(n));
  WX.assign(N * f, 0.0);
  g.assign(f, 1.0);
  inv.assign(f * (f + 1) / 2 + 2 * f + 2, 0.0);
  iinv.assign(f + 1, 0);
}

// With slope 2 and a standard normal trait, z has variance 2 * 2 + 1 = 5, which is where the
// factor sqrt(5) comes from. For p = 0.8 the quantile is about 0.84 and the intercept about -1.88:
// easier items start lower.
double start_intercept(double p, int n) {
  // Keeps the quantile finite when all answers agree: 10 answers, all right, give p = 0.95 instead
  // of 1. Without answers both bounds are 0.5 and the intercept starts at 0.
  const double lo = n > 0 ? 0.5 / n : 0.5;
  p = std::clamp(p, lo, 1.0 - lo);
  return -2.2360680103302002 * stvaln(p);
}

namespace gibbs {

void progress(const char* text, int t) {
  char line[64];
  std::snprintf(line, sizeof line, " %s %d", text, t);
  con_write(line);
}

double proportion_correct(const mcmc_data& d, int N, int j, int& answered) {
  int right = 0;
  answered = 0;
  for (int i = 0; i < N; ++i) {
    const int32_t y = d.OY[static_cast<std::size_t>(j) * d.ldOY + i];
    if (y == 0 || y == 1) {
      ++answered;
      right += y;
    }
  }
  // The 0.5 for an unanswered item also avoids a division by zero.
  return answered > 0 ? double(right) / answered : 0.5;
}

ab_post ab_cov(const double* th, int N) {
  double s1 = 0.0, s2 = 0.0;
  for (int i = 0; i < N; ++i) {
    s1 += th[i];
    s2 += th[i] * th[i];
  }
  // (X'X + I)^-1 for the design rows (theta_i, -1) and the prior N(0, I).
  const double a = s2 + 1.0, b = -s1, c = N + 1.0, det = a * c - b * b;
  // Closed inverse of the 2 x 2 matrix. The prior's added ones keep det at least s2 + N + 1, so
  // constant or zero traits cannot make it singular. Traits 1 and 2 give a = 6, b = -3, c = 3, det
  // = 9 and the covariances 1/3, 1/3, 2/3.
  return {c / det, -b / det, a / det};
}

void draw_ab(const ab_post& S, const double* th, const double* z, int N, double& a, double& b) {
  double r1 = 0.0, r2 = 0.0;
  for (int i = 0; i < N; ++i) {
    r1 += th[i] * z[i];
    r2 -= z[i];
  }
  // Posterior mean S X'z; the prior mean is zero and adds no term.
  const double ma = S.s11 * r1 + S.s12 * r2, mb = S.s12 * r1 + S.s22 * r2;
  double u = 0.0, e = 0.0;
  randu(1, &u);
  randn(1, &e);
  a = positive_normal_draw(ma, S.s11, u);
  // Rounding can push this conditional variance just below zero, and the square root would then
  // give NaN.
  const double cv = std::max(S.s22 - S.s12 * S.s12 / S.s11, 0.0);
  b = mb + S.s12 / S.s11 * (a - ma) + std::sqrt(cv) * e;
}

// Since b = a theta - z + noise, the posterior has precision N + 1 and mean sum(a theta - z) / (N
// + 1). With N = 3 and a sum of 2, b is drawn around 0.5 with standard deviation 0.5.
double draw_b(double a, const double* th, const double* z, int N) {
  double s = 0.0;
  for (int i = 0; i < N; ++i) s += a * th[i] - z[i];
  double e = 0.0;
  randn(1, &e);
  const double prec = N + 1.0;
  return s / prec + e / std::sqrt(prec);
}

void store(const mcmc_sizes& s, int t, const pno_work& w, mcmc_draws& out) {
  if (t <= s.B) return;
  // The first draw after the burn-in goes to k = 0; with K = 4, the third kept draw of the second
  // item lands at 1 * 4 + 2 = 6.
  const int K = s.K(), k = t - s.B - 1;
  for (int j = 0; j < s.n; ++j) {
    const std::size_t at = static_cast<std::size_t>(j) * K + k;
    out.slope[at] = w.A[j];
    out.icpt[at] = w.Bv[j];
    if (!out.guess.empty()) out.guess[at] = w.G[j];
  }
  const int ff = s.nf * s.nf;
  for (int q = 0; q < ff; ++q) out.corr[static_cast<std::size_t>(q) * K + k] = w.R[q];
}

}  // namespace gibbs

void gsmul2(const mcmc_sizes& s, const mcmc_data& d, pno_work& w, mcmc_draws& out) {
  using namespace gibbs;
  const int N = s.N, n = s.n, nf = s.nf;
  const bool twopar = s.fam == mcmc_family::twopar;
  // Start values.
  std::fill(w.theta.begin(), w.theta.end(), 1.0);
  for (int j = 0; j < n; ++j) {
    // In the one-parameter model a free slope keeps this 1 for the whole chain, because slopes are
    // drawn only under twopar.
    w.A[j] = d.slope_free[j] ? (twopar ? 2.0 : 1.0) : d.slope_fixed[j];
    int answered = 0;
    const double p = proportion_correct(d, N, j, answered);
    w.Bv[j] = start_intercept(p, answered);
  }
  std::fill(w.R.begin(), w.R.end(), 0.0);
  for (int q = 0; q < nf; ++q) w.R[q * nf + q] = 1.0;

  for (int t = 1; t <= s.T; ++t) {
    progress("MCMC simulation sample ", t);
    // Augmented responses, a block of persons at a time, the uniforms person by
    // person in the order of the items.
    draw_augmented(
        N, n,
        [&](int i, int j) { return w.A[j] * w.theta[static_cast<std::size_t>(d.factor[j]) * N + i] - w.Bv[j]; },
        [&](int i, int j) { return d.OY[static_cast<std::size_t>(j) * d.ldOY + i]; }, w.Z.data(), w.aug);
    // Traits: precision R^-1 + diag(sum of a^2 by factor), means from b + z.
    jsyminv0(w.R.data(), w.Rinv.data(), nf, w.inv.data(), w.iinv.data());
    w.P = w.Rinv;
    // Each item loads on one factor, so A'A is diagonal and only the diagonal of R^-1 changes.
    for (int j = 0; j < n; ++j) w.P[d.factor[j] * nf + d.factor[j]] += w.A[j] * w.A[j];
    jsyminv0(w.P.data(), w.V.data(), nf, w.inv.data(), w.iinv.data());
    for (int j = 0; j < n; ++j)
      for (int q = 0; q < nf; ++q) w.M[static_cast<std::size_t>(j) * nf + q] = w.A[j] * w.V[d.factor[j] * nf + q];
    std::fill(w.tmean.begin(), w.tmean.end(), 0.0);
    for (int j = 0; j < n; ++j) {
      const double* z = w.Z.data() + static_cast<std::size_t>(j) * N;
      const double b = w.Bv[j];
      for (int q = 0; q < nf; ++q) {
        const double mj = w.M[static_cast<std::size_t>(j) * nf + q];
        double* tm = w.tmean.data() + static_cast<std::size_t>(q) * N;
        // Adding b back leaves a theta plus noise, the part of z that informs the trait; M already
        // holds the slope times the row of V.
        for (int i = 0; i < N; ++i) tm[i] += (b + z[i]) * mj;
      }
    }
    mc_chol(w.V.data(), nf, w.L.data());
    rnmvn(w.L.data(), N, nf, w.dev.data(), w.WX.data());
    for (std::size_t k = 0; k < w.theta.size(); ++k) w.theta[k] = w.tmean[k] + w.dev[k];

    // Item parameters, factor by factor.
    for (int q = 0; q < nf; ++q) {
      const double* th = w.theta.data() + static_cast<std::size_t>(q) * N;
      // Traits stay fixed during the item draws, so one covariance serves the whole factor.
      const ab_post S = ab_cov(th, N);
      double logsum = 0.0;
      int nfree = 0;
      for (int j = 0; j < n; ++j) {
        if (d.factor[j] != q) continue;
        const double* z = w.Z.data() + static_cast<std::size_t>(j) * N;
        if (twopar && d.slope_free[j]) {
          draw_ab(S, th, z, N, w.A[j], w.Bv[j]);
          logsum += std::log(w.A[j]);
          ++nfree;
        } else {
          w.Bv[j] = draw_b(w.A[j], th, z, N);
        }
      }
      // Geometric mean of the slopes drawn for this factor: 0.5 and 2 give 1.
      w.g[q] = nfree > 0 ? std::exp(logsum / nfree) : 1.0;
    }

    // Factor correlations.
    if (nf > 1) {
      for (int p = 0; p < nf; ++p)
        for (int q = 0; q < nf; ++q) {
          const double* tp = w.theta.data() + static_cast<std::size_t>(p) * N;
          const double* tq = w.theta.data() + static_cast<std::size_t>(q) * N;
          double c = 0.0;
          for (int i = 0; i < N; ++i) c += tp[i] * tq[i];
          // Multiplying the traits by g matches dividing the slopes by g, so the product a theta
          // is unaffected by the choice of scale.
          w.C[q * nf + p] = c * (twopar ? w.g[p] * w.g[q] : 1.0);
        }
      // Inverting both before and after the Wishart draw turns it into an inverse-Wishart draw of
      // the covariance.
      jsyminv0(w.C.data(), w.Cinv.data(), nf, w.inv.data(), w.iinv.data());
      wishrnd(w.Wd.data(), w.Cinv.data(), nf, N, w.WX.data(), w.WY.data(), w.WL.data(), w.WLY.data());
      jsyminv0(w.Wd.data(), w.Sig.data(), nf, w.inv.data(), w.iinv.data());
      // Only the correlations go on to the next iteration: variances 4 and 9 with covariance 3
      // give 3 / 6 = 0.5, and the diagonal becomes 1.
      for (int p = 0; p < nf; ++p)
        for (int q = 0; q < nf; ++q)
          w.R[q * nf + p] = w.Sig[q * nf + p] / std::sqrt(w.Sig[p * nf + p] * w.Sig[q * nf + q]);
    }
    store(s, t, w, out);
  }
}

}  // namespace vt
