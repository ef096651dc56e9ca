// Two-level figures of a recoded covariate that the listing's, the outcome
// report's and the saved file's fields could hide, and a covariate that
// cannot carry a random slope.
//
// The model is the correlated random intercept and slope (Rasch) of
// tests/fixtures/twolevel/corr_ref.R on slope.dat, its level-1 covariate x
// (-1, 0, 1) recoded as variable 11: x * 1000 makes G10 and U1 about 1e-3 and
// 1e-7 of x's (both they and their s.e.s print as 0.000 at the default
// decimals), x + 3000 makes U0 (the intercept variance at x + 3000 = 0)
// about 1.5e6, too wide for every field. The figures are R's (corr_ref.R) and
// R's carried by the delta method (shifted_ref.R): values within 0.5%, s.e.s
// within 1%.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::NONE;
using vt_e2e::tokens;

// slope.dat with x recoded by f as a ninth field (F9.0, or F9.3 with the
// format "%9.3f"), variable 11.
template <class F>
std::string recoded(F f, const char* fmt = "%9.0f") {
  std::string out;
  for (const auto& l : vt_test::lines_of(vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/slope.dat")))) {
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, f(std::stoi(l.substr(8, 3))));
    out += l + buf + "\n";
  }
  return out;
}

std::string model(const std::string& equations, const std::string& extra) {
  return "/TITLE\nrecoded covariate\n/SPECIFICATION\nDATA='tl.dat';\nVARIABLES=11;\nCASES=600;\n"
         "FORMAT=(8F1.0,F3.0,F4.0,F9.0);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=RA;\n" +
         equations + "ESTIMATION=MML;\n" + extra + "/END\n";
}

const std::string SLOPE = "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10+U1;\n";
const std::string CORRELATED = "/VARIANCES\nU0,U1=*;\n";
const std::string SAVE = "/SAVE\nFILE='tl.par';\nCONTENT=PA;\nTYPE=TEXT;\n";

// The cells of the listing's two-level line that starts with head (after it),
// and of the "s.e." line under it.
struct Cells {
  std::vector<std::string> est, se;
};
Cells cells(const std::string& lst, const std::string& head) {
  Cells c;
  const auto lines = vt_test::lines_of(lst);
  bool ml = false;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (lines[k] == "   MULTILEVEL MODEL ESTIMATIONS") ml = true;
    if (!ml || lines[k].rfind(head, 0) != 0) continue;
    c.est = tokens(lines[k].substr(head.size()));
    if (lines[k + 1].rfind("         s.e.", 0) == 0) c.se = tokens(lines[k + 1].substr(13));
    break;
  }
  return c;
}

// A cell in the exponent form of its field (a mantissa, E and a signed exponent).
bool exponent_form(const std::string& cell) {
  const auto e = cell.find('E');
  return e != NONE && e + 1 < cell.size() && (cell[e + 1] == '+' || cell[e + 1] == '-');
}

double num(const std::string& cell) { return std::strtod(cell.c_str(), nullptr); }

// R (corr_ref.R): G10, U0 = t00, U1 = t11 and r with their s.e.s at the coding x.
constexpr double G10 = 0.4856, G10SE = 0.09319, T11 = 0.1658, T11SE = 0.07932, R = 0.1303, RSE = 0.27579;

// R (tests/fixtures/optimiser_table/twolevel_d_cases.R) at x, G00 fixed at 0:
// the maximum of an uncorrelated random slope and of a random intercept
// beside a fixed slope, with the standard errors of R's Hessian of -log L
// (the slope model's by second differences at the program's end, which is
// R's maximum; corr_ref.R's likelihood with the correlation held at 0 gives
// the same errors to 1e-4).
constexpr double R_SLOPE_M2LL = 5994.7404, R_SLOPE_G10 = 0.48467, R_SLOPE_G10SE = 0.09274, R_SLOPE_U0 = 0.29399,
                 R_SLOPE_U0SE = 0.09335, R_SLOPE_U1 = 0.16280, R_SLOPE_U1SE = 0.07835;
constexpr double R_INT_M2LL = 6004.8284, R_INT_G10 = 0.48632, R_INT_G10SE = 0.06629, R_INT_U0 = 0.29664,
                 R_INT_U0SE = 0.09311;

// x * 1000: G10 / 1000 and U1 / 1e6 with s.e.s scaled alike, the correlation
// and U0 as at x. The listing's default decimals would print G10 and U1 with
// their s.e.s as 0.000: each shows in the exponent form of its field, in the
// listing, the outcome report's table and the saved file.
TEST(TwoLevelFigures, CoefficientsOfACovariateInThousandsShowThemselves) {
  ModelRun run;
  run.go("tl.inp", model(SLOPE, CORRELATED + SAVE + "/TECHNICAL\nSE=YES;\n"), "tl.dat",
         recoded([](int x) { return 1000.0 * x; }), 4000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const Cells g = cells(run.listing, "    L2:    B1"), u1 = cells(run.listing, "           U1");
  ASSERT_EQ(g.est.size(), 1u) << run.listing;
  ASSERT_EQ(g.se.size(), 1u) << run.listing;
  ASSERT_EQ(u1.est.size(), 2u) << run.listing;
  ASSERT_EQ(u1.se.size(), 2u) << run.listing;
  struct Figure {
    const char* what;
    std::string cell;
    double want;
    bool exponent;
  };
  const Figure figures[] = {
      {"G10", g.est[0], G10 / 1000, true},          {"s.e. of G10", g.se[0], G10SE / 1000, true},
      {"U1", u1.est[1], T11 / 1e6, true},           {"s.e. of U1", u1.se[1], T11SE / 1e6, true},
      {"correlation", u1.est[0], R, false},         {"s.e. of the correlation", u1.se[0], RSE, false},
  };
  for (const Figure& f : figures) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(exponent_form(f.cell), f.exponent) << f.cell;
    EXPECT_NEAR(num(f.cell), f.want, 0.01 * f.want) << f.cell;
  }
  // The report's two-level table of values (after the one of codes): G10 (in
  // the level-1 line and in B1's level-2 line) and U1, each with the s.e. row
  // under it, in the exponent form of F8.3.
  const std::string page = vt_test::slurp(run.dir.file("run.html"));
  const auto table = page.rfind("<caption>MULTILEVEL</caption>");
  ASSERT_NE(table, NONE) << page;
  std::vector<double> shown;
  for (auto p = page.find("<td>", table); p != NONE && p < page.find("</table>", table); p = page.find("<td>", p + 1)) {
    const std::string c = page.substr(p + 4, page.find("</td>", p) - p - 4);
    if (exponent_form(c)) shown.push_back(num(c));
  }
  ASSERT_EQ(shown.size(), 6u) << page.substr(table, 2000);
  EXPECT_NEAR(shown[0], G10 / 1000, 0.01 * G10 / 1000);
  EXPECT_NEAR(shown[1], G10SE / 1000, 0.01 * G10SE / 1000);
  EXPECT_NEAR(shown[2], G10 / 1000, 0.01 * G10 / 1000);
  EXPECT_NEAR(shown[3], G10SE / 1000, 0.01 * G10SE / 1000);
  EXPECT_NEAR(shown[4], T11 / 1e6, 0.01 * T11 / 1e6);
  EXPECT_NEAR(shown[5], T11SE / 1e6, 0.01 * T11SE / 1e6);
  // The saved file's U1 (the last field of the random effects' second row).
  const auto par = vt_test::lines_of(vt_test::slurp(run.dir.file("tl.par")));
  ASSERT_GE(par.size(), 2u);
  const auto last = tokens(par[par.size() - 2]);
  ASSERT_EQ(last.size(), 2u) << par[par.size() - 2];
  EXPECT_NEAR(num(last[1]), T11 / 1e6, 0.01 * T11 / 1e6) << par[par.size() - 2];
}

// x + 3000: U0 is the variance of u0 - 3000 u1, about 1.5e6 (R's value
// carried from the coding x), too wide for the listing's F10.3, the report's
// F8.3 and the saved file's F12.5: the listing keeps the two decimals that
// fit its ten columns (more digits than the exponent form would), no field
// of any of them is asterisks, and a scoring run reads the saved file back
// (PF=).
TEST(TwoLevelFigures, AFarOriginsInterceptVarianceShowsItselfAndReadsBack) {
  const double U0 = 1492254.3, U0SE = 713777.0;  // shifted_ref.R, x + 3000
  ModelRun run;
  run.go("tl.inp", model(SLOPE, CORRELATED + SAVE + "/TECHNICAL\nSE=YES;\n"), "tl.dat",
         recoded([](int x) { return x + 3000.0; }), 4000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const Cells u0 = cells(run.listing, "           U0");
  ASSERT_EQ(u0.est.size(), 1u) << run.listing;
  ASSERT_EQ(u0.se.size(), 1u) << run.listing;
  EXPECT_FALSE(exponent_form(u0.est[0])) << u0.est[0];
  EXPECT_EQ(u0.est[0].size() - u0.est[0].find('.'), 3u) << u0.est[0];
  EXPECT_NEAR(num(u0.est[0]), U0, 0.005 * U0) << run.listing;
  EXPECT_NEAR(num(u0.se[0]), U0SE, 0.01 * U0SE) << run.listing;
  EXPECT_EQ(run.listing.find("****"), NONE) << run.listing;
  const std::string page = vt_test::slurp(run.dir.file("run.html"));
  EXPECT_EQ(page.find("****"), NONE);
  const std::string saved = vt_test::slurp(run.dir.file("tl.par"));
  EXPECT_EQ(saved.find('*'), NONE) << saved;
  // U0 is the first field of the random effects' first row: the line after the
  // level-2 rows, two lines above the last.
  const auto par = vt_test::lines_of(saved);
  ASSERT_GE(par.size(), 3u);
  const auto row = tokens(par[par.size() - 3]);
  ASSERT_EQ(row.size(), 1u) << saved;
  EXPECT_NEAR(num(row[0]), num(u0.est[0]), 1e-3 * U0) << saved;

  ModelRun scoring;
  vt_test::spit(scoring.dir.file("tl.par"), saved);
  scoring.go("tl.inp", model(SLOPE, "TRAIT=EAP;\nPF='tl.par';\n" + CORRELATED), "tl.dat",
             recoded([](int x) { return x + 3000.0; }), 4000000);
  EXPECT_EQ(scoring.res.status, 0) << scoring.res.out << scoring.listing;
  EXPECT_TRUE(scoring.has("INTERCEPTED ITEM PARAMETERS OF A SAVED PARAMETER FILE")) << scoring.listing;
}

// A random slope on x + 10 is the model on x only where the random intercept
// may correlate with the slope: u0 + u1 (x + 10) is (u0 + 10 u1) + u1 x,
// whose intercept correlates with u1. Correlated, the two codings reach one
// maximum; uncorrelated, each coding is a model of its own with its own
// maximum, 9.9 apart. Each is R's (shift_models_ref.R, within its grid's
// 0.03) on every optimiser.
// R's values below; correlated, the coding x's for both (R's grid resolves the
// intercept at x + 10, of s.d. 4 with r near -1, worst). One run a case, each
// case a test of its own, so that the twelve runs spread over the test jobs.
struct ShiftCase {
  int shift;
  bool correlated;
  double m2ll;
  const char* opt;
};
constexpr double UNC_X = 5994.7431, UNC_X10 = 6004.6229, COR_X = 5994.5252, COR_X10 = COR_X;

std::vector<ShiftCase> shift_cases() {
  std::vector<ShiftCase> cases;
  for (const ShiftCase c : {ShiftCase{0, false, UNC_X, ""}, ShiftCase{10, false, UNC_X10, ""},
                            ShiftCase{0, true, COR_X, ""}, ShiftCase{10, true, COR_X10, ""}}) {
    for (const char* opt : {"1", "3", "7"}) cases.push_back({c.shift, c.correlated, c.m2ll, opt});
  }
  return cases;
}

class AShiftedRandomSlope : public testing::TestWithParam<ShiftCase> {};

TEST_P(AShiftedRandomSlope, IsOneModelOnlyWithItsCorrelationFree) {
  const ShiftCase c = GetParam();
  ModelRun run;
  run.go("tl.inp", model(SLOPE, (c.correlated ? CORRELATED : std::string()) + "/TECHNICAL\nOPT=" + c.opt + ";\n"),
         "tl.dat", recoded([&c](int x) { return x + static_cast<double>(c.shift); }), 4000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_NE(run.listing.find("ESTIMATION CONVERGED AT"), NONE) << run.listing;
  EXPECT_NEAR(vt_e2e::printed_m2ll(run.listing), c.m2ll, 0.05) << run.listing;
}

INSTANTIATE_TEST_SUITE_P(TwoLevelFigures, AShiftedRandomSlope, testing::ValuesIn(shift_cases()),
                         [](const testing::TestParamInfo<ShiftCase>& info) {
                           return std::string("x_plus_") + std::to_string(info.param.shift) +
                                  (info.param.correlated ? "_correlated" : "_uncorrelated") + "_OPT" + info.param.opt;
                         });

// A random slope on a level-1 covariate with one value for every case is an
// input error naming it (status 2, nothing estimated); the same constant under
// a fixed slope, and a level-2 covariate with one value for every cluster,
// are merely left as they are (not standardised: no s.d. to divide by), and
// the run ends with finite figures.
TEST(TwoLevelFigures, ACovariateWithOneValue) {
  struct Case {
    const char* what;
    std::string equations, extra;
    int status;
  };
  const Case table[] = {
      {"random slope", SLOPE, CORRELATED, 2},
      {"fixed slope", "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10;\n", "", 0},
      {"level-2 covariate", "TH=B0;\nB0=G00+G01*ITEM11+U0;\n", "", 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    ModelRun run;
    run.go("tl.inp", model(c.equations, c.extra + "/TECHNICAL\nITERATIONS=3;\n"), "tl.dat",
           recoded([](int) { return 1000.0; }), 4000000);
    EXPECT_EQ(run.res.status, c.status) << run.res.out << run.listing;
    const bool refused = run.has(" *** ERROR *** THE LEVEL-1 COVARIATE (VARIABLE    11) OF THE RANDOM SLOPE U1 HAS ONE"
                                 " VALUE (1000.0) FOR EVERY CASE; A RANDOM SLOPE NEEDS A COVARIATE THAT VARIES");
    EXPECT_EQ(refused, c.status == 2) << run.listing;
    EXPECT_EQ(run.has("-2 LOG LIKELIHOOD FUNCTION"), c.status == 0) << run.listing;
    EXPECT_FALSE(run.has("NaN")) << run.listing;
  }
}

// Summed-score item fit at three codings of x (x, x + 3000, x / 1000): the
// model is the same, so the trait distribution it implies and the item fit
// are the same; the figures of the coding x against R on the same grid
// (tests/fixtures/twolevel/sumscore_fit_ref.R).
std::string itemfit_model(const std::string& equations, const std::string& sections) {
  return "/TITLE\nitem fit at a recoded covariate\n/SPECIFICATION\nDATA='tl.dat';\nVARIABLES=11;\nCASES=600;\n"
         "FORMAT=(8F1.0,F3.0,F4.0,F9.3);\nGR=ITEM10;\n/MODEL\nBINARY=ITEM1-ITEM8;\nPA=RA;\n" +
         equations + "ESTIMATION=MML;\nTRAIT=EAP;\n" + sections + "/END\n";
}

// The T:S-X^2, S-DF, P-VALUE and T:S-G^2 cells of the item fit table.
std::vector<std::string> summed_score_fit(const std::string& lst) {
  std::vector<std::string> rows;
  const auto lines = vt_test::lines_of(lst);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].find("T:S-X^2  S-DF   P-VALUE   T:S-G^2") == NONE) continue;
    for (std::size_t r = k + 1; r < lines.size() && r <= k + 8; ++r) {
      const auto t = tokens(lines[r]);
      rows.push_back(t.size() >= 4 ? t[t.size() - 4] + " " + t[t.size() - 3] + " " + t[t.size() - 2] + " " + t.back() : "");
    }
    break;
  }
  return rows;
}

TEST(TwoLevelFigures, TheCovariatesCodingDoesNotChangeTheItemFit) {
  struct Model {
    const char* name;
    std::string equations, sections;
  };
  const Model models[] = {
      {"random intercept", "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10;\n", ""},
      {"correlated random slope", "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10+U1;\n", "/VARIANCES\nU0,U1=*;\n"},
  };
  const std::function<double(int)> codings[] = {[](int x) { return double(x); }, [](int x) { return x + 3000.0; },
                                                [](int x) { return x / 1000.0; }};
  for (const Model& md : models) {
    SCOPED_TRACE(md.name);
    std::vector<std::vector<std::string>> fit;
    for (const auto& f : codings) {
      ModelRun run;
      run.go("tl.inp", itemfit_model(md.equations, md.sections), "tl.dat", recoded(f, "%9.3f"), 4000000);
      ASSERT_EQ(run.res.status, 0) << run.res.out;
      fit.push_back(summed_score_fit(run.listing));
      ASSERT_EQ(fit.back().size(), 8u) << run.listing;
    }
    for (std::size_t c = 1; c < fit.size(); ++c)
      for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(fit[c][j], fit[0][j]) << "coding " << c << " item " << j + 1;
    if (md.name != models[0].name) continue;
    // R on the same grid from the saved estimates (5 decimals).
    const double sx2[8] = {7.3262, 4.3252, 9.8017, 2.6062, 5.9747, 9.2565, 5.1937, 9.1007};
    const double sg2[8] = {6.9322, 4.4197, 9.7130, 2.4838, 6.9174, 8.6687, 5.5351, 9.1503};
    for (std::size_t j = 0; j < 8; ++j) {
      const auto cells = tokens(fit[0][j]);
      ASSERT_EQ(cells.size(), 4u) << fit[0][j];
      EXPECT_NEAR(std::stod(cells[0]), sx2[j], 0.006) << "item " << j + 1;
      EXPECT_EQ(cells[1], "6") << "item " << j + 1;
      EXPECT_NEAR(std::stod(cells[3]), sg2[j], 0.006) << "item " << j + 1;
    }
  }
}

// An uncorrelated random slope (the correlation fixed at 0, so x is used as
// coded) and a random intercept beside a fixed slope, at x, x * 1000 and
// x / 1000, on every optimiser that runs two-level models: each reaches R's
// maximum (twolevel_d_cases.R: the same -2 log L at every coding), with G10
// divided by the factor, U1 by its square and the standard errors alike, U0
// and its error as at x. The slope's variance has its bound on the trait's
// scale, so x * 1000 does not hold it on a bound of 0.0001, and the Hessian of
// the standard errors is taken on that scale, so x / 1000 has them all.
// One run a case (a model, an optimiser and a coding), each case a test of
// its own, so that the twelve runs spread over the test jobs.
struct CodingModel {
  const char* name;
  std::string equations;
  double m2ll, g10, g10se, u0, u0se, u1, u1se;  // R; u1 NAN: no random slope
  std::vector<int> opts;
};
struct CodingCase {
  const CodingModel* model;
  int opt;
  double c;  // x is coded c * x
  const char* fmt;
  const char* name;
};

const CodingModel CODING_MODELS[] = {
    {"uncorrelated_random_slope", "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10+U1;\n", R_SLOPE_M2LL, R_SLOPE_G10,
     R_SLOPE_G10SE, R_SLOPE_U0, R_SLOPE_U0SE, R_SLOPE_U1, R_SLOPE_U1SE, {1, 3, 7}},
    {"random_intercept_fixed_slope", "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10;\n", R_INT_M2LL, R_INT_G10,
     R_INT_G10SE, R_INT_U0, R_INT_U0SE, NAN, NAN, {1}},
};

std::vector<CodingCase> coding_cases() {
  struct Coding {
    double c;
    const char* fmt;
    const char* name;
  };
  const Coding codings[] = {{1.0, "%9.0f", "x"}, {1000.0, "%9.0f", "x_times_1000"}, {1.0e-3, "%9.3f", "x_over_1000"}};
  std::vector<CodingCase> cases;
  for (const CodingModel& md : CODING_MODELS)
    for (const int opt : md.opts)
      for (const Coding& cd : codings) cases.push_back({&md, opt, cd.c, cd.fmt, cd.name});
  return cases;
}

class CovariateCodingEstimates : public testing::TestWithParam<CodingCase> {};

TEST_P(CovariateCodingEstimates, AreRsAtEveryCoding) {
  const CodingCase& cd = GetParam();
  const CodingModel& md = *cd.model;
  // Within 1% of R's figure (R's and the program's numerical Hessians agree
  // to 0.1% where the exponent form shows five figures) plus half a unit of
  // the last digit of a cell printed with three decimals (0.0005).
  auto near = [&](const std::string& cell, double scale, double want, const char* what) {
    const double got = num(cell) * scale, unit = exponent_form(cell) ? 0.0 : 0.0005 * scale;
    EXPECT_NEAR(got, want, 0.01 * std::fabs(want) + unit) << what << ": " << cell;
  };
  ModelRun run;
  run.go("tl.inp", model(md.equations, "/TECHNICAL\nSE=YES;\nOPT=" + std::to_string(cd.opt) + ";\n"), "tl.dat",
         recoded([&](int x) { return cd.c * x; }, cd.fmt), 4000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_TRUE(run.has("ESTIMATION CONVERGED AT")) << run.listing;
  EXPECT_NEAR(vt_e2e::printed_m2ll(run.listing), md.m2ll, 0.002);
  EXPECT_FALSE(run.has("BOUND")) << run.listing;
  EXPECT_FALSE(run.has("STANDARD ERRORS COULD NOT BE COMPUTED")) << run.listing;
  const Cells g = cells(run.listing, "    L2:    B1"), u0 = cells(run.listing, "           U0");
  ASSERT_EQ(g.est.size(), 1u) << run.listing;
  ASSERT_EQ(g.se.size(), 1u) << run.listing;
  ASSERT_EQ(u0.est.size(), 1u) << run.listing;
  ASSERT_EQ(u0.se.size(), 1u) << run.listing;
  near(g.est[0], cd.c, md.g10, "G10");
  near(g.se[0], cd.c, md.g10se, "s.e. of G10");
  near(u0.est[0], 1.0, md.u0, "U0");
  near(u0.se[0], 1.0, md.u0se, "s.e. of U0");
  if (std::isnan(md.u1)) return;
  const Cells u1 = cells(run.listing, "           U1");
  ASSERT_EQ(u1.est.size(), 2u) << run.listing;
  ASSERT_EQ(u1.se.size(), 2u) << run.listing;
  near(u1.est[1], cd.c * cd.c, md.u1, "U1");
  near(u1.se[1], cd.c * cd.c, md.u1se, "s.e. of U1");
}

INSTANTIATE_TEST_SUITE_P(TwoLevelFigures, CovariateCodingEstimates, testing::ValuesIn(coding_cases()),
                         [](const testing::TestParamInfo<CodingCase>& info) {
                           return std::string(info.param.model->name) + "_OPT" + std::to_string(info.param.opt) +
                                  "_" + info.param.name;
                         });

}  // namespace
