// Estimates of the parameter-estimate section that belong to no single item:
// latent mean and s.d. of a group, two-level terms, the coefficients of a
// Ramsay-curve density, person-covariate and DIF effects, and the debug traces.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/choices.h"
#include "core/fstr.h"
#include "core/io.h"
#include "model/param.h"
#include "output/ptpoly.h"

namespace vt {

namespace {

const std::string DASH10 = "         -";

// A heading of a numbered column: the stem right-aligned in 10 characters
// with its number; a two-digit number takes one blank less.
std::string numhead(int width, const std::string& stem, int k) {
  const std::string num = k < 10 ? fmt_I(k, 1) : fmt_I(k, 2);
  const std::string s = stem + num;
  return std::string(std::size_t(std::max(width - int(s.size()), 0)), ' ') + s;
}

void rtrim_write(const LineWriter& out, std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  emit(out, "(A)", s);
}

// A ten-column cell of an estimate or a standard error (the exponent form
// where it is not 0 but would print as 0), after a blank where it fills them.
std::string figcell(double v, int d) { return fmt_apart(fmt_F_shown(v, 10, d)); }

// Standard error of a parameter code: only free parameters have one; one that
// could not be computed (NaN) shows as N/A.
std::string errcell(int32_t c, const double* SE, int d) {
  if (c <= 0 || SE == nullptr) return DASH10;
  return std::isnan(SE[c - 1]) ? "       N/A" : figcell(SE[c - 1], d);
}

void ptmeansd(const IrtModel& model, const pt_settings& st, int g, const double* X, const double* SE) {
  const LineWriter& out = st.out;
  const int32_t cm = model.mean_code(g), cs = model.sd_code(g);
  if (st.debug >= 1) {
    emit(out, "(/'<PTPOLY> GMEAN(',I1,')=',I3)", g, cm);
    emit(out, "('<PTPOLY> GSD  (',I1,')=',I3)", g, cs);
  }
  if (st.trait_given) {
    // A two-level model: the trait's distribution under the fitted model, not
    // the codes of a group's scale (which the two-level terms replace).
    emit(out, "(/3X,'MEAN               ',F12.4)", st.trait_mean);
    emit(out, "(3X,'STANDARD DEVIATION ',F12.4/)", st.trait_sd);
    if (st.rc_unmoved) {
      for (const char* line : RC_UNMOVED_NOTE) emit(out, "(A)", line);
      emit(out, "(A)", "");
    }
    return;
  }
  // With standard errors, an s.e. line under a free mean or s.d.; an s.d. on
  // its bound prints the bound mark and BOUND.
  const bool with_se = st.arbadf == 1 && SE != nullptr;
  const std::vector<char> bound = with_se ? bound_flags(model, st) : std::vector<char>{};
  auto se_line = [&](int32_t c) {
    if (!with_se || c < 1) return;
    const double v = SE[c - 1];
    const std::string cell = !std::isnan(v) ? fmt_apart(fmt_F_shown(v, 12, 4)) : bound[static_cast<std::size_t>(c - 1)] ? "       BOUND" : "         N/A";
    emit(out, "(3X,'               s.e.',A)", cell);
  };
  auto held = [&](int32_t c) { return with_se && c >= 1 && std::isnan(SE[c - 1]) && bound[static_cast<std::size_t>(c - 1)]; };
  if (cm == 0 || cm >= 1) {
    emit(out, "(/3X,'MEAN               ',F12.4)", model.val(cm, X));
    se_line(cm);
  }
  if (cs == -1 || cs >= 1) {
    // Group 1's s.d. is 1 unless the model frees the trait's variance.
    double mean = 0.0, v = 1.0;
    model.meansd(X, g, mean, v);
    emit(out, "(3X,'STANDARD DEVIATION ',A)", held(cs) ? bound_cell(v, 12, 4) : fmt_F(v, 12, 4));
    se_line(cs);
    emit(out, "(A)", "");
  }
}

void ptmulti(const IrtModel& model, const pt_settings& st, const double* X, const double* SE) {
  const LineWriter& out = st.out;
  const int nb = std::clamp(model.mlnb, 0, MAXSLT);
  const int ng = std::clamp(model.mlnw, 0, MAXSLT);
  const int nu = std::clamp(int(st.mlnu), 0, MAXSLT);
  const int dg = std::clamp(int(st.digits), 1, 6);  // DIGITS=, as the item table
  // With standard errors, a line "s.e." under each line of estimates; an
  // estimate or an s.e. that is not 0 but would print as 0 shows itself.
  const bool with_se = st.arbadf == 1 && SE != nullptr;
  auto se_of = [&](int32_t c) { return with_se && c >= 1 ? SE[model.mapped(c) - 1] : NAN; };
  // A variance or s.d. that the standard errors held on its bound: its value
  // with the bound mark, BOUND for its error.
  const std::vector<char> bound = with_se ? bound_flags(model, st) : std::vector<char>{};
  auto held = [&](int32_t c) {
    return with_se && c >= 1 && std::isnan(se_of(c)) && bound[static_cast<std::size_t>(model.mapped(c) - 1)];
  };
  // (A held value that would print as 0, the variance's floor of 0.0001, shows
  // itself in the exponent form, as every other figure does.)
  auto cell = [&](int32_t c) {
    if (c < 1) return std::string("          -");
    if (held(c)) return " " + fmt_F_shown(model.val(c, X), 9, dg) + BOUND_MARK;
    return " " + fmt_F_shown(model.val(c, X), 10, dg);
  };
  auto P = [&](int j, int slot) { return model.code(j, slot); };
  std::string se_line;
  auto se_cell = [&](int32_t c) {
    if (c < 1) se_line += "          -";
    else if (held(c)) se_line += "      BOUND";
    else se_line += std::isnan(se_of(c)) ? "        N/A" : " " + fmt_F_shown(se_of(c), 10, dg);
  };
  auto put_se = [&] {
    if (with_se) rtrim_write(out, se_line);
    se_line = "         s.e.";
  };
  se_line = "         s.e.";

  emit(out, "(3X,'MULTILEVEL MODEL ESTIMATIONS')");
  std::string h(13, ' ');
  for (int j = 0; j < nb; ++j) h += numhead(11, "B", j);
  h += "         D1";
  emit(out, "(A)", "");
  rtrim_write(out, h);
  std::string l1 = "    L1: THETA";
  for (int j = 1; j <= nb; ++j) {
    l1 += cell(P(500, j));
    se_cell(P(500, j));
  }
  l1 += cell(model.mldvar);
  se_cell(model.mldvar);
  rtrim_write(out, l1);
  put_se();

  h.assign(13, ' ');
  for (int k = 0; k < ng; ++k) h += numhead(11, "G", k);
  emit(out, "(A)", "");
  rtrim_write(out, h);
  for (int j = 1; j <= nb && 500 + j <= MAXROW; ++j) {
    std::string l2 = "    L2:    " + numhead(2, "B", j - 1);
    for (int k = 1; k <= ng; ++k) {
      l2 += cell(P(500 + j, k));
      se_cell(P(500 + j, k));
    }
    rtrim_write(out, l2);
    put_se();
  }

  h = "    L2:      ";
  for (int u = 0; u < nu; ++u) h += numhead(11, "U", u);
  emit(out, "(A)", "");
  rtrim_write(out, h);
  const int ncode = int(model.crcod.size());
  auto ucode = [&](int p) { return p >= 1 && p <= ncode ? model.corr_code(p) : 0; };
  // A coefficient has a random effect where its diagonal code is not 0; a
  // fixed variance or correlation of random effects shows its value.
  auto random = [&](int d) { return ucode(d * (d + 1) / 2) != 0; };
  for (int u = 1; u <= nu; ++u) {
    std::string lu = std::string(11, ' ') + numhead(2, "U", u - 1);
    for (int e = 1; e <= u; ++e) {
      const int32_t c = ucode(u * (u - 1) / 2 + e);
      lu += random(u) && random(e) && c < 1 ? " " + fmt_F(model.val(c, X), 10, dg) : cell(c);
      se_cell(c);
    }
    rtrim_write(out, lu);
    put_se();
  }
  if (st.nclust == 1 && nu >= 1)
    emit(out, "(/A/A)", " *** NOTE *** THE DATA HOLD ONE CLUSTER: A SINGLE CLUSTER CANNOT IDENTIFY A CLUSTER VARIANCE, SO THE",
         "              VARIANCES OF THE RANDOM EFFECTS ABOVE ARE NOT ESTIMATED BY THE DATA.");
}

void ptspline(const IrtModel& model, const pt_settings& st, const double* X, const double* SE) {
  const LineWriter& out = st.out;
  const int k = std::max(model.nknot, 0), npar = model.npar;
  const int dg = std::clamp(int(st.digits), 1, 6);  // DIGITS=, as the item table
  // The coefficients are the last K free parameters.
  auto at = [&](const double* v, int j) {
    const int c = npar - k + j;
    return c >= 1 && v != nullptr ? v[c - 1] : 0.0;
  };
  for (int first = 1; first <= k; first += 10) {
    const int last = std::min(first + 9, k);
    std::vector<int> num;
    std::string coef(7, ' ');
    std::string err(7, ' ');
    for (int j = first; j <= last; ++j) {
      num.push_back(j);
      coef += figcell(at(X, j), dg);
      const int c = npar - k + j;
      err += c >= 1 && SE != nullptr ? errcell(c, SE, dg) : fmt_F(0.0, 10, dg);
    }
    emit(out, "(/' KNOTS ',10I10)", num);
    emit(out, "(A)", coef);
    if (st.arbadf == 1) emit(out, "(A)", err);
  }
  const rc_files files = rc_curve_files(ptrcstem(model, st));
  emit(out, "(/' B-SPLINE curve data is written in    ',A)", files.pvb);
  emit(out, "(38X,A)", files.dat);
  emit(out, "(' The R script to plot BSP curve is in ',A)", files.r);
}

void ptpcov(const IrtModel& model, const pt_settings& st, const char* labels, const double* X, const double* SE) {
  const LineWriter& out = st.out;
  const int dg = std::clamp(int(st.digits), 1, 6);  // DIGITS=, as the item table
  for (int j = 1; j <= std::min(model.nscov, 10); ++j) {
    const std::size_t at = static_cast<std::size_t>(j - 1);
    const int v = at < st.scov_vars.size() ? st.scov_vars[at] : 0;
    const int32_t c = model.scovcd[at];
    emit(out, "(/4X,I4,2X,A8,2X,'COVAR.',A)", v, ptlab8(labels, v), figcell(model.val(c, X), dg));
    if (st.arbadf == 1) emit(out, "(A)", std::string(26, ' ') + errcell(c, SE, dg));
  }
}

void ptdif(const IrtModel& model, const pt_settings& st, const int32_t* IVAR, const char* labels, const double* X,
           const double* SE) {
  const LineWriter& out = st.out;
  const int word = st.gcov_word;
  const int nl = word / 1000, var = word - 1000 * nl;
  const int ne = std::clamp(nl - 1, 0, 10);  // effects per item (the model allows 10)
  const int dg = std::clamp(int(st.digits), 1, 6);  // DIGITS=, as the item table
  emit(out, "(//4X,'DIF FOCAL GROUP (',A,')')", ptlab8(labels, var));
  // Each heading ends over its column of ten.
  std::string h = "    ITEM  NAMES   ";
  for (int k = 1; k <= ne; ++k) h += numhead(10, "DIF_B", k);
  rtrim_write(out, h);
  for (int i = 1; i <= model.NI; ++i) {
    std::string row = "     " + fmt_I(IVAR[i - 1], 3) + "  " + ptlab8(labels, IVAR[i - 1]);
    std::string se(18, ' ');
    for (int k = 1; k <= ne; ++k) {
      const int32_t c = model.gcov_code(k, i);
      row += figcell(model.val(c, X), dg);
      se += errcell(c, SE, dg);
    }
    emit(out, "(A)", row);
    if (st.arbadf == 1) emit(out, "(A)", se);
  }
}

}  // namespace

std::string ptrcstem(const IrtModel& model, const pt_settings& st) {
  return rc_stem(st.model_file, model.bsord, model.nknot);
}

std::string rc_stem(const std::string& model_file, int bsord, int nknot) {
  const auto dot = model_file.find_last_of('.');
  const std::string base = dot == std::string::npos ? std::string() : model_file.substr(0, dot);
  return base + "RC" + fmt_I(bsord, 1) + fmt_I(nknot / 10, 1) + fmt_I(nknot % 10, 1);
}

rc_files rc_curve_files(const std::string& stem) { return {stem + ".PVB", stem + ".DAT", stem + ".R"}; }

void ptcovtrace(const IrtModel& model, const pt_settings& st, const char* labels) {
  const LineWriter& out = st.out;
  auto at = [](const std::vector<int32_t>& v, int k) {
    return static_cast<std::size_t>(k - 1) < v.size() ? v[static_cast<std::size_t>(k - 1)] : 0;
  };
  std::vector<int> nirts, jcovt;
  for (int k = 1; k <= 5; ++k) {
    nirts.push_back(at(st.icov_vars, k));
    jcovt.push_back(at(st.scov_vars, k));
  }
  emit(out, "('<PTPOLY> ICOVARIATE=',I4,' NIRTS=',5I4)", model.nicov, nirts);
  emit(out, "(9X,'SCOVARIATE=',I4,' JCOVT=',5I4)", model.nscov, jcovt);
  emit(out, "(9X,'NIDUP=',I4)", st.ncovdp);
  const int n = model.nicov + model.NI + model.nscov - st.ncovdp;
  std::vector<std::string> labs;
  for (int v = 1; v <= n; ++v) labs.push_back(ptlab8(labels, v));
  emit(out, "(9X,'LABELS=',10(2X,A8))", labs);
}

void ptgroup(const IrtModel& model, const pt_settings& st, int g, const int32_t* IVAR, const char* labels,
             const double* X, const double* SE) {
  ptmeansd(model, st, g, X, SE);
  if (model.mlevel > 0) ptmulti(model, st, X, SE);
  if (choice_of<LatentDensity>(model.bsord) > LatentDensity::normal) ptspline(model, st, X, SE);
  if (model.nscov >= 1) ptpcov(model, st, labels, X, SE);
  if (model.ngcov >= 1) ptdif(model, st, IVAR, labels, X, SE);
}

}  // namespace vt
