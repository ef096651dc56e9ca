// Whether the run may write its listing under the name given by OUT=: the
// check made before the listing is opened, so that nothing is written to a
// file the run must not replace, whatever the model file holds.
#pragma once
#include <string>

namespace vt {

struct ListingRefusal {
  std::string console;  // the console line of the refusal ("Fatal error: ...")
  std::string reason;   // what the standard-error line adds to "fatal error"
  bool refused() const { return !console.empty(); }
};

// The listing name `out` is refused when it is the model file, a file the model
// file names anywhere (a data file, a parameter form, an output it names: the
// values of its statements and its quoted texts, read line by line, so that a
// damaged statement does not hide them), or the name the program gives one of
// the run's own outputs (the XML result and draws files of MCMC, the
// simulation files, the stylesheet copy, the score files, the theta files).
ListingRefusal listing_refusal(const std::string& model, const std::string& out);

}  // namespace vt
