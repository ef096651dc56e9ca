// Matrix kit, random draws and posterior summaries of the Gibbs samplers.
// Normal deviates: Box-Muller transform (Box and Muller, 1958) of FMRG uniforms.
// Truncated normals: inversion of the distribution function (Devroye, 1986, ch. 2).
// Wishart draw: W = L X'X L' with L the Cholesky factor of the scale
// (Bartlett-type construction from nu normal vectors). Monte Carlo standard
// error: non-overlapping batch means (Geyer, 1992).
#include "bayes/mcmc_matrix.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fmt.h"
#include "core/io.h"
#include "core/units.h"
#include "numeric/matrix.h"
#include "numeric/probfun.h"
#include "numeric/rng.h"

namespace vt {

namespace {
// Smallest tail probability handed to the quantile (about -37.5 s.d.).
constexpr double PMIN = 1.0e-300;
}  // namespace

// Both truncated cases work by symmetry from a lower-tail quantile. With m = 0, y = 1 and u = 0.5,
// p is 0.5, the quantile of 0.25 is about -0.674, and the draw is +0.674. A smaller u lands
// farther from zero.
double trunc_normal_draw(double m, int32_t y, double u) {
  if (y == 1) {
    const double p = 0.5 * std::erfc(-m * M_SQRT1_2);  // P(z > 0) = Phi(m)
    // The floor keeps the quantile's argument above zero when u is 0 or p underflows.
    const double z = m - stvaln(std::max(u * p, PMIN));
    // The floored tail can miss the required side: at m = -40, p underflows to 0, the quantile
    // stops near -37 and z comes out near -3. The smallest positive normal double is returned
    // instead, so y = 1 still yields a value above zero.
    return z > 0.0 ? z : std::numeric_limits<double>::min();
  }
  if (y == 0) {
    const double q = 0.5 * std::erfc(m * M_SQRT1_2);  // P(z < 0) = 1 - Phi(m)
    const double z = m + stvaln(std::max(u * q, PMIN));
    return z < 0.0 ? z : -std::numeric_limits<double>::min();
  }
  // Both ends are clamped because the quantile is infinite at 0 and 1; the upper bound still
  // rounds to a double below 1.
  return m + stvaln(std::clamp(u, PMIN, 1.0 - 1e-16));
}

double positive_normal_draw(double mean, double var, double u) {
  const double sd = std::sqrt(var);
  // Dividing by sd gives unit variance and leaves the truncation point at zero, so mean 1 and var
  // 4 become 2 times a draw from N(0.5, 1). var must be positive.
  return sd * trunc_normal_draw(mean / sd, 1, u);
}

void aug_block::size(int N, int n) {
  // With 20 items a block holds 25 persons (500 cells); above 512 items it holds one person and
  // cells exceeds CELLS.
  persons = std::max(1, CELLS / std::max(n, 1));
  cells = persons * std::max(n, 1);
  u.assign(static_cast<std::size_t>(std::max(N, 0)) * std::max(n, 0), 0.0);
  m.clear();
  ut.clear();
  z.clear();
  y.clear();
  lanes(1);
}

void aug_block::lanes(int count) {
  const std::size_t need = static_cast<std::size_t>(std::max(count, 1)) * cells;
  // The size of m stands for all four arrays, so they must be resized together. Growth can move
  // them, which is why draw_augmented calls this before its threads take pointers.
  if (m.size() >= need) return;
  m.resize(need, 0.0);
  ut.resize(need, 0.0);
  z.resize(need, 0.0);
  y.resize(need, 0);
}

int mc_chol(const double* A, int p, double* L) {
  int fault = 0;
  for (int k = 0; k < p * p; ++k) L[k] = 0.0;
  for (int j = 0; j < p; ++j) {
    double d = A[j * p + j];
    for (int k = 0; k < j; ++k) d -= L[k * p + j] * L[k * p + j];
    // Written as a negated test so that a NaN pivot is caught too. The zero column then
    // contributes nothing to the sums of later columns.
    if (!(d > 0.0)) {
      if (fault == 0) fault = j + 1;
      continue;  // column left 0
    }
    const double ljj = std::sqrt(d);
    L[j * p + j] = ljj;
    for (int i = j + 1; i < p; ++i) {
      double s = A[j * p + i];
      for (int k = 0; k < j; ++k) s -= L[k * p + i] * L[k * p + j];
      L[j * p + i] = s / ljj;
    }
  }
  return fault;
}

void jsyminv0(const double* A, double* AI, int p, double* work, int32_t* iwork) {
  double* packed = work;
  // work is split into the packed triangle and two vectors of p: for p = 3 they start at 0, 6 and
  // 9.
  double* w1 = work + p * (p + 1) / 2;
  double* w2 = w1 + p;
  int pos = 0;
  for (int i = 0; i < p; ++i)
    for (int j = 0; j <= i; ++j) packed[pos++] = A[j * p + i];
  double logdet = 0.0, det = 0.0;
  int ier = 0;
  invsym(p, packed, iwork, w1, w2, 0.0f, -1, "INV", logdet, det, ier, listing_writer());
  pos = 0;
  for (int i = 0; i < p; ++i)
    for (int j = 0; j <= i; ++j) {
      // The packed result holds one triangle, so each element is written to both halves to give
      // callers a full matrix.
      AI[j * p + i] = packed[pos];
      AI[i * p + j] = packed[pos];
      ++pos;
    }
}

void wishrnd(double* W, const double* S, int p, int nu, double* X, double* Y, double* L,
             double* LY) {
  // These draws advance the shared random stream by p calls of nu deviates, so reordering them
  // changes the results for a given seed.
  for (int j = 0; j < p; ++j) randn(nu, X + j * nu);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      double s = 0.0;
      for (int k = 0; k < nu; ++k) s += X[i * nu + k] * X[j * nu + k];
      Y[j * p + i] = s;
    }
  mc_chol(S, p, L);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      double s = 0.0;
      for (int k = 0; k < p; ++k) s += L[k * p + i] * Y[j * p + k];
      LY[j * p + i] = s;
    }
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      double s = 0.0;
      // L[k * p + j] is row j, column k of L, which makes this a product with the transpose.
      for (int k = 0; k < p; ++k) s += LY[k * p + i] * L[k * p + j];
      W[j * p + i] = s;
    }
}

void rnmvn(const double* L, int m, int p, double* X, double* work) {
  randn(m * p, work);
  for (int i = 0; i < m; ++i) {
    const double* e = work + static_cast<std::size_t>(i) * p;
    for (int r = 0; r < p; ++r) {
      double s = 0.0;
      // The sum stops at r because L is zero above its diagonal. The deviates lie row by row in
      // work, while X is filled column-major.
      for (int k = 0; k <= r; ++k) s += e[k] * L[k * p + r];
      X[static_cast<std::size_t>(r) * m + i] = s;
    }
  }
}

double mc_mean(const double* x, int n, int stride) {
  if (n <= 0) return 0.0;
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += x[static_cast<std::size_t>(k) * stride];
  return s / n;
}

double mc_std(const double* x, int n, int stride) {
  if (n < 2) return 0.0;
  const double m = mc_mean(x, n, stride);
  double s = 0.0;
  for (int k = 0; k < n; ++k) {
    const double d = x[static_cast<std::size_t>(k) * stride] - m;
    s += d * d;
  }
  return std::sqrt(s / (n - 1));
}

double mc_batchse(const double* x, int n, int stride, int nb) {
  if (nb < 2) return 0.0;
  // At the smallest burn-in mcmcqet accepts, 10, there are 10 kept draws, so each of summarize's
  // 10 batches holds one draw.
  const int b = n / nb;
  if (b < 1) return 0.0;
  double s = 0.0, s2 = 0.0;
  for (int g = 0; g < nb; ++g) {
    const double m = mc_mean(x + static_cast<std::size_t>(g) * b * stride, b, stride);
    s += m;
    s2 += m * m;
  }
  // Rounding can push the difference slightly below zero when the batch means are nearly equal,
  // and the square root would then be NaN.
  const double var = std::max(0.0, (s2 - s * s / nb) / (nb - 1));
  return std::sqrt(var) / std::sqrt(double(nb));
}

post_stat summarize(const double* draws, int K) {
  return {mc_mean(draws, K, 1), mc_std(draws, K, 1), mc_batchse(draws, K, 1, 10)};
}

std::string draws_name(const std::string& listing) {
  // Trailing blanks go first because the cut below counts from the end: "run.out" followed by two
  // blanks would otherwise become "run.oupar".
  std::string s = listing;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.size() <= 3) return "par";
  return s.substr(0, s.size() - 3) + "par";
}

void printsample(int unit, mcmc_family fam, const double* slope, const double* icpt,
                 const double* guess, int K, int n) {
  const bool three = fam == mcmc_family::threepar, two = fam == mcmc_family::twopar;
  std::string line;
  for (int j = 1; j <= n; ++j) {
    if (three) line += "Gamma" + std::to_string(j) + '\t';
    line += "Beta" + std::to_string(j) + '\t';
    if (two || three) line += "Alpha" + std::to_string(j) + '\t';
  }
  uwrite(unit, line);
  for (int k = 0; k < K; ++k) {
    line.clear();
    for (int j = 0; j < n; ++j) {
      const std::size_t at = static_cast<std::size_t>(j) * K + k;
      // guess is read only for the three-parameter family, and slope only for two or three
      // parameters.
      if (three) line += fmt_F(guess[at], 8, 3) + '\t';
      line += fmt_F(icpt[at], 8, 3) + '\t';
      if (two || three) line += fmt_F(slope[at], 8, 3) + '\t';
    }
    uwrite(unit, line);
  }
}

}  // namespace vt
