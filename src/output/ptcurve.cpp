// Density curve files of an estimated Ramsay-curve density: the density on a
// fine grid of [-B, B), its standardised form (the scale of the printed items
// and of the scores), and the same re-sampled on the grid, as a binary data
// file, a TAB-separated text file and an R script.
#include <string>
#include <vector>

#include "core/choices.h"
#include "core/fmt.h"
#include "core/io.h"
#include "core/units.h"
#include "model/quadwalk.h"
#include "output/ptpoly.h"
#include "output/pvbwrite.h"
#include "output/wrplot.h"

namespace vt {

namespace {

constexpr int TXTUNT = 24;
constexpr int NCURVE = 1000;  // grid points of the curve files

// Writes the three files from the columns X_AXIS, Y_AXIS, X_NORM, Y_NORM.
void wcurve(const std::string& stem, int bu, const LineWriter& out, const std::vector<double>& X, const std::vector<double>& Y,
            const std::vector<double>& XN, const std::vector<double>& YN) {
  const int n = int(X.size());
  const rc_files files = rc_curve_files(stem);
  if (resopen(bu, files.pvb, true, out)) {
    int32_t err = 0;
    kwfhed(bu, n, err, 0, PVB_LAYOUT_DENSITY);
    kwflbl(bu, err, 0, PVB_LAYOUT_DENSITY);
    kwfcat(bu, err);
    for (const auto* col : {&X, &Y, &XN, &YN}) kwfvar(bu, 0, col->data(), nullptr, n, PVB_NUMERIC, nullptr, err);
    close_result_file(bu, out);
  }

  const std::string& dat = files.dat;
  if (resopen(TXTUNT, dat, false, out)) {
    const char tab = '\t';
    uwrite(TXTUNT, std::string("X_AXIS") + tab + "Y_AXIS" + tab + "X_NORM" + tab + "Y_NORM");
    for (int i = 0; i < n; ++i)
      uwrite(TXTUNT, fmt_F(X[i], 12, 5) + tab + fmt_F(Y[i], 12, 5) + tab + fmt_F(XN[i], 12, 5) + tab +
                         fmt_F(YN[i], 12, 5));
    // Without its data the script has nothing to read: it is not written.
    if (!close_result_file(TXTUNT, out)) return;
  }

  if (!resopen(TXTUNT, files.r, false, out)) return;
  const auto slash = stem.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : stem.substr(0, slash + 1);
  const char* lines[] = {
      "#set your working folder",
      nullptr,
      "#open the data file containing density function\"",
      nullptr,
      "#BSpline Density Plot",
      "x <- seq(-4, 4, len = 1000)",
      "y <- rc$Y_AXIS",
      "matplot(x, y, type = \"l\", main=\"veltrum BSP Density Plot\",xlab=\"Theta\",ylab=\"Density\",col=\"red\","
      "lwd=3)",
      "#BSpline Normalied Density Plot",
      "x <- rc$X_NORM",
      "y <- rc$Y_NORM",
      "matplot(x, y, type = \"l\", main=\"veltrum BSP Normalied Density Plot\",xlab=\"Theta\",ylab=\"Density\","
      "col=\"red\",lwd=3)",
  };
  for (int k = 0; k < 12; ++k) {
    // A run without a folder wrote its files where it was made: setwd("") would stop R.
    if (k == 1)
      uwrite(TXTUNT, folder.empty() ? "# no setwd(): the files are in the folder the run was made in"
                                    : "setwd(\"" + rtext(folder) + "\")");
    else if (k == 3) uwrite(TXTUNT, "rc<-read.table(\"" + rtext(dat) + "\", header=T, sep=\"\\t\")");
    else uwrite(TXTUNT, lines[k]);
  }
  close_result_file(TXTUNT, out);
}

// Standardises the density d on the grid X to the scale of mean and sd and
// writes the files.
void ncurve(const std::string& stem, int bu, const LineWriter& out, const std::vector<double>& X,
            std::vector<double> d, double mean, double sd) {
  const int n = int(X.size());
  std::vector<double> Z(std::size_t(n), 0.0), e(std::size_t(n), 0.0);
  rcnorm_at(n, X.data(), d.data(), mean, sd, Z.data(), e.data());  // d becomes the re-sampled curve
  wcurve(stem, bu, out, X, d, Z, e);
}

// The density at n points of [-B, B) with unit trapezoid area, zero at both ends.
void pcurve(const IrtModel& model, const pt_settings& st, const double* X, int n) {
  const auto order = choice_of<LatentDensity>(model.bsord);
  if (order != LatentDensity::quadratic_spline && order != LatentDensity::cubic_spline) {
    draw("Error! BSP should be 2 or 3.");
    return;
  }
  const double B = st.qbound > 0.0 ? st.qbound : 4.0;
  const double step = 2.0 * B / n;
  // The knots span [-B, B], so the curve is evaluated with B itself appended to
  // the grid; that point is dropped again and the density renormalised on the
  // n points of the grid.
  std::vector<double> grid(std::size_t(n) + 1), dens(std::size_t(n) + 1, 0.0);
  grid[0] = -B;
  for (int i = 1; i < n; ++i) grid[std::size_t(i)] = grid[std::size_t(i - 1)] + step;
  grid[std::size_t(n)] = B;
  rcurve(model.bsord, model.nknot, model.knots.data(), X, n + 1, grid.data(), dens.data());
  grid.pop_back();
  dens.pop_back();
  dens[std::size_t(n - 1)] = 0.0;
  double S = 0.0;
  for (int i = 0; i + 1 < n; ++i)
    S += 0.5 * (dens[std::size_t(i)] + dens[std::size_t(i + 1)]) * (grid[std::size_t(i + 1)] - grid[std::size_t(i)]);
  for (double& v : dens) v /= S;
  // The scale the items are printed on and the scores are given on: the
  // density's mean and s.d. on the estimation's grid, not on this finer one
  // (the two differ where the curve is far from normal).
  double mean = 0.0, sd = 1.0;
  rc_printed_scale(model, X, mean, sd);
  ncurve(ptrcstem(model, st), st.binary_unit, st.out, grid, std::move(dens), mean, sd);
}

}  // namespace

void ptcurve(const IrtModel& model, const pt_settings& st, const double* X) { pcurve(model, st, X, NCURVE); }

}  // namespace vt
