// Starts along an item's own ray, for lower maxima that the steeper starts
// (other_paths.h) miss.
//
// The likelihood sees an item only at the grid's nodes, so the profile of
// -2 log L over a steep item's slope ripples as the item's rise passes the
// nodes: it holds a row of lower maxima, each a small step apart (an item's
// slope at several lower maxima well below the best; or two maxima close
// together, the profile rising only a little between them). Each passes
// every test at the stop.
// From twice and eight times as steep L-BFGS-B may end in yet another ripple,
// higher than the stop.
//
// The ray test: for an item whose doubling moves its probabilities at no more
// than RAY_LINES lines of the grid (and at more than one: a step is the
// steepening test's), -2 log L is evaluated along the ray that scales the
// item's slopes and intercepts (its location kept, as the steepening test
// scales them) at the factors of RAY_FACTORS. At a maximum that is the
// highest along that ray, the ray only rises; a point that lies more than
// ONWARD_GAIN below a point nearer the stop (or below the stop itself) lies
// beyond a ridge of the ray, in another basin. L-BFGS-B starts from the
// lowest such point of each item. The ray costs a dozen evaluations of the
// likelihood per item in the band; the runs are taken only where a ray dips.
//
// The flat step. An item whose doubling moves no probability at any grid
// point is a step whose probabilities sit on the floor or within it of 1 at
// every node: the floor holds them there, and the step's location between two
// nodes is flat. Such a stop is made by the floor, not by the data (an item
// far steeper than the grid resolves, its location between two nodes, may
// lie above a maximum where its probability at the upper node is well
// inside (0, 1)).
// L-BFGS-B starts from the estimates with the item flatter by the first
// factor 2^-k (k up to FLAT_STEP_HALVINGS) at which doubling it moves a
// probability again: the floor no longer holds it, and its gradient leads.
#pragma once
#include <vector>

#include "mml/objective.h"
#include "mml/options.h"
#include "mml/other_paths.h"
#include "model/step_grid.h"

namespace vt {

// The lines of the grid along a trait at which doubling an item may move its
// probabilities for its ray to be evaluated (a 2PL slope of about 2.4 or more
// on a grid of 15 nodes on [-4, 4]).
constexpr int RAY_LINES = 10;
// The factors of the ray, from just past the stop to eight times as steep.
constexpr double RAY_FACTORS[] = {1.05, 1.1, 1.2, 1.3, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 6.0, 8.0};
// How many halvings a flat step's start may take (a slope 64 times smaller).
constexpr int FLAT_STEP_HALVINGS = 6;

// The starts at x (-2 log L m2ll) of a one-level model without person
// covariates or Ramsay curve: the lowest dip of each item's ray, and the
// flatter item of each flat step, as paths for best_other_path (setup s: its
// listing quiet). The walk is walks' when given (step_walk.h).
std::vector<other_path> item_ray_starts(const mml_setup& s, mml_objective& obj, const double* x, double m2ll,
                                        step_walks* walks = nullptr);

}  // namespace vt
