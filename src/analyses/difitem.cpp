// Item DIF analysis: after a multiple-group estimation with slopes held equal
// across the groups and locations free per group, each item's locations are
// compared between the groups with standard errors from the item-subset
// Hessian over every group's item parameters. A later group's locations reach
// group 1's metric through anchor items held equal in the model, or else by
// mean/sigma linking (Marco, 1977) over the items, purified iteratively of
// items with a significant linked difference, and the linked difference's
// standard error by the delta method.
#include "analyses/difitem.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analyses/equate.h"
#include "core/io.h"
#include "core/records.h"
#include "mml/subset_hessian.h"
#include "model/irf.h"
#include "model/param.h"
#include "model/quadwalk.h"
#include "numeric/matrix.h"

namespace vt {

namespace {

// The location of item i in group g as its response function defines it
// (model/item_family.h), with its gradient by free parameter number.
bool location(const IrtModel& md, const double* x, int g, int i, double& L, std::vector<double>& grad) {
  const int NI = md.NI, C = md.C, D = md.D, r = (g - 1) * NI + i;
  const int K = std::max(md.item_ncat(i), 2);
  std::fill(grad.begin(), grad.end(), 0.0);
  L = 0.0;
  FamilyLocation loc;
  if (!family_location(md.item_type(i), RowValues{md, r, x}, K, loc)) return false;
  L = loc.L;
  auto add = [&](int slot, double d) {
    const int c = md.code(r, slot);
    if (c > 0 && d != 0.0) grad[static_cast<std::size_t>(md.mapped(c) - 1)] += d;
  };
  for (int h = 2; h <= K; ++h) {
    add(slot_b(h, C), loc.db[h]);
    add(slot_s(h, C, D), loc.ds[h]);
  }
  add(slot_a(1, C), loc.da);
  return true;
}

// The slots of item i that place it on the trait: its intercepts or
// thresholds, and the rating-scale location or the nominal category slopes.
std::vector<int> placing_slots(const IrtModel& md, int i) {
  std::vector<int> sl;
  for (int s = 2; s <= md.C + 2; ++s) sl.push_back(s);
  const ItemKindRow& k = kind_info(md.item_type(i));
  if (k.location) sl.push_back(slot_s(2, md.C, md.D));
  if (k.category_slopes)
    for (int h = 2; h <= md.C + 1; ++h) sl.push_back(slot_s(h, md.C, md.D));
  return sl;
}

double quad(const std::vector<double>& u, const double* cov, int n) {
  double v = 0.0;
  for (int r = 0; r < n; ++r) {
    if (u[static_cast<std::size_t>(r)] == 0.0) continue;
    for (int c = 0; c < n; ++c) v += u[static_cast<std::size_t>(r)] * cov[static_cast<std::size_t>(c) * n + r] * u[static_cast<std::size_t>(c)];
  }
  return v;
}

// True when a placing code (placing_slots) of group g's items also belongs to
// another group: the groups share a location, which fixes the group's mean.
bool mean_fixed_by_data(const IrtModel& md, int g) {
  const int NI = md.NI, NG = md.NG;
  for (int i = 1; i <= NI; ++i)
    for (int s : placing_slots(md, i)) {
      const int c = md.code((g - 1) * NI + i, s);
      if (c <= 0) continue;
      for (int h = 1; h <= NG; ++h)
        if (h != g)
          for (int j = 1; j <= NI; ++j)
            for (int t : placing_slots(md, j))
              if (md.code((h - 1) * NI + j, t) == c) return true;
    }
  return false;
}

}  // namespace

bool dif_gradient(const IrtModel& model, EvalContext& w, const double* x, double* g, const iymat& IY,
                  const dymat& DY, pcache& P, gcache& dP) {
  if (likform_uses_caches(model)) {
    makefarray(model, x, P);
    makegarray(model, x, dP, &P);
  }
  return girtgdnall(model, w, x, g, IY, DY, P, dP) == lik_ok;
}

bool dif_gradient_column(const IrtModel& model, EvalContext& w, pcache& P, gcache& dP, int n, double* x, int c,
                         double h, const iymat& IY, const dymat& DY, double* col) {
  std::vector<double> gp(static_cast<std::size_t>(std::max(n, model.npar))), gm(gp.size());
  const double v = x[c - 1];
  x[c - 1] = v + h;
  bool ok = dif_gradient(model, w, x, gp.data(), IY, DY, P, dP);
  x[c - 1] = v - h;
  ok = dif_gradient(model, w, x, gm.data(), IY, DY, P, dP) && ok;
  x[c - 1] = v;
  for (int r = 0; r < n; ++r) col[r] = (gp[static_cast<std::size_t>(r)] - gm[static_cast<std::size_t>(r)]) / (2.0 * h);
  return ok;
}

bool dif_hessian(const IrtModel& model, int n, const double* x, const iymat& IY, const dymat& DY, double* H) {
  subset_scratch w;
  if (!subset_hessian(model, n, x, H, IY, DY, w)) return false;
  std::vector<double> xw(x, x + std::max(n, model.npar)), col(static_cast<std::size_t>(n));
  std::vector<int> held;  // means the data do not fix
  for (int g = 2; g <= model.NG; ++g)
    if (!mean_fixed_by_data(model, g) && model.mean_code(g) > 0) held.push_back(model.mapped(model.mean_code(g)));
  // Structural parameters take their rows from differences of the gradient: the
  // later groups' means and s.d.s, and the coefficients of a two-level model.
  std::vector<int32_t> structural;
  for (int g = 2; g <= model.NG; ++g) {
    structural.push_back(model.mean_code(g));
    structural.push_back(model.sd_code(g));
  }
  if (model.mlevel == 1) {
    structural.push_back(model.mldvar);
    for (int b = 1; b <= model.mlnb; ++b)
      for (int s = 1; s <= model.mlnw; ++s) structural.push_back(model.code(500 + b, s));
    for (int b = 1; b <= model.mlnb; ++b)
      for (int e = 1; e <= b; ++e) structural.push_back(model.corr_code(b * (b - 1) / 2 + e));
  }
  std::vector<int> done;
  EvalContext ew;
  pcache P;
  gcache dP;
  for (int c : structural) {
    if (c <= 0) continue;
    const int t = model.mapped(c);
    if (t < 1 || t > n || std::find(held.begin(), held.end(), t) != held.end() ||
        std::find(done.begin(), done.end(), t) != done.end())
      continue;
    done.push_back(t);
    if (!dif_gradient_column(model, ew, P, dP, n, xw.data(), t, 1.0e-4, IY, DY, col.data())) return false;
    for (int r = 1; r <= n; ++r) {
      H[static_cast<std::size_t>(t - 1) * n + (r - 1)] = col[static_cast<std::size_t>(r - 1)];
      H[static_cast<std::size_t>(r - 1) * n + (t - 1)] = col[static_cast<std::size_t>(r - 1)];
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

namespace {

// True when every placing code of item i in group g (placing_slots) is the same
// parameter as in group 1 (at least one of them free): the item anchors the
// two groups' metrics.
bool tied_to_group1(const IrtModel& md, int g, int i) {
  bool any = false;
  for (int s : placing_slots(md, i)) {
    const int c1 = md.code(i, s), cg = md.code((g - 1) * md.NI + i, s);
    if (cg != c1) return false;
    any = any || cg > 0;
  }
  return any;
}

using gradvec = std::vector<double>;

// Linked differences d_j = A L_gj + B - L_1j of every item with both
// locations, the constants by mean/sigma over the items marked in S, and the
// gradient of each d_j by the parameters (through the locations and through
// A and B). Returns false when the marked locations have no spread.
bool link_pass(const std::vector<dif_row>& rows, const std::vector<std::vector<gradvec>>& grad, int g,
               const std::vector<int32_t>& S, dif_link& lk, std::vector<double>& d, std::vector<gradvec>& dg) {
  const int NI = static_cast<int>(rows.size());
  const auto ug = static_cast<std::size_t>(g - 1);
  eq_form f1, fg;
  for (const dif_row& r : rows) {
    f1.beta.push_back(r.L[0]);
    fg.beta.push_back(r.L[ug]);
  }
  f1.alpha.assign(f1.beta.size(), 1.0);
  fg.alpha = f1.alpha;
  const anchor_stats s1 = anchor_statistics(f1, S.data()), sg = anchor_statistics(fg, S.data());
  lk.used = s1.n;
  if (s1.n < 2 || !(s1.sd_beta > 0.0) || !(sg.sd_beta > 0.0)) return false;
  const link_constants c = link_mean_sigma(sg, s1);
  lk.A = c.A;
  lk.B = c.B;
  const double k = s1.n;
  for (int j = 0; j < NI; ++j) {
    const dif_row& r = rows[static_cast<std::size_t>(j)];
    gradvec& v = dg[static_cast<std::size_t>(j)];
    std::fill(v.begin(), v.end(), 0.0);
    if (!r.ok[0] || !r.ok[ug]) continue;
    d[static_cast<std::size_t>(j)] = c.A * r.L[ug] + c.B - r.L[0];
    const double u = r.L[ug] - sg.mean_beta;
    for (int i = 0; i < NI; ++i) {
      const dif_row& q = rows[static_cast<std::size_t>(i)];
      double w1 = i == j ? -1.0 : 0.0, wg = i == j ? c.A : 0.0;
      if (S[static_cast<std::size_t>(i)] != 0) {
        w1 += 1.0 / k + u * (q.L[0] - s1.mean_beta) / (k * s1.sd_beta * sg.sd_beta);
        wg += -c.A / k - u * c.A * (q.L[ug] - sg.mean_beta) / (k * sg.sd_beta * sg.sd_beta);
      }
      const gradvec& a = grad[static_cast<std::size_t>(i)][0];
      const gradvec& b = grad[static_cast<std::size_t>(i)][ug];
      for (std::size_t p = 0; p < v.size(); ++p) v[p] += w1 * a[p] + wg * b[p];
    }
  }
  return true;
}

}  // namespace

dif_table dif_locations(const IrtModel& model, const double* x, const double* cov, int n) {
  const int NI = model.NI, NG = model.NG;
  dif_table t;
  std::vector<dif_row>& rows = t.rows;
  rows.resize(static_cast<std::size_t>(NI));
  // grad[i][g]: gradient of item i's location in group g.
  std::vector<std::vector<gradvec>> grad(static_cast<std::size_t>(NI),
                                         std::vector<gradvec>(static_cast<std::size_t>(NG), gradvec(static_cast<std::size_t>(n))));
  for (int i = 1; i <= NI; ++i) {
    dif_row& row = rows[static_cast<std::size_t>(i - 1)];
    row.L.assign(static_cast<std::size_t>(NG), 0.0);
    row.se = row.A = row.L;
    row.ok.assign(static_cast<std::size_t>(NG), false);
    row.ok_se = row.anchor = row.ok_A = row.ok;
    for (int g = 1; g <= NG; ++g) {
      const auto ug = static_cast<std::size_t>(g - 1);
      gradvec& gv = grad[static_cast<std::size_t>(i - 1)][ug];
      row.ok[ug] = location(model, x, g, i, row.L[ug], gv);
      row.anchor[ug] = g > 1 && tied_to_group1(model, g, i);
      if (row.ok[ug] && cov) {
        const double v = quad(gv, cov, n);
        row.ok_se[ug] = v > 0.0;
        if (v > 0.0) row.se[ug] = std::sqrt(v);
      }
    }
    row.A[0] = row.L[0];
    row.ok_A[0] = row.ok[0];
  }

  std::vector<double> d(static_cast<std::size_t>(NI), 0.0);
  std::vector<gradvec> dg(static_cast<std::size_t>(NI), gradvec(static_cast<std::size_t>(n)));
  for (int g = 2; g <= NG; ++g) {
    const auto ug = static_cast<std::size_t>(g - 1);
    dif_link lk;
    lk.g = g;
    for (const dif_row& r : rows) lk.used += r.anchor[ug] ? 1 : 0;
    lk.by_anchors = lk.used > 0;
    if (lk.by_anchors) {
      // The anchors put group g on group 1's metric in the model itself.
      lk.ok = true;
      for (int j = 0; j < NI; ++j) {
        const dif_row& r = rows[static_cast<std::size_t>(j)];
        d[static_cast<std::size_t>(j)] = r.L[ug] - r.L[0];
        gradvec& v = dg[static_cast<std::size_t>(j)];
        for (std::size_t p = 0; p < v.size(); ++p)
          v[p] = grad[static_cast<std::size_t>(j)][ug][p] - grad[static_cast<std::size_t>(j)][0][p];
      }
    } else {
      std::vector<int32_t> S(static_cast<std::size_t>(NI), 0);
      int in = 0;
      for (int j = 0; j < NI; ++j)
        if (rows[static_cast<std::size_t>(j)].ok[0] && rows[static_cast<std::size_t>(j)].ok[ug]) {
          S[static_cast<std::size_t>(j)] = j + 1;
          ++in;
        }
      lk.purified = cov != nullptr;
      for (;;) {
        lk.ok = link_pass(rows, grad, g, S, lk, d, dg);
        if (!lk.ok || !cov || in <= 3) break;
        int worst = -1;
        double zmax = DIF_PURIFY_Z;
        for (int j = 0; j < NI; ++j) {
          if (S[static_cast<std::size_t>(j)] == 0) continue;
          const double v = quad(dg[static_cast<std::size_t>(j)], cov, n);
          if (!(v > 0.0)) continue;
          const double z = std::abs(d[static_cast<std::size_t>(j)]) / std::sqrt(v);
          if (z > zmax) {
            zmax = z;
            worst = j;
          }
        }
        if (worst < 0) break;
        S[static_cast<std::size_t>(worst)] = 0;
        --in;
        lk.left_out.push_back(worst + 1);
      }
    }
    for (int j = 0; j < NI; ++j) {
      dif_row& r = rows[static_cast<std::size_t>(j)];
      if (!lk.ok || !r.ok[ug]) continue;
      r.A[ug] = lk.A * r.L[ug] + lk.B;
      r.ok_A[ug] = true;
      if (g != 2 || !r.ok[0]) continue;
      r.dif = std::abs(d[static_cast<std::size_t>(j)]);
      r.ok_dif = true;
      if (cov && !r.anchor[ug]) {
        const double v = quad(dg[static_cast<std::size_t>(j)], cov, n);
        r.ok_sib = v > 0.0;
        if (v > 0.0) r.sib = r.dif / std::sqrt(v);
      }
    }
    t.links.push_back(lk);
  }
  return t;
}

void difitem(const IrtModel& model, const double* x, const iymat& IY, const dymat& DY, const int32_t* INDX,
             const char* labels) {
  const int n = model.npar, NG = model.NG, NI = model.NI;
  std::vector<double> H(static_cast<std::size_t>(n) * n), cov(H.size());
  bool have_cov = dif_hessian(model, n, x, IY, DY, H.data());
  if (print.IDEBUG == 6) lst("(//A)", " TESTING INVERSION OF H MATRIX OPTION 2");
  if (!have_cov)
    lst("(/A)", " *** NOTE *** NO STANDARD ERRORS OF THE LOCATIONS FOR THIS MODEL.");
  bool singular = false;  // the information matrix could not be inverted
  if (have_cov && !dif_cov(H.data(), n, cov.data())) {
    have_cov = false;
    singular = true;
  }
  const dif_table tab = dif_locations(model, x, have_cov ? cov.data() : nullptr, n);
  const std::vector<dif_row>& rows = tab.rows;

  const std::string gf = NG <= 9 ? "I1" : "I2";
  lst("(/3X,'ITEM DIF ANALYSIS'/)");
  lst("(3X,'LABEL',15X,'LOCATION PARAMETERS',14X,'ADJUSTED LOCATION',7X,'DIF',7X,'SIB')");
  std::string tags = "(28X,'G'," + gf;
  for (int g = 2; g <= NG; ++g) tags += ",17X,'G'," + gf;
  for (int g = 1; g <= NG; ++g) tags += ",10X,'G'," + gf;
  tags += ")";
  lst(tags, implied(1, NG, [](int g) { return g; }), implied(1, NG, [](int g) { return g; }));
  // A value that does not fit its field (or is not a number) prints as
  // asterisks, as a value that could not be computed does; the first are
  // counted and named under the table.
  int too_wide = 0, no_se = 0, no_sib = 0;
  auto num = [&too_wide](bool ok, const char* f, double v, int w) {
    if (!ok) return std::string(static_cast<std::size_t>(w), '*');
    std::string t = fmtl(f, v)[0];
    if (t.find('*') != std::string::npos) ++too_wide;
    return t;
  };
  for (int i = 1; i <= NI; ++i) {
    const dif_row& r = rows[static_cast<std::size_t>(i - 1)];
    std::string line = "   " + std::string(labels + 32 * static_cast<std::size_t>(INDX[i - 1] - 1), 8);
    for (int g = 0; g < NG; ++g)
    {
      line += "  " + num(r.ok[static_cast<std::size_t>(g)], "(F10.3)", r.L[static_cast<std::size_t>(g)], 10) + "(" +
              num(r.ok_se[static_cast<std::size_t>(g)], "(F5.2)", r.se[static_cast<std::size_t>(g)], 5) + ")";
      if (r.ok[static_cast<std::size_t>(g)] && !r.ok_se[static_cast<std::size_t>(g)]) ++no_se;
    }
    for (int g = 0; g < NG; ++g) line += "  " + num(r.ok_A[static_cast<std::size_t>(g)], "(F10.3)", r.A[static_cast<std::size_t>(g)], 10);
    if (NG >= 2) {
      // A SIB that cannot be computed (no variance of the DIF) is N/A, noted below.
      const bool sib_na = !r.anchor[1] && !r.ok_sib;
      if (sib_na) ++no_sib;
      line += num(r.ok_dif, "(F10.3)", r.dif, 10) +
              (r.anchor[1] ? std::string("    ANCHOR") : sib_na ? std::string("       N/A") : num(true, "(F10.3)", r.sib, 10));
    }
    lst_text(line);
  }
  for (const dif_link& k : tab.links) {
    const std::string g = std::to_string(k.g);
    if (k.by_anchors) {
      lst_text("   GROUP " + g + " IS ON GROUP 1'S METRIC THROUGH " + std::to_string(k.used) +
               " ANCHOR ITEM(S) HELD EQUAL ACROSS THE GROUPS.");
    } else if (!k.ok) {
      lst_text("   GROUP " + g + " HAS NO LINKING CONSTANTS: ITS LOCATIONS HAVE NO SPREAD; NO ADJUSTED LOCATIONS.");
    } else {
      lst("('   GROUP ',A,' IS LINKED TO GROUP 1''S METRIC BY MEAN/SIGMA OVER',I4,' ITEMS: A =',F7.3,', B =',F7.3)", g, k.used, k.A, k.B);
      if (!k.purified) {
        lst_text("   (NO STANDARD ERRORS: NO ITEM WAS TESTED FOR LEAVING THE LINKING SET.)");
      } else if (!k.left_out.empty()) {
        std::string l = "   LEFT OUT OF THE LINKING AS STANDING OUT:";
        for (int i : k.left_out) {
          std::string lab(labels + 32 * static_cast<std::size_t>(INDX[i - 1] - 1), 32);
          while (!lab.empty() && lab.back() == ' ') lab.pop_back();
          l += " " + lab;
        }
        lst_text(l);
      }
    }
  }
  lst("(/3X,'Standard errors are in prentetheses'/)");
  if (too_wide > 0)
    lst_text(" *** NOTE *** " + std::to_string(too_wide) +
             " FIGURE(S) ABOVE ARE TOO WIDE FOR THEIR FIELDS (A STANDARD ERROR OF 100 OR MORE, A LOCATION OR DIF OF" +
             " 1,000,000 OR MORE) OR NOT NUMBERS, AND PRINT AS ASTERISKS.");
  if (no_se > 0 && (have_cov || singular))
    lst_text(" *** NOTE *** " + std::to_string(no_se) +
             " LOCATION(S) ABOVE HAVE NO STANDARD ERROR (*****): THE INFORMATION MATRIX IS SINGULAR OR NEARLY SO," +
             " SO THEIR VARIANCE IS NOT A POSITIVE NUMBER.");
  if (no_sib > 0)
    lst_text(" *** NOTE *** " + std::to_string(no_sib) +
             " SIB VALUE(S) ABOVE ARE N/A: THE DIF HAS NO STANDARD ERROR (NO COVARIANCE OF THE LOCATIONS, OR A" +
             " VARIANCE THAT IS NOT A POSITIVE NUMBER), SO IT CANNOT BE SCALED.");
  // A group with too few cases gives locations and standard errors that mean
  // nothing: it is named.
  for (int g = 1; g <= NG; ++g)
    if (mulgrp.NSUBJG(g) < 2 * NI)
      lst_text(" *** WARNING *** GROUP " + std::to_string(g) + " HOLDS ONLY " + std::to_string(mulgrp.NSUBJG(g)) +
               " CASE(S), FEWER THAN TWO PER ITEM: ITS LOCATIONS AND THEIR STANDARD ERRORS ARE NOT RELIABLE.");
}

}  // namespace vt
