/*
 * Turns the run's global records into the settings, start values and fixed inputs of one
 * marginal-maximum-likelihood estimation, runs it, and hands back the model, settings and result
 * together.
 */
#include "control/mml_inputs.h"

#include <algorithm>

#include "control/model_setup.h"
#include "core/io.h"
#include "core/records.h"
#include "mml/hessian.h"

namespace vt {

mml_options mml_options_from_records() {
  mml_options o;
  o.nsubj = pspe.NNN;
  o.nsample = intgra.NSAMPL;
  o.itenor = tech.ITENOR;
  o.convcr = tech.CONVCR;
  o.igradn = tech.IGRADN;
  // Only the value 1 turns this switch on; 0 or 2 reads as false.
  o.adaptive = tech.IADAPT == 1;
  o.optimizer = choice_of<Optimizer>(tech.NEWTON);
  o.arbadf = tech.ARBADF == 1;
  o.iconvt = choice_of<CriterionType>(tech2.ICONVT);
  o.ldindx = choice_of<LdIndex>(tech2.LDINDX);
  o.iscore = choice_of<ScoringMethod>(irtspe.ISCORE);
  o.binary = irtspe.IMODEL == 1;
  o.istats = irtset.ISTATS == 1;
  o.idebug = print.IDEBUG;
  o.irotat = choice_of<Rotation>(facinf.IROTAT);
  return o;
}

std::vector<double> mml_start_values() {
  // A negative NPAR gives an empty vector.
  std::vector<double> x0(static_cast<std::size_t>(std::max(irtpat.NPAR, 0)));
  for (int c = 1; c <= irtpat.NPAR; ++c) x0[static_cast<std::size_t>(c - 1)] = irtpat.X0(c);
  return x0;
}

void mml_divide() {
  // NGRP 0 counts as one group: with IVB 20, rows 1 to 20 are marked, unless MAXROW is smaller.
  const int rows = std::min(std::max(mulgrp.NGRP, 1) * pspe.IVB, MAXROW);
  for (int r = 1; r <= rows; ++r) irtdivide.IACTIV(r) = 1;
  for (int c = 1; c <= std::min(irtpat.NPAR, 600); ++c) irtdivide.MAP1(c) = c;
}

mml_run run_mml_estimate(const iymat& IY, double* x, const dymat& DY, psqp_estimator psqp) {
  // Comes first because the estimation reads the records this writes.
  mml_divide();
  mml_run r{model_from_records(), mml_options_from_records(), {}};
  const std::vector<double> x0 = mml_start_values();
  std::vector<char> given(x0.size());
  for (int c = 1; c <= static_cast<int>(given.size()); ++c) given[static_cast<std::size_t>(c - 1)] = irtpat.GIVEN(c) != 0;
  r.res = mml_estimate({r.model, r.opt, x0, listing_writer(), nullptr, nullptr, given}, IY, DY, psqp);
  // Copied whatever the end state, so x must have room for the whole result.
  std::copy(r.res.x.begin(), r.res.x.end(), x);
  if (r.res.end == mml_end::estimated) observe_estimation_end(r.model, r.res.x, IY, DY);
  return r;
}

}  // namespace vt
