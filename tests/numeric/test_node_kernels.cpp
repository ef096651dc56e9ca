// The node loops of every instruction set the processor runs against plain
// loops written here: the same bits for every row count (whole groups of four
// and the rest), every row length around the vector widths, and rows that start
// anywhere in memory.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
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
        std::vector<double> a(v0);
        K.mul_rows(a.data() + 1, rows.data(), n, Q);
        for (int k = 0; k < Q; ++k) {
          ASSERT_EQ(a[k + 1], want[k]) << "k=" << k;
        }
        EXPECT_EQ(a[0], v0[0]);
        if (Q < LEN) {
          EXPECT_EQ(a[Q + 1], v0[Q + 1]);  // nothing past the row
        }
      }
  }
  EXPECT_GE(sets, 1);
}

// The loops of the pattern runs against plain loops: a product from a stored
// prefix (levels s..h), sums of several rows (with and without weights, which
// must not be fused with the sums), scaled rows with their point sums, and count
// rows taking lists of rows; every set, point counts around the run and vector
// widths.
TEST(NodeKernels, RunLoopsGiveThePlainLoopsBits) {
  Restore restore;
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(0.001, 1.0);
  constexpr int NR = 11, MAXQ = 133, M = 29;  // M: two blocks of 8 rows, one, and the rest
  std::vector<double> P(static_cast<std::size_t>(NR) * MAXQ), W(MAXQ), V(static_cast<std::size_t>(M) * MAXQ);
  for (double& p : P) p = u(gen);
  for (double& w : W) w = u(gen);
  for (double& v : V) v = u(gen);
  // A pattern's rows (one repeated), and the lists of three count rows.
  const std::vector<vt::RowNo> rows = {3, 0, 7, 7, 10, 2, 5, 1, 9, 4};
  const int n = static_cast<int>(rows.size());
  const std::vector<int> first = {0, 3, 3, 7};
  const std::vector<vt::RunSlot> idx = {0, 4, 12, 1, 2, 3, 12};
  std::vector<double> scale(M);
  for (int i = 0; i < M; ++i) scale[static_cast<std::size_t>(i)] = i % 5 == 2 ? 0.0 : u(gen);
  int sets = 0;
  for (NodeIsa isa : {NodeIsa::baseline, NodeIsa::avx2, NodeIsa::avx512}) {
    if (!vt::set_node_isa(isa)) continue;
    ++sets;
    const vt::NodeKernels& K = vt::node_kernels();
    for (int Q : {1, 3, 8, 13, 16, 48, 61, 64, 72, 133}) {
      SCOPED_TRACE(std::string(vt::node_isa_name(isa)) + " Q=" + std::to_string(Q));
      const std::size_t st = MAXQ;
      auto row = [&](int i) { return P.data() + static_cast<std::size_t>(rows[static_cast<std::size_t>(i)]) * st; };
      // The plain products after each group of four, then with the rest.
      std::vector<std::vector<double>> level(1, std::vector<double>(W.begin(), W.begin() + Q));
      for (int i = 0; i + 4 <= n; i += 4) {
        std::vector<double> next = level.back();
        for (int k = 0; k < Q; ++k) next[k] *= (row(i)[k] * row(i + 1)[k]) * (row(i + 2)[k] * row(i + 3)[k]);
        level.push_back(next);
      }
      std::vector<double> want = level.back();
      for (int i = 4 * (n / 4); i < n; ++i)
        for (int k = 0; k < Q; ++k) want[k] *= row(i)[k];
      // Rows of the products of list entries 2q and 2q+1 (stored in reverse
      // order, so that a pair's row number is not its place), and pair lists
      // naming none, some (the second group's first pair not) or all of them.
      const int np = n / 2;
      std::vector<double> PP(static_cast<std::size_t>(np) * st, -3.0);
      for (int q = 0; q < np; ++q)
        for (int k = 0; k < Q; ++k) PP[static_cast<std::size_t>(np - 1 - q) * st + k] = row(2 * q)[k] * row(2 * q + 1)[k];
      std::vector<vt::RowNo> all(static_cast<std::size_t>(np)), some;
      for (int q = 0; q < np; ++q) all[static_cast<std::size_t>(q)] = static_cast<vt::RowNo>(np - 1 - q);
      some = all;
      some[2] = vt::NO_PAIR;
      const vt::RowNo* const lists[] = {nullptr, some.data(), all.data()};
      for (const vt::RowNo* pairs : lists) {
        for (int s = 0; s <= n / 4; ++s)
          for (int h = s; h <= n / 4; ++h) {
            SCOPED_TRACE(pairs == nullptr ? "no pairs" : pairs == all.data() ? "all pairs" : "some pairs");
            std::vector<double> lev(static_cast<std::size_t>(n / 4 + 1) * Q, -1.0), prod(Q + 1, -2.0);
            std::copy(level[s].begin(), level[s].end(), lev.begin() + static_cast<std::ptrdiff_t>(s) * Q);
            K.mul_levels(prod.data(), 0, lev.data(), Q, &s, &h, P.data(), rows.data(), 0, &n, 1, st, Q, pairs, 0,
                         pairs ? PP.data() : nullptr);
            for (int k = 0; k < Q; ++k) ASSERT_EQ(prod[k], want[k]) << "s=" << s << " h=" << h << " k=" << k;
            EXPECT_EQ(prod[Q], -2.0);  // nothing past the row
            for (int l = 0; l <= n / 4; ++l)
              for (int k = 0; k < Q; ++k) {
                const double stored = lev[static_cast<std::size_t>(l) * Q + k];
                if (l == s || (l > s && l <= h)) ASSERT_EQ(stored, level[l][k]) << "level " << l;
                else ASSERT_EQ(stored, -1.0) << "level " << l << " written";
              }
          }
      }
      // Sums in point order from 0, with and without the weights; rows
      // readable only to Q (the last row ends the array), or further.
      const std::vector<double> Vq(V.begin(), V.begin() + static_cast<std::ptrdiff_t>((M - 1) * st + Q));
      for (int Qr : {Q, static_cast<int>(st)}) {
        const double* rows0 = Qr == Q ? Vq.data() : V.data();
        std::vector<double> sums(M), wsums(M);
        K.sum_rows(sums.data(), rows0, st, M, nullptr, Q, Qr);
        K.sum_rows(wsums.data(), rows0, st, M, W.data(), Q, Qr);
        for (int i = 0; i < M; ++i) {
          double a = 0.0, b = 0.0;
          for (int k = 0; k < Q; ++k) {
            a += V[static_cast<std::size_t>(i) * st + k];
            const double t = W[k] * V[static_cast<std::size_t>(i) * st + k];
            b += t;
          }
          ASSERT_EQ(sums[i], a) << "row " << i << " Qr " << Qr;
          ASSERT_EQ(wsums[i], b) << "weighted row " << i << " Qr " << Qr;
        }
      }
      // Scaled rows, alone and with the point sums of the rows scaled by
      // nonzero factors (from a start row, in row order); then the count rows
      // taking their lists in order.
      std::vector<double> S(V), Sw(V), T(V), sum(MAXQ + 1, -4.0), sumw(sum);
      for (int k = 0; k < Q; ++k) sum[k] = sumw[k] = W[k];
      K.scale_rows(S.data(), st, M, scale.data(), Q, nullptr);
      K.scale_rows(T.data(), st, M, scale.data(), Q, sum.data());
      for (int i = 0; i < M; ++i)
        for (int k = 0; k < Q; ++k) {
          double& e = Sw[static_cast<std::size_t>(i) * st + k];
          e = scale[i] == 0.0 ? 0.0 : e * scale[i];
          if (scale[i] != 0.0) sumw[k] += e;
        }
      ASSERT_EQ(S, Sw);
      ASSERT_EQ(T, Sw);
      ASSERT_EQ(sum, sumw);
      std::vector<double> R(P), Rw(P);
      K.add_lists(R.data(), st, 3, first.data(), idx.data(), V.data(), st, Q, false);
      for (int r = 0; r < 3; ++r)
        for (int t = first[r]; t < first[r + 1]; ++t)
          for (int k = 0; k < Q; ++k) Rw[static_cast<std::size_t>(r) * st + k] += V[static_cast<std::size_t>(idx[t]) * st + k];
      ASSERT_EQ(R, Rw);
      // Fresh rows: R not read (NaN here), each row from 0, the one without a
      // list 0; the points past Q untouched.
      std::vector<double> F(P.size(), std::nan("")), Fw(P.size(), std::nan(""));
      K.add_lists(F.data(), st, 3, first.data(), idx.data(), V.data(), st, Q, true);
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < Q; ++k) {
          double t = 0.0;
          for (int e = first[r]; e < first[r + 1]; ++e) t += V[static_cast<std::size_t>(idx[e]) * st + k];
          Fw[static_cast<std::size_t>(r) * st + k] = t;
        }
      for (std::size_t e = 0; e < F.size(); ++e)
        ASSERT_TRUE(std::bit_cast<std::uint64_t>(F[e]) == std::bit_cast<std::uint64_t>(Fw[e])) << "element " << e;
    }
  }
  EXPECT_GE(sets, 1);
}

// The dot products of the empirical information (four partial sums by the
// point's place mod 4, then the last points in order) against plain loops:
// every set, every row count around the groups of three rows, points around
// the vector widths, rows off vector boundaries, and nothing written past a
// row.
TEST(NodeKernels, DotRowsGiveThePlainLoopsBits) {
  Restore restore;
  std::mt19937_64 gen(123);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  constexpr int ROWS = 7, LEN = 70, STRIDE = LEN + 5;
  std::vector<double> V(1 + ROWS * STRIDE), w(LEN + 1), x(LEN + 1);
  for (double& v : V) v = u(gen);
  for (double& v : w) v = u(gen);
  for (double& v : x) v = u(gen);
  const double* v0 = V.data() + 1;
  int sets = 0;
  for (NodeIsa isa : {NodeIsa::baseline, NodeIsa::avx2, NodeIsa::avx512}) {
    if (!vt::set_node_isa(isa)) continue;
    ++sets;
    const vt::NodeKernels& K = vt::node_kernels();
    for (int m = 0; m <= ROWS; ++m)
      for (int Q : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 61, 64, 70}) {
        SCOPED_TRACE(std::string(vt::node_isa_name(isa)) + " m=" + std::to_string(m) + " Q=" + std::to_string(Q));
        std::vector<double> out(ROWS + 1, 7.0);
        K.dot_rows(out.data(), v0, STRIDE, m, w.data() + 1, Q);
        for (int i = 0; i < m; ++i) {
          const double* r = v0 + static_cast<std::size_t>(i) * STRIDE;
          double s[4] = {0.0, 0.0, 0.0, 0.0};
          int k = 0;
          for (; k + 4 <= Q; k += 4)
            for (int l = 0; l < 4; ++l) s[l] += w[1 + k + l] * r[k + l];
          double want = (s[0] + s[1]) + (s[2] + s[3]);
          for (; k < Q; ++k) want += w[1 + k] * r[k];
          ASSERT_EQ(out[static_cast<std::size_t>(i)], want) << "row " << i;
        }
        EXPECT_EQ(out[static_cast<std::size_t>(m)], 7.0);
      }
  }
  EXPECT_GE(sets, 1);
}

// The outer products of the empirical information, a block of patterns at a
// time, against one scaled-row addition per pattern and row in pattern order
// (the sums they replace): every set, block sizes up to the most a call takes,
// sizes around the vector widths, rows whose entry is 0 skipped (including a
// pattern with a NaN in its weighted row where its score is 0, which must
// not reach that row).
TEST(NodeKernels, OuterProductBlocksGiveThePatternByPatternBits) {
  Restore restore;
  std::mt19937_64 gen(321);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int sets = 0;
  for (NodeIsa isa : {NodeIsa::baseline, NodeIsa::avx2, NodeIsa::avx512}) {
    if (!vt::set_node_isa(isa)) continue;
    ++sets;
    const vt::NodeKernels& K = vt::node_kernels();
    for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 60, 61})
      for (int T : {1, 2, 5, vt::OUTER_BLOCK}) {
        SCOPED_TRACE(std::string(vt::node_isa_name(isa)) + " n=" + std::to_string(n) + " T=" + std::to_string(T));
        const std::size_t un = static_cast<std::size_t>(n);
        std::vector<double> S(static_cast<std::size_t>(T) * un), A(S.size());
        for (int t = 0; t < T; ++t)
          for (std::size_t c = 0; c < un; ++c) {
            const std::size_t at = static_cast<std::size_t>(t) * un + c;
            // Every third entry of every other pattern is 0.
            S[at] = (t % 2 == 1 && c % 3 == 1) ? 0.0 : u(gen);
            A[at] = (0.5 + t) * S[at];
          }
        // A pattern whose entry 0 is 0 carries a NaN in its weighted row there.
        if (T > 1 && n > 1) {
          S[un] = 0.0;
          A[un] = std::nan("");
        }
        std::vector<double> B(un * un), want;
        for (double& b : B) b = u(gen);
        want = B;
        K.add_outer(B.data(), n, S.data(), A.data(), T);
        for (int t = 0; t < T; ++t)
          for (std::size_t c = 0; c < un; ++c) {
            const std::size_t at = static_cast<std::size_t>(t) * un + c;
            if (S[at] == 0.0) continue;
            for (std::size_t r = c; r < un; ++r) want[c * un + r] += A[at] * S[static_cast<std::size_t>(t) * un + r];
          }
        for (std::size_t c = 0; c < un; ++c)
          for (std::size_t r = c; r < un; ++r)
            ASSERT_TRUE(std::bit_cast<std::uint64_t>(B[c * un + r]) == std::bit_cast<std::uint64_t>(want[c * un + r]))
                << "row " << c << " entry " << r;
      }
  }
  EXPECT_GE(sets, 1);
}

}  // namespace
