// The case-level view of the data that the person scorers, item fit and Q3
// read: each person's responses, pattern number and group.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

// The case-level response matrix: one row per person in data order; columns
// 1..NI the item responses (binary 0/1, items with 3..10 categories counted
// from 1, 999 missing), column NI+1 the person's pattern number within its
// group, as the pattern step writes it, and with a grouping variable column
// NI+2 the group code. Column-major with leading dimension n.
struct caseview {
  const int32_t* y = nullptr;
  int32_t n = 0;  // persons
  int32_t operator()(int c, int k) const {
    return y[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(n) + (c - 1)];
  }
};

// Row of the pattern matrix (1-based, over all groups) and group of every
// person; 0 for a person whose pattern number lies outside its group's block.
// With several groups, a person's group is the one whose code GCODE(g) the
// person's group code (column NI+2) holds when there is a grouping variable
// (GINDEX > 0), whatever the order of the persons; otherwise group g takes the
// next NSUBJG(g) persons (NPATG(g) with a frequency column). With one group
// every person belongs to it.
struct personmap {
  std::vector<int32_t> pat, grp;  // index c-1
  int32_t persons() const { return static_cast<int32_t>(pat.size()); }
};
personmap person_patterns(const caseview& cases, int32_t NP);

// The groups as the person map reads them: NI items, the patterns and persons
// of every group (npatg.size() groups), whether the cases carry a frequency
// column, and the group codes when a grouping variable gives each person's
// group (empty without one).
struct casegroups {
  int NI = 0;
  std::vector<int32_t> npatg, nsubj, codes;
  bool frequencies = false;
};
// The same map from the groups given.
personmap person_patterns(const caseview& cases, int32_t NP, const casegroups& cg);

// A person's response to item i of K categories counted from 0 like the
// categories, or -1 when it is missing.
int person_response(const caseview& cases, int c, int i, int K);

}  // namespace vt
