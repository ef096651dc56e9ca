// A data field that is not a number ends the analysis after the data stage.
#include <gtest/gtest.h>

#include "support/test_support.h"

TEST(DataErrors, UnreadableFieldEndsTheAnalysisAfterTheDataStage) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("d.dat"), "0101\n1100\n01x1\n1111\n0011\n1010\n");
  vt_test::spit(dir.file("m.inp"),
                "/SPECIFICATION\nDATA='d.dat';\nVARIABLES=4;\nCASES=6;\nFORMAT=(4F1.0);\n"
                "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/END\n");
  auto r = vt_test::run_veltrum({"IN=m.inp", "OUT=m.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string listing = vt_test::slurp(dir.file("m.out"));
  EXPECT_NE(listing.find("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("ITEM UNIVARIATE STATISTICS"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("PARAMETER ESTIMATES"), std::string::npos);
  EXPECT_EQ(r.out.find("Iteration:"), std::string::npos);
}
