#include "data/itempar_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/fmt.h"
#include "core/units.h"

namespace vt {
namespace {

bool is_blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Field k (0-based) of a line split at its commas; empty when absent.
std::string_view field(std::string_view line, int k) {
  std::size_t start = 0;
  for (int f = 0; f < k; ++f) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
  const std::size_t end = line.find(',', start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The next line of a parameter file, read in bounded memory and time.
enum class line_read { ok, end, too_long, not_text };
line_read next_line(int unit, std::string& line) {
  std::size_t length = 0;
  bool ended = true;
  if (uread(unit, line, PARFILE_MAXLINE + 1, PARFILE_MAXLINE, length, ended) != 0) return line_read::end;
  if (!ended) return line_read::too_long;
  if (line.find('\0') != std::string::npos) return line_read::not_text;
  return line_read::ok;
}

// The value of decimal text strtod reads whole: a value too small for a
// normal double (1E-308) is read as the nearest one strtod gives, while one
// too large for any double is refused.
bool decimal_value(const std::string& text, double& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  return errno == 0 || (errno == ERANGE && std::fabs(v) < 1.0);
}

// The end of the decimal mantissa at the start of s (a sign, digits with at
// most one point, at least one digit), 0 when there is none; point tells
// whether it has a point.
std::size_t mantissa_end(const std::string& s, bool& point) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digit = false;
  point = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) digit = true;
    else if (s[i] == '.' && !point) point = true;
    else break;
  }
  return digit ? i : 0;
}

}  // namespace

bool itempar_number(std::string_view f, double& value, bool* no_point) {
  std::string s;
  for (char c : f.substr(0, 12))
    if (c != ' ' && c != '\t') s += c;
  value = 0.0;
  if (no_point) *no_point = false;
  if (s.empty()) return true;
  bool point = false;
  const std::size_t i = mantissa_end(s, point);
  if (i == 0) return false;
  if (no_point) *no_point = !point;
  std::string text = s.substr(0, i);
  long shift = 0;
  if (i < s.size()) {
    // Exponent: E or D with an optional sign, or a bare sign, then digits.
    std::size_t k = i;
    const char e = static_cast<char>(std::toupper(static_cast<unsigned char>(s[k])));
    if (e == 'E' || e == 'D') ++k;
    else if (s[k] != '+' && s[k] != '-') return false;
    std::string exp;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) exp += s[k++];
    if (k >= s.size()) return false;
    for (; k < s.size(); ++k) {
      if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
      exp += s[k];
    }
    if (exp.size() > 6) return false;  // far beyond any double
    shift += std::strtol(exp.c_str(), nullptr, 10);
  }
  text += "e" + std::to_string(shift);
  return decimal_value(text, value);
}

itempar_status read_itempar(const std::string& path, std::vector<itempar_item>& items, int32_t& bad_line,
                            std::vector<int32_t>* whole_lines) {
  items.clear();
  bad_line = 0;
  if (whole_lines) whole_lines->clear();
  if (uopen(ITEMPAR_UNIT, path, OpenStatus::Old) != 0) return itempar_status::cannot_open;
  std::string line;
  int32_t lineno = 1;
  itempar_status st = itempar_status::ok;
  auto problem = [&](line_read r) {
    bad_line = lineno;
    st = r == line_read::too_long ? itempar_status::too_long : itempar_status::not_text;
  };
  line_read r = next_line(ITEMPAR_UNIT, line);  // the header
  if (r == line_read::too_long || r == line_read::not_text) problem(r);
  if (r == line_read::ok) {
    while (static_cast<int32_t>(items.size()) < ITEMPAR_MAXLINES) {
      r = next_line(ITEMPAR_UNIT, line);
      if (r == line_read::end) break;
      ++lineno;
      if (r != line_read::ok) {
        problem(r);
        break;
      }
      if (is_blank(line)) continue;
      itempar_item it;
      bool whole_beta = false, whole_alpha = false;
      if (!itempar_number(field(line, 1), it.beta, &whole_beta) ||
          !itempar_number(field(line, 2), it.alpha, &whole_alpha)) {
        bad_line = lineno;
        st = itempar_status::bad_number;
        break;
      }
      if (whole_lines && ((whole_beta && it.beta != 0.0) || (whole_alpha && it.alpha != 0.0)))
        whole_lines->push_back(lineno);
      std::string lab(field(line, 0).substr(0, 32));
      while (!lab.empty() && (lab.back() == ' ' || lab.back() == '\t')) lab.pop_back();
      it.label = lab;
      items.push_back(it);
    }
  }
  uclose(ITEMPAR_UNIT);
  return st;
}

parfile_form parameter_file_form(const std::string& path) {
  // The binary data file's layout: 78 leading bytes, the 9-byte identifier,
  // a header up to byte 176, then 33-byte label records.
  constexpr std::size_t ID_AT = 78, LABELS_AT = 176, LABEL_BYTES = 33;
  if (uopen(ITEMPAR_UNIT, path, OpenStatus::Old, Access::Stream) != 0) return parfile_form::text;
  char head[LABELS_AT + 2 * LABEL_BYTES] = {};
  const std::size_t got = uread_bytes(ITEMPAR_UNIT, head, sizeof head);
  uclose(ITEMPAR_UNIT);
  if (got < ID_AT + 9 || std::memcmp(head + ID_AT, "ZULQRXWIN", 9) != 0) return parfile_form::text;
  if (got < sizeof head) return parfile_form::binary_data;
  const std::string_view first(head + LABELS_AT, 9), second(head + LABELS_AT + LABEL_BYTES, 6);
  return first == std::string_view("ITEMNAME\0", 9) && second == "BETA(B" ? parfile_form::saved_binary
                                                                          : parfile_form::binary_data;
}

std::vector<std::string> whole_number_note(const std::vector<int32_t>& whole_lines, const std::string& path) {
  if (whole_lines.empty()) return {};
  constexpr std::size_t NAMED = 5;
  std::string at;
  for (std::size_t k = 0; k < whole_lines.size() && k < NAMED; ++k)
    at += (k > 0 ? ", " : "") + std::to_string(whole_lines[k]);
  if (whole_lines.size() > NAMED) at += ", ...";
  const bool one = whole_lines.size() == 1;
  return {" *** NOTE *** " + std::string(one ? "LINE " : "LINES ") + at + " OF THE ITEM PARAMETER FILE " + path +
              (one ? " HOLDS" : " HOLD") + " A NUMBER WITHOUT A",
          "              DECIMAL POINT: IT IS READ AS THE NUMBER WRITTEN (1 IS 1.0, -2 IS -2.0)."};
}

std::string itempar_line(std::string_view label, double beta, double alpha) {
  std::string lab(label);
  while (!lab.empty() && lab.back() == ' ') lab.pop_back();
  return lab + "," + fmt_F(beta, 12, 8) + "," + fmt_F(alpha, 12, 8);
}

namespace {

// A whole field as a decimal number: blanks around it, nothing else beside
// it; a sign, digits with at most one point, and an exponent of E or D (no
// hexadecimal number, no word such as INF).
bool plain_number(std::string_view f, double& v) {
  while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
  while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
  std::string text(f);
  bool point = false;
  std::size_t i = mantissa_end(text, point);
  if (i == 0) return false;
  if (i < text.size()) {
    if (text[i] != 'E' && text[i] != 'e' && text[i] != 'D' && text[i] != 'd') return false;
    text[i++] = 'E';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return decimal_value(text, v);
}

bool plain_int(std::string_view f, int32_t& v) {
  double d = 0.0;
  if (!plain_number(f, d) || d != std::floor(d) || std::fabs(d) > 1e9) return false;
  v = static_cast<int32_t>(d);
  return true;
}

// A field that is no number: its text, blanks trimmed, into bad.
bool no_number(std::string_view f, std::string& bad) {
  while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
  while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
  bad = std::string(f);
  return false;
}

// The values of a row line from column `from` on, 15 columns each; a field
// that is no number goes to bad.
bool row_values(const std::string& line, std::size_t from, std::vector<double>& out, std::string& bad) {
  for (std::size_t at = from; at < line.size(); at += 15) {
    double v = 0.0;
    const std::string_view f = std::string_view(line).substr(at, 15);
    if (!plain_number(f, v)) return no_number(f, bad);
    out.push_back(v);
  }
  return true;
}

}  // namespace

namespace {

// The lines of a saved file read one at a time, with one line of lookahead
// (a row of more than 30 values goes on in the next line). k counts the lines
// read, 1 for the first.
struct saved_lines {
  int unit;
  std::string cur, ahead;
  bool have_ahead = false;
  line_read ahead_state = line_read::end;
  std::size_t k = 0;
  line_read next() {
    ++k;
    if (have_ahead) {
      have_ahead = false;
      cur.swap(ahead);
      return ahead_state;
    }
    return next_line(unit, cur);
  }
  // The next line without taking it; null at the end or at a bad line.
  const std::string* peek() {
    if (!have_ahead) {
      ahead_state = next_line(unit, ahead);
      have_ahead = true;
    }
    return ahead_state == line_read::ok ? &ahead : nullptr;
  }
};

// One item row (with its continuation lines) of a file of m dimensions; the
// first row read tells whether the rows carry an asymptote.
bool item_row(saved_lines& in, saved_params& p, bool first, bool& asymptotes, saved_item& it) {
  const std::string& line = in.cur;
  double d = 0.0;
  for (const std::size_t at : {0, 6})
    if (line.size() >= at + 6 && !plain_number(line.substr(at, 6), d)) return no_number(line.substr(at, 6), p.bad_field);
  if (line.size() < 12 || !plain_int(line.substr(0, 6), it.type) || !plain_int(line.substr(6, 6), it.ncat) ||
      it.ncat < 2 || it.ncat > p.K)
    return false;
  std::vector<double> v;
  if (!row_values(line, 12, v, p.bad_field)) return false;
  // A row of more than 30 values goes on in lines of values alone; a row
  // line has 12 columns more than a multiple of 15 less the last blank.
  const std::size_t need = static_cast<std::size_t>(it.ncat - 1 + p.m);
  std::size_t full = v.size();
  while (full == 30 && v.size() <= need) {
    const std::string* nx = in.peek();
    if (nx == nullptr || (nx->size() + 1) % 15 != 0) break;
    in.next();
    const std::size_t before = v.size();
    if (!row_values(in.cur, 0, v, p.bad_field)) return false;
    full = v.size() - before;
  }
  if (first) asymptotes = v.size() == need + 1;
  if (v.size() != need + (asymptotes ? 1 : 0)) return false;
  it.threshold.assign(v.begin(), v.begin() + (it.ncat - 1));
  it.slope.assign(v.begin() + (it.ncat - 1), v.begin() + static_cast<std::ptrdiff_t>(need));
  if (asymptotes) it.asymptote = v.back();
  return true;
}

}  // namespace

saved_status read_saved_params(const std::string& path, saved_params& p, int32_t& bad_line) {
  p = saved_params{};
  bad_line = 0;
  if (uopen(ITEMPAR_UNIT, path, OpenStatus::Old) != 0) return saved_status::cannot_open;
  saved_lines in{ITEMPAR_UNIT, {}, {}};
  const saved_status st = [&] {
    // A line past the bound or with a NUL byte ends the reading, wherever it is.
    auto take = [&](saved_status& why) {
      const line_read r = in.next();
      bad_line = static_cast<int32_t>(in.k);
      why = r == line_read::too_long ? saved_status::too_long
            : r == line_read::not_text ? saved_status::not_text
            : r == line_read::end      ? saved_status::bad_line
                                       : saved_status::ok;
      return r == line_read::ok;
    };
    saved_status why = saved_status::ok;
    // The line of counts: three integers in 6 columns each, nothing after them.
    if (!take(why)) return why == saved_status::bad_line ? saved_status::other_layout : why;
    const std::string& first = in.cur;
    if (first.size() != 18 || !plain_int(first.substr(0, 6), p.ni) || !plain_int(first.substr(6, 6), p.m) ||
        !plain_int(first.substr(12, 6), p.K) || p.ni < 1 || p.m < 1 || p.K < 2)
      return saved_status::other_layout;
    double fit = 0.0;
    if (!take(why)) return why;
    if (!plain_number(std::string_view(in.cur).substr(0, 15), fit)) {
      no_number(std::string_view(in.cur).substr(0, 15), p.bad_field);
      return saved_status::bad_line;
    }
    for (int32_t j = 0; j < p.ni; j += 100) {
      if (!take(why)) return why;
      for (int32_t k = j; k < std::min(p.ni, j + 100); ++k) {
        const std::size_t c = static_cast<std::size_t>(k - j) * 13;
        std::string lab = c < in.cur.size() ? in.cur.substr(c, 12) : std::string();
        while (!lab.empty() && lab.back() == ' ') lab.pop_back();
        p.items.push_back({lab, 0, 0, {}, {}, 0.0});
      }
    }
    for (int32_t j = 0; j < p.ni; ++j) {
      if (!take(why)) return why;
      if (!item_row(in, p, j == 0, p.asymptotes, p.items[static_cast<std::size_t>(j)])) return saved_status::bad_line;
    }
    // The groups block, when the next line opens it.
    const std::string* nx = in.peek();
    int32_t code = 0, ng = 0, ni = 0;
    if (nx == nullptr || nx->size() != 18 || !plain_int(nx->substr(0, 6), code) || code != SAVED_GROUPS_BLOCK)
      return saved_status::ok;
    in.next();
    bad_line = static_cast<int32_t>(in.k);
    if (!plain_int(in.cur.substr(6, 6), ng) || !plain_int(in.cur.substr(12, 6), ni) || ng < 2 || ng > 1000 ||
        ni != p.ni)
      return saved_status::bad_line;
    p.ng = ng;
    for (int32_t g = 0; g < ng; ++g) {
      if (!take(why)) return why;
      std::vector<double> v;
      if (!row_values(in.cur, 0, v, p.bad_field) || v.size() != 2) return saved_status::bad_line;
      p.mean.push_back(v[0]);
      p.sd.push_back(v[1]);
    }
    for (int32_t g = 1; g < ng; ++g)
      for (int32_t j = 0; j < p.ni; ++j) {
        if (!take(why)) return why;
        saved_item it{p.items[static_cast<std::size_t>(j)].label, 0, 0, {}, {}, 0.0};
        bool asy = p.asymptotes;
        if (!item_row(in, p, false, asy, it)) return saved_status::bad_line;
        p.items.push_back(it);
      }
    return saved_status::ok;
  }();
  uclose(ITEMPAR_UNIT);
  if (st == saved_status::ok || st == saved_status::other_layout) bad_line = 0;
  return st;
}

bool plausible_item(std::span<const double> values, double asymptote) {
  for (const double v : values)
    if (!std::isfinite(v) || std::fabs(v) > ITEM_PLAUSIBLE) return false;
  return std::isfinite(asymptote) && asymptote >= 0.0 && asymptote < 1.0;
}

}  // namespace vt
