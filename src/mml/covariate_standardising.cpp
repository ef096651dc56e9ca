// The covariates of a two-level model standardised inside its estimation, the
// move of the estimates back to the user's coding (and of the user's back to
// the standardised, for the Hessian of the printed values), and the floor
// test of the estimation's stop.
//
// Algorithm: an affine recoding of the covariates is a reparametrisation of
// the linear predictor of the trait; the standard errors follow by the delta
// method (the Jacobian of the back-transformation by central differences; the
// move is bilinear but for the random-effect covariance of a standardised
// random slope, T = A Tc A' read back as variances and correlations).
#include "mml/covariate_standardising.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "data/case_matrix.h"
#include "model/irf.h"
#include "model/item_family.h"
#include "model/param.h"
#include "model/param_domain.h"
#include "model/twolevel_trait.h"
#include "numeric/matrix.h"

namespace vt {
namespace {

// How often each code occurs among the item rows and the two-level structure
// (row 500 repeats the G(b,0) codes and is left out).
std::vector<int> code_counts(const IrtModel& m) {
  std::vector<int> n(static_cast<std::size_t>(std::max(m.npar, 0)) + 1, 0);
  auto count = [&](int32_t c) {
    if (c > 0 && c <= m.npar) ++n[static_cast<std::size_t>(c)];
  };
  for (int r = 1; r <= std::min(m.NG * m.NI, MAXROW); ++r)
    for (int s = 1; s <= m.nslots; ++s) count(m.code(r, s));
  const int L = std::clamp(m.mlnb, 0, MAXDIM - 1), M = std::clamp(m.mlnw, 0, MAXSLT);
  for (int b = 0; b < L; ++b)
    for (int k = 0; k < M; ++k) count(m.code(501 + b, k + 1));
  count(m.mldvar);
  for (int p = 1; p <= L * (L + 1) / 2 && p <= static_cast<int>(m.crcod.size()); ++p) count(m.corr_code(p));
  return n;
}

bool origin_movable(const IrtModel& m, const std::vector<int>& counts) {
  bool ok = true;
  for (const origin_move& mv : origin_moves(m)) {
    const int32_t c = m.code(mv.r, mv.s);
    if (!mv.unit && mv.mult_code == 0) continue;  // a multiplier of 0: nothing moves
    if (c <= 0 || c > m.npar || counts[static_cast<std::size_t>(c)] != 1) ok = false;
  }
  return ok;
}

}  // namespace

bool shift_trait_origin(const IrtModel& m, double* x, double delta) {
  if (!origin_movable(m, code_counts(m))) return false;
  const std::vector<double> x0(x, x + m.npar);
  for (const origin_move& mv : origin_moves(m)) {
    const int32_t c = m.code(mv.r, mv.s);
    if (c <= 0 || c > m.npar) continue;
    const double mult = mv.unit ? 1.0 : m.val(mv.mult_code, x0.data());
    x[m.mapped(c) - 1] = m.val(c, x0.data()) + mv.k * mult * delta;
  }
  return true;
}

namespace {

// The mean and s.d. of DY's column col over the records recs (record, weight);
// false for a column without spread (only a constant is left as it is: x
// times 1e-12 is the model of x). The test is on the values themselves: a
// mean rounded off a constant's value would show a spread that is not there.
bool column_moments(const dymat& DY, int col, const std::vector<std::pair<int, double>>& recs, double& mean,
                    double& sd) {
  if (recs.empty()) return false;
  const double first = DY(recs.front().first, col);
  bool spread = false;
  double n = 0.0, s1 = 0.0;
  for (const auto& [p, w] : recs) {
    spread = spread || DY(p, col) != first;
    n += w;
    s1 += w * DY(p, col);
  }
  mean = s1 / n;
  if (!spread || !(n > 0.0) || !std::isfinite(mean)) return false;
  double d2 = 0.0;
  for (const auto& [p, w] : recs) d2 += w * (DY(p, col) - mean) * (DY(p, col) - mean);
  sd = std::sqrt(d2 / n);
  if (!(sd > 0.0 && std::isfinite(sd))) {
    // Squares that underflow (or overflow): the deviations scaled by the largest.
    double big = 0.0;
    d2 = 0.0;
    for (const auto& [p, w] : recs) big = std::max(big, std::fabs(DY(p, col) - mean));
    for (const auto& [p, w] : recs) {
      const double z = (DY(p, col) - mean) / big;
      d2 += w * z * z;
    }
    sd = big * std::sqrt(d2 / n);
  }
  return std::isfinite(sd) && sd > 0.0;
}

// The cases of IY that the likelihood counts, with their frequencies.
std::vector<std::pair<int, double>> counted_cases(const IrtModel& m, const iymat& IY) {
  std::vector<std::pair<int, double>> cases;
  for (int p = 1; p <= IY.rows; ++p)
    if (IY(p, m.NI + 1) > 0) cases.emplace_back(p, IY(p, m.NI + 1));
  return cases;
}

// The person covariates of a one-level model (see plan_standardised_covariates).
standardised_covariates person_covariate_plan(const IrtModel& m, const iymat& IY, const dymat& DY) {
  standardised_covariates s;
  const int rows = std::min(m.NG * m.NI, MAXROW);
  // How often each code occurs anywhere in the model: item slots, covariate
  // coefficients and level effects, group means and s.d.s.
  std::vector<int> uses(static_cast<std::size_t>(m.npar) + 1, 0);
  auto count = [&](int32_t c) {
    if (c > 0 && c <= m.npar) ++uses[static_cast<std::size_t>(c)];
  };
  for (int j = 1; j <= rows; ++j) {
    for (int k = 1; k <= m.nslots; ++k) count(m.code(j, k));
    for (int k = 1; k <= m.nicov; ++k) count(m.icov_code(j, k));
    for (int v = 1; v <= 10 && m.ngcov >= 1; ++v) count(m.gcov_code(v, j));
  }
  for (int k = 1; k <= m.nscov; ++k) count(m.scovcd[static_cast<std::size_t>(k - 1)]);
  for (int g = 1; g <= m.NG; ++g) {
    count(m.mean_code(g));
    count(m.sd_code(g));
  }
  const std::vector<std::pair<int, double>> cases = counted_cases(m, IY);
  for (int k = 1; k <= m.nicov + m.nscov; ++k) {
    const bool slope_term = k > m.nicov;
    const int col = m.ncont + k;
    double mean = 0.0, sd = 1.0;
    if (col < 1 || col > DY.cols || !column_moments(DY, col, cases, mean, sd)) continue;
    // Each row the covariate enters: its coefficient's code and the codes
    // (with their signs) that take the mean.
    struct term {
      int32_t coef, target;
      int sign;
    };
    std::vector<term> terms;
    std::vector<int> coef_uses(static_cast<std::size_t>(m.npar) + 1, 0);
    bool fixed = false, centred = true;
    for (int j = 1; j <= rows; ++j) {
      const int32_t c = slope_term ? m.scovcd[static_cast<std::size_t>(k - m.nicov - 1)] : m.icov_code(j, k);
      if (c == 0 || !m.row_active(j)) continue;
      if (c < 0 || c > m.npar) {
        fixed = true;
        break;
      }
      ++coef_uses[static_cast<std::size_t>(c)];
      int slot[FAMILY_MAXK], sign[FAMILY_MAXK];
      const int n = slot_absorbers(m, j, slope_term, slot, sign);
      centred = centred && n > 0;
      for (int i = 0; i < n; ++i) terms.push_back(term{c, m.code(j, slot[i]), sign[i]});
    }
    if (fixed || terms.empty()) continue;
    // The coefficients are this covariate's alone (a subject covariate's
    // code, one for every row, is counted once).
    for (int32_t c = 1; c <= m.npar; ++c) {
      const int own = slope_term ? std::min(coef_uses[static_cast<std::size_t>(c)], 1) : coef_uses[static_cast<std::size_t>(c)];
      if (own > 0 && own != uses[static_cast<std::size_t>(c)]) fixed = true;
    }
    if (fixed) continue;
    // Each target free, its every use a term of this covariate with one
    // coefficient and one sign.
    for (const term& t : terms) {
      if (t.target <= 0 || t.target > m.npar) {
        centred = false;
        break;
      }
      int n = 0;
      for (const term& u : terms)
        if (u.target == t.target) {
          ++n;
          centred = centred && u.coef == t.coef && u.sign == t.sign;
        }
      centred = centred && n == uses[static_cast<std::size_t>(t.target)];
    }
    standardised_covariates::column c;
    c.col = col;
    c.sd = sd;
    if (!centred) {
      // Scaled only: the coefficients of each row.
      c.mean = 0.0;
      c.target = -3;
      std::vector<char> seen(static_cast<std::size_t>(m.npar) + 1, 0);
      for (const term& t : terms)
        if (!seen[static_cast<std::size_t>(t.coef)]) {
          seen[static_cast<std::size_t>(t.coef)] = 1;
          c.coef = m.mapped(t.coef) - 1;
          s.cols.push_back(c);
        }
      continue;
    }
    c.mean = mean;
    std::vector<char> seen(static_cast<std::size_t>(m.npar) + 1, 0);
    for (const term& t : terms) {
      if (seen[static_cast<std::size_t>(t.target)]) continue;
      seen[static_cast<std::size_t>(t.target)] = 1;
      c.coef = m.mapped(t.coef) - 1;
      c.target = m.mapped(t.target) - 1;
      c.sign = t.sign;
      s.cols.push_back(c);
    }
  }
  return s;
}

}  // namespace

standardised_covariates plan_standardised_covariates(const IrtModel& m, const iymat& IY, const dymat& DY) {
  if (m.mlevel == 0 && m.ncov > 0 && m.npar > 0) return person_covariate_plan(m, IY, DY);
  standardised_covariates s;
  if (m.mlevel != 1 || m.npar <= 0) return s;
  const int L = std::clamp(m.mlnb, 0, MAXDIM - 1), M = std::clamp(m.mlnw, 0, MAXSLT), NI = m.NI;
  const std::vector<double> zero(static_cast<std::size_t>(m.npar), 0.0);
  double G[MAXDIM][MAXSLT] = {};
  int wcol[MAXDIM][MAXSLT] = {};
  twolevel_terms(m, zero.data(), L, M, G, wcol);
  const std::vector<int> counts = code_counts(m);
  // Position in x of a free code that is a parameter of its own, else -1.
  auto own = [&](int32_t c) {
    if (c <= 0 || c > m.npar || counts[static_cast<std::size_t>(c)] != 1) return -1;
    return m.mapped(c) - 1;
  };
  const bool origin = origin_movable(m, counts);
  const int g00 = own(m.code(501, 1));
  // Where the mean of a covariate of B0 (or a fixed level-1 slope) goes: -2 nowhere.
  const int b0_target = g00 >= 0 ? g00 : origin ? -1 : -2;

  std::vector<int> st;
  const int K = twolevel_cluster_starts(m.ncont + m.nmlcov + 1, DY, IY.rows, st);
  // The records the mean counts, with their weights: every case by its
  // frequency (level 1), or each cluster once by its first counted record.
  const std::vector<std::pair<int, double>> cases = counted_cases(m, IY);
  std::vector<std::pair<int, double>> clusters;
  for (int k = 0; k < K; ++k)
    for (int p = st[static_cast<std::size_t>(k)]; p < st[static_cast<std::size_t>(k) + 1]; ++p)
      if (IY(p, NI + 1) > 0) {
        clusters.emplace_back(p, 1.0);
        break;
      }
  auto moments = [&](int col, bool level2, double& mean, double& sd) {
    return column_moments(DY, col, level2 ? clusters : cases, mean, sd);
  };
  auto add = [&](int col, bool clusters, int coef, int target) {
    if (col < 1 || col > DY.cols || coef < 0 || target == -2) return;
    standardised_covariates::column c;
    c.col = col;
    c.coef = coef;
    c.target = target;
    if (moments(col, clusters, c.mean, c.sd)) s.cols.push_back(c);
  };
  // Level 2.
  for (int b = 0; b < L; ++b)
    for (int k = 1; k < M; ++k) {
      if (wcol[b][k] == 0) continue;
      const int target = b == 0 ? b0_target : own(m.code(501 + b, 1)) >= 0 ? own(m.code(501 + b, 1)) : -2;
      add(wcol[b][k], true, own(m.code(501 + b, k + 1)), target);
    }
  // Level 1: fixed slopes without level-2 terms.
  for (int b = 1; b < L; ++b) {
    if (m.corr_code(corr_position(b + 1, b + 1)) != 0) continue;
    bool terms = false;
    for (int k = 1; k < M; ++k) terms = terms || m.code(501 + b, k + 1) != 0;
    if (terms) continue;
    add(m.ncont + b, false, own(m.code(501 + b, 1)), b0_target);
  }
  // Level 1: random slopes whose recoding is the same model. U0's variance and
  // every correlation of U0 change with the recoding: all must be free.
  auto random = [&](int b) { return m.corr_code(corr_position(b + 1, b + 1)) != 0; };
  bool u0row = b0_target != -2 && own(m.corr_code(corr_position(1, 1))) >= 0;
  for (int b = 1; b < L && u0row; ++b)
    if (random(b) && own(m.corr_code(corr_position(b + 1, 1))) < 0) u0row = false;
  auto same_column = [&](int c1, int c2) {
    if (c1 < 1 || c2 < 1 || c1 > DY.cols || c2 > DY.cols) return false;
    for (int p = 1; p <= DY.rows; ++p)
      if (DY(p, c1) != DY(p, c2)) return false;
    return true;
  };
  for (int b = 1; b < L && u0row; ++b) {
    if (!random(b) || own(m.corr_code(corr_position(b + 1, b + 1))) < 0) continue;
    standardised_covariates::slope sl;
    sl.col = m.ncont + b;
    sl.b = b;
    const int gb0 = own(m.code(501 + b, 1));
    bool ok = gb0 >= 0 && sl.col >= 1 && sl.col <= DY.cols;
    if (ok) sl.terms.emplace_back(gb0, b0_target);
    // Each level-2 term of B(b) needs a free term of B0 on the same covariate.
    for (int k = 1; k < M && ok; ++k) {
      if (wcol[b][k] == 0) continue;
      const int gbk = own(m.code(501 + b, k + 1));
      int g0k = -1;
      for (int j = 1; j < M && g0k < 0; ++j)
        if (wcol[0][j] != 0 && same_column(wcol[0][j], wcol[b][k])) g0k = own(m.code(501, j + 1));
      ok = gbk >= 0 && g0k >= 0;
      if (ok) sl.terms.emplace_back(gbk, g0k);
    }
    if (ok && moments(sl.col, false, sl.mean, sl.sd)) s.slopes.push_back(sl);
  }
  return s;
}

dymat standardised_covariate_data(const standardised_covariates& s, const dymat& DY) {
  dymat d = DY;
  for (const auto& c : s.cols)
    for (int p = 1; p <= d.rows; ++p) d(p, c.col) = (DY(p, c.col) - c.mean) / c.sd;
  for (const auto& c : s.slopes)
    for (int p = 1; p <= d.rows; ++p) d(p, c.col) = (DY(p, c.col) - c.mean) / c.sd;
  return d;
}

namespace {

// The random effects' covariance of x moved by u = A uc (T = A Tc A') into y
// on the listing's scale: variances on the diagonal, correlations below it.
// A is the identity but for, at each standardised slope's random effect d,
// A(d,d) = 1/s and A(0,d) = -m/s (the move to the user's coding), or
// A(d,d) = s and A(0,d) = m (its inverse, back to the standardised coding).
void move_random(const IrtModel& m, const standardised_covariates& s, const double* x, bool back, double* y) {
  const tl_fitted t = tl_fit(m, x);
  const int nr = t.nr;
  double A[MAXDIM * MAXDIM] = {}, AT[MAXDIM * MAXDIM] = {}, T[MAXDIM * MAXDIM] = {};
  for (int d = 0; d < nr; ++d) A[d * nr + d] = 1.0;
  for (const auto& sl : s.slopes)
    for (int d = 0; d < nr; ++d)
      if (t.rb[d] == sl.b) {
        A[d * nr + d] = back ? sl.sd : 1.0 / sl.sd;
        A[d] = back ? sl.mean : -sl.mean / sl.sd;  // A(0, d): t.rb[0] is B0
      }
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nr; ++j)
      for (int k = 0; k < nr; ++k) AT[i * nr + j] += A[i * nr + k] * t.T[k * nr + j];
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nr; ++j)
      for (int k = 0; k < nr; ++k) T[i * nr + j] += AT[i * nr + k] * A[j * nr + k];
  auto put = [&](int32_t c, double v) {
    if (c > 0 && c <= m.npar && std::isfinite(v)) y[m.mapped(c) - 1] = v;
  };
  put(m.corr_code(corr_position(1, 1)), T[0]);
  for (int d = 1; d < nr; ++d)
    if (T[0] > 0.0 && T[d * nr + d] > 0.0)
      put(m.corr_code(corr_position(t.rb[d] + 1, 1)), T[d] / std::sqrt(T[0] * T[d * nr + d]));
  for (const auto& sl : s.slopes)
    for (int d = 0; d < nr; ++d)
      if (t.rb[d] == sl.b) put(m.corr_code(corr_position(sl.b + 1, sl.b + 1)), T[d * nr + d]);
}

// J(i, j) = d f_i / d x_j at x (n x n, column-major) by central differences.
template <class F>
std::vector<double> jacobian(int n, const double* x, F f) {
  const std::size_t N = static_cast<std::size_t>(n);
  std::vector<double> J(N * N, 0.0), xp(x, x + n), up(N), um(N);
  for (int j = 0; j < n; ++j) {
    const double h = 1.0e-5 * std::max(1.0, std::fabs(x[j]));
    xp[static_cast<std::size_t>(j)] = x[j] + h;
    f(xp.data(), up.data());
    xp[static_cast<std::size_t>(j)] = x[j] - h;
    f(xp.data(), um.data());
    xp[static_cast<std::size_t>(j)] = x[j];
    for (int i = 0; i < n; ++i) J[static_cast<std::size_t>(j) * N + i] = (up[i] - um[i]) / (2.0 * h);
  }
  return J;
}

}  // namespace

void to_user_coding(const IrtModel& m, const standardised_covariates& s, const double* xs, double* xu) {
  std::copy(xs, xs + m.npar, xu);
  double delta = 0.0;
  // The random slopes first: the model they leave is the level-2 columns' coding.
  if (!s.slopes.empty()) {
    for (const auto& sl : s.slopes) {
      const double r = sl.mean / sl.sd;
      for (const auto& [gb, g0] : sl.terms) {
        if (g0 >= 0) xu[g0] -= r * xs[gb];
        else delta += r * xs[gb];
        xu[gb] = xs[gb] / sl.sd;
      }
    }
    move_random(m, s, xs, false, xu);
  }
  const std::vector<double> y(xu, xu + m.npar);
  for (const auto& c : s.cols) {
    const double g = y[c.coef], cst = g * c.mean / c.sd;
    xu[c.coef] = g / c.sd;
    if (c.target >= 0) xu[c.target] -= c.sign * cst;
    else if (c.target == -1) delta += cst;
  }
  if (delta != 0.0) shift_trait_origin(m, xu, delta);
}

void to_standardised_coding(const IrtModel& m, const standardised_covariates& s, const double* xu, double* xs) {
  std::copy(xu, xu + m.npar, xs);
  double delta = 0.0;
  // The level-2 columns back first (the user's coding left them last); their
  // coefficients, targets and the random effects are no item parameters, so
  // the trait origin moves back at the end.
  for (const auto& c : s.cols) {
    const double cst = xu[c.coef] * c.mean;
    xs[c.coef] = xu[c.coef] * c.sd;
    if (c.target >= 0) xs[c.target] += c.sign * cst;
    else if (c.target == -1) delta += cst;
  }
  if (!s.slopes.empty()) {
    const std::vector<double> y(xs, xs + m.npar);
    for (const auto& sl : s.slopes) {
      const double r = sl.mean / sl.sd;
      for (const auto& [gb, g0] : sl.terms) {
        xs[gb] = y[gb] * sl.sd;
        if (g0 >= 0) xs[g0] += r * xs[gb];
        else delta += r * xs[gb];
      }
    }
    move_random(m, s, y.data(), true, xs);
  }
  if (delta != 0.0) shift_trait_origin(m, xs, -delta);
}

void user_coding_errors(const IrtModel& m, const standardised_covariates& s, const double* xs, std::vector<double>& cov,
                        double* se) {
  const int n = m.npar;
  if (n <= 0 || !s.any()) return;
  const std::size_t N = static_cast<std::size_t>(n);
  const std::vector<double> J =
      jacobian(n, xs, [&](const double* a, double* b) { to_user_coding(m, s, a, b); });
  if (cov.size() != N * N) return;
  std::vector<double> out(N * N);
  congruent(n, J.data(), cov.data(), false, out.data());  // J cov J'
  for (std::size_t i = 0; i < N; ++i) {
    bool same = true;
    for (std::size_t j = 0; j < N && same; ++j) same = std::fabs(J[j * N + i] - (i == j ? 1.0 : 0.0)) < 1.0e-9;
    if (same || se == nullptr) continue;
    const double v = out[i * N + i];
    se[i] = v > 0.0 ? std::sqrt(v) : NAN;
  }
  cov = std::move(out);
}

bool user_coding_hessian(const IrtModel& m, const standardised_covariates& s, const double* xs,
                         const std::vector<double>& Hs, double* h) {
  const int n = m.npar;
  const std::size_t N = static_cast<std::size_t>(std::max(n, 0));
  if (n <= 0 || Hs.size() != N * N) return false;
  // K = J^-1, J the Jacobian of the move at xs: the Jacobian of its inverse,
  // taken where the move is well conditioned.
  std::vector<double> K = jacobian(n, xs, [&](const double* a, double* b) { to_user_coding(m, s, a, b); });
  std::vector<int> piv(N);
  int ier = 0;
  invsqm(K.data(), n, 0.0, ier, piv.data(), -1, LineWriter{});
  if (ier != 0) return false;
  congruent(n, K.data(), Hs.data(), true, h);  // K' Hs K
  return true;
}

std::vector<std::pair<int, double>> random_slope_scales(const IrtModel& m, const iymat& IY, const dymat& DY) {
  std::vector<std::pair<int, double>> out;
  if (m.mlevel != 1 || m.npar <= 0) return out;
  const int L = std::clamp(m.mlnb, 0, MAXDIM - 1), M = std::clamp(m.mlnw, 0, MAXSLT), NI = m.NI;
  const std::vector<double> zero(static_cast<std::size_t>(m.npar), 0.0);
  double G[MAXDIM][MAXSLT] = {};
  int wcol[MAXDIM][MAXSLT] = {};
  twolevel_terms(m, zero.data(), L, M, G, wcol);
  // The mean over the cases, by their frequencies, of the square of x times
  // the column w (w 0: x alone).
  auto mean_square = [&](int col, int w_col) {
    double n = 0.0, s2 = 0.0;
    for (int p = 1; p <= IY.rows && p <= DY.rows; ++p) {
      const double f = IY(p, NI + 1);
      if (!(f > 0.0)) continue;
      const double v = DY(p, col) * (w_col > 0 ? DY(p, w_col) : 1.0);
      n += f;
      s2 += f * v * v;
    }
    return n > 0.0 ? s2 / n : NAN;
  };
  for (int b = 1; b < L; ++b) {
    const int32_t var = m.corr_code(corr_position(b + 1, b + 1)), g0 = m.code(501 + b, 1);
    const int col = m.ncont + b;
    if (var <= 0 || col < 1 || col > DY.cols) continue;
    const double q = mean_square(col, 0);
    // A standardised covariate has q 1 but for rounding.
    if (!std::isfinite(q) || !(q > 0.0) || std::fabs(q - 1.0) <= 1.0e-9) continue;
    if (var <= m.npar) out.emplace_back(var - 1, q);
    if (g0 > 0 && g0 <= m.npar) out.emplace_back(g0 - 1, std::sqrt(q));
    // A level-2 term G(b,k) w x of the slope: its coefficient on the scale of
    // its product, or recoding x by a factor c would make it a direction c^2
    // times as steep (or as flat) as the others.
    for (int k = 1; k < M; ++k) {
      const int32_t gk = m.code(501 + b, k + 1);
      if (wcol[b][k] < 1 || wcol[b][k] > DY.cols || gk <= 0 || gk > m.npar) continue;
      const double r = mean_square(col, wcol[b][k]);
      if (std::isfinite(r) && r > 0.0) out.emplace_back(gk - 1, std::sqrt(r));
    }
  }
  return out;
}

param_domain estimation_domain(const IrtModel& m, const iymat& IY, const dymat& DY) {
  param_domain dom(m);
  if (m.mlevel == 1) dom.set_scales(random_slope_scales(m, IY, DY));
  return dom;
}

bool twolevel_saturated(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY) {
  const tl_fitted t = tl_fit(m, x);
  const int NI = m.NI;
  double P[32];
  bool any = false;
  for (int p = 1; p <= IY.rows; ++p) {
    if (IY(p, NI + 1) <= 0) continue;
    const double th = t.mean(DY, p);
    for (int j = 1; j <= NI; ++j) {
      const int y = IY(p, j);
      if (!m.row_active(j) || y < 0 || y >= MISSING_AT) continue;
      const int K = pfuncall(m, j, x, &th, nullptr, P);
      const double q = y < K && y < 32 ? P[y] : PFLOOR;
      if (q > PFLOOR && q < 1.0 - PFLOOR) return false;
      any = true;
    }
  }
  return any;
}

}  // namespace vt
