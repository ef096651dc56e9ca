// JavaScript string escaping.
#include "reports/js_text.h"

#include <cstdio>

namespace vt {

std::string js_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"' || c == '\'') {
      out += '\\';
      out += c;
    } else if (c == '/' && i > 0 && s[i - 1] == '<') {
      // The test looks back in the input, so "</p" becomes "<\/p" while the slash of "a/b" stays
      // bare.
      out += "\\/";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else if (u == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Passes the second and third bytes; the loop's own step passes 0xE2.
      i += 2;
    } else {
      // Other bytes go through unchanged, even a sequence cut short by the end of s.
      out += c;
    }
  }
  return out;
}

}  // namespace vt
