// Closing a result file with its writes and its close checked, a failure
// reported on the writer the caller passes.
#pragma once
#include <cerrno>
#include <cstring>
#include <string_view>
#include <string>

#include "core/line_writer.h"
#include "core/units.h"

namespace vt {

// Closes the file on unit (uclose_checked). A file not written whole (a full
// disk) is removed, the writer names it, and the run ends with a fatal stop
// whose standard-error line names the file and the cause. Returns true.
inline bool close_result_file(int unit, const LineWriter& out) {
  const std::string name = uname(unit);
  const int err = uclose_checked(unit);
  if (err == 0) return true;
  const std::string why = "cannot write " + name + " (" + std::strerror(err) + ")";
  emit(out, "(A)", " *** ERROR *** THE FILE " + name + " COULD NOT BE WRITTEN (" + std::strerror(err) +
                       "); IT IS REMOVED AND THE RUN STOPS.");
  vt_stop_because(why, "Fatal error: " + why);
}

// Writes a whole text as a result file (replacing it, or at its end when
// append), checked as close_result_file checks it.
inline void write_result_file(int unit, const std::string& name, std::string_view text, bool append,
                              const LineWriter& out) {
  if (uopen(unit, name, append ? OpenStatus::Append : OpenStatus::Unknown, Access::Stream) != 0) {
    const std::string why = "cannot write " + name + " (" + std::strerror(errno != 0 ? errno : EIO) + ")";
    emit(out, "(A)", " *** ERROR *** THE FILE " + name + " CANNOT BE OPENED FOR WRITING; THE RUN STOPS.");
    vt_stop_because(why, "Fatal error: " + why);
  }
  uwrite_bytes(unit, text.data(), text.size());
  close_result_file(unit, out);
}

}  // namespace vt
