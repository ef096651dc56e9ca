#include "scoring/readpar.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/line_writer.h"
#include "data/itempar_file.h"
#include "core/units.h"

namespace vt {
namespace {

// Fields 1..3 of a line split at its commas (missing fields are empty).
void split3(const std::string& line, std::string f[3]) {
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    if (start > line.size()) {
      f[k].clear();
      continue;
    }
    const std::size_t comma = line.find(',', start);
    f[k] = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? line.size() + 1 : comma + 1;
  }
}

bool blank_line(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

void readpar(const LineWriter& out, std::string_view folder_, double* table, char* labels, std::string_view name,
             int32_t& n, int32_t cap) {
  const int32_t m = n;
  const std::string folder(folder_);
  emit(out, "(' OUTFIL=',A)", folder);
  emit(out, "(' DSN   =',A)", std::string(name));
  const std::string path = (!name.empty() && name[0] == '/') ? std::string(name) : folder + std::string(name);
  if (uopen(READPAR_UNIT, path, OpenStatus::Old) != 0) {
    const std::string msg = " *** ERROR *** THE ITEM PARAMETER FILE CANNOT BE OPENED: " + path;
    if (out) out(msg);
    vt_stop(msg);
  }
  std::string line;
  int32_t count = 0, lineno = 1;
  if (uread(READPAR_UNIT, line) == 0) {  // the header
    while (count < READPAR_MAXLINES && uread(READPAR_UNIT, line) == 0) {
      ++lineno;
      if (blank_line(line)) continue;
      ++count;
      if (count > cap) continue;
      std::string f[3];
      split3(line, f);
      double beta, alf;
      if (!itempar_number(f[1], beta) || !itempar_number(f[2], alf)) {
        const std::string msg = " *** ERROR *** BAD NUMBER IN LINE " + std::to_string(lineno) +
                                " OF THE ITEM PARAMETER FILE " + path;
        if (out) out(msg);
        uclose(READPAR_UNIT);
        vt_stop(msg);
      }
      std::string lab = f[0].substr(0, 32);
      while (!lab.empty() && lab.back() == ' ') lab.pop_back();
      lab.resize(32, ' ');
      std::copy(lab.begin(), lab.end(), labels + static_cast<std::size_t>(32) * (count - 1));
      table[3 * static_cast<std::size_t>(m + count - 1)] = beta;
      table[3 * static_cast<std::size_t>(m + count - 1) + 1] = alf;
    }
  }
  uclose(READPAR_UNIT);
  for (int32_t k = 1; k <= std::min(count, cap); ++k)
    emit(out, "(I4,2X,2F12.4)", k, table[3 * static_cast<std::size_t>(m + k - 1)],
        table[3 * static_cast<std::size_t>(m + k - 1) + 1]);
  n = count;
}

}  // namespace vt
