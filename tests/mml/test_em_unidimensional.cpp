// EM estimation for one dimension: the E-step against a direct posterior, the item
// M-step against finite differences and the whole-vector map, the convergence
// criteria with their console lines, and agreement with the whole-vector
// estimator on simulated data.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/parallel.h"
#include "core/units.h"
#include "mml/em_shared.h"
#include "mml/em_unidimensional.h"
#include "mml/lbfgsb.h"
#include "model/param_domain.h"
#include "model/irt_model.h"
#include "mml_fixture.h"
#include "support/test_support.h"

using namespace vt;

namespace {

using mmlt::Console;

double neglogl(const IrtModel& m, const std::vector<double>& x, const iymat& IY) {
  double f = 0.0;
  EvalContext w;
  girtfcn1(m, w, x.data(), f, IY);
  return f;
}

struct EmRun {
  std::vector<double> x;
  double fout[2] = {-9.0, -9.0};
  int iter = -1;
  std::vector<std::string> lines;  // the "Iteration:" lines
  std::string console;
};

// em_unidimensional from the vector x_in with the iteration limit itenor.
EmRun run_em_unidimensional(mmlt::Fit& f, const iymat& IY, int itenor, std::vector<double> x_in = {}) {
  EmRun r;
  r.x = x_in.empty() ? f.start() : x_in;
  f.opt.itenor = itenor;
  Console con;
  em_unidimensional(f.setup(), r.x.data(), r.fout, r.iter, IY, dymat{});
  r.lines = con.iteration_lines();
  r.console = con.out.str();
  return r;
}

// The value printed in the last ten columns of an "Iteration:" line.
double printed(const std::string& line) { return std::stod(line.substr(line.size() - 10)); }

double max_change(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// A one-group model of the items with simulated responses of n persons.
iymat model(mmlt::Fit& f, const std::vector<mmlt::Item>& items, int n, unsigned seed, int nq = 21) {
  int C = 2;
  for (const auto& it : items) C = std::max(C, it.K);
  f.m = mmlt::base(static_cast<int>(items.size()), C, 1, nq);
  mmlt::codes(f.m, items, 1);
  f.opt.iconvt = CriterionType::loglik_change;
  return mmlt::simulate(f.m, items, {n}, seed);
}

// Probabilities of every item at every node from the closed forms of the fixture
// (rows 1..NI, categories 1..K, nodes 1..NQ).
pcache closed_form_probs(const IrtModel& m, const std::vector<mmlt::Item>& items) {
  const int NI = static_cast<int>(items.size()), NQ = m.NQ;
  pcache P;
  P.shape(NI, m.C, NQ);
  for (int j = 1; j <= NI; ++j)
    for (int k = 1; k <= NQ; ++k) {
      const auto p = mmlt::probs(items[static_cast<std::size_t>(j - 1)], m.xq(k));
      for (int h = 1; h <= items[static_cast<std::size_t>(j - 1)].K; ++h) P(j, h, k) = p[static_cast<std::size_t>(h - 1)];
    }
  return P;
}

// x of the model with the items' own parameter values (codes as mmlt::codes sets them).
std::vector<double> true_x(const std::vector<mmlt::Item>& items) {
  std::vector<double> x;
  for (const auto& it : items) {
    if (it.type == 13) x.push_back(it.c);
    for (double b : it.b) x.push_back(b);
    x.push_back(it.a);
  }
  return x;
}

// The E-step counts r of items 1..NI at the probabilities P, and the points of
// the standard grid (node indices in iq) that the item M-steps sum over.
em_points counts_at(const IrtModel& m, const iymat& IY, int NI, const pcache& P, pcache& r, std::vector<int>& iq) {
  em_patterns pat;
  pat.build(m, IY, NI, P.ncat, P.npt);
  std::vector<double> work;
  em_estep(pat, P, NI, m.WQ.data(), r, work);
  iq.resize(static_cast<std::size_t>(m.NQ));
  for (int k = 1; k <= m.NQ; ++k) iq[static_cast<std::size_t>(k - 1)] = k;
  return em_points{m.NQ, 1, m.WQ.data(), iq.data(), nullptr, &m};
}

// x at the items' own values (npar entries) and the E-step counts there.
em_points counts_at_truth(const IrtModel& m, const std::vector<mmlt::Item>& items, const iymat& IY,
                          std::vector<double>& x, pcache& r, std::vector<int>& iq) {
  x = true_x(items);
  x.resize(static_cast<std::size_t>(m.npar));
  pcache P;
  makefarray(m, x.data(), P);
  return counts_at(m, IY, static_cast<int>(items.size()), P, r, iq);
}

}  // namespace

// ---------------------------------------------------------------- E-step

TEST(EmEstep, CountsAreTheDirectPosteriorSums) {
  const std::vector<mmlt::Item> items = {{12, 2, 1.2, 0.0, {0.4}},
                                         {4, 3, 0.9, 0.0, {-0.7, 0.6}},
                                         {13, 2, 1.5, 0.0, {0.2}, 0.2}};
  mmlt::Fit f;
  iymat IY = model(f, items, 40, 3, 9);
  const IrtModel& m = f.m;
  // Missing responses, an all-missing pattern and frequencies above 1.
  for (int p = 1; p <= 40; ++p) IY(p, 4) = 1 + p % 3;
  IY(5, 2) = 998;
  IY(9, 1) = 999;
  IY(9, 3) = 998;
  for (int j = 1; j <= 3; ++j) IY(12, j) = 999;
  // One probability far below the floor.
  pcache P = closed_form_probs(m, items);
  P(1, IY(1, 1) + 1, 2) = 1e-12;

  em_patterns pat;
  pat.build(m, IY, 3, P.ncat, P.npt);
  pcache r;
  std::vector<double> work, v(static_cast<std::size_t>(40 * P.npt));
  const double F = em_estep(pat, P, 3, m.WQ.data(), r, work, v.data());

  const int NQ = m.NQ;
  double sumW = 0.0;
  for (int k = 1; k <= NQ; ++k) sumW += m.wq(k);
  std::vector<double> expect(static_cast<std::size_t>(3 * 3 * NQ), 0.0);
  double Fexp = 0.0;  // -log L: -sum freq_p log S_p
  for (int p = 1; p <= 40; ++p) {
    std::vector<double> L(static_cast<std::size_t>(NQ), 1.0);
    for (int k = 1; k <= NQ; ++k)
      for (int j = 1; j <= 3; ++j)
        if (IY(p, j) < 998) L[k - 1] *= std::max(P(j, IY(p, j) + 1, k), 1e-8);
    double S = 0.0;
    for (int k = 1; k <= NQ; ++k) S += m.wq(k) * L[k - 1];
    Fexp -= IY(p, 4) * std::log(S);
    for (int k = 1; k <= NQ; ++k) {
      EXPECT_NEAR(v[static_cast<std::size_t>((p - 1) * NQ + k - 1)], L[k - 1] / S, 1e-12 * (1 + L[k - 1] / S));
      for (int j = 1; j <= 3; ++j)
        if (IY(p, j) < 998) expect[static_cast<std::size_t>(((j - 1) * 3 + IY(p, j)) * NQ + k - 1)] += IY(p, 4) * L[k - 1] / S;
    }
  }
  for (int j = 1; j <= 3; ++j)
    for (int h = 1; h <= 3; ++h)
      for (int k = 1; k <= NQ; ++k)
        EXPECT_NEAR(r(j, h, k), expect[static_cast<std::size_t>(((j - 1) * 3 + h - 1) * NQ + k - 1)], 1e-9)
            << j << " " << h << " " << k;
  EXPECT_NEAR(F, Fexp, 1e-11 * std::fabs(Fexp));
  // The all-missing pattern: 1 / sum W at every node, and no count of its own
  // (each item's weighted counts sum to the frequency of its answers).
  for (int k = 1; k <= NQ; ++k) EXPECT_NEAR(v[static_cast<std::size_t>(11 * NQ + k - 1)], 1.0 / sumW, 1e-13);
  for (int j = 1; j <= 3; ++j) {
    double answered = 0.0, weighted = 0.0;
    for (int p = 1; p <= 40; ++p)
      if (IY(p, j) < 998) answered += IY(p, 4);
    for (int h = 1; h <= 3; ++h)
      for (int k = 1; k <= NQ; ++k) weighted += m.wq(k) * r(j, h, k);
    EXPECT_NEAR(weighted, answered, 1e-9);
  }
}

// The E-step goes in runs of patterns (products carried over shared prefixes,
// sums side by side, counts row by row): its counts, -log L and ratios keep the
// bits of the plain loop over the blocks (at most 512 patterns, of equal length,
// summed in block order), on one thread and on several, for sorted patterns
// sharing their first rows (one of them missing) and unsorted ones with
// frequencies (some 0), at two sets of probabilities (the second E-step on the
// lists the first one kept). The posterior rows alone (em_rows) are the same.
TEST(EmEstep, RunsGiveThePlainLoopsBits) {
  const int NI = 9, NQ = 13;
  IrtModel m = mmlt::base(NI, 3, 1, NQ);
  for (int j = 1; j <= NI; ++j) m.ncat[static_cast<std::size_t>(j - 1)] = j % 3 == 0 ? 3 : 2;
  for (bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted" : "unsorted");
    const int np = sorted ? 1100 : 600;
    iymat IY;
    IY.resize(np, NI + 1);
    unsigned s = 99u;
    auto next = [&]() {
      s = s * 1103515245u + 12345u;
      return static_cast<int>((s >> 16) & 0x7fff);
    };
    for (int p = 1; p <= np; ++p) {
      for (int j = 1; j <= NI; ++j) IY(p, j) = next() % 11 == 0 ? 999 : next() % m.item_ncat(j);
      IY(p, NI + 1) = sorted ? 1 : next() % 4;
      if (sorted) {
        IY(p, 1) = 1;
        IY(p, 2) = 999;
        IY(p, 3) = 2;
        IY(p, 4) = 0;
        IY(p, 5) = 1;
      }
    }
    if (sorted) {
      std::vector<std::vector<int>> rows(static_cast<std::size_t>(np));
      for (int p = 1; p <= np; ++p)
        for (int j = 1; j <= NI + 1; ++j) rows[static_cast<std::size_t>(p - 1)].push_back(IY(p, j));
      std::sort(rows.begin(), rows.end());
      for (int p = 1; p <= np; ++p)
        for (int j = 1; j <= NI + 1; ++j) IY(p, j) = rows[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(j - 1)];
    }
    em_patterns pat;
    pat.build(m, IY, NI, 3, NQ);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      set_worker_count(threads);
      std::vector<double> work;
      for (int set = 0; set < 2; ++set) {
        pcache P;
        P.shape(NI, 3, NQ);
        for (double& v : P.v) v = (1 + next()) / 32768.0 * (next() % 13 == 0 ? 1e-6 : 1.0);
        pcache r;
        std::vector<double> v(static_cast<std::size_t>(np) * NQ);
        const double F = em_estep(pat, P, NI, m.WQ.data(), r, work, v.data());
        // The plain loop.
        const int nb = (np + 511) / 512, len = (np + nb - 1) / nb;
        const std::size_t rs = static_cast<std::size_t>(NI) * 3 * NQ;
        std::vector<double> part(static_cast<std::size_t>(nb) * rs, 0.0), ratios(v.size()),
            logs(static_cast<std::size_t>(np));
        double Fp = 0.0;
        for (int b = 0; b < nb; ++b) {
          double fb = 0.0;
          for (int p = 1 + b * len; p <= std::min(np, (b + 1) * len); ++p) {
            std::vector<const double*> rows;
            std::vector<std::size_t> at;
            for (int j = 1; j <= NI; ++j) {
              const int y = IY(p, j);
              if (y >= m.item_ncat(j)) continue;
              rows.push_back(P.row(j, y + 1));
              at.push_back(P.at(j, y + 1, 1));
            }
            auto fl = [](double q) { return q < EM_EFLOOR ? EM_EFLOOR : q; };
            std::vector<double> u(NQ, 1.0);
            std::size_t i = 0;
            for (; i + 4 <= rows.size(); i += 4)
              for (int k = 0; k < NQ; ++k)
                u[k] *= (fl(rows[i][k]) * fl(rows[i + 1][k])) * (fl(rows[i + 2][k]) * fl(rows[i + 3][k]));
            for (; i < rows.size(); ++i)
              for (int k = 0; k < NQ; ++k) u[k] *= fl(rows[i][k]);
            double S = 0.0;
            for (int k = 0; k < NQ; ++k) {
              const double t = m.wq(k + 1) * u[k];
              S += t;
            }
            ASSERT_GE(S, 1e-250);
            for (int k = 0; k < NQ; ++k) ratios[static_cast<std::size_t>(p - 1) * NQ + k] = u[k] / S;
            logs[static_cast<std::size_t>(p - 1)] = std::log(S) + 0.0;
            const double f = IY(p, NI + 1);
            if (f == 0.0) continue;
            fb -= f * (std::log(S) + 0.0);
            const double fs = f / S;
            for (int k = 0; k < NQ; ++k) u[k] *= fs;
            for (std::size_t a : at)
              for (int k = 0; k < NQ; ++k) part[static_cast<std::size_t>(b) * rs + a + k] += u[k];
          }
          Fp += fb;
        }
        EXPECT_EQ(F, Fp);
        EXPECT_EQ(v, ratios);
        for (std::size_t e = 0; e < rs; ++e) {
          double t = part[e];
          for (int b = 1; b < nb; ++b) t += part[static_cast<std::size_t>(b) * rs + e];
          ASSERT_EQ(r.v[e], 0.0 + t) << "count " << e;
        }
        // The posterior rows alone (rows of NQ + 3 values here), as the E-step formed them.
        const std::size_t vs = NQ + 3;
        std::vector<double> rows(static_cast<std::size_t>(np) * vs, -1.0), lS(static_cast<std::size_t>(np));
        em_rows(pat, P, NI, m.WQ.data(), work, rows.data(), vs, lS.data());
        for (int p = 0; p < np; ++p)
          for (int k = 0; k < NQ; ++k)
            ASSERT_EQ(rows[static_cast<std::size_t>(p) * vs + k], ratios[static_cast<std::size_t>(p) * NQ + k])
                << "pattern " << p << " point " << k;
        EXPECT_EQ(lS, logs);
      }
    }
    set_worker_count(0);
  }
}

TEST(EmEstep, LongPatternsKeepTheirPosterior) {
  // 200 answers (as many items as the tables hold) of probability
  // 1e-3 * (1 + k/NQ): the product underflows, the posterior is
  // prod(1 + k/NQ) normalised, computed here in logarithms.
  const int NI = MAXITM, NQ = 7;
  IrtModel md = mmlt::base(NI, 2, 1, NQ);
  for (int j = 1; j <= NI; ++j) md.ncat[static_cast<std::size_t>(j - 1)] = 2;
  pcache P;
  P.shape(NI, 2, NQ);
  for (int j = 1; j <= NI; ++j)
    for (int k = 1; k <= NQ; ++k) P(j, 2, k) = 1e-3 * (1.0 + double(k) / NQ);
  iymat IY;
  IY.resize(1, NI + 1);
  for (int j = 1; j <= NI; ++j) IY(1, j) = 1;
  IY(1, NI + 1) = 2;
  em_patterns pat;
  pat.build(md, IY, NI, 2, NQ);
  pcache r;
  std::vector<double> work, v(NQ);
  const double F = em_estep(pat, P, NI, md.WQ.data(), r, work, v.data());
  std::vector<double> lg(NQ);
  for (int k = 1; k <= NQ; ++k) lg[k - 1] = NI * std::log(1.0 + double(k) / NQ);
  const double m = *std::max_element(lg.begin(), lg.end());
  double S = 0.0;
  for (int k = 1; k <= NQ; ++k) S += md.wq(k) * std::exp(lg[k - 1] - m);
  // -log L = -2 (NI log 1e-3 + m + log S), far below the smallest double as a product.
  EXPECT_NEAR(F, -2.0 * (NI * std::log(1e-3) + m + std::log(S)), 1e-9 * std::fabs(F));
  for (int k = 1; k <= NQ; ++k) {
    EXPECT_NEAR(v[k - 1], std::exp(lg[k - 1] - m) / S, 1e-9 * v[k - 1]);
    EXPECT_NEAR(r(1, 2, k), 2 * v[k - 1], 1e-9 * v[k - 1]);
  }
}

// ---------------------------------------------------------------- M-step

TEST(EmMstep, GradientIsTheDerivativeOfTheItemObjective) {
  // Each item's analytic gradient by its M-step vector (graded increments
  // included) against central differences of its objective, at counts from a real
  // E-step. The fourth item's second threshold is fixed, which breaks its run.
  const std::vector<mmlt::Item> items = {{12, 2, 1.1, 0.0, {0.3}},
                                         {13, 2, 1.4, 0.0, {0.5}, 0.15},
                                         {4, 4, 1.0, 0.0, {-0.8, 0.1, 0.9}},
                                         {4, 4, 1.3, 0.0, {-0.4, 0.1, 0.7}},
                                         {2, 3, 0.8, 0.0, {-0.2, 0.5}}};
  mmlt::Fit f;
  const iymat IY = model(f, items, 500, 17);
  IrtModel& m = f.m;
  mmlt::code(m, 4, 4) = -2;  // fixed at the first fixed value
  mmlt::fixed(m, 1) = 0.1;
  std::vector<double> x;
  pcache r;
  std::vector<int> iq;
  const em_points pts = counts_at_truth(m, items, IY, x, r, iq);

  for (int j = 1; j <= 5; ++j) {
    em_item it;
    std::vector<double> X(EM_MAXPOS), G(EM_MAXPOS), Gd(EM_MAXPOS);
    em_pack(m, j, x.data(), it, X.data());
    ASSERT_GT(it.n, 0);
    for (int m = 0; m < it.n; ++m) X[m] += 0.05 * (m % 2 ? 1 : -1);  // off the counts' own point
    std::vector<double> xw = x;
    em_item_objective(it, X.data(), G.data(), xw.data(), pts, r);
    for (int m = 0; m < it.n; ++m) {
      auto Xp = X, Xm = X;
      const double h = 1e-5;
      Xp[m] += h;
      Xm[m] -= h;
      const double cd = (em_item_objective(it, Xp.data(), Gd.data(), xw.data(), pts, r) -
                         em_item_objective(it, Xm.data(), Gd.data(), xw.data(), pts, r)) /
                        (2 * h);
      EXPECT_NEAR(G[m], cd, 1e-6 * std::max(1.0, std::fabs(cd))) << "item " << j << " entry " << m;
    }
  }
}

TEST(EmMstep, PointFormsAreBitForBitTheGeneralForm) {
  // The graded and binary rows' own objectives against the general one (pfunc
  // and pgrad at every node, category and parameter): value and gradient with
  // the same bits, at counts from a real E-step of data with missing responses
  // (999) and a category nobody chose, at the packed values, off them, and with
  // thresholds far enough out that the exponentials overflow, underflow, pass
  // the binary guard of 1000 or take the mirrored density. Node indices (the
  // model with the points or the item's own) and trait values (the adaptive
  // grid's form) alike. Binary items: a 2PL and a 3PL (its asymptote free).
  const std::vector<mmlt::Item> items = {{4, 4, 1.0, 0.0, {-0.8, 0.1, 0.9}},
                                         {4, 5, 1.4, 0.0, {-1.5, -0.5, 0.4, 1.3}},
                                         {4, 3, 0.7, 0.0, {-0.3, 0.6}},
                                         {12, 2, 1.1, 0.0, {0.3}},
                                         {13, 2, 1.3, 0.0, {-0.2}, 0.2}};
  mmlt::Fit fit;
  iymat IY = model(fit, items, 400, 29);
  for (int p = 1; p <= 400; p += 7) IY(p, 1 + p % 3) = 999;
  for (int p = 1; p <= 400; ++p)
    if (IY(p, 2) == 2) IY(p, 2) = 1;  // the middle category of item 2 is empty
  IrtModel& md = fit.m;
  mmlt::code(md, 2, 5) = -2;  // item 2's third threshold fixed, which breaks its run
  mmlt::fixed(md, 1) = 0.4;
  std::vector<double> x;
  pcache r;
  std::vector<int> iq;
  const em_points by_node = counts_at_truth(md, items, IY, x, r, iq);
  // The item's own model (no model with the points) takes the same form.
  em_points from_item = by_node;
  from_item.model = nullptr;
  std::vector<double> theta(static_cast<std::size_t>(md.NQ));
  for (int k = 1; k <= md.NQ; ++k) theta[static_cast<std::size_t>(k - 1)] = md.xq(k);
  em_points by_value = by_node;
  by_value.iq = nullptr;
  by_value.theta = theta.data();
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };

  for (int j = 1; j <= 5; ++j) {
    em_item it;
    std::vector<double> X0(EM_MAXPOS);
    em_pack(md, j, x.data(), it, X0.data());
    ASSERT_GT(it.n, 0);
    // The packed vector, one moved off it, and extreme thresholds: the first at
    // -400 (-800 for item 3), later increments of 355 and 800; a binary
    // difficulty at -400 and at -5 (a logit past the guard, not mirrored).
    std::vector<std::vector<double>> Xs = {X0, X0, X0};
    for (int m = 0; m < it.n; ++m) Xs[1][static_cast<std::size_t>(m)] += 0.07 * (m % 2 ? 1 : -1);
    if (j <= 3) {
      Xs[2][static_cast<std::size_t>(it.map[3] - 1)] = j == 3 ? -800.0 : -400.0;
      for (int s = 4; s <= items[static_cast<std::size_t>(j - 1)].K + 1; ++s)
        if (it.map[static_cast<std::size_t>(s)] > 0)
          Xs[2][static_cast<std::size_t>(it.map[static_cast<std::size_t>(s)] - 1)] = s == 4 ? 355.0 : 800.0;
    } else {
      Xs[2][static_cast<std::size_t>(it.map[3] - 1)] = -400.0;
      Xs.push_back(X0);
      Xs[3][static_cast<std::size_t>(it.map[3] - 1)] = -5.0;
    }
    for (const em_points* pts : std::vector<const em_points*>{&by_node, &from_item, &by_value})
      for (std::size_t v = 0; v < Xs.size(); ++v) {
        std::vector<double> G1(EM_MAXPOS, 7.0), G2(EM_MAXPOS, -7.0), x1 = x, x2 = x;
        const double f1 = em_item_objective(it, Xs[v].data(), G1.data(), x1.data(), *pts, r);
        const double f2 = em_item_objective_general(it, Xs[v].data(), G2.data(), x2.data(), *pts, r);
        ASSERT_TRUE(std::isfinite(f1)) << "item " << j << " vector " << v;
        EXPECT_EQ(bits(f1), bits(f2)) << "item " << j << " vector " << v << ": " << f1 << " against " << f2;
        for (int m = 0; m < it.n; ++m)
          EXPECT_EQ(bits(G1[static_cast<std::size_t>(m)]), bits(G2[static_cast<std::size_t>(m)]))
              << "item " << j << " vector " << v << " entry " << m;
        EXPECT_EQ(x1, x2);
      }
  }
}

TEST(EmMstep, InformationIsTheHessianWhereTheCountsFollowTheModel) {
  // Where each point's counts are its expected cases times the item's own
  // probabilities at X0, the expected information of the item objective is its
  // Hessian at X0: against central differences of the analytic gradient, for a
  // 2PL, a 3PL, a graded item (its second threshold fixed, which breaks the
  // run of increments), a graded item of five categories and a partial credit
  // item, on trait values where no probability reaches the floor. The matrix is
  // symmetric, and an item without expected cases has none.
  const std::vector<mmlt::Item> items = {{12, 2, 1.1, 0.0, {0.3}},
                                         {13, 2, 1.4, 0.0, {0.5}, 0.15},
                                         {4, 4, 1.0, 0.0, {-0.8, 0.1, 0.9}},
                                         {4, 5, 0.9, 0.0, {-1.2, -0.3, 0.4, 1.1}},
                                         {2, 3, 0.8, 0.0, {-0.2, 0.5}}};
  mmlt::Fit f;
  model(f, items, 50, 3);
  IrtModel& m = f.m;
  mmlt::code(m, 3, 4) = -2;
  mmlt::fixed(m, 1) = 0.1;
  std::vector<double> x = true_x(items);
  x.resize(static_cast<std::size_t>(m.npar));
  const int Q = 13;
  std::vector<double> theta(Q), w(Q);
  for (int k = 0; k < Q; ++k) {
    theta[static_cast<std::size_t>(k)] = -2.4 + 0.4 * k;
    w[static_cast<std::size_t>(k)] = 0.02 + 0.01 * (k % 4);
  }
  const em_points pts{Q, 1, w.data(), nullptr, theta.data(), &m};
  for (int j = 1; j <= 5; ++j) {
    SCOPED_TRACE(j);
    em_item it;
    std::vector<double> X0(EM_MAXPOS);
    em_pack(m, j, x.data(), it, X0.data());
    const int n = it.n;
    ASSERT_GT(n, 0);
    for (int a = 0; a < n; ++a) X0[static_cast<std::size_t>(a)] += 0.04 * (a % 2 ? 1 : -1);
    std::vector<double> xw = x;
    em_unpack(it, X0.data(), xw.data());
    pcache r;
    r.shape(m.NI, m.C, Q);
    for (int k = 1; k <= Q; ++k) {
      const double cases = 40.0 + 7.0 * k;  // expected cases at the point
      double sum = 0.0;
      for (int h = 1; h <= items[static_cast<std::size_t>(j - 1)].K; ++h) {
        const double P = pfuncaq(m, j, xw.data(), h - 1, &theta[static_cast<std::size_t>(k - 1)]);
        ASSERT_GT(P, 0.002);
        r(j, h, k) = cases * P / w[static_cast<std::size_t>(k - 1)];
        sum += P;
      }
      ASSERT_NEAR(sum, 1.0, 1e-12);
    }
    std::vector<double> G(EM_MAXPOS), I(static_cast<std::size_t>(n) * n), Gp(EM_MAXPOS), Gm(EM_MAXPOS),
        Iw(static_cast<std::size_t>(n) * n);
    const double fi = em_item_information(it, X0.data(), G.data(), I.data(), xw.data(), pts, r);
    std::vector<double> Gv(EM_MAXPOS);
    EXPECT_EQ(fi, em_item_objective(it, X0.data(), Gv.data(), xw.data(), pts, r));
    for (int a = 0; a < n; ++a) EXPECT_EQ(G[static_cast<std::size_t>(a)], Gv[static_cast<std::size_t>(a)]);
    const double h = 1e-5;
    for (int b = 0; b < n; ++b) {
      auto Xp = X0, Xm = X0;
      Xp[static_cast<std::size_t>(b)] += h;
      Xm[static_cast<std::size_t>(b)] -= h;
      em_item_objective(it, Xp.data(), Gp.data(), xw.data(), pts, r);
      em_item_objective(it, Xm.data(), Gm.data(), xw.data(), pts, r);
      for (int a = 0; a < n; ++a) {
        const double cd = (Gp[static_cast<std::size_t>(a)] - Gm[static_cast<std::size_t>(a)]) / (2 * h);
        EXPECT_NEAR(I[static_cast<std::size_t>(a) * n + b], cd, 1e-5 * std::max(1.0, std::fabs(cd)))
            << "entry " << a << ", " << b;
        EXPECT_EQ(I[static_cast<std::size_t>(a) * n + b], I[static_cast<std::size_t>(b) * n + a]);
      }
    }
    pcache none;
    none.shape(m.NI, m.C, Q);
    EXPECT_EQ(em_item_information(it, X0.data(), G.data(), Iw.data(), xw.data(), pts, none), 0.0);
    for (double v : Iw) EXPECT_EQ(v, 0.0);
  }
}

TEST(EmMstep, ScoringReachesTheItemMinimumWithinItsBounds) {
  // The M-step from a start away from the counts' point ends where a tight
  // L-BFGS-B on the same objective ends (an independent minimiser): the
  // same value or lower, and its projected gradient near zero. Counts from a
  // real E-step at the true values; the 3PL item's data have no guessing
  // (c = 0), so its asymptote ends on its bound, held there exactly.
  const std::vector<mmlt::Item> items = {{12, 2, 1.1, 0.0, {0.3}},
                                         {13, 2, 1.4, 0.0, {0.5}, 0.2},
                                         {13, 2, 1.2, 0.0, {-0.4}, 0.0},
                                         {4, 4, 1.0, 0.0, {-0.8, 0.1, 0.9}},
                                         {2, 3, 0.8, 0.0, {-0.2, 0.5}}};
  mmlt::Fit f;
  const iymat IY = model(f, items, 3000, 23);
  IrtModel& m = f.m;
  std::vector<double> x;
  pcache r;
  std::vector<int> iq;
  const em_points pts = counts_at_truth(m, items, IY, x, r, iq);
  for (int j = 1; j <= 5; ++j) {
    SCOPED_TRACE(j);
    std::vector<double> xs = x;
    {  // the start: every entry moved off
      em_item it;
      std::vector<double> X(EM_MAXPOS);
      em_pack(m, j, xs.data(), it, X.data());
      for (int a = 0; a < it.n; ++a) X[static_cast<std::size_t>(a)] += a == 0 && items[static_cast<std::size_t>(j - 1)].type == 13 ? 0.05 : 0.3;
      em_unpack(it, X.data(), xs.data());
    }
    std::vector<double> xn = xs;
    em_mstep ms(EM_FACTR1, MstepMethod::scoring);
    em_pack(m, j, xn.data(), ms.it, ms.X.data());
    EXPECT_TRUE(em_item_scoring(ms, xn.data(), pts, r));
    // L-BFGS-B alone, at a tight tolerance, from the same start.
    std::vector<double> xl = xs;
    em_mstep tight(10.0, MstepMethod::lbfgsb);
    em_pack(m, j, xl.data(), tight.it, tight.X.data());
    em_bounds(tight.it, tight.run);
    double fl = 0.0;
    lbfgsb_minimize(tight.run, tight.X.data(), fl, tight.G.data(), INT_MAX, [&](const double* X, double& fv, double* G) {
      fv = em_item_objective(tight.it, X, G, xl.data(), pts, r);
    });
    em_item it;
    std::vector<double> Xn(EM_MAXPOS), Xl(EM_MAXPOS), G(EM_MAXPOS), Gl(EM_MAXPOS);
    em_pack(m, j, xn.data(), it, Xn.data());
    em_pack(m, j, xl.data(), it, Xl.data());
    const double fn = em_item_objective(it, Xn.data(), G.data(), xn.data(), pts, r);
    const double flv = em_item_objective(it, Xl.data(), Gl.data(), xl.data(), pts, r);
    EXPECT_LE(fn, flv + 1e-9 * std::fabs(flv));
    lbfgsb_run box;
    em_bounds(it, box);
    for (int a = 0; a < it.n; ++a) {
      const double g = G[static_cast<std::size_t>(a)], v = Xn[static_cast<std::size_t>(a)];
      const bool held = (box.nbd[a] >= 1 && v == box.l[a] && g > 0.0) || (box.nbd[a] == 2 && v == box.u[a] && g < 0.0);
      if (!held) {
        EXPECT_LT(std::fabs(g), 1e-2) << "entry " << a;
      }
      EXPECT_NEAR(v, Xl[static_cast<std::size_t>(a)], 1e-4) << "entry " << a;
    }
    if (j == 3) {
      EXPECT_EQ(Xn[0], box.l[0]);
    }
  }
}

TEST(EmMstep, ItemVectorsFollowTheWholeVectorMap) {
  // The M-step's increments, running sums and gradient chain are those of the
  // whole-vector estimator's map, item by item.
  const std::vector<mmlt::Item> items = {{4, 5, 1.0, 0.0, {-1.0, -0.2, 0.4, 1.1}},
                                         {4, 5, 0.7, 0.0, {-0.6, 0.0, 0.5, 0.9}},
                                         {13, 2, 1.2, 0.0, {0.1}, 0.2}};
  mmlt::Fit f;
  model(f, items, 10, 1);
  IrtModel& m = f.m;
  mmlt::code(m, 2, 5) = -2;  // slot 5 (b_4) fixed
  mmlt::fixed(m, 1) = 0.05;
  const int np = m.npar;
  std::vector<double> x = true_x(items);
  x.resize(static_cast<std::size_t>(np));
  std::vector<double> xs = x, back(x.size());
  for (int j = 1; j <= 3; ++j) {
    em_item it;
    std::vector<double> X(EM_MAXPOS);
    em_pack(m, j, x.data(), it, X.data());
    for (int m = 0; m < it.n; ++m) xs[static_cast<std::size_t>(it.code[m] - 1)] = X[m];
  }
  param_domain(m).to_model(xs.data(), back.data());
  for (int c = 1; c <= np; ++c) EXPECT_NEAR(back[c - 1], x[c - 1], 1e-14) << c;

  // Gradient: model-space components gx turned into xs form both ways.
  std::vector<double> gx(static_cast<std::size_t>(np)), gs(gx.size());
  for (int c = 1; c <= np; ++c) gx[c - 1] = std::sin(1.7 * c);
  std::vector<std::pair<int, int>> seen;
  param_domain(m).gradient_to_optimiser(xs.data(), gx.data(), gs.data(), seen);
  for (int j = 1; j <= 3; ++j) {
    em_item it;
    std::vector<double> X(EM_MAXPOS), G(EM_MAXPOS);
    em_pack(m, j, x.data(), it, X.data());
    for (int m = 0; m < it.n; ++m) G[m] = gx[static_cast<std::size_t>(it.code[m] - 1)];
    em_chain(it, G.data());
    for (int m = 0; m < it.n; ++m) EXPECT_NEAR(G[m], gs[static_cast<std::size_t>(it.code[m] - 1)], 1e-14);
    // And x is written back unchanged.
    std::vector<double> xw(x.size(), 0.0);
    em_unpack(it, X.data(), xw.data());
    for (int m = 0; m < it.n; ++m) EXPECT_NEAR(xw[static_cast<std::size_t>(it.code[m] - 1)], x[static_cast<std::size_t>(it.code[m] - 1)], 1e-14);
  }
}

TEST(EmMstep, BoundsOfTheItemVector) {
  const std::vector<mmlt::Item> items = {{13, 2, 1.0, 0.0, {0.0}, 0.2}, {4, 5, 1.0, 0.0, {-1, 0, 1, 2}},
                                         {12, 2, 1.0, 0.0, {0.0}}};
  mmlt::Fit f;
  model(f, items, 10, 1);
  const IrtModel& m = f.m;
  const std::vector<double> x(static_cast<std::size_t>(m.npar), 0.3);
  struct Case {
    int j;
    std::vector<int> nbd;
  } cases[] = {{1, {2, 0, 0}}, {2, {0, 1, 1, 1, 0}}, {3, {0, 0}}};
  for (const auto& c : cases) {
    em_item it;
    std::vector<double> X(EM_MAXPOS);
    em_pack(m, c.j, x.data(), it, X.data());
    lbfgsb_run run;
    em_bounds(it, run);
    EXPECT_EQ(run.nbd, c.nbd) << "item " << c.j;
    for (int m = 0; m < it.n; ++m) {
      if (run.nbd[m] >= 1) {
        EXPECT_EQ(run.l[m], 0.009999999776482582);
      }
      if (run.nbd[m] == 2) {
        EXPECT_EQ(run.u[m], 0.9900000095367432);
      }
    }
  }
}

TEST(EmMstep, ItemsInTheirBoxes) {
  // The boxes an extrapolated point must keep: the lower asymptote in [0.01,
  // 0.99], each gap of ordered thresholds at least 0.01, every entry finite.
  const std::vector<mmlt::Item> items = {{13, 2, 1.0, 0.0, {0.0}, 0.2}, {4, 4, 1.0, 0.0, {-1, 0, 1}},
                                         {12, 2, 1.0, 0.0, {0.0}}};
  mmlt::Fit f;
  model(f, items, 10, 1);
  IrtModel& m = f.m;
  const int asym = mmlt::code(m, 1, 1) - 1, t2 = mmlt::code(m, 2, 4) - 1, t3 = mmlt::code(m, 2, 5) - 1,
            slope = mmlt::code(m, 3, m.C + 3) - 1;
  std::vector<double> x = f.start();
  x[static_cast<std::size_t>(t3)] = x[static_cast<std::size_t>(t2)] + 0.5;
  ASSERT_TRUE(em_items_in_domain(m, m.NI, x.data()));
  struct Case {
    int at;
    double v;
    bool in;
  } cases[] = {{asym, 0.995, false},       {asym, 0.005, false},
               {asym, 0.5, true},          {t3, x[static_cast<std::size_t>(t2)] + 0.005, false},
               {t3, x[static_cast<std::size_t>(t2)] + 0.02, true}, {slope, std::nan(""), false},
               {slope, -40.0, true}};
  for (const Case& c : cases) {
    std::vector<double> y = x;
    y[static_cast<std::size_t>(c.at)] = c.v;
    EXPECT_EQ(em_items_in_domain(m, m.NI, y.data()), c.in) << "entry " << c.at << " at " << c.v;
  }
}

// ---------------------------------------------------------------- em_unidimensional

TEST(EmUnidimensional, StartValuesAndNoCycles) {
  // ITENOR = 0: no cycle; x holds the start values the caller passed (the
  // common start: 0.2, graded thresholds by gaps of 0.2) and fout(2) their
  // -2 log L.
  const std::vector<mmlt::Item> items = {{4, 4, 1.0, 0.0, {-0.5, 0.2, 0.8}}, {12, 2, 1.0, 0.0, {0.1}}};
  mmlt::Fit f;
  const iymat IY = model(f, items, 200, 5);
  EmRun r = run_em_unidimensional(f, IY, 0);
  EXPECT_EQ(r.iter, 0);
  EXPECT_EQ(r.x, f.start());
  EXPECT_NEAR(r.x[1] - r.x[0], 0.2, 1e-15);
  EXPECT_NEAR(r.fout[1], 2 * neglogl(f.m, r.x, IY), 1e-9);
  EXPECT_EQ(r.fout[0], -9.0);
  EXPECT_TRUE(r.lines.empty());
  // No cycle, no line: the end line is the driver's.
  EXPECT_EQ(r.console, "");

  // Any start is taken as it stands (also decreasing thresholds); at debug
  // level 2 the listing gets -2 log L.
  const std::vector<double> given = {0.3, 0.1, 0.9, 1.4, -0.2, 0.7};
  f.opt.idebug = 2;
  r = run_em_unidimensional(f, IY, 0, given);
  EXPECT_EQ(r.x, given);
  EXPECT_NEAR(r.fout[1], 2 * neglogl(f.m, r.x, IY), 1e-9);
  EXPECT_NE(f.listing_text().find(" EM1 DLOG LIKELI = " + fmts("(F15.5)", r.fout[1]) + "\n"), std::string::npos);
}

// The cycles go two at a time with a squared extrapolation after them, and the
// criterion is tested (with its console line) after each such pair: a run cut
// at 2k cycles ends where a longer run makes its k-th test.

TEST(EmUnidimensional, LikelihoodCriterionStopsOnTheChangeOfMinusLogL) {
  // -log L after each pair of cycles, recomputed from runs cut short at 2, 4,
  // ... cycles: the run stops at the first test whose change of -log L (not of
  // -2 log L) is within the criterion, the first change being -log L itself;
  // -log L never rises from one test to the next (an extrapolation is taken
  // only where it does not).
  const std::vector<mmlt::Item> items = {{12, 2, 1.3, 0.0, {-0.5}}, {12, 2, 0.8, 0.0, {0.3}},
                                         {13, 2, 1.6, 0.0, {0.6}, 0.2}, {4, 3, 1.0, 0.0, {-0.6, 0.7}},
                                         {12, 2, 1.1, 0.0, {1.0}}};
  mmlt::Fit f;
  const iymat IY = model(f, items, 800, 21);
  f.opt.iconvt = choice_of<CriterionType>(2);
  const float crit = 0.02f;
  f.opt.convcr = crit;
  // From 0.5 (thresholds 0.5 apart), where the changes show the difference.
  std::vector<double> x_in = f.start();
  for (double& v : x_in) v *= 2.5;
  std::vector<double> F = {0.0};  // F[k]: -log L at the k-th test
  int expect = 0;                 // the tests up to the stop
  for (int k = 1; k < 100 && expect == 0; ++k) {
    F.push_back(neglogl(f.m, run_em_unidimensional(f, IY, 2 * k, x_in).x, IY));
    if (k > 1) {
      EXPECT_LE(F[k], F[k - 1] + 1e-9) << "test " << k;
    }
    if (std::fabs(F[k] - F[k - 1]) <= f32(crit)) expect = k;
  }
  ASSERT_GT(expect, 2);
  // Some change falls between the criterion and twice the criterion before the stop.
  bool between = false;
  for (int k = 1; k < expect; ++k) between |= std::fabs(F[k] - F[k - 1]) <= 2 * f32(crit);
  EXPECT_TRUE(between) << "the data do not tell -log L from -2 log L";

  const EmRun r = run_em_unidimensional(f, IY, 500, x_in);
  ASSERT_EQ(r.iter, 2 * expect);
  ASSERT_EQ(static_cast<int>(r.lines.size()), expect);
  const std::regex form(R"(Iteration:[ 0-9]{4} -2\*Marginal Loglikelihood:[ 0-9.-]{10})");
  for (int k = 1; k <= expect; ++k) {
    const std::string& l = r.lines[k - 1];
    EXPECT_TRUE(std::regex_match(l, form)) << l;
    EXPECT_EQ(l.substr(10, 4), fmts("(I4)", 2 * k));
    EXPECT_NEAR(printed(l), 2 * F[k], 6e-4) << l;
  }
  // The console holds the cycles' lines only: the end line is the driver's.
  EXPECT_EQ(r.console.find("End of Estimation"), std::string::npos);
  EXPECT_NEAR(r.fout[1], 2 * F[expect], 1e-9);
  EXPECT_EQ(r.fout[0], r.fout[1]);

  // A limit that leaves one cycle ends with a plain cycle and its own test.
  const EmRun odd = run_em_unidimensional(f, IY, 3, x_in);
  EXPECT_EQ(odd.iter, 3);
  ASSERT_EQ(odd.lines.size(), 2u);
  EXPECT_EQ(odd.lines[1].substr(10, 4), fmts("(I4)", 3));
  EXPECT_LE(neglogl(f.m, odd.x, IY), F[1] + 1e-9);
}

TEST(EmUnidimensional, ParameterChangeCriterionStartsFromTheCallersVector) {
  // The largest parameter change from one test to the next, the first against
  // the vector the caller passed in; the run stops at the first within the
  // criterion.
  const std::vector<mmlt::Item> items = {{12, 2, 1.3, 0.0, {-0.5}}, {4, 4, 1.0, 0.0, {-0.9, 0.0, 0.8}},
                                         {12, 2, 0.9, 0.0, {0.4}}};
  mmlt::Fit f;
  const iymat IY = model(f, items, 600, 8);
  f.opt.iconvt = choice_of<CriterionType>(1);
  f.opt.convcr = 0.01f;
  const std::vector<double> x_in(static_cast<std::size_t>(f.m.npar), 7.0);
  std::vector<std::vector<double>> xs = {x_in};
  std::vector<double> change = {0.0};
  int expect = 0;
  for (int k = 1; k < 200 && expect == 0; ++k) {
    xs.push_back(run_em_unidimensional(f, IY, 2 * k, x_in).x);
    change.push_back(max_change(xs[k], xs[k - 1]));
    if (change[k] <= f32(0.01)) expect = k;
  }
  ASSERT_GT(expect, 2);
  EXPECT_GT(change[1], 6.0);

  const EmRun r = run_em_unidimensional(f, IY, 500, x_in);
  ASSERT_EQ(r.iter, 2 * expect);
  ASSERT_EQ(static_cast<int>(r.lines.size()), expect);
  const std::regex form(R"(Iteration:[ 0-9]{4}Maximum Free Parameter Change:[ 0-9.-]{10})");
  for (int k = 1; k <= expect; ++k) {
    EXPECT_TRUE(std::regex_match(r.lines[k - 1], form)) << r.lines[k - 1];
    EXPECT_NEAR(printed(r.lines[k - 1]), change[k], 6e-4);
  }
  EXPECT_EQ(r.fout[0], -9.0) << "fout(1) is written under the likelihood criterion only";
  EXPECT_NEAR(r.fout[1], 2 * neglogl(f.m, r.x, IY), 1e-9);

  // A criterion that is not positive means 0.001.
  f.opt.convcr = 0.0f;
  const EmRun z = run_em_unidimensional(f, IY, 500, x_in);
  f.opt.convcr = 0.001f;
  const EmRun d = run_em_unidimensional(f, IY, 500, x_in);
  EXPECT_EQ(z.iter, d.iter);
  EXPECT_EQ(z.x, d.x);
  EXPECT_GT(z.iter, r.iter);
}

TEST(EmUnidimensional, GradientCriterionStopsOnTheNormOfTheGradient) {
  const std::vector<mmlt::Item> items = {{12, 2, 1.3, 0.0, {-0.5}}, {12, 2, 0.7, 0.0, {0.2}},
                                         {4, 3, 1.2, 0.0, {-0.4, 0.9}}, {12, 2, 1.0, 0.0, {0.8}}};
  mmlt::Fit f;
  const iymat IY = model(f, items, 700, 4);
  f.opt.iconvt = choice_of<CriterionType>(3);
  const float crit = 0.05f;
  f.opt.convcr = crit;
  const EmRun r = run_em_unidimensional(f, IY, 500);
  const int n = r.iter;
  ASSERT_GE(n, 4);
  ASSERT_LT(n, 500);
  ASSERT_EQ(n % 2, 0);
  ASSERT_EQ(static_cast<int>(r.lines.size()), n / 2);
  const std::regex form(R"(Iteration:[ 0-9]{4} L2-Norm of MML's Gradient:[ 0-9.-]{10})");
  for (const auto& l : r.lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
  // Gradient norm by central differences of -log L.
  auto norm = [&](std::vector<double> x) {
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      auto xp = x, xm = x;
      xp[i] += 1e-5;
      xm[i] -= 1e-5;
      const double d = (neglogl(f.m, xp, IY) - neglogl(f.m, xm, IY)) / 2e-5;
      s += d * d;
    }
    return std::sqrt(s);
  };
  // The test before the stop (two cycles earlier) did not pass.
  const double gn = norm(r.x), gn1 = norm(run_em_unidimensional(f, IY, n - 2).x);
  EXPECT_LE(gn, crit + 1e-4);
  EXPECT_GT(gn1, crit - 1e-4);
  EXPECT_NEAR(printed(r.lines.back()), gn, 1e-3);
  EXPECT_NEAR(r.fout[1], 2 * neglogl(f.m, r.x, IY), 1e-9);
}

TEST(EmUnidimensional, BoundsHoldWhereTheDataPushAgainstThem) {
  // A 3PL item answered correctly by everyone whose only free parameter is its
  // lower asymptote drives it to 0.99; a 3PL item answered wrongly by everyone
  // drives it to 0.01; a graded category nobody can choose (equal thresholds)
  // drives its increment to 0.01.
  const std::vector<mmlt::Item> items = {{13, 2, 1.0, 0.0, {0.0}, 0.2}, {13, 2, 1.0, 0.0, {0.0}, 0.2},
                                         {4, 4, 1.2, 0.0, {-0.5, 0.4, 0.4}}, {12, 2, 1.0, 0.0, {0.2}},
                                         {12, 2, 1.4, 0.0, {-0.3}}};
  mmlt::Fit f;
  iymat IY = model(f, items, 600, 9);
  mmlt::code(f.m, 1, 3) = 0;
  mmlt::code(f.m, 1, f.m.C + 3) = 0;
  for (int p = 1; p <= 600; ++p) {
    IY(p, 1) = 1;
    IY(p, 2) = 0;
  }
  f.opt.iconvt = choice_of<CriterionType>(2);
  f.opt.convcr = 0.001f;
  for (int cycles : {1, 2, 40}) {
    const EmRun r = run_em_unidimensional(f, IY, cycles);
    const double c1 = r.x[mmlt::code(f.m, 1, 1) - 1], c2 = r.x[mmlt::code(f.m, 2, 1) - 1];
    const double inc = r.x[mmlt::code(f.m, 3, 5) - 1] - r.x[mmlt::code(f.m, 3, 4) - 1];
    EXPECT_GE(c1, f32(0.01));
    EXPECT_LE(c1, f32(0.99));
    EXPECT_GE(c2, f32(0.01));
    EXPECT_LE(c2, f32(0.99));
    EXPECT_GE(inc, f32(0.01) - 1e-12) << cycles;
    if (cycles == 40) {
      EXPECT_EQ(c1, f32(0.99));
      EXPECT_EQ(c2, f32(0.01));
      EXPECT_NEAR(inc, f32(0.01), 1e-12);
    }
  }
}

TEST(EmUnidimensional, ReachesTheWholeVectorEstimates) {
  // Simulated 2PL and graded data: EM with a tight criterion and the whole-vector
  // L-BFGS-B estimator find the same maximum; both are near the true values.
  struct Case {
    const char* name;
    std::vector<mmlt::Item> items;
    int n;
  };
  std::vector<Case> cases;
  {
    std::vector<mmlt::Item> two;
    for (int i = 0; i < 10; ++i) two.push_back({12, 2, 0.7 + 0.1 * i, 0.0, {-1.2 + 0.25 * i}});
    cases.push_back({"2PL", two, 2000});
    std::vector<mmlt::Item> gr;
    for (int i = 0; i < 6; ++i) gr.push_back({4, 4, 0.8 + 0.15 * i, 0.0, {-1.0 + 0.1 * i, 0.0, 0.9 - 0.05 * i}});
    cases.push_back({"graded", gr, 1500});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mmlt::Fit f;
    const iymat IY = model(f, c.items, c.n, 77);
    const int np = f.m.npar;
    f.opt.iconvt = choice_of<CriterionType>(2);
    f.opt.convcr = 1e-7f;
    const EmRun em = run_em_unidimensional(f, IY, 5000);
    EXPECT_LT(em.iter, 5000);

    std::vector<double> xl(static_cast<std::size_t>(np));
    double fl[2];
    int it = 0;
    f.opt.itenor = 1000;
    {
      Console con;
      lbfgsb(f.setup(), xl.data(), fl, it, IY, dymat{});
    }
    const auto xt = true_x(c.items);
    for (int i = 0; i < np; ++i) {
      EXPECT_NEAR(em.x[i], xl[i], 2e-3) << "parameter " << i + 1;
      EXPECT_NEAR(em.x[i], xt[i], 0.3) << "parameter " << i + 1;
    }
    EXPECT_NEAR(em.fout[1], fl[1], 1e-3);
  }
}

TEST(EmUnidimensional, ThreePlCyclesRiseToTheMaximumInTensOfCycles) {
  // Simulated 3PL data: with exact item M-steps every cycle raises the
  // likelihood (the EM's ascent), and the default criterion (a change of
  // -2 log L of at most 0.001) ends the cycles within tens of cycles, near the
  // maximum that the whole-vector L-BFGS-B run to a tight stop finds. An
  // M-step that leaves each item short of its own maximum crawls for hundreds
  // of cycles here and stops well above the maximum.
  std::vector<mmlt::Item> items;
  for (int i = 0; i < 12; ++i) items.push_back({13, 2, 0.9 + 0.08 * i, 0.0, {-1.5 + 0.27 * i}, 0.12 + 0.01 * (i % 4)});
  mmlt::Fit f;
  const iymat IY = model(f, items, 3000, 91, 41);
  f.opt.iconvt = choice_of<CriterionType>(2);
  f.opt.convcr = 0.001f;
  const EmRun em = run_em_unidimensional(f, IY, 1000);
  EXPECT_LT(em.iter, 60);
  ASSERT_GE(em.lines.size(), 2u);
  for (std::size_t i = 1; i < em.lines.size(); ++i)
    EXPECT_LE(printed(em.lines[i]), printed(em.lines[i - 1]) + 1e-3) << em.lines[i];

  // The maximum: L-BFGS-B to a tight stop from the common start and from the
  // EM's end, the lower of the two.
  double best = HUGE_VAL;
  for (const std::vector<double>& from : {f.start(), em.x}) {
    std::vector<double> xl = from;
    double fl[2];
    int it = 0;
    f.opt.itenor = 3000;
    f.opt.convcr = 1e-9f;
    Console con;
    lbfgsb_from(f.setup(), xl.data(), fl, it, 0, 3000, IY, dymat{});
    best = std::min(best, fl[1]);
  }
  EXPECT_GE(em.fout[1], best - 1e-6);
  EXPECT_LT(em.fout[1], best + 0.05) << "the maximum " << best;
}

TEST(EmUnidimensional, EstimatesAndHistoryDoNotDependOnTheThreadCount) {
  // A 2PL, a graded and a guessing item; on one thread and on three: the same
  // vector bit for bit and the same iteration lines, under the likelihood
  // criterion (its -log L from the E-step) and the parameter-change criterion.
  const std::vector<mmlt::Item> items = {{12, 2, 1.3, 0.0, {-0.5}}, {4, 4, 1.0, 0.0, {-0.9, 0.0, 0.8}},
                                         {13, 2, 1.6, 0.0, {0.6}, 0.2}, {12, 2, 0.8, 0.0, {0.3}},
                                         {12, 2, 1.1, 0.0, {1.0}}};
  for (int type : {2, 1}) {
    SCOPED_TRACE(type);
    mmlt::Fit f;
    const iymat IY = model(f, items, 2100, 41);
    f.opt.iconvt = choice_of<CriterionType>(type);
    f.opt.convcr = 1e-4f;
    set_worker_count(1);
    const EmRun one = run_em_unidimensional(f, IY, 300);
    set_worker_count(3);
    const EmRun three = run_em_unidimensional(f, IY, 300);
    set_worker_count(0);
    EXPECT_GT(one.iter, 3);
    EXPECT_EQ(one.x, three.x);
    EXPECT_EQ(one.lines, three.lines);
    EXPECT_EQ(one.fout[1], three.fout[1]);
    EXPECT_NEAR(one.fout[1], 2 * neglogl(f.m, one.x, IY), 1e-8 * one.fout[1]);
  }
}

TEST(EmMstep, ItemsSharingAParameterStepInItemOrderOnAnyThreadCount) {
  // Four 2PL items with one common slope: each item's M-step starts from the
  // slope the one before left, as a plain loop over the items does, whatever the
  // thread count; items with slopes of their own are spread over the threads
  // and end the same as the loop too.
  const std::vector<mmlt::Item> items = {{12, 2, 1.0, 0.0, {-0.8}}, {12, 2, 1.0, 0.0, {-0.2}},
                                         {12, 2, 1.0, 0.0, {0.3}}, {12, 2, 1.0, 0.0, {0.9}}};
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared);
    mmlt::Fit f;
    const iymat IY = model(f, items, 900, 5);
    if (shared) {
      const int slope = f.m.C + 3;
      for (int j = 2; j <= 4; ++j) mmlt::code(f.m, j, slope) = mmlt::code(f.m, 1, slope);
    }
    EXPECT_EQ(em_items_apart(f.m, 4), !shared);
    pcache r;
    std::vector<int> iq;
    const em_points pts = counts_at(f.m, IY, 4, closed_form_probs(f.m, items), r, iq);
    std::vector<double> start(static_cast<std::size_t>(f.m.npar), 0.5);
    std::vector<double> plain = start;
    em_mstep one(EM_FACTR1, MstepMethod::scoring);
    for (int j = 1; j <= 4; ++j) em_item_mstep(j, plain.data(), pts, r, one);
    for (int threads : {1, 4}) {
      set_worker_count(threads);
      std::vector<double> x = start;
      std::vector<em_mstep> lanes;
      em_item_msteps(4, x.data(), pts, r, lanes, EM_FACTR1, MstepMethod::scoring);
      EXPECT_EQ(x, plain) << threads << " threads";
    }
    set_worker_count(0);
  }
}
