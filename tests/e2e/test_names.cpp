// File names typed outside quotes arrive upper-cased; existing input files are
// still found when only the letter case differs.
#include <gtest/gtest.h>

#include "support/test_support.h"

TEST(FileNames, UnquotedDataNameFindsTheFileWhateverItsCase) {
  vt_test::TempDir dir;
  std::string data;
  for (int i = 0; i < 40; ++i) data += (i % 3 == 0 ? "10\n" : i % 3 == 1 ? "11\n" : "01\n");
  vt_test::spit(dir.file("small.dat"), data);
  vt_test::spit(dir.file("m.inp"),
                "/SPECIFICATION\nDATA=small.dat;\nVARIABLES=2;\nCASES=40;\nFORMAT=(2F1.0);\n/END\n");
  auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string listing = vt_test::slurp(dir.file("m.out"));
  EXPECT_NE(listing.find("OPEN TEXT DATA FILE SMALL.DAT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("ITEM UNIVARIATE STATISTICS"), std::string::npos) << listing;
  EXPECT_EQ(vt_test::slurp(dir.file("small.dat")), data);  // the input is never written
}
