// Density curve files of a Ramsay-curve density: names, layout, and the curve
// checked against closed forms (flat density, spline values at known points,
// unit moments of the standardised curve).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control/firstpass_sections.h"
#include "control/model_setup.h"
#include "core/records.h"
#include "core/units.h"
#include "model/quadwalk.h"
#include "output/ptpoly.h"
#include "support/run_state.h"
#include "support/test_support.h"

using namespace vt;

namespace {

constexpr int N = 1000;
constexpr double B = 4.0, STEP = 2 * B / N;

struct CurveRun {
  vt_test::TempDir dir;
  std::vector<double> x = std::vector<double>(60, 0.0);
  CurveRun(int order, std::vector<double> coef) {
    vt_test::reset_run();
    irtspe.QBOUND = B;
    quadgrid();  // the estimation's grid: 15 nodes on [-B, B]
    irtrc.IBSORD = order;
    irtrc.NKNOT = int(coef.size());
    for (int k = 1; k <= irtrc.NKNOT; ++k) {
      irtrc.IKNOTS(k) = 20 + k;
      x[std::size_t(19 + k)] = coef[std::size_t(k - 1)];
    }
    std::filesystem::create_directory(dir.file("run"));
    testfl.INFILE = dir.file("run/study.txt");
  }
  std::string stem() const {
    const int k = irtrc.NKNOT;
    return dir.file("run/studyRC" + std::to_string(irtrc.IBSORD) + std::to_string(k / 10) +
                    std::to_string(k % 10));
  }
  // Column c (0 X_AXIS, 1 Y_AXIS, 2 X_NORM, 3 Y_NORM) read back from the binary file.
  std::vector<double> col(int c) const {
    const std::string b = vt_test::slurp(stem() + ".PVB");
    std::vector<double> v(N);
    std::memcpy(v.data(), b.data() + 176 + 4 * 33 + 8 + c * (48 + 8 * N) + 48, 8 * N);
    return v;
  }
};

// Trapezoid integral of f * y^p over the points y.
double moment(const std::vector<double>& y, const std::vector<double>& f, int p) {
  double s = 0.0;
  for (int i = 0; i + 1 < N; ++i)
    s += 0.5 * (f[i] * std::pow(y[i], p) + f[i + 1] * std::pow(y[i + 1], p)) * (y[i + 1] - y[i]);
  return s;
}

}  // namespace

TEST(Ptcurve, NamesLayoutAndScript) {
  CurveRun r(3, std::vector<double>(12, 0.1));
  ptcurve(model_from_records(), pt_settings_from_records(), r.x.data());
  const std::string S = r.dir.file("run/studyRC312");
  ASSERT_EQ(r.stem(), S);
  const std::string b = vt_test::slurp(S + ".PVB");
  EXPECT_EQ(b.size(), 32508u);
  EXPECT_EQ(b.substr(308, 8), "$$&&$$&&");
  EXPECT_STREQ(b.c_str() + 176 + 33 * 3, "Y_NORM");

  const auto dat = vt_test::lines_of(vt_test::slurp(S + ".DAT"));
  ASSERT_EQ(dat.size(), std::size_t(N + 1));
  EXPECT_EQ(dat[0], "X_AXIS\tY_AXIS\tX_NORM\tY_NORM");
  EXPECT_EQ(dat[1].substr(0, 25), "    -4.00000\t     0.00000");
  EXPECT_EQ(dat[N].substr(0, 12), "     3.99200");

  const auto R = vt_test::lines_of(vt_test::slurp(S + ".R"));
  ASSERT_EQ(R.size(), 12u);
  EXPECT_EQ(R[1], "setwd(\"" + r.dir.file("run/") + "\")");
  EXPECT_EQ(R[2], "#open the data file containing density function\"");
  EXPECT_EQ(R[3], "rc<-read.table(\"" + S + ".DAT\", header=T, sep=\"\\t\")");
  EXPECT_EQ(R[11], "matplot(x, y, type = \"l\", main=\"veltrum BSP Normalied Density Plot\",xlab=\"Theta\","
                   "ylab=\"Density\",col=\"red\",lwd=3)");
}

// All coefficients 0: a flat density of height 1/(998 * step) inside, 0 at the
// ends. It is standardised to the scale of the estimation's grid of 15 nodes
// (the scale the items are printed on, not the fine grid's own moments)
// h = 8/14 apart, where the density is flat on the 13 inner nodes: mean 0,
// variance (1/13) sum over j = -6..6 of (j h)^2 = 14 h^2.
TEST(Ptcurve, FlatDensity) {
  CurveRun r(2, std::vector<double>(7, 0.0));
  const IrtModel m = model_from_records();
  ASSERT_EQ(m.NQ, 15);
  ptcurve(m, pt_settings_from_records(), r.x.data());
  EXPECT_TRUE(vt_test::exists(r.dir.file("run/studyRC207.DAT")));
  const auto X = r.col(0), Y = r.col(1), Z = r.col(2), E = r.col(3);
  const double d = 1.0 / (998 * STEP);
  const double sd = std::sqrt(14.0) * 8.0 / 14.0;
  for (int i : {0, 250, 700}) EXPECT_NEAR(Z[i], X[i] / sd, 1e-12) << i;
  EXPECT_EQ(E[0], 0.0);
  EXPECT_EQ(E[N - 1], 0.0);
  EXPECT_NEAR(E[400] / d, sd, 1e-3 * sd);
  // Flat over Z in (-4 / sd, 4 / sd), about +-1.87: zero at X = -4, -3.2, -2.4.
  for (int i : {0, 100, 200}) EXPECT_EQ(Y[i], 0.0) << X[i];
  for (int i : {300, 500, 700}) EXPECT_NEAR(Y[i], E[400], 1e-9) << X[i];
  EXPECT_EQ(Y[N - 1], 0.0);
}

// The log-density slope equals the spline, whose values at x = 0 (a knot) and
// x = -1 (mid-interval) follow from the quadratic B-spline basis over knots
// -4, -2, 0, 2, 4. The standardised curve keeps area 1; its X_NORM is X on
// the scale of the density's mean and s.d. on the estimation's 15 nodes (the
// scale of the printed items), so its mean and variance there are those of the
// fine curve carried to that scale.
TEST(Ptcurve, SplineValuesAndMoments) {
  const std::vector<double> c = {0.3, 1.0, -1.0, 0.2, 0.4};
  CurveRun r(2, c);
  ptcurve(model_from_records(), pt_settings_from_records(), r.x.data());
  const auto X = r.col(0), Z = r.col(2), E = r.col(3);
  auto slope = [&](int i) { return (std::log(E[i + 1]) - std::log(E[i - 1])) / (X[i + 1] - X[i - 1]); };
  EXPECT_NEAR(X[500], 0.0, 1e-12);
  EXPECT_NEAR(slope(500), 0.5 * c[1] + 0.5 * c[2], 2e-4);
  EXPECT_NEAR(X[375], -1.0, 1e-12);
  EXPECT_NEAR(slope(375), 0.125 * c[0] + 0.75 * c[1] + 0.125 * c[2], 2e-4);
  // The items' scale (rc_meansd, the scale the estimators move the items to);
  // the flat density above checks it against a closed form.
  double mq = 0.0, sq = 1.0;
  rc_meansd(model_from_records(), r.x.data(), mq, sq);
  for (int i : {10, 400, 900}) EXPECT_NEAR(Z[i], (X[i] - mq) / sq, 1e-12) << i;
  // The fine curve's own moments on that scale: not 0 and 1, as this curve
  // is far from normal and the 15 nodes see it coarsely.
  const double m1 = moment(Z, E, 1), m2 = moment(Z, E, 2);
  EXPECT_GT(std::fabs(m1) + std::fabs(m2 - m1 * m1 - 1.0), 1e-3);
  EXPECT_NEAR(moment(Z, E, 0), 1.0, 1e-9);
}

TEST(Ptcurve, OtherOrderWritesNothing) {
  CurveRun r(4, std::vector<double>(5, 0.0));
  std::ostringstream out;
  std::istringstream in;
  console_redirect(&out, &in);
  ptcurve(model_from_records(), pt_settings_from_records(), r.x.data());
  console_redirect(nullptr, nullptr);
  EXPECT_NE(out.str().find(" Error! BSP should be 2 or 3."), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(r.dir.file("run")));
}
