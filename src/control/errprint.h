// Coded error printers of the model-file parsers: the offending statement is
// echoed, a numbered message is printed and the input-error switch is set.
#pragma once
#include <cstdint>
#include <string_view>

namespace vt {

// Errors found by the statement scanners. The second argument is accepted and
// not used; len characters of text are echoed.
void glberr(int32_t code, int32_t unused, std::string_view text, int32_t len);

// Errors of the stored-section parsers. nerr is the caller's error count of its
// section (0 before the first error): the section header, which names the
// section, is printed once.
void suberr(int32_t code, int32_t& nerr, std::string_view text, int32_t len,
            std::string_view section = "SPECIFICATION");
// The keyword of the section nearest to the keyword of the statement (the
// text before its "="), within two edits and fewer than half its letters;
// empty when none is that near. A keyword not known gets it named.
std::string nearest_keyword(std::string_view statement, std::string_view section);

// A value word is known by its first two letters (TECHNICAL: mostly its first).
// A value that is not one of the keyword's words, nor the start of one, gets a
// note naming what it was read as (read_as), or, when it was read as nothing,
// the keyword's words (words) and that the value is ignored.
void value_word_note(std::string_view keyword, std::string_view written, std::string_view read_as,
                     std::string_view words);

// The ranges of keyword values whose use has no natural bound: counts of
// iterations and draws, replications, convergence criteria and the
// quadrature bound (in standard deviations of the latent trait).
constexpr int32_t MAX_COUNT = 100000000;
constexpr int32_t MAX_REPLICATIONS = 1000000;
constexpr double MAX_CRITERION = 1000.0;
constexpr double MAX_QBOUND = 20.0;
// Decimals of the printed parameter columns and matrices (ten wide).
constexpr int32_t MAX_DIGITS = 6;

// A keyword value checked against the range its use allows. Outside it (or
// not a finite number) the listing gets "ERROR: <WHAT> MUST BE FROM <lo> TO
// <hi>." after ten blanks and the input-error count grows; false comes back
// and the caller keeps its default.
bool value_in_range(double v, double lo, double hi, std::string_view what);

// A file name of a statement that takes one. An empty name (or blanks) names
// no file: the listing gets " *** ERROR *** <KEYWORD>= NAMES NO FILE: THE
// NAME BETWEEN ITS QUOTES IS EMPTY.", the input-error count grows and false
// comes back.
bool file_named(std::string_view name, std::string_view keyword);

// The echo both printers use: the first len characters of text after ten
// blanks, 80 characters to a line.
void errecho(std::string_view text, int32_t len);

}  // namespace vt
