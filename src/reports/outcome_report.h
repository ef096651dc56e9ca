// The outcome report: the tabbed HTML page that a marginal-maximum-likelihood
// run leaves beside its listing (run.out -> run.html). Four tabs: "IRT Model"
// (model-file echo, quadrature grid, pattern matrix), "Parameter Estimation"
// (model fit, estimates and standard errors), "Item Fit" (person scores and
// item-fit statistics) and "Others".
//
// The page carries its own small tab script and style sheet and loads nothing
// from elsewhere, so it opens offline; without script every tab body shows.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "model/likelihood.h"
#include "model/pattern_set.h"
#include "model/twolevel_trait.h"

namespace vt {

// Where the report goes: lines of text, each its indent in blanks, the text
// and a line end.
class rpage {
 public:
  explicit rpage(std::ostream& os) : os_(os) {}
  void line(int indent, std::string_view text);

 private:
  std::ostream& os_;
};

// What the estimation driver hands to the report. Arrays are indexed from 0
// (free parameter c at x[c-1]); the item-fit sections hold item i of group g
// at (i-1)*NG + g - 1.
struct report_inputs {
  const double* x = nullptr;          // estimates, NPAR values
  double m2ll = 0.0;                  // -2 log L as the listing prints it
  const double* se = nullptr;         // standard errors, NPAR values
  const int32_t* ivar = nullptr;      // variable number of each item
  const char* labels = nullptr;       // 32 characters per variable, variable v at labels + 32(v-1)
  const colmat<double>* est = nullptr;  // person scores, NP x D+2 (may be empty)
  const colmat<double>* sem = nullptr;  // their standard errors
  const double* fit[5] = {};          // Q1, Bock, McKinley-Mills, S-X2, S-G2
  const PatternSet* patterns = nullptr;  // the response patterns of the run (the Item Fit tab)
  const IrtModel* model = nullptr;    // the estimated model (group means and s.d.s); required
  // A two-level model's trait mean and s.d. under the fitted model, as the
  // listing's MEAN and STANDARD DEVIATION lines give them (null otherwise).
  const tl_moments* trait = nullptr;
  // By free parameter (npar flags, or null): held on a bound of its range by
  // the estimation; with no standard error its value shows the bound mark '#'
  // and its error cell says BOUND, as in the listing.
  const std::vector<char>* bound = nullptr;
};

// Services of other modules that the report uses, set by the run driver.
struct report_links {
  // Observed and expected raw score of every response pattern at THETA.
  std::function<void(const iymat& IY, const double* x, const colmat<double>& THETA, std::vector<double>& OBS,
                     std::vector<double>& EXP)>
      scores;
  // False (after a warning on the listing) when a path is an input or the listing.
  bool (*allowed)(const std::string& path, std::string_view writer) = nullptr;
};

// The report's name for a listing name: the extension of the file's own name
// (the part after the last '.', folders not searched) replaced by "html", or
// ".html" appended when the name has no '.'; a listing whose name this gives
// back unchanged (x.html) gives x_report.html instead. Empty for a blank name.
std::string report_name(std::string_view listing);
// A report whose name is not the listing's with "html" for its type (the
// listing x.html gives the report x_report.html) is named in the listing.
void name_unusual_report(const std::string& name, const char* what);

// Writes the report beside the listing (listing_unit()). No report when the
// listing has no name, when the name is refused by links.allowed or when the
// file cannot be created; a write that fails part-way leaves a warning on the
// listing.
void irthtmlreport(const report_inputs& in, const report_links& links);

// The whole page on os (prologue, head, body).
void irthpage(rpage& out, const report_inputs& in, const report_links& links);

// The head element with the given title, the style sheet and the tab script.
void irthheader(rpage& out, std::string_view title);

// The body: heading, tab list and the four tab bodies.
void irthcontents(rpage& out, const report_inputs& in, const report_links& links);

// Tab 1: model-file echo, quadrature lists, pattern matrix.
void irthmodels(rpage& out, const report_inputs& in);
// The model file (testfl.INFILE) echoed in a pre block; nothing when it cannot be read.
void irthcommandlanguage(rpage& out);
// Nodes and weights of the quadrature grid, five a row.
void irthquadratures(rpage& out);
// A quadrature value: 8 characters, sign always shown, 4 decimals.
std::string quadnum(double v);

// Model-function texts of the common item model type.
struct spattern {
  bool mixed = true;               // the items are not all of one kind (or there are none)
  ItemKind kind = ItemKind::none;  // their common kind
  std::string text1;  // intercept form
  std::string text2;  // difficulty form
};
spattern hgetspattern();

// The optional columns of the pattern and estimate tables: the lower asymptote
// when some item of the first group has a non-zero slot-1 code; nominal
// category slopes when some item is nominal, else the rating-scale location
// when some item is rating scale.
struct report_columns {
  bool guess = false, nominal = false, rating = false;
};
report_columns report_cols();

// Code of slot s of pattern-matrix row r; 0 outside the matrix.
int32_t pat_code(int r, int s);
// Element (j, k), k <= j, of the packed factor (two-level: U block) code array.
int32_t packed_code(int j, int k);

// The header row of an item table: label column, lower asymptote, intercepts
// (headed by the letter b), slopes and, with s_cols, the nominal or
// rating-scale columns.
void item_header(rpage& out, const report_columns& cols, const char* b, bool s_cols);
// Item i's row (pattern-matrix row r): the first cell, then every shown slot
// through cell, the rating-scale location through rcell.
void item_row(rpage& out, const report_columns& cols, int i, int r, const std::string& first,
              const std::function<std::string(int32_t)>& cell,
              const std::function<std::string(int32_t)>& rcell);

// The group mean and S.D. table: per row the label, the separator and the
// value, then with with_se the s.e. label, the separator and "se)".
struct meansd_row {
  std::string label, value, se_label, se;
};
void meansd_table(rpage& out, const char* sep, const std::array<meansd_row, 2>& rows, bool with_se);

// The two-level table: level-1 coefficients and D1, level-2 coefficients of
// each, and the U block, every cell made from a parameter code by cell.
// The cells of the two-level table: term(code, held) the cell of a term, held
// set for a fixed variance or covariance of two random effects; with se set,
// a row "s.e." of se(code) under each row of terms; nu the rows of random
// effects (-1: one per level-1 coefficient).
struct multilevel_cells {
  std::function<std::string(int32_t, bool)> term;
  std::function<std::string(int32_t)> se;
  int nu = -1;
};
void multilevel_table(rpage& out, const multilevel_cells& cells);

// The pattern matrix tables of every group, with the group mean and S.D.
// codes or the two-level codes.
void irthpatternmatrix(rpage& out, const report_inputs& in);

// Tab 2: model fit, estimates (with s.e. rows), difficulties, group means.
void irthparest(rpage& out, const report_inputs& in);
// Cell texts of a parameter code: estimate, standard error, value.
std::string hgetparest(int32_t code, const double* x);
std::string hgetparse(int32_t code, const double* se);
double fgetparest(int32_t code, const double* x);

// Tab 3: latent-trait tables and item-fit statistics of every group.
void irthitemfit(rpage& out, const report_inputs& in, const report_links& links);

// Tab 4.
void irthothers(rpage& out);

// Number of groups of the run (at least 1) and the item label of item i (1-based)
// without trailing blanks.
int report_groups();
std::string item_label(const report_inputs& in, int i);
// The same, ready for the page (UTF-8, escaped).
std::string html_label(const report_inputs& in, int i);
// A number written by a Fortran edit descriptor, leading and trailing blanks removed.
std::string cell_I(long long v, int w);
std::string cell_F(double v, int w, int d);
// A data cell holding the text.
inline std::string td(const std::string& s) { return "<td>" + s + "</td>"; }

}  // namespace vt
