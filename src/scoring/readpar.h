// The comma-separated item parameter file: a header line, then one line per
// item with its label, beta (location) and alpha (slope).
#pragma once
#include <cstdint>
#include <string_view>

#include "core/line_writer.h"
#include "model/irt_model.h"

namespace vt {

constexpr int READPAR_UNIT = 57;     // a unit of its own (21 is the side file)
constexpr int READPAR_MAXLINES = 9999;

// Reads the file `name` (taken as it is when it starts with '/', else from
// `folder`, the output listing's folder with its trailing separator), echoing
// the folder and the name and, after reading, each item's beta and alpha on
// the listing writer out. The header line is
// skipped; blank lines are left out. Line k's label (its first 32 characters,
// trailing blanks removed, blank-padded) goes to labels[32(k-1)..], its beta and
// alpha to table(1, m+k) and table(2, m+k), table having 3 rows per item
// (column-major) and m being n on entry. Each number is read from the first 12
// characters of its field as a fixed-point value with 8 implied decimals
// (blanks ignored; a value without a decimal point is scaled by 1e-8).
// At most `cap` items are stored; n returns the number of item lines read, so
// that n > cap tells the caller that the file holds more than its tables.
// A file that cannot be opened or a malformed number stops the program.
void readpar(const LineWriter& out, std::string_view folder, double* table, char* labels, std::string_view name,
             int32_t& n, int32_t cap);

// When the file `name` (found as readpar finds it) is a saved parameter file
// of the text form, its values replace the model's free item parameters in x:
// item j's thresholds, slopes and lower asymptote go to the free codes of its
// slots in the first group's rows, as the file's writer took them (a
// generalized partial credit item's intersections times its first slope,
// summed back into its category parameters); fixed parameters stay the
// model's. The values read are echoed on out. A file of another layout
// returns false and changes nothing; a saved file that does not fit the
// model (items, dimensions, categories) or breaks its layout stops the
// program with a message.
bool read_saved_into(const LineWriter& out, std::string_view folder, std::string_view name, const IrtModel& m,
                     double* x);


}  // namespace vt
