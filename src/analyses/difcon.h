// DIF set-up: the cross-group equality constraints of a DIF run, and the free
// parameters of each group for the Lagrange-multiplier test.
#pragma once
#include <cstdint>
#include <vector>

#include "core/choices.h"

namespace vt {

// DIF test method of the DIF section.
using dif_method = DifTest;

// Writes the constraint list of a DIF run (layout of the CONSTRAINTS list: word
// 1 the sets, word 2 the entries, entry e in words 2e+3 and 2e+4): with the
// Lagrange-multiplier method every parameter of every item is held equal across
// the NG groups (lower asymptote of a 3PL item, intercepts or thresholds, slope);
// with item DIF only the slopes of two- and three-parameter models. room: the
// entries the list holds. Returns the entries, or -1 (empty list) when they do
// not fit. Debug level above 3: the item maps on the listing.
// With item DIF, the anchor items that the DIF section names are then held
// equal as a whole (dif_anchor_sets).
int dif_setup(int32_t* CLIST, const int32_t* INDX, int NI, int NG, dif_method method, int room);

// Appends to the list one set across the NG groups for every free intercept
// or threshold of each item whose variable the DIF section marked as an anchor
// (irtdif.IANCHR), with the lower asymptote of a 3PL item and the slope of a
// graded or partial-credit item that no model family ties: anchors are the same
// item in every group, which ties the groups' metrics. Nominal items are not
// held. Returns the entries, or -1 (empty list) when they do not fit in room.
int dif_anchor_sets(int32_t* CLIST, const int32_t* INDX, int NI, int NG, int room);

// The distinct free parameters of group g in the order they first appear: the
// codes of its item rows (item by item, slot by slot), then its mean and s.d.
// codes. A parameter shared by several groups belongs to each of them.
void dif_group_params(int g, std::vector<int32_t>& codes);

// Which groups the parameter pattern ties to group 1, by group (group 1 is
// tied): the mean of group g through an intercept, threshold or rating-scale
// location that it shares with a tied group; its s.d. through a slope that it
// shares with a tied group, or a slope fixed at a value (a Rasch slope, the
// fixed unit slope of a rating-scale item). A group whose mean (s.d.) is not
// tied has locations (slopes) of its own only, so the data do not fix that
// mean (s.d.). Nominal items tie nothing.
struct group_ties {
  std::vector<bool> mean, sd;
};
group_ties dif_group_ties();

// counts[g-1] = the free parameters of group g (dif_group_params), for the
// first min(NG, room) groups; returns their sum over all groups.
int32_t dif_group_counts(int32_t* counts, int room);

}  // namespace vt
