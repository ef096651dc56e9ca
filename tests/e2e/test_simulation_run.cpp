// Whole SIMULATION runs: a simulation study that recovers its true values,
// the same seed giving the same files, bootstrap and jackknife runs, and the
// runs that cannot go on (a file that cannot be opened, a table with fewer
// than 2 categories).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::NONE;

struct Item {
  double b, a;
};

// 20 binary items: thresholds from -1.5 to 1.5, slopes 0.8 to 1.6.
std::vector<Item> study_items() {
  std::vector<Item> it;
  for (int i = 0; i < 20; ++i) it.push_back({-1.5 + 3.0 * i / 19, 0.8 + 0.8 * ((i * 7) % 20) / 19.0});
  return it;
}

std::string num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// A generated-data model file: one item line per row of the true-value table.
std::string generated_model(const std::vector<Item>& items, int cases, int reps, const std::string& seed,
                            const std::string& extra = "DATA='gen.dat';\nSAVE=SEPARATE;\n", int category = 2) {
  std::string m = "/TITLE\nGenerated data\n/SPECIFICATION\nVARIABLES=" + std::to_string(items.size()) +
                  ";\nCASES=" + std::to_string(cases) +
                  ";\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/SIMULATION\nREPLICATION=" +
                  std::to_string(reps) + ";\nSEED=" + seed + ";\nCATEGORY=" + std::to_string(category) +
                  ";\nDIMENSION=1;\n" + extra + "TRUE=";
  for (std::size_t i = 0; i < items.size(); ++i) {
    m += "0,";
    if (category >= 2) m += num(items[i].b) + ",";
    m += num(items[i].a) + ",2P";
    m += i + 1 < items.size() ? ",\n" : ";\n";
  }
  return m + "/END\n";
}

// Runs a model file without a data file (the model in run.inp, listing run.out).
struct SimRun : ModelRun {
  void go_model(const std::string& model) { go("run.inp", model, "unused.dat", ""); }
  std::string file(const std::string& name) const {
    return vt_test::exists(dir.file(name)) ? vt_test::slurp(dir.file(name)) : "";
  }
};

// SUMMARY.DAT as numbers: labels, then the result rows (after the true values).
struct Summary {
  std::vector<std::string> labels;
  std::vector<std::vector<double>> rows;
  explicit Summary(const std::string& text) {
    const auto lines = vt_test::lines_of(text);
    if (lines.size() < 2) return;
    labels = vt_e2e::tokens(lines[0]);
    for (std::size_t k = 2; k < lines.size(); ++k) {
      std::vector<double> r;
      for (const auto& t : vt_e2e::tokens(lines[k])) r.push_back(std::stod(t));
      if (!r.empty()) rows.push_back(r);
    }
  }
  int col(const std::string& label) const {
    for (std::size_t j = 0; j < labels.size(); ++j)
      if (labels[j] == label) return static_cast<int>(j);
    return -1;
  }
};

// The rows of a resampling table from lines[first] on (parameter, column,
// mean, error) against SUMMARY.DAT: parameters numbered from 1, each named by
// a parameter column of the file, its mean and its error (se of the sum of
// squared deviations and R) worked out from that column's R values. Returns
// the number of rows.
int table_rows_agree(const std::vector<std::string>& lines, std::size_t first, const Summary& sm,
                     double (*se_of)(double ss, int R)) {
  const int R = static_cast<int>(sm.rows.size());
  int seen = 0;
  for (std::size_t k = first; k < lines.size(); ++k) {
    const auto t = vt_e2e::tokens(lines[k]);
    if (t.size() != 4) break;
    SCOPED_TRACE(lines[k]);
    EXPECT_EQ(std::stoi(t[0]), seen + 1);
    const int c = sm.col(t[1]);
    EXPECT_GE(c, 5);
    if (c < 5) return seen;
    double mean = 0, ss = 0;
    for (const auto& row : sm.rows) mean += row[static_cast<std::size_t>(c)] / R;
    for (const auto& row : sm.rows) ss += (row[static_cast<std::size_t>(c)] - mean) * (row[static_cast<std::size_t>(c)] - mean);
    const double se = se_of(ss, R);
    EXPECT_NEAR(std::stod(t[2]), mean, 2e-5 + 2e-6 * std::fabs(mean));
    EXPECT_NEAR(std::stod(t[3]), se, 2e-5 + 1e-5 * se);
    ++seen;
  }
  return seen;
}

std::string three(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "%03d", i);
  return b;
}

}  // namespace

TEST(SimulationRun, StudyRecoversTheTrueValues) {
  const auto items = study_items();
  SimRun r;
  r.go_model(generated_model(items, 1000, 20, "20261214"));
  ASSERT_EQ(r.res.status, 0) << r.res.out;
  const Summary s(r.file("SUMMARY.DAT"));
  ASSERT_EQ(s.rows.size(), 20u) << r.file("SUMMARY.DAT").substr(0, 400);
  const int R = 20;
  // Thresholds (BETA) and slopes (ALPA): per replication the mean deviation
  // from the true values over the 20 items; their mean over the replications
  // (the bias) lies within 2 Monte Carlo standard errors of 0. Every single
  // parameter's mean lies within 4.5 of its own Monte Carlo standard errors.
  for (const char* kind : {"BETA", "ALPA"}) {
    std::vector<double> dev(R, 0.0);
    for (int i = 1; i <= 20; ++i) {
      const int j = s.col(kind + three(i));
      ASSERT_GE(j, 0) << kind << i;
      const double truth = kind[0] == 'B' ? items[i - 1].b : items[i - 1].a;
      double m = 0, v = 0;
      for (int k = 0; k < R; ++k) m += s.rows[k][j] / R;
      for (int k = 0; k < R; ++k) v += (s.rows[k][j] - m) * (s.rows[k][j] - m) / (R - 1);
      EXPECT_LT(std::fabs(m - truth), 4.5 * std::sqrt(v / R)) << kind << i << " mean " << m << " true " << truth;
      for (int k = 0; k < R; ++k) dev[k] += (s.rows[k][j] - truth) / 20;
    }
    double m = 0, v = 0;
    for (double d : dev) m += d / R;
    for (double d : dev) v += (d - m) * (d - m) / (R - 1);
    EXPECT_LT(std::fabs(m), 2 * std::sqrt(v / R)) << kind << " bias " << m;
  }
  // The listing has every replication.
  EXPECT_NE(r.at(" SIMULATION IN REPLICATION   20"), NONE);
}

// Generated data come from no file: the listing has no data-file line, and
// every replication's tables name their items.
TEST(SimulationRun, GeneratedDataNameNoFileAndEveryTableItsItems) {
  const std::vector<Item> items = {{0.5, 1.2}, {-0.3, 0.8}, {0.0, 1.5}};
  for (const std::string type : {"", "TYPE=GENERATE;\n"}) {
    SCOPED_TRACE(type);
    SimRun r;
    r.go_model(generated_model(items, 300, 2, "77", type));
    ASSERT_EQ(r.res.status, 0) << r.res.out;
    EXPECT_EQ(r.at("OPEN ERROR"), NONE) << r.listing;
    EXPECT_EQ(r.at("NO DATA FILE IS NAMED"), NONE);
    // Per replication: the item statistics, the main table and the b-metric table.
    int named = 0;
    for (const auto& l : vt_test::lines_of(r.listing))
      if (l.rfind("       3  ITEM3 ", 0) == 0) ++named;
    EXPECT_EQ(named, 2 * 3) << r.listing;
  }
}

TEST(SimulationRun, SameSeedSameFilesByteForByte) {
  const std::vector<Item> items = {{0.5, 1.2}, {-0.3, 0.8}, {0.0, 1.5}};  // a threshold of exactly 0
  SimRun a, b, c;
  const std::string model = generated_model(items, 300, 3, "4567");
  a.go_model(model);
  b.go_model(model);
  c.go_model(generated_model(items, 300, 3, "4568"));
  ASSERT_EQ(a.res.status, 0) << a.res.out;
  for (const char* f : {"gen.dat", "SUMMARY.DAT", "run.html"}) {
    EXPECT_FALSE(a.file(f).empty()) << f;
    EXPECT_EQ(a.file(f), b.file(f)) << f;
  }
  EXPECT_NE(a.file("gen.dat"), c.file("gen.dat"));
  // The listings differ only in their clock lines.
  auto clockless = [](const std::string& l) {
    std::string out;
    for (const auto& line : vt_test::lines_of(l))
      if (line.find("today is") == NONE && line.find("Execution") == NONE && line.find("CPU time") == NONE)
        out += line + "\n";
    return out;
  };
  EXPECT_EQ(clockless(a.listing), clockless(b.listing));
  // Three samples of 300 cases, one after the other; every item answered
  // both ways.
  const auto rows = vt_test::lines_of(a.file("gen.dat"));
  ASSERT_EQ(rows.size(), 900u);
  for (int i = 0; i < 3; ++i) {
    int ones = 0;
    for (const auto& row : rows) ones += row.substr(static_cast<std::size_t>(2 * i), 2) == " 1";
    EXPECT_GT(ones, 100) << i;
    EXPECT_LT(ones, 800) << i;
  }
  EXPECT_EQ(Summary(a.file("SUMMARY.DAT")).rows.size(), 3u);
  EXPECT_FALSE(a.has("has missing categories"));
}

TEST(SimulationRun, BootstrapAndJackknifeRuns) {
  // Six binary items of 60 cases (the weights and groups of the rows are
  // shown by the resampling tests of the analyses).
  const std::string data = vt_e2e::joined(vt_e2e::simulate(vt_e2e::TRUE6, 60, 11));
  auto model = [](const std::string& sim) {
    return "/TITLE\nResampling\n/SPECIFICATION\nDATA='cases.dat';\nVARIABLES=6;\nCASES=60;\n"
           "FORMAT=(6F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/SIMULATION\n" +
           sim + "SAVE=SEPARATE;\n/END\n";
  };
  ModelRun boot;
  boot.go("run.inp", model("TYPE=BOOT(90);\nREPLICATION=3;\nSEED=99;\n"), "cases.dat", data);
  ASSERT_EQ(boot.res.status, 0) << boot.res.out;
  for (int k = 1; k <= 3; ++k)
    EXPECT_NE(boot.at(" SIMULATION PROCEED IN REPLICATION     " + std::to_string(k) + ", SEED IS"), NONE) << k;
  EXPECT_NE(boot.at(" SIMULATION PROCEED IN REPLICATION     1, SEED IS          99.00"), NONE);
  EXPECT_EQ(Summary(vt_test::slurp(boot.dir.file("SUMMARY.DAT"))).rows.size(), 3u);

  ModelRun jack;
  jack.go("run.inp", model("TYPE=SAMPLE;\nREPLICATION=4;\n"), "cases.dat", data);
  ASSERT_EQ(jack.res.status, 0) << jack.res.out;
  const Summary js(vt_test::slurp(jack.dir.file("SUMMARY.DAT")));
  ASSERT_EQ(js.rows.size(), 4u);
  // Each replication leaves out one case: a different -2 log L each time.
  for (int k = 1; k < 4; ++k) EXPECT_NE(js.rows[k][1], js.rows[0][1]) << k;
}

// A full jackknife (one replication per case) lists every free parameter's
// jackknife standard error after the last replication: the one worked out here
// from the replications' estimates in SUMMARY.DAT, sqrt((R - 1) / R x sum of
// squared deviations from their mean).
TEST(SimulationRun, JackknifeListsStandardErrorsOfTheReplications) {
  const int N = 60;
  const std::string data = vt_e2e::joined(vt_e2e::simulate(vt_e2e::TRUE6, N, 11));
  ModelRun jack;
  jack.go("run.inp",
          "/TITLE\nJackknife\n/SPECIFICATION\nDATA='cases.dat';\nVARIABLES=6;\nCASES=60;\n"
          "FORMAT=(6F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/SIMULATION\n"
          "TYPE=SAMPLE;\nREPLICATION=60;\nSAVE=SEPARATE;\n/END\n",
          "cases.dat", data);
  ASSERT_EQ(jack.res.status, 0) << jack.res.out;
  const Summary js(vt_test::slurp(jack.dir.file("SUMMARY.DAT")));
  ASSERT_EQ(js.rows.size(), static_cast<std::size_t>(N));
  const auto lines = vt_test::lines_of(jack.listing);
  std::size_t at = 0;
  while (at < lines.size() && lines[at].find("JACKKNIFE STANDARD ERRORS") == std::string::npos) ++at;
  ASSERT_LT(at + 3, lines.size()) << jack.listing;
  EXPECT_EQ(lines[at], "  JACKKNIFE STANDARD ERRORS OVER    60 REPLICATIONS, EACH LEAVING OUT ONE CASE");
  EXPECT_EQ(lines[at + 1], "  S.E. = SQRT((R - 1) / R x SUM OF SQUARED DEVIATIONS OF THE R ESTIMATES FROM THEIR MEAN)");
  EXPECT_EQ(lines[at + 2], "  PARAMETER  COLUMN         MEAN    JACKKNIFE S.E.");
  EXPECT_EQ(table_rows_agree(lines, at + 3, js, [](double ss, int R) { return std::sqrt((R - 1.0) / R * ss); }), 12);
}

// A bootstrap of a two-group graded model (items held equal, group 2's mean
// and s.d. free): SUMMARY.DAT has one labelled column per estimated parameter
// (each threshold its own name, the group's mean and s.d. included), and the
// listing's bootstrap table names every free parameter's column and gives the
// mean and standard deviation worked out here from the file's columns.
TEST(SimulationRun, BootstrapOfTwoGroupsHasAColumnForEveryParameter) {
  const int N = 400, R = 4;
  std::mt19937_64 gen(29);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::string data;
  for (int c = 0; c < N; ++c) {
    const int g = c % 2 + 1;
    const double t = (g == 2 ? 0.5 : 0.0) + (g == 2 ? 1.3 : 1.0) * z(gen);
    for (int j = 0; j < 5; ++j) {  // three categories, thresholds -0.8 and 0.7
      const double a = 0.9 + 0.2 * j, s = -0.3 + 0.15 * j;
      const double p1 = 1 / (1 + std::exp(-a * (t - s + 0.8))), p2 = 1 / (1 + std::exp(-a * (t - s - 0.7)));
      const double v = u(gen);
      data += static_cast<char>('1' + (v < p1) + (v < p2));
    }
    data += static_cast<char>('0' + g);
    data += '\n';
  }
  ModelRun r;
  r.go("run.inp",
       "/TITLE\nBootstrap of two groups\n/SPECIFICATION\nDATA='cases.dat';\nVARIABLES=6;\nCASES=400;\n"
       "FORMAT=(6F1.0);\nGROUP=ITEM6;\n/MODEL\nGRADED=ALL;\nESTIMATION=MML;\n/CONSTRAINTS\n"
       "G1$1-5A1=G2$1-5A1;\nG1$1-5B1=G2$1-5B1;\nG1$1-5B2=G2$1-5B2;\n/SIMULATION\nTYPE=BOOT;\n"
       "REPLICATION=4;\nSEED=5;\nSAVE=SEPARATE;\n/END\n",
       "cases.dat", data);
  ASSERT_EQ(r.res.status, 0) << r.res.out;
  const Summary sm(vt_test::slurp(r.dir.file("SUMMARY.DAT")));
  ASSERT_EQ(sm.rows.size(), static_cast<std::size_t>(R));
  // 5 fit columns and 17 parameters: 10 thresholds, 5 slopes, a mean, an s.d.
  ASSERT_EQ(sm.labels.size(), 5u + 2 * 17) << r.listing;
  for (std::size_t k = 0; k < sm.labels.size(); ++k)
    EXPECT_EQ(sm.col(sm.labels[k]), static_cast<int>(k)) << sm.labels[k];  // every label once
  for (const char* l : {"B1_001", "B1SE001", "B2_005", "B2SE005", "ALPA003", "GMEAN002", "GM_SE002", "GSD002",
                        "GS_SE002"})
    EXPECT_GE(sm.col(l), 0) << l;
  // The last replication's group 2 mean and s.d. as the listing prints them.
  const auto g2 = r.listing.rfind("GROUP  2");
  ASSERT_NE(g2, NONE);
  const auto mean_at = r.listing.find("   MEAN ", g2), sd_at = r.listing.find("   STANDARD DEVIATION ", g2);
  ASSERT_NE(mean_at, NONE);
  ASSERT_NE(sd_at, NONE);
  EXPECT_NEAR(sm.rows.back()[static_cast<std::size_t>(sm.col("GMEAN002"))], std::stod(r.listing.substr(mean_at + 8, 30)),
              6e-5);
  EXPECT_NEAR(sm.rows.back()[static_cast<std::size_t>(sm.col("GSD002"))], std::stod(r.listing.substr(sd_at + 22, 30)),
              6e-5);
  EXPECT_GT(sm.rows.back()[static_cast<std::size_t>(sm.col("GSD002"))], 1.1);  // group 2 is wider
  // The bootstrap table: every free parameter, named by its column.
  const auto lines = vt_test::lines_of(r.listing);
  std::size_t at = 0;
  while (at < lines.size() && lines[at].find("BOOTSTRAP STANDARD ERRORS") == std::string::npos) ++at;
  ASSERT_LT(at + 3, lines.size()) << r.listing;
  EXPECT_EQ(lines[at], "  BOOTSTRAP STANDARD ERRORS OVER     4 REPLICATIONS");
  EXPECT_EQ(lines[at + 2], "  PARAMETER  COLUMN         MEAN    BOOTSTRAP S.E.");
  EXPECT_EQ(table_rows_agree(lines, at + 3, sm, [](double ss, int R) { return std::sqrt(ss / (R - 1.0)); }), 17);
}

// CATEGORY= (and the true values) describe generated data: a bootstrap run of
// a data file ignores them with a note, and its replications are those of
// the same run without them, byte for byte.
TEST(SimulationRun, ResamplingIgnoresTheCategoriesOfGeneratedData) {
  const std::string data = vt_e2e::joined(vt_e2e::simulate(vt_e2e::TRUE6, 60, 11));
  auto model = [](const std::string& extra) {
    return "/TITLE\nResampling\n/SPECIFICATION\nDATA='cases.dat';\nVARIABLES=6;\nCASES=60;\n"
           "FORMAT=(6F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/SIMULATION\n"
           "TYPE=BOOT(60);\nREPLICATION=2;\nSEED=5;\n" + extra + "SAVE=SEPARATE;\n/END\n";
  };
  ModelRun plain;
  plain.go("run.inp", model(""), "cases.dat", data);
  ASSERT_EQ(plain.res.status, 0) << plain.res.out;
  const std::string want = vt_test::slurp(plain.dir.file("SUMMARY.DAT"));
  ASSERT_FALSE(want.empty());
  for (const char* cat : {"CATEGORY=3;\nDIMENSION=1;\n", "CATEGORY=8;\nDIMENSION=1;\n", "CATEGORY=11;\n"}) {
    SCOPED_TRACE(cat);
    ModelRun r;
    r.go("run.inp", model(cat), "cases.dat", data);
    ASSERT_EQ(r.res.status, 0) << r.res.out;
    EXPECT_NE(r.at(" *** NOTE *** CATEGORY, DIMENSION AND TRUE VALUES DESCRIBE GENERATED DATA;"), NONE);
    EXPECT_EQ(vt_test::slurp(r.dir.file("SUMMARY.DAT")), want);
  }
}

TEST(SimulationRun, RunsThatCannotGoOn) {
  const std::vector<Item> items = {{0.5, 1.2}, {-0.3, 0.8}};
  // The simulated-data file cannot be opened: the listing names it and the
  // run stops with status 1.
  SimRun a;
  a.go_model(generated_model(items, 50, 2, "5", "DATA='no/such/folder/gen.dat';\nSAVE=SEPARATE;\n"));
  EXPECT_EQ(a.res.status, 1);
  EXPECT_TRUE(a.has(" *** ERROR *** THE SIMULATED DATA FILE CANNOT BE OPENED: ")) << a.listing;
  EXPECT_TRUE(a.has("no/such/folder/gen.dat"));

  // One category: nothing is generated and the analysis ends with a listing
  // error (no estimation on stale data).
  SimRun b;
  b.go_model(generated_model(items, 50, 2, "5", "", 1));
  EXPECT_EQ(b.res.status, 2) << b.res.out;
  EXPECT_TRUE(b.has("FEWER THAN 2 CATEGORIES")) << b.listing;
  EXPECT_FALSE(b.has("-2 LOG LIKELIHOOD"));
}
