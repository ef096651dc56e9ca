// Figures that integrate over the trait read the distribution the model
// estimated, not a standard normal:
//  - under a Ramsay-curve density, the pair tables of the local dependency
//    index (LD=CH) and the summed-score item fit (T:S-X^2, T:S-G^2) equal R's
//    from the printed items and the estimated density on the estimation's
//    grid (tests/fixtures/ramsay_ld/ramsay_ld_ref.R);
//  - in a two-level model with a level-1 covariate, the pair tables equal R's
//    sums over the cases of each case's own trait normal, the school's effect
//    integrated out (tests/fixtures/twolevel/ld_pairs_ref.R);
//  - a person's RELIABILITY reads the variance of the person's own group,
//    I V / (I V + 1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace vt_e2e;

// The X^2 and G^2 rows of the listing's local dependency index: value(i, j)
// of the pair of items i > j, X^2 at [0], G^2 at [1].
struct LdTable {
  std::vector<std::vector<double>> x2, g2;  // row i - 1, column j - 1
};

LdTable ld_table(const std::string& listing, int NI) {
  LdTable t;
  const auto from = listing.find("LOCAL DEPENDENCY INDEX");
  if (from == NONE) return t;
  const auto lines = vt_test::lines_of(listing.substr(from));
  for (const auto& l : lines) {
    auto tk = tokens(l);
    if (tk.empty()) continue;
    const bool x2 = tk.size() >= 2 && tk[1] == "X^2", g2 = tk[0] == "G^2";
    if (!x2 && !g2) {
      if (t.g2.size() == static_cast<std::size_t>(NI)) break;
      continue;
    }
    std::vector<double> v;
    for (std::size_t k = x2 ? 2 : 1; k < tk.size() && tk[k] != "--"; ++k) v.push_back(std::stod(tk[k]));
    (x2 ? t.x2 : t.g2).push_back(v);
  }
  return t;
}

struct PairRef {
  int i, j;
  double x2, g2;
};

void expect_pairs(const LdTable& t, const std::vector<PairRef>& ref, double tol) {
  for (const PairRef& r : ref) {
    ASSERT_LT(static_cast<std::size_t>(r.i - 1), t.x2.size());
    ASSERT_LT(static_cast<std::size_t>(r.j - 1), t.x2[r.i - 1].size());
    EXPECT_NEAR(t.x2[r.i - 1][r.j - 1], r.x2, tol) << "X^2 of pair " << r.i << "," << r.j;
    EXPECT_NEAR(t.g2[r.i - 1][r.j - 1], r.g2, tol) << "G^2 of pair " << r.i << "," << r.j;
  }
}

TEST(TraitPriorFigures, RamsayPairTablesAndSummedScoreFitUseTheEstimatedDensity) {
  const std::string model =
      "/TITLE\nRamsay curve pair tables\n/SPECIFICATION\nDATA='r.dat';\nVARIABLES=10;\nCASES=2000;\n"
      "FORMAT=(10F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nBS=3;\nKN=3;\nESTIMATION=MML;\nTRAIT=EAP;\n"
      "/TECHNICAL\nITERATIONS=1000;\nLD=CH;\n/END\n";
  ModelRun run;
  run.go("r.inp", model, "r.dat", vt_test::slurp(vt_test::source_path("tests/fixtures/ramsay_ld/bimodal.dat")),
         100000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
  ASSERT_TRUE(run.has("-2 LOG LIKELIHOOD FUNCTION      21063.176")) << run.listing;
  // R under the estimated density. Under a standard normal on the printed
  // scale the same items give X^2 of 17.46 (pair 6,4), 17.24 (7,6), 18.70
  // (9,4) and 18.99 (9,7).
  const std::vector<PairRef> ref = {
      {2, 1, 0.0593, 0.0593}, {3, 1, 2.3007, 2.3000},  {3, 2, 0.2853, 0.2854},  {4, 1, 0.4923, 0.4917},
      {4, 2, 0.0021, 0.0021}, {4, 3, 2.9782, 2.9651},  {5, 1, 0.1320, 0.1322},  {5, 2, 1.0712, 1.0769},
      {5, 3, 0.0926, 0.0927}, {5, 4, 0.8018, 0.7989},  {6, 1, 0.9488, 0.9592},  {6, 2, 0.0671, 0.0669},
      {6, 3, 0.7514, 0.7455}, {6, 4, 4.6053, 4.6788},  {6, 5, 0.0142, 0.0142},  {7, 1, 0.0939, 0.0934},
      {7, 2, 0.0674, 0.0672}, {7, 3, 0.4526, 0.4487},  {7, 4, 0.0209, 0.0209},  {7, 5, 0.3595, 0.3578},
      {7, 6, 0.3147, 0.3159}, {8, 1, 0.6534, 0.6410},  {8, 2, 0.3626, 0.3575},  {8, 3, 1.2158, 1.2472},
      {8, 4, 0.0157, 0.0156}, {8, 5, 0.2014, 0.2027},  {8, 6, 0.0068, 0.0068},  {8, 7, 0.0127, 0.0127},
      {9, 1, 0.3415, 0.3349}, {9, 2, 0.0008, 0.0008},  {9, 3, 0.0004, 0.0004},  {9, 4, 0.6893, 0.7040},
      {9, 5, 0.0002, 0.0002}, {9, 6, 0.5135, 0.5072},  {9, 7, 0.0506, 0.0507},  {9, 8, 0.3479, 0.3463},
      {10, 1, 0.4822, 0.4976}, {10, 2, 0.0141, 0.0142}, {10, 3, 1.6881, 1.7878}, {10, 4, 0.5560, 0.5436},
      {10, 5, 0.5534, 0.5423}, {10, 6, 0.1175, 0.1166}, {10, 7, 0.1357, 0.1364}, {10, 8, 0.3113, 0.3130},
      {10, 9, 0.0756, 0.0757}};
  const LdTable t = ld_table(run.listing, 10);
  ASSERT_EQ(t.x2.size(), 10u) << run.listing;
  expect_pairs(t, ref, 0.006);

  // S-X^2 and S-G^2 of each item; the densities re-sampled on the grid's own
  // nodes gave 2.23 and 12.57 for items 1 and 9.
  const double sx2[10] = {2.0497, 10.5124, 3.8879, 3.6841, 2.8645, 6.1132, 3.4189, 3.4525, 11.3621, 7.3211};
  const double sg2[10] = {2.0873, 10.5089, 3.8803, 3.6476, 2.7449, 6.2147, 3.3392, 4.6645, 10.1675, 9.4724};
  const auto at = run.at("T:S-X^2  S-DF   P-VALUE   T:S-G^2");
  ASSERT_NE(at, NONE) << run.listing;
  const auto lines = vt_test::lines_of(run.listing.substr(at));
  for (int j = 1; j <= 10; ++j) {
    const auto tk = tokens(lines[static_cast<std::size_t>(j)]);
    ASSERT_GE(tk.size(), 4u) << lines[static_cast<std::size_t>(j)];
    EXPECT_NEAR(std::stod(tk[tk.size() - 4]), sx2[j - 1], 0.006) << "item " << j;
    EXPECT_NEAR(std::stod(tk.back()), sg2[j - 1], 0.006) << "item " << j;
  }
}

TEST(TraitPriorFigures, TwoLevelPairTablesIntegrateEachCasesTrait) {
  std::string data;
  for (const auto& l : vt_test::lines_of(vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/slope.dat")))) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%9.3f", double(std::stoi(l.substr(8, 3))));
    data += l + buf + "\n";
  }
  const std::string model =
      "/TITLE\npair tables of a two-level model\n/SPECIFICATION\nDATA='tl.dat';\nVARIABLES=11;\nCASES=600;\n"
      "FORMAT=(8F1.0,F3.0,F4.0,F9.3);\nGR=ITEM10;\n/MODEL\nBINARY=ITEM1-ITEM8;\nPA=RA;\nTH=B0+B1*ITEM11;\n"
      "B0=G00+U0;\nB1=G10;\nESTIMATION=MML;\n/TECHNICAL\nLD=CH;\n/END\n";
  ModelRun run;
  run.go("tl.inp", model, "tl.dat", data, 4000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
  // R: each case's trait normal with mean G10 x and variance 1 + U0. Under a
  // standard normal the same items give X^2 of 3.60 (pair 2,1), 5.32 (5,1)
  // and 8.05 (8,5).
  const std::vector<PairRef> ref = {
      {2, 1, 0.1554, 0.1556}, {3, 1, 1.9927, 1.9765}, {3, 2, 2.1785, 2.1604}, {4, 1, 1.5464, 1.5345},
      {4, 2, 0.1212, 0.1214}, {4, 3, 0.7353, 0.7315}, {5, 1, 0.8158, 0.8213}, {5, 2, 0.6295, 0.6327},
      {5, 3, 0.0354, 0.0354}, {5, 4, 0.6934, 0.6969}, {6, 1, 0.0658, 0.0657}, {6, 2, 0.0586, 0.0585},
      {6, 3, 0.1703, 0.1698}, {6, 4, 2.6046, 2.5793}, {6, 5, 0.0195, 0.0195}, {7, 1, 0.0037, 0.0037},
      {7, 2, 0.7942, 0.8006}, {7, 3, 0.7850, 0.7905}, {7, 4, 0.0157, 0.0157}, {7, 5, 0.0757, 0.0758},
      {7, 6, 2.2505, 2.2310}, {8, 1, 0.2711, 0.2697}, {8, 2, 1.5399, 1.5217}, {8, 3, 1.4679, 1.4533},
      {8, 4, 0.0284, 0.0284}, {8, 5, 2.4412, 2.4747}, {8, 6, 0.1144, 0.1142}, {8, 7, 0.2445, 0.2441}};
  const LdTable t = ld_table(run.listing, 8);
  ASSERT_EQ(t.x2.size(), 8u) << run.listing;
  // The program integrates over the cases' mixture on its 15 nodes, R over
  // each case exactly; the estimates R takes are printed to 5 decimals.
  expect_pairs(t, ref, 0.011);
}

TEST(TraitPriorFigures, ReliabilityReadsTheGroupsVariance) {
  // Two groups with equal items; group 2's mean and s.d. are estimated. An ML
  // score's s.e. is 1 / sqrt(I), so its reliability is V / (V + s.e.^2).
  std::string model = vt_test::slurp(vt_test::source_path("examples/twogroup.inp"));
  model.replace(model.find("ESTIMATION=MML;"), 15, "ESTIMATION=MML;\nTRAIT=ML;\nPV=YES;");
  ModelRun run;
  run.go("t.inp", model, "twogroup.dat", vt_test::slurp(vt_test::source_path("examples/twogroup.dat")), 100000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
  // The second "STANDARD DEVIATION" line is group 2's.
  const auto first = run.at("   STANDARD DEVIATION");
  ASSERT_NE(first, NONE) << run.listing;
  const auto second = run.listing.find("   STANDARD DEVIATION", first + 1);
  ASSERT_NE(second, NONE) << run.listing;
  const double sd2 = std::stod(tokens(run.listing.substr(second, 60))[2]);
  EXPECT_GT(std::abs(sd2 - 1.0), 0.03) << "group 2's s.d. should differ from 1 for the check to bite";
  const auto sc = score_file(run);
  ASSERT_EQ(sc.size(), 1200u);
  int checked = 0;
  for (std::size_t c = 0; c < sc.size(); ++c) {
    const double se = sc[c][3], rel = sc[c][4];
    if (!(se > 0.0 && se < 2.0)) continue;  // the bounded scores of all-right or all-wrong cases
    const double V = c < 600 ? 1.0 : sd2 * sd2;
    EXPECT_NEAR(rel, V / (V + se * se), 5e-4) << "case " << c + 1;
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
