// The run driver's stages after the second pass: the data stage, the replication
// loop with recoding, statistics, the parameter pattern, the response patterns,
// the estimation chosen by the method code and the steps after it.
//
// irt_stages reads as the run: the data, then per replication the data stages,
// the parameter pattern, the response patterns, the estimation the method code
// chooses and the steps after it, each a named stage function in
// irt_stages.cpp. The work-size needs of the stages are in control/stage_needs.h.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "bayes/mcmc_dispatch.h"
#include "control/stage_needs.h"  // stage_fits and the work-size needs

namespace vt {

// How the stages ended: the end step follows (end), the memory message was
// written (memory), or the driver returns at once (quit).
enum class stage_exit { end, memory, quit };

// Runs the stages; labels: the label area of CG. The needs are checked against
// LENIG of dynam.
stage_exit irt_stages(char* labels);

// The MODEL OPTIONS block; sets the optimizer default.
void pmodop();


// The data and counts a stage receives.
struct stage_data {
  std::vector<int32_t>& items;       // item column list (variable number of each item)
  std::vector<int32_t>& continuous;  // continuous column list
  std::vector<int32_t>& keys;        // key list
  std::vector<int32_t>& codes;       // category code list
  std::vector<int32_t>& IY;          // case matrix, column-major, `ld` rows
  std::vector<double>& cont;         // continuous matrix, `ld` rows
  int32_t ld;
  char* labels;                      // label area
  int32_t* CLIST;                    // first constraint table
};


}  // namespace vt
