// Whole runs of the program: start, model file, data file, patterns, estimation,
// listing, end, timed by the wall clock from the start of the process to its exit.
// The data: a 2PL of 30 items and 20,000 simulated cases, 61 quadrature nodes on
// [-6, 6], work size LEN=100000000 (which must cost nothing until used), estimated
// by L-BFGS-B (the default) and by EM (OPT=2).
// Arguments: the method (0 L-BFGS-B, 1 EM) and the thread count (VELTRUM_THREADS;
// 0: the variable unset, so all cores). The program is the veltrum binary of the
// same build (../veltrum from this benchmark's folder).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int ITEMS = 30, CASES = 20000;

std::string program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path p = self.parent_path().parent_path() / "veltrum";
  return fs::exists(p) ? p.string() : std::string{};
}

// A folder with the data and both model files, made once and removed at exit.
struct Workspace {
  fs::path dir;
  Workspace() {
    char tmpl[] = "/tmp/veltrum_wholerun_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    std::mt19937_64 gen(2024);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> u;
    std::ofstream data(dir / "resp.dat");
    for (int c = 0; c < CASES; ++c) {
      const double t = z(gen);
      std::string line;
      for (int i = 0; i < ITEMS; ++i) {
        const double a = 0.7 + 0.05 * (i % 10), b = -1.5 + 3.0 * i / (ITEMS - 1);
        line += u(gen) < 1.0 / (1.0 + std::exp(-a * (t - b))) ? '1' : '0';
      }
      data << line << '\n';
    }
    for (int em = 0; em <= 1; ++em) {
      std::ofstream model(dir / (em ? "em.inp" : "lbfgsb.inp"));
      model << "/TITLE\n2PL, " << ITEMS << " items, " << CASES << " cases\n/SPECIFICATION\nDATA='resp.dat';\n"
            << "VARIABLES=" << ITEMS << ";\nCASES=" << CASES << ";\nFORMAT=(" << ITEMS << "F1.0);\n"
            << "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/TECHNICAL\nQ=(6,61);\n" << (em ? "OPT=2;\n" : "")
            << "/END\n";
    }
  }
  ~Workspace() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Runs the program once in dir; returns its exit status (-1 when it did not end normally).
int run_once(const std::string& bin, const fs::path& dir, const std::string& model, int threads) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    if (threads > 0) setenv("VELTRUM_THREADS", std::to_string(threads).c_str(), 1);
    else unsetenv("VELTRUM_THREADS");
    const std::string in = "IN=" + model + ".inp", out = "OUT=" + model + ".out";
    execl(bin.c_str(), bin.c_str(), in.c_str(), out.c_str(), "LEN=100000000", static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void BM_WholeRunTwoPl30x20000(benchmark::State& state) {
  static const Workspace ws;
  const std::string bin = program();
  if (bin.empty() || ws.dir.empty()) {
    state.SkipWithError("the veltrum binary of this build or a scratch folder is missing");
    return;
  }
  const bool em = state.range(0) == 1;
  const int threads = static_cast<int>(state.range(1));
  const std::string model = em ? "em" : "lbfgsb";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int status = run_once(bin, ws.dir, model, threads);
    const auto t1 = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("the run did not end with status 0");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetLabel(em ? "EM" : "L-BFGS-B");
  state.counters["threads"] = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

BENCHMARK(BM_WholeRunTwoPl30x20000)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"em", "threads"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
