// The pattern sum of the likelihood forms that compute the response functions at
// every use (no probability caches): the forms with person covariates, the
// one-group forms of the EM steps and the two-level form share it.
//
// For each pattern the log of W(t) times the product of the floored probabilities
// of its answered items is formed at every grid point (rescaled by powers of two,
// so long tests do not underflow); L_p is their sum. With a gradient vector the
// posterior weight of each point multiplies the derivative of each answered item by
// each free slot over its probability, which is the derivative of ln L_p.
// With covariates the cases of the same answers and covariate values are
// formed once and each adds its share in its own place (pattern_block).
#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/parallel.h"
#include "data/case_matrix.h"
#include "model/irf.h"
#include "model/likelihood.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt::onfly {

template <class T>
T* need(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// Parameter code of slot s of item row r: slots 1..2C+D+3 of the pattern matrix,
// then (with covariates) the item covariates, the subject covariates and the ten
// group-covariate levels.
inline int32_t slot_code(const IrtModel& m, int r, int s) {
  const int B = 2 * m.C + m.D + 3;
  if (s <= B) return s <= m.nslots ? m.code(r, s) : 0;
  s -= B;
  if (s <= m.nicov) return m.icov_code(r, s);
  s -= m.nicov;
  if (s <= m.nscov) return m.scovcd[static_cast<std::size_t>(s - 1)];
  s -= m.nscov;
  if (m.ngcov >= 1 && s <= 10) return m.gcov_code(s, r);
  return 0;
}
// Number of slots a form differentiates.
inline int slot_count(const IrtModel& m, bool cov) {
  if (!cov) return m.nslots;
  return 2 * m.C + m.D + 3 + m.nicov + m.nscov + (m.ngcov >= 1 ? 10 : 0);
}

// Patterns of one block of these forms. A pattern costs the response functions
// of its items at every grid point, so short blocks already keep a thread busy;
// a sum over at most this many patterns is one block and sums as a plain loop.
constexpr int ONFLY_BLOCK = 32;

// The sizes of a lane's scratch for Q points and S slots.
struct lane_sizes {
  std::size_t cv, lp, rows, pk, kp, dv, slots;
};
inline lane_sizes onfly_sizes(const IrtModel& m, const dymat& DY, int Q, int S, bool grad) {
  const std::size_t NI = static_cast<std::size_t>(m.NI), KC = static_cast<std::size_t>(std::max(m.C, 1));
  lane_sizes z{};
  z.cv = static_cast<std::size_t>(std::max(DY.cols, 1));
  z.lp = static_cast<std::size_t>(Q);
  z.rows = 2 * NI;
  z.pk = grad ? NI * static_cast<std::size_t>(Q) : 0;
  z.kp = grad ? z.pk * KC : 0;
  z.dv = static_cast<std::size_t>(std::max(S, 1)) * KC;
  z.slots = NI * static_cast<std::size_t>(std::max(S, 1));
  return z;
}

// One lane's scratch for a run of patterns, and the item rows read once a run:
// each row's values (held) and, with the gradient, its free slots in slot
// order with their positions in x (slots, spos; nslot a row, SS apart).
struct case_scratch {
  double *cv, *lp, *pk, *kp, *dv;
  int *rows, *slots, *spos, *nslot;
  CovRow* crow;
  ItemParam* params;
  HeldValues* held;
  std::size_t KC, SS;
  int S;
};
inline case_scratch scratch_of(const IrtModel& m, EvalLane& ln, const double* x, const dymat& DY, int Q, int off,
                               bool cov, bool grad) {
  const int NI = m.NI, S = slot_count(m, cov);
  const lane_sizes z = onfly_sizes(m, DY, Q, S, grad);
  case_scratch c{};
  c.cv = lane_scratch(ln.cv, z.cv);
  c.lp = lane_scratch(ln.lp, z.lp);
  c.rows = lane_scratch(ln.rows, z.rows);
  c.pk = grad ? lane_scratch(ln.pk, z.pk) : nullptr;
  c.kp = grad ? lane_scratch(ln.kp, z.kp) : nullptr;
  c.dv = lane_scratch(ln.dv, z.dv);
  c.slots = lane_scratch(ln.slots, z.slots);
  c.spos = lane_scratch(ln.spos, z.slots);
  c.nslot = lane_scratch(ln.nslot, static_cast<std::size_t>(NI));
  c.crow = ln.covrows.data();  // sized by pattern_block
  c.params = ln.params.data();
  c.held = ln.held.data();
  c.KC = static_cast<std::size_t>(std::max(m.C, 1));
  c.SS = static_cast<std::size_t>(std::max(S, 1));
  c.S = S;
  for (int j = 1; j <= NI; ++j) {
    c.held[j - 1] = row_values(m, off + j, x);
    int n = 0;
    if (grad)
      for (int s = 1; s <= S; ++s) {
        const int code = slot_code(m, off + j, s);
        if (code <= 0) continue;
        c.slots[static_cast<std::size_t>(j - 1) * c.SS + n] = s;
        c.spos[static_cast<std::size_t>(j - 1) * c.SS + n] = m.mapped(code) - 1;
        ++n;
      }
    c.nslot[j - 1] = n;
  }
  return c;
}

// The answered items of pattern p as rows (item row, response) in c.rows;
// returns their number. With set, each is set up with the pattern's
// covariates (c.cv, read from DY first) in c.crow.
inline int answered_rows(const IrtModel& m, case_scratch& c, const double* x, const iymat& IY, const dymat& DY,
                         int off, int p, bool cov, bool set) {
  const int NI = m.NI;
  if (set)
    for (int col = 1; col <= DY.cols; ++col) c.cv[col - 1] = DY(p, col);
  const double* v = cov && DY.cols > m.ncont ? c.cv + m.ncont : nullptr;
  int n = 0;
  for (int j = 1; j <= NI; ++j) {
    const int r = off + j, y = IY(p, j);
    if (!m.row_active(r) || y >= MISSING_AT || y < 0) continue;
    c.rows[2 * n] = r;
    c.rows[2 * n + 1] = y;
    if (set) {
      const std::size_t at = static_cast<std::size_t>(j - 1) * c.SS;
      c.crow[n].set(m, r, x, c.held[j - 1], v, c.slots + at, c.nslot[j - 1], c.params + static_cast<std::size_t>(n) * c.SS);
    }
    ++n;
  }
  return n;
}

// The log of W(k) times the product of the floored probabilities of the n
// answered items of pattern p at every point into c.lp (rescaled by powers of
// two, so long tests do not underflow), their largest value M and the sum Ls
// of exp(lp - M). pk (n x Q, item-major) receives each item's probability at
// each point and c.kp the exponentials it kept, when given.
template <class ThetaAt>
void case_points(const IrtModel& m, case_scratch& c, const double* W, int nd, int Q, int p, int n,
                 ThetaAt& theta_at, double* pk, double& M, double& Ls) {
  constexpr double LN2 = 0.6931471805599453;
  int iq[MAXDIM + 1];
  double theta[MAXDIM], pv[FAMILY_MAXK];
  double* lp = c.lp;
  M = -HUGE_VAL;
  for (int k = 1; k <= Q; ++k) {
    lp[k - 1] = -HUGE_VAL;
    if (!(W[k - 1] > 0.0)) continue;
    qwalk(k, iq, nd, m.NQ);
    theta_at(p, iq, c.cv, theta);
    double prod = W[k - 1];
    long long E = 0;
    for (int i = 0; i < n; ++i) {
      const std::size_t ik = static_cast<std::size_t>(i) * Q + (k - 1);
      c.crow[i].probs(theta, pv, c.kp ? c.kp + ik * c.KC : nullptr);
      const int y = c.rows[2 * i + 1];
      const double P = y < c.crow[i].K() ? pv[y] : PFLOOR;
      if (pk) pk[ik] = P;
      prod *= P;
      if (prod < 1.0e-200) {
        int e = 0;
        prod = std::frexp(prod, &e);
        E += e;
      }
    }
    lp[k - 1] = std::log(prod) + static_cast<double>(E) * LN2;
    M = std::max(M, lp[k - 1]);
  }
  Ls = 0.0;
  for (int k = 0; k < Q; ++k) Ls += std::exp(lp[k] - M);
}

// Patterns p0..p1-1 on one lane of scratch (see pattern_block); with g, adds
// the derivatives into g. Each answered item of a pattern is set up once with
// the pattern's covariates (CovRow); at each point its probabilities keep
// their exponentials for the derivatives by the item's free slots, all of
// them formed at once where the posterior needs them. The values, and the
// order in which they are multiplied and added, are those of pfuncall and of
// pgradraw slot by slot, so the sums are the same to the bit.
template <class ThetaAt>
double pattern_range(const IrtModel& m, EvalLane& ln, const double* x, const iymat& IY, const dymat& DY,
                     const double* W, int nd, int Q, int off, int p0, int p1, bool cov, ThetaAt& theta_at,
                     double* g, const int* gpos, const density_derivs* dd) {
  const int NI = m.NI, NQ = m.NQ;
  case_scratch c = scratch_of(m, ln, x, DY, Q, off, cov, g != nullptr);
  const double* v = cov && DY.cols > m.ncont ? c.cv + m.ncont : nullptr;
  double f = 0.0;
  int iq[MAXDIM + 1];
  double theta[MAXDIM], dm[FAMILY_MAXK], ds[FAMILY_MAXK], ones[MAXDIM], z[MAXDIM];
  const bool scale = g && gpos && (gpos[0] > 0 || gpos[1] > 0);
  for (int d = 0; d < MAXDIM; ++d) ones[d] = 1.0;
  for (int p = p0; p < p1; ++p) {
    const int n = answered_rows(m, c, x, IY, DY, off, p, cov, true);
    double M, Ls;
    case_points(m, c, W, nd, Q, p, n, theta_at, c.pk, M, Ls);
    const double fp = IY(p, NI + 1);
    if (fp == 0.0) continue;
    f -= fp * (M + std::log(Ls));
    if (!g) continue;
    for (int k = 1; k <= Q; ++k) {
      const double post = fp * std::exp(c.lp[k - 1] - M) / Ls;
      if (post == 0.0) continue;
      if (dd)  // the density's parameters, through the weight of the point
        for (std::size_t j = 0; j < dd->pos.size(); ++j)
          g[dd->pos[j] - 1] -= post * dd->d[j * static_cast<std::size_t>(Q) + (k - 1)];
      qwalk(k, iq, nd, NQ);
      theta_at(p, iq, c.cv, theta);
      for (int d = 0; d < nd; ++d) z[d] = m.xq(iq[d]);
      for (int i = 0; i < n; ++i) {
        const int r = c.rows[2 * i], y = c.rows[2 * i + 1];
        const std::size_t ik = static_cast<std::size_t>(i) * Q + (k - 1);
        const double Pi = c.pk[ik];
        // A response on the floor is flat in every parameter and in the trait.
        if (Pi <= PFLOOR) continue;
        const double q = post / Pi;
        if (scale) {
          // The group's mean and s.d.: the trait moves by 1 and by the node.
          const int K = pdirall(m, r, x, theta, v, ones, dm);
          pdirall(m, r, x, theta, v, z, ds);
          if (y < K) {
            if (gpos[0] > 0) g[gpos[0] - 1] -= q * dm[y];
            if (gpos[1] > 0) g[gpos[1] - 1] -= q * ds[y];
          }
        }
        const int ns = c.nslot[r - off - 1];
        if (ns == 0) continue;
        const int K = c.crow[i].K();
        c.crow[i].derivs(theta, c.dv, c.kp + ik * c.KC);
        const int* sp = c.spos + static_cast<std::size_t>(r - off - 1) * c.SS;
        for (int t = 0; t < ns; ++t) g[sp[t]] -= q * c.dv[static_cast<std::size_t>(t) * K + y];
      }
    }
  }
  return f;
}

// The cases of one group's patterns merged by their answers and covariate
// values: what the point sums of a case are depends on nothing else, so the
// covariate forms form them once for each distinct case (case_table) and add
// each case's share in its own place in the sums. The grouping is made once
// for the patterns a context evaluates and checked at every evaluation.
inline bool same_case(const iymat& IY, const dymat& DY, int NI, int a, int b) {
  for (int j = 1; j <= NI; ++j)
    if (IY(a, j) != IY(b, j)) return false;
  for (int col = 1; col <= DY.cols; ++col)
    if (std::bit_cast<std::uint64_t>(DY(a, col)) != std::bit_cast<std::uint64_t>(DY(b, col))) return false;
  return true;
}
inline const CaseMerge& case_merge(EvalContext& w, int group, const iymat& IY, const dymat& DY, int NI, int p0,
                                   int np) {
  if (w.merges.size() < static_cast<std::size_t>(group)) w.merges.resize(static_cast<std::size_t>(group));
  CaseMerge& cm = w.merges[static_cast<std::size_t>(group - 1)];
  bool kept = cm.iy == IY.data() && cm.dy == DY.data() && cm.rows == IY.rows && cm.cols == IY.cols &&
              cm.dcols == DY.cols && cm.p0 == p0 && cm.np == np && cm.NI == NI;
  for (int p = 0; kept && p < np; ++p)
    kept = same_case(IY, DY, NI, p0 + p, cm.first[static_cast<std::size_t>(cm.rep[static_cast<std::size_t>(p)])]);
  if (kept) return cm;
  cm = CaseMerge{IY.data(), DY.data(), IY.rows, IY.cols, DY.cols, p0, np, NI, {}, {}};
  std::vector<int> order(static_cast<std::size_t>(np));
  for (int p = 0; p < np; ++p) order[static_cast<std::size_t>(p)] = p0 + p;
  auto less = [&](int a, int b) {
    for (int j = 1; j <= NI; ++j)
      if (IY(a, j) != IY(b, j)) return IY(a, j) < IY(b, j);
    for (int col = 1; col <= DY.cols; ++col) {
      const auto u = std::bit_cast<std::uint64_t>(DY(a, col)), v = std::bit_cast<std::uint64_t>(DY(b, col));
      if (u != v) return u < v;
    }
    return a < b;
  };
  std::sort(order.begin(), order.end(), less);
  // Distinct cases numbered in the order of their first pattern.
  std::vector<int> head(static_cast<std::size_t>(np));  // the first pattern of each pattern's case
  for (std::size_t i = 0; i < order.size(); ++i)
    head[static_cast<std::size_t>(order[i] - p0)] =
        i > 0 && same_case(IY, DY, NI, order[i - 1], order[i]) ? head[static_cast<std::size_t>(order[i - 1] - p0)]
                                                               : order[i];
  cm.rep.assign(static_cast<std::size_t>(np), -1);
  std::vector<int> index(static_cast<std::size_t>(np), -1);
  for (int p = 0; p < np; ++p) {
    const int h = head[static_cast<std::size_t>(p)] - p0;
    if (index[static_cast<std::size_t>(h)] < 0) {
      index[static_cast<std::size_t>(h)] = static_cast<int>(cm.first.size());
      cm.first.push_back(p0 + h);
    }
    cm.rep[static_cast<std::size_t>(p)] = index[static_cast<std::size_t>(h)];
  }
  return cm;
}

// The doubles of one distinct case in the table of the merged cases: its
// -ln L share per unit frequency and Ls, exp(lp - M) at each point, then
// with the gradient each answered item's probability at each point (n x Q,
// item-major) and the derivatives of its response by its free slots there
// (SS apart, in the same order).
inline std::size_t case_stride(const IrtModel& m, int Q, int S, bool grad) {
  const std::size_t NQ = static_cast<std::size_t>(m.NI) * static_cast<std::size_t>(Q);
  return 2 + static_cast<std::size_t>(Q) + (grad ? NQ * (1 + static_cast<std::size_t>(std::max(S, 1))) : 0);
}
// The table may take at most this many doubles; beyond it the cases are
// evaluated one by one.
constexpr std::size_t CASE_TABLE_MAX = std::size_t{1} << 23;
// The table is used where the distinct cases are at most this share of the
// patterns. Writing a case's entries and reading them back for each of its
// patterns costs about a quarter of forming them (the entries of a case far
// outgrow the caches: a 2PL of 8 items with a covariate and a Ramsay curve,
// 1,398 distinct cases in 1,400, ran 19% longer with the table than
// without), so a table that spares fewer evaluations than that costs more
// than it spares; the results are the same either way.
constexpr double CASE_TABLE_SHARE = 0.5;

// The entries of distinct cases u0..u1-1 of cm into tab (see case_stride).
template <class ThetaAt>
void case_table(const IrtModel& m, EvalLane& ln, const double* x, const iymat& IY, const dymat& DY, const double* W,
                int nd, int Q, int off, const CaseMerge& cm, int u0, int u1, bool cov, ThetaAt& theta_at, bool grad,
                double* tab) {
  case_scratch c = scratch_of(m, ln, x, DY, Q, off, cov, grad);
  const std::size_t stride = case_stride(m, Q, c.S, grad);
  int iq[MAXDIM + 1];
  double theta[MAXDIM];
  for (int u = u0; u < u1; ++u) {
    const int p = cm.first[static_cast<std::size_t>(u)];
    double* t = tab + stride * static_cast<std::size_t>(u);
    double* E = t + 2;
    double* pk = grad ? E + Q : nullptr;
    const int n = answered_rows(m, c, x, IY, DY, off, p, cov, true);
    double M, Ls;
    case_points(m, c, W, nd, Q, p, n, theta_at, pk, M, Ls);
    t[0] = M + std::log(Ls);
    t[1] = Ls;
    for (int k = 0; k < Q; ++k) E[k] = std::exp(c.lp[k] - M);
    if (!grad) continue;
    double* dk = pk + static_cast<std::size_t>(m.NI) * Q;
    for (int k = 1; k <= Q; ++k) {
      if (!(E[k - 1] > 0.0)) continue;  // no posterior weight: never read
      qwalk(k, iq, nd, m.NQ);
      theta_at(p, iq, c.cv, theta);
      for (int i = 0; i < n; ++i) {
        const int r = c.rows[2 * i], y = c.rows[2 * i + 1];
        const std::size_t ik = static_cast<std::size_t>(i) * Q + (k - 1);
        const int ns = c.nslot[r - off - 1];
        if (pk[ik] <= PFLOOR || ns == 0) continue;
        const int K = c.crow[i].K();
        c.crow[i].derivs(theta, c.dv, c.kp + ik * c.KC);
        double* d = dk + ik * c.SS;
        for (int s = 0; s < ns; ++s) d[s] = c.dv[static_cast<std::size_t>(s) * K + y];
      }
    }
  }
}

// Patterns p0..p1-1 from the table of their distinct cases: the same
// operations on the same numbers, in the same order, as pattern_range.
inline double merged_range(const IrtModel& m, EvalLane& ln, const double* x, const iymat& IY, const dymat& DY,
                           int Q, int off, const CaseMerge& cm, int pbase, int p0, int p1, bool cov,
                           const double* tab, double* g, const density_derivs* dd) {
  const int NI = m.NI;
  case_scratch c = scratch_of(m, ln, x, DY, Q, off, cov, g != nullptr);
  const std::size_t stride = case_stride(m, Q, c.S, g != nullptr);
  double f = 0.0;
  for (int p = p0; p < p1; ++p) {
    const double* t = tab + stride * static_cast<std::size_t>(cm.rep[static_cast<std::size_t>(p - pbase)]);
    const double fp = IY(p, NI + 1);
    if (fp == 0.0) continue;
    f -= fp * t[0];
    if (!g) continue;
    const double Ls = t[1], *E = t + 2, *pk = E + Q, *dk = pk + static_cast<std::size_t>(NI) * Q;
    const int n = answered_rows(m, c, x, IY, DY, off, p, cov, false);
    for (int k = 1; k <= Q; ++k) {
      const double post = fp * E[k - 1] / Ls;
      if (post == 0.0) continue;
      if (dd)
        for (std::size_t j = 0; j < dd->pos.size(); ++j)
          g[dd->pos[j] - 1] -= post * dd->d[j * static_cast<std::size_t>(Q) + (k - 1)];
      for (int i = 0; i < n; ++i) {
        const int r = c.rows[2 * i];
        const std::size_t ik = static_cast<std::size_t>(i) * Q + (k - 1);
        const double Pi = pk[ik];
        if (Pi <= PFLOOR) continue;
        const double q = post / Pi;
        const int ns = c.nslot[r - off - 1];
        const int* sp = c.spos + static_cast<std::size_t>(r - off - 1) * c.SS;
        const double* d = dk + ik * c.SS;
        for (int s = 0; s < ns; ++s) g[sp[s]] -= q * d[s];
      }
    }
  }
  return f;
}

// The patterns p0..p0+np-1 on item rows off+1..off+NI over a grid of nd
// dimensions of NQ nodes with weights W(1..Q). With g and gpos (positions in x of
// the mean and the s.d. of a group whose traits are mean + s.d. * node, 0 for a
// fixed one), also adds the derivative by each of them; with g and dd (the
// derivatives of ln W by the density's parameters, Q values a parameter), also
// adds those. theta_at(p, iq, cv, theta) sets the
// D trait values of pattern p at node vector iq (it is called on several threads
// at once; the values depend on the pattern only through its covariates cv).
// cov: pass the pattern's covariate values (after the model's continuous
// columns) to the response functions and differentiate the covariate slots;
// the cases of the same answers and covariate values are then formed once
// (group numbers them among the calls on one context), unless the trait
// of a group with a free mean or s.d. is differentiated.
// Returns the sum of -f_p ln L_p; with g, adds the derivative of that sum by every
// free slot into g. The patterns run in fixed blocks on all threads, each with its
// own sums, added in block order: the result does not depend on the thread count.
template <class ThetaAt>
double pattern_block(const IrtModel& m, EvalContext& w, const double* x, const iymat& IY,
                     const dymat& DY, const double* W, int nd, int off, int p0, int np, bool cov,
                     ThetaAt&& theta_at, double* g, const int* gpos = nullptr,
                     const density_derivs* dd = nullptr, int group = 1) {
  if (np <= 0) return 0.0;
  const int NI = m.NI, npar = m.npar;
  int Q = 1;
  for (int d = 0; d < nd; ++d) Q *= m.NQ;
  const int nb = block_count(np, ONFLY_BLOCK);
  const int S = slot_count(m, cov);
  // The merged cases, where some cases repeat and their table fits.
  const bool scale = g && gpos && (gpos[0] > 0 || gpos[1] > 0);
  const CaseMerge* cm = nullptr;
  const std::size_t stride = case_stride(m, Q, S, g != nullptr);
  if (cov && !scale && w.merge_cases) {
    cm = &case_merge(w, group, IY, DY, NI, p0, np);
    const std::size_t nu = cm->first.size();
    if (static_cast<double>(nu) > CASE_TABLE_SHARE * np || nu * stride > CASE_TABLE_MAX) cm = nullptr;
  }
  const int nu = cm ? static_cast<int>(cm->first.size()) : 0;
  const int nbu = block_count(nu, ONFLY_BLOCK);
  const int lanes = nb > 1 || nbu > 1 ? worker_count() : 1;
  if (w.lanes.size() < static_cast<std::size_t>(lanes)) w.lanes.resize(static_cast<std::size_t>(lanes));
  const lane_sizes z = onfly_sizes(m, DY, Q, S, g != nullptr);
  for (int l = 0; l < lanes; ++l) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(l)];
    // Sized here, before the threads use them.
    lane_scratch(ln.cv, z.cv);
    lane_scratch(ln.lp, z.lp);
    lane_scratch(ln.rows, z.rows);
    lane_scratch(ln.dv, z.dv);
    lane_scratch(ln.slots, z.slots);
    lane_scratch(ln.spos, z.slots);
    lane_scratch(ln.nslot, static_cast<std::size_t>(NI));
    if (ln.covrows.size() < static_cast<std::size_t>(NI)) ln.covrows.resize(static_cast<std::size_t>(NI));
    if (ln.held.size() < static_cast<std::size_t>(NI)) ln.held.resize(static_cast<std::size_t>(NI));
    if (ln.params.size() < z.slots) ln.params.resize(z.slots);
    if (g) {
      lane_scratch(ln.pk, z.pk);
      lane_scratch(ln.kp, z.kp);
    }
  }
  double* tab = nullptr;
  if (cm) {
    if (w.ctab.size() < stride * static_cast<std::size_t>(nu)) w.ctab.resize(stride * static_cast<std::size_t>(nu));
    tab = w.ctab.data();
    run_blocks(nbu, [&](int b, int lane) {
      const int a = b * ONFLY_BLOCK, e = std::min(nu, a + ONFLY_BLOCK);
      case_table(m, w.lanes[static_cast<std::size_t>(lane)], x, IY, DY, W, nd, Q, off, *cm, a, e, cov, theta_at,
                 g != nullptr, tab);
    });
  }
  double* fb = need(w.fb, static_cast<std::size_t>(nb));
  // One block adds straight into g; several add into zeroed partials first.
  double* gb = g && nb > 1 ? need(w.gb, static_cast<std::size_t>(npar) * nb) : nullptr;
  run_blocks(nb, [&](int b, int lane) {
    const int a = p0 + b * ONFLY_BLOCK, e = std::min(p0 + np, a + ONFLY_BLOCK);
    double* gblk = g;
    if (gb) {
      gblk = gb + static_cast<std::size_t>(npar) * b;
      std::fill(gblk, gblk + npar, 0.0);
    }
    EvalLane& ln = w.lanes[static_cast<std::size_t>(lane)];
    fb[b] = cm ? merged_range(m, ln, x, IY, DY, Q, off, *cm, p0, a, e, cov, tab, gblk, dd)
               : pattern_range(m, ln, x, IY, DY, W, nd, Q, off, a, e, cov, theta_at, gblk, gpos, dd);
  });
  double f = 0.0;
  for (int b = 0; b < nb; ++b) f += fb[b];
  if (gb) add_partials(gb, static_cast<std::size_t>(npar), nb, g);
  return f;
}

}  // namespace vt::onfly
