// Entry of the Monte-Carlo EM estimation and the hand-back of its estimates.
#include "bayes/mcem_entry.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/choices.h"
#include "core/fstr.h"
#include "core/io.h"
#include "data/case_matrix.h"
#include "model/param.h"
#include "numeric/probfun.h"

namespace vt {

namespace {

// Used as a lower bound: responses at or above it count as missing, as do negative ones.
constexpr int32_t MISSING = MISSING_AT;

// Value of a code that is not free (0, -1 or a fixed-value entry).
double fixed_value(const IrtModel& m, int32_t c) { return m.val(c, nullptr); }

// Start of a loading or correlation from its code: 0.5 when free.
double start_value(const IrtModel& m, int32_t c) { return c > 0 ? 0.5 : fixed_value(m, c); }

// Position in the packed lower triangle, counted from 1. Taking the larger index as the row makes
// the order of the arguments irrelevant: (3, 1) and (1, 3) both give 3 * 2 / 2 + 1 = 4.
int32_t rcode(const IrtModel& m, int a, int b) {
  return m.corr_code(std::max(a, b) * (std::max(a, b) - 1) / 2 + std::min(a, b));
}

}  // namespace

// The result holds pointers into this setup and into IY, so both must outlive it and must not be
// resized while it is in use.
mcem_data mcem_setup::data(const iymat& IY) const {
  mcem_data d;
  d.N = N;
  d.npat = npat;
  d.J = J;
  d.nf = nf;
  d.C = C;
  d.IY = IY.data();
  d.ldy = IY.rows;
  d.ncat = ncat.data();
  d.cumprop = cumprop.data();
  d.tau0 = tau0.data();
  d.lambda0 = lambda0.data();
  d.freelist = freelist.data();
  d.psi0 = psi0.data();
  d.R0 = R0.data();
  d.rfree = rfree.data();
  d.lcode = lcode.size() == static_cast<std::size_t>(J) * nf ? lcode.data() : nullptr;
  return d;
}

mcem_setup mcem_inputs(const IrtModel& m, const mcem_sizes& z, const iymat& IY) {
  mcem_setup s;
  s.npat = std::min(z.npat, IY.rows);
  // Column J + 1 holds the frequency of each pattern, so J must stay below the number of columns.
  s.J = std::min(z.J, IY.cols - 1);
  s.nf = z.nf;
  s.C = z.C;
  const int J = s.J, nf = s.nf, C = s.C, T = std::max(C - 1, 1);
  s.ncat.resize(static_cast<std::size_t>(J));
  for (int j = 0; j < J; ++j) s.ncat[j] = m.item_ncat(j + 1);

  // Frequencies and cumulative proportions among the cases answering each item.
  std::vector<double> count(static_cast<std::size_t>(J) * C, 0.0), answered(static_cast<std::size_t>(J), 0.0);
  double N = 0.0;
  for (int p = 1; p <= s.npat; ++p) {
    const double f = IY(p, J + 1);
    N += f;
    for (int j = 1; j <= J; ++j) {
      const int y = IY(p, j);
      if (y >= MISSING || y < 0) continue;
      answered[j - 1] += f;
      // Responses count from 0, so entry k gathers the weight of the cases with y < k: a response
      // of 1 with C = 4 adds to entries 2, 3 and 4.
      for (int k = y + 1; k <= C; ++k) count[static_cast<std::size_t>(k - 1) * J + (j - 1)] += f;
    }
  }
  s.N = static_cast<int32_t>(std::lround(N));
  s.cumprop.assign(static_cast<std::size_t>(J) * C, 0.0);
  s.tau0.assign(static_cast<std::size_t>(J) * T, 0.0);
  for (int j = 0; j < J; ++j) {
    const int K = s.ncat[j];
    // A single-category variable keeps the share of all cases that answered it.
    const double div = K >= 2 ? answered[j] : N;
    // An item that nobody answered keeps proportions and thresholds of 0.
    if (div <= 0.0) continue;
    for (int k = 1; k <= std::min(K, C); ++k) {
      const std::size_t at = static_cast<std::size_t>(k - 1) * J + j;
      s.cumprop[at] = count[at] / div;
    }
    // The last cumulative proportion is 1 and has no finite normal quantile, so K categories give
    // K - 1 thresholds. Shares of 0.2, 0.3 and 0.5 accumulate to 0.2, 0.5 and 1, with thresholds
    // near -0.84 and 0.
    for (int k = 1; k <= std::min(K, C) - 1; ++k) {
      double p = s.cumprop[static_cast<std::size_t>(k - 1) * J + j], q = 1.0 - p, x = 0.0, mean = 0.0,
             sd = 1.0, bound = 0.0;
      int status = 0;
      // Mode 2 solves for x given p, q, the mean and the standard deviation.
      cdfnor(2, p, q, x, mean, sd, status, bound);
      s.tau0[static_cast<std::size_t>(k - 1) * J + j] = x;
    }
  }

  // Loadings and the free-factor lists from the slope codes.
  s.lambda0.assign(static_cast<std::size_t>(J) * nf, 0.0);
  s.lcode.assign(static_cast<std::size_t>(J) * nf, 0);
  // Each row holds the number of free factors, then the free factors, then the rest. With three
  // factors of which 1 and 3 are free, the row reads 2, 1, 3, 2.
  s.freelist.assign(static_cast<std::size_t>(J) * (nf + 1), 0);
  for (int j = 0; j < J; ++j) {
    int n = 0, col = 1;
    for (int d = 1; d <= nf; ++d) {
      const int32_t c = m.code(j + 1, slot_a(d, C));
      s.lcode[static_cast<std::size_t>(d - 1) * J + j] = c;
      s.lambda0[static_cast<std::size_t>(d - 1) * J + j] = start_value(m, c);
      if (c > 0) {
        ++n;
        s.freelist[static_cast<std::size_t>(col++) * J + j] = d;
      }
    }
    // col carries on from the loop above, so the factors that are not free fill exactly the places
    // left over.
    for (int d = 1; d <= nf; ++d)
      if (m.code(j + 1, slot_a(d, C)) <= 0) s.freelist[static_cast<std::size_t>(col++) * J + j] = d;
    s.freelist[j] = n;
  }
  s.psi0.assign(static_cast<std::size_t>(J), 1.0);

  // Correlations from the packed codes.
  s.R0.assign(static_cast<std::size_t>(nf) * nf, 0.0);
  s.rfree.assign(static_cast<std::size_t>(nf) * nf, 0);
  for (int a = 1; a <= nf; ++a)
    for (int b = 1; b <= nf; ++b) {
      const int32_t c = rcode(m, a, b);
      // Factor variances are 1 whatever the diagonal code says.
      s.R0[static_cast<std::size_t>(b - 1) * nf + (a - 1)] = a == b ? 1.0 : start_value(m, c);
      // A free code on the diagonal is ignored here as well, so a variance is never marked as
      // free.
      s.rfree[static_cast<std::size_t>(b - 1) * nf + (a - 1)] = c > 0 && a != b ? 1 : 0;
    }
  return s;
}

// The three M settings grow in proportion to the number of factors: two factors give 100, 10 and
// 1000. execmcem shapes its workspace by Mmax.
mcem_control mcem_settings(int32_t nf, int32_t maxit, bool corr, double tol) {
  mcem_control c;
  c.M0 = 50 * nf;
  c.dM = 5 * nf;
  c.Mmax = 500 * nf;
  c.maxit = maxit;
  c.nsweep = 3;
  c.corr = corr;
  c.tol = tol;
  return c;
}

// A positive code is a position in x counted from 1. Slots that share a code write the same entry,
// and the last one written stays; entries that no slot names are left as they were.
void mcem_handback(const IrtModel& m, const mcem_setup& s, const mcem_result& r, double* x) {
  const int J = s.J, nf = s.nf, C = s.C;
  for (int j = 1; j <= J; ++j) {
    for (int k = 1; k <= C - 1; ++k) {
      // Threshold k sits in slot k + 2, the same 3..C+1 range that each_scaled_slot walks.
      const int32_t c = m.code(j, k + 2);
      if (c > 0) x[c - 1] = r.tau[static_cast<std::size_t>(k - 1) * J + (j - 1)];
    }
    for (int d = 1; d <= nf; ++d) {
      const int32_t c = m.code(j, slot_a(d, C));
      if (c > 0) x[c - 1] = r.lambda[static_cast<std::size_t>(d - 1) * J + (j - 1)];
    }
  }
  for (int a = 1; a <= nf; ++a)
    for (int b = 1; b <= a; ++b) {
      const int32_t c = rcode(m, a, b);
      if (c > 0) x[c - 1] = r.R[static_cast<std::size_t>(a - 1) * nf + (b - 1)];
    }
}

// Slots of item j that the two metrics scale: thresholds 3..C+1, slopes.
template <class F>
void each_scaled_slot(int32_t J, int32_t C, int32_t nf, F f) {
  // The limits on rows and slots keep the callers inside the fixed-size pattern table.
  for (int j = 1; j <= std::min(J, MAXROW); ++j) {
    for (int s = 3; s <= C + 1; ++s) f(j, s);
    for (int d = 1; d <= nf && slot_a(d, C) <= MAXSLT; ++d) f(j, slot_a(d, C));
  }
}

// Works on a copy, and reads codes' values from m, so entries added to the copy never feed back
// into the scaling. Free slots keep their codes; logistic_scales gives the factors for those.
IrtModel logistic_model(const IrtModel& m, int32_t nfixv, int32_t J, int32_t C, int32_t nf, bool& full) {
  IrtModel l = m;
  l.metric = 1.0;  // the scaled values are those of the logistic metric
  const double D = f32(1.7);
  std::map<int32_t, int32_t> recoded;  // fixed code -> code of its scaled value
  full = false;
  int32_t used = nfixv;
  each_scaled_slot(J, C, nf, [&](int j, int s) {
    int32_t& c = l.pat[static_cast<std::size_t>(j - 1) * MAXSLT + (s - 1)];
    // A value of zero is unchanged by scaling, so it takes up no entry in the table.
    if (c >= 0 || fixed_value(m, c) == 0.0) return;
    // Slots that shared a fixed code go on sharing one entry.
    auto it = recoded.find(c);
    if (it == recoded.end()) {
      if (used >= static_cast<int32_t>(l.fixed.size())) {
        // The slot keeps its unscaled code and the walk goes on, so the returned model mixes both
        // metrics; check full before using it.
        full = true;
        return;
      }
      ++used;
      l.fixed[static_cast<std::size_t>(used - 1)] = D * fixed_value(m, c);
      // Entry number u is addressed by code -(u + 1): with nfixv = 3, the first new value goes to
      // index 3 and gets code -5.
      it = recoded.emplace(c, -(used + 1)).first;
    }
    c = it->second;
  });
  // The likelihood reads every item of the first group through the identity map.
  for (int j = 1; j <= std::min(J, MAXROW); ++j) l.active[static_cast<std::size_t>(j - 1)] = 1;
  for (std::size_t c = 0; c < l.map1.size(); ++c) l.map1[c] = static_cast<int32_t>(c + 1);
  return l;
}

// The factor is assigned, not multiplied in, so a parameter shared by several slots is scaled
// once. Parameters that appear in no threshold or slope, such as correlations, keep 1.
std::vector<double> logistic_scales(const IrtModel& m, int32_t J, int32_t C, int32_t nf) {
  std::vector<double> sc(static_cast<std::size_t>(std::max(m.npar, 1)), 1.0);
  each_scaled_slot(J, C, nf, [&](int j, int s) {
    const int32_t c = m.code(j, s);
    if (c > 0 && c <= m.npar) sc[static_cast<std::size_t>(c - 1)] = f32(1.7);
  });
  return sc;
}

bool mcem_types_ok(const IrtModel& m, int32_t J) {
  for (int j = 1; j <= std::min({J, MAXITM, static_cast<int32_t>(m.type.size())}); ++j) {
    const ItemKind t = m.type[static_cast<std::size_t>(j - 1)];
    if (t != ItemKind::one_pl && t != ItemKind::two_pl && t != ItemKind::rasch && t != ItemKind::graded) return false;
  }
  return true;
}

// Both refusals return before x is touched. Item types are checked first, so a model that fails on
// both counts reports only its types.
mcem_outcome execmcem(const IrtModel& m, const mcem_sizes& z, const mcem_control& ctl, const iymat& IY, double* x) {
  mcem_outcome o;
  if (!mcem_types_ok(m, z.J)) {
    lst("(/A/A)", " *** ERROR *** MONTE-CARLO EM ESTIMATES THE 1P, 2P AND RASCH MODELS OF BINARY ITEMS AND THE",
        "               GRADED MODEL; THIS MODEL HAS OTHER ITEM TYPES, SO NOTHING IS ESTIMATED.");
    o.refused = true;
    return o;
  }
  if (m.NG > 1) {
    lst("(/A)", " *** ERROR *** MONTE-CARLO EM ESTIMATES ONE GROUP; THIS MODEL HAS SEVERAL, SO NOTHING IS ESTIMATED.");
    o.refused = true;
    return o;
  }
  const mcem_setup s = mcem_inputs(m, z, IY);
  mcem_work work;
  work.shape(s.J, s.nf, s.C, ctl.Mmax, s.ncat.data());
  // Must agree with T in mcem_inputs, since tau has the same J x T layout as tau0.
  const std::size_t T = static_cast<std::size_t>(std::max(s.C - 1, 1));
  std::vector<double> tau(static_cast<std::size_t>(s.J) * T), lam(static_cast<std::size_t>(s.J) * s.nf),
      psi(static_cast<std::size_t>(s.J)), R(static_cast<std::size_t>(s.nf) * s.nf);
  mcem_result res;
  // res only points at the local vectors, so the estimates must be handed back before this
  // function returns.
  res.tau = tau.data();
  res.lambda = lam.data();
  res.psi = psi.data();
  res.R = R.data();
  dsmcem(s.data(IY), ctl, res, work);
  // Runs whatever the singular and skipped results say; the caller learns of those through the
  // outcome.
  mcem_handback(m, s, res, x);
  o.iterations = res.iter;
  o.singular = res.singular;
  o.skipped = res.skipped;
  return o;
}

}  // namespace vt
