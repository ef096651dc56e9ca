// The minimiser's callbacks and the writers of its text, apart from its
// entry points, so that its internal helpers can name them without the entry
// header.
#pragma once
#include <functional>

#include "core/line_writer.h"

namespace vt {

using UncFcn = std::function<void(int n, const double* x, double& f)>;
using UncGrad = std::function<void(int n, const double* x, double* g)>;
using UncHess = std::function<void(int nr, int n, const double* x, double* h)>;

// Where the minimiser's text goes; the package prints nothing itself. trace: the
// settings echo, messages and step traces (an empty trace silences them whatever
// the print level); summary: the iteration summaries; console: the notes of the
// gradient check; progress (may be empty): called at the end of every
// iteration with its number and the objective at the point the iteration
// leaves (the previous iterate when its step found no lower point).
struct UncOut {
  LineWriter trace;
  LineWriter summary;
  LineWriter console;
  std::function<void(int itncnt, double f)> progress = {};
  // (may be empty) asked after every iteration that did not end the run,
  // with its number, the point it leaves and f there: true ends the run
  // there (termination code 6).
  std::function<bool(int itncnt, const double* x, double f)> ends = {};
};

}  // namespace vt
