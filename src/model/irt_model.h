// The model as the numerical core sees it: a read-only description built once
// by the run driver after the parameter pattern is final (model_from_records),
// and the scratch space of one evaluation (EvalContext, in model/likelihood.h).
//
// The response functions, the likelihood forms and their gradients, the grid
// weights and the group scales read only an IrtModel and the parameter vector;
// nothing they compute depends on the records at the time of the call. Two
// models may therefore live side by side in one process (a DIF subset next to
// the full model, a simulated model next to the estimated one), and one model
// may be evaluated on several threads, each with its own EvalContext.
//
// Indices follow the records: items i = 1..NI, item rows j = 1..NG*NI (row j is
// item item_of_row(j) of group (j-1)/NI + 1), slots s = 1..MAXSLT, groups
// g = 1..NG, nodes k = 1..NQ.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/choices.h"
#include "core/constants.h"

namespace vt {

// nq^nd in 64 bits, saturating at INT64_MAX (nq < 1 or nd < 1 give 1 factor each).
inline int64_t grid_points(int nq, int nd) {
  int64_t q = 1;
  for (int d = 1; d <= nd; ++d) {
    if (nq > 1 && q > INT64_MAX / nq) return INT64_MAX;
    q *= nq;
  }
  return q;
}

// How wide the bounded two-level evaluations ran: the most words of
// IrtModel::tl_words any of them needed for its whole trait grid and one lane
// per useful thread, and whether the words it had left one with a narrower
// grid (more traits from the response functions) or with fewer lanes. Either
// changes the time only, never the figures.
struct tl_width {
  long long words = 0;
  bool grid = false, lanes = false;
  int threads = 1;  // the useful threads of the widest evaluation
};

// The position (from 1) of the pair of dimensions (i, j), j <= i, in a lower
// triangle packed by rows: (1,1), (2,1), (2,2), (3,1), ... The correlation codes
// (IrtModel::crcod) are stored so.
inline int corr_position(int i, int j) { return i * (i - 1) / 2 + j; }

struct IrtModel {
  // Sizes.
  int NI = 0;    // items
  int NG = 1;    // groups (at least 1)
  int C = 0;     // largest category count
  int D = 0;     // latent dimensions
  int NQ = 0;    // quadrature nodes per dimension
  int npar = 0;  // free parameters
  int nslots = 0;  // slots the gradients differentiate: min(2C + D + 3, MAXSLT)
  int debug = 0;   // debug print level of the listing
  // The metric constant that multiplies every logit of the response functions:
  // 1 on the logistic metric, 1.7 (single precision, widened) on the normal one.
  double metric = 1.0;

  // Items (index i - 1).
  std::vector<ItemKind> type;  // the item's kind
  std::vector<int32_t> ncat;  // categories K

  // Item rows (index j - 1, MAXROW rows).
  std::vector<int32_t> pat;     // parameter code of (row j, slot s) at (j-1)*MAXSLT + s-1
  std::vector<int32_t> active;  // 1: the row takes part in the likelihood
  std::vector<int32_t> map1;    // free parameter c is read as x[map1[c-1] - 1]
  std::vector<double> fixed;    // fixed-value table: code -k reads fixed[k-2]

  // Covariates: item covariate effects (item row, covariate), subject covariate
  // effects, group-covariate level effects (level, item row).
  int ncov = 0;  // covariate columns of a pattern
  int nicov = 0, nscov = 0, ngcov = 0;
  std::vector<int32_t> icovcd;  // (j-1)*10 + k-1
  std::vector<int32_t> scovcd;  // k-1
  std::vector<int32_t> gcovcd;  // (j-1)*10 + v-1
  int ncont = 0;                // continuous variables of a pattern

  // Groups (index g - 1): pattern counts and the codes of mean and s.d.
  std::vector<int32_t> npatg, gmncod, gsdcod;

  // Dimensions: correlated factors and the packed correlation codes.
  bool corrfc = false;
  std::vector<int32_t> crcod;  // index p - 1 of the packed position p

  // The quadrature grid of one dimension (index k - 1).
  std::vector<double> XQ, WQ;

  // Latent density: B-spline degree (0 normal, 2 or 3 a Ramsay curve), knots and
  // the positions of their coefficients in x.
  int bsord = 0, nknot = 0;
  std::vector<int32_t> knots;

  // Two-level model.
  int mlevel = 0, mlnb = 0, mlnw = 0, mldvar = 0, nmlcov = 0;
  // 4-byte words of the work memory (LEN=) the two-level form's tables may
  // hold, what the run's other arrays leave (0: no bound).
  long long tl_words = 0;
  // Where a bounded two-level evaluation records how wide it ran (the caller's
  // record, kept over an estimation; none: nothing recorded).
  tl_width* tl_seen = nullptr;

  // Parameter code of slot s of item row j.
  int32_t code(int j, int s) const { return pat[static_cast<std::size_t>(j - 1) * MAXSLT + (s - 1)]; }
  // Value of a parameter code for x (see model/param.h for the codes).
  double val(int32_t c, const double* x) const {
    if (c > 0) return x[map1[static_cast<std::size_t>(c - 1)] - 1];
    if (c == 0) return 0.0;
    if (c == -1) return 1.0;
    return fixed[static_cast<std::size_t>(-c - 2)];
  }
  int mapped(int32_t c) const { return map1[static_cast<std::size_t>(c - 1)]; }
  bool row_active(int j) const { return active[static_cast<std::size_t>(j - 1)] == 1; }
  int item_of(int j) const {
    const int i = j % NI;
    return i == 0 ? NI : i;
  }
  ItemKind item_type(int i) const { return type[static_cast<std::size_t>(i - 1)]; }
  int item_ncat(int i) const { return ncat[static_cast<std::size_t>(i - 1)]; }
  double xq(int k) const { return XQ[static_cast<std::size_t>(k - 1)]; }
  double wq(int k) const { return WQ[static_cast<std::size_t>(k - 1)]; }
  // Points of the ordinary grid, NQ^D (computed in 64 bits; the run driver
  // refuses a grid that does not fit an int before any walk).
  int gridpts() const { return static_cast<int>(grid_points(NQ, D)); }
  bool correlated() const { return corrfc && D > 1; }
  int npat_of(int g) const { return npatg[static_cast<std::size_t>(g - 1)]; }
  int32_t mean_code(int g) const { return gmncod[static_cast<std::size_t>(g - 1)]; }
  int32_t sd_code(int g) const { return gsdcod[static_cast<std::size_t>(g - 1)]; }
  int32_t corr_code(int p) const { return crcod[static_cast<std::size_t>(p - 1)]; }
  int32_t icov_code(int j, int k) const { return icovcd[static_cast<std::size_t>(j - 1) * 10 + (k - 1)]; }
  int32_t gcov_code(int v, int j) const { return gcovcd[static_cast<std::size_t>(j - 1) * 10 + (v - 1)]; }
  // Free parameters of item row j: the slots of the row with a positive code.
  int free_params(int j) const {
    int n = 0;
    for (int s = 1; s <= nslots; ++s)
      if (code(j, s) > 0) ++n;
    return n;
  }
  // The code of the trait variance of a one-dimensional one-group model
  // (VARIANCES) where it is not 1: free, or fixed at another value; else 0.
  // The trait is then its s.d. times the standard node, as a later group's is.
  int32_t scaled_variance_code() const {
    if (D != 1 || NG != 1 || mlevel != 0 || bsord != 0 || crcod.empty()) return 0;
    const int32_t c = crcod[0];
    return c > 0 || c <= -2 ? c : 0;
  }
  // The trait s.d. of group 1 at x: the square root of that variance, else 1.
  double trait_sd1(const double* x) const {
    const int32_t c = scaled_variance_code();
    return c == 0 ? 1.0 : std::sqrt(std::max(val(c, x), 0.0));
  }
  // Latent mean and s.d. of group g at x.
  void meansd(const double* x, int g, double& mean, double& sd) const {
    mean = val(mean_code(g), x);
    sd = val(sd_code(g), x);
    if (g == 1) sd *= trait_sd1(x);
  }
};

// Degrees of freedom of the interval item-fit statistics (Q1, Bock,
// McKinley-Mills) of item row j over nint trait intervals: each interval's
// K observed category proportions carry K - 1 independent values, less the
// free parameters of the row; at least 1.
inline int interval_df(const IrtModel& m, int j, int nint = 10) {
  const int K = std::max(m.item_ncat(m.item_of(j)), 2);
  return std::max(1, nint * (K - 1) - m.free_params(j));
}

}  // namespace vt
