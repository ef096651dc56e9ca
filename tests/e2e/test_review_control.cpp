// Runs of the program on model files that once went wrong in the first pass:
// a section repeated right after itself, a factor label beyond every factor,
// input errors before the data file was named, and a command store so large
// that the label area no longer fits behind it.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using vt_test::run_veltrum;
using vt_test::slurp;

constexpr auto NONE = std::string::npos;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != NONE; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(ReviewControl, SectionRepeatedRightAfterItselfIsWarnedAbout) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"),
                "/TECHNICAL\nIT=10;\n/TECHNICAL\nIT=20;\n/PRINT\nLE=0;\n/PRINT\nLE=0;\n"
                "/DEFINE\nX;\n/END\n");
  auto r = run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=1000000"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;  // DEFINE is refused: an input error
  const std::string t = slurp(dir.file("run.out"));
  const std::string warn =
      " *** WARNING *** THE FOLLOWING SECTION APPEARS MORE THAN ONCE IN THIS GROUP\n"
      "                 ONLY THE LAST SECTION IS USED: ";
  EXPECT_NE(t.find("     3  /TECHNICAL" + std::string(70, ' ') + "\n" + warn + "TECHNICAL"), NONE) << t;
  EXPECT_NE(t.find("     7  /PRINT" + std::string(74, ' ') + "\n" + warn + "PRINT"), NONE) << t;
  EXPECT_EQ(count_of(t, warn), 2u);
}

TEST(ReviewControl, FactorLabelBeyondEveryFactorIsIgnored) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"), "/SPECIFICATION\nDATA='" + vt_test::source_path("examples/demo.dat") +
                                       "';\nVARIABLES=10;CASES=500;FORMAT=(10F1.0);\n"
                                       "/LABELS\nV1=FIRST;F1000=X;\n/MODEL\nBI=FIRST-ITEM10;PA=2P;\n/END\n");
  auto r = run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=2000000"}, dir.path());
  const std::string t = slurp(dir.file("run.out"));
  EXPECT_EQ(r.status, 0) << r.out << t;
  EXPECT_NE(t.find(" *** WARNING *** SOME LABELS WERE IGNORED BECAUSE THEY WERE\n"), NONE) << t;
  EXPECT_EQ(t.find("NOT FOUND"), NONE) << t;
  EXPECT_NE(t.find("\n       1  FIRST    "), NONE) << t;  // the item statistics use the label
}

TEST(ReviewControl, FirstPassErrorsLookForNoDataFile) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"),
                "/SPECIFICATION\nDATA='x.dat';VARIABLES=3;CASES=5;FORMAT=(3F1.0);\n"
                "/TECHNICAL\nQ=(4,200);\n/END\n");
  auto r = run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=1000000"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  const std::string t = slurp(dir.file("run.out"));
  EXPECT_NE(t.find("ERROR: THE NUMBER OF QUADRATURE POINTS"), NONE) << t;
  EXPECT_NE(t.find("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"), NONE) << t;
  EXPECT_EQ(t.find("DATA FILE OPEN ERROR"), NONE) << t;
}

TEST(ReviewControl, LabelAreaBeyondTheCharacterStoreEndsTheRun) {
  // 2,400 stored statements of 79 characters leave room for about 320 labels
  // behind the command store, fewer than 400 variables need.
  std::string model = "/SPECIFICATION\nDATA='x.dat';VARIABLES=400;CASES=5;FORMAT=(400F1.0);\n/LMTEST\n";
  const std::string line = std::string(76, 'X') + "=1;\n";
  for (int i = 0; i < 2400; ++i) model += line;
  model += "/END\n";
  vt_test::TempDir dir;
  vt_test::spit(dir.file("m.inp"), model);
  auto r = run_veltrum({"IN=m.inp", "OUT=run.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  const std::string t = slurp(dir.file("run.out"));
  const auto msg = t.find("\n *** ERROR *** YOUR MODEL FILE (PLUS GENERATED COMMANDS)\n"
                          "               HAS MORE THAN 200000 CHARACTERS.  YOU MUST REDUCE ITS SIZE.\n");
  ASSERT_NE(msg, NONE) << t.substr(t.size() > 2000 ? t.size() - 2000 : 0);
  EXPECT_GT(t.find("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"), msg);
  EXPECT_EQ(t.find("TERMINATED"), NONE);
}

}  // namespace
