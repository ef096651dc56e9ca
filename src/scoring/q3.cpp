/*
 * Turns item responses into residuals from the model and correlates them item by item over
 * persons. q3pair drives the steps: EAP scoring gives one estimate per response pattern,
 * q3residuals subtracts expected from observed scores person by person, pcorr fills a packed lower
 * triangle and prtcor lists it. NaN marks a residual or correlation that does not exist, which is
 * why pcorr and q3pair test with isfinite; q3pair ends by reporting the pairs left undefined.
 */
#include "scoring/q3.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/fmt.h"
#include "core/line_writer.h"
#include "model/irf.h"
#include "scoring/eap.h"
#include "scoring/ldindex.h"
#include "scoring/theta_irf.h"

namespace vt {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ivar holds 1-based positions in a table of 32-character labels: position 3 starts at character
// 64. A w above 32 would run into the next label.
std::string label_of(const int32_t* ivar, const char* labels, int i, int w) {
  return std::string(labels + static_cast<std::size_t>(32) * (ivar[i - 1] - 1), static_cast<std::size_t>(w));
}

std::vector<double> row_of(const colmat<double>& M, int r) {
  std::vector<double> v;
  for (int c = 1; c <= M.cols; ++c) v.push_back(M(r, c));
  return v;
}

}  // namespace

void q3residuals(const IrtModel& md, const ScoringOptions& o, const double* x, const colmat<double>& est,
                 const caseview& cases, colmat<double>& RES, const dymat* DY) {
  const int NI = md.NI, D = std::max(md.D, 1), N = cases.n;
  const personmap pm = person_patterns(cases, est.rows, case_groups(md, o));
  RES.resize(N, NI);
  const bool trace = md.debug == 3;
  const LineWriter& out = o.listing;
  std::vector<double> theta(static_cast<std::size_t>(D)), E(static_cast<std::size_t>(NI));
  const pattern_covariates cov(md, DY);
  double vbuf[COVARIATE_ROOM], P[FAMILY_MAXK];
  for (int c = 1; c <= N; ++c) {
    const int p = pm.pat[static_cast<std::size_t>(c - 1)], g = pm.grp[static_cast<std::size_t>(c - 1)];
    const double* v = p > 0 ? cov.at(p, vbuf) : nullptr;
    for (int d = 1; d <= D; ++d) theta[static_cast<std::size_t>(d - 1)] = p > 0 ? est(p, d) : 0.0;
    for (int i = 1; i <= NI; ++i) {
      double e = 0.0;
      if (p > 0) {
        // Item rows are stacked by group: with 20 items, item 5 of group 2 is row 25. K is capped
        // so that the sum below stays inside P.
        const int K = std::min(pfuncall(md, (g - 1) * NI + i, x, theta.data(), v, P), FAMILY_MAXK);
        // Category 0 adds nothing and is skipped. With P = 0.2, 0.5, 0.3 the expected score is 0.5
        // + 2 * 0.3 = 1.1, and a response of 2 leaves the residual 0.9.
        for (int k = 1; k <= K - 1; ++k) e += k * P[k];
      }
      E[static_cast<std::size_t>(i - 1)] = e;
      const int y = person_response(cases, c, i, md.item_ncat(i));
      RES(c, i) = (p > 0 && y >= 0) ? y - e : NaN;
    }
    if (trace && (c <= 10 || c > N - 10)) {
      emit(out, "('I=',I5,' THETA',5F8.2)", c, theta);
      std::vector<int32_t> y;
      int32_t s = 0;
      for (int i = 1; i <= NI; ++i) {
        // The traced responses are the raw codes; the total appended after them sums code less 1
        // over the answered items, which puts it on the 0-based scale of the expected scores.
        y.push_back(cases(c, i));
        if (person_response(cases, c, i, md.item_ncat(i)) >= 0) s += cases(c, i) - 1;
      }
      y.push_back(s);
      double es = 0.0;
      for (double v : E) es += v;
      std::vector<double> ee = E;
      ee.push_back(es);
      emit(out, "('RES ',12I8)", y);
      emit(out, "('EXP ',12F8.2)", ee);
      emit(out, "('RES ',12F8.2)", row_of(RES, c));
    }
  }
}

void pcorr(const colmat<double>& RES, std::vector<double>& Q3) {
  const int N = RES.rows, NI = RES.cols;
  // Filling with NaN first lets the loops below skip an undefined pair without storing anything.
  Q3.assign(static_cast<std::size_t>(NI) * (NI + 1) / 2, NaN);
  // With 103 rows the shift is 0.01, so a diagonal entry comes out near 1.01, not 1. It is the
  // same for each pair, however few persons the pair shares.
  const double shift = N > 3 ? 1.0 / (N - 3) : 0.0;
  for (int i = 1; i <= NI; ++i)
    for (int j = 1; j <= i; ++j) {
      // Over the persons with both residuals.
      double n = 0.0, mi = 0.0, mj = 0.0;
      for (int p = 1; p <= N; ++p)
        if (std::isfinite(RES(p, i)) && std::isfinite(RES(p, j))) {
          n += 1.0;
          mi += RES(p, i);
          mj += RES(p, j);
        }
      if (n < 2.0) continue;
      // Means and sums belong to the persons of this one pair; a pair with other gaps in its data
      // cannot reuse them.
      mi /= n;
      mj /= n;
      double si = 0.0, sj = 0.0, sij = 0.0;
      for (int p = 1; p <= N; ++p)
        if (std::isfinite(RES(p, i)) && std::isfinite(RES(p, j))) {
          const double u = RES(p, i) - mi, v = RES(p, j) - mj;
          si += u * u;
          sj += v * v;
          sij += u * v;
        }
      if (si > 0.0 && sj > 0.0)
        Q3[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)] = sij / (std::sqrt(sj) * std::sqrt(si)) + shift;
    }
}

void prtcor(const LineWriter& out, int NI, const std::vector<double>& Q3, const int32_t* ivar, const char* labels) {
  emit(out, "(//2X,A)", "Yen's Q3 CORRELATIONS");
  for (int b = 1; b <= (NI + 11) / 12; ++b) {
    const int j0 = 12 * b - 11, j1 = std::min(12 * b, NI);
    std::vector<std::string> heads;
    for (int j = j0; j <= j1; ++j) heads.push_back(label_of(ivar, labels, j, 8));
    emit(out, "(/14X," + fmt_I(12, 2) + "(A8,2X))", heads);
    // Rows above j0 have no cell in this block of the triangle. With 30 items the third block
    // holds columns 25 to 30 and starts at row 25.
    for (int i = j0; i <= NI; ++i) {
      std::vector<double> v;
      for (int j = j0; j <= std::min(j1, i); ++j) v.push_back(Q3[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]);
      emit(out, "(2X,A10," + fmt_I(12, 2) + "(F8.2,2X))", label_of(ivar, labels, i, 10), v);
    }
  }
}

void q3pair(const IrtModel& m, const PatternSet& ps, const ScoringOptions& o, const double* x, const int32_t* ivar, const char* labels, const caseview& cases) {
  const int NI = m.NI;
  const LineWriter& out = o.listing;
  // Compute-only EAP on copies: an item parameter file replaces values in x
  // and labels, which must stay the estimates and labels of the run.
  std::vector<double> xc(x, x + std::max(m.npar, 1));
  // ivar may point past the first NI labels, so the copy extends to the largest position in use.
  int nlab = NI;
  for (int i = 1; i <= NI; ++i) nlab = std::max(nlab, static_cast<int>(ivar[i - 1]));
  std::string lab(labels, static_cast<std::size_t>(32) * std::max(nlab, 1));
  colmat<double> est, sem;
  apabili(m, ps, o, xc.data(), est, sem, cases, ivar, lab.data(), 1);

  colmat<double> RES;
  // The expected scores take xc, not x, so that they rest on the same parameters as the estimates
  // when scoring has replaced values in the copy.
  q3residuals(m, o, xc.data(), est, cases, RES, &ps.DY);
  const int N = RES.rows;
  if (m.debug >= 3) {
    emit(out, "('<Q3PAIR> NNN=',I5,' KKNNN=',I5)", est.rows, N);
    emit(out, "(A)", "<Q3PAIR> RESIDUALS IN 30 SAMPLES");
    for (int p = 1; p <= N; ++p)
      if (p <= 30 || p > N - 20) emit(out, "(15F7.3)", row_of(RES, p));
  }
  std::vector<double> Q3;
  pcorr(RES, Q3);
  prtcor(out, NI, Q3, ivar, labels);
  // An item whose residuals do not vary appears here paired with itself, (i, i), as well as with
  // other items.
  std::vector<std::pair<int, int>> pairs;
  for (int i = 1; i <= NI; ++i)
    for (int j = 1; j <= i; ++j)
      if (!std::isfinite(Q3[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)])) pairs.emplace_back(i, j);
  note_not_numbers(out, ps.IY, NI, pairs, ivar, labels, "Q3 CORRELATIONS",
                   "ITS RESIDUALS HAVE NO VARIANCE, OR FEWER THAN TWO CASES ANSWER IT WITH ANOTHER ITEM");
}

}  // namespace vt
