// Gibbs sampler for the bifactor (general plus specific factors) normal-ogive
// model with data augmentation (Albert, 1992; bifactor extension after Gibbons
// and Hedeker, 1992): augmented normals, multivariate normal traits, the three
// item parameters of each item jointly under positivity of the slopes, factor
// then standardised traits. The factors are kept uncorrelated (R = I): with
// correlations between the general and the specific factors free the model is
// not identified and the general slopes drift upwards.
#include "bayes/bifactor_gibbs.h"
#include "bayes/gibbs_steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/fmt.h"
#include "core/units.h"
#include "numeric/rng.h"

namespace vt {

void bif_draws::size(int K, int n, int nf) {
  const std::size_t kn = static_cast<std::size_t>(std::max(K, 0)) * n;
  gen.assign(kn, 0.0);
  spc.assign(kn, 0.0);
  icpt.assign(kn, 0.0);
  corr.assign(static_cast<std::size_t>(std::max(K, 0)) * nf * nf, 0.0);
}

void bif_work::size(int N, int n, int nf) {
  const std::size_t ff = static_cast<std::size_t>(nf) * nf, Nf = static_cast<std::size_t>(N) * nf;
  A.assign(static_cast<std::size_t>(n) * nf, 0.0);
  b.assign(n, 0.0);
  theta.assign(Nf, 0.0);
  tmean.assign(Nf, 0.0);
  ZA.assign(Nf, 0.0);
  dev.assign(Nf, 0.0);
  WX.assign(std::max<std::size_t>(Nf, 100), 0.0);
  Z.assign(static_cast<std::size_t>(N) * n, 0.0);
  for (auto* v : {&R, &Rinv, &P, &V, &L}) v->assign(ff, 0.0);
  inv.assign(ff + 3 * nf + 9, 0.0);
  iinv.assign(nf + 3, 0);
  aug.size(N, n);
}

namespace {

// The item parameters xi = (a0, a, b) of one item from their posterior
// N(V r, V), V = Q^-1, Q = X'X + I, r = X'z, with the components that are not
// free held at their values and the free slopes kept positive: a joint draw,
// tried up to BIF_MAX_TRIES times, else one sweep over the free components,
// each from its conditional (truncated for a slope) given the others.
void draw_item(const std::array<double, 9>& Q, const std::array<double, 3>& r, const bool freec[3],
               std::array<double, 3>& xi, double* inv, int32_t* iinv) {
  int F[3], m = 0;
  for (int k = 0; k < 3; ++k)
    if (freec[k]) F[m++] = k;
  if (m == 0) return;
  std::array<double, 9> Qf{}, Vf{}, Lf{};
  std::array<double, 3> rf{}, mu{}, e{}, x{};
  for (int p = 0; p < m; ++p) {
    rf[p] = r[F[p]];
    for (int k = 0; k < 3; ++k)
      if (!freec[k]) rf[p] -= Q[k * 3 + F[p]] * xi[k];  // prior is on the free part only
    for (int q = 0; q < m; ++q) Qf[q * m + p] = Q[F[q] * 3 + F[p]];
  }
  jsyminv0(Qf.data(), Vf.data(), m, inv, iinv);
  for (int p = 0; p < m; ++p) {
    mu[p] = 0.0;
    for (int q = 0; q < m; ++q) mu[p] += Vf[q * m + p] * rf[q];
  }
  mc_chol(Vf.data(), m, Lf.data());
  for (int t = 0; t < BIF_MAX_TRIES; ++t) {
    randn(m, e.data());
    bool ok = true;
    for (int p = 0; p < m; ++p) {
      x[p] = mu[p];
      for (int q = 0; q <= p; ++q) x[p] += Lf[q * m + p] * e[q];
      if (F[p] < 2 && !(x[p] > 0.0)) ok = false;
    }
    if (ok) {
      for (int p = 0; p < m; ++p) xi[F[p]] = x[p];
      return;
    }
  }
  // One sweep from the current (admissible) values.
  for (int p = 0; p < m; ++p) {
    double cm = mu[p];
    for (int q = 0; q < m; ++q)
      if (q != p) cm -= Qf[q * m + p] / Qf[p * m + p] * (xi[F[q]] - mu[q]);
    const double cv = 1.0 / Qf[p * m + p];
    if (F[p] < 2) {
      double u = 0.0;
      randu(1, &u);
      xi[F[p]] = positive_normal_draw(cm, cv, u);
    } else {
      double z = 0.0;
      randn(1, &z);
      xi[F[p]] = cm + std::sqrt(cv) * z;
    }
  }
}

}  // namespace

void m2noa(int N, int n, int nf, int T, int B, const bif_data& d, bif_work& w, bif_draws& out) {
  const int S = nf - 1, K = T - B;
  auto Aat = [&](int i, int p) -> double& { return w.A[static_cast<std::size_t>(p) * n + i]; };
  auto th = [&](int j, int p) -> double& { return w.theta[static_cast<std::size_t>(p) * N + j]; };
  randu(std::min<int>(100, static_cast<int>(w.WX.size())), w.WX.data());
  std::fill(w.A.begin(), w.A.end(), 0.0);
  for (int i = 0; i < n; ++i) {
    Aat(i, 0) = d.gen_free[i] ? 1.0 : d.gen_fixed[i];
    Aat(i, d.specific[i]) = d.spc_free[i] ? 1.0 : d.spc_fixed[i];
    w.b[i] = 0.0;
  }
  std::fill(w.theta.begin(), w.theta.end(), 0.0);
  std::fill(w.R.begin(), w.R.end(), 0.0);
  for (int p = 0; p < nf; ++p) w.R[p * nf + p] = 1.0;

  for (int t = 1; t <= T; ++t) {
    gibbs::progress("iteration ", t);
    // Augmented responses, a block of persons at a time, the uniforms person by
    // person in the order of the items.
    draw_augmented(
        N, n,
        [&](int j, int i) {
          const int s = d.specific[i];
          return th(j, 0) * Aat(i, 0) + th(j, s) * Aat(i, s) - w.b[i];
        },
        [&](int j, int i) { return d.OY[static_cast<std::size_t>(i) * d.ldOY + j]; }, w.Z.data(), w.aug);
    // Traits: precision A'A + R^-1, means (Z + b) A V.
    jsyminv0(w.R.data(), w.Rinv.data(), nf, w.inv.data(), w.iinv.data());
    for (int p = 0; p < nf; ++p)
      for (int q = 0; q < nf; ++q) {
        double s = w.Rinv[q * nf + p];
        for (int i = 0; i < n; ++i) s += Aat(i, p) * Aat(i, q);
        w.P[q * nf + p] = s;
      }
    jsyminv0(w.P.data(), w.V.data(), nf, w.inv.data(), w.iinv.data());
    std::fill(w.ZA.begin(), w.ZA.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      const double* z = w.Z.data() + static_cast<std::size_t>(i) * N;
      const int s = d.specific[i];
      const double a0 = Aat(i, 0), as = Aat(i, s), bi = w.b[i];
      double* g = w.ZA.data();
      double* h = w.ZA.data() + static_cast<std::size_t>(s) * N;
      for (int j = 0; j < N; ++j) {
        g[j] += (z[j] + bi) * a0;
        h[j] += (z[j] + bi) * as;
      }
    }
    for (int p = 0; p < nf; ++p) {
      double* tm = w.tmean.data() + static_cast<std::size_t>(p) * N;
      std::fill(tm, tm + N, 0.0);
      for (int q = 0; q < nf; ++q) {
        const double v = w.V[p * nf + q];
        const double* za = w.ZA.data() + static_cast<std::size_t>(q) * N;
        for (int j = 0; j < N; ++j) tm[j] += za[j] * v;
      }
    }
    mc_chol(w.V.data(), nf, w.L.data());
    rnmvn(w.L.data(), N, nf, w.dev.data(), w.WX.data());
    for (std::size_t k = 0; k < w.theta.size(); ++k) w.theta[k] = w.tmean[k] + w.dev[k];

    // Items, specific factor by specific factor.
    for (int s = 1; s <= S; ++s) {
      std::array<double, 9> Q{};
      double s11 = 0, s12 = 0, s22 = 0, s1 = 0, s2 = 0;
      for (int j = 0; j < N; ++j) {
        const double g = th(j, 0), h = th(j, s);
        s11 += g * g;
        s12 += g * h;
        s22 += h * h;
        s1 += g;
        s2 += h;
      }
      Q = {s11 + 1, s12, -s1, s12, s22 + 1, -s2, -s1, -s2, N + 1.0};
      for (int i = 0; i < n; ++i) {
        if (d.specific[i] != s) continue;
        const double* z = w.Z.data() + static_cast<std::size_t>(i) * N;
        std::array<double, 3> r{};
        for (int j = 0; j < N; ++j) {
          r[0] += th(j, 0) * z[j];
          r[1] += th(j, s) * z[j];
          r[2] -= z[j];
        }
        const bool freec[3] = {d.gen_free[i] != 0, d.spc_free[i] != 0, true};
        std::array<double, 3> xi{Aat(i, 0), Aat(i, s), w.b[i]};
        draw_item(Q, r, freec, xi, w.inv.data(), w.iinv.data());
        Aat(i, 0) = xi[0];
        Aat(i, s) = xi[1];
        w.b[i] = xi[2];
      }
    }

    // Standardised traits; intercepts first (with the old slopes), then the
    // free slopes.
    for (int p = 0; p < nf; ++p) {
      const double* col = w.theta.data() + static_cast<std::size_t>(p) * N;
      const double mp = mc_mean(col, N, 1), sp = mc_std(col, N, 1);
      if (!(sp > 0.0)) continue;
      for (int j = 0; j < N; ++j) th(j, p) = (th(j, p) - mp) / sp;
      for (int i = 0; i < n; ++i) {
        w.b[i] -= Aat(i, p) * mp;
        const bool fr = p == 0 ? d.gen_free[i] != 0 : (d.specific[i] == p && d.spc_free[i] != 0);
        if (fr) Aat(i, p) *= sp;
      }
    }

    if (t > B) {
      const int k = t - B - 1;
      for (int i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * K + k;
        out.gen[at] = Aat(i, 0);
        out.spc[at] = Aat(i, d.specific[i]);
        out.icpt[at] = w.b[i];
      }
      for (int q = 0; q < nf * nf; ++q) out.corr[static_cast<std::size_t>(q) * K + k] = w.R[q];
    }
  }
}

void printsample2(int unit, const double* gen, const double* spc, const double* icpt, int K, int n) {
  std::string line;
  for (int j = 1; j <= n; ++j) {
    const std::string k = std::to_string(j);
    line += "Beta" + k + '\t' + "Alpha" + k + '\t' + "Alpha0" + k + '\t';
  }
  uwrite(unit, line);
  for (int r = 0; r < K; ++r) {
    line.clear();
    for (int j = 0; j < n; ++j) {
      const std::size_t at = static_cast<std::size_t>(j) * K + r;
      line += fmt_F(icpt[at], 5, 2) + '\t' + fmt_F(spc[at], 5, 2) + '\t' + fmt_F(gen[at], 5, 2) + '\t';
    }
    uwrite(unit, line);
  }
}

}  // namespace vt
