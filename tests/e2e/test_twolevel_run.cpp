// A whole two-level run: cases in ten clusters, the case-by-case pattern file,
// the cluster listing and the estimates of the two-level lines.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

TEST(TwoLevelRun, ClusterListingAndEstimates) {
  vt_test::TempDir dir;
  // theta = u(cluster) + e; eight binary items; clusters 10..100 of 20, 21, 22 cases.
  std::mt19937_64 gen(9u);
  auto unif = [&] { return (static_cast<double>(gen() >> 11) + 0.5) / 9007199254740992.0; };
  auto norm = [&] { return std::sqrt(-2.0 * std::log(unif())) * std::cos(6.283185307179586 * unif()); };
  std::ostringstream data;
  int n = 0;
  for (int k = 0; k < 10; ++k) {
    const double u = std::sqrt(0.5) * norm();
    for (int c = 0; c < 20 + k % 3; ++c, ++n) {
      const double th = u + norm();
      for (int i = 0; i < 8; ++i) data << (unif() < 1.0 / (1.0 + std::exp(-(th + 0.7 - 0.14 * i))) ? '1' : '0');
      char tail[8];
      std::snprintf(tail, sizeof tail, "%3d\n", 10 * (k + 1));
      data << tail;
    }
  }
  vt_test::spit(dir.file("ml.dat"), data.str());
  vt_test::spit(dir.file("ml.inp"), "/TITLE\nTwo-level intercept model\n/SPECIFICATION\nDATA='ml.dat';\n"
                                    "VARIABLES=9;\nCASES=" + std::to_string(n) +
                                        ";\nFORMAT=(8F1.0,F3.0);\nGR=ITEM9;\n/MODEL\nGR=ITEM1-ITEM8;\n"
                                        "BINARY=ITEM1-ITEM8;\nPA=2P;\nTH=B0;\nB0=G00+U0;\nESTIMATION=MML;\n/END\n");
  const auto res = vt_test::run_veltrum({"IN=ml.inp", "OUT=ml.out", "LEN=2000000"}, dir.path());
  EXPECT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.out.find("not available"), std::string::npos) << res.out;
  const std::string lst = vt_test::slurp(dir.file("ml.out"));
  const auto lines = vt_test::lines_of(lst);
  auto after = [&](const std::string& head) {
    for (std::size_t k = 0; k + 1 < lines.size(); ++k)
      if (lines[k] == head) return lines[k + 1];
    return std::string("(missing)");
  };
  EXPECT_EQ(after("  MULTI-LEVEL CLUSTER CODES"), "    10    20    30    40    50    60    70    80    90   100") << lst;
  EXPECT_EQ(after("  SAMPLES IN EACH GROUP"), "    20    21    22    20    21    22    20    21    22    20") << lst;
  EXPECT_NE(lst.find("    NUMBER OF PATTERNS :       " + std::to_string(n)), std::string::npos) << lst;
  // The random-effect line carries an estimate.
  const auto at = lst.find("   MULTILEVEL MODEL ESTIMATIONS");
  ASSERT_NE(at, std::string::npos) << lst;
  std::istringstream est(lst.substr(at));
  std::string line, u0;
  while (std::getline(est, line))
    if (line.rfind("           U0", 0) == 0) u0 = line;
  std::istringstream u0s(u0);
  std::string label;
  double value = -1.0;
  u0s >> label >> value;
  EXPECT_GT(value, 0.0) << u0;
  EXPECT_LT(value, 2.0) << u0;
}

}  // namespace
