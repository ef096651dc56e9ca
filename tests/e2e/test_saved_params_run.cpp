// The saved parameter file (SAVE, text form) read back by the program's own
// parameter-file readers: EAP scoring from a parameter file (PF=) and the
// forms of an equating run. A model saved from the whole data set scores a
// part of it through PF= exactly as the whole run scored those cases, for a
// model of two dimensions (each item's other slope fixed at 0), a graded and a
// generalized partial credit model; an equating form read from a saved 3PL
// file holds the file's items as location, slope and asymptote.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::NONE;
using vt_e2e::tokens;

std::string example(const std::string& file) { return vt_test::slurp(vt_test::source_path("examples/" + file)); }

// The first n lines of a text.
std::string head(const std::string& text, int n) {
  std::string out;
  const auto lines = vt_test::lines_of(text);
  for (int k = 0; k < n && k < static_cast<int>(lines.size()); ++k) out += lines[static_cast<std::size_t>(k)] + "\n";
  return out;
}

// The numbers of a theta file's lines after its heading.
std::vector<std::vector<double>> score_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  const auto lines = vt_test::lines_of(text);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<double> r;
    for (const auto& t : tokens(lines[k])) r.push_back(std::stod(t));
    if (!r.empty()) rows.push_back(r);
  }
  return rows;
}

std::string model(const std::string& title, const std::string& data, int cases, int vars,
                  const std::string& items, const std::string& extra) {
  return "/TITLE\n" + title + "\n/SPECIFICATION\nDATA='" + data + "';\nVARIABLES=" + std::to_string(vars) +
         ";\nCASES=" + std::to_string(cases) + ";\nFORMAT=(" + std::to_string(vars) + "F1.0);\n/MODEL\n" + items +
         "ESTIMATION=MML;\nTRAIT=EAP;\n" + extra + "/END\n";
}

const std::string SAVE = "/SAVE\nFILE='saved.par';\nCONTENT=PARAMETERS;\nTYPE=TEXT;\n";

TEST(SavedParameterFile, ScoringFromTheSavedFileGivesTheSavingRunsScores) {
  struct Case {
    const char* what;
    std::string data;
    int cases, part, vars;
    std::string items;
  };
  const Case cases[] = {
      {"two dimensions", "twodim.dat", 1500, 400, 12, "BINARY=ALL;\nPA=2P;\nITEM1-ITEM6 ON F1;\nITEM7-ITEM12 ON F2;\n"},
      {"graded", "graded.dat", 1000, 300, 8, "GRADED=ALL;\n"},
      {"generalized partial credit", "gpc.dat", 1000, 300, 8, "GP=ALL;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = example(c.data);
    ModelRun whole;
    whole.go("m.inp", model(c.what, "d.dat", c.cases, c.vars, c.items, SAVE), "d.dat", data);
    ASSERT_EQ(whole.res.status, 0) << whole.res.out;
    const std::string saved = vt_test::slurp(whole.dir.file("saved.par"));
    EXPECT_EQ(saved.find('*'), NONE) << saved;  // every field a number

    // The first cases, scored with the saved parameters instead of their own
    // estimates.
    ModelRun part;
    vt_test::spit(part.dir.file("saved.par"), saved);
    part.go("m.inp", model(c.what, "d.dat", c.part, c.vars, c.items, "PF='saved.par';\n"), "d.dat",
            head(data, c.part));
    ASSERT_EQ(part.res.status, 0) << part.res.out << part.listing;
    EXPECT_TRUE(part.has("INTERCEPTED ITEM PARAMETERS OF A SAVED PARAMETER FILE"));
    const auto want = score_rows(vt_test::slurp(whole.dir.file("m_theta.dat")));
    const auto got = score_rows(vt_test::slurp(part.dir.file("m_theta.dat")));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(c.part));
    ASSERT_GE(want.size(), got.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), want[i].size());
      for (std::size_t k = 0; k < got[i].size(); ++k) worst = std::max(worst, std::fabs(got[i][k] - want[i][k]));
    }
    EXPECT_LE(worst, 3e-5);  // the saved values carry 5 decimals, the scores are printed with 5
  }
}

TEST(SavedParameterFile, EquatingReadsASavedThreeParameterFile) {
  ModelRun fit;
  fit.go("m.inp",
         "/TITLE\n3PL\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=12;\nCASES=1500;\nFORMAT=(12F1.0);\n"
         "/MODEL\nBINARY=ALL;\nPA=3P;\nESTIMATION=MML;\n/TECHNICAL\nITERATIONS=2000;\n" + SAVE + "/END\n",
         "d.dat", example("threepl.dat"));
  ASSERT_EQ(fit.res.status, 0) << fit.res.out;
  const std::string saved = vt_test::slurp(fit.dir.file("saved.par"));
  // Threshold d, slope a and asymptote c of each item as the file holds them.
  std::vector<double> d, a, c;
  for (const auto& l : vt_test::lines_of(saved)) {
    const auto t = tokens(l);
    if (t.size() == 5 && t[1] == "2") {
      d.push_back(std::stod(t[2]));
      a.push_back(std::stod(t[3]));
      c.push_back(std::stod(t[4]));
    }
  }
  ASSERT_EQ(d.size(), 12u);
  double sumc = 0;
  for (double v : c) sumc += v;

  ModelRun eq;
  vt_test::spit(eq.dir.file("FORMX.PAR"), saved);
  vt_test::spit(eq.dir.file("FORMY.PAR"), saved);
  eq.go("eq.inp",
        "/TITLE\nEquating\n/EQUATE\nXF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=ITEM1-ITEM12;\nYA=ITEM1-ITEM12;\nTR=MM;\n/END\n",
        "unused.dat", "");
  ASSERT_EQ(eq.res.status, 0) << eq.listing;
  EXPECT_TRUE(eq.has("     A      1.000          1.000\n     B      0.000          0.000\n")) << eq.listing;
  // The equated X file: location d / a and slope a of a (theta - d / a).
  const auto x = vt_test::lines_of(vt_test::slurp(eq.dir.file("XFORMX.DAT")));
  ASSERT_EQ(x.size(), 13u);
  for (int i = 0; i < 12; ++i) {
    std::string line = x[static_cast<std::size_t>(i) + 1];
    for (auto& ch : line)
      if (ch == ',') ch = ' ';
    const auto t = tokens(line);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "ITEM" + std::to_string(i + 1));
    EXPECT_NEAR(std::stod(t[1]), d[static_cast<std::size_t>(i)] / a[static_cast<std::size_t>(i)], 1e-7);
    EXPECT_NEAR(std::stod(t[2]), a[static_cast<std::size_t>(i)], 1e-7);
  }
  // The asymptotes came along: scores at or below their sum have no theta.
  const int below = static_cast<int>(std::floor(sumc));
  for (int k = 0; k <= below; ++k)
    EXPECT_TRUE(eq.has(" SCORE =" + std::string(k < 10 ? "    " : "   ") + std::to_string(k) + "     NO FINITE THETA\n"))
        << k;
  EXPECT_FALSE(eq.has(" SCORE =    " + std::to_string(below + 1) + "     NO FINITE THETA\n"));

  // A saved graded model is no form of binary items: the run says so and stops.
  ModelRun graded;
  graded.go("m.inp", model("graded", "d.dat", 1000, 8, "GRADED=ALL;\n", SAVE), "d.dat", example("graded.dat"));
  ASSERT_EQ(graded.res.status, 0) << graded.res.out;
  ModelRun refused;
  vt_test::spit(refused.dir.file("FORMX.PAR"), vt_test::slurp(graded.dir.file("saved.par")));
  vt_test::spit(refused.dir.file("FORMY.PAR"), saved);
  refused.go("eq.inp",
             "/TITLE\nEquating\n/EQUATE\nXF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=ITEM1-ITEM8;\nYA=ITEM1-ITEM8;\n/END\n",
             "unused.dat", "");
  EXPECT_EQ(refused.res.status, 1);
  EXPECT_TRUE(refused.has(" *** ERROR *** THE SAVED PARAMETER FILE OF FORM X HOLDS ITEMS OTHER THAN BINARY LOGISTIC"))
      << refused.listing;
}

}  // namespace
