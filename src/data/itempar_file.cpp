#include "data/itempar_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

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

}  // namespace

bool itempar_number(std::string_view f, double& value) {
  std::string s;
  for (char c : f.substr(0, 12))
    if (c != ' ' && c != '\t') s += c;
  value = 0.0;
  if (s.empty()) return true;
  // Mantissa: sign, digits with at most one point, at least one digit.
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  bool digit = false, point = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) digit = true;
    else if (s[i] == '.' && !point) point = true;
    else break;
  }
  if (!digit) return false;
  std::string text = s.substr(0, i);
  long shift = point ? 0 : -8;  // 8 implied decimals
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
  errno = 0;
  value = std::strtod(text.c_str(), nullptr);
  return errno == 0 && std::isfinite(value);
}

itempar_status read_itempar(const std::string& path, std::vector<itempar_item>& items, int32_t& bad_line) {
  items.clear();
  bad_line = 0;
  if (uopen(ITEMPAR_UNIT, path, OpenStatus::Old) != 0) return itempar_status::cannot_open;
  std::string line;
  int32_t lineno = 1;
  itempar_status st = itempar_status::ok;
  if (uread(ITEMPAR_UNIT, line) == 0) {  // the header
    while (static_cast<int32_t>(items.size()) < ITEMPAR_MAXLINES && uread(ITEMPAR_UNIT, line) == 0) {
      ++lineno;
      if (is_blank(line)) continue;
      itempar_item it;
      if (!itempar_number(field(line, 1), it.beta) || !itempar_number(field(line, 2), it.alpha)) {
        bad_line = lineno;
        st = itempar_status::bad_number;
        break;
      }
      std::string lab(field(line, 0).substr(0, 32));
      while (!lab.empty() && (lab.back() == ' ' || lab.back() == '\t')) lab.pop_back();
      it.label = lab;
      items.push_back(it);
    }
  }
  uclose(ITEMPAR_UNIT);
  return st;
}

std::string itempar_line(std::string_view label, double beta, double alpha) {
  std::string lab(label);
  while (!lab.empty() && lab.back() == ' ') lab.pop_back();
  return lab + "," + fmt_F(beta, 12, 8) + "," + fmt_F(alpha, 12, 8);
}

}  // namespace vt
