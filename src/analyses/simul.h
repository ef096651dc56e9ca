// Replications of a SIMULATION run on the user's own data: bootstrap samples
// drawn with replacement and jackknife samples that leave one case out, and the
// two files every simulation run writes in the listing's folder (the simulated
// data and the replication summary).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/choices.h"

namespace vt {

// How the data of a replication are made.
using sim_kind = Population;

// Opens the simulated-data file (the SIMULATION file name when the data are
// saved, else "SIMZUL.DAT") and "SUMMARY.DAT" in the listing's folder, both
// written from their start, and stores the data file's name in the SIMULATION
// name field. A name that allowed refuses, or a file that cannot be opened, is
// named on the listing and the run stops (exit status 1).
void open_simulation_files(bool (*allowed)(const std::string&, std::string_view));
// The names open_simulation_files gives the two files.
std::string simulated_data_name();
std::string replication_summary_name();

// Bootstrap case numbers: u holds m uniforms on (0, 1); caseno receives
// int(n * u) + 1 for each, sorted ascending (a case may repeat). u and caseno
// may share storage.
void trap(int32_t n, int32_t m, const double* u, int32_t* caseno);

// The m rows rows[0..m-1] (1-based numbers of source rows) of the integer
// matrix src (ncol columns, leading dimension n) and of the double matrix csrc
// (ncc columns, leading dimension n) into dst and cdst (leading dimension m).
// Every column is copied: items, frequency, group code, continuous values.
void copy_rows(const int32_t* src, const double* csrc, int32_t n, int32_t ncol, int32_t ncc,
               const int32_t* rows, int32_t m, int32_t* dst, double* cdst);

// Rows 1..n without row `out`, in order (n - 1 numbers).
void jackknife_rows(int32_t n, int32_t out, int32_t* rows);

// The bootstrap sample size for the size nboot of the SIMULATION section: nboot
// when it is given (1 or more), else the n cases of the data (a bootstrap
// sample is always drawn; the section stores -1, or BOOT_NO_SIZE for the bare
// keyword, when no size is given).
constexpr int32_t BOOT_NO_SIZE = 9999999;
int32_t bootstrap_size(int32_t nboot, int32_t n);

// Words of the work array a resampling replication needs beyond the N-row case
// matrix: the kept source copy (ncol integer and ncc double columns of n rows),
// room for the rows of a sample (bootstrap_size(nboot, n) cases) beyond n, and
// its uniforms (doubles, the case numbers sharing their storage).
long long resample_words(int32_t n, int32_t nboot, int32_t ncol, int32_t ncc);

// One resampling replication. IY (ncol integer columns) and cont (double
// columns) hold, with leading dimension ld, the n kept cases of the data; at
// the first call they are copied to src and csrc, which the caller keeps for
// the whole run: every replication resamples the cases as read, never an
// earlier replication's recoded sample. The first call seeds the FMRG
// generator from the SIMULATION seed, later calls re-seed it from its own
// state; the replication line is written and, at the first call, the files
// are opened. A bootstrap draws bootstrap_size(M, n) cases (M of simuli), a
// jackknife replication r leaves out case r. On return IY and cont hold the
// sample, ld and the case count of pspe its number of rows.
void simul(int32_t& FIRSTG, std::vector<int32_t>& IY, std::vector<double>& cont, int32_t& ld,
           std::vector<int32_t>& src, std::vector<double>& csrc, bool (*allowed)(const std::string&, std::string_view));

// The number of cases the replications of the current resampling run are
// drawn from (those read), 0 before the first.
int32_t resample_source_cases();

}  // namespace vt
