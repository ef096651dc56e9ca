// Monte-Carlo EM iterations for the ordinal normal-ogive item factor model:
// importance sampling from the factor prior in the E-step, the EM regression
// updates of factor analysis in the M-step (loadings from the expected factor
// cross-products, the posterior variance (Lambda' Psi^-1 Lambda + R^-1)^-1), and
// thresholds matched to the observed cumulative proportions.
#include "bayes/mcem_iter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fmt.h"
#include "core/fstr.h"
#include "core/io.h"
#include "core/units.h"
#include "data/case_matrix.h"
#include "numeric/matrix.h"
#include "numeric/probfun.h"
#include "numeric/rng.h"

namespace vt {

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr int32_t MISSING = MISSING_AT;  // responses at or above it are missing

// Lower and upper standard normal tails at z.
struct tails {
  double p, q;
};
tails phi2(double z) {
  tails t{};
  cumnor(z, t.p, t.q);
  return t;
}

// Mass of the standard normal in (a, b], computed from the tail nearer to the
// interval so that it keeps its digits far from the mean.
double interval_mass(double a, double b) {
  if (a > 0.0) return phi2(a).q - phi2(b).q;
  return phi2(b).p - phi2(a).p;
}

// Inverse of the full n x n matrix a into out (piv: n integers); false when a
// pivot vanishes relative to the largest diagonal element.
bool inverse(const double* a, int n, double* out, int32_t* piv) {
  std::copy(a, a + static_cast<std::ptrdiff_t>(n) * n, out);
  double big = 0.0;
  for (int i = 0; i < n; ++i) big = std::max(big, std::fabs(a[static_cast<std::ptrdiff_t>(i) * n + i]));
  int ier = 0;
  invsqm(out, n, 1e-13 * big, ier, piv, -1, listing_writer());
  if (ier != 0) return false;
  for (int i = 0; i < n * n; ++i)
    if (!std::isfinite(out[i])) return false;
  return true;
}

// Column-major accessors.
struct cm {
  double* v;
  int ld;
  double& operator()(int i, int j) const { return v[static_cast<std::ptrdiff_t>(j) * ld + i]; }
};
struct ccm {
  const double* v;
  int ld;
  double operator()(int i, int j) const { return v[static_cast<std::ptrdiff_t>(j) * ld + i]; }
};

// One estimation's state: the inputs, the current estimates and the scratch.
struct run {
  const mcem_data& d;
  const mcem_control& c;
  mcem_result& out;
  mcem_work& w;
  int J, nf, C, Mmax;

  int32_t K(int j) const { return d.ncat[j]; }
  int32_t y(int p, int j) const { return d.IY[static_cast<std::ptrdiff_t>(j) * d.ldy + p]; }
  cm tau() const { return {out.tau, J}; }
  cm lam() const { return {out.lambda, J}; }
  cm R() const { return {out.R, nf}; }

  // M draws from N(0, R) into the draws array (draw m at m*nf).
  void sample(int M) {
    std::copy(out.R, out.R + nf * nf, w.covm.begin());
    setgmn(w.mean0.data(), w.covm.data(), nf, w.parm.data());
    for (int m = 0; m < M; ++m) genmn(w.parm.data(), w.draws.data() + static_cast<std::ptrdiff_t>(m) * nf, w.gwork.data());
  }

  // log P, E z and E z^2 of every category of every item at every draw; the
  // last row of an item holds the unrestricted moments of a missing response.
  void tables(int M) {
    const cm T = tau(), L = lam();
    for (int j = 0; j < J; ++j) {
      const int k = K(j);
      const double psi = out.psi[j], s = std::sqrt(psi);
      const int nrow = k >= 2 ? k : 0;
      for (int m = 0; m < M; ++m) {
        const double* th = w.draws.data() + static_cast<std::ptrdiff_t>(m) * nf;
        double eta = 0.0;
        for (int e = 0; e < nf; ++e) eta += L(j, e) * th[e];
        for (int r = 0; r < nrow; ++r) {
          const std::size_t at = static_cast<std::size_t>(w.row0[j] + r) * Mmax + m;
          double P = 0.0, mean = 0.0, var = 0.0;
          if (r == 0) {
            const double b[1] = {T(j, 0)};
            P = phi2((b[0] - eta) / s).p;
            m2tnorm(eta, s, b, trunc_kind::below, mean, var);
          } else if (r == k - 1) {
            const double b[1] = {T(j, k - 2)};
            P = phi2((b[0] - eta) / s).q;
            m2tnorm(eta, s, b, trunc_kind::above, mean, var);
          } else {
            const double b[2] = {T(j, r - 1), T(j, r)};
            P = interval_mass((b[0] - eta) / s, (b[1] - eta) / s);
            m2tnorm(eta, s, b, trunc_kind::between, mean, var);
          }
          w.logp[at] = P > 0.0 ? std::log(P) : NEG_INF;
          w.e1[at] = mean;
          w.e2[at] = var + mean * mean;
        }
        const std::size_t at = static_cast<std::size_t>(w.row0[j] + nrow) * Mmax + m;
        w.logp[at] = 0.0;
        w.e1[at] = eta;
        w.e2[at] = psi + eta * eta;
      }
    }
  }

  // Adds f_p E[z z' | y_p] of pattern p to S2; false when no draw has a
  // positive weight.
  bool pattern(int p, int M) {
    std::fill(w.logw.begin(), w.logw.begin() + M, 0.0);
    for (int j = 0; j < J; ++j) {
      const int k = K(j), yj = y(p, j);
      const int nrow = k >= 2 ? k : 0;
      std::size_t row = static_cast<std::size_t>(w.row0[j] + nrow);  // missing
      if (k >= 2 && yj >= 0 && yj < k) {
        row = static_cast<std::size_t>(w.row0[j] + yj);
        const double* lp = w.logp.data() + row * Mmax;
        for (int m = 0; m < M; ++m) w.logw[m] += lp[m];
      } else if (k <= 1 && yj < MISSING) {
        // Observed on the latent scale: the same value at every draw, and its
        // normal density given the draw in the weight (without 2 pi).
        double* cv = w.cst.data() + static_cast<std::size_t>(j) * Mmax;
        std::fill(cv, cv + M, double(yj));
        const double psi = out.psi[j];
        if (psi > 0.0) {
          const double* eta = w.e1.data() + row * Mmax;
          for (int m = 0; m < M; ++m) {
            const double r = yj - eta[m];
            w.logw[m] -= 0.5 * (r * r / psi + std::log(psi));
          }
        }
        w.p1[j] = cv;
        w.p2[j] = nullptr;
        continue;
      }
      w.p1[j] = w.e1.data() + row * Mmax;
      w.p2[j] = w.e2.data() + row * Mmax;
    }
    const double mx = *std::max_element(w.logw.begin(), w.logw.begin() + M);
    if (!(mx > NEG_INF)) return false;
    double W = 0.0;
    for (int m = 0; m < M; ++m) {
      w.w[m] = std::exp(w.logw[m] - mx);
      W += w.w[m];
    }
    const double f = y(p, J);
    const cm S2{w.S2.data(), J};
    for (int a = 0; a < J; ++a) {
      const double* ea = w.p1[a];
      for (int m = 0; m < M; ++m) w.wz[m] = w.w[m] * ea[m];
      for (int b = 0; b < a; ++b) {
        const double* eb = w.p1[b];
        double s = 0.0;
        for (int m = 0; m < M; ++m) s += w.wz[m] * eb[m];
        S2(a, b) += f * s / W;
      }
      double s = 0.0;
      if (w.p2[a]) {
        for (int m = 0; m < M; ++m) s += w.w[m] * w.p2[a][m];
        s /= W;
      } else {
        s = ea[0] * ea[0];
      }
      S2(a, a) += f * s;
    }
    return true;
  }

  void equal_loadings() {
    const std::size_t n = static_cast<std::size_t>(J) * nf;
    std::fill(w.ldone.begin(), w.ldone.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      const int32_t code = d.lcode[i];
      if (code <= 0 || w.ldone[i]) continue;
      double sum = 0.0;
      int cnt = 0;
      for (std::size_t k = i; k < n; ++k)
        if (d.lcode[k] == code) {
          sum += out.lambda[k];
          ++cnt;
        }
      for (std::size_t k = i; k < n; ++k)
        if (d.lcode[k] == code) {
          out.lambda[k] = sum / cnt;
          w.ldone[k] = 1;
        }
    }
  }

  // One M-step sweep on the fixed S2; false (estimates as at its start) when a
  // matrix is singular.
  bool sweep() {
    const double N = d.N;
    const cm L = lam(), Rm = R(), T = tau();
    const cm Rinv{w.Rinv.data(), nf}, V{w.V.data(), nf}, Ctt{w.Ctt.data(), nf}, Cinv{w.Cinv.data(), nf};
    const cm LR{w.LR.data(), J}, Sig{w.Sig.data(), J}, Sinv{w.Sinv.data(), J};
    const cm B{w.B.data(), nf}, Czt{w.Czt.data(), nf}, S2{w.S2.data(), J};
    int32_t* piv = w.piv.data();

    // 1. V = (Lambda' Psi^-1 Lambda + R^-1)^-1.
    if (!inverse(out.R, nf, w.Rinv.data(), piv)) return false;
    for (int a = 0; a < nf; ++a)
      for (int b = 0; b < nf; ++b) {
        double s = Rinv(a, b);
        for (int j = 0; j < J; ++j) s += L(j, a) * L(j, b) / out.psi[j];
        w.Cov[static_cast<std::size_t>(b) * nf + a] = s;
      }
    if (!inverse(w.Cov.data(), nf, w.V.data(), piv)) return false;

    // 2. Sigma = Lambda R Lambda' + Psi; B = R Lambda' Sigma^-1.
    for (int j = 0; j < J; ++j)
      for (int a = 0; a < nf; ++a) {
        double s = 0.0;
        for (int b = 0; b < nf; ++b) s += L(j, b) * Rm(b, a);
        LR(j, a) = s;
      }
    for (int i = 0; i < J; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = i == j ? out.psi[i] : 0.0;
        for (int a = 0; a < nf; ++a) s += LR(i, a) * L(j, a);
        Sig(i, j) = Sig(j, i) = s;
      }
    if (!inverse(w.Sig.data(), J, w.Sinv.data(), piv)) return false;
    for (int a = 0; a < nf; ++a)
      for (int j = 0; j < J; ++j) {
        double s = 0.0;
        for (int k = 0; k < J; ++k) s += LR(k, a) * Sinv(k, j);
        B(a, j) = s;
      }

    // 3. Czt = B S2; Ctt = B S2 B' + N V.
    for (int a = 0; a < nf; ++a)
      for (int j = 0; j < J; ++j) {
        double s = 0.0;
        for (int k = 0; k < J; ++k) s += B(a, k) * S2(k, j);
        Czt(a, j) = s;
      }
    for (int a = 0; a < nf; ++a)
      for (int b = 0; b < nf; ++b) {
        double s = N * V(a, b);
        for (int j = 0; j < J; ++j) s += Czt(a, j) * B(b, j);
        Ctt(a, b) = s;
      }

    // 4. Loadings: the regression of each item on its free factors, with the
    //    fixed loadings' part taken off.
    for (int j = 0; j < J; ++j) {
      auto fl = [&](int k) { return d.freelist[static_cast<std::ptrdiff_t>(k) * J + j] - 1; };
      const int nfree = d.freelist[j];
      if (nfree <= 0) continue;
      const cm A{w.A.data(), nfree};
      for (int a = 0; a < nfree; ++a) {
        const int fa = fl(1 + a);
        double r = Czt(fa, j);
        for (int x = nfree; x < nf; ++x) r -= Ctt(fa, fl(1 + x)) * L(j, fl(1 + x));
        w.rhs[a] = r;
        for (int b = 0; b < nfree; ++b) A(a, b) = Ctt(fa, fl(1 + b));
      }
      if (!inverse(w.A.data(), nfree, w.Cinv.data(), piv)) return false;
      const cm Ainv{w.Cinv.data(), nfree};
      for (int a = 0; a < nfree; ++a) {
        double s = 0.0;
        for (int b = 0; b < nfree; ++b) s += Ainv(a, b) * w.rhs[b];
        L(j, fl(1 + a)) = s;
      }
    }

    // Loadings that share a free-parameter code take the mean of their
    // regressions (the pooled solution when their items share the free factors).
    if (d.lcode) equal_loadings();

    // 5. Uniquenesses of the single-category variables: the residual variance.
    bool single = false;
    for (int j = 0; j < J; ++j) single = single || K(j) == 1;
    if (single) {
      if (!inverse(w.Ctt.data(), nf, w.Cinv.data(), piv)) return false;
      for (int j = 0; j < J; ++j) {
        if (K(j) != 1) continue;
        double q = 0.0;
        for (int a = 0; a < nf; ++a)
          for (int b = 0; b < nf; ++b) q += Czt(a, j) * Cinv(a, b) * Czt(b, j);
        out.psi[j] = (S2(j, j) - q) / N;
      }
    }

    // 6. The free factor correlations from the expected factor covariances.
    if (c.corr) {
      for (int i = 0; i < nf * nf; ++i) w.Cov[i] = w.Ctt[i] / N;
      int nullty = 0, ifault = 0;
      cholesky(w.Cov.data(), nf, w.Lc.data(), nullty, ifault);
      if (ifault != 0) draw("R is not positive definite");
      const cm Cv{w.Cov.data(), nf};
      for (int a = 0; a < nf; ++a)
        for (int b = 0; b < nf; ++b) {
          if (a == b) {
            Rm(a, a) = 1.0;
          } else if (d.rfree[static_cast<std::ptrdiff_t>(b) * nf + a] != 0) {
            Rm(a, b) = Cv(a, b) / std::sqrt(Cv(a, a) * Cv(b, b));
          }
        }
    }

    // 7. Thresholds: the model's marginal category proportions equal the
    //    observed cumulative proportions.
    const ccm cum{d.cumprop, J};
    for (int j = 0; j < J; ++j) {
      if (K(j) < 2) continue;
      double s2 = out.psi[j];
      for (int a = 0; a < nf; ++a)
        for (int b = 0; b < nf; ++b) s2 += L(j, a) * Rm(a, b) * L(j, b);
      double sd = std::sqrt(s2), mean = 0.0;
      for (int k = 1; k <= K(j) - 1; ++k) {
        double p = cum(j, k - 1), q = 1.0 - p, x = 0.0, bound = 0.0;
        int status = 0;
        cdfnor(2, p, q, x, mean, sd, status, bound);
        T(j, k - 1) = x;
      }
    }
    return true;
  }
};

template <class V>
double maxdiff(const double* a, const V& b, std::size_t n) {
  double m = 0.0;
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

}  // namespace

double dnorm(double x, double mu, double sigma) {
  const double z = (x - mu) / sigma;
  return f32(0.3989423) / sigma * std::exp(-0.5 * z * z);
}

void m2tnorm(double mu, double sigma, const double* bounds, trunc_kind kind, double& mean, double& var) {
  const double s2 = sigma * sigma;
  // Above a (standardised): the inverse Mills ratio from the upper tail; where
  // the tail underflows, its expansion a + 1/a with the variance 1/a^2.
  auto above = [&](double a) {
    const double Q = phi2(a).q;
    const double lam = Q > 0.0 ? dnorm(a, 0.0, 1.0) / Q : NEG_INF;
    if (std::isfinite(lam) && lam > 0.0) {
      mean = mu + sigma * lam;
      var = s2 * (1.0 - lam * (lam - a));
    } else {
      mean = mu + sigma * (a + 1.0 / a);
      var = s2 / (a * a);
    }
  };
  auto below = [&](double b) {
    const double P = phi2(b).p;
    const double lam = P > 0.0 ? -dnorm(b, 0.0, 1.0) / P : NEG_INF;
    if (std::isfinite(lam) && lam < 0.0) {
      mean = mu + sigma * lam;
      var = s2 * (1.0 - lam * (lam - b));
    } else {
      mean = mu + sigma * (b + 1.0 / b);
      var = s2 / (b * b);
    }
  };
  switch (kind) {
    case trunc_kind::below:
      below((bounds[0] - mu) / sigma);
      break;
    case trunc_kind::above:
      above((bounds[0] - mu) / sigma);
      break;
    case trunc_kind::between: {
      const double a = (bounds[0] - mu) / sigma, b = (bounds[1] - mu) / sigma;
      const double Z = interval_mass(a, b);
      const double fa = dnorm(a, 0.0, 1.0), fb = dnorm(b, 0.0, 1.0);
      if (Z > 0.0 && fa + fb > 0.0) {
        const double dd = (fa - fb) / Z;
        mean = mu + sigma * dd;
        var = s2 * (1.0 + (a * fa - b * fb) / Z - dd * dd);
      } else if (a > 0.0) {
        above(a);  // the whole interval far in the upper tail
      } else {
        below(b);
      }
      break;
    }
    default:
      break;
  }
}

int32_t mcem_sample_size(const mcem_control& c, int32_t t) {
  const long long M = static_cast<long long>(c.M0) + static_cast<long long>(t - 1) * c.dM;
  return static_cast<int32_t>(std::clamp<long long>(M, 0, c.Mmax));
}

void mcem_work::shape(int32_t J, int32_t nf, int32_t C, int32_t Mmax, const int32_t* ncat) {
  const std::size_t j = static_cast<std::size_t>(std::max(J, 0)), f = static_cast<std::size_t>(std::max(nf, 0));
  const std::size_t m = static_cast<std::size_t>(std::max(Mmax, 1)), t = static_cast<std::size_t>(std::max(C - 1, 1));
  draws.assign(m * f, 0.0);
  row0.assign(j, 0);
  std::size_t rows = 0;
  for (std::size_t i = 0; i < j; ++i) {
    row0[i] = static_cast<int32_t>(rows);
    rows += (ncat[i] >= 2 ? static_cast<std::size_t>(ncat[i]) : 0) + 1;
  }
  logp.assign(rows * m, 0.0);
  e1.assign(rows * m, 0.0);
  e2.assign(rows * m, 0.0);
  cst.assign(j * m, 0.0);
  logw.assign(m, 0.0);
  w.assign(m, 0.0);
  wz.assign(m, 0.0);
  p1.assign(j, nullptr);
  p2.assign(j, nullptr);
  S2.assign(j * j, 0.0);
  Sig.assign(j * j, 0.0);
  Sinv.assign(j * j, 0.0);
  LR.assign(j * f, 0.0);
  B.assign(f * j, 0.0);
  Czt.assign(f * j, 0.0);
  for (auto* v : {&Rinv, &V, &Ctt, &Cinv, &Cov, &Lc, &A, &covm, &R_old, &R_s}) v->assign(f * f, 0.0);
  rhs.assign(f, 0.0);
  piv.assign(std::max(j, f), 0);
  ldone.assign(j * f, 0);
  parm.assign(f * (f + 3) / 2 + 1, 0.0);
  gwork.assign(f, 0.0);
  mean0.assign(f, 0.0);
  for (auto* v : {&tau_old, &tau_s}) v->assign(j * t, 0.0);
  for (auto* v : {&lam_old, &lam_s}) v->assign(j * f, 0.0);
  for (auto* v : {&psi_old, &psi_s}) v->assign(j, 0.0);
}

void dsmcem(const mcem_data& d, const mcem_control& c, mcem_result& out, mcem_work& w) {
  const int J = d.J, nf = d.nf, C = d.C;
  const std::size_t nt = static_cast<std::size_t>(J) * std::max(C - 1, 1), nl = static_cast<std::size_t>(J) * nf,
                    nr = static_cast<std::size_t>(nf) * nf, nj = static_cast<std::size_t>(J);
  if (static_cast<long long>(c.Mmax) < static_cast<long long>(c.maxit) * c.dM + c.M0)
    draw("The default maximum number of random sample is    is not big enough!");
  int nsweep = c.nsweep;
  std::copy(d.tau0, d.tau0 + nt, out.tau);
  std::copy(d.lambda0, d.lambda0 + nl, out.lambda);
  std::copy(d.psi0, d.psi0 + nj, out.psi);
  std::copy(d.R0, d.R0 + nr, out.R);
  out.skipped = out.singular = 0;
  run r{d, c, out, w, J, nf, C, std::max(c.Mmax, 1)};

  for (int t = 1;; ++t) {
    const int M = mcem_sample_size(c, t);
    std::copy(out.tau, out.tau + nt, w.tau_old.begin());
    std::copy(out.lambda, out.lambda + nl, w.lam_old.begin());
    std::copy(out.R, out.R + nr, w.R_old.begin());
    std::copy(out.psi, out.psi + nj, w.psi_old.begin());

    // E-step: one set of draws serves every pattern.
    std::fill(w.S2.begin(), w.S2.end(), 0.0);
    if (M > 0) {
      r.sample(M);
      r.tables(M);
      for (int p = 0; p < d.npat; ++p) {
        if (r.pattern(p, M)) continue;
        ++out.skipped;
        draw(freefmt("Response pattern", p + 1, "has no draw with a positive weight in iteration", t,
                     "and is left out."));
      }
    }
    for (int a = 0; a < J; ++a)
      for (int b = 0; b < a; ++b) w.S2[static_cast<std::size_t>(a) * J + b] = w.S2[static_cast<std::size_t>(b) * J + a];

    // M-step sweeps on the fixed S2.
    for (int s = 0; s < nsweep; ++s) {
      std::copy(out.tau, out.tau + nt, w.tau_s.begin());
      std::copy(out.lambda, out.lambda + nl, w.lam_s.begin());
      std::copy(out.R, out.R + nr, w.R_s.begin());
      std::copy(out.psi, out.psi + nj, w.psi_s.begin());
      if (r.sweep()) continue;
      std::copy(w.tau_s.begin(), w.tau_s.end(), out.tau);
      std::copy(w.lam_s.begin(), w.lam_s.end(), out.lambda);
      std::copy(w.R_s.begin(), w.R_s.end(), out.R);
      std::copy(w.psi_s.begin(), w.psi_s.end(), out.psi);
      ++out.singular;
      draw(freefmt("A singular matrix in the M-step of iteration", t, "; the estimates keep their values."));
      break;
    }

    out.pchange[0] = maxdiff(out.tau, w.tau_old, nt);
    out.pchange[1] = maxdiff(out.lambda, w.lam_old, nl);
    out.pchange[2] = maxdiff(out.R, w.R_old, nr);
    out.pchange[3] = maxdiff(out.psi, w.psi_old, nj);
    const double big = *std::max_element(out.pchange, out.pchange + 4);
    draw(freefmt("largest parameter change:", big));
    if (big < f32(0.02)) nsweep = 1;
    if (t >= c.maxit || big < c.tol) {
      out.iter = t;
      return;
    }
  }
}

}  // namespace vt
