// Exploratory factor analysis: the entry, the extraction driver, the squared
// multiple correlations and the eigenvalue histogram.
//
// Principal components: loadings are the eigenvectors scaled by the square roots
// of their eigenvalues. Least squares: principal axes with the diagonal replaced
// by the squared multiple correlations, then iterated communalities. Little
// Jiffy: Harris image analysis (the eigenvectors of D^-1 R D^-1, D^2 = 1 - SMC)
// with Kaiser's scaling of the image eigenvalues (h - 1)^2 / h.
#include "factor/facsub.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/io.h"
#include "core/records.h"
#include "factor/efac.h"
#include "factor/facml.h"
#include "factor/facout.h"
#include "numeric/decomp.h"
#include "numeric/matrix.h"

namespace vt {

namespace {

// Length of a packed lower triangle, diagonal included: n = 3 gives 6. Taking long long keeps the
// product from overflowing int when n is large.
long long packed(long long n) { return n * (n + 1) / 2; }

// Doubles of the fixed carve: u, w, V (n x 2n, room for the EF solution), r4,
// r5, H, W, E, C, r10, Z, r12, S.
long long carve_doubles(long long n) {
  // The last term is a triangle of order n + 1, one row more than W has. For n = 2 the sum is 4 +
  // 8 + 6 + 3 + 8 + 4 + 2 + 6 = 41 doubles, which facsub_extraction_words turns into 2 * 41 + 2 =
  // 84 words.
  return 2 * n + 2 * n * n + 3 * n + packed(n) + 4 * n + n * n + n + (n + 1) * (n + 2) / 2;
}

void eigen_failure(int f) {
  lst("(/' *** ERROR   *** UNABLE TO DETERMINE',I5,'-TH EIGENVALUE'/16X,' AFTER 30 ITERATIONS.      ')", f);
}

void singular_message(fac_method method) {
  if (method == fac_method::ml)
    lst("('  *** ERROR ***  MAXIMUM LIKELIHOOD FACTOR ANALYSIS MAY'/17X,"
        "'NOT BE USED WHEN CORRELATION MATRIX IS SINGULAR.'/)");
  else
    lst("('  *** ERROR ***  KAISERS LITTLE JIFFY MAY'/17X,"
        "'NOT BE USED WHEN CORRELATION MATRIX IS SINGULAR.'/)");
}

// Method and rotation resolution: Little Jiffy goes with the orthoblique
// rotation and nothing else.
void resolve_method(fac_settings& set) {
  if (set.method == fac_method::none) {
    // With no method given, the rotation decides: orthoblique selects Little Jiffy, anything else
    // principal components. No note is printed for this default.
    set.method = set.rotation == Rotation::orthoblique ? fac_method::lj : fac_method::pc;
  } else if (set.method == fac_method::lj && set.rotation != Rotation::none &&
             set.rotation != Rotation::orthoblique) {
    // Where method and rotation conflict, the Little Jiffy method wins over a different rotation.
    // Little Jiffy without a rotation is left as it is.
    set.rotation = Rotation::orthoblique;
    lst("(/' *** NOTE *** LITTLE JIFFY FACTOR METHOD FORCES ORTHOBLIQUE ROTATION.')");
  } else if (set.method != fac_method::lj && set.rotation == Rotation::orthoblique) {
    set.method = fac_method::lj;
    lst("(/' *** NOTE *** ORTHOBLIQUE ROTATION FORCES LITTLE JIFFY FACTOR METHOD.')");
  }
}

}  // namespace

// Everything starts at zero, which matters for u and w: facalc fills them in the Little Jiffy
// branch alone, so other methods hand zeros on to the rotation.
fac_arrays::fac_arrays(int n_) : n(n_) {
  const auto N = static_cast<std::size_t>(n_);
  u.assign(N, 0.0);
  w.assign(N, 0.0);
  V.assign(2 * N * N, 0.0);
  r4.assign(N, 0.0);
  r5.assign(N, 0.0);
  H.assign(N, 0.0);
  W.assign(N * (N + 1) / 2, 0.0);
  E.assign(N, 0.0);
  C.assign(N, 0.0);
  r10.assign(N, 0.0);
  Z.assign(N * N, 0.0);
  r12.assign(N, 0.0);
  S.assign((N + 1) * (N + 2) / 2, 0.0);
  flags.assign(N, 0);
}

long long facsub_extraction_words(int n) { return 2 * carve_doubles(n) + n; }

long long facsub_rotation_words(int n, int m) {
  // Widening before the products avoids int overflow. For n = 10 and m = 2 the count is 2 * (140 +
  // 20 + 36 + 20) = 432 words.
  const long long N = n, M = m;
  // V, two n x m, two vectors of n, nine m x m, four n x m, and the two scale
  // vectors (before V after an extraction, behind the matrices otherwise).
  return 2 * (7 * N * M + 2 * N + 9 * M * M + 2 * N);
}

long long facsub_ef_doubles(int n, int m) { return efac_doubles(n, m); }

void histeig(const double* E, int n) {
  lst("(/'   EIGENVALUE     HISTOGRAM'/)");
  // E must be in descending order, so that E[0] is the longest bar. If it is not positive, a scale
  // of 1 avoids dividing by zero or flipping signs.
  const double scale = E[0] > 0.0 ? E[0] : 1.0;
  for (int i = 1; i <= n; ++i) {
    // The 0.5 rounds to the nearest star and 60 caps the line. With a largest eigenvalue of 3, a
    // value of 0.6 gives 0.5 + 12 = 12.5, hence 12 stars. Values below 1/120 of the largest get no
    // star, nor do negative ones.
    const double b = std::min(60.0, 0.5 + 60.0 * E[i - 1] / scale);
    const int bar = b >= 1.0 ? static_cast<int>(b) : 0;
    // The first value without a star ends the histogram, and it and all that follow are listed as
    // numbers. This too relies on the descending order.
    if (bar < 1) {
      lst("(/' REMAINING EIGENVALUES ARE TOO SMALL TO APPEAR.  THEY ARE--')");
      lst("(1X,6E13.6)", std::vector<double>(E + i - 1, E + n));
      break;
    }
    lst("(1X,I3,E13.6,1X,A)", i, E[i - 1], std::string(static_cast<std::size_t>(bar), '*'));
  }
  if (E[n - 1] > 0.0) lst("(/' CONDITION NUMBER =',E13.4)", E[0] / E[n - 1]);
}

// On entry W must hold the matrix built from R. It is inverted in place, the SMCs are read off the
// diagonal of the inverse, and W is rebuilt from R before a successful return.
bool facprp(const double* R, int n, fac_settings& set, fac_arrays& a, const char* labels,
            const int32_t* order, double& vcount) {
  const long long T = packed(n);
  auto Wd = [&](int i) -> double& { return a.W[static_cast<std::size_t>(idsymm(i, i) - 1)]; };
  vcount = 0.0;
  // The count has to come before invsym, which overwrites the diagonal it looks at.
  for (int i = 1; i <= n; ++i)
    if (Wd(i) != 0.0) vcount += 1.0;
  double logdet = 0.0, det = 0.0;
  int status = 0;
  invsym(n, a.W.data(), a.flags.data(), a.C.data(), a.r10.data(), set.tol, -1, "CORRMAT_", logdet, det,
         status, listing_writer());
  // For maximum likelihood this copy of the inverse survives: facalc does not save W over S for
  // that method, and later copies S back into W as the input of facml. It is taken before the
  // flagged rows are cleared below.
  if (set.method == fac_method::ml || set.method == fac_method::ef)
    std::copy(a.W.begin(), a.W.begin() + T, a.S.begin());
  int q = n;
  for (int i = 1; i <= n; ++i) {
    // A non-zero flag marks a variable dropped from the inversion. Clearing its row and column
    // gives the generalized inverse, and each such variable lowers the rank q by one.
    if (a.flags[static_cast<std::size_t>(i - 1)] == 0) continue;
    --q;
    for (int j = 1; j <= n; ++j) a.W[static_cast<std::size_t>(idsymm(i, j) - 1)] = 0.0;
  }
  if (q < n) lst("(/' CORRELATION MATRIX IS SINGULAR.  RANK =',I5,'.  A GENERALIZED INVERSE IS COMPUTED.')", q);
  for (int i = 1; i <= n; ++i) {
    const double d = Wd(i);
    // The SMC is 1 - 1/d, with d the diagonal element of the inverse. Two variables correlated 0.6
    // have d = 1 / 0.64 = 1.5625 and an SMC of 0.36. Negative results become 0; a dropped variable
    // has d = 0 and gets 1.
    a.H[static_cast<std::size_t>(i - 1)] = d > 0.0 ? std::max(1.0 - 1.0 / d, 0.0) : 1.0;
  }
  if (set.print) {
    lst("(/' SQUARED MULTIPLE CORRELATIONS (SMC) OF'/' EACH VARIABLE WITH ALL OTHER VARIABLES'/1X,38('-')/)");
    for (int i = 1; i <= n; ++i) lst("(I4,A8,F10.5)", i, fac_label(labels, order, i), a.H[std::size_t(i - 1)]);
  }
  // Status 2 is reported but does not stop the method by itself.
  if (status == 2) lst("(/' MATRIX TO BE FACTORED IS NOT POSITIVE SEMI-DEFINITE.')");
  if (q < n) {
    lst("(' SINCE THE CORRELATION MATRIX IS SINGULAR, YOU MAY WANT TO'/"
        "' REPEAT THE ANALYSIS ELIMINATING THE FOLLOWING VARIABLES.'/)");
    for (int i = 1; i <= n; ++i)
      if (a.flags[static_cast<std::size_t>(i - 1)] != 0) lst("(I5,5X,A8)", i, fac_label(labels, order, i));
    // Only these two methods give up on a singular matrix. The others go on after the advice about
    // which variables to leave out.
    if (set.method == fac_method::ml || set.method == fac_method::lj) {
      singular_message(set.method);
      return false;
    }
  }
  // W still holds the inverse here, while the caller goes on to factor the correlation matrix.
  covcor(a.W.data(), n, a.flags.data(), R);
  return true;
}

// Each method makes one pass through the main loop except least squares, which repeats it until
// its communalities settle. Failures return with ok false and add to set.errors; a shortage of EF
// space sets ef_needed and counts no error.
fac_outcome facalc(const double* R, int n, fac_settings& set, fac_arrays& a, const char* labels,
                   const int32_t* order, long long available_doubles) {
  fac_outcome out;
  if (set.print) resolve_method(set);
  const fac_method method = set.method;
  const int unit = method == fac_method::ef ? -listing_unit() : listing_unit();
  covcor(a.W.data(), n, a.flags.data(), R);
  double vcount = 0.0;
  if (!facprp(R, n, set, a, labels, order, vcount)) {
    ++set.errors;
    return out;
  }
  // A requested number of factors outside 1 to n - 1 means no limit other than n.
  const int limit = set.nfactr > 0 && set.nfactr < n ? set.nfactr : n;
  // Little Jiffy and maximum likelihood need just the eigenvalues from the first decomposition,
  // for the histogram and the factor count. Their loadings come from a later step.
  const int matz = method == fac_method::lj || method == fac_method::ml ? 0 : 1;
  const auto T = static_cast<std::size_t>(packed(n));
  const auto N = static_cast<std::size_t>(n);
  auto Vij = [&](int i, int j) -> double& { return a.V[static_cast<std::size_t>(j - 1) * N + (i - 1)]; };
  auto Wij = [&](int i, int j) -> double& { return a.W[static_cast<std::size_t>(idsymm(i, j) - 1)]; };
  // A communality is the sum of a variable's squared loadings on the first m factors. It must be
  // recomputed whenever V changes, because facout receives C.
  auto communalities = [&](int m) {
    for (int i = 1; i <= n; ++i) {
      double c = 0.0;
      for (int j = 1; j <= m; ++j) c += Vij(i, j) * Vij(i, j);
      a.C[std::size_t(i - 1)] = c;
    }
  };
  int m = 0;
  for (int k = 1;; ++k) {
    // H holds the SMCs in the first pass and the communalities of the previous pass after that.
    if (method == fac_method::ls)
      for (int i = 1; i <= n; ++i) Wij(i, i) = a.H[std::size_t(i - 1)];
    // eigsym works in W, so the matrix is kept in S and copied back afterwards. Maximum likelihood
    // is left out so that the inverse stored by facprp stays in S.
    if (method != fac_method::ml) std::copy(a.W.begin(), a.W.begin() + T, a.S.begin());
    int ierr = 0;
    eigsym(n, n, static_cast<int>(T), a.W.data(), a.E.data(), matz, a.V.data(), a.r10.data(), a.r12.data(), ierr);
    if (ierr != 0) {
      eigen_failure(ierr);
      ++set.errors;
      return out;
    }
    // The number of factors is settled in the first pass and stays fixed while least squares
    // iterates, so changes in communality are comparable between passes.
    if (k == 1) {
      if (method == fac_method::ls)
        lst("(//' HISTOGRAM OF INITIAL EIGENVALUES, AFTER REPLACING'/"
            "' DIAGONAL OF CORRELATION MATRIX BY SQUARED MULTIPLE CORRELATIONS')");
      else
        lst("(//' HISTOGRAM OF EIGENVALUES OF UNALTERED CORRELATION MATRIX')");
      histeig(a.E.data(), n);
      if (method == fac_method::ls)
        lst("(' ITERATION FOR INITIAL FACTORS'/1X,29('-')//' ITERATION    MAXIMUM CHANGE IN COMMUNALITY')");
      // Counting stops at the first eigenvalue not above eigmin. With 2.1, 1.2, 0.7 and eigmin 1,
      // m becomes 2. The comparison is in single precision, so 1.00000001 counts as 1 and is not
      // retained.
      m = 0;
      while (m < limit && static_cast<float>(a.E[std::size_t(m)]) > set.eigmin) ++m;
      // The count replaces the requested number, so the caller sees the number of factors actually
      // kept.
      set.nfactr = m;
      out.m = m;
      if (m == 0) {
        lst("(' *** ERROR   *** EIGENVALUES ARE ALL TOO SMALL.')");
        ++set.errors;
        return out;
      }
    }
    std::copy(a.S.begin(), a.S.begin() + T, a.W.begin());

    if (method == fac_method::ml) {
      // The starting values are square roots of the unique variances: an SMC of 0.36 gives 0.8.
      // facprp keeps H between 0 and 1, so the root is real.
      for (auto& h : a.H) h = std::sqrt(1.0 - h);
      std::vector<double> A(static_cast<std::size_t>((n + 1) * (n + 2) / 2)), gam(N), fv1(N + 1), fv2(N + 1);
      const facml_work w{A.data(), gam.data(), a.r4.data(), a.r5.data(), fv1.data(), fv2.data(), a.Z.data()};
      double F = 0.0;
      const facml_status st = facml(a.W.data(), n, m, a.H.data(), a.V.data(), 25, a.C.data(), w,
                                    static_cast<float>(set.ncases), out.iterations, 0.0001f, unit, F);
      // Status values from 2 up leave no solution. Lower ones are kept and printed, with converged
      // telling whether the iterations finished.
      if (static_cast<int>(st) >= 2) {
        lst("(' *** ERROR   *** MAXIMUM LIKELIHOOD SOLUTION FAILED.')");
        ++set.errors;
        return out;
      }
      out.converged = st == facml_status::converged;
      break;
    }
    if (method == fac_method::lj) {
      covcor(a.W.data(), n, a.flags.data(), R);
      for (int i = 1; i <= n; ++i) {
        // The diagonal less the SMC is the unique variance D^2, whose root divides the row and
        // column below.
        const double d2 = Wij(i, i) - a.H[std::size_t(i - 1)];
        // A communality of one leaves no unique part to scale by.
        if (!(d2 > 0.0)) {
          singular_message(fac_method::lj);
          ++set.errors;
          return out;
        }
        // H changes meaning from SMC to 1/D. Row i uses entries up to i, which are converted by
        // then, so scaling in place works. With correlation 0.6 and SMC 0.36, H is 1.25, the
        // diagonal becomes 1.5625 and the off-diagonal 0.9375.
        a.H[std::size_t(i - 1)] = 1.0 / std::sqrt(d2);
        for (int j = 1; j <= i; ++j) Wij(i, j) *= a.H[std::size_t(i - 1)] * a.H[std::size_t(j - 1)];
      }
      eigsym(n, n, static_cast<int>(T), a.W.data(), a.E.data(), 1, a.V.data(), a.r10.data(), a.r12.data(), ierr);
      if (ierr != 0) {
        eigen_failure(ierr);
        ++set.errors;
        return out;
      }
      lst("(//' HARRIS EIGENVALUES   IMAGE EIGENVALUES'/1X,38('-'))");
      for (int i = 1; i <= n; ++i) {
        const double h = a.E[std::size_t(i - 1)];
        // The image eigenvalue (h - 1)^2 / h is undefined for h <= 0: such a
        // dimension has no image variance.
        const double e = h > 0.0 ? (h - 1.0) * (h - 1.0) / h : 0.0;
        // E now carries image eigenvalues, which facout receives. Continuing the example, Harris
        // eigenvalues 2.5 and 0.625 become 0.9 and 0.225.
        a.E[std::size_t(i - 1)] = e;
        lst("(1X,F18.3,F20.3)", h, e);
        a.w[std::size_t(i - 1)] = std::sqrt(e);
      }
      for (int i = 1; i <= n; ++i) {
        a.u[std::size_t(i - 1)] = a.H[std::size_t(i - 1)];
        // Dividing by H multiplies by D, which undoes the scaling of the variables. The m used
        // here was counted on the eigenvalues of the correlation matrix, not on the Harris ones.
        for (int j = 1; j <= m; ++j) Vij(i, j) *= a.w[std::size_t(j - 1)] / a.H[std::size_t(i - 1)];
      }
      communalities(m);
      out.iterations = k;
      break;
    }
    for (int j = 1; j <= m; ++j) {
      // The absolute value keeps the root real if a low eigmin lets a negative eigenvalue through.
      const double s = std::sqrt(std::fabs(a.E[std::size_t(j - 1)]));
      for (int i = 1; i <= n; ++i) Vij(i, j) *= s;
    }
    communalities(m);
    if (method == fac_method::pc) {
      out.iterations = k;
      break;
    }
    covcor(a.W.data(), n, a.flags.data(), R);
    if (method == fac_method::ef) {
      const long long need = efac_doubles(n, m);
      // The caller must test ef_needed before ok, since ok is false here as well.
      if (need > available_doubles) {
        out.ef_needed = need;
        return out;
      }
      std::vector<double> rest(static_cast<std::size_t>(need));
      long long needed = 0;
      // S holds the correlation matrix saved before the decomposition.
      const int st = efac(a.S.data(), a.W.data(), n, m, a.Z.data(), a.V.data(), rest.data(), need, needed,
                          out.iterations, unit, set.convcr);
      out.converged = st == 0;
      // efac has replaced the loadings, so the communalities computed from the principal axes no
      // longer apply.
      communalities(m);
      break;
    }
    // Least squares: iterate the communalities.
    double delta = 0.0;
    for (int i = 0; i < n; ++i) delta = std::max(delta, std::fabs(a.C[std::size_t(i)] - a.H[std::size_t(i)]));
    lst("(1X,I9,F20.5)", k, delta);
    out.iterations = k;
    // Stopping before H is updated leaves V and C from the same pass. The 25th pass also ends the
    // loop, marked as not converged, but its solution is still printed.
    if (delta < f32(0.001)) break;
    if (k == 25) {
      out.converged = false;
      break;
    }
    std::copy(a.C.begin(), a.C.end(), a.H.begin());
  }
  facout(a.E.data(), a.V.data(), n, m, a.r5.data(), labels, order, vcount, a.C.data(), out.iterations,
         out.converged, set);
  out.ok = true;
  return out;
}

// False means a shortage of work space and nothing else. A failed extraction returns true, and its
// errors are in set.errors.
bool facsub(const facsub_call& c, fac_settings& set, long long& needed) {
  needed = 0;
  const int n = c.n;
  if (n < 1) return true;
  fac_arrays a(n);
  int m = c.m;
  fac_outcome out;
  if (!c.rotation_only) {
    const long long words = facsub_extraction_words(n);
    if (c.available < words) {
      needed = words;
      return false;
    }
    // Words are 4 bytes, so half of what the fixed carve leaves is the number of doubles open to
    // EF. A shortfall is converted back to words below.
    out = facalc(c.R, n, set, a, c.labels, c.order, (c.available - words) / 2);
    if (out.ef_needed > 0) {
      needed = words + 2 * out.ef_needed;
      return false;
    }
    m = out.m;
    if (!out.ok) {
      // There is no solution to rotate.
      if (set.rotation != Rotation::none || set.target != target_kind::none) lst("(/' *** NOTE *** NO FACTOR SOLUTION TO ROTATE.  ROTATION SKIPPED.')");
      return true;
    }
  }
  // The rotation is measured against the whole of c.available, not the remainder after the
  // extraction, and the test applies even when no rotation is asked for.
  const long long rot = facsub_rotation_words(n, m);
  if (rot > c.available) {
    needed = rot;
    return false;
  }
  if (!c.facrot) return true;  // no rotation asked for
  facrot_call call;
  call.nvar = n;
  call.m = m;
  // The loadings are rotated in place: in the caller's array for rotation only, otherwise in a.V.
  // The latter, like both scales, lives until facsub returns, so the rotation must not keep these
  // pointers.
  call.A = c.rotation_only ? c.loadings : a.V.data();
  call.var_scale = c.rotation_only ? nullptr : a.u.data();
  call.fac_scale = c.rotation_only ? nullptr : a.w.data();
  call.labels = c.labels;
  call.order = c.order;
  call.sort_off = false;
  call.print = set.print;
  call.rotation_only = c.rotation_only;
  call.rotation = set.rotation;
  call.target = set.target;
  call.cutoff = set.cutoff;
  c.facrot(call);
  return true;
}

}  // namespace vt
