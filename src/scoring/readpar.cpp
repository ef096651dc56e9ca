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

bool read_saved_into(const LineWriter& out, std::string_view folder, std::string_view name, const IrtModel& m,
                     double* x) {
  const std::string path = (!name.empty() && name[0] == '/') ? std::string(name) : std::string(folder) + std::string(name);
  saved_params p;
  int32_t bad = 0;
  const saved_status st = read_saved_params(path, p, bad);
  if (st == saved_status::other_layout || st == saved_status::cannot_open) return false;  // readpar reports it
  auto stop = [&](const std::string& msg) {
    if (out) out(msg);
    vt_stop(msg);
  };
  emit(out, "(' OUTFIL=',A)", std::string(folder));
  emit(out, "(' DSN   =',A)", std::string(name));
  if (st == saved_status::bad_line)
    stop(" *** ERROR *** LINE " + std::to_string(bad) + " OF THE SAVED PARAMETER FILE " + path +
         " IS NOT AS ITS WRITER LAYS IT OUT (A NUMBER WRITTEN AS ASTERISKS?)");
  const int D = std::max(m.D, 1);
  bool fits = p.ni == m.NI && p.m == D && p.K == m.C;
  for (int j = 1; fits && j <= m.NI; ++j) fits = p.items[static_cast<std::size_t>(j - 1)].ncat == m.item_ncat(j);
  if (!fits)
    stop(" *** ERROR *** THE SAVED PARAMETER FILE " + path + " (" + std::to_string(p.ni) + " ITEMS, " +
         std::to_string(p.m) + " DIMENSIONS, " + std::to_string(p.K) +
         " CATEGORIES AT MOST) DOES NOT FIT THE MODEL'S ITEMS");
  auto put = [&](int32_t code, double v) {
    if (code > 0) x[m.mapped(code) - 1] = v;
  };
  emit(out, "(//A)", "INTERCEPTED ITEM PARAMETERS OF A SAVED PARAMETER FILE");
  emit(out, "(A)", "ITEMNAME     THRESHOLDS, SLOPES AND LOWER ASYMPTOTE");
  for (int j = 1; j <= m.NI; ++j) {
    const saved_item& it = p.items[static_cast<std::size_t>(j - 1)];
    if (p.asymptotes) put(m.code(j, 1), it.asymptote);
    for (int k = 1; k <= D; ++k) put(m.code(j, m.C + 2 + k), it.slope[static_cast<std::size_t>(k - 1)]);
    const bool gpc = m.item_type(j) == ItemType::partial_credit;
    double prev = 0.0;  // the category parameter of the slot before
    for (int k = 1; k <= it.ncat - 1; ++k) {
      const int32_t c = m.code(j, k + 2);
      double v = it.threshold[static_cast<std::size_t>(k - 1)];
      if (c > 0 && gpc) v = v * it.slope[0] + (k == 1 ? 0.0 : prev);
      put(c, v);
      prev = c > 0 ? v : m.val(c, x);
    }
    std::vector<double> row(it.threshold);
    row.insert(row.end(), it.slope.begin(), it.slope.end());
    if (p.asymptotes) row.push_back(it.asymptote);
    emit(out, "(A12,30F12.5)", it.label, row);
  }
  return true;
}

}  // namespace vt
