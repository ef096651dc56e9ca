// Closing a result file with its writes and its close checked, a failure
// reported on the writer the caller passes.
#pragma once
#include <cstring>
#include <string>

#include "core/line_writer.h"
#include "core/units.h"

namespace vt {

// Closes the file on unit (uclose_checked). A file not written whole is
// removed, the writer names it, and false comes back: the run goes on without
// that file.
inline bool close_result_file(int unit, const LineWriter& out) {
  const std::string name = uname(unit);
  const int err = uclose_checked(unit);
  if (err == 0) return true;
  emit(out, "(A)", " *** ERROR *** THE FILE " + name + " COULD NOT BE WRITTEN (" + std::strerror(err) +
                       "); IT IS REMOVED AND THE RUN GOES ON WITHOUT IT.");
  return false;
}

}  // namespace vt
