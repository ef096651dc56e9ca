// Numbered file units: files opened by name on a unit number, formatted lines,
// unformatted sequential records, byte streams, and the console (unit 6 for
// output, unit 5 for input).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

enum class OpenStatus {
  Old,      // must exist; opened for reading only
  New,      // created; an existing file is replaced
  Unknown,  // opened whether or not it exists; replaced from its first line on
  Append,   // opened whether or not it exists; writing continues at its end
  Scratch   // a nameless temporary file, deleted when closed or at a stop
};
enum class Access { Formatted, Unformatted, Stream };

constexpr int CONSOLE_OUT = 6;
constexpr int CONSOLE_IN = 5;
// The unit of the output listing unless a caller gives another.
constexpr int LISTING_UNIT = 3;

// The unit the output listing is written on (LISTING_UNIT until
// set_listing_unit): every writer of the listing, and the close of the run,
// which closes it last, ask this.
int listing_unit();
void set_listing_unit(int unit);

// Opens a file on a unit (closing what the unit had open). An Old file that is
// not found by its name is also found by a name that differs only in the case of
// its last part (names outside quotes in the model file arrive upper-cased).
// Returns 0 on success, a positive status when the file cannot be opened.
int uopen(int unit, std::string_view name, OpenStatus st, Access acc = Access::Formatted);
bool uopened(int unit);
// Opens a held file on the unit: what is written collects in memory, and the
// named file is neither created nor replaced until ucommit (closing the unit
// with keep = true commits it too). uname gives the name it will have.
int uopen_held(int unit, std::string_view name);
bool uheld(int unit);
// Writes what a held unit collected to its file and goes on writing there. An
// existing regular file is replaced in one step: the lines go to a new file
// beside it, which is renamed over it once they are all written, so that the
// earlier file stays whole until then (also when the run is interrupted).
// Returns 0, or the errno when the file cannot be written (the unit is then
// closed and the earlier file is left as it was).
int ucommit(int unit);
// Opens the run's listing on the unit, locked (flock) against every other run
// of the program for as long as the process lives. A name that is no file yet
// is created, told to the interruption handler (unote_listing) and written at
// once; an existing file is held (uopen_held) and
// replaced only by ucommit. Returns 0, EBUSY when another run holds the name,
// EISDIR for a folder, or the errno of another failure.
int uopen_listing(int unit, std::string_view name);
// Closes the unit without writing anything (a held unit's lines are dropped).
void udiscard(int unit);
// Every named file opened for reading (OpenStatus::Old) since the start or the last
// uforget_read_files, by the name it was opened under.
std::vector<std::string> uread_files();
void uforget_read_files();
// A function uclose_all (and so every fatal stop) calls first, once, to settle held files.
void uset_close_hook(void (*hook)());
// Marks the named file open on the unit as temporary: it is deleted when the unit
// is closed, whatever the keep switch says, at a fatal stop and when the run is
// interrupted. temporary = false makes it an ordinary file again.
void umark_temporary(int unit, bool temporary = true);
// A file written over many steps of the run (one part per replication) is
// incomplete from its first part (partial true) until its last (false): a
// fatal stop or an interruption meanwhile removes it and names it.
void upartial(const std::string& name, bool partial);
// The unit holds the run's listing: it is written a line at a time, so that an
// interrupted run leaves whole lines, to which the interruption handler adds
// its own (core/interrupt.h).
void unote_listing(int unit);
// Closes the unit; keep = false deletes the file. A file opened for writing and
// kept is checked: a write, flush or close that failed is noted (ufailed_output)
// and the file is removed, unless it is the listing (unote_listing), which
// keeps what it could take.
void uclose(int unit, bool keep = true);
// Closes a unit a result file was written on and checks the whole of it: a
// write, the flush of what is buffered or the close that failed. Returns 0 when
// the file is complete, else the errno of the first failure; a failed file is
// removed (only a regular file: a device stays). The unit is closed either way.
int uclose_checked(int unit);
// The errno of the first write to the unit that failed, 0 while none did.
int uwrite_error(int unit);
// The first file of the run that could not be written whole (a write, a flush
// or the close of a file opened for writing that failed, a scratch file
// included): its errno, and its name in *name; 0 while every write went well.
int ufailed_output(std::string* name = nullptr);
// The line naming that failure: "cannot write <file> (<cause>)", for a scratch
// file "cannot write the scratch file <file> in TMPDIR <folder> (<cause>)".
std::string ufailure_text();
// Why the last scratch file (OpenStatus::Scratch) could not be made: "cannot
// make a scratch file in TMPDIR <folder> (<cause>)".
std::string uscratch_open_failure();
// Flushes every file open for writing and notes a failure (see ufailed_output).
void uflush_written();
// Notes the named file as one the run could not write (err its errno), as a
// failed write of a unit is noted.
void unote_failure(const std::string& name, int err);
// Whether the named file is one that could not be written whole.
bool ufailed_file(std::string_view name);
// Forgets that failure (for a new run in the same process, as in the tests).
void uforget_failure();
// Test seam: a file opened later under exactly this name takes writes up to
// after_bytes bytes and fails from there on, as on a full disk. An empty name
// clears it.
void ufail_writes(std::string_view name, long long after_bytes);
// Test seam: a function called right after a file opened New or Unknown, or a
// new listing (uopen_listing), is created (cut to nothing), before the call
// returns; nullptr clears it.
void uon_create(void (*hook)());
// Rewinding or positioning a scratch file to read it back first writes out what
// is buffered: a scratch file that could not be written whole (its folder has
// no room) is a fatal stop that says so (vt_stop_because).
void urewind(int unit);
void uflush(int unit);
// A failure to write the file open on the unit is noted and named under
// `name` (ufailed_output, the listing's lines): for a scratch file written
// for a result file that takes its name only later. The test seam of
// ufail_writes applies to that name too.
void ushow_as(int unit, std::string_view name);
// The name of the file open on the unit, as opened (empty when none).
std::string uname(int unit);
// The folder of that file, up to and including its last '/', empty when none.
std::string ufolder(int unit);

// Formatted sequential I/O: one line per record (no newline in the text).
void uwrite(int unit, std::string_view line);
// Reads the next line. Returns 0, -1 at the end of the file, or a positive error.
// A carriage return before the line feed is not part of the record.
int uread(int unit, std::string& line);
// The same in bounded memory and time: only the first `keep` characters of the
// line are kept, the rest is read past; at most `limit` characters are read.
// `length` is the number read (the line's length when it ended), `ended`
// false when the line did not end within `limit` characters (an input without
// line ends: a device, a damaged file).
int uread(int unit, std::string& line, std::size_t keep, std::size_t limit, std::size_t& length,
          bool& ended);

// Unformatted sequential records. A read copies min(bytes, record length) and
// skips the rest of the record; it returns the record length, -1 at the end of
// the file, -2 on a damaged record.
void uwrite_rec(int unit, const void* data, std::size_t bytes);
long long uread_rec(int unit, void* data, std::size_t bytes);
inline void uwrite_rec(int unit, std::span<const int32_t> v) {
  uwrite_rec(unit, v.data(), v.size_bytes());
}
inline void uwrite_rec(int unit, std::span<const double> v) {
  uwrite_rec(unit, v.data(), v.size_bytes());
}
inline long long uread_rec(int unit, std::span<int32_t> v) {
  return uread_rec(unit, v.data(), v.size_bytes());
}
inline long long uread_rec(int unit, std::span<double> v) {
  return uread_rec(unit, v.data(), v.size_bytes());
}

// Byte streams (Access::Stream): read or write at the current position, seek.
std::size_t uread_bytes(int unit, void* data, std::size_t bytes);
// A read of the unit failed (not the end of the file): what uread reports as 5.
bool uread_failed(int unit);
void uwrite_bytes(int unit, const void* data, std::size_t bytes);
// uwrite_bytes and then uflush, done by a thread of its own while the caller
// goes on (with one worker thread, done here); keep holds the bytes until the
// write is done. Any later call that names the unit, and uclose_all, first
// waits for the write, so the unit reads, rewinds, closes and reports its
// write errors as after uwrite_bytes and uflush. One such write runs at a time.
void uwrite_behind(int unit, std::shared_ptr<const void> keep, const void* data, std::size_t bytes);
bool useek(int unit, long long pos);
long long usize(int unit);

// Console. Output goes to std::cout and input comes from std::cin unless a test
// redirects them.
void console_redirect(std::ostream* out, std::istream* in);
void con_write(std::string_view line);
// Keeps the console lines the calling thread writes (con_write, draw) in lines
// while it lives, instead of writing them, so that work run side by side on
// several threads can show its lines afterwards in a fixed order. Holds of
// one thread nest: the innermost keeps the lines.
class console_hold {
 public:
  explicit console_hold(std::vector<std::string>& lines);
  ~console_hold();
  console_hold(const console_hold&) = delete;
  console_hold& operator=(const console_hold&) = delete;

 private:
  std::vector<std::string>* outer_;
};
// Reads one console line; at the end of the input it yields an empty line and false.
bool con_read(std::string& line);

// Writes one console record in free format: one blank, then the text.
void draw(std::string_view text);
void draw(int row, int col, std::string_view text, int attr);

// Flushes every unit, closes the named files (kept) and deletes the scratch files.
void uclose_all();
// How a stopped run ends; the value is the process's exit status.
enum class RunEnd : int {
  fatal = 1,  // a fatal stop
};

// A stage's fatal stop on its way to the run driver: the console lines and the
// status. No stage ends the process: the driver catches this, writes the lines,
// closes every unit and ends the run with the status (end_stopped_run).
struct StageStop {
  RunEnd status = RunEnd::fatal;
  std::vector<std::string> lines;
  std::string reason;  // what the standard-error line adds to "fatal error" (may be empty)
};

// A fatal stop: throws StageStop with the message lines (an empty message adds
// no line). Whatever the stage had written stays on its units; the driver's
// end_stopped_run writes the lines to the console, closes every unit and writes
// "veltrum: fatal error, see <listing>" to standard error (exit status 1).
[[noreturn]] void vt_stop(std::string_view message = {});
[[noreturn]] void vt_stop_lines(std::initializer_list<std::string_view> lines);
// A fatal stop whose standard-error line gives its reason:
// "veltrum: fatal error: <reason>[, see <listing>]".
[[noreturn]] void vt_stop_because(std::string_view reason, std::string_view message);
// The line a run that does not end with status 0 writes to standard error:
// "veltrum: <reason>, see <listing>" (without the listing part when none is open).
std::string end_line(std::string_view reason, std::string_view listing);

// The driver's end of a stopped run: writes the stop's lines to the console,
// flushes and closes every unit (scratch files are deleted) and returns the
// exit status. Its standard-error line names the first file of the run that
// could not be written whole, else the stop's own reason; it names the listing
// to see unless the listing is that file.
int end_stopped_run(const StageStop& stop);

}  // namespace vt
