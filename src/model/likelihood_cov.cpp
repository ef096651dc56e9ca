// Marginal likelihood and its gradient with the response functions computed at
// every use: person covariates over all groups (girtfcn / girtgdn, both at
// once girtfgn), the
// one-group correlated-factor form of the EM steps (girtfcnc / girtgdnc) and the
// one-group Ramsay-curve form (girtfcnrc / girtgdnrc).
//
// Algorithm: marginal maximum likelihood over a fixed quadrature grid (Bock and
// Aitkin 1981); the gradient by the posterior weights of each pattern at the nodes.
#include <algorithm>

#include "core/io.h"
#include "model/likelihood.h"
#include "model/likelihood_onfly.h"

namespace vt {
namespace {

using onfly::need;

// Sum over the groups g0..g1, each at its mean + s.d. * node; W the grid weights.
double group_forms(const IrtModel& m, EvalContext& w, const double* x, const iymat& IY,
                   const dymat& DY, const double* W, int g1, bool cov, double* g,
                   const density_derivs* dd = nullptr) {
  double f = 0.0;
  for (int gr = 1; gr <= g1; ++gr) {
    double mean, sd;
    group_scale(m, x, gr, mean, sd);
    int p0, np;
    group_block(m, IY, gr, p0, np);
    if (g1 == 1) {
      p0 = 1;
      np = IY.rows;
    }
    const int D = m.D;
    auto theta_at = [&](int, const int* iq, const double*, double* th) {
      for (int d = 0; d < D; ++d) th[d] = mean + sd * m.xq(iq[d]);
    };
    // Group 1 is the reference scale; a later group's free mean and s.d. are
    // differentiated with its items.
    int gpos[2] = {0, 0};
    if (gr > 1) {
      if (m.mean_code(gr) > 0) gpos[0] = m.mapped(m.mean_code(gr));
      if (m.sd_code(gr) > 0) gpos[1] = m.mapped(m.sd_code(gr));
    }
    // A free trait variance v of one group: its s.d. sqrt(v) is differentiated,
    // then d/dv = d/dsd / (2 sd) (the position gets nothing else).
    const int vcode = gr == 1 ? m.scaled_variance_code() : 0;
    if (vcode > 0) gpos[1] = m.mapped(vcode);
    f += onfly::pattern_block(m, w, x, IY, DY, W, D, (gr - 1) * m.NI, p0, np, cov, theta_at, g, gpos, dd, gr);
    if (vcode > 0 && g != nullptr) g[gpos[1] - 1] *= 0.5 / sd;
  }
  return f;
}

// Weights of the correlated one-group form: the node weights times the
// correlated-normal ratio, which is 1 in one dimension.
double* corr_weights(const IrtModel& m, EvalContext& w, const double* x) {
  const int Q = m.gridpts();
  double* W = need(w.W, Q);
  if (m.D > 1) setcorr(m, x, m.D, w.corr);
  ratio_grid_weights(m, w.corr, m.D, m.D > 1 ? m.D : 0, W);
  return W;
}

double* model_weights(const IrtModel& m, EvalContext& w, const double* x) {
  const int Q = m.gridpts();
  double* W = need(w.W, Q);
  grid_weights(m, w, x, W, Q);
  return W;
}

void debug_f(const IrtModel& m, const char* fmt, double f) {
  if (m.debug > 1) lst(fmt, f);
}

}  // namespace

void girtfcn(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY,
             const dymat& DY) {
  const double* W = model_weights(m, w, x);
  f = group_forms(m, w, x, IY, DY, W, m.NG, m.ncov > 0, nullptr);
}

void girtgdn(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
             const dymat& DY) {
  const double* W = model_weights(m, w, x);
  // The factor correlations or Ramsay-curve coefficients through the weights.
  weight_derivs(m, w, W, m.gridpts(), w.dd);
  group_forms(m, w, x, IY, DY, W, m.NG, m.ncov > 0, g, w.dd.pos.empty() ? nullptr : &w.dd);
}

void girtfgn(const IrtModel& m, EvalContext& w, const double* x, double& f, double* g, const iymat& IY,
             const dymat& DY) {
  std::fill(g, g + m.npar, 0.0);
  const double* W = model_weights(m, w, x);
  weight_derivs(m, w, W, m.gridpts(), w.dd);
  f = group_forms(m, w, x, IY, DY, W, m.NG, m.ncov > 0, g, w.dd.pos.empty() ? nullptr : &w.dd);
}

void girtfcnc(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY) {
  const dymat none;
  f = group_forms(m, w, x, IY, none, corr_weights(m, w, x), 1, false, nullptr);
  debug_f(m, "(/' 3 log likelihood=',F15.5)", f);
}

void girtgdnc(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY) {
  const dymat none;
  std::fill(g, g + m.npar, 0.0);
  group_forms(m, w, x, IY, none, corr_weights(m, w, x), 1, false, g);
}

void girtfcnrc(const IrtModel& m, EvalContext& w, const double* x, double& f, const iymat& IY) {
  const dymat none;
  f = group_forms(m, w, x, IY, none, model_weights(m, w, x), 1, false, nullptr);
  debug_f(m, "(/' 4 log likelihood=',F15.5)", f);
}

void girtgdnrc(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY) {
  const dymat none;
  std::fill(g, g + m.npar, 0.0);
  group_forms(m, w, x, IY, none, model_weights(m, w, x), 1, false, g);
}

}  // namespace vt
