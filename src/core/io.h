// Writing formatted lines to units, and to the output listing in particular.
#pragma once
#include <cstring>
#include <string>
#include <string_view>

#include "core/fmt.h"
#include "core/line_writer.h"
#include "core/result_file.h"
#include "core/units.h"

namespace vt {

// The edit descriptor of an integer field w wide that holds v whole: "I<w>",
// or, for a v whose digits and sign do not fit, one column more than they
// take (a blank before them), so that an allowed count never prints as
// asterisks.
inline std::string int_edit(long long v, int w) {
  const int n = static_cast<int>(std::to_string(v).size());
  return "I" + std::to_string(n <= w ? w : n + 1);
}

// Writes every line that the format produces to the unit.
template <class... A>
void wfmt(int unit, std::string_view f, const A&... a) {
  for (const auto& l : fmtl(f, a...)) uwrite(unit, l);
}

// Writes to the output listing (listing_unit() of core/units.h).
template <class... A>
void lst(std::string_view f, const A&... a) {
  wfmt(listing_unit(), f, a...);
}

// One text line on the listing, as the format "(A)" writes it.
inline void lst_text(std::string_view text) { wfmt(listing_unit(), "(A)", text); }

// Writers for routines that report through a LineWriter: a unit, the output
// listing (the unit the listing has when a line is written) and the console.
inline LineWriter unit_writer(int unit) {
  return [unit](std::string_view line) { uwrite(unit, line); };
}
inline LineWriter listing_writer() {
  return [](std::string_view line) { uwrite(listing_unit(), line); };
}
inline LineWriter console_writer() {
  return [](std::string_view line) { con_write(line); };
}

// Closes a result file with its writes and its close checked
// (core/result_file.h), a failure named on the output listing.
inline bool close_result_file(int unit) { return close_result_file(unit, listing_writer()); }

}  // namespace vt
