// Starts of a Ramsay-curve model close to the limits in which its density
// sits on a few nodes.
//
// The log of a Ramsay curve at inner node k is S_k . c up to a constant, where
// c holds the density coefficients and S_k the integrals of the spline's basis
// functions from the grid's lower end to the node (the two end nodes carry no
// weight). Along c + t d, as t grows, the density piles onto the nodes at
// which S_k . d is largest: a face of the convex hull of the points S_k. The
// branches on which a coefficient grows without end approach such limits, and
// the mixing density that fits a set of responses best tends to sit on a few
// points, so the likelihood often rises towards a face, or has its highest
// maximum close to one (a density that falls off a cliff beside it), in a
// basin that no start near a smooth density enters.
//
// The facets of the hull (its faces of the largest dimension: each holds the
// limits of its own faces) are found by brute force over the sets of as many
// nodes as coefficients. From the best end so far, L-BFGS-B starts once per
// facet with the items as they are and the coefficients moved along the
// facet's outward normal until the node off the facet that is nearest to it
// keeps exp(-RC_LIMIT_DEPTH) of its weight relative to the facet's: close
// enough to the limit that the path turns towards it, far enough that the
// path can still leave it. Each end goes to the caller's keep.
#pragma once
#include <vector>

#include "mml/options.h"
#include "mml/rc_second_round.h"

namespace vt {

// How much weight the nearest node off a facet keeps at a limit start: a
// factor exp(-RC_LIMIT_DEPTH).
constexpr double RC_LIMIT_DEPTH = 2.0;
// The iterations a limit start has to get below the best end: its path
// first adapts the items to a density piled onto a few nodes, which took
// between 60 and 120 iterations on the paths that led higher on the models
// found; one still above the best end then is left (its path costs no more).
constexpr int RC_LIMIT_SCREEN = 150;
// A limit start whose run is still moving when its screen ends goes on when
// it is within RC_LIMIT_MARGIN of the lowest -2 log L so far: the paths that
// lead to the highest maxima beside a face cross a long flat stretch first
// (300 to 600 iterations on the models found) and at the screen lie between
// level with the best end and 1.7 above it, depending on the last digits of
// the end they left.
constexpr double RC_LIMIT_MARGIN = 2.0;
// A screened start whose -2 log L at iteration `at` of its screen still lies
// more than `above` over the lowest so far ends there: no such start got
// within RC_LIMIT_MARGIN of the lowest by the end of its screen on the models
// found. The paths that did lay at most 544 above it at iteration 30 and 462
// at iterations 60 and 100 (a limit start, crossing a long flat stretch), and
// a facet start that got below it at most 36 above at iteration 30 and 9.4 at
// iteration 60; on the bench model most starts lie thousands above.
struct rc_cut {
  int at;
  double above;
};
constexpr rc_cut RC_LIMIT_CUTS[] = {{30, 1000.0}, {60, 700.0}, {100, 700.0}};
constexpr rc_cut RC_FACET_CUTS[] = {{30, 300.0}, {60, 100.0}};

// The most facets whose starts are taken (18 with three coefficients on 15
// nodes; the count grows fast with the coefficients); a model with more
// takes none.
constexpr int RC_LIMIT_MAX_FACETS = 24;
// The most node sets searched for facets (the binomial count of nodes by
// coefficients); a model with more takes no limit starts.
constexpr long RC_LIMIT_MAX_SETS = 20000;

// A facet of the hull of the integrated basis at the inner nodes: its nodes
// (indices into the grid), its outward unit normal (m.nknot values) and the
// gap to the nearest node off it along that normal (above 0).
struct rc_facet {
  std::vector<int> nodes;
  std::vector<double> normal;
  double gap = 0.0;
};

// The facets of a Ramsay-curve model of one dimension (none for any other
// model, or when the node sets to search exceed RC_LIMIT_MAX_SETS).
std::vector<rc_facet> rc_hull_facets(const IrtModel& m);

// The facets the limit and facet starts take: rc_hull_facets, or none where
// there are more than RC_LIMIT_MAX_FACETS.
std::vector<rc_facet> rc_start_facets(const IrtModel& m);

// The limit starts from the best end at best (NPAR values on the printed
// scale; -2 log L best_m2ll), one per facet of facets. Each run has
// RC_LIMIT_SCREEN iterations first (ended early by RC_LIMIT_CUTS) and goes on
// to the iteration limit only when it is below the lowest -2 log L so far by
// then, or still moving within RC_LIMIT_MARGIN of it; each end below it is
// handed to keep, which may move best.
void rc_limit_starts(const mml_setup& s, const std::vector<rc_facet>& facets, const double* best, double best_m2ll,
                     const iymat& IY, const dymat& DY, const rc_keep_end& keep);

// The lengths of the coefficient vector along a facet's outward normal at
// which the facet starts from the normal fit lie. The highest maxima that the
// starts near a smooth density miss lie at such lengths (between 80 and 200
// on the models found, a hump on two neighbouring nodes with a little weight
// on a node far off); how near the density then is to its limit on the
// facet varies a lot between facets, so the starts are placed by length, not
// by depth.
constexpr double RC_FACET_LENGTHS[] = {60.0, 150.0};

// The facet starts: from the normal fit xn (NPAR values, the items fitted
// under a normal density, as they are), L-BFGS-B once per facet of facets and
// length of RC_FACET_LENGTHS with the coefficients that length along the
// facet's outward normal: a density sitting mostly on the facet's nodes, with
// room to leave them. Each run is screened as a limit start is (RC_LIMIT_SCREEN
// iterations ended early by RC_FACET_CUTS, on only when below the lowest -2 log
// L so far, which starts at best_m2ll) and each end below it is handed to keep.
void rc_facet_starts(const mml_setup& s, const std::vector<rc_facet>& facets, const std::vector<double>& xn,
                     double best_m2ll, const iymat& IY, const dymat& DY, const rc_keep_end& keep);

}  // namespace vt
