#include "data/mldata.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "data/patterns.h"

namespace vt {

std::vector<int32_t> cluster_sizes(const std::vector<int32_t>& IY, int32_t ld, int32_t N, int32_t col,
                                   const std::vector<int32_t>& codes) {
  std::vector<int32_t> n(codes.size(), 0);
  for (int32_t m = 1; m <= N; ++m) {
    const int32_t v = IY[static_cast<std::size_t>(col - 1) * ld + (m - 1)];
    for (std::size_t g = 0; g < codes.size(); ++g)
      if (v == codes[g]) ++n[g];
  }
  return n;
}

namespace {

// Header of entries <letter>0, <letter>1, ... (each 3 wide) after `indent` blanks.
std::string entries(int indent, char letter, int n) {
  std::string h(static_cast<std::size_t>(indent), ' ');
  for (int k = 0; k < n; ++k) h += std::string(" ") + letter + std::to_string(k);
  return h;
}

// Codes 3 wide after `lead`, `per` a line; continuation lines indented like the lead.
void code_lines(const std::string& lead, const std::vector<int32_t>& codes, int per) {
  std::string line = lead;
  for (std::size_t k = 0; k < codes.size(); ++k) {
    if (k > 0 && k % static_cast<std::size_t>(per) == 0) {
      lst_text(line);
      line.assign(lead.size(), ' ');
    }
    line += fmt_I(codes[k], 3);
  }
  lst_text(line);
}

// The two-level parameter layout of the MODEL settings (debug level 1): the codes
// of the level-1 equation, of each level-2 equation and of the random effects.
void twolevel_layout() {
  const int L = std::clamp(mlirtc.MLNB, 0, 9), M = std::clamp(mlirtc.MLNW, 0, MAXSLT), U = std::clamp(mlirtc.MLNU, 0, 9);
  lst("(//2X,'MULTILEVEL MODEL')");
  lst_text(entries(14, 'B', L));
  std::vector<int32_t> c;
  for (int s = 1; s <= L; ++s) c.push_back(irtpat.IPAT(500, s));
  code_lines("    L1: THETA ", c, 10);
  if (mlirtc.MLDVAR > 0) code_lines("    L1:    D1 ", {mlirtc.MLDVAR}, 10);
  lst_text(entries(14, 'G', M));
  for (int k = 0; k < L; ++k) {
    c.clear();
    for (int s = 1; s <= M; ++s) c.push_back(irtpat.IPAT(501 + k, s));
    code_lines("    L2:    B" + std::to_string(k) + " ", c, 10);
  }
  lst_text("    L2:" + entries(14, 'U', U).substr(7));
  for (int k = 0; k < U; ++k) {
    c.clear();
    for (int e = 1; e <= k + 1; ++e) c.push_back(irtpat.ICRCOD((k + 1) * k / 2 + e));
    code_lines("           U" + std::to_string(k), c, 15);
  }
}

// The item and covariate columns in ascending order (JNDX) with the place each
// had in the item column list (KNDX), 30 a line.
void column_trace(const std::vector<int32_t>& items, int32_t c) {
  c = std::clamp(c, 0, static_cast<int32_t>(items.size()));
  std::vector<int32_t> jndx(items.begin(), items.begin() + c), kndx(static_cast<std::size_t>(c));
  for (int32_t k = 0; k < c; ++k) kndx[static_cast<std::size_t>(k)] = k + 1;
  for (int32_t i = 0; i < c; ++i)
    for (int32_t j = i + 1; j < c; ++j)
      if (jndx[static_cast<std::size_t>(j)] < jndx[static_cast<std::size_t>(i)]) {
        std::swap(jndx[static_cast<std::size_t>(i)], jndx[static_cast<std::size_t>(j)]);
        std::swap(kndx[static_cast<std::size_t>(i)], kndx[static_cast<std::size_t>(j)]);
      }
  lst("(' JNDX =',30I3:/(7X,30I3))", jndx);
  lst("(' KNDX =',30I3:/(7X,30I3))", kndx);
}

// The variable of each covariate column of the continuous matrix, in column
// order: the level-1 list (row r0 of the two-level rows), then the level-2 lists.
std::vector<int32_t> covariate_variables(int32_t r0) {
  std::vector<int32_t> var;
  for (int32_t r = r0; r <= r0 + std::max(mlirtc.MLNB, 0); ++r) {
    const int32_t n = std::clamp(irtpat.IPAT(r, 1), 0, MAXSLT - 1);
    for (int32_t s = 2; s <= n + 1; ++s) var.push_back(irtpat.IPAT(r, s));
  }
  return var;
}

// A level-2 covariate is one value a cluster: every case of a cluster must carry
// the value of its first case. Each cluster where one differs is an input error
// naming the cluster and the covariate's variable. The level-2 columns of the
// continuous matrix follow the continuous variables and the level-1 covariates.
bool level2_constant(const std::vector<double>& cont, int32_t ld, const std::vector<int32_t>& order,
                     const std::vector<int32_t>& cluster, const std::vector<int32_t>& codes) {
  const int32_t r0 = 500 + mlirtc.MLEVEL + mlirtc.MLNB;  // the level-1 list, then the level-2 lists
  if (r0 < 1 || r0 + mlirtc.MLNB > MAXROW) return true;
  const std::vector<int32_t> var = covariate_variables(r0);
  const int32_t n1 = std::clamp(irtpat.IPAT(r0, 1), 0, MAXSLT - 1);
  const int32_t nml = std::min<int32_t>(mlirtc.NMLCOV, static_cast<int32_t>(var.size()));
  const int32_t c0 = std::max(tech2.NCONT, 0);
  bool ok = true;
  std::size_t first = 0;
  for (std::size_t k = 1; k <= order.size(); ++k) {
    if (k < order.size() && cluster[order[k] - 1] == cluster[order[first] - 1]) continue;
    // order[first..k-1]: the cases of one cluster.
    for (int32_t j = n1; j < nml; ++j) {
      const std::size_t col = static_cast<std::size_t>(c0 + j) * ld;
      if (cont.size() < col + ld) break;
      const double v0 = cont[col + (order[first] - 1)];
      bool same = true;
      for (std::size_t q = first + 1; q < k && same; ++q) same = cont[col + (order[q] - 1)] == v0;
      if (same) continue;
      const int32_t g = cluster[order[first] - 1];
      lst("(A,I6,A,I6,A)", " *** ERROR *** THE LEVEL-2 COVARIATE (VARIABLE", var[static_cast<std::size_t>(j)],
          ") DIFFERS WITHIN CLUSTER", codes[static_cast<std::size_t>(g - 1)], "; IT MUST BE ONE VALUE A CLUSTER");
      error.KILL += 1;
      ok = false;
      break;
    }
    first = k;
  }
  return ok;
}

// A random slope needs its level-1 covariate to vary over the cases: with one
// value for every case the slope's random effect is the random intercept's
// again and its mean the intercept's, so the model is not identified (and the
// covariate has no s.d. to standardise it by). Each such covariate is an input
// error naming it. The level-1 columns follow the continuous variables.
bool level1_slopes_vary(const std::vector<double>& cont, int32_t ld, int32_t N) {
  const int32_t r0 = 500 + mlirtc.MLEVEL + mlirtc.MLNB;  // the level-1 list
  if (r0 < 1 || r0 > MAXROW || N < 1) return true;
  const int32_t n1 = std::clamp(irtpat.IPAT(r0, 1), 0, std::min(MAXSLT - 1, mlirtc.MLNB - 1));
  const int32_t c0 = std::max(tech2.NCONT, 0);
  bool ok = true;
  for (int32_t b = 1; b <= n1; ++b) {
    const int32_t diag = (b + 1) * (b + 2) / 2;  // U(b)'s variance in the packed table
    if (diag > static_cast<int32_t>(irtpat.ICRCOD.v.size()) || irtpat.ICRCOD(diag) == 0) continue;
    const std::size_t col = static_cast<std::size_t>(c0 + b - 1) * ld;
    if (cont.size() < col + static_cast<std::size_t>(N)) break;
    const double v0 = cont[col];
    bool same = true;
    for (int32_t c = 2; c <= N && same; ++c) same = cont[col + static_cast<std::size_t>(c - 1)] == v0;
    if (!same) continue;
    lst("(A,I6,A,I1,4A)", " *** ERROR *** THE LEVEL-1 COVARIATE (VARIABLE", irtpat.IPAT(r0, b + 1),
        ") OF THE RANDOM SLOPE U", b, " HAS ONE VALUE (", free_item(v0), ") FOR EVERY CASE;",
        " A RANDOM SLOPE NEEDS A COVARIATE THAT VARIES");
    error.KILL += 1;
    ok = false;
  }
  return ok;
}

// The estimation works on the covariates standardised and carries its
// figures back to their units: a coefficient divided by its covariate's s.d.
// and its variance by the s.d.'s square, so that their covariances (the
// standard errors' source) take the s.d.'s square and fourth power. A
// covariate whose s.d. is below COV_SD_LOW (COV_SLOPE_SD_LOW for one with a
// random slope) would give figures beyond double precision there: an
// infinite standard error, a variance on the standardised scale, a
// correlation of 0. Each such covariate is an input error naming it. (Values
// of 1E30 or more in size are refused as missing codes when they are read.)
constexpr double COV_SD_LOW = 1.0e-150, COV_SLOPE_SD_LOW = 1.0e-75;
bool covariates_carry_back(const std::vector<double>& cont, int32_t ld, int32_t N) {
  const int32_t r0 = 500 + mlirtc.MLEVEL + mlirtc.MLNB;  // the level-1 list, then the level-2 lists
  if (r0 < 1 || r0 + mlirtc.MLNB > MAXROW || N < 1) return true;
  const std::vector<int32_t> var = covariate_variables(r0);
  const int32_t n1 = std::clamp(irtpat.IPAT(r0, 1), 0, MAXSLT - 1);
  const int32_t nml = std::min<int32_t>(mlirtc.NMLCOV, static_cast<int32_t>(var.size()));
  const int32_t c0 = std::max(tech2.NCONT, 0);
  bool ok = true;
  for (int32_t j = 0; j < nml; ++j) {
    const std::size_t col = static_cast<std::size_t>(c0 + j) * ld;
    if (cont.size() < col + static_cast<std::size_t>(N)) break;
    double size = 0.0;
    for (int32_t c = 0; c < N; ++c) size = std::max(size, std::fabs(cont[col + static_cast<std::size_t>(c)]));
    if (size == 0.0 || !std::isfinite(size)) continue;
    // The s.d. of the values in units of their largest size, so that tiny
    // values do not leave the range of double precision on the way.
    const double v0 = cont[col] / size;
    double sum = 0.0, sum2 = 0.0;
    for (int32_t c = 0; c < N; ++c) {
      const double d = cont[col + static_cast<std::size_t>(c)] / size - v0;
      sum += d;
      sum2 += d * d;
    }
    const double mean = sum / N;
    const double sd = std::sqrt(std::max(sum2 / N - mean * mean, 0.0)) * size;
    // Level-1 covariate j + 1 is that of B(j + 1); its random slope is U(j + 1).
    const int32_t diag = (j + 2) * (j + 3) / 2;
    const bool slope = j < n1 && diag <= static_cast<int32_t>(irtpat.ICRCOD.v.size()) && irtpat.ICRCOD(diag) != 0;
    if (sd == 0.0 || sd >= (slope ? COV_SLOPE_SD_LOW : COV_SD_LOW)) continue;
    lst("(A,I6,3A)", " *** ERROR *** THE COVARIATE OF THE TWO-LEVEL EQUATIONS (VARIABLE", var[static_cast<std::size_t>(j)],
        ") VARIES BY LESS THAN ", slope ? "1E-75 (ITS S.D.; IT HAS A RANDOM SLOPE)" : "1E-150 (ITS S.D.)",
        ", SO ITS ESTIMATES AND STANDARD ERRORS IN ITS UNITS ARE BEYOND DOUBLE PRECISION; RECODE IT IN SMALLER"
        " UNITS (MULTIPLIED BY A POWER OF 10)");
    error.KILL += 1;
    ok = false;
  }
  return ok;
}

}  // namespace

void order_case_columns(std::vector<int32_t>& IY, int32_t ld, const std::vector<int32_t>& before,
                        const std::vector<int32_t>& after) {
  const std::size_t n = std::min(before.size(), after.size()), L = static_cast<std::size_t>(std::max(ld, 0));
  if (IY.size() < n * L) return;
  const std::vector<int32_t> old(IY.begin(), IY.begin() + static_cast<std::ptrdiff_t>(n * L));
  for (std::size_t c = 0; c < n; ++c) {
    const auto at = std::find(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(n), after[c]);
    if (at == before.begin() + static_cast<std::ptrdiff_t>(n)) continue;
    const std::size_t src = static_cast<std::size_t>(at - before.begin());
    std::copy(old.begin() + static_cast<std::ptrdiff_t>(src * L), old.begin() + static_cast<std::ptrdiff_t>((src + 1) * L),
              IY.begin() + static_cast<std::ptrdiff_t>(c * L));
  }
}

int32_t mldata(const std::vector<int32_t>& IY, int32_t ld, const std::vector<double>& cont,
               std::vector<int32_t>& freq, const std::vector<int32_t>* items, std::vector<int32_t>* recno) {
  const int32_t N = std::max(pspe.NNN, 0), IVB = std::clamp(pspe.IVB, 0, MAXITM);
  const bool twolevel = mlirtc.MLEVEL > 0;
  mulgrp.NSUBJG.fill(0);
  mulgrp.NPATG.fill(0);
  // A two-level run: the cluster number (1..K) of each case.
  std::vector<int32_t> cluster(static_cast<std::size_t>(N), 0), codes;
  if (twolevel) {
    if (print.IDEBUG == 1) twolevel_layout();
    // The cluster codes come from the data; the tables are sized by their count.
    const int32_t nc = std::max(mlirtc.NCLUST, 0);
    auto code_of = [&](int32_t c) { return IY[static_cast<std::size_t>(IVB + 1) * ld + (c - 1)]; };
    if (nc >= 1 && nc <= MAXGRPS) {
      for (int32_t g = 1; g <= nc; ++g) codes.push_back(mulgrp.GCODE(g));
      // A code of the data that the table lacks is a cluster of its own after them.
      std::vector<int32_t> extra;
      for (int32_t c = 1; c <= N; ++c)
        if (std::find(codes.begin(), codes.end(), code_of(c)) == codes.end()) extra.push_back(code_of(c));
      std::sort(extra.begin(), extra.end());
      extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
      codes.insert(codes.end(), extra.begin(), extra.end());
    } else {
      // No cluster table, or more clusters than the group-code table holds: the
      // distinct codes of the data, ascending.
      for (int32_t c = 1; c <= N; ++c) codes.push_back(code_of(c));
      std::sort(codes.begin(), codes.end());
      codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    }
    const std::vector<int32_t> n = cluster_sizes(IY, ld, N, IVB + 2, codes);
    const int32_t K = static_cast<int32_t>(codes.size());
    mlirtc.NCLUST = K;
    lst("(/2X,'MULTI-LEVEL CLUSTER CODES')");
    // Codes of up to ten digits: one column wider than the widest when six
    // do not hold it, so that no code prints as asterisks.
    std::size_t width = 6;
    for (const int32_t c : codes) width = std::max(width, std::to_string(c).size() + (std::to_string(c).size() > 6 ? 1 : 0));
    lst("(15I" + std::to_string(width) + ")", implied(1, K, [&](int g) { return static_cast<int>(codes[g - 1]); }));
    lst("(/2X,'SAMPLES IN EACH GROUP')");
    std::size_t nwidth = 6;
    for (const int32_t c : n) nwidth = std::max(nwidth, std::to_string(c).size() + (std::to_string(c).size() > 6 ? 1 : 0));
    lst("(15I" + std::to_string(nwidth) + ")", implied(1, K, [&](int g) { return static_cast<int>(n[g - 1]); }));
    lst("(/)");
    for (int32_t g = 1; g <= std::min(K, MAXGRPS); ++g) mulgrp.NSUBJG(g) = n[g - 1];
    std::vector<std::pair<int32_t, int32_t>> sorted;  // (code, cluster number)
    for (int32_t g = 1; g <= K; ++g) sorted.emplace_back(codes[g - 1], g);
    std::sort(sorted.begin(), sorted.end());
    for (int32_t c = 1; c <= N; ++c)
      cluster[c - 1] = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(code_of(c), INT32_MIN))->second;
  }
  // The cases in record order: with several groups (not two-level) group after
  // group, each in case order, so that the records form the groups' blocks.
  std::vector<int32_t> order;
  if (!twolevel) {
    if (print.IDEBUG == 1) {
      lst("(A)", "<MLDATA> NOT MULTILEVEL");
      if (items != nullptr) column_trace(*items, IVB + std::max(irtpa2.NCOV, 0));
    }
    if (mulgrp.NGRP > 1) {
      const std::vector<std::vector<int32_t>> cases = group_cases(IY, ld, N, IVB);
      for (std::size_t g = 0; g < cases.size(); ++g) {
        mulgrp.NSUBJG(static_cast<int>(g) + 1) = static_cast<int32_t>(cases[g].size());
        mulgrp.NPATG(static_cast<int>(g) + 1) = static_cast<int32_t>(cases[g].size());
        order.insert(order.end(), cases[g].begin(), cases[g].end());
      }
    } else {
      mulgrp.NSUBJG(1) = N;
      mulgrp.NPATG(1) = N;
    }
  }
  if (twolevel) {
    // The cases of a cluster are consecutive records (the likelihood takes a
    // cluster's cases together), clusters in the order listed, cases in case order.
    order.resize(static_cast<std::size_t>(N));
    for (int32_t c = 1; c <= N; ++c) order[static_cast<std::size_t>(c - 1)] = c;
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return cluster[a - 1] < cluster[b - 1]; });
  } else if (order.empty() && mulgrp.NGRP <= 1) {
    for (int32_t c = 1; c <= N; ++c) order.push_back(c);
  }
  if (recno != nullptr) {
    recno->assign(static_cast<std::size_t>(N), 0);
    for (std::size_t k = 0; k < order.size(); ++k) (*recno)[static_cast<std::size_t>(order[k] - 1)] = static_cast<int32_t>(k) + 1;
  }
  const int32_t R = static_cast<int32_t>(order.size());
  // The doubles of a case record: as many as the pattern reader takes.
  const int32_t ncov = twolevel ? mlirtc.NMLCOV : irtpa2.NCOV;
  const int32_t mc = std::max(tech2.NCONT + ncov, 0);  // columns of the continuous matrix
  const int32_t m = mc + (twolevel ? 1 : 0);            // and the cluster number
  if (mc > 0 && cont.size() < static_cast<std::size_t>(mc) * ld) {
    const std::string msg = " *** ERROR *** THE COVARIATE VALUES WERE NOT READ WITH THE CASES; NOTHING IS ESTIMATED";
    lst_text(msg);
    vt_stop(msg);
  }
  if (twolevel && !(level2_constant(cont, ld, order, cluster, codes) & level1_slopes_vary(cont, ld, N) &
                    covariates_carry_back(cont, ld, N))) {
    freq.clear();
    return 0;
  }
  if (ptfile_start() != 0) {
    ptfile_open_stop();
  }
  std::vector<int32_t> rec(static_cast<std::size_t>(IVB));
  for (int32_t i = 1; i <= IVB; ++i) rec[i - 1] = irtpa2.JITEMC(i);
  ptfile_write(rec);
  rec.assign(static_cast<std::size_t>(IVB) + 1, 1);
  for (int32_t c : order) {
    for (int32_t i = 1; i <= IVB; ++i) rec[i - 1] = IY[static_cast<std::size_t>(i - 1) * ld + (c - 1)];
    rec[IVB] = 1;
    ptfile_write(rec);
  }
  if (m > 0) {
    std::vector<double> vals(static_cast<std::size_t>(m));
    for (int32_t c : order) {
      for (int32_t k = 1; k <= mc; ++k) vals[k - 1] = cont[static_cast<std::size_t>(k - 1) * ld + (c - 1)];
      if (twolevel) vals[static_cast<std::size_t>(mc)] = cluster[static_cast<std::size_t>(c - 1)];
      ptfile_write(vals);
    }
  }
  uflush(PATTERN_UNIT);
  freq.assign(static_cast<std::size_t>(R), 1);
  return R;
}

}  // namespace vt
