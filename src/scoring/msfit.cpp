/*
 * Turns trait estimates into mean-square fit figures and prints the item ones. msfit makes one
 * pass over the persons, adding each scored response's squared residual and model moments to
 * running person and item sums; a second pass over the items turns the item sums into ratios and
 * spreads. Until that second pass the output vectors hold raw sums, not statistics. msfit_listing
 * takes the finished item vectors and prints them through item_blocks, adding a standardised
 * version at debug level 9.
 */
#include "scoring/msfit.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/constants.h"
#include "core/fmt.h"
#include "core/fstr.h"
#include "model/irf.h"
#include "model/param.h"
#include "scoring/theta_irf.h"

namespace vt {

void msfit(const IrtModel& md, const ScoringOptions& o, const colmat<double>& est, std::vector<double>& pinfit, std::vector<double>& poutfit,
           std::vector<double>& A, std::vector<double>& B, const caseview& cases, const double* x,
           std::vector<double>& qB, std::vector<double>& qA, const iymat* patterns, const dymat* DY) {
  const int NI = md.NI, D = md.D, N = cases.n;
  // A person stands for as many cases as its record's frequency.
  const bool weighted = o.frequencies && patterns != nullptr;
  const personmap pm = person_patterns(cases, est.rows, case_groups(md, o));

  const auto ni = static_cast<std::size_t>(NI);
  pinfit.assign(static_cast<std::size_t>(N), 0.0);
  poutfit.assign(static_cast<std::size_t>(N), 0.0);
  A.assign(ni, 0.0);
  B.assign(ni, 0.0);
  qA.assign(ni, 0.0);
  qB.assign(ni, 0.0);
  std::vector<double> TW(ni, 0.0), S2(ni, 0.0);
  std::vector<double> cnt(ni, 0.0);

  const pattern_covariates cov(md, DY);
  double th[MAXDIM], P[32], vbuf[COVARIATE_ROOM];
  for (int c = 1; c <= N; ++c) {
    const int p = pm.pat[c - 1];
    // Pattern number 0 marks a person without a pattern; both of that person's mean squares keep
    // the 0.0 set above.
    if (p == 0) continue;
    const double* v = cov.at(p, vbuf);
    const double f = weighted ? static_cast<double>((*patterns)(p, NI + 1)) : 1.0;
    // Item rows are stacked by group in blocks of NI: with NI = 10, item 3 of group 2 is row 13.
    const int off = (pm.grp[c - 1] - 1) * NI;
    for (int d = 1; d <= D; ++d) th[d - 1] = est(p, d);
    double r2 = 0.0, r2w = 0.0, sw = 0.0;
    int terms = 0;
    for (int j = 1; j <= NI; ++j) {
      const int y = person_response(cases, c, j, md.item_ncat(j));
      if (y < 0) continue;
      const int row = off + j;
      const int K = std::min(pfuncall_exact(md, row, x, th, v, P), 32);
      // Category 0 adds nothing to E, so the sum starts at 1. For a binary item with P[1] = 0.7, E
      // = 0.7, V = 0.21 and M4 = 0.0777.
      double E = 0.0;
      for (int r = 1; r < K; ++r) E += r * P[r];
      double V = 0.0, M4 = 0.0;
      for (int r = 0; r < K; ++r) {
        const double dv = (r - E) * (r - E);
        V += dv * P[r];
        M4 += dv * dv * P[r];
      }
      // The weight is the model variance of the item score itself.
      const double W = V;
      // Written as a negation so that a NaN variance is skipped too; it must precede the divisions
      // by W and V * V below.
      if (!(W > 0.0)) continue;  // a certain response: the standardised residual is undefined
      const double R2 = (y - E) * (y - E);
      r2 += R2;
      r2w += R2 / W;
      sw += W;
      ++terms;
      // The frequency f enters the item sums only: in a person's own ratios it would cancel.
      A[j - 1] += f * R2;
      B[j - 1] += f * R2 / W;
      TW[j - 1] += f * W;
      qB[j - 1] += f * M4 / (V * V);
      qA[j - 1] += f * (M4 - V * V);
      S2[j - 1] += f * V * V;
      cnt[j - 1] += f;
    }
    if (terms > 0) {
      pinfit[c - 1] = r2 / sw;
      poutfit[c - 1] = r2w / terms;
    }
  }
  for (int j = 1; j <= NI; ++j) {
    const double n = cnt[j - 1];
    // Items without counting terms keep their zeros, and no division by zero occurs.
    if (!(n > 0.0) || !(TW[j - 1] > 0.0)) continue;
    // Rounding can push the difference slightly below 0, hence the max before the root. A sum of
    // 500 with n = 100 gives sqrt(0.05 - 0.01) = 0.2.
    qB[j - 1] = std::sqrt(std::max(qB[j - 1] / (n * n) - 1.0 / n, 0.0));
    qA[j - 1] = std::sqrt(std::max(qA[j - 1] / S2[j - 1], 0.0));
    A[j - 1] /= TW[j - 1];
    B[j - 1] /= n;
  }
}

namespace {

// Item OUTFIT (B) and INFIT (A) rows, 8 items a block.
void item_blocks(const LineWriter& out, int NI, const int32_t* ivar, const char* labels,
                 const std::vector<double>& B, const std::vector<double>& A) {
  for (int j0 = 1; j0 <= NI; j0 += 8) {
    const int j1 = std::min(NI, j0 + 7);
    emit(out, "(/9X,8(4X,A8))", implied(j0, j1, [&](int i) {
          // Labels lie end to end, 32 characters each, indexed by the 1-based ivar; the first 8
          // are shown.
          return std::string(labels + static_cast<std::size_t>(32) * (ivar[i - 1] - 1), 8);
        }));
    emit(out, "(2X,'OUTFIT',1X,8F12.3)", implied(j0, j1, [&](int i) { return B[i - 1]; }));
    emit(out, "(2X,'INFIT',2X,8F12.3)", implied(j0, j1, [&](int i) { return A[i - 1]; }));
  }
  // Figures the fields cannot show are named by their items.
  std::string named;
  for (int i = 1; i <= NI; ++i)
    if (!fits_F(B[i - 1], 12, 3) || !fits_F(A[i - 1], 12, 3)) {
      std::string l(labels + static_cast<std::size_t>(32) * (ivar[i - 1] - 1), 8);
      // For an all-blank label the search returns npos, and npos + 1 wraps to 0, so the whole
      // string is erased.
      l.erase(l.find_last_not_of(' ') + 1);
      named += (named.empty() ? "" : ", ") + l;
    }
  if (!named.empty())
    emit(out, "(/A/14X,A)", " *** NOTE *** THE MEAN SQUARES OF " + named + " ARE TOO LARGE FOR THEIR FIELDS (EXPONENT FORM)",
         "OR NOT NUMBERS (NaN): THE MODEL GIVES SOME OBSERVED RESPONSES TO THEM ALMOST NO CHANCE, OR NONE IS ANSWERED.");
}

}  // namespace

// A and B are taken by value because the debug step overwrites them, after the plain mean squares
// have been printed.
void msfit_listing(const LineWriter& out, int NI, const int32_t* ivar, const char* labels, int debug,
                   std::vector<double> A, std::vector<double> B, const std::vector<double>& qA,
                   const std::vector<double>& qB) {
  emit(out, "(5X,'PERSON INFIT AND OUTFIT STATISTICS ARE ','MEAN-SQUARE.')");
  emit(out, "(5X,'OUTFIT = MEAN OF (Y - E)**2 / W; INFIT = SUM OF (Y - E)**2 / SUM OF W; E AND W ARE THE',"
      "' EXPECTED ITEM SCORE')");
  emit(out, "(5X,'AND ITS MODEL VARIANCE AT THE TRAIT ESTIMATE. UNDER THE MODEL BOTH ARE ABOUT 1.')");
  emit(out, "(/5X,'MEAN-SQUARE ITEM INFIT & OUTFIT')");
  item_blocks(out, NI, ivar, labels, B, A);
  if (debug == 9) {
    // Cube-root transformation of a mean square v with spread q to a roughly standard normal
    // scale: v = 1.2 and q = 0.2 give about 0.94 + 0.07 = 1.01.
    auto zstd = [](double v, double q) { return (std::pow(v, f32(0.3333)) - 1.0) * (3.0 / q) + q / 3.0; };
    for (int j = 0; j < NI; ++j) {
      B[j] = zstd(B[j], qB[j]);
      A[j] = zstd(A[j], qA[j]);
    }
    emit(out, "(/5X,'STANDARDIZED ITEM INFIT & OUTFIT')");
    item_blocks(out, NI, ivar, labels, B, A);
  }
}

}  // namespace vt
