#include "control/patarg.h"

#include <algorithm>
#include <string>
#include <vector>

#include "control/run_end.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/records.h"
#include "core/units.h"
#include "model/param.h"
#include "model/quadwalk.h"

namespace vt {

double pstart(int32_t code) {
  if (code > 0) return irtpat.X0(code);
  if (code == 0) return 0.0;
  if (code == -1) return 1.0;
  return irtpat.FIXED(-code - 1);
}

void patstop(const std::string& what) {
  lst_text(" *** ERROR *** " + what);
  vt_stop(" *** ERROR *** " + what);
}

int nextpar(int& n) {
  if (n >= MAXPAR) patstop("THE MODEL HAS MORE THAN " + std::to_string(MAXPAR) + " FREE PARAMETERS");
  return ++n;
}

namespace {

void check_capacities(int NI, int C, int D) {
  if (NI > MAXITM)
    patstop("THE MODEL HAS " + std::to_string(NI) + " ITEMS; AT MOST " + std::to_string(MAXITM) +
            " ARE ALLOWED");
  if (D < 1 || D > MAXDIM)
    patstop("THE MODEL HAS " + std::to_string(D) + " LATENT DIMENSIONS; 1 TO " +
            std::to_string(MAXDIM) + " ARE ALLOWED");
  if (mulgrp.NGRP > MAXGRPS)
    patstop("THE MODEL HAS " + std::to_string(mulgrp.NGRP) + " GROUPS; AT MOST " +
            std::to_string(MAXGRPS) + " ARE ALLOWED");
  if (NI > 0 && (C < 1 || C > MAXSLT))
    patstop("THE LARGEST NUMBER OF CATEGORIES IS " + std::to_string(C));
  for (int i = 1; i <= NI; ++i) {
    if (irtpa2.JITEMC(i) > C)
      patstop("ITEM " + std::to_string(i) + " HAS MORE CATEGORIES THAN THE LARGEST CATEGORY COUNT " +
              std::to_string(C));
    int t = irtpa2.JPTYPE(i);
    if (item_slots(t, C, D) > MAXSLT)
      patstop("ITEM " + std::to_string(i) + " NEEDS " + std::to_string(item_slots(t, C, D)) +
              " PARAMETER SLOTS; AT MOST " + std::to_string(MAXSLT) + " ARE ALLOWED");
  }
  if (irtcov.NICOVT > static_cast<int>(irtset.NIRTS.size()) || irtcov.NSCOVT > 10 ||
      irtcov.NGCOVT > 10)
    patstop("AT MOST " + std::to_string(irtset.NIRTS.size()) +
            " ITEM, 10 SUBJECT AND 10 GROUP COVARIATES ARE ALLOWED");
  if (irtcov.NGCOVT > 0 && irtcov.GCOVT(irtcov.NGCOVT) / 1000 - 1 > 10)
    patstop("A GROUP COVARIATE HAS " + std::to_string(irtcov.GCOVT(irtcov.NGCOVT) / 1000) +
            " LEVELS; AT MOST 11 ARE ALLOWED");
  if (!rcdegree_ok(irtrc.IBSORD))
    patstop("THE RAMSAY CURVE DEGREE IS " + std::to_string(irtrc.IBSORD) + "; ONLY 2 AND 3 ARE ALLOWED");
  // The spline needs two knots at least (one knot leaves no interval to divide).
  if (irtrc.IBSORD > 0 && (irtrc.NKNOT < 2 || irtrc.NKNOT > static_cast<int>(irtrc.IKNOTS.size())))
    patstop("THE RAMSAY CURVE HAS " + std::to_string(irtrc.NKNOT) + " KNOTS; 2 TO " +
            std::to_string(irtrc.IKNOTS.size()) + " ARE ALLOWED");
}

// Item rows of all groups, checked once the covariate columns have left.
void check_rows(int NI) {
  const int ng = std::max(mulgrp.NGRP, 1);
  if (ng * NI > MAXROW)
    patstop("GROUPS TIMES ITEMS IS " + std::to_string(ng * NI) + "; AT MOST " +
            std::to_string(MAXROW) + " ITEM ROWS ARE ALLOWED");
  // Two-level rows start at row 500.
  if (mlirtc.MLEVEL > 0 && ng * NI >= 500)
    patstop("A TWO-LEVEL MODEL MAY HAVE AT MOST 499 ITEMS");
}

// Codes of the item parameters of group 1 from the model family; n is the
// running count. Returns true when rating-scale items are present (their first
// intercept is fixed at 0).
bool number_family(int NI, int C, int D, int& n) {
  auto& P = irtpat.IPAT;
  auto kind = [](int i) -> const ItemKindRow& { return kind_info(item_kind_of(irtpa2.JPTYPE(i))); };
  auto K = [](int i) { return irtpa2.JITEMC(i); };
  const auto fam = choice_of<ItemFamily>(irtspe.IFAMLY);
  auto next = [&] { return nextpar(n); };

  // Slope marks of the two-category layout (slot 4+d) move to slot C+2+d; the
  // intercept slots are then cleared. A simulation run writes the final layout.
  if (simuli.ISIMPR == 0) {
    for (int i = 1; i <= NI; ++i) {
      for (int d = D; d >= 1; --d) P(i, slot_a(d, C)) = P(i, 4 + d);
      for (int s = 3; s <= C + 2; ++s) P(i, s) = 0;
    }
  }
  int maxk = 0;
  for (int i = 1; i <= NI; ++i) maxk = std::max(maxk, K(i));

  // Lower asymptotes: free for 3P items only.
  for (int i = 1; i <= NI; ++i) P(i, 1) = kind(i).asymptote ? next() : 0;

  // Intercepts and thresholds.
  int rs1 = 0;  // first rating-scale item
  for (int i = 1; i <= NI; ++i) {
    const int k = K(i);
    switch (kind(i).thresholds) {
      case ThresholdRule::per_category:
        for (int s = 3; s <= k + 1; ++s) P(i, s) = next();
        for (int s = k + 2; s <= maxk + 1; ++s) P(i, s) = 0;
        break;
      case ThresholdRule::rating:
      // Rating-scale items share their category intercepts. The first one, b_2,
      // is fixed at 0: shifting every location by c and each b_h by (h-1)c would
      // otherwise leave every probability unchanged.
        if (rs1 == 0) {
          rs1 = i;
          P(i, 3) = 0;
          for (int s = 4; s <= k + 1; ++s) P(i, s) = next();
        } else {
          for (int s = 3; s <= k + 1; ++s) P(i, s) = P(rs1, s);
        }
        break;
      case ThresholdRule::ordered:
        for (int s = 3; s <= k + 1; ++s) P(i, s) = next();
        for (int s = k + 2; s <= maxk + 2; ++s) P(i, s) = 0;
        break;
      case ThresholdRule::one:
        P(i, 3) = next();
        for (int s = k + 2; s <= maxk + 1; ++s) P(i, s) = 0;
        break;
    }
  }

  // Slopes. One common slope code serves every 1P slope.
  int common = 0;
  auto common_code = [&] {
    if (common == 0) common = next();
    return common;
  };
  // Rating-scale and nominal items have no slope; a slope their response
  // function never reads would be a parameter the likelihood does not depend on.
  auto no_slope = [&](int i) { return kind(i).slope == SlopeRule::none; };
  // The rule of item i's slope on one dimension: a kind that follows the
  // family takes the common slope under 1P and the fixed one under RA.
  auto rule = [&](int i) {
    const SlopeRule r = kind(i).slope;
    if (r != SlopeRule::family) return r;
    if (fam == ItemFamily::one_pl) return SlopeRule::common;
    if (fam == ItemFamily::rasch) return SlopeRule::fixed_one;
    return SlopeRule::free;
  };
  auto slope_code = [&](SlopeRule r) {
    switch (r) {
      case SlopeRule::none: return 0;
      case SlopeRule::common: return common_code();
      case SlopeRule::fixed_one: return -1;
      case SlopeRule::free:
      case SlopeRule::family: return next();
    }
    return 0;
  };
  if (D == 1) {
    const int s = slot_a(1, C);
    for (int i = 1; i <= NI; ++i) P(i, s) = slope_code(rule(i));
  } else if (facinf.IFACPR == 0) {
    // Confirmatory pattern: the marked slopes are freed.
    for (int d = 1; d <= D; ++d) {
      const int s = slot_a(d, C);
      for (int i = 1; i <= NI; ++i) {
        if (P(i, s) > 0) P(i, s) = slope_code(kind(i).slope);
      }
    }
  } else {
    // Exploratory pattern: item i loads on dimensions 1..i.
    for (int d = 1; d <= D; ++d) {
      const int s = slot_a(d, C);
      for (int i = d; i <= NI; ++i) P(i, s) = no_slope(i) ? 0 : next();
    }
  }

  // Category slopes of nominal items and locations of rating-scale items.
  for (int i = 1; i <= NI; ++i) {
    if (kind(i).category_slopes) {
      for (int h = 2; h <= K(i); ++h) P(i, slot_s(h, C, D)) = next();
    } else if (kind(i).location) {
      P(i, slot_s(2, C, D)) = next();
    }
  }
  if (print.IDEBUG > 0) trace_family(n);

  // Factor variance and correlation codes marked free by VARIANCES take the next
  // numbers and the start values that section gave them. Two-level runs number
  // their random-effect entries later.
  auto& R = irtpat.ICRCOD;
  if (D == 1) {
    if (mlirtc.MLEVEL == 0 && R(1) > 0) {
      const int c = next();
      R(1) = c;
      irtpat.X0(c) = irtpat.V(1);
      irtpat.GIVEN(c) = irtpat.GIVEN(500 + 1);
      irtpat.V(1) = 0.0;
    }
  } else {
    int jv = 0;
    for (int d = 1; d <= D; ++d)
      for (int e = 1; e <= d; ++e) {
        const int idx = d * (d - 1) / 2 + e;
        if (R(idx) <= 0) continue;
        ++jv;
        const int c = next();
        R(idx) = c;
        irtpat.X0(c) = irtpat.V(jv);
        irtpat.GIVEN(c) = irtpat.GIVEN(500 + jv);
        irtpat.V(jv) = 0.0;
      }
  }

  // Every rating-scale item must have the same number of categories: data
  // whose items differ there (an item whose codes leave a category empty
  // counts it too) do not fit the model, an input error naming the item.
  if (rs1 != 0) {
    for (int i = rs1 + 1; i <= NI; ++i)
      if (kind(i).thresholds == ThresholdRule::rating && K(i) != K(rs1)) {
        lst_text(" RSM HAS DIFFERENT NUMBER OF CATEGORIES");
        const std::string why = " *** ERROR *** RATING-SCALE ITEM " + std::to_string(i) + " HAS " +
                                std::to_string(K(i)) + " CATEGORIES, ITEM " + std::to_string(rs1) + " HAS " +
                                std::to_string(K(rs1)) + "; RATING-SCALE ITEMS SHARE THEIR CATEGORIES.";
        lst_text(why);
        stop_on_input_errors(why);
      }
  }
  irtpat.NPAR = n;
  return rs1 != 0;
}

// Default start values of the free codes of item row j (item i).
void default_starts(int j, int i, int C, int D) {
  auto& P = irtpat.IPAT;
  auto& X0 = irtpat.X0;
  const int k = irtpa2.JITEMC(i);
  if (P(j, 1) > 0) X0(P(j, 1)) = f32(0.15);
  if (k >= 2) {
    // Intercepts spread evenly from -1 (category 1) to 1 (category K), in
    // single precision.
    const float step = 2.0f / static_cast<float>(k - 1);
    for (int h = 1; h <= k; ++h) {
      const int c = P(j, slot_b(h, C));
      if (c > 0) X0(c) = static_cast<double>(-1.0f + static_cast<float>(h - 1) * step);
    }
  }
  for (int h = 1; h <= k && slot_s(h, C, D) <= MAXSLT; ++h) {
    const int c = P(j, slot_s(h, C, D));
    if (c > 0) X0(c) = 1.0;
  }
  for (int d = 1; d <= D; ++d) {
    const int c = P(j, slot_a(d, C));
    if (c > 0) X0(c) = 1.0;
  }
}

// Start values from the classical item analysis for item row j (item i). Its
// tables hold, per item, the thresholds tau_k (k = 1..K-1) in the normal-ogive
// difficulty form, P(response <= k) = Phi(a (tau_k - theta)), and the slope a.
// With the logistic factor 1.7 the response functions' parameters are: slope
// 1.7a; binary and graded thresholds 1.7 a tau_k; partial-credit and nominal
// intercepts the running sums of 1.7 a tau_k (nominal intercepts are added,
// hence negated, and its category slopes start ordered, (h-1) 1.7a, unless the
// table gives them); rating-scale items take tau_1 as location and the steps
// tau_k - tau_1.
void classical_starts(int j, int i, int NI0, int C, int D, const int* orig, const double* B0,
                      const double* S0, const double* A0) {
  auto& P = irtpat.IPAT;
  auto& X0 = irtpat.X0;
  const double DC = f32(1.7);
  const int o = orig[i - 1], k = irtpa2.JITEMC(i);
  const ParamForm form = kind_info(item_kind_of(irtpa2.JPTYPE(i))).form;
  auto tau = [&](int m) { return B0 ? B0[static_cast<size_t>(m - 1) * NI0 + (o - 1)] : 0.0; };
  auto s0 = [&](int m) { return S0 ? S0[static_cast<size_t>(m - 1) * NI0 + (o - 1)] : 0.0; };
  const double a = A0 ? A0[o - 1] : 1.0 / DC;
  auto put = [&](int slot, double val) {
    if (slot > MAXSLT) return;
    const int c = P(j, slot);
    if (c > 0) X0(c) = val;
  };
  put(1, f32(0.05));
  double run = 0.0;
  bool s0given = false;
  for (int m = 1; m < k; ++m) s0given = s0given || s0(m) != 0.0;
  for (int h = 2; h <= k; ++h) {
    const int m = h - 1;
    run += tau(m);
    switch (form) {
      case ParamForm::partial_credit: put(slot_b(h, C), DC * a * run); break;
      case ParamForm::rating_scale: put(slot_b(h, C), run - m * tau(1)); break;
      case ParamForm::nominal:
        put(slot_b(h, C), -DC * a * run);
        put(slot_s(h, C, D), s0given ? s0(m) : m * DC * a);
        break;
      case ParamForm::ordered: put(slot_b(h, C), DC * a * tau(m)); break;
    }
  }
  if (form == ParamForm::rating_scale && k >= 2) put(slot_s(2, C, D), tau(1));
  for (int d = 1; d <= D; ++d) put(slot_a(d, C), DC * a);
}

}  // namespace

// Every group's rows take the start values of their item: copies of group 1's
// codes left at zero would start every slope of a later group at 0, where the
// likelihood is flat in all slopes at once and an optimiser never leaves it.
void starts(int NI, int NI0, int C, int D, const int* orig, const double* B0, const double* S0,
            const double* A0) {
  const int rows = std::max(mulgrp.NGRP, 1) * NI;
  for (int j = 1; j <= rows; ++j) default_starts(j, item_of_row(j, NI), C, D);
  if (irtset.ISTATS == 1)
    for (int j = 1; j <= rows; ++j)
      classical_starts(j, item_of_row(j, NI), NI0, C, D, orig, B0, S0, A0);
}

int movcov(int32_t* INDX, int* orig) {
  const int NI = pspe.IVB;
  const int C = irtsta.MAXCAT, D = facinf.NFACTR;
  const int ni = irtcov.NICOVT, ns = irtcov.NSCOVT, ng = irtcov.NGCOVT;
  for (int i = 1; i <= NI; ++i) orig[i - 1] = i;

  std::vector<int> cols;
  for (int k = 1; k <= ni; ++k) cols.push_back(irtset.NIRTS(k));
  for (int k = 1; k <= ns; ++k) cols.push_back(irtcov.JCOVT(k));
  for (int k = 1; k <= ng; ++k) cols.push_back(irtcov.GCOVT(k) % 1000);
  if (cols.empty()) {
    irtcov.NCOVDP = 0;
    return NI;
  }
  irtpa2.NCOV = static_cast<int>(cols.size());
  std::sort(cols.begin(), cols.end());
  int dup = 0;
  for (size_t k = 1; k < cols.size(); ++k)
    if (cols[k] == cols[k - 1]) ++dup;
  irtcov.NCOVDP = dup;

  auto is_cov = [&](int v) { return std::binary_search(cols.begin(), cols.end(), v); };
  for (int i = 1; i <= NI; ++i)
    if (is_cov(INDX[i - 1])) irtpa2.JPTYPE(i) = item_kind_code(ItemKind::covariate);
  if (print.IDEBUG > 0) trace_covmark();

  // Stable move of the marked items to the end of the list.
  const int ns_slots = C + D + 2;
  std::vector<int> order;
  for (int i = 1; i <= NI; ++i)
    if (item_kind_of(irtpa2.JPTYPE(i)) != ItemKind::covariate) order.push_back(i);
  const int kept = static_cast<int>(order.size());
  for (int i = 1; i <= NI; ++i)
    if (item_kind_of(irtpa2.JPTYPE(i)) == ItemKind::covariate) order.push_back(i);

  std::vector<int32_t> typ(NI), cat(NI), ind(NI), codes(static_cast<size_t>(NI) * ns_slots);
  for (int i = 1; i <= NI; ++i) {
    typ[i - 1] = irtpa2.JPTYPE(i);
    cat[i - 1] = irtpa2.JITEMC(i);
    ind[i - 1] = INDX[i - 1];
    for (int s = 1; s <= ns_slots; ++s)
      codes[static_cast<size_t>(i - 1) * ns_slots + s - 1] = irtpat.IPAT(i, s);
  }
  for (int p = 1; p <= NI; ++p) {
    const int src = order[p - 1];
    irtpa2.JPTYPE(p) = typ[src - 1];
    irtpa2.JITEMC(p) = cat[src - 1];
    INDX[p - 1] = ind[src - 1];
    orig[p - 1] = src;
    for (int s = 1; s <= ns_slots; ++s)
      irtpat.IPAT(p, s) = codes[static_cast<size_t>(src - 1) * ns_slots + s - 1];
  }
  // The places the covariate columns leave take no part in the model.
  for (int p = kept + 1; p <= NI; ++p) {
    irtpa2.JPTYPE(p) = 0;
    for (int s = 1; s <= ns_slots; ++s) irtpat.IPAT(p, s) = 0;
  }
  pspe.IVB = kept;
  if (print.IDEBUG > 0) trace_covmoved(INDX);
  return kept;
}

void patarg(const double* B0, const double* S0, const double* A0, double* W, int32_t* INDX,
            std::string_view labels, const int32_t* CLIST, const float* CVAL, bool shown) {
  // A two-level model is numbered as one group; its clusters are kept aside.
  if (mlirtc.MLEVEL > 0) {
    mlirtc.NCLUST = mulgrp.NGRP;
    mulgrp.NGRP = 1;
  }
  const int NI0 = pspe.IVB;
  const int C = irtsta.MAXCAT, D = facinf.NFACTR;
  const bool constrained = CLIST != nullptr && CLIST[0] > 0;
  check_capacities(NI0, C, D);
  if (print.IDEBUG > 0) trace_inputs(INDX, CLIST);

  // Covariate columns leave the item list.
  std::vector<int> orig(static_cast<size_t>(std::max(NI0, 1)));
  const int NI = movcov(INDX, orig.data());
  check_rows(NI);

  int n = 0;  // running count of free parameters
  bool rsfix = false;
  if (irtspe.IFAMLY != -9) {
    rsfix = number_family(NI, C, D, n);
    if (mulgrp.NGRP > 1) grpcopy(NI, C, D, constrained, n);
  } else {
    // An explicit pattern keeps the codes the MODEL section numbered.
    if (irtpat.NPAR > MAXPAR)
      patstop("THE MODEL HAS " + std::to_string(irtpat.NPAR) + " FREE PARAMETERS; AT MOST " +
              std::to_string(MAXPAR) + " ARE ALLOWED");
    n = irtpat.NPAR;
  }
  if (print.IDEBUG > 0) trace_endfamily(INDX);
  starts(NI, NI0, C, D, orig.data(), B0, S0, A0);
  if (print.IDEBUG > 0 && irtset.ISTATS == 1) trace_classical(B0, NI0, orig.data());
  covcodes(NI, n);
  irtpat.NPAR = n;
  grpfix(constrained);

  const bool info = shown && (facinf.IFACPR == 0 || (facinf.IFACPR > 0 && facinf.JMTYPE == 2));
  if (info) {
    irtinfo(rsfix);
    if (print.IDEBUG == 1) infotables(INDX, labels);
  }
  // The two-level codes are numbered whether or not the block is written: the
  // likelihood reads them in every run.
  if (mlirtc.MLEVEL > 0) mlcodes(n);
  if (info) conlines(CLIST, INDX, labels);
  if (print.IDEBUG > 0) trace_starts(W);

  if (constrained)
    constrain(CLIST, CVAL, INDX, labels, orig, B0, S0, A0, NI0);
  else if (print.IDEBUG > 0)
    unsorted(INDX, labels);
  rccodes();

  if (info) patmat(INDX, labels, constrained);
  if (mlirtc.MLEVEL > 0) mltable(labels);
}

}  // namespace vt
