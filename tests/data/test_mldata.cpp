// The case-by-case pattern file of two-level and covariate runs: the cluster
// listing, the records as the pattern reader reads them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records.h"
#include "data/data_fixture.h"
#include "data/mldata.h"
#include "data/patterns.h"
#include "support/stops.h"

namespace {

using namespace vt;

class MldataTest : public vt_test::DataTest {
 protected:
  // N cases of ni binary items; column ni+2 the cluster code.
  std::vector<int32_t> cases(int ni, const std::vector<int32_t>& cluster) {
    const int N = static_cast<int>(cluster.size());
    pspe.IVB = ni;
    pspe.NNN = N;
    for (int i = 1; i <= ni; ++i) irtpa2.JITEMC(i) = 2;
    std::vector<int32_t> IY(static_cast<std::size_t>(ni + 2) * N);
    for (int c = 1; c <= N; ++c) {
      for (int i = 1; i <= ni; ++i) IY[(i - 1) * N + (c - 1)] = (c + i) % 2;
      IY[(ni + 1) * N + (c - 1)] = cluster[c - 1];
    }
    return IY;
  }
};

TEST_F(MldataTest, TwoLevelClusterListingAndRecords) {
  const std::vector<int32_t> cl = {10, 20, 10, 30, 30, 10, 20, 30, 30, 10, 30};
  std::vector<int32_t> IY = cases(3, cl);
  const int N = 11;
  mlirtc.MLEVEL = 1;
  mlirtc.NCLUST = 3;
  mlirtc.NMLCOV = 2;
  mulgrp.GCODE(1) = 10;
  mulgrp.GCODE(2) = 20;
  mulgrp.GCODE(3) = 30;
  std::vector<double> cont(2 * N);
  for (int c = 1; c <= N; ++c) {
    cont[c - 1] = 0.5 * c;
    cont[N + c - 1] = -c;
  }
  std::vector<int32_t> freq;
  EXPECT_EQ(mldata(IY, N, cont, freq), N);
  EXPECT_EQ(freq, std::vector<int32_t>(N, 1));
  EXPECT_TRUE(listed("  MULTI-LEVEL CLUSTER CODES")) << listing();
  EXPECT_TRUE(listed("    10    20    30")) << listing();
  EXPECT_TRUE(listed("  SAMPLES IN EACH GROUP")) << listing();
  EXPECT_TRUE(listed("     4     2     5")) << listing();
  EXPECT_EQ(mulgrp.NSUBJG(1), 4);
  EXPECT_EQ(mulgrp.NSUBJG(3), 5);
  // The reader takes back what was written: 11 case records, frequency 1, the
  // cases of a cluster together (clusters in the listed order, cases in case
  // order), and the doubles of each case followed by its cluster number.
  std::vector<int32_t> cats, pat, recno;
  std::vector<double> dy;
  ASSERT_EQ(mldata(IY, N, cont, freq, nullptr, &recno), N);
  ASSERT_EQ(ptfile_read_all(3, N, 3, cats, pat, dy), 0);
  EXPECT_EQ(cats, std::vector<int32_t>(3, 2));
  const std::vector<int> order = {1, 3, 6, 10, 2, 7, 4, 5, 8, 9, 11}, number = {1, 1, 1, 1, 2, 2, 3, 3, 3, 3, 3};
  for (int r = 1; r <= N; ++r) {
    const int c = order[r - 1];
    EXPECT_EQ(recno[c - 1], r);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(pat[(i - 1) * N + (r - 1)], (c + i) % 2);
    EXPECT_EQ(pat[3 * N + (r - 1)], 1);
    EXPECT_EQ(dy[r - 1], 0.5 * c);
    EXPECT_EQ(dy[N + r - 1], -c);
    EXPECT_EQ(dy[2 * N + r - 1], number[r - 1]) << "record " << r;
  }
}

// A level-2 covariate is one value a cluster: a case that differs is an input
// error naming the cluster (once per cluster), and nothing is written.
TEST_F(MldataTest, LevelTwoCovariateThatVariesWithinAClusterIsAnInputError) {
  const std::vector<int32_t> cl = {10, 20, 10, 20, 30, 20};
  std::vector<int32_t> IY = cases(2, cl);
  mlirtc.MLEVEL = 1;
  mlirtc.MLNB = 1;
  mlirtc.NCLUST = 3;
  mlirtc.NMLCOV = 2;
  for (int g = 1; g <= 3; ++g) mulgrp.GCODE(g) = 10 * g;
  // Row 502: no level-1 covariate; row 503: the level-2 list of B0, variables 7 and 8.
  irtpat.IPAT(502, 1) = 0;
  irtpat.IPAT(503, 1) = 2;
  irtpat.IPAT(503, 2) = 7;
  irtpat.IPAT(503, 3) = 8;
  const int N = 6;
  // Variable 7 by cluster 1.0, 2.0, 3.0; variable 8 the same for 10 and 30,
  // and the fourth case (cluster 20) differs.
  std::vector<double> cont = {1.0, 2.0, 1.0, 2.0, 3.0, 2.0, 0.5, 0.7, 0.5, 0.9, 0.1, 0.7};
  std::vector<int32_t> freq;
  EXPECT_EQ(mldata(IY, N, cont, freq), 0);
  EXPECT_EQ(error.KILL, 1);
  EXPECT_TRUE(listed(" *** ERROR *** THE LEVEL-2 COVARIATE (VARIABLE     8) DIFFERS WITHIN CLUSTER    20;"
                     " IT MUST BE ONE VALUE A CLUSTER"))
      << listing();
  // Constant within every cluster: no error.
  error.KILL = 0;
  cont[9] = 0.7;
  EXPECT_EQ(mldata(IY, N, cont, freq), N);
  EXPECT_EQ(error.KILL, 0);
}

// A random slope needs a level-1 covariate that varies over the cases: one
// with a single value for every case is an input error naming it (the slope's
// random effect would be the random intercept's again), and nothing is
// written. The same column under a fixed slope, or varying, is no error.
TEST_F(MldataTest, RandomSlopeOnACovariateWithOneValueIsAnInputError) {
  const std::vector<int32_t> cl = {10, 20, 10, 20, 30, 20};
  const int N = 6;
  struct Case {
    const char* what;
    bool random;            // U1's variance free
    std::vector<double> x;  // the level-1 covariate
    int32_t want;           // records written
  };
  const Case table[] = {
      {"random slope, x = 1000 for all", true, std::vector<double>(6, 1000.0), 0},
      {"random slope, x varies", true, {1000.0, 1000.0, 1000.0, 1000.0, 1000.0, 1001.0}, N},
      {"fixed slope, x = 1000 for all", false, std::vector<double>(6, 1000.0), N},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> IY = cases(2, cl);
    mlirtc.MLEVEL = 1;
    mlirtc.MLNB = 2;
    mlirtc.NCLUST = 3;
    mlirtc.NMLCOV = 1;
    for (int g = 1; g <= 3; ++g) mulgrp.GCODE(g) = 10 * g;
    // Row 503: the level-1 list, variable 11; rows 504 and 505: no level-2 covariates.
    irtpat.IPAT(503, 1) = 1;
    irtpat.IPAT(503, 2) = 11;
    irtpat.IPAT(504, 1) = 0;
    irtpat.IPAT(505, 1) = 0;
    irtpat.ICRCOD(1) = 5;  // U0
    irtpat.ICRCOD(2) = c.random ? 6 : 0;
    irtpat.ICRCOD(3) = c.random ? 7 : 0;  // U1
    error.KILL = 0;
    auto said = [&] {
      int n = 0;
      for (const auto& l : vt_test::lines_of(listing()))
        n += l == " *** ERROR *** THE LEVEL-1 COVARIATE (VARIABLE    11) OF THE RANDOM SLOPE U1 HAS ONE VALUE"
                  " (1000.0) FOR EVERY CASE; A RANDOM SLOPE NEEDS A COVARIATE THAT VARIES";
      return n;
    };
    const int before = said();
    std::vector<int32_t> freq;
    EXPECT_EQ(mldata(IY, N, c.x, freq), c.want);
    EXPECT_EQ(error.KILL, c.want == 0 ? 1 : 0);
    EXPECT_EQ(said() - before, c.want == 0 ? 1 : 0) << listing();
  }
}

TEST_F(MldataTest, MoreThanFifteenClustersWrap) {
  std::vector<int32_t> cl;
  for (int g = 1; g <= 17; ++g)
    for (int k = 0; k < (g == 17 ? 2 : 1); ++k) cl.push_back(100 + g);
  std::vector<int32_t> IY = cases(2, cl);
  mlirtc.MLEVEL = 1;  // no cluster table: the codes come from the data
  std::vector<int32_t> freq;
  EXPECT_EQ(mldata(IY, static_cast<int32_t>(cl.size()), {}, freq), 18);
  EXPECT_EQ(mlirtc.NCLUST, 17);
  EXPECT_TRUE(listed("   116   117")) << listing();
  EXPECT_TRUE(listed("     1     2")) << listing();
  std::string first;
  for (int g = 1; g <= 15; ++g) first += "   " + std::to_string(100 + g);
  EXPECT_TRUE(listed(first)) << listing();
}

TEST_F(MldataTest, MoreClustersThanTheGroupTableHold) {
  std::vector<int32_t> cl;
  for (int g = 1; g <= 320; ++g) cl.push_back(1000 + g);
  cl.push_back(1320);
  std::vector<int32_t> IY = cases(1, cl);
  mlirtc.MLEVEL = 1;
  mlirtc.NCLUST = 320;
  std::vector<int32_t> freq;
  EXPECT_EQ(mldata(IY, static_cast<int32_t>(cl.size()), {}, freq), 321);
  // The last line of codes ends with cluster 1320, the last line of sizes with 2.
  EXPECT_TRUE(listed("  1316  1317  1318  1319  1320")) << listing();
  EXPECT_TRUE(listed("     1     1     1     1     2")) << listing();
}

TEST_F(MldataTest, CovariateRunWritesEveryCase) {
  std::vector<int32_t> IY = cases(2, {0, 0, 0, 0});
  irtpa2.NCOV = 1;
  std::vector<int32_t> freq;
  const std::vector<double> cont = {1.5, 2.5, 3.5, 4.5};
  EXPECT_EQ(mldata(IY, 4, cont, freq), 4);
  EXPECT_EQ(mulgrp.NSUBJG(1), 4);
  EXPECT_EQ(mulgrp.NPATG(1), 4);
  EXPECT_EQ(listing().find("CLUSTER"), std::string::npos);
  std::vector<int32_t> cats, pat;
  std::vector<double> dy;
  ASSERT_EQ(ptfile_read_all(2, 4, 1, cats, pat, dy), 0);
  EXPECT_EQ(dy, cont);
  // Identical responses stay separate records: each case has its own covariates.
  EXPECT_EQ(pat[0], pat[2]);
  // Without the covariate values nothing is written and the run stops.
  EXPECT_EXIT(vt_test::as_run([&] { mldata(IY, 4, {}, freq); }), testing::ExitedWithCode(1), "");
  EXPECT_TRUE(listed(" *** ERROR *** THE COVARIATE VALUES WERE NOT READ WITH THE CASES; NOTHING IS ESTIMATED"))
      << listing();
}

// Several groups with covariates: the records run group after group (each in
// case order) with their covariate values, a case of no group is left out with
// a warning, and each case learns its record.
TEST_F(MldataTest, CovariateRunWritesTheGroupsInBlocks) {
  std::vector<int32_t> IY = cases(2, {2, 1, 7, 2, 1});
  irtpa2.NCOV = 1;
  mulgrp.NGRP = 2;
  mulgrp.GCODE(1) = 1;
  mulgrp.GCODE(2) = 2;
  const std::vector<double> cont = {0.1, 0.2, 0.3, 0.4, 0.5};
  std::vector<int32_t> freq, recno;
  EXPECT_EQ(mldata(IY, 5, cont, freq, nullptr, &recno), 4);
  EXPECT_EQ(recno, (std::vector<int32_t>{3, 1, 0, 4, 2}));
  for (int g : {1, 2}) {
    EXPECT_EQ(mulgrp.NSUBJG(g), 2);
    EXPECT_EQ(mulgrp.NPATG(g), 2);
  }
  EXPECT_TRUE(listed(" *** WARNING ***       1 CASES WHOSE GROUP CODE MATCHES NO GROUP ARE LEFT OUT")) << listing();
  std::vector<int32_t> cats, pat;
  std::vector<double> dy;
  ASSERT_EQ(ptfile_read_all(2, 4, 1, cats, pat, dy), 0);
  EXPECT_EQ(dy, (std::vector<double>{0.2, 0.5, 0.1, 0.4}));
  EXPECT_EQ(freq, (std::vector<int32_t>(4, 1)));
}

// At debug level 1 a two-level run lists its parameter layout: the codes of the
// level-1 equation, of each level-2 equation and of the random-effect triangle.
TEST_F(MldataTest, TwoLevelLayoutAtDebugLevelOne) {
  std::vector<int32_t> IY = cases(2, {1, 1, 2});
  mlirtc.MLEVEL = 1;
  mlirtc.MLNB = 2;
  mlirtc.MLNW = 2;
  mlirtc.MLNU = 2;
  mlirtc.NCLUST = 0;
  irtpat.IPAT(500, 1) = 17;
  irtpat.IPAT(500, 2) = 18;
  irtpat.IPAT(501, 1) = 17;
  irtpat.IPAT(501, 2) = 20;
  irtpat.IPAT(502, 1) = 18;
  irtpat.ICRCOD(1) = 19;
  irtpat.ICRCOD(3) = 21;
  print.IDEBUG = 1;
  std::vector<int32_t> freq;
  mldata(IY, 3, {}, freq);
  const std::string expected[] = {"  MULTILEVEL MODEL",   "               B0 B1", "    L1: THETA  17 18",
                                  "               G0 G1", "    L2:    B0  17 20", "    L2:    B1  18  0",
                                  "    L2:        U0 U1", "           U0 19",     "           U1  0 21"};
  for (const auto& line : expected) EXPECT_TRUE(listed(line)) << line << "\n" << listing();
}

// At debug level 1 a covariate run traces its columns in ascending order and the
// place each has in the item column list.
TEST_F(MldataTest, CovariateColumnTraceAtDebugLevelOne) {
  std::vector<int32_t> IY = cases(2, {0, 0});
  irtpa2.NCOV = 1;
  print.IDEBUG = 1;
  const std::vector<int32_t> items = {5, 2, 9, 0};
  std::vector<int32_t> freq;
  mldata(IY, 2, {0.5, 1.5}, freq, &items);
  EXPECT_TRUE(listed(" JNDX =  2  5  9")) << listing();
  EXPECT_TRUE(listed(" KNDX =  2  1  3")) << listing();
}

}  // namespace
