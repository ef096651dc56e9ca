// The further starts of a Ramsay-curve model at the end of its estimation:
// L-BFGS-B from the normal fit with several starts of the density, the
// optimisers' paths from the common start, a second round, the starts toward
// the density's few-node limits and the rays of the collapsed ends.
#pragma once
#include <vector>

#include "mml/estimation.h"
#include "mml/other_paths.h"

namespace vt {

// How much lower an end must be to replace another: a start's end the best
// of the starts so far, and the best of the starts the optimiser's own end.
constexpr double RC_KEEP_GAIN = 1.0e-6;

// The best end of the starts: x on the printed scale, -2 log L, the
// iterations of the run that reached it and what it was (the listing's
// note); found is false when no start ran.
struct rc_start_end {
  bool found = false;
  std::vector<double> x = {};
  double fit[2] = {0.0, 0.0};
  int iterations = 0;
  const char* who = nullptr;
};

// Whether the starts apply: a one-dimensional, one-group Ramsay curve with
// knots and free parameters, its estimates x all finite.
bool rc_starts_apply(const IrtModel& m, const double* x);

// The best end of the starts of e's model (none where they do not apply or
// the normal fit is refused); the point itself is not changed. A path that
// runs takes its end from runs where a path of its key ran before (and
// leaves its own there).
rc_start_end rc_best_of_starts(estimation& e, path_runs& runs);

}  // namespace vt
