/*
 * Supplies the trait derivatives of the item response functions, the slope table that spreads them
 * over the dimensions, and the raw scores of the response patterns. The three derivative entry
 * points share one helper, so their values agree. Scoring runs pattern by pattern: the group
 * selects the block of item rows, the covariate vector is copied into a local buffer, and the
 * category probabilities are summed into the expected score.
 */
#include "scoring/theta_irf.h"

#include <algorithm>

#include "core/constants.h"
#include "data/case_matrix.h"
#include "model/irf.h"
#include "model/param.h"

namespace vt {
namespace {

// Both derivatives by t of the probability of response r: the item family's.
void derivs(const IrtModel& m, int j, const double* x, int r, const double* theta, const double* v, double& g,
            double& h) {
  // Row j is specific to a group and selects the parameters, while type and category count belong
  // to the item behind it.
  const int i = m.item_of(j);
  family_dtheta(m.item_type(i), RowValues{m, j, x}, m.item_ncat(i), m.D, r, theta, covariate_shift(m, j, x, v), g, h);
}

}  // namespace

double pgradab_t(const IrtModel& m, int j, const double* x, int r, const double* theta, const double* v) {
  double g, h;
  derivs(m, j, x, r, theta, v, g, h);
  return g;
}

double phessab_t(const IrtModel& m, int j, const double* x, int r, const double* theta, const double* v) {
  double g, h;
  derivs(m, j, x, r, theta, v, g, h);
  return h;
}

void pdtheta_t(const IrtModel& m, int j, const double* x, int r, const double* theta, const double* v, double& g,
               double& h) {
  derivs(m, j, x, r, theta, v, g, h);
}

double alpha_shift(const IrtModel& m, int j, const double* x, const double* v) {
  if (v == nullptr || !family_sloped(m.item_type(m.item_of(j)))) return 0.0;
  return covariate_shift(m, j, x, v).E2;
}

pattern_covariates::pattern_covariates(const IrtModel& m, const dymat* DY) {
  // Returning early leaves n_ at 0, which makes at() give nullptr. With 2 continuous variables and
  // 5 columns, first_ becomes 3 and n_ 3.
  if (DY == nullptr || m.mlevel != 0 || m.ncov <= 0 || DY->cols <= m.ncont) return;
  DY_ = DY;
  first_ = m.ncont + 1;
  n_ = std::min(DY->cols - m.ncont, COVARIATE_ROOM);
}

// The result points into the caller's buffer, so the next call with that buffer overwrites it.
const double* pattern_covariates::at(int p, double* buf) const {
  if (n_ == 0) return nullptr;
  for (int k = 0; k < n_; ++k) buf[k] = (*DY_)(p, first_ + k);
  return buf;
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
  // A loop, not a single step, so that groups without patterns are passed over. Counts 3, 0, 2 put
  // patterns 1 to 3 in group 1 and 4 to 5 in group 3; patterns beyond the last bound stay in the
  // last group.
  for (int p = 1; p <= NP; ++p) {
    while (p > bound && g < m.NG) bound += m.npat_of(++g);
    grp[p - 1] = g;
  }
  return grp;
}

double alpha(const double* x, const double* F, const int32_t* IPAT, int j, int s) {
  // Codes above 0 are free parameters, 0 and -1 the constants 0 and 1, and lower codes fixed
  // values: -2 reads F[0], -3 reads F[1].
  const int32_t c = IPAT[static_cast<std::size_t>(s - 1) * MAXROW + (j - 1)];
  if (c > 0) return x[c - 1];
  if (c == -1) return 1.0;
  if (c == 0) return 0.0;
  return F[-c - 2];
}

void pscores(const IrtModel& m, const iymat& IY, const double* x, const colmat<double>& THETA,
             std::vector<double>& OBS, std::vector<double>& EXP, const dymat* DY) {
  const int NI = m.NI, NP = IY.rows, D = m.D;
  OBS.assign(static_cast<std::size_t>(NP), 0.0);
  EXP.assign(static_cast<std::size_t>(NP), 0.0);
  const auto grp = pattern_groups(m, NP);
  const pattern_covariates cov(m, DY);
  double th[MAXDIM], P[FAMILY_MAXK], vbuf[COVARIATE_ROOM];
  for (int p = 1; p <= NP; ++p) {
    for (int d = 1; d <= D; ++d) th[d - 1] = THETA(p, d);
    const double* v = cov.at(p, vbuf);
    const int off = (grp[p - 1] - 1) * NI;
    double o = 0.0, e = 0.0;
    for (int i = 1; i <= NI; ++i) {
      const int y = IY(p, i);
      if (y >= MISSING_AT) continue;  // a missing response counts in neither score
      o += y;
      // The model's own probabilities, not the likelihood's floored ones: a
      // category below the floor would add up to 0.001 times its score.
      const int K = pfuncall_exact(m, off + i, x, th, v, P);
      // Category 0 would add nothing, so the sum starts at 1. Probabilities 0.2, 0.5, 0.3 add 0.5
      // + 0.6 = 1.1.
      for (int k = 1; k < K; ++k) e += k * P[k];
    }
    OBS[p - 1] = o;
    EXP[p - 1] = e;
  }
}

}  // namespace vt
