// The files a run writes beside its listing, its model file or in the current
// folder under names the program gives them, read from the run's inputs once
// the model file has been read: the names the writers use, from the same
// functions, so that the output guard knows them before any is written.
#pragma once
#include <string>
#include <vector>

namespace vt {

// The density curve files of a Ramsay-curve run, the item plot files, the
// equated forms, the page head of HTML listing mode and the simulation files,
// each only when the run asks for it.
std::vector<std::string> run_output_names();

// Gives those names to the output guard (plan_outputs): a listing named as one
// of them stops the run (status 1) before any output is written.
void plan_run_outputs();

}  // namespace vt
