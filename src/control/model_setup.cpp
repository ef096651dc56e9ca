#include "control/model_setup.h"

namespace vt {

IrtModel model_from_records() { return IrtModel::from_records(); }

PatternSet read_pattern_set() {
  PatternSet s;
  readiy(s.IY, s.DY);
  return s;
}

}  // namespace vt
