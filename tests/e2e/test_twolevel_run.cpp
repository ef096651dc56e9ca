// Whole two-level runs: cases in clusters, the case-by-case pattern file, the
// cluster listing and the estimates of the two-level lines; the clustered
// maximum against an independent maximisation in R; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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


// The numbers of a line: the words after the first `skip` that read as numbers.
std::vector<double> numbers(const std::string& line, std::size_t skip) {
  std::istringstream in(line);
  std::vector<double> v;
  std::string w;
  for (std::size_t k = 0; in >> w; ++k) {
    if (k < skip) continue;
    char* end = nullptr;
    const double d = std::strtod(w.c_str(), &end);
    if (end != w.c_str() && *end == '\0') v.push_back(d);
  }
  return v;
}

// What a two-level listing reports: -2 log L, the item rows of the logistic
// metric (B = minus the intercept of a theta - b, a) with their standard errors,
// and the cluster variance U0 with its standard error (none where U0 is on its
// bound: its value then carries the bound mark).
struct TwoLevelFigures {
  double m2ll = NAN, u0 = NAN, u0se = NAN;
  bool u0_bound = false;
  std::vector<double> B, a, Bse, ase;
};
TwoLevelFigures figures(const std::string& lst) {
  TwoLevelFigures f;
  const auto lines = vt_test::lines_of(lst);
  bool items = false, ml = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    const std::string next = k + 1 < lines.size() ? lines[k + 1] : "";
    if (l.rfind("  -2 LOG LIKELIHOOD FUNCTION", 0) == 0) f.m2ll = numbers(l, 4).at(0);
    if (l.find("LOGISTIC METRIC") != std::string::npos) items = true;
    if (items && l.rfind("    ITEM  NAMES", 0) == 0 && !f.B.empty()) items = false;
    if (items && l.size() > 8 && l.compare(8, 6, "  ITEM") == 0) {
      const auto v = numbers(l, 3);
      const auto e = numbers(next, 1);
      f.B.push_back(v.at(0));
      f.a.push_back(v.at(1));
      f.Bse.push_back(e.empty() ? NAN : e[0]);
      f.ase.push_back(e.size() > 1 ? e[1] : NAN);
    }
    if (l == "   MULTILEVEL MODEL ESTIMATIONS") ml = true;
    if (ml && l.rfind("           U0", 0) == 0) {
      f.u0_bound = !l.empty() && l.back() == '#';
      const auto v = numbers(f.u0_bound ? l.substr(0, l.size() - 1) : l, 1);  // empty where B0 has no random effect ("-")
      if (!v.empty()) f.u0 = v[0];
      const auto e = numbers(next, 1);
      if (next.rfind("         s.e.", 0) == 0 && !e.empty()) f.u0se = e[0];
    }
  }
  return f;
}

// The clustered likelihood's maximum against R's (tests/fixtures/twolevel/
// twolevel_ref.R: the same residual grid and floor and a fixed 15-node cluster
// grid, which for these clusters of 15 to 18 cases the program's adaptive
// integral matches within the tolerances; standard errors from the numDeriv
// Hessian there) on simulated data of 60 clusters, for a Rasch and
// a 2PL model, with the cluster codes as drawn and shuffled over the cases. The
// shuffled codes carry no cluster effect: the variance goes to its bound near 0
// (the 2PL's onto it: marked, without a standard error) and -2 log L rises.
TEST(TwoLevelRun, ClusteredMaximumMatchesTheReference) {
  struct Case {
    const char* what;
    const char* data;  // examples/twolevel.dat (Rasch) or the fixture's twopl.dat
    bool twopl, shuffled;
    double m2ll;
    std::vector<double> b, a;  // R: P = 1 / (1 + exp(-(a theta - b)))
    double tau2;
    std::vector<double> se;  // R: b, a (2PL), tau2; empty where tau2 is at its bound
  };
  const Case cases[] = {
{"Rasch", "examples/twolevel.dat", false, false, 9274.8031,
       {-1.3558, -0.8335, -0.3998, -0.1536, 0.2771, 0.4717, 0.9599, 1.1997}, {}, 0.5794,
       {0.13198, 0.12844, 0.12691, 0.12654, 0.12672, 0.12714, 0.12922, 0.13084, 0.12726}},
      {"Rasch, cluster codes shuffled", "examples/twolevel.dat", false, true, 9477.0020,
       {-1.2793, -0.7843, -0.3739, -0.1411, 0.2660, 0.4498, 0.9109, 1.1375}, {}, 0.0064, {}},
      {"2PL", "tests/fixtures/twolevel/twopl.dat", true, false, 9104.6625,
       {-1.2813, -0.9746, -0.6327, -0.2136, 0.0835, 0.4460, 0.8197, 1.3261},
       {0.8058, 1.1676, 1.0496, 1.6049, 0.7988, 1.2641, 0.8635, 1.2734}, 0.6001,
       {0.12357, 0.15236, 0.13593, 0.18850, 0.10934, 0.15545, 0.12062, 0.17117, 0.09294, 0.11580, 0.10388,
        0.15918, 0.08522, 0.12362, 0.09306, 0.13211, 0.13876}},
      {"2PL, cluster codes shuffled", "tests/fixtures/twolevel/twopl.dat", true, true, 9295.4607,
       {-1.2692, -0.9518, -0.6201, -0.2032, 0.0908, 0.4608, 0.8271, 1.3209},
       {1.0040, 1.4332, 1.3105, 2.1326, 1.0083, 1.6098, 1.0886, 1.5659}, 0.0001, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("tl.dat"), vt_test::slurp(vt_test::source_path(c.data)));
    std::string inp = vt_test::slurp(vt_test::source_path("examples/twolevel.inp"));
    auto swap = [&](const std::string& from, const std::string& to) {
      const auto at = inp.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      inp.replace(at, from.size(), to);
    };
    swap("DATA='twolevel.dat';", "DATA='tl.dat';");
    if (c.shuffled) swap("CLUSTER=ITEM9;", "CLUSTER=ITEM10;");
    if (c.twopl) swap("PA=RA;", "PA=2P;");
    vt_test::spit(dir.file("tl.inp"), inp);
    const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("tl.out"));
    const TwoLevelFigures f = figures(lst);
    EXPECT_NEAR(f.m2ll, c.m2ll, 0.05) << lst;
    ASSERT_EQ(f.B.size(), 8u) << lst;
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_NEAR(-f.B[i], c.b[i], 0.01) << "item " << i + 1;
      EXPECT_NEAR(f.a[i], c.twopl ? c.a[i] : 1.0, 0.01) << "item " << i + 1;
    }
    EXPECT_NEAR(f.u0, c.tau2, 0.01) << lst;
    // R's variance on its bound (1e-4) is the program's: marked, no error.
    EXPECT_EQ(f.u0_bound, c.tau2 <= 1e-4) << lst;
    EXPECT_EQ(std::isnan(f.u0se), c.tau2 <= 1e-4) << lst;
    if (c.se.empty()) continue;
    // Standard errors within 2% of the exact Hessian's (the listing's three
    // decimals add at most half a unit of the last).
    auto near = [](double got, double want, const std::string& what) {
      EXPECT_NEAR(got, want, 0.02 * want + 0.0005) << what;
    };
    for (std::size_t i = 0; i < 8; ++i) {
      near(f.Bse[i], c.se[i], "s.e. of b" + std::to_string(i + 1));
      if (c.twopl) near(f.ase[i], c.se[8 + i], "s.e. of a" + std::to_string(i + 1));
    }
    near(f.u0se, c.se.back(), "s.e. of the cluster variance");
  }
}

// A DIF section never changes the two-level model: the clusters, which stand
// in the group list while the model file is read, are no groups. Whatever the
// test asked for, the 2PL reaches R's maximum of the model without the section
// (the case above) and the listing says that no test is made; no cluster is
// tied to another as a group, none compared with another.
TEST(TwoLevelRun, DifSectionLeavesTheModelAsItIs) {
  const std::vector<double> a = {0.8058, 1.1676, 1.0496, 1.6049, 0.7988, 1.2641, 0.8635, 1.2734};
  for (const char* dif : {"TEST=SI;\n", "TEST=MH;\n", ""}) {
    SCOPED_TRACE(dif);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("twolevel.dat"), vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/twopl.dat")));
    std::string inp = vt_test::slurp(vt_test::source_path("examples/twolevel.inp"));
    inp.replace(inp.find("PA=RA;"), 6, "PA=2P;");
    inp.replace(inp.find("/END"), 4, std::string("/DIF\n") + dif + "/END");
    vt_test::spit(dir.file("tl.inp"), inp);
    const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("tl.out"));
    const TwoLevelFigures f = figures(lst);
    EXPECT_NEAR(f.m2ll, 9104.6625, 0.05) << lst;
    ASSERT_EQ(f.a.size(), a.size()) << lst;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(f.a[i], a[i], 0.01) << "item " << i + 1;
    EXPECT_NEAR(f.u0, 0.6001, 0.01) << lst;
    EXPECT_NE(lst.find(" *** NOTE *** A TWO-LEVEL MODEL HAS ONE GROUP (ITS CLUSTERS ARE NO GROUPS) AND DIF NEEDS A "
                       "MULTIPLE-GROUP MODEL; NO TEST.\n"),
              std::string::npos)
        << lst;
    for (const char* absent : {"CONSTRAINT   1", "ITEM DIF ANALYSIS", "MANTEL-HAENSZEL", "LAGRANGE", "WARNING"})
      EXPECT_EQ(lst.find(absent), std::string::npos) << absent << "\n" << lst;
  }
}

// One cluster cannot identify a cluster variance: every optimiser ends with U0
// on its floor (0.0001). There it is set exactly on the bound, printed with
// the bound mark and BOUND for its error, held for the other standard errors,
// and the listing says why; the stop is a maximum on the boundary, so the run
// converges. With U0 at its floor the model is the one-level 2PL of the same
// cases: -2 log L within 0.1 (the floor's variance of 0.0001 shared by 990
// cases adds about log(1.05)) and the items' estimates and standard errors
// within a unit of their last printed decimal.
TEST(TwoLevelRun, OneClusterHoldsItsVarianceOnTheBound) {
  std::string data;
  for (const auto& l : vt_test::lines_of(vt_test::slurp(vt_test::source_path("examples/twolevel.dat"))))
    data += l.substr(0, 8) + " 101" + l.substr(12) + "\n";
  std::string two = vt_test::slurp(vt_test::source_path("examples/twolevel.inp"));
  two.replace(two.find("PA=RA;"), 6, "PA=2P;");
  std::string one = two;
  for (const char* line : {"CLUSTER=ITEM9;\n", "TH=B0;\n", "B0=G00+U0;\n"}) one.erase(one.find(line), std::strlen(line));
  vt_test::TempDir dir;
  vt_test::spit(dir.file("twolevel.dat"), data);
  auto run = [&](const std::string& inp) {
    vt_test::spit(dir.file("tl.inp"), inp);
    const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
    EXPECT_EQ(res.status, 0) << res.out;
    return vt_test::slurp(dir.file("tl.out"));
  };
  const TwoLevelFigures ref = figures(run(one));
  ASSERT_EQ(ref.B.size(), 8u);
  for (const char* opt : {"OPT=1;\n", "OPT=3;\n", "OPT=7;\n"}) {
    SCOPED_TRACE(opt);
    std::string inp = two;
    inp.replace(inp.find("SE=YES;\n"), 8, std::string("SE=YES;\nDIGITS=6;\n") + opt);
    const std::string lst = run(inp);
    EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
    EXPECT_NE(lst.find("\n           U0  0.000100#\n         s.e.      BOUND\n"), std::string::npos) << lst;
    EXPECT_NE(lst.find(" *** NOTE *** THE DATA HOLD ONE CLUSTER: A SINGLE CLUSTER CANNOT IDENTIFY A CLUSTER VARIANCE"),
              std::string::npos)
        << lst;
    EXPECT_NE(lst.find(" #  A VALUE ON A BOUND OF ITS RANGE (A RANDOM-EFFECT VARIANCE AT 0.0001"), std::string::npos) << lst;
    const TwoLevelFigures f = figures(lst);
    EXPECT_NEAR(f.m2ll, ref.m2ll, 0.1);
    ASSERT_EQ(f.B.size(), 8u) << lst;
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_NEAR(f.B[i], ref.B[i], 0.002) << "item " << i + 1;
      EXPECT_NEAR(f.a[i], ref.a[i], 0.002) << "item " << i + 1;
      EXPECT_NEAR(f.Bse[i], ref.Bse[i], 0.0015) << "item " << i + 1;
      EXPECT_NEAR(f.ase[i], ref.ase[i], 0.0015) << "item " << i + 1;
    }
  }
}

// The EM has no step for the shared random effects: OPT=2 with a two-level
// model is an input error; and a level-2 covariate that varies within a
// cluster is an input error naming the cluster.
TEST(TwoLevelRun, InputErrors) {
  struct Case {
    const char* what;
    std::string from, to;  // a change of the example's model file
    const char* message;
  };
  const Case cases[] = {
      {"OPT=2", "SE=YES;", "SE=YES;\nOPT=2;",
       " *** ERROR *** THE EM (OPT=2) CANNOT ESTIMATE A TWO-LEVEL MODEL; CHOOSE OPT=1, 3 OR 7"},
      {"level-2 covariate", "B0=G00+U0;", "B0=G00+G01*ITEM10+U0;",
       " *** ERROR *** THE LEVEL-2 COVARIATE (VARIABLE    10) DIFFERS WITHIN CLUSTER   101;"
       " IT MUST BE ONE VALUE A CLUSTER"},
      // Covariate names are variable labels; one that names no variable would
      // leave its coefficient without values.
      {"unknown level-2 covariate", "B0=G00+U0;", "B0=G00+G01*W1+U0;",
       " *** ERROR *** THE COVARIATE W1 OF THE TWO-LEVEL EQUATIONS NAMES NO VARIABLE"},
      {"unknown level-1 covariate", "TH=B0;\nB0=G00+U0;", "TH=B0+B1*X1;\nB0=G00+U0;\nB1=G10;",
       " *** ERROR *** THE COVARIATE X1 OF THE TWO-LEVEL EQUATIONS NAMES NO VARIABLE"},
      {"no cluster variable", "CLUSTER=ITEM9;", "",
       " *** ERROR *** THE TWO-LEVEL MODEL (TH=) NEEDS A CLUSTER VARIABLE"},
      // Without a two-level model the cluster codes would count each case as
      // often as its code says.
      {"a cluster variable without a two-level model", "TH=B0;\nB0=G00+U0;\n", "",
       " *** ERROR *** CLUSTER=ITEM9 NAMES A CLUSTER VARIABLE, BUT THE MODEL SECTION HAS NO\n"
       "               TWO-LEVEL MODEL: A CLUSTER VARIABLE NEEDS ITS EQUATIONS (TH=B0; B0=G00+U0;).\n"
       "               WRITE THEM IN THE MODEL SECTION, OR LEAVE CLUSTER= OUT FOR A ONE-LEVEL RUN.\n"},
      // VARIANCES may name only the random effects the equations give.
      {"U0 without a U0 term", "B0=G00+U0;", "B0=G00;\n/VARIANCES\nU0=*;",
       "ERROR: THE TWO-LEVEL MODEL HAS NO RANDOM EFFECT U0"},
      {"U0,U1 without a U1 term", "B0=G00+U0;", "B0=G00+U0;\n/VARIANCES\nU0,U1=*;",
       "ERROR: THE TWO-LEVEL MODEL HAS NO RANDOM EFFECT U1"},
      {"U number beyond int", "B0=G00+U0;", "B0=G00+U0;\n/VARIANCES\nU2147483647=*;",
       "ERROR: THE TWO-LEVEL MODEL HAS NO RANDOM EFFECT OF THIS NUMBER"},
      {"U term of another equation", "B0=G00+U0;", "B0=G00+U1;",
       " *** ERROR *** THE RANDOM EFFECT OF THE EQUATION OF B0 IS U0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("twolevel.dat"), vt_test::slurp(vt_test::source_path("examples/twolevel.dat")));
    std::string inp = vt_test::slurp(vt_test::source_path("examples/twolevel.inp"));
    const auto at = inp.find(c.from);
    ASSERT_NE(at, std::string::npos);
    inp.replace(at, c.from.size(), c.to);
    vt_test::spit(dir.file("tl.inp"), inp);
    const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
    EXPECT_EQ(res.status, 2) << res.out;
    const std::string lst = vt_test::slurp(dir.file("tl.out"));
    EXPECT_NE(lst.find(c.message), std::string::npos) << lst;
    EXPECT_EQ(lst.find("-2 LOG LIKELIHOOD FUNCTION"), std::string::npos) << lst;
  }
}

namespace {

// A Rasch two-level intercept model of c.dat in dir: n binary items, then the
// cluster code read by code_format; extra closes the MODEL section.
vt_test::RunResult cluster_run(const vt_test::TempDir& dir, const std::string& data, int n, int cases,
                               const std::string& code_format, const std::string& extra) {
  const std::string last = std::to_string(n), var = std::to_string(n + 1);
  vt_test::spit(dir.file("c.dat"), data);
  vt_test::spit(dir.file("c.inp"), "/TITLE\nclusters\n/SPECIFICATION\nDATA='c.dat';\nVARIABLES=" + var +
                                       ";\nCASES=" + std::to_string(cases) + ";\nFORMAT=(" + last + "F1.0," +
                                       code_format + ");\nCLUSTER=ITEM" + var + ";\n/MODEL\nGR=ITEM1-ITEM" + last +
                                       ";\nBINARY=ITEM1-ITEM" + last + ";\nPA=RA;\nTH=B0;\nB0=G00+U0;\n" + extra +
                                       "/END\n");
  return vt_test::run_veltrum({"IN=c.inp", "OUT=c.out", "LEN=2000000"}, dir.path());
}

}  // namespace

// Cluster codes of ten digits print as figures (one column more than they take),
// and the fit is that of the same clusters coded 10, 20, 30.
TEST(TwoLevelRun, TenDigitClusterCodesPrintAsFigures) {
  std::string fits[2];
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "codes of ten digits" : "codes of two digits");
    vt_test::TempDir dir;
    std::string data;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 30; ++k) {
        for (int i = 0; i < 6; ++i) data += ((k * 7 + i * 3 + c * 5) % 11) < 6 - c + i % 2 ? '1' : '0';
        const long long code = (wide ? 2000000000LL : 0LL) + 10 * (c + 1);
        char tail[16];
        std::snprintf(tail, sizeof tail, "%10lld\n", code);
        data += tail;
      }
    const auto res = cluster_run(dir, data, 6, 90, "F10.0", "ESTIMATION=MML;\n");
    EXPECT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("c.out"));
    const std::string codes = wide ? " 2000000010 2000000020 2000000030\n" : "    10    20    30\n";
    EXPECT_NE(lst.find("  MULTI-LEVEL CLUSTER CODES\n" + codes), std::string::npos) << lst;
    const auto at = lst.find("-2 LOG LIKELIHOOD FUNCTION");
    ASSERT_NE(at, std::string::npos) << lst;
    fits[wide] = lst.substr(at, 45);
  }
  EXPECT_EQ(fits[0], fits[1]);
}

// A two-level run takes at most 300 clusters, and says so in those words.
TEST(TwoLevelRun, ClusterLimitIsNamed) {
  vt_test::TempDir dir;
  std::string data;
  for (int k = 0; k < 301; ++k) data += std::string(k % 2 ? "1010" : "0110") + std::to_string(1000 + k) + "\n";
  const auto res = cluster_run(dir, data, 4, 301, "F4.0", "");
  EXPECT_EQ(res.status, 2) << res.out;
  const std::string lst = vt_test::slurp(dir.file("c.out"));
  EXPECT_NE(lst.find(" *** ERROR *** THE CLUSTER VARIABLE HAS MORE THAN 300 DIFFERENT CODES:"), std::string::npos) << lst;
  EXPECT_NE(lst.find("A TWO-LEVEL RUN TAKES AT MOST 300 CLUSTERS."), std::string::npos) << lst;
}

}  // namespace

namespace {

// The saved text parameter file writes a number in every field of the
// two-level rows, fixed terms included (B0 = G00 fixed at 0, D1 not free: 1).
TEST(TwoLevelRun, SavedFileRowsHoldNumbers) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("twolevel.dat"), vt_test::slurp(vt_test::source_path("examples/twolevel.dat")));
  std::string inp = vt_test::slurp(vt_test::source_path("examples/twolevel.inp"));
  const auto at = inp.find("/END");
  ASSERT_NE(at, std::string::npos);
  inp.insert(at, "/SAVE\nFILE='tl.par';\nCONTENT=PA;\nTYPE=TEXT;\n");
  vt_test::spit(dir.file("tl.inp"), inp);
  const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const auto lines = vt_test::lines_of(vt_test::slurp(dir.file("tl.par")));
  // The two-level block: "1 L M", the level-1 row (B0.. and D1), a row of G per
  // coefficient, then the random-effect rows; the file ends with "0 0 0".
  std::size_t k = 0;
  while (k < lines.size() && numbers(lines[k], 0) != std::vector<double>{1, 1, 1}) ++k;
  ASSERT_LT(k + 4, lines.size());
  EXPECT_EQ(numbers(lines[k + 1], 0), (std::vector<double>{0.0, 1.0})) << lines[k + 1];
  EXPECT_EQ(numbers(lines[k + 2], 0), (std::vector<double>{0.0})) << lines[k + 2];
  const auto u0 = numbers(lines[k + 3], 0);
  ASSERT_EQ(u0.size(), 1u) << lines[k + 3];
  EXPECT_NEAR(u0[0], 0.5794, 0.001);
  EXPECT_EQ(lines[k + 4].find('*'), std::string::npos);
}

}  // namespace

namespace {

// Few, large clusters: each cluster's cases pin its effect down far more
// narrowly than a fixed grid's spacing. With the default settings the cluster
// variance matches a fine-grid maximisation in R (41 residual x 201 cluster
// nodes; tests/fixtures/twolevel/largeclusters_ref.R) within 0.02. A finer grid
// (Q=(4,41)) refines the level-1 residual's grid, the cluster effects keeping 15
// adaptive points (the listing says so): the run then reaches R's maximum on the
// same 41 residual nodes.
TEST(TwoLevelRun, LargeClustersMatchAFineGrid) {
  struct Case {
    const char* data;
    int cases;
    const char* technical;  // the TECHNICAL section's statements
    double tau2, tol;       // R, fine grid
    double m2ll;            // R, on the run's residual grid (NaN: another grid)
  };
  const Case cases[] = {{"large10.dat", 1000, "", 0.9436, 0.02, NAN},
                        {"large6.dat", 1200, "", 0.6951, 0.02, NAN},
                        {"large6.dat", 1200, "Q=(4,41);\n", 0.6951, 0.001, 10957.7087}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " " + c.technical);
    vt_test::TempDir dir;
    vt_test::spit(dir.file("tl.dat"), vt_test::slurp(vt_test::source_path(std::string("tests/fixtures/twolevel/") + c.data)));
    vt_test::spit(dir.file("tl.inp"), "/TITLE\nlarge clusters\n/SPECIFICATION\nDATA='tl.dat';\nVARIABLES=9;\nCASES=" +
                                          std::to_string(c.cases) +
                                          ";\nFORMAT=(8F1.0,F4.0);\nGR=ITEM9;\n/MODEL\nGR=ITEM1-ITEM8;\n"
                                          "BINARY=ITEM1-ITEM8;\nPA=RA;\nTH=B0;\nB0=G00+U0;\nESTIMATION=MML;\n"
                                          "/TECHNICAL\n" + c.technical + "/END\n");
    const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("tl.out"));
    const TwoLevelFigures f = figures(lst);
    EXPECT_NEAR(f.u0, c.tau2, c.tol) << lst;
    EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
    const bool finer = !std::isnan(c.m2ll);
    if (finer) {
      EXPECT_NEAR(f.m2ll, c.m2ll, 0.01) << lst;
    }
    EXPECT_EQ(lst.find(" *** NOTE *** THE CLUSTER EFFECTS ARE INTEGRATED WITH 15 ADAPTIVE POINTS EACH;\n"
                       "               THE  41 POINTS OF Q= SERVE THE LEVEL-1 RESIDUAL\n") != std::string::npos,
              finer)
        << lst;
  }
}

}  // namespace

namespace {

// The guide's level-2 covariate, as it writes it: the example's school codes
// (101 to 160) as the covariate of B0. The run ends with status 0 and a G01
// estimate; the uncentred covariate reaches the maximum of R's fit of the same
// model closely (tests/fixtures/twolevel/twolevel_ref.R gives the model
// without it 9274.803: the covariate can only lower -2 log L), and the listing
// says CONVERGED (CovariateCoding below holds it to R's estimates).
TEST(TwoLevelRun, GuideLevelTwoCovariateExample) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("twolevel.dat"), vt_test::slurp(vt_test::source_path("examples/twolevel.dat")));
  std::string inp = vt_test::slurp(vt_test::source_path("examples/twolevel.inp"));
  const auto at = inp.find("B0=G00+U0;");
  ASSERT_NE(at, std::string::npos);
  inp.replace(at, 10, "B0=G00+G01*ITEM9+U0;");
  vt_test::spit(dir.file("tl.inp"), inp);
  const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("tl.out"));
  const TwoLevelFigures f = figures(lst);
  EXPECT_LT(f.m2ll, 9274.81) << lst;
  EXPECT_GT(f.m2ll, 9274.40) << lst;
  const auto lines = vt_test::lines_of(lst);
  bool g01 = false;
  for (const auto& l : lines)
    if (l.rfind("    L2:    B0", 0) == 0) g01 = numbers(l, 2).size() == 1;  // G00 fixed ("-"), G01 a number
  EXPECT_TRUE(g01) << lst;
  // The covariate is standardised inside the estimation: the maximum is reached.
  EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
}

}  // namespace

namespace {

// A random slope alone (B0 = G00, B1 = G10 + U1) is a model of its own: its
// maximum, estimates and standard errors match R's maximisation of that
// likelihood (tests/fixtures/twolevel/slope_ref.R: the program's residual grid,
// a fine grid for the cluster slope; s.e.s from the numDeriv Hessian); the
// listing shows "-" for the absent random intercept U0.
TEST(TwoLevelRun, RandomSlopeAloneMatchesTheReference) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("slope.dat"), vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/slope.dat")));
  vt_test::spit(dir.file("s.inp"), "/TITLE\nrandom slope\n/SPECIFICATION\nDATA='slope.dat';\nVARIABLES=10;\n"
                                   "CASES=600;\nFORMAT=(8F1.0,F3.0,F4.0);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\n"
                                   "BINARY=ITEM1-ITEM8;\nPA=RA;\nTH=B0+B1*ITEM9;\nB0=G00;\nB1=G10+U1;\n"
                                   "ESTIMATION=MML;\n/TECHNICAL\nSE=YES;\n/END\n");
  const auto res = vt_test::run_veltrum({"IN=s.inp", "OUT=s.out", "LEN=4000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("s.out"));
  const TwoLevelFigures f = figures(lst);
  EXPECT_NEAR(f.m2ll, 6042.7992, 0.01) << lst;
  const std::vector<double> b{-0.7234, -0.5291, -0.3653, -0.2971, -0.1447, -0.0604, 0.1675, 0.4244};
  const std::vector<double> bse{0.10417, 0.10275, 0.10192, 0.10167, 0.10131, 0.10123, 0.10145, 0.10244};
  ASSERT_EQ(f.B.size(), 8u) << lst;
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(-f.B[i], b[i], 0.0015) << "item " << i + 1;
    EXPECT_NEAR(f.Bse[i], bse[i], 0.01 * bse[i] + 0.0005) << "item " << i + 1;
  }
  const auto lines = vt_test::lines_of(lst);
  std::vector<double> g10, g10se, u1, u1se;
  bool ml = false;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (lines[k] == "   MULTILEVEL MODEL ESTIMATIONS") ml = true;
    if (!ml) continue;
    if (lines[k].rfind("    L2:    B1", 0) == 0) g10 = numbers(lines[k], 2), g10se = numbers(lines[k + 1], 1);
    if (lines[k].rfind("           U0", 0) == 0) {
      EXPECT_EQ(lines[k], "           U0          -");
    }
    if (lines[k].rfind("           U1", 0) == 0) u1 = numbers(lines[k], 1), u1se = numbers(lines[k + 1], 1);
  }
  ASSERT_EQ(g10.size(), 1u) << lst;
  ASSERT_EQ(u1.size(), 1u) << lst;  // U0's column shows "-"
  EXPECT_NEAR(g10[0], 0.4718, 0.01 * 0.4718 + 0.0005);
  EXPECT_NEAR(u1[0], 0.1770, 0.01 * 0.1770 + 0.0005);
  ASSERT_EQ(g10se.size(), 1u) << lst;
  ASSERT_EQ(u1se.size(), 1u) << lst;
  EXPECT_NEAR(g10se[0], 0.09308, 0.01 * 0.09308 + 0.0005);
  EXPECT_NEAR(u1se[0], 0.07879, 0.01 * 0.07879 + 0.0005);
}

}  // namespace

namespace {

// The two-level block of a listing: each line's cells (11 characters after
// the 13 of its name; "-" or a blank cell is NaN), keyed by the name
// ("L1: THETA", "L2:    B0", "U1", ...), with the cells of its "s.e." line.
struct BlockLine {
  std::vector<double> est, se;
};
std::map<std::string, BlockLine> twolevel_block(const std::string& lst) {
  auto cells = [](const std::string& l) {
    std::vector<double> v;
    for (std::size_t at = 13; at < l.size(); at += 11) {
      const std::string c = l.substr(at, 11);
      char* end = nullptr;
      const double d = std::strtod(c.c_str(), &end);
      v.push_back(end != c.c_str() ? d : NAN);
    }
    return v;
  };
  std::map<std::string, BlockLine> b;
  const auto lines = vt_test::lines_of(lst);
  bool in = false;
  std::string last;
  for (const auto& l : lines) {
    if (l == "   MULTILEVEL MODEL ESTIMATIONS") in = true;
    if (!in || l.size() < 13) continue;
    std::string name = l.substr(0, 13);
    name.erase(0, name.find_first_not_of(' '));
    if (name == "s.e.") {
      if (!last.empty()) b[last].se = cells(l);
    } else if (name.rfind("L1:", 0) == 0 || name.rfind("L2:", 0) == 0 || (name.size() == 2 && name[0] == 'U')) {
      if (name == "L2:") continue;  // the heading of the U columns
      last = name;
      b[last].est = cells(l);
    }
  }
  return b;
}

// Models beyond a random intercept against an independent maximisation in R of
// the clustered likelihood (the program's residual grid, a fine grid for the
// cluster effects; standard errors from the numDeriv Hessian), on every
// optimiser: (a) a random intercept and a random slope, correlated (`U0,U1=*;`)
// on slope.dat (tests/fixtures/twolevel/corr_ref.R, a 61 x 61 cluster grid);
// (b) a level-2 covariate with the level-1 residual scale D1 free (Rasch) on
// d1.dat (tests/fixtures/twolevel/d1_ref.R). -2 log L within 0.01, every
// estimate and s.e. within 1% (plus half a unit of the listing's last digit);
// the outcome report's trait mean and s.d. those of the listing.
struct RefModel {
  const char* what;
  const char* data;
  int cases;
  const char* model;  // TH= and the level-2 equations, with VARIANCES if any
  double m2ll;
  std::vector<double> b, bse;  // R: P = 1 / (1 + exp(-(theta - b))), the listing's B = -b
  struct Cell {
    const char* line;
    std::size_t col;
    double est, se;
  };
  std::vector<Cell> cells;
};
const RefModel REF_MODELS[] = {
    {"random intercept and slope, correlated", "slope.dat", 600,
     "TH=B0+B1*ITEM9;\nB0=G00+U0;\nB1=G10+U1;\nESTIMATION=MML;\n/VARIANCES\nU0,U1=*;\n", 5994.5258,
     {-0.7460, -0.5466, -0.3783, -0.3082, -0.1515, -0.0648, 0.1698, 0.4345},
     {0.13613, 0.13503, 0.13439, 0.13420, 0.13394, 0.13389, 0.13408, 0.13488},
     {{"L2:    B1", 0, 0.4856, 0.09319},
      {"U0", 0, 0.2963, 0.09395},
      {"U1", 1, 0.1658, 0.07932},
      {"U1", 0, 0.1303, 0.27579}}},
    {"level-2 covariate, D1 free", "d1.dat", 800, "TH=B0+D1;\nB0=G00+G01*ITEM9+U0;\nESTIMATION=MML;\n", 6999.3127,
     {-1.0850, -0.9285, -0.4798, -0.0886, 0.0141, 0.3618, 0.6420, 0.6744},
     {0.14854, 0.14751, 0.14543, 0.14464, 0.14458, 0.14484, 0.14557, 0.14569},
     {{"L1: THETA", 1, 1.4301, 0.06607}, {"L2:    B0", 1, 0.6669, 0.08768}, {"U0", 0, 0.5052, 0.14014}}},
};

class TwoLevelReference : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(TwoLevelReference, MatchesRsMaximum) {
  const RefModel& c = REF_MODELS[std::get<0>(GetParam())];
  const int opt = std::get<1>(GetParam());
  SCOPED_TRACE(std::string(c.what) + ", OPT=" + std::to_string(opt));
  vt_test::TempDir dir;
  vt_test::spit(dir.file(c.data),
                vt_test::slurp(vt_test::source_path(std::string("tests/fixtures/twolevel/") + c.data)));
  vt_test::spit(dir.file("r.inp"), std::string("/TITLE\nreference\n/SPECIFICATION\nDATA='") + c.data +
                                       "';\nVARIABLES=10;\nCASES=" + std::to_string(c.cases) +
                                       ";\nFORMAT=(8F1.0,F3.0,F4.0);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\n"
                                       "BINARY=ITEM1-ITEM8;\nPA=RA;\n" + c.model + "/TECHNICAL\nSE=YES;\nOPT=" +
                                       std::to_string(opt) + ";\n/END\n");
  const auto res = vt_test::run_veltrum({"IN=r.inp", "OUT=r.out", "LEN=4000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string lst = vt_test::slurp(dir.file("r.out"));
  EXPECT_NE(lst.find("ESTIMATION CONVERGED AT"), std::string::npos) << lst;
  auto near = [](double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 0.01 * std::abs(want) + 0.0005) << what;
  };
  const TwoLevelFigures f = figures(lst);
  EXPECT_NEAR(f.m2ll, c.m2ll, 0.01) << lst;
  ASSERT_EQ(f.B.size(), 8u) << lst;
  for (std::size_t i = 0; i < 8; ++i) {
    near(-f.B[i], c.b[i], "b" + std::to_string(i + 1));
    near(f.Bse[i], c.bse[i], "s.e. of b" + std::to_string(i + 1));
  }
  const auto block = twolevel_block(lst);
  for (const auto& cell : c.cells) {
    const std::string what = std::string(cell.line) + " cell " + std::to_string(cell.col);
    ASSERT_TRUE(block.count(cell.line)) << what << "\n" << lst;
    const BlockLine& l = block.at(cell.line);
    ASSERT_GT(l.est.size(), cell.col) << what;
    ASSERT_GT(l.se.size(), cell.col) << what;
    near(l.est[cell.col], cell.est, what);
    near(l.se[cell.col], cell.se, "s.e. of " + what);
  }
  // The outcome report states the trait's mean and s.d. as the listing does.
  const auto lines = vt_test::lines_of(lst);
  std::string mean, sd;
  for (const auto& l : lines) {
    if (l.rfind("   MEAN               ", 0) == 0) mean = l.substr(22);
    if (l.rfind("   STANDARD DEVIATION ", 0) == 0) sd = l.substr(22);
  }
  auto trim = [](std::string s) { return s.erase(0, s.find_first_not_of(' ')); };
  ASSERT_FALSE(mean.empty()) << lst;
  const std::string page = vt_test::slurp(dir.file("r.html"));
  EXPECT_NE(page.find("<td>Trait Mean</td>\n            <td>=</td>\n            <td>" + trim(mean) + "</td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>Trait S.D.</td>\n            <td>=</td>\n            <td>" + trim(sd) + "</td>"),
            std::string::npos)
      << page;
}

// The correlated model integrates two effects (225 adaptive points a cluster):
// OPT=3 reaches the same figures there (checked by hand) at twice OPT=1's time,
// so the suite runs it on the D1 model only.
INSTANTIATE_TEST_SUITE_P(EveryOptimiser, TwoLevelReference,
                         testing::Values(std::make_tuple(0, 1), std::make_tuple(0, 7), std::make_tuple(1, 1),
                                         std::make_tuple(1, 3), std::make_tuple(1, 7)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& i) {
                           return std::string(std::get<0>(i.param) == 0 ? "CorrelatedSlope" : "FreeD1") + "Opt" +
                                  std::to_string(std::get<1>(i.param));
                         });

// A two-level model file: the data, its FORMAT= and variable count, the
// cluster variable, the item family, the equations and what follows in
// TECHNICAL (five decimals: B of -23.58053 keeps a blank before it; standard
// errors).
std::string tl_input(const std::string& data, int vars, int cases, const std::string& format,
                     const std::string& cluster, const std::string& pa, const std::string& equations,
                     const std::string& technical, const std::string& sections = "") {
  return "/TITLE\ncovariate coding\n/SPECIFICATION\nDATA='" + data + "';\nVARIABLES=" + std::to_string(vars) +
         ";\nCASES=" + std::to_string(cases) + ";\nFORMAT=" + format + ";\nGR=" + cluster +
         ";\n/MODEL\nGR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=" + pa + ";\n" + equations +
         "ESTIMATION=MML;\n" + sections + "/TECHNICAL\nSE=YES;\nDIGITS=5;\n" + technical + "/END\n";
}

// The numbers of the two-level block's line that starts with head, and of the
// "s.e." line under it ("-" cells left out).
struct MlRow {
  std::vector<double> v, se;
};
MlRow ml_row(const std::string& lst, const std::string& head) {
  MlRow r;
  const auto lines = vt_test::lines_of(lst);
  bool ml = false;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (lines[k] == "   MULTILEVEL MODEL ESTIMATIONS") ml = true;
    if (!ml || lines[k].rfind(head, 0) != 0) continue;
    r.v = numbers(lines[k], 2);
    if (lines[k + 1].rfind("         s.e.", 0) == 0) r.se = numbers(lines[k + 1], 1);
    break;
  }
  return r;
}

// The example's data with the school code centred (code - 130.5, the mean
// over the 60 schools) as variable 11; slope.dat with its level-1 covariate x
// (-1, 0, 1) also coded x + 50 as variable 11.
// Each line of a source file with a field made from it appended.
template <class F>
std::string with_field(const char* path, F field) {
  std::string out;
  for (const auto& l : vt_test::lines_of(vt_test::slurp(vt_test::source_path(path)))) out += l + field(l) + "\n";
  return out;
}
std::string fixed(const char* fmt, double v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}
std::string centred_schools() {
  return with_field("examples/twolevel.dat",
                    [](const std::string& l) { return fixed("%7.1f", std::stoi(l.substr(8, 4)) - 130.5); });
}
std::string shifted_slope() {
  return with_field("tests/fixtures/twolevel/slope.dat",
                    [](const std::string& l) { return fixed("%3.0f", std::stoi(l.substr(8, 3)) + 50); });
}

// One model in two codings of its covariate, on every optimiser: the school
// code (101 to 160) as the level-2 covariate of B0 against the same code
// centred, a level-1 covariate with a fixed slope coded x + 50 against x, and
// the same with a random slope correlated with the random intercept (U0, U1
// and their correlation free). Both codings reach the same maximum, each says
// CONVERGED, the covariate's coefficient (and the slope variance U1) and their
// standard errors agree, and the item intercepts differ by the covariate's
// shift times its coefficient (the trait origin, which the item intercepts
// carry with G00 fixed at 0). With the random slope, U0 and the correlation
// are those of the random effects moved by the shift: U0 at x + 50 = 0 is
// U0 - 100 r sqrt(U0 U1) + 2500 U1 of the coding x. The
// saved parameter file of the uncentred school code holds its G01, and its
// estimates match R's direct maximisation of the uncentred
// likelihood (tests/fixtures/twolevel/covariate_ref.R: the program's residual
// grid, a fine cluster grid; standard errors from the numDeriv Hessian).
struct CodingCase {
  const char* what;
  bool level1;
  int opt;
  bool slope = false;  // level 1 with a random slope
};
class CovariateCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(CovariateCoding, SameModelSameMaximumEveryOptimiser) {
  const CodingCase& c = GetParam();
  vt_test::TempDir dir;
  const std::string tech = "OPT=" + std::to_string(c.opt) + ";\n";
  std::string uncentred, centred, head;
  double shift = 0.0;
  if (c.level1) {
    vt_test::spit(dir.file("tl.dat"), shifted_slope());
    const std::string fmt = "(8F1.0,F3.0,F4.0,F3.0)";
    const std::string b1 = c.slope ? "B1=G10+U1;\n" : "B1=G10;\n", var = c.slope ? "/VARIANCES\nU0,U1=*;\n" : "";
    uncentred = tl_input("tl.dat", 11, 600, fmt, "ITEM10", "RA", "TH=B0+B1*ITEM11;\nB0=G00+U0;\n" + b1, tech, var);
    centred = tl_input("tl.dat", 11, 600, fmt, "ITEM10", "RA", "TH=B0+B1*ITEM9;\nB0=G00+U0;\n" + b1, tech, var);
    head = "    L2:    B1";
    shift = 50.0;
  } else {
    vt_test::spit(dir.file("tl.dat"), centred_schools());
    const std::string fmt = "(8F1.0,F4.0,F4.0,F7.1)";
    uncentred = tl_input("tl.dat", 11, 990, fmt, "ITEM9", "RA", "TH=B0;\nB0=G00+G01*ITEM9+U0;\n",
                         tech + "/SAVE\nFILE='tl.par';\nCONTENT=PA;\nTYPE=TEXT;\n");
    centred = tl_input("tl.dat", 11, 990, fmt, "ITEM9", "RA", "TH=B0;\nB0=G00+G01*ITEM11+U0;\n", tech);
    head = "    L2:    B0";
    shift = 130.5;
  }
  std::string lst[2];
  for (int k = 0; k < 2; ++k) {
    vt_test::spit(dir.file("tl.inp"), k == 0 ? uncentred : centred);
    const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    lst[k] = vt_test::slurp(dir.file("tl.out"));
    EXPECT_NE(lst[k].find("ESTIMATION CONVERGED AT"), std::string::npos) << lst[k];
  }
  const TwoLevelFigures u = figures(lst[0]), z = figures(lst[1]);
  EXPECT_NEAR(u.m2ll, z.m2ll, 0.01);
  const MlRow gu = ml_row(lst[0], head), gz = ml_row(lst[1], head);
  ASSERT_EQ(gu.v.size(), 1u) << lst[0];
  ASSERT_EQ(gz.v.size(), 1u) << lst[1];
  ASSERT_EQ(gu.se.size(), 1u) << lst[0];
  ASSERT_EQ(gz.se.size(), 1u) << lst[1];
  auto close = [](double, double b) { return 0.002 * std::fabs(b) + 2e-5; };
  EXPECT_NEAR(gu.v[0], gz.v[0], close(gu.v[0], gz.v[0]));
  EXPECT_NEAR(gu.se[0], gz.se[0], close(gu.se[0], gz.se[0]));
  if (c.slope) {
    const auto bu = twolevel_block(lst[0]), bz = twolevel_block(lst[1]);
    ASSERT_TRUE(bu.count("U1") && bz.count("U1")) << lst[0];
    const BlockLine &u1 = bu.at("U1"), &z1 = bz.at("U1");
    ASSERT_EQ(u1.est.size(), 2u);
    ASSERT_EQ(z1.est.size(), 2u);
    ASSERT_EQ(u1.se.size(), 2u);
    ASSERT_EQ(z1.se.size(), 2u);
    EXPECT_NEAR(u1.est[1], z1.est[1], close(u1.est[1], z1.est[1]));  // U1
    EXPECT_NEAR(u1.se[1], z1.se[1], close(u1.se[1], z1.se[1]));
    // U0 and the correlation at x + 50 = 0 from those at x = 0.
    const double v0 = z.u0, r = z1.est[0], v1 = z1.est[1], c01 = r * std::sqrt(v0 * v1);
    const double v0u = v0 - 100 * c01 + 2500 * v1, ru = (c01 - 50 * v1) / std::sqrt(v0u * v1);
    EXPECT_NEAR(u.u0, v0u, 0.002 * v0u + 2500 * 1e-5) << lst[0];
    EXPECT_NEAR(u1.est[0], ru, 2e-4) << lst[0];
    // The standard errors of the coding x + 50 are those of the coding x
    // carried by the delta method through the whole covariance (each b with
    // G10, U0 with U1 and the correlation): R's covariance at its maximum
    // (tests/fixtures/twolevel/shifted_ref.R) gives b 4.6488 to 4.6510, U0
    // 197.23 and the correlation 0.000203.
    const std::vector<double> bse{4.64882, 4.64916, 4.64945, 4.64957, 4.64986, 4.65003, 4.65049, 4.65104};
    ASSERT_EQ(u.Bse.size(), 8u) << lst[0];
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(u.Bse[i], bse[i], 0.005 * bse[i]) << "item " << i + 1;
    EXPECT_NEAR(u.u0se, 197.228, 0.005 * 197.228) << lst[0];
    EXPECT_NEAR(u1.se[0], 0.000203188, 0.5e-5 + 0.01 * 0.000203188) << lst[0];
  } else {
    EXPECT_NEAR(u.u0, z.u0, close(u.u0, z.u0));
    EXPECT_NEAR(u.u0se, z.u0se, close(u.u0se, z.u0se));
  }
  ASSERT_EQ(u.B.size(), 8u);
  ASSERT_EQ(z.B.size(), 8u);
  // (The coefficient's five printed decimals, times the shift, add to the tolerance.)
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_NEAR(u.B[i], z.B[i] - shift * gz.v[0], 2e-4 + shift * 1e-5) << "item " << i + 1;
  if (c.level1) return;
  // The saved file holds the user's coding too: its G row (G00, G01) after
  // the "1 L M" line and the level-1 row.
  const auto par = vt_test::lines_of(vt_test::slurp(dir.file("tl.par")));
  std::size_t at = 0;
  while (at < par.size() && numbers(par[at], 0) != std::vector<double>{1, 1, 2}) ++at;
  ASSERT_LT(at + 2, par.size());
  const auto grow = numbers(par[at + 2], 0);
  ASSERT_EQ(grow.size(), 2u) << par[at + 2];
  EXPECT_NEAR(grow[1], gu.v[0], 1e-5) << par[at + 2];

  // R: -2 log L, b (B = -b), G01, tau00; s.e.s of b, G01, tau00.
  const double m2ll = 9274.4970, g01 = -0.003424, tau = 0.5758;
  const std::vector<double> b{-1.8026, -1.2803, -0.8467, -0.6004, -0.1697, 0.0249, 0.5131, 0.7529};
  const std::vector<double> se{0.813802, 0.813191, 0.812909, 0.812824, 0.812799,
                               0.812838, 0.813094, 0.813313, 0.006152, 0.126410};
  EXPECT_NEAR(u.m2ll, m2ll, 0.01);
  auto pct = [](double want) { return 0.01 * std::fabs(want) + 1e-4; };
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(-u.B[i], b[i], pct(b[i])) << "item " << i + 1;
    EXPECT_NEAR(u.Bse[i], se[i], 0.01 * se[i]) << "item " << i + 1;
  }
  EXPECT_NEAR(gu.v[0], g01, 0.01 * std::fabs(g01) + 1e-6);
  EXPECT_NEAR(gu.se[0], se[8], 0.01 * se[8]);
  EXPECT_NEAR(u.u0, tau, 0.01 * tau);
  EXPECT_NEAR(u.u0se, se[9], 0.01 * se[9]);
}

INSTANTIATE_TEST_SUITE_P(TwoLevelRun, CovariateCoding,
                         ::testing::Values(CodingCase{"level2_opt1", false, 1}, CodingCase{"level2_opt3", false, 3},
                                           CodingCase{"level2_opt7", false, 7}, CodingCase{"level1_opt1", true, 1},
                                           CodingCase{"level1_opt3", true, 3}, CodingCase{"level1_opt7", true, 7},
                                           CodingCase{"slope_opt1", true, 1, true}, CodingCase{"slope_opt7", true, 7, true}),
                         [](const ::testing::TestParamInfo<CodingCase>& i) { return std::string(i.param.what); });

}  // namespace

namespace {

// The convergence test is relative to the problem and the estimation runs on
// standardised covariates, so the covariate's coding changes no verdict: the
// school code as 101..160, centred, and times 1000. A run that PSQP stops
// early on a loose criterion (-2 log L settled within 1000 over 3 of its 6
// iterations, 0.11 above the maximum, with the variances held above their
// floor) is not called converged; the run to the maximum is.
class ConvergenceVerdict : public ::testing::TestWithParam<const char*> {};

TEST_P(ConvergenceVerdict, SameForEveryCoding) {
  vt_test::TempDir dir;
  std::string data;
  for (const auto& l : vt_test::lines_of(centred_schools())) data += l + fixed("%8.0f", 1000 * std::stoi(l.substr(8, 4))) + "\n";
  vt_test::spit(dir.file("tl.dat"), data);
  struct Stop {
    const char* technical;
    bool converged;
    double m2ll;
  };
  for (const Stop& st : {Stop{"OPT=7;\n", true, 9274.496}, Stop{"OPT=7;\nITERATIONS=6;\nCONVERGENCE=1000;\n", false, 9274.606}}) {
    SCOPED_TRACE(st.technical);
    vt_test::spit(dir.file("tl.inp"), tl_input("tl.dat", 12, 990, "(8F1.0,F4.0,F4.0,F7.1,F8.0)", "ITEM9", "RA",
                                               std::string("TH=B0;\nB0=G00+G01*") + GetParam() + "+U0;\n",
                                               st.technical));
    const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    const std::string lst = vt_test::slurp(dir.file("tl.out"));
    EXPECT_NEAR(figures(lst).m2ll, st.m2ll, 0.002) << lst;
    EXPECT_EQ(lst.find("ESTIMATION CONVERGED AT") != std::string::npos, st.converged) << lst;
    EXPECT_EQ(lst.find("THE LARGEST RELATIVE GRADIENT ELEMENT IS") != std::string::npos, !st.converged) << lst;
  }
}

INSTANTIATE_TEST_SUITE_P(TwoLevelRun, ConvergenceVerdict, ::testing::Values("ITEM9", "ITEM11", "ITEM12"));

// Without a STATISTICS section a two-level run starts its items where a run
// with one does (from the item statistics; the first iterations are the
// same), without printing the analysis.
TEST(TwoLevelRun, StartsFromTheItemStatistics) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("tl.dat"), shifted_slope());
  std::string first[2];
  for (int k = 0; k < 2; ++k) {
    std::string inp = tl_input("tl.dat", 11, 600, "(8F1.0,F3.0,F4.0,F3.0)", "ITEM10", "RA",
                               "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10;\n", "ITERATIONS=2;\n");
    if (k == 1) inp.replace(inp.find("/TECHNICAL"), 10, "/STATISTICS\nCO=YES;\n/TECHNICAL");
    vt_test::spit(dir.file("tl.inp"), inp);
    const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    for (const auto& l : vt_test::lines_of(res.out))
      if (l.rfind("Iteration:", 0) == 0) first[k] += l + "\n";
    const std::string lst = vt_test::slurp(dir.file("tl.out"));
    EXPECT_EQ(lst.find("CLASSICAL ITEM ANALYSIS") != std::string::npos, k == 1) << lst;
  }
  EXPECT_FALSE(first[0].empty());
  EXPECT_EQ(first[0], first[1]);
}

}  // namespace

namespace {

// The scorers read the fitted model in the user's coding. The uncentred and
// the centred forms of one model (a level-1 covariate x + 50 against x, G00
// fixed at 0) put the trait's origin 50 G10 apart: every EAP and MAP score of
// the first is that of the second plus 50 G10 (within 1e-4), and the standard
// errors are the same. Scores read from the standardised coding would differ
// by far more and not by one shift.
TEST(TwoLevelRun, ScoresDoNotDependOnTheCoding) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("tl.dat"), shifted_slope());
  for (const char* method : {"EAP", "MAP"}) {
    SCOPED_TRACE(method);
    std::vector<double> sc[2];
    double g10 = NAN;
    for (int k = 0; k < 2; ++k) {
      const std::string eq = std::string("TH=B0+B1*") + (k == 0 ? "ITEM11" : "ITEM9") +
                             ";\nB0=G00+U0;\nB1=G10;\nTRAIT=" + method + ";\nPV=YES;\nTO=YES;\n";
      vt_test::spit(dir.file("tl.inp"), tl_input("tl.dat", 11, 600, "(8F1.0,F3.0,F4.0,F3.0)", "ITEM10", "RA", eq, ""));
      const auto res = vt_test::run_veltrum({"IN=tl.inp", "OUT=tl.out", "LEN=4000000"}, dir.path());
      ASSERT_EQ(res.status, 0) << res.out;
      const MlRow g = ml_row(vt_test::slurp(dir.file("tl.out")), "    L2:    B1");
      ASSERT_EQ(g.v.size(), 1u);
      g10 = g.v[0];
      // Five doubles a case: the score and its standard error are the third and fourth.
      const std::string sf = vt_test::slurp(dir.file("SCORE2KWF.TMP"));
      ASSERT_EQ(sf.size(), 600u * 40u);
      for (std::size_t c = 0; c < 600; ++c) {
        double r[5];
        std::memcpy(r, sf.data() + 40 * c, sizeof r);
        sc[k].push_back(r[2]);
        sc[k].push_back(r[3]);
      }
    }
    const double shift = sc[0][0] - sc[1][0];
    EXPECT_NEAR(shift, 50.0 * g10, 50.0 * 1e-5 + 1e-4);  // G10 printed with five decimals
    for (std::size_t i = 0; i < sc[0].size(); i += 2) {
      ASSERT_NEAR(sc[0][i] - sc[1][i], shift, 1e-4) << "case " << i / 2 + 1;
      ASSERT_NEAR(sc[0][i + 1], sc[1][i + 1], 1e-4) << "case " << i / 2 + 1;
    }
  }
}

}  // namespace
