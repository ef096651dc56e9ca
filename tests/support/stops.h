// Death tests of fatal stops: runs a piece of the program as the run driver
// does, so that a stage's stop ends the child process with the stop's console
// lines and exit status, as a user of the program sees it.
#pragma once
#include <cstdlib>

#include "core/units.h"

namespace vt_test {

template <class F>
void as_run(F&& f) {
  try {
    f();
  } catch (const vt::StageStop& stop) {
    std::exit(vt::end_stopped_run(stop));
  }
}

}  // namespace vt_test
