// The read-only model: two different models built side by side in one process
// each give their own likelihood and gradient, whichever was built last, and
// equal the direct sum over the nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/irf.h"
#include "model/irt_model.h"
#include "model/likelihood.h"
#include "model/param.h"
#include "support/model_builder.h"

namespace {

using namespace vt;

// A one-group model of NI binary 2PL items (slots b_1 and a_1 free) on a grid
// of nq nodes.
IrtModel two_pl(int NI, int nq, double B) {
  IrtModel m = vt_test::blank_model(NI, 2, 1);
  vt_test::grid(m, nq, B);
  int c = 0;
  for (int i = 1; i <= NI; ++i) {
    vt_test::item(m, i, 12, 2);
    vt_test::code(m, i, slot_b(2, 2)) = ++c;
    vt_test::code(m, i, slot_a(1, 2)) = ++c;
  }
  m.npar = c;
  return m;
}

// -log L by the direct sum over the nodes of the model's grid, from the 2PL
// formula (P(1) = 1 / (1 + exp(-(a t - b)))) and the 0.001 floor.
double direct(const IrtModel& m, const std::vector<double>& x, const iymat& IY) {
  double f = 0.0;
  for (int p = 1; p <= IY.rows; ++p) {
    double L = 0.0;
    for (int k = 1; k <= m.NQ; ++k) {
      double l = m.wq(k);
      for (int i = 1; i <= m.NI; ++i) {
        const double b = x[2 * (i - 1)], a = x[2 * (i - 1) + 1];
        const double p1 = 1.0 / (1.0 + std::exp(-(a * m.xq(k) - b)));
        const double P = IY(p, i) == 1 ? p1 : 1.0 - p1;
        l *= std::max(P, 0.001);
      }
      L += l;
    }
    f -= IY(p, m.NI + 1) * std::log(L);
  }
  return f;
}

iymat patterns(int NI, const std::vector<std::vector<int>>& rows) {
  iymat IY;
  IY.resize(static_cast<int>(rows.size()), NI + 1);
  for (int p = 1; p <= IY.rows; ++p)
    for (int j = 1; j <= NI + 1; ++j) IY(p, j) = rows[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(j - 1)];
  return IY;
}

TEST(IrtModel, TwoModelsSideBySideKeepTheirOwnLikelihood) {
  // Model A: 3 items on 15 nodes over [-4, 4]; model B: 5 items on 21 nodes
  // over [-5, 5]. B is built last.
  const IrtModel A = two_pl(3, 15, 4.0);
  const IrtModel B = two_pl(5, 21, 5.0);

  const std::vector<double> xa{-0.5, 1.2, 0.3, 0.8, 0.3, 1.0};
  const std::vector<double> xb{0.2, 0.7, -1.0, 1.1, 0.4, 1.2, 0.0, 0.6, 1.3, 1.0};
  const iymat IYA = patterns(3, {{1, 0, 1, 4}, {0, 0, 0, 7}, {1, 1, 1, 2}, {0, 999, 1, 3}});
  const iymat IYB = patterns(5, {{1, 0, 1, 1, 0, 2}, {0, 0, 0, 0, 1, 5}, {1, 1, 1, 1, 1, 1}});

  EvalContext wa, wb;
  double fa = 0.0, fb = 0.0, fa2 = 0.0;
  girtfcn1(A, wa, xa.data(), fa, IYA);
  girtfcn1(B, wb, xb.data(), fb, IYB);
  girtfcn1(A, wa, xa.data(), fa2, IYA);  // A again after B: nothing of B left behind
  // The missing response of pattern 4 of A is a factor 1: that pattern is
  // summed over items 1 and 3 only.
  const iymat IYA3 = patterns(3, {{1, 0, 1, 4}, {0, 0, 0, 7}, {1, 1, 1, 2}});
  const IrtModel& a = A;
  double f4 = 0.0;
  {
    double L = 0.0;
    for (int k = 1; k <= a.NQ; ++k) {
      const double p1 = 1.0 / (1.0 + std::exp(-(xa[1] * a.xq(k) - xa[0])));
      const double p3 = 1.0 / (1.0 + std::exp(-(xa[5] * a.xq(k) - xa[4])));
      L += a.wq(k) * (1.0 - p1) * p3;
    }
    f4 = -3.0 * std::log(L);
  }
  EXPECT_NEAR(fa, direct(A, xa, IYA3) + f4, 1e-10);
  EXPECT_NEAR(fb, direct(B, xb, IYB), 1e-10);
  EXPECT_EQ(fa, fa2);
  EXPECT_NE(A.NQ, B.NQ);

  // The gradients of both, each against central differences of its own f (the
  // values keep every probability above the 0.001 floor on both grids).
  for (const auto* c : {&A, &B}) {
    const IrtModel& m = *c;
    const std::vector<double>& x = c == &A ? xa : xb;
    const iymat& IY = c == &A ? IYA : IYB;
    EvalContext w;
    std::vector<double> g(x.size());
    girtgdn1(m, w, x.data(), g.data(), IY);
    for (std::size_t k = 0; k < x.size(); ++k) {
      std::vector<double> xp = x, xm = x;
      const double h = 1e-5;
      xp[k] += h;
      xm[k] -= h;
      double fp, fm;
      girtfcn1(m, w, xp.data(), fp, IY);
      girtfcn1(m, w, xm.data(), fm, IY);
      EXPECT_NEAR(g[k], (fp - fm) / (2 * h), 1e-6) << (c == &A ? "A " : "B ") << k;
    }
    // The one-pass objective and gradient are those of the two separate calls.
    double f1 = 0.0, f2 = 1.0;
    std::vector<double> g2(x.size(), 7.0);
    girtfcn1(m, w, x.data(), f1, IY);
    girtfg1(m, w, x.data(), f2, g2.data(), IY);
    EXPECT_EQ(f2, f1);
    EXPECT_EQ(g2, g);
  }
}

TEST(IrtModel, ResponseFunctionsReadTheirOwnModel) {
  const IrtModel A = two_pl(2, 15, 4.0);
  const std::vector<double> x{0.5, 1.5, -0.2, 0.9};
  const double theta = 0.7;
  const double want = 1.0 / (1.0 + std::exp(-(1.5 * theta - 0.5)));
  // A graded model of other sizes beside it; A's response functions are its own.
  IrtModel G = vt_test::blank_model(7, 5, 2);
  for (int i = 1; i <= 7; ++i) vt_test::item(G, i, 4, 5);
  EXPECT_EQ(G.item_type(1), ItemKind::graded);
  EXPECT_NEAR(pfuncaq(A, 1, x.data(), 1, &theta), want, 1e-15);
  double P[2];
  EXPECT_EQ(pfuncall(A, 1, x.data(), &theta, nullptr, P), 2);
  EXPECT_NEAR(P[0], 1.0 - want, 1e-15);
}

}  // namespace
