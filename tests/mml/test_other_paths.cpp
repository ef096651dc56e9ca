// Which models take the other gradient optimisers' paths at the end of an
// estimation, and which items count as near a step (the steeper starts): the
// trigger must single out steep items and leave items of ordinary slopes,
// which every benchmark model has, alone.
#include <gtest/gtest.h>

#include <vector>

#include "mml/mml_fixture.h"
#include "mml/other_paths.h"

namespace {

using namespace vt;

TEST(OtherPaths, OnlyAModelWithAFreeLowerAsymptoteTakesTheOtherOptimisersPaths) {
  IrtModel m = mmlt::base(2, 2, 1, 15, 4.0);
  mmlt::codes(m, {mmlt::Item{12, 2, 1.0, 0.0, {}, 0.0}, mmlt::Item{12, 2, 1.0, 0.0, {}, 0.0}}, 1);
  EXPECT_FALSE(other_paths_apply(m));
  mmlt::codes(m, {mmlt::Item{12, 2, 1.0, 0.0, {}, 0.0}, mmlt::Item{13, 2, 1.0, 0.0, {}, 0.2}}, 1);
  EXPECT_TRUE(other_paths_apply(m));
  mmlt::code(m, 2, 1) = -1;  // the asymptote fixed
  EXPECT_FALSE(other_paths_apply(m));
}

TEST(OtherPaths, ItemsNearAStepAreThoseMovedAtSevenNodesOfALineAtMost) {
  // 15 nodes on [-4, 4] (h = 8/14); z = a theta - v. A slope of 40 at -0.5 is
  // a step (one node), 15 at -0.3 moves two nodes, 8 at 0 three, 5 at 0 five
  // (the wider band); slopes of 3 (eight nodes) and 1.5 move more.
  IrtModel m = mmlt::base(6, 2, 1, 15, 4.0);
  const mmlt::Item two_pl{12, 2, 1.0, 0.0, {}, 0.0};
  mmlt::codes(m, {two_pl, two_pl, two_pl, two_pl, two_pl, two_pl}, 1);
  const std::vector<double> x = {-20.0, 40.0, 0.0, 1.5, -4.5, 15.0, 0.0, 5.0, 0.0, 8.0, 0.0, 3.0};
  std::vector<int> items;
  for (const auto& [item, at] : near_step_items(m, x.data())) {
    items.push_back(item);
    EXPECT_EQ(at.size(), 2u);  // the intercept and the slope
  }
  EXPECT_EQ(items, (std::vector<int>{1, 3, 4, 5}));
  // Two traits, 15 x 15 points: an item on one trait moves whole lines.
  IrtModel m2 = mmlt::base(2, 2, 2, 15, 4.0);
  mmlt::codes_2d(m2, {mmlt::Item{12, 2, 15.0, 0.0, {}, 0.0}, mmlt::Item{12, 2, 0.0, 1.5, {}, 0.0}});
  const std::vector<double> y = {-4.5, 15.0, 0.0, 1.5};
  const auto near = near_step_items(m2, y.data());
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].first, 1);
}

// On two traits the wider band reaches items that move up to seven whole
// lines of the 15 x 15 grid (a slope of 5 on either trait, or of 5 on both
// across the diagonal: 69 points), past the screen of the middle lines; a
// slope of 3 moves eight lines and ordinary slopes nearly the whole grid.
TEST(OtherPaths, OnTwoTraitsTheWiderBandTakesItemsMovedAtSevenLinesAtMost) {
  IrtModel m = mmlt::base(6, 2, 2, 15, 4.0);
  mmlt::codes_2d(m, {mmlt::Item{12, 2, 5.0, 0.0, {}, 0.0}, mmlt::Item{12, 2, 0.0, 5.0, {}, 0.0},
                     mmlt::Item{12, 2, 5.0, 5.0, {}, 0.0}, mmlt::Item{12, 2, 3.0, 0.0, {}, 0.0},
                     mmlt::Item{12, 2, 0.0, 1.5, {}, 0.0}, mmlt::Item{12, 2, 1.2, 1.2, {}, 0.0}});
  const std::vector<double> x = {0.0, 5.0, 0.3, 5.0, 0.0, 5.0, 5.0, 0.0, 3.0, 0.0, 1.5, 0.2, 1.2, 1.2};
  std::vector<int> items;
  for (const auto& [item, at] : near_step_items(m, x.data())) items.push_back(item);
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3}));
}

}  // namespace
