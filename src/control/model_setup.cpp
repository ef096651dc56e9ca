#include "control/model_setup.h"

#include "core/io.h"
#include "core/records.h"
#include "model/quadwalk.h"

namespace vt {

IrtModel model_from_records() { return IrtModel::from_records(); }

PatternSet read_pattern_set() {
  PatternSet s;
  readiy(s.IY, s.DY);
  return s;
}

bool grid_refused() {
  // The ordinary grid has NFACTR dimensions, the two-level grid MLNB + 1.
  const int nq = irtspe.NQ;
  for (const int nd : {int(facinf.NFACTR), mlirtc.MLNB > 0 ? int(mlirtc.MLNB) + 1 : 0}) {
    if (grid_fits(nq, nd)) continue;
    lst("(A,I4,A,I3,A)", " *** ERROR *** A QUADRATURE GRID OF", nq, " NODES IN", nd,
        " DIMENSIONS HAS MORE POINTS THAN THE PROGRAM CAN COUNT; NOTHING IS ESTIMATED");
    return true;
  }
  return false;
}

}  // namespace vt
