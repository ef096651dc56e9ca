// The few-node limits of a Ramsay curve: the facets of the hull of the
// integrated basis at the inner nodes, against a brute-force enumeration in R
// of the same points (rc_setup of tests/fixtures/optimiser_table/stop_cases.R:
// every triple of inner nodes whose plane has the others on one side), and the
// density along each facet's outward normal, which must pile onto the facet's
// nodes and keep exp(-RC_LIMIT_DEPTH) on the nearest node off it at the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "mml/mml_fixture.h"
#include "mml/rc_limits.h"
#include "model/quadwalk.h"

using namespace vt;

namespace {

IrtModel spline_model(int degree, int K) {
  IrtModel m = mmlt::base(1, 2, 1, 15, 4.0);
  m.bsord = degree;
  m.nknot = K;
  for (int k = 1; k <= K; ++k) m.knots[static_cast<std::size_t>(k - 1)] = k;
  m.npar = K;
  return m;
}

// The density on the nodes at coefficients c.
std::vector<double> density(const IrtModel& m, const std::vector<double>& c) {
  std::vector<double> d(static_cast<std::size_t>(m.NQ));
  rcurve(m, c.data(), m.NQ, m.XQ.data(), d.data());
  return d;
}

}  // namespace

TEST(RamsayLimits, FacetsOfTheQuadraticSplineWithThreeKnotsAreRsOnes) {
  const IrtModel m = spline_model(2, 3);
  // R's facets (nodes numbered from 0 here, from 1 in R) and the gap of the
  // seven-node one (the left half, where the third basis function has not
  // begun): 0.0029 to node 8.
  const std::set<std::vector<int>> r_facets = {
      {1, 2, 3, 4, 5, 6, 7}, {1, 2, 13}, {1, 7, 8},   {1, 8, 9},   {1, 9, 10},  {1, 10, 11},
      {1, 11, 12},           {1, 12, 13}, {2, 3, 13}, {3, 4, 13},  {4, 5, 13},  {5, 6, 13},
      {6, 7, 13},            {7, 8, 13},  {8, 9, 13}, {9, 10, 13}, {10, 11, 13}, {11, 12, 13}};
  const std::vector<rc_facet> facets = rc_hull_facets(m);
  std::set<std::vector<int>> got;
  for (const rc_facet& f : facets) got.insert(f.nodes);
  EXPECT_EQ(got, r_facets);
  for (const rc_facet& f : facets)
    if (f.nodes.size() == 7) {
      EXPECT_NEAR(f.gap, 0.0029, 0.00005);
      EXPECT_NEAR(f.normal[2], -1.0, 1e-9);
    }
}

TEST(RamsayLimits, TheDensityPilesOntoEachFacetAlongItsNormal) {
  for (const int degree : {2, 3}) {
    for (const int K : {3, 4}) {
      SCOPED_TRACE("degree " + std::to_string(degree) + ", " + std::to_string(K) + " knots");
      const IrtModel m = spline_model(degree, K);
      const std::vector<rc_facet> facets = rc_hull_facets(m);
      ASSERT_FALSE(facets.empty());
      const std::vector<double> c0 = {0.4, -0.3, 0.2, 0.1};
      for (const rc_facet& f : facets) {
        auto at = [&](double depth) {
          std::vector<double> c(c0.begin(), c0.begin() + K);
          for (int j = 0; j < K; ++j) c[static_cast<std::size_t>(j)] += depth / f.gap * f.normal[static_cast<std::size_t>(j)];
          return density(m, c);
        };
        // Far along the normal every node off the facet is empty.
        const std::vector<double> far = at(60.0);
        double on = 0.0, total = 0.0;
        for (int k = 1; k < m.NQ - 1; ++k) {
          total += far[static_cast<std::size_t>(k)];
          if (std::find(f.nodes.begin(), f.nodes.end(), k) != f.nodes.end()) on += far[static_cast<std::size_t>(k)];
        }
        EXPECT_GT(on / total, 1.0 - 1e-12);
        // A start: the nearest node off the facet loses exactly exp(-depth)
        // against the facet's nodes, relative to where the density was.
        const std::vector<double> d0 = density(m, std::vector<double>(c0.begin(), c0.begin() + K));
        const std::vector<double> d1 = at(RC_LIMIT_DEPTH);
        const int in = f.nodes.front();
        double nearest = -HUGE_VAL;
        for (int k = 1; k < m.NQ - 1; ++k) {
          if (std::find(f.nodes.begin(), f.nodes.end(), k) != f.nodes.end()) continue;
          const auto u = static_cast<std::size_t>(k), v = static_cast<std::size_t>(in);
          nearest = std::max(nearest, std::log(d1[u] / d1[v]) - std::log(d0[u] / d0[v]));
        }
        EXPECT_NEAR(nearest, -RC_LIMIT_DEPTH, 1e-6);
      }
    }
  }
}
