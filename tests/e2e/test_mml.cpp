// The MODEL OPTIONS block and whole runs of the program on simulated data.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "control/irt_stages.h"
#include "core/fmt.h"
#include "core/records.h"
#include "core/units.h"
#include "factor/poly.h"
#include "e2e/e2e_fixture.h"
#include "mml/mml_fixture.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

namespace {

std::string block() {
  vt_test::TempDir dir;
  uopen(3, dir.file("opt.lst"), OpenStatus::Unknown);
  pmodop();
  uclose(3);
  return vt_test::slurp(dir.file("opt.lst"));
}

void mml_run() {
  vt_test::reset_run();
  facinf.NFACTR = 1;
  irtspe.IMODEL = 1;
  irtspe.IESTMT = 1;
  intgra.NSAMPL = 500;
  mulgrp.NGRP = 1;
  mulgrp.NSUBJG(1) = 480;
}

}  // namespace

TEST(Pmodop, MmlRunWithoutOptimizerGetsTheBfgsNote) {
  mml_run();
  EXPECT_EQ(block(),
            "\n\n"
            "    MODEL OPTIONS\n"
            "    THIS IS A UNI-DIMENSIONAL MODEL\n"
            "    THIS IS A DICHOTOMOUS IRT MODEL\n"
            "    ORIGINAL SAMPLE SIZE       500\n"
            "    VALID SAMPLE SIZE          480\n"
            "    ESTIMATION METHOD :        MML    WITH     \n"
            "    DIAGNOSIS PRINT LEVEL :      0\n"
            "    NO OPTIMIZATION OPTION IS SPECIFIED, BFGS IS ASSUMED\n"
            "    CONVERGENCE METHOD : DIFFERENCES IN -2LOGLIKELIHOOD, CRITERION =.10000E-02\n");
  EXPECT_EQ(tech.NEWTON, 1);
}

TEST(Pmodop, EmGradedTwoGroupsWithScoresAndPlot) {
  mml_run();
  facinf.NFACTR = 2;
  irtspe.IMODEL = 4;
  tech.NEWTON = 2;
  tech2.ICONVT = 1;
  cpmode.MISTYP = 2;
  mulgrp.NGRP = 2;
  mulgrp.NSUBJG(1) = 300;
  mulgrp.NSUBJG(2) = 250;
  irtspe.IPLOT = 1;
  irtstr.PLTFIL = "/tmp/plots/p.dat";
  irtspe.IPERSN = 1;
  irtspe.ISCORE = 1;
  irtspe.ICURVF = 1;
  irtspe.IWRBAK = 1;
  irtrc.IBSORD = 3;
  irtrc.NKNOT = 12;
  print.IDEBUG = 2;
  EXPECT_EQ(block(),
            "\n\n"
            "    MODEL OPTIONS\n"
            "    THIS IS A MULTI-DIMENSIONAL MODEL\n"
            "    THIS IS A POLYTOMOUS GRADED RESPONSE MODEL\n"
            "    VALID SAMPLE SIZE          550\n"
            "    ESTIMATION METHOD :        MML    WITH EM  \n"
            "    SPLINE-LINE ESTIMATION WITH DEGREE OF 3 AND * KNOTS\n"
            "    A PLOT FILE IS CREATED\n"
            "    FILE NAME : /tmp/plots/p.dat\n"
            "    PERSON'S PARAMETER IS COMPUTED AND INCLUDED IN OUTPUT FILE\n"
            "    METHOD OF COMPUTING PERSON'S PARAMETER : ML\n"
            "    CURVE FITTING ALGORITHM IS EMPLOYED TO FILL IN MISSING PERSON'S PARAMETER\n"
            "    PERSON'S PARAMETER IS COMPUTED AND ATTACHED TO DATA FILE\n"
            "    DIAGNOSIS PRINT LEVEL :      2\n"
            "    CONVERGENCE METHOD :  ABS LARGEST PARAMETER CHANGES, CRITERION =.10000E-02\n");
  EXPECT_EQ(tech.NEWTON, 2);
}

TEST(Pmodop, MethodNamesOutsideTheTables) {
  struct Case {
    int iestmt, newton;
    const char* line;
  };
  // The text, five blanks, the name right-aligned in 8 columns.
  const std::string head = "    ESTIMATION METHOD : " + std::string(5, ' ');
  const Case cases[] = {{1, 3, "  MML    WITH     "},
                        {1, 7, "  MML    WITH PSQP"},
                        {1, 2, "  MML    WITH EM  "},
                        {5, 1, "        "},
                        {4, 1, "  MOKKEN"}};
  for (const Case& c : cases) {
    mml_run();
    irtspe.IESTMT = c.iestmt;
    tech.NEWTON = c.newton;
    const auto lines = vt_test::lines_of(block());
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[7], head + c.line);
  }
}

// ---------------------------------------------------------------- whole runs

namespace {

// Responses of n cases simulated from the items (one digit per response,
// categories from 0), followed by a group code digit when groups are given.
std::string simulate_data(const std::vector<mmlt::Item>& items, int n, unsigned seed,
                          const std::vector<int>& group_sizes = {}, const std::vector<double>& mu = {},
                          const std::vector<double>& sd = {}) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> N01;
  std::uniform_real_distribution<double> U01;
  std::string out;
  const int ng = group_sizes.empty() ? 1 : static_cast<int>(group_sizes.size());
  for (int g = 0; g < ng; ++g) {
    const int cases = group_sizes.empty() ? n : group_sizes[static_cast<std::size_t>(g)];
    for (int k = 0; k < cases; ++k) {
      const double t = (mu.empty() ? 0.0 : mu[static_cast<std::size_t>(g)]) +
                       (sd.empty() ? 1.0 : sd[static_cast<std::size_t>(g)]) * N01(gen);
      for (const auto& it : items) {
        const auto p = mmlt::probs(it, t);
        double u = U01(gen), acc = 0.0;
        int r = 0;
        for (; r + 1 < static_cast<int>(p.size()); ++r) {
          acc += p[static_cast<std::size_t>(r)];
          if (u < acc) break;
        }
        out += static_cast<char>('0' + r);
      }
      if (!group_sizes.empty()) out += static_cast<char>('1' + g);
      out += '\n';
    }
  }
  return out;
}

struct Job : vt_e2e::ModelRun {
  // Writes the data and the model file and runs the program with LEN words.
  void run(const std::string& data, int nvar, int cases, const std::string& setup_extra,
           const std::string& model, const std::string& tail = "", long len = 3000000) {
    std::ostringstream m;
    m << "/TITLE\nsimulated data\n/SPECIFICATION\nDATA='sim.dat';\nVARIABLES=" << nvar
      << ";\nCASES=" << cases << ";\nFORMAT=(" << nvar << "F1.0);\n"
      << setup_extra << "/MODEL\n" << model << tail << "/END\n";
    go("run.inp", m.str(), "sim.dat", data, len);
  }
};

// Largest and mean absolute differences.
struct Err {
  double max = 0.0, mean = 0.0;
  int n = 0;
  void add(double est, double truth) {
    const double d = std::fabs(est - truth);
    max = std::max(max, d);
    mean = (mean * n + d) / (n + 1);
    ++n;
  }
};

}  // namespace

TEST(MmlRun, TwoPlRecoversItsParameters) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 20; ++i) items.push_back({12, 2, 0.7 + 0.08 * i, 0.0, {-1.2 + 0.12 * i}});
  Job job;
  job.run(simulate_data(items, 2000, 101), 20, 2000, "", "BINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n");
  ASSERT_EQ(job.res.status, 0) << job.res.out;
  EXPECT_TRUE(job.has("    MODEL OPTIONS\n    THIS IS A UNI-DIMENSIONAL MODEL\n    THIS IS A DICHOTOMOUS IRT MODEL"));
  EXPECT_TRUE(job.has("PARAMETER ESTIMATES -- MML/EM"));
  EXPECT_TRUE(job.has("-2 LOG LIKELIHOOD FUNCTION"));
  EXPECT_TRUE(job.has("ITEM AIC") && job.has("ITEM BIC") && job.has("ITEM CAIC"));
  EXPECT_NE(job.res.out.find("Iteration:   3 -2*Marginal Loglikelihood:"), std::string::npos);
  const auto rows = vt_e2e::table_rows(job.listing);
  ASSERT_EQ(rows.size(), 20u) << job.listing;
  Err B, a;
  for (int i = 0; i < 20; ++i) {
    B.add(rows[i][0], -items[i].b[0]);  // the table shows the intercept of a*theta + B
    a.add(rows[i][1], items[i].a);
  }
  // Standard errors at N = 2000 are about 0.06 for intercepts and 0.08 for slopes.
  EXPECT_LT(B.max, 0.25);
  EXPECT_LT(a.max, 0.3);
  EXPECT_LT(B.mean, 0.08);
  EXPECT_LT(a.mean, 0.1);
}

// PSQP (OPT=7) on the same 2PL: MODEL OPTIONS names it, the listing's
// iteration count is the minimiser's (its console summary), the run ends
// converged with the end code, and the estimates are L-BFGS-B's.
TEST(MmlRun, PsqpConvergesToTheLbfgsbEstimates) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 20; ++i) items.push_back({12, 2, 0.7 + 0.08 * i, 0.0, {-1.2 + 0.12 * i}});
  const std::string data = simulate_data(items, 2000, 101);
  const std::string model = "BINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n";
  Job lb, ps;
  lb.run(data, 20, 2000, "", model);
  ps.run(data, 20, 2000, "", model, "/TECHNICAL\nOPT=7;\n");
  ASSERT_EQ(lb.res.status, 0) << lb.res.out;
  ASSERT_EQ(ps.res.status, 0) << ps.res.out;
  EXPECT_TRUE(ps.has("    ESTIMATION METHOD :        MML    WITH PSQP\n")) << ps.listing;
  const auto at = ps.res.out.find(" NITER =");
  ASSERT_NE(at, std::string::npos) << ps.res.out;
  const auto nums = vt_e2e::tokens(ps.res.out.substr(at, ps.res.out.find('\n', at) - at));
  ASSERT_EQ(nums.size(), 9u);
  const int niter = std::stoi(nums[2]), nfval = std::stoi(nums[5]);
  EXPECT_EQ(nums[8], "1");
  EXPECT_GE(niter, 10);
  EXPECT_LT(niter, 100);
  EXPECT_TRUE(ps.has(fmts("(2X,'ESTIMATION CONVERGED AT',I5,' ITERATIONS WITH A MAXIMUM OF')", niter)))
      << ps.listing;
  EXPECT_TRUE(ps.has(fmts("(2X,'PSQP END CODE   4: THE GRADIENT TEST IS MET; ',I5,' OBJECTIVE EVALUATIONS')",
                          nfval)))
      << ps.listing;
  EXPECT_FALSE(ps.has("CONVERGED AT    0 ITERATIONS"));
  const auto rl = vt_e2e::table_rows(lb.listing), rp = vt_e2e::table_rows(ps.listing);
  ASSERT_EQ(rl.size(), 20u) << lb.listing;
  ASSERT_EQ(rp.size(), 20u) << ps.listing;
  // Estimates within 1e-3, printed to 3 decimals: rounded values differ by at most 0.002.
  for (int i = 0; i < 20; ++i)
    for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(rp[i][k], rl[i][k], 0.002) << "item " << i + 1;
}

TEST(MmlRun, GradedAndPartialCreditRecoverTheirParameters) {
  struct Case {
    int type;
    const char* keyword;
  };
  for (const Case c : {Case{4, "GRADED=ALL;\n"}, Case{2, "GPCM=ALL;\n"}}) {
    std::vector<mmlt::Item> items;
    for (int i = 0; i < 8; ++i) {
      mmlt::Item it{c.type, 4, 0.8 + 0.1 * i, 0.0, {}};
      it.b = c.type == 4 ? std::vector<double>{-1.2 + 0.1 * i, 0.0, 1.1 - 0.05 * i}
                         : std::vector<double>{-0.8 + 0.1 * i, 0.3, 0.9};
      items.push_back(it);
    }
    Job job;
    job.run(simulate_data(items, 2000, 202 + c.type), 8, 2000, "", std::string(c.keyword) + "ESTIMATION=MML;\n");
    ASSERT_EQ(job.res.status, 0) << job.res.out;
    EXPECT_TRUE(job.has("    MODEL OPTIONS"));
    const auto rows = vt_e2e::table_rows(job.listing);
    ASSERT_EQ(rows.size(), 8u) << job.listing;
    Err b, a;
    for (int i = 0; i < 8; ++i) {
      ASSERT_GE(rows[i].size(), 4u);
      // The graded table shows -b (the intercepts of a*theta + B), the partial-credit one b.
      const double sign = c.type == 4 ? -1.0 : 1.0;
      for (int k = 0; k < 3; ++k) b.add(sign * rows[i][k], items[i].b[static_cast<std::size_t>(k)]);
      a.add(rows[i][3], items[i].a);
    }
    EXPECT_LT(b.max, 0.3) << c.keyword << job.listing;
    EXPECT_LT(a.max, 0.25) << c.keyword;
    EXPECT_LT(b.mean, 0.1) << c.keyword;
  }
}

TEST(MmlRun, ThreePlKeepsItsAsymptoteInsideTheBounds) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 20; ++i) items.push_back({13, 2, 1.2 + 0.05 * i, 0.0, {-1.0 + 0.1 * i}, 0.2});
  Job job;
  job.run(simulate_data(items, 3000, 303), 20, 3000, "", "BINARY=ALL;\nPA=3P;\nESTIMATION=MML;\n");
  ASSERT_EQ(job.res.status, 0) << job.res.out;
  const auto rows = vt_e2e::table_rows(job.listing);
  ASSERT_EQ(rows.size(), 20u) << job.listing;
  Err c, a;
  for (int i = 0; i < 20; ++i) {
    ASSERT_GE(rows[i].size(), 3u);
    // Columns: c_1, B_1, a_1.
    EXPECT_GE(rows[i][0], 0.0099);
    EXPECT_LE(rows[i][0], 0.9901);
    c.add(rows[i][0], items[i].c);
    a.add(rows[i][2], items[i].a);
  }
  // The lower asymptote is weakly determined: only its average error is tight.
  EXPECT_LT(c.mean, 0.08) << job.listing;
  EXPECT_LT(a.mean, 0.35);
}

TEST(MmlRun, TwoGroupTwoPl) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 15; ++i) items.push_back({12, 2, 0.8 + 0.05 * i, 0.0, {-0.8 + 0.1 * i}});
  Job job;
  job.run(simulate_data(items, 0, 405, {1500, 1500}, {0.0, 0.5}, {1.0, 0.8}), 16, 3000, "GROUP=ITEM16;\n",
          "BINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n");
  ASSERT_EQ(job.res.status, 0) << job.res.out;
  EXPECT_TRUE(job.has("    MODEL OPTIONS"));
  const auto rows = vt_e2e::table_rows(job.listing);
  ASSERT_GE(rows.size(), 30u);
  // Each group is estimated on its own scale (mean 0, s.d. 1): group 2's slopes
  // are the true slopes times its s.d. 0.8.
  Err a1, a2;
  for (int i = 0; i < 15; ++i) {
    a1.add(rows[i][1], items[i].a);
    a2.add(rows[15 + i][1], items[i].a * 0.8);
  }
  EXPECT_LT(a1.mean, 0.1) << a2.mean;
  EXPECT_LT(a2.mean, 0.1) << a1.mean;
}

TEST(MmlRun, OneIterationGivesOneIterationLine) {
  std::vector<mmlt::Item> items(6, mmlt::Item{12, 2, 1.0, 0.0, {0.2}});
  Job job;
  job.run(simulate_data(items, 300, 5), 6, 300, "", "BINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n",
          "/TECHNICAL\nITERATIONS=1;\n");
  ASSERT_EQ(job.res.status, 0) << job.res.out;
  std::size_t n = 0;
  for (auto p = job.res.out.find("Iteration:"); p != std::string::npos; p = job.res.out.find("Iteration:", p + 1)) ++n;
  EXPECT_EQ(n, 1u) << job.res.out;
}

TEST(MmlRun, NoEstimationMethodEstimatesNothing) {
  std::vector<mmlt::Item> items(4, mmlt::Item{12, 2, 1.0, 0.0, {0.2}});
  Job job;
  job.run(simulate_data(items, 100, 9), 4, 100, "", "BINARY=ALL;\nPA=2P;\n");
  ASSERT_EQ(job.res.status, 0) << job.res.out;
  EXPECT_TRUE(job.has(" *** NOTE *** NO ESTIMATION METHOD IS GIVEN"));
  EXPECT_FALSE(job.has("PARAMETER ESTIMATES"));
  EXPECT_EQ(job.res.out.find("Iteration:"), std::string::npos);
}

TEST(MmlRun, ShippedExampleRuns) {
  vt_test::TempDir dir;
  vt_test::spit(dir.file("demo.inp"), vt_test::slurp(vt_test::source_path("examples/demo.inp")));
  vt_test::spit(dir.file("demo.dat"), vt_test::slurp(vt_test::source_path("examples/demo.dat")));
  const auto res = vt_test::run_veltrum({"IN=demo.inp", "OUT=demo.out", "LEN=2000000"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.out;
  const std::string listing = vt_test::slurp(dir.file("demo.out"));
  EXPECT_NE(listing.find("    MODEL OPTIONS"), std::string::npos);
  EXPECT_EQ(vt_e2e::table_rows(listing).size(), 10u) << listing;
  // The closing note of the estimates writes theta as its UTF-8 character, and
  // the whole listing is valid UTF-8.
  EXPECT_NE(listing.find("display is \"a\xCE\xB8 + B\""), std::string::npos) << listing;
  EXPECT_TRUE(vt_test::valid_utf8(listing));
  // So is every other file the run writes.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name == "demo.out" || name == "demo.inp" || name == "demo.dat") continue;
    EXPECT_TRUE(vt_test::valid_utf8(vt_test::slurp(e.path().string()))) << name;
  }
}

TEST(TestSupport, Utf8CheckerRejectsBrokenSequences) {
  EXPECT_TRUE(vt_test::valid_utf8("a\xCE\xB8 + B \xE2\x82\xAC \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xD8", "a\xD8 + B", "\xCE", "\xC0\x80", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\xE2\x82"})
    EXPECT_FALSE(vt_test::valid_utf8(bad)) << bad;
}

namespace {

// Independent random binary responses: with 30 items almost every case has a
// pattern of its own, which the later stages' needs depend on.
std::string random_binary(int n, int ni, unsigned seed, int& distinct) {
  std::mt19937 gen(seed);
  std::string out;
  std::set<std::string> seen;
  for (int k = 0; k < n; ++k) {
    std::string row;
    for (int i = 0; i < ni; ++i) row += (gen() & 1U) ? '1' : '0';
    seen.insert(row);
    out += row + '\n';
  }
  distinct = static_cast<int>(seen.size());
  return out;
}

}  // namespace

// Eight factors of the default 15 nodes make 15^8 = 2,562,890,625 grid points,
// more than the walks can number: the run is refused with a listing error
// before any walk, and ends on that input error.
TEST(MmlRun, GridTooLargeToNumberIsRefused) {
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 10; ++i) items.push_back({12, 2, 1.0, 0.0, {0.1 * i - 0.5}});
  Job job;
  job.run(simulate_data(items, 200, 5), 10, 200, "", "BINARY=ALL;\nPA=2P;\nFACTORS=8;\nESTIMATION=MML;\n");
  ASSERT_EQ(job.res.status, 2) << job.res.out;
  EXPECT_TRUE(job.has("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)")) << job.listing;
  EXPECT_TRUE(job.has(" *** ERROR *** A QUADRATURE GRID OF  15 NODES IN  8 DIMENSIONS HAS MORE POINTS THAN THE "
                      "PROGRAM CAN COUNT; NOTHING IS ESTIMATED\n"))
      << job.listing;
  EXPECT_FALSE(job.has("-2 LOG LIKELIHOOD")) << job.listing;
  EXPECT_FALSE(job.has("PARAMETER ESTIMATES")) << job.listing;
}

TEST(MmlRun, MemoryExitsGiveTheStageNeeds) {
  // The words each stage needs, from the counts: NV = NI = 30 binary items,
  // N = 30000 cases (none deleted), no covariates, one group.
  const long long NV = 30, NI = 30, N = 30000, NK = N, C = 2, NCL = 1, NC = 0, NMLCOV = 0, NF = 1;
  int distinct = 0;
  const std::string data = random_binary(static_cast<int>(N), static_cast<int>(NI), 77, distinct);
  const long long P = distinct;
  const long long W = NI + 2;  // items, frequency, group code
  const long long E = 1405 + NCL + NV + NV + N + NV + 2 * std::max(NC, NCL + NMLCOV) * NK + W * NK + NV;
  const long long F = E + 41 + C * NI;  // every item has two categories
  const long long need1 = F + (34 + 7 * C) * C * NI + (19 + 5 * C) * NI + 5 * N + 2 * C * NV + 40;
  const long long D = F + 6 * C * NI + 2 * NI;
  const long long T = NI * (NI + 1) / 2;
  // The driver's arrays, then the polychoric stage's own tables.
  const long long need2 = D + 3 * T + (4 + 5 * C) * NI + 4 + vt::poly_words(int(NI), int(C), false);
  const long long need5 = F + (NI + 1) * N;
  const long long G = F + (NI + 1) * P;
  const long long need6 = G + (C + 1) * NI + P + 4 * (2 * C + 10) * NI;
  const long long need9 = G + 6 * (C + NF) * NI;
  // The saved parameter file after the estimation (NPAR = 2 NI); the words of
  // the quadrature grid and its caches (15 points, one dimension, C categories
  // of NI item rows and 2 NI free parameter rows) must fit before it.
  const long long NPAR = 2 * NI, grid = 2 * 15 * (1 + 2 + C * (NI + NPAR));
  const long long need10 = need6 + 8 * NI + 2 * NPAR * NPAR;
  ASSERT_GT(need10 - 1, need6 + grid);
  ASSERT_GT(need5 - 1, need2);  // each case below reaches its stage
  ASSERT_GT(need9 - 1, need5);

  struct Case {
    int code;
    long long need;
    std::string spe, model, tail;
  };
  const std::string mml = "BINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n";
  const Case cases[] = {
      {1, need1, "", mml, "/STATISTICS\nCOR=YES;\n"},
      {2, need2, "", mml, "/FACTOR\nMATRIX=CO;\nFACTORS=1;\n"},
      {5, need5, "", mml, ""},
      {6, need6, "", mml, ""},
      {9, need9, "", "BINARY=ALL;\nPA=2P;\nESTIMATION=MCMC;\n", ""},
      {10, need10, "", mml, "/SAVE\nFI='p.par';\nCO=PA;\n"},
  };
  for (const Case& c : cases) {
    Job job;
    job.run(data, static_cast<int>(NV), static_cast<int>(N), c.spe, c.model, c.tail, static_cast<long>(c.need - 1));
    ASSERT_EQ(job.res.status, 3) << c.code << job.res.out;  // a memory shortfall
    EXPECT_EQ(job.res.err.rfind("veltrum: memory shortfall, see ", 0), 0u) << job.res.err;
    // The stage that ran short, and the words the whole run needs: at least the
    // stage's need, exactly it for the last stage of the run (the saved
    // parameter file), and enough for every stage after it, so that a run with
    // that many words meets no second shortfall.
    const std::string head = "\n *** ERROR ***" + fmt_I(c.need - 1, 9) + " INTEGER WORDS OF MEMORY WERE ALLOCATED.\n";
    const std::string tail = "WORDS ARE NEEDED\n EXIT CODE = " + fmt_I(c.code, 4) + "\n";
    const std::size_t at = job.listing.find(head);
    ASSERT_NE(at, std::string::npos) << "exit code " << c.code << "\n" << job.listing.substr(job.listing.size() > 3000 ? job.listing.size() - 3000 : 0);
    const long long words = std::stoll(job.listing.substr(at + head.size(), 9));
    EXPECT_EQ(job.listing.substr(at + head.size() + 9, tail.size()), tail) << c.code;
    EXPECT_GE(words, c.need) << c.code;
    if (c.code == 10) {
      EXPECT_EQ(words, c.need);
    }
    Job again;
    again.run(data, static_cast<int>(NV), static_cast<int>(N), c.spe, c.model, c.tail, static_cast<long>(words));
    EXPECT_NE(again.res.status, 3) << "exit code " << c.code << " with " << words << " words";
    const std::size_t short_at = again.listing.find("WORDS ARE NEEDED");
    EXPECT_EQ(short_at, std::string::npos)
        << c.code << ": " << again.listing.substr(short_at == std::string::npos ? 0 : short_at - 80, 120);
    EXPECT_TRUE(job.has("CPU time =")) << "the closing lines follow";
    EXPECT_FALSE(job.has("PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)"));
  }
}

// Two groups with the slopes equal across the groups and no intercept anchored:
// group 2's mean moves with its intercepts, so the Hessian is singular. The
// listing names the parameters of that direction, and every standard error in
// the listing and the outcome report is N/A, none 0.000.
TEST(MmlRun, UnidentifiedMeanGivesNoStandardErrors) {
  vt_e2e::ModelRun r;
  r.go("m.inp",
       "/TITLE\nTwo groups, equal slopes, no intercept anchored\n/SPECIFICATION\nDATA='groups.dat';\n"
       "VARIABLES=7;\nCASES=600;\nFORMAT=(7F1.0);\nGROUP=ITEM7;\n/MODEL\nBINARY=ALL;\nPA=2P;\n"
       "ESTIMATION=MML;\n/TECHNICAL\nSE=YES;\n/CONSTRAINTS\nG1$1-6A1=G2$1-6A1;\n/END\n",
       "groups.dat", vt_test::slurp(vt_test::source_path("tests/fixtures/golden/groups.dat")), 4000000);
  ASSERT_EQ(r.res.status, 0) << r.res.out;
  const std::size_t w = r.at(
      " *** WARNING *** STANDARD ERRORS COULD NOT BE COMPUTED: THE HESSIAN IS NOT POSITIVE DEFINITE AT THE "
      "ESTIMATES; THEY ARE SHOWN AS N/A\n     THE PARAMETERS IT CONCERNS:\n");
  ASSERT_NE(w, vt_e2e::NONE) << r.listing;
  std::string names;
  for (int i = 1; i <= 6; ++i) names += "        " + std::to_string(12 + i) + "  ITEM " + std::to_string(i) + " B_1 (GROUP 2)\n";
  names += "        19  MEAN OF GROUP 2\n\n";
  EXPECT_EQ(r.listing.substr(r.listing.find("CONCERNS:\n", w) + 10, names.size()), names);
  int na = 0;
  for (std::size_t p = r.at("                    s.e."); p != vt_e2e::NONE; p = r.listing.find("                    s.e.", p + 1)) {
    const std::string row = r.listing.substr(p, r.listing.find('\n', p) - p);
    EXPECT_EQ(row, "                    s.e.       N/A       N/A");
    ++na;
  }
  EXPECT_EQ(na, 12);
  const std::string html = vt_test::slurp(r.dir.file("run.html"));
  auto count = [&](const std::string& s) {
    int n = 0;
    for (auto p = html.find(s); p != std::string::npos; p = html.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<td>N/A</td>"), 24);  // both groups' item rows
  EXPECT_EQ(count("<td>N/A)</td>"), 2);  // group 2's mean and s.d.
}
