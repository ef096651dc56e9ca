// The scoring options the run driver takes from its records: switches that
// are on only at their own code, the local-dependence choice, the group
// persons and codes, the trimmed file names, and the listing's folder and
// writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/scoring_inputs.h"
#include "core/records.h"
#include "core/units.h"
#include "support/run_state.h"
#include "support/test_support.h"

namespace {

using namespace vt;

TEST(ScoringInputs, SwitchesAndChoicesFromTheirCodes) {
  struct Case {
    int32_t ipersn, iwrbak, jfreq, ldindx;
    bool table, scores, freq;
    LdIndex ld;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, false, false, false, LdIndex::none},
      {1, 1, 3, 1, true, true, true, LdIndex::chi_square},
      {2, 2, 0, 2, false, false, false, LdIndex::phi},  // only code 1 switches on
      {1, 0, 1, 3, true, false, true, LdIndex::q3},
  };
  for (const Case& c : cases) {
    vt_test::reset_run();
    irtspe.IPERSN = c.ipersn;
    irtspe.IWRBAK = c.iwrbak;
    irtset.JFREQ = c.jfreq;
    tech2.LDINDX = c.ldindx;
    intgra.NSAMPL = 250;
    irtspe.QBOUND = 6.0;
    iolist.IWBUNT = 17;
    const ScoringOptions o = scoring_options();
    SCOPED_TRACE("case with LDINDX " + std::to_string(c.ldindx));
    EXPECT_EQ(o.person_table, c.table);
    EXPECT_EQ(o.write_scores, c.scores);
    EXPECT_EQ(o.frequencies, c.freq);
    EXPECT_EQ(o.ld_tables, c.ld);
    EXPECT_EQ(o.nsampl, 250);
    EXPECT_EQ(o.qbound, 6.0);
    EXPECT_EQ(o.score_unit, 17);
  }
}

TEST(ScoringInputs, GroupPersonsAndCodes) {
  vt_test::reset_run();
  mulgrp.NGRP = 0;  // no groups: one group of all persons
  mulgrp.NSUBJG(1) = 40;
  EXPECT_EQ(scoring_options().group_persons, std::vector<int32_t>{40});
  EXPECT_TRUE(scoring_options().group_codes.empty());

  mulgrp.NGRP = 3;
  mulgrp.NSUBJG(1) = 5;
  mulgrp.NSUBJG(2) = 8;
  mulgrp.NSUBJG(3) = 2;
  mulgrp.GCODE(1) = 7;
  mulgrp.GCODE(2) = 9;
  mulgrp.GCODE(3) = 4;
  // The codes only with a grouping variable.
  EXPECT_EQ(scoring_options().group_persons, (std::vector<int32_t>{5, 8, 2}));
  EXPECT_TRUE(scoring_options().group_codes.empty());
  mulgrp.GINDEX = 2;
  EXPECT_EQ(scoring_options().group_codes, (std::vector<int32_t>{7, 9, 4}));
}

TEST(ScoringInputs, NamesFolderAndListingWriter) {
  vt_test::reset_run();
  vt_test::TempDir dir;
  cspe.PARFIL = fstr<256>("items.csv");
  testfl.INFILE = fstr<256>(dir.file("run.inp"));
  ASSERT_EQ(uopen(listing_unit(), dir.file("run.out"), OpenStatus::New), 0);
  const ScoringOptions o = scoring_options();
  EXPECT_EQ(o.parfile, "items.csv");
  EXPECT_EQ(o.model_file, dir.file("run.inp"));
  EXPECT_EQ(o.listing_folder, dir.path() + "/");
  ASSERT_TRUE(o.listing);
  o.listing("A LINE");
  uclose(listing_unit());
  EXPECT_EQ(vt_test::slurp(dir.file("run.out")), "A LINE\n");
  cspe.PARFIL = fstr<256>::blanks();
  EXPECT_EQ(scoring_options().parfile, "");
}

}  // namespace
