// The runs' lists: as gathered from the responses, the same when kept and read
// back, and refused beyond the widths of their row numbers and places.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "numeric/pattern_run.h"

namespace {

TEST(PatternRun, ShapeRefusesRunsBeyondTheirListTypes) {
  struct Case {
    int S, nrows;
    bool refused;
  };
  for (const Case& c : {Case{256, 65536, false}, Case{257, 60, true}, Case{64, 65537, true}}) {
    vt::PatternRun run;
    if (c.refused) EXPECT_THROW(run.shape(c.S, 4, c.nrows, 8), std::length_error) << c.S << " " << c.nrows;
    else EXPECT_NO_THROW(run.shape(c.S, 4, c.nrows, 8)) << c.S << " " << c.nrows;
  }
}

// Rows past 255 and 64 patterns a run: the rows of each pattern are those of its
// answers in item order, and kept lists read back give the same rows, sums and
// count rows as lists gathered anew; so do the products read from rows of
// consecutive items' products (pairs broken by unanswered items and by an item
// of fewer categories); the posterior sums taken with the count rows are the
// scaled products of the patterns with a nonzero scale added in order.
TEST(PatternRun, KeptListsReadBackAsGathered) {
  const int NI = 150, ncat = 3, nrows = NI * ncat, Q = 13, Qp = vt::PatternRun::padded(Q), m = 64;
  std::mt19937 gen(58);
  std::uniform_int_distribution<int> resp(-1, 3);  // -1 and 3: not counted
  std::uniform_real_distribution<double> u(0.6, 1.0);
  std::vector<int> y(static_cast<std::size_t>(NI) * m), K(NI, ncat);
  for (int& v : y) v = resp(gen);
  K[7] = 2;  // an item of two categories among three-category rows
  std::vector<double> P(static_cast<std::size_t>(nrows) * Qp, 0.0), scale(m);
  for (int r = 0; r < nrows; ++r)
    for (int k = 0; k < Q; ++k) P[static_cast<std::size_t>(r) * Qp + k] = u(gen);
  for (double& s : scale) s = u(gen);
  scale[5] = 0.0;
  // The pair rows in their documented layout.
  const int npr = vt::PatternRun::pair_rows(nrows, ncat);
  ASSERT_EQ(npr, (NI - 1) * ncat * ncat);
  std::vector<double> PP(static_cast<std::size_t>(npr) * Qp);
  for (int j = 0; j + 1 < NI; ++j)
    for (int y0 = 0; y0 < ncat; ++y0)
      for (int y1 = 0; y1 < ncat; ++y1)
        for (int k = 0; k < Qp; ++k)
          PP[static_cast<std::size_t>((j * ncat + y0) * ncat + y1) * Qp + k] =
              P[static_cast<std::size_t>(j * ncat + y0) * Qp + k] * P[static_cast<std::size_t>((j + 1) * ncat + y1) * Qp + k];

  struct Out {
    std::vector<std::vector<int>> rows;
    std::vector<double> sums, R, N, Nplain;
  };
  auto pass = [&](vt::PatternRun& run, vt::RunLists* kept, bool reuse, bool pairs) {
    std::fill(run.start(), run.start() + Qp, 1.0);
    run.new_block();
    if (reuse) run.reuse(*kept, 0);
    else if (kept) run.gather(*kept, 0, m, NI, y.data(), m, K.data(), ncat);
    else run.gather(m, NI, y.data(), m, K.data(), ncat, true);
    run.products(m, P.data(), nullptr, Q, pairs ? PP.data() : nullptr);
    Out o;
    for (int i = 0; i < m; ++i) {
      o.rows.emplace_back(run.rows(i), run.rows(i) + run.count(i));
      o.sums.push_back(run.sum(i));
    }
    o.R.assign(static_cast<std::size_t>(nrows) * Qp, 0.0);
    o.N.assign(static_cast<std::size_t>(Qp), 0.0);
    run.accumulate(m, scale.data(), o.R.data(), true, o.N.data());
    o.Nplain.assign(static_cast<std::size_t>(Qp), 0.0);
    for (int i = 0; i < m; ++i)
      if (scale[i] != 0.0)
        for (int k = 0; k < Qp; ++k) o.Nplain[k] += run.post(i)[k];
    return o;
  };
  vt::PatternRun run;
  run.shape(m, NI, nrows, Qp);
  const Out own = pass(run, nullptr, false, false);
  EXPECT_EQ(own.N, own.Nplain);
  for (int i = 0; i < m; ++i) {
    std::vector<int> want;
    for (int j = 0; j < NI; ++j) {
      const int v = y[static_cast<std::size_t>(j) * m + i];
      if (v >= 0 && v < K[j]) want.push_back(j * ncat + v);
    }
    ASSERT_EQ(own.rows[i], want) << "pattern " << i;
  }
  vt::RunLists kept;
  kept.shape(1, run);
  const Out first = pass(run, &kept, false, false);
  const Out paired = pass(run, nullptr, false, true);
  kept.ready = true;
  vt::PatternRun other;
  other.shape(m, NI, nrows, Qp);
  const Out again = pass(other, &kept, true, false);
  const Out again_paired = pass(other, &kept, true, true);
  for (const Out* o : {&first, &paired, &again, &again_paired}) {
    EXPECT_EQ(o->rows, own.rows);
    EXPECT_EQ(o->sums, own.sums);
    EXPECT_EQ(o->R, own.R);
    EXPECT_EQ(o->N, own.N);
  }
}

}  // namespace
