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
#include "core/records.h"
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

void rtrim_write(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  lst_text(s);
}

// Standard error of a parameter code: only free parameters have one; one that
// could not be computed (NaN) shows as N/A.
std::string errcell(int32_t c, const double* SE, int d) {
  if (c <= 0 || SE == nullptr) return DASH10;
  return std::isnan(SE[c - 1]) ? "       N/A" : fmt_F(SE[c - 1], 10, d);
}

void ptmeansd(const IrtModel& model, int g, const double* X) {
  const int32_t cm = mulgrp.GMNCOD(g), cs = mulgrp.GSDCOD(g);
  if (print.IDEBUG >= 1) {
    lst("(/'<PTPOLY> GMEAN(',I1,')=',I3)", g, cm);
    lst("('<PTPOLY> GSD  (',I1,')=',I3)", g, cs);
  }
  if (cm == 0 || cm >= 1) lst("(/3X,'MEAN               ',F12.4)", model.val(cm, X));
  if (cs == -1 || cs >= 1) lst("(3X,'STANDARD DEVIATION ',F12.4/)", model.val(cs, X));
}

void ptmulti(const IrtModel& model, const double* X, const double* SE) {
  const int nb = std::clamp(int(mlirtc.MLNB), 0, MAXSLT);
  const int ng = std::clamp(int(mlirtc.MLNW), 0, MAXSLT);
  const int nu = std::clamp(int(mlirtc.MLNU), 0, MAXSLT);
  auto cell = [&](int32_t c) { return c >= 1 ? " " + fmt_F(model.val(c, X), 10, 3) : "          -"; };
  auto& P = irtpat.IPAT;
  // With standard errors, a line "s.e." under each line of estimates.
  const bool with_se = tech.ARBADF == 1 && SE != nullptr;
  std::string se_line;
  auto se_cell = [&](int32_t c) {
    if (c < 1) se_line += "          -";
    else se_line += std::isnan(SE[model.mapped(c) - 1]) ? "        N/A" : " " + fmt_F(SE[model.mapped(c) - 1], 10, 3);
  };
  auto put_se = [&] {
    if (with_se) rtrim_write(se_line);
    se_line = "         s.e.";
  };
  se_line = "         s.e.";

  lst("(3X,'MULTILEVEL MODEL ESTIMATIONS')");
  std::string h(13, ' ');
  for (int j = 0; j < nb; ++j) h += numhead(11, "B", j);
  h += "         D1";
  lst_text("");
  rtrim_write(h);
  std::string l1 = "    L1: THETA";
  for (int j = 1; j <= nb; ++j) {
    l1 += cell(P(500, j));
    se_cell(P(500, j));
  }
  l1 += cell(mlirtc.MLDVAR);
  se_cell(mlirtc.MLDVAR);
  rtrim_write(l1);
  put_se();

  h.assign(13, ' ');
  for (int k = 0; k < ng; ++k) h += numhead(11, "G", k);
  lst_text("");
  rtrim_write(h);
  for (int j = 1; j <= nb && 500 + j <= MAXROW; ++j) {
    std::string l2 = "    L2:    " + numhead(2, "B", j - 1);
    for (int k = 1; k <= ng; ++k) {
      l2 += cell(P(500 + j, k));
      se_cell(P(500 + j, k));
    }
    rtrim_write(l2);
    put_se();
  }

  h = "    L2:      ";
  for (int u = 0; u < nu; ++u) h += numhead(11, "U", u);
  lst_text("");
  rtrim_write(h);
  const int ncode = int(irtpat.ICRCOD.size());
  for (int u = 1; u <= nu; ++u) {
    std::string lu = std::string(11, ' ') + numhead(2, "U", u - 1);
    for (int p = u * (u - 1) / 2 + 1; p <= u * (u + 1) / 2; ++p) {
      lu += cell(p <= ncode ? irtpat.ICRCOD(std::size_t(p)) : 0);
      se_cell(p <= ncode ? irtpat.ICRCOD(std::size_t(p)) : 0);
    }
    rtrim_write(lu);
    put_se();
  }
}

void ptspline(const double* X, const double* SE) {
  const int k = std::max(int(irtrc.NKNOT), 0), npar = irtpat.NPAR;
  // The coefficients are the last K free parameters.
  auto at = [&](const double* v, int j) {
    const int c = npar - k + j;
    return c >= 1 && v != nullptr ? v[c - 1] : 0.0;
  };
  for (int first = 1; first <= k; first += 10) {
    const int last = std::min(first + 9, k);
    std::vector<int> num;
    std::vector<double> coef;
    std::string err(7, ' ');
    for (int j = first; j <= last; ++j) {
      num.push_back(j);
      coef.push_back(at(X, j));
      const int c = npar - k + j;
      err += c >= 1 && SE != nullptr ? errcell(c, SE, 2) : fmt_F(0.0, 10, 2);
    }
    lst("(/' KNOTS ',10I10)", num);
    lst("(7X,10F10.2)", coef);
    if (tech.ARBADF == 1) lst_text(err);
  }
  const std::string stem = ptrcstem();
  lst("(/' B-SPLINE curve data is written in    ',A)", stem + ".PVB");
  lst("(38X,A)", stem + ".DAT");
  lst("(' The R script to plot BSP curve is in ',A)", stem + ".R");
}

void ptpcov(const IrtModel& model, const char* labels, const double* X, const double* SE) {
  for (int j = 1; j <= std::min(int(irtcov.NSCOVT), 10); ++j) {
    const int v = irtcov.JCOVT(j);
    const int32_t c = irtcov.SCOVCD(j);
    lst("(/4X,I4,2X,A8,2X,'COVAR.',F8.2)", v, ptlab8(labels, v), model.val(c, X));
    if (tech.ARBADF == 1) lst_text(std::string(24, ' ') + errcell(c, SE, 2));
  }
}

void ptdif(const IrtModel& model, const int32_t* IVAR, const char* labels, const double* X, const double* SE) {
  const int word = irtcov.GCOVT(std::clamp(int(irtcov.NGCOVT), 1, 10));
  const int nl = word / 1000, var = word - 1000 * nl;
  const int ne = std::clamp(nl - 1, 0, 10);  // effects per item (the model allows 10)
  lst("(//4X,'DIF FOCAL GROUP (',A,')')", ptlab8(labels, var));
  std::string h = "    ITEM  NAMES     ";
  for (int k = 1; k <= ne; ++k) h += numhead(8, "DIF_B", k);
  rtrim_write(h);
  for (int i = 1; i <= int(pspe.IVB); ++i) {
    std::string row = "     " + fmt_I(IVAR[i - 1], 3) + "  " + ptlab8(labels, IVAR[i - 1]);
    std::string se(18, ' ');
    for (int k = 1; k <= ne; ++k) {
      const int32_t c = irtcov.GCOVCD(k, i);
      row += fmt_F(model.val(c, X), 10, 2);
      se += errcell(c, SE, 2);
    }
    lst_text(row);
    if (tech.ARBADF == 1) lst_text(se);
  }
}

}  // namespace

std::string ptrcstem() {
  const std::string name = testfl.INFILE.trim();
  const auto dot = name.find_last_of('.');
  const std::string base = dot == std::string::npos ? std::string() : name.substr(0, dot);
  const int k = irtrc.NKNOT;
  return base + "RC" + fmt_I(irtrc.IBSORD, 1) + fmt_I(k / 10, 1) + fmt_I(k % 10, 1);
}

void ptcovtrace(const char* labels) {
  std::vector<int> nirts, jcovt;
  for (int k = 1; k <= 5; ++k) {
    nirts.push_back(irtset.NIRTS(k));
    jcovt.push_back(irtcov.JCOVT(k));
  }
  lst("('<PTPOLY> ICOVARIATE=',I4,' NIRTS=',5I4)", irtcov.NICOVT, nirts);
  lst("(9X,'SCOVARIATE=',I4,' JCOVT=',5I4)", irtcov.NSCOVT, jcovt);
  lst("(9X,'NIDUP=',I4)", irtcov.NCOVDP);
  const int n = irtcov.NICOVT + pspe.IVB + irtcov.NSCOVT - irtcov.NCOVDP;
  std::vector<std::string> labs;
  for (int v = 1; v <= n; ++v) labs.push_back(ptlab8(labels, v));
  lst("(9X,'LABELS=',10(2X,A8))", labs);
}

void ptgroup(const IrtModel& model, int g, const int32_t* IVAR, const char* labels, const double* X,
             const double* SE) {
  ptmeansd(model, g, X);
  if (mlirtc.MLEVEL > 0) ptmulti(model, X, SE);
  if (choice_of<LatentDensity>(irtrc.IBSORD) > LatentDensity::normal) ptspline(X, SE);
  if (irtcov.NSCOVT >= 1) ptpcov(model, labels, X, SE);
  if (irtcov.NGCOVT >= 1) ptdif(model, IVAR, labels, X, SE);
}

}  // namespace vt
