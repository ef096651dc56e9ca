// User text on its way into an HTML page: any byte string becomes valid UTF-8
// (bytes that do not form a valid UTF-8 sequence are read as Latin-1
// characters), and the characters that would start markup are escaped.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vt {

// The text as valid UTF-8: well-formed UTF-8 sequences are kept, every other
// byte is taken as the Latin-1 character of that code. At most max_chars
// characters are kept (a sequence counts as one character).
std::string utf8_text(std::string_view bytes, std::size_t max_chars = std::string::npos);

// "&", "<", ">" and '"' written as their entity references.
std::string html_escape(std::string_view utf8);

// Both: user bytes as escaped UTF-8 text of an element's content.
inline std::string html_text(std::string_view bytes) { return html_escape(utf8_text(bytes)); }

}  // namespace vt
