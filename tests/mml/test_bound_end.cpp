// The end's decision whether an asymptote stands on its bound, beyond the
// reach of the profile test's own candidates: an asymptote left short of its
// bound that the gradient pushes outward, and one that the end set on its
// bound from a stop inside.
#include <gtest/gtest.h>

#include <vector>

#include "core/units.h"
#include "mml/bound_end.h"
#include "mml/lbfgsb.h"
#include "model/param_domain.h"
#include "mml_fixture.h"

using namespace vt;

namespace {

// On two_asymptotes' data each case starts from the maximum with one
// asymptote moved, beside the stop before the end's settle and hold. The end
// keeps a point whose asymptote is on the bound only where the maximum is
// there, and -2 log L is that of the point kept and no higher than the
// maximum's.
TEST(BoundEnd, AnAsymptoteEndsOnItsBoundOnlyWhereTheMaximumIsThere) {
  mmlt::Fit f;
  const mmlt::TwoAsymptotes t = mmlt::two_asymptotes(f);
  ASSERT_EQ(t.best[t.on], ASYMPTOTE_LOW) << "no guessing: the maximum is on the bound";
  ASSERT_GT(t.best[t.inside], 0.1) << "guessing 0.25: the maximum is inside";
  struct Case {
    const char* what;
    std::size_t at;
    double start;        // the asymptote at the end of the settle and hold
    double stop;         // and at the stop before them
    bool far, set_on;    // which candidate it is
    bool moves, bound;   // whether the point moves, and whether the asymptote ends on its bound
  };
  const double low = ASYMPTOTE_LOW;
  const Case cases[] = {
      {"beyond the hold's reach, pushed outward, the maximum on the bound", t.on, low + 5e-3, low + 5e-3, true, false,
       true, true},
      {"set on the bound from a stop beyond reach, the maximum there", t.on, low, low + 5e-3, false, true, false, true},
      {"set on the bound from a stop inside, the maximum inside", t.inside, low, t.best[t.inside], false, true, true,
       false},
      {"on the bound at the stop as at the end", t.on, low, low, false, false, false, true},
      {"inside, pushed inward", t.inside, low + 5e-3, low + 5e-3, false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mml_objective obj(f.setup(), t.IY, dymat{});
    std::vector<double> x = t.best, stop = t.best;
    x[c.at] = c.start;
    stop[c.at] = c.stop;
    const bound_candidates b = bound_candidates_at(obj, stop.data(), x.data());
    EXPECT_EQ(b.far, c.far ? std::vector<int>{static_cast<int>(c.at)} : std::vector<int>{});
    EXPECT_EQ(b.set_on, c.set_on ? std::vector<int>{static_cast<int>(c.at)} : std::vector<int>{});
    const double m2ll = 2.0 * mmlt::neglogl(f.m, x, t.IY);
    double fout[2] = {m2ll, m2ll};
    int it = 10;
    EXPECT_EQ(profile_bounds_end(f.setup(), obj, stop, x.data(), fout, it), c.moves);
    EXPECT_EQ(param_domain(f.m).at_bound(x.data())[c.at] != 0, c.bound);
    EXPECT_NEAR(fout[1], 2.0 * mmlt::neglogl(f.m, x, t.IY), 1e-8);
    if (c.moves) {
      EXPECT_LE(fout[1], t.top[1] + PROFILE_SLACK);
      EXPECT_GT(it, 10);
    } else {
      EXPECT_EQ(x[c.at], c.start);
      EXPECT_EQ(it, 10);
    }
  }
}

// A stop that is no maximum (another item's parameter moved off the maximum)
// with an asymptote within the hold's reach of its bound: the end's test of
// such an asymptote re-maximises with it held on the bound and free, and
// sets it there only where the bound costs nothing (the maximum is there);
// an asymptote pushed inward, or already on its bound, asks for nothing.
TEST(BoundEnd, AnAsymptoteLeftOffItsBoundAtAStopThatIsNoMaximum) {
  mmlt::Fit f;
  const mmlt::TwoAsymptotes t = mmlt::two_asymptotes(f);
  const std::size_t other = static_cast<std::size_t>(f.m.npar - 1);
  const double low = ASYMPTOTE_LOW;
  struct Case {
    const char* what;
    std::size_t at;
    double start;
    bool moves;
  };
  const Case cases[] = {{"within reach, pushed outward, the maximum on the bound", t.on, low + 5e-4, true},
                        {"within reach, the maximum inside", t.inside, low + 5e-4, false},
                        {"on the bound already", t.on, low, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mml_objective obj(f.setup(), t.IY, dymat{});
    std::vector<double> x = t.best;
    x[c.at] = c.start;
    x[other] += 0.1;
    const std::vector<double> stop = x;
    const double m2ll = 2.0 * mmlt::neglogl(f.m, x, t.IY);
    double fout[2] = {m2ll, m2ll};
    EXPECT_EQ(hold_left_bounds(obj, x.data(), fout), c.moves);
    if (c.moves) {
      EXPECT_EQ(x[c.at], low);
      EXPECT_NEAR(fout[1], 2.0 * mmlt::neglogl(f.m, x, t.IY), 1e-8);
      EXPECT_LE(fout[1], m2ll);
      EXPECT_LE(fout[1], t.top[1] + PROFILE_SLACK);
    } else {
      EXPECT_EQ(x, stop);
      EXPECT_EQ(fout[1], m2ll);
    }
  }
}

}  // namespace
