// Pairwise maximum-likelihood polychoric correlations (Olsson, Psychometrika
// 1979, the two-step-free "full" estimator of each pair): Fisher scoring on the
// thresholds of both variables and the correlation, the expected information in
// place of the Hessian, with step halving, a ridge for a singular information
// matrix and 0.5 added to empty cells.
#include "factor/polychoric.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/io.h"
#include "core/records.h"
#include "factor/polyderiv.h"
#include "numeric/matrix.h"
#include "numeric/probfun.h"

namespace vt {

namespace {

constexpr double RHOMAX = f32(0.9999);  // the correlation is kept within +-RHOMAX
constexpr double BOUND = 5.0;           // outer thresholds of every variable

double clamp_rho(double r) { return std::clamp(r, -RHOMAX, RHOMAX); }

// Category index of a response: 0/1 of a binary variable are categories 1/2.
int catidx(int32_t r, int k) { return k == 2 ? r + 1 : r; }

std::string lab8(const char* labels, const int32_t* order, int i) {
  if (labels == nullptr || order == nullptr || order[i - 1] < 1) return std::string(8, ' ');
  return std::string(labels + 32 * static_cast<std::size_t>(order[i - 1] - 1), 8);
}

}  // namespace

void polycd_scratch::size(int c) {
  C = std::max(c, 2);
  const std::size_t np = static_cast<std::size_t>(2 * C - 1);
  F.assign(static_cast<std::size_t>((C + 1) * (C + 1)), 0.0);
  p.assign(static_cast<std::size_t>(C * C), 0.0);
  D.assign(static_cast<std::size_t>(C * C) * np, 0.0);
  g.assign(np, 0.0);
  I.assign(np * (np + 1) / 2, 0.0);
  Iinv.assign(I.size(), 0.0);
  step.assign(np, 0.0);
  thold.assign(np, 0.0);
  hist.assign(2 * 501, 0.0);
  work.assign(np, 0.0);
  diag.assign(np, 0.0);
  codes.assign(np, 0);
}

double sfun(int k1, int k2, const double* n, const double* p, int ldp, double total) {
  double f = 0.0;
  for (int b = 0; b < k2; ++b)
    for (int a = 0; a < k1; ++a) {
      const double pp = p[b * ldp + a];
      if (pp > 0.0) f -= n[b * ldp + a] * std::log(pp);
    }
  return f / total;
}

void sgrad(int k1, int k2, const double* n, const double* p, const double* D, int ldp, double total, double* g) {
  const int npar = k1 + k2 - 1;
  for (int l = 0; l < npar; ++l) {
    double s = 0.0;
    for (int b = 0; b < k2; ++b)
      for (int a = 0; a < k1; ++a) {
        const double pp = p[b * ldp + a];
        if (pp > 0.0) s -= n[b * ldp + a] * D[(l * ldp + b) * ldp + a] / pp;
      }
    g[l] = s / total;
  }
}

void infmx(int k1, int k2, const double* p, const double* D, int ldp, double* I) {
  const int npar = k1 + k2 - 1;
  int pos = 0;
  for (int l = 0; l < npar; ++l)
    for (int m = 0; m <= l; ++m) {
      double s = 0.0;
      for (int b = 0; b < k2; ++b)
        for (int a = 0; a < k1; ++a) {
          const double pp = p[b * ldp + a];
          if (pp > 0.0) s += D[(l * ldp + b) * ldp + a] * D[(m * ldp + b) * ldp + a] / pp;
        }
      I[pos++] = s;
    }
}

void xmcov2(int k1, int k2, const double* n, int ldp, double mean[2], double cov[3]) {
  mean[0] = mean[1] = 0.0;
  cov[0] = cov[1] = cov[2] = 0.0;
  double W = 0.0;
  for (int b = 1; b <= k2; ++b)
    for (int a = 1; a <= k1; ++a) {
      const double wt = n[(b - 1) * ldp + a - 1];
      if (wt == 0.0) continue;
      W += wt;
      const double x[2] = {double(a), double(b)};
      const double dprev[2] = {x[0] - mean[0], x[1] - mean[1]};
      for (int u = 0; u < 2; ++u) mean[u] += wt * dprev[u] / W;
      // (u, v), u <= v, packed: (0,0), (0,1), (1,1)
      cov[0] += (x[0] - mean[0]) * wt * dprev[0];
      cov[1] += (x[0] - mean[0]) * wt * dprev[1];
      cov[2] += (x[1] - mean[1]) * wt * dprev[1];
    }
  if (W > 1.0)
    for (int k = 0; k < 3; ++k) cov[k] /= (W - 1.0);
}

polycd_result polycd(int k1, int k2, double* n, double* tau, const polyc_settings& set, polycd_scratch& w) {
  polycd_result res;
  const int C = w.C, ldt = C + 1, ldp = C;
  const int k[2] = {k1, k2};
  const int npar = k1 + k2 - 1;
  auto T = [&](int v, int m) -> double& { return tau[v * ldt + m - 1]; };
  auto N = [&](int a, int b) -> double& { return n[(b - 1) * ldp + a - 1]; };
  // A pair whose tables cannot hold it (a variable without a category, or with
  // more than the scratch was sized for) is not estimated: it has failed.
  if (k1 < 1 || k2 < 1 || k1 > C || k2 > C) {
    res.failed = true;
    return res;
  }
  auto taus = [&](int v) {
    std::vector<double> t;
    for (int m = 1; m <= k[v] + 1; ++m) t.push_back(T(v, m));
    return t;
  };

  if (set.trace) {
    lst("(A)", " NO. OF OBSERVED FREQUENCY IN EACH CELL:");
    for (int a = 1; a <= k1; ++a)
      for (int b = 1; b <= k2; ++b) lst("(' NL(',I2,',',I2,')=',F9.4)", a, b, N(a, b));
  }
  // Empty cells.
  double added = 0.0;
  for (int b = 1; b <= k2; ++b)
    for (int a = 1; a <= k1; ++a)
      if (N(a, b) <= 0.0) {
        N(a, b) += set.empty;
        added += set.empty;
      }
  double total = 0.0;
  for (int b = 1; b <= k2; ++b)
    for (int a = 1; a <= k1; ++a) total += N(a, b);

  // Start: thresholds from the cumulative margins of the table itself.
  for (int v = 0; v < 2; ++v) {
    T(v, 1) = -BOUND;
    T(v, k[v] + 1) = BOUND;
    double cum = 0.0;
    for (int a = 1; a < k[v]; ++a) {
      if (v == 0)
        for (int b = 1; b <= k2; ++b) cum += N(a, b);
      else
        for (int b = 1; b <= k1; ++b) cum += N(b, a);
      T(v, a + 1) = gauinv(cum / total);
    }
  }
  double mean[2], cov[3];
  xmcov2(k1, k2, n, ldp, mean, cov);
  double rho = 0.0;
  if (cov[0] > 0.0 && cov[2] > 0.0) rho = cov[1] / (std::sqrt(cov[0]) * std::sqrt(cov[2]));
  rho = clamp_rho(rho);
  if (set.trace) {
    lst("(A)", "  STARTING VALUE OF THRESHOLDS:");
    for (int v = 0; v < 2; ++v) lst("(8F10.4)", taus(v));
    lst("(A)", " STARTING VALUE OF POLYCHORIC CORRELATION:");
    lst("(8F10.4)", rho);
  }

  // theta = (tau(0, 2..k1), tau(1, 2..k2), rho)
  auto get = [&](double* th) {
    int l = 0;
    for (int v = 0; v < 2; ++v)
      for (int m = 2; m <= k[v]; ++m) th[l++] = T(v, m);
    th[l] = rho;
  };
  auto put = [&](const double* th) {
    int l = 0;
    for (int v = 0; v < 2; ++v)
      for (int m = 2; m <= k[v]; ++m) T(v, m) = th[l++];
    rho = th[l];
  };
  auto sndx = [&](int v, int m) { return v == 0 ? m - 2 : (k1 - 1) + m - 2; };

  double* p = w.p.data();
  double* D = w.D.data();
  double* g = w.g.data();
  double* s = w.step.data();
  double* thold = w.thold.data();
  sprob(k1, k2, tau, ldt, rho, p, ldp, w.F.data());
  double f = sfun(k1, k2, n, p, ldp, total);
  int t = 0;
  bool inverted = false;
  for (;;) {
    sdpar(k1, k2, tau, ldt, rho, D, ldp);
    sgrad(k1, k2, n, p, D, ldp, total, g);
    double ss = 0.0;
    for (int l = 0; l < npar; ++l) ss += g[l] * g[l];
    const double grms = std::sqrt(ss / npar);
    if (t <= 500) {
      w.hist[2 * t] = f;
      w.hist[2 * t + 1] = grms;
    }
    if (set.trace) {
      lst("(//A)", std::string(54, '='));
      lst("(' LP=',I2)", t);
      lst("(A)", " GRADIENT VECTOR:");
      lst("(8F10.4)", std::vector<double>(g, g + npar));
      lst("(A)", " MATRIX A");
      for (int v = 0; v < 2; ++v) lst("(8F10.4)", taus(v));
      lst("(A)", " VECTOR R:");
      lst("(8F10.4)", rho);
      lst("(' FUNCTION VALUE=',F12.6)", f);
      lst("(' ROOT MEAN SQUARE OF GRADIENT=',F12.6)", grms);
      lst("(A)", std::string(54, '='));
    }
    if (grms < set.crit && t > 0) break;
    if (t >= set.maxit) {
      res.failed = true;
      break;
    }
    ++t;
    // Information, inverted with a growing ridge while it is singular.
    infmx(k1, k2, p, D, ldp, w.I.data());
    const std::size_t nI = static_cast<std::size_t>(npar) * (npar + 1) / 2;
    double lambda = std::min<double>(set.tol, 0.001);
    int ier = 0, retries = 0;
    double logdet = 0.0, det = 0.0;
    for (;;) {
      std::copy(w.I.begin(), w.I.begin() + static_cast<long>(nI), w.Iinv.begin());
      invsym(npar, w.Iinv.data(), w.codes.data(), w.work.data(), w.diag.data(), set.tol, -1, "HESSIAN ", logdet,
             det, ier, listing_writer());
      if (ier != 1) break;
      if (retries == set.maxridge) break;
      ++retries;
      for (int l = 1; l <= npar; ++l) w.I[static_cast<std::size_t>(l) * (l + 1) / 2 - 1] += lambda;
      lambda *= 2.0;
    }
    if (ier == 1) {  // the ridge did not help: the pair has failed
      res.failed = true;
      break;
    }
    inverted = true;
    // Newton step s = I^-1 g.
    for (int l = 0; l < npar; ++l) {
      double v = 0.0;
      for (int m = 0; m < npar; ++m) {
        const int hi = std::max(l, m), lo = std::min(l, m);
        v += w.Iinv[static_cast<std::size_t>(hi) * (hi + 1) / 2 + lo] * g[m];
      }
      s[l] = v;
    }
    get(thold);
    const double fold = f;
    if (set.trace) {
      lst("(//' LP=',I2)", t);
      lst("(A)", "   STEP HALVING SUMMARY:");
    }
    double phi = 1.0;
    bool accepted = false;
    for (int trial = 1;; ++trial) {
      for (int l = 0; l < npar; ++l) {
        s[l] *= phi;
        w.work[l] = thold[l] - s[l];
      }
      put(w.work.data());
      // Keep the thresholds increasing: a threshold not below the next one moves
      // 0.1 below it (the lower bound too).
      for (int v = 0; v < 2; ++v)
        for (int m = k[v] + 1; m >= 2; --m)
          if (T(v, m) <= T(v, m - 1)) {
            T(v, m - 1) = T(v, m) - 0.1;
            if (m - 1 >= 2) s[sndx(v, m - 1)] = thold[sndx(v, m - 1)] - T(v, m - 1);
          }
      rho = clamp_rho(rho);
      s[npar - 1] = thold[npar - 1] - rho;
      sprob(k1, k2, tau, ldt, rho, p, ldp, w.F.data());
      f = sfun(k1, k2, n, p, ldp, total);
      if (set.trace) {
        lst("(' LLL=',I2)", trial);
        lst("(A)", " DA:");
        lst("(8F10.4)", std::vector<double>(s, s + k1 - 1));
        lst("(8F10.4)", std::vector<double>(s + k1 - 1, s + npar - 1));
        lst("(A)", " DR:");
        lst("(8F10.4)", s[npar - 1]);
        lst("(' FUNCTION VALUE=',F12.6)", f);
      }
      if (f <= fold) {
        accepted = true;
        break;
      }
      if (trial >= set.maxtrial) break;
      phi /= 2.0;
    }
    if (!accepted) {
      res.failed = true;
      break;
    }
  }
  res.rho = rho;
  res.iterations = t;
  res.corrected = static_cast<int>(2.0 * added);

  if (set.trace) {
    lst("(A)", " ITERATION SUMMARY");
    lst("(A)", "  LP     F VALUE     GRMS");
    for (int i = 0; i <= std::min(t, 500); ++i) lst("(2X,I2,2F12.6)", i, w.hist[2 * i], w.hist[2 * i + 1]);
    lst("(A)", " FINAL VALUE:");
    lst("(A)", " THRESHOLDS:");
    for (int v = 0; v < 2; ++v) lst("(8F10.4)", taus(v));
    lst("(A)", " POLYCHORIC CORRELATIONS");
    lst("(8F10.4)", 1.0, rho);
    lst("(8F10.4)", rho, 1.0);
    // Standard errors from the last inverted information.
    lst("(A)", " STANDARD ERROR FOR THRESHOLDS:");
    auto se = [&](int l) {
      const double d = inverted ? w.Iinv[static_cast<std::size_t>(l) * (l + 1) / 2 + l] : 0.0;
      return d > 0.0 ? std::sqrt(d / total) : 0.0;
    };
    for (int l = 0; l < npar - 1; ++l) lst("(F10.4)", se(l));
    lst("(A)", " STANDARD ERROR FOR POLYCHORIC CORRELATIONS");
    lst("(F10.4)", se(npar - 1));
  }
  return res;
}

namespace {

// The pair of table n (k1 x k2, leading dimension w.C) estimated without the
// categories that hold no case of the pair: the likelihood of the table is
// highest where such a category has no probability, its two thresholds equal
// (the maximum of the table without it), so its cells are not empty cells that
// take 0.5; those of the categories kept still do. tau receives the thresholds
// of every category, those around an empty one equal (an empty first or last
// category's at the outer bound). A pair where a variable keeps fewer than two
// categories is estimated on its whole table.
polycd_result pair_without_empty_categories(int k1, int k2, double* n, double* tau, const polyc_settings& set,
                                            polycd_scratch& w, std::vector<double>& tab, std::vector<double>& kept_tau,
                                            std::vector<int>& row, std::vector<int>& col) {
  const int C = w.C, ldt = C + 1;
  if (k1 < 1 || k2 < 1 || k1 > C || k2 > C) return polycd(k1, k2, n, tau, set, w);
  // row[a - 1]: the place of category a among the categories kept (0 when empty).
  auto keep = [&](int k, bool rows, std::vector<int>& at) {
    int kept = 0;
    for (int a = 1; a <= k; ++a) {
      double margin = 0.0;
      for (int b = 1; b <= (rows ? k2 : k1); ++b) margin += rows ? n[(b - 1) * C + a - 1] : n[(a - 1) * C + b - 1];
      at[static_cast<std::size_t>(a - 1)] = margin > 0.0 ? ++kept : 0;
    }
    return kept;
  };
  const int m1 = keep(k1, true, row), m2 = keep(k2, false, col);
  if ((m1 == k1 && m2 == k2) || m1 < 2 || m2 < 2) return polycd(k1, k2, n, tau, set, w);
  std::fill(tab.begin(), tab.end(), 0.0);
  for (int b = 1; b <= k2; ++b)
    for (int a = 1; a <= k1; ++a) {
      const int ra = row[static_cast<std::size_t>(a - 1)], cb = col[static_cast<std::size_t>(b - 1)];
      if (ra > 0 && cb > 0) tab[static_cast<std::size_t>((cb - 1) * C + ra - 1)] = n[(b - 1) * C + a - 1];
    }
  const polycd_result r = polycd(m1, m2, tab.data(), kept_tau.data(), set, w);
  // The threshold below category a is the one below the first category kept
  // from a on (the upper bound when none is).
  const int k[2] = {k1, k2}, m[2] = {m1, m2};
  const std::vector<int>* at[2] = {&row, &col};
  for (int v = 0; v < 2; ++v) {
    int below = m[v] + 1;
    tau[v * ldt + k[v]] = kept_tau[static_cast<std::size_t>(v * ldt + m[v])];
    for (int a = k[v]; a >= 1; --a) {
      const int place = (*at[v])[static_cast<std::size_t>(a - 1)];
      if (place > 0) below = place;
      tau[v * ldt + a - 1] = kept_tau[static_cast<std::size_t>(v * ldt + below - 1)];
    }
  }
  return r;
}

}  // namespace

void polyc(int nc, int ncase, const int32_t* iy, int ld, const int32_t* weight, const int32_t* ncat, int C,
           const polyc_settings& set, const char* labels, const int32_t* order, double* P, double* T,
           double* ntab, polycd_scratch& w) {
  auto Y = [&](int c, int i) { return iy[static_cast<long>(i - 1) * ld + c]; };
  auto TT = [&](int i, int m) -> double& { return T[static_cast<long>(m - 1) * nc + i - 1]; };
  if (set.trace) {
    lst("(A)", "WRITE INPUT DATA");
    for (int c = 0; c < std::min(ncase, 30); ++c) {
      std::vector<int32_t> row;
      for (int i = 1; i <= nc; ++i) row.push_back(Y(c, i));
      lst("(20I4)", row);
    }
  }
  std::fill(T, T + static_cast<long>(nc) * (C + 1), 0.0);
  const int ldt = w.C + 1;
  std::vector<double> tau(static_cast<std::size_t>(2 * ldt), 0.0);
  // A pair's table without its empty categories, and the thresholds found on it.
  std::vector<double> kept_tab(static_cast<std::size_t>(w.C) * w.C), kept_tau(tau.size());
  std::vector<int> kept_row(static_cast<std::size_t>(w.C)), kept_col(static_cast<std::size_t>(w.C));
  int incidents = 0;
  bool anyfail = false;
  for (int i = 2; i <= nc; ++i)
    for (int j = 1; j < i; ++j) {
      const int k1 = ncat[i - 1], k2 = ncat[j - 1];
      std::fill(ntab, ntab + static_cast<long>(w.C) * w.C, 0.0);
      for (int c = 0; c < ncase; ++c) {
        const double wt = static_cast<double>(weight[c]);
        if (wt <= 0.0) continue;
        const int a = catidx(Y(c, i), k1), b = catidx(Y(c, j), k2);
        if (a >= 1 && a <= k1 && b >= 1 && b <= k2) ntab[(b - 1) * w.C + a - 1] += wt;
      }
      if (set.trace) {
        lst("(///////A)", " #############################################");
        lst("(' RESULT IN PAR. POLYCHORIC MODEL USING THE',2I3,' PAIRS :')", i, j);
      }
      const polycd_result r = pair_without_empty_categories(k1, k2, ntab, tau.data(), set, w, kept_tab, kept_tau,
                                                            kept_row, kept_col);
      if (r.failed) {
        anyfail = true;
        lst("(/A,2(1X,A8))", " *** POLYCHORIC CORRELATION FAILED TO CONVERGE FOR VARIABLES",
            lab8(labels, order, i), lab8(labels, order, j));
      }
      if (r.corrected > 0) ++incidents;
      for (int m = 1; m <= k1 + 1; ++m) TT(i, m) += tau[static_cast<std::size_t>(m - 1)];
      for (int m = 1; m <= k2 + 1; ++m) TT(j, m) += tau[static_cast<std::size_t>(ldt + m - 1)];
      P[static_cast<long>(i) * (i - 1) / 2 + j - 1] = r.rho;
    }
  if (incidents > 0)
    lst("(/' IN CALCULATING POLYCHORIC CORRELATIONS, THERE ARE ',I4,' INCIDENTS THAT 0.5 HAS TO BE ADDED TO EMPTY "
        "CELLS.')",
        incidents);
  if (anyfail && C == 2) {
    lst("(/A)", " SINCE ALL CATEGORICAL VARIABLES ARE BINARY, YOU MAY AVOID");
    lst("(A)", " THESE FAILURES BY USING BINARY = INSTEAD OF CATEGORICAL = .");
  }
  if (nc > 1)
    for (int i = 1; i <= nc; ++i)
      for (int m = 1; m <= ncat[i - 1] + 1; ++m) TT(i, m) /= static_cast<double>(nc - 1);
}

}  // namespace vt
