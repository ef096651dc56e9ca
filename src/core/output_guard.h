// The one rule for every file the program writes: never over an input of the
// run (the model file, a data file, a parameter form, the stylesheet template,
// any file the run has read) or the output listing, and never over another
// output of the same run.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// False, after a warning on the listing naming both files, when `path` is the
// output listing, an input of the run, or an output another writer of this run
// has claimed. `writer` names the kind of output (a writer may rewrite its own
// file, e.g. once per replication); on true the path is claimed for it.
bool output_allowed(const std::string& path, std::string_view writer);

// The files the run is to write, named by the driver from the run's inputs
// before any of them is written. The listing may be none of them: a listing
// that is one (by any spelling or link) is a fatal stop, the file untouched
// when it existed before the run. The names stay known to the guard until
// reset_run_files.
void plan_outputs(const std::vector<std::string>& names);
// The names plan_outputs was given.
const std::vector<std::string>& planned_outputs();

// A run of several replications writes its outputs anew in each. From
// begin_replicated_outputs until end_replicated_outputs every output claimed
// here is incomplete (upartial): an interruption or a fatal stop meanwhile
// removes it and names it, as it does the replication files, instead of
// leaving a file of an earlier replication (or one cut short) behind.
// end_replicated_outputs, after the last replication, makes them whole.
void begin_replicated_outputs();
void end_replicated_outputs();

// The first line of every listing of this program.
inline constexpr const char* LISTING_HEADING = " VELTRUM  --  AN ITEM RESPONSE THEORY PROGRAM";

// The listing is held in memory while its name is that of an existing file
// (uopen_held). When the name is an input of the run the program stops
// (status 1) with the file untouched. An empty file or a listing of this
// program is replaced once the run's inputs are known (release_listing, called
// by the driver after the model file is read); any other file is replaced only
// at the end of a run that did its analysis (settle_listing): a run that ends
// on input errors, a memory shortfall or a fatal stop keeps it and writes no
// listing (a fatal stop, status 1, whose line says so).
void hold_listing(int unit);
void release_listing();
// The end of the run: `ending` is its exit status (0 the run did its analysis,
// 1 a fatal stop, 2 input errors, 3 a memory shortfall). Called by the run's
// close and, with 1, at every fatal stop.
void settle_listing(int ending);

// Forgets the outputs claimed so far and the files read (for a new run in the
// same process, as in the tests).
void reset_run_files();

}  // namespace vt
