// The case and pattern matrices as the data stages hold them: column-major
// int32 columns read 1-based, the code of a missing response in them, and the
// short label of a column's variable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

// The missing response once the category step has run: every later stage
// (statistics, patterns, likelihoods) skips it.
constexpr int32_t MISSING_RESPONSE = 999;
// In the pattern matrices of the later stages, whose categories count from 0,
// the missing response is 998: a code at or above MISSING_AT is missing.
constexpr int32_t MISSING_AT = MISSING_RESPONSE - 1;

// 1-based access to a column-major int32 matrix held in a vector: the case
// matrix IY and the pattern matrix (leading dimension ld).
template <class V>
struct ColRef {
  V& v;
  std::size_t ld;
  auto& operator()(int32_t r, int32_t c) const {
    return v[static_cast<std::size_t>(c - 1) * ld + static_cast<std::size_t>(r - 1)];
  }
};
template <class V>
ColRef<V> colref(V& v, int32_t ld) {
  return ColRef<V>{v, static_cast<std::size_t>(ld < 0 ? 0 : ld)};
}

// The first 10 characters of the label of raw variable v (blank-padded; the
// labels are 32 characters a variable).
inline std::string label10(std::string_view labels, int32_t v) {
  std::string s(10, ' ');
  if (v < 1) return s;
  const std::size_t at = static_cast<std::size_t>(v - 1) * 32;
  for (std::size_t k = 0; k < 10 && at + k < labels.size(); ++k) {
    const char c = labels[at + k];
    s[k] = c == '\0' ? ' ' : c;
  }
  return s;
}

}  // namespace vt
