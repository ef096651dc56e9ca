// Whole runs with the local-dependence code of TECHNICAL: the X^2, G^2, phi
// and log-odds-ratio tables and the Q3 matrix are recomputed here from the
// printed estimates: the model's pair tables by a direct sum over the 15
// nodes, Q3 as the Pearson correlation of the persons' residuals at their
// posterior means.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using vt_test::lines_of;

constexpr int NI = 6, N = 400;

using namespace vt_e2e;

// A run on simulated 2PL responses with the given LD code.
struct LdRunOut {
  std::vector<std::string> rows = simulate(TRUE6, N, 29);
  std::string listing, out;
  explicit LdRunOut(const std::string& ld) {
    ModelRun run;
    run.go("m.inp",
           "/TITLE\nlocal dependence\n/SPECIFICATION\nDATA='s.dat';\nVARIABLES=6;\nCASES=400;\nFORMAT=(6F1.0);\n"
           "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/TECHNICAL\nLD=" + ld + ";\n/END\n",
           "s.dat", joined(rows));
    EXPECT_EQ(run.res.status, 0) << run.res.out;
    out = run.res.out;
    listing = run.listing;
  }
  TwoPl estimates() const {
    TwoPl m;
    bool in = false;
    for (const auto& line : lines_of(listing)) {
      const auto t = tokens(line);
      if (line.find("ITEM  NAMES     TYPE       B_1") != std::string::npos) in = true;
      else if (in && t.size() >= 5 && all_digits(t[0])) {
        m.B.push_back(std::stod(t[3]));
        m.a.push_back(std::stod(t[4]));
      } else if (in && !m.B.empty()) in = false;
    }
    return m;
  }
  // Values of the rows that carry `tag` (" X^2 ", "     Phi", ...) in order,
  // after the label and the tag; the hyphens end each row.
  std::vector<std::vector<double>> rows_of(const std::string& tag) const {
    std::vector<std::vector<double>> v;
    for (const auto& line : lines_of(listing)) {
      const auto k = line.find(tag);
      if (k == std::string::npos) continue;
      std::vector<double> r;
      for (const auto& w : tokens(line.substr(k + tag.size())))
        if (w != "--") r.push_back(std::stod(w));
      v.push_back(r);
    }
    return v;
  }
};

TEST(LdRun, TablesAndQ3AgainstRecomputation) {
  const LdRunOut run("Q3");
  EXPECT_EQ(run.out.find("Local dependence indices: not"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Q3 residual correlations: not"), std::string::npos) << run.out;
  const TwoPl m = run.estimates();
  ASSERT_EQ(m.B.size(), std::size_t(NI)) << run.listing;
  const Grid G;

  // Pair tables: a the response to the later item i, b to item j.
  const auto x2 = run.rows_of(" X^2 "), g2 = run.rows_of(" G^2 ");
  const auto phi = run.rows_of("     Phi"), tau = run.rows_of("     Tau");
  ASSERT_EQ(x2.size(), std::size_t(NI)) << run.listing;
  ASSERT_EQ(phi.size(), std::size_t(NI)) << run.listing;
  for (int i = 1; i < NI; ++i)
    for (int j = 0; j < i; ++j) {
      SCOPED_TRACE("pair " + std::to_string(i + 1) + "," + std::to_string(j + 1));
      double O[2][2] = {{0, 0}, {0, 0}}, E[2][2] = {{0, 0}, {0, 0}};
      for (const auto& r : run.rows) O[r[static_cast<std::size_t>(i)] - '0'][r[static_cast<std::size_t>(j)] - '0'] += 1;
      for (std::size_t k = 0; k < G.x.size(); ++k) {
        const double pi = m.p(i, G.x[k]), pj = m.p(j, G.x[k]);
        E[1][1] += N * G.w[k] * pi * pj;
        E[1][0] += N * G.w[k] * pi * (1 - pj);
        E[0][1] += N * G.w[k] * (1 - pi) * pj;
        E[0][0] += N * G.w[k] * (1 - pi) * (1 - pj);
      }
      double X2 = 0, G2 = 0;
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          X2 += (O[a][b] - E[a][b]) * (O[a][b] - E[a][b]) / E[a][b];
          if (O[a][b] > 0) G2 += 2 * O[a][b] * std::log(O[a][b] / E[a][b]);
        }
      const std::size_t I = static_cast<std::size_t>(i), J = static_cast<std::size_t>(j);
      EXPECT_NEAR(x2[I][J], X2, 0.006 + 0.01 * X2);
      EXPECT_NEAR(g2[I][J], G2, 0.006 + 0.01 * G2);
      // Phi with the observed margins as proportions; the standard error of
      // phi from its large-sample variance over N.
      auto phic = [](double T[2][2]) {
        return (T[1][1] * T[0][0] - T[1][0] * T[0][1]) /
               std::sqrt((T[0][0] + T[0][1]) * (T[1][0] + T[1][1]) * (T[0][0] + T[1][0]) * (T[0][1] + T[1][1]));
      };
      const double po = phic(O), pe = phic(E);
      const double p0 = (O[0][0] + O[0][1]) / N, q0 = (O[0][0] + O[1][0]) / N, p1 = 1 - p0, q1 = 1 - q0;
      const double V = 1 - po * po + (po + po * po * po / 2) * (p0 - p1) * (q0 - q1) / std::sqrt(p0 * p1 * q0 * q1) -
                       0.75 * po * po * ((p0 - p1) * (p0 - p1) / (p0 * p1) + (q0 - q1) * (q0 - q1) / (q0 * q1));
      const double zphi = (po - pe) / std::sqrt(V / N);
      EXPECT_NEAR(phi[I][J], zphi, 0.004 + 0.01 * std::fabs(zphi));
      const double zl = (std::log(O[1][1] * O[0][0] / (O[1][0] * O[0][1])) - std::log(E[1][1] * E[0][0] / (E[1][0] * E[0][1]))) /
                        std::sqrt(1 / O[1][1] + 1 / O[1][0] + 1 / O[0][1] + 1 / O[0][0]);
      EXPECT_NEAR(tau[I][J], zl, 0.004 + 0.01 * std::fabs(zl));
    }

  // Q3: residuals at the posterior means.
  std::vector<std::vector<double>> res(NI);
  for (const auto& r : run.rows) {
    double S = 0, T = 0;
    for (std::size_t k = 0; k < G.x.size(); ++k) {
      double l = G.w[k];
      for (int j = 0; j < NI; ++j) l *= r[static_cast<std::size_t>(j)] == '1' ? m.p(j, G.x[k]) : 1 - m.p(j, G.x[k]);
      S += l;
      T += l * G.x[k];
    }
    for (int j = 0; j < NI; ++j) res[static_cast<std::size_t>(j)].push_back((r[static_cast<std::size_t>(j)] - '0') - m.p(j, T / S));
  }
  std::vector<std::vector<double>> q3;
  bool in = false;
  for (const auto& line : lines_of(run.listing)) {
    if (line == "  Yen's Q3 CORRELATIONS") in = true;
    else if (in && tokens(line).size() >= 2) {
      const auto t = tokens(line);
      if (!std::isdigit(static_cast<unsigned char>(t[1][0])) && t[1][0] != '-') continue;  // column heading
      if (t[0].rfind("ITEM", 0) != 0) break;
      std::vector<double> v;
      for (std::size_t k = 1; k < t.size(); ++k) v.push_back(std::stod(t[k]));
      q3.push_back(v);
    }
  }
  ASSERT_EQ(q3.size(), std::size_t(NI)) << run.listing;
  for (int i = 0; i < NI; ++i)
    for (int j = 0; j <= i; ++j) {
      const auto& u = res[static_cast<std::size_t>(i)];
      const auto& v = res[static_cast<std::size_t>(j)];
      double mu = 0, mv = 0;
      for (int p = 0; p < N; ++p) {
        mu += u[static_cast<std::size_t>(p)] / N;
        mv += v[static_cast<std::size_t>(p)] / N;
      }
      double suu = 0, svv = 0, suv = 0;
      for (int p = 0; p < N; ++p) {
        const double du = u[static_cast<std::size_t>(p)] - mu, dv = v[static_cast<std::size_t>(p)] - mv;
        suu += du * du;
        svv += dv * dv;
        suv += du * dv;
      }
      EXPECT_NEAR(q3[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], suv / std::sqrt(suu * svv) + 1.0 / (N - 3), 0.0051)
          << i + 1 << "," << j + 1;
    }
}

TEST(LdRun, ChiSquareCodePrintsNoPhiTables) {
  const LdRunOut run("CHI");
  EXPECT_NE(run.listing.find("  LOCAL DEPENDENCY INDEX"), std::string::npos) << run.listing;
  EXPECT_EQ(run.rows_of(" X^2 ").size(), std::size_t(NI));
  EXPECT_TRUE(run.rows_of("     Phi").empty());
  EXPECT_NE(run.listing.find("  Yen's Q3 CORRELATIONS"), std::string::npos);
  const LdRunOut phi("PHI");
  EXPECT_TRUE(phi.rows_of(" X^2 ").empty());
  EXPECT_EQ(phi.rows_of("     Phi").size(), std::size_t(NI));
}

}  // namespace

namespace {

// An item whose responses are all the same has no phi or tau with any item: the
// table keeps the NaN and a note under it names that item and the cause; no
// other item is named there (the recoding's note names its empty category). Its Q3 residuals are finite (the response function never
// reaches 1), so the Q3 table has numbers and no note.
TEST(LdRun, ConstantItemIsNamedUnderTheTables) {
  std::vector<std::string> rows = simulate(TRUE6, N, 29);
  for (auto& r : rows) r[3] = '1';  // ITEM4 always answered 1
  ModelRun run;
  run.go("m.inp",
         "/TITLE\nconstant item\n/SPECIFICATION\nDATA='s.dat';\nVARIABLES=6;\nCASES=400;\nFORMAT=(6F1.0);\n"
         "/MODEL\nBINARY=ALL;\nPA=2P;\nESTIMATION=MML;\n/TECHNICAL\nLD=PHI;\n/END\n",
         "s.dat", joined(rows));
  EXPECT_EQ(run.res.status, 0) << run.res.out;
  ASSERT_NE(run.at("NaN"), NONE) << run.listing;
  const std::string cause = " WITH OTHER ITEMS: ITS ANSWERED RESPONSES ARE ALL THE SAME (OR NONE IS ANSWERED).";
  EXPECT_NE(run.at(" *** NOTE *** ITEM4: NOT A NUMBER (NaN) IN THE LOCAL DEPENDENCY INDEX" + cause), NONE);
  EXPECT_EQ(run.at("IN THE Q3 CORRELATIONS"), NONE);
  std::size_t notes = 0;
  for (const auto& line : lines_of(run.listing))
    notes += line.rfind(" *** NOTE *** ITEM", 0) == 0 && line.find("NaN") != std::string::npos;
  EXPECT_EQ(notes, 1u) << run.listing;
  // The recoding names the item's empty category as well.
  EXPECT_NE(run.at(" *** NOTE *** ITEM   4 ITEM4      HAS NO RESPONSE IN CATEGORY 0 OF ITS CATEGORIES 0 TO 1."), NONE);
}

}  // namespace
