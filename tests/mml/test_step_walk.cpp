// The shared near-step walk answers every question as a walk of its own
// would: at the same point whatever the order of the limits asked, and at a
// point that has moved (a kept walk of the old point would give the old
// answer there).
#include <gtest/gtest.h>

#include <vector>

#include "mml/mml_fixture.h"
#include "mml/steep_item.h"
#include "model/step_grid.h"

namespace {

using namespace vt;

TEST(StepWalks, EveryAnswerIsThatOfAWalkOfItsOwn) {
  // 15 nodes on [-4, 4]; z = a theta - v. Slopes 40 (a step), 15, 8, 5, 1.5.
  IrtModel m = mmlt::base(5, 2, 1, 15, 4.0);
  const mmlt::Item two_pl{12, 2, 1.0, 0.0, {}, 0.0};
  mmlt::codes(m, {two_pl, two_pl, two_pl, two_pl, two_pl}, 1);
  const std::vector<double> x = {-20.0, 40.0, 0.0, 1.5, -4.5, 15.0, 0.0, 5.0, 0.0, 8.0};
  std::vector<double> y = x;
  y[2] = -4.0;  // item 2 made a step at -0.1, beside the node at 0
  y[3] = 40.0;
  step_walks walks;
  // Each limit order: rising, falling, and again after the walk has gone furthest.
  const std::vector<std::vector<int>> orders = {{1, 3, 4}, {4, 3, 1}, {3, 1, 4, 1}};
  const std::vector<const std::vector<double>*> points = {&x, &y, &x};
  for (const std::vector<double>* at : points)
    for (const auto& order : orders)
      for (int r = 1; r <= 5; ++r)
        for (const int limit : order) {
          SCOPED_TRACE("row " + std::to_string(r) + " limit " + std::to_string(limit) + (at == &y ? " (moved)" : ""));
          const std::vector<int> pos = steep_positions(m, r);
          std::vector<int> own_pts, kept_pts;
          step_walks own;
          const int fresh = own.moved(m, r, at->data(), pos, 0.0, 1.0, limit, &own_pts);
          EXPECT_EQ(walks.moved(m, r, at->data(), pos, 0.0, 1.0, limit, &kept_pts), fresh);
          EXPECT_EQ(kept_pts, own_pts);
          EXPECT_EQ(grid_points_moved(m, r, at->data(), pos, 0.0, 1.0, limit, &walks), fresh);
        }
  // The step is one point wherever the walk stood before.
  EXPECT_EQ(walks.moved(m, 2, y.data(), steep_positions(m, 2), 0.0, 1.0, 4, nullptr), 1);
  EXPECT_TRUE(steep_on_grid(m, 2, y.data(), steep_positions(m, 2), 0.0, 1.0, &walks));
  EXPECT_FALSE(steep_on_grid(m, 2, x.data(), steep_positions(m, 2), 0.0, 1.0, &walks));
}

}  // namespace
