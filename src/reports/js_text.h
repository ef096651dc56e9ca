// Text on its way into a JavaScript string literal of a page's script.
#pragma once
#include <string>
#include <string_view>

namespace vt {

// The text as the content of a double- or single-quoted JavaScript string:
// backslash and both quotes escaped, control characters and the line
// separators U+2028 and U+2029 as \uXXXX escapes, and "</" written "<\/" so
// that the text can never end the script element it stands in.
std::string js_escape(std::string_view utf8);

}  // namespace vt
