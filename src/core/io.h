// Writing formatted lines to units, and to the output listing in particular.
#pragma once
#include <string_view>

#include "core/fmt.h"
#include "core/records.h"
#include "core/units.h"

namespace vt {

// Writes every line that the format produces to the unit.
template <class... A>
void wfmt(int unit, std::string_view f, const A&... a) {
  for (const auto& l : fmtl(f, a...)) uwrite(unit, l);
}

// Writes to the output listing (unit IOUNIT of nlist1).
template <class... A>
void lst(std::string_view f, const A&... a) {
  wfmt(nlist1.IOUNIT, f, a...);
}

// One text line on the listing, as the format "(A)" writes it.
inline void lst_text(std::string_view text) { wfmt(nlist1.IOUNIT, "(A)", text); }

}  // namespace vt
