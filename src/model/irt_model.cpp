/*
 * Copies the run's shared records into an IrtModel, and evaluates parameter codes directly against
 * those same records. The records are addressed from 1 and the model's vectors from 0, so the
 * loops shift the index as they copy. A built model holds its own values: a record changed
 * afterwards reaches pval but not the model's val.
 */
#include "model/irt_model.h"

#include <algorithm>

#include "core/records.h"
#include "model/param.h"

namespace vt {

IrtModel IrtModel::from_records() {
  IrtModel m;
  m.NI = pspe.IVB;
  m.NG = std::max(mulgrp.NGRP, 1);
  m.C = irtsta.MAXCAT;
  m.D = facinf.NFACTR;
  m.NQ = irtspe.NQ;
  m.npar = irtpat.NPAR;
  m.nslots = std::min(2 * m.C + m.D + 3, MAXSLT);
  m.debug = print.IDEBUG;

  const int ni = std::clamp(m.NI, 0, MAXITM);
  for (int i = 1; i <= ni; ++i) {
    m.type.push_back(item_type_of(irtpa2.JPTYPE(i)));
    m.typecode.push_back(irtpa2.JPTYPE(i));
    m.ncat.push_back(irtpa2.JITEMC(i));
  }
  m.pat.resize(static_cast<std::size_t>(MAXROW) * MAXSLT);
  m.icovcd.assign(static_cast<std::size_t>(MAXROW) * 10, 0);
  m.gcovcd.assign(static_cast<std::size_t>(MAXROW) * 10, 0);
  for (int j = 1; j <= MAXROW; ++j) {
    for (int s = 1; s <= MAXSLT; ++s) m.pat[static_cast<std::size_t>(j - 1) * MAXSLT + (s - 1)] = irtpat.IPAT(j, s);
    m.active.push_back(irtdivide.IACTIV(j));
    for (int v = 1; v <= 10; ++v) {
      m.icovcd[static_cast<std::size_t>(j - 1) * 10 + (v - 1)] = irtpa2.ICOVCD(j, v);
      // GCOVCD takes the level first and the row second, the reverse of ICOVCD; both are stored
      // row by row here, as gcov_code and icov_code expect.
      m.gcovcd[static_cast<std::size_t>(j - 1) * 10 + (v - 1)] = irtcov.GCOVCD(v, j);
    }
  }
  for (int c = 1; c <= 600; ++c) {
    m.map1.push_back(irtdivide.MAP1(c));
    m.fixed.push_back(irtpat.FIXED(c));
  }

  m.ncov = irtpa2.NCOV;
  m.nicov = irtcov.NICOVT;
  m.nscov = irtcov.NSCOVT;
  m.ngcov = irtcov.NGCOVT;
  for (int k = 1; k <= 10; ++k) m.scovcd.push_back(irtcov.SCOVCD(k));
  m.ncont = tech2.NCONT;

  for (int g = 1; g <= std::min(m.NG, MAXGRPS); ++g) {
    m.npatg.push_back(mulgrp.NPATG(g));
    m.gmncod.push_back(mulgrp.GMNCOD(g));
    m.gsdcod.push_back(mulgrp.GSDCOD(g));
  }

  m.corrfc = facinf.ICORFC != 0;
  for (int p = 1; p <= 468; ++p) m.crcod.push_back(irtpat.ICRCOD(p));

  // The whole node table: callers may address nodes by index with NQ unset.
  for (int k = 1; k <= MAXQ; ++k) {
    m.XQ.push_back(intgra.XQ(k));
    m.WQ.push_back(intgra.WQ(k));
  }

  m.bsord = irtrc.IBSORD;
  m.nknot = irtrc.NKNOT;
  for (int k = 1; k <= 50; ++k) m.knots.push_back(irtrc.IKNOTS(k));

  m.mlevel = mlirtc.MLEVEL;
  m.mlnb = mlirtc.MLNB;
  m.mlnw = mlirtc.MLNW;
  m.mldvar = mlirtc.MLDVAR;
  m.nmlcov = mlirtc.NMLCOV;
  // metric, tl_words and tl_seen still have their defaults here: logistic metric, no memory bound,
  // nothing recorded.
  return m;
}

double pval(int32_t code, const double* x) {
  if (code > 0) return x[irtdivide.MAP1(code) - 1];
  if (code == 0) return 0.0;
  if (code == -1) return 1.0;
  // Fixed codes start at -2, because 0 and -1 are the constants above: -2 reads FIXED(1) and -5
  // reads FIXED(4), which val finds at fixed[3].
  return irtpat.FIXED(-code - 1);
}

}  // namespace vt
