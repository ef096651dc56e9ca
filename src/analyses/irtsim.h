// The replication summary file "SUMMARY.DAT" of a SIMULATION run: a line of
// column labels and a line of true values (first replication), then one line
// per replication with -2 log L, AIC, BIC, CAIC and every parameter of the
// first group's items with its standard error.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// Digits of n (0..999): hundreds, tens, units.
void getivb(int n, int& d1, int& d2, int& d3);

// One parameter column pair of the summary: item and parameter slot, with the
// slot's parameter code (never 0: a parameter fixed at 0 has no column).
struct summary_col {
  int item = 0, slot = 0;
  int32_t code = 0;
};
// The columns in item order, slots 1..C + D + 2 within an item.
std::vector<summary_col> summary_columns(int ni, int C, int D);

// The three kinds of line. Labels: "REPLCTN", "-2LOG", "AIC", "BIC", "CAIC"
// and per column "GAMA"/"G_SE", "BETA"/"B_SE" or "ALPA"/"A_SE" with the item
// number in three digits. True values: 0 under the fit labels, the true value
// of a free parameter and 0 for its error, 0 and 0 for a fixed one. Results:
// the replication number, F2 (-2 log L), AIC, BIC, CAIC (npar parameters, n
// cases) and per column the estimate and its error (a fixed parameter its
// value and 999).
std::string summary_labels(const std::vector<summary_col>& cols, int C);
std::string summary_truth(const std::vector<summary_col>& cols);
std::string summary_result(const std::vector<summary_col>& cols, int rep, double f2, int npar, int n,
                           const double* x, const double* se);

// The jackknife standard errors of a run's free parameters from the estimates
// of its replications (each leaves out one case): with R replications and
// theta_r the estimate of replication r, mean = sum theta_r / R and
// SE = sqrt((R - 1) / R x sum (theta_r - mean)^2). The sums are updated one
// replication at a time (Welford 1962).
class jackknife_sums {
 public:
  // Starts again for npar parameters.
  void start(int npar);
  // Adds the estimates x[0..npar-1] of one replication.
  void add(const double* x);
  int replications() const { return R; }
  int parameters() const { return static_cast<int>(mean_.size()); }
  double mean(int m) const { return mean_[static_cast<std::size_t>(m - 1)]; }  // m from 1
  double se(int m) const;

 private:
  int R = 0;
  std::vector<double> mean_, ss_;
};

// The listing's block of a jackknife run after its last replication: a heading
// with the number of replications, how the standard error is formed, and one
// line per free parameter (number, SUMMARY.DAT column label when it has one,
// mean over the replications, jackknife standard error).
void print_jackknife(const jackknife_sums& j, const std::vector<summary_col>& cols);

// The summary line of the replication just estimated (fout[1]: -2 log L; x
// and se indexed by free-parameter number from 1 at x[0]). Writes only when
// SIMULATION is present and the data are saved; after the last replication
// the simulated-data file and the summary file are closed. A jackknife run
// collects the estimates of every replication and lists their jackknife
// standard errors after the last one (print_jackknife).
void irtsim(const double* x, const double* fout, const double* se, const int32_t* ivar,
            const char* labels);

}  // namespace vt
