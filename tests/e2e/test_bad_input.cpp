// Damaged model and data files through the built program: no file of the user
// is lost, every fault is reported, and no model is fitted to data it does not
// describe.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::NONE;
using vt_test::exists;
using vt_test::slurp;
using vt_test::spit;

// Three binary items, four cases, fitted by MML; the data file is named DATA.
std::string setup_section(const std::string& data, const std::string& cases = "4",
                 const std::string& extra = "") {
  return "/SPECIFICATION\nDATA='" + data + "';\nVARIABLES=3;\nCASES=" + cases +
         ";\nFORMAT=(3F1.0);\n" + extra;
}
const std::string MODEL2PL = "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n";
const std::string DATA4 = "101\n011\n110\n111\n";

// The closing lines of a run that ended normally (exit 0 with its listing).
bool closed(const std::string& listing) { return listing.find("  CPU time = ") != NONE; }

// ------------------------------------------------------------ side file

// The side file is named after the listing (m.out -> m.RJM). A data file of
// that name is read as data and is left byte for byte as it was, with or
// without the side file kept (PRINT RJ).
TEST(BadInput, SideFileNeverReplacesAFileOfTheUser) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "PRINT RJ" : "side file deleted");
    vt_test::TempDir dir;
    spit(dir.file("m.RJM"), DATA4);
    spit(dir.file("m.inp"), setup_section("m.RJM") + MODEL2PL + (keep ? "/PRINT\nRJ;\n" : "") + "/END\n");
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(dir.file("m.RJM")), DATA4);
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_EQ(t.find("OPEN ERROR"), NONE) << t;
    EXPECT_NE(t.find(" *** NOTE *** m.RJM EXISTS ALREADY; THE SIDE FILE IS m.RJM.RJM"), NONE) << t;
    EXPECT_NE(t.find("NUMBER OF PATTERNS"), NONE) << t;  // the data were read as data
    EXPECT_TRUE(closed(t));
    EXPECT_EQ(exists(dir.file("m.RJM.RJM")), keep);
    if (keep) {
      EXPECT_NE(slurp(dir.file("m.RJM.RJM")).find("BINARY=ALL;"), NONE);
    }
  }
}

// A data file that does not exist when the run starts is never the side file
// the run created under its name.
TEST(BadInput, SideFileIsNotReadAsData) {
  vt_test::TempDir dir;
  spit(dir.file("m.inp"), setup_section("m.RJM") + MODEL2PL + "/PRINT\nRJ;\n/END\n");
  const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
  const std::string t = slurp(dir.file("m.out"));
  EXPECT_NE(t.find(" *** ERROR *** THE DATA FILE CANNOT BE OPENED: m.RJM\n"), NONE) << t << r.out;
  EXPECT_EQ(t.find("ITEM UNIVARIATE STATISTICS"), NONE);
  // The kept side file holds the echo only.
  EXPECT_EQ(slurp(dir.file("m.RJM")).find("101"), NONE);
}

// ------------------------------------------------------------ memory

// Runs the program in dir with an address-space limit (bytes) and a CPU-time
// limit (seconds); returns the wait status.
int run_limited(const std::vector<std::string>& args, const std::string& dir, rlim_t as, rlim_t cpu) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int fd = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    const rlimit a{as, as}, c{cpu, cpu};
    setrlimit(RLIMIT_AS, &a);
    setrlimit(RLIMIT_CPU, &c);
    std::vector<char*> argv{const_cast<char*>(VT_BINARY)};
    for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    execv(VT_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// A declared count far beyond the data: the tables grow with the cases read,
// so the run fits in 1 GB of address space (with a work array of 400 MB) and
// ends normally; generated data of that count are refused by the memory check.
TEST(BadInput, HugeCaseCountRunsInBoundedMemory) {
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "the address-space limit leaves no room for the sanitizer's shadow memory";
  constexpr rlim_t GB = 1024ull * 1024 * 1024;
  {
    vt_test::TempDir dir;
    spit(dir.file("m.dat"), DATA4);
    spit(dir.file("m.inp"), setup_section("m.dat", "2147483647") + MODEL2PL + "/END\n");
    const int st = run_limited({"IN=m.inp", "OUT=m.out", "LEN=100000000"}, dir.path(), GB, 120);
    ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st) << slurp(dir.file("console.txt"));
    EXPECT_EQ(WEXITSTATUS(st), 0) << slurp(dir.file("console.txt"));
    const std::string t = slurp(dir.file("m.out"));
    // The large count is printed, not asterisks.
    EXPECT_NE(t.find("THE DATA HOLD          4 CASES, FEWER THAN THE 2147483647 CASES"), NONE) << t;
    EXPECT_NE(t.find("NUMBER OF PATTERNS"), NONE) << t;
    EXPECT_TRUE(closed(t));
  }
  {
    vt_test::TempDir dir;
    spit(dir.file("m.dat"), DATA4);
    spit(dir.file("m.inp"), setup_section("m.dat", "2147483647") + MODEL2PL + "/SIMULATION\nTYPE=GEN;\n/END\n");
    const int st = run_limited({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path(), GB, 120);
    ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st) << slurp(dir.file("console.txt"));
    EXPECT_EQ(WEXITSTATUS(st), 3) << slurp(dir.file("console.txt"));
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_NE(t.find(" *** ERROR ***  2000000 INTEGER WORDS OF MEMORY WERE ALLOCATED."), NONE) << t;
    EXPECT_NE(t.find(" EXIT CODE =    1"), NONE) << t;
    EXPECT_TRUE(closed(t));
  }
}

// The quadrature grid and the caches over it are counted against the work
// size before they are built: six and seven factors at 15 points (11 and 170
// million points) end with the memory message within 1 GB of address space,
// and two factors of the same model fit.
TEST(BadInput, QuadratureGridIsBoundedByTheWorkSize) {
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "the address-space limit leaves no room for the sanitizer's shadow memory";
  constexpr rlim_t GB = 1024ull * 1024 * 1024;
  std::string data;
  for (int c = 0; c < 120; ++c) {
    for (int i = 0; i < 8; ++i) data += ((c * 5 + i * 7) % 11 < 3 + (c % 6)) ? '1' : '0';
    data += '\n';
  }
  for (const int factors : {2, 6, 7}) {
    SCOPED_TRACE(factors);
    vt_test::TempDir dir;
    spit(dir.file("m.dat"), data);
    spit(dir.file("m.inp"), "/TITLE\ngrid\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=8;\nCASES=120;\nFORMAT=(8F1.0);\n"
                            "/MODEL\nBINARY=ALL;\nPA=2P;\nFACTORS=" + std::to_string(factors) +
                            ";\nESTIMATION=MML;\n/TECHNICAL\nQ=(4,15);\nIT=3;\n/END\n");
    const int st = run_limited({"IN=m.inp", "OUT=m.out", "LEN=20000000"}, dir.path(), GB, 120);
    ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st) << slurp(dir.file("console.txt"));
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_TRUE(closed(t)) << slurp(dir.file("console.txt"));
    if (factors == 2) {
      EXPECT_EQ(WEXITSTATUS(st), 0);
      EXPECT_NE(t.find("-2 LOG LIKELIHOOD"), NONE) << t;
    } else {
      EXPECT_NE(t.find(" *** ERROR *** 20000000 INTEGER WORDS OF MEMORY WERE ALLOCATED."), NONE) << t;
      EXPECT_NE(t.find(" EXIT CODE =    6"), NONE) << t;
    }
  }
}

// ------------------------------------------------------------ endless and over-long records

// An input without line ends is read in bounded time and memory: the first
// record that does not end is an input error, whatever count was declared.
TEST(BadInput, EndlessDataInputEndsTheReading) {
  for (const char* cases : {"4", "2147483647"}) {
    SCOPED_TRACE(cases);
    vt_test::TempDir dir;
    spit(dir.file("m.inp"), setup_section("/dev/zero", cases) + MODEL2PL + "/END\n");
    const int st = run_limited({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path(), RLIM_INFINITY, 60);
    ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 2) << slurp(dir.file("console.txt"));
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_NE(t.find(" *** ERROR *** DATA RECORD          1 HAS NO LINE END WITHIN 16777216 CHARACTERS."), NONE) << t;
    EXPECT_NE(t.find("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"), NONE) << t;
    EXPECT_EQ(t.find("ITEM UNIVARIATE STATISTICS"), NONE);
  }
}

// A record longer than any format reads is cut with a warning; the next line
// is the next case. Data that are not numbers throughout stop being listed
// after a hundred fields.
TEST(BadInput, LongRecordsAndNonNumericData) {
  {
    vt_e2e::ModelRun run;
    run.go("m.inp", setup_section("m.dat") + MODEL2PL + "/END\n", "m.dat",
           "101" + std::string(1200000, ' ') + "9\n011\n110\n111\n");
    EXPECT_EQ(run.res.status, 0) << run.res.out;
    EXPECT_NE(run.at(" *** WARNING *** DATA RECORD          1 IS LONGER THAN 1048576 CHARACTERS.\n"
                     "                 IT IS CUT THERE; ITS REST IS NOT READ."),
              NONE)
        << run.listing;
    EXPECT_EQ(run.at("FEWER THAN"), NONE);  // four cases, as declared
    EXPECT_NE(run.at("NUMBER OF PATTERNS"), NONE);
  }
  {
    std::string junk;
    for (int k = 0; k < 200; ++k) junk += "ab\x01\n";
    vt_e2e::ModelRun run;
    run.go("m.inp", setup_section("m.dat", "200") + MODEL2PL + "/END\n", "m.dat", junk);
    EXPECT_EQ(run.res.status, 2) << run.res.out;
    EXPECT_NE(run.at("'?'"), NONE) << run.listing;  // a control character is shown as '?'
    EXPECT_NE(run.at(" *** ERROR *** MORE THAN 100 DATA FIELDS DO NOT HOLD A NUMBER.\n"
                     "               THE REST OF THE DATA IS NOT READ."),
              NONE)
        << run.listing;
    std::size_t listed = 0;
    for (auto p = run.listing.find("DO NOT HOLD A NUMBER:"); p != NONE;
         p = run.listing.find("DO NOT HOLD A NUMBER:", p + 1))
      ++listed;
    EXPECT_EQ(listed, 100u);
    EXPECT_NE(run.at("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"), NONE);
  }
}

// ------------------------------------------------------------ models that cannot be fitted

// Reproducers that must end as input errors with their cause named, before any
// estimation: the run ends with the error-exit message, exit status 2 and the
// line on standard error.
TEST(BadInput, InputErrorsNameTheirCause) {
  const std::string WEIGHTED = "/SPECIFICATION\nDATA='m.dat';\nVARIABLES=4;\nCASES=4;\nFORMAT=(3F1.0,F3.0);\nWT=ITEM4;\n"
                               "/MODEL\nBINARY=ITEM1-ITEM3;\nPA=2P;\nESTIMATION=MML;\n";
  std::string WIDE_WEIGHTS = WEIGHTED;
  WIDE_WEIGHTS.replace(WIDE_WEIGHTS.find("F3.0"), 4, "F11.0");
  const struct {
    const char* what;
    std::string model, data, message;
  } cases[] = {
      {"no VARIABLES=", "/SPECIFICATION\nDATA='m.dat';\nCASES=4;\nFORMAT=(3F1.0);\n" + MODEL2PL +
                            "PLOT='p.txt';\n",
       DATA4, " *** ERROR *** THERE ARE NO ITEMS: THE DATA HAVE NO VARIABLES"},
      {"a binary item with three codes", setup_section("m.dat", "6") + MODEL2PL,
       "100\n110\n010\n112\n011\n101\n",
       " *** ERROR *** ITEM   3 ITEM3      IS A BINARY ITEM BUT HAS  3 RESPONSE CODES: 0 1 2"},
      {"every item without a valid response", setup_section("m.dat") + MODEL2PL, "999\n999\n999\n999\n",
       " *** ERROR *** NO ITEM IS LEFT: EVERY ITEM HAS ONLY MISSING RESPONSES."},
      {"every response in one category", setup_section("m.dat") + MODEL2PL, "111\n111\n111\n111\n",
       " *** ERROR *** NO ITEM HAS TWO CATEGORIES: EVERY RESPONSE OF EVERY ITEM IS IN ONE CATEGORY."},
      // A case weight counts cases: a negative or fractional one is named.
      {"a negative case weight", WEIGHTED,
       "101  1\n011 -1\n110  1\n111  1\n",
       " *** ERROR *** CASE 2 HAS A CASE WEIGHT (WT=, VARIABLE 4) THAT IS NEGATIVE, NOT A WHOLE NUMBER OR ABOVE 2147483647."},
      {"a fractional case weight", WEIGHTED,
       "101  1\n011  1\n110  1\n1112.5\n",
       " *** ERROR *** CASE 4 HAS A CASE WEIGHT (WT=, VARIABLE 4) THAT IS NEGATIVE, NOT A WHOLE NUMBER OR ABOVE 2147483647."},
      // A weight is a count of cases, and so is their sum: both stay within
      // the largest count (2147483647).
      {"a case weight past the largest count", WIDE_WEIGHTS,
       "101          1\n011 2147483648\n110          1\n111          1\n",
       " *** ERROR *** CASE 2 HAS A CASE WEIGHT (WT=, VARIABLE 4) THAT IS NEGATIVE, NOT A WHOLE NUMBER OR ABOVE 2147483647."},
      {"case weights adding up past the largest count", WIDE_WEIGHTS,
       "101 2000000000\n011          1\n110 2000000000\n111          1\n",
       " *** ERROR *** THE CASE WEIGHTS (WT=, VARIABLE 4) OF THE CASES KEPT ADD UP TO MORE THAN 2147483647 CASES."},
      {"case weights all 0", WEIGHTED, "101  0\n011  0\n110  0\n111  0\n",
       " *** ERROR *** THE CASE WEIGHTS (WT=, VARIABLE 4) OF THE CASES KEPT ADD UP TO 0: NO CASE IS COUNTED."},
      // A covariate far below any value: no missing-value rule takes it, and
      // its square overflows.
      {"a person covariate of -1E308",
       "/SPECIFICATION\nDATA='m.dat';\nVARIABLES=4;\nCASES=4;\nFORMAT=(3F1.0,F7.0);\n"
       "/MODEL\nBINARY=ITEM1-ITEM3;\nPA=2P;\nSC=ITEM4;\nESTIMATION=MML;\n",
       "101    0.5\n011   -0.5\n110 -1E308\n111    1.0\n",
       " *** ERROR *** CASE 3 HOLDS A VALUE AT OR BELOW -1.0E+30 IN VARIABLE 4, A COVARIATE OR CONTINUOUS VARIABLE;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_e2e::ModelRun run;
    run.go("m.inp", c.model + "/END\n", "m.dat", c.data);
    EXPECT_EQ(run.res.status, 2) << run.res.out;
    EXPECT_EQ(run.res.err, "veltrum: input errors, see run.out\n");
    EXPECT_NE(run.at(c.message), NONE) << run.listing;
    EXPECT_NE(run.at("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"), NONE) << run.listing;
    EXPECT_EQ(run.at("NUMBER OF PATTERNS"), NONE);
    EXPECT_EQ(run.at("PLOT FILE WRITTEN"), NONE);
    EXPECT_EQ(run.res.out.find("Iteration"), NONE);
    EXPECT_TRUE(closed(run.listing));
  }
}

// A level-1 covariate of a two-level model: 1E308 is missing (the case is
// left out), -1E308 is no value any rule makes missing and is an input error
// that names its case, instead of an estimation whose loadings are NaN.
TEST(BadInput, LevelOneCovariateFarBelowAnyValueIsAnInputError) {
  const auto lines = vt_test::lines_of(slurp(vt_test::source_path("tests/fixtures/twolevel/slope.dat")));
  for (const bool negative : {false, true}) {
    SCOPED_TRACE(negative ? "-1E308" : "1E308");
    std::string data;
    for (std::size_t i = 0; i < 150; ++i) {
      const std::string x = i == 20 ? (negative ? "-1E308" : " 1E308") : lines[i].substr(8, 3);
      data += lines[i].substr(0, 8) + std::string(6 - x.size(), ' ') + x + lines[i].substr(11, 4) + "\n";
    }
    vt_e2e::ModelRun run;
    run.go("m.inp",
           "/TITLE\nrandom slope\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=10;\nCASES=150;\n"
           "FORMAT=(8F1.0,F6.0,F4.0);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=RA;\n"
           "TH=B0+B1*ITEM9;\nB0=G00+U0;\nB1=G10+U1;\nESTIMATION=MML;\n/VARIANCES\nU0,U1=*;\n/TECHNICAL\nQ=(4,7);\n"
           "/END\n",
           "m.dat", data);
    EXPECT_EQ(run.res.status, negative ? 2 : 0) << run.res.err;
    EXPECT_EQ(run.at(" *** ERROR *** CASE 21 HOLDS A VALUE AT OR BELOW -1.0E+30 IN VARIABLE 9") != NONE, negative)
        << run.listing;
    EXPECT_EQ(run.at("NaN"), NONE);
    EXPECT_EQ(run.at("Infinity"), NONE);
  }
}

// A CONSTRAINTS value outside its parameter's range (fixed, or the start of
// equal parameters) is an input error that echoes the statement, before any
// estimation: no NaN or Infinity reaches the listing. So is the one slope of
// 1P items fixed at two values, as two tied slopes are. Values at the edges
// of the ranges run.
TEST(BadInput, ConstraintValuesOutsideTheirRangesAreInputErrors) {
  const std::string inp = slurp(vt_test::source_path("examples/demo.inp"));
  const std::string dat = slurp(vt_test::source_path("examples/demo.dat"));
  auto model = [&](const std::string& family, const std::string& constraints) {
    std::string m = inp;
    m.replace(m.find("PA=2P;"), 6, "PA=" + family + ";");
    return m.replace(m.find("/END"), 4, "/CONSTRAINTS\n" + constraints + "/END");
  };
  const std::string ASYMPTOTE = "IS OUTSIDE THE RANGE OF A LOWER ASYMPTOTE (FROM 0 TO BELOW 1).";
  const std::string OTHER = "IS OUTSIDE THE RANGE OF A SLOPE, INTERCEPT, THRESHOLD OR CATEGORY SLOPE (ABOVE -1000000 AND BELOW 1000000).";
  const std::string HELD = "ERROR: THE VALUE AT WHICH THIS STATEMENT HOLDS ITS PARAMETERS ";
  const struct {
    const char* family;
    std::string constraints, echo, message;
  } cases[] = {
      {"3P", "G1$1C1=-1;\n", "G1$1C1=-1;", HELD + ASYMPTOTE},
      {"3P", "G1$1C1=1;\n", "G1$1C1=1;", HELD + ASYMPTOTE},
      {"2P", "G1$1A1=1E308;\n", "G1$1A1=1E308;", HELD + OTHER},
      {"2P", "G1$1A1=G1$2A1=1E308*;\n", "G1$1A1=G1$2A1=1E308*;", "ERROR: THE START VALUE OF THIS STATEMENT " + OTHER},
      {"2P", "G1$1B1=-1E308;\n", "G1$1B1=-1E308;", HELD + OTHER},
      {"2P", "G1$1B1=-1E6;\n", "G1$1B1=-1E6;", HELD + OTHER},
      {"1P", "G1$1A1=1.2;\nG1$5A1=0.4;\n", "G1$5A1=0.4;",
       "ERROR: A PARAMETER OF THIS STATEMENT IS ALSO FIXED (OR HELD EQUAL TO ONE FIXED) AT ANOTHER VALUE."},
      {"3P", "G1$1C1=0;\nG1$2C1=0.99;\nG1$3A1=-999999;\nG1$4B1=999999;\nG1$5A1=G1$6A1=999999*;\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constraints);
    vt_test::TempDir dir;
    spit(dir.file("demo.inp"), model(c.family, c.constraints));
    spit(dir.file("demo.dat"), dat);
    const auto r = vt_test::run_veltrum_bounded({"IN=demo.inp", "OUT=demo.out", "LEN=20000000"}, dir.path(), 60);
    const std::string t = slurp(dir.file("demo.out"));
    EXPECT_EQ(t.find("NaN"), NONE) << t;
    EXPECT_EQ(t.find("Inf"), NONE) << t;
    EXPECT_TRUE(closed(t));
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(t.find("-2 LOG LIKELIHOOD"), NONE) << t;
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(t.find("          " + c.echo + "\n               " + c.message + "\n"), NONE) << t;
    EXPECT_EQ(t.find("-2 LOG LIKELIHOOD"), NONE) << t;
  }
}

// The level-2 equations are read wherever they stand among the MODEL
// statements (the random intercept is not dropped when B0= comes before TH=),
// and every term of the two-level equations is checked: a label that names no
// variable, a term the equation cannot hold, a coefficient missing from TH=,
// a level-2 equation without TH=.
TEST(BadInput, TwoLevelEquationsInAnyOrderAndEveryTermChecked) {
  const std::string inp = slurp(vt_test::source_path("examples/twolevel.inp"));
  const std::string dat = slurp(vt_test::source_path("examples/twolevel.dat"));
  auto with = [&](const std::string& equations) {
    std::string m = inp;
    return m.replace(m.find("TH=B0;\nB0=G00+U0;\n"), 18, equations);
  };
  const struct {
    std::string equations, message;
  } cases[] = {
      {"TH=B0;\nB0=G00+U0;\n", ""},
      {"B0=G00+U0;\nTH=B0;\n", ""},
      {"B0=G00+G01*XYZ+U0;\nTH=B0;\n", " *** ERROR *** THE COVARIATE XYZ OF THE TWO-LEVEL EQUATIONS NAMES NO VARIABLE"},
      {"TH=B0;\nB0=G00+U0*ITEM10;\n",
       " *** ERROR *** THE TERM U0*ITEM10 IS NO TERM OF THIS TWO-LEVEL EQUATION, WHICH TAKES U0 ALONE"},
      {"TH=B0;\nB0=G00+H01+U0;\n", " *** ERROR *** THE TERM H01 IS NO TERM OF THIS TWO-LEVEL EQUATION"},
      {"TH=B0;\nB0=G10+U0;\n", " *** ERROR *** THE TERM G10 IS NO TERM OF THIS TWO-LEVEL EQUATION"},
      {"TH=B0+X1;\nB0=G00+U0;\n", " *** ERROR *** THE TERM X1 IS NO TERM OF THIS TWO-LEVEL EQUATION"},
      {"B1=G10+U1;\nTH=B0;\nB0=G00+U0;\n",
       " *** ERROR *** B1 HAS A LEVEL-2 EQUATION BUT IS NO COEFFICIENT OF THE LEVEL-1 EQUATION TH="},
      {"B0=G00+U0;\n", " *** ERROR *** A LEVEL-2 EQUATION NEEDS THE LEVEL-1 EQUATION OF A TWO-LEVEL MODEL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.equations);
    vt_test::TempDir dir;
    spit(dir.file("t.inp"), with(c.equations));
    spit(dir.file("twolevel.dat"), dat);
    const auto r = vt_test::run_veltrum_bounded({"IN=t.inp", "OUT=t.out", "LEN=20000000"}, dir.path(), 120);
    const std::string t = slurp(dir.file("t.out"));
    EXPECT_TRUE(closed(t));
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(t.find("  -2 LOG LIKELIHOOD FUNCTION       9274.805\n"), NONE) << t;
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(t.find(c.message), NONE) << t;
    EXPECT_EQ(t.find("-2 LOG LIKELIHOOD"), NONE) << t;
  }
}

// A two-level covariate whose s.d. is too small for its estimates to be
// carried back to its units in double precision (1E-160 times the codes; a
// random slope's variance takes the s.d.'s square, its covariance the fourth
// power) is an input error naming it; within reach (1E-70) the figures print.
TEST(BadInput, TwoLevelCovariateTooSmallToCarryBackIsAnInputError) {
  const auto lines = vt_test::lines_of(slurp(vt_test::source_path("tests/fixtures/twolevel/slope.dat")));
  for (const double unit : {1e-160, 1e-70}) {
    SCOPED_TRACE(unit);
    std::string data;
    for (std::size_t i = 0; i < 150; ++i) {
      char x[32];
      std::snprintf(x, sizeof x, "%20.12g", unit * std::stoi(lines[i].substr(8, 3)));
      data += lines[i] + x + "\n";
    }
    vt_e2e::ModelRun run;
    run.go("m.inp",
           "/TITLE\nrandom slope\n/SPECIFICATION\nDATA='m.dat';\nVARIABLES=11;\nCASES=150;\n"
           "FORMAT=(8F1.0,F3.0,F4.0,F20.0);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=RA;\n"
           "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10+U1;\nESTIMATION=MML;\n/VARIANCES\nU0,U1=*;\n/TECHNICAL\nSE=YES;\n"
           "Q=(4,7);\n/END\n",
           "m.dat", data);
    const bool refused = unit < 1e-100;
    EXPECT_EQ(run.res.status, refused ? 2 : 0) << run.res.err;
    EXPECT_EQ(run.at(" *** ERROR *** THE COVARIATE OF THE TWO-LEVEL EQUATIONS (VARIABLE    11) VARIES BY LESS THAN "
                     "1E-75 (ITS S.D.; IT HAS A RANDOM SLOPE)") != NONE,
              refused)
        << run.listing;
    EXPECT_EQ(run.at("NaN"), NONE) << run.listing;
    EXPECT_EQ(run.at("Infinity"), NONE) << run.listing;
    EXPECT_EQ(run.at("MULTILEVEL MODEL ESTIMATIONS") != NONE, !refused) << run.listing;
  }
}

// A statement that takes a file name and is given an empty one (or blanks)
// names no file: an input error naming the keyword, in every section, and no
// file named only by its extension (".dat", ".r") is written.
TEST(BadInput, EmptyFileNamesAreInputErrors) {
  const std::string model = "/TITLE\nempty names\n";
  const std::string setup_lines = setup_section("m.dat");
  const struct {
    const char* keyword;
    std::string model;
  } cases[] = {
      {"PLOT", setup_lines + MODEL2PL + "PL='';\n"},
      {"PLOT", setup_lines + MODEL2PL + "PLOT='  ';\n"},
      {"PLOT", setup_lines + "PLOT='';\n" + MODEL2PL},
      {"PF", setup_lines + MODEL2PL + "TRAIT=EAP;\nPF='';\n"},
      {"DATA", "/SPECIFICATION\nDATA='';\nVARIABLES=3;\nCASES=4;\nFORMAT=(3F1.0);\n" + MODEL2PL},
      {"ROUT", setup_lines + MODEL2PL + "/PRINT\nROUT='';\n"},
      {"DATA", setup_lines + MODEL2PL + "/SIMULATION\nTYPE=BOOT(4);\nREPLICATION=2;\nSEED=3;\nDATA='';\n"},
      {"XF", "/EQUATE\nXF='';\nYF='y.par';\n"},
      {"YF", "/EQUATE\nXF='x.par';\nYF='';\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    vt_e2e::ModelRun run;
    run.go("m.inp", model + c.model + "/END\n", "m.dat", DATA4);
    EXPECT_EQ(run.res.status, 2) << run.res.out;
    EXPECT_NE(run.at(" *** ERROR *** " + std::string(c.keyword) + "= NAMES NO FILE: THE NAME BETWEEN ITS QUOTES IS EMPTY."),
              NONE)
        << run.listing;
    for (const auto& e : std::filesystem::directory_iterator(run.dir.path()))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// A UTF-8 byte-order mark before the model file's first line (as some
// editors save a text) is no text of the model: the run is the run without it.
TEST(BadInput, ByteOrderMarkBeforeTheModelIsSkipped) {
  const std::string model = "/TITLE\nmarked\n" + setup_section("m.dat", "6") + MODEL2PL + "/END\n";
  const std::string data = "100\n110\n010\n111\n011\n101\n";
  vt_e2e::ModelRun plain, marked;
  plain.go("m.inp", model, "m.dat", data);
  marked.go("m.inp", "\xEF\xBB\xBF" + model, "m.dat", data);
  ASSERT_EQ(plain.res.status, 0) << plain.res.out;
  EXPECT_EQ(marked.res.status, 0) << marked.listing;
  const auto fit = [](const std::string& listing) {
    const auto at = listing.find("-2 LOG LIKELIHOOD");
    return at == NONE ? std::string() : listing.substr(at, listing.find('\n', at) - at);
  };
  EXPECT_FALSE(fit(plain.listing).empty());
  EXPECT_EQ(fit(marked.listing), fit(plain.listing));
  EXPECT_NE(marked.at("     1  /TITLE "), NONE) << marked.listing;
}

// A model-file line that runs past column 80 is read to column 80: the listing
// names the line and the text left out under its echo, and the run ends as the
// same file with the line cut would.
TEST(BadInput, TextPastColumn80IsNamedAndChangesNoStatus) {
  const std::string pad(70, ' ');
  const struct {
    const char* what;
    std::string line, left_out;
    int status;
  } cases[] = {
      {"CASES= cut: the data file is read to its end", "VARIABLES=3;" + pad + "CASES=3;", "CASES=3;", 0},
      {"a statement given again on a later line", "FORMAT=(3F1.0);" + pad + "CASES=4;", "CASES=4;", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool cases_cut = c.left_out == "CASES=3;";
    const std::string rest = cases_cut ? "FORMAT=(3F1.0);\n" : "VARIABLES=3;\nCASES=4;\n";
    const std::string model = "/SPECIFICATION\nDATA='m.dat';\n" + c.line + "\n" + rest + MODEL2PL + "/END\n";
    vt_e2e::ModelRun run, cut;
    run.go("m.inp", model, "m.dat", DATA4);
    cut.go("m.inp", "/SPECIFICATION\nDATA='m.dat';\n" + c.line.substr(0, 80) + "\n" + rest + MODEL2PL + "/END\n",
           "m.dat", DATA4);
    const std::string echo = "     3  " + c.line.substr(0, 80) + "\n";
    const std::string warning = " *** WARNING *** LINE 3 RUNS PAST COLUMN 80; THIS TEXT AFTER COLUMN 80 IS NOT READ:\n" +
                                std::string(17, ' ') + c.left_out + "\n";
    EXPECT_NE(run.at(echo + warning), NONE) << run.listing;
    EXPECT_EQ(cut.at("WARNING *** LINE"), NONE) << cut.listing;
    EXPECT_EQ(run.res.status, c.status) << run.res.out;
    EXPECT_EQ(cut.res.status, c.status) << cut.res.out;
    EXPECT_EQ(run.res.err, cut.res.err);
    // Without the CASES= cut off, all four cases of the file are read.
    if (cases_cut) {
      EXPECT_NE(run.at("WHICH HOLDS          4 CASES."), NONE) << run.listing;
    }
  }
}

// MODEL statements that are neither keywords nor model lines are input errors
// of the MODEL section; a model line and a keyword are not.
TEST(BadInput, UnknownModelStatementsAreErrors) {
  const struct {
    const char* stmt;
    bool error;
  } cases[] = {{"BNARY=ALL;", true}, {"PERSON=YES;", true}, {"ITEM1-ITEM3;", true},
               {"ITEM1-ITEM3ONF1;", false}, {"WEIGHT=X;", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stmt);
    vt_e2e::ModelRun run;
    run.go("m.inp", setup_section("m.dat") + MODEL2PL + c.stmt + "\n/END\n", "m.dat", DATA4);
    const std::size_t hdr = run.at(" *** ERROR IN MODEL SECTION\n          " + std::string(c.stmt) +
                                   "\n               ERROR: UNDEFINED KEYWORD, CHECK FIRST TWO CHARACTERS");
    EXPECT_EQ(hdr != NONE, c.error) << run.listing;
    EXPECT_EQ(run.at("NUMBER OF PATTERNS") == NONE, c.error) << run.listing;
  }
}

// Binary items take any two codes as 0 and 1; an item without a valid response
// leaves the model with a warning, and the others are fitted.
TEST(BadInput, BinaryCodesAndUnansweredItems) {
  vt_e2e::ModelRun run;
  run.go("m.inp",
         "/SPECIFICATION\nDATA='m.dat';\nVARIABLES=4;\nCASES=8;\nFORMAT=(4F1.0);\n" + MODEL2PL + "/END\n",
         "m.dat", "1019\n3119\n1109\n3009\n1119\n3019\n1009\n3119\n");
  EXPECT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_NE(run.at("  ITEM   1 ITEM1      RESPONSE  1 3 HAVE BEEN CONVERTED TO 0 1"), NONE) << run.listing;
  EXPECT_NE(run.at(" *** WARNING *** ITEM   4 ITEM4      HAS NO VALID RESPONSE AND IS DROPPED FROM THE MODEL."),
            NONE)
      << run.listing;
  EXPECT_NE(run.at("NUMBER OF PATTERNS"), NONE) << run.listing;
  EXPECT_EQ(run.at("PROGRAM EXIT"), NONE);
  // Three items are estimated: the fourth label is not in the tables after the warning.
  const std::size_t warn = run.at("HAS NO VALID RESPONSE");
  EXPECT_EQ(run.listing.find("ITEM4", warn + 30), NONE) << run.listing.substr(warn);
  EXPECT_TRUE(closed(run.listing));
}

// Codes of two digits stay apart in the conversion line, and a run stopped by
// too many categories says why on the console as well.
TEST(BadInput, ManyCategoriesAreListedApart) {
  vt_e2e::ModelRun run;
  std::string data;
  for (int k = 10; k <= 21; ++k) data += std::to_string(k) + "\n";  // 12 codes, none excluded
  run.go("m.inp",
         "/SPECIFICATION\nDATA='m.dat';\nVARIABLES=1;\nCASES=12;\nFORMAT=(F2.0);\n"
         "/MODEL\nGR=ALL;\nESTIMATION=MML;\n/END\n",
         "m.dat", data);
  EXPECT_EQ(run.res.status, 2);  // a limit of the model on the data: an input error
  EXPECT_NE(run.at("RESPONSE  10 11 12 13 14 15 16 17 18 19 20 21 HAVE BEEN CONVERTED TO  1  2  3"), NONE)
      << run.listing;
  EXPECT_NE(run.res.out.find("NUMBER OF RESPONSES CANNOT EXCEED 10 FOR EACH ITEM.  PROGRAM STOPPED"), NONE)
      << run.res.out;
}

}  // namespace

namespace {

// 150 cases of a covariate in columns 1-4 and five items of three categories,
// the data of the Mokken runs with covariates and factors below.
std::string mokken_covariate_data() {
  std::string data;
  for (int c = 0; c < 150; ++c) {
    const int x = (c * 37) % 90, ability = (x / 30 + c % 2) % 3;
    data += std::to_string(x / 10) + std::to_string(x % 10) + ".5 ";
    for (int i = 0; i < 5; ++i) data += char('0' + ((c + i) % 4 == 0 ? (c * i) % 3 : ability));
    data += '\n';
  }
  return data;
}

// A Mokken run with a subject covariate and a FACTOR section, where one case
// shows the codes 6, 5, 5, 3, 6 on items of three categories: item 2's codes
// 0, 1, 2, 6 are seven categories, three of them empty. The run's category
// count holds them, so the polychoric tables list every category (the empty
// ones with no response) and the matrix is computed; the data stay as they
// were.
TEST(BadInput, PolychoricTablesTakeAnItemWhoseCodesLeaveCategoriesEmpty) {
  std::string data = mokken_covariate_data();
  data.replace(data.find('\n') + 1 + 5, 5, "65536");
  vt_test::TempDir dir;
  spit(dir.file("d.dat"), data);
  spit(dir.file("m.inp"),
       "/TITLE\nMokken, covariate, factors\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=6;\nCASES=150;\n"
       "FORMAT=(F4.1,1X,5F1.0);\n/MODEL\nMOKKEN=ITEM2-ITEM6;\nESTIMATION=MOKKEN;\nSC=ITEM1;\n/FACTOR\nMATRIX=CO;\n"
       "FACTORS=2;\nROTATION=VA;\n/END\n");
  const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string t = slurp(dir.file("m.out"));
  EXPECT_NE(t.find(" *** NOTE *** ITEM   2 ITEM2      HAS NO RESPONSE IN CATEGORIES 4 5 6 OF ITS CATEGORIES 1 TO 7."),
            NONE)
      << t;
  const std::string row = "\n    2   ITEM2       7           1          75    50.000\n";
  std::string rows = row;
  for (int k = 2; k <= 7; ++k) {
    const int count = k == 2 ? 38 : k == 3 ? 36 : k == 7 ? 1 : 0;
    char line[64];
    std::snprintf(line, sizeof line, "%21s%12d%12d%10.3f\n", "", k, count, 100.0 * count / 150);
    rows += line;
  }
  EXPECT_NE(t.find(rows), NONE) << t;
  EXPECT_NE(t.find("  POLYCHORIC CORRELATION MATRIX BETWEEN DISCRETE VARIABLES"), NONE);
  EXPECT_EQ(t.find("*** ERROR ***"), NONE);
  EXPECT_TRUE(closed(t));
  EXPECT_EQ(slurp(dir.file("d.dat")), data);
}

// The same run with subject covariates that are (or sit among) the Mokken
// items: a covariate has no categories, and the polychoric tables were once
// written below their start (an abort). The run ends as an input error naming
// the variable, or, with the covariate outside the items, normally.
TEST(BadInput, MokkenCovariatesAmongTheItemsOfThePolychoricStage) {
  const std::string data = mokken_covariate_data();
  const struct {
    const char* items;
    const char* covariates;
    int status;
    const char* line;
  } cases[] = {
      {"ALL", "ITEM1,ITEM2", 2, " *** ERROR *** THE CATEGORICAL VARIABLE ITEM1    HAS NO CATEGORY"},
      {"ITEM2-ITEM6", "ITEM1,ITEM2", 2, " *** ERROR *** THE CATEGORICAL VARIABLE ITEM2    HAS NO CATEGORY"},
      {"ITEM2-ITEM6", "ITEM2", 2, " *** ERROR *** THE CATEGORICAL VARIABLE ITEM2    HAS NO CATEGORY"},
      {"ITEM2-ITEM6", "ITEM1", 0, "  POLYCHORIC CORRELATION MATRIX BETWEEN DISCRETE VARIABLES"},
  };
  for (const auto& c : cases) {
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data);
    spit(dir.file("m.inp"), std::string("/TITLE\nMokken, covariates, factors\n/SPECIFICATION\nDATA='d.dat';\n") +
                                "VARIABLES=6;\nCASES=150;\nFORMAT=(F4.1,1X,5F1.0);\n/MODEL\nMOKKEN=" + c.items +
                                ";\nESTIMATION=MOKKEN;\nSC=" + c.covariates +
                                ";\n/FACTOR\nMATRIX=CO;\nFACTORS=2;\nROTATION=VA;\n/END\n");
    const auto r = vt_test::run_veltrum_bounded({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path(), 60);
    EXPECT_EQ(r.status, c.status) << c.items << " SC=" << c.covariates << "\n" << r.out;
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_NE(t.find(c.line), NONE) << c.items << " SC=" << c.covariates << "\n" << t;
    EXPECT_NE(t.find("  CPU time = "), NONE);
  }
}

}  // namespace

namespace {

// Mistakes that once ended with status 0 and nothing done end as input errors
// (status 2) whose listing line names the statement or value; a Monte-Carlo EM
// run of five factors whose grid would take gigabytes ends on a memory
// shortfall (status 3) before anything is allocated.
TEST(BadInput, MistakesThatDidNothingAreInputErrors) {
  const std::string inp = slurp(vt_test::source_path("examples/demo.inp"));
  const std::string dat = slurp(vt_test::source_path("examples/demo.dat"));
  auto with = [&](const std::string& what, const std::string& by) {
    std::string m = inp;
    return m.replace(m.find(what), what.size(), by);
  };
  const struct {
    const char* what;
    std::string model;
    int status;
    const char* line;
  } cases[] = {
      {"misspelled header", with("/MODEL", "/MDOEL"), 2,
       " *** ERROR *** THE SECTION HEADER /MDOEL IS NOT KNOWN; THE MODEL FILE IS READ NO FURTHER."},
      {"ESTIMATION=MLL", with("ESTIMATION=MML;", "ESTIMATION=MLL;"), 2,
       " *** ERROR *** THE VALUE 'MLL' OF ESTIMATION= IS NOT KNOWN;"},
      {"ESTIMATION=ML", with("ESTIMATION=MML;", "ESTIMATION=ML;"), 2,
       " *** ERROR *** THE VALUE 'ML' OF ESTIMATION= IS NOT KNOWN;"},
      {"constraint without $", with("/END", "/CONSTRAINTS\nA1=1.0;\nG1$2A1=1.0;\n/END"), 2,
       " *** ERROR, NO \"$\" CHARACTER FOUND"},
      {"more variables than fields", with("VARIABLES=10;", "VARIABLES=15;"), 2,
       " *** ERROR *** VARIABLES=15 ASK FOR MORE VALUES THAN THE 10 FIELDS OF FORMAT=(10F1.0);"},
      {"five-factor Monte-Carlo EM", with("ESTIMATION=MML;", "ESTIMATION=MCEM;\nFACTORS=5;"), 3,
       " EXIT CODE =    8"},
  };
  for (const auto& c : cases) {
    vt_test::TempDir dir;
    spit(dir.file("demo.inp"), c.model);
    spit(dir.file("demo.dat"), dat);
    const auto r = vt_test::run_veltrum_bounded({"IN=demo.inp", "OUT=demo.out", "LEN=20000000"}, dir.path(), 60);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    EXPECT_EQ(r.err, std::string("veltrum: ") + (c.status == 2 ? "input errors" : "memory shortfall") +
                         ", see demo.out\n")
        << c.what;
    const std::string t = slurp(dir.file("demo.out"));
    EXPECT_NE(t.find(c.line), NONE) << c.what << "\n" << t;
    EXPECT_TRUE(closed(t)) << c.what;
    EXPECT_EQ(slurp(dir.file("demo.dat")), dat);
  }
}

}  // namespace


// A keyword written in a section that does not know it is an input error that
// names the section it belongs to; a keyword of no section gets no such line.
TEST(BadInput, KeywordOfAnotherSectionNamesItsSection) {
  const struct {
    const char* what;
    std::string setup_extra, model_extra;
    const char* echo;
    std::string home;  // the line after the error, "" for none
  } cases[] = {
      {"USE= in MODEL", "", "USE=ITEM1-ITEM2;\n", "          USE=ITEM1-ITEM2;\n",
       "USE= IS A KEYWORD OF THE SPECIFICATION SECTION, NOT OF THE MODEL SECTION."},
      {"ITERATIONS= in MODEL", "", "ITER=200;\n", "          ITER=200;\n",
       "ITER= IS A KEYWORD OF THE TECHNICAL SECTION, NOT OF THE MODEL SECTION."},
      {"ESTIMATION= in SPECIFICATION", "ESTIMATION=MML;\n", "", "          ESTIMATION=MML;\n",
       "ESTIMATION= IS A KEYWORD OF THE MODEL SECTION, NOT OF THE SPECIFICATION SECTION."},
      {"EIGEN= in MODEL", "", "EIGEN=1;\n", "          EIGEN=1;\n",
       "EIGEN= IS A KEYWORD OF THE FACTOR SECTION, NOT OF THE MODEL SECTION."},
      {"a word of no section", "", "XYZZY=1;\n", "          XYZZY=1;\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    spit(dir.file("m.dat"), DATA4);
    spit(dir.file("m.inp"), setup_section("m.dat", "4", c.setup_extra) + MODEL2PL + c.model_extra + "/END\n");
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.out;
    const std::string t = slurp(dir.file("m.out"));
    const std::string error = std::string(c.echo) + "               ERROR: UNDEFINED KEYWORD, CHECK FIRST TWO CHARACTERS\n";
    const auto at = t.find(error);
    ASSERT_NE(at, NONE) << t;
    const std::string next = t.substr(at + error.size(), t.find('\n', at + error.size()) - at - error.size());
    EXPECT_EQ(next, c.home.empty() ? "" : std::string(22, ' ') + c.home) << t;
  }
}

// A value word is known by its first letters: a value that is neither one of
// the keyword's words nor the start of one gets a note naming what it was read
// as, or that it was ignored; a word or its start gets none.
TEST(BadInput, ValueWordsReadByTheirFirstLettersAreNamed) {
  const struct {
    std::string model, technical;
    std::string note;  // "" for none
  } cases[] = {
      {"TRAIT=MAXIMUM;\n", "", " *** NOTE *** TRAIT=MAXIMUM IS READ AS TRAIT=MAP: A VALUE WORD IS KNOWN BY ITS FIRST LETTERS.\n"},
      {"TRAIT=MAP;\n", "", ""},
      {"TRAIT=EA;\n", "", ""},
      {"PA=2PARAMETER;\n", "", " *** NOTE *** PA=2PARAMETER IS READ AS PA=2PL: A VALUE WORD IS KNOWN BY ITS FIRST LETTERS.\n"},
      {"", "SE=TRUE;\n", " *** NOTE *** SE=TRUE IS NONE OF THE WORDS OF SE= (YES, NO); THE VALUE IS IGNORED.\n"},
      {"", "SE=1;\n", " *** NOTE *** SE=1 IS NONE OF THE WORDS OF SE= (YES, NO); THE VALUE IS IGNORED.\n"},
      {"", "SE=YES;\n", ""},
      {"", "SE=Y;\n", ""},
      {"", "STATISTICS=NEIN;\n", " *** NOTE *** STATISTICS=NEIN IS READ AS STATISTICS=NO: A VALUE WORD IS KNOWN BY ITS FIRST LETTERS.\n"},
      {"", "GRADIENT=ON;\n", " *** NOTE *** GRADIENT=ON IS NONE OF THE WORDS OF GRADIENT= (YES, NO); THE VALUE IS IGNORED.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + c.technical);
    vt_test::TempDir dir;
    spit(dir.file("m.dat"), DATA4);
    spit(dir.file("m.inp"), setup_section("m.dat") + MODEL2PL + c.model +
                                (c.technical.empty() ? "" : "/TECHNICAL\n" + c.technical) + "/END\n");
    vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    const std::string t = slurp(dir.file("m.out"));
    if (c.note.empty()) {
      EXPECT_EQ(t.find("A VALUE WORD IS KNOWN"), NONE) << t;
      EXPECT_EQ(t.find("THE VALUE IS IGNORED"), NONE) << t;
    } else {
      const auto at = t.find(c.note);
      EXPECT_NE(at, NONE) << t;
      EXPECT_EQ(t.find(c.note, at + 1), NONE) << "the note stands once";
    }
  }
}
