// The comma-separated item parameter file of a test form: a header line, then
// one line per item with its label, beta (location) and alpha (slope).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

constexpr int ITEMPAR_UNIT = 46;          // the unit the reader opens the file on
constexpr int32_t ITEMPAR_MAXLINES = 9999;  // item lines read at most
// The longest line a parameter file may have: far beyond any line its writers
// write (a label line of 100 labels is 1,299 characters, an item row 462). A
// longer line, or one that does not end (a device such as /dev/zero), is not
// read on: the file is no parameter file.
constexpr std::size_t PARFILE_MAXLINE = 4096;

struct itempar_item {
  std::string label;  // up to 32 characters, trailing blanks removed
  double beta = 0.0;
  double alpha = 0.0;
};

// too_long: a line longer than PARFILE_MAXLINE; not_text: a line with a NUL
// byte. Both are found within the first PARFILE_MAXLINE bytes of that line.
enum class itempar_status { ok, cannot_open, bad_number, too_long, not_text };

// Reads the file at path: the first line is skipped, then up to 9999 item
// lines "label,beta,alpha" (fields after the third ignored, blank lines left
// out). bad_line receives the line number of a malformed number, of a line
// too long or of one holding a NUL byte; reading stops there. whole_lines,
// when given, receives the numbers of the lines with a number other than 0
// written without a decimal point (a whole number such as R's write.csv
// writes), read as the number written.
itempar_status read_itempar(const std::string& path, std::vector<itempar_item>& items, int32_t& bad_line,
                            std::vector<int32_t>* whole_lines = nullptr);

// A number field of every item parameter file the program reads (the forms
// of an equating run and the parameter file of EAP scoring): its first 12
// characters with blanks removed, read as the number written ("5" is 5, "-2"
// is -2, "0.5" is 0.5); an optional exponent E or D (or a bare sign) follows.
// An empty field is 0. no_point, when given, says whether the field is a
// number written without a decimal point. False when the text is not a number
// or not a finite one.
bool itempar_number(std::string_view field, double& value, bool* no_point = nullptr);

// The note that names the lines of whole_lines (read_itempar) of the file at
// path: its lines, to be listed as they are.
std::vector<std::string> whole_number_note(const std::vector<int32_t>& whole_lines, const std::string& path);

// Item parameter values no calibration gives: a location, threshold,
// intercept or slope beyond ITEM_PLAUSIBLE in size (a logit of 100 is a
// probability of 1 to sixteen places), a value that is not a finite number, or
// a lower asymptote outside [0, 1). Every item parameter file the program
// reads is checked by plausible_item (the forms of an equating run and the file
// of PF=), and an item that fails it is named with ITEM_PLAUSIBLE_RANGE.
constexpr double ITEM_PLAUSIBLE = 100.0;
constexpr const char* ITEM_PLAUSIBLE_RANGE =
    "HAS A PARAMETER OUTSIDE ANY PLAUSIBLE RANGE (LOCATION, THRESHOLD AND SLOPE FROM -100 TO 100, LOWER ASYMPTOTE"
    " FROM 0 TO BELOW 1)";
bool plausible_item(std::span<const double> values, double asymptote);

// What a parameter file named by the user is, from its first bytes: a text
// file, a binary data file (PVB, the identifier after 78 bytes), or a
// parameter file saved by a SAVE section in its binary form (TYPE=PV: a PVB
// file whose first variables are ITEMNAME and BETA(B...)), which holds the
// thresholds of a table of its own. A file that cannot be read is text here
// (its reader names the fault).
enum class parfile_form { text, binary_data, saved_binary };
parfile_form parameter_file_form(const std::string& path);

// The line the equated files carry: label, beta and alpha, each number 12 wide
// with 8 decimals.
std::string itempar_line(std::string_view label, double beta, double alpha);
// Their header line.
constexpr const char* ITEMPAR_HEADER = "ITEMNAME,BETA(B),ALPHA";

// The saved parameter file of a SAVE section in its text form, read back: a
// line of counts (items, dimensions, largest category count, 3I6), a line of
// -2 log L, AIC and BIC, the item labels (A12 and a blank each, 100 to a
// line), then one row per item: model type and categories (2I6), then its
// thresholds (categories - 1), its slopes (one per dimension) and, when the
// file has them, its lower asymptote (F14.5 and a blank each, 30 to a line).
// A model of several groups adds the groups block after these rows: the line
// 3, NG, NI (3I6), NG lines of a group's latent mean and s.d. (2(F14.5,1X)),
// then the NI item rows of each group 2..NG. What follows (two-level and
// Hessian blocks) is not read: the reader stops after the last row it needs.
struct saved_item {
  std::string label;  // trailing blanks removed
  int32_t type = 0, ncat = 0;
  std::vector<double> threshold, slope;
  double asymptote = 0.0;
};
struct saved_params {
  int32_t ni = 0, m = 0, K = 0;
  int32_t ng = 1;           // groups: 1 without a groups block
  bool asymptotes = false;  // the rows carry a lower asymptote
  std::vector<saved_item> items;        // ng * ni rows: group 1's items, then group 2's, ...
  std::vector<double> mean, sd;         // each group's latent mean and s.d. (empty without a groups block)
  // The first field of a bad line that is no number, blanks trimmed (empty
  // when its fields are numbers that are not as many, or not where the
  // writer puts them).
  std::string bad_field;
};
// The block code of the groups block (1 is the two-level block, 2 the Hessian).
constexpr int32_t SAVED_GROUPS_BLOCK = 3;
enum class saved_status { ok, other_layout, cannot_open, bad_line, too_long, not_text };

// Reads the file at path when its first line is the line of counts
// (other_layout otherwise, for the caller's other readers). A line that
// breaks the layout or a field that is not a number (a field of asterisks)
// gives bad_line with its number; a line longer than PARFILE_MAXLINE or one
// holding a NUL byte gives too_long or not_text with its number (the first
// line too: such a file is no file of either layout).
saved_status read_saved_params(const std::string& path, saved_params& p, int32_t& bad_line);

}  // namespace vt
