// EM estimation with adaptive quadrature.
//
// Algorithm: adaptive Gauss-Hermite quadrature (Schilling and Bock 2005): the grid
// is moved to the pooled posterior mean and sheared by the Cholesky factor of the
// pooled posterior covariance in every cycle.
#include "mml/em_adaptive.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fmt.h"
#include "core/parallel.h"
#include "core/units.h"
#include "mml/em1.h"
#include "mml/progress.h"
#include "model/irf.h"
#include "model/quadwalk.h"
#include "numeric/matrix.h"

namespace vt {

void emq_move::identity(int d) {
  D = d;
  mu.assign(static_cast<std::size_t>(d), 0.0);
  Lf.assign(static_cast<std::size_t>(d) * d, 0.0);
  for (int e = 0; e < d; ++e) Lf[static_cast<std::size_t>(e) * d + e] = 1.0;
  Ldet = 1.0;
}

void emq_work::build(const IrtModel& m, const iymat& IY) {
  D = m.D;
  Q = m.gridpts();
  iqs.assign(static_cast<std::size_t>(Q) * D, 0);
  w.assign(static_cast<std::size_t>(Q), 1.0);
  for (int k = 1; k <= Q; ++k) {
    int* iq = iqs.data() + static_cast<std::size_t>(k - 1) * D;
    qwalk(k, iq, D, m.NQ);
    for (int d = 0; d < D; ++d) w[static_cast<std::size_t>(k - 1)] *= m.wq(iq[d]);
  }
  theta.assign(static_cast<std::size_t>(Q) * D, 0.0);
  omega.assign(static_cast<std::size_t>(Q), 0.0);
  P.shape(m.NI, m.C, Q);
  r.shape(m.NI, m.C, Q);
  pat.build(m, IY, m.NI, m.C, Q);
}

void emq_moments(const IrtModel& m, const double* x, const iymat& IY, emq_work& wk,
                 std::vector<double>& mu, std::vector<double>& Sigma) {
  const int D = wk.D, Q = wk.Q, NP = IY.rows, NI = m.NI;
  // The standard-grid probabilities once, then every pattern's posterior.
  makefarray(m, x, wk.P);
  em_log_cache(wk.P, wk.lg);
  const int nb = block_count(NP, EM_PBLOCK);
  const std::size_t stride = static_cast<std::size_t>(D) + static_cast<std::size_t>(D) * D + 1;
  wk.part.assign(stride * static_cast<std::size_t>(std::max(nb, 1)), 0.0);
  em_posteriors(
      NP, Q, wk.w.data(), wk.scratch, [&](int p, double* lp) { em_log_row(wk.pat, wk.lg.data(), p - 1, Q, lp); },
      [&](int p, int b, const double* v, double) {
        const double f = IY(p, NI + 1);
        if (f == 0.0) return;
        double* pb = wk.part.data() + stride * b;
        for (int k = 0; k < Q; ++k) {
          const double t = f * wk.w[static_cast<std::size_t>(k)] * v[k];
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
  std::vector<double> tot(stride, 0.0);
  for (int b = 0; b < nb; ++b)
    for (std::size_t i = 0; i < stride; ++i) tot[i] += wk.part[stride * b + i];
  const double N = tot[stride - 1];
  mu.assign(static_cast<std::size_t>(D), 0.0);
  Sigma.assign(static_cast<std::size_t>(D) * D, 0.0);
  for (int d = 0; d < D; ++d) mu[static_cast<std::size_t>(d)] = tot[static_cast<std::size_t>(d)] / N;
  for (int d = 0; d < D; ++d)
    for (int e = 0; e <= d; ++e) {
      const double s = tot[static_cast<std::size_t>(D + d * D + e)] / N - mu[static_cast<std::size_t>(d)] * mu[static_cast<std::size_t>(e)];
      Sigma[static_cast<std::size_t>(e) * D + d] = Sigma[static_cast<std::size_t>(d) * D + e] = s;
    }
}

bool emq_factor(const std::vector<double>& mu, const std::vector<double>& Sigma, int D, emq_move& mv) {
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
    mv.Ldet *= v;
  }
  if (!ok) mv.identity(D);
  return ok;
}

void emq_points(const IrtModel& m, const emq_move& mv, emq_work& wk) {
  const int D = wk.D;
  for (int k = 0; k < wk.Q; ++k) {
    const int* iq = wk.iqs.data() + static_cast<std::size_t>(k) * D;
    double* th = wk.theta.data() + static_cast<std::size_t>(k) * D;
    double q = 0.0;
    for (int d = 0; d < D; ++d) {
      double s = mv.mu[static_cast<std::size_t>(d)];
      for (int e = 0; e <= d; ++e) s += m.xq(iq[e]) * mv.Lf[static_cast<std::size_t>(e) * D + d];
      th[d] = s;
      q += s * s - m.xq(iq[d]) * m.xq(iq[d]);
    }
    wk.omega[static_cast<std::size_t>(k)] = mv.Ldet * std::exp(-0.5 * q) * wk.w[static_cast<std::size_t>(k)];
  }
}

void emq_cycle(const IrtModel& m, double* x, const iymat& IY, const emq_move& mv, emq_work& wk) {
  const int NI = m.NI, Q = wk.Q, D = wk.D;
  emq_points(m, mv, wk);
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
  const em_points pts{Q, D, wk.omega.data(), nullptr, wk.theta.data(), &m};
  em_item_msteps(NI, x, pts, wk.r, wk.ms, EM_FACTR1);
}

std::vector<char> emq_kept(const IrtModel& m) {
  std::vector<char> kept(static_cast<std::size_t>(std::max(m.npar, 0)), 1);
  for (int r = 1; r <= std::min(m.NI, MAXROW); ++r)
    for (int k = 1; k <= m.nslots; ++k) {
      const int32_t c = m.code(r, k);
      if (c < 1) continue;
      const int p = m.mapped(c);
      if (p >= 1 && p <= m.npar) kept[static_cast<std::size_t>(p - 1)] = 0;
    }
  return kept;
}

void emq(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY) {
  const IrtModel& m = s.model;
  std::string ignored;
  auto add = [&](bool on, const char* what) {
    if (on) ignored += (ignored.empty() ? "" : ", ") + std::string(what);
  };
  add(m.ncov > 0, "PERSON COVARIATES");
  add(m.correlated(), "FACTOR CORRELATIONS");
  add(m.bsord > 0, "RAMSAY-CURVE DENSITY");
  if (!ignored.empty())
    emit(s.listing, "(A)", " NOTE: THE EM WITH ADAPTIVE QUADRATURE IGNORES THE " + ignored +
             " OF THE MODEL: THEIR PARAMETERS KEEP THEIR START VALUES");

  iter = 0;
  double F = 1.0, F_prev = 0.0;
  emq_work wk;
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
  const double stop = f32(1.0e-6);
  std::vector<double> mu, Sigma;
  emq_move mv;
  while ((F - F_prev) * (F - F_prev) > stop && iter < s.opt.itenor) {
    F_prev = F;
    emq_moments(m, x, IY, wk, mu, Sigma);
    if (!emq_factor(mu, Sigma, m.D, mv))
      draw("The pooled posterior covariance is not positive definite: this cycle uses mean 0 and the identity.");
    emq_cycle(m, x, IY, mv, wk);
    ++iter;
    F = fobj();
    progress_line(iter, 2.0 * F);
  }
  if (iter == 0) F = fobj();
  fout[1] = 2.0 * F;
  draw("End of Estimation using EM");
}

}  // namespace vt
