// Person scores of a whole two-level run (the example's random-intercept Rasch
// model): the trait summary is the score file's, RELIABILITY and the
// latent-distribution lines use the model's trait variance D1^2 + U0, the
// loadings that variance, and the EAP score of a case draws on its cluster.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The values of a listing line from its column `from` on.
std::vector<double> values_from(const std::string& line, std::size_t from) {
  std::istringstream in(line.substr(std::min(from, line.size())));
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

TEST(TwoLevelScoresRun, SummaryReliabilityAndTraitScale) {
  const std::string dat = vt_test::slurp(vt_test::source_path("examples/twolevel.dat"));
  const auto rows = vt_test::lines_of(dat);
  for (const char* method : {"EAP", "MAP", "ML"}) {
    SCOPED_TRACE(method);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("twolevel.dat"), dat);
    std::string inp = vt_test::slurp(vt_test::source_path("examples/twolevel.inp"));
    const std::string est = "ESTIMATION=MML;";
    inp.replace(inp.find(est), est.size(), est + "\nTRAIT=" + method + ";\nPV=YES;\nTO=YES;");
    vt_test::spit(dir.file("tl.inp"), inp);
    const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("tl.out"));
    const auto lines = vt_test::lines_of(lst);

    // The model's trait variance from the listing: U0 (D1 is fixed at 1 here).
    double u0 = NAN, sdline = NAN, meanline = NAN, loading = NAN;
    std::vector<double> summary;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string& l = lines[k];
      if (l.rfind("           U0", 0) == 0) u0 = values_from(l, 13).at(0);
      if (l.rfind("   STANDARD DEVIATION", 0) == 0) sdline = values_from(l, 21).at(0);
      if (l.rfind("   MEAN  ", 0) == 0) meanline = values_from(l, 9).at(0);
      // ITEM1's row: B_1, a_1, f_1.
      if (l.rfind("       1  ITEM1       RM", 0) == 0 && std::isnan(loading)) loading = values_from(l, 24).at(2);
      // The summary row: group, trait, mean, s.d., skewness, kurtosis.
      if (l.find("GROUP     TRAIT        MEAN") != std::string::npos) summary = values_from(lines.at(k + 1), 21);
    }
    ASSERT_FALSE(std::isnan(u0)) << lst;
    const double V = 1.0 + u0;
    EXPECT_NEAR(meanline, 0.0, 1e-4) << lst;
    EXPECT_NEAR(sdline, std::sqrt(V), 0.0005) << lst;
    const double as = std::sqrt(V) / 1.7;
    EXPECT_NEAR(loading, as / std::sqrt(1.0 + as * as), 0.0006) << lst;

    // The score file: five doubles a case, in the order of the person table.
    const std::string sf = vt_test::slurp(dir.file("SCORE2KWF.TMP"));
    ASSERT_EQ(sf.size(), rows.size() * 40) << "cases " << rows.size();
    const std::size_t n = sf.size() / 40;
    std::vector<double> th(n), se(n), rho(n);
    for (std::size_t c = 0; c < n; ++c) {
      double r[5];
      std::memcpy(r, sf.data() + 40 * c, sizeof r);
      th[c] = r[2];
      se[c] = r[3];
      rho[c] = r[4];
    }
    double m = 0, m2 = 0, m3 = 0, m4 = 0;
    for (double t : th) m += t / n;
    for (double t : th) {
      const double d = t - m;
      m2 += d * d / n;
      m3 += d * d * d / n;
      m4 += d * d * d * d / n;
    }
    ASSERT_EQ(summary.size(), 4u) << lst;
    EXPECT_NEAR(summary[0], m, 6e-5);
    EXPECT_NEAR(summary[1], std::sqrt(m2), 6e-5);
    EXPECT_NEAR(summary[2], m3 / std::pow(m2, 1.5), 6e-5);
    EXPECT_NEAR(summary[3], m4 / (m2 * m2) - 3.0, 6e-5);
    EXPECT_GT(summary[1], 0.5);

    // MAP: the s.e. is 1 / sqrt(I + 1 / V), so RELIABILITY = I V / (I V + 1)
    // equals 1 - s.e.^2 / V.
    if (std::string(method) == "MAP") {
      for (std::size_t c = 0; c < n; ++c) EXPECT_NEAR(rho[c], 1.0 - se[c] * se[c] / V, 2e-3 * V) << c;
    }

    // EAP: the same responses in different clusters score differently (the
    // cluster's other cases inform the score); ML and MAP do not look at the cluster.
    std::map<std::string, std::vector<double>> by_pattern;
    for (std::size_t c = 0; c < n; ++c) by_pattern[rows[c].substr(0, 8)].push_back(th[c]);
    double spread = 0.0;
    for (const auto& [pat, v] : by_pattern)
      for (double t : v) spread = std::max(spread, std::fabs(t - v.front()));
    if (std::string(method) == "EAP") {
      EXPECT_GT(spread, 0.2);
    } else {
      EXPECT_LT(spread, 1e-6);
    }
  }
}

}  // namespace
