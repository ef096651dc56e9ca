#include "scoring/theta_irf.h"

#include <algorithm>

#include "core/constants.h"
#include "data/case_matrix.h"
#include "model/irf.h"
#include "model/param.h"

namespace vt {
namespace {

// Both derivatives by t of the probability of response r: the item family's.
void derivs(const IrtModel& m, int j, const double* x, int r, const double* theta, double& g, double& h) {
  const int i = m.item_of(j);
  family_dtheta(m.item_type(i), RowValues{m, j, x}, m.item_ncat(i), m.D, r, theta, g, h);
}

}  // namespace

double pgradab_t(const IrtModel& m, int j, const double* x, int r, const double* theta) {
  double g, h;
  derivs(m, j, x, r, theta, g, h);
  return g;
}

double phessab_t(const IrtModel& m, int j, const double* x, int r, const double* theta) {
  double g, h;
  derivs(m, j, x, r, theta, g, h);
  return h;
}

void getalphaab(const IrtModel& m, colmat<double>& ALPHA, const double* x) {
  const int NI = m.NI, NG = m.NG, D = m.D, C = m.C;
  ALPHA.resize(NG * NI, D);
  for (int g = 1; g <= NG; ++g)
    for (int i = 1; i <= NI; ++i) {
      const int j = (g - 1) * NI + i;
      const bool sloped = family_sloped(m.item_type(i));
      for (int d = 1; d <= D; ++d) ALPHA(j, d) = sloped ? m.val(m.code(j, slot_a(d, C)), x) : 1.0;
    }
}

std::vector<int32_t> pattern_groups(const IrtModel& m, int32_t NP) {
  std::vector<int32_t> grp(static_cast<std::size_t>(std::max(NP, 0)), 1);
  if (m.NG <= 1) return grp;
  int g = 1, bound = m.npat_of(1);
  for (int p = 1; p <= NP; ++p) {
    while (p > bound && g < m.NG) bound += m.npat_of(++g);
    grp[p - 1] = g;
  }
  return grp;
}

double alpha(const double* x, const double* F, const int32_t* IPAT, int j, int s) {
  const int32_t c = IPAT[static_cast<std::size_t>(s - 1) * MAXROW + (j - 1)];
  if (c > 0) return x[c - 1];
  if (c == -1) return 1.0;
  if (c == 0) return 0.0;
  return F[-c - 2];
}

void pscores(const IrtModel& m, const iymat& IY, const double* x, const colmat<double>& THETA,
             std::vector<double>& OBS, std::vector<double>& EXP) {
  const int NI = m.NI, NP = IY.rows, D = m.D;
  OBS.assign(static_cast<std::size_t>(NP), 0.0);
  EXP.assign(static_cast<std::size_t>(NP), 0.0);
  const auto grp = pattern_groups(m, NP);
  double th[MAXDIM], P[FAMILY_MAXK];
  for (int p = 1; p <= NP; ++p) {
    for (int d = 1; d <= D; ++d) th[d - 1] = THETA(p, d);
    const int off = (grp[p - 1] - 1) * NI;
    double o = 0.0, e = 0.0;
    for (int i = 1; i <= NI; ++i) {
      const int y = IY(p, i);
      if (y >= MISSING_AT) continue;  // a missing response counts in neither score
      o += y;
      // The model's own probabilities, not the likelihood's floored ones: a
      // category below the floor would add up to 0.001 times its score.
      const int K = pfuncall_exact(m, off + i, x, th, nullptr, P);
      for (int k = 1; k < K; ++k) e += k * P[k];
    }
    OBS[p - 1] = o;
    EXP[p - 1] = e;
  }
}

}  // namespace vt
