// Starts along an item's own ray at the end of an estimation: a maximum of
// ordinary slopes (as every benchmark model has) takes none, and a step that
// the floor holds flat between two nodes starts flatter, from where L-BFGS-B
// leaves the flat for the higher maximum the data hold.
#include <gtest/gtest.h>

#include <vector>

#include "mml/item_ray.h"
#include "mml/lbfgsb.h"
#include "mml/mml_fixture.h"

namespace {

using namespace vt;

TEST(ItemRay, OrdinarySlopesAtTheirMaximumTakeNoStart) {
  mmlt::Fit f;
  const iymat IY = mmlt::clean_2pl(f);
  mmlt::Console con;
  std::vector<double> x(static_cast<std::size_t>(f.m.npar), 0.0);
  double fout[2] = {0.0, 0.0};
  int iter = 0;
  lbfgsb(f.setup(), x.data(), fout, iter, IY, dymat{});
  mml_objective obj(f.setup(), IY, dymat{});
  EXPECT_TRUE(item_ray_starts(f.setup(), obj, x.data(), fout[1]).empty());
}

// 21 nodes on [-4, 4] (h = 0.4); z = a theta - v. Item 1 is simulated at slope
// 6 about 0.3, so the data want its probability at node 0.4 near 0.65. Made a
// step of slope 80 about 0.2, midway between the nodes 0 and 0.4, every
// probability of it is on the floor or within the floor of 1, and L-BFGS-B
// from there keeps it so: the floor swallows its gradient.
TEST(ItemRay, AStepFlatOnTheFloorStartsFlatterAndReachesAHigherMaximum) {
  mmlt::Fit f;
  std::vector<mmlt::Item> items = {{12, 2, 6.0, 0.0, {0.3}}};
  for (int i = 0; i < 5; ++i) items.push_back({12, 2, 0.8 + 0.2 * i, 0.0, {-1.0 + 0.5 * i}});
  f.m = mmlt::base(6, 2, 1, 21, 4.0);
  mmlt::codes(f.m, items, 1);
  f.opt.itenor = 1000;
  const iymat IY = mmlt::simulate(f.m, items, {1000}, 17u);
  mmlt::Console con;
  std::vector<double> x(static_cast<std::size_t>(f.m.npar), 0.0);
  double best[2] = {0.0, 0.0};
  int iter = 0;
  lbfgsb(f.setup(), x.data(), best, iter, IY, dymat{});
  const mml_setup s = f.setup();  // the paths hold it
  mml_objective obj(s, IY, dymat{});
  struct Case {
    const char* what;
    double v, a;  // item 1's threshold and slope (location v / a)
    bool flatter;
  };
  const Case cases[] = {{"a step midway between two nodes, flat on the floor", 16.0, 80.0, true},
                        {"a step whose probability at node 0.4 is still open (0.83)", 30.4, 80.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> stop = x;
    stop[0] = c.v;
    stop[1] = c.a;
    double fs[2] = {0.0, 2.0 * mmlt::neglogl(f.m, stop, IY)};
    int it = 0;
    // The flat step as a stop: L-BFGS-B from it (the open one is only classified).
    if (c.flatter) lbfgsb_from(s, obj, stop.data(), fs, it, 0, 1000);
    ASSERT_NEAR(fs[1], 2.0 * mmlt::neglogl(f.m, stop, IY), 1e-6);
    const std::vector<other_path> paths = item_ray_starts(s, obj, stop.data(), fs[1]);
    if (!c.flatter) {
      for (const other_path& p : paths) EXPECT_EQ(p.name.find("STEP OF ITEM   1 FLATTER"), std::string::npos);
      continue;
    }
    EXPECT_GT(stop[1], 40.0) << "the run from the step kept it a step";
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].name, "L-BFGS-B FROM THE ESTIMATES WITH THE STEP OF ITEM   1 FLATTER");
    std::vector<double> y(stop.size());
    double fy[2] = {0.0, 0.0};
    int ity = 0;
    ASSERT_TRUE(paths[0].run(y.data(), fy, ity));
    EXPECT_NEAR(fy[1], 2.0 * mmlt::neglogl(f.m, y, IY), 1e-6);
    EXPECT_LT(fy[1], fs[1] - 1.0) << "the flatter start leaves the floor's flat";
    EXPECT_LT(fy[1], best[1] + ONWARD_GAIN) << "and reaches the maximum from the generic start, or a higher one";
  }
}

}  // namespace
