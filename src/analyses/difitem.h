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
  std::vector<double> L, se, A;  // location, its standard error, adjusted location
  std::vector<bool> ok, ok_se;   // location defined (slope not 0), standard error available
  double dif = 0.0, sib = 0.0;   // |A2 - A1| and |A2 - A1| / se(A2 - A1)
  bool ok_dif = false, ok_sib = false;
};

// The table's numbers from the estimates x and cov, the covariance matrix of x
// (n x n, column-major; nullptr: no standard errors). The location of an item
// in a group is the mean of its free intercepts or thresholds divided by its
// slope; its variance, and that of the difference of the adjusted locations of
// groups 1 and 2 (group 2's mean and s.d. held at their estimates), follow by
// the delta method.
std::vector<dif_row> dif_locations(const double* x, const double* cov, int n);

// Inverts H (n x n, column-major) over the parameters with a non-zero diagonal
// into cov (the others get 0 rows and columns). Returns false when the inverse
// failed (the matrix routine's message is on the listing). Debug level 6: the
// matrix before and after the inversion on the listing.
bool dif_cov(const double* H, int n, double* cov);

// A packed symmetric matrix on the listing: the text, then row i of the lower
// triangle, per values a line in exponent fields of width w.
void dif_dump_packed(const char* text, const double* P, int n, int per, int w);

// The stage: Hessian, covariance and table on the listing.
void difitem(const double* x, const iymat& IY, const int32_t* INDX, const char* labels);

}  // namespace vt
