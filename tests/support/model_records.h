// Fresh records holding a model a test built directly, for the stages and the
// run driver that still read the model from the records.
#pragma once
#include <cstdint>
#include <vector>

#include "core/records.h"
#include "model/irt_model.h"
#include "model/param.h"
#include "support/run_state.h"

namespace vt_test {

// The records are reset, then receive the sizes, the grid (nodes, weights and
// its bound), the item type codes (type_codes[i-1] for item i; none given
// leaves them 0), the item rows' codes, the groups' codes and pattern counts,
// the factor correlations, the latent density and nsubj patterns.
inline void to_records(const vt::IrtModel& m, const std::vector<int32_t>& type_codes, int nsubj) {
  using namespace vt;
  vt_test::reset_run();
  irtdivide = irtdivide_rec{};
  pspe.IVB = m.NI;
  pspe.NNN = nsubj;
  mulgrp.NGRP = m.NG;
  irtsta.MAXCAT = m.C;
  facinf.NFACTR = m.D;
  irtspe.NQ = m.NQ;
  irtspe.NQW = m.NQ;
  if (m.NQ > 0) irtspe.QBOUND = -m.xq(1);
  for (int k = 1; k <= m.NQ; ++k) {
    intgra.XQ(k) = m.xq(k);
    intgra.WQ(k) = m.wq(k);
  }
  irtpat.NPAR = m.npar;
  for (int i = 1; i <= m.NI; ++i) {
    if (static_cast<std::size_t>(i) <= type_codes.size()) irtpa2.JPTYPE(i) = type_codes[static_cast<std::size_t>(i - 1)];
    irtpa2.JITEMC(i) = m.item_ncat(i);
  }
  for (int r = 1; r <= m.NG * m.NI; ++r)
    for (int s = 1; s <= MAXSLT; ++s) irtpat.IPAT(r, s) = m.code(r, s);
  for (int g = 1; g <= static_cast<int>(m.npatg.size()); ++g) {
    mulgrp.NPATG(g) = m.npat_of(g);
    mulgrp.NSUBJG(g) = m.npat_of(g);
  }
  for (int g = 1; g <= static_cast<int>(m.gmncod.size()); ++g) {
    mulgrp.GMNCOD(g) = m.mean_code(g);
    mulgrp.GSDCOD(g) = m.sd_code(g);
  }
  facinf.ICORFC = m.corrfc ? 1 : 0;
  for (int p = 1; p <= static_cast<int>(m.crcod.size()); ++p) irtpat.ICRCOD(p) = m.corr_code(p);
  irtrc.IBSORD = m.bsord;
  irtrc.NKNOT = m.nknot;
  for (int k = 1; k <= m.nknot; ++k) irtrc.IKNOTS(k) = m.knots[static_cast<std::size_t>(k - 1)];
}

}  // namespace vt_test
