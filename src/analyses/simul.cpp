// Bootstrap (sampling cases with replacement, Efron 1979) and jackknife
// (leaving one case out) replications of a SIMULATION run, and the opening of
// its simulated-data and summary files.
#include "analyses/simul.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/choices.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "numeric/rng.h"

namespace vt {

namespace {

// Opens one file of the run for writing from its start, or stops the run.
void open_or_stop(int unit, const std::string& name, const char* what, bool (*allowed)(const std::string&, std::string_view)) {
  errno = 0;
  const bool may = allowed == nullptr || allowed(name, what);
  if (may && uopen(unit, name, OpenStatus::Unknown) == 0) {
    upartial(name, true);  // whole only after the last replication
    return;
  }
  const std::string msg = std::string(" *** ERROR *** THE ") + what + " CANNOT BE OPENED: " + name;
  lst_text(msg);
  const std::string why = may ? "cannot write " + name + " (" + std::strerror(errno != 0 ? errno : EIO) + ")"
                              : "cannot write " + name + " (an input or another output of the run)";
  vt_stop_because(why, msg);
}

}  // namespace

std::string simulated_data_name() {
  const std::string folder = ufolder(listing_unit());
  const std::string given = cspe.SIMDAT.trim();
  if (simuli.ISIMFL == 1 && !given.empty()) return given.front() == '/' ? given : folder + given;
  return folder + "SIMZUL.DAT";
}

std::string replication_summary_name() { return ufolder(listing_unit()) + "SUMMARY.DAT"; }

void open_simulation_files(bool (*allowed)(const std::string&, std::string_view)) {
  const std::string name = simulated_data_name();
  cspe.SIMDAT = name;
  open_or_stop(nlist1.ISIMUN, name, "SIMULATED DATA FILE", allowed);
  open_or_stop(nlist1.ISUMUN, replication_summary_name(), "REPLICATION SUMMARY FILE", allowed);
}

void trap(int32_t n, int32_t m, const double* u, int32_t* caseno) {
  for (int32_t i = 0; i < m; ++i) caseno[i] = static_cast<int32_t>(n * u[i]) + 1;
  std::sort(caseno, caseno + std::max(m, 0));
}

void copy_rows(const int32_t* src, const double* csrc, int32_t n, int32_t ncol, int32_t ncc,
               const int32_t* rows, int32_t m, int32_t* dst, double* cdst) {
  for (int32_t j = 0; j < ncol; ++j)
    for (int32_t i = 0; i < m; ++i)
      dst[static_cast<std::size_t>(j) * m + i] = src[static_cast<std::size_t>(j) * n + rows[i] - 1];
  for (int32_t j = 0; j < ncc; ++j)
    for (int32_t i = 0; i < m; ++i)
      cdst[static_cast<std::size_t>(j) * m + i] = csrc[static_cast<std::size_t>(j) * n + rows[i] - 1];
}

void jackknife_rows(int32_t n, int32_t out, int32_t* rows) {
  int32_t k = 0;
  for (int32_t i = 1; i <= n; ++i)
    if (i != out) rows[k++] = i;
}

int32_t bootstrap_size(int32_t nboot, int32_t n) {
  return nboot >= 1 && nboot != BOOT_NO_SIZE ? nboot : std::max(n, 0);
}

long long resample_words(int32_t n, int32_t nboot, int32_t ncol, int32_t ncc) {
  const long long N = std::max(n, 0), M = bootstrap_size(nboot, n);
  return (ncol + 2LL * ncc) * (N + std::max(M - N, 0LL)) + 2 * M;
}

namespace {
int32_t g_source_cases = 0;  // the cases every replication is drawn from
}  // namespace

int32_t resample_source_cases() { return g_source_cases; }

void simul(int32_t& FIRSTG, std::vector<int32_t>& IY, std::vector<double>& cont, int32_t& ld,
           std::vector<int32_t>& src, std::vector<double>& csrc, bool (*allowed)(const std::string&, std::string_view)) {
  const int32_t ncol = pspe.IVB + 2, ncc = std::max(tech2.NCONT, 0);
  const bool first = simuli.IREPL == 1 && ltest(FIRSTG);
  if (first) {
    fmrgi(0, simuld.SEED);
    intgra.NSAMPL = pspe.NNN;
    // The cases as read: the source of every replication.
    src.assign(IY.begin(), IY.begin() + static_cast<std::ptrdiff_t>(ncol) * ld);
    csrc.assign(static_cast<std::size_t>(ncc) * ld, 0.0);
    std::copy_n(cont.begin(), std::min(csrc.size(), cont.size()), csrc.begin());
  } else {
    fmrgi(1, simuld.SEED);
  }
  const int32_t n = ncol > 0 ? static_cast<int32_t>(src.size() / static_cast<std::size_t>(ncol)) : 0;
  g_source_cases = n;
  const auto kind = choice_of<sim_kind>(simuli.POPULATION);
  const bool jack = kind == sim_kind::jackknife || simuli.IJACK != 0;

  lst("(/' SIMULATION PROCEED IN REPLICATION ',I5,', SEED IS ',F14.2)", simuli.IREPL, simuld.SEED);
  if (first) open_simulation_files(allowed);
  FIRSTG = LFALSE;

  std::vector<int32_t> rows;
  if (jack && n > 1) {
    // Replication r leaves out case r (counting again from the first case
    // when there are more replications than cases).
    rows.resize(static_cast<std::size_t>(n - 1));
    jackknife_rows(n, (simuli.IREPL - 1) % n + 1, rows.data());
  } else if (!jack && n > 0) {
    const int32_t m = bootstrap_size(simuli.NBOOT, n);
    std::vector<double> u(static_cast<std::size_t>(m));
    randu(m, u.data());
    rows.resize(static_cast<std::size_t>(m));
    trap(n, m, u.data(), rows.data());
  } else {
    // One case, or a jackknife of one case: the cases as read.
    rows.resize(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = i + 1;
  }
  const int32_t m = static_cast<int32_t>(rows.size());
  IY.assign(static_cast<std::size_t>(ncol) * m, 0);
  cont.assign(static_cast<std::size_t>(ncc) * m, 0.0);
  copy_rows(src.data(), csrc.data(), n, ncol, ncc, rows.data(), m, IY.data(), cont.data());
  ld = m;
  pspe.NNN = m;
}

}  // namespace vt
