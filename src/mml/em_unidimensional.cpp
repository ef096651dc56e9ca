// EM estimation for one dimension.
//
// Algorithm: marginal maximum likelihood by EM over a fixed quadrature grid (Bock
// and Aitkin 1981), the cycles accelerated by squared extrapolation (SQUAREM,
// Varadhan and Roland 2008, scheme S3).
#include "mml/em_unidimensional.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "core/units.h"
#include "mml/em_shared.h"
#include "model/param_domain.h"
#include "model/irf.h"
#include "model/param.h"

namespace vt {

void em_unidimensional(const mml_setup& s, double* x, double* fout, int& iter, const iymat& IY, const dymat& DY) {
  const IrtModel& model = s.model;
  const int np = model.npar, NI = model.NI, NQ = model.NQ, C = model.C;

  em_conv conv;
  conv.start(s.opt, x, np);
  iter = 0;

  // The working data of the call; the cycles reuse them without allocating.
  EvalContext w;
  pcache& P = w.P;
  P.shape(NI, C, NQ);
  pcache r;
  r.shape(NI, C, NQ);
  em_patterns pat;
  pat.build(model, IY, NI, C, NQ);
  std::vector<int> iq(static_cast<std::size_t>(NQ));
  for (int k = 1; k <= NQ; ++k) iq[static_cast<std::size_t>(k - 1)] = k;
  const double* W = model.WQ.data();
  const em_points pts{NQ, 1, W, iq.data(), nullptr, &model};
  std::vector<double> work;

  const em_conv::objective fobj = [&](const double* v) {
    double F = 0.0;
    girtfcn1(model, w, v, F, IY);
    return F;
  };
  const em_conv::gradient grad = [&](const double* v, double* g) { girtgdn1(model, w, v, g, IY); };

  // E-step: the probabilities at the nodes once, then counts over the patterns;
  // returns -log L at x.
  const auto estep = [&] {
    P.shape(NI, C, NQ);
    run_blocks(NI, [&](int b, int) {  // an item a block
      const int j = b + 1, K = std::min(model.item_ncat(j), C);
      if (response_of(model.item_type(j)) == Response::graded && model.D == 1) {
        // A graded row: every category at a node from one evaluation of its
        // cumulative terms (the values of pfunc).
        GradedPoint g(model, j, x);
        const int Kg = std::min(K, g.K());
        for (int k = 1; k <= NQ; ++k) {
          const double th = model.xq(k);
          g.at(&th);
          for (int h = 1; h <= Kg; ++h) P.row(j, h)[k - 1] = g.prob(h - 1);
        }
        return;
      }
      for (int h = 1; h <= K; ++h) {
        double* row = P.row(j, h);
        for (int k = 1; k <= NQ; ++k) row[k - 1] = pfunc(model, j, x, h - 1, &iq[static_cast<std::size_t>(k - 1)]);
      }
    });
    return em_estep(pat, P, NI, W, r, work);
  };
  // The likelihood criterion takes -log L after a cycle from the E-step of the
  // next one, run at once: it sums the same products as the likelihood, so the
  // pass over the patterns is made once a cycle instead of twice.
  bool active = true;
  for (int j = 1; j <= NI; ++j) active = active && model.row_active(j);
  const bool ahead = conv.type == CriterionType::loglik_change && active;
  std::vector<em_mstep> lanes;
  bool counts = false;  // r holds the counts at x
  const auto mstep = [&] {
    if (!counts) estep();
    counts = false;
    em_item_msteps(NI, x, pts, r, lanes, EM_FACTR1, MstepMethod::scoring);
    ++iter;
  };

  // Squared extrapolation of the cycles (SQUAREM, Varadhan and Roland 2008,
  // scheme S3): from x0, two cycles give x1 and x2; with r = x1 - x0 and
  // v = x2 - 2 x1 + x0 the point x0 + 2 a r + a^2 v, a = |r| / |v| held in
  // [1, amax], is the extrapolation (a = 1 gives x2). It is taken only where
  // its items lie in their M-steps' boxes (a is moved toward 1 until they do)
  // and -log L there, from the E-step that leaves its counts for the next
  // cycle, is not above x2's: -log L never rises from one test to the next,
  // as with plain cycles. amax starts at 1 and grows fourfold each time an
  // extrapolation at amax is taken, and shrinks fourfold (not below 1) where
  // one at amax is refused (the scheme's own rule). The E-step at x2 and at
  // the extrapolation both leave their counts, so an extrapolation refused
  // costs one E-step. Only where every item row takes part in the E-step (its
  // -log L is then the likelihood's).
  const std::size_t n = static_cast<std::size_t>(np);
  std::vector<double> x0(n), x1(n), x2(n), r2;
  double amax = 1.0;
  double F = 0.0;  // -log L at x where known
  constexpr double AMAX_GROW = 4.0;
  constexpr int SHRINKS = 30;  // moves of a toward 1 to reach the boxes

  while (conv.more(iter)) {
    if (!active || iter + 2 > conv.limit) {
      mstep();
      counts = conv.test(iter, x, fout, ahead, estep, fobj, grad);
      continue;
    }
    std::copy(x, x + np, x0.begin());
    mstep();
    std::copy(x, x + np, x1.begin());
    estep();
    counts = true;
    mstep();
    std::copy(x, x + np, x2.begin());
    const double F2 = estep();
    r2 = r.v;
    double rr = 0.0, vv = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d1 = x1[i] - x0[i], d2 = x2[i] - 2.0 * x1[i] + x0[i];
      rr += d1 * d1;
      vv += d2 * d2;
    }
    double a = vv > 0.0 ? std::min(std::sqrt(rr / vv), amax) : 1.0;
    if (!(a >= 1.0)) a = 1.0;
    const bool at_max = a == amax;  // before any move toward the boxes
    bool refused = false;
    if (a > 1.0) {
      for (int t = 0; t <= SHRINKS && a > 1.0; ++t) {
        for (std::size_t i = 0; i < n; ++i)
          x[i] = x0[i] + 2.0 * a * (x1[i] - x0[i]) + a * a * (x2[i] - 2.0 * x1[i] + x0[i]);
        if (em_items_in_domain(model, NI, x)) break;
        a = 0.5 * (a + 1.0);
        if (t == SHRINKS) a = 1.0;
      }
      if (a > 1.0) {
        const double Fx = estep();
        refused = !(std::isfinite(Fx) && Fx <= F2);
        if (!refused) F = Fx;
      }
    }
    if (at_max) amax = refused ? std::max(1.0, amax / AMAX_GROW) : amax * AMAX_GROW;
    if (a <= 1.0 || refused) {
      std::copy(x2.begin(), x2.end(), x);
      r.v = r2;
      F = F2;
    }
    counts = true;
    conv.test(iter, x, fout, [F](const double*) { return F; }, grad);
  }

  fout[1] = 2.0 * conv.final_f(x, fobj);
  if (s.opt.idebug > 1) emit(s.listing, "(' EM1 DLOG LIKELI = ',F15.5)", fout[1]);
}

}  // namespace vt
