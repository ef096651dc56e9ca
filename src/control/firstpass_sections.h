// Error printers of the sections parsed while the model file is read
// (TECHNICAL, PRINT, SAVE), the quadrature grid that TECHNICAL builds, and
// small helpers the four line-reading parsers share.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/fstr.h"
#include "core/records.h"

namespace vt {

// TECHNICAL errors: 1 no '=' after a keyword, 2 unknown keyword, 3 section not
// ended by ';', 4 quadrature point count outside 2..150. Sets KILL to 1, counts
// the page line and raises count. Any other code prints message 1.
void tecerr(int32_t code, int32_t& count);
// PRINT errors: 1 no '=' after a keyword, 2 unknown keyword.
void prterr(int32_t code, int32_t& count);
// SAVE errors: 1 no '=', 2 unknown keyword, 3 decimals outside 3..8,
// 4 variables per line, 5 no file name (group IGROUP), 6 matrices with factor
// scores. Any other code prints message 1.
void saverr(int32_t code, int32_t& count);

// The most quadrature points per dimension the grid holds.
constexpr int32_t MAXNQ = 150;

// Builds the one-dimensional quadrature grid in intgra from NQ and QBOUND of
// irtspe (0 means 15 points and the bound 4) and sets NQW. NQ must lie in 2..150.
void quadgrid();
// The grid of a run whose model file built none (NQW still 0): the same
// construction with the settings as they stand. Called after the first pass.
void defgrid();

namespace fpsec {

// Character k of the compacted statement; a blank outside its 80 columns.
inline char sc(int32_t k) { return (k >= 1 && k <= 80) ? clist1.STMT.at1(k) : ' '; }

// First position at or after from (up to NSTLEN) holding one of the characters
// of set; NSTLEN + 1 when there is none.
inline int32_t find_any(int32_t from, std::string_view set) {
  for (int32_t k = from < 1 ? 1 : from; k <= nlist1.NSTLEN; ++k)
    if (set.find(sc(k)) != std::string_view::npos) return k;
  return nlist1.NSTLEN + 1;
}

// Reads one value code with getkey at pos (moved to the ',' or ';' that ends
// it; semicolon tells which). Returns false when nothing could be read because
// pos was not before the end of the statement (a one-character value at the
// very end of a line); key is blank then.
bool value_code(fstr<2>& key, int32_t& pos, bool& semicolon);

// Reads a number with getval from pos up to the end of the statement, ended by
// ',' or ';'; mode as getval's. pos moves to where the number ended.
void value_number(int32_t& pos, int32_t mode, int32_t& ival, double& frac);

// The two-character code at position k of the statement.
inline bool code_is(int32_t k, const char* two) { return sc(k) == two[0] && sc(k + 1) == two[1]; }

// Number (1-based) of the two-letter code at position k in a table of size
// codes; 0 when it is not there.
inline int32_t code_index(const char* const* table, int32_t size, int32_t k) {
  for (int32_t j = 1; j <= size; ++j)
    if (code_is(k, table[j - 1])) return j;
  return 0;
}

}  // namespace fpsec
}  // namespace vt
