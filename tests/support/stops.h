// Death tests of the stops: runs a piece of the program as the run driver
// does, so that a stage's fatal stop, or a parser's stop on input errors, ends
// the child process with the stop's console lines and exit status, as a user
// of the program sees it.
#pragma once
#include <cstdlib>

#include "control/run_close.h"
#include "control/run_end.h"
#include "core/units.h"

namespace vt_test {

template <class F>
void as_run(F&& f) {
  try {
    f();
  } catch (const vt::StageStop& stop) {
    std::exit(vt::end_stopped_run(stop));
  } catch (const vt::InputErrorsStop& stop) {
    if (!stop.console_line.empty()) vt::con_write(stop.console_line);
    std::exit(vt::close_run());
  }
}

}  // namespace vt_test
