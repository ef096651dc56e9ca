// Person scores on the paths where the trait's scale is not the grid's own:
//  - a Ramsay-curve density: the EAP score is the posterior mean over the grid
//    the estimation used, with the estimated density as the prior, on the
//    scale the items are printed on, and the density curve file is on that
//    scale too (R reference: tests/fixtures/ramsay_eap/ramsay_eap_ref.R);
//  - a two-level model whose covariate is coded x, x + 10 and x + 3000 (the
//    same model): the ML and MAP scores move by G10 times the shift, with the
//    same s.e.s, reliabilities and person fit, and all-right and all-wrong
//    cases stand at the end of their own range, G10 x + or - 4 s.d.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace vt_e2e;

struct RefCase {
  int c;
  double eap, se;
};

TEST(ScorePathsRun, RamsayEapIsThePosteriorMeanOnTheEstimationGrid) {
  struct Data {
    const char* file;
    int nvar, n;
    double mean, sd;  // the density's moments on the nodes (R)
    std::vector<RefCase> ref;
  };
  const Data sets[] = {
      {"skew.dat", 6, 2000, 1.7523, 1.5162,
       {{12, -3.05252, 0.47822}, {236, 1.07649, 0.10450}, {1799, -2.81043, 0.78405}, {313, 0.98697, 0.20978},
        {200, 0.99886, 0.19505}, {1, -0.43482, 0.41285}, {1429, -0.89859, 0.45771}, {2000, 0.43376, 0.38248}}},
      {"humps.dat", 8, 1500, 0.0037, 2.2175,
       {{492, -1.49078, 0.12664}, {711, 1.51107, 0.09464}, {1208, 1.49608, 0.11364}, {1, -1.30689, 0.25750},
        {429, -1.16598, 0.31704}, {1072, 0.31322, 0.34498}, {1500, -0.92917, 0.36042}}},
  };
  for (const Data& d : sets) {
    SCOPED_TRACE(d.file);
    const std::string nv = std::to_string(d.nvar);
    const std::string model = "/TITLE\nRamsay curve EAP\n/SPECIFICATION\nDATA='r.dat';\nVARIABLES=" + nv +
                              ";\nCASES=" + std::to_string(d.n) + ";\nFORMAT=(" + nv +
                              "F1.0);\n/MODEL\nGRADED=ALL;\nBS=3;\nKN=3;\nESTIMATION=MML;\nTRAIT=EAP;\nPV=YES;\n"
                              "/TECHNICAL\nITERATIONS=1000;\n/END\n";
    ModelRun run;
    run.go("r.inp", model, "r.dat", vt_test::slurp(vt_test::source_path(std::string("tests/fixtures/ramsay_eap/") + d.file)),
           100000000);
    ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
    const auto sc = score_file(run);
    ASSERT_EQ(sc.size(), std::size_t(d.n));
    for (const RefCase& r : d.ref) {
      EXPECT_NEAR(sc[std::size_t(r.c - 1)][2], r.eap, 0.002) << "case " << r.c;
      EXPECT_NEAR(sc[std::size_t(r.c - 1)][3], r.se, 0.002) << "case " << r.c;
    }
    // The posterior means average the prior's mean, 0 on the printed scale.
    double m = 0.0;
    for (const auto& row : sc) m += row[2] / d.n;
    EXPECT_NEAR(m, 0.0, 0.002);
    // The density curve file maps X_AXIS to X_NORM with the items' scale.
    const auto dat = vt_test::lines_of(vt_test::slurp(run.dir.file("rRC303.DAT")));
    ASSERT_EQ(dat.size(), 1001u);
    for (std::size_t i : {1u, 400u, 1000u}) {
      const auto t = tokens(dat[i]);
      EXPECT_NEAR(std::stod(t[2]), (std::stod(t[0]) - d.mean) / d.sd, 2e-3) << dat[i];
    }
  }
}

// The data: tests/fixtures/twolevel_scores/shifted.dat (shifted_sim.R), with x
// written in 12 columns after adding the shift.
std::string shifted_data(double shift) {
  std::string out;
  for (const auto& l : vt_test::lines_of(vt_test::slurp(vt_test::source_path("tests/fixtures/twolevel_scores/shifted.dat")))) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%12.3f", std::stod(l.substr(11)) + shift);
    out += l.substr(0, 11) + buf + "\n";
  }
  return out;
}

// The person table's rows: EXP. SCORES, S.E., RELIABILITY, P. INFIT, P. OUTFIT.
std::vector<std::vector<double>> person_rows(const std::string& listing) {
  std::vector<std::vector<double>> rows;
  const auto from = listing.find("SUBJECT   TRIED");
  if (from == NONE) return rows;
  for (const auto& l : vt_test::lines_of(listing.substr(from))) {
    const auto t = tokens(l);
    if (t.size() != 10 || !all_digits(t[0])) {
      if (!rows.empty()) break;
      continue;
    }
    rows.push_back({std::stod(t[4]), std::stod(t[6]), std::stod(t[7]), std::stod(t[8]), std::stod(t[9])});
  }
  return rows;
}

// The saved two-level values after the line "     1     2     1": G00 G10 D1, G00, G10, U0.
std::vector<double> saved_twolevel(const std::string& saved) {
  std::vector<double> v;
  bool in = false;
  for (const auto& l : vt_test::lines_of(saved)) {
    if (l == "     1     2     1") {
      in = true;
      continue;
    }
    if (!in) continue;
    const auto t = tokens(l);
    if (t.size() == 3 && all_digits(t[0])) break;
    for (const auto& w : t) v.push_back(std::stod(w));
  }
  return v;
}

TEST(ScorePathsRun, TwoLevelScoresMoveWithTheCovariateCoding) {
  for (const char* method : {"ML", "MAP"}) {
    SCOPED_TRACE(method);
    std::vector<std::vector<double>> base, base_rows;
    double g10 = NAN, u0 = NAN;
    for (double shift : {0.0, 10.0, 3000.0}) {
      SCOPED_TRACE("x + " + std::to_string(shift));
      const std::string model = std::string("/TITLE\nrecoded covariate\n/SPECIFICATION\nDATA='tl.dat';\nVARIABLES=10;\n") +
                                "CASES=606;\nFORMAT=(8F1.0,F3.0,F12.3);\nCLUSTER=ITEM9;\n/MODEL\nBINARY=ITEM1-ITEM8;\n"
                                "PA=RA;\nTH=B0+B1*ITEM10;\nB0=G00+U0;\nB1=G10;\nESTIMATION=MML;\nTRAIT=" + method +
                                ";\nPV=YES;\nTO=YES;\n/SAVE\nFILE='run.par';\nCONTENT=PA;\nTYPE=TEXT;\n/END\n";
      ModelRun run;
      run.go("tl.inp", model, "tl.dat", shifted_data(shift), 4000000);
      ASSERT_EQ(run.res.status, 0) << run.res.out << run.listing;
      const auto sc = score_file(run);
      const auto rows = person_rows(run.listing);
      ASSERT_EQ(sc.size(), 606u);
      ASSERT_EQ(rows.size(), 606u);
      if (shift == 0.0) {
        const auto tl = saved_twolevel(vt_test::slurp(run.dir.file("run.par")));
        ASSERT_EQ(tl.size(), 6u) << vt_test::slurp(run.dir.file("run.par"));
        g10 = tl[4];
        u0 = tl[5];
        base = sc;
        base_rows = rows;
        if (std::string(method) == "ML") {
          // All right and all wrong at the case's own bound: G10 x +- 4 sqrt(1 + U0).
          const auto data = vt_test::lines_of(shifted_data(0.0));
          int ends = 0;
          for (std::size_t c = 0; c < sc.size(); ++c) {
            const std::string y = data[c].substr(0, 8);
            if (y != "00000000" && y != "11111111") continue;
            const double bound = g10 * std::stod(data[c].substr(11)) + (y[0] == '1' ? 4 : -4) * std::sqrt(1.0 + u0);
            EXPECT_NEAR(sc[c][2], bound, 2e-4) << "case " << c + 1;
            ++ends;
          }
          EXPECT_GT(ends, 20);
        }
        continue;
      }
      double worst = 0.0;
      for (std::size_t c = 0; c < sc.size(); ++c) {
        worst = std::max(worst, std::fabs(sc[c][2] - (base[c][2] + g10 * shift)));
        EXPECT_NEAR(sc[c][2], base[c][2] + g10 * shift, 1e-4 + 5e-6 * shift) << "case " << c + 1;
        EXPECT_NEAR(sc[c][3], base[c][3], 1e-4) << "case " << c + 1;  // s.e.
        EXPECT_NEAR(sc[c][4], base[c][4], 1e-4) << "case " << c + 1;  // reliability
        for (int k : {0, 3, 4})  // expected score, person infit and outfit
          EXPECT_NEAR(rows[c][std::size_t(k)], base_rows[c][std::size_t(k)], 0.0015) << "case " << c + 1 << " column " << k;
      }
      // The moves agree with one another far more closely than G10's printed digits.
      double lo = 1e300, hi = -1e300;
      for (std::size_t c = 0; c < sc.size(); ++c) {
        lo = std::min(lo, sc[c][2] - base[c][2]);
        hi = std::max(hi, sc[c][2] - base[c][2]);
      }
      EXPECT_LT(hi - lo, 1e-4);
      std::printf("%s x + %g: moves %.6f to %.6f, G10 x shift %.6f\n", method, shift, lo, hi, g10 * shift);
    }
  }
}

}  // namespace
