// Grid walks, the correlated-normal ratio, group scales and the Ramsay-curve
// density: closed forms and independent sums.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "core/units.h"
#include "model/irf.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "support/model_builder.h"

namespace {

using namespace vt;

using vt_test::blank_model;
using vt_test::grid;

TEST(QuadWalk, NumberingAndRoundTrip) {
  struct Case {
    int k, i1, i2;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{15, 1, 15}, Case{16, 2, 1},
                        Case{225, 15, 15}}) {
    int iq[2];
    qwalk(c.k, iq, 2, 15);
    EXPECT_EQ(iq[0], c.i1) << c.k;
    EXPECT_EQ(iq[1], c.i2) << c.k;
    EXPECT_EQ(iqwalk(iq, 2, 15), c.k);
  }
  // D = 3: every point maps back, and the digits give k = 1 + sum (iq(d)-1) NQ^(D-d).
  for (int k = 1; k <= 343; ++k) {
    int iq[3];
    qwalk(k, iq, 3, 7);
    for (int d = 0; d < 3; ++d) ASSERT_TRUE(iq[d] >= 1 && iq[d] <= 7);
    EXPECT_EQ(1 + (iq[0] - 1) * 49 + (iq[1] - 1) * 7 + (iq[2] - 1), k);
    EXPECT_EQ(iqwalk(iq, 3, 7), k);
  }
  // D = 1 is the identity.
  for (int k = 1; k <= 7; ++k) {
    int iq[1];
    qwalk(k, iq, 1, 7);
    EXPECT_EQ(iq[0], k);
  }
}

TEST(QuadWalk, AdaptivePoint) {
  IrtModel m = blank_model(1, 2, 2);
  grid(m, 5, 2.0);  // nodes -2 -1 0 1 2
  const int iq[2] = {2, 5};  // X = (-1, 2)
  const double mu[2] = {0.5, -0.25};
  const double Lf[4] = {2.0, 0.3, 0.0, 0.5};  // column-major lower triangle
  double th[2];
  genaqx(m, th, iq, mu, Lf);
  EXPECT_DOUBLE_EQ(th[0], 0.5 + 2.0 * -1.0);
  EXPECT_DOUBLE_EQ(th[1], -0.25 + 0.3 * -1.0 + 0.5 * 2.0);
}

TEST(QuadWalk, CorrelatedNormalRatio) {
  IrtModel m = blank_model(1, 2, 2);
  m.crcod[0] = -1;
  m.crcod[1] = 0;
  m.crcod[2] = -1;
  grid(m, 15, 4.0);
  std::vector<double> x(3, 0.0);
  irtcorr_rec corr;
  setcorr(m, x.data(), 2, corr);
  EXPECT_DOUBLE_EQ(corr.RDET, 1.0);
  for (int k = 1; k <= 225; ++k) {
    int iq[2];
    qwalk(k, iq, 2, 15);
    EXPECT_EQ(mndf(m, corr, iq), 1.0);
  }

  // rho = 0.5 on a fine grid: the weights sum to the normal mass (about 1), and each
  // weight is the bivariate normal density times the cell area.
  const double rho = 0.5, B = 6.0;
  m.crcod[1] = 1;
  x[0] = rho;
  grid(m, 81, B);
  setcorr(m, x.data(), 2, corr);
  EXPECT_DOUBLE_EQ(corr.RCORR(2), rho);
  EXPECT_NEAR(corr.RDET, 1 - rho * rho, 1e-7);  // pivots held in single precision
  const double step = 2 * B / 80;
  double sum = 0.0, maxrel = 0.0;
  for (int k = 1; k <= 81 * 81; ++k) {
    int iq[2];
    qwalk(k, iq, 2, 81);
    const double w = m.wq(iq[0]) * m.wq(iq[1]) * mndf(m, corr, iq);
    sum += w;
    const double a = m.xq(iq[0]), b = m.xq(iq[1]);
    const double dens = std::exp(-(a * a - 2 * rho * a * b + b * b) / (2 * (1 - rho * rho))) /
                        (2 * M_PI * std::sqrt(1 - rho * rho));
    if (dens > 1e-6) maxrel = std::max(maxrel, std::fabs(w / (dens * step * step) - 1));
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_LT(maxrel, 1e-6);
}

TEST(QuadWalk, GroupMeanAndSd) {
  IrtModel md = blank_model(1, 2, 1, 2);
  vt_test::fixed(md, 2) = 0.75;
  md.gmncod = {0, 2};
  md.gsdcod = {-1, -3};
  const double x[2] = {9.0, -0.4};
  double m, s;
  md.meansd(x, 1, m, s);
  EXPECT_EQ(m, 0.0);
  EXPECT_EQ(s, 1.0);
  md.meansd(x, 2, m, s);
  EXPECT_EQ(m, -0.4);
  EXPECT_EQ(s, 0.75);
}

// Ramsay curve with K coefficients at free codes 1..K.
void spline(IrtModel& m, int degree, int K) {
  m.bsord = degree;
  m.nknot = K;
  for (int i = 1; i <= K; ++i) m.knots[static_cast<std::size_t>(i - 1)] = i;
}

TEST(RamsayCurve, FlatDensityAndConstantLogSlope) {
  for (int degree : {2, 3}) {
    IrtModel m = blank_model(1, 2, 1);
    grid(m, 41, 4.0);
    spline(m, degree, 5);
    const double step = 0.2;
    std::vector<double> x(5, 0.0), dens(41);
    rcurve(m, x.data(), 41, m.XQ.data(), dens.data());
    EXPECT_EQ(dens[0], 0.0);
    EXPECT_EQ(dens[40], 0.0);
    for (int i = 1; i < 40; ++i) EXPECT_NEAR(dens[i], 1.0 / (39 * step), 1e-12);

    // Equal coefficients c: where only inner coefficients enter, the spline is c
    // (the basis sums to 1), so neighbouring values differ by the factor exp(c step).
    const double c = 0.3;
    std::fill(x.begin(), x.end(), c);
    rcurve(m, x.data(), 41, m.XQ.data(), dens.data());
    double area = 0.0;
    for (int i = 0; i < 40; ++i) area += step * (dens[i] + dens[i + 1]) / 2;
    EXPECT_NEAR(area, 1.0, 1e-12);
    for (int i = 0; i < 41; ++i) {
      const double t = m.xq(i + 1);
      if (t > -1.9 && t < 1.7) {
        EXPECT_NEAR(dens[i + 1] / dens[i], std::exp(c * step), 1e-6) << t;
      }
    }
  }
}

TEST(RamsayCurve, WrongDegreeLeavesDensity) {
  IrtModel m = blank_model(1, 2, 1);
  grid(m, 9, 4.0);
  spline(m, 1, 5);
  std::ostringstream out;
  std::istringstream in;
  console_redirect(&out, &in);
  std::vector<double> x(5, 0.0), dens(9, 7.0);
  rcurve(m, x.data(), 9, m.XQ.data(), dens.data());
  console_redirect(nullptr, nullptr);
  EXPECT_EQ(out.str(), " Error! BSP should be 2 or 3.\n");
  for (double d : dens) EXPECT_EQ(d, 7.0);
  EXPECT_FALSE(rcdegree_ok(m));
  for (const int b : {0, 2, 3}) EXPECT_TRUE(rcdegree_ok(b)) << b;
  for (const int b : {1, 4, -1}) EXPECT_FALSE(rcdegree_ok(b)) << b;
}

TEST(RamsayCurve, Standardisation) {
  const int n = 121;
  IrtModel m = blank_model(1, 2, 1);
  grid(m, n, 6.0);
  std::vector<double> dens(n), z(n), zd(n);
  auto phi = [](double t) { return std::exp(-t * t / 2) / std::sqrt(2 * M_PI); };
  // Standard normal: mean 0, s.d. 1, re-sampled values as given (tiny ones zeroed).
  for (int i = 0; i < n; ++i) dens[i] = phi(m.xq(i + 1));
  std::vector<double> orig = dens;
  double mean, sd;
  rcnorm(n, m.XQ.data(), dens.data(), mean, sd, z.data(), zd.data());
  EXPECT_NEAR(mean, 0.0, 1e-14);
  EXPECT_NEAR(sd, 1.0, 1e-7);
  for (int i = 0; i < n; ++i) {
    if (orig[i] < f32(1e-6)) {
      EXPECT_EQ(dens[i], 0.0);
    } else {
      EXPECT_NEAR(dens[i], orig[i], 1e-7);
    }
  }
  // N(0.5, 0.8^2): the standardised density is the standard normal.
  for (int i = 0; i < n; ++i) dens[i] = phi((m.xq(i + 1) - 0.5) / 0.8) / 0.8;
  rcnorm(n, m.XQ.data(), dens.data(), mean, sd, z.data(), zd.data());
  EXPECT_NEAR(mean, 0.5, 1e-10);
  EXPECT_NEAR(sd, 0.8, 1e-8);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(dens[i], phi(m.xq(i + 1)), 2e-3);
}

// Item types rescaled to the standardised scale: P(item at mean + sd z) equals
// P(rescaled item at z) for every response, and (0, 1) changes nothing.
TEST(RamsayCurve, RescaledItems) {
  const int C = 3;
  struct It {
    int type, K;
  };
  const std::vector<It> items = {{12, 2}, {13, 2}, {2, 3}, {4, 3}, {5, 3}, {14, 2}, {11, 2}};
  const int NI = static_cast<int>(items.size());
  IrtModel m = blank_model(NI, C, 1);
  auto P = [&](int j, int s) -> int32_t& { return vt_test::code(m, j, s); };
  std::vector<double> x;
  auto code = [&](double v) {
    x.push_back(v);
    return static_cast<int>(x.size());
  };
  int common = 0;  // the slope shared by the 1P items
  for (int i = 1; i <= NI; ++i) {
    const auto [type, K] = items[i - 1];
    vt_test::item(m, i, type, K);
    if (type == 13) P(i, 1) = code(0.2);
    for (int h = 2; h <= K; ++h) P(i, slot_b(h, C)) = code(-0.6 + 0.7 * h + 0.1 * i);
    if (type == 14) P(i, slot_a(1, C)) = -1;
    else if (type == 11) P(i, slot_a(1, C)) = common = code(1.1);
    else if (type != 5) P(i, slot_a(1, C)) = code(0.8 + 0.1 * i);
    if (type == 5)
      for (int h = 2; h <= K; ++h) P(i, slot_s(h, C, 1)) = code(0.4 * h);
  }
  m.npar = static_cast<int>(x.size());
  std::vector<double> y = x;
  xdrcnorm(m, y.data(), 0.0, 1.0);
  EXPECT_EQ(y, x);

  const double mean = 0.6, sd = 1.7;
  xdrcnorm(m, y.data(), mean, sd);
  for (int i = 1; i <= 5; ++i)
    for (double z : {-2.0, -0.3, 1.1}) {
      const double t = mean + sd * z;
      for (int r = 0; r < items[i - 1].K; ++r)
        EXPECT_NEAR(pfuncaq(m, i, y.data(), r, &z), pfuncaq(m, i, x.data(), r, &t), 1e-12)
            << "item " << i << " r " << r;
    }
  // The Rasch and 1P items are left as they are.
  for (const int i : {6, 7}) EXPECT_EQ(y[P(i, slot_b(2, C)) - 1], x[P(i, slot_b(2, C)) - 1]) << i;
  EXPECT_EQ(y[common - 1], x[common - 1]);
  // The inverse puts every parameter back (the Hessian of a Ramsay-curve model
  // is taken there).
  std::vector<double> back = y;
  xdrcnorm_inverse(m, back.data(), mean, sd);
  for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(back[k], x[k], 1e-13) << "parameter " << k + 1;
  // A fixed slope (a 2P item's slope fixed at 1.4) is not scaled, and its
  // thresholds move by mean times it both ways.
  {
    IrtModel mf = m;
    std::vector<double> xf = x;
    mf.fixed.assign(2, 0.0);
    mf.fixed[1] = 1.4;
    vt_test::code(mf, 1, slot_a(1, C)) = -3;
    std::vector<double> yf = xf;
    xdrcnorm(mf, yf.data(), mean, sd);
    const int cb1 = P(1, slot_b(2, C));
    EXPECT_NEAR(yf[cb1 - 1], xf[cb1 - 1] - mean * 1.4, 1e-13);
    xdrcnorm_inverse(mf, yf.data(), mean, sd);
    for (std::size_t k = 0; k < xf.size(); ++k) EXPECT_NEAR(yf[k], xf[k], 1e-13) << "parameter " << k + 1;
  }

  // Two items sharing a slope and a threshold code: each is rescaled once.
  IrtModel m2 = m;
  m2.NI = NI + 1;
  m2.type.push_back(ItemKind::none);
  m2.ncat.push_back(0);
  vt_test::item(m2, NI + 1, 12, 2);
  const int cb = P(1, slot_b(2, C)), ca = P(1, slot_a(1, C));
  vt_test::code(m2, NI + 1, slot_b(2, C)) = cb;
  vt_test::code(m2, NI + 1, slot_a(1, C)) = ca;
  y = x;
  xdrcnorm(m2, y.data(), mean, sd);
  EXPECT_DOUBLE_EQ(y[ca - 1], sd * x[ca - 1]);
  EXPECT_DOUBLE_EQ(y[cb - 1], x[cb - 1] - mean * x[ca - 1]);
}

}  // namespace

// The grid size in 64 bits, and whether the walks can number its points.
TEST(QuadWalk, GridSizeIn64BitsAndItsBound) {
  EXPECT_EQ(grid_points(15, 7), 170859375);
  EXPECT_EQ(grid_points(15, 8), 2562890625LL);
  EXPECT_EQ(grid_points(150, 5), 75937500000LL);
  EXPECT_EQ(grid_points(150, 13), INT64_MAX);  // saturates
  EXPECT_EQ(grid_points(7, 0), 1);
  EXPECT_TRUE(grid_fits(15, 7));
  EXPECT_FALSE(grid_fits(15, 8));
  EXPECT_TRUE(grid_fits(150, 4));
  EXPECT_FALSE(grid_fits(150, 5));
  // 46340^2 < 2^31 - 1 < 46341^2.
  EXPECT_TRUE(grid_fits(46340, 2));
  EXPECT_FALSE(grid_fits(46341, 2));
  IrtModel m = blank_model(1, 2, 7);
  m.NQ = 15;
  EXPECT_EQ(m.gridpts(), 170859375);
}
