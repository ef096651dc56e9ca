// ML and MAP person scores: per pattern, L-BFGS-B (Byrd, Lu, Nocedal and Zhu
// 1995) on the bounded standardised trait, the likelihood formed from the
// unfloored probabilities, its end point checked against a scan
// of the range and, where the scan finds better, a golden-section search
// (Kiefer 1953) in one dimension or a new L-BFGS-B search from the best grid
// point in several.
#include "scoring/mlmap.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/line_writer.h"
#include "core/parallel.h"
#include "data/case_matrix.h"
#include "data/unistat.h"
#include "model/irf.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "model/twolevel_trait.h"
#include "numeric/lbfgsb_run.h"
#include "numeric/matrix.h"
#include "scoring/eap.h"
#include "scoring/msfit.h"
#include "scoring/theta_files.h"
#include "scoring/theta_irf.h"

namespace vt {
namespace {

// Pivot tolerance of the information inverse.
constexpr double INFO_TOL = 1.0e-10;
// A bounded search of at most 13 variables ends long before this; the limit
// only keeps a pathological objective from running on.
constexpr int MAX_ITER = 1000;

// Objective of one pattern as a function of the standardised trait z: the
// negative log of the pattern's likelihood formed from the model's own
// probabilities. The 0.001 floor of the estimation's likelihood is left out
// here: it guards the marginal likelihood against log 0, but under a score it
// would make a maximum of its own (a missed easy item held at the floor while
// the other answers keep rising towards the bound). A probability that
// underflows is held at TINY_P only so that its logarithm stays finite.
// The probabilities and first derivatives of the last evaluation stay in P and
// G (P = 1, G = 0 for a missing response); `floored` is the same objective
// with every probability floored at 0.001, the likelihood the listing's
// column of pattern likelihoods reports.
// MAP's prior term is z'z / 2, or z' Rinv z / 2 with correlated dimensions
// (rinv the packed inverse of the factor covariance matrix R, the prior of
// theta being normal with mean mu and covariance sigma^2 R).
constexpr double TINY_P = 1.0e-300;

struct pattern_objective {
  const IrtModel& m;
  const double* x;
  const iymat& IY;
  const colmat<double>& ALPHA;
  bool map;
  const double* rinv = nullptr;  // packed by rows of the lower triangle; null: R = I
  int NI, D;
  int p = 0, g = 1;
  double mu = 0.0, sigma = 1.0;
  // The pattern's covariate vector (nullptr: none) and what it adds to each
  // item's ALPHA (alpha_shift), set with the pattern.
  const double* v = nullptr;
  double vbuf[COVARIATE_ROOM] = {};
  std::vector<double> P, G, dA;
  double floored = 0.0;
  double theta[MAXDIM] = {};
  double cat[FAMILY_MAXK] = {};

  pattern_objective(const IrtModel& m_, const double* x_, const iymat& IY_, const colmat<double>& A, bool map_)
      : m(m_), x(x_), IY(IY_), ALPHA(A), map(map_), NI(m_.NI), D(m_.D),
        P(static_cast<std::size_t>(NI), 1.0), G(P.size(), 0.0), dA(P.size(), 0.0) {}

  int row(int i) const { return (g - 1) * NI + i; }

  // Pattern q of group gq with its covariates.
  void set_pattern(int q, const pattern_covariates& cov) {
    p = q;
    v = cov.at(q, vbuf);
    for (int i = 1; i <= NI; ++i) dA[static_cast<std::size_t>(i - 1)] = alpha_shift(m, row(i), x, v);
  }
  double slope(int i, int d) const { return ALPHA(row(i), d) + dA[static_cast<std::size_t>(i - 1)]; }

  void operator()(const double* z, double& f, double* grad) {
    for (int d = 0; d < D; ++d) {
      theta[d] = mu + sigma * z[d];
      grad[d] = 0.0;
    }
    f = 0.0;
    floored = 0.0;
    for (int i = 1; i <= NI; ++i) {
      const int y = IY(p, i);
      double& Pi = P[i - 1];
      double& Gi = G[i - 1];
      Pi = 1.0;
      Gi = 0.0;
      if (y >= MISSING_AT) continue;  // missing: a factor of 1
      if (!has_irf(m.item_type(i))) {
        // No response function: a constant the floored likelihood holds at the floor.
        floored -= std::log(PFLOOR);
        continue;
      }
      const int r = row(i);
      pfuncall_exact(m, r, x, theta, v, cat);
      Pi = std::max(cat[y], TINY_P);
      f -= std::log(Pi);
      floored -= std::log(std::max(Pi, PFLOOR));
      Gi = pgradab_t(m, r, x, y, theta, v);
      for (int d = 0; d < D; ++d) grad[d] -= sigma * Gi * slope(i, d + 1) / Pi;
    }
    const double f0 = f;
    if (map && rinv) {
      double z0[MAXDIM];
      for (int d = 0; d < D; ++d) z0[d] = (theta[d] - mu) / sigma;
      for (int d1 = 0; d1 < D; ++d1) {
        double rz = 0.0;
        for (int d2 = 0; d2 < D; ++d2) rz += rinv_at(d1, d2) * z0[d2];
        f += 0.5 * z0[d1] * rz;
        grad[d1] += rz;
      }
    } else if (map) {
      for (int d = 0; d < D; ++d) {
        const double dv = theta[d] - mu;
        f += dv * dv / (2.0 * sigma * sigma);
        grad[d] += dv / sigma;
      }
    }
    floored += f - f0;  // the prior term
  }

  // Element (d1, d2) of Rinv, 0-based.
  double rinv_at(int d1, int d2) const {
    const int i = std::max(d1, d2) + 1, j = std::min(d1, d2) + 1;
    return rinv[i * (i - 1) / 2 + j - 1];
  }

  // Packed information of theta at the last evaluation (lower triangle by rows).
  void information(double* M) const {
    for (int k = 0; k < D * (D + 1) / 2; ++k) M[k] = 0.0;
    for (int i = 1; i <= NI; ++i) {
      if (IY(p, i) >= MISSING_AT) continue;
      const int r = row(i);
      const double Pi = P[i - 1], Gi = G[i - 1];
      const double w = -(phessab_t(m, r, x, IY(p, i), theta, v) / Pi - Gi * Gi / (Pi * Pi));
      for (int d1 = 1; d1 <= D; ++d1)
        for (int d2 = 1; d2 <= d1; ++d2)
          M[d1 * (d1 - 1) / 2 + d2 - 1] += w * slope(i, d1) * slope(i, d2);
    }
    if (map && rinv) {
      for (int d1 = 1; d1 <= D; ++d1)
        for (int d2 = 1; d2 <= d1; ++d2) M[d1 * (d1 - 1) / 2 + d2 - 1] += rinv_at(d1 - 1, d2 - 1) / (sigma * sigma);
    } else if (map) {
      for (int d = 1; d <= D; ++d) M[d * (d + 1) / 2 - 1] += 1.0 / (sigma * sigma);
    }
  }
};

void score_run(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, bool map, double* x,
               colmat<double>& est, colmat<double>& se, const caseview& cases, const int32_t* ivar,
               char* labels) {
  const int NI = m.NI, D = m.D;
  // Every pattern is scored with its own covariates (ps.DY), as the likelihood
  // forms it.
  const iymat& IY = ps.IY;
  // A named item parameter file serves these scores as it serves EAP's.
  if (!o.parfile.empty()) item_parameter_file(m, o, x, labels);
  mlmapscores(m, o, x, IY, est, se, map, &ps.DY);

  std::vector<double> OBS, EXP;
  pscores(m, IY, x, est, OBS, EXP, &ps.DY);
  trait_summary(m, o, est, IY);
  colmat<double> ALPHA;
  getalphaab(m, ALPHA, x);
  // Person and item mean squares at the estimates, as the EAP scorer gives them.
  std::vector<double> pin, pout, A, B, qB, qA;
  msfit(m, o, est, pin, pout, A, B, cases, x, qB, qA, &IY, &ps.DY);
  const personmap pm = person_patterns(cases, IY.rows, case_groups(m, o));
  const std::vector<double> V = trait_variances(m, x, ps);
  const pattern_covariates cov(m, &ps.DY);
  double th[MAXDIM], vbuf[COVARIATE_ROOM];
  persontable(m, o, map ? "MAP" : "ML", map ? 54 : 55, pm, IY, est, se, OBS, EXP, [&](int c, int p, int g) {
    for (int d = 1; d <= D; ++d) th[d - 1] = est(p, d);
    const double I = trait_information(m, x, IY, ALPHA, p, g, th, cov.at(p, vbuf));
    return personrow{score_reliability(I, V[static_cast<std::size_t>(p - 1)]), pin[static_cast<std::size_t>(c - 1)], pout[static_cast<std::size_t>(c - 1)]};
  });
  msfit_listing(o.listing, NI, ivar, labels, m.debug, A, B, qA, qB);
  pltheta(m, o, OBS, EXP, est, se, cases);
}

}  // namespace

namespace {

// Patterns of one block of the scorers: the blocks depend only on the pattern
// count, and each pattern is scored on its own, so the estimates do not depend
// on the thread count.
constexpr int SCORE_BLOCK = 64;

// The check of the optimiser's end point. Where the objective is nearly flat (a
// lower asymptote far below the data) a long first step from the start can land,
// and the optimiser stops on a small gradient far below the maximum; 3PL items
// can give the likelihood more than one maximum.
// One trait: the objective on a grid of this step over [-B, B] (standardised).
constexpr double SCAN_STEP = 0.1;
// Several traits (checked when the end point lies on a bound): a product grid of
// at most this many points, at least 3 a dimension, none beyond 100000 points.
constexpr int SCAN_POINTS = 4096;
constexpr long SCAN_LIMIT = 100000;
// A grid point counts as better than the end point only by more than this,
// relative to 1 + |f| (the optimiser stops within about 2e-9 |f| of a minimum).
constexpr double SCAN_GAIN = 1.0e-6;
// Golden-section steps on the two grid steps around the best grid point: the
// bracket of 0.2 shrinks below 1e-10.
constexpr int GOLDEN_STEPS = 48;
// The slope of the objective (by the standardised trait) above which the
// optimiser's end point is not a maximum: it stops below 1e-5.
constexpr double END_SLOPE = 1.0e-3;

// The scratch of one thread of the scorers: the pattern objective and the
// minimiser with its work arrays, set up once before the pattern loop.
struct score_lane {
  pattern_objective obj;
  lbfgsb_run run;
  std::function<void(const double*, double&, double*)> fg;
  score_lane(const IrtModel& m, const double* x, const iymat& IY, const colmat<double>& ALPHA, bool map,
             double B, const double* rinv)
      : obj(m, x, IY, ALPHA, map), run(m.D, 5, 1.0e7, 1.0e-5),
        fg([this](const double* zz, double& ff, double* gg) { obj(zz, ff, gg); }) {
    obj.rinv = rinv;
    for (int d = 0; d < m.D; ++d) run.set_both(d, -B, B);
  }
  score_lane(const score_lane&) = delete;
  score_lane& operator=(const score_lane&) = delete;

  std::vector<double> grid;  // the one-trait scan's values, sized at the first pattern

  double value(const double* z) {
    double f = 0.0, g[MAXDIM];
    obj(z, f, g);
    return f;
  }

  // The maximum behind the optimiser's end point z with objective f (bounds
  // [-B, B]). Returns true when z and f were replaced by a better point.
  bool safeguard(double* z, double& f, double B) {
    const int D = obj.D;
    const double gain = SCAN_GAIN * (1.0 + std::fabs(f));
    if (D == 1) return scan_one(z, f, B, gain);
    bool on_bound = false;
    for (int d = 0; d < D; ++d) on_bound = on_bound || std::fabs(z[d]) >= B;
    if (!on_bound) return false;
    return scan_grid(z, f, B, gain);
  }

 private:
  // One trait: a grid, then golden sections on [best - step, best + step].
  // When no grid point is better but the optimiser stopped where the slope is
  // not small (its line search gave up at a cliff, as a step-like item makes
  // one just past the maximum), golden sections on the two grid steps about
  // the end point find the maximum behind it. A maximum narrower than a grid
  // step (just past the step of a steep item, where the probability of a
  // right answer leaps from the asymptote to 1) may lie above the end point
  // while no grid point does: every other grid point lower than both its
  // neighbours (the first of a flat run), away from the end point, gets the
  // golden sections on its two steps too, and the highest maximum is kept.
  bool scan_one(double* z, double& f, double B, double gain) {
    const int n = std::max(2, static_cast<int>(std::lround(2.0 * B / SCAN_STEP)));
    const double h = 2.0 * B / n;
    const auto at = [&](int k) { return k == n ? B : -B + k * h; };
    grid.resize(static_cast<std::size_t>(n) + 1);
    int best = 0;
    double fb = 0.0;
    for (int k = 0; k <= n; ++k) {
      const double t = at(k);
      const double v = value(&t);
      grid[static_cast<std::size_t>(k)] = v;
      if (k == 0 || v < fb) {
        fb = v;
        best = k;
      }
    }
    const double z0 = z[0];
    bool moved = false;
    // Golden sections on the two steps about grid point k; the point kept
    // where they end lower than f by more than gain.
    const auto refine = [&](int k) {
      double t = at(k), ft = grid[static_cast<std::size_t>(k)];
      golden(k == 0 ? -B : at(k - 1), k == n ? B : std::min(B, at(k + 1)), t, ft);
      if (!(ft < f - gain)) return;
      z[0] = t;
      f = ft;
      moved = true;
    };
    const bool best_done = fb < f - gain;
    if (best_done) {
      refine(best);
    } else if (stopped_on_a_slope(z0, B)) {
      double t = z0, ft = f;
      golden(std::max(-B, z0 - h), std::min(B, z0 + h), t, ft);
      if (ft < f) {
        z[0] = t;
        f = ft;
        moved = true;
      }
    }
    for (int k = 0; k <= n; ++k) {
      const double v = grid[static_cast<std::size_t>(k)];
      const bool low = (k == 0 || v < grid[static_cast<std::size_t>(k) - 1]) &&
                       (k == n || v <= grid[static_cast<std::size_t>(k) + 1]);
      if (!low || (k == best && best_done) || std::fabs(at(k) - z0) < h) continue;
      refine(k);
    }
    return moved;
  }

  // Whether f still falls from z into the range: a slope above END_SLOPE
  // inside it, or at a bound one that points inwards.
  bool stopped_on_a_slope(double z, double B) {
    double f = 0.0, g[MAXDIM];
    obj(&z, f, g);
    if (z >= B) return g[0] > END_SLOPE;
    if (z <= -B) return g[0] < -END_SLOPE;
    return std::fabs(g[0]) > END_SLOPE;
  }

  // Golden sections on [lo, hi]; t and ft the best point so far, replaced
  // when the sections end lower.
  void golden(double lo, double hi, double& t, double& ft) {
    const double r = 0.5 * (std::sqrt(5.0) - 1.0);
    double c = hi - r * (hi - lo), d = lo + r * (hi - lo), fc = value(&c), fd = value(&d);
    for (int k = 0; k < GOLDEN_STEPS; ++k) {
      if (fc < fd) {
        hi = d;
        d = c;
        fd = fc;
        c = hi - r * (hi - lo);
        fc = value(&c);
      } else {
        lo = c;
        c = d;
        fc = fd;
        d = lo + r * (hi - lo);
        fd = value(&d);
      }
    }
    const double m = 0.5 * (lo + hi), fm = value(&m);
    if (fm < ft) t = m, ft = fm;
  }

  // Several traits: the product grid, then the optimiser again from its best point.
  bool scan_grid(double* z, double& f, double B, double gain) {
    const int D = obj.D;
    int n = std::max(3, static_cast<int>(std::floor(std::pow(double(SCAN_POINTS), 1.0 / D) + 1e-9)));
    long total = 1;
    for (int d = 0; d < D && total <= SCAN_LIMIT; ++d) total *= n;
    if (total > SCAN_LIMIT) return false;
    const double h = 2.0 * B / (n - 1);
    double t[MAXDIM], best[MAXDIM], fb = 0.0;
    for (long k = 0; k < total; ++k) {
      long rest = k;
      for (int d = 0; d < D; ++d, rest /= n) t[d] = -B + static_cast<double>(rest % n) * h;
      const double v = value(t);
      if (k == 0 || v < fb) {
        fb = v;
        std::copy(t, t + D, best);
      }
    }
    if (!(fb < f - gain)) return false;
    double g[MAXDIM], fr = 0.0;
    lbfgsb_minimize(run, best, fr, g, MAX_ITER, fg);
    fr = value(best);
    if (!(fr < fb)) fr = fb;  // the grid point itself when the search went nowhere better
    std::copy(best, best + D, z);
    f = fr;
    return true;
  }
};

}  // namespace

void mlmapscores(const IrtModel& m, const ScoringOptions& o, const double* x, const iymat& IY,
                 colmat<double>& est, colmat<double>& se, bool map, const dymat* DY) {
  const int NI = m.NI, NP = IY.rows, D = m.D;
  if (est.rows != NP || est.cols < D + 2) est.resize(NP, D + 2);
  if (se.rows != NP || se.cols < D) se.resize(NP, D + 2);

  colmat<double> ALPHA;
  getalphaab(m, ALPHA, x);
  const auto grp = pattern_groups(m, NP);
  const double N = o.nsampl;
  const std::size_t tri = static_cast<std::size_t>(D * (D + 1) / 2);
  // The information of every pattern; inverted afterwards in pattern order, so
  // that a warning of a singular matrix stands where a serial run puts it.
  std::vector<double> info(tri * static_cast<std::size_t>(NP));

  // MAP's prior with correlated dimensions: the estimated factor covariance matrix.
  irtcorr_rec corr;
  const double* rinv = map && score_covariance(m, x, corr) ? corr.RINV.data() : nullptr;

  // A two-level model: each record's own prior, the model's distribution of
  // its trait given its covariates. MAP takes it as the prior; ML seeks its
  // score within [-B, B] of that distribution's s.d. about its mean, as a
  // one-level score is sought about its group's mean, so that the range moves
  // with the fixed part of the trait whatever the covariates' coding.
  const bool own_prior = m.mlevel == 1 && DY != nullptr;
  const tl_fitted tl = own_prior ? tl_fit(m, x) : tl_fitted{};
  // A Ramsay curve left on the scale of its density as estimated
  // (rc_moves_exactly): the normal prior and the search range take that
  // density's mean and s.d., as they take 0 and 1 on the standardised scale.
  const bool rc_own_scale = m.bsord > 0 && m.D == 1 && !rc_moves_exactly(m);
  double rc_mean = 0.0, rc_sd = 1.0;
  if (rc_own_scale) rc_meansd(m, x, rc_mean, rc_sd);

  // A one-level model's covariates: each pattern scored with its own.
  const pattern_covariates cov(m, DY);

  const int nb = block_count(NP, SCORE_BLOCK);
  const int lanes = nb > 1 ? worker_count() : 1;
  std::vector<std::unique_ptr<score_lane>> lane(static_cast<std::size_t>(lanes));
  for (auto& l : lane) l = std::make_unique<score_lane>(m, x, IY, ALPHA, map, o.qbound, rinv);
  run_blocks(nb, [&](int b, int ln) {
    score_lane& sl = *lane[static_cast<std::size_t>(ln)];
    pattern_objective& obj = sl.obj;
    double z[MAXDIM], grad[MAXDIM], f = 0.0;
    const int p1 = std::min(NP, (b + 1) * SCORE_BLOCK);
    for (int p = b * SCORE_BLOCK + 1; p <= p1; ++p) {
      if (grp[p - 1] != obj.g || p == b * SCORE_BLOCK + 1) {
        obj.g = grp[p - 1];
        m.meansd(x, obj.g, obj.mu, obj.sigma);
        if (rc_own_scale) {
          obj.mu = rc_mean;
          obj.sigma = rc_sd;
        }
      }
      if (own_prior) {
        double zc[MAXDIM];
        tl.design(*DY, p, zc);
        obj.mu = tl.mean(*DY, p);
        const double v = tl.variance(zc);
        // A variance that is no variance (a T that is no covariance matrix)
        // leaves the group's s.d. as the unit of the range.
        double mu0 = 0.0, s0 = 1.0;
        m.meansd(x, obj.g, mu0, s0);
        obj.sigma = v > 0.0 && std::isfinite(v) ? std::sqrt(v) : s0;
      }
      obj.set_pattern(p, cov);
      std::fill(z, z + D, 0.0);  // the search starts at theta = mu
      lbfgsb_minimize(sl.run, z, f, grad, MAX_ITER, sl.fg);
      f = sl.value(z);
      sl.safeguard(z, f, o.qbound);
      // One evaluation at the final point, so that the estimate, the likelihood
      // column and the information belong to the same trait values.
      obj(z, f, grad);
      for (int d = 1; d <= D; ++d) est(p, d) = obj.theta[d - 1];
      est(p, D + 1) = IY(p, NI + 1) / N;
      est(p, D + 2) = std::exp(-obj.floored);
      obj.information(info.data() + tri * static_cast<std::size_t>(p - 1));
    }
  });

  std::vector<double> work(static_cast<std::size_t>(D));
  for (int p = 1; p <= NP; ++p) {
    double* M = info.data() + tri * static_cast<std::size_t>(p - 1);
    double det = 0.0;
    int ier = 0;
    dpinv(D, M, work.data(), INFO_TOL, det, ier, p, "HESSIAN", o.listing);
    for (int d = 1; d <= D; ++d) {
      const double v = M[static_cast<std::size_t>(d * (d + 1) / 2 - 1)];
      // A partly inverted matrix says nothing about the variances.
      se(p, d) = ier == 0 && v > 0.0 ? std::sqrt(v) : 0.0;
    }
  }
}

void cpabili(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, double* x,
             colmat<double>& est, colmat<double>& se, const caseview& cases, const int32_t* ivar, char* labels) {
  score_run(m, ps, o, false, x, est, se, cases, ivar, labels);
}

void bpabili(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, double* x,
             colmat<double>& est, colmat<double>& se, const caseview& cases, const int32_t* ivar, char* labels) {
  score_run(m, ps, o, true, x, est, se, cases, ivar, labels);
}

}  // namespace vt
