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

// The echo both printers use: the first len characters of text after ten
// blanks, 80 characters to a line.
void errecho(std::string_view text, int32_t len);

}  // namespace vt
