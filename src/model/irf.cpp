#include "model/irf.h"

#include <algorithm>
#include <cmath>

#include "model/irt_model.h"
#include "model/param.h"  // slot layout

namespace vt {
namespace {

constexpr int MAXK = 32;  // room for the categories of any item (at most 30 slots)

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
  int j, i, K, type, C, D;
};
inline Item item_at(const IrtModel& m, int j) {
  const int i = m.item_of(j);
  return Item{m, j, i, m.item_ncat(i), static_cast<int>(m.item_type(i)), m.C, m.D};
}
inline double slotv(const Item& it, int slot, const double* x) { return it.m.val(it.m.code(it.j, slot), x); }

// Covariate effects of a pattern on item row j: E1 item covariates (shift of the
// logits), E2 subject covariates (added to every slope), E3 group-covariate levels
// (shift of the logits).
struct Cov {
  double E1 = 0.0, E2 = 0.0, E3 = 0.0;
};
// Level of a group covariate value: truncated towards zero; levels outside
// 1..10 have no effect (the level table holds ten levels).
inline int gcov_level(double value) {
  double t = std::trunc(value);
  return (t >= 1.0 && t <= 10.0) ? static_cast<int>(t) : 0;
}
inline Cov cov_effects(const IrtModel& m, int j, const double* x, const double* v) {
  Cov e;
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

// Sum over d of (a_d + E2) theta_d, and T = sum of theta_d.
template <class Th>
inline double slope_sum(const Item& it, const double* x, Th th, double E2) {
  double s = 0.0;
  for (int d = 1; d <= it.D; ++d) s += (slotv(it, slot_a(d, it.C), x) + E2) * th(d);
  return s;
}
template <class Th>
inline double theta_sum(const Item& it, Th th) {
  double T = 0.0;
  for (int d = 1; d <= it.D; ++d) T += th(d);
  return T;
}

// Logits z_1..z_K of a divide-by-total item (z_1 = 0), then the exponentials
// e_h = exp(z_h - max z) and their total S. Subtracting the largest logit keeps
// every exponential finite; the ratios e_h / S are those of the plain form.
template <class Th>
inline double dbt_exps(const Item& it, const double* x, Th th, const Cov& cv, double* e) {
  double z[MAXK];
  z[1] = 0.0;
  const double shift = cv.E1 + cv.E3;
  if (it.type == 2) {
    const double s = slope_sum(it, x, th, cv.E2);
    for (int h = 2; h <= it.K; ++h) z[h] = (h - 1) * s - slotv(it, slot_b(h, it.C), x) + shift;
  } else if (it.type == 3) {
    const double u = (1.0 + cv.E2) * theta_sum(it, th) - slotv(it, slot_s(2, it.C, it.D), x);
    for (int h = 2; h <= it.K; ++h) z[h] = (h - 1) * u - slotv(it, slot_b(h, it.C), x) + shift;
  } else {  // type 5
    const double T = theta_sum(it, th);
    for (int h = 2; h <= it.K; ++h)
      z[h] = (slotv(it, slot_s(h, it.C, it.D), x) + cv.E2) * T + slotv(it, slot_b(h, it.C), x) +
             shift;
  }
  double m = z[1];
  for (int h = 2; h <= it.K; ++h) m = std::max(m, z[h]);
  double S = 0.0;
  for (int h = 1; h <= it.K; ++h) {
    e[h] = std::exp(z[h] - m);
    S += e[h];
  }
  return S;
}

// e/(1+e)^2 with e = exp(u): the plain form while it is finite, the mirrored
// form exp(-u)/(1+exp(-u))^2 (the same value) for large u.
inline double logis_dens_of(double e) { return e / ((1.0 + e) * (1.0 + e)); }
inline double logis_dens(double u) { return logis_dens_of(std::exp(u <= 350.0 ? u : -u)); }

// Binary logistic: upper probability, with the guard of exp(z) above 1000.
inline double binary_upper(double z, double c) {
  double e = std::exp(z);
  return e <= 1000.0 ? c + e * (1.0 - c) / (e + 1.0) : 1.0;
}
// Graded: probability that the response is at most r-1 .. the cumulative bound
// 1/(1 + exp(u)) of the cumulative logit u.
// cum_bound_of takes exp(u) already at hand.
inline double cum_bound_of(double e) { return 1.0 / (1.0 + e); }
inline double cum_bound(double u) { return cum_bound_of(std::exp(u)); }

template <class Th>
inline double binary_logit(const Item& it, const double* x, Th th, const Cov& cv) {
  return slope_sum(it, x, th, cv.E2) - slotv(it, slot_b(2, it.C), x) + cv.E1 + cv.E3;
}
template <class Th>
inline double graded_linear(const Item& it, const double* x, Th th, const Cov& cv) {
  return cv.E1 + cv.E3 + slope_sum(it, x, th, cv.E2);
}

// Unfloored probability of response r.
template <class Th>
double prob_core(const IrtModel& m, int j, const double* x, int r, Th th, const double* v) {
  const Item it = item_at(m, j);
  if (it.type < 1 || it.type > 5) return 0.0;
  const Cov cv = cov_effects(m, j, x, v);
  switch (it.type) {
    case 1: {
      const double p1 = binary_upper(binary_logit(it, x, th, cv), slotv(it, 1, x));
      return r == 0 ? 1.0 - p1 : p1;
    }
    case 4: {
      const double t = graded_linear(it, x, th, cv);
      const double upper = r < it.K - 1 ? cum_bound(t - slotv(it, slot_b(r + 2, it.C), x)) : 1.0;
      const double lower = r >= 1 ? cum_bound(t - slotv(it, slot_b(r + 1, it.C), x)) : 0.0;
      return upper - lower;
    }
    default: {
      double e[MAXK];
      const double S = dbt_exps(it, x, th, cv, e);
      return e[r + 1] / S;
    }
  }
}

template <class Th>
inline double prob(const IrtModel& m, int j, const double* x, int r, Th th, const double* v) {
  const double p = prob_core(m, j, x, r, th, v);
  return p < PFLOOR ? PFLOOR : p;
}

// What a slot number addresses.
enum class Kind { None, C, B, A, S, Beta, Gamma, Delta };
struct Par {
  Kind kind = Kind::None;
  int n = 0;  // category h, dimension d, covariate m or level v
};
inline Par classify(const Item& it, int k, bool cov) {
  const int C = it.C, D = it.D, B = 2 * C + D + 3;
  if (k == 1) return {Kind::C, 0};
  if (k >= 2 && k <= C + 2) return {Kind::B, k - 1};
  if (k >= C + 3 && k <= C + 2 + D) return {Kind::A, k - C - 2};
  if (k >= C + D + 3 && k <= B) return {Kind::S, k - C - D - 2};
  if (!cov) return {};
  const int ni = it.m.nicov, ns = it.m.nscov;
  if (k > B && k <= B + ni) return {Kind::Beta, k - B};
  if (k > B + ni && k <= B + ni + ns) return {Kind::Gamma, k - B - ni};
  if (k > B + ni + ns && k <= B + ni + ns + 10) return {Kind::Delta, k - B - ni - ns};
  return {};
}

// Number of the pattern's group covariates at level lev.
inline int level_count(const IrtModel& m, const double* v, int lev) {
  const int off = m.nicov + m.nscov;
  int n = 0;
  for (int k = 1; k <= m.ngcov; ++k)
    if (gcov_level(v[off + k - 1]) == lev) ++n;
  return n;
}

// Derivative by the covariate parameters of a logit that is linear in them:
// beta_m shifts by v(m), delta_v by n_v, gamma_m scales the trait sum by v'.
// mult is the factor of the slope term in the logit (h - 1 or 1).
inline double cov_w(const IrtModel& m, const Par& p, const double* v, double T, double mult) {
  switch (p.kind) {
    case Kind::Beta: return v[p.n - 1];
    case Kind::Gamma: return mult * v[m.nicov + p.n - 1] * T;
    case Kind::Delta: return static_cast<double>(level_count(m, v, p.n));
    default: return 0.0;
  }
}

template <class Th>
double grad_core(const IrtModel& m, int j, int k, const double* x, int r, Th th, const double* v) {
  const Item it = item_at(m, j);
  if (it.type < 1 || it.type > 5) return 0.0;
  const Par p = classify(it, k, v != nullptr);
  if (p.kind == Kind::None) return 0.0;
  const Cov cv = cov_effects(m, j, x, v);
  const bool covk = p.kind == Kind::Beta || p.kind == Kind::Gamma || p.kind == Kind::Delta;

  switch (it.type) {
    case 1: {
      const double z = binary_logit(it, x, th, cv);
      double d;
      if (p.kind == Kind::C) {
        d = 1.0 / (1.0 + std::exp(z));
      } else {
        double w = 0.0;
        if (p.kind == Kind::B) w = p.n == 2 ? -1.0 : 0.0;
        else if (p.kind == Kind::A) w = th(p.n);
        else if (covk) w = cov_w(m, p, v, theta_sum(it, th), 1.0);
        if (w == 0.0) return 0.0;
        d = (1.0 - slotv(it, 1, x)) * logis_dens(z) * w;
      }
      return r == 0 ? -d : d;
    }
    case 4: {
      const double t = graded_linear(it, x, th, cv);
      double wshared = 0.0;  // derivative shared by both cumulative logits
      if (p.kind == Kind::A) wshared = th(p.n);
      else if (covk) wshared = cov_w(m, p, v, theta_sum(it, th), 1.0);
      else if (p.kind != Kind::B) return 0.0;
      double d = 0.0;
      if (r >= 1) {  // lower bound term
        double w = p.kind == Kind::B ? (p.n == r + 1 ? -1.0 : 0.0) : wshared;
        if (w != 0.0) d += logis_dens(t - slotv(it, slot_b(r + 1, it.C), x)) * w;
      }
      if (r < it.K - 1) {  // upper bound term
        double w = p.kind == Kind::B ? (p.n == r + 2 ? -1.0 : 0.0) : wshared;
        if (w != 0.0) d -= logis_dens(t - slotv(it, slot_b(r + 2, it.C), x)) * w;
      }
      return d;
    }
    default: {
      // Divide-by-total: dP_r = P_r (w_(r+1) - sum_h w_h e_h / S), w_1 = 0.
      // Each w_h is w0 + w1 (h - 1) + wk [h == hk].
      double w0 = 0.0, w1 = 0.0, wk = 0.0;
      int hk = 0;
      const int C = it.C, D = it.D;
      if (p.kind == Kind::B) {
        hk = p.n;
        wk = it.type == 5 ? 1.0 : -1.0;
      } else if (covk) {
        const double T = theta_sum(it, th);
        if (p.kind == Kind::Gamma && it.type != 5) w1 = cov_w(m, p, v, T, 1.0);
        else w0 = cov_w(m, p, v, T, 1.0);
      } else if (it.type == 2 && p.kind == Kind::A) {
        w1 = th(p.n);
      } else if (it.type == 3 && k == slot_s(2, C, D)) {
        w1 = -1.0;
      } else if (it.type == 5 && p.kind == Kind::S) {
        hk = p.n;
        wk = theta_sum(it, th);
      } else {
        return 0.0;
      }
      double e[MAXK];
      const double S = dbt_exps(it, x, th, cv, e);
      auto w = [&](int h) { return h == 1 ? 0.0 : w0 + w1 * (h - 1) + (h == hk ? wk : 0.0); };
      double sw = 0.0;
      for (int h = 2; h <= it.K; ++h) sw += w(h) * e[h];
      return e[r + 1] / S * (w(r + 1) - sw / S);
    }
  }
}

}  // namespace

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
double pgrad(const IrtModel& m, int j, int k, const double* x, int r, const int* iq) {
  return grad_core(m, j, k, x, r, NodeTheta{m, iq}, nullptr);
}

namespace {

// Every category probability of row j at theta. exact: the model's own values
// (binary items by the plain logistic); otherwise as pfunc gives them (binary
// items with the upper guard; the caller floors).
int probs_at(const IrtModel& m, int j, const double* x, const double* theta, const double* v, double* P,
             bool exact) {
  const Item it = item_at(m, j);
  const ValTheta th{theta};
  const int K = it.K;
  if (it.type < 1 || it.type > 5) {
    for (int r = 0; r < K; ++r) P[r] = exact ? 0.0 : PFLOOR;
    return K;
  }
  const Cov cv = cov_effects(m, j, x, v);
  if (it.type == 1) {
    const double z = binary_logit(it, x, th, cv), c = slotv(it, 1, x);
    double p0, p1;
    if (exact) {
      p0 = (1.0 - c) / (1.0 + std::exp(z));  // 1 - p1 without cancellation
      p1 = 1.0 - p0;
    } else {
      p1 = binary_upper(z, c);
      p0 = 1.0 - p1;
    }
    P[0] = p0;
    for (int r = 1; r < K; ++r) P[r] = p1;
  } else if (it.type == 4) {
    const double t = graded_linear(it, x, th, cv);
    double lower = 0.0;
    for (int r = 0; r < K; ++r) {
      const double upper = r < K - 1 ? cum_bound(t - slotv(it, slot_b(r + 2, it.C), x)) : 1.0;
      P[r] = upper - lower;
      lower = upper;
    }
  } else {
    double e[MAXK];
    const double S = dbt_exps(it, x, th, cv, e);
    for (int r = 0; r < K; ++r) P[r] = e[r + 1] / S;
  }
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

GradedPoint::GradedPoint(const IrtModel& m, int j, const double* x) : m_(&m), j_(j) {
  const Item it = item_at(m, j);
  K_ = std::min(it.K, MAXK - 1);
  D_ = std::min(it.D, MAXDIM);
  for (int d = 1; d <= D_; ++d) a_[d - 1] = slotv(it, slot_a(d, it.C), x);
  for (int h = 2; h <= K_; ++h) b_[h] = slotv(it, slot_b(h, it.C), x);
}

GradedPoint::Slot GradedPoint::slot(int s) const {
  const Par p = classify(item_at(*m_, j_), s, false);
  if (p.kind == Kind::B) return {SlotKind::threshold, p.n};
  if (p.kind == Kind::A) return {SlotKind::slope, p.n};
  return {};
}

// graded_linear without covariates (their zero effects added all the same),
// then the bounds and densities as cum_bound and logis_dens form them, from one
// exponential of each cumulative logit.
void GradedPoint::at(const double* theta) {
  const Cov cv;
  double s = 0.0;
  for (int d = 1; d <= D_; ++d) {
    th_[d - 1] = theta[d - 1];
    s += (a_[d - 1] + cv.E2) * th_[d - 1];
  }
  const double t = cv.E1 + cv.E3 + s;
  for (int h = 2; h <= K_; ++h) {
    const double u = t - b_[h], e = std::exp(u);
    cum_[h] = cum_bound_of(e);
    dens_[h] = logis_dens_of(u <= 350.0 ? e : std::exp(-u));
  }
}

}  // namespace vt
