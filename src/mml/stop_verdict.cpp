// The verdict on the stop of a marginal-maximum-likelihood estimation.
#include "mml/stop_verdict.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "core/fmt.h"
#include "core/item_kind.h"
#include "mml/covariate_standardising.h"
#include "mml/objective.h"
#include "model/floor_cells.h"
#include "model/param_domain.h"
#include "model/irf.h"
#include "model/item_family.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {
namespace {


// The first item (by its number) whose thresholds are not in increasing order; 0 when none.
int disordered_item(const IrtModel& m, const double* x) {
  for (int g = 1; g <= std::max(m.NG, 1); ++g)
    for (int i = 1; i <= m.NI; ++i) {
      const int r = (g - 1) * m.NI + i;
      if (r > MAXROW) return 0;
      if (!m.row_active(r) || !row_orders_thresholds(m, r)) continue;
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

bool saturated(const IrtModel& m, const double* x, const iymat& IY, const dymat& DY) {
  if (m.mlevel > 0) return twolevel_saturated(m, x, IY, DY);
  if (m.ncov > 0) return false;  // the trait means move with the covariates: not tested
  return grid_saturated(m, x, IY);
}

}  // namespace

std::vector<double> likelihood_values(const IrtModel& m, const double* x) {
  std::vector<double> xe(x, x + m.npar);
  if (m.bsord > 0 && m.D == 1) {
    double mean = 0.0, sd = 1.0;
    rc_meansd(m, xe.data(), mean, sd);
    xdrcnorm_inverse(m, xe.data(), mean, sd);
  }
  return xe;
}

namespace {

// The categories of item j (bit y for category y, 0-based, of its K) with
// no observed response (weight above 0) among a group's patterns p0 ..
// p0+np-1. The sweep ends once every category has one, most often within the
// first patterns.
uint64_t unanswered_categories(const iymat& IY, int j, int NI, int p0, int np, int K) {
  if (K < 1 || K > 63 || np <= 0) return 0;
  const uint64_t all = (uint64_t{1} << K) - 1;
  const int32_t* y = &IY(p0, j);
  const int32_t* w = &IY(p0, NI + 1);
  uint64_t seen = 0;
  for (int p = 0; p < np && seen != all; ++p)
    if (w[p] > 0 && y[p] >= 0 && y[p] < K) seen |= uint64_t{1} << y[p];
  return all & ~seen;
}

// An item category with no observed response whose probability a free
// parameter sends towards 0 (item, its group, the category as the listing
// numbers it: 0 and 1 of a binary item, 1..K of another); item 0 when none.
struct runaway_category {
  int item = 0, group = 0, category = 0;
};

// The first such category (by group, item and slot): a free parameter every
// slot of which, in every active item row that holds it, empties a category
// of that row without an observed response (slot_empties_category). Along
// it the likelihood rises without end. A parameter shared with a row that
// answers its category (a rating-scale threshold of items that hold the
// category) or held in another kind of slot is no such parameter.
runaway_category first_runaway_category(const IrtModel& m, const iymat& IY) {
  const int NI = m.NI, NG = std::max(m.NG, 1), np = m.npar;
  const int rows = std::min(NG * NI, MAXROW);
  if (np <= 0 || rows <= 0) return {};
  std::vector<uint64_t> empty(static_cast<std::size_t>(rows), 0);
  bool any = false;
  for (int g = 1; g <= NG; ++g) {
    int p0 = 1, n = 0;
    group_block(m, IY, g, p0, n);
    for (int i = 1; i <= NI && (g - 1) * NI + i <= rows; ++i) {
      const int r = (g - 1) * NI + i;
      if (!m.row_active(r)) continue;
      empty[static_cast<std::size_t>(r - 1)] = unanswered_categories(IY, i, NI, p0, n, m.item_ncat(i));
      any = any || empty[static_cast<std::size_t>(r - 1)] != 0;
    }
  }
  if (!any) return {};
  // The unanswered category (0-based) the slot empties; -1 when none.
  auto emptied = [&](int r, int s) {
    const uint64_t e = empty[static_cast<std::size_t>(r - 1)];
    for (int y = 0; y < 64 && (e >> y) != 0; ++y)
      if (((e >> y) & 1u) != 0 && slot_empties_category(m, r, s, y)) return y;
    return -1;
  };
  std::vector<char> spoiled(static_cast<std::size_t>(np) + 1, 0);
  for (int r = 1; r <= rows; ++r) {
    if (!m.row_active(r)) continue;
    for (int s = 1; s <= m.nslots; ++s) {
      const int32_t c = m.code(r, s);
      if (c > 0 && c <= np && emptied(r, s) < 0) spoiled[static_cast<std::size_t>(c)] = 1;
    }
  }
  for (int r = 1; r <= rows; ++r) {
    if (!m.row_active(r)) continue;
    for (int s = 1; s <= m.nslots; ++s) {
      const int32_t c = m.code(r, s);
      if (c <= 0 || c > np || spoiled[static_cast<std::size_t>(c)]) continue;
      const int y = emptied(r, s);
      if (y < 0) continue;
      const int i = m.item_of(r);
      return {i, (r - 1) / NI + 1, binary_response(m.item_type(i)) ? y : y + 1};
    }
  }
  return {};
}

}  // namespace

std::string empty_category_reason(const IrtModel& m, const iymat& IY) {
  const runaway_category e = first_runaway_category(m, IY);
  if (e.item == 0) return {};
  const std::string group = m.NG > 1 ? fmts("(' OF GROUP',I3)", e.group) : std::string();
  return fmts("('ITEM',I4,A,' HAS NO RESPONSE IN CATEGORY',I3,': ITS OWN PARAMETER RUNS OFF AND -2 LOG L FALLS "
              "WITHOUT END, NO FINITE MAXIMUM')",
              e.item, group, e.category);
}

stop_verdict judge_stop(mml_objective& obj, const double* x, double m2ll, bool gradient_test) {
  return judge_stop(obj, x, m2ll, gradient_test, {});
}

stop_verdict judge_stop(mml_objective& obj, const double* x, double m2ll, bool gradient_test,
                        const std::vector<char>& kept) {
  const IrtModel& m = obj.model();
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
  const std::vector<double> xe = likelihood_values(m, x);
  if (saturated(m, xe.data(), obj.IY(), obj.DY()))
    return refuse(
        "EVERY OBSERVED RESPONSE HAS A PROBABILITY AT THE FLOOR OR AT 1: THE LIKELIHOOD IS FLAT THERE, NOT A MAXIMUM");
  if (const int i = floored_category_item(m, xe.data(), obj.IY()); i > 0)
    return refuse(fmts("('A CATEGORY OF ITEM',I4,' THAT HOLDS MORE THAN',F6.3,' OF ITS RESPONSES HAS A PROBABILITY ON "
                       "THE FLOOR AT EVERY TRAIT VALUE: THE LIKELIHOOD IS FLAT THERE, NOT A MAXIMUM')",
                       i, FLOORED_SHARE));
  if (!gradient_test) return v;
  if (std::string why = empty_category_reason(m, obj.IY()); !why.empty()) return refuse(std::move(why));
  stop_gradient sg = stop_gradient_at(obj, xe.data());
  // A parameter the estimator kept at its start value is no estimate: its
  // element is left out as one held on a bound is.
  for (std::size_t k = 0; sg.ok && k < kept.size() && k < sg.held.size(); ++k)
    if (kept[k] != 0 && sg.held[k] == 0) sg.held[k] = 3;
  v.relgrad = sg.ok ? relative_gradient(sg.gt.data(), sg.xt.data(), np, sg.f, sg.held) : HUGE_VAL;
  if (!(v.relgrad <= STOP_RELGRAD)) {
    const double r = v.relgrad;
    refuse(fmts("('THE LARGEST RELATIVE GRADIENT ELEMENT IS',1PE11.3,', NOT BELOW',1PE10.2,': NOT A MAXIMUM')", r,
                STOP_RELGRAD));
    v.relgrad = r;
  }
  return v;
}

int floored_stop_item(mml_objective& obj, const double* x) {
  const std::vector<double> xe = likelihood_values(obj.model(), x);
  return floored_category_item(obj.model(), xe.data(), obj.IY());
}

stop_verdict judge_stop(const IrtModel& m, const double* x, double m2ll, const iymat& IY, const dymat& DY,
                        bool gradient_test) {
  mml_objective obj(m, IY, DY);
  return judge_stop(obj, x, m2ll, gradient_test);
}

}  // namespace vt
