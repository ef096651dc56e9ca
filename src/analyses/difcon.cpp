// DIF set-up: the equality constraints that tie the items across the groups
// before the parameter pattern is built, and the per-group parameter lists that
// the Lagrange-multiplier test expands the model into.
#include "analyses/difcon.h"

#include <algorithm>
#include <map>

#include "analyses/lca_handover.h"
#include "core/choices.h"
#include "core/io.h"
#include "core/records.h"
#include "model/irt_model.h"
#include "model/param.h"

namespace vt {

int dif_setup(int32_t* CLIST, const int32_t* INDX, int NI, int NG, dif_method method, int room) {
  if (print.IDEBUG > 3) {
    const int NV = std::min(datraw.NRAWVR, MAXVAR);
    lst("('<DIFCON> NRAWVR=',I5)", datraw.NRAWVR);
    lst("('<DIFCON> IVDIS =',20I3/(16X,20I3))", implied(1, NV, [](int v) { return polyto.IVDIS(v); }));
    lst("('<DIFCON> JITEMC=',20I3/(16X,20I3))", implied(1, std::min(NV, MAXITM), [](int v) { return irtpa2.JITEMC(v); }));
    lst("('<DIFCON> INDX=',20I3/(14X,20I3))", implied(1, NI, [&](int j) { return INDX[j - 1]; }));
  }
  // The same list ties the items across latent classes; the method picks its kind.
  const int n = lc_classcon(CLIST, INDX, NI, NG, static_cast<int>(method), room);
  if (n < 0 || method != dif_method::item) return n;
  return dif_anchor_sets(CLIST, INDX, NI, NG, room);
}

int dif_anchor_sets(int32_t* CLIST, const int32_t* INDX, int NI, int NG, int room) {
  int set = CLIST[0], e = CLIST[1];
  std::vector<int32_t> ent(CLIST + 4, CLIST + 4 + 2 * static_cast<std::size_t>(e));
  auto add = [&](int kind, int k, int v) { con_add_set(ent, ++set, NG, kind, k, v); };
  for (int j = 1; j <= NI; ++j) {
    const int v = INDX[j - 1], m = irtpa2.JITEMC(j);
    const ItemKindRow& kind = kind_info(item_kind_of(irtpa2.JPTYPE(j)));
    // Nominal items keep category slopes of their own in each group: they
    // cannot be held equal as a whole here.
    if (v < 1 || v > MAXVAR || irtdif.IANCHR(v) != v || kind.category_slopes) continue;
    if (m == 2 && kind.asymptote) add(3, 1, v);
    // The first threshold of a rating-scale item is fixed at 0.
    for (int k = kind.thresholds == ThresholdRule::rating ? 2 : 1; k <= std::max(m - 1, 1); ++k) add(2, k, v);
    // Graded and partial-credit slopes are free per item when no model family
    // holds them (the 2P and 3P families tie every slope already).
    if (kind.irf() && kind.slope == SlopeRule::family && choice_of<ItemFamily>(irtspe.IFAMLY) == ItemFamily::unset) add(1, 1, v);
  }
  const int n = static_cast<int>(ent.size() / 2);
  if (n > room) {
    CLIST[0] = CLIST[1] = 0;
    return -1;
  }
  CLIST[0] = set;
  CLIST[1] = n;
  std::copy(ent.begin(), ent.end(), CLIST + 4);
  return n;
}

void dif_group_params(int g, std::vector<int32_t>& codes) {
  codes.clear();
  const int NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR;
  auto add = [&](int32_t c) {
    if (c > 0 && std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(c);
  };
  for (int i = 1; i <= NI; ++i) {
    const int r = (g - 1) * NI + i, ns = std::min(item_slots(irtpa2.JPTYPE(i), C, D), MAXSLT);
    for (int s = 1; s <= ns; ++s) add(irtpat.IPAT(r, s));
  }
  add(mulgrp.GMNCOD(g));
  add(mulgrp.GSDCOD(g));
}

group_ties dif_group_ties() {
  const int NG = std::max(mulgrp.NGRP, 1), NI = pspe.IVB, C = irtsta.MAXCAT, D = facinf.NFACTR;
  group_ties t;
  t.mean.assign(static_cast<std::size_t>(NG), false);
  t.sd = t.mean;
  t.mean[0] = t.sd[0] = true;
  auto row = [&](int g, int i) { return (g - 1) * NI + i; };
  auto type = [](int i) { return item_kind_of(irtpa2.JPTYPE(i)); };
  // The slots of item i that place it (scale: the slots that scale it).
  auto slots = [&](int i, bool scale, std::vector<int>& s) {
    s.clear();
    const ItemKindRow& k = kind_info(type(i));
    if (k.category_slopes) return;
    if (scale) {
      if (k.slope != SlopeRule::none)
        for (int d = 1; d <= D; ++d) s.push_back(slot_a(d, C));
    } else if (k.location) {
      s.push_back(slot_s(2, C, D));
    } else {
      for (int k = 2; k <= C + 2; ++k) s.push_back(k);
    }
  };
  std::vector<int> sl;
  for (bool scale : {false, true}) {
    std::vector<bool>& tied = scale ? t.sd : t.mean;
    // The groups that hold each shared code; a fixed slope scales its group by
    // itself, as an item without a slope (rating scale) does.
    std::map<int32_t, std::vector<int>> holders;
    for (int g = 1; g <= NG; ++g)
      for (int i = 1; i <= NI; ++i) {
        if (scale && g > 1 && kind_info(type(i)).location) tied[static_cast<std::size_t>(g - 1)] = true;
        slots(i, scale, sl);
        for (int s : sl) {
          const int32_t c = irtpat.IPAT(row(g, i), s);
          if (c > 0) holders[c].push_back(g);
          else if (scale && c < 0) tied[static_cast<std::size_t>(g - 1)] = true;
        }
      }
    // Ties spread through the shared codes until nothing changes.
    for (bool more = true; more;) {
      more = false;
      for (const auto& [c, gs] : holders) {
        bool any = false, all = true;
        for (int g : gs) {
          any = any || tied[static_cast<std::size_t>(g - 1)];
          all = all && tied[static_cast<std::size_t>(g - 1)];
        }
        if (!any || all) continue;
        for (int g : gs) tied[static_cast<std::size_t>(g - 1)] = true;
        more = true;
      }
    }
  }
  return t;
}

int32_t dif_group_counts(int32_t* counts, int room) {
  const int NG = std::max(mulgrp.NGRP, 1);
  std::vector<int32_t> codes;
  int32_t total = 0;
  for (int g = 1; g <= NG; ++g) {
    dif_group_params(g, codes);
    if (g <= room) counts[g - 1] = static_cast<int32_t>(codes.size());
    total += static_cast<int32_t>(codes.size());
  }
  return total;
}

}  // namespace vt
