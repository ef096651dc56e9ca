// The saved parameter file (SAVE, text form) read back by the program's own
// parameter-file readers: scoring from a parameter file (PF=) and the forms of
// an equating run. A model saved from the whole data set scores a part of it
// through PF= exactly as the whole run scored those cases, for a model of two
// dimensions (each item's other slope fixed at 0), a graded and a generalized
// partial credit model; EAP, ML and MAP scores of one and of two groups (the
// second group's mean, s.d. and own items in the file) from the file equal
// the saving run's, where the scoring run's own estimates are far off; a file
// that does not give every item is an input error naming it, read in bounded
// time; the file is found in the model file's folder; an equating form read
// from a saved 3PL file holds the file's items as location, slope and
// asymptote; the binary form holds every group's items, mean and s.d. After a
// Bayesian estimation (Monte-Carlo EM, MCMC) the file and the plot's R script
// carry the -2 log L the listing gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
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

// The largest difference between two theta files' numbers.
double theta_difference(const std::string& a, const std::string& b) {
  const auto x = score_rows(a), y = score_rows(b);
  if (x.size() != y.size() || x.empty()) return 1e9;
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].size() != y[i].size()) return 1e9;
    for (std::size_t k = 0; k < x[i].size(); ++k) worst = std::max(worst, std::fabs(x[i][k] - y[i][k]));
  }
  return worst;
}

// Ten binary items of examples/twogroup.dat, with its eleventh column as the
// group (items 1-8 equal in both groups, 9 and 10 each group's own, group 2's
// mean and s.d. free) or without groups.
std::string group_model(bool groups, const std::string& trait, const std::string& model_extra,
                        const std::string& sections, const std::string& data = "twogroup.dat") {
  return "/TITLE\nscores\n/SPECIFICATION\nDATA='" + data + "';\nVARIABLES=" + (groups ? "11" : "10") +
         ";\nCASES=1200;\nFORMAT=(" + (groups ? "11" : "10") + "F1.0);\n" + (groups ? "GROUP=ITEM11;\n" : "") +
         "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n" + (trait.empty() ? "" : "TRAIT=" + trait + ";\n") +
         model_extra +
         (groups ? "/CONSTRAINTS\nG1$1-8A1=G2$1-8A1;\nG1$1-8B1=G2$1-8B1;\n" : "") + sections + "/END\n";
}

// One EM cycle: the scoring run's own estimates are far from the saving run's.
const std::string ONE_CYCLE = "/TECHNICAL\nITERATIONS=1;\n";

TEST(SavedParameterFile, EveryScorerScoresEveryGroupFromTheSavedFile) {
  const std::string data = example("twogroup.dat");
  for (const bool groups : {false, true}) {
    for (const std::string trait : {"EAP", "ML", "MAP"}) {
      SCOPED_TRACE(trait + (groups ? ", two groups" : ", one group"));
      ModelRun saving;
      saving.go("m.inp", group_model(groups, trait, "", SAVE), "twogroup.dat", data);
      ASSERT_EQ(saving.res.status, 0) << saving.res.out;
      const std::string saved = vt_test::slurp(saving.dir.file("saved.par"));
      // Several groups add the groups block: every group's mean and s.d. and
      // the rows of group 2 (its own items 9 and 10 differ from group 1's).
      EXPECT_EQ(saved.find("\n     3     2    10\n       0.00000        1.00000\n") != NONE, groups) << saved;
      const std::string want = vt_test::slurp(saving.dir.file("m_theta.dat"));

      ModelRun scoring;
      vt_test::spit(scoring.dir.file("saved.par"), saved);
      scoring.go("m.inp", group_model(groups, trait, "PF='saved.par';\n", ONE_CYCLE), "twogroup.dat", data);
      ASSERT_EQ(scoring.res.status, 0) << scoring.res.out << scoring.listing;
      EXPECT_TRUE(scoring.has("INTERCEPTED ITEM PARAMETERS OF A SAVED PARAMETER FILE"));
      EXPECT_EQ(scoring.has("GROUP  2  MEAN AND S.D."), groups);
      EXPECT_LE(theta_difference(want, vt_test::slurp(scoring.dir.file("m_theta.dat"))), 1e-4);

      // Without the file the same run scores far from the saving run.
      ModelRun own;
      own.go("m.inp", group_model(groups, trait, "", ONE_CYCLE), "twogroup.dat", data);
      ASSERT_EQ(own.res.status, 0) << own.res.out;
      EXPECT_GT(theta_difference(want, vt_test::slurp(own.dir.file("m_theta.dat"))), 1e-2);
    }
  }
}

// A group-2 case's EAP score, from the saving run and from its file, is the
// posterior mean under group 2's prior (mean + s.d. x node, the nodes' normal
// weights) at the saved values: R (tests/fixtures/pf_group_eap_ref.R) gives
// -0.51434 (s.e. 0.54190) for case 603 of twogroup.inp, where group 1's prior
// would give -0.58535.
TEST(SavedParameterFile, GroupTwoScoreIsThePosteriorMeanUnderItsOwnPrior) {
  const std::string data = example("twogroup.dat");
  std::string m = example("twogroup.inp");
  m.replace(m.find("ESTIMATION=MML;"), 15, "ESTIMATION=MML;\nTRAIT=EAP;");
  ModelRun saving;
  saving.go("m.inp", std::string(m).replace(m.find("/END"), 4, SAVE + "/END"), "twogroup.dat", data);
  ASSERT_EQ(saving.res.status, 0) << saving.res.out;
  const std::string saved = vt_test::slurp(saving.dir.file("saved.par"));
  // The values the reference takes: group 2's mean and s.d. and item 8's row.
  ASSERT_NE(saved.find("\n       0.33773        1.05517\n"), NONE) << saved;
  ASSERT_NE(saved.find("\n    12     2       1.35302        1.97070\n"), NONE) << saved;
  ModelRun scoring;
  vt_test::spit(scoring.dir.file("saved.par"), saved);
  scoring.go("m.inp", std::string(m).replace(m.find("ESTIMATION=MML;"), 15, "ESTIMATION=MML;\nPF='saved.par';"),
             "twogroup.dat", data);
  ASSERT_EQ(scoring.res.status, 0) << scoring.res.out << scoring.listing;
  for (const ModelRun* r : {&saving, &scoring}) {
    const auto rows = score_rows(vt_test::slurp(r->dir.file("m_theta.dat")));
    ASSERT_EQ(rows.size(), 1200u);
    const auto& c603 = rows[602];  // raw score, expected score, EAP, s.e.
    ASSERT_EQ(c603.size(), 4u);
    EXPECT_EQ(c603[0], 3.0);
    EXPECT_NEAR(c603[2], -0.51434, 2e-5);
    EXPECT_NEAR(c603[3], 0.54190, 2e-5);
  }
}

TEST(SavedParameterFile, AFileThatDoesNotGiveEveryItemIsAnInputErrorNamingIt) {
  const std::string data = example("twogroup.dat");
  // Saved files of the ten items in one group and of eight items.
  ModelRun ten;
  ten.go("m.inp", group_model(false, "EAP", "", SAVE), "twogroup.dat", data);
  ASSERT_EQ(ten.res.status, 0) << ten.res.out;
  const std::string one_group = vt_test::slurp(ten.dir.file("saved.par"));
  ModelRun eight;
  eight.go("m.inp",
           "/TITLE\n8\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=8;\nCASES=1200;\nFORMAT=(8F1.0);\n/MODEL\n"
           "BINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n" + SAVE + "/END\n",
           "d.dat", data);
  ASSERT_EQ(eight.res.status, 0) << eight.res.out;
  const std::string eight_items = vt_test::slurp(eight.dir.file("saved.par"));
  std::string csv8 = "ITEMNAME,BETA(B),ALPHA\n";
  for (int i = 1; i <= 8; ++i) csv8 += "ITEM" + std::to_string(i) + ",0.1,1.0\n";
  std::string csv10 = csv8 + "ITEM9,0.1,1.0\nITEM10,0.1,1.0\n";
  // The saved file with number f (0: the first threshold) of item i's row
  // replaced by v, right-aligned in its field of 14 columns.
  auto with_value = [&](int i, int f, const std::string& v) {
    auto lines = vt_test::lines_of(one_group);
    std::string& row = lines[static_cast<std::size_t>(2 + i)];
    row.replace(static_cast<std::size_t>(12 + 15 * f), 14, std::string(14 - v.size(), ' ') + v);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  std::string csv_far = csv10;
  csv_far.replace(csv_far.find("ITEM3,0.1"), 9, "ITEM3,5000.0");
  const std::string implausible =
      "ITEM ITEM3 OF THE ITEM PARAMETER FILE p.par HAS A PARAMETER OUTSIDE ANY PLAUSIBLE RANGE (LOCATION, THRESHOLD"
      " AND SLOPE FROM -100 TO 100, LOWER ASYMPTOTE FROM 0 TO BELOW 1)";
  std::string other_labels = "ITEMNAME,BETA(B),ALPHA\n";
  for (int i = 1; i <= 10; ++i) other_labels += "X" + std::to_string(i) + ",0.1,1.0\n";

  struct Case {
    const char* what;
    std::string content;  // written as p.par; empty name: the file is `name`
    bool groups;
    std::string line;     // the listing's error line
    std::string name = "p.par";
    long long sparse = 0;  // a file of this many NUL bytes instead of content
  };
  const std::string no_end = " IS LONGER THAN 4096 CHARACTERS OR HAS NO END; IT IS NO PARAMETER FILE";
  const Case cases[] = {
      {"empty file", "", false, "THE ITEM PARAMETER FILE p.par GIVES 0 ITEMS, THE MODEL HAS 10: ITEM ITEM1 IS MISSING"},
      {"header alone", "ITEMNAME,BETA(B),ALPHA\n", false,
       "THE ITEM PARAMETER FILE p.par GIVES 0 ITEMS, THE MODEL HAS 10: ITEM ITEM1 IS MISSING"},
      {"saved file of 8 items", eight_items, false,
       "THE ITEM PARAMETER FILE p.par GIVES 8 ITEMS, THE MODEL HAS 10: ITEM ITEM9 IS MISSING"},
      {"item parameter file of 8 items", csv8, false,
       "THE ITEM PARAMETER FILE p.par GIVES 8 ITEMS, THE MODEL HAS 10: ITEM ITEM9 IS MISSING"},
      {"other labels", other_labels, false, "THE ITEM PARAMETER FILE p.par GIVES X1 AS ITS ITEM 1: ITEM ITEM1 IS MISSING"},
      {"item parameter file for two groups", csv10, true,
       "THE ITEM PARAMETER FILE p.par (LABEL, BETA, ALPHA) HOLDS NO GROUP MEAN AND S.D.; A MODEL OF 2 GROUPS IS SCORED "
       "FROM A SAVED PARAMETER FILE ONLY"},
      {"one group for two", one_group, true,
       "THE ITEM PARAMETER FILE p.par HOLDS THE ITEMS OF 1 GROUP, THE MODEL HAS 2 GROUPS: ITEM ITEM1 OF GROUP 2 IS "
       "MISSING"},
      {"NUL bytes in a line", "ITEMNAME,BETA(B),ALPHA\nITEM1,0.1,1.0\n" + std::string(40, '\0') + "\n", false,
       "LINE 3 OF THE ITEM PARAMETER FILE p.par HOLDS A NUL BYTE; IT IS NO TEXT FILE"},
      {"a line far too long", "ITEMNAME,BETA(B),ALPHA\nITEM1," + std::string(5000, '1') + ",1.0\n", false,
       "LINE 2 OF THE ITEM PARAMETER FILE p.par" + no_end},
      {"300 MB of NUL bytes", "", false, "LINE 1 OF THE ITEM PARAMETER FILE p.par" + no_end, "p.par", 300LL << 20},
      {"/dev/zero", "", false, "LINE 1 OF THE ITEM PARAMETER FILE /dev/zero" + no_end, "/dev/zero"},
      // Values no calibration gives, as the equating forms are checked.
      {"a threshold of 1e308", with_value(3, 0, "1.0E+308"), false, implausible},
      {"a threshold of -1e308", with_value(3, 0, "-1.0E+308"), false, implausible},
      {"a threshold of 1e30", with_value(3, 0, "1.0E+30"), false, implausible},
      {"a threshold of 5000", with_value(3, 0, "5000.00000"), false, implausible},
      {"a slope of 5000", with_value(3, 1, "5000.00000"), false, implausible},
      {"a location of 5000", csv_far, false, implausible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelRun r;
    if (c.name == "p.par") vt_test::spit(r.dir.file("p.par"), c.content);
    if (c.sparse > 0) std::filesystem::resize_file(r.dir.file("p.par"), static_cast<std::uintmax_t>(c.sparse));
    const auto t0 = std::chrono::steady_clock::now();
    r.go("m.inp", group_model(c.groups, "EAP", "PF='" + c.name + "';\n", ""), "twogroup.dat", data);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.res.status, 2) << r.res.out;
    EXPECT_TRUE(r.has(" *** ERROR *** " + c.line + "\n")) << r.listing;
    EXPECT_FALSE(r.has("ITERATION")) << "estimated before the check";
    EXPECT_LT(seconds, 10.0);
  }

  // A run without scores says that the file is not used.
  ModelRun unused;
  vt_test::spit(unused.dir.file("p.par"), one_group);
  unused.go("m.inp", group_model(false, "", "PF='p.par';\n", ""), "twogroup.dat", data);
  EXPECT_EQ(unused.res.status, 0) << unused.res.out;
  EXPECT_TRUE(unused.has(" *** NOTE *** THE ITEM PARAMETER FILE p.par (PF=) IS NOT USED: NO PERSON SCORES ARE ASKED"
                         " FOR (TRAIT=)"))
      << unused.listing;

  // The factor correlations enter the EAP prior and are not in the file: the
  // listing says that the scores take the run's own.
  const std::string twodim = "/TITLE\n2D\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=12;\nCASES=1500;\n"
                             "FORMAT=(12F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nITEM1-ITEM6 ON F1;\nITEM7-ITEM12 ON F2;\n"
                             "ESTIMATION=MML;\nTRAIT=EAP;\n";
  ModelRun corr;
  corr.go("m.inp", twodim + "/VARIANCES\nMO=FU;\n" + SAVE + "/END\n", "d.dat", example("twodim.dat"));
  ASSERT_EQ(corr.res.status, 0) << corr.res.out;
  corr.go("m.inp", twodim + "PF='saved.par';\n/VARIANCES\nMO=FU;\n/END\n", "d.dat", example("twodim.dat"));
  EXPECT_EQ(corr.res.status, 0) << corr.res.out;
  EXPECT_TRUE(corr.has(" *** NOTE *** THE ITEM PARAMETER FILE saved.par HOLDS NO FACTOR CORRELATIONS; THE SCORES TAKE"
                       " THIS RUN'S OWN ESTIMATES OF THEM\n"))
      << corr.listing;
}

// A graded item's thresholds out of order or equal give categories of no or
// negative probability: the file is refused naming the item, as a value no
// calibration gives is. A number is read in decimal form only (a hexadecimal
// one is no number of the file), down to values below the smallest normal
// double.
TEST(SavedParameterFile, GradedThresholdsOutOfOrderAndNumberFormsAreChecked) {
  ModelRun saving;
  saving.go("m.inp", model("graded", "d.dat", 1000, 8, "GRADED=ALL;\n", SAVE), "d.dat", example("graded.dat"));
  ASSERT_EQ(saving.res.status, 0) << saving.res.out;
  const std::string saved = vt_test::slurp(saving.dir.file("saved.par"));
  // Item 1's row (the fourth line): its three thresholds, 15 columns apart from column 12.
  auto with_thresholds = [&](const std::vector<std::string>& t) {
    auto lines = vt_test::lines_of(saved);
    std::string& row = lines[3];
    for (std::size_t k = 0; k < t.size(); ++k)
      row.replace(12 + 15 * k, 14, std::string(14 - t[k].size(), ' ') + t[k]);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  const std::string order = " *** ERROR *** ITEM ITEM1 OF THE ITEM PARAMETER FILE p.par HAS THRESHOLDS OUT OF ORDER";
  const std::string layout =
      " *** ERROR *** LINE 4 OF THE SAVED PARAMETER FILE p.par IS NOT AS ITS WRITER LAYS IT OUT";
  const struct {
    const char* what;
    std::vector<std::string> thresholds;
    int status;
    std::string line;
  } cases[] = {
      {"the third below the second", {"-0.94212", "2.00000", "-2.00000"}, 2, order + " (THRESHOLD 3 IS NOT ABOVE THRESHOLD 2)"},
      {"two equal", {"-0.94212", "0.56190", "0.56190"}, 2, order + " (THRESHOLD 3 IS NOT ABOVE THRESHOLD 2)"},
      {"the first above the second", {"0.60000", "0.56190", "1.96590"}, 2, order + " (THRESHOLD 2 IS NOT ABOVE THRESHOLD 1)"},
      {"a hexadecimal number", {"-0.94212", "0x1p-1", "1.96590"}, 2,
       layout + " (0x1p-1 IS NO NUMBER OF THE FILE, WHICH WRITES A SIGN, DIGITS WITH ONE POINT AND AN EXPONENT OF E OR D)"},
      {"INF", {"-0.94212", "0.56190", "INF"}, 2, layout + " (INF IS NO NUMBER OF THE FILE"},
      {"asterisks", {"-0.94212", "*******", "1.96590"}, 2, layout + " (A NUMBER WRITTEN AS ASTERISKS: *******)"},
      {"a value below the smallest normal double", {"-1.0E-308", "1.0E-308", "1.96590"}, 0, ""},
      {"an exponent of D", {"-0.94212", "0.5619D+00", "1.96590"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModelRun r;
    vt_test::spit(r.dir.file("p.par"), with_thresholds(c.thresholds));
    r.go("m.inp", model("graded", "d.dat", 1000, 8, "GRADED=ALL;\nPF='p.par';\n", ""), "d.dat",
         example("graded.dat"));
    EXPECT_EQ(r.res.status, c.status) << r.res.out << r.listing;
    if (!c.line.empty()) {
      EXPECT_TRUE(r.has(c.line)) << r.listing;
    }
    EXPECT_FALSE(r.has("ITERATION") && c.status != 0) << "estimated before the check";
  }
}

TEST(SavedParameterFile, TheFileIsFoundInTheModelFilesFolder) {
  // The model file and its files in in/, the listing one folder up, where a
  // file of the same name holds other parameters.
  const std::string data = example("twogroup.dat");
  ModelRun r;
  r.go("in/a.inp", group_model(false, "EAP", "", SAVE), "in/twogroup.dat", data);
  ASSERT_EQ(r.res.status, 0) << r.res.out;
  ASSERT_TRUE(vt_test::exists(r.dir.file("in/saved.par")));
  const std::string want = vt_test::slurp(r.dir.file("in/a_theta.dat"));
  std::string decoy = "ITEMNAME,BETA(B),ALPHA\n";
  for (int i = 1; i <= 10; ++i) decoy += "ITEM" + std::to_string(i) + ",0.0,0.3\n";
  vt_test::spit(r.dir.file("saved.par"), decoy);
  r.go("in/b.inp", group_model(false, "EAP", "PF='saved.par';\n", ONE_CYCLE), "in/twogroup.dat", data);
  ASSERT_EQ(r.res.status, 0) << r.res.out << r.listing;
  EXPECT_TRUE(r.has("INTERCEPTED ITEM PARAMETERS OF A SAVED PARAMETER FILE")) << r.listing;
  EXPECT_LE(theta_difference(want, vt_test::slurp(r.dir.file("in/b_theta.dat"))), 1e-4);
}

TEST(SavedParameterFile, AnEquatingFormThatIsNoParameterFileStopsAtOnceNamingIt) {
  struct Case {
    const char* what;
    std::string name;
    long long sparse;
    std::string content;
    std::string line;
  };
  const std::string no_end = " IS LONGER THAN 4096 CHARACTERS OR HAS NO END; IT IS NO PARAMETER FILE: ";
  const Case cases[] = {
      {"/dev/zero", "/dev/zero", 0, "", "LINE 1 OF THE ITEM PARAMETER FILE OF FORM X" + no_end + "/dev/zero"},
      {"300 MB of NUL bytes", "FORMX.PAR", 300LL << 20, "", "LINE 1 OF THE ITEM PARAMETER FILE OF FORM X" + no_end},
      {"NUL bytes in a line", "FORMX.PAR", 0, "H\nX1,0.5,1.0\n" + std::string(1, '\0') + "\n",
       "LINE 3 OF THE ITEM PARAMETER FILE OF FORM X HOLDS A NUL BYTE; IT IS NO PARAMETER FILE: "},
      {"empty", "FORMX.PAR", 0, "", "THE ITEM PARAMETER FILE OF FORM X GIVES NO ITEM: "},
      {"header alone", "FORMX.PAR", 0, "ITEMNAME,BETA(B),ALPHA\n", "THE ITEM PARAMETER FILE OF FORM X GIVES NO ITEM: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelRun eq;
    if (c.name == "FORMX.PAR") vt_test::spit(eq.dir.file("FORMX.PAR"), c.content);
    if (c.sparse > 0) std::filesystem::resize_file(eq.dir.file("FORMX.PAR"), static_cast<std::uintmax_t>(c.sparse));
    vt_test::spit(eq.dir.file("FORMY.PAR"), "ITEMNAME,BETA(B),ALPHA\nY1,0.5,1.0\n");
    const auto t0 = std::chrono::steady_clock::now();
    eq.go("eq.inp",
          "/TITLE\nEquating\n/EQUATE\nXF='" + c.name + "';\nYF='FORMY.PAR';\nXA=X1;\nYA=Y1;\nTR=MM;\n/END\n",
          "unused.dat", "");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(eq.res.status, 1) << eq.res.out;
    EXPECT_TRUE(eq.has(" *** ERROR *** " + c.line)) << eq.listing;
    EXPECT_NE(eq.listing.find(c.name == "/dev/zero" ? "/dev/zero\n" : "FORMX.PAR\n"), NONE) << eq.listing;
    EXPECT_LT(seconds, 10.0);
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

  // A saved graded model is no form of binary items, which alone are equated:
  // the user named the wrong file, an input error that the listing names; the
  // run ends on it with its closing lines (status 2), equating nothing.
  ModelRun graded;
  graded.go("m.inp", model("graded", "d.dat", 1000, 8, "GRADED=ALL;\n", SAVE), "d.dat", example("graded.dat"));
  ASSERT_EQ(graded.res.status, 0) << graded.res.out;
  ModelRun refused;
  vt_test::spit(refused.dir.file("FORMX.PAR"), vt_test::slurp(graded.dir.file("saved.par")));
  vt_test::spit(refused.dir.file("FORMY.PAR"), saved);
  refused.go("eq.inp",
             "/TITLE\nEquating\n/EQUATE\nXF='FORMX.PAR';\nYF='FORMY.PAR';\nXA=ITEM1-ITEM8;\nYA=ITEM1-ITEM8;\n/END\n",
             "unused.dat", "");
  EXPECT_EQ(refused.res.status, 2);
  EXPECT_TRUE(refused.has(" *** ERROR *** THE SAVED PARAMETER FILE OF FORM X HOLDS ITEMS OTHER THAN BINARY LOGISTIC"))
      << refused.listing;
  EXPECT_GT(refused.at("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"),
            refused.at(" *** ERROR *** THE SAVED PARAMETER FILE OF FORM X"));
  EXPECT_TRUE(refused.has("CPU time =")) << refused.listing;
  EXPECT_EQ(refused.res.err, "veltrum: input errors, see run.out\n");
  EXPECT_FALSE(vt_test::exists(refused.dir.file("XFORMX.DAT")));
  EXPECT_FALSE(refused.has("EQUATING ASSIGNMENTS"));

  // The binary form of a saved file is named as such (as PF= names it no text
  // file), not read as a table of implausible values.
  ModelRun pv;
  std::string pv_save = SAVE;
  pv_save.replace(pv_save.find("TYPE=TEXT"), 9, "TYPE=PV");
  pv.go("m.inp", model("2PL", "d.dat", 1500, 12, "BINARY=ALL;\nPA=2P;\n", pv_save), "d.dat", example("threepl.dat"));
  ASSERT_EQ(pv.res.status, 0) << pv.res.out;
  vt_test::spit(pv.dir.file("FORMY.PAR"), saved);
  pv.go("eq.inp",
        "/TITLE\nEquating\n/EQUATE\nXF='saved.par';\nYF='FORMY.PAR';\nXA=ITEM1-ITEM12;\nYA=ITEM1-ITEM12;\n/END\n",
        "unused.dat", "");
  EXPECT_EQ(pv.res.status, 2);
  EXPECT_TRUE(pv.has(" *** ERROR *** THE ITEM PARAMETER FILE OF FORM X IS A SAVED PARAMETER FILE IN BINARY FORM (SAVE"
                     " TYPE=PV), NO TEXT FILE; A FORM IS READ FROM THE TEXT FORM (TYPE=TEXT): "))
      << pv.listing;
  EXPECT_TRUE(pv.has("CPU time =")) << pv.listing;
  EXPECT_EQ(pv.res.err, "veltrum: input errors, see run.out\n");
  EXPECT_FALSE(pv.has("PLAUSIBLE RANGE"));
}

// The saved parameter file and the plot's R script of a Bayesian estimation
// hold the fit of the listing (the logistic model at the estimates), with AIC
// and BIC of it: -2 log L + 2 p, -2 log L + p ln N.
TEST(SavedParameterFile, BayesianEstimationsSaveTheListedFit) {
  for (const char* method : {"MCEM", "MCMC"}) {
    SCOPED_TRACE(method);
    ModelRun run;
    run.go("m.inp",
           std::string("/TITLE\nfit\n/SPECIFICATION\nDATA='ogive.dat';\nVARIABLES=6;\nCASES=600;\nFORMAT=(6F1.0);\n"
                       "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=") +
               method + ";\nBURNIN=100;\nSEED=4711;\nPLOT='items.plt';\n/SAVE\nFILE='pars.txt'; CONTENT=PA; TYPE=TEXT;\n/END\n",
           "ogive.dat", example("ogive.dat"), 3000000);
    ASSERT_EQ(run.res.status, 0) << run.listing;
    const std::size_t at = run.at("-2 LOG LIKELIHOOD FUNCTION");
    ASSERT_NE(at, NONE) << run.listing;
    const double listed = std::stod(tokens(run.listing.substr(at, run.listing.find('\n', at) - at)).back());
    ASSERT_GT(listed, 1000.0);
    const auto lines = vt_test::lines_of(vt_test::slurp(run.dir.file("pars.txt")));
    ASSERT_GE(lines.size(), 2u);
    const auto fit = tokens(lines[1]);
    ASSERT_EQ(fit.size(), 3u) << lines[1];
    EXPECT_NEAR(std::stod(fit[0]), listed, 0.0006);  // the listing rounds to 3 decimals
    EXPECT_NEAR(std::stod(fit[1]), listed + 2 * 12, 0.01);
    EXPECT_NEAR(std::stod(fit[2]), listed + 12 * std::log(600.0), 0.01);
    const std::string r = vt_test::slurp(run.dir.file("items.r"));
    const std::size_t ll = r.find("log.Lik<-");
    ASSERT_NE(ll, NONE) << r;
    EXPECT_NEAR(std::stod(tokens(r.substr(ll + 9, r.find('\n', ll) - ll - 9)).at(0)), listed, 0.0006);  // the listing rounds to 3 decimals
  }
}

}  // namespace

namespace {

// The columns of a binary saved parameter file (one double per row; the
// character column of the item labels as its 8 bytes), by label.
struct PvbTable {
  std::vector<std::string> labels;
  std::vector<std::vector<double>> values;
  std::vector<std::string> names;  // the ITEMNAME column, blanks trimmed
  int rows = 0;
};

PvbTable read_pvb(const std::string& b) {
  PvbTable t;
  auto i32 = [&](std::size_t at) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  const int V = i32(120);
  t.rows = i32(124);
  for (int v = 0; v < V; ++v) t.labels.push_back(b.substr(176 + 33 * static_cast<std::size_t>(v)).c_str());
  std::size_t at = 176 + 33 * static_cast<std::size_t>(V) + 8;
  for (int v = 0; v < V; ++v) {
    at += 48;
    std::vector<double> col(static_cast<std::size_t>(t.rows));
    for (int r = 0; r < t.rows; ++r) {
      if (v == 0) {
        std::string s = b.substr(at + 8 * static_cast<std::size_t>(r), 8);
        t.names.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
      } else {
        std::memcpy(&col[static_cast<std::size_t>(r)], b.data() + at + 8 * static_cast<std::size_t>(r), 8);
      }
    }
    t.values.push_back(col);
    at += 8 * static_cast<std::size_t>(t.rows);
  }
  EXPECT_EQ(at, b.size());
  return t;
}

}  // namespace

TEST(SavedParameterFile, TheBinaryFileHoldsEveryGroup) {
  // The same two-group run saved as text and as a binary file: the binary
  // file's rows are group 1's items, then group 2's, with each row's group
  // and that group's latent mean and s.d.; they equal the text file's item
  // rows and groups block (to its five decimals). One group: the layout of
  // before, one row per item and no group columns.
  const std::string data = example("twogroup.dat");
  const std::string PV = "/SAVE\nFILE='saved.pvb';\nCONTENT=PARAMETERS;\nTYPE=PV;\n";
  for (const bool groups : {false, true}) {
    SCOPED_TRACE(groups ? "two groups" : "one group");
    ModelRun text, binary;
    text.go("m.inp", group_model(groups, "", "", SAVE), "twogroup.dat", data);
    binary.go("m.inp", group_model(groups, "", "", PV), "twogroup.dat", data);
    ASSERT_EQ(text.res.status, 0) << text.res.out;
    ASSERT_EQ(binary.res.status, 0) << binary.res.out;
    const PvbTable t = read_pvb(vt_test::slurp(binary.dir.file("saved.pvb")));
    const int NG = groups ? 2 : 1;
    ASSERT_EQ(t.rows, 10 * NG);
    std::vector<std::string> want{"ITEMNAME", "BETA(B)", "ALPHA(a)"};
    if (groups)
      for (const char* s : {"GROUP", "GROUPMEAN", "GROUPSD"}) want.push_back(s);
    ASSERT_EQ(t.labels, want);
    // The text file: item rows (type 12, 2 categories, d, a) in order, then
    // the groups block's means and s.d.s.
    std::vector<std::vector<double>> rows, meansd;
    bool block = false;
    for (const auto& l : vt_test::lines_of(vt_test::slurp(text.dir.file("saved.par")))) {
      const auto v = tokens(l);
      if (v.size() == 4 && v[0] == "12") rows.push_back({std::stod(v[2]), std::stod(v[3])});
      if (v == std::vector<std::string>{"3", "2", "10"}) block = true;
      else if (block && v.size() == 2) meansd.push_back({std::stod(v[0]), std::stod(v[1])});
    }
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(10 * NG));
    for (int r = 0; r < t.rows; ++r) {
      const auto k = static_cast<std::size_t>(r);
      EXPECT_EQ(t.names[k], "ITEM" + std::to_string(r % 10 + 1));
      EXPECT_NEAR(t.values[1][k], rows[k][0], 6e-6) << "row " << r + 1;
      EXPECT_NEAR(t.values[2][k], rows[k][1], 6e-6) << "row " << r + 1;
      if (!groups) continue;
      const std::size_t g = k / 10;
      EXPECT_EQ(t.values[3][k], static_cast<double>(g + 1));
      EXPECT_NEAR(t.values[4][k], meansd[g][0], 6e-6) << "row " << r + 1;
      EXPECT_NEAR(t.values[5][k], meansd[g][1], 6e-6) << "row " << r + 1;
    }
    if (groups) {
      ASSERT_EQ(meansd.size(), 2u);
      EXPECT_GT(std::fabs(meansd[1][0]), 0.1);  // group 2's own mean: not group 1's values again
      EXPECT_NE(t.values[1][8], t.values[1][18]);  // item 9 is each group's own
    }
  }
}

// An item parameter file of PF= with whole numbers written without a decimal
// point (as R's write.csv writes them) scores as the same file written with
// the points: each number is the number written, and the lines are named.
TEST(SavedParameterFile, WholeNumbersOfAnItemParameterFileAreTheNumbersWritten) {
  const std::string data = example("twogroup.dat");
  const double beta[10] = {-2, -1, -0.5, 0, 0.5, 1, 2, -1.5, 1.5, 0};
  const double alpha[10] = {1, 2, 1.5, 1, 0.8, 1, 1.2, 2, 1, 0.7};
  std::string with_points = "ITEMNAME,BETA(B),ALPHA\n", as_r_writes = with_points;
  for (int i = 0; i < 10; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "ITEM%d,%.8f,%.8f\n", i + 1, beta[i], alpha[i]);
    with_points += line;
    std::snprintf(line, sizeof line, "ITEM%d,%g,%g\n", i + 1, beta[i], alpha[i]);
    as_r_writes += line;
  }
  std::string thetas[2];
  for (int k = 0; k < 2; ++k) {
    ModelRun r;
    vt_test::spit(r.dir.file("p.par"), k == 0 ? with_points : as_r_writes);
    r.go("m.inp", group_model(false, "EAP", "PF='p.par';\n", ONE_CYCLE), "twogroup.dat", data);
    ASSERT_EQ(r.res.status, 0) << r.res.out << r.listing;
    EXPECT_EQ(r.has("LINES 2, 3, 5, 7, 8, ... OF THE ITEM PARAMETER FILE p.par HOLD"), k == 1) << r.listing;
    EXPECT_EQ(r.has("HOLD A NUMBER WITHOUT A\n              DECIMAL POINT: IT IS READ AS THE NUMBER WRITTEN"), k == 1);
    EXPECT_TRUE(r.has("\n   2       -1.0000      2.0000\n")) << r.listing;
    thetas[k] = vt_test::slurp(r.dir.file("m_theta.dat"));
  }
  EXPECT_FALSE(thetas[0].empty());
  EXPECT_EQ(thetas[0], thetas[1]);
}
