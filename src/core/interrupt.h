// The end of an interrupted run (SIGINT, SIGTERM, SIGHUP, SIGPIPE).
//
// The handler uses async-signal-safe calls only (lseek, write, unlink, _exit):
// it appends one line to the listing, removes the scratch files the run has
// open and the result files it is writing (each named in the listing), writes one line to standard error and ends the process with status
// 128 + the signal number. Everything it needs is kept here in fixed storage,
// written by the thread that opens and closes the files, before the handler can
// read it. The listing is written a line at a time (see unote_listing), so the
// file holds whole lines whenever the signal comes.
#pragma once
#include <signal.h>

#include <string_view>

namespace vt {

// The listing the handler appends its line to: its descriptor and name.
void interrupt_track_listing(int fd, std::string_view name);
// A scratch file the handler removes; untrack when it is gone.
void interrupt_track_scratch(std::string_view name);
void interrupt_untrack_scratch(std::string_view name);
// A result file being written: the handler removes it (a file cut by the
// signal would look whole) and names it in the listing and on standard error;
// untrack when it is closed.
void interrupt_track_result(std::string_view name);
void interrupt_untrack_result(std::string_view name);
// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE, and ignores
// SIGXFSZ (a write past a file size limit then fails as on a full disk).
void interrupt_install();
// Blocks those signals in the calling thread (the worker threads), so
// that the handler runs on the thread that owns the files.
void interrupt_block_here();

// The close of a run that has done its work: the signals that end a run are held on
// the calling thread from here to the end of the process, so that no signal
// cuts the close (the listing taking a user's file's name, the last result
// files made whole). A signal that comes meanwhile is never handled; the
// close asks for it with interrupt_pending and says it came.
void interrupt_hold_to_end();
// The name of a held signal that has come ("SIGINT", "SIGTERM", "SIGHUP" or
// "SIGPIPE"), nullptr
// while none has.
const char* interrupt_pending();

// Holds the signals that end a run back while it lives (a few steps that must be done
// whole, such as replacing the listing and telling the handler about it); a
// signal that came meanwhile is handled when it ends.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace vt
