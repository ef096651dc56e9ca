// Whole runs of the latent class analysis: the listing, the refusals, a long
// test, the class file and the conversion into a two-group estimation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

using namespace vt_e2e;

namespace {

// Cases from two latent classes: class 1 answers each item with probability
// hi, class 2 with lo.
std::string two_classes(int n, int items, double hi, double lo, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u;
  std::vector<std::string> rows;
  for (int c = 0; c < n; ++c) {
    const double p = u(gen) < 0.55 ? hi : lo;
    std::string r;
    for (int j = 0; j < items; ++j) r += u(gen) < p ? '1' : '0';
    rows.push_back(r);
  }
  return joined(rows);
}

std::string model(int items, int n, const std::string& extra, const std::string& tech = "") {
  return "/TITLE\nlatent classes\n/SPECIFICATION\nDATA='lc.dat';\nVARIABLES=" + std::to_string(items) +
         ";\nCASES=" + std::to_string(n) + ";\nFORMAT=(" + std::to_string(items) +
         "F1.0);\n/MODEL\nBINARY=ALL;\nESTIMATION=LA;\n" + extra + tech + "/END\n";
}

// The number after a label of the listing.
double value_after(const std::string& listing, const std::string& label) {
  const auto p = listing.find(label);
  if (p == NONE) return std::nan("");
  return std::stod(listing.substr(p + label.size(), 30));
}

// The lines of the posterior table (after its heading, up to the fit statistics).
std::vector<std::string> posterior_lines(const std::string& listing) {
  const auto a = listing.find("RESPONSE PATTERNS\n"), b = listing.find("   FIT STATISTICS");
  std::vector<std::string> out;
  if (a == NONE || b == NONE) return out;
  for (const auto& l : vt_test::lines_of(listing.substr(a + 18, b - a - 18)))
    if (!l.empty()) out.push_back(l);
  return out;
}

}  // namespace

TEST(LatentClassRun, ConversionRunsATwoGroupEstimationWithTheClasses) {
  const int N = 600, J = 8;
  ModelRun run;
  run.go("m.inp", model(J, N, "CLASS=2;\nLC=YES;\nPA=2P;\nPV=YES;\n"), "lc.dat", two_classes(N, J, 0.85, 0.2, 11));
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  ASSERT_TRUE(run.has("MAXIMUM LIKELIHOOD ESTIMATION OF A  2-CLASS LATENT CLASS MODEL")) << run.listing;

  // Fit lines: -2 L + 2 npar and -2 L + npar ln N, npar = 2 x 8 + 1.
  const double L = value_after(run.listing, "   Log-likelihood              ");
  EXPECT_EQ(value_after(run.listing, "   Number of estimated parameters  "), 17);
  EXPECT_NEAR(value_after(run.listing, "   AIC                              "), -2 * L + 34, 0.002);
  EXPECT_NEAR(value_after(run.listing, "   BIC                              "), -2 * L + 17 * std::log(600.0), 0.002);
  EXPECT_NEAR(value_after(run.listing, "   Schwar index                    "), -2 * L + 17 * std::log(600.0), 0.002);
  EXPECT_TRUE(run.has("   Pearson chi-square               "));

  // Class sizes from the posterior table and from the class file.
  int table[3] = {0, 0, 0};
  for (const auto& l : posterior_lines(run.listing)) {
    const auto t = tokens(l);
    ASSERT_EQ(t.size(), 4u + J) << l;
    table[std::stoi(t[3])] += std::stoi(t[0]);
  }
  EXPECT_EQ(table[1] + table[2], N);
  const std::string bytes = vt_test::slurp(run.dir.file("LCCLASS2KWF.TMP"));
  ASSERT_EQ(bytes.size(), 8u * N);
  int file[3] = {0, 0, 0};
  for (int c = 0; c < N; ++c) {
    double v;
    std::memcpy(&v, bytes.data() + 8 * c, 8);
    ASSERT_TRUE(v == 1.0 || v == 2.0) << v;
    ++file[static_cast<int>(v)];
  }
  EXPECT_EQ(file[1], table[1]);
  EXPECT_EQ(file[2], table[2]);
  EXPECT_GT(std::min(file[1], file[2]), 200);

  // The two-group estimation: one group per class, with the class's cases.
  const auto conv = run.at("   CONVERT LATENT CLASS INTO MULTIPLE GROUP MODEL");
  ASSERT_NE(conv, NONE);
  EXPECT_NE(run.listing.find("NUMBER OF GROUPS   2", conv), NONE);
  // The only IRT pattern count is that of the several-group model of the
  // classes, printed after the conversion.
  ASSERT_NE(run.at(" NUMBER OF FREE PARAMETERS"), NONE);
  EXPECT_GT(run.at(" NUMBER OF FREE PARAMETERS"), conv);
  EXPECT_NE(run.listing.find("-2 LOG LIKELIHOOD FUNCTION", conv), NONE);
  EXPECT_EQ(value_after(run.listing.substr(conv), "   GROUP  1: N="), file[1]);
  EXPECT_EQ(value_after(run.listing.substr(conv), "   GROUP  2: N="), file[2]);
  // The classes differ in ability: the second group's latent mean lies far
  // from the first group's 0 (cases assigned to groups at random would not).
  const auto g2 = run.listing.find("   GROUP  2: N=", conv);
  ASSERT_NE(g2, NONE);
  EXPECT_GT(std::fabs(value_after(run.listing.substr(g2), "   MEAN                 ")), 1.0);
  EXPECT_EQ(run.console_count("not available"), 0) << run.res.out;  // every stage of the run is built
}

// The number of classes is an input error of the MODEL section when it is
// missing or beyond what the analysis fits (status 2, naming CLASS=); too
// many iterations stop the analysis.
TEST(LatentClassRun, SettingsOutOfRangeStopTheRun) {
  struct Case {
    std::string extra, tech, message;
    int status;
  };
  const Case cases[] = {
      {"CLASS=11;\n", "", " *** ERROR *** CLASS=11 IS OUTSIDE THE 1 TO 10 CLASSES A LATENT CLASS ANALYSIS FITS.", 2},
      {"CLASS=0;\n", "",
       " *** ERROR *** ESTIMATION=LATENT NEEDS THE NUMBER OF CLASSES: GIVE CLASS=n; (1 TO 10) IN THE MODEL SECTION.", 2},
      {"", "", " *** ERROR *** ESTIMATION=LATENT NEEDS THE NUMBER OF CLASSES: GIVE CLASS=n; (1 TO 10) IN THE MODEL SECTION.",
       2},
      {"CLASS=2;\n", "/TECHNICAL\nIT=1001;\n", "   NUMBER OF ITERATIONS CANNOT EXCEED 1000.", 1},
      {"CLASS=2;\n", "/TECHNICAL\nIT=1000;\n", "   FIT STATISTICS", 0},
  };
  for (const auto& c : cases) {
    ModelRun run;
    run.go("m.inp", model(5, 100, c.extra, c.tech), "lc.dat", two_classes(100, 5, 0.8, 0.2, 3));
    EXPECT_EQ(run.res.status, c.status) << c.extra << c.tech;
    EXPECT_TRUE(run.has(c.message)) << c.extra << c.tech << run.listing;
    EXPECT_EQ(run.has("  ITEM FREQUENCIES "), c.status == 0) << c.extra << c.tech;
    EXPECT_FALSE(run.has("NUMBER OF CLASSES EXCEEDS")) << c.extra;
  }
}

TEST(LatentClassRun, PosteriorHeadingAndNonConvergence) {
  struct Case {
    int G;
    std::string heading;
  };
  for (const Case& c : {Case{1, "  FREQ  POSTERIOR PROP.CLASS   RESPONSE PATTERNS"},
                        Case{2, "  FREQ  POSTERIOR PROP.      CLASS   RESPONSE PATTERNS"},
                        Case{3, "  FREQ  POSTERIOR PROP.                 CLASS   RESPONSE PATTERNS"}}) {
    ModelRun run;
    run.go("m.inp", model(4, 200, "CLASS=" + std::to_string(c.G) + ";\n", "/TECHNICAL\nIT=1;\n"), "lc.dat",
           two_classes(200, 4, 0.8, 0.2, 5));
    ASSERT_EQ(run.res.status, 0);
    EXPECT_TRUE(run.has(c.heading + "\n")) << run.listing;
    // One class converges at once; more need more than one iteration.
    EXPECT_EQ(run.has("  ESTIMATION MAY NOT CONVERGED AT    1 ITERATIONS."), c.G > 1) << c.G;
    for (const auto& l : posterior_lines(run.listing)) EXPECT_EQ(tokens(l).size(), 2u + c.G + 4u) << l;
  }
}

TEST(LatentClassRun, LongTestHasAFiniteLikelihoodAndWrapsItsPatterns) {
  const int N = 200, J = 150;
  ModelRun run;
  run.go("m.inp", model(J, N, "CLASS=2;\n"), "lc.dat", two_classes(N, J, 0.7, 0.3, 8), 20000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const double L = value_after(run.listing, "   Log-likelihood              ");
  ASSERT_TRUE(std::isfinite(L)) << run.listing.substr(run.listing.find("FIT STAT"));
  EXPECT_LT(L, -0.5 * N * J * 0.5);
  // Each row: 60 responses on its first line, then 60 and 30 beneath them
  // (from column 37, after the frequency, 2 posteriors and the class).
  const auto lines = posterior_lines(run.listing);
  ASSERT_EQ(lines.size(), 3u * N);
  int n1 = 0;
  for (int r = 0; r < N; ++r) {
    EXPECT_EQ(tokens(lines[3 * r]).size(), 4u + 60u);
    // The continued responses stand in the columns of the first line's.
    EXPECT_EQ(lines[3 * r + 1].find_first_not_of(' '), lines[3 * r].find_first_not_of(' ', 36));
    EXPECT_EQ(tokens(lines[3 * r + 1]).size(), 60u);
    EXPECT_EQ(tokens(lines[3 * r + 2]).size(), 30u);
    n1 += tokens(lines[3 * r])[3] == "1";
  }
  // Two sensible classes of about 55% and 45%.
  EXPECT_GT(n1, 60);
  EXPECT_LT(n1, 140);
}

TEST(LatentClassRun, ClassFileOnlyOnRequestAndContinuousItemsAreNotConverted) {
  ModelRun run;
  const std::string old = "an older class file";
  vt_test::spit(run.dir.file("LCCLASS2KWF.TMP"), old);
  std::string data;
  std::mt19937_64 gen(2);
  std::normal_distribution<double> z;
  for (int c = 0; c < 120; ++c) {
    const bool g = c % 2 == 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d%d%8.3f\n", g ? 1 : 0, g ? 1 : c % 3 == 0, (g ? 3.0 : 0.0) + z(gen));
    data += buf;
  }
  run.go("m.inp",
         "/TITLE\nmixed\n/SPECIFICATION\nDATA='lc.dat';\nVARIABLES=3;\nCASES=120;\nFORMAT=(2F1.0,F8.3);\n"
         "/MODEL\nBINARY=ITEM1-ITEM2;\nCONTINUOUS=ITEM3;\nESTIMATION=LA;\nCLASS=2;\nLC=YES;\n/END\n",
         "lc.dat", data);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_TRUE(run.has("   ESTIMATED MEANS FOR CONTINUOUS ITEMS"));
  EXPECT_TRUE(run.has("   LATENT CLASS ANALYSIS CONTAINS CONTINUOUS ITEMS.  CANNOT CONVERT TO MULTISAMPLE MODEL"));
  EXPECT_FALSE(run.has("   GROUP  2: N="));
  // 2 x 2 probabilities + 1 proportion + 2 means + 1 variance.
  EXPECT_EQ(value_after(run.listing, "   Number of estimated parameters  "), 8);
  EXPECT_EQ(vt_test::slurp(run.dir.file("LCCLASS2KWF.TMP")), old);
}

namespace {

// Four binary items have 16 response patterns, so at most 15 free figures; a
// model of G classes has 4G item probabilities and G - 1 class sizes. Once it
// has more, the df would be negative: the listing says so instead of printing
// a negative df.
TEST(LatentClassRun, NoNegativeDegreesOfFreedom) {
  for (int G : {2, 3, 4}) {
    ModelRun run;
    run.go("m.inp", model(4, 400, "CLASS=" + std::to_string(G) + ";\n"), "lc.dat", two_classes(400, 4, 0.8, 0.2, 9));
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    // The class model's count (G - 1 proportions, G x 4 probabilities) is the
    // listing's only one: no IRT pattern matrix counts a model the run does not fit.
    EXPECT_EQ(value_after(run.listing, "   Number of estimated parameters  "), 4 * G + G - 1) << G;
    EXPECT_EQ(free_parameters(run.listing), -1) << run.listing;
    EXPECT_FALSE(run.has("THE 2P MODEL IS USED")) << G;
    const int df = 15 - (4 * G + G - 1);
    if (df >= 0) {
      EXPECT_EQ(value_after(run.listing, "   Degrees of freedom          "), df) << G;
      EXPECT_FALSE(run.has("NOT IDENTIFIED")) << G;
    } else {
      EXPECT_TRUE(run.has("   Degrees of freedom                NONE\n")) << run.listing;
      EXPECT_TRUE(run.has(" *** NOTE *** THE MODEL HAS " + std::to_string(-df) +
                          " PARAMETER(S) MORE THAN THE RESPONSE PATTERNS CAN DETERMINE"))
          << run.listing;
    }
  }
}

}  // namespace
