#include "control/run_end.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/io.h"
#include "core/records.h"

namespace vt {

run_outcome current_outcome() { return static_cast<run_outcome>(error.ENDING); }

namespace {

bool g_failed_estimation = false;

void set_outcome(run_outcome o) { error.ENDING = static_cast<int32_t>(o); }

// Input errors after a memory shortfall leave it the outcome of the run.
void note_input_errors() {
  if (current_outcome() != run_outcome::memory) set_outcome(run_outcome::input_errors);
}

}  // namespace

const char* outcome_reason(run_outcome o) {
  switch (o) {
    case run_outcome::input_errors: return "input errors";
    case run_outcome::memory: return "memory shortfall";
    case run_outcome::fatal: return g_failed_estimation ? "the estimation failed (its estimates are not finite)" : "fatal error";
    case run_outcome::analysed: break;
  }
  return "";
}

void end_on_input_errors() {
  error.KILL = std::max(error.KILL, 1);
  note_input_errors();
  lst("(//'PROGRAM EXIT DUE TO ENCOUNTERING ERROR MESSAGE(S)')");
}

void stop_on_input_errors(std::string_view console_line) {
  error.KILL = std::max(error.KILL, 1);
  note_input_errors();
  throw InputErrorsStop{std::string(console_line)};
}

void end_on_failed_estimation() {
  if (current_outcome() != run_outcome::analysed) return;
  g_failed_estimation = true;
  set_outcome(run_outcome::fatal);
}

void end_on_failed_write() { set_outcome(run_outcome::fatal); }

void forget_failed_estimation() { g_failed_estimation = false; }

void end_on_memory_shortfall(int32_t code, long long need) {
  error.KILL = code;
  set_outcome(run_outcome::memory);
  if (need < 0) return;
  // More than the largest LEN= can give: no work size holds the run, and
  // the listing says so rather than asking for a size that cannot be given.
  if (need > INT32_MAX) {
    lst("(/' *** ERROR ***'," + int_edit(dynam.LENIG, 9) + ",' INTEGER WORDS OF MEMORY WERE ALLOCATED.')", dynam.LENIG);
    lst_text(" *** ERROR *** THE RUN NEEDS " + std::to_string(need) + " WORDS, MORE THAN THE LARGEST LEN= (" +
             std::to_string(INT32_MAX) + ") CAN GIVE: NO LEN= CAN HOLD THIS RUN; IT MUST BE MADE SMALLER.");
    lst("(' EXIT CODE = ',I4)", error.KILL);
    return;
  }
  // A need beyond nine digits takes the columns it needs and a blank.
  lst("(/' *** ERROR ***'," + int_edit(dynam.LENIG, 9) + ",' INTEGER WORDS OF MEMORY WERE ALLOCATED.'/" +
          int_edit(need, 9) +
          ",'WORDS ARE NEEDED'/' EXIT CODE = ',I4)",
      dynam.LENIG, need, error.KILL);
  // What to do about it: the work size is the user's to give, on the command
  // line; no work size at all is the usual first mistake.
  if (dynam.LENIG <= 0) lst_text(" LEN= IS MISSING, 0 OR NOT A NUMBER: THE RUN HAD NO WORK MEMORY.");
  lst_text(" RUN AGAIN WITH LEN=" + std::to_string(need) +
           " OR MORE ON THE COMMAND LINE (THE WORK MEMORY IN 4-BYTE WORDS; LEN=20000000 SUITS MOST RUNS).");
}

}  // namespace vt
