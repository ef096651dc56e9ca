#include "output/wrplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/choices.h"
#include "core/output_guard.h"
#include "core/fmt.h"
#include "core/fstr.h"
#include "core/io.h"
#include "core/units.h"
#include "output/factor_scale.h"
#include "model/irt_model.h"
#include "model/param.h"
#include "output/ptpoly.h"
#include "output/pvbwrite.h"

namespace vt {

namespace {

constexpr int TXTUNT = 24;  // text companions of the result files

void put(const std::string& line) { uwrite(TXTUNT, line); }

// "ALPHA3", "BETA12": the number in one digit while it fits, else in full.
std::string colname(const char* head, int k) { return head + std::to_string(k); }

}  // namespace

std::string rtext(std::string_view s) {
  std::string r;
  for (const char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", u);
          r += buf;
        } else {
          r += ch;
        }
    }
  }
  return r;
}

bool resopen(int unit, const std::string& name, bool binary, const LineWriter& out) {
  if (!output_allowed(name, "plot file " + std::to_string(unit))) return false;
  return open_result_file(unit, name, OpenStatus::New, binary ? Access::Stream : Access::Formatted, out);
}

int32_t slot_code(const IrtModel& model, int j, int slot) {
  if (j < 1 || j > MAXROW || slot < 1 || slot > MAXSLT) return 0;
  return model.code(j, slot);
}

plotvals plotcalc(const IrtModel& model, const double* X) {
  plotvals v;
  const int ni = model.NI, K = model.C, m = model.D;
  v.ni = ni;
  v.nc = K;
  v.nf = m;
  v.G.assign(std::size_t(ni), 0.0);
  v.A.assign(std::size_t(ni) * std::max(m, 0), 0.0);
  v.L.assign(v.A.size(), 0.0);
  v.B.assign(std::size_t(ni) * std::max(K - 1, 0), 0.0);
  auto val = [&](int32_t c) { return c == 0 ? NOTPRS : model.val(c, X); };
  // Slopes on the normal metric (metric constant 1.7) are loadings' slopes
  // already; a trait whose variance the model frees scales them by its s.d.
  const double dn = f32(1.7) / model.metric / model.trait_sd1(X);
  for (int j = 1; j <= ni; ++j) {
    const auto at = [&](std::vector<double>& t, int k) -> double& { return t[std::size_t((k - 1) * ni + j - 1)]; };
    const int32_t cg = model.code(j, 1);
    v.G[std::size_t(j - 1)] = val(cg);
    if (cg != 0) v.guess = true;
    // The loadings of the item's latent response, of variance 1 + s' R s (s
    // the slopes on the loadings' scale, R the factors' correlations).
    double q = 1.0;
    for (int k = 1; k <= m; ++k) {
      const int32_t c = slot_code(model, j, K + 2 + k);
      const double a = val(c);
      at(v.A, k) = a;
      if (c == 0) continue;
      for (int l = 1; l <= m; ++l) {
        const int32_t cl = slot_code(model, j, K + 2 + l);
        if (cl != 0) q += (a / dn) * (val(cl) / dn) * factor_correlation(model, k, l, X);
      }
    }
    for (int k = 1; k <= m; ++k)
      at(v.L, k) = slot_code(model, j, K + 2 + k) == 0 ? NOTPRS : (at(v.A, k) / dn) / std::sqrt(q);
    const double am = m >= 1 ? at(v.A, m) : NOTPRS;
    const ItemKind type = model.item_type(j);
    for (int k = 1; k <= K - 1; ++k) {
      const int32_t c = slot_code(model, j, k + 2);
      double b;
      if (c <= 0) {
        b = val(c);
      } else {
        const double e = model.val(c, X);
        const Response rf = response_of(type);
        if (rf == Response::rating_scale || rf == Response::nominal) b = e;
        else if (rf == Response::partial_credit && k >= 2) b = (e - model.val(slot_code(model, j, k + 1), X)) / am;
        else b = e / am;
      }
      at(v.B, k) = b;
    }
  }
  return v;
}

std::string plotstem(std::string_view plotname) {
  std::string s(plotname);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // The ending is the plot file's own: a dot in a folder's name
  // ("results.v2/items.plt") is part of the folder, not an ending.
  const auto slash = s.rfind('/');
  const auto dot = s.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return s.substr(0, dot + 1);
  return s + ".";
}

plot_files item_plot_files(const std::string& plotname) {
  const std::string S = plotstem(plotname);
  return {plotname, S + "dat", S + "r"};
}

void cusplot() {
  put("#Here is how you customie your IRT plots in R");
  put("#Following commands are added to plot.grm(...) or plot.ltm(...)");
  put("#use lty=c(2,3,4) to change line type");
  put("#use col=\"black to change line color");
  put("#use <lwd=2> to change line width");
  put("#use items=c(1,2,5) to select items");
}

// The item curves drawn with base R when the plotting functions of ltm are
// not there. The dat file gives each item a(theta - b) on the first dimension
// (b on the scale of the last slope, as the file is written): a binary item's
// curve is one logistic, a graded item's categories are the differences of its
// cumulative logistics, a partial credit item's categories are proportional
// to exp(sum over v <= h of a(theta - b_v)) with its intersections b_v (an
// item with fewer categories than the test has NA for the ones it lacks). The
// curves stay in `curves` (a matrix for binary items, a list of matrices,
// one per item, otherwise), theta in `theta`. Every item of the one binary
// panel has a colour of its own (hues evenly around the colour wheel, so none
// repeats however many items there are) and every category of an item's
// panel one colour and line type of its own, named in the panel's legend.
namespace {

void base_r_curves(const std::string& dat, int K, int m, Response kind) {
  const bool partial_credit = kind == Response::partial_credit;
  put("if (!exists(\"plot.ltm\", mode = \"function\") && !exists(\"plot.grm\", mode = \"function\") &&");
  put("    !exists(\"plot.gpcm\", mode = \"function\")) {");
  put("theta <- seq(-4, 4, length.out = 161)");
  put("pars <- as.matrix(read.table(\"" + rtext(dat) + "\", header=TRUE, sep=\",\", strip.white=TRUE)[, 1:" + std::to_string(m + K - 1) +
      ", drop=FALSE])");
  put("a <- pars[, 1]; am <- pars[, " + std::to_string(m) + "]; b <- pars[, " + std::to_string(m + 1) + ":" +
      std::to_string(m + K - 1) + ", drop=FALSE]");
  put("items <- paste(\"Item\", seq_len(nrow(pars)))");
  put("hues <- function(n) hcl(h = seq(15, 375, length.out = n + 1)[-(n + 1)], c = 100, l = 55)");
  if (K == 2) {
    put("curves <- sapply(seq_len(nrow(pars)), function(i) plogis(a[i] * theta - am[i] * b[i, 1]))");
    put("item_col <- hues(ncol(curves)); item_lty <- rep_len(1:4, ncol(curves))");
    put("matplot(theta, curves, type=\"l\", lty=item_lty, lwd=2, col=item_col, xlab=\"Latent Trait\",");
    put("        ylab=\"Probability\", main=\"Item Characteristic Curves\", ylim=c(0, 1))");
    put("legend(\"bottomright\", legend=items, lty=item_lty, lwd=2, col=item_col, cex=0.7,");
    put("       ncol=ceiling(ncol(curves) / 15))");
    put("abline(h=0.5,v=0,col=\"gray60\")");
  } else if (!partial_credit && kind != Response::graded && kind != Response::binary) {
    // The rating-scale and nominal rows of the file are not of that form.
    put("cat(\"The curves of this model are drawn by the R package ltm, which is not installed.\\n\")");
  } else {
    put("curves <- lapply(seq_len(nrow(pars)), function(i) {");
    put("  bi <- b[i, !is.na(b[i, ])]");
    if (partial_credit) {
      put("  z <- cbind(0, sapply(seq_along(bi), function(h) rowSums(outer(theta, bi[1:h], function(t, v) a[i] * t - am[i] * v))))");
      put("  e <- exp(z - apply(z, 1, max)); e / rowSums(e) })");
    } else {
      put("  cum <- cbind(1, sapply(bi, function(v) plogis(a[i] * theta - am[i] * v)), 0)");
      put("  cum[, -ncol(cum), drop=FALSE] - cum[, -1, drop=FALSE] })");
    }
    put("op <- par(mfrow = n2mfrow(length(curves)))");
    put("for (i in seq_along(curves)) {");
    put("  k <- ncol(curves[[i]]); cat_col <- hues(k); cat_lty <- seq_len(k)");
    put("  matplot(theta, curves[[i]], type=\"l\", lty=cat_lty, lwd=2, col=cat_col, xlab=\"Latent Trait\",");
    put("    ylab=\"Probability\", main=items[i], ylim=c(0, 1))");
    put("  legend(\"right\", legend=paste(\"Category\", seq_len(k)), lty=cat_lty, lwd=2, col=cat_col, cex=0.7, bty=\"n\")");
    put("}");
    put("par(op)");
  }
  put("}");
}

}  // namespace

void wrplot(const IrtModel& model, const plot_settings& st, const double* X, const int32_t* IVAR, const char* labels,
            double d2) {
  const LineWriter& out = st.out;
  const plotvals v = plotcalc(model, X);
  const int ni = v.ni, K = v.nc, m = v.nf;
  if (ni < 1) return;  // a run that ended without items has nothing to plot
  const plot_files files = item_plot_files(st.plot_file);
  const std::string& P = files.binary;

  // Binary plot data: RUN, ITEMNAME, loadings, intercepts, slopes, GUESSING.
  const int bu = st.binary_unit;
  bool binary_written = false;
  if (resopen(bu, P, true, out)) {
    int32_t err = 0;
    const int32_t gf = v.guess ? 1 : 0;
    kwfhed(bu, ni, err, gf, PVB_LAYOUT_PLOT, K, m);
    kwflbl(bu, err, gf, PVB_LAYOUT_PLOT, K, m);
    kwfcat(bu, err);
    kwfvar(bu, st.replication, v.G.data(), labels, ni, PVB_CONSTANT, IVAR, err);
    kwfvar(bu, 0, v.G.data(), labels, ni, PVB_CHARACTER, IVAR, err);
    for (int k = 1; k <= m; ++k) kwfvar(bu, 0, v.L.data() + std::size_t((k - 1) * ni), labels, ni, PVB_NUMERIC, IVAR, err);
    for (int k = 1; k <= K - 1; ++k)
      kwfvar(bu, 0, v.B.data() + std::size_t((k - 1) * ni), labels, ni, PVB_NUMERIC, IVAR, err);
    for (int k = 1; k <= m; ++k) kwfvar(bu, 0, v.A.data() + std::size_t((k - 1) * ni), labels, ni, PVB_NUMERIC, IVAR, err);
    if (v.guess) kwfvar(bu, 0, v.G.data(), labels, ni, PVB_NUMERIC, IVAR, err);
    binary_written = close_result_file(bu, out);
  }

  const std::string S = plotstem(P);
  const std::string &dat = files.dat, &scr = files.script;

  // The dat file: slopes, then intercepts, each value followed by a comma.
  bool dat_written = false;
  if (resopen(TXTUNT, dat, false, out)) {
    std::string h;
    for (int k = 1; k <= m; ++k) h += colname("ALPHA", k) + ",";
    for (int k = 1; k <= K - 1; ++k) h += colname("BETA", k) + ",";
    if (h.size() < 256) h.resize(256, ' ');
    put(h);
    // A value the item does not have (the thresholds a rating-scale or
    // nominal item shares or lacks) is R's NA; a number too wide for its ten
    // columns takes the columns it needs, so that R reads every field.
    auto field = [](double x) {
      if (!std::isfinite(x) || std::fabs(x) >= NOTPRS) return std::string("        NA");
      std::string f = fmt_F(x, 10, 5);
      if (!fits_F(x, 10, 5)) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.5f", x);
        f = buf;
      }
      return f;
    };
    for (int i = 1; i <= ni; ++i) {
      std::string row;
      for (int k = 1; k <= m; ++k) row += field(v.a(i, k)) + ",";
      for (int k = 1; k <= K - 1; ++k) row += field(v.b(i, k)) + ",";
      put(row);
    }
    dat_written = close_result_file(TXTUNT, out);
  }
  // The listing names the files that are there, the binary one by the name it
  // was written under; the script reads the dat file.
  emit(out, "(A)", "");
  if (binary_written) emit(out, "(' THERE ARE ',I3,' ITEMS PLOT FILE WRITTEN IN ',A)", ni, P);
  if (dat_written) emit(out, "(' THERE ARE ',I3,' ITEMS PLOT FILE WRITTEN IN ',A)", ni, dat);
  // The script draws from the dat file: without it (a name that is an input
  // of the run, as a plot file named like the data file gives) there is no
  // script either, and the listing says so.
  if (!dat_written) {
    emit(out, "(A)", " *** WARNING *** THE R SCRIPT " + scr + " IS NOT WRITTEN EITHER: IT WOULD READ " + dat +
                         ", WHICH THIS RUN DID NOT WRITE.");
    emit(out, "(A)", "                 GIVE THE PLOT FILE A NAME OF ITS OWN (ITS .dat AND .r FILES TAKE THAT NAME).");
    return;
  }

  // The R script.
  if (!resopen(TXTUNT, scr, false, out)) return;
  const auto slash = S.find_last_of('/');
  const std::string F = slash == std::string::npos ? std::string() : S.substr(0, slash + 1);
  // After setwd() the script names the dat file from its own folder.
  const std::string dat_here = dat.substr(F.size());
  put("###This R scrip is created by veltrum");
  put("###");
  // The R package ltm draws the curves where it is installed; elsewhere the
  // script draws them with base R from the same file.
  put("if (requireNamespace(\"ltm\", quietly = TRUE)) library(\"ltm\")");
  put("#set your working folder");
  // A plot file named without a folder lies in the folder the run was made in:
  // setwd("") would stop R, so the script then reads from R's own folder.
  put(F.empty() ? "# no setwd(): the files are in the folder the run was made in"
                : "setwd(\"" + rtext(F) + "\")");
  put("#open data file containing parameter estimates");
  put("out <- read.table(\"" + rtext(dat_here) + "\", header=TRUE, sep=\",\", strip.white=TRUE)[," + fmt_I(-(K + m), 3) + "]");
  if (K == 2) put("out[,2] <- -out[,2]");
  put("log.Lik<-" + fmt_F(d2, 14, 4));
  put("out.IRTparam <- t(apply(as.matrix(out[,c(2:ncol(out), 1)]), 1, function(xx) "
      "c(xx[1:(length(xx)-1)]*xx[length(xx)], xx[length(xx)])))");
  put("rownames(out.IRTparam) <- paste(\"Item\", 1:nrow(out.IRTparam))");
  put("IRT.parlist <- split(out.IRTparam, row(out.IRTparam))");
  const std::string info = "main=\"Information and Standard Errors of Measurement\")";
  if (ni >= 1 && response_of(model.item_type(1)) == Response::partial_credit) {
    put("pseudo.gpcm <-list(coefficients=IRT.parlist,IRT.param = TRUE)");
    put("pseudo.gpcm$log.Lik<-log.Lik");
    put("class(pseudo.gpcm) <- \"gpcm\"");
    cusplot();
    put("#ICC");
    put("if (exists(\"plot.gpcm\", mode = \"function\")) plot.gpcm(pseudo.gpcm,xlab=\"Latent Trait\",lwd=2,ylab=\"Probability\",type=\"ICC\")");
    put("#IIC");
    put("#plot.gpcm(pseudo.gpcm,xlab=\"Latent Trait\",lwd=2,ylab=\"Infomation\",type=\"IIC\")");
    put("#");
    put("#Total Information and standard errors");
    put("#vals <- plot.gpcm(pseudo.gpcm,lwd=2,xlab=\"Latent Trait\", ylab = \"Information\",type=\"IIC\",item=0," +
        info);
    put("#lines(vals[, \"\"], 1 / sqrt(vals[,\"test.info\"]), type = \"l\", lty = 2, lwd = 2)");
    put("#Operation Characteristic Curve");
    put("#plot.gpcm(pseudo.gpcm,xlab=\"Latent Trait\",lwd=2,ylab=\"Probability\",type=\"OCCu\")");
  } else if (K == 2) {
    put("pseudo.bin <- list(coefficients=IRT.parlist)");
    put("pseudo.bin$log.Lik <- log.Lik");
    put("pseudo.bin <- vector(\"list\", 0)");
    put("pseudo.bin$coefficients <- out.IRTparam");
    put("pseudo.bin$ltst$factors <- " + fmt_I(m, 2));
    put("pseudo.bin$ltst$quad.z1 <- FALSE");
    put("class(pseudo.bin) <- \"ltm\"");
    cusplot();
    put("#ICC");
    put("if (exists(\"plot.ltm\", mode = \"function\")) {");
    put("plot.ltm(pseudo.bin,lwd=2,xlab=\"Latent Trait\",ylab=\"Probability\",legend=TRUE,type=\"ICC\")");
    put("abline(h=0.5,v=0,col=\"gray60\")");
    put("}");
    put("#IIC");
    put("#plot.ltm(pseudo.bin,lwd=2,xlab=\"Latent Trait\",ylab=\"Infomation\",legend=TRUE,type=\"IIC\")");
    put("#");
    put("#Total Information and standard errors");
    put("#vals <- plot.ltm(pseudo.bin, lwd = 2,xlab = \"Latent Trait\", ylab = \"Information\",type = \"IIC\","
        "items = 0," + info);
    put("#lines(vals[,\"\"], 1 / sqrt(vals[,\"info\"]), type = \"l\", lty = 2, lwd = 2)");
  } else {
    put("pseudo.grm <- list(coefficients=IRT.parlist)");
    put("pseudo.grm$log.Lik<-log.Lik");
    put("class(pseudo.grm) <- \"grm\"");
    cusplot();
    put("#ICC");
    put("if (exists(\"plot.grm\", mode = \"function\")) plot.grm(pseudo.grm,lwd=2,xlab=\"Latent Trait\",ylab=\"Probability\",type=\"ICC\")");
    put("#IIC");
    put("#plot.grm(pseudo.grm,lwd=2,xlab=\"Latent Trait\",ylab=\"Infomation\",type=\"IIC\")");
    put("#Total Information and standard errors");
    put("#vals <- plot.grm(pseudo.grm, lwd = 2,xlab = \"Latent Trait\", ylab = \"Information\",type = \"IIC\","
        "item = 0," + info);
    put("#lines(vals[,\"\"], 1 / sqrt(vals[,\"test.info\"]), type = \"l\", lty = 2, lwd = 2)");
    put("#Operation Characteristic Curve");
    put("#plot.grm(pseudo.grm,lwd=2,xlab=\"Latent Trait\",ylab=\"Probability\",type=\"OCCu\")");
  }
  base_r_curves(dat_here, K, m, response_of(model.item_type(1)));
  if (!close_result_file(TXTUNT, out)) return;
  emit(out, "(' A R SCRIPT TO DISPLAY THE PLOTS ARE IN ',A)", scr);
  emit(out, "(A)", " PLOT FILE FOR GPCM IS BASED ON INTERSECTION PARAMETERS");
}

}  // namespace vt
