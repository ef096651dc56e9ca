// Whole runs of the program: start, model file, data file, patterns, estimation,
// listing, end, timed by the wall clock from the start of the process to its exit.
// Work size LEN=100000000 (which must cost nothing until used). The workloads:
//   0  2PL, 30 items, 20,000 cases, 61 nodes on [-6, 6], L-BFGS-B (the default)
//   1  the same by EM (OPT=2)
//   2  graded, 10 items of five categories, 3,000 cases, 61 nodes, EM
//   3  two-dimensional 2PL, 20 items (the last four of each half of the items on
//      both traits), 5,000 cases, the default grid, EM
//   4  two-parameter normal ogive, 20 items, 1,000 cases, 10,000 MCMC iterations
//      (9,000 burn-in), seed 123
//   5  two-dimensional 2PL with correlated factors (items 1-6 on the first, 7-12
//      on the second), 12 items, 3,000 cases, a 41 x 41 grid on [-6, 6], EM
// Arguments: the workload and the thread count (VELTRUM_THREADS; 0: the variable
// unset, so all cores). The program is the veltrum binary of the same build
// (../veltrum from this benchmark's folder).
//
// Before and after: with VELTRUM_BENCH_BASELINE naming another veltrum binary,
// every iteration runs that binary and this build's one after the other on the
// same files, so that both see the same machine load. The counters then give the
// best time of each (base_s, this_s), their ratio (this / base) and whether the
// listings (without their clock lines) and any draws file are the same (same = 1).
// With VELTRUM_BENCH_KEEP set, the scratch folder with the data and model files
// is kept at exit and its name written on standard error, for profiling runs.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "listing_text.h"
#include "workload_data.h"

namespace {

namespace fs = std::filesystem;

const char* const NAMES[] = {"twopl_lbfgsb", "twopl_em", "graded_em", "twodim_em", "mcmc_2pno", "corr_em"};
const char* const LABELS[] = {"2PL 30x20000 L-BFGS-B", "2PL 30x20000 EM", "graded 10x5x3000 EM",
                              "2D 20x5000 EM", "2PNO 20x1000 MCMC 10000", "2D correlated 12x3000 41x41 EM"};

std::string program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path p = self.parent_path().parent_path() / "veltrum";
  return fs::exists(p) ? p.string() : std::string{};
}

void model_file(const fs::path& file, const std::string& title, const std::string& data, int items, int cases,
                const std::string& model, const std::string& technical, const std::string& variances = "") {
  std::ofstream m(file);
  m << "/TITLE\n" << title << "\n/SPECIFICATION\nDATA='" << data << "';\nVARIABLES=" << items << ";\nCASES=" << cases
    << ";\nFORMAT=(" << items << "F1.0);\n/MODEL\n" << model;
  if (!variances.empty()) m << "/VARIANCES\n" << variances;
  m << "/TECHNICAL\n" << technical << "/END\n";
}

// A folder with the data and the model files, made once and removed at exit.
struct Workspace {
  fs::path dir;
  Workspace() {
    char tmpl[] = "/tmp/veltrum_wholerun_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    bench_data::write_workload_data(dir);
    const std::string twopl = "BINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n";
    model_file(dir / "twopl_lbfgsb.inp", "2PL, 30 items, 20000 cases", "resp.dat", 30, 20000, twopl, "Q=(6,61);\n");
    model_file(dir / "twopl_em.inp", "2PL, 30 items, 20000 cases", "resp.dat", 30, 20000, twopl,
               "Q=(6,61);\nOPT=2;\n");
    model_file(dir / "graded_em.inp", "graded, 10 items, 3000 cases", "graded.dat", 10, 3000,
               "GRADED=ALL;\nESTIMATION=MML;\n", "Q=(6,61);\nOPT=2;\n");
    model_file(dir / "twodim_em.inp", "2PL on two traits, 20 items, 5000 cases", "twodim.dat", 20, 5000,
               twopl + "ITEM1-ITEM10 ON F1;\nITEM7-ITEM10 ON F2;\nITEM11-ITEM20 ON F2;\nITEM17-ITEM20 ON F1;\n",
               "OPT=2;\n");
    model_file(dir / "mcmc_2pno.inp", "2PNO, 20 items, 1000 cases", "ogive.dat", 20, 1000,
               "BINARY=ALL;\nPA=2P;\nESTIMATION=MCMC;\nBURNIN=9000;\nSEED=123;\n", "");
    model_file(dir / "corr_em.inp", "2PL on two correlated traits, 12 items, 3000 cases", "corr.dat", 12, 3000,
               twopl + "ITEM1-ITEM6 ON F1;\nITEM7-ITEM12 ON F2;\n", "Q=(6,41);\nOPT=2;\n", "MO=FU;\n");
  }
  ~Workspace() {
    std::error_code ec;
    const char* keep = std::getenv("VELTRUM_BENCH_KEEP");
    if (keep && *keep) {
      if (!dir.empty()) std::fprintf(stderr, "workspace kept: %s\n", dir.c_str());
      return;
    }
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Runs the program once in dir; returns its exit status (-1 when it did not end normally).
int run_once(const std::string& bin, const fs::path& dir, const std::string& model, const std::string& out,
             int threads) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    if (threads > 0) setenv("VELTRUM_THREADS", std::to_string(threads).c_str(), 1);
    else unsetenv("VELTRUM_THREADS");
    const std::string in = "IN=" + model + ".inp", o = "OUT=" + out + ".out";
    execl(bin.c_str(), bin.c_str(), in.c_str(), o.c_str(), "LEN=100000000", static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// One timed run; -1 when it did not end with status 0.
double timed(const std::string& bin, const fs::path& dir, const std::string& model, const std::string& out,
             int threads) {
  const auto t0 = std::chrono::steady_clock::now();
  const int status = run_once(bin, dir, model, out, threads);
  const auto t1 = std::chrono::steady_clock::now();
  return status == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

using bench_text::slurp;
using bench_text::without_clock;

// The listings of the two runs agree, and so do their draws files where written.
bool same_outputs(const fs::path& dir, const std::string& a, const std::string& b) {
  if (without_clock(slurp(dir / (a + ".out"))) != without_clock(slurp(dir / (b + ".out")))) return false;
  const bool pa = fs::exists(dir / (a + ".par")), pb = fs::exists(dir / (b + ".par"));
  return pa == pb && (!pa || slurp(dir / (a + ".par")) == slurp(dir / (b + ".par")));
}

void BM_WholeRun(benchmark::State& state) {
  static const Workspace ws;
  const std::string bin = program();
  if (bin.empty() || ws.dir.empty()) {
    state.SkipWithError("the veltrum binary of this build or a scratch folder is missing");
    return;
  }
  const int work = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const std::string model = NAMES[work];
  const char* base = std::getenv("VELTRUM_BENCH_BASELINE");
  const bool compare = base && *base && fs::exists(base);
  double best = std::numeric_limits<double>::infinity(), best_base = best;
  bool same = true;
  for (auto _ : state) {
    if (compare) {
      const double tb = timed(base, ws.dir, model, model + "_base", threads);
      if (tb < 0) {
        state.SkipWithError("the baseline run did not end with status 0");
        return;
      }
      best_base = std::min(best_base, tb);
    }
    const double t = timed(bin, ws.dir, model, model, threads);
    if (t < 0) {
      state.SkipWithError("the run did not end with status 0");
      return;
    }
    best = std::min(best, t);
    if (compare) same = same && same_outputs(ws.dir, model, model + "_base");
    state.SetIterationTime(t);
  }
  state.SetLabel(LABELS[work]);
  state.counters["threads"] = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  state.counters["this_s"] = best;
  if (compare) {
    state.counters["base_s"] = best_base;
    state.counters["ratio"] = best / best_base;
    state.counters["same"] = same ? 1 : 0;
  }
}

}  // namespace

BENCHMARK(BM_WholeRun)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgsProduct({{2, 3, 5}, {1, 0}})
    ->ArgNames({"work", "threads"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun)
    ->Args({4, 1})
    ->Args({4, 0})
    ->ArgNames({"work", "threads"})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
