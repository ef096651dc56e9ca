// Derived item tables of the parameter-estimate section: the same estimates
// as the main table of a group, in other forms. The conversions work in place
// on the group's display arrays, so each table sees what the one before left.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/choices.h"
#include "core/fstr.h"
#include "core/io.h"
#include "model/irt_model.h"
#include "output/ptpoly.h"

namespace vt {

namespace {

void suspended_note(const LineWriter& out, int32_t arbsav) {
  if (arbsav >= 1)
    emit(out, "(/4X,'STANDARD ERRORS NEED TO BE CONVERTED. PRINTING',' OF SE IS TEMPORARILY SUSPENDED')");
}

bool present(double v) { return v <= DASHLM; }

}  // namespace

void ptderived(const IrtModel& model, const pt_settings& settings, ptdisp& d, const int32_t (&kpopt)[10],
               int32_t arbsav, const int32_t* IVAR, const char* labels, const double* X, const double* SE) {
  const int ni = d.ni, nc = d.nc, nf = d.nf;
  pt_settings st = settings;  // the category tables set the HS switch of their own
  const LineWriter& out = st.out;
  const double sysmis = st.sysmis;
  // Every row carries the lower-asymptote cell when the flag is set, so every
  // header names it.
  const int nc1 = ltest(d.iasym) ? 1 : 0;
  auto rows = [&](const std::vector<double>& bint, int32_t iopt, int32_t ise) {
    putlin(model, st, d.iasym, IVAR, labels, d.asym.data(), bint.data(), d.slope.data(), d.serr.data(), iopt,
           ise, X, SE);
  };
  auto ncat = [&](int i) { return model.item_ncat(i); };
  auto type = [&](int i) { return model.item_type(i); };

  if (kpopt[1] >= 1) {
    // b metric of binary and graded items: b = -B / n, n the length of the
    // slope vector. An item without a slope has no b (dash).
    const std::vector<double> bsaved = d.bint;
    for (int i = 1; i <= ni; ++i) {
      const ItemKindRow& r = kind_info(type(i));
      if (!(r.irf() && r.form == ParamForm::ordered)) continue;
      double ss = 0.0;
      for (int e = 1; e <= nf; ++e)
        if (d.S(i, e) < sysmis) ss += d.S(i, e) * d.S(i, e);
      const double n = std::sqrt(ss);
      for (int k = 1; k <= std::min(ncat(i) - 1, nc - 1); ++k) {
        double& b = d.B(i, k);
        if (present(b)) b = n > 0.0 ? -b / n : NOTPRS;
      }
    }
    // The locations are shown as they are: centring is a display of category
    // intercepts, and a location centred with them would be neither b nor
    // its sign.
    const bool hs = st.centred;
    st.centred = false;
    emit(out, "(A)", "");
    emit(out, "(A)", "");
    pthead(model, st, nc1, 'b', nc - 1, nf, nf, 0, LocHead::none, labels);
    rows(d.bint, 2, st.arbadf);
    emit(out, "(/10X,'Note: b = -B/a')");
    suspended_note(out, arbsav);
    st.centred = hs;

    // Rasch form of a 1PL test: the intercepts as the main table showed them,
    // with unit slopes.
    if (ni >= 1 && kind_info(type(ni)).slope == SlopeRule::common) {
      d.bint = bsaved;
      emit(out, "(A)", "");
      emit(out, "(A)", "");
      pthead(model, st, nc1, 'B', hs ? nc : nc - 1, nf, nf, 0, LocHead::none, labels);
      rows(d.bint, 2, 3);
    }
  }

  if (kpopt[2] >= 1 && nf == 1) {
    // GPCM intersections (B_k - B_(k-1)) / a_1, with B_0 = 0.
    emit(out, "(/2X,'GPCM INTERSECTION PARAMETERS')");
    for (int i = 1; i <= ni; ++i) {
      if (response_of(model.item_type(i)) != Response::partial_credit) continue;
      const int kmax = std::min(ncat(i) - 1, nc - 1);
      const double a = d.S(i, 1);
      const bool ok = a < sysmis && a != 0.0;
      for (int k = 1; k <= kmax; ++k) {
        double& b = d.B(i, k);
        b = ok && present(b) ? b / a : NOTPRS;
      }
      for (int k = kmax; k >= 2; --k) {
        double& b = d.B(i, k);
        const double p = d.B(i, k - 1);
        b = present(b) && present(p) ? b - p : NOTPRS;
      }
    }
    // Intersections are locations on the trait, shown as they are (as the b
    // table's).
    const bool hs = st.centred;
    st.centred = false;
    pthead(model, st, nc1, 'B', nc - 1, nf, 0, 0, LocHead::location, labels);
    rows(d.bint, 3, st.arbadf);
    suspended_note(out, arbsav);
    st.centred = hs;
  }

  if (kpopt[4] >= 1) {
    const bool hssave = st.centred;
    st.centred = false;
    emit(out, "(/2X,'CATEGORY BOUNDARY DISCRIMINATION AND ',' CATEGORY INTERSECTION PARAMETERS')");
    // Boundary k of a nominal item lies between categories k-1 and k (the
    // reference category has intercept and slope 0): its discrimination is
    // s_k - s_(k-1), its intersection -(c_k - c_(k-1)) / (s_k - s_(k-1)).
    // Parallel category lines have no intersection (dash).
    std::vector<double> bound(d.bint.size(), NOTPRS);
    auto BD = [&](int i, int k) -> double& { return bound[std::size_t(k - 1) * ni + (i - 1)]; };
    for (int i = 1; i <= ni; ++i) {
      if (response_of(model.item_type(i)) != Response::nominal) continue;
      double c0 = 0.0, s0 = 0.0;
      for (int k = 1; k <= std::min(ncat(i) - 1, nc - 1); ++k) {
        const double c1 = d.B(i, k), s1 = d.B(i, nc + k - 1);
        if (present(c0) && present(s0) && present(c1) && present(s1)) {
          const double ds = s1 - s0;
          BD(i, nc + k - 1) = ds;
          BD(i, k) = ds != 0.0 ? -(c1 - c0) / ds : NOTPRS;
        }
        c0 = c1;
        s0 = s1;
      }
    }
    pthead(model, st, nc1, 'B', nc - 1, nf, 0, nc - 1, LocHead::none, labels);
    rows(bound, 4, st.arbadf);
    suspended_note(out, arbsav);

    // Category intercepts and slopes centred on their mean over all categories.
    st.centred = true;
    emit(out, "(/2X,'CATEGORY INTERCEPTS and CATEGORY SLOPES')");
    pthead(model, st, nc1, 'B', nc, nf, 0, nc, LocHead::none, labels);
    rows(d.bint, 5, st.arbadf);
    st.centred = hssave;
    suspended_note(out, arbsav);
  }
}

}  // namespace vt
