// Orthomax rotations by planar steps (Kaiser's pairwise varimax algorithm,
// generalised to the orthomax family) and direct oblimin rotations by pairwise
// shifts of one factor toward another, each step the root of a cubic (Jennrich
// and Sampson's direct oblimin; Clarkson and Jennrich's pairwise algorithm).
#include <cmath>
#include <cstdlib>

#include "core/io.h"
#include "factor/rotations.h"

namespace vt {

namespace {

// Loadings are stored by column and addressed from 1.
inline double& at(double* A, int nvar, int i, int j) { return A[long(j - 1) * nvar + (i - 1)]; }
inline double at(const double* A, int nvar, int i, int j) { return A[long(j - 1) * nvar + (i - 1)]; }

// Divides each row by its length; a zero row keeps its values and the length
// given by `zero_len`.
void normalize_rows(double* A, int nvar, int m, double* rowlen, double zero_len) {
  for (int i = 1; i <= nvar; ++i) {
    double h = 0.0;
    for (int j = 1; j <= m; ++j) h += at(A, nvar, i, j) * at(A, nvar, i, j);
    if (h == 0.0) {
      // The stored length cannot alter the result of restore_rows, because the row holds only
      // zeros.
      rowlen[i - 1] = zero_len;
      continue;
    }
    rowlen[i - 1] = std::sqrt(h);
    for (int j = 1; j <= m; ++j) at(A, nvar, i, j) /= rowlen[i - 1];
  }
}

void restore_rows(double* A, int nvar, int m, const double* rowlen) {
  for (int i = 1; i <= nvar; ++i)
    for (int j = 1; j <= m; ++j) at(A, nvar, i, j) *= rowlen[i - 1];
}

void history_header(int unit, std::string_view title, double gamma) {
  if (unit <= 0) return;
  wfmt(unit, "(/A,F10.4//' ITERATION   SIMPLICITY'/13X,'CRITERION')", title, gamma);
}

}  // namespace

double oblimin_criterion(const double* A, int nvar, int m, double gamma) {
  const double g = gamma / nvar;
  double h2 = 0.0, f4 = 0.0, tc = 0.0, c2 = 0.0;
  for (int i = 1; i <= nvar; ++i) {
    double h = 0.0;
    for (int j = 1; j <= m; ++j) {
      const double a2 = at(A, nvar, i, j) * at(A, nvar, i, j);
      h += a2;
      f4 += a2 * a2;
    }
    h2 += h * h;
  }
  for (int j = 1; j <= m; ++j) {
    double c = 0.0;
    for (int i = 1; i <= nvar; ++i) c += at(A, nvar, i, j) * at(A, nvar, i, j);
    tc += c;
    c2 += c * c;
  }
  // This is the sum over ordered pairs of different columns of sum(a_p^2 a_q^2) - g c_p c_q, with
  // c the column sums of squares. One row (1, 1) gives 4 - 2 = 2 for gamma 0, and 2 - (4 - 2) = 0
  // for gamma 1.
  return h2 - f4 - g * (tc * tc - c2);
}

// Each pass evaluates the criterion, stops if it has settled, and otherwise turns each pair of
// columns once. The column sums c are carried along through the turns, while h and f4 are formed
// anew in each pass.
void orthog(double* A, int nvar, int m, double gamma, float eps, int limit, bool normalize,
            double* h, double* c, double* f4, double* rowlen, int unit) {
  history_header(unit, " ORTHOGONAL ROTATION, GAMMA = ", gamma);
  if (normalize) normalize_rows(A, nvar, m, rowlen, 1.0);
  const double g = gamma / nvar;
  double total = 0.0;  // sum of the column sums of squares: fixed by an orthogonal rotation
  for (int j = 1; j <= m; ++j) {
    c[j - 1] = 0.0;
    for (int i = 1; i <= nvar; ++i) c[j - 1] += at(A, nvar, i, j) * at(A, nvar, i, j);
    total += c[j - 1];
  }
  // A start this large keeps the first pass from looking converged.
  double prev = 1.0e20;
  float tol = 0.0f;
  for (int pass = 1; pass <= limit + 1; ++pass) {
    // The criterion from the current loadings with the running column sums.
    double hh = 0.0, ff = 0.0, cc = 0.0;
    for (int j = 1; j <= m; ++j) {
      f4[j - 1] = 0.0;
      for (int i = 1; i <= nvar; ++i) {
        const double a2 = at(A, nvar, i, j) * at(A, nvar, i, j);
        f4[j - 1] += a2 * a2;
      }
      ff += f4[j - 1];
      cc += c[j - 1] * c[j - 1];
    }
    for (int i = 1; i <= nvar; ++i) {
      h[i - 1] = 0.0;
      for (int j = 1; j <= m; ++j) h[i - 1] += at(A, nvar, i, j) * at(A, nvar, i, j);
      hh += h[i - 1] * h[i - 1];
    }
    const double V = hh - ff - g * (total * total - cc);
    if (unit > 0) wfmt(unit, "(I6,F16.6)", pass - 1, V);
    // The tolerance is fixed by the criterion of the unrotated loadings: a value of 2.5 with eps
    // 1e-5 gives 2.5e-5 for all passes.
    if (pass == 1) tol = float(std::fabs(double(eps) * V));
    if (std::fabs(V - prev) <= double(tol)) break;
    prev = V;
    for (int j = 1; j <= m; ++j)
      for (int k = 1; k < j; ++k) {
        double sv = 0.0, svv = 0.0, suv = 0.0, suu = 0.0;
        for (int i = 1; i <= nvar; ++i) {
          const double ak = at(A, nvar, i, k), aj = at(A, nvar, i, j);
          const double u = ak * ak - aj * aj, v = ak * aj;
          sv += v;
          svv += v * v;
          suv += u * v;
          suu += u * u;
        }
        const double d = c[k - 1] - c[j - 1];
        const double P = (svv - g * sv * sv) - 0.25 * (suu - g * d * d);
        const double Q = suv - g * d * sv;
        double sn = 0.0, cs = 1.0;
        // When both are zero no angle improves the pair. The test matters because atan2 of two
        // negative zeros is -pi, which would turn the pair by 45 degrees for nothing.
        if (P != 0.0 || Q != 0.0) {
          // For column k = (1,1) and column j = (1,-1) with gamma 0, P = 2 and Q = 0 give a turn
          // of 45 degrees in size, after which each row loads on one column only.
          const double th = 0.25 * std::atan2(-Q, -P);
          sn = std::sin(th);
          cs = std::cos(th);
        }
        // A planar step that also reverses the sign of column k.
        for (int i = 1; i <= nvar; ++i) {
          const double aj = at(A, nvar, i, j), ak = at(A, nvar, i, k);
          at(A, nvar, i, j) = cs * aj + sn * ak;
          at(A, nvar, i, k) = sn * aj - cs * ak;
        }
        // The new sums follow from the old ones and the cross product sv, without another pass
        // over the rows; both old values are needed for both updates.
        const double cj = c[j - 1], ck = c[k - 1];
        c[j - 1] = 2.0 * sn * cs * sv + sn * sn * ck + cs * cs * cj;
        c[k - 1] = cs * cs * ck + sn * sn * cj - 2.0 * sn * cs * sv;
      }
  }
  if (normalize) restore_rows(A, nvar, m, rowlen);
}

// Moves column p along column q for each ordered pair and adjusts PHI in the same step, so that
// loadings and factors go on describing the same common part. Returns true when factors merged.
bool doblim(double* A, int nvar, int m, double gamma, float eps, int limit, bool normalize,
            double* PHI, double* h, double* rowlen, int unit) {
  if (unit > 0)
    wfmt(unit, "(/' DIRECT ',A5,'IMIN ROTATION, GAMMA = ',F10.4//' ITERATION   SIMPLICITY'/13X,'CRITERION')",
         gamma == 0.0 ? "QUART" : "  OBL", gamma);
  if (normalize) normalize_rows(A, nvar, m, rowlen, 0.0);
  const double g = gamma / nvar;
  auto phi = [&](int i, int j) -> double& { return PHI[long(j - 1) * m + (i - 1)]; };
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= m; ++i) phi(i, j) = i == j ? 1.0 : 0.0;
  constexpr int kMaxNewton = 100;  // the start beyond the outer stationary point settles in a few
  constexpr double kMerged = 0.9999;
  double prev = 1.0e30;
  bool collapsed = false;
  for (int pass = 1; pass <= limit + 1; ++pass) {
    for (int i = 1; i <= nvar; ++i) {
      h[i - 1] = 0.0;
      for (int j = 1; j <= m; ++j) h[i - 1] += at(A, nvar, i, j) * at(A, nvar, i, j);
    }
    const double V = oblimin_criterion(A, nvar, m, gamma);
    if (unit > 0) wfmt(unit, "(I6,F16.6)", pass - 1, V);
    // Unlike in orthog, the tolerance follows the current criterion, and the extra pass only
    // evaluates it without another sweep.
    if (std::fabs(V - prev) <= std::fabs(double(eps) * V) || pass == limit + 1) break;
    prev = V;
    for (int p = 1; p <= m; ++p)
      for (int q = 1; q <= m; ++q) {
        if (p == q) continue;
        double s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, sx = 0, sy = 0, sw = 0, sr = 0;
        for (int i = 1; i <= nvar; ++i) {
          const double ap = at(A, nvar, i, p), aq = at(A, nvar, i, q);
          // r is what the other factors contribute to the row, which is why h must be current for
          // each pair.
          const double x = aq * aq, y = ap * ap, w = ap * aq, r = h[i - 1] - x - y;
          s1 += w * x;
          s2 += y * x;
          s3 += x * x;
          s4 += r * x;
          s5 += r * w;
          sx += x;
          sy += y;
          sw += w;
          sr += r;
        }
        // The s sums become the cross products less their gamma part; sx, sy, sw and sr stay as
        // plain sums for this.
        s1 -= g * sw * sx;
        s2 -= g * sy * sx;
        s3 -= g * sx * sx;
        s4 -= g * sr * sx;
        s5 -= g * sr * sw;
        if (s3 == 0.0) continue;
        const double ph = phi(p, q);
        // With a_p - t a_q and s a_q as the new columns and s^2 = 1 + 2 ph t + t^2, the criterion
        // is a quartic in t. Its derivative, divided by its leading coefficient, is t^3 + c2 t^2 +
        // c1 t + c0.
        const double c2 = 1.5 * (ph - s1 / s3);
        const double c1 = 0.5 * (1.0 + (s2 + 2.0 * s4 - 4.0 * ph * s1) / s3);
        const double c0 = 0.5 * (ph * (s2 + s4) - s1 - s5) / s3;
        const double csum = std::fabs(c0) + std::fabs(c1) + std::fabs(c2);
        // With all coefficients zero the root is t = 0, and the pair needs no step.
        if (csum == 0.0) continue;
        auto cubic = [&](double t) { return ((t + c2) * t + c1) * t + c0; };
        const double tol = double(1.0e-5f) * (csum + 1.0);
        double t = double(0.001f);
        const double disc = c2 * c2 - 3.0 * c1;
        if (disc > 0.0) {
          // Giving the root the sign of c2 avoids cancellation in r1; r2 then follows from the
          // product r1 r2 = c1 / 3.
          const double del = std::copysign(std::sqrt(disc), c2);
          const double r1 = -(c2 + del) / 3.0, r2 = c1 / (3.0 * r1);
          const double lo = std::min(r1, r2), hi = std::max(r1, r2);
          // Newton starts outside the stationary point where the cubic is larger in size, and so
          // heads for the outer root on that side. For t^3 - 3t the points are -1 and 1 with
          // values 2 and -2; the tie starts at 2, near the root 1.732.
          t = std::fabs(cubic(lo)) <= std::fabs(cubic(hi)) ? hi + 1.0 : lo - 1.0;
        }
        for (int step = 0; step < kMaxNewton; ++step) {
          const double val = cubic(t);
          t -= val / (c1 + t * (2.0 * c2 + 3.0 * t));
          if (!(std::fabs(val) > tol)) break;  // small, or not a number
        }
        // s is the length of factor q after t times factor p is added to it: ph = 0 and t = 0.75
        // give 1.25. Dividing the factor by s is balanced by multiplying its loadings.
        const double s = std::sqrt(1.0 + t * (t + 2.0 * ph));
        for (int i = 1; i <= nvar; ++i) {
          // Column p goes first because it needs the old value of column q.
          at(A, nvar, i, p) -= t * at(A, nvar, i, q);
          at(A, nvar, i, q) *= s;
          double hi = 0.0;
          for (int j = 1; j <= m; ++j) hi += at(A, nvar, i, j) * at(A, nvar, i, j);
          h[i - 1] = hi;
        }
        for (int l = 1; l <= m; ++l) {
          phi(l, q) = (phi(l, q) + t * phi(l, p)) / s;
          phi(q, l) = phi(l, q);
        }
        // The loop also passes l = q and leaves a meaningless diagonal value there, so the 1 is
        // put back.
        phi(q, q) = 1.0;
      }
    // With a positive gamma the criterion may have no lower bound: factors
    // then merge (their correlation goes to 1) and the loadings grow without
    // limit. Further sweeps would only overflow, so the rotation stops.
    for (int p = 1; p <= m && !collapsed; ++p)
      for (int q = 1; q < p; ++q)
        if (!(std::fabs(phi(p, q)) < kMerged)) collapsed = true;
    // The loadings and PHI stay as the last sweep left them, and the row lengths are still
    // restored below. The test above is written so that a correlation that is not a number also
    // counts as merged.
    if (collapsed) {
      if (unit > 0)
        wfmt(unit, "(/' *** WARNING *** FACTORS MERGE (A FACTOR CORRELATION REACHES 1) AFTER'/"
                   "' ITERATION',I4,': WITH THIS GAMMA THE CRITERION HAS NO MINIMUM FOR THESE'/"
                   "' LOADINGS. THE ROTATION STOPS THERE.')",
             pass);
      break;
    }
  }
  if (normalize) restore_rows(A, nvar, m, rowlen);
  return collapsed;
}

}  // namespace vt
