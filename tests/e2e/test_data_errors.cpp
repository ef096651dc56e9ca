// A data field that is not a number ends the analysis after the data stage.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/test_support.h"

TEST(DataErrors, UnreadableFieldEndsTheAnalysisAfterTheDataStage) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("d.dat"), "0101\n1100\n01x1\n1111\n0011\n1010\n");
  vt_test::spit(dir.file("m.inp"),
                "/SPECIFICATION\nDATA='d.dat';\nVARIABLES=4;\nCASES=6;\nFORMAT=(4F1.0);\n"
                "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n");
  auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.err, "veltrum: input errors, see m.out\n");
  const std::string listing = vt_test::slurp(dir.file("m.out"));
  EXPECT_NE(listing.find("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("ITEM UNIVARIATE STATISTICS"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("PARAMETER ESTIMATES"), std::string::npos);
  EXPECT_EQ(r.out.find("Iteration:"), std::string::npos);
}

// A quadrature bound of zero or below would give a reversed grid and a -2 log L
// that is not a number: it is refused at input, and nothing is estimated. Both
// ends on input errors give exit status 2, the listing's closing lines and the
// line on standard error.
TEST(DataErrors, NonPositiveQuadratureBoundIsAnInputError) {
  const struct {
    const char* section;
    const char* line;
    const char* closing;  // the end of a run with input errors in that section
  } cases[] = {{"/MODEL", "DE=-4;", "PROGRAM TERMINATED BECAUSE OF SYNTAX ERRORS"},
               {"/MODEL", "DE=0;", "PROGRAM TERMINATED BECAUSE OF SYNTAX ERRORS"},
               {"/PRINT", "DE=-4;", "PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"}};
  for (const auto& c : cases) {
    vt_test::TempDir dir;
    vt_test::spit(dir.file("demo.dat"), vt_test::slurp(vt_test::source_path("examples/demo.dat")));
    std::string model = "/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n"
                        "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n";
    model += std::string(c.section) == "/MODEL" ? std::string(c.line) + "\n/END\n"
                                                : "/PRINT\n" + std::string(c.line) + "\n/END\n";
    vt_test::spit(dir.file("m.inp"), model);
    auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    const std::string listing = vt_test::slurp(dir.file("m.out"));
    EXPECT_NE(listing.find(" *** ERROR *** THE QUADRATURE BOUND DE= MUST BE POSITIVE"), std::string::npos)
        << c.section << " " << c.line << "\n" << listing;
    EXPECT_NE(listing.find(c.closing), std::string::npos) << listing;
    EXPECT_NE(listing.find("  CPU time = "), std::string::npos) << listing;
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, "veltrum: input errors, see m.out\n");
    EXPECT_EQ(listing.find("CONVERGED"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("PARAMETER ESTIMATES"), std::string::npos);
    EXPECT_EQ(r.out.find("Iteration:"), std::string::npos);
  }
}

// A result file on a full device: the listing names it, the run ends with a
// fatal stop whose standard-error line names the file and the cause, and the
// device is left as it is.
TEST(DataErrors, ResultFileOnAFullDeviceIsAFatalStop) {
  if (!vt_test::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  vt_test::TempDir dir;
  vt_test::spit(dir.file("demo.dat"), vt_test::slurp(vt_test::source_path("examples/demo.dat")));
  vt_test::spit(dir.file("m.inp"),
                "/SPECIFICATION\nDATA='demo.dat';\nVARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n"
                "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/SAVE\nFI='/dev/full';CO=PA;TY=TE;\n/END\n");
  auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "veltrum: fatal error: cannot write /dev/full (" + std::string(std::strerror(ENOSPC)) +
                       "), see m.out\n");
  const std::string listing = vt_test::slurp(dir.file("m.out"));
  EXPECT_NE(listing.find(" *** ERROR *** THE FILE /dev/full COULD NOT BE WRITTEN ("), std::string::npos) << listing;
  EXPECT_NE(listing.find("ESTIMATION CONVERGED"), std::string::npos);
  EXPECT_TRUE(vt_test::exists("/dev/full"));
}

// Without CASES= the data file is read to its end, with a note naming the
// cases found; blank lines that end the file are no cases, and a case of two
// records counts once. The fit is that of the run that gives CASES=500.
TEST(DataErrors, WithoutCasesTheDataFileIsReadToItsEnd) {
  const std::string demo = vt_test::slurp(vt_test::source_path("examples/demo.dat"));
  std::string split;  // each case on two records of five items
  for (const auto& line : vt_test::lines_of(demo)) split += line.substr(0, 5) + "\n" + line.substr(5) + "\n";
  const std::string setup_lines = "/SPECIFICATION\nDATA='d.dat';\nVARIABLES=10;\n";
  const std::string model = "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n";
  const auto m2ll = [](const std::string& listing) {
    const auto p = listing.find("-2 LOG LIKELIHOOD FUNCTION");
    return p == std::string::npos ? std::string() : listing.substr(p, 45);
  };
  std::string given;
  {
    vt_test::TempDir dir;
    vt_test::spit(dir.file("d.dat"), demo);
    vt_test::spit(dir.file("m.inp"), setup_lines + "CASES=500;\nFORMAT=(10F1.0);\n" + model);
    ASSERT_EQ(vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path()).status, 0);
    given = m2ll(vt_test::slurp(dir.file("m.out")));
    ASSERT_FALSE(given.empty());
  }
  const struct {
    const char* what;
    std::string data, format;
  } cases[] = {
      {"as shipped", demo, "(10F1.0)"},
      {"blank lines at the end", demo + "\n  \n\n", "(10F1.0)"},
      {"no line end at the end", demo.substr(0, demo.size() - 1), "(10F1.0)"},
      {"two records a case", split + "\n", "(5F1.0/5F1.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("d.dat"), c.data);
    vt_test::spit(dir.file("m.inp"), setup_lines + "FORMAT=" + c.format + ";\n" + model);
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    const std::string listing = vt_test::slurp(dir.file("m.out"));
    EXPECT_EQ(r.status, 0) << listing;
    EXPECT_NE(listing.find("\n *** NOTE *** CASES= IS NOT GIVEN IN THE SPECIFICATION SECTION: THE DATA FILE IS READ "
                           "TO ITS END,\n               WHICH HOLDS        500 CASES.\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("    ORIGINAL SAMPLE SIZE       500\n"), std::string::npos);
    EXPECT_EQ(listing.find("BLANK FIELDS"), std::string::npos) << "the blank lines at the end are no blank fields";
    EXPECT_EQ(m2ll(listing), given);
  }
  // The group codes (two groups) and the cluster codes (a two-level model) are
  // those of the whole file too: the fit is the example's with its CASES=.
  for (const char* stem : {"twogroup", "twolevel"}) {
    SCOPED_TRACE(stem);
    std::string fits[2];
    for (int without = 0; without < 2; ++without) {
      vt_test::TempDir dir;
      const std::string data = std::string(stem) + ".dat";
      vt_test::spit(dir.file(data), vt_test::slurp(vt_test::source_path("examples/" + data)));
      std::string text = vt_test::slurp(vt_test::source_path(std::string("examples/") + stem + ".inp"));
      if (without) {
        const auto at = text.find("CASES=");
        ASSERT_NE(at, std::string::npos);
        text.erase(at, text.find('\n', at) + 1 - at);
      }
      vt_test::spit(dir.file("m.inp"), text);
      const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=20000000"}, dir.path());
      EXPECT_EQ(r.status, 0) << r.out;
      fits[without] = m2ll(vt_test::slurp(dir.file("m.out")));
    }
    EXPECT_FALSE(fits[0].empty());
    EXPECT_EQ(fits[1], fits[0]);
  }
}

// Blank fields read as response 0: the listing counts them per item, with a
// note, in the one-column fast read and through a short record alike; a data
// file without blanks gets no such note.
TEST(DataErrors, BlankFieldsAreCountedPerItem) {
  const std::string demo = vt_test::slurp(vt_test::source_path("examples/demo.dat"));
  std::string blanks;  // every 50th case: item 4 blank; every 70th: items 9 and 10 cut off
  int n = 0;
  for (std::string line : vt_test::lines_of(demo)) {
    ++n;
    if (n % 50 == 0) line[3] = ' ';
    if (n % 70 == 0) line = line.substr(0, 8);
    blanks += line + "\n";
  }
  for (const bool with : {true, false}) {
    SCOPED_TRACE(with ? "with blanks" : "without");
    vt_test::TempDir dir;
    vt_test::spit(dir.file("d.dat"), with ? blanks : demo);
    vt_test::spit(dir.file("m.inp"), "/SPECIFICATION\nDATA='d.dat';\nVARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n"
                                     "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n");
    const auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string listing = vt_test::slurp(dir.file("m.out"));
    const std::string note =
        "\n *** NOTE *** BLANK FIELDS ARE READ AS RESPONSE 0. THE ITEMS WITH BLANK FIELDS:\n"
        "     ITEM  NAME          BLANKS\n"
        "        4  ITEM4             10\n"
        "        9  ITEM9              7\n"
        "       10  ITEM10             7\n"
        "               A BLANK THAT IS NO ANSWER 0 MUST BE WRITTEN AS A MISSING RESPONSE (FOR EXAMPLE 9).\n";
    if (with) EXPECT_NE(listing.find(note), std::string::npos) << listing;
    else EXPECT_EQ(listing.find("BLANK FIELDS"), std::string::npos) << listing;
  }
}
