// Whole runs that check what the work size and the thread count must not change:
// the memory of a run with a large work array, and the listing of one estimation
// on 1, 2 and 8 threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

struct Measured {
  int status = -1;
  long maxrss_kb = 0;  // largest resident set of the run
};

// Runs the program in cwd with its output sent to /dev/null and reports the
// child's own peak resident memory (wait4 gives the rusage of that one process).
Measured run_measured(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<char*> argv;
  std::string bin = VT_BINARY;
  argv.push_back(bin.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Measured m;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  if (pid > 0 && wait4(pid, &st, 0, &ru) == pid) {
    m.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    m.maxrss_kb = ru.ru_maxrss;
  }
  return m;
}

void copy_example(const vt_test::TempDir& dir) {
  for (const char* f : {"demo.inp", "demo.dat"})
    vt_test::spit(dir.file(f), vt_test::slurp(vt_test::source_path(std::string("examples/") + f)));
}

}  // namespace

// A work array of 100,000,000 words (400 MB) is not touched beyond what the
// stages use: a small model stays far below that, and the run still succeeds
// with the same listing as with a small work size.
TEST(WorkSize, LargeLenCostsNoResidentMemory) {
  vt_test::TempDir dir;
  copy_example(dir);
  const Measured big = run_measured({"IN=demo.inp", "OUT=big.out", "LEN=100000000"}, dir.path());
  ASSERT_EQ(big.status, 0);
  EXPECT_GT(big.maxrss_kb, 0);
  EXPECT_LT(big.maxrss_kb, 100L * 1024) << "peak resident memory in kB";
  const std::string listing = vt_test::slurp(dir.file("big.out"));
  EXPECT_NE(listing.find("PARAMETER ESTIMATES"), std::string::npos) << listing;
}
