// Whole two-level runs of the program on one thread (VELTRUM_THREADS=1), from
// the start of the process to its exit. The workloads (data and model files in
// the source tree; bench/twolevel/make_data.R draws the data with fixed seeds):
//   0  examples/twolevel.inp: Rasch, 8 items, a random intercept, 990 pupils in
//      60 schools, SE=YES
//   1  bench/twolevel/ri2pl.inp: 2PL, 10 items, a random intercept, 100
//      clusters of 30 cases, SE=YES
//   2  bench/twolevel/slope.inp: Rasch, 8 items, a random intercept and a
//      correlated random slope of a continuous level-1 covariate, 60 schools of
//      20 pupils, SE=YES
// With VELTRUM_BENCH_BASELINE naming another veltrum binary, each iteration runs
// a pair, the two binaries one after the other in alternating order, so that
// both see the same machine load; the counters give the medians over the pairs
// of each one's wall time and processor time (user + system of the child, less
// disturbed by other work on a busy machine), the medians of the pairs' ratios
// (this / base) and whether every pair's listings (without their clock lines)
// were the same (same = 1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "listing_text.h"

namespace {

namespace fs = std::filesystem;

#ifndef VT_SOURCE_DIR
#define VT_SOURCE_DIR "."
#endif

struct Work {
  const char* folder;  // in the source tree
  const char* model;   // the model file, without .inp
  const char* data;
  const char* label;
};
const Work WORKS[] = {
    {"examples", "twolevel", "twolevel.dat", "Rasch random intercept 60 schools, examples/twolevel.inp"},
    {"bench/twolevel", "ri2pl", "ri2pl.dat", "2PL random intercept 100 x 30"},
    {"bench/twolevel", "slope", "slope.dat", "Rasch correlated random intercept and slope 60 x 20"},
};

std::string program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path p = self.parent_path().parent_path() / "veltrum";
  return fs::exists(p) ? p.string() : std::string{};
}

// A scratch folder with the three workloads' files, removed at exit.
struct Workspace {
  fs::path dir;
  Workspace() {
    char tmpl[] = "/tmp/veltrum_twolevel_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    std::error_code ec;
    for (const Work& w : WORKS) {
      const fs::path src = fs::path(VT_SOURCE_DIR) / w.folder;
      fs::copy_file(src / (std::string(w.model) + ".inp"), dir / (std::string(w.model) + ".inp"),
                    fs::copy_options::overwrite_existing, ec);
      fs::copy_file(src / w.data, dir / w.data, fs::copy_options::overwrite_existing, ec);
    }
  }
  ~Workspace() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

struct Timing {
  double wall = -1.0, cpu = -1.0;
};

// One run in dir on one thread; wall and processor time, -1 when it did not
// end with status 0.
Timing run_once(const std::string& bin, const fs::path& dir, const std::string& model, const std::string& out) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    setenv("VELTRUM_THREADS", "1", 1);
    const std::string in = "IN=" + model + ".inp", o = "OUT=" + out + ".out";
    execl(bin.c_str(), bin.c_str(), in.c_str(), o.c_str(), "LEN=100000000", static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  rusage ru{};
  Timing t;
  if (pid < 0 || wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  return t;
}

using bench_text::slurp;
using bench_text::without_clock;

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void BM_TwoLevelRun(benchmark::State& state) {
  static const Workspace ws;
  const std::string bin = program();
  if (bin.empty() || ws.dir.empty()) {
    state.SkipWithError("the veltrum binary of this build or a scratch folder is missing");
    return;
  }
  const Work& w = WORKS[state.range(0)];
  const std::string model = w.model;
  if (!fs::exists(ws.dir / (model + ".inp"))) {
    state.SkipWithError("the workload's files are missing from the source tree");
    return;
  }
  const char* base = std::getenv("VELTRUM_BENCH_BASELINE");
  const bool compare = base && *base && fs::exists(base);
  std::vector<double> wall, cpu, bwall, bcpu, rwall, rcpu;
  bool same = true;
  int pair = 0;
  for (auto _ : state) {
    Timing t, tb;
    // Alternate which binary goes first.
    const bool base_first = compare && pair++ % 2 == 0;
    if (base_first) tb = run_once(base, ws.dir, model, model + "_base");
    t = run_once(bin, ws.dir, model, model);
    if (compare && !base_first) tb = run_once(base, ws.dir, model, model + "_base");
    if (t.wall < 0 || (compare && tb.wall < 0)) {
      state.SkipWithError("a run did not end with status 0");
      return;
    }
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
    if (compare) {
      bwall.push_back(tb.wall);
      bcpu.push_back(tb.cpu);
      rwall.push_back(t.wall / tb.wall);
      rcpu.push_back(t.cpu / tb.cpu);
      same = same && without_clock(slurp(ws.dir / (model + ".out"))) ==
                         without_clock(slurp(ws.dir / (model + "_base.out")));
    }
    state.SetIterationTime(t.wall);
  }
  state.SetLabel(w.label);
  state.counters["this_s"] = median(wall);
  state.counters["this_cpu"] = median(cpu);
  if (compare) {
    state.counters["base_s"] = median(bwall);
    state.counters["base_cpu"] = median(bcpu);
    state.counters["ratio"] = median(rwall);
    state.counters["ratio_cpu"] = median(rcpu);
    state.counters["same"] = same ? 1 : 0;
  }
}

}  // namespace

BENCHMARK(BM_TwoLevelRun)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"work"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_TwoLevelRun)->Arg(2)->ArgNames({"work"})->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
