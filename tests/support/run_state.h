// The program's state put back to the start of a run, for a test that runs
// several pieces of the program one after the other in one process.
#pragma once
#include "core/output_guard.h"
#include "core/records.h"
#include "core/units.h"

namespace vt_test {

// Every record to its initial values, the files the output guard knows
// forgotten, the listing on its own unit again.
inline void reset_run() {
  vt::reset_records();
  vt::reset_run_files();
  vt::set_listing_unit(vt::LISTING_UNIT);
}

}  // namespace vt_test
