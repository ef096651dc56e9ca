// The replication summary file, and the jackknife standard errors of a
// jackknife run (Quenouille 1956, Tukey 1958), accumulated by Welford's
// updates of the mean and the sum of squared deviations (Welford 1962).
#include "analyses/irtsim.h"

#include "analyses/simul.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/choices.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {

void getivb(int n, int& d1, int& d2, int& d3) {
  d1 = n / 100;
  d2 = (n - 100 * d1) / 10;
  d3 = n - 100 * d1 - 10 * d2;
}

namespace {

std::string item_label(const char* prefix, int item) {
  int d1 = 0, d2 = 0, d3 = 0;
  getivb(item, d1, d2, d3);
  return std::string(prefix) + char('0' + d1) + char('0' + d2) + char('0' + d3);
}

std::string padded(int v, int width) {
  std::string s = std::to_string(v);
  return std::string(static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(s.size()))), '0') + s;
}

// Labels of an item's column: the kind's plain pair when the item has one
// parameter of that kind, else the kind's letter numbered by k.
void label_item_column(summary_col& c, const char* est, const char* err, char letter, int k) {
  if (k == 0) {
    c.label = item_label(est, c.item);
    c.se_label = item_label(err, c.item);
  } else {
    c.label = item_label((letter + std::to_string(k) + "_").c_str(), c.item);
    c.se_label = item_label((letter + std::to_string(k) + "SE").c_str(), c.item);
  }
}

}  // namespace

std::vector<summary_col> summary_columns(int ni, int C, int D) {
  std::vector<summary_col> cols;
  const int last = std::min(C + D + 2, MAXSLT);
  ni = std::min(ni, MAXITM);
  std::vector<char> held(static_cast<std::size_t>(std::max<int32_t>(irtpat.NPAR, 0)) + 1, 0);
  auto is_held = [&](int32_t c) { return c > 0 && c <= irtpat.NPAR && held[static_cast<std::size_t>(c)]; };
  auto hold = [&](summary_col c) {
    if (c.code > 0 && c.code <= irtpat.NPAR) held[static_cast<std::size_t>(c.code)] = 1;
    cols.push_back(std::move(c));
  };
  // Group g's items are pattern rows (g - 1) ni + 1 .. g ni; a later group's
  // row adds only its free parameters that no earlier column holds (those not
  // held equal to the first group's) and is numbered by its row.
  const int groups = mlirtc.MLEVEL > 0 ? 1 : std::clamp<int32_t>(mulgrp.NGRP, 1, MAXGRPS);
  for (int r = 1; r <= std::min(groups * ni, MAXROW); ++r) {
    const bool first = r <= ni;
    int nbeta = 0, kbeta = 0;
    for (int j = 2; j <= std::min(C + 2, last); ++j) nbeta += irtpat.IPAT(r, j) != 0;
    for (int j = 1; j <= last; ++j) {
      const int32_t code = irtpat.IPAT(r, j);
      const bool beta = j >= 2 && j <= C + 2;
      const int k = beta && nbeta > 1 && code != 0 ? ++kbeta : 0;
      if (code == 0 || (!first && (code < 0 || is_held(code)))) continue;
      summary_col c{r, j, code, {}, {}};
      if (j == 1) label_item_column(c, "GAMA", "G_SE", 'G', 0);
      else if (beta) label_item_column(c, "BETA", "B_SE", 'B', k);
      else label_item_column(c, "ALPA", "A_SE", 'A', D > 1 ? j - C - 2 : 0);
      hold(std::move(c));
    }
  }
  // The groups' free latent means and s.d.s.
  for (int g = 1; g <= std::clamp<int32_t>(mulgrp.NGRP, 0, MAXGRPS); ++g) {
    if (mulgrp.GMNCOD(g) > 0) hold({0, 0, mulgrp.GMNCOD(g), "GMEAN" + padded(g, 3), "GM_SE" + padded(g, 3)});
    if (mulgrp.GSDCOD(g) > 0) hold({0, 0, mulgrp.GSDCOD(g), "GSD" + padded(g, 3), "GS_SE" + padded(g, 3)});
  }
  // Every other free parameter (covariate effects, factor covariances,
  // two-level coefficients, density coefficients) by its number.
  for (int m = 1; m <= irtpat.NPAR; ++m)
    if (!is_held(m)) hold({0, 0, m, "PAR" + padded(m, 4), "P_SE" + padded(m, 4)});
  return cols;
}

namespace {

std::string joined(const std::vector<std::string>& cells) {
  std::string s;
  for (const auto& c : cells) s += c;
  return s;
}

std::string label_cell(const std::string& text) {
  std::string s = text.substr(0, 8);
  s.resize(8, ' ');
  return s + "  ";
}

std::string num_cell(double v) { return fmt_E(v, 15, 6) + "  "; }
// -2 log L and the criteria built on it keep the decimals the listing prints
// and more (six significant digits would leave 19885.4 of 19885.446): fixed
// form with 6 decimals, fewer where a value needs the room.
std::string fit_cell(double v) { return fmt_F_fit(v, 15, 6) + "  "; }
std::string true_cell(double v) { return fmt_F(v, 8, 2) + "  "; }

}  // namespace

std::string summary_labels(const std::vector<summary_col>& cols) {
  std::vector<std::string> cells;
  for (const char* l : {"REPLCTN", "-2LOG", "AIC", "BIC", "CAIC"}) cells.push_back(label_cell(l));
  for (const auto& c : cols) {
    cells.push_back(label_cell(c.label));
    cells.push_back(label_cell(c.se_label));
  }
  return joined(cells);
}

std::string summary_truth(const std::vector<summary_col>& cols) {
  std::string s;
  for (int k = 0; k < 5; ++k) s += true_cell(0.0);
  for (const auto& c : cols) {
    s += true_cell(c.code > 0 && c.item > 0 && c.item <= static_cast<int>(irttruepar.TPATMX.rows()) ? irttruepar.TPATMX(c.item, c.slot) : 0.0);
    s += true_cell(0.0);
  }
  return s;
}

std::string summary_result(const std::vector<summary_col>& cols, int rep, double f2, int npar, int n,
                           const double* x, const double* se) {
  const double ln = std::log(static_cast<double>(std::max(n, 1)));
  std::string s = num_cell(rep) + fit_cell(f2) + fit_cell(f2 + 2.0 * npar) + fit_cell(f2 + npar * ln) +
                  fit_cell(f2 + npar * (ln + 1.0));
  for (const auto& c : cols) {
    if (c.code > 0) {
      s += num_cell(x[c.code - 1]);
      s += num_cell(se[c.code - 1]);
    } else {
      s += num_cell(c.code == -1 ? 1.0 : irtpat.FIXED(-c.code - 1));
      s += num_cell(999.0);
    }
  }
  return s;
}

void jackknife_sums::start(int npar) {
  R = 0;
  mean_.assign(static_cast<std::size_t>(std::max(npar, 0)), 0.0);
  ss_.assign(mean_.size(), 0.0);
}

void jackknife_sums::add(const double* x) {
  ++R;
  for (std::size_t m = 0; m < mean_.size(); ++m) {
    const double d = x[m] - mean_[m];
    mean_[m] += d / R;
    ss_[m] += d * (x[m] - mean_[m]);
  }
}

double jackknife_sums::se(int m) const {
  if (R < 1) return 0.0;
  return std::sqrt(std::max(0.0, (R - 1.0) / R * ss_[static_cast<std::size_t>(m - 1)]));
}

double jackknife_sums::sd(int m) const {
  if (R < 2) return 0.0;
  return std::sqrt(std::max(0.0, ss_[static_cast<std::size_t>(m - 1)] / (R - 1.0)));
}

void print_resampling(const jackknife_sums& j, const std::vector<summary_col>& cols, bool jackknife) {
  if (jackknife) {
    lst("(/2X,'JACKKNIFE STANDARD ERRORS OVER',I6,' REPLICATIONS, EACH LEAVING OUT ONE CASE')", j.replications());
    lst("(2X,'S.E. = SQRT((R - 1) / R x SUM OF SQUARED DEVIATIONS OF THE R ESTIMATES FROM THEIR MEAN)')");
    lst("(2X,'PARAMETER',2X,'COLUMN',9X,'MEAN',4X,'JACKKNIFE S.E.')");
  } else {
    lst("(/2X,'BOOTSTRAP STANDARD ERRORS OVER',I6,' REPLICATIONS')", j.replications());
    lst("(2X,'S.E. = SQRT(SUM OF SQUARED DEVIATIONS OF THE R ESTIMATES FROM THEIR MEAN / (R - 1))')");
    lst("(2X,'PARAMETER',2X,'COLUMN',9X,'MEAN',4X,'BOOTSTRAP S.E.')");
  }
  // A spread needs two replications: with one there is no S.E. (not 0).
  const int R = j.replications();
  const bool none = R < 2;
  for (int m = 1; m <= j.parameters(); ++m) {
    std::string label;
    for (const auto& c : cols)
      if (c.code == m) {
        label = c.label;
        break;
      }
    if (none) lst("(2X,I9,2X,A8,F13.5,A18)", m, label, j.mean(m), "N/A");
    else lst("(2X,I9,2X,A8,F13.5,F18.5)", m, label, j.mean(m), jackknife ? j.se(m) : j.sd(m));
  }
  if (none)
    lst("(2X,A)", "NOTE: N/A: AN S.E. NEEDS AT LEAST 2 REPLICATIONS; THIS RUN HAS " + std::to_string(R) + ".");
  // The jackknife S.E. is that of the sample only when every case was left
  // out once: one replication per case.
  const int cases = resample_source_cases();
  if (jackknife && !none && cases > 0 && R != cases)
    lst("(2X,A)", "NOTE: THE JACKKNIFE IS PARTIAL: " + std::to_string(R) + " REPLICATIONS FOR " +
                      std::to_string(cases) + " CASES (A COMPLETE JACKKNIFE LEAVES OUT EACH CASE ONCE); " +
                      "THE S.E.S ARE NOT THE JACKKNIFE S.E.S OF THE SAMPLE.");
}

namespace {
jackknife_sums resample_run;  // the replications of the current resampling run
}  // namespace

void irtsim(const double* x, const double* fout, const double* se, const int32_t*, const char*) {
  if (simuli.ISIMPR == 0) return;
  const bool jackknife = choice_of<sim_kind>(simuli.POPULATION) == sim_kind::jackknife || simuli.IJACK != 0;
  const bool resampled = jackknife || choice_of<sim_kind>(simuli.POPULATION) == sim_kind::bootstrap;
  if (resampled) {
    if (simuli.IREPL == 1 || resample_run.parameters() != irtpat.NPAR) resample_run.start(irtpat.NPAR);
    resample_run.add(x);
  }
  const int unit = nlist1.ISUMUN;
  if (simuli.ISIMFL != 0 && uopened(unit)) {
    const int ni = std::clamp<int32_t>(pspe.IVB, 0, MAXITM);
    const auto cols = summary_columns(ni, irtsta.MAXCAT, std::max<int32_t>(facinf.NFACTR, 0));
    if (simuli.IREPL == 1) {
      uwrite(unit, summary_labels(cols));
      uwrite(unit, summary_truth(cols));
    }
    uwrite(unit, summary_result(cols, simuli.IREPL, fout[1], irtpat.NPAR, intgra.NSAMPL, x, se));
    uflush(unit);
    if (uwrite_error(unit) != 0) close_result_file(unit);  // stops the run, the file removed and named
  }
  // Both files are complete after the last replication: closed with their
  // writes checked.
  if (simuli.IREPL >= simuli.REPLICATION) {
    for (const int u : {nlist1.ISIMUN, unit})
      if (uopened(u)) {
        const std::string name = uname(u);
        close_result_file(u);
        upartial(name, false);
      }
    if (resampled && resample_run.replications() > 0) {
      const int ni = std::clamp<int32_t>(pspe.IVB, 0, MAXITM);
      print_resampling(resample_run, summary_columns(ni, irtsta.MAXCAT, std::max<int32_t>(facinf.NFACTR, 0)),
                       jackknife);
      resample_run.start(0);
    }
  }
}

}  // namespace vt
