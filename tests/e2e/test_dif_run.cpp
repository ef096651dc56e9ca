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
