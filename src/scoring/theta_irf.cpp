#include "scoring/theta_irf.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "model/irf.h"
#include "model/param.h"

namespace vt {
namespace {

constexpr int MAXK = 32;

// The item behind row j: categories, model type (binary families as 1).
struct Item {
  const IrtModel& m;
  int j, K, type, C, D;
};
Item item_at(const IrtModel& m, int j) {
  const int i = m.item_of(j);
  return Item{m, j, m.item_ncat(i), static_cast<int>(m.item_type(i)), m.C, m.D};
}
double sv(const Item& it, int s, const double* x) { return it.m.val(it.m.code(it.j, s), x); }

// Linear score of the item at theta.
double linear(const Item& it, const double* x, const double* th) {
  double t = 0.0;
  if (it.type == 3 || it.type == 5) {
    for (int d = 1; d <= it.D; ++d) t += th[d - 1];
  } else {
    for (int d = 1; d <= it.D; ++d) t += sv(it, slot_a(d, it.C), x) * th[d - 1];
  }
  return t;
}

// 1 / (1 + exp(-u)) without overflow.
double logistic(double u) {
  if (u >= 0.0) return 1.0 / (1.0 + std::exp(-u));
  const double e = std::exp(u);
  return e / (1.0 + e);
}

// Derivatives of a divide-by-total item: with w_h = dz_h/dt (w_1 = 0) and
// P_h = e_h / S, dP_r/dt = P_r (w_r - m1) and
// d2P_r/dt2 = P_r ((w_r - m1)^2 - (m2 - m1^2)), m1, m2 the P-weighted moments of w.
void dbt(const Item& it, const double* x, int r, double t, double& g, double& h) {
  double z[MAXK], w[MAXK];
  z[1] = 0.0;
  w[1] = 0.0;
  for (int c = 2; c <= it.K; ++c) {
    if (it.type == 2) {
      w[c] = c - 1;
      z[c] = (c - 1) * t - sv(it, slot_b(c, it.C), x);
    } else if (it.type == 3) {
      w[c] = c - 1;
      z[c] = (c - 1) * (t - sv(it, slot_s(2, it.C, it.D), x)) - sv(it, slot_b(c, it.C), x);
    } else {
      w[c] = sv(it, slot_s(c, it.C, it.D), x);
      z[c] = w[c] * t + sv(it, slot_b(c, it.C), x);
    }
  }
  double m = 0.0;
  for (int c = 2; c <= it.K; ++c) m = std::max(m, z[c]);
  double S = 0.0, m1 = 0.0, m2 = 0.0, e[MAXK];
  for (int c = 1; c <= it.K; ++c) {
    e[c] = std::exp(z[c] - m);
    S += e[c];
    m1 += w[c] * e[c];
    m2 += w[c] * w[c] * e[c];
  }
  m1 /= S;
  m2 /= S;
  const double P = e[r + 1] / S, dv = w[r + 1] - m1;
  g = P * dv;
  h = P * (dv * dv - (m2 - m1 * m1));
}

// Both derivatives by t of the probability of response r.
void derivs(const IrtModel& m, int j, const double* x, int r, const double* theta, double& g, double& h) {
  g = h = 0.0;
  const Item it = item_at(m, j);
  if (it.type < 1 || it.type > 5) return;
  const double t = linear(it, x, theta);
  switch (it.type) {
    case 1: {
      const double p = logistic(t - sv(it, slot_b(2, it.C), x)), one_c = 1.0 - sv(it, 1, x);
      g = one_c * p * (1.0 - p);
      h = one_c * p * (1.0 - p) * (1.0 - 2.0 * p);
      if (r == 0) {
        g = -g;
        h = -h;
      }
      return;
    }
    case 4: {
      // P_r = U(t - b_(r+2)) - U(t - b_(r+1)), U(u) = 1 / (1 + exp(u)); with
      // p = 1 / (1 + exp(-u)): U' = -p(1-p), U'' = p(1-p)(2p-1).
      if (r < it.K - 1) {
        const double p = logistic(t - sv(it, slot_b(r + 2, it.C), x));
        g -= p * (1.0 - p);
        h += p * (1.0 - p) * (2.0 * p - 1.0);
      }
      if (r >= 1) {
        const double p = logistic(t - sv(it, slot_b(r + 1, it.C), x));
        g += p * (1.0 - p);
        h -= p * (1.0 - p) * (2.0 * p - 1.0);
      }
      return;
    }
    default:
      dbt(it, x, r, t, g, h);
  }
}

}  // namespace

double pgradab_t(const IrtModel& m, int j, const double* x, int r, const double* theta) {
  double g, h;
  derivs(m, j, x, r, theta, g, h);
  return g;
}

double phessab_t(const IrtModel& m, int j, const double* x, int r, const double* theta) {
  double g, h;
  derivs(m, j, x, r, theta, g, h);
  return h;
}

void getalphaab(const IrtModel& m, colmat<double>& ALPHA, const double* x) {
  const int NI = m.NI, NG = m.NG, D = m.D, C = m.C;
  ALPHA.resize(NG * NI, D);
  for (int g = 1; g <= NG; ++g)
    for (int i = 1; i <= NI; ++i) {
      const int j = (g - 1) * NI + i;
      const ItemType t = m.item_type(i);
      const bool sloped = t == ItemType::logistic || t == ItemType::partial_credit || t == ItemType::graded;
      for (int d = 1; d <= D; ++d) ALPHA(j, d) = sloped ? m.val(m.code(j, slot_a(d, C)), x) : 1.0;
    }
}

std::vector<int32_t> pattern_groups(const IrtModel& m, int32_t NP) {
  std::vector<int32_t> grp(static_cast<std::size_t>(std::max(NP, 0)), 1);
  if (m.NG <= 1) return grp;
  int g = 1, bound = m.npat_of(1);
  for (int p = 1; p <= NP; ++p) {
    while (p > bound && g < m.NG) bound += m.npat_of(++g);
    grp[p - 1] = g;
  }
  return grp;
}

double alpha(const double* x, const double* F, const int32_t* IPAT, int j, int s) {
  const int32_t c = IPAT[static_cast<std::size_t>(s - 1) * MAXROW + (j - 1)];
  if (c > 0) return x[c - 1];
  if (c == -1) return 1.0;
  if (c == 0) return 0.0;
  return F[-c - 2];
}

void pscores(const IrtModel& m, const iymat& IY, const double* x, const colmat<double>& THETA,
             std::vector<double>& OBS, std::vector<double>& EXP) {
  const int NI = m.NI, NP = IY.rows, D = m.D;
  OBS.assign(static_cast<std::size_t>(NP), 0.0);
  EXP.assign(static_cast<std::size_t>(NP), 0.0);
  const auto grp = pattern_groups(m, NP);
  double th[MAXDIM];
  for (int p = 1; p <= NP; ++p) {
    for (int d = 1; d <= D; ++d) th[d - 1] = THETA(p, d);
    const int off = (grp[p - 1] - 1) * NI;
    double o = 0.0, e = 0.0;
    for (int i = 1; i <= NI; ++i) {
      const int y = IY(p, i);
      if (y >= 998) continue;  // a missing response counts in neither score
      o += y;
      for (int k = 1; k < m.item_ncat(i); ++k) e += k * pfuncaq(m, off + i, x, k, th);
    }
    OBS[p - 1] = o;
    EXP[p - 1] = e;
  }
}

}  // namespace vt
