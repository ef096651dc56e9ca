// The parameter pattern: parameter codes, start values and the number of free
// parameters of the run, built from what the MODEL, VARIANCES and CONSTRAINTS
// sections left in the records (irtpat, irtpa2, irtcov, mulgrp, irtrc, mlirtc).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Builds the parameter codes of every item row of every group, the factor
// variance and correlation codes, the group mean and s.d. codes, the covariate
// effect codes, the two-level and Ramsay-curve codes, the start values X0 and
// NPAR, applies the constraints, and writes the model information and the
// pattern matrix to the listing.
//
//   B0, S0  classical start tables (NI0 rows by C columns, column-major; may be
//           nullptr without STATISTICS), A0 one classical slope per item; NI0 is
//           the item count on entry. Row i belongs to the item in place i of the
//           item list before covariate columns leave it. B0(i, k) is threshold k
//           and A0(i) the slope as the classical item analysis reports them
//           (normal-ogive difficulty form); they are turned into the logistic
//           slope-intercept form of the response functions here.
//   W       scratch for the debug echo of one item row of start values
//   INDX    variable number of each item; reordered when covariate columns leave
//   labels  the 32-character variable labels (variable v at 32(v-1))
//   CLIST   the constraint list (word 1 the number of constraints, word 2 the
//           number of elements, element e in words 2e+3 and 2e+4), or nullptr
//   CVAL    the value of each constraint, or nullptr
//
// Fatal stops (listing line, exit status 1): rating-scale items with different
// category counts; a model beyond the capacities (500 free parameters, 200 items,
// 600 item rows, 300 groups, 30 slots, 13 dimensions, 10 covariates of a kind,
// 10 group-covariate levels, 50 spline coefficients, two-level rows that reach
// the item rows).
// shown false: the pattern is built without its listing block (the model
// information, constraints and pattern matrix), for a run that fits no model
// of these items with it.
void patarg(const double* B0, const double* S0, const double* A0, double* W, int32_t* INDX,
            std::string_view labels, const int32_t* CLIST, const float* CVAL, bool shown = true);

// Removes the covariate columns from the item list: items whose variable is an
// item, subject or group covariate column move to the end (the others keep their
// order), NI drops by their number and the places they leave get type 0 and codes
// 0. Sets NCOV and the duplicate count. orig[i-1] receives the place that item i
// held before (for the classical start tables). Returns the new NI.
int movcov(int32_t* INDX, int* orig);

// Value of a parameter code at the start values X0 of irtpat (no map).
double pstart(int32_t code);

// ------------------------------------------------------------ constraint helpers

// One decoded constraint element.
struct conel {
  int n = 0;      // constraint number
  int g = 0;      // group
  int item = 0;   // item place (the variable number itself when no item has it)
  int q = 0;      // letter: 1 A slope, 2 B intercept, 3 C lower asymptote, 4 S
  int k = 0;      // parameter index
  int var = 0;    // variable number
  int flag = 0;   // -1 equality element, 0 fixed-value element
  bool found = false;  // an item of the model has the variable
};
// Decodes the element whose two words start at E; writes its trace line at debug
// level 1 and up. NI items of INDX are searched for the variable.
conel conelm(const int32_t* E, const int32_t* INDX, int NI);
// perm receives the ascending order (1-based) of list(1..m); returns the number
// of distinct values.
int sortuq(int m, const int32_t* list, int32_t* perm);
// old(1..m) receives a copy of list; each distinct positive value of list is then
// replaced by the order number of its first appearance (values <= 0 stay).
void makeuq(int32_t* list, int32_t* old, int m);
// The entry of newl at the first place where old holds c; 0 when c is absent.
int igpatn(int c, const int32_t* newl, const int32_t* old, int m);

// ------------------------------------------------------------ steps of patarg
// (shared by its source files; the order of the steps is patarg's)

// Ends the run with a listing line and exit status 1.
[[noreturn]] void patstop(const std::string& what);
// The next number of the running count n of free parameters (at most 500).
int nextpar(int& n);
// Copies group 1's item codes to the rows of groups 2..NGRP and numbers the
// group means and s.d.s (free only when constraints are given); n is the
// running count, group 1 took 1..n.
void grpcopy(int NI, int C, int D, bool constrained, int& n);
// Numbers the item, subject and group covariate effects (start 0.5) and writes
// the group-covariate code lines.
void covcodes(int NI, int& n);
// Group means and s.d.s without constraints: standard normal in every group.
void grpfix(bool constrained);
// Numbers the two-level coefficients, the level-1 residual and the level-2
// random-effect covariances.
void mlcodes(int& n);
// Ramsay-curve coefficient codes NPAR+1 .. NPAR+KNOTS.
void rccodes();
// Applies the constraints, renumbers the codes and sets NPAR; starts() is
// called again for the item codes after the renumbering.
void constrain(const int32_t* CLIST, const float* CVAL, const int32_t* INDX,
               std::string_view labels, const std::vector<int>& orig, const double* B0,
               const double* S0, const double* A0, int NI0);
// Start values of the item codes of every item row (defaults, then the
// classical values when STATISTICS is present).
void starts(int NI, int NI0, int C, int D, const int* orig, const double* B0, const double* S0,
            const double* A0);

// ------------------------------------------------------------ listing blocks

// First 8 characters of the label of variable v (blanks when it has none).
std::string label8(std::string_view labels, int v);
// The " I R T    M O D E L   INFORMATION" block (counts of the model); rsfix adds
// the note that the first rating-scale intercept is fixed.
void irtinfo(bool rsfix);
// The free-parameter tables of the information block (debug level 1).
void infotables(const int32_t* INDX, std::string_view labels);
// The lines of the constraints as read.
void conlines(const int32_t* CLIST, const int32_t* INDX, std::string_view labels);
// The final pattern matrix tables with the free-parameter count, the group mean
// and s.d. codes and the factor correlation codes.
void patmat(const int32_t* INDX, std::string_view labels, bool constrained);
// Code rows of every group under a title (the unsorted echo of debug level 1).
void unsorted(const int32_t* INDX, std::string_view labels);
// The table of the two-level model.
void mltable(std::string_view labels);

// Debug traces (debug level 1 and up unless stated).
void trace_inputs(const int32_t* INDX, const int32_t* CLIST);
void trace_covmark();
void trace_covmoved(const int32_t* INDX);
void trace_family(int ipara);
void trace_before_constraints();  // level 2 and up, several groups
void trace_endfamily(const int32_t* INDX);
void trace_classical(const double* B0, int NI0, const int* orig);
void trace_starts(double* W);

}  // namespace vt
