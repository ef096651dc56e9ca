// The pattern sum of the likelihood forms that compute the response functions at
// every use (no probability caches): the forms with person covariates, the
// one-group forms of the EM steps and the two-level form share it.
//
// For each pattern the log of W(t) times the product of the floored probabilities
// of its answered items is formed at every grid point (rescaled by powers of two,
// so long tests do not underflow); L_p is their sum. With a gradient vector the
// posterior weight of each point multiplies the derivative of each answered item by
// each free slot over its probability, which is the derivative of ln L_p.
#pragma once
#include <algorithm>
#include <cmath>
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

// Patterns p0..p1-1 on one lane of scratch (see pattern_block); with g, adds
// the derivatives into g.
template <class ThetaAt>
double pattern_range(const IrtModel& m, EvalLane& ln, const double* x, const iymat& IY, const dymat& DY,
                     const double* W, int nd, int Q, int off, int p0, int p1, bool cov, ThetaAt& theta_at,
                     double* g, const int* gpos, const density_derivs* dd) {
  const int NI = m.NI, NQ = m.NQ;
  double* cv = lane_scratch(ln.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
  double* lp = lane_scratch(ln.lp, static_cast<std::size_t>(Q));
  int* rows = lane_scratch(ln.rows, static_cast<std::size_t>(2 * NI));
  double* pk = g ? lane_scratch(ln.pk, static_cast<std::size_t>(NI) * Q) : nullptr;
  const int S = slot_count(m, cov);
  const double* v = cov && DY.cols > m.ncont ? cv + m.ncont : nullptr;
  constexpr double LN2 = 0.6931471805599453;
  double f = 0.0;
  int iq[MAXDIM + 1];
  double theta[MAXDIM], pv[32], dm[32], ds[32], ones[MAXDIM], z[MAXDIM];
  const bool scale = g && gpos && (gpos[0] > 0 || gpos[1] > 0);
  for (int d = 0; d < MAXDIM; ++d) ones[d] = 1.0;
  for (int p = p0; p < p1; ++p) {
    for (int c = 1; c <= DY.cols; ++c) cv[c - 1] = DY(p, c);
    int n = 0;
    for (int j = 1; j <= NI; ++j) {
      const int r = off + j, y = IY(p, j);
      if (!m.row_active(r) || y >= MISSING_AT || y < 0) continue;
      rows[2 * n] = r;
      rows[2 * n + 1] = y;
      ++n;
    }
    double M = -HUGE_VAL;
    for (int k = 1; k <= Q; ++k) {
      lp[k - 1] = -HUGE_VAL;
      if (!(W[k - 1] > 0.0)) continue;
      qwalk(k, iq, nd, NQ);
      theta_at(p, iq, cv, theta);
      double prod = W[k - 1];
      long long E = 0;
      for (int i = 0; i < n; ++i) {
        const int K = pfuncall(m, rows[2 * i], x, theta, v, pv);
        const int y = rows[2 * i + 1];
        const double P = y < K ? pv[y] : PFLOOR;
        if (pk) pk[static_cast<std::size_t>(i) * Q + (k - 1)] = P;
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
    double Ls = 0.0;
    for (int k = 0; k < Q; ++k) Ls += std::exp(lp[k] - M);
    const double fp = IY(p, NI + 1);
    if (fp == 0.0) continue;
    f -= fp * (M + std::log(Ls));
    if (!g) continue;
    for (int k = 1; k <= Q; ++k) {
      const double post = fp * std::exp(lp[k - 1] - M) / Ls;
      if (post == 0.0) continue;
      if (dd)  // the density's parameters, through the weight of the point
        for (std::size_t j = 0; j < dd->pos.size(); ++j)
          g[dd->pos[j] - 1] -= post * dd->d[j * static_cast<std::size_t>(Q) + (k - 1)];
      qwalk(k, iq, nd, NQ);
      theta_at(p, iq, cv, theta);
      for (int d = 0; d < nd; ++d) z[d] = m.xq(iq[d]);
      for (int i = 0; i < n; ++i) {
        const int r = rows[2 * i], y = rows[2 * i + 1];
        const double Pi = pk[static_cast<std::size_t>(i) * Q + (k - 1)];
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
        for (int s = 1; s <= S; ++s) {
          const int c = slot_code(m, r, s);
          if (c <= 0) continue;
          g[m.mapped(c) - 1] -= q * pgradraw(m, r, s, x, y, v, theta);
        }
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
// at once). cov: pass the pattern's covariate values (after the model's continuous
// columns) to the response functions and differentiate the covariate slots.
// Returns the sum of -f_p ln L_p; with g, adds the derivative of that sum by every
// free slot into g. The patterns run in fixed blocks on all threads, each with its
// own sums, added in block order: the result does not depend on the thread count.
template <class ThetaAt>
double pattern_block(const IrtModel& m, EvalContext& w, const double* x, const iymat& IY,
                     const dymat& DY, const double* W, int nd, int off, int p0, int np, bool cov,
                     ThetaAt&& theta_at, double* g, const int* gpos = nullptr,
                     const density_derivs* dd = nullptr) {
  if (np <= 0) return 0.0;
  const int NI = m.NI, npar = m.npar;
  int Q = 1;
  for (int d = 0; d < nd; ++d) Q *= m.NQ;
  const int nb = block_count(np, ONFLY_BLOCK);
  const int lanes = nb > 1 ? worker_count() : 1;
  if (w.lanes.size() < static_cast<std::size_t>(lanes)) w.lanes.resize(static_cast<std::size_t>(lanes));
  for (int l = 0; l < lanes; ++l) {
    EvalLane& ln = w.lanes[static_cast<std::size_t>(l)];
    // Sized here, before the threads use them.
    lane_scratch(ln.cv, static_cast<std::size_t>(std::max(DY.cols, 1)));
    lane_scratch(ln.lp, static_cast<std::size_t>(Q));
    lane_scratch(ln.rows, static_cast<std::size_t>(2 * NI));
    if (g) lane_scratch(ln.pk, static_cast<std::size_t>(NI) * Q);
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
    fb[b] = pattern_range(m, w.lanes[static_cast<std::size_t>(lane)], x, IY, DY, W, nd, Q, off, a, e, cov,
                          theta_at, gblk, gpos, dd);
  });
  double f = 0.0;
  for (int b = 0; b < nb; ++b) f += fb[b];
  if (gb) add_partials(gb, static_cast<std::size_t>(npar), nb, g);
  return f;
}

}  // namespace vt::onfly
