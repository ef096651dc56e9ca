// The comma-separated item parameter file: a header line, then one line per
// item with its label, beta (location) and alpha (slope).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/line_writer.h"
#include "model/irt_model.h"

namespace vt {

constexpr int READPAR_UNIT = 57;     // a unit of its own (21 is the side file)
constexpr int READPAR_MAXLINES = 9999;

// Where a parameter file named in the model file lies: a name holding a '/'
// as it is given, a bare name in `folder` (the model file's folder, with its
// trailing separator), as every file the model file names.
std::string parameter_file_path(std::string_view folder, std::string_view name);

// Reads the file `name` (found by parameter_file_path in `folder`), echoing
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
// A file that cannot be opened, a malformed number, a line longer than any
// parameter line or a NUL byte stops the program.
void readpar(const LineWriter& out, std::string_view folder, double* table, char* labels, std::string_view name,
             int32_t& n, int32_t cap);

// When the file `name` (found as readpar finds it) is a saved parameter file
// of the text form, its values replace the model's free item parameters in x:
// item j's thresholds, slopes and lower asymptote go to the free codes of its
// slots in the first group's rows, as the file's writer took them (a
// generalized partial credit item's intersections times its first slope,
// summed back into its category parameters); fixed parameters stay the
// model's. A file of several groups puts each group's rows into that group's
// item rows and each group's mean and s.d. into their free codes. The values
// read are echoed on out. A file of another layout returns false and changes
// nothing; a saved file that does not fit the model (parameter_file_problem)
// or breaks its layout stops the program with a message.
bool read_saved_into(const LineWriter& out, std::string_view folder, std::string_view name, const IrtModel& m,
                     double* x);

// What keeps the parameter file at path from giving every item of the model:
// the listing's error line naming the file and the first item missing (or the
// first line that is not a parameter line), empty when the file gives them
// all. A saved parameter file must hold the model's items in order (their
// labels, first 12 characters), their categories, its dimensions, a lower
// asymptote when one is free, and with several groups every group's rows and
// latent mean and s.d.; an item parameter file (label, beta, alpha) the
// model's items in order, by label, and one group only (it has no group
// values). label(j) is item j's label, trailing blanks removed. The file is
// read in bounded memory and time.
std::string parameter_file_problem(const IrtModel& m, const std::string& path,
                                   const std::function<std::string(int)>& label);

}  // namespace vt
