// The parameter-estimate section of the output listing.
#include "output/ptpoly.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/choices.h"
#include "core/fstr.h"
#include "core/io.h"
#include "model/param_domain.h"
#include "model/irt_model.h"
#include "model/param.h"

namespace vt {



void ptdisp::resize(int ni_, int nc_, int nf_) {
  ni = ni_;
  nc = nc_;
  nf = nf_;
  asym.assign(std::size_t(ni), 0.0);
  bint.assign(std::size_t(ni) * std::size_t(2 * nc), 0.0);
  slope.assign(std::size_t(ni) * std::size_t(nf), 0.0);
  serr.assign(std::size_t(ni) * std::size_t(nf + 2 * nc), NOTPRS);
  iasym = 0;
}

void ptfill(const IrtModel& model, int g, const double* X, const double* SE, const std::vector<char>& bound,
            ptdisp& d) {
  const int ni = model.NI, nc = model.C, nf = model.D;
  d.resize(ni, nc, nf);
  // Parameters on a bound that the standard errors held there (no error).
  auto held = [&](int c) { return static_cast<std::size_t>(c - 1) < bound.size() && bound[static_cast<std::size_t>(c - 1)]; };
  for (int i = 1; i <= ni; ++i) {
    const int row = (g - 1) * ni + i;
    auto code = [&](int slot) {
      return (row >= 1 && row <= MAXROW && slot >= 1 && slot <= MAXSLT) ? model.code(row, slot) : 0;
    };
    // Code 0 means "no such parameter"; only free parameters have an error.
    auto val = [&](int c) { return c == 0 ? NOTPRS : model.val(c, X); };
    auto err = [&](int c) {
      if (c <= 0 || SE == nullptr) return NOTPRS;
      return std::isnan(SE[c - 1]) && held(c) ? ATBOUND : SE[c - 1];
    };
    const ItemKind t = model.item_type(i);
    const int k1 = model.item_ncat(i);

    const int ca = code(1);
    d.A(i) = val(ca);
    d.E(i, 1) = err(ca);
    if (ca != 0) d.iasym = LTRUE;

    // Intercepts: binary and graded items hold d in a theta - d and are shown
    // as the B of a theta + B, -d, free or fixed alike.
    auto intercept = [&](int c) { return c == 0 ? NOTPRS : -model.val(c, X); };
    for (int k = 1; k <= k1 - 1 && k <= nc; ++k) {
      const int c = code(k + 2);
      d.E(i, k + 1) = err(c);
      switch (response_of(t)) {
        case Response::binary:
          if (is_binary(t)) d.B(i, k) = intercept(c);
          break;
        case Response::graded: d.B(i, k) = intercept(c); break;
        case Response::partial_credit:
        case Response::rating_scale:
        case Response::nominal: d.B(i, k) = val(c); break;
        case Response::none: break;
      }
    }
    // The rating-scale location and the nominal category slopes sit after the
    // C-1 intercept columns whatever the item's own category count, so an item
    // with fewer categories than the test's maximum keeps them.
    // Their errors follow the slopes' (the location's in the first place).
    if (response_of(t) == Response::rating_scale) {
      d.B(i, nc) = val(code(nc + nf + 4));
      d.E(i, nc + nf + 1) = err(code(nc + nf + 4));
    }
    if (response_of(t) == Response::nominal) {
      for (int k = 1; k <= nc - 1; ++k) {
        if (k <= k1 - 1) {
          const int c = code(nc + nf + 3 + k);
          d.B(i, nc + k - 1) = val(c);
          d.E(i, nc + nf + k) = err(c);
        } else {
          d.B(i, nc + k - 1) = NOTPRS;
        }
      }
    }
    for (int k = std::max(k1, 1); k <= nc - 1; ++k) d.B(i, k) = NOTPRS;
    for (int e = 1; e <= nf; ++e) {
      const int c = code(nc + 2 + e);
      d.S(i, e) = val(c);
      d.E(i, nc + e) = err(c);
    }
  }
}

std::string bound_cell(double v, int w, int d) { return fmt_apart(fmt_F_shown(v, w - 1, d)) + BOUND_MARK; }

std::vector<char> bound_flags(const IrtModel& model, const pt_settings& st) {
  const auto n = static_cast<std::size_t>(std::max(model.npar, 0));
  return st.bound.size() == n ? st.bound : std::vector<char>(n, 0);
}

void bound_note(const LineWriter& out, bool twolevel, bool gap, bool slope) {
  if (gap && !twolevel)
    emit(out, "(/A/A)", std::string(" ") + BOUND_MARK +
                            "  A VALUE ON A BOUND OF ITS RANGE (A LOWER ASYMPTOTE AT 0.010 OR 0.990, A GROUP S.D. AT 0.010,",
         "    A GRADED THRESHOLD 0.010 ABOVE THE ONE BEFORE):");
  else if (twolevel)
    emit(out, "(/A/A)", std::string(" ") + BOUND_MARK +
                            "  A VALUE ON A BOUND OF ITS RANGE (A RANDOM-EFFECT VARIANCE AT 0.0001, A RESIDUAL S.D. AT 0.010,",
         "    A LOWER ASYMPTOTE AT 0.010 OR 0.990):");
  else
    emit(out, "(/A)", std::string(" ") + BOUND_MARK +
                          "  A VALUE ON A BOUND OF ITS RANGE (A LOWER ASYMPTOTE AT 0.010 OR 0.990, A GROUP S.D. AT 0.010):");
  if (twolevel && slope)
    emit(out, "(A)", "    A RANDOM SLOPE'S VARIANCE STANDS ON ITS BOUND WHERE ITS PART OF THE TRAIT'S VARIANCE IS 0.0001;");
  emit(out, "(A)", "    NOT AN INTERIOR MAXIMUM, SO IT HAS NO STANDARD ERROR (BOUND); THE OTHER STANDARD ERRORS ARE");
  emit(out, "(A)", "    THOSE WITH IT HELD AT THAT BOUND.");
}

std::string ptlab8(const char* labels, int v) {
  std::string s(8, ' ');
  if (labels == nullptr || v < 1) return s;
  const char* p = labels + std::size_t(v - 1) * 32;
  for (int j = 0; j < 8; ++j) s[std::size_t(j)] = p[j] == '\0' ? ' ' : p[j];
  return s;
}

int ptncov(const IrtModel& model) { return std::clamp(model.nicov, 0, 7); }

void pthead(const IrtModel& model, const pt_settings& st, int nc1, char blet, int nb, int na, int nf, int ns,
            LocHead loc, const char* labels) {
  std::string h = "    ITEM  NAMES     TYPE";
  // Each heading is 10 characters; a two-digit number takes one blank less.
  auto group = [&](const std::string& stem, int n) {
    for (int k = 1; k <= n; ++k)
      h += k < 10 ? "       " + stem + fmt_I(k, 1) : "      " + stem + fmt_I(k, 2);
  };
  if (nc1 > 0) h += "       c_1";
  group(std::string(1, blet) + "_", nb);
  group("a_", na);
  group("f_", nf);
  group("S_", ns);
  if (loc == LocHead::mean_intercept) h += "  Mean B_k";
  if (loc == LocHead::location) h += "  Location";
  for (int k = 1; k <= ptncov(model); ++k) {
    const std::size_t at = static_cast<std::size_t>(k - 1);
    h += "  " + ptlab8(labels, at < st.icov_vars.size() ? st.icov_vars[at] : 0);
  }
  emit(st.out, "(A)", h);
}

namespace {

void ptnote(const LineWriter& out, ItemKind k) {
  const std::string theta = "\u03B8";  // Greek small theta, in UTF-8 as every listing line
  const std::string head = " Logit function in display is \"";
  const std::string fx = ", f_x are factor loadings";
  std::string title, line;
  switch (response_of(k)) {
    case Response::binary:
      title = " NOTE FOR BINARY MODEL";
      line = head + "a" + theta + " + B\"" + fx;
      break;
    case Response::partial_credit:
      title = " NOTE FOR GENERALIZED PARTIAL CREDIT MODEL";
      line = head + "a" + theta + " + B(k)\"";
      break;
    case Response::graded:
      title = " NOTE FOR GRADED RESPONSE MODEL";
      line = head + "a" + theta + " + B(k)\"" + fx;
      break;
    case Response::nominal:
      title = " NOTE FOR NOMINAL RESPONSE MODEL";
      line = head + "S(k)" + theta + " + B(k)\"";
      break;
    case Response::rating_scale:
    case Response::none:
      return;
  }
  emit(out, "(//A/A)", title, line);
}

}  // namespace

void ptpoly(const IrtModel& model, const pt_settings& settings, const double* X, const double* fit, const double* SE,
            const int32_t* IVAR, const char* labels, int32_t method, int32_t iter, est_end end,
            const std::string& note) {
  const int ni = model.NI, nc = model.C, nf = model.D;
  const int ng = std::max(1, model.NG);
  pt_settings st = settings;
  const LineWriter& out = st.out;

  static const char* const banner[6] = {
      "A DICHOTOMOUS IRT MODEL",           "A POLYTOMOUS PARTIAL CREDIT MODEL",
      "A POLYTOMOUS RATING SCALE MODEL",   "A POLYTOMOUS GRADED RESPONSE MODEL",
      "A POLYTOMOUS NOMINAL RESPONSE MODEL", "MOKKEN SCALES ANALYSIS"};
  if (st.model_kind >= 1 && st.model_kind <= 6) emit(out, "(/4X,A)", banner[st.model_kind - 1]);
  if (st.rotation >= Rotation::varimax) {
    emit(out, "(4X,'STANDARD ERRORS WERE NOT COMPUTED DUE TO ','FACTOR ROTATION')");
    // The rotated slopes have no standard errors: print none in any table.
    st.arbadf = 0;
  }
  const std::string mlab = (method == 1 || method == 2) ? CMETHD[method - 1] : "        ";
  const char* metric = st.dconst != f32(1.7) ? "(LOGISTIC MODEL)" : "(NORMAL OGIVE MODEL)";
  emit(out, "(/12X,' PARAMETER ESTIMATES --',A8,A)", mlab, metric);

  const bool hs = st.centred;
  ptdisp d;
  for (int g = 1; g <= ng; ++g) {
    st.group = g;
    ptfill(model, g, X, SE, bound_flags(model, st), d);
    if (g == 1) {
      // A run that did not converge says so on the console too.
      if (end == est_end::failed) {
        emit(out, "(//2X,'ESTIMATION FAILED AFTER',I5,' ITERATIONS')", iter);
        emit(out, "(A)", " *** WARNING *** THE -2 LOG LIKELIHOOD OR AN ESTIMATE IS NOT FINITE; "
                   "THE ESTIMATES BELOW ARE NOT VALID");
        draw(fmts("(A,I5,A)", "Estimation failed after", iter, " iterations: the estimates are not valid (see the listing)."));
      } else if (st.method == EstimationMethod::mcmc) {
        const int relp = st.relp;
        const int runs = relp >= 1000 ? relp + 1000 : 2 * relp;
        // The fields widen for counts too long for them (burn-ins from 10,000).
        const auto I = [](int v, int w) { return "I" + std::to_string(std::max<int>(w, static_cast<int>(std::to_string(v).size()))); };
        emit(out, "(//2X,'MCMC ESTIMATION PERFORMS '," + I(runs, 5) + ",' RUNS WITH '," + I(relp, 4) + ",' BURN-INS')", runs,
             relp);
      } else if (end == est_end::not_converged) {
        // The estimation's verdict on its stop: printed as it is.
        const int at = iter;
        emit(out, "(//2X,'ESTIMATION MAY NOT CONVERG AT'," + int_edit(at, 5) + ",' ITERATIONS')", at);
        draw(fmts("(A," + int_edit(at, 5) + ",A)", "Estimation may not have converged at", at,
                  " iterations (see the listing)."));
        // The reason the estimation gives, on the console as on the listing.
        if (!note.empty()) draw(note);
      } else {
        // (ITERATIONS= allows limits of any width: the fields widen for them.)
        emit(out, "(//2X,'ESTIMATION CONVERGED AT'," + int_edit(iter, 5) + ",' ITERATIONS WITH A MAXIMUM OF '," +
                      int_edit(st.itenor, 5) + ")",
             iter, st.itenor);
      }
      if (!note.empty()) emit(out, "(2X,A)", note);
      const double l2 = fit[1];
      const fit_criteria c = criteria_of(l2, model.npar, double(st.nsample));
      emit(out, "(/2X,'-2 LOG LIKELIHOOD FUNCTION',F15.3)", l2);
      emit(out, "(/2X,'ITEM AIC   ',F15.3)", c.aic);
      emit(out, "(2X,'ITEM BIC   ',F15.3)", c.bic);
      emit(out, "(2X,'ITEM CAIC  ',F15.3)", c.caic);
    }
    if (st.debug >= 2) ptcovtrace(model, st, labels);
    if (g == 1) {
      // Monte-Carlo EM hands back normal-ogive estimates; a marginal maximum
      // likelihood fit on the normal metric estimates them.
      if (st.method == EstimationMethod::mcem || (st.method == EstimationMethod::mml && model.metric != 1.0))
        emit(out, "(/34X,'PARAMETERS'/14X,'----------------NORMAL OGIVE METRIC----------------')");
      else
        emit(out, "(/34X,'PARAMETERS'/14X,'------------------LOGISTIC METRIC------------------')");
    }
    if (ng >= 2) {
      const std::size_t k = static_cast<std::size_t>(g - 1);
      const long long n = k < st.group_n.size() ? st.group_n[k] : 0;
      emit(out, "('   GROUP ',I2,': N='," + int_edit(n, 8) + ")", g, n);
    }

    // Header of the main table: with the HS switch on the rows carry C centred
    // intercepts (and C centred category slopes), so the header numbers C.
    const int nb = hs ? nc : nc - 1;
    const ParamForm f1 = ni >= 1 ? kind_info(model.item_type(1)).form : ParamForm::ordered;
    if (ltest(d.iasym)) {
      pthead(model, st, 1, 'B', nb, nf, nf, 0, LocHead::none, labels);
    } else if (f1 == ParamForm::nominal) {
      pthead(model, st, 0, 'B', nb, nf, 0, nb, LocHead::none, labels);
    } else if (f1 == ParamForm::rating_scale) {
      pthead(model, st, 0, 'B', nb, nf, 0, 1, LocHead::none, labels);
    } else if (f1 != ParamForm::partial_credit) {
      pthead(model, st, 0, 'B', nb, nf, nf, 0, LocHead::none, labels);
    } else {
      pthead(model, st, 0, 'B', nb, nf, 0, 0, LocHead::mean_intercept, labels);
    }

    int32_t kpopt[10] = {};
    for (int i = 1; i <= ni; ++i) {
      const ItemKindRow& r = kind_info(model.item_type(i));
      if (r.irf() && r.form == ParamForm::ordered) {
        kpopt[0] = 1;
        kpopt[1] = r.display;
      }
      if (r.form == ParamForm::partial_credit) kpopt[2] = 5;
      if (r.form == ParamForm::rating_scale) kpopt[3] = 6;
      if (r.form == ParamForm::nominal) kpopt[4] = 8;
    }

    putlin(model, st, d.iasym, IVAR, labels, d.asym.data(), d.bint.data(), d.slope.data(), d.serr.data(), 1,
           st.arbadf, X, SE);

    // The derived tables print no errors; they say so when the main table had them.
    pt_settings plain = st;
    plain.arbadf = 0;
    ptderived(model, plain, d, kpopt, st.arbadf, IVAR, labels, X, SE);

    ptgroup(model, st, g, IVAR, labels, X, SE);
  }

  if (ni >= 1) ptnote(out, model.item_type(ni));
  if (st.arbadf == 1 && SE != nullptr) {
    const std::vector<char> bound = bound_flags(model, st);
    const param_domain dom(model);
    bool any = false, slope = false;
    for (int p = 1; p <= model.npar; ++p) {
      if (!bound[static_cast<std::size_t>(p - 1)] || !std::isnan(SE[p - 1])) continue;
      any = true;
      slope = slope || (dom.role(p) == ParamRole::variance && std::fabs(X[p - 1] - VARIANCE_LOW) > 1e-9);
    }
    if (any) bound_note(out, model.mlevel > 0, st.bound_gap, slope);
  }
  if (choice_of<LatentDensity>(model.bsord) > LatentDensity::normal) ptcurve(model, st, X);
}

}  // namespace vt
