// Fisher scoring by the empirical information with Marquardt's damping and a
// projected backtracking line search (see fisher_scoring.h).
#include "mml/fisher_scoring.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "mml/score_info.h"
#include "mml/stop_verdict.h"
#include "model/param_domain.h"

namespace vt {

namespace {

constexpr double ARMIJO = 1.0e-4;      // the share of the predicted fall a step must give
constexpr int CUTS = 30;               // halvings of a step before the damping grows instead
constexpr double LAMBDA_START = 1.0e-3;
constexpr double LAMBDA_LOW = 1.0e-10, LAMBDA_HIGH = 1.0e10;
constexpr double REUSE_FALL = 0.7;  // the fall of the relative gradient a chord step must give
constexpr double CURVATURE = 1.0e-8;  // the least cosine of y and s for a secant update

// Solves (A + lambda diag(A)) d = -g over the entries with free[k] set (A
// n x n, column-major, symmetric); the others of d are 0. A diagonal entry of
// 0 is taken as 1 (a parameter the information does not see). False where the
// Cholesky factorisation meets a pivot that is not positive.
bool damped_solve(const std::vector<double>& A, const std::vector<double>& g, const std::vector<char>& free_, int n,
                  double lambda, std::vector<double>& d, std::vector<double>& L) {
  std::vector<int> idx;
  for (int k = 0; k < n; ++k)
    if (free_[static_cast<std::size_t>(k)]) idx.push_back(k);
  const auto m = idx.size();
  L.assign(m * m, 0.0);
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      double v = A[static_cast<std::size_t>(idx[b]) * n + idx[a]];
      if (a == b) v = (v > 0.0 ? v : 1.0) * (1.0 + lambda);
      L[a * m + b] = v;
    }
  // L L' = the damped matrix, lower triangle by rows.
  for (std::size_t j = 0; j < m; ++j) {
    double s = L[j * m + j];
    for (std::size_t k = 0; k < j; ++k) s -= L[j * m + k] * L[j * m + k];
    if (!(s > 0.0)) return false;
    const double r = std::sqrt(s);
    L[j * m + j] = r;
    for (std::size_t i = j + 1; i < m; ++i) {
      double t = L[i * m + j];
      for (std::size_t k = 0; k < j; ++k) t -= L[i * m + k] * L[j * m + k];
      L[i * m + j] = t / r;
    }
  }
  std::vector<double> y(m);
  for (std::size_t i = 0; i < m; ++i) {
    double t = -g[static_cast<std::size_t>(idx[i])];
    for (std::size_t k = 0; k < i; ++k) t -= L[i * m + k] * y[k];
    y[i] = t / L[i * m + i];
  }
  for (std::size_t i = m; i-- > 0;) {
    double t = y[i];
    for (std::size_t k = i + 1; k < m; ++k) t -= L[k * m + i] * y[k];
    y[i] = t / L[i * m + i];
  }
  d.assign(static_cast<std::size_t>(n), 0.0);
  for (std::size_t i = 0; i < m; ++i) d[static_cast<std::size_t>(idx[i])] = y[i];
  return true;
}

// The information by the optimiser vector: J' B J, J the Jacobian of the map
// from xs to the model vector, applied through the gradient's chain rule
// (gs = J' gx) to the columns of B and then to those of (J' B)'.
void to_optimiser(const param_domain& dom, const double* xs, std::vector<double>& B, int n,
                  std::vector<std::pair<int, int>>& seen) {
  if (dom.no_factor_map() && dom.ordered_rows().empty() && dom.scales().empty()) return;
  std::vector<double> M(B.size()), col(static_cast<std::size_t>(n)), out(col.size());
  const auto un = static_cast<std::size_t>(n);
  for (std::size_t c = 0; c < un; ++c) dom.gradient_to_optimiser(xs, B.data() + c * un, M.data() + c * un, seen);
  // M = J' B; the rows of M are the columns of M' = B J.
  for (std::size_t r = 0; r < un; ++r) {
    for (std::size_t c = 0; c < un; ++c) col[c] = M[c * un + r];
    dom.gradient_to_optimiser(xs, col.data(), out.data(), seen);
    for (std::size_t c = 0; c < un; ++c) B[r * un + c] = out[c];
  }
  for (std::size_t c = 0; c < un; ++c)
    for (std::size_t r = c + 1; r < un; ++r) B[c * un + r] = B[r * un + c] = 0.5 * (B[c * un + r] + B[r * un + c]);
}

// The BFGS update of the information B (n x n, column-major) by the step
// from xo to xn and the change of the gradient from go to gn: B + y y'/y's -
// (B s)(B s)'/s'Bs. Taken only where y's is positive (the curvature along the
// step), so that B stays positive definite; bs is scratch.
void secant_update(std::vector<double>& B, const std::vector<double>& xn, const std::vector<double>& xo,
                   const std::vector<double>& gn, const std::vector<double>& go, int n, std::vector<double>& bs) {
  const auto un = static_cast<std::size_t>(n);
  std::vector<double> s(un), y(un);
  double ys = 0.0, ss = 0.0, yy = 0.0;
  for (std::size_t k = 0; k < un; ++k) {
    s[k] = xn[k] - xo[k];
    y[k] = gn[k] - go[k];
    ys += y[k] * s[k];
    ss += s[k] * s[k];
    yy += y[k] * y[k];
  }
  if (!(ys > CURVATURE * std::sqrt(ss * yy))) return;
  bs.assign(un, 0.0);
  for (std::size_t c = 0; c < un; ++c)
    for (std::size_t r = 0; r < un; ++r) bs[r] += B[c * un + r] * s[c];
  double sbs = 0.0;
  for (std::size_t k = 0; k < un; ++k) sbs += s[k] * bs[k];
  if (!(sbs > 0.0)) return;
  for (std::size_t c = 0; c < un; ++c)
    for (std::size_t r = 0; r < un; ++r) B[c * un + r] += y[r] * y[c] / ys - bs[r] * bs[c] / sbs;
}

struct box {
  std::vector<int> nbd;
  std::vector<double> low, high;
  bool at_low(std::size_t k, double v) const { return (nbd[k] == 1 || nbd[k] == 2) && v <= low[k]; }
  bool at_high(std::size_t k, double v) const { return (nbd[k] == 2 || nbd[k] == 3) && v >= high[k]; }
  double clamp(std::size_t k, double v) const {
    if ((nbd[k] == 1 || nbd[k] == 2) && v < low[k]) v = low[k];
    if ((nbd[k] == 2 || nbd[k] == 3) && v > high[k]) v = high[k];
    return v;
  }
};

}  // namespace

scoring_result fisher_scoring(mml_objective& obj, double* x, double* fout, int maxit, double tol, double min_fall,
                              scoring_memory* mem) {
  scoring_result res;
  const IrtModel& m = obj.model();
  const int n = m.npar;
  if (!score_info_applies(m) || n <= 0) return res;
  const param_domain& dom = obj.domain();
  const auto un = static_cast<std::size_t>(n);
  std::vector<double> xs(un), xt(un), xm(un), g(un), gt(un), d(un), B(un * un), chol;
  if (!dom.to_optimiser(x, xs.data())) return res;
  res.applies = true;
  box bx;
  dom.bounds(bx.nbd, bx.low, bx.high);
  for (std::size_t k = 0; k < un; ++k) xs[k] = bx.clamp(k, xs[k]);
  mapped_objective fx(obj, xm.data());
  double f = 0.0;
  fx.evaluate(xs, f, g.data());
  ++res.passes;
  if (fx.refused || !std::isfinite(f)) {
    res.refused = true;
    return res;
  }
  score_info_scratch sw;
  std::vector<std::pair<int, int>> seen;
  std::vector<char> held(un), free_(un);
  double lambda = LAMBDA_START, f_before = f;
  const double f_start = f;
  bool reuse = false, formed = false;
  if (mem != nullptr && mem->B.size() == B.size()) {
    B = mem->B;
    reuse = formed = true;
  }
  for (;;) {
    for (std::size_t k = 0; k < un; ++k) {
      held[k] = (bx.at_low(k, xs[k]) && g[k] > 0.0) || (bx.at_high(k, xs[k]) && g[k] < 0.0);
      free_[k] = !held[k];
    }
    res.relgrad = relative_gradient(g.data(), xs.data(), n, f, held);
    if (res.relgrad <= tol) {
      // With min_fall, the fall of -2 log L along the step the last
      // information gives from here, to first order (-2 g'd, twice what its
      // quadratic model promises), must be small too: on a flat ridge of a
      // large sample the relative gradient passes while -2 log L still falls.
      bool small = true;
      if (min_fall > 0.0 && formed && damped_solve(B, g, free_, n, lambda, d, chol)) {
        double fall = 0.0;
        for (std::size_t k = 0; k < un; ++k) fall -= 2.0 * g[k] * d[k];
        small = !(fall > min_fall);
      }
      if (small) {
        res.converged = true;
        break;
      }
    }
    if (res.iterations >= maxit) break;
    // The information is formed again unless the last step, taken whole by
    // the information of the step before, cut the relative gradient by
    // REUSE_FALL or more: then the same information serves (a chord step).
    if (!reuse) {
      dom.to_model(xs.data(), xm.data());
      if (!score_info(m, xm.data(), B.data(), obj.IY(), obj.DY(), sw)) break;
      formed = true;
      ++res.passes;
      to_optimiser(dom, xs.data(), B, n, seen);
      if (mem != nullptr) ++mem->sums;
    }
    // Damped steps, cut back along the projected path until Armijo's condition holds.
    bool moved = false, whole = false;
    double ft = 0.0;
    while (!moved && lambda <= LAMBDA_HIGH) {
      if (!damped_solve(B, g, free_, n, lambda, d, chol)) {
        lambda *= 10.0;
        continue;
      }
      double t = 1.0;
      for (int cut = 0; cut < CUTS && !moved; ++cut, t *= 0.5) {
        double slope = 0.0;
        for (std::size_t k = 0; k < un; ++k) {
          xt[k] = bx.clamp(k, xs[k] + t * d[k]);
          slope += g[k] * (xt[k] - xs[k]);
        }
        if (!(slope < 0.0)) break;
        fx.refused = false;
        fx.evaluate(xt, ft, gt.data());
        ++res.passes;
        if (fx.refused || !std::isfinite(ft)) continue;
        if (ft <= f + ARMIJO * slope) {
          moved = true;
          whole = cut == 0;
          lambda = cut == 0 ? std::max(lambda * 0.1, LAMBDA_LOW) : lambda;
        }
      }
      if (!moved) lambda *= 10.0;
    }
    if (!moved) {
      if (!reuse) break;
      reuse = false;  // the information of an earlier point may no longer lead down
      lambda = LAMBDA_START;
      continue;
    }
    const double before = res.relgrad;
    f_before = f;
    f = ft;
    xs.swap(xt);
    g.swap(gt);
    ++res.iterations;
    if (mem != nullptr && mem->reach > 0.0 && 2.0 * (f_start - f) > mem->reach) {
      res.far = true;
      break;
    }
    if (mem != nullptr) secant_update(B, xs, xt, g, gt, n, d);
    for (std::size_t k = 0; k < un; ++k)
      held[k] = (bx.at_low(k, xs[k]) && g[k] > 0.0) || (bx.at_high(k, xs[k]) && g[k] < 0.0);
    // A memory's information, brought up to date by the secant update,
    // serves until a damped step by it fails to lower -log L.
    reuse = mem != nullptr || (whole && relative_gradient(g.data(), xs.data(), n, f, held) <= REUSE_FALL * before);
  }
  // The end's model vector (the mapped objective's last point may be a
  // trial); x as it came where no step was taken.
  if (res.iterations > 0) dom.to_model(xs.data(), x);
  if (mem != nullptr && formed) mem->B = B;
  fout[0] = 2.0 * f_before;
  fout[1] = 2.0 * f;
  return res;
}

}  // namespace vt
