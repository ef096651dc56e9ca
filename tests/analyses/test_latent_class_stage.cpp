// The latent class stage on a small pattern matrix: item frequencies with
// missing responses, the frequency check, the items shown in the posterior
// table and the hand-over it leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyses/classmix.h"
#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

namespace {

// Six patterns of three items as readiy leaves them: item 1 binary (999
// missing), item 2 with one category (left out of the model), item 3 with 3
// categories counted from 0 (998 missing).
struct Stage {
  vt_test::TempDir dir;
  iymat IY;
  dymat DY;
  std::vector<int32_t> cases;
  char labels[32 * 3];
  std::string listing;
  lcoutcome out;
  Stage() {
    vt_test::reset_run();
    const int R = 6;
    IY.resize(R, 4);
    const int32_t v[] = {1, 0, 999, 1, 0, 1, /**/ 0, 0, 0, 0, 0, 0, /**/ 0, 2, 1, 998, 2, 0, /**/ 5, 4, 2, 3, 1, 5};
    std::copy(std::begin(v), std::end(v), IY.v.begin());
    irtpa2.JITEMC(1) = 2;
    irtpa2.JITEMC(2) = 1;
    irtpa2.JITEMC(3) = 3;
    pspe.IVB = 3;
    pspe.NNN = R;
    irtspe.NCLASS = 2;
    intgra.NSAMPL = 20;
    for (int k = 0; k < 3; ++k) {
      std::string l = "VAR" + std::to_string(k + 1);
      l.resize(32, ' ');
      l.copy(labels + 32 * k, 32);
    }
  }
  void run() {
    uopen(3, dir.file("lc.lst"), OpenStatus::Unknown);
    out = classmix(cases, 0, IY, DY, labels, std::vector<int32_t>{1, 2, 3}.data(), nullptr);
    uclose(3);
    listing = vt_test::slurp(dir.file("lc.lst"));
  }
  bool has(const std::string& s) const { return listing.find(s) != std::string::npos; }
};

}  // namespace

TEST(LatentClassStage, FrequenciesLeaveMissingResponsesOut) {
  Stage s;
  s.run();
  // Item 1: 13 ones, 5 zeros, 2 missing of N = 20.
  EXPECT_TRUE(s.has("  ITEM     1  VAR1          CATEGORY 1     13     0.650\n"
                    "                            CATEGORY 0      5     0.250\n"))
      << s.listing;
  // Item 3: categories 1, 2, 3 with 10, 2 and 5 cases; 3 missing.
  EXPECT_TRUE(s.has("  ITEM     3  VAR3          CATEGORY 1     10     0.500\n"
                    "                                     2      2     0.100\n"
                    "                                     3      5     0.250\n"))
      << s.listing;
  EXPECT_FALSE(s.has("VAR2"));
  EXPECT_FALSE(s.has("SUM OF OBSERVED FREQUENCY"));
  // The posterior table shows the two items of the model (item 2 is not one),
  // a missing response as "**".
  EXPECT_TRUE(s.has("      1   1 1\n")) << s.listing;   // pattern 1: 1, category 1
  EXPECT_TRUE(s.has("      1   1**\n")) << s.listing;   // pattern 4: 1, missing
  EXPECT_TRUE(s.has("      1  ** 2\n")) << s.listing;   // pattern 3: missing, category 2
  // npar: 2 classes x (1 + 2) + 1; item 2 counts nowhere.
  EXPECT_EQ(s.out.fit.npar, 7);
  // The pattern file holds the rows class by class for the groups.
  EXPECT_EQ(mulgrp.NGRP, 2);
  EXPECT_EQ(mulgrp.NSUBJG(1) + mulgrp.NSUBJG(2), 20);
  EXPECT_EQ(mulgrp.NPATG(1) + mulgrp.NPATG(2), 6);
}

TEST(LatentClassStage, FrequencySumDifferentFromSampleSizeIsReported) {
  Stage s;
  intgra.NSAMPL = 21;
  s.run();
  EXPECT_TRUE(s.has("***ERROR*** SUM OF OBSERVED FREQUENCY IS   20 ,\n NOT EQUAL TO THE SAMPLE SIZE (    21 )\n"))
      << s.listing;
  EXPECT_TRUE(s.has("   FIT STATISTICS"));  // the analysis goes on
}
