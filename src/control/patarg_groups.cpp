// Parameter codes beyond the items of group 1: the copies for later groups, the
// group means and s.d.s, the covariate effects, the two-level coefficients and
// the Ramsay-curve coefficients.
#include <algorithm>
#include <string>
#include <vector>

#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "model/param.h"
#include "control/patarg.h"

namespace vt {

void grpcopy(int NI, int C, int D, bool constrained, int& n) {
  const int NG = mulgrp.NGRP, P1 = n;
  auto& P = irtpat.IPAT;
  if (static_cast<long long>(NG) * P1 > MAXPAR)
    patstop("THE MODEL HAS " + std::to_string(static_cast<long long>(NG) * P1) +
            " FREE PARAMETERS; AT MOST " + std::to_string(MAXPAR) + " ARE ALLOWED");
  // Each group has its own copy of every free item parameter; fixed codes are
  // copied as they are. The rest of a later group's row is cleared, so that no
  // mark left by the MODEL section can be read as a parameter number.
  for (int g = 2; g <= NG; ++g)
    for (int i = 1; i <= NI; ++i) {
      const int j = (g - 1) * NI + i;
      for (int s = 1; s <= MAXSLT; ++s) P(j, s) = 0;
      const int ns = item_slots(irtpa2.JPTYPE(i), C, D);
      for (int s = 1; s <= ns; ++s) {
        const int c = P(i, s);
        P(j, s) = c > 0 ? (g - 1) * P1 + c : c;
      }
    }
  n = NG * P1;
  // Without constraints the groups share nothing, and every latent
  // distribution is standard normal; with them, later groups have their own.
  mulgrp.GMNCOD(1) = 0;
  mulgrp.GSDCOD(1) = -1;
  for (int g = 2; g <= NG; ++g) {
    if (constrained) {
      mulgrp.GMNCOD(g) = nextpar(n);
      mulgrp.GSDCOD(g) = nextpar(n);
    } else {
      mulgrp.GMNCOD(g) = 0;
      mulgrp.GSDCOD(g) = -1;
    }
  }
  irtpat.NPAR = n;
  if (print.IDEBUG > 1) trace_before_constraints();
}

void covcodes(int NI, int& n) {
  auto& X0 = irtpat.X0;
  const double start = 0.5;
  for (int k = 1; k <= irtcov.NICOVT; ++k)
    for (int i = 1; i <= NI; ++i) {
      const int c = nextpar(n);
      irtpa2.ICOVCD(i, k) = c;
      X0(c) = start;
    }
  for (int k = 1; k <= irtcov.NSCOVT; ++k) {
    const int c = nextpar(n);
    irtcov.SCOVCD(k) = c;
    X0(c) = start;
  }
  int m = 0;  // levels of the group covariate with an effect of their own
  if (irtcov.NGCOVT > 0) {
    m = irtcov.GCOVT(irtcov.NGCOVT) / 1000 - 1;
    for (int v = 1; v <= m; ++v)
      for (int i = 1; i <= NI; ++i) {
        const int c = nextpar(n);
        irtcov.GCOVCD(v, i) = c;
        X0(c) = start;
      }
    for (int v = 1; v <= m; ++v)
      lst("(/'<PATARG> GROUP COVARIATES ',I2/(27X,10I4))", v,
          implied(1, NI, [v](int i) { return irtcov.GCOVCD(v, i); }));
  }
  // The likelihood reads the effects by item row: the rows of later groups
  // carry the same codes as their item, so an effect is common to all groups.
  const int NG = std::max(mulgrp.NGRP, 1);
  for (int g = 2; g <= NG; ++g)
    for (int i = 1; i <= NI; ++i) {
      const int j = (g - 1) * NI + i;
      for (int k = 1; k <= irtcov.NICOVT; ++k) irtpa2.ICOVCD(j, k) = irtpa2.ICOVCD(i, k);
      for (int v = 1; v <= m; ++v) irtcov.GCOVCD(v, j) = irtcov.GCOVCD(v, i);
    }
}

void grpfix(bool constrained) {
  mulgrp.GMNCOD(1) = 0;
  mulgrp.GSDCOD(1) = -1;
  if (constrained) return;
  // Codes that an explicit pattern freed are withdrawn.
  for (int g = 2; g <= mulgrp.NGRP; ++g) {
    if (mulgrp.GMNCOD(g) > 0) {
      mulgrp.GMNCOD(g) = 0;
      --irtpat.NPAR;
    }
    if (mulgrp.GSDCOD(g) > 0) {
      mulgrp.GSDCOD(g) = -1;
      --irtpat.NPAR;
    }
  }
}

void mlcodes(int& n) {
  auto& P = irtpat.IPAT;
  auto& X0 = irtpat.X0;
  const int L = mlirtc.MLNB, M = mlirtc.MLNW, U = mlirtc.MLNU;
  constexpr int R0 = 500;  // row of the level-1 equation
  n = irtpat.NPAR;
  // The level-2 intercept G00 (which is B0) and free item intercepts shift the
  // trait in one direction together: with any free intercept or threshold, G00
  // is fixed at 0 and the item intercepts set the origin of the trait.
  bool free_intercept = false;
  for (int i = 1; i <= std::min<int>(pspe.IVB, R0 - 1); ++i)
    for (int h = 1; h <= irtsta.MAXCAT; ++h) free_intercept = free_intercept || P(i, slot_b(h, irtsta.MAXCAT)) > 0;
  if (L >= 1 && free_intercept && (P(R0, 1) > 0 || P(R0 + 1, 1) > 0)) {
    P(R0, 1) = 0;
    P(R0 + 1, 1) = 0;
    lst("(/A)", " *** NOTE *** THE LEVEL-2 INTERCEPT G00 IS FIXED AT 0: THE ITEM INTERCEPTS SET THE ORIGIN OF THE TRAIT");
  }
  // A coefficient without a level-2 intercept has no parameter of its own in the
  // level-1 equation.
  for (int j = 1; j <= L; ++j)
    if (P(R0 + j, 1) <= 0) P(R0, j) = 0;
  // Level-1 coefficients B0..B(L-1), then the level-1 residual scale.
  for (int j = 1; j <= L; ++j)
    if (P(R0, j) > 0) {
      P(R0, j) = nextpar(n);
      X0(P(R0, j)) = 0.0;
    }
  if (mlirtc.MLDVAR > 0) {
    mlirtc.MLDVAR = nextpar(n);
    X0(mlirtc.MLDVAR) = 1.0;
  }
  // Level-2 equations: the intercept G0 of B(j-1) is B(j-1) itself.
  for (int j = 1; j <= L; ++j) {
    if (P(R0 + j, 1) > 0) P(R0 + j, 1) = P(R0, j);
    for (int s = 2; s <= M; ++s)
      if (P(R0 + j, s) > 0) {
        P(R0 + j, s) = nextpar(n);
        X0(P(R0 + j, s)) = 0.0;
      }
  }
  // Level-2 random-effect variances and covariances.
  for (int d = 1; d <= U; ++d)
    for (int e = 1; e <= d; ++e) {
      auto& c = irtpat.ICRCOD(d * (d - 1) / 2 + e);
      if (c > 0) {
        c = nextpar(n);
        X0(c) = d == e ? 1.0 : 0.0;
      }
    }
  irtpat.NPAR = n;
}

void rccodes() {
  if (irtrc.IBSORD <= 0) return;
  int n = irtpat.NPAR;
  for (int k = 1; k <= irtrc.NKNOT; ++k) irtrc.IKNOTS(k) = nextpar(n);
  irtpat.NPAR = n;
}

}  // namespace vt
