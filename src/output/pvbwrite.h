// Writer of the binary data file (PVB): a byte stream with a 176-byte header,
// 33-byte label records, the "$$&&$$&&" marker and one block per variable
// (48-byte descriptor, then one 8-byte value per row). All numbers are
// little-endian. The writers append to a file the caller has opened as a byte
// stream; they never open, position or close it.
//
// Every writer takes an error flag that it clears on entry and sets to 1 when a
// write fails; after a failed write it writes nothing more and returns.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

constexpr int32_t PVB_HEADER_BYTES = 176;
constexpr int32_t PVB_LABEL_BYTES = 33;
constexpr int32_t PVB_BLOCK_BYTES = 48;
constexpr double PVB_ABSENT = 1.0e35;  // the not-present marker of result files
constexpr double PVB_MISSING = 1.0e30;  // the system-missing value of every variable block

// Variable sets of kwfhed / kwflbl.
constexpr int32_t PVB_LAYOUT_PLOT = 1;     // item plot data, one row per item (kind 0)
constexpr int32_t PVB_LAYOUT_DENSITY = 2;  // density curve, one row per point (kind 2)

// Value types of kwfvar.
constexpr int32_t PVB_NUMERIC = 1;    // values(j)
constexpr int32_t PVB_CHARACTER = 2;  // first 8 characters of label index(j)
constexpr int32_t PVB_CONSTANT = 3;   // the integer constant on every row

// The label suffix of number k: its decimal digits (a single digit up to 9).
std::string pvb_suffix(int k);

// The 176-byte header: kind, V variables, N rows in both count fields.
void pvb_header(int unit, int32_t kind, int32_t V, int32_t N, int32_t& err);
// One 33-byte label record: at most 32 characters, a NUL, blanks.
void pvb_label(int unit, std::string_view label, int32_t& err);

// Header of a layout; V follows from the layout (see the constants above): the
// plot layout of K categories and m dimensions has K + 2 max(m, 1) + 1 columns,
// and the guessing flag (lowest bit) adds one. The density layout has 4.
void kwfhed(int unit, int32_t N, int32_t& err, int32_t guess, int32_t layout, int K = 0, int m = 0);
// The label records of a layout (K and m as for kwfhed).
void kwflbl(int unit, int32_t& err, int32_t guess, int32_t layout, int K = 0, int m = 0);
// The marker between the labels and the variable blocks.
void kwfcat(int unit, int32_t& err);
// One variable block of N values (values and index are 1-based lists of N;
// labels is the 32-character label store).
void kwfvar(int unit, int32_t constant, const double* values, const char* labels, int32_t N,
            int32_t type, const int32_t* index, int32_t& err);

}  // namespace vt
