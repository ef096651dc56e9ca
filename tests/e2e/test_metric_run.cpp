// The normal metric (PA=..,NO): every logit of the response functions is
// multiplied by 1.7, so a model whose slopes and intercepts are all free is the
// logistic model again with every slope and intercept divided by 1.7. The same
// data fitted on both metrics must give the same -2 log L, estimates in the
// ratio 1.7, the same loadings and the same person scores; a Rasch model (slope
// fixed at 1) on the normal metric is the logistic Rasch model with slope 1.7,
// whose maximum R gives (tests/fixtures/rasch_metric_variance.R).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;

constexpr double K17 = 1.7000000476837158;

struct Data {
  const char* name;     // data file in examples/
  int items;
  int cases;
  const char* type;     // the type statement
  std::size_t slopes;   // where the slope column is in a table row
};

std::string model(const Data& d, const std::string& pa, const std::string& trait) {
  const std::string n = std::to_string(d.items);
  return "/TITLE\nmetric\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=" + n + ";\nCASES=" + std::to_string(d.cases) +
         ";\nFORMAT=(" + n + "F1.0);\n/MODEL\n" + d.type + "\nPA=" + pa + ";\nESTIMATION=MML;\nTR=" + trait +
         ";\nTO=YES;\n/END\n";
}

struct Fit : ModelRun {
  Fit(const Data& d, const std::string& pa, const std::string& trait) {
    go("m.inp", model(d, pa, trait), "d.dat", vt_test::slurp(vt_test::source_path(std::string("examples/") + d.name)));
  }
};

class NormalMetric : public ::testing::TestWithParam<std::tuple<Data, const char*>> {};

TEST_P(NormalMetric, IsTheLogisticFitRescaled) {
  const auto& [d, trait] = GetParam();
  const Fit lo(d, "2P", trait), no(d, "2P,NO", trait);
  ASSERT_EQ(lo.res.status, 0) << lo.res.err;
  ASSERT_EQ(no.res.status, 0) << no.res.err;
  EXPECT_TRUE(no.has("(NORMAL OGIVE MODEL)"));
  EXPECT_TRUE(no.has("NORMAL OGIVE METRIC"));
  EXPECT_TRUE(lo.has("LOGISTIC METRIC"));
  EXPECT_NEAR(printed_m2ll(lo.listing), printed_m2ll(no.listing), 0.002);

  const auto rl = table_rows(lo.listing), rn = table_rows(no.listing);
  ASSERT_EQ(rl.size(), rn.size());
  ASSERT_GE(rl.size(), static_cast<std::size_t>(d.items));
  for (std::size_t i = 0; i < static_cast<std::size_t>(d.items); ++i) {
    ASSERT_EQ(rl[i].size(), rn[i].size());
    // Intercepts and the slope in the ratio 1.7 (three printed decimals each).
    for (std::size_t k = 0; k <= d.slopes; ++k)
      EXPECT_NEAR(rl[i][k], K17 * rn[i][k], 0.004 + 0.002 * std::fabs(rl[i][k])) << "item " << i + 1 << " col " << k;
    // The loading is the same model's on both metrics.
    EXPECT_NEAR(rl[i][d.slopes + 1], rn[i][d.slopes + 1], 0.002) << "item " << i + 1;
  }

  // Person scores: estimate and standard error of every case alike. (The
  // method's name is centred over the table.)
  auto persons = [&](const std::string& listing) {
    std::vector<std::vector<double>> rows;
    for (std::size_t n = 50; n < 60 && rows.empty(); ++n) rows = person_rows(listing, std::string(n, ' ') + trait, 10);
    return rows;
  };
  const auto pl = persons(lo.listing), pn = persons(no.listing);
  ASSERT_EQ(pl.size(), static_cast<std::size_t>(d.cases));
  ASSERT_EQ(pn.size(), pl.size());
  for (std::size_t c = 0; c < pl.size(); ++c) {
    EXPECT_NEAR(pl[c][5], pn[c][5], 0.003) << "case " << c + 1;  // trait estimate
    EXPECT_NEAR(pl[c][6], pn[c][6], 0.003) << "case " << c + 1;  // its standard error
  }
}

const Data kBinary{"demo.dat", 10, 500, "BINARY=ALL;", 1};
const Data kGraded{"graded.dat", 8, 1000, "GRADED=ALL;", 3};

INSTANTIATE_TEST_SUITE_P(Kinds, NormalMetric,
                         ::testing::Values(std::make_tuple(kBinary, "EAP"), std::make_tuple(kBinary, "ML"),
                                           std::make_tuple(kBinary, "MAP"), std::make_tuple(kGraded, "EAP")));

// A Rasch model's slope is fixed at 1, so on the normal metric its logits are
// 1.7 (theta - b): a model of its own, whose maximum R gives on the same grid.
TEST(NormalMetricRasch, IsTheRaschModelOfSlopeOnePointSeven) {
  const Fit no(kBinary, "RA,NO", "EAP");
  ASSERT_EQ(no.res.status, 0) << no.res.err;
  EXPECT_NEAR(printed_m2ll(no.listing), 6047.080, 0.002);  // R: 6047.0800
  const auto r = table_rows(no.listing);
  ASSERT_FALSE(r.empty());
  EXPECT_NEAR(r[0][0], 0.8736, 0.002);  // R: the intercept of item 1, -b = 0.87360
}

}  // namespace
