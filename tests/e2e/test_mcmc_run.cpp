// Whole runs with ESTIMATION=MCMC: the estimate section from the posterior
// summaries, the draws file, the XML result file, repeatability by SEED, the
// refusals and the memory stop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::NONE;

// Normal-ogive responses of n items (slopes a, intercepts b, z = a t - b),
// items j >= split on a second trait with correlation 0.5 to the first.
std::string ogive_data(int N, int n, unsigned seed, int split = 1000, double guess = 0.0) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u;
  std::string s;
  for (int i = 0; i < N; ++i) {
    const double t1 = z(gen), t2 = 0.5 * t1 + std::sqrt(0.75) * z(gen);
    for (int j = 0; j < n; ++j) {
      const double t = j < split ? t1 : t2, a = 0.8 + 0.05 * j, b = -0.8 + 0.15 * j;
      const double p = guess + (1 - guess) * 0.5 * std::erfc(-(a * t - b) / std::sqrt(2.0));
      s += u(gen) < p ? '1' : '0';
    }
    s += '\n';
  }
  return s;
}

struct McmcRun : vt_e2e::ModelRun {
  void run(const std::string& data, int n, int N, const std::string& model, long len = 3000000) {
    std::ostringstream m;
    m << "/TITLE\nmcmc\n/SPECIFICATION\nDATA='sim.dat';\nVARIABLES=" << n << ";\nCASES=" << N
      << ";\nFORMAT=(" << n << "F1.0);\n/MODEL\nBINARY=ALL;\n" << model << "/END\n";
    go("run.inp", m.str(), "sim.dat", data, len);
  }
  std::string file(const std::string& name) const {
    return vt_test::exists(dir.file(name)) ? vt_test::slurp(dir.file(name)) : "";
  }
};

// The listing without its clock lines.
std::string without_clock(const std::string& listing) {
  std::string out;
  for (const auto& l : vt_test::lines_of(listing))
    if (l.find("Execution") == NONE && l.find("CPU time") == NONE) out += l + "\n";
  return out;
}

// Column k (0-based) of the draws file's value lines.
std::vector<double> draws_column(const std::string& par, int k) {
  std::vector<double> v;
  auto lines = vt_test::lines_of(par);
  for (std::size_t r = 1; r < lines.size(); ++r) {
    std::istringstream s(lines[r]);
    std::string cell;
    for (int c = 0; c <= k && std::getline(s, cell, '\t'); ++c)
      if (c == k) v.push_back(std::stod(cell));
  }
  return v;
}

}  // namespace

TEST(McmcRun, TwoParameterRunReportsThePosteriorAndWritesItsFiles) {
  McmcRun r;
  vt_test::spit(r.dir.file("xsl.tpl"), "<?xml version=\"1.0\"?>\n");
  r.run(ogive_data(800, 6, 1), 6, 800, "PA=2P;\nESTIMATION=MCMC;\nBURNIN=300;\nSEED=123;\n");
  ASSERT_EQ(r.res.status, 0) << r.res.out;
  EXPECT_TRUE(r.has("PARAMETER ESTIMATES --  MCMC"));
  EXPECT_TRUE(r.has("  MCMC ESTIMATION PERFORMS   600 RUNS WITH  300 BURN-INS"));
  EXPECT_EQ(r.console_count("MCMC simulation sample "), 600);
  // The draws file: header and 300 kept draws.
  const std::string par = r.file("run.par");
  const auto lines = vt_test::lines_of(par);
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines[0], "Beta1\tAlpha1\tBeta2\tAlpha2\tBeta3\tAlpha3\tBeta4\tAlpha4\tBeta5\tAlpha5\tBeta6\tAlpha6\t");
  // Item 1 in the listing: intercept B_1 = -1.7 x posterior mean of b, slope
  // 1.7 x posterior mean of a, their s.e. rows 1.7 x the posterior s.d., all
  // recomputed from the draws file (3 decimals there).
  const auto b = draws_column(par, 0), a = draws_column(par, 1);
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s / v.size();
  };
  auto sd = [&](const std::vector<double>& v) {
    const double m = mean(v);
    double s = 0;
    for (double x : v) s += (x - m) * (x - m);
    return std::sqrt(s / (v.size() - 1));
  };
  const auto at = r.at("       1  ITEM1      2PL");
  ASSERT_NE(at, NONE);
  const auto row = vt_e2e::tokens(r.listing.substr(at, r.listing.find('\n', at) - at));
  const auto se = vt_e2e::tokens(r.listing.substr(r.listing.find("s.e.", at), 40));
  EXPECT_NEAR(std::stod(row[3]), -1.7 * mean(b), 0.002);
  EXPECT_NEAR(std::stod(row[4]), 1.7 * mean(a), 0.002);
  EXPECT_NEAR(std::stod(se[1]), 1.7 * sd(b), 0.002);
  EXPECT_NEAR(std::stod(se[2]), 1.7 * sd(a), 0.002);
  // The generating slope of item 1 is 0.8 (1.36 logistic).
  EXPECT_NEAR(std::stod(row[4]), 1.36, 0.35);
  // The XML result file with its stylesheet copy.
  const std::string xml = r.file("run.xml");
  EXPECT_NE(xml.find("<IRTtable TTYPE=\"MCMC\">"), NONE);
  EXPECT_EQ(r.file("dakro.xsl"), "<?xml version=\"1.0\"?>\n");
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("xmllint --noout " + r.dir.file("run.xml")).c_str()), 0);
  }
}

TEST(McmcRun, SameSeedSameFilesAndThreeParameterGuessingInsideTheUnitInterval) {
  const std::string data = ogive_data(600, 5, 2, 1000, 0.2);
  const std::string model = "PA=3P;\nESTIMATION=MCMC;\nBURNIN=100;\nSEED=99;\n";
  McmcRun r1, r2, r3;
  r1.run(data, 5, 600, model);
  r2.run(data, 5, 600, model);
  r3.run(data, 5, 600, "PA=3P;\nESTIMATION=MCMC;\nBURNIN=100;\nSEED=100;\n");
  ASSERT_EQ(r1.res.status, 0) << r1.res.out;
  EXPECT_EQ(r1.file("run.par"), r2.file("run.par"));
  EXPECT_EQ(without_clock(r1.listing), without_clock(r2.listing));
  EXPECT_EQ(r1.file("run.xml"), r2.file("run.xml"));
  EXPECT_NE(r1.file("run.par"), r3.file("run.par"));
  const std::string par = r1.file("run.par");
  EXPECT_EQ(vt_test::lines_of(par)[0].substr(0, 22), "Gamma1\tBeta1\tAlpha1\tGa");
  for (int j = 0; j < 5; ++j)
    for (double g : draws_column(par, 3 * j)) {
      EXPECT_GT(g, 0.0);
      EXPECT_LT(g, 1.0);
    }
  EXPECT_NE(r1.file("run.xml").find("<GAMMA GID=\" 1\">"), NONE);
}

TEST(McmcRun, RefusalsPrintTheirTexts) {
  struct Case {
    const char* what;
    std::string model;
    const char* listing;  // expected in the listing ("" none)
    const char* console;  // expected on the console ("" none)
  };
  const Case cases[] = {
      {"no burn-in", "PA=2P;\nESTIMATION=MCMC;\n",
       "\n *** ERROR *** MCMC NEEDS A BURN-IN (BURNIN=) OF AT LEAST 10; NOTHING IS ESTIMATED.\n", ""},
      {"burn-in 9", "PA=2P;\nESTIMATION=MCMC;\nBURNIN=9;\n", " *** ERROR *** MCMC NEEDS A BURN-IN", ""},
      {"3PL on two factors", "PA=3P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\nESTIMATION=MCMC;\nBURNIN=10;\n",
       "\n *** ERROR *** MCMC HAS NO THREE-PARAMETER MODEL OF SEVERAL FACTORS; NOTHING IS ESTIMATED.\n",
       "NO 3PL MULTI-UNI DINMENTIONAL MCMC AT THIS MOMENT"},
      {"item on two factors", "PA=2P;\nITEM1-ITEM4 ON F1;\nITEM4-ITEM6 ON F2;\nESTIMATION=MCMC;\nBURNIN=10;\n",
       "\n   veltrum MCMC MODULE CANNOT RUN THIS MODEL.\n *** ERROR *** ITS SAMPLERS FIT ONE DIMENSION, EACH ITEM ON ONE "
       "DIMENSION, OR EACH ITEM ON DIMENSION 1 AND ONE OTHER (BIFACTOR); ITEM 4 HAS SLOPES ON 2 DIMENSION(S).",
       "MCMC CANNOT RUN THIS MODEL "},
      // A slope fixed at a value on a dimension the item is not on (the statement round, seed 5).
      {"slope fixed off its dimension",
       "PA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\nESTIMATION=MCMC;\nBURNIN=10;\n/CONSTRAINTS\nG1$5A1=2.0;\n",
       "ITEM 5 HAS SLOPES ON 2 DIMENSION(S). THE ON STATEMENTS AND THE CONSTRAINTS SET WHICH SLOPES AN ITEM HAS.",
       "MCMC CANNOT RUN THIS MODEL "},
  };
  const std::string data = ogive_data(200, 6, 3);
  for (const auto& c : cases) {
    McmcRun r;
    r.run(data, 6, 200, c.model);
    // A refusal ends the run on the input error, after its closing lines.
    EXPECT_EQ(r.res.status, 2) << c.what;
    EXPECT_TRUE(r.has("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)")) << c.what;
    if (*c.listing) {
      EXPECT_TRUE(r.has(c.listing)) << c.what << "\n" << r.listing;
    }
    if (*c.console) {
      EXPECT_NE(r.res.out.find(c.console), NONE) << c.what << "\n" << r.res.out;
    }
    EXPECT_FALSE(r.has("PARAMETER ESTIMATES --  MCMC")) << c.what;
    EXPECT_FALSE(r.has("INSUFFICIENT MEMORY")) << c.what;
    EXPECT_EQ(r.console_count("MCMC simulation sample "), 0) << c.what;
  }
}

TEST(McmcRun, WorkAreaTooSmallStopsWithTheMemoryMessage) {
  // 20,000 persons: the sampler's arrays exceed 1,000,000 words, the data do not.
  const std::string models[] = {
      "PA=2P;\nESTIMATION=MCMC;\nBURNIN=10;\n",
      "PA=2P;\nITEM1-ITEM6 ON F1;\nITEM1-ITEM3 ON F2;\nITEM4-ITEM6 ON F3;\nESTIMATION=MCMC;\nBURNIN=10;\n"};
  for (const auto& model : models) {
    McmcRun r;
    r.run(ogive_data(20000, 6, 4), 6, 20000, model, 1000000);
    EXPECT_EQ(r.res.status, 3) << model;  // a memory shortfall, after the closing lines
    EXPECT_TRUE(r.has("  CPU time = ")) << model;
    EXPECT_TRUE(r.has("\n\n  INSUFFICIENT MEMORY ALLOCATION IN MCMC\n  PROGRAM ALLOCATE    1000000 THE MODEL NEEDS "))
        << r.listing;
    EXPECT_NE(r.res.out.find("  INSUFFICIENT MEMORY ALLOCATION IN MCMC"), NONE) << model;
    EXPECT_NE(r.res.out.find("  PROGRAM ALLOCATE    1000000 THE MODEL NEEDS "), NONE) << model;
    EXPECT_EQ(r.console_count("MCMC simulation sample "), 0) << model;
    EXPECT_EQ(r.console_count(" iteration "), 0) << model;
  }
}

TEST(McmcRun, OneParameterAndRaschSlopesReportAsFixedAtTheMetricConstant) {
  // One parameter: one shared slope code whose draws are all 1, scaled once;
  // Rasch: the slope fixed at 1 becomes fixed at 1.7.
  const std::pair<const char*, const char*> cases[] = {{"PA=1P;\n", "0.000"}, {"PA=RASCH;\n", "-"}};
  const std::string data = ogive_data(300, 4, 5);
  for (auto [pa, se] : cases) {
    McmcRun r;
    r.run(data, 4, 300, std::string(pa) + "ESTIMATION=MCMC;\nBURNIN=50;\nSEED=3;\n");
    ASSERT_EQ(r.res.status, 0) << pa;
    for (int j = 1; j <= 4; ++j) {
      const auto at = r.listing.find("       " + std::to_string(j) + "  ITEM" + std::to_string(j) + " ",
                                     r.at("LOGISTIC METRIC"));
      ASSERT_NE(at, NONE) << pa;
      const auto row = vt_e2e::tokens(r.listing.substr(at, r.listing.find('\n', at) - at));
      EXPECT_EQ(row[4], "1.700") << pa << j;
      const auto s = r.listing.find("s.e.", at);
      const auto e = vt_e2e::tokens(r.listing.substr(s, r.listing.find('\n', s) - s));
      EXPECT_EQ(e[2], se) << pa << j;
    }
  }
}

TEST(McmcRun, BifactorStructureGoesToTheGeneralPlusSpecificSampler) {
  const std::string model =
      "PA=2P;\nITEM1-ITEM6 ON F1;\nITEM1-ITEM3 ON F2;\nITEM4-ITEM6 ON F3;\nESTIMATION=MCMC;\nBURNIN=50;\nSEED=8;\n";
  McmcRun r, again;
  r.run(ogive_data(500, 6, 6), 6, 500, model);
  again.run(ogive_data(500, 6, 6), 6, 500, model);
  ASSERT_EQ(r.res.status, 0) << r.res.out;
  EXPECT_EQ(r.file("run.par"), again.file("run.par"));
  EXPECT_EQ(r.console_count(" iteration "), 100);
  EXPECT_EQ(r.console_count("MCMC simulation sample "), 0);
  EXPECT_TRUE(r.has("  MCMC ESTIMATION PERFORMS   100 RUNS WITH   50 BURN-INS"));
  const auto lines = vt_test::lines_of(r.file("run.par"));
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0].substr(0, 21), "Beta1\tAlpha1\tAlpha01\t");
  for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(lines[k].size(), 6u * 18u) << k;
  // The general slope of item 1 in the listing is 1.7 times the mean of its
  // draws (column 3 of the draws file, 2 decimals there).
  const auto g = draws_column(r.file("run.par"), 2);
  double m = 0;
  for (double x : g) m += x / g.size();
  const auto at = r.listing.find("       1  ITEM1      2PL", r.at("LOGISTIC METRIC"));
  ASSERT_NE(at, NONE);
  const auto row = vt_e2e::tokens(r.listing.substr(at, r.listing.find('\n', at) - at));
  EXPECT_NEAR(std::stod(row[4]), 1.7 * m, 0.01);
  const std::string xml = r.file("run.xml");
  EXPECT_NE(xml.find("<JFACTER>       2</JFACTER>"), NONE);
  EXPECT_NE(xml.find("<ALPHA AID=\" 3\">"), NONE);
}

TEST(McmcRun, DebugLevelFiveEchoesTheMatricesAndTheSummaryTable) {
  McmcRun r;
  r.run(ogive_data(400, 4, 7), 4, 400, "PA=2P;\nESTIMATION=MCMC;\nBURNIN=40;\nSEED=1;\n/PRINT\nLEVEL=5;\n");
  ASSERT_EQ(r.res.status, 0) << r.res.out;
  EXPECT_TRUE(r.has("\n<MCMC> IY\n     1   "));
  EXPECT_TRUE(r.has("\nJNPARA= 2\n<MCMC> OY\n     1   "));
  const auto at = r.at("1-3, B-mean, B-std, B-mcse, 4-6, A-mean, A-std, A-mcse\n");
  ASSERT_NE(at, NONE);
  const auto row = vt_e2e::tokens(r.listing.substr(r.listing.find('\n', at) + 1, 60));
  ASSERT_GE(row.size(), 6u);
  // Item 1's intercept: mean, s.d. and batch-means error recomputed from the
  // 40 draws of the draws file (3 decimals there).
  const auto b = draws_column(r.file("run.par"), 0);
  ASSERT_EQ(b.size(), 40u);
  double m = 0, s = 0, bm = 0, bm2 = 0;
  for (double x : b) m += x / 40;
  for (double x : b) s += (x - m) * (x - m) / 39;
  for (int g = 0; g < 10; ++g) {
    const double mg = (b[4 * g] + b[4 * g + 1] + b[4 * g + 2] + b[4 * g + 3]) / 4;
    bm += mg;
    bm2 += mg * mg;
  }
  EXPECT_NEAR(std::stod(row[0]), m, 0.001);
  EXPECT_NEAR(std::stod(row[1]), std::sqrt(s), 0.001);
  EXPECT_NEAR(std::stod(row[2]), std::sqrt((bm2 - bm * bm / 10) / 9) / std::sqrt(10.0), 0.001);
}

// The augmented responses are drawn in fixed blocks of persons on the threads,
// from uniforms drawn beforehand in the order of one draw after another: the
// listing, the draws file and the result file of the three samplers are the
// same on one thread and on several.
TEST(McmcRun, ThreadCountChangesNoFile) {
  const struct {
    const char* name;
    std::string data, model;
  } runs[] = {
      {"2PNO", ogive_data(900, 6, 11, 3),
       "PA=2P;\nITEM1-ITEM3 ON F1;\nITEM4-ITEM6 ON F2;\nESTIMATION=MCMC;\nBURNIN=40;\nSEED=5;\n"},
      {"3PNO", ogive_data(900, 6, 12, 1000, 0.2), "PA=3P;\nESTIMATION=MCMC;\nBURNIN=40;\nSEED=5;\n"},
      {"bifactor", ogive_data(900, 6, 13),
       "PA=2P;\nITEM1-ITEM6 ON F1;\nITEM1-ITEM3 ON F2;\nITEM4-ITEM6 ON F3;\nESTIMATION=MCMC;\nBURNIN=40;\nSEED=5;\n"},
  };
  const char* old = std::getenv("VELTRUM_THREADS");
  const std::string saved = old ? old : "";
  for (const auto& run : runs) {
    std::string first;
    for (const char* threads : {"1", "3", "8"}) {
      setenv("VELTRUM_THREADS", threads, 1);
      McmcRun r;
      r.run(run.data, 6, 900, run.model);
      ASSERT_EQ(r.res.status, 0) << run.name << " " << threads << "\n" << r.res.out;
      ASSERT_NE(r.file("run.par"), "") << run.name;
      const std::string files = without_clock(r.listing) + r.file("run.par") + r.file("run.xml");
      if (first.empty())
        first = files;
      else
        EXPECT_EQ(files, first) << run.name << " with " << threads << " threads";
    }
  }
  if (old)
    setenv("VELTRUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("VELTRUM_THREADS");
}

namespace {

// The count line widens with the burn-in: from BURNIN=10000 on its counts no
// longer fit the fields of the shorter counts and would print as asterisks.
TEST(McmcRun, RunAndBurnInCountsWidenTheirFields) {
  const struct {
    int burnin;
    const char* line;
  } cases[] = {
      {300, "  MCMC ESTIMATION PERFORMS   600 RUNS WITH  300 BURN-INS"},
      {10000, "  MCMC ESTIMATION PERFORMS 11000 RUNS WITH 10000 BURN-INS"},
  };
  const std::string data = ogive_data(40, 3, 5);
  for (const auto& c : cases) {
    McmcRun r;
    r.run(data, 3, 40, "PA=2P;\nESTIMATION=MCMC;\nBURNIN=" + std::to_string(c.burnin) + ";\nSEED=7;\n");
    EXPECT_EQ(r.res.status, 0) << r.res.out;
    EXPECT_TRUE(r.has(c.line)) << c.burnin << "\n" << r.listing;
    EXPECT_FALSE(r.has("****")) << c.burnin;
  }
}

}  // namespace
