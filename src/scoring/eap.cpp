/*
 * Scores response patterns by the mean and s.d. of a posterior summed over a fixed grid of trait
 * nodes, and prints the tables built on those scores. apabili drives a run: an item parameter file
 * named in the options is loaded into x first, because the later steps read x; the patterns are
 * then scored by the one-level or the two-level scorer, and unless mode is 1 the fit, information
 * and reliability output follows. The one-level scorer goes group by group, filling node and
 * log-probability tables that its worker threads then only read. Persons are matched to patterns
 * only for the person table.
 */
#include "scoring/eap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/line_writer.h"
#include "core/parallel.h"
#include "core/units.h"
#include "data/case_matrix.h"
#include "data/unistat.h"
#include "model/irf.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "model/twolevel_trait.h"
#include "scoring/msfit.h"
#include "scoring/readpar.h"
#include "scoring/theta_files.h"
#include "scoring/theta_irf.h"
#include "scoring/trait_grid.h"

namespace vt {

void item_parameter_file(const IrtModel& m, const ScoringOptions& o, double* x, char* labels) {
  const LineWriter& out = o.listing;
  const std::string& name = o.parfile;
  emit(out, "('PARA FILE=',A)", name);
  // An empty name or a leading blank means no file: x and labels stay as the caller set them.
  if (name.empty() || name[0] == ' ') return;
  if (read_saved_into(out, o.parfile_folder, name, m, x)) return;  // a file of the SAVE section
  int32_t n = 0;
  readpar(out, o.parfile_folder, DDPARA, labels, name, n, DDPARA_ITEMS);
  // The last test protects x, which takes n betas and n alphas: with npar = 50 a file of 26 items
  // would need 52 places.
  if (n > DDPARA_ITEMS || n > m.NI || 2 * n > m.npar) {
    const std::string msg = " *** ERROR *** THE ITEM PARAMETER FILE HOLDS " + std::to_string(n) +
                            " ITEMS, MORE THAN THE MODEL OR THE TABLE CAN TAKE";
    if (out) out(msg);
    vt_stop(msg);
  }
  emit(out, "(//A)", "INTERCEPTED ITEM PARAMETERS");
  emit(out, "(A)", "ITEMNAME         BETA(B)      ALPHA");
  for (int i = 1; i <= n; ++i) {
    // Labels are fixed fields of 32 characters padded with blanks, so the label of item 3 starts
    // at offset 64.
    std::string lab(labels + static_cast<std::size_t>(32) * (i - 1), 32);
    while (!lab.empty() && lab.back() == ' ') lab.pop_back();
    emit(out, "(A12,2F12.5)", lab, DDPARA[3 * (i - 1)], DDPARA[3 * (i - 1) + 1]);
  }
  for (int i = 1; i <= n; ++i) {
    // DDPARA holds three numbers per item, x all betas and then all alphas. With n = 10, item 2
    // has its beta at DDPARA[3], which goes to x[1], and its alpha at DDPARA[4], which goes to
    // x[11].
    x[i - 1] = DDPARA[3 * (i - 1)];
    x[n + i - 1] = DDPARA[3 * (i - 1) + 1];
  }
}

bool score_covariance(const IrtModel& m, const double* x, irtcorr_rec& c) {
  // c is filled only past this test, so a caller must look at the result before using c.
  if (!m.correlated() || m.mlevel != 0 || m.bsord != 0) return false;
  setcorr(m, x, m.D, c);
  return true;
}

std::vector<double> trait_variances(const IrtModel& m, const double* x, const PatternSet& ps) {
  const int NP = ps.IY.rows;
  std::vector<double> V(static_cast<std::size_t>(NP), 1.0);
  if (m.mlevel == 1) {
    const tl_fitted t = tl_fit(m, x);
    double z[MAXDIM];
    for (int p = 1; p <= NP; ++p) {
      // The variance depends on the record's own covariates, so it is worked out record by record
      // and not once per group.
      t.design(ps.DY, p, z);
      V[static_cast<std::size_t>(p - 1)] = t.variance(z);
    }
    return V;
  }
  // One level: the variance of the pattern's group, its s.d. squared (a free
  // variance of group 1 included); a Ramsay curve left on the scale of its
  // density as estimated has that density's variance.
  if (m.bsord > 0 && m.D == 1 && !rc_moves_exactly(m)) {
    double mean = 0.0, sd = 1.0;
    rc_meansd(m, x, mean, sd);
    std::fill(V.begin(), V.end(), sd * sd);
    return V;
  }
  const auto grp = pattern_groups(m, NP);
  for (int p = 1; p <= NP; ++p) {
    double mu = 0.0, sd = 1.0;
    m.meansd(x, grp[static_cast<std::size_t>(p - 1)], mu, sd);
    V[static_cast<std::size_t>(p - 1)] = sd * sd;
  }
  return V;
}

void trait_summary(const IrtModel& m, const ScoringOptions& o, const colmat<double>& est, const iymat& IY) {
  std::vector<double> mean, skew, kurt;
  if (m.mlevel == 1)
    unistat(est.v, mean, skew, kurt, m.D, IY.v, IY.rows, m.NI, {IY.rows}, {}, o.listing);
  else
    unistat(est.v, mean, skew, kurt, m.D, IY.v, IY.rows, m.NI, m.npatg, o.group_persons, o.listing);
}

double trait_information(const IrtModel& m, const double* x, const iymat& IY, const colmat<double>& ALPHA,
                         int p, int g, const double* theta, const double* v) {
  const int NI = m.NI;
  double I = 0.0, P[FAMILY_MAXK];
  for (int i = 1; i <= NI; ++i) {
    if (IY(p, i) >= MISSING_AT) continue;
    // Item rows are stacked by group: with NI = 20, item 3 of group 2 is row 23.
    const int row = (g - 1) * NI + i;
    const double a = ALPHA(row, 1) + alpha_shift(m, row, x, v);
    const int K = std::min(pfuncall(m, row, x, theta, v, P), FAMILY_MAXK);
    for (int r = 0; r < K; ++r) {
      const double d = a * pgradab_t(m, row, x, r, theta, v);
      // With two categories at P = 0.5 and d = 0.25 and -0.25, each adds 0.0625 / 0.5 = 0.125, so
      // the item gives 0.25.
      I += d * d / P[r];
    }
  }
  return I;
}

void eapscores(const IrtModel& md, const ScoringOptions& o, const double* x, const iymat& IY,
               colmat<double>& est, colmat<double>& se, const dymat* DY) {
  const int NI = md.NI, NP = IY.rows, D = md.D;
  const int npt = md.gridpts();
  if (est.rows != NP || est.cols < D + 2) est.resize(NP, D + 2);
  if (se.rows != NP || se.cols < D) se.resize(NP, D + 2);

  // Node index vectors of the grid points and the log prior of each point:
  // the product of the node weights, times the density ratio of the factor
  // covariance matrix when the dimensions are correlated.
  const trait_grid w1 = standard_trait_grid(md, x);
  irtcorr_rec corr;
  const bool correlated = score_covariance(md, x, corr);
  std::vector<int> iqs(static_cast<std::size_t>(npt) * D);
  std::vector<double> lpi(static_cast<std::size_t>(npt));
  for (int k = 1; k <= npt; ++k) {
    int* iq = &iqs[static_cast<std::size_t>(k - 1) * D];
    qwalk(k, iq, D, md.NQ);
    double w = 1.0;
    for (int d = 0; d < D; ++d) w *= w1.w[iq[d] - 1];
    if (correlated) w *= mndf(md, corr, iq);
    // A point without positive weight gets minus infinity, which the later exp turns into a zero
    // share. At least one point must have positive weight, or the scaling by the largest term has
    // no finite value to subtract.
    lpi[k - 1] = w > 0.0 ? std::log(w) : -std::numeric_limits<double>::infinity();
  }

  // Log-probability cache of one group: item i, category r at point k. With
  // covariates each pattern's probabilities are its own (its covariate
  // vector moves its items' logits or slopes): no cache.
  const pattern_covariates cov(md, DY);
  // Offsets of the items' blocks in lp. With npt = 10 and items of 2 and 4 categories, base is 0,
  // 20, 60, and item 2, category 1, k = 3 lies at 20 + 10 + 3 = 33. The points of one category are
  // adjacent, so scoring adds one unbroken row per response.
  std::vector<std::size_t> base(static_cast<std::size_t>(NI) + 1, 0);
  for (int i = 1; i <= NI; ++i)
    base[i] = base[i - 1] + static_cast<std::size_t>(std::max(md.item_ncat(i), 1)) * npt;
  const bool cached = !cov.any() && static_cast<long long>(base[NI]) <= eap_cache_cells;
  std::vector<double> lp(cached ? base[NI] : 0);
  const double floor8 = f32(1.0e-8);

  // Each pattern's score depends on that pattern alone: the patterns of a group
  // run in blocks on all threads, each thread with its own row of acc.
  const int lanes = worker_count();
  std::vector<double> th(static_cast<std::size_t>(npt) * D);
  std::vector<double> accs(static_cast<std::size_t>(npt) * lanes);
  const auto grp = pattern_groups(md, NP);
  const double N = o.nsampl;
  double P[32];
  for (int p0 = 1; p0 <= NP;) {
    // The patterns p0..p1 of one group: its nodes are mu + s.d. * X(k).
    const int g = grp[p0 - 1];
    // grp counts from 0 and patterns from 1, so grp[p1] is the group of pattern p1 + 1. For groups
    // 1, 1, 2 the first run is patterns 1 to 2.
    int p1 = p0;
    while (p1 < NP && grp[p1] == g) ++p1;
    double mu, sd;
    md.meansd(x, g, mu, sd);
    // The D coordinates of a point are adjacent, so a pointer to the first serves as its theta
    // vector. Moving the nodes leaves their weights unchanged, which is why lpi is computed once
    // for all groups.
    for (int k = 0; k < npt; ++k)
      for (int d = 0; d < D; ++d)
        th[static_cast<std::size_t>(k) * D + d] = mu + sd * w1.theta[iqs[static_cast<std::size_t>(k) * D + d] - 1];
    // The cache holds one group at a time and is refilled here, since both the nodes and the item
    // rows change with the group.
    if (cached) {
      for (int k = 0; k < npt; ++k)
        for (int i = 1; i <= NI; ++i) {
          const int K = pfuncall(md, (g - 1) * NI + i, x, &th[static_cast<std::size_t>(k) * D], nullptr, P);
          for (int r = 0; r < K; ++r) lp[base[i - 1] + static_cast<std::size_t>(r) * npt + k] =
              std::log(std::max(P[r], floor8));
        }
    }
    auto score = [&](int p, double* acc) {
      // These buffers are local because several threads run score at once; the outer P serves only
      // the cache filling.
      double vbuf[COVARIATE_ROOM], Pk[FAMILY_MAXK];
      const double* v = cov.at(p, vbuf);
      // Log posterior kernel at every point; missing responses leave it alone.
      std::copy(lpi.begin(), lpi.end(), acc);
      for (int i = 1; i <= NI; ++i) {
        const int y = IY(p, i);
        if (y >= MISSING_AT) continue;
        if (cached) {
          const double* row = &lp[base[i - 1] + static_cast<std::size_t>(y) * npt];
          for (int k = 0; k < npt; ++k) acc[k] += row[k];
        } else {
          const int jrow = (g - 1) * NI + i;
          for (int k = 0; k < npt; ++k) {
            pfuncall(md, jrow, x, &th[static_cast<std::size_t>(k) * D], v, Pk);
            acc[k] += std::log(std::max(Pk[y], floor8));
          }
        }
      }
      // Scaled by the largest term, so that long tests cannot underflow.
      const double m = *std::max_element(acc, acc + npt);
      double S = 0.0, T[MAXDIM] = {}, V[MAXDIM] = {};
      for (int k = 0; k < npt; ++k) {
        // Kernels of -800 and -801 would both become 0 under exp; scaled they become 1 and 0.368.
        // The common factor cancels in the divisions by S.
        acc[k] = std::exp(acc[k] - m);
        S += acc[k];
        for (int d = 0; d < D; ++d) T[d] += acc[k] * th[static_cast<std::size_t>(k) * D + d];
      }
      // The mean must be stored before the next loop, which takes deviations from it. Weights 1
      // and 0.5 at theta 0 and 1 give mean 0.333, variance 0.222 and s.d. 0.471.
      for (int d = 0; d < D; ++d) est(p, d + 1) = T[d] / S;
      for (int k = 0; k < npt; ++k)
        for (int d = 0; d < D; ++d) {
          const double dv = th[static_cast<std::size_t>(k) * D + d] - est(p, d + 1);
          V[d] += acc[k] * dv * dv;
        }
      for (int d = 0; d < D; ++d) se(p, d + 1) = std::sqrt(V[d] / S);
      est(p, D + 1) = IY(p, NI + 1) / N;
    };
    constexpr int SCORE_BLOCK = 256;
    const int len = p1 - p0 + 1;
    // Each pattern writes only its own rows of est and se, so the blocks need no lock. All blocks
    // must have ended before the next group, which overwrites th and lp.
    run_blocks(block_count(len, SCORE_BLOCK), [&](int b, int lane) {
      double* acc = accs.data() + static_cast<std::size_t>(lane) * npt;
      // With p0 = 1 and 600 patterns the blocks are 1 to 256, 257 to 512 and 513 to 600, the last
      // cut off by p1.
      for (int p = p0 + b * SCORE_BLOCK; p <= std::min(p1, p0 + (b + 1) * SCORE_BLOCK - 1); ++p) score(p, acc);
    });
    p0 = p1 + 1;
  }
}

void apabili(const IrtModel& md, const PatternSet& ps, const ScoringOptions& o, double* x,
             colmat<double>& est, colmat<double>& se, const caseview& cases, const int32_t* ivar, char* labels,
             int mode) {
  const int D = md.D, NI = md.NI;
  const LineWriter& out = o.listing;
  const iymat& IY = ps.IY;
  item_parameter_file(md, o, x, labels);
  if (md.mlevel == 1) eapscores_twolevel(md, o, x, IY, ps.DY, est, se);
  else eapscores(md, o, x, IY, est, se, &ps.DY);
  if (mode == 1) return;

  std::vector<double> OBS, EXP;
  pscores(md, IY, x, est, OBS, EXP, &ps.DY);
  trait_summary(md, o, est, IY);
  std::vector<double> pin, pout, A, B, qB, qA;
  msfit(md, o, est, pin, pout, A, B, cases, x, qB, qA, &IY, &ps.DY);
  colmat<double> ALPHA;
  getalphaab(md, ALPHA, x);
  const personmap pm = person_patterns(cases, IY.rows, case_groups(md, o));
  const std::vector<double> V = trait_variances(md, x, ps);
  std::vector<double> th(static_cast<std::size_t>(D));
  const pattern_covariates cov(md, &ps.DY);
  double vbuf[COVARIATE_ROOM];
  // The row function gets case c, its pattern p and group g: fit values are looked up by case,
  // scores and variances by pattern. th and vbuf are shared between its calls, so they must not
  // overlap.
  persontable(md, o, "EAP", 54, pm, IY, est, se, OBS, EXP, [&](int c, int p, int g) {
    for (int d = 1; d <= D; ++d) th[d - 1] = est(p, d);
    const double I = trait_information(md, x, IY, ALPHA, p, g, th.data(), cov.at(p, vbuf));
    // Information 4 for a trait of variance 1 gives a reliability of 4 / 5 = 0.8.
    return personrow{score_reliability(I, V[static_cast<std::size_t>(p - 1)]), pin[c - 1], pout[c - 1]};
  });
  msfit_listing(out, NI, ivar, labels, md.debug, A, B, qA, qB);
  pltheta(md, o, OBS, EXP, est, se, cases);
}

}  // namespace vt
