// The ranges and coordinate maps of the free parameters.
#include "model/param_domain.h"

#include <algorithm>
#include <cmath>

#include "model/param.h"

namespace vt {
namespace {

// Largest order of the packed code triangle (468 codes hold 30 rows).
constexpr int MAXTRI = 30;

// d[i] = (U U')_ii = 1 + the sum of U(i, l)^2 over l < i, i = 1..nd.
template <class Entry>
void row_norms(const Entry& U, int nd, double* d) {
  std::fill(d, d + nd + 1, 1.0);
  for (int i = 1; i <= nd; ++i)
    for (int l = 1; l < i; ++l) d[i] += U(i, l) * U(i, l);
}

// x from U for the packed code triangle of nd dimensions.
void factor_map(const IrtModel& m, const double* xs, double* x, int nd) {
  nd = std::min(nd, MAXTRI);
  auto U = [&](int i, int l) {
    const int c = m.corr_code(corr_position(i, l));
    return c > 0 ? xs[c - 1] : 0.0;
  };
  double d[MAXTRI + 1];
  row_norms(U, nd, d);
  for (int i = 2; i <= nd; ++i)
    for (int j = 1; j < i; ++j) {
      const int c = m.corr_code(corr_position(i, j));
      if (c <= 0) continue;
      double r = U(i, j);
      for (int l = 1; l < j; ++l) r += U(j, l) * U(i, l);
      x[c - 1] = r / std::sqrt(d[i] * d[j]);
    }
}

// gs(c) for the free factor entries: the chain rule through factor_map. The
// components of the entries are replaced, the others are left as they are.
void factor_grad(const IrtModel& m, const double* xs, const double* gx, double* gs, int nd) {
  nd = std::min(nd, MAXTRI);
  auto code = [&](int i, int l) { return m.corr_code(corr_position(i, l)); };
  auto U = [&](int i, int l) {
    if (l == i) return 1.0;
    if (l > i) return 0.0;
    const int c = code(i, l);
    return c > 0 ? xs[c - 1] : 0.0;
  };
  double d[MAXTRI + 1];
  row_norms(U, nd, d);
  for (int k = 2; k <= nd; ++k)
    for (int l = 1; l < k; ++l)
      if (code(k, l) > 0) gs[code(k, l) - 1] = 0.0;
  // For every free correlation r_ij (j < i) and every free entry U(k, l).
  for (int i = 2; i <= nd; ++i)
    for (int j = 1; j < i; ++j) {
      const int cij = code(i, j);
      if (cij <= 0) continue;
      double n = 0.0;
      for (int l = 1; l <= j; ++l) n += U(i, l) * U(j, l);
      const double s = std::sqrt(d[i] * d[j]);
      const double r = n / s;
      const double gr = gx[cij - 1];
      for (int k = 2; k <= nd; ++k)
        for (int l = 1; l < k; ++l) {
          const int ckl = code(k, l);
          if (ckl <= 0 || (k != i && k != j)) continue;
          double dn = 0.0, dd = 0.0;
          if (k == i) {
            dn += U(j, l);  // U(j, l) is 0 past j and 1 at l = j
            dd += 2.0 * U(i, l) / d[i];
          }
          if (k == j) {
            dn += U(i, l);  // l < j here
            dd += 2.0 * U(j, l) / d[j];
          }
          gs[ckl - 1] += gr * (dn / s - 0.5 * r * dd);
        }
    }
}

// The entries U(i, j) of the unit lower-triangular factor whose U U' has the
// correlations of the packed code triangle of nd dimensions at x (the free
// ones from x, the fixed ones their values): U = diag(L)^-1 L for the Cholesky
// factor L of the correlation matrix, written into xs for the free codes.
// False when the matrix is not positive definite.
bool factor_of(const IrtModel& m, const double* x, double* xs, int nd) {
  nd = std::min(nd, MAXTRI);
  std::vector<double> L(static_cast<std::size_t>(nd + 1) * (nd + 1), 0.0);
  auto at = [&](int i, int j) -> double& { return L[static_cast<std::size_t>(i) * (nd + 1) + j]; };
  for (int i = 1; i <= nd; ++i)
    for (int j = 1; j <= i; ++j) {
      double r = 1.0;
      if (j < i) {
        const int32_t c = m.corr_code(corr_position(i, j));
        r = c > 0 ? x[c - 1] : m.val(c, x);
      }
      for (int l = 1; l < j; ++l) r -= at(i, l) * at(j, l);
      if (j < i) {
        at(i, j) = r / at(j, j);
      } else {
        if (!(r > 0.0) || !std::isfinite(r)) return false;
        at(i, i) = std::sqrt(r);
      }
    }
  for (int i = 2; i <= nd; ++i)
    for (int j = 1; j < i; ++j) {
      const int32_t c = m.corr_code(corr_position(i, j));
      if (c > 0) xs[c - 1] = at(i, j) / at(i, i);
    }
  return true;
}

// The inverse of factor_map where some correlation of the triangle is fixed
// (its U entry is 0): the free entries U(i, l) whose map gives the free
// correlations of x. Row by row, w_l = U(i, l) / sqrt(d_i) on the free
// positions F of row i solves the unit lower-triangular system
//   w_j + sum over l in F, l < j of U(j, l) w_l = r_ij sqrt(d_j),  j in F,
// then d_i = 1 / (1 - |w|^2) and U(i, l) = w_l sqrt(d_i). False when |w| >= 1
// for a row (no factor of this pattern gives those correlations).
bool pattern_factor_of(const IrtModel& m, const double* x, double* xs, int nd) {
  nd = std::min(nd, MAXTRI);
  std::vector<double> U(static_cast<std::size_t>(nd + 1) * (nd + 1), 0.0);
  auto at = [&](int i, int j) -> double& { return U[static_cast<std::size_t>(i) * (nd + 1) + j]; };
  double d[MAXTRI + 1];
  d[1] = 1.0;
  std::vector<double> w(static_cast<std::size_t>(nd + 1));
  for (int i = 2; i <= nd; ++i) {
    double norm = 0.0;
    for (int j = 1; j < i; ++j) {
      w[static_cast<std::size_t>(j)] = 0.0;
      const int32_t c = m.corr_code(corr_position(i, j));
      if (c <= 0) continue;
      double v = x[c - 1] * std::sqrt(d[j]);
      for (int l = 1; l < j; ++l) v -= at(j, l) * w[static_cast<std::size_t>(l)];
      w[static_cast<std::size_t>(j)] = v;
      norm += v * v;
    }
    if (!(norm < 1.0)) return false;
    d[i] = 1.0 / (1.0 - norm);
    for (int j = 1; j < i; ++j) at(i, j) = w[static_cast<std::size_t>(j)] * std::sqrt(d[i]);
  }
  for (int i = 2; i <= nd; ++i)
    for (int j = 1; j < i; ++j) {
      const int32_t c = m.corr_code(corr_position(i, j));
      if (c > 0) xs[c - 1] = at(i, j);
    }
  return true;
}

// Whether every correlation of the packed code triangle of nd dimensions is free.
bool all_free(const IrtModel& m, int nd) {
  nd = std::min(nd, MAXTRI);
  for (int i = 2; i <= nd; ++i)
    for (int j = 1; j < i; ++j)
      if (m.corr_code(corr_position(i, j)) <= 0) return false;
  return true;
}

// The smallest distance of a free-vector start from a bound: 1e-6 of a
// two-sided range, 1e-6 above a lower bound.
constexpr double INSIDE = 1.0e-6;

}  // namespace

role_range range_of(ParamRole r) {
  switch (r) {
    case ParamRole::asymptote: return {2, ASYMPTOTE_LOW, ASYMPTOTE_HIGH};
    case ParamRole::gap: return {1, GAP_LOW, 0.0};
    case ParamRole::scale: return {1, SD_LOW, 0.0};
    case ParamRole::variance: return {1, VARIANCE_LOW, 0.0};
    case ParamRole::plain:
    case ParamRole::factor: return {};
  }
  return {};
}

user_range user_value_range(bool asymptote) {
  if (asymptote) return {0.0, 1.0, false, true};
  return {-USER_VALUE_LIMIT, USER_VALUE_LIMIT, true, true};
}

bool user_value_fits(bool asymptote, double v) {
  const user_range r = user_value_range(asymptote);
  return std::isfinite(v) && (r.low_open ? v > r.low : v >= r.low) && (r.high_open ? v < r.high : v <= r.high);
}

int last_threshold_slot(const IrtModel& m) { return std::min(m.C + 2, MAXSLT); }

bool row_orders_thresholds(const IrtModel& m, int r) {
  return orders_thresholds(response_of(m.item_type(m.item_of(r))));
}

ParamRole slot_role(const IrtModel& m, int r, int s) {
  if (s < 1 || s > MAXSLT || m.code(r, s) <= 0) return ParamRole::plain;
  if (s == 1) return ParamRole::asymptote;
  if (s >= 4 && s <= last_threshold_slot(m) && row_orders_thresholds(m, r)) return ParamRole::gap;
  return ParamRole::plain;
}

param_domain::param_domain(const IrtModel& m) : m_(&m), npar_(std::max(m.npar, 0)) {
  const int np = npar_, NI = m.NI, NG = m.NG;
  role_.assign(static_cast<std::size_t>(np), ParamRole::plain);
  auto set = [&](int32_t c, ParamRole r) {
    if (c > 0 && c <= np) role_[static_cast<std::size_t>(c - 1)] = r;
  };
  // Item parameters: the first slot that bounds a code gives its role.
  for (int g = 1; g <= NG; ++g)
    for (int i = 1; i <= NI; ++i) {
      const int r = (g - 1) * NI + i;
      if (r > MAXROW) break;
      for (int s = 1; s <= m.C + 2; ++s) {
        const int32_t c = m.code(r, s);
        if (c <= 0 || c > np || role_[static_cast<std::size_t>(c - 1)] != ParamRole::plain) continue;
        set(c, slot_role(m, r, s));
      }
    }
  for (int i = 1; i <= NI; ++i) {
    if (!orders_thresholds(response_of(m.item_type(i)))) continue;
    for (int g = 1; g <= NG && (g - 1) * NI + i <= MAXROW; ++g) rows_.push_back((g - 1) * NI + i);
  }
  for (int g = 1; g <= std::min(NG, static_cast<int>(m.gsdcod.size())); ++g) set(m.sd_code(g), ParamRole::scale);
  // The trait variance of a one-group, one-dimensional model scales its nodes.
  set(m.scaled_variance_code(), ParamRole::variance);
  if (m.mlevel == 1) {
    set(m.mldvar, ParamRole::scale);
    // The random-effect variances may come close to 0 (clusters that differ
    // little): their bound is that of a variance whose s.d. is SD_LOW.
    for (int b = 1; b <= m.mlnb; ++b) set(m.corr_code(corr_position(b, b)), ParamRole::variance);
    re_dims_ = m.mlnb;
  }
  if (m.corrfc && m.NG == 1 && m.D > 1) corr_dims_ = m.D;
  for (const int nd : {corr_dims_, re_dims_})
    for (int i = 2; i <= std::min(nd, MAXTRI); ++i)
      for (int j = 1; j < i; ++j) set(m.corr_code(corr_position(i, j)), ParamRole::factor);
}

void param_domain::set_scales(std::vector<std::pair<int, double>> scales) {
  scales_.clear();
  for (const auto& [k, f] : scales) {
    // One factor for a position (the first given), as several codes may share it.
    bool seen = false;
    for (const auto& [j, g] : scales_) seen = seen || j == k;
    if (!seen && k >= 0 && k < npar_ && std::isfinite(f) && f > 0.0 && f != 1.0) scales_.emplace_back(k, f);
  }
}

double param_domain::scale(int k) const {
  for (const auto& [j, f] : scales_)
    if (j == k) return f;
  return 1.0;
}

role_range param_domain::range(int k) const { return range_of(role_[static_cast<std::size_t>(k)]); }

role_range param_domain::model_range(int k) const {
  role_range r = range(k);
  const double f = scale(k);
  r.low /= f;
  r.high /= f;
  return r;
}

void param_domain::bounds(std::vector<int>& nbd, std::vector<double>& low, std::vector<double>& high) const {
  nbd.assign(role_.size(), 0);
  low.assign(role_.size(), 0.0);
  high.assign(role_.size(), 0.0);
  for (std::size_t k = 0; k < role_.size(); ++k) {
    const role_range r = range_of(role_[k]);
    nbd[k] = r.nbd;
    low[k] = r.low;
    high[k] = r.high;
  }
}

void param_domain::to_model(const double* xs, double* x) const {
  std::copy(xs, xs + npar_, x);
  for (const auto& [k, f] : scales_) x[k] = xs[k] / f;
  for (const int r : rows_) threshold_sums(*m_, r, x, [&](int, int c) { return xs[c - 1]; });
  correlations_of(xs, x);
}

void param_domain::correlations_of(const double* xs, double* x) const {
  if (corr_dims_ > 0) factor_map(*m_, xs, x, corr_dims_);
  if (re_dims_ > 0) factor_map(*m_, xs, x, re_dims_);
}

bool param_domain::factor_entries(const double* x, double* xs) const {
  for (const int nd : {corr_dims_, re_dims_}) {
    if (nd <= 0) continue;
    // Every correlation free: U from the Cholesky factor of their matrix.
    // Some fixed: the entries that factor_map takes back to x's free ones.
    const bool ok = all_free(*m_, nd) ? factor_of(*m_, x, xs, nd) : pattern_factor_of(*m_, x, xs, nd);
    if (!ok) return false;
  }
  return true;
}

void param_domain::gaps_of(const double* x, double* xs) const {
  std::copy(x, x + npar_, xs);
  for (const int r : rows_) threshold_gaps(*m_, r, x, [&](int, int c, double d) { xs[c - 1] = d; });
}

bool param_domain::to_optimiser(const double* x, double* xs) const {
  gaps_of(x, xs);
  for (const auto& [k, f] : scales_) xs[k] = x[k] * f;
  if (no_factor_map()) return true;
  if (!factor_entries(x, xs)) return false;
  // A fixed correlation the factor's map does not reproduce: no inverse.
  std::vector<double> back(static_cast<std::size_t>(npar_));
  to_model(xs, back.data());
  for (int k = 0; k < npar_; ++k)
    if (!(std::fabs(back[static_cast<std::size_t>(k)] - x[k]) <= 1e-9 * std::max(1.0, std::fabs(x[k])))) return false;
  return true;
}

void param_domain::gradient_to_optimiser(const double* xs, const double* gx, double* gs,
                                         std::vector<std::pair<int, int>>& seen) const {
  std::copy(gx, gx + npar_, gs);
  // Ordered thresholds: the entry of slot s collects the model derivatives of
  // the later slots of its unbroken run of free slots. Each (source, target)
  // pair of codes counts once, also when groups share codes.
  seen.clear();
  for (const int r : rows_)
    threshold_links(*m_, r, [&](int s, int t) {
      const std::pair<int, int> link{m_->code(r, s), m_->code(r, t)};
      if (std::find(seen.begin(), seen.end(), link) != seen.end()) return;
      seen.push_back(link);
      gs[link.first - 1] += gx[link.second - 1];
    });
  if (corr_dims_ > 0) factor_grad(*m_, xs, gx, gs, corr_dims_);
  if (re_dims_ > 0) factor_grad(*m_, xs, gx, gs, re_dims_);
  for (const auto& [k, f] : scales_) gs[k] = gx[k] / f;
}

void param_domain::to_free(const double* xs, double* y) const {
  for (int k = 0; k < npar_; ++k) {
    const role_range r = range(k);
    if (r.nbd == 2) {
      const double t = std::clamp((xs[k] - r.low) / (r.high - r.low), INSIDE, 1.0 - INSIDE);
      y[k] = std::asin(2.0 * t - 1.0);
    } else if (r.nbd == 1) {
      y[k] = std::sqrt(std::max(xs[k] - r.low, INSIDE));
    } else {
      y[k] = xs[k];
    }
  }
}

void param_domain::from_free(const double* y, double* xs) const {
  for (int k = 0; k < npar_; ++k) {
    const role_range r = range(k);
    if (r.nbd == 2)
      xs[k] = r.low + (r.high - r.low) * 0.5 * (1.0 + std::sin(y[k]));
    else if (r.nbd == 1)
      xs[k] = r.low + y[k] * y[k];
    else
      xs[k] = y[k];
  }
}

void param_domain::free_gradient(const double* y, const double* gs, double* gy) const {
  for (int k = 0; k < npar_; ++k) {
    const role_range r = range(k);
    if (r.nbd == 2)
      gy[k] = gs[k] * (r.high - r.low) * 0.5 * std::cos(y[k]);
    else if (r.nbd == 1)
      gy[k] = gs[k] * 2.0 * y[k];
    else
      gy[k] = gs[k];
  }
}

std::vector<double> param_domain::bound_values(const double* x) const {
  const IrtModel& m = *m_;
  std::vector<double> at(static_cast<std::size_t>(npar_), NAN);
  // A scaled entry's bound is on the optimisers' scale, and so is the reach.
  auto mark = [&](int32_t c, bool upper_too, double low) {
    if (c <= 0) return;
    const int p = m.mapped(c);
    if (p < 1 || p > npar_) return;
    const double v = x[p - 1], f = scale(p - 1);
    if (std::fabs(v * f - low) <= ON_BOUND) at[static_cast<std::size_t>(p - 1)] = low / f;
    else if (upper_too && std::fabs(v - ASYMPTOTE_HIGH) <= ON_BOUND) at[static_cast<std::size_t>(p - 1)] = ASYMPTOTE_HIGH;
  };
  for (int g = 1; g <= std::max(m.NG, 1); ++g) {
    for (int i = 1; i <= m.NI; ++i) mark(m.code((g - 1) * m.NI + i, 1), true, ASYMPTOTE_LOW);
    if (g >= 2 && g <= static_cast<int>(m.gsdcod.size())) mark(m.sd_code(g), false, SD_LOW);
  }
  if (m.scaled_variance_code() > 0) mark(m.scaled_variance_code(), false, VARIANCE_LOW);
  // A two-level model's random-effect variances and its level-1 residual s.d.
  if (m.mlevel == 1) {
    for (int b = 1; b <= m.mlnb; ++b) mark(m.corr_code(corr_position(b, b)), false, VARIANCE_LOW);
    mark(m.mldvar, false, SD_LOW);
  }
  return at;
}

std::vector<char> param_domain::at_bound(const double* x) const {
  const std::vector<double> at = bound_values(x);
  std::vector<char> flag(at.size(), 0);
  for (std::size_t k = 0; k < at.size(); ++k) flag[k] = std::isnan(at[k]) ? 0 : 1;
  for (const auto& [k, a] : gaps_at_bound(x)) flag[static_cast<std::size_t>(k)] = 1;
  return flag;
}

std::vector<std::pair<int, int>> param_domain::gaps_at_bound(const double* x) const {
  const IrtModel& m = *m_;
  std::vector<std::pair<int, int>> out;
  std::vector<char> seen(static_cast<std::size_t>(npar_), 0);
  for (const int r : rows_) {
    std::vector<std::pair<int, int>> row;
    for (int s = 4; s <= last_threshold_slot(m); ++s) {
      const int32_t c = m.code(r, s), cp = m.code(r, s - 1);
      if (c <= 0 || c > npar_ || role_[static_cast<std::size_t>(c - 1)] != ParamRole::gap) continue;
      const int k = m.mapped(c) - 1;
      if (k < 0 || k >= npar_) continue;
      if (std::fabs(x[k] - value_by_code(m, cp, x) - GAP_LOW) > ON_BOUND) continue;
      const int a = cp > 0 && cp <= npar_ ? m.mapped(cp) - 1 : -1;
      row.emplace_back(k, a >= 0 && a < npar_ ? a : -1);
    }
    for (auto it = row.rbegin(); it != row.rend(); ++it)
      if (!seen[static_cast<std::size_t>(it->first)]) {
        seen[static_cast<std::size_t>(it->first)] = 1;
        out.push_back(*it);
      }
  }
  return out;
}

void fold_held_gaps(const std::vector<std::pair<int, int>>& gaps, int n, double* H, double* g) {
  const auto N = static_cast<std::size_t>(std::max(n, 0));
  for (const auto& [k, a] : gaps) {
    if (a < 0 || k >= n || a >= n || k == a) continue;
    const auto K = static_cast<std::size_t>(k), A = static_cast<std::size_t>(a);
    if (H != nullptr) {
      for (std::size_t j = 0; j < N; ++j) H[j * N + A] += H[j * N + K];  // row k into row a
      for (std::size_t j = 0; j < N; ++j) H[A * N + j] += H[K * N + j];  // column k into column a
    }
    if (g != nullptr) g[A] += g[K];
  }
}

std::vector<origin_move> origin_moves(const IrtModel& m) {
  std::vector<origin_move> v;
  const int C = m.C, D = m.D;
  for (int g = 1; g <= m.NG; ++g)
    for (int i = 1; i <= m.NI; ++i) {
      const int r = (g - 1) * m.NI + i;
      if (r > MAXROW) return v;
      const int K = m.item_ncat(i);
      const int32_t ca = m.code(r, slot_a(1, C));
      switch (response_of(m.item_type(i))) {
        case Response::binary:  // a theta - b
          v.push_back({r, slot_b(2, C), ca, 1.0});
          break;
        case Response::partial_credit:  // (h - 1) a theta - b_h
          for (int h = 2; h <= K; ++h) v.push_back({r, slot_b(h, C), ca, static_cast<double>(h - 1)});
          break;
        case Response::rating_scale:  // (h - 1) (theta - location) - b_h: the location moves
          v.push_back({r, slot_s(2, C, D), 0, 1.0, true});
          break;
        case Response::graded:  // a theta - b_h
          for (int h = 2; h <= K; ++h) v.push_back({r, slot_b(h, C), ca, 1.0});
          break;
        case Response::nominal:  // s_h theta + b_h
          for (int h = 2; h <= K; ++h) v.push_back({r, slot_b(h, C), m.code(r, slot_s(h, C, D)), -1.0});
          break;
        case Response::none:  // no item of the likelihood
          break;
      }
    }
  return v;
}

}  // namespace vt
