#include "scoring/msfit.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "model/irf.h"
#include "model/param.h"
#include "scoring/theta_irf.h"

namespace vt {

void msfit(const IrtModel& md, const ScoringOptions& o, const colmat<double>& est, std::vector<double>& pinfit, std::vector<double>& poutfit,
           std::vector<double>& A, std::vector<double>& B, const caseview& cases, const double* x,
           std::vector<double>& qB, std::vector<double>& qA) {
  const int NI = md.NI, D = md.D, N = cases.n;
  const personmap pm = person_patterns(cases, est.rows, case_groups(md, o));
  colmat<double> ALPHA;
  getalphaab(md, ALPHA, x);

  const auto ni = static_cast<std::size_t>(NI);
  pinfit.assign(static_cast<std::size_t>(N), 0.0);
  poutfit.assign(static_cast<std::size_t>(N), 0.0);
  A.assign(ni, 0.0);
  B.assign(ni, 0.0);
  qA.assign(ni, 0.0);
  qB.assign(ni, 0.0);
  std::vector<double> TW(ni, 0.0), S2(ni, 0.0);
  std::vector<long long> cnt(ni, 0);

  double th[MAXDIM], P[32];
  for (int c = 1; c <= N; ++c) {
    const int p = pm.pat[c - 1];
    if (p == 0) continue;
    const int off = (pm.grp[c - 1] - 1) * NI;
    for (int d = 1; d <= D; ++d) th[d - 1] = est(p, d);
    double r2 = 0.0, r2w = 0.0, sw = 0.0;
    int terms = 0;
    for (int j = 1; j <= NI; ++j) {
      const int y = person_response(cases, c, j, md.item_ncat(j));
      if (y < 0) continue;
      const int row = off + j, K = md.item_ncat(j);
      const double a = ALPHA(row, 1);
      for (int r = 0; r < K; ++r) P[r] = pfuncaq(md, row, x, r, th);
      double E = 0.0;
      for (int r = 1; r < K; ++r) E += r * P[r];
      double V = 0.0, M4 = 0.0;
      for (int r = 0; r < K; ++r) {
        const double dv = (r - E) * (r - E);
        V += dv * P[r];
        M4 += dv * dv * P[r];
      }
      const double W = a * a * V;
      if (!(W > 0.0)) continue;  // no weight: the standardised residual is undefined
      const double R2 = (y - E) * (y - E);
      r2 += R2;
      r2w += R2 / W;
      sw += W;
      ++terms;
      A[j - 1] += R2;
      B[j - 1] += R2 / W;
      TW[j - 1] += W;
      qB[j - 1] += M4 / (V * V);
      qA[j - 1] += M4 - V * V;
      S2[j - 1] += V * V;
      ++cnt[j - 1];
    }
    if (terms > 0) {
      pinfit[c - 1] = r2 / sw;
      poutfit[c - 1] = r2w / terms;
    }
  }
  for (int j = 1; j <= NI; ++j) {
    const double n = static_cast<double>(cnt[j - 1]);
    if (n == 0.0) continue;
    qB[j - 1] = std::sqrt(std::max(qB[j - 1] / (n * n) - 1.0 / n, 0.0));
    qA[j - 1] = std::sqrt(std::max(qA[j - 1] / S2[j - 1], 0.0));
    A[j - 1] /= TW[j - 1];
    B[j - 1] /= n;
  }
}

}  // namespace vt
