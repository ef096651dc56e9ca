#include "control/stage_needs.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "control/run_end.h"
#include "core/records.h"
#include "model/irt_model.h"

namespace vt {

bool stage_fits(long long need, int32_t code) {
  memory_stage = code;
  if (need <= dynam.LENIG) return true;
  end_on_memory_shortfall(code, std::max(need, run_need));
  return false;
}

void work_plan::data_arrays(ll NCL, ll contw, ll W, ll NK) {
  E = 1405 + NCL + 2 * NV + N + NV + contw + W * NK + NV;
}

long long work_plan::grid_words(ll C, ll free_at_least) {
  const ll D = std::max<ll>(1, mlirtc.MLNB > 0 ? ll(mlirtc.MLNB) + 1 : ll(facinf.NFACTR));
  const ll Q = grid_points(irtspe.NQ > 0 ? irtspe.NQ : 15, static_cast<int>(D));
  const ll rows = ll(std::max(mulgrp.NGRP, 1)) * std::clamp<ll>(pspe.IVB, 0, MAXITM);
  ll free_slots = 0;
  for (ll j = 1; j <= std::min<ll>(rows, MAXROW); ++j)
    for (int s = 1; s <= MAXSLT; ++s) free_slots += irtpat.IPAT(static_cast<int>(j), s) > 0;
  // A grid of more points than any run can hold (too many dimensions or
  // points) is refused by the model's own checks, which name the cause; its
  // words are not counted, as their product would overflow.
  if (Q > INT32_MAX) return 0;
  return 2 * Q * (D + 2 + std::max<ll>(C, 1) * (rows + std::max(free_slots, free_at_least)));
}

long long work_plan::classical(ll C, ll NI) const {
  return F + (34 + 7 * C) * C * NI + (19 + 5 * C) * NI + 5 * N + 2 * C * NV + 40;
}

long long work_plan::polychoric(ll C, ll NI) const {
  const ll T = NI * (NI + 1) / 2;
  return D + 3 * T + (4 + 5 * C) * NI + 4;
}

long long work_plan::mcem_rotation(ll C, ll NI, ll P, ll NF) const {
  const ll start = G + (C + 1) * NI + P;
  return start + 14 * NF * NI + 6 * NI + 18 * NF * NF;
}

long long work_plan::mcem(ll C, ll NI, ll P, ll NF, ll free_at_least) const {
  const ll f = std::max<ll>(NF, 1), c = std::max<ll>(C, 1), M = 500 * f, rows = NI * (c + 1);
  // draws; log-probabilities and two expectations per category row and draw;
  // per item and draw; per draw; item by item; item by factor; factor by factor;
  // thresholds, loadings and uniquenesses (start, current, saved); the data.
  const ll doubles = M * f + 3 * rows * M + NI * M + 3 * M + 3 * NI * NI + 6 * NI * f + 12 * f * f +
                     4 * NI * (c + f + 1) + 2 * P;
  return mml_with_grid(C, NI, P, free_at_least) + 2 * doubles;
}

long long work_plan::dif_items(ll ncell, ll np) const {
  return Estart + 2 * ncell + 30 + 4 * ncell + (np + 1) * np + 4 * np + 2 * ncell;
}

long long work_plan::lm_test(ll ncell, ll np, ll m) const {
  return lm_start(ncell) + 30 + ncell + 12 * ncell + 3 * ncell + (m + 3) * (m + 4) + 2 * (np + 2) * (np + 2) +
         ncell + np + 8;
}

}  // namespace vt
