// Trait-side derivatives against central differences for every item type,
// closed forms, the slope table and the raw scores of the patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/irf.h"
#include "model/likelihood.h"
#include "scoring/theta_irf.h"
#include "scoring_fixture.h"

using namespace vt;
using namespace scoring_test;

namespace {

// Five items, one of each type, on two dimensions; every probability well
// above the 0.001 floor at the test points.
Model five_types() {
  Model m({13, 2, 3, 4, 5}, {2, 4, 3, 4, 3}, 2);
  m.free(1, 1, 0.2);                     // c
  m.free(1, m.b(2), 0.3);
  m.free(1, m.a(1), 0.9);
  m.free(1, m.a(2), 0.6);
  const double gpc[] = {-0.5, 0.2, 1.0};
  for (int h = 2; h <= 4; ++h) m.free(2, m.b(h), gpc[h - 2]);
  m.free(2, m.a(1), 0.8);
  m.free(2, m.a(2), 0.5);
  m.free(3, m.s(2), 0.3);                // rating-scale location
  m.free(3, m.b(2), -0.4);
  m.free(3, m.b(3), 0.6);
  const double grm[] = {-1.0, 0.2, 1.3};
  for (int h = 2; h <= 4; ++h) m.free(4, m.b(h), grm[h - 2]);
  m.free(4, m.a(1), 1.1);
  m.free(4, m.a(2), 0.4);
  m.free(5, m.s(2), 0.7);
  m.free(5, m.s(3), 1.4);
  m.free(5, m.b(2), 0.2);
  m.free(5, m.b(3), -0.3);
  m.finish();
  return m;
}

TEST(ThetaIrf, DerivativesMatchCentralDifferences) {
  Model m = five_types();
  colmat<double> AL;
  getalphaab(m.md, AL, m.x.data());
  const double h = 1e-5;
  for (const std::vector<double>& th0 : {std::vector<double>{0.3, -0.4}, {-1.2, 0.9}}) {
    for (int j = 1; j <= 5; ++j) {
      const int K = m.md.item_ncat(j);
      double gsum = 0.0, hsum = 0.0;
      for (int r = 0; r < K; ++r) {
        const double g = pgradab_t(m.md, j, m.x.data(), r, th0.data());
        const double hh = phessab_t(m.md, j, m.x.data(), r, th0.data());
        gsum += g;
        hsum += hh;
        for (int d = 1; d <= 2; ++d) {
          std::vector<double> up = th0, dn = th0;
          up[d - 1] += h;
          dn[d - 1] -= h;
          const double fdP = (pfuncaq(m.md, j, m.x.data(), r, up.data()) - pfuncaq(m.md, j, m.x.data(), r, dn.data())) / (2 * h);
          const double fdG = (pgradab_t(m.md, j, m.x.data(), r, up.data()) - pgradab_t(m.md, j, m.x.data(), r, dn.data())) / (2 * h);
          EXPECT_NEAR(fdP, AL(j, d) * g, 1e-8) << "item " << j << " r " << r << " d " << d;
          EXPECT_NEAR(fdG, AL(j, d) * hh, 1e-8) << "item " << j << " r " << r << " d " << d;
        }
      }
      EXPECT_NEAR(gsum, 0.0, 1e-14) << j;
      EXPECT_NEAR(hsum, 0.0, 1e-14) << j;
    }
  }
}

TEST(ThetaIrf, ClosedFormsAndNodeValues) {
  // Binary, c = 0, t - b = 0: P'(1) = 1/4, P'(0) = -1/4, no curvature.
  Model m({12, 4}, {2, 2});
  m.free(1, m.b(2), 0.7);
  m.free(1, m.a(1), 1.0);
  m.free(2, m.b(2), 0.4);
  m.free(2, m.a(1), 1.5);
  m.finish();
  const double th = 0.7;
  EXPECT_DOUBLE_EQ(pgradab_t(m.md, 1, m.x.data(), 1, &th), 0.25);
  EXPECT_DOUBLE_EQ(pgradab_t(m.md, 1, m.x.data(), 0, &th), -0.25);
  EXPECT_DOUBLE_EQ(phessab_t(m.md, 1, m.x.data(), 1, &th), 0.0);
  EXPECT_DOUBLE_EQ(phessab_t(m.md, 1, m.x.data(), 0, &th), 0.0);
  // Graded with two categories: +-e/(1+e)^2, e = exp(t - b_2), opposite curvatures.
  const double t = 1.5 * th, e = std::exp(t - 0.4);
  EXPECT_NEAR(pgradab_t(m.md, 2, m.x.data(), 0, &th), -e / ((1 + e) * (1 + e)), 1e-15);
  EXPECT_NEAR(pgradab_t(m.md, 2, m.x.data(), 1, &th), e / ((1 + e) * (1 + e)), 1e-15);
  EXPECT_NEAR(phessab_t(m.md, 2, m.x.data(), 0, &th), -phessab_t(m.md, 2, m.x.data(), 1, &th), 1e-15);
  EXPECT_NEAR(phessab_t(m.md, 2, m.x.data(), 0, &th), e * (e - 1) / std::pow(1 + e, 3), 1e-15);

  // pfuncaq at node values is pfunc at the node indices, exactly.
  Model m2 = five_types();
  for (int j = 1; j <= 5; ++j)
    for (int r = 0; r < m2.md.item_ncat(j); ++r) {
      const int iq[2] = {3, 17};
      const double tv[2] = {m2.md.xq(3), m2.md.xq(17)};
      EXPECT_EQ(pfuncaq(m2.md, j, m2.x.data(), r, tv), pfunc(m2.md, j, m2.x.data(), r, iq));
    }
}

TEST(ThetaIrf, SlopeTableAndSlotValues) {
  Model m({2, 2, 3, 5, 12}, {3, 3, 3, 3, 2}, 2, 2);
  m.code(1, m.a(1)) = -1;  // fixed at 1
  m.code(1, m.a(2)) = 0;   // fixed at 0
  m.code(2, m.a(1)) = -2;  // fixed-value table entry 1
  m.md.fixed[0] = 0.65;
  m.free(2, m.a(2), 1.3);
  m.free(5, m.a(1), 0.8, 2);  // group 2's row of item 5
  m.code(3, m.a(1)) = 0;  // rating-scale and nominal: slope slots unused
  m.finish();
  colmat<double> AL;
  getalphaab(m.md, AL, m.x.data());
  ASSERT_EQ(AL.rows, 10);
  EXPECT_EQ(AL(1, 1), 1.0);
  EXPECT_EQ(AL(1, 2), 0.0);
  EXPECT_EQ(AL(2, 1), 0.65);
  EXPECT_EQ(AL(2, 2), 1.3);
  for (int j : {3, 4, 8, 9})
    for (int d = 1; d <= 2; ++d) EXPECT_EQ(AL(j, d), 1.0) << j;
  EXPECT_EQ(AL(10, 1), 0.8);
  EXPECT_EQ(AL(5, 1), 0.0);

  // alpha reads a caller's own vector without the parameter map (code 1 is
  // item 2's second slope).
  // The pattern matrix as alpha takes it: 600 rows, column-major by slot.
  m.md.map1[0] = 2;
  std::vector<int32_t> ipat(static_cast<std::size_t>(MAXROW) * MAXSLT, 0);
  for (int j = 1; j <= MAXROW; ++j)
    for (int sl = 1; sl <= MAXSLT; ++sl)
      ipat[static_cast<std::size_t>(sl - 1) * MAXROW + (j - 1)] = m.md.code(j, sl);
  const double own[3] = {9.0, 2.5, 4.0};
  EXPECT_EQ(alpha(own, m.md.fixed.data(), ipat.data(), 2, m.a(1)), 0.65);
  EXPECT_EQ(alpha(own, m.md.fixed.data(), ipat.data(), 2, m.a(2)), 9.0);
  EXPECT_EQ(alpha(own, m.md.fixed.data(), ipat.data(), 1, m.a(1)), 1.0);
  EXPECT_EQ(alpha(own, m.md.fixed.data(), ipat.data(), 1, m.a(2)), 0.0);
}

TEST(ThetaIrf, PatternScores) {
  // Two groups: three 2PL items and one 4-category partial-credit item; group 2
  // has its own intercepts.
  Model m({12, 12, 12, 2}, {2, 2, 2, 4}, 1, 2);
  const double a[] = {1.2, 0.8, 1.5, 0.9}, b1[] = {-0.5, 0.3, 1.0}, b2[] = {0.4, -0.2, 0.0};
  const double gb[] = {-0.6, 0.1, 1.2};
  for (int g = 1; g <= 2; ++g) {
    for (int i = 1; i <= 3; ++i) {
      m.free(i, m.b(2), g == 1 ? b1[i - 1] : b2[i - 1], g);
      m.free(i, m.a(1), a[i - 1], g);
    }
    for (int h = 2; h <= 4; ++h) m.free(4, m.b(h), gb[h - 2] + 0.3 * (g - 1), g);
    m.free(4, m.a(1), a[3], g);
  }
  m.finish();
  m.npatg(1, 1);
  m.npatg(2, 2);
  const iymat& IY = m.patterns({{1, 1, 1, 4, 5}, {1, 999, 0, 3, 2}, {0, 1, 1, 999, 1}}).IY;
  colmat<double> TH;
  TH.resize(3, 3);
  TH(1, 1) = 0.4;
  TH(2, 1) = -0.7;
  TH(3, 1) = 1.1;
  std::vector<double> OBS, EXP;
  pscores(m.md, IY, m.x.data(), TH, OBS, EXP);

  auto gpc_mean = [&](double th, int g) {
    double z[4] = {0.0}, S = 0.0, E = 0.0;
    for (int h = 2; h <= 4; ++h) z[h - 1] = (h - 1) * a[3] * th - (gb[h - 2] + 0.3 * (g - 1));
    for (int h = 0; h < 4; ++h) S += std::exp(z[h]);
    for (int h = 1; h < 4; ++h) E += h * std::exp(z[h]) / S;
    return E;
  };
  auto p2pl = [&](int i, double th, int g) {
    return logistic(a[i - 1] * th - (g == 1 ? b1[i - 1] : b2[i - 1]));
  };
  // All binary responses 1 and the top category: observed 3 + 3.
  EXPECT_EQ(OBS[0], 6.0);
  EXPECT_NEAR(EXP[0], p2pl(1, 0.4, 1) + p2pl(2, 0.4, 1) + p2pl(3, 0.4, 1) + gpc_mean(0.4, 1), 1e-12);
  // Group 2, item 2 missing: neither score counts it.
  EXPECT_EQ(OBS[1], 1.0 + 0.0 + 2.0);
  EXPECT_NEAR(EXP[1], p2pl(1, -0.7, 2) + p2pl(3, -0.7, 2) + gpc_mean(-0.7, 2), 1e-12);
  EXPECT_EQ(OBS[2], 2.0);
  EXPECT_NEAR(EXP[2], p2pl(1, 1.1, 2) + p2pl(2, 1.1, 2) + p2pl(3, 1.1, 2), 1e-12);
}

TEST(ThetaIrf, AllCorrectPatternScoresNI) {
  Model m({12, 12, 12, 12, 12}, {2, 2, 2, 2, 2});
  for (int i = 1; i <= 5; ++i) {
    m.free(i, m.b(2), -1.0 + 0.5 * i);
    m.free(i, m.a(1), 1.0);
  }
  m.finish();
  const iymat& IY = m.patterns({{1, 1, 1, 1, 1, 3}}).IY;
  colmat<double> TH;
  TH.resize(1, 3);
  TH(1, 1) = 0.25;
  std::vector<double> OBS, EXP;
  pscores(m.md, IY, m.x.data(), TH, OBS, EXP);
  EXPECT_EQ(OBS[0], 5.0);
  double e = 0.0;
  for (int i = 1; i <= 5; ++i) e += logistic(0.25 - (-1.0 + 0.5 * i));
  EXPECT_NEAR(EXP[0], e, 1e-12);
}

// The expected score of a pattern where some categories lie far below the
// likelihood's floor of 0.001: the model's own probabilities, against R
// (tests/fixtures/expected_score_ref.R, which prints the floored sum too: it
// differs from these in the third or fourth decimal).
TEST(ThetaIrf, ExpectedScoreFromUnflooredProbabilities) {
  struct Case {
    const char* name;
    double theta, exact;
  };
  // Rating scale: 8 items of 5 categories, one set of thresholds.
  {
    Model m(std::vector<int>(8, 3), std::vector<int>(8, 5));
    const double b[] = {-1.0, -1.3, -0.9, 0.2};
    for (int i = 1; i <= 8; ++i) {
      m.free(i, m.s(2), -1.5 + 0.4 * (i - 1));
      for (int h = 2; h <= 5; ++h) m.free(i, m.b(h), b[h - 2]);
    }
    m.finish();
    const iymat& IY = m.patterns({{1, 2, 1, 1, 3, 1, 1, 2, 1}}).IY;
    colmat<double> TH;
    TH.resize(1, 3);
    TH(1, 1) = -2.574;
    std::vector<double> OBS, EXP;
    pscores(m.md, IY, m.x.data(), TH, OBS, EXP);
    EXPECT_EQ(OBS[0], 4.0);
    EXPECT_NEAR(EXP[0], 2.597829428678, 1e-10);
  }
  // 2PL (five items) and graded (three items of 4 categories), each at trait
  // values where the far categories are below the floor.
  Model bin({12, 12, 12, 12, 12}, {2, 2, 2, 2, 2});
  const double a[] = {1.5, 1.2, 2.0, 0.8, 1.7}, bb[] = {2.0, 3.0, 1.0, 2.5, 0.5};
  for (int i = 1; i <= 5; ++i) {
    bin.free(i, bin.b(2), bb[i - 1]);
    bin.free(i, bin.a(1), a[i - 1]);
  }
  bin.finish();
  Model gr({4, 4, 4}, {4, 4, 4});
  const double ga[] = {1.8, 1.1, 2.4};
  const double gb[3][3] = {{-0.5, 0.8, 2.0}, {0.0, 1.0, 1.5}, {-1.5, -0.2, 0.9}};
  for (int i = 1; i <= 3; ++i) {
    gr.free(i, gr.a(1), ga[i - 1]);
    for (int h = 2; h <= 4; ++h) gr.free(i, gr.b(h), gb[i - 1][h - 2]);
  }
  gr.finish();
  const Case cases[] = {{"2pl", -3.1, 0.013180650163}, {"graded", -3.4, 0.043778787808},
                        {"graded_top", 4.2, 8.916415020903}};
  for (const Case& c : cases) {
    Model& m = c.name[0] == '2' ? bin : gr;
    const iymat& IY = c.name[0] == '2' ? m.patterns({{0, 0, 0, 0, 0, 1}}).IY : m.patterns({{1, 1, 1, 1}}).IY;
    colmat<double> TH;
    TH.resize(1, 3);
    TH(1, 1) = c.theta;
    std::vector<double> OBS, EXP;
    pscores(m.md, IY, m.x.data(), TH, OBS, EXP);
    EXPECT_NEAR(EXP[0], c.exact, 1e-10) << c.name;
  }
}

}  // namespace
