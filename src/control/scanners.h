// Statement scanners: value codes, numbers, variable labels and label ranges
// of a compacted statement. Positions are 1-based; each scanner moves the scan
// position forward and reports syntax errors through glberr.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/fstr.h"

namespace vt {

// Status words of getval and getlab.
constexpr int32_t ST_END = 1;    // the end separator was met, or the text ended
constexpr int32_t ST_FIRST = 0;  // the first separator was met
constexpr int32_t ST_SECOND = -1;// the second separator was met
constexpr int32_t ST_NAME = 2;   // a character that is not part of a number (getval)

// The two-character value code at position pos of STMT (clist1). pos moves to
// the ',' or ';' that ends the value; flag is set when that is the ';'.
void getkey(fstr<2>& key, int32_t& pos, int32_t errarg, bool& flag);

// Reads a number from position pos up to position end of text. c1, c2, c3 are
// the first, second and end separators; mode selects the checks:
//   >= 1000: a letter ends the number (status 2), no exponent;
//   mode % 1000 >= 100: an empty value means 1 (>= 900: 9999);
//   mode % 100 >= 10: whole numbers only (a fraction is dropped with a note);
//   mode % 10: 1 not negative, 2 positive, 3 strictly between 0 and 1.
// The value is ival + frac; a number beyond the integer range comes back whole
// in frac with ival 0, except where only whole numbers are taken: there it is
// an input error (code 16) and comes back at the limit, +-2147483647.
void getval(int32_t& pos, int32_t end, int32_t& ival, double& frac, std::string_view text,
            int32_t& status, char c1, char c2, char c3, int32_t mode);

// Reads a variable label at pos of text (len characters) and finds it in the
// label table (nlab consecutive 32-character labels: the variables, V999, then
// the factors). mode 1..9 selects the separators. type: 1 variable, 2 factor,
// 0 error; index: the variable number (999 for V999) or the factor number.
void getlab(const char* labels, int32_t nlab, std::string_view text, int32_t len, int32_t mode,
            int32_t& pos, int32_t& type, int32_t& index, int32_t& status);

// Reads "X", "X TO Y" or "X-Y" with getlab; index2 is the end of the range.
void gettoo(const char* labels, int32_t nlab, std::string_view text, int32_t len, int32_t mode,
            int32_t& pos, int32_t& type, int32_t& index, int32_t& index2, int32_t& status);

// Takes b as the quadrature bound (QBOUND of irtspe) and as the person scorers'
// bound (DEBOUND, which a later grid statement does not change) when it is
// positive. A bound of zero or below would give a reversed or empty grid: it is
// an input error with a listing line, and the bound is left as it was. Returns
// whether b was taken.
bool take_quadrature_bound(double b);

}  // namespace vt
