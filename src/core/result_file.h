// Closing a result file with its writes and its close checked, a failure
// reported on the writer the caller passes.
#pragma once
#include <cerrno>
#include <cstring>
#include <string_view>
#include <string>

#include "core/deferred_page.h"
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

// Opens a result file for writing. One that cannot be opened (a folder that
// does not exist, no permission) is named with the cause on the writer and is
// not written; the run goes on, its other results kept, and ends with status 1
// (uopen noted the file). Returns whether the file is open.
inline bool open_result_file(int unit, const std::string& name, OpenStatus st, Access acc, const LineWriter& out) {
  errno = 0;
  if (uopen(unit, name, st, acc) == 0) return true;
  emit(out, "(A)", " *** ERROR *** THE FILE " + name + " CANNOT BE OPENED FOR WRITING (" +
                       std::strerror(errno != 0 ? errno : EIO) + "); IT IS NOT WRITTEN.");
  return false;
}

// Opens a result file that takes its name only at the end of a run that did
// its analysis (a page, see deferred_open): until then, and at any other end,
// an earlier file of the name stays as it was. One that cannot be opened is
// named as open_result_file names it. Returns whether the file is open.
inline bool open_result_file_at_end(int unit, const std::string& name, Access acc, const LineWriter& out) {
  const int err = deferred_open(unit, name, "", acc);
  if (err == 0) return true;
  emit(out, "(A)", " *** ERROR *** THE FILE " + name + " CANNOT BE OPENED FOR WRITING (" + std::strerror(err) +
                       "); IT IS NOT WRITTEN.");
  return false;
}

// Writes a whole text as a result file (replacing it, or at its end when
// append), opened as open_result_file opens one and checked as
// close_result_file checks it.
inline void write_result_file(int unit, const std::string& name, std::string_view text, bool append,
                              const LineWriter& out) {
  if (!open_result_file(unit, name, append ? OpenStatus::Append : OpenStatus::Unknown, Access::Stream, out)) return;
  uwrite_bytes(unit, text.data(), text.size());
  close_result_file(unit, out);
}

}  // namespace vt
