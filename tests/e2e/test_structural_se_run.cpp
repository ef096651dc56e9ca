// Standard errors of the structural parameters on the listing (SE=YES): the
// s.e. lines under a later group's mean and s.d. and under a free factor
// correlation equal the errors of an independent evaluation in R of the same
// floored likelihood on the same grid (tests/fixtures/se_ref/se_ref.R, whose
// data these runs read). A lower asymptote or a group's s.d. that ends on its
// bound prints with the bound mark and no error, and the other errors are
// those of the model with it fixed there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

using namespace vt_e2e;

namespace {

std::string fixture(const char* name) {
  return vt_test::slurp(vt_test::source_path(std::string("tests/fixtures/se_ref/") + name));
}

// The first number after `what` on the line that starts at or after `from`.
double value_after(const ModelRun& run, const std::string& what, std::size_t from = 0) {
  const auto at = run.listing.find(what, from);
  if (at == NONE) return -1.0;
  const auto t = tokens(run.listing.substr(at + what.size(), run.listing.find('\n', at) - at - what.size()));
  return t.empty() ? -1.0 : std::stod(t[0]);
}

// Two groups of 8 binary items held equal, from a data file of se_ref.R
// (group code, a blank, the items), 1,600 cases.
void two_groups(ModelRun& run, const char* file) {
  std::string data;
  for (const std::string& l : vt_test::lines_of(fixture(file)))
    if (l.size() >= 10) data += l.substr(2, 8) + l[0] + "\n";
  run.go("m.inp",
         "/TITLE\ntwo groups\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=9;\nCASES=1600;\nFORMAT=(9F1.0);\nGROUP=ITEM9;\n"
         "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/TECHNICAL\nSE=YES;\nQ=(4,15);\n/CONSTRAINTS\n"
         "G1$1-8A1=G2$1-8A1;\nG1$1-8B1=G2$1-8B1;\n/END\n",
         "d.dat", data);
}

}  // namespace

TEST(StructuralSe, GroupMeanAndSdAndFactorCorrelationEqualR) {
  // Two groups of 8 binary items held equal (group code, a blank, the items):
  // R's errors of group 2's mean and s.d.
  ModelRun two;
  two_groups(two, "two2pl.dat");
  ASSERT_EQ(two.res.status, 0) << two.res.out;
  const auto g2 = two.at("   GROUP  2: N=");
  ASSERT_NE(g2, NONE) << two.listing;
  const auto mean = two.listing.find("   MEAN  ", g2), sd = two.listing.find("   STANDARD DEVIATION", g2);
  ASSERT_LT(mean, sd);
  EXPECT_NEAR(value_after(two, "s.e.", mean), 0.073992, 0.02 * 0.073992) << two.listing;
  EXPECT_NEAR(value_after(two, "s.e.", sd), 0.082385, 0.02 * 0.082385) << two.listing;
  // Group 1's fixed mean and s.d. have none.
  EXPECT_EQ(two.listing.find("s.e.", two.listing.find("   STANDARD DEVIATION")), two.listing.find("s.e.", g2));

  // Two correlated dimensions, items 1-4 and 5-8: R's error of the correlation.
  ModelRun corr;
  corr.go("m.inp",
          "/TITLE\ntwo dimensions\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=8;\nCASES=1000;\nFORMAT=(8F1.0);\n"
          "/MODEL\nBINARY=ALL;\nPA=2P;\nITEM1-ITEM4 ON F1;\nITEM5-ITEM8 ON F2;\nESTIMATION=MML;\n"
          "/TECHNICAL\nSE=YES;\nQ=(4,11);\n/VARIANCES\nMO=FU;\n/END\n",
          "d.dat", fixture("corr2d.dat"));
  ASSERT_EQ(corr.res.status, 0) << corr.res.out;
  const auto block = corr.at("   FACTOR VARIANCE/COVARIANCE");
  ASSERT_NE(block, NONE);
  EXPECT_NEAR(value_after(corr, "      s.e.", block), 0.062053, 0.02 * 0.062053) << corr.listing;
}

TEST(StructuralSe, AsymptoteOrGroupSdOnItsBoundIsMarkedAndHeld) {
  // The three-parameter example: the lower asymptotes of items 6, 8 and 12
  // end on 0.010. Fixing them there by constraints gives the other errors.
  const std::string base = vt_test::slurp(vt_test::source_path("examples/threepl.inp"));
  const std::string data = vt_test::slurp(vt_test::source_path("examples/threepl.dat"));
  auto model = [&](const std::string& extra) {
    std::string m = base;
    m.replace(m.find("/SAVE"), m.find("/END") - m.find("/SAVE"), extra);
    return m;
  };
  ModelRun free_run, fixed_run;
  free_run.go("m.inp", model(""), "threepl.dat", data);
  fixed_run.go("m.inp", model("/CONSTRAINTS\nG1$6C1=0.01;\nG1$8C1=0.01;\nG1$12C1=0.01;\n"), "threepl.dat", data);
  ASSERT_EQ(free_run.res.status, 0) << free_run.res.out;
  ASSERT_EQ(fixed_run.res.status, 0) << fixed_run.res.out;
  EXPECT_TRUE(free_run.has(" #  A VALUE ON A BOUND OF ITS RANGE")) << free_run.listing;
  EXPECT_FALSE(fixed_run.has(" #  A VALUE ON A BOUND OF ITS RANGE")) << fixed_run.listing;
  const auto table = free_run.at("    ITEM  NAMES     TYPE       c_1");
  const auto ftable = fixed_run.at("    ITEM  NAMES     TYPE       c_1");
  ASSERT_NE(table, NONE);
  ASSERT_NE(ftable, NONE);
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    const std::string lab = "  ITEM" + std::to_string(i) + (i < 10 ? "  " : " ");
    const auto row = free_run.listing.find(lab, table), frow = fixed_run.listing.find(lab, ftable);
    ASSERT_NE(row, NONE);
    const auto r = tokens(free_run.listing.substr(row, free_run.listing.find('\n', row) - row));
    const auto se_at = free_run.listing.find('\n', row) + 1;
    const auto s = tokens(free_run.listing.substr(se_at, free_run.listing.find('\n', se_at) - se_at));
    ASSERT_GE(r.size(), 4u);
    ASSERT_GE(s.size(), 4u);
    const bool on_bound = i == 6 || i == 8 || i == 12;
    EXPECT_EQ(r[2] == "0.010#", on_bound) << r[2];
    EXPECT_EQ(s[1] == "BOUND", on_bound) << s[1];
    if (!on_bound) continue;
    // The intercept's and slope's errors equal those with the asymptote fixed.
    const auto fse = fixed_run.listing.find('\n', frow) + 1;
    const auto f = tokens(fixed_run.listing.substr(fse, fixed_run.listing.find('\n', fse) - fse));
    ASSERT_GE(f.size(), 3u);
    EXPECT_NEAR(std::stod(s[2]), std::stod(f[f.size() - 2]), 0.0015) << fixed_run.listing;
    EXPECT_NEAR(std::stod(s[3]), std::stod(f[f.size() - 1]), 0.0015);
  }

  // Group 2 drawn at one trait value: its s.d. ends on 0.010. R fixed it
  // there (the s.d. cannot be fixed by the model file) and maximised the
  // rest: the same -2 log L, and its errors of the items and of group 2's
  // mean are those printed.
  ModelRun sd;
  two_groups(sd, "sdbound.dat");
  ASSERT_EQ(sd.res.status, 0) << sd.res.out;
  EXPECT_NEAR(value_after(sd, "-2 LOG LIKELIHOOD FUNCTION"), 16064.936, 0.002) << sd.listing;
  const auto g2 = sd.at("   GROUP  2: N=");
  ASSERT_NE(g2, NONE) << sd.listing;
  EXPECT_NE(sd.listing.find("   STANDARD DEVIATION      0.0100#\n                  s.e.       BOUND\n", g2), NONE)
      << sd.listing;
  EXPECT_TRUE(sd.has(" #  A VALUE ON A BOUND OF ITS RANGE"));
  EXPECT_NEAR(value_after(sd, "s.e.", sd.listing.find("   MEAN  ", g2)), 0.050685, 0.02 * 0.050685);
  // R's errors of (B, a) of each item, the same in both groups' tables.
  const double B[] = {0.064383, 0.064376, 0.071581, 0.093783, 0.064817, 0.066640, 0.089158, 0.067877};
  const double a[] = {0.097695, 0.103411, 0.127218, 0.188201, 0.102219, 0.114478, 0.140991, 0.116525};
  for (int i = 1; i <= 8; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const auto row = sd.listing.find("  ITEM" + std::to_string(i) + "  ", g2);
    ASSERT_NE(row, NONE);
    const auto se_at = sd.listing.find('\n', row) + 1;
    const auto s = tokens(sd.listing.substr(se_at, sd.listing.find('\n', se_at) - se_at));
    ASSERT_EQ(s.size(), 3u);
    // Printed with three decimals: within 2% and the rounding.
    EXPECT_NEAR(std::stod(s[1]), B[i - 1], 0.02 * B[i - 1] + 0.0005);
    EXPECT_NEAR(std::stod(s[2]), a[i - 1], 0.02 * a[i - 1] + 0.0005);
  }
}
