// The replication summary file "SUMMARY.DAT" of a SIMULATION run: a line of
// column labels and a line of true values (first replication), then one line
// per replication with -2 log L, AIC, BIC, CAIC and every parameter (the
// items', the groups' means and s.d.s, every other free one) with its
// standard error.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// Digits of n (0..999): hundreds, tens, units.
void getivb(int n, int& d1, int& d2, int& d3);

// One parameter column pair of the summary, with its two labels (8
// characters at most). Item columns: the parameter slot of an item (never code
// 0: a parameter fixed at 0 has no column), labelled "GAMA"/"G_SE",
// "BETA"/"B_SE" or "ALPA"/"A_SE" with the item number in three digits; an item
// with several thresholds numbers them in slot order ("B1_007"/"B1SE007",
// "B2_007"/"B2SE007", ...), and so are the slopes of a model of several
// dimensions by dimension ("A1_007"/"A1SE007"). A later group's item
// parameters that are free and not held equal to an earlier column's get
// columns numbered by their pattern row, (g - 1) x items + item, so that
// item 3 of group 2 in a test of 8 items is 011. Then the free latent means
// and s.d.s of the groups ("GMEAN002"/"GM_SE002", "GSD002"/"GS_SE002"), then
// every other free parameter no column holds yet, by its number
// ("PAR0031"/"P_SE0031").
struct summary_col {
  int item = 0, slot = 0;  // pattern row and slot of an item column (0 otherwise)
  int32_t code = 0;
  std::string label, se_label;
};
// The columns: items in item order (groups in order), slots 1..C + D + 2
// within an item; then the groups' means and s.d.s; then the remaining free
// parameters 1..NPAR.
std::vector<summary_col> summary_columns(int ni, int C, int D);

// The three kinds of line. Labels: "REPLCTN", "-2LOG", "AIC", "BIC", "CAIC"
// and each column's two labels. True values: 0 under the fit labels, the true
// value of a free item parameter and 0 for its error, 0 and 0 for a fixed one
// and for a column that is no item's. Results:
// the replication number, F2 (-2 log L), AIC, BIC, CAIC (npar parameters, n
// cases) and per column the estimate and its error (a fixed parameter its
// value and 999).
std::string summary_labels(const std::vector<summary_col>& cols);
std::string summary_truth(const std::vector<summary_col>& cols);
std::string summary_result(const std::vector<summary_col>& cols, int rep, double f2, int npar, int n,
                           const double* x, const double* se);

// The resampling standard errors of a run's free parameters from the
// estimates of its replications: with R replications and theta_r the
// estimate of replication r, mean = sum theta_r / R, the jackknife's (each
// replication leaves out one case) SE = sqrt((R - 1) / R x sum (theta_r -
// mean)^2) and the bootstrap's SE = sqrt(sum (theta_r - mean)^2 / (R - 1)).
// The sums are updated one replication at a time (Welford 1962).
class jackknife_sums {
 public:
  // Starts again for npar parameters.
  void start(int npar);
  // Adds the estimates x[0..npar-1] of one replication.
  void add(const double* x);
  int replications() const { return R; }
  int parameters() const { return static_cast<int>(mean_.size()); }
  double mean(int m) const { return mean_[static_cast<std::size_t>(m - 1)]; }  // m from 1
  double se(int m) const;  // jackknife
  double sd(int m) const;  // bootstrap: the standard deviation of the estimates

 private:
  int R = 0;
  std::vector<double> mean_, ss_;
};

// The listing's block of a jackknife or bootstrap run after its last
// replication: a heading with the number of replications, how the standard
// error is formed, and one line per free parameter (number, SUMMARY.DAT
// column label, mean over the replications, standard error).
void print_resampling(const jackknife_sums& j, const std::vector<summary_col>& cols, bool jackknife);

// The summary line of the replication just estimated (fout[1]: -2 log L; x
// and se indexed by free-parameter number from 1 at x[0]). Writes only when
// SIMULATION is present and the data are saved; after the last replication
// the simulated-data file and the summary file are closed. A jackknife or
// bootstrap run collects the estimates of every replication and lists their
// standard errors after the last one (print_resampling).
void irtsim(const double* x, const double* fout, const double* se, const int32_t* ivar,
            const char* labels);

}  // namespace vt
