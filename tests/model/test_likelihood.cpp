// The pattern file read back, the marginal likelihood and its gradient: closed
// forms, exact relations between the forms, and finite differences of f.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/units.h"
#include "model/irf.h"
#include "model/likelihood.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "support/model_builder.h"
#include "support/test_support.h"

namespace {

using namespace vt;

double sum_w(const IrtModel& m) {
  double s = 0.0;
  for (int k = 1; k <= m.NQ; ++k) s += m.wq(k);
  return s;
}

struct ItemSpec {
  int type, K;
  std::vector<int> dims;  // dimensions with a free slope (binary, GPC, graded)
};

// A model: items with free codes in their slots, patterns drawn from a small
// generator (some responses missing), and the caches of the general form.
struct Model {
  IrtModel md;
  EvalContext w;
  std::vector<double> x;
  iymat IY;
  dymat DY;
  pcache fa;
  gcache ga;
  std::vector<ItemSpec> items;
  int C = 0;

  int code(double v) {
    x.push_back(v);
    md.npar = static_cast<int>(x.size());
    return md.npar;
  }
  // The code in slot s of item row r.
  int32_t& P(int r, int s) { return vt_test::code(md, r, s); }

  Model(const std::vector<ItemSpec>& its, int D, int nq = 15, double B = 4.0, int NG = 1)
      : items(its) {
    for (const auto& it : its) C = std::max(C, it.K);
    const int NI = static_cast<int>(its.size());
    md = vt_test::blank_model(NI, C, D, NG);
    vt_test::grid(md, nq, B);
    for (int i = 1; i <= NI; ++i) vt_test::item(md, i, its[i - 1].type, its[i - 1].K);
  }

  // Free codes for item row r (values keep every probability well above 0.001).
  void free_row(int r) {
    const int i = item_of_row(r, md.NI), D = md.D;
    const ItemSpec& it = items[i - 1];
    if (it.type == 13) P(r, 1) = code(0.12);
    for (int h = 2; h <= it.K; ++h)
      P(r, slot_b(h, C)) = code(it.type == 5 ? 0.3 - 0.2 * h : -1.2 + 0.8 * (h - 1) + 0.07 * i);
    if (it.type == 5) {
      for (int h = 2; h <= it.K; ++h) P(r, slot_s(h, C, D)) = code(0.25 * h - 0.1);
    } else {
      for (int d : it.dims) P(r, slot_a(d, C)) = code(0.35 + 0.04 * i + 0.05 * d);
    }
  }
  void free_rows(int r0, int r1) {
    for (int r = r0; r <= r1; ++r) free_row(r);
  }

  // np patterns with frequencies 1..4; about one response in nine missing.
  void patterns(int np, unsigned seed = 12345u) {
    const int NI = md.NI;
    IY.resize(np, NI + 1);
    unsigned s = seed;
    auto next = [&]() {
      s = s * 1103515245u + 12345u;
      return (s >> 16) & 0x7fff;
    };
    for (int p = 1; p <= np; ++p) {
      for (int j = 1; j <= NI; ++j)
        IY(p, j) = next() % 9 == 0 ? 998 + static_cast<int>(next() % 2) : next() % items[j - 1].K;
      IY(p, NI + 1) = 1 + next() % 4;
    }
  }

  double fall(const std::vector<double>& xv) {
    if (likform_uses_caches(md)) makefarray(md, xv.data(), fa);
    double f = 0.0;
    EXPECT_EQ(girtfcnall(md, w, xv.data(), f, IY, DY, fa), lik_ok);
    return f;
  }
  std::vector<double> gall() {
    std::vector<double> g(x.size(), 7.0);
    if (likform_uses_caches(md)) {
      makefarray(md, x.data(), fa);
      makegarray(md, x.data(), ga);
    }
    EXPECT_EQ(girtgdnall(md, w, x.data(), g.data(), IY, DY, fa, ga), lik_ok);
    return g;
  }
  std::vector<double> central(double h = 1e-5) {
    std::vector<double> g(x.size());
    for (std::size_t m = 0; m < x.size(); ++m) {
      std::vector<double> a = x, b = x;
      a[m] += h;
      b[m] -= h;
      g[m] = (fall(a) - fall(b)) / (2 * h);
    }
    return g;
  }
  double forward(int m, double h = f32(1e-6)) {
    std::vector<double> a = x;
    a[m - 1] += h;
    return (fall(a) - fall(x)) / h;
  }
  // Every cached probability is above the floor, so f is smooth in x.
  void expect_unfloored() {
    makefarray(md, x.data(), fa);
    for (int r = 1; r <= fa.nrow; ++r)
      for (int h = 1; h <= md.item_ncat(item_of_row(r, md.NI)); ++h)
        for (int k = 1; k <= fa.npt; ++k) ASSERT_GT(fa(r, h, k), 0.0015) << r << " " << h;
  }
};

void expect_close(const std::vector<double>& a, const std::vector<double>& b, double rel,
                  const std::vector<int>& skip = {}) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t m = 0; m < a.size(); ++m) {
    if (std::find(skip.begin(), skip.end(), static_cast<int>(m) + 1) != skip.end()) continue;
    EXPECT_NEAR(a[m], b[m], rel * std::max(1.0, std::fabs(b[m]))) << "component " << m + 1;
  }
}

// Console output of a call.
template <class F>
std::string console_of(F f) {
  std::ostringstream out;
  std::istringstream in;
  console_redirect(&out, &in);
  f();
  console_redirect(nullptr, nullptr);
  return out.str();
}

// ---------------------------------------------------------------- one dimension

TEST(Likelihood, HandComputedTwoPlItem) {
  Model m({{12, 2, {1}}}, 1, 3, 1.0);
  m.P(1, slot_b(2, 2)) = m.code(0.4);
  m.P(1, slot_a(1, 2)) = m.code(0.9);
  m.IY.resize(3, 2);
  const int pats[3][2] = {{1, 3}, {0, 2}, {999, 4}};
  for (int p = 1; p <= 3; ++p)
    for (int j = 1; j <= 2; ++j) m.IY(p, j) = pats[p - 1][j - 1];
  double L1 = 0.0, L0 = 0.0, Lm = 0.0;
  for (int k = 1; k <= 3; ++k) {
    const double w = 1.0 * std::exp(-0.5 * (k - 2) * (k - 2)) / f32(2.5066282749176025);
    const double P = 1.0 / (1.0 + std::exp(-(0.9 * (k - 2) - 0.4)));
    L1 += w * P;
    L0 += w * (1 - P);
    Lm += w;
  }
  const double want = -3 * std::log(L1) - 2 * std::log(L0) - 4 * std::log(Lm);
  double f = 0.0;
  girtfcn1(m.md, m.w, m.x.data(), f, m.IY);
  EXPECT_NEAR(f, want, 1e-13);
  EXPECT_EQ(m.fall(m.x), f);  // the dispatcher takes the one-dimensional form
  makefarray(m.md, m.x.data(), m.fa);
  double fm = 0.0;
  girtfcn_m(m.md, m.w, m.x.data(), fm, m.IY, m.fa);
  EXPECT_NEAR(fm, want, 1e-13);

  // A pattern with every response missing, or with its item inactive: -freq ln(sum W).
  m.IY.resize(1, 2);
  m.IY(1, 1) = 998;
  m.IY(1, 2) = 4;
  girtfcn1(m.md, m.w, m.x.data(), f, m.IY);
  EXPECT_NEAR(f, -4 * std::log(Lm), 1e-14);
  m.IY(1, 1) = 1;
  m.md.active[1 - 1] = 0;
  girtfcn1(m.md, m.w, m.x.data(), f, m.IY);
  EXPECT_NEAR(f, -4 * std::log(Lm), 1e-14);
}

TEST(Likelihood, DebugLines) {
  vt_test::TempDir dir;
  Model m({{12, 2, {1}}}, 1, 5);
  m.free_rows(1, 1);
  m.patterns(4);
  ASSERT_EQ(uopen(3, dir.file("out.lst"), OpenStatus::New), 0);
  double f1 = 0.0, fm = 0.0;
  girtfcn1(m.md, m.w, m.x.data(), f1, m.IY);  // debug level 0: nothing
  m.md.debug = 2;
  girtfcn1(m.md, m.w, m.x.data(), f1, m.IY);
  makefarray(m.md, m.x.data(), m.fa);
  girtfcn_m(m.md, m.w, m.x.data(), fm, m.IY, m.fa);
  uclose(3);
  char want[200];
  std::snprintf(want, sizeof want, "\n<GIRTFCN1> log likelihood=%15.5f\n\n 1 log likelihood=%15.5f\n",
                f1, fm);
  EXPECT_EQ(vt_test::slurp(dir.file("out.lst")), want);
}

TEST(Likelihood, OneGroupGradientAgainstDifferences) {
  Model m({{12, 2, {1}}, {13, 2, {1}}, {2, 3, {1}}, {4, 4, {1}}, {5, 3, {}}, {12, 2, {1}}}, 1);
  m.free_rows(1, 6);
  // Item 6 shares item 1's slope (an equality constraint); item 3's row is inactive.
  m.P(6, slot_a(1, m.C)) = m.P(1, slot_a(1, m.C));
  m.md.active[3 - 1] = 0;
  m.patterns(150);
  m.expect_unfloored();

  std::vector<double> g(m.x.size(), 3.0);
  girtgdn1(m.md, m.w, m.x.data(), g.data(), m.IY);
  expect_close(g, m.central(), 2e-6);
  EXPECT_EQ(m.gall(), g);  // the dispatcher returns girtgdn1's gradient
  for (int s = 1; s <= MAXSLT; ++s) {
    if (m.P(3, s) > 0) {
      EXPECT_EQ(g[m.P(3, s) - 1], 0.0);
    }
  }

  // The cached general form gives the same f and gradient.
  double f1 = 0.0, fm = 0.0;
  girtfcn1(m.md, m.w, m.x.data(), f1, m.IY);
  makefarray(m.md, m.x.data(), m.fa);
  makegarray(m.md, m.x.data(), m.ga);
  girtfcn_m(m.md, m.w, m.x.data(), fm, m.IY, m.fa);
  EXPECT_NEAR(fm, f1, 1e-11 * f1);
  std::vector<double> gm(m.x.size(), 0.0);
  girtgdn_m(m.md, m.w, m.x.data(), gm.data(), m.IY, m.fa, m.ga);
  expect_close(gm, g, 1e-11);
  // The probability cache holds the response functions at the nodes.
  for (int k = 1; k <= m.md.NQ; ++k)
    EXPECT_EQ(m.w.P(4, 3, k), pfunc(m.md, 4, m.x.data(), 2, &k));
}

// ---------------------------------------------------------------- pattern loops

// The one-dimensional f and gradient written as the plain loop: the blocks the
// pattern loops cut (at most 512 patterns each, of equal length), in each block
// pattern after pattern the weights times the answered rows four at a time as
// (a b)(c d), the sum over the points in order, the posterior added into the
// count rows; the blocks' sums added in block order; then the contraction with
// the derivative rows. P and dP are the caches the evaluation left in w.
void plain_fg(const IrtModel& m, const EvalContext& w, const iymat& IY, double& f, std::vector<double>& g) {
  const pcache& P = w.P;
  const gcache& dP = w.dP;
  const int NI = m.NI, Q = P.npt, C = P.ncat, np = IY.rows;
  const int nb = (np + 511) / 512, len = (np + nb - 1) / nb;
  const std::size_t rs = static_cast<std::size_t>(NI) * C * Q;
  std::vector<double> part(static_cast<std::size_t>(nb) * rs, 0.0);
  f = 0.0;
  for (int b = 0; b < nb; ++b) {
    double fb = 0.0;
    double* Rb = part.data() + static_cast<std::size_t>(b) * rs;
    for (int p = 1 + b * len; p <= std::min(np, (b + 1) * len); ++p) {
      std::vector<const double*> rows;
      std::vector<std::size_t> at;
      for (int j = 1; j <= NI; ++j) {
        const int y = IY(p, j);
        if (!m.row_active(j) || y < 0 || y >= C) continue;
        rows.push_back(P.row(j, y + 1));
        at.push_back(P.at(j, y + 1, 1));
      }
      std::vector<double> prod(m.WQ.begin(), m.WQ.begin() + Q);
      std::size_t i = 0;
      for (; i + 4 <= rows.size(); i += 4)
        for (int k = 0; k < Q; ++k) prod[k] *= (rows[i][k] * rows[i + 1][k]) * (rows[i + 2][k] * rows[i + 3][k]);
      for (; i < rows.size(); ++i)
        for (int k = 0; k < Q; ++k) prod[k] *= rows[i][k];
      double L = 0.0;
      for (int k = 0; k < Q; ++k) L += prod[k];
      EXPECT_GE(L, 1e-250);  // no pattern takes the scaled sums
      const double fp = IY(p, NI + 1);
      if (fp == 0.0) continue;
      fb -= fp * std::log(L);
      const double s = fp / L;
      for (int k = 0; k < Q; ++k) prod[k] *= s;
      for (std::size_t a : at)
        for (int k = 0; k < Q; ++k) Rb[a + k] += prod[k];
    }
    f += fb;
  }
  std::vector<double> R(rs);
  for (std::size_t e = 0; e < rs; ++e) {
    double t = part[e];
    for (int b = 1; b < nb; ++b) t += part[static_cast<std::size_t>(b) * rs + e];
    R[e] = 0.0 + t;
  }
  g.assign(static_cast<std::size_t>(m.npar), 0.0);
  for (int r = 1; r <= NI; ++r) {
    if (!m.row_active(r)) continue;
    const int K = std::min(m.item_ncat(m.item_of(r)), C);
    for (int s = 1; s <= m.nslots; ++s) {
      const int c = m.code(r, s);
      if (c <= 0) continue;
      double sum = 0.0;
      for (int h = 1; h <= K; ++h) {
        const double* d = dP.row(r, s, h);
        if (!d) continue;
        for (int k = 0; k < Q; ++k) sum += R[P.at(r, h, 1) + k] * d[k] / P(r, h, k + 1);
      }
      g[static_cast<std::size_t>(m.mapped(c) - 1)] -= sum;
    }
  }
}

// The pattern loops go in runs of patterns, carry the product of the answered
// rows a pattern shares with the one before (never across the start of a block
// or from an earlier evaluation), keep the runs' lists from one evaluation to the
// next (made anew for other patterns or other active rows), and add the
// posteriors row by row: f and the gradient keep the plain loop's bits on one
// thread and on several, for sorted
// patterns without frequencies over several blocks (missing responses inside the
// shared prefixes), unsorted patterns with frequencies (some 0), and a short run.
TEST(Likelihood, PatternLoopsGiveThePlainLoopsBits) {
  struct Case {
    const char* name;
    int np;
    bool sorted;
    int nq;
  };
  const Case cases[] = {{"sorted over three blocks", 1300, true, 61},
                        {"unsorted with frequencies", 700, false, 15},
                        {"one short run", 37, false, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Binary, graded and three-parameter items; item 4 shares item 1's slope and
    // item 7's row is inactive.
    Model md({{12, 2, {1}}, {4, 4, {1}}, {13, 2, {1}}, {12, 2, {1}}, {12, 2, {1}}, {4, 3, {1}}, {12, 2, {1}},
              {12, 2, {1}}, {12, 2, {1}}, {4, 4, {1}}, {12, 2, {1}}},
             1, c.nq);
    md.free_rows(1, 11);
    md.P(4, slot_a(1, md.C)) = md.P(1, slot_a(1, md.C));
    md.md.active[7 - 1] = 0;
    md.patterns(c.np, 777u);
    const int NI = md.md.NI;
    if (c.sorted) {
      // The same first answers in every pattern (item 3 missing), then few
      // distinct ones (some missing), so that neighbours share long prefixes and
      // every pattern shares its first rows with the last of an evaluation;
      // frequency 1 throughout.
      for (int p = 1; p <= c.np; ++p) {
        md.IY(p, 1) = 1;
        md.IY(p, 2) = 3;
        md.IY(p, 3) = 999;
        md.IY(p, 4) = 0;
        md.IY(p, 5) = 1;
        for (int j = 6; j <= 8; ++j)
          if (md.IY(p, j) < 998) md.IY(p, j) = (p * j) % 7 == 0 ? 998 : md.IY(p, j) % 2;
        md.IY(p, NI + 1) = 1;
      }
      std::vector<std::vector<int>> rows(static_cast<std::size_t>(c.np));
      for (int p = 1; p <= c.np; ++p)
        for (int j = 1; j <= NI + 1; ++j) rows[static_cast<std::size_t>(p - 1)].push_back(md.IY(p, j));
      std::sort(rows.begin(), rows.end());
      for (int p = 1; p <= c.np; ++p)
        for (int j = 1; j <= NI + 1; ++j) md.IY(p, j) = rows[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(j - 1)];
    } else {
      for (int p = 5; p <= c.np; p += 9) md.IY(p, NI + 1) = 0;
    }
    const IrtModel& m = md.md;
    for (int threads : {1, 4, 8}) {
      SCOPED_TRACE(threads);
      set_worker_count(threads);
      EvalContext w;
      // Two points, so that nothing carried from the first evaluation can pass.
      for (double shift : {0.0, 0.05}) {
        std::vector<double> x = md.x;
        for (double& v : x) v += shift;
        double f = 0.0, f1 = 0.0, fp = 0.0;
        std::vector<double> g(x.size(), 9.0), gp;
        girtfg1(m, w, x.data(), f, g.data(), md.IY);
        plain_fg(m, w, md.IY, fp, gp);
        EXPECT_EQ(f, fp);
        EXPECT_EQ(g, gp);
        girtfcn1(m, w, x.data(), f1, md.IY);
        EXPECT_EQ(f1, fp);
      }
      // The same context on other patterns (other answers to item 2) and then
      // with another row inactive: the lists kept for the patterns before are
      // not the ones these take.
      iymat other = md.IY;
      for (int p = 1; p <= c.np; ++p)
        if (other(p, 2) < 998) other(p, 2) = (other(p, 2) + 1) % 4;
      IrtModel fewer = m;
      fewer.active[5 - 1] = 0;
      for (const IrtModel* mm : {&m, static_cast<const IrtModel*>(&fewer)}) {
        double f = 0.0, fp = 0.0;
        std::vector<double> g(md.x.size(), 9.0), gp;
        girtfg1(*mm, w, md.x.data(), f, g.data(), other);
        plain_fg(*mm, w, other, fp, gp);
        EXPECT_EQ(f, fp);
        EXPECT_EQ(g, gp);
      }
    }
    set_worker_count(0);
  }
}

// Without patterns f is 0 and so is every gradient entry (g held other values
// before), on one thread and on several, and the probability cache still holds
// the response functions at the nodes for this x.
TEST(Likelihood, NoPatternsGiveZeroAndFilledCaches) {
  Model md({{12, 2, {1}}, {4, 4, {1}}, {13, 2, {1}}, {12, 2, {1}}}, 1, 9);
  md.free_rows(1, 4);
  md.patterns(0);
  const IrtModel& m = md.md;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    set_worker_count(threads);
    EvalContext w;
    // A first evaluation with patterns leaves sums behind that must not show.
    Model full({{12, 2, {1}}, {4, 4, {1}}, {13, 2, {1}}, {12, 2, {1}}}, 1, 9);
    full.free_rows(1, 4);
    full.patterns(50);
    double f = 1.0;
    std::vector<double> g(md.x.size(), 9.0);
    girtfg1(full.md, w, full.x.data(), f, g.data(), full.IY);
    ASSERT_GT(f, 0.0);
    girtfg1(m, w, md.x.data(), f, g.data(), md.IY);
    EXPECT_EQ(f, 0.0);
    EXPECT_EQ(g, std::vector<double>(md.x.size(), 0.0));
    double f1 = 1.0;
    girtfcn1(m, w, md.x.data(), f1, md.IY);
    EXPECT_EQ(f1, 0.0);
    for (int k = 1; k <= m.NQ; ++k) EXPECT_EQ(w.P(2, 3, k), pfunc(m, 2, md.x.data(), 2, &k));
  }
  set_worker_count(0);
}

// ---------------------------------------------------------------- long tests

TEST(Likelihood, UnderflowingPatternsAreSummedScaled) {
  std::vector<ItemSpec> items(200, ItemSpec{12, 2, {1}});
  Model m(items, 1);
  // Slopes fixed at 0: every factor is P = 1/(1+e^5) at every node.
  for (int i = 1; i <= 200; ++i) m.P(i, slot_b(2, 2)) = m.code(5.0);
  m.IY.resize(1, 201);
  for (int j = 1; j <= 200; ++j) m.IY(1, j) = 1;
  m.IY(1, 201) = 2;
  const double P = 1.0 / (1.0 + std::exp(5.0));
  double f = 0.0;
  girtfcn1(m.md, m.w, m.x.data(), f, m.IY);
  EXPECT_NEAR(f, -2 * (200 * std::log(P) + std::log(sum_w(m.md))), 1e-9);
  std::vector<double> g(200);
  girtgdn1(m.md, m.w, m.x.data(), g.data(), m.IY);
  for (double v : g) EXPECT_NEAR(v, 2 * (1 - P), 1e-12);

  // Free slopes: f against a log-domain sum, gradient against differences.
  for (int i = 1; i <= 200; ++i) m.P(i, slot_a(1, 2)) = m.code(0.3 + 0.001 * i);
  m.IY.resize(2, 201);
  for (int j = 1; j <= 200; ++j) {
    m.IY(1, j) = 1;
    m.IY(2, j) = j % 3 == 0 ? 0 : 1;
  }
  m.IY(1, 201) = 2;
  m.IY(2, 201) = 1;
  double want = 0.0;
  for (int p = 1; p <= 2; ++p) {
    std::vector<double> lk;
    for (int k = 1; k <= m.md.NQ; ++k) {
      double l = std::log(m.md.wq(k));
      for (int j = 1; j <= 200; ++j) l += std::log(pfunc(m.md, j, m.x.data(), m.IY(p, j), &k));
      lk.push_back(l);
    }
    const double mx = *std::max_element(lk.begin(), lk.end());
    double s = 0.0;
    for (double l : lk) s += std::exp(l - mx);
    want -= m.IY(p, 201) * (mx + std::log(s));
  }
  girtfcn1(m.md, m.w, m.x.data(), f, m.IY);
  EXPECT_GT(want, 1400.0);  // L is far below the smallest double
  EXPECT_NEAR(f, want, 1e-10 * want);
  g.assign(m.x.size(), 0.0);
  girtgdn1(m.md, m.w, m.x.data(), g.data(), m.IY);
  expect_close(g, m.central(), 1e-6);
}

// ---------------------------------------------------------------- groups

// Items 2PL and graded; group 2's rows share group 1's codes; group 2 has a free
// mean and s.d.
struct TwoGroups : Model {
  int cm = 0, cs = 0;
  TwoGroups(double mean, double sd, const std::vector<ItemSpec>& its = {{12, 2, {1}}, {4, 3, {1}}, {12, 2, {1}}},
            int D = 1, int nq = 15, double B = 4.0)
      : Model(its, D, nq, B, 2) {
    const int NI = md.NI;
    free_rows(1, NI);
    for (int i = 1; i <= NI; ++i)
      for (int s = 1; s <= MAXSLT; ++s) P(NI + i, s) = P(i, s);
    cm = code(mean);
    cs = code(sd);
    md.gmncod = {0, cm};
    md.gsdcod = {-1, cs};
    patterns(90);
    md.npatg = {50, 40};
  }
};

TEST(Likelihood, TwoGroupGradient) {
  struct Case {
    const char* what;
    std::vector<ItemSpec> items;
    int D, nq;
    double B, mean, sd;
  };
  const Case cases[] = {
      {"2PL and graded", {{12, 2, {1}}, {4, 3, {1}}, {12, 2, {1}}}, 1, 15, 4.0, 0.4, 1.3},
      {"two dimensions, 3PL, partial credit, graded, nominal",
       {{12, 2, {1}}, {13, 2, {1, 2}}, {2, 3, {1, 2}}, {4, 4, {2}}, {5, 3, {}}},
       2,
       7,
       2.0,
       0.2,
       0.9},
  };
  for (const Case& c : cases) {
  SCOPED_TRACE(c.what);
  TwoGroups m(c.mean, c.sd, c.items, c.D, c.nq, c.B);
  m.expect_unfloored();
  ASSERT_EQ(select_likform(m.md), likform::multi);
  const std::vector<double> g = m.gall();
  // The gradient leaves the caches as they were filled at x.
  pcache fresh;
  makefarray(m.md, m.x.data(), fresh);
  EXPECT_TRUE(std::equal(fresh.v.begin(), fresh.v.begin() + fresh.nrow * fresh.ncat * fresh.npt,
                         m.fa.v.begin()));
  // Mean and s.d. analytically, through the chain rule: as close to the central
  // differences as the item parameters.
  const std::vector<double> cd = m.central();
  EXPECT_NE(g[m.cm - 1], 0.0);
  EXPECT_NE(g[m.cs - 1], 0.0);
  expect_close(g, cd, 2e-6);
  }
}

// Where a category probability falls below the floor the likelihood reads the
// floor, which no parameter moves: the gradient leaves those terms out and
// matches the central differences of f. A graded item with two thresholds 0.03
// apart (its middle category on the floor at most points) and a steep 2PL item
// (both categories on the floor in the tails); one group through the
// one-dimensional form, two groups (free mean and s.d.) through the cached one.
TEST(Likelihood, FlooredProbabilitiesAddNothingToTheGradient) {
  auto floor_it = [](Model& m, int r) {
    m.x[m.P(r, slot_a(1, m.C)) - 1] = 2.6;                                  // the steep 2PL
    m.x[m.P(r + 1, slot_b(3, m.C)) - 1] = m.x[m.P(r + 1, slot_b(2, m.C)) - 1] + 0.03;  // near-equal thresholds
    // Observed responses on the floor at some points: the middle category and both binary ones.
    int floored = 0;
    makefarray(m.md, m.x.data(), m.fa);
    for (int p = 1; p <= m.IY.rows; ++p)
      for (int j = 1; j <= 2; ++j) {
        const int y = m.IY(p, j);
        if (y >= 998) continue;
        for (int k = 1; k <= m.fa.npt; ++k) floored += m.fa(j, y + 1, k) == PFLOOR;
      }
    EXPECT_GT(floored, 100);
  };
  {
    SCOPED_TRACE("one group");
    Model m({{12, 2, {1}}, {4, 4, {1}}, {13, 2, {1}}}, 1);
    m.free_rows(1, 3);
    m.patterns(120);
    floor_it(m, 1);
    std::vector<double> g(m.x.size(), 3.0);
    girtgdn1(m.md, m.w, m.x.data(), g.data(), m.IY);
    expect_close(g, m.central(), 2e-6);
  }
  {
    SCOPED_TRACE("two groups");
    TwoGroups m(0.4, 1.3, {{12, 2, {1}}, {4, 4, {1}}, {13, 2, {1}}});
    floor_it(m, 1);
    ASSERT_EQ(select_likform(m.md), likform::multi);
    expect_close(m.gall(), m.central(), 2e-6);
  }
}

// The derivative cache holds pgradaq's value at every free slot, category and
// point of every row (group 2's rows at its own mean and s.d.), binary logistic
// items (whose lower category is stored as the upper one negated) among other
// types; a zero may be stored with either sign. So it does when its floor test
// reads the probability cache of the same point (and the exponentials kept
// there), and with slopes and thresholds steep enough to put categories on the
// floor (derivative 0 there). A probability cache filled at another x lends
// its floor test but not its exponentials.
TEST(Likelihood, DerivativeCacheHoldsEachSlotsDerivative) {
  struct Case {
    const char* what;
    std::vector<ItemSpec> items;
    int D, nq;
  };
  const Case cases[] = {
      {"2PL, 3PL and graded", {{12, 2, {1}}, {13, 2, {1}}, {4, 3, {1}}}, 1, 15},
      {"two dimensions, 3PL, partial credit, nominal", {{13, 2, {1, 2}}, {2, 3, {1, 2}}, {5, 3, {}}, {12, 2, {2}}}, 2, 7},
  };
  for (const Case& c : cases) {
    for (const bool steep : {false, true}) {
      TwoGroups m(0.4, 1.3, c.items, c.D, c.nq, 3.0);
      if (steep) {
        // Every slot but the asymptote eight times as far from 0 (group 2's
        // rows share group 1's codes).
        std::vector<char> done(m.x.size(), 0);
        for (int r = 1; r <= m.md.NI; ++r)
          for (int s = 2; s <= m.md.nslots; ++s)
            if (const int code = m.md.code(r, s); code > 0 && !done[static_cast<std::size_t>(code - 1)]) {
              m.x[static_cast<std::size_t>(code - 1)] *= 8.0;
              done[static_cast<std::size_t>(code - 1)] = 1;
            }
      }
      for (const int values : {0, 1, 2}) {
        const bool with_values = values > 0;
        if (values == 2 && steep) continue;  // keeps the floor tests of both x the same
        SCOPED_TRACE(std::string(c.what) + (steep ? ", steep" : "") +
                     (values == 1 ? ", floor from the values" : values == 2 ? ", values at another x" : ""));
        if (values == 1) makefarray(m.md, m.x.data(), m.fa);
        if (values == 2) {
          std::vector<double> moved = m.x;
          for (double& v : moved) v *= 1.0 + 1e-6;  // other bits, the same categories on the floor
          makefarray(m.md, moved.data(), m.fa);
        }
        makegarray(m.md, m.x.data(), m.ga, with_values ? &m.fa : nullptr);
        int compared = 0, floored = 0;
        for (int r = 1; r <= 2 * m.md.NI; ++r) {
          double mean, sd;
          group_scale(m.md, m.x.data(), (r - 1) / m.md.NI + 1, mean, sd);
          const int K = m.md.item_ncat(m.md.item_of(r));
          for (int s = 1; s <= m.md.nslots; ++s) {
            if (m.md.code(r, s) <= 0) continue;
            for (int k = 1; k <= m.ga.npt; ++k) {
              int iq[MAXDIM];
              double theta[MAXDIM];
              qwalk(k, iq, m.md.D, m.md.NQ);
              for (int d = 0; d < m.md.D; ++d) theta[d] = mean + sd * m.md.xq(iq[d]);
              for (int h = 1; h <= K; ++h) {
                const double d = pgradaq(m.md, r, s, m.x.data(), h - 1, theta);
                ASSERT_EQ(m.ga(r, s, h, k), d) << r << " " << s << " " << h << " " << k;
                if (d == 0.0 && pgradraw(m.md, r, s, m.x.data(), h - 1, theta) != 0.0) ++floored;
                ++compared;
              }
            }
          }
        }
        EXPECT_GT(compared, 0);
        if (steep) {
          EXPECT_GT(floored, 0);
        }
      }
    }
  }
}

TEST(Likelihood, StandardGroupEqualsOneGroup) {
  TwoGroups m(0.0, 1.0);
  const double f2 = m.fall(m.x);
  // The same items and patterns as one group.
  m.md.NG = 1;
  double f1 = 0.0;
  girtfcn1(m.md, m.w, m.x.data(), f1, m.IY);
  EXPECT_NEAR(f2, f1, 1e-12 * f1);
}

// ---------------------------------------------------------------- dimensions

TEST(Likelihood, TwoDimensionsGradient) {
  Model m({{12, 2, {1}}, {12, 2, {2}}, {2, 3, {1}}, {4, 3, {2}}, {13, 2, {1, 2}}}, 2, 9, 3.0);
  m.free_rows(1, 5);
  m.patterns(80);
  m.expect_unfloored();
  ASSERT_EQ(select_likform(m.md), likform::multi);
  expect_close(m.gall(), m.central(), 2e-6);

  // Correlated factors with a free correlation.
  m.md.corrfc = true;
  m.md.crcod[1 - 1] = -1;
  m.md.crcod[3 - 1] = -1;
  const int cr = m.code(0.35);
  m.md.crcod[2 - 1] = cr;
  // The correlation analytically, through the weights of the grid.
  const std::vector<double> g = m.gall();
  EXPECT_DOUBLE_EQ(m.w.corr.RCORR(2), 0.35);  // the correlation state is left at x
  EXPECT_NE(g[cr - 1], 0.0);
  expect_close(g, m.central(), 2e-6);

  // An identity correlation weights exactly as uncorrelated factors.
  const double fc = (m.md.crcod[1] = 0, m.fall(m.x));
  m.md.corrfc = false;
  EXPECT_EQ(m.fall(m.x), fc);
}

// Three correlated dimensions: two correlations free, the third one sharing
// the first one's code (its derivative is the sum of both positions').
TEST(Likelihood, ThreeCorrelatedDimensionsGradient) {
  Model m({{12, 2, {1}}, {12, 2, {2}}, {4, 3, {3}}, {13, 2, {1, 3}}, {2, 3, {2}}, {12, 2, {2, 3}}}, 3, 7, 2.5);
  m.free_rows(1, 6);
  m.patterns(60);
  m.expect_unfloored();
  m.md.corrfc = true;
  for (int d = 1; d <= 3; ++d) m.md.crcod[static_cast<std::size_t>(d * (d + 1) / 2 - 1)] = -1;
  const int r21 = m.code(0.3), r31 = m.code(-0.2);
  m.md.crcod[2 - 1] = r21;
  m.md.crcod[4 - 1] = r31;
  m.md.crcod[5 - 1] = r21;
  ASSERT_EQ(select_likform(m.md), likform::multi);
  const std::vector<double> g = m.gall();
  EXPECT_NE(g[r21 - 1], 0.0);
  EXPECT_NE(g[r31 - 1], 0.0);
  expect_close(g, m.central(), 2e-6);
}

TEST(Likelihood, SecondDimensionUnusedAddsLogWeightSum) {
  const std::vector<ItemSpec> items = {{12, 2, {1}}, {2, 3, {1}}, {4, 3, {1}}};
  Model m1(items, 1);
  m1.free_rows(1, 3);
  m1.patterns(60);
  const double f1 = m1.fall(m1.x);
  int N = 0;
  for (int p = 1; p <= 60; ++p) N += m1.IY(p, 4);
  const std::vector<double> x1 = m1.x;
  const iymat IY = m1.IY;

  Model m2(items, 2);
  m2.free_rows(1, 3);  // the same codes and values: slopes on dimension 1 only
  ASSERT_EQ(m2.x, x1);
  m2.IY = IY;
  EXPECT_NEAR(m2.fall(m2.x), f1 - N * std::log(sum_w(m2.md)), 1e-11 * f1);
}

// ---------------------------------------------------------------- Ramsay curve

TEST(Likelihood, RamsayCurveGradient) {
  Model m({{12, 2, {1}}, {4, 3, {1}}, {2, 3, {1}}}, 1, 21);
  m.free_rows(1, 3);
  m.md.bsord = 3;
  m.md.nknot = 5;
  const double coef[5] = {0.2, -0.1, 0.3, 0.05, -0.2};
  for (int i = 1; i <= 5; ++i) m.md.knots[static_cast<std::size_t>(i - 1)] = m.code(coef[i - 1]);
  m.patterns(70);
  m.expect_unfloored();
  ASSERT_EQ(select_likform(m.md), likform::multi);
  // The spline coefficients analytically, through the log density: as close to
  // the central differences as the item parameters.
  const std::vector<double> g = m.gall(), c = m.central();
  for (int i = 1; i <= 5; ++i) EXPECT_NE(g[static_cast<std::size_t>(m.md.knots[static_cast<std::size_t>(i - 1)] - 1)], 0.0);
  expect_close(g, c, 2e-6);
}

// ---------------------------------------------------------------- dispatchers

TEST(Dispatch, RefusedModels) {
  struct Case {
    const char* what;
    int NG, D, corr, bsp, ncov, mlevel;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"Ramsay, two groups", 2, 1, 0, 3, 0, 0, " Ramsy Curve Method doesn't support correlation matrix now!\n"},
      {"two groups, correlated", 2, 2, 1, 0, 0, 0, " MultiGroup Model doesn't support correlation matrix now!\n"},
      {"spline degree 1", 1, 1, 0, 1, 0, 0, " Error! BSP should be 2 or 3.\n"},
      {"Ramsay, two dimensions", 1, 2, 0, 2, 0, 0, " Ramsay Curve Method supports one latent dimension only!\n"},
  };
  for (const Case& c : cases) {
    Model m({{12, 2, {1}}}, c.D, 5, 4.0, c.NG);
    m.free_rows(1, 1);
    m.md.corrfc = c.corr != 0;
    m.md.bsord = c.bsp;
    m.md.nknot = 5;
    m.md.ncov = c.ncov;
    m.md.mlevel = c.mlevel;
    m.patterns(3);
    double f = 0.0;
    int st = -9;
    EXPECT_EQ(console_of([&] { st = girtfcnall(m.md, m.w, m.x.data(), f, m.IY, m.DY, m.fa); }), c.line) << c.what;
    EXPECT_EQ(st, lik_refused) << c.what;
    EXPECT_EQ(f, -1.0) << c.what;
    std::vector<double> g(2, 5.0);
    EXPECT_EQ(console_of([&] { st = girtgdnall(m.md, m.w, m.x.data(), g.data(), m.IY, m.DY, m.fa, m.ga); }), "");
    EXPECT_EQ(st, lik_refused) << c.what;
    EXPECT_EQ(g, std::vector<double>(2, 0.0)) << c.what;
  }
}

TEST(Dispatch, OneDimensionIgnoresCorrelationSwitch) {
  TwoGroups m(0.2, 0.9);
  m.md.corrfc = true;
  EXPECT_EQ(select_likform(m.md), likform::multi);
  const double f = m.fall(m.x);
  m.md.corrfc = false;
  EXPECT_EQ(m.fall(m.x), f);
  m.md.NG = 1;
  m.md.corrfc = true;
  EXPECT_EQ(select_likform(m.md), likform::one);
}

// A stand-in put in the evaluation context takes the place of the covariate form: here a
// quadratic, so the correlation quotient has a closed form.
void quad_f(int n, const double* x, double& f, const iymat&, const dymat&) {
  f = 0.0;
  for (int m = 0; m < n; ++m) f += (m + 1) * x[m] * x[m];
}
void quad_g(int, const double* x, double* g, const iymat&, const dymat&) { g[0] += 100.0; }

TEST(Dispatch, CovariateFormThroughItsHook) {
  Model m({{12, 2, {1, 2}}, {12, 2, {1, 2}}}, 2, 5);
  m.free_rows(1, 2);
  m.md.corrfc = true;
  m.md.crcod[1 - 1] = -1;
  m.md.crcod[3 - 1] = -1;
  const int cr = m.code(0.3);
  m.md.crcod[2 - 1] = cr;
  m.patterns(5);
  m.md.ncov = 1;
  m.w.cov_f = quad_f;
  m.w.cov_g = quad_g;
  ASSERT_EQ(select_likform(m.md), likform::cov);
  EXPECT_FALSE(likform_uses_caches(m.md));
  double f = 0.0;
  EXPECT_EQ(girtfcnall(m.md, m.w, m.x.data(), f, m.IY, m.DY, m.fa), lik_ok);
  double want = 0.0;
  quad_f(m.md.npar, m.x.data(), want, m.IY, m.DY);
  EXPECT_EQ(f, want);
  std::vector<double> g = m.gall();
  EXPECT_EQ(g[0], 100.0);  // item part from the form
  const double h = f32(1e-6);
  EXPECT_NEAR(g[cr - 1], cr * (2 * m.x[cr - 1] + h), 1e-6 * cr);
  for (int k = 2; k < cr; ++k) EXPECT_EQ(g[k - 1], 0.0);
}

}  // namespace
