// How whole runs end: a grouping variable that names no variable and a model
// the estimator refuses end on input errors (exit status 2) without the stages
// that need estimates; an estimation that did not converge says so on the
// console; an interrupted run ends its listing with a line of its own and
// removes its scratch files; the demo builds only the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/units.h"
#include "e2e_fixture.h"
#include "output/pvbwrite.h"
#include "support/test_support.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::NONE;

const std::string GROUPS = vt_test::slurp(vt_test::source_path("tests/fixtures/golden/groups.dat"));
const std::string DEMO = vt_test::slurp(vt_test::source_path("examples/demo.dat"));

std::string groups_model(const std::string& group, const std::string& tail) {
  return "/SPECIFICATION\nDATA='g.dat';\nVARIABLES=7;\nCASES=600;\nFORMAT=(7F1.0);\nGROUP=" + group +
         ";\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n" + tail + "/END\n";
}

// GROUP= compares labels: V16 names no variable of seven labelled ITEM1 to
// ITEM7, which once left the group column to be analysed as an item.
TEST(RunEnds, GroupingVariableThatNamesNoVariableIsAnInputError) {
  for (const char* group : {"V16", "ITEM8"}) {
    SCOPED_TRACE(group);
    ModelRun run;
    run.go("m.inp", groups_model(group, ""), "g.dat", GROUPS);
    EXPECT_EQ(run.res.status, 2) << run.res.out;
    EXPECT_EQ(run.res.err, "veltrum: input errors, see run.out\n");
    EXPECT_TRUE(run.has(std::string("\n *** ERROR *** GROUP=") + group +
                        " NAMES NO VARIABLE: NO VARIABLE HAS THIS LABEL.\n"))
        << run.listing;
    EXPECT_TRUE(run.has("PROGRAM TERMINATED BECAUSE OF SYNTAX ERRORS"));
    EXPECT_FALSE(run.has("ITEM UNIVARIATE STATISTICS"));
    EXPECT_FALSE(run.has("PARAMETER ESTIMATES"));
  }
  // The label of the group column works.
  ModelRun run;
  run.go("m.inp", groups_model("ITEM7", ""), "g.dat", GROUPS);
  EXPECT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_EQ(run.res.err, "");
  EXPECT_TRUE(run.has("PARAMETER ESTIMATES"));
}

// EM takes a single group: the refusal writes its listing error and the run
// ends on it, without the item DIF table of parameters never estimated.
TEST(RunEnds, RefusedEstimationSkipsTheStagesThatNeedEstimates) {
  ModelRun run;
  run.go("m.inp", groups_model("ITEM7", "/TECHNICAL\nOPT=2;\n/DIF\nTEST=SI;\n"), "g.dat", GROUPS);
  EXPECT_EQ(run.res.status, 2) << run.res.out;
  EXPECT_EQ(run.res.err, "veltrum: input errors, see run.out\n");
  EXPECT_NE(run.res.out.find(" EM only supports single group model only!\n"), NONE) << run.res.out;
  const auto refusal = run.at("\n *** ERROR *** EM only supports single group model only!\n");
  ASSERT_NE(refusal, NONE) << run.listing;
  EXPECT_GT(run.at("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"), refusal);
  EXPECT_FALSE(run.has("ITEM DIF ANALYSIS")) << run.listing;
  EXPECT_FALSE(run.has("******")) << run.listing;
  EXPECT_FALSE(run.has("PARAMETER ESTIMATES"));
  EXPECT_TRUE(run.has("  CPU time = "));
}

// A model the EM refuses (several groups, a rating-scale model) ends the run
// on the refusal without reading standard input: in a shell loop that feeds
// the loop's list, every line stays for the commands after it.
TEST(RunEnds, RefusedEmReadsNoInput) {
  const std::string gpc = vt_test::slurp(vt_test::source_path("examples/gpc.dat"));
  const struct {
    const char* what;
    std::string model, data_name, data;
  } cases[] = {
      {"several groups", groups_model("ITEM7", "/TECHNICAL\nOPT=2;\n"), "g.dat", GROUPS},
      {"a rating-scale model",
       "/SPECIFICATION\nDATA='gpc.dat';\nVARIABLES=8;\nCASES=1000;\nFORMAT=(8F1.0);\n/MODEL\nRS=ALL;\n"
       "ESTIMATION=MML;\n/TECHNICAL\nOPT=2;\n/END\n",
       "gpc.dat", gpc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("m.inp"), c.model);
    vt_test::spit(dir.file(c.data_name), c.data);
    const std::string cmd = "cd '" + dir.path() + "' && printf 'first\\nsecond\\n' | ('" + vt_test::program_path() +
                            "' IN=m.inp OUT=run.out LEN=2000000 > /dev/null 2> err.txt; echo \"status $?\"; cat) > "
                            "left.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(vt_test::slurp(dir.file("left.txt")), "status 2\nfirst\nsecond\n");
    EXPECT_EQ(vt_test::slurp(dir.file("err.txt")), "veltrum: input errors, see run.out\n");
  }
}

// The values of a binary data file that do not fit the work array: the
// reader's memory message, and the run ends on the memory shortfall.
TEST(RunEnds, BinaryDataBeyondTheWorkArrayIsAMemoryShortfall) {
  // 10 variables of 50,000 cases need 1,000,000 words; LEN=1000000 leaves
  // fewer for the data during the second pass.
  constexpr int V = 10, N = 50000;
  vt_test::TempDir dir;
  {
    const int unit = 71;
    ASSERT_EQ(vt::uopen(unit, dir.file("big.pvb"), vt::OpenStatus::New, vt::Access::Stream), 0);
    int32_t err = 0;
    vt::pvb_header(unit, 2, V, N, err);
    for (int v = 1; v <= V; ++v) vt::pvb_label(unit, "ITEM" + std::to_string(v), err);
    vt::kwfcat(unit, err);
    std::vector<double> values(N);
    for (int c = 0; c < N; ++c) values[static_cast<std::size_t>(c)] = c % 2;
    for (int v = 1; v <= V; ++v) vt::kwfvar(unit, 0, values.data(), nullptr, N, vt::PVB_NUMERIC, nullptr, err);
    vt::uclose(unit);
    ASSERT_EQ(err, 0);
  }
  vt_test::spit(dir.file("m.inp"), "/SPECIFICATION\nDATA='big.pvb';\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n");
  const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=1000000"}, dir.path());
  const std::string listing = vt_test::slurp(dir.file("run.out"));
  EXPECT_EQ(r.status, 3) << r.out << listing;
  EXPECT_EQ(r.err, "veltrum: memory shortfall, see run.out\n");
  EXPECT_NE(listing.find("  READING DATA REQUIRES"), NONE) << listing;
  EXPECT_EQ(listing.find("PARAMETER ESTIMATES"), NONE);
  EXPECT_NE(listing.find("  CPU time = "), NONE);
}

// A binary model (vars items, cases cases, PA=pa) of data run with the
// TECHNICAL lines technical.
void binary_run(ModelRun& run, const std::string& data, int vars, int cases, const std::string& pa,
                const std::string& technical) {
  const std::string v = std::to_string(vars);
  run.go("m.inp",
         "/SPECIFICATION\nDATA='d.dat';\nVARIABLES=" + v + ";\nCASES=" + std::to_string(cases) + ";\nFORMAT=(" + v +
             "F1.0);\n/MODEL\nBINARY=ALL;\nPA=" + pa + ";\nESTIMATION=MML;\n/TECHNICAL\n" + technical + "/END\n",
         "d.dat", data);
}

// The iteration limit reached: the listing's convergence line and a console
// line, whichever estimator ran; the run did its analysis (status 0).
// Every optimiser, the EM included, gives the reason on the next line of the
// listing and on the console.
TEST(RunEnds, EstimationThatDidNotConvergeSaysSoOnTheConsole) {
  for (const char* opt : {"", "OPT=2;\n", "OPT=3;\n", "OPT=7;\n"}) {
    SCOPED_TRACE(opt);
    ModelRun run;
    binary_run(run, DEMO, 10, 500, "2P", "IT=2;\n" + std::string(opt));
    EXPECT_EQ(run.res.status, 0) << run.res.out;
    EXPECT_EQ(run.res.err, "");
    const std::string head = "  ESTIMATION MAY NOT CONVERG AT    2 ITERATIONS\n";
    const auto at = run.at(head);
    ASSERT_NE(at, NONE) << run.listing;
    const std::string reason = run.listing.substr(at + head.size(), run.listing.find('\n', at + head.size()) - at - head.size());
    EXPECT_NE(reason.find("THE LARGEST RELATIVE GRADIENT ELEMENT IS"), NONE) << reason;
    EXPECT_NE(run.res.out.find("\n Estimation may not have converged at    2 iterations (see the listing).\n"), NONE)
        << run.res.out;
    EXPECT_NE(run.res.out.find(reason.substr(2)), NONE) << run.res.out;
  }
}

// The console's end line of the run's own optimiser comes once, before the
// searches after its stop, which run the optimisers again (and the EM) and
// print no end line of their own. PSQP's trace ends with its own summary.
TEST(RunEnds, EndLineOfTheOwnOptimiserIsPrintedOnce) {
  const std::string model = vt_test::slurp(vt_test::source_path("examples/threepl.inp"));
  const std::string data = vt_test::slurp(vt_test::source_path("examples/threepl.dat"));
  const std::string limit = "ITERATIONS=2000;\n";
  ASSERT_NE(model.find(limit), NONE);
  const std::string general = "End of Estimation using General Optimier", em = "End of Estimation using EM";
  const struct {
    const char* opt;
    int general, em;
  } cases[] = {{"1", 1, 0}, {"2", 0, 1}, {"3", 1, 0}, {"7", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("OPT=") + c.opt);
    std::string with = model;
    with.insert(with.find(limit) + limit.size(), std::string("OPT=") + c.opt + ";\n");
    ModelRun run;
    run.go("threepl.inp", with, "threepl.dat", data);
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    EXPECT_EQ(run.console_count(general), c.general) << run.res.out;
    EXPECT_EQ(run.console_count(em), c.em) << run.res.out;
    const auto searches = run.res.out.find("for a higher maximum");
    ASSERT_NE(searches, NONE) << run.res.out;
    if (c.general + c.em > 0) {
      EXPECT_LT(run.res.out.find(c.em > 0 ? em : general), searches) << run.res.out;
    }
  }
}

// The count printed never exceeds ITERATIONS=: model 237 of
// scripts/optimiser_round.py --seed 9502 --kinds iterations (a 3PL of nine
// items, 1,200 cases) with ITERATIONS=1, where PSQP's end lay on the floor's
// plateau and the EM cycles with L-BFGS-B from the common start were kept:
// the EM's one cycle and one L-BFGS-B iteration beyond the limit printed 2.
TEST(RunEnds, CountPrintedStaysWithinTheIterationLimit) {
  const std::string data =
      vt_test::slurp(vt_test::source_path("tests/fixtures/optimiser_table/round9502_m237.dat"));
  for (const char* opt : {"1", "2", "3", "7"}) {
    SCOPED_TRACE(std::string("OPT=") + opt);
    ModelRun run;
    binary_run(run, data, 9, 1200, "3P", "ITERATIONS=1;\nSE=YES;\nOPT=" + std::string(opt) + ";\n");
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    EXPECT_TRUE(run.has("  ESTIMATION MAY NOT CONVERG AT    1 ITERATIONS\n  ")) << run.listing;
  }
}

// L-BFGS-B's own run on a 3PL stopped by the iteration limit while its
// curvature pairs still predicted a fall goes on from its end as a path of
// its own within the limit: model 245 of scripts/optimiser_round.py --seed
// 8080 (five items, 300 cases) at the default limit of 100, where the run
// stops 100 iterations in. The end is R's maximum (1876.7935, the optimiser
// table's value from optimiser_table_ref.R), CONVERGED, reached by that run
// within the limit, before the paths from the common start are judged.
TEST(RunEnds, ThreePlStoppedByTheIterationLimitGoesOnFromItsEnd) {
  const std::string data =
      vt_test::slurp(vt_test::source_path("tests/fixtures/optimiser_table/round8080_m245.dat"));
  ModelRun run;
  binary_run(run, data, 5, 300, "3P", "SE=YES;\n");
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_NE(run.res.out.find("\nIteration: 100 -2*Marginal Loglikelihood:"), NONE) << run.res.out;
  EXPECT_NE(run.res.out.find("L-BFGS-B went on from the end the iteration limit stopped:"), NONE) << run.res.out;
  const std::string head = "  ESTIMATION CONVERGED AT ";
  const auto at = run.at(head);
  ASSERT_NE(at, NONE) << run.listing;
  const int count = std::stoi(run.listing.substr(at + head.size(), 4));
  EXPECT_LE(count, 100);
  EXPECT_TRUE(run.has("L-BFGS-B FROM THE END THAT THE ITERATION LIMIT STOPPED REACHED A HIGHER MAXIMUM, KEPT HERE"))
      << run.listing;
  const std::string fit = "  -2 LOG LIKELIHOOD FUNCTION";
  const auto f = run.at(fit);
  ASSERT_NE(f, NONE) << run.listing;
  EXPECT_NEAR(std::stod(run.listing.substr(f + fit.size(), 16)), 1876.7935, 0.002);
}

// ITERATIONS=0: every optimiser prints the common start (every intercept and
// slope 0.2), -2 log L there as R computes it (iterations_zero_ref.R:
// 6893.2034), 0 iterations and the reason, with exit status 0.
TEST(RunEnds, IterationLimitZeroGivesEveryOptimiserTheCommonStart) {
  std::string first_rows;
  for (const char* opt : {"1", "2", "3", "7"}) {
    SCOPED_TRACE(std::string("OPT=") + opt);
    ModelRun run;
    binary_run(run, DEMO, 10, 500, "2P", "ITERATIONS=0;\nOPT=" + std::string(opt) + ";\n");
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    EXPECT_FALSE(run.has("NO ESTIMATES")) << run.listing;
    EXPECT_FALSE(run.has("ESTIMATION CONVERGED")) << run.listing;
    EXPECT_TRUE(run.has("  ESTIMATION MAY NOT CONVERG AT    0 ITERATIONS\n  THE LARGEST RELATIVE GRADIENT ELEMENT IS"))
        << run.listing;
    EXPECT_TRUE(run.has("  -2 LOG LIKELIHOOD FUNCTION       6893.203\n")) << run.listing;
    const auto rows = run.at("       1  ITEM1      2PL");
    ASSERT_NE(rows, NONE) << run.listing;
    const std::string table = run.listing.substr(rows, run.listing.find("\n\n", rows) - rows);
    EXPECT_NE(table.find("       1  ITEM1      2PL    -0.200     0.200"), NONE) << table;
    if (first_rows.empty()) first_rows = table;
    EXPECT_EQ(table, first_rows);
  }
}

// A simulation of many replications, long enough to be interrupted.
std::string slow_model() {
  std::string m = "/TITLE\nslow\n/SPECIFICATION\nVARIABLES=20;\nCASES=2000;\n/MODEL\nBINARY=ALL;\nPA=2P;\n"
                  "ESTIMATION=MML;\n/SIMULATION\nREPLICATION=100000;\nSEED=5;\nCATEGORY=2;\nDIMENSION=1;\nTRUE=";
  for (int i = 0; i < 20; ++i) {
    char item[64];
    std::snprintf(item, sizeof item, "0,%.3f,%.3f,2P%s", -1.5 + 3.0 * i / 19, 0.8 + 0.8 * ((i * 7) % 20) / 19.0,
                  i < 19 ? ",\n" : ";\n");
    m += item;
  }
  return m + "/END\n";
}

std::size_t files_in(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// SIGINT and SIGTERM: the listing gets its last line, whole lines before it,
// the scratch files go, standard error names the signal and the listing, and
// the status is 128 + the signal. Also when the listing replaces a file of the
// same name, which the run holds in memory until it has read the model file.
const std::string EARLIER_REPORT = "<title>veltrum Outcome Report</title> of an earlier run\n";

TEST(RunEnds, InterruptedRunEndsItsListingAndRemovesItsScratchFiles) {
  const struct {
    int sig;
    const char* name;
    bool listing_existed;
  } cases[] = {{SIGINT, "SIGINT", false},
               {SIGTERM, "SIGTERM", false},
               {SIGINT, "SIGINT", true},
               {SIGHUP, "SIGHUP", false},  // the terminal or the session closed
               {SIGPIPE, "SIGPIPE", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.listing_existed ? ", over an earlier listing" : ""));
    vt_test::TempDir dir;
    const std::string tmp = dir.file("tmp");
    std::filesystem::create_directory(tmp);
    vt_test::spit(dir.file("slow.inp"), slow_model());
    vt_test::spit(dir.file("slow.html"), EARLIER_REPORT);
    if (c.listing_existed)
      vt_test::spit(dir.file("slow.out"), " VELTRUM  --  AN ITEM RESPONSE THEORY PROGRAM\nan earlier run's listing\n");
    vt_test::Child child({"IN=slow.inp", "OUT=slow.out", "LEN=4000000"}, dir.path(), {"TMPDIR=" + tmp});
    // Wait for the third replication and its pattern scratch file (each
    // replication starts the file anew, so it may be missing for a moment just
    // after the replication's heading).
    bool started = false;
    for (int k = 0; k < 1200 && !started; ++k) {
      usleep(50000);
      started = vt_test::slurp(dir.file("slow.out")).find(" SIMULATION IN REPLICATION    3") != NONE &&
                files_in(tmp) == 1u;
    }
    ASSERT_TRUE(started) << "the run did not reach its third replication with its pattern scratch file";
    child.signal(c.sig);
    const auto r = child.wait(60);
    EXPECT_EQ(r.status, 128 + c.sig) << r.out;
    // The replication files, cut by the signal, are removed and named.
    EXPECT_EQ(r.err, std::string("veltrum: interrupted by ") + c.name +
                         " (the unfinished file SIMZUL.DAT and others are removed), see slow.out\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("SIMZUL.DAT")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("SUMMARY.DAT")));
    // The outcome report takes its name only at a sound end: an earlier run's
    // report stays as it was, and no report of an earlier replication (or one
    // cut short) is left.
    EXPECT_EQ(vt_test::slurp(dir.file("slow.html")), EARLIER_REPORT);
    const std::string listing = vt_test::slurp(dir.file("slow.out"));
    const std::string last = std::string("\n\n *** THE RUN WAS INTERRUPTED BY ") + c.name + "; THE LISTING ENDS HERE.\n";
    ASSERT_GE(listing.size(), last.size());
    EXPECT_EQ(listing.substr(listing.size() - last.size()), last)
        << listing.substr(listing.size() > 600 ? listing.size() - 600 : 0);
    EXPECT_EQ(files_in(tmp), 0u) << "scratch files left behind";
    EXPECT_EQ(vt_test::slurp(dir.file("slow.inp")), slow_model());
  }
}

// The console piped into a reader that stops early (here at the first
// iteration line, as head stops): the run ends at its next console line as
// at SIGINT, its listing with a last line of its
// own, its scratch files removed, status 128 + SIGPIPE. Standard error goes
// to a file or into the same pipe, which is gone too: the run does not die
// writing to it.
TEST(RunEnds, ConsoleWhoseReaderHasGoneEndsTheRunCleanly) {
  for (const bool err_in_pipe : {false, true}) {
    SCOPED_TRACE(err_in_pipe ? "standard error in the pipe" : "standard error in a file");
    vt_test::TempDir dir;
    const std::string tmp = dir.file("tmp");
    std::filesystem::create_directory(tmp);
    vt_test::spit(dir.file("slow.inp"), slow_model());
    const std::string cmd = "cd '" + dir.path() + "' && TMPDIR='" + tmp + "' bash -c \"'" + vt_test::program_path() +
                            "' IN=slow.inp OUT=slow.out LEN=4000000 " + (err_in_pipe ? "2>&1" : "2> err.txt") +
                            " | sed -n /Iteration/{p\\;q} > head.txt; echo \\${PIPESTATUS[0]} > status.txt\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(vt_test::slurp(dir.file("status.txt")), std::to_string(128 + SIGPIPE) + "\n");
    const std::string listing = vt_test::slurp(dir.file("slow.out"));
    const std::string last = "\n\n *** THE RUN WAS INTERRUPTED BY SIGPIPE; THE LISTING ENDS HERE.\n";
    ASSERT_GE(listing.size(), last.size());
    EXPECT_EQ(listing.substr(listing.size() - last.size()), last);
    EXPECT_EQ(files_in(tmp), 0u) << "scratch files left behind";
    if (!err_in_pipe) {
      EXPECT_EQ(vt_test::slurp(dir.file("err.txt")).rfind("veltrum: interrupted by SIGPIPE", 0), 0u)
          << vt_test::slurp(dir.file("err.txt"));
    }
  }
}

// make demo builds the program alone, its build output in a log; the demo's
// last line names the files the run wrote.
TEST(Demo, BuildsOnlyTheProgramAndNamesItsFiles) {
  vt_test::TempDir dir;
  const std::string cmd = "make -n -C '" + vt_test::source_path("") + "' demo BUILD=bx JOBS=1 > '" +
                          dir.file("plan.txt") + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << vt_test::slurp(dir.file("plan.txt"));
  const std::string plan = vt_test::slurp(dir.file("plan.txt"));
  int builds = 0;
  for (const auto& line : vt_test::lines_of(plan)) {
    if (line.find("cmake --build") == NONE) continue;
    ++builds;
    EXPECT_NE(line.find("cmake --build bx --target veltrum "), NONE) << line;
    EXPECT_NE(line.find(">bx/demo-build.log 2>&1"), NONE) << line;
  }
  EXPECT_EQ(builds, 1) << plan;

  const char* bin = std::getenv("VT_BINARY");
  const std::string prog = bin != nullptr && *bin != '\0' ? bin : VT_BINARY;
  const std::string build = std::filesystem::path(prog).parent_path().string();
  const std::string out = dir.file("demo");
  const std::string run = "DEMO_OUT='" + out + "' bash '" + vt_test::source_path("scripts/demo.sh") + "' '" + build +
                          "' > '" + dir.file("demo.txt") + "' 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << vt_test::slurp(dir.file("demo.txt"));
  const auto lines = vt_test::lines_of(vt_test::slurp(dir.file("demo.txt")));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "demo: the run wrote " + out + "/demo.out (the listing) and " + out +
                              "/demo.html (the outcome report)");
  EXPECT_TRUE(vt_test::exists(out + "/demo.out"));
  EXPECT_TRUE(vt_test::exists(out + "/demo.html"));
}

}  // namespace

namespace {

// The files of a folder with their sizes.
std::map<std::string, std::uintmax_t> sizes_in(const std::string& dir) {
  std::map<std::string, std::uintmax_t> m;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) m[e.path().filename().string()] = e.file_size();
  return m;
}

struct Shipped {
  const char* name;
  std::vector<const char*> inputs;  // the model file first, then its data
};

// A file that cannot grow (the run's folder has no room for it): whichever
// file meets the limit first, the run ends with a fatal stop whose one
// standard-error line names that file and the cause, never with status 0. The
// limit is one byte below the size of each file the run writes when nothing
// limits it, and 0, where the listing itself gets nothing.
TEST(RunEnds, FileThatCannotBeWrittenWholeIsAFatalStop) {
  const std::vector<Shipped> runs = {
      {"demo", {"demo.inp", "demo.dat"}},  // the listing and the outcome report
      {"mcmc", {"mcmc.inp", "ogive.dat"}},  // the MCMC listing, XML result and draws files
      {"simulation", {"simulation.inp"}},  // the simulated data and the replication summary
  };
  const std::string cause = std::strerror(EFBIG);
  for (const auto& s : runs) {
    auto fresh = [&](vt_test::TempDir& dir) {
      for (const char* f : s.inputs)
        vt_test::spit(dir.file(f), vt_test::slurp(vt_test::source_path(std::string("examples/") + f)));
      return std::vector<std::string>{std::string("IN=") + s.inputs[0], "OUT=run.out", "LEN=20000000"};
    };
    std::map<std::string, std::uintmax_t> whole;
    {
      vt_test::TempDir dir;
      const auto args = fresh(dir);
      const auto before = sizes_in(dir.path());
      const auto r = vt_test::run_veltrum(args, dir.path());
      ASSERT_EQ(r.status, 0) << s.name << "\n" << r.out;
      for (const auto& [f, n] : sizes_in(dir.path()))
        if (!before.count(f)) whole[f] = n;
      ASSERT_GE(whole.size(), 2u) << s.name;
    }
    std::uintmax_t largest = 0;
    for (const auto& [f, n] : whole) largest = std::max(largest, n);
    std::vector<std::uintmax_t> limits{0};
    for (const auto& [f, n] : whole) limits.push_back(n - 1);
    for (const std::uintmax_t limit : limits) {
      SCOPED_TRACE(std::string(s.name) + ", no file beyond " + std::to_string(limit) + " bytes");
      vt_test::TempDir dir;
      const auto args = fresh(dir);
      const auto r = vt_test::run_veltrum_limited(args, dir.path(), static_cast<long long>(limit),
                                                  {"TMPDIR=" + dir.path()});
      EXPECT_EQ(r.status, 1) << r.out;
      // "veltrum: fatal error: cannot write <file> (<cause>)[, see run.out]"
      const std::string head = "veltrum: fatal error: cannot write ";
      ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
      const auto open = r.err.find(" (" + cause + ")");
      ASSERT_NE(open, NONE) << r.err;
      const std::string named = r.err.substr(head.size(), open - head.size());
      const std::string file = std::filesystem::path(named).filename().string();
      const std::string tail = r.err.substr(open + cause.size() + 3);
      // The listing is named unless it was cut too (a file cut by the limit
      // has just the limit's bytes).
      const auto left = sizes_in(dir.path());
      // A listing that could take no line at all is not left behind.
      const bool listing_cut = !left.count("run.out") || left.at("run.out") == limit;
      if (limit == 0) {
        EXPECT_FALSE(left.count("run.out")) << "an empty listing left behind";
      }
      EXPECT_EQ(tail, listing_cut ? "\n" : ", see run.out\n") << r.err;
      // The file named is one the limit cuts: one of the run's outputs larger
      // than the limit (the largest alone when the limit is just below it), or
      // the side file or a scratch file, made and removed along the way.
      const bool side = file.size() > 4 && file.substr(file.size() - 4) == ".RJM";
      const bool scratch = named.find("the scratch file ") == 0;
      if (!side && !scratch) {
        ASSERT_TRUE(whole.count(file)) << r.err;
        EXPECT_GT(whole[file], limit) << r.err;
        if (limit + 1 == largest) {
          EXPECT_EQ(whole[file], largest) << r.err;
        }
      }
      // What is left of it: the listing cut short, any other file removed.
      if (file == "run.out") {
        if (left.count("run.out")) {
          EXPECT_LE(left.at("run.out"), limit);
        }
      } else if (!side && !scratch) {
        EXPECT_FALSE(left.count(file)) << file;
      }
      for (const char* f : s.inputs)
        EXPECT_EQ(vt_test::slurp(dir.file(f)), vt_test::slurp(vt_test::source_path(std::string("examples/") + f)));
    }
  }
}

// The contents page FILE.HTM of OUTPUT=HTML takes its name only at the end of
// a run that did its analysis: at any file limit it is whole or not there, and
// no scratch page is left.
TEST(RunEnds, ContentsPageOfAnHtmlListingIsLeftWholeOrRemovedAndNamed) {
  const std::string model = vt_test::slurp(vt_test::source_path("examples/demo.inp"));
  const std::string html = model.substr(0, model.find("/MODEL")) + "OUTPUT=HTML;\n" + model.substr(model.find("/MODEL"));
  auto fresh = [&](vt_test::TempDir& dir) {
    vt_test::spit(dir.file("demo.inp"), html);
    vt_test::spit(dir.file("demo.dat"), vt_test::slurp(vt_test::source_path("examples/demo.dat")));
  };
  const std::vector<std::string> args{"IN=demo.inp", "OUT=run.out", "LEN=2000000"};
  vt_test::TempDir whole_dir;
  fresh(whole_dir);
  ASSERT_EQ(vt_test::run_veltrum(args, whole_dir.path()).status, 0);
  const std::string page = vt_test::slurp(whole_dir.file("FILE.HTM"));
  ASSERT_FALSE(page.empty());
  int removed = 0;
  for (const auto& [f, n] : sizes_in(whole_dir.path())) {
    if (f == "demo.inp" || f == "demo.dat") continue;
    SCOPED_TRACE("no file beyond the " + std::to_string(n - 1) + " bytes below " + f + "'s size");
    vt_test::TempDir dir;
    fresh(dir);
    const auto r = vt_test::run_veltrum_limited(args, dir.path(), static_cast<long long>(n - 1));
    EXPECT_EQ(r.status, 1) << r.err;
    for (const auto& [left, size] : sizes_in(dir.path())) EXPECT_EQ(left.find(".part-"), NONE) << left;
    if (vt_test::exists(dir.file("FILE.HTM"))) {
      EXPECT_EQ(vt_test::slurp(dir.file("FILE.HTM")), page);
      continue;
    }
    ++removed;
  }
  EXPECT_GT(removed, 0) << "no limit stopped the run before the page was whole";
}

// A small file system of its own (a tmpfs, where the tests may mount one),
// filled up, and unmounted at the end.
struct FullDisk {
  vt_test::TempDir dir;
  bool mounted = false;
  FullDisk() {
    const std::string cmd = "mount -t tmpfs -o size=64k tmpfs '" + dir.path() + "' 2>/dev/null";
    mounted = std::system(cmd.c_str()) == 0;
    if (!mounted) return;
    // Filled to the last block.
    std::FILE* f = std::fopen(dir.file("fill").c_str(), "wb");
    const std::string block(4096, 'x');
    while (f != nullptr && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    if (f != nullptr) std::fclose(f);
  }
  ~FullDisk() {
    if (mounted) {
      const std::string cmd = "umount '" + dir.path() + "' 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot unmount %s\n", dir.path().c_str());
    }
  }
};

// A disk with no room: a listing there stays empty and the run says so (the
// listing cannot be named as one to read); a full TMPDIR names the scratch file
// and its folder. Both are fatal stops, and no scratch file is left.
TEST(RunEnds, FullDiskAndFullTmpdirAreFatalStopsThatSaySo) {
  FullDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string cause = std::strerror(ENOSPC);
  vt_test::TempDir dir;
  vt_test::spit(dir.file("demo.inp"), vt_test::slurp(vt_test::source_path("examples/demo.inp")));
  vt_test::spit(dir.file("demo.dat"), DEMO);
  {  // The listing on the full disk.
    const std::string out = disk.dir.file("run.out");
    const auto r = vt_test::run_veltrum({"IN=demo.inp", "OUT=" + out, "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "veltrum: fatal error: cannot write " + out + " (" + cause + ")\n");
    EXPECT_FALSE(vt_test::exists(disk.dir.file("run.html")));
  }
  {  // The scratch files on the full disk.
    const auto r = vt_test::run_veltrum_limited({"IN=demo.inp", "OUT=run.out", "LEN=2000000"}, dir.path(),
                                                1LL << 40, {"TMPDIR=" + disk.dir.path()});  // the disk is the limit
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string head = "veltrum: fatal error: cannot write the scratch file " + disk.dir.path() + "/";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" in TMPDIR " + disk.dir.path() + " (" + cause + "), see run.out\n"), NONE) << r.err;
    for (const auto& e : std::filesystem::directory_iterator(disk.dir.path()))
      EXPECT_EQ(e.path().filename().string().find("veltrum-scratch-"), NONE) << "a scratch file left behind";
    EXPECT_NE(vt_test::slurp(dir.file("run.out")).find(" *** ERROR *** cannot write the scratch file "), NONE);
  }
}

// A TMPDIR where no scratch file can be made (no such folder, a file) is a
// fatal stop whose lines name the folder and the cause.
TEST(RunEnds, TmpdirWhereNoScratchFileCanBeMadeNamesTheFolderAndTheCause) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("demo.inp"), vt_test::slurp(vt_test::source_path("examples/demo.inp")));
  vt_test::spit(dir.file("demo.dat"), DEMO);
  vt_test::spit(dir.file("plain"), "a file, no folder\n");
  const struct {
    std::string tmpdir;
    int err;
  } cases[] = {{dir.file("none"), ENOENT}, {dir.file("plain"), ENOTDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    const auto r = vt_test::run_veltrum_limited({"IN=demo.inp", "OUT=run.out", "LEN=2000000"}, dir.path(), 1LL << 40,
                                                {"TMPDIR=" + c.tmpdir});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string why = "cannot make a scratch file in TMPDIR " + c.tmpdir + " (" + std::strerror(c.err) + ")";
    EXPECT_EQ(r.err, "veltrum: fatal error: " + why + ", see run.out\n");
    EXPECT_NE(vt_test::slurp(dir.file("run.out")).find("  SCRATCH FILE OPEN ERROR\n  " + why + "\n"), NONE);
  }
}

// A signal at any moment of the start or of a long data read leaves the
// earlier listing whole, or the new listing with the lines written so far and
// the interruption's line: never a stub of the new one nor an empty file, and
// no half-made file beside it.
TEST(RunEnds, EarlyInterruptionLeavesTheEarlierListingOrAWholeNewOne) {
  vt_test::TempDir dir;
  std::string data;
  {
    std::mt19937 gen(5);
    for (int c = 0; c < 400000; ++c) {
      for (int i = 0; i < 10; ++i) data += char('0' + gen() % 2);
      data += '\n';
    }
  }
  vt_test::spit(dir.file("big.dat"), data);
  vt_test::spit(dir.file("big.inp"), "/TITLE\nlong data read\n/SPECIFICATION\nDATA='big.dat';\nVARIABLES=10;\n"
                                     "CASES=400000;\nFORMAT=(10F1.0);\n/END\n");
  // An earlier listing of the program (a file that is no listing is kept
  // until the run has ended soundly, so it would meet no signal's end here).
  const std::string earlier = " VELTRUM  --  AN ITEM RESPONSE THEORY PROGRAM\nan earlier run's listing\n";
  int kept = 0, replaced = 0;
  for (const int sig : {SIGINT, SIGTERM})
    // The later delays reach past the listing's taking its name in slower
    // (sanitizer) builds too, where the data reading takes longer; they are
    // dense there, since a loaded machine moves that moment by seconds.
    // A delay of -1 waits until the new listing has taken the name, however
    // long the data reading before it takes on a loaded or sanitized build.
    for (const int ms : {0, 1, 2, 5, 10, 20, 40, 80, 150, 300, 600, 1200, 2400, 3000, 3600, 4800, -1}) {
      const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
      SCOPED_TRACE(name + " after " + std::to_string(ms) + " ms");
      vt_test::spit(dir.file("big.out"), earlier);
      vt_test::Child child({"IN=big.inp", "OUT=big.out", "LEN=20000000"}, dir.path());
      if (ms >= 0) {
        // A run that has ended meets the signal as it would at any later
        // moment: the delay stops there instead of sleeping out its rest.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until && !child.ended()) usleep(1000);
      } else {
        for (int k = 0; k < 60000 && vt_test::slurp(dir.file("big.out")) == earlier; ++k) usleep(1000);
      }
      child.signal(sig);
      const auto r = child.wait(60);
      const std::string listing = vt_test::slurp(dir.file("big.out"));
      const std::string last = "\n *** THE RUN WAS INTERRUPTED BY " + name + "; THE LISTING ENDS HERE.\n";
      if (r.status == 0) {  // done before the signal came
        EXPECT_NE(listing.find("  CPU time = "), NONE);
      } else if (listing == earlier) {
        ++kept;
        EXPECT_EQ(r.status, 128 + sig);
        // (Nothing when the signal came before the program itself had started.)
        EXPECT_TRUE(r.err.empty() || r.err == "veltrum: interrupted by " + name + "\n") << r.err;
      } else {
        ++replaced;
        EXPECT_EQ(r.status, 128 + sig) << r.out;
        EXPECT_EQ(listing.rfind(" VELTRUM", 0), 0u) << listing.size() << " bytes: " << listing;
        EXPECT_NE(listing.find("FORMAT=(10F1.0);"), NONE) << listing;
        ASSERT_GE(listing.size(), last.size());
        if (listing.find("  CPU time = ") != NONE) {
          // The signal came after the listing was closed, whole: only the
          // status and the standard-error line tell of it.
          EXPECT_EQ(r.err.rfind("veltrum: interrupted by " + name, 0), 0u) << r.err;
        } else {
          EXPECT_EQ(listing.substr(listing.size() - last.size()), last) << r.status << " " << r.out;
          EXPECT_EQ(r.err, "veltrum: interrupted by " + name + ", see big.out\n");
        }
      }
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string f = e.path().filename().string();
        EXPECT_TRUE(f == "big.inp" || f == "big.dat" || f == "big.out") << f << " left beside the listing " << r.status << " " << r.out;
      }
    }
  // Both ends were met: signals before the new listing took the name and after.
  EXPECT_GT(kept, 0);
  EXPECT_GT(replaced, 0);
}

}  // namespace

namespace {

std::string with_outputs(const std::string& model, const std::string& model_lines, const std::string& tail) {
  const auto end = model.find("/END");
  return model.substr(0, end).insert(model.find("ESTIMATION=MML;") + 16, model_lines) + tail + "/END\n";
}

}  // namespace

// A result file that cannot be made (its folder does not exist) is named with
// its cause in the listing and on standard error, and the run ends with status
// 1, its other results whole: the plot, R and parameter files of every kind.
TEST(RunEnds, ResultFileInAFolderThatDoesNotExistEndsTheRunWithStatusOne) {
  const std::string demo = vt_test::slurp(vt_test::source_path("examples/demo.inp"));
  const std::string cause = std::strerror(ENOENT);
  const struct {
    const char* file;
    std::string model_lines, tail;
  } cases[] = {
      {"nodir/p.plt", "PLOT='nodir/p.plt';\n", ""},
      {"nodir/r.R", "", "/PRINT\nROUT='nodir/r.R';\n"},
      {"nodir/s.par", "", "/SAVE\nFILE='nodir/s.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("demo.inp"), with_outputs(demo, c.model_lines, c.tail));
    vt_test::spit(dir.file("demo.dat"), DEMO);
    const auto r = vt_test::run_veltrum({"IN=demo.inp", "OUT=run.out", "LEN=20000000"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, std::string("veltrum: fatal error: cannot write ") + c.file + " (" + cause + "), see run.out\n");
    const std::string listing = vt_test::slurp(dir.file("run.out"));
    EXPECT_NE(listing.find(std::string(" *** ERROR *** THE FILE ") + c.file + " CANNOT BE OPENED FOR WRITING (" + cause +
                           "); IT IS NOT WRITTEN."),
              NONE);
    // The analysis and its other results are whole.
    EXPECT_NE(listing.find("CPU time"), NONE);
    EXPECT_NE(vt_test::slurp(dir.file("run.html")).find("</html>"), NONE);
  }
}
