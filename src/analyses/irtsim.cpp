// The replication summary file, and the jackknife standard errors of a
// jackknife run (Quenouille 1956, Tukey 1958), accumulated by Welford's
// updates of the mean and the sum of squared deviations (Welford 1962).
#include "analyses/irtsim.h"

#include "analyses/simul.h"

#include <algorithm>
#include <cmath>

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

std::vector<summary_col> summary_columns(int ni, int C, int D) {
  std::vector<summary_col> cols;
  const int last = std::min(C + D + 2, MAXSLT);
  for (int i = 1; i <= std::min(ni, MAXITM); ++i)
    for (int j = 1; j <= last; ++j)
      if (irtpat.IPAT(i, j) != 0) cols.push_back({i, j, irtpat.IPAT(i, j)});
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

std::string item_label(const char* prefix, int item) {
  int d1 = 0, d2 = 0, d3 = 0;
  getivb(item, d1, d2, d3);
  return std::string(prefix) + char('0' + d1) + char('0' + d2) + char('0' + d3);
}

// The label of a column's estimate (se false) or standard error (se true).
std::string column_label(const summary_col& c, int C, bool se) {
  static constexpr const char* GAMA[2] = {"GAMA", "G_SE"};
  static constexpr const char* BETA[2] = {"BETA", "B_SE"};
  static constexpr const char* ALPA[2] = {"ALPA", "A_SE"};
  const char* const* p = c.slot == 1 ? GAMA : (c.slot <= C + 2 ? BETA : ALPA);
  return item_label(p[se ? 1 : 0], c.item);
}

std::string num_cell(double v) { return fmt_E(v, 15, 6) + "  "; }
std::string true_cell(double v) { return fmt_F(v, 8, 2) + "  "; }

}  // namespace

std::string summary_labels(const std::vector<summary_col>& cols, int C) {
  std::vector<std::string> cells;
  for (const char* l : {"REPLCTN", "-2LOG", "AIC", "BIC", "CAIC"}) cells.push_back(label_cell(l));
  for (const auto& c : cols) {
    cells.push_back(label_cell(column_label(c, C, false)));
    cells.push_back(label_cell(column_label(c, C, true)));
  }
  return joined(cells);
}

std::string summary_truth(const std::vector<summary_col>& cols) {
  std::string s;
  for (int k = 0; k < 5; ++k) s += true_cell(0.0);
  for (const auto& c : cols) {
    s += true_cell(c.code > 0 ? irttruepar.TPATMX(c.item, c.slot) : 0.0);
    s += true_cell(0.0);
  }
  return s;
}

std::string summary_result(const std::vector<summary_col>& cols, int rep, double f2, int npar, int n,
                           const double* x, const double* se) {
  const double ln = std::log(static_cast<double>(std::max(n, 1)));
  std::string s = num_cell(rep) + num_cell(f2) + num_cell(f2 + 2.0 * npar) + num_cell(f2 + npar * ln) +
                  num_cell(f2 + npar * (ln + 1.0));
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

void print_jackknife(const jackknife_sums& j, const std::vector<summary_col>& cols) {
  lst("(/2X,'JACKKNIFE STANDARD ERRORS OVER',I6,' REPLICATIONS, EACH LEAVING OUT ONE CASE')",
      j.replications());
  lst("(2X,'S.E. = SQRT((R - 1) / R x SUM OF SQUARED DEVIATIONS OF THE R ESTIMATES FROM THEIR MEAN)')");
  lst("(2X,'PARAMETER',2X,'COLUMN',9X,'MEAN',4X,'JACKKNIFE S.E.')");
  for (int m = 1; m <= j.parameters(); ++m) {
    std::string label;
    for (const auto& c : cols)
      if (c.code == m) {
        label = column_label(c, irtsta.MAXCAT, false);
        break;
      }
    lst("(2X,I9,2X,A8,F13.5,F18.5)", m, label, j.mean(m), j.se(m));
  }
}

namespace {
jackknife_sums jack_run;  // the replications of the current jackknife run
}  // namespace

void irtsim(const double* x, const double* fout, const double* se, const int32_t*, const char*) {
  if (simuli.ISIMPR == 0) return;
  const bool jackknife = choice_of<sim_kind>(simuli.POPULATION) == sim_kind::jackknife || simuli.IJACK != 0;
  if (jackknife) {
    if (simuli.IREPL == 1 || jack_run.parameters() != irtpat.NPAR) jack_run.start(irtpat.NPAR);
    jack_run.add(x);
  }
  const int unit = nlist1.ISUMUN;
  if (simuli.ISIMFL != 0 && uopened(unit)) {
    const int ni = std::clamp<int32_t>(pspe.IVB, 0, MAXITM);
    const auto cols = summary_columns(ni, irtsta.MAXCAT, std::max<int32_t>(facinf.NFACTR, 0));
    if (simuli.IREPL == 1) {
      uwrite(unit, summary_labels(cols, irtsta.MAXCAT));
      uwrite(unit, summary_truth(cols));
    }
    uwrite(unit, summary_result(cols, simuli.IREPL, fout[1], irtpat.NPAR, intgra.NSAMPL, x, se));
    uflush(unit);
  }
  // Both files are complete after the last replication.
  if (simuli.IREPL >= simuli.REPLICATION) {
    uclose(nlist1.ISIMUN);
    uclose(unit);
    if (jackknife && jack_run.replications() > 0) {
      const int ni = std::clamp<int32_t>(pspe.IVB, 0, MAXITM);
      print_jackknife(jack_run, summary_columns(ni, irtsta.MAXCAT, std::max<int32_t>(facinf.NFACTR, 0)));
      jack_run.start(0);
    }
  }
}

}  // namespace vt
