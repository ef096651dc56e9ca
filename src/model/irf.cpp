#include "model/irf.h"

#include <algorithm>
#include <cmath>

#include "model/item_family.h"
#include "model/irt_model.h"
#include "model/param.h"  // slot layout

namespace vt {
namespace {

constexpr int MAXK = FAMILY_MAXK;
using family::cum_bound_of;
using family::logis_dens_of;

// Theta from quadrature node indices or from values; d is 1-based.
struct NodeTheta {
  const IrtModel& m;
  const int* iq;
  double operator()(int d) const { return m.xq(iq[d - 1]); }
};
struct ValTheta {
  const double* th;
  double operator()(int d) const { return th[d - 1]; }
};

// The item behind row j and the sizes of the model.
struct Item {
  const IrtModel& m;
  int j, i, K;
  ItemKind type;
  int C, D;
};
inline Item item_at(const IrtModel& m, int j) {
  const int i = m.item_of(j);
  return Item{m, j, i, m.item_ncat(i), m.item_type(i), m.C, m.D};
}
inline double slotv(const Item& it, int slot, const double* x) { return it.m.val(it.m.code(it.j, slot), x); }

// Level of a group covariate value: truncated towards zero; levels outside
// 1..10 have no effect (the level table holds ten levels).
inline int gcov_level(double value) {
  double t = std::trunc(value);
  return (t >= 1.0 && t <= 10.0) ? static_cast<int>(t) : 0;
}
// Covariate effects of a pattern on item row j: E1 item covariates (shift of the
// logits), E2 subject covariates (added to every slope), E3 group-covariate levels
// (shift of the logits).
inline ItemShift cov_effects(const IrtModel& m, int j, const double* x, const double* v) {
  ItemShift e;
  if (v == nullptr) return e;
  const int ni = m.nicov, ns = m.nscov, ng = m.ngcov;
  for (int k = 1; k <= ni; ++k) e.E1 += m.val(m.icov_code(j, k), x) * v[k - 1];
  for (int k = 1; k <= ns; ++k) e.E2 += m.val(m.scovcd[static_cast<std::size_t>(k - 1)], x) * v[ni + k - 1];
  for (int k = 1; k <= ng; ++k) {
    int lev = gcov_level(v[ni + ns + k - 1]);
    if (lev >= 1) e.E3 += m.val(m.gcov_code(lev, j), x);
  }
  return e;
}

template <class Th>
inline double prob(const IrtModel& m, int j, const double* x, int r, Th th, const double* v) {
  const Item it = item_at(m, j);
  const double p = has_irf(it.type)
                       ? family_prob(it.type, RowValues{m, j, x}, it.K, it.D, r, th, cov_effects(m, j, x, v))
                       : 0.0;
  return p < PFLOOR ? PFLOOR : p;
}

// Number of the pattern's group covariates at level lev.
inline int level_count(const IrtModel& m, const double* v, int lev) {
  const int off = m.nicov + m.nscov;
  int n = 0;
  for (int k = 1; k <= m.ngcov; ++k)
    if (gcov_level(v[off + k - 1]) == lev) ++n;
  return n;
}

// What slot number k of an item row addresses: slots 1..2C+D+3 of the pattern
// matrix, then (with covariates v) item covariates (logit shift by v_m),
// subject covariates (slope term by v_m) and the group-covariate levels (logit
// shift by the count of the pattern's covariates at the level).
inline ItemParam classify(const Item& it, int k, const double* v) {
  using Kind = ItemParam::Kind;
  const int C = it.C, D = it.D, B = 2 * C + D + 3;
  if (k == 1) return {Kind::asymptote, 0};
  if (k >= 2 && k <= C + 2) return {Kind::threshold, k - 1};
  if (k >= C + 3 && k <= C + 2 + D) return {Kind::slope, k - C - 2};
  if (k >= C + D + 3 && k <= B) return {Kind::catslope, k - C - D - 2};
  if (v == nullptr) return {};
  const IrtModel& m = it.m;
  const int ni = m.nicov, ns = m.nscov;
  if (k > B && k <= B + ni) return {Kind::cov_shift, k - B, v[k - B - 1]};
  if (k > B + ni && k <= B + ni + ns) return {Kind::cov_slope, k - B - ni, v[m.nicov + k - B - ni - 1]};
  if (k > B + ni + ns && k <= B + ni + ns + 10)
    return {Kind::cov_shift, k - B - ni - ns, static_cast<double>(level_count(m, v, k - B - ni - ns))};
  return {};
}

template <class Th>
double grad_core(const IrtModel& m, int j, int k, const double* x, int r, Th th, const double* v,
                 bool floored = true) {
  const Item it = item_at(m, j);
  if (!has_irf(it.type)) return 0.0;
  const ItemParam p = classify(it, k, v);
  if (p.kind == ItemParam::Kind::none) return 0.0;
  const RowValues rv{m, j, x};
  const ItemShift cv = cov_effects(m, j, x, v);
  // At or below the floor the likelihood reads the floor, which no parameter
  // moves: the derivative is 0 exactly where pfunc gives PFLOOR.
  if (floored && family_prob(it.type, rv, it.K, it.D, r, th, cv) <= PFLOOR) return 0.0;
  return family_dparam(it.type, rv, it.K, it.D, r, th, cv, p);
}

}  // namespace

ItemShift covariate_shift(const IrtModel& m, int j, const double* x, const double* v) {
  return cov_effects(m, j, x, v);
}

double pfunc(const IrtModel& m, int j, const double* x, int r, const int* iq) {
  return prob(m, j, x, r, NodeTheta{m, iq}, nullptr);
}
double pfuncaq(const IrtModel& m, int j, const double* x, int r, const double* theta) {
  return prob(m, j, x, r, ValTheta{theta}, nullptr);
}
double pfuncsc(const IrtModel& m, int j, const double* x, int r, const double* v, const int* iq) {
  return prob(m, j, x, r, NodeTheta{m, iq}, v);
}
double pgradaq(const IrtModel& m, int j, int k, const double* x, int r, const double* theta) {
  return grad_core(m, j, k, x, r, ValTheta{theta}, nullptr);
}
double pgradsc(const IrtModel& m, int j, int k, const double* x, int r, const double* v, const int* iq) {
  return grad_core(m, j, k, x, r, NodeTheta{m, iq}, v);
}
double pgradscaq(const IrtModel& m, int j, int k, const double* x, int r, const double* v,
                 const double* theta) {
  return grad_core(m, j, k, x, r, ValTheta{theta}, v);
}
bool slot_empties_category(const IrtModel& m, int j, int k, int r) {
  const Item it = item_at(m, j);
  return has_irf(it.type) && family_param_empties_category(it.type, it.K, r, classify(it, k, nullptr));
}
int slot_absorbers(const IrtModel& m, int j, bool slope_term, int* slot, int* sign) {
  const Item it = item_at(m, j);
  if (!has_irf(it.type)) return 0;
  family_absorber ab[FAMILY_MAXK];
  const int n = family_absorbers(it.type, it.K, it.D, slope_term, ab);
  int out = 0;
  for (int i = 0; i < n; ++i) {
    int k = 0;
    if (ab[i].p.kind == ItemParam::Kind::threshold) k = slot_b(ab[i].p.n, it.C);
    else if (ab[i].p.kind == ItemParam::Kind::slope) k = slot_a(ab[i].p.n, it.C);
    else if (ab[i].p.kind == ItemParam::Kind::catslope) k = slot_s(ab[i].p.n, it.C, it.D);
    if (k < 1 || k > m.nslots) return 0;  // a parameter the row cannot hold: nothing absorbs
    slot[out] = k;
    sign[out++] = ab[i].sign;
  }
  return out;
}
bool slot_stretched(const IrtModel& m, int j, int k, const double* x, double s, const double* theta_p, double& out) {
  const Item it = item_at(m, j);
  if (!has_irf(it.type)) return false;
  const RowValues rv{m, j, x};
  return family_stretched(it.type, rv, classify(it, k, nullptr), s, family_linear(it.type, rv, it.D, theta_p), out);
}
double pgradraw(const IrtModel& m, int j, int k, const double* x, int r, const double* v, const double* theta) {
  return grad_core(m, j, k, x, r, ValTheta{theta}, v, false);
}
double pgradraw(const IrtModel& m, int j, int k, const double* x, int r, const double* theta) {
  return grad_core(m, j, k, x, r, ValTheta{theta}, nullptr, false);
}
void slot_params(const IrtModel& m, int j, const int* slots, int ns, ItemParam* ps) {
  const Item it = item_at(m, j);
  for (int i = 0; i < ns; ++i) ps[i] = has_irf(it.type) ? classify(it, slots[i], nullptr) : ItemParam{};
}
RowDerivs::RowDerivs(const IrtModel& m, int j, const ItemParam* ps, int ns, const double* x)
    : f_(m.item_type(m.item_of(j)), HeldValues(RowValues{m, j, x}, m.item_ncat(m.item_of(j)), m.D),
         m.item_ncat(m.item_of(j)), m.D, cov_effects(m, j, x, nullptr), ps, ns),
      irf_(has_irf(m.item_type(m.item_of(j)))),
      ns_(ns) {}
void RowDerivs::at(const double* theta, double* out, const double* kept) const {
  if (!irf_) {
    std::fill(out, out + static_cast<std::ptrdiff_t>(ns_) * f_.K(), 0.0);
    return;
  }
  f_.at(ValTheta{theta}, out, kept);
}
RowProbs::RowProbs(const IrtModel& m, int j, const double* x)
    : t_(m.item_type(m.item_of(j))),
      K_(m.item_ncat(m.item_of(j))),
      D_(m.D),
      v_(RowValues{m, j, x}, m.item_ncat(m.item_of(j)), m.D) {}
void RowProbs::at(const double* theta, double* P, double* kept) const {
  if (!has_irf(t_)) {
    for (int r = 0; r < K_; ++r) P[r] = PFLOOR;
    return;
  }
  family_probs(t_, v_, K_, D_, ValTheta{theta}, ItemShift{}, P, true, kept);
  for (int r = 0; r < K_; ++r)
    if (P[r] < PFLOOR) P[r] = PFLOOR;
}
HeldValues row_values(const IrtModel& m, int j, const double* x) {
  const Item it = item_at(m, j);
  return HeldValues(RowValues{m, j, x}, it.K, it.D);
}
void CovRow::set(const IrtModel& m, int j, const double* x, const HeldValues& held, const double* v,
                 const int* slots, int ns, ItemParam* ps, bool per_point) {
  const Item it = item_at(m, j);
  t_ = it.type;
  K_ = it.K;
  D_ = it.D;
  ns_ = ns;
  irf_ = has_irf(it.type);
  v_ = &held;
  ps_ = ps;
  fd_.reset();
  if (!irf_) return;
  cv_ = cov_effects(m, j, x, v);
  if (ns == 0) return;
  for (int i = 0; i < ns; ++i) ps[i] = classify(it, slots[i], v);
  if (per_point) fd_.emplace(t_, held, K_, D_, cv_, ps, ns);
}
void CovRow::line_probs(int y, const double* theta, int Q, double step, double* P, double* keep) const {
  FamilyLine<HeldValues>(t_, *v_, K_, cv_).probs(y, theta, Q, step, P, keep);
}
void CovRow::line_grad(int y, const double* theta, const double* post, const double* P, int Q, const double* keep,
                       double* out) const {
  FamilyLine<HeldValues>(t_, *v_, K_, cv_).grad(y, theta, post, P, PFLOOR, Q, keep, ps_, ns_, out);
}
void CovRow::probs(const double* theta, double* P, double* kept) const {
  if (!irf_) {
    for (int r = 0; r < K_; ++r) P[r] = PFLOOR;
    return;
  }
  family_probs(t_, *v_, K_, D_, ValTheta{theta}, cv_, P, true, kept);
  for (int r = 0; r < K_; ++r)
    if (P[r] < PFLOOR) P[r] = PFLOOR;
}
void CovRow::derivs(const double* theta, double* out, const double* kept) const {
  if (!fd_) {
    std::fill(out, out + static_cast<std::ptrdiff_t>(ns_) * K_, 0.0);
    return;
  }
  fd_->at(ValTheta{theta}, out, kept);
}
double pgrad(const IrtModel& m, int j, int k, const double* x, int r, const int* iq) {
  return grad_core(m, j, k, x, r, NodeTheta{m, iq}, nullptr);
}

namespace {

// Every category probability of row j at theta. exact: the model's own values
// (a binary item's lower probability formed without cancellation); otherwise as
// pfunc gives them (the caller floors).
int probs_at(const IrtModel& m, int j, const double* x, const double* theta, const double* v, double* P,
             bool exact) {
  const Item it = item_at(m, j);
  const int K = it.K;
  if (!has_irf(it.type)) {
    for (int r = 0; r < K; ++r) P[r] = exact ? 0.0 : PFLOOR;
    return K;
  }
  family_probs(it.type, RowValues{m, j, x}, K, it.D, ValTheta{theta}, cov_effects(m, j, x, v), P, !exact);
  return K;
}

}  // namespace

int pfuncall(const IrtModel& m, int j, const double* x, const double* theta, const double* v, double* P) {
  const int K = probs_at(m, j, x, theta, v, P, false);
  for (int r = 0; r < K; ++r)
    if (P[r] < PFLOOR) P[r] = PFLOOR;
  return K;
}

int pfuncall_exact(const IrtModel& m, int j, const double* x, const double* theta, const double* v, double* P) {
  return probs_at(m, j, x, theta, v, P, true);
}

int pdirall(const IrtModel& m, int j, const double* x, const double* theta, const double* v, const double* u,
            double* dP) {
  const Item it = item_at(m, j);
  const int K = it.K;
  for (int r = 0; r < K; ++r) dP[r] = 0.0;
  if (!has_irf(it.type)) return K;
  const RowValues rv{m, j, x};
  const ItemShift cv = cov_effects(m, j, x, v);
  family_ddir(it.type, rv, K, it.D, ValTheta{theta}, cv, u, dP);
  // A category below the floor enters the likelihood as the floor: flat.
  double P[MAXK];
  family_probs(it.type, rv, std::min(K, MAXK), it.D, ValTheta{theta}, cv, P);
  for (int r = 0; r < std::min(K, MAXK); ++r)
    if (P[r] <= PFLOOR) dP[r] = 0.0;
  return K;
}

GradedPoint::GradedPoint(const IrtModel& m, int j, const double* x) : m_(&m), j_(j) {
  const Item it = item_at(m, j);
  K_ = std::min(it.K, MAXK - 1);
  D_ = std::min(it.D, MAXDIM);
  M_ = m.metric;
  for (int d = 1; d <= D_; ++d) a_[d - 1] = slotv(it, slot_a(d, it.C), x);
  for (int h = 2; h <= K_; ++h) b_[h] = slotv(it, slot_b(h, it.C), x);
}

GradedPoint::Slot GradedPoint::slot(int s) const {
  const ItemParam p = classify(item_at(*m_, j_), s, nullptr);
  if (p.kind == ItemParam::Kind::threshold) return {SlotKind::threshold, p.n};
  if (p.kind == ItemParam::Kind::slope) return {SlotKind::slope, p.n};
  return {};
}

// graded_linear without covariates (their zero effects added all the same),
// then the bounds and densities as cum_bound and logis_dens form them, from one
// exponential of each cumulative logit.
void GradedPoint::at(const double* theta) {
  const ItemShift cv;
  double s = 0.0;
  for (int d = 1; d <= D_; ++d) {
    th_[d - 1] = theta[d - 1];
    s += (a_[d - 1] + cv.E2) * th_[d - 1];
  }
  const double t = cv.E1 + cv.E3 + s;
  for (int h = 2; h <= K_; ++h) {
    const double u = M_ * (t - b_[h]), e = std::exp(u);
    cum_[h] = cum_bound_of(e);
    dens_[h] = logis_dens_of(u <= 350.0 ? e : std::exp(-u));
  }
}

BinaryPoint::BinaryPoint(const IrtModel& m, int j, const double* x) : m_(&m), j_(j) {
  const Item it = item_at(m, j);
  D_ = std::min(it.D, MAXDIM);
  M_ = m.metric;
  for (int d = 1; d <= D_; ++d) a_[d - 1] = slotv(it, slot_a(d, it.C), x);
  b_ = slotv(it, slot_b(2, it.C), x);
  c_ = slotv(it, 1, x);
}

BinaryPoint::Slot BinaryPoint::slot(int s) const {
  const ItemParam p = classify(item_at(*m_, j_), s, nullptr);
  if (p.kind == ItemParam::Kind::asymptote) return {SlotKind::none, -1};
  if (p.kind == ItemParam::Kind::threshold) return {SlotKind::threshold, p.n};
  if (p.kind == ItemParam::Kind::slope) return {SlotKind::slope, p.n};
  return {};
}

// binary_logit without covariates (their zero effects added all the same), then
// binary_upper, the lower asymptote's 1/(1 + exp(z)) and logis_dens from the
// exponential of the logit (binary_upper takes exp(-z) as well when z >= 0).
void BinaryPoint::at(const double* theta) {
  const ItemShift cv;
  double s = 0.0;
  for (int d = 1; d <= D_; ++d) {
    th_[d - 1] = theta[d - 1];
    s += (a_[d - 1] + cv.E2) * th_[d - 1];
  }
  const double z = M_ * (s - b_ + cv.E1 + cv.E3), e = std::exp(z);
  // binary_upper's bits: below 0 from this exponential, from 0 on through exp(-z).
  p1_ = z >= 0.0 ? family::binary_upper(z, c_) : c_ + (1.0 - c_) * (e / (1.0 + e));
  low_ = 1.0 / (1.0 + e);
  dens_ = logis_dens_of(z <= 350.0 ? e : std::exp(-z));
}

}  // namespace vt
