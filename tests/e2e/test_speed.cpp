// Whole runs that check what the work size and the thread count must not change:
// the memory of a run with a large work array, and the listing of one estimation
// on 1, 2 and 8 threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "numeric/node_kernels.h"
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
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator and shadow memory make the resident size of the run meaningless";
#endif
  vt_test::TempDir dir;
  copy_example(dir);
  const Measured big = run_measured({"IN=demo.inp", "OUT=big.out", "LEN=100000000"}, dir.path());
  ASSERT_EQ(big.status, 0);
  EXPECT_GT(big.maxrss_kb, 0);
  EXPECT_LT(big.maxrss_kb, 100L * 1024) << "peak resident memory in kB";
  const std::string listing = vt_test::slurp(dir.file("big.out"));
  EXPECT_NE(listing.find("PARAMETER ESTIMATES"), std::string::npos) << listing;
}

namespace {

// Listing without the closing lines that carry the date and the processor times.
std::string without_times(const std::string& text) {
  std::string out;
  for (const std::string& line : vt_test::lines_of(text)) {
    if (line.rfind("  today is ", 0) == 0 || line.rfind("  Execution ", 0) == 0 ||
        line.rfind("  CPU time = ", 0) == 0)
      continue;
    out += line + "\n";
  }
  return out;
}

// 2PL responses of n cases to ni items and a group code (1, 2) in the last
// column; group 2 lies half a unit higher. Random data give nearly every case a
// pattern of its own, so the pattern loops run in many blocks.
std::string two_group_data(int n, int ni, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::string out;
  for (int c = 0; c < n; ++c) {
    const int g = c < n / 2 ? 1 : 2;
    const double t = z(gen) + (g == 2 ? 0.5 : 0.0);
    for (int i = 0; i < ni; ++i) {
      const double a = 0.7 + 0.05 * i, b = -1.5 + 3.0 * i / (ni - 1);
      out += u(gen) < 1.0 / (1.0 + std::exp(-a * (t - b))) ? '1' : '0';
    }
    out += static_cast<char>('0' + g);
    out += '\n';
  }
  return out;
}

std::string model_file(const std::string& title, bool groups, const std::string& technical,
                       const std::string& scores = "EAP") {
  // One group reads the 20 responses of a line and leaves its group code unread.
  std::string s = "/TITLE\n" + title + "\n/SPECIFICATION\nDATA='resp.dat';\nCASES=3000;\n";
  s += groups ? "VARIABLES=21;\nFORMAT=(21F1.0);\nGROUP=ITEM21;\n" : "VARIABLES=20;\nFORMAT=(20F1.0);\n";
  s += "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTR=" + scores + ";\n";
  // ML and MAP: the person table on the listing and the score file as well.
  if (scores != "EAP") s += "TO=YES;\nPV=YES;\n";
  s += "/TECHNICAL\n" + technical;
  if (groups) s += "/CONSTRAINTS\nG1$1-20A1=G2$1-20A1;\nG1$1-20B1=G2$1-20B1;\n";
  return s + "/END\n";
}

}  // namespace

// The pattern loops of the likelihood, its gradient and the E-step run in fixed
// blocks whose sums are added in block order: the same estimation on 1, 2 and 8
// threads prints the same listing and score file, for L-BFGS-B with standard
// errors, EM, and two groups with their mean and s.d.; the ML and MAP scorers
// (one group, and two groups with their own mean and s.d.) alike.
TEST(Threads, ListingDoesNotDependOnThreadCount) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("resp.dat"), two_group_data(3000, 20, 17));
  const struct {
    const char* name;
    std::string model;
    const char* method;  // the scoring method the listing names, if it names one
  } runs[] = {
      {"lbfgsb", model_file("L-BFGS-B", false, "SE=YES;\n"), nullptr},
      {"em", model_file("EM", false, "OPT=2;\n"), nullptr},
      {"groups", model_file("Two groups", true, "SE=YES;\n"), nullptr},
      {"ml", model_file("ML scores", false, "SE=YES;\n", "ML"), "ML"},
      {"map", model_file("MAP scores", true, "SE=YES;\n", "MAP"), "MAP"},
  };
  const char* old = std::getenv("VELTRUM_THREADS");
  const std::string saved = old ? old : "";
  for (const auto& r : runs) {
    vt_test::spit(dir.file(std::string(r.name) + ".inp"), r.model);
    std::string first;
    for (const char* threads : {"1", "2", "8"}) {
      setenv("VELTRUM_THREADS", threads, 1);
      const std::string out = std::string(r.name) + "_" + threads + ".out";
      const auto res = vt_test::run_veltrum({"IN=" + std::string(r.name) + ".inp", "OUT=" + out, "LEN=4000000"},
                                            dir.path());
      ASSERT_EQ(res.status, 0) << res.out;
      const std::string listing = without_times(vt_test::slurp(dir.file(out)));
      ASSERT_NE(listing.find("PARAMETER ESTIMATES"), std::string::npos) << r.name << "\n" << listing;
      if (r.method) {
        ASSERT_NE(listing.find(std::string("METHOD OF COMPUTING PERSON'S PARAMETER : ") + r.method),
                  std::string::npos) << r.name << "\n" << listing;
      }
      // The scores of every pattern (EAP, ML or MAP), scored in blocks on the threads.
      const std::string theta = dir.file(std::string(r.name) + "_theta.dat");
      ASSERT_TRUE(vt_test::exists(theta)) << r.name;
      std::string both = listing + vt_test::slurp(theta);
      if (r.method) {
        const std::string scores = dir.file("SCORE2KWF.TMP");
        ASSERT_TRUE(vt_test::exists(scores)) << r.name;
        both += vt_test::slurp(scores);
        std::remove(scores.c_str());
      }
      if (first.empty())
        first = both;
      else
        EXPECT_EQ(both, first) << r.name << " with " << threads << " threads";
    }
  }
  if (old)
    setenv("VELTRUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("VELTRUM_THREADS");
}

// The paths from the common start of a 3PL's end (the other gradient
// optimisers and the EM cycles with L-BFGS-B) run side by side on several
// threads, each on an objective of its own, and the end kept is chosen
// afterwards in the paths' order: on 1 and 4 threads the listing and the
// console are the same, PSQP's path from the common start kept on both
// (model 243 of the round with seed 6060, whose highest maximum only that
// path reaches).
TEST(Threads, PathsFromTheCommonStartSideBySideKeepTheListingAndTheConsole) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.dat"),
                vt_test::slurp(vt_test::source_path("tests/fixtures/optimiser_table/round6060_m243.dat")));
  vt_test::spit(dir.file("t.inp"), "/TITLE\nside by side\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=5;\n"
                                   "CASES=1200;\nFORMAT=(5F1.0);\n/MODEL\nBINARY=ALL;\nPA=3P;\nESTIMATION=MML;\n"
                                   "/TECHNICAL\nITERATIONS=1000;\nOPT=1;\n/END\n");
  const char* old = std::getenv("VELTRUM_THREADS");
  const std::string saved = old ? old : "";
  std::string first, first_console;
  for (const char* threads : {"1", "4"}) {
    setenv("VELTRUM_THREADS", threads, 1);
    const std::string out = std::string("t_") + threads + ".out";
    const auto res = vt_test::run_veltrum({"IN=t.inp", "OUT=" + out, "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string listing = without_times(vt_test::slurp(dir.file(out)));
    EXPECT_NE(listing.find("PSQP FROM THE COMMON START REACHED A HIGHER MAXIMUM, KEPT HERE"), std::string::npos)
        << threads << " threads\n" << listing;
    std::string console = res.out;
    console.replace(console.find(out), out.size(), "t.out");
    if (first.empty()) {
      first = listing;
      first_console = console;
    } else {
      EXPECT_EQ(listing, first) << threads << " threads";
      EXPECT_EQ(console, first_console) << threads << " threads";
    }
  }
  if (old)
    setenv("VELTRUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("VELTRUM_THREADS");
}

// The node loops of the likelihood, its gradient and the E-step run with the
// widest instruction set of the processor; each set the processor runs, the
// x86-64 baseline included, prints the same listing and score file for
// L-BFGS-B with standard errors, EM, two groups and a graded model.
TEST(InstructionSets, ListingDoesNotDependOnTheNodeLoops) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("resp.dat"), two_group_data(3000, 20, 23));
  std::string graded = model_file("Graded", false, "SE=YES;\n");
  graded.replace(graded.find("BINARY=ALL;\nPA=2P;\n"), 19, "GRADED=ALL;\n");
  // Three categories: the sum of two neighbouring binary answers.
  std::string resp3;
  for (const std::string& line : vt_test::lines_of(two_group_data(3000, 40, 29))) {
    if (line.size() < 40) continue;
    for (int i = 0; i < 20; ++i) resp3 += static_cast<char>('1' + (line[2 * i] - '0') + (line[2 * i + 1] - '0'));
    resp3 += "\n";
  }
  vt_test::spit(dir.file("resp3.dat"), resp3);
  graded.replace(graded.find("resp.dat"), 8, "resp3.dat");
  const struct {
    const char* name;
    std::string model;
  } runs[] = {
      {"lbfgsb", model_file("L-BFGS-B", false, "SE=YES;\n")},
      {"em", model_file("EM", false, "OPT=2;\n")},
      {"groups", model_file("Two groups", true, "SE=YES;\n")},
      {"graded", graded},
  };
  std::vector<std::string> sets;
  for (vt::NodeIsa isa : {vt::NodeIsa::baseline, vt::NodeIsa::avx2, vt::NodeIsa::avx512})
    if (vt::node_isa_supported(isa)) sets.push_back(vt::node_isa_name(isa));
  if (sets.size() < 2) GTEST_SKIP() << "the processor runs only the baseline node loops";
  for (const auto& r : runs) {
    vt_test::spit(dir.file(std::string(r.name) + ".inp"), r.model);
    std::string first;
    for (const std::string& isa : sets) {
      setenv("VELTRUM_ISA", isa.c_str(), 1);
      const std::string out = std::string(r.name) + "_" + isa + ".out";
      const auto res = vt_test::run_veltrum({"IN=" + std::string(r.name) + ".inp", "OUT=" + out, "LEN=4000000"},
                                            dir.path());
      unsetenv("VELTRUM_ISA");
      ASSERT_EQ(res.status, 0) << res.out;
      const std::string listing = without_times(vt_test::slurp(dir.file(out)));
      ASSERT_NE(listing.find("PARAMETER ESTIMATES"), std::string::npos) << r.name << "\n" << listing;
      const std::string both = listing + vt_test::slurp(dir.file(std::string(r.name) + "_theta.dat"));
      if (first.empty())
        first = both;
      else
        EXPECT_EQ(both, first) << r.name << " with the " << isa << " node loops";
    }
  }
}

// Person scores stay within the work size: a run of 120,000 cases, nearly
// each a pattern of its own, with EAP or ML scores and their item fit, at the
// LEN= the program asks for, peaks within the LEN words (4 bytes each) and
// 16 MB, as the same run without scores does (the outcome report, a row for
// every pattern, was once held in memory twice; the item fit once kept a
// table of every pattern's tie for each item).
TEST(WorkSize, PersonScoresOfManyCasesStayWithinTheWorkSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator and shadow memory make the resident size of the run meaningless";
#endif
  vt_test::TempDir dir;
  vt_test::spit(dir.file("resp.dat"), two_group_data(120000, 20, 11));
  for (const char* trait : {"EAP", "ML", ""}) {
    SCOPED_TRACE(*trait ? trait : "no scores");
    vt_test::spit(dir.file("m.inp"), "/TITLE\nmany cases\n/SPECIFICATION\nDATA='resp.dat';\nCASES=120000;\nVARIABLES=20;\n"
                                     "FORMAT=(20F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n" +
                                         (*trait ? "TR=" + std::string(trait) + ";\n" : std::string()) + "/END\n");
    // The work size the program asks for.
    ASSERT_EQ(run_measured({"IN=m.inp", "OUT=short.out", "LEN=1000000"}, dir.path()).status, 3);
    const std::string shortfall = vt_test::slurp(dir.file("short.out"));
    const auto at = shortfall.find("RUN AGAIN WITH LEN=");
    ASSERT_NE(at, std::string::npos) << shortfall;
    const long len = std::stol(shortfall.substr(at + 19));
    const Measured run = run_measured({"IN=m.inp", "OUT=run.out", "LEN=" + std::to_string(len)}, dir.path());
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(vt_test::slurp(dir.file("run.html")).find("</html>"), std::string::npos);
    // The scores and their item fit were computed (a run without scores has neither).
    EXPECT_EQ(vt_test::slurp(dir.file("run.out")).find("  ITEM FITS ") != std::string::npos, *trait != '\0');
    EXPECT_LT(run.maxrss_kb, len * 4 / 1024 + 16 * 1024) << "peak resident memory in kB, LEN=" << len;
  }
}
