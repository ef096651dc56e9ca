// Recursive quadratic programming minimiser (see psqp.h).
//
// The Hessian approximation B is kept as a dense symmetric matrix and factorised
// (modified Cholesky) once per subproblem; the subproblem is solved by the dual
// active-set method of Goldfarb and Idnani, with the inverse of B applied through
// the factor and the projected quantities recomputed from the active normals at
// every step (the active sets met here are small).
#include "numeric/psqp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/line_writer.h"

namespace vt {
namespace {

using vec = std::vector<double>;

constexpr double FMAX = 1.0e60;
constexpr int MAX_REDUCTIONS = 20;
constexpr int MAX_RELAX = 10;


double dot(const vec& a, const vec& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}
double norm(const vec& a) { return std::sqrt(dot(a, a)); }
double maxabs(const vec& a) {
  double m = 0.0;
  for (double v : a) m = std::max(m, std::abs(v));
  return m;
}

// Dense lower-triangular factor L of a symmetric positive definite matrix (n x n,
// row-major), with a Gill-Murray style safeguard: a pivot that is not safely
// positive is replaced, so the factor always exists.
struct cholesky {
  int n = 0;
  vec L;
  void factor(const vec& A, int nn) {
    n = nn;
    L.assign(static_cast<std::size_t>(n) * n, 0.0);
    double dmax = 0.0;
    for (int i = 0; i < n; ++i) dmax = std::max(dmax, std::abs(A[i * n + i]));
    const double floor = std::max(dmax, 1.0) * 1.0e-12;
    for (int j = 0; j < n; ++j) {
      double d = A[j * n + j];
      for (int k = 0; k < j; ++k) d -= L[j * n + k] * L[j * n + k];
      if (!(d > floor)) d = std::max(std::abs(d), floor);
      const double ljj = std::sqrt(d);
      L[j * n + j] = ljj;
      for (int i = j + 1; i < n; ++i) {
        double s = A[i * n + j];
        for (int k = 0; k < j; ++k) s -= L[i * n + k] * L[j * n + k];
        L[i * n + j] = s / ljj;
      }
    }
  }
  // v = L^-1 v
  void lsolve(vec& v) const {
    for (int i = 0; i < n; ++i) {
      double s = v[i];
      for (int k = 0; k < i; ++k) s -= L[i * n + k] * v[k];
      v[i] = s / L[i * n + i];
    }
  }
  // v = L'^-1 v
  void ltsolve(vec& v) const {
    for (int i = n - 1; i >= 0; --i) {
      double s = v[i];
      for (int k = i + 1; k < n; ++k) s -= L[k * n + i] * v[k];
      v[i] = s / L[i * n + i];
    }
  }
};

// Plain Cholesky of a small matrix; false when it is not positive definite.
bool small_chol(vec& M, int m) {
  for (int j = 0; j < m; ++j) {
    double d = M[j * m + j];
    for (int k = 0; k < j; ++k) d -= M[j * m + k] * M[j * m + k];
    if (!(d > 0.0)) return false;
    M[j * m + j] = std::sqrt(d);
    for (int i = j + 1; i < m; ++i) {
      double s = M[i * m + j];
      for (int k = 0; k < j; ++k) s -= M[i * m + k] * M[j * m + k];
      M[i * m + j] = s / M[j * m + j];
    }
  }
  return true;
}
void small_solve(const vec& M, int m, vec& v) {
  for (int i = 0; i < m; ++i) {
    double s = v[i];
    for (int k = 0; k < i; ++k) s -= M[i * m + k] * v[k];
    v[i] = s / M[i * m + i];
  }
  for (int i = m - 1; i >= 0; --i) {
    double s = v[i];
    for (int k = i + 1; k < m; ++k) s -= M[k * m + i] * v[k];
    v[i] = s / M[i * m + i];
  }
}

// One linear constraint of the subproblem: sign * (normal)' s >= b, or = b.
// The normal is e_idx for a bound, the gradient of constraint idx otherwise.
struct qcon {
  bool bound = true;
  int idx = 0;
  double sign = 1.0;
  double b = 0.0;
  bool eq = false;
  bool upper = false;  // the upper side of its bound or constraint
};

struct psqp_run {
  int nf, nb, nc;
  double* x;
  int32_t* ix;
  double* xl;
  double* xu;
  int32_t* ic;
  double* cl;
  double* cu;
  const psqp_callbacks& cb;
  psqp_stat_rec& stat;

  // Working types: 0 none, 1 lower, 2 upper, 3 both, 5 fixed.
  std::vector<int> vtype{}, ctype{};
  vec g{}, c{}, A{};  // gradient, constraint values, gradients (column k at k*nf)
  vec B{};            // Hessian approximation (dense, row-major)
  vec s{}, u{};       // direction, multipliers of the active list
  std::vector<qcon> active{};
  vec pen{}, relax{};  // penalty coefficients, relaxation of the general constraints
  double f = 0.0, cmax = 0.0, gmax = 0.0;

  void eval_f() {
    cb.obj(nf, x, f);
    ++stat.NFV;
  }
  void eval_g() {
    cb.dobj(nf, x, g.data());
    ++stat.NFG;
  }
  double violation(int k) const {
    const double v = c[k];
    switch (ctype[k]) {
      case 1: return std::max(0.0, cl[k] - v);
      case 2: return std::max(0.0, v - cu[k]);
      case 3: return std::max({0.0, cl[k] - v, v - cu[k]});
      case 5: return std::abs(v - cl[k]);
      default: return 0.0;
    }
  }
  void eval_c(bool grads) {
    cmax = 0.0;
    for (int k = 0; k < nc; ++k) {
      if (ctype[k] == 0) continue;
      cb.con(nf, k + 1, x, c[k]);
      if (grads) cb.dcon(nf, k + 1, x, &A[static_cast<std::size_t>(k) * nf]);
      cmax = std::max(cmax, violation(k));
    }
  }
  double merit() const {
    double m = f;
    for (int k = 0; k < nc; ++k) m += pen[k] * violation(k);
    return m;
  }

  // a' v for the normal of q (without its sign).
  double normal_dot(const qcon& q, const vec& v) const {
    if (q.bound) return v[q.idx];
    const double* a = &A[static_cast<std::size_t>(q.idx) * nf];
    double s2 = 0.0;
    for (int i = 0; i < nf; ++i) s2 += a[i] * v[i];
    return s2;
  }
  vec normal(const qcon& q) const {
    vec a(static_cast<std::size_t>(nf), 0.0);
    if (q.bound) {
      a[q.idx] = q.sign;
    } else {
      const double* ak = &A[static_cast<std::size_t>(q.idx) * nf];
      for (int i = 0; i < nf; ++i) a[i] = q.sign * ak[i];
    }
    return a;
  }

  // The linearised constraints at x.
  std::vector<qcon> linearise() const {
    std::vector<qcon> q;
    if (nb > 0)
      for (int i = 0; i < nf; ++i) {
        const int t = vtype[i];
        if (t == 5) q.push_back({true, i, 1.0, 0.0, true, false});
        if (t == 1 || t == 3) q.push_back({true, i, 1.0, xl[i] - x[i], false, false});
        if (t == 2 || t == 3) q.push_back({true, i, -1.0, x[i] - xu[i], false, true});
      }
    for (int k = 0; k < nc; ++k) {
      const int t = ctype[k];
      const double r = relax[k];
      if (t == 5) q.push_back({false, k, 1.0, r * (cl[k] - c[k]), true, false});
      if (t == 1 || t == 3) q.push_back({false, k, 1.0, r * (cl[k] - c[k]), false, false});
      if (t == 2 || t == 3) q.push_back({false, k, -1.0, r * (c[k] - cu[k]), false, true});
    }
    return q;
  }

  // Dual active-set solution of min g's + s'Bs/2 under the linearised
  // constraints. Returns 1 on success, -1 infeasible, -5 too many steps,
  // -10 the active normals cannot be factorised.
  int subproblem() {
    cholesky ch;
    ch.factor(B, nf);
    ++stat.NDECOM;
    const std::vector<qcon> cons = linearise();
    const int ncon = static_cast<int>(cons.size());
    std::vector<int> act;  // indices into cons
    std::vector<char> in(static_cast<std::size_t>(ncon), 0);
    vec ua;                // multipliers of act
    // Unconstrained minimiser s = -B^-1 g.
    s = g;
    for (double& v : s) v = -v;
    ch.lsolve(s);
    ch.ltsolve(s);

    auto viol = [&](int j) { return cons[j].b - cons[j].sign * normal_dot(cons[j], s); };
    int pend = -1;
    double upend = 0.0;
    const int limit = 5 * (ncon + nf) + 20;
    for (int it = 0;; ++it) {
      if (it > limit) return -5;
      if (pend < 0) {
        double worst = 0.0;
        for (int j = 0; j < ncon && pend < 0; ++j)
          if (cons[j].eq && !in[j]) pend = j;
        if (pend < 0)
          for (int j = 0; j < ncon; ++j) {
            if (in[j]) continue;
            const double v = viol(j) / std::max(std::abs(cons[j].b), 1.0);
            if (v > 1.0e-13 && v > worst) {
              worst = v;
              pend = j;
            }
          }
        if (pend < 0) break;
        upend = 0.0;
      }
      qcon q = cons[pend];
      double vp = viol(pend);
      if (q.eq && vp < 0.0) {
        // An equality is met from either side: take the side it is violated on.
        q.sign = -q.sign;
        q.b = -q.b;
        vp = -vp;
      }
      // Projected quantities of the active normals: W = L^-1 N, M = W'W.
      const int m = static_cast<int>(act.size());
      std::vector<vec> W(static_cast<std::size_t>(m));
      for (int a = 0; a < m; ++a) {
        W[a] = normal(cons[act[a]]);
        ch.lsolve(W[a]);
      }
      vec M(static_cast<std::size_t>(m) * m);
      for (int a = 0; a < m; ++a)
        for (int b2 = 0; b2 <= a; ++b2) M[a * m + b2] = M[b2 * m + a] = dot(W[a], W[b2]);
      if (m > 0 && !small_chol(M, m)) return -10;
      vec wp = normal(q);
      ch.lsolve(wp);
      vec r(static_cast<std::size_t>(m));
      for (int a = 0; a < m; ++a) r[a] = dot(W[a], wp);
      if (m > 0) small_solve(M, m, r);
      vec zw = wp;  // (I - W M^-1 W') wp, then z = L'^-1 zw
      for (int a = 0; a < m; ++a)
        for (int i = 0; i < nf; ++i) zw[i] -= W[a][i] * r[a];
      const double zz = dot(zw, zw);
      // The largest step that keeps the multipliers of the inequalities >= 0.
      double t1 = std::numeric_limits<double>::infinity();
      int drop = -1;
      for (int a = 0; a < m; ++a)
        if (!cons[act[a]].eq && r[a] > 0.0 && ua[a] / r[a] < t1) {
          t1 = ua[a] / r[a];
          drop = a;
        }
      const bool dependent = zz <= 1.0e-14 * std::max(dot(wp, wp), 1.0e-300);
      if (dependent && drop < 0) return -1;
      const double t2 = dependent ? std::numeric_limits<double>::infinity() : vp / zz;
      const double t = std::min(t1, t2);
      if (!dependent) {
        ch.ltsolve(zw);
        for (int i = 0; i < nf; ++i) s[i] += t * zw[i];
      }
      for (int a = 0; a < m; ++a) ua[a] -= t * r[a];
      upend += t;
      if (t2 <= t1) {
        if (q.sign != cons[pend].sign) upend = -upend;  // multiplier of the stored sign
        act.push_back(pend);
        ua.push_back(upend);
        in[pend] = 1;
        ++stat.NACT;
        pend = -1;
      } else {
        in[act[drop]] = 0;
        act.erase(act.begin() + drop);
        ua.erase(ua.begin() + drop);
        ++stat.NDROP;
      }
    }
    active.clear();
    u.clear();
    for (std::size_t a = 0; a < act.size(); ++a) {
      const qcon& q = cons[act[a]];
      // An active bound holds exactly, not up to rounding.
      if (q.bound) s[q.idx] = q.sign * q.b;
      active.push_back(q);
      u.push_back(ua[a]);
    }
    return 1;
  }

  // Gradient of the Lagrangian g - sum u_j a_j at x.
  vec lagrangian_gradient() const {
    vec gl = g;
    for (std::size_t a = 0; a < active.size(); ++a) {
      const vec n = normal(active[a]);
      for (int i = 0; i < nf; ++i) gl[i] -= u[a] * n[i];
    }
    return gl;
  }

  void reset_hessian() {
    B.assign(static_cast<std::size_t>(nf) * nf, 0.0);
    for (int i = 0; i < nf; ++i) B[i * nf + i] = 1.0;
  }
};

void print_line(const LineWriter& out, const psqp_stat_rec& stat, double f, double cmax, double gmax, bool final, int iterm) {
  if (final)
    emit(out, "(' NIT=',I4,2X,'NFV=',I4,2X,'NFG=',I4,2X,'F=',G12.6,2X,'C=',E7.1,2X,'G=',E7.1,2X,"
                 "'ITERM=',I3)",
                 stat.NIT, stat.NFV, stat.NFG, f, cmax, gmax, iterm);
  else
    emit(out, "(' NIT=',I4,2X,'NFV=',I4,2X,'NFG=',I4,2X,'F=',G12.6,2X,'C=',E12.6,2X,'G=',E12.6)",
                 stat.NIT, stat.NFV, stat.NFG, f, cmax, gmax);
}

}  // namespace

void psqpn(int nf, int nb, int nc, double* x, int32_t* ix, double* xl, double* xu, double* cf,
           int32_t* ic, double* cl, double* cu, int32_t* ipar, double* rpar, double& f,
           double& gmax, double& cmax, int iprnt, int& iterm, const psqp_callbacks& cb,
           psqp_stat_rec& stat, double first_step) {
  if (std::abs(iprnt) > 1) emit(cb.trace, "(' ENTRY TO PSQP :')");
  stat = psqp_stat_rec{};
  iterm = 0;
  if (ipar[0] <= 0) ipar[0] = 1000;
  if (ipar[1] <= 0) ipar[1] = 2000;
  if (ipar[4] <= 0) ipar[4] = 1;
  if (ipar[5] <= 0) ipar[5] = 2;
  const double dflt[5] = {1.0e16, 1.0e-16, 1.0e-6, 1.0e-6, 1.0e-4};
  for (int k = 0; k < 5; ++k)
    if (rpar[k] <= 0.0) rpar[k] = dflt[k];
  const int mit = ipar[0], mfv = ipar[1], met = ipar[4], mec = ipar[5];
  const double xmax = rpar[0], tolx = rpar[1], tolc = rpar[2], tolg = rpar[3], rpf = rpar[4];
  const double tolb = -FMAX;

  psqp_run R{nf, nb, nc, x, ix, xl, xu, ic, cl, cu, cb, stat, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  const std::size_t n = static_cast<std::size_t>(nf);
  R.g.assign(n, 0.0);
  R.c.assign(static_cast<std::size_t>(nc), 0.0);
  R.A.assign(n * static_cast<std::size_t>(nc), 0.0);
  R.pen.assign(static_cast<std::size_t>(nc), 0.0);
  R.relax.assign(static_cast<std::size_t>(nc), 1.0);

  // Bounds and the start point.
  R.vtype.assign(n, 0);
  if (nb > 0)
    for (int i = 0; i < nf; ++i) {
      int t = std::abs(ix[i]);
      if (t > 10) t -= 10;
      if ((t == 3 || t == 4) && xl[i] >= xu[i]) {
        t = 5;
        xu[i] = xl[i];  // x keeps its value: the variable is fixed where it stands
      } else if (t == 5 || t == 6) {
        t = 5;
        xl[i] = xu[i] = x[i];
      } else if (t == 4) {
        t = 3;
      } else {
        if (t == 1 || t == 3) x[i] = std::max(x[i], xl[i]);
        if (t == 2 || t == 3) x[i] = std::min(x[i], xu[i]);
      }
      if (t < 0 || t > 5) t = 0;
      R.vtype[i] = t;
    }
  R.ctype.assign(static_cast<std::size_t>(nc), 0);
  for (int k = 0; k < nc; ++k) {
    int t = std::abs(ic[k]);
    if (t > 10) t -= 10;
    if (t == 4) t = 3;
    if (t == 6) t = 5;
    if (t < 0 || t > 5) t = 0;
    R.ctype[k] = t;
  }

  R.eval_f();
  R.eval_g();
  R.eval_c(true);
  double gnorm_max = maxabs(R.g);
  R.gmax = gnorm_max;

  int last_restart = -1, iters = 0, nsmall = 0;
  bool need_restart = true, searched = false, first_update = false;
  double relchg = 0.0;
  vec xo(n), go(n), co, Ao, d(n), y(n), Bd(n);

  for (;;) {
    cf[nc] = R.f;
    for (int k = 0; k < nc; ++k) cf[k] = R.c[k];
    if (std::abs(iprnt) > 1) print_line(cb.trace, stat, R.f, R.cmax, R.gmax, false, 0);
    if (iterm < 0) break;
    if (searched) {
      if (R.f <= tolb) {
        iterm = 3;
        break;
      }
      if (relchg <= tolx) {
        if (++nsmall >= 2) {
          iterm = 1;
          break;
        }
      } else {
        nsmall = 0;
      }
    }
    if (stat.NIT >= mit) {
      iterm = 11;
      break;
    }
    if (stat.NFV >= mfv) {
      iterm = 12;
      break;
    }
    if (searched && cb.ends && cb.ends(nf, x, R.f)) {
      iterm = 13;
      break;
    }
    iterm = 0;
    ++stat.NIT;

    bool stepped = false;
    while (!stepped) {
      if (need_restart) {
        if (stat.NIT <= last_restart) {
          iterm = iters < 0 ? iters - 5 : -10;
          break;
        }
        R.reset_hessian();
        ++stat.NRESTR;
        last_restart = stat.NIT;
        first_update = true;
        need_restart = false;
      }
      // Subproblem, relaxing the general constraints when it has no solution.
      int iterq = R.subproblem();
      for (int rl = 0; iterq < 0 && rl < MAX_RELAX && nc > 0; ++rl) {
        for (int k = 0; k < nc; ++k)
          if (R.violation(k) > 0.0) R.relax[k] *= 0.1;
        iterq = R.subproblem();
      }
      std::fill(R.relax.begin(), R.relax.end(), 1.0);
      if (iterq < 0) {
        iterm = iterq - 10;
        break;
      }
      R.gmax = maxabs(R.lagrangian_gradient());
      if (R.gmax <= tolg && R.cmax <= tolc) {
        iterm = 4;
        break;
      }
      const double snorm = norm(R.s), gnorm = norm(R.g);
      const double gs = dot(R.g, R.s);
      // Penalty coefficients of the general constraints.
      for (int k = 0; k < nc; ++k) R.pen[k] *= 0.5;
      for (std::size_t a = 0; a < R.active.size(); ++a)
        if (!R.active[a].bound) {
          const int k = R.active[a].idx;
          const double um = std::abs(R.u[a]);
          R.pen[k] = std::max(um, R.pen[k] + 0.5 * um);
        }
      for (int k = 0; k < nc; ++k) R.pen[k] = std::max(R.pen[k], 0.0) + rpf;
      // Directional derivative of the merit function along s (the objective's
      // alone without general constraints): the direction must descend.
      double dphi = gs;
      for (int k = 0; k < nc; ++k) dphi -= R.pen[k] * R.violation(k);
      if (snorm == 0.0 || dphi + 1.0e-8 * snorm * gnorm > 0.0) {
        need_restart = true;
        iters = 0;
        continue;
      }
      // Step bounds: the unit step is always allowed by the gradient rule (the
      // gradient vanishes when only the constraints call for a step); x stays
      // within its simple bounds along the direction.
      double rmax = std::min(std::max(1.0e10 * gnorm / snorm, 1.0), xmax / snorm);
      if (first_update && first_step > 0.0) rmax = std::min(rmax, first_step / snorm);
      if (nb > 0)
        for (int i = 0; i < nf; ++i) {
          const int t = R.vtype[i];
          if (R.s[i] < 0.0 && (t == 1 || t == 3)) rmax = std::min(rmax, (xl[i] - x[i]) / R.s[i]);
          if (R.s[i] > 0.0 && (t == 2 || t == 3)) rmax = std::min(rmax, (xu[i] - x[i]) / R.s[i]);
        }
      const double rmin = std::min(1.0e-10 * gnorm / snorm, rmax);
      const double phi0 = R.merit();
      std::copy(x, x + nf, xo.begin());
      go = R.g;
      co = R.c;
      Ao = R.A;
      const double fo = R.f, cmo = R.cmax;

      // Backtracking line search on the merit function.
      double r = std::clamp(1.0, rmin, std::max(rmax, rmin));
      bool ok = false;
      for (int red = 0; red <= MAX_REDUCTIONS; ++red) {
        for (int i = 0; i < nf; ++i) {
          x[i] = xo[i] + r * R.s[i];
          const int t = R.vtype[i];
          if (nb > 0 && (t == 1 || t == 3)) x[i] = std::max(x[i], xl[i]);
          if (nb > 0 && (t == 2 || t == 3)) x[i] = std::min(x[i], xu[i]);
          if (nb > 0 && t == 5) x[i] = xo[i];
        }
        R.eval_f();
        R.eval_c(false);
        const double phi = R.merit();
        if (std::isfinite(phi) && phi <= phi0 + 1.0e-4 * r * dphi) {
          ok = true;
          break;
        }
        double rn = 0.1 * r;
        if (std::isfinite(phi)) {
          const double den = 2.0 * (phi - phi0 - dphi * r);
          if (den > 0.0) rn = std::clamp(-dphi * r * r / den, 0.1 * r, 0.9 * r);
        }
        if (rn < rmin) break;
        r = rn;
      }
      if (!ok) {
        std::copy(xo.begin(), xo.end(), x);
        R.g = go;
        R.c = co;
        R.A = Ao;
        R.f = fo;
        R.cmax = cmo;
        iters = -1;
        need_restart = true;
        continue;
      }
      iters = 1;
      R.eval_g();
      R.eval_c(true);
      // Differences of x and of the Lagrangian gradient (same multipliers).
      relchg = 0.0;
      for (int i = 0; i < nf; ++i) {
        d[i] = x[i] - xo[i];
        y[i] = R.g[i] - go[i];
        relchg = std::max(relchg, std::abs(d[i]) / std::max(std::abs(x[i]), 1.0));
      }
      for (std::size_t a = 0; a < R.active.size(); ++a)
        if (!R.active[a].bound) {
          const int k = R.active[a].idx;
          const double w = R.u[a] * R.active[a].sign;
          for (int i = 0; i < nf; ++i)
            y[i] -= w * (R.A[static_cast<std::size_t>(k) * nf + i] - Ao[static_cast<std::size_t>(k) * nf + i]);
        }
      // Variable-metric update of B.
      auto bd = [&] {
        for (int i = 0; i < nf; ++i) {
          double v = 0.0;
          for (int j = 0; j < nf; ++j) v += R.B[i * nf + j] * d[j];
          Bd[i] = v;
        }
        return dot(d, Bd);
      };
      double dy = dot(d, y);
      double dbd = bd();
      if (first_update && dy > 0.0 && dbd > 0.0) {
        const double sc = dot(y, y) / dy / (dbd / dot(d, d));
        for (double& v : R.B) v *= sc;
        dbd = bd();
      }
      first_update = false;
      bool update = dbd > 0.0;
      if (update && dy < 1.0e-4 * dbd) {
        if (mec == 1) {
          update = false;
        } else {
          const double th = 0.9 * dbd / (dbd - dy);
          for (int i = 0; i < nf; ++i) y[i] = th * y[i] + (1.0 - th) * Bd[i];
          dy = dot(d, y);
        }
      }
      if (update) {
        const double phi = met == 2 ? dy / (dy + dbd) : 0.0;
        for (int i = 0; i < nf; ++i)
          for (int j = 0; j < nf; ++j) {
            double v = y[i] * y[j] / dy - Bd[i] * Bd[j] / dbd;
            if (phi != 0.0) {
              const double wi = y[i] / dy - Bd[i] / dbd, wj = y[j] / dy - Bd[j] / dbd;
              v += phi * dbd * wi * wj;
            }
            R.B[i * nf + j] += v;
          }
      }
      searched = true;
      stepped = true;
    }
    if (iterm != 0) {
      cf[nc] = R.f;
      break;
    }
  }

  f = R.f;
  gmax = R.gmax;
  cmax = R.cmax;
  // Active-set marks of the bounds on return.
  if (nb > 0)
    for (int i = 0; i < nf; ++i) {
      int t = R.vtype[i];
      if (t == 5) {
        ix[i] = -5;
        continue;
      }
      ix[i] = t;
      for (const qcon& q : R.active)
        if (q.bound && q.idx == i) ix[i] = q.upper && t == 3 ? -4 : -t;
    }
  for (int k = 0; k < nc; ++k) {
    ic[k] = R.ctype[k];
    for (const qcon& q : R.active)
      if (!q.bound && q.idx == k) ic[k] = q.upper && R.ctype[k] == 3 ? -4 : -R.ctype[k];
  }
  if (iprnt > 1 || iprnt < 0) emit(cb.trace, "(' EXIT FROM PSQP :')");
  if (iprnt != 0) print_line(cb.trace, stat, f, cmax, gmax, true, iterm);
  if (iprnt < 0) emit(cb.trace, "(' X=',5(G14.7,1X)/(3X,5(G14.7,1X)))", std::vector<double>(x, x + nf));
}

}  // namespace vt
