// Which models take the other gradient optimisers' paths at the end of an
// estimation, and which items count as near a step (the steeper starts): the
// trigger must single out steep items and leave items of ordinary slopes,
// which every benchmark model has, alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mml/mml_fixture.h"
#include "mml/other_paths.h"

namespace {

using namespace vt;

TEST(OtherPaths, OnlyAModelWithAFreeLowerAsymptoteTakesTheOtherOptimisersPaths) {
  IrtModel m = mmlt::base(2, 2, 1, 15, 4.0);
  mmlt::codes(m, {mmlt::Item{12, 2, 1.0, 0.0, {}, 0.0}, mmlt::Item{12, 2, 1.0, 0.0, {}, 0.0}}, 1);
  EXPECT_FALSE(has_free_lower_asymptote(m));
  mmlt::codes(m, {mmlt::Item{12, 2, 1.0, 0.0, {}, 0.0}, mmlt::Item{13, 2, 1.0, 0.0, {}, 0.2}}, 1);
  EXPECT_TRUE(has_free_lower_asymptote(m));
  mmlt::code(m, 2, 1) = -1;  // the asymptote fixed
  EXPECT_FALSE(has_free_lower_asymptote(m));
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

// Stand-in paths through the best-path rule (ends as run): each ends at a
// fixed -2 log L and counts its runs. A screened path is run with the run's
// own settings only where its screen's end may decide what is kept, and that
// end, not the screen's, competes; a path of a key already run is not run
// again.
TEST(OtherPaths, ScreensAreRunAsSetOnlyWhereTheyMayDecideAndRunsAreReused) {
  mmlt::Fit f;
  const iymat IY = mmlt::clean_2pl(f);
  const mml_setup s = f.setup();
  mml_objective obj(s, IY, dymat{});
  const int np = f.m.npar;
  const auto ending = [np](double m2ll, int& runs, double value) {
    return [np, m2ll, &runs, value](double* x, double* fit, int& it) {
      ++runs;
      for (int k = 0; k < np; ++k) x[k] = value;
      fit[0] = m2ll / 2.0;
      fit[1] = m2ll;
      it = 7;
      return true;
    };
  };
  const double point = 1000.0;  // the point's -2 log L; kept below 1000 - ONWARD_GAIN
  struct Case {
    const char* what;
    double screen, as_set, other;  // the screen's end, the run's own, another path's (0: none)
    bool rerun;
    double kept;  // 0: nothing kept
  };
  const Case cases[] = {
      {"a screen far above the point stays out", 1000.2, 999.0, 0.0, false, 0.0},
      {"a screen at the point's own maximum stays out", 1000.0, 999.0, 0.0, false, 0.0},
      {"a screen just above the cut is run as set, whose end is lower", 999.9993, 999.5, 0.0, true, 999.5},
      {"a screen that wins gives way to the run as set", 998.0, 998.3, 0.0, true, 998.3},
      {"a screen far above another path's end stays out", 999.0, 990.0, 995.0, false, 995.0},
      {"a screen within the tie of another path's end is run as set", 995.0004, 994.9, 995.0, true, 994.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int screens = 0, sets = 0, others = 0;
    std::vector<other_path> paths;
    if (c.other > 0.0) paths.push_back({"OTHER", ending(c.other, others, 1.0)});
    paths.push_back({"SCREENED", ending(c.screen, screens, 2.0), ending(c.as_set, sets, 3.0)});
    const other_path_end end = best_path(s, obj, paths, point, ENDS_AS_RUN);
    EXPECT_EQ(screens, 1);
    EXPECT_EQ(sets, c.rerun ? 1 : 0);
    EXPECT_EQ(end.kept, c.kept > 0.0);
    if (end.kept) {
      EXPECT_EQ(end.fit[1], c.kept);
      EXPECT_EQ(end.x[0], c.kept == c.as_set ? 3.0 : 1.0);
      EXPECT_EQ(end.note, std::string(c.kept == c.as_set ? "SCREENED" : "OTHER") + " REACHED A HIGHER MAXIMUM, KEPT HERE");
    }
  }
  // The same key runs once; its end (values, -2 log L, iterations) is copied.
  path_runs runs;
  int first = 0, second = 0, third = 0;
  const std::vector<other_path> once = {runs.once("PSQP common", np, {"A", ending(990.0, first, 4.0)}),
                                        runs.once("PSQP common", np, {"B", ending(980.0, second, 5.0)}),
                                        runs.once("UNCMIN common", np, {"C", ending(995.0, third, 6.0)})};
  std::vector<double> x(static_cast<std::size_t>(np));
  double fit[2] = {0.0, 0.0};
  int it = 0;
  for (const other_path& p : once) EXPECT_TRUE(p.run(x.data(), fit, it));
  EXPECT_EQ(first + second + third, 2);
  EXPECT_EQ(second, 0);
  ASSERT_TRUE(once[1].run(x.data(), fit, it));
  EXPECT_EQ(x[np - 1], 4.0);
  EXPECT_EQ(fit[1], 990.0);
  EXPECT_EQ(it, 7);
  // An end kept from a run made elsewhere (the optimiser's own) is copied by
  // the paths of its key, which then never run; other keys still run.
  const std::string own_key = start_path_key("L-BFGS-B", false, s.opt);
  EXPECT_NE(own_key, start_path_key("L-BFGS-B", true, s.opt));
  const double kept_fit[2] = {0.0, 970.0};
  runs.keep(own_key, std::vector<double>(static_cast<std::size_t>(np), 8.0), kept_fit, 12);
  int own_runs = 0, other_runs = 0;
  ASSERT_TRUE(runs.once(own_key, np, {"D", ending(960.0, own_runs, 9.0)}).run(x.data(), fit, it));
  EXPECT_EQ(own_runs, 0);
  EXPECT_EQ(x[0], 8.0);
  EXPECT_EQ(fit[1], 970.0);
  EXPECT_EQ(it, 12);
  ASSERT_TRUE(runs.once(start_path_key("L-BFGS-B", true, s.opt), np, {"E", ending(960.0, other_runs, 9.0)})
                  .run(x.data(), fit, it));
  EXPECT_EQ(other_runs, 1);
  EXPECT_EQ(fit[1], 960.0);
}

}  // namespace
