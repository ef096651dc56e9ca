// Where each free parameter of a model may go, and how the optimisers see it.
//
// One description per estimation, built from the model by describe_params: the
// role of every free parameter (what its response function or the density
// makes of it), its range, the ordered-threshold map of the response functions
// that order their thresholds, and the correlation maps. Every optimiser reads
// its bounds and its change of coordinates from here:
//
//   model vector x       the values the likelihood reads (free parameter c at x[c-1]);
//   optimiser vector xs  the bounded optimisers' vector (L-BFGS-B, PSQP and the
//                        EM M-steps): an ordered threshold after the first holds
//                        its gap over the threshold before (at least GAP_LOW, so
//                        the thresholds stay ordered); the free off-diagonal
//                        entries of correlated factors (one group) and of a
//                        two-level random-effect matrix hold a unit lower-
//                        triangular factor U and x the correlations of U U',
//                        positive definite for any xs;
//   free vector y        the unbounded minimiser's vector (UNCMIN): xs with each
//                        bounded entry through a map of the whole line onto its
//                        range that reaches the bound (a two-sided range
//                        lo + (hi - lo)(1 + sin y)/2, a lower bound lo + y^2), so
//                        that an estimate on a bound is a stationary point in y.
//
// An estimate on a bound is no interior maximum: the curvature of the
// likelihood there gives it no standard error, and it is held at its bound when
// the others' standard errors are formed (at_bound).
//
// The response functions that order their thresholds, and the move of their
// parameters under a shift of the trait origin, are read from the response
// function (core/item_kind.h), never from one item kind.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/fstr.h"
#include "model/irt_model.h"

namespace vt {

constexpr double ASYMPTOTE_LOW = f32(0.01), ASYMPTOTE_HIGH = f32(0.99), SD_LOW = f32(0.01);
constexpr double GAP_LOW = f32(0.01);             // smallest gap between ordered thresholds
constexpr double VARIANCE_LOW = SD_LOW * SD_LOW;  // smallest random-effect variance
// An entry within ON_BOUND of a bound of its range counts as on it: the
// listing marks it, and the end of an estimation treats it as held there.
constexpr double ON_BOUND = 1.0e-7;

// True for a response function whose thresholds must be ordered (the
// cumulative bounds of the graded function are probabilities only then).
constexpr bool orders_thresholds(Response r) { return r == Response::graded; }

// What a free parameter is, as far as its range goes.
enum class ParamRole : int32_t {
  plain,      // no bound: intercepts, slopes, first thresholds, means, spline and level-2 coefficients
  asymptote,  // a lower asymptote, in [ASYMPTOTE_LOW, ASYMPTOTE_HIGH]
  gap,        // an ordered threshold after the first: its gap, at least GAP_LOW
  scale,      // a group's s.d. or the level-1 residual scale, at least SD_LOW
  variance,   // a random-effect variance, at least VARIANCE_LOW
  factor,     // a correlation held as an entry of the factor U (no bound)
};

// The bounds of a role in L-BFGS-B's coding: nbd 0 none, 1 lower, 2 both.
struct role_range {
  int nbd = 0;
  double low = 0.0, high = 0.0;
};
role_range range_of(ParamRole r);

// The values a user may hold an item parameter at, or start it from (a value
// of the CONSTRAINTS section): a lower asymptote from 0 to below 1 (0 is an
// item without guessing; the estimates stay within the narrower range of its
// role), any other item parameter below USER_VALUE_LIMIT in size: beyond any
// estimate (a slope that runs off stops far below it) and within the
// listing's columns, while a value far beyond it gives logits, derivatives
// and their products beyond the floating-point range.
constexpr double USER_VALUE_LIMIT = 1.0e6;
struct user_range {
  double low, high;
  bool low_open, high_open;  // the end itself is outside
};
user_range user_value_range(bool asymptote);
bool user_value_fits(bool asymptote, double v);

// The role of the parameter in slot s of item row r by the item's response
// function (plain for a fixed slot): the same for every optimiser.
ParamRole slot_role(const IrtModel& m, int r, int s);
// True when item row r's response function orders its thresholds.
bool row_orders_thresholds(const IrtModel& m, int r);

// The ordered thresholds of an item row: the first (slot 3) as it is, each later
// free slot s (4..C+2) as its gap over the value of slot s-1 (x read by code:
// free parameter c at x[c-1]).
int last_threshold_slot(const IrtModel& m);
inline double value_by_code(const IrtModel& m, int32_t code, const double* x) {
  return code > 0 ? x[code - 1] : m.val(code, x);
}
// Model values of row r's later free thresholds: for s = 4.. in increasing
// order with code c > 0, x(c) = gap(s, c) + the value of slot s-1, read from x
// as just updated.
template <class Gap>
void threshold_sums(const IrtModel& m, int r, double* x, Gap&& gap) {
  for (int s = 4; s <= last_threshold_slot(m); ++s) {
    const int32_t c = m.code(r, s);
    if (c > 0) x[c - 1] = gap(s, c) + value_by_code(m, m.code(r, s - 1), x);
  }
}
// Gaps of row r's later free thresholds at the model values x: out(s, c, d),
// d = x(c) - the value of slot s-1.
template <class Out>
void threshold_gaps(const IrtModel& m, int r, const double* x, Out&& out) {
  for (int s = 4; s <= last_threshold_slot(m); ++s) {
    const int32_t c = m.code(r, s);
    if (c > 0) out(s, c, x[c - 1] - value_by_code(m, m.code(r, s - 1), x));
  }
}
// The chain rule of the running sums: the threshold of slot t depends on the
// entry of a free slot s < t (s from 3) exactly when every slot from s to t is
// free. link(s, t) is called for every such pair, s ascending and t ascending
// within s, so the gradient by the entry of s is its own model derivative plus
// those of the slots t linked to it (adding in place in this order is safe: a
// slot's component is read before its own links are added).
template <class Link>
void threshold_links(const IrtModel& m, int r, Link&& link) {
  const int last = last_threshold_slot(m);
  for (int s = 3; s <= last; ++s) {
    if (m.code(r, s) <= 0) continue;
    for (int t = s + 1; t <= last && m.code(r, t) > 0; ++t) link(s, t);
  }
}

class param_domain {
 public:
  param_domain() = default;
  explicit param_domain(const IrtModel& m);

  int size() const { return npar_; }
  ParamRole role(int c) const { return role_[static_cast<std::size_t>(c - 1)]; }
  // Entries the optimiser vector holds times a factor of their own: (k,
  // factor), k the 0-based position, each factor finite and above 0 (empty:
  // none). A two-level random slope on a covariate far from 1 in size has a
  // variance and a coefficient whose natural units are those of the trait
  // divided by the covariate's: the optimisers see them on the trait's scale
  // (mml/covariate_standardising.h). The range of such an entry holds on that scale
  // too (a slope's variance at least VARIANCE_LOW there, as a random
  // intercept's), so that a recoding of the covariate by a factor moves the
  // bound in the model vector by the factor's square and the maximum stays
  // the same: the model vector's range is the role's divided by the factor.
  void set_scales(std::vector<std::pair<int, double>> scales);
  const std::vector<std::pair<int, double>>& scales() const { return scales_; }
  // The factor of entry k (0-based; 1 for an entry without one).
  double scale(int k) const;
  // The range of entry k (0-based) of the optimiser vector: its role's.
  role_range range(int k) const;
  // The range of entry k of the model vector: range(k) over its factor.
  role_range model_range(int k) const;
  // The bounds of every free parameter in the optimiser vector (L-BFGS-B's coding).
  void bounds(std::vector<int>& nbd, std::vector<double>& low, std::vector<double>& high) const;
  // Item rows whose thresholds are ordered, group after group.
  const std::vector<int>& ordered_rows() const { return rows_; }

  // x = the model vector of the optimiser vector xs.
  void to_model(const double* xs, double* x) const;
  // The gaps of the ordered thresholds of the model vector x into xs (every
  // other entry as in x). Not the inverse of the correlation maps: only for a
  // model without them (no_factor_map).
  void gaps_of(const double* x, double* xs) const;
  // xs = the optimiser vector of the model vector x, the inverse of to_model
  // (the correlations through the Cholesky factor of their matrix); false
  // when there is none (correlations that are no positive definite matrix,
  // or fixed ones the factor cannot keep).
  bool to_optimiser(const double* x, double* xs) const;
  // The correlation maps alone: x's free correlations from the factor entries
  // of xs (every other entry of x left as it is; a fixed correlation's entry
  // of the factor is 0), and the factor entries that give x's free
  // correlations into xs, the inverse of the first (false when none does: a
  // matrix of correlations all free that is not positive definite, or free
  // correlations beside fixed ones that no factor of that pattern gives).
  void correlations_of(const double* xs, double* x) const;
  bool factor_entries(const double* x, double* xs) const;
  bool no_factor_map() const { return corr_dims_ == 0 && re_dims_ == 0; }
  // gs = the gradient by xs of a function whose gradient by x = to_model(xs)
  // is gx (ordered thresholds, correlated factors and the two-level random
  // effects' factor). seen is the caller's scratch.
  void gradient_to_optimiser(const double* xs, const double* gx, double* gs,
                             std::vector<std::pair<int, int>>& seen) const;

  // The free vector y of xs (a bounded entry is moved inside its range by
  // 1e-6 of the range at most, so that no entry starts at a stationary point)
  // and back.
  void to_free(const double* xs, double* y) const;
  void from_free(const double* y, double* xs) const;
  // gy = the gradient by y of a function whose gradient by xs = from_free(y) is gs.
  void free_gradient(const double* y, const double* gs, double* gy) const;

  // flag[p-1] = 1 when free parameter p (by the parameter map) is a lower
  // asymptote, a group s.d., a two-level random-effect variance or the level-1
  // residual s.d. that stands on a bound of its range at the model vector x
  // (within ON_BOUND on the optimisers' scale); npar entries.
  // The estimation's end sets a parameter within reach of its bound exactly
  // there (mml/bound_end.h, hold_on_bounds), whatever its kind.
  // Ordered thresholds after the first are flagged too where their gap over
  // the threshold before stands on GAP_LOW (within ON_BOUND).
  std::vector<char> at_bound(const double* x) const;
  // The ordered thresholds whose gap stands on GAP_LOW at x: (k, a), threshold
  // k (0-based position in x) held GAP_LOW above the threshold at position a
  // (-1 when that one is fixed), the later thresholds of a row first, each
  // position once.
  std::vector<std::pair<int, int>> gaps_at_bound(const double* x) const;

 private:
  // The bound each parameter at_bound flags stands on (NaN for the others).
  std::vector<double> bound_values(const double* x) const;
  const IrtModel* m_ = nullptr;
  int npar_ = 0;
  std::vector<ParamRole> role_;
  std::vector<int> rows_;
  std::vector<std::pair<int, double>> scales_;
  int corr_dims_ = 0;  // order of the factor map of correlated factors (0: none)
  int re_dims_ = 0;    // order of the factor map of the two-level random effects (0: none)
};

// A threshold held GAP_LOW above the one before moves with it: the Hessian H
// (n x n, column-major) and the gradient g (or nullptr) by x become those of
// the parameters left free, each held threshold's row and column added into
// its predecessor's (the chain rule of x(k) = x(a) + GAP_LOW). The held rows
// and columns stay for the caller to clear as it clears any parameter on a bound.
void fold_held_gaps(const std::vector<std::pair<int, int>>& gaps, int n, double* H, double* g);

// The moves of the item parameters under a shift of the trait origin by delta:
// the parameter in slot s of row r moves by k * (the value of mult_code) * delta,
// or by k * delta when unit is set. Read from each item's response function.
struct origin_move {
  int r, s;
  int32_t mult_code;
  double k;
  bool unit = false;
};
std::vector<origin_move> origin_moves(const IrtModel& m);

}  // namespace vt
