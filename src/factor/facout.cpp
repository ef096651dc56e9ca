// The unrotated solution on the listing, the labelled loading matrix, the
// reflection of factors and the IRT slopes as normal-ogive loadings.
#include "factor/facout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"

namespace vt {

// Labels lie in fixed records of 32 characters, and order holds 1-based record numbers, so an
// order value of 3 reads from offset 64. The view points into the caller's storage and may end in
// padding.
std::string_view fac_label(const char* labels, const int32_t* order, int i) {
  return std::string_view(labels + 32L * (order[i - 1] - 1), 8);
}

void facsign(int n, int m, double* V, double* PHI, double* B) {
  for (int j = 1; j <= m; ++j) {
    double* col = V + static_cast<long>(j - 1) * n;
    double d = 0.0;
    // Keeps the signed value of the largest magnitude. The strict comparison lets the first of two
    // equal magnitudes decide the sign, and a column of zeros leaves d at 0, so it is not
    // reflected.
    for (int i = 0; i < n; ++i)
      if (std::fabs(col[i]) > std::fabs(d)) d = col[i];
    if (!(d < 0.0)) continue;
    for (int i = 0; i < n; ++i) col[i] = -col[i];
    if (PHI)
      for (int k = 1; k <= m; ++k) {
        // A factor's correlation with itself has no sign to change.
        if (k == j) continue;
        // Both mirror elements change together, which keeps PHI symmetric. If factors j and k are
        // both reflected, their correlation is negated twice and returns to its old sign.
        PHI[static_cast<long>(k - 1) * m + (j - 1)] = -PHI[static_cast<long>(k - 1) * m + (j - 1)];
        PHI[static_cast<long>(j - 1) * m + (k - 1)] = -PHI[static_cast<long>(j - 1) * m + (k - 1)];
      }
    if (B)
      for (int k = 1; k <= n; ++k) B[static_cast<long>(k - 1) * m + (j - 1)] = -B[static_cast<long>(k - 1) * m + (j - 1)];
  }
}

void facmat(const double* V, const double* VP, const char* labels, int n, int m, const int32_t* order) {
  lst("(/15X,'FACTOR')");
  lst("(10X,8I8)", implied(1, m, [](int j) { return j; }));
  lst_text("");
  std::vector<double> row(static_cast<std::size_t>(m));
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= m; ++j) row[std::size_t(j - 1)] = V[static_cast<long>(j - 1) * n + (i - 1)];
    // Rows with more than 8 factors continue on further lines; the colon ends the format once the
    // values run out.
    lst("(1X,I3,1X,A8,8F8.3:/(13X,8F8.3))", i, fac_label(labels, order, i), row);
  }
  lst("(/8X,'VP',3X,8F8.3:/(13X,8F8.3))", std::vector<double>(VP, VP + m));
}

void facout(double* E, double* V, int n, int m, double* P, const char* labels, const int32_t* order,
            double vcount, double* C, int iterations, bool converged, fac_settings& set) {
  const fac_method method = set.method;
  const bool pc = method == fac_method::pc;
  if (!converged) lst("(/' COMMUNALITIES FAILED TO CONVERGE')");
  lst("(/' COMMUNALITIES OBTAINED FROM',I3,' FACTORS',' AFTER',I5,' ITERATIONS.'/1X,61('-')//"
      "' THE COMMUNALITY OF A VARIABLE IS ITS SQUARED MULTIPLE'/' CORRELATION WITH THE FACTORS.'/)",
      m, iterations);
  double cmax = 0.0;
  for (int i = 1; i <= n; ++i) {
    double c = 0.0;
    for (int j = 1; j <= m; ++j) c += V[static_cast<long>(j - 1) * n + (i - 1)] * V[static_cast<long>(j - 1) * n + (i - 1)];
    C[i - 1] = c;
    cmax = std::max(cmax, c);
    lst("(1X,I5,1X,A8,F10.4)", i, fac_label(labels, order, i), c);
  }
  if (cmax > f32(1.00001)) lst("(/' *** WARNING *** A COMMUNALITY EXCEEDS ONE.'/)");
  for (int j = 1; j <= m; ++j) {
    double vp = 0.0;
    for (int i = 0; i < n; ++i) vp += V[static_cast<long>(j - 1) * n + i] * V[static_cast<long>(j - 1) * n + i];
    // Only the first m entries are overwritten. The rest of E still holds the eigenvalues, which
    // the totals and the table below read.
    E[j - 1] = vp;
  }
  // Sums of squares do not depend on sign, so C and E stay valid after the reflection.
  facsign(n, m, V, nullptr, nullptr);
  double tf = 0.0, td = 0.0;
  for (int j = 0; j < m; ++j) tf += E[j];
  // Stops at the first negative entry, so it gives the sum of the positive eigenvalues only if no
  // positive one follows a negative one. Entries 2.5, 1.0, 0.8, -0.3 give 4.3.
  for (int i = 0; i < n && !(E[i] < 0.0); ++i) td += E[i];
  const int rows = pc || method == fac_method::ls ? n : m;
  // When only the m factors are listed, the data-space total is the number of variables with
  // variance. With vcount 10 and factors of 3 and 2, the data-space column reads 0.3, 0.5 and the
  // factor-space column 0.6, 1.0.
  if (rows < n) td = vcount;
  if (pc)
    lst("(/' FACTOR  VARIANCE    CUMULATIVE PROPORTION OF VARIANCE   MAXIMUM'/9X,"
        "'EXPLAINED    IN DATA SPACE   IN FACTOR SPACE     ALPHA'/"
        "' ------  ---------   ---------------------------------   ------')");
  else
    lst("(/' FACTOR  VARIANCE    CUMULATIVE PROPORTION OF VARIANCE'/9X,"
        "'EXPLAINED    IN DATA SPACE   IN FACTOR SPACE'/"
        "' ------  ---------   ---------------------------------')");
  double s = 0.0;
  bool negative = false;
  for (int i = 1; i <= n; ++i) {
    s += E[i - 1];
    P[i - 1] = s / td;
    const double q = s / tf;
    if (E[i - 1] < 0.0) negative = true;
    // The skip comes after P is stored, so all n cumulative proportions are filled even when just
    // m rows are printed.
    if (i > rows) continue;
    if (pc && i == 1 && n > 1) {
      // Coefficient alpha of the first component (undefined for one variable).
      const double alpha = (E[0] - 1.0) * n / (E[0] * (n - 1));
      // With n = 10 and a first eigenvalue of 4, alpha is 3 * 10 / (4 * 9) = 0.8333.
      lst("(I5,F11.4,2F16.4,F15.4)", i, E[0], P[0], q, alpha);
    } else if (i > m && negative) {
      // After a negative value the running sum starts to fall, so the cumulative proportion is
      // left blank from there on.
      lst("(I5,F11.4)", i, E[i - 1]);
    } else if (i > m) {
      // Past factor m there is no factor-space proportion, because tf covers the first m entries
      // alone.
      lst("(I5,F11.4,F16.4)", i, E[i - 1], P[i - 1]);
    } else {
      lst("(I5,F11.4,2F16.4)", i, E[i - 1], P[i - 1], q);
    }
  }
  if (pc) lst("(/' THE VARIANCE EXPLAINED BY EACH FACTOR IS THE EIGENVALUE FOR THAT FACTOR.')");
  lst("(/' TOTAL VARIANCE IS DEFINED AS THE SUM OF THE POSITIVE EIGENVALUES OF THE'/' CORRELATION MATRIX.')");
  // Tests the last entry, with a margin so that a tiny negative value does not bring up the
  // message.
  if (E[n - 1] <= -f32(0.0005))
    lst("(/' NEGATIVE VALUES FOR VARIANCE EXPLAINED INDICATE THE DEGREE'/"
        "' TO WHICH THE COMMUNALITIES HAVE BEEN UNDERESTIMATED.'/"
        "' LARGE NEGATIVE VALUES FOR VARIANCE EXPLAINED INDICATE THAT'/"
        "' THE COVARIANCE OR CORRELATION MATRIX IS POORLY ESTIMATED.')");
  lst("(/' UNROTATED FACTOR LOADINGS (PATTERN)'/1X,35('-'))");
  switch (method) {
    case fac_method::lj: lst("(' FOR LITTLE JIFFY')"); break;
    case fac_method::pc: lst("(' FOR PRINCIPAL COMPONENTS')"); break;
    case fac_method::ml: lst("(' FOR MAXIMUM LIKELIHOOD')"); break;
    case fac_method::ls: lst("(' FOR LEAST SQUARES')"); break;
    default: break;
  }
  // E serves as the VP line here, since its first m entries are now the column sums of squares.
  facmat(V, E, labels, n, m, order);
  lst("(/' THE VP IS THE VARIANCE EXPLAINED BY THE FACTOR.'/' IT IS COMPUTED AS THE SUM OF SQUARES FOR THE'/"
      "' ELEMENTS OF THE FACTOR''S COLUMN IN THE FACTOR'/' LOADING MATRIX.')");
  if (m < 3 && (set.rotation == Rotation::oblique_bifactor || set.rotation == Rotation::orthogonal_bifactor)) {
    lst("(/' *** NOTE *** BIFACTOR ROTATION REQUIRES 3 OR MORE FACTORS.'/14X,'DEFAULT ROTATION SUBSTITUTED.')");
    // The substitute stays within the same family, oblique or orthogonal, and is written to the
    // caller's settings so that later steps see it.
    set.rotation = set.rotation == Rotation::oblique_bifactor ? Rotation::direct_oblimin : Rotation::varimax;
  }
}

void movfac(const double* X, const int32_t* codes, const double* fixed, int n, int m, double* V,
            const int32_t* order, const char* labels) {
  auto heading = [&](const char* title) {
    lst("(/A/15X,'FACTOR')", title);
    lst("(13X,10I8)", implied(1, m, [](int j) { return j; }));
  };
  std::vector<double> row(static_cast<std::size_t>(m));
  auto rows = [&] {
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= m; ++j) row[std::size_t(j - 1)] = V[static_cast<long>(j - 1) * n + (i - 1)];
      lst("(I4,1X,A8,10F8.3:/(13X,10F8.3))", order[i - 1], fac_label(labels, order, i), row);
    }
  };
  heading(" ITEM DISCRIMINATION PARAMETERS");
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) {
      // Code 5 reads X[4], -1 means a slope fixed at one, -2 reads fixed[0] and -3 reads fixed[1].
      // Code 0 leaves the slope at zero.
      const int32_t c = codes[static_cast<long>(j - 1) * n + (i - 1)];
      double v = 0.0;
      if (c > 0) v = X[c - 1];
      else if (c == -1) v = 1.0;
      else if (c <= -2) v = fixed[-c - 2];
      V[static_cast<long>(j - 1) * n + (i - 1)] = v;
    }
  rows();
  heading(" UNROTATED FACTOR LOADINGS");
  // Logistic slopes are divided by 1.7; Monte-Carlo EM hands back normal-ogive
  // slopes, which need no such step, and so does a marginal maximum likelihood
  // fit on the normal metric (metric constant 1.7).
  const EstimationMethod em = choice_of<EstimationMethod>(irtspe.IESTMT);
  // The metric constant is compared for exact equality, so a value merely close to 1.7 is treated
  // as logistic.
  const bool normal = em == EstimationMethod::mcem || (em == EstimationMethod::mml && irtpat.DCONST == f32(1.7));
  const double D = normal ? 1.0 : f32(1.7);
  for (int i = 1; i <= n; ++i) {
    double s = 0.0;
    for (int j = 1; j <= m; ++j) {
      const double t = V[static_cast<long>(j - 1) * n + (i - 1)] / D;
      s += t * t;
    }
    // Combines the change of metric and the normalisation in one divisor. A single logistic slope
    // of 1.7 gives t = 1 and s = 1, so f is 1.7 * 1.4142 and the loading 0.7071. The sum s must be
    // complete before the row is overwritten, because V holds the slopes until then.
    const double f = D * std::sqrt(1.0 + s);
    for (int j = 1; j <= m; ++j) V[static_cast<long>(j - 1) * n + (i - 1)] /= f;
  }
  rows();
}

}  // namespace vt
