// The ends a Ramsay-curve model's ray starts begin from: only ends whose
// density has collapsed (a coefficient beyond the limit, either sign), the
// lowest few in -2 log L, one per value, whatever the order they come in.
// The whole runs are rows of tests/e2e/test_optimiser_table.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mml/rc_ray_starts.h"
#include "model/irt_model.h"

using namespace vt;

namespace {

// Two parameters of items, then the three coefficients (codes 3..5).
IrtModel spline_model() {
  IrtModel m;
  m.D = 1;
  m.NG = 1;
  m.bsord = 2;
  m.nknot = 3;
  m.npar = 5;
  m.knots = {3, 4, 5};
  return m;
}

std::vector<double> end_with(double c1, double c2, double c3) { return {0.5, 1.2, c1, c2, c3}; }

}  // namespace

TEST(RcCollapsedEnds, KeepsTheLowestCollapsedEndsOnePerValue) {
  const IrtModel m = spline_model();
  rc_collapsed_ends ends(m);
  ends.note(end_with(1.0, -2.0, 3.0), 100.0);                 // not collapsed: left out however low
  ends.note(end_with(0.5, 2.0, -RC_RAY_LARGE - 1.0), 110.0);  // a large negative coefficient counts
  ends.note(end_with(73.0, -23.0, 53.0), 104.0);
  ends.note(end_with(212.0, -50.0, 97.0), 104.0 + RC_RAY_SAME / 2);  // the same value: the first stays
  ends.note(end_with(52.0, -4.5, -1.6), 130.0);
  ends.note(end_with(880.0, -157.0, 265.0), 107.0);
  ends.note(end_with(37.0, -12.0, 28.0), 120.0);
  std::vector<double> nan_end = end_with(90.0, -20.0, 40.0);
  nan_end[0] = std::nan("");
  ends.note(nan_end, 90.0);  // not a point
  ASSERT_EQ(static_cast<int>(ends.ends().size()), RC_RAY_ENDS);
  const double want[] = {104.0, 107.0, 110.0};
  for (int k = 0; k < RC_RAY_ENDS; ++k) EXPECT_DOUBLE_EQ(ends.ends()[static_cast<std::size_t>(k)].m2ll, want[k]);
  EXPECT_EQ(ends.ends()[0].x, end_with(73.0, -23.0, 53.0));
}

TEST(RcCollapsedEnds, NothingWithoutARamsayCurve) {
  IrtModel m = spline_model();
  m.bsord = 0;
  rc_collapsed_ends ends(m);
  ends.note(end_with(73.0, -23.0, 53.0), 104.0);
  EXPECT_TRUE(ends.ends().empty());
}
