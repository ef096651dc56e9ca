// Opening the data file: telling a PVB (binary data) file from a text data
// file, reading a PVB file whole into the data scratch copy, reading its labels.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fstr.h"

namespace vt {

constexpr int PVB_UNIT = 81;                     // unit of a PVB file while it is read
constexpr const char* DATA_COPY_NAME = "JUNK&&.OUT";  // the data scratch copy
constexpr int32_t PVB_MAXVAR = 500;              // most variables a PVB data file may hold

// Identifies and opens the data file of the current group (DATFIL of cspe).
//   DATYPE  in/out: -2 on entry; 1 raw-data PVB, 3 matrix PVB, 0 item-plot PVB,
//           2 text data; unchanged after a labels-only call and after a failure.
//           A call with DATYPE > 0 returns at once.
//   values  the space the PVB values are read into (resized here);
//   avail   in/out: the words of the work array the values may take; -1 on
//           return when the labels do not fit (labels-only mode), OPENDA_NO_ROOM
//           when the values do not fit (data mode; the message is written);
//   LBONLY  logical (bit 0): read only the labels of a PVB file;
//   pos     in/out: data mode: the whole work size, shown in the memory message;
//           labels-only mode: the 1-based running position in `labels`;
//   labels  the label area (32 characters per label).
// Data mode leaves a PVB file's values in the data scratch copy on IDUNIT (one
// record of NRAWVR doubles per case, rewound, IFMT = 3), or a text file open on
// IDUNIT. Failures are listing lines with the error count raised.
constexpr int32_t OPENDA_NO_ROOM = -2;
void openda(int32_t& DATYPE, std::vector<double>& values, int32_t& avail, int32_t LBONLY,
            int32_t& pos, std::span<char> labels);

// The same for a named file (the test forms of an equating run): character
// variables become labels at the running position, NNN receives the number of
// cases, and a text file name is taken in the model file's folder.
void openpa(int32_t& DATYPE, std::vector<double>& values, int32_t& avail, int32_t LBONLY,
            int32_t& pos, std::span<char> labels, const fstr<256>& name);

// The value x, or 10 * dmiss when it is missing by the variable's missing-code
// kind (0 none, 1..3 equal to one of the first kind codes, 4 in [c3, c2],
// 5 equal to c1 or in [c3, c2]) or lies above dmiss.
double chekmiss(double x, int32_t kind, double dmiss, double c1, double c2, double c3);

// The missing-code kind of the stored double: its integer part in [1, 6), else 0.
int32_t pvb_missing_kind(double k);

// The name of the file open on the unit, and in len the position of its last
// '/' (0 and a blank name when it has none). Callers that build a file name
// from the folder should prefer ufolder(unit) of core/units.h, which is never cut.
void fildir(int unit, fstr<256>& name, int32_t& len);

// Logical (-1 true, 0 false): the name holds a '/'.
int32_t ispath(std::string_view name);

}  // namespace vt
