// Standard errors of a two-level 2PL model whose level-1 covariate, with a
// random slope correlated with the random intercept, is recoded: x, x + 50,
// x + 500, 10 x, 1e-10 x and 1e-12 x are one model, so the listing's standard
// errors of each coding are those of the coding x carried by the delta method
// through the whole covariance (each item intercept with its slope and G10,
// which the trait origin carries with G00 fixed at 0; U0 and the correlation
// with U1).
// The data are the first 20 clusters of tests/fixtures/twolevel/slope.dat
// with Q=(4,7); the figures are R's (tests/fixtures/twolevel/twopl_slope_ref.R:
// the same likelihood maximised in the coding x, its numerical Hessian's
// inverse carried by the exact Jacobian of each recoding).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "numeric/matrix.h"
#include "support/test_support.h"

namespace {

using vt_e2e::ModelRun;
using vt_e2e::NONE;
using vt_e2e::tokens;

constexpr int NI = 8;

// The first 300 cases of slope.dat with x recoded as c x + s in a ninth field
// (F20.0, twelve significant digits: 1e-12 x is written as it is), variable 11.
std::string recoded(double c, double s) {
  std::string out;
  const auto lines = vt_test::lines_of(vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel/slope.dat")));
  for (std::size_t k = 0; k < 300; ++k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%20.12g", c * std::stoi(lines[k].substr(8, 3)) + s);
    out += lines[k] + buf + "\n";
  }
  return out;
}

std::string model(int opt, bool save) {
  return "/TITLE\nrecoded covariate, 2PL\n/SPECIFICATION\nDATA='tl.dat';\nVARIABLES=11;\nCASES=300;\n"
         "FORMAT=(8F1.0,F3.0,F4.0,F20.0);\nGR=ITEM10;\n/MODEL\nGR=ITEM1-ITEM8;\nBINARY=ITEM1-ITEM8;\nPA=2P;\n"
         "TH=B0+B1*ITEM11;\nB0=G00+U0;\nB1=G10+U1;\nESTIMATION=MML;\n/VARIANCES\nU0,U1=*;\n" +
         std::string(save ? "/SAVE\nFILE='tl.par';\nCONTENT=HE;\nTYPE=TEXT;\n" : "") +
         "/TECHNICAL\nSE=YES;\nDIGITS=5;\nQ=(4,7);\nOPT=" + std::to_string(opt) + ";\n/END\n";
}

double num(const std::string& cell) { return std::strtod(cell.c_str(), nullptr); }

// The listing's figures in R's order: B_1..B_8, a_1..a_8, G10, U0, the
// correlation, U1; their standard errors alike.
struct Figures {
  std::vector<double> v, se;
};
Figures figures(const std::string& lst) {
  Figures f;
  std::vector<double> B, a, Bse, ase;
  const auto lines = vt_test::lines_of(lst);
  double g = NAN, gse = NAN, u0 = NAN, u0se = NAN, r = NAN, rse = NAN, u1 = NAN, u1se = NAN;
  bool ml = false;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    const std::string& l = lines[k];
    const auto next = tokens(lines[k + 1]);
    const bool se = !next.empty() && next[0] == "s.e.";
    if (l == "   MULTILEVEL MODEL ESTIMATIONS") ml = true;
    const auto t = tokens(l);
    // An item row: its number, label, "2PL" and B_1, a_1, f_1 (B_1 of x + 500
    // fills its field: "2PL-285.64038").
    const auto type = l.find("2PL");
    const auto cols = type == NONE ? std::vector<std::string>{} : tokens(l.substr(type + 3));
    if (!ml && B.size() < NI && cols.size() == 3 && se && next.size() == 3) {
      B.push_back(num(cols[0]));
      a.push_back(num(cols[1]));
      Bse.push_back(num(next[1]));
      ase.push_back(num(next[2]));
    }
    if (!ml || !se) continue;
    if (l.rfind("    L2:    B1", 0) == 0 && t.size() == 3) g = num(t[2]), gse = num(next[1]);
    if (l.rfind("           U0", 0) == 0 && t.size() == 2) u0 = num(t[1]), u0se = num(next[1]);
    if (l.rfind("           U1", 0) == 0 && t.size() == 3 && next.size() == 3)
      r = num(t[1]), rse = num(next[1]), u1 = num(t[2]), u1se = num(next[2]);
  }
  f.v = B;
  f.v.insert(f.v.end(), a.begin(), a.end());
  f.v.insert(f.v.end(), {g, u0, r, u1});
  f.se = Bse;
  f.se.insert(f.se.end(), ase.begin(), ase.end());
  f.se.insert(f.se.end(), {gse, u0se, rse, u1se});
  return f;
}

const char* const NAMES[] = {"B_1", "B_2", "B_3", "B_4", "B_5", "B_6", "B_7", "B_8", "a_1", "a_2",
                             "a_3", "a_4", "a_5", "a_6", "a_7", "a_8", "G10", "U0",  "r",   "U1"};

struct Coding {
  const char* what;
  double c, s;
  int opt;
  std::vector<double> v, se;  // R's
};

void PrintTo(const Coding& c, std::ostream* os) { *os << c.what << " on OPT=" << c.opt; }

class RecodedSlope : public ::testing::TestWithParam<Coding> {};

TEST_P(RecodedSlope, StandardErrorsOfTheCodingXCarried) {
  const Coding& c = GetParam();
  // The Hessian the saved parameter file holds (x + 50 on OPT=1 only: one
  // run more would add nothing).
  const bool save = c.s == 50 && c.opt == 1;
  ModelRun run;
  run.go("tl.inp", model(c.opt, save), "tl.dat", recoded(c.c, c.s), 4000000);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  EXPECT_TRUE(run.has("ESTIMATION CONVERGED AT")) << run.listing;
  const Figures f = figures(run.listing);
  ASSERT_EQ(f.v.size(), 20u) << run.listing;
  // Printed with five decimals: half a unit of the last one adds to 0.5%.
  for (std::size_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(NAMES[i]);
    EXPECT_NEAR(f.v[i], c.v[i], 0.002 * std::fabs(c.v[i]) + 1e-4) << run.listing;
    EXPECT_NEAR(f.se[i], c.se[i], 0.005 * c.se[i] + 0.6e-5) << run.listing;
  }
  if (!save) return;
  // The saved Hessian is that of the printed values: its inverse gives R's
  // standard errors too (within 1%: it is written with seven digits, and at
  // x + 50 the largest and smallest standard errors are 1e6 apart).
  const auto par = vt_test::lines_of(vt_test::slurp(run.dir.file("tl.par")));
  std::size_t at = 0;
  while (at < par.size() && tokens(par[at]) != std::vector<std::string>{"2", "20", "20"}) ++at;
  ASSERT_LT(at + 20, par.size());
  std::vector<double> H(400);
  for (int i = 0; i < 20; ++i) {
    const auto row = tokens(par[at + 1 + static_cast<std::size_t>(i)]);
    ASSERT_EQ(row.size(), 20u);
    for (int j = 0; j < 20; ++j) H[static_cast<std::size_t>(j) * 20 + i] = num(row[static_cast<std::size_t>(j)]);
  }
  int ier = 0, piv[20];
  vt::invsqm(H.data(), 20, 0.0, ier, piv, -1, {});
  ASSERT_EQ(ier, 0);
  for (std::size_t i = 0; i < 20; ++i)
    EXPECT_NEAR(std::sqrt(H[i * 20 + i]), c.se[i], 0.01 * c.se[i]) << NAMES[i];
}

// R's estimates and standard errors (twopl_slope_ref.R 41 3 20 7: the coding x
// and its covariance carried to each recoding).
const std::vector<double> A{0.84191, 1.00210, 0.69576, 0.90015, 1.17002, 0.80829, 0.85594, 0.69224};
const std::vector<double> ASE{0.17340, 0.19821, 0.15630, 0.18303, 0.22489, 0.16984, 0.17568, 0.15916};
// B_1..B_8, then G10, U0, r, U1 (the slopes a between them).
std::vector<double> with_slopes(std::vector<double> b, const std::vector<double>& a, std::vector<double> tail) {
  b.insert(b.end(), a.begin(), a.end());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}
const std::vector<double> XB{0.72829, 0.52348, 0.40862, 0.37980, 0.14812, 0.02143, -0.20868, -0.43933};
const std::vector<double> XBSE{0.16124, 0.16787, 0.14350, 0.15670, 0.17430, 0.14697, 0.15078, 0.14280};
const Coding X{"x", 1, 0, 1, with_slopes(XB, A, {0.680333, 0.0874126, 0.207245, 0.260052}),
               with_slopes(XBSE, ASE, {0.159985, 0.0716012, 0.454475, 0.155518})};
const Coding X50{"x50", 1, 50, 1,
                 with_slopes({-27.91078, -33.56472, -23.25882, -30.24029, -39.65200, -27.47374, -29.32480, -23.98694}, A,
                             {0.680333, 647.093, -0.999935, 0.260052}),
                 with_slopes({8.34490, 9.59028, 7.07323, 8.70327, 11.16238, 7.96367, 8.54587, 7.19862}, ASE,
                             {0.159985, 387.372, 6.61082e-05, 0.155518})};
const Coding X500{"x500", 1, 500, 1,
                  with_slopes({-285.66242, -340.35845, -236.26574, -305.82105, -397.85307, -274.93032, -291.36991,
                               -235.91538},
                              A, {0.680333, 64981.8, -0.999999, 0.260052}),
                  with_slopes({83.82610, 96.24451, 70.95258, 87.27963, 111.83175, 79.73875, 85.48044, 71.91408}, ASE,
                              {0.159985, 38864.8, 6.58431e-07, 0.155518})};
const Coding X10{"x10", 10, 0, 1, with_slopes(XB, A, {0.0680333, 0.0874126, 0.207245, 0.00260052}),
                 with_slopes(XBSE, ASE, {0.0159985, 0.0716012, 0.454475, 0.00155518})};
// The coding c x of any c > 0, however small its spread (1e-12 x has an s.d.
// of 8e-13): the same model, so R's figures of the coding x recoded exactly,
// G10 / c and U1 / c^2 with their standard errors alike, the rest as they are
// (as R's 10 x above is).
Coding scaled(const char* what, double c) {
  Coding k = X;
  k.what = what;
  k.c = c;
  for (auto* v : {&k.v, &k.se}) {
    (*v)[16] /= c;
    (*v)[19] /= c * c;
  }
  return k;
}
Coding on(Coding c, int opt) {
  c.opt = opt;
  return c;
}

INSTANTIATE_TEST_SUITE_P(TwoLevelRun, RecodedSlope,
                         ::testing::Values(X, on(X, 7), X50, on(X50, 7), X500, on(X10, 7), scaled("x1em10", 1e-10),
                                           scaled("x1em12", 1e-12), on(scaled("x1em12", 1e-12), 7)),
                         [](const ::testing::TestParamInfo<Coding>& i) {
                           return std::string(i.param.what) + "_opt" + std::to_string(i.param.opt);
                         });

}  // namespace
