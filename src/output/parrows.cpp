// Rows of the item parameter tables: one row of cells per item, an optional
// standard-error row under it, and the factor variance/covariance block.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/choices.h"
#include "core/fstr.h"
#include "core/io.h"
#include "model/likelihood.h"
#include "output/factor_scale.h"
#include "output/ptpoly.h"

namespace vt {

namespace {

const std::string DASH = "         -";
const std::string NOSE = "       N/A";
const std::string BOUND = "     BOUND";
constexpr std::size_t ROWLEN = 132;

// The row text up to its last non-blank character; what passes column 132 is lost.
void ptrow(const LineWriter& out, std::string s) {
  if (s.size() > ROWLEN) s.resize(ROWLEN);
  s.erase(s.find_last_not_of(' ') + 1);
  emit(out, "(A)", s);
}

// The table opt shows an item of kind k: 1 all items, 2 the ordered forms
// (binary and graded), 3 partial credit, 4 and 5 nominal.
bool admits(int opt, ItemKind k) {
  const ItemKindRow& r = kind_info(k);
  switch (opt) {
    case 1: return true;
    case 2: return r.irf() && r.form == ParamForm::ordered;
    case 3: return r.form == ParamForm::partial_credit;
    case 4:
    case 5: return r.form == ParamForm::nominal;
    default: return false;
  }
}

}  // namespace

void putlin(const IrtModel& model, const pt_settings& st, int32_t iasym, const int32_t* IVAR, const char* labels, const double* asym,
            const double* bint, const double* slope, const double* serr, int32_t iopt,
            int32_t ise, const double* X, const double* SE) {
  const int ni = model.NI, nc = model.C, nf = model.D, ncov = ptncov(model);
  const bool hs = st.centred;
  const int jd = std::clamp(int(st.digits), 0, 9);
  const double sysmis = st.sysmis;
  const LineWriter& out = st.out;
  auto type = [&](int i) { return model.item_type(i); };
  // The loading column divides logistic slopes by 1.7; Monte-Carlo EM hands
  // back normal-ogive slopes, which are loadings' slopes already, and a fit on
  // the normal metric (the model's metric constant 1.7) has them too.
  // A trait of s.d. sd (a two-level model's, a later group's, or one whose
  // variance the model frees) scales the slopes of the loadings: the loading
  // is the correlation of the item's latent response with the trait on the
  // trait's own scale in the group whose rows these are.
  double trait_sd = 1.0, trait_mean = 0.0;
  if (st.trait_given) trait_sd = st.trait_sd;
  else if (X != nullptr) group_scale(model, X, std::clamp(st.group, 1, std::max(model.NG, 1)), trait_mean, trait_sd);
  const double c17 = (st.method == EstimationMethod::mcem ? 1.0 : f32(1.7) / model.metric) / trait_sd;

  auto B = [&](int i, int k) { return bint[std::size_t(k - 1) * ni + (i - 1)]; };
  auto A = [&](int i, int e) { return slope[std::size_t(e - 1) * ni + (i - 1)]; };
  auto E = [&](int i, int j) { return serr[std::size_t(j - 1) * ni + (i - 1)]; };
  // A figure that fills its ten columns gets a blank before it (fmt_apart),
  // so that it never runs into the type or the figure before it.
  auto cell = [&](double v) { return v > DASHLM ? DASH : fmt_apart(fmt_F_fit(v, 10, jd)); };
  // An estimate or a standard error: one that is not 0 but would print as 0
  // at these decimals shows itself.
  auto pcell = [&](double v) { return v > DASHLM ? DASH : fmt_apart(fmt_F_shown(v, 10, jd)); };

  if (st.debug >= 3) {
    std::vector<int> types;
    for (int i = 1; i <= ni; ++i) types.push_back(item_kind_code(type(i)));
    emit(out, "('<PUTLIN> JPTYPE=',20I3)", types);
    emit(out, "(9X,'STD ERR=',I2)", ise);
    emit(out, "(9X,'IOPT=',I2)", iopt);
  }

  double ssq = 0.0;  // sum of squared slopes of the last item printed
  std::vector<double> a(std::size_t(std::max(nf, 0)));
  for (int i = 1; i <= ni; ++i) {
    const ItemKind kind = type(i);
    const ParamForm form = kind_info(kind).form;
    // A GPCM item in the main table shows its location in place of loadings;
    // it gets no row in the tables of other families.
    const int opt = (form == ParamForm::partial_credit && iopt == 1) ? 3 : iopt;
    if (!admits(opt, kind)) continue;
    const int k1 = model.item_ncat(i);

    ssq = 0.0;
    for (int e = 1; e <= nf; ++e) {
      a[std::size_t(e - 1)] = A(i, e);
      if (A(i, e) < sysmis) ssq += A(i, e) * A(i, e);
    }
    // The Rasch form of a 1PL item: unit slopes.
    const bool rasch_form = ise == 3 && kind_info(kind).slope == SlopeRule::common;
    if (rasch_form) {
      for (auto& v : a)
        if (v < DASHLM) v = 1.0;
    }

    std::string row = "  " + fmt_I(IVAR[i - 1], 6) + "  " + ptlab8(labels, IVAR[i - 1]) + "  ";
    row += fmt_A(kind_info(rasch_form ? ItemKind::rasch : kind).listing, 4);
    std::vector<std::string> cells;

    if (ltest(iasym)) cells.push_back(ise == 1 && E(i, 1) == ATBOUND ? bound_cell(asym[i - 1], 10, jd) : pcell(asym[i - 1]));
    if (!hs) {
      // An ordered threshold held on its smallest gap over the one before is marked.
      for (int k = 1; k <= nc - 1; ++k)
        cells.push_back(ise == 1 && E(i, k + 1) == ATBOUND ? bound_cell(B(i, k), 10, jd) : pcell(B(i, k)));
    } else {
      double m = 0.0;
      for (int k = 1; k <= k1 - 1; ++k) m += B(i, k);
      if (k1 > 0) m /= k1;
      cells.push_back(cell(-m));
      for (int k = 1; k <= nc - 1; ++k) cells.push_back(B(i, k) > DASHLM ? DASH : cell(B(i, k) - m));
    }
    for (int e = 1; e <= nf; ++e) {
      const double v = a[std::size_t(e - 1)];
      cells.push_back(v >= DASHLM ? DASH : ise == 3 ? cell(1.0) : pcell(v));
    }
    const std::size_t nslope = cells.size();

    if ((opt == 1 || opt == 2) && form != ParamForm::rating_scale && form != ParamForm::nominal) {
      // The latent response's variance: 1 + a' R a on the loadings' scale, R
      // the factors' correlations (a slope on another factor adds its share
      // of the covariance too).
      double q = 1.0;
      for (int e = 1; e <= nf; ++e)
        for (int f = 1; f <= nf; ++f) {
          const double ve = a[std::size_t(e - 1)], vf = a[std::size_t(f - 1)];
          if (ve < DASHLM && vf < DASHLM) q += (ve / c17) * (vf / c17) * factor_correlation(model, e, f, X);
        }
      for (double v : a) cells.push_back(v >= DASHLM ? DASH : cell((v / c17) / std::sqrt(q)));
    }
    if (opt == 3) {
      double s = 0.0;
      for (int k = 1; k <= k1 - 1; ++k)
        if (B(i, k) <= DASHLM) s += B(i, k);
      cells.push_back(k1 > 1 ? cell(s / (k1 - 1)) : DASH);
    }
    // The errors of the cells after the slopes: the rating-scale location and
    // the category slopes have theirs, the other cells (loadings, the partial
    // credit location, centred values) none.
    std::vector<double> fill_err(cells.size() - nslope, NOTPRS);
    if (form == ParamForm::rating_scale) {
      fill_err.push_back(E(i, nc + nf + 1));
      cells.push_back(pcell(B(i, nc)));
    }
    // Category slopes come before the item covariates, as the header names them.
    if (form == ParamForm::nominal && (opt == 1 || opt == 4 || opt == 5)) {
      if (!hs) {
        for (int k = 1; k <= nc - 1; ++k) {
          fill_err.push_back(B(i, nc + k - 1) > DASHLM ? NOTPRS : E(i, nc + nf + k));
          cells.push_back(pcell(B(i, nc + k - 1)));
        }
      } else {
        double m = 0.0;
        for (int k = 1; k <= k1 - 1; ++k) m += B(i, nc + k - 1);
        if (k1 > 0) m /= k1;
        cells.push_back(cell(-m));
        for (int k = 1; k <= nc - 1; ++k) {
          const double v = B(i, nc + k - 1);
          cells.push_back(v > DASHLM ? DASH : cell(v - m));
        }
      }
    }
    const std::size_t nfill = cells.size() - nslope;
    fill_err.resize(nfill, NOTPRS);
    for (int k = 1; k <= ncov; ++k) {
      const int c = model.icov_code(i, k);
      cells.push_back(pcell(c == 0 ? NOTPRS : model.val(c, X)));
    }
    for (const auto& c : cells) row += c;
    ptrow(out, row);

    if (ise == 1) {
      // A standard error that could not be computed (NaN) shows as N/A.
      auto secell = [&](double v) { return std::isnan(v) ? NOSE : v == ATBOUND ? BOUND : pcell(v); };
      std::string se = std::string(20, ' ') + "s.e.";
      if (ltest(iasym)) se += secell(E(i, 1));
      if (!hs) {
        for (int k = 2; k <= nc; ++k) se += secell(E(i, k));
      } else {
        // Errors of the raw intercepts are not those of the centred values.
        for (int k = 1; k <= nc; ++k) se += DASH;
      }
      for (int e = 1; e <= nf; ++e) se += secell(E(i, nc + e));
      // Under the cells between the slopes and the covariates: an error where
      // the cell has one, else a dash, so that every error stands under its
      // estimate; without covariates the line ends at the last error.
      std::size_t upto = ncov > 0 ? nfill : 0;
      for (std::size_t k = 0; k < nfill; ++k)
        if (fill_err[k] != NOTPRS) upto = std::max(upto, k + 1);
      for (std::size_t k = 0; k < upto; ++k) se += fill_err[k] == NOTPRS ? DASH : secell(fill_err[k]);
      if (ncov > 0) {
        for (int k = 1; k <= ncov; ++k) {
          const int c = model.icov_code(i, k);
          se += secell(c > 0 ? SE[c - 1] : NOTPRS);
        }
      }
      ptrow(out, se);
    }
  }

  if (model.mlevel > 0) return;
  auto fname = [](int e) { return e < 10 ? "        F" + fmt_I(e, 1) : "       F" + fmt_I(e, 2); };
  emit(out, "(/3X,'FACTOR VARIANCE/COVARIANCE')");
  std::string head(10, ' ');
  for (int e = 1; e <= nf; ++e) head += fname(e);
  emit(out, "(A)", head);
  for (int e = 1; e <= nf; ++e) {
    std::string line = fname(e);
    if (ise == 3) {
      line += cell(std::sqrt(ssq));
    } else {
      for (int f = 1; f <= e; ++f) {
        const int pos = e * (e - 1) / 2 + f;
        const int c = pos <= int(model.crcod.size()) ? model.corr_code(pos) : 0;
        if (c == -1) {
          line += "         1";
        } else if (c == 0) {
          line += DASH;
        } else {
          line += pcell(model.val(c, X));
        }
      }
    }
    emit(out, "(A)", line);
    // The errors of the free correlations under their row.
    if (ise == 1 && SE != nullptr) {
      std::string se = "      s.e.";
      bool any = false;
      for (int f = 1; f <= e; ++f) {
        const int pos = e * (e - 1) / 2 + f;
        const int c = pos <= int(model.crcod.size()) ? model.corr_code(pos) : 0;
        any = any || c > 0;
        se += c <= 0 ? DASH : std::isnan(SE[c - 1]) ? NOSE : pcell(SE[c - 1]);
      }
      if (any) ptrow(out, se);
    }
  }
}

}  // namespace vt
