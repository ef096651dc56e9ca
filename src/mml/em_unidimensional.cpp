// EM estimation for one dimension.
//
// Algorithm: marginal maximum likelihood by EM over a fixed quadrature grid (Bock
// and Aitkin 1981).
#include "mml/em_unidimensional.h"

#include <algorithm>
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
  bool ahead = conv.type == CriterionType::loglik_change;
  for (int j = 1; j <= NI; ++j) ahead = ahead && model.row_active(j);
  std::vector<em_mstep> lanes;
  bool counts = false;  // r holds the counts at x

  while (conv.more(iter)) {
    if (!counts) estep();
    counts = false;
    em_item_msteps(NI, x, pts, r, lanes, EM_FACTR1, MstepMethod::scoring);
    ++iter;
    counts = conv.test(iter, x, fout, ahead, estep, fobj, grad);
  }

  fout[1] = 2.0 * conv.final_f(x, fobj);
  if (s.opt.idebug > 1) emit(s.listing, "(' EM1 DLOG LIKELI = ',F15.5)", fout[1]);
}

}  // namespace vt
