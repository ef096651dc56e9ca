// Whole runs with covariates scored case by case: each case's EAP, ML and MAP
// score, its s.e., its expected score and its person mean squares are those
// of its own covariate value, as R computes them from the estimates the
// listing prints at DIGITS=6 (tests/fixtures/covariate_scores/run_ref.R,
// whose -2 log L at those estimates is the listing's). The cases come in
// pairs of equal answers and other covariate values; a group covariate's
// levels move the scores of equal answers too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace vt_e2e;

std::string fixture(const std::string& name) {
  return vt_test::slurp(vt_test::source_path("tests/fixtures/covariate_scores/" + name));
}

struct Data {
  const char* name;
  int nvar;
  const char* format;
  const char* statements;
};
const Data DATA[] = {
    {"sc", 7, "6F1.0,F6.2", "BINARY=ITEM1-ITEM6;\nPA=2P;\nSC=ITEM7;\n"},
    {"ic", 6, "5F1.0,F2.0", "GRADED=ITEM1-ITEM5;\nIC=ITEM6;\n"},
    {"gc", 7, "6F1.0,F2.0", "BINARY=ITEM1-ITEM6;\nPA=2P;\nGC=ITEM7;\n"},
};

void run_scores(ModelRun& run, const Data& d, const std::string& trait, const std::string& more = "",
                const std::string& technical = "") {
  const std::string model = "/TITLE\ncovariate scores\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=" +
                            std::to_string(d.nvar) + ";\nCASES=300;\nFORMAT=(" + d.format + ");\n/MODEL\n" +
                            d.statements + more + "ESTIMATION=MML;\nTRAIT=" + trait +
                            ";\nPV=YES;\n/TECHNICAL\nDIGITS=6;\n" + technical + "/END\n";
  run.go("m.inp", model, "d.dat", fixture(std::string(d.name) + ".dat"), 4000000);
}

struct Ref {
  const char* data;
  int c;
  double eap, eap_se, ml, ml_se, map, map_se, exp_score, infit, outfit;
};
// run_ref.R's output: pairs of cases with the same answers.
const Ref REF[] = {
    {"sc", 2, 1.448803, 0.607105, 4.000000, 5.706538, 1.309815, 0.578273, 5.371319, 0.160291, 0.122185},
    {"sc", 7, 1.444674, 0.605191, 4.000000, 5.916362, 1.303602, 0.575701, 5.388847, 0.155352, 0.118238},
    {"sc", 3, -0.574300, 0.751471, -1.299800, 1.444065, -0.508395, 0.738826, 2.077048, 1.229052, 1.091684},
    {"sc", 13, -0.510080, 0.645340, -0.757992, 0.905685, -0.439070, 0.627386, 1.925340, 1.272661, 1.132546},
    {"sc", 4, 0.137603, 0.472127, 0.188600, 0.496709, 0.151193, 0.445920, 2.933804, 1.043098, 1.086319},
    {"sc", 229, 0.157375, 0.558022, 0.243070, 0.622185, 0.174997, 0.530304, 2.900182, 1.041096, 1.089697},
    {"ic", 1, -1.440767, 0.708131, -4.000000, 2.735433, -1.364297, 0.699428, 1.865001, 0.432787, 0.336284},
    {"ic", 71, -1.509244, 0.739514, -4.000000, 2.216286, -1.450348, 0.741693, 2.300804, 0.895120, 0.540782},
    {"ic", 5, -1.043829, 0.657366, -1.890893, 1.141547, -0.980501, 0.641543, 2.472400, 0.619331, 0.534107},
    {"ic", 115, -1.057506, 0.692919, -2.211325, 1.295578, -0.996621, 0.689302, 2.921800, 1.276344, 0.951212},
    {"ic", 6, -0.756791, 0.649128, -1.261933, 0.949945, -0.707795, 0.638150, 3.402285, 0.315399, 0.294460},
    {"ic", 189, -0.693304, 0.625802, -1.061459, 0.849341, -0.647990, 0.604080, 3.134004, 0.615067, 0.551673},
};

TEST(CovariateScoresRun, EachCaseScoredWithItsOwnCovariateAsR) {
  for (const Data& d : {DATA[0], DATA[1]}) {
    for (const char* trait : {"EAP", "ML", "MAP"}) {
      SCOPED_TRACE(std::string(d.name) + " " + trait);
      ModelRun run;
      run_scores(run, d, trait);
      ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
      const auto sc = score_file(run);
      ASSERT_EQ(sc.size(), 300u);
      const auto rows = person_rows(run.listing, std::string(trait == std::string("ML") ? 55 : 54, ' ') + trait, 10);
      ASSERT_EQ(rows.size(), 300u) << run.listing;
      for (const Ref& r : REF) {
        if (std::string(r.data) != d.name) continue;
        const auto& s = sc[static_cast<std::size_t>(r.c - 1)];
        SCOPED_TRACE("case " + std::to_string(r.c));
        const bool eap = trait == std::string("EAP"), ml = trait == std::string("ML");
        const double th = eap ? r.eap : ml ? r.ml : r.map, se = eap ? r.eap_se : ml ? r.ml_se : r.map_se;
        EXPECT_NEAR(s[2], th, eap ? 2e-5 : 5e-5);
        // At a bound (an extreme pattern's ML score) the s.e. is no figure of a maximum.
        if (std::fabs(th) < 3.999) {
          EXPECT_NEAR(s[3], se, 2e-4 * se);
        }
        if (eap) {
          EXPECT_NEAR(s[1], r.exp_score, 1e-4);
          const auto& row = rows[static_cast<std::size_t>(r.c - 1)];
          EXPECT_NEAR(row[8], r.infit, 1.5e-3);
          EXPECT_NEAR(row[9], r.outfit, 1.5e-3);
        }
      }
    }
  }
}

// A group covariate (gc.dat, codes 1, 2, 3): of every two cases with equal
// answers, those at different levels get different scores from every scorer
// (cases 1 and 2 answer 111111 at levels 3 and 2), those at one level the
// same score.
TEST(CovariateScoresRun, GroupCovariateLevelsMoveTheScoresOfEqualAnswers) {
  const std::string data = fixture("gc.dat");
  const auto lines = vt_test::lines_of(data);
  for (const char* trait : {"EAP", "ML", "MAP"}) {
    SCOPED_TRACE(trait);
    ModelRun run;
    run_scores(run, DATA[2], trait);
    ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
    const auto sc = score_file(run);
    ASSERT_EQ(sc.size(), lines.size());
    int differ = 0, same = 0;
    for (std::size_t c = 0; c < lines.size(); ++c)
      for (std::size_t e = c + 1; e < lines.size(); ++e) {
        if (lines[c].substr(0, 6) != lines[e].substr(0, 6)) continue;
        if (lines[c] == lines[e]) {
          EXPECT_EQ(sc[c][2], sc[e][2]) << "cases " << c + 1 << " and " << e + 1;
          ++same;
        } else if (std::fabs(sc[c][2]) < 3.999) {  // below an ML score's bound
          EXPECT_GT(std::fabs(sc[c][2] - sc[e][2]), 1e-3) << "cases " << c + 1 << " and " << e + 1;
          ++differ;
        }
      }
    EXPECT_GT(differ, 20);
    EXPECT_GT(same, 20);
  }
}

// What one table of the model for all cases would give is not printed for a
// model with covariates: the item fits and the pair tables of the local
// dependency index say so in a note; Q3, whose residuals take each case's
// covariates, is printed.
TEST(CovariateScoresRun, FiguresOfOneTableForAllCasesAreLeftOutWithANote) {
  for (const Data& d : DATA) {
    SCOPED_TRACE(d.name);
    ModelRun run;
    run_scores(run, d, "EAP", "", "LD=Q3;\n");
    ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
    EXPECT_TRUE(run.has(" *** NOTE *** THE ITEM FITS (YENQ1, BOCK, McKINLEY, T:S-X^2, T:S-G^2) ARE NOT COMPUTED"));
    EXPECT_FALSE(run.has("  ITEM FITS  ")) << run.listing;
    EXPECT_TRUE(run.has(" *** NOTE *** THE LOCAL DEPENDENCY INDEX (X^2, G^2, PHI AND LOG ODDS RATIO"));
    EXPECT_FALSE(run.has("  LOCAL DEPENDENCY INDEX\n")) << run.listing;
    EXPECT_TRUE(run.has("Q3 CORRELATIONS")) << run.listing;
  }
}

// Scores from a saved parameter file (PF=): the file holds the items, the
// run's own estimates of the covariates' effects complete them (the listing
// says so), and each case is scored with its covariate: the scores of the
// run that saved the file, to the file's five decimals.
TEST(CovariateScoresRun, ScoresFromASavedFileTakeTheCovariates) {
  for (const Data& d : {DATA[0], DATA[1]}) {
    SCOPED_TRACE(d.name);
    ModelRun run;
    run_scores(run, d, "EAP", "", "/SAVE\nFILE='p.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n");
    ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
    const auto saved = score_file(run);
    run_scores(run, d, "EAP", "PF='p.par';\n");
    ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
    EXPECT_TRUE(run.has("HOLDS NO COVARIATE EFFECTS; THE SCORES TAKE THIS RUN'S OWN ESTIMATES OF THEM")) << run.listing;
    const auto pf = score_file(run);
    ASSERT_EQ(pf.size(), saved.size());
    for (const Ref& r : REF)
      if (std::string(r.data) == d.name) {
        EXPECT_NEAR(pf[static_cast<std::size_t>(r.c - 1)][2], saved[static_cast<std::size_t>(r.c - 1)][2], 1e-4);
        EXPECT_NEAR(pf[static_cast<std::size_t>(r.c - 1)][2], r.eap, 1e-4) << "case " << r.c;
      }
  }
}

}  // namespace
