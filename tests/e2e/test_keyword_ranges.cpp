// Numbers a run cannot use are refused where they are read, as input errors
// that name the keyword and its range: no estimation runs on them and no
// result is printed from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::NONE;
using vt_test::slurp;
using vt_test::spit;

std::string data20() {
  std::string d;
  for (int c = 0; c < 60; ++c) {
    for (int i = 0; i < 5; ++i) d += ((c * 3 + i * 5) % 7 < 2 + (c % 4)) ? '1' : '0';
    d += '\n';
  }
  return d;
}

std::string model(const std::string& model_extra, const std::string& sections) {
  return "/TITLE\nranges\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=5;\nCASES=60;\nFORMAT=(5F1.0);\n"
         "/MODEL\nBINARY=ALL;\nPA=2P;\n" + model_extra + sections + "/END\n";
}

TEST(KeywordRanges, OutOfRangeValuesAreInputErrors) {
  struct Case {
    std::string model_extra, sections, message;
  };
  const std::vector<Case> cases = {
      {"ESTIMATION=MCMC;\nBU=2147483647;\n", "", "ERROR: BURN-IN MUST BE FROM 0 TO 100000000."},
      {"ESTIMATION=MCMC;\n", "/TECHNICAL\nBURN-IN=999999999;\n", "ERROR: BURN-IN MUST BE FROM 0 TO 100000000."},
      {"ESTIMATION=MML;\n", "/TECHNICAL\nIT=2000000000;\n", "ERROR: ITERATIONS MUST BE FROM 0 TO 100000000."},
      {"ESTIMATION=MML;\n", "/TECHNICAL\nCONVERGENCE=1E308;\n", "ERROR: CONVERGENCE MUST BE FROM 0 TO 1000."},
      // Whole numbers in exponent form are read as their value, never as 0.
      {"ESTIMATION=MML;\n", "/TECHNICAL\nITERATIONS=3E9;\n", "ERROR: ITERATIONS MUST BE FROM 0 TO 100000000."},
      {"ESTIMATION=MML;\n", "/TECHNICAL\nITERATIONS=1E10;\n", "ERROR: A WHOLE NUMBER WAS EXPECTED"},
      {"ESTIMATION=MML;\n", "/TECHNICAL\nITERATIONS=1E308;\n", "ERROR: ITERATIONS MUST BE FROM 0 TO 100000000."},
      {"ESTIMATION=MML;\n", "/TECHNICAL\nITERATIONS=1E309;\n", "ERROR: ITERATIONS MUST BE FROM 0 TO 100000000."},
      {"ESTIMATION=MML;\n", "/TECHNICAL\nITERATIONS=2E8;\n", "ERROR: ITERATIONS MUST BE FROM 0 TO 100000000."},
      {"ESTIMATION=MCMC;\nBU=5E9;\n", "", "ERROR: BURN-IN MUST BE FROM 0 TO 100000000."},
      {"ESTIMATION=MML;\n", "/TECHNICAL\nQ=(4,1E10);\n", "NUMBER OF QUADRATURE POINTS"},
      {"ESTIMATION=MML;\nFA=3E9;\n", "", "ERROR: A WHOLE NUMBER WAS EXPECTED"},
      {"ESTIMATION=MML;\nKN=1E10;\n", "", "ERROR: A WHOLE NUMBER WAS EXPECTED"},
      {"ESTIMATION=MML;\n", "/TECHNICAL\nDIGITS=1E10;\n", "ERROR: DIGITS MUST BE FROM 1 TO 6."},
      {"ESTIMATION=MML;\n", "/PRINT\nLEVEL=3E9;\n", "ERROR: A WHOLE NUMBER WAS EXPECTED"},
      {"ESTIMATION=MML;\n", "/SIMULATION\nTYPE=BOOT(1E10);\nREPLICATION=2;\nSEED=3;\n",
       "ERROR: A WHOLE NUMBER WAS EXPECTED"},
      {"ESTIMATION=MML;\n", "/TECHNICAL\nQ=(1000,15);\n", "ERROR: THE QUADRATURE BOUND MUST BE FROM 0 TO 20."},
      {"ESTIMATION=MML;\nDE=1E300;\n", "", "ERROR: THE QUADRATURE BOUND DE= MUST BE FROM 0 TO 20."},
      {"ESTIMATION=MML;\n", "/FACTOR\nMATRIX=CO;\nFACTORS=1;\nLOADING=1E308;\n",
       "ERROR: LOADING MUST BE FROM 0 TO 1."},
      {"ESTIMATION=MML;\n", "/SIMULATION\nTYPE=BOOT(60);\nREPLICATION=2000000;\nSEED=3;\n",
       "ERROR: REPLICATION MUST BE FROM 1 TO 1000000."},
      // Counts at the integer limits: no sum of them wraps past the check.
      {"ESTIMATION=MML;\n", "/SIMULATION\nREPLICATION=1;\nSEED=5;\nCATEGORY=2147483647;\n",
       "ERROR: TOO MANY CATEGORIES AND DIMENSIONS FOR DATA GENERATION."},
      {"ESTIMATION=MML;\n", "/SIMULATION\nREPLICATION=1;\nSEED=5;\nCATEGORY=2147483646;\n",
       "ERROR: TOO MANY CATEGORIES AND DIMENSIONS FOR DATA GENERATION."},
      {"ESTIMATION=MML;\n",
       "/SIMULATION\nREPLICATION=1;\nSEED=5;\nCATEGORY=2147483647;\nDIMENSION=2147483647;\nTRUE=1,0,0,2P,1,0,0,2P,"
       "1,0,0,2P,1,0,0,2P,1,0,0,2P;\n",
       "ERROR: TRUE VALUE TABLE IS INCONSTENT WITH SPECIFIED CATEGORY AND DIMENSION INFORMATION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model_extra + c.sections);
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data20());
    spit(dir.file("m.inp"), model(c.model_extra, c.sections));
    const auto r = vt_test::run_veltrum_bounded({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path(), 60);
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_NE(t.find(c.message), NONE) << t;
    // Nothing is estimated from the refused value.
    EXPECT_EQ(t.find("-2 LOG LIKELIHOOD"), NONE) << t;
    EXPECT_EQ(t.find("Inf"), NONE);
    EXPECT_EQ(t.find("NaN"), NONE);
    EXPECT_EQ(r.status, 2) << r.err;
  }
}

// A work size outside the words a run can have is named, not read as 0 in
// silence; the run then ends with the memory message.
TEST(KeywordRanges, WorkSizeOutOfRangeIsNamed) {
  for (const std::string len : {"2147483648", "-5", "3E9", "1E308"}) {
    SCOPED_TRACE(len);
    vt_test::TempDir dir;
    spit(dir.file("d.dat"), data20());
    spit(dir.file("m.inp"), model("ESTIMATION=MML;\n", ""));
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=" + len}, dir.path());
    const std::string t = slurp(dir.file("m.out"));
    EXPECT_NE(t.find(" *** ERROR *** THE WORK SIZE " + len + " IS OUTSIDE 0 TO 2147483647 WORDS"), NONE) << t;
    EXPECT_NE(r.out.find("THE WORK SIZE " + len), NONE) << r.out;
    EXPECT_NE(t.find(" INTEGER WORDS OF MEMORY WERE ALLOCATED."), NONE);
  }
}

// A work size in exponent form is its value, not its leading digits.
TEST(KeywordRanges, WorkSizeInExponentFormIsItsValue) {
  vt_test::TempDir dir;
  spit(dir.file("d.dat"), data20());
  spit(dir.file("m.inp"), model("ESTIMATION=MML;\n", ""));
  const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2E6"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(slurp(dir.file("m.out")).find("-2 LOG LIKELIHOOD"), NONE);
}

// The largest counts a keyword allows print whole where the listing shows them.
TEST(KeywordRanges, LargestAllowedIterationLimitPrintsWhole) {
  vt_test::TempDir dir;
  spit(dir.file("d.dat"), data20());
  spit(dir.file("m.inp"), model("ESTIMATION=MML;\n", "/TECHNICAL\nITERATIONS=99999999;\n"));
  const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string t = slurp(dir.file("m.out"));
  const auto at = t.find("  ESTIMATION CONVERGED AT");
  ASSERT_NE(at, NONE) << t;
  EXPECT_EQ(t.substr(at + 30, t.find('\n', at) - at - 30), " ITERATIONS WITH A MAXIMUM OF  99999999") << t;
}

}  // namespace
