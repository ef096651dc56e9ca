// The parameter-estimate section of the output listing: model and method
// banners, convergence and fit lines, and per group the item parameter table
// with its standard-error rows and the factor variance/covariance block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/choices.h"
#include "core/line_writer.h"
#include "model/fit_result.h"
#include "model/irt_model.h"

namespace vt {

// The settings of a run that shape the parameter-estimate section besides the
// model and the estimates: the run driver builds them from the model file's
// choices (for the Bayesian estimators, with the metric constant and the
// error rows of their tables).
struct pt_settings {
  LineWriter out;                 // the listing
  int32_t model_kind = 0;         // the MODEL section's last family (banner 1..6; 0 none)
  EstimationMethod method = EstimationMethod::none;
  Rotation rotation = Rotation::none;
  double dconst = 1.0;            // metric constant: f32(1.7) normal-ogive, else logistic
  bool centred = false;           // HS: the rows carry centred intercepts
  int32_t arbadf = 0;             // 1: standard-error rows
  int32_t itenor = 0;             // iteration limit
  int32_t relp = 0;               // MCMC burn-ins
  int32_t nsample = 0;            // cases the criteria count
  std::vector<int32_t> group_n;   // cases of each group
  int32_t debug = 0;              // debug level
  int32_t digits = 3;             // decimals of the item table cells
  double sysmis = 1.0e30;         // system-missing value
  std::vector<int32_t> icov_vars;  // label variable of each item covariate
  std::vector<int32_t> scov_vars;  // label variable of each subject covariate
  int32_t gcov_word = 0;          // the last group covariate: raw column plus 1000 times its number of codes
  int32_t ncovdp = 0;             // covariate columns listed twice in the merged list (trace)
  int32_t mlnu = 0;               // level-2 random effects of a two-level model
  int32_t nclust = 0;             // clusters of a two-level model's data
  // A two-level run: the trait's mean and s.d. under the fitted model over the
  // sample's cases (tl_trait_moments), which the MEAN and STANDARD DEVIATION
  // lines print and the loadings take as the trait's scale.
  bool trait_given = false;
  double trait_mean = 0.0, trait_sd = 1.0;
  // The group whose item rows the tables print (the loadings take its s.d.).
  int group = 1;
  // A Ramsay curve left on the scale of its density as estimated (its moments
  // are trait_mean and trait_sd): the listing says why under them.
  bool rc_unmoved = false;
  // The parameters the estimation held on a bound of its range (npar flags,
  // by the estimation's own ranges: a random slope's variance on the trait's
  // scale), as its result hands them on; empty: none. bound_gap: one of them
  // is an ordered threshold held on its smallest gap over the one before.
  std::vector<char> bound;
  bool bound_gap = false;
  double qbound = 0.0;            // quadrature bound (0 means 4)
  std::string model_file;         // the model file name (stem of the density curve files)
  int binary_unit = 29;           // unit of the binary curve file
};


// Written by the result writers where a parameter's code is 0 (no such
// parameter). Anything above 1.0E30 prints as a dash cell.
constexpr double NOTPRS = 1.0e35;
constexpr double DASHLM = 1.0e30;
// The standard-error entry of a parameter held on a bound of its range: it has
// no standard error, its value prints with BOUND_MARK and its error cell says
// BOUND, explained under the tables.
constexpr double ATBOUND = -1.0e35;
constexpr char BOUND_MARK = '#';
// A value cell of w columns with the bound mark at its right end: the mark
// counts in the field's width, so the figure has w - 1 columns, and one that
// fills them stands after a blank, as every figure of the tables.
std::string bound_cell(double v, int w, int d);
// The note under the tables when any parameter printed BOUND_MARK (the
// bounds of a two-level model's terms named first in its note; gap: a graded
// threshold of a one-level model stands on its smallest gap, named too).
// slope: a random slope's variance stands on its bound in the covariate's
// units, away from 0.0001 (named in a line of its own).
void bound_note(const LineWriter& out, bool twolevel, bool gap = false, bool slope = false);
// The bound flags the tables print (npar entries): the estimation's, which
// the settings carry (none where they carry none).
std::vector<char> bound_flags(const IrtModel& model, const pt_settings& st);

// Method labels by method code (1 MML/EM, 2 MCMC).
// Under the MEAN and S.D. of a Ramsay curve left on the scale of its density
// as estimated (pt_settings::rc_unmoved).
constexpr const char* RC_UNMOVED_NOTE[4] = {
    " *** NOTE *** THE RAMSAY CURVE IS NOT STANDARDISED TO MEAN 0 AND S.D. 1: A PERSON COVARIATE (SC=) ADDS",
    "              TO THE SLOPES OF ITS CASE, SO THAT THE MOVE WOULD SHIFT EACH CASE'S INTERCEPTS BY ITS OWN",
    "              AMOUNT, WHICH NO ITEM PARAMETER HOLDS. THE ESTIMATES, THE MEAN AND S.D. ABOVE, THE SCORES",
    "              AND -2 LOG L ARE ON THE SCALE OF THE DENSITY AS ESTIMATED."};
constexpr const char* CMETHD[2] = {" MML/EM ", "  MCMC  "};

// The first 8 characters of the label of variable v (blanks for v < 1).
std::string ptlab8(const char* labels, int v);

// Number of item covariates that the tables show (the model allows 7).
int ptncov(const IrtModel& model);

// The display arrays of one group. Tables are column-major with leading
// dimension NI; the accessors are 1-based.
//   asym  NI          lower asymptotes
//   bint  NI x 2C     intercepts B_1..B_(C-1); the rating-scale location in
//                     column C; nominal category slopes S_1..S_(K-1) in
//                     columns C..C+K-2
//   slope NI x M      slopes
//   serr  NI x (M+2C) errors: 1 asymptote, 2..C intercepts, C+1..C+M slopes,
//                     C+M+1.. nominal category slopes
struct ptdisp {
  int ni = 0, nc = 0, nf = 0;
  std::vector<double> asym, bint, slope, serr;
  int32_t iasym = 0;  // -1 when any item of the group has a lower-asymptote code

  void resize(int ni_, int nc_, int nf_);
  double& A(int i) { return asym[i - 1]; }
  double& B(int i, int k) { return bint[(k - 1) * ni + (i - 1)]; }
  double& S(int i, int d) { return slope[(d - 1) * ni + (i - 1)]; }
  double& E(int i, int j) { return serr[(j - 1) * ni + (i - 1)]; }
};

// Fills the display arrays of group g (1-based) from the pattern matrix, the
// estimates X and the errors SE (both by free-parameter number, 0-based
// storage); a parameter the estimation held on a bound (bound: its flags by
// free-parameter number, as bound_flags gives them) with no error gets ATBOUND.
void ptfill(const IrtModel& model, int g, const double* X, const double* SE, const std::vector<char>& bound,
            ptdisp& d);

// The heading of a partial credit item's cell after its slopes: in the main
// table the mean of its intercepts B_k, in the intersection table its
// location on the trait (the mean of its intersections).
enum class LocHead { none, mean_intercept, location };

// Writes one header line of an item table: the item part, then the column
// headings c_1 (nc1 = 1), <blet>_1..<blet>_nb, a_1..a_na, f_1..f_nf,
// S_1..S_ns, "Mean B_k" or "Location" (loc), and the item-covariate headings.
void pthead(const IrtModel& model, const pt_settings& st, int nc1, char blet, int nb, int na, int nf, int ns,
            LocHead loc, const char* labels);

// The rows of one item table, their standard-error rows and the factor
// variance/covariance block (parrows.cpp).
//   iasym      odd: rows carry a lower-asymptote cell
//   IVAR       variable number of each item (NI entries)
//   labels     32 characters per variable, variable v at labels + 32(v-1)
//   asym, bint, slope, serr: display arrays, column-major, leading dimension NI
//   iopt       1 every item, 2 binary and graded, 3 GPCM, 4/5 nominal
//   ise        1 standard-error rows, 3 Rasch form, other: none
void putlin(const IrtModel& model, const pt_settings& st, int32_t iasym, const int32_t* IVAR, const char* labels, const double* asym,
            const double* bint, const double* slope, const double* serr, int32_t iopt,
            int32_t ise, const double* X, const double* SE);

// Derived item tables of group g after its main table (ptderived.cpp): the
// b metric and Rasch form of binary and graded items, the GPCM intersections,
// the nominal category boundaries and centred category intercepts. They
// convert the display arrays in place. kpopt is the group's family table
// (word 2 the display type of its last binary or graded item, word 3 GPCM,
// word 5 nominal); arbsav the standard-error switch of the main table: when it
// is set, each converted table ends with the note that its errors are
// suspended.
void ptderived(const IrtModel& model, const pt_settings& st, ptdisp& d, const int32_t (&kpopt)[10], int32_t arbsav, const int32_t* IVAR,
               const char* labels, const double* X, const double* SE);

// Covariate trace of the section (debug level 2 or more; ptgroup.cpp).
void ptcovtrace(const IrtModel& model, const pt_settings& st, const char* labels);

// The estimates of group g that belong to no item (ptgroup.cpp): latent mean
// and s.d., two-level terms, Ramsay-curve coefficients with the names of the
// density curve files, person-covariate and DIF effects.
void ptgroup(const IrtModel& model, const pt_settings& st, int g, const int32_t* IVAR, const char* labels, const double* X,
             const double* SE);

// The common stem of the density curve files: the model file name up to its
// last '.', then "RC" and the tag of spline order and knot count ("mathRC212").
std::string ptrcstem(const IrtModel& model, const pt_settings& st);
// The same stem from the model file's name, the spline order and the knots.
std::string rc_stem(const std::string& model_file, int bsord, int nknot);
// The three density curve files of a stem: binary data, text data, R script.
struct rc_files {
  std::string pvb, dat, r;
};
rc_files rc_curve_files(const std::string& stem);

// Density curve files of an estimated Ramsay-curve density (ptcurve.cpp):
// the density at 1000 points of [-B, B), standardised and re-sampled, written as
// <stem>.PVB, <stem>.DAT and <stem>.R with the stem of ptrcstem().
void ptcurve(const IrtModel& model, const pt_settings& st, const double* X);

// The parameter-estimate section.
//   model   the estimated model (its parameter codes, map and fixed values)
//   st      the run's settings of the section and the listing
//   X       estimates, NPAR entries (X[0] is parameter 1)
//   fit     fit pair; fit[1] is -2 log L
//   SE      standard errors, NPAR entries
//   IVAR    variable number of each item (NI entries)
//   labels  32 characters per variable (the labels of the character store)
//   method  1 MML/EM, 2 MCMC (picks the method label)
//   iter    iterations performed
//   end     how the estimation ended (its verdict, printed as it is)
//   note    a line written under the convergence line (the optimizer's end code)
// A -2 log L or an estimate that is not finite is reported as a failed
// estimation with a warning line, whatever the optimizer said.
void ptpoly(const IrtModel& model, const pt_settings& st, const double* X, const double* fit, const double* SE, const int32_t* IVAR,
            const char* labels, int32_t method, int32_t iter, est_end end = est_end::converged,
            const std::string& note = {});

}  // namespace vt
