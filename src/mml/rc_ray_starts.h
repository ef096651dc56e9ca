// Starts along the ray of a Ramsay-curve density's coefficients.
//
// Where the coefficients of the density are large, it has nearly collapsed
// onto a few nodes of the grid, and the likelihood hardly responds to them
// any more: its shape lies in the direction of the coefficient vector, its
// concentration in the vector's length. A run of L-BFGS-B that carried the
// coefficients past a flat maximum along that length stops on the plateau
// beyond it, where no gradient leads back; one that crawled along a flat
// ridge towards it stops short. Which of the starts' runs end so varies with
// the last digits of the point they start from, so that optimisers which
// reach the same ends by different paths kept different maxima. From the
// ends of every start with large coefficients (the RC_RAY_ENDS lowest, one
// per value of -2 log L), L-BFGS-B runs with the coefficient vector scaled by
// each of RC_RAY_SCALES (shorter: back where the shape still responds;
// longer: past a crawl), the items as they are.
#pragma once
#include <vector>

#include "mml/options.h"
#include "mml/rc_second_round.h"

namespace vt {

// How large (in absolute value) a density coefficient of an end must be for
// the density to count as collapsed.
constexpr double RC_RAY_LARGE = 20.0;
// How many such ends the rays start from at most, and how far apart in -2
// log L two ends must be to count as different.
constexpr int RC_RAY_ENDS = 3;
constexpr double RC_RAY_SAME = 1.0e-3;
// The factors the coefficient vector of such an end is scaled by.
constexpr double RC_RAY_SCALES[] = {0.25, 2.0};

// The ends of a Ramsay-curve model's starts whose density has collapsed: the
// RC_RAY_ENDS lowest in -2 log L, one per value.
class rc_collapsed_ends {
 public:
  explicit rc_collapsed_ends(const IrtModel& m) : m_(m) {}
  // An end x (NPAR values on the scale of the density as estimated) with -2
  // log L m2ll; recorded when its coefficients are large.
  void note(const std::vector<double>& x, double m2ll);
  // The same for an end on the printed scale (the standardised density's).
  void note_printed(const double* x, double m2ll);
  struct end {
    std::vector<double> x;
    double m2ll;
  };
  // Lowest -2 log L first.
  const std::vector<end>& ends() const { return ends_; }

 private:
  const IrtModel& m_;
  std::vector<end> ends_;
};

// L-BFGS-B from each collapsed end with its coefficients scaled by each of
// RC_RAY_SCALES; every run's end goes to keep (x on the scale of the density
// as estimated).
void rc_ray_starts(const mml_setup& s, const rc_collapsed_ends& collapsed, const iymat& IY, const dymat& DY,
                   const rc_keep_end& keep);

}  // namespace vt
