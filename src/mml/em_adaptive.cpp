// EM estimation with adaptive quadrature.
//
// Algorithm: adaptive Gauss-Hermite quadrature (Schilling and Bock 2005): the grid
// is moved to the pooled posterior mean and sheared by the Cholesky factor of the
// pooled posterior covariance in every cycle. The factor correlations by the EM
// M-step of a normal covariance structure (the expected complete-data log
// likelihood of the traits, maximised over the free correlations one at a time,
// an ECM step: Meng and Rubin 1993).
#include "mml/em_adaptive.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fmt.h"
#include "core/parallel.h"
#include "core/units.h"
#include "mml/em_unidimensional.h"
#include "mml/progress.h"
#include "model/irf.h"
#include "model/quadwalk.h"
#include "numeric/matrix.h"

namespace vt {
namespace {

// Lower Cholesky factor L (row-major, n x n) of the full symmetric A; false
// when A is not positive definite.
bool chol(const double* A, int n, double* L) {
  // Row by row, each entry needs just the rows above it and the part of its own row already done.
  // For A = (1, .5; .5, 1) the rows of L come out as (1, 0) and (.5, .866).
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = A[i * n + j];
      for (int k = 0; k < j; ++k) s -= L[i * n + k] * L[j * n + k];
      if (i == j) {
        // Written as a negated test so that a NaN pivot is refused along with a zero or negative
        // one. L is then left partly filled, so a caller must not use it after false.
        if (!(s > 0.0) || !std::isfinite(s)) return false;
        L[i * n + i] = std::sqrt(s);
      } else {
        L[i * n + j] = s / L[j * n + j];
      }
      // Clears the mirror entry above the diagonal, so L is a full matrix with explicit zeros; on
      // the diagonal it writes the value back unchanged.
      L[j * n + i] = i == j ? L[i * n + i] : 0.0;
    }
  return true;
}

// Ainv (n x n) and log det A from the Cholesky factor L of A.
void chol_inverse(const double* L, int n, double* Ainv, double& logdet) {
  // det A is the squared product of L's diagonal, hence twice the sum of the logs. The logs are
  // finite because chol accepts positive pivots only.
  logdet = 0.0;
  for (int i = 0; i < n; ++i) logdet += 2.0 * std::log(L[i * n + i]);
  // Columns of L^-1, then Ainv = L^-T L^-1.
  std::vector<double> Li(static_cast<std::size_t>(n) * n, 0.0);
  for (int c = 0; c < n; ++c)
    for (int i = c; i < n; ++i) {
      double s = i == c ? 1.0 : 0.0;
      // Forward substitution for column c of the unit matrix; rows above c are zero in the inverse
      // too, so the sum starts at c.
      for (int k = c; k < i; ++k) s -= L[i * n + k] * Li[static_cast<std::size_t>(k) * n + c];
      Li[static_cast<std::size_t>(i) * n + c] = s / L[i * n + i];
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      // Both factors vanish for k below max(i, j), the inverse of a lower triangle being lower
      // triangular.
      for (int k = std::max(i, j); k < n; ++k) s += Li[static_cast<std::size_t>(k) * n + i] * Li[static_cast<std::size_t>(k) * n + j];
      Ainv[i * n + j] = s;
    }
}

// The model's trait covariance matrix at x (D x D): its packed codes' values.
std::vector<double> trait_matrix(const IrtModel& m, const double* x) {
  const int D = m.D;
  std::vector<double> R(static_cast<std::size_t>(D) * D, 0.0);
  for (int i = 1; i <= D; ++i)
    for (int j = 1; j <= i; ++j) {
      const double v = m.val(m.corr_code(corr_position(i, j)), x);
      R[static_cast<std::size_t>(i - 1) * D + (j - 1)] = R[static_cast<std::size_t>(j - 1) * D + (i - 1)] = v;
    }
  return R;
}

}  // namespace

// The density of N(0, R) at t divided by that of N(0, I); the powers of 2 pi cancel. With two
// traits, r = .5 and t = (1, 1): t'R^-1 t = 1.333, q = 1.333 - 2 = -.667, logdet = log .75 =
// -.288, and the ratio is exp(.333 + .144) = 1.61. With the prior off it is 1, which leaves the
// weights at uncorrelated standard normal traits.
double em_adaptive_prior::ratio(const double* t) const {
  if (!on) return 1.0;
  double q = 0.0;
  for (int i = 0; i < D; ++i) {
    double s = 0.0;
    for (int j = 0; j < D; ++j) s += Rinv[static_cast<std::size_t>(i) * D + j] * t[j];
    q += t[i] * s - t[i] * t[i];
  }
  return std::exp(-0.5 * q - 0.5 * logdet);
}

// Must be called again whenever the correlations in x change, as ratio() works from the stored
// inverse. An uncorrelated model returns true with the prior off; a matrix that is not positive
// definite returns false, also with the prior off, so the caller may go on with uncorrelated
// traits.
bool em_adaptive_prior_at(const IrtModel& m, const double* x, em_adaptive_prior& pr) {
  pr.D = m.D;
  pr.on = false;
  if (!m.correlated()) return true;
  const int D = m.D;
  const std::vector<double> R = trait_matrix(m, x);
  std::vector<double> L(static_cast<std::size_t>(D) * D, 0.0);
  if (!chol(R.data(), D, L.data())) return false;
  pr.Rinv.assign(static_cast<std::size_t>(D) * D, 0.0);
  chol_inverse(L.data(), D, pr.Rinv.data(), pr.logdet);
  pr.on = true;
  return true;
}

// S holds sums over the cases, not averages, and is taken about 0 because the traits' density has
// mean 0. With N = 100, unit variances, diagonal sums of 100 and a cross sum of 50, the maximum is
// at r = .5. Nothing is changed when S has the wrong size or N is not positive.
void em_adaptive_corr_mstep(const IrtModel& m, double* x, const std::vector<double>& S, double N) {
  const int D = m.D;
  if (!m.correlated() || !(N > 0.0) || static_cast<int>(S.size()) != D * D) return;
  std::vector<int32_t> codes;  // the free correlations, each code once
  for (int i = 2; i <= D; ++i)
    for (int j = 1; j < i; ++j) {
      const int32_t c = m.corr_code(corr_position(i, j));
      if (c > 0 && std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(c);
    }
  if (codes.empty()) return;
  // The search runs on a copy, so x never holds a trial correlation.
  std::vector<double> xw(x, x + m.npar), L(static_cast<std::size_t>(D) * D), Ri(L.size());
  // The expected complete-data log likelihood of the traits at the values xw.
  auto Q = [&]() {
    const std::vector<double> R = trait_matrix(m, xw.data());
    // Trial values outside the positive definite region score minus infinity, which keeps the scan
    // and the golden section inside it without separate bounds.
    if (!chol(R.data(), D, L.data())) return -HUGE_VAL;
    double logdet;
    chol_inverse(L.data(), D, Ri.data(), logdet);
    double tr = 0.0;
    for (std::size_t k = 0; k < Ri.size(); ++k) tr += Ri[k] * S[k];
    // The trace term has no factor N because S is already summed over the cases.
    return -0.5 * N * logdet - 0.5 * tr;
  };
  // The best value of one correlation depends on the others, so the codes are gone through several
  // times.
  for (int sweep = 0; sweep < 4; ++sweep)
    for (const int32_t c : codes) {
      // A reference into xw: assigning r is what changes the matrix that Q() sees.
      double& r = xw[static_cast<std::size_t>(m.mapped(c) - 1)];
      // The best of a scan over (-1, 1), then a golden-section search about it.
      const int n = 400;
      const double h = 2.0 / n;
      // The current value competes with the scan, so a sweep cannot end below the Q it started
      // from. The scan points are .005 apart, from -.995 to .995.
      double best = r, fbest = Q();
      for (int k = 1; k < n; ++k) {
        r = -1.0 + k * h;
        const double f = Q();
        if (f > fbest) fbest = f, best = r;
      }
      // One scan step to each side of the best point, a bracket .01 wide.
      double a = best - h, b = best + h;
      const double g = 0.5 * (std::sqrt(5.0) - 1.0);
      double c1 = b - g * (b - a), c2 = a + g * (b - a);
      r = c1;
      double f1 = Q();
      r = c2;
      double f2 = Q();
      for (int it = 0; it < 80; ++it) {
        // The golden ratio makes one of the two old inner points an inner point of the smaller
        // bracket, so each pass needs a single new Q(). After 80 passes the bracket is narrower
        // than double precision resolves.
        if (f1 >= f2) {
          b = c2, c2 = c1, f2 = f1, c1 = b - g * (b - a);
          r = c1;
          f1 = Q();
        } else {
          a = c1, c1 = c2, f1 = f2, c2 = a + g * (b - a);
          r = c2;
          f2 = Q();
        }
      }
      const double mid = 0.5 * (a + b);
      r = mid;
      // The midpoint is taken only if it is no worse than the best point of the scan; a NaN also
      // falls back to that point.
      if (!(Q() >= fbest)) r = best;
    }
  for (const int32_t c : codes) x[m.mapped(c) - 1] = xw[static_cast<std::size_t>(m.mapped(c) - 1)];
}

// With this move em_adaptive_points gives back the standard grid: theta equals the nodes, the
// exponent is 0 and the weights are unchanged apart from the prior's ratio.
void em_adaptive_move::identity(int d) {
  D = d;
  mu.assign(static_cast<std::size_t>(d), 0.0);
  Lf.assign(static_cast<std::size_t>(d) * d, 0.0);
  for (int e = 0; e < d; ++e) Lf[static_cast<std::size_t>(e) * d + e] = 1.0;
  Ldet = 1.0;
}

// Has to run before the moments, the points or a cycle, which all index the node table and the
// weights made here. These depend on the model's grid and not on x, so one call serves every
// cycle.
void em_adaptive_work::build(const IrtModel& m, const iymat& IY) {
  D = m.D;
  Q = m.gridpts();
  iqs.assign(static_cast<std::size_t>(Q) * D, 0);
  w.assign(static_cast<std::size_t>(Q), 1.0);
  for (int k = 1; k <= Q; ++k) {
    int* iq = iqs.data() + static_cast<std::size_t>(k - 1) * D;
    qwalk(k, iq, D, m.NQ);
    // The weight of a grid point is the product of its one-dimensional weights, one for each
    // trait.
    for (int d = 0; d < D; ++d) w[static_cast<std::size_t>(k - 1)] *= m.wq(iq[d]);
  }
  theta.assign(static_cast<std::size_t>(Q) * D, 0.0);
  omega.assign(static_cast<std::size_t>(Q), 0.0);
  P.shape(m.NI, m.C, Q);
  r.shape(m.NI, m.C, Q);
  pat.build(m, IY, m.NI, m.C, Q);
}

// Mean and covariance of the posterior pooled over all patterns, taken on the unmoved grid. The
// covariance therefore holds both the spread within the patterns' posteriors and the spread
// between their means.
void em_adaptive_moments(const IrtModel& m, const double* x, const iymat& IY, em_adaptive_work& wk,
                         std::vector<double>& mu, std::vector<double>& Sigma, const em_adaptive_prior* prior) {
  const int D = wk.D, Q = wk.Q, NP = IY.rows, NI = m.NI;
  // The weights of the standard grid under the traits' density.
  const bool on = prior != nullptr && prior->on;
  std::vector<double> wp;
  if (on) {
    // Reweights a copy, since wk.w is needed unchanged by em_adaptive_points.
    wp = wk.w;
    double t[MAXDIM];
    for (int k = 0; k < Q; ++k) {
      const int* iq = wk.iqs.data() + static_cast<std::size_t>(k) * D;
      for (int d = 0; d < D; ++d) t[d] = m.xq(iq[d]);
      wp[static_cast<std::size_t>(k)] *= prior->ratio(t);
    }
  }
  const double* W = on ? wp.data() : wk.w.data();
  // The standard-grid probabilities once, then every pattern's posterior.
  makefarray(m, x, wk.P);
  em_log_cache(wk.P, wk.lg);
  const int nb = block_count(NP, EM_PBLOCK);
  // Layout of one block's sums: D first moments, D x D second moments (lower triangle filled),
  // then the total frequency.
  const std::size_t stride = static_cast<std::size_t>(D) + static_cast<std::size_t>(D) * D + 1;
  // Each block adds into its own stretch, so blocks worked on at the same time do not write to the
  // same sums.
  wk.part.assign(stride * static_cast<std::size_t>(std::max(nb, 1)), 0.0);
  em_posteriors(
      NP, Q, W, wk.scratch, [&](int p, double* lp) { em_log_row(wk.pat, wk.lg.data(), p - 1, Q, lp); },
      [&](int p, int b, const double* v, double) {
        const double f = IY(p, NI + 1);
        if (f == 0.0) return;
        double* pb = wk.part.data() + stride * b;
        for (int k = 0; k < Q; ++k) {
          const double t = f * W[k] * v[k];
          if (t == 0.0) continue;
          const int* iq = wk.iqs.data() + static_cast<std::size_t>(k) * D;
          for (int d = 0; d < D; ++d) {
            const double xd = m.xq(iq[d]);
            pb[d] += t * xd;
            for (int e = 0; e <= d; ++e) pb[D + d * D + e] += t * xd * m.xq(iq[e]);
          }
        }
        pb[stride - 1] += f;
      });
  // Adding the blocks in index order keeps the rounding the same however they were scheduled.
  std::vector<double> tot(stride, 0.0);
  for (int b = 0; b < nb; ++b)
    for (std::size_t i = 0; i < stride; ++i) tot[i] += wk.part[stride * b + i];
  const double N = tot[stride - 1];
  mu.assign(static_cast<std::size_t>(D), 0.0);
  Sigma.assign(static_cast<std::size_t>(D) * D, 0.0);
  // With a total frequency of 0 the means become NaN, which em_adaptive_factor turns into the
  // identity move.
  for (int d = 0; d < D; ++d) mu[static_cast<std::size_t>(d)] = tot[static_cast<std::size_t>(d)] / N;
  for (int d = 0; d < D; ++d)
    for (int e = 0; e <= d; ++e) {
      const double s = tot[static_cast<std::size_t>(D + d * D + e)] / N - mu[static_cast<std::size_t>(d)] * mu[static_cast<std::size_t>(e)];
      Sigma[static_cast<std::size_t>(e) * D + d] = Sigma[static_cast<std::size_t>(d) * D + e] = s;
    }
}

// On any failure mv is still usable: it becomes the identity move, and false only tells the caller
// to report it. A singular covariance counts as a failure, since its points would collapse onto a
// plane.
bool em_adaptive_factor(const std::vector<double>& mu, const std::vector<double>& Sigma, int D, em_adaptive_move& mv) {
  mv.D = D;
  mv.mu = mu;
  mv.Lf.assign(static_cast<std::size_t>(D) * D, 0.0);
  int nullty = 0, ifault = 0;
  bool ok = static_cast<int>(Sigma.size()) == D * D && static_cast<int>(mu.size()) == D;
  if (ok) cholesky(Sigma.data(), D, mv.Lf.data(), nullty, ifault);
  ok = ok && ifault == 0 && nullty == 0;
  mv.Ldet = 1.0;
  for (int d = 0; ok && d < D; ++d) {
    const double v = mv.Lf[static_cast<std::size_t>(d) * D + d];
    ok = v > 0.0 && std::isfinite(v) && std::isfinite(mu[static_cast<std::size_t>(d)]);
    // The product of the diagonal is the determinant of the factor, the volume change of the move
    // from nodes to points.
    mv.Ldet *= v;
  }
  if (!ok) mv.identity(D);
  return ok;
}

void em_adaptive_points(const IrtModel& m, const em_adaptive_move& mv, em_adaptive_work& wk,
                        const em_adaptive_prior* prior) {
  const int D = wk.D;
  for (int k = 0; k < wk.Q; ++k) {
    const int* iq = wk.iqs.data() + static_cast<std::size_t>(k) * D;
    double* th = wk.theta.data() + static_cast<std::size_t>(k) * D;
    double q = 0.0;
    for (int d = 0; d < D; ++d) {
      double s = mv.mu[static_cast<std::size_t>(d)];
      // Lf is stored by columns: entry (d, e) is at e * D + d, unlike the row-major factor of
      // chol.
      for (int e = 0; e <= d; ++e) s += m.xq(iq[e]) * mv.Lf[static_cast<std::size_t>(e) * D + d];
      th[d] = s;
      q += s * s - m.xq(iq[d]) * m.xq(iq[d]);
    }
    wk.omega[static_cast<std::size_t>(k)] = mv.Ldet * std::exp(-0.5 * q) * wk.w[static_cast<std::size_t>(k)];
    // The ratio is taken at the moved point, where the density is now evaluated, not at the node.
    if (prior != nullptr && prior->on) wk.omega[static_cast<std::size_t>(k)] *= prior->ratio(th);
  }
}

namespace {

// The pooled posterior second moments S (D x D, column-major) of the traits at
// the moved points, each pattern by its frequency, and the frequencies' total.
double moved_moments(const IrtModel& m, const iymat& IY, em_adaptive_work& wk, std::vector<double>& S) {
  const int D = wk.D, Q = wk.Q, NP = IY.rows, NI = m.NI;
  // Reads wk.P, which must already hold the probabilities at the moved points.
  em_log_cache(wk.P, wk.lg);
  const int nb = block_count(NP, EM_PBLOCK);
  const std::size_t stride = static_cast<std::size_t>(D) * D + 1;
  wk.part.assign(stride * static_cast<std::size_t>(std::max(nb, 1)), 0.0);
  em_posteriors(
      NP, Q, wk.omega.data(), wk.scratch,
      [&](int p, double* lp) { em_log_row(wk.pat, wk.lg.data(), p - 1, Q, lp); },
      [&](int p, int b, const double* v, double) {
        const double f = IY(p, NI + 1);
        if (f == 0.0) return;
        double* pb = wk.part.data() + stride * b;
        for (int k = 0; k < Q; ++k) {
          const double t = f * wk.omega[static_cast<std::size_t>(k)] * v[k];
          if (t == 0.0) continue;
          const double* th = wk.theta.data() + static_cast<std::size_t>(k) * D;
          // Raw products with no mean taken off, and no division by the total: the form
          // em_adaptive_corr_mstep expects.
          for (int d = 0; d < D; ++d)
            for (int e = 0; e <= d; ++e) pb[d * D + e] += t * th[d] * th[e];
        }
        pb[stride - 1] += f;
      });
  std::vector<double> tot(stride, 0.0);
  for (int b = 0; b < nb; ++b)
    for (std::size_t i = 0; i < stride; ++i) tot[i] += wk.part[stride * b + i];
  S.assign(static_cast<std::size_t>(D) * D, 0.0);
  for (int d = 0; d < D; ++d)
    for (int e = 0; e <= d; ++e)
      S[static_cast<std::size_t>(e) * D + d] = S[static_cast<std::size_t>(d) * D + e] = tot[static_cast<std::size_t>(d * D + e)];
  return tot[stride - 1];
}

}  // namespace

// One EM cycle: points and weights, probabilities, expected counts, then the M-steps. x is
// overwritten in place, and both M-steps use posteriors from the values x had on entry.
void em_adaptive_cycle(const IrtModel& m, double* x, const iymat& IY, const em_adaptive_move& mv, em_adaptive_work& wk,
                       const em_adaptive_prior* prior) {
  const int NI = m.NI, Q = wk.Q, D = wk.D;
  em_adaptive_points(m, mv, wk, prior);
  // The probabilities at the moved points, then the counts with the corrected weights.
  wk.P.shape(NI, m.C, Q);
  for (int j = 1; j <= NI; ++j) {
    const int K = std::min(m.item_ncat(j), m.C);
    for (int h = 1; h <= K; ++h) {
      double* row = wk.P.row(j, h);
      for (int k = 0; k < Q; ++k) row[k] = pfuncaq(m, j, x, h - 1, wk.theta.data() + static_cast<std::size_t>(k) * D);
    }
  }
  em_estep(wk.pat, wk.P, NI, wk.omega.data(), wk.r, wk.work);
  // The correlations' M-step reads the same posteriors as the items'.
  std::vector<double> S;
  // Taken before the items' M-step changes x. With the prior off N stays 0, so the correlations
  // are left alone in this cycle.
  const double N = prior != nullptr && prior->on ? moved_moments(m, IY, wk, S) : 0.0;
  const em_points pts{Q, D, wk.omega.data(), nullptr, wk.theta.data(), &m};
  em_item_msteps(NI, x, pts, wk.r, wk.ms, EM_FACTR1, MstepMethod::scoring);
  if (N > 0.0) em_adaptive_corr_mstep(m, x, S, N);
}

// Flags by parameter, 1 where no M-step of this algorithm moves it. All start at 1, and those
// reached through a free correlation or an item slot are cleared.
std::vector<char> em_adaptive_kept(const IrtModel& m) {
  std::vector<char> kept(static_cast<std::size_t>(std::max(m.npar, 0)), 1);
  // The factor correlations have their M-step.
  if (m.correlated())
    for (int i = 2; i <= m.D; ++i)
      for (int j = 1; j < i; ++j) {
        const int32_t c = m.corr_code(corr_position(i, j));
        const int p = c > 0 ? m.mapped(c) : 0;
        if (p >= 1 && p <= m.npar) kept[static_cast<std::size_t>(p - 1)] = 0;
      }
  for (int r = 1; r <= std::min(m.NI, MAXROW); ++r)
    for (int k = 1; k <= m.nslots; ++k) {
      const int32_t c = m.code(r, k);
      if (c < 1) continue;
      const int p = m.mapped(c);
      if (p >= 1 && p <= m.npar) kept[static_cast<std::size_t>(p - 1)] = 0;
    }
  return kept;
}

void em_adaptive(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY) {
  const IrtModel& m = s.model;
  std::string ignored;
  auto add = [&](bool on, const char* what) {
    if (on) ignored += (ignored.empty() ? "" : ", ") + std::string(what);
  };
  add(m.ncov > 0, "PERSON COVARIATES");
  add(m.bsord > 0, "RAMSAY-CURVE DENSITY");
  if (!ignored.empty())
    emit(s.listing, "(A)", " NOTE: THE EM WITH ADAPTIVE QUADRATURE IGNORES THE " + ignored +
             " OF THE MODEL: THEIR PARAMETERS KEEP THEIR START VALUES");

  iter = 0;
  // Start values far enough apart for the first test to pass; F is replaced at the end of the
  // first cycle.
  double F = 1.0, F_prev = 0.0;
  em_adaptive_work wk;
  wk.build(m, IY);
  EvalContext ctx;
  pcache farray;
  const bool caches = likform_uses_caches(m);
  auto fobj = [&] {
    double f = 0.0;
    if (caches) makefarray(m, x, farray);
    girtfcnall(m, ctx, x, f, IY, DY, farray);
    return f;
  };
  // Compared with the squared change, so the loop ends once F moves by .001 or less. A NaN in F
  // also ends it, as the comparison is then false.
  const double stop = f32(1.0e-6);
  std::vector<double> mu, Sigma;
  em_adaptive_move mv;
  em_adaptive_prior prior;
  while ((F - F_prev) * (F - F_prev) > stop && iter < s.opt.itenor) {
    F_prev = F;
    // The order matters: the prior at the current x weights the moments, the moments give the
    // move, and the cycle then changes x, so all three are redone each time.
    if (!em_adaptive_prior_at(m, x, prior))
      draw("The factor correlation matrix is not positive definite: this cycle takes the traits as uncorrelated.");
    em_adaptive_moments(m, x, IY, wk, mu, Sigma, &prior);
    if (!em_adaptive_factor(mu, Sigma, m.D, mv))
      draw("The pooled posterior covariance is not positive definite: this cycle uses mean 0 and the identity.");
    em_adaptive_cycle(m, x, IY, mv, wk, &prior);
    ++iter;
    F = fobj();
    progress_line(iter, 2.0 * F);
  }
  // With no cycles allowed, F still holds its dummy start value and the function has to be
  // evaluated at the start values.
  if (iter == 0) F = fobj();
  fout[1] = 2.0 * F;
}

}  // namespace vt
