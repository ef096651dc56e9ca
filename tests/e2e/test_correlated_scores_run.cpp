// Whole runs of the two-dimension example (items 1-6 on F1, 7-12 on F2, the
// factor correlation estimated) with EAP and MAP person scores. The person rows
// are checked against scores worked out here from the printed item parameters
// and correlation: EAP by a plain sum over the 15 x 15 grid with the bivariate
// normal kernel as prior, MAP by Newton steps on the log posterior under that
// normal density.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/test_support.h"

namespace {

using namespace vt_e2e;
using vt_test::lines_of;

struct Printed {
  std::vector<double> B, a1, a2;
  double rho = 0.0;
  // P(y = 1) at (t1, t2): the listing's logit a theta + B.
  double p(std::size_t j, double t1, double t2) const { return 1.0 / (1.0 + std::exp(-(a1[j] * t1 + a2[j] * t2 + B[j]))); }
  double loglik(const std::string& y, double t1, double t2) const {
    double l = 0.0;
    for (std::size_t j = 0; j < y.size(); ++j) l += std::log(y[j] == '1' ? p(j, t1, t2) : 1.0 - p(j, t1, t2));
    return l;
  }
};

struct Run : ModelRun {
  explicit Run(const std::string& method) {
    go("m.inp",
       "/TITLE\ncorrelated scores\n/SPECIFICATION\nDATA='d.dat';\nVARIABLES=12;\nCASES=1500;\nFORMAT=(12F1.0);\n"
       "/MODEL\nBINARY=ALL;\nPA=2P;\nITEM1-ITEM6 ON F1;\nITEM7-ITEM12 ON F2;\nESTIMATION=MML;\nTR=" +
           method + ";\nTO=YES;\n/VARIANCES\nMO=FU;\n/END\n",
       "d.dat", vt_test::slurp(vt_test::source_path("examples/twodim.dat")));
  }
  Printed printed() const {
    Printed m;
    for (const auto& r : table_rows(listing)) {  // B_1, a_1, a_2, f_1, f_2
      if (m.B.size() == 12) break;
      m.B.push_back(r[0]);
      m.a1.push_back(r[1]);
      m.a2.push_back(r[2]);
    }
    const auto ls = lines_of(listing);
    for (std::size_t i = 0; i + 3 < ls.size(); ++i)
      if (ls[i] == "   FACTOR VARIANCE/COVARIANCE") {
        m.rho = std::stod(tokens(ls[i + 3])[1]);
        break;
      }
    return m;
  }
};

// Posterior means and s.d.s over the grid, prior kernel exp(-q/2) of correlation rho.
std::vector<double> eap_score(const Printed& m, const std::string& y, double rho) {
  const Grid g;
  double S = 0, T[2] = {0, 0}, Q[2] = {0, 0};
  for (double t1 : g.x)
    for (double t2 : g.x) {
      const double q = (t1 * t1 - 2 * rho * t1 * t2 + t2 * t2) / (1 - rho * rho);
      const double w = std::exp(-q / 2 + m.loglik(y, t1, t2));
      S += w;
      T[0] += w * t1;
      T[1] += w * t2;
      Q[0] += w * t1 * t1;
      Q[1] += w * t2 * t2;
    }
  std::vector<double> out{T[0] / S, T[1] / S};
  for (int d = 0; d < 2; ++d) out.push_back(std::sqrt(Q[d] / S - out[d] * out[d]));
  return out;
}

// Posterior mode by Newton steps, with the s.e.s from the inverse curvature.
std::vector<double> map_score(const Printed& m, const std::string& y, double rho) {
  const double r = 1 / (1 - rho * rho), R[2][2] = {{r, -rho * r}, {-rho * r, r}};  // inverse correlation
  double t[2] = {0, 0}, H[2][2] = {};
  for (int it = 0; it < 50; ++it) {
    double G[2] = {-(R[0][0] * t[0] + R[0][1] * t[1]), -(R[1][0] * t[0] + R[1][1] * t[1])};
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) H[a][b] = R[a][b];
    for (std::size_t j = 0; j < y.size(); ++j) {
      const double p = m.p(j, t[0], t[1]), a[2] = {m.a1[j], m.a2[j]};
      for (int u = 0; u < 2; ++u) {
        G[u] += a[u] * ((y[j] == '1') - p);
        for (int v = 0; v < 2; ++v) H[u][v] += a[u] * a[v] * p * (1 - p);
      }
    }
    const double det = H[0][0] * H[1][1] - H[0][1] * H[1][0];
    t[0] += (H[1][1] * G[0] - H[0][1] * G[1]) / det;
    t[1] += (H[0][0] * G[1] - H[1][0] * G[0]) / det;
  }
  const double det = H[0][0] * H[1][1] - H[0][1] * H[1][0];
  return {t[0], t[1], std::sqrt(H[1][1] / det), std::sqrt(H[0][0] / det)};
}

void check(const std::string& method) {
  const Run run(method);
  ASSERT_EQ(run.res.status, 0) << run.res.out;
  const Printed m = run.printed();
  ASSERT_EQ(m.B.size(), 12u) << run.listing;
  ASSERT_GT(m.rho, 0.3) << run.listing;  // the example's dimensions correlate
  const auto rows = person_rows(run.listing, std::string(54, ' ') + method, 12);
  ASSERT_EQ(rows.size(), 1500u) << run.listing;
  const auto data = lines_of(vt_test::slurp(vt_test::source_path("examples/twodim.dat")));
  const bool is_map = method == "MAP";
  double moved = 0;
  for (std::size_t c = 0; c < rows.size(); c += 25) {
    const std::string y = data[c].substr(0, 12);
    SCOPED_TRACE("person " + std::to_string(c + 1) + " responses " + y);
    const auto want = is_map ? map_score(m, y, m.rho) : eap_score(m, y, m.rho);
    const auto indep = is_map ? map_score(m, y, 0.0) : eap_score(m, y, 0.0);
    // The parameters are printed to 3 decimals; the scores follow them to a
    // few thousandths.
    for (int d = 0; d < 2; ++d) {
      EXPECT_NEAR(rows[c][5 + 2 * d], want[d], 0.004) << "trait " << d + 1;
      EXPECT_NEAR(rows[c][6 + 2 * d], want[2 + d], 0.004) << "trait " << d + 1;
      moved = std::max(moved, std::fabs(want[d] - indep[d]));
    }
  }
  EXPECT_GT(moved, 0.1);  // the correlation matters to these scores
}

TEST(CorrelatedScoresRun, EapUsesTheEstimatedCorrelation) { check("EAP"); }

TEST(CorrelatedScoresRun, MapUsesTheEstimatedCorrelation) { check("MAP"); }

}  // namespace
