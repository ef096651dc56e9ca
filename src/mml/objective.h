// The objective every marginal-maximum-likelihood optimiser minimises: -log L
// of the model over the quadrature grid and its gradient by the free
// parameters. One object is built per estimation from the model, the response
// patterns and covariates; it owns the evaluation scratch and the caches of the
// multiple-group and multidimensional form, so that estimations on different
// objects share nothing. The adapters to the minimisers' own callback shapes
// (UNCMIN, PSQP) are here, one for each minimiser.
#pragma once
#include <span>
#include <vector>

#include "mml/options.h"
#include "model/likelihood.h"
#include "numeric/psqp.h"
#include "numeric/uncmin.h"

namespace vt {

class mml_objective {
 public:
  // cov_f, cov_g: stand-ins for the covariate form and its gradient (null: the model's own).
  mml_objective(const IrtModel& m, const iymat& IY, const dymat& DY, objform cov_f = nullptr,
                gradform cov_g = nullptr);
  // The model, patterns and stand-ins of an estimation's inputs.
  mml_objective(const mml_setup& s, const iymat& IY, const dymat& DY);
  mml_objective(const mml_objective&) = delete;
  mml_objective& operator=(const mml_objective&) = delete;

  // -log L at x (NPAR values); with g (NPAR values; null: none) also its
  // gradient, from the same pass over the patterns. A model the likelihood
  // refuses gives -1 (and g = 0) and sets refused().
  double evaluate(std::span<const double> x, double* g = nullptr);
  // The gradient alone at x, with the caches of the form at x (those of the
  // last evaluate(x) are taken as they are).
  void gradient(std::span<const double> x, std::span<double> g);

  // The last call met a model the likelihood refuses.
  bool refused() const { return refused_; }
  // The form of the model reads the caches (they depend on x).
  bool uses_caches() const { return caches_; }
  // The caches of the form hold the values of x (the last evaluate was at x).
  bool cached_at(std::span<const double> x) const;
  // Sizes the caches before the first evaluation: 0 done (or no caches), 1 the
  // objective's cache, 2 the gradient's cache could not be allocated.
  int shape_caches();

  const IrtModel& model() const { return m_; }
  const iymat& IY() const { return IY_; }
  const dymat& DY() const { return DY_; }
  int size() const { return m_.npar; }

 private:
  void fill_values(const double* x);
  const IrtModel& m_;
  const iymat& IY_;
  const dymat& DY_;
  EvalContext w_;
  bool caches_ = false, refused_ = false;
  pcache farray_;
  gcache garray_;
  std::vector<double> xf_;  // the x whose values farray_ holds
};

// UNCMIN's objective and gradient callables on obj.
UncFcn uncmin_value(mml_objective& obj);
UncGrad uncmin_gradient(mml_objective& obj);

// PSQP's callables on obj (no general constraints). lowest[k] receives the
// lowest objective up to the end of iteration k, whose number the minimiser
// keeps in counters.NIT; a gradient asked for at an x other than that of the
// last objective evaluates the objective there first (it counts as one).
psqp_callbacks psqp_callbacks_of(mml_objective& obj, const psqp_stat_rec& counters, std::vector<double>& lowest,
                                 LineWriter trace);

}  // namespace vt
