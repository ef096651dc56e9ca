#include "mml/hessian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/units.h"
#include "model/param_domain.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "numeric/decomp.h"
#include "numeric/matrix.h"
#include "mml/covariate_standardising.h"

namespace vt {

namespace {

// Central-difference step of the gradient, relative to the parameter's size (at
// least 1): the truncation error, h^2 times the third derivatives, stays below
// 1e-8 of the second ones, while the rounding error of the gradient, divided by
// 2h, stays far below that too (also for the components that are themselves
// difference quotients of the objective).
constexpr double HREL = 1.0e-4;
// Forward-difference step of a two-level model's gradient, relative to the
// parameter's size (at least 1). Each of its gradients integrates every
// cluster over its adaptive points, so the Hessian takes NPAR + 1 of them
// instead of 2 NPAR. The truncation error, h/2 times the third derivatives,
// stays within about 1e-5 of the second ones down to variances of 0.05; the
// gradient is analytic (its rounding, about 1e-12 of its terms, divided by
// h stays below 1e-6 of the curvature). On the random-intercept and
// random-slope models of the suite the standard errors agree with the central
// differences' to 3e-6.
constexpr double FWDREL = 1.0e-6;

// Pivot tolerance of the inversion, relative to the largest diagonal entry: a
// forward-difference Hessian carries noise of about sqrt(eps) times its scale, so a
// pivot below that is indistinguishable from zero.
const double PIVREL = std::sqrt(std::numeric_limits<double>::epsilon());
constexpr int INVITER = 1;  // iteration number shown in the inversion's messages

// The probability and derivative caches of the general likelihood form, owned by
// one routine for its run. Forms that do not read them leave them empty.
struct Caches {
  const IrtModel& model;
  EvalContext w;
  pcache farray;
  gcache garray;
  bool used = false;

  explicit Caches(const IrtModel& m) : model(m) {
    used = likform_uses_caches(model);
    if (!used) return;
    const int rows = model.NG * model.NI, Q = model.gridpts();
    try {
      farray.shape(rows, model.C, Q);
    } catch (const std::bad_alloc&) {
      draw("error: couldn't allocate memory for farray: " + std::to_string(Q));
      vt_stop();
    }
    try {
      garray.shape(model, rows, model.C, Q);
    } catch (const std::bad_alloc&) {
      draw("error: couldn't allocate memory for garray: " + std::to_string(Q));
      vt_stop();
    }
  }

  // g = the gradient at x, the caches refilled at x first when the form reads them.
  void gradient(int n, const double* x, double* g, const iymat& IY, const dymat& DY) {
    if (used) {
      makefarray(model, x, farray);
      makegarray(model, x, garray, &farray);
    }
    girtgdnall(model, w, x, g, IY, DY, farray, garray);
  }
};

// Number of item slots of a row: B = 2C + D + 3.
int item_slot_count(const IrtModel& m) { return 2 * m.C + m.D + 3; }

// The slots that the dump shows, in order: the lower asymptote, the intercepts of
// categories 2..C, the slopes, the category slopes of categories 2..C.
std::vector<int> shown_slots(const IrtModel& m) {
  const int C = m.C, D = m.D;
  std::vector<int> s{1};
  for (int k = 3; k <= C + 1; ++k) s.push_back(k);
  for (int k = C + 3; k <= C + D + 2; ++k) s.push_back(k);
  for (int k = C + D + 4; k <= 2 * C + D + 2; ++k) s.push_back(k);
  return s;
}

// A header name with a number: the stem, then the number written in three digits
// and left-adjusted (a number above 999 shows as ***).
std::string numbered(const std::string& stem, int k) {
  std::string d = fmt_I(k, 3);
  d.erase(0, d.find_first_not_of(' '));
  while (!d.empty() && d.back() == ' ') d.pop_back();
  return stem + d;
}

// Header names of a table: gamma, then the intercepts (one unnumbered name for
// binary models with one intercept column), the slopes and the category slopes.
std::vector<std::string> table_heads(const mml_setup& su, const char* gamma, const char* beta, const char* b,
                                     const char* alpha, const char* s) {
  const int C = su.model.C, D = su.model.D;
  const bool binary = su.opt.binary;
  std::vector<std::string> h{gamma};
  if (binary && C - 1 == 1) {
    h.push_back(beta);
  } else {
    const std::string stem = binary ? beta : b;
    for (int k = 1; k <= C - 1; ++k) h.push_back(numbered(stem, k));
  }
  for (int d = 1; d <= D; ++d) h.push_back(numbered(alpha, d));
  for (int k = 1; k <= C - 1; ++k) h.push_back(numbered(s, k));
  return h;
}

// "(nA16)" and the like: n fields of one descriptor on one line.
std::string row_format(std::size_t n, const char* field) {
  std::string f = "(";
  f += std::to_string(n);
  f += field;
  return f;
}

// One text line on the listing.
void text(const LineWriter& out, std::string_view line) { emit(out, "(A)", line); }

// One header row: every name right-justified in 16 columns.
void head_row(const LineWriter& out, const std::vector<std::string>& names) {
  if (names.empty()) {
    text(out, "");
    return;
  }
  emit(out, row_format(names.size(), "A16)"), names);
}

// One data row: every value in exponent form, 16 wide with 8 decimals.
void value_row(const LineWriter& out, const std::vector<double>& v) {
  if (v.empty()) {
    text(out, "");
    return;
  }
  emit(out, row_format(v.size(), "D16.8)"), v);
}

// A title: a list-directed line.
void title(const LineWriter& out, const char* t) { text(out, freefmt(t)); }

// Per item (rows of the first group) the values of the shown slots of a table
// held as item by slot (NI x B, column-major).
void table_rows(const LineWriter& out, const std::vector<double>& t, int NI, const std::vector<int>& slots) {
  std::vector<double> row(slots.size());
  for (int i = 1; i <= NI; ++i) {
    for (std::size_t m = 0; m < slots.size(); ++m)
      row[m] = t[static_cast<std::size_t>(slots[m] - 1) * NI + (i - 1)];
    value_row(out, row);
  }
}

// What free parameter p of the model is, for the listing: an item slot (with its
// group when there are several), a group's mean or s.d., a factor correlation, a
// Ramsay-curve coefficient, or its number alone.
std::string param_name(const IrtModel& m, int p) {
  const int C = m.C, D = m.D;
  auto is = [&](int32_t c) { return c > 0 && m.mapped(c) == p; };
  for (int r = 1; r <= std::min(m.NG * m.NI, MAXROW); ++r)
    for (int s = 1; s <= m.nslots; ++s) {
      if (!is(m.code(r, s))) continue;
      std::string slot;
      if (s == 1) slot = "C";
      else if (s <= C + 2) slot = "B_" + std::to_string(s - 2);
      else if (s <= C + 2 + D) slot = "A_" + std::to_string(s - C - 2);
      else slot = "S_" + std::to_string(s - C - D - 2);
      std::string name = "ITEM " + std::to_string(m.item_of(r)) + " " + slot;
      if (m.NG > 1) name += " (GROUP " + std::to_string((r - 1) / m.NI + 1) + ")";
      return name;
    }
  for (int g = 2; g <= m.NG; ++g) {
    if (is(m.mean_code(g))) return "MEAN OF GROUP " + std::to_string(g);
    if (is(m.sd_code(g))) return "S.D. OF GROUP " + std::to_string(g);
  }
  for (int i = 2; i <= D; ++i)
    for (int j = 1; j < i; ++j)
      if (is(m.corr_code(i * (i - 1) / 2 + j))) return "CORRELATION OF FACTORS " + std::to_string(i) + "," + std::to_string(j);
  if (const int k = rc_coefficient_of(m, p); k > 0) return "DENSITY COEFFICIENT " + std::to_string(k);
  return "";
}

// The free parameters that a Hessian which is not positive definite concerns:
// those with a diagonal entry that is not positive, and those that carry weight
// (above 0.1) in an eigenvector of an eigenvalue that is not positive (relative
// to the largest, below the pivot tolerance) of the Hessian scaled to a unit
// diagonal. In increasing order.
// dirs, when given, receives the directions the inversion fails on, carried
// back to the parameters' own units (entry i times the factor row i was
// scaled by): the eigenvectors of those eigenvalues, and those along which
// the curvature of H itself (its Rayleigh quotient) is below the inversion's
// pivot tolerance PIVREL times its largest diagonal entry (a Hessian that is
// positive definite on its own scale but not on that of its largest entry); at
// least the eigenvector of the smallest eigenvalue.
// Where neither test names a parameter (the inversion failed on a pivot
// below its tolerance while the scaled Hessian is positive definite), the
// parameters named are those with weight above 0.1 (of the direction's
// length) in those directions of low curvature, else in the eigenvector of
// the smallest eigenvalue; a row that is not finite names its parameter.
// Every failure of the inversion so names at least one parameter.
std::vector<int> nonpositive_directions(const std::vector<double>& H, int np,
                                        std::vector<std::vector<double>>* dirs = nullptr) {
  const auto N = static_cast<std::size_t>(np);
  std::vector<char> bad(N, 0);
  std::vector<double> sc(N, 1.0);
  for (std::size_t i = 0; i < N; ++i) {
    const double d = H[i * N + i];
    if (d > 0.0 && std::isfinite(d)) sc[i] = 1.0 / std::sqrt(d);
    else bad[i] = 1;
  }
  std::vector<double> ap(N * (N + 1) / 2), w(N), z(N * N), fv1(N), fv2(N);
  std::vector<char> low(N, 0), infinite(N, 0);
  bool finite = true;
  for (int i = 1; i <= np; ++i)
    for (int j = 1; j <= i; ++j) {
      const double v = H[static_cast<std::size_t>(j - 1) * N + (i - 1)] * sc[i - 1] * sc[j - 1];
      if (!std::isfinite(v)) infinite[static_cast<std::size_t>(i - 1)] = infinite[static_cast<std::size_t>(j - 1)] = 1;
      finite = finite && std::isfinite(v);
      ap[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)] = v;
    }
  int ierr = 0;
  if (finite) eigsym(np, np, static_cast<int>(ap.size()), ap.data(), w.data(), 1, z.data(), fv1.data(), fv2.data(), ierr);
  if (finite && ierr == 0) {
    double top = 0.0, dmax = 0.0;
    for (double v : w) top = std::max(top, v);
    for (std::size_t i = 0; i < N; ++i) dmax = std::max(dmax, std::fabs(H[i * N + i]));
    std::size_t lowest = 0;
    for (std::size_t l = 0; l < N; ++l) {
      if (w[l] < w[lowest]) lowest = l;
      double len = 0.0;  // |d|^2 of the direction d = sc z, whose d'Hd is w[l]
      for (std::size_t i = 0; i < N; ++i) len += z[l * N + i] * z[l * N + i] * sc[i] * sc[i];
      const bool nonpositive = w[l] <= PIVREL * top;
      if (nonpositive)
        for (std::size_t i = 0; i < N; ++i)
          if (std::fabs(z[l * N + i]) > 0.1) bad[i] = 1;
      if (!nonpositive && w[l] <= PIVREL * dmax * len)
        for (std::size_t i = 0; i < N; ++i)
          if (std::fabs(z[l * N + i] * sc[i]) > 0.1 * std::sqrt(len)) low[i] = 1;
      if (dirs == nullptr || !(nonpositive || w[l] <= PIVREL * dmax * len)) continue;
      std::vector<double>& d = dirs->emplace_back(N);
      for (std::size_t i = 0; i < N; ++i) d[i] = z[l * N + i] * sc[i];
    }
    if (dirs != nullptr && dirs->empty() && N > 0) {
      std::vector<double>& d = dirs->emplace_back(N);
      for (std::size_t i = 0; i < N; ++i) d[i] = z[lowest * N + i] * sc[i];
    }
    if (std::find(bad.begin(), bad.end(), 1) == bad.end()) {
      if (std::find(low.begin(), low.end(), 1) == low.end() && N > 0)
        for (std::size_t i = 0; i < N; ++i) low[i] = std::fabs(z[lowest * N + i]) > 0.1;
      bad = low;
    }
  }
  if (std::find(bad.begin(), bad.end(), 1) == bad.end()) bad = infinite;
  std::vector<int> out;
  for (int i = 1; i <= np; ++i)
    if (bad[static_cast<std::size_t>(i - 1)]) out.push_back(i);
  return out;
}

// A Ramsay-curve model: its estimates are printed with the item parameters on
// the scale of the standardised density (mean 0, s.d. 1) where that move is
// exact (rc_moves_exactly), while the density coefficients describe the
// density as estimated. The likelihood's own parameters are the items on the
// scale of that density.
bool rc_scaled(const IrtModel& m) { return m.bsord > 0 && m.D == 1; }

// The items on the scale of the density as estimated, as a function of the
// printed values (the inverse of moving them to the standardised density's
// scale; the identity where they stay on that scale, rc_moves_exactly).
void rc_own(const IrtModel& m, double* x) {
  double mean = 0.0, sd = 1.0;
  rc_printed_scale(m, x, mean, sd);
  xdrcnorm_inverse(m, x, mean, sd);
}

// J (NPAR x NPAR, column-major): J(i, j) = d map(x)(i) / d x(j) by central
// differences, map rc_own (exact up to rounding for the item parameters, on
// which it is linear; the density's mean and s.d. are smooth in the
// coefficients).
std::vector<double> rc_jacobian(const IrtModel& m, const double* x, void (*map)(const IrtModel&, double*)) {
  const int np = m.npar;
  const auto N = static_cast<std::size_t>(np);
  std::vector<double> J(N * N), up(x, x + np), dn(x, x + np);
  for (std::size_t j = 0; j < N; ++j) {
    const double h = 1.0e-6 * std::max(1.0, std::fabs(x[j]));
    std::copy(x, x + np, up.begin());
    std::copy(x, x + np, dn.begin());
    up[j] += h;
    dn[j] -= h;
    const double step = up[j] - dn[j];
    map(m, up.data());
    map(m, dn.data());
    for (std::size_t i = 0; i < N; ++i) J[j * N + i] = (up[i] - dn[i]) / step;
  }
  return J;
}

// Weight of a parameter in a direction that counts it as concerned.
constexpr double CONCERN = 0.1;
// A density coefficient whose standard error would exceed this lies on a
// direction in which the likelihood is all but flat: the log-density's spline
// could move by more than 20 units within its 95% interval, so the data do not
// determine the density's shape there. Such a coefficient is found running off
// (towards minus infinity, the density vanishing at an end of the grid) or
// drifting along a ridge where the likelihood still rises, ever more slowly.
constexpr double RC_FLAT_SE = 10.0;

// The positions (1-based) of the density coefficients in x.
std::vector<int> coefficient_positions(const IrtModel& m) {
  std::vector<int> v;
  for (int k = 1; k <= m.nknot; ++k) {
    const int p = m.knots[static_cast<std::size_t>(k - 1)];
    if (p >= 1 && p <= m.npar && std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
  }
  return v;
}

// The term that the gradient g (in the own parameters) adds to the Hessian of
// -log L in the printed values p, at p = x: the Hessian of phi(p) = sum_k g_k
// own_k(p), g held (NPAR x NPAR, column-major). The map to the own parameters
// moves the items by the density's mean and s.d., which depend on the density
// coefficients alone: it is linear in the items, so only the rows and columns
// of the coefficients are not 0. Central second differences of phi, which is
// cheap (no likelihood), with a step of 1e-3 times max(1, |x|): its truncation
// error stays near 1e-7 of the term, its rounding error far below.
std::vector<double> rc_gradient_term(const IrtModel& m, const double* x, const std::vector<double>& g) {
  const int np = m.npar;
  const auto N = static_cast<std::size_t>(np);
  std::vector<double> T(N * N, 0.0), own(x, x + np);
  rc_own(m, own.data());
  // phi at x moved by a along i and b along j, less phi at x (the common part
  // cancels before the division).
  std::vector<double> y(N);
  auto phi = [&](int i, double a, int j, double b) {
    std::copy(x, x + np, y.begin());
    y[static_cast<std::size_t>(i)] += a;
    y[static_cast<std::size_t>(j)] += b;
    rc_own(m, y.data());
    double s = 0.0;
    for (std::size_t k = 0; k < N; ++k) s += g[k] * (y[k] - own[k]);
    return s;
  };
  auto step = [&](int i) { return 1.0e-3 * std::max(1.0, std::fabs(x[i])); };
  for (int p : coefficient_positions(m)) {
    const int j = p - 1;
    const double hj = step(j);
    for (int i = 0; i < np; ++i) {
      const double hi = step(i);
      double v;
      if (i == j) {
        v = (phi(j, hj, j, 0.0) + phi(j, -hj, j, 0.0)) / (hj * hj);
      } else {
        v = (phi(i, hi, j, hj) - phi(i, hi, j, -hj) - phi(i, -hi, j, hj) + phi(i, -hi, j, -hj)) / (4.0 * hi * hj);
      }
      T[static_cast<std::size_t>(j) * N + static_cast<std::size_t>(i)] = v;
      T[static_cast<std::size_t>(i) * N + static_cast<std::size_t>(j)] = v;
    }
  }
  return T;
}

// The Hessian of -log L in the printed values at x (printed), from H and g,
// the Hessian and the gradient in the own parameters at the point x maps to:
// K' H K + T, K(i, j) = d own(i) / d printed(j) and T the gradient's term
// (rc_gradient_term), which is 0 only where g is. NPAR x NPAR, column-major.
std::vector<double> rc_printed_hessian(const IrtModel& m, const double* x, const std::vector<double>& H,
                                       const std::vector<double>& g) {
  const auto N = static_cast<std::size_t>(m.npar);
  const std::vector<double> K = rc_jacobian(m, x, &rc_own);
  std::vector<double> out = rc_gradient_term(m, x, g), KHK(N * N);
  congruent(m.npar, K.data(), H.data(), true, KHK.data());
  // Symmetric to the last bit, as the inversion reads one triangle.
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t i = 0; i <= j; ++i)
      out[j * N + i] = out[i * N + j] = KHK[j * N + i] + 0.5 * (out[j * N + i] + out[i * N + j]);
  return out;
}

// The density coefficients on a direction in which -log L (Hessian H, NPAR x
// NPAR column-major, at the own parameters) is flat or falling: those with a
// weight above CONCERN in an eigenvector whose eigenvalue is not positive
// (relative to the largest, below the pivot tolerance), and, when there is
// none, those whose standard error from the inverse would exceed RC_FLAT_SE.
// In increasing order.
// The eigenpairs of a symmetric NPAR x NPAR matrix H (column-major): ev the
// values, z the unit vectors (column l at z[l * N]), top the largest value;
// ok false when H is not finite or the decomposition fails.
struct eigenpairs {
  std::vector<double> ev, z;
  double top = 0.0;
  bool ok = false;
  std::size_t n = 0;
  eigenpairs(int np, const std::vector<double>& H) : n(static_cast<std::size_t>(np)) {
    std::vector<double> ap(n * (n + 1) / 2), fv1(n), fv2(n);
    ev.resize(n);
    z.resize(n * n);
    for (int i = 1; i <= np; ++i)
      for (int j = 1; j <= i; ++j) {
        const double v = H[static_cast<std::size_t>(j - 1) * n + (i - 1)];
        if (!std::isfinite(v)) return;
        ap[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)] = v;
      }
    int ierr = 0;
    eigsym(np, np, static_cast<int>(ap.size()), ap.data(), ev.data(), 1, z.data(), fv1.data(), fv2.data(), ierr);
    if (ierr != 0) return;
    for (double v : ev) top = std::max(top, v);
    ok = true;
  }
  double at(std::size_t l, int p) const { return z[l * n + static_cast<std::size_t>(p - 1)]; }
  // Whether eigenvalue l is not positive (below the inversion's pivot tolerance).
  bool flat(std::size_t l) const { return !(ev[l] > PIVREL * top); }
  bool singular() const {
    for (std::size_t l = 0; l < n; ++l)
      if (flat(l)) return true;
    return false;
  }
  // The variance of parameter p by the inverse (positive definite H).
  double variance(int p) const {
    double var = 0.0;
    for (std::size_t l = 0; l < n; ++l) var += at(l, p) * at(l, p) / ev[l];
    return var;
  }
};

std::vector<int> rc_flat_coefficients(const IrtModel& m, const std::vector<double>& H) {
  const eigenpairs e(m.npar, H);
  if (!e.ok) return {};
  std::vector<int> flat;
  for (std::size_t l = 0; l < e.n; ++l) {
    if (!e.flat(l)) continue;
    for (int p : coefficient_positions(m))
      if (std::fabs(e.at(l, p)) > CONCERN) flat.push_back(p);
  }
  // Positive definite: the coefficients whose standard error is too large.
  if (!e.singular())
    for (int p : coefficient_positions(m))
      if (e.variance(p) > RC_FLAT_SE * RC_FLAT_SE) flat.push_back(p);
  std::sort(flat.begin(), flat.end());
  flat.erase(std::unique(flat.begin(), flat.end()), flat.end());
  return flat;
}

std::vector<rc_flat_direction> rc_flat_directions(const IrtModel& m, const std::vector<double>& H,
                                                  const std::vector<int>& flat) {
  const eigenpairs e(m.npar, H);
  std::vector<rc_flat_direction> dirs;
  if (!e.ok) return dirs;
  for (int p : flat) {
    if (!e.singular()) {
      // The profile direction: H^-1 e_p, one standard error of p long in p.
      const double sd = std::sqrt(e.variance(p));
      std::vector<double> d(e.n, 0.0);
      for (std::size_t l = 0; l < e.n; ++l)
        for (std::size_t i = 0; i < e.n; ++i) d[i] += e.at(l, p) * e.z[l * e.n + i] / e.ev[l] / sd;
      dirs.push_back({p, std::move(d), true});
      continue;
    }
    // The flat eigenvectors that weigh on p, RC_FLAT_SE long in p.
    for (std::size_t l = 0; l < e.n; ++l) {
      if (!e.flat(l) || !(std::fabs(e.at(l, p)) > CONCERN)) continue;
      std::vector<double> d(e.z.begin() + static_cast<std::ptrdiff_t>(l * e.n),
                            e.z.begin() + static_cast<std::ptrdiff_t>((l + 1) * e.n));
      const double f = RC_FLAT_SE / e.at(l, p);
      for (double& v : d) v *= f;
      dirs.push_back({p, std::move(d), false});
    }
  }
  return dirs;
}

}  // namespace

// ---------------------------------------------------------------- item_slot_code

void item_slot_code(const IrtModel& m, int item, int slot, int& valid, int& index) {
  valid = 1;
  index = 0;
  const int B = item_slot_count(m);
  const int ni = m.nicov, ns = m.nscov, ng = m.ngcov;
  int code;
  if (slot >= 1 && slot <= B) {
    // The pattern matrix holds MAXSLT slots; a slot past them has no parameter.
    code = slot <= MAXSLT ? m.code(item, slot) : 0;
  } else if (slot > B && slot <= B + ni) {
    code = m.icov_code(item, slot - B);
  } else if (slot > B + ni && slot <= B + ni + ns) {
    code = m.scovcd[static_cast<std::size_t>(slot - B - ni - 1)];
  } else if (slot > B + ni + ns && slot <= B + ni + ns + ng) {
    code = m.gcov_code(slot - B - ni - ns, item);
  } else {
    return;
  }
  if (code >= 1) {
    index = code;
  } else {
    valid = 0;
  }
}

// ---------------------------------------------------------------- Hessian

void numerical_hessian(const IrtModel& m, int n, double* x, double* h, const iymat& IY, const dymat& DY,
                       const std::vector<double>& factors) {
  const int np = m.npar;
  const auto N = static_cast<std::size_t>(np);
  auto H = [&](int i, int j) -> double& {
    return h[static_cast<std::size_t>(j - 1) * N + (i - 1)];
  };
  Caches c(m);
  std::vector<double> gp(N), gm(N);
  const bool forward = hessian_forward(m);
  if (forward) c.gradient(n, x, gm.data(), IY, DY);
  for (int i = 1; i <= np; ++i) {
    const double f = factors.size() == N ? factors[static_cast<std::size_t>(i - 1)] : 1.0;
    const double xi = x[i - 1];
    const double h = (forward ? FWDREL * std::max(1.0, std::fabs(xi * f)) : hessian_step(xi * f)) / f;
    x[i - 1] = xi + h;
    c.gradient(n, x, gp.data(), IY, DY);
    if (!forward) {
      x[i - 1] = xi - h;
      c.gradient(n, x, gm.data(), IY, DY);
    }
    x[i - 1] = xi;
    // The step as represented.
    const double step = forward ? (xi + h) - xi : (xi + h) - (xi - h);
    for (int j = 1; j <= np; ++j) H(j, i) = (gp[j - 1] - gm[j - 1]) / step;
  }
  // Column i holds the derivatives of the gradient by x(i); the two estimates of
  // each off-diagonal pair are averaged.
  for (int i = 1; i <= np; ++i)
    for (int j = 1; j < i; ++j) H(i, j) = H(j, i) = 0.5 * (H(i, j) + H(j, i));
}

double hessian_step(double xi) { return HREL * std::max(1.0, std::fabs(xi)); }

bool hessian_forward(const IrtModel& m) { return m.mlevel > 0; }

int hessian_gradients(const IrtModel& m) { return hessian_forward(m) ? m.npar + 1 : 2 * m.npar; }

void printed_hessian(const IrtModel& m, const double* x, double* h, const iymat& IY, const dymat& DY) {
  const int np = m.npar;
  const auto N = static_cast<std::size_t>(np);
  std::vector<double> X(x, x + np);
  // A two-level model whose covariates the estimation standardises: the
  // Hessian of the standardised coding (whose inverse the listing's standard
  // errors carry by the delta method) moved to the printed values. Taken
  // directly in the user's coding, a covariate far from 0 makes the
  // likelihood a narrow ridge whose differences lose the variances' and the
  // correlations' curvature.
  const standardised_covariates stdz = plan_standardised_covariates(m, IY, DY);
  if (stdz.any()) {
    std::vector<double> H(N * N);
    to_standardised_coding(m, stdz, x, X.data());
    numerical_hessian(m, np, X.data(), H.data(), IY, standardised_covariate_data(stdz, DY));
    if (user_coding_hessian(m, stdz, X.data(), H, h)) return;
    X.assign(x, x + np);
  }
  if (!rc_scaled(m)) {
    // Steps on the optimisers' scale (a random slope left in the user's coding).
    std::vector<double> fac;
    const param_domain dom = estimation_domain(m, IY, DY);
    for (const auto& [k, f] : dom.scales()) {
      fac.resize(N, 1.0);
      fac[static_cast<std::size_t>(k)] = f;
    }
    numerical_hessian(m, np, X.data(), h, IY, DY, fac);
    return;
  }
  // The Hessian and the gradient in the likelihood's own parameters, carried
  // to the printed values with the gradient's term (a stopping point on a flat
  // ridge is no exact stationary point).
  rc_own(m, X.data());
  std::vector<double> H(N * N), G(N, 0.0);
  numerical_hessian(m, np, X.data(), H.data(), IY, DY);
  Caches c(m);
  c.gradient(np, X.data(), G.data(), IY, DY);
  const std::vector<double> P = rc_printed_hessian(m, x, H, G);
  std::copy(P.begin(), P.end(), h);
}

// ---------------------------------------------------------------- standard errors

namespace {

// Entry (i, j) (1-based) of the column-major n x n matrix A.
double& full(std::vector<double>& A, std::size_t n, int i, int j) { return A[static_cast<std::size_t>(j - 1) * n + (i - 1)]; }
double full(const std::vector<double>& A, std::size_t n, int i, int j) {
  return A[static_cast<std::size_t>(j - 1) * n + (i - 1)];
}
// Entry (i, j), j <= i, of a matrix packed by rows of its lower triangle.
std::size_t packed(int i, int j) { return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1); }

// Each entry (i, j) of A (np x np) divided by fac(i) fac(j): the Hessian by x
// into that by the optimisers' values x fac, and their covariance back into
// that of x. Nothing where fac is empty.
void by_factors(std::vector<double>& A, int np, const std::vector<double>& fac) {
  if (fac.empty()) return;
  const auto N = static_cast<std::size_t>(np);
  for (int i = 1; i <= np; ++i)
    for (int j = 1; j <= np; ++j)
      full(A, N, i, j) /= fac[static_cast<std::size_t>(i - 1)] * fac[static_cast<std::size_t>(j - 1)];
}

// A parameter on a bound of its range (or kept at its start) is held there:
// its row and column leave the Hessian A (its own diagonal entry keeps the
// inversion's scale). An ordered threshold whose gap is on its bound moves
// with the threshold before it: its row and column are added into that one's
// before it is held.
void hold_rows(std::vector<double>& A, int np, const std::vector<char>& held,
               const std::vector<std::pair<int, int>>& gaps) {
  const auto N = static_cast<std::size_t>(np);
  fold_held_gaps(gaps, np, A.data(), nullptr);
  for (int i = 1; i <= np; ++i) {
    if (!held[static_cast<std::size_t>(i - 1)]) continue;
    const double d = std::max(std::fabs(full(A, N, i, i)), 1.0);
    for (int j = 1; j <= np; ++j) full(A, N, i, j) = full(A, N, j, i) = 0.0;
    full(A, N, i, i) = d;
  }
}

// The parameters a failed inversion concerns, under its warning (which:
// positions in the matrix inverted, numbered by at when given).
void concerns(const LineWriter& out, const IrtModel& m, const std::vector<int>& which, const std::vector<int>& at) {
  if (!which.empty()) text(out, "     THE PARAMETERS IT CONCERNS:");
  for (int k : which) {
    const int p = at.empty() ? k : at[static_cast<std::size_t>(k - 1)];
    text(out, "     " + fmt_I(p, 5) + "  " + param_name(m, p));
  }
}

// The inverse of the rows and columns keep (1-based, increasing) of the
// np x np Hessian A, packed and inverted with pivot tolerance tol, into the
// same rows and columns of I (left as it was where the inversion fails); ier
// and det the inversion's.
void invert_kept(const std::vector<double>& A, int np, const std::vector<int>& keep, double tol,
                 std::vector<double>& work, const LineWriter& out, std::vector<double>& I, double& det, int& ier) {
  const auto N = static_cast<std::size_t>(np);
  const int nk = static_cast<int>(keep.size());
  std::vector<double> sp(static_cast<std::size_t>(nk) * (nk + 1) / 2);
  for (int i = 1; i <= nk; ++i)
    for (int j = 1; j <= i; ++j) sp[packed(i, j)] = full(A, N, keep[i - 1], keep[j - 1]);
  if (nk > 0) dpinv(nk, sp.data(), work.data(), tol, det, ier, INVITER, "HESSIAN", out);
  if (nk > 0 && ier == 0)
    for (int i = 1; i <= nk; ++i)
      for (int j = 1; j <= i; ++j)
        full(I, N, keep[i - 1], keep[j - 1]) = full(I, N, keep[j - 1], keep[i - 1]) = sp[packed(i, j)];
}

// The inversion of the held Hessian H (np x np) of the standard errors.
struct se_inverse {
  std::vector<double> HI;             // the inverse (0 where none was formed)
  std::vector<int> flat_params;       // the Ramsay coefficients held for the others' errors
  std::vector<int> flat_found;        // the coefficients found flat (also where no inverse stands)
  double tol = 0.0, det = 0.0;
  int ier = 0;
};

// A Ramsay-curve density coefficient may run off towards minus infinity (the
// density vanishing at an end of the grid) or drift along a ridge while the
// likelihood still rises, ever more slowly: the Hessian there is positive
// definite or nearly so, but no standard error describes that direction. The
// coefficients so found get no standard error; the others' come from the
// inverse of their own Hessian, those coefficients held at their values.
void invert_without_flat(const IrtModel& m, const std::vector<double>& H, std::vector<double>& work,
                         const LineWriter& out, se_inverse& inv) {
  const int np = m.npar;
  const std::vector<int> flat = rc_flat_coefficients(m, H);
  inv.flat_found = flat;
  if (flat.empty()) return;
  // The Hessian of the other parameters, the flat coefficients held at
  // their values, packed and inverted.
  std::vector<int> keep;
  for (int i = 1; i <= np; ++i)
    if (!std::binary_search(flat.begin(), flat.end(), i)) keep.push_back(i);
  int sier = 0;
  double sdet = 0.0;
  invert_kept(H, np, keep, inv.tol, work, out, inv.HI, sdet, sier);
  if (keep.empty() || sier != 0) return;
  inv.flat_params = flat;
  inv.det = sdet;
  text(out, " *** WARNING *** THE LIKELIHOOD IS FLAT OR STILL RISING IN A DIRECTION OF THE DENSITY "
            "COEFFICIENTS: THE DATA DO NOT DETERMINE THE DENSITY'S SHAPE THERE");
  text(out, "     THE STANDARD ERRORS OF THE COEFFICIENTS IT CONCERNS ARE SHOWN AS N/A; THE OTHERS "
            "ARE TAKEN WITH THOSE COEFFICIENTS HELD AT THEIR VALUES");
  text(out, "     THE PARAMETERS IT CONCERNS:");
  for (int p : inv.flat_params) text(out, "     " + fmt_I(p, 5) + "  " + param_name(m, p));
}

// Inverts the held Hessian H (the Ramsay curve's flat coefficients held where
// there are such). The pivots of the inversion are all above the tolerance
// exactly when the Hessian is positive definite: otherwise the estimates are
// no proper maximum (or not identified) and no standard error stands; the
// warning names the parameters, bent receives the directions (in the units of
// x: divided by fac where the Hessian was taken on the optimisers' scale).
se_inverse invert_held_hessian(const IrtModel& m, const std::vector<double>& H, bool rc, const std::vector<double>& fac,
                               std::vector<double>& work, const LineWriter& out,
                               std::vector<std::vector<double>>* bent) {
  const int np = m.npar;
  const auto N = static_cast<std::size_t>(np);
  se_inverse inv;
  inv.HI.assign(N * N, 0.0);
  std::vector<double> ap(N * (N + 1) / 2);
  double dmax = 0.0;
  for (int i = 1; i <= np; ++i) {
    const double d = std::fabs(full(H, N, i, i));
    if (d > dmax) dmax = d;  // a NaN diagonal does not count
    for (int j = 1; j <= i; ++j) ap[packed(i, j)] = full(H, N, i, j);
  }
  inv.tol = PIVREL * dmax;
  if (rc) invert_without_flat(m, H, work, out, inv);
  if (inv.flat_params.empty()) dpinv(np, ap.data(), work.data(), inv.tol, inv.det, inv.ier, INVITER, "HESSIAN", out);
  if (!inv.flat_params.empty()) {
    // HI holds the inverse of the other parameters' Hessian already.
  } else if (inv.ier == 0) {
    for (int i = 1; i <= np; ++i)
      for (int j = 1; j <= i; ++j) full(inv.HI, N, i, j) = full(inv.HI, N, j, i) = ap[packed(i, j)];
  } else {
    // The matrix is only partly transformed: nothing of it is used.
    text(out, " *** WARNING *** STANDARD ERRORS COULD NOT BE COMPUTED: THE HESSIAN IS NOT "
              "POSITIVE DEFINITE AT THE ESTIMATES; THEY ARE SHOWN AS N/A");
    const std::vector<int> which = nonpositive_directions(H, np, bent);
    if (bent != nullptr && !fac.empty())
      for (std::vector<double>& d : *bent)
        for (std::size_t i = 0; i < N; ++i) d[i] /= fac[i];
    concerns(out, m, which, {});
  }
  return inv;
}

// The covariance of a Ramsay-curve model's printed values: the inverse of the
// held Hessian in the printed values HP, the flat coefficients held as in the
// own parameters' test. V receives it (0 elsewhere); ier the inversion's.
void printed_covariance(const IrtModel& m, const std::vector<double>& HP, const std::vector<int>& flat_params,
                        std::vector<double>& work, const LineWriter& out, std::vector<double>& V, int& ier) {
  const int np = m.npar;
  const auto N = static_cast<std::size_t>(np);
  std::vector<int> keep;
  double pmax = 0.0;
  for (int i = 1; i <= np; ++i) {
    if (std::binary_search(flat_params.begin(), flat_params.end(), i)) continue;
    keep.push_back(i);
    const double d = std::fabs(full(HP, N, i, i));
    if (d > pmax) pmax = d;
  }
  std::fill(V.begin(), V.end(), 0.0);
  double pdet = 0.0;
  invert_kept(HP, np, keep, PIVREL * pmax, work, out, V, pdet, ier);
  if (ier == 0) return;
  // Positive definite in the own parameters but not in the printed values:
  // the stopping point is too far from a maximum for a standard error.
  text(out, " *** WARNING *** STANDARD ERRORS COULD NOT BE COMPUTED: THE HESSIAN OF THE PRINTED VALUES IS NOT "
            "POSITIVE DEFINITE AT THE ESTIMATES; THEY ARE SHOWN AS N/A");
  const int nk = static_cast<int>(keep.size());
  std::vector<double> HK(static_cast<std::size_t>(nk) * nk);
  for (int i = 1; i <= nk; ++i)
    for (int j = 1; j <= nk; ++j) HK[static_cast<std::size_t>(j - 1) * nk + (i - 1)] = full(HP, N, keep[i - 1], keep[j - 1]);
  concerns(out, m, nonpositive_directions(HK, nk), keep);
}

// The debug tables of the listing at debug level 1 and more: the estimates and
// the gradient item by slot (X and G, the values the Hessian was taken at),
// from level 2 the inverse Hessian HI and the standard errors se.
void dump_standard_errors(const mml_setup& su, const std::vector<double>& X, const std::vector<double>& G,
                          std::vector<double>& HI, const double* se, const se_inverse& inv) {
  const IrtModel& m = su.model;
  const LineWriter& out = su.listing;
  const int np = m.npar, NI = m.NI, B = item_slot_count(m);
  const auto N = static_cast<std::size_t>(np);
  // Parameter, gradient and error tables, item by slot.
  const std::size_t tsize = static_cast<std::size_t>(std::max(NI, 0)) * B;
  std::vector<double> ptab(tsize, 0.0), gtab(tsize, 0.0), stab(tsize, 0.0);
  auto at = [&](int i, int k) { return static_cast<std::size_t>(k - 1) * NI + (i - 1); };
  for (int i = 1; i <= NI; ++i)
    for (int k = 1; k <= B; ++k) {
      int valid, p;
      item_slot_code(m, i, k, valid, p);
      if (valid == 1 && p >= 1 && p <= np) {
        ptab[at(i, k)] = X[p - 1];
        gtab[at(i, k)] = G[p - 1];
      } else if (k <= MAXSLT && m.code(i, k) == -1) {
        ptab[at(i, k)] = 1.0;
      }
    }
  const std::vector<int> slots = shown_slots(m);
  title(out, "***Debug Output Start***");
  title(out, "Final Optimied Parameters:");
  head_row(out, table_heads(su, "Gamma_i", "Beta_i", "B_i", "Alpha_i", "S_i"));
  table_rows(out, ptab, NI, slots);
  title(out, " ");
  title(out, "=Final Gradient=");
  title(out, "(Analystical Gradient Available)");
  head_row(out, table_heads(su, "GammaG_i", "BetaG_i", "B_G_i", "AlphaG_i", "S_G_i"));
  table_rows(out, gtab, NI, slots);
  title(out, " ");
  if (su.opt.idebug >= 2) {
    title(out, "=Final Hession=");
    title(out, " ");
    title(out, "=Inverse Analystical Hessian Matrix=");
    text(out, freefmt("Inverse Error Status:", inv.tol, inv.det, inv.ier, INVITER));
    std::vector<std::string> names;
    for (int k = 1; k <= np; ++k) names.push_back(numbered("InvH_X", k));
    head_row(out, names);
    std::vector<double> row(N);
    for (int i = 1; i <= np; ++i) {
      for (int j = 1; j <= np; ++j) row[j - 1] = full(HI, N, i, j);
      value_row(out, row);
    }
    title(out, " ");
    title(out, "=Analystical Standard Error=");
    for (int i = 1; i <= NI; ++i)
      for (int k = 1; k <= B; ++k) {
        int valid, p;
        item_slot_code(m, i, k, valid, p);
        stab[at(i, k)] = (valid == 1 && p >= 1 && p <= np) ? se[p - 1] : 0.0;
      }
    head_row(out, table_heads(su, "GammaSE_i", "BetaSE_i", "B_SE_i", "AlphaSE_i", "S_SE_i"));
    table_rows(out, stab, NI, slots);
    title(out, " ");
  }
  title(out, "***Debug Output End***");
}

}  // namespace

// ---------------------------------------------------------------- standard errors

void donlp2se(const mml_setup& su, const double* x, double* se, const iymat& IY, const dymat& DY,
              std::vector<double>* cov, const std::vector<char>* kept, std::vector<int>* flat,
              std::vector<std::vector<double>>* bent) {
  if (flat != nullptr) flat->clear();
  if (bent != nullptr) bent->clear();
  const IrtModel& m = su.model;
  const LineWriter& out = su.listing;
  const int np = m.npar;
  const auto N = static_cast<std::size_t>(np);
  const bool dump = su.opt.idebug >= 1;

  // The copy of the estimates that the Hessian perturbs (the caller's vector is
  // never touched) and the gradient at it. A Ramsay-curve model's Hessian is
  // that of the likelihood's own parameters: its items are moved back from the
  // standardised density's scale first.
  const bool rc = rc_scaled(m);
  std::vector<double> X(x, x + np), G(N, 0.0);
  if (rc) rc_own(m, X.data());

  // The gradient serves the dump and a Ramsay-curve model's printed Hessian.
  if (dump || rc) {
    Caches c(m);
    c.gradient(np, X.data(), G.data(), IY, DY);
  }

  // A two-level gradient integrates every cluster over its adaptive points:
  // the gradients of the Hessian take long enough to be announced.
  if (m.mlevel > 0)
    draw("Standard errors: the Hessian from " + std::to_string(hessian_gradients(m)) +
         " gradients of the likelihood ...");
  // The description of the parameters the estimation worked with: its
  // bounds, and the factors of the optimisers' scale, on which the Hessian
  // is taken, tested and inverted (fac; empty but for a two-level random
  // slope left in the user's coding).
  const param_domain dom = estimation_domain(m, IY, DY);
  std::vector<double> fac;
  if (!dom.scales().empty()) fac.assign(N, 1.0);
  for (const auto& [k, f] : dom.scales()) fac[static_cast<std::size_t>(k)] = f;
  std::vector<double> H(N * N, 0.0);
  numerical_hessian(m, np, X.data(), H.data(), IY, DY, fac);
  by_factors(H, np, fac);
  // A Ramsay-curve model: the Hessian in the printed values too.
  std::vector<double> HP;
  if (rc) HP = rc_printed_hessian(m, x, H, G);
  // The parameters on a bound, and those the estimator kept at its start
  // values, are held for the others' errors and get none.
  std::vector<char> held = dom.at_bound(x);
  const std::vector<std::pair<int, int>> gaps = dom.gaps_at_bound(x);
  if (kept != nullptr)
    for (std::size_t i = 0; i < held.size() && i < kept->size(); ++i) held[i] = held[i] || (*kept)[i];
  hold_rows(H, np, held, gaps);
  if (rc) hold_rows(HP, np, held, gaps);

  std::vector<double> work(std::max<std::size_t>(N, 1));
  se_inverse inv = invert_held_hessian(m, H, rc, fac, work, out, bent);
  // The verdict hears of the flat coefficients even where the Hessian of the
  // others cannot be inverted either (no standard error stands then): they
  // are found by the same rule as without standard errors (rc_flat_at).
  if (flat != nullptr) *flat = inv.flat_found;
  // The covariance of the printed values: for a Ramsay-curve model the inverse
  // of the Hessian in the printed values, else HI itself.
  int& ier = inv.ier;  // the dump reports the last inversion's
  std::vector<double> V = inv.HI;
  if (rc && ier == 0) printed_covariance(m, HP, inv.flat_params, work, out, V, ier);
  by_factors(V, np, fac);
  by_factors(inv.HI, np, fac);
  const std::vector<int>& flat_params = inv.flat_params;
  for (int i = 1; i <= np; ++i) {
    const double d = full(V, N, i, i);
    const bool na = std::find(flat_params.begin(), flat_params.end(), i) != flat_params.end();
    se[i - 1] = ier == 0 && !na && !held[static_cast<std::size_t>(i - 1)] && d > 0.0
                    ? std::sqrt(d)
                    : std::numeric_limits<double>::quiet_NaN();
  }
  for (int i = 1; i <= np; ++i)
    if (held[static_cast<std::size_t>(i - 1)])
      for (int j = 1; j <= np; ++j)
        full(inv.HI, N, i, j) = full(inv.HI, N, j, i) = full(V, N, i, j) = full(V, N, j, i) = 0.0;
  if (cov != nullptr) {
    cov->clear();
    if (ier == 0) {
      *cov = V;
      for (int p : flat_params)
        for (int j = 1; j <= np; ++j)
          full(*cov, N, p, j) = full(*cov, N, j, p) = std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (dump) dump_standard_errors(su, X, G, inv.HI, se, inv);
}

int rc_coefficient_of(const IrtModel& m, int p) {
  for (int k = 1; k <= m.nknot; ++k)
    if (m.knots[static_cast<std::size_t>(k - 1)] == p) return k;
  return 0;
}

std::vector<int> rc_flat_at(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY,
                            std::vector<rc_flat_direction>* dirs) {
  if (!rc_scaled(m) || m.npar <= 0) return {};
  const int np = m.npar;
  const auto N = static_cast<std::size_t>(np);
  std::vector<double> X(x, x + np), H(N * N, 0.0);
  rc_own(m, X.data());
  numerical_hessian(m, np, X.data(), H.data(), IY, DY);
  // A parameter on a bound of its range is held there, as for the errors.
  const param_domain dom(m);
  hold_rows(H, np, dom.at_bound(x), dom.gaps_at_bound(x));
  std::vector<int> flat = rc_flat_coefficients(m, H);
  if (dirs != nullptr) *dirs = rc_flat_directions(m, H, flat);
  return flat;
}

}  // namespace vt
