#include "model/quadwalk.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/io.h"
#include "core/units.h"
#include "model/param.h"
#include "numeric/matrix.h"

namespace vt {

// ---------------------------------------------------------------- walks

void qwalk(int k, int* iq, int nd, int nq) {
  int m = k - 1;
  for (int d = nd; d >= 1; --d) {
    iq[d - 1] = m % nq + 1;
    m /= nq;
  }
}

int iqwalk(const int* iq, int nd, int nq) {
  int s = 0;
  for (int d = 1; d <= nd - 1; ++d) s = nq * (s + iq[d - 1] - 1);
  return iq[nd - 1] + s;
}

bool grid_fits(int nq, int nd) { return grid_points(nq, nd) <= INT32_MAX; }

void genaqx(const IrtModel& m, double* theta, const int* iq, const double* mu, const double* Lf) {
  const int D = m.D;
  for (int d = 1; d <= D; ++d) {
    double s = mu[d - 1];
    for (int e = 1; e <= d; ++e) s += m.xq(iq[e - 1]) * Lf[(e - 1) * D + (d - 1)];
    theta[d - 1] = s;
  }
}

// ---------------------------------------------------------------- correlated factors

namespace {

// exp(-(t' Rinv t - t't)/2) / sqrt(det R) over the first nd node indices.
double corr_ratio(const IrtModel& m, const irtcorr_rec& c, const int* iq, int nd) {
  double t[MAXDIM + 1];
  double q = 0.0, tt = 0.0;
  for (int i = 1; i <= nd; ++i) {
    t[i] = m.xq(iq[i - 1]);
    tt += t[i] * t[i];
  }
  for (int i = 1; i <= nd; ++i) {
    const int base = i * (i - 1) / 2;
    for (int j = 1; j < i; ++j) q += 2.0 * t[i] * t[j] * c.RINV(base + j);
    q += t[i] * t[i] * c.RINV(base + i);
  }
  return std::exp(-0.5 * (q - tt)) / std::sqrt(c.RDET);
}

}  // namespace

double mndf(const IrtModel& m, const irtcorr_rec& c, const int* iq) { return corr_ratio(m, c, iq, m.D); }

void setcorr(const IrtModel& m, const double* x, int nd, irtcorr_rec& c) {
  for (int i = 1; i <= nd; ++i)
    for (int j = 1; j <= i; ++j) {
      const int p = i * (i - 1) / 2 + j;
      c.RCORR(p) = m.val(m.corr_code(p), x);
      c.RINV(p) = c.RCORR(p);
    }
  double work[MAXDIM + 1];
  int ier = 0;
  // The pivot test only guards against a singular matrix; its status is not acted on.
  dpinv(nd, c.RINV.data(), work, 1.0e-12, c.RDET, ier, 0, "CORRM", listing_writer());
}

void ratio_grid_weights(const IrtModel& m, const irtcorr_rec& c, int nd, int nr, double* W) {
  int Q = 1;
  for (int d = 0; d < nd; ++d) Q *= m.NQ;
  int iq[MAXDIM + 1];
  double plain = 0.0, total = 0.0;
  for (int k = 1; k <= Q; ++k) {
    qwalk(k, iq, nd, m.NQ);
    double v = 1.0;
    for (int d = 0; d < nd; ++d) v *= m.wq(iq[d]);
    plain += v;
    if (nr > 0) v *= corr_ratio(m, c, iq, nr);
    total += v;
    W[k - 1] = v;
  }
  if (nr == 0 || !(total > 0.0) || !std::isfinite(total)) return;
  const double s = plain / total;
  for (int k = 0; k < Q; ++k) W[k] *= s;
}

// ---------------------------------------------------------------- Ramsay curve

bool rcdegree_ok(int b) { return b == 0 || b == 2 || b == 3; }
bool rcdegree_ok(const IrtModel& m) { return rcdegree_ok(m.bsord); }

void rcurve(const IrtModel& m, const double* x, int n, const double* theta, double* dens) {
  rcurve(m.bsord, m.nknot, m.knots.data(), x, n, theta, dens);
}

void rcurve_integral(int bsp, int K, const double* cf, int n, const double* theta, double* S) {
  double tmin = theta[0], tmax = theta[0];
  for (int i = 1; i < n; ++i) {
    tmin = std::min(tmin, theta[i]);
    tmax = std::max(tmax, theta[i]);
  }
  const double h = (tmax - tmin) / (K - 1);
  // Knots t(1..K+2) and coefficients c(1..K+2) with zero end coefficients.
  double t[54], c[54];
  t[1] = tmin - h;
  for (int j = 2; j <= K + 1; ++j) t[j] = tmin + (j - 2) * h;
  t[K + 2] = tmax + h;
  c[1] = 0.0;
  c[K + 2] = 0.0;
  for (int j = 2; j <= K + 1; ++j) c[j] = cf[j - 2];
  const double c16 = f32(1.0 / 6.0), c23 = f32(2.0 / 3.0);

  // Spline values s(i), integrated by the trapezoid rule into S(i).
  int l = 3;
  double sum = 0.0, sprev = 0.0;
  for (int i = 0; i < n; ++i) {
    while (t[l] < theta[i] && l < K + 1) ++l;
    const double u = (theta[i] - t[l - 1]) / h, u2 = u * u, u3 = u2 * u;
    double sv;
    if (bsp == 2) {
      sv = (u2 / 2 - u + 0.5) * c[l - 2] + (u - u2 + 0.5) * c[l - 1] + (u2 / 2) * c[l];
    } else {
      sv = (u2 / 2 - u3 / 6 - u / 2 + c16) * c[l - 2] + (u3 / 2 - u2 + c23) * c[l - 1] +
           (u / 2 + u2 / 2 - u3 / 2 + c16) * c[l] + (u3 / 6) * c[l + 1];
    }
    if (i > 0) sum += (theta[i] - theta[i - 1]) * (sprev + sv) * 0.5;
    sprev = sv;
    S[i] = sum;
  }
}

void rcurve(int bsp, int K, const int32_t* knots, const double* x, int n, const double* theta,
            double* dens) {
  if (bsp != 2 && bsp != 3) {
    draw("Error! BSP should be 2 or 3.");
    return;
  }
  double cf[52];
  for (int j = 1; j <= K; ++j) cf[j - 1] = x[knots[j - 1] - 1];
  // The integral goes straight into dens, then its exponential. The density
  // is normalised below, so the integral may be shifted by any constant: the
  // shift by its largest inner value keeps exp finite for coefficients far
  // from the data (an optimiser's trial step), where exp(S) / A would be
  // inf / inf. Within the range of exp the shift is left out, so the values
  // stay those of the plain exponential.
  rcurve_integral(bsp, K, cf, n, theta, dens);
  double top = -HUGE_VAL;
  for (int i = 1; i < n - 1; ++i) top = std::max(top, dens[i]);
  const double shift = std::isfinite(top) && std::fabs(top) > 600.0 ? top : 0.0;
  for (int i = 0; i < n; ++i) dens[i] = std::exp(dens[i] - shift);
  dens[0] = 0.0;
  dens[n - 1] = 0.0;
  double A = 0.0;
  for (int i = 0; i < n - 1; ++i) A += (theta[i + 1] - theta[i]) * (dens[i] + dens[i + 1]) * 0.5;
  for (int i = 0; i < n; ++i) dens[i] /= A;
}

void rcnorm(int n, const double* nodes, double* dens, double& mean, double& sd, double* z,
            double* zdens) {
  double lo = nodes[0], hi = nodes[0];
  for (int i = 1; i < n; ++i) {
    lo = std::min(lo, nodes[i]);
    hi = std::max(hi, nodes[i]);
  }
  const double h = (hi - lo) / (n - 1);
  double s1 = 0.0;
  for (int i = 0; i < n; ++i) s1 += nodes[i] * dens[i];
  mean = h * 0.5 * (2.0 * s1 - nodes[0] * dens[0] - nodes[n - 1] * dens[n - 1]);
  auto sq = [&](int i) {
    const double d = nodes[i] - mean;
    return dens[i] * d * d;
  };
  double s2 = 0.0;
  for (int i = 0; i < n; ++i) s2 += sq(i);
  sd = std::sqrt(h * 0.5 * (2.0 * s2 - sq(0) - sq(n - 1)));
  rcnorm_at(n, nodes, dens, mean, sd, z, zdens);
}

void rcnorm_at(int n, const double* nodes, double* dens, double mean, double sd, double* z, double* zdens) {
  double lo = nodes[0], hi = nodes[0];
  for (int i = 1; i < n; ++i) {
    lo = std::min(lo, nodes[i]);
    hi = std::max(hi, nodes[i]);
  }
  const double h = (hi - lo) / (n - 1);
  for (int i = 0; i < n; ++i) {
    z[i] = (nodes[i] - mean) / sd;
    zdens[i] = sd * dens[i];
  }
  // Linear interpolation of the standardised density back onto the nodes.
  const double hz = h / sd, tiny = f32(1.0e-6);
  int j = 1;  // 1-based search index, only grows
  for (int i = 0; i < n; ++i) {
    while (z[j - 1] < nodes[i] && j < n) ++j;
    double v;
    if (j == 1) v = 0.0;
    else if (j == n && nodes[i] > z[n - 1]) v = 0.0;
    else v = zdens[j - 2] + (nodes[i] - z[j - 2]) * (zdens[j - 1] - zdens[j - 2]) / hz;
    dens[i] = v < tiny ? 0.0 : v;
  }
}

void xdrcnorm(const IrtModel& md, double* x, double mean, double sd) {
  const int NI = md.NI, C = md.C, D = md.D, np = md.npar;
  const std::vector<double> x0(x, x + np);
  std::vector<char> done(static_cast<std::size_t>(np) + 1, 0);
  // Writes a new value for the free parameter of a code, once per parameter.
  auto put = [&](int code, double v) {
    if (code <= 0) return;
    const int m = md.mapped(code);
    if (m < 1 || m > np || done[static_cast<std::size_t>(m)]) return;
    done[static_cast<std::size_t>(m)] = 1;
    x[m - 1] = v;
  };
  auto old = [&](int code) { return md.val(code, x0.data()); };
  for (int i = 1; i <= NI; ++i) {
    const ItemKind T = md.item_type(i);
    const int K = md.item_ncat(i);
    const int ca = md.code(i, slot_a(1, C));
    const double a = old(ca);
    auto cb = [&](int h) { return md.code(i, slot_b(h, C)); };
    switch (response_of(T)) {
      case Response::binary:
        if (kind_info(T).slope != SlopeRule::free) break;
        put(cb(2), old(cb(2)) - mean * a);
        put(ca, sd * a);
        break;
      case Response::partial_credit:
        for (int h = 2; h <= K; ++h) put(cb(h), old(cb(h)) - (h - 1) * mean * a);
        put(ca, sd * a);
        break;
      case Response::graded:
        for (int h = 2; h <= K; ++h) put(cb(h), old(cb(h)) - mean * a);
        put(ca, sd * a);
        break;
      case Response::nominal:
        for (int h = 2; h <= K; ++h) {
          const int cs = md.code(i, slot_s(h, C, D));
          const double s = old(cs);
          put(cb(h), old(cb(h)) + mean * s);
          put(cs, sd * s);
        }
        break;
      // A 1P or Rasch slope (common or fixed), a rating-scale item and a kind
      // without a response function are left as they are.
      case Response::rating_scale:
      case Response::none:
        break;
    }
  }
}

void xdrcnorm_inverse(const IrtModel& md, double* x, double mean, double sd) {
  const int NI = md.NI, C = md.C, D = md.D, np = md.npar;
  const std::vector<double> x0(x, x + np);
  std::vector<char> done(static_cast<std::size_t>(np) + 1, 0);
  auto free_of = [&](int code) { return code > 0 && md.mapped(code) >= 1 && md.mapped(code) <= np; };
  auto put = [&](int code, double v) {
    if (!free_of(code)) return;
    const int m = md.mapped(code);
    if (done[static_cast<std::size_t>(m)]) return;
    done[static_cast<std::size_t>(m)] = 1;
    x[m - 1] = v;
  };
  auto old = [&](int code) { return md.val(code, x0.data()); };
  // A slope as it was before xdrcnorm scaled it (a fixed one was not scaled).
  auto unscaled = [&](int code) { return free_of(code) ? old(code) / sd : old(code); };
  for (int i = 1; i <= NI; ++i) {
    const ItemKind T = md.item_type(i);
    const int K = md.item_ncat(i);
    const int ca = md.code(i, slot_a(1, C));
    const double a = unscaled(ca);
    auto cb = [&](int h) { return md.code(i, slot_b(h, C)); };
    switch (response_of(T)) {
      case Response::binary:
        if (kind_info(T).slope != SlopeRule::free) break;
        put(cb(2), old(cb(2)) + mean * a);
        put(ca, a);
        break;
      case Response::partial_credit:
        for (int h = 2; h <= K; ++h) put(cb(h), old(cb(h)) + (h - 1) * mean * a);
        put(ca, a);
        break;
      case Response::graded:
        for (int h = 2; h <= K; ++h) put(cb(h), old(cb(h)) + mean * a);
        put(ca, a);
        break;
      case Response::nominal:
        for (int h = 2; h <= K; ++h) {
          const int cs = md.code(i, slot_s(h, C, D));
          const double s = unscaled(cs);
          put(cb(h), old(cb(h)) - mean * s);
          put(cs, s);
        }
        break;
      // A 1P or Rasch slope (common or fixed), a rating-scale item and a kind
      // without a response function are left as they are.
      case Response::rating_scale:
      case Response::none:
        break;
    }
  }
}

void rc_density_weights(const IrtModel& m, const double* dens, double* W) {
  // sqrt(2 pi) in single precision: the weights the estimation has always used.
  constexpr double SQ2PI = 2.5066282749176025;
  for (int k = 1; k <= m.NQ; ++k) {
    const double X = m.xq(k);
    W[k - 1] = SQ2PI * m.wq(k) * dens[k - 1] / std::exp(-0.5 * X * X);
  }
}

void rc_grid_weights(const IrtModel& m, const double* x, double* W) {
  rcurve(m, x, m.NQ, m.XQ.data(), W);
  rc_density_weights(m, W, W);
}

void rc_meansd(const IrtModel& m, const double* x, double& mean, double& sd) {
  const auto n = static_cast<std::size_t>(m.NQ);
  std::vector<double> dens(n), z(n), zdens(n);
  rcurve(m, x, m.NQ, m.XQ.data(), dens.data());
  rcnorm(m.NQ, m.XQ.data(), dens.data(), mean, sd, z.data(), zdens.data());
}

bool rc_moves_exactly(const IrtModel& m) { return m.nscov == 0; }

void rc_printed_scale(const IrtModel& m, const double* x, double& mean, double& sd) {
  mean = 0.0;
  sd = 1.0;
  if (m.bsord > 0 && rc_moves_exactly(m)) rc_meansd(m, x, mean, sd);
}

}  // namespace vt
