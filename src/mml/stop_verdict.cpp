// The verdict on the stop of a marginal-maximum-likelihood estimation.
#include "mml/stop_verdict.h"

#include <algorithm>
#include <cmath>

#include "core/fmt.h"
#include "core/item_kind.h"
#include "mml/objective.h"
#include "mml/twolevel_centre.h"
#include "model/bounds.h"
#include "model/irf.h"
#include "model/item_family.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {
namespace {

// The smallest increment of a graded threshold over the one before it, and the
// smallest two-level variance, as the optimisers bound them.
const double INCREMENT_LOW = f32(0.01);
constexpr double TWOLEVEL_VARIANCE_LOW = 1.0e-4;
// A parameter this close to a bound of its range, pushed outward by the
// gradient, is held there: its gradient element is left out.
constexpr double NEAR_BOUND = 1.0e-3;

// How often each free code occurs in the item rows.
std::vector<int> item_code_counts(const IrtModel& m) {
  std::vector<int> n(static_cast<std::size_t>(std::max(m.npar, 0)) + 1, 0);
  for (int r = 1; r <= std::min(m.NG * m.NI, MAXROW); ++r)
    for (int s = 1; s <= m.nslots; ++s) {
      const int32_t c = m.code(r, s);
      if (c > 0 && c <= m.npar) ++n[static_cast<std::size_t>(c)];
    }
  return n;
}

bool ordered_thresholds(ItemKind k) { return response_of(k) == Response::graded; }

// The first item (by its number) whose thresholds are not in increasing order; 0 when none.
int disordered_item(const IrtModel& m, const double* x) {
  for (int g = 1; g <= std::max(m.NG, 1); ++g)
    for (int i = 1; i <= m.NI; ++i) {
      const int r = (g - 1) * m.NI + i;
      if (r > MAXROW) return 0;
      if (!m.row_active(r) || !ordered_thresholds(m.item_type(i))) continue;
      const int K = m.item_ncat(i);
      double prev = m.val(m.code(r, slot_b(2, m.C)), x);
      for (int h = 3; h <= K; ++h) {
        const double v = m.val(m.code(r, slot_b(h, m.C)), x);
        if (!(v > prev)) return i;
        prev = v;
      }
    }
  return 0;
}

// One-level models without person covariates: true when no observed response
// of any pattern has, at any grid point of its group, a probability above the
// floor and below 1 less the floor.
bool grid_saturated(const IrtModel& m, const double* x, const iymat& IY) {
  const int NI = m.NI, Q = m.gridpts();
  double theta[MAXDIM], P[FAMILY_MAXK];
  bool any = false;
  for (int g = 1; g <= std::max(m.NG, 1); ++g) {
    double mean = 0.0, sd = 1.0;
    group_scale(m, x, g, mean, sd);
    int p0 = 1, np = 0;
    group_block(m, IY, g, p0, np);
    for (int j = 1; j <= NI; ++j) {
      const int r = (g - 1) * NI + j;
      if (r > MAXROW || !m.row_active(r)) continue;
      // informative[y]: response y has a probability off the floor and off 1 somewhere.
      std::vector<char> informative(FAMILY_MAXK, 0);
      int iq[MAXDIM];
      for (int k = 1; k <= Q; ++k) {
        qwalk(k, iq, m.D, m.NQ);
        for (int d = 0; d < m.D; ++d) theta[d] = mean + sd * m.xq(iq[d]);
        const int K = std::min(pfuncall(m, r, x, theta, nullptr, P), FAMILY_MAXK);
        for (int y = 0; y < K; ++y)
          if (P[y] > PFLOOR && P[y] < 1.0 - PFLOOR) informative[static_cast<std::size_t>(y)] = 1;
      }
      for (int p = p0; p < p0 + np; ++p) {
        const int y = IY(p, j);
        if (IY(p, NI + 1) <= 0 || y < 0 || y >= 998) continue;
        if (y < FAMILY_MAXK && informative[static_cast<std::size_t>(y)]) return false;
        any = true;
      }
    }
  }
  return any;
}

bool saturated(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY) {
  if (m.mlevel > 0) return twolevel_saturated(m, x, IY, DY);
  if (m.ncov > 0) return false;  // the trait means move with the covariates: not tested
  return grid_saturated(m, x, IY);
}

}  // namespace

double stop_relative_gradient(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY) {
  const int np = m.npar;
  const std::size_t n = static_cast<std::size_t>(std::max(np, 1));
  mml_objective obj(m, IY, DY);
  if (obj.shape_caches() != 0) return HUGE_VAL;
  std::vector<double> g(n, 0.0), gt, xt(x, x + np);
  const double f = obj.evaluate({x, static_cast<std::size_t>(np)}, g.data());
  if (obj.refused() || !std::isfinite(f)) return HUGE_VAL;
  gt = g;
  std::vector<char> skip(n, 0);
  auto pos = [&](int32_t c) { return c > 0 && c <= np ? m.mapped(c) - 1 : -1; };
  auto hold = [&](int k, double low, double high) {
    if (k < 0) return;
    const double v = xt[static_cast<std::size_t>(k)], d = gt[static_cast<std::size_t>(k)];
    if ((v - low <= NEAR_BOUND && d > 0.0) || (high - v <= NEAR_BOUND && d < 0.0)) skip[static_cast<std::size_t>(k)] = 1;
  };
  // Graded thresholds as first threshold and increments (a row whose codes are its own).
  const std::vector<int> counts = item_code_counts(m);
  for (int g1 = 1; g1 <= std::max(m.NG, 1); ++g1)
    for (int i = 1; i <= m.NI; ++i) {
      const int r = (g1 - 1) * m.NI + i;
      if (r > MAXROW) break;
      if (!ordered_thresholds(m.item_type(i))) continue;
      const int K = m.item_ncat(i), first = slot_b(2, m.C), last = slot_b(K, m.C);
      bool own = true;
      for (int s = first; s <= last; ++s) {
        const int32_t c = m.code(r, s);
        if (c > 0 && c <= np && counts[static_cast<std::size_t>(c)] != 1) own = false;
      }
      if (!own) continue;
      // The entry of slot s moves every threshold of the unbroken run of free slots from s.
      for (int s = first; s <= last; ++s) {
        const int k = pos(m.code(r, s));
        if (k < 0) continue;
        double sum = 0.0;
        for (int t = s; t <= last && pos(m.code(r, t)) >= 0; ++t) sum += g[static_cast<std::size_t>(pos(m.code(r, t)))];
        gt[static_cast<std::size_t>(k)] = sum;
        if (s > first) {
          xt[static_cast<std::size_t>(k)] = x[k] - m.val(m.code(r, s - 1), x);
          hold(k, INCREMENT_LOW, HUGE_VAL);
        }
      }
    }
  for (int g1 = 1; g1 <= std::max(m.NG, 1); ++g1) {
    for (int i = 1; i <= m.NI && (g1 - 1) * m.NI + i <= MAXROW; ++i)
      hold(pos(m.code((g1 - 1) * m.NI + i, 1)), ASYMPTOTE_LOW, ASYMPTOTE_HIGH);
    if (g1 >= 2 && g1 <= static_cast<int>(m.gsdcod.size())) hold(pos(m.sd_code(g1)), SD_LOW, HUGE_VAL);
  }
  if (m.mlevel > 0)
    for (int d = 1; d <= MAXDIM - 1; ++d) {
      const int p = d * (d + 1) / 2;
      if (p > static_cast<int>(m.crcod.size())) break;
      hold(pos(m.corr_code(p)), TWOLEVEL_VARIANCE_LOW, HUGE_VAL);
    }
  return relative_gradient(gt.data(), xt.data(), np, f, skip);
}


double relative_gradient(const double* g, const double* x, int n, double f, const std::vector<char>& skip) {
  double r = 0.0;
  const double fs = std::max(std::fabs(f), 1.0);
  for (int i = 0; i < n; ++i) {
    if (i < static_cast<int>(skip.size()) && skip[static_cast<std::size_t>(i)]) continue;
    if (!std::isfinite(g[i])) return HUGE_VAL;
    r = std::max(r, std::fabs(g[i]) * std::max(std::fabs(x[i]), 1.0) / fs);
  }
  return r;
}

stop_verdict judge_stop(const IrtModel& m, const double* x, double m2ll, const iymat& IY, const dymat& DY,
                        bool gradient_test) {
  stop_verdict v;
  auto refuse = [&v](std::string why) {
    v.maximum = false;
    v.why = std::move(why);
    return v;
  };
  const int np = m.npar;
  if (!std::isfinite(m2ll)) return refuse("THE -2 LOG LIKELIHOOD IS NOT FINITE: NOT A MAXIMUM");
  if (m2ll < 0.0)
    return refuse("THE -2 LOG LIKELIHOOD IS BELOW 0, WHICH NO LIKELIHOOD OF THESE DATA CAN GIVE: NOT A MAXIMUM");
  for (int k = 0; k < np; ++k)
    if (!std::isfinite(x[k])) return refuse("AN ESTIMATE IS NOT FINITE: NOT A MAXIMUM");
  if (const int i = disordered_item(m, x); i > 0)
    return refuse(fmts("('THE THRESHOLDS OF ITEM',I4,' ARE NOT IN ORDER: NOT A MAXIMUM')", i));
  // A Ramsay-curve model is printed on the standardised density's scale; the
  // likelihood reads its items on the scale of the density as estimated.
  std::vector<double> xe(x, x + np);
  if (m.bsord > 0 && m.D == 1) {
    double mean = 0.0, sd = 1.0;
    rc_meansd(m, xe.data(), mean, sd);
    xdrcnorm_inverse(m, xe.data(), mean, sd);
  }
  if (saturated(m, xe.data(), IY, DY))
    return refuse(
        "EVERY OBSERVED RESPONSE HAS A PROBABILITY AT THE FLOOR OR AT 1: THE LIKELIHOOD IS FLAT THERE, NOT A MAXIMUM");
  if (!gradient_test) return v;
  v.relgrad = stop_relative_gradient(m, xe.data(), IY, DY);
  if (!(v.relgrad <= STOP_RELGRAD)) {
    const double r = v.relgrad;
    refuse(fmts("('THE LARGEST RELATIVE GRADIENT ELEMENT IS',1PE11.3,', NOT BELOW',1PE10.2,': NOT A MAXIMUM')", r,
                STOP_RELGRAD));
    v.relgrad = r;
  }
  return v;
}

}  // namespace vt
