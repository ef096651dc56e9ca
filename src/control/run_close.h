// The close of a run: its closing lines on the listing, the end of the
// listing and of every file, and its exit status (control/run_end.h).
#pragma once

namespace vt {

// Marks the start of the run: the date of the closing lines and the processor
// time the run's own time is counted from.
void start_run_clock();
void start_run_cpu_clock();

// The close of every run that has its listing: the date and processor-time
// lines, the end of the listing (htmwri), the console line "... veltrum is
// done ...", the side file removed unless kept, every file closed (scratch
// files removed), and for a run that did not do its analysis the line
// "veltrum: <reason>, see <listing>" on standard error. A file of the run that
// could not be written whole (a full disk) makes the end a fatal stop (status
// 1) whose line names that file and the cause. Returns the exit status.
int close_run();

}  // namespace vt
