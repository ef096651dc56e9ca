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
#include "model/param_domain.h"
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

  // f and g of the last evaluation with a gradient, when it was at x (an
  // optimiser's last point, read by the stop's verdict without a new pass);
  // false otherwise.
  bool last_gradient(std::span<const double> x, double& f, std::span<double> g) const;

  // The posterior counts at x of the one-dimensional form without
  // covariates, the sums a pass with the gradient contracts: at (item,
  // category h, node k) in the layout of the probability cache, the weighted
  // responses in category h - 1 that the posterior of their patterns puts at
  // node k. From the last pass with a gradient where it was at x, else from a
  // new one (evaluate with a gradient); null for another form or a refused
  // model.
  const pcache* posterior_counts(std::span<const double> x);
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
  // Where the free parameters may go and the optimisers' coordinates, built
  // once with the objective.
  const param_domain& domain() const { return dom_; }
  const iymat& IY() const { return IY_; }
  const dymat& DY() const { return DY_; }
  int size() const { return m_.npar; }

 private:
  void fill_values(const double* x);
  const IrtModel& m_;
  const iymat& IY_;
  const dymat& DY_;
  param_domain dom_;
  EvalContext w_;
  bool caches_ = false, refused_ = false;
  pcache farray_;
  gcache garray_;
  std::vector<double> xf_;  // the x whose values farray_ holds
  std::vector<double> xg_, gg_;  // the point and gradient of the last evaluation with a gradient
  std::vector<double> xr_;       // the point of the last pass with a gradient (its sums in w_.R)
  pcache counts_;
  double fg_ = 0.0;
};

// Optional observer of every evaluation of a mapped objective (xs and x, NPAR
// each); diagnostics only.
using lbfgsb_watch = void (*)(const double* xs, const double* x, int np);
inline lbfgsb_watch lbfgsb_watcher = nullptr;

// The objective in the optimiser vector xs of obj's parameter description:
// x = to_model(xs) (into the caller's x, NPAR values), -log L and its gradient
// by x from obj, the gradient taken on to xs by the chain rule of the map.
class mapped_objective {
 public:
  mapped_objective(mml_objective& obj, double* x);
  // f at xs; with g (null: none) its gradient by xs. A refused model sets
  // refused and g = 0.
  void evaluate(std::vector<double>& xs, double& f, double* g);
  // f and g at xs as evaluate gives them, taken from the objective's last
  // evaluation with a gradient when that was at the same model values (the
  // end of another run); false, nothing changed but x, otherwise.
  bool reuse(std::vector<double>& xs, double& f, double* g);
  bool refused = false;

 private:
  mml_objective& obj_;
  const IrtModel& m_;
  double* x_;
  std::vector<double> gx_;
  std::vector<std::pair<int, int>> links_;  // scratch of gradient_to_optimiser
};

// The same in the free vector y of the description (the unbounded minimiser's):
// xs = from_free(y), then as mapped_objective.
class free_objective {
 public:
  // with_gradient: each value is evaluated with its gradient (the same value
  // to the bit), kept for a gradient asked for later at the same y (an
  // unbounded minimiser with the analytic gradient asks for it at each step
  // it takes, at its last trial point or the one before; by differences of
  // the value it never does). A value asked for right after another value
  // is evaluated alone: a run of values (a gradient check's differences)
  // asks for no gradient at their points.
  free_objective(mml_objective& obj, double* x, bool with_gradient = false);
  double value(const double* y);
  void gradient(const double* y, double* g);
  bool refused() const { return mapped_.refused; }

 private:
  const param_domain& dom_;
  mapped_objective mapped_;
  std::vector<double> xs_, gs_;
  bool with_gradient_ = false;
  // The points and gradients of the last two values (the trust region's
  // step may be taken back to the one before its last trial).
  struct kept_point {
    bool valid = false;
    std::vector<double> y, g;
  };
  kept_point kept_[2];
  int next_ = 0;       // the entry the next value fills
  bool armed_ = true;  // the last call was for a gradient (or none was made yet)
};

// UNCMIN's objective and gradient callables on obj.
UncFcn uncmin_value(free_objective& obj);
UncGrad uncmin_gradient(free_objective& obj);

// PSQP's callables on obj (no general constraints): each objective is
// evaluated with its gradient (one pass), kept for the gradient asked for
// next at the same point. lowest[k] receives the
// lowest objective up to the end of iteration k, whose number the minimiser
// keeps in counters.NIT; a gradient asked for at an xs other than that of the
// last objective evaluates the objective there first (it counts as one).
psqp_callbacks psqp_callbacks_of(mapped_objective& obj, const psqp_stat_rec& counters, std::vector<double>& lowest,
                                 LineWriter trace);

}  // namespace vt
