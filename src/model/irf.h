// Item response functions and their derivatives by the item parameters.
//
// Item row j (1..600) holds item i = j mod NI (0 -> NI) of group (j-1)/NI + 1; the
// item's categories and model type are read by i, its parameter codes by j.
// Responses r are 0-based (0..K-1). x is the estimation vector (free parameter m is
// x[m-1]); parameters are read through their codes (model/param.h).
//
// Theta arrives in one of three ways:
//   iq    D node indices (1-based) into the model's quadrature nodes XQ;
//   theta D values;
//   v     (covariate variants) the pattern's covariate vector: NICOVT item
//         covariates, then NSCOVT subject covariates, then NGCOVT group covariates.
//
// The functions return the probability floored at 0.001 (types 1..5); a type
// without a response function gives 0.001. The derivatives are those of the
// unfloored probability.
// The functions read the model only through the IrtModel they are given:
// nothing is allocated and they are re-entrant.
#pragma once

#include <optional>

#include "model/item_family.h"
#include "model/irt_model.h"
#include "model/param.h"

namespace vt {

constexpr double PFLOOR = 0.001;  // smallest probability handed to a likelihood

// The parameter values of item row j of a model at x, read by slot through
// their codes: the value reader of the item families (model/item_family.h).
struct RowValues {
  const IrtModel& m;
  int j;
  const double* x;
  double at(int slot) const { return m.val(m.code(j, slot), x); }
  double metric() const { return m.metric; }
  double c() const { return at(1); }
  double b(int h) const { return at(slot_b(h, m.C)); }
  double a(int d) const { return at(slot_a(d, m.C)); }
  double s(int h) const { return at(slot_s(h, m.C, m.D)); }
};

// The covariate effects of a pattern on item row j at x (v its covariate
// vector as above, or nullptr: none): E1 its item covariates' shift of the
// logits, E2 its subject covariates' term of every slope, E3 its group
// covariate level's shift. Levels outside 1..10 have no effect.
ItemShift covariate_shift(const IrtModel& m, int j, const double* x, const double* v);

// Probability of response r of item row j: at a grid point (node indices), at
// theta values, and at a grid point with the pattern's covariates.
double pfunc(const IrtModel& m, int j, const double* x, int r, const int* iq);
double pfuncaq(const IrtModel& m, int j, const double* x, int r, const double* theta);
double pfuncsc(const IrtModel& m, int j, const double* x, int r, const double* v, const int* iq);
// Derivative of the probability of response r by the parameter in slot k of row j,
// of the probability as pfunc gives it: 0 where the floor holds it (no parameter
// moves the floor). Slots 1..2C+D+3 are those of the pattern matrix; for pgradsc, with B = 2C+D+3,
// B+m is item covariate m, B+NICOVT+m subject covariate m and
// B+NICOVT+NSCOVT+v the group-covariate level effect v (v = 1..10).
double pgrad(const IrtModel& m, int j, int k, const double* x, int r, const int* iq);
double pgradaq(const IrtModel& m, int j, int k, const double* x, int r, const double* theta);
double pgradsc(const IrtModel& m, int j, int k, const double* x, int r, const double* v, const int* iq);
// All category probabilities of item row j at theta (D values), floored as pfunc
// floors them: P[0..K-1] = probability of response 0..K-1. v is the covariate
// vector or nullptr. Returns K (for a type without a response function every entry
// is the floor). P must hold K values.
int pfuncall(const IrtModel& m, int j, const double* x, const double* theta, const double* v, double* P);
// The same probabilities as the model defines them, for the fit statistics
// (no likelihood): no floor (a binary item's lower probability formed without
// cancellation), so the categories sum to 1. A type without a response function
// gives 0 in every entry.
int pfuncall_exact(const IrtModel& m, int j, const double* x, const double* theta, const double* v, double* P);
// Derivatives of all category probabilities of item row j at theta (D values)
// along the trait direction u (D values): dP[r] = sum_d dP_r/dtheta_d u_d, of the
// probabilities as pfuncall floors them, 0 for a category on the floor (v the
// covariate vector or nullptr). A group's mean moves
// every trait by 1 (u = 1), its s.d. by the node (u = the standard nodes).
// Returns K; dP must hold K values.
int pdirall(const IrtModel& m, int j, const double* x, const double* theta, const double* v, const double* u,
            double* dP);
// All category probabilities of item row j at one trait value theta (the
// trait of a unidimensional model; no covariates), floored as pfuncall floors
// them, with the first and second derivatives of their logarithms by theta:
// d1[r] = d ln P_r / d theta, d2[r] = d2 ln P_r / d theta2 (d2 may be
// nullptr). A floored category is flat in theta, so both derivatives are 0
// there. Returns K; P, d1 and d2 must hold K values.
int pthetaall(const IrtModel& m, int j, const double* x, double theta, double* P, double* d1, double* d2);
// The unfloored category probabilities of item row j at one trait value theta
// (as pthetaall, no covariates) with their first and second derivatives by
// theta. Returns K; P, dP and d2P must hold K values.
int pthetaraw(const IrtModel& m, int j, const double* x, double theta, double* P, double* dP, double* d2P);
// pgradsc at theta values (the trait of a rescaled group or a two-level point).
double pgradscaq(const IrtModel& m, int j, int k, const double* x, int r, const double* v,
                 const double* theta);
// pgradscaq of the unfloored probability (that of pthetaraw): for callers that
// hold the probability already and test the floor themselves, and for tables of
// raw values that are interpolated before the floor is applied.
double pgradraw(const IrtModel& m, int j, int k, const double* x, int r, const double* v, const double* theta);
// pgradraw without covariates (v = nullptr), the covariate terms left out when compiled.
double pgradraw(const IrtModel& m, int j, int k, const double* x, int r, const double* theta);
// The parameters that slots[0..ns-1] of item row j address, as the
// derivatives see them (none for an item without a response function): the
// first step of RowDerivs, once per row.
void slot_params(const IrtModel& m, int j, const int* slots, int ns, ItemParam* ps);
// pgradraw without covariates of every response of item row j (its item's K
// categories) by each of the ns parameters ps of its slots (slot_params), at
// many points at fixed x: at(theta, out) sets out[i * K + r] to
// pgradraw(m, j, slots[i], x, r, theta), the same number. The row's values
// and what its parameters are read once (FamilyDerivs), each point's shared
// pieces formed once for all of them.
class RowDerivs {
 public:
  RowDerivs(const IrtModel& m, int j, const ItemParam* ps, int ns, const double* x);
  // The item's categories: out holds ns * K() values.
  int K() const { return f_.K(); }
  // out[i * K() + r] = pgradraw(m, j, slots[i], x, r, theta) (theta: D values).
  // kept: what RowProbs::at kept at the same theta and x, or nullptr.
  void at(const double* theta, double* out, const double* kept = nullptr) const;

 private:
  FamilyDerivs<HeldValues> f_;
  bool irf_;
  int ns_;
};
// pfuncall without covariates of item row j at many points at fixed x: the
// row's values are read once, and at() can keep the exponentials it forms
// (kept() of them a point) for RowDerivs::at at the same point.
class RowProbs {
 public:
  RowProbs(const IrtModel& m, int j, const double* x);
  int K() const { return K_; }
  // The exponentials a point keeps (family_kept), at most K().
  int kept() const { return family_kept(t_, K_); }
  // P[0..K()-1] = pfuncall(m, j, x, theta, nullptr, P); kept: room for kept()
  // values, or nullptr.
  void at(const double* theta, double* P, double* kept = nullptr) const;

 private:
  ItemKind t_;
  int K_, D_;
  HeldValues v_;
};
// The parameter values of item row j at x as the item families read them,
// read once (HeldValues of the row's RowValues).
HeldValues row_values(const IrtModel& m, int j, const double* x);
// An item row with one pattern's covariates at fixed parameter values x, at
// many points (the likelihood forms that compute the response functions as
// they go): set() takes the row's values once read (row_values) and reads the
// pattern's covariate terms and what each listed slot is to the derivatives
// once a pattern; probs() then gives pfuncall's floored probabilities at a
// point, keeping the exponentials it forms, and derivs() pgradraw's derivative
// of every response by each listed slot at the same point, the same numbers,
// from the kept exponentials. Default constructed, it stands for no row until
// set(). Nothing is allocated.
class CovRow {
 public:
  // Row j with its values held (row_values(m, j, x)) and the covariate vector v
  // (or nullptr: no covariates); slots[0..ns-1] are slot numbers as pgradraw
  // takes them, ps room for ns parameters. The row reads held and ps until it
  // is set again.
  // per_point false: for the line form alone (derivs() then gives 0).
  void set(const IrtModel& m, int j, const double* x, const HeldValues& held, const double* v, const int* slots,
           int ns, ItemParam* ps, bool per_point = true);
  int K() const { return K_; }
  // The exponentials probs() keeps a point (family_kept), at most K().
  int kept() const { return irf_ ? family_kept(t_, K_) : 0; }
  // P[0..K()-1] = pfuncall(m, j, x, theta, v, P); kept: room for kept() values, or nullptr.
  void probs(const double* theta, double* P, double* kept = nullptr) const;
  // out[i * K() + r] = pgradraw(m, j, slots[i], x, r, v, theta); kept: what
  // probs() kept at the same theta, or nullptr.
  void derivs(const double* theta, double* out, const double* kept = nullptr) const;
  // Whether the row's family takes the points of one dimension in a line
  // (family_has_line); then line_probs() gives the probability of response y
  // at theta[0..Q-1] (equally spaced by step, or step 0), unfloored, keeping
  // family_line_kept(Q) values, and
  // line_grad() out[i] = sum_k post[k] / P[k] times its derivative by the
  // i-th listed slot at theta[k], P the floored probabilities (FamilyLine).
  bool has_line() const { return irf_ && family_has_line(t_, D_); }
  void line_probs(int y, const double* theta, int Q, double step, double* P, double* keep) const;
  void line_grad(int y, const double* theta, const double* post, const double* P, int Q, const double* keep,
                 double* out) const;

 private:
  ItemKind t_{};
  int K_ = 0, D_ = 0, ns_ = 0;
  bool irf_ = false;
  const HeldValues* v_ = nullptr;
  const ItemParam* ps_ = nullptr;
  ItemShift cv_;
  std::optional<FamilyDerivs<const HeldValues&>> fd_;
};
// Whether the parameter in slot k of item row j, running off alone, sends the
// probability of response r (0-based) towards 0 at every trait value while no
// other response's probability falls (family_param_empties_category).
bool slot_empties_category(const IrtModel& m, int j, int k, int r);
// The slots of item row j whose parameters absorb a constant added to the
// row's covariate shift of the logits (slope_term false) or to its covariate
// term of every slope (true), each with its sign (family_absorbers): slot[i]
// and sign[i], room for FAMILY_MAXK; returns the count.
int slot_absorbers(const IrtModel& m, int j, bool slope_term, int* slot, int* sign);

// The value of the parameter in slot k of item row j at x once the item is
// steepened by the factor s about the trait point theta_p (D values), its
// probabilities there kept (family_stretched). False where the item's
// response function has no such steepening.
bool slot_stretched(const IrtModel& m, int j, int k, const double* x, double s, const double* theta_p, double& out);

// A graded item row (no covariates) at fixed parameter values x, every category
// at one point at once: the slopes and thresholds are read once, at() forms the
// exponential of each cumulative logit once a point, and prob() and grad() read
// the bounds and densities kept from it for every category and parameter. The
// values are bit for bit those of pfunc and pgrad on the same row, point and x
// (the same operations in the same order), at a fraction of the exponentials.
// Nothing is allocated.
class GradedPoint {
 public:
  // What a slot of the row is to the probabilities: a threshold (n: its bound,
  // slot n + 1), a slope (n: its dimension) or neither (derivative 0).
  enum class SlotKind { none, threshold, slope };
  struct Slot {
    SlotKind kind = SlotKind::none;
    int n = 0;
  };

  GradedPoint(const IrtModel& m, int j, const double* x);
  int K() const { return K_; }
  Slot slot(int s) const;
  // The terms at theta (D values).
  void at(const double* theta);
  // pfunc of response r (0-based), floored as it floors.
  double prob(int r) const {
    const double upper = r < K_ - 1 ? cum_[r + 2] : 1.0;
    const double lower = r >= 1 ? cum_[r + 1] : 0.0;
    const double p = upper - lower;
    return p < PFLOOR ? PFLOOR : p;
  }
  // pgrad of response r by slot s (0 where the floor holds the probability).
  double grad(Slot s, int r) const {
    const bool thr = s.kind == SlotKind::threshold;
    if ((r < K_ - 1 ? cum_[r + 2] : 1.0) - (r >= 1 ? cum_[r + 1] : 0.0) <= PFLOOR) return 0.0;
    double wshared = 0.0;  // derivative shared by both cumulative logits
    if (s.kind == SlotKind::slope) wshared = th_[s.n - 1];
    else if (!thr) return 0.0;
    double d = 0.0;
    if (r >= 1) {  // lower bound term
      const double w = thr ? (s.n == r + 1 ? -1.0 : 0.0) : wshared;
      if (w != 0.0) d += dens_[r + 1] * w;
    }
    if (r < K_ - 1) {  // upper bound term
      const double w = thr ? (s.n == r + 2 ? -1.0 : 0.0) : wshared;
      if (w != 0.0) d -= dens_[r + 2] * w;
    }
    return M_ * d;
  }

 private:
  static constexpr int MAXK = 32;  // bounds 2..K of any item
  const IrtModel* m_;
  int j_, K_ = 0, D_ = 0;
  double M_ = 1.0;  // the metric constant of the logits
  double a_[MAXDIM] = {}, th_[MAXDIM] = {};
  double b_[MAXK] = {}, cum_[MAXK] = {}, dens_[MAXK] = {};  // index: the bound h (2..K)
};

// A binary logistic item row (no covariates) at fixed parameter values x, as
// GradedPoint is for a graded row: at() forms the exponential of the logit once a
// point, prob() and grad() read what it kept, bit for bit pfunc and pgrad.
class BinaryPoint {
 public:
  using Slot = GradedPoint::Slot;
  using SlotKind = GradedPoint::SlotKind;
  BinaryPoint(const IrtModel& m, int j, const double* x);
  // A threshold slot stands for the difficulty (n = 2, derivative -1) or for
  // nothing; the lower asymptote is kind none with n = -1.
  Slot slot(int s) const;
  void at(const double* theta);
  double prob(int r) const {
    const double p = r == 0 ? 1.0 - p1_ : p1_;
    return p < PFLOOR ? PFLOOR : p;
  }
  double grad(Slot s, int r) const {
    if ((r == 0 ? 1.0 - p1_ : p1_) <= PFLOOR) return 0.0;  // held at the floor: flat
    double d;
    if (s.kind == SlotKind::none && s.n == -1) {
      d = low_;
    } else {
      double w = 0.0;
      if (s.kind == SlotKind::threshold) w = s.n == 2 ? -1.0 : 0.0;
      else if (s.kind == SlotKind::slope) w = th_[s.n - 1];
      if (w == 0.0) return 0.0;
      d = (1.0 - c_) * dens_ * w * M_;
    }
    return r == 0 ? -d : d;
  }

 private:
  const IrtModel* m_;
  int j_, D_ = 0;
  double M_ = 1.0;  // the metric constant of the logit
  double a_[MAXDIM] = {}, th_[MAXDIM] = {};
  double b_ = 0.0, c_ = 0.0, p1_ = 0.0, dens_ = 0.0, low_ = 0.0;
};
}  // namespace vt
