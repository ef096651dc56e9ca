// A two-level random slope with one cluster far larger than the others: one
// school of 2,000 pupils beside 30 of 20 (tests/fixtures/twolevel/bigcluster.R
// draws the data). The large cluster's posterior is narrow and its cases many,
// so the adaptive points move with the parameters; the run must still reach a
// maximum and say CONVERGED.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

const char* const MODEL =
    "/TITLE\nrandom slope, one large school\n/SPECIFICATION\nDATA='big.dat';\nVARIABLES=10;\nCASES=2600;\n"
    "FORMAT=(8F1.0,F5.1,F4.0);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=RA;\n"
    "TH=B0+B1*ITEM9;\nB0=G00+U0;\nB1=G10+U1;\nESTIMATION=MML;\n/VARIANCES\nU0,U1=*;\n/TECHNICAL\nSE=NO;\n/END\n";

TEST(TwoLevelBigCluster, RandomSlopeConverges) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("big.dat"), vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/bigcluster.dat")));
  vt_test::spit(dir.file("big.inp"), MODEL);
  const auto res = vt_test::run_veltrum({"IN=big.inp", "OUT=big.out", "LEN=4000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("big.out"));
  EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
  EXPECT_EQ(lst.find("MAY NOT CONVERG"), std::string::npos) << lst;
}

}  // namespace
