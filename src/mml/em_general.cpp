// EM estimation for dimensions, correlated factors, Ramsay curve and covariates.
//
// Algorithm: marginal maximum likelihood by EM over a fixed quadrature grid (Bock
// and Aitkin 1981), with M-steps for the factor correlations and the spline
// coefficients of the latent density (a Ramsay curve). The spline step is a
// generalised EM step (Dempster, Laird and Rubin 1977: it raises the
// likelihood without maximising it), and a Ramsay-curve run ends with
// whole-vector L-BFGS-B steps (Byrd, Lu, Nocedal and Zhu 1995).
#include "mml/em_general.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <cmath>
#include <new>
#include <string>

#include "core/parallel.h"
#include "core/units.h"
#include "data/case_matrix.h"
#include "mml/lbfgsb.h"
#include "model/irf.h"
#include "model/quadwalk.h"
#include "numeric/matrix.h"
#include "numeric/node_kernels.h"

namespace vt {
namespace {

constexpr double HDIFF = f32(1.0e-6);  // difference step of the structural M-steps

// Lower Cholesky factor L (column-major, D x D) of the symmetric A; true when A is
// positive definite.
bool chol(const std::vector<double>& A, int D, std::vector<double>& L) {
  L.assign(static_cast<std::size_t>(D) * D, 0.0);
  int nullty = 0, ifault = 0;
  cholesky(A.data(), D, L.data(), nullty, ifault);
  if (ifault != 0 || nullty != 0) return false;
  for (int d = 0; d < D; ++d) {
    const double v = L[static_cast<std::size_t>(d) * D + d];
    if (!(v > 0.0) || !std::isfinite(v)) return false;
  }
  return true;
}

// The smallest variance of one trait given the others under the positive
// definite correlation matrix R (D x D): 1 / the largest diagonal entry of R^-1
// (0 when R is not positive definite). Column j of L^-1 solves L z = e_j, and
// (R^-1)_jj = z'z.
double least_conditional_variance(const std::vector<double>& R, int D) {
  std::vector<double> L;
  if (!chol(R, D, L)) return 0.0;
  double worst = 0.0;
  std::vector<double> z(static_cast<std::size_t>(D));
  for (int j = 0; j < D; ++j) {
    double zz = 0.0;
    for (int r = 0; r < D; ++r) {
      double v = r == j ? 1.0 : 0.0;
      for (int k = 0; k < r; ++k) v -= L[static_cast<std::size_t>(k) * D + r] * z[static_cast<std::size_t>(k)];
      z[static_cast<std::size_t>(r)] = v / L[static_cast<std::size_t>(r) * D + r];
      zz += z[static_cast<std::size_t>(r)] * z[static_cast<std::size_t>(r)];
    }
    worst = std::max(worst, zz);
  }
  return worst > 0.0 ? 1.0 / worst : 0.0;
}

// Allocation of a working array of the call; a shortfall stops the run with the
// console line naming the array and its points.
template <class F>
void allocate(F&& f, const char* what, int Q) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    draw(std::string("error: couldn't allocate memory for ") + what + ": " + std::to_string(Q));
    vt_stop();
  }
}

// The covariate values of pattern p that the response functions read (after the
// model's continuous columns), copied into cv; nullptr when there are none.
const double* cov_values(const IrtModel& m, const dymat& DY, int p, double* cv) {
  if (DY.cols <= m.ncont) return nullptr;
  for (int c = m.ncont + 1; c <= DY.cols; ++c) cv[c - m.ncont - 1] = DY(p, c);
  return cv;
}
constexpr int MAXCV = 64;

bool answered(const IrtModel& m, int j, int y) { return y >= 0 && y < MISSING_AT && y < m.item_ncat(m.item_of(j)); }

}  // namespace

// ---------------------------------------------------------------- correlations

void em_corrmap::build(const IrtModel& m) {
  D = std::clamp(m.D, 0, MAXDIM);
  n = 0;
  M.fill(0);
  code.clear();
  row.clear();
  col.clear();
  for (int i = 2; i <= D; ++i)
    for (int j = 1; j < i; ++j) {
      const int c = m.corr_code(corr_position(i, j));
      if (c <= 0) continue;
      M[static_cast<std::size_t>((i - 1) * D + (j - 1))] = ++n;
      code.push_back(c);
      row.push_back(i);
      col.push_back(j);
    }
  all_free = n > 0 && n == D * (D - 1) / 2;
  dom = param_domain(m);
  xs.assign(static_cast<std::size_t>(std::max(m.npar, 1)), 0.0);
}

bool em_corr_matrix(const IrtModel& m, const double* x, std::vector<double>& R) {
  const int D = m.D;
  R.assign(static_cast<std::size_t>(D) * D, 0.0);
  for (int i = 1; i <= D; ++i)
    for (int j = 1; j <= i; ++j) {
      const int c = m.corr_code(corr_position(i, j));
      const double v = c > 0 ? x[c - 1] : m.val(c, x);
      R[static_cast<std::size_t>((j - 1) * D + (i - 1))] = R[static_cast<std::size_t>((i - 1) * D + (j - 1))] = v;
    }
  std::vector<double> L;
  return chol(R, D, L);
}

bool em_corrmap::pack(const IrtModel& m, const double* x, double* X) const {
  std::vector<double> R;
  if (!em_corr_matrix(m, x, R) || !dom.factor_entries(x, xs.data())) return false;
  for (int e = 0; e < n; ++e) X[e] = xs[static_cast<std::size_t>(code[static_cast<std::size_t>(e)] - 1)];
  return true;
}

void em_corrmap::map(const double* X, double* x) const {
  for (int e = 0; e < n; ++e) xs[static_cast<std::size_t>(code[static_cast<std::size_t>(e)] - 1)] = X[e];
  dom.correlations_of(xs.data(), x);
}

// ---------------------------------------------------------------- start, refusals

void em_general_start(const IrtModel& m, double* x) {
  em_corrmap cm;
  cm.build(m);
  if (cm.n == 0 || cm.all_free) return;
  std::vector<double> R;
  for (int t = 0; t < 60 && !em_corr_matrix(m, x, R); ++t)
    for (int c : cm.code) x[c - 1] *= 0.5;
}

em_refusal em_general_refusal(const IrtModel& m) {
  if (m.bsord != 0 && m.D > 1)
    return {"Ramsay Curve Method supports one latent dimension only!",
            " *** ERROR *** A RAMSAY-CURVE LATENT DENSITY NEEDS ONE LATENT DIMENSION; THE EM ESTIMATED NOTHING"};
  if (m.bsord != 0 && !rcdegree_ok(m))
    return {"Error! BSP should be 2 or 3.",
            " *** ERROR *** THE RAMSAY-CURVE DEGREE MUST BE 2 OR 3; THE EM ESTIMATED NOTHING"};
  if (m.mlevel == 1)
    return {"EM method does not support a two-level model!",
            " *** ERROR *** THE EM METHOD CANNOT ESTIMATE A TWO-LEVEL MODEL; NOTHING WAS ESTIMATED"};
  const int D = std::clamp(m.D, 0, MAXDIM);
  for (int i = 1; i <= D; ++i)
    for (int j = 1; j <= i; ++j) {
      if (m.corr_code(corr_position(i, j)) <= 0) continue;
      if (i == j)
        return {"EM method does not estimate factor variances!",
                " *** ERROR *** A FREE FACTOR VARIANCE CANNOT BE ESTIMATED BY THE EM METHOD; NOTHING WAS ESTIMATED"};
      if (!m.correlated())
        return {"EM method does not estimate correlations of uncorrelated factors!",
                " *** ERROR *** A FREE FACTOR CORRELATION NEEDS CORRELATED FACTORS (VARIANCES MO=FU);"
                " NOTHING WAS ESTIMATED"};
    }
  return {};
}

std::vector<int> em_person_cov_codes(const IrtModel& m) {
  std::vector<int> c;
  for (int k = 1; k <= std::min(m.nscov, 10); ++k) {
    const int v = m.scovcd[static_cast<std::size_t>(k - 1)];
    if (v > 0 && std::find(c.begin(), c.end(), v) == c.end()) c.push_back(v);
  }
  return c;
}

// ---------------------------------------------------------------- covariates

void em_pack_cov(const IrtModel& m, int j, const double* x, em_item& it, double* X) {
  em_pack(m, j, x, it, X);
  const int B = 2 * m.C + m.D + 3;
  auto add = [&](int pos, int c) {
    if (c <= 0 || pos > EM_MAXPOS || it.n >= EM_MAXPOS) return;
    it.pos[static_cast<std::size_t>(it.n)] = pos;
    it.code[static_cast<std::size_t>(it.n)] = c;
    X[it.n] = x[c - 1];
    it.map[static_cast<std::size_t>(pos)] = ++it.n;
  };
  for (int k = 1; k <= std::min(m.nicov, 10); ++k) add(B + k, m.icov_code(j, k));
  if (m.ngcov >= 1)
    for (int v = 1; v <= 10; ++v) add(B + m.nicov + m.nscov + v, m.gcov_code(v, j));
}

void em_cov_estep(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY,
                  const double* w, double* v, double* logS) {
  const int Q = m.gridpts(), D = m.D, NI = m.NI;
  std::vector<double> scratch;
  em_posteriors(
      IY.rows, Q, w, scratch,
      [&](int p, double* lp) {
        double cv[MAXCV];
        const double* cvp = cov_values(m, DY, p, cv);
        int iq[MAXDIM + 1];
        for (int k = 1; k <= Q; ++k) {
          qwalk(k, iq, D, m.NQ);
          double s = 0.0;
          for (int j = 1; j <= NI; ++j) {
            const int y = IY(p, j);
            if (answered(m, j, y)) s += std::log(std::max(pfuncsc(m, j, x, y, cvp, iq), EM_EFLOOR));
          }
          lp[k - 1] = s;
        }
      },
      [&](int p, int, const double* vp, double ls) {
        std::copy(vp, vp + Q, v + static_cast<std::size_t>(p - 1) * Q);
        if (logS) logS[p - 1] = ls;
      });
}

namespace {

// The covariate item objective over the patterns p0..p1 into f and G (n values).
double cov_item_block(const IrtModel& m, const em_item& it, const double* x, const iymat& IY,
                      const dymat& DY, const double* w, const double* v, int p0, int p1, double* G) {
  const int Q = m.gridpts(), D = m.D, NI = m.NI, j = it.j, n = it.n;
  double f = 0.0, cv[MAXCV];
  int iq[MAXDIM + 1];
  for (int p = p0; p <= p1; ++p) {
    const int y = IY(p, j);
    const double freq = IY(p, NI + 1);
    if (!answered(m, j, y) || freq == 0.0) continue;  // a missing response adds nothing
    const double* cvp = cov_values(m, DY, p, cv);
    const double* vp = v + static_cast<std::size_t>(p - 1) * Q;
    for (int k = 1; k <= Q; ++k) {
      const double wt = freq * w[k - 1] * vp[k - 1];
      if (wt == 0.0) continue;
      qwalk(k, iq, D, m.NQ);
      const double P = pfuncsc(m, j, x, y, cvp, iq);
      f -= wt * std::log(P);
      const double q = wt / P;
      for (int e = 0; e < n; ++e) G[e] -= q * pgradsc(m, j, it.pos[static_cast<std::size_t>(e)], x, y, cvp, iq);
    }
  }
  return f;
}

}  // namespace

double em_cov_item_objective(const IrtModel& m, const em_item& it, const double* X, double* G,
                             double* x, const iymat& IY, const dymat& DY, const double* w,
                             const double* v) {
  em_unpack(it, X, x);
  const int n = it.n, NP = IY.rows, nb = block_count(NP, EM_PBLOCK);
  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  std::vector<double> part(stride * static_cast<std::size_t>(std::max(nb, 1)), 0.0);
  run_blocks(nb, [&](int b, int) {
    double* pb = part.data() + stride * b;
    pb[n] = cov_item_block(m, it, x, IY, DY, w, v, b * EM_PBLOCK + 1, std::min(NP, (b + 1) * EM_PBLOCK), pb);
  });
  std::fill(G, G + n, 0.0);
  double f = 0.0;
  for (int b = 0; b < nb; ++b) {
    const double* pb = part.data() + stride * b;
    for (int e = 0; e < n; ++e) G[e] += pb[e];
    f += pb[n];
  }
  em_chain(it, G);
  return f;
}

void em_cov_cells::build(const IrtModel& m, int j, const iymat& IYp, const dymat& DYp, const double* vp, int Q) {
  const int NI = m.NI, nc = DYp.cols;
  order.clear();
  for (int p = 1; p <= IYp.rows; ++p)
    if (answered(m, j, IYp(p, j)) && IYp(p, NI + 1) != 0) order.push_back(p);
  // Patterns ordered by response, then covariate values, then number.
  auto less = [&](int a, int b) {
    if (IYp(a, j) != IYp(b, j)) return IYp(a, j) < IYp(b, j);
    for (int c = 1; c <= nc; ++c)
      if (DYp(a, c) != DYp(b, c)) return DYp(a, c) < DYp(b, c);
    return a < b;
  };
  std::sort(order.begin(), order.end(), less);
  auto same = [&](int a, int b) {
    if (IYp(a, j) != IYp(b, j)) return false;
    for (int c = 1; c <= nc; ++c)
      if (DYp(a, c) != DYp(b, c)) return false;
    return true;
  };
  int n = 0;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (i == 0 || !same(order[i - 1], order[i])) ++n;
  IY.resize(n, NI + 1);
  DY.resize(n, nc);
  v.assign(static_cast<std::size_t>(n) * Q, 0.0);
  int g = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int p = order[i];
    if (i == 0 || !same(order[i - 1], p)) {
      ++g;
      for (int c = 1; c <= NI; ++c) IY(g, c) = MISSING_RESPONSE;
      IY(g, j) = IYp(p, j);
      IY(g, NI + 1) = 1;
      for (int c = 1; c <= nc; ++c) DY(g, c) = DYp(p, c);
    }
    const double f = IYp(p, NI + 1);
    const double* src = vp + static_cast<std::size_t>(p - 1) * Q;
    double* dst = v.data() + static_cast<std::size_t>(g - 1) * Q;
    for (int k = 0; k < Q; ++k) dst[k] += f * src[k];
  }
}

// ---------------------------------------------------------------- the estimator

namespace {

// Iterations of the spline M-step in one cycle. Maximising over the density
// with the items of an early cycle drives the coefficients to where the
// density vanishes at some nodes; the likelihood is flat there (its gradient
// exponentially small) and no later step leaves. A few iterations a cycle raise
// the likelihood without maximising it (a generalised EM step), so the density
// moves with the items.
constexpr int RC_MSTEP_ITERATIONS = 10;

// One L-BFGS-B minimisation of -log L (or of an M-step's objective) over n
// structural entries X (factr 1e7, no bounds, at most maxit iterations), the
// item parameters held; to_x(X) writes the entries into x, fx(x) gives the
// objective (or +inf where the entries are not admissible). The gradient is
// taken by forward differences. An inadmissible point gets a value far above the
// start, so the line search steps back; x ends at the returned iterate.
template <class ToX, class Fx>
void structural_mstep(int n, double* X, ToX&& to_x, Fx&& fx, int maxit = INT_MAX) {
  lbfgsb_run run(n, 5, EM_FACTR, 1.0e-5);
  to_x(X);
  const double f_start = fx();
  if (!std::isfinite(f_start)) return;
  const double wall = f_start + 1.0e4 * (1.0 + std::fabs(f_start));
  std::vector<double> G(static_cast<std::size_t>(n));
  double f = 0.0;
  auto eval = [&](const double* Xv, double& fv, double* Gv) {
    std::copy(Xv, Xv + n, X);
    to_x(X);
    fv = fx();
    if (!std::isfinite(fv)) {
      fv = wall;
      std::fill(Gv, Gv + n, 0.0);
      return;
    }
    for (int e = 0; e < n; ++e) {
      const double keep = X[e];
      X[e] = keep + HDIFF;
      to_x(X);
      double f1 = fx();
      if (std::isfinite(f1)) {
        Gv[e] = (f1 - fv) / HDIFF;
      } else {  // the forward point is not admissible: the backward quotient
        X[e] = keep - HDIFF;
        to_x(X);
        f1 = fx();
        Gv[e] = std::isfinite(f1) ? (fv - f1) / HDIFF : 0.0;
      }
      X[e] = keep;
    }
    to_x(X);
  };
  std::vector<double> Xw(X, X + n);
  lbfgsb_minimize(run, Xw.data(), f, G.data(), maxit, eval);
  std::copy(Xw.begin(), Xw.end(), X);
  to_x(X);
}

}  // namespace

namespace {

// One run of the EM: its working data, which the cycles reuse, and its steps.
struct em_general_run {
  const mml_setup& s;
  const IrtModel& m;
  double* const x;
  const iymat& IY;
  const dymat& DY;
  const int np, NI, D, C, NP;
  const bool cov;
  const int Q;

  em_conv conv;
  EvalContext ctx;
  std::vector<int> iqs;
  std::vector<double> w, Wt, work;
  pcache P, r;
  gcache garray;
  em_patterns pat;
  em_corrmap cm;
  bool corr_step = false;
  // The least conditional variance of the traits the grid resolves.
  double unresolved_var = 0.0;
  std::vector<int> knots;
  bool structural = false;
  // The posterior rows of the patterns: Q values each with covariates, else rows
  // of the padded width of the node loops. Every row is written before it is
  // read, so the rows are not cleared first.
  std::unique_ptr<double[]> v;
  std::vector<double> logS, sums, counts_k;
  std::size_t vs = 0;
  std::vector<int> person;
  em_mstep ms{EM_FACTR, MstepMethod::lbfgsb};
  std::vector<em_mstep> lanes;
  em_cov_cells cells;
  em_points pts{};
  em_conv::objective fobj;
  em_conv::gradient grad;
  // With the likelihood criterion and one group of the cached form, -log L after a
  // cycle comes from the E-step of the next one, run at once: it sums the same
  // products with the same weights, so the patterns are passed once a cycle.
  bool ahead = false;

  em_general_run(const mml_setup& su, double* xv, int& iter, const iymat& iy, const dymat& dy);
  double structural_f();
  void node_counts();
  double density_q();
  double estep();
  void item_steps(bool& counts);
  void correlation_step();
  void density_step();
  void structural_steps();
};

em_general_run::em_general_run(const mml_setup& su, double* xv, int& iter, const iymat& iy, const dymat& dy)
    : s(su), m(su.model), x(xv), IY(iy), DY(dy), np(m.npar), NI(m.NI), D(m.D), C(m.C), NP(iy.rows),
      cov(m.ncov > 0), Q(m.gridpts()) {
  conv.start(s.opt, x, np);
  iter = 0;
  em_general_start(m, x);

  iqs.resize(static_cast<std::size_t>(Q) * D);
  for (int k = 1; k <= Q; ++k) qwalk(k, iqs.data() + static_cast<std::size_t>(k - 1) * D, D, m.NQ);
  w.resize(static_cast<std::size_t>(Q));
  Wt.resize(w.size());
  if (!cov) {
    allocate([&] { P.shape(NI, C, Q); r.shape(NI, C, Q); }, "farray", Q);
    pat.build(m, IY, NI, C, Q);
  }
  cm.build(m);
  corr_step = cm.n > 0 && m.correlated();
  const double spacing = m.NQ > 1 ? (m.xq(m.NQ) - m.xq(1)) / (m.NQ - 1) : 1.0;
  unresolved_var = 0.01 * spacing * spacing;
  if (m.bsord > 0 && D == 1)
    for (int k = 1; k <= std::min(m.nknot, static_cast<int>(m.knots.size())); ++k)
      if (m.knots[static_cast<std::size_t>(k - 1)] > 0) knots.push_back(m.knots[static_cast<std::size_t>(k - 1)]);
  structural = corr_step || !knots.empty();
  vs = cov ? static_cast<std::size_t>(Q) : static_cast<std::size_t>(pat.stride);
  if (cov || structural)
    allocate(
        [&] {
          v.reset(new double[static_cast<std::size_t>(NP) * vs]);
          logS.resize(static_cast<std::size_t>(NP));
          sums.resize(static_cast<std::size_t>(NP));
          if (corr_step) counts_k.resize(static_cast<std::size_t>(Q));
        },
        "the posterior weights", Q);
  if (cov) person = em_person_cov_codes(m);
  pts = em_points{Q, D, w.data(), iqs.data(), nullptr, &m};

  // -log L and its gradient at a model vector, for the convergence test.
  fobj = [this](const double* xv) {
    double F = 0.0;
    if (!cov) makefarray(m, xv, P);
    girtfcnall(m, ctx, xv, F, IY, DY, P);
    return F;
  };
  grad = [this](const double* xv, double* g) {
    if (!cov) {
      makefarray(m, xv, P);
      makegarray(m, xv, garray, &P);
    }
    girtgdnall(m, ctx, xv, g, IY, DY, P, garray);
    for (int c : person) g[c - 1] = 0.0;  // coefficients no M-step moves
  };

  ahead = !cov && conv.type == CriterionType::loglik_change && m.NG == 1 && select_likform(m) == likform::multi;
  for (int j = 1; j <= NI; ++j) ahead = ahead && m.row_active(j);
}

// -log L at the structural values of x from the posteriors of this cycle's item
// values: -sum_p freq_p (log S_p + log sum_k W(k) v(p, k)), with the grid weights
// of the likelihood (correlated weights keep the uncorrelated grid's total).
// The sums over the points run on the node loops, in fixed blocks of rows on
// all threads (each row's sum is the same on any number of threads); the
// patterns' terms are added in pattern order.
double em_general_run::structural_f() {
  grid_weights(m, ctx, x, Wt.data(), Q);
  const NodeKernels& K = node_kernels();
  run_blocks(block_count(NP, EM_PBLOCK), [&](int b, int) {
    const int p0 = b * EM_PBLOCK, n = std::min(NP - p0, EM_PBLOCK);
    K.sum_rows(sums.data() + p0, v.get() + static_cast<std::size_t>(p0) * vs, vs, n, Wt.data(), Q,
               static_cast<int>(vs));
  });
  double f = 0.0;
  for (int p = 1; p <= NP; ++p) {
    const double freq = IY(p, NI + 1);
    if (freq == 0.0) continue;
    f -= freq * (logS[static_cast<std::size_t>(p - 1)] + std::log(sums[static_cast<std::size_t>(p - 1)]));
  }
  return std::isnan(f) ? HUGE_VAL : f;
}

// The expected counts of the grid points under the posteriors at x (the
// pattern rows of this cycle's item values, the weights of x's correlations):
// counts_k[k] = W(k) sum_p freq_p v(p, k) / sum_l W(l) v(p, l). Each point's
// sum runs over the patterns in order, in fixed blocks of points on all
// threads.
void em_general_run::node_counts() {
  structural_f();  // Wt and the pattern sums at x
  run_blocks(block_count(Q, EM_PBLOCK), [&](int b, int) {
    const int k0 = b * EM_PBLOCK, k1 = std::min(Q, k0 + EM_PBLOCK);
    for (int k = k0; k < k1; ++k) counts_k[static_cast<std::size_t>(k)] = 0.0;
    for (int p = 1; p <= NP; ++p) {
      const double freq = IY(p, NI + 1), S = sums[static_cast<std::size_t>(p - 1)];
      if (freq == 0.0 || !(S > 0.0)) continue;
      const double c = freq / S;
      const double* row = v.get() + static_cast<std::size_t>(p - 1) * vs;
      for (int k = k0; k < k1; ++k) counts_k[static_cast<std::size_t>(k)] += c * row[k];
    }
    for (int k = k0; k < k1; ++k) counts_k[static_cast<std::size_t>(k)] *= Wt[static_cast<std::size_t>(k)];
  });
}

// Minus the expected complete-data log-likelihood of the trait density at the
// correlations of x: -sum_k counts_k[k] log W(k) (the weights normalised as the
// likelihood's). A point with expected cases and no weight makes it infinite,
// so the step never reaches a singular matrix.
double em_general_run::density_q() {
  grid_weights(m, ctx, x, Wt.data(), Q);
  double f = 0.0;
  for (int k = 0; k < Q; ++k) {
    const double n = counts_k[static_cast<std::size_t>(k)];
    if (n == 0.0) continue;
    const double wk = Wt[static_cast<std::size_t>(k)];
    if (!(wk > 0.0)) return HUGE_VAL;
    f -= n * std::log(wk);
  }
  return std::isfinite(f) ? f : HUGE_VAL;
}

// E-step of the cached form at x: the grid weights, the probabilities and the
// counts; returns -log L at x.
double em_general_run::estep() {
  grid_weights(m, ctx, x, w.data(), Q);
  makefarray(m, x, P);
  return em_estep(pat, P, NI, w.data(), r, work);
}

// The E-step and the item M-steps of a cycle (counts: w, P and r hold the
// weights, probabilities and counts at x already; cleared).
void em_general_run::item_steps(bool& counts) {
  if (!cov) {
    if (!counts) estep();
    counts = false;
    em_item_msteps(NI, x, pts, r, lanes, EM_FACTR, MstepMethod::lbfgsb);
    return;
  }
  grid_weights(m, ctx, x, w.data(), Q);
  em_cov_estep(m, x, IY, DY, w.data(), v.get());
  for (int j = 1; j <= NI; ++j) {
    em_pack_cov(m, j, x, ms.it, ms.X.data());
    if (ms.it.n == 0) continue;
    em_bounds(ms.it, ms.run);
    cells.build(m, j, IY, DY, v.get(), Q);
    double f = 0.0;
    lbfgsb_minimize(ms.run, ms.X.data(), f, ms.G.data(), INT_MAX, [&](const double* X, double& fv, double* G) {
      fv = em_cov_item_objective(m, ms.it, X, G, x, cells.IY, cells.DY, w.data(), cells.v.data());
    });
  }
}

// The M-step over the free factor correlations, the items held.
void em_general_run::correlation_step() {
  std::vector<double> X(static_cast<std::size_t>(cm.n)), R;
  // The factor's map keeps a matrix of correlations all free positive
  // definite; beside fixed ones it may leave it (the likelihood has none
  // there).
  if (!cm.pack(m, x, X.data())) return;
  const std::vector<double> X0 = X;
  const auto to_x = [&](const double* Xv) { cm.map(Xv, x); };
  const auto admissible = [&](const auto& fx) {
    return [&]() { return cm.all_free || em_corr_matrix(m, x, R) ? fx() : HUGE_VAL; };
  };
  const auto likelihood = [this] { return structural_f(); };
  const auto density = [this] { return density_q(); };
  // The likelihood maximised over the correlations, the items held.
  structural_mstep(cm.n, X.data(), to_x, admissible(likelihood));
  // With the flat slopes of early cycles the likelihood can rise all the
  // way to a singular matrix. Once a trait's variance given the others
  // is below the grid's resolution (its s.d. under a tenth of the node
  // spacing), the weights sit on a few lines of points and the
  // likelihood hardly changes with the correlations: no later cycle
  // would leave. Such a step is replaced by the EM step from the
  // cycle's correlations, which maximises the expected complete-data
  // log-likelihood of the trait density and moves by what the
  // posteriors support.
  if (!em_corr_matrix(m, x, R) || least_conditional_variance(R, D) < unresolved_var) {
    X = X0;
    to_x(X.data());
    node_counts();
    structural_mstep(cm.n, X.data(), to_x, admissible(density));
  }
}

// The generalised M-step over the spline coefficients of the density.
void em_general_run::density_step() {
  std::vector<double> X(knots.size());
  for (std::size_t k = 0; k < knots.size(); ++k) X[k] = x[knots[k] - 1];
  structural_mstep(
      static_cast<int>(knots.size()), X.data(),
      [&](const double* Xv) {
        for (std::size_t k = 0; k < knots.size(); ++k) x[knots[k] - 1] = Xv[k];
      },
      [this] { return structural_f(); }, RC_MSTEP_ITERATIONS);
}

// The structural M-steps: the pattern likelihoods at the new item values once.
void em_general_run::structural_steps() {
  if (!cov) {
    makefarray(m, x, P);
    em_rows(pat, P, NI, w.data(), work, v.get(), vs, logS.data());
  } else {
    em_cov_estep(m, x, IY, DY, w.data(), v.get(), logS.data());
  }
  if (corr_step) correlation_step();
  if (!knots.empty()) density_step();
}

// The item and density steps of a Ramsay curve creep along the ridge where
// the density's location and scale trade off against the items (gains of
// 0.001 a cycle while several points are left): whole-vector quasi-Newton
// steps from the EM solution finish the climb, within the iterations the
// cycles left.
void finish_ramsay_climb(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY) {
  const IrtModel& m = s.model;
  const int itenor = s.opt.itenor;
  if (!(m.bsord > 0 && m.D == 1 && m.ncov <= 0 && iter < itenor)) return;
  double fq[2] = {fout[0], fout[1]};
  int more = 0;
  const std::vector<double> x_em(x, x + m.npar);
  const lbfgsb_result q = lbfgsb_from(s, x, fq, more, iter, itenor - iter, IY, DY);
  if (q.end != lbfgsb_end::refused && fq[1] <= fout[1]) {
    iter += more;
    fout[0] = fq[0];
    fout[1] = fq[1];
  } else {
    std::copy(x_em.begin(), x_em.end(), x);
  }
}

}  // namespace

void em_general(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY) {
  em_general_run run(s, x, iter, IY, DY);
  bool counts = false;  // w, P and r hold the weights, probabilities and counts at x
  while (run.conv.more(iter)) {
    run.item_steps(counts);
    if (run.structural) run.structural_steps();
    ++iter;
    counts = run.conv.test(iter, x, fout, run.ahead, [&run] { return run.estep(); }, run.fobj, run.grad);
  }

  // -log L at the estimates (a Ramsay-curve solution stays on the scale of
  // the density as estimated: the estimation frame standardises it).
  fout[1] = 2.0 * run.conv.final_f(x, run.fobj);
  finish_ramsay_climb(s, x, fout, iter, IY, DY);
  if (!run.person.empty()) {
    std::string list;
    for (int c : run.person) list += (list.empty() ? "" : ", ") + std::to_string(c);
    emit(s.listing, "(A)", " NOTE: THE PERSON COVARIATE COEFFICIENTS (PARAMETERS " + list +
             ") ARE NOT ESTIMATED BY THE EM METHOD: THEY KEEP THEIR START VALUES");
  }
}

}  // namespace vt
