// The item families, each defined once: the probabilities of the categories,
// their derivatives by the item's parameters and by the trait, and the draw of
// a response from them. The likelihood (model/irf.h), the person scorers
// (scoring/theta_irf.h) and the data generator (analyses/gendat.h) call these;
// none has a formula of its own.
//
// Families (Response: an item kind reads the one its row in core/item_kind.h names):
//   binary          c + (1 - c) L(z),  z = sum_d (a_d + E2) theta_d - b_2 + shift
//   partial_credit  z_h = (h - 1) sum_d (a_d + E2) theta_d - b_h + shift
//   rating_scale    z_h = (h - 1) ((1 + E2) T - s_2) - b_h + shift,  s_2 the location
//   graded          P(y >= h) = 1 / (1 + exp(t - b_h)),  t = sum_d (a_d + E2) theta_d + shift
//   nominal         z_h = (s_h + E2) T + b_h + shift
// with T = sum_d theta_d, z_1 = 0 for the divide-by-total families (P_h = e^z_h / sum),
// shift = E1 + E3 the covariate shift of the logits and E2 the covariate term
// of every slope. Every logit (a graded item's cumulative ones included) is
// then multiplied by the metric constant M of the value reader: 1 on the
// logistic metric, 1.7 on the normal metric, where the parameters are those of
// the logistic model divided by 1.7 (a reader without metric() is logistic). The asymptote, thresholds, slopes and category slopes are read
// by slot number (model/param.h) through a value reader V:
//   double V::c() const       the lower asymptote
//   double V::b(int h) const  threshold h (2..K)
//   double V::a(int d) const  slope d (1..D)
//   double V::s(int h) const  category slope h (nominal), s(2) the location (rating scale)
// and theta through a reader Th: double Th(int d) (1..D). Nothing is allocated.
#pragma once
#include <algorithm>
#include <cmath>

#include "model/irt_model.h"
#include "model/param.h"  // MAXDIM

namespace vt {

constexpr int FAMILY_MAXK = 32;  // room for the categories of any item (at most 30 slots)

// Covariate effects on an item: E1 item covariates and E3 group-covariate
// levels shift the logits, E2 subject covariates add to every slope.
struct ItemShift {
  double E1 = 0.0, E2 = 0.0, E3 = 0.0;
};

// A parameter as the derivative sees it: the asymptote, threshold n, slope n,
// category slope n (the rating-scale location is category slope 2), or a
// covariate effect: one that moves the logit shift by w per unit (cov_shift)
// or the slope term E2 by w per unit (cov_slope).
struct ItemParam {
  enum class Kind { none, asymptote, threshold, slope, catslope, cov_shift, cov_slope };
  Kind kind = Kind::none;
  int n = 0;
  double w = 0.0;
};

namespace family {
// The metric constant that multiplies every logit: the reader's metric(), or 1
// (the logistic metric) for a reader that has none.
template <class V>
inline double metric_of(const V& v) {
  if constexpr (requires { v.metric(); }) return v.metric();
  else return 1.0;
}
}  // namespace family

// The parameter values a family reads (the asymptote, thresholds 2..K,
// slopes 1..D, category slopes 2..K) read once from a value reader V and then
// read from here: the same numbers, without a reader's look-ups at every point.
struct HeldValues {
  HeldValues() = default;  // every value 0, until a reader fills it
  template <class V>
  HeldValues(const V& v, int K, int D) {
    K = std::min(K, FAMILY_MAXK);
    D = std::min(D, MAXDIM);
    c_ = v.c();
    metric_ = family::metric_of(v);
    for (int h = 2; h <= K; ++h) {
      b_[h] = v.b(h);
      s_[h] = v.s(h);
    }
    for (int d = 1; d <= D; ++d) a_[d] = v.a(d);
  }
  double c() const { return c_; }
  double metric() const { return metric_; }
  double b(int h) const { return b_[h]; }
  double a(int d) const { return a_[d]; }
  double s(int h) const { return s_[h]; }

 private:
  double c_ = 0.0, metric_ = 1.0, b_[FAMILY_MAXK + 1] = {}, a_[MAXDIM + 1] = {}, s_[FAMILY_MAXK + 1] = {};
};

namespace family {

template <class V, class Th>
inline double slope_sum(const V& v, int D, Th th, double E2) {
  double s = 0.0;
  for (int d = 1; d <= D; ++d) s += (v.a(d) + E2) * th(d);
  return s;
}
template <class Th>
inline double theta_sum(int D, Th th) {
  double T = 0.0;
  for (int d = 1; d <= D; ++d) T += th(d);
  return T;
}

// e/(1+e)^2 with e = exp(u): the plain form while it is finite, the mirrored
// form exp(-u)/(1+exp(-u))^2 (the same value) for large u.
inline double logis_dens_of(double e) { return e / ((1.0 + e) * (1.0 + e)); }
inline double logis_dens(double u) { return logis_dens_of(std::exp(u <= 350.0 ? u : -u)); }
// The cumulative bound 1/(1 + exp(u)) of a graded item, from exp(u).
inline double cum_bound_of(double e) { return 1.0 / (1.0 + e); }
inline double cum_bound(double u) { return cum_bound_of(std::exp(u)); }
// 1 / (1 + exp(-u)) without overflow.
inline double logistic(double u) {
  if (u >= 0.0) return 1.0 / (1.0 + std::exp(-u));
  const double e = std::exp(u);
  return e / (1.0 + e);
}

// Logits z_1..z_K of a divide-by-total item (z_1 = 0), then the exponentials
// e_h = exp(z_h - max z) and their total S. Subtracting the largest logit keeps
// every exponential finite; the ratios e_h / S are those of the plain form.
template <class V, class Th>
inline double dbt_exps(ItemKind t, const V& v, int K, int D, Th th, const ItemShift& cv, double* e) {
  double z[FAMILY_MAXK];
  z[1] = 0.0;
  const double shift = cv.E1 + cv.E3, M = metric_of(v);
  if (response_of(t) == Response::partial_credit) {
    const double s = slope_sum(v, D, th, cv.E2);
    for (int h = 2; h <= K; ++h) z[h] = M * ((h - 1) * s - v.b(h) + shift);
  } else if (response_of(t) == Response::rating_scale) {
    const double u = (1.0 + cv.E2) * theta_sum(D, th) - v.s(2);
    for (int h = 2; h <= K; ++h) z[h] = M * ((h - 1) * u - v.b(h) + shift);
  } else {  // nominal
    const double T = theta_sum(D, th);
    for (int h = 2; h <= K; ++h) z[h] = M * ((v.s(h) + cv.E2) * T + v.b(h) + shift);
  }
  double m = z[1];
  for (int h = 2; h <= K; ++h) m = std::max(m, z[h]);
  double S = 0.0;
  for (int h = 1; h <= K; ++h) {
    e[h] = std::exp(z[h] - m);
    S += e[h];
  }
  return S;
}

template <class V, class Th>
inline double binary_logit(const V& v, int D, Th th, const ItemShift& cv) {
  return metric_of(v) * (slope_sum(v, D, th, cv.E2) - v.b(2) + cv.E1 + cv.E3);
}
template <class V, class Th>
inline double graded_linear(const V& v, int D, Th th, const ItemShift& cv) {
  return cv.E1 + cv.E3 + slope_sum(v, D, th, cv.E2);
}
// A graded item's cumulative logit of bound h from its linear term u.
template <class V>
inline double graded_logit(const V& v, double u, int h) {
  return metric_of(v) * (u - v.b(h));
}
// The binary upper probability c + (1 - c) / (1 + exp(-z)), continuous in z
// and finite for every z.
inline double binary_upper(double z, double c) {
  const double L = z >= 0.0 ? 1.0 / (1.0 + std::exp(-z)) : std::exp(z) / (1.0 + std::exp(z));
  return c + (1.0 - c) * L;
}

// A divide-by-total item's logit weights of parameter p (not none): the
// change of logit h per unit of p is w0 + w1 (h - 1) + wk [h == hk], logit 1
// fixed at 0. False where p moves no logit.
template <class Th>
inline bool dbt_weights(ItemKind t, int D, Th th, const ItemParam& p, double& w0, double& w1, double& wk, int& hk) {
  using Kind = ItemParam::Kind;
  w0 = w1 = wk = 0.0;
  hk = 0;
  const bool covk = p.kind == Kind::cov_shift || p.kind == Kind::cov_slope;
  auto cov_w = [&](double T) { return p.kind == Kind::cov_slope ? p.w * T : p.w; };
  if (p.kind == Kind::threshold) {
    hk = p.n;
    wk = response_of(t) == Response::nominal ? 1.0 : -1.0;
  } else if (covk) {
    const double T = theta_sum(D, th);
    if (p.kind == Kind::cov_slope && response_of(t) != Response::nominal) w1 = cov_w(T);
    else w0 = cov_w(T);
  } else if (response_of(t) == Response::partial_credit && p.kind == Kind::slope) {
    w1 = th(p.n);
  } else if (response_of(t) == Response::rating_scale && p.kind == Kind::catslope && p.n == 2) {
    w1 = -1.0;
  } else if (response_of(t) == Response::nominal && p.kind == Kind::catslope) {
    hk = p.n;
    wk = theta_sum(D, th);
  } else {
    return false;
  }
  return true;
}
// dP_r = P_r (w_(r+1) - sum_h w_h e_h / S) for every response r (out[0..K-1])
// from the exponentials e_1..e_K, their total S and the weights of dbt_weights.
inline void dbt_dparams(const double* e, double S, int K, double w0, double w1, double wk, int hk, double* out,
                        double M = 1.0) {
  auto w = [&](int h) { return h == 1 ? 0.0 : M * (w0 + w1 * (h - 1) + (h == hk ? wk : 0.0)); };
  double sw = 0.0;
  for (int h = 2; h <= K; ++h) sw += w(h) * e[h];
  for (int r = 0; r < K; ++r) out[r] = e[r + 1] / S * (w(r + 1) - sw / S);
}

// The derivative of a graded item's response r by parameter p (not none)
// given the densities of its cumulative logits: dens(h) = logis_dens(u - b_h).
template <class Th, class Dens>
inline double graded_dparam(int D, int K, int r, Th th, const ItemParam& p, Dens dens, double M = 1.0) {
  using Kind = ItemParam::Kind;
  const bool covk = p.kind == Kind::cov_shift || p.kind == Kind::cov_slope;
  double wshared = 0.0;  // derivative shared by both cumulative logits
  if (p.kind == Kind::slope) wshared = th(p.n);
  else if (covk) wshared = p.kind == Kind::cov_slope ? p.w * theta_sum(D, th) : p.w;
  else if (p.kind != Kind::threshold) return 0.0;
  const bool thr = p.kind == Kind::threshold;
  double d = 0.0;
  if (r >= 1) {  // lower bound term
    const double w = thr ? (p.n == r + 1 ? -1.0 : 0.0) : wshared;
    if (w != 0.0) d += dens(r + 1) * w;
  }
  if (r < K - 1) {  // upper bound term
    const double w = thr ? (p.n == r + 2 ? -1.0 : 0.0) : wshared;
    if (w != 0.0) d -= dens(r + 2) * w;
  }
  return M * d;
}

}  // namespace family

// The probability of response r (0-based) of an item of family t with K
// categories on D dimensions as the likelihood forms it, unfloored; 0 for a
// type without a response function.
template <class V, class Th>
double family_prob(ItemKind t, const V& v, int K, int D, int r, Th th, const ItemShift& cv) {
  using namespace family;
  switch (response_of(t)) {
    case Response::binary: {
      const double p1 = binary_upper(binary_logit(v, D, th, cv), v.c());
      return r == 0 ? 1.0 - p1 : p1;
    }
    case Response::graded: {
      const double u = graded_linear(v, D, th, cv);
      const double upper = r < K - 1 ? cum_bound(graded_logit(v, u, r + 2)) : 1.0;
      const double lower = r >= 1 ? cum_bound(graded_logit(v, u, r + 1)) : 0.0;
      return upper - lower;
    }
    case Response::partial_credit:
    case Response::rating_scale:
    case Response::nominal: {
      double e[FAMILY_MAXK];
      const double S = dbt_exps(t, v, K, D, th, cv, e);
      return e[r + 1] / S;
    }
    case Response::none:
      return 0.0;
  }
  return 0.0;
}

// The number of exponentials family_probs keeps a point for the derivatives
// (family_kept): a binary item's exp(z), a graded item's exp(t - b_h) of each
// bound h = 2..K, a divide-by-total item's e_1..e_K; never more than K.
inline int family_kept(ItemKind t, int K) {
  switch (has_irf(t) ? response_of(t) : Response::none) {
    case Response::binary: return 1;
    case Response::graded: return K - 1;
    case Response::partial_credit:
    case Response::rating_scale:
    case Response::nominal: return K;
    case Response::none: return 0;
  }
  return 0;
}

// Every category's probability P[0..K-1], unfloored (0 for a type without a
// response function). likelihood: binary and graded items as the likelihood
// forms them (a binary item's upper probability first; a graded category the
// difference of its cumulative bounds), which the floor of 0.001 then guards.
// Otherwise each probability keeps its digits however small it is (a score or
// a fit statistic reads it unfloored): a binary item's lower category as
// (1 - c) / (1 + exp(z)) and its upper one as the complement, or as
// (c + exp(z)) / (1 + exp(z)) where the lower is above one half (the
// complement would round a probability below 1e-16 to 0); a graded category
// whose two bounds 1 / (1 + e) are both above one half as the difference of
// their complements e / (1 + e) (the top category of an item whose bound
// lies far above the trait is about exp(t - b), not 0). kept (room for
// family_kept values, or nullptr): the exponentials formed on the way, which
// FamilyDerivs::at at the same point reads instead of forming them again.
template <class V, class Th>
void family_probs(ItemKind t, const V& v, int K, int D, Th th, const ItemShift& cv, double* P,
                  bool likelihood = true, double* kept = nullptr) {
  using namespace family;
  switch (response_of(t)) {
    case Response::binary: {
      const double z = binary_logit(v, D, th, cv), c = v.c();
      double p0, p1;
      if (!likelihood) {
        const double e = std::exp(z);
        if (kept != nullptr) kept[0] = e;
        p0 = (1.0 - c) / (1.0 + e);
        p1 = p0 > 0.5 ? (c + e) / (1.0 + e) : 1.0 - p0;
      } else if (kept != nullptr) {
        // exp(z) is kept whatever the sign of z (the derivatives need it); the
        // probabilities are binary_upper's.
        const double e = std::exp(z);
        kept[0] = e;
        p1 = c + (1.0 - c) * (z >= 0.0 ? 1.0 / (1.0 + std::exp(-z)) : e / (1.0 + e));
        p0 = 1.0 - p1;
      } else {
        p1 = binary_upper(z, c);
        p0 = 1.0 - p1;
      }
      P[0] = p0;
      for (int r = 1; r < K; ++r) P[r] = p1;
      return;
    }
    case Response::graded: {
      const double u = graded_linear(v, D, th, cv);
      double lower = 0.0, e_lower = HUGE_VAL;
      for (int r = 0; r < K; ++r) {
        double upper = 1.0, e = 0.0;
        if (r < K - 1) {
          e = std::exp(graded_logit(v, u, r + 2));
          if (kept != nullptr) kept[r] = e;
          upper = cum_bound_of(e);
        }
        P[r] = !likelihood && e_lower < 1.0 && e < 1.0 ? e_lower / (1.0 + e_lower) - e / (1.0 + e) : upper - lower;
        lower = upper;
        e_lower = e;
      }
      return;
    }
    case Response::partial_credit:
    case Response::rating_scale:
    case Response::nominal: {
      double e[FAMILY_MAXK];
      const double S = dbt_exps(t, v, K, D, th, cv, e);
      for (int r = 0; r < K; ++r) P[r] = e[r + 1] / S;
      if (kept != nullptr)
        for (int h = 1; h <= K; ++h) kept[h - 1] = e[h];
      return;
    }
    case Response::none:
      for (int r = 0; r < K; ++r) P[r] = 0.0;
      return;
  }
}

// Derivative of the unfloored probability of response r by parameter p.
template <class V, class Th>
double family_dparam(ItemKind t, const V& v, int K, int D, int r, Th th, const ItemShift& cv, const ItemParam& p) {
  using namespace family;
  using Kind = ItemParam::Kind;
  if (p.kind == Kind::none || !has_irf(t)) return 0.0;
  const bool covk = p.kind == Kind::cov_shift || p.kind == Kind::cov_slope;
  // The derivative of a logit linear in a covariate effect: its weight, times T
  // for a slope term.
  auto cov_w = [&](double T) { return p.kind == Kind::cov_slope ? p.w * T : p.w; };
  switch (response_of(t)) {
    case Response::binary: {
      const double z = binary_logit(v, D, th, cv);
      double d;
      if (p.kind == Kind::asymptote) {
        d = 1.0 / (1.0 + std::exp(z));
      } else {
        double w = 0.0;
        if (p.kind == Kind::threshold) w = p.n == 2 ? -1.0 : 0.0;
        else if (p.kind == Kind::slope) w = th(p.n);
        else if (covk) w = cov_w(theta_sum(D, th));
        if (w == 0.0) return 0.0;
        d = (1.0 - v.c()) * logis_dens(z) * w * metric_of(v);
      }
      return r == 0 ? -d : d;
    }
    case Response::graded: {
      const double u = graded_linear(v, D, th, cv);
      return graded_dparam(D, K, r, th, p, [&](int h) { return logis_dens(graded_logit(v, u, h)); }, metric_of(v));
    }
    case Response::none:
      return 0.0;  // not reached: has_irf above
    case Response::partial_credit:
    case Response::rating_scale:
    case Response::nominal: {
      // Divide-by-total: dP_r = P_r (w_(r+1) - sum_h w_h e_h / S), w_1 = 0.
      double w0, w1, wk;
      int hk;
      if (!dbt_weights(t, D, th, p, w0, w1, wk, hk)) return 0.0;
      double e[FAMILY_MAXK], d[FAMILY_MAXK];
      const double S = dbt_exps(t, v, K, D, th, cv, e);
      dbt_dparams(e, S, K, w0, w1, wk, hk, d, metric_of(v));
      return d[r];
    }
  }
  return 0.0;
}

// family_dparam of every response r (0 .. K-1) by each of the n parameters
// ps of one item, at many points: at(th, out) sets out[i * K + r] to
// family_dparam(t, v, K, D, r, th, cv, ps[i]), the same number. The item's
// values, its covariate terms and what each parameter is to the derivatives
// are read once; at() then forms a point's shared pieces once for every
// parameter and response: for a graded item the linear term and the density
// of each cumulative logit, for a binary item the logit, its exponential and
// the logistic density, for a divide-by-total item the exponentials and their
// total (the same operations in the same order as family_dparam's). With
// kept, the exponentials family_probs kept at the same point are read instead
// of formed again (a graded bound or binary logit past 350 forms its mirrored
// exponential as before).
template <class V>
class FamilyDerivs {
 public:
  FamilyDerivs(ItemKind t, const V& v, int K, int D, const ItemShift& cv, const ItemParam* ps, int n)
      : t_(t), v_(v), K_(K), D_(D), n_(n), cv_(cv), ps_(ps) {
    const Response r = has_irf(t) ? response_of(t) : Response::none;
    if (D > MAXDIM) return;
    if (r == Response::graded && K <= FAMILY_MAXK) form_ = Form::graded;
    else if (r == Response::binary) form_ = Form::binary;
    else if (r != Response::none && K < FAMILY_MAXK) form_ = Form::dbt;
    else return;
    if (form_ == Form::dbt) return;
    // The slope terms (a_d + E2) and the parameters' values as the per-point
    // forms use them.
    for (int d = 1; d <= D; ++d) slope_[d] = v.a(d) + cv.E2;
    M_ = family::metric_of(v);
    if (form_ == Form::graded) {
      shift_ = cv.E1 + cv.E3;
      for (int h = 2; h <= K; ++h) b_[h] = v.b(h);
    } else {
      b_[2] = v.b(2);
      onec_ = 1.0 - v.c();
    }
  }

  int K() const { return K_; }

  // out[i * K + r] = family_dparam(t, v, K, D, r, th, cv, ps[i]). kept:
  // what family_probs kept at this point with the same values, or nullptr.
  template <class Th>
  void at(Th th, double* out, const double* kept = nullptr) const {
    using Kind = ItemParam::Kind;
    if (form_ == Form::general) {
      for (int i = 0; i < n_; ++i)
        for (int r = 0; r < K_; ++r) out[i * K_ + r] = family_dparam(t_, v_, K_, D_, r, th, cv_, ps_[i]);
      return;
    }
    if (form_ == Form::dbt) {
      double e[FAMILY_MAXK], S;
      if (kept != nullptr) {
        S = 0.0;
        for (int h = 1; h <= K_; ++h) {
          e[h] = kept[h - 1];
          S += e[h];
        }
      } else {
        S = family::dbt_exps(t_, v_, K_, D_, th, cv_, e);
      }
      for (int i = 0; i < n_; ++i) {
        double* o = out + static_cast<std::ptrdiff_t>(i) * K_;
        double w0, w1, wk;
        int hk;
        if (ps_[i].kind == Kind::none || !family::dbt_weights(t_, D_, th, ps_[i], w0, w1, wk, hk)) {
          for (int r = 0; r < K_; ++r) o[r] = 0.0;
          continue;
        }
        family::dbt_dparams(e, S, K_, w0, w1, wk, hk, o, family::metric_of(v_));
      }
      return;
    }
    double s = 0.0;
    for (int d = 1; d <= D_; ++d) s += slope_[d] * th(d);
    const int K = K_;
    if (form_ == Form::graded) {
      const double u = shift_ + s;
      double dens[FAMILY_MAXK + 1];
      for (int h = 2; h <= K; ++h) {
        const double z = M_ * (u - b_[h]);
        dens[h] = kept != nullptr && z <= 350.0 ? family::logis_dens_of(kept[h - 2]) : family::logis_dens(z);
      }
      for (int i = 0; i < n_; ++i) {
        const ItemParam& p = ps_[i];
        double* o = out + static_cast<std::ptrdiff_t>(i) * K;
        if (p.kind == Kind::threshold && p.n >= 2 && p.n <= K) {
          // Threshold n enters the bound n alone: the lower bound of response
          // n - 1 and the upper bound of response n - 2.
          const int h = p.n;
          double lo = 0.0, up = 0.0;
          lo += dens[h] * -1.0;
          up -= dens[h] * -1.0;
          for (int r = 0; r < K; ++r) o[r] = 0.0;
          o[h - 1] = M_ * lo;
          o[h - 2] = M_ * up;
          continue;
        }
        double w = 0.0;  // the derivative shared by every cumulative logit
        if (p.kind == Kind::slope) w = th(p.n);
        else if (p.kind == Kind::cov_shift) w = p.w;
        else if (p.kind == Kind::cov_slope) w = p.w * family::theta_sum(D_, th);
        if (w == 0.0) {
          for (int r = 0; r < K; ++r) o[r] = 0.0;
          continue;
        }
        for (int r = 0; r < K; ++r) {
          double d = 0.0;
          if (r >= 1) d += dens[r + 1] * w;
          if (r < K - 1) d -= dens[r + 2] * w;
          o[r] = M_ * d;
        }
      }
      return;
    }
    // Binary.
    const double z = M_ * (s - b_[2] + cv_.E1 + cv_.E3), e = kept != nullptr ? kept[0] : std::exp(z);
    const double low = 1.0 / (1.0 + e), dens = family::logis_dens_of(z <= 350.0 ? e : std::exp(-z));
    for (int i = 0; i < n_; ++i) {
      const ItemParam& p = ps_[i];
      double* o = out + static_cast<std::ptrdiff_t>(i) * K;
      double d = 0.0;
      if (p.kind == Kind::asymptote) {
        d = low;
      } else {
        double w = 0.0;
        if (p.kind == Kind::threshold) w = p.n == 2 ? -1.0 : 0.0;
        else if (p.kind == Kind::slope) w = th(p.n);
        else if (p.kind == Kind::cov_shift) w = p.w;
        else if (p.kind == Kind::cov_slope) w = p.w * family::theta_sum(D_, th);
        if (w == 0.0) {
          for (int r = 0; r < K; ++r) o[r] = 0.0;
          continue;
        }
        d = onec_ * dens * w * M_;
      }
      for (int r = 0; r < K; ++r) o[r] = r == 0 ? -d : d;
    }
  }

 private:
  enum class Form { general, graded, binary, dbt };
  ItemKind t_;
  V v_;
  int K_, D_, n_;
  ItemShift cv_;
  const ItemParam* ps_;
  Form form_ = Form::general;
  double shift_ = 0.0, onec_ = 0.0, M_ = 1.0;
  double slope_[MAXDIM + 1] = {}, b_[FAMILY_MAXK + 1] = {};
};

// An item's response function along the points theta[0..Q-1] of one trait
// dimension at fixed values and covariate terms, for the likelihood forms in
// which every case has covariate values of its own: probs() gives the
// probability of one response at every point (unfloored) and keeps what
// grad() reads, grad() the sums over the points of the posterior weight over
// the probability times the derivative of that response by each parameter.
// The functions of family_probs and family_dparam (equal to rounding), formed
// point after point without their dispatch, and the derivatives summed once an
// item rather than once a point. A family has this form where each of its
// logits is one linear term in the trait (family_has_line): the binary and
// the graded family.
inline bool family_has_line(ItemKind t, int D) {
  if (D != 1 || !has_irf(t)) return false;
  const Response r = response_of(t);
  return r == Response::binary || r == Response::graded;
}
// The doubles probs() keeps for Q points.
inline int family_line_kept(int Q) { return 4 * Q; }
template <class V>
class FamilyLine {
 public:
  FamilyLine(ItemKind t, const V& v, int K, const ItemShift& cv)
      : v_(&v),
        graded_(response_of(t) == Response::graded),
        K_(K),
        M_(family::metric_of(v)),
        slope_(v.a(1) + cv.E2),
        shift_(cv.E1 + cv.E3),
        c_(graded_ ? 0.0 : v.c()) {}

  // P[k] = the probability of response y at theta[k]; keep (room for
  // family_line_kept(Q)): for each logit the response needs, 1 / (1 + e)
  // and e / (1 + e) at each point, e the logit's exponential (a binary
  // item's logit; a graded response's upper bound, then its lower one).
  // step: where the points are equally spaced, theta[k] = theta[0] + k step,
  // else 0; then the exponential at each point is that at the point before
  // times that of the logit's change over a step (the logit is linear in the
  // trait), where the logits at both ends are within EXP_SPAN of 0 (no
  // exponential on the way under- or overflows), else each its own.
  void probs(int y, const double* theta, int Q, double step, double* P, double* keep) const {
    if (!graded_) {
      logit_line(M_ * (shift_ - v_->b(2)), theta, Q, step, keep);
      const double* up = keep + Q;
      const double onec = 1.0 - c_;
      if (y == 0)
        for (int k = 0; k < Q; ++k) P[k] = 1.0 - (c_ + onec * up[k]);
      else
        for (int k = 0; k < Q; ++k) P[k] = c_ + onec * up[k];
      return;
    }
    // P_y = B(y + 2) - B(y + 1), B(h) = 1 / (1 + exp(M (u - b_h))), B(1) = 0, B(K + 1) = 1.
    const bool upper = y < K_ - 1, lower = y >= 1;
    if (upper) logit_line(M_ * (shift_ - v_->b(y + 2)), theta, Q, step, keep);
    if (lower) logit_line(M_ * (shift_ - v_->b(y + 1)), theta, Q, step, keep + 2 * Q);
    for (int k = 0; k < Q; ++k) P[k] = (upper ? keep[k] : 1.0) - (lower ? keep[2 * Q + k] : 0.0);
  }

  // out[i] = sum_k post[k] / P[k] dP_y(theta[k]) / d ps[i], i < n: the
  // derivative of sum_k post[k] ln P_y(theta[k]); P: the probabilities of
  // probs() floored at floor, a point on the floor flat in every parameter;
  // keep: what probs() kept for the same points. A binary item's P_1 = c +
  // (1 - c) L and P_0 = (1 - c)(1 - L), so dP_y/dz / P_y is (1 - c) L (1 - L)
  // / P_1 for response 1 (1 - L where c = 0) and -L for response 0, and only
  // a free asymptote or a response 1 with c > 0 divides.
  void grad(int y, const double* theta, const double* post, const double* P, double floor, int Q,
            const double* keep, const ItemParam* ps, int n, double* out) const {
    using Kind = ItemParam::Kind;
    // The shared logit terms: sum post dP/dz / P and the same times theta;
    // a binary item's asymptote's sum post dP/dc / P; a graded response's
    // upper and lower bound's sums (a point on the floor adds 0).
    double s0 = 0.0, s1 = 0.0, sc = 0.0, su = 0.0, sl = 0.0;
    if (!graded_) {
      const double* low = keep;
      const double* up = keep + Q;
      bool asym = false;
      for (int i = 0; i < n; ++i) asym = asym || ps[i].kind == Kind::asymptote;
      const double onec = 1.0 - c_;
      if (y == 0) {
        for (int k = 0; k < Q; ++k) {
          const double t = P[k] > floor ? -post[k] * up[k] : 0.0;
          s0 += t;
          s1 += t * theta[k];
        }
        if (asym)
          for (int k = 0; k < Q; ++k) sc += P[k] > floor ? -post[k] / onec : 0.0;
      } else {
        for (int k = 0; k < Q; ++k) {
          const double t =
              P[k] > floor ? (c_ == 0.0 ? post[k] * low[k] : post[k] * (onec * up[k] * low[k]) / P[k]) : 0.0;
          s0 += t;
          s1 += t * theta[k];
        }
        if (asym)
          for (int k = 0; k < Q; ++k) sc += P[k] > floor ? post[k] * low[k] / P[k] : 0.0;
      }
    } else {
      // dB(h)/du = -M B(h) (1 - B(h)): dP_y/du = M (dens(y + 1) - dens(y + 2)).
      const bool upper = y < K_ - 1, lower = y >= 1;
      for (int k = 0; k < Q; ++k) {
        if (!(P[k] > floor)) continue;
        const double q = post[k] / P[k];
        const double tu = upper ? q * (keep[k] * keep[Q + k]) : 0.0;
        const double tl = lower ? q * (keep[2 * Q + k] * keep[3 * Q + k]) : 0.0;
        s0 += tl - tu;
        s1 += (tl - tu) * theta[k];
        su += tu;
        sl += tl;
      }
    }
    for (int i = 0; i < n; ++i) {
      const ItemParam& p = ps[i];
      double d = 0.0;
      switch (p.kind) {
        case Kind::asymptote: d = sc; break;
        case Kind::threshold:
          if (!graded_) d = p.n == 2 ? -M_ * s0 : 0.0;
          else if (p.n == y + 2 && y < K_ - 1) d = M_ * su;   // the upper bound's threshold
          else if (p.n == y + 1 && y >= 1) d = -M_ * sl;      // the lower bound's
          break;
        case Kind::slope: d = p.n == 1 ? M_ * s1 : 0.0; break;
        case Kind::cov_shift: d = M_ * p.w * s0; break;
        case Kind::cov_slope: d = M_ * p.w * s1; break;
        default: break;
      }
      out[i] = d;
    }
  }

 private:
  // out[0..Q-1] = 1 / (1 + e), out[Q..2Q-1] = e / (1 + e), e = exp(M slope theta[k] + base).
  void logit_line(double base, const double* theta, int Q, double step, double* out) const {
    constexpr double EXP_SPAN = 700.0;
    double* low = out;
    double* up = out + Q;
    const double z0 = M_ * slope_ * theta[0] + base, z1 = M_ * slope_ * theta[Q - 1] + base;
    if (step != 0.0 && std::fabs(z0) < EXP_SPAN && std::fabs(z1) < EXP_SPAN) {
      const double r = std::exp(M_ * slope_ * step);
      double e = std::exp(z0);
      for (int k = 0; k < Q; ++k) {
        if (k > 0) e *= r;
        const double l0 = 1.0 / (1.0 + e);
        up[k] = e * l0;
        low[k] = l0;
      }
      return;
    }
    for (int k = 0; k < Q; ++k) {
      const double e = std::exp(M_ * slope_ * theta[k] + base);
      const double l0 = 1.0 / (1.0 + e);
      up[k] = e < HUGE_VAL ? e * l0 : 1.0;
      low[k] = l0;
    }
  }

  const V* v_;
  bool graded_;
  int K_;
  double M_, slope_, shift_, c_;
};

// Whether parameter p of an item of family t with K categories, running off
// alone one way, sends the probability of category r (0-based) towards 0 at
// every trait value while no other category's probability falls: a category
// with no response then lets the likelihood rise without end, and -2 log L has
// no finite maximum. So it is for the threshold of a divide-by-total category
// (it enters that category's logit only), the intercept of a binary item (either
// category), and the lowest and highest bounds of a graded item (its lowest
// and highest category); a middle graded category is closed by two bounds
// meeting, a bound of their range, and a slope moves every category.
inline bool family_param_empties_category(ItemKind t, int K, int r, const ItemParam& p) {
  if (p.kind != ItemParam::Kind::threshold || r < 0 || r >= K) return false;
  switch (response_of(t)) {
    case Response::binary: return p.n == 2;
    case Response::graded: return (r == 0 && p.n == 2) || (r == K - 1 && p.n == K);
    case Response::partial_credit:
    case Response::rating_scale:
    case Response::nominal: return r >= 1 && p.n == r + 1;
    case Response::none: return false;
  }
  return false;
}

// The parameters of an item of family t (K categories, D dimensions) that
// absorb a constant k added to its covariate shift of the logits (slope_term
// false: E1 + E3) or to its covariate term of every slope (slope_term true:
// E2): with the constant and parameter p the probabilities are those without
// it and with p + sign * k. Each goes to out (room for FAMILY_MAXK) with its
// sign; the count is returned, 0 where no parameter absorbs it (a rating-scale
// item's slope is 1).
struct family_absorber {
  ItemParam p;
  int sign = 1;
};
inline int family_absorbers(ItemKind t, int K, int D, bool slope_term, family_absorber* out) {
  using Kind = ItemParam::Kind;
  const Response r = response_of(t);
  int n = 0;
  auto put = [&](Kind k, int i, int sign) {
    if (n < FAMILY_MAXK) out[n++] = family_absorber{ItemParam{k, i}, sign};
  };
  if (slope_term) {
    if (r == Response::nominal)
      for (int h = 2; h <= K; ++h) put(Kind::catslope, h, 1);
    else if (r == Response::binary || r == Response::graded || r == Response::partial_credit)
      for (int d = 1; d <= D; ++d) put(Kind::slope, d, 1);
    return n;
  }
  switch (r) {
    case Response::binary: put(Kind::threshold, 2, -1); break;
    case Response::graded:
    case Response::partial_credit:
    case Response::rating_scale:
      for (int h = 2; h <= K; ++h) put(Kind::threshold, h, -1);
      break;
    case Response::nominal:
      for (int h = 2; h <= K; ++h) put(Kind::threshold, h, 1);
      break;
    case Response::none: break;
  }
  return n;
}

// The value parameter p of an item of family t (values read through v) takes
// when the item is steepened by the factor s about the trait point whose
// linear score (family_linear) is tp: each logit at a trait point of linear
// score u becomes the old logit at tp + s (u - tp), so the item's
// probabilities at tp stay while it steepens about them. Slopes and category
// slopes are multiplied by s; each threshold moves with the slope term it is
// paired with; the asymptote keeps its value. False where no parameter of the
// family steepens the item (a rating-scale item's slope is 1).
template <class V>
bool family_stretched(ItemKind t, const V& v, const ItemParam& p, double s, double tp, double& out) {
  using Kind = ItemParam::Kind;
  const Response r = response_of(t);
  if (r == Response::rating_scale || r == Response::none) return false;
  switch (p.kind) {
    case Kind::asymptote:
      out = v.c();
      return true;
    case Kind::slope:
      out = s * v.a(p.n);
      return true;
    case Kind::catslope:
      out = r == Response::nominal ? s * v.s(p.n) : v.s(p.n);
      return true;
    case Kind::threshold: {
      const double b = v.b(p.n);
      if (r == Response::nominal) out = b + (1.0 - s) * v.s(p.n) * tp;   // z_h = s_h T + b_h
      else if (r == Response::partial_credit) out = b + (p.n - 1) * (s - 1.0) * tp;  // z_h = (h-1) t - b_h
      else out = b + (s - 1.0) * tp;  // binary z = t - b_2; graded t - b_h
      return true;
    }
    case Kind::none:
    case Kind::cov_shift:
    case Kind::cov_slope:
      return false;
  }
  return false;
}

// Whether an item of family t needs its thresholds (the saved parameter
// file's d_1 .. d_K-1) to increase strictly: the graded model's category
// probabilities are differences of cumulative ones, negative or zero when two
// boundaries cross or meet. The divide-by-total families take any order.
inline bool family_ordered_thresholds(ItemKind t) { return response_of(t) == Response::graded; }

// The item's linear score in theta, through which every logit depends on the
// trait: sum_d a_d theta_d for the sloped families (logistic, partial credit,
// graded), T = sum_d theta_d for the rating-scale and nominal families.
inline bool family_sloped(ItemKind t) { return kind_info(t).sloped; }
template <class V>
double family_linear(ItemKind t, const V& v, int D, const double* theta) {
  double s = 0.0;
  if (family_sloped(t)) {
    for (int d = 1; d <= D; ++d) s += v.a(d) * theta[d - 1];
  } else {
    for (int d = 1; d <= D; ++d) s += theta[d - 1];
  }
  return s;
}

// dP(r)/dt and d2P(r)/dt2 by the item's trait term t at theta with the
// covariate effects cv, of the unfloored probability; 0 for a type without a
// response function. t is sum_d (a_d + E2) theta_d for the sloped families and
// T = sum_d theta_d for the others, so that dP/dtheta_d is
// family_trait_slope(d) times dP/dt: the logit shift E1 + E3 does not move
// with theta, and the unsloped families' subject-covariate term E2 (which
// multiplies T inside each logit) enters dP/dt itself.
template <class V>
void family_dtheta(ItemKind t, const V& v, int K, int D, int r, const double* theta, const ItemShift& cv, double& g,
                   double& h) {
  using family::logistic;
  g = h = 0.0;
  if (!has_irf(t)) return;
  const double M = family::metric_of(v), shift = cv.E1 + cv.E3;
  double u = 0.0;
  if (family_sloped(t)) {
    for (int d = 1; d <= D; ++d) u += (v.a(d) + cv.E2) * theta[d - 1];
  } else {
    for (int d = 1; d <= D; ++d) u += theta[d - 1];
  }
  switch (response_of(t)) {
    case Response::binary: {
      const double p = logistic(M * (u - v.b(2) + shift)), one_c = 1.0 - v.c();
      g = M * one_c * p * (1.0 - p);
      h = M * M * one_c * p * (1.0 - p) * (1.0 - 2.0 * p);
      if (r == 0) {
        g = -g;
        h = -h;
      }
      return;
    }
    case Response::graded: {
      // P_r = U(t - b_(r+2)) - U(t - b_(r+1)), U(u) = 1 / (1 + exp(u)); with
      // p = 1 / (1 + exp(-u)): U' = -p(1-p), U'' = p(1-p)(2p-1).
      if (r < K - 1) {
        const double p = logistic(M * (u + shift - v.b(r + 2)));
        g -= p * (1.0 - p);
        h += p * (1.0 - p) * (2.0 * p - 1.0);
      }
      if (r >= 1) {
        const double p = logistic(M * (u + shift - v.b(r + 1)));
        g += p * (1.0 - p);
        h -= p * (1.0 - p) * (2.0 * p - 1.0);
      }
      g *= M;
      h *= M * M;
      return;
    }
    case Response::none:
      return;  // not reached: has_irf above
    case Response::partial_credit:
    case Response::rating_scale:
    case Response::nominal: {
      // Divide-by-total: with w_h = dz_h/dt (w_1 = 0) and P_h = e_h / S,
      // dP_r/dt = P_r (w_r - m1) and d2P_r/dt2 = P_r ((w_r - m1)^2 - (m2 - m1^2)),
      // m1, m2 the P-weighted moments of w.
      double z[FAMILY_MAXK], w[FAMILY_MAXK];
      z[1] = 0.0;
      w[1] = 0.0;
      for (int c = 2; c <= K; ++c) {
        if (response_of(t) == Response::partial_credit) {
          w[c] = M * (c - 1);
          z[c] = M * ((c - 1) * u - v.b(c) + shift);
        } else if (response_of(t) == Response::rating_scale) {
          w[c] = M * (c - 1) * (1.0 + cv.E2);
          z[c] = M * ((c - 1) * ((1.0 + cv.E2) * u - v.s(2)) - v.b(c) + shift);
        } else {
          w[c] = M * (v.s(c) + cv.E2);
          z[c] = M * ((v.s(c) + cv.E2) * u + v.b(c) + shift);
        }
      }
      double m = 0.0;
      for (int c = 2; c <= K; ++c) m = std::max(m, z[c]);
      double S = 0.0, m1 = 0.0, m2 = 0.0, e[FAMILY_MAXK];
      for (int c = 1; c <= K; ++c) {
        e[c] = std::exp(z[c] - m);
        S += e[c];
        m1 += w[c] * e[c];
        m2 += w[c] * w[c] * e[c];
      }
      m1 /= S;
      m2 /= S;
      const double P = e[r + 1] / S, dv = w[r + 1] - m1;
      g = P * dv;
      h = P * (dv * dv - (m2 - m1 * m1));
    }
  }
}
// The same without covariates.
template <class V>
void family_dtheta(ItemKind t, const V& v, int K, int D, int r, const double* theta, double& g, double& h) {
  family_dtheta(t, v, K, D, r, theta, ItemShift{}, g, h);
}
// dt/dtheta_d of family_dtheta's trait term: the slope a_d plus the subject
// covariates' term E2 for the sloped families, 1 for the others.
template <class V>
double family_trait_slope(ItemKind t, const V& v, int d, const ItemShift& cv) {
  return family_sloped(t) ? v.a(d) + cv.E2 : 1.0;
}

// The derivatives of every category probability along the trait direction u
// (D values): dP[r] = sum_d dP_r/dtheta_d u_d, of the unfloored probabilities
// with the covariate effects cv. dP must hold K values (set here).
template <class V, class Th>
void family_ddir(ItemKind t, const V& v, int K, int D, Th th, const ItemShift& cv, const double* u, double* dP) {
  using namespace family;
  // The change of the slope sum and of the trait sum along u.
  double sa = 0.0, su = 0.0;
  for (int d = 1; d <= D; ++d) {
    sa += (v.a(d) + cv.E2) * u[d - 1];
    su += u[d - 1];
  }
  const double M = metric_of(v);
  sa *= M;
  su *= M;
  switch (response_of(t)) {
    case Response::binary: {
      const double d1 = (1.0 - v.c()) * logis_dens(binary_logit(v, D, th, cv)) * sa;
      dP[0] = -d1;
      for (int r = 1; r < K; ++r) dP[r] = d1;
      return;
    }
    case Response::graded: {
      const double g = graded_linear(v, D, th, cv);
      for (int r = 0; r < K; ++r) {
        double d = 0.0;
        if (r >= 1) d += logis_dens(graded_logit(v, g, r + 1)) * sa;
        if (r < K - 1) d -= logis_dens(graded_logit(v, g, r + 2)) * sa;
        dP[r] = d;
      }
      return;
    }
    case Response::partial_credit:
    case Response::rating_scale:
    case Response::nominal: {
      // Divide-by-total: dP_r = P_r (w_(r+1) - sum_h w_h e_h / S) with w_h the change
      // of logit h along u (w_1 = 0).
      double e[FAMILY_MAXK], w[FAMILY_MAXK];
      const double S = dbt_exps(t, v, K, D, th, cv, e);
      w[1] = 0.0;
      for (int h = 2; h <= K; ++h) {
        if (response_of(t) == Response::partial_credit) w[h] = (h - 1) * sa;
        else if (response_of(t) == Response::rating_scale) w[h] = (h - 1) * (1.0 + cv.E2) * su;
        else w[h] = (v.s(h) + cv.E2) * su;
      }
      double sw = 0.0;
      for (int h = 2; h <= K; ++h) sw += w[h] * e[h];
      for (int r = 0; r < K; ++r) dP[r] = e[r + 1] / S * (w[r + 1] - sw / S);
      return;
    }
    case Response::none:
      for (int r = 0; r < K; ++r) dP[r] = 0.0;
      return;
  }
}

// The item's location on the trait (one dimension, no covariates): the mean,
// over its category boundaries h = 2..K, of the trait value at which the
// boundary is crossed. Binary and graded items cross where P(y >= h) = 1/2,
// at b_h / a; the divide-by-total families where categories h-1 and h are
// equally likely: partial credit at (b_h - b_(h-1)) / a, rating scale at
// s_2 + b_h - b_(h-1), nominal at -(b_h - b_(h-1)) / (s_h - s_(h-1)), with
// b_1 = s_1 = 0 (the reference category). These are the b, intersection and
// boundary tables of the listing. The derivatives by threshold h, slope 1 and
// category slope h come with it.
struct FamilyLocation {
  double L = 0.0;
  double da = 0.0;
  double db[FAMILY_MAXK] = {};
  double ds[FAMILY_MAXK] = {};
};

// False when some boundary is never crossed (a slope of 0, or nominal
// categories whose lines are parallel) or K < 2.
template <class V>
bool family_location(ItemKind t, const V& v, int K, FamilyLocation& loc) {
  loc = FamilyLocation{};
  if (K < 2 || K >= FAMILY_MAXK) return false;
  const double m = K - 1;
  switch (response_of(t)) {
    case Response::binary:
    case Response::graded:
    case Response::partial_credit: {
      const double a = v.a(1);
      if (a == 0.0) return false;
      // Binary items have the one boundary b_2; a graded item's boundaries are
      // its thresholds; a partial-credit item's intersections telescope to b_K / a.
      const Response r = response_of(t);
      const int lo = r == Response::graded ? 2 : r == Response::binary ? 2 : K;
      const int hi = r == Response::binary ? 2 : K;
      const double n = r == Response::binary ? 1.0 : m;
      for (int h = lo; h <= hi; ++h) {
        loc.L += v.b(h) / (a * n);
        loc.db[h] = 1.0 / (a * n);
      }
      loc.da = -loc.L / a;
      return true;
    }
    case Response::rating_scale:
      loc.L = v.s(2) + v.b(K) / m;
      loc.ds[2] = 1.0;
      loc.db[K] = 1.0 / m;
      return true;
    case Response::nominal: {
      double b0 = 0.0, s0 = 0.0;
      for (int h = 2; h <= K; ++h) {
        const double ds = v.s(h) - s0, db = v.b(h) - b0;
        if (ds == 0.0) return false;
        const double cross = -db / ds;
        loc.L += cross / m;
        loc.db[h] += -1.0 / (ds * m);
        loc.ds[h] += -cross / (ds * m);
        if (h > 2) {
          loc.db[h - 1] += 1.0 / (ds * m);
          loc.ds[h - 1] += cross / (ds * m);
        }
        b0 = v.b(h);
        s0 = v.s(h);
      }
      return true;
    }
    case Response::none:
      return false;
  }
  return false;
}

// A response drawn from the category probabilities p[0..K-1] with one uniform u:
// a binary item answers 1 when u >= p[0], else 0; a polytomous item answers the
// category 1..K where the cumulative probabilities pass u; a type without a
// response function answers 0.
int family_draw(ItemKind t, const double* p, int K, double u);

}  // namespace vt
