// Whole runs: a FACTOR section on ordinal items simulated from one normal
// factor (the extraction recovers the loadings), and a two-dimensional MML run
// with a rotation, whose slopes go to the rotation as normal-ogive loadings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The rows of the table that follows the heading: item number and two values.
std::vector<std::vector<double>> table_after(const std::string& listing, const std::string& heading) {
  std::vector<std::vector<double>> rows;
  const auto at = listing.find(heading);
  // An absent heading gives an empty table, which the caller's size assertion turns into a
  // failure.
  if (at == std::string::npos) return rows;
  std::istringstream in(listing.substr(at));
  std::string line;
  std::getline(in, line);  // heading
  std::getline(in, line);  // FACTOR
  std::getline(in, line);  // factor numbers
  // The table ends at the first line of 14 characters or fewer, such as an empty one. The first 14
  // columns are cut off before parsing, so digits in the item number or label cannot be taken for
  // values.
  while (std::getline(in, line) && line.size() > 14) {
    std::istringstream f(line.substr(14));
    double a = 0.0, b = 0.0;
    f >> a >> b;
    rows.push_back({a, b});
  }
  return rows;
}

// Cases of six ordinal items (three categories) with loadings `load` on one
// standard normal factor, one digit per response.
std::string ordinal_data(const std::vector<double>& load, int n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> z;
  std::string text;
  for (int c = 0; c < n; ++c) {
    const double f = z(g);
    for (double l : load) {
      // The weight on the second draw keeps the variance of x at l*l + (1 - l*l) = 1, so the
      // loading is also the correlation with f. Two items then correlate by the product of their
      // loadings, 0.8 * 0.7 = 0.56 for the first two.
      const double x = l * f + std::sqrt(1 - l * l) * z(g);
      // Each threshold passed adds one to the digit: x = -1 gives '1', x = 0 gives '2' and x = 1
      // gives '3'.
      text += char('1' + (x > -0.4) + (x > 0.6));
    }
    text += '\n';
  }
  return text;
}

// The first column of the unrotated loadings after the subtitle.
std::vector<double> unrotated(const std::string& listing, const std::string& subtitle, int n) {
  std::vector<double> v;
  // The newline in the search text accepts the subtitle only where it ends its line, not as the
  // start of a longer one.
  const auto at = listing.find(subtitle + "\n");
  if (at == std::string::npos) return v;
  std::istringstream in(listing.substr(at));
  std::string line;
  // Stopping at n rows keeps item rows of later tables out of the result.
  while (std::getline(in, line) && int(v.size()) < n)
    if (line.size() > 14 && line.rfind("   ", 0) == 0 && line.find("ITEM") == 5) v.push_back(std::stod(line.substr(14, 8)));
  return v;
}

TEST(FactorRun, ExtractionRecoversLoadingsOfOrdinalItems) {
  const std::vector<double> load = {0.8, 0.7, 0.6, 0.75, 0.5, 0.65};
  const int N = 3000;
  struct Case {
    const char* method;
    const char* subtitle;
    double tol;
  } cases[] = {{"ML", " FOR MAXIMUM LIKELIHOOD", 0.05}, {"LS", " FOR LEAST SQUARES", 0.05}};
  for (const Case& c : cases) {
    vt_test::TempDir dir;
    // The seed is the same for both methods, so they analyse identical cases.
    vt_test::spit(dir.file("o.dat"), ordinal_data(load, N, 5));
    vt_test::spit(dir.file("o.inp"), "/TITLE\nordinal items\n/SPECIFICATION\nDATA='o.dat';\nVARIABLES=6;\nCASES=" +
                                         std::to_string(N) + ";\nFORMAT=(6F1.0);\n/FACTOR\nFACTORS=1;\nMETHOD=" +
                                         c.method + ";\n/END\n");
    const auto res = vt_test::run_veltrum({"IN=o.inp", "OUT=o.out", "LEN=2000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string listing = vt_test::slurp(dir.file("o.out"));
    const auto v = unrotated(listing, c.subtitle, 6);
    // The loop below indexes six values, so a short table has to stop the test here.
    ASSERT_EQ(v.size(), 6u) << listing;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(v[i], load[i], c.tol) << c.method << " item " << i + 1;
    EXPECT_NE(listing.find(" SQUARED MULTIPLE CORRELATIONS (SMC) OF"), std::string::npos);
    EXPECT_NE(listing.find("   EIGENVALUE     HISTOGRAM"), std::string::npos);
  }
}

TEST(FactorRun, SlopesOfAnMmlRunBecomeLoadings) {
  vt_test::TempDir dir;
  // The copy lets the run find the data under its bare name in the temporary directory.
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
  // This is 1.7 rounded to single precision and widened to double.
  const double D = 1.7000000476837158;
  for (std::size_t i = 0; i < 10; ++i) {
    // Dividing by D puts the slopes on the normal-ogive scale, and s is their sum of squares. A
    // loading is then (a / D) / sqrt(1 + s): slopes 1 and 0 give s = 0.346 and loadings 0.507 and
    // 0.
    const double s = (slopes[i][0] * slopes[i][0] + slopes[i][1] * slopes[i][1]) / (D * D);
    // Both sides come from rounded printed values, hence the wide tolerance.
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(loads[i][std::size_t(j)], slopes[i][std::size_t(j)] / (D * std::sqrt(1 + s)), 1.5e-3) << i;
  }
}

}  // namespace
