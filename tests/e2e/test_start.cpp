// Program start and the close of the run, through the built program.
#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"

using vt_test::run_veltrum;

TEST(ProgramStart, ClosingLinesAndConsole) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("my model.inp"), "/TITLE\nA run\n/END\n");
  auto r = run_veltrum({"IN=my#model.inp", "OUT=run.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;  // a model without items: input errors
  EXPECT_NE(r.out.find(" Model ==>my model.inp\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Output==>run.out\n"), std::string::npos);
  EXPECT_NE(r.out.find(" Length==>2000000\n"), std::string::npos);
  EXPECT_NE(r.out.find(" ... veltrum is done ...\n"), std::string::npos);

  const auto lines = vt_test::lines_of(vt_test::slurp(dir.file("run.out")));
  ASSERT_GE(lines.size(), 6u);
  const std::size_t n = lines.size();
  EXPECT_EQ(lines[n - 6], "");
  EXPECT_EQ(lines[n - 5], "");
  EXPECT_TRUE(std::regex_match(lines[n - 4], std::regex(R"(  today is \d{4}/[ 1]\d/[ 123]\d)")))
      << lines[n - 4];
  EXPECT_TRUE(std::regex_match(lines[n - 3], std::regex(R"(  Execution begins at {1,8}\d+\.\d{3})")))
      << lines[n - 3];
  EXPECT_TRUE(std::regex_match(lines[n - 2], std::regex(R"(  Execution ends   at {1,8}\d+\.\d{3})")))
      << lines[n - 2];
  EXPECT_TRUE(std::regex_match(lines[n - 1], std::regex(R"(  CPU time = {1,11}\d+\.\d{3} seconds )")))
      << lines[n - 1];
}

TEST(ProgramStart, StopsWithoutModelFile) {
  vt_test::TempDir dir;
  auto r = run_veltrum({"NOBEEP"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" Fatal error: incorrect input model file \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "veltrum: fatal error: no model file is named (IN=)\n");  // no listing to name
}

// A model file and no OUT= (a script without console input): the stop names
// the missing argument, not a file it could not open.
TEST(ProgramStart, StopsWithoutOutputFile) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"), "/TITLE\nt\n/END\n");
  auto r = run_veltrum({"IN=m.inp", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" Fatal error: no output file is named (OUT=)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "veltrum: fatal error: no output file is named (OUT=)\n");
}

// The usage names the program; the usual help options give it too, anywhere
// among the arguments, and nothing else happens.
TEST(ProgramStart, UsageText) {
  for (const char* help : {"?", "HELP", "help", "--help", "-h", "-?", "--HELP", "-H"}) {
    vt_test::TempDir dir;
    auto r = run_veltrum({"OUT=x.out", help}, dir.path());
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, "\n The syntax is\n veltrum IN=Model OUT=Output LEN=Length [NOBEEP]\n"
                     " LEN= is the work memory in 4-byte words, at least 1000000; LEN=20000000 suits most runs.\n")
        << help;
    EXPECT_FALSE(vt_test::exists(dir.file("x.out"))) << help;
  }
  // Other arguments that start with a dash are no help request.
  vt_test::TempDir dir;
  auto r = run_veltrum({"--version"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
}

// A run without a usable LEN= has no work memory: the listing says that LEN=
// is what is missing and which LEN= holds the run; a LEN= that is given but
// too small is told the size it needs, without the word on a missing LEN=.
TEST(ProgramStart, MemoryMessageNamesTheLenToGive) {
  const std::string model = "/TITLE\nA run\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=2;\nCASES=2;\n"
                            "FORMAT=(2F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n";
  const struct {
    std::vector<std::string> len;
    bool missing;
  } cases[] = {{{}, true}, {{"LEN=lots"}, true}, {{"LEN=0"}, true}, {{"LEN=999999"}, false}};
  for (const auto& c : cases) {
    vt_test::TempDir dir;
    vt_test::spit(dir.file("m.inp"), model);
    vt_test::spit(dir.file("d.dat"), "10\n01\n");
    std::vector<std::string> args = {"IN=m.inp", "OUT=run.out"};
    args.insert(args.end(), c.len.begin(), c.len.end());
    const auto r = run_veltrum(args, dir.path(), "\n");
    const std::string l = vt_test::slurp(dir.file("run.out"));
    SCOPED_TRACE(c.len.empty() ? "no LEN=" : c.len[0]);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(l.find("  1000000WORDS ARE NEEDED\n EXIT CODE =    0\n"), std::string::npos) << l;
    EXPECT_EQ(l.find(" LEN= IS MISSING, 0 OR NOT A NUMBER: THE RUN HAD NO WORK MEMORY.\n") != std::string::npos, c.missing) << l;
    EXPECT_NE(l.find("\n RUN AGAIN WITH LEN=1000000 OR MORE ON THE COMMAND LINE (THE WORK MEMORY IN 4-BYTE WORDS; "
                     "LEN=20000000 SUITS MOST RUNS).\n"),
              std::string::npos)
        << l;
  }
}

TEST(ProgramStart, ListingNeverReplacesModelFile) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"), "/END\n");
  auto r = run_veltrum({"IN=m.inp", "OUT=./m.inp", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(vt_test::slurp(dir.file("m.inp")), "/END\n");
}
