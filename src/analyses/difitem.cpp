// Item DIF analysis: after a multiple-group estimation with slopes held equal
// across the groups and locations free per group, each item's locations are
// compared between the groups with standard errors from the item-subset
// Hessian over every group's item parameters.
#include "analyses/difitem.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/io.h"
#include "core/records.h"
#include "mml/subset_hessian.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "numeric/matrix.h"

namespace vt {

namespace {

int ngroups() { return std::max(mulgrp.NGRP, 1); }

// Gradient (by free parameter number) of the location of item i in group g:
// the location is sum_h b_h / (a (m - 1)) over the free intercept slots.
bool location(const double* x, int g, int i, double& L, std::vector<double>& grad) {
  const int NI = pspe.IVB, C = irtsta.MAXCAT, r = (g - 1) * NI + i;
  const int m = std::max(irtpa2.JITEMC(i), 2);
  const int ac = irtpat.IPAT(r, slot_a(1, C));
  const double a = pval(ac, x);
  std::fill(grad.begin(), grad.end(), 0.0);
  L = 0.0;
  if (a == 0.0) return false;
  for (int s = 2; s <= C + 2; ++s) {
    const int c = irtpat.IPAT(r, s);
    if (c <= 0) continue;
    const double b = pval(c, x);
    L += b / a;
    grad[static_cast<std::size_t>(irtdivide.MAP1(c) - 1)] += 1.0 / (a * (m - 1));
  }
  L /= (m - 1);
  if (ac > 0) grad[static_cast<std::size_t>(irtdivide.MAP1(ac) - 1)] += -L / a;
  return true;
}

double quad(const std::vector<double>& u, const double* cov, int n) {
  double v = 0.0;
  for (int r = 0; r < n; ++r) {
    if (u[static_cast<std::size_t>(r)] == 0.0) continue;
    for (int c = 0; c < n; ++c) v += u[static_cast<std::size_t>(r)] * cov[static_cast<std::size_t>(c) * n + r] * u[static_cast<std::size_t>(c)];
  }
  return v;
}

// True when an intercept or threshold code of group g's items also belongs to
// another group: the groups share a location, which fixes the group's mean.
bool mean_fixed_by_data(int g) {
  const int NI = pspe.IVB, NG = ngroups(), C = irtsta.MAXCAT;
  for (int i = 1; i <= NI; ++i)
    for (int s = 2; s <= C + 2; ++s) {
      const int c = irtpat.IPAT((g - 1) * NI + i, s);
      if (c <= 0) continue;
      for (int h = 1; h <= NG; ++h)
        if (h != g)
          for (int j = 1; j <= NI; ++j)
            for (int t = 2; t <= C + 2; ++t)
              if (irtpat.IPAT((h - 1) * NI + j, t) == c) return true;
    }
  return false;
}

}  // namespace

bool dif_gradient(int n, const double* x, double* g, const iymat& IY, const dymat& DY, pcache& P, gcache& dP) {
  if (likform_uses_caches()) {
    makefarray(n, x, P);
    makegarray(n, x, dP);
  }
  return girtgdnall(n, x, g, IY, DY, P, dP) == lik_ok;
}

bool dif_gradient_column(int n, double* x, int c, double h, const iymat& IY, const dymat& DY, double* col) {
  pcache P;
  gcache dP;
  std::vector<double> gp(static_cast<std::size_t>(n)), gm(gp.size());
  const double v = x[c - 1];
  x[c - 1] = v + h;
  bool ok = dif_gradient(n, x, gp.data(), IY, DY, P, dP);
  x[c - 1] = v - h;
  ok = dif_gradient(n, x, gm.data(), IY, DY, P, dP) && ok;
  x[c - 1] = v;
  for (int r = 0; r < n; ++r) col[r] = (gp[static_cast<std::size_t>(r)] - gm[static_cast<std::size_t>(r)]) / (2.0 * h);
  // The one-group form keeps its probability cache: leave it at x.
  dif_gradient(n, x, gp.data(), IY, DY, P, dP);
  return ok;
}

bool dif_hessian(int n, const double* x, const iymat& IY, const dymat& DY, double* H) {
  subset_scratch w;
  if (!subset_hessian(n, x, H, IY, w)) return false;
  std::vector<double> xw(x, x + std::max(n, irtpat.NPAR)), col(static_cast<std::size_t>(n));
  std::vector<int> held;  // means the data do not fix
  for (int g = 2; g <= ngroups(); ++g)
    if (!mean_fixed_by_data(g) && mulgrp.GMNCOD(g) > 0) held.push_back(irtdivide.MAP1(mulgrp.GMNCOD(g)));
  for (int g = 2; g <= ngroups(); ++g) {
    for (int c : {mulgrp.GMNCOD(g), mulgrp.GSDCOD(g)}) {
      if (c <= 0) continue;
      const int t = irtdivide.MAP1(c);
      if (t < 1 || t > n || std::find(held.begin(), held.end(), t) != held.end()) continue;
      if (!dif_gradient_column(n, xw.data(), t, 1.0e-4, IY, DY, col.data())) return false;
      for (int r = 1; r <= n; ++r) {
        H[static_cast<std::size_t>(t - 1) * n + (r - 1)] = col[static_cast<std::size_t>(r - 1)];
        H[static_cast<std::size_t>(r - 1) * n + (t - 1)] = col[static_cast<std::size_t>(r - 1)];
      }
    }
  }
  for (int t : held)
    for (int r = 1; r <= n; ++r) H[static_cast<std::size_t>(t - 1) * n + (r - 1)] = H[static_cast<std::size_t>(r - 1) * n + (t - 1)] = 0.0;
  return true;
}

void dif_dump_packed(const char* text, const double* P, int n, int per, int w) {
  lst_text(text);
  const std::string f = "(" + std::to_string(per) + "E" + std::to_string(w) + ".3)";
  for (int i = 1; i <= n; ++i)
    lst(f, implied(1, i, [&](int j) { return P[static_cast<std::size_t>(i) * (i - 1) / 2 + j - 1]; }));
}

bool dif_cov(const double* H, int n, double* cov) {
  std::fill(cov, cov + static_cast<std::size_t>(n) * n, 0.0);
  std::vector<int> idx;
  for (int r = 0; r < n; ++r)
    if (H[static_cast<std::size_t>(r) * n + r] != 0.0) idx.push_back(r);
  const int k = static_cast<int>(idx.size());
  std::vector<double> P(static_cast<std::size_t>(k) * (k + 1) / 2), work(static_cast<std::size_t>(k) * (k + 1) / 2 + 2 * k + 2);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j)
      P[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = H[static_cast<std::size_t>(idx[static_cast<std::size_t>(j)]) * n + idx[static_cast<std::size_t>(i)]];
  if (print.IDEBUG == 6) dif_dump_packed(" BEFORE INVERSION", P.data(), k, 10, 11);
  double det = 0.0;
  int ier = 0;
  dpinv(k, P.data(), work.data(), 1e-12, det, ier, 0, "HESSIAN ", listing_writer());
  if (print.IDEBUG == 6) dif_dump_packed(" AFTER INVERSION", P.data(), k, 10, 11);
  if (ier != 0) return false;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j) {
      const double v = P[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
      const auto a = static_cast<std::size_t>(idx[static_cast<std::size_t>(i)]), b = static_cast<std::size_t>(idx[static_cast<std::size_t>(j)]);
      cov[b * n + a] = v;
      cov[a * n + b] = v;
    }
  return true;
}

std::vector<dif_row> dif_locations(const double* x, const double* cov, int n) {
  const int NI = pspe.IVB, NG = ngroups();
  std::vector<dif_row> rows(static_cast<std::size_t>(NI));
  std::vector<std::vector<double>> grad(static_cast<std::size_t>(NG), std::vector<double>(static_cast<std::size_t>(n)));
  for (int i = 1; i <= NI; ++i) {
    dif_row& row = rows[static_cast<std::size_t>(i - 1)];
    row.L.assign(static_cast<std::size_t>(NG), 0.0);
    row.se = row.A = row.L;
    row.ok.assign(static_cast<std::size_t>(NG), false);
    row.ok_se = row.ok;
    for (int g = 1; g <= NG; ++g) {
      const auto ug = static_cast<std::size_t>(g - 1);
      row.ok[ug] = location(x, g, i, row.L[ug], grad[ug]);
      if (!row.ok[ug]) continue;
      double mean = 0.0, sd = 1.0;
      if (g > 1) getmeansd(x, g, mean, sd);
      row.A[ug] = g == 1 ? row.L[ug] : (sd != 0.0 ? (row.L[ug] - mean) / sd : 0.0);
      if (g > 1 && sd == 0.0) row.ok[ug] = false;
      if (cov) {
        const double v = quad(grad[ug], cov, n);
        row.ok_se[ug] = v > 0.0;
        if (v > 0.0) row.se[ug] = std::sqrt(v);
      }
    }
    if (NG >= 2 && row.ok[0] && row.ok[1]) {
      row.dif = std::abs(row.A[1] - row.A[0]);
      row.ok_dif = true;
      // SIB compares the adjusted locations: with every location free per
      // group, a group's latent mean and its raw locations move together, and
      // only the adjusted difference is fixed by the data. Its variance is
      // taken with the group's mean and s.d. at their estimates.
      if (cov) {
        double mean = 0.0, sd = 1.0;
        getmeansd(x, 2, mean, sd);
        std::vector<double> d(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c) d[static_cast<std::size_t>(c)] = grad[1][static_cast<std::size_t>(c)] / sd - grad[0][static_cast<std::size_t>(c)];
        const int mc = mulgrp.GMNCOD(2), sc = mulgrp.GSDCOD(2);
        if (mc > 0) d[static_cast<std::size_t>(irtdivide.MAP1(mc) - 1)] -= 1.0 / sd;
        if (sc > 0) d[static_cast<std::size_t>(irtdivide.MAP1(sc) - 1)] -= (row.L[1] - mean) / (sd * sd);
        const double v = quad(d, cov, n);
        row.ok_sib = v > 0.0;
        if (v > 0.0) row.sib = std::abs(row.A[1] - row.A[0]) / std::sqrt(v);
      }
    }
  }
  return rows;
}

void difitem(const double* x, const iymat& IY, const dymat& DY, const int32_t* INDX, const char* labels) {
  const int n = irtpat.NPAR, NG = ngroups(), NI = pspe.IVB;
  std::vector<double> H(static_cast<std::size_t>(n) * n), cov(H.size());
  bool have_cov = dif_hessian(n, x, IY, DY, H.data());
  if (print.IDEBUG == 6) lst("(//A)", " TESTING INVERSION OF H MATRIX OPTION 2");
  if (!have_cov)
    lst("(/A)", " *** NOTE *** NO STANDARD ERRORS OF THE LOCATIONS FOR A MODEL WITH PERSON COVARIATES.");
  else if (!dif_cov(H.data(), n, cov.data()))
    have_cov = false;
  const std::vector<dif_row> rows = dif_locations(x, have_cov ? cov.data() : nullptr, n);

  const std::string gf = NG <= 9 ? "I1" : "I2";
  lst("(/3X,'ITEM DIF ANALYSIS'/)");
  lst("(3X,'LABEL',15X,'LOCATION PARAMETERS',14X,'ADJUSTED LOCATION',7X,'DIF',7X,'SIB')");
  std::string tags = "(28X,'G'," + gf;
  for (int g = 2; g <= NG; ++g) tags += ",17X,'G'," + gf;
  for (int g = 1; g <= NG; ++g) tags += ",10X,'G'," + gf;
  tags += ")";
  lst(tags, implied(1, NG, [](int g) { return g; }), implied(1, NG, [](int g) { return g; }));
  auto num = [](bool ok, const char* f, double v, int w) { return ok ? fmtl(f, v)[0] : std::string(static_cast<std::size_t>(w), '*'); };
  for (int i = 1; i <= NI; ++i) {
    const dif_row& r = rows[static_cast<std::size_t>(i - 1)];
    std::string line = "   " + std::string(labels + 32 * static_cast<std::size_t>(INDX[i - 1] - 1), 8);
    for (int g = 0; g < NG; ++g)
      line += "  " + num(r.ok[static_cast<std::size_t>(g)], "(F10.3)", r.L[static_cast<std::size_t>(g)], 10) + "(" +
              num(r.ok_se[static_cast<std::size_t>(g)], "(F5.2)", r.se[static_cast<std::size_t>(g)], 5) + ")";
    for (int g = 0; g < NG; ++g) line += "  " + num(r.ok[static_cast<std::size_t>(g)], "(F10.3)", r.A[static_cast<std::size_t>(g)], 10);
    if (NG >= 2) line += num(r.ok_dif, "(F10.3)", r.dif, 10) + num(r.ok_sib, "(F10.3)", r.sib, 10);
    lst_text(line);
  }
  lst("(/3X,'Standard errors are in prentetheses'/)");
}

}  // namespace vt
