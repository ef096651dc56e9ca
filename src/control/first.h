// Program start: the start-up dialogue and the close of the run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/fstr.h"

namespace vt {

// Kept by the start-up dialogue for the whole run.
struct innam_state {
  fstr<256> OUTFIL;  // output listing name
  fstr<12> CLEN;     // work-size text
  fstr<256> OUTBUF;  // one console echo line
};
inline innam_state innamst;

// The process entry: runs the whole program, returns the exit status (0 the
// analysis was done, 2 input errors, 3 a memory shortfall; control/run_end.h).
int first(int argc, char** argv);
// The start-up dialogue: file names and work size, opens the model file and the listing.
void innam(int32_t& LENIG);
// Reads the command line (the arguments without the program name).
void getcmd(int32_t& status, fstr<256>& OUTFIL, fstr<12>& CLEN);
// The arguments the command-line reader sees.
void set_command_line(std::vector<std::string> args);
// Runs the analysis; when the computer cannot give the memory a stage asks for
// (std::bad_alloc or std::length_error), writes the memory message with the
// exit code of the running stage (memory_stage) and returns false, so that the
// run ends with its closing lines and exit status 3 like any memory shortfall.
bool run_within_memory(const std::function<void()>& run);

}  // namespace vt
