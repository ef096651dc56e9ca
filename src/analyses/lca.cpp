// Latent class analysis by EM (Dempster, Laird and Rubin 1977) with random
// starts from the Park-Miller minimal standard generator (Park and Miller 1988).
#include "analyses/lca.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace vt {

namespace {

// Fits a mixture of G classes to frequency-weighted rows. The variables are sorted into kinds
// first, because the array sizes and strides in lcparams come from those lists. Random posteriors
// then feed the first M-step, and from there M- and E-steps alternate, handing the posteriors over
// in par.h and the parameters in the other arrays. The row log-probabilities serve both the E-step
// and the expected counts; the fit statistics need those counts and the L of the last E-step.
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double LOG_1_SQRT_2PI = -0.91893853320467274178;  // ln(1 / sqrt(2 pi))

// log of a probability; -infinity for 0.
double lg(double p) { return p > 0.0 ? std::log(p) : NEG_INF; }

// Rows count from 0 but items from 1, as the lists ob and oo hold them.
int resp(const lcdata& d, int i, int j) { return d.y[static_cast<std::size_t>(j - 1) * d.ldy + i]; }
double xval(const lcdata& d, int i, int k) { return d.x[static_cast<std::size_t>(k - 1) * d.ldx + i]; }

}  // namespace

// The seed is carried from call to call, so successive calls continue one stream. The product
// stays below 2^53 (16807 x 2147483646 is about 3.6e13), so the double arithmetic is exact. A seed
// of 1 becomes 16807 and gives u = 0.0000078; a seed of 0 would stay 0.
void alfrnd(int n, double* u, double& seed) {
  for (int k = 0; k < n; ++k) {
    seed = std::fmod(16807.0 * seed, 2147483647.0);
    u[k] = seed * 4.656612873077393e-10;
  }
}

void lc_classify(lcdata& d, const int32_t* cats, int nitem, const int32_t* ccats, int ncont) {
  d.ob.clear();
  d.oo.clear();
  d.ok.clear();
  d.oc.clear();
  for (int j = 1; j <= nitem; ++j) {
    const int K = cats[j - 1];
    // Items beyond the first LC_MAXVAR of a kind are passed over without a message.
    if (K == 2 && d.nb() < LC_MAXVAR) d.ob.push_back(j);
    if (K >= 3 && K <= 9 && d.no() < LC_MAXVAR) {
      // Both lists grow together, so that ok[o] is the category count of item oo[o].
      d.oo.push_back(j);
      d.ok.push_back(K);
    }
  }
  for (int k = 1; k <= ncont; ++k)
    if (ccats[k - 1] > 10 && d.nc() < LC_MAXVAR) d.oc.push_back(k);
}

void lc_shape(const lcdata& d, int G, lcparams& par) {
  par.G = G;
  const auto g = static_cast<std::size_t>(G);
  par.eta.assign(g, 0.0);
  par.pi.assign(static_cast<std::size_t>(d.nb()) * g, 0.0);
  par.poff.assign(static_cast<std::size_t>(d.no()), 0);
  // Each ordinal item takes K x G consecutive places in p. With items of 3 and 4 categories and G
  // = 2, the offsets are 0 and 6 and p has 14 places.
  int off = 0, kmax = 1;
  for (int o = 0; o < d.no(); ++o) {
    par.poff[static_cast<std::size_t>(o)] = off;
    off += d.ok[static_cast<std::size_t>(o)] * G;
    kmax = std::max(kmax, d.ok[static_cast<std::size_t>(o)]);
  }
  par.p.assign(static_cast<std::size_t>(off), 0.0);
  par.mu.assign(static_cast<std::size_t>(d.nc()) * g, 0.0);
  par.var.assign(static_cast<std::size_t>(d.nc()), 0.0);
  par.h.assign(static_cast<std::size_t>(d.R) * g, 0.0);
  par.lp.assign(g, 0.0);
  // One place more than the largest category count, since the M-step indexes w by the category
  // itself, from 1.
  par.w.assign(static_cast<std::size_t>(kmax + 1), 0.0);
  par.L = par.prop = par.bad = 0.0;
}

void lc_start(const lcdata& d, lcparams& par, double& seed) {
  const int R = d.R, G = par.G;
  for (int g = 0; g < G; ++g) alfrnd(R, par.h.data() + static_cast<std::size_t>(R) * g, seed);
  // Unnormalised starts would give class proportions that do not sum to 1 in
  // the first M-step (and probabilities above 1).
  for (int i = 0; i < R; ++i) {
    double s = 0.0;
    for (int g = 0; g < G; ++g) s += par.h[i + static_cast<std::size_t>(R) * g];
    // A row whose draws are all 0 is left alone, which avoids 0 / 0.
    if (s > 0.0)
      for (int g = 0; g < G; ++g) par.h[i + static_cast<std::size_t>(R) * g] /= s;
  }
}

void lc_mstep(const lcdata& d, lcparams& par) {
  const int R = d.R, G = par.G, nb = d.nb(), nc = d.nc();
  auto H = [&](int i, int g) { return par.h[i + static_cast<std::size_t>(R) * g]; };
  double tot = 0.0;
  for (int g = 0; g < G; ++g) {
    double s = 0.0;
    for (int i = 0; i < R; ++i) s += H(i, g) * d.f[i];
    par.eta[g] = s / d.N;
    tot += par.eta[g];
  }
  // Takes out what keeps the proportions from summing to 1, such as rounding.
  if (tot > 0.0)
    for (int g = 0; g < G; ++g) par.eta[g] /= tot;

  for (int g = 0; g < G; ++g) {
    // Binary items: share of response 1 among the class's non-missing responses.
    for (int b = 0; b < nb; ++b) {
      const int j = d.ob[b];
      double one = 0.0, all = 0.0;
      for (int i = 0; i < R; ++i) {
        const int y = resp(d, i, j);
        if (y != 0 && y != 1) continue;
        const double wt = H(i, g) * d.f[i];
        all += wt;
        if (y == 1) one += wt;
      }
      // A class without weight on this item gets 0 instead of 0 / 0.
      par.pi[b + static_cast<std::size_t>(nb) * g] = all > 0.0 ? one / all : 0.0;
    }
    // Ordinal items: category shares among the class's non-missing responses,
    // through their running sums.
    for (int o = 0; o < d.no(); ++o) {
      const int j = d.oo[o], K = d.ok[o];
      double* w = par.w.data();
      std::fill(w, w + K + 1, 0.0);
      for (int i = 0; i < R; ++i) {
        const int y = resp(d, i, j);
        if (y < 1 || y > K) continue;
        w[y] += H(i, g) * d.f[i];
      }
      double all = 0.0;
      for (int k = 1; k <= K; ++k) all += w[k];
      double* p = par.p.data() + par.poff[o] + static_cast<std::size_t>(K) * g;
      // Weights 2, 3 and 5 give running sums 0.2, 0.5 and 1.0, and so probabilities 0.2, 0.3 and
      // 0.5.
      double run = 0.0, prev = 0.0;
      for (int k = 1; k <= K; ++k) {
        run += all > 0.0 ? w[k] / all : 0.0;
        p[k - 1] = run - prev;
        prev = run;
      }
    }
    // Continuous variables: class means.
    for (int k = 0; k < nc; ++k) {
      const int c = d.oc[k];
      double s = 0.0, sw = 0.0;
      for (int i = 0; i < R; ++i) {
        const double wt = H(i, g) * d.f[i];
        s += wt * xval(d, i, c);
        sw += wt;
      }
      par.mu[k + static_cast<std::size_t>(nc) * g] = sw > 0.0 ? s / sw : 0.0;
    }
  }
  // One variance per continuous variable, pooled over the classes.
  for (int k = 0; k < nc; ++k) {
    // Needs the means of all classes, so it runs after the class loop. The divisor is N, as in
    // maximum likelihood, not N - 1.
    const int c = d.oc[k];
    double s = 0.0;
    for (int g = 0; g < G; ++g) {
      const double m = par.mu[k + static_cast<std::size_t>(nc) * g];
      for (int i = 0; i < R; ++i) {
        const double e = xval(d, i, c) - m;
        s += H(i, g) * d.f[i] * e * e;
      }
    }
    par.var[k] = s / d.N;
  }
}

// Adds logs instead of multiplying: a proportion of 0.5 and a response probability of 0.8 give ln
// 0.4. A missing response adds nothing, which amounts to a factor of 1.
void lc_rowlog(const lcdata& d, const lcparams& par, int i, bool cont, double* lp) {
  const int G = par.G, nb = d.nb(), nc = d.nc();
  for (int g = 0; g < G; ++g) {
    double s = lg(par.eta[g]);
    for (int b = 0; b < nb; ++b) {
      const int y = resp(d, i, d.ob[b]);
      const double p = par.pi[b + static_cast<std::size_t>(nb) * g];
      if (y == 1)
        s += lg(p);
      else if (y == 0)
        s += lg(1.0 - p);
    }
    for (int o = 0; o < d.no(); ++o) {
      const int y = resp(d, i, d.oo[o]), K = d.ok[o];
      if (y < 1 || y > K) continue;
      s += lg(par.p[par.poff[o] + static_cast<std::size_t>(K) * g + (y - 1)]);
    }
    if (cont)
      for (int k = 0; k < nc; ++k) {
        const double v = par.var[k], e = xval(d, i, d.oc[k]) - par.mu[k + static_cast<std::size_t>(nc) * g];
        // A variance of 0 would divide by zero; the class gets probability zero instead.
        s += v > 0.0 ? LOG_1_SQRT_2PI - 0.5 * std::log(v) - e * e / (2.0 * v) : NEG_INF;
      }
    lp[g] = s;
  }
}

// Factors out the largest term, so that the exponentials cannot all underflow: for -1000 and -1001
// the sum is 1 + 0.368, and the result -999.687.
double lc_logsum(const double* lp, int G) {
  double m = NEG_INF;
  for (int g = 0; g < G; ++g) m = std::max(m, lp[g]);
  // With every term -infinity, lp[g] - m below would be NaN, so m itself is returned.
  if (!(m > NEG_INF) || !std::isfinite(m)) return m;
  double s = 0.0;
  for (int g = 0; g < G; ++g) s += std::exp(lp[g] - m);
  return m + std::log(s);
}

void lc_estep(const lcdata& d, lcparams& par) {
  const int R = d.R, G = par.G;
  double* lp = par.lp.data();
  par.L = 0.0;
  par.bad = 0.0;
  for (int i = 0; i < R; ++i) {
    lc_rowlog(d, par, i, true, lp);
    const double li = lc_logsum(lp, G);
    if (!std::isfinite(li)) {
      // Counted by frequency, so the caller can tell how much of the sample L leaves out.
      par.bad += d.f[i];
      continue;
    }
    par.L += d.f[i] * li;
    // Joint over marginal probability: joints of 0.3 and 0.1 give posteriors 0.75 and 0.25.
    for (int g = 0; g < G; ++g) par.h[i + static_cast<std::size_t>(R) * g] = std::exp(lp[g] - li);
  }
}

// Overwrites the scratch lp but leaves the parameters, posteriors and L alone. With N = 200, a
// pattern of probability 0.05 gets 10.
void lc_expected(const lcdata& d, lcparams& par, double* E) {
  double* lp = par.lp.data();
  for (int i = 0; i < d.R; ++i) {
    lc_rowlog(d, par, i, false, lp);
    const double li = lc_logsum(lp, par.G);
    E[i] = std::isfinite(li) ? d.N * std::exp(li) : 0.0;
  }
}

void lc_allocate(int R, int G, const double* h, int32_t* cls) {
  for (int i = 0; i < R; ++i) {
    int best = 1;
    double hb = h[i];
    for (int g = 2; g <= G; ++g) {
      const double v = h[i + static_cast<std::size_t>(R) * (g - 1)];
      // Posteriors 0.4, 0.4 and 0.2 give class 2, because an equal value replaces the earlier one.
      if (v >= hb) {
        hb = v;
        best = g;
      }
    }
    cls[i] = best;
  }
}

lcfit lc_fitstats(const lcdata& d, const lcparams& par, const double* E) {
  lcfit r;
  const int G = par.G;
  // The chi-square runs over the table of categorical response patterns: rows
  // with the same categorical responses (cases, when continuous variables are
  // present) are one cell, whose observed count is their summed frequency and
  // whose expected count E is the pattern's (the same on each such row).
  auto resp = [&](int i, int j) { return d.y[static_cast<std::size_t>(j - 1) * d.ldy + i]; };
  // Orders rows by their binary, then their ordinal responses. Codes are compared as they stand,
  // so a missing response counts as a value of its own.
  auto less = [&](int a, int b) {
    for (int j : d.ob)
      if (resp(a, j) != resp(b, j)) return resp(a, j) < resp(b, j);
    for (int j : d.oo)
      if (resp(a, j) != resp(b, j)) return resp(a, j) < resp(b, j);
    return false;
  };
  std::vector<int> rows(static_cast<std::size_t>(std::max(d.R, 0)));
  std::iota(rows.begin(), rows.end(), 0);
  std::stable_sort(rows.begin(), rows.end(), less);
  double sumE = 0.0;
  for (std::size_t a = 0; a < rows.size();) {
    std::size_t b = a;
    double f = 0.0;
    // The rows are sorted, so "not less" than the cell's first row means equal to it.
    for (; b < rows.size() && !less(rows[a], rows[b]); ++b) f += d.f[rows[b]];
    const double e = E[rows[a]];
    if (e > 0.0) {
      r.ll += f * std::log(e / d.N);
      r.x2 += (f - e) * (f - e) / e;
    }
    sumE += e;
    a = b;
  }
  // A cell with observed count 0 contributes (0 - e)^2 / e = e, so together these cells add the
  // part of N that sumE does not cover.
  r.x2 += d.N - sumE;  // the expected count of the patterns never observed
  // Free parameters: G - 1 proportions, G (K - 1) probabilities per item of
  // the model, G means per continuous variable and its shared variance. The
  // chi-square's df counts those of the categorical table only.
  long long per = 0;
  double cells = 1.0;
  // Keeps the product of category counts from overflowing without changing df: once cells reaches
  // N + 1, cells - 1 equals N, the other limit. For 3 binary items, N = 100 and G = 2, cells is 8,
  // ncat is 7 and df is 0.
  const double cap = d.N + 1.0;
  for (int b = 0; b < d.nb(); ++b) {
    per += 1;
    cells = std::min(cells * 2.0, cap);
  }
  for (int o = 0; o < d.no(); ++o) {
    per += d.ok[o] - 1;
    cells = std::min(cells * d.ok[o], cap);
  }
  const long long ncat = G * per + G - 1;
  r.npar = ncat + static_cast<long long>(G + 1) * d.nc();
  r.df = static_cast<long long>(std::min(cells - 1.0, d.N)) - ncat;
  r.aic = -2.0 * par.L + 2.0 * r.npar;
  r.bic = -2.0 * par.L + r.npar * std::log(d.N);
  return r;
}

// A rise of 0.01 after one of 0.02 gives r = 0.5 and 0.01 still to come. lc_em passes prev = 0 in
// its first iteration, so a rise there yields infinity and the loop goes on. The second test also
// keeps 1 - r above 0.
double lc_rise_left(double dL, double prev) {
  if (!(dL > 0.0)) return 0.0;
  if (!(prev > 0.0) || dL >= prev) return HUGE_VAL;
  const double r = dL / prev;
  return dL * r / (1.0 - r);
}

}  // namespace vt
