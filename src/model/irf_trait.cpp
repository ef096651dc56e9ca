// The item response functions at one trait value of a unidimensional model, with
// their derivatives by the trait: the two-level likelihood's tables. Kept apart
// from model/irf.cpp so that the probability routines of the other forms are
// compiled as they were.
#include <algorithm>

#include "model/irf.h"
#include "model/item_family.h"
#include "model/irt_model.h"

namespace vt {
namespace {

struct TraitValue {
  double th;
  double operator()(int) const { return th; }
};

}  // namespace

int pthetaraw(const IrtModel& m, int j, const double* x, double theta, double* P, double* dP, double* d2P) {
  const int i = m.item_of(j), K = m.item_ncat(i), D = std::min(m.D, MAXDIM);
  const ItemKind type = m.item_type(i);
  if (!has_irf(type)) {
    // No response function: the floor, flat.
    for (int r = 0; r < K; ++r) P[r] = PFLOOR, dP[r] = d2P[r] = 0.0;
    return K;
  }
  const RowValues v{m, j, x};
  family_probs(type, v, K, D, TraitValue{theta}, ItemShift{}, P);
  // The trait at theta on every dimension, moving together: the linear score t
  // moves by alpha per unit of theta, d P / d theta = alpha d P / d t.
  double th[MAXDIM], ones[MAXDIM];
  for (int d = 0; d < D; ++d) th[d] = theta, ones[d] = 1.0;
  const double alpha = family_linear(type, v, D, ones);
  for (int r = 0; r < K; ++r) {
    double g = 0.0, h = 0.0;
    family_dtheta(type, v, K, D, r, th, g, h);
    dP[r] = alpha * g;
    d2P[r] = alpha * alpha * h;
  }
  return K;
}

int pthetaall(const IrtModel& m, int j, const double* x, double theta, double* P, double* d1, double* d2) {
  double dP[FAMILY_MAXK], d2P[FAMILY_MAXK];
  const int K = pthetaraw(m, j, x, theta, P, dP, d2P);
  for (int r = 0; r < K; ++r) {
    if (P[r] < PFLOOR) {
      P[r] = PFLOOR;
      d1[r] = 0.0;
      if (d2) d2[r] = 0.0;
      continue;
    }
    const double s = dP[r] / P[r];
    d1[r] = s;
    if (d2) d2[r] = d2P[r] / P[r] - s * s;
  }
  return K;
}

}  // namespace vt
