// Where every marginal-maximum-likelihood estimation starts.
#include "mml/start_rule.h"

#include <algorithm>
#include <cmath>

#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {
namespace {

// Free parameter c of a vector (no map: the optimiser's own numbering).
double& at(double* v, int c) { return v[c - 1]; }

}  // namespace

void mml_start(const mml_setup& su, const param_domain& dom, double* xs, double* x) {
  const IrtModel& m = su.model;
  const int np = m.npar, NG = std::min(m.NG, static_cast<int>(m.gmncod.size()));
  for (int c = 1; c <= np; ++c) at(xs, c) = at(x, c) = su.opt.istats ? su.start(c) : 0.2;
  for (const int c : twolevel_codes(m)) at(xs, c) = at(x, c) = su.start(c);
  auto set = [&](int c, double v) {
    if (c > 0 && c <= np) at(xs, c) = at(x, c) = v;
  };
  for (int g = 2; g <= NG; ++g) {
    set(m.mean_code(g), 0.0);
    set(m.sd_code(g), 1.0);
  }
  // Free factor variances start at 1 (unless the model file gave a start),
  // so that the free covariance matrix starts positive definite.
  if (m.mlevel == 0)
    for (int d = 1; d <= std::min(m.D, MAXDIM) && corr_position(d, d) <= static_cast<int>(m.crcod.size()); ++d) {
      const int c = m.corr_code(corr_position(d, d));
      const bool given = su.opt.istats && c > 0 && c <= static_cast<int>(su.given.size()) &&
                         su.given[static_cast<std::size_t>(c - 1)] != 0;
      if (!given) set(c, 1.0);
    }
  // Person and item covariates start without effect: the same start whatever
  // their coding (the estimation recodes them).
  if (!su.opt.istats && m.mlevel == 0) {
    for (int k = 1; k <= std::min(m.nscov, static_cast<int>(m.scovcd.size())); ++k)
      set(m.scovcd[static_cast<std::size_t>(k - 1)], 0.0);
    for (int j = 1; j <= std::min(m.NG * m.NI, MAXROW) && !m.icovcd.empty(); ++j)
      for (int k = 1; k <= m.nicov; ++k) set(m.icov_code(j, k), 0.0);
  }
  // Ordered thresholds: STATISTICS start values are model values (their gaps go
  // to xs); default ones are gaps of 0.2 (their running sums go to x).
  for (const int r : dom.ordered_rows()) {
    if (su.opt.istats)
      threshold_gaps(m, r, x, [&](int, int c, double d) { at(xs, c) = d; });
    else
      threshold_sums(m, r, x, [&](int, int c) { return at(xs, c); });
  }
  if (m.mlevel == 1) {
    for (int b = 1; b <= m.mlnb; ++b)
      for (int s = 1; s <= m.mlnw; ++s) set(m.code(500 + b, s), 0.0);
    set(m.mldvar, 1.0);
    for (int b = 1; b <= m.mlnb; ++b) set(m.corr_code(corr_position(b, b)), 1.0);
  }
  // Entries the optimisers see on a scale of their own: a random slope's
  // variance starts at 1 there (its share of the trait's variance; 1 / q of
  // the covariate's units), its coefficient at 0.
  for (const auto& [k, f] : dom.scales()) {
    if (m.mlevel == 1 && dom.role(k + 1) == ParamRole::variance) x[k] = 1.0 / f;
    xs[k] = x[k] * f;
  }
}

bool start_values_all_given(const mml_setup& su) {
  const IrtModel& m = su.model;
  const int np = m.npar;
  if (!su.opt.istats || np <= 0 || static_cast<int>(su.given.size()) < np) return false;
  std::vector<char> by_rule(static_cast<std::size_t>(np), 0);
  auto rule = [&](int c) {
    if (c > 0 && c <= np) by_rule[static_cast<std::size_t>(c - 1)] = 1;
  };
  for (const int c : twolevel_codes(m)) rule(c);
  for (int g = 2; g <= std::min(m.NG, static_cast<int>(m.gmncod.size())); ++g) {
    rule(m.mean_code(g));
    rule(m.sd_code(g));
  }
  for (int c = 1; c <= np; ++c)
    if (!by_rule[static_cast<std::size_t>(c - 1)] && su.given[static_cast<std::size_t>(c - 1)] == 0) return false;
  return true;
}

}  // namespace vt
