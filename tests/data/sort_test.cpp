// The integer sorts against std::sort on arrays of many shapes and lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "data/sort.h"

namespace {

// Random shapes draw from the caller's generator, so each call advances it and successive lengths
// get different data; n = 0 gives six empty arrays.
std::vector<std::vector<int32_t>> shapes(int n, std::mt19937& g) {
  std::uniform_int_distribution<int32_t> wide(-1000000, 1000000), narrow(0, 3);
  std::vector<int32_t> rnd(n), few(n), asc(n), desc(n), cst(n, 7), organ(n);
  for (int i = 0; i < n; ++i) {
    rnd[i] = wide(g);
    few[i] = narrow(g);
    asc[i] = i - n / 2;
    desc[i] = n - i;
    // Rises, then falls, repeating values on the way down: n = 5 gives 0 1 3 2 1.
    organ[i] = i < n / 2 ? i : n - i;
  }
  return {rnd, few, asc, desc, cst, organ};
}

TEST(SortTest, MatchesStdSortOnManyShapesAndLengths) {
  std::mt19937 g(12345);
  for (int n : {0, 1, 2, 3, 5, 11, 12, 13, 24, 100, 1000, 20000}) {
    for (auto a : shapes(n, g)) {
      auto want = a;
      std::sort(want.begin(), want.end());
      auto got = a;
      vt::sort(n, got.data());
      ASSERT_EQ(got, want) << "n=" << n;

      // -1 is no valid position, so an entry left unwritten fails the permutation check.
      std::vector<int32_t> p(static_cast<std::size_t>(n), -1);
      auto before = a;
      vt::sortiv(a.data(), n, p.data());
      ASSERT_EQ(a, before) << "sortiv changed its array";
      auto q = p;
      std::sort(q.begin(), q.end());
      std::vector<int32_t> ids(static_cast<std::size_t>(n));
      std::iota(ids.begin(), ids.end(), 1);
      ASSERT_EQ(q, ids) << "not a permutation, n=" << n;
      // Positions count from 1, hence the - 1. Values are compared, not positions, because equal
      // elements may come in either order.
      for (int k = 0; k < n; ++k) ASSERT_EQ(a[p[k] - 1], want[k]) << "n=" << n << " k=" << k;
    }
  }
}

TEST(SortTest, SortivGivesThePermutationOfASmallCase) {
  std::vector<int32_t> a{30, 10, 20}, p(3);
  vt::sortiv(a.data(), 3, p.data());
  // The smallest value, 10, sits at position 2, then 20 at 3 and 30 at 1.
  EXPECT_EQ(p, (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(a, (std::vector<int32_t>{30, 10, 20}));
  int32_t one = 5, p1 = 0;
  vt::sortiv(&one, 1, &p1);
  EXPECT_EQ(p1, 1);
}

}  // namespace
