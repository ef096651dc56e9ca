// Temporary minimal formatter; replaced by the full implementation.
#include "core/fmt.h"

#include <cstdio>

namespace vt {
std::vector<std::string> format_lines(std::string_view fmt, const FArgs& args) {
  std::string s(fmt);
  for (auto& a : args) s += " " + free_item(a);
  return {s};
}
std::string free_item(const FArg& a) {
  char b[64];
  switch (a.kind) {
    case FArg::Kind::Int: std::snprintf(b, sizeof b, "%lld", a.i); return b;
    case FArg::Kind::Real: std::snprintf(b, sizeof b, "%g", a.r); return b;
    case FArg::Kind::Text: return a.s;
    case FArg::Kind::Logical: return a.l ? "T" : "F";
  }
  return {};
}
std::string fmt_I(long long v, int, int) { return std::to_string(v); }
std::string fmt_F(double v, int, int) { return std::to_string(v); }
std::string fmt_E(double v, int, int, int) { return std::to_string(v); }
std::string fmt_D(double v, int, int) { return std::to_string(v); }
std::string fmt_G(double v, int, int) { return std::to_string(v); }
std::string fmt_A(std::string_view s, int) { return std::string(s); }
std::string fmt_L(bool v, int) { return v ? "T" : "F"; }
}  // namespace vt
