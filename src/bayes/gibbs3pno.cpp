// Gibbs sampler for the three-parameter normal ogive with two layers of data
// augmentation (Sahu, 2002; Beguin and Glas, 2001): a latent indicator per
// response separates knowing from guessing, the augmented normal follows it,
// and the guessing parameter is a Beta draw from the guessers' responses.
#include <algorithm>
#include <cmath>

#include "bayes/gibbs_pno.h"
#include "bayes/gibbs_steps.h"
#include "numeric/probfun.h"
#include "numeric/rng.h"

namespace vt {

void gsu3(const mcmc_sizes& s, const mcmc_data& d, pno_work& w, mcmc_draws& out) {
  using namespace gibbs;
  const int N = s.N, n = s.n;
  std::fill(w.theta.begin(), w.theta.end(), 0.0);
  for (int j = 0; j < n; ++j) {
    w.A[j] = d.slope_free[j] ? 2.0 : d.slope_fixed[j];
    int answered = 0;
    const double p = proportion_correct(d, N, j, answered);
    w.Bv[j] = start_intercept(p, answered);
    w.G[j] = d.guess_free[j] ? 0.20000000298023224 : d.guess_fixed[j];
  }
  w.R.assign(w.R.size(), 1.0);

  for (int t = 1; t <= s.T; ++t) {
    progress("MCMC simulation sample ", t);
    // Indicators: a correct response comes from knowing with probability
    // P / (P + (1 - P) g); a wrong or missing one draws nothing.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < n; ++j) {
        const std::size_t ij = static_cast<std::size_t>(j) * N + i;
        const int32_t y = d.OY[static_cast<std::size_t>(j) * d.ldOY + i];
        w.W[ij] = y == 1 ? 1 : 0;
        if (y != 1) continue;
        double P = 0.0, Q = 0.0, u = 0.0;
        cumnor(w.A[j] * w.theta[i] - w.Bv[j], P, Q);
        const double den = P + Q * w.G[j];
        randu(1, &u);
        w.W[ij] = den > 0.0 && u < P / den ? 1 : 0;
      }
    // Augmented normals: positive for a knower, negative for a guesser or a
    // wrong response, untruncated for a missing response.
    draw_augmented(
        N, n, [&](int i, int j) { return w.A[j] * w.theta[i] - w.Bv[j]; },
        [&](int i, int j) -> int32_t {
          const int32_t y = d.OY[static_cast<std::size_t>(j) * d.ldOY + i];
          return (y == 0 || y == 1) ? w.W[static_cast<std::size_t>(j) * N + i] : -1;
        },
        w.Z.data(), w.aug);
    // Traits: prior N(0, 1).
    double sa = 0.0;
    for (int j = 0; j < n; ++j) sa += w.A[j] * w.A[j];
    const double v = 1.0 / (1.0 + sa), sv = std::sqrt(v);
    std::fill(w.tmean.begin(), w.tmean.begin() + N, 0.0);
    for (int j = 0; j < n; ++j) {
      const double* z = w.Z.data() + static_cast<std::size_t>(j) * N;
      for (int i = 0; i < N; ++i) w.tmean[i] += (w.Bv[j] + z[i]) * w.A[j];
    }
    randn(N, w.dev.data());
    for (int i = 0; i < N; ++i) w.theta[i] = v * w.tmean[i] + sv * w.dev[i];
    // Slopes and intercepts.
    const ab_post S = ab_cov(w.theta.data(), N);
    for (int j = 0; j < n; ++j) {
      const double* z = w.Z.data() + static_cast<std::size_t>(j) * N;
      if (d.slope_free[j])
        draw_ab(S, w.theta.data(), z, N, w.A[j], w.Bv[j]);
      else
        w.Bv[j] = draw_b(w.A[j], w.theta.data(), z, N);
    }
    // Guessing: Beta(5, 17) updated by the guessers' right and wrong answers.
    for (int j = 0; j < n; ++j) {
      if (!d.guess_free[j]) continue;
      int right = 0, guessers = 0;
      for (int i = 0; i < N; ++i) {
        const std::size_t ij = static_cast<std::size_t>(j) * N + i;
        const int32_t y = d.OY[static_cast<std::size_t>(j) * d.ldOY + i];
        if ((y != 0 && y != 1) || w.W[ij] != 0) continue;
        ++guessers;
        right += y;
      }
      w.G[j] = genbet(5.0 + right, 17.0 + (guessers - right));
    }
    store(s, t, w, out);
  }
}

}  // namespace vt
