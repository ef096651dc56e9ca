// The draw of a response from an item's category probabilities (by inversion
// of the cumulative probabilities).
#include "model/item_family.h"

namespace vt {

int family_draw(ItemKind t, const double* p, int K, double u) {
  if (!has_irf(t)) return 0;
  if (binary_response(t)) return u >= p[0] ? 1 : 0;
  int k = 1;
  double rest = u - p[0];
  while (rest > 0.0 && k < K) {
    ++k;
    rest -= p[k - 1];
  }
  return k;
}

}  // namespace vt
