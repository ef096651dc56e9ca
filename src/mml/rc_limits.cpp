// Starts of a Ramsay-curve model close to its few-node limits (rc_limits.h).
#include "mml/rc_limits.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <span>

#include "mml/lbfgsb.h"
#include "model/quadwalk.h"

namespace vt {

namespace {

// The binomial count n over k, or limit + 1 once it passes limit.
long sets_of(int n, int k, long limit) {
  if (k < 0 || k > n) return 0;
  long c = 1;
  for (int i = 1; i <= k; ++i) {
    c = c * (n - k + i) / i;
    if (c > limit) return limit + 1;
  }
  return c;
}

// A unit vector orthogonal to the rows (each K long); empty when the rows are
// not linearly independent (by Gram-Schmidt, relative tolerance tiny).
std::vector<double> normal_of(std::vector<std::vector<double>> rows, std::size_t K, double tiny) {
  std::vector<std::vector<double>> basis;
  auto project_out = [&](std::vector<double>& v) {
    for (const std::vector<double>& b : basis) {
      double dot = 0.0;
      for (std::size_t j = 0; j < K; ++j) dot += v[j] * b[j];
      for (std::size_t j = 0; j < K; ++j) v[j] -= dot * b[j];
    }
  };
  auto norm = [&](const std::vector<double>& v) {
    double s = 0.0;
    for (const double e : v) s += e * e;
    return std::sqrt(s);
  };
  for (std::vector<double>& r : rows) {
    const double before = norm(r);
    project_out(r);
    const double after = norm(r);
    if (!(after > tiny * std::max(before, 1.0))) return {};
    for (double& e : r) e /= after;
    basis.push_back(r);
  }
  std::vector<double> best;
  double longest = 0.0;
  for (std::size_t j = 0; j < K; ++j) {
    std::vector<double> e(K, 0.0);
    e[j] = 1.0;
    project_out(e);
    project_out(e);
    const double len = norm(e);
    if (len > longest) {
      longest = len;
      best = e;
    }
  }
  if (!(longest > 0.0)) return {};
  for (double& e : best) e /= longest;
  return best;
}

// L-BFGS-B from x for RC_LIMIT_SCREEN iterations, ended early by cuts (each
// at its iteration, judged against lowest), then on to the iteration limit
// only when it is below lowest by then, or still moving (the screen's
// iterations used up) within margin of lowest; an end below lowest lowers it
// and goes to keep.
void screened_run(const mml_setup& s, std::vector<double>& x, double& lowest, double margin,
                  std::span<const rc_cut> cuts, const iymat& IY, const dymat& DY, const rc_keep_end& keep, const char* who) {
  double fit[2] = {0.0, 0.0};
  int iterations = 0;
  const int screen = std::min(RC_LIMIT_SCREEN, s.opt.itenor);
  const lbfgsb_screen hopeless = [&](int at, double m2ll) {
    for (const rc_cut& c : cuts)
      if (c.at == at && m2ll > lowest + c.above) return false;
    return true;
  };
  const lbfgsb_result first = lbfgsb_from(s, x.data(), fit, iterations, 0, screen, IY, DY, hopeless);
  if (first.end == lbfgsb_end::refused || first.cut) return;
  // A run still moving at the screen goes on when it is within margin of the lowest.
  if (!(fit[1] < lowest) && !(iterations >= screen && fit[1] < lowest + margin)) return;
  if (iterations >= screen) {
    int more = 0;
    if (lbfgsb_from(s, x.data(), fit, more, iterations, s.opt.itenor - iterations, IY, DY).end == lbfgsb_end::refused)
      return;
    iterations += more;
  }
  lowest = std::min(lowest, fit[1]);
  keep(x, fit, iterations, who);
}

}  // namespace

std::vector<rc_facet> rc_hull_facets(const IrtModel& m) {
  if (m.bsord <= 0 || m.D != 1 || m.nknot <= 0 || m.NQ < 4) return {};
  const auto K = static_cast<std::size_t>(m.nknot);
  const int n = m.NQ - 2;  // the inner nodes 1 .. NQ-2
  if (n <= static_cast<int>(K) || sets_of(n, static_cast<int>(K), RC_LIMIT_MAX_SETS) > RC_LIMIT_MAX_SETS) return {};
  // S(k, j): the integral of basis function j from the grid's lower end to node k.
  std::vector<std::vector<double>> S(static_cast<std::size_t>(m.NQ), std::vector<double>(K, 0.0));
  std::vector<double> cf(K, 0.0), col(static_cast<std::size_t>(m.NQ));
  double scale = 1.0;
  for (std::size_t j = 0; j < K; ++j) {
    std::fill(cf.begin(), cf.end(), 0.0);
    cf[j] = 1.0;
    rcurve_integral(m.bsord, m.nknot, cf.data(), m.NQ, m.XQ.data(), col.data());
    for (std::size_t k = 0; k < col.size(); ++k) {
      S[k][j] = col[k];
      scale = std::max(scale, std::fabs(col[k]));
    }
  }
  const double tol = 1.0e-9 * scale;
  std::vector<rc_facet> facets;
  std::set<std::vector<int>> seen;
  // Every set of K inner nodes, in increasing order (idx holds 1-based offsets).
  std::vector<int> idx(K);
  for (std::size_t i = 0; i < K; ++i) idx[i] = static_cast<int>(i) + 1;
  for (;;) {
    std::vector<std::vector<double>> rows;
    const std::vector<double>& p0 = S[static_cast<std::size_t>(idx[0])];
    for (std::size_t i = 1; i < K; ++i) {
      std::vector<double> r(K);
      for (std::size_t j = 0; j < K; ++j) r[j] = S[static_cast<std::size_t>(idx[i])][j] - p0[j];
      rows.push_back(std::move(r));
    }
    std::vector<double> d = normal_of(rows, K, 1.0e-10);
    if (!d.empty()) {
      auto along = [&](int k) {
        double s = 0.0;
        for (std::size_t j = 0; j < K; ++j) s += S[static_cast<std::size_t>(k)][j] * d[j];
        return s;
      };
      const double level = along(idx[0]);
      bool above = false, below = false;
      for (int k = 1; k <= n; ++k) {
        const double s = along(k) - level;
        above = above || s > tol;
        below = below || s < -tol;
      }
      if (above != below) {
        // The outward normal: the other nodes lie below the facet along it.
        if (above) {
          for (double& e : d) e = -e;
        }
        rc_facet f;
        f.gap = HUGE_VAL;
        const double top = along(idx[0]);
        for (int k = 1; k <= n; ++k) {
          const double s = along(k);
          if (std::fabs(s - top) <= tol) f.nodes.push_back(k);
          else f.gap = std::min(f.gap, top - s);
        }
        if (std::isfinite(f.gap) && seen.insert(f.nodes).second) {
          f.normal = std::move(d);
          facets.push_back(std::move(f));
        }
      }
    }
    // The next set.
    int i = static_cast<int>(K) - 1;
    while (i >= 0 && idx[static_cast<std::size_t>(i)] == n - static_cast<int>(K) + 1 + i) --i;
    if (i < 0) break;
    ++idx[static_cast<std::size_t>(i)];
    for (std::size_t r = static_cast<std::size_t>(i) + 1; r < K; ++r) idx[r] = idx[r - 1] + 1;
  }
  return facets;
}

std::vector<rc_facet> rc_start_facets(const IrtModel& m) {
  std::vector<rc_facet> facets = rc_hull_facets(m);
  if (static_cast<int>(facets.size()) > RC_LIMIT_MAX_FACETS) facets.clear();
  return facets;
}

void rc_limit_starts(const mml_setup& s, const std::vector<rc_facet>& facets, const double* best, double best_m2ll,
                     const iymat& IY, const dymat& DY, const rc_keep_end& keep) {
  const IrtModel& m = s.model;
  if (facets.empty() || !rc_restart_applies(m, best)) return;
  // The best end on the scale of its density as estimated.
  std::vector<double> base(best, best + m.npar);
  double mean = 0.0, sd = 1.0;
  rc_printed_scale(m, base.data(), mean, sd);
  xdrcnorm_inverse(m, base.data(), mean, sd);
  double lowest = best_m2ll;
  for (const rc_facet& f : facets) {
    std::vector<double> x = base;
    const double t = RC_LIMIT_DEPTH / f.gap;
    for (int j = 0; j < m.nknot; ++j)
      x[static_cast<std::size_t>(m.knots[static_cast<std::size_t>(j)] - 1)] += t * f.normal[static_cast<std::size_t>(j)];
    screened_run(s, x, lowest, RC_LIMIT_MARGIN, RC_LIMIT_CUTS, IY, DY, keep,
                 "L-BFGS-B FROM THE BEST END WITH ITS DENSITY MOVED TOWARDS A FEW NODES");
  }
}

void rc_facet_starts(const mml_setup& s, const std::vector<rc_facet>& facets, const std::vector<double>& xn,
                     double best_m2ll, const iymat& IY, const dymat& DY, const rc_keep_end& keep) {
  const IrtModel& m = s.model;
  if (facets.empty() || static_cast<int>(xn.size()) != m.npar || !rc_restart_applies(m, xn.data())) return;
  double lowest = best_m2ll;
  for (const rc_facet& f : facets)
    for (const double length : RC_FACET_LENGTHS) {
      std::vector<double> x = xn;
      for (int j = 0; j < m.nknot; ++j)
        x[static_cast<std::size_t>(m.knots[static_cast<std::size_t>(j)] - 1)] =
            length * f.normal[static_cast<std::size_t>(j)];
      screened_run(s, x, lowest, 0.0, RC_FACET_CUTS, IY, DY, keep,
                   "L-BFGS-B FROM THE NORMAL FIT WITH ITS DENSITY ON A FEW NODES");
    }
}

}  // namespace vt
