// Mean-square person and item fit on a small hand example: binary closed forms,
// a partial-credit item from its category probabilities, a missing response and
// an item whose slope is fixed at 0; and on data simulated from the 2PL and the
// graded model against the same statistics computed in R.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "scoring/msfit.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

TEST(MsFit, HandExample) {
  // Items: 2PL (a 1, b 0), 2PL (a 2, b 1), partial credit with 3 categories
  // (a 0.8, b_2 -0.2, b_3 0.5), and a 2PL (b 0.3) whose slope is fixed at 0.
  Model m({12, 12, 2, 12}, {2, 2, 3, 2});
  m.free(1, m.b(2), 0.0);
  m.free(1, m.a(1), 1.0);
  m.free(2, m.b(2), 1.0);
  m.free(2, m.a(1), 2.0);
  m.free(3, m.b(2), -0.2);
  m.free(3, m.b(3), 0.5);
  m.free(3, m.a(1), 0.8);
  m.free(4, m.b(2), 0.3);
  m.code(4, m.a(1)) = 0;
  m.finish();
  colmat<double> est;
  est.resize(3, 3);
  const double th[3] = {0.0, 1.0, 0.5};
  for (int p = 1; p <= 3; ++p) est(p, 1) = th[p - 1];
  // Persons: responses as stored (partial credit 1..3) and pattern numbers.
  Cases cs({{1, 0, 3, 1, 1}, {0, 999, 1, 0, 2}, {1, 1, 2, 1, 3}, {1, 0, 3, 0, 1}});
  std::vector<double> pin, pout, A, B, qB, qA;
  msfit(m.md, m.opt, est, pin, pout, A, B, cs.view(), m.x.data(), qB, qA);

  // Expected response, variance and fourth moment of each counted item.
  auto moments = [&](int i, double t, double& E, double& V, double& M4) {
    std::vector<double> P;
    if (i != 3) {
      const double a = i == 1 ? 1.0 : i == 2 ? 2.0 : 0.0, b = i == 1 ? 0.0 : i == 2 ? 1.0 : 0.3;
      const double p = logistic(a * t - b);
      E = p;
      V = p * (1 - p);
      M4 = V * (1 - 3 * V);  // binary closed form
      return;
    }
    const double z[3] = {0.0, 0.8 * t + 0.2, 1.6 * t - 0.5};
    const double S = std::exp(z[0]) + std::exp(z[1]) + std::exp(z[2]);
    for (double zz : z) P.push_back(std::exp(zz) / S);
    E = P[1] + 2 * P[2];
    V = M4 = 0.0;
    for (int r = 0; r < 3; ++r) {
      V += (r - E) * (r - E) * P[r];
      M4 += std::pow(r - E, 4) * P[r];
    }
  };
  const int resp[4][4] = {{1, 0, 2, 1}, {0, -1, 0, 0}, {1, 1, 1, 1}, {1, 0, 2, 0}};
  const int pat[4] = {1, 2, 3, 1};
  double sB[4] = {}, sR[4] = {}, sW[4] = {}, qb[4] = {}, qa[4] = {}, s2[4] = {};
  int n[4] = {};
  for (int c = 0; c < 4; ++c) {
    double r2 = 0, r2w = 0, w = 0;
    int k = 0;
    for (int i = 0; i < 4; ++i) {
      if (resp[c][i] < 0) continue;
      double E, V, M4;
      moments(i + 1, th[pat[c] - 1], E, V, M4);
      // The weight is the variance of the item score, whatever the slope.
      const double R2 = (resp[c][i] - E) * (resp[c][i] - E), W = V;
      r2 += R2;
      r2w += R2 / W;
      w += W;
      ++k;
      sB[i] += R2 / W;
      sR[i] += R2;
      sW[i] += W;
      qb[i] += M4 / (V * V);
      qa[i] += M4 - V * V;
      s2[i] += V * V;
      ++n[i];
    }
    EXPECT_NEAR(pin[c], r2 / w, 1e-12) << c;
    EXPECT_NEAR(pout[c], r2w / k, 1e-12) << c;
  }
  EXPECT_EQ(n[1], 3);  // the missing response is not counted
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(B[i], sB[i] / n[i], 1e-12) << i;
    EXPECT_NEAR(A[i], sR[i] / sW[i], 1e-12) << i;
    EXPECT_NEAR(qB[i], std::sqrt(qb[i] / (n[i] * n[i]) - 1.0 / n[i]), 1e-12) << i;
    EXPECT_NEAR(qA[i], std::sqrt(qa[i] / s2[i]), 1e-12) << i;
  }
  // The zero-slope item has a model variance like any other (its probability
  // does not depend on the trait), so it counts: persons 1 and 4 share a
  // pattern but answer it differently, and their statistics differ.
  EXPECT_EQ(n[3], 4);
  EXPECT_NE(pin[0], pin[3]);
}

TEST(MsFit, SingleItemPersonStatisticsAreItsStandardisedResidual) {
  Model m({12}, {2});
  m.free(1, m.b(2), 0.4);
  m.free(1, m.a(1), 1.3);
  m.finish();
  colmat<double> est;
  est.resize(2, 3);
  est(1, 1) = -0.6;
  est(2, 1) = 1.2;
  Cases cs({{1, 1}, {0, 2}, {1, 2}});
  std::vector<double> pin, pout, A, B, qB, qA;
  msfit(m.md, m.opt, est, pin, pout, A, B, cs.view(), m.x.data(), qB, qA);
  const double y[3] = {1, 0, 1}, t[3] = {-0.6, 1.2, 1.2};
  for (int c = 0; c < 3; ++c) {
    const double p = logistic(1.3 * t[c] - 0.4);
    const double z2 = (y[c] - p) * (y[c] - p) / (p * (1 - p));
    EXPECT_NEAR(pout[c], z2, 1e-12);
    EXPECT_NEAR(pin[c], z2, 1e-12);
  }
}

// 2000 persons drawn at known traits from three 2PL items (slopes 0.6, 1.2,
// 2.0) and two graded items of 4 categories (slopes 0.7, 2.0): at the traits
// the item mean squares are those of tests/fixtures/meansquare_ref.R, which
// wrote the persons to meansquare_persons.dat, and all of them are about 1,
// whatever the slope (a weight a^2 V would give about 1 / a^2: 2.8 to 0.25).
TEST(MsFit, SimulatedDataAgainstR) {
  Model m({12, 12, 12, 4, 4}, {2, 2, 2, 4, 4});
  const double a[5] = {0.6, 1.2, 2.0, 0.7, 2.0};
  const std::vector<std::vector<double>> b = {{-0.3}, {0.2}, {0.4}, {-1.2, 0.1, 1.0}, {-0.8, 0.3, 1.1}};
  for (int i = 1; i <= 5; ++i) {
    for (std::size_t h = 0; h < b[static_cast<std::size_t>(i - 1)].size(); ++h)
      m.free(i, m.b(static_cast<int>(h) + 2), b[static_cast<std::size_t>(i - 1)][h]);
    m.free(i, m.a(1), a[i - 1]);
  }
  m.finish();
  std::vector<std::vector<int32_t>> rows;
  std::vector<double> theta;
  std::istringstream in(vt_test::slurp(vt_test::source_path("tests/fixtures/meansquare_persons.dat")));
  std::vector<int32_t> y(5);
  for (double t; in >> y[0] >> y[1] >> y[2] >> y[3] >> y[4] >> t;) {
    theta.push_back(t);
    rows.push_back(y);
    rows.back().push_back(static_cast<int32_t>(theta.size()));  // each person its own pattern
  }
  ASSERT_EQ(rows.size(), 2000u);
  colmat<double> est;
  est.resize(static_cast<int>(theta.size()), 3);
  for (int p = 1; p <= est.rows; ++p) est(p, 1) = theta[static_cast<std::size_t>(p - 1)];
  Cases cs(rows);
  std::vector<double> pin, pout, A, B, qB, qA;
  msfit(m.md, m.opt, est, pin, pout, A, B, cs.view(), m.x.data(), qB, qA);

  const double outfit[5] = {0.969785196015, 1.02016598309, 1.04731677895, 0.991949287251, 0.981717738216};
  const double infit[5] = {0.972440106986, 1.02327269806, 1.06646871928, 0.991489653381, 1.01773049713};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    EXPECT_NEAR(B[static_cast<std::size_t>(i)], outfit[i], 1e-9);
    EXPECT_NEAR(A[static_cast<std::size_t>(i)], infit[i], 1e-9);
    EXPECT_NEAR(B[static_cast<std::size_t>(i)], 1.0, 0.1);
    EXPECT_NEAR(A[static_cast<std::size_t>(i)], 1.0, 0.1);
  }
  const double person[4][2] = {{0.557617482105, 0.793284875012},
                               {2.11590755705, 1.40905663696},
                               {0.93511258498, 1.34073929775},
                               {0.579953738763, 1.48553132021}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(pin[static_cast<std::size_t>(c)], person[c][0], 1e-9) << c + 1;
    EXPECT_NEAR(pout[static_cast<std::size_t>(c)], person[c][1], 1e-9) << c + 1;
  }
  double mi = 0, mo = 0;
  for (std::size_t c = 0; c < pin.size(); ++c) {
    mi += pin[c] / static_cast<double>(pin.size());
    mo += pout[c] / static_cast<double>(pout.size());
  }
  EXPECT_NEAR(mi, 1.001059, 1e-6);
  EXPECT_NEAR(mo, 1.002187, 1e-6);
}

}  // namespace

namespace {

// The item mean squares that an F12.3 field cannot show (too large: asterisks)
// or that are not numbers are named by their items in a note under the rows.
TEST(MsFit, ItemMeanSquaresTheFieldsCannotShowAreNamed) {
  std::string labels;
  for (const char* l : {"ONE", "TWO", "THREE", "FOUR"}) labels += std::string(l) + std::string(32 - std::strlen(l), ' ');
  const std::vector<int32_t> ivar = {1, 2, 3, 4};
  const struct {
    std::vector<double> A, B;
    const char* named;  // nullptr: no note
  } cases[] = {
      {{1.0, 0.9, 1.1, 1.2}, {1.0, 0.8, 1.3, 0.7}, nullptr},
      {{1.0, 2e8, 1.1, 1.2}, {1.0, 0.8, 1.3, std::nan("")}, "TWO, FOUR"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    const vt::LineWriter out = [&](std::string_view l) { lines.emplace_back(l); };
    vt::msfit_listing(out, 4, ivar.data(), labels.data(), 0, c.A, c.B, std::vector<double>(4, 1.0),
                      std::vector<double>(4, 1.0));
    std::size_t notes = 0;
    for (const auto& l : lines) notes += l.rfind(" *** NOTE ***", 0) == 0;
    EXPECT_EQ(notes, c.named ? 1u : 0u);
    if (c.named) {
      const std::string want = std::string(" *** NOTE *** THE MEAN SQUARES OF ") + c.named +
                               " ARE TOO LARGE FOR THEIR FIELDS (EXPONENT FORM)";
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
  }
}

}  // namespace
