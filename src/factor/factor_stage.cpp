// The factor-analysis stages as the run driver calls them.
#include "factor/factor_stage.h"

#include <vector>

#include "core/choices.h"
#include "core/records.h"
#include "factor/facout.h"
#include "factor/facsub.h"
#include "factor/rotations.h"

namespace vt {

namespace {

fac_settings settings_from_records() {
  fac_settings set;
  set.method = choice_of<fac_method>(facinf.IEXTRA);
  set.rotation = rotation_of(facinf.IROTAT);
  set.target = target_of(facinf.ITARGT);
  set.cutoff = facinf.FLOAD;
  set.nfactr = facinf.NFACTR;
  set.eigmin = facinf.EIGMIN;
  // The sample size of the polychoric stage (weighted by WT=), which runs first.
  set.ncases = cpmode.NPOLYC > 0 ? cpmode.NPOLYC : pspe.NNN;
  set.tol = tech.TOL;
  set.convcr = tech.CONVCR;
  // Printing also switches on the method and rotation resolution in facalc.
  set.print = true;
  return set;
}

// Reports a shortfall of work space with the stage's memory exit code.
void short_of_words(const factor_hooks& hooks, long long base, long long needed, int32_t code) {
  // The base is added because the check takes the total need, not just the part facsub saw.
  // Without a fits hook the shortfall goes unreported.
  if (hooks.fits) hooks.fits(base + needed, code);
}

}  // namespace

void facsub_stage(int32_t n, const double* R, const char* labels, const int32_t* order, const factor_hooks& hooks) {
  fac_settings set = settings_from_records();
  // The arrays of the polychoric stage stay in use before the work space.
  const long long T = static_cast<long long>(n) * (n + 1) / 2;
  // For n = 10 and MAXCAT = 5 this is 165 + 290 + 4 = 459 words. If base exceeds LENIG, available
  // turns negative and facsub reports the shortage.
  const long long base = 3 * T + (4 + 5LL * irtsta.MAXCAT) * n + 4;
  facsub_call c;
  c.n = n;
  c.R = R;
  c.labels = labels;
  c.order = order;
  c.available = dynam.LENIG - base;
  c.facrot = hooks.rotate;
  long long needed = 0;
  const bool fitted = facsub(c, set, needed);
  // The resolved method, rotation and factor count go back to the records. rotate_slopes later
  // takes its number of factors from NFACTR.
  facinf.IEXTRA = static_cast<int32_t>(set.method);
  facinf.IROTAT = static_cast<int32_t>(set.rotation);
  facinf.NFACTR = set.nfactr;
  error.KILL += set.errors;
  if (!fitted) short_of_words(hooks, base, needed, 2);
}

void rotate_slopes(const double* E, const int32_t* items, const char* labels, const factor_hooks& hooks) {
  const int n = pspe.IVB, m = facinf.NFACTR;
  // Without items or factors there is nothing to rotate, and no message is given.
  if (n < 1 || m < 1) return;
  const int32_t code = choice_of<EstimationMethod>(irtspe.IESTMT) == EstimationMethod::mcem ? 8 : 6;
  // Testing before the arrays are allocated avoids building loadings that could not be rotated.
  const long long need = facsub_rotation_words(n, m);
  if (need > dynam.LENIG) {
    short_of_words(hooks, 0, need, code);
    return;
  }
  const int C = irtsta.MAXCAT;
  std::vector<int32_t> codes(static_cast<std::size_t>(n) * m);
  // The codes of factor j sit in pattern column MAXCAT + 2 + j, so with MAXCAT = 5 factor 1 reads
  // column 8. They are stored column by column, like the loadings V.
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) codes[std::size_t(j - 1) * n + (i - 1)] = irtpat.IPAT(i, C + 2 + j);
  std::vector<double> V(codes.size());
  movfac(E, codes.data(), &irtpat.FIXED(1), n, m, V.data(), items, labels);
  // These settings stay local: unlike facsub_stage, nothing is written back to the records.
  fac_settings set = settings_from_records();
  facsub_call c;
  c.n = n;
  c.m = m;
  // facsub passes this array straight to the rotation. It is gone when this function returns, so
  // the rotation hook has to deliver the results itself.
  c.loadings = V.data();
  c.labels = labels;
  c.order = items;
  c.rotation_only = true;
  c.available = dynam.LENIG;
  c.facrot = hooks.rotate;
  long long needed = 0;
  if (!facsub(c, set, needed)) short_of_words(hooks, 0, needed, code);
}

}  // namespace vt
