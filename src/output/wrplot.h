// Item plot files: the item parameters of the fitted model as binary plot data
// (named by the plot file name of SPECIFICATION), a comma-separated dat file and
// an R script drawing item characteristic curves with the R package ltm.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_writer.h"
#include "model/irt_model.h"

namespace vt {

// Text as it may stand between the double quotes of an R string: backslash and
// double quote escaped, control characters written as escapes.
std::string rtext(std::string_view s);

// The plot values of the items of group 1 (all tables column-major, leading
// dimension ni; a parameter code of 0 gives the not-present marker 1.0E35).
struct plotvals {
  int ni = 0, nc = 0, nf = 0;   // items, largest category count K, dimensions m
  bool guess = false;           // some item has a lower-asymptote code
  std::vector<double> G;        // lower asymptotes, ni
  std::vector<double> A;        // slopes, ni x m
  std::vector<double> L;        // loadings (normal metric), ni x m
  std::vector<double> B;        // intercepts, ni x (K - 1)
  double a(int i, int k) const { return A[std::size_t((k - 1) * ni + i - 1)]; }
  double l(int i, int k) const { return L[std::size_t((k - 1) * ni + i - 1)]; }
  double b(int i, int k) const { return B[std::size_t((k - 1) * ni + i - 1)]; }
};
// X: the estimates (X[0] is parameter 1) of the model.
plotvals plotcalc(const IrtModel& model, const double* X);

// The parameter code of item row j of the model in a slot of the pattern
// matrix; a slot past its last (more categories and factors than a row holds)
// holds none: 0.
int32_t slot_code(const IrtModel& model, int j, int slot);

// The stem of the dat file and the R script: the plot name up to and including
// the last '.' of its file name (after its last '/'), or the whole name and a
// '.' when the file name has none.
std::string plotstem(std::string_view plotname);
// The item plot files of a plot name: the binary file itself, the dat file and
// the R script beside it.
struct plot_files {
  std::string binary, dat, script;
};
plot_files item_plot_files(const std::string& plotname);

// Opens a result file on unit (a byte stream when binary), created or replaced.
// A name that reaches the listing, the model file or a data file of the run is
// refused with a warning on the listing, as is a file that cannot be opened
// (the error line goes to out).
bool resopen(int unit, const std::string& name, bool binary, const LineWriter& out);

// Where the item plot files go: the listing, the plot file name of
// SPECIFICATION, the unit of the binary file and the replication (the RUN column).
struct plot_settings {
  LineWriter out;
  std::string plot_file;
  int binary_unit = 29;
  int replication = 0;
};

// The comment lines on customising the plots, written to text unit 24.
void cusplot();

// Writes the item plot files and their notes on the listing.
//   st     where the files and the notes go
//   X      estimates
//   IVAR   variable number of each item (NI entries)
//   labels 32 characters per variable, variable v at labels + 32(v-1)
//   d2     -2 log L of the fitted model (0 when not estimated by MML)
void wrplot(const IrtModel& model, const plot_settings& st, const double* X, const int32_t* IVAR, const char* labels,
            double d2);

}  // namespace vt
