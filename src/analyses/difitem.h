// Item DIF table: per item the location of every group with its standard
// error, the locations adjusted for the groups' latent means and s.d.s, and the
// comparison of groups 1 and 2.
#pragma once
#include <cstdint>
#include <vector>

#include "model/likelihood.h"

namespace vt {

// One item of the table; vectors by group.
struct dif_row {
  std::vector<double> L, se, A;  // location, its standard error, location on group 1's metric
  std::vector<bool> ok, ok_se;   // location defined (slope not 0), standard error available
  std::vector<bool> ok_A;        // location on group 1's metric found
  std::vector<bool> anchor;      // held equal to group 1 in the model (group 1: false)
  double dif = 0.0, sib = 0.0;   // |A2 - A1| and |A2 - A1| / se(A2 - A1)
  bool ok_dif = false, ok_sib = false;
};

// How a later group's locations were put on group 1's metric.
struct dif_link {
  int g = 0;
  bool by_anchors = false;  // anchor items held equal in the model: A = 1, B = 0
  int used = 0;             // anchors, or items the linking constants were taken over
  double A = 1.0, B = 0.0;  // location on group 1's metric = A L + B
  bool ok = false;          // constants found (at least two items with distinct locations)
  bool purified = false;    // standing-out items were tested for (standard errors available)
  std::vector<int> left_out;  // items left out of the linking as standing out
};

struct dif_table {
  std::vector<dif_row> rows;   // by item
  std::vector<dif_link> links;  // groups 2, 3, ...
};

// z of a linked difference above which an item leaves the linking set
// (two-sided 5 per cent).
constexpr double DIF_PURIFY_Z = 1.959964;

// The table's numbers from the estimates x and cov, the covariance matrix of x
// (n x n, column-major; nullptr: no standard errors). The location of an item
// in a group is the mean of the trait values at which its category boundaries
// are crossed, as its response function gives it (family_location). Group g is put on group 1's metric in one of two ways:
// - items whose placing parameters (intercepts or thresholds, the rating-scale
//   location, nominal category slopes) group g shares with group 1 (anchors) tie the two
//   groups' metrics in the model itself, so its locations are used as they are;
// - without anchors the locations of group g fix nothing about its mean, and
//   they are linked by mean/sigma over the items, leaving out one at a time the
//   item whose linked difference stands out most (|z| > DIF_PURIFY_Z), while
//   at least three items remain (no standard errors: every item is used).
// DIF is the linked difference between groups 1 and 2; SIB divides it by its
// standard error by the delta method, the linking constants' dependence on the
// locations included.
dif_table dif_locations(const IrtModel& model, const double* x, const double* cov, int n);

// Gradient of -log L at x by the model's likelihood form (the caches filled
// first where the form reads them). Returns false for a refused form.
bool dif_gradient(const IrtModel& model, EvalContext& w, const double* x, double* g, const iymat& IY,
                  const dymat& DY, pcache& P, gcache& dP);

// Central difference (step h) of the gradient in parameter c (1-based) into
// col (n values), with the caller's evaluation scratch. x is restored.
bool dif_gradient_column(const IrtModel& model, EvalContext& w, pcache& P, gcache& dP, int n, double* x, int c,
                         double h, const iymat& IY, const dymat& DY, double* col);

// The Hessian of the item DIF table (n x n, column-major): the item-subset
// Hessian over every group's item parameters, with the rows and columns of
// the groups' latent means and s.d.s from differences of the gradient. A
// group's mean is left out (0 rows) when none of its intercepts or thresholds
// is shared with another group: the data do not fix it then, and the
// locations are compared with it held at its estimate. Returns false when the
// model is not covered (person covariates).
bool dif_hessian(const IrtModel& model, int n, const double* x, const iymat& IY, const dymat& DY, double* H);

// Inverts H (n x n, column-major) over the parameters with a non-zero diagonal
// into cov (the others get 0 rows and columns). Returns false when the inverse
// failed (the matrix routine's message is on the listing). Debug level 6: the
// matrix before and after the inversion on the listing.
bool dif_cov(const double* H, int n, double* cov);

// A packed symmetric matrix on the listing: the text, then row i of the lower
// triangle, per values a line in exponent fields of width w.
void dif_dump_packed(const char* text, const double* P, int n, int per, int w);

// The stage: Hessian, covariance and table on the listing.
void difitem(const IrtModel& model, const double* x, const iymat& IY, const dymat& DY, const int32_t* INDX,
             const char* labels);

}  // namespace vt
