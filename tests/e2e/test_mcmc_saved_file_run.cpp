// The saved parameter file of an MCMC run holds the model of its listing (the
// logistic metric: a normal-ogive slope a as 1.7 a, a Rasch item's slope as
// 1.7): its rows are the listing's (after Monte-Carlo EM, whose table is on
// the normal-ogive metric, 1.7 times them), the -2 log L of its header is that of its
// rows (recomputed here on the default grid), and PF= scoring with it gives
// the EAPs of the listing's model (computed here from the rows). A scoring run
// that holds a slope at another value than the file's is an input error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::Grid;
using vt_e2e::ModelRun;
using vt_e2e::tokens;

// Binary items P = c + (1 - c) / (1 + exp(-(a't - d))) of D dimensions, the
// rows of the file; the traits independent standard normal.
struct Rows {
  int D = 1;
  std::vector<double> d, c;
  std::vector<std::vector<double>> a;
  double p(std::size_t j, const double* t) const {
    double z = -d[j];
    for (int k = 0; k < D; ++k) z += a[j][static_cast<std::size_t>(k)] * t[k];
    return std::max(c[j] + (1.0 - c[j]) / (1.0 + std::exp(-z)), 0.001);
  }
  // Posterior weights of a pattern on the default grid (15 points a
  // dimension, first dimension fastest) and the first dimension's node.
  std::vector<double> post(const std::string& pat, std::vector<double>* t1 = nullptr) const {
    static const Grid g;
    const std::size_t Q = g.x.size();
    std::size_t n = 1;
    for (int k = 0; k < D; ++k) n *= Q;
    std::vector<double> f(n);
    if (t1) t1->assign(n, 0.0);
    std::vector<double> t(static_cast<std::size_t>(D));
    for (std::size_t i = 0; i < n; ++i) {
      f[i] = 1.0;
      for (std::size_t k = 0, r = i; k < static_cast<std::size_t>(D); ++k, r /= Q) {
        t[k] = g.x[r % Q];
        f[i] *= g.w[r % Q];
      }
      if (t1) (*t1)[i] = t[0];
      for (std::size_t j = 0; j < d.size(); ++j) {
        const double q = p(j, t.data());
        f[i] *= std::max(pat[j] == '1' ? q : 1.0 - q, 0.001);
      }
    }
    return f;
  }
};

// The rows of the listing's first item table (on its metric): the
// numbers after the type, the posterior s.d. rows left out.
std::vector<std::vector<double>> listed_rows(const std::string& listing) {
  std::vector<std::vector<double>> rows;
  const auto at = listing.find(" METRIC---");
  if (at == std::string::npos) return rows;
  for (const auto& line : vt_test::lines_of(listing.substr(at))) {
    const auto t = tokens(line);
    if (!t.empty() && t[0] == "s.e.") continue;
    if (t.size() >= 4 && vt_e2e::all_digits(t[0])) {
      std::vector<double> v;
      for (std::size_t k = 3; k < t.size(); ++k) v.push_back(t[k] == "-" ? 0.0 : std::stod(t[k]));
      rows.push_back(v);
    } else if (!rows.empty()) {
      break;
    }
  }
  return rows;
}

std::string run_model(const std::string& family, const std::string& est, const std::string& extra) {
  return "/TITLE\nmcmc file\n/SPECIFICATION\nDATA='ogive.dat';\nVARIABLES=6;\nCASES=600;\nFORMAT=(6F1.0);\n"
         "/MODEL\nBINARY=ALL;\nPA=" + family + "ESTIMATION=" + est + ";\n" + extra + "/END\n";
}

TEST(McmcSavedFile, TheFileHoldsTheListingsModel) {
  const std::string data = vt_test::slurp(vt_test::source_path("examples/ogive.dat"));
  std::vector<std::string> pats = vt_test::lines_of(data);
  pats.resize(600);
  const struct {
    const char* name;
    std::string model;   // PA= and the loadings
    const char* scorer;  // the family of the scoring run, whose slopes the file sets; none: not scored
    int D;
    bool guess;
    const char* method = "MCMC";
    double metric = 1.0;  // the file's values over the listing's: Monte-Carlo EM lists the normal ogive
  } cases[] = {
      {"Rasch", "RASCH;\n", "1P", 1, false},
      {"1PL", "1P;\n", "1P", 1, false},
      {"2PL", "2P;\n", "2P", 1, false},
      {"3PL", "3P;\n", "3P", 1, true},
      {"bifactor", "2P;\nITEM1-ITEM6 ON F1;\nITEM1-ITEM3 ON F2;\nITEM4-ITEM6 ON F3;\n", nullptr, 3, false},
      {"2PL by Monte-Carlo EM", "2P;\n", "2P", 1, false, "MCEM", 1.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun saving;
    saving.go("m.inp",
              run_model(c.model, c.method, "BURNIN=100;\nSEED=4711;\n/SAVE\nFILE='mc.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n"),
              "ogive.dat", data, 3000000);
    ASSERT_EQ(saving.res.status, 0) << saving.listing;
    const auto listed = listed_rows(saving.listing);  // [c] B a_1..a_D f_1..f_D ('-' for a fixed 0)
    ASSERT_EQ(listed.size(), 6u) << saving.listing;
    const auto file = vt_test::lines_of(vt_test::slurp(saving.dir.file("mc.par")));
    ASSERT_GE(file.size(), 10u);
    Rows m;
    m.D = c.D;
    const std::size_t o = c.guess ? 1 : 0;
    for (int j = 0; j < 6; ++j) {
      const auto t = tokens(file[static_cast<std::size_t>(3 + j)]);
      ASSERT_EQ(t.size(), 3u + c.D + o) << file[static_cast<std::size_t>(3 + j)];
      m.d.push_back(std::stod(t[2]));
      m.a.emplace_back();
      for (int k = 0; k < c.D; ++k) m.a.back().push_back(std::stod(t[static_cast<std::size_t>(3 + k)]));
      m.c.push_back(c.guess ? std::stod(t.back()) : 0.0);
      // the listing's row: B = -d, the slopes, c (3 decimals)
      const auto& l = listed[static_cast<std::size_t>(j)];
      const double tol = 0.0006 * c.metric;
      EXPECT_NEAR(c.metric * l[o], -m.d.back(), tol) << "item " << j + 1;
      for (int k = 0; k < c.D; ++k)
        EXPECT_NEAR(c.metric * l[o + 1 + static_cast<std::size_t>(k)], m.a.back()[static_cast<std::size_t>(k)], tol)
            << "item " << j + 1;
      if (c.guess) {
        EXPECT_NEAR(l[0], m.c.back(), 0.0006) << "item " << j + 1;
      }
    }
    // -2 log L of the rows, that of the header and that of the listing
    double f = 0.0;
    for (const auto& pat : pats) {
      double L = 0.0;
      for (double w : m.post(pat)) L += w;
      f += std::log(L);
    }
    const double header = std::stod(tokens(file[1]).at(0));
    EXPECT_NEAR(-2.0 * f, header, 0.05);
    EXPECT_NEAR(vt_e2e::printed_m2ll(saving.listing), header, 0.0006);

    // PF= scoring: the EAPs of the listing's model
    if (c.scorer == nullptr) continue;
    ModelRun scoring;
    vt_test::spit(scoring.dir.file("mc.par"), vt_test::slurp(saving.dir.file("mc.par")));
    scoring.go("s.inp", run_model(std::string(c.scorer) + ";\n", "MML", "TRAIT=EAP;\nPF='mc.par';\n"), "ogive.dat", data, 3000000);
    ASSERT_EQ(scoring.res.status, 0) << scoring.listing;
    const auto theta = vt_test::lines_of(vt_test::slurp(scoring.dir.file("s_theta.dat")));
    ASSERT_EQ(theta.size(), 601u);
    double worst = 0.0;
    std::vector<double> t1;
    for (std::size_t i = 0; i < 600; ++i) {
      const auto w = m.post(pats[i], &t1);
      double L = 0.0, mean = 0.0;
      for (std::size_t k = 0; k < w.size(); ++k) L += w[k], mean += w[k] * t1[k];
      worst = std::max(worst, std::abs(std::stod(tokens(theta[i + 1]).at(2)) - mean / L));
    }
    EXPECT_LT(worst, 0.002);
  }
}

// A Rasch scoring run holds every slope at 1: the Rasch MCMC file's slopes of
// 1.7 cannot score it.
TEST(McmcSavedFile, AScoringRunWithAnotherFixedSlopeIsAnInputError) {
  const std::string data = vt_test::slurp(vt_test::source_path("examples/ogive.dat"));
  ModelRun saving;
  saving.go("m.inp", run_model("RASCH;\n", "MCMC", "BURNIN=20;\nSEED=4711;\n/SAVE\nFILE='mc.par';\nCONTENT=PA;\nTYPE=TEXT;\n"),
            "ogive.dat", data, 3000000);
  ASSERT_EQ(saving.res.status, 0) << saving.listing;
  ModelRun scoring;
  vt_test::spit(scoring.dir.file("mc.par"), vt_test::slurp(saving.dir.file("mc.par")));
  scoring.go("s.inp", run_model("RASCH;\n", "MML", "TRAIT=EAP;\nPF='mc.par';\n"), "ogive.dat", data, 3000000);
  EXPECT_EQ(scoring.res.status, 2) << scoring.listing;
  EXPECT_TRUE(scoring.has(" *** ERROR *** THE ITEM PARAMETER FILE ")) << scoring.listing;
  EXPECT_TRUE(scoring.has(" GIVES ITEM ITEM1 THE SLOPE 1.70000, THE MODEL HOLDS IT AT 1.00000\n")) << scoring.listing;
  EXPECT_FALSE(scoring.has("-2 LOG LIKELIHOOD FUNCTION"));
}

}  // namespace
