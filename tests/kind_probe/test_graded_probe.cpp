// A new item kind with the graded response function (added the way
// core/item_kind.h describes: an enumerator, its case and its row; built here
// with VT_GRADED_PROBE) is estimated and shown exactly as the graded kind:
// every optimiser reaches the same estimates, -2 log L and standard errors,
// and the parameter table holds the same thresholds. A stage that asked for
// the graded kind instead of the graded response function would leave the
// probe's thresholds unordered or unshown.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mml/mml_estimate.h"
#include "mml/mml_fixture.h"
#include "output/ptpoly.h"

namespace {

using namespace vt;

struct Estimate {
  mml_result r;
  ptdisp d;
};

Estimate estimate(ItemKind kind, Optimizer opt) {
  // Five graded items of four categories; the middle thresholds of two items
  // close together (a sparse category).
  const std::vector<mmlt::Item> items = {{4, 4, 1.2, 0.0, {-1.0, -0.9, 0.8}}, {4, 4, 0.9, 0.0, {-1.5, 0.0, 1.2}},
                                         {4, 4, 1.5, 0.0, {-0.4, 0.5, 0.55}}, {4, 4, 1.0, 0.0, {-0.8, 0.3, 1.9}},
                                         {4, 4, 0.8, 0.0, {-2.0, -0.3, 1.0}}};
  mmlt::Fit f;
  f.m = mmlt::base(5, 4, 1, 15);
  mmlt::codes(f.m, items, 1);
  const iymat IY = mmlt::simulate(f.m, items, {500}, 21);
  for (auto& t : f.m.type) t = kind;
  f.opt.itenor = 2000;
  f.opt.optimizer = opt;
  f.opt.arbadf = true;
  f.opt.nsubj = IY.rows;
  f.opt.nsample = 500;
  mmlt::Console con;
  Estimate e;
  e.r = mml_estimate(f.setup(), IY, dymat{});
  if (e.r.end == mml_end::estimated) ptfill(f.m, 1, e.r.x.data(), e.r.se.data(), e.r.bound, e.d);
  return e;
}

class GradedProbe : public ::testing::TestWithParam<Optimizer> {};

TEST_P(GradedProbe, EstimatedAndShownAsTheGradedKind) {
  static_assert(response_of(ItemKind::graded_probe) == Response::graded);
  Estimate g = estimate(ItemKind::graded, GetParam()), p = estimate(ItemKind::graded_probe, GetParam());
  ASSERT_EQ(g.r.end, mml_end::estimated);
  ASSERT_EQ(p.r.end, mml_end::estimated);
  EXPECT_EQ(p.r.fit[1], g.r.fit[1]);
  EXPECT_GT(g.r.fit[1], 0.0);
  ASSERT_EQ(p.r.x.size(), g.r.x.size());
  for (std::size_t k = 0; k < g.r.x.size(); ++k) {
    EXPECT_EQ(p.r.x[k], g.r.x[k]) << k;
    EXPECT_EQ(p.r.se[k], g.r.se[k]) << k;
  }
  // The thresholds of the table: the graded kind's, ordered (B_k = -b_k falls).
  for (int i = 1; i <= 5; ++i)
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(p.d.B(i, k), g.d.B(i, k)) << i << " " << k;
      if (k > 1) {
        EXPECT_LT(p.d.B(i, k), p.d.B(i, k - 1)) << i << " " << k;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(KindProbe, GradedProbe,
                         ::testing::Values(Optimizer::lbfgsb, Optimizer::em, Optimizer::uncmin, Optimizer::psqp),
                         [](const ::testing::TestParamInfo<Optimizer>& i) {
                           return "opt" + std::to_string(static_cast<int>(i.param));
                         });

}  // namespace
