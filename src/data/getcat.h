// Category recoding: every item's observed response codes become consecutive
// categories (binary items 0/1, polytomous items 1..K), with a conversion line
// on the listing for every item whose codes change; the group codes are
// collected from the data.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/case_matrix.h"
#include "data/unistat.h"

namespace vt {

// Room of the distinct-code list of one item and of the group-code table.
constexpr int32_t MAXCODES = 40;
constexpr int32_t MAXGCODES = 300;

// Keeps an ascending list of distinct integers: inserts value at its ordered
// place unless it is already there, and then adds one to count. The list must
// have room for count + 1 entries.
void insort(int32_t* list, int32_t value, int32_t& count);
inline void insort(std::vector<int32_t>& list, int32_t value, int32_t& count) {
  if (list.size() < static_cast<std::size_t>(count) + 1) list.resize(static_cast<std::size_t>(count) + 1, 0);
  insort(list.data(), value, count);
}

// Recodes columns 1..IVB of the case matrix IY (column-major, NNN rows: items,
// frequency, group code) in place, item by item:
//   items       raw column of every item (IVB entries; the frequency column may follow)
//   continuous  raw column of every continuous variable (NCONT entries)
//   codes       out: the category code list (40 entries): the observed codes of
//               the last recoded item, raised by one when they start at 0 and
//               MAXCAT > 2
//   shift       out: the shift of every item (resized to at least NRAWVR)
//   labels      the 32-character variable labels, variable v at 32(v-1)
// Writes JITEMC (K of every item, -1 for a covariate column), MAXCAT (the largest
// K of an item with two codes or more, else its number of codes), NGRP and GCODE (from column IVB+2 when
// there is a grouping variable), and with continuous variables brings JITEMC,
// JPTYPE and IVDIS into item order. Missing responses, excluded codes and codes
// that are no category of their item become 999. Negative codes and more codes
// or group codes than the tables hold end the run with listing lines. A binary
// item (types 11 to 14) takes its two codes as 0 and 1 whatever they are; with
// more codes it is an input error (listed, error count raised). stats, when not
// null, receives the item statistics (item_stats) of columns 1..IVB as
// recoded, taken in the same pass over each column, for unistat2.
void getcat(std::vector<int32_t>& IY, const std::vector<int32_t>& items,
            const std::vector<int32_t>& continuous, std::vector<int32_t>& codes,
            std::vector<int32_t>& shift, std::string_view labels, std::vector<ItemStats>* stats = nullptr);

// Drops every item without a single valid response from the analysis, with a
// WARNING naming it: its column leaves the case matrix IY (the frequency and
// group columns move up), its entries leave the item list and the shift
// vector, and JITEMC, JPTYPE, IVDIS and the pattern rows of the later items
// move up one place; IVB counts the items left. Covariate and frequency columns
// are not items here. In runs with continuous variables or a two-level model
// the item is only named. Returns the number of items dropped.
int32_t drop_unanswered_items(std::vector<int32_t>& IY, std::vector<int32_t>& items,
                              std::vector<int32_t>& shift, std::string_view labels);

// Trace lines of the data steps: the text, then the values in fields of width
// w, per values a line (continuation lines indented under the first value).
void dbg_ints(const std::string& text, const std::vector<int32_t>& v, int w, int per);
// The first n entries of a 1-based record array, or of a list.
template <class A>
std::vector<int32_t> first_of(const A& a, int32_t n) {
  std::vector<int32_t> v;
  for (int32_t k = 1; k <= n && k <= static_cast<int32_t>(a.size()); ++k) v.push_back(a(k));
  return v;
}
inline std::vector<int32_t> head(const std::vector<int32_t>& a, int32_t n) {
  const std::size_t k = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), a.size());
  return {a.begin(), a.begin() + static_cast<std::ptrdiff_t>(k)};
}

}  // namespace vt
