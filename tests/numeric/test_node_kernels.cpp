// The node loops of every instruction set the processor runs against plain
// loops written here: the same bits for every row count (whole groups of four
// and the rest), every row length around the vector widths, and rows that start
// anywhere in memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "numeric/node_kernels.h"

namespace {

using vt::NodeIsa;

struct Restore {
  NodeIsa was = vt::node_isa();
  ~Restore() { vt::set_node_isa(was); }
};

TEST(NodeKernels, EverySetGivesThePlainLoopsBits) {
  Restore restore;
  std::mt19937_64 gen(99);
  std::uniform_real_distribution<double> u(0.001, 1.0);
  constexpr int ROWS = 9, LEN = 70;
  // Rows at odd offsets of one array (offset 1 + i*(LEN+3)), so that few start
  // on a vector boundary.
  std::vector<double> P(1 + ROWS * (LEN + 3) + 8);
  for (double& p : P) p = u(gen);
  std::vector<std::size_t> off(ROWS);
  std::vector<const double*> rows(ROWS);
  for (int i = 0; i < ROWS; ++i) {
    off[static_cast<std::size_t>(i)] = 1 + static_cast<std::size_t>(i) * (LEN + 3);
    rows[static_cast<std::size_t>(i)] = P.data() + off[static_cast<std::size_t>(i)];
  }
  std::vector<double> v0(LEN + 1);
  for (double& x : v0) x = u(gen);
  int sets = 0;
  for (NodeIsa isa : {NodeIsa::baseline, NodeIsa::avx2, NodeIsa::avx512}) {
    if (!vt::set_node_isa(isa)) {
      EXPECT_FALSE(vt::node_isa_supported(isa));
      continue;
    }
    ++sets;
    EXPECT_EQ(vt::node_isa(), isa);
    const vt::NodeKernels& K = vt::node_kernels();
    for (int n = 0; n <= ROWS; ++n)
      for (int Q : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 61, 64, 70}) {
        SCOPED_TRACE(std::string(vt::node_isa_name(isa)) + " n=" + std::to_string(n) + " Q=" + std::to_string(Q));
        // Products, four rows as (a b)(c d), then the rest one by one.
        std::vector<double> want(v0.begin() + 1, v0.begin() + 1 + Q);
        int i = 0;
        for (; i + 4 <= n; i += 4)
          for (int k = 0; k < Q; ++k)
            want[k] *= (rows[i][k] * rows[i + 1][k]) * (rows[i + 2][k] * rows[i + 3][k]);
        for (; i < n; ++i)
          for (int k = 0; k < Q; ++k) want[k] *= rows[i][k];
        // The product row starts off a vector boundary too (v0 + 1).
        std::vector<double> a(v0), b(v0);
        K.mul_rows(a.data() + 1, rows.data(), n, Q);
        K.mul_rows_at(b.data() + 1, P.data(), off.data(), n, Q);
        for (int k = 0; k < Q; ++k) {
          ASSERT_EQ(a[k + 1], want[k]) << "k=" << k;
          ASSERT_EQ(b[k + 1], want[k]) << "k=" << k;
        }
        EXPECT_EQ(a[0], v0[0]);
        if (Q < LEN) EXPECT_EQ(a[Q + 1], v0[Q + 1]);  // nothing past the row
        // Sums into the rows: each touched row gains v, the others and the
        // elements past Q stay.
        std::vector<double> R1(P), R2(P);
        std::vector<double*> acc(ROWS);
        for (int r = 0; r < ROWS; ++r) acc[r] = R1.data() + off[r];
        K.add_rows(v0.data() + 1, acc.data(), n, Q);
        K.add_rows_at(v0.data() + 1, R2.data(), off.data(), n, Q);
        std::vector<double> expect(P);
        for (int r = 0; r < n; ++r)
          for (int k = 0; k < Q; ++k) expect[off[r] + k] += v0[k + 1];
        ASSERT_EQ(R1, expect);
        ASSERT_EQ(R2, expect);
      }
  }
  EXPECT_GE(sets, 1);
}

}  // namespace
