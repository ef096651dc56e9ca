// Whole DIF runs on simulated data with DIF planted in one item (two groups of
// 1,500 on ten binary items, item 4's intercept 0.6 higher in group 2): the
// Mantel-Haenszel run, the item DIF run and the Lagrange-multiplier run each
// single out that item, and no other item reaches p < 0.001. The same with a
// subject covariate on the slopes: the item DIF table has its standard errors
// and the Lagrange-multiplier table its steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

using namespace vt_e2e;

namespace {

constexpr int NI = 10, PLANTED = 4, NPER = 1500;

// Rows of ten responses and the group code (1 then 2, interleaved).
std::string planted_data() {
  TwoPl m;
  for (int j = 0; j < NI; ++j) {
    m.B.push_back(1.2 - 0.25 * j);
    m.a.push_back(0.8 + 0.08 * j);
  }
  std::mt19937_64 gen(77);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::string s;
  for (int c = 0; c < 2 * NPER; ++c) {
    const int g = 1 + c % 2;
    const double t = z(gen);
    for (int j = 0; j < NI; ++j) {
      const double B = m.B[static_cast<std::size_t>(j)] + (g == 2 && j + 1 == PLANTED ? 0.6 : 0.0);
      s += u(gen) < 1.0 / (1.0 + std::exp(-(m.a[static_cast<std::size_t>(j)] * t + B))) ? '1' : '0';
    }
    s += static_cast<char>('0' + g);
    s += '\n';
  }
  return s;
}

// The same design with a subject covariate v (uniform on [-1, 1], three
// decimals) that adds 0.4 v to every slope, in columns 11-17, and 1,000 cases
// a group; the group code follows in column 18.
std::string covariate_data() {
  std::mt19937_64 gen(78);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::string s;
  for (int c = 0; c < 2000; ++c) {
    const int g = 1 + c % 2;
    const double t = z(gen), v = std::round((2.0 * u(gen) - 1.0) * 1000.0) / 1000.0;
    for (int j = 0; j < NI; ++j) {
      const double B = 1.2 - 0.25 * j + (g == 2 && j + 1 == PLANTED ? 0.6 : 0.0), a = 0.8 + 0.08 * j + 0.4 * v;
      s += u(gen) < 1.0 / (1.0 + std::exp(-(a * t + B))) ? '1' : '0';
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%7.3f%d\n", v, g);
    s += buf;
  }
  return s;
}

std::string covariate_model(const std::string& dif) {
  return "/TITLE\ncovariate DIF\n/SPECIFICATION\nDATA='dif.dat';\nVARIABLES=12;\nCASES=2000;\n"
         "FORMAT=(10F1.0,F7.3,F1.0);\nGROUP=ITEM12;\n/MODEL\nGR=ITEM1-ITEM10;\nBINARY=ITEM1-ITEM10;\nPA=2P;\n"
         "SC=ITEM11;\nESTIMATION=MML;\n/DIF\n" + dif + "/END\n";
}

std::string model(const std::string& dif) {
  return "/TITLE\nplanted DIF\n/SPECIFICATION\nDATA='dif.dat';\nVARIABLES=11;\nCASES=3000;\nFORMAT=(11F1.0);\n"
         "GROUP=ITEM11;\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/DIF\n" + dif + "/END\n";
}

// The rows of a table: the lines after the heading that hold `cols` words, up
// to the first line that does not.
std::vector<std::vector<std::string>> table_rows(const std::string& listing, const std::string& heading, std::size_t cols) {
  std::vector<std::vector<std::string>> rows;
  const auto p = listing.find(heading);
  if (p == NONE) return rows;
  bool started = false;
  for (const auto& l : vt_test::lines_of(listing.substr(p + heading.size()))) {
    const auto t = tokens(l);
    if (t.size() == cols && t[0] != "----" && t[0] != "STEP" && t[0] != "G1") {
      rows.push_back(t);
      started = true;
    } else if (started) {
      break;
    }
  }
  return rows;
}

}  // namespace

TEST(DifRun, MantelHaenszelSinglesOutThePlantedItem) {
  ModelRun run;
  run.go("m.inp", model("TEST=MH;\n"), "dif.dat", planted_data());
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_TRUE(run.has("  BALANCED GROUP SIZE   1500\n")) << run.listing;
  const auto rows = table_rows(run.listing, " ITEM  NAMES       CHI-SQUARE  P VALUE    DELTA\n", 5);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(NI)) << run.listing;
  for (int k = 1; k <= NI; ++k) {
    const auto& r = rows[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(r[1], "ITEM" + std::to_string(k));
    const double chi = std::stod(r[2]), p = std::stod(r[3]);
    if (k == PLANTED) {
      EXPECT_GT(chi, 10.83);
      EXPECT_EQ(r[4].back(), '@');
      EXPECT_LT(std::stod(r[4].substr(0, r[4].size() - 1)), 0.0);  // easier for the focal group
    } else {
      EXPECT_GE(p, 0.001) << "item " << k;
      EXPECT_LT(chi, std::stod(rows[PLANTED - 1][2]));
    }
  }
  // Nothing is estimated after the test.
  EXPECT_FALSE(run.has("PARAMETER ESTIMATES"));
}

TEST(DifRun, ItemDifSinglesOutThePlantedItem) {
  ModelRun run;
  run.go("m.inp", model("TEST=SI;\n"), "dif.dat", planted_data());
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_EQ(run.console_count("not available"), 0) << run.res.out;
  // LABEL, two locations with standard errors ("-1.495(", "0.11)"), two
  // adjusted, DIF, SIB.
  const auto rows = table_rows(run.listing, "   ITEM DIF ANALYSIS\n", 9);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(NI)) << run.listing;
  EXPECT_TRUE(run.has("   Standard errors are in prentetheses"));
  for (int k = 1; k <= NI; ++k) {
    const double sib = std::stod(rows[static_cast<std::size_t>(k - 1)][8]);
    if (k == PLANTED)
      EXPECT_GT(sib, 3.29) << run.listing;  // two-sided p < 0.001
    else
      EXPECT_LT(sib, 3.29) << "item " << k << "\n" << run.listing;
  }
}

TEST(DifRun, LagrangeMultiplierTestReleasesThePlantedItemFirst) {
  ModelRun run;
  run.go("m.inp", model(""), "dif.dat", planted_data());
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_EQ(run.console_count("not available"), 0) << run.res.out;
  ASSERT_TRUE(run.has("   LMTEST TEST FOR DIF (TO RELEASE EQUALITY CONSTRAINTS)")) << run.listing;
  // STEP, PARAMETER, its number, chi-square, D.F., p, increment, p.
  const auto rows = table_rows(run.listing, "  ---- -----------  ----------  ----  -----------       ----------  -----------\n", 8);
  ASSERT_GE(rows.size(), 2u) << run.listing;
  EXPECT_EQ(rows[0][1].substr(0, 9), "G2_ITEM4_") << run.listing;
  EXPECT_GT(std::stod(rows[0][6]), 10.83);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    EXPECT_EQ(std::stoi(rows[k][4]), static_cast<int>(k) + 1);
    EXPECT_LT(std::stod(rows[k][6]), 10.83) << rows[k][1] << "\n" << run.listing;
  }
}

// Every step of the table is taken at the estimates of the all-equal model,
// and the note under it says so and what to do after a large release: free
// the parameter in CONSTRAINTS and run again without the DIF section. Done
// here, that run with every item held equal has the DIF run's -2 log L, and
// with the first released parameter free its fall is the likelihood-ratio
// test of the release, close to the first increment (the two statistics
// test the same restriction). A CONSTRAINTS section beside the DIF section
// is named as not used.
TEST(DifRun, LagrangeMultiplierNoteAndTheRunItAdvises) {
  const std::string data = planted_data();
  ModelRun lm;
  lm.go("m.inp", model(""), "dif.dat", data);
  ASSERT_EQ(lm.res.status, 0) << lm.res.out;
  EXPECT_TRUE(lm.has(" *** NOTE *** EACH STEP RELEASES THE PARAMETER WITH THE LARGEST INCREMENT GIVEN THOSE RELEASED BEFORE IT,\n"
                     "              ALL AT THE ESTIMATES OF THIS RUN WITH EVERY EQUALITY CONSTRAINT IN PLACE"))
      << lm.listing;
  EXPECT_FALSE(lm.has("THE CONSTRAINTS SECTION IS NOT USED"));
  const auto rows = table_rows(lm.listing, "  ---- -----------  ----------  ----  -----------       ----------  -----------\n", 8);
  ASSERT_FALSE(rows.empty()) << lm.listing;
  ASSERT_EQ(rows[0][1], "G2_ITEM4_B1");
  const double increment = std::stod(rows[0][6]);

  auto constrained = [&](const std::string& equalities) {
    std::string m = model("");
    m.replace(m.find("/DIF\n"), 5, "/CONSTRAINTS\n" + equalities);
    ModelRun r;
    r.go("m.inp", m, "dif.dat", data);
    EXPECT_EQ(r.res.status, 0) << r.res.out;
    return printed_m2ll(r.listing);
  };
  const double all_equal = constrained("G1$1-10A1=G2$1-10A1;\nG1$1-10B1=G2$1-10B1;\n");
  const double released = constrained("G1$1-10A1=G2$1-10A1;\nG1$1-3B1=G2$1-3B1;\nG1$5-10B1=G2$5-10B1;\n");
  EXPECT_NEAR(all_equal, printed_m2ll(lm.listing), 0.002);
  EXPECT_NEAR(all_equal - released, increment, 0.1 * increment) << all_equal << " " << released;

  // The DIF test's constraints replace those of a CONSTRAINTS section.
  std::string both = model("");
  both.replace(both.find("/DIF\n"), 5, "/CONSTRAINTS\nG1$1-3B1=G2$1-3B1;\n/DIF\n");
  ModelRun b;
  b.go("m.inp", both, "dif.dat", data);
  ASSERT_EQ(b.res.status, 0) << b.res.out;
  EXPECT_TRUE(b.has(" *** NOTE *** THE DIF TEST HOLDS THE ITEMS EQUAL ACROSS THE GROUPS BY ITS OWN CONSTRAINTS;\n"
                    "              THE CONSTRAINTS SECTION IS NOT USED")) << b.listing;
  EXPECT_EQ(printed_m2ll(b.listing), printed_m2ll(lm.listing));
}

// Item DIF when the groups differ in ability (tests/fixtures/dif_impact_ref.R):
// 15 items, two groups of 1,500, item 7's location 0.5 higher in group 2;
// group 2's trait mean 0.3 higher in dif_impact.dat, equal in
// dif_noimpact.dat. Without anchors group 2 is linked by mean/sigma over the
// items, and the linked differences are those of R's fit of the same model
// linked the same way, and near those of separate calibrations of the groups
// linked in R; with items 1-4 as anchors the differences are those of R's fit
// of the model with the anchors held equal.
namespace {

struct ImpactCase {
  const char* data;
  std::vector<double> separate;  // R: separate calibrations, mean/sigma over the items without DIF
  std::vector<double> linked;    // R: the program's model (shared slopes), the same linking
  std::vector<double> anchored;  // R: concurrent model, anchors 1-4 held equal
  double mean;                   // R: group 2's mean with the anchors
  const char* left_out;          // the items the linking leaves out, in order
};

const std::vector<ImpactCase>& impact_cases() {
  static const std::vector<ImpactCase> c = {
      {"dif_impact.dat",
       {0.0549, 0.0411, -0.1408, 0.0674, -0.0560, 0.1254, 0.5687, -0.0037, -0.0692, -0.1391, -0.0561, -0.0620, 0.1070, 0.1270, 0.0042},
       {0.1715, -0.0052, -0.1631, -0.0162, -0.0792, 0.0845, 0.5957, -0.0045, -0.0300, -0.1258, -0.0349, -0.0002, 0.0838, 0.1004, 0.0190},
       {0.0, 0.0, 0.0, 0.0, -0.0854, 0.0612, 0.5396, -0.0426, -0.0753, -0.1784, -0.0909, -0.0682, 0.0094, 0.0209, -0.0598},
       0.3249, "ITEM7\n"},
      {"dif_noimpact.dat",
       {0.0350, 0.1571, -0.1131, -0.0350, -0.1270, -0.1944, 0.5946, -0.0153, -0.0722, 0.0826, -0.0344, 0.1710, 0.1621, -0.0326, -0.1782},
       {-0.1038, 0.1591, 0.0143, 0.0036, -0.0588, -0.1980, 0.5820, -0.0171, -0.0812, 0.0824, -0.0559, 0.0697, 0.0567, 0.0310, -0.1003},
       {0.0, 0.0, 0.0, 0.0, -0.0670, -0.1995, 0.6090, -0.0022, -0.0625, 0.1099, -0.0269, 0.1069, 0.0976, 0.0763, -0.0555},
       0.0328, "ITEM7 ITEM6\n"},
  };
  return c;
}

constexpr int NI15 = 15, PLANTED15 = 7;

std::string impact_model(const std::string& dif) {
  return "/TITLE\nDIF under impact\n/SPECIFICATION\nDATA='dif.dat';\nVARIABLES=16;\nCASES=3000;\nFORMAT=(16F1.0);\n"
         "GROUP=ITEM16;\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/DIF\n" + dif + "/END\n";
}

// An item DIF run on the data of c; the table's rows (9 words: anchor rows
// end in ANCHOR instead of a SIB value).
std::vector<std::vector<std::string>> impact_run(ModelRun& run, const ImpactCase& c, const std::string& dif) {
  run.go("m.inp", impact_model(dif), "dif.dat", vt_test::slurp(vt_test::source_path(std::string("tests/fixtures/") + c.data)));
  EXPECT_EQ(run.res.status, 0) << run.res.out;
  return table_rows(run.listing, "   ITEM DIF ANALYSIS\n", 9);
}

}  // namespace

// A DIF section in a model of one group: no item parameter is shared by two
// groups, so nothing can be released. The listing says that no test is made,
// instead of an empty table and the line of asterisks that reads as a field
// too narrow for its value above "none of the free parameters is dropped".
TEST(DifRun, LagrangeMultiplierTestOfOneGroupSaysThereIsNoTest) {
  std::string one = model("");
  one.erase(one.find("GROUP=ITEM11;\n"), 14);
  ModelRun run;
  run.go("m.inp", one, "dif.dat", planted_data());
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_TRUE(run.has(" DIF ONLY WORKS IN MULTIPLE GROUP MODEL")) << run.listing;
  EXPECT_TRUE(run.has(" *** NOTE *** NO ITEM PARAMETER IS SHARED BY TWO GROUPS (DIF NEEDS A MULTIPLE-GROUP MODEL); "
                      "NO TEST."))
      << run.listing;
  EXPECT_FALSE(run.has("NONE OF THE FREE PARAMETERS IS DROPPED")) << run.listing;
  EXPECT_FALSE(run.has("****")) << run.listing;
  EXPECT_FALSE(run.has("CUMULATIVE MULTIVARIATE STATISTICS")) << run.listing;
}

TEST(DifRun, ItemDifUnderImpactLinksGroupTwoByTheItems) {
  for (const ImpactCase& c : impact_cases()) {
    SCOPED_TRACE(c.data);
    ModelRun run;
    const auto rows = impact_run(run, c, "TEST=SI;\n");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(NI15)) << run.listing;
    for (int k = 1; k <= NI15; ++k) {
      const auto& r = rows[static_cast<std::size_t>(k - 1)];
      const double a1 = std::stod(r[5]), a2 = std::stod(r[6]), dif = std::stod(r[7]), sib = std::stod(r[8]);
      const auto u = static_cast<std::size_t>(k - 1);
      // The linked difference of the table: group 2 on group 1's metric.
      EXPECT_NEAR(dif, std::abs(a2 - a1), 0.0011) << "item " << k;
      // The same model and linking in R.
      EXPECT_NEAR(a1 - a2, c.linked[u], 0.005) << "item " << k << "\n" << run.listing;
      // Separate calibrations: the slopes differ between the groups there,
      // which moves the linked differences by up to about one standard error
      // (0.1), most for the low-slope items at the ends of the scale.
      EXPECT_NEAR(a1 - a2, c.separate[u], k == PLANTED15 ? 0.05 : 0.15) << "item " << k;
      if (k == PLANTED15) {
        EXPECT_GT(sib, 3.29) << run.listing;
      } else {
        EXPECT_LT(dif, 0.21) << "item " << k;
        EXPECT_LT(sib, 3.29) << "item " << k << "\n" << run.listing;
      }
    }
    EXPECT_TRUE(run.has("   GROUP 2 IS LINKED TO GROUP 1'S METRIC BY MEAN/SIGMA OVER")) << run.listing;
    // The planted item first; without impact item 6 (p = 0.008) goes as well.
    EXPECT_TRUE(run.has(std::string("   LEFT OUT OF THE LINKING AS STANDING OUT: ") + c.left_out)) << run.listing;
  }
}

TEST(DifRun, ItemDifUnderImpactHoldsTheAnchorsEqual) {
  for (const ImpactCase& c : impact_cases()) {
    SCOPED_TRACE(c.data);
    ModelRun run;
    const auto rows = impact_run(run, c, "TEST=SI;\nAN=ITEM1-ITEM4;\n");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(NI15)) << run.listing;
    for (int k = 1; k <= NI15; ++k) {
      const auto& r = rows[static_cast<std::size_t>(k - 1)];
      const double a1 = std::stod(r[5]), a2 = std::stod(r[6]);
      EXPECT_NEAR(a1 - a2, c.anchored[static_cast<std::size_t>(k - 1)], 0.01) << "item " << k << "\n" << run.listing;
      if (k <= 4) {
        EXPECT_EQ(r[8], "ANCHOR");
        EXPECT_EQ(r[1], r[3]);  // the same location in both groups
      } else if (k == PLANTED15) {
        EXPECT_GT(std::stod(r[8]), 3.29) << run.listing;
      } else {
        EXPECT_LT(std::stod(r[8]), 3.29) << "item " << k << "\n" << run.listing;
      }
    }
    EXPECT_TRUE(run.has("   GROUP 2 IS ON GROUP 1'S METRIC THROUGH 4 ANCHOR ITEM(S) HELD EQUAL ACROSS THE GROUPS.")) << run.listing;
    // The anchors identify group 2's mean (the last MEAN line before the table).
    const auto t = run.listing.find("   ITEM DIF ANALYSIS");
    const auto m = run.listing.rfind("   MEAN ", t);
    ASSERT_NE(m, NONE) << run.listing;
    EXPECT_NEAR(std::stod(tokens(run.listing.substr(m, run.listing.find('\n', m) - m))[1]), c.mean, 0.005);
  }
}

TEST(DifRun, LagrangeMultiplierTestUnderImpactReleasesThePlantedItemFirst) {
  ModelRun run;
  run.go("m.inp", impact_model(""), "dif.dat", vt_test::slurp(vt_test::source_path("tests/fixtures/dif_impact.dat")));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const auto rows = table_rows(run.listing, "  ---- -----------  ----------  ----  -----------       ----------  -----------\n", 8);
  ASSERT_GE(rows.size(), 2u) << run.listing;
  EXPECT_EQ(rows[0][1].substr(0, 9), "G2_ITEM7_") << run.listing;
  EXPECT_GT(std::stod(rows[0][6]), 10.83);
}

TEST(DifRun, GradedAnchorsAreTheSameItemInBothGroups) {
  // Six four-category graded items, 800 cases a group, group 2's mean 0.4
  // higher; no model family holds the slopes, so the anchors' slopes are held
  // with their thresholds and the anchors have one location.
  std::mt19937_64 gen(31);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::string data;
  for (int g = 1; g <= 2; ++g)
    for (int c = 0; c < 800; ++c) {
      const double t = z(gen) + (g == 2 ? 0.4 : 0.0);
      for (int j = 0; j < 6; ++j) {
        int k = 1;
        for (double b : {-1.0 + 0.2 * j, 0.2 * j, 1.0 + 0.2 * j}) k += u(gen) < 1.0 / (1.0 + std::exp(-((1.0 + 0.1 * j) * t - b)));
        data += static_cast<char>('0' + k);
      }
      data += static_cast<char>('0' + g);
      data += '\n';
    }
  ModelRun run;
  run.go("m.inp",
         "/TITLE\ngraded anchors\n/SPECIFICATION\nDATA='g.dat';\nVARIABLES=7;\nCASES=1600;\nFORMAT=(7F1.0);\nGROUP=ITEM7;\n"
         "/MODEL\nGRADED=ALL;\nESTIMATION=MML;\n/DIF\nTEST=SI;\nAN=ITEM1-ITEM2;\n/END\n",
         "g.dat", data);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const auto rows = table_rows(run.listing, "   ITEM DIF ANALYSIS\n", 9);
  ASSERT_EQ(rows.size(), 6u) << run.listing;
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(rows[static_cast<std::size_t>(k)][8], "ANCHOR");
    EXPECT_EQ(rows[static_cast<std::size_t>(k)][1], rows[static_cast<std::size_t>(k)][3]) << run.listing;
    EXPECT_EQ(rows[static_cast<std::size_t>(k)][7], "0.000");
  }
  EXPECT_TRUE(run.has("   GROUP 2 IS ON GROUP 1'S METRIC THROUGH 2 ANCHOR ITEM(S) HELD EQUAL ACROSS THE GROUPS.")) << run.listing;
}

TEST(DifRun, CovariateModelHasStandardErrorsAndTheLmTable) {
  ModelRun si;
  si.go("m.inp", covariate_model("TEST=SI;\n"), "dif.dat", covariate_data());
  ASSERT_EQ(si.res.status, 0) << si.res.out;
  EXPECT_FALSE(si.has("NO STANDARD ERRORS")) << si.listing;
  const auto rows = table_rows(si.listing, "   ITEM DIF ANALYSIS\n", 9);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(NI)) << si.listing;
  for (const auto& r : rows) {
    // "-1.495(", "0.11)": a standard error in every group's column.
    for (int g : {2, 4}) {
      ASSERT_EQ(r[static_cast<std::size_t>(g)].back(), ')') << si.listing;
      const double se = std::stod(r[static_cast<std::size_t>(g)]);
      EXPECT_GT(se, 0.0);
      EXPECT_LT(se, 0.5);
    }
  }
  ModelRun lm;
  lm.go("m.inp", covariate_model(""), "dif.dat", covariate_data());
  ASSERT_EQ(lm.res.status, 0) << lm.res.out;
  EXPECT_FALSE(lm.has("NOT AVAILABLE")) << lm.listing;
  const auto steps = table_rows(lm.listing, "  ---- -----------  ----------  ----  -----------       ----------  -----------\n", 8);
  ASSERT_GE(steps.size(), 1u) << lm.listing;
  EXPECT_EQ(steps[0][1].substr(0, 9), "G2_ITEM4_") << lm.listing;
  EXPECT_GT(std::stod(steps[0][6]), 10.83);
}

namespace {

// One record of group code 0 makes a group of one case (its items 5 to 10 blank): the
// group is named as too small, and its locations, each resting on one response
// out on the floor of the likelihood, have standard errors far above the
// planted run's (below 0.5) or none, which the note under the table then
// explains: no asterisks without a note. The planted run has neither line.
TEST(DifRun, ItemDifNamesAGroupOfOneCaseAndItsErrors) {
  const std::string warn = " *** WARNING *** GROUP 1 HOLDS ONLY 1 CASE(S), FEWER THAN TWO PER ITEM:";
  const std::string note = " LOCATION(S) ABOVE HAVE NO STANDARD ERROR (*****): THE INFORMATION MATRIX IS SINGULAR";
  for (bool short_record : {true, false}) {
    SCOPED_TRACE(short_record ? "short record" : "planted");
    std::string m = model("TEST=SI;\nAN=ITEM1-ITEM3;\n");
    std::string data = planted_data();
    if (short_record) {
      data += "1011      0\n";
      const auto at = m.find("CASES=");
      m.replace(at, m.find(';', at) - at, "CASES=" + std::to_string(std::count(data.begin(), data.end(), '\n')));
    }
    ModelRun run;
    run.go("m.inp", m, "dif.dat", data);
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    ASSERT_TRUE(run.has("   ITEM DIF ANALYSIS")) << run.listing;
    EXPECT_EQ(run.has(warn), short_record) << run.listing;
    EXPECT_EQ(run.has(note), run.has("(*****)")) << "asterisks without a note\n" << run.listing;
    if (!short_record) {
      EXPECT_FALSE(run.has("(*****)")) << run.listing;
      continue;
    }
    // Group 1's standard error of each item tested (ITEM4..ITEM10): the first
    // parenthesis of its row.
    int seen = 0;
    for (const std::string& line : vt_test::lines_of(run.listing)) {
      if (line.rfind("   ITEM", 0) != 0 || line.find("ANCHOR") != NONE || line.find('(') == NONE) continue;
      const std::size_t a = line.find('('), b = line.find(')', a);
      const std::string se = line.substr(a + 1, b - a - 1);
      ++seen;
      if (se != "*****") {
        EXPECT_GT(std::stod(se), 2.0) << line;
      }
    }
    EXPECT_EQ(seen, 7) << run.listing;
  }
}

}  // namespace

// Item DIF without anchor items: no location is shared, so group 2's mean is
// not fixed by the data; it is held at 0 with a note, every optimiser reaches
// the same -2 log L, and the standard errors are there. With a one-parameter
// family and anchors the groups share locations but not the common slope:
// group 2's s.d. is held at 1 instead.
TEST(DifRun, ItemDifHoldsWhatTheGroupsDoNotShare) {
  const std::string mean_note = " *** NOTE *** GROUP 2 SHARES NO ITEM LOCATION WITH GROUP 1 (NO ANCHOR ITEMS:";
  const std::string sd_note = " *** NOTE *** GROUP 2 SHARES NO ITEM SLOPE WITH GROUP 1, SO THE DATA DO NOT FIX ITS LATENT S.D.: IT IS HELD AT 1.";
  auto group2 = [](const ModelRun& run, const char* what) {
    const auto g = run.listing.find("   GROUP  2: N=");
    const auto at = run.listing.find(what, g);
    return g == NONE || at == NONE ? -99.0 : std::stod(tokens(run.listing.substr(at, run.listing.find('\n', at) - at)).back());
  };
  struct Case {
    const char *dif, *family, *opt;
    bool mean_held;  // else the s.d.
  };
  std::vector<double> m2ll;  // of the two-parameter runs
  for (const Case& c : {Case{"TEST=SI;\n", "PA=2P", "1", true}, Case{"TEST=SI;\n", "PA=2P", "3", true},
                        Case{"TEST=SI;\n", "PA=2P", "7", true}, Case{"TEST=SI;\nAN=ITEM1-ITEM3;\n", "PA=1P", "1", false}}) {
    SCOPED_TRACE(std::string(c.family) + " OPT=" + c.opt);
    std::string m = model(c.dif);
    m.replace(m.find("PA=2P"), 5, c.family);
    m.replace(m.find("/DIF"), 0, std::string("/TECHNICAL\nSE=YES;\nOPT=") + c.opt + ";\n");
    ModelRun run;
    run.go("m.inp", m, "dif.dat", planted_data());
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    EXPECT_EQ(run.has(mean_note), c.mean_held) << run.listing;
    EXPECT_EQ(run.has(sd_note), !c.mean_held);
    if (c.mean_held) EXPECT_EQ(group2(run, "   MEAN  "), 0.0);
    else EXPECT_EQ(group2(run, "   STANDARD DEVIATION"), 1.0);
    EXPECT_FALSE(run.has("N/A")) << run.listing;
    const auto at = run.listing.find("-2 LOG LIKELIHOOD FUNCTION");
    ASSERT_NE(at, NONE);
    if (c.mean_held) m2ll.push_back(std::stod(tokens(run.listing.substr(at, run.listing.find('\n', at) - at)).back()));
  }
  ASSERT_EQ(m2ll.size(), 3u);
  EXPECT_NEAR(m2ll[1], m2ll[0], 0.05);
  EXPECT_NEAR(m2ll[2], m2ll[0], 0.05);
}

TEST(DifRun, NominalAndRatingScaleItemsHaveLocationsOfTheirEquivalentBinaryModels) {
  // On two categories a nominal item is a graded item (one logit, linear in
  // the trait) and a rating-scale item a Rasch item: their item DIF tables
  // (locations, their standard errors, DIF and SIB) are those of the graded and
  // Rasch runs, whose locations are threshold over slope, with every
  // parameter per group in the first pair and slopes of 1 in the second.
  struct Case {
    const char *family, *binary;
  };
  for (const Case& c : {Case{"NR=ALL;\n", "GR=ALL;\n"}, Case{"RS=ALL;\n", "BINARY=ALL;\nPA=RA;\n"}}) {
    SCOPED_TRACE(c.family);
    std::vector<std::vector<std::vector<std::string>>> tables;
    for (const char* lines : {c.family, c.binary}) {
      std::string m = model("TEST=SI;\n");
      m.replace(m.find("BINARY=ALL;\nPA=2P;\n"), 19, lines);
      ModelRun run;
      run.go("m.inp", m, "dif.dat", planted_data());
      ASSERT_EQ(run.res.status, 0) << run.res.out;
      EXPECT_FALSE(run.has("HAS NO LINKING CONSTANTS")) << run.listing;
      EXPECT_FALSE(run.has("N/A")) << run.listing;
      tables.push_back(table_rows(run.listing, "   ITEM DIF ANALYSIS\n", 9));
      ASSERT_EQ(tables.back().size(), static_cast<std::size_t>(NI)) << run.listing;
    }
    for (int k = 0; k < NI; ++k) {
      const auto &r = tables[0][static_cast<std::size_t>(k)], &b = tables[1][static_cast<std::size_t>(k)];
      // L1(se1) L2(se2) A1 A2 DIF SIB: the location and its "(" as one word.
      for (int w : {1, 3, 5, 6, 7}) EXPECT_NEAR(std::stod(r[w]), std::stod(b[w]), 0.004) << "item " << k + 1 << " word " << w;
      EXPECT_NEAR(std::stod(r[8]), std::stod(b[8]), 0.03) << "item " << k + 1;
      EXPECT_EQ(std::stod(r[8]) > 3.29, k + 1 == PLANTED) << "item " << k + 1;
    }
  }
}

// The item DIF run estimates one model whatever starts it: with the item
// statistics' start values (a STATISTICS section) it reaches the maximum of
// the run without them. The DIF set-up's ties once took their start values
// from the CONSTRAINTS value table, 0 where no statement set one: every slope
// started at 0, a stationary point of the likelihood, and stayed there.
TEST(DifRun, ItemDifReachesOneMaximumFromEitherStart) {
  std::vector<double> m2ll;
  for (const char* stats : {"", "/STATISTICS\nCO=YES;\n"}) {
    SCOPED_TRACE(stats);
    std::string m = model("TEST=SI;\n");
    m.insert(m.find("/DIF\n"), stats);
    ModelRun run;
    run.go("m.inp", m, "dif.dat", planted_data());
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    m2ll.push_back(printed_m2ll(run.listing));
    const auto rows = table_rows(run.listing);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(2 * NI)) << run.listing;
    for (const auto& r : rows) EXPECT_GT(r[1], 0.5) << run.listing;  // the slopes (0.8 to 1.52 planted)
  }
  EXPECT_NEAR(m2ll[0], m2ll[1], 0.002);
}
