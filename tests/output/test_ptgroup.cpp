// Group, two-level, density, covariate and DIF lines of the parameter-estimate
// section, compared line for line with fragments worked out by hand.
#include <gtest/gtest.h>
#include <limits>

#include "control/model_setup.h"
#include "output/ptpoly.h"
#include "ptfixture.h"

using namespace vt;
using ptfix::join;
using ptfix::PtRun;

namespace {

std::string group_lines(PtRun& r, int g) {
  return PtRun::capture(
      [&] { ptgroup(model_from_records(), pt_settings_from_records(), g, r.ivar.data(), r.labels.data(), r.x.data(), r.se.data()); });
}

// A run whose group 1 prints no mean or s.d. line, so that a block shows alone.
PtRun bare(int ni) {
  PtRun r(ni, 2, 1);
  mulgrp.GMNCOD(1) = -2;
  mulgrp.GSDCOD(1) = 0;
  return r;
}

}  // namespace

TEST(Ptgroup, MeanAndStandardDeviation) {
  PtRun r(1, 2, 1);
  mulgrp.NGRP = 3;
  mulgrp.GMNCOD(1) = 0;
  mulgrp.GSDCOD(1) = -1;
  mulgrp.GMNCOD(2) = 9;
  mulgrp.GSDCOD(2) = 10;
  mulgrp.GMNCOD(3) = -2;  // fixed through the fixed-value table: no line
  mulgrp.GSDCOD(3) = 0;   // fixed at 0: no line
  irtpat.FIXED(1) = 0.7;
  r.par(9, 0.25);
  r.par(10, 1.2);
  EXPECT_EQ(group_lines(r, 1), join({"", "   MEAN                     0.0000",
                                     "   STANDARD DEVIATION       1.0000", ""}));
  EXPECT_EQ(group_lines(r, 2), join({"", "   MEAN                     0.2500",
                                     "   STANDARD DEVIATION       1.2000", ""}));
  EXPECT_EQ(group_lines(r, 3), "");
  print.IDEBUG = 1;
  EXPECT_EQ(group_lines(r, 3), join({"", "<PTPOLY> GMEAN(3)= -2", "<PTPOLY> GSD  (3)=  0"}));
}

TEST(Ptgroup, TwoLevelTerms) {
  PtRun r = bare(1);
  mlirtc.MLEVEL = 1;
  mlirtc.MLNB = 2;
  mlirtc.MLNW = 2;
  mlirtc.MLNU = 2;
  mlirtc.MLDVAR = 3;
  irtpat.IPAT(500, 1) = 1;
  irtpat.IPAT(500, 2) = 2;
  irtpat.IPAT(501, 1) = 1;
  irtpat.IPAT(501, 2) = 4;
  irtpat.IPAT(502, 1) = 2;
  irtpat.IPAT(502, 2) = 0;
  irtpat.ICRCOD(1) = 5;
  irtpat.ICRCOD(2) = 0;
  irtpat.ICRCOD(3) = 6;
  const double v[] = {0.1, -0.2, 1.5, 0.33, 0.8, 0.9};
  for (int c = 1; c <= 6; ++c) r.par(c, v[c - 1]);
  EXPECT_EQ(group_lines(r, 1), join({
                                   "   MULTILEVEL MODEL ESTIMATIONS",
                                   "",
                                   "                      B0         B1         D1",
                                   "    L1: THETA      0.100     -0.200      1.500",
                                   "",
                                   "                      G0         G1",
                                   "    L2:    B0      0.100      0.330",
                                   "    L2:    B1     -0.200          -",
                                   "",
                                   "    L2:               U0         U1",
                                   "           U0      0.800",
                                   // the correlation of U0 and U1, fixed at 0, shows its value
                                   "           U1      0.000      0.900",
                               }));
  // With standard errors an "s.e." line under each line; one that could not be
  // computed (NaN) shows as N/A.
  tech.ARBADF = 1;
  r.par(1, 0.1, 0.01);
  r.par(2, -0.2, 0.02);
  r.par(3, 1.5, std::numeric_limits<double>::quiet_NaN());
  const std::string out = group_lines(r, 1);
  EXPECT_NE(out.find("    L1: THETA      0.100     -0.200      1.500\n         s.e.      0.010      0.020        N/A\n"),
            std::string::npos)
      << out;
  tech.ARBADF = 0;
}

TEST(Ptgroup, SplineCoefficientsAndCurveFileNames) {
  // K = 12: blocks of 10 and 2; coefficient j is X(NPAR - K + j).
  PtRun r = bare(1);
  irtrc.IBSORD = 2;
  irtrc.NKNOT = 12;
  irtpat.NPAR = 15;
  testfl.INFILE = "math.irt";
  for (int j = 1; j <= 12; ++j) r.par(3 + j, 0.25 * j - 1.5, 0.1 * j);
  const std::vector<std::string> head = {
      "",
      " KNOTS          1         2         3         4         5         6         7         8         9        10",
      "           -1.250    -1.000    -0.750    -0.500    -0.250     0.000     0.250     0.500     0.750     1.000"};
  const std::string err1 =
      "            0.100     0.200     0.300     0.400     0.500     0.600     0.700     0.800     0.900     1.000";
  const std::vector<std::string> tail = {
      "",
      " KNOTS         11        12",
      "            1.250     1.500"};
  const std::string err2 = "            1.100     1.200";
  const std::vector<std::string> names = {
      "",
      " B-SPLINE curve data is written in    mathRC212.PVB",
      "                                      mathRC212.DAT",
      " The R script to plot BSP curve is in mathRC212.R"};
  auto build = [&](bool se) {
    std::vector<std::string> w = head;
    if (se) w.push_back(err1);
    w.insert(w.end(), tail.begin(), tail.end());
    if (se) w.push_back(err2);
    w.insert(w.end(), names.begin(), names.end());
    return join(w);
  };
  tech.ARBADF = 1;
  EXPECT_EQ(group_lines(r, 1), build(true));
  tech.ARBADF = 0;
  EXPECT_EQ(group_lines(r, 1), build(false));
  // The coefficients and their errors print with DIGITS= decimals, as every estimate.
  const int32_t digits = print.JDIGIT;
  print.JDIGIT = 5;
  tech.ARBADF = 1;
  const std::string five = group_lines(r, 1);
  EXPECT_NE(five.find("\n         -1.25000  -1.00000  -0.75000"), std::string::npos) << five;
  EXPECT_NE(five.find("\n          0.10000   0.20000"), std::string::npos) << five;
  tech.ARBADF = 0;
  print.JDIGIT = digits;

  // Block counts and names: ten knots are one block; a name without a point
  // gives names that begin with RC.
  struct Case {
    int order, knots;
    const char* infile;
    int blocks;
    const char* stem;
  };
  const Case cases[] = {{2, 10, "math.irt", 1, "mathRC210"},
                        {3, 5, "model", 1, "RC305"},
                        {3, 12, "runs/v1.2/test.irt", 2, "runs/v1.2/testRC312"}};
  for (const auto& c : cases) {
    irtrc.IBSORD = c.order;
    irtrc.NKNOT = c.knots;
    testfl.INFILE = c.infile;
    const std::string out = group_lines(r, 1);
    int blocks = 0;
    for (std::size_t p = out.find(" KNOTS "); p != std::string::npos; p = out.find(" KNOTS ", p + 1))
      ++blocks;
    EXPECT_EQ(blocks, c.blocks) << c.stem;
    EXPECT_EQ(ptrcstem(model_from_records(), pt_settings_from_records()), c.stem);
    EXPECT_NE(out.find(std::string("is in ") + c.stem + ".R\n"), std::string::npos) << out;
  }
}

TEST(Ptgroup, PersonCovariateAndDifEffects) {
  PtRun r = bare(2);
  r.label(7, "AGE");
  r.label(8, "INCOMELONG");
  r.label(12, "GENDER");
  irtcov.NSCOVT = 2;
  irtcov.JCOVT(1) = 7;
  irtcov.JCOVT(2) = 8;
  irtcov.SCOVCD(1) = 11;
  irtcov.SCOVCD(2) = 12;
  r.par(11, 0.35, 0.04);
  r.par(12, -1.2, 0.12);
  irtcov.NGCOVT = 1;
  irtcov.GCOVT(1) = 3012;  // three levels of variable 12
  irtcov.GCOVCD(1, 1) = 13;
  irtcov.GCOVCD(2, 1) = 14;
  irtcov.GCOVCD(1, 2) = 15;
  irtcov.GCOVCD(2, 2) = 16;
  r.par(13, 0.5, 0.1);
  r.par(14, -0.25, 0.2);
  r.par(15, 0.1, 0.3);
  r.par(16, 0.75, 0.4);
  const std::vector<std::string> want = {
      "",
      "       7  AGE       COVAR.     0.350",
      "                               0.040",
      "",
      "       8  INCOMELO  COVAR.    -1.200",
      "                               0.120",
      "",
      "",
      "    DIF FOCAL GROUP (GENDER  )",
      "    ITEM  NAMES       DIF_B1    DIF_B2",
      "       1  ITEM1        0.500    -0.250",
      "                       0.100     0.200",
      "       2  ITEM2        0.100     0.750",
      "                       0.300     0.400",
  };
  tech.ARBADF = 1;
  EXPECT_EQ(group_lines(r, 1), join(want));
  tech.ARBADF = 0;
  std::vector<std::string> nose;
  for (std::size_t k = 0; k < want.size(); ++k)
    if (k != 2 && k != 5 && k != 11 && k != 13) nose.push_back(want[k]);
  EXPECT_EQ(group_lines(r, 1), join(nose));
  // A person covariate's effect and a group covariate's level effects (and
  // their errors) print with DIGITS= decimals, as every estimate.
  const int32_t digits = print.JDIGIT;
  tech.ARBADF = 1;
  for (const auto& [d, cov, dif, err] :
       {std::tuple{5, "       8  INCOMELO  COVAR.  -1.20000\n", "       2  ITEM2      0.10000   0.75000\n",
                   "                     0.30000   0.40000\n"},
        std::tuple{1, "       8  INCOMELO  COVAR.      -1.2\n", "       2  ITEM2          0.1       0.8\n",
                   "                         0.3       0.4\n"}}) {
    print.JDIGIT = d;
    const std::string out = group_lines(r, 1);
    EXPECT_NE(out.find(cov), std::string::npos) << out;
    EXPECT_NE(out.find(dif), std::string::npos) << out;
    EXPECT_NE(out.find(err), std::string::npos) << out;
  }
  tech.ARBADF = 0;
  print.JDIGIT = digits;

  // Eleven levels: ten effects per item; the tenth heading keeps its number.
  irtcov.GCOVT(1) = 11012;
  const std::string out = group_lines(r, 1);
  EXPECT_NE(out.find("    DIF_B8    DIF_B9   DIF_B10\n"), std::string::npos) << out;
}

TEST(Ptgroup, CovariateTrace) {
  PtRun r(3, 2, 1);
  irtcov.NICOVT = 1;
  irtset.NIRTS(1) = 5;
  irtcov.NSCOVT = 2;
  irtcov.JCOVT(1) = 6;
  irtcov.JCOVT(2) = 7;
  irtcov.NCOVDP = 1;
  r.label(5, "WORDS");
  const std::string out = PtRun::capture([&] { ptcovtrace(model_from_records(), pt_settings_from_records(), r.labels.data()); });
  EXPECT_EQ(out, join({"<PTPOLY> ICOVARIATE=   1 NIRTS=   5   0   0   0   0",
                       "         SCOVARIATE=   2 JCOVT=   6   7   0   0   0",
                       "         NIDUP=   1",
                       "         LABELS=  ITEM1     ITEM2     ITEM3               WORDS   "}));
}

TEST(Ptgroup, LinesFollowTheDerivedTablesInTheSection) {
  // Main table with error rows, b-metric table without, the suspension note,
  // then the mean and s.d. lines and the closing note; ARBADF comes back.
  PtRun r(1, 2, 1);
  r.item(1, 12, 2);
  r.icpt(1, 1, 1);
  r.slope(1, 1, 2);
  r.par(1, 1.2, 0.1);  // B = -1.2
  r.par(2, 1.5, 0.2);  // b = 0.8
  mulgrp.GMNCOD(1) = 0;
  mulgrp.GSDCOD(1) = -1;
  tech.ARBADF = 1;
  const std::string out = r.section();
  const std::string want =
      "    ITEM  NAMES     TYPE       b_1       a_1       f_1\n"
      "       1  ITEM1      2PL     0.800     1.500     0.662\n"
      "\n   FACTOR VARIANCE/COVARIANCE\n                  F1\n        F1         1\n"
      "\n          Note: b = -B/a\n"
      "\n    STANDARD ERRORS NEED TO BE CONVERTED. PRINTING OF SE IS TEMPORARILY SUSPENDED\n"
      "\n   MEAN                     0.0000\n   STANDARD DEVIATION       1.0000\n\n"
      "\n\n NOTE FOR BINARY MODEL\n";
  EXPECT_NE(out.find("                    s.e.     0.100     0.200\n"), std::string::npos) << out;
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_EQ(tech.ARBADF, 1);
}

// A standard error that could not be computed (NaN: the Hessian was not
// positive definite) shows as N/A under its estimate, never as a number.
TEST(Ptgroup, MissingStandardErrorsShowAsNa) {
  PtRun r(1, 2, 1);
  r.item(1, 12, 2);
  r.icpt(1, 1, 1);
  r.slope(1, 1, 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r.par(1, 1.2, nan);
  r.par(2, 1.5, 0.2);
  mulgrp.GMNCOD(1) = 0;
  mulgrp.GSDCOD(1) = -1;
  irtcov.NSCOVT = 1;
  irtcov.JCOVT(1) = 1;
  irtcov.SCOVCD(1) = 3;
  r.par(3, 0.35, nan);
  tech.ARBADF = 1;
  const std::string out = r.section();
  EXPECT_NE(out.find("                    s.e.       N/A     0.200\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("NaN"), std::string::npos) << out;
  EXPECT_NE(group_lines(r, 1).find("\n                                 N/A\n"), std::string::npos) << group_lines(r, 1);
}
