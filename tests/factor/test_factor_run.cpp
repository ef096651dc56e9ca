// A two-dimensional MML run with a rotation: the driver hands the estimated
// slopes to the rotation stage, which prints them and their normal-ogive
// loadings.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The rows of the table that follows the heading: item number and two values.
std::vector<std::vector<double>> table_after(const std::string& listing, const std::string& heading) {
  std::vector<std::vector<double>> rows;
  const auto at = listing.find(heading);
  if (at == std::string::npos) return rows;
  std::istringstream in(listing.substr(at));
  std::string line;
  std::getline(in, line);  // heading
  std::getline(in, line);  // FACTOR
  std::getline(in, line);  // factor numbers
  while (std::getline(in, line) && line.size() > 14) {
    std::istringstream f(line.substr(14));
    double a = 0.0, b = 0.0;
    f >> a >> b;
    rows.push_back({a, b});
  }
  return rows;
}

TEST(FactorRun, SlopesOfAnMmlRunBecomeLoadings) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("demo.dat"), vt_test::slurp(vt_test::source_path("examples/demo.dat")));
  vt_test::spit(dir.file("rot.inp"),
                "/TITLE\nTwo dimensions with a rotation of the slopes\n/SPECIFICATION\nDATA='demo.dat';\n"
                "VARIABLES=10;\nCASES=500;\nFORMAT=(10F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nFA=2;\n"
                "ROTATION=VARIMAX;\nESTIMATION=MML;\n/END\n");
  const auto res = vt_test::run_veltrum({"IN=rot.inp", "OUT=rot.out", "LEN=2000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string listing = vt_test::slurp(dir.file("rot.out"));
  const auto slopes = table_after(listing, " ITEM DISCRIMINATION PARAMETERS");
  const auto loads = table_after(listing, " UNROTATED FACTOR LOADINGS");
  ASSERT_EQ(slopes.size(), 10u) << listing;
  ASSERT_EQ(loads.size(), 10u);
  const double D = 1.7000000476837158;
  for (std::size_t i = 0; i < 10; ++i) {
    const double s = (slopes[i][0] * slopes[i][0] + slopes[i][1] * slopes[i][1]) / (D * D);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(loads[i][std::size_t(j)], slopes[i][std::size_t(j)] / (D * std::sqrt(1 + s)), 1.5e-3) << i;
  }
}

}  // namespace
