// Two-level marginal likelihood and its item gradient.
//
// The trait of a case is theta = B0 + B1 x1 + ... + B(L-1) x(L-1) + sigma e with
// the level-1 covariates x of the case, each coefficient B(b) = G0 + G1 w1 + ... +
// G(M-1) w(M-1) + s(b+1) u(b) with the level-2 covariates w, random effects u with
// covariance matrix T and a level-1 residual e. The likelihood integrates over
// (u, e) by a product quadrature of L + 1 dimensions weighted with the normal
// density ratio of T (the random-effect scales s are read from T's diagonal codes).
//
// Algorithm: Gauss-Hermite-type product quadrature over the random effects
// (multilevel IRT, Fox and Glas 2001); the gradient by the posterior weights.
#include <algorithm>

#include "core/io.h"
#include "core/units.h"
#include "model/likelihood.h"
#include "numeric/matrix.h"
#include "model/likelihood_onfly.h"

namespace vt {
namespace {

using onfly::need;

// Value of a scale code: a code of 0 means 1 (not 0).
double scale_val(const IrtModel& m, int32_t c, const double* x) { return c == 0 ? 1.0 : m.val(c, x); }

double twolevel_sum(const IrtModel& m, EvalContext& w, const double* x, const iymat& IY,
                    const dymat& DY, double* g) {
  const twolevel_grid tg = twolevel_setup(m, w, x);
  auto theta_at = [&](int, const int* q, const double* cv, double* th) { th[0] = tg.theta(q, cv); };
  return onfly::pattern_block(m, w, x, IY, DY, w.W.data(), tg.nd, 0, 1, IY.rows, false, theta_at, g);
}

bool twolevel_ok(const IrtModel& m) {
  if (m.mlevel == 1) return true;
  draw("MODEL SPECIFICATION ERROR: NOT MULTI-LEVEL MODEL");
  return false;
}

}  // namespace

double twolevel_grid::theta(const int* q, const double* cv) const {
  double t = sigma * m->xq(q[L]);
  for (int b = 0; b < L; ++b) {
    double B = G[b][0] + s[b] * m->xq(q[b]);
    for (int k = 1; k < M; ++k) B += G[b][k] * cv[c0 + L - 1 + k - 1];
    t += b == 0 ? B : B * cv[c0 + b - 1];
  }
  return t;
}

twolevel_grid twolevel_setup(const IrtModel& m, EvalContext& w, const double* x) {
  twolevel_grid tg;
  const int L = m.mlnb, M = m.mlnw, NQ = m.NQ, nd = L + 1;
  int Q = 1;
  for (int d = 0; d < nd; ++d) Q *= NQ;
  tg.m = &m;
  tg.L = L;
  tg.M = M;
  tg.nd = nd;
  tg.Q = Q;
  tg.c0 = m.ncont;  // covariates follow the continuous columns
  // A coefficient without a random effect (no code on its diagonal of T) is a
  // fixed coefficient: its scale is 0 and its dimension of T is the identity, so
  // that T stays invertible and the node of that dimension has no effect.
  bool fixed_coef = false;
  for (int b = 1; b <= L; ++b) fixed_coef = fixed_coef || m.corr_code(b * (b + 1) / 2) == 0;
  if (!fixed_coef) {
    setcorr(m, x, L, w.corr);
  } else {
    for (int i = 1; i <= L; ++i)
      for (int j = 1; j <= i; ++j) {
        const int p = i * (i - 1) / 2 + j;
        const bool free_i = m.corr_code(i * (i + 1) / 2) != 0, free_j = m.corr_code(j * (j + 1) / 2) != 0;
        w.corr.RCORR(p) = (free_i && free_j) ? m.val(m.corr_code(p), x) : (i == j ? 1.0 : 0.0);
        w.corr.RINV(p) = w.corr.RCORR(p);
      }
    double work[MAXDIM + 1];
    int ier = 0;
    dpinv(L, w.corr.RINV.data(), work, 1.0e-12, w.corr.RDET, ier, 0, "CORRM", listing_writer());
  }
  double* W = need(w.W, Q);
  ratio_grid_weights(m, w.corr, nd, L, W);
  tg.sigma = scale_val(m, m.mldvar, x);
  for (int b = 1; b <= L; ++b) {
    const int32_t dc = m.corr_code(b * (b + 1) / 2);
    tg.s[b - 1] = dc == 0 && fixed_coef ? 0.0 : scale_val(m, dc, x);
    for (int k = 1; k <= M; ++k) tg.G[b - 1][k - 1] = m.val(m.code(500 + b, k), x);
  }
  return tg;
}

void girtfcn_ml(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY,
                const dymat& DY) {
  if (!twolevel_ok(m)) return;
  f = twolevel_sum(m, w, x, IY, DY, nullptr);
  if (m.debug > 1) lst("(/' 1 log likelihood=',F15.5)", f);
}

void girtgdn_ml(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
                const dymat& DY) {
  if (!twolevel_ok(m)) return;
  twolevel_sum(m, w, x, IY, DY, g);
}

}  // namespace vt
