// The trait densities that start a Ramsay curve's further runs (rc_densities.h).
#include "mml/rc_densities.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mml/em_shared.h"
#include "model/quadwalk.h"

namespace vt {
namespace {

// Solves the n x n system A z = b (row-major A) by Gaussian elimination with
// partial pivoting; false when a pivot vanishes.
bool solve_small(std::vector<double> A, std::vector<double>& b, int n) {
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(A[i * n + k]) > std::fabs(A[p * n + k])) p = i;
    if (!(std::fabs(A[p * n + k]) > 1e-300)) return false;
    if (p != k) {
      for (int j = 0; j < n; ++j) std::swap(A[k * n + j], A[p * n + j]);
      std::swap(b[k], b[p]);
    }
    for (int i = k + 1; i < n; ++i) {
      const double r = A[i * n + k] / A[k * n + k];
      for (int j = k; j < n; ++j) A[i * n + j] -= r * A[k * n + j];
      b[i] -= r * b[k];
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    double v = b[k];
    for (int j = k + 1; j < n; ++j) v -= A[k * n + j] * b[j];
    b[k] = v / A[k * n + k];
  }
  return true;
}

}  // namespace

std::vector<double> rc_coefficients_for(const IrtModel& m, const std::vector<double>& target) {
  const int K = m.nknot, n = m.NQ;
  if (m.bsord <= 0 || K <= 0 || n < 3 || static_cast<int>(target.size()) < n) return {};
  // The log of the unnormalised density is linear in the coefficients (the
  // integral of the spline): its columns, then least squares of the target's
  // log at the inner nodes on them and a constant (the normalisation).
  std::vector<std::vector<double>> col(static_cast<std::size_t>(K), std::vector<double>(static_cast<std::size_t>(n)));
  std::vector<double> unit(static_cast<std::size_t>(K), 0.0);
  for (int j = 0; j < K; ++j) {
    std::fill(unit.begin(), unit.end(), 0.0);
    unit[static_cast<std::size_t>(j)] = 1.0;
    rcurve_integral(m.bsord, K, unit.data(), n, m.XQ.data(), col[static_cast<std::size_t>(j)].data());
  }
  const int q = K + 1;
  std::vector<double> A(static_cast<std::size_t>(q * q), 0.0), b(static_cast<std::size_t>(q), 0.0);
  std::vector<double> row(static_cast<std::size_t>(q));
  for (int i = 1; i < n - 1; ++i) {
    const double t = target[static_cast<std::size_t>(i)];
    if (!(t > 0.0)) return {};
    for (int j = 0; j < K; ++j) row[static_cast<std::size_t>(j)] = col[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
    row[static_cast<std::size_t>(K)] = 1.0;
    for (int r = 0; r < q; ++r) {
      for (int c = 0; c < q; ++c) A[static_cast<std::size_t>(r * q + c)] += row[static_cast<std::size_t>(r)] * row[static_cast<std::size_t>(c)];
      b[static_cast<std::size_t>(r)] += row[static_cast<std::size_t>(r)] * std::log(t);
    }
  }
  if (!solve_small(A, b, q)) return {};
  b.resize(static_cast<std::size_t>(K));
  return b;
}

std::vector<std::vector<double>> rc_skewed_densities(const IrtModel& m) {
  constexpr double NARROW = 0.6, WIDE = 1.4;
  std::vector<std::vector<double>> out;
  for (const double left : {NARROW, WIDE}) {
    const double right = NARROW + WIDE - left;
    std::vector<double> d(static_cast<std::size_t>(m.NQ));
    for (int k = 0; k < m.NQ; ++k) {
      const double x = m.XQ[static_cast<std::size_t>(k)], z = x / (x < 0.0 ? left : right);
      d[static_cast<std::size_t>(k)] = std::exp(-0.5 * z * z);
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<double> rc_eap_density(const IrtModel& normal, const double* xn, const iymat& IY) {
  const int n = normal.NQ, NI = normal.NI;
  if (n < 3 || IY.rows < 1) return {};
  // The posterior of every pattern over the nodes under the normal fit.
  pcache P;
  makefarray(normal, xn, P);
  em_patterns pat;
  pat.build(normal, IY, NI, P.ncat, P.npt);
  std::vector<double> v(static_cast<std::size_t>(pat.np) * n), logS(static_cast<std::size_t>(pat.np)), work;
  em_rows(pat, P, NI, normal.WQ.data(), work, v.data(), static_cast<std::size_t>(n), logS.data());
  std::vector<double> eap(static_cast<std::size_t>(pat.np));
  double N = 0.0, mean = 0.0;
  for (int p = 0; p < pat.np; ++p) {
    double e = 0.0;
    for (int k = 0; k < n; ++k) e += normal.WQ[static_cast<std::size_t>(k)] * v[static_cast<std::size_t>(p) * n + k] * normal.XQ[static_cast<std::size_t>(k)];
    eap[static_cast<std::size_t>(p)] = e;
    N += pat.freq[static_cast<std::size_t>(p)];
    mean += pat.freq[static_cast<std::size_t>(p)] * e;
  }
  if (!(N > 0.0)) return {};
  mean /= N;
  double var = 0.0;
  for (int p = 0; p < pat.np; ++p) var += pat.freq[static_cast<std::size_t>(p)] * std::pow(eap[static_cast<std::size_t>(p)] - mean, 2);
  const double sd = std::sqrt(var / N);
  if (!(sd > 0.0)) return {};
  // The kernel density of the standardised estimates (normal reference
  // bandwidth for a unit s.d.), then 1 part in 100 of the normal density.
  constexpr double TAIL = 0.01;
  const double bw = 1.06 * std::pow(N, -0.2);
  std::vector<double> dens(static_cast<std::size_t>(n), 0.0);
  for (int k = 0; k < n; ++k) {
    const double t = normal.XQ[static_cast<std::size_t>(k)];
    double d = 0.0;
    for (int p = 0; p < pat.np; ++p) {
      const double u = (t - (eap[static_cast<std::size_t>(p)] - mean) / sd) / bw;
      d += pat.freq[static_cast<std::size_t>(p)] * std::exp(-0.5 * u * u);
    }
    dens[static_cast<std::size_t>(k)] = (1.0 - TAIL) * d / (N * bw * 2.5066282749176025) +
                                        TAIL * std::exp(-0.5 * t * t) / 2.5066282749176025;
  }
  return dens;
}

}  // namespace vt
