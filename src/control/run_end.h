// How a run ends: the outcome that gives the exit status of the process and
// the reason on the one line on standard error of every run that does not end
// with status 0. The close of the run itself is control/run_close.h.
//
// Every end on input errors goes through end_on_input_errors (or, for a parser
// that cannot read on, stop_on_input_errors), every end on a memory shortfall
// through end_on_memory_shortfall. A stage below the driver that finds such a
// condition reports it to the driver by its return value; the driver calls
// these. A fatal stop (vt_stop, exit status 1) reaches the driver as a
// StageStop (core/units.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

// The exit status of each way a run can end. An interrupted run ends with
// 128 + the signal number (core/interrupt.h).
enum class run_outcome : int {
  analysed = 0,      // the run did its analysis (also when an estimation did not converge)
  fatal = 1,         // a fatal stop
  input_errors = 2,  // the run ended on input errors
  memory = 3,        // the run ended on a memory shortfall
};

// The outcome of the run so far.
run_outcome current_outcome();

// The run ends on input errors: KILL is made positive, the listing gets two
// empty lines and "PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)", and the
// process will end with status 2. The caller then returns to the driver's end.
void end_on_input_errors();

// A parser that cannot read on after an input error it has written: the run
// ends on input errors at once. The parser's stop reaches the run driver as an
// InputErrorsStop; the driver writes its console line (when not empty) and
// closes the run as every run closes (close_run), with status 2.
struct InputErrorsStop {
  std::string console_line;
};
[[noreturn]] void stop_on_input_errors(std::string_view console_line = {});

// The words the standard-error line gives for a run that ended with o
// (empty for a run that did its analysis).
const char* outcome_reason(run_outcome o);

// A file of the run could not be written whole: the run ends as a fatal stop.
void end_on_failed_write();
// Forgets an estimation that failed (the close of a run, before the next run
// in the same process).
void forget_failed_estimation();

// The run ends on a memory shortfall of the stage with the memory exit code:
// KILL := code; when need >= 0 the listing gets the memory message (the words
// allocated, the words needed, the exit code), need < 0 when the stage has
// written a message of its own; the process will end with status 3.
void end_on_memory_shortfall(int32_t code, long long need);

// An estimation that ended without finite estimates: the run prints what it
// has, and then ends as a fatal stop (status 1) whose line on standard error
// says the estimation failed.
void end_on_failed_estimation();

}  // namespace vt
