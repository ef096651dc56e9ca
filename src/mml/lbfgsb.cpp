// Whole-vector L-BFGS-B estimation of the marginal-maximum-likelihood model.
#include "mml/lbfgsb.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <utility>

#include "core/units.h"
#include "mml/graded_map.h"
#include "numeric/lbfgsb_run.h"
#include "mml/progress.h"
#include "mml/stop_verdict.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {
namespace {

const double LOW = f32(0.01);
const double HIGH = f32(0.99);
const double HSTEP = f32(1.0e-6);

int packed(int i, int j) { return i * (i - 1) / 2 + j; }

// Free parameter c of a vector (no map: the optimiser's own numbering).
double& at(double* v, int c) { return v[c - 1]; }
double at(const double* v, int c) { return v[c - 1]; }

// Largest order of the packed code triangle (468 codes hold 30 rows).
constexpr int MAXTRI = 30;

bool corr_map(const IrtModel& m) { return m.corrfc && m.NG == 1 && m.D > 1; }

// x from U for the packed code triangle of nd dimensions.
void factor_map(const IrtModel& m, const double* xs, double* x, int nd) {
  nd = std::min(nd, MAXTRI);
  auto U = [&](int i, int l) {
    const int c = m.corr_code(packed(i, l));
    return c > 0 ? at(xs, c) : 0.0;
  };
  double d[MAXTRI + 1];
  std::fill(d, d + nd + 1, 1.0);
  for (int i = 1; i <= nd; ++i)
    for (int l = 1; l < i; ++l) d[i] += U(i, l) * U(i, l);
  for (int i = 2; i <= nd; ++i)
    for (int j = 1; j < i; ++j) {
      const int c = m.corr_code(packed(i, j));
      if (c <= 0) continue;
      double r = U(i, j);
      for (int l = 1; l < j; ++l) r += U(j, l) * U(i, l);
      at(x, c) = r / std::sqrt(d[i] * d[j]);
    }
}

// gs(c) for the free factor entries: the chain rule through factor_map. The
// components of the entries are replaced, the others are left as they are.
void factor_grad(const IrtModel& m, const double* xs, const double* gx, double* gs, int nd) {
  nd = std::min(nd, MAXTRI);
  auto code = [&](int i, int l) { return m.corr_code(packed(i, l)); };
  auto U = [&](int i, int l) {
    if (l == i) return 1.0;
    if (l > i) return 0.0;
    const int c = code(i, l);
    return c > 0 ? at(xs, c) : 0.0;
  };
  double d[MAXTRI + 1];
  std::fill(d, d + nd + 1, 1.0);
  for (int i = 1; i <= nd; ++i)
    for (int l = 1; l < i; ++l) d[i] += U(i, l) * U(i, l);
  for (int k = 2; k <= nd; ++k)
    for (int l = 1; l < k; ++l)
      if (code(k, l) > 0) at(gs, code(k, l)) = 0.0;
  // For every free correlation r_ij (j < i) and every free entry U(k, l).
  for (int i = 2; i <= nd; ++i)
    for (int j = 1; j < i; ++j) {
      const int cij = code(i, j);
      if (cij <= 0) continue;
      double n = 0.0;
      for (int l = 1; l <= j; ++l) n += U(i, l) * U(j, l);
      const double s = std::sqrt(d[i] * d[j]);
      const double r = n / s;
      const double gr = at(gx, cij);
      for (int k = 2; k <= nd; ++k)
        for (int l = 1; l < k; ++l) {
          const int ckl = code(k, l);
          if (ckl <= 0 || (k != i && k != j)) continue;
          double dn = 0.0, dd = 0.0;
          if (k == i) {
            dn += U(j, l);  // U(j, l) is 0 past j and 1 at l = j
            dd += 2.0 * U(i, l) / d[i];
          }
          if (k == j) {
            dn += U(i, l);  // l < j here
            dd += 2.0 * U(j, l) / d[j];
          }
          at(gs, ckl) += gr * (dn / s - 0.5 * r * dd);
        }
    }
}

// Every item row of a graded item, group after group.
template <class F>
void each_graded_row(const IrtModel& m, F&& f) {
  for (int i = 1; i <= m.NI; ++i) {
    if (m.item_type(i) != ItemKind::graded) continue;
    for (int g = 1; g <= m.NG; ++g) f((g - 1) * m.NI + i);
  }
}

}  // namespace

void xtoxd(const IrtModel& m, const double* xs, double* x) {
  std::copy(xs, xs + m.npar, x);
  const model_codes cs{m};
  each_graded_row(m, [&](int r) { graded_sums(r, x, [&](int, int c) { return at(xs, c); }, cs); });
  if (corr_map(m)) factor_map(m, xs, x, m.D);
  if (m.mlevel == 1) factor_map(m, xs, x, m.mlnb);
}

void gxtogs(const IrtModel& m, const double* xs, const double* gx, double* gs,
            std::vector<std::pair<int, int>>& seen) {
  std::copy(gx, gx + m.npar, gs);
  // Graded thresholds: the entry of slot s collects the model derivatives of the
  // later slots of its unbroken run of free slots. Each (source, target) pair of
  // codes counts once, also when groups share codes. seen is the caller's list,
  // which keeps its storage from one evaluation to the next.
  seen.clear();
  const model_codes cs{m};
  each_graded_row(m, [&](int r) {
    graded_links(
        r,
        [&](int s, int t) {
          const std::pair<int, int> link{m.code(r, s), m.code(r, t)};
          if (std::find(seen.begin(), seen.end(), link) != seen.end()) return;
          seen.push_back(link);
          at(gs, link.first) += at(gx, link.second);
        },
        cs);
  });
  if (corr_map(m)) factor_grad(m, xs, gx, gs, m.D);
}

void mml_bounds(const IrtModel& m, std::vector<int>& nbd, std::vector<double>& l, std::vector<double>& u) {
  const int np = m.npar, NI = m.NI, C = m.C, NG = m.NG;
  nbd.assign(static_cast<std::size_t>(np), 0);
  l.assign(static_cast<std::size_t>(np), 0.0);
  u.assign(static_cast<std::size_t>(np), 0.0);
  auto lower = [&](int c) {
    if (c <= 0 || c > np) return;
    l[c - 1] = LOW;
    nbd[c - 1] = 1;
  };
  for (int g = 1; g <= NG; ++g)
    for (int i = 1; i <= NI; ++i)
      for (int s = 1; s <= C + 2; ++s) {
        const int c = m.code((g - 1) * NI + i, s);
        if (c <= 0 || c > np || nbd[c - 1] != 0) continue;
        if (s == 1) {
          l[c - 1] = LOW;
          u[c - 1] = HIGH;
          nbd[c - 1] = 2;
        } else if (s >= 4 && m.item_type(i) == ItemKind::graded) {
          lower(c);
        }
      }
  for (int g = 1; g <= std::min(NG, static_cast<int>(m.gsdcod.size())); ++g) lower(m.sd_code(g));
  if (m.mlevel == 1) {
    lower(m.mldvar);
    // The random-effect variances may come close to 0 (clusters that differ
    // little): their bound is that of a variance whose s.d. is LOW.
    for (int b = 1; b <= m.mlnb; ++b) {
      const int c = m.corr_code(packed(b, b));
      if (c <= 0 || c > np) continue;
      l[c - 1] = LOW * LOW;
      nbd[c - 1] = 1;
    }
  }
}

void mml_start(const mml_setup& su, double* xs, double* x) {
  const IrtModel& m = su.model;
  const int np = m.npar, NG = std::min(m.NG, static_cast<int>(m.gmncod.size()));
  for (int c = 1; c <= np; ++c) at(xs, c) = at(x, c) = su.opt.istats ? su.start(c) : 0.2;
  for (const int c : twolevel_codes(m)) at(xs, c) = at(x, c) = su.start(c);
  auto set = [&](int c, double v) {
    if (c > 0 && c <= np) at(xs, c) = at(x, c) = v;
  };
  for (int g = 2; g <= NG; ++g) {
    set(m.mean_code(g), 0.0);
    set(m.sd_code(g), 1.0);
  }
  // Graded thresholds: STATISTICS start values are model values (their increments
  // go to xs); default ones are increments of 0.2 (their running sums go to x).
  const model_codes cs{m};
  each_graded_row(m, [&](int r) {
    if (su.opt.istats)
      graded_increments(r, x, [&](int, int c, double d) { at(xs, c) = d; }, cs);
    else
      graded_sums(r, x, [&](int, int c) { return at(xs, c); }, cs);
  });
  if (m.mlevel == 1) {
    for (int b = 1; b <= m.mlnb; ++b)
      for (int s = 1; s <= m.mlnw; ++s) set(m.code(500 + b, s), 0.0);
    set(m.mldvar, 1.0);
    for (int b = 1; b <= m.mlnb; ++b) set(m.corr_code(packed(b, b)), 1.0);
  }
}

namespace {

// The objective in the optimiser's vector: x = xtoxd(xs), -log L and its
// gradient by x from the estimation's objective, the gradient taken on to xs
// (gxtogs; the two-level random-effect factor by forward quotients in xs).
class mapped_objective {
 public:
  mapped_objective(mml_objective& obj, double* x)
      : obj_(obj), m_(obj.model()), x_(x), gx_(static_cast<std::size_t>(std::max(m_.npar, 1))) {}

  // f and g at xs (xs is put back as it came after the quotients).
  void evaluate(std::vector<double>& xs, double& f, double* g) {
    const int np = m_.npar;
    xtoxd(m_, xs.data(), x_);
    if (lbfgsb_watcher) lbfgsb_watcher(xs.data(), x_, np);
    f = obj_.evaluate({x_, static_cast<std::size_t>(np)}, gx_.data());
    if (obj_.refused()) {
      refused = true;
      std::fill(g, g + np, 0.0);
      return;
    }
    gxtogs(m_, xs.data(), gx_.data(), g, links_);
    // Two-level random-effect factor: forward quotients in xs.
    if (m_.mlevel == 1 && m_.mlnb >= 2) {
      for (int b = 2; b <= m_.mlnb; ++b)
        for (int bp = 1; bp < b; ++bp) {
          const int c = m_.corr_code(packed(b, bp));
          if (c <= 0) continue;
          xs[c - 1] += HSTEP;
          xtoxd(m_, xs.data(), x_);
          double f1 = 0.0;
          girtfcn_ml(m_, wq_, x_, f1, obj_.IY(), obj_.DY());
          g[c - 1] = (f1 - f) / HSTEP;
          xs[c - 1] -= HSTEP;
        }
      xtoxd(m_, xs.data(), x_);
    }
  }
  bool refused = false;

 private:
  mml_objective& obj_;
  const IrtModel& m_;
  double* x_;
  std::vector<double> gx_;
  EvalContext wq_;                         // the quotients of the two-level random-effect factor
  std::vector<std::pair<int, int>> links_;  // scratch of gxtogs
};

// The minimisation itself from the optimiser vector xs, bounds and settings in
// run: evaluations, the "Iteration:" console lines (numbered from iter0 + 1),
// the model vector of the final iterate into x. iter counts this run's
// iterations, at most maxit.
lbfgsb_result minimise(mml_objective& obj, lbfgsb_run& run, std::vector<double>& xs, double* x, double* fout,
                       int& iter, int iter0, int maxit) {
  const IrtModel& model = obj.model();
  const int np = model.npar;
  lbfgsb_result res;
  std::vector<double> gs(static_cast<std::size_t>(np));

  // The caches of the multiple-group and multidimensional forms, sized by the model.
  const int Q = model.gridpts();
  switch (obj.shape_caches()) {
    case 1:
      draw("error: couldn't allocate memory for farray: " + std::to_string(Q));
      vt_stop();
    case 2:
      draw("error: couldn't allocate memory for garray: " + std::to_string(Q));
      vt_stop();
    default: break;
  }
  mapped_objective mapped(obj, x);

  double f = 0.0;
  iter = 0;
  if (np == 0) {
    // Nothing is free: the fit of the fixed model, without the optimiser.
    mapped.evaluate(xs, f, gs.data());
    res.end = mapped.refused ? lbfgsb_end::refused : lbfgsb_end::done;
    fout[0] = fout[1] = 2.0 * f;
    return res;
  }
  run.start();
  for (;;) {
    ++iter;
    run.step(xs.data(), f, gs.data());
    while (run.wants_fg()) {
      mapped.evaluate(xs, f, gs.data());
      if (mapped.refused) break;
      run.step(xs.data(), f, gs.data());
    }
    if (mapped.refused) break;
    progress_line(iter0 + iter, 2.0 * f);
    if (!run.new_x() || iter >= maxit) break;
    fout[0] = 2.0 * f;
  }
  res.task = run.task();
  if (mapped.refused) {
    res.end = lbfgsb_end::refused;
    fout[1] = 2.0 * f;
    return res;
  }
  if (run.failed()) res.end = lbfgsb_end::failed;
  // The estimates are those of the iterate the library returns (after a failed line
  // search it puts back the last accepted point, whose f it reports).
  xtoxd(model, xs.data(), x);
  fout[1] = 2.0 * f;

  return res;
}

// Settings of the optimiser for the model: a Ramsay-curve density moves far
// along flat directions (coefficients of 50 and more, traded against the
// items), where five correction pairs and the usual relative-reduction stop
// end the run several points of -2 log L short of the maximum.
lbfgsb_run run_for(const IrtModel& model) {
  if (model.bsord > 0) return lbfgsb_run(model.npar, RC_LBFGSB_PAIRS, RC_LBFGSB_FACTR);
  return lbfgsb_run(model.npar);
}

}  // namespace

lbfgsb_result lbfgsb(const mml_setup& s, mml_objective& obj, double* x, double* fout, int& iter) {
  const IrtModel& model = s.model;
  const int np = model.npar;
  lbfgsb_run run = run_for(model);
  mml_bounds(model, run.nbd, run.l, run.u);
  std::vector<double> xs(static_cast<std::size_t>(np));
  mml_start(s, xs.data(), x);
  lbfgsb_result res = minimise(obj, run, xs, x, fout, iter, 0, s.opt.itenor);
  if (res.end == lbfgsb_end::refused) return res;
  // The library also stops on a small relative change of -log L, which on a
  // flat ridge (a 3PL asymptote, a density coefficient) comes before the
  // gradient is small: the run goes on from its end with fresh curvature
  // pairs while that leaves a gradient the stop's verdict would refuse and
  // each restart still lowers -log L.
  for (int k = 0; k < LBFGSB_RESTARTS && np > 0 && iter < s.opt.itenor; ++k) {
    if (stop_relative_gradient(model, x, obj.IY(), obj.DY()) <= STOP_RELGRAD) break;
    const double before = fout[1];
    int more = 0;
    res = minimise(obj, run, xs, x, fout, more, iter, s.opt.itenor - iter);
    iter += more;
    if (res.end == lbfgsb_end::refused) return res;
    if (!(fout[1] < before)) break;
  }
  if (model.bsord > 0) {
    const int nq = model.NQ;
    std::vector<double> dens(static_cast<std::size_t>(nq)), z(dens.size()), zdens(dens.size());
    double mean = 0.0, sd = 1.0;
    rcurve(model, x, nq, model.XQ.data(), dens.data());
    rcnorm(nq, model.XQ.data(), dens.data(), mean, sd, z.data(), zdens.data());
    xdrcnorm(model, x, mean, sd);
  }
  draw("End of Estimation using General Optimier");
  return res;
}

lbfgsb_result lbfgsb(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY) {
  mml_objective obj(s, IY, DY);
  return lbfgsb(s, obj, x, fout, iter);
}

lbfgsb_result lbfgsb_from(const mml_setup& s, double* x, double* fout, int& iter, int iter0, int maxit,
                          const iymat& IY, const dymat& DY) {
  const IrtModel& model = s.model;
  lbfgsb_run run = run_for(model);
  mml_bounds(model, run.nbd, run.l, run.u);
  // The optimiser vector of x: graded thresholds as increments.
  std::vector<double> xs(x, x + model.npar);
  const model_codes cs{model};
  each_graded_row(model, [&](int r) {
    graded_increments(r, x, [&](int, int c, double d) { at(xs.data(), c) = d; }, cs);
  });
  mml_objective obj(s, IY, DY);
  return minimise(obj, run, xs, x, fout, iter, iter0, maxit);
}

}  // namespace vt
