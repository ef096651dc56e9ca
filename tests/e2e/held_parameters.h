// Every free parameter the listing counts moves the likelihood: a check of
// the end point of each estimation of a model file, run in this test program
// through the typed model and the objective the estimation minimises.
//
// At the end point x each free parameter c alone is moved by h_c both ways
// and -2 log L evaluated again. h_c = 1e-3 max(1, |x_c|):
//   - a parameter the likelihood does not read leaves every number of the
//     evaluation as it was, and the blocks are summed in a fixed order, so
//     -2 log L comes back the same to the bit: "no change" means exactly
//     none, and no tolerance can let such a parameter pass;
//   - a parameter the likelihood holds changes -2 log L by at least the
//     second-order term h_c^2 H_cc (H_cc the curvature along it) even at a
//     flat maximum: with the step 1e-3 that is 1e-6 H_cc, thousands of
//     units of the last place of a -2 log L of 10^4 wherever the curvature
//     exceeds 1e-3 (a density coefficient whose profile rises by 0.001 one
//     unit either side still shows it), while the step stays well inside the
//     domain of every role (an asymptote 0.01 from its bound, a gap of
//     ordered thresholds of at least 0.01).
// A step the likelihood refuses (out of its domain) is not counted; a
// parameter both of whose steps it refuses is reported on its own.
//
// A parameter the small steps leave without change is moved far (by half its
// size, at least 0.5, both ways): where -2 log L changes then, the
// likelihood reads it and is only flat along it at the end point. That is
// where an item's response function has become a step on the grid (its
// probabilities on the floor or at 1 at every node but one row of the grid,
// model/step_grid.h): the estimation stops such an item where the data no
// longer hold its slope, and says so (where the step sits on a node, the
// likelihood reads the slope nowhere any more). The same holds of a density
// coefficient of a Ramsay curve that has run off where the density is nil:
// the run says the likelihood is flat along a density coefficient ("THE
// LIKELIHOOD IS FLAT OR STILL RISING ALONG DENSITY COEFFICIENT", naming the
// first it finds) and does not say CONVERGED. Any other flat parameter, and any
// other that no move changes, is a fault.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "model/irt_model.h"
#include "model/likelihood.h"

namespace vt_held {

constexpr double STEP = 1e-3;

// One end point as the check saw it.
struct end_check {
  int counted = 0;          // the free parameters the records count (the listing's NUMBER OF FREE PARAMETERS)
  int npar = 0;             // the free parameters of the model the likelihood reads
  double m2ll = 0.0;        // -2 log L at the end point
  std::vector<int> idle;    // parameters (1-based) whose steps leave -2 log L as it was, to the bit
  std::vector<int> stuck;   // parameters both of whose steps the likelihood refuses
  std::vector<int> flat;    // parameters the small steps leave as they are and far moves change
  std::vector<int> steps;   // idle or flat ones of an item that is a step on the grid (no fault)
  std::vector<int> density; // idle or flat density coefficients, by their own numbers (a fault unless the listing names them)
  bool refused_end = false; // the likelihood refuses the end point itself
};

// The check of x (npar values) on the objective of model m and the patterns.
end_check check_end(const vt::IrtModel& m, std::span<const double> x, const vt::iymat& IY, const vt::dymat& DY);

// What a run of a model file gave: its exit status, the check of each end
// point in the order of the estimations, the listing and the console.
struct run_check {
  int status = -1;
  std::vector<end_check> ends;
  std::string listing, console;
};

// Runs the model file `model` (a name in the folder dir, which holds its data)
// as the program runs it, in a child of this test program that observes every
// estimation's end and checks it there; the listing is held.lst in dir. The
// child is stopped after `seconds`.
run_check check_model_file(const std::string& dir, const std::string& model, int seconds = 240);

// A line naming what failed at an end point (empty: nothing failed): the
// count differs from the model's, some parameter is idle, flat or stuck, or
// a density coefficient is flat where the listing does not say so.
std::string faults(const end_check& e, const std::string& listing);

// -2 log L as the listing prints it (NaN when absent).
double listed_m2ll(const std::string& listing);

}  // namespace vt_held
