// Derived item tables of the parameter-estimate section, compared line for
// line with fragments worked out by hand. Loadings are (a/1.7)/sqrt(1+sum
// (a_e/1.7)^2) with the single-precision 1.7, evaluated separately:
// a = 1.5 -> 0.662, a = (3, 4) -> 0.568, 0.757, a = 1.3 -> 0.607,
// a = 1 -> 0.507, a = 2 -> 0.762.
#include <gtest/gtest.h>

#include "control/model_setup.h"
#include "output/ptpoly.h"
#include "ptfixture.h"

using namespace vt;
using ptfix::join;
using ptfix::PtRun;

namespace {

const std::string SUSPENDED =
    "    STANDARD ERRORS NEED TO BE CONVERTED. PRINTING OF SE IS TEMPORARILY SUSPENDED";
const std::vector<std::string> kBlock1 = {"", "   FACTOR VARIANCE/COVARIANCE", "                  F1",
                                          "        F1         1"};

// The derived tables of group 1 as they follow its main table.
std::string derived(PtRun& r, std::vector<int32_t> words, int32_t arbsav) {
  int32_t kpopt[10] = {};
  for (std::size_t k = 0; k < words.size(); ++k) kpopt[k] = words[k];
  ptdisp d;
  ptfill(model_from_records(), 1, r.x.data(), r.se.data(), {}, d);
  return PtRun::capture(
      [&] { ptderived(model_from_records(), pt_settings_from_records(), d, kpopt, arbsav, r.ivar.data(), r.labels.data(), r.x.data(), r.se.data()); });
}

// Two 1PL items of common slope 1.3 (r: 2 items, 2 categories, 1 trait).
void onepl(PtRun& r) {
  for (int i = 1; i <= 2; ++i) {
    r.item(i, 11, 2);
    r.slope(i, 1, 3);
  }
  r.icpt(1, 1, 1);
  r.icpt(2, 1, 2);
  r.par(1, 0.4);    // B = -0.4, b = 0.4/1.3
  r.par(2, -0.65);  // B = 0.65, b = -0.5
  r.par(3, 1.3);
}

// One GPCM item of 4 categories, a = 2, B = 0.4, 1.2, 3.0 (r: 1 item, 4
// categories, 1 trait).
void gpcm(PtRun& r) {
  r.item(1, 2, 4);
  for (int k = 1; k <= 3; ++k) r.icpt(1, k, k);
  r.slope(1, 1, 4);
  r.par(1, 0.4);
  r.par(2, 1.2);
  r.par(3, 3.0);
  r.par(4, 2.0);
}

std::vector<std::string> cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

TEST(Ptderived, BMetricTable) {
  // One dimension: b = -B/a = 1.2/1.5; an item whose slope is fixed at 0 has
  // no b, nor has an intercept that is not a parameter (both dashes).
  {
    PtRun r(3, 2, 1);
    irtpat.FIXED(1) = 0.0;
    for (int i = 1; i <= 3; ++i) r.item(i, 12, 2);
    r.icpt(1, 1, 1);
    r.slope(1, 1, 2);
    r.icpt(2, 1, 3);
    r.slope(2, 1, -2);
    r.icpt(3, 1, 0);
    r.slope(3, 1, -1);
    r.par(1, 1.2);  // B = -1.2
    r.par(2, 1.5);
    r.par(3, -0.25);
    const auto want = cat({{"", "", "    ITEM  NAMES     TYPE       b_1       a_1       f_1",
                            "       1  ITEM1      2PL     0.800     1.500     0.662",
                            "       2  ITEM2      2PL         -     0.000     0.000",
                            "       3  ITEM3      2PL         -     1.000     0.507"},
                           kBlock1,
                           {"", "          Note: b = -B/a"}});
    EXPECT_EQ(derived(r, {1, 2}, 0), join(want));
  }
  // Two dimensions: n = sqrt(3^2 + 4^2) = 5, b = -2.5/5.
  {
    PtRun r(1, 2, 2);
    r.item(1, 12, 2);
    r.icpt(1, 1, 1);
    r.slope(1, 1, 2);
    r.slope(1, 2, 3);
    r.par(1, -2.5);  // B = 2.5
    r.par(2, 3.0);
    r.par(3, 4.0);
    const std::vector<std::string> want = {
        "",
        "",
        "    ITEM  NAMES     TYPE       b_1       a_1       a_2       f_1       f_2",
        "       1  ITEM1      2PL    -0.500     3.000     4.000     0.568     0.757",
        "",
        "   FACTOR VARIANCE/COVARIANCE",
        "                  F1        F2",
        "        F1         1",
        "        F2         -         1",
        "",
        "          Note: b = -B/a",
        "",
        SUSPENDED};
    EXPECT_EQ(derived(r, {1, 2}, 1), join(want));
  }
}

TEST(Ptderived, RaschFormOfA1PLTest) {
  // Common slope 1.3; the Rasch form shows the intercepts of the main table,
  // unit slopes and the deviation 1.3 that they imply. Its table carries no
  // note on standard errors.
  PtRun r(2, 2, 1);
  onepl(r);
  const auto want = cat({{"", "", "    ITEM  NAMES     TYPE       b_1       a_1       f_1",
                          "       1  ITEM1      1PL     0.308     1.300     0.607",
                          "       2  ITEM2      1PL    -0.500     1.300     0.607"},
                         kBlock1,
                         {"", "          Note: b = -B/a", "", SUSPENDED, "", "",
                          "    ITEM  NAMES     TYPE       B_1       a_1       f_1",
                          "       1  ITEM1       RM    -0.400     1.000     0.507",
                          "       2  ITEM2       RM     0.650     1.000     0.507", "",
                          "   FACTOR VARIANCE/COVARIANCE", "                  F1",
                          "        F1     1.300"}});
  EXPECT_EQ(derived(r, {1, 1}, 1), join(want));

  // A test whose last item is a 2PL item has no Rasch form table.
  r.item(2, 12, 2);
  const std::string out = derived(r, {1, 2}, 0);
  EXPECT_NE(out.find("Note: b = -B/a"), std::string::npos);
  EXPECT_EQ(out.find("  RM"), std::string::npos) << out;
}

TEST(Ptderived, RaschFormInTwoDimensionsShowsTheInterceptsOfTheMainTable) {
  PtRun r(1, 2, 2);
  r.item(1, 11, 2);
  r.icpt(1, 1, 1);
  r.slope(1, 1, 2);
  r.slope(1, 2, 3);
  r.par(1, -2.5);  // B = 2.5, b = -0.5
  r.par(2, 3.0);
  r.par(3, 4.0);
  const std::string out = derived(r, {1, 1}, 0);
  EXPECT_NE(out.find("       1  ITEM1      1PL    -0.500     3.000     4.000"), std::string::npos);
  EXPECT_NE(out.find("       1  ITEM1       RM     2.500     1.000     1.000"), std::string::npos)
      << out;
  EXPECT_NE(out.find("        F2     5.000\n"), std::string::npos);
}

TEST(Ptderived, AsymptoteCellIsNamedInEveryHeader) {
  PtRun r(2, 2, 1);
  for (int i = 1; i <= 2; ++i) {
    r.item(i, 11, 2);
    r.slope(i, 1, 3);
  }
  r.asym(1, 1);
  r.icpt(1, 1, 2);
  r.icpt(2, 1, 4);
  r.par(1, 0.2);
  r.par(2, 0.8);   // B = -0.8, b = 0.4
  r.par(3, 2.0);
  r.par(4, -0.3);  // B = 0.3, b = -0.15
  const auto want = cat({{"", "", "    ITEM  NAMES     TYPE       c_1       b_1       a_1       f_1",
                          "       1  ITEM1      1PL     0.200     0.400     2.000     0.762",
                          "       2  ITEM2      1PL         -    -0.150     2.000     0.762"},
                         kBlock1,
                         {"", "          Note: b = -B/a", "", "",
                          "    ITEM  NAMES     TYPE       c_1       B_1       a_1       f_1",
                          "       1  ITEM1       RM     0.200    -0.800     1.000     0.507",
                          "       2  ITEM2       RM         -     0.300     1.000     0.507", "",
                          "   FACTOR VARIANCE/COVARIANCE", "                  F1",
                          "        F1     2.000"}});
  EXPECT_EQ(derived(r, {1, 1}, 0), join(want));
}

TEST(Ptderived, GpcmIntersections) {
  // a = 2, B = 0.4, 1.2, 3.0: (B_k - B_(k-1))/a = 0.2, 0.4, 0.9, mean 0.5.
  PtRun r(1, 4, 1);
  gpcm(r);
  const auto want =
      cat({{"", "  GPCM INTERSECTION PARAMETERS",
            "    ITEM  NAMES     TYPE       B_1       B_2       B_3       a_1  Location",
            "       1  ITEM1     GPCM     0.200     0.400     0.900     2.000     0.500"},
           kBlock1,
           {"", SUSPENDED}});
  EXPECT_EQ(derived(r, {0, 0, 5}, 1), join(want));

  // Two dimensions: no intersection table.
  PtRun r2(1, 4, 2);
  r2.item(1, 2, 4);
  EXPECT_EQ(derived(r2, {0, 0, 5}, 1), "");
}

// With the intercepts shown centred (SUPPRESS=YES), the b table and the GPCM
// intersections still show the locations themselves (a b formed from the
// centred pair -B/2, B/2 would be halved and of the wrong sign); the Rasch
// form shows the intercepts as the main table does, centred.
TEST(Ptderived, LocationsAreNotCentredWithTheIntercepts) {
  PtRun r(2, 2, 1);
  onepl(r);
  const std::string plain = derived(r, {1, 1}, 0);
  irtsta.ISUPTH = 1;
  const std::string centred = derived(r, {1, 1}, 0);
  const auto rasch = centred.find("  RM");
  ASSERT_NE(rasch, std::string::npos) << centred;
  const auto head = centred.rfind("\n", centred.rfind("    ITEM", rasch));
  EXPECT_EQ(centred.substr(0, head), plain.substr(0, plain.rfind("\n", plain.rfind("    ITEM", plain.find("  RM")))));
  EXPECT_NE(centred.find("       1  ITEM1      1PL     0.308     1.300     0.607"), std::string::npos) << centred;
  EXPECT_NE(centred.find("    ITEM  NAMES     TYPE       B_1       B_2       a_1       f_1"), std::string::npos);
  EXPECT_NE(centred.find("       1  ITEM1       RM     0.200    -0.200     1.000     0.507"), std::string::npos)
      << centred;

  PtRun g(1, 4, 1);
  gpcm(g);
  const std::string gplain = derived(g, {0, 0, 5}, 1);
  irtsta.ISUPTH = 1;
  EXPECT_EQ(derived(g, {0, 0, 5}, 1), gplain);
}

TEST(Ptderived, NominalBoundariesAndCentredCategoryParameters) {
  // Item 1: intercepts 1, 3 and category slopes 0.5, 1.5 (reference category
  // 0, 0): discriminations 0.5, 1.0; intersections -(1-0)/0.5, -(3-1)/1.0.
  // Centred: intercepts 0, 1, 3 less 4/3; slopes 0, 0.5, 1.5 less 2/3.
  // Item 2: equal slopes 0.5, 0.5 give parallel lines with no intersection;
  // centred intercepts 0, 0.2, 0.6 less 0.8/3, slopes 0, 0.5, 0.5 less 1/3.
  PtRun r(2, 3, 1);
  for (int i = 1; i <= 2; ++i) {
    r.item(i, 5, 3);
    r.slope(i, 1, -1);
  }
  const int codes[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  const double vals[8] = {1.0, 3.0, 0.5, 1.5, 0.2, 0.6, 0.5, 0.5};
  for (int i = 1; i <= 2; ++i) {
    r.icpt(i, 1, codes[i - 1][0]);
    r.icpt(i, 2, codes[i - 1][1]);
    r.cslope(i, 1, codes[i - 1][2]);
    r.cslope(i, 2, codes[i - 1][3]);
  }
  for (int c = 1; c <= 8; ++c) r.par(c, vals[c - 1]);
  const auto want = cat(
      {{"", "  CATEGORY BOUNDARY DISCRIMINATION AND  CATEGORY INTERSECTION PARAMETERS",
        "    ITEM  NAMES     TYPE       B_1       B_2       a_1       S_1       S_2",
        "       1  ITEM1      NRM    -2.000    -2.000     1.000     0.500     1.000",
        "       2  ITEM2      NRM    -0.400         -     1.000     0.500     0.000"},
       kBlock1,
       {"", SUSPENDED, "", "  CATEGORY INTERCEPTS and CATEGORY SLOPES",
        "    ITEM  NAMES     TYPE       B_1       B_2       B_3       a_1       S_1       S_2       S_3",
        "       1  ITEM1      NRM    -1.333    -0.333     1.667     1.000    -0.667    -0.167     0.833",
        "       2  ITEM2      NRM    -0.267    -0.067     0.333     1.000    -0.333     0.167     0.167"},
       kBlock1,
       {"", SUSPENDED}});
  // The tables read the same whatever the HS switch, which has its former
  // value afterwards.
  for (int hs : {0, 1}) {
    irtsta.ISUPTH = hs;
    EXPECT_EQ(derived(r, {0, 0, 0, 0, 8}, 1), join(want)) << hs;
    EXPECT_EQ(irtsta.ISUPTH, hs);
  }
}
