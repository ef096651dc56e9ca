// Marginal likelihood and its gradient with the response functions computed at
// every use: person covariates over all groups (girtfcn / girtgdn, both at
// once girtfgn), the
// one-group correlated-factor form of the EM steps (girtfcnc / girtgdnc) and the
// one-group Ramsay-curve form (girtfcnrc / girtgdnrc); a Ramsay curve with
// person covariates takes its cases in groups of the same covariate values.
//
// Algorithm: marginal maximum likelihood over a fixed quadrature grid (Bock and
// Aitkin 1981); the gradient by the posterior weights of each pattern at the
// nodes, or (cases grouped by their covariate values) by the posterior counts
// of each item's responses at the nodes, as in that paper's EM step.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "core/io.h"
#include "core/parallel.h"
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

// The Ramsay curve's form with person covariates. Its starts of the density
// take thousands of passes, and the case-by-case sum forms every case's
// probabilities and their derivatives at every point in each. Here a case's
// response functions depend on it only through its covariate values, so the
// probabilities of each group of cases with the same covariate values are
// formed once a block at every point; the cases with the same answers too
// are formed once, with their summed frequency; and the gradient comes from
// the posterior counts of each item's responses at each point of a group
// (the sum over its cases of their posterior weights there), which meet the
// derivatives of the item's response functions once a point: d(-ln L) =
// -sum over groups, items, points, responses of count / P times dP. The same
// sums as the case-by-case form, added in another order (equal to rounding).
bool grouped_covariate_form(const IrtModel& m) {
  return m.bsord != 0 && m.ncov > 0 && m.NG == 1 && m.D == 1 && m.scaled_variance_code() == 0;
}

// The grouped form where its groups hold at least this many patterns on the
// average. A group costs about what a case costs in the case-by-case sum
// (its items' probabilities and derivatives at every point), so where nearly
// every case has covariate values of its own (a continuous covariate)
// grouping spares nothing, and the case-by-case sum keeps its numbers as
// they were.
constexpr int GROUPED_CASES = 2;

// Distinct cases of the grouped form in a block: each block forms the
// probabilities of the covariate groups it meets and its own counts.
constexpr int GROUPED_BLOCK = 32;

const CovGroups& cov_groups(EvalContext& w, const IrtModel& m, const iymat& IY, const dymat& DY) {
  CovGroups& cg = w.covgroups;
  const int NI = m.NI, np = IY.rows, c0 = std::min(m.ncont, DY.cols);
  auto same_cov = [&](int a, int b) {
    for (int col = c0 + 1; col <= DY.cols; ++col)
      if (std::bit_cast<std::uint64_t>(DY(a, col)) != std::bit_cast<std::uint64_t>(DY(b, col))) return false;
    return true;
  };
  auto same_case = [&](int a, int b) {
    if (!cg.merge) return a == b;
    for (int j = 1; j <= NI; ++j)
      if (IY(a, j) != IY(b, j)) return false;
    return same_cov(a, b);
  };
  bool kept = cg.iy == IY.data() && cg.dy == DY.data() && cg.rows == np && cg.cols == IY.cols &&
              cg.dcols == DY.cols && cg.NI == NI && cg.ncont == c0 && cg.merge == w.merge_cases;
  for (int p = 1; kept && p <= np; ++p)
    kept = same_case(p, cg.first[static_cast<std::size_t>(cg.rep[static_cast<std::size_t>(p - 1)])]);
  if (kept) return cg;
  cg = CovGroups{IY.data(), DY.data(), np, IY.cols, DY.cols, NI, c0, w.merge_cases, {}, {}, {}};
  std::vector<int> order(static_cast<std::size_t>(np));
  for (int p = 1; p <= np; ++p) order[static_cast<std::size_t>(p - 1)] = p;
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    for (int col = c0 + 1; col <= DY.cols; ++col) {
      const auto u = std::bit_cast<std::uint64_t>(DY(a, col)), v = std::bit_cast<std::uint64_t>(DY(b, col));
      if (u != v) return u < v;
    }
    if (cg.merge)
      for (int j = 1; j <= NI; ++j)
        if (IY(a, j) != IY(b, j)) return IY(a, j) < IY(b, j);
    return a < b;
  });
  cg.rep.assign(static_cast<std::size_t>(np), -1);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int p = order[i];
    if (i == 0 || !same_case(order[i - 1], p)) {
      const bool new_group = cg.first.empty() || !same_cov(cg.first.back(), p);
      cg.group.push_back(cg.group.empty() ? 0 : cg.group.back() + (new_group ? 1 : 0));
      cg.first.push_back(p);
    }
    cg.rep[static_cast<std::size_t>(p - 1)] = static_cast<int>(cg.first.size()) - 1;
  }
  return cg;
}

// Whether the grouped form takes the patterns (see GROUPED_CASES).
bool grouped_route(const IrtModel& m, EvalContext& w, const iymat& IY, const dymat& DY) {
  if (!grouped_covariate_form(m)) return false;
  const CovGroups& cg = cov_groups(w, m, IY, DY);
  return !cg.group.empty() && static_cast<long>(cg.group.back() + 1) * GROUPED_CASES <= static_cast<long>(IY.rows);
}

// A case's share of -ln L: from its likelihood at each point as a mantissa
// lk[k] and a power of two le[k] (INT_MIN: a point without weight), so that
// long tests do not underflow, F (its frequency) times -ln L goes to f; lk
// becomes each point's likelihood scaled by the largest power and scale F
// over their sum (lk times scale: each point's posterior weight times F).
// False, with f infinite, where no point has weight (L = 0).
bool add_case(double* lk, const int* le, int Q, double F, double& f, double& scale) {
  constexpr double LN2 = 0.6931471805599453;
  int top = INT_MIN;
  for (int k = 0; k < Q; ++k) top = std::max(top, le[k]);
  if (top == INT_MIN) {
    f += F * HUGE_VAL;
    return false;
  }
  double Ls = 0.0;
  for (int k = 0; k < Q; ++k) {
    lk[k] = le[k] == INT_MIN ? 0.0 : (le[k] == top ? lk[k] : std::ldexp(lk[k], le[k] - top));
    Ls += lk[k];
  }
  f -= F * (std::log(Ls) + static_cast<double>(top) * LN2);
  scale = F / Ls;
  return true;
}

// The scratch of lanes 0..lanes-1 for the forms that take the cases one by
// one with their covariates (z: onfly_sizes), with ncg doubles of the form's
// own (EvalLane::cg).
void covariate_lanes(const IrtModel& m, EvalContext& w, const onfly::lane_sizes& z, int Q, int lanes, std::size_t ncg) {
  const int NI = m.NI;
  if (w.lanes.size() < static_cast<std::size_t>(lanes)) w.lanes.resize(static_cast<std::size_t>(lanes));
  for (int l = 0; l < lanes; ++l) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(l)];
    lane_scratch(ln.cv, z.cv);
    lane_scratch(ln.lp, z.lp);
    lane_scratch(ln.rows, z.rows + static_cast<std::size_t>(Q));  // the items' places, then the points' powers
    lane_scratch(ln.dv, z.dv);
    lane_scratch(ln.slots, z.slots);
    lane_scratch(ln.spos, z.slots);
    lane_scratch(ln.nslot, static_cast<std::size_t>(NI));
    lane_scratch(ln.cg, ncg);
    if (ln.covrows.size() < static_cast<std::size_t>(NI)) ln.covrows.resize(static_cast<std::size_t>(NI));
    if (ln.held.size() < static_cast<std::size_t>(NI)) ln.held.resize(static_cast<std::size_t>(NI));
    if (ln.params.size() < z.slots) ln.params.resize(z.slots);
  }
}

// -sum of f_p ln L_p over all patterns, by the grouped form; with g, adds its
// gradient (the items', the covariates' and, through the weights, dd's).
double grouped_forms(const IrtModel& m, EvalContext& w, const double* x, const iymat& IY, const dymat& DY,
                     const double* W, double* g, const density_derivs* dd) {
  const int NI = m.NI, Q = m.gridpts(), npar = m.npar;
  const CovGroups& cg = cov_groups(w, m, IY, DY);
  const int nu = static_cast<int>(cg.first.size());
  if (nu == 0) return 0.0;
  // The summed frequency of each distinct case, its patterns added in their order.
  double* freq = need(w.casefreq, static_cast<std::size_t>(nu));
  std::fill(freq, freq + nu, 0.0);
  for (int p = 1; p <= IY.rows; ++p) freq[cg.rep[static_cast<std::size_t>(p - 1)]] += IY(p, NI + 1);
  double mean = 0.0, sd = 1.0;
  group_scale(m, x, 1, mean, sd);
  const bool grad = g != nullptr;
  const int S = onfly::slot_count(m, true);
  const onfly::lane_sizes z = onfly::onfly_sizes(m, DY, Q, S, grad);
  const std::size_t KC = static_cast<std::size_t>(std::max(m.C, 1)), NQK = static_cast<std::size_t>(NI) * Q * KC;
  const int nb = block_count(nu, GROUPED_BLOCK);
  const int lanes = nb > 1 ? worker_count() : 1;
  covariate_lanes(m, w, z, Q, lanes, 2 * NQK + static_cast<std::size_t>(Q));
  for (int l = 0; l < lanes; ++l) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(l)];
    lane_scratch(ln.pk, z.pk);
    lane_scratch(ln.kp, NQK);
  }
  double* fb = need(w.fb, static_cast<std::size_t>(nb));
  double* gb = grad ? need(w.gb, static_cast<std::size_t>(npar) * nb) : nullptr;
  run_blocks(nb, [&](int b, int lane) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(lane)];
    onfly::case_scratch c = onfly::scratch_of(m, ln, x, DY, Q, 0, true, grad);
    double* P = lane_scratch(ln.cg, 2 * NQK + static_cast<std::size_t>(Q));
    double* R = P + NQK;       // the posterior counts of the group's responses
    double* Rk = R + NQK;      // and of its points
    double* kp = lane_scratch(ln.kp, NQK);
    double* gblk = grad ? gb + static_cast<std::size_t>(npar) * b : nullptr;
    if (gblk) std::fill(gblk, gblk + npar, 0.0);
    int iq[MAXDIM + 1];
    double theta[MAXDIM];
    auto theta_of = [&](int k) {
      qwalk(k, iq, 1, m.NQ);
      theta[0] = mean + sd * m.xq(iq[0]);
    };
    auto at = [&](int j, int k) { return (static_cast<std::size_t>(j - 1) * Q + (k - 1)) * KC; };
    // The group's probabilities at every point (and the exponentials kept for the derivatives).
    auto form_group = [&](int p) {
      for (int col = 1; col <= DY.cols; ++col) c.cv[col - 1] = DY(p, col);
      const double* v = DY.cols > m.ncont ? c.cv + m.ncont : nullptr;
      for (int j = 1; j <= NI; ++j) {
        if (!m.row_active(j)) continue;
        const std::size_t sat = static_cast<std::size_t>(j - 1) * c.SS;
        c.crow[j - 1].set(m, j, x, c.held[j - 1], v, c.slots + sat, c.nslot[j - 1], c.params + sat);
        for (int k = 1; k <= Q; ++k) {
          if (!(W[k - 1] > 0.0)) continue;
          theta_of(k);
          c.crow[j - 1].probs(theta, P + at(j, k), grad ? kp + at(j, k) : nullptr);
        }
      }
      if (grad) std::fill(R, R + NQK + Q, 0.0);
    };
    // The counts of the group met the derivatives of its items' response functions.
    auto flush = [&] {
      if (!grad) return;
      if (dd)
        for (std::size_t j = 0; j < dd->pos.size(); ++j) {
          double s = 0.0;
          for (int k = 0; k < Q; ++k) s += Rk[k] * dd->d[j * static_cast<std::size_t>(Q) + k];
          gblk[dd->pos[j] - 1] -= s;
        }
      for (int j = 1; j <= NI; ++j) {
        const int ns = c.nslot[j - 1];
        if (!m.row_active(j) || ns == 0) continue;
        const int K = c.crow[j - 1].K();
        const int* sp = c.spos + static_cast<std::size_t>(j - 1) * c.SS;
        for (int k = 1; k <= Q; ++k) {
          const double* r = R + at(j, k);
          bool any = false;
          for (int y = 0; y < K; ++y) any = any || r[y] != 0.0;
          if (!any) continue;
          theta_of(k);
          c.crow[j - 1].derivs(theta, c.dv, kp + at(j, k));
          const double* pv = P + at(j, k);
          for (int y = 0; y < K; ++y) {
            // A response on the floor is flat in every parameter.
            if (r[y] == 0.0 || pv[y] <= PFLOOR) continue;
            const double q = r[y] / pv[y];
            for (int t = 0; t < ns; ++t) gblk[sp[t]] -= q * c.dv[static_cast<std::size_t>(t) * K + y];
          }
        }
      }
    };
    const int u0 = b * GROUPED_BLOCK, u1 = std::min(nu, u0 + GROUPED_BLOCK);
    double f = 0.0;
    for (int u = u0; u < u1; ++u) {
      const int p = cg.first[static_cast<std::size_t>(u)];
      if (u == u0 || cg.group[static_cast<std::size_t>(u)] != cg.group[static_cast<std::size_t>(u - 1)]) {
        if (u > u0) flush();
        form_group(p);
      }
      const double F = freq[u];
      if (F == 0.0) continue;
      // Where each answered item's probability of its response at the first
      // point lies in P (and its count in R; KC apart from point to point), or
      // -1 where the response is beyond the item's categories (the floor).
      int* at1 = c.rows;
      int n = 0;
      for (int j = 1; j <= NI; ++j) {
        const int y = IY(p, j);
        if (!m.row_active(j) || y >= MISSING_AT || y < 0) continue;
        at1[n++] = y < c.crow[j - 1].K() ? static_cast<int>(at(j, 1)) + y : -1;
      }
      // The likelihood at each point as a mantissa (lk) and a power of two (le).
      double* lk = c.lp;
      int* le = c.rows + 2 * NI;
      for (int k = 1; k <= Q; ++k) {
        lk[k - 1] = 0.0;
        le[k - 1] = INT_MIN;
        if (!(W[k - 1] > 0.0)) continue;
        const std::size_t off = static_cast<std::size_t>(k - 1) * KC;
        double prod = W[k - 1];
        int E = 0;
        for (int i = 0; i < n; ++i) {
          prod *= at1[i] >= 0 ? P[static_cast<std::size_t>(at1[i]) + off] : PFLOOR;
          if (prod < 1.0e-200) {
            int e = 0;
            prod = std::frexp(prod, &e);
            E += e;
          }
        }
        lk[k - 1] = prod;
        le[k - 1] = E;
      }
      double scale = 0.0;
      if (!add_case(lk, le, Q, F, f, scale) || !grad) continue;
      for (int k = 1; k <= Q; ++k) {
        const double post = scale * lk[k - 1];
        if (post == 0.0) continue;
        Rk[k - 1] += post;
        const std::size_t off = static_cast<std::size_t>(k - 1) * KC;
        for (int i = 0; i < n; ++i)
          if (at1[i] >= 0) R[static_cast<std::size_t>(at1[i]) + off] += post;
      }
    }
    flush();
    fb[b] = f;
  });
  double f = 0.0;
  for (int b = 0; b < nb; ++b) f += fb[b];
  if (gb) add_partials(gb, static_cast<std::size_t>(npar), nb, g);
  return f;
}

// The Ramsay curve's form with person covariates where every case has
// covariate values of its own (a continuous covariate), so that grouping
// spares nothing: each case's answered items are set up once with its
// covariate terms, and each item's response function is formed along all the
// points at once (CovRow's line form, where its family has one), which keeps
// what the derivatives need; the derivatives of an item by its parameters
// are then summed over the points once a case (the posterior weight of each
// point over the probability there, times the response function's
// derivative), rather than formed at every point. The same function and
// gradient as the case-by-case sum, to rounding.
bool line_route(const IrtModel& m, EvalContext& w, const iymat& IY, const dymat& DY) {
  if (!grouped_covariate_form(m) || grouped_route(m, w, IY, DY)) return false;
  for (int j = 1; j <= m.NI; ++j) {
    if (!m.row_active(j)) continue;
    if (!family_has_line(m.item_type(m.item_of(j)), m.D)) return false;
  }
  return true;
}

// -sum of f_p ln L_p over all patterns by the line form; with g, adds its
// gradient (the items', the covariates' and, through the weights, dd's).
double line_forms(const IrtModel& m, EvalContext& w, const double* x, const iymat& IY, const dymat& DY,
                  const double* W, double* g, const density_derivs* dd) {
  const int NI = m.NI, Q = m.gridpts(), npar = m.npar, np = IY.rows;
  if (np <= 0) return 0.0;
  double mean = 0.0, sd = 1.0;
  group_scale(m, x, 1, mean, sd);
  const bool grad = g != nullptr;
  const int S = onfly::slot_count(m, true);
  const onfly::lane_sizes z = onfly::onfly_sizes(m, DY, Q, S, grad);
  const std::size_t NQ = static_cast<std::size_t>(NI) * Q, KEPT = static_cast<std::size_t>(family_line_kept(Q));
  // A lane's doubles: the points' traits, each answered item's probabilities
  // and kept values, one item's derivative sums.
  const std::size_t ND = static_cast<std::size_t>(Q) + NQ + NI * KEPT + static_cast<std::size_t>(std::max(S, 1));
  const int nb = block_count(np, GROUPED_BLOCK);
  const int lanes = nb > 1 ? worker_count() : 1;
  covariate_lanes(m, w, z, Q, lanes, ND);
  double* fb = need(w.fb, static_cast<std::size_t>(nb));
  double* gb = grad ? need(w.gb, static_cast<std::size_t>(npar) * nb) : nullptr;
  run_blocks(nb, [&](int b, int lane) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(lane)];
    // The slot lists are needed for the gradient alone; the items' values always.
    onfly::case_scratch c = onfly::scratch_of(m, ln, x, DY, Q, 0, true, grad);
    double* theta = lane_scratch(ln.cg, ND);
    double* P = theta + Q;            // answered item i's probabilities at P + i * Q
    double* keep = P + NQ;            // and its kept values at keep + i * KEPT
    double* out = keep + NI * KEPT;   // one item's derivative sums
    double* gblk = grad ? gb + static_cast<std::size_t>(npar) * b : nullptr;
    if (gblk) std::fill(gblk, gblk + npar, 0.0);
    int iq[MAXDIM + 1];
    for (int k = 1; k <= Q; ++k) {
      qwalk(k, iq, 1, m.NQ);
      theta[k - 1] = mean + sd * m.xq(iq[0]);
    }
    // The points' step where they are equally spaced (to rounding), else 0.
    double step = Q > 1 ? (theta[Q - 1] - theta[0]) / (Q - 1) : 0.0;
    for (int k = 0; k < Q && step != 0.0; ++k)
      if (std::fabs(theta[k] - (theta[0] + k * step)) > 1.0e-12 * std::max(1.0, std::fabs(theta[k]))) step = 0.0;
    const int p0 = 1 + b * GROUPED_BLOCK, p1 = std::min(np, p0 + GROUPED_BLOCK - 1);
    double f = 0.0;
    for (int p = p0; p <= p1; ++p) {
      const double F = IY(p, NI + 1);
      if (F == 0.0) continue;
      for (int col = 1; col <= DY.cols; ++col) c.cv[col - 1] = DY(p, col);
      const double* v = DY.cols > m.ncont ? c.cv + m.ncont : nullptr;
      // The answered items (item and response in c.rows), each set up with
      // the case's covariates and formed along the points; a response beyond
      // the item's categories is on the floor everywhere (response -1).
      int n = 0;
      for (int j = 1; j <= NI; ++j) {
        const int y = IY(p, j);
        if (!m.row_active(j) || y >= MISSING_AT || y < 0) continue;
        const std::size_t sat = static_cast<std::size_t>(j - 1) * c.SS;
        CovRow& row = c.crow[n];
        row.set(m, j, x, c.held[j - 1], v, c.slots + sat, c.nslot[j - 1], c.params + static_cast<std::size_t>(n) * c.SS,
                false);
        double* Pi = P + static_cast<std::size_t>(n) * Q;
        c.rows[2 * n] = j;
        if (y < row.K()) {
          c.rows[2 * n + 1] = y;
          row.line_probs(y, theta, Q, step, Pi, keep + static_cast<std::size_t>(n) * KEPT);
          for (int k = 0; k < Q; ++k)
            if (Pi[k] < PFLOOR) Pi[k] = PFLOOR;
        } else {
          c.rows[2 * n + 1] = -1;
          std::fill(Pi, Pi + Q, PFLOOR);
        }
        ++n;
      }
      // The likelihood at each point as a mantissa (lk) and a power of two (le).
      double* lk = c.lp;
      int* le = c.rows + 2 * NI;
      for (int k = 0; k < Q; ++k) {
        lk[k] = W[k] > 0.0 ? W[k] : 0.0;
        le[k] = 0;
      }
      // Item after item along the points (the same products, point by point,
      // as item after item at each point).
      for (int i = 0; i < n; ++i) {
        const double* Pi = P + static_cast<std::size_t>(i) * Q;
        for (int k = 0; k < Q; ++k) {
          lk[k] *= Pi[k];
          if (lk[k] < 1.0e-200 && lk[k] > 0.0) {
            int e = 0;
            lk[k] = std::frexp(lk[k], &e);
            le[k] += e;
          }
        }
      }
      for (int k = 0; k < Q; ++k)
        if (!(W[k] > 0.0)) le[k] = INT_MIN;
      double scale = 0.0;
      if (!add_case(lk, le, Q, F, f, scale) || !grad) continue;
      for (int k = 0; k < Q; ++k) lk[k] *= scale;  // the posterior weight of each point
      if (dd)
        for (std::size_t j = 0; j < dd->pos.size(); ++j) {
          double s = 0.0;
          for (int k = 0; k < Q; ++k) s += lk[k] * dd->d[j * static_cast<std::size_t>(Q) + k];
          gblk[dd->pos[j] - 1] -= s;
        }
      for (int i = 0; i < n; ++i) {
        const int j = c.rows[2 * i], y = c.rows[2 * i + 1], ns = c.nslot[j - 1];
        if (y < 0 || ns == 0) continue;
        c.crow[i].line_grad(y, theta, lk, P + static_cast<std::size_t>(i) * Q, Q, keep + static_cast<std::size_t>(i) * KEPT,
                            out);
        const int* sp = c.spos + static_cast<std::size_t>(j - 1) * c.SS;
        for (int t = 0; t < ns; ++t) gblk[sp[t]] -= out[t];
      }
    }
    fb[b] = f;
  });
  double f = 0.0;
  for (int b = 0; b < nb; ++b) f += fb[b];
  if (gb) add_partials(gb, static_cast<std::size_t>(npar), nb, g);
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
  if (grouped_route(m, w, IY, DY)) {
    f = grouped_forms(m, w, x, IY, DY, W, nullptr, nullptr);
    return;
  }
  if (line_route(m, w, IY, DY)) {
    f = line_forms(m, w, x, IY, DY, W, nullptr, nullptr);
    return;
  }
  f = group_forms(m, w, x, IY, DY, W, m.NG, m.ncov > 0, nullptr);
}

void girtgdn(const IrtModel& m, EvalContext& w, const double* x, double* g, const iymat& IY,
             const dymat& DY) {
  const double* W = model_weights(m, w, x);
  // The factor correlations or Ramsay-curve coefficients through the weights.
  weight_derivs(m, w, W, m.gridpts(), w.dd);
  const density_derivs* dd = w.dd.pos.empty() ? nullptr : &w.dd;
  if (grouped_route(m, w, IY, DY)) {
    grouped_forms(m, w, x, IY, DY, W, g, dd);
    return;
  }
  if (line_route(m, w, IY, DY)) {
    line_forms(m, w, x, IY, DY, W, g, dd);
    return;
  }
  group_forms(m, w, x, IY, DY, W, m.NG, m.ncov > 0, g, dd);
}

void girtfgn(const IrtModel& m, EvalContext& w, const double* x, double& f, double* g, const iymat& IY,
             const dymat& DY) {
  std::fill(g, g + m.npar, 0.0);
  const double* W = model_weights(m, w, x);
  weight_derivs(m, w, W, m.gridpts(), w.dd);
  const density_derivs* dd = w.dd.pos.empty() ? nullptr : &w.dd;
  if (grouped_route(m, w, IY, DY)) f = grouped_forms(m, w, x, IY, DY, W, g, dd);
  else if (line_route(m, w, IY, DY)) f = line_forms(m, w, x, IY, DY, W, g, dd);
  else f = group_forms(m, w, x, IY, DY, W, m.NG, m.ncov > 0, g, dd);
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
