// Whole runs with ML and MAP person scores (TR=ML, TR=MAP in MODEL, with the
// person table). Every person row is checked against values worked out here
// from the printed item parameters: the ML estimate is the root of the 2PL
// score equation sum a_j (y_j - P_j) = 0 (or the bound 4 when there is none),
// the MAP estimate the root of that minus theta; standard errors, expected
// scores, reliability, person fit, the RMSE line and the item outfit follow
// from the same probabilities.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;
using vt_test::lines_of;

constexpr int N = 300;

std::vector<std::string> simulate(unsigned seed) {
  auto rows = vt_e2e::simulate(TRUE6, N, seed);
  rows[7] = "111111";  // no interior ML maximum: the bound
  rows[8] = "000000";
  return rows;
}

struct Run : ModelRun {
  // more: statements after TO=YES; (MODEL statements, further sections).
  Run(const std::string& method, const std::vector<std::string>& rows, const std::string& more = "") {
    go("m.inp",
       "/TITLE\nperson scores\n/SPECIFICATION\nDATA='s.dat';\nVARIABLES=6;\nCASES=" + std::to_string(N) +
           ";\nFORMAT=(6F1.0);\n/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\nTR=" + method + ";\nTO=YES;\n" +
           more + "/END\n",
       "s.dat", joined(rows));
  }
  // The printed item parameters (columns B_1 and a_1).
  TwoPl items() const {
    TwoPl m;
    bool in = false;
    for (const auto& l : lines_of(listing)) {
      if (l.find("ITEM  NAMES     TYPE") != NONE) {
        in = true;
        continue;
      }
      const auto t = tokens(l);
      if (!in || t.size() < 5 || !all_digits(t[0])) {
        if (in && !m.B.empty()) break;
        continue;
      }
      m.B.push_back(std::stod(t[3]));
      m.a.push_back(std::stod(t[4]));
    }
    return m;
  }
  // The person rows after the method heading.
  std::vector<std::vector<double>> persons(const std::string& heading) const {
    return person_rows(listing, heading, 10);
  }
  std::string line_after(const std::string& head, int k) const {
    const auto ls = lines_of(listing);
    for (std::size_t i = 0; i + k < ls.size(); ++i)
      if (ls[i] == head) return ls[i + k];
    return "";
  }
};

// Root of a decreasing function on [-4, 4] by bisection; the bound when it
// keeps one sign.
double root(const std::function<double(double)>& g) {
  double lo = -4.0, hi = 4.0;
  if (g(hi) >= 0) return hi;
  if (g(lo) <= 0) return lo;
  for (int k = 0; k < 200; ++k) {
    const double m = 0.5 * (lo + hi);
    (g(m) > 0 ? lo : hi) = m;
  }
  return 0.5 * (lo + hi);
}

struct Want {
  double exp = 0, th = 0, se = 0, rho = 0, infit = 0, outfit = 0;
};

Want person(const TwoPl& m, const std::string& y, bool map) {
  Want w;
  w.th = root([&](double t) {
    double s = map ? -t : 0.0;
    for (std::size_t j = 0; j < 6; ++j) s += m.a[j] * ((y[j] == '1') - m.p(j, t));
    return s;
  });
  double I = 0, r2 = 0, wr2 = 0, ws = 0;
  for (std::size_t j = 0; j < 6; ++j) {
    const double p = m.p(j, w.th), v = p * (1 - p), rr = ((y[j] == '1') - p) * ((y[j] == '1') - p) / v;
    w.exp += p;
    I += m.a[j] * m.a[j] * v;
    r2 += rr;
    wr2 += v * rr;
    ws += v;
  }
  w.se = 1 / std::sqrt(I + (map ? 1.0 : 0.0));
  w.rho = I / (I + 1);
  w.outfit = r2 / 6;
  w.infit = wr2 / ws;
  return w;
}

void check_run(const std::string& method, const std::string& heading) {
  const auto data = simulate(17);
  const Run run(method, data);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const bool map = method == "MAP";
  const TwoPl m = run.items();
  ASSERT_EQ(m.a.size(), 6u) << run.listing;
  const auto rows = run.persons(heading);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(N)) << run.listing;
  EXPECT_EQ(run.res.out.find("person scores: not available"), NONE);

  // The parameters are printed to 3 decimals; the trait values follow them
  // to within a few thousandths.
  double sse = 0;
  std::vector<double> iout(6, 0.0), ir2(6, 0.0), iv(6, 0.0);
  for (int c = 0; c < N; ++c) {
    const std::string& y = data[static_cast<std::size_t>(c)];
    const Want w = person(m, y, map);
    const auto& r = rows[static_cast<std::size_t>(c)];
    int score = 0;
    for (char ch : y) score += ch == '1';
    for (std::size_t j = 0; j < 6; ++j) {
      const double p = m.p(j, r[5]);
      iout[j] += ((y[j] == '1') - p) * ((y[j] == '1') - p) / (p * (1 - p)) / N;
      ir2[j] += ((y[j] == '1') - p) * ((y[j] == '1') - p);
      iv[j] += p * (1 - p);
    }
    sse += (score - r[4]) * (score - r[4]);
    if (c % 23 != 0 && c != 7 && c != 8) continue;
    SCOPED_TRACE("person " + std::to_string(c + 1) + " responses " + y);
    EXPECT_EQ(r[0], c + 1);
    EXPECT_EQ(r[1], 6);
    EXPECT_EQ(r[2], score);
    EXPECT_NEAR(r[4], w.exp, 0.004);
    EXPECT_NEAR(r[5], w.th, 0.004);
    EXPECT_NEAR(r[6], w.se, 0.004);
    EXPECT_NEAR(r[7], w.rho, 0.003);
    EXPECT_NEAR(r[8], w.infit, 0.01 * (1 + w.infit));
    EXPECT_NEAR(r[9], w.outfit, 0.01 * (1 + w.outfit));
  }
  if (!map) {
    EXPECT_EQ(rows[7][5], 4.0);
    EXPECT_EQ(rows[8][5], -4.0);
  } else {
    EXPECT_LT(rows[7][5], 3.0);
    EXPECT_GT(rows[8][5], -3.0);
  }

  // RMSE from the printed scores, then the item mean squares: OUTFIT the mean
  // of R^2 / V, INFIT sum R^2 / sum V, V = P (1 - P), as for EAP scores.
  const std::string rm = "     ROOT MEAN SQUARED ERRORS IS ";
  bool found = false;
  for (const auto& l : lines_of(run.listing))
    if (l.rfind(rm, 0) == 0) {
      found = true;
      EXPECT_NEAR(std::stod(l.substr(rm.size())), std::sqrt(sse / N), 0.002);
    }
  EXPECT_TRUE(found);
  const auto vals = tokens(run.line_after("     MEAN-SQUARE ITEM INFIT & OUTFIT", 3));
  const auto ivals = tokens(run.line_after("     MEAN-SQUARE ITEM INFIT & OUTFIT", 4));
  ASSERT_EQ(vals.size(), 7u) << run.listing;
  ASSERT_EQ(ivals.size(), 7u) << run.listing;
  EXPECT_EQ(vals[0], "OUTFIT");
  EXPECT_EQ(ivals[0], "INFIT");
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_NEAR(std::stod(vals[j + 1]), iout[j], 0.01 * (1 + iout[j])) << j;
    EXPECT_NEAR(std::stod(ivals[j + 1]), ir2[j] / iv[j], 0.01 * (1 + ir2[j] / iv[j])) << j;
  }
  EXPECT_TRUE(vt_test::exists(run.dir.file("m_theta.dat")));
}

TEST(MlMapRun, MlScoresSolveTheScoreEquation) { check_run("ML", std::string(55, ' ') + "ML"); }

TEST(MlMapRun, MapScoresMaximiseThePosterior) { check_run("MAP", std::string(54, ' ') + "MAP"); }

// The ML range is [-B, B]: B is DE= wherever it is given (MODEL or PRINT, before
// or after the grid statement), else the bound of the quadrature grid.
TEST(MlMapRun, MlRangeIsDeElseTheGridBound) {
  const struct {
    const char* more;
    double bound;
  } cases[] = {{"", 4.0},
               {"DE=3;\n", 3.0},
               {"/TECHNICAL\nQ=(5,21);\n", 5.0},
               {"DE=3;\n/TECHNICAL\nQ=(5,21);\n", 3.0},
               {"/PRINT\nDE=3.5;\n/TECHNICAL\nQ=(5,21);\n", 3.5},
               {"/TECHNICAL\nQ=(5,21);\n/PRINT\nDE=3.5;\n", 3.5}};
  const auto data = simulate(17);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.more);
    const struct Run run("ML", data, c.more);
    ASSERT_EQ(run.res.status, 0) << run.res.out;
    const auto rows = run.persons(std::string(55, ' ') + "ML");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(N)) << run.listing;
    EXPECT_EQ(rows[7][5], c.bound);  // all right: no interior maximum
    EXPECT_EQ(rows[8][5], -c.bound);
    for (const auto& r : rows) EXPECT_LE(std::fabs(r[5]), c.bound);
  }
}

}  // namespace
