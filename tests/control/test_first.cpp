// Command line and start-up dialogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <vector>

#include "control/first.h"
#include "control/irt_stages.h"
#include "control/run_close.h"
#include "control/run_end.h"
#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/stops.h"
#include "support/test_support.h"

using namespace vt;

namespace {

struct StartCase {
  std::vector<std::string> args;  // {model}, {out} placeholders are replaced
  std::string model_name;         // file created in the temp folder
  int32_t lenig;
  std::string outfil;
};

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt_test::reset_run();
    console_redirect(&out_, &in_);
  }
  void TearDown() override {
    uclose_all();
    console_redirect(nullptr, nullptr);
    set_command_line({});
  }
  std::ostringstream out_;
  std::istringstream in_;
};

}  // namespace

TEST_F(StartTest, CommandLineTable) {
  vt_test::TempDir dir;
  const std::string d = dir.path() + "/";
  const std::vector<StartCase> cases = {
      {{"IN=" + d + "my#model.inp", "OUT=" + d + "run.out", "LEN=2000000"}, "my model.inp", 2000000,
       d + "run.out"},
      {{"IN=" + d + "m.inp", "OUT=" + d + "o.out", "LEN=2000000k"}, "m.inp", 2000000, d + "o.out"},
      {{"IN=" + d + "m.inp", "OUT=" + d + "o.out", "LEN=k2"}, "m.inp", 0, d + "o.out"},
      {{"IN=" + d + "m.inp", "OUT=" + d + "o.out"}, "m.inp", 0, d + "o.out"},
      {{"in=" + d + "Model.INP", "output=" + d + "o.out", "length=1000000"}, "Model.INP", 1000000,
       d + "o.out"},
      // A key given twice takes the second value whole.
      {{"IN=" + d + "long-name.inp", "IN=" + d + "a.inp", "OUT=" + d + "o.out"}, "a.inp", 0, d + "o.out"},
      // Beyond the int32 range: treated as no length.
      {{"IN=" + d + "m.inp", "OUT=" + d + "o.out", "LEN=99999999999"}, "m.inp", 0, d + "o.out"},
      {{"IN=" + d + "m.inp", "OUT=" + d + "o.out", "NOBEEP", "LEN=1500000"}, "m.inp", 1500000, d + "o.out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    vt_test::spit(d + c.model_name, "/END\n");
    set_command_line(c.args);
    int32_t lenig = -7;
    innam(lenig);
    EXPECT_EQ(lenig, c.lenig);
    EXPECT_EQ(testfl.INFILE.trim(), d + c.model_name);
    EXPECT_EQ(innamst.OUTFIL.trim(), c.outfil);
    EXPECT_EQ(testfl.CRTFIL.trim(), d);
    EXPECT_TRUE(uopened(8));
    EXPECT_TRUE(uopened(3));
    uclose_all();
    EXPECT_TRUE(vt_test::exists(c.outfil));
  }
}

TEST_F(StartTest, FolderOfModelFile) {
  set_command_line({"IN=/data/runs/m1.inp"});
  fstr<256> out;
  fstr<12> len;
  int32_t status = 0;
  getcmd(status, out, len);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testfl.INFILE.trim(), "/data/runs/m1.inp");

  // CRTFIL is derived while the files are opened: a name without '/' leaves it blank.
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m1.inp"), "/END\n");
  set_command_line({"IN=" + dir.file("m1.inp"), "OUT=" + dir.file("x.out")});
  int32_t lenig = 0;
  innam(lenig);
  EXPECT_EQ(testfl.CRTFIL.trim(), dir.path() + "/");
  uclose_all();

  // A name without a folder leaves it blank.
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  set_command_line({"IN=m1.inp", "OUT=x.out"});
  innam(lenig);
  std::filesystem::current_path(here);
  EXPECT_TRUE(testfl.CRTFIL.is_blank());
  EXPECT_EQ(testfl.INFILE.trim(), "m1.inp");
}

TEST_F(StartTest, PromptsWhenNoArgument) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("p.inp"), "/END\n");
  set_command_line({});
  in_.str(dir.file("p.inp") + "\n" + dir.file("p.out") + "\n1200000\n");
  int32_t lenig = 0;
  innam(lenig);
  EXPECT_EQ(lenig, 1200000);
  const std::string con = out_.str();
  EXPECT_NE(con.find("  Enter IRT model file name  : \n"), std::string::npos);
  EXPECT_NE(con.find("  Enter IRT output file name : \n"), std::string::npos);
  EXPECT_NE(con.find("  Enter IRT memory allocation: \n"), std::string::npos);
  EXPECT_NE(con.find(" Model ==>" + dir.file("p.inp") + "\n"), std::string::npos);
  EXPECT_NE(con.find(" Output==>" + dir.file("p.out") + "\n"), std::string::npos);
  EXPECT_NE(con.find(" Length==>1200000\n"), std::string::npos);
}

TEST_F(StartTest, UsageAndFatalOpen) {
  for (const char* help : {"?", "help", "H"}) {
    set_command_line({"IN=x.inp", help});
    fstr<256> out;
    fstr<12> len;
    int32_t status = 0;
    EXPECT_EXIT(getcmd(status, out, len), ::testing::ExitedWithCode(0), "");
  }
  set_command_line({"NOBEEP"});
  int32_t lenig = 0;
  EXPECT_EXIT(vt_test::as_run([&] { innam(lenig); }), ::testing::ExitedWithCode(1), "");
}

// An allocation the computer refuses inside the analysis ends the run like a
// memory shortfall: the message with the running stage's exit code, and the
// run goes on to its closing lines. Both kinds of refusal are caught.
TEST_F(StartTest, RefusedAllocationGivesTheMemoryMessage) {
  vt_test::TempDir dir;
  const struct {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }},
      {"length_error", [] {
         std::vector<double> v;
         v.resize(v.max_size() + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::reset_run();
    dynam.LENIG = 2000000;
    memory_stage = 6;
    const std::string listing = dir.file(std::string(c.what) + ".out");
    uopen(listing_unit(), listing, OpenStatus::Unknown);
    EXPECT_FALSE(run_within_memory(c.run));
    uclose(listing_unit());
    EXPECT_EQ(error.KILL, 6);
    EXPECT_EQ(vt_test::slurp(listing),
              "\n *** ERROR ***  2000000 INTEGER WORDS OF MEMORY WERE ALLOCATED.\n"
              " THE COMPUTER CANNOT GIVE THE FURTHER MEMORY THE RUN NEEDS.\n EXIT CODE =    6\n");
  }
  EXPECT_TRUE(run_within_memory([] {}));
}

// Every work size LEN= allows, and any need, print whole in the memory
// message: a field too narrow for the number widens (a blank before it).
TEST_F(StartTest, MemoryMessagePrintsEveryWorkSizeWhole) {
  struct Case {
    int32_t lenig;
    long long need;
    std::string allocated, needed;
  };
  const std::vector<Case> cases = {
      {1000000, 5000000, " *** ERROR ***  1000000 INTEGER WORDS OF MEMORY WERE ALLOCATED.", "  5000000WORDS ARE NEEDED"},
      {999999999, 1000000000,
       " *** ERROR ***999999999 INTEGER WORDS OF MEMORY WERE ALLOCATED.", " 1000000000WORDS ARE NEEDED"},
      {2147483647, 2147483647LL,
       " *** ERROR *** 2147483647 INTEGER WORDS OF MEMORY WERE ALLOCATED.", " 2147483647WORDS ARE NEEDED"},
      {2147483647, 1LL << 40,
       " *** ERROR *** 2147483647 INTEGER WORDS OF MEMORY WERE ALLOCATED.", " *** ERROR *** THE RUN NEEDS 1099511627776"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lenig);
    vt_test::TempDir dir;
    vt_test::reset_run();
    ASSERT_EQ(uopen(listing_unit(), dir.file("run.out"), OpenStatus::Unknown), 0);
    dynam.LENIG = c.lenig;
    end_on_memory_shortfall(6, c.need);
    uclose(listing_unit());
    const std::string l = vt_test::slurp(dir.file("run.out"));
    EXPECT_NE(l.find("\n" + c.allocated + "\n"), std::string::npos) << l;
    EXPECT_NE(l.find("\n" + c.needed), std::string::npos) << l;
    EXPECT_EQ(l.find("****\n"), std::string::npos) << l;
    // The need the run can be given is named as the LEN= to give.
    if (c.need <= INT32_MAX) {
      EXPECT_NE(l.find("\n RUN AGAIN WITH LEN=" + std::to_string(c.need) + " OR MORE ON THE COMMAND LINE"), std::string::npos) << l;
    }
    EXPECT_EQ(current_outcome(), run_outcome::memory);
  }
  vt_test::reset_run();
}

namespace {

// An estimation whose estimates are not finite ends the run as a failure
// (status 1, its reason on standard error), never as an analysis done; an
// earlier memory shortfall stays the run's outcome.
TEST(RunEnd, FailedEstimationIsNoAnalysis) {
  vt_test::TempDir dir;
  vt_test::reset_run();
  ASSERT_EQ(uopen(listing_unit(), dir.file("run.out"), OpenStatus::Unknown), 0);
  end_on_failed_estimation();
  EXPECT_EQ(current_outcome(), run_outcome::fatal);
  testing::internal::CaptureStderr();
  const int status = close_run();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("the estimation failed (its estimates are not finite)"), std::string::npos) << err;

  vt_test::reset_run();
  end_on_memory_shortfall(6, -1);
  end_on_failed_estimation();
  EXPECT_EQ(current_outcome(), run_outcome::memory);
  vt_test::reset_run();
}

}  // namespace
